/*
** The scenario list the grid mirrors: adding, replacing and deleting
** scenarios (by position, by key, all) with the delete requests sent to the
** grid, the OUTPUT statement's delete and active options, and the
** active-scenario request with its progress rows. Baselines are shared by
** the scenarios naming them and live until the last of them is freed.
** Called by the scenario reader, the scenario requests and the query server.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvtavrel.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"

namespace {

// Null is accepted here, so callers can pass optional texts and arrays without testing them first.
void poolFree(RGRDStr* state, void* p) {
    if (p != nullptr) state->procPool->free(state->procPool, p);
}

/* A scenario's perturbation list, each with its arrays and texts, back to the pool. */
void freePerturbations(RGRDStr* state, ScenarioPerturbation* p) {
    while (p != nullptr) {
        // The successor is read before the node goes back to the pool; after line-by-line freeing,
        // p may no longer be read.
        ScenarioPerturbation* next = p->next;
        poolFree(state, p->values);
        poolFree(state, p->caps);
        poolFree(state, p->floors);
        poolFree(state, p->changeText);
        poolFree(state, p->ruleValue);
        poolFree(state, p);
        p = next;
    }
}

}  // namespace

// Drops one hold on a baseline. With users at 3, two calls just count down and the third unlinks
// the baseline and frees it with its arrays. A baseline that is not in the state's list, or a
// state without scenario data, skips the unlinking and is freed all the same.
void TwvScenReleaseBaseline(RGRDStr* state, ScenarioBaseline* baseline) {
    // The null test has to stand first, since the same condition also counts the hold down.
    if (baseline == nullptr || --baseline->users > 0) return;
    ScenarioState* s = state->scenState;
    if (s != nullptr) {
        ScenarioBaseline* prev = nullptr;
        // The list is singly linked, so prev trails the walk to allow the unlinking.
        for (ScenarioBaseline* b = s->baselines; b != nullptr; prev = b, b = b->next) {
            if (b != baseline) continue;
            if (prev != nullptr) prev->next = b->next;
            else s->baselines = b->next;
            // When the last baseline goes, the tail moves back to its predecessor, or to null if
            // it was the sole entry. Otherwise the tail would point at freed memory.
            if (s->baselinesTail == b) s->baselinesTail = prev;
            break;
        }
    }
    poolFree(state, baseline->horizonNumbers);
    poolFree(state, baseline->horizonDates);
    poolFree(state, baseline);
}

// Frees a scenario and gives up its hold on its baseline. It does not touch the scenario list, so
// a listed scenario must be unlinked first, as unlinkAndDelete does. A scenario that was not
// listed, such as the emptied record after an update, can be passed directly.
void TwvDeleteScen(RGRDStr* state, Scenario* scenario) {
    if (scenario == nullptr) return;
    freePerturbations(state, scenario->first);
    // Kept in a local because the release comes last, after the scenario record itself is gone.
    ScenarioBaseline* bl = scenario->baseline;
    // Other scenarios may keep the baseline alive longer than the one that defined it, so the back
    // pointer is cleared instead of being left on freed memory. TwvScenListDeleteByKey tests for
    // this null.
    if (bl != nullptr && bl->defining == scenario) bl->defining = nullptr;
    /* saved baseline states are the ones of a scenario that exists */
    if (state->scenState != nullptr && state->scenState->lastPrepared == scenario) state->scenState->lastPrepared = nullptr;
    poolFree(state, scenario->label);
    poolFree(state, scenario->longLabel);
    poolFree(state, scenario);
    TwvScenReleaseBaseline(state, bl);
}

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kStatusOk = 8806;
constexpr char kEvalTask[] = "TWV_EVALUATING_SCENARIOS";
constexpr char kLoopTask[] = "TWV_EVAL_SCENARIOS_LOOP";

// The length is capped because a name that fills its field may have no terminator.
int32_t nameLen(const char* n) { return static_cast<int32_t>(strnlen(n, SCEN_NAME_MAX)); }

bool isAll(const char* n) { return twvSameNameFold(n, nameLen(n), "_ALL_", 5); }
bool isNone(const char* n) { return twvSameNameFold(n, nameLen(n), "_NONE_", 6); }

/* The n names of slot, 32 characters each; the run ends with 1016 when they cannot be had. */
char** namesOf(RGRDStr* state, const QovpStmtNode* node, int32_t slot, int32_t n) {
    char** names = TwvGetListOfNames(state, node, SCEN_NAME_MAX + 1, n, slot);
    if (names == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return names;
}

/* Number the scenarios by list position. */
void numberList(ScenarioState* s) {
    // The numbers are a snapshot: deleting a scenario does not renumber the rest. The delete
    // functions rely on this, since the positions they are given and send refer to the list as it
    // stood before the first deletion.
    int32_t k = 0;
    for (Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next) sc->listPosition = k++;
}

/* Unlink sc (whose predecessor is prev, or null at the head) and free it; the counts fall with it. */
void unlinkAndDelete(RGRDStr* state, ScenarioState* s, Scenario* prev, Scenario* sc) {
    if (prev != nullptr) prev->next = sc->next;
    else s->scenarios = sc->next;
    sc->next = nullptr;
    --s->scenarioCount;
    // Counts scenarios that have at least one position perturbation, not the perturbations
    // themselves. It must be read before sc is freed.
    if (sc->positionPerturbationCount > 0) --s->positionScenarioCount;
    TwvDeleteScen(state, sc);
}

/* The stress-state count and horizons flag of the scenarios that remain. */
void recount(ScenarioState* s) {
    // Both values are rebuilt from their start values instead of being reduced. With a start of 0
    // and one horizon per scenario, deleting two of three scenarios gives 1.
    s->stressStateCount = s->startStressStates;
    s->horizonsFlag = s->startHorizonsFlag;
    for (const Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next) {
        const ScenarioBaseline* bl = sc->baseline;
        s->stressStateCount += bl->horizonCount;
        // NaN compares unequal to 0, so without the isnan test a missing first date would set the
        // flag. A first date of 0 sets it only when baseHorizon is nonzero.
        if (!std::isnan(bl->horizonDates[0]) && (bl->baseHorizon != 0 || bl->horizonDates[0] != 0)) s->horizonsFlag = 1;
    }
}

bool hasKey(const int32_t* keys, int32_t n, int32_t key) {
    for (int32_t i = 0; i < n; ++i)
        if (keys[i] == key) return true;
    return false;
}

// Each integer is a write of its own, so a failure can leave a request partly sent; callers stop
// at the first false.
bool writeInt(RGRDStr* state, int32_t v) { return TwvSafeGridWrite(state->gridChannel, &v, 4) == QOV_OK; }

}  // namespace

// Appends a whole chain at the end, keeping its order; the list owns it from then on. Walking the
// links themselves makes an empty list no special case, and a null chain changes nothing.
// stressStateCount and the list positions are not updated here.
void TwvScenListAdd(RGRDStr* state, Scenario* chain) {
    ScenarioState* s = TwvScenState(state);
    Scenario** end = &s->scenarios;
    while (*end != nullptr) end = &(*end)->next;
    *end = chain;
    for (const Scenario* sc = chain; sc != nullptr; sc = sc->next) {
        ++s->scenarioCount;
        if (sc->positionPerturbationCount > 0) ++s->positionScenarioCount;
    }
}

// Moves the content of fresh into the record kept, so pointers to kept and its place in the list
// stay valid. Kept retains its baseline, link, position and active flag. The caller still has to
// free fresh afterwards.
void TwvScenListUpdate(RGRDStr* state, Scenario* fresh, Scenario* kept) {
    freePerturbations(state, kept->first);
    poolFree(state, kept->label);
    poolFree(state, kept->longLabel);
    // These four are saved because the structure copy below overwrites them.
    ScenarioBaseline* baseline = kept->baseline;
    Scenario* next = kept->next;
    const int32_t position = kept->listPosition;
    const int32_t active = kept->active;
    ScenarioState* s = TwvScenState(state);
    // The states last prepared belong to the old content, so the record may no longer count as
    // prepared although its address is unchanged.
    if (s->lastPrepared == kept) s->lastPrepared = nullptr;
    // The old content is taken out of the count before the copy and the new content is added after
    // it, so the scenario counts at most once even if the update changes whether it has position
    // perturbations.
    if (kept->positionPerturbationCount > 0) --s->positionScenarioCount;
    *kept = *fresh;
    kept->baseline = baseline;
    kept->next = next;
    kept->listPosition = position;
    kept->active = active;
    if (kept->positionPerturbationCount > 0) ++s->positionScenarioCount;
    // The perturbations came over from fresh and still point back to it; the caller is about to
    // free that record.
    for (ScenarioPerturbation* p = kept->first; p != nullptr; p = p->next) p->scenario = kept;
    // Without this, freeing fresh would clear the defining scenario of a baseline that others may
    // share.
    if (fresh->baseline != nullptr && fresh->baseline->defining == fresh) fresh->baseline->defining = kept;
    /* fresh gave its content away: what the caller frees is the empty record and its hold on its baseline */
    fresh->first = fresh->last = nullptr;
    fresh->label = fresh->longLabel = nullptr;
}

// Sends -24, the number of positions, the positions and then the stress states left. Callers run
// recount first, because the last value is taken from the state. Deleting positions 2 and 0 of
// three one-state scenarios sends -24, 2, 2, 0, 1. Nothing is sent for n of zero or less.
int32_t TwvScenSendDeleteRqst(RGRDStr* state, int32_t n, const int32_t* positions) {
    if (n <= 0) return 0;
    const ScenarioState* s = TwvScenState(state);
    if (!writeInt(state, -24) || !writeInt(state, n)) return SCEN_S_CHANNEL;
    for (int32_t i = 0; i < n; ++i)
        if (!writeInt(state, positions[i])) return SCEN_S_CHANNEL;
    return writeInt(state, s->stressStateCount) ? 0 : SCEN_S_CHANNEL;
}

// Positions may come in any order and mean places in the list before the call. More positions than
// scenarios gives 1, with nothing changed or sent.
int32_t TwvScenListDelete(RGRDStr* state, const int32_t* positions, int32_t n) {
    ScenarioState* s = TwvScenState(state);
    if (n > s->scenarioCount) return 1;
    numberList(s);
    for (int32_t i = 0; i < n; ++i) {
        Scenario* prev = nullptr;
        for (Scenario* sc = s->scenarios; sc != nullptr; prev = sc, sc = sc->next) {
            if (sc->listPosition != positions[i]) continue;
            unlinkAndDelete(state, s, prev, sc);
            // The walk must end here: sc is freed, and the loop step would read its link.
            break;
        }
    }
    recount(s);
    return TwvScenSendDeleteRqst(state, n, positions);
}

int32_t TwvScenListDeleteAll(RGRDStr* state) {
    ScenarioState* s = TwvScenState(state);
    const int32_t n = s->scenarioCount;
    int32_t* positions = nullptr;
    if (n > 0) {
        // Memory is obtained before the first deletion, so a failure returns with the list
        // untouched. An empty list needs none and ends up sending no request.
        positions = static_cast<int32_t*>(state->procPool->alloc(state->procPool, sizeof(int32_t) * static_cast<size_t>(n), 0));
        if (positions == nullptr) return static_cast<int32_t>(0x803FC002u);
    }
    int32_t m = 0;
    while (s->scenarios != nullptr) {
        // Scenarios go from the head, so the former positions are simply 0, 1, 2 and on. The bound
        // protects the array if the list is longer than its count says.
        if (m < n) positions[m] = m;
        ++m;
        unlinkAndDelete(state, s, nullptr, s->scenarios);
    }
    recount(s);
    const int32_t rc = TwvScenSendDeleteRqst(state, m < n ? m : n, positions);
    poolFree(state, positions);
    return rc;
}

// Deletes the scenarios with the given keys together with those that use a baseline one of them
// defines. The dependants must go first: deleting the defining scenario clears baseline->defining,
// and they could no longer be recognised. For the list A, B, U, C with U based on A, the key of A
// gives positions 2, then 0.
int32_t TwvScenListDeleteByKey(RGRDStr* state, const int32_t* keys, int32_t n) {
    ScenarioState* s = TwvScenState(state);
    if (s->scenarios == nullptr) return 0;
    numberList(s);
    // A scenario is unlinked when it is recorded, so it is recorded once at most and scenarioCount
    // entries suffice for both passes.
    auto* positions = static_cast<int32_t*>(
        state->procPool->alloc(state->procPool, sizeof(int32_t) * static_cast<size_t>(s->scenarioCount), 0));
    if (positions == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    int32_t m = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        Scenario* prev = nullptr;
        for (Scenario* sc = s->scenarios; sc != nullptr;) {
            Scenario* next = sc->next;
            const Scenario* def = sc->baseline != nullptr ? sc->baseline->defining : nullptr;
            // A scenario with its own baseline is passed over in the first pass, which leaves a
            // defining scenario for the second.
            const bool gone = pass == 0 ? sc->ownBaseline == 0 && def != nullptr && hasKey(keys, n, def->key)
                                        : hasKey(keys, n, sc->key);
            if (gone) {
                positions[m++] = sc->listPosition;
                unlinkAndDelete(state, s, prev, sc);
            } else {
                // The predecessor advances only past a scenario that stays; after a deletion the
                // same one precedes next.
                prev = sc;
            }
            sc = next;
        }
    }
    int32_t rc = 0;
    // When no key matches, the counts stay as they are and the grid gets no request.
    if (m > 0) {
        recount(s);
        rc = TwvScenSendDeleteRqst(state, m, positions);
    }
    poolFree(state, positions);
    return rc;
}

// Frees the list without telling the grid. The state is read directly, so a run without scenario
// data returns at once.
void TwvScenFree(RGRDStr* state) {
    ScenarioState* s = state->scenState;
    if (s == nullptr) return;
    while (s->scenarios != nullptr) unlinkAndDelete(state, s, nullptr, s->scenarios);
    s->scenarioCount = 0;
    s->positionScenarioCount = 0;
}

// Stores the delete option: a count of zero or less as it is, -1 when _ALL_ stands anywhere among
// the names, otherwise the count with the names, which deleteList then owns.
void TwvInitDeleteScens(RGRDStr* state, const QovpStmtNode* node, int32_t slot, int32_t n) {
    ScenarioState* s = TwvScenState(state);
    if (n <= 0) {
        s->deleteCount = n;
        return;
    }
    char** names = namesOf(state, node, slot, n);
    for (int32_t i = 0; i < n; ++i) {
        if (!isAll(names[i])) continue;
        TwvReleaseListOfNames(state, names);
        s->deleteCount = -1;
        return;
    }
    if (s->deleteList != nullptr) TwvReleaseListOfNames(state, s->deleteList);
    s->deleteList = names;
    s->deleteCount = n;
}

// Stores the active option: -1 for all, 0 for none, a positive count with the names in activeList.
// The first special name decides, so "A _NONE_ _ALL_" gives 0.
void TwvInitActiveScens(RGRDStr* state, const QovpStmtNode* node, int32_t slot, int32_t n) {
    ScenarioState* s = TwvScenState(state);
    if (n <= 0) {
        s->activeSetting = n;
        return;
    }
    char** names = namesOf(state, node, slot, n);
    for (int32_t i = 0; i < n; ++i) {
        if (!isAll(names[i]) && !isNone(names[i])) continue;
        // The name is examined before the release, since it lies in the list being freed.
        s->activeSetting = isAll(names[i]) ? -1 : 0;
        TwvReleaseListOfNames(state, names);
        return;
    }
    if (s->activeList != nullptr) TwvReleaseListOfNames(state, s->activeList);
    s->activeList = names;
    s->activeSetting = n;
}

// Relays progress until -2 arrives or a read fails. A -1 is passed over; another number n opens a
// round, which lasts until the value n itself is read. For -1, 2, 1, 2, -2 the rows are one start,
// steps 1 and 2, and one finish at 3 of 3.
void ProgressScenSendActiveScens(RGRDStr* state) {
    QovGridChannel* ch = state->gridChannel;
    for (;;) {
        int32_t n = 0;
        if (ch->read(ch, &n, 4, intmap) != QOV_OK || n == -2) return;
        if (n == -1) continue;
        TwvProgressRow(state, kLoopTask, "TWV_EVAL_SCENARIOS_LOOP_I", 4025, 1, n + 1, 0);
        int32_t error = 0;
        // Starting at -1 is below the rounds possible here, since -1 was passed over above; a
        // round of 0 reads no steps.
        for (int32_t k = -1; n != 0 && k != n;) {
            if (ch->read(ch, &k, 4, intmap) != QOV_OK) {
                error = 1;
                break;
            }
            // The journals follow each step number on the channel, so they must be taken off
            // before the next integer is read.
            TwvReadJournalsFromGrid(state);
            TwvProgressRow(state, kLoopTask, "TWV_EVAL_SCENARIOS_LOOP_E", 4027, k, n + 1, 0);
        }
        TwvProgressRow(state, kLoopTask, "TWV_EVAL_SCENARIOS_LOOP_F", 4026, n + 1, n + 1, error);
        if (error != 0) return;
    }
}

// Flags the scenarios the active option selects, sends their positions, relays the evaluation and
// reads its status. The result is 0 when the status is 8806, 1 for another status and
// SCEN_S_CHANNEL when a write or the status read fails.
int32_t TwvScenSendActiveScens(RGRDStr* state) {
    ScenarioState* s = TwvScenState(state);
    const double started = TwvCurrentTime(nullptr);
    if (!writeInt(state, -18)) return SCEN_S_CHANNEL;
    int32_t count = 0;
    // Flags left by an earlier request are overwritten first; they would otherwise be sent along
    // without being counted.
    for (Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next) sc->active = s->activeSetting == -1 ? 1 : 0;
    if (s->activeSetting == -1) {
        count = -1;
    } else if (s->activeSetting > 0) {
        for (int32_t i = 0; i < s->activeSetting; ++i) {
            const char* name = s->activeList[i];
            Scenario* hit = nullptr;
            // Scenarios already flagged are passed over, so count equals the number of flags set.
            // The positions array below is sized by count and filled from the flags, and depends
            // on that. The names C, c, a against A, B, C give two hits and one message.
            for (Scenario* sc = s->scenarios; sc != nullptr && hit == nullptr; sc = sc->next)
                if (sc->active == 0 && twvSameNameFold(sc->name, nameLen(sc->name), name, nameLen(name))) hit = sc;
            if (hit == nullptr) {
                xpmlog(kGroup, 718, "%s %s", "ACTIVESCENS", name);
                continue;
            }
            hit->active = 1;
            ++count;
        }
        TwvReleaseListOfNames(state, s->activeList);
        s->activeList = nullptr;
    }
    int32_t* positions = nullptr;
    if (count > 0) {
        positions = static_cast<int32_t*>(state->procPool->alloc(state->procPool, sizeof(int32_t) * static_cast<size_t>(count), 0));
        if (positions == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        int32_t k = 0, at = 0;
        // Positions are zero-based and in list order, not in the order of the names: C and a give
        // 0, 2.
        for (const Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next, ++at)
            if (sc->active != 0) positions[k++] = at;
    }
    xpmlog(kGroup, 3009, nullptr);
    TwvProgressRow(state, kEvalTask, kEvalTask, 4022, 1, 2, 0);
    bool written = writeInt(state, count);
    for (int32_t i = 0; written && i < count; ++i) written = writeInt(state, positions[i]);
    if (!written) {
        poolFree(state, positions);
        return SCEN_S_CHANNEL;
    }
    // The progress numbers precede the status on the channel, so they have to be consumed first.
    ProgressScenSendActiveScens(state);
    poolFree(state, positions);
    int32_t status = 0;
    if (TwvSafeGridRead(state->gridChannel, &status, 4, intmap) != QOV_OK) return SCEN_S_CHANNEL;
    if (status != kStatusOk) {
        TwvProgressRow(state, kEvalTask, "TWV_EVALUATING_SCENARIOS_ERR", 4023, 2, 2, 1);
        TwvReadJournalsFromGrid(state);
        return 1;
    }
    TwvProgressRow(state, kEvalTask, "TWV_EVALUATING_SCENARIOS_END", 4024, 2, 2, 0);
    if ((state->options.runFlags & 0x8u) == 0)
        xpmlog(kGroup, 3008, "%.2f", TwvCurrentTime(nullptr) - started);
    TwvScenBalancesAfterPricing(state);
    return 0;
}

void TwvScenBalancesAfterPricing(RGRDStr* state) {
    /* once per run: the Captains send the balances their pricing of the states kept */
    if ((state->options.modeFlags & OSTREL_MODE_TMX_BALANCE) == 0) return;
    // Cleared ahead of the read, so a later pass finds the request gone. A failed pricing does not
    // get here and leaves it set.
    state->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
    TwvTmxBalDS(state);
}
