/*
** The method language's exp gives the C library's result bit for bit: on
** every entry of its table (each k of 2^(k/128) over the whole range of r
** and over many powers of two), on random arguments and random bit
** patterns, and at the edges where it hands over to the library.
*/
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "dvx_exp.h"
#include "dvx_impl.h"

namespace {

using dvx::bitsOf;

/* The number of arguments of xs whose exp differs from the library's in any bit; the first one in *first. */
template <typename Gen>
int64_t differences(int64_t n, Gen next, double* first) {
    int64_t bad = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double x = next();
        if (bitsOf(dvx::methodExp(x)) != bitsOf(std::exp(x)) && bad++ == 0) *first = x;
    }
    return bad;
}

TEST(MethodExp, EveryTableEntryOverTheWholeRangeOfItsRestGivesTheLibrarysBits) {
    if (!dvx::kExpFused) GTEST_SKIP() << "this processor has no FMA and AVX2: exp is the library's own call";
    /* the entry's scale is the nearest double to 2^(k/128) */
    for (int32_t k = 0; k < dvx::kExpTableSize; ++k)
        EXPECT_EQ(dvx::kExpTable[2 * k + 1] + (static_cast<uint64_t>(k) << 45),
                  bitsOf(static_cast<double>(std::exp2(static_cast<long double>(k) / dvx::kExpTableSize))))
            << k;
    const double step = std::log(2.0) / dvx::kExpTableSize;
    for (int32_t k = 0; k < dvx::kExpTableSize; ++k) {
        for (int32_t m : {-1000, -300, -41, -2, -1, 0, 1, 3, 17, 200, 1000}) {
            double first = 0;
            int32_t j = -2000;
            const double centre = (static_cast<double>(m) * dvx::kExpTableSize + k) * step;
            const int64_t bad = differences(
                4001, [&] { return centre + step * 0.5 * (j++) / 2000.0; }, &first);
            EXPECT_EQ(bad, 0) << "k " << k << " power " << m << ", first at " << first;
        }
    }
}

TEST(MethodExp, RandomArgumentsAndBitPatternsGiveTheLibrarysBits) {
    std::mt19937_64 g(20261231);
    std::uniform_real_distribution<double> wide(-746.0, 710.0), discount(-3.0, 0.0);
    std::uniform_real_distribution<double> tiny(-1e-10, 1e-10);
    double first = 0;
    EXPECT_EQ(differences(
                  4000000, [&] { return wide(g); }, &first),
              0)
        << first;
    EXPECT_EQ(differences(
                  4000000, [&] { return discount(g); }, &first),
              0)
        << first;
    EXPECT_EQ(differences(
                  200000, [&] { return tiny(g); }, &first),
              0)
        << first;
    /* any double at all: subnormals, infinities and NaNs with their payloads among them */
    EXPECT_EQ(differences(
                  2000000, [&] { return std::bit_cast<double>(g()); }, &first),
              0)
        << first;
}

TEST(MethodExp, TheEdgesOfTheTablesRangeAndTheSpecialValuesGiveTheLibrarysBits) {
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {0.0,
                            -0.0,
                            0x1p-54,
                            -0x1p-54,
                            0x1.fffffffffffffp-55,
                            511.9999999999999,
                            -511.9999999999999,
                            512.0,
                            -512.0,
                            709.782712893384,
                            709.7827128933841,
                            -708.3964185322641,
                            -745.1332191019411,
                            -745.1332191019412,
                            1e-300,
                            inf,
                            -inf,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::bit_cast<double>(0xFFF0000000000C2Eull)};
    for (double x : edges) {
        EXPECT_EQ(bitsOf(dvx::methodExp(x)), bitsOf(std::exp(x))) << x;
        /* the neighbours on both sides */
        for (double y : {std::nextafter(x, inf), std::nextafter(x, -inf)})
            EXPECT_EQ(bitsOf(dvx::methodExp(y)), bitsOf(std::exp(y))) << y;
    }
}

}  // namespace
