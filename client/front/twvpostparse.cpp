/*
** Post-parse validation of a RUN group (TwvPostParse): store by position,
** project method flags, portfolio, counterparties and mitigation, the
** output-variable set, TRANSPOSE and STATISTICS selections, computed
** columns, market-state needs, historical dates, parameter matrices, the
** stress base case, caches and the root node. Called by the RUN and QUIT
** callbacks; the statistics and output-variable checks also by JOIN, the
** cube code and the interactive server.
*/
#include "twvpostparse.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/grid/twvgrid.h"
#include "client/gui/twvgui.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"
#include "morvane.h"
#include "twvpool.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "skmem.h"
#include "twvenv.h"
#include "twvoutvarset.h"
#include "twvparse.h"
#include "twvstmtsvc.h"

namespace {

// Position of VAR in builtInStats. It is the statistic transposeStep falls back to and also the
// place where logValidStatNames starts its list, so moving VAR in that table means changing this
// number with it.
constexpr int32_t kVarStat = 4;   /* VAR */
constexpr char kPortLibref[] = "_PORTRD_";
// Takes the place of the real path in notes 130 and 131 when OSTREL_RUN_GENERIC is set, so that
// the log does not depend on the machine.
constexpr char kGenericPath[] = "<System-specific pathname>";

// A null text counts as length 0, which lets the callers pass names that were not given.
int32_t textLen(const char* t) { return t != nullptr ? static_cast<int32_t>(std::strlen(t)) : 0; }

// A null on either side is no match, not even against another null, so an absent name cannot
// select a table entry.
bool sameText(const char* a, const char* b) {
    return a != nullptr && b != nullptr && twvSameNameFold(a, textLen(a), b, textLen(b));
}

// Callers go on without testing their pointer again after this call, so HandleXexit must not come
// back. Note 0 ends the run without a message of its own.
[[noreturn]] void endWith(RGRDStr* state, int32_t note, int32_t code) {
    if (note != 0) xpmlog(TWV_MSG_GROUP, note, nullptr);
    HandleXexit(state, code, 0);
}

// The terminator comes from the zero filling: n + 1 bytes are taken and n are copied, so
// "_PORTRD_" takes 9 bytes. Without memory the run ends here, hence the result needs no test. The
// block belongs to the procedure pool and goes back through twvPoolFree.
char* poolText(RGRDStr* state, const char* text, int32_t note) {
    const int32_t n = textLen(text);
    auto* p = twvPoolArray<char>(state, n + 1);
    if (p == nullptr) endWith(state, note, TWV_RC_RESOURCE);
    std::memcpy(p, text, static_cast<size_t>(n));
    return p;
}

/* The first statement item of kind, or null. */
TwvStmtItem* firstItem(RGRDStr* state, uint8_t kind) {
    for (TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == kind) return i;
    return nullptr;
}

/* Append item to text of TWV_JOIN_BYTES at its length, when it fits with its separator. */
bool appendItem(char* text, int32_t* len, const char* item) {
    const int32_t n = textLen(item);
    const int32_t sep = *len > 0 ? 2 : 0;
    // The 1 is the terminator. With "5" in the text (length 1) and "10" to add, 1 + 2 + 2 + 1 = 6
    // bytes are needed. A refusal leaves text and length untouched, so the caller still holds a
    // terminated list of whole items.
    if (*len + sep + n + 1 > TWV_JOIN_BYTES) return false;
    if (sep != 0) std::memcpy(text + *len, ", ", 2);
    std::memcpy(text + *len + sep, item, static_cast<size_t>(n));
    *len += sep + n;
    text[*len] = '\0';
    return true;
}

/* A statistic name of the environment (distortion measure or user statistic), or built in. */
bool isStatistic(RGRDStr* state, const char* name) {
    // The built-in names are tried first, so the environment's two lists are fetched just for
    // names that are not built in. Both pointers start as null, which makes a list that was not
    // delivered an empty one. Case is ignored in all three comparisons.
    for (const char* b : builtInStats)
        if (sameText(b, name)) return true;
    DistortionMeasure* d = nullptr;
    twvenv::distortionMeasures(state, &d);
    for (; d != nullptr; d = d->next)
        if (twvSameNameFold(d->name, d->nameLen, name, textLen(name))) return true;
    UserStatistic* u = nullptr;
    twvenv::userStatisticList(state, &u);
    for (; u != nullptr; u = u->next)
        if (twvSameNameFold(u->name, u->nameLen, name, textLen(name))) return true;
    return false;
}

/* ------------------------------------------------------------------ Steps */

/* Step 3: the portfolio, counterparties and mitigation, the group-by checks and the output-variable set. */
void portfolioStep(RGRDStr* state) {
    OSTREL_OPTIONS& o = state->options;
    RgrdPriceStmtValues& pv = state->priceStmtValues;
    const int32_t kind = state->taskKind;
    // Loading values without distribution by position takes no portfolio, counterparties or
    // mitigation, so the whole block below is passed over and a mitigation table that was given
    // just earns note 2210.
    const bool loadOnly = kind == TWV_TASK_LOAD_VALUES && (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) == 0;
    if (loadOnly) {
        if (state->mitigationData.request.ref != nullptr) xpmlog(TWV_MSG_GROUP, 2210, nullptr);
    } else {
        const Portfolio* portfolio = nullptr;
        // A name needs both a count and a pointer, and an empty libref counts as not given. These
        // two answers decide below which portfolio source wins.
        const bool named = pv.portfolioCount > 0 && pv.portfolioName != nullptr;
        const bool libGiven = pv.portfolioLibref != nullptr && pv.portfolioLibref[0] != '\0';
        // Bit 0x2000 must be set together with at least one of the bits 0x1 and 0x2: 0x2001 takes
        // this branch, 0x2004 does not. Portfolio values of the statement are then cleared with
        // note 328 + 1, and no default portfolio is looked up.
        if ((state->engineFlags & 0x2000) != 0 && (state->engineFlags & 0x3) != 0) {
            if (named || libGiven) {
                pv.portfolioCount = 0;
                pv.portfolioName = nullptr;
                pv.portfolioLibref = nullptr;
                xpmlog(TWV_MSG_GROUP, 329, nullptr);
            }
            o.modeFlags |= OSTREL_MODE_CHECKED;
        } else {
            // Instrument data gives way to a portfolio name or, failing that, to a library. After
            // it is cleared here, named or libGiven still holds, so the default portfolio below is
            // not used in its place.
            if (pv.instData != nullptr) {
                if (named) {
                    xpmlog(TWV_MSG_GROUP, 128, nullptr);
                    pv.instData = nullptr;
                } else if (libGiven) {
                    xpmlog(TWV_MSG_GROUP, 129, nullptr);
                    pv.instData = nullptr;
                }
                o.modeFlags |= OSTREL_MODE_CHECKED;
            }
            // The environment's default portfolio is the last resort, when neither instrument data
            // nor a name nor a library was given. In all other cases portfolio stays null and is
            // handed on as null to PrepareCptyData and PrepareMitData.
            if (pv.instData == nullptr && !named && !libGiven) {
                portfolio = twvenv::portfolioDefault(state);
                if (portfolio == nullptr) endWith(state, 194, TWV_RC_INVALID);
                const char* path = portfolio->outputPath != nullptr ? portfolio->outputPath : "";
                const char* shown = (o.runFlags & OSTREL_RUN_GENERIC) != 0 ? kGenericPath : path;
                /* a second run of the session finds the library of the first: assign it anew */
                xhldas2(kPortLibref);
                const XoStatus st = xhlasn2(kPortLibref, nullptr, path, textLen(path), 0, nullptr);
                // The mask leaves out bits 22 to 30, so a non-negative status such as 0x00403808
                // is reduced to 0x3808 and counts as a failure too, although the sign test alone
                // would accept it.
                if (st < 0 || (static_cast<uint32_t>(st) & 0x803FFFFFu) == 0x3808u) {
                    xprrlog(static_cast<QovStatus>(st));
                    xpmlog(TWV_MSG_GROUP, 130, "%s", shown);
                } else {
                    // The libref is copied into the pool because the field is a pointer in the
                    // statement values. Note 0 means that a lack of memory ends the run without a
                    // message from here.
                    pv.portfolioLibref = poolText(state, kPortLibref, 0);
                    xpmlog(TWV_MSG_GROUP, 131, "%s", shown);
                }
                if (pv.portfolioLibref == nullptr) endWith(state, 14, TWV_RC_INPUT);
            }
        }
        PrepareCptyData(state, portfolio);
        PrepareMitData(state, portfolio);
        if (state->groupBy != nullptr) {
            // Cube versions below 59 take the netting type from the environment, 59 and above from
            // the run information. Any value but 0 counts as netting, -1 included, and netting or
            // at least one mitigation drops the group-by.
            const int32_t netting = state->cubeVersion < 59 ? twvenv::intOf(state, SEFRANE_GET_PROJECT_NET_TYPE, -1)
                                                            : state->runInfo.nettingType;
            if (netting != 0 || o.mitCount > 0) {
                state->groupBy = nullptr;
                state->groupByThread = 0;
                xpmlog(TWV_MSG_GROUP, 984, nullptr);
            }
        }
    }
    // A group-by that got through the test above takes precedence over position groups and over an
    // open worker range, which are reset with a note instead of ending the run.
    if (state->groupBy != nullptr) {
        if (state->positionGroup > 0) {
            state->positionGroup = 0;
            xpmlog(TWV_MSG_GROUP, 991, nullptr);
        }
        // Concerns a range with a start but no end: start 3 and end -1 become -1 and -1, while 3
        // to 5 is kept.
        if (state->startWorker >= 0 && state->endWorker < 0) {
            state->startWorker = state->endWorker = -1;
            xpmlog(TWV_MSG_GROUP, 992, "%d", -1);
        }
    }
    // Loading values needs an input price table unless the engine flags carry both 0x2000 and 0x4.
    // This is tested for each LOAD_VALUES run that gets here, with or without distribution by
    // position.
    if (kind == TWV_TASK_LOAD_VALUES && state->inputPrices.request.ref == nullptr &&
        !((state->engineFlags & 0x2000) != 0 && (state->engineFlags & 0x4) != 0))
        endWith(state, 2011, TWV_RC_INVALID);
    // Comes before TwvValidateStatistics in TwvPostParse, whose check of output variables reads
    // state->outVars through getValidUIOutvars.
    TwvMakeOutVars(state);
}

/* Step 5: the statistics of OUTPUT TRANSPOSE. */
void transposeStep(RGRDStr* state) {
    TwvStmtItem* item = firstItem(state, TWV_ITEM_TRANSPOSE);
    // Without the statement the selection of an earlier group stays in force.
    if (item == nullptr) return;
    TwvTransposeStats& t = state->simStatOptions.transposeStats;
    // index and map are pool arrays of this step and are replaced. names is left alone, since it
    // may be the statement item's own array, borrowed below.
    if (t.count > 0) {
        twvPoolFree(state, t.index);
        twvPoolFree(state, t.map);
        t.index = t.map = nullptr;
    }
    const TwvNameList& given = item->names;
    int32_t errors = 0;
    // Every unknown name is reported before the run ends, so that one run shows all of them,
    // followed by the list of valid names.
    for (int32_t i = 0; i < given.count; ++i) {
        if (isStatistic(state, given.names[i])) continue;
        xpmlog(TWV_MSG_GROUP, 922, "%s", given.names[i]);
        ++errors;
    }
    if (errors > 0) {
        xpmlog(TWV_MSG_GROUP, 450, nullptr);
        logValidStatNames(state);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (given.count > 0) {
        t.count = given.count;
        // The names are borrowed from the statement item, not copied, so the item has to live as
        // long as this selection.
        t.names = given.names;
        t.index = twvPoolArray<int32_t>(state, given.count);
        t.map = twvPoolArray<int32_t>(state, TWV_BUILTIN_STATS);
        if (t.index == nullptr || t.map == nullptr) endWith(state, 714, TWV_RC_RESOURCE);
        // index and map are inverse to each other: index gives the place in builtInStats, map the
        // place in the statement counted from 1, so that 0 in map means not selected. With VAR as
        // the second name, index[1] = 4 and map[4] = 2.
        for (int32_t i = 0; i < given.count; ++i)
            for (int32_t k = 0; k < TWV_BUILTIN_STATS; ++k)
                if (sameText(builtInStats[k], given.names[i])) {
                    t.index[i] = k;
                    t.map[k] = i + 1;
                }
        return;
    }
    // The statement without names selects a single entry, VAR: index[0] = 4 and map[4] = 1. Here
    // names and its 33-byte text are blocks of the pool, as there is no array of the item to
    // borrow.
    xpmlog(TWV_MSG_GROUP, 710, nullptr);
    t.names = twvPoolArray<char*>(state, 1);
    char* empty = twvPoolArray<char>(state, 33);
    t.index = twvPoolArray<int32_t>(state, 1);
    t.map = twvPoolArray<int32_t>(state, TWV_BUILTIN_STATS);
    if (t.names == nullptr || empty == nullptr || t.index == nullptr || t.map == nullptr)
        endWith(state, 714, TWV_RC_RESOURCE);
    t.count = 1;
    t.names[0] = empty;
    t.index[0] = kVarStat;
    t.map[kVarStat] = 1;
}

/* Step 9: a post-valuation method takes a variable of the market states. */
bool postvarNeedsMarketStates(RGRDStr* state) {
    // Goes from the project's list of post-valuation method names to the method of the same name,
    // then over its input arguments to the variable each one names. The first variable with type
    // code 2 settles the answer; without a project the answer is no.
    const Project* p = twvenv::project(state);
    if (p == nullptr) return false;
    for (const MethodName* n = p->listHead[twvrec::RSK_PL_PVAR]; n != nullptr; n = n->next)
        for (const MethodSpec* m = twvenv::pvMethods(state); m != nullptr; m = m->next) {
            // The comparison is bounded by the size of the name field, so a name that fills the
            // field without a terminator is still compared correctly. Unlike the statistic names,
            // case counts here.
            if (std::strncmp(m->name, n->name, sizeof n->name) != 0) continue;
            for (const MethodArg* a = m->argList; a != nullptr; a = a->next) {
                if (a->input == 0) continue;
                const RfVarSpec* v = twvenv::findVar(state, a->name, static_cast<int32_t>(strnlen(a->name, 64)));
                if (v != nullptr && v->typeCode == 2) return true;
            }
        }
    return false;
}

// The same lack is treated in two ways: a QUERY or STRESS run on a stored cube that has no market
// states is ended, while a PRICE run switches them on and goes on.
void marketStatesStep(RGRDStr* state) {
    OSTREL_OPTIONS& o = state->options;
    const bool noStates = (o.modeFlags & OSTREL_MODE_NO_MKTSTATES) != 0;
    if (state->storeLibref != nullptr && (o.runType == TWV_TASK_QUERY || o.runType == TWV_TASK_STRESS) &&
        noStates) {
        if (postvarNeedsMarketStates(state)) {
            static const char kText[] = "Cube_opened_for_postvar_has_no_mktstates";
            static const char kCode[] = "cube.postvar.without.mktstates.error";
            // The interface gets its text and error code before HandleXexit, which does not
            // return. The lengths passed leave out the terminator, hence the - 1.
            TwvSendGuiMessage(state, kText, sizeof kText - 1);
            xpmlog(TWV_MSG_GROUP, 459, nullptr);
            TwvRegisterGuiErrorCode(state, kCode, sizeof kCode - 1);
            HandleXexit(state, TWV_RC_IO, 0);
        }
    }
    if (o.runType != TWV_TASK_PRICE) return;
    // Has to come before the test of storage by position. With both STORE_BY_POS and NO_MKTSTATES
    // set and a method that needs the states, the second flag is cleared here with note 495 and
    // the run then ends with 2052.
    if (noStates && postvarNeedsMarketStates(state)) {
        o.modeFlags &= ~OSTREL_MODE_NO_MKTSTATES;
        xpmlog(TWV_MSG_GROUP, 495, nullptr);
    }
    if ((o.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0 && (o.modeFlags & OSTREL_MODE_NO_MKTSTATES) == 0)
        endWith(state, 2052, TWV_RC_IO);
}

/* Step 12: a STRESS run that would need the base case its cube does not hold. */
void stressBaseCaseStep(RGRDStr* state) {
    const OSTREL_OPTIONS& o = state->options;
    // A market data table or user states let the run through, as does a cube of another kind than
    // 2; the requests below are then not looked at.
    if (state->taskKind != TWV_TASK_STRESS || state->cubeKind != 2 || state->marketData.marketTable != nullptr ||
        o.userStates != 0)
        return;
    const RgrdOutputRequests& r = state->outputRequests;
    // Any one of these outputs or modes is enough to make the base case necessary. A new output
    // that reads the base case must be added here, or its run goes on without this check.
    const bool needs = o.interactiveMode != 0 || state->queryStmtsHead != nullptr || r.instVals.ref != nullptr ||
                       r.simState.ref != nullptr || r.states.ref != nullptr || r.allScore.ref != nullptr ||
                       r.allPrice.ref != nullptr || state->testUi != 0 ||
                       state->queryOptions.scenAnalysisData != nullptr || state->resultsCube.name != nullptr;
    if (!needs) return;
    static const char kText[] = "Stress_cube_has_no_basecase";
    static const char kCode[] = "cube.stress.without.mtm.error";
    TwvSendGuiMessage(state, kText, sizeof kText - 1);
    xpmlog(TWV_MSG_GROUP, 188, "%s", (o.runFlags & 0x800u) != 0 ? "MTM" : "STRESS");
    TwvRegisterGuiErrorCode(state, kCode, sizeof kCode - 1);
    HandleXexit(state, TWV_RC_INPUT, 0);
}

/* Step 14: the root node of a performance run against the grid host. */
void rootNodeStep(RGRDStr* state, bool firstGroup) {
    // The node can come from the performance option or from the node information. The option is
    // looked at in each group, the node information just in the first group, for an HDFS cube and
    // with rootNodeGiven set. If the option is given while the node information holds a name as
    // well, the run ends with note 457.
    const char* perf = state->stmtTexts.perfRootNode;
    const char* info = state->gridSetup.nodeInfoRootNode;
    const bool perfGiven = perf != nullptr && perf[0] != '\0';
    const bool fromInfo = firstGroup && state->hdfsCube != 0 && state->gridSetup.rootNodeGiven != 0;
    if (!perfGiven && !fromInfo) return;
    // Holds 1024 characters and the terminator; snprintf cuts a longer name at that length.
    char node[1025] = {};
    if (perfGiven) {
        if (info != nullptr && info[0] != '\0') endWith(state, 457, TWV_RC_IO);
        std::snprintf(node, sizeof node, "%s", perf);
        if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 551, "%d %s", textLen(node), node);
    } else {
        std::snprintf(node, sizeof node, "%s", info != nullptr ? info : "");
        if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 552, "%d %s", textLen(node), node);
    }
    /* the kernel's wide text of the session encoding (at most 1024 characters) */
    QOVChar wide[1025] = {};
    QOVChar* buf = wide;
    int32_t cap = 1024;
    int32_t n = 0;
    // Each link of the chain may be null: without a handle, a language service or a transcoder, n
    // stays 0 and the check is left out.
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    QOVTranscoder* t = ls != nullptr ? ls->toKernelCreate(ls, ls->sessionEncoding(ls), 0, 0) : nullptr;
    if (t != nullptr) {
        if (textLen(node) > 0) n = qovtwvToQOVChar(t, nullptr, node, textLen(node), &buf, &cap);
        t->destroy(t);
    }
    // An empty name or one that could not be converted ends the step quietly; the run continues
    // without a comparison of hosts.
    if (n <= 0) return;
    int32_t status = 0;
    const bool match = TwvCheckMachineForGridHostMatch(state, buf, n, &status);
    // Status -11 is read differently by outcome: with a match it is just noted (3930) and the run
    // goes on, without one it leads to note 3928 and the end of the run. Without a match all
    // statuses end the run; they differ in the note alone.
    if (match) {
        if (status == -11) xpmlog(TWV_MSG_GROUP, 3930, "%d %s", textLen(node), node);
        return;
    }
    if (status == -6) {
        xpmlog(TWV_MSG_GROUP, 3926, nullptr);
    } else if (status == -12 || status == -11) {
        xpmlog(TWV_MSG_GROUP, 3928, "%d %s", textLen(node), node);
    } else {
        xpmlog(TWV_MSG_GROUP, 3927, nullptr);
    }
    HandleXexit(state, TWV_RC_IO, 0);
}

/* A pool copy of each of count names into a KEEP or DROP list. */
void nameList(RGRDStr* state, TwvStatNames& list, const TwvNameList& given) {
    // Expects an empty list and appends at the tail, so the statement's order is kept. Nodes and
    // names are pool copies, which lets freeNames release them without touching the statement
    // item.
    list.count = given.count;
    for (int32_t i = 0; i < given.count; ++i) {
        auto* node = twvPoolArray<TwvStatName>(state, 1);
        if (node == nullptr) endWith(state, 804, TWV_RC_RESOURCE);
        node->name = poolText(state, given.names[i], 804);
        if (list.tail != nullptr) list.tail->next = node; else list.head = node;
        list.tail = node;
    }
}

void freeNames(RGRDStr* state, TwvStatNames& list) {
    for (TwvStatName* n = list.head; n != nullptr;) {
        // The successor is read before the node goes back to the pool; the same holds for the
        // loops in freeValues and freeSelection.
        TwvStatName* next = n->next;
        twvPoolFree(state, n->name);
        twvPoolFree(state, n);
        n = next;
    }
    list = TwvStatNames{};
}

void freeValues(RGRDStr* state, TwvRestrictValues& list) {
    for (TwvRestrictValue* v = list.head; v != nullptr;) {
        TwvRestrictValue* next = v->next;
        // Entries made for a horizon have no name; twvPoolFree ignores the null.
        twvPoolFree(state, v->name);
        twvPoolFree(state, v);
        v = next;
    }
    list = TwvRestrictValues{};
}

// Releases from the inside out: names and values, then each restriction, then the selection
// itself. All of these must be pool blocks, as nameList, addValue and TwvValidateStatistics make
// them. Null is accepted, which covers the first selection of a session.
void freeSelection(RGRDStr* state, TwvStatSelection* s) {
    if (s == nullptr) return;
    freeNames(state, s->keep);
    freeNames(state, s->drop);
    for (TwvRestriction* r = s->head; r != nullptr;) {
        TwvRestriction* next = r->next;
        freeValues(state, r->outVars);
        freeValues(state, r->horizons);
        twvPoolFree(state, r->stat);
        twvPoolFree(state, r);
        r = next;
    }
    twvPoolFree(state, s);
}

/* The next run of a separator array: the number of entries before its -1, the -1 passed over. */
int32_t takeRun(const TwvIntList& seps, int32_t* at) {
    // With values 1, 1, -1, -1, 1 the calls return 2, 0 and 1 and leave the position at 3, 4 and
    // 5. An empty run is thus told from a missing one by the -1 alone, the last run needs no -1,
    // and past the end the result is 0.
    int32_t n = 0;
    while (*at < seps.count && seps.values[*at] != -1) {
        ++*at;
        ++n;
    }
    if (*at < seps.count) ++*at;
    return n;
}

void addValue(RGRDStr* state, TwvRestrictValues& list, const char* name, int32_t horizon) {
    auto* v = twvPoolArray<TwvRestrictValue>(state, 1);
    if (v == nullptr) endWith(state, 804, TWV_RC_RESOURCE);
    // The name decides the form of the entry: with a name it is a copy tagged 'n' and horizon is
    // ignored, without one it is the horizon tagged 'v'.
    if (name != nullptr) {
        v->name = poolText(state, name, 804);
        v->tag = 'n';
    } else {
        v->horizon = horizon;
        v->tag = 'v';
    }
    if (list.tail != nullptr) list.tail->next = v; else list.head = v;
    list.tail = v;
    ++list.count;
}

}  // namespace

// out must have room for TWV_JOIN_BYTES, the limit appendItem works with. The caller's array is
// left in its order, because a pool array of pointers is sorted instead. With no names or no
// memory, out is the empty text.
void TwvJoinSortedNames(RGRDStr* state, const char* const* names, int32_t count, char* out) {
    out[0] = '\0';
    if (count <= 0) return;
    const char** sorted = twvPoolArray<const char*>(state, count);
    if (sorted == nullptr) return;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* v = names[i] != nullptr ? names[i] : "";
        int32_t j = n++;
        // Insertion sort: larger names move up one place until v fits. As equal names do not move,
        // they keep their given order.
        while (j > 0 && wzstcom(sorted[j - 1], textLen(sorted[j - 1]), v, textLen(v)) > 0) {
            sorted[j] = sorted[j - 1];
            --j;
        }
        sorted[j] = v;
    }
    int32_t len = 0;
    // Stops at the first name that does not fit instead of trying shorter ones after it, so a cut
    // list is a plain beginning of the sorted one.
    for (int32_t i = 0; i < n && appendItem(out, &len, sorted[i]); ++i) {}
    twvPoolFree(state, sorted);
}

void logValidStatNames(RGRDStr* state) {
    char text[TWV_JOIN_BYTES];
    // Starts at VAR, so the four entries before it are accepted by isStatistic but not offered in
    // note 864.
    TwvJoinSortedNames(state, builtInStats + kVarStat, TWV_BUILTIN_STATS - kVarStat, text);
    xpmlog(TWV_MSG_GROUP, 864, "%s", text);
    DistortionMeasure* d = nullptr;
    UserStatistic* u = nullptr;
    // If either list cannot be had, note 864 with the built-in names is all that is written.
    // Otherwise both lists are counted, gathered into one array and sorted together for note 877.
    if (twvenv::distortionMeasures(state, &d) != 0 || twvenv::userStatisticList(state, &u) != 0) return;
    int32_t count = 0;
    for (const DistortionMeasure* x = d; x != nullptr; x = x->next) ++count;
    for (const UserStatistic* x = u; x != nullptr; x = x->next) ++count;
    if (count == 0) return;
    const char** names = twvPoolArray<const char*>(state, count);
    if (names == nullptr) return;
    int32_t k = 0;
    for (const DistortionMeasure* x = d; x != nullptr; x = x->next) names[k++] = x->name;
    for (const UserStatistic* x = u; x != nullptr; x = x->next) names[k++] = x->name;
    TwvJoinSortedNames(state, names, count, text);
    twvPoolFree(state, names);
    if (text[0] != '\0') xpmlog(TWV_MSG_GROUP, 877, "%s", text);
}

// Writes note once for each unknown name and returns how many there were, so that callers can add
// up several lists. A name given twice counts twice; a null array counts as empty. Whether this
// ends the run is up to the caller.
int32_t validateStatisticNames(RGRDStr* state, int32_t count, char** names, int32_t note) {
    int32_t unknown = 0;
    for (int32_t i = 0; names != nullptr && i < count; ++i) {
        if (isStatistic(state, names[i])) continue;
        xpmlog(TWV_MSG_GROUP, note, "%s", names[i]);
        ++unknown;
    }
    return unknown;
}

// On success the caller owns the array and frees it with twvPoolFree, but not the strings, which
// belong to the variable sets. On failure the result is -1, and if both pointers were given they
// are left as 0 and null.
int32_t getValidUIOutvars(RGRDStr* state, int32_t* count, char*** names) {
    if (count == nullptr || names == nullptr) return -1;
    *count = 0;
    *names = nullptr;
    checkMitigationVars(state);
    const TwvOutVarSet& s = state->outVars;
    const TwvOutVarSet& m = state->methodOutVars;
    // The first pass works out the size by subtraction, the second fills the array by the same
    // rules; a change to one needs the same change in the other. For example, 6 variables with one
    // value copy, a collateral entry and both exposure and adjusted exposure give 6 - 1 - 1 - 1 =
    // 3.
    int32_t plain = s.outVarCount;
    for (int32_t i = 0; i < s.outVarCount; ++i)
        if ((s.outVarTypes[i] & TWV_OV_CODE_MASK) == TWV_OVC_VALUE_COPY) --plain;
    /* a renamed entry stands in for the variable it replaces: one entry less only when that variable is there */
    for (int32_t idx : {s.collateralIndex, s.mitigantAdjIndex}) plain -= idx >= 0 ? 1 : 0;
    if (s.adjExposureIndex >= 0 && s.exposureIndex >= 0) --plain;
    if (s.adjNegExposureIndex >= 0 && s.negExposureIndex >= 0) --plain;
    int32_t arrays = 0;
    for (int32_t i = 0; m.isArray != nullptr && i < m.outVarCount; ++i) arrays += m.isArray[i] != 0 ? 1 : 0;
    char** out = twvPoolArray<char*>(state, plain + arrays);
    if (out == nullptr) return -1;
    int32_t k = 0;
    for (int32_t i = 0; i < s.outVarCount; ++i) {
        if ((s.outVarTypes[i] & TWV_OV_CODE_MASK) == TWV_OVC_VALUE_COPY || i == s.collateralIndex ||
            i == s.mitigantAdjIndex)
            continue;
        // from picks the text, i the place. With exposure at 0 and adjusted exposure at 4, entry 0
        // is passed over and entry 4 appears under the text of entry 0, so the user sees the plain
        // name.
        int32_t from = i;
        if (s.adjExposureIndex >= 0 && s.exposureIndex >= 0) {
            if (i == s.exposureIndex) continue;
            if (i == s.adjExposureIndex) from = s.exposureIndex;
        }
        if (s.adjNegExposureIndex >= 0 && s.negExposureIndex >= 0) {
            if (i == s.negExposureIndex) continue;
            if (i == s.adjNegExposureIndex) from = s.negExposureIndex;
        }
        // Guards the array when the count came out too low, as when a value copy is also the
        // collateral entry: it is subtracted twice above but passed over just once here.
        if (k >= plain) {
            twvPoolFree(state, out);
            return -1;
        }
        // A variable of length 0 still takes its place, as a null pointer, so users of the array
        // must expect nulls among the names.
        out[k++] = s.outVarLengths[from] > 0 ? s.outVarStrings[from] : nullptr;
    }
    // The array variables of the methods follow the plain ones. plain now serves as the write
    // position and ends as the total, which fits because out was sized for plain + arrays.
    for (int32_t i = 0; m.isArray != nullptr && i < m.outVarCount; ++i)
        if (m.isArray[i] != 0) out[plain++] = m.outVarLengths[i] > 0 ? m.outVarStrings[i] : nullptr;
    *count = plain;
    *names = out;
    return 0;
}

void TwvCheckPostvarFlags(RGRDStr* state) {
    OSTREL_OPTIONS& o = state->options;
    // For these tasks both flags stay as they are. The choice goes by runType, while the STRESS
    // test further down goes by taskKind.
    switch (o.runType) {
        case TWV_TASK_NONE:
        case TWV_TASK_CLEAN:
        case TWV_TASK_JOIN:
        case TWV_TASK_REPAIR:
        case TWV_TASK_REGISTER:
        case TWV_TASK_REBALANCE:
        case TWV_TASK_UPDATECUBE: return;
        default: break;
    }
    // Both flags are cleared before the project is looked up, so a setting of an earlier group
    // does not outlast a project that has no such methods, or the lack of a project.
    o.runFlags &= ~OSTREL_RUN_POSTVARS;
    o.modeFlags &= ~OSTREL_MODE_POSTVARS2;
    const Project* p = twvenv::project(state);
    if (p == nullptr) return;
    if (p->listHead[twvrec::RSK_PL_PQRY] != nullptr) o.modeFlags |= OSTREL_MODE_POSTVARS2;
    if (p->listHead[twvrec::RSK_PL_PVAR] != nullptr) o.runFlags |= OSTREL_RUN_POSTVARS;
    if (state->outputOptions.outputHierarchy != nullptr && state->taskKind == TWV_TASK_STRESS) {
        xpmlog(TWV_MSG_GROUP, 3029, nullptr);
        state->outputOptions.outputHierarchy = nullptr;
    }
    if (state->cubeHeader.stateGenMethod == 10 && (o.modeFlags & OSTREL_MODE_POSTVARS2) != 0)
        xpmlog(TWV_MSG_GROUP, 3055, nullptr);
}

// Needs the output variables built by portfolioStep. Unknown names, variables and horizons are
// reported but do not end the run here, and an unknown statistic still goes into the new
// selection.
void TwvValidateStatistics(RGRDStr* state) {
    TwvStmtItem* item = firstItem(state, TWV_ITEM_STATISTICS);
    if (item == nullptr) return;
    TwvStatsItem& st = item->stats;
    const int32_t unknown = validateStatisticNames(state, st.keep.count, st.keep.names, 862) +
                            validateStatisticNames(state, st.drop.count, st.drop.names, 862) +
                            validateStatisticNames(state, st.restricted.count, st.restricted.names, 862);
    if (unknown > 0) {
        xpmlog(TWV_MSG_GROUP, 863, "%d", unknown);
        logValidStatNames(state);
    }
    if (st.outVars.count > 0) {
        int32_t validCount = 0;
        char** valid = nullptr;
        // 2054, 869 and 870 are the notes for output variables. The array of valid names is freed
        // in any case, since twvPoolFree takes the null a failed call leaves.
        if (getValidUIOutvars(state, &validCount, &valid) == 0 && validCount > 0)
            TwvValidateListNames(state, st.outVars.count, st.outVars.names, validCount, valid, 2054, 869, 870, 0);
        twvPoolFree(state, valid);
    }
    if (st.horizons.count > 0) {
        const RgrdHorizons& h = state->queryResults.horizons;
        bool any = false;
        for (int32_t i = 0; i < st.horizons.count; ++i) {
            bool known = false;
            for (int32_t k = 0; h.values != nullptr && k < h.count && !known; ++k)
                known = h.values[k] == st.horizons.values[i];
            if (known) continue;
            xpmlog(TWV_MSG_GROUP, 2055, "%d", st.horizons.values[i]);
            any = true;
        }
        // The known horizons are listed once, after all unknown ones were reported. The list ends
        // at the first number that no longer fits, and with no horizons note 867 is left out.
        if (any) {
            char text[TWV_JOIN_BYTES] = {};
            int32_t len = 0;
            for (int32_t k = 0; h.values != nullptr && k < h.count; ++k) {
                char number[16];
                std::snprintf(number, sizeof number, "%d", h.values[k]);
                if (!appendItem(text, &len, number)) break;
            }
            xpmlog(TWV_MSG_GROUP, 866, nullptr);
            if (len > 0) xpmlog(TWV_MSG_GROUP, 867, "%s", text);
        }
    }
    // Without a KEEP, DROP or restricted statistic the earlier selection stays; otherwise it is
    // replaced as a whole, not merged.
    if (st.keep.count == 0 && st.drop.count == 0 && st.restricted.count == 0) return;
    freeSelection(state, state->statSelection);
    // Cleared at once, because an exit for lack of memory further down would otherwise leave a
    // pointer to freed blocks. The new selection is hung in at the very end, when it is complete.
    state->statSelection = nullptr;
    auto* sel = twvPoolArray<TwvStatSelection>(state, 1);
    if (sel == nullptr) endWith(state, 812, TWV_RC_RESOURCE);
    nameList(state, sel->keep, st.keep);
    nameList(state, sel->drop, st.drop);
    sel->keep.count = st.keep.count;
    sel->drop.count = st.drop.count;
    const int32_t restricted = st.restricted.count > 0 ? st.restricted.count : 0;
    sel->restrictCount = restricted;
    // Four cursors run along the statement's flat lists: two over the separator arrays, two over
    // the output variables and horizons they divide among the restricted statistics.
    int32_t ovAt = 0, ovName = 0, hzAt = 0, hzValue = 0;
    for (int32_t i = 0; i < restricted; ++i) {
        const char* stat = st.restricted.names[i];
        bool take = true;
        // A statistic on the KEEP list is taken even if DROP names it too. Off the KEEP list it is
        // refused when DROP names it (2058) or when a KEEP list exists at all (2057). With KEEP
        // VAR, a restriction of another statistic is refused; with neither list all are taken.
        if (!TwvFindStatistic(sel->keep.head, stat)) {
            if (TwvFindStatistic(sel->drop.head, stat)) {
                xpmlog(TWV_MSG_GROUP, 2058, "%s", stat);
                take = false;
            } else if (sel->keep.count > 0) {
                xpmlog(TWV_MSG_GROUP, 2057, "%s", stat);
                take = false;
            }
        }
        // Both runs are read before take is looked at, as the separators have an entry for refused
        // statistics too.
        const int32_t nv = takeRun(st.outVarSeparators, &ovAt);
        const int32_t nh = takeRun(st.horizonSeparators, &hzAt);
        if (!take) {
            --sel->restrictCount;
            // The values of a refused statistic are stepped over. If it had two output variables,
            // the next statistic starts at the third; without this it would get the wrong ones.
            ovName += nv;
            hzValue += nh;
            continue;
        }
        auto* r = twvPoolArray<TwvRestriction>(state, 1);
        if (r == nullptr) endWith(state, 804, TWV_RC_RESOURCE);
        r->stat = poolText(state, stat, 804);
        for (int32_t k = 0; k < nv && ovName < st.outVars.count; ++k) addValue(state, r->outVars, st.outVars.names[ovName++], 0);
        for (int32_t k = 0; k < nh && hzValue < st.horizons.count; ++k)
            addValue(state, r->horizons, nullptr, st.horizons.values[hzValue++]);
        if (sel->tail != nullptr) sel->tail->next = r; else sel->head = r;
        sel->tail = r;
    }
    state->statSelection = sel;
}

// With store 0 the table is just checked and header->histDates stays as it was; otherwise that
// array is replaced by one date for each replication and horizon. Faults of the table are reported
// by notes; an unreadable column description or a lack of memory ends the run.
void TwvReadHistoricalDatesDS(RGRDStr* state, RgrdCubeHeader* header, int32_t replications, int32_t horizons,
                              int32_t store) {
    RgrdTableRequest& req = header->histDatesTable;
    if (req.ref == nullptr || req.ref->member[0] == '\0') return;
    // A table that is already open is used as it stands. It is closed on all ways out from here
    // on, and close also clears the request's pointer so that a later call opens it again.
    if (req.table == nullptr && TwvOpenInputDsForLoad(state, &req) != 0) return;
    auto* t = static_cast<XoTable*>(req.table);
    auto close = [&]() {
        xoclose(t, 0);
        req.table = nullptr;
    };
    int64_t rows = 0;
    xoinfo(t, XO_INFO_NOBS, &rows);
    static const char* const kColumns[] = {"SIMULATIONREPLICATION", "SIMULATIONTIME", "DATE"};
    XoVarDesc desc[3] = {};
    for (int32_t c = 0; c < 3; ++c) {
        int32_t num = 0;
        if (xvfind(t, kColumns[c], textLen(kColumns[c]), &num, 0) != 0) {
            xpmlog(TWV_MSG_GROUP, 964, "%s", kColumns[c]);
            close();
            return;
        }
        if (xvname(t, num, &desc[c]) != 0) {
            close();
            HandleXexit(state, TWV_RC_IO, 0);
        }
        if (desc[c].type != XO_NUMERIC) {
            xpmlog(TWV_MSG_GROUP, c < 2 ? 2076 : 965, "%s", kColumns[c]);
            close();
            return;
        }
    }
    const int32_t runHorizons = state->queryResults.horizons.count;
    // With fewer than two horizons the time column is not read and each row counts as time 1. The
    // column must nevertheless exist and be numeric, as the loop above has checked it by then.
    const bool oneTime = runHorizons < 2;
    if (oneTime) xpmlog(TWV_MSG_GROUP, 971, nullptr);
    // Widened before the multiplication: 100000 replications and 50000 horizons make 5000000000,
    // more than 32 bits hold.
    const int64_t slots = static_cast<int64_t>(replications) * horizons;
    // A row count below 1 is not taken as a mismatch; the rows are then counted while reading and
    // compared at the end.
    if (rows >= 1 && slots >= 1 && rows != slots) {
        xpmlog(TWV_MSG_GROUP, 966, "%lld", static_cast<long long>(rows));
        close();
        return;
    }
    if (store != 0) {
        twvPoolFree(state, header->histDates);
        header->histDates = twvPoolArray<double>(state, slots);
        if (header->histDates == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        // A missing value marks a slot as not yet filled; the reading loop recognises duplicates
        // by it.
        for (int64_t i = 0; i < slots; ++i) header->histDates[i] = skmissv_struct[SKMISS_STANDARD];
    }
    auto value = [&](int32_t c) {
        double v = 0;
        // Copied byte by byte because the column's offset in the record need not suit the
        // alignment of a double.
        std::memcpy(&v, t->record + desc[c].offset, sizeof v);
        return v;
    };
    int64_t row = 0;
    while (xybyget(t) == 0) {
        ++row;
        // Tested before the row is used, so a table with more rows than slots stops here with both
        // numbers in the note.
        if (row > slots) {
            xpmlog(TWV_MSG_GROUP, 966, "%lld %lld", static_cast<long long>(row), static_cast<long long>(slots));
            close();
            return;
        }
        const double rep = value(0);
        const double time = oneTime ? 1 : value(1);
        // Written as a negation so that a missing value, for which every comparison is false, is
        // refused as well. A refused row is passed over but still counts in row.
        if (!(rep >= 1 && rep <= replications)) {
            xpmlog(TWV_MSG_GROUP, 968, "%g %d", rep, replications);
            continue;
        }
        if (!(time >= 1 && time <= horizons)) {
            xpmlog(TWV_MSG_GROUP, 969, "%g", time);
            continue;
        }
        // Replications run fastest. With 100 replications, replication 3 at time 2 goes to (2 - 1)
        // * 100 + 3 - 1 = 102. Fractions are cut off, so 3.7 counts as 3.
        const int64_t slot = (static_cast<int64_t>(time) - 1) * replications + static_cast<int64_t>(rep) - 1;
        if (store == 0) continue;
        double& d = header->histDates[slot];
        // The first date of a slot stays and a later one gets note 967 with the slot counted from
        // 1. A row whose own date is missing leaves the slot open for another row.
        if (std::isnan(d)) {
            d = value(2);
        } else {
            xpmlog(TWV_MSG_GROUP, 967, "%lld", static_cast<long long>(slot + 1));
        }
    }
    if (row != slots) xpmlog(TWV_MSG_GROUP, 966, "%lld", static_cast<long long>(row));
    close();
}

// The order of the steps matters: portfolioStep settles mitigation and output variables before
// they are checked, and the matrices are loaded before they are finalised. Several steps can end
// the run, in which case the later ones do not happen. The task kind is read once at the start.
void TwvPostParse(RGRDStr* state) {
    OSTREL_OPTIONS& o = state->options;
    const int32_t kind = state->taskKind;
    const bool first = state->firstRunGroup != 0;

    // On a grid of one node, storage by position is given up for cube kind 3. This has to precede
    // marketStatesStep, which would end the run with 2052 if the flag were still set and market
    // states were kept.
    if (kind == TWV_TASK_PRICE && ActuallyUsingGrid(state) && (o.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0 &&
        state->nodesRequested == 1) {
        xpmlog(TWV_MSG_GROUP, 2248, nullptr);
        state->cubeKind = 3;
        o.modeFlags &= ~OSTREL_MODE_STORE_BY_POS;
    }
    if (kind != TWV_TASK_CLEAN && kind != TWV_TASK_JOIN && kind != TWV_TASK_CUBEINFO && kind != TWV_TASK_UPDATECUBE)
        TwvCheckPostvarFlags(state);
    if (first && (kind == TWV_TASK_PRICE || kind == TWV_TASK_DISTRIBUTE || kind == TWV_TASK_LOAD_VALUES))
        portfolioStep(state);

    RgrdOutputRequest& allMit = state->outputRequests.allMit;
    if (allMit.ref != nullptr) {
        // Placed after portfolioStep, where the mitigation is prepared. Without any mitigation the
        // request is withdrawn: its table is closed first, then reference and flags are cleared so
        // that later steps see no request.
        if (o.mitCount < 1) {
            xpmlog(TWV_MSG_GROUP, 732, nullptr);
            TwvCloseDSNoNotes(&allMit.table);
            allMit.ref = nullptr;
            allMit.flags = 0;
        } else {
            allMit.flags = ActuallyUsingGrid(state) ? 1 : 0;
            o.runFlags |= OSTREL_RUN_NODE_TABLES;
        }
    }
    // A QUERY takes a new TRANSPOSE selection in each of its groups, the other tasks just in the
    // first.
    if (first || kind == TWV_TASK_QUERY) transposeStep(state);
    if (state->filters.count > 0 || state->filters.portfolioStmt != nullptr) {
        if (state->resultsCube.name != nullptr) endWith(state, 951, TWV_RC_INVALID);
        if (state->gridClient.items.subCubes != nullptr) endWith(state, 950, TWV_RC_INVALID);
    }
    if (first) {
        if (kind != TWV_TASK_JOIN) TwvValidateStatistics(state);
        TwvValidateCompvars(state);
    }
    if (kind != TWV_TASK_CLEAN && kind != TWV_TASK_JOIN && kind != TWV_TASK_CUBEINFO) {
        RgrdQueryOptions& q = state->queryOptions;
        // Each group resets the computed columns and counts it. At QUIT the reset happens only if
        // none has been counted so far, so the results of the last group are not reset again.
        if (!(state->quitSeen && q.computedColumnResets != 0)) {
            ResetComputedColumns(state);
            ++q.computedColumnResets;
        }
    }
    marketStatesStep(state);
    RgrdCubeHeader& header = state->cubeHeader;
    // Called with store 0, so this is just the check of the table; no dates are kept from it.
    if (header.histDatesTable.ref != nullptr &&
        ((first && o.runType == TWV_TASK_PRICE) || o.runType == TWV_TASK_RUNPROJECT ||
         o.runType == TWV_TASK_LOAD_VALUES))
        TwvReadHistoricalDatesDS(state, &header, state->runInfo.numReplications, state->queryResults.horizons.count,
                                 0);
    if (first && kind >= 0 && kind <= TWV_TASK_LOAD_VALUES) {
        switch (kind) {
            case TWV_TASK_PRICE:
            case TWV_TASK_RUNPROJECT:
            case TWV_TASK_DISTRIBUTE:
            case TWV_TASK_MTM:
            case TWV_TASK_LOAD_VALUES:
                // Loading must come before finalising, which drops each name the environment does
                // not define: finalised first, all bindings of PARAMETER statements would be lost.
                // The cube header gets the tables last, when the unused ones are gone.
                LoadPmxTableRefsFromExp(state);
                FinalizePmxTableRefs(state);
                SetPmxTablesInCube(state, &header);
                break;
            case TWV_TASK_QUERY:
            case TWV_TASK_STRESS:
                // Here the tables also come from the cubes, and the environment's definitions are
                // added just when a store library is given. Both sources must be in before
                // FinalizePmxTableRefs decides which names stay.
                if (state->storeLibref != nullptr) LoadPmxTableRefsFromExp(state);
                GetPmxTablesFromCubes(state);
                FinalizePmxTableRefs(state);
                break;
            default: break;
        }
    }
    stressBaseCaseStep(state);
    RgrdCacheFlags& cache = header.cacheFlags;
    // A run restricted to a base cell does not use the state and position caches. The header's
    // marks and the matching run flags are cleared together, so that the two do not contradict
    // each other.
    if ((kind == TWV_TASK_STRESS || kind == TWV_TASK_DISTRIBUTE) && (cache.states != 0 || cache.positions != 0) &&
        o.baseCell != 0) {
        xpmlog(TWV_MSG_GROUP, 2546, nullptr);
        cache.states = cache.positions = 0;
        o.runFlags &= ~(OSTREL_RUN_STATE_CACHE | OSTREL_RUN_POSITION_CACHE);
    }
    rootNodeStep(state, first);
}
