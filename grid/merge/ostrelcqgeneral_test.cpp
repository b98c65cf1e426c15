/*
** The General's own query loop against the Captains of the query fixtures
** on a grid of threads: value rows, the allocation failures of either
** side, the query's keys, the node pool, the level filters, a query
** without rows and a refused request.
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

/* ============================================ The General's query loop against these Captains */

/*
** The n-th allocation of the General's query pool or of its node pool
** fails, for every n: the General answers 8810 (and the next request goes
** on) or ends with 8807, and no node waits for a transfer that never comes.
*/
TEST(GeneralQueryLoopWithCaptains, EveryGeneralAllocationFailureEndsInStepWith8810Or8807) {
    std::string clean;
    {
        QueryGrid qg(2);
        LoopClient client;
        for (QovStatus s : valueSession(qg, 2, client, [](GenFixture&) {})) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    for (const bool queryPool : {true, false}) {
        int64_t n = 1;
        for (; n < 300; ++n) {
            SCOPED_TRACE(n);
            QueryGrid qg(2);
            LoopClient client;
            const auto st = valueSession(qg, 2, client, [&](GenFixture& gf) {
                if (queryPool) qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
                else qovh_pool_fail_after(gf.pool, n);
            });
            ASSERT_FALSE(qg.grid.broken) << (queryPool ? "query pool" : "node pool");
            if (client.out == clean) break;
            int32_t word = 0;
            if (client.out.size() >= 28) memcpy(&word, client.out.data() + 24, 4);
            const int32_t failed = OSTREL_W_FAILED;
            const bool failedWord = client.out.find(std::string(reinterpret_cast<const char*>(&failed), 4), 24) != std::string::npos;
            EXPECT_TRUE(word == OSTREL_W_NOMEM || word == OSTREL_W_FAILED || failedWord || client.out.empty())
                << (queryPool ? "query pool" : "node pool") << " word " << word;
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM || s == 0x803FC009u) << std::hex << s;
        }
        EXPECT_LT(n, 300) << "the last allocation was reached";
    }
}

/*
** Every allocation of the Captains' query pools in a values session by
** state over two Captains.
*/
TEST(GeneralQueryLoopWithCaptains, EveryCaptainQueryPoolAllocationFailureEndsInStepWith8810Or8807) {
    const int32_t failures = sweepCaptainQueryPools(2, false, [](QueryGrid& qg, LoopClient& client) {
        return valueSession(qg, 2, client, [](GenFixture&) {});
    });
    EXPECT_GT(failures, 10) << "the sweep reached the query pools";
}

/*
** The General's own query loop over one and three of these Captains: a
** value query grouping by A answers, per level of A, the two output
** variables' rows whose values are the per-state sums of the level's
** positions (base case last), the same on one Captain and on three.
*/
TEST(GeneralQueryLoopWithCaptains, ValueRowsAreTheSumsOfTheCubesPrices) {
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, N == 1 ? 1 : 2);
        LoopClient client;
        const auto st = valueSession(qg, N, client, [](GenFixture&) {});
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        /* after the set-up's two frames and words: 8809, the General's frame, the count, the rows */
        size_t at = 0;
        auto i32 = [&] {
            int32_t v = 0;
            if (at + 4 <= client.out.size()) memcpy(&v, client.out.data() + at, 4);
            at += 4;
            return v;
        };
        auto frame = [&] {
            EXPECT_EQ(i32(), OSTREL_W_JOURNAL);
            for (int32_t n = i32(); n > 0; n = i32()) at += static_cast<size_t>(n);
        };
        frame();
        EXPECT_EQ(i32(), OSTREL_W_OK);
        frame();
        EXPECT_EQ(i32(), OSTREL_W_OK);
        ASSERT_EQ(i32(), OSTREL_W_ROWS);
        frame();
        ASSERT_EQ(i32(), 3 * kV) << "three levels of A, two variables each";
        for (int32_t set = 0; set < 3; ++set) {
            for (int32_t v = 0; v < kV; ++v) {
                OSTREL_VALUEROW row{};
                memcpy(&row, client.out.data() + at, sizeof row);
                at += sizeof row;
                EXPECT_EQ(row.header.outVar, v);
                EXPECT_EQ(row.valueCount, kStates);
                double key = 0;
                if (v == 0) {
                    at += 8;                  /* the level keys of A and B */
                    EXPECT_EQ(i32(), 8);      /* A's value in the key block */
                    memcpy(&key, client.out.data() + at, 8);
                    at += 16;                 /* the key and A's value again */
                    EXPECT_EQ(key, 10.0 * (set + 1));
                }
                ASSERT_EQ(i32(), kStates);
                std::vector<double> got(kStates), want(kStates, 0.0);
                memcpy(got.data(), client.out.data() + at, kStates * 8);
                at += kStates * 8;
                double base = 0;
                for (int32_t p = 0; p < kPositions; ++p) {
                    if (p % 3 != set) continue;
                    for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, v);
                    base += baseValue(p, v);
                }
                EXPECT_EQ(got, want) << "set " << set << " variable " << v;
                EXPECT_EQ(row.header.baseValue, base);
            }
        }
        frame();
        EXPECT_EQ(at, client.out.size());
    }
}

namespace {

/*
** The key values of a query record: -1 and -2 kept, a value this Captain
** holds numbered to its level, one it does not hold -100; a text padded to
** its declared length, a longer one cut when the rest is blanks and -100
** otherwise; an index below -2 from the wire is -100. A failure left by
** the last query fails the next option sum on every node.
*/
TEST(CaptainQueryKeys, KeysAreNumberedOrRefusedAndAPendingFailureFailsTheNextSum) {
    const struct { int32_t a, b; double x; const char* text; int32_t wantA, wantB; } cases[] = {
        {-1, -2, 0, "", -1, -2},
        {0, 0, 20.0, "YY", 1, 1},            /* A = 20 is the level of position 1; "YY" padded to five */
        {0, 0, 30.0, "XX      ", 2, 0},      /* a longer text of blanks is cut to the declared length */
        {0, 0, 99.0, "XX   Z", -100, -100},   /* a value not held; a longer text with more than blanks */
        {-7, -2, 0, "", -100, -2},           /* an index the levels cannot mean */
    };
    QueryGrid qg(1);
    CpnFixture& f = *qg.cpns[0];
    CpnQueryStep s{};
    s.c = &f.c;
    s.n = 2;
    s.classVars = f.vars;
    int32_t index[2] = {0, 0};
    double values[2] = {0, 0};
    char* texts[2] = {nullptr, nullptr};
    s.keyIndex = index;
    s.keyValues = values;
    s.keyTexts = texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t follows = 0;
        QovStatus got = QOV_OK;
        cqtest::run(
            qg.grid, [&](int32_t) { return got = CpnReceiveQuery(&s, &follows); },
            [&] {
                GenFixture& g = *qg.gen;
                g.bi(CQ_RECORD_FOLLOWS);
                OSTREL_CROSINFO r{};
                ostrel_MPI_Bcast(&r, sizeof r, ostrelTable()->typeByte, g.ns.ownRank, ostrelTable()->commWorld);
                int32_t idx[2] = {c.a, c.b};
                ostrel_MPI_Bcast(idx, 2, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
                if (c.a >= 0) {
                    g.bi(-8);
                    g.bd(c.x);
                } else {
                    g.bi(0);
                }
                if (c.b >= 0) {
                    g.bi(static_cast<int32_t>(strlen(c.text)));
                    ostrel_MPI_Bcast(const_cast<char*>(c.text), static_cast<int64_t>(strlen(c.text)), ostrelTable()->typeChar,
                                     g.ns.ownRank, ostrelTable()->commWorld);
                } else {
                    g.bi(0);
                }
                return QOV_OK;
            });
        EXPECT_EQ(got, QOV_OK);
        EXPECT_EQ(follows, CQ_RECORD_FOLLOWS);
        EXPECT_EQ(index[0], c.wantA);
        EXPECT_EQ(index[1], c.wantB);
        if (c.b >= 0) {
            ASSERT_NE(texts[1], nullptr);
            EXPECT_EQ(strlen(texts[1]), 5u) << "the declared length";
        }
    }
    for (char* t : texts) f.ns.base.pool->free(f.ns.base.pool, t);
    s.pending = CQ_S_FAILED;
    int32_t word = -1;
    const auto st = cqtest::run(
        qg.grid, [&](int32_t) { return CpnCheckQueryOpts(&s, &word); },
        [&] { return qg.gen->word(0) == 1 ? QOV_OK : kStop; });
    EXPECT_EQ(st[1], QOV_OK) << "the Captain's pending failure is in the sum";
    EXPECT_EQ(st[0], kStop);
    EXPECT_EQ(s.pending, QOV_OK);
}

}  // namespace

namespace {

/*
** The n-th allocation of the node pool fails, for every n, on Captain 0
** and on the last Captain, through the set-up, an option with its own sums
** (-32) and a by-state query: every node leaves the step at the same
** exchange with one status, the General never waits for what a Captain
** does not send.
*/
TEST(CaptainQueryLoop, EveryNodePoolAllocationFailureOnTheFirstAndLastCaptainEndsEveryNodeInStep) {
    for (int32_t who : {0, 1}) {
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << who << " allocation " << n);
            QueryGrid qg(2);
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(who)]->pool, n);
            bool through = false;
            const auto st = qg.run([&] {
                GenFixture& g = *qg.gen;
                if (g.ack() != 0) return kStop;
                int32_t top = -1;
                ostrelRecvInt(&top, g.ns.baseCaptain);
                if (g.ack() != 0) return kStop;
                auto stopped = [&] {
                    journalsToClient(&g.g, 0);
                    return kStop;
                };
                g.bi(-32);
                g.bi(4);
                if (ostrelCapAndGenSync(g.ns.ownRank, 0) == 0) {
                    uint8_t map[4] = {1, 1, 0, 0};
                    ostrel_MPI_Bcast(map, 4, ostrelTable()->typeByte, g.ns.ownRank, ostrelTable()->commWorld);
                    g.bi(2);
                    ostrelCapAndGenSync(g.ns.ownRank, 0);
                }
                if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return stopped();
                if (g.word(-9) != 0) return stopped();
                g.announce(1, 1, {-1, -2}, 0, "");
                const Answer a = byStateAnswer(g, qg.states, 88, 1);
                if (a.status != QOV_OK && a.status != QOV_S_NOMEM) return stopped();
                journalsToClient(&g.g, 0);
                through = a.status == QOV_OK && a.rows == 3 * kV;
                return g.word(0) == 0 ? QOV_OK : stopped();
            });
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(who)]->pool, 0);
            EXPECT_EQ(st[0], st[1]);
            EXPECT_EQ(st[1], st[2]);
            if (through) {
                EXPECT_GT(n, 3);
                break;
            }
            ASSERT_LT(n, 400);
        }
    }
}

}  // namespace

namespace {

/*
** The identity filter of -8 keeps the listed value of A and removes the
** other levels: every Captain answers the positions that pass, and the
** next query groups only those; a set for a cube the query has not loaded
** fails with a negative answer before the sum.
*/
TEST(CaptainQueryOptions, TheIdentityFilterKeepsTheListedLevelsForTheNextQuery) {
    QueryGrid qg(2);
    std::vector<int32_t> answers;
    Answer got;
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        auto filter = [&](int32_t cube, int32_t all) {
            g.bi(-8);
            g.bi(1);
            g.bi(cube);
            g.bi(all);
            for (int32_t v : {0, 1, 8, 1}) g.bi(v);   /* variable A, one value of 8 bytes, kept */
            g.bd(20.0);
            for (int32_t r = 0; r < 2; ++r) {
                int32_t a = 0;
                ostrelRecvInt(&a, r);
                answers.push_back(a);
            }
            return ostrelCapAndGenSync(g.ns.ownRank, 0);
        };
        EXPECT_EQ(filter(-1, 1), 0);
        EXPECT_EQ(g.word(-9), 0);
        g.announce(1, 1, {-1, -2}, 0, "");
        got = byStateAnswer(g, qg.states, 88, 1);
        journalsToClient(&g.g, 0);
        /* a WHERE clause over A on top of the filter: A = 20 and A > 15 leave the same four positions; then none */
        for (const char* where : {"A > 15", "A > 25"}) {
            g.bi(-11);
            g.bi(static_cast<int32_t>(strlen(where)));
            ostrel_MPI_Bcast(const_cast<char*>(where), static_cast<int64_t>(strlen(where)), ostrelTable()->typeChar, g.ns.ownRank,
                             ostrelTable()->commWorld);
            g.bi(-1);
            g.bi(1);
            for (int32_t r = 0; r < 2; ++r) {
                int32_t a = 0;
                ostrelRecvInt(&a, r);
                answers.push_back(a);
            }
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
        }
        EXPECT_EQ(filter(3, 0), 2) << "a set for a cube not loaded fails on both Captains";
        journalsToClient(&g.g, 0);
        return got.status;
    });
    EXPECT_EQ(st[0], kStop);
    EXPECT_EQ(st[1], kStop);
    EXPECT_EQ(answers, (std::vector<int32_t>{4, 4, 4, 4, 0, 0, -1, -1})) << "four positions have A = 20";
    ASSERT_EQ(got.rows, kV);
    EXPECT_EQ(got.headers[0].frequency, 4);
}

}  // namespace

namespace {

/*
** A Captain without room for a level filter's lists still takes every
** value the General broadcasts and answers: it fails the option (-1, its
** vote at the sum) and the nodes stay in step to the end of the step.
*/
TEST(CaptainQueryOptions, ALevelFilterWithoutRoomOnACaptainFailsTheOptionInStep) {
    QueryGrid qg(2);
    std::vector<int32_t> answers;
    int32_t sum = -1;
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        qovh_pool_fail_after(qg.cpns[1]->ns.base.pool, 1);
        g.bi(-10);
        g.bi(2);
        g.bi(-1);
        g.bi(1);
        /* variables A and B; two numbers and one text; their bytes; kept, removed */
        int32_t lists[4][2] = {{0, 1}, {2, 1}, {16, 5}, {1, 0}};
        for (int32_t* l : lists) ostrel_MPI_Bcast(l, 2, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
        double numbers[2] = {20.0, 30.0};
        ostrel_MPI_Bcast(numbers, 2, ostrelTable()->typeDouble, g.ns.ownRank, ostrelTable()->commWorld);
        ostrel_MPI_Bcast(const_cast<char*>("XX   "), 5, ostrelTable()->typeChar, g.ns.ownRank, ostrelTable()->commWorld);
        for (int32_t r = 0; r < 2; ++r) {
            int32_t a = 0;
            ostrelRecvInt(&a, r);
            answers.push_back(a);
        }
        sum = ostrelCapAndGenSync(g.ns.ownRank, 0);
        journalsToClient(&g.g, 0);
        return kStop;
    });
    EXPECT_EQ(st[0], kStop);
    EXPECT_EQ(st[1], kStop);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_GE(answers[0], 0) << "the first Captain filters as asked";
    EXPECT_EQ(answers[1], -1) << "the second has no room";
    EXPECT_EQ(sum, 1);
}

/*
** A level filter naming a class variable the queries do not have: every
** Captain still takes the lists and values, answers -1, says which filter
** failed in its journal and votes against the option.
*/
TEST(CaptainQueryOptions, ALevelFilterOnAnUnknownClassVariableFailsOnEveryCaptainInStep) {
    QueryGrid qg(2);
    std::vector<std::unique_ptr<qovt::CaptureSink>> sinks;
    for (auto& cpn : qg.cpns) {
        sinks.push_back(std::make_unique<qovt::CaptureSink>());
        cpn->jnl->attachSink(cpn->jnl, &sinks.back()->sink, QOV_SINK_KIND_LINES);
    }
    std::vector<int32_t> answers;
    int32_t sum = -1;
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        g.bi(-10);
        g.bi(1);
        g.bi(-1);
        g.bi(1);
        /* variable 9 of two; one number; its 8 bytes; kept */
        for (int32_t v : {9, 1, 8, 1}) g.bi(v);
        g.bd(20.0);
        for (int32_t r = 0; r < 2; ++r) {
            int32_t a = 0;
            ostrelRecvInt(&a, r);
            answers.push_back(a);
        }
        sum = ostrelCapAndGenSync(g.ns.ownRank, 0);
        journalsToClient(&g.g, 0);
        return kStop;
    });
    EXPECT_EQ(st[0], kStop);
    EXPECT_EQ(st[1], kStop);
    EXPECT_EQ(answers, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(sum, 2);
    for (size_t r = 0; r < sinks.size(); ++r) {
        qg.cpns[r]->jnl->flush(qg.cpns[r]->jnl);
        bool said = false;
        for (const qovt::Line& l : sinks[r]->lines)
            said |= l.text.find(L"The level filter names a class variable the queries of cube -1 do not have.") !=
                    std::wstring::npos;
        EXPECT_TRUE(said) << "Captain " << r;
        qg.cpns[r]->jnl->attachSink(qg.cpns[r]->jnl, nullptr, QOV_SINK_KIND_LINES);
    }
}

/*
** A query whose key value no Captain holds: the announcement, one sync
** point, the base Captain's count 0, one verdict and the second sync
** point, nothing else; word 0 then ends the step with its sum.
*/
TEST(CaptainQueryByState, AQueryWithoutRowsIsTheCountOneVerdictAndTwoSyncPoints) {
    QueryGrid qg(1);
    size_t from = 0;
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        EXPECT_EQ(g.word(-9), 0);
        from = qg.grid.transcript.size();
        g.announce(1, 1, {0, -2}, 99.0, "");
        const Answer a = byStateAnswer(g, qg.states, 88, 1);
        EXPECT_EQ(a.rows, 0);
        journalsToClient(&g.g, 0);
        return g.word(0) == 0 ? a.status : kStop;
    });
    EXPECT_EQ(st[0], QOV_OK);
    const std::vector<std::string> got(qg.grid.transcript.begin() + static_cast<std::ptrdiff_t>(from), qg.grid.transcript.end());
    EXPECT_EQ(transcriptOf(got), transcriptOf({"bcast i32 120", "bcast byte x120", "bcast i32 0 -2", "bcast i32 -8", "bcast f64 x1",
                                               "bcast i32 0", "recv 0 i32 8806", "bcast i32 8806", "recv 0 i32 0", "send 0 i32 8806",
                                               "recv 0 i32 8806", "bcast i32 8806", "send 0 char x1", "recv 0 i32 8802",
                                               "recv 0 i32 0", "send 0 char x1", "bcast i32 0", "sum 0"}));
}

}  // namespace

/*
** A request the General refuses (a query of an unknown kind) is read whole
** and refused with queryFollows 0, the option word 0 and a failed sum:
** every Captain leaves its loop with the controlled stop, the client gets
** 8807.
*/
TEST(GeneralQueryLoopWithCaptains, ARefusedRequestEndsEveryNodeWithTheControlledStop) {
    QueryGrid qg(2);
    LoopClient client;
    const auto st = valueSession(
        qg, 2, client, [](GenFixture&) {}, /* no such kind */ 11);
    for (QovStatus s : st) EXPECT_EQ(s, kStop);
    EXPECT_EQ(client.at, client.in.size() - 4) << "the request is read whole, the end word never";
    int32_t last = 0;
    ASSERT_GE(client.out.size(), 28u);
    memcpy(&last, client.out.data() + 24, 4);
    EXPECT_EQ(last, OSTREL_W_FAILED);
}
