/*
** The built-in statistics of a row, run as a statistics thread runs them:
** the check values of 1..n under the six percentile rules, moments against
** long-double sums, the VaR gates and bounds against binomial tails
** summed here, both tails, negation, the extreme-value tail, presummed and
** unvalued rows, and the top row's contributions read by sub-portfolio rows.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <vector>

#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstvar.h"
#include "grid/stats/quantile_test.h"
#include "qovext.h"
#include "testkit.h"

namespace {

// Checks the row statistics end to end: Row binds values, settings and flags to a context, runs
// the same set-up calls and StatsRunJob, and the tests read the slots. Expected figures come from
// fixed numbers, from direct definitions written here such as definedQuantile, expectMoments and
// expectTail, or from the binomial ranks of the stattest helper. The contribution tests add a
// shared ContribArea, which the top row must fill before the sub-portfolio rows read it.
const double kNaN = std::nan("");

// Stricter than a NaN check: the slot must hold the one standard bit pattern, so a NaN left over
// from arithmetic fails here.
bool missing(double v) { return std::bit_cast<uint64_t>(v) == QOVSTATS_MISSING_BITS; }

/* One row bound to a context: values in state order, then the base value. */
struct Row {
    // The settings outlive a run, so a test can change one field and call run again on the same
    // Row.
    StatsSettings st{1, 0, 10, 0, 0.05};
    std::vector<double> v;
    std::vector<double> diff;
    StatsContext c{};

    /* Bind and run the row's job; flags is the output variable's flags word. */
    void run(const std::vector<double>& values, double base, int32_t flags = 5, int32_t kind = STATS_JOB_STATISTICS,
             ContribArea* area = nullptr, bool top = false) {
        // The job drops missing values and sorts in place, so it works on this copy. The caller's
        // vector stays in state order, which the contribution tests need when they look values up
        // by state.
        v = values;
        v.push_back(base);
        diff.assign(values.size() + 1, 0.0);
        // A fresh context for each run keeps the indices, counts and slots of the previous one
        // from leaking in.
        c = StatsContext{};
        c.outVarFlags = flags;
        c.jobKind = kind;
        c.valueCount = static_cast<int32_t>(values.size());
        c.valueVector = v.data();
        c.diffBuffer = diff.data();
        c.baseValue = base;
        c.statsSettings = &st;
        c.contrib = area;
        c.isTopPortfolio = top ? 1 : 0;
        // Both calls read the fields bound above: the levels need the flags and settings, and the
        // initial slots need the base value and the count.
        StatsSetLevels(&c);
        InitializeStats(&c, 12, 1.5, 2.5);
        // A fatal assertion in a helper leaves only the helper, so after a failed job the calling
        // test still goes on to its own checks.
        ASSERT_EQ(StatsRunJob(&c), 0);
    }
    double operator[](int slot) const { return c.statSlots[slot]; }
};

// Gives 1 to n, where a sorted value equals its rank. Expected order statistics can then be
// written as plain numbers: the fifth smallest is 5.
std::vector<double> oneTo(int n) {
    std::vector<double> x(n);
    // The partner index is at most i, so the result stays a permutation and is the same on each
    // run. The 64-bit counter matters for a million values, where i * 7919 passes the 32-bit
    // range.
    std::iota(x.begin(), x.end(), 1.0);
    /* State order is not sorted order: a fixed shuffle. */
    for (int64_t i = n - 1; i > 0; --i) std::swap(x[i], x[(i * 7919 + 13) % (i + 1)]);
    return x;
}

TEST(BuiltInStatistics, OneToAHundredUnderEveryPercentileRule) {
    struct Case {
        int32_t rule;
        double var, es, median, q1, q3;
    };
    // Rule 4 works from (n + 1) p = 5.05 and so gives 5 + 0.05. Rules 5 and 6 average the fifth
    // and sixth values to 5.5. ES is the mean of 1 to 4 when the VaR position has no weight on its
    // upper neighbour, 2.5, and of 1 to 5 when it has, 3.
    const Case cases[] = {{1, 5, 2.5, 50, 25, 75},         {2, 5, 2.5, 50, 25, 75},
                          {3, 5, 2.5, 50, 25, 75},         {4, 5.05, 3, 50.5, 25.25, 75.75},
                          {5, 5.5, 3, 50.5, 25.5, 75.5},   {6, 5.5, 3, 50.5, 25.5, 75.5}};
    for (const Case& k : cases) {
        Row r;
        r.st.pctlDef = k.rule;
        r.run(oneTo(100), 100.0);
        EXPECT_DOUBLE_EQ(r[ST_VAR], k.var) << k.rule;
        EXPECT_DOUBLE_EQ(r[ST_ES], k.es) << k.rule;
        EXPECT_DOUBLE_EQ(r[ST_MEDIAN], k.median) << k.rule;
        EXPECT_DOUBLE_EQ(r[ST_Q1], k.q1) << k.rule;
        EXPECT_DOUBLE_EQ(r[ST_Q3], k.q3) << k.rule;
        // The percentile rule has no part in the bounds, so these two ranks are the same in all
        // six cases.
        EXPECT_EQ(r[ST_VAR_L], 2.0) << k.rule;
        EXPECT_EQ(r[ST_VAR_U], 10.0) << k.rule;
    }
    Row r;
    r.run(oneTo(100), 100.0);
    EXPECT_EQ(r[ST_NINST], 12.0);
    EXPECT_EQ(r[ST_EXPIREDATETIME], 1.5);
    EXPECT_EQ(r[ST_ALERTDATETIME], 2.5);
    EXPECT_EQ(r[ST_VALUE], 100.0);
    EXPECT_EQ(r[ST_NUMPRICE], 100.0);
    EXPECT_EQ(r[ST_MIN], 1.0);
    EXPECT_EQ(r[ST_MAX], 100.0);
    EXPECT_EQ(r[ST_MEAN], 50.5);
    EXPECT_NEAR(r[ST_STD], 29.011491975882016, 1e-13);
    // An exact zero is expected because FinishStatistics replaces a third-moment sum within
    // rounding of nothing by 0.
    EXPECT_EQ(r[ST_SKEWNESS], 0.0);
    EXPECT_NEAR(r[ST_KURTOSIS], -1.1999999999999993, 1e-13);
    EXPECT_DOUBLE_EQ(r[ST_VARPCT], 0.05);
    EXPECT_DOUBLE_EQ(r[ST_VARPCT_L], 0.02);
    EXPECT_DOUBLE_EQ(r[ST_VARPCT_U], 0.1);
    /* No extreme-value statistics unless asked; the exposure and delta-normal slots stay missing. */
    for (int s : {ST_TAILINDEX, ST_VAREVT, ST_CONDEL, ST_MARGVAR, ST_COMPVAR, ST_CE, ST_PFE, ST_EE, ST_EPE, ST_EEE,
                  ST_EEPE})
        EXPECT_TRUE(missing(r[s])) << builtInStats[s];
    EXPECT_STREQ(builtInStats[ST_VARPCT_U], "VARPCT_U");
    EXPECT_STREQ(builtInStats[ST_EEPE], "EEPE");
}

TEST(BuiltInStatistics, GatesAndBinomialBoundsOverTheSampleSize) {
    struct Case {
        int n;
        double var, es, lo, hi; /* NaN: missing */
    };
    // The default rule interpolates: 30 values put the quantile at position 1.5, hence 1.5, and
    // int(1.5) = 1 rules out an ES. With 40 values VAR is the second value and ES is the first one
    // alone.
    const Case cases[] = {
        {19, kNaN, kNaN, kNaN, kNaN},  /* n alpha = 0.95: no VAR */
        {20, 1, kNaN, kNaN, kNaN},     /* int(n alpha) = 1: no ES; kL = 1 below its level: no bounds */
        {30, 1.5, kNaN, kNaN, kNaN},   {40, 2, 1, kNaN, kNaN},       {50, 2.5, 1.5, 1, 7},
        {1000, 50, 25, 39, 63},        {5000, 250, 125, 224, 276},   /* the adjustment loops (one step: 225) */
        {10000, 500, 250, 463, 537},   {100000, 5000, 2500, 4880, 5114},
        {1000000, 50000, 25000, 49620, 50359}, /* 22 steps of the lower bound's adjustment */
    };
    for (const Case& k : cases) {
        Row r;
        r.run(oneTo(k.n), 100.0);
        const double got[4] = {r[ST_VAR], r[ST_ES], r[ST_VAR_L], r[ST_VAR_U]};
        const double want[4] = {k.var, k.es, k.lo, k.hi};
        for (int i = 0; i < 4; ++i) {
            if (std::isnan(want[i]))
                EXPECT_TRUE(missing(got[i])) << k.n << " " << i;
            else
                EXPECT_DOUBLE_EQ(got[i], want[i]) << k.n << " " << i;
        }
        // The percentage has to be missing exactly when VAR is, since the base value of 100 is
        // usable in each case.
        EXPECT_EQ(missing(r[ST_VARPCT]), std::isnan(k.var)) << k.n;
    }
}

TEST(BuiltInStatistics, BoundsAreTheOrderStatisticsOfTheBinomialTails) {
    /* Whole n alpha: the bounds follow from binomial tails summed here with the same adjustment. */
    struct Case {
        int n;
        double alpha;
    };
    // The products n alpha are 10, 20, 5 and 20. Whole products also make VAR the value of rank m,
    // which the last check of the loop uses.
    for (const Case& k : {Case{200, 0.05}, Case{400, 0.05}, Case{500, 0.01}, Case{2000, 0.01}}) {
        const int64_t m = std::llround(k.n * k.alpha);
        const stattest::VarBoundRanks ranks = stattest::varBoundRanks(k.n, m);
        const int64_t kL = ranks.lower, kU = ranks.upper;
        Row r;
        r.st.alpha = k.alpha;
        // With the values 1 to n the slots hold the ranks themselves, so they compare directly
        // with kL and kU.
        r.run(oneTo(k.n), 1.0);
        EXPECT_EQ(r[ST_VAR_L], static_cast<double>(kL)) << k.n << " " << k.alpha;
        EXPECT_EQ(r[ST_VAR_U], static_cast<double>(kU)) << k.n << " " << k.alpha;
        EXPECT_EQ(r[ST_VAR], static_cast<double>(m)) << k.n;
    }
}

// Declared ahead because the test on ties uses it before its definition.
void expectMoments(const Row& r, const std::vector<double>& x);

/* The neighbours (0-based) and weight of the p-quantile of n sorted values, from the rules' table. */
struct Neighbours {
    int64_t lo, hi;
    double w;
};
// Computes the position straight from n, the rule and p, apart from the quantile code under test,
// so that the two can be compared.
Neighbours definedNeighbours(int64_t n, int32_t rule, double p) {
    // Turns a 1-based rank into an index and keeps it in range: rank 0 gives index 0 and rank n +
    // 1 gives n - 1.
    auto pos = [&](double k1) { return std::clamp<int64_t>(static_cast<int64_t>(k1) - 1, 0, n - 1); };
    // Tolerance for a product that should be whole but is rounded: it grows with n and stops at
    // 1e-06. For 300 values it is about 3.3e-11.
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    if (rule == 6) /* n p -+ eps, truncated, kept within 0..n-1 */
        return {std::clamp<int64_t>(static_cast<int64_t>(n * p - eps), 0, n - 1),
                std::clamp<int64_t>(static_cast<int64_t>(n * p + eps), 0, n - 1), 0.5};
    // For n = 5 and p = 0.25, np is 1.25, so f = 1 and g = 0.25. Rule 1 then gives a quarter of
    // the way from the first to the second value.
    const double np = rule == 4 ? (n + 1) * p : n * p;
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0.0;
    if (rule == 2) {
        double r = std::floor(np + 0.5);
        // A tie goes to the even rank: 2.5 becomes 2, because fmod gives 0.5, and 3.5 becomes 4,
        // because fmod gives 1.5.
        if (std::fabs(np - 0.5 - std::trunc(np)) <= eps) r = std::fmod(np, 2.0) < 1.0 ? std::floor(np) : std::floor(np + 1);
        return {pos(r), pos(r), 0.0};
    }
    // Rule 3 moves to the upper neighbour for a real fraction and otherwise stays. Rule 5 does the
    // same but averages the two when np is whole. Rules 1 and 4 use the fraction itself as the
    // weight.
    const double w = rule == 3 ? (g > eps ? 1.0 : 0.0) : rule == 5 ? (g > eps ? 1.0 : 0.5) : g;
    return {pos(f), pos(f + 1), w};
}
double definedQuantile(const std::vector<double>& x, int32_t rule, double p) {
    const Neighbours q = definedNeighbours(static_cast<int64_t>(x.size()), rule, p);
    const double a = x[q.lo], b = x[q.hi];
    // Equal neighbours are returned as they are, since weighting them could round to a slightly
    // different number and the tests compare exactly.
    return a == b ? a : (1.0 - q.w) * a + q.w * b;
}

TEST(BuiltInStatistics, ARowWithTiesAndMissingValuesEqualsItsDefinitions) {
    /* 310 states, 10 missing: n = 300, so n alpha is whole at 0.05 and 0.01 and the bounds are binomial tails. */
    std::vector<double> v(310);
    std::vector<double> x;
    for (int64_t j = 0; j < 310; ++j) {
        // Multiples of 31 from 0 to 279 are the ten missing states. The others take at most 97
        // distinct values in steps of 0.5 from -24 to 24, so 300 of them must contain ties.
        v[j] = j % 31 == 0 ? kNaN : 0.5 * static_cast<double>((j * 7919) % 97 - 48);
        if (!std::isnan(v[j])) x.push_back(v[j]);
    }
    std::sort(x.begin(), x.end());
    const int64_t n = static_cast<int64_t>(x.size());
    ASSERT_EQ(n, 300);
    // A negative base shows that the percentages divide by its absolute value and so keep the sign
    // of VAR.
    const double base = -250.0;
    for (int32_t rule = 1; rule <= 6; ++rule) {
        // The NaN stands for an ALPHA that is not set and must give the same figures as 0.05.
        for (double alphaIn : {0.05, 0.01, kNaN}) {
            SCOPED_TRACE(testing::Message() << "rule " << rule << " ALPHA " << alphaIn);
            const double alpha = std::isnan(alphaIn) ? 0.05 : alphaIn;
            Row r;
            r.st.pctlDef = rule;
            r.st.alpha = alphaIn;
            r.run(v, base);
            EXPECT_EQ(r[ST_NUMPRICE], 300.0);
            EXPECT_EQ(r[ST_MIN], x.front());
            EXPECT_EQ(r[ST_MAX], x.back());
            EXPECT_EQ(r[ST_MEDIAN], definedQuantile(x, rule, 0.5));
            EXPECT_EQ(r[ST_Q1], definedQuantile(x, rule, 0.25));
            EXPECT_EQ(r[ST_Q3], definedQuantile(x, rule, 0.75));
            const double var = definedQuantile(x, rule, alpha);
            EXPECT_EQ(r[ST_VAR], var);
            EXPECT_EQ(r[ST_VARPCT], var / std::fabs(base));
            /* Bounds: the order statistics where the binomial tails cross 0.95 and 0.05, then adjusted. */
            const int64_t m = std::llround(n * alpha);
            const stattest::VarBoundRanks ranks = stattest::varBoundRanks(n, m);
            const int64_t kL = ranks.lower, kU = ranks.upper;
            // When the helper finds no bounds, both slots have to be missing, not just the one on
            // the failing side.
            if (!ranks.defined) {
                EXPECT_TRUE(missing(r[ST_VAR_L]));
                EXPECT_TRUE(missing(r[ST_VAR_U]));
            } else {
                EXPECT_EQ(r[ST_VAR_L], x[kL - 1]);
                EXPECT_EQ(r[ST_VAR_U], x[kU - 1]);
                EXPECT_EQ(r[ST_VARPCT_L], x[kL - 1] / std::fabs(base));
            }
            /* ES: the mean of the sorted values below the VaR position, with its neighbour when weighted. */
            if (std::trunc(n * alpha) == 1.0) {
                EXPECT_TRUE(missing(r[ST_ES]));
            } else {
                const Neighbours q = definedNeighbours(n, rule, alpha);
                // last is a count of values, not an index. With the VaR at 0-based position 14 and
                // no weight, the 14 values below it are averaged; with a weight, that value joins
                // them and makes 15.
                const int64_t last = q.w != 0.0 ? q.lo + 1 : q.lo;
                long double sum = 0;
                for (int64_t i = 0; i < last; ++i) sum += x[i];
                const double es = static_cast<double>(sum / last);
                EXPECT_NEAR(r[ST_ES], es, 1e-12 * std::fabs(es));
            }
            // Gets v with its missing entries, unlike the sorted x; the helper skips them itself.
            expectMoments(r, v);
        }
    }
}

/* Moments in long double over the values as given. */
void expectMoments(const Row& r, const std::vector<double>& x) {
    long double n = 0, sum = 0;
    for (double v : x)
        if (!std::isnan(v)) {
            n += 1;
            sum += v;
        }
    const long double mean = sum / n;
    long double m2 = 0, m3 = 0, m4 = 0;
    for (double v : x)
        if (!std::isnan(v)) {
            const long double d = v - mean;
            m2 += d * d;
        }
    const long double sd = std::sqrt(m2 / (n - 1));
    for (double v : x)
        if (!std::isnan(v)) {
            const long double z = (v - mean) / sd;
            m3 += z * z * z;
            m4 += z * z * z * z;
        }
    EXPECT_NEAR(r[ST_MEAN], static_cast<double>(mean), 1e-12 * std::fabs(static_cast<double>(mean)) + 1e-14);
    EXPECT_NEAR(r[ST_STD], static_cast<double>(sd), 1e-10 * static_cast<double>(sd));
    EXPECT_NEAR(r[ST_SKEWNESS], static_cast<double>(n / ((n - 1) * (n - 2)) * m3), 1e-9);
    // The subtracted term makes this the excess over a normal distribution, with the small-sample
    // factors that need at least four values.
    EXPECT_NEAR(r[ST_KURTOSIS],
                static_cast<double>(n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * m4 -
                                    3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3))),
                1e-9);
}

TEST(BuiltInStatistics, SmallSamplesMomentsAndMissingValues) {
    {
        Row r; /* values 1, 2, 3, 4, 10 */
        const std::vector<double> x = {10, 3, 1, 4, 2};
        r.run(x, 0.0);
        EXPECT_EQ(r[ST_MEAN], 4.0);
        EXPECT_NEAR(r[ST_STD], 3.5355339059327378, 1e-15);
        // The cubed deviations sum to 180 and the cubed STD is about 44.19, so the result is 5 /
        // 12 * 4.073, about 1.697.
        EXPECT_NEAR(r[ST_SKEWNESS], 1.697056274847714, 1e-14);
        // The fourth powers sum to 1394, and 1394 / 156.25 * 1.25 - 8 gives 3.152.
        EXPECT_NEAR(r[ST_KURTOSIS], 3.152, 1e-13);
        expectMoments(r, x);
        // Position 2.5 lies halfway between the second and third values, 2 and 3. Under rule 5
        // below, the same fraction selects the third value instead.
        EXPECT_EQ(r[ST_MEDIAN], 2.5);
        EXPECT_EQ(r[ST_Q1], 1.25);
        EXPECT_EQ(r[ST_Q3], 3.75);
        EXPECT_TRUE(missing(r[ST_VAR])); /* n alpha = 0.25 */
        r.st.pctlDef = 5;
        r.run(x, 0.0);
        EXPECT_EQ(r[ST_MEDIAN], 3.0);
        EXPECT_EQ(r[ST_Q1], 2.0); /* n p = 1.25 is not whole: the second order statistic */
        EXPECT_EQ(r[ST_Q3], 4.0);
    }
    {
        Row r; /* 3, missing, 1, 2: the missing value is removed and counted */
        r.run({3, kNaN, 1, 2}, 0.0);
        EXPECT_EQ(r.c.valueCount, 3);
        EXPECT_EQ(r.c.missingCount, 1);
        // The job leaves the bound vector sorted and without the missing entry, which is why these
        // checks read r.v and not the input.
        EXPECT_EQ(r.v[0], 1.0);
        EXPECT_EQ(r.v[1], 2.0);
        EXPECT_EQ(r.v[2], 3.0);
        // Three values at p = 0.5 give np = 1.5, so the default rule interpolates between 1 and 2.
        // The other rules all arrive at the second value, as the loop checks.
        EXPECT_EQ(r[ST_MEDIAN], 1.5);
        EXPECT_EQ(r[ST_MEAN], 2.0);
        EXPECT_EQ(r[ST_STD], 1.0);
        EXPECT_EQ(r[ST_NUMPRICE], 3.0);
        for (int rule = 2; rule <= 6; ++rule) {
            r.st.pctlDef = rule;
            r.run({3, kNaN, 1, 2}, 0.0);
            EXPECT_EQ(r[ST_MEDIAN], 2.0) << rule;
        }
    }
    {
        Row r; /* one value */
        r.run({7.5}, 1.0);
        for (int s : {ST_MIN, ST_MAX, ST_MEDIAN, ST_MEAN}) EXPECT_EQ(r[s], 7.5) << builtInStats[s];
        // One value has no spread: the square 56.25 in the STD slot equals J, so the finished
        // deviation is 0, not missing.
        EXPECT_EQ(r[ST_STD], 0.0);
        EXPECT_TRUE(missing(r[ST_SKEWNESS]));
        EXPECT_TRUE(missing(r[ST_KURTOSIS]));
        EXPECT_TRUE(missing(r[ST_VAR])); /* 1 x 0.05 */
        r.st.alpha = 1.0;
        r.run({7.5}, 1.0);
        EXPECT_EQ(r[ST_VAR], 7.5); /* p = 1 clamps to the only value */
    }
    {
        Row r; /* two values: the median comes from the basic statistics */
        r.run({3, 1}, 0.0);
        EXPECT_EQ(r[ST_MIN], 1.0);
        EXPECT_EQ(r[ST_MAX], 3.0);
        EXPECT_EQ(r[ST_MEDIAN], 2.0);
        EXPECT_EQ(r[ST_MEAN], 2.0);
        // The raw sums are 4 and 10, so J = 8 and the variance is 2 / 1.
        EXPECT_DOUBLE_EQ(r[ST_STD], std::sqrt(2.0));
    }
    {
        Row r; /* equal values: the guard gives STD 0 though rounding leaves a variance */
        r.run(std::vector<double>(50, 0.1), 0.0);
        EXPECT_EQ(r[ST_STD], 0.0);
        // A zero deviation cannot standardise the values, so the higher moments are skipped
        // although there are 50 of them.
        EXPECT_TRUE(missing(r[ST_SKEWNESS]));
        EXPECT_EQ(r[ST_VAR], 0.1);
        EXPECT_EQ(r[ST_VAR_L], 0.1);
        EXPECT_EQ(r[ST_ES], 0.1);
    }
    {
        Row r; /* four values: no skewness; five: both moments */
        r.run({1, 2, 4, 8}, 0.0);
        EXPECT_TRUE(missing(r[ST_SKEWNESS]));
        EXPECT_TRUE(missing(r[ST_KURTOSIS]));
        // Six entries with one missing leave five, the smallest count that gets skewness and
        // kurtosis: the limit counts the values that remain.
        const std::vector<double> x = {1, 2, 4, 8, kNaN, 16};
        r.run(x, 0.0);
        expectMoments(r, x);
    }
    {
        Row r; /* every value missing */
        r.run({kNaN, kNaN, kNaN}, 0.0);
        // A count of 0 is a real result here, while the moments, which would need a division by
        // it, are missing.
        EXPECT_EQ(r[ST_NUMPRICE], 0.0);
        EXPECT_TRUE(missing(r[ST_MEAN]));
        EXPECT_TRUE(missing(r[ST_STD]));
        EXPECT_TRUE(missing(r[ST_MIN]));
    }
}

TEST(BuiltInStatistics, MomentsOfAWideSampleAgreeWithLongDoubleSums) {
    std::vector<double> x(2500);
    uint64_t s = 3;
    for (double& v : x) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform.
        // The top 53 bits then become a number in [0, 1), scaled to [-50, 150).
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        v = std::ldexp(static_cast<double>(s >> 11), -53) * 200.0 - 50.0;
        v = v * v * v / 1000.0; /* skewed */
    }
    // One gap among 2500 values checks that the sums and the count both leave it out, hence 2499
    // below.
    x[17] = kNaN;
    Row r;
    r.run(x, 10.0);
    expectMoments(r, x);
    EXPECT_EQ(r[ST_NUMPRICE], 2499.0);
}

TEST(BuiltInStatistics, AlphaDefaultsUpperTailsAndNegation) {
    for (double a : {kNaN, 1.5, -0.1}) {
        Row r; /* a missing or out-of-range ALPHA is 0.05, for the gate too */
        r.st.alpha = a;
        r.run(oneTo(100), 100.0);
        EXPECT_EQ(r.c.alpha, 0.05);
        EXPECT_EQ(r[ST_VAR], 5.0) << a;
        EXPECT_EQ(r[ST_ES], 2.5) << a;
    }
    {
        Row r;
        r.st.alpha = 0.25;
        r.run(oneTo(8), 0.0);
        // An alpha equal to a fixed level appears twice, and the count stays at four.
        EXPECT_EQ(std::vector<double>(r.c.levels, r.c.levels + 4), (std::vector<double>{0.25, 0.25, 0.5, 0.75}));
        r.st.alpha = 0.5;
        r.run(oneTo(8), 0.0);
        EXPECT_EQ(std::vector<double>(r.c.levels, r.c.levels + 4), (std::vector<double>{0.25, 0.5, 0.5, 0.75}));
        r.st.alpha = 0.95;
        r.run(oneTo(8), 0.0);
        EXPECT_EQ(std::vector<double>(r.c.levels, r.c.levels + 4), (std::vector<double>{0.25, 0.5, 0.75, 0.95}));
        r.st.alpha = 0.05;
        r.run(oneTo(8), 0.0);
        EXPECT_EQ(std::vector<double>(r.c.levels, r.c.levels + 4), (std::vector<double>{0.05, 0.25, 0.5, 0.75}));
    }
    /* Upper tails: the flag, an exposure and kind 13 alike use 0.95 for VAR, bounds and ES. */
    for (int32_t flags : {5 | OUTVAR_UPPER_TAIL, OUTVAR_KIND_EXPOSURE, OUTVAR_KIND_13}) {
        Row r;
        r.run(oneTo(100), 100.0, flags);
        EXPECT_EQ(std::vector<double>(r.c.levels, r.c.levels + 4), (std::vector<double>{0.25, 0.5, 0.75, 0.95}));
        // Effective alpha is 0.95, so VAR is the 95th value and ES the mean of 96 to 100, which is
        // 98.
        EXPECT_EQ(r[ST_VAR], 95.0) << flags;
        EXPECT_EQ(r[ST_ES], 98.0) << flags;
        EXPECT_EQ(r[ST_VAR_L], 90.0) << flags;
        EXPECT_EQ(r[ST_VAR_U], 98.0) << flags;
    }
    {
        /* The ES gate takes the effective level: 20 values give an upper-tail ES from x(19) alone. */
        Row r;
        r.run(oneTo(20), 1.0, 5 | OUTVAR_UPPER_TAIL);
        EXPECT_EQ(r[ST_VAR], 19.0);
        EXPECT_EQ(r[ST_ES], 20.0);
        // The same 20 values in the lower tail give int(20 * 0.05) = 1, and ES is left out.
        r.run(oneTo(20), 1.0);
        EXPECT_TRUE(missing(r[ST_ES]));
    }
    {
        Row r; /* negation keeps VAR_L <= VAR <= VAR_U */
        r.run(oneTo(100), 100.0, 5 | OUTVAR_NEGATE_TAIL);
        // The plain run gives 5 with bounds 2 and 10. Negation turns the upper bound into the
        // lower one, -10, and the lower into the upper, -2.
        EXPECT_EQ(r[ST_VAR], -5.0);
        EXPECT_EQ(r[ST_ES], -2.5);
        EXPECT_EQ(r[ST_VAR_L], -10.0);
        EXPECT_EQ(r[ST_VAR_U], -2.0);
        EXPECT_DOUBLE_EQ(r[ST_VARPCT], -0.05);
        std::vector<double> neg = oneTo(100);
        for (double& v : neg) v -= 105.0; /* -104 .. -5: VAR -100 reported as 100 */
        // The fifth smallest of -104 to -5 is -100, reported as 100. The bounds are tested only
        // for their order around it, which would break if they were negated without being
        // exchanged.
        r.run(neg, 1.0, 5 | OUTVAR_NEGATE_TAIL);
        EXPECT_EQ(r[ST_VAR], 100.0);
        EXPECT_LE(r[ST_VAR_L], r[ST_VAR]);
        EXPECT_LE(r[ST_VAR], r[ST_VAR_U]);
    }
    {
        Row r; /* a base of 0 leaves the percentages missing */
        r.run(oneTo(100), 0.0);
        EXPECT_EQ(r[ST_VAR], 5.0);
        // Nothing can be a percentage of 0, yet VAR itself must not be affected.
        EXPECT_TRUE(missing(r[ST_VARPCT]));
        EXPECT_TRUE(missing(r[ST_VARPCT_L]));
        EXPECT_TRUE(missing(r[ST_VARPCT_U]));
    }
}

/* The Hill fit over the m smallest values, written out. */
void expectTail(const Row& r, const std::vector<double>& sorted, int64_t m, double alpha) {
    const double med = r[ST_MEDIAN], sd = r[ST_STD];
    long double s = 0;
    for (int64_t i = 0; i < m; ++i) s += std::log((med - sorted[i]) / sd);
    const long double h = s / m - std::log((med - sorted[m]) / sd);
    const long double a = 1 / h;
    // The share of the sample in the tail over alpha, raised to h, stretches the threshold's
    // distance from the median. With 10 of 100 values and alpha 0.05 the base is 2.
    const long double var = med - std::pow((static_cast<long double>(m) / sorted.size()) / alpha, h) * (med - sorted[m]);
    EXPECT_NEAR(r[ST_TAILINDEX], static_cast<double>(a), 1e-12 * static_cast<double>(a));
    EXPECT_NEAR(r[ST_VAREVT], static_cast<double>(var), 1e-12 * std::fabs(static_cast<double>(var)));
    EXPECT_NEAR(r[ST_CONDEL], static_cast<double>(med - a * (med - var) / (a - 1)), 1e-11);
}

TEST(BuiltInStatistics, ExtremeValueTail) {
    Row r;
    r.st.evtStats = 1;
    r.st.evtCutoff = 10;
    r.run(oneTo(100), 100.0);
    EXPECT_NEAR(r[ST_TAILINDEX], 7.701981236150632, 1e-13);
    EXPECT_NEAR(r[ST_VAREVT], 7.3273754146350285, 1e-13);
    EXPECT_NEAR(r[ST_CONDEL], 0.9602097837932249, 1e-13);
    std::vector<double> sorted(100);
    std::iota(sorted.begin(), sorted.end(), 1.0);
    expectTail(r, sorted, 10, 0.05);
    /* A cutoff of 60 on 100 values reaches past half: m falls back to 10. */
    const double ti = r[ST_TAILINDEX];
    r.st.evtCutoff = 60;
    r.run(oneTo(100), 100.0);
    // Equality is exact because both cutoffs end in the same m = 10 and so in the same arithmetic.
    EXPECT_EQ(r[ST_TAILINDEX], ti);
    /* 1000 values with cutoff 10 fit the 100 smallest against x(100). */
    r.st.evtCutoff = 10;
    std::vector<double> x(1000);
    // 389 and 1000 share no factor, so the remainders run through 0 to 999 once each: an
    // exponential curve in mixed order, without ties.
    for (int i = 0; i < 1000; ++i) x[i] = std::exp(0.004 * ((i * 389) % 1000));
    r.run(x, 1.0);
    std::vector<double> xs = x;
    std::sort(xs.begin(), xs.end());
    expectTail(r, xs, 100, 0.05);
    /* A cutoff below 100 alpha asks for no fit. */
    r.st.evtCutoff = 4;
    r.run(oneTo(100), 100.0);
    // 100 alpha is 5, above the cutoff of 4, so the fit is not started and none of its slots is
    // written.
    EXPECT_TRUE(missing(r[ST_TAILINDEX]));
    EXPECT_TRUE(missing(r[ST_VAREVT]));
    EXPECT_TRUE(missing(r[ST_CONDEL]));
}

TEST(BuiltInStatistics, PresummedAndUnvaluedRows) {
    Row r;
    // Count 4, minimum -1, maximum 3, sum 6, then a sum of squares marked as not available by
    // DBL_MAX and a second one of 14.
    r.v = {4.0, -1.0, 3.0, 6.0, DBL_MAX, 14.0, 0.0};
    r.c = StatsContext{};
    r.c.outVarFlags = 5;
    // This is the length of the block, not the number of values; NUMPRICE has to come from the
    // first double, 4.
    r.c.valueCount = 6;
    r.c.valueVector = r.v.data();
    r.c.statsSettings = &r.st;
    r.c.momentsOnly = r.c.presummed = 1;
    StatsSetLevels(&r.c);
    InitializeStats(&r.c, 3, 0.0, 0.0);
    ASSERT_EQ(StatsRunJob(&r.c), 0);
    EXPECT_EQ(r[ST_NUMPRICE], 4.0);
    EXPECT_EQ(r[ST_MIN], -1.0);
    EXPECT_EQ(r[ST_MAX], 3.0);
    // The mean needs only the sum and the count, 6 / 4, so it survives the missing sum of squares
    // while STD does not.
    EXPECT_EQ(r[ST_MEAN], 1.5);
    EXPECT_TRUE(missing(r[ST_STD])); /* sum of squares not available */
    EXPECT_TRUE(missing(r[ST_VAR]));
    /* A P&L variable takes the sixth double: 14 - 36/4 = 5 over 3. */
    r.c.outVarFlags = 5 | OUTVAR_PNL;
    // The slots start again from missing, so the second run cannot pass on figures left by the
    // first.
    InitializeStats(&r.c, 3, 0.0, 0.0);
    ASSERT_EQ(StatsRunJob(&r.c), 0);
    EXPECT_DOUBLE_EQ(r[ST_STD], std::sqrt(5.0 / 3.0));
    EXPECT_TRUE(missing(r[ST_SKEWNESS]));

    Row u; /* no instrument valued */
    u.v = {1, 2, 3, 4, 5, 0};
    u.c = StatsContext{};
    u.c.valueCount = 5;
    u.c.valueVector = u.v.data();
    u.c.statsSettings = &u.st;
    // Five values are bound, but this mark makes FinishStatistics take the count as 0, which
    // clears the moments that the sums would give.
    u.c.noneValued = 1;
    StatsSetLevels(&u.c);
    InitializeStats(&u.c, 3, 0.0, 0.0);
    ASSERT_EQ(StatsRunJob(&u.c), 0);
    EXPECT_EQ(u[ST_NUMPRICE], 0.0);
    EXPECT_TRUE(missing(u[ST_MEAN]));
    EXPECT_TRUE(missing(u[ST_MEDIAN]));
}

/*
** Presummed blocks (count, minimum, maximum, sum, sum of squares, P&L sum
** of squares): the count truncated, the moments from the sums, a field at
** the largest double not available, and nothing the values would give.
*/
TEST(BuiltInStatistics, PresummedBlocksGiveTheMomentsTheirSumsHold) {
    // Marks an expected missing value in the table; the loop tests such slots by bit pattern
    // because a NaN never compares equal.
    const double m = kNaN;
    const struct {
        const char* what;
        std::vector<double> block;
        int32_t flags;
        double n, min, max, mean, std;
    } cases[] = {
        {"nothing counted", {0, 5, 6, 7, 8, 9}, 5, 0, m, m, m, m},
        {"one value", {1, 4, 4, 4, 16, 0}, 5, 1, 4, 4, 4, 0},
        {"a count truncated", {3.9, 1, 3, 6, 14, 2}, 5, 3, 1, 3, 2, 1},
        {"no minimum", {2, DBL_MAX, 5, 7, 29, 1}, 5, 2, m, 5, 3.5, std::sqrt(4.5)},
        {"equal values", {4, 2, 2, 8, 16, 0}, 5, 4, 2, 2, 2, 0},
        {"profit and loss: the sixth sum", {3, -1, 1, 0, 99, 2}, 5 | OUTVAR_PNL, 3, -1, 1, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Row r;
        r.v = k.block;
        r.v.push_back(50.0);
        r.c = StatsContext{};
        r.c.outVarFlags = k.flags;
        r.c.jobKind = STATS_JOB_STATISTICS;
        r.c.valueCount = 6;
        r.c.valueVector = r.v.data();
        r.c.baseValue = 50.0;
        r.c.statsSettings = &r.st;
        r.c.momentsOnly = r.c.presummed = 1;
        StatsSetLevels(&r.c);
        InitializeStats(&r.c, 3, 0.0, 0.0);
        ASSERT_EQ(StatsRunJob(&r.c), 0);
        EXPECT_EQ(r[ST_NUMPRICE], k.n);
        const struct {
            int slot;
            double want;
        } slots[] = {{ST_MIN, k.min}, {ST_MAX, k.max}, {ST_MEAN, k.mean}, {ST_STD, k.std}};
        for (const auto& x : slots) {
            if (std::isnan(x.want)) EXPECT_TRUE(missing(r[x.slot])) << "slot " << x.slot << ": " << r[x.slot];
            else EXPECT_DOUBLE_EQ(r[x.slot], x.want) << "slot " << x.slot;
        }
        EXPECT_EQ(r[ST_VALUE], 50.0);
        // These need single values or their order, which a block of sums does not have.
        for (int slot : {ST_VAR, ST_MEDIAN, ST_Q1, ST_Q3, ST_ES, ST_SKEWNESS, ST_KURTOSIS})
            EXPECT_TRUE(missing(r[slot])) << "slot " << slot;
    }
}

/* A contribution area of one entry in a test pool. */
struct Area {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    ContribArea a{};
    // Takes M market states and no factors. A constructor cannot use the fatal assertions, which
    // return from the function, so failures are recorded with EXPECT_EQ and the test continues.
    explicit Area(int64_t M) {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"contrib", nullptr);
        EXPECT_EQ(AllocContMeas(&a, pool, 1, M, 0), 0);
    }
    // The area's arrays live in this pool and end with it. The pool goes in the destructor body,
    // before the member k that created it is destroyed.
    ~Area() {
        if (pool) pool->destroy(pool);
    }
};

TEST(ContributionArea, StartsMissingWithUnsetStates) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"contrib", nullptr);
    ASSERT_NE(pool, nullptr);
    ContribArea a{};
    // Three entries, ten states and four factors: K above 0 is needed for the factorContrib rows
    // that the inner loop reads.
    ASSERT_EQ(AllocContMeas(&a, pool, 3, 10, 4), 0);
    for (int e = 0; e < 3; ++e) {
        EXPECT_TRUE(missing(a.topVar[e]));
        EXPECT_TRUE(missing(a.topEs[e]));
        EXPECT_TRUE(missing(a.topBase[e]));
        EXPECT_EQ(a.varStateCount[e], 2);
        EXPECT_EQ(a.varStates[e][0], -1);
        EXPECT_EQ(a.varStates[e][1], -1);
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(missing(a.factorContrib[e][j]));
    }
    pool->destroy(pool);
}

TEST(ContributionArea, MadeOnceForTheRunTypesThatUseThem) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"contrib", nullptr);
    ASSERT_NE(pool, nullptr);
    for (int32_t runType : {2, 3, 6, 10}) {
        ContribArea s{}, p{};
        // The call reports success for these run types and makes nothing, so the return value
        // alone does not show that an area exists.
        EXPECT_EQ(ContVarInitialize(&s, &p, runType, pool, 4, 10, 0), 0);
        EXPECT_EQ(s.varStates, nullptr) << runType;
    }
    ContribArea s{}, p{};
    ASSERT_EQ(ContVarInitialize(&s, &p, 1, pool, 4, 10, 0), 0);
    ASSERT_NE(s.varStates, nullptr);
    ASSERT_NE(p.varStates, nullptr);
    EXPECT_EQ(s.entries, 4);
    int64_t** first = s.varStates;
    ASSERT_EQ(ContVarInitialize(&s, &p, 1, pool, 4, 10, 0), 0);
    // The same pointer proves that the second call allocated nothing new and left the areas in use
    // alone.
    EXPECT_EQ(s.varStates, first); /* kept for the run */
    pool->destroy(pool);
}

TEST(ContributionArea, SubPortfolioRowsAddUpToTheTopRowWithTiesAndMissingPrices) {
    /* Two sub-portfolios over 250 states with many ties; the top row is their sum. */
    const int M = 250;
    std::vector<double> A(M), B(M), T(M);
    for (int j = 0; j < M; ++j) {
        // Small whole numbers make the sums in T exact and repeat often, so sorted neighbours are
        // frequently equal and several states share a value.
        A[j] = static_cast<double>((j * 37) % 11) - 5.0;
        B[j] = static_cast<double>((j * 53) % 7) * 2.0 - 6.0;
        T[j] = A[j] + B[j];
    }
    for (int rule = 1; rule <= 6; ++rule) {
        // Each rule gets its own area, because the states and ES range kept by the top row depend
        // on the rule.
        Area area(M);
        Row top, ra, rb;
        for (Row* r : {&top, &ra, &rb}) r->st.pctlDef = rule;
        // The top row has to run first: the two rows below read the VaR states, ES range and
        // totals that it leaves in the area.
        top.run(T, 10.0, 5, STATS_JOB_PREPASS, &area.a, true);
        const int64_t* vs = area.a.varStates[0];
        ASSERT_NE(vs[0], -1);
        /* The VaR states carry the top row's neighbour values. */
        EXPECT_EQ(T[vs[0]], top.c.levelLowValue[0]) << rule;
        EXPECT_EQ(T[vs[1]], top.c.levelHighValue[0]) << rule;
        EXPECT_EQ(area.a.topValidCount[0], M);
        // The top row is the whole portfolio, so its contribution equals its own VAR and nothing
        // remains without it.
        EXPECT_EQ(top[ST_CONTVAR], top[ST_VAR]);
        EXPECT_EQ(top[ST_INCVAR], top[ST_VAR]);
        EXPECT_EQ(top[ST_VARWO], 0.0);
        EXPECT_EQ(top[ST_CONTES], top[ST_ES]);
        EXPECT_EQ(top[ST_INCES], top[ST_ES]);
        EXPECT_EQ(top[ST_ESWO], 0.0);
        ra.run(A, 4.0, 5, STATS_JOB_STATISTICS, &area.a, false);
        rb.run(B, 6.0, 5, STATS_JOB_STATISTICS, &area.a, false);
        // Both rows are read in the same states with the same weight, so their parts add up to the
        // top VAR even where ties would have allowed other states.
        EXPECT_NEAR(ra[ST_CONTVAR] + rb[ST_CONTVAR], top[ST_VAR], 1e-12) << rule;
        EXPECT_NEAR(ra[ST_CONTES] + rb[ST_CONTES], top[ST_ES], 1e-12) << rule;
        /* The portfolio without A is B: VARWO and ESWO are B's own VAR and ES. */
        EXPECT_EQ(ra[ST_VARWO], rb[ST_VAR]) << rule;
        EXPECT_NEAR(ra[ST_ESWO], rb[ST_ES], 1e-12) << rule;
        EXPECT_EQ(ra[ST_INCVAR], top[ST_VAR] - rb[ST_VAR]) << rule;
        EXPECT_NEAR(ra[ST_INCES], top[ST_ES] - rb[ST_ES], 1e-12) << rule;
        EXPECT_EQ(rb[ST_VARWO], ra[ST_VAR]) << rule;
    }
    /* Missing prices: the differences count only states where both are present. */
    Area area(M);
    Row top, ra;
    std::vector<double> Tm = T, Am = A;
    Tm[3] = kNaN;
    Am[8] = kNaN;
    top.run(Tm, 10.0, 5, STATS_JOB_PREPASS, &area.a, true);
    // One price is missing in the top row, so one state fewer is valid; the sub-portfolio's gap is
    // in another state.
    EXPECT_EQ(area.a.topValidCount[0], M - 1);
    ra.run(Am, 4.0, 5, STATS_JOB_STATISTICS, &area.a, false);
    std::vector<double> d;
    // Top less sub-portfolio is B in each state where both prices exist. Leaving out states 3 and
    // 8 gives 248 differences, and the expected VARWO is their quantile.
    for (int j = 0; j < M; ++j)
        if (j != 3 && j != 8) d.push_back(B[j]);
    std::sort(d.begin(), d.end());
    int64_t lo = 0, hi = 0;
    const double w = GetQuantilePositions(1, &lo, &hi, static_cast<int64_t>(d.size()), 0.05);
    EXPECT_EQ(ra[ST_VARWO], GetQuantile(w, d[lo], d[hi]));
    EXPECT_EQ(ra[ST_NUMPRICE], M - 1.0);
}

TEST(ContributionArea, NoMeasuresWithoutATopVarOrForVariablesThatDoNotAdd) {
    const int M = 20;
    std::vector<double> T = oneTo(M), A(M, 1.0);
    Area area(M);
    Row top, ra;
    top.run(T, 1.0, 5, STATS_JOB_PREPASS, &area.a, true);
    // 20 * 0.05 = 1 is just enough for a VAR, the smallest value, but int(1) = 1 leaves out the
    // ES. The row below therefore gets VaR measures and no ES ones.
    EXPECT_EQ(top[ST_VAR], 1.0);
    EXPECT_EQ(area.a.esFirst[0], -1); /* int(n alpha) = 1: no ES */
    ra.run(A, 1.0, 5, STATS_JOB_STATISTICS, &area.a, false);
    // The sub-portfolio holds 1 in each state, so whichever states the top row picked, its part of
    // the VAR is 1.
    EXPECT_EQ(ra[ST_CONTVAR], 1.0);
    EXPECT_TRUE(missing(ra[ST_CONTES]));
    EXPECT_TRUE(missing(ra[ST_ESWO]));
    /* A variable that does not add up: nothing on either row. */
    Area area2(M);
    top.run(T, 1.0, 5 | 0x20000, STATS_JOB_PREPASS, &area2.a, true);
    EXPECT_TRUE(missing(top[ST_CONTVAR]));
    EXPECT_TRUE(missing(top[ST_VARWO]));
    ra.run(A, 1.0, 5 | 0x20000, STATS_JOB_STATISTICS, &area2.a, false);
    for (int s : {ST_CONTVAR, ST_CONTES, ST_INCVAR, ST_VARWO, ST_ESWO, ST_INCES}) EXPECT_TRUE(missing(ra[s]));
    /* A top row without a VAR leaves its sub-portfolios without measures. */
    Area area3(M);
    // Ten values give n alpha = 0.5, too few for a VAR. The area's topVar stays missing, and the
    // row that reads it must then leave its own measures missing.
    top.run(oneTo(10), 1.0, 5, STATS_JOB_PREPASS, &area3.a, true);
    EXPECT_TRUE(missing(area3.a.topVar[0]));
    ra.run(std::vector<double>(10, 2.0), 1.0, 5, STATS_JOB_STATISTICS, &area3.a, false);
    for (int s : {ST_CONTVAR, ST_CONTES, ST_INCVAR, ST_VARWO, ST_ESWO, ST_INCES}) EXPECT_TRUE(missing(ra[s]));
}

}  // namespace
