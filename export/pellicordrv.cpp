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
#include "rssenvfunc.h"

extern "C" {

int32_t pellicorOpenEnvironment(ExportContext* ctx, const char* name, int32_t nameLen) {
    NameValue ref{nameLen, nameLen, const_cast<char*>(name)};
    const int32_t rc = rssenvl(ctx->session, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE);
    /* the method file's functions reach the method compiler with the environment */
    return rc != 0 ? rc : (rssenvLoadOpenRoutines(ctx->session) == 0 ? 0 : 1);
}

int32_t veomonte(int32_t seeds, RiskSession* s, const char* project, int32_t projectLen, const char* models,
                 int32_t modelsLen, const QOVChar* path, int32_t pathLen) {
    return expMonteStore(seeds, s, project, projectLen, models, modelsLen, path, pathLen);
}

}  // extern "C"
