/*
** The fixture of the query-step tests: Captains holding a cube of integer
** prices (so that sums are exact in any order) over their share of the
** states, the General's records, and the General's side of the by-state
** and by-position answers, which check what they read against the
** fixture's own sums. The grid of threads and the mpiexec runs share it.
*/
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <cmath>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/scenario/qovportf.h"
#include "grid/cube/cbfcube_test.h"
#include "grid/merge/colcube_test.h"
#include "grid/merge/detcube_test.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/stats/quantile_test.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskwhere.h"
#include "grid/control/ostrelstatnames.h"
#include "qov/hostapi.h"
#include "qovext.h"
#include "testkit.h"

namespace cqfix {

using cqtest::Grid;

constexpr int32_t kPositions = 12;
constexpr int32_t kStates = 10;
constexpr int32_t kV = 2, kX = 1;
constexpr QovStatus kStop = 0x84BFF90Eu;

/*
** The tied prices of a test that sets gTiedPrices (while it builds its
** grid): a level's sums repeat over the states (3 1 4 1 5 9 2 6 5 3
** times the level's weight), and position 4 has no price in state 7.
*/
inline bool gTiedPrices = false;
/* With gTiedPrices, position 4 has no price of its second variable in state 7 either. */
inline bool gMissingSecond = false;
inline double tiedValue(int32_t p, int32_t s, int32_t m) {
    static const int32_t g[10] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    if (p == 4 && s == 7 && (m == 0 || (m == 1 && gMissingSecond))) {
        const uint64_t bits = 0xFFFFFE0000000000ull;
        double x = 0;
        memcpy(&x, &bits, 8);
        return x;
    }
    return (p + 1) * g[s % 10] * (m + 1) - 40.0 * (m + 1);
}
/* Value m of global market state s of position p, and its base-case values: integers, so sums are exact. */
inline double stateValue(int32_t p, int32_t s, int32_t m) {
    if (gTiedPrices) return tiedValue(p, s, m);
    return (p + 1) * (s + 1) * (m + 1) + 7 * (p % 3);
}
inline double baseValue(int32_t p, int32_t k) { return (p + 1) * 1000 + k; }
/* The same of a second cube of the same positions (another date): other values, other base values. */
inline double stateValue2(int32_t p, int32_t s, int32_t m) { return 3 * stateValue(p, s, m) + 11 * (p % 4); }
inline double baseValue2(int32_t p, int32_t k) { return (p + 1) * 700 + 5 * (p % 5) + k; }
/*
** VaR and ES of ten sorted state values at ALPHA 0.2 by the first
** percentile rule, two states in the tail: the second smallest and the
** smallest; for an exposure (kind 6, its loss in the upper tail) the third
** largest and the mean of the two largest.
*/
inline std::pair<double, double> tailOf(const std::vector<double>& x, bool upper) {
    return upper ? std::make_pair(x[7], (x[8] + x[9]) / 2) : std::make_pair(x[1], x[0]);
}
/*
** The market states of the second cube of a test that sets gStates2 (while
** it builds its grid), dealt over the Captains as the first cube's are;
** 0: as many as the first. Its states are then kept per cube.
*/
inline int32_t gStates2 = 0;
/*
** A's levels and the run of positions sharing one (a benchmark's larger
** hierarchy: with a span of 2 the pairs 2j, 2j + 1 share A's level and
** each level has both of B's).
*/
inline int32_t gLevelsA = 3;
inline int32_t gSpanA = 1;
/* The class values of position p: A numeric (10, 20, 30), B a five-byte text ("XX", "YY"). */
inline double valueA(int32_t p) { return 10.0 * (p / gSpanA % gLevelsA + 1); }
inline const char* valueB(int32_t p) { return p % 2 == 0 ? "XX   " : "YY   "; }

inline NameInfo classVar(const char* name, int32_t numeric, int32_t length) {
    NameInfo n{};
    memset(n.name, ' ', 32);
    memcpy(n.name, name, strlen(name));
    n.kind = static_cast<uint8_t>(numeric);
    n.attr[0] = length;
    return n;
}

inline NameInfo outVar(const char* name, int32_t flags) {
    NameInfo n{};
    memset(n.name, ' ', 32);
    memcpy(n.name, name, strlen(name));
    n.attr[3] = flags;
    return n;
}

/*
** One Captain of the grid: node state, compute object with T pricing
** threads, one cube of kPositions positions priced over its share of the
** states (first .. first + count), the level keys of A and B and the
** class-variable levels, and the query engine's view of all of it.
*/
struct CpnFixture {
    NodeState ns{};
    CaptainNode c{};
    QovrskPrivate compute{};
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    QOVJournal* cjnl = nullptr;
    QoveavlExt* avl = nullptr;
    std::vector<int32_t> activeList, activeMap;
    NameInfo vars[2] = {classVar("A", 1, 8), classVar("B", 0, 5)};
    /* the client's output variables of step 19: the two the Captain computes (mark-to-market, then exposure) */
    NameInfo outs[2] = {outVar("V0", 0x8000000 | 3), outVar("V1", 0x8000000 | 6)};
    cbftest::Bytes slice, slice2;
    std::unique_ptr<cbftest::CubeCtxOn> cube, cube2;
    RowsContainer* rc = nullptr;
    RowsContainer* rc2 = nullptr;
    std::vector<int32_t> a, b, levels, levels2;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    CubeQueryCtx cubes[2]{};
    CubeQueryCtx& ctx = cubes[0];
    int32_t pass[2] = {kPositions, kPositions};
    QueryCubes q{};
    CCVarLevels* cc = nullptr;

    std::vector<int32_t> held;   /* the global numbers of the positions this Captain holds */

    /* with twoCubes a second cube of the same positions follows the first (stateValue2, baseValue2) */
    CpnFixture(QOVHandle* h, int32_t rank, int32_t N, int32_t T, int32_t first, int32_t count, bool byPosition,
               std::vector<int32_t> positions, bool twoCubes = false) : held(std::move(positions)) {
        const int32_t P = static_cast<int32_t>(held.size());
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"CaptainNodePool", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &jnl);
        h->qovJnlCreate(h, &jp, L"CaptainTaskCmpJnl", &cjnl);
        ns.base.pool = pool;
        ns.ownRank = rank;
        ns.generalRank = N;
        ns.captains = N;
        ns.workers = cqtest::kWorkers;
        ns.horizons = 1;
        ns.activeCount = N;
        ns.baseCaptain = N - 1;
        ns.stateCount = kStates;
        ns.allStates = byPosition ? 1 : 0;
        ns.taskJnl = jnl;
        ns.errJnl = jnl;
        ns.classVars = 2;
        ns.nameInfo = vars;
        ns.nameInfoCount = 2;
        ns.outVars = outs;
        ns.outVarCount = 2;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = T;
        ns.options.queryBlockSize = -999;
        for (int32_t r = 0; r < N; ++r) {
            activeList.push_back(r);
            activeMap.push_back(1);
        }
        c.node = &ns;
        c.isActive = 1;
        c.activeList = activeList.data();
        c.activeMap = activeMap.data();
        c.compilerJnl = cjnl;
        compute.host = h;
        compute.node = &ns;
        compute.gridThreadCount = T;
        compute.shape.horizons = 1;
        compute.shape.cubeCount = 1;
        compute.shape.expectedPositions = -1;
        EXPECT_EQ(SetQovrskPrivate(&compute, &ns.options), QOV_OK);
        avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        /* the threads' blocks of a cube's count states from state first: their firsts, counts and price-row lengths */
        struct Blocks {
            std::vector<int32_t> lengths, firsts, counts;
        };
        const auto blocksOf = [T](int32_t from, int32_t n) {
            Blocks b;
            for (int32_t t = 0, at = from; t < T; ++t) {
                const int32_t k = n / T + (t < n % T ? 1 : 0);
                b.firsts.push_back(at);
                b.counts.push_back(k);
                at += k;
                b.lengths.push_back(k * kV + (t == T - 1 ? kV + kX : 0));
            }
            return b;
        };
        /* the second cube's own states: this Captain's share of gStates2, dealt as the first cube's */
        int32_t first2 = first, count2 = count;
        if (twoCubes && gStates2 > 0) {
            first2 = 0;
            count2 = byPosition ? gStates2 : gStates2 / N + (rank < gStates2 % N ? 1 : 0);
            for (int32_t r = 0; !byPosition && r < rank; ++r) first2 += gStates2 / N + (r < gStates2 % N ? 1 : 0);
        }
        const Blocks one = blocksOf(first, count), two = blocksOf(first2, count2);
        const auto load = [&](bool second, cbftest::Bytes* bytes, std::unique_ptr<cbftest::CubeCtxOn>* on, RowsContainer** rows) {
            const Blocks& bk = second ? two : one;
            const std::vector<int32_t>& firsts = bk.firsts;
            const std::vector<int32_t>& counts = bk.counts;
            *bytes = cbftest::pricesSlice(h, P, bk.lengths, [&](int32_t t, int32_t r, int32_t k) {
                const int32_t n = counts[static_cast<size_t>(t)] * kV;
                const int32_t p = held[static_cast<size_t>(r)], s = firsts[static_cast<size_t>(t)] + k / kV;
                if (second) return k < n ? stateValue2(p, s, k % kV) : baseValue2(p, k - n);
                return k < n ? stateValue(p, s, k % kV) : baseValue(p, k - n);
            });
            *on = std::make_unique<cbftest::CubeCtxOn>(h, T, 0);
            const CbfImage image{bytes->data(), bytes->size()};
            EXPECT_EQ(qovrcbfInitSlice((*on)->c, CBF_SLICE_PRICES, 1, &image), QOV_OK);
            EXPECT_EQ(qovrcbfLoadPriceDBlk((*on)->c, bk.lengths.data(), 0, 0, P, 0), QOV_OK);
            EXPECT_EQ(qovrrcInitRowsContainer(h, nullptr, 0, T, 0, rows), QOV_OK);
            EXPECT_EQ(qovrrcLoadFromCubeFile(*rows, (*on)->c), QOV_OK);
        };
        load(false, &slice, &cube, &rc);
        if (twoCubes) load(true, &slice2, &cube2, &rc2);
        cc = qovrskccInit(h, pool, 2, 0, vars, &compute, &ns.options, 0, jnl);
        for (int32_t p : held) {
            const double x = valueA(p);
            a.push_back(qovrskccMerge(cc, 0, &x, 0, 0));
            b.push_back(qovrskccMerge(cc, 1, valueB(p), 0, 0));
        }
        EXPECT_EQ(qovrskccMergeEnd(cc), QOV_OK);
        levels.assign(static_cast<size_t>(P), 0);
        levels2.assign(static_cast<size_t>(P), 0);
        cols[0] = a.data();
        cols[1] = b.data();
        keys.rowCols = cols;
        keys.rowCap = P;
        pass[0] = pass[1] = P;
        for (int32_t j = 0; j < (twoCubes ? 2 : 1); ++j) {
            CubeQueryCtx& x = cubes[j];
            x.activePos = j;
            x.cubeNumber = j;
            x.firstResultSet = j;
            x.positions = P;
            x.resultSets = 1;
            x.T1 = 2.0;
            x.T2 = 3.0;
            x.values = j == 0 ? rc : rc2;
            x.levKeys = &keys;
            x.posLevels = (j == 0 ? levels : levels2).data();
            x.levelCount = P;
        }
        q.host = h;
        q.avl = avl;
        q.ccvars = cc;
        q.options = &ns.options;
        q.K = 2;
        q.activeCubes = twoCubes ? 2 : 1;
        q.cubeCount = twoCubes ? 2 : 1;
        q.cubes = cubes;
        q.passCounts = pass;
        q.thread = compute.threads[0];
        q.compute = &compute;
        q.journal = jnl;
        q.worker = rank;
        q.V = kV;
        q.X = kX;
        q.totalStates = count;
        q.headerRows = 1;
        c.queryCubes = &q;
        if (twoCubes && gStates2 > 0) {
            /* the cubes' own states; the rows are as wide as the wider of them */
            compute.shape.cubeCount = 2;
            const int32_t own[2] = {count, count2};
            EXPECT_EQ(SetCubeStateCounts(&compute, own), QOV_OK);
            /* each cube's first state number on this Captain, from 1 */
            int32_t firsts[2] = {first + 1, first2 + 1};
            int32_t* offsets = firsts;
            EXPECT_EQ(ValueSet(&compute, CV_CUBE_STATE_OFFSETS, &offsets), QOV_OK);
            ns.query.statesByCube = 1;
            q.totalStates = count > count2 ? count : count2;
        }
    }
    ~CpnFixture() {
        FreeQueryMemory(&q);
        CleanWhereClause(&q, pool);
        qovrrcReleaseRowsContainer(&rc);
        if (rc2 != nullptr) qovrrcReleaseRowsContainer(&rc2);
        qovrskccClean(cc);
        CleanQovrsk(&compute);
        QOVHandle* h = compute.host;
        if (avl != nullptr) h->qovExtensionRelease(h, &avl->base);
        cjnl->destroy(cjnl);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

/* The General's records of the grid and its side of the exchanges, as the General runs them. */
struct GenFixture {
    NodeState ns{};
    GeneralNode g{};
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    uint8_t channel = 0;
    GenFixture(QOVHandle* h, int32_t N) {
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"GeneralNodePool", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"GeneralTaskJnl", &jnl);
        ns.base.pool = pool;
        ns.ownRank = N;
        ns.generalRank = N;
        ns.captains = N;
        ns.isGeneral = 1;
        ns.baseCaptain = N - 1;
        ns.taskJnl = jnl;
        ns.errJnl = jnl;
        ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        g.node = &ns;
    }
    ~GenFixture() {
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
    /* Journals of every Captain, then the vote. */
    int32_t ack(int32_t vote = 0) {
        journalsToClient(&g, 0);
        return ostrelCapAndGenSync(ns.ownRank, vote);
    }
    /* The two set-up sync points with the base Captain's TOP flag between them. */
    bool setup() {
        if (ack() != 0) return false;
        int32_t top = -1;
        ostrelRecvInt(&top, ns.baseCaptain);
        EXPECT_EQ(top, 0);
        return ack() == 0;
    }
    /* One option word and its sum. */
    int32_t word(int32_t w, int32_t vote = 0) {
        ostrelBcastInt(&w, ns.ownRank);
        return ostrelCapAndGenSync(ns.ownRank, vote);
    }
    void bi(int32_t v) { ostrelBcastInt(&v, ns.ownRank); }
    void bd(double v) { ostrel_MPI_Bcast(&v, 1, ostrelTable()->typeDouble, ns.ownRank, ostrelTable()->commWorld); }
    /* The announcement of a query: 120, the record, the class indexes and the key values. */
    void announce(int32_t kind, int32_t participating, const std::vector<int32_t>& index, double a, const char* b) {
        bi(CQ_RECORD_FOLLOWS);
        OSTREL_CROSINFO r{};
        r.word0 = participating;
        for (int32_t v : index) r.word4 += v == -1 ? 1 : 0;
        r.queryKind = kind;
        ostrel_MPI_Bcast(&r, sizeof r, ostrelTable()->typeByte, ns.ownRank, ostrelTable()->commWorld);
        std::vector<int32_t> idx = index;
        ostrel_MPI_Bcast(idx.data(), static_cast<int64_t>(idx.size()), ostrelTable()->typeInt32, ns.ownRank, ostrelTable()->commWorld);
        if (idx[0] >= 0) {
            bi(-8);
            bd(a);
        } else {
            bi(0);
        }
        if (idx[1] >= 0) {
            bi(static_cast<int32_t>(strlen(b)));
            ostrel_MPI_Bcast(const_cast<char*>(b), static_cast<int64_t>(strlen(b)), ostrelTable()->typeChar, ns.ownRank,
                             ostrelTable()->commWorld);
        } else {
            bi(0);
        }
    }
};

/* What the General joined of a by-state answer: headers, levels, keys and the rows of all states. */
struct Answer {
    QovStatus status = QOV_OK;
    int32_t rows = 0;
    int32_t K = 0;
    std::vector<QueryHeader> headers;
    std::vector<int32_t> levels;
    std::vector<uint8_t> keys;
    std::vector<std::vector<double>> values;   /* per row: every state in Captain order, then the base case */
    std::vector<int32_t> counts;
    std::vector<int32_t> pieces;
    int32_t statsWidth = 0;                    /* a statistics query's value statistics per sub-portfolio */
    std::vector<double> stats;                 /* per sub-portfolio: minimum, maximum, sum of squares */
};

/*
** The General's side of a by-state statistics or values query after the
** announcement: the sync point, R, the go words, the headers, the pieces
** with their sync point, the all-reduce stays among the Captains.
*/
inline Answer byStateAnswer(GenFixture& gf, const std::vector<int32_t>& states, int64_t rowSize, int32_t kind, int32_t cubes = 1) {
    const GridFunctionSlots* t = ostrelTable();
    NodeState& ns = gf.ns;
    const int32_t N = ns.captains;
    Answer a;
    a.status = genSyncPoint(&gf.g, QOV_OK);
    if (a.status != QOV_OK) return a;
    ostrelRecvInt(&a.rows, ns.baseCaptain);
    for (int32_t r = 0; r < N; ++r) ostrelSendInt(OSTREL_W_OK, r);
    if (a.rows == 0) {
        a.status = genSyncPoint(&gf.g, QOV_OK);
        return a;
    }
    int32_t one = 0, all = 0;
    ostrelRecvInt(&a.K, ns.baseCaptain);
    ostrelRecvInt(&one, ns.baseCaptain);
    EXPECT_EQ(one, 1);
    std::vector<uint8_t> bytes(static_cast<size_t>(a.rows * rowSize));
    ostrel_MPI_Recv(bytes.data(), static_cast<int64_t>(bytes.size()), t->typeByte, ns.baseCaptain, 0, t->commWorld, nullptr);
    for (int32_t r = 0; r < a.rows; ++r) {
        QueryHeader h{};
        memcpy(&h, bytes.data() + r * rowSize, sizeof h);
        a.headers.push_back(h);
    }
    ostrelRecvInt(&all, ns.baseCaptain);
    EXPECT_EQ(all, -1);
    a.levels.resize(static_cast<size_t>(a.rows) * 2);
    ostrel_MPI_Recv(a.levels.data(), a.rows * 2, t->typeInt32, ns.baseCaptain, 0, t->commWorld, nullptr);
    if (a.K > 0) {
        a.keys.resize(static_cast<size_t>(a.K * (a.rows / (kV * cubes))));
        ostrel_MPI_Recv(a.keys.data(), static_cast<int64_t>(a.keys.size()), t->typeByte, ns.baseCaptain, 0, t->commWorld, nullptr);
    }
    int32_t Q = 0;
    ostrelRecvInt(&Q, ns.baseCaptain);
    a.status = genSyncPoint(&gf.g, QOV_OK);
    if (a.status != QOV_OK) return a;
    a.values.assign(static_cast<size_t>(a.rows), {});
    a.counts.assign(static_cast<size_t>(a.rows), 0);
    int32_t done = 0;
    while (Q > 0) {
        a.pieces.push_back(Q);
        for (int32_t r = 0; r < N; ++r) {
            const int32_t stride = states[static_cast<size_t>(r)] + (r == ns.baseCaptain ? 1 : 0);
            std::vector<double> v(static_cast<size_t>(Q) * stride);
            ostrel_MPI_Recv(v.data(), static_cast<int64_t>(v.size()), t->typeDouble, r, 0, t->commWorld, nullptr);
            for (int32_t j = 0; j < Q; ++j)
                a.values[static_cast<size_t>(done + j)].insert(a.values[static_cast<size_t>(done + j)].end(), v.begin() + j * stride,
                                                                v.begin() + (j + 1) * stride);
            if (r == ns.baseCaptain) {
                ostrel_MPI_Recv(a.counts.data() + done, Q, t->typeInt32, r, 0, t->commWorld, nullptr);
                if (kind == 0) {
                    int32_t L = -1, Kc = -1;
                    ostrelRecvInt(&L, r);
                    ostrelRecvInt(&Kc, r);
                    EXPECT_EQ(Kc, Q / (kV * cubes)) << "the piece's sub-portfolios";
                    a.statsWidth = L;
                    for (int32_t k = 0; k < Kc && L > 0; ++k) {
                        std::vector<double> x(static_cast<size_t>(L));
                        ostrel_MPI_Recv(x.data(), L, t->typeDouble, r, 0, t->commWorld, nullptr);
                        a.stats.insert(a.stats.end(), x.begin(), x.end());
                    }
                }
            }
        }
        done += Q;
        Q = 0;
        if (done < a.rows) ostrelRecvInt(&Q, ns.baseCaptain);
    }
    return a;
}

/* A grid of N Captains sharing kStates states (by state) or all holding them (by position). */
struct QueryGrid {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Grid grid;
    std::vector<std::unique_ptr<CpnFixture>> cpns;
    std::unique_ptr<GenFixture> gen;
    std::vector<int32_t> states;
    /* holder: by position the Captain of position p (null: the pairs below); cfg: the kernel's (extensions found through it) */
    explicit QueryGrid(int32_t N, int32_t T = 2, bool byPosition = false, bool twoCubes = false,
                       const std::function<int32_t(int32_t)>& holder = nullptr, QovhKernelConfig cfg = {})
        : k(cfg) {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, N);
        for (int32_t r = 0, at = 0; r < N; ++r) {
            const int32_t n = byPosition ? kStates : kStates / N + (r < kStates % N ? 1 : 0);
            /* by position Captain r holds the pairs of positions 2j, 2j + 1 with j mod N = r */
            std::vector<int32_t> held;
            for (int32_t p = 0; p < kPositions; ++p)
                if (!byPosition || (holder ? holder(p) % N : (p / 2) % N) == r) held.push_back(p);
            cpns.push_back(std::make_unique<CpnFixture>(k.h, r, N, T, byPosition ? 0 : at, n, byPosition, held, twoCubes));
            /* a Captain's rows are as wide as its widest share */
            states.push_back(std::max(n, cpns.back()->q.totalStates));
            at += n;
        }
        gen = std::make_unique<GenFixture>(k.h, N);
    }
    ~QueryGrid() {
        cpns.clear();
        gen.reset();
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        Exported_QOVHandle = previous;
    }
    std::vector<QovStatus> run(const std::function<QovStatus()>& general) {
        return cqtest::run(grid, [this](int32_t r) { return CaptainQueries(&cpns[static_cast<size_t>(r)]->c); }, general);
    }
};

inline std::string transcriptOf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& s : lines) out += s + "\n";
    return out;
}

/* What the General gets of a by-position answer: the rows of every Captain in rank turns. */
struct PosAnswer {
    QovStatus status = QOV_OK;
    int32_t total = 0;
    int32_t firstActive = -1;
    std::vector<int32_t> groupTotals;
    int32_t K = 0;
    std::vector<std::vector<uint8_t>> rows;      /* per row its bytes */
    std::vector<std::vector<int32_t>> levels;    /* per row */
    std::vector<std::vector<uint8_t>> keys;      /* per row: its sub-portfolio's packed key */
    std::vector<std::vector<double>> vectors;    /* per row (value queries) */
};

/* The General's side of a by-position query after the announcement (its mirror of the Captains' frame). */
inline PosAnswer byPositionAnswer(GenFixture& gf, int64_t rowSize, int32_t kind, bool top, int32_t h, int32_t cubes = 1) {
    const GridFunctionSlots* t = ostrelTable();
    NodeState& ns = gf.ns;
    const int32_t N = ns.captains;
    PosAnswer a;
    ostrelRecvInt(&a.total, ns.baseCaptain);
    if (a.total == 0) return a;
    ostrelRecvInt(&a.firstActive, ns.baseCaptain);
    a.status = genSyncPoint(&gf.g, QOV_OK);
    if (a.status != QOV_OK) return a;
    for (int32_t e = 0; e < N; ++e) {
        int32_t F = 0;
        ostrelRecvInt(&F, ns.baseCaptain);
        a.groupTotals.push_back(F);
        if (F == 0) continue;
        a.status = genSyncPoint(&gf.g, QOV_OK);
        if (a.status != QOV_OK) return a;
        QovStatus v = QOV_OK;
        for (int32_t round = 0; round < 64 && v == QOV_OK; ++round) v = genSyncPoint(&gf.g, QOV_OK);
        if (v != 0x803FC064u) {
            a.status = v;
            return a;
        }
    }
    a.status = genSyncPoint(&gf.g, QOV_OK);
    if (a.status != QOV_OK) return a;
    int32_t clientRows = 0;
    ostrelRecvInt(&clientRows, ns.baseCaptain);
    if (clientRows == 0) return a;
    /* a failed sum of the turns ends them; the post-processing and closing sums follow */
    bool turnsFailed = false;
    if (kind != 3) {
        int32_t P = -1;
        ostrelRecvInt(&P, a.firstActive);
        ostrelRecvInt(&a.K, a.firstActive);
        EXPECT_EQ(P, 0);
        turnsFailed = ostrelCapAndGenSync(ns.ownRank, 0) != 0;
        for (int32_t c = 0; c < N && !turnsFailed; ++c) {
            ostrelSendInt(OSTREL_W_OK, c);
            int32_t R = 0;
            ostrelRecvInt(&R, c);
            if (R > 0) {
                int32_t K = 0, one = 0, all = 0;
                ostrelRecvInt(&K, c);
                ostrelRecvInt(&one, c);
                std::vector<uint8_t> bytes(static_cast<size_t>(R * rowSize));
                ostrel_MPI_Recv(bytes.data(), static_cast<int64_t>(bytes.size()), t->typeByte, c, 0, t->commWorld, nullptr);
                ostrelRecvInt(&all, c);
                std::vector<int32_t> lv(static_cast<size_t>(R) * 2);
                ostrel_MPI_Recv(lv.data(), R * 2, t->typeInt32, c, 0, t->commWorld, nullptr);
                const int32_t per = kV * cubes;
                std::vector<uint8_t> keys(static_cast<size_t>(K * (R / per)));
                if (K > 0) ostrel_MPI_Recv(keys.data(), static_cast<int64_t>(keys.size()), t->typeByte, c, 0, t->commWorld, nullptr);
                for (int32_t r = 0; r < R; ++r) {
                    a.rows.emplace_back(bytes.begin() + r * rowSize, bytes.begin() + (r + 1) * rowSize);
                    a.levels.emplace_back(lv.begin() + 2 * r, lv.begin() + 2 * r + 2);
                    a.keys.emplace_back(keys.begin() + (r / per) * K, keys.begin() + (r / per + 1) * K);
                }
                if (kind == 1) {
                    int32_t again = 0;
                    ostrelRecvInt(&again, c);
                    EXPECT_EQ(again, R);
                    for (int32_t r = 0; r < R; ++r) {
                        std::vector<double> v(static_cast<size_t>(h));
                        ostrel_MPI_Recv(v.data(), h, t->typeDouble, c, 0, t->commWorld, nullptr);
                        a.vectors.push_back(v);
                    }
                }
            }
            turnsFailed = ostrelCapAndGenSync(ns.ownRank, 0) != 0;
        }
    }
    if (kind == 0 || kind == 1) {
        const int32_t post = ostrelCapAndGenSync(ns.ownRank, 0);
        EXPECT_TRUE(turnsFailed || post == 0);
    }
    if (!turnsFailed) {
        if (kind == 0 && top) {
            EXPECT_EQ(genSyncPoint(&gf.g, QOV_OK), QOV_OK);
        }
        EXPECT_EQ(genSyncPoint(&gf.g, QOV_OK), QOV_OK);
    }
    if (ostrelCapAndGenSync(ns.ownRank, 0) != 0 || turnsFailed) a.status = QOV_S_NOMEM;
    return a;
}

/* The rows of an answer keyed by their sub-portfolio's key and output variable (the owners' order is the hash's). */
inline std::map<std::pair<std::vector<uint8_t>, int32_t>, size_t> byKey(const PosAnswer& a) {
    std::map<std::pair<std::vector<uint8_t>, int32_t>, size_t> out;
    for (size_t r = 0; r < a.rows.size(); ++r) {
        QueryHeader h{};
        memcpy(&h, a.rows[r].data(), sizeof h);
        out[{a.keys[r], h.var}] = r;
    }
    return out;
}

/* What a by-position session of values, statistics and the top level gave the General. */
struct MergeSession {
    PosAnswer values, stats, top;
};

/*
** The General's script of a by-position session: a values query and a
** statistics query (ALPHA 0.2) grouping by A, whose sub-portfolios lie on
** every Captain, then a statistics query of the top level (no class
** variable: K = 0), then word 0. Its status: the first failure.
*/
inline QovStatus mergeSession(GenFixture& g, MergeSession* m) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(1, 1, {-1, -2}, 0, "");
    m->values = byPositionAnswer(g, 88, 1, false, kStates + 1);
    journalsToClient(&g.g, 0);
    g.bi(-5);
    g.bd(0.2);   /* two of the ten states in the tail */
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    EXPECT_EQ(g.word(-9), 0);
    g.announce(0, 1, {-1, -2}, 0, "");
    m->stats = byPositionAnswer(g, CpnQueryRowSize(nullptr, 0), 0, false, 0);
    journalsToClient(&g.g, 0);
    EXPECT_EQ(g.word(-9), 0);
    g.announce(0, 0, {-2, -2}, 0, "");
    m->top = byPositionAnswer(g, CpnQueryRowSize(nullptr, 0), 0, true, 0);
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? m->values.status | m->stats.status | m->top.status : kStop;
}

/* The per-state sums (base case last) and the position count of the positions whose A is key, for output variable var. */
inline std::vector<double> sumsOfA(double key, int32_t var, int32_t* frequency) {
    std::vector<double> want(kStates + 1, 0.0);
    *frequency = 0;
    for (int32_t p = 0; p < kPositions; ++p) {
        if (valueA(p) != key) continue;
        ++*frequency;
        for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, var);
        want[kStates] += baseValue(p, var);
    }
    return want;
}

/* "" when the values answer holds a row per level of A and variable, each the per-state sums of its positions; else the first fault. */
inline std::string checkValueRows(const PosAnswer& v) {
    if (v.rows.size() != 3u * kV || v.vectors.size() != 3u * kV) return "rows: " + std::to_string(v.rows.size());
    if (v.K != 8) return "K " + std::to_string(v.K);
    for (size_t r = 0; r < v.rows.size(); ++r) {
        QueryHeader h{};
        memcpy(&h, v.rows[r].data(), sizeof h);
        double key = 0;
        memcpy(&key, v.keys[r].data(), 8);
        int32_t frequency = 0;
        if (sumsOfA(key, h.var, &frequency) != v.vectors[r]) return "the values of row " + std::to_string(r);
        if (h.frequency != frequency) return "the position count of row " + std::to_string(r);
    }
    return "";
}

/* The statistics rows by state grouping by A: every row the per-state sums of its level's positions, base case last. */
inline std::string checkStateRows(const Answer& a) {
    if (a.rows != 3 * kV || a.K != 8) return "rows " + std::to_string(a.rows) + ", K " + std::to_string(a.K);
    for (int32_t r = 0; r < a.rows; ++r) {
        double key = 0;
        memcpy(&key, a.keys.data() + 8 * (r / kV), 8);
        int32_t frequency = 0;
        if (sumsOfA(key, a.headers[static_cast<size_t>(r)].var, &frequency) != a.values[static_cast<size_t>(r)])
            return "the values of row " + std::to_string(r);
        if (a.headers[static_cast<size_t>(r)].frequency != frequency) return "the position count of row " + std::to_string(r);
    }
    return "";
}

/*
** The General's script of a by-state session over Captains sharing the
** states (states: each Captain's count): a statistics query grouping by A,
** then a key value no Captain holds (no rows), then word 0.
*/
inline QovStatus byStateSession(GenFixture& g, const std::vector<int32_t>& states) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(0, 1, {-1, -2}, 0, "");
    const Answer a = byStateAnswer(g, states, CpnQueryRowSize(nullptr, 0), 0);
    EXPECT_EQ(checkStateRows(a), "");
    EXPECT_EQ(a.pieces, std::vector<int32_t>(3, kV)) << "no limit: one subport group per piece";
    journalsToClient(&g.g, 0);
    EXPECT_EQ(g.word(-9), 0);
    g.announce(1, 2, {0, -1}, 99.0, "XX");
    const Answer none = byStateAnswer(g, states, 88, 1);
    EXPECT_EQ(none.rows, 0);
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? a.status | none.status : kStop;
}

/*
** The General's script of a by-state statistics query grouping by A over
** Captains sharing the states with the piece limit 0 (taken as 1048576
** bytes): on three Captains a row of t = 10 / 3 + 1 = 4 values takes
** 2 x 8 x 4 = 64 bytes a sub-portfolio, so a piece holds 2 x min(3, 16384)
** = 6 rows, every row in one piece (on two, t = 6 and the same piece);
** then word 0.
*/
inline QovStatus piecesSession(GenFixture& g, const std::vector<int32_t>& states) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(0, 1, {-1, -2}, 0, "");
    const Answer a = byStateAnswer(g, states, CpnQueryRowSize(nullptr, 0), 0);
    EXPECT_EQ(checkStateRows(a), "");
    EXPECT_EQ(CpnPieceRows(kV, 3, kStates, g.ns.captains, 0), 3 * kV);
    EXPECT_EQ(a.pieces, std::vector<int32_t>{3 * kV}) << "the derived piece size";
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? a.status : kStop;
}

/*
** The General's script of the column and scenario options: -18 with count
** 0 (no scenario active, the base case priced with its progress 0, -1,
** -2, then both sums), -17 with two portfolio columns (position variables
** 0 and 1, the second list 1 and none), columns 1 and 0 and four settings,
** -19 after them (the node keeps its columns: only the selection comes),
** -40 with two entries, each relayed on its own, then word 0.
*/
inline QovStatus optionsColumnsSession(GenFixture& g) {
    if (!g.setup()) return kStop;
    g.bi(-18);
    g.bi(0);
    std::vector<int32_t> progress;
    for (int32_t S = 0; S != -2 && progress.size() < 8;) {
        ostrelRecvInt(&S, g.ns.baseCaptain);
        progress.push_back(S);
    }
    EXPECT_EQ(progress, (std::vector<int32_t>{0, -1, -2})) << "the base case priced, no scenario";
    int32_t sum = ostrelCapAndGenSync(g.ns.ownRank, 0);
    sum += ostrelCapAndGenSync(g.ns.ownRank, 0);
    EXPECT_EQ(sum, 0) << "-18 with nothing to activate";
    /* a tag, then each payload group in one broadcast */
    auto tag = [&](int32_t w, std::vector<std::vector<int32_t>> payload) {
        g.bi(w);
        for (std::vector<int32_t>& v : payload)
            ostrel_MPI_Bcast(v.data(), static_cast<int64_t>(v.size()), ostrelTable()->typeInt32, g.ns.ownRank,
                             ostrelTable()->commWorld);
        return ostrelCapAndGenSync(g.ns.ownRank, 0);
    };
    sum += tag(-17, {{2}, {0, 1}, {1, -1}, {2}, {1, 0}, {100, 1, 0, 2}});
    sum += tag(-19, {{3}, {0, 1, 2}});
    sum += tag(-40, {{2}, {1}, {2}});
    EXPECT_EQ(sum, 0);
    return g.word(0) == 0 ? QOV_OK : kStop;
}

/*
** The General's side of the benchmark step: r, then for r > 0 L, the
** allocation sum, the sets' level keys and key texts and a second sum;
** without sets one sum; then each Captain's turn of the exchange (no
** benchmark tables, so only its vote). sums: the three sums seen (-1 not
** met).
*/
inline void benchStepGeneral(GenFixture& g, int32_t sets, int32_t keyLength, int32_t* sums) {
    g.bi(sets);
    if (sets > 0) {
        g.bi(keyLength);
        sums[0] = ostrelCapAndGenSync(g.ns.ownRank, 0);
        if (sums[0] != 0) return;
        std::vector<int32_t> keys(static_cast<size_t>(sets) * 2);
        for (int32_t i = 0; i < sets; ++i) {
            keys[static_cast<size_t>(2 * i)] = i;
            keys[static_cast<size_t>(2 * i + 1)] = -2;
        }
        ostrel_MPI_Bcast(keys.data(), static_cast<int64_t>(keys.size()), ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
        std::string texts(static_cast<size_t>(sets * keyLength), 'K');
        if (!texts.empty())
            ostrel_MPI_Bcast(texts.data(), static_cast<int64_t>(texts.size()), ostrelTable()->typeChar, g.ns.ownRank,
                             ostrelTable()->commWorld);
    }
    sums[1] = ostrelCapAndGenSync(g.ns.ownRank, 0);
    if (sets <= 0) return;
    sums[2] = 0;
    for (int32_t r = 0; r < g.ns.captains; ++r) sums[2] += ostrelCapAndGenSync(g.ns.ownRank, 0);
}

/*
** The General's script of a values query by state grouping by A on
** Captains with benchmarks: the rows, the benchmark step over three sets
** with eight-byte key texts (every sum and every Captain's turn clean),
** then word 0, which no failure of the query fails.
*/
inline QovStatus benchmarkStepSession(GenFixture& g, const std::vector<int32_t>& states) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(1, 1, {-1, -2}, 0, "");
    EXPECT_EQ(byStateAnswer(g, states, 88, 1).rows, 3 * kV);
    int32_t sums[3] = {-1, -1, -1};
    benchStepGeneral(g, 3, 8, sums);
    EXPECT_EQ(sums[0], 0);
    EXPECT_EQ(sums[1], 0);
    EXPECT_EQ(sums[2], 0) << "every Captain's turn";
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? QOV_OK : kStop;
}

/* A post-valuation method: in every state of a result row, the second output variable becomes 2 x the first + 1. */
inline QovStatus twiceValuePostvar(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN || t->simTime.baseCase != 0) return QOV_OK;
    auto* v = static_cast<double*>(t->vectors.words[PDVW_PRICES]);
    v[1] = 2 * v[0] + 1;
    return QOV_OK;
}

/* One Captain's query-stage program of one post-valuation method, run by twiceValuePostvar (methods: one entry). */
inline void armPostvar(CpnFixture& f, QueryStageProgram* program, MethodSpec** methods) {
    program->postVarMethods = methods;
    program->postVarCount = 1;
    f.ns.queryProgram = program;
    f.compute.runMethod = twiceValuePostvar;
}

/* What the General got of a post-variable query: the pre-pass and the second pass. */
struct PostvarAnswer {
    Answer pre, second;
    QovStatus sync = QOV_OK;
};

/*
** The General's side of a statistics query with post-variables by state,
** grouping by A: the pre-pass (kind 3), its statistics rows to every
** Captain (each with its position count as NINST), the sync point, the
** record again as kind 0 and the second pass. h overrides the row count
** broadcast (INT32_MIN: the pre-pass's).
*/
inline QovStatus postvarSession(GenFixture& g, const std::vector<int32_t>& states, PostvarAnswer* out, int32_t h = INT32_MIN,
                                int32_t cubes = 1) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(OSTREL_QK_STATS_PREPASS, 1, {-1, -2}, 0, "");
    out->pre = byStateAnswer(g, states, CpnQueryRowSize(nullptr, OSTREL_QK_STATS_PREPASS), OSTREL_QK_STATS_PREPASS, cubes);
    if (out->pre.status == QOV_S_NOMEM) {
        /* out of memory ends the query only */
        journalsToClient(&g.g, 0);
        return g.word(0) == 0 ? QOV_OK : kStop;
    }
    if (out->pre.status != QOV_OK) {
        journalsToClient(&g.g, 0);
        return kStop;
    }
    const int64_t size = CpnQueryRowSize(nullptr, OSTREL_QK_STATS_PREPASS);
    const int32_t rows = h != INT32_MIN ? h : out->pre.rows;
    std::vector<uint8_t> stats(static_cast<size_t>(rows > 0 ? rows * size : 0));
    for (int32_t r = 0; r < rows && r < out->pre.rows; ++r) {
        memcpy(stats.data() + r * size, &out->pre.headers[static_cast<size_t>(r)], sizeof(QueryHeader));
        const double ninst = out->pre.headers[static_cast<size_t>(r)].frequency;
        memcpy(stats.data() + r * size + 80, &ninst, 8);
    }
    g.bi(rows);
    if (rows > 0)
        ostrel_MPI_Bcast(stats.data(), static_cast<int64_t>(stats.size()), ostrelTable()->typeByte, g.ns.ownRank,
                         ostrelTable()->commWorld);
    out->sync = genSyncPoint(&g.g, QOV_OK);
    if (out->sync != QOV_OK) {
        /* a controlled stop: every Captain's journals, then the step ends */
        journalsToClient(&g.g, 0);
        return kStop;
    }
    OSTREL_CROSINFO r{};
    r.word0 = 1;
    r.word4 = 1;
    r.queryKind = OSTREL_QK_STATS;
    ostrel_MPI_Bcast(&r, sizeof r, ostrelTable()->typeByte, g.ns.ownRank, ostrelTable()->commWorld);
    out->second = byStateAnswer(g, states, CpnQueryRowSize(nullptr, OSTREL_QK_STATS), OSTREL_QK_STATS, cubes);
    if (out->second.status != QOV_OK && out->second.status != QOV_S_NOMEM) {
        journalsToClient(&g.g, 0);
        return kStop;
    }
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? QOV_OK : kStop;
}

/*
** The General's side of a post-variable values query by position,
** grouping by A: the pre-pass (kind 3, whose rows stay with their owners),
** the sync point, the record again as kind 1 and the second pass.
*/
inline QovStatus postvarByPosSession(GenFixture& g, PosAnswer* pre, PosAnswer* second) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(OSTREL_QK_STATS_PREPASS, 1, {-1, -2}, 0, "");
    *pre = byPositionAnswer(g, CpnQueryRowSize(nullptr, OSTREL_QK_STATS_PREPASS), OSTREL_QK_STATS_PREPASS, false, 0);
    if (pre->status != QOV_OK || genSyncPoint(&g.g, QOV_OK) != QOV_OK) {
        journalsToClient(&g.g, 0);
        return kStop;
    }
    OSTREL_CROSINFO r{};
    r.word0 = 1;
    r.word4 = 1;
    r.queryKind = 1;
    ostrel_MPI_Bcast(&r, sizeof r, ostrelTable()->typeByte, g.ns.ownRank, ostrelTable()->commWorld);
    *second = byPositionAnswer(g, 88, 1, false, kStates + 1);
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? second->status : kStop;
}

/* ------------------------------------------- two cubes of different state counts (gStates2) */

/* Captain r's share of n states over N Captains (by position every state), as the General deals them. */
inline int32_t shareOf(int32_t n, int32_t N, int32_t r, bool byPosition) { return byPosition ? n : n / N + (r < n % N ? 1 : 0); }

/* The sums over cube c's own states of the positions whose A is key, its base case last (cube 1: gStates2 states). */
inline std::vector<double> cubeSums(int32_t c, double key, int32_t var) {
    const int32_t S = c == 0 ? kStates : gStates2;
    std::vector<double> want(static_cast<size_t>(S) + 1, 0.0);
    for (int32_t p = 0; p < kPositions; ++p) {
        if (valueA(p) != key) continue;
        for (int32_t k = 0; k < S; ++k) want[static_cast<size_t>(k)] += c == 0 ? stateValue(p, k, var) : stateValue2(p, k, var);
        want[static_cast<size_t>(S)] += c == 0 ? baseValue(p, var) : baseValue2(p, var);
    }
    return want;
}

/*
** A by-state values answer of the two cubes: each Captain's block of a row
** as wide as its widest share (widths, one more on the base Captain), its
** own states of the row's cube first and, on the base Captain, the base
** case after them, zeros after that; joined, every state of the row's
** cube and its base case. "" or what differs.
*/
inline std::string checkCubeStatesRows(const Answer& a, const std::vector<int32_t>& widths) {
    const int32_t N = static_cast<int32_t>(widths.size());
    if (a.rows != 3 * 2 * kV) return "rows " + std::to_string(a.rows);
    for (int32_t r = 0; r < a.rows; ++r) {
        const QueryHeader& h = a.headers[static_cast<size_t>(r)];
        const int32_t c = h.activePos;
        if (c != 0 && c != 1) return "the cube of row " + std::to_string(r);
        double key = 0;
        memcpy(&key, a.keys.data() + 8 * (r / (2 * kV)), 8);
        const std::vector<double>& row = a.values[static_cast<size_t>(r)];
        std::vector<double> joined;
        size_t at = 0;
        for (int32_t J = 0; J < N; ++J) {
            const bool base = J == N - 1;
            const int32_t width = widths[static_cast<size_t>(J)] + (base ? 1 : 0);
            const int32_t own = shareOf(c == 0 ? kStates : gStates2, N, J, false) + (base ? 1 : 0);
            if (at + static_cast<size_t>(width) > row.size()) return "the length of row " + std::to_string(r);
            joined.insert(joined.end(), row.begin() + static_cast<int64_t>(at), row.begin() + static_cast<int64_t>(at) + own);
            for (int32_t k = own; k < width; ++k)
                if (row[at + static_cast<size_t>(k)] != 0.0) return "the padding of row " + std::to_string(r) + " of Captain " + std::to_string(J);
            at += static_cast<size_t>(width);
        }
        if (at != row.size()) return "the length of row " + std::to_string(r);
        if (joined != cubeSums(c, key, h.var)) return "the values of row " + std::to_string(r) + " of cube " + std::to_string(c);
    }
    return "";
}

/* The General's script of a values query grouping by A by state over the two cubes, then word 0. */
inline QovStatus cubeStatesByStateSession(GenFixture& g, const std::vector<int32_t>& widths) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(1, 1, {-1, -2}, 0, "");
    const Answer a = byStateAnswer(g, widths, 88, 1, 2);
    EXPECT_EQ(checkCubeStatesRows(a, widths), "");
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? a.status : kStop;
}

/*
** By position over the two cubes: a values query grouping by A, whose merged
** rows' vectors are as long as the wider cube's plus one, each its own
** cube's states, its base case after them and zeros after that; then a
** statistics query (ALPHA 0.2) whose rows' extremes are those of their own
** cube's states; then word 0.
*/
inline QovStatus cubeStatesByPositionSession(GenFixture& g) {
    const int32_t widest = std::max(kStates, gStates2);
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(1, 1, {-1, -2}, 0, "");
    const PosAnswer values = byPositionAnswer(g, 88, 1, false, widest + 1, 2);
    journalsToClient(&g.g, 0);
    g.bi(-5);
    g.bd(0.2);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    EXPECT_EQ(g.word(-9), 0);
    g.announce(0, 1, {-1, -2}, 0, "");
    const PosAnswer stats = byPositionAnswer(g, CpnQueryRowSize(nullptr, 0), 0, false, 0, 2);
    journalsToClient(&g.g, 0);
    const QovStatus st = g.word(0) == 0 ? values.status | stats.status : kStop;
    EXPECT_EQ(values.rows.size(), static_cast<size_t>(3 * 2 * kV));
    EXPECT_EQ(values.vectors.size(), values.rows.size());
    for (size_t r = 0; r < values.rows.size() && r < values.vectors.size(); ++r) {
        QueryHeader h{};
        memcpy(&h, values.rows[r].data(), sizeof h);
        double key = 0;
        memcpy(&key, values.keys[r].data(), 8);
        std::vector<double> want = cubeSums(h.activePos, key, h.var);
        want.resize(static_cast<size_t>(widest) + 1, 0.0);
        EXPECT_EQ(values.vectors[r], want) << "row " << r << " of cube " << h.activePos;
    }
    EXPECT_EQ(stats.rows.size(), static_cast<size_t>(3 * 2 * kV));
    for (size_t r = 0; r < stats.rows.size(); ++r) {
        QueryHeader h{};
        memcpy(&h, stats.rows[r].data(), sizeof h);
        double key = 0;
        memcpy(&key, stats.keys[r].data(), 8);
        std::vector<double> x = cubeSums(h.activePos, key, h.var);
        x.pop_back();
        std::sort(x.begin(), x.end());
        double stat[STATS_BUILTIN];
        memcpy(stat, stats.rows[r].data() + 80, sizeof stat);
        EXPECT_EQ(stat[ST_MIN], x.front()) << "row " << r << " of cube " << h.activePos;
        EXPECT_EQ(stat[ST_MAX], x.back()) << "row " << r << " of cube " << h.activePos;
        double sum = 0;
        for (double v : x) sum += v;
        EXPECT_DOUBLE_EQ(stat[ST_MEAN], sum / static_cast<double>(x.size())) << "row " << r << " of cube " << h.activePos;
    }
    return st;
}

}  // namespace cqfix
