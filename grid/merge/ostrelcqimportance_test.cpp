/*
** Risk-factor importance through the General's loop over the Captains,
** by state and by position, under every allocation failure; and
** hierarchies, each level formed from its children by its codes.
*/
#include "grid/merge/ostrelcq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/scenario/qovportf.h"
#include "client/scenario/qovportpert.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcache.h"
#include "grid/distribution/qovbench.h"
#include "grid/pricing/qovrsk.h"
#include "grid/node/runharness.h"
#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/stats/qovstnorm.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "testkit.h"

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/cqgolden_test.h"
#include "grid/merge/cqrecord_test.h"
#include "grid/merge/cqloop_test.h"
#include "grid/query/netmit_test.h"
#include "grid/query/qovrqbatch.h"
#include "grid/query/ostrelgq.h"
#include "grid/merge/cqsession_test.h"

using namespace cqfix;
using namespace cqloop;
using namespace cqsess;

/* ================================================ Risk-factor importance */

namespace {

/* The test's own measure of one 5 x 5 table, after the definition: sum of p ln(25 p) over the cells, over ln 5. */
double tableMeasure(const std::vector<int32_t>& cells) {
    double total = 0;
    for (int32_t c : cells) total += c;
    if (total == 0) return 0;
    double m = 0;
    for (int32_t c : cells) {
        const double p = c / total;
        if (p > 1e-16 && std::fabs(p * 25 - 1) > 1e-15) m += p * std::log(p * 25);
    }
    return m / std::log(5.0);
}

/* The class of z among five equal-probability classes of the normal with mean m and deviation d. */
int32_t classOf(double z, double m, double d) {
    static const double q[4] = {-0.8416212335729142, -0.2533471031940074, 0.2533471031940074, 0.8416212335729142};
    int32_t k = 0;
    for (double x : q) k += z >= m + d * x ? 1 : 0;
    return k;
}

/* Mean and sample deviation of the non-missing values. */
std::pair<double, double> meanDev(const std::vector<double>& x) {
    double s = 0, n = 0;
    for (double v : x)
        if (v == v) s += v, n += 1;
    const double m = s / n;
    double q = 0;
    for (double v : x)
        if (v == v) q += (v - m) * (v - m);
    return {m, std::sqrt(q / (n - 1))};
}

/* Every factor column's measure for variable v of the set whose A is a, as the test computes it. */
std::map<int32_t, double> expectedMeasures(double a, int32_t v) {
    double base = 0;
    const std::vector<double> y = levelSums(a, v, &base);
    const auto [my, dy] = meanDev(y);
    std::map<int32_t, double> out;
    for (int32_t col : {2, 4, 5}) {
        std::vector<double> x;
        for (int32_t s = 0; s < kStates; ++s) x.push_back(rfimLevel(s, col));
        const auto [mx, dx] = meanDev(x);
        std::vector<int32_t> cells(25, 0);
        for (int32_t s = 0; s < kStates; ++s)
            if (x[static_cast<size_t>(s)] == x[static_cast<size_t>(s)])
                ++cells[static_cast<size_t>(classOf(y[static_cast<size_t>(s)], my, dy) * 5 + classOf(x[static_cast<size_t>(s)], mx, dx))];
        out[col] = tableMeasure(cells);
    }
    return out;
}

/*
** One session of importance queries over N Captains: the market states
** on every pricing thread, the state variables on every Captain (column 6
** of a kind above 8), then for
** each top count the option -12 with it (none for -1) and a request
** grouping by A; then word 0.
*/
std::vector<QovStatus> rfimSession(QueryGrid& qg, int32_t N, LoopClient& client, const std::vector<int32_t>& tops,
                                   std::vector<std::vector<double>>& blocks, bool byPosition = false,
                                   const std::function<void()>& ready = nullptr) {
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    if (byPosition) {
        /* every Captain holds every state and has the client's output variables */
        GenFixture& gf = *qg.gen;
        gf.ns.allStates = 1;
        gf.ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;
        for (auto& c : qg.cpns) {
            c->ns.outVars = gf.ns.outVars;
            c->ns.outVarCount = gf.ns.outVarCount;
        }
    }
    NameInfo* stateVars = rfimStateVars();
    double* base = rfimBaseState();
    blocks.clear();
    blocks.reserve(64);
    for (int32_t r = 0, at = 0; r < N; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        if (byPosition) at = 0;
        f.ns.options.marketVarCount = kRfimWidth;
        f.c.stateVars = stateVars;
        f.c.stateVarCount = kRfimWidth;
        for (int32_t t = 0; t < f.compute.threadCount; ++t) {
            ThreadCtx* th = f.compute.threads[t];
            const int32_t share = qg.states[static_cast<size_t>(r)];
            const int32_t n = share / f.compute.threadCount + (t < share % f.compute.threadCount ? 1 : 0);
            std::vector<double> b;
            for (int32_t j = 0; j < n; ++j)
                for (int32_t k = 0; k < kRfimWidth; ++k) b.push_back(rfimLevel(at + j, k));
            at += n;
            blocks.push_back(std::move(b));
            th->stateBlock = blocks.back().data();
            th->stateCount = n;
            th->stateWidth = kRfimWidth;
            th->baseState = base;
        }
    }
    for (int32_t top : tops) {
        if (top >= 0) {
            client.i32(-12);
            client.i32(top);
        }
        requestByA(client, 4);
    }
    client.i32(0);
    if (ready) ready();
    auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    for (int32_t r = 0; r < N; ++r)
        for (int32_t t = 0; t < qg.cpns[static_cast<size_t>(r)]->compute.threadCount; ++t) {
            qg.cpns[static_cast<size_t>(r)]->compute.threads[t]->stateBlock = nullptr;
            qg.cpns[static_cast<size_t>(r)]->compute.threads[t]->baseState = nullptr;
        }
    gLoopClient = nullptr;
    return st;
}

/*
** Importance queries grouping by A over one, three and four Captains
** sharing the states (four: more Captains than factors, one measures
** none): each of the 3 x 2 rows ranks the factors by the measure the test
** computes from the states and the sums of the cube's prices; the rising
** and the falling factor are perfectly dependent on every set's values
** (measure 1), the later column first of the two; the constant factor is
** never ranked and the column of a kind above 8 is no factor. The first
** row carries the factor description: the kept columns, their counts (one
** state without a value), mean, deviation and extremes of the changes
** from the base state. A top count of 1 keeps only the best factor, 0
** none. Every Captain count gives the one-Captain answer.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorImportanceRanksTheFactorsByTheMeasureOfTheirJointClasses) {
    std::string first;
    for (int32_t N : {1, 3, 4}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, N == 1 ? 1 : 2);
        LoopClient client;
        std::vector<std::vector<double>> blocks;
        const auto st = rfimSession(qg, N, client, {-1, 1, 0}, blocks);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        ASSERT_FALSE(qg.grid.broken);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        for (const int32_t top : {3, 1, 0}) {
            SCOPED_TRACE(top);
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * kV);
            for (int32_t set = 0; set < 3; ++set)
                for (int32_t v = 0; v < kV; ++v) {
                    OSTREL_RFIMROW row{};
                    a.bytes(&row, sizeof row);
                    EXPECT_EQ(row.header.outVar, v);
                    EXPECT_EQ(row.header.instCount, kPositions / 3);
                    EXPECT_EQ(row.factorCount, top);
                    if (v == 0) {
                        EXPECT_EQ(a.i32(), 8) << "A's key";
                        EXPECT_EQ(a.f64(), 10.0 * (set + 1));
                        EXPECT_EQ(a.f64(), 10.0 * (set + 1));
                    }
                    if (set == 0 && v == 0) {
                        EXPECT_EQ(a.i32(), kV) << "variables";
                        ASSERT_EQ(a.i32(), 3) << "factors kept";
                        const int32_t cols[3] = {2, 4, 5};
                        std::vector<double> stats(12);
                        for (double& x : stats) x = a.f64();
                        for (int32_t i = 0; i < 3; ++i) {
                            /* the changes from the base state; the levels' deviation is theirs */
                            std::vector<double> d;
                            for (int32_t s = 0; s < kStates; ++s) d.push_back(rfimLevel(s, cols[i]) - rfimBase(cols[i]));
                            const auto [m, sd] = meanDev(d);
                            double lo = 1e300, hi = -1e300;
                            for (double x : d)
                                if (x == x) lo = std::min(lo, x), hi = std::max(hi, x);
                            EXPECT_NEAR(stats[static_cast<size_t>(i)], m, 1e-12) << "mean change of column " << cols[i];
                            EXPECT_NEAR(stats[static_cast<size_t>(3 + i)], sd, 1e-12) << "deviation of column " << cols[i];
                            EXPECT_EQ(stats[static_cast<size_t>(6 + i)], lo) << "smallest change of column " << cols[i];
                            EXPECT_EQ(stats[static_cast<size_t>(9 + i)], hi) << "largest change of column " << cols[i];
                        }
                        for (int32_t c : {kStates, kStates - 1, kStates}) EXPECT_EQ(a.i32(), c) << "counts";
                        for (int32_t c : cols) EXPECT_EQ(a.i32(), c) << "factor numbers";
                    }
                    const auto want = expectedMeasures(10.0 * (set + 1), v);
                    EXPECT_DOUBLE_EQ(want.at(2), 1.0);
                    EXPECT_DOUBLE_EQ(want.at(5), 1.0);
                    EXPECT_LT(want.at(4), 1.0);
                    ASSERT_EQ(a.i32(), top);
                    std::vector<int32_t> got(static_cast<size_t>(top));
                    for (int32_t& g : got) g = a.i32();
                    const std::vector<int32_t> order = {5, 2, 4};
                    for (int32_t k = 0; k < top; ++k) {
                        EXPECT_EQ(got[static_cast<size_t>(k)], order[static_cast<size_t>(k)]) << "rank " << k;
                        EXPECT_NEAR(a.f64(), want.at(order[static_cast<size_t>(k)]), 1e-12) << "rank " << k;
                    }
                }
            a.frame();
        }
        EXPECT_EQ(a.at, client.out.size());
        if (N == 1) first = client.out;
        else EXPECT_EQ(client.out.size(), first.size()) << "the one-Captain answer";
    }
}

/*
** The importance session with every allocation of the General's query
** pool failing in turn, then every allocation of each Captain's query
** pools, then of the first and the base Captain's node pool (the factor
** statistics live there): the client gets the clean answers, 8810 or
** 8807, and no node waits for a transfer that never comes.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorImportanceUnderEveryAllocationFailureEndsInStep) {
  for (const bool byPosition : {false, true}) {
    SCOPED_TRACE(byPosition ? "by position" : "by state");
    std::vector<std::vector<double>> blocks;
    std::string clean;
    {
        QueryGrid qg(3, 2, byPosition);
        LoopClient client;
        for (QovStatus s : rfimSession(qg, 3, client, {-1}, blocks, byPosition)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    auto check = [&](QueryGrid& qg, LoopClient& client, const std::vector<QovStatus>& st) {
        EXPECT_FALSE(qg.grid.broken);
        EXPECT_TRUE(client.out.find(nomemWord, 24) != std::string::npos || client.out.find(failedWord, 24) != std::string::npos)
            << "8810 or 8807";
        for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == QOV_S_NOMEM || s == kStop) << std::hex << s;
    };
    int64_t n = 1;
    for (; n < 100; ++n) {
        SCOPED_TRACE(testing::Message() << "General, allocation " << n);
        QueryGrid qg(3, 2, byPosition);
        LoopClient client;
        qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
        const auto st = rfimSession(qg, 3, client, {-1}, blocks, byPosition);
        if (client.out == clean) break;
        check(qg, client, st);
    }
    EXPECT_LT(n, 100) << "the last allocation was reached";
    EXPECT_GT(n, 1) << "the General's pool was reached";
    EXPECT_GT(sweepCaptainQueryPools(3, byPosition, [&](QueryGrid& qg, LoopClient& client) { return rfimSession(qg, 3, client, {-1}, blocks, byPosition); }),
              10);
    for (int32_t who : {0, 2}) {
        for (n = 1; n < 400; ++n) {
            SCOPED_TRACE(testing::Message() << "node pool of Captain " << who << ", allocation " << n);
            QueryGrid qg(3, 2, byPosition);
            LoopClient client;
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(who)]->pool, n);
            const auto st = rfimSession(qg, 3, client, {-1}, blocks, byPosition);
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(who)]->pool, 0);
            if (client.out == clean) break;
            check(qg, client, st);
        }
        EXPECT_LT(n, 400) << "the last allocation was reached";
    }
  }
}

/*
** The importance queries on a cube by position over one and three
** Captains (positions split, every Captain holding every state): each set
** merged on one Captain ranks the factors by the measure the test
** computes from the states and the sums of its positions' prices, the
** rising and falling factors (measure 1) the later column first; the
** first row's factor description is over all the states, each counted
** once however many Captains hold them. A top count of 1 keeps the first
** factor of the longer list. Every Captain count gives the same answer.
*/
TEST(GeneralQueryByPosition, RiskFactorImportanceRanksTheFactorsOfTheSetsMergedOnTheCaptains) {
    std::string first;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2, true);
        LoopClient client;
        std::vector<std::vector<double>> blocks;
        const auto st = rfimSession(qg, N, client, {-1, 1}, blocks, true);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        ASSERT_FALSE(qg.grid.broken);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        for (const int32_t top : {3, 1}) {
            SCOPED_TRACE(top);
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * kV);
            std::set<double> seen;
            for (int32_t set = 0; set < 3; ++set) {
                double key = 0;
                for (int32_t v = 0; v < kV; ++v) {
                    OSTREL_RFIMROW row{};
                    a.bytes(&row, sizeof row);
                    EXPECT_EQ(row.header.outVar, v);
                    EXPECT_EQ(row.factorCount, top);
                    if (v == 0) {
                        EXPECT_EQ(a.i32(), 8) << "A's key";
                        key = a.f64();
                        EXPECT_EQ(a.f64(), key);
                        seen.insert(key);
                    }
                    if (set == 0 && v == 0) {
                        EXPECT_EQ(a.i32(), kV) << "variables";
                        ASSERT_EQ(a.i32(), 3) << "factors kept";
                        const int32_t cols[3] = {2, 4, 5};
                        std::vector<double> stats(12);
                        for (double& x : stats) x = a.f64();
                        for (int32_t i = 0; i < 3; ++i) {
                            std::vector<double> d;
                            for (int32_t s = 0; s < kStates; ++s) d.push_back(rfimLevel(s, cols[i]) - rfimBase(cols[i]));
                            const auto [m, sd] = meanDev(d);
                            double lo = 1e300, hi = -1e300;
                            for (double x : d)
                                if (x == x) lo = std::min(lo, x), hi = std::max(hi, x);
                            EXPECT_NEAR(stats[static_cast<size_t>(i)], m, 1e-12) << "mean change of column " << cols[i];
                            EXPECT_NEAR(stats[static_cast<size_t>(3 + i)], sd, 1e-12) << "deviation of column " << cols[i];
                            EXPECT_EQ(stats[static_cast<size_t>(6 + i)], lo) << "smallest change of column " << cols[i];
                            EXPECT_EQ(stats[static_cast<size_t>(9 + i)], hi) << "largest change of column " << cols[i];
                        }
                        for (int32_t c : {kStates, kStates - 1, kStates}) EXPECT_EQ(a.i32(), c) << "counts";
                        for (int32_t c : cols) EXPECT_EQ(a.i32(), c) << "factor numbers";
                    }
                    const auto want = expectedMeasures(key, v);
                    EXPECT_LT(want.at(4), 1.0);
                    ASSERT_EQ(a.i32(), top);
                    std::vector<int32_t> got(static_cast<size_t>(top));
                    for (int32_t& g : got) g = a.i32();
                    const std::vector<int32_t> order = {5, 2, 4};
                    for (int32_t k = 0; k < top; ++k) {
                        EXPECT_EQ(got[static_cast<size_t>(k)], order[static_cast<size_t>(k)]) << "rank " << k;
                        EXPECT_NEAR(a.f64(), want.at(order[static_cast<size_t>(k)]), 1e-12) << "rank " << k;
                    }
                }
            }
            EXPECT_EQ(seen, (std::set<double>{10.0, 20.0, 30.0}));
            a.frame();
        }
        EXPECT_EQ(a.at, client.out.size());
        if (N == 1) first = client.out;
        else EXPECT_EQ(client.out.size(), first.size()) << "the one-Captain answer";
    }
}

/*
** An importance query by position on three Captains with a top count of
** 0: the all-reduced count of factors is 0, so no Captain's turn carries
** importance arrays after its rows, each row keeps no factor, and every
** node's transfers equal the golden file and pair.
*/
TEST(CaptainQueryTranscripts, AnImportanceQueryByPositionKeepingNoFactorEqualsItsGoldenFile) {
    constexpr int32_t N = 3;
    QueryGrid qg(N, 2, true);
    LoopClient client;
    std::vector<std::vector<double>> blocks;
    cqrec::Recorder rec;
    const auto st = rfimSession(qg, N, client, {0}, blocks, true, [&] { gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank); });
    for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), 3 * kV);
    OSTREL_RFIMROW row{};
    a.bytes(&row, sizeof row);
    EXPECT_EQ(row.factorCount, 0) << "no factor kept";
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= N; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/cq_rfim_none_by_position_3.txt"), cqrec::goldenText(nodes)), "");
}

/* ============================================================ Hierarchies */

/* A row of a method table: its level (-1 the top) and the texts of V0 and V1. */
struct HierRow {
    int32_t level;
    std::array<std::string, 2> texts;
};

/* The General's side of option -39 for the hierarchy A (top), B over the cube's table of rows. */
void hierarchyOption(GenFixture& g, const std::vector<HierRow>& rows) {
    const GridFunctionSlots* t = ostrelTable();
    const int32_t me = g.ns.ownRank;
    auto text = [&](const std::string& x) {
        g.bi(static_cast<int32_t>(x.size()));
        if (!x.empty()) ostrel_MPI_Bcast(const_cast<char*>(x.data()), static_cast<int64_t>(x.size()), t->typeChar, me, t->commWorld);
    };
    g.bi(-39);
    text("Desks");
    for (int32_t w : {2, 0, 1, /* the cube's table */ 0, 2}) g.bi(w);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0) << "every Captain takes the table";
    g.bi(0);
    g.bi(1);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0) << "and its columns";
    for (const HierRow& r : rows) {
        g.bi(r.level);
        for (const std::string& x : r.texts) text(x);
    }
    g.bi(-2);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0) << "the option's sum";
}

/*
** A query under the hierarchy A over B, on one and on three Captains
** sharing the states: the positions reach the lowest level, and each
** level above is formed from its children by its codes. A plain sum gives
** the ordinary query's rows, "_NONE_" leaves a level's value at 0,
** "_MISSING_" makes it missing for every state and the base case, and so
** does a missing child under a sum; a query naming no level reports the
** one top node by the top row. Each row is checked against the per-state
** sums of the fixture's prices.
*/
TEST(CaptainQueryHierarchy, EachLevelIsFormedFromItsChildrenByItsCodes) {
    struct Case {
        const char* what;
        std::vector<int32_t> index;     /* the query's class indexes of A and B */
        std::vector<HierRow> rows;
        const char* modes;              /* per variable at the reported level: S sum, Z zero, M missing */
        int32_t subports;
    };
    const Case cases[] = {
        {"plain sums, by A", {-1, -2}, {{1, {"_Sum_", ""}}}, "SS", 3},
        {"B's codes, then A's", {-1, -2}, {{1, {"_sum_", "_MISSING_"}}, {0, {"_NONE_", ""}}}, "ZM", 3},
        {"the top row", {-2, -2}, {{-1, {"", "_missing_"}}, {0, {"_none_", ""}}}, "ZM", 1},
        {"the top row over plain levels", {-2, -2}, {{-1, {"", "_NONE_"}}}, "SZ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::vector<double>>> byCaptains;
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(N);
            QueryGrid qg(N, N == 1 ? 1 : 2);
            Answer got;
            const auto st = qg.run([&] {
                GenFixture& g = *qg.gen;
                if (!g.setup()) return kStop;
                hierarchyOption(g, c.rows);
                EXPECT_EQ(g.word(-9), 0);
                const int32_t participating = (c.index[0] != -2 ? 1 : 0) + (c.index[1] != -2 ? 1 : 0);
                g.announce(0, participating, c.index, 0, "");
                const QovStatus passes = GenRunHierarchicalQuery(&g.g);
                EXPECT_EQ(passes, QOV_OK);
                if (passes != QOV_OK) return passes;
                got = byStateAnswer(g, qg.states, CpnQueryRowSize(nullptr, 0), 0);
                journalsToClient(&g.g, 0);
                return g.word(0) == 0 ? got.status : kStop;
            });
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            ASSERT_EQ(got.rows, c.subports * kV);
            for (int32_t r = 0; r < got.rows; ++r) {
                const QueryHeader& h = got.headers[static_cast<size_t>(r)];
                const int32_t level = c.subports > 1 ? got.levels[static_cast<size_t>(2 * r)] : -1;
                std::vector<double> want(kStates + 1, 0.0);
                int32_t frequency = 0;
                for (int32_t p = 0; p < kPositions; ++p) {
                    if (level >= 0 && p % 3 != level) continue;
                    ++frequency;
                    for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, h.var);
                    want[kStates] += baseValue(p, h.var);
                }
                const char mode = c.modes[h.var];
                if (mode != 'S') want.assign(kStates + 1, mode == 'Z' ? 0.0 : std::nan(""));
                EXPECT_EQ(h.frequency, frequency) << "row " << r;
                const std::vector<double>& v = got.values[static_cast<size_t>(r)];
                ASSERT_EQ(v.size(), want.size());
                for (size_t i = 0; i < v.size(); ++i) {
                    if (mode == 'M') EXPECT_TRUE(std::isnan(v[i])) << "row " << r << " value " << i;
                    else EXPECT_EQ(v[i], want[i]) << "row " << r << " value " << i;
                }
            }
            for (const auto& cpn : qg.cpns) EXPECT_TRUE(UsingHierarchyForThisQuery(&cpn->ns));
            byCaptains.push_back(got.values);
        }
        ASSERT_EQ(byCaptains.size(), 2u);
        ASSERT_EQ(byCaptains[0].size(), byCaptains[1].size());
        for (size_t r = 0; r < byCaptains[0].size(); ++r)
            EXPECT_EQ(memcmp(byCaptains[0][r].data(), byCaptains[1][r].data(), byCaptains[0][r].size() * 8), 0) << "row " << r;
    }
}

/*
** The method tables a Captain keeps: "_SUM_" in any case is a plain sum,
** "_NONE_" and "_MISSING_" are kept, any other name asks for a roll-up
** method, a column of a number that names no output variable is read and
** dropped, and a cube entry naming an earlier one copies its table while
** one naming itself or a later one is reported and leaves an empty table.
*/
TEST(CaptainQueryHierarchy, TheMethodTablesKeepEachCellsCode) {
    QueryGrid qg(1, 1);
    qg.cpns[0]->ns.logicalCubes = 3;
    qovt::CaptureSink sink;
    qg.cpns[0]->jnl->attachSink(qg.cpns[0]->jnl, &sink.sink, QOV_SINK_KIND_LINES);
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        const GridFunctionSlots* t = ostrelTable();
        const int32_t me = g.ns.ownRank;
        auto text = [&](const std::string& x) {
            g.bi(static_cast<int32_t>(x.size()));
            if (!x.empty()) ostrel_MPI_Bcast(const_cast<char*>(x.substr(0, 32).data()), x.size() < 32 ? static_cast<int64_t>(x.size()) : 32,
                                             t->typeChar, me, t->commWorld);
        };
        g.bi(-39);
        text("H");
        for (int32_t w : {2, 0, 1, /* cube 0 */ 0, 3}) g.bi(w);
        EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0);
        for (int32_t w : {1, 9, 0}) g.bi(w);   /* V1, a number of no variable, V0 */
        EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0);
        g.bi(-1);
        text("_MISSING_");
        text("dropped");
        text("_sUm_");
        g.bi(1);
        text("_none_");
        text("x");
        text(std::string(40, 'r'));
        g.bi(-2);
        for (int32_t w : {/* cube 1 as cube 0 */ -2, 0, /* cube 2 as itself */ -2, 2}) g.bi(w);
        const int32_t sum = ostrelCapAndGenSync(me, 0);
        return g.word(0) == 0 && sum == 0 ? QOV_OK : kStop;
    });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    const HierRollup* h = qg.cpns[0]->ns.hierarchy;
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(UsingHierarchyForThisQuery(&qg.cpns[0]->ns));
    EXPECT_EQ(h->columns, 2);
    for (int32_t cube : {0, 1}) {
        SCOPED_TRACE(cube);
        EXPECT_EQ(HierMethodCode(h, cube, -1, 1), HIER_MISSING);
        EXPECT_EQ(HierMethodCode(h, cube, -1, 0), HIER_SUM);
        EXPECT_EQ(HierMethodCode(h, cube, 1, 1), HIER_NONE);
        EXPECT_EQ(HierMethodCode(h, cube, 1, 0), HIER_METHOD);
        EXPECT_EQ(HierMethodCode(h, cube, 0, 0), HIER_SUM);
    }
    EXPECT_EQ(std::string(h->names + (int64_t{0 * 3 + 2} * h->columns + 0) * HIER_CELL_BYTES), std::string(32, 'r'))
        << "a long name keeps its first 32 characters";
    for (int32_t level = -1; level < 2; ++level)
        for (int32_t col = 0; col < 2; ++col) EXPECT_EQ(HierMethodCode(h, 2, level, col), HIER_SUM) << "the bad entry's table is empty";
    bool reported = false;
    qg.cpns[0]->jnl->flush(qg.cpns[0]->jnl);
    for (const qovt::Line& l : sink.lines) reported |= l.text.find(L"cpnReceiveHierRollupData") != std::wstring::npos;
    EXPECT_TRUE(reported) << "the entry that names no earlier one";
    qg.cpns[0]->jnl->attachSink(qg.cpns[0]->jnl, nullptr, QOV_SINK_KIND_LINES);
}

}  // namespace
