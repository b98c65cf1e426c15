/*
** The instrument-values table INSTVALS of a query: a row per instrument
** of the preliminary values query with its running number, its class
** variables in a STRESS run, the run's base date and the value of the
** first output variable that is a value. Called by the values rows of the
** query loop; sorted by InstNumber when it is closed.
*/
#include "twvtables.h"

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"

namespace {

/* The bound places: the instrument counter, the base date, the value. */
enum : int32_t { kNumber = 0, kDate = 1, kValue = 2, kPlaces = 3 };

/* The first output variable of type code 3 (a value), or -1. */
int32_t valueVariable(const RGRDStr* state) {
    const TwvOutVarSet& o = state->outVars;
    for (int32_t k = 0; k < o.outVarCount; ++k)
        if ((o.outVarTypes[k] & 0xFFu) == 3) return k;
    return -1;
}

bool declare(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_INSTVALS];
    double* v = twvSlotValues(state, slot, kPlaces);
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    const int32_t classes = stress && state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_INSTVALS, classes + 3);
    if (vars == nullptr) return false;
    int32_t n = 0;
    w.sortCount = 0;
    twvNumberColumn(state, vars, "InstNumber", 1025, nullptr, -1, -1, 0, &v[kNumber], &n);
    w.sortKeys[w.sortCount++] = n;
    if (stress) addClassVarsToXV(state, vars, state->classVars.valueArray, &n);
    twvNumberColumn(state, vars, "_date_", 1031, "NLDATE", -1, -1, 0, &v[kDate], &n);
    twvNumberColumn(state, vars, "Value", 1028, "NLNUM", 16, 2, 0, &v[kValue], &n);
    if (!twvEndDeclaration(state, TWV_OUT_INSTVALS, "INSTVALS")) return false;
    v[kNumber] = 0;
    return true;
}

}  // namespace

void TwvInstValDS(RGRDStr* state, const OSTREL_VALUEROW* row, const CrossClass*) {
    void** handle = twvSlotHandle(state, TWV_OUT_INSTVALS);
    if (handle == nullptr || *handle == nullptr || row == nullptr || state->queryLoop == nullptr) return;
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_INSTVALS];
    if (slot.vars == nullptr && !declare(state)) return;
    const TwvQueryLoopState& q = *state->queryLoop;
    /* one row per instrument: with several simulation times only the first time's */
    if (state->queryResults.horizons.count > 1 && q.context.simTime != 1) return;
    double* v = slot.values;
    v[kNumber] += 1;
    v[kDate] = state->options.baseDate;
    const int32_t k = valueVariable(state);
    /* the value at the replication count's place (the base), the first state's in a STRESS run */
    const int32_t at = state->taskKind == TWV_TASK_STRESS                ? 0
                       : q.rowValues > 0 && q.rowValues <= q.valueLength ? q.rowValues - 1
                                                                         : q.valueLength - 1;
    v[kValue] =
        twvAllMissing(row->header) || k < 0 || k >= q.valueCount || at < 0 ? twvQueryMissing() : q.values[k][at];
    twvWriteRow(state, TWV_OUT_INSTVALS);
}
