/*
** Tests of the user statistics and distortion measures over the real
** loader, method runtime and compiler: the environment's functions
** compiled once, the distortion sums of the rules (the mean, a step, a
** decreasing function, a minimum count, the sign of negated variables),
** user statistics with one and with four arguments, an undefined
** function, and what each value source hands its definitions.
*/
#include "grid/stats/qovstuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstvar.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"

namespace {

const std::vector<std::string> kDistFunctions = {
    "function dgid(u); return (u); endfunc;",
    "function dstep(u, c); if u > c then return (1); return (0); endfunc;",
    "function ddec(u); return (1 - u); endfunc;",
};
const std::vector<std::string> kUserFunctions = {
    "function usum(x[*]); s = 0; do i = 1 to dim(x); s = s + x[i]; end; return (s); endfunc;",
    "function ufour(x[*], b, name $ 32, h); if name = 'PL' then return (b + dim(x) + 1000 * h); return (-1); endfunc;",
    "function uwsum(x[*]); s = 0; do i = 1 to dim(x); if x[i] ne . then s = s + i * x[i]; end; return (s); endfunc;",
    "function udim(x[*]); return (dim(x)); endfunc;",
};

/* The store with its member `name` replaced by w. */
void replaceItem(qovt::StoreNode& root, const std::wstring& name, const qovt::ItemWriter& w) {
    auto& c = root.children;
    c.erase(std::remove_if(c.begin(), c.end(), [&](const qovt::StoreNode& n) { return n.name == name; }), c.end());
    root.item(name, w);
}

struct UserStatsNode : pricingsetup::Captain {
    DistortionPrograms dist{};
    UserStatPrograms user{};
    explicit UserStatsNode(const std::vector<qovt::UserStatDesc>& stats, uint8_t firstSource = 1, uint8_t stepSource = 1,
                           const std::vector<std::string>& moreFunctions = {})
        : Captain(2) {
        qovt::StoreNode root = ostrelt::environmentStore(k.h, {ostrelt::instType("BOND", "")}, {});
        replaceItem(root, L"DISTMEASURES",
                    qovt::writeDistMeasures({{"DMEAN", "", "DGID", {}, firstSource},
                                             {"DSTEP", "", "DSTEP", {0.95}, stepSource},
                                             {"DDEC", "", "DDEC", {}, 1},
                                             {"DKEEP", "", "DGID", {}, 1, 1, 50}}));
        replaceItem(root, L"USERSTATS", qovt::writeUserStats(stats));
        root.item(L"DISTMEASURE_FUNCTIONS", qovt::writeSourceLines(kDistFunctions));
        std::vector<std::string> functions = kUserFunctions;
        functions.insert(functions.end(), moreFunctions.begin(), moreFunctions.end());
        root.item(L"USERSTAT_FUNCTIONS", qovt::writeSourceLines(functions));
        image = qovt::storeImage(k.h, root);
        EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        EXPECT_EQ(rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
        /* every definition asked for, as the statistics selection leaves them */
        DistortionMeasure* dm = nullptr;
        UserStatistic* us = nullptr;
        reinterpret_cast<int32_t (*)(void**, DistortionMeasure**)>(ns.methodInstance[RSKU_GETDISTORTIONMEASURES])(ns.methodInstance, &dm);
        reinterpret_cast<int32_t (*)(void**, UserStatistic**)>(ns.methodInstance[RSKU_GETUSERSTATISTICS])(ns.methodInstance, &us);
        for (; dm != nullptr; dm = dm->next) dm->active = 1;
        for (; us != nullptr; us = us->next) us->active = 1;
    }
    ~UserStatsNode() {
        ns.statsDesc.userStats = &user;
        ns.statsDesc.distortions = &dist;
        UserStatProgramsRelease(&ns);
        ns.statsDesc.userStats = nullptr;
        ns.statsDesc.distortions = nullptr;
    }
    /* The index of the measure of that name in the compiled list. */
    int32_t measure(const char* name) const {
        int32_t i = 0;
        for (const DistortionMeasure* d = dist.list; d != nullptr; d = d->next, ++i)
            if (std::string(d->name, d->nameLen) == name) return i;
        return -1;
    }
};

const std::vector<qovt::UserStatDesc> kStats = {{"USUM", "", "USUM"}, {"UFOUR", "", "UFOUR"}, {"UNONE", "", "NOSUCH"}};

std::vector<double> sortedValues(int32_t n) {
    std::vector<double> x;
    for (int32_t i = 0; i < n; ++i) x.push_back(std::round(100 * std::sin(0.7 * i)) + 0.25 * i);
    std::sort(x.begin(), x.end());
    return x;
}

TEST(UserStatistics, DistortionSumsFollowTheIncrementsOfTheirFunction) {
    UserStatsNode n(kStats);
    ASSERT_EQ(GenerateDistortionFunctions(&n.ns, &n.dist), QOV_OK) << n.taskLines();
    ASSERT_EQ(n.dist.count, 4);
    const std::vector<double> x = sortedValues(100);
    const double mean = std::accumulate(x.begin(), x.end(), 0.0) / 100;
    double r = 0;
    struct Case {
        const char* measure;
        int32_t upper;
        double want;
    };
    /* a lower tail weighs the largest value (1 - a)/n, the smallest (1 + a)/n, the others 1/n */
    const double a = 1.053671212772351e-08;
    const double lower = mean + a / 100 * (x.front() - x.back());
    const Case cases[] = {
        {"DMEAN", 1, mean},
        {"DMEAN", 0, lower},
        {"DSTEP", 1, x[95]},     /* the step past 0.95: the value at it */
        {"DDEC", 1, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.measure << " upper " << c.upper);
        for (int32_t slot : {0, 1}) {
            ASSERT_EQ(RunDistortionMeasureFunc(&n.dist, n.measure(c.measure), x.data(), c.upper, slot, &r, 100), 0);
            if (std::isnan(c.want)) {
                EXPECT_TRUE(std::isnan(r)) << "a decreasing function has no sum";
            } else {
                EXPECT_NEAR(r, c.want, 1e-9 * std::fabs(c.want)) << "slot " << slot;
            }
        }
    }
    ASSERT_EQ(RunDistortionMeasureFunc(&n.dist, n.measure("DMEAN"), x.data(), 1, 0, &r, 0), 0);
    EXPECT_EQ(r, 0.0) << "no values: the sum is 0";
    ASSERT_EQ(RunDistortionMeasureFunc(&n.dist, n.measure("DMEAN"), x.data(), 1, 2, &r, 100), 0);
    EXPECT_TRUE(std::isnan(r)) << "a slot the program does not have";
}

/*
** A statistics row after its built-ins: the measures in their list's
** order, then the user statistics; a measure short of its minimum count is missing, a
** negated variable turns the sum of a measure without the sign switch, a
** user statistic takes the base value, the variable's name and the horizon
** its slot was bound to (the row's horizon within its cube, plus one),
** an undefined function is warned about and gives missing.
*/
TEST(UserStatistics, AStatisticsRowGetsTheMeasuresThenTheUserStatisticsOfItsValues) {
    UserStatsNode n(kStats);
    ASSERT_EQ(GenerateDistortionFunctions(&n.ns, &n.dist), QOV_OK) << n.taskLines();
    ASSERT_EQ(GenerateUserStatFunctions(&n.ns, &n.user), QOV_OK) << n.taskLines();
    EXPECT_NE(n.taskLines().find("The user-defined statistic function 'NOSUCH' is not defined.  The user-defined statistic 'UNONE' will not be calculated."),
              std::string::npos)
        << n.taskLines();
    ASSERT_EQ(n.user.count, 3);
    NameInfo pl{};
    std::strcpy(pl.name, "PL");
    for (const int32_t count : {40, 60}) {
        for (const bool negate : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << " values" << (negate ? ", negated" : ""));
            std::vector<double> x = sortedValues(count);
            double values[7];
            StatsContext ctx{};
            ctx.jobKind = STATS_JOB_STATISTICS;
            ctx.ctxNumber = 1;
            ctx.valueVector = x.data();
            ctx.valueCount = count;
            ctx.baseValue = 500;
            ctx.outVarFlags = negate ? OUTVAR_NEGATE_TAIL : 0;
            ctx.outVarEntry = &pl;
            ctx.distortions = &n.dist;
            ctx.userStats = &n.user;
            ctx.userValues = values;
            ctx.userValueCount = 7;
            ctx.horizonInCube = 2;
            ASSERT_EQ(StatsBindProgramSlots(&ctx, &n.ns, 0, 2, 7), 0);
            for (double& v : values) v = qovstatsMissing();
            StatsUserValues(&ctx);
            const double sum = std::accumulate(x.begin(), x.end(), 0.0), sign = negate ? -1 : 1;
            double mean = 0;
            RunDistortionMeasureFunc(&n.dist, n.measure("DMEAN"), x.data(), 0, 0, &mean, count);
            EXPECT_EQ(values[n.measure("DMEAN")], sign * mean);
            EXPECT_TRUE(std::isnan(values[n.measure("DDEC")])) << "decreasing";
            if (count < 50) {
                EXPECT_TRUE(std::isnan(values[n.measure("DKEEP")])) << "fewer values than the measure's minimum";
            } else {
                EXPECT_EQ(values[n.measure("DKEEP")], mean) << "the sign switch keeps the sum";
            }
            EXPECT_NEAR(values[4], sum, 1e-9 * std::fabs(sum)) << "user statistics are never negated";
            EXPECT_EQ(values[5], 500.0 + count + 3000.0) << "horizon 3 of the slot";
            EXPECT_TRUE(std::isnan(values[6])) << "the undefined function";
        }
    }
}

/* A statistics row bound and run as a statistics thread runs it, with its user values. */
struct SourceRow {
    StatsContext c{};
    std::vector<double> v;
    std::vector<double> user;
    uint8_t header[STATS_HDR_BYTES] = {};
    ~SourceRow() {
        if (c.ctxPool != nullptr) c.ctxPool->destroy(c.ctxPool);
    }
    void run(UserStatsNode& n, const StatsSettings* st, const std::vector<double>& values, ContribArea* area, bool top,
             int32_t flags) {
        v = values;
        v.push_back(100.0);
        const int32_t ninst = 3;
        std::memcpy(header + STATS_HDR_NINST, &ninst, sizeof ninst);
        StatsRowBinding b{};
        b.header = header;
        b.values = v.data();
        b.stateCount = static_cast<int32_t>(values.size());
        b.valuesPerRow = b.stateCount + 1;
        b.outVarFlags = flags;
        b.linkContrib = 1;
        b.isTopPortfolio = top ? 1 : 0;
        b.contrib = area;
        b.settings = st;
        b.distortions = &n.dist;
        b.userStats = &n.user;
        c.jobKind = STATS_JOB_STATISTICS;
        ASSERT_EQ(StatsBindRow(&c, n.k.h, &b), 0);
        ASSERT_EQ(StatsRunJob(&c), 0);
        user.assign(c.userValues, c.userValues + c.userValueCount);
    }
};

/* sum of (i + 1) x[i] over the present values, as UWSUM computes it */
double weighted(const std::vector<double>& x) {
    double s = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (!std::isnan(x[i])) s += static_cast<double>(i + 1) * x[i];
    return s;
}

/*
** The value sources of the definitions, computed here from the rows: the
** portfolio without the sub-portfolio (top - own where both are present,
** sorted), the sub-portfolio in the order of the portfolio's sorted
** states, and the row's ranked values (its missing values first, then the
** rest ascending). The first two exist only for sub-portfolio rows of a
** variable that adds up, and are made also when the portfolio has no VaR.
*/
TEST(UserStatistics, EachValueSourceGivesItsDefinitionsTheValuesItNames) {
    const std::vector<qovt::UserStatDesc> stats = {{"U2", "", "UWSUM", 2}, {"N2", "", "UDIM", 2}, {"U3", "", "UWSUM", 3},
                                                   {"N3", "", "UDIM", 3},  {"U5", "", "UWSUM", 5}, {"N5", "", "UDIM", 5},
                                                   {"U1", "", "UWSUM", 1}};
    UserStatsNode n(stats, 2, 3);
    ASSERT_EQ(GenerateDistortionFunctions(&n.ns, &n.dist), QOV_OK) << n.taskLines();
    ASSERT_EQ(GenerateUserStatFunctions(&n.ns, &n.user), QOV_OK) << n.taskLines();
    EXPECT_EQ(n.dist.sources, STATS_NEEDS_DIFFERENCES | STATS_NEEDS_PORTFOLIO_ORDER);
    EXPECT_EQ(n.user.sources, STATS_NEEDS_DIFFERENCES | STATS_NEEDS_PORTFOLIO_ORDER | STATS_NEEDS_RANKED);
    const int32_t D = n.dist.count;  /* the measures come first */
    const int32_t U2 = D, N2 = D + 1, U3 = D + 2, N3 = D + 3, U5 = D + 4, N5 = D + 5, U1 = D + 6;
    const int32_t DMEAN = n.measure("DMEAN"), DSTEP = n.measure("DSTEP");

    const int M = 100;
    std::vector<double> T(M), A0(M), B(M);
    for (int j = 0; j < M; ++j) {
        T[j] = std::round(1000 * std::sin(1.3 * j)) + 0.001 * j; /* distinct, not in state order */
        A0[j] = static_cast<double>((j * 37) % 23) - 11.0;
        B[j] = T[j] - A0[j];
    }
    T[7] = std::nan("");
    std::vector<double> A = A0;
    A[12] = A[40] = std::nan("");
    QOVPoolParams pp{};
    QOVPool* pool = n.k.h->qovPoolCreate(n.k.h, &pp, L"contrib", nullptr);
    ASSERT_NE(pool, nullptr);
    for (const bool withVar : {true, false}) {
        SCOPED_TRACE(withVar ? "the portfolio has a VaR" : "the portfolio has none");
        ContribArea area{};
        ASSERT_EQ(AllocContMeas(&area, pool, 1, M, 0), 0);
        StatsSettings st{1, 0, 10, 0, withVar ? 0.05 : 0.005};  /* 0.005 x 99 states: too few for a VaR */
        const int32_t upper = 5 | OUTVAR_UPPER_TAIL;
        SourceRow top, a, b;
        top.run(n, &st, T, &area, true, upper);
        ASSERT_EQ(std::isnan(area.topVar[0]), !withVar);
        a.run(n, &st, A, &area, false, upper);
        b.run(n, &st, B, &area, false, upper);

        /* what each source holds, from the rows themselves */
        std::vector<int> order;
        for (int j = 0; j < M; ++j)
            if (!std::isnan(T[j])) order.push_back(j);
        std::sort(order.begin(), order.end(), [&](int x, int y) { return T[x] < T[y]; });
        auto without = [&](const std::vector<double>& own) {
            std::vector<double> d;
            for (int j = 0; j < M; ++j)
                if (!std::isnan(T[j]) && !std::isnan(own[j])) d.push_back(T[j] - own[j]);
            std::sort(d.begin(), d.end());
            return d;
        };
        auto inOrder = [&](const std::vector<double>& own) {
            std::vector<double> p;
            for (int j : order) p.push_back(own[j]);
            return p;
        };
        auto ranked = [&](const std::vector<double>& own) {
            std::vector<double> present, r;
            for (double x : own)
                if (std::isnan(x)) r.push_back(x);
                else present.push_back(x);
            std::sort(present.begin(), present.end());
            r.insert(r.end(), present.begin(), present.end());
            return r;
        };
        struct Case {
            const char* row;
            const SourceRow& r;
            const std::vector<double>& own;
            bool missingInOrder; /* the row lacks values at states the portfolio has */
        };
        for (const Case& k : {Case{"A", a, A, true}, Case{"B", b, B, false}}) {
            SCOPED_TRACE(k.row);
            const std::vector<double> d = without(k.own), p = inOrder(k.own), r = ranked(k.own);
            EXPECT_DOUBLE_EQ(k.r.user[U2], weighted(d));
            EXPECT_EQ(k.r.user[N2], static_cast<double>(d.size()));
            EXPECT_DOUBLE_EQ(k.r.user[U3], weighted(p));
            EXPECT_EQ(k.r.user[N3], static_cast<double>(order.size()));
            EXPECT_DOUBLE_EQ(k.r.user[U5], weighted(r));
            EXPECT_EQ(k.r.user[N5], static_cast<double>(M));
            std::vector<double> own;
            for (double x : k.own)
                if (!std::isnan(x)) own.push_back(x);
            std::sort(own.begin(), own.end());
            EXPECT_DOUBLE_EQ(k.r.user[U1], weighted(own)) << "source 1: the row's own sorted values";
            /* measures: the mean of the differences, and the step past 0.95 of the portfolio-ordered values */
            EXPECT_NEAR(k.r.user[DMEAN], std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(d.size()), 1e-9);
            const double step = p[94]; /* u = (i + 1)/99 first exceeds 0.95 at i = 94 */
            if (k.missingInOrder) {
                EXPECT_TRUE(std::isnan(k.r.user[DSTEP])) << "a missing value in the source";
            } else {
                EXPECT_EQ(k.r.user[DSTEP], step);
            }
        }
        /* the portfolio without B is the whole of A */
        std::vector<double> aPresent;
        for (int j = 0; j < M; ++j)
            if (!std::isnan(T[j])) aPresent.push_back(A0[j]);
        std::sort(aPresent.begin(), aPresent.end());
        EXPECT_NEAR(b.user[U2], weighted(aPresent), 1e-9 * std::fabs(weighted(aPresent)));
        /* the top row: nothing without itself, its own sorted values in its order */
        EXPECT_TRUE(std::isnan(top.user[U2]));
        EXPECT_TRUE(std::isnan(top.user[DMEAN]));
        EXPECT_DOUBLE_EQ(top.user[U3], weighted(inOrder(T)));
        EXPECT_EQ(top.user[N5], static_cast<double>(M));
        /* a variable that does not add up has no portfolio sources */
        SourceRow c;
        c.run(n, &st, A, &area, false, upper | 0x20000);
        EXPECT_TRUE(std::isnan(c.user[U2]));
        EXPECT_TRUE(std::isnan(c.user[U3]));
        EXPECT_DOUBLE_EQ(c.user[U5], a.user[U5]) << "the ranked values are the row's own";
    }
    pool->destroy(pool);
}

/* The rows of one set through the statistics driver: V variables at H horizons, row i + V j. */
struct SetRows {
    UserStatsNode* n;
    StatsSettings st{1, 0, 10, 0, 0.05};
    int32_t V = 2, H = 3, users = 0;
    std::vector<std::vector<double>> values;
    std::vector<std::vector<uint8_t>> rows;
    static int32_t bind(StatsRowSource* src, StatsContext* ctx, int32_t row) {
        auto* s = static_cast<SetRows*>(src->query);
        uint8_t* hdr = s->rows[static_cast<size_t>(row)].data();
        const int32_t horizon = (row % (s->V * s->H)) / s->V, var = row % s->V, ninst = 3;
        std::memcpy(hdr, &horizon, 4);
        std::memcpy(hdr + STATS_HDR_OUTVAR, &var, 4);
        std::memcpy(hdr + STATS_HDR_NINST, &ninst, 4);
        StatsRowBinding b{};
        b.header = hdr;
        b.values = s->values[static_cast<size_t>(row)].data();
        b.stateCount = static_cast<int32_t>(s->values[static_cast<size_t>(row)].size()) - 1;
        b.valuesPerRow = b.stateCount + 1;
        b.outVarFlags = 5;
        b.settings = &s->st;
        b.userStats = &s->n->user;
        const int32_t st = StatsBindRow(ctx, src->host, &b);
        if (st != 0) return st;
        const int32_t perSet = s->V * s->H;
        if (src->rankedSets && row % perSet == 0) {
            s->setFirst = row;
            const int32_t ranked = StatsBindRankedSet(ctx, &s->n->ns, s->top, perSet, setRow, s);
            if (ranked != 0) return ranked;
        }
        ctx->horizonInCube = horizon;
        const int32_t slots = StatsBindProgramSlots(ctx, &s->n->ns, 0, s->V, s->users);
        if (slots != 0 || !src->rankedSets) return slots;
        return StatsBindRankedContext(ctx, &s->n->ns);
    }
    /* row k of the set being bound: its horizon (1-based), variable and values */
    uint8_t top = 0;
    int32_t setFirst = 0;
    static int32_t setRow(void* arg, int32_t k, StatsSetRow* out) {
        auto* s = static_cast<SetRows*>(arg);
        const int32_t row = s->setFirst + k;
        if (row >= static_cast<int32_t>(s->values.size())) return 1;
        out->horizon = (row % (s->V * s->H)) / s->V + 1;
        out->outVar = row % s->V;
        out->values = s->values[static_cast<size_t>(row)].data();
        out->count = static_cast<int64_t>(s->values[static_cast<size_t>(row)].size()) - 1;
        return 0;
    }
    static int32_t finish(StatsRowSource* src, const StatsContext* contexts, int32_t count) {
        auto* s = static_cast<SetRows*>(src->query);
        return StatsFinishRankedRows(&s->n->ns, src->queryKind, contexts, count, s->top);
    }
    static int32_t move(StatsRowSource* src, StatsContext* ctx) {
        auto* s = static_cast<SetRows*>(src->query);
        StatsMoveRow(ctx, s->rows[static_cast<size_t>(ctx->rowIndex)].data(), s->users);
        return 0;
    }
    double stat(int32_t row, int32_t slot) const {
        double v = 0;
        std::memcpy(&v, rows[static_cast<size_t>(row)].data() + STATS_HDR_BYTES + 8 * slot, 8);
        return v;
    }
};

/*
** GET_STATISTIC in a user statistic: the row's own horizon reads its
** built-in statistics, an earlier horizon the same variable's row of the
** set there, a later one nothing. The rows go out variable first so that
** each horizon's rows are in place before the next horizon reads them,
** over two and three statistics threads and over two sets.
*/
TEST(UserStatistics, GetStatisticReadsTheRowsOfEarlierHorizonsOfItsSet) {
    const std::vector<qovt::UserStatDesc> stats = {{"PREV", "", "UPREV"}, {"NOW", "", "UNOW"}, {"NEXT", "", "UNEXT"}};
    UserStatsNode n(stats, 1, 1,
                    {"function uprev(x[*], b, name $ 32, h); if h > 1 then return (get_statistic('MEAN', h - 1)); return (.); endfunc;",
                     "function unow(x[*], b, name $ 32, h); return (get_statistic('MAX', h)); endfunc;",
                     "function unext(x[*], b, name $ 32, h); return (get_statistic('MIN', h + 1)); endfunc;"});
    n.ns.options.threadsPerNode = 3;
    n.ns.horizons = 3;
    ASSERT_EQ(GenerateUserStatFunctions(&n.ns, &n.user), QOV_OK) << n.taskLines();
    n.ns.statsDesc.userStats = &n.user;   /* the node's program, as the query set-up keeps it */
    ASSERT_EQ(StatsProgramsReadOtherRows(&n.ns), 1);
    for (const int32_t threads : {2, 3}) {
        SCOPED_TRACE(threads);
        SetRows s;
        s.n = &n;
        s.users = n.user.count;
        const int32_t sets = 2, rows = sets * s.V * s.H;
        for (int32_t r = 0; r < rows; ++r) {
            std::vector<double> v;
            for (int32_t j = 0; j < 40; ++j) v.push_back(std::round(50 * std::sin(0.3 * j + r)) + r);
            v.push_back(100.0);
            s.values.push_back(v);
            s.rows.emplace_back(STATS_HDR_BYTES + 8 * (STATS_BUILTIN + s.users), 0);
        }
        StatsRowSource src{};
        src.host = n.k.h;
        src.queryKind = STATS_JOB_STATISTICS;
        src.rowCount = rows;
        src.outVarCount = s.V;
        src.sliceCount = s.H;
        src.threadCount = threads;
        src.varMajor = StatsProgramsReadOtherRows(&n.ns);
        src.query = &s;
        src.bind = SetRows::bind;
        src.move = SetRows::move;
        ASSERT_EQ(ComputeStatistics(&src), 0) << n.taskLines();
        for (int32_t r = 0; r < rows; ++r) {
            SCOPED_TRACE(r);
            const int32_t set = r / (s.V * s.H), horizon = (r % (s.V * s.H)) / s.V, var = r % s.V;
            const int32_t earlier = set * s.V * s.H + (horizon - 1) * s.V + var;
            const double prev = s.stat(r, STATS_BUILTIN), now = s.stat(r, STATS_BUILTIN + 1), next = s.stat(r, STATS_BUILTIN + 2);
            if (horizon == 0) {
                EXPECT_TRUE(std::isnan(prev)) << "no earlier horizon";
            } else {
                EXPECT_EQ(prev, s.stat(earlier, ST_MEAN)) << "the MEAN of the same variable one horizon before, in this set";
            }
            EXPECT_EQ(now, s.stat(r, ST_MAX)) << "the row's own horizon: its statistics so far";
            EXPECT_TRUE(std::isnan(next)) << "a later horizon is not computed yet";
        }
    }
}

/* Values ascending, the missing ones first, as the ranked values hand them out; with their 1-based states. */
std::vector<std::pair<double, int32_t>> ranked(const std::vector<double>& row) {
    std::vector<std::pair<double, int32_t>> r;
    for (size_t i = 0; i + 1 < row.size(); ++i) r.push_back({row[i], static_cast<int32_t>(i + 1)});
    std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) {
        if (std::isnan(a.first) || std::isnan(b.first)) return std::isnan(a.first) && !std::isnan(b.first);
        return a.first < b.first;
    });
    return r;
}

/*
** GET_RANKED_VALUES and GET_RANKED_VALUES_TOP in user statistics, over
** the statistics driver: the third
** ranked value of the row itself, the second of another variable's row at
** the first horizon of the same set, and the smallest of the portfolio
** level with its state. A top-level query of one set, then a sub-portfolio
** query of two sets whose values differ: its top reads stay the
** portfolio's, and its own reads stay in their set whatever the threads
** (waves of 4 would otherwise run rows of two sets at once).
*/
TEST(UserStatistics, RankedValuesReadTheRowsOfTheirSetAndThePortfolioLevel) {
    /* a function has no arrays of its own: each call's result goes to a variable, which takes its first element */
    const std::vector<qovt::UserStatDesc> stats = {
        {"LOW", "", "ULOW"}, {"OTHER", "", "UOTHER"}, {"TOPMIN", "", "UTOP"}, {"TOPSTATE", "", "UTOPS"}};
    UserStatsNode n(stats, 1, 1,
                    {"function ulow(x[*]); call get_ranked_values(., ., v); return (v); endfunc;",
                     "function uother(x[*]); call get_ranked_values('B', 1, v); return (v); endfunc;",
                     "function utop(x[*]); call get_ranked_values_top(., ., v); return (v); endfunc;",
                     "function utops(x[*]); call get_ranked_values_top(., ., v, s); return (s); endfunc;"});
    NameInfo client[2] = {};
    std::snprintf(client[0].name, sizeof client[0].name, "A");
    std::snprintf(client[1].name, sizeof client[1].name, "B");
    n.ns.outVars = client;
    n.ns.outVarCount = 2;
    n.ns.isGeneral = 1;
    n.ns.options.threadsPerNode = 4;
    n.ns.horizons = 3;
    ASSERT_EQ(GenerateUserStatFunctions(&n.ns, &n.user), QOV_OK) << n.taskLines();
    n.ns.statsDesc.userStats = &n.user;
    ASSERT_EQ(StatsProgramsRankValues(&n.ns), 1);
    constexpr int32_t kStates = 40;
    auto rowsOf = [&](SetRows& s, int32_t sets, double shift) {
        s.n = &n;
        s.users = n.user.count;
        for (int32_t r = 0; r < sets * s.V * s.H; ++r) {
            std::vector<double> v;
            for (int32_t j = 0; j < kStates; ++j) v.push_back(std::round(50 * std::sin(0.3 * j + r)) + shift * r + 0.001 * j);
            v.push_back(100.0);
            s.values.push_back(v);
            s.rows.emplace_back(STATS_HDR_BYTES + 8 * (STATS_BUILTIN + s.users), 0);
        }
    };
    auto run = [&](SetRows& s, int32_t threads) {
        StatsRowSource src{};
        src.host = n.k.h;
        src.queryKind = STATS_JOB_STATISTICS;
        src.rowCount = static_cast<int32_t>(s.values.size());
        src.outVarCount = s.V;
        src.sliceCount = s.H;
        src.threadCount = threads;
        src.query = &s;
        src.bind = SetRows::bind;
        src.move = SetRows::move;
        src.rankedSets = StatsProgramsRankValues(&n.ns);
        src.afterWave = SetRows::finish;
        ASSERT_EQ(StatsRankedValuesStart(&n.ns, kStates, s.V, s.top), 0);
        ASSERT_EQ(ComputeStatistics(&src), 0) << n.taskLines();
    };
    SetRows top;
    top.top = 1;
    rowsOf(top, 1, 1.0);
    run(top, 4);
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        SetRows sub;
        rowsOf(sub, 2, -3.0);
        run(sub, threads);
        for (SetRows* s : {&top, &sub}) {
            for (int32_t r = 0; r < static_cast<int32_t>(s->values.size()); ++r) {
                SCOPED_TRACE(testing::Message() << (s == &top ? "top row " : "sub-portfolio row ") << r);
                const int32_t set = r / (s->V * s->H), inSet = r % (s->V * s->H);
                const auto own = ranked(s->values[static_cast<size_t>(r)]);
                const auto other = ranked(s->values[static_cast<size_t>(set * s->V * s->H + 1)]);
                const auto portfolio = ranked(top.values[static_cast<size_t>(inSet)]);
                EXPECT_EQ(s->stat(r, STATS_BUILTIN), own[0].first) << "the row's own lowest ranked value";
                EXPECT_EQ(s->stat(r, STATS_BUILTIN + 1), other[0].first) << "B's lowest at the first horizon of the set";
                EXPECT_EQ(s->stat(r, STATS_BUILTIN + 2), portfolio[0].first) << "the portfolio level's lowest value";
                EXPECT_EQ(s->stat(r, STATS_BUILTIN + 3), portfolio[0].second) << "and its state";
            }
        }
    }
}

/*
** Asked for, the generated code of the user statistics goes to a utility
** file, whose name the node keeps for the General's relay and names in a
** note when the options ask for notes; the distortion measures keep theirs
** to themselves unless asked as well.
*/
TEST(UserStatistics, TheGeneratedCodeGoesToAUtilityFileWhenAskedFor) {
    UserStatsNode n(kStats);
    n.ns.options.modeFlags = OSTREL_MODE_CODEGEN4_FILE | OSTREL_MODE_PROBE_DETAIL;
    ASSERT_EQ(GenerateDistortionFunctions(&n.ns, &n.dist), QOV_OK) << n.taskLines();
    EXPECT_EQ(n.ns.statsDesc.logPathLength, 0) << "the measures' code was not asked for";
    ASSERT_EQ(GenerateUserStatFunctions(&n.ns, &n.user), QOV_OK) << n.taskLines();
    const int64_t len = n.ns.statsDesc.logPathLength;
    ASSERT_GT(len, 0);
    const std::string path(n.ns.statsDesc.logPath, n.ns.statsDesc.logPath + len);
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    EXPECT_NE(n.taskLines().find("has been opened for code generation"), std::string::npos) << n.taskLines();
    std::remove(path.c_str());
}

/*
** A node that holds the environment's image without having read its user
** statistics (the General of a query imports none of it) reads their
** definitions with their function code: every statistic of the image is
** compiled, its function found, an undefined one warned about.
*/
TEST(UserStatistics, ANodeHoldingOnlyTheImageReadsTheDefinitionsWithTheirFunctionCode) {
    pricingsetup::Captain node(2);
    qovt::StoreNode root = ostrelt::environmentStore(node.k.h, {ostrelt::instType("BOND", "")}, {});
    replaceItem(root, L"USERSTATS", qovt::writeUserStats(kStats));
    root.item(L"USERSTAT_FUNCTIONS", qovt::writeSourceLines(kUserFunctions));
    std::vector<uint8_t> image = qovt::storeImage(node.k.h, root);
    image.push_back(0);
    ASSERT_EQ(GenLoadQovrskUtil(&node.ns), QOV_OK);
    node.ns.metadata = reinterpret_cast<char*>(image.data());
    node.ns.metadataLength = static_cast<int32_t>(image.size() - 1);
    UserStatPrograms user{};
    ASSERT_EQ(GenerateUserStatFunctions(&node.ns, &user), QOV_OK) << node.taskLines();
    EXPECT_EQ(user.count, 3);
    for (int32_t i = 0; i < user.count && user.functions != nullptr; ++i) EXPECT_EQ(user.functions[i] != nullptr, i < 2) << i;
    EXPECT_NE(node.taskLines().find("The user-defined statistic function 'NOSUCH' is not defined."), std::string::npos)
        << node.taskLines();
    node.ns.statsDesc.userStats = &user;
    UserStatProgramsRelease(&node.ns);
    node.ns.statsDesc.userStats = nullptr;
    node.ns.metadata = nullptr;
    node.ns.metadataLength = 0;
}

}  // namespace
