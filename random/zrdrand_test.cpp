/*
** Tests of the hardware random source: availability follows the kernel's
** processor-feature record, and a draw gives up after its bounded number
** of refused attempts (through the attempt seam).
*/
#include <gtest/gtest.h>

#include <cstring>

#include "qovext.h"
#include "zrand.h"
#include "zrdrand.h"
#include "zrnf.h"

namespace {

/* A handle whose only service fills the system information from a
** record the test controls. */
struct FakeHost {
    // The service is a plain function pointer and ignores its handle argument, so it finds the
    // test's record through this static. Only one host may be alive at a time, because destroying
    // any of them clears the pointer.
    static FakeHost* current;
    QOVHandle h;
    QOVCpuFeatures cpu;
    bool giveCpu = true;
    QovStatus serviceStatus = 0;
    int calls = 0;
    QOVHandle* saved;

    // The call is counted before the arguments are checked, so a request with the wrong service or
    // flags also shows up in `calls`. A configured failure returns before `result` is touched.
    static QovStatus service(QOVHandle*, int32_t svc, uint32_t flags, void* result) {
        FakeHost* f = current;
        ++f->calls;
        if (svc != QOV_KSVC_SYSTEM || flags != QOV_KSVC_SYSINFO) return QOV_S_BADARG;
        if (f->serviceStatus != 0) return f->serviceStatus;
        QOVSysInfo* info = static_cast<QOVSysInfo*>(result);
        info->cpuCount = 1;
        info->cpu = f->giveCpu ? &f->cpu : nullptr;
        return 0;
    }
    // Zeroing the record gives it status 0, which the cases below treat as valid, and a feature
    // word with bit 30 clear. A test therefore sets just the fields it wants to differ.
    FakeHost() : saved(Exported_QOVHandle) {
        std::memset(&h, 0, sizeof h);
        std::memset(&cpu, 0, sizeof cpu);
        h.qovKernelService = service;
        current = this;
        Exported_QOVHandle = &h;
    }
    ~FakeHost() {
        Exported_QOVHandle = saved;
        current = nullptr;
    }
};
FakeHost* FakeHost::current = nullptr;

TEST(HardwareRandom, AvailabilityFollowsTheFeatureRecord) {
    struct Case {
        const char* what;
        bool giveCpu;
        int32_t status;
        uint32_t ecx;
        QovStatus service;
        int32_t expected;
    } cases[] = {
        {"bit 30 set", true, 0, 1u << 30, 0, 1},
        {"bit 30 with other bits", true, 0, 0xFFFFFFFFu, 0, 1},
        {"bit 30 clear", true, 0, ~(1u << 30), 0, 0},
        {"no processor record", false, 0, 1u << 30, 0, 0},
        {"record not valid", true, 1, 1u << 30, 0, 0},
        {"service fails", true, 0, 1u << 30, QOV_S_FAILED, 0},
    };
    // A new host for each row starts `calls` at 0, which the exact count of two at the end of the
    // row depends on.
    for (const Case& c : cases) {
        FakeHost f;
        f.giveCpu = c.giveCpu;
        f.cpu.status = c.status;
        f.cpu.featureEcx = c.ecx;
        f.serviceStatus = c.service;
        EXPECT_EQ(c.expected, IsRdRandAvailable()) << c.what;
        /* Not cached: the host is asked again on every call. */
        EXPECT_EQ(c.expected, IsRdRandAvailable()) << c.what;
        EXPECT_EQ(2, f.calls) << c.what;
    }
}

TEST(HardwareRandom, HandleWithoutServiceIsUnavailable) {
    FakeHost f;
    // The handle itself stays installed and only its service pointer is null, so the check has to
    // test the pointer before calling through it.
    f.h.qovKernelService = nullptr;
    EXPECT_EQ(0, IsRdRandAvailable());
}

int gAttempts = 0;
int gSucceedAt = 0;       /* attempt number that succeeds; 0: never */
uint32_t gValue = 0;
// Succeeds on exactly one attempt number and refuses before and after it. Since `gAttempts` keeps
// growing, a test must reset it before each draw it wants to measure.
int32_t fakeAttempt(uint32_t* out) {
    ++gAttempts;
    if (gSucceedAt != 0 && gAttempts == gSucceedAt) {
        *out = gValue;
        return 1;
    }
    *out = 0;
    return 0;
}

// Swaps the attempt function for the fake and keeps the one it replaced, so that TearDown can put
// it back for tests that use the real instruction.
struct AttemptSeam : ::testing::Test {
    ZrdrandAttemptFn before = nullptr;
    void SetUp() override {
        before = zrdrandSetAttempt(fakeAttempt);
        gAttempts = 0;
        gSucceedAt = 0;
        gValue = 0;
    }
    void TearDown() override { zrdrandSetAttempt(before); }
};

TEST_F(AttemptSeam, AlwaysRefusedGivesUpAfterTheBound) {
    // A nonzero start value makes the later check for 0 prove that an exhausted draw writes its
    // output.
    uint32_t v = 123;
    EXPECT_EQ(ZRDRAND_S_EXHAUSTED, zrdrandDraw32(&v));
    EXPECT_EQ(0u, v);
    EXPECT_EQ(ZRDRAND_MAX_TRIES, gAttempts);
    gAttempts = 0;
    // This form returns no status, so exhaustion is visible only as the value 0.
    EXPECT_EQ(0u, RdRand32());
    EXPECT_EQ(ZRDRAND_MAX_TRIES, gAttempts);
    EXPECT_EQ(QOV_S_BADARG, zrdrandDraw32(nullptr));
}

TEST_F(AttemptSeam, RetriesUntilTheFirstSuccess) {
    struct Case {
        int succeedAt;
        uint32_t value;
    } cases[] = {{1, 0xCAFEBABEu}, {3, 7u}, {ZRDRAND_MAX_TRIES, 0x12345678u}, {1, 0u}};
    // The third row succeeds on the last permitted attempt, the edge of the bound. The last row
    // draws a genuine 0, which must count as success and must not cause a retry.
    for (const Case& c : cases) {
        gAttempts = 0;
        gSucceedAt = c.succeedAt;
        gValue = c.value;
        uint32_t v = 99;
        EXPECT_EQ(0u, zrdrandDraw32(&v)) << c.succeedAt;
        EXPECT_EQ(c.value, v);
        EXPECT_EQ(c.succeedAt, gAttempts);
    }
}

TEST_F(AttemptSeam, SixteenBitAndDoubleForms) {
    struct Case {
        uint32_t value;
        uint16_t low;
        double scaled;
    } cases[] = {{0u, 0, 0.0}, {0xFFFFFFFFu, 0xFFFF, 1.0}, {0x00012345u, 0x2345, 74565.0 / 4294967295.0}};
    // The 16-bit form keeps the low half and the double form divides by 2^32 - 1. For 0x00012345
    // that gives 0x2345 and 74565 / 4294967295.
    for (const Case& c : cases) {
        gValue = c.value;
        gAttempts = 0;
        gSucceedAt = 1;
        EXPECT_EQ(c.low, RdRand16());
        // Without this reset the next draw would be attempt 2, which never equals `gSucceedAt`,
        // and the fake would refuse until the bound.
        gAttempts = 0;
        EXPECT_DOUBLE_EQ(c.scaled, RdRandDb());
        if (c.value == 0xFFFFFFFFu || c.value == 0) {
            gAttempts = 0;
            // EXPECT_DOUBLE_EQ tolerates a few units in the last place, so the two ends are
            // compared again with plain equality.
            EXPECT_EQ(c.scaled, RdRandDb());  /* exact at both ends */
        }
    }
}

TEST(HardwareRandom, ChoosingTheHardwareGeneratorFollowsTheProcessor) {
    /* The host's feature record decides: without the instruction the choice
    ** falls back to MTHYBRID with 0x8C7FE80C, and a hardware draw counts as 0. */
    struct Case { uint32_t ecx; QovStatus status; const char* chosen; } cases[] = {
        {0, ZRNG_NO_HARDWARE, "MTHYBRID"},
        {1u << 30, 0, "RDRAND"},
    };
    for (const Case& c : cases) {
        FakeHost f;
        f.cpu.featureEcx = c.ecx;
        ZrngDescriptor d;
        std::memset(&d, 0, sizeof d);
        EXPECT_EQ(c.status, zrngmeth("RDRAND", 6, &d, 0)) << c.chosen;
        EXPECT_STREQ(c.chosen, d.name);
    }
    FakeHost without;
    ZrngDescriptor hw;
    std::memset(&hw, 0, sizeof hw);
    // The filler is called directly, bypassing the fallback in `zrngmeth`, so the hardware draws
    // themselves run on a host that reports no instruction.
    zrnfRDRAND(&hw, 0);
    EXPECT_EQ(0u, hw.ops.uint32(nullptr));
    EXPECT_EQ(0u, hw.ops.uint64(nullptr));
}

TEST(HardwareRandom, RealInstructionWhenTheProcessorHasIt) {
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = nullptr;  /* the processor's own identification answers */
    const int32_t have = IsRdRandAvailable();
    // The handle is restored before the skip below, because GTEST_SKIP returns from the test at
    // once.
    Exported_QOVHandle = saved;
    if (!have) GTEST_SKIP() << "processor without the instruction";
    /* Sixteen draws that are all equal would mean a stuck source. */
    uint32_t first = RdRand32(), differ = 0;
    // Each XOR is 0 only when a draw equals the first, so the accumulated OR stays 0 only if all
    // seventeen draws match.
    for (int i = 0; i < 16; ++i) differ |= RdRand32() ^ first;
    EXPECT_NE(0u, differ);
}

}  // namespace
