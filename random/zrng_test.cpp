/*
** Module conventions and the test, legacy and hardware generators:
** SUBKEY sequences, the conversion arithmetic at its bounds, zranuni,
** state loading, dumps, bounded rejection on constant generators.
*/
#include <cmath>
#include <cstring>

#include "rtest.h"
#include "zrdrand.h"

namespace {

using Modules = rtest::Env;

// Exercises the SUBKEY, RANUNI and RDRAND modules through their descriptors, on state held in
// plain local variables. Sub32 and Sub64 mirror the SUBKEY state, value first and key second, so a
// test can set or read either field directly; changing that layout in the module breaks them.
// Since SUBKEY only subtracts its key, a chosen x and k make it deliver any wanted raw value,
// which is how the shared conversions are tested at their bounds. The dump test reads its output
// back through the fixture's captured lines.
struct Sub32 { uint32_t x, k; };
struct Sub64 { uint64_t x, k; };

TEST_F(Modules, Subkey32StepsAndWraps) {
    ZrngDescriptor d;
    zrnfSUBKEY32(&d, 0);
    EXPECT_STREQ(d.description, "32-bit Subtract Key");
    EXPECT_EQ(d.flags, 0x82Fu);
    EXPECT_EQ(d.ops.blob_size(), 8);
    // Slots that this 32-bit module does not provide stay null, among them the crude and the
    // 53-bit conversions.
    EXPECT_EQ(d.ops.double_crude, nullptr);
    EXPECT_EQ(d.ops.double_53_open_open, nullptr);
    Sub32 s{};
    d.ops.seed_32(&s, 10);
    d.ops.key_32(&s, 4);
    EXPECT_EQ(d.ops.uint32(&s), 6u);
    EXPECT_EQ(d.ops.uint32(&s), 2u);
    // 2 - 4 modulo 2^32 is 2^32 - 2.
    EXPECT_EQ(d.ops.uint32(&s), 0xFFFFFFFEu);   /* wraps below 0 */
    d.ops.seed_32(&s, 10);
    // Two draws make one 64-bit value, the first in the high half. Seeding writes only x, so key 4
    // still applies: 6, then 2.
    EXPECT_EQ(d.ops.uint64(&s), (6ull << 32) | 2u);
    d.ops.seed_64(&s, (5ull << 32) | 3u);
    // The 64-bit seed is folded by XOR: 5 ^ 3 = 6, where a sum would give 8.
    EXPECT_EQ(s.x, 6u);
    EXPECT_EQ(d.ops.key_32(&s, 0), 0);   /* a zero key changes nothing */
    EXPECT_EQ(s.k, 4u);
    d.ops.key_double(&s, -1.0);
    // A negative double key is reduced modulo 2^32, so -1 becomes 2^32 - 1.
    EXPECT_EQ(s.k, 0xFFFFFFFFu);
    d.ops.seed_double(&s, 77.0);
    EXPECT_EQ(s.x, 77u);
}

TEST_F(Modules, Subkey64StepsAndUpperHalf) {
    ZrngDescriptor d;
    zrnfSUBKEY64(&d, 0);
    EXPECT_EQ(d.flags, 0x1057u);
    EXPECT_EQ(d.output_bits, 64);
    Sub64 s{};
    d.ops.seed_64(&s, 1ull << 63);
    d.ops.key_64(&s, 1);
    // The draw is 2^63 - 1, and a 64-bit module's 32-bit output is the upper half, 0x7FFFFFFF.
    EXPECT_EQ(d.ops.uint32(&s), (uint32_t)(((1ull << 63) - 1) >> 32));
    d.ops.seed_double(&s, 9223372036854775808.0);   /* 2^63 keeps its top bit */
    EXPECT_EQ(s.x, 1ull << 63);
    d.ops.key_double(&s, -2.0);
    // -2 modulo 2^64 is 2^64 - 2.
    EXPECT_EQ(s.k, ~0ull - 1);
}

TEST_F(Modules, RejectingConversionsGiveUpOnConstantGenerators) {
    ZrngDescriptor d32, d64;
    zrnfSUBKEY32(&d32, 0);
    zrnfSUBKEY64(&d64, 0);
    Sub32 z32{};
    Sub64 z64{};
    // With x and k both 0 each draw is 0, so a rejection loop without a limit would never return;
    // these two give up with 0.0.
    EXPECT_EQ(d32.ops.double_32_reject_zero(&z32), 0.0);
    EXPECT_EQ(d64.ops.double_53_reject_zero(&z64), 0.0);
    /* Constant 2^64 - 1: every draw rounds to 1.0; bounded, strictly inside. */
    Sub64 top{~0ull, 0};
    double u = d64.ops.double_64_reject_zero_one(&top);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
    // Here the result on giving up is 0.5, since this form must exclude both 0 and 1.
    EXPECT_EQ(d64.ops.double_64_reject_zero_one(&z64), 0.5);
}

/* Conversions of a known raw value: SUBKEY with k = 1 delivers x - 1. */
TEST_F(Modules, ConversionBounds) {
    ZrngDescriptor d32, d64;
    zrnfSUBKEY32(&d32, 0);
    zrnfSUBKEY64(&d64, 0);
    auto c32 = [&](ZrngUniformFn f, uint32_t r) {
        // Starting one above r makes the first draw exactly r. For r = 0xFFFFFFFF the sum wraps to
        // 0, and 0 - 1 wraps back to r.
        Sub32 s{r + 1u, 1};
        return f(&s);
    };
    auto c64 = [&](ZrngUniformFn f, uint64_t r) {
        Sub64 s{r + 1u, 1};
        return f(&s);
    };
    const double m32 = std::ldexp(1.0, -32), m33 = std::ldexp(1.0, -33);
    // The open_open form takes the middle of each step: raw 0 gives 0.5 / 2^32 = 2^-33, and the
    // maximum gives 1 - 2^-33. In the last row 2^-63 is far below the precision of a double near
    // 0.5, so the wanted value rounds to 0.5.
    struct Case { double got, want; const char* what; } cases[] = {
        {c32(d32.ops.double_32_open_open, 0), m33, "32 open_open 0"},
        {c32(d32.ops.double_32_open_open, 0xFFFFFFFFu), 1.0 - m33, "32 open_open max"},
        {c32(d32.ops.double_32_closed_closed, 0xFFFFFFFFu), 1.0, "32 closed_closed max"},
        {c32(d32.ops.double_32_closed_closed, 1), std::ldexp(1.0, -31), "32 closed_closed 1"},
        {c32(d32.ops.double_32_closed_open, 0), 0.0, "32 closed_open 0"},
        {c32(d32.ops.double_32_open_closed, 0xFFFFFFFFu), 1.0, "32 open_closed max"},
        {c32(d32.ops.double_32_open_closed, 0), m32, "32 open_closed 0"},
        {c64(d64.ops.double_64_closed_open, ~0ull), 1.0 - std::ldexp(1.0, -10), "64 closed_open max"},
        {c64(d64.ops.double_64_open_open, ~0ull), 1.0 - std::ldexp(1.0, -10), "64 open_open max"},
        {c64(d64.ops.double_64_open_open, 0), std::ldexp(1.0, -64), "64 open_open 0"},
        {c64(d64.ops.double_64_closed_closed, ~0ull), 1.0, "64 closed_closed max"},
        {c64(d64.ops.double_53_open_open, 0), std::ldexp(1.0, -53), "53 open_open 0"},
        {c64(d64.ops.double_53_closed_open, ~0ull), 1.0 - std::ldexp(1.0, -53), "53 closed_open max"},
        {c64(d64.ops.double_53_open_closed, ~0ull), 1.0, "53 open_closed max"},
        {c64(d64.ops.double_infinite, 1ull << 63), 0.5 + std::ldexp(1.0, -63), "infinite top bit"},
    };
    // Exact comparison is intended: each wanted value is a double built from powers of two, so a
    // tolerance would hide an error in the last bit.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    /* Full precision: a small first draw keeps bits from the second. */
    Sub64 small{3, 1};   /* draws 2, 1, 0, ... */
    double v = d64.ops.double_infinite(&small);
    // The first draw, 2, alone gives 2 / 2^64, about 1.1e-19. The tolerance is far smaller, so the
    // second draw may add only a tiny amount.
    EXPECT_NEAR(v, 2.0 * std::ldexp(1.0, -64), 1e-30);
    EXPECT_GT(v, 0.0);
}

TEST_F(Modules, RanuniSteps) {
    // For x = 2^31 - 1 the product splits into a high part 397204093 and a low part 2^31 -
    // 397204094. They add up to the modulus itself, which the final subtraction turns into 0.
    struct Case { uint64_t x; uint64_t next; } cases[] = {
        {1, 397204094},
        {0, 0},
        {2147483647, 0},
        {4294967294u, 0},                        /* 2 x (2^31 - 1) */
        {2147483648u, 397204094},                /* acts as 1 */
        {(7ull << 32) | 1u, 397204094},          /* upper half ignored */
    };
    for (const Case& c : cases) {
        uint64_t s = c.x;
        double u = zranuni(&s);
        EXPECT_EQ(s, c.next) << c.x;
        EXPECT_EQ(u, c.next / 2147483647.0) << c.x;
    }
    uint64_t s = 0;
    zranuni(&s);
    EXPECT_EQ(s, 0u);   /* zero stays zero */
}

TEST_F(Modules, RanuniModule) {
    ZrngDescriptor d;
    zrnfRANUNI(&d, 0);
    EXPECT_EQ(d.flags, 0x80Au);
    EXPECT_EQ(d.output_bits, 31);
    EXPECT_STREQ(d.description, "");
    uint64_t st = 0;
    // This state cannot be loaded: any nonempty blob is refused with -1, and an empty one returns
    // 0.
    EXPECT_EQ(d.ops.state(&st, "abc", 3, 0), -1);
    EXPECT_EQ(d.ops.state(&st, "abc", 0, 0), 0);
    d.ops.seed_32(&st, 1);
    EXPECT_EQ(d.ops.uint32(&st), 397204094u);
    d.ops.seed_32(&st, 2147483647u);   /* folds to zero: fallback seed, not a dead stream */
    EXPECT_NE(d.ops.uint32(&st), 0u);
    /* Bounds of each conversion over many draws. */
    d.ops.seed_32(&st, 12345);
    // The five forms draw in turn from one stream. Raw values end at 2^31 - 2, so dividing by 2^31
    // - 1 stays below 1, while open_closed adds 1 first and closed_closed divides by 2^31 - 2, so
    // both can reach 1.
    for (int i = 0; i < 20000; ++i) {
        double a = d.ops.double_32_reject_zero(&st);
        double b = d.ops.double_32_open_open(&st);
        double c = d.ops.double_32_open_closed(&st);
        double e = d.ops.double_32_closed_open(&st);
        double f = d.ops.double_32_closed_closed(&st);
        ASSERT_TRUE(a > 0 && a < 1 && b > 0 && b < 1 && c > 0 && c <= 1 && e >= 0 && e < 1 &&
                    f >= 0 && f <= 1);
    }
}

TEST_F(Modules, HardwareGenerator) {
    ZrngDescriptor d;
    zrnfRDRAND(&d, 0);
    EXPECT_EQ(d.flags, 0x3801u);
    EXPECT_EQ(d.ops.blob_size(), 0);
    // A null state is fine for this module, because its operations ignore the pointer.
    EXPECT_EQ(d.ops.state(nullptr, "ab", 2, 0), 0);
    // Both the 32-bit and the 64-bit conversion families are filled in, unlike in the SUBKEY
    // modules.
    EXPECT_NE(d.ops.double_32_open_open, nullptr);
    EXPECT_NE(d.ops.double_infinite, nullptr);
    // Without the instruction each draw is 0, so the checks below would fail; the ones above need
    // no hardware.
    if (!IsRdRandAvailable()) GTEST_SKIP() << "no hardware instruction";
    uint64_t a = d.ops.uint64(nullptr), b = d.ops.uint64(nullptr);
    EXPECT_NE(a, b);
    double u = d.ops.double_default(nullptr);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST_F(Modules, SmallStateLoading) {
    // The mode decides what fills the bytes after a short blob: 0 writes zeros, 1 keeps the old
    // bytes, 2 repeats the blob. With 1, 2, 3 in mode 2 the bytes are 1 2 3 1 2 3 1 2, read
    // little-endian. The result tells the cases apart: 0 empty, 2 full, and 4, 1 or 3 for modes 0,
    // 1 and 2.
    struct Case { int32_t len; int64_t mode; int32_t result; uint64_t want; } cases[] = {
        {0, 0, 0, 0x1111111111111111ull},
        {8, 0, 2, 0x0807060504030201ull},
        {3, 2, 3, 0x0201030201030201ull},
        {3, 1, 1, 0x1111111111030201ull},
        {3, 0, 4, 0x0000000000030201ull},
    };
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZrngDescriptor d;
    zrnfSUBKEY64(&d, 0);
    for (const Case& c : cases) {
        // The 0x11 pattern makes bytes that the load left alone visible.
        Sub64 s{0x1111111111111111ull, 5};
        EXPECT_EQ(d.ops.state(&s, bytes, c.len, c.mode), c.result) << c.len << "/" << c.mode;
        EXPECT_EQ(s.x, c.want) << c.len << "/" << c.mode;
        EXPECT_EQ(s.k, 5u);   /* only the state proper */
    }
}

TEST_F(Modules, DumpsOfSmallStates) {
    ZrngDescriptor d;
    zrnfSUBKEY32(&d, 0);
    Sub32 s{0xABCDu, 0x12u};
    clearLines();
    d.ops.dump_blob_64(&s, 5);
    // The 8-byte blob holds a single 64-bit element, so asking for 5 still prints one line.
    // Stopping on a wrong count also protects the indexing below.
    ASSERT_EQ(lines().size(), 1u);
    // Read as one little-endian word, k is the upper half and x the lower: 0x12 followed by
    // 0000abcd.
    EXPECT_NE(lines()[0].text.find(L"     0:       120000abcd"), std::wstring::npos);
    clearLines();
    d.ops.dump_blob_32(&s, 1);
    // As 32-bit elements there are two; a limit of 1 prints x and then a note in place of k.
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[0].text.find(L"     0:     abcd"), std::wstring::npos);
    EXPECT_NE(lines()[1].text.find(L"        Further elements omitted."), std::wstring::npos);
}

}  // namespace
