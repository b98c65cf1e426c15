/*
** The quantile rules, shortfall tails, VaR gates, the bounds search and
** percentages: the rules' worked cases as tables, MinF against binomial
** sums written here.
*/
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>

#include "grid/stats/qovstvar.h"

namespace {

// Compares bits because a NaN is unequal even to itself, and a NaN with another payload must not
// pass.
bool isStandardMissing(double v) { return std::bit_cast<uint64_t>(v) == QOVSTATS_MISSING_BITS; }

// Runs each rule through GetQuantilePositions, then checks the raw neighbours of rules 6 and 1,
// which that function would otherwise truncate and clamp.
TEST(QuantileRules, NeighboursAndWeightsOfTheWorkedCases) {
    struct Case {
        int32_t rule;
        int64_t n;
        double p;
        int64_t lo, hi;
        double w;
    };
    // Rule 4 with n = 10 and p = 0.25 shows the steps: 11 * 0.25 = 2.75, so the order statistics
    // are 2 and 3, the positions 1 and 2, and the weight 0.75.
    const Case cases[] = {
        {1, 100, 0.05, 4, 5, 0.0},  {5, 100, 0.05, 4, 5, 0.5}, {6, 100, 0.05, 4, 5, 0.5},
        {3, 100, 0.05, 4, 5, 0.0},  {4, 100, 0.05, 4, 5, 0.05}, {2, 100, 0.05, 4, 4, 0.0},
        {2, 10, 0.25, 1, 1, 0.0},   /* 2.5 is a tie, floor 2 even: x(1) */
        {2, 10, 0.35, 3, 3, 0.0},   /* 3.5 is a tie, floor 3 odd: x(3) */
        {2, 10, 0.33, 2, 2, 0.0},   {4, 10, 0.25, 1, 2, 0.75},  {1, 10, 0.27, 1, 2, 0.7},
        {3, 10, 0.27, 1, 2, 1.0},   {5, 10, 0.27, 1, 2, 1.0},   {1, 100, 1.0, 99, 99, 0.0},
        {4, 100, 1.0, 99, 99, 0.0}, {6, 100, 1.0, 99, 99, 0.5}, /* n + eps truncates to n: clamped */
        {1, 100, 0.0, 0, 0, 0.0},   {2, 100, 0.0, 0, 0, 0.0},   {3, 100, 0.0, 0, 0, 0.0},
        {4, 100, 0.0, 0, 0, 0.0},   {5, 100, 0.0, 0, 0, 0.5},   {6, 100, 0.0, 0, 0, 0.5},
        {0, 100, 0.05, 4, 5, 0.0},  {9, 10, 0.27, 1, 2, 0.7},   /* unknown rules are rule 1 */
        {1, 1, 0.5, 0, 0, 0.5},     {6, 1, 0.05, 0, 0, 0.5},
    };
    for (const Case& c : cases) {
        // -7 is no valid position, so an output left unwritten fails the comparison.
        int64_t lo = -7, hi = -7;
        const double w = GetQuantilePositions(c.rule, &lo, &hi, c.n, c.p);
        EXPECT_EQ(lo, c.lo) << "rule " << c.rule << " n " << c.n << " p " << c.p;
        EXPECT_EQ(hi, c.hi) << "rule " << c.rule << " n " << c.n << " p " << c.p;
        // The weight is what remains after subtracting the floor from n p, so it carries that
        // product's rounding and needs a tolerance; the positions are integers and must match
        // exactly.
        EXPECT_NEAR(w, c.w, 1e-12) << "rule " << c.rule << " n " << c.n << " p " << c.p;
    }
    /* Rule 6 hands back n p -+ eps untruncated; the others come clamped. */
    double lo = 0.0, hi = 0.0;
    EXPECT_EQ(GetQuantileNeighbors(6, &lo, &hi, 100.0, 0.05), 0.5);
    EXPECT_LT(lo, 5.0);
    EXPECT_GT(hi, 5.0);
    // At p = 1 the order statistics are 100 and 101; both are held to 100, which is position 99.
    GetQuantileNeighbors(1, &lo, &hi, 100.0, 1.0);
    EXPECT_EQ(lo, 99.0);
    EXPECT_EQ(hi, 99.0);
}

TEST(QuantileRules, InterpolationKeepsEqualNeighboursAndMissingValues) {
    EXPECT_EQ(GetQuantile(0.3, 2.0, 2.0), 2.0);
    EXPECT_EQ(GetQuantile(0.0, 4.0, 5.0), 4.0);
    // 0.25 * 4 + 0.75 * 8 = 7, with the weight belonging to the upper neighbour.
    EXPECT_EQ(GetQuantile(0.75, 4.0, 8.0), 7.0);
    EXPECT_TRUE(isStandardMissing(GetQuantile(0.5, std::nan(""), 1.0)));
    EXPECT_TRUE(isStandardMissing(GetQuantile(0.5, 1.0, std::nan(""))));
}

TEST(ShortfallTails, RangesOfBothTails) {
    const double x[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        int64_t i;
        int32_t upper;
        double w;
        int64_t first, last;
    };
    // In the lower tail i = 4 ends before position 4 when w is 0 and takes it in when w is 0.3.
    // The rows with -1, -1 are tails with no values: i = -1 or 0 below, and i = 9 above.
    const Case cases[] = {
        {4, 0, 0.0, 0, 4},  {4, 0, 0.3, 0, 5},  {-1, 0, 0.3, -1, -1}, {0, 0, 0.0, -1, -1},
        {8, 1, 1.0, 9, 10}, /* i + 2 = n keeps the largest value */
        {7, 1, 1.0, 9, 10}, {7, 1, 0.5, 8, 10}, {9, 1, 0.0, -1, -1},
    };
    for (const Case& c : cases) {
        // Starting from 0 shows that the missing value and the -1 marks of an empty tail are
        // really written by the call.
        double es = 0.0;
        int64_t first = 0, last = 0;
        CalculateES(x, 10, c.i, c.upper, &es, &first, c.w, &last);
        EXPECT_EQ(first, c.first) << c.i << " " << c.upper << " " << c.w;
        EXPECT_EQ(last, c.last) << c.i << " " << c.upper << " " << c.w;
        if (c.first < 0) {
            EXPECT_TRUE(isStandardMissing(es));
        } else {
            double sum = 0.0;
            // Adds in the same order as CalculateES, so the means can be compared for exact
            // equality.
            for (int64_t k = c.first; k < c.last; ++k) sum += x[k];
            EXPECT_EQ(es, sum / static_cast<double>(c.last - c.first));
        }
    }
    double es = 0.0;
    // With n = 0 the function returns before reading x, and the two null outputs are skipped.
    CalculateES(x, 0, 0, 0, &es, nullptr, 0.0, nullptr);
    EXPECT_TRUE(isStandardMissing(es));
    CalculateES(x, 10, 4, 0, nullptr, nullptr, 0.0, nullptr); /* every output may be left out */
}

// The counts sit on either side of each gate at p = 0.05: 20 gives 1 and passes, 19 gives 0.95 and
// does not; likewise 81 gives 4.05 and 79 gives 3.95.
TEST(VarGates, CountTimesLevelAgainstOneAndFour) {
    EXPECT_EQ(CalculatingVaR(20.0, 0.05), 1);
    EXPECT_EQ(CalculatingVaR(19.0, 0.05), 0);
    EXPECT_EQ(CalculatingVaR(1.0, 1.0), 1);
    EXPECT_EQ(CalculatingVaR(0.0, 0.05), 0);
    EXPECT_EQ(CalculatingVaREVT(81.0, 0.05), 1);
    EXPECT_EQ(CalculatingVaREVT(80.0, 0.05), 1); /* 80 x 0.05 rounds to just above 4 */
    EXPECT_EQ(CalculatingVaREVT(79.0, 0.05), 0);
}

/* P(Binomial(n, q) <= m) in long double. */
long double binomialCdf(int64_t n, long double q, int64_t m) {
    long double sum = 0.0L;
    for (int64_t j = 0; j <= m; ++j) {
        // The binomial coefficient is taken through log-gamma, so no factorial is ever multiplied
        // out. q must be above 0, since at q = 0 the term j * log(q) is NaN for j = 0.
        const long double lc = std::lgamma(n + 1.0L) - std::lgamma(j + 1.0L) - std::lgamma(n - j + 1.0L);
        sum += std::exp(lc + j * std::log(q) + (n - j) * std::log1p(-q));
    }
    return sum;
}

TEST(VarBounds, MinFIsABinomialTailAndTheSearchFindsItsSignChange) {
    /* n p whole, where the incomplete beta is the binomial distribution function. */
    struct Case {
        int64_t k, n;
    };
    for (const Case& c : {Case{2, 100}, Case{10, 100}, Case{40, 1000}, Case{62, 1000}, Case{1, 20}}) {
        // n / 20 is n p for p = 0.05 in integers, and exact for these counts: 100 gives 5, 1000
        // gives 50, 20 gives 1.
        const long double want = binomialCdf(c.n, static_cast<long double>(c.k) / c.n, c.n / 20) - 0.95L;
        EXPECT_NEAR(MinF(c.k, c.n, 0.95, 0.05), static_cast<double>(want), 1e-13) << c.k << " " << c.n;
    }
    EXPECT_EQ(MinF(101, 100, 0.95, 0.05), DBL_MAX); /* k > n: the incomplete beta refuses */
    // p = 1 makes the first shape parameter, n - n p, zero.
    EXPECT_EQ(MinF(5, 100, 0.95, 1.0), DBL_MAX);
    /* Each result sits where MinF changes sign. */
    struct Search {
        int64_t n;
        double level;
        int64_t k;
    };
    // The level 0.050000000000000044 is what 1 - 0.95 gives in double. The high level yields a
    // rank below n p and the low level one above it: 40 and 62 around 50 for n = 1000.
    const Search searches[] = {{1000, 0.95, 40},  {1000, 0.050000000000000044, 62},
                               {10000, 0.95, 465}, {10000, 0.050000000000000044, 537},
                               {50, 0.95, 1},      {50, 0.050000000000000044, 6}};
    for (const Search& s : searches) {
        const int64_t k = BinSearch(s.n, s.n, s.level, 0.05);
        EXPECT_EQ(k, s.k) << s.n << " " << s.level;
        // Rank 1 is the floor of the search and can be returned without MinF being non-negative
        // there, so only higher ranks are checked.
        if (k > 1) {
            EXPECT_GE(MinF(k, s.n, s.level, 0.05), 0.0) << s.n;
        }
        // MinF falls as k grows, so a negative value at k + 1 together with the check above pins k
        // as the last rank that reaches the level.
        EXPECT_LT(MinF(k + 1, s.n, s.level, 0.05), 0.0) << s.n;
    }
}

TEST(Percentages, FractionOfTheAbsoluteBaseAndItsLimits) {
    // Only the sign of a survives, because the base enters by its absolute value: 5 / 200 = 0.025
    // for a base of -200.
    EXPECT_EQ(Percent(5.0, -200.0), 0.025);
    EXPECT_EQ(Percent(-5.0, 200.0), -0.025);
    EXPECT_TRUE(isStandardMissing(Percent(5.0, 0.0)));
    EXPECT_TRUE(isStandardMissing(Percent(5.0, 1e-155)));
    EXPECT_TRUE(isStandardMissing(Percent(1e155, 3.0)));
    EXPECT_TRUE(isStandardMissing(Percent(std::nan(""), 3.0)));
    EXPECT_TRUE(isStandardMissing(Percent(3.0, std::nan(""))));
    /* Beyond the limit of a small base the ratio is missing, not 0. */
    EXPECT_TRUE(isStandardMissing(Percent(1e150, 1e-3)));
    // The limit for this base is about 1.34e152 * 1e-3 = 1.34e149, which 1e140 stays under and the
    // 1e150 above exceeds.
    EXPECT_EQ(Percent(1e140, 1e-3), 1e143);
}

}  // namespace
