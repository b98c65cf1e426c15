/*
** The tree quantile against the quantile step: for seeded values with ties,
** random counts and levels under every percentile rule, its quantile is
** the one the row's statistics job finds at the same level, both tails
** and the central levels, and its MIN, MAX, sum and sum of squares are the
** values'; neighbours outside the values are refused.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "grid/control/ostrelstatnames.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstsort.h"
#include "grid/stats/qovstvar.h"
#include "grid/stats/quantile_test.h"
#include "testkit.h"

namespace {

using stattest::Lcg;

/* The quantile at alpha as the row's statistics job computes it (the quantile step sorts and interpolates). */
double byStatisticsJob(const std::vector<double>& values, int32_t rule, double alpha) {
    StatsSettings st{rule, 0, 10, 0, alpha};
    std::vector<double> v = values, diff(values.size() + 1, 0.0);
    v.push_back(0.0);
    StatsContext c{};
    c.outVarFlags = 5;
    c.jobKind = STATS_JOB_STATISTICS;
    c.valueCount = static_cast<int32_t>(values.size());
    c.valueVector = v.data();
    c.diffBuffer = diff.data();
    c.statsSettings = &st;
    StatsSetLevels(&c);
    InitializeStats(&c, 1, 0, 0);
    EXPECT_EQ(StatsRunJob(&c), 0);
    return c.alphaQuantile;
}

TEST(TreeQuantile, EqualsTheQuantileStepForRandomCountsLevelsAndRules) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"StatCtxPool", nullptr);
    Lcg g{314};
    int32_t tails = 0, central = 0;
    for (int32_t round = 0; round < 400; ++round) {
        const int32_t n = 1 + static_cast<int32_t>(g.uniform() * 300);
        const int32_t rule = 1 + static_cast<int32_t>(g.uniform() * 6);
        const double alpha = round % 10 == 0 ? 0.5 : 0.001 + 0.998 * g.uniform();
        const int32_t distinct = g.uniform() < 0.3 ? 5 : 1 << 20;
        std::vector<double> x(static_cast<size_t>(n));
        for (double& v : x) v = static_cast<double>(g.next() % static_cast<uint64_t>(distinct)) - distinct / 2;
        SCOPED_TRACE(testing::Message() << n << " values, rule " << rule << ", level " << alpha);
        StatsContext c{};
        std::vector<double> v = x;
        c.valueCount = n;
        c.valueVector = v.data();
        c.ctxPool = pool;
        c.levelCount = 1;
        c.levels[0] = alpha;
        int64_t lo = 0, hi = 0;
        c.levelWeight[0] = GetQuantilePositions(rule, &lo, &hi, n, alpha);
        c.levelLowIndex[0] = static_cast<double>(lo);
        c.levelHighIndex[0] = static_cast<double>(hi);
        ASSERT_EQ(PartialTreeQuantile(&c), 0);
        EXPECT_EQ(c.alphaQuantile, byStatisticsJob(x, rule, alpha));
        EXPECT_EQ(v, x) << "the values keep their order";
        EXPECT_EQ(c.statSlots[ST_MIN], *std::min_element(x.begin(), x.end()));
        EXPECT_EQ(c.statSlots[ST_MAX], *std::max_element(x.begin(), x.end()));
        double sum = 0, squares = 0;
        for (double y : x) {
            sum += y;
            squares += y * y;
        }
        EXPECT_EQ(c.statSlots[ST_MEAN], sum);
        EXPECT_EQ(c.statSlots[ST_STD], squares);
        (alpha > 0.25 && alpha < 0.75 ? central : tails) += 1;
    }
    EXPECT_GT(tails, 100);
    EXPECT_GT(central, 50);
    /* 1..100 at 0.05 under the first rule: x(5), as the quantile step reads it */
    std::vector<double> hundred(100);
    std::iota(hundred.begin(), hundred.end(), 1.0);
    std::reverse(hundred.begin(), hundred.end());
    StatsContext c{};
    c.valueCount = 100;
    c.valueVector = hundred.data();
    c.ctxPool = pool;
    c.levels[0] = 0.05;
    int64_t lo = 0, hi = 0;
    c.levelWeight[0] = GetQuantilePositions(1, &lo, &hi, 100, 0.05);
    c.levelLowIndex[0] = static_cast<double>(lo);
    c.levelHighIndex[0] = static_cast<double>(hi);
    ASSERT_EQ(PartialTreeQuantile(&c), 0);
    EXPECT_EQ(c.alphaQuantile, 5.0);
    /* neighbours beyond the values or out of order */
    for (const auto& [l, h] :
         {std::pair{99.0, 100.0}, std::pair{5.0, 4.0}, std::pair{-1.0, 0.0}, std::pair{3.0, 5.0}}) {
        c.levelLowIndex[0] = l;
        c.levelHighIndex[0] = h;
        EXPECT_EQ(PartialTreeQuantile(&c), -1) << l << " " << h;
    }
    pool->destroy(pool);
}

}  // namespace
