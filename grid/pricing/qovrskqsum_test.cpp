/*
** The query sums' addition: S-missing sources and cells, missing values
** in state and base-case cells, the cash weight, weighted entries and the
** tiny floor, saturation, and the position value statistics. The
** query-stage runs of one position: the price mapping, the delta-normal
** cube without runs, and when the class values are written. A stress
** cube summed by thread 0 into the query states of its rows.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrsknet.h"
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

/*
** The plain block addition over lengths around its four-value steps (and
** its eight-value steps where the processor has the wider registers):
** every sum the same double as one value at a time; one value missing or
** at the saturation bound on either side, in a step's lane or in the tail,
** leaves every cell as it was and answers false.
*/
TEST(QueryAddition, APlainBlockAddsEveryValueOrLeavesTheBlockAsItWas) {
    for (const bool wide : {false, true}) {
        if (wide && !QueryWideLanes()) continue;
        SCOPED_TRACE(wide ? "wide lanes" : "baseline lanes");
        const double kBound = 8.988465674311578e307;
        const int64_t lengths[] = {0, 1, 3, 4, 5, 8, 11, 1003};
        const double spoilers[] = {
            kM, kS, kBound, kHuge, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
        for (const int64_t n : lengths) {
            std::vector<double> d0(static_cast<size_t>(n)), s0(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                /* signs, magnitudes from subnormal to just under the bound, sums that round */
                const double m = 0.1 + static_cast<double>(i % 50);
                d0[i] = (i % 3 == 0 ? -1 : 1) * m * (i % 7 == 0 ? 1e-310 : i % 5 == 0 ? 1e306 : 1.0 / 3);
                s0[i] = (i % 2 == 0 ? 1 : -1) * (i % 11 == 0 ? 8.9e307 : m * 1e-3);
            }
            {
                SCOPED_TRACE(n);
                std::vector<double> d = d0;
                EXPECT_TRUE(QueryAddPlainBlockLanes(d.data(), s0.data(), n, wide));
                for (int64_t i = 0; i < n; ++i) {
                    const double want = d0[i] + s0[i];
                    EXPECT_EQ(bits(d[i]), bits(want)) << i;
                }
            }
            /* a spoilt value first, in the middle of a step, last */
            const int64_t places[] = {0, n / 2, n - 1};
            for (const int64_t at : places) {
                if (at < 0 || at >= n) continue;
                for (const double x : spoilers)
                    for (int side = 0; side < 2; ++side) {
                        SCOPED_TRACE(::testing::Message() << "n " << n << " at " << at << " side " << side << " " << x);
                        std::vector<double> d = d0, s = s0;
                        (side == 0 ? d : s)[at] = x;
                        const std::vector<double> before = d;
                        EXPECT_FALSE(QueryAddPlainBlockLanes(d.data(), s.data(), n, wide));
                        for (int64_t i = 0; i < n; ++i) EXPECT_EQ(bits(d[i]), bits(before[i])) << i;
                    }
            }
        }
    }
}

/*
** The one-pass addition of values known to pass the check, over lengths
** around its lane groups: every sum the plain block addition's, bit for
** bit, and true unless a sum reaches the saturation bound, in a lane or in
** the tail (the sum still made as the plain one). The check alone refuses
** one missing or too large value wherever it lies.
*/
TEST(QueryAddition, KnownPlainValuesAddInOnePassAndTellWhetherTheSumsStayBelowTheBound) {
    for (const bool wide : {false, true}) {
        if (wide && !QueryWideLanes()) continue;
        SCOPED_TRACE(wide ? "wide lanes" : "baseline lanes");
        const double kBound = 8.988465674311578e307;
        const int64_t lengths[] = {0, 1, 3, 4, 7, 8, 9, 16, 19, 1003};
        const double spoilers[] = {
            kM, kS, kBound, kHuge, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
        for (const int64_t n : lengths) {
            std::vector<double> d0(static_cast<size_t>(n)), s0(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                const double m = 0.1 + static_cast<double>(i % 50);
                d0[i] = (i % 3 == 0 ? -1 : 1) * m * (i % 7 == 0 ? 1e-310 : 1.0 / 3);
                s0[i] = (i % 2 == 0 ? 1 : -1) * (i % 11 == 0 ? 8.9e307 : m * 1e-3);
            }
            const int64_t places[] = {-1, 0, n / 2, n - 1};
            for (const int64_t at : places) {
                if (at >= n) continue;
                SCOPED_TRACE(::testing::Message() << "n " << n << " crossing at " << at);
                std::vector<double> d = d0, s = s0;
                /* two halves of the bound: each passes the check, their sum does not */
                if (at >= 0) d[at] = s[at] = 4.5e307;
                EXPECT_TRUE(QueryValuesPlainLanes(d.data(), n, wide));
                EXPECT_TRUE(QueryValuesPlainLanes(s.data(), n, wide));
                std::vector<double> plain = d;
                ASSERT_TRUE(QueryAddPlainBlockLanes(plain.data(), s.data(), n, wide));
                EXPECT_EQ(QueryAddKnownPlainLanes(d.data(), s.data(), n, wide), at < 0);
                for (int64_t i = 0; i < n; ++i) EXPECT_EQ(bits(d[i]), bits(plain[i])) << i;
            }
            for (const int64_t at : places) {
                if (at < 0 || at >= n) continue;
                for (const double x : spoilers) {
                    SCOPED_TRACE(::testing::Message() << "n " << n << " at " << at << " " << x);
                    std::vector<double> s = s0;
                    s[at] = x;
                    EXPECT_FALSE(QueryValuesPlainLanes(s.data(), n, wide));
                }
            }
        }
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

namespace {

/*
** A stress cube of six positions on a Captain of T pricing threads (the
** rows shared out in order, the first threads one more), priced under two
** added scenarios of two steps and one: each thread's contexts hold its
** rows' scenario prices, its base-only block their base case. The query reads
** the cube's three scenario rows as its states.
*/
constexpr int32_t kStressP = 6, kStressRows = 3, kStressV = 2, kStressX = 1;

double stressPrice(int32_t p, int32_t row, int32_t m) { return 100.0 * p + 10 * row + m + 1; }
double stressBaseValue(int32_t p, int32_t m) { return 1000.0 + 100 * p + m; }

struct StressCaptain {
    qovrsktest::Core core;
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    QoveavlExt* avl = nullptr;
    CpnScenario scen[2]{};
    std::vector<ScenPricingCtx> contexts[2];
    std::vector<std::vector<double>> rows[2];           /* [scenario][thread] */
    std::vector<double*> rowPtr[2];                     /* [scenario][thread] (one cube each) */
    std::vector<int64_t> sizes[2];
    std::vector<std::vector<double>> base;              /* [thread] */
    std::vector<double*> basePtr;
    std::vector<int32_t> first, count;
    std::vector<int32_t> a, b, levels, pass{kStressP};
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    uint8_t flags[kStressP]{};
    CubeQueryCtx ctx{};
    QueryCubes q{};
    OSTREL_CROSINFO record{};
    std::vector<int32_t> index;
    int32_t nrows = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;

    /* below version 72 every scenario row carries its mark-to-market value behind its prices */
    StressCaptain(int32_t T, int32_t version) : core(T) {
        EXPECT_EQ(core.start(), QOV_OK);
        QOVPoolParams pp{};
        pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"StressQueryPool", nullptr);
        QOVJournalParams jp{};
        core.k.h->qovJnlCreate(core.k.h, &jp, L"StressJnl", &jnl);
        avl = reinterpret_cast<QoveavlExt*>(core.k.h->qovExtensionLoad(core.k.h, L"qoveavl", 7, nullptr, nullptr));
        CubeCtx& cube = core.cubes[0];
        cube.valuesPerHorizon = kStressV;
        cube.mtmValues = kStressX;
        cube.positions = kStressP;
        cube.positionFlags = flags;
        cube.version = version;
        const int32_t steps[2] = {2, 1};
        for (int32_t t = 0, at = 0; t < T; ++t) {
            const int32_t n = kStressP / T + (t < kStressP % T ? 1 : 0);
            first.push_back(at);
            count.push_back(n);
            at += n;
        }
        base.resize(static_cast<size_t>(T));
        for (int32_t s = 0; s < 2; ++s) {
            scen[s].steps = steps[s];
            scen[s].active = 1;
            scen[s].next = s == 0 ? &scen[1] : nullptr;
            contexts[s].resize(static_cast<size_t>(T));
            rows[s].resize(static_cast<size_t>(T));
            rowPtr[s].resize(static_cast<size_t>(T));
            sizes[s].resize(static_cast<size_t>(T));
            scen[s].contexts = contexts[s].data();
        }
        for (int32_t t = 0; t < T; ++t) {
            ThreadCtx* th = core.q.threads[t];
            th->cubeFirstRow = &first[static_cast<size_t>(t)];
            th->cubeRowCount = &count[static_cast<size_t>(t)];
            for (int32_t r = 0; r < count[static_cast<size_t>(t)]; ++r) {
                const int32_t p = first[static_cast<size_t>(t)] + r;
                for (int32_t s = 0, row = 0; s < 2; row += steps[s], ++s)
                    for (int32_t j = 0; j < steps[s]; ++j) {
                        for (int32_t m = 0; m < kStressV; ++m) rows[s][static_cast<size_t>(t)].push_back(stressPrice(p, row + j, m));
                        if (version != 0 && version < 72) rows[s][static_cast<size_t>(t)].push_back(-1e6);
                    }
                for (int32_t m = 0; m < kStressV; ++m) base[static_cast<size_t>(t)].push_back(stressBaseValue(p, m));
                base[static_cast<size_t>(t)].push_back(-p);
            }
            for (int32_t s = 0; s < 2; ++s) {
                ScenPricingCtx& c = contexts[s][static_cast<size_t>(t)];
                rowPtr[s][static_cast<size_t>(t)] = rows[s][static_cast<size_t>(t)].data();
                sizes[s][static_cast<size_t>(t)] = static_cast<int64_t>(rows[s][static_cast<size_t>(t)].size());
                c.priceRows = &rowPtr[s][static_cast<size_t>(t)];
                c.sizes = &sizes[s][static_cast<size_t>(t)];
            }
            basePtr.push_back(base[static_cast<size_t>(t)].data());
        }
        for (int32_t t = 0; t < T; ++t) core.q.threads[t]->stressBase = &basePtr[static_cast<size_t>(t)];
        core.q.addedScenarios = &scen[0];
        for (int32_t p = 0; p < kStressP; ++p) {
            a.push_back(p % 2);
            b.push_back(p % 3);
        }
        cols[0] = a.data();
        cols[1] = b.data();
        keys.posCols = cols;
        keys.posCap = kStressP;
        ctx.positions = kStressP;
        ctx.resultSets = 1;
        ctx.T1 = ctx.T2 = 2.0;
        ctx.levKeys = &keys;
        q.host = core.k.h;
        q.avl = avl;
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &ctx;
        q.passCounts = pass.data();
        q.thread = core.q.threads[0];
        q.compute = &core.q;
        q.journal = jnl;
        q.V = kStressV;
        q.X = kStressX;
        q.totalStates = kStressRows;
        q.headerRows = 1;
        q.pricesStresses = 1;
    }
    ~StressCaptain() {
        FreeQueryMemory(&q);
        for (ThreadCtx* th : std::vector<ThreadCtx*>(core.q.threads, core.q.threads + core.q.threadCount)) {
            th->cubeFirstRow = th->cubeRowCount = nullptr;
            th->stressBase = nullptr;
        }
        core.q.addedScenarios = nullptr;
        if (avl != nullptr) avl->base.release(&avl->base);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
    QovStatus run(int32_t P, std::vector<int32_t> classIndex, int32_t grouped = 0) {
        record = OSTREL_CROSINFO{};
        record.word0 = P;
        record.word4 = grouped;
        index = std::move(classIndex);
        levels.assign(kStressP, 0);
        ctx.posLevels = levels.data();
        ctx.levelCount = kStressP;
        return RunQuery(&q, pool, &record, index.data(), &nrows, &headers, &classKeys, 1);
    }
};

/*
** Thread 0 alone sums a stress cube: every scenario row of every position
** of every thread's share lands in the query state of its row, whichever
** thread's sample holds that state, and the base case in the base part;
** a position whose base price is missing is counted as missing and adds
** nothing; fixed class levels keep only their positions; below version 72
** the rows are read past their mark-to-market values.
*/
TEST(QuerySums, AStressCubeIsSummedByThreadZeroRowByRowIntoTheQueryStates) {
    struct Case {
        int32_t threads;
        int32_t P;
        std::vector<int32_t> classIndex;
        int32_t flagged;                /* a position with a missing base price, or -1 */
        int32_t version;
    } cases[] = {{1, 0, {-2, -2}, -1, 0}, {2, 0, {-2, -2}, 4, 0}, {3, 1, {1, -2}, 3, 0}, {2, 1, {0, 2}, -1, 0},
                 {2, 0, {-2, -2}, -1, 71}, {4, 0, {-2, -2}, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, class levels " << c.classIndex[0] << " " << c.classIndex[1]
                                        << ", version " << c.version);
        StressCaptain r(c.threads, c.version);
        if (c.flagged >= 0) r.flags[c.flagged] = 1;
        ASSERT_EQ(r.run(c.P, c.classIndex), QOV_OK);
        ASSERT_EQ(r.nrows, kStressV);
        std::vector<double> row(kStressRows + 1);
        for (int32_t h = 0; h < r.nrows; ++h) {
            const QueryHeader& hd = r.headers[h];
            const int32_t m = hd.var;
            std::vector<double> want(kStressRows + 1, 0.0);
            int32_t in = 0;
            for (int32_t p = 0; p < kStressP; ++p) {
                if ((c.classIndex[0] >= 0 && p % 2 != c.classIndex[0]) || (c.classIndex[1] >= 0 && p % 3 != c.classIndex[1])) continue;
                ++in;
                if (p == c.flagged) continue;
                for (int32_t k = 0; k < kStressRows; ++k) want[static_cast<size_t>(k)] += stressPrice(p, k, m);
                want[kStressRows] += stressBaseValue(p, m);
            }
            ASSERT_NE(GetQueryRow(&r.q, &hd, row.data(), kStressRows + 1), nullptr);
            EXPECT_EQ(row, want) << "variable " << m;
            EXPECT_EQ(hd.missing, c.flagged >= 0 && in > 0 ? 1.0 : 0.0);
            if (c.P == 1) {
                EXPECT_EQ(hd.frequency, in);
            }
        }
        /* the other threads return 0 at once and leave every sum as it is */
        std::vector<double> before(kStressRows + 1), after(kStressRows + 1);
        ASSERT_NE(GetQueryRow(&r.q, &r.headers[0], before.data(), kStressRows + 1), nullptr);
        for (int32_t t = 1; t < c.threads; ++t) EXPECT_EQ(SumQueryStress(r.core.q.threads[t]), QOV_OK);
        ASSERT_NE(GetQueryRow(&r.q, &r.headers[0], after.data(), kStressRows + 1), nullptr);
        EXPECT_EQ(after, before);
    }
}

/*
** A stress cube that keeps its own scenario list is summed in the order of
** that list, not of the added scenarios: its list (an empty node, then the
** second scenario followed by the first) makes the one-step scenario the
** query's first state and the two steps of the other its second and third.
*/
TEST(QuerySums, AStressCubeWithItsOwnScenarioListSumsInTheListsOrder) {
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        StressCaptain r(threads, 0);
        CpnScenario own[2] = {r.scen[1], r.scen[0]};
        own[0].next = &own[1];
        own[1].next = nullptr;
        ScenarioNode nodes[2] = {{nullptr, &nodes[1]}, {&own[0], nullptr}};
        ScenarioNode* lists[1] = {&nodes[0]};
        r.core.q.cubeScenarios = lists;
        ASSERT_EQ(r.run(0, {-2, -2}), QOV_OK);
        r.core.q.cubeScenarios = nullptr;
        ASSERT_EQ(r.nrows, kStressV);
        const int32_t order[kStressRows] = {2, 0, 1};   /* the priced row behind each query state */
        for (int32_t h = 0; h < r.nrows; ++h) {
            const int32_t m = r.headers[h].var;
            std::vector<double> want(kStressRows + 1, 0.0), row(kStressRows + 1);
            for (int32_t p = 0; p < kStressP; ++p) {
                for (int32_t k = 0; k < kStressRows; ++k) want[static_cast<size_t>(k)] += stressPrice(p, order[k], m);
                want[kStressRows] += stressBaseValue(p, m);
            }
            ASSERT_NE(GetQueryRow(&r.q, &r.headers[h], row.data(), kStressRows + 1), nullptr);
            EXPECT_EQ(row, want) << "variable " << m;
        }
    }
}

/*
** The computed roll-up units of a stress cube (a plain unit and a unit of
** two scenario values, 3 doubles a position, each thread's buffer holding
** its rows' blocks) are summed per cell with the positions' prices: a
** missing unit value makes that unit's sum missing and leaves the others;
** fixed class levels keep only their positions' units.
*/
TEST(QuerySums, AStressCubeSumsItsPositionsRollupUnitsPerCell) {
    constexpr int32_t B = 3;
    auto unit = [](int32_t p, int32_t j) { return 10.0 * p + j + 0.5; };
    struct Case {
        int32_t threads;
        std::vector<int32_t> classIndex;
        int32_t missingAt;      /* the position whose second value is missing, or -1 */
    } const cases[] = {{1, {-2, -2}, -1}, {3, {-2, -2}, 4}, {2, {1, -2}, 3}, {2, {1, -2}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, level " << c.classIndex[0] << ", missing at " << c.missingAt);
        StressCaptain r(c.threads, 0);
        NameInfo desc[2]{};
        uint8_t unitFlags[2] = {0, CRU_PER_SCENARIO};
        ComputedColumns cols{};
        cols.count = 2;
        cols.desc = desc;
        cols.flags = unitFlags;
        NodeState& ns = r.core.ns;
        ns.computed = &cols;
        qovrskSetNumCrus(&ns, 2);
        qovrskSetCruSize(&ns, B);
        std::vector<std::vector<double>> values(static_cast<size_t>(c.threads));
        std::vector<void*> slots8(static_cast<size_t>(c.threads));
        std::vector<int32_t> slots4(static_cast<size_t>(c.threads));
        for (int32_t t = 0; t < c.threads; ++t) {
            for (int32_t i = 0; i < r.count[static_cast<size_t>(t)]; ++i) {
                const int32_t p = r.first[static_cast<size_t>(t)] + i;
                for (int32_t j = 0; j < B; ++j) values[static_cast<size_t>(t)].push_back(p == c.missingAt && j == 1 ? qovrskMissing() : unit(p, j));
            }
            slots8[static_cast<size_t>(t)] = values[static_cast<size_t>(t)].data();
            slots4[static_cast<size_t>(t)] = static_cast<int32_t>(values[static_cast<size_t>(t)].size());
        }
        void** work8[1] = {slots8.data()};
        int32_t* work4[1] = {slots4.data()};
        CruProgram program{};
        program.cubes = 1;
        program.work8 = work8;
        program.work4 = work4;
        ns.cruProgram = &program;
        ASSERT_EQ(r.run(c.classIndex[0] >= 0 ? 1 : 0, c.classIndex), QOV_OK);
        const ThreadQuerySamples* b = r.q.samples[c.threads - 1];
        ASSERT_NE(b->cruSums, nullptr);
        ASSERT_EQ(b->cruSize, B);
        std::vector<double> want(B, 0.0);
        bool gone = false;
        for (int32_t p = 0; p < kStressP; ++p) {
            if (c.classIndex[0] >= 0 && p % 2 != c.classIndex[0]) continue;
            gone = gone || p == c.missingAt;
            for (int32_t j = 0; j < B; ++j) want[static_cast<size_t>(j)] += unit(p, j);
        }
        const double* got = b->cruSums;
        EXPECT_EQ(got[0], want[0]);
        EXPECT_EQ(got[2], want[2]);
        if (gone) EXPECT_NE(got[1], got[1]) << "a missing value makes its sum missing";
        else EXPECT_EQ(got[1], want[1]);
        ns.cruProgram = nullptr;
        ns.computed = nullptr;
    }
}

/*
** Netting a stress cube (class variable B = p % 3 the netting set, output
** variable 1 the netting one; the odd positions' values of variable 1
** negated so that sets offset): thread 0 sums every thread's states, and
** each state's netted value is the sum over the sets of the positive part
** of the set's sum, whichever thread holds the state. A position's missing
** value in a state makes its set, and so the netted value, missing there;
** a missing base value leaves the base case the sum of the other sets.
** Variable 0 keeps its plain sums.
*/
TEST(QuerySums, AStressCubeNetsEachStateOverItsNettingSetsOnEveryThreadsStates) {
    constexpr int32_t kNetVar = 1, kSetVar = 1;
    const double kMiss = kM;
    for (const int32_t T : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << T << " threads");
        StressCaptain r(T, 0);
        r.core.q.nettingSwitch = 1;
        qovrsknetSetup(&r.core.q, kSetVar, kNetVar);
        /* value(p, k) of variable 1, k = kStressRows the base case, as the cube holds it */
        std::vector<std::vector<double>> value(kStressP, std::vector<double>(kStressRows + 1));
        for (int32_t t = 0; t < T; ++t) {
            const size_t u = static_cast<size_t>(t);
            for (int32_t row = 0; row < r.count[u]; ++row) {
                const int32_t p = r.first[u] + row;
                const double sign = p % 2 == 1 ? -1.0 : 1.0;
                for (int32_t s = 0, k = 0; s < 2; ++s)
                    for (int32_t j = 0; j < r.scen[s].steps; ++j, ++k) {
                        double& v = r.rows[s][u][static_cast<size_t>((row * r.scen[s].steps + j) * kStressV + kNetVar)];
                        v = p == 4 && k == 0 ? kMiss : sign * v;
                        value[static_cast<size_t>(p)][static_cast<size_t>(k)] = v;
                    }
                double& b = r.base[u][static_cast<size_t>(row * (kStressV + kStressX) + kNetVar)];
                b = p == 2 ? kMiss : sign * b;
                value[static_cast<size_t>(p)][kStressRows] = b;
            }
        }
        ASSERT_EQ(r.run(0, {-2, -2}), QOV_OK);
        /* per set and column: the sum, missing when a value is */
        std::vector<std::vector<double>> set(3, std::vector<double>(kStressRows + 1, 0.0));
        for (int32_t p = 0; p < kStressP; ++p)
            for (int32_t k = 0; k <= kStressRows; ++k) {
                double& x = set[static_cast<size_t>(p % 3)][static_cast<size_t>(k)];
                const double v = value[static_cast<size_t>(p)][static_cast<size_t>(k)];
                x = v != v || x != x ? kMiss : x + v;
            }
        const auto positive = [](double x) { return x != x || x >= 0 ? x : 0.0; };
        std::vector<std::vector<double>> want(1, std::vector<double>(kStressRows + 1, 0.0)), got;
        for (int32_t k = 0; k <= kStressRows; ++k)
            for (const auto& x : set) {
                double& n = want[0][static_cast<size_t>(k)];
                const double v = x[static_cast<size_t>(k)];
                if (k == kStressRows) n += v == v && v > 0 ? v : 0.0;
                else n = v != v || n != n ? kMiss : n + positive(v);
            }
        /* variable 0: the plain sums of the positions */
        std::vector<std::vector<double>> plainWant(1, std::vector<double>(kStressRows + 1, 0.0)), plain;
        for (int32_t p = 0; p < kStressP; ++p) {
            std::vector<double>& w = plainWant[0];
            for (int32_t k = 0; k < kStressRows; ++k) w[static_cast<size_t>(k)] += stressPrice(p, k, 0);
            w[kStressRows] += stressBaseValue(p, 0);
        }
        for (int32_t h = 0; h < r.nrows; ++h) {
            std::vector<double> row(kStressRows + 1);
            ASSERT_NE(GetQueryRow(&r.q, &r.headers[h], row.data(), kStressRows + 1), nullptr);
            (r.headers[h].var == kNetVar ? got : plain).push_back(row);
        }
        const auto bitsOf = [](const std::vector<std::vector<double>>& rows) {
            std::vector<std::vector<uint64_t>> out;
            for (const auto& row : rows) {
                std::vector<uint64_t> b;
                for (double v : row) b.push_back(bits(v));
                out.push_back(b);
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(bitsOf(got), bitsOf(want));
        EXPECT_EQ(bitsOf(plain), bitsOf(plainWant));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0][0], got[0][0]) << "the missing value of position 4 in the first state";
        EXPECT_EQ(got[0][1], 300.0) << "set 1 alone is positive: 412 - 112";
        EXPECT_EQ(got[0][kStressRows], 300.0) << "set 2's missing base value is left out";
        for (int32_t t = 0; t < T; ++t) EXPECT_EQ(r.core.q.threads[t]->netState, nullptr) << "every thread's sets are gone";
    }
}

/*
** Every allocation of the threads' netting pools fails in turn, and their
** creation too, while thread 0 nets a stress cube for 1 and 3 threads: the
** query fails without rows and every thread's sets go with its memory;
** once nothing fails, the netted row is the sum of the sets' values.
*/
TEST(QuerySums, EveryNettingAllocationFailureOfAStressCubeFailsTheQueryWithoutRows) {
    for (const int32_t T : {1, 3}) {
        bool ran = false;
        for (int64_t n = -1; n < 40 && !ran; ++n) {
            if (n == 0) continue;
            SCOPED_TRACE(testing::Message() << T << " threads, failing allocation " << n);
            StressCaptain r(T, 0);
            r.core.q.nettingSwitch = 1;
            qovrsknetSetup(&r.core.q, 1, 1);
            qovrsktest::NetPoolFaults faults(r.core.k.h, n);
            const QovStatus st = r.run(0, {-2, -2});
            if (st == QOV_OK) {
                ran = true;
                for (int32_t h = 0; h < r.nrows; ++h) {
                    if (r.headers[h].var != 1) continue;
                    std::vector<double> row(kStressRows + 1), want(kStressRows + 1, 0.0);
                    ASSERT_NE(GetQueryRow(&r.q, &r.headers[h], row.data(), kStressRows + 1), nullptr);
                    for (int32_t p = 0; p < kStressP; ++p) {
                        for (int32_t k = 0; k < kStressRows; ++k) want[static_cast<size_t>(k)] += stressPrice(p, k, 1);
                        want[kStressRows] += stressBaseValue(p, 1);
                    }
                    EXPECT_EQ(row, want) << "every set is positive: the netted row is the plain sum";
                }
                continue;
            }
            EXPECT_EQ(r.nrows, 0);
            EXPECT_EQ(r.headers, nullptr);
            FreeQueryMemory(&r.q);
            for (int32_t t = 0; t < T; ++t) EXPECT_EQ(r.core.q.threads[t]->netState, nullptr);
        }
        EXPECT_TRUE(ran) << T << " threads";
    }
}

/*
** A stress cube of four base cells on a node without market states (the
** base case only; cells by A = n % 2): a cell without positions is left
** out, a cell whose positions are partly missing is summed and counts them,
** one whose positions are all missing counts them and adds nothing; the
** cells' value statistics are merged.
*/
TEST(QuerySums, AStressCubeOfBaseCellsSumsItsCellsBaseCase) {
    constexpr int32_t kCells = 4;
    qovrsktest::Core core(2);
    core.q.shape.baseCells = 1;
    ASSERT_EQ(core.start(), QOV_OK);
    QOVPoolParams pp{};
    QOVPool* pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"StressCellPool", nullptr);
    auto* avl = reinterpret_cast<QoveavlExt*>(core.k.h->qovExtensionLoad(core.k.h, L"qoveavl", 7, nullptr, nullptr));
    CubeCtx& cube = core.cubes[0];
    cube.valuesPerHorizon = kStressV;
    cube.mtmValues = kStressX;
    cube.cellCount = kCells;
    std::vector<double> sums, stats;
    for (int32_t n = 0; n < kCells; ++n) {
        sums.insert(sums.end(), {10.0 * n + 1, 10.0 * n + 2, -1.0 * n});
        stats.insert(stats.end(), {1.0 * n, 10.0 + n, 100.0 + n});
    }
    int32_t positions[kCells] = {2, 0, 3, 1}, flagged[kCells] = {1, 0, 0, 1};
    StressCells cells{sums.data(), static_cast<int64_t>(sums.size()), positions, flagged, stats.data()};
    cube.stressCells = &cells;
    std::vector<int32_t> a = {0, 1, 0, 1}, b(kCells, 0), levels(kCells, 0);
    int32_t* cols[2] = {a.data(), b.data()};
    LevKeyTable keys{};
    keys.rowCols = cols;
    keys.rowCap = kCells;
    CubeQueryCtx ctx{};
    ctx.positions = kCells;
    ctx.resultSets = 1;
    ctx.T1 = ctx.T2 = 2.0;
    ctx.levKeys = &keys;
    ctx.posLevels = levels.data();
    ctx.levelCount = kCells;
    int32_t pass = 6;
    QueryCubes q{};
    q.host = core.k.h;
    q.avl = avl;
    q.K = 2;
    q.activeCubes = 1;
    q.cubeCount = 1;
    q.cubes = &ctx;
    q.passCounts = &pass;
    q.thread = core.q.threads[0];
    q.compute = &core.q;
    q.V = kStressV;
    q.X = kStressX;
    q.headerRows = 1;
    q.pricesStresses = 1;
    struct Case {
        int32_t P;
        std::vector<int32_t> classIndex;
        std::vector<int32_t> in;        /* the cells summed */
        int32_t missing, frequency;
    } cases[] = {{0, {-2, -2}, {0, 2}, 2, 6}, {1, {0, -2}, {0, 2}, 1, 5}, {1, {1, -2}, {}, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class level " << c.classIndex[0]);
        OSTREL_CROSINFO record{};
        record.word0 = c.P;
        levels.assign(kCells, 0);
        int32_t rows = 0;
        QueryHeader* headers = nullptr;
        int32_t* classKeys = nullptr;
        ASSERT_EQ(RunQuery(&q, pool, &record, c.classIndex.data(), &rows, &headers, &classKeys, 1), QOV_OK);
        ASSERT_EQ(rows, kStressV);
        for (int32_t h = 0; h < rows; ++h) {
            double base = 0;
            ASSERT_NE(GetQueryRow(&q, &headers[h], &base, 1), nullptr);
            double want = 0;
            for (int32_t n : c.in) want += sums[static_cast<size_t>(n) * 3 + headers[h].var];
            EXPECT_EQ(base, want) << "variable " << headers[h].var;
            EXPECT_EQ(headers[h].missing, c.missing);
            EXPECT_EQ(headers[h].frequency, c.frequency);
        }
        const InstStats* is = GetQueryInstStats(&q, 0, 0);
        ASSERT_NE(is, nullptr);
        if (c.in.empty()) {
            EXPECT_NE(is->minimum, is->minimum) << "no cell summed: the statistics stay missing";
        } else {
            EXPECT_EQ(is->minimum, 0.0);
            EXPECT_EQ(is->maximum, 12.0);
            EXPECT_EQ(is->sumSquares, 202.0);
        }
        FreeQueryMemory(&q);
    }
    cube.stressCells = nullptr;
    FreeQueryMemory(&q);
    avl->base.release(&avl->base);
    pool->destroy(pool);
}

/*
** Only the active scenarios are summed, the query's states numbered over
** them alone (the inactive first scenario's two rows take no state); the
** positions their pricing marked 1 or 2 under an active scenario are
** counted in their cell's counts of that scenario, and the mitigant
** positions (byte 2) in their cell's group count.
*/
TEST(QuerySums, AStressCubeSumsItsActiveScenariosAloneAndCountsMarkedAndMitigantPositions) {
    struct Case {
        int32_t threads;
        int32_t P;
        std::vector<int32_t> classIndex;
        std::vector<int32_t> in;         /* the positions of the cell */
        int32_t kind1, kind2, mitigant;
    } cases[] = {{1, 0, {-2, -2}, {0, 1, 2, 3, 4, 5}, 1, 2, 1}, {3, 0, {-2, -2}, {0, 1, 2, 3, 4, 5}, 1, 2, 1},
                 {2, 1, {1, -2}, {1, 3, 5}, 1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, class level " << c.classIndex[0]);
        StressCaptain r(c.threads, 0);
        r.scen[0].active = 0;
        r.q.totalStates = 1;
        /* under the active scenario position 1 is marked 1, positions 2 and 4 are marked 2; the inactive one marks all */
        const auto mark = [](int32_t s, int32_t p) -> uint8_t { return s == 0 ? 1 : p == 1 ? 1 : p == 2 || p == 4 ? 2 : 0; };
        const auto mitigant = [](int32_t p) -> uint8_t { return p == 5 ? 2 : p == 3 ? 1 : 0; };
        std::vector<std::vector<uint8_t>> marks[2], mit(static_cast<size_t>(c.threads));
        std::vector<uint8_t*> markPtr[2], mitPtr(static_cast<size_t>(c.threads));
        for (int32_t s = 0; s < 2; ++s) {
            marks[s].resize(static_cast<size_t>(c.threads));
            markPtr[s].resize(static_cast<size_t>(c.threads));
        }
        for (int32_t t = 0; t < c.threads; ++t) {
            const size_t u = static_cast<size_t>(t);
            for (int32_t row = 0; row < r.count[u]; ++row) {
                const int32_t p = r.first[u] + row;
                for (int32_t s = 0; s < 2; ++s) marks[s][u].push_back(mark(s, p));
                mit[u].push_back(mitigant(p));
            }
            for (int32_t s = 0; s < 2; ++s) {
                markPtr[s][u] = marks[s][u].data();
                r.contexts[s][u].positionStates = &markPtr[s][u];
            }
            mitPtr[u] = mit[u].data();
            r.core.q.threads[t]->cubeCollateral = &mitPtr[u];
        }
        ASSERT_EQ(r.run(c.P, c.classIndex), QOV_OK);
        ASSERT_EQ(r.nrows, kStressV);
        for (int32_t h = 0; h < r.nrows; ++h) {
            const int32_t m = r.headers[h].var;
            std::vector<double> want(2, 0.0), row(2);
            for (int32_t p : c.in) {
                want[0] += stressPrice(p, 2, m);
                want[1] += stressBaseValue(p, m);
            }
            ASSERT_NE(GetQueryRow(&r.q, &r.headers[h], row.data(), 2), nullptr);
            EXPECT_EQ(row, want) << "variable " << m << ": the second scenario's row is the query's first state";
        }
        const ThreadQuerySamples* b = r.q.samples[c.threads - 1];
        ASSERT_EQ(b->scenEntries, 1);
        ASSERT_NE(b->scenCounts[0], nullptr);
        ASSERT_NE(b->scenCounts[1], nullptr);
        ASSERT_NE(b->groupCounts, nullptr);
        EXPECT_EQ(b->scenCounts[0][0], c.kind1);
        EXPECT_EQ(b->scenCounts[1][0], c.kind2);
        EXPECT_EQ(b->groupCounts[0], c.mitigant);
        for (int32_t t = 0; t < c.threads; ++t) r.core.q.threads[t]->cubeCollateral = nullptr;
    }
}

/*
** Two stress cubes of base cells under added scenarios (the second of
** version 71, its rows carrying their mark-to-market value): each cell's
** rows in the active scenarios' cell blocks become the query's states,
** numbered over the active scenarios alone, its base-case sums the base
** part of its cube; a cell without positions or with all of them missing
** adds nothing, and each cube's rows carry the missing positions of that
** cube alone.
*/
TEST(QuerySums, AStressCubeOfBaseCellsUnderAddedScenariosSumsTheActiveScenariosCellRowsCubeByCube) {
    constexpr int32_t kCubes = 2;
    qovrsktest::Core core(2);
    core.q.shape.baseCells = 1;
    core.q.shape.cubeCount = kCubes;
    ASSERT_EQ(core.start(), QOV_OK);
    QOVPoolParams pp{};
    QOVPool* pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"StressCellPool", nullptr);
    auto* avl = reinterpret_cast<QoveavlExt*>(core.k.h->qovExtensionLoad(core.k.h, L"qoveavl", 7, nullptr, nullptr));
    const int32_t cellCount[kCubes] = {3, 4};
    const std::vector<int32_t> positions[kCubes] = {{2, 0, 1}, {1, 2, 3, 2}}, flagged[kCubes] = {{1, 0, 1}, {0, 1, 0, 2}};
    const int32_t steps[3] = {2, 1, 2}, active[3] = {0, 1, 1};
    const auto cellValue = [](int32_t i, int32_t n, int32_t s, int32_t j, int32_t m) {
        return 1000.0 * i + 100.0 * n + 10.0 * s + 2.0 * j + m + 1;
    };
    std::vector<double> sums[kCubes], stats[kCubes], blocks[3][kCubes];
    StressCells cells[kCubes]{};
    CpnScenario scen[3]{};
    double* blockPtr[3][kCubes]{};
    int64_t blockSizes[3][kCubes]{};
    for (int32_t i = 0; i < kCubes; ++i) {
        CubeCtx& cube = core.cubes[i];
        cube.valuesPerHorizon = kStressV;
        cube.mtmValues = kStressX;
        cube.cellCount = cellCount[i];
        cube.version = i == 1 ? 71 : 0;
        for (int32_t n = 0; n < cellCount[i]; ++n) {
            sums[i].insert(sums[i].end(), {500.0 * i + 10.0 * n + 1, 500.0 * i + 10.0 * n + 2, -1.0 * n});
            stats[i].insert(stats[i].end(), {1.0 * n, 10.0 + n, 100.0 + n});
        }
        cells[i] = StressCells{sums[i].data(), static_cast<int64_t>(sums[i].size()), const_cast<int32_t*>(positions[i].data()),
                               const_cast<int32_t*>(flagged[i].data()), stats[i].data()};
        cube.stressCells = &cells[i];
        for (int32_t s = 0; s < 3; ++s) {
            for (int32_t n = 0; n < cellCount[i]; ++n)
                for (int32_t j = 0; j < steps[s]; ++j) {
                    for (int32_t m = 0; m < kStressV; ++m) blocks[s][i].push_back(cellValue(i, n, s, j, m));
                    if (i == 1) blocks[s][i].push_back(-1e6);
                }
            blockPtr[s][i] = blocks[s][i].data();
            blockSizes[s][i] = static_cast<int64_t>(blocks[s][i].size());
        }
    }
    for (int32_t s = 0; s < 3; ++s) {
        scen[s].steps = steps[s];
        scen[s].active = active[s];
        scen[s].next = s < 2 ? &scen[s + 1] : nullptr;
        scen[s].cellBlocks = blockPtr[s];
        scen[s].cellBlockSizes = blockSizes[s];
    }
    core.q.addedScenarios = &scen[0];
    std::vector<int32_t> a[kCubes], b[kCubes], levels[kCubes];
    int32_t* cols[kCubes][2]{};
    LevKeyTable keys[kCubes]{};
    CubeQueryCtx ctx[kCubes]{};
    int32_t pass[kCubes] = {3, 6};
    for (int32_t i = 0; i < kCubes; ++i) {
        a[i].assign(static_cast<size_t>(cellCount[i]), 0);
        b[i].assign(static_cast<size_t>(cellCount[i]), 0);
        levels[i].assign(static_cast<size_t>(cellCount[i]), 0);
        cols[i][0] = a[i].data();
        cols[i][1] = b[i].data();
        keys[i].rowCols = cols[i];
        keys[i].rowCap = cellCount[i];
        ctx[i].activePos = i;
        ctx[i].cubeNumber = i;
        ctx[i].firstResultSet = i;
        ctx[i].resultSets = 1;
        ctx[i].positions = cellCount[i];
        ctx[i].T1 = ctx[i].T2 = 2.0;
        ctx[i].levKeys = &keys[i];
        ctx[i].posLevels = levels[i].data();
        ctx[i].levelCount = cellCount[i];
    }
    QueryCubes q{};
    q.host = core.k.h;
    q.avl = avl;
    q.K = 2;
    q.activeCubes = kCubes;
    q.cubeCount = kCubes;
    q.cubes = ctx;
    q.passCounts = pass;
    q.thread = core.q.threads[0];
    q.compute = &core.q;
    q.V = kStressV;
    q.X = kStressX;
    q.totalStates = 3;
    q.headerRows = 1;
    q.pricesStresses = 1;
    OSTREL_CROSINFO record{};
    int32_t rows = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
    const int32_t all[2] = {-2, -2};
    ASSERT_EQ(RunQuery(&q, pool, &record, all, &rows, &headers, &classKeys, 1), QOV_OK);
    ASSERT_EQ(rows, kCubes * kStressV);
    for (int32_t h = 0; h < rows; ++h) {
        const int32_t i = headers[h].activePos, m = headers[h].var;
        SCOPED_TRACE(testing::Message() << "cube " << i << " variable " << m);
        ASSERT_TRUE(i >= 0 && i < kCubes);
        std::vector<double> want(4, 0.0), row(4);
        int32_t missing = 0;
        for (int32_t n = 0; n < cellCount[i]; ++n) {
            const size_t u = static_cast<size_t>(n);
            if (positions[i][u] == 0) continue;
            missing += flagged[i][u];
            if (flagged[i][u] >= positions[i][u]) continue;
            want[0] += cellValue(i, n, 1, 0, m);
            want[1] += cellValue(i, n, 2, 0, m);
            want[2] += cellValue(i, n, 2, 1, m);
            want[3] += sums[i][u * 3 + static_cast<size_t>(m)];
        }
        ASSERT_NE(GetQueryRow(&q, &headers[h], row.data(), 4), nullptr);
        EXPECT_EQ(row, want);
        EXPECT_EQ(headers[h].missing, missing);
    }
    FreeQueryMemory(&q);
    core.q.addedScenarios = nullptr;
    for (int32_t i = 0; i < kCubes; ++i) core.cubes[i].stressCells = nullptr;
    avl->base.release(&avl->base);
    pool->destroy(pool);
}

}  // namespace

namespace {

/* What the post-valuation methods of a stress query see, run by run, and what they make of it. */
struct StressPostRun {
    int32_t thread;
    int32_t baseCase;
    const double* state;
    std::vector<double> values;     /* the run's Q values as it found them */
    double baseValue;               /* the base row's value variable (StatisticsData) */
    TopValueBlock top;              /* TOP's block, its pointers kept only to be compared */
    std::vector<double> topValues;  /* what the block held */
};
std::vector<StressPostRun> gStressRuns;

/* A method that sets variable 1 to twice the value and a thousandth of the base row's value. */
QovStatus stressPostMethod(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    auto* v = static_cast<double*>(t->vectors.words[PDVW_PRICES]);
    const auto* baseRow = static_cast<const double*>(t->vectors.words[PDVW_VALUE_ROW]);
    StressPostRun r{t->threadIndex, t->simTime.baseCase, static_cast<const double*>(t->vectors.words[PDVW_STATE]),
                    std::vector<double>(v, v + kStressV), baseRow[0], t->topBlock, {}};
    if (t->topBlock.values != nullptr) r.topValues.assign(t->topBlock.values, t->topBlock.values + t->topBlock.length);
    gStressRuns.push_back(r);
    v[1] = 2 * v[0] + baseRow[0] / 1000;
    return QOV_OK;
}

}  // namespace

/*
** Kind 16 over a stress query's one set on 1, 2 and 4 threads: thread 0
** alone runs the methods, first the base case, then each step of each
** scenario with its state vector, on the values whichever thread's
** sample holds them, the base row (StatisticsData) the set's base case;
** what the methods make goes back into the samples. A value-weighted
** variable is divided by the value in every block first. In a top-level
** query TOP's block is the set's states, then its base case; below it
** there is none. Without methods the task fails and nothing changes. A
** cube that keeps its own scenario list is post-valued in its order.
*/
TEST(QuerySums, AStressQuerysSetIsPostValuedOnThreadZeroOverItsBaseCaseAndEveryScenarioStep) {
    struct Case {
        int32_t threads;
        int32_t P;
        std::vector<int32_t> classIndex;
        uint32_t flags;                 /* of variable 1 */
        int32_t methods;
        bool ownList;                   /* the cube keeps its own list: the second scenario, then the first */
    } cases[] = {{1, 0, {-2, -2}, 0, 1, false}, {2, 1, {1, -2}, 0, 1, false}, {4, 0, {-2, -2}, 0x1000000, 1, false},
                 {2, 0, {-2, -2}, 0, 0, false}, {2, 0, {-2, -2}, 0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, class level " << c.classIndex[0] << ", flags " << c.flags
                                        << ", methods " << c.methods << (c.ownList ? ", own list" : ""));
        StressCaptain r(c.threads, 0);
        constexpr int32_t W = 3;
        std::vector<double> states[2];
        for (int32_t s = 0; s < 2; ++s) {
            states[s].assign(static_cast<size_t>(r.scen[s].steps) * W, 10.0 * s);
            r.scen[s].states = states[s].data();
        }
        for (int32_t t = 0; t < c.threads; ++t) r.core.q.threads[t]->stateWidth = W;
        ASSERT_EQ(r.run(c.P, c.classIndex), QOV_OK);
        ASSERT_EQ(r.nrows, kStressV);
        const int32_t node = r.headers[0].node;
        /* the post-valuation walks the cube's list when it has one (the query's states stay as summed) */
        CpnScenario own[2] = {r.scen[1], r.scen[0]};
        own[0].next = &own[1];
        own[1].next = nullptr;
        ScenarioNode ownNode{&own[0], nullptr};
        ScenarioNode* lists[1] = {&ownNode};
        /* a results cube's own list holds the states the query summed: here it is walked alone */
        CpnScenario* added = r.core.q.addedScenarios;
        if (c.ownList) {
            r.core.q.cubeScenarios = lists;
            r.core.q.addedScenarios = nullptr;
        }
        /* the set's values before: its states, then the base case */
        std::vector<double> before[kStressV];
        for (int32_t h = 0; h < r.nrows; ++h) {
            before[r.headers[h].var].resize(kStressRows + 1);
            ASSERT_NE(GetQueryRow(&r.q, &r.headers[h], before[r.headers[h].var].data(), kStressRows + 1), nullptr);
        }
        NameInfo vars[kStressV]{};
        vars[0].attr[3] = 3;
        vars[1].attr[3] = static_cast<int32_t>(c.flags);
        r.q.postvarVars = vars;
        r.q.postvarVarCount = kStressV;
        r.core.q.runMethod = stressPostMethod;
        r.core.q.query = &r.q;
        r.q.postvarTop = c.P == 0 ? 1 : 0;
        MethodSpec* methods[1] = {nullptr};
        const int32_t rows[1] = {node};
        const int32_t levels[2] = {c.classIndex[0], c.classIndex[1]};
        ThreadTask task{};
        task.kind = TASK_SCENARIO_VALUES;
        task.list = const_cast<int32_t*>(rows);
        task.data = const_cast<int32_t*>(levels);
        task.length = kStressV * 1;
        task.methods = c.methods > 0 ? methods : nullptr;
        task.methodCount = c.methods;
        gStressRuns.clear();
        const QovStatus st = PerformTask(&r.core.q, &task);
        r.core.q.cubeScenarios = nullptr;
        r.core.q.addedScenarios = added;
        std::vector<double> after[kStressV];
        for (int32_t h = 0; h < r.nrows; ++h) {
            after[r.headers[h].var].resize(kStressRows + 1);
            ASSERT_NE(GetQueryRow(&r.q, &r.headers[h], after[r.headers[h].var].data(), kStressRows + 1), nullptr);
        }
        if (c.methods == 0) {
            EXPECT_NE(st, QOV_OK);
            EXPECT_TRUE(gStressRuns.empty());
            for (int32_t m = 0; m < kStressV; ++m) EXPECT_EQ(after[m], before[m]);
            continue;
        }
        ASSERT_EQ(st, QOV_OK);
        ASSERT_EQ(gStressRuns.size(), static_cast<size_t>(kStressRows + 1)) << "the base case and three scenario steps";
        const double b0 = before[0][kStressRows];
        auto weighted = [&](int32_t k) { return c.flags != 0 ? before[1][k] / before[0][k] : before[1][k]; };
        for (size_t i = 0; i < gStressRuns.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "run " << i);
            const StressPostRun& run = gStressRuns[i];
            const int32_t k = i == 0 ? kStressRows : static_cast<int32_t>(i) - 1;   /* the sample's column */
            EXPECT_EQ(run.thread, 0);
            EXPECT_EQ(run.baseCase, i == 0 ? 1 : 0);
            EXPECT_EQ(run.values[0], before[0][k]);
            EXPECT_EQ(run.values[1], weighted(k)) << "divided by the value of the same block";
            EXPECT_EQ(run.baseValue, b0);
            /* the base case on the thread's base state, step j of scenario s on its own state vector */
            const double* want = i == 0   ? r.core.q.threads[0]->baseState
                                 : c.ownList ? (i == 1 ? states[1].data() : states[0].data() + (i - 2) * W)
                                 : i < 3     ? states[0].data() + (i - 1) * W
                                             : states[1].data();
            EXPECT_EQ(run.state, want);
            if (c.P != 0) {
                EXPECT_EQ(run.top.values, nullptr) << "a set below the top level gives TOP no block";
            } else {
                ASSERT_NE(run.top.values, nullptr);
                EXPECT_EQ(run.top.states, kStressRows);
                EXPECT_EQ(run.top.length, kStressRows * kStressV + kStressV + kStressX);
                ASSERT_EQ(run.topValues.size(), static_cast<size_t>(run.top.length));
                for (int32_t s = 0; s < kStressRows; ++s) EXPECT_EQ(run.topValues[s * kStressV], before[0][s]) << "TOP's state " << s;
                EXPECT_EQ(run.top.base, run.top.values + kStressRows * kStressV);
                EXPECT_EQ(run.topValues[kStressRows * kStressV], b0);
            }
            /* what the method made is back in the sample */
            EXPECT_EQ(after[0][k], before[0][k]);
            EXPECT_EQ(after[1][k], 2 * before[0][k] + b0 / 1000);
        }
        for (int32_t t = 0; t < c.threads; ++t) EXPECT_EQ(r.core.q.threads[t]->topBlock.values, nullptr) << "no block left behind";
    }
}

/*
** RunPostvarStress on the Captain: the methods of the query-stage program
** over the merged sets, the timing line unless bit 0x8 of the flags word
** asks for none; without methods the task fails, "PostVar processing
** failed." is journalled and the status is 0x803FC009.
*/
TEST(QuerySums, RunPostvarStressWritesItsTimingLineUnlessAskedNotToAndReportsAFailedTask) {
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t methods;
        QovStatus st;
        const char* line;   /* expected in the task journal, or null for none */
    } cases[] = {
        {"timed", 0, 1, QOV_OK, "Running 1 postvar methods: "},
        {"bit 0x8: no timing line", 0x8, 1, QOV_OK, nullptr},
        {"no methods", 0, 0, 0x803FC009u, "PostVar processing failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StressCaptain r(2, 0);
        ASSERT_EQ(r.run(0, {-2, -2}), QOV_OK);
        NameInfo vars[kStressV]{};
        vars[0].attr[3] = 3;
        MethodSpec* methods[1] = {nullptr};
        r.core.q.runMethod = stressPostMethod;
        r.core.q.query = &r.q;
        QueryStageProgram program{};
        program.postVarMethods = c.methods > 0 ? methods : nullptr;
        program.postVarCount = c.methods;
        NodeState ns{};
        ns.taskJnl = r.jnl;
        ns.outVars = vars;
        ns.outVarCount = kStressV;
        ns.options.runFlags = c.flags;
        ns.queryProgram = &program;
        CaptainNode cap{};
        cap.node = &ns;
        cap.queryCubes = &r.q;
        const int32_t rows[1] = {r.headers[0].node};
        const int32_t levels[2] = {-2, -2};
        gStressRuns.clear();
        EXPECT_EQ(RunPostvarStress(&cap, kStressV, levels, rows), c.st);
        EXPECT_EQ(gStressRuns.size(), c.st == QOV_OK ? static_cast<size_t>(kStressRows + 1) : 0u);
        std::string lines;
        for (int64_t i = 0; i < r.jnl->lineCount(r.jnl); ++i) {
            int32_t level = 0;
            const QOVChar* x = nullptr;
            int64_t len = 0;
            r.jnl->lineAt(r.jnl, i, &level, &x, &len);
            for (int64_t k = 0; k < len; ++k) lines += static_cast<char>(x[k]);
            lines += "\n";
        }
        if (c.line != nullptr) {
            EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        }
        EXPECT_EQ(lines.find("postvar methods") != std::string::npos, c.st == QOV_OK && (c.flags & 0x8u) == 0) << lines;
    }
}
