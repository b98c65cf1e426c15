/*
** The statistics driver over the General's query in progress: rows bound
** from the QueryState's headers and value vectors, each linked to the
** contribution entry of its output variable and slice, so that the
** sub-portfolio rows of a later query add up to the top rows of the
** portfolio; skipped and passed-over rows stay as they were.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "grid/query/ostrelgq.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/quantile_test.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using stattest::rule1;

constexpr int32_t kStates = 250;
constexpr int64_t kRow = STATS_HDR_BYTES + 8 * STATS_BUILTIN;

double slot(const uint8_t* row, int32_t s) {
    double v;
    std::memcpy(&v, row + STATS_HDR_BYTES + 8 * s, 8);
    return v;
}

/* Two output variables, two horizons: four rows per set, entry i + 2 x j. */
struct QueryRows : ::testing::Test {
    qovt::Kernel k;
    NodeState ns{};
    GeneralNode gen{};
    GenStepContext ctx{};
    NameInfo vars[2]{};
    ContribArea areas[2]{};
    QOVPool* pool = nullptr;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"QueryRowsTest", nullptr);
        ns.base.pool = pool;
        ns.isGeneral = 1;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 3;
        ns.horizons = 2;
        ns.stateCount = kStates;
        vars[0].attr[3] = 0x8000000 | 3;
        vars[1].attr[3] = 0x8000000 | 5;
        ns.outVars = vars;
        ns.outVarCount = 2;
        gen.node = &ns;
        ctx.gen = &gen;
        ctx.classCount = 1;
        ctx.stats.settings = StatsSettings{1, 0, 10, 0, 0.05};
        ASSERT_EQ(ContVarInitialize(&areas[0], &areas[1], OSTREL_TASK_QUERY, pool, 4, kStates, 0), 0);
        ctx.stats.contrib[0] = &areas[0];
        ctx.stats.contrib[1] = &areas[1];
    }
    void TearDown() override {
        pool->destroy(pool);
        Exported_QOVHandle = nullptr;
    }

    /* A query of kind over sets whose row r has the values value(r, state); class index idx. */
    struct Query {
        OSTREL_CROSINFO record{};
        int32_t classIndex = -2;
        std::vector<uint8_t> headers;
        std::vector<std::vector<double>> values;
        std::vector<double*> rows;
        QueryState qs{};
    };
    template <typename F>
    void build(Query& q, int32_t kind, int32_t sets, int32_t idx, F value) {
        q.classIndex = idx;
        crosSetInt(&q.record, CROS_KIND, kind);
        crosSetLink(&q.record, CROS_CLASSIDX, &q.classIndex);
        const int32_t n = sets * 4;
        q.headers.assign(static_cast<size_t>(n) * kRow, 0);
        q.values.assign(n, std::vector<double>(kStates + 1));
        for (int32_t r = 0; r < n; ++r) {
            uint8_t* h = &q.headers[r * kRow];
            const int32_t i = r % 2, j = (r % 4) / 2, set = r / 4, ninst = 12;
            std::memcpy(h, &j, 4);
            std::memcpy(h + STATS_HDR_OUTVAR, &i, 4);
            std::memcpy(h + STATS_HDR_FLAGS, &vars[i].attr[3], 4);
            std::memcpy(h + HDR_SET, &set, 4);
            std::memcpy(h + STATS_HDR_NINST, &ninst, 4);
            for (int32_t s = 0; s < kStates; ++s) q.values[r][s] = value(r, s);
            q.values[r][kStates] = 1000.0 + r;
        }
        for (auto& v : q.values) q.rows.push_back(v.data());
        q.qs.rowCount = n;
        q.qs.query = &q.record;
        q.qs.statHeaders = q.headers.data();
        q.qs.rowValues = q.rows.data();
    }
    const uint8_t* row(const Query& q, int32_t r) const { return &q.headers[r * kRow]; }
};

/* Top values by entry and state: ties every fourth state. */
double topValue(int32_t e, int32_t s) { return std::round(40.0 * std::sin(0.7 * s + e)) + (s % 4 == 0 ? 0.0 : 0.25 * e); }
double partA(int32_t e, int32_t s) { return std::round(10.0 * std::cos(1.3 * s - e)) * 0.5; }

TEST_F(QueryRows, SubPortfolioRowsAddUpToTheTopRowsOfTheirOwnEntry) {
    Query top;
    build(top, QK_STATISTICS, 1, -2, [](int32_t r, int32_t s) { return topValue(r % 4, s); });
    ASSERT_EQ(ComputeStatistics(&ctx, &top.qs), 0);
    for (int32_t e = 0; e < 4; ++e) {
        std::vector<double> x(top.values[e].begin(), top.values[e].end() - 1);
        const uint8_t* r = row(top, e);
        EXPECT_EQ(slot(r, ST_VAR), rule1(x, 0.05)) << e;
        EXPECT_EQ(slot(r, ST_MEDIAN), rule1(x, 0.5)) << e;
        EXPECT_EQ(slot(r, ST_NUMPRICE), kStates);
        EXPECT_EQ(slot(r, ST_VALUE), 1000.0 + e);
        EXPECT_EQ(slot(r, ST_NINST), 12.0);
        double base;
        std::memcpy(&base, r + STATS_HDR_BASE, 8);
        EXPECT_EQ(base, 1000.0 + e);
        EXPECT_EQ(slot(r, ST_CONTVAR), slot(r, ST_VAR)) << "a top row is its own contribution";
    }
    /* two sets A and B whose values add up to the top row of the same entry */
    Query sub;
    build(sub, QK_STATISTICS, 2, -1, [](int32_t r, int32_t s) {
        const int32_t e = r % 4;
        return r < 4 ? partA(e, s) : topValue(e, s) - partA(e, s);
    });
    ASSERT_EQ(ComputeStatistics(&ctx, &sub.qs), 0);
    for (int32_t e = 0; e < 4; ++e) {
        const uint8_t *t = row(top, e), *a = row(sub, e), *b = row(sub, 4 + e);
        EXPECT_NEAR(slot(a, ST_CONTVAR) + slot(b, ST_CONTVAR), slot(t, ST_VAR), 1e-12 * std::fabs(slot(t, ST_VAR))) << e;
        EXPECT_NEAR(slot(a, ST_CONTES) + slot(b, ST_CONTES), slot(t, ST_ES), 1e-12 * std::fabs(slot(t, ST_ES))) << e;
        /* without A the portfolio is B */
        EXPECT_EQ(slot(a, ST_VARWO), slot(b, ST_VAR)) << e;
    }
}

TEST_F(QueryRows, SkippedAndPassedOverRowsAreNeitherComputedNorMoved) {
    Query q;
    build(q, QK_PREPASS, 1, -2, [](int32_t r, int32_t s) { return topValue(r, s); });
    const int32_t skip = 1, passed = 0x20000 | 5;
    std::memcpy(&q.headers[1 * kRow + STATS_HDR_FLAGS], &skip, 4);
    std::memcpy(&q.headers[2 * kRow + STATS_HDR_FLAGS], &passed, 4);
    ASSERT_EQ(ComputeStatistics(&ctx, &q.qs), 0);
    EXPECT_EQ(slot(row(q, 0), ST_NUMPRICE), kStates);
    EXPECT_EQ(slot(row(q, 3), ST_NUMPRICE), kStates);
    for (int32_t r : {1, 2}) {
        double base;
        std::memcpy(&base, row(q, r) + STATS_HDR_BASE, 8);
        EXPECT_EQ(base, 0.0) << r;
        EXPECT_EQ(slot(row(q, r), ST_NUMPRICE), 0.0) << r;
    }
    /* kinds without jobs pass through; value rows are not bound by this form */
    crosSetInt(&q.record, CROS_KIND, QK_RFIM);
    EXPECT_EQ(ComputeStatistics(&ctx, &q.qs), 0);
    crosSetInt(&q.record, CROS_KIND, QK_VALUES);
    EXPECT_EQ(static_cast<uint32_t>(ComputeStatistics(&ctx, &q.qs)), GQ_S_FAILED);
}


/*
** Rows of a delta-normal cube hold the sensitivities to its K factors; the
** statistics read the cube's analysis from the parameters step 37 brought:
** STD is the horizon scale times the root of the quadratic form of the
** weighted exposures, VAR its normal quantile, and the contributions of
** two sub-portfolios whose sensitivities add up to the top add up to the
** top's VAR. Rows of a delta-normal cube without its parameters, or with
** fewer values than factors, fail the statistics.
*/
struct DeltaNormalRows : QueryRows {
    static constexpr int32_t K = 3;
    /* the factor covariance, packed lower triangle by rows, and its full form */
    const std::vector<double> packed = {4.0, 1.2, 9.0, -0.6, 0.9, 2.25};
    const double full[K][K] = {{4.0, 1.2, -0.6}, {1.2, 9.0, 0.9}, {-0.6, 0.9, 2.25}};
    std::vector<double> steps = {0.5, 0.5, 0.5}, multipliers = {1.0, 120.0, 0.25};
    CubeRecord cube{};

    void SetUp() override {
        QueryRows::SetUp();
        /* the session's areas made afresh with room for the factors' betas */
        areas[0] = ContribArea{};
        areas[1] = ContribArea{};
        ASSERT_EQ(ContVarInitialize(&areas[0], &areas[1], OSTREL_TASK_QUERY, pool, 4, kStates, K), 0);
        cube.StateGenMethod = 10;
        cube.riskFactors = K;
        cube.dn = DnParameters{const_cast<double*>(packed.data()), steps.data(), multipliers.data(), 2.0, 6, K, 1, {}};
        ns.cubes = &cube;
        ns.base.cubeCount = 1;
        ctx.stats.stateCount = K;
        for (int32_t i = 0; i < 2; ++i) vars[i].attr[3] |= OUTVAR_PNL;
    }
    /* Rows of sets whose row r holds the sensitivities delta(r, j) and the base value 0. */
    template <typename F>
    void sensitivities(Query& q, int32_t sets, int32_t idx, F delta) {
        build(q, QK_STATISTICS, sets, idx, [](int32_t, int32_t) { return 0.0; });
        for (size_t r = 0; r < q.values.size(); ++r) {
            for (int32_t j = 0; j < K; ++j) q.values[r][static_cast<size_t>(j)] = delta(static_cast<int32_t>(r), j);
            q.values[r][K] = 0.0;
        }
    }
    /* The horizon scale times the root of w'Vw, w the weighted sensitivities of row r. */
    double stdOf(const Query& q, int32_t r) const {
        double w[K], sum = 0;
        for (int32_t j = 0; j < K; ++j) w[j] = multipliers[static_cast<size_t>(j)] * q.values[static_cast<size_t>(r)][static_cast<size_t>(j)];
        for (int32_t i = 0; i < K; ++i)
            for (int32_t j = 0; j < K; ++j) sum += w[i] * full[i][j] * w[j];
        return 2.0 * std::sqrt(sum);
    }
};

double topDelta(int32_t r, int32_t j) { return 10.0 * (j + 1) - 3.0 * (r % 4) + (j == 1 ? 0.125 : 0.0); }
double partDelta(int32_t r, int32_t j) { return 0.25 * (r % 4 + 1) * (j % 2 == 0 ? 1.0 : -2.0); }

TEST_F(DeltaNormalRows, StatisticsFollowTheCubesAnalysisAndContributionsAddUpToTheTop) {
    constexpr double z = -1.6448536269514729;   /* the normal quantile at 0.05 */
    Query top;
    sensitivities(top, 1, -2, topDelta);
    ASSERT_EQ(ComputeStatistics(&ctx, &top.qs), 0);
    for (int32_t e = 0; e < 4; ++e) {
        SCOPED_TRACE(e);
        const uint8_t* r = row(top, e);
        const double sd = stdOf(top, e);
        EXPECT_NEAR(slot(r, ST_STD), sd, 1e-12 * sd);
        EXPECT_NEAR(slot(r, ST_VAR), z * sd, 1e-12 * sd);
        EXPECT_EQ(slot(r, ST_MEAN), 0.0) << "a P&L variable";
        EXPECT_EQ(slot(r, ST_CONTVAR), slot(r, ST_VAR));
    }
    EXPECT_EQ(ctx.stats.deltaNormal, nullptr) << "the analyses live for one call";
    Query sub;
    sensitivities(sub, 2, -1, [](int32_t r, int32_t j) { return r < 4 ? partDelta(r, j) : topDelta(r, j) - partDelta(r, j); });
    ASSERT_EQ(ComputeStatistics(&ctx, &sub.qs), 0);
    for (int32_t e = 0; e < 4; ++e) {
        SCOPED_TRACE(e);
        const uint8_t *t = row(top, e), *a = row(sub, e), *b = row(sub, 4 + e);
        const double topVar = slot(t, ST_VAR);
        EXPECT_NEAR(slot(a, ST_CONTVAR) + slot(b, ST_CONTVAR), topVar, 1e-12 * std::fabs(topVar));
        EXPECT_NEAR(slot(a, ST_VARWO), slot(b, ST_VAR), 1e-12 * std::fabs(topVar)) << "without A the portfolio is B";
        EXPECT_NEAR(slot(a, ST_STD), stdOf(sub, e), 1e-12 * stdOf(sub, e));
    }
}

TEST_F(DeltaNormalRows, RowsWithoutTheCubesParametersOrWithFewerValuesThanFactorsFail) {
    struct Case {
        const char* what;
        uint8_t held;
        int32_t values;
        const wchar_t* line;
    };
    const Case cases[] = {
        {"no parameters on the General", 0, K, L"need its parameters, which the General does not hold"},
        {"two values for three factors", 1, K - 1, L"holds 2 values for the 3 factors of its analysis"},
    };
    ns.taskJnl = k.h->defaultJournal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k.captured.lines.clear();
        cube.dn.held = c.held;
        ctx.stats.stateCount = c.values;
        Query q;
        sensitivities(q, 1, -2, topDelta);
        /* a binding that fails on a thread's context ends the driver call (as out of memory); the journal tells why */
        EXPECT_NE(ComputeStatistics(&ctx, &q.qs), 0);
        k.h->defaultJournal->flush(k.h->defaultJournal);
        bool found = false;
        for (const qovt::Line& l : k.captured.lines) found = found || l.text.find(c.line) != std::wstring::npos;
        EXPECT_TRUE(found);
    }
    ns.taskJnl = nullptr;
}
}  // namespace

namespace {

TEST_F(QueryRows, AreasMadeForFewerStatesOrEntriesLinkNoRow) {
    /* the session's areas were made for 10 states and 2 entries: rows of 250 states, 4 entries */
    ContribArea small[2]{};
    ASSERT_EQ(ContVarInitialize(&small[0], &small[1], OSTREL_TASK_QUERY, pool, 2, 10, 0), 0);
    ctx.stats.contrib[0] = &small[0];
    ctx.stats.contrib[1] = &small[1];
    Query top;
    build(top, QK_STATISTICS, 1, -2, [](int32_t r, int32_t s) { return topValue(r % 4, s); });
    ASSERT_EQ(ComputeStatistics(&ctx, &top.qs), 0);
    for (int32_t e = 0; e < 4; ++e) {
        EXPECT_TRUE(std::isnan(slot(row(top, e), ST_CONTVAR))) << e;
        EXPECT_FALSE(std::isnan(slot(row(top, e), ST_VAR))) << e;
    }
    EXPECT_TRUE(std::isnan(small[0].topVar[0])) << "nothing written into the short area";
}

}  // namespace
