/*
** The numeric utilities: the uniform generator and its seeding, Box-Muller,
** the salt generator, weekdays, the guarded power and the text-number
** conversions, as tables of known values.
*/
#include <gtest/gtest.h>

#include <cmath>

#include "grid/stats/qovrsknum.h"
#include "qovext.h"
#include "testkit.h"

namespace {

// The tests compare each utility with known values and probe the edges where it changes behaviour
// or refuses input. Sequence tests restart the generator from one seed and demand bit-equal
// results, while the table tests loop over small case arrays. The conversion test installs a local
// kernel in the global handle, swaps it for one without a language service, and finally clears the
// handle.
TEST(Uniforms, SeedOutOfRangeMakesNothingAndSplitCallsGiveTheSameNumbers) {
    ZranState s;
    double out[10];
    zranui(&s, 0);
    EXPECT_EQ(zranu(&s, 1, out), 1);
    zranui(&s, 2147483399);
    EXPECT_EQ(zranu(&s, 1, out), 1);
    zranui(&s, 12345);
    ASSERT_EQ(zranu(&s, 10, out), 0);
    double a[10];
    zranui(&s, 12345);
    ASSERT_EQ(zranu(&s, 5, a), 0);
    ASSERT_EQ(zranu(&s, 5, a + 5), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(a[i], out[i]) << i;
        EXPECT_GT(out[i], 0.0);
        EXPECT_LT(out[i], 1.0);
    }
}

TEST(Uniforms, BoxMullerAndTheSaltGenerator) {
    // An angle of a quarter turn and a radius of sqrt(-2 * -0.5) = 1 give the point (0, 1).
    double v[2] = {0.25, std::exp(-0.5)};
    qovrskBoxMuller(v, 0);
    EXPECT_NEAR(v[0], 0.0, 1e-12);
    EXPECT_NEAR(v[1], 1.0, 1e-12);
    int32_t seed = 1;
    // Multiplying by a seed of 1 exposes the multiplier itself.
    EXPECT_EQ(qovRand(&seed), 397204094);
    EXPECT_EQ(seed, 397204094);
}

TEST(Weekdays, KnownDaysAndTheRange) {
    // -138061 is the lowest day accepted and takes the negative-remainder path; -0.5 must floor to
    // day -1.
    const struct { double x; double day; } cases[] = {{0, 6}, {1, 7}, {2, 1}, {-138061, 6}, {-0.5, 5}};
    for (const auto& c : cases) EXPECT_EQ(zwekday(c.x), c.day) << c.x;
    EXPECT_TRUE(std::isnan(zwekday(6589336)));
    EXPECT_TRUE(std::isnan(zwekday(-138062)));
}

TEST(Power, KnownValuesAndTheFourStatuses) {
    const struct { double b, a, r; int32_t st; } cases[] = {
        {2, 10, 1024, 0}, {-2, 3, -8, 0}, {-2, 2, 4, 0}, {2, -1, 0.5, 0}, {0, 3, 0, 0}, {5, 0, 1, 0},
        {-1, 1e300, 1, 0}, {10, 400, NAN, 1}, {-8, 1.0 / 3, NAN, 2}, {0, -1, NAN, 3}, {0.5, 2000, 0, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value zpower never sets, so a status left unwritten fails.
        int32_t st = -1;
        const double r = zpower(&st, c.b, c.a);
        EXPECT_EQ(st, c.st) << c.b << "^" << c.a;
        if (std::isnan(c.r)) EXPECT_TRUE(std::isnan(r)) << c.b << "^" << c.a;
        else EXPECT_DOUBLE_EQ(r, c.r) << c.b << "^" << c.a;
    }
}

TEST(TextNumbers, ConvertKernelTextAndRefuseWhatIsNotANumber) {
    qovt::Kernel k;
    Exported_QOVHandle = k.h;
    int32_t v = 0;
    // Neither expected status is 1, so the checks on st prove that it was written.
    QovStatus st = 1;
    EXPECT_EQ(qovzs2i(L" 3600", 5, 1, &v, &st), QOV_OK);
    EXPECT_EQ(v, 3600);
    EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(qovzs2i(L"-5", 2, 1, &v, nullptr), QOV_OK);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(qovzs2i(L"-5", 2, 0, &v, nullptr), QOV_S_BADARG);
    EXPECT_EQ(qovzs2i(L"12x", 3, 1, &v, &st), QOV_S_BADARG);
    EXPECT_EQ(st, QOV_S_BADARG);
    // Eleven digits parse as a 64-bit number but exceed the 32-bit limit.
    EXPECT_EQ(qovzs2i(L"99999999999", 11, 1, &v, nullptr), QOV_S_BADARG);
    EXPECT_EQ(qovzs2i(L"", 0, 1, &v, nullptr), QOV_S_BADARG);
    uint32_t h = 0;
    EXPECT_EQ(qovzh2i(L"ff", 2, &h, nullptr), QOV_OK);
    EXPECT_EQ(h, 255u);
    QOVChar buf[16];
    int64_t n = 0;
    EXPECT_EQ(qovzi2s(-42, buf, 16, &n), QOV_OK);
    EXPECT_EQ(std::wstring(buf, static_cast<size_t>(n)), L"-42");
    EXPECT_EQ(qovzi2h(255, buf, 16, &n), QOV_OK);
    EXPECT_EQ(std::wstring(buf, static_cast<size_t>(n)), L"FF");
    // Six digits do not fit a width of 3, although buf itself is larger.
    EXPECT_EQ(qovzi2s(123456, buf, 3, &n), QOV_S_BADARG);
    qovt::Kernel bare(QovhKernelConfig{1, 0, 0, 0, nullptr, nullptr});
    // The handle is global, so every conversion now sees the kernel without the service.
    Exported_QOVHandle = bare.h;
    EXPECT_EQ(qovzs2i(L"1", 1, 1, &v, nullptr), 0x803FC32Bu);
    // The handle must not keep pointing at kernels local to this test.
    Exported_QOVHandle = nullptr;
}

}  // namespace
