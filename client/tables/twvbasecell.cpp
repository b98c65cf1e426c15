/*
** The base-cell table BASECELL: for each crossing of a preliminary values
** query, its base-case row and one row per market state, with one column
** per output variable, the instruments numbered as the instrument
** identifier changes; in a STRESS run each state row names its scenario.
** Sorted by instrument and state before it is closed. Called by the values
** rows of the query loop.
*/
#include "twvtables.h"

#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"

namespace {

constexpr uint32_t kNotPriced = 0x20000u;       /* type word: no base-cell column */
constexpr uint32_t kStateValues = 0x8000u | 0x8000000u | 0x10000000u;   /* type word: the variable has state values */
constexpr uint32_t kNoMarketStates = 0x800u;    /* first option flag word: no states generated on the grid */
constexpr uint32_t kJoinedCube = 0x80u;         /* first option flag word: the cube is a joined cube */
constexpr uint64_t kSpecialMissingTop = 0xFFFFEBull;   /* the top 24 bits of the missing value of a state without a price */

/* The BASECELL column of output variable k, or null for none; *label its message (0 none). */
const char* columnOf(RGRDStr* state, int32_t k, int32_t* label) {
    const TwvOutVarSet& o = state->outVars;
    const uint32_t type = o.outVarTypes[k];
    *label = TwvGetLabelNo(type);
    if ((type & kNotPriced) != 0) return nullptr;
    switch (type & 0xFFu) {
        case 1: case 4: case 12: return nullptr;
        case 3: return "Value";
        case 5: return "PL";
        case 7: return "Return";
        case 16: return "Exposure";
        case 6: return o.adjExposureIndex >= 0 ? nullptr : "Exposure";
        default: break;
    }
    if (k == o.mitigantAdjIndex) return nullptr;
    if (k == o.collateralIndex) {
        *label = 1040;
        return "Collateral";
    }
    return twvPoolName(state, o.outVarStrings[k], o.outVarLengths[k]);
}

bool analysisColumns(const RGRDStr* state) {
    return state->taskKind == TWV_TASK_STRESS || (state->options.runFlags & kJoinedCube) == 0;
}

/* Declare BASECELL's columns with the sort keys InstNumber, StateNumber (and CubeNumber); false when closed. */
bool setupBaseCellsXV(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_BASECELL];
    const int32_t m = state->outVars.outVarCount > 0 ? state->outVars.outVarCount : 0;
    const bool comparison = twvComparisonJoin(state), analysis = analysisColumns(state);
    const bool times = state->queryResults.horizons.count > 0;
    twvSlotValues(state, slot, m);
    /* at most one column per output variable: the count is an upper bound */
    const int32_t count = (state->classVars.selection != nullptr ? state->classVars.selectedCount : 0) + m + 4 +
                          (comparison ? 2 : 0) + (analysis ? 2 : 0) + (times ? 1 : 0);
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_BASECELL, count);
    if (vars == nullptr) return false;
    int32_t n = 0;
    w.sortCount = 0;
    twvNumberColumn(state, vars, "InstNumber", 1025, nullptr, -1, -1, 0, &w.instNumber, &n);
    w.sortKeys[w.sortCount++] = n;
    addClassVarsToXV(state, vars, state->classVars.valueArray, &n);
    twvNumberColumn(state, vars, "StateNumber", 1022, "F", 8, 0, 1, &w.stateNumber, &n);
    w.sortKeys[w.sortCount++] = n;
    if (comparison) {
        twvCubeColumns(state, vars, &n);
        w.sortKeys[w.sortCount++] = n - 1;
    }
    if (analysis) {
        twvNumberColumn(state, vars, "AnalysisNumber", 1026, "F", 8, 0, 1, &w.analysisNumber, &n);
        twvTextColumn(state, vars, "AnalysisName", 1023, w.analysisName, sizeof w.analysisName, false, &n);
    }
    if (times) twvNumberColumn(state, vars, "SimulationTime", 1034, "F", 5, 0, 1, &w.timeNumber, &n);
    twvNumberColumn(state, vars, "SimulationReplication", 1015, nullptr, -1, -1, 0, &w.replication, &n);
    twvNumberColumn(state, vars, "_date_", 1010, "NLDATE", -1, -1, 0, &w.rowDate, &n);
    for (int32_t k = 0; k < m; ++k) {
        int32_t label = 0;
        const char* name = columnOf(state, k, &label);
        if (name != nullptr) twvNumberColumn(state, vars, name, label, "NLNUM", 16, 2, 0, &slot.values[k], &n);
    }
    return twvEndDeclaration(state, TWV_OUT_BASECELL, "BASECELL");
}

/* A new instrument identifier numbers the next instrument, 1 again after the run's last position. */
void numberInstrument(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    if (w.instIdValue == nullptr || w.instIdLength <= 0) return;
    const auto len = static_cast<size_t>(w.instIdLength < 256 ? w.instIdLength : 256);
    if (std::memcmp(w.lastInstId, w.instIdValue, len) == 0) return;
    w.instNumber = w.instNumber == static_cast<double>(TwvQueryPositionCount(state)) ? 1 : w.instNumber + 1;
    std::memset(w.lastInstId, ' ', sizeof w.lastInstId);
    std::memcpy(w.lastInstId, w.instIdValue, len);
}

void setName(char (&field)[32], const char* text, size_t length) {
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, text, length < sizeof field ? length : sizeof field);
}

/*
** The scenario whose horizon a STRESS state is: the states of a row are
** every scenario's horizons in list order, the kept result sets' first.
*/
struct StressWalk {
    ScenIter iter{};
    const Scenario* scenario = nullptr;
    int32_t horizon = 0;
    int32_t analysis = 1;
};

int32_t horizonsOf(const Scenario* s) { return s != nullptr ? twvScenHorizons(s) : 0; }

/* The first scenario with horizons from s on (the analysis number counting each scenario passed). */
void settle(RGRDStr* state, StressWalk& w, const Scenario* s) {
    while (s != nullptr && horizonsOf(s) <= 0) {
        s = TwvScenIncrementIter(state, &w.iter);
        ++w.analysis;
    }
    w.scenario = s;
}

void advance(RGRDStr* state, StressWalk& w) {
    if (w.scenario == nullptr || ++w.horizon < horizonsOf(w.scenario)) return;
    w.horizon = 0;
    ++w.analysis;
    settle(state, w, TwvScenIncrementIter(state, &w.iter));
}

/* A STRESS state row's scenario columns: its number and name, and the date of its horizon. */
void nameStressState(RGRDStr* state, const StressWalk& walk) {
    TwvTableWork& w = *twvTableWork(state);
    w.analysisNumber = walk.analysis;
    const Scenario* s = walk.scenario;
    if (s == nullptr) return;
    setName(w.analysisName, s->name, strnlen(s->name, sizeof w.analysisName));
    if (s->baseline != nullptr) w.rowDate = TwvScenEvalDate(state, s->baseline, walk.horizon);
}

}  // namespace

void TwvBaseCellsDS(RGRDStr* state, const OSTREL_VALUEROW* row, const CrossClass*) {
    void** handle = twvSlotHandle(state, TWV_OUT_BASECELL);
    if (handle == nullptr || *handle == nullptr || row == nullptr || state->queryLoop == nullptr) return;
    const bool missing = twvAllMissing(row->header);
    TwvTableWork& w = *twvTableWork(state);
    if (w.slots[TWV_OUT_BASECELL].vars == nullptr && !setupBaseCellsXV(state)) return;
    const TwvQueryLoopState& q = *state->queryLoop;
    const int32_t m = state->outVars.outVarCount < q.valueCount ? state->outVars.outVarCount : q.valueCount;
    /* the row's own states: a comparison's cubes may hold different counts */
    const int32_t states = q.rowValues > 0 && q.rowValues <= q.valueLength ? q.rowValues - 1 : q.valueLength - 1;
    double* values = w.slots[TWV_OUT_BASECELL].values;
    const bool analysis = analysisColumns(state);
    /* a comparison's row counts the simulation times of its own cube */
    const TwvCubeRecord* own = TwvComparisonCube(state, row->header.cube);
    const int32_t times = own != nullptr ? own->horizonCount : state->queryResults.horizons.count;
    if (times < 2 || q.context.simTime == 1) {
        numberInstrument(state);
        /* the base case: each variable's base value, and no profit or loss against itself */
        for (int32_t k = 0; k < m; ++k) {
            const double base = q.values[k][states];
            values[k] = (state->outVars.outVarTypes[k] & 0xFFu) == 5 && base == base ? 0.0 : base;
        }
        w.rowDate = std::floor(state->options.baseDate);
        w.timeNumber = w.replication = twvQueryMissing();
        w.stateNumber = 0;
        if (analysis) {
            w.analysisNumber = twvQueryMissing();
            setName(w.analysisName, "BASECASE", 8);
        }
        if (!missing) twvWriteRow(state, TWV_OUT_BASECELL);
    }
    w.rowDate = q.context.rowDate;
    w.timeNumber = q.context.simTime;
    w.analysisNumber = 1;
    if (analysis) setName(w.analysisName, state->analysisItem.name, sizeof state->analysisItem.name);
    if ((state->options.runFlags & kNoMarketStates) != 0 || missing) return;
    /* without simulation times every state is a time of its own */
    const int32_t perState = times > 0 ? times : 1;
    const uint32_t* types = state->outVars.outVarTypes;
    /* a STRESS state is a scenario's horizon: named by its scenario, numbered in turn, without a replication */
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    StressWalk walk;
    if (stress) settle(state, walk, TwvScenIterInit(state, &walk.iter));
    for (int32_t i = 0; i < states; ++i) {
        for (int32_t k = 0; k < m; ++k) values[k] = (types[k] & kStateValues) != 0 ? q.values[k][i] : twvQueryMissing();
        uint64_t bits = 0;
        if (m > 0) std::memcpy(&bits, &values[0], 8);
        const bool unpriced = m > 0 && bits >> 40 == kSpecialMissingTop;
        if (stress) {
            if (!unpriced) {
                nameStressState(state, walk);
                w.replication = twvQueryMissing();
                w.stateNumber = i + 1;
                twvWriteRow(state, TWV_OUT_BASECELL);
            }
            advance(state, walk);
            continue;
        }
        if (unpriced) continue;
        w.replication = i + 1;
        w.stateNumber = static_cast<double>(i) * perState + q.context.simTime;
        twvWriteRow(state, TWV_OUT_BASECELL);
    }
}
