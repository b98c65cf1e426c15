/*
** The query sums' addition: S-missing sources and cells, missing values
** in state and base-case cells, the cash weight, weighted entries and the
** tiny floor, saturation, and the position value statistics.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "grid/pricing/qovrsk.h"
#include "skmem.h"

namespace {

uint64_t bits(double x) {
    uint64_t b = 0;
    memcpy(&b, &x, 8);
    return b;
}

const double kS = skMissVal('S');
const double kM = skMissVal(0);
constexpr double kHuge = 1.7976931348623157e308;

TEST(QueryAddition, MissingSaturationCashAndWeightsFollowTheirRules) {
    NameInfo descs[3]{};
    descs[1].attr[3] = 0x1000000;   /* value weighted */
    descs[2].attr[3] = 0x800000;    /* exposure weighted */
    struct Case {
        const char* what;
        std::vector<double> d, s, want;
        int32_t plain, cash, skip;
    } cases[] = {
        {"an S-missing source marks an empty cell", {0, 0}, {kS, 1}, {kS, kS}, 1, -1, 0},
        {"an S-missing source leaves a filled cell", {5, 0}, {kS, 1}, {5, 0}, 1, -1, 0},
        {"an S-missing cell starts from zeros", {kS, kS}, {1, 2}, {1, 2}, 1, -1, 0},
        {"a missing source makes a state cell missing", {1, 1}, {kM, 1}, {kM, 2}, 1, -1, 0},
        {"and leaves a base-case cell", {1, 1}, {kM, 1}, {1, 2}, 1, -1, 1},
        {"a missing cell stays missing", {kM, 1}, {3, 1}, {kM, 2}, 1, -1, 0},
        {"saturation before the add", {9e307, 1}, {1, 9e307}, {kHuge, kHuge}, 1, -1, 0},
        {"the cash value joins the value", {10, 0, 0}, {2, 0, 3}, {15, 0, 3}, 1, 2, 0},
        {"a missing cash value: state cell missing", {10, 0, 0}, {2, 0, kM}, {kM, 0, kM}, 1, 2, 0},
        {"a missing cash value: base cell kept", {10, 0, 0}, {2, 0, kM}, {10, 0, 0}, 1, 2, 1},
        {"a tiny weighted value adds nothing", {0, 7, 1}, {4, 1e-160, 1e-160}, {4, 7, 1}, 0, -1, 0},
        {"a tiny plain value is added", {0, 7, 1}, {4, 1e-160, 1e-160}, {4, 7 + 1e-160, 1 + 1e-160}, 1, -1, 0},
        {"weighted by the value and the exposure", {0, 1, 1}, {4, 2, 3}, {4, 9, 1 + 3 * 3}, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddQueryContext ctx{};
        ctx.plainAdd = c.plain;
        ctx.cashIndex = c.cash;
        ctx.valueIndex = 0;
        ctx.exposureIndex = 2;
        ctx.stateDescs = descs;
        ctx.weights = ctx.mtmWeights = c.s.data();
        std::vector<double> d = c.d;
        EXPECT_EQ(AddQueryVector(d.data(), c.s.data(), static_cast<int64_t>(d.size()), &ctx, 1, c.skip), 0);
        for (size_t k = 0; k < d.size(); ++k) EXPECT_EQ(bits(d[k]), bits(c.want[k])) << k << ": " << d[k];
    }
}

TEST(QueryAddition, PositionValueStatisticsAndTheirMerge) {
    InstStats st{kM, kM, kM};
    const double big[2] = {2e154, 0};
    AddQueryVectorIS(&st, big, -1);
    EXPECT_EQ(st.minimum, 2e154);
    EXPECT_EQ(st.maximum, 2e154);
    EXPECT_EQ(bits(st.sumSquares), bits(kM)) << "a square too large to start from";
    st.sumSquares = 1;
    AddQueryVectorIS(&st, big, -1);
    EXPECT_EQ(st.sumSquares, kHuge);
    InstStats c{kM, kM, kM};
    const double v[3] = {3, 0, -1}, missingCash[3] = {3, 0, kM};
    AddQueryVectorIS(&c, v, 2);
    AddQueryVectorIS(&c, missingCash, 2);
    EXPECT_EQ(c.minimum, 2);
    EXPECT_EQ(c.maximum, 2);
    EXPECT_EQ(c.sumSquares, 4) << "a missing cash value adds nothing";
    const double w[1] = {-5};
    AddQueryVectorIS(&c, w, -1);
    EXPECT_EQ(c.minimum, -5);
    EXPECT_EQ(c.sumSquares, 29);

    InstStats d{kM, 4, kM};
    const InstStats s{1, kM, 9};
    MergeBCInstStats(&d, &s);
    EXPECT_EQ(d.minimum, 1);
    EXPECT_EQ(d.maximum, 4) << "a missing source keeps the cell's";
    EXPECT_EQ(d.sumSquares, 9);
    const InstStats large{0, 10, 9e307};
    MergeBCInstStats(&d, &large);
    EXPECT_EQ(d.minimum, 0);
    EXPECT_EQ(d.maximum, 10);
    EXPECT_EQ(d.sumSquares, kHuge);
}

}  // namespace
