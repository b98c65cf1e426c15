/*
** The pieces of other subsystems the export run calls that are not built
** yet: opening an environment into the risk session, the project-store
** writer and the Monte Carlo writer. Each refuses with 976/900 where it
** would need what is not there. The tests' build of the procedure links
** recording drivers from the test kit in place of this file.
*/
#include "pellicor.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kAnalysisType = 34;

}  // namespace

extern "C" {

int32_t pellicorOpenEnvironment(ExportContext*, const char*, int32_t) {
    expNotBuilt("opening an environment into a risk session");
    return 1;
}

int32_t exportRiskMetadata(ExportContext*, const char*, int32_t, int32_t) {
    expNotBuilt("the project store");
    return 1;
}

/* No analysis in the session: no Monte Carlo analysis, nothing written. */
int32_t veomonte(int32_t, RiskSession* s, const char*, int32_t, const char*, int32_t, const QOVChar*, int32_t) {
    if (s == nullptr || rsksymCount(rsp_get_rsksymtbl(s, kAnalysisType, 0)) == 0) return -1;
    expNotBuilt("the Monte Carlo store");
    return 1;
}

}  // extern "C"
