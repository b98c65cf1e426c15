/*
** The Captain's query step on a grid of threads: the rows of a query by
** state and by position, over one cube and over cubes of different state
** counts, and every allocation failure of each ending the query in step
** on every node.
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
#include "grid/merge/cqsession_test.h"

using namespace cqfix;
using namespace cqsess;

namespace {

/* ------------------------------------------------------------ by state */

TEST(CaptainQueryByState, PieceSizes) {
    const struct { int32_t per, subports, states, active, limit, rows; } cases[] = {
        {4, 1000, 1000, 4, 0, 4 * 130},        /* t = 251, unit 8032, 1048576 / 8032 = 130 */
        {4, 50, 1000, 4, 0, 4 * 50},           /* fewer subports than fit */
        {4, 1000, 1000, 4, -999, 4},           /* no limit: one subport group per piece */
        {2, 10, 0, 1, 2147483647, 20},         /* t = 1: unit per-subport x 8 */
        {3, 7, 10, 0, 5, 3 * 7},               /* a limit below 1048576 is taken as 1048576 */
        {0, 7, 10, 1, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CpnPieceRows(c.per, c.subports, c.states, c.active, c.limit), c.rows) << c.per << " " << c.limit;
}

/*
** A statistics query grouping by A over one Captain holding all states and
** three Captains sharing them: the General joins the same rows, the per-state
** sums of their positions bit for bit, base case last; with no limit each
** piece holds one subport group. A value the Captains do not hold gives no
** rows: the count, one verdict and two sync points.
*/
TEST(CaptainQueryByState, ThreeCaptainsSharingTheStatesGiveTheRowsOfOneCaptain) {
    std::vector<Answer> answers;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, N == 1 ? 1 : 2);
        Answer got;
        const auto st = qg.run([&] {
            GenFixture& g = *qg.gen;
            if (!g.setup()) return kStop;
            EXPECT_EQ(g.word(-9), 0);
            g.announce(0, 1, {-1, -2}, 0, "");
            got = byStateAnswer(g, qg.states, CpnQueryRowSize(nullptr, 0), 0);
            journalsToClient(&g.g, 0);
            EXPECT_EQ(g.word(-9), 0);
            g.announce(1, 2, {0, -1}, 99.0, "XX");
            Answer none = byStateAnswer(g, qg.states, 88, 1);
            EXPECT_EQ(none.status, QOV_OK);
            EXPECT_EQ(none.rows, 0) << "a value no Captain holds";
            journalsToClient(&g.g, 0);
            return g.word(0) == 0 ? got.status : kStop;
        });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        ASSERT_EQ(got.rows, 3 * kV) << "three levels of A, one row per output variable";
        EXPECT_EQ(got.pieces, std::vector<int32_t>(3, kV));
        EXPECT_EQ(got.K, 8) << "A's value packs into the key";
        for (int32_t r = 0; r < got.rows; ++r) {
            const QueryHeader& h = got.headers[static_cast<size_t>(r)];
            const int32_t level = got.levels[static_cast<size_t>(2 * r)];
            EXPECT_EQ(got.levels[static_cast<size_t>(2 * r + 1)], CC_LEVEL_NOT_IN_KEY);
            double key = 0;
            memcpy(&key, got.keys.data() + 8 * (r / kV), 8);
            std::vector<double> want(kStates + 1, 0.0);
            int32_t frequency = 0;
            for (int32_t p = 0; p < kPositions; ++p) {
                if (p % 3 != level) continue;
                EXPECT_EQ(valueA(p), key);
                ++frequency;
                for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, h.var);
                want[kStates] += baseValue(p, h.var);
            }
            EXPECT_EQ(h.frequency, frequency);
            EXPECT_EQ(got.values[static_cast<size_t>(r)], want) << "row " << r;
        }
        /* each sub-portfolio's value statistics: its positions' smallest, largest and summed squared base values */
        ASSERT_EQ(got.statsWidth, 3);
        ASSERT_EQ(got.stats.size(), 3u * 3u);
        for (int32_t set = 0; set < 3; ++set) {
            const int32_t level = got.levels[static_cast<size_t>(2 * set * kV)];
            double mn = 1e300, mx = -1e300, ss = 0;
            for (int32_t p = level; p < kPositions; p += 3) {
                mn = std::min(mn, baseValue(p, 0));
                mx = std::max(mx, baseValue(p, 0));
                ss += baseValue(p, 0) * baseValue(p, 0);
            }
            const double* x = got.stats.data() + 3 * set;
            EXPECT_EQ(x[0], mn) << "set " << set;
            EXPECT_EQ(x[1], mx) << "set " << set;
            EXPECT_EQ(x[2], ss) << "set " << set;
            /* the first variable's header carries them too, for the merges; the other's are missing */
            const QueryHeader& h0 = got.headers[static_cast<size_t>(set * kV)];
            const QueryHeader& h1 = got.headers[static_cast<size_t>(set * kV + 1)];
            EXPECT_EQ(h0.reserved[2], mn);
            EXPECT_EQ(h0.reserved[1], mx);
            EXPECT_EQ(h0.reserved[3], ss);
            EXPECT_NE(h1.reserved[3], h1.reserved[3]) << "missing";
        }
        answers.push_back(got);
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].values, answers[1].values);
    EXPECT_EQ(answers[0].levels, answers[1].levels);
    EXPECT_EQ(answers[0].keys, answers[1].keys);
}

/*
** A values query grouping by A over two cubes of the same positions whose
** market states differ in number (10 and 7, or 10 and 13), on one Captain
** and on three sharing them: every Captain sends each row as wide as its
** widest share (one more on the base Captain), of which only its own states
** of the row's cube are taken, then, on the base Captain, the base case;
** the rest is zeros. Joined Captain by Captain, each row is every state of
** its own cube and its base case, bit for bit the fixture's sums.
*/
TEST(CaptainQueryByState, CubesOfDifferentStateCountsSendEachRowAsWideWithItsCubesOwnStates) {
    for (const int32_t N : {1, 3})
        for (const int32_t states2 : {7, 13}) {
            SCOPED_TRACE(testing::Message() << N << " Captains, second cube of " << states2 << " states");
            gStates2 = states2;
            QueryGrid qg(N, 2, false, true);
            for (int32_t r = 0; r < N; ++r)
                EXPECT_EQ(qg.states[static_cast<size_t>(r)], std::max(shareOf(kStates, N, r, false), shareOf(states2, N, r, false)))
                    << "Captain " << r << "'s rows are as wide as its widest share";
            const auto st = qg.run([&] { return cubeStatesByStateSession(*qg.gen, qg.states); });
            gStates2 = 0;
            for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        }
}

/*
** The n-th allocation of one Captain's query pool fails (0: the pool is
** not had), for every n and on each Captain: every node leaves the query
** in step (the General sees a failed sync point, never rows it cannot
** read), the step goes on, and word 0 ends it.
*/
TEST(CaptainQueryByState, EveryAllocationFailureOfTheQueryEndsItInStepOnEveryNode) {
    for (int32_t rank : {0, 1})
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << rank << " allocation " << n);
            ASSERT_LT(n, 200);
            QueryGrid qg(2);
            CaptainPoolFault fault(rank, L"CaptQueryPool", 1, n);
            PoolFaultScope scope(fault, qg.k.h);
            Answer got;
            const auto st = qg.run([&] {
                GenFixture& g = *qg.gen;
                if (!g.setup()) return kStop;
                EXPECT_EQ(g.word(-9), 0);
                g.announce(0, 1, {-1, -2}, 0, "");
                got = byStateAnswer(g, qg.states, CpnQueryRowSize(nullptr, 0), 0);
                if (got.status != QOV_OK && got.status != QOV_S_NOMEM) return got.status;
                journalsToClient(&g.g, 0);
                return g.word(0) == 0 ? QOV_OK : kStop;
            });
            EXPECT_EQ(st[0], st[1]);
            if (!fault.fired) {
                EXPECT_EQ(got.status, QOV_OK);
                EXPECT_EQ(got.rows, 3 * kV);
                EXPECT_GT(n, 3) << "the query's own allocations failed first";
                break;
            }
            EXPECT_TRUE(got.status == QOV_S_NOMEM || got.status == kStop) << std::hex << got.status;
        }
}

/* ------------------------------------------------------------ by position */

/*
** Sub-portfolios whose positions lie on all three Captains, merged onto
** their owners, give the General the rows of one Captain holding every
** position: value vectors bit for bit equal to the per-state sums of their
** positions, position counts summed, and statistics rows byte for byte.
*/
TEST(CaptainQueryByPosition, SubPortfoliosOnThreeCaptainsMergeIntoTheRowsOfOneCaptain) {
    std::vector<PosAnswer> values, stats, tops;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2, true);
        PosAnswer v, st0, top;
        const auto st = qg.run([&] {
            GenFixture& g = *qg.gen;
            if (!g.setup()) return kStop;
            EXPECT_EQ(g.word(-9), 0);
            g.announce(1, 1, {-1, -2}, 0, "");
            v = byPositionAnswer(g, 88, 1, false, kStates + 1);
            journalsToClient(&g.g, 0);
            g.bi(-5);
            g.bd(0.2);   /* two of the ten states in the tail */
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
            EXPECT_EQ(g.word(-9), 0);
            g.announce(0, 1, {-1, -2}, 0, "");
            st0 = byPositionAnswer(g, CpnQueryRowSize(nullptr, 0), 0, false, 0);
            journalsToClient(&g.g, 0);
            EXPECT_EQ(g.word(-9), 0);
            g.announce(0, 0, {-2, -2}, 0, "");
            top = byPositionAnswer(g, CpnQueryRowSize(nullptr, 0), 0, true, 0);
            journalsToClient(&g.g, 0);
            return g.word(0) == 0 ? v.status | st0.status | top.status : kStop;
        });
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        ASSERT_EQ(v.rows.size(), 3u * kV);
        ASSERT_EQ(v.vectors.size(), 3u * kV);
        EXPECT_EQ(v.K, 8);
        for (size_t r = 0; r < v.rows.size(); ++r) {
            QueryHeader h{};
            memcpy(&h, v.rows[r].data(), sizeof h);
            double key = 0;
            memcpy(&key, v.keys[r].data(), 8);
            std::vector<double> want(kStates + 1, 0.0);
            int32_t frequency = 0;
            for (int32_t p = 0; p < kPositions; ++p) {
                if (valueA(p) != key) continue;
                ++frequency;
                for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, h.var);
                want[kStates] += baseValue(p, h.var);
            }
            EXPECT_EQ(h.frequency, frequency) << "row " << r;
            EXPECT_EQ(v.vectors[r], want) << "row " << r;
        }
        if (N == 3) {
            EXPECT_EQ(st0.groupTotals.size(), 3u);
            int32_t sum = 0;
            for (int32_t x : st0.groupTotals) sum += x;
            EXPECT_EQ(sum, 6) << "each of the three levels of A lies on two Captains";
        }
        ASSERT_EQ(top.rows.size(), static_cast<size_t>(kV)) << "one sub-portfolio at the top level";
        values.push_back(v);
        stats.push_back(st0);
        tops.push_back(top);
    }
    const auto one = byKey(stats[0]), three = byKey(stats[1]);
    ASSERT_EQ(one.size(), three.size());
    for (const auto& [key, r] : one) {
        ASSERT_TRUE(three.count(key) != 0);
        std::vector<uint8_t> a = stats[0].rows[r], b = stats[1].rows[three.at(key)];
        /* the sub-portfolio number is the owner's own */
        memset(a.data() + 12, 0, 4);
        memset(b.data() + 12, 0, 4);
        std::string diff;
        for (size_t i = 0; i < a.size(); i += 8)
            if (memcmp(a.data() + i, b.data() + i, 8) != 0) diff += std::to_string(i) + " ";
        EXPECT_EQ(diff, "") << "statistics rows byte for byte";
    }
    EXPECT_EQ(tops[0].rows, tops[1].rows);
    /* the top level's VaR and ES over its ten sorted states */
    for (const std::vector<uint8_t>& row : tops[0].rows) {
        QueryHeader h{};
        memcpy(&h, row.data(), sizeof h);
        std::vector<double> x(kStates, 0.0);
        for (int32_t p = 0; p < kPositions; ++p)
            for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] += stateValue(p, s, h.var);
        std::sort(x.begin(), x.end());
        double var = 0, es = 0;
        memcpy(&var, row.data() + 80 + 8 * ST_VAR, 8);
        memcpy(&es, row.data() + 80 + 8 * ST_ES, 8);
        EXPECT_EQ(var, tailOf(x, h.var == 1).first) << h.var;
        EXPECT_EQ(es, tailOf(x, h.var == 1).second) << h.var;
    }
}

}  // namespace

namespace {

/*
** The n-th allocation of one Captain's query pool fails (0: the pool is not
** had), for every n and on each of three Captains, in a values query by
** position: the run, the distribution, the own step, a receiver or a sender
** in a round, the gathering, the turns; every node leaves the query at the
** same exchange, never with rows it cannot read, and word 0 ends the step.
*/
/*
** By position every Captain holds every state of both cubes (10 and 7, or
** 10 and 13): each merged row's vector is as long as the widest cube's plus
** one, the row's own cube's states first, its base case after them, zeros
** after that; the statistics each Captain computes read the row's own
** states only.
*/
TEST(CaptainQueryByPosition, CubesOfDifferentStateCountsGiveEachRowItsOwnStatesAndStatistics) {
    for (const int32_t N : {1, 3})
        for (const int32_t states2 : {7, 13}) {
            SCOPED_TRACE(testing::Message() << N << " Captains, second cube of " << states2 << " states");
            gStates2 = states2;
            QueryGrid qg(N, 2, true, true);
            const auto st = qg.run([&] { return cubeStatesByPositionSession(*qg.gen); });
            gStates2 = 0;
            for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        }
}

TEST(CaptainQueryByPosition, EveryAllocationFailureEndsTheQueryInStepOnEveryNode) {
    for (int32_t rank : {0, 1, 2})
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << rank << " allocation " << n);
            ASSERT_LT(n, 400);
            QueryGrid qg(3, 2, true);
            CaptainPoolFault fault(rank, L"CaptQueryPool", 1, n);
            PoolFaultScope scope(fault, qg.k.h);
            PosAnswer v;
            const auto st = qg.run([&] {
                GenFixture& g = *qg.gen;
                if (!g.setup()) return kStop;
                EXPECT_EQ(g.word(-9), 0);
                g.announce(1, 1, {-1, -2}, 0, "");
                v = byPositionAnswer(g, 88, 1, false, kStates + 1);
                journalsToClient(&g.g, 0);
                if (v.status != QOV_OK && v.status != QOV_S_NOMEM) return v.status;
                return g.word(0) == 0 ? QOV_OK : kStop;
            });
            EXPECT_EQ(st[0], st[1]);
            EXPECT_EQ(st[1], st[2]);
            if (HasFailure()) return;
            if (!fault.fired) {
                EXPECT_TRUE(v.status == QOV_OK && v.rows.size() == 3u * kV);
                EXPECT_GT(n, 3) << "the query's own allocations failed first";
                break;
            }
        }
}

}  // namespace
