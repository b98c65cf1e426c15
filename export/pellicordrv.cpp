/*
** The pieces of other subsystems the export run calls: opening the
** environment into the risk session, and the Monte Carlo writer, which
** is not built yet and refuses with 976/900 where it would need what is
** not there. The tests' build of the procedure links recording drivers
** from the test kit in place of this file.
*/
#include "pellicor.h"
#include "qov/sup.h"
#include "rssenv.h"

namespace {

constexpr int32_t kAnalysisType = 34;

}  // namespace

extern "C" {

int32_t pellicorOpenEnvironment(ExportContext* ctx, const char* name, int32_t nameLen) {
    NameValue ref{nameLen, nameLen, const_cast<char*>(name)};
    return rssenvl(ctx->session, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE);
}

/* No analysis in the session: no Monte Carlo analysis, nothing written. */
int32_t veomonte(int32_t, RiskSession* s, const char*, int32_t, const char*, int32_t, const QOVChar*, int32_t) {
    if (s == nullptr || rsksymCount(rsp_get_rsksymtbl(s, kAnalysisType, 0)) == 0) return -1;
    expNotBuilt("the Monte Carlo store");
    return 1;
}

}  // extern "C"
