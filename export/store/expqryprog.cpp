/*
** The pre-query and roll-up programs of the project store: the two-pass run
** of the computed-variable program with their own lists, generators, items
** and one list code for every entry. Called by the project-store writer
** after the computed-variable program, in this order.
*/
#include "expstore.h"

extern "C" {

int32_t exportPreQueryProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                              const char* project, int32_t projectLen, int32_t) {
    static constexpr ExpTwoPassKind kPreQuery{&RiskProject::preQueryMethods, nullptr, rskgenveoq, "prequery",
                                              L"PREQUERY_FUNCTIONS", "PREQUERY_FUNCTIONS", RSK_LIST_PREQUERY, 0};
    return exportTwoPassProgram(ctx, s, x, store, project, projectLen, &kPreQuery);
}

int32_t exportRollupProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                            const char* project, int32_t projectLen, int32_t) {
    static constexpr ExpTwoPassKind kRollup{&RiskProject::rollupMethods, nullptr, rskgenveor, "rollup", L"ROLLUP_FUNCTIONS",
                                            "ROLLUP_FUNCTIONS", RSK_LIST_ROLLUP, 0};
    return exportTwoPassProgram(ctx, s, x, store, project, projectLen, &kRollup);
}

}  // extern "C"
