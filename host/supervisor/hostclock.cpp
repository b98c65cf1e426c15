/*
** The host clock of the procedure libraries: wttinfo in milliseconds and
** zdattim as a host date-time, with the hook that lets tests set the time.
*/
#include <atomic>
#include <chrono>
#include <cmath>

#include "qov/sup.h"

namespace {

/* Seconds from 1 January 1960 to 1 January 1970. */
constexpr double kEpochShift = 315619200.0;

std::atomic<QovsClockFn> gClock{nullptr};

int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

extern "C" int64_t wttinfo(void) {
    QovsClockFn clock = gClock.load();
    return clock != nullptr ? clock() : wallClockMs();
}

extern "C" double zdattim(void) { return static_cast<double>(wttinfo()) / 1000.0 + kEpochShift; }

extern "C" double ztoday(void) { return std::floor(zdattim() / 86400.0); }

extern "C" void qovs_set_clock(QovsClockFn clock) { gClock.store(clock); }
