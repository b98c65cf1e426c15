/*
** Tests of the shared parts of the generator modules: the conversion edges
** over a fixed raw value, the bounds of the rejecting conversions over a
** generator stuck at 0, the argument conversions, the common state loader
** and the dump line formats.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qovext.h"
#include "testkit.h"
#include "zmurmur.h"
#include "zrngconv.h"

namespace {

/* A fake generator: every draw returns gRaw and is counted. */
uint64_t gRaw = 0;
// Shared by both fake draws. Tests reset it before a conversion to learn how many raw values that
// conversion consumed.
int gDraws = 0;
uint64_t fakeDraw64(void*) { ++gDraws; return gRaw; }
// Passes on the low half of `gRaw`, so one 64-bit raw column in the tables can serve both
// generator widths.
uint32_t fakeDraw32(void*) { ++gDraws; return (uint32_t)gRaw; }
using F64 = Zrng64<fakeDraw64>;
using F32 = Zrng32<fakeDraw32>;

// One conversion, the raw value every draw returns, and the exact result. Results are compared
// without tolerance, so expected values must be written as the double the conversion really
// yields.
struct ConvCase {
    const char* what;
    ZrngUniformFn fn;
    uint64_t raw;
    double expected;
};

TEST(GeneratorConversions, EdgesOfEachFamily) {
    const double m33 = std::ldexp(1.0, -33), m32 = std::ldexp(1.0, -32);
    const double m53 = std::ldexp(1.0, -53), m64 = std::ldexp(1.0, -64);
    // The 53-bit conversions use the upper 53 bits of a draw, hence the shift by 11. The row with
    // raw 0x7FF sets only the eleven dropped bits and must give 0.0.
    const uint64_t top53 = ((1ull << 53) - 1) << 11;  /* c = 2^53 - 1 */
    // Open ends are moved off the limit by a small step: 32-bit open_open maps 0 to 2^-33 and the
    // maximum to 1 - 2^-33. In 32-bit closed_closed the raws 1 and 2 share the result 2^-31. Raws
    // from 2^64 - 1024 upward round to 2^64 as doubles, so plain scaling would give 1.0; the
    // 64-bit forms with an open upper end must stay below that, as the expected 1 - 2^-10 for the
    // all-ones raw shows.
    const ConvCase cases[] = {
        {"32 open_open 0", F32::openOpen32, 0, m33},
        {"32 open_open max", F32::openOpen32, 0xFFFFFFFFu, 1.0 - m33},
        {"32 open_closed 0", F32::openClosed32, 0, m32},
        {"32 open_closed max", F32::openClosed32, 0xFFFFFFFFu, 1.0},
        {"32 closed_open 0", F32::closedOpen32, 0, 0.0},
        {"32 closed_open max", F32::closedOpen32, 0xFFFFFFFFu, 1.0 - m32},
        {"32 closed_closed max", F32::closedClosed32, 0xFFFFFFFFu, 1.0},
        {"32 closed_closed 1", F32::closedClosed32, 1, std::ldexp(1.0, -31)},
        {"32 closed_closed 2", F32::closedClosed32, 2, std::ldexp(1.0, -31)},
        {"32 reject_zero 7", F32::reject32, 7, 7 * m32},
        {"32 crude max", F32::crude, 0xFFFFFFFFu, 4294967295.0 * 0x1.fffffffffffffp-33},
        {"53 closed_open 0", F64::closedOpen53, 0, 0.0},
        {"53 closed_closed 0", F64::closedClosed53, 0, 0.0},
        {"53 open_open 0", F64::openOpen53, 0, m53},
        {"53 open_closed 0", F64::openClosed53, 0, m53},
        {"53 closed_open max", F64::closedOpen53, top53, 1.0 - m53},
        {"53 open_open max", F64::openOpen53, top53, 1.0 - m53},
        {"53 open_closed max", F64::openClosed53, top53, 1.0},
        {"53 closed_closed max", F64::closedClosed53, top53, 1.0},
        {"53 closed_closed 1", F64::closedClosed53, 1ull << 11, std::ldexp(1.0, -52)},
        {"53 low bits ignored", F64::closedOpen53, 0x7FFu, 0.0},
        {"64 closed_open 2^64-1024", F64::closedOpen64, 0xFFFFFFFFFFFFFC00ull, 0.0},
        {"64 closed_open max", F64::closedOpen64, ~0ull, 1.0 - std::ldexp(1.0, -10)},
        {"64 open_open max", F64::openOpen64, ~0ull, 1.0 - std::ldexp(1.0, -10)},
        {"64 open_closed max", F64::openClosed64, ~0ull, 1.0},
        {"64 closed_closed max", F64::closedClosed64, ~0ull, 1.0},
        {"64 open_open 0", F64::openOpen64, 0, m64},
        {"64 open_closed 0", F64::openClosed64, 0, m64},
        {"64 closed_closed 0", F64::closedClosed64, 0, 0.0},
        {"64 reject_zero_one 2^63", F64::rejectZeroOne64, 1ull << 63, 0.5},
        {"infinite top bit", F64::zrng_double_infinite, ~0ull, 1.0},
    };
    for (const ConvCase& c : cases) {
        gRaw = c.raw;
        gDraws = 0;
        EXPECT_EQ(c.expected, c.fn(nullptr)) << c.what << " raw " << std::hex << c.raw;
        // One draw is expected in every row, including the rejecting conversions, since each raw
        // value here is acceptable at the first try.
        EXPECT_EQ(1, gDraws) << c.what;
    }
}

TEST(GeneratorConversions, StuckAtZeroEndsAfterTheBound) {
    struct Stuck {
        const char* what;
        ZrngUniformFn fn;
        uint64_t raw;
        double expected;
        // A rejecting conversion gives up after 99 draws and the full-precision one after 16 zero
        // words. Rejected raws need not be 0: 0x7FF vanishes when the low eleven bits are dropped,
        // and all ones rounds to 1.0, which reject_zero_one refuses as well.
        int draws;
    } cases[] = {
        {"32 reject_zero", F32::reject32, 0, 0.0, 99},
        {"53 reject_zero", F64::reject53, 0, 0.0, 99},
        {"53 reject_zero, only low bits", F64::reject53, 0x7FFu, 0.0, 99},
        {"64 reject_zero_one at 0", F64::rejectZeroOne64, 0, ZRNGCONV_STUCK_UNIFORM, 99},
        {"64 reject_zero_one at 1.0", F64::rejectZeroOne64, ~0ull, ZRNGCONV_STUCK_UNIFORM, 99},
        {"crude", F32::crude, 0, ZRNGCONV_STUCK_UNIFORM, 99},
        {"infinite", F64::zrng_double_infinite, 0, 0.0, 16},
    };
    for (const Stuck& c : cases) {
        gRaw = c.raw;
        gDraws = 0;
        EXPECT_EQ(c.expected, c.fn(nullptr)) << c.what;
        EXPECT_EQ(c.draws, gDraws) << c.what;
    }
}

/* A scripted generator for the full-precision conversion. */
std::vector<uint64_t> gScript;
size_t gAt = 0;
// Past the end of the script it returns 0 and leaves `gAt` alone, so `gAt` counts the scripted
// words consumed.
uint64_t scriptDraw(void*) { return gAt < gScript.size() ? gScript[gAt++] : 0; }

TEST(GeneratorConversions, InfiniteFillsFromFurtherDraws) {
    /* One leading zero bit: the second draw's top bit completes the fraction. */
    gScript = {0x4000000000000000ull, 0x8000000000000000ull};
    gAt = 0;
    // The first word is shifted left by one to bring its top set bit up, and the top bit of the
    // second word fills the freed place. That gives 0x8000000000000001 scaled by 2^-65, which
    // rounds to 0.25.
    double v = zrngconvInfinite<scriptDraw>(nullptr);
    EXPECT_EQ(2u, gAt);
    EXPECT_EQ(std::ldexp((double)(0x8000000000000001ull), -65), v);
    /* A whole zero word moves the exponent by 64. */
    gScript = {0, 1ull << 63};
    gAt = 0;
    // The set bit is worth 2^63 in the second word, and two words scale by 2^-128, hence 2^-65.
    EXPECT_EQ(std::ldexp(1.0, -65), zrngconvInfinite<scriptDraw>(nullptr));
    EXPECT_EQ(2u, gAt);
}

// Keys drop the fraction and wrap: 2^32 becomes 0 and -1.0 becomes all ones, while NaN and
// infinities give 0. Wrapping ends below the signed 64-bit range, where -1.5e19 gives 2^63 and not
// its remainder 3446744073709551616. Seeds differ from keys in that a negative value gives 0, and
// `zrngconvDoubleToU64` turns 2^64 into all ones where the key conversion gives 0.
TEST(GeneratorArguments, DoubleKeysAndSeeds) {
    EXPECT_EQ(0u, zrngconvKey32FromDouble(4294967296.0));
    EXPECT_EQ(0xFFFFFFFFu, zrngconvKey32FromDouble(-1.0));
    EXPECT_EQ(7u, zrngconvKey32FromDouble(7.9));
    EXPECT_EQ(0u, zrngconvKey32FromDouble(NAN));
    EXPECT_EQ(0u, zrngconvKey32FromDouble(INFINITY));
    EXPECT_EQ(0u, zrngconvKey64FromDouble(18446744073709551616.0));
    EXPECT_EQ(~0ull, zrngconvKey64FromDouble(-1.0));
    EXPECT_EQ(1ull << 63, zrngconvKey64FromDouble(9223372036854775808.0));
    EXPECT_EQ(0x8000000000000000ull, zrngconvKey64FromDouble(-1.5e19));
    EXPECT_EQ(0u, zrngconvKey64FromDouble(-INFINITY));
    EXPECT_EQ(0u, zrngconvSeed64FromDouble(NAN));
    EXPECT_EQ(0u, zrngconvSeed64FromDouble(-3.0));
    EXPECT_EQ(0u, zrngconvSeed32FromDouble(0.0));
    EXPECT_EQ(7u, zrngconvSeed32FromDouble(7.0));
    EXPECT_EQ(7u, zrngconvSeed64FromDouble(7.0));
    EXPECT_EQ(~0ull, zrngconvDoubleToU64(18446744073709551616.0));
}

// The result tells what was done: 0 nothing loaded, 1 loaded with the rest kept, 2 blob cut to the
// state size, 3 blob repeated, 4 rest filled in. The 0xAA background reveals any byte written
// outside the expected range.
TEST(GeneratorStateLoader, ResultsAndFill) {
    unsigned char st[128];
    const unsigned char blob[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

    /* Empty and null blobs change nothing. */
    std::memset(st, 0xAA, sizeof st);
    EXPECT_EQ(0, zrngconvLoad(st, 8, blob, 0, 0));
    EXPECT_EQ(0, zrngconvLoad(st, 8, blob, -5, 0));
    EXPECT_EQ(0, zrngconvLoad(st, 8, nullptr, 5, 0));
    EXPECT_EQ(0xAA, st[0]);

    /* Three bytes on an 8-byte state: five zeroed. */
    EXPECT_EQ(4, zrngconvLoad(st, 8, blob, 3, 0));
    // The ninth byte lies just past the 8-byte state and must still hold the background.
    const unsigned char want3[9] = {1, 2, 3, 0, 0, 0, 0, 0, 0xAA};
    EXPECT_EQ(0, std::memcmp(want3, st, 9));

    /* Twenty bytes repeated over 128: six copies and 8 bytes. */
    std::memset(st, 0xAA, sizeof st);
    EXPECT_EQ(3, zrngconvLoad(st, 128, blob, 20, ZRNGCONV_LOAD_REPEAT));
    for (int i = 0; i < 128; ++i) ASSERT_EQ(blob[i % 20], st[i]) << i;

    /* Keep: the rest untouched. */
    std::memset(st, 0xAA, sizeof st);
    EXPECT_EQ(1, zrngconvLoad(st, 128, blob, 20, ZRNGCONV_LOAD_KEEP));
    EXPECT_EQ(0, std::memcmp(blob, st, 20));
    EXPECT_EQ(0xAA, st[20]);
    EXPECT_EQ(0xAA, st[127]);

    /* Completion: k = 2 words given; word i = fmix64(word i - 2), the
    ** partly given word 2 overwritten. */
    std::memset(st, 0xAA, sizeof st);
    EXPECT_EQ(4, zrngconvLoad(st, 128, blob, 20, 0));
    uint64_t w[16];
    // Copying into real 64-bit words avoids reading the byte buffer through a pointer of another
    // type and alignment.
    std::memcpy(w, st, sizeof w);
    uint64_t b0, b1;
    std::memcpy(&b0, blob, 8);
    std::memcpy(&b1, blob + 8, 8);
    EXPECT_EQ(b0, w[0]);
    EXPECT_EQ(b1, w[1]);
    EXPECT_EQ(zfmix64(b0), w[2]);
    EXPECT_EQ(zfmix64(b1), w[3]);
    // Each generated word feeds the one two places later, so even and odd words form separate
    // chains, started by words 0 and 1.
    EXPECT_EQ(zfmix64(zfmix64(b0)), w[4]);
    EXPECT_EQ(zfmix64(w[13]), w[15]);

    /* A long blob: the first S bytes, result 2; the bytes beyond S stay. */
    std::memset(st, 0xAA, sizeof st);
    EXPECT_EQ(2, zrngconvLoad(st, 16, blob, 20, 0));
    EXPECT_EQ(0, std::memcmp(blob, st, 16));
    EXPECT_EQ(0xAA, st[16]);

    /* A 4-byte state: two bytes given, two zeroed, nothing beyond. */
    std::memset(st, 0xAA, sizeof st);
    EXPECT_EQ(4, zrngconvLoad(st, 4, blob, 2, 0));
    const unsigned char want2[5] = {1, 2, 0, 0, 0xAA};
    EXPECT_EQ(0, std::memcmp(want2, st, 5));
}

/* Dumps write into the captured journal of a kernel bound to the handle. */
struct DumpTest : ::testing::Test {
    qovt::Kernel k;
    QOVHandle* saved = nullptr;
    size_t before = 0;
    // Flushing before the count is taken keeps lines already queued in the journal from being
    // counted as output of the test.
    void SetUp() override {
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        flush();
        before = k.captured.lines.size();
    }
    // Runs before the member kernel is destroyed, so the global never points at a dead handle.
    void TearDown() override { Exported_QOVHandle = saved; }
    void flush() { k.h->defaultJournal->flush(k.h->defaultJournal); }
    /* Texts written since SetUp, each without its level word. */
    std::vector<std::wstring> lines() {
        flush();
        std::vector<std::wstring> out;
        for (size_t i = before; i < k.captured.lines.size(); ++i) {
            std::wstring t = k.captured.lines[i].text;
            size_t colon = t.find(L": ");
            // A level word is removed only when ": " occurs within the first eight characters and
            // the text does not start with a space. Dump lines need the second condition: in "
            // 0: ..." the colon is at index 6 and would otherwise be taken for the end of a level
            // word.
            if (colon != std::wstring::npos && colon < 8 && t[0] != L' ') t = t.substr(colon + 2);
            out.push_back(t);
        }
        return out;
    }
};

TEST_F(DumpTest, SeventeenWordStateCountFive) {
    uint64_t st[17];
    // The modulo keeps the multiplier within one hex digit, so word i shows digit i repeated
    // sixteen times; word 16 is 0 again.
    for (int i = 0; i < 17; ++i) st[i] = 0x1111111111111111ull * (uint64_t)(i % 16);
    zrngconvDump64(st, sizeof st, 5);
    std::vector<std::wstring> got = lines();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(L"     0:                0    1: 1111111111111111    2: 2222222222222222    3: 3333333333333333",
              got[0]);
    EXPECT_EQ(L"     4: 4444444444444444", got[1]);
    EXPECT_EQ(L"        Further elements omitted.", got[2]);
}

TEST_F(DumpTest, LineCountsByCount) {
    uint64_t st[17] = {};
    struct Case {
        int32_t count;
        size_t lines;
        bool omitted;
    } cases[] = {{17, 5, false}, {40, 5, false}, {0, 1, true}, {-3, 1, true}, {16, 5, true}};
    // Four words go on a line. Count 17 needs five lines, 40 is limited to the 17 words present,
    // and 16 gives four lines plus the closing one. Zero and negative counts print the closing
    // line alone.
    for (const Case& c : cases) {
        // Moves the starting point past the previous row's output, which `lines()` has already
        // flushed.
        before = k.captured.lines.size();
        zrngconvDump64(st, sizeof st, c.count);
        std::vector<std::wstring> got = lines();
        ASSERT_EQ(c.lines, got.size()) << "count " << c.count;
        EXPECT_EQ(c.omitted, got.back() == L"        Further elements omitted.") << c.count;
    }
}

TEST_F(DumpTest, ThirtyTwoBitWords) {
    uint32_t st[7] = {0xDEADBEEFu, 1, 0xABCu, 3, 4, 5, 6};
    zrngconvDump32(st, sizeof st, 7);
    std::vector<std::wstring> got = lines();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(L"     0: deadbeef    1:        1    2:      abc    3:        3", got[0]);
    EXPECT_EQ(L"     4:        4    5:        5    6:        6", got[1]);
    /* An 8-byte state shown as 64-bit words with count 5: one entry, no closing line. */
    before = k.captured.lines.size();
    zrngconvDump64(st, 8, 5);
    got = lines();
    ASSERT_EQ(1u, got.size());
    // The first two 32-bit words read as one little-endian 64-bit word: 1 in the upper half and
    // deadbeef in the lower.
    EXPECT_EQ(L"     0:        1deadbeef", got[0]);
}

TEST(Conversions, BranchFreeWideConversionRoundsAsTheDirectOne) {
    // The fixed values sit on and around rounding ties. 2^64 - 1025 goes down to 2^64 - 2048,
    // while 2^64 - 1024 is a tie and goes up to 2^64. Likewise 2^63 + 1024 falls to 2^63 and 2^63
    // + 3072 rises to 2^63 + 4096, the even neighbour each time.
    std::vector<uint64_t> values = {0, 1, 0xFFFFFFFFull, 0x100000000ull, (1ull << 53) + 1, (1ull << 63) - 1,
                                    1ull << 63, (1ull << 63) + 1025, ~0ull, ~0ull - 1024, ~0ull - 1023,
                                    ~0ull - 2047, 0x8000000000000400ull, 0x8000000000000C00ull};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    // A multiplicative recurrence with a fixed start supplies the bulk of the values, so a failure
    // can be repeated exactly.
    for (int i = 0; i < 100000; ++i) values.push_back(x = x * 6364136223846793005ull + 1442695040888963407ull);
    for (uint64_t v : values) ASSERT_EQ(zrngconvU64ToDouble(v), (double)v) << v;
}

}  // namespace
