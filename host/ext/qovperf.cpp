/*
** qovperf, the host's performance extension: the wall-clock time as two
** 32-bit numbers. Registered as a built-in extension by the loader; record
** layout in qov/ext/qovperf.h. The client's timing trace reads it.
*/
#include "qov/ext/qovperf.h"

#include <time.h>

#include "hostutil.h"

namespace {

QovStatus perfGetTime(QovperfExt* x, uint32_t* seconds, uint32_t* micros) {
    if (x == nullptr || seconds == nullptr || micros == nullptr) return QOV_S_BADARG;
    struct timespec ts {};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return QOV_S_FAILED;
    *seconds = static_cast<uint32_t>(ts.tv_sec);
    *micros = static_cast<uint32_t>(ts.tv_nsec / 1000);
    return QOV_OK;
}

}  // namespace

/* The factory of the built-in "qovperf": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovperf_factory(QOVHandle* h, QOVJournal* j, void*) {
    auto* x = reinterpret_cast<QovperfExt*>(qovh_ext_record_new(h, j, L"QovPerf Pool", sizeof(QovperfExt)));
    if (x == nullptr) return nullptr;
    x->getTime = perfGetTime;
    return &x->base;
}
