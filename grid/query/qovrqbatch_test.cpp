/*
** Query batches over a grid of threads: three Captains whose sub-portfolios
** (grouping by A and B) overlap, the General gathering them and picking
** batches under several settings, each Captain's classification keeping to
** the batch with the owner the General gave; the chunk and limit rules; and
** every allocation of the batch pools failing in turn.
*/
#include "grid/query/qovrqbatch.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/cqloop_test.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "testkit.h"

namespace {

using namespace cqfix;

TEST(QueryBatchRules, ChunksOfAboutTenMillionBytesAndThePerCaptainLimit) {
    const struct { int32_t i, L, chunk; } chunks[] = {
        {25, 16, 25}, {1000000, 16, 333333}, {0, 16, 0}, {1, 8, 1}, {499999, 16, 499999}, {500000, 16, 250000},
    };
    for (const auto& c : chunks) EXPECT_EQ(QOVRQB_ChunkSize(c.i, c.L), c.chunk) << c.i << " of " << c.L;
    const struct { int32_t setting; int64_t D; int32_t limit; } limits[] = {
        {QOVRQB_NO_LIMIT, 80, INT32_MAX},
        {-1, 80, 1},
        {-7, 80, 7},
        {QOVRQB_DEFAULT_BUDGET, 1000000000, 10},   /* 10 x 10^9 bytes */
        {3, 1000000000, 3},
        {1, 1000000000, 2},                        /* a quotient of 1 gives 2 */
        {0, 80, 2},
        {3, 1, INT32_MAX},                         /* a quotient beyond the int32 range */
    };
    for (const auto& l : limits) EXPECT_EQ(QOVRQB_PerCaptainLimit(l.setting, l.D), l.limit) << l.setting << " over " << l.D;
}

/* Captain 0 holds positions 0-5 (every pair of A and B), Captain 1 positions 6-8, Captain 2 positions 9-11. */
int32_t holder(int32_t p) { return p < 6 ? 0 : (p < 9 ? 1 : 2); }

/* A Captain's sub-portfolio as its key values name it (A's value, B's first letter), and its owner. */
struct Seen {
    std::string key;
    uint32_t owner;
};

std::string keyText(const CCVarLevels* cc, const int32_t* key) {
    double a = 0;
    memcpy(&a, qovrskccInt2Key(cc, 0, key[0]), 8);
    const auto* b = reinterpret_cast<const char*>(qovrskccInt2Key(cc, 1, key[1]));
    return std::to_string(static_cast<int>(a)) + b[0];
}
std::string keyOfPosition(int32_t p) { return std::to_string(static_cast<int>(valueA(p))) + valueB(p)[0]; }

struct Session {
    std::vector<std::vector<std::vector<Seen>>> batches;   /* per Captain, per batch */
    std::vector<int32_t> results;                          /* the General's per batch */
    std::vector<std::vector<int32_t>> counts;              /* per batch, per Captain: its count in the batch */
    int32_t gathered = -2;
    std::vector<int32_t> captainGathered;
    int32_t remaining = -1;
    int64_t poolsLeft = 0;                                 /* pools the session left behind */
    std::vector<QovStatus> st;
};

/*
** One batch session: the gathering, then -34 and a batch while any
** sub-portfolio remains, each Captain classifying the query after each
** batch; word 0 ends it and both sides clear their state.
*/
Session batchSession(int32_t setting, const std::function<void(QueryGrid&)>& arm = nullptr) {
    constexpr int32_t N = 3;
    QueryGrid qg(N, 1, true, false, holder);
    Session out;
    out.batches.resize(N);
    out.captainGathered.assign(N, -2);
    std::vector<int32_t> classIndex{-1, -1};
    OSTREL_CROSINFO record{};
    record.word0 = 2;
    record.word4 = 2;
    record.field8 = reinterpret_cast<uint64_t>(classIndex.data());
    GenFixture& gf = *qg.gen;
    std::vector<int32_t> active{1, 1, 1}, order{0, 1, 2};
    gf.ns.activeCount = N;
    gf.g.active = active.data();
    gf.g.activeList = order.data();
    for (auto& c : qg.cpns) c->ns.activeCount = N;
    if (arm) arm(qg);
    const int64_t pools = qovh_pool_count(qg.k.h);
    out.st = cqtest::run(qg.grid,
        [&](int32_t r) {
            CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
            std::vector<int32_t> mine(classIndex);
            OSTREL_CROSINFO own = record;
            own.field8 = reinterpret_cast<uint64_t>(mine.data());
            out.captainGathered[static_cast<size_t>(r)] = QOVRQB_DetermineSubportsCpn(&f.ns, &f.q, &own, 0);
            for (;;) {
                int32_t word = 0;
                ostrelBcastInt(&word, f.ns.generalRank);
                if (word != -34) break;
                QOVRQB_SetSubportsCpn(&f.ns, &f.q);
                std::vector<Seen> seen;
                if (ClTree* t = GatherKeyInfo(&f.q, f.pool, &own, mine.data(), nullptr)) {
                    for (const ClNode* n = t->first; n != nullptr; n = n->next) seen.push_back({keyText(f.cc, n->key), n->batchOwner});
                    FreeQueryTree(t);
                    f.pool->free(f.pool, t);
                }
                out.batches[static_cast<size_t>(r)].push_back(seen);
            }
            QOVRQB_ClearSubportsCpn(&f.q);
            return QOV_OK;
        },
        [&] {
            GenStepContext ctx{};
            ctx.gen = &gf.g;
            QueryState qs{};
            OSTREL_CROSINFO stored = record;
            qs.query = &stored;
            ctx.qs = &qs;
            GqClassVar vars[2] = {{1, 8, 8}, {0, 5, 8}};
            ctx.classCount = 2;
            ctx.classVars = vars;
            ctx.batchSize = setting;
            out.gathered = QOVRQB_DetermineSubportsGen(&ctx);
            out.remaining = ctx.batchRemaining;
            for (int32_t guard = 0; ctx.batchRemaining > 0 && guard < 20; ++guard) {
                int32_t word = -34;
                ostrelBcastInt(&word, gf.ns.generalRank);
                const int32_t r = QOVRQB_SetSubportsGen(&ctx, 0);
                out.results.push_back(r);
                out.counts.emplace_back(ctx.batch.counts, ctx.batch.counts + N);
                if (r != 0) break;
            }
            int32_t end = 0;
            ostrelBcastInt(&end, gf.ns.generalRank);
            QOVRQB_ClearSubportsGen(&ctx);
            if (ctx.avl != nullptr) Exported_QOVHandle->qovExtensionRelease(Exported_QOVHandle, &ctx.avl->base);
            return QOV_OK;
        });
    out.poolsLeft = qovh_pool_count(qg.k.h) - pools;
    return out;
}

/*
** Every sub-portfolio is in exactly one batch; every Captain that holds it
** classifies it in that batch, with one owner, a Captain that holds it; a
** Captain holds at most limit sub-portfolios of a batch; the General's
** counts are those the Captains saw; the last batch answers 1.
*/
TEST(QueryBatches, EachSubPortfolioComesInOneBatchToEveryCaptainHoldingItWithOneOwner) {
    const struct { int32_t setting; int32_t limit; size_t batches; } cases[] = {
        {QOVRQB_NO_LIMIT, 99, 1},
        {-1, 1, 6},   /* Captain 0 holds all six: one sub-portfolio a batch */
        {-2, 2, 3},
        {-4, 4, 2},
    };
    std::map<std::string, std::set<int32_t>> holders;
    for (int32_t p = 0; p < kPositions; ++p) holders[keyOfPosition(p)].insert(holder(p));
    ASSERT_EQ(holders.size(), 6u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const Session s = batchSession(c.setting);
        for (QovStatus st : s.st) EXPECT_EQ(st, QOV_OK);
        EXPECT_EQ(s.poolsLeft, 0);
        EXPECT_EQ(s.gathered, 0);
        for (int32_t g : s.captainGathered) EXPECT_EQ(g, 0);
        EXPECT_EQ(s.remaining, 6) << "six distinct sub-portfolios";
        ASSERT_EQ(s.results.size(), c.batches);
        for (size_t b = 0; b < s.results.size(); ++b) EXPECT_EQ(s.results[b], b + 1 == c.batches ? 1 : 0) << "batch " << b;
        std::map<std::string, std::pair<size_t, uint32_t>> where;   /* key: batch and owner */
        for (int32_t r = 0; r < 3; ++r) {
            ASSERT_EQ(s.batches[static_cast<size_t>(r)].size(), c.batches) << "Captain " << r;
            std::set<std::string> all;
            for (size_t b = 0; b < c.batches; ++b) {
                const auto& seen = s.batches[static_cast<size_t>(r)][b];
                EXPECT_LE(static_cast<int32_t>(seen.size()), c.limit) << "Captain " << r << " batch " << b;
                EXPECT_EQ(static_cast<int32_t>(seen.size()), s.counts[b][static_cast<size_t>(r)]) << "Captain " << r << " batch " << b;
                for (const Seen& x : seen) {
                    EXPECT_TRUE(all.insert(x.key).second) << x.key << " twice on Captain " << r;
                    EXPECT_EQ(holders[x.key].count(static_cast<int32_t>(x.owner)), 1u) << x.key << " owned by " << x.owner;
                    auto [it, fresh] = where.emplace(x.key, std::make_pair(b, x.owner));
                    if (!fresh) {
                        EXPECT_EQ(it->second, std::make_pair(b, x.owner)) << x.key << " on Captain " << r;
                    }
                }
            }
            std::set<std::string> want;
            for (const auto& [key, hs] : holders)
                if (hs.count(r) != 0) want.insert(key);
            EXPECT_EQ(all, want) << "Captain " << r << " classified exactly its sub-portfolios";
        }
        EXPECT_EQ(where.size(), 6u);
    }
}

/*
** The n-th allocation of the batch pools fails, for every n: every node
** gets the same gathering result, nothing waits for a transfer that never
** comes, and a gathering that succeeded still hands out every
** sub-portfolio.
*/
TEST(QueryBatches, EveryBatchPoolAllocationFailureLeavesEveryNodeInStep) {
    int64_t n = 1;
    for (; n < 200; ++n) {
        SCOPED_TRACE(n);
        const Session s = batchSession(-2, [&](QueryGrid& qg) { qovh_pool_fail_named(qg.k.h, L"QueryBatchCon", n); });
        for (int32_t g : s.captainGathered) EXPECT_EQ(g, s.gathered);
        EXPECT_EQ(s.poolsLeft, 0);
        if (s.gathered == 0 && !s.results.empty() && s.results.back() == 1) {
            size_t seen = 0;
            for (const auto& b : s.batches[0]) seen += b.size();
            if (seen == 6 && s.results.size() == 3) break;   /* past the last allocation */
        }
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_LT(n, 200) << "the pools' last allocation was reached";
    EXPECT_GT(n, 3) << "the failures reached the exchanges";
}

/*
** A session of the General's loop over N of the fixture's Captains under a
** batch setting (0: none): two statistics queries grouping by A, or with
** noRows a values query grouping by A whose rows are not sent (-35).
*/
std::string loopSession(int32_t N, bool byPosition, int32_t setting, std::vector<QovStatus>* st, bool noRows = false,
                        const std::function<void(QueryGrid&)>& arm = nullptr, int64_t* poolsLeft = nullptr) {
    QueryGrid qg(N, 2, byPosition);
    cqloop::LoopClient client;
    cqloop::ActiveCaptains captains;
    cqloop::describeGeneralOn(qg.grid.t, *qg.gen, N, qg.states.data(), client, captains);
    if (byPosition) cqloop::generalByPosition(*qg.gen);
    if (noRows) {
        client.i32(-35);
        cqloop::requestByA(client, 1);
        client.i32(0);
    } else {
        cqloop::writePosRequests(client, {cqloop::PosRequest{0, 0}, cqloop::PosRequest{0, 0, 0, 4}});
    }
    qg.gen->g.queryBatchSetting = setting;
    if (arm) arm(qg);
    const int64_t pools = qovh_pool_count(qg.k.h);
    *st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    if (poolsLeft != nullptr) *poolsLeft = qovh_pool_count(qg.k.h) - pools;
    cqloop::gLoopClient = nullptr;
    return client.out;
}
std::string statisticsSession(int32_t N, bool byPosition, int32_t setting, std::vector<QovStatus>* st, int64_t* poolsLeft) {
    return loopSession(N, byPosition, setting, st, false, nullptr, poolsLeft);
}

/*
** Through the General's loop, a statistics query grouping by A answered
** in batches of one or two sub-portfolios a Captain, by state and by
** position: the client gets the answer of the same query without
** batches (but for the set and level numbers of its rows, which each
** batch makes afresh), and so does a second query after it.
*/
TEST(QueryBatches, AStatisticsQueryInBatchesAnswersTheClientAsInOnePass) {
    const struct { int32_t N; bool byPosition; } grids[] = {{1, false}, {3, false}, {3, true}};
    for (const auto& g : grids) {
        std::vector<QovStatus> st;
        int64_t plainPools = 0, pools = 0;
        const std::string plain = statisticsSession(g.N, g.byPosition, 0, &st, &plainPools);
        for (QovStatus s : st) ASSERT_EQ(s, QOV_OK);
        for (const int32_t setting : {-1, -2, QOVRQB_DEFAULT_BUDGET}) {
            SCOPED_TRACE(testing::Message() << g.N << " Captains " << (g.byPosition ? "by position" : "by state") << ", setting " << setting);
            const std::string batched = statisticsSession(g.N, g.byPosition, setting, &st, &pools);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            EXPECT_EQ(pools, plainPools) << "the batches left a pool behind";
            /*
            ** every other byte equal; a row's set number and its level of A
            ** (the numbers the node that merged it gave, afresh in each batch) may differ
            */
            ASSERT_EQ(batched.size(), plain.size());
            int32_t renumbered = 0;
            for (size_t at = 0; at + 4 <= plain.size(); at += 4) {
                int32_t a = 0, b = 0;
                memcpy(&a, plain.data() + at, 4);
                memcpy(&b, batched.data() + at, 4);
                if (a == b) continue;
                ++renumbered;
                EXPECT_TRUE(a >= 0 && a < 6 && b >= 0 && b < 6) << "word at byte " << at << ": " << a << " became " << b;
            }
            EXPECT_LE(renumbered, 24) << "no more than the set and level numbers of the twelve rows of two answers";
            if (setting == -1) {
                EXPECT_GT(renumbered, 0) << "the query ran in batches";
            }
        }
    }
}

/*
** A values query whose rows are not sent runs in batches too: the client
** gets 8806 and the Captains' journals, as without batches.
*/
/*
** The run's worker memory limit, item 33 of the run's description, is the
** batch setting: given as 0 (its reserved value) the query runs in one
** pass, as without any setting; -1 answers in batches of one sub-portfolio
** a Captain (the same answer but for its renumbered set and level words);
** a setting of the node's own comes first.
*/
TEST(QueryBatches, TheRunsWorkerMemoryLimitIsTheBatchSetting) {
    std::vector<QovStatus> st;
    const std::string plain = loopSession(3, false, 0, &st);
    for (QovStatus s : st) ASSERT_EQ(s, QOV_OK);
    const struct { int32_t limit, own; bool batched; } cases[] = {
        {QOVRQB_NO_LIMIT, 0, false},
        {-1, 0, true},
        {-1, QOVRQB_NO_LIMIT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", own setting " << c.own);
        const std::string answer = loopSession(3, false, c.own, &st, false, [&](QueryGrid& qg) { qg.gen->g.msgSetting = c.limit; });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        ASSERT_EQ(answer.size(), plain.size());
        int32_t renumbered = 0;
        for (size_t at = 0; at + 4 <= plain.size(); at += 4) renumbered += memcmp(plain.data() + at, answer.data() + at, 4) != 0 ? 1 : 0;
        if (c.batched) {
            EXPECT_GT(renumbered, 0) << "the query ran in batches";
            EXPECT_LE(renumbered, 24);
        } else {
            EXPECT_EQ(renumbered, 0) << "one pass";
        }
    }
}

TEST(QueryBatches, AValuesQueryWithoutRowsRunsInBatchesAndAnswers8806) {
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition);
        std::vector<QovStatus> st;
        const std::string plain = loopSession(3, byPosition, 0, &st, true);
        for (QovStatus s : st) ASSERT_EQ(s, QOV_OK);
        const std::string batched = loopSession(3, byPosition, -1, &st, true);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(batched, plain);
        const int32_t ok = OSTREL_W_OK;
        EXPECT_NE(batched.find(std::string(reinterpret_cast<const char*>(&ok), 4), 24), std::string::npos);
    }
}

/*
** The n-th allocation of the General's query pool or of the next batch
** pool fails, for every n, in a batched statistics session over three
** Captains: no node waits for a transfer that never comes, every Captain
** leaves with the status of the others, and the client gets the clean
** answer or one holding 8810 or 8807.
*/
TEST(QueryBatches, EveryAllocationFailureOfABatchedSessionEndsInStep) {
    std::vector<QovStatus> st;
    const std::string clean = loopSession(3, false, -1, &st);
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    for (const wchar_t* name : {L"GenQueryPool", L"QueryBatchCon"}) {
        int64_t n = 1;
        int32_t changed = 0;
        for (; n < 400; ++n) {
            SCOPED_TRACE(testing::Message() << "pool " << (name[0] == L'G' ? "GenQueryPool" : "QueryBatchCon") << ", allocation " << n);
            const std::string out = loopSession(3, false, -1, &st, false, [&](QueryGrid& qg) { qovh_pool_fail_named(qg.k.h, name, n); });
            for (size_t r = 1; r + 1 < st.size(); ++r) EXPECT_EQ(st[r], st[0]);
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM || s == 0x803FC009u) << std::hex << s;
            if (out == clean) break;
            ++changed;
            EXPECT_TRUE(out.find(nomemWord, 24) != std::string::npos || out.find(failedWord, 24) != std::string::npos)
                << "the client's answer holds neither 8810 nor 8807";
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_LT(n, 400) << "the last allocation was reached";
        EXPECT_GT(changed, 0) << "the failures reached the session";
    }
}

/*
** A delta-normal cube held by state on three Captains, with the option
** that sends every row's sensitivities: answered in batches of one
** sub-portfolio a Captain, the client gets the answer of one pass (but for
** the renumbered set and level words), the vectors of the earlier batches
** included, which stay alive until the answer is written.
*/
TEST(QueryBatches, DeltaNormalRowVectorsOfEveryBatchReachTheClientAsInOnePass) {
    constexpr int32_t K = kStates;
    double matrix[K * (K + 1) / 2] = {}, steps[K] = {}, multipliers[K] = {};
    for (int32_t r = 0, at = 0; r < K; ++r)
        for (int32_t c = 0; c <= r; ++c, ++at) matrix[at] = r == c ? 0.001 * (r + 2) : 0.0002;
    for (double& m : multipliers) m = 1.0;
    auto session = [&](int32_t setting, int32_t vectors, std::vector<QovStatus>* st) {
        QueryGrid qg(3, 2, false);
        std::vector<CubeRecord> cubes(4);
        auto analysed = [&](NodeState& ns, CubeRecord& cube) {
            cube.StateGenMethod = 10;
            cube.riskFactors = K;
            cube.dn = DnParameters{matrix, steps, multipliers, 1.0, K * (K + 1) / 2, K, 1, {}};
            ns.cubes = &cube;
            ns.deltaNormal = 1;
        };
        cqloop::LoopClient client;
        cqloop::ActiveCaptains captains;
        cqloop::describeGeneralOn(qg.grid.t, *qg.gen, 3, qg.states.data(), client, captains);
        analysed(qg.gen->ns, cubes[0]);
        for (size_t r = 0; r < 3; ++r) analysed(qg.cpns[r]->ns, cubes[r + 1]);
        client.i32(-37);
        client.i32(vectors);
        cqloop::writePosRequests(client, {cqloop::PosRequest{0, 0}, cqloop::PosRequest{0, 0, 0, 4}});
        qg.gen->g.queryBatchSetting = setting;
        *st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
        cqloop::gLoopClient = nullptr;
        for (auto& c : qg.cpns) c->ns.cubes = nullptr;
        qg.gen->ns.cubes = nullptr;
        return client.out;
    };
    std::vector<QovStatus> st;
    const std::string bare = session(0, 0, &st);
    for (QovStatus s : st) ASSERT_EQ(s, QOV_OK);
    const std::string plain = session(0, 1, &st);
    for (QovStatus s : st) ASSERT_EQ(s, QOV_OK);
    /* two answers of three sets of two rows, each row with its ten sensitivities */
    ASSERT_EQ(plain.size(), bare.size() + 2 * 3 * kV * K * 8);
    const std::string batched = session(-1, 1, &st);
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    ASSERT_EQ(batched.size(), plain.size());
    int32_t renumbered = 0;
    for (size_t at = 0; at + 4 <= plain.size(); at += 4) {
        int32_t a = 0, b = 0;
        memcpy(&a, plain.data() + at, 4);
        memcpy(&b, batched.data() + at, 4);
        if (a == b) continue;
        ++renumbered;
        EXPECT_TRUE(a >= 0 && a < 6 && b >= 0 && b < 6) << "word at byte " << at << ": " << a << " became " << b;
    }
    EXPECT_GT(renumbered, 0) << "the query ran in batches";
    EXPECT_LE(renumbered, 24);
}

}  // namespace
