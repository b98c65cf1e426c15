/*
** The cash-flow yield solver: known yields by refinement and straight from
** a scan, the downward and far scans, targets out of reach, the mixed-sign
** search, and the inputs refused, as one table; the yield of a solved case
** discounts the flows back to the target.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "grid/stats/rskzytm.h"

namespace {

bool isMissing(double x) { return x != x; }

struct YieldCase {
    const char* what;
    int32_t compounding;
    std::vector<double> times, amounts;
    double target;
    int32_t status;
    double yield;      /* NaN: the missing value */
    double tolerance;  /* 0: exact */
};

TEST(CashFlowYield, KnownSchedulesGiveTheirYieldsOrTheStatedOutcome) {
    const double nan = std::nan("");
    const YieldCase cases[] = {
        {"refined", 1, {1, 2, 3}, {5, 5, 105}, 95, 0, 0.0690184245, 1e-10},
        {"tenth rate of the upward scan", 1, {1, 2, 3}, {5, 5, 105}, 100, 0, 0.049999999999999996, 0},
        {"undiscounted sum", 1, {1, 2, 3}, {5, 5, 105}, 115, 0, 0, 0},
        {"continuous", 2, {1, 2, 3}, {5, 5, 105}, 95, 0, std::log(1.0690184245), 1e-9},
        {"downward scan", 1, {0.5}, {100}, 150, 0, 4.0 / 9.0 - 1, 1e-10},
        {"beyond -0.9", 1, {1}, {10}, 200, 0, nan, 0},
        {"a rate of the far scan", 1, {1}, {10}, 0.1, 0, 99, 0},
        {"beyond 500", 1, {1}, {100}, 0.1, 0, nan, 0},
        {"mixed signs", 1, {1, 2}, {-100, 250}, 100, 0, 0.1583123952, 1e-9},
        {"empty, target 0", 1, {}, {}, 0, 0, 0, 0},
        {"empty, target 1", 1, {}, {}, 1, 2, nan, 0},
        {"compounding 3", 3, {1}, {100}, 90, 2, nan, 0},
        {"negative time", 1, {-1}, {100}, 90, 2, nan, 0},
        {"missing target", 1, {1}, {100}, nan, 2, nan, 0},
        {"tiny amounts, target 1", 1, {1, 2}, {1e-9, 1e-9}, 1, 0, nan, 0},
        {"tiny amounts with a negative one", 1, {1, 2}, {-1e-9, 1e-9}, 1, 1, nan, 0},
    };
    for (const YieldCase& c : cases) {
        double y = 0;
        int32_t status = -1;
        rskzytm(&y, c.compounding, static_cast<int32_t>(c.times.size()), c.times.data(), c.amounts.data(), &c.target,
                &status);
        EXPECT_EQ(status, c.status) << c.what;
        if (c.status != 0) continue;
        if (isMissing(c.yield)) {
            EXPECT_TRUE(isMissing(y)) << c.what << ": " << y;
        } else if (c.tolerance == 0) {
            EXPECT_EQ(y, c.yield) << c.what;
        } else {
            EXPECT_NEAR(y, c.yield, c.tolerance) << c.what;
        }
    }
}

TEST(CashFlowYield, TheYieldDiscountsTheFlowsToTheTargetAndTinyNegativeAmountsOnlyChooseTheSearch) {
    const double times[] = {0.5, 1.5, 2.5, 3.5};
    const double amounts[] = {4, 4, 4, 104};
    const double target = 97.25;
    double y = 0;
    int32_t status = -1;
    rskzytm(&y, 1, 4, times, amounts, &target, &status);
    ASSERT_EQ(status, 0);
    double pv = 0;
    for (int i = 0; i < 4; ++i) pv += amounts[i] * std::pow(1 + y, -times[i]);
    EXPECT_NEAR(pv, target, 1e-7);
    /* a -1e-9 amount is left out of the sums but makes the search the mixed-sign one, with the same answer */
    const double times2[] = {0.5, 1.5, 2.5, 3.5, 1};
    const double amounts2[] = {4, 4, 4, 104, -1e-9};
    double y2 = 0;
    rskzytm(&y2, 1, 5, times2, amounts2, &target, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(y2, y, 1e-9);
}

}  // namespace
