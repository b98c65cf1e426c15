/*
** Market states on the grid: the band rule, the covariance estimated on
** 1 Captain x 1 thread and on 2 Captains x 2 threads against a reference
** computed here, the client's covariance, the dealing of client states
** and the Monte Carlo records. The nodes run on threads of this process
** over a table of queues (one thread per rank); every wait is bounded.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "grid/distribution/benchgrid_test.h"
#include "grid/distribution/ostrelmkt.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "qov/ext/qoveavl.h"
#include "grid/node/gridslots_test.h"
#include "grid/pricing/qovrskcap.h"
#include "grid/stats/qovrskvec.h"
#include "qovext.h"
#include "testkit.h"
#include "boundhandle.h"

namespace {

/* ======================================================= A grid of threads */

using namespace gridtest;
using benchgrid::gAllreduce;
using benchgrid::gBcast;
using benchgrid::gClock;
using benchgrid::grid;
using benchgrid::gRead;
using benchgrid::gRecv;
using benchgrid::gSend;
using benchgrid::gWrite;
using benchgrid::kWorkers;
using benchgrid::ThreadGrid;
using benchgrid::tRank;

/* What the client sends, item by item. */
struct Stream {
    // A reference, not a copy: a Stream can be passed by value and its writes still append to the
    // grid's client bytes, so what the nodes read follows the order of these calls.
    std::vector<char>& out;
    void i32(int32_t v) { out.insert(out.end(), reinterpret_cast<char*>(&v), reinterpret_cast<char*>(&v) + 4); }
    // Raw doubles without a length or padding; the caller sends any length word first. With n = 0
    // nothing is appended.
    void f64(const double* v, size_t n) {
        out.insert(out.end(), reinterpret_cast<const char*>(v), reinterpret_cast<const char*>(v + n));
    }
};

/* One node of the grid of threads: its pool, records and (Captains) compute object. */
struct Node {
    // Owned by the node and destroyed in Grid::reset. It stays null when build stopped before
    // reaching this node.
    QOVPool* pool = nullptr;
    // The General's and the Captain's objects below point at this member, and its cubes pointer
    // points at the record after it, so a Node must stay at its address once build has wired it.
    NodeState ns{};
    CubeRecord cube{};
    GeneralNode g{};
    CaptainNode c{};
    std::vector<OstrelRowAssignment> rows;
    std::vector<int32_t> active, activeList;
    // Storage for the Captain's stateRow; the General leaves it unused.
    double base[16] = {};
};

// Fixture that wires N Captains and one General over a table of queues. A case calls build,
// appends the client's bytes through client(), then calls run. A test with several cases calls
// reset before each build, because build overwrites the pool pointers without releasing the old
// pools.
struct Grid : ::testing::Test {
    qovt::Kernel k;
    // Declared after the kernel because it is constructed from k.h, and members are destroyed in
    // reverse order, so the binding goes before the kernel does.
    qovt::BoundHandle bound{k.h};
    ThreadGrid tg;
    std::vector<Node> nodes;          /* Captains 0..N-1, then the General */
    uint32_t maps[2][2] = {{0x03000000u, 0}, {0x05000000u, 0}};

    // The nodes are torn down while the slot table is still installed. Only then are the two
    // globals cleared, since they point into this fixture and would dangle once it is destroyed.
    void TearDown() override {
        reset();
        gridstuff = nullptr;
        grid = nullptr;
    }
    /* The nodes, their compute objects and the client's bytes gone, for the next case. */
    void reset() {
        for (Node& nd : nodes) {
            // The compute object goes before the pool of its node. The General never had one made,
            // so it is skipped.
            if (!nd.ns.isGeneral) CaptainComputeDestroy(&nd.c);
            if (nd.pool != nullptr) nd.pool->destroy(nd.pool);
        }
        // Queues, client bytes and read position are emptied together, so that a message or an
        // unread word left by a failing case cannot be taken for the next case's data.
        nodes.clear();
        tg.client.clear();
        tg.clientAt = 0;
        tg.written.clear();
        tg.q.clear();
    }

    /* N Captains with T threads each, n risk factors, m history rows. */
    void build(int32_t N, int32_t T, int32_t n, int32_t m, int32_t method, uint32_t runFlags = OSTREL_RUN_GENERIC) {
        // Returns void because ASSERT_EQ leaves the function with a bare return. That ends build
        // alone and not the test, which is why the helpers that call it check HasFatalFailure
        // before they go on.
        grid = &tg;
        tg.captains = N;
        GridFunctionSlots& t = tg.t;
        fillSlots(t, N, gSend, gRecv, gBcast, gAllreduce, gRead, gWrite);
        t.clockMs = gClock;
        gridstuff = &t;
        // Sized once, before the loop takes any address inside a node. Growing the vector later
        // would move the nodes and break those pointers. The index is the rank: Captains 0 to N -
        // 1, the General N.
        nodes.resize(static_cast<size_t>(N) + 1);
        for (int32_t r = 0; r <= N; ++r) {
            Node& nd = nodes[static_cast<size_t>(r)];
            QOVPoolParams pp{};
            pp.flags = QOV_POOL_SERIAL;
            nd.pool = k.h->qovPoolCreate(k.h, &pp, L"GridTestPool", nullptr);
            NodeState& ns = nd.ns;
            ns.base.pool = nd.pool;
            // Only the General has a client channel, and the grid of threads itself is passed as
            // that channel. Captains get null and receive client data from the General.
            ns.client = r == N ? reinterpret_cast<QovGridChannel*>(&tg) : nullptr;
            ns.ownRank = r;
            ns.generalRank = N;
            ns.captains = N;
            ns.isGeneral = r == N ? 1 : 0;
            ns.workers = kWorkers;
            ns.horizons = 1;
            ns.activeCount = N;
            ns.options.runType = OSTREL_TASK_PRICE;
            ns.options.threadsPerNode = T;
            ns.options.historyRows = m;
            ns.options.runFlags = runFlags;
            // Two leading columns come before the risk factors in a state record, so with n = 2
            // the row is 4 wide and the factors sit at indices 2 and 3, where ClientStates::held
            // reads them.
            ns.options.marketRowWidth = n + 2;
            nd.cube.riskFactors = n;
            nd.cube.StateGenMethod = method;
            ns.cubes = &nd.cube;
            nd.rows.assign(static_cast<size_t>(N), OstrelRowAssignment{});
            nd.active.assign(static_cast<size_t>(N), 1);
            // Filled completely before data() is taken below, because push_back may move the
            // storage.
            for (int32_t a = 0; a < N; ++a) nd.activeList.push_back(a);
            if (r == N) {
                nd.g.node = &ns;
                nd.g.intMap = maps[0];
                nd.g.doubleMap = maps[1];
                nd.g.active = nd.active.data();
                nd.g.activeList = nd.activeList.data();
            } else {
                nd.c.node = &ns;
                nd.c.rows = nd.rows.data();
                nd.c.isActive = 1;
                nd.c.stateRow = nd.base;
                // Done last for a Captain, when its pool, options, cube and row assignments are
                // already in place.
                ASSERT_EQ(CaptainComputeCreate(&nd.c), QOV_OK);
            }
        }
    }
    // The General has the highest rank, so it is the last element.
    Node& general() { return nodes.back(); }
    Node& captain(int32_t r) { return nodes[static_cast<size_t>(r)]; }
    Stream client() { return Stream{tg.client}; }

    /* Run gen on the General and cap on every Captain, each on its own thread; their results. */
    template <class Gen, class Cap>
    std::vector<QovStatus> run(Gen gen, Cap cap) {
        // The status vector has its full size before the threads start and each thread writes only
        // the element of its own rank, so no lock is needed; it is read after the joins.
        const int32_t N = tg.captains;
        std::vector<QovStatus> st(static_cast<size_t>(N) + 1, QOV_OK);
        std::vector<std::thread> th;
        for (int32_t r = 0; r < N; ++r)
            th.emplace_back([&, r] {
                // The rank is set before the node's code runs on this thread. The loop variable r
                // is captured by value, as the thread may start after the loop has moved on.
                tRank = r;
                st[static_cast<size_t>(r)] = cap(&captain(r).c);
            });
        th.emplace_back([&] {
            tRank = N;
            st[static_cast<size_t>(N)] = gen(&general().g);
        });
        // The threads hold references to st, gen and cap, which live in this call, so none may
        // outlast it. Joining also makes their writes visible to the checks that follow.
        for (std::thread& x : th) x.join();
        EXPECT_FALSE(tg.broken) << "a node waited for a transfer that never came";
        return st;
    }
};

/* ======================================================= Band rule */

TEST(CovBands, SquareRootBandsHoldAboutEqualShares) {
    // Row r of the packed triangle holds n + 1 - r doubles, so equal shares need unequal row
    // counts. For n = 9 and G = 4 the 55 doubles split into 10 + 9 = 19, 8, 7 + 6 = 13 and 5 + 4 +
    // 3 + 2 + 1 = 15.
    const struct { int32_t n, G; std::vector<std::pair<int32_t, int32_t>> bands; } cases[] = {
        {9, 4, {{0, 2}, {2, 3}, {3, 5}, {5, 10}}},
        {4, 4, {{0, 1}, {1, 2}, {2, 3}, {3, 5}}},
        {2, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}}},   /* n + 1 < G: the last threads hold nothing */
        {0, 2, {{0, 1}, {1, 1}}},
        {5, 1, {{0, 6}}},
    };
    for (const auto& c : cases) {
        int32_t covered = 0;
        for (int32_t g = 0; g < c.G; ++g) {
            int32_t first = -1, end = -1;
            covBandBounds(c.n, c.G, g, &first, &end);
            EXPECT_EQ(std::make_pair(first, end), c.bands[static_cast<size_t>(g)]) << "n " << c.n << " G " << c.G << " g " << g;
            covered += end - first;
        }
        // Row 0, which carries the count and the sums, is a row like the others, so the bands must
        // add up to n + 1 rows and not n.
        EXPECT_EQ(covered, c.n + 1);
    }
    // The last entry is 200000001 * 200000002 / 2, far past 32 bits, so the size has to be
    // computed in 64-bit arithmetic. An empty band such as 10 to 10 gives 0.
    const struct { int32_t n, first, end; int64_t doubles; } sizes[] = {
        {9, 0, 2, 19}, {9, 2, 3, 8}, {9, 3, 5, 13}, {9, 5, 10, 15}, {9, 10, 10, 0},
        {200000000, 0, 200000001, 20000000300000001LL},
    };
    for (const auto& s : sizes) EXPECT_EQ(covBandDoubles(s.n, s.first, s.end), s.doubles) << s.n << " " << s.first;
    EXPECT_GT(covBandDoubles(200000000, 0, 200000001), COV_BAND_LIMIT) << "such a band is refused";
    OSTREL_OPTIONS o{};
    // Zero, negative and NaN all fall back to 1e-8, and a positive value is used as given. NaN
    // needs its own case because every ordered comparison with it is false, so a plain "not
    // positive" test written as t <= 0 would let it through.
    const struct { double given, used; } tol[] = {{0, 1e-8}, {-1, 1e-8}, {std::nan(""), 1e-8}, {1e-6, 1e-6}};
    for (const auto& t : tol) {
        o.singularTolerance = t.given;
        EXPECT_EQ(covTolerance(o), t.used);
    }
}

/* ======================================================= Covariance from history rows */

/* History rows of 4 risk factors, the last 2 x1 - x2 + 3; optional missing values. */
std::vector<std::vector<double>> historyRows(int32_t m) {
    std::vector<std::vector<double>> rows;
    for (int32_t k = 0; k < m; ++k) {
        // The fourth column built from x1 and x2 is an exact linear combination; the constant 3
        // drops out of the covariance. Its remaining variance after the first factors is therefore
        // only rounding, and the factorization must reject it.
        const double x1 = std::sin(1.3 * k) + 0.1 * k, x2 = std::cos(0.7 * k) * 2.0, x3 = std::sin(0.37 * k * k) + 5.0;
        rows.push_back({x1, x2, x3, 2 * x1 - x2 + 3});
    }
    return rows;
}

/* Sample means, covariance (divisor m - 1) and its upper Cholesky factor with singular factors zeroed. */
struct Reference {
    int32_t n;
    std::vector<double> mean, cov, lt;   /* cov n x n; lt n x n upper, row-major */
    std::vector<int32_t> absent;
    // Takes complete rows only: there is no handling of NaN, and at least two rows are needed for
    // the divisor m - 1. Means come first in a pass of their own, then the centred products, which
    // is independent of the X'X route taken by the tested code.
    explicit Reference(const std::vector<std::vector<double>>& rows) {
        n = static_cast<int32_t>(rows[0].size());
        const double m = static_cast<double>(rows.size());
        mean.assign(static_cast<size_t>(n), 0);
        cov.assign(static_cast<size_t>(n * n), 0);
        for (const auto& r : rows)
            for (int32_t j = 0; j < n; ++j) mean[static_cast<size_t>(j)] += r[static_cast<size_t>(j)] / m;
        for (const auto& r : rows)
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    cov[static_cast<size_t>(i * n + j)] +=
                        (r[static_cast<size_t>(i)] - mean[static_cast<size_t>(i)]) * (r[static_cast<size_t>(j)] - mean[static_cast<size_t>(j)]) / (m - 1);
        lt.assign(static_cast<size_t>(n * n), 0);
        absent.assign(static_cast<size_t>(n), 0);
        // The factorization consumes a copy. The untouched cov is still needed, both as the scale
        // of the singularity test and for the callers that compare against it.
        std::vector<double> a = cov;
        for (int32_t i = 0; i < n; ++i) {
            double d = a[static_cast<size_t>(i * n + i)];
            // What is left of a factor's variance is compared with its original variance, so the
            // test does not depend on the factor's units. The comparison includes equality, so a
            // constant column with 0 <= 0 is dropped too.
            if (d <= 1e-8 * cov[static_cast<size_t>(i * n + i)]) {
                absent[static_cast<size_t>(i)] = 1;
                // The row in lt stays zero and nothing is subtracted from the later factors, which
                // then behave as if this one did not exist.
                continue;
            }
            d = std::sqrt(d);
            for (int32_t j = i; j < n; ++j) lt[static_cast<size_t>(i * n + j)] = a[static_cast<size_t>(i * n + j)] / d;
            for (int32_t j = i + 1; j < n; ++j)
                for (int32_t k2 = i + 1; k2 < n; ++k2)
                    a[static_cast<size_t>(j * n + k2)] -= lt[static_cast<size_t>(i * n + j)] * lt[static_cast<size_t>(i * n + k2)];
        }
    }
};

// The bound is absolute, 1e-12, up to magnitude 1 and relative beyond it: for a wanted 500 it is
// 5e-10. A NaN on either side makes the comparison false and fails.
void expectNear(double got, double want, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), 1e-12 * std::max(1.0, std::fabs(want))) << what << ": " << got << " against " << want;
}

/* ======================================================= One thread's band, task by task */

/* A band over rows first..end-1 of n factors with its own storage, as a thread holds it. */
struct OwnBand {
    // The band's pointers lead into the vectors of the same object, so an OwnBand must not be
    // copied: the copy's band would still work on the original's storage.
    CovBand b{};
    std::vector<double> rows, baseline;
    std::vector<int32_t> counts;
    std::vector<char> flags;
    OwnBand(int32_t n, int32_t first, int32_t end) {
        covBandInit(&b, n, first, end, 1e-8);
        // For n = 2 the rows 0 to 2 take 3 + 2 + 1 = 6 doubles; the band of rows 1 and 2 takes 2 +
        // 1 = 3.
        rows.assign(static_cast<size_t>(covBandDoubles(n, first, end)), 0.0);
        // One count for each column from first to n, not for each row of the band: a row reaches
        // to the last column, so its sums involve columns that later bands own.
        counts.assign(static_cast<size_t>(n + 1 - first), 0);
        flags.assign(static_cast<size_t>(end - first), '1');
        // NaN marks a row whose threshold has not been set yet; the tests below look for it to
        // prove that a rejected pivot left the band alone. Row 0 starts at -1 instead.
        baseline.assign(static_cast<size_t>(end - first), std::nan(""));
        if (first == 0) baseline[0] = -1.0;
        b.rows = rows.data();
        b.size = static_cast<int64_t>(rows.size());
        b.counts = counts.data();
        b.flags = flags.data();
        b.baseline = baseline.data();
    }
    /* history rows (x1..xn), NaN for a missing value: counted out and added as 0 */
    void accumulate(const std::vector<std::vector<double>>& hist) {
        // The leading 1 turns row 0 of X'X into the number of rows followed by the column sums. A
        // missing value goes in as 0 with its presence mark cleared, since a NaN in the data would
        // spoil each sum it enters.
        for (const auto& r : hist) {
            std::vector<double> x{1.0};
            std::vector<uint8_t> present{1};
            for (double v : r) {
                x.push_back(std::isnan(v) ? 0.0 : v);
                present.push_back(std::isnan(v) ? 0 : 1);
            }
            covAccumulate(&b, x.data(), present.data());
        }
    }
    /* every pivot in ascending order from a copy of the owner's row, then the scaling */
    void factor() {
        // Ascending order matters: a row may serve as pivot only after all earlier pivots have
        // been taken out of it.
        for (int32_t i = 0; i <= b.n; ++i) {
            const double* own = covBandRow(&b, i, false);
            // The pivot is copied because covEliminate writes to the band it was read from; the
            // copy keeps its values fixed for the whole step.
            std::vector<double> p(own, own + (b.n + 1 - i));
            covEliminate(&b, p.data(), i);
        }
        // Last, because the eliminations work on unscaled rows. Scaling first would turn row 0
        // from counts and sums into 1 and the means.
        covScale(&b);
    }
};

TEST(CovBandTasks, TwoFactorsOnOneThreadGiveMeansAndTheCholeskyFactorWithMissingAndDependentColumns) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<std::vector<double>> hist;
        std::vector<int32_t> counts;      /* columns 0..2 */
        std::vector<char> flags;          /* rows 0..2 after the factor */
        int32_t accepted;                 /* pivots accepted, row 0 among them */
    };
    // The second case differs from the first only in a missing x2 where the first has 0, so the
    // sum stays 11 and just the count changes: the mean goes from 11 / 5 = 2.2 to 11 / 4 = 2.75.
    // In the third, x1 explains x2 entirely, so its pivot falls to zero. In the fourth the count
    // is 0 and the mean is expected as 0, not NaN.
    const std::vector<Case> cases = {
        {"plain", {{1, 2}, {2, 1}, {4, 0}, {3, 5}, {0, 3}}, {5, 5, 5}, {'1', '1', '1'}, 3},
        {"x2 missing in one row", {{1, 2}, {2, 1}, {4, nan}, {3, 5}, {0, 3}}, {5, 5, 4}, {'1', '1', '1'}, 3},
        {"x2 = 2 x1 + 1", {{1, 3}, {2, 5}, {4, 9}, {3, 7}, {0, 1}}, {5, 5, 5}, {'1', '1', '0'}, 2},
        {"x2 never present", {{1, nan}, {2, nan}, {4, nan}, {3, nan}, {0, nan}}, {5, 5, 0}, {'1', '1', '0'}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnBand band(2, 0, 3);
        ASSERT_EQ(band.rows.size(), 6u) << "rows 0 to 2 of two factors";
        band.accumulate(c.hist);
        EXPECT_EQ(band.counts, c.counts);
        /* a missing value adds nothing: row 0 holds the sums with it as 0, row 2 the sum of squares */
        double s1 = 0, s2 = 0, s22 = 0;
        for (const auto& r : c.hist) {
            s1 += r[0];
            if (!std::isnan(r[1])) s2 += r[1], s22 += r[1] * r[1];
        }
        // Packed positions for two factors: 0 to 2 are row 0, 3 and 4 are row 1, and 5 is the
        // single element of row 2.
        expectNear(band.rows[0], 5.0, "count of rows");
        expectNear(band.rows[1], s1, "sum of x1");
        expectNear(band.rows[2], s2, "sum of x2");
        expectNear(band.rows[5], s22, "sum of x2 squared");
        // Works in place: the sums checked above are replaced by the means and the factor, so the
        // checks before and after this call read the same positions with different meanings.
        band.factor();
        EXPECT_EQ(band.flags, c.flags);
        EXPECT_EQ(band.b.accepted, c.accepted);
        expectNear(band.rows[0], 1.0, "row 0 starts with 1");
        expectNear(band.rows[1], s1 / c.counts[1], "mean of x1");
        expectNear(band.rows[2], c.counts[2] != 0 ? s2 / c.counts[2] : 0.0, "mean of x2 over its own count");
        if (c.flags[2] == '0') {
            expectNear(band.rows[5], 0.0, "a dropped row is zero");
        }
        // The reference cannot take missing values, so the comparison is limited to cases with
        // full counts. The dependent case qualifies as well, and there the wanted L'(2,2) is 0.
        if (c.counts == std::vector<int32_t>{5, 5, 5}) {
            /* complete rows: the sample covariance's upper factor */
            const Reference ref(c.hist);
            expectNear(band.rows[3], ref.lt[0], "L'(1,1)");
            expectNear(band.rows[4], ref.lt[1], "L'(1,2)");
            expectNear(band.rows[5], ref.lt[3], "L'(2,2)");
            if (c.flags[2] == '1') {
                // Products of the upper factor's columns. In the plain case the factor is about
                // 1.5811, -0.4743 and 1.8641, which gives a covariance of -0.75 and a variance of
                // 0.225 + 3.475 = 3.7.
                const double cov12 = band.rows[3] * band.rows[4], cov22 = band.rows[4] * band.rows[4] + band.rows[5] * band.rows[5];
                expectNear(cov12, ref.cov[1], "L L' gives the covariance");
                expectNear(cov22, ref.cov[3], "L L' gives the variance");
            }
        }
    }
}

TEST(CovBandTasks, EmptyBandsAndPivotsOutsideOrBelowTheToleranceLeaveABandAlone) {
    /* more threads than rows: the threads past row n own nothing and every task ends at once with 0 */
    int32_t first = -1, end = -1;
    covBandBounds(2, 5, 3, &first, &end);
    ASSERT_EQ(first, end);
    // The context has neither owner nor task, so the task has to notice the empty band before it
    // follows either pointer.
    ThreadCtx t{};
    t.bandStart = first;
    t.bandEnd = end;
    EXPECT_EQ(CovAccumulateTask(&t), QOV_OK);
    EXPECT_EQ(t.bandRows, nullptr) << "no band is made for an empty thread";
    CovBand none{};
    covBandInit(&none, 2, first, end, 1e-8);
    // A pivot that would be accepted by its size, which leaves the empty band as the only reason
    // for nothing to happen.
    const double p[3] = {4.0, 1.0, 2.0};
    covEliminate(&none, p, 0);
    covScale(&none);
    EXPECT_EQ(none.accepted, 0);

    /* a band past the limit is refused as out of memory before anything is allocated */
    QovrskPrivate huge{};
    // The factor count agrees with the band of 200000001 rows set below, so it is the size of the
    // band that leads to the refusal and not a mismatch between the two.
    huge.shape.riskFactors = 200000000;
    ThreadCtx big{};
    big.owner = &huge;
    big.bandStart = 0;
    big.bandEnd = 200000001;
    EXPECT_EQ(CovAccumulateTask(&big), QOV_S_NOMEM);
    EXPECT_EQ(big.bandRows, nullptr);
    EXPECT_EQ(big.bandCapacity, 0);

    /* rows 1 and 2 on a thread that does not own row 0 */
    const std::vector<std::vector<double>> hist = {{1, 2}, {2, 1}, {4, 0}, {3, 5}};
    struct Case {
        const char* what;
        double diagonal;    /* element 0 of pivot row 0 */
        int32_t pivot;
        bool changes;
    };
    // The limit is 1e-8 and a pivot exactly on it is still used, while 5e-9 is ignored. Pivot 3 is
    // large enough but lies behind rows 1 and 2, which elimination can no longer affect.
    const Case cases[] = {
        {"a pivot below the tolerance", 5e-9, 0, false},
        {"a pivot at the tolerance", 1e-8, 0, true},
        {"a pivot after the band", 4.0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnBand band(2, 1, 3);
        band.accumulate(hist);
        const std::vector<double> rows = band.rows;
        const std::vector<double> baseline = band.baseline;
        const double pivot[3] = {c.diagonal, 10.0, 1.0};
        covEliminate(&band.b, pivot, c.pivot);
        // The pivots used here, 0 and 3, are not rows of this band, so the mark stays 0 even in
        // the case where the pivot does change the rows.
        EXPECT_EQ(band.b.acceptedFlag, 0);
        if (c.changes) {
            EXPECT_NE(band.rows, rows);
            EXPECT_FALSE(std::isnan(band.baseline[0]));
        } else {
            // Compared byte by byte, as the band must be untouched and not merely close. The
            // thresholds are tested with isnan because NaN does not compare equal to itself.
            EXPECT_EQ(std::memcmp(band.rows.data(), rows.data(), rows.size() * 8), 0);
            EXPECT_TRUE(std::isnan(band.baseline[0]) && std::isnan(band.baseline[1])) << "no threshold is set";
            EXPECT_EQ(band.flags, (std::vector<char>{'1', '1'}));
        }
    }
}

/* Stream the history rows; rows sent == rows.size() unless fewer are given. */
void streamHistory(Stream s, const std::vector<std::vector<double>>& rows) {
    // Each row is its length in bytes, 32 for four factors, followed by the values. A length of 0
    // ends the history.
    for (const auto& r : rows) {
        s.i32(static_cast<int32_t>(r.size() * 8));
        s.f64(r.data(), r.size());
    }
    s.i32(0);
}

// Runs the estimation from history rows. The number of rows announced in the options, m, is
// separate from the rows sent, so that short histories can be tried.
struct Covariance : Grid {
    /* Steps 3 and the Captains' phases of method 6 or 10 on N x T. */
    std::vector<QovStatus> estimate(int32_t N, int32_t T, int32_t method, const std::vector<std::vector<double>>& rows,
                                    int32_t m) {
        build(N, T, 4, m, method);
        if (HasFatalFailure()) return {};
        streamHistory(client(), rows);
        return run([](GeneralNode* g) { return GenMakeXpX(g); },
                   [](CaptainNode* c) {
                       // The phases need the finished X'X, so they start only when the
                       // accumulation succeeded; otherwise its status is returned as the Captain's
                       // result.
                       QovStatus st = CovMakeXpX(c);
                       return st == QOV_OK ? CovCaptainPhases(c) : st;
                   });
    }
};

TEST_F(Covariance, FactorMeansAndNotPresentFlagsMatchTheReferenceOnEveryCaptain) {
    const auto rows = historyRows(40);
    const Reference ref(rows);
    // Guards the test's own data: unless the reference drops exactly the fourth factor, the checks
    // on the flags below would prove nothing.
    ASSERT_EQ(ref.absent, (std::vector<int32_t>{0, 0, 0, 1}));
    /* the X'X additions follow the history's order whatever the grid's shape: 2 x 2 gives 1 x 1's factor to the bit */
    constexpr size_t kPacked = 15;   /* row 0 and the upper triangle of 4 factors */
    std::vector<uint64_t> single;
    // The 1 x 1 shape has to come first, since its bits are stored in single and the 2 x 2 shape
    // is compared with them.
    for (auto [N, T] : {std::pair{1, 1}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(N) + " Captains x " + std::to_string(T) + " threads");
        reset();
        const auto st = estimate(N, T, 6, rows, 40);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        for (int32_t r = 0; r < N; ++r) {
            CaptainNode* c = &captain(r).c;
            EXPECT_EQ(c->node->pivotCount, 4) << "row 0 and the three independent factors";
            double* P = nullptr;
            ASSERT_EQ(ValueGet(computeOf(c), CV_XPX, &P, nullptr), QOV_OK);
            const int32_t* absent = computeOf(c)->riskFactorMap;
            ASSERT_NE(absent, nullptr);
            expectNear(P[0], 1.0, "row 0 starts with 1");
            std::vector<uint64_t> bits(kPacked);
            // Copied into integers so that equality means identical bits. Comparing doubles would
            // accept 0 and -0 as equal and would reject identical NaNs.
            std::memcpy(bits.data(), P, kPacked * sizeof(double));
            if (N == 1) {
                single = bits;
            } else {
                EXPECT_EQ(bits, single) << "Captain " << r << " of 2 x 2 differs from 1 x 1";
            }
            for (int32_t j = 0; j < 4; ++j) expectNear(P[1 + j], ref.mean[static_cast<size_t>(j)], "mean");
            for (int32_t i = 1; i <= 4; ++i) {
                EXPECT_EQ(absent[i - 1], ref.absent[static_cast<size_t>(i - 1)]) << "factor " << i;
                // Start of packed row i when row 0 has 5 elements: 5, 9, 12 and 14 for i = 1 to 4.
                // For i = 3 that is 15 - 3 = 12. The flags and the reference have no row 0, hence
                // the i - 1 in their indices.
                const double* row = P + (i * 5 - i * (i - 1) / 2);
                for (int32_t k = i; k <= 4; ++k)
                    expectNear(row[k - i], ref.lt[static_cast<size_t>((i - 1) * 4 + (k - 1))],
                               "L' (" + std::to_string(i) + "," + std::to_string(k) + ") on Captain " + std::to_string(r));
            }
        }
    }
}

TEST_F(Covariance, TheBaseCaptainAssemblesTheCovarianceOfMethod10) {
    const auto rows = historyRows(40);
    const Reference ref(rows);
    for (auto [N, T] : {std::pair{1, 1}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(N) + " Captains x " + std::to_string(T) + " threads");
        reset();
        const auto st = estimate(N, T, 10, rows, 40);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        const CubeRecord& cube = captain(0).cube;
        ASSERT_NE(cube.covariance, nullptr);
        // The lower triangle of four factors with its diagonal, 4 * 5 / 2. The loops below also
        // cover the dependent fourth factor: dropped from the factorization, it must still get its
        // full variance and covariances.
        EXPECT_EQ(cube.covCount, 10);
        EXPECT_EQ(cube.covPresent, 1);
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t k = 0; k <= j; ++k)
                expectNear(cube.covariance[zisub(j, k)], ref.cov[static_cast<size_t>(j * 4 + k)],
                           "V(" + std::to_string(j) + "," + std::to_string(k) + ")");
        for (int32_t r = 1; r < N; ++r) EXPECT_EQ(captain(r).cube.covariance, nullptr) << "only the base Captain";
    }
}

/* Fewer rows than factors, a column without values, rows the client does not send. */
TEST_F(Covariance, ShortHistoriesEmptyColumnsAndMissingRowsAsThePartsGiveThem) {
    struct Case {
        const char* what;
        int32_t announced;                     /* m of the options */
        std::vector<std::vector<double>> rows; /* rows the client sends */
        int32_t pivots;                        /* R after the distribution */
        std::vector<int32_t> absent;
    };
    const double nan = std::nan("");
    // Three rows leave at most two independent centred columns, so with row 0 three pivots are
    // accepted. In the second case the empty column costs one of five pivots. In the third, one of
    // six announced rows never arrives and the means must still divide by five: x1 sums to 10 and
    // its mean is 2, not 10 / 6.
    const std::vector<Case> cases = {
        {"m <= n stops after R + 1 rows", 3, {{1, 2, 4, 1}, {2, 1, 3, 7}, {4, 0, 1, 2}}, 3, {0, 0, 0, 1}},
        {"a column with no values", 5, {{1, nan, 4, 1}, {2, nan, 3, 7}, {4, nan, 1, 2}, {3, nan, 8, 5}, {0, nan, 2, 9}},
         4, {0, 1, 0, 0}},
        {"rows not sent add nothing", 6, {{1, 2, 4, 1}, {2, 1, 3, 7}, {4, 0, 1, 2}, {3, 5, 8, 5}, {0, 3, 2, 9}}, 5,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (auto [N, T] : {std::pair{1, 1}, std::pair{2, 2}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(N) + " x " + std::to_string(T));
            reset();
            const auto st = estimate(N, T, 6, c.rows, c.announced);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            // The last Captain, which on two Captains is not the base one, so the result must have
            // been distributed to be found here.
            CaptainNode* cp = &captain(N - 1).c;
            EXPECT_EQ(cp->node->pivotCount, c.pivots);
            const int32_t* absent = computeOf(cp)->riskFactorMap;
            ASSERT_NE(absent, nullptr);
            EXPECT_EQ(std::vector<int32_t>(absent, absent + 4), c.absent);
            double* P = nullptr;
            ValueGet(computeOf(cp), CV_XPX, &P, nullptr);
            if (c.absent[1] != 0) expectNear(P[2], 0.0, "the mean of an empty column");
            // Only the third case announces six rows; its rows are complete, so the reference can
            // be computed from them.
            if (c.announced == 6) {
                const Reference ref(c.rows);
                for (int32_t j = 0; j < 4; ++j) expectNear(P[1 + j], ref.mean[static_cast<size_t>(j)], "mean over the rows sent");
                expectNear(P[5], ref.lt[0], "first factor entry over the rows sent");
            }
        }
    }
}

TEST_F(Covariance, ABadRowLengthOrARowBeyondTheAnnouncedOnesFailsTheGeneralWithoutLeavingTheCaptainsWaiting) {
    for (bool beyond : {false, true}) {
        SCOPED_TRACE(beyond ? "a row beyond m" : "a row of the wrong length");
        reset();
        // Announces three rows of four factors, so a valid row is 32 bytes and the fourth row is
        // the first one too many.
        build(2, 1, 4, 3, 6);
        Stream s = client();
        const double row[4] = {1, 2, 3, 4};
        for (int32_t k = 0; k < (beyond ? 4 : 1); ++k) {
            s.i32(32);
            s.f64(row, 4);
        }
        if (!beyond) {
            s.i32(24);
            s.f64(row, 3);
        }
        s.i32(0);
        // The Captains stop after the accumulation. They are expected to succeed although the
        // General fails, so the General has to serve the announced rows even after it has found
        // the error.
        const auto st = run([](GeneralNode* g) { return GenMakeXpX(g); }, [](CaptainNode* c) { return CovMakeXpX(c); });
        EXPECT_EQ(st[2], QOV_S_BADARG);
        EXPECT_EQ(st[0], QOV_OK) << "the Captains got their m rows";
        EXPECT_EQ(st[1], QOV_OK);
    }
}

/* ======================================================= Client covariance (step 24) */

struct ClientCovariance : Grid {
    /* The packed lower triangle of the rows given (row r: r + 1 doubles), in the order given. */
    std::vector<QovStatus> send(int32_t N, int32_t method, int32_t L, const std::vector<std::pair<int32_t, std::vector<double>>>& rows) {
        // Three factors and no history rows, so the full triangle has 6 entries. The count L is
        // passed separately from the rows so that a wrong count can be sent.
        build(N, 1, 3, 0, method);
        if (HasFatalFailure()) return {};
        Stream s = client();
        s.i32(L);
        for (const auto& r : rows) {
            s.i32(r.first);
            s.f64(r.second.data(), r.second.size());
        }
        // Row numbers start at 0, so -1 can end the list. No length goes with a row, because row r
        // implies r + 1 doubles.
        s.i32(-1);
        return run([](GeneralNode* g) { return GeneralCovData(g); }, [](CaptainNode* c) { return CpnCovData(c); });
    }
};

TEST_F(ClientCovariance, TheGeneralsFactorReachesEveryCaptainWithSingularFactorsFlagged) {
    /* [[4, 2, 0], [2, 1, 0], [0, 0, 1e-8]], rows out of order: the second factor is left 0, the third is exactly 1e-8 */
    const std::vector<std::pair<int32_t, std::vector<double>>> rows = {{2, {0, 0, 1e-8}}, {0, {4}}, {1, {2, 1}}};
    // The first pivot gives 2 and 1, which leaves 1 - 1 = 0 for the second factor. The third keeps
    // its whole variance of 1e-8 and is still expected to be dropped, so the limit here is
    // absolute and includes equality; a limit relative to the factor's own variance would keep it.
    const auto st = send(2, 6, 6, rows);
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < 2; ++r) {
        CaptainNode* c = &captain(r).c;
        double* P = nullptr;
        ValueGet(computeOf(c), CV_XPX, &P, nullptr);
        const int32_t* absent = computeOf(c)->riskFactorMap;
        ASSERT_NE(P, nullptr);
        ASSERT_NE(absent, nullptr);
        // Row 0 is not counted on this path, unlike the estimate from history rows, where the
        // count includes it.
        EXPECT_EQ(c->node->pivotCount, 1);
        EXPECT_EQ(std::vector<int32_t>(absent, absent + 3), (std::vector<int32_t>{0, 1, 1}));
        const double want[10] = {0, 0, 0, 0, 2, 1, 0, 0, 0, 0};   /* row 0 zero, then L' by rows */
        for (int32_t e = 0; e < 10; ++e) expectNear(P[e], want[e], "P[" + std::to_string(e) + "]");
    }
}

TEST_F(ClientCovariance, Method10KeepsTheMatrixAsSentWithUnsentRowsZeroAndMissingValuesZeroed) {
    // Row 1 is never sent and the middle value of row 2 is missing. Packed by rows the result is
    // 4, then 0 0, then 1 0 9.
    const std::vector<std::pair<int32_t, std::vector<double>>> rows = {{2, {1, std::nan(""), 9}}, {0, {4}}};
    const auto st = send(2, 10, 6, rows);
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    // Both Captains must hold the matrix here, whereas the covariance estimated from history rows
    // is expected on the base Captain alone.
    for (int32_t r = 0; r < 2; ++r) {
        const CubeRecord& cube = captain(r).cube;
        ASSERT_NE(cube.covariance, nullptr);
        EXPECT_EQ(cube.covCount, 6);
        EXPECT_EQ(std::vector<double>(cube.covariance, cube.covariance + 6), (std::vector<double>{4, 0, 0, 1, 0, 9}));
    }
}

TEST_F(ClientCovariance, AWrongCountOrARowOutsideTheFactorsFailsEveryNode) {
    // Three factors need a count of 6 and row numbers 0 to 2. The General is the one that reads
    // the bad input, so the Captains can fail only if it passes the failure on to them.
    const struct {
        const char* what;
        int32_t L;
        std::vector<std::pair<int32_t, std::vector<double>>> rows;
    } cases[] = {
        {"no entries", 0, {}},
        {"a count that is not n(n+1)/2", 7, {}},
        {"row 3 of 3 factors", 6, {{0, {1}}, {3, {1, 2, 3, 4}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const auto st = send(2, 6, c.L, c.rows);
        for (QovStatus s : st) EXPECT_NE(s, QOV_OK);
    }
}

/* ======================================================= Client states (step 18) */

struct ClientStates : Grid {
    /* S states of n = 2 factors dealt over N Captains (active as given); records as the client sends them. */
    std::vector<QovStatus> deal(int32_t N, int32_t S, const std::vector<int32_t>& active, bool allStates,
                                const std::vector<int32_t>& lengths, int32_t after) {
        // Two factors, so a state record from the client is 16 bytes. Method 8 with one thread for
        // each Captain.
        build(N, 1, 2, 0, 8);
        if (HasFatalFailure()) return {};
        int32_t A = 0;
        for (int32_t r = 0; r < N; ++r) A += active[static_cast<size_t>(r)];
        for (Node& nd : nodes) {
            nd.ns.stateCount = S;
            nd.ns.activeCount = A;
            nd.ns.allStates = allStates ? 1 : 0;
            // Copied into the existing elements, because the General's active pointer refers to
            // this vector's storage.
            std::copy(active.begin(), active.end(), nd.active.begin());
        }
        for (int32_t r = 0; r < N; ++r) {
            CaptainNode* c = &captain(r).c;
            c->isActive = active[static_cast<size_t>(r)];
            // Position among the active Captains: with {1, 0, 1} Captain 2 has slot 1. Using the
            // rank instead would give the surplus states to the wrong Captains when one is
            // inactive.
            const int32_t slot = [&] {
                int32_t s = 0;
                for (int32_t q = 0; q < r; ++q) s += active[static_cast<size_t>(q)];
                return s;
            }();
            // Five states over three Captains give 2, 2 and 1; four states with {1, 0, 1} give 2,
            // 0 and 2. This has to agree with how the General deals, since the records are
            // allocated from it before the exchange starts.
            c->dealtStates = c->isActive == 0 ? 0 : allStates ? S : S / A + (slot < S % A ? 1 : 0);
            EXPECT_EQ(PerformTaskAllocateRfac(c, c->dealtStates), QOV_OK);
        }
        Stream s = client();
        s.i32(1);   /* change mode */
        int32_t value = 0;
        for (int32_t len : lengths) {
            s.i32(len);
            // A length of 24 gives three doubles; 0 and -1 are bare words that carry no data.
            std::vector<double> rec(static_cast<size_t>(len > 0 ? len / 8 : 0));
            // The values run 1, 2, 3 across all records, so the numbers a Captain ends up with
            // show which states it received and in what order.
            for (double& v : rec) v = ++value;
            s.f64(rec.data(), rec.size());
        }
        // INT32_MIN means that no closing word is sent, for streams that already end with a 0 or
        // -1 among the lengths.
        if (after != INT32_MIN) s.i32(after);
        return run([](GeneralNode* g) { return GeneralReceiveMarketStates(g); },
                   [](CaptainNode* c) { return CpnReceiveMarketStates(c); });
    }
    /* The factor values a Captain holds, state by state. */
    std::vector<double> held(int32_t r) {
        CaptainNode* c = &captain(r).c;
        std::vector<double> v;
        for (int32_t s = 0; s < c->dealtStates; ++s) {
            // The first two columns of the record are skipped. States that were dealt but never
            // received are expected to read as 0.
            const double* rec = GetMarketState(computeOf(c), 0, s, 0);
            v.push_back(rec[2]);
            v.push_back(rec[3]);
        }
        return v;
    }
};

TEST_F(ClientStates, StatesAreDealtInBlocksAndEveryNodeEndsAlike) {
    // States go out in consecutive blocks, not in turn. With an early 0, three of four states
    // arrive and Captain 1 keeps one empty record while the run still succeeds. After a bad length
    // the valid record that follows is read but not stored. A wrong closing word comes after both
    // states are in place, so they remain although the status is a stop.
    const struct {
        const char* what;
        int32_t N, S;
        std::vector<int32_t> active;
        bool all;
        std::vector<int32_t> lengths;
        int32_t after;
        QovStatus st;
        std::vector<std::vector<double>> held;
    } cases[] = {
        {"S mod A: the first Captains one more",
         3,
         5,
         {1, 1, 1},
         false,
         {16, 16, 16, 16, 16},
         0,
         QOV_OK,
         {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}}},
        {"an inactive Captain gets only the words",
         3,
         4,
         {1, 0, 1},
         false,
         {16, 16, 16, 16},
         0,
         QOV_OK,
         {{1, 2, 3, 4}, {}, {5, 6, 7, 8}}},
        {"an early 0 ends the exchange",
         2,
         4,
         {1, 1},
         false,
         {16, 16, 16, 0},
         INT32_MIN,
         QOV_OK,
         {{1, 2, 3, 4}, {5, 6, 0, 0}}},
        {"every Captain holds every state", 2, 2, {1, 1}, true, {16, 16}, 0, QOV_OK, {{1, 2, 3, 4}, {1, 2, 3, 4}}},
        {"the client stops the run", 2, 2, {1, 1}, false, {16, -1}, INT32_MIN, TWVS1_CONTROLLED_STOP, {{1, 2}, {0, 0}}},
        {"a record of the wrong length drains the rest",
         2,
         2,
         {1, 1},
         false,
         {24, 16},
         0,
         TWVS1_CONTROLLED_STOP,
         {{0, 0}, {0, 0}}},
        {"a word other than 0 after the last state",
         2,
         2,
         {1, 1},
         false,
         {16, 16},
         5,
         TWVS1_CONTROLLED_STOP,
         {{1, 2}, {3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const auto st = deal(c.N, c.S, c.active, c.all, c.lengths, c.after);
        // The General's status is included: it and the Captains have to agree on how the exchange
        // ended.
        for (QovStatus s : st) EXPECT_EQ(s, c.st);
        EXPECT_EQ(tg.clientAt, tg.client.size()) << "the client's stream is read to its end";
        for (int32_t r = 0; r < c.N; ++r) {
            EXPECT_EQ(held(r), c.held[static_cast<size_t>(r)]) << "Captain " << r;
            EXPECT_EQ(captain(r).c.changeMode, 1);
        }
    }
}

/* ======================================================= Monte Carlo records */

TEST(MonteCarloRecords, SettingsAndVariableEntriesHaveTheirExactBytes) {
    NodeState ns{};
    CubeRecord cube{};
    cube.riskFactors = 2;
    ns.cubes = &cube;
    ns.horizons = 3;
    double horizons[3] = {1, 2, 3};
    ns.horizonValues = horizons;
    ns.options.threadsPerNode = 4;
    ns.options.baseDate = 2.5;
    CaptainNode c{};
    c.node = &ns;
    c.dealtStates = 7;
    char text[] = "model";
    c.monteText = text;
    c.monteTextLength = 5;
    NameInfo vars[4] = {};
    const char* names[4] = {"_DATE_", "_HORIZON_", "RATE", "FX_EUR  "};
    // The entries are zeroed beforehand and only the characters are copied, so the names are
    // filled with zeros. FX_EUR keeps its two trailing blanks on purpose, for the length check
    // further down.
    for (int32_t i = 0; i < 4; ++i) {
        memcpy(vars[i].name, names[i], strlen(names[i]));
        vars[i].kind = 1;
        vars[i].attr[0] = 8;
        vars[i].attr[1] = 8 * i;
    }
    c.stateVars = vars;
    c.stateVarCount = 4;
    NameInfo extra{};
    memcpy(extra.name, "VOL", 3);
    extra.kind = 1;
    extra.attr[0] = 8;
    extra.attr[1] = 32;
    c.monteVars = &extra;
    c.monteVarCount = 1;
    MonteSettings s;
    // Filled with a non-zero pattern so that a byte which monteFillSettings fails to write shows
    // up in the comparisons that expect zeros.
    memset(&s, 0xEE, sizeof s);
    MonteVariable table[4];
    monteFillSettings(&c, &s, table, 4);
    /* the fields that are not addresses, as bytes */
    const uint8_t head[48] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  5, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 4, 64, 3, 0, 0, 0, 0, 0, 0, 0};
    // Compared as raw bytes because the position of each field matters, not only its value; a
    // reordered or resized member would fail here.
    EXPECT_EQ(memcmp(&s, head, sizeof head), 0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&s);
    const uint8_t at88[12] = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(bytes + 88, at88, sizeof at88), 0) << "4 entries, encoding 0 without an environment, 0 at 96";
    EXPECT_EQ(s.horizonValues, horizons);
    EXPECT_EQ(s.text, text);
    EXPECT_EQ(s.variables, table);
    EXPECT_EQ(s.driver, nullptr);
    // No history rows have been received at this point, so the fields for them must be written as
    // zero and not left with the fill pattern.
    for (int32_t i = 100; i < 120; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    /* with history rows received: their count at 104 and their doubles at 108 (date, RATE, FX_EUR, VOL) */
    c.monteRowCount = 3;
    // The same record is filled again, now with three history rows, so the fields checked as zero
    // above have to be replaced.
    monteFillSettings(&c, &s, table, 4);
    EXPECT_EQ(s.historyRows, 3);
    EXPECT_EQ(s.historyColumns, 4);
    // _HORIZON_ gets no column and _DATE_ becomes "date", so the offsets are assigned anew: RATE
    // moves from 16 to 8 and VOL from 32 to 24. The length of FX_EUR is 6, without its blanks,
    // though the blanks stay in the stored name.
    const struct { const char* name; int32_t length, offset; } want[4] = {{"date", 4, 0}, {"RATE", 4, 8}, {"FX_EUR  ", 6, 16}, {"VOL", 3, 24}};
    for (int32_t i = 0; i < 4; ++i) {
        // Starts as zeros so that the unused part of the name is compared too. The numbers fit in
        // one byte, so setting the lowest byte of each little-endian field is enough.
        uint8_t entry[48] = {};
        memcpy(entry, want[i].name, strlen(want[i].name));
        entry[32] = static_cast<uint8_t>(want[i].length);
        entry[36] = 1;
        entry[40] = 8;
        entry[44] = static_cast<uint8_t>(want[i].offset);
        EXPECT_EQ(memcmp(&table[i], entry, 48), 0) << "entry " << i;
    }
}

}  // namespace

namespace {

/*
** The band index ("CovAVL") of every pricing thread: built with the band
** at the first history row, it holds each band row by number at the
** address the packed layout gives, the rows are found through it (a row
** it lost is still found from the row lengths), and freeing the bands
** destroys it.
*/
TEST(CovBandIndex, EveryBandRowIsFoundThroughTheIndexBuiltWithTheBand) {
    constexpr int32_t K = 23;
    qovrsktest::Core c(3, K);
    ASSERT_EQ(c.start(), QOV_OK);
    std::vector<double> row(K + 1, 1.0);
    std::vector<uint8_t> present(K + 1, 1);
    // One task serves all the threads. It is run here on the test's own thread, one context after
    // another, so no worker has to be woken.
    ThreadTask task{};
    task.kind = TASK_COV_ACCUMULATE;
    task.data = row.data();
    task.extra = present.data();
    int32_t rows = 0;
    for (int32_t i = 0; i < c.q.threadCount; ++i) {
        ThreadCtx* t = c.q.threads[i];
        t->task = &task;
        ASSERT_EQ(CovAccumulateTask(t), QOV_OK);
        ASSERT_NE(t->rowTree, nullptr) << "thread " << i;
        // Walks the packed layout independently of the index: row 0 takes 24 doubles, row 1 takes
        // 23, and so on, so each address found by number is checked against its computed place.
        const double* at = t->bandRows;
        for (int32_t r = t->bandStart; r < t->bandEnd; ++r, ++rows) {
            EXPECT_EQ(covIndexedRow(t->rowTree, r), at) << "row " << r;
            EXPECT_EQ(GetRow(&c.q, r, 0), at) << "row " << r;
            at += K + 1 - r;
        }
        EXPECT_EQ(covIndexedRow(t->rowTree, t->bandEnd), nullptr) << "a row of the next band";
    }
    // Together the bands hold each of the 24 rows, row 0 included.
    EXPECT_EQ(rows, K + 1);
    /* the look-up asks the index first, and falls back to the row lengths for a row it does not hold */
    ThreadCtx* t = c.q.threads[0];
    const int32_t r = t->bandStart + 1;
    auto* node = static_cast<CovRowNode*>(t->rowTree->avl->find(t->rowTree->tree, &r));
    ASSERT_NE(node, nullptr);
    double* kept = node->at;
    // Deliberately points the entry at the band's first row. If GetRow returns this address, it
    // took it from the index; the row lengths would have led to the right one. The true address is
    // put back before the entry is removed.
    node->at = t->bandRows;
    EXPECT_EQ(GetRow(&c.q, r, 0), t->bandRows);
    node->at = kept;
    ASSERT_NE(t->rowTree->avl->remove(t->rowTree->tree, &r), nullptr);
    EXPECT_EQ(covIndexedRow(t->rowTree, r), nullptr);
    // With the entry gone, the address from the row lengths must equal the one the index held.
    EXPECT_EQ(GetRow(&c.q, r, 0), kept);
    /* a row its band dropped as singular: reported so, and skipped when rejected rows are */
    ThreadCtx* owner = c.q.threads[1];
    const int32_t dropped = owner->bandStart;
    ASSERT_NE(owner->bandFlags, nullptr);
    // Flags are indexed from the start of the band, so element 0 is the row named by dropped.
    owner->bandFlags[0] = '0';
    EXPECT_EQ(IsRowSingular(&c.q, dropped), 1);
    EXPECT_EQ(IsRowSingular(&c.q, dropped + 1), 0);
    EXPECT_EQ(IsRowSingular(&c.q, t->bandStart), 0);
    EXPECT_EQ(IsRowSingular(&c.q, K + 1), -1) << "no band holds it";
    // A non-zero last argument leaves out rejected rows; with 0 the same row is still returned.
    EXPECT_EQ(GetRow(&c.q, dropped, 1), nullptr);
    EXPECT_NE(GetRow(&c.q, dropped, 0), nullptr);
    // Destroys the indexes along with the bands, so the node and row addresses taken above are no
    // longer valid after this call.
    FreeXpX(&c.q);
    for (int32_t i = 0; i < c.q.threadCount; ++i) EXPECT_EQ(c.q.threads[i]->rowTree, nullptr);
}

}  // namespace
