/*
** Grid step 37 on a grid of threads: the delta-normal parameters from the
** highest-ranked Captain that holds them to the General, shared among the
** Captains of a run by position, nothing for cubes of other methods and
** runs of other types, a node without room stopping every node, and the
** parameters a PRICE run's Captain takes from its pricing.
*/
#include "grid/merge/ostrelcqparm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grid/distribution/benchgrid_test.h"
#include "grid/pricing/qovrskcap.h"
#include "grid/query/ostrelgqparm.h"
#include "qov/hostapi.h"
#include "qovext.h"
#include "testkit.h"
#include "boundhandle.h"

namespace {

using namespace benchgrid;

constexpr QovGridHandle kMax = 0x21;

/* One cube of a case: its method, its factor count and the Captains that hold its parameters. */
struct CubePlan {
    int32_t method;
    int32_t factors;
    std::vector<int32_t> holders;
};

/* The values Captain r holds for a cube of n factors: distinct per Captain, cube and element. */
struct Held {
    std::vector<double> matrix, steps, multipliers;
    double scale;
    Held(int32_t r, int32_t cube, int32_t n) : scale(1.5 + r + 10 * cube) {
        for (int64_t e = 0; e < static_cast<int64_t>(n) * (n + 1) / 2; ++e) matrix.push_back(1000.0 * r + 100.0 * cube + e);
        for (int32_t j = 0; j < n; ++j) {
            steps.push_back(0.5 * (r + 1) + j);
            multipliers.push_back(-2.0 * (cube + 1) - j - r);
        }
    }
};

std::vector<double> doublesAt(const double* p, int64_t n) {
    return p == nullptr ? std::vector<double>{} : std::vector<double>(p, p + n);
}

struct Step37 : ::testing::Test {
    qovt::Kernel k;
    qovt::BoundHandle bound{k.h};
    ThreadGrid tg;
    std::vector<Node> nodes;
    uint32_t maps[2][2] = {{0x03000000u, 0}, {0x05000000u, 0}};

    void TearDown() override {
        for (Node& nd : nodes)
            if (nd.pool != nullptr) nd.pool->destroy(nd.pool);
        gridstuff = nullptr;
        grid = nullptr;
    }
    /* A fresh grid for the next case: the nodes and every queue of the last one gone. */
    void reset() {
        TearDown();
        nodes.clear();
        tg.q.clear();
        tg.broken = false;
        k.captured.lines.clear();
    }
    NodeState& ns(int32_t r) { return nodes[static_cast<size_t>(r)].ns; }
    NodeState& general() { return ns(tg.captains); }

    void build(int32_t N, int32_t runType, bool byPosition, const std::vector<CubePlan>& cubes) {
        buildGrid(k.h, tg, nodes, N, maps);
        tg.t.opMax = kMax;
        for (int32_t r = 0; r <= N; ++r) {
            NodeState& s = ns(r);
            s.options.runType = runType;
            s.options.modeFlags = byPosition ? OSTREL_MODE_BY_POSITIONS : 0;
            s.baseCaptain = N - 1;
            s.base.cubeCount = static_cast<int32_t>(cubes.size());
            s.cubes = static_cast<CubeRecord*>(ostrelAlloc(&s, cubes.size() * sizeof(CubeRecord)));
            ASSERT_NE(s.cubes, nullptr);
            for (size_t i = 0; i < cubes.size(); ++i) {
                s.cubes[i].StateGenMethod = cubes[i].method;
                s.cubes[i].riskFactors = cubes[i].factors;
            }
        }
        for (size_t i = 0; i < cubes.size(); ++i)
            for (int32_t r : cubes[i].holders) hold(r, static_cast<int32_t>(i), cubes[i].factors);
    }
    /* Captain r holds its values of cube i (n factors). */
    void hold(int32_t r, int32_t i, int32_t n) {
        NodeState& s = ns(r);
        DnParameters& p = s.cubes[i].dn;
        const Held h(r, i, n);
        p.factors = n;
        p.packed = static_cast<int64_t>(n) * (n + 1) / 2;
        p.matrix = static_cast<double*>(ostrelAlloc(&s, h.matrix.size() * 8));
        p.steps = static_cast<double*>(ostrelAlloc(&s, h.steps.size() * 8));
        p.multipliers = static_cast<double*>(ostrelAlloc(&s, h.multipliers.size() * 8));
        ASSERT_TRUE(p.matrix != nullptr && p.steps != nullptr && p.multipliers != nullptr);
        std::copy(h.matrix.begin(), h.matrix.end(), p.matrix);
        std::copy(h.steps.begin(), h.steps.end(), p.steps);
        std::copy(h.multipliers.begin(), h.multipliers.end(), p.multipliers);
        p.timeScale = h.scale;
        p.held = 1;
    }
    std::vector<QovStatus> run() {
        return runGrid(tg, nodes, [](GeneralNode* g) { return GeneralReceiveParameters(g); },
                       [](CaptainNode* c) { return CpnShareParameters(c); });
    }
    /* Every transfer was taken by its receiver. */
    bool queuesEmpty() {
        for (const auto& [key, d] : tg.q)
            if (!d.empty()) return false;
        return true;
    }
    /* Node r's parameters of cube i against Captain from's values (from -1: none held). */
    void expectParams(int32_t r, int32_t i, int32_t n, int32_t from, bool vectors = true) {
        SCOPED_TRACE("node " + std::to_string(r) + ", cube " + std::to_string(i));
        const DnParameters& p = ns(r).cubes[i].dn;
        if (from < 0) {
            EXPECT_EQ(p.held, 0);
            return;
        }
        const Held h(from, i, n);
        ASSERT_EQ(p.held, 1);
        EXPECT_EQ(p.factors, n);
        EXPECT_EQ(doublesAt(p.matrix, p.packed), h.matrix);
        if (!vectors) return;
        EXPECT_EQ(doublesAt(p.steps, n), h.steps);
        EXPECT_EQ(doublesAt(p.multipliers, n), h.multipliers);
        EXPECT_EQ(p.timeScale, h.scale);
    }
};

TEST_F(Step37, EachDeltaNormalCubeComesToTheGeneralFromItsHighestRankedHolder) {
    struct Case {
        const char* what;
        int32_t captains;
        int32_t runType;
        std::vector<CubePlan> cubes;
        std::vector<int32_t> senders;   /* per cube: whose values the General keeps, -1 none */
    };
    const Case cases[] = {
        {"PRICE, both Captains hold", 2, OSTREL_TASK_PRICE, {{10, 3, {0, 1}}}, {1}},
        {"QUERY, the lead Captain alone; a simulated cube beside it", 3, OSTREL_TASK_QUERY,
         {{10, 2, {0}}, {6, 4, {}}}, {0, -1}},
        {"QUERY, a cube nobody holds and one the last Captain holds", 3, OSTREL_TASK_QUERY,
         {{10, 2, {}}, {10, 3, {2}}}, {-1, 2}},
        {"PRICE without delta-normal cubes", 1, OSTREL_TASK_PRICE, {{6, 4, {}}}, {-1}},
        {"a STRESS run exchanges nothing", 2, OSTREL_TASK_STRESS, {{10, 2, {0, 1}}}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        build(c.captains, c.runType, false, c.cubes);
        for (QovStatus st : run()) EXPECT_EQ(st, QOV_OK);
        EXPECT_TRUE(queuesEmpty());
        for (size_t i = 0; i < c.cubes.size(); ++i)
            expectParams(c.captains, static_cast<int32_t>(i), c.cubes[i].factors, c.senders[i]);
    }
}

TEST_F(Step37, ByPositionTheHoldersParametersReachEveryCaptainAndNotTheGeneral) {
    for (const int32_t runType : {OSTREL_TASK_QUERY, OSTREL_TASK_PRICE}) {
        const bool query = runType == OSTREL_TASK_QUERY;
        SCOPED_TRACE(query ? "QUERY: matrix, scalar and vectors" : "PRICE: the matrix");
        reset();
        build(3, runType, true, {{10, 3, {1}}, {6, 2, {}}, {10, 2, {0, 2}}});
        for (QovStatus st : run()) EXPECT_EQ(st, QOV_OK);
        EXPECT_TRUE(queuesEmpty());
        for (int32_t r = 0; r < 3; ++r) {
            expectParams(r, 0, 3, 1, query || r == 1);
            expectParams(r, 1, 2, -1);
            /* Captain 1 takes cube 2 from Captain 2, the highest holder; Captain 0 keeps its own */
            expectParams(r, 2, 2, r == 1 ? 2 : r, query || r != 1);
            if (!query && r != 1) {
                EXPECT_EQ(ns(r).cubes[0].dn.steps, nullptr);
            }
        }
        expectParams(3, 0, 3, -1);
        EXPECT_EQ(general().cubes[0].dn.matrix, nullptr) << "the General makes no room by position";
    }
}

/*
** A node that cannot make room for a cube's parameters journals message
** 849, and every node stops at the sync point without a transfer of
** parameters: the General for a factor count whose matrix no node takes,
** a Captain by position whose pool fails its list of holders or the room
** for the holder's values.
*/
TEST_F(Step37, ANodeWithoutRoomStopsEveryNodeAndJournalsWhy) {
    struct Case {
        const char* what;
        bool byPosition;
        int32_t factors;
        int32_t failAt;       /* Captain 1's pool fails this allocation of the step (0: none) */
        int32_t journaling;   /* the node whose journal is the captured one */
    };
    const Case cases[] = {
        {"the General", false, 1 << 20, 0, 2},
        {"a Captain by position, its list of holders", true, 3, 1, 1},
        {"a Captain by position, the room for the values", true, 3, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        build(2, OSTREL_TASK_QUERY, c.byPosition, {{10, c.factors, {}}});
        if (c.byPosition) hold(0, 0, c.factors);
        if (c.failAt > 0) qovh_pool_fail_after(ns(1).base.pool, c.failAt);
        ns(c.journaling).taskJnl = k.h->defaultJournal;
        for (QovStatus st : run()) EXPECT_EQ(st, TWVS1_CONTROLLED_STOP);
        EXPECT_TRUE(queuesEmpty());
        k.h->defaultJournal->flush(k.h->defaultJournal);
        std::wstring text;
        for (const qovt::Line& l : k.captured.lines) text += l.text + L"\n";
        EXPECT_NE(text.find(L"There was not enough memory to read the deltanormal analysis parameters"), std::wstring::npos)
            << "journal:\n"
            << std::string(text.begin(), text.end());
        EXPECT_EQ(ns(1).cubes[0].dn.held, 0);
        EXPECT_EQ(ns(2).cubes[0].dn.held, 0);
    }
}

TEST_F(Step37, APriceRunsCaptainTakesCubeZerosParametersFromItsPricing) {
    struct Case {
        const char* what;
        int32_t method;
        int64_t covCount;     /* the covariance's entries (6 for 3 factors) */
        bool scales;          /* the base case's delta-normal preparation ran */
        bool held;
    };
    const Case cases[] = {
        {"covariance and preparation", 10, 6, true, true},
        {"a simulated cube", 6, 6, true, false},
        {"a covariance of other factors", 10, 10, true, false},
        {"no delta-normal preparation", 10, 6, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        build(1, OSTREL_TASK_PRICE, false, {{c.method, 3, {}}});
        NodeState& s = ns(0);
        std::vector<double> cov(static_cast<size_t>(c.covCount)), scales = {0.25, 0.5, 0.75}, values = {1, 101, 1};
        for (size_t e = 0; e < cov.size(); ++e) cov[e] = 0.01 * static_cast<double>(e + 1);
        s.cubes[0].covariance = cov.data();
        s.cubes[0].covCount = c.covCount;
        s.cubes[0].covPresent = 1;
        auto pricer = std::make_unique<CaptainCompute>();
        CubeCtx cube{};
        cube.dnScales = c.scales ? scales.data() : nullptr;
        cube.dnValues = c.scales ? values.data() : nullptr;
        cube.dnTimeScale = 2.0;
        pricer->compute.cubes = &cube;
        pricer->compute.shape.riskFactors = 3;
        CaptainNode& cap = nodes[0].c;
        cap.pricer = pricer.get();
        EXPECT_EQ(DnParametersFromPricing(&cap), QOV_OK);
        const DnParameters& p = s.cubes[0].dn;
        s.cubes[0].covariance = nullptr;
        cap.pricer = nullptr;
        if (!c.held) {
            EXPECT_EQ(p.held, 0);
            EXPECT_EQ(p.matrix, nullptr);
            continue;
        }
        ASSERT_EQ(p.held, 1);
        EXPECT_EQ(doublesAt(p.matrix, p.packed), cov);
        EXPECT_EQ(doublesAt(p.steps, 3), scales);
        EXPECT_EQ(doublesAt(p.multipliers, 3), values);
        EXPECT_EQ(p.timeScale, 2.0);
        EXPECT_NE(p.matrix, cov.data()) << "a copy of the node's own";
    }
}

}  // namespace
