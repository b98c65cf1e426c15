/*
** A small extension of the tests' own, loaded by name in the loader tests.
** It records the calls it receives in the caller's probe and in exported
** counters.
*/
#include <new>

#include "qovtestext.h"

namespace {

QOVHandle* gHandle = nullptr;          /* bound by qovextver / qovextent */
QovTestextCounters gCounters = {};

QovStatus getReqVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    *major = 1;
    *minor = 0;
    *patch = 0;
    return QOV_OK;
}

QovStatus getVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    *major = 3;
    *minor = 2;
    *patch = 1;
    return QOV_OK;
}

QovStatus destroyRec(ExtensionRec* rec) {
    auto* r = reinterpret_cast<QovTestextRec*>(rec);
    if (r->probe != nullptr) r->probe->destroyCalls++;
    delete r;
    return QOV_OK;
}

}  // namespace

extern "C" QOV_EXPORT QovStatus qovextent(QOVHandle* h) {
    gCounters.extentCalls++;
    gHandle = h;
    return QOV_OK;
}

extern "C" QOV_EXPORT QovStatus qovextver(QOVHandle* h, int64_t* major, int64_t* minor) {
    gCounters.extverCalls++;
    *major = 7;
    *minor = 1;
    gHandle = h;
    return QOV_OK;
}

extern "C" QOV_EXPORT QovTestextCounters* qovtestext_counters(void) { return &gCounters; }

/* The factory: (kernel handle, journal, caller data = the test's probe). */
extern "C" QOV_EXPORT ExtensionRec* qovtestext(QOVHandle* h, QOVJournal* j, void* callerData) {
    auto* probe = static_cast<QovTestextProbe*>(callerData);
    if (probe != nullptr) {
        probe->factoryHandle = h;
        probe->factoryJournal = j;
        probe->factoryCaller = callerData;
        probe->boundHandle = gHandle;
        if (probe->refuse) return nullptr;
    }
    auto* r = new (std::nothrow) QovTestextRec{};
    if (r == nullptr) return nullptr;
    r->base.tag = QOV_TAG_NEVO;
    r->base.GetReqVersion = getReqVersion;
    r->base.GetVersion = getVersion;
    r->base.destroy = destroyRec;
    r->probe = probe;
    if (probe != nullptr) probe->factoryCalls++;
    return &r->base;
}
