/*
** The graph and solver extensions: arc sets with their properties, and the
** assignment the solver gives for part tables as the stored-part selection
** poses them (holder arcs, then n spare slots at cost 10,000,000), checked
** against a brute-force minimum with the earliest arcs winning ties.
*/
#include "qov/ext/qovegraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "testkit.h"

namespace {

// Far above what holders can add up to here: the random tables use costs of 0 to 3 for at most 6
// parts, so 18 in total. One spare slot therefore outweighs any mix of holder arcs, and the
// minimum uses as few spares as it can.
constexpr double kSpare = 10000000.0;

// googletest builds a fresh fixture for each test, so each one loads both extensions into its own
// kernel.
struct Solving : ::testing::Test {
    qovt::Kernel k;
    QovegraphExt* graphs = nullptr;
    QovgrorExt* solvers = nullptr;
    void SetUp() override {
        graphs = reinterpret_cast<QovegraphExt*>(k.h->qovExtensionLoad(k.h, L"qovegraph", 9, nullptr, nullptr));
        solvers = reinterpret_cast<QovgrorExt*>(k.h->qovExtensionLoad(k.h, L"qovgror", 7, nullptr, nullptr));
        ASSERT_NE(graphs, nullptr);
        ASSERT_NE(solvers, nullptr);
    }
    // Runs even when an assertion in SetUp has failed, hence the null checks. The releases need
    // k.h, and k is destroyed only after this body.
    void TearDown() override {
        if (graphs != nullptr) k.h->qovExtensionRelease(k.h, &graphs->base);
        if (solvers != nullptr) k.h->qovExtensionRelease(k.h, &solvers->base);
    }
};

struct Arc {
    int64_t from, to;
    double cost;
};

/* The arcs of a part table: holders[p] with costs[p], then every spare slot for every part. */
std::vector<Arc> tableArcs(const std::vector<std::vector<int32_t>>& holders, const std::vector<std::vector<double>>& costs,
                           int32_t captains) {
    // Node numbers: parts are 0 to n-1, Captain c is n + c, and spare slot i is n + captains + i.
    const int64_t n = static_cast<int64_t>(holders.size());
    std::vector<Arc> arcs;
    for (int64_t p = 0; p < n; ++p)
        for (size_t h = 0; h < holders[static_cast<size_t>(p)].size(); ++h)
            arcs.push_back({p, n + holders[static_cast<size_t>(p)][h], costs[static_cast<size_t>(p)][h]});
    // The slot is the outer loop, so part p's arc to slot i has index (holder arcs) + i * n + p.
    // With n slots, even a table without holders has a full assignment.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t p = 0; p < n; ++p) arcs.push_back({p, n + captains + i, kSpare});
    return arcs;
}

/* The least-cost choice of one arc per source, targets distinct; ties to the earliest arcs, source by source. */
std::vector<int64_t> bruteForce(const std::vector<Arc>& arcs, int64_t sources) {
    // Arc indexes grouped by source, in ascending order; the tie rule in the search depends on
    // that order.
    std::vector<std::vector<int64_t>> of(static_cast<size_t>(sources));
    for (size_t k = 0; k < arcs.size(); ++k) of[static_cast<size_t>(arcs[k].from)].push_back(static_cast<int64_t>(k));
    std::vector<int64_t> pick, best;
    double bestCost = 1e300;
    std::vector<int64_t> used;
    // Depth-first search without pruning. With 6 parts that all share 6 holders and 6 spare slots
    // it visits 12*11*10*9*8*7 = 665,280 full choices, so tables must stay small.
    std::function<void(int64_t, double)> go = [&](int64_t p, double cost) {
        if (p == sources) {
            // Strictly less: the first full choice found at a given cost stays, and arcs are tried
            // in ascending order. With <= the last tie would win.
            if (cost < bestCost) {
                bestCost = cost;
                best = pick;
            }
            return;
        }
        for (int64_t k : of[static_cast<size_t>(p)]) {
            const int64_t t = arcs[static_cast<size_t>(k)].to;
            if (std::find(used.begin(), used.end(), t) != used.end()) continue;
            used.push_back(t);
            pick.push_back(k);
            go(p + 1, cost + arcs[static_cast<size_t>(k)].cost);
            pick.pop_back();
            used.pop_back();
        }
    };
    go(0, 0);
    return best;
}

// Returns the chosen arc indexes, or an empty list when the solve or the result query fails; *st
// reports the solve alone.
std::vector<int64_t> solveArcs(Solving& s, const std::vector<Arc>& arcs, int64_t n, QovStatus* st) {
    QovegGraph* g = s.graphs->createGraph(s.graphs);
    QovegNetwork* net = g->createNetwork(g);
    net->setProperty(net, 60, 1);
    net->setProperty(net, 3, 1);
    net->setProperty(net, 2, static_cast<int64_t>(arcs.size()));
    QovegArcSet* set = net->createArcSet(net, 2 * n, n);
    for (const Arc& a : arcs) {
        // The index given back equals the arc's position in arcs, which lets the solver's result
        // be compared with bruteForce directly.
        const int64_t k = set->addArc(set, a.from, a.to);
        set->setArcProperty(set, k, QOVEG_PROP_COST, a.cost);
    }
    QovgrSolver* solver = s.solvers->createSolver(s.solvers, 1);
    solver->setOption(solver, 100, 0);
    *st = solver->solve(solver, set);
    int64_t count = 0;
    const int64_t* out = nullptr;
    std::vector<int64_t> result;
    // out points to storage this function does not own, so the indexes are copied before the
    // solver is destroyed.
    if (*st == QOV_OK && solver->result(solver, QOVGR_RESULT_ARCS, &count, &out) == QOV_OK) result.assign(out, out + count);
    solver->destroy(solver);
    set->destroy(set);
    net->destroy(net);
    g->destroy(g);
    return result;
}

TEST_F(Solving, ArcsKeepTheirOrderEndsAndProperties) {
    QovegGraph* g = graphs->createGraph(graphs);
    QovegNetwork* net = g->createNetwork(g);
    QovegArcSet* set = net->createArcSet(net, 4, 2);
    EXPECT_EQ(set->addArc(set, 0, 3), 0);
    EXPECT_EQ(set->addArc(set, 1, 2), 1);
    EXPECT_EQ(set->addArc(set, -1, 2), -1);
    EXPECT_EQ(set->setArcProperty(set, 1, 60, 7.5), QOV_OK);
    EXPECT_EQ(set->setArcProperty(set, 2, 60, 1), QOV_S_BADARG);
    double c = -1;
    int64_t from = -1, to = -1;
    EXPECT_EQ(set->arcProperty(set, 1, 60, &c), QOV_OK);
    EXPECT_EQ(c, 7.5);
    // c still holds 7.5 from the read above, so 0.0 shows that an unset property reads as zero.
    EXPECT_EQ(set->arcProperty(set, 0, 60, &c), QOV_OK);
    EXPECT_EQ(c, 0.0);
    EXPECT_EQ(set->arcEnds(set, 0, &from, &to), QOV_OK);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 3);
    // The refused arc with source -1 has not been counted.
    EXPECT_EQ(set->arcCount(set), 2);
    QovgrSolver* s = solvers->createSolver(solvers, 1);
    EXPECT_EQ(s->solve(s, set), QOV_OK);
    int64_t n = 0;
    const int64_t* arcs = nullptr;
    EXPECT_EQ(s->result(s, 7, &n, &arcs), QOV_S_BADARG);
    EXPECT_EQ(s->result(s, QOVGR_RESULT_ARCS, &n, &arcs), QOV_OK);
    // The targets 3 and 2 differ, so both sources get their only arc.
    EXPECT_EQ(n, 2);
    s->destroy(s);
    set->destroy(set);
    net->destroy(net);
    g->destroy(g);
    EXPECT_EQ(solvers->createSolver(solvers, 2), nullptr);
}

TEST_F(Solving, TiesGoToTheFirstFreeHolderAndSharedHoldersToSpareSlots) {
    QovStatus st = 0;
    /* two parts held by Captains 0 and 1 alike, at no cost: part 0 takes its first holder */
    std::vector<int64_t> r = solveArcs(*this, tableArcs({{0, 1}, {0, 1}}, {{0, 0}, {0, 0}}, 2), 2, &st);
    ASSERT_EQ(st, QOV_OK);
    // Arcs 0 and 3 (0 to 2, 1 to 3) cost 0, as do arcs 1 and 2; the pair with the earlier arc for
    // part 0 wins.
    EXPECT_EQ(r, (std::vector<int64_t>{0, 3}));
    /* two parts held only by Captain 0: one of them ends on a spare slot */
    r = solveArcs(*this, tableArcs({{0}, {0}}, {{0}, {0}}, 1), 2, &st);
    ASSERT_EQ(st, QOV_OK);
    EXPECT_EQ(r, (std::vector<int64_t>{0, 3})) << "part 1's first spare arc is arc 3 (slot 0)";
}

TEST_F(Solving, TheAssignmentIsTheBruteForceMinimumOverRandomPartTables) {
    // A fixed seed with plain remainders repeats the same tables on each run.
    std::mt19937 rng(56);
    int32_t checked = 0;
    for (int32_t round = 0; round < 300; ++round) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 6), m = 1 + static_cast<int32_t>(rng() % 6);
        // Unweighted rounds make all holder arcs cost 0, which yields many ties.
        const bool weighted = rng() % 2 == 0;
        std::vector<std::vector<int32_t>> holders(static_cast<size_t>(n));
        std::vector<std::vector<double>> costs(static_cast<size_t>(n));
        for (int32_t p = 0; p < n; ++p)
            for (int32_t c = 0; c < m; ++c)
                if (rng() % 3 != 0) {
                    // Pushed together with its cost, so both lists stay parallel. A part may end
                    // up with no holder at all.
                    holders[static_cast<size_t>(p)].push_back(c);
                    costs[static_cast<size_t>(p)].push_back(weighted ? static_cast<double>(rng() % 4) : 0.0);
                }
        const std::vector<Arc> arcs = tableArcs(holders, costs, m);
        QovStatus st = 0;
        const std::vector<int64_t> got = solveArcs(*this, arcs, n, &st);
        ASSERT_EQ(st, QOV_OK);
        // Compares the arc lists and not just their total cost, so the tie rule is checked as
        // well.
        EXPECT_EQ(got, bruteForce(arcs, n)) << "round " << round << ", " << n << " parts, " << m << " Captains";
        ++checked;
    }
    EXPECT_EQ(checked, 300);
}

}  // namespace
