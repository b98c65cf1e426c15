/*
** Tests of dimension points and grid interpolation: finding and walking
** dimensions, and values on a grid at nodes, between them, at its edges,
** just outside, at missing corners and for points of the wrong shape.
*/
#include "rskeds.h"

#include <cmath>
#include <memory>

#include "qovimage.h"
#include "riskkit.h"
#include "support/skmem.h"
#include "risktest.h"

namespace {

class Points : public RiskSessionTest {
protected:
    RiskPoint* point(std::initializer_list<double> values) {
        RiskPoint* p = nullptr;
        EXPECT_EQ(allocate_point(rs, &p), 0);
        int i = 0;
        for (double v : values) {
            const char* names[] = {"Maturity", "Strike", "Third"};
            EXPECT_EQ(insert_dimension_into_point(rs, p, names[i], static_cast<int64_t>(std::strlen(names[i])), i, nullptr, v), 0);
            ++i;
        }
        return p;
    }
};

TEST_F(Points, DimensionsAreFoundWithoutRegardToCaseAndWalkedInOrder) {
    RiskPoint* p = point({2.5, 7.0});
    EXPECT_EQ(num_dimensions_in_point(p), 2);
    EXPECT_EQ(num_dimensions_in_point(nullptr), 0);
    ASSERT_NE(get_dimension(p, "MATURITY", -1), nullptr);
    EXPECT_EQ(get_dimension(p, "maturity", 8), get_dimension(p, "Maturity", -1));
    EXPECT_EQ(get_dimension(p, "Maturit", 7), nullptr);   /* another length never matches */
    EXPECT_EQ(get_dimension(nullptr, "Maturity", -1), nullptr);
    ASSERT_NE(get_dimension_value_addr(p, "strike", -1), nullptr);
    EXPECT_EQ(*get_dimension_value_addr(p, "strike", -1), 7.0);
    EXPECT_EQ(get_first_dimension_in_point(p)->value, 2.5);
    RiskDimension* second = get_next_dimension_in_point(p);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->unit, 1);
    EXPECT_EQ(get_next_dimension_in_point(p), nullptr);
    EXPECT_EQ(p->cursor, second);   /* the cursor stays on the last */
    RiskPoint* empty = point({});
    EXPECT_EQ(get_first_dimension_in_point(empty), nullptr);
    EXPECT_EQ(get_next_dimension_in_point(empty), nullptr);
}

TEST_F(Points, GridValuesAreInterpolatedBetweenTheBracketingNodes) {
    const double xs[] = {1, 2, 4}, ys[] = {10, 20};
    /* value(i, j) = x + y at the nodes, x running fastest. */
    const double values[] = {11, 12, 14, 21, 22, 24};
    RskInterpGrid g{values, 3, 2, xs, ys};
    const double m = skmissv_struct[SKMISS_STANDARD];
    struct Case {
        double x, y, want;
    } cases[] = {
        {2, 10, 12},               /* on a node */
        {2 + 5e-9, 20, 22},        /* within the tolerance of a node: its value unchanged */
        {3, 15, 18},               /* between nodes in both directions */
        {4, 20, 24},               /* the last coordinate: between the last two columns */
        {4 + 1e-9, 10, 14},        /* 1e-9 beyond the last coordinate is still inside */
        {4 + 1e-7, 10, m},         /* 1e-7 beyond: missing */
        {1, 9.99, m},
    };
    for (const Case& c : cases) {
        const double got = zinterpolate(&g, point({c.x, c.y}));
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.x << "," << c.y;
        else EXPECT_NEAR(got, c.want, 1e-7) << c.x << "," << c.y;
    }
    EXPECT_TRUE(messages(598, 1607).empty());   /* outside the grid: silently missing */
    /* A missing corner used gives missing; one elsewhere does not matter. */
    double holes[] = {11, 12, 14, 21, 22, m};
    RskInterpGrid h{holes, 3, 2, xs, ys};
    EXPECT_TRUE(std::isnan(zinterpolate(&h, point({3, 15}))));
    EXPECT_NEAR(zinterpolate(&h, point({1.5, 15})), 16.5, 1e-9);
    /* A single column along y has both bracket indexes 0. */
    const double one[] = {5, 6};
    RskInterpGrid col{one, 1, 2, xs, ys};
    EXPECT_NEAR(zinterpolate(&col, point({1, 15})), 5.5, 1e-9);
}

TEST_F(Points, PointsOfAnotherShapeGiveMessage1600AndMissing) {
    const double xs[] = {1, 2}, ys[] = {1, 2}, values[] = {1, 2, 3, 4};
    RskInterpGrid g{values, 2, 2, xs, ys};
    EXPECT_TRUE(std::isnan(zinterpolate(&g, point({1.5}))));
    EXPECT_TRUE(std::isnan(zinterpolate(&g, point({1.5, 1.5, 1.5}))));
    EXPECT_EQ(messages(598, 1600).size(), 2u);
}

}  // namespace
