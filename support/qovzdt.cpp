/*
** The kernel's clock as local date-time values.
*/
#include "qovzdt.h"

#include <ctime>

#include "qov/kernel.h"
#include "qovext.h"

namespace {

constexpr double kSeconds1960To1970 = 315619200.0;

/* Local date-time from the system clock and the local time zone. */
double systemLocal() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t now = ts.tv_sec;
    localtime_r(&now, &local);
    return static_cast<double>(ts.tv_sec) + kSeconds1960To1970 + static_cast<double>(local.tm_gmtoff) +
           static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

double qovzdttme(void) {
    QOVHandle* h = Exported_QOVHandle;
    double gmt[2] = {0.0, 0.0};
    if (h == nullptr || h->qovKernelService == nullptr ||
        h->qovKernelService(h, QOV_KSVC_SYSTEM, QOV_KSVC_GMT, gmt) != QOV_OK)
        return systemLocal();
    /* the service gives GMT and GMT minus local time */
    return gmt[0] - gmt[1];
}
