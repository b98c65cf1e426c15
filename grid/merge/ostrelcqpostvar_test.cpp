/*
** Post-variable queries: the second pass by state on the Captains, the
** post-variable queries through the General's loop with their golden
** transcripts and timing lines, and the portfolio's top values that every
** Captain running a set's methods holds.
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

/* ------------------------------------------------------------ post-variable pass by state */

namespace {

/* The query-stage program of every Captain of a grid: one post-valuation method, run by twiceValuePostvar. */
struct PostvarPrograms {
    QueryGrid& qg;
    std::vector<QueryStageProgram> programs;
    MethodSpec* methods[1] = {nullptr};
    explicit PostvarPrograms(QueryGrid& g) : qg(g), programs(g.cpns.size()) {
        for (size_t r = 0; r < g.cpns.size(); ++r) armPostvar(*g.cpns[r], &programs[r], methods);
    }
    ~PostvarPrograms() {
        for (auto& c : qg.cpns) c->ns.queryProgram = nullptr;
    }
};

/* The General's side of a post-variable statistics query on the grid's Captains (h as postvarSession's). */
inline QovStatus postvarSession(QueryGrid& qg, PostvarAnswer* out, int32_t h = INT32_MIN) {
    return postvarSession(*qg.gen, qg.states, out, h);
}

/*
** A statistics query with post-variables over Captains sharing the states:
** the pre-pass rows are the sums of the positions; after the General's
** statistics rows the methods run over every state each Captain holds,
** and the second pass sends the sums as the methods left them (the second
** variable 2 x the first + 1 in every state), the first variable as it was.
*/
TEST(CaptainQueryPostvar, TheSecondPassByStateSendsTheSumsAsThePostValuationMethodsLeftThem) {
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2);
        PostvarPrograms programs(qg);
        PostvarAnswer a;
        const auto st = qg.run([&] { return postvarSession(qg, &a); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(checkStateRows(a.pre), "");
        ASSERT_EQ(a.second.rows, 3 * kV);
        EXPECT_EQ(a.second.headers.size(), a.pre.headers.size());
        for (int32_t r = 0; r < a.second.rows; ++r) {
            SCOPED_TRACE(r);
            const QueryHeader& h = a.second.headers[static_cast<size_t>(r)];
            double key = 0;
            memcpy(&key, a.second.keys.data() + 8 * (r / kV), 8);
            int32_t frequency = 0;
            const std::vector<double> value = sumsOfA(key, 0, &frequency);
            const std::vector<double>& got = a.second.values[static_cast<size_t>(r)];
            ASSERT_EQ(got.size(), static_cast<size_t>(kStates + 1));
            EXPECT_EQ(h.frequency, frequency);
            for (int32_t s = 0; s < kStates; ++s)
                EXPECT_EQ(got[static_cast<size_t>(s)], h.var == 0 ? value[static_cast<size_t>(s)] : 2 * value[static_cast<size_t>(s)] + 1) << s;
        }
    }
}

/* The replications the post-valuation runs of every Captain's threads saw, in any order. */
std::mutex gReplicationsMutex;
std::vector<int32_t> gReplications;
QovStatus recordingPostvar(ThreadCtx* t, MethodSpec* m, int32_t block) {
    if (block == DVX_BLOCK_MAIN && t->simTime.baseCase == 0) {
        std::lock_guard<std::mutex> l(gReplicationsMutex);
        gReplications.push_back(t->simTime.replication);
    }
    return twiceValuePostvar(t, m, block);
}

/*
** Post-variables over two cubes of 10 and 7 states on three Captains: the
** methods run over each cube's own states only, numbered from 1 within the
** cube, once for each of the three sets.
*/
TEST(CaptainQueryPostvar, CubesOfDifferentStateCountsRunTheMethodsOverEachCubesOwnStates) {
    gStates2 = 7;
    QueryGrid qg(3, 2, false, true);
    PostvarPrograms programs(qg);
    for (auto& c : qg.cpns) c->compute.runMethod = recordingPostvar;
    gReplications.clear();
    PostvarAnswer a;
    const auto st = qg.run([&] { return postvarSession(*qg.gen, qg.states, &a, INT32_MIN, 2); });
    gStates2 = 0;
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(a.second.rows, 3 * 2 * kV);
    std::vector<int32_t> want;
    for (int32_t set = 0; set < 3; ++set)
        for (const int32_t S : {kStates, 7})
            for (int32_t k = 1; k <= S; ++k) want.push_back(k);
    std::sort(want.begin(), want.end());
    std::sort(gReplications.begin(), gReplications.end());
    EXPECT_EQ(gReplications, want);
}

/*
** A row count from the General that is not the Captains' own, or negative,
** fails the sync point after the rows went by whole; the step ends on
** every node together with the controlled stop.
*/
TEST(CaptainQueryPostvar, ARowCountThatIsNotTheCaptainsFailsTheSyncPointOnEveryNode) {
    for (int32_t h : {0, 5, -3}) {
        SCOPED_TRACE(h);
        QueryGrid qg(2, 2);
        PostvarPrograms programs(qg);
        PostvarAnswer a;
        const auto st = qg.run([&] { return postvarSession(qg, &a, h); });
        EXPECT_EQ(a.pre.rows, 3 * kV);
        EXPECT_NE(a.sync, QOV_OK);
        for (QovStatus s : st) EXPECT_EQ(s, kStop);
    }
}

/*
** The n-th allocation of one Captain's query pool fails, for every n, on
** the first and the last Captain: every node leaves the post-variable
** query in step with one status, and the General never reads a second
** pass it cannot finish.
*/
TEST(CaptainQueryPostvar, EveryQueryPoolAllocationFailureEndsThePassInStepOnEveryNode) {
    for (int32_t rank : {0, 1})
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << rank << " allocation " << n);
            ASSERT_LT(n, 300);
            QueryGrid qg(2);
            PostvarPrograms programs(qg);
            CaptainPoolFault fault(rank, L"CaptQueryPool", 1, n);
            PoolFaultScope scope(fault, qg.k.h);
            PostvarAnswer a;
            const auto st = qg.run([&] { return postvarSession(qg, &a); });
            EXPECT_EQ(st[0], st[1]);
            EXPECT_EQ(st[0], st[2]) << "the General's too";
            if (!fault.fired) {
                EXPECT_EQ(st[0], QOV_OK);
                EXPECT_EQ(a.second.rows, 3 * kV);
                EXPECT_GT(n, 5);
                break;
            }
            EXPECT_TRUE(a.pre.status != QOV_OK || a.sync != QOV_OK || a.second.status != QOV_OK) << "a failure the General saw";
        }
}

}  // namespace

/* ------------------------------------------------------------ post-variable query through the General's loop */

namespace {

/*
** A statistics query with post-valuation methods (ALPHA 0.2) through the
** General's loop over one and three Captains, sharing the states or
** holding a third of the positions each: by state the General runs the
** pre-pass and sends its statistics rows, by position the Captains merge
** the sets and run the methods over the merged sums; the rows the client
** gets are the statistics of the sums as the methods left them: V0 the
** per-state sums of its level's positions, V1 (an exposure, its tail the
** upper one) 2 x those + 1 in every state.
*/
TEST(GeneralQueryLoopWithCaptains, APostVariableQueryAnswersTheStatisticsOfTheSumsTheMethodsLeft) {
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N));
        QueryGrid qg(N, 2, byPosition);
        PostvarPrograms programs(qg);
        for (auto& c : qg.cpns) c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        LoopClient client;
        const auto st = positionSession(
            qg, N, client, {{0, 0.2}}, [](GenFixture& gf) { gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS; }, byPosition);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        int32_t w = 0;
        /* the set-up, the option's answer, the portfolio-level pass: up to the rows */
        for (int32_t k = 0; k < 12 && w != OSTREL_W_ROWS; ++k) {
            w = a.i32();
            if (w == OSTREL_W_JOURNAL) {
                a.at -= 4;
                a.frame();
            }
        }
        ASSERT_EQ(w, OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), 3 * kV);
        const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
        for (int32_t set = 0; set < 3; ++set) {
            EXPECT_EQ(a.i32(), 8);
            const double key = a.f64();
            a.f64();
            for (int32_t v = 0; v < kV; ++v) {
                SCOPED_TRACE(testing::Message() << "set " << set << " variable " << v);
                std::vector<uint8_t> row(rowBytes);
                a.bytes(row.data(), rowBytes);
                double base = 0;
                std::vector<double> x = levelSums(key, 0, &base);
                if (v == 1)
                    for (double& d : x) d = 2 * d + 1;
                std::sort(x.begin(), x.end());
                double stat[STATS_BUILTIN];
                memcpy(stat, row.data() + 80, sizeof stat);
                EXPECT_EQ(stat[ST_MIN], x.front());
                EXPECT_EQ(stat[ST_MAX], x.back());
                EXPECT_EQ(stat[ST_VAR], tailOf(x, v == 1).first);
                EXPECT_EQ(stat[ST_ES], tailOf(x, v == 1).second);
            }
            for (int32_t v = 0; v < kV; ++v) {
                a.i32();
                a.i32();
            }
        }
    }
}

/*
** A density query (the P&L vector in state order) with post-valuation
** methods over one and three Captains, sharing the states or holding a
** third of the positions each: the second pass, whose density record the
** Captains get again by position, gives each state's value as the methods
** left it, V1 2 x V0's + 1.
*/
TEST(GeneralQueryLoopWithCaptains, APostVariableDensityQueryGivesTheVectorsTheMethodsLeft) {
    OSTREL_DENSINFO d{};
    d.value0 = 0.5;
    d.word8 = -1;
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N));
        QueryGrid qg(N, 2, byPosition);
        PostvarPrograms programs(qg);
        for (auto& c : qg.cpns) c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        LoopClient client;
        PosRequest q{2, 0};
        q.density = &d;
        const auto st = positionSession(
            qg, N, client, {q}, [](GenFixture& gf) { gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS; }, byPosition);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), 3 * kV);
        ASSERT_EQ(a.i32(), kV);
        for (int32_t set = 0; set < 3; ++set) {
            EXPECT_EQ(a.i32(), 8);
            const double key = a.f64();
            a.f64();
            for (int32_t v = 0; v < kV; ++v) {
                SCOPED_TRACE(testing::Message() << "set " << set << " variable " << v);
                OSTREL_DENSITYROW row{};
                a.bytes(&row, sizeof row);
                ASSERT_EQ(a.i32(), kStates);
                std::vector<double> states(kStates), got(kStates);
                a.bytes(states.data(), kStates * 8);
                a.bytes(got.data(), kStates * 8);
                double base = 0;
                std::vector<double> want = levelSums(key, 0, &base);
                if (v == 1)
                    for (double& x : want) x = 2 * x + 1;
                EXPECT_EQ(got, want);
            }
        }
    }
}

/* The text of the journal frame at a's place. */
std::string frameText(AnswerReader& a) {
    if (a.i32() != OSTREL_W_JOURNAL) return "<no frame>";
    std::string all;
    for (int32_t n = a.i32(); n > 0 && a.at + static_cast<size_t>(n) <= a.out.size(); n = a.i32()) {
        all += a.out.substr(a.at, static_cast<size_t>(n)) + "\n";
        a.at += static_cast<size_t>(n);
    }
    return all;
}

/*
** A request of the statistics pre-pass's own kind through the General's
** loop over one and three Captains, sharing the states or holding a third
** of the positions each. With post-valuation methods it is their pre-pass
** and its pass again: the portfolio-level pass (8813), then 8809 with the
** row count and no rows (by state the General's rows of the three sets,
** by position none: they stay with the Captains that merged them). Without
** them every Captain would wait after the pre-pass for a post-variable pass
** the General never runs: the request is refused on every node together,
** and the client gets 8807 with the line naming it as refused.
*/
TEST(GeneralQueryLoopWithCaptains, APrePassRequestRunsWithPostValuationMethodsAndIsRefusedInStepWithout) {
    for (const bool postvars : {true, false})
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(std::string(postvars ? "post-valuation methods, " : "no methods, ") + (byPosition ? "by position" : "by state") +
                     ", Captains " + std::to_string(N));
        QueryGrid qg(N, 2, byPosition);
        PostvarPrograms programs(qg);
        if (postvars)
            for (auto& c : qg.cpns) c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        LoopClient client;
        const auto st = positionSession(qg, N, client, {{OSTREL_QK_STATS_PREPASS, 0.2}}, [&](GenFixture& gf) {
            if (postvars) gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        }, byPosition);
        EXPECT_FALSE(qg.grid.broken);
        for (QovStatus s : st) EXPECT_EQ(s, postvars ? QOV_OK : kStop);
        AnswerReader a{client.out};
        for (int32_t k = 0; k < 2; ++k) {
            a.frame();
            ASSERT_EQ(a.i32(), OSTREL_W_OK) << "set-up word " << k;
        }
        if (!postvars) {
            EXPECT_EQ(a.i32(), OSTREL_W_FAILED);
            const std::string line = frameText(a);
            EXPECT_NE(line.find("statistics pre-pass without post-pricing variables"), std::string::npos) << line;
            /* a request no client of this run sends: refused as such, not as a pass still to come */
            EXPECT_NE(line.find("is refused: it does not fit this run."), std::string::npos) << line;
            EXPECT_EQ(a.at, client.out.size());
            continue;
        }
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS_JOURNAL) << "the portfolio-level pass";
        a.frame();
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(a.i32(), byPosition ? 0 : 3 * kV) << "the row count, and no rows";
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

/* The General's byte broadcasts in the current test, in order. */
std::mutex gByteBcastLock;
std::vector<std::string> gByteBcasts;
QovStatus recordingBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle comm) {
    if (cqtest::tRank == root && type == gridtest::kByte) {
        std::lock_guard<std::mutex> l(gByteBcastLock);
        gByteBcasts.emplace_back(static_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return cqtest::gBcast(buf, n, type, root, comm);
}

/*
** A post-variable statistics query whose client list has a profit-and-loss
** variable the General derives (V0, V1, PL), over one and three Captains:
** the pre-pass rows the Captains get are theirs (V0, V1 per set), V0's
** carrying the statistics of PL (the sums less the base value) and V1's
** its own; the client's answer has every variable's rows.
*/
TEST(GeneralQueryLoopWithCaptains, APostVariableQueryWithAProfitAndLossVariableGivesTheCaptainsItsStatisticsInTheMarkToMarketRow) {
    static NameInfo withPl[3] = {generalVar("V0", 0x8000000u | 3u), generalVar("V1", 0x8000000u | 6u),
                                 generalVar("PL", OV_DERIVED | static_cast<uint32_t>(OUTVAR_PNL) | 5u)};
    const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2);
        PostvarPrograms programs(qg);
        for (auto& c : qg.cpns) c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        qg.grid.t.bcast = recordingBcast;
        gByteBcasts.clear();
        LoopClient client;
        const auto st = positionSession(
            qg, N, client, {{0, 0.2}},
            [](GenFixture& gf) {
                gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS;
                gf.ns.outVars = withPl;
                gf.ns.outVarCount = 3;
            },
            false);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        const std::string* sent = nullptr;
        for (const std::string& b : gByteBcasts)
            if (b.size() == 3 * 2 * rowBytes) sent = &b;
        ASSERT_NE(sent, nullptr) << "two pre-pass rows per set went to the Captains";
        auto stat = [&](int32_t row, int32_t which) {
            double v = 0;
            memcpy(&v, sent->data() + static_cast<size_t>(row) * rowBytes + 80 + 8 * static_cast<size_t>(which), 8);
            return v;
        };
        for (int32_t g = 0; g < 3; ++g) {
            SCOPED_TRACE(testing::Message() << "set " << g);
            /* the set's level, told by V1's own statistics */
            double level = 0, base = 0;
            for (double a : {10.0, 20.0, 30.0}) {
                const std::vector<double> v1 = levelSums(a, 1, &base);
                if (*std::min_element(v1.begin(), v1.end()) == stat(2 * g + 1, ST_MIN)) level = a;
            }
            ASSERT_NE(level, 0.0) << "V1's row holds V1's statistics";
            std::vector<double> pl = levelSums(level, 0, &base);
            for (double& d : pl) d -= base;
            EXPECT_EQ(stat(2 * g, ST_MIN), *std::min_element(pl.begin(), pl.end()));
            EXPECT_EQ(stat(2 * g, ST_MAX), *std::max_element(pl.begin(), pl.end()));
        }
        AnswerReader a{client.out};
        int32_t w = 0;
        for (int32_t k = 0; k < 12 && w != OSTREL_W_ROWS; ++k) {
            w = a.i32();
            if (w == OSTREL_W_JOURNAL) {
                a.at -= 4;
                a.frame();
            }
        }
        ASSERT_EQ(w, OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(a.i32(), 3 * 3) << "three sets of V0, V1 and PL";
    }
}

}  // namespace

namespace {

/* The post-variable statistics session of the General's loop over N Captains sharing the states, or by position. */
std::vector<QovStatus> postvarLoopSession(QueryGrid& qg, int32_t N, LoopClient& client, bool byPosition = false) {
    PostvarPrograms programs(qg);
    return positionSession(
        qg, N, client, {{0, 0.2}}, [](GenFixture& gf) { gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS; }, byPosition);
}

/*
** Every allocation of the Captains' query pools, and of the General's
** query pool, fails in turn in a post-variable statistics session over two
** Captains: no node waits for a transfer that never comes, the Captains
** leave with one status, and the client's answer is the clean one or
** holds 8810 or 8807.
*/
TEST(GeneralQueryLoopWithCaptains, EveryAllocationFailureOfAPostVariableQueryEndsInStepWith8810Or8807) {
  for (const bool byPosition : {false, true}) {
    SCOPED_TRACE(byPosition ? "by position" : "by state");
    const int32_t failures = sweepCaptainQueryPools(
        2, byPosition, [&](QueryGrid& qg, LoopClient& client) { return postvarLoopSession(qg, 2, client, byPosition); });
    EXPECT_GT(failures, 10) << "the sweep reached the post-variable pass";
    std::string clean;
    {
        QueryGrid qg(2, 2, byPosition);
        LoopClient client;
        for (QovStatus s : postvarLoopSession(qg, 2, client, byPosition)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    int64_t n = 1;
    for (; n < 400; ++n) {
        SCOPED_TRACE(n);
        QueryGrid qg(2, 2, byPosition);
        LoopClient client;
        qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
        const auto st = postvarLoopSession(qg, 2, client, byPosition);
        ASSERT_FALSE(qg.grid.broken);
        if (client.out == clean) break;
        const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
        EXPECT_TRUE(client.out.find(std::string(reinterpret_cast<const char*>(&nomem), 4), 24) != std::string::npos ||
                    client.out.find(std::string(reinterpret_cast<const char*>(&failed), 4), 24) != std::string::npos);
        EXPECT_EQ(st[0], st[1]);
    }
    EXPECT_LT(n, 400) << "the General's last allocation was reached";
  }
}

}  // namespace

namespace {

struct PostvarGoldenCase {
    const char* file;
    int32_t captains;
    bool postvar;               /* the Captains run the post-valuation method; else they have benchmarks */
    bool byPosition = false;    /* the Captains hold shares of the positions, every state */
};

/*
** The transfers of a post-variable statistics query by state (pre-pass,
** its statistics rows, sync point, record, second pass), of a
** post-variable values query by position (the pre-pass merged onto the
** owners, sync point, record, the second pass merged again) and of the
** benchmark step, on three Captains and on two: every node's transcript
** equals the case's golden file and the transcripts pair; the General's
** scripts checked the rows they read.
*/
TEST(CaptainQueryTranscripts, APostVariableQueryAndTheBenchmarkStepEqualTheirGoldenFiles) {
    const PostvarGoldenCase cases[] = {
        {"cq_postvar_3", 3, true},           {"cq_postvar_2", 2, true},           {"cq_postvar_pos_3", 3, true, true},
        {"cq_postvar_pos_2", 2, true, true}, {"cq_benchmarks_3", 3, false},       {"cq_benchmarks_2", 2, false}};
    for (const PostvarGoldenCase& c : cases) {
        SCOPED_TRACE(c.file);
        QueryGrid qg(c.captains, 2, c.byPosition);
        PostvarPrograms programs(qg);
        if (!c.postvar)
            for (auto& cp : qg.cpns) cp->ns.benchmarks = 1;
        cqrec::Recorder rec;
        gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
        PostvarAnswer pv;
        PosAnswer pre, second;
        int32_t sums[3] = {-1, -1, -1};
        /* the benchmark step alone: two sets with eight-byte key texts */
        const auto st = c.byPosition ? qg.run([&] { return postvarByPosSession(*qg.gen, &pre, &second); })
                        : c.postvar  ? qg.run([&] { return postvarSession(qg, &pv); })
                                     : cqtest::run(qg.grid, [&](int32_t r) { return benchStepOn(qg, r); }, [&] {
                                           benchStepGeneral(*qg.gen, 2, 8, sums);
                                           return QOV_OK;
                                       });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        if (c.byPosition) {
            EXPECT_TRUE(pre.rows.empty()) << "the pre-pass's rows stay with their owners";
            EXPECT_EQ(second.rows.size(), 3u * kV);
        } else if (c.postvar) {
            EXPECT_EQ(pv.second.rows, 3 * kV);
        }
        std::vector<std::string> nodes;
        std::vector<std::vector<std::string>> lines;
        for (int32_t r = 0; r <= c.captains; ++r) {
            nodes.push_back(rec.text(r));
            lines.push_back(rec.lines[r]);
        }
        cqrec::rec = nullptr;
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + c.file + ".txt", cqrec::goldenText(nodes)), "");
    }
}

}  // namespace

namespace {

/* The times text appears in s. */
size_t occurrences(const std::string& s, const std::string& text) {
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
}

/*
** With timing on, each Captain's journal tells the client how long the
** steps of each query took, in order: the query by state, the benchmark
** step (also without benchmarks), the second pass of a post-variable
** query, and the whole query; in interactive mode, or without the timing
** flag, no such line is written.
*/
TEST(GeneralQueryLoopWithCaptains, TimingLinesNameEachStepOfAQueryByStateInOrder) {
    struct Case {
        const char* what;
        bool postvar;
        uint32_t flags;
        int32_t interactive;
        bool lines;
    };
    const Case cases[] = {
        {"a values query, timing on", false, OSTREL_RUN_TIMING, 0, true},
        {"a post-variable statistics query, timing on", true, OSTREL_RUN_TIMING, 0, true},
        {"timing on in interactive mode", false, OSTREL_RUN_TIMING, 1, false},
        {"timing off", true, 0, 0, false},
    };
    const std::string tag = "RSKTIMER-Captain: QUERY ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueryGrid qg(2, 2);
        for (auto& cp : qg.cpns) {
            cp->ns.options.runFlags |= c.flags;
            cp->ns.options.interactiveMode = c.interactive;
        }
        LoopClient client;
        const auto st = c.postvar ? postvarLoopSession(qg, 2, client) : valueSession(qg, 2, client, [](GenFixture&) {});
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        const std::string& out = client.out;
        const size_t internal = occurrences(out, tag + "Query...Internal took 0.000 seconds.");
        const size_t bench = occurrences(out, tag + "Query Benchmarks took ");
        const size_t postvar = occurrences(out, tag + "Query Postvar took ");
        const size_t total = occurrences(out, tag + "TOTAL took ");
        if (!c.lines) {
            EXPECT_EQ(occurrences(out, "RSKTIMER-Captain"), 0u);
            continue;
        }
        EXPECT_GE(total, 2u) << "one line a query on each Captain";
        EXPECT_EQ(internal, total);
        EXPECT_EQ(bench, total) << "the benchmark step's line after every statistics or values query";
        EXPECT_EQ(postvar, c.postvar ? total : 0u);
        const size_t a = out.find(tag + "Query...Internal"), b = out.find(tag + "Query Benchmarks"), t = out.find(tag + "TOTAL");
        EXPECT_LT(a, b);
        EXPECT_LT(b, t);
        if (c.postvar) {
            const size_t p = out.find(tag + "Query Postvar");
            EXPECT_LT(a, p);
            EXPECT_LT(p, b);
        }
    }
}

}  // namespace

namespace {

/*
** A values query with post-valuation methods through the General's loop
** over one and three Captains, sharing the states or holding a third of
** the positions each: after the statistics pre-pass the value rows the
** client gets are the sums as the methods left them, V0 the per-state sums
** of its level's positions and V1 2 x those + 1, each with its own base
** value.
*/
TEST(GeneralQueryLoopWithCaptains, APostVariableValuesQueryAnswersTheSumsTheMethodsLeft) {
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N));
        QueryGrid qg(N, 2, byPosition);
        PostvarPrograms programs(qg);
        LoopClient client;
        const auto arm = [](GenFixture& gf) { gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS; };
        const auto st = byPosition ? positionSession(qg, N, client, {{1, 0}}, arm) : valueSession(qg, N, client, arm);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), 3 * kV);
        for (int32_t set = 0; set < 3; ++set) {
            double key = 0;
            for (int32_t v = 0; v < kV; ++v) {
                SCOPED_TRACE(testing::Message() << "set " << set << " variable " << v);
                OSTREL_VALUEROW row{};
                a.bytes(&row, sizeof row);
                EXPECT_EQ(row.header.outVar, v);
                if (v == 0) {
                    a.at += 8;                /* the level keys of A and B */
                    EXPECT_EQ(a.i32(), 8);    /* A's value in the key block */
                    key = a.f64();
                    a.f64();
                }
                ASSERT_EQ(a.i32(), kStates);
                std::vector<double> got(kStates);
                a.bytes(got.data(), kStates * 8);
                double base = 0;
                std::vector<double> want = levelSums(key, 0, &base);
                if (v == 1)
                    for (double& d : want) d = 2 * d + 1;
                EXPECT_EQ(got, want);
                levelSums(key, v, &base);
                EXPECT_EQ(row.header.baseValue, base) << "the base case as priced";
            }
        }
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

}  // namespace
/* ------------------------------------------------------------ top values of post-variable queries */

namespace {

/* What the post-valuation methods of a Captain found of the top values: a copy of the table and the node's base column. */
struct TopSnapshot {
    std::vector<std::vector<double>> entries;
    int32_t states = 0, firstReplication = 0, currentColumn = -1;
    int64_t basePosition = 0;
};
std::mutex gTopLock;
std::map<const QovrskPrivate*, TopSnapshot> gTopSeen;

/* The plain method, which also copies the table it would read through TOP (the last run's copy stays). */
QovStatus topReadingPostvar(ThreadCtx* t, MethodSpec* m, int32_t block) {
    const QovStatus st = twiceValuePostvar(t, m, block);
    const QovrskPrivate* q = t->owner;
    const TopValsRecord* r = q != nullptr ? q->topVals : nullptr;
    if (block != DVX_BLOCK_MAIN || r == nullptr || r->entries == nullptr) return st;
    std::lock_guard<std::mutex> g(gTopLock);
    TopSnapshot& s = gTopSeen[q];
    s.entries.clear();
    for (int32_t i = 0; i < r->count; ++i)
        s.entries.emplace_back(r->entries[i], r->entries[i] + (r->entries[i] != nullptr ? r->values : 0));
    s.states = r->states;
    s.firstReplication = r->firstReplication;
    s.basePosition = r->basePosition;
    s.currentColumn = q->node != nullptr ? q->node->query.currentColumn : -1;
    return st;
}

/* The portfolio's per-state sums of variable m and its base value. */
std::vector<double> portfolioSums(int32_t m, double* base) {
    std::vector<double> x(kStates, 0.0);
    *base = 0;
    for (const double a : {10.0, 20.0, 30.0}) {
        double b = 0;
        const std::vector<double> l = levelSums(a, m, &b);
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] += l[static_cast<size_t>(s)];
        *base += b;
    }
    return x;
}

/*
** A method that reads TOP, so the General runs the portfolio's
** post-variable pass before a query grouping by A, over one and three
** Captains, sharing the states or holding a third of the positions
** each. The sets' methods find the
** portfolio's values of V0 in the top-values table on every Captain that
** runs them: by state each Captain's own states and the base case, by
** position every state of the portfolio's row on the owner of the
** portfolio and on every Captain it sent the table to, with the base
** case at the node's base column; a PORTQUERY run's cube, by position, as
** a QUERY's. The client's rows stay those of the plain method.
*/
TEST(GeneralQueryLoopWithCaptains, EveryCaptainRunningASetsMethodsHoldsThePortfoliosTopValues) {
    double base = 0;
    const std::vector<double> total = portfolioSums(0, &base);
    const struct {
        const char* name;
        bool byPosition;
        int32_t runType;
    } kLayouts[] = {{"by state", false, OSTREL_TASK_QUERY}, {"by position", true, OSTREL_TASK_QUERY},
                    {"PORTQUERY by position", true, OSTREL_TASK_PORTQUERY}};
    for (const auto& layout : kLayouts)
        for (int32_t N : {1, 3}) {
            const bool byPosition = layout.byPosition;
            const int32_t runType = layout.runType;
            SCOPED_TRACE(std::string(layout.name) + ", Captains " + std::to_string(N));
            QueryGrid qg(N, 2, byPosition);
            PostvarPrograms programs(qg);
            for (auto& c : qg.cpns) {
                c->ns.options.runType = runType;
                /* a PORTQUERY run's compute object prices stresses, as the pricing set-up leaves it */
                c->compute.stressMode = runType == OSTREL_TASK_PORTQUERY ? 1 : 0;
                c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
                c->compute.runMethod = topReadingPostvar;
                c->compute.topUsed = 1;   /* the Captains tell the General that TOP is used: it runs the portfolio's pass first */
            }
            gTopSeen.clear();
            LoopClient client;
            const auto st = positionSession(
                qg, N, client, {{0, 0.2}},
                [runType](GenFixture& gf) {
                    gf.ns.options.runType = runType;
                    gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS;
                },
                byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            int32_t checked = 0, first = 0;   /* by state: the Captain's first state among all */
            for (size_t k = 0; k < qg.cpns.size(); first += byPosition ? 0 : qg.states[k], ++k) {
                auto& c = qg.cpns[k];
                const auto seen = gTopSeen.find(&c->compute);
                if (seen == gTopSeen.end()) continue;
                ++checked;
                const TopSnapshot& t = seen->second;
                ASSERT_FALSE(t.entries.empty());
                const std::vector<double>& e = t.entries[0];
                if (byPosition) {
                    /* entry 0: the portfolio's V0 row, every state then the base case */
                    ASSERT_GE(e.size(), static_cast<size_t>(kStates + 1));
                    EXPECT_EQ(std::vector<double>(e.begin(), e.begin() + kStates), total);
                    EXPECT_EQ(t.currentColumn, kStates);
                    EXPECT_EQ(e[static_cast<size_t>(t.currentColumn)], base);
                } else {
                    ASSERT_GT(t.states, 0);
                    for (int32_t s = 0; s < t.states; ++s)
                        EXPECT_EQ(e[static_cast<size_t>(kV * s)], total[static_cast<size_t>(first + s)]) << s;
                    EXPECT_EQ(e[static_cast<size_t>(t.basePosition)], base);
                }
            }
            EXPECT_EQ(checked, N) << "every Captain ran some set's methods";
            gTopSeen.clear();
        }
}

}  // namespace
