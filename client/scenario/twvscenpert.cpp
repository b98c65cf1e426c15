/*
** Scenario requests and stresses: the client computes each scenario's
** market states (base values with its own and its baseline's changes) and
** sends them with its descriptive data; TwvScenPerturbs brings the grid's
** scenario set up to date (new table, deletes, updates, active selection).
** Called by the stress and query sequences and the query server.
*/
#include <cmath>
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvparsedata.h"
#include "client/front/twvtavrel.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/scenario/twvscenint.h"
#include "client/tables/twvtables.h"

namespace {

// Turns each scenario's perturbations into a matrix of horizon by state slot and writes it to the
// grid channel. TwvScenPerturbs drives the work: it brings the scenario list up to date, and
// TwvScenSendStresses writes the headers and then one block per scenario. A block starts from the
// states of the scenario's baseline, which prepareBaseline keeps in savedStates, and
// TwvApplyPerturbations changes them in place. The state buffers and applied flags are shared
// scratch space, so ensureBuffers must run first, and the baseline must be prepared before the
// scenario's own states are filled in.
constexpr int32_t kGroup = 975;
constexpr int32_t kStatusOk = 8806;
constexpr int32_t kStatusRefused = 8810;
// Between these two bounds exp() gives a finite, normal double. UpdateRFVol sets the state to
// missing for an exponent on or outside them, so no infinity or denormal factor reaches the
// states.
constexpr double kExpLow = -708.3964185;
constexpr double kExpHigh = 709.782712893384;

using twvscen::noChange;
using twvscen::ordinaryMissing;
using twvscen::poolBytes;
using twvscen::poolFree;
using twvscen::standardMissing;
using twvscen::stateWidth;

// Without a variable table the count is 0 whatever the options say, so the index checks that use
// it also guard against a null table.
int32_t marketCount(const RGRDStr* state) {
    return state->gridClient.market.vars != nullptr ? state->options.marketVarCount : 0;
}
/* The state-vector slot of market-table entry v, or -1 when it has none. */
int32_t slotOf(const RGRDStr* state, int32_t v) {
    const int32_t m = marketCount(state);
    if (v < 0 || v >= m) return -1;
    // The attribute is a byte offset into a row of doubles: offset 24 is slot 24 / 8 = 3. Negative
    // offsets and slots past the state width give -1, which callers take as nothing to change.
    const int32_t at = state->gridClient.market.vars[v].attr[1];
    return at >= 0 && at / 8 < stateWidth(state) ? at / 8 : -1;
}
// A slot past the base row, or no base row at all, starts as missing.
double baseValue(const RGRDStr* state, int32_t slot) {
    const auto* base = static_cast<const double*>(state->gridClient.items.baseCaseRow);
    return base != nullptr && slot < state->options.marketRowWidth ? base[slot] : standardMissing();
}

/* Cap first, floor second, on a value that is not missing. */
double bounded(double x, double cap, double floor) {
    // The order matters when the bounds cross: 12 with cap 10 and floor 11 becomes 10 and then 11,
    // so the floor wins. A missing bound sets no limit.
    if (std::isnan(x)) return x;
    if (!std::isnan(cap) && cap < x) x = cap;
    if (!std::isnan(floor) && floor > x) x = floor;
    return x;
}

/* One change of perturbation p to the state of variable v at horizon h. */
void UpdateRF(RGRDStr* state, const ScenarioPerturbation* p, int32_t v, double* states, int32_t h) {
    const int32_t slot = slotOf(state, v);
    if (slot < 0) return;
    const int32_t m = stateWidth(state);
    double& x = states[int64_t{h} * m + slot];
    const double c = p->values[h];
    // Horizon 0 has no predecessor, so the base case stands in for it, even if the states started
    // from a saved baseline. Later horizons read the previous result after its cap and floor.
    const double prev = h == 0 ? baseValue(state, slot) : states[int64_t{h - 1} * m + slot];
    double r = x;
    switch (p->changeType) {
        case SCEN_PERT_VALUE: r = c; break;
        // A missing state stays missing under ABS and REL, as there is nothing to add to or scale.
        // The _TIME types look at the previous value instead and leave x alone when that is
        // missing.
        case SCEN_PERT_ABS: r = std::isnan(x) ? x : x + c; break;
        case SCEN_PERT_REL: r = std::isnan(x) ? x : x * (1 + c); break;
        case SCEN_PERT_ABS_TIME: r = std::isnan(prev) ? x : prev + c; break;
        case SCEN_PERT_REL_TIME: r = std::isnan(prev) ? x : prev * (1 + c); break;
        // An unknown type leaves before the bounds are applied, so the state is not even clipped.
        default: return;
    }
    x = bounded(r, p->caps[h], p->floors[h]);
}

/* A volatility shock of p to variable v at horizon h: 0 applied or nothing to do, 1 not applied. */
int32_t UpdateRFVol(RGRDStr* state, const ScenarioPerturbation* p, int32_t v, const Scenario* sc, double* states,
                    int32_t h) {
    const int32_t slot = slotOf(state, v);
    if (slot < 0) return 0;
    const NameInfo& e = state->gridClient.market.vars[v];
    const int32_t en = static_cast<int32_t>(strnlen(e.name, sizeof e.name));
    const int32_t sn = static_cast<int32_t>(strnlen(sc->name, SCEN_NAME_MAX));
    auto dynVol = twvenv::entry<const twvrec::DynVolEntry* (*)(void**, const char*, int32_t)>(state, SCEN_SLOT_DYN_VOL);
    const twvrec::DynVolEntry* dv = dynVol != nullptr ? dynVol(twvenv::inst(state), e.name, en) : nullptr;
    if (dv == nullptr) {
        // Logged for horizon 0 only, so that a variable without a volatility entry is not reported
        // again at each later horizon.
        if (h == 0) xpmlog(kGroup, 331, "%.*s %d %s", static_cast<int>(en), e.name, sn, sc->name);
        return 1;
    }
    const ScenarioState* s = state->scenState;
    char key[SCEN_NAME_MAX + 1] = {};
    std::memcpy(key, dv->volName, strnlen(dv->volName, SCEN_NAME_MAX));
    // The hash stores the market index plus one, which keeps 0 free to mean not found: a stored 5
    // is table entry 4.
    const auto found = reinterpret_cast<intptr_t>(s->marketVars != nullptr ? qovrsk_hashfind(s->marketVars, key) : nullptr);
    const int32_t volSlot = found > 0 ? slotOf(state, static_cast<int32_t>(found - 1)) : -1;
    if (volSlot < 0) {
        xpmlog(kGroup, 88, "%.*s %d %s %s", static_cast<int>(en), e.name, sn, sc->name, key);
        return 1;
    }
    const int32_t m = stateWidth(state);
    const double vol = states[int64_t{h} * m + volSlot];
    if (std::isnan(vol)) {
        xpmlog(kGroup, 335, "%.*s %d %s %s", static_cast<int>(en), e.name, sn, sc->name, key);
        return 1;
    }
    // A volatility of zero or less leaves the variable as it is and counts as nothing to do, not
    // as a failure.
    if (vol <= 0) return 0;
    // With a shock of 2 and a volatility of 0.1, d is 0.2: an interval-scaled 100 becomes 100.2,
    // any other 100 becomes 100 * exp(0.2), about 122.14.
    const double d = p->values[h] * vol;
    const twvrec::RfVarSpec* var = twvenv::findVar(state, e.name, en);
    if (var == nullptr) return 0;
    double& x = states[int64_t{h} * m + slot];
    /* an interval-scaled variable takes the shock as a sum, any other as a factor */
    if (var->measurementLevel == 2) {
        x = bounded(x + d, p->caps[h], p->floors[h]);
    } else if (d > kExpLow && d < kExpHigh) {
        x = bounded(x * std::exp(d), p->caps[h], p->floors[h]);
    } else {
        x = standardMissing();
    }
    return 0;
}

/* Change variable v at every horizon of the baseline with p (once per scenario), and flag it. */
void changeVar(RGRDStr* state, const ScenarioPerturbation* p, int32_t v, const Scenario* sc, int32_t horizons) {
    ScenarioState* s = state->scenState;
    // The first perturbation to reach a variable wins and later ones are ignored. This gives the
    // pass order in TwvApplyPerturbations its effect. The flags are indexed by market-table entry,
    // not by state slot.
    if (v < 0 || v >= marketCount(state) || s->applied[v] != 0) return;
    // The perturbation may hold fewer values than the baseline has horizons; the horizons beyond
    // them keep their starting state.
    const int32_t h1 = horizons < p->capacity ? horizons : p->capacity;
    for (int32_t h = 0; h < h1; ++h) {
        if (noChange(p->values[h])) continue;
        if (p->changeType == SCEN_PERT_STD) UpdateRFVol(state, p, v, sc, s->states, h);
        else if (p->changeType != SCEN_PERT_UNKNOWN) UpdateRF(state, p, v, s->states, h);
    }
    // Set even when every horizon was skipped or a shock could not be applied, so an array or
    // group handled later does not change the variable either.
    s->applied[v] = 1;
}

void changeArray(RGRDStr* state, const ScenarioPerturbation* p, int32_t a, const Scenario* sc, int32_t horizons) {
    const ScenarioState* s = state->scenState;
    if (a < 0 || a >= s->arrayCount || s->arrayMembers[a] == nullptr) return;
    // The member list ends at the first negative index. Members already changed are skipped by
    // changeVar, the others still take the change.
    for (const int32_t* m = s->arrayMembers[a]; *m >= 0; ++m) changeVar(state, p, *m, sc, horizons);
}

// Groups and drivers share this path and differ only in the table passed in; p's target index
// picks the entry.
void changeGroup(RGRDStr* state, const ScenarioPerturbation* p, const ScenGroupTable& g, const Scenario* sc,
                 int32_t horizons) {
    if (p->targetIndex < 0 || p->targetIndex >= g.count || g.byIndex == nullptr) return;
    const ScenGroup* r = g.byIndex[p->targetIndex];
    if (r == nullptr || r->memberKinds == nullptr) return;
    // memberKinds runs parallel to memberIndexes, and a negative index ends both. A member that is
    // not a market variable is taken as an array.
    for (int32_t k = 0; r->memberIndexes[k] >= 0; ++k) {
        if (r->memberKinds[k] == SCEN_TARGET_MARKET_VAR) changeVar(state, p, r->memberIndexes[k], sc, horizons);
        else changeArray(state, p, r->memberIndexes[k], sc, horizons);
    }
}

/* Room for M x H doubles in both state buffers (old contents dropped) and the applied flags. */
void ensureBuffers(RGRDStr* state, int32_t horizons) {
    ScenarioState* s = state->scenState;
    const int32_t m = stateWidth(state);
    // At least one horizon is reserved. A width of 10 and 3 horizons need 30 doubles, 240 bytes in
    // each buffer.
    const int64_t need = int64_t{m} * (horizons > 0 ? horizons : 1);
    if (need > s->stateCapacity) {
        poolFree(state, s->states);
        poolFree(state, s->savedStates);
        s->states = static_cast<double*>(poolBytes(state, need * 8));
        s->savedStates = static_cast<double*>(poolBytes(state, need * 8));
        s->stateCapacity = need;
        // The saved baseline went with the old buffer. Without this reset prepareBaseline would
        // take the new, unfilled one for the states of that scenario.
        s->lastPrepared = nullptr;
    }
    if (s->applied == nullptr) {
        s->applied = static_cast<uint8_t*>(poolBytes(state, m));
        s->savedApplied = static_cast<uint8_t*>(poolBytes(state, m));
    }
}

/* State vector h: the base values (or the saved baseline state h) with the baseline's date h in slot 1. */
void startVector(RGRDStr* state, double* to, const double* from, int32_t h, double date) {
    const int32_t m = stateWidth(state);
    double* v = to + int64_t{h} * m;
    for (int32_t j = 0; j < m; ++j) v[j] = from != nullptr ? from[int64_t{h} * m + j] : baseValue(state, j);
    // The date goes in last, as the copy has just filled slot 1 with the base or baseline value.
    if (m > 1) v[1] = date;
}

bool put(RGRDStr* state, const void* p, int64_t n) { return TwvSafeGridWrite(state->gridChannel, p, n) == QOV_OK; }
bool putInt(RGRDStr* state, int32_t v) { return put(state, &v, 4); }
bool putDouble(RGRDStr* state, double v) { return put(state, &v, 8); }
// A name goes out as a fixed field padded with zero bytes, so the reader needs no length. A null
// name sends a field of zeros, and a name of the full width has no terminator.
bool putName(RGRDStr* state, const char* name) {
    char field[SCEN_NAME_MAX] = {};
    if (name != nullptr) std::memcpy(field, name, strnlen(name, SCEN_NAME_MAX));
    return put(state, field, SCEN_NAME_MAX);
}
// Text goes out as a length and then its bytes without the terminator. Null and empty text are the
// same on the wire: a length of 0 and nothing after it.
bool putText(RGRDStr* state, const char* text) {
    const int32_t n = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
    return putInt(state, n) && (n == 0 || put(state, text, n));
}

bool isDistribute(const RGRDStr* state) { return state->taskKind == TWV_TASK_DISTRIBUTE; }

/*
** The header's status: 8806 goes on; 8810 (refused) ends the run with 1016,
** any other word with 1012. A refused query option ends the grid's query
** session: its last word 8807 and the nodes' journal block follow, and the
** block goes to the log, so that the nodes' reasons for the refusal are
** seen. The grid then serves no more: no user files are left to remove.
*/
bool headerStatus(RGRDStr* state) {
    int32_t status = 0;
    if (TwvSafeGridRead(state->gridChannel, &status, 4, intmap) != QOV_OK) return false;
    if (status == kStatusOk) return true;
    if (status == kStatusRefused && !isDistribute(state)) {
        int32_t last = 0;
        // The journal block is read only once the closing word has arrived and is the expected
        // one; otherwise what follows on the channel is not known to be a journal.
        if (TwvSafeGridRead(state->gridChannel, &last, 4, intmap) == QOV_OK && last == TWV_WORD_FAILED &&
            TwvReadJournalsFromGrid(state) != 0)
            xpmlog(kGroup, 959, nullptr);
        state->gridClient.task.stressServing = 0;
    }
    HandleXexit(state, status == kStatusRefused ? TWV_RC_RESOURCE : TWV_RC_IO, 0);
}

/* The position-variable rules of every scenario that has some: -16, the count, the records. */
bool sendPositionRules(RGRDStr* state) {
    const ScenarioState* s = state->scenState;
    int32_t count = 0;
    for (const Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next)
        if (sc->invalid == 0 && sc->positionPerturbationCount > 0) ++count;
    // With no rules, or in a distribute task, nothing is written at all, not even the -16.
    if (count == 0 || isDistribute(state)) return true;
    if (!putInt(state, -16) || !putInt(state, count)) return false;
    for (const Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next) {
        if (sc->invalid != 0 || sc->positionPerturbationCount <= 0) continue;
        // The perturbation count sent here announces how many records follow, so it must equal the
        // number of position-variable entries in the scenario's list.
        if (!putName(state, sc->name) || !putName(state, sc->version) || !putInt(state, sc->positionPerturbationCount))
            return false;
        for (const ScenarioPerturbation* p = sc->first; p != nullptr; p = p->next) {
            if (p->targetKind != SCEN_TARGET_POSITION_VAR) continue;
            // Position rules have no horizons of their own here: only the first value, cap and
            // floor are sent.
            if (!putInt(state, p->targetIndex) || !putInt(state, p->targetKind) || !putDouble(state, p->values[0]) ||
                !putDouble(state, p->caps[0]) || !putDouble(state, p->floors[0]) || !putText(state, p->changeText) ||
                !putInt(state, p->ruleType) || !putText(state, p->ruleValue) || !putInt(state, p->changeType))
                return false;
        }
    }
    return true;
}

// False when the first date is missing, or is 0 without a base horizon to account for it.
bool realHorizons(const ScenarioBaseline* bl) {
    return !std::isnan(bl->horizonDates[0]) && (bl->baseHorizon != 0 || bl->horizonDates[0] != 0);
}

/* The defining scenario's states of its baseline, computed unless they are the ones saved last. */
void prepareBaseline(RGRDStr* state, const ScenarioBaseline* bl) {
    ScenarioState* s = state->scenState;
    const Scenario* d = bl->defining;
    // Scenarios that share a baseline and follow each other reuse the saved states; going back to
    // an earlier baseline computes them again.
    if (d == nullptr || d == s->lastPrepared) return;
    for (int32_t h = 0; h < bl->horizonCount; ++h) startVector(state, s->states, nullptr, h, bl->horizonDates[h]);
    // TwvApplyPerturbations clears the flags too, but it is not called for a scenario without
    // perturbations.
    std::memset(s->applied, 0, static_cast<size_t>(stateWidth(state)));
    if (d->first != nullptr) TwvApplyPerturbations(state, d);
    // The work was done in states and applied, which the next scenario overwrites, so the result
    // is copied to the saved pair.
    std::memcpy(s->savedStates, s->states, sizeof(double) * static_cast<size_t>(stateWidth(state)) * bl->horizonCount);
    std::memcpy(s->savedApplied, s->applied, static_cast<size_t>(stateWidth(state)));
    s->lastPrepared = d;
    ++s->baselinePreparations;
}

/* One scenario's block: grid, states and descriptive data. */
bool sendScenario(RGRDStr* state, const Scenario* sc) {
    ScenarioState* s = state->scenState;
    const ScenarioBaseline* bl = sc->baseline;
    const int32_t m = stateWidth(state);
    const int32_t hn = bl->horizonCount;
    // This may overwrite states and applied, so it has to come before the scenario's own states
    // are built.
    prepareBaseline(state, bl);
    if (!putInt(state, hn)) return false;
    for (int32_t h = 0; h < hn; ++h)
        if (!putInt(state, bl->horizonNumbers[h])) return false;
    // The interval field is always sent, so the block keeps its layout; without an interval it is
    // all zeros.
    PortableIntervalExt port{};
    if (bl->hasInterval != 0) zintqovx2port(&bl->interval, &port);
    if (!put(state, &port, sizeof port) || !putInt(state, bl->baseHorizon) || !putInt(state, sc->ownBaseline != 0 ? -1 : 0))
        return false;
    // A scenario that defines its own baseline is already finished in savedStates. Applying its
    // perturbations again would count them twice: 100 with ABS 1 would go out as 102.
    const bool own = sc->ownBaseline != 0 && bl->defining == sc;
    if (own) {
        std::memcpy(s->applied, s->savedApplied, static_cast<size_t>(m));
        if (!put(state, s->savedStates, int64_t{8} * m * hn)) return false;
    } else {
        // Without a defining scenario, savedStates belongs to some other baseline or to none, so
        // the vectors start from the base case.
        const bool defined = bl->defining != nullptr;
        for (int32_t h = 0; h < hn; ++h)
            startVector(state, s->states, defined ? s->savedStates : nullptr, h, bl->horizonDates[h]);
        // Needed for a scenario without perturbations, which would otherwise inherit the flags of
        // the one before it.
        std::memset(s->applied, 0, static_cast<size_t>(m));
        if (sc->first != nullptr) TwvApplyPerturbations(state, sc);
        if (!put(state, s->states, int64_t{8} * m * hn)) return false;
        if (defined)
            for (int32_t j = 0; j < m; ++j) s->applied[j] = static_cast<uint8_t>(s->applied[j] | s->savedApplied[j]);
    }
    // The baseline is named only when another scenario may have defined it; in the other cases
    // both fields go out as zeros.
    const bool namedBaseline = sc->ownBaseline == 0 && bl->defining != nullptr;
    const TwvResultSet* rs = state->resultsCube.resultSet;
    return putName(state, sc->name) && putName(state, sc->version) && putName(state, sc->sourceName) &&
           putName(state, sc->sourceVersion) && putName(state, namedBaseline ? bl->name : nullptr) &&
           putName(state, namedBaseline ? bl->version : nullptr) && putName(state, rs != nullptr ? rs->name : nullptr) &&
           put(state, s->applied, m);
}

// Case is ignored, and the length limit covers names that fill the whole field without a
// terminator.
bool sameName(const char* a, const char* b) {
    return twvSameNameFold(a, static_cast<int32_t>(strnlen(a, SCEN_NAME_MAX)), b,
                           static_cast<int32_t>(strnlen(b, SCEN_NAME_MAX)));
}

/* Step 4 of TwvScenPerturbs: the delete list. */
void deleteNamed(RGRDStr* state) {
    ScenarioState* s = state->scenState;
    // A count of -1 asks for the whole list to be deleted; a positive count is the number of names
    // in deleteList.
    if (s->deleteCount == -1) {
        TwvScenListDeleteAll(state);
    } else if (s->deleteCount > 0) {
        for (Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next) sc->deleteMark = 0;
        int32_t marked = 0;
        for (int32_t i = 0; i < s->deleteCount; ++i) {
            Scenario* hit = nullptr;
            for (Scenario* sc = s->scenarios; sc != nullptr && hit == nullptr; sc = sc->next)
                if (sc->deleteMark == 0 && sameName(sc->name, s->deleteList[i])) hit = sc;
            if (hit == nullptr) {
                xpmlog(kGroup, 718, "%s %s", "SCENSTODELETE", s->deleteList[i]);
                continue;
            }
            hit->deleteMark = 1;
            ++marked;
        }
        if (marked > 0) {
            // The marks are turned into zero-based positions in ascending order. With A, B, C, D
            // and the names D and B, the positions are 1 and 3.
            auto* positions = static_cast<int32_t*>(poolBytes(state, int64_t{4} * marked));
            int32_t k = 0, at = 0;
            for (const Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next, ++at)
                if (sc->deleteMark != 0) positions[k++] = at;
            const int32_t rc = TwvScenListDelete(state, positions, marked);
            poolFree(state, positions);
            // After a failed delete the request is left in place, with its count and names.
            if (rc != 0) return;
        }
    }
    s->deleteCount = 0;
    if (s->deleteList != nullptr) TwvReleaseListOfNames(state, s->deleteList);
    s->deleteList = nullptr;
}

/* Step 5: the update table: scenarios of a kept name replace it in place, the others are added and sent. */
int32_t applyUpdates(RGRDStr* state) {
    ScenarioState* s = state->scenState;
    QovpTableRef* table = s->updateTable;
    // The table is taken off the state first, so a later call does not process the same update
    // again.
    s->updateTable = nullptr;
    if (TwvSetupScenAnalXV(state, table, SCEN_TABLE_ANALYSIS) != 0) {
        xpmlog(kGroup, 336, "%s", "UPDATESCENS");
        HandleXexit(state, TWV_RC_IO, 0);
    }
    Scenario* fresh = nullptr;
    int32_t valid = 0, positions = 0;
    TwvScenGetPerturbs(state, &fresh, &valid, &positions);
    if (valid == 0) {
        xpmlog(kGroup, 274, nullptr);
        return 0;
    }
    int32_t at = 0;
    // Deletes may have left gaps in the numbering, so positions are assigned afresh before names
    // are matched.
    for (Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next) sc->listPosition = at++;
    // link points at the pointer that leads to the current scenario, so one can be unlinked from
    // the head or the middle of the list in the same way.
    Scenario** link = &fresh;
    while (Scenario* n = *link) {
        Scenario* kept = nullptr;
        for (Scenario* sc = s->scenarios; sc != nullptr && kept == nullptr; sc = sc->next)
            if (sameName(sc->name, n->name)) kept = sc;
        if (kept == nullptr) {
            link = &n->next;
            continue;
        }
        xpmlog(kGroup, 468, "%d %s", static_cast<int32_t>(strnlen(n->name, SCEN_NAME_MAX)), n->name);
        *link = n->next;
        // The scenario is cut off from its list before it is handed on, so that deleting it cannot
        // reach the scenarios that followed it.
        n->next = nullptr;
        TwvScenListUpdate(state, n, kept);
        TwvDeleteScen(state, n);
    }
    // Every new scenario replaced a kept one, so there is nothing to add, to send or to mark
    // active.
    if (fresh == nullptr) return 0;
    TwvScenListAdd(state, fresh);
    if (TwvScenSendStresses(state, fresh) != 0) {
        xpmlog(kGroup, 384, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    // A setting of -1 means that all scenarios are active, which now has to include those just
    // added.
    if (s->activeSetting == -1)
        for (Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next) sc->active = 1;
    return 0;
}

}  // namespace

void TwvApplyPerturbations(RGRDStr* state, const Scenario* scenario) {
    ScenarioState* s = state->scenState;
    const int32_t horizons = scenario->baseline->horizonCount;
    std::memset(s->applied, 0, static_cast<size_t>(stateWidth(state)));
    // The narrower target wins whatever the order in the list, since changeVar changes a variable
    // once. If CURVE holds V2 and a scenario has CURVE REL 0.1 and V2 VALUE 3, V2 ends at 3 and
    // not at 3.3; the other members of CURVE still rise by a tenth.
    static constexpr int32_t kPasses[] = {SCEN_TARGET_MARKET_VAR, SCEN_TARGET_ARRAY, SCEN_TARGET_GROUP,
                                          SCEN_TARGET_DRIVER};
    for (int32_t kind : kPasses) {
        for (const ScenarioPerturbation* p = scenario->first; p != nullptr; p = p->next) {
            if (p->targetKind != kind || p->changeType == SCEN_PERT_UNKNOWN) continue;
            switch (kind) {
                case SCEN_TARGET_MARKET_VAR: changeVar(state, p, p->targetIndex, scenario, horizons); break;
                case SCEN_TARGET_ARRAY: changeArray(state, p, p->targetIndex, scenario, horizons); break;
                case SCEN_TARGET_GROUP: changeGroup(state, p, s->groups, scenario, horizons); break;
                default: changeGroup(state, p, s->drivers, scenario, horizons); break;
            }
        }
    }
}

// Puts the reference date in front of each baseline that lacks it. Horizons 1 and 2 on days 23391
// and 23392 with reference day 23390 become 0, 1, 2 on 23390, 23391, 23392, and the perturbation
// arrays move up one place to match.
void TwvScenInsertBaseHorizons(RGRDStr* state, Scenario* list) {
    ScenarioState* s = TwvScenState(state);
    auto eval = twvenv::entry<double (*)(void**)>(state, SCEN_SLOT_EVAL_DATE);
    double ref = eval != nullptr ? eval(twvenv::inst(state)) : 0.0;
    // The configured base date steps in when there is no evaluation date, or when it is missing or
    // 0.
    if (std::isnan(ref) || ref == 0) ref = state->options.baseDate;
    /* the scenarios using a baseline: those of the state's list, and those of list when it is not linked there */
    bool linked = false;
    for (const Scenario* sc = s->scenarios; sc != nullptr && !linked; sc = sc->next) linked = sc == list;
    for (Scenario* sc = list; sc != nullptr; sc = sc->next) {
        ScenarioBaseline* bl = sc->baseline;
        // Scenarios can share a baseline. Once the first of them has had the horizon inserted,
        // this flag keeps the others from inserting it again.
        if (bl->baseHorizon != 0) continue;
        if (bl->horizonNumbers[0] == 0 || bl->horizonDates[0] == ref) break;
        const int32_t h = bl->horizonCount;
        // Spare capacity is kept: 2 horizons in room for 2 grow to 3, while 2 in room for 5 stay
        // at 5.
        const int32_t cap = h + 1 > bl->capacity ? h + 1 : bl->capacity;
        auto* numbers = static_cast<int32_t*>(state->procPool->alloc(state->procPool, sizeof(int32_t) * cap, QOV_ALLOC_ZERO));
        auto* dates = static_cast<double*>(state->procPool->alloc(state->procPool, sizeof(double) * cap, QOV_ALLOC_ZERO));
        if (numbers == nullptr || dates == nullptr) {
            xpmlog(kGroup, 3938, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        // A baseline whose numbers start with -1 keeps that mark at the new front; otherwise the
        // inserted horizon is number 0.
        numbers[0] = bl->horizonNumbers[0] == -1 ? -1 : 0;
        dates[0] = ref;
        for (int32_t i = 0; i < h; ++i) {
            numbers[i + 1] = bl->horizonNumbers[i];
            dates[i + 1] = bl->horizonDates[i];
        }
        poolFree(state, bl->horizonNumbers);
        poolFree(state, bl->horizonDates);
        bl->horizonNumbers = numbers;
        bl->horizonDates = dates;
        bl->capacity = cap;
        /* every scenario using the baseline shifts with it: no change and no bounds at the inserted horizon */
        for (int32_t pass = 0; pass < 2; ++pass) {
            for (Scenario* u = pass == 0 ? s->scenarios : list; u != nullptr; u = u->next) {
                // The second pass is skipped when list is linked into the state's list, because
                // its perturbations would then be shifted twice.
                if (u->baseline != bl || (pass == 1 && linked)) continue;
                for (ScenarioPerturbation* p = u->first; p != nullptr; p = p->next) twvscen::remakeArrays(state, p, cap, 1);
            }
        }
        bl->baseHorizon = 1;
        bl->baseHorizonInserted = 1;
        ++bl->horizonCount;
    }
}

// The conversation has a fixed order: position rules, -1 outside a distribute task, the scenario
// count, a status, each horizon count, the running total of states, a second status, then the
// blocks. A failed write or read ends it with SCEN_S_CHANNEL.
int32_t TwvScenSendStresses(RGRDStr* state, Scenario* list) {
    ScenarioState* s = TwvScenState(state);
    if (!sendPositionRules(state)) return SCEN_S_CHANNEL;
    int32_t count = 0;
    for (const Scenario* sc = list; sc != nullptr; sc = sc->next) {
        const ScenarioBaseline* bl = sc->baseline;
        ++count;
        // The total carries on from earlier sends. After two scenarios of 3 horizons it is 6 from
        // a start of 0, and adding one of 2 horizons later announces 8.
        s->stressStateCount += bl->horizonCount;
        if (realHorizons(bl)) s->horizonsFlag = 1;
        // Every size is tried before anything depends on the buffers, so they do not move, and
        // lose the saved baseline, between blocks.
        ensureBuffers(state, bl->horizonCount);
    }
    // Covers an empty list, for which the loop reserved nothing.
    ensureBuffers(state, 1);
    if (!isDistribute(state) && !putInt(state, -1)) return SCEN_S_CHANNEL;
    if (!putInt(state, count) || !headerStatus(state)) return SCEN_S_CHANNEL;
    for (const Scenario* sc = list; sc != nullptr; sc = sc->next)
        if (!putInt(state, sc->baseline->horizonCount)) return SCEN_S_CHANNEL;
    if (!putInt(state, s->stressStateCount) || !headerStatus(state)) return SCEN_S_CHANNEL;
    for (const Scenario* sc = list; sc != nullptr; sc = sc->next)
        if (!sendScenario(state, sc)) return SCEN_S_CHANNEL;
    return 0;
}

int32_t TwvScenPerturbs(RGRDStr* state) {
    ScenarioState* s = TwvScenState(state);
    const bool tablePending = s->tables[SCEN_TABLE_ANALYSIS].table != nullptr;
    const bool inputMethods = isDistribute(state) && TwvProjectHasInputMethods(state);
    // Nothing pending: the grid's scenario set is current and the channel is not touched.
    if (!tablePending && s->updateTable == nullptr && !inputMethods && s->deleteCount == 0 && s->activeRequested == 0)
        return 0;
    // This runs before the list is tested for being empty, so that a full replacement goes on to
    // build the new list in the same call.
    if (s->deleteAllFirst != 0) {
        if (TwvScenListDeleteAll(state) != 0) HandleXexit(state, TWV_RC_IO, 0);
        s->deleteAllFirst = 0;
    }
    if (s->scenarios == nullptr) {
        // A list built from nothing starts the running total again; updates further down add to it
        // instead.
        s->stressStateCount = s->startStressStates;
        Scenario* list = nullptr;
        int32_t valid = 0;
        int32_t positions = s->positionScenarioCount;
        TwvScenGetPerturbs(state, &list, &valid, &positions);
        state->scenOutput.analysisTable = nullptr;
        if (valid == 0 || list == nullptr) {
            s->activeRequested = 0;
            if (state->resultsCube.name != nullptr || state->resultsCube.descStore.store != nullptr) {
                xpmlog(kGroup, 3039, nullptr);
                TwvReleaseResultsCube(state);
            } else if (isDistribute(state)) {
                // A distribute task still sends a count of 0, so the reader on the other side gets
                // the count it waits for.
                if (!putInt(state, 0)) return SCEN_S_CHANNEL;
            } else {
                xpmlog(kGroup, 274, nullptr);
            }
            TwvCloseDataset(state, TWV_OUT_SCENDATA, 1, 0);
            return 0;
        }
        TwvScenListAdd(state, list);
        // The base horizon goes in before the checks and the sending, so both work with the final
        // horizons.
        if (s->insertBaseHorizon != 0) TwvScenInsertBaseHorizons(state, s->scenarios);
        TwvValidateCfScenName(state);
        TwvValidateCfHorizonVals(state);
        if (TwvScenSendStresses(state, s->scenarios) != 0) {
            xpmlog(kGroup, 384, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
    }
    // Deletes come before updates: a name that is in both is gone by the time the update table is
    // matched, so it comes back as a new scenario and is sent.
    deleteNamed(state);
    if (s->updateTable != nullptr) applyUpdates(state);
    // The active selection comes last, when deletes and additions have settled which scenarios the
    // list holds.
    if (s->activeRequested != 0 && !isDistribute(state)) {
        const int32_t rc = TwvScenSendActiveScens(state);
        // A channel failure goes back to the caller with the request still set, while any other
        // failure ends the run.
        if (rc == SCEN_S_CHANNEL) return rc;
        if (rc != 0) {
            xpmlog(kGroup, 3937, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        s->activeRequested = 0;
    }
    return 0;
}
