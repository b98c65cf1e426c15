/*
** The OUTPUT statement: the task-kind gate, the user-statistics selection,
** the count of OUTPUT statements of a RUN group, the scenario, statistics,
** density, transposed-statistics, details, scenario cash-flow and
** statistics options, in the order the run depends on. Called by the
** statement interpreter. Tables are opened here when they are kept, so a
** refused or ignored table is never opened.
*/
#include "twvoutput.h"

#include <cmath>
#include <cstring>

#include "client/grid/twvcolinfo.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "client/gui/twvgui.h"
#include "morvane.h"
#include "twvccstmt.h"
#include "twvenv.h"
#include "twvparse.h"
#include "twvparsedata.h"
#include "twvpool.h"
#include "twvslots.h"
#include "twvstmtrec.h"
#include "twvstore.h"
#include "twvtavrel.h"

namespace {

/* Slots of the OUTPUT statement. */
enum : int32_t {
    kSummary = 1, kSimStat = 2, kSimVal = 3, kSimDens = 4, kBandwidth = 5, kNDensity = 6, kKernel = 7,
    kEvtStats = 8, kEvtCutoff = 9, kAlpha = 10, kPctlDef = 11, kBaseCells = 12, kNoDensOptimize = 13,
    kScen = 14, kScenAnalData = 15, kSimRfim = 16, kOutDetails = 22,
    kPlVector = 23, kInstVarsFlag = 25, kTransposeHorizons = 27, kTransposeOutVars = 28, kSimStatTranspose = 30,
    kNoTranspose = 31, kOutColInfo = 32, kColNamesFlag = 33, kColNames = 34, kActiveScensFlag = 35, kActiveScens = 36, kAlgaps = 37, kCashflow = 38,
    kScensToDeleteFlag = 39, kScensToDelete = 40, kUpdateScens = 41, kAllMitigation = 42, kFilterDupChk = 43, kStates = 44,
    kColInfoLimit = 45, kDropFiltered = 46, kExpMeas = 47, kTransposeStats = 49, kUserStatsKeep = 51, kUserStatsDrop = 54,
    kPlVector2 = 56, kPlVector3 = 57, kPlVector4 = 58, kTmxBalance = 59, kDvar = 60, kHorizonIndexes = 61,
    kScenTrans = 63, kOutQuads = 64, kHierarchy = 70, kScenarioNamesFlag = 71, kScenarioNames = 72,
    kCashflowLegs = 73, kCfStart = 74, kCfEnd = 75, kCfScenName = 76, kCfBaseCase = 77, kCfHorizon = 78
};

/* Task kinds that take an OUTPUT statement: PRICE, QUERY, STRESS, PORTQUERY and LOAD_VALUES. */
constexpr TaskKindMask kOutputKinds = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_QUERY) | (1u << TWV_TASK_STRESS) |
                                      (1u << TWV_TASK_PORTQUERY) | (1u << TWV_TASK_LOAD_VALUES);
constexpr TaskKindMask kPriceStress = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_STRESS);
constexpr TaskKindMask kDetailKinds = (1u << TWV_TASK_QUERY) | (1u << TWV_TASK_PORTQUERY) | (1u << TWV_TASK_STRESS);

constexpr int32_t kNameMax = 32;
constexpr int32_t kMaxCutoff = 5;                 /* EVTCUTOFF without a value */
constexpr uint32_t kModeNoRfim = 0x200;           /* mode flag: no risk-factor importance */
constexpr int32_t kStoreByStates = 1;             /* cube store type: prices by state */

struct KernelName {
    const char* name;
    int32_t code;
};
constexpr KernelName kKernels[] = {{"NORMAL", 0}, {"NOR", 0},       {"N", 0},    {"TRIANGULAR", 1}, {"TRICUBE", 1},
                                   {"TRI", 1},    {"T", 1},         {"QUADRATIC", 2}, {"QUAD", 2},  {"Q", 2}};
constexpr int32_t kDensityPoints[] = {8, 16, 32, 64, 128, 256, 512, 1024};

bool sameFold(const char* a, const char* b) {
    return twvSameNameFold(a, static_cast<int32_t>(std::strlen(a)), b, static_cast<int32_t>(std::strlen(b)));
}

[[noreturn]] void endWith(RGRDStr* state, int32_t note, int32_t code) {
    xpmlog(TWV_MSG_GROUP, note, nullptr);
    HandleXexit(state, code, 0);
}


/* Step 2: the user-statistics selection of this statement, kept once per procedure run. */
void userStatsSelection(RGRDStr* state, QovpStmtNode* node) {
    TwvStmtItem* existing = nullptr;
    for (TwvStmtItem* i = state->stmtItemsHead; i != nullptr && existing == nullptr; i = i->next)
        if (i->kind == TWV_ITEM_USERSTATS) existing = i;
    auto* item = twvPoolArray<TwvStmtItem>(state, 1);
    if (item == nullptr) endWith(state, 447, TWV_RC_RESOURCE);
    item->kind = TWV_ITEM_USERSTATS;
    if (!twvReadNameList(state, node, kUserStatsKeep, &item->keepDrop.keep) ||
        !twvReadNameList(state, node, kUserStatsDrop, &item->keepDrop.drop))
        endWith(state, 447, TWV_RC_RESOURCE);
    if (item->keepDrop.keep.count == 0 && item->keepDrop.drop.count == 0) {
        twvPoolFree(state, item);
        return;
    }
    if (existing != nullptr) {
        xpmlog(TWV_MSG_GROUP, 436, "%s %s", "USERSTATS", "OUTPUT");
        twvPoolFree(state, item);
        return;
    }
    twvAppendStmtItem(state, item);
}

/* Step 3: KEEP=() switches every distortion measure and user statistic off. */
void keepNone(RGRDStr* state) {
    const TwvStmtItem* sel = nullptr;
    for (const TwvStmtItem* i = state->stmtItemsHead; i != nullptr && sel == nullptr; i = i->next)
        if (i->kind == TWV_ITEM_USERSTATS) sel = i;
    if (sel == nullptr || sel->keepDrop.keep.count != -1) return;
    DistortionMeasure* d = nullptr;
    if (twvenv::distortionMeasures(state, &d) == 0 && d != nullptr) {
        xpmlog(TWV_MSG_GROUP, 427, nullptr);
        for (; d != nullptr; d = d->next) d->active = 0;
    }
    UserStatistic* u = nullptr;
    if (twvenv::userStatisticList(state, &u) == 0 && u != nullptr) {
        xpmlog(TWV_MSG_GROUP, 434, nullptr);
        for (; u != nullptr; u = u->next) u->active = 0;
    }
}

/*
** Step 5: the scenario tables. A STRESS run's scenario-analysis table
** replaces the scenarios the grid holds and makes every scenario active.
*/
void scenarioTables(RGRDStr* state, QovpStmtNode* node) {
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    if (QovpTableRef* table = twvSlotTable(node, kScenAnalData)) {
        if (!stress) {
            xpmlog(TWV_MSG_GROUP, 247, "%s", "SCENARIOANALYSISDATA");
        } else if (state->gridClient.items.joinKind == 2) {
            xpmlog(TWV_MSG_GROUP, 2178, nullptr);
            state->scenOutput.analysisTable = nullptr;
        } else {
            if (state->scenState != nullptr && state->scenState->scenarios != nullptr) state->scenState->deleteAllFirst = 1;
            if (TwvSetupScenAnalXV(state, table, SCEN_TABLE_ANALYSIS) != 0) {
                xpmlog(TWV_MSG_GROUP, 336, "%s", "SCENARIOANALYSISDATA");
                HandleXexit(state, TWV_RC_IO, 0);
            }
            state->scenOutput.analysisTable = table;
            state->scenState->activeSetting = -1;
            state->scenState->activeRequested = 1;
        }
    }
    if (const QovpTableRef* ref = twvSlotTable(node, kScen)) {
        /* kept only with a scenario state that has scenarios or a bound scenario-analysis table, or a cube that keeps some */
        const ScenarioState* ss = state->scenState;
        if (ss != nullptr && (ss->tables[SCEN_TABLE_ANALYSIS].table != nullptr || ss->scenarios != nullptr || twvKeepsScenarios(ss)))
            TwvKeepOutputTable(state, ref, TWV_OUT_SCENDATA);
        else {
            /* a table the step names and could never write: the step is refused */
            xpmlog(TWV_MSG_GROUP, 248, "%s%s%s", ref->libref, ref->libref[0] != '\0' ? "." : "",
                   ref->path != nullptr ? ref->path : ref->member);
            HandleXexit(state, TWV_RC_INPUT, 0);
        }
        if (!stress) xpmlog(TWV_MSG_GROUP, 247, "%s", "SCEN");
    }
    if (const QovpTableRef* ref = twvSlotTable(node, kScenTrans)) {
        /* the Captains write its lines as they merge the sets, and the grid streams them itself */
        if (!stress) xpmlog(TWV_MSG_GROUP, 247, "%s", "SCENTRANS");
        TwvOpenGridTable(state, ref, state->gridClient.outputs[5], "SCENTRANS");
        state->options.runFlags |= OSTREL_RUN_NODE_TABLES;
    }
    if (const QovpTableRef* ref = twvSlotTable(node, kTmxBalance)) {
        if (!twvKindIn(state->taskKind, kPriceStress)) {
            xpmlog(TWV_MSG_GROUP, 933, nullptr);
        } else if (stress && state->scenState != nullptr &&
                   state->scenState->tables[SCEN_TABLE_ANALYSIS].table == nullptr) {
            /* a STRESS run keeps balances per scenario of its scenario-analysis table only */
            xpmlog(TWV_MSG_GROUP, 932, nullptr);
        } else {
            TwvKeepOutputTable(state, ref, TWV_OUT_TMXBALANCE);
            state->options.modeFlags |= OSTREL_MODE_TMX_BALANCE;
        }
    }
    if (twvSlotTable(node, kStates) != nullptr) {
        if (!stress) {
            xpmlog(TWV_MSG_GROUP, 3014, nullptr);
        } else if (state->marketData.statesTable != nullptr) {
            xpmlog(TWV_MSG_GROUP, 623, nullptr);
        } else {
            TwvKeepOutputTable(state, twvSlotTable(node, kStates), TWV_OUT_SCENSTATES);
        }
    }
    if (twvSlotTable(node, kUpdateScens) != nullptr) {
        if (!stress) {
            xpmlog(TWV_MSG_GROUP, 247, "%s", "UPDATESCENS");
        } else if (state->scenOutput.analysisTable != nullptr) {
            xpmlog(TWV_MSG_GROUP, 625, nullptr);
        } else {
            xpmlog(TWV_MSG_GROUP, 626, nullptr);
        }
    }
}

/*
** SIMVAL=: on a grid, the values of a cube kept by position are written by
** the Captains that merge them, so in the first RUN group of a PRICE or
** QUERY run the table becomes the grid-written one, which the grid fills
** and streams itself; in a later group it stays the query's (2108).
*/
void simulatedValues(RGRDStr* state, const QovpTableRef* ref) {
    constexpr TaskKindMask kPriceQuery = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_QUERY);
    const bool byGrid = twvKindIn(state->taskKind, kPriceQuery) && state->cubeKind == 3 && ActuallyUsingGrid(state) != 0;
    if (!byGrid || state->firstRunGroup == 0) {
        if (byGrid) xpmlog(TWV_MSG_GROUP, 2108, nullptr);
        TwvKeepOutputTable(state, ref, TWV_OUT_SIMVAL);
        return;
    }
    TwvBridgeOutputRef& o = state->gridClient.outputs[6];
    if (o.table != nullptr) TwvCloseDSNoNotes(&o.table);
    TwvOpenGridTable(state, ref, o, "SIMVAL");
    state->options.runFlags |= OSTREL_RUN_NODE_TABLES;
}

/* Step 6: the statistics tables. */
void statisticsTables(RGRDStr* state, QovpStmtNode* node) {
    if (const QovpTableRef* ref = twvSlotTable(node, kDvar)) TwvKeepOutputTable(state, ref, TWV_OUT_DVAR);
    if (const QovpTableRef* ref = twvSlotTable(node, kSimStat)) TwvKeepOutputTable(state, ref, TWV_OUT_SIMSTAT);
    if (const QovpTableRef* ref = twvSlotTable(node, kExpMeas)) TwvKeepOutputTable(state, ref, TWV_OUT_EXPMEAS);
    if (const QovpTableRef* ref = twvSlotTable(node, kSummary)) TwvKeepOutputTable(state, ref, TWV_OUT_SUMMARY);
    if (const QovpTableRef* ref = twvSlotTable(node, kAlgaps)) TwvKeepOutputTable(state, ref, TWV_OUT_ALGAPS);
    if (const QovpTableRef* ref = twvSlotTable(node, kSimVal)) simulatedValues(state, ref);
}

/* Step 7: the transposed statistics table, its horizons, output variables and statistics. */
void transposedStatistics(RGRDStr* state, QovpStmtNode* node) {
    RgrdSimStatOptions& o = state->simStatOptions;
    if (twvFlag(node, kNoTranspose)) {
        o.transposeRequested = 0;
        return;
    }
    const QovpTableRef* ref = twvSlotTable(node, kSimStatTranspose);
    if (ref == nullptr) return;
    TwvKeepOutputTable(state, ref, TWV_OUT_SIMSTATTRANS);
    o.transposeRequested = 1;

    const QovpSlot* hs = qovp_node_slot(node, kTransposeHorizons);
    const int32_t hn = twvSlotListCount(node, kTransposeHorizons);
    if (hn < 1 || hs->ptr == nullptr) {
        xpmlog(TWV_MSG_GROUP, 712, nullptr);
    } else {
        auto* v = static_cast<double*>(hs->ptr);
        for (int32_t i = 1; i < hn; ++i) {
            const double x = v[i];
            int32_t j = i - 1;
            for (; j >= 0 && v[j] > x; --j) v[j + 1] = v[j];
            v[j + 1] = x;
        }
        const int32_t times = state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 0;
        auto* list = twvPoolArray<int32_t>(state, hn);
        auto* pos = twvPoolArray<int32_t>(state, int64_t{times} + 1);
        if (list == nullptr || pos == nullptr) endWith(state, 714, TWV_RC_RESOURCE);
        for (int32_t i = 0; i < hn; ++i) {
            const auto h = static_cast<int32_t>(v[i]);
            if (h > times) {
                xpmlog(TWV_MSG_GROUP, 634, "%d %d", h, times);
                HandleXexit(state, TWV_RC_INVALID, 0);
            }
            list[i] = h;
            pos[h] = i + 1;
        }
        twvPoolFree(state, o.transposeHorizons);
        twvPoolFree(state, o.transposeHorizonPos);
        o.transposeHorizonCount = hn;
        o.transposeHorizons = list;
        o.transposeHorizonPos = pos;
    }

    TwvNameList vars{};
    if (!twvReadNameList(state, node, kTransposeOutVars, &vars)) endWith(state, 714, TWV_RC_RESOURCE);
    if (vars.count < 1) {
        xpmlog(TWV_MSG_GROUP, 711, nullptr);
    } else {
        auto* names = reinterpret_cast<char (*)[33]>(twvPoolArray<char>(state, 33 * int64_t{vars.count}));
        if (names == nullptr) endWith(state, 714, TWV_RC_RESOURCE);
        for (int32_t i = 0; i < vars.count; ++i) std::strncpy(names[i], vars.names[i], kNameMax);
        o.transposeVarNames = names;
        o.transposeVarCount = vars.count;
    }

    int32_t removed = 0;
    TwvStmtItem* prev = nullptr;
    for (TwvStmtItem* i = state->stmtItemsHead; i != nullptr;) {
        TwvStmtItem* next = i->next;
        if (i->kind == TWV_ITEM_TRANSPOSE) {
            (prev != nullptr ? prev->next : state->stmtItemsHead) = next;
            if (state->stmtItemsTail == i) state->stmtItemsTail = prev;
            TwvReleaseParseDataItem(state, &i);
            ++removed;
        } else {
            prev = i;
        }
        i = next;
    }
    if (removed > 0 && state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 580, nullptr);
    auto* item = twvPoolArray<TwvStmtItem>(state, 1);
    if (item == nullptr) endWith(state, 714, TWV_RC_RESOURCE);
    item->kind = TWV_ITEM_TRANSPOSE;
    if (!twvReadNameList(state, node, kTransposeStats, &item->names)) endWith(state, 714, TWV_RC_RESOURCE);
    twvAppendStmtItem(state, item);
}

/* Step 8: density, importance and detail tables; 1 when a details table was refused. */
int32_t detailTables(RGRDStr* state, QovpStmtNode* node) {
    const int32_t kind = state->taskKind;
    if (const QovpTableRef* ref = twvSlotTable(node, kSimDens)) {
        if (kind != TWV_TASK_PRICE && kind != TWV_TASK_QUERY) {
            xpmlog(TWV_MSG_GROUP, 764, "%s", "SIMDENS");
        } else {
            TwvKeepOutputTable(state, ref, TWV_OUT_SIMDENS);
        }
    }
    if (const QovpTableRef* ref = twvSlotTable(node, kSimRfim)) {
        if (state->options.runType == OSTREL_TASK_LOAD_VALUES || (state->options.modeFlags & kModeNoRfim) != 0) {
            xpmlog(TWV_MSG_GROUP, 272, "%s", "SIMRFIM");
        } else {
            TwvKeepOutputTable(state, ref, TWV_OUT_SIMRFIM);
        }
    }
    static constexpr struct {
        int32_t slot;
        const char* name;
    } kDetails[] = {{kOutDetails, "OUTDETAILS"}, {kOutQuads, "OUTQUADS"}, {kOutColInfo, "OUTCOLINFO"}};
    for (const auto& d : kDetails) {
        if (twvSlotTable(node, d.slot) == nullptr) continue;
        if (kind == TWV_TASK_QUERY && (state->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) == 0) {
            xpmlog(TWV_MSG_GROUP, 636, "%s", d.name);
            return 1;
        }
        if (!twvKindIn(kind, kDetailKinds)) {
            xpmlog(TWV_MSG_GROUP, 448, "%s", d.name);
            return 1;
        }
        const int32_t table = d.slot == kOutDetails ? TWV_OUT_DETAILS
                              : d.slot == kOutQuads ? TWV_OUT_QUADS
                                                    : TWV_OUT_PORTCOLINFO;
        TwvKeepOutputTable(state, twvSlotTable(node, d.slot), table);
    }
    if (const QovpTableRef* ref = twvSlotTable(node, kBaseCells)) TwvKeepOutputTable(state, ref, TWV_OUT_BASECELL);
    if (const QovpTableRef* ref = twvSlotTable(node, kFilterDupChk))
        TwvKeepOutputTable(state, ref, TWV_OUT_FILTERDUPCHK);
    return 0;
}

/* Step 9.5: CASHFLOW_LEGS=, names of at most 32 characters (a longer one is left out). */
void cashflowLegs(RGRDStr* state, QovpStmtNode* node) {
    RgrdScenCfOptions& cf = state->outputOptions.scenCf;
    TwvNameList legs{};
    if (!twvReadNameList(state, node, kCashflowLegs, &legs)) endWith(state, 2279, TWV_RC_RESOURCE);
    if (legs.count < 1) return;
    if (cf.enabled == 0) {
        xpmlog(TWV_MSG_GROUP, 2278, nullptr);
        return;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < legs.count; ++i)
        if (std::strlen(legs.names[i]) <= kNameMax) legs.names[kept++] = legs.names[i];
    cf.legNames = legs.names;
    cf.legCount = kept;
}

/* Step 9.6: CFDATES=( start - end ). */
void cashflowDates(RGRDStr* state, QovpStmtNode* node) {
    RgrdScenCfOptions& cf = state->outputOptions.scenCf;
    const bool startGiven = twvSlotGiven(node, kCfStart), endGiven = twvSlotGiven(node, kCfEnd);
    if (startGiven && endGiven) cf.dateWindow = 1;
    const double missing = twvQueryMissing();
    if (cf.enabled == 0 && cf.dateWindow != 0) {
        xpmlog(TWV_MSG_GROUP, 2280, nullptr);
        cf.start = cf.end = missing;
    } else {
        cf.start = startGiven ? twvSlotNumber(node, kCfStart, missing) : missing;
        cf.end = endGiven ? twvSlotNumber(node, kCfEnd, missing) : missing;
    }
    if (cf.dateWindow == 0) return;
    const bool noStart = std::isnan(cf.start), noEnd = std::isnan(cf.end);
    if (noStart && noEnd) endWith(state, 2281, TWV_RC_INVALID);
    if (noStart || noEnd) endWith(state, 2282, TWV_RC_INVALID);
    if (cf.end < cf.start) endWith(state, 2283, TWV_RC_INVALID);
}

/* Step 9.7: CFSCENNAME= text or BASECASE. */
void cashflowScenario(RGRDStr* state, QovpStmtNode* node) {
    RgrdScenCfOptions& cf = state->outputOptions.scenCf;
    const char* text = twvSlotText(node, kCfScenName);
    if (text != nullptr || twvFlag(node, kCfBaseCase)) cf.scenSwitch = 1;
    if (cf.scenSwitch != 0 && state->taskKind != TWV_TASK_STRESS) endWith(state, 2565, TWV_RC_INVALID);
    cf.baseCase = twvFlag(node, kCfBaseCase) ? 1 : 0;
    if (cf.enabled == 0 && (cf.scenSwitch != 0 || cf.baseCase != 0)) {
        xpmlog(TWV_MSG_GROUP, 2566, nullptr);
        return;
    }
    if (text == nullptr) return;
    const char* b = text;
    while (*b == ' ' || *b == '\t') ++b;
    size_t n = std::strlen(b);
    while (n > 0 && b[n - 1] == ' ') --n;
    if (n == 0) endWith(state, 2567, TWV_RC_INVALID);
    xpmlog(TWV_MSG_GROUP, 2568, "%.*s", static_cast<int>(n), b);
    auto* copy = twvPoolArray<char>(state, static_cast<int64_t>(n) + 1);
    if (copy == nullptr) endWith(state, 2569, TWV_RC_RESOURCE);
    std::memcpy(copy, b, n);
    cf.scenName = copy;
}

/* Step 9.8: CFHORIZON= horizon numbers. */
void cashflowHorizons(RGRDStr* state, QovpStmtNode* node) {
    RgrdScenCfOptions& cf = state->outputOptions.scenCf;
    int32_t n = 0;
    const double* list = TwvGetHorizonIndexList(state, node, kCfHorizon, &n);
    if (n >= 1 && state->taskKind != TWV_TASK_STRESS) endWith(state, 2573, TWV_RC_INVALID);
    auto* h = twvPoolArray<int32_t>(state, n);
    if (h == nullptr) endWith(state, 2574, TWV_RC_RESOURCE);
    for (int32_t i = 0; i < n; ++i) h[i] = list[i] < 0 ? 0 : static_cast<int32_t>(list[i]);
    twvPoolFree(state, cf.horizons);
    cf.horizons = h;
    cf.horizonCount = n;
}

/* Step 9.10: the column-information request of COLNAMES=, COLINFOLIMIT= and DROPFILTERED. */
void columnInformation(RGRDStr* state, QovpStmtNode* node) {
    if (!twvFlag(node, kColNamesFlag) && twvSlotTable(node, kOutColInfo) == nullptr) return;
    TwvNameList names{};
    if (!twvReadNameList(state, node, kColNames, &names)) endWith(state, 714, TWV_RC_RESOURCE);
    const int32_t limit = twvSlotGiven(node, kColInfoLimit) ? static_cast<int32_t>(twvSlotNumber(node, kColInfoLimit, 0)) : 0;
    const int32_t drop = twvFlag(node, kDropFiltered) ? 1 : 0;
    if (TwvInitColInfo(state, names.names, names.count, limit, drop, -1, 0) != 0) HandleXexit(state, TWV_RC_IO, 0);
}

/* Step 9: scenario selections, sensitivities, instrument variables, cash flows, mitigation, column information. */
void selectionsAndCashflows(RGRDStr* state, QovpStmtNode* node) {
    if (twvFlag(node, kActiveScensFlag)) {
        TwvInitActiveScens(state, node, kActiveScens, twvSlotListCount(node, kActiveScens));
        TwvScenState(state)->activeRequested = 1;
    }
    if (twvFlag(node, kScensToDeleteFlag))
        TwvInitDeleteScens(state, node, kScensToDelete, twvSlotListCount(node, kScensToDelete));
    TwvSensOutputStmt(state, node);
    if (twvFlag(node, kInstVarsFlag)) HandleQryInstVarsParm(state, node);
    if (QovpTableRef* ref = twvSlotTable(node, kCashflow)) {
        /* the pricing of a PRICE run and the stress pricing of a STRESS run write the lines */
        if (state->taskKind == TWV_TASK_PRICE || state->taskKind == TWV_TASK_STRESS)
            state->outputRequests.cashFlow.ref = ref;
        else xpmlog(TWV_MSG_GROUP, 448, "%s", "OUTCASHFLOW");
    }
    cashflowLegs(state, node);
    cashflowDates(state, node);
    cashflowScenario(state, node);
    cashflowHorizons(state, node);
    if (QovpTableRef* ref = twvSlotTable(node, kAllMitigation)) {
        /* the mitigation pass of a PRICE run writes the lines, and that of a STRESS run over the cube's rows */
        if (state->taskKind == TWV_TASK_PRICE || state->taskKind == TWV_TASK_STRESS) state->outputRequests.allMit.ref = ref;
        else xpmlog(TWV_MSG_GROUP, 620, nullptr);
    }
    columnInformation(state, node);
}

/* Step 10.1 to 10.5: the density and statistics values, given or as the run holds them. */
void statisticsValues(RGRDStr* state, QovpStmtNode* node) {
    TwvQuerySession& q = state->querySession;
    if (const char* k = twvSlotText(node, kKernel)) {
        int32_t code = -1;
        for (const KernelName& kn : kKernels)
            if (code < 0 && sameFold(k, kn.name)) code = kn.code;
        if (code < 0) endWith(state, 260, TWV_RC_INVALID);
        q.density.word12 = code;
    }
    /* the values a run holds before its OUTPUT statement are the defaults, always valid: only given ones are checked */
    if (twvSlotGiven(node, kBandwidth)) {
        const double b = twvSlotNumber(node, kBandwidth, twvQueryMissing());
        if (!(b >= 0.0 && b <= 1.0)) endWith(state, 261, TWV_RC_INVALID);
        q.density.value0 = b;
    }
    if (twvSlotGiven(node, kNDensity)) {
        const int32_t n = twvSlotInt(node, kNDensity, 0);
        bool points = false;
        for (int32_t p : kDensityPoints) points = points || n == p;
        if (!points) endWith(state, 259, TWV_RC_INVALID);
        q.density.word8 = n;
    }
    if (twvSlotGiven(node, kPctlDef)) {
        const int32_t p = twvSlotInt(node, kPctlDef, 0);
        if (p < 1 || p > 5) endWith(state, 28, TWV_RC_INVALID);
        q.pctldef = p;
    }
    if (twvSlotGiven(node, kAlpha)) {
        const double a = twvSlotNumber(node, kAlpha, twvQueryMissing());
        if (!(a > 0.0 && a < 1.0)) endWith(state, 27, TWV_RC_INVALID);
        q.alpha = a;
    }
}

/* Step 10.6: HIERARCHY=, kept when it has hierarchy tables and the cube is not by states on the grid. */
void outputHierarchy(RGRDStr* state, QovpStmtNode* node) {
    const char* name = twvSlotText(node, kHierarchy);
    if (name == nullptr || name[0] == '\0') return;
    RgrdOutputOptions& out = state->outputOptions;
    TwvHierarchy* h = TwvFindHierarchy(state, qovp_node_slot(node, kHierarchy));
    out.outputHierarchy = nullptr;
    if (h == nullptr) {
        xpmlog(TWV_MSG_GROUP, 2042, "%s", name);
        return;
    }
    if (h->rollup == nullptr || *h->rollup == nullptr) return;
    if (state->cubeKind == kStoreByStates && ActuallyUsingGrid(state)) {
        xpmlog(TWV_MSG_GROUP, 2127, nullptr);
        return;
    }
    out.outputHierarchy = h;
}

/* Step 10.7 to 10.11: extreme values, density optimisation, P/L vectors, horizon indexes, scenario names. */
void outputSwitches(RGRDStr* state, QovpStmtNode* node) {
    TwvQuerySession& q = state->querySession;
    if (twvFlag(node, kEvtStats)) {
        q.evtStats = 1;
        q.evtCutoff = twvSlotGiven(node, kEvtCutoff) ? twvSlotInt(node, kEvtCutoff, kMaxCutoff) : kMaxCutoff;
    }
    /* the stored density mode is the density estimate's trim switch */
    if (twvFlag(node, kNoDensOptimize)) q.density.word16 = 0;
    q.densityMode = twvFlag(node, kPlVector)    ? 1
                    : twvFlag(node, kPlVector2) ? 2
                    : twvFlag(node, kPlVector3) ? 3
                    : twvFlag(node, kPlVector4) ? 4
                                                : 0;
    RgrdOutputOptions& out = state->outputOptions;
    if (twvSlotGiven(node, kHorizonIndexes)) {
        /* a copy: the list outlives the statement's parse data into later RUN groups */
        int32_t n = 0;
        const double* list = TwvGetHorizonIndexList(state, node, kHorizonIndexes, &n);
        auto* copy = n > 0 ? twvPoolArray<double>(state, n) : nullptr;
        if (n > 0 && copy == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        if (n > 0) std::memcpy(copy, list, sizeof(double) * static_cast<size_t>(n));
        twvPoolFree(state, out.horizons);
        out.horizons = copy;
        out.horizonCount = n;
    }
    if (!twvFlag(node, kScenarioNamesFlag)) return;
    const int32_t n = twvSlotListCount(node, kScenarioNames);
    if (n < 1) return;
    /* the names replace the scenarios chosen for output; matching them waits for the scenarios */
    char** names = TwvGetListOfNames(state, node, SCEN_NAME_MAX + 1, n, kScenarioNames);
    if (names == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    ScenarioState* s = TwvScenState(state);
    TwvReleaseListOfNames(state, s->outNames);
    s->outNames = nullptr;
    if (n == 1 && sameFold(names[0], "_RESET_")) {
        TwvReleaseListOfNames(state, names);
        s->outNameCount = -1;
    } else {
        s->outNames = names;
        s->outNameCount = n;
    }
    out.scenarioNameCount = s->outNameCount;
    twvPoolFree(state, s->outEntries);
    s->outEntries = nullptr;
    s->outEntryCount = 0;
    s->outStage = 0;
}

}  // namespace

int32_t TwvOutputStmt(RGRDStr* state, QovpStmtNode* node) {
    if (!twvKindIn(state->taskKind, kOutputKinds)) {
        xpmlog(TWV_MSG_GROUP, 44, "%s", "OUTPUT");
        return 1;
    }
    userStatsSelection(state, node);
    keepNone(state);
    RgrdOutputOptions& out = state->outputOptions;
    if (++out.statementCount > 1) {
        /* a later OUTPUT statement of the group: its tables were never opened */
        if (out.statementCount == 2) {
            xpmlog(TWV_MSG_GROUP, 87, nullptr);
            TwvRaiseToWarning(state); /* a statement was dropped: the step says so in its code */
        }
        if (twvFlag(node, kNoTranspose)) state->simStatOptions.transposeRequested = 0;
        return 0;
    }
    scenarioTables(state, node);
    statisticsTables(state, node);
    transposedStatistics(state, node);
    if (detailTables(state, node) != 0) return 1;
    selectionsAndCashflows(state, node);
    statisticsValues(state, node);
    outputHierarchy(state, node);
    outputSwitches(state, node);
    return 0;
}
