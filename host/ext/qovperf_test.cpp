/*
** Tests of qovperf: the time it gives is the wall clock, as seconds and
** microseconds, and null arguments are refused.
*/
#include <gtest/gtest.h>

#include <time.h>

#include "qov/ext/qovperf.h"
#include "testkit.h"

TEST(QovPerf, GivesTheWallClockAsSecondsAndMicroseconds) {
    qovt::Kernel k;
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"qovperf", 7, nullptr, nullptr);
    ASSERT_NE(rec, nullptr);
    QovperfExt* x = reinterpret_cast<QovperfExt*>(rec);
    uint32_t sec = 0, usec = 0;
    /* the real-time clock itself: time() reads a coarse clock that may lag */
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t before = ts.tv_sec;
    ASSERT_EQ(x->getTime(x, &sec, &usec), QOV_OK);
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t after = ts.tv_sec;
    EXPECT_GE(static_cast<time_t>(sec), before);
    EXPECT_LE(static_cast<time_t>(sec), after);
    EXPECT_LT(usec, 1000000u);
    EXPECT_EQ(x->getTime(x, nullptr, &usec), QOV_S_BADARG);
    EXPECT_EQ(x->getTime(x, &sec, nullptr), QOV_S_BADARG);
    k.h->qovExtensionRelease(k.h, rec);
}
