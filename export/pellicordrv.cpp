/*
** The pieces the export run calls through drivers: opening the environment
** into the risk session, and the Monte Carlo store writer. The tests'
** build of the procedure links recording drivers from the test kit in
** place of this file.
*/
#include "expmonte.h"
#include "pellicor.h"
#include "qov/sup.h"
#include "rssenv.h"

extern "C" {

int32_t pellicorOpenEnvironment(ExportContext* ctx, const char* name, int32_t nameLen) {
    NameValue ref{nameLen, nameLen, const_cast<char*>(name)};
    return rssenvl(ctx->session, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE);
}

int32_t veomonte(int32_t seeds, RiskSession* s, const char* project, int32_t projectLen, const char* models,
                 int32_t modelsLen, const QOVChar* path, int32_t pathLen) {
    return expMonteStore(seeds, s, project, projectLen, models, modelsLen, path, pathLen);
}

}  // extern "C"
