/*
** The override store _tavrel_proj_ovr.qoveitem: the drivers ("DRIVER") and
** the position filters ("FILTER") of the override environment, which the
** procedure has opened into the risk session, written with the project
** store's record layouts. The environment's name is checked first and the
** environment opened once more through the environment store, so that no
** name of the user's reaches anything but that store: the host programs
** that read the driver tables name only the library the store gives.
** Called by the export procedure's run.
*/
#include <cstring>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kDriversFailed = 133; /* the override drivers could not be exported */
constexpr int32_t kFiltersFailed = 151; /* the override filters could not be exported */
constexpr int32_t kLibrefMax = 8;

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

/* A library reference: 1 to 8 letters, digits or '_', not starting with a digit. */
bool librefName(const char* t, int32_t n) {
    if (n < 1 || n > kLibrefMax || digit(t[0])) return false;
    for (int32_t i = 0; i < n; ++i)
        if (!letter(t[i]) && !digit(t[i]) && t[i] != '_') return false;
    return true;
}

}  // namespace

extern "C" {

int32_t expOverrideName(const char* env, int32_t envLen, char libref[8], const char** name, int32_t* nameLen) {
    std::memset(libref, ' ', kLibrefMax);
    if (env == nullptr || envLen <= 0) return 1;
    const char* dot = static_cast<const char*>(std::memchr(env, '.', static_cast<size_t>(envLen)));
    const char* lib = dot != nullptr ? env : "WORK";
    const int32_t libLen = dot != nullptr ? static_cast<int32_t>(dot - env) : 4;
    *name = dot != nullptr ? dot + 1 : env;
    *nameLen = dot != nullptr ? envLen - libLen - 1 : envLen;
    if (!librefName(lib, libLen) || rskedsValidName(*name, *nameLen) == 0) return 1;
    for (int32_t i = 0; i < libLen; ++i)
        libref[i] = lib[i] >= 'a' && lib[i] <= 'z' ? static_cast<char>(lib[i] - 32) : lib[i];
    return 0;
}

/*
** The override store's items: "DRIVER" when the override environment has
** a driver table (read through the host's merge of its driver tables),
** "FILTER" when it has filters (read from its filter table). A name that is not a library reference and an environment name
** of the plain form gives 976/133 and 1 before anything is opened; an
** environment the environment store cannot open gives 976/151 and 1.
*/
int32_t exportRiskRMBOverride(ExportContext* ctx, const char* env, int32_t envLen, const char*, int32_t) {
    RiskSession* s = ctx != nullptr ? ctx->session : nullptr;
    if (s == nullptr || ctx->items == nullptr || ctx->projectStore == nullptr) return 1;
    char libref[kLibrefMax];
    const char* name = nullptr;
    int32_t nameLen = 0;
    if (expOverrideName(env, envLen, libref, &name, &nameLen) != 0) {
        xpmlog(EXP_MSG_GROUP, kDriversFailed, "%.*s", envLen > 0 ? envLen : 0, env != nullptr ? env : "");
        return 1;
    }
    /* the drivers open the environment for themselves */
    if (exportDrivers(ctx, s, env, envLen, ctx->items, ctx->projectStore, 1) != 0) {
        xpmlog(EXP_MSG_GROUP, kDriversFailed, "%.*s", envLen, env);
        return 1;
    }
    EDS* e = rskedsOpen(s, libref, nullptr, name, nameLen, 0);
    if (e == nullptr) {
        xpmlog(EXP_MSG_GROUP, kFiltersFailed, "%.*s", envLen, env);
        return 1;
    }
    const int32_t rc = exportOverrideFilters(ctx, e->libref, env, envLen);
    rskedsClose(e);
    return rc;
}

}  // extern "C"
