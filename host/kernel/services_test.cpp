/*
** Tests of the numbered kernel services, stack text, random bytes and clock.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include "qov/hostapi.h"
#include "testkit.h"

namespace {

// Exercises the kernel services through the function pointers of the handle, each test with its
// own qovt::Kernel. Results are checked against a second source: the compiler's processor probes,
// the real-time clock read just before and after the call, or zones whose offset is known. Service
// numbers, flags and record offsets are written as literals, so a changed constant or layout fails
// here. The time zone is the one piece of process-wide state altered, and ZoneScope restores it.
constexpr double kSeconds1960To1970 = 315619200.0; /* 3653 days */

TEST(KernelService, SystemInformationLeadsToTheProcessorFeatures) {
    qovt::Kernel k;
    alignas(8) unsigned char rec[352];
    // Bytes the service leaves unwritten stay 0xAA, which reads as a negative int64_t and fails
    // the checks on the leading words.
    memset(rec, 0xAA, sizeof rec);
    ASSERT_EQ(k.h->qovKernelService(k.h, 16, 0x10200000u, rec), QOV_OK);
    int64_t words[3];
    memcpy(words, rec, sizeof words);
    EXPECT_GE(words[0], 1) << "processors";
    EXPECT_GT(words[1], 0);
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 4097 & 4096 is
    // not.
    EXPECT_EQ(words[1] & (words[1] - 1), 0) << "page size is a power of two";
    EXPECT_GT(words[2], words[1]) << "physical memory";

    const unsigned char* cpu = nullptr;
    // Offset 344 is 43 * 8, and the pointer's 8 bytes end the 352-byte record.
    memcpy(&cpu, rec + 344, sizeof cpu); /* the 44th pointer-sized member */
    ASSERT_NE(cpu, nullptr);
    int32_t status = -1;
    memcpy(&status, cpu, 4);
    ASSERT_EQ(status, 0);
    // In little-endian order byte 119 holds bits 24 to 31 of the word, so bit 30 is bit 6 there.
    const bool rdrand = (cpu[119] >> 6) & 1; /* bit 30 of the word at 116..119 */
    EXPECT_EQ(rdrand, __builtin_cpu_supports("rdrnd") != 0);
    uint32_t ebx7 = 0;
    memcpy(&ebx7, cpu + 124, 4);
    EXPECT_EQ(((ebx7 >> 5) & 1) != 0, __builtin_cpu_supports("avx2") != 0);

    alignas(8) unsigned char again[352] = {};
    ASSERT_EQ(k.h->qovKernelService(k.h, 16, 0x10200000u, again), QOV_OK);
    // Compares the stored pointers, not the features: both calls must hand out the address of the
    // same static record.
    EXPECT_EQ(memcmp(rec + 344, again + 344, 8), 0) << "one feature record, kept by the kernel";
}

/* Sets TZ for the test's scope and puts the old value back. */
struct ZoneScope {
    std::string old;
    bool had;
    // The old value is copied before setenv, which may invalidate the pointer from getenv. tzset
    // is needed because localtime_r, which the service uses, need not reread TZ itself.
    explicit ZoneScope(const char* tz) {
        const char* o = getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", tz, 1);
        tzset();
    }
    // An unset TZ is removed again rather than set to empty text, since the two can select
    // different zones.
    ~ZoneScope() {
        if (had) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
        tzset();
    }
};

/* The bounds read the real-time clock itself: time() reads a coarse clock
** that may lag it by a tick, so near a second's end it can name the second
** before the one the host clock is in. */
int64_t realtimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(KernelService, GmtDateTimeSince1960AndZoneOffset) {
    qovt::Kernel k;
    /* Second double: GMT minus local time, so that its inverse is the local offset. */
    struct Case {
        // POSIX zone text counts hours west of Greenwich as positive: EST5 gives tm_gmtoff -18000,
        // which the service negates to 18000.
        const char* tz;
        double gmtMinusLocal;
    } cases[] = {{"UTC0", 0.0}, {"EST5", 18000.0}, {"JST-9", -32400.0}, {"IST-5:30", -19800.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ZoneScope zone(c.tz);
        double out[2] = {-1, -1};
        // Both bounds are whole seconds while out[0] has a fraction: for a call at second 10.7 the
        // test accepts 10 up to, but not including, 11.
        const double before = std::floor(realtimeMs() / 1000.0) + kSeconds1960To1970;
        ASSERT_EQ(k.h->qovKernelService(k.h, 16, 0x10800000u, out), QOV_OK);
        const double after = std::floor(realtimeMs() / 1000.0) + kSeconds1960To1970;
        EXPECT_GE(out[0], before);
        EXPECT_LT(out[0], after + 1.0);
        // Exact comparison works because whole seconds are exact in a double; the -0.0 produced
        // for UTC0 equals 0.0.
        EXPECT_EQ(out[1], c.gmtMinusLocal);
    }
}

TEST(KernelService, ElapsedSecondsDoNotGoBack) {
    qovt::Kernel k;
    double a = -1, b = -1;
    ASSERT_EQ(k.h->qovKernelService(k.h, 16, 0x10400000u, &a), QOV_OK);
    ASSERT_EQ(k.h->qovKernelService(k.h, 16, 0x10400000u, &b), QOV_OK);
    EXPECT_GE(a, 0.0);
    // Equality is allowed, as two close reads may give the same clock value.
    EXPECT_GE(b, a);
}

TEST(KernelService, OtherServicesAndFlagsAreUnsupported) {
    qovt::Kernel k;
    alignas(8) unsigned char rec[352] = {};
    struct Case {
        int32_t service;
        uint32_t flags;
    } cases[] = {{15, 0x10200000u}, {17, 0x10800000u}, {16, 0}, {16, 0x10100000u}, {16, 0x10A00000u}};
    // The last case, 0x10A00000, joins the bits of two accepted flags; the service compares the
    // whole value, so combinations are refused. rec must be non-null, or QOV_S_BADARG would come
    // first.
    for (const Case& c : cases)
        EXPECT_EQ(k.h->qovKernelService(k.h, c.service, c.flags, rec), QOV_S_UNSUPPORTED)
            << c.service << " " << std::hex << c.flags;
    EXPECT_EQ(k.h->qovKernelService(k.h, 16, 0x10200000u, nullptr), QOV_S_BADARG);
}

TEST(KernelStackText, FramesSeparatedAndTerminated) {
    qovt::Kernel k;
    struct Case {
        const QOVChar* sep;
        int32_t symbols;
    } cases[] = {{L"\n", 1}, {L" | ", 1}, {L"\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "symbols " << c.symbols);
        QOVChar buf[8192];
        // Without a terminator wcsnlen would return the full 8192.
        wmemset(buf, L'#', 8192);
        ASSERT_EQ(k.h->qovStackText(k.h, 0, 99, 1, buf, 8192, c.sep, c.symbols, nullptr), QOV_OK);
        const size_t len = wcsnlen(buf, 8192);
        ASSERT_LT(len, 8192u) << "NUL-terminated";
        EXPECT_GT(len, 0u);
        EXPECT_NE(wcsstr(buf, c.sep), nullptr) << "a test runs under several frames";
        if (c.symbols == 0) {
            EXPECT_EQ(wcsncmp(buf, L"0x", 2), 0) << "frames as addresses";
        }
    }
}

TEST(KernelStackText, OneFrameHasNoSeparatorAndSmallBuffersAreCut) {
    qovt::Kernel k;
    QOVChar buf[8192];
    // With skip 0 and maxFrames 1 two frames are captured and the service's own is dropped,
    // leaving one.
    ASSERT_EQ(k.h->qovStackText(k.h, 0, 1, 1, buf, 8192, L"\n", 1, nullptr), QOV_OK);
    EXPECT_GT(wcslen(buf), 0u);
    EXPECT_EQ(wcschr(buf, L'\n'), nullptr);

    QOVChar small[8];
    wmemset(small, L'#', 8);
    EXPECT_EQ(k.h->qovStackText(k.h, 0, 99, 1, small, 8, L"\n", 1, nullptr), QOV_S_TOOSMALL);
    // Writing stops once len + 1 reaches cap, so 8 characters hold 7 of text and the NUL.
    EXPECT_EQ(wcsnlen(small, 8), 7u) << "cut to fit, terminator kept";
    QOVChar one[1] = {L'#'};
    EXPECT_EQ(k.h->qovStackText(k.h, 0, 99, 1, one, 1, L"\n", 1, nullptr), QOV_S_TOOSMALL);
    EXPECT_EQ(one[0], 0);
}

TEST(KernelStackText, RejectsBadArguments) {
    qovt::Kernel k;
    QOVChar buf[64];
    EXPECT_EQ(k.h->qovStackText(k.h, 0, 99, 1, nullptr, 64, L"\n", 1, nullptr), QOV_S_BADARG);
    EXPECT_EQ(k.h->qovStackText(k.h, 0, 99, 1, buf, 0, L"\n", 1, nullptr), QOV_S_BADARG);
    buf[0] = L'#';
    EXPECT_EQ(k.h->qovStackText(k.h, 0, 0, 1, buf, 64, L"\n", 1, nullptr), QOV_S_BADARG);
    // The service empties the buffer before it checks the frame counts.
    EXPECT_EQ(buf[0], 0) << "the buffer is left empty, not stale";
    EXPECT_EQ(k.h->qovStackText(k.h, -1, 99, 1, buf, 64, L"\n", 1, nullptr), QOV_S_BADARG);
}

TEST(KernelRandom, BytesDifferBetweenCalls) {
    qovt::Kernel k;
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(k.h->qovRandomBytes(k.h, a, 32), QOV_OK);
    ASSERT_EQ(k.h->qovRandomBytes(k.h, b, 32), QOV_OK);
    EXPECT_NE(memcmp(a, b, 32), 0);

    /* A large request is filled to its end, not only its first piece. */
    std::string big(1 << 20, '\0');
    // 1 MiB is below the 16 MiB piece limit, so it starts as one getrandom request; the loop asks
    // again only after a short or interrupted read.
    ASSERT_EQ(k.h->qovRandomBytes(k.h, big.data(), static_cast<int64_t>(big.size())), QOV_OK);
    EXPECT_NE(big.substr(big.size() - 64), std::string(64, '\0'));

    // With n 0 the loop never runs, so the null pointer is not used.
    EXPECT_EQ(k.h->qovRandomBytes(k.h, nullptr, 0), QOV_OK);
    EXPECT_EQ(k.h->qovRandomBytes(k.h, a, -1), QOV_S_BADARG);
    EXPECT_EQ(k.h->qovRandomBytes(k.h, nullptr, 8), QOV_S_BADARG);
}

TEST(KernelClock, MillisecondsSince1970) {
    qovt::Kernel k;
    const int64_t before = realtimeMs();
    const int64_t ms = k.h->qovClockMs(k.h);
    const int64_t after = realtimeMs();
    // Both clocks cut to whole milliseconds the same way, so the bounds need no tolerance.
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    /* Milliseconds, not seconds or microseconds: 2020-01-01 .. 2100-01-01. */
    EXPECT_GT(ms, INT64_C(1577836800000));
    EXPECT_LT(ms, INT64_C(4102444800000));
}

}  // namespace

namespace {

int32_t bodyReturning(void* arg) { return *static_cast<int32_t*>(arg); }

int32_t bodyGivingUp(void*) { throw qovh::GiveUp{-1}; }

}  // namespace

TEST(KernelGuardedCall, ReturnsTheBodysResultOrGaveUpWhenTheBodyGaveUp) {
    qovt::Kernel k;
    int32_t value = 7, result = 0;
    EXPECT_EQ(k.h->qovGuardedCall(k.h, bodyReturning, &value, &result), QOV_OK);
    EXPECT_EQ(result, 7);
    // result still holds 7 from the call before, so the 1 checked next must come from the handler
    // that catches GiveUp.
    EXPECT_EQ(k.h->qovGuardedCall(k.h, bodyGivingUp, nullptr, &result), QOV_S_GAVEUP);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(k.h->qovGuardedCall(k.h, nullptr, nullptr, &result), QOV_S_BADARG);
}
