/*
** The General's query loop against the Captains: percentile rules and
** extreme-value statistics of each set, allocation failures by position,
** derived variables, requests not served by position, and the risk-factor
** values of one cube and of two.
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

namespace {

using stattest::ruleQuantile;

/* The sorted sums of variable 0 of the positions whose A is a, missing states left out. */
std::vector<double> sortedLevelSums(double a) {
    double base = 0;
    std::vector<double> x;
    for (double y : levelSums(a, 0, &base))
        if (y == y) x.push_back(y);
    std::sort(x.begin(), x.end());
    return x;
}

/*
** Statistics of prices with ties and a missing price, through the General
** and the Captains, by state and by position on one and three Captains,
** under every percentile rule and at three levels: each set's
** mark-to-market row has its NUMPRICE (a state whose sum is missing does
** not count), MIN, MAX, MEDIAN and VaR from the sorted sums of its
** positions, bit for bit; at a level whose tail holds less than one state
** the VaR is missing.
*/
TEST(GeneralQueryLoopWithCaptains, TiedAndMissingPricesGiveEveryPercentileRulesQuantiles) {
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            std::vector<PosRequest> requests;
            for (int32_t rule = 1; rule <= 6; ++rule)
                for (double alpha : {0.3, 0.2, 0.05}) requests.push_back({0, alpha, 0, rule});
            QueryGrid qg(N, 2, byPosition);
            LoopClient client;
            const auto st = positionSession(qg, N, client, requests, [](GenFixture&) {}, byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            a.frame();
            a.i32();
            a.frame();
            a.i32();
            for (const PosRequest& q : requests) {
                SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N) + ", rule " +
                             std::to_string(q.pctlDef) + ", ALPHA " + std::to_string(q.alpha));
                const std::vector<StatSet> sets = readStatAnswer(a);
                ASSERT_EQ(sets.size(), 3u);
                for (size_t set = 0; set < sets.size(); ++set) {
                    const std::vector<double> x = sortedLevelSums(sets[set].key);
                    const auto& stat = sets[set].rows[0];
                    const std::string where = "set " + std::to_string(set);
                    EXPECT_EQ(stat[ST_NUMPRICE], static_cast<double>(x.size())) << where;
                    EXPECT_EQ(stat[ST_MIN], x.front()) << where;
                    EXPECT_EQ(stat[ST_MAX], x.back()) << where;
                    EXPECT_EQ(stat[ST_MEDIAN], ruleQuantile(x, q.pctlDef, 0.5)) << where;
                    if (static_cast<double>(x.size()) * q.alpha > 1)
                        EXPECT_EQ(stat[ST_VAR], ruleQuantile(x, q.pctlDef, q.alpha)) << where;
                    else
                        EXPECT_NE(stat[ST_VAR], stat[ST_VAR]) << where << ": no VaR below one state in the tail";
                }
            }
            EXPECT_EQ(a.at, client.out.size());
        }
}

/*
** The extreme-value statistics of each set's mark-to-market row, through
** the General and the Captains, by state and by position on one and three
** Captains: with EVTSTATS on, TAILINDEX and VAREVT are the Hill fit of the
** m = n x EVTCUTOFF / 100 lowest sums against the threshold x(m), from the
** row's MEDIAN and STD, computed here to 1e-12; CONDEL stays missing for a
** tail index of at most 1. No fit is made when the threshold is the
** median itself (rule 1), when 100 x ALPHA passes EVTCUTOFF, when n x ALPHA
** is 4 or less, or for the upper tail of the exposure variable.
*/
TEST(GeneralQueryLoopWithCaptains, TheExtremeValueStatisticsOfEachSetAreTheHillFitOfItsLowestSums) {
    struct Case {
        PosRequest q;
        bool fitted;
    };
    const std::vector<Case> cases = {
        {{0, 0.45, 0, 5, 45}, true},
        {{0, 0.45, 0, 1, 45}, false},   /* rule 1: the median is x(4), the threshold */
        {{0, 0.45, 0, 5, 40}, false},   /* 100 x ALPHA = 45 passes the cutoff */
        {{0, 0.35, 0, 5, 45}, false},   /* n x ALPHA = 3.5 */
    };
    std::vector<PosRequest> requests;
    for (const Case& c : cases) requests.push_back(c.q);
    const auto missing = [](double v) { return v != v; };
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            QueryGrid qg(N, 2, byPosition);
            LoopClient client;
            const auto st = positionSession(qg, N, client, requests, [](GenFixture&) {}, byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            a.frame();
            a.i32();
            a.frame();
            a.i32();
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N) + ", rule " +
                             std::to_string(c.q.pctlDef) + ", ALPHA " + std::to_string(c.q.alpha) + ", EVTCUTOFF " +
                             std::to_string(c.q.evtCutoff));
                const std::vector<StatSet> sets = readStatAnswer(a);
                ASSERT_EQ(sets.size(), 3u);
                for (size_t set = 0; set < sets.size(); ++set) {
                    const std::string where = "set " + std::to_string(set);
                    const auto& stat = sets[set].rows[0];
                    const auto& exposure = sets[set].rows[1];
                    EXPECT_TRUE(missing(exposure[ST_TAILINDEX]) && missing(exposure[ST_VAREVT]) && missing(exposure[ST_CONDEL]))
                        << where << ": the upper tail has no fit";
                    if (!c.fitted) {
                        EXPECT_TRUE(missing(stat[ST_TAILINDEX]) && missing(stat[ST_VAREVT]) && missing(stat[ST_CONDEL])) << where;
                        continue;
                    }
                    const std::vector<double> x = sortedLevelSums(sets[set].key);
                    const size_t n = x.size();
                    long double mean = 0, ss = 0;
                    for (double y : x) mean += y;
                    mean /= static_cast<long double>(n);
                    for (double y : x) ss += (y - mean) * (y - mean);
                    const double sd = static_cast<double>(std::sqrt(ss / static_cast<long double>(n - 1)));
                    const double median = ruleQuantile(x, c.q.pctlDef, 0.5);
                    const size_t m = n * static_cast<size_t>(c.q.evtCutoff) / 100;
                    ASSERT_EQ(m, 4u);
                    long double logs = 0;
                    for (size_t i = 0; i < m; ++i) logs += std::log(static_cast<long double>((median - x[i]) / sd));
                    const long double h = logs / m - std::log(static_cast<long double>((median - x[m]) / sd));
                    const double tail = static_cast<double>(1 / h);
                    const double c0 = static_cast<double>(std::pow(static_cast<long double>(m) / n / c.q.alpha, h));
                    const double varEvt = median - c0 * (median - x[m]);
                    EXPECT_NEAR(stat[ST_MEDIAN], median, 0.0) << where;
                    EXPECT_NEAR(stat[ST_STD], sd, 1e-12 * sd) << where;
                    EXPECT_NEAR(stat[ST_TAILINDEX], tail, 1e-12 * std::fabs(tail)) << where;
                    EXPECT_NEAR(stat[ST_VAREVT], varEvt, 1e-12 * std::fabs(varEvt)) << where;
                    ASSERT_LE(tail, 1.0) << "the fixture's tail index";
                    EXPECT_TRUE(missing(stat[ST_CONDEL])) << where << ": no conditional loss for a tail index of at most 1";
                }
            }
            EXPECT_EQ(a.at, client.out.size());
        }
}

/*
** The n-th allocation fails, for every n, in the General's query pool and
** in its node pool (the General's thread alone allocates from them, so the
** sweep is the same on every run), in a by-position session
** of a values, a statistics and two density queries (a P&L vector, an
** estimate with points) over three Captains: the client gets 8810 or 8807
** where the failure hit, and no node waits for a transfer that never comes.
*/
/* A values and a statistics query, then a P&L vector and an estimate with 16 points. */
std::vector<PosRequest> positionRequestsWithDensities() {
    static const OSTREL_DENSINFO vector{0.5, -1, 0, 0, 0}, estimate{0.5, 16, 0, 0, 0};
    PosRequest pl{2, 0}, points{2, 0};
    pl.density = &vector;
    points.density = &estimate;
    return {{1, 0}, {0, 0.2}, pl, points};
}

TEST(GeneralQueryByPosition, EveryAllocationFailureEndsInStepWith8810Or8807) {
    const std::vector<PosRequest> requests = positionRequestsWithDensities();
    std::string clean;
    {
        QueryGrid qg(3, 2, true);
        LoopClient client;
        for (QovStatus s : positionSession(qg, 3, client, requests, [](GenFixture&) {})) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    for (const bool queryPool : {true, false}) {
        int64_t n = 1;
        for (; n < 400; ++n) {
            SCOPED_TRACE(std::string(queryPool ? "query pool " : "node pool ") + std::to_string(n));
            QueryGrid qg(3, 2, true);
            LoopClient client;
            const auto st = positionSession(qg, 3, client, requests, [&](GenFixture& gf) {
                if (queryPool) qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
                else qovh_pool_fail_after(gf.pool, n);
            });
            ASSERT_FALSE(qg.grid.broken);
            if (client.out == clean) break;
            EXPECT_TRUE(client.out.find(nomemWord, 24) != std::string::npos || client.out.find(failedWord, 24) != std::string::npos ||
                        client.out.size() < 28);
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
        }
        EXPECT_LT(n, 400) << "the last allocation was reached";
    }
}

/*
** Every allocation of the Captains' query pools, in every query of a
** by-position session (values, then statistics with its portfolio pass,
** then the two densities) over three Captains. One test per Captain, so
** that the three sweeps run side by side.
*/
class GeneralQueryByPositionCaptain : public testing::TestWithParam<int32_t> {};

TEST_P(GeneralQueryByPositionCaptain, EveryQueryPoolAllocationFailureEndsInStepWith8810Or8807) {
    const std::vector<PosRequest> requests = positionRequestsWithDensities();
    const int32_t failures = sweepCaptainQueryPools(
        3, true,
        [&](QueryGrid& qg, LoopClient& client) { return positionSession(qg, 3, client, requests, [](GenFixture&) {}); },
        {L"CaptQueryPool", L"CaptQueryNodePool"}, nullptr, GetParam());
    EXPECT_GT(failures, 100) << "the sweep reached the query pools";
}

INSTANTIATE_TEST_SUITE_P(EachCaptain, GeneralQueryByPositionCaptain, testing::Range(0, 3));

/*
** A variable derived from the mark-to-market variable (a relative change)
** beside the Captains' two: its rows in a values query by position are made
** from the merged mark-to-market rows, state by state (x - base) / |base|,
** and the Captains' rows stay as they came.
*/
TEST(GeneralQueryByPosition, ValueRowsOfADerivedVariableFollowTheMergedRows) {
    static NameInfo vars[3] = {generalVar("V0", 0x8000000u | 3u), generalVar("V1", 0x8000000u | 6u),
                               generalVar("RC", 0x10000000u | 7u)};
    QueryGrid qg(3, 2, true);
    LoopClient client;
    const auto st = positionSession(qg, 3, client, {{1, 0}}, [](GenFixture& gf) {
        gf.ns.outVars = vars;
        gf.ns.outVarCount = 3;
    });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    AnswerReader a{client.out};
    a.frame();
    a.i32();
    a.frame();
    a.i32();
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), 3 * 3) << "three levels of A, three variables each";
    for (int32_t set = 0; set < 3; ++set) {
        double key = 0;
        for (int32_t v = 0; v < 3; ++v) {
            OSTREL_VALUEROW row{};
            a.bytes(&row, sizeof row);
            EXPECT_EQ(row.header.outVar, v);
            if (v == 0) {
                a.i32();
                a.i32();
                EXPECT_EQ(a.i32(), 8);
                key = a.f64();
                a.f64();
            }
            ASSERT_EQ(a.i32(), kStates);
            std::vector<double> got(kStates);
            a.bytes(got.data(), kStates * 8);
            double base = 0;
            std::vector<double> want = levelSums(key, v < 2 ? v : 0, &base);
            if (v == 2)
                for (double& x : want) x = (x - base) / std::fabs(base);
            EXPECT_EQ(got, want) << "set " << set << " variable " << v;
            EXPECT_EQ(row.header.baseValue, v < 2 ? base : 0.0);
        }
    }
    a.frame();
    EXPECT_EQ(a.at, client.out.size());
}

/*
** The client row of output variable i of a client list recomputed from the
** cube's prices: the Captains compute the list's Captain-side variables in
** list order, so the j-th of them has the fixture's values m = j; per level
** of A the per-state sums of the positions' values (base value last) of
** the variable itself, or of the mark-to-market variable for one derived
** from it, then the conversion its flags ask for; a plain variable has
** zeros and the positions' mark-to-market-only value as its base.
*/
std::vector<double> clientVector(const NameInfo* vars, int32_t n, int32_t i, double a, bool pnl) {
    const auto flags = [&](int32_t k) { return static_cast<uint32_t>(vars[k].attr[3]); };
    const auto captainSide = [&](int32_t k) { return (flags(k) & OV_CAPTAIN_8M) != 0 && (flags(k) & OV_DERIVED) == 0; };
    int32_t own = -1, mtm = -1;
    for (int32_t k = 0, j = 0; k < n; ++k) {
        if (!captainSide(k)) continue;
        if (k == i) own = j;
        if ((flags(k) & 0xFF) == 3) mtm = j;
        ++j;
    }
    const uint32_t f = flags(i);
    const auto sums = [&](int32_t m) {
        double base = 0;
        std::vector<double> x = levelSums(a, m, &base);
        x.push_back(base);
        return x;
    };
    const std::vector<double> x0 = sums(mtm);
    const double b0 = x0[kStates];
    if ((f & (OV_CAPTAIN_8M | OV_DERIVED)) == 0) {
        std::vector<double> z(kStates, 0.0);
        z.push_back(sums(kV)[kStates]);
        return z;
    }
    std::vector<double> x = own >= 0 ? sums(own) : x0;
    if ((f & OV_DERIVED) != 0 && (f & 0xFF) == 7) {
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] = (x0[static_cast<size_t>(s)] - b0) / std::fabs(b0);
        x[kStates] = 0;
    }
    if ((f & static_cast<uint32_t>(OUTVAR_PNL)) != 0 && pnl)
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] -= x[kStates];
    if ((f & OV_RATIO_MTM) != 0)
        for (size_t s = 0; s < x.size(); ++s) x[s] /= x0[s];
    return x;
}

/* A client list of five: the mark-to-market variable, P&L derived from it, a ratio to it, a relative change, a plain variable. */
NameInfo* derivedList() {
    const uint32_t pnl = static_cast<uint32_t>(OUTVAR_PNL);
    static NameInfo derived[5] = {generalVar("V0", 0x8000000u | 3u), generalVar("PL", 0x10000000u | pnl | 5u),
                                  generalVar("V1", 0x8000000u | OV_RATIO_MTM | 6u), generalVar("RC", 0x10000000u | 7u),
                                  generalVar("M", 3u)};
    return derived;
}

/*
** Variables derived on the way to the client in a by-position query: the
** Captains lay their merged rows out as the client's before they compute
** the statistics and send them. For three client lists (profit and loss and
** a relative change derived from the mark-to-market row, a ratio to it, a
** plain variable, the Captains' own in another order, profit and loss on a
** Captain variable; with and without the -7 switch, which leaves profit
** and loss on), over one and three
** Captains, each value row is the recomputation from the cube's prices and
** each statistics row carries its VaR, ES, minimum and maximum.
*/
TEST(GeneralQueryByPosition, DerivedVariablesAreTheRecomputationFromTheCubesPrices) {
    const uint32_t pnl = static_cast<uint32_t>(OUTVAR_PNL);
    NameInfo* derived = derivedList();
    static NameInfo reordered[3] = {generalVar("M", 3u), generalVar("V1", 0x8000000u | pnl | 6u), generalVar("V0", 0x8000000u | 3u)};
    const struct {
        const char* what;
        NameInfo* vars;
        int32_t count;
        int32_t plSwitch;
    } cases[] = {
        {"derived, ratio and plain variables", derived, 5, 0},
        {"the same under the preliminary-query switch, which keeps profit and loss", derived, 5, 1},
        {"the Captains' variables in another order, one with profit and loss", reordered, 3, 0},
    };
    for (const auto& c : cases)
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", Captains " + std::to_string(N));
            QueryGrid qg(N, 2, true);
            LoopClient client;
            const int32_t O = c.count;
            const auto st = positionSession(qg, N, client, {{1, 0, c.plSwitch}, {0, 0.2}}, [&](GenFixture& gf) {
                gf.ns.outVars = c.vars;
                gf.ns.outVarCount = O;
            });
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            const bool withPnl = true;   /* the preliminary-query switch changes nothing */
            AnswerReader a{client.out};
            a.frame();
            a.i32();
            a.frame();
            a.i32();
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * O) << "three levels of A, every client variable";
            std::vector<double> keys;
            for (int32_t set = 0; set < 3; ++set) {
                double key = 0;
                for (int32_t v = 0; v < O; ++v) {
                    OSTREL_VALUEROW row{};
                    a.bytes(&row, sizeof row);
                    EXPECT_EQ(row.header.outVar, v);
                    /* the variable's flags; the mark-to-market row its kind alone */
                    const int32_t f = c.vars[v].attr[3];
                    EXPECT_EQ(row.header.outVarFlags, (f & 0xFF) == 3 && (f & 0x10000000) == 0 ? 3 : f) << "variable " << v;
                    if (v == 0) {
                        a.i32();
                        a.i32();
                        EXPECT_EQ(a.i32(), 8);
                        key = a.f64();
                        a.f64();
                        keys.push_back(key);
                    }
                    ASSERT_EQ(a.i32(), kStates);
                    std::vector<double> got(kStates);
                    a.bytes(got.data(), kStates * 8);
                    std::vector<double> want = clientVector(c.vars, O, v, key, withPnl);
                    EXPECT_EQ(row.header.baseValue, want[kStates]) << "set " << set << " variable " << v;
                    want.pop_back();
                    EXPECT_EQ(got, want) << "set " << set << " variable " << v;
                }
            }
            std::sort(keys.begin(), keys.end());
            EXPECT_EQ(keys, (std::vector<double>{10, 20, 30}));
            a.frame();
            /* the statistics query: its portfolio-level pass, then the sets */
            EXPECT_EQ(a.i32(), OSTREL_W_ROWS_JOURNAL);
            a.frame();
            a.frame();
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * O);
            const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
            for (int32_t set = 0; set < 3; ++set) {
                EXPECT_EQ(a.i32(), 8);
                const double key = a.f64();
                a.f64();
                for (int32_t v = 0; v < O; ++v) {
                    std::vector<uint8_t> row(rowBytes);
                    a.bytes(row.data(), rowBytes);
                    int32_t var = -1;
                    memcpy(&var, row.data() + 4, 4);
                    EXPECT_EQ(var, v);
                    std::vector<double> x = clientVector(c.vars, O, v, key, withPnl);
                    x.pop_back();
                    std::sort(x.begin(), x.end());
                    double stat[STATS_BUILTIN];
                    memcpy(stat, row.data() + 80, sizeof stat);
                    const auto tail = tailOf(x, (c.vars[v].attr[3] & 0xFF) == 6);
                    EXPECT_EQ(stat[ST_VAR], tail.first) << "set " << set << " variable " << v;
                    EXPECT_EQ(stat[ST_ES], tail.second) << "set " << set << " variable " << v;
                    EXPECT_EQ(stat[ST_MIN], x.front());
                    EXPECT_EQ(stat[ST_MAX], x.back());
                }
                for (int32_t v = 0; v < O; ++v) {
                    a.i32();
                    EXPECT_EQ(a.i32(), -2);
                }
            }
            a.frame();
            EXPECT_EQ(a.at, client.out.size());
        }
}

/*
** The sweep of the Captains' query pools (as above) over a session whose
** client list has derived, ratio and plain variables, so that every
** allocation of the client rows the Captains make fails in turn.
*/
TEST(GeneralQueryByPosition, EveryCaptainQueryPoolAllocationFailureWithDerivedVariablesEndsInStep) {
    const std::vector<PosRequest> requests{{1, 0}, {0, 0.2}};
    const int32_t failures = sweepCaptainQueryPools(3, true, [&](QueryGrid& qg, LoopClient& client) {
        return positionSession(qg, 3, client, requests, [](GenFixture& gf) {
            gf.ns.outVars = derivedList();
            gf.ns.outVarCount = 5;
        });
    });
    EXPECT_GT(failures, 100) << "the sweep reached the query pools";
}

/*
** Requests the Captains of a by-position cube do not serve yet are refused
** before anything is announced: the request is read whole, every node
** leaves with the controlled stop and the client gets 8807.
*/
TEST(GeneralQueryByPosition, RequestsNotServedByPositionEndEveryNodeWithTheControlledStop) {
    const struct {
        const char* what;
        int32_t kind;
        NameInfo* vars;
    } cases[] = {
        {"a statistics pre-pass", 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueryGrid qg(2, 2, true);
        LoopClient client;
        const auto st = positionSession(qg, 2, client, {{c.kind, 0}}, [&](GenFixture& gf) {
            if (c.vars == nullptr) return;
            gf.ns.outVars = c.vars;
            gf.ns.outVarCount = 3;
        });
        for (QovStatus s : st) EXPECT_EQ(s, kStop);
        EXPECT_EQ(client.at, client.in.size() - 4 - (c.kind == 0 ? 4 : 0)) << "the request is read whole, nothing after it";
        int32_t last = 0;
        ASSERT_GE(client.out.size(), 28u);
        memcpy(&last, client.out.data() + 24, 4);
        EXPECT_EQ(last, OSTREL_W_FAILED);
        EXPECT_NE(qg.gen->jnl->lineCount(qg.gen->jnl), 0) << "the refusal is journaled";
    }
}

/* Value k of global market state s in the risk-factor values tests: the second value takes three keys. */
double rfValue(int32_t state, int32_t k) { return k == 1 ? static_cast<double>(state % 3) : 100.0 * state + k; }
constexpr int32_t kRfWidth = 3;

/*
** One session of risk-factor values queries over the two Captains of
** QueryGrid(2), sharing the states by state: each pricing thread's block
** holds its share of its Captain's dealt states (one horizon); the cube
** whole in state order, the kept answer ordered by the second value
** descending with a window of rows 2 to 5, the kept answer asked for
** horizon 1; then word 0. A thread of Captain 1 has no states when asked;
** blind, Captain 1 has no query view (it knows only its dealt states).
*/
std::vector<QovStatus> rfValuesSession(QueryGrid& qg, LoopClient& client, int32_t cube, bool noStates,
                                       bool blind = false) {
    ActiveCaptains captains;
    describeGeneral(qg, 2, client, captains);
    std::vector<std::vector<double>> blocks;
    const bool byPosition = qg.cpns[0]->ns.allStates != 0;
    if (byPosition) {
        qg.gen->ns.allStates = 1;
        qg.gen->ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;
    }
    for (int32_t r = 0, at = 0; r < 2; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        f.ns.options.marketVarCount = kRfWidth;
        /* by position every Captain holds every state, the base Captain's are sent; the other's differ */
        const double offset = byPosition && r != f.ns.baseCaptain ? 0.5 : 0.0;
        if (byPosition) at = 0;
        for (int32_t t = 0; t < f.compute.threadCount; ++t) {
            ThreadCtx* th = f.compute.threads[t];
            const int32_t share = qg.states[static_cast<size_t>(r)];
            const int32_t n = share / f.compute.threadCount + (t < share % f.compute.threadCount ? 1 : 0);
            std::vector<double> b;
            for (int32_t j = 0; j < n; ++j)
                for (int32_t k = 0; k < kRfWidth; ++k) b.push_back(rfValue(at + j, k) + offset);
            at += n;
            blocks.push_back(std::move(b));
            th->stateBlock = blocks.back().data();
            th->stateCount = n;
            th->stateWidth = kRfWidth;
        }
    }
    qg.gen->ns.options.marketVarCount = kRfWidth;
    if (noStates) qg.cpns[1]->compute.threads[0]->stateBlock = nullptr;
    OSTREL_CROSINFO r{};
    r.queryKind = 10;
    r.words32[(40 - 32) / 4] = cube;
    auto ask = [&](const OSTREL_CROSINFO& rec, std::initializer_list<int32_t> window) {
        client.i32(120);
        client.raw(&rec, sizeof rec);
        client.i32(2);
        client.i32(-2);
        client.i32(-2);
        client.i32(0);
        client.i32(0);
        for (int32_t v : window) client.i32(v);
    };
    ask(r, {0, 0, 0});
    OSTREL_CROSINFO byValue = r;
    byValue.words32[(44 - 32) / 4] = 1;
    byValue.words32[(48 - 32) / 4] = 1;
    byValue.words32[(76 - 32) / 4] = 1;
    ask(byValue, {7, 2, 4});
    ask(r, {1, 0, 0});
    client.i32(0);
    QueryCubes* view = qg.cpns[1]->c.queryCubes;
    if (blind) {
        qg.cpns[1]->c.queryCubes = nullptr;
        qg.cpns[1]->c.dealtStates = qg.states[1];
    }
    auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    qg.cpns[1]->c.queryCubes = view;
    for (CpnFixture* f : {qg.cpns[0].get(), qg.cpns[1].get()})
        for (int32_t t = 0; t < f->compute.threadCount; ++t) f->compute.threads[t]->stateBlock = nullptr;
    gLoopClient = nullptr;
    return st;
}

/*
** Risk-factor values queries, by state and by position (the base Captain
** sends): the cube's states come back whole in state order, then (the kept answer) a window of them by the second value,
** descending, states of one key with the first of them first and the
** others in decreasing state order; a horizon outside the cube answers
** status 1; a cube the run does not hold is refused at intake on every
** node; a pricing thread without state values ends the query on every
** node with the controlled stop, its Captain's journal saying why, and so
** does a Captain without its query view, which still sends its dealt
** states (in missing values) so that the exchange stays in step.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorValuesComeInStateOrValueOrderWithTheirWindow) {
    constexpr int32_t W = kRfWidth;
    for (const int32_t variant : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(variant);
        QueryGrid qg(2, 2, variant == 3);
        LoopClient client;
        const auto st = rfValuesSession(qg, client, variant == 1 ? 1 : 0, variant == 2, variant == 4);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        if (variant == 1 || variant == 2 || variant == 4) {
            /* variant 4: a Captain without its query view sends its dealt states in missing values, so that all stays in step */
            for (QovStatus s : st) EXPECT_EQ(s, kStop);
            EXPECT_EQ(a.i32(), OSTREL_W_FAILED)
                << (variant == 1 ? "the run holds one cube" : "a Captain without state values");
            if (variant != 1) {
                EXPECT_NE(qg.cpns[1]->jnl->lineCount(qg.cpns[1]->jnl), 0);
            }
            continue;
        }
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        auto rows = [&](const std::vector<int32_t>& states) {
            for (int32_t s : states)
                for (int32_t k = 0; k < W; ++k) EXPECT_EQ(a.f64(), rfValue(s, k)) << "state " << s << " value " << k;
        };
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), kStates) << "states x horizons";
        EXPECT_EQ(a.i32(), 0);
        rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        a.frame();
        /* keys 2: states 2, 8, 5; keys 1: 1, 7, 4; keys 0: 0, 9, 6, 3; the window is rows 2 to 5 */
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), kStates);
        EXPECT_EQ(a.i32(), 0);
        rows({5, 1, 7, 4});
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), kStates);
        EXPECT_EQ(a.i32(), 1) << "horizon 1 of a cube of one horizon";
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

/*
** The risk-factor values session with every allocation of the General's
** query pool failing in turn, then every allocation of the Captains'
** query pools: the client gets the clean answers, 8810 or 8807, and no
** node waits for a transfer that never comes.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorValuesUnderEveryAllocationFailureEndInStep) {
    std::string clean;
    {
        QueryGrid qg(2);
        LoopClient client;
        for (QovStatus s : rfValuesSession(qg, client, 0, false)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4);
    int64_t n = 1;
    for (; n < 100; ++n) {
        SCOPED_TRACE(n);
        QueryGrid qg(2);
        LoopClient client;
        qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
        const auto st = rfValuesSession(qg, client, 0, false);
        ASSERT_FALSE(qg.grid.broken);
        if (client.out == clean) break;
        EXPECT_NE(client.out.find(nomemWord, 24), std::string::npos);
        for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == QOV_S_NOMEM) << std::hex << s;
    }
    EXPECT_LT(n, 100) << "the last allocation was reached";
    EXPECT_GT(n, 1) << "the General's pool was reached";
    sweepCaptainQueryPools(2, false, [](QueryGrid& qg, LoopClient& client) { return rfValuesSession(qg, client, 0, false); });
}

/* Value k of state s of cube c in the two-cube risk-factor values tests (by position the other Captains' differ by off). */
double cubeRfValue(int32_t c, int32_t s, int32_t k, double off = 0) { return 1000.0 * c + 100.0 * s + k + off; }

/*
** Each Captain's two cubes (10 and states2 states) loaded from cube files
** with their market states, one horizon each, the second cube's horizon
** after the first's in the run's list: a writer of the Captain's thread
** count writes each cube's states in its threads' own shares of that
** cube, and the Captain's compute object reads them back.
*/
struct LoadedCubeStates {
    std::vector<cbftest::Bytes> slices;
    std::vector<std::unique_ptr<cbftest::CubeCtxOn>> files;
    std::vector<std::array<CubeCtx, 2>> ctx;
    std::array<CubeRecord, 2> records{};
    std::vector<std::array<CubeRecord, 2>> cpnRecords;
    QueryGrid& qg;
    LoadedCubeStates(QueryGrid& qg, int32_t W, int32_t states2) : qg(qg) {
        const int32_t N = static_cast<int32_t>(qg.cpns.size());
        const bool byPosition = qg.cpns[0]->ns.allStates != 0;
        records[1].index = 1;
        for (CubeRecord& r : records) r.horizonCount = 1;
        records[1].firstHorizon = 1;
        ctx.resize(static_cast<size_t>(N));
        cpnRecords.assign(static_cast<size_t>(N), records);
        slices.reserve(static_cast<size_t>(2 * N));
        for (int32_t r = 0; r < N; ++r) {
            CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
            QovrskPrivate& q = f.compute;
            const int32_t T = q.threadCount;
            const double off = byPosition && r != f.ns.baseCaptain ? 0.5 : 0.0;
            for (int32_t c = 0; c < 2; ++c) {
                const int32_t S = c == 0 ? kStates : states2;
                int32_t from = 0;
                for (int32_t i = 0; !byPosition && i < r; ++i) from += shareOf(S, N, i, false);
                std::vector<int32_t> counts;
                std::vector<std::vector<double>> blocks;
                for (int32_t t = 0, at = from; t < T; ++t) {
                    const int32_t n = qovrskThreadCubeStates(q.threads[t], c);
                    counts.push_back(n);
                    std::vector<double> b;
                    for (int32_t j = 0; j < n; ++j, ++at)
                        for (int32_t k = 0; k < W; ++k) b.push_back(cubeRfValue(c, at, k, off));
                    blocks.push_back(std::move(b));
                }
                std::vector<const double*> threads;
                for (const auto& b : blocks) threads.push_back(b.data());
                const std::vector<double> base(static_cast<size_t>(W), -1.0);
                cbftest::CubeCtxOn w(qg.k.h, T, 1);
                cbftest::MemFile m;
                EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_MKTSTATES, m.file()), QOV_OK);
                EXPECT_EQ(qovrcbfInitSampleInfo(w.c, counts.data(), 1), QOV_OK);
                EXPECT_EQ(qovrcbfSetMktStatesDetails(w.c, W, base.data(), threads.data()), QOV_OK);
                EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_MKTSTATES), QOV_OK);
                slices.push_back(m.bytes);
                files.push_back(std::make_unique<cbftest::CubeCtxOn>(qg.k.h, T, 0));
                const CbfImage image{slices.back().data(), slices.back().size()};
                CubeFileContext* rc = files.back()->c;
                EXPECT_EQ(qovrcbfInitSampleInfo(rc, counts.data(), 1), QOV_OK);
                EXPECT_EQ(qovrcbfInitSlice(rc, CBF_SLICE_MKTSTATES, 1, &image), QOV_OK);
                EXPECT_EQ(qovrcbfLoadStatesDBlk(rc), QOV_OK);
                ctx[static_cast<size_t>(r)][static_cast<size_t>(c)] = CubeCtx{};
                ctx[static_cast<size_t>(r)][static_cast<size_t>(c)].cubeFile = rc;
                ctx[static_cast<size_t>(r)][static_cast<size_t>(c)].horizons = 1;
            }
            q.cubes = ctx[static_cast<size_t>(r)].data();
            f.ns.cubes = cpnRecords[static_cast<size_t>(r)].data();
            f.ns.base.cubeCount = 2;
            f.ns.horizons = 2;
            f.ns.options.marketVarCount = W;
        }
    }
    ~LoadedCubeStates() {
        for (auto& f : qg.cpns) {
            f->compute.cubes = nullptr;
            f->ns.cubes = nullptr;
        }
        qg.gen->ns.cubes = nullptr;
    }
};

/*
** Risk-factor values queries of each cube of two whose state counts differ
** (10 and 7 or 13), by state and by position, on one and three Captains,
** the states read from the cubes' own files: each answer counts the
** queried cube's own states and gives them in state order, and the kept
** answer of the second cube pages in value order over its states only.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorValuesOfEachOfTwoCubesOfDifferentStateCountsAreThatCubesOwn) {
    constexpr int32_t W = 3;
    for (const bool byPosition : {false, true})
        for (const int32_t N : {1, 3})
            for (const int32_t states2 : {7, 13}) {
                SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << N << " Captains, " << states2
                                                << " states");
                gStates2 = states2;
                QueryGrid qg(N, 2, byPosition, true);
                gStates2 = 0;
                LoadedCubeStates loaded(qg, W, states2);
                LoopClient client;
                ActiveCaptains captains;
                describeGeneral(qg, N, client, captains);
                GenFixture& gf = *qg.gen;
                /* the General's step 16: each Captain's share of each cube */
                std::vector<int32_t> shares;
                for (int32_t r = 0; r < N; ++r)
                    for (const int32_t S : {kStates, states2}) shares.push_back(shareOf(S, N, r, byPosition));
                int32_t firstCubes[2] = {0, 1};
                gf.ns.base.cubeCount = 2;
                gf.ns.horizons = 2;
                gf.ns.cubes = loaded.records.data();
                gf.ns.skipStep2 = 1;
                gf.g.fileSets = 2;
                gf.g.setStates = shares.data();
                gf.g.setCube = firstCubes;
                gf.ns.options.marketVarCount = W;
                if (byPosition) {
                    gf.ns.allStates = 1;
                    gf.ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;
                }
                auto ask = [&](int32_t cube, bool byValue, std::initializer_list<int32_t> window) {
                    OSTREL_CROSINFO r{};
                    r.queryKind = 10;
                    r.words32[(40 - 32) / 4] = cube;
                    if (byValue) {
                        r.words32[(44 - 32) / 4] = 1;   /* ordered by value 0, descending */
                        r.words32[(48 - 32) / 4] = 1;
                    }
                    client.i32(120);
                    client.raw(&r, sizeof r);
                    for (int32_t v : {2, -2, -2, 0, 0}) client.i32(v);
                    for (int32_t v : window) client.i32(v);
                };
                ask(0, false, {0, 0, 0});
                ask(1, false, {0, 0, 0});
                ask(1, true, {0, 1, 4});
                client.i32(0);
                const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
                gf.g.setStates = nullptr;
                gf.g.setCube = nullptr;
                gLoopClient = nullptr;
                for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
                AnswerReader a{client.out};
                a.frame();
                EXPECT_EQ(a.i32(), OSTREL_W_OK);
                a.frame();
                EXPECT_EQ(a.i32(), OSTREL_W_OK);
                auto answer = [&](int32_t cube, int32_t S, const std::vector<int32_t>& states) {
                    SCOPED_TRACE(testing::Message() << "cube " << cube);
                    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
                    a.frame();
                    ASSERT_EQ(a.i32(), S) << "the cube's states x its one horizon";
                    ASSERT_EQ(a.i32(), 0);
                    for (int32_t s : states)
                        for (int32_t k = 0; k < W; ++k) EXPECT_EQ(a.f64(), cubeRfValue(cube, s, k)) << "state " << s << " value " << k;
                    a.frame();
                };
                std::vector<int32_t> all(static_cast<size_t>(states2));
                for (int32_t s = 0; s < states2; ++s) all[static_cast<size_t>(s)] = s;
                std::vector<int32_t> first(static_cast<size_t>(kStates));
                for (int32_t s = 0; s < kStates; ++s) first[static_cast<size_t>(s)] = s;
                answer(0, kStates, first);
                answer(1, states2, all);
                /* descending by the first value: the last states of the second cube, from its second row */
                answer(1, states2, {states2 - 2, states2 - 3, states2 - 4, states2 - 5});
                EXPECT_EQ(a.at, client.out.size());
            }
}

}  // namespace
