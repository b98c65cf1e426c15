/*
** The risk session's code submission and method compiler record: rsk_zsubmit
** runs generated host code (the environment save macros) in the session's
** own run environment; rskcmpg gives the session's compiler record and
** rskcmpnew makes it (rskicmp calls it). Called by the environment store;
** both are freed with the session.
*/
#include <cstdlib>
#include <cstring>

#include "qov/cmpa.h"
#include "qov/risk.h"
#include "qov/sup.h"

extern "C" {

void* rsk_zsubmit_env(RiskSession* s) {
    if (s == nullptr) return nullptr;
    if (s->submitEnv == nullptr) {
        void* env = nullptr;
        if (xytrcrt(1, nullptr, "CMPSUBM", 7, 1024, &env) != QOV_OK) return nullptr;
        if (xalinit(env) != QOV_OK) {
            xytrdel(env);
            return nullptr;
        }
        s->submitEnv = env;
    }
    return s->submitEnv;
}

int32_t rsk_zsubmit(const char* text, int32_t len, void* runEnv, int32_t run) {
    if (text == nullptr || len < 0 || runEnv == nullptr) return 1;
    QovStatus st = xalinit(runEnv);
    if (st != QOV_OK && st != QOVS_S_INITIALISED) return 1;
    if (xalbufs(runEnv, text, len) != QOV_OK || xalstup(runEnv) != QOV_OK) return 1;
    if (run != 1) return 0;
    void* previous = nullptr;
    if (vtrcset(1, runEnv, &previous) != QOV_OK) return 1;
    st = xalproc(runEnv);
    vtrcset(0, previous, nullptr);
    int32_t completion = 1;
    if (st != QOV_OK || xalstat(runEnv, &completion) != QOV_OK) return 1;
    return completion == 0 ? 0 : 1;
}

void* rskcmpg(RiskSession* s, int32_t) { return s != nullptr ? s->compiler : nullptr; }

int32_t rskcmpnew(RiskSession* s) {
    if (s == nullptr) return 1;
    if (s->compiler != nullptr) return 0;
    auto* r = static_cast<CmpRecord*>(std::calloc(1, sizeof(CmpRecord)));
    if (r == nullptr) return 1;
    CmpInitParams ip{&r->returnCode, &r->errorStatus, nullptr, nullptr};
    if (cmpinit(r, &ip, 1) != QOV_OK || cmppy(r) != QOV_OK) {
        cmprelease(r);
        std::free(r);
        return 1;
    }
    s->compiler = r;
    return 0;
}

/* What rsk_session_destroy frees of code submission and the compiler. */
void rskSubmitRelease(RiskSession* s) {
    if (s->submitEnv != nullptr) xytrdel(s->submitEnv);
    s->submitEnv = nullptr;
    if (s->compiler != nullptr) {
        cmprelease(static_cast<CmpRecord*>(s->compiler));
        std::free(s->compiler);
    }
    s->compiler = nullptr;
}

}  // extern "C"
