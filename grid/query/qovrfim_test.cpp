/*
** Tests of the importance pieces: the measure at its two ends and in
** between, the classes at their boundaries, the top lists' order with
** ties and drops, the shares of the factors and the factors of a layout.
*/
#include "grid/query/qovrfim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(RiskFactorImportance, TheMeasureIsOneForADependentPairZeroForIndependenceAndForNoValues) {
    std::vector<int32_t> diagonal(25, 0), uniform(25, 4), empty(25, 0), half(25, 0);
    // Index 6a is cell (a, a). Five cells of 7 out of 35 give p = 0.2 each, and 5 x 0.2 x ln(0.2 /
    // 0.04) is ln 5, hence a measure of 1.
    for (int32_t a = 0; a < 5; ++a) diagonal[static_cast<size_t>(a * 6)] = 7;
    /* two classes of the factor for each value class: p = 0.1 in ten cells */
    for (int32_t a = 0; a < 5; ++a) half[static_cast<size_t>(a * 5 + a)] = half[static_cast<size_t>(a * 5 + (a + 1) % 5)] = 3;
    EXPECT_DOUBLE_EQ(RfimMeasure(diagonal.data()), 1.0);
    // Each p is 4 / 100, which the tolerance test skips, so the sum stays exactly 0 and needs no
    // margin.
    EXPECT_EQ(RfimMeasure(uniform.data()), 0.0);
    EXPECT_EQ(RfimMeasure(empty.data()), 0.0);
    // Ten cells of 3 out of 30 add 0.1 x ln 2.5 each, about 0.569 after the division by ln 5.
    EXPECT_NEAR(RfimMeasure(half.data()), std::log(2.5) / std::log(5.0), 1e-15);
}

TEST(RiskFactorImportance, AValueIsInTheClassOfTheBoundariesItIsNotBelow) {
    struct Case {
        double z;
        int32_t cls;
    } cases[] = {{-10, 0}, {-0.8416212335729142 * 2 + 1 - 1e-9, 0}, {-0.8416212335729142 * 2 + 1, 1},
                 {1, 2},   {0.2533471031940074 * 2 + 1, 3},         {0.8416212335729142 * 2 + 1, 4},
                 {1e300, 4}};
    // Mean 1 and deviation 2 put the boundaries near -0.683, 0.493, 1.507 and 2.683; a value
    // exactly on one belongs to the class above it.
    for (const Case& c : cases) EXPECT_EQ(RfimClass(c.z, 1.0, 2.0), c.cls) << c.z;
}

TEST(RiskFactorImportance, ATopListKeepsTheLargestMeasuresTheLastOfEqualOnesFirst) {
    std::vector<double> m(3, 0.0);
    std::vector<int32_t> f(3, 0);
    const struct {
        int32_t number;
        double x;
    } offers[] = {{10, 0.5}, {11, 0.2}, {12, 0.5}, {13, 0.9}, {14, 0.1}, {15, 0.2}};
    // After the third offer the list holds 12, 10, 11. Factor 13 pushes out 11, and the last two
    // offers fall below the remaining 0.5.
    for (const auto& o : offers) RfimInsertMeasure(o.number, m.data(), f.data(), 3, o.x);
    EXPECT_EQ(f, (std::vector<int32_t>{13, 12, 10}));
    EXPECT_EQ(m, (std::vector<double>{0.9, 0.5, 0.5}));
    double one = 0.0;
    int32_t n = 0;
    // With N = 0 the function must return before it reads the entry at N - 1.
    RfimInsertMeasure(7, &one, &n, 0, 1.0);
    EXPECT_EQ(n, 0) << "a list of no entries keeps none";
}

TEST(RiskFactorImportance, TheFactorsAreSplitInBlocksTheFirstPositionsTakingOneMore) {
    struct Case {
        int32_t count, A, p, first, n;
    } cases[] = {{10, 3, 0, 0, 4}, {10, 3, 1, 4, 3}, {10, 3, 2, 7, 3}, {3, 4, 3, 3, 0},
                 {3, 4, 2, 2, 1},  {5, 1, 0, 0, 5},  {5, 2, -1, 0, 0}, {5, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        // Starting from -1 shows that first is written even when the position gets no items.
        int32_t first = -1;
        EXPECT_EQ(RfimShareOf(c.count, c.A, c.p, &first), c.n) << c.count << " " << c.A << " " << c.p;
        EXPECT_EQ(first, c.first);
    }
}

TEST(RiskFactorImportance, TheFactorsAreTheColumnsFromTwoUpToTheFirstOfAKindAboveEight) {
    NameInfo v[6]{};
    for (int32_t i = 0; i < 6; ++i) {
        // Column 4 ends the scan, so column 5 is not counted although its kind is 8 again.
        v[i].kind = static_cast<uint8_t>(i == 4 ? 9 : 8);
        // The offset 16i over 8 is element 2i, so columns 2 and 3 map to elements 4 and 6.
        v[i].attr[1] = 16 * i;
    }
    int32_t numbers[6], slots[6];
    ASSERT_EQ(RfimRiskFactors(v, 6, 6, numbers, slots), 2);
    EXPECT_EQ(numbers[0], 2);
    EXPECT_EQ(numbers[1], 3);
    EXPECT_EQ(slots[0], 4) << "the byte offset over 8";
    EXPECT_EQ(slots[1], 6);
    EXPECT_EQ(RfimRiskFactors(v, 6, 3, numbers, slots), 1) << "not beyond the market-state columns";
}

}  // namespace
