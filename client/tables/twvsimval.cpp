/*
** The simulation values table SIMVAL: for each set of value rows of a
** values query, one row per replication of the row's cube with the
** class-variable values, the result's identification and one column per
** priced output variable. Called by the values rows of the query loop.
*/
#include "twvtables.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"

namespace {

constexpr uint32_t kPriced = 0x8000u;         /* type word: the variable's values are reported */
constexpr uint32_t kNoMarketStates = 0x800u;  /* first option flag word: no states generated on the grid */

/* The SIMVAL column of output variable k, or null for none; *label its message (0 none). */
const char* columnOf(RGRDStr* state, int32_t k, int32_t* label) {
    const TwvOutVarSet& o = state->outVars;
    *label = 0;
    if ((o.outVarTypes[k] & kPriced) == 0 || k == o.collateralIndex || k == o.mitigantAdjIndex) return nullptr;
    const bool adjusted = o.adjExposureIndex >= 0;
    if (adjusted && k == o.exposureIndex) return nullptr;
    if (k == o.adjExposureIndex) {
        *label = 1038;
        return "Exposure";
    }
    switch (o.outVarTypes[k] & 0xFFu) {
        case 3: *label = 1001; return "Value";
        case 5: *label = 1002; return "PL";
        case 6:
            if (adjusted) return nullptr;
            *label = 1038;
            return "Exposure";
        case 7: return "Return";
        case 2: case 8: case 9: case 10: case 11: return twvPoolName(state, o.outVarStrings[k], o.outVarLengths[k]);
        default: return nullptr;
    }
}

/* Declare SIMVAL's columns on its first row; false when the table was closed. */
bool setupSimValXV(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_SIMVAL];
    const int32_t m = state->outVars.outVarCount > 0 ? state->outVars.outVarCount : 0;
    const bool comparison = twvComparisonJoin(state);
    const bool times = state->queryResults.horizons.count > 0;
    twvSlotValues(state, slot, m);
    const int32_t classes = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_SIMVAL, classes + m + 7 + (comparison ? 2 : 0));
    if (vars == nullptr) return false;
    w.sortCount = 0;
    int32_t n = 0;
    addClassVarsToXV(state, vars, state->classVars.valueArray, &n);
    if (comparison) twvCubeColumns(state, vars, &n);
    twvNumberColumn(state, vars, "NInst", 1006, "F", 8, 0, 1, &w.instCount, &n);
    twvNumberColumn(state, vars, "ResultNumber", 1033, "F", 8, 0, 1, &w.resultNumber, &n);
    twvTextColumn(state, vars, "ResultName", 1032, w.analysisName, sizeof w.analysisName, false, &n);
    if (times) twvNumberColumn(state, vars, "SimulationTime", 1034, "F", 5, 0, 1, &w.timeNumber, &n);
    twvNumberColumn(state, vars, "SimulationReplication", 1015, nullptr, -1, -1, 0, &w.replication, &n);
    if (times) twvNumberColumn(state, vars, "_date_", 1010, "NLDATE", -1, -1, 0, &w.rowDate, &n);
    for (int32_t k = 0; k < m; ++k) {
        int32_t label = 0;
        const char* name = columnOf(state, k, &label);
        if (name != nullptr) twvNumberColumn(state, vars, name, label, "NLNUM", 16, 2, 1, &slot.values[k], &n);
    }
    return twvEndDeclaration(state, TWV_OUT_SIMVAL, "SIMVAL");
}

}  // namespace

void TwvSimValDS(RGRDStr* state, const OSTREL_VALUEROW* row, const CrossClass*) {
    void** handle = twvSlotHandle(state, TWV_OUT_SIMVAL);
    if (handle == nullptr || *handle == nullptr || row == nullptr) return;
    if ((state->options.runFlags & kNoMarketStates) != 0 || state->taskKind == TWV_TASK_STRESS ||
        state->taskKind == TWV_TASK_PORTQUERY) {
        xpmlog(TWV_MSG_GROUP, (state->options.runFlags & kNoMarketStates) != 0 ? 175 : 448, "%s", "SIMVAL");
        TwvCloseDSNoNotes(handle);
        return;
    }
    TwvTableWork& w = *twvTableWork(state);
    if (w.slots[TWV_OUT_SIMVAL].vars == nullptr && !setupSimValXV(state)) return;
    const TwvQueryLoopState& q = *state->queryLoop;
    w.resultNumber = w.timeNumber = q.context.simTime;
    w.rowDate = q.context.rowDate;
    w.instCount = row->header.instCount;
    std::memcpy(w.analysisName, state->analysisItem.name, sizeof w.analysisName);
    if (twvHorizonFiltered(state, row->header.horizon)) return;
    const bool missing = twvAllMissing(row->header);
    double* values = w.slots[TWV_OUT_SIMVAL].values;
    const int32_t m = state->outVars.outVarCount < q.valueCount ? state->outVars.outVarCount : q.valueCount;
    const int32_t reps = q.context.replications < q.valueLength - 1 ? q.context.replications : q.valueLength - 1;
    for (int32_t r = 0; r < reps; ++r) {
        for (int32_t k = 0; k < m; ++k) values[k] = missing ? twvQueryMissing() : q.values[k][r];
        w.replication = r + 1;
        twvWriteRow(state, TWV_OUT_SIMVAL);
    }
}
