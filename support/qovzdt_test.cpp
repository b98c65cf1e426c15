/*
** The kernel clock as local date-time values: the service's GMT and zone
** offset combined the right way round, and the system clock when there is
** no kernel or it does not answer.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "qovext.h"
#include "qovzdt.h"

namespace {

/* A kernel whose clock reads 1 Jan 2000 12:00 GMT, local time two hours ahead. */
QovStatus fixedClock(QOVHandle*, int32_t service, uint32_t flags, void* result) {
    if (service != QOV_KSVC_SYSTEM || flags != QOV_KSVC_GMT) return QOV_S_UNSUPPORTED;
    auto* out = static_cast<double*>(result);
    out[0] = 1262347200.0; /* 2000-01-01 12:00:00 GMT */
    out[1] = -7200.0;      /* GMT minus local time */
    return QOV_OK;
}

QovStatus silentClock(QOVHandle*, int32_t, uint32_t, void*) { return QOV_S_UNSUPPORTED; }

/*
** Now in local time by the C library, whole seconds since 1960-01-01, from
** the clock the code reads: time() may lag it by a tick past a second.
*/
double localNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t now = ts.tv_sec;
    tm local{};
    localtime_r(&now, &local);
    return static_cast<double>(now) + 315619200.0 + static_cast<double>(local.tm_gmtoff);
}

TEST(KernelClock, TheServicesGmtPlusTheLocalOffsetIsTheLocalDateTime) {
    QOVHandle h{};
    h.qovKernelService = fixedClock;
    Exported_QOVHandle = &h;
    const double t = qovzdttme();
    Exported_QOVHandle = nullptr;
    EXPECT_DOUBLE_EQ(t, 1262347200.0 + 7200.0);
    EXPECT_DOUBLE_EQ(std::fmod(t, 86400.0), 14 * 3600.0);
}

TEST(KernelClock, WithoutAnAnsweringKernelTheSystemsLocalTimeIsRead) {
    QOVHandle silent{};
    silent.qovKernelService = silentClock;
    QOVHandle* cases[] = {nullptr, &silent};
    for (QOVHandle* h : cases) {
        Exported_QOVHandle = h;
        const double before = localNow();
        const double t = qovzdttme();
        const double after = localNow();
        Exported_QOVHandle = nullptr;
        EXPECT_GE(t, before - 1.0) << (h != nullptr ? "silent kernel" : "no kernel");
        EXPECT_LE(t, after + 1.0) << (h != nullptr ? "silent kernel" : "no kernel");
    }
}

}  // namespace
