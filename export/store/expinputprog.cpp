/*
** The input program of the project store: the two-pass run over each
** project's input methods and then its counterparty input methods, one
** program for both, every entry with the input list code. Called by the
** project-store writer last of the program writers.
*/
#include "expstore.h"

extern "C" {

int32_t exportInputProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                           const char* project, int32_t projectLen, int32_t) {
    static constexpr ExpTwoPassKind kInput{&RiskProject::inputMethods, &RiskProject::cptyInputMethods, rskgenveor,
                                           "input", L"INPUT_FUNCTIONS", "INPUT_FUNCTIONS", RSK_LIST_INPUT, 0};
    return exportTwoPassProgram(ctx, s, x, store, project, projectLen, &kInput);
}

}  // extern "C"
