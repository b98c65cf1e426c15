/*
** The query sums' addition: S-missing sources and cells, missing values
** in state and base-case cells, the cash weight, weighted entries and the
** tiny floor, saturation, and the position value statistics. The
** query-stage runs of one position: the price mapping, the delta-normal
** cube without runs, and when the class values are written.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/query/qovrskccvars.h"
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

/* What each query-stage run saw: its output vector and its state number. */
struct StageRun {
    std::vector<double> out;
    int32_t state;
};
std::vector<StageRun> gStageRuns;

QovStatus recordStage(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    gStageRuns.push_back({std::vector<double>(t->queryOutVec, t->queryOutVec + t->queryOutCount), t->simTime.stateIndex});
    return QOV_OK;
}

/*
** One thread with one query-stage method and one numeric class variable
** (an addend without levels writes its missing value "_"): the prices of
** a state reach the output vector through the cube's mapping, in order
** without one, a -1 entry dropping its value; the base case maps its
** mark-to-market values too. The class values are written for the base
** case and an addend's first state only; a delta-normal cube runs nothing.
*/
TEST(QueryStageRun, PricesThroughTheMappingClassValuesOnTheFirstStateAndNoRunsForDeltaNormal) {
    qovrsktest::Core c(1);
    ASSERT_EQ(c.start(), QOV_OK);
    ThreadCtx* t = c.q.threads[0];
    CCVarEntry entry{};
    entry.numeric = 1;
    entry.width = 8;
    CCVarLevels cv{};
    cv.K = cv.positionK = 1;
    cv.v = &entry;
    c.q.ccvars = &cv;
    c.q.classAreaLength = 8;
    c.q.runMethod = recordStage;
    MethodSpec* methods[1] = {nullptr};
    ThreadTask task{};
    task.methodCount = 1;
    task.methods = methods;
    t->task = &task;
    constexpr int64_t Q = 4, V = 3, M = 2;
    const double prices[V] = {10, 20, 30}, mtm[M] = {7, 8};
    const int32_t map[V] = {2, -1, 0}, mtmMap[M] = {1, 0};
    const double scribble = 1.0, written = skMissVal('_');
    struct Case {
        const char* what;
        bool mapped;
        int32_t j, i, first, method;
        std::vector<double> want, wantMtm;
        bool classWritten;
        int32_t runs;
    } cases[] = {
        {"no mapping: the prices in order", false, 0, 1, 0, 0, {10, 20, 30, 0}, {}, false, 1},
        {"the mapping, -1 dropping the second value", true, 0, 1, 0, 0, {30, 0, 10, 0}, {}, false, 1},
        {"an addend's first state writes the class values", true, 0, 0, 1, 0, {30, 0, 10, 0}, {}, true, 1},
        {"the base case maps its mark-to-market values", true, -1, -1, 0, 0, {30, 0, 10, 0}, {8, 7}, true, 1},
        {"a delta-normal cube runs no method", true, 0, 0, 1, 10, {30, 0, 10, 0}, {}, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CubeCtx cube{};
        if (k.mapped) {
            cube.priceMap = map;
            cube.mtmMap = mtmMap;
        }
        c.q.shape.stateGenMethod = k.method;
        gStageRuns.clear();
        ASSERT_EQ(SetupQueryForPos(t, Q, M), QOV_OK);
        ASSERT_NE(t->posFullRow, nullptr);
        memcpy(t->posFullRow, &scribble, 8);
        for (int64_t m = 0; m < Q; ++m) t->queryOutVec[m] = -1;
        EXPECT_EQ(UpdateQueryForPos(t, &cube, nullptr, k.j, k.i, prices, V, k.j < 0 ? mtm : nullptr, M, k.first), QOV_OK);
        EXPECT_EQ(std::vector<double>(t->queryOutVec, t->queryOutVec + Q), k.want);
        if (!k.wantMtm.empty()) {
            EXPECT_EQ(std::vector<double>(t->queryMtmVec, t->queryMtmVec + M), k.wantMtm);
        }
        ASSERT_EQ(static_cast<int32_t>(gStageRuns.size()), k.runs);
        double cls = 0;
        memcpy(&cls, t->posFullRow, 8);
        EXPECT_EQ(bits(cls), bits(k.classWritten ? written : scribble)) << "the class value of the row";
        if (k.runs == 0) continue;
        EXPECT_EQ(gStageRuns[0].out, k.want) << "the method sees the mapped prices";
        EXPECT_EQ(gStageRuns[0].state, k.j < 0 ? -2 : k.i + 1);
    }
    t->task = nullptr;
    c.q.ccvars = nullptr;
}

}  // namespace
