/*
** The exposure-measure table EXPMEAS: for each statistics result of an
** exposure variable, one row with the crossing's class-variable values,
** the analysis, the horizon and the exposure profile the grid computed
** over the horizons (current, potential future, expected, effective
** expected, expected positive and effective expected positive exposure).
** Called by the statistics query loop.
*/
#include "twvtables.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"

namespace {

constexpr uint32_t kNoMarketStates = 0x800u; /* first option flag word: no states generated on the grid */
constexpr int32_t kAnalysisName = 32;        /* bytes of the AnalysisName column */

/* The exposure results: type code 6, or 16 when the run reports _ADJEXPOSURE_ in place of EXPOSURE. */
bool exposureResult(const RGRDStr* state, const OSTREL_HEADERROW& h) {
    const uint32_t code = static_cast<uint32_t>(h.outVarFlags) & 0xFFu;
    return code == (state->outVars.adjExposureIndex >= 0 ? 16u : 6u);
}

/* One exposure measure: NLNUM16.2 with the default-format flag, label number of group 598 or 975. */
void measureColumn(RGRDStr* state, XoVarList* vars, const char* name, int32_t labelGroup, int32_t label,
                   const double* place, int32_t* counter) {
    XoVarDesc d;
    setupNamestr(state, state->procPool, &d, labelGroup, label, name, static_cast<int32_t>(std::strlen(name)), "NLNUM",
                 5, 8, 0, XO_NUMERIC, 16, 2, 1);
    xvputd(vars, &d, 0, place, 0, 0, 0);
    ++*counter;
}

/*
** Declare the EXPMEAS columns on its first row, bound to the slot's copy
** of the statistics output row and its analysis-name bytes; false when
** the slot was emptied.
*/
bool setupExpMeasXV(RGRDStr* state, const double* classValues) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_EXPMEAS];
    const double* r = twvSlotValues(state, slot, TWV_STAT_ROW);
    twvPoolFree(state, slot.bytes);
    slot.bytes = twvPoolArray<uint8_t>(state, kAnalysisName);
    if (slot.bytes == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    std::memset(slot.bytes, ' ', kAnalysisName);
    const bool times = state->queryResults.horizons.count > 0;
    const int32_t selected = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_EXPMEAS, selected + (times ? 12 : 10));
    if (vars == nullptr) return false;
    int32_t n = 0;
    addClassVarsToXV(state, vars, classValues, &n);
    twvNumberColumn(state, vars, "AnalysisNumber", 1026, "F", 8, 0, 1, &r[TWV_SE_ANALYSIS], &n);
    twvTextColumn(state, vars, "AnalysisName", 1023, reinterpret_cast<const char*>(slot.bytes), kAnalysisName, false,
                  &n);
    if (times) {
        twvNumberColumn(state, vars, "SimulationHorizon", 1009, "F", 6, 0, 1, &r[TWV_SE_SIMHORIZON], &n);
        twvNumberColumn(state, vars, "SimulationTime", 1034, "F", 5, 0, 1, &r[TWV_SE_SIMTIME], &n);
    }
    twvNumberColumn(state, vars, "_date_", 1010, "NLDATE", -1, -1, 0, &r[TWV_SE_DATE], &n);
    measureColumn(state, vars, "CE", 2, 5302, &r[TWV_SE_CE], &n);
    /* PE and PFE are two names of the one potential future exposure */
    measureColumn(state, vars, "PE", 2, 5303, &r[TWV_SE_PFE], &n);
    measureColumn(state, vars, "EE", 2, 5304, &r[TWV_SE_EE], &n);
    measureColumn(state, vars, "EEE", 2, 5305, &r[TWV_SE_EEE], &n);
    measureColumn(state, vars, "EPE", 2, 5306, &r[TWV_SE_EPE], &n);
    measureColumn(state, vars, "EEPE", 2, 5307, &r[TWV_SE_EEPE], &n);
    measureColumn(state, vars, "PFE", 1, 1136, &r[TWV_SE_PFE], &n);
    return twvEndDeclaration(state, TWV_OUT_EXPMEAS, "EXPMEAS");
}

/* The row's analysis name: its own sub-cube's in a comparison, the run's otherwise; blank-padded to 32. */
void setAnalysisName(RGRDStr* state, uint8_t* field) {
    const TwvTableWork& w = *twvTableWork(state);
    const TwvCubeRecord* own = TwvComparisonCube(state, static_cast<int32_t>(w.cubeNumber) - 1);
    const char* name = own != nullptr ? own->analysisName : state->analysisItem.name;
    const size_t room = own != nullptr ? TWV_ANALYSIS_CHARS : sizeof state->analysisItem.name;
    const size_t n = strnlen(name, room < kAnalysisName ? room : kAnalysisName);
    std::memset(field, ' ', kAnalysisName);
    std::memcpy(field, name, n);
}

}  // namespace

void TwvExpMeasDS(RGRDStr* state, const OSTREL_HEADERROW* header, const int32_t*, const CrossClass*,
                  const double* classValues, const double* stats) {
    void** handle = twvSlotHandle(state, TWV_OUT_EXPMEAS);
    if (handle == nullptr || *handle == nullptr || header == nullptr || stats == nullptr) return;
    if (!exposureResult(state, *header)) return;
    int32_t refusal = 0;
    if ((state->options.runFlags & kNoMarketStates) != 0) refusal = 175;
    else if (state->taskKind == TWV_TASK_STRESS || state->taskKind == TWV_TASK_PORTQUERY) refusal = 448;
    if (refusal != 0) {
        xpmlog(TWV_MSG_GROUP, refusal, "%s", "EXPMEAS");
        TwvCloseDSNoNotes(handle);
        return;
    }
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_EXPMEAS];
    if (slot.vars == nullptr && !setupExpMeasXV(state, classValues)) return;
    std::memcpy(slot.values, stats, sizeof(double) * TWV_STAT_ROW);
    setAnalysisName(state, slot.bytes);
    twvWriteRow(state, TWV_OUT_EXPMEAS);
}
