/*
** The query run over a cube written by the cube writer and loaded back,
** with two class variables and integer prices: every header's row equals a
** per-state sum written out in the test, bit for bit, on one and on four
** pricing threads; no row is counted for a node without positions; the
** single-node shapes; the refusal of sensitivity queries; memory running
** out.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/control/ostrelrows.h"
#include "grid/merge/ostrelcq.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskinst.h"
#include "qov/dorvex.h"
#include "qov/hostapi.h"

namespace {

constexpr int32_t kPositions = 12;
constexpr int32_t kStates = 10;
constexpr int32_t V = 2, X = 1;

/* Value m of market state s of position p at horizon h (from 0), and its base-case values. */
double stateValue(int32_t p, int32_t s, int32_t m, int32_t h = 0) { return (p + 1) * (s + 1) * (m + 1) + 7 * (p % 3) + 500 * h * (p + 1); }
double baseValue(int32_t p, int32_t k) { return (p + 1) * 1000 + k; }

/*
** The price rows of P positions numbered from offset, written by T threads
** over kStates states at H horizons (each thread's row: its states horizon
** by horizon, then the base case), loaded into *rc.
*/
struct CubeRows {
    std::vector<int32_t> first, count;
    cbftest::Bytes slice;
    std::unique_ptr<cbftest::CubeCtxOn> cube;
    RowsContainer* rc = nullptr;

    CubeRows(QOVHandle* h, int32_t T, int32_t H, int32_t P, int32_t offset) {
        std::vector<int32_t> lengths;
        for (int32_t t = 0, at = 0; t < T; ++t) {
            const int32_t n = kStates / T + (t < kStates % T ? 1 : 0);
            first.push_back(at);
            count.push_back(n);
            at += n;
            lengths.push_back(H * n * V + (t == T - 1 ? V + X : 0));
        }
        slice = cbftest::pricesSlice(h, P, lengths, [this, H, offset](int32_t t, int32_t p, int32_t k) {
            const int32_t n = count[static_cast<size_t>(t)] * V;
            return k < H * n ? stateValue(p + offset, first[static_cast<size_t>(t)] + k % n / V, k % V, k / n)
                             : baseValue(p + offset, k - H * n);
        });
        cube = std::make_unique<cbftest::CubeCtxOn>(h, T, 0);
        const CbfImage image{slice.data(), slice.size()};
        EXPECT_EQ(qovrcbfInitSlice(cube->c, CBF_SLICE_PRICES, 1, &image), QOV_OK);
        EXPECT_EQ(qovrcbfLoadPriceDBlk(cube->c, lengths.data(), 0, 0, P, 0), QOV_OK);
        EXPECT_EQ(qovrrcInitRowsContainer(h, nullptr, 0, T, 0, &rc), QOV_OK);
        EXPECT_EQ(qovrrcLoadFromCubeFile(rc, cube->c), QOV_OK);
    }
    ~CubeRows() { qovrrcReleaseRowsContainer(&rc); }
};

/*
** A further cube of a Captain: its rows and level keys (position p's
** levels (offset + p) % 3 and (offset + p) % 2), and its query data.
*/
struct SubCube {
    CubeRows rows;
    std::vector<int32_t> a, b, levels;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};

    SubCube(QOVHandle* h, int32_t T, int32_t P, int32_t offset) : rows(h, T, 1, P, offset) {
        for (int32_t p = 0; p < P; ++p) {
            a.push_back((offset + p) % 3);
            b.push_back((offset + p) % 2);
        }
        levels.assign(static_cast<size_t>(P), 0);
        cols[0] = a.data();
        cols[1] = b.data();
        keys.rowCols = cols;
        keys.rowCap = P;
    }
};

/*
** A Captain of T pricing threads holding one cube of kPositions positions
** priced over kStates states at H horizons, one result set per horizon.
*/
struct Captain {
    qovrsktest::Core core;
    QOVPool* pool = nullptr;
    QoveavlExt* avl = nullptr;
    std::unique_ptr<CubeRows> own;
    RowsContainer* rc = nullptr;
    std::vector<int32_t> a, b, levels;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    CubeQueryCtx ctx{};
    int32_t positions;
    int32_t pass;
    QueryCubes q{};
    QOVJournal* jnl = nullptr;
    /* cubes added by addCube: the first cube's query data first */
    std::vector<std::unique_ptr<SubCube>> more;
    std::vector<CubeQueryCtx> all;
    std::vector<int32_t> passes;

    explicit Captain(int32_t T, int32_t H = 1, int32_t P = kPositions) : core(T), positions(P), pass(P) {
        EXPECT_EQ(core.start(), QOV_OK);
        QOVPoolParams pp{};
        pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"CaptQueryPool", nullptr);
        QOVJournalParams jp{};
        core.k.h->qovJnlCreate(core.k.h, &jp, L"CaptainErrJnl", &jnl);
        avl = reinterpret_cast<QoveavlExt*>(core.k.h->qovExtensionLoad(core.k.h, L"qoveavl", 7, nullptr, nullptr));
        own = std::make_unique<CubeRows>(core.k.h, T, H, positions, 0);
        rc = own->rc;
        for (int32_t p = 0; p < positions; ++p) {
            a.push_back(p % 3);
            b.push_back(p % 2);
        }
        levels.assign(positions, 0);
        cols[0] = a.data();
        cols[1] = b.data();
        keys.rowCols = cols;
        keys.rowCap = positions;
        ctx.positions = positions;
        ctx.resultSets = H;
        ctx.T1 = 2.0;
        ctx.T2 = 3.0;
        ctx.values = rc;
        ctx.levKeys = &keys;
        ctx.posLevels = levels.data();
        ctx.levelCount = positions;
        q.host = core.k.h;
        q.avl = avl;
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &ctx;
        q.passCounts = &pass;
        q.thread = core.q.threads[0];
        q.compute = &core.q;
        q.journal = jnl;
        q.worker = 3;
        q.V = V;
        q.X = X;
        q.totalStates = kStates;
        q.headerRows = H;
    }
    ~Captain() {
        FreeQueryMemory(&q);
        own.reset();
        more.clear();
        if (avl != nullptr) avl->base.release(&avl->base);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
    /*
    ** A further cube of P positions numbered on from the Captain's (one
    ** horizon), in the cell activePos of cells cells: the cells' result
    ** sets one after another.
    */
    void addCube(int32_t P, int32_t activePos, int32_t cells) {
        int32_t offset = positions;
        for (const auto& m : more) offset += static_cast<int32_t>(m->a.size());
        more.push_back(std::make_unique<SubCube>(core.k.h, core.q.threadCount, P, offset));
        SubCube& m = *more.back();
        if (all.empty()) all.push_back(ctx);
        CubeQueryCtx x = ctx;
        x.activePos = activePos;
        x.firstResultSet = activePos;
        x.cubeNumber = static_cast<int32_t>(all.size());
        x.positions = P;
        x.values = m.rows.rc;
        x.levKeys = &m.keys;
        x.posLevels = m.levels.data();
        x.levelCount = P;
        all.push_back(x);
        passes.assign(static_cast<size_t>(cells), 0);
        q.activeCubes = cells;
        q.cubeCount = static_cast<int32_t>(all.size());
        q.cubes = all.data();
        q.passCounts = passes.data();
    }
    QovStatus run(int32_t P, int32_t n, std::vector<int32_t> classIndex, int32_t kind = 0) {
        record = OSTREL_CROSINFO{};
        record.word0 = P;
        record.word4 = n;
        record.queryKind = kind;
        index = std::move(classIndex);
        levels.assign(positions, 0);
        for (auto& m : more) m->levels.assign(m->levels.size(), 0);
        return RunQuery(&q, pool, &record, index.data(), &rows, &headers, &classKeys, 1);
    }
    OSTREL_CROSINFO record{};
    std::vector<int32_t> index;
    int32_t rows = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
};

TEST(QueryRun, EveryHeaderRowIsThePerStateSumOfItsPositionsOnOneAndFourThreads) {
    for (int32_t T : {1, 4}) {
        SCOPED_TRACE(T);
        Captain r(T, 1, 20);
        ASSERT_EQ(r.run(2, 2, {-1, -1}), QOV_OK);
        ASSERT_EQ(r.rows, 6 * V) << "six combinations of the two variables, one row per output variable";
        std::vector<double> row(kStates + 1);
        for (int32_t h = 0; h < r.rows; ++h) {
            const QueryHeader& hd = r.headers[h];
            SCOPED_TRACE(h);
            const int32_t ka = r.classKeys[2 * h], kb = r.classKeys[2 * h + 1];
            std::vector<double> want(kStates + 1, 0.0);
            int32_t frequency = 0;
            for (int32_t p = 0; p < r.positions; ++p) {
                if (r.a[static_cast<size_t>(p)] != ka || r.b[static_cast<size_t>(p)] != kb) continue;
                ++frequency;
                EXPECT_EQ(r.levels[static_cast<size_t>(p)], hd.node);
                for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, hd.var);
                want[kStates] += baseValue(p, hd.var);
            }
            EXPECT_EQ(hd.frequency, frequency);
            EXPECT_EQ(hd.T1, 2.0);
            EXPECT_EQ(hd.T2, 3.0);
            ASSERT_NE(GetQueryRow(&r.q, &hd, row.data(), kStates + 1), nullptr);
            EXPECT_EQ(memcmp(row.data(), want.data(), sizeof(double) * (kStates + 1)), 0) << "bit for bit";
        }
        QueryHeader extra = r.headers[0];
        extra.var = V;
        ASSERT_NE(GetQueryRow(&r.q, &extra, row.data(), kStates + 1), nullptr);
        double extraWant = 0;
        for (int32_t p = 0; p < r.positions; ++p)
            if (r.a[static_cast<size_t>(p)] == r.classKeys[0] && r.b[static_cast<size_t>(p)] == r.classKeys[1]) extraWant += baseValue(p, V);
        EXPECT_EQ(row[0], extraWant) << "an extra value: the base-case part only";
        EXPECT_EQ(GetQueryRow(&r.q, &extra, row.data(), kStates), nullptr) << "a buffer too short";
        extra.node = 99;
        EXPECT_EQ(GetQueryRow(&r.q, &extra, row.data(), kStates + 1), nullptr);
        EXPECT_NE(GetQuerySample(&r.q, T - 1, &r.headers[0]), nullptr);
    }
}

/*
** Two cubes of 12 and 8 positions (numbered 0 to 19, each with its own
** rows and level keys): in one cell, as the sub-cubes of one joined cube,
** every set has one row per output variable, the per-state sum of both
** cubes' positions, and one result set; in two cells, as cubes held apart,
** each cube has its own rows and result set with its own positions' sums.
*/
TEST(QueryRun, CubesSharingACellAddIntoItsRowsAndCubesInCellsOfTheirOwnKeepTheirs) {
    struct Case {
        const char* name;
        int32_t secondCell;
        int32_t cells;
    };
    for (const Case& c : {Case{"one cell", 0, 1}, Case{"two cells", 1, 2}}) {
        for (int32_t T : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(T) + " threads");
            Captain r(T);
            r.addCube(8, c.secondCell, c.cells);
            ASSERT_EQ(r.run(2, 2, {-1, -1}), QOV_OK);
            EXPECT_EQ(QuerySlices(&r.q), c.cells);
            ASSERT_EQ(r.rows, 6 * V * c.cells) << "six combinations, one row per output variable and cell";
            std::vector<double> row(kStates + 1);
            for (int32_t h = 0; h < r.rows; ++h) {
                const QueryHeader& hd = r.headers[h];
                SCOPED_TRACE(h);
                const int32_t ka = r.classKeys[2 * h], kb = r.classKeys[2 * h + 1];
                EXPECT_EQ(hd.resultSet, hd.activePos);
                std::vector<double> want(kStates + 1, 0.0);
                int32_t frequency = 0;
                for (int32_t p = 0; p < 20; ++p) {
                    const int32_t cell = p < kPositions ? 0 : c.secondCell;
                    if (p % 3 != ka || p % 2 != kb || cell != hd.activePos) continue;
                    ++frequency;
                    for (int32_t st = 0; st < kStates; ++st) want[static_cast<size_t>(st)] += stateValue(p, st, hd.var);
                    want[kStates] += baseValue(p, hd.var);
                }
                EXPECT_EQ(hd.frequency, frequency);
                ASSERT_NE(GetQueryRow(&r.q, &hd, row.data(), kStates + 1), nullptr);
                EXPECT_EQ(memcmp(row.data(), want.data(), sizeof(double) * (kStates + 1)), 0) << "bit for bit";
            }
        }
    }
}

TEST(QueryRun, APrePassThenTheSecondPassKeepsTheFirstVariables) {
    Captain r(4);
    ASSERT_EQ(r.run(1, 1, {-1, -2}, 3), QOV_OK);
    ASSERT_EQ(r.rows, 3 * V);
    int32_t nodes = 0;
    EXPECT_EQ(RunQuerySecondary(&r.q, r.pool, &r.record, r.index.data(), V + 1, &r.rows, &r.headers, &r.classKeys, &nodes),
              0x803FC009u)
        << "more variables than the pre-pass summed";
    OSTREL_CROSINFO second = r.record;
    second.queryKind = 0;
    ASSERT_EQ(RunQuerySecondary(&r.q, r.pool, &second, r.index.data(), 1, &r.rows, &r.headers, &r.classKeys, &nodes), QOV_OK);
    EXPECT_EQ(nodes, 3);
    ASSERT_EQ(r.rows, 3) << "one variable per node";
    std::vector<double> row(kStates + 1);
    for (int32_t h = 0; h < r.rows; ++h) {
        const QueryHeader& hd = r.headers[h];
        EXPECT_EQ(hd.var, 0);
        std::vector<double> want(kStates + 1, 0.0);
        double extra = 0;
        for (int32_t p = 0; p < kPositions; ++p) {
            if (r.a[static_cast<size_t>(p)] != r.classKeys[2 * h]) continue;
            for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, 0);
            want[kStates] += baseValue(p, 0);
            extra += baseValue(p, V);
        }
        ASSERT_NE(GetQueryRow(&r.q, &hd, row.data(), kStates + 1), nullptr);
        EXPECT_EQ(row, want) << h;
        QueryHeader x = hd;
        x.var = 1;
        ASSERT_NE(GetQueryRow(&r.q, &x, row.data(), kStates + 1), nullptr);
        EXPECT_EQ(row[0], extra) << "the extra value follows the kept variables";
    }
    EXPECT_EQ(RunQuerySecondary(&r.q, r.pool, nullptr, r.index.data(), 1, &r.rows, &r.headers, &r.classKeys, &nodes),
              0x803FC009u);
}

TEST(QueryRun, AMissingValueMakesTheSumMissingAndLargeValuesSaturate) {
    Captain r(1);
    const int32_t L = kStates * V + V + X;
    std::vector<double> rows(static_cast<size_t>(kPositions) * L, 1.0);
    const uint64_t bits = 0xFFFFFE0000000000ull;
    memcpy(&rows[0], &bits, 8);                       /* position 0, state 0, variable 0 */
    rows[static_cast<size_t>(L) + 2] = 1.0e308;       /* position 1, state 1, variable 0 */
    RowsContainer* rc = nullptr;
    ASSERT_EQ(qovrrcInitRowsContainer(r.core.k.h, nullptr, 0, 1, 0, &rc), QOV_OK);
    const CbfPriceSource src{1, 0, nullptr, rows.data(), nullptr, -1};
    const ThreadRowLayout lay{0, L, 0, 0, 0};
    ASSERT_EQ(qovrrcLoadFromPrices(rc, kPositions, &src, &lay, nullptr, nullptr, nullptr, 0, 0), QOV_OK);
    r.ctx.values = rc;
    ASSERT_EQ(r.run(1, 1, {-1, -2}), QOV_OK);
    std::vector<double> row(kStates + 1);
    for (int32_t h = 0; h < r.rows; ++h) {
        if (r.headers[h].var != 0) continue;
        ASSERT_NE(GetQueryRow(&r.q, &r.headers[h], row.data(), kStates + 1), nullptr);
        uint64_t got = 0;
        memcpy(&got, &row[0], 8);
        if (r.headers[h].node == 0) {
            EXPECT_EQ(got, bits) << "the missing value stays";
            EXPECT_EQ(row[1], 4.0);
        } else if (r.headers[h].node == 1) {
            EXPECT_EQ(row[1], 1.7976931348623157e308) << "saturated";
            EXPECT_EQ(row[0], 4.0);
        }
    }
    FreeQueryMemory(&r.q);
    qovrrcReleaseRowsContainer(&rc);
}

TEST(QueryRun, SingleNodeShapesSensitivitiesAndCaptainsWithoutPositions) {
    Captain r(2);
    ASSERT_EQ(r.run(0, 0, {-2, -2}), QOV_OK);
    ASSERT_EQ(r.rows, V);
    EXPECT_EQ(r.headers[0].frequency, kPositions) << "no class variable: the pass count";
    std::vector<double> row(kStates + 1);
    ASSERT_NE(GetQueryRow(&r.q, &r.headers[1], row.data(), kStates + 1), nullptr);
    double want = 0;
    for (int32_t p = 0; p < kPositions; ++p) want += stateValue(p, 4, 1);
    EXPECT_EQ(row[4], want);

    ASSERT_EQ(r.run(1, 0, {2, -2}), QOV_OK) << "a fixed level only";
    ASSERT_EQ(r.rows, V);
    EXPECT_EQ(r.headers[0].frequency, 4) << "positions 2, 5, 8, 11";
    EXPECT_EQ(r.classKeys[0], 2);
    EXPECT_EQ(r.classKeys[1], -2);
    ASSERT_EQ(r.run(1, 0, {7, -2}), QOV_OK);
    EXPECT_EQ(r.rows, 0) << "no position has the level: no zero row";
    EXPECT_EQ(r.q.tree->count, 0);

    EXPECT_EQ(r.run(2, 2, {-1, -1}, 6), 0x803FC009u) << "sensitivities without their request are refused";
    EXPECT_EQ(r.jnl->lineCount(r.jnl), 1);
    r.ctx.positions = 0;
    EXPECT_EQ(r.run(2, 2, {-1, -1}), QOV_OK);
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(r.headers, nullptr);
}

/*
** The levels a grouping query leaves (-1 on the positions a fixed level
** kept out) stay until the filters run again; a query without grouping
** that follows compares the levels itself, so that every position of its
** fixed level adds in, whichever query came before.
*/
TEST(QueryRun, AQueryWithoutGroupingAfterAGroupingOneAddsEveryPositionOfItsLevel) {
    Captain r(2);
    ASSERT_EQ(r.run(2, 1, {-1, 0}), QOV_OK) << "by the first variable where the second is 0";
    ASSERT_EQ(r.rows, 3 * V);
    for (int32_t p = 0; p < kPositions; ++p)
        EXPECT_EQ(r.levels[static_cast<size_t>(p)] == SUBPORT_NOT_IN_QUERY, p % 2 == 1) << p;
    const struct {
        const char* what;
        int32_t P;
        std::vector<int32_t> index;
        int32_t positions;   /* those of level 0 in the fixed variables */
    } cases[] = {{"the first variable 0", 1, {0, -2}, 4}, {"no class variable", 0, {-2, -2}, kPositions}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r.record = OSTREL_CROSINFO{};
        r.record.word0 = c.P;
        r.index = c.index;
        ASSERT_EQ(RunQuery(&r.q, r.pool, &r.record, r.index.data(), &r.rows, &r.headers, &r.classKeys, 1), QOV_OK);
        ASSERT_EQ(r.rows, V);
        EXPECT_EQ(r.headers[0].frequency, c.positions);
        std::vector<double> row(kStates + 1);
        ASSERT_NE(GetQueryRow(&r.q, &r.headers[0], row.data(), kStates + 1), nullptr);
        double want = 0;
        for (int32_t p = 0; p < kPositions; ++p)
            if (c.P == 0 || p % 3 == 0) want += stateValue(p, 4, 0);
        EXPECT_EQ(row[4], want) << "the positions of the odd second level too";
    }
}

/*
** A base-cell cube whose two cells keep their positions' instruments, each
** with its presummed block per output variable (count, minimum, maximum,
** sum, sum of squares, sum of squares of the profit and loss) and its base
** case: cell 0 holds instruments 0, 1, 0, cell 1 instruments 2, 0, 2; the
** first entry of instrument 2 counted no state (its extremes are 0).
*/
struct InstrumentCells {
    static constexpr int32_t kW = 6 * V + V + X;    /* an entry's values */
    static constexpr int32_t kRow = kStates * V + V + X;
    std::vector<BaseCell> cells = std::vector<BaseCell>(2);
    std::vector<BaseCellPosition> entries = std::vector<BaseCellPosition>(6);
    std::vector<std::vector<double>> values;
    std::vector<double> cellValues = std::vector<double>(2 * kRow, 0.0);
    std::vector<int32_t> a = {0, 1}, b = {0, 0}, cellLevels = std::vector<int32_t>(2, 0), instLevels = std::vector<int32_t>(6, 0);
    std::vector<int32_t> instVar = {1};
    int32_t* cols[2] = {a.data(), b.data()};
    LevKeyTable keys{};
    CCVarLevels levels{};
    RowsContainer* rc = nullptr;
    const int32_t numbers[6] = {0, 1, 0, 2, 0, 2};
    /* entry e's minimum and maximum of value m */
    static double low(int32_t e, int32_t m) { return e == 3 ? 0.0 : -static_cast<double>((7 * e + 3) % 11) - m; }
    static double high(int32_t e, int32_t m) { return e == 3 ? 0.0 : static_cast<double>((5 * e + 2) % 13) + m; }
    static double count(int32_t e) { return e == 3 ? 0.0 : kStates; }

    explicit InstrumentCells(Captain& r) {
        for (int32_t e = 0; e < 6; ++e) {
            std::vector<double> v(kW, 0.0);
            for (int32_t m = 0; m < V; ++m) {
                v[0 * V + m] = count(e);
                v[1 * V + m] = low(e, m);
                v[2 * V + m] = high(e, m);
                v[3 * V + m] = 10.0 * (e + 1) + m;
                v[4 * V + m] = 100.0 * (e + 1) + m;
                v[5 * V + m] = 1000.0 * (e + 1) + m;
            }
            for (int32_t k = 0; k < V + X; ++k) v[6 * V + k] = baseValue(e, k);
            values.push_back(v);
        }
        for (int32_t e = 0; e < 6; ++e) {
            entries[static_cast<size_t>(e)] = {e % 3 < 2 ? &entries[static_cast<size_t>(e + 1)] : nullptr, numbers[e], 0,
                                               values[static_cast<size_t>(e)].data()};
        }
        for (int32_t i = 0; i < 2; ++i) {
            BaseCell& c = cells[static_cast<size_t>(i)];
            c.values = cellValues.data() + i * kRow;
            c.positions = 3;
            c.stats[0] = c.stats[1] = c.stats[2] = 1.0;
            c.firstPos = &entries[static_cast<size_t>(3 * i)];
            c.next = i == 0 ? &cells[1] : nullptr;
        }
        EXPECT_EQ(qovrrcInitRowsContainer(r.core.k.h, nullptr, 0, 1, 0, &rc), QOV_OK);
        const ThreadRowLayout lay{0, kRow, 0, 0, 0};
        EXPECT_EQ(qovrrcLoadFromBaseCells(rc, 2, 6, cells.data(), kRow, &lay, 0), QOV_OK);
        keys.rowCols = cols;
        keys.rowCap = 2;
        levels.cubeCount = 1;
        levels.cubeInstVar = instVar.data();
        levels.instIdVar = 1;
        r.ctx.values = rc;
        r.ctx.positions = 6;
        r.ctx.levKeys = &keys;
        r.ctx.posLevels = cellLevels.data();
        r.ctx.levelCount = 2;
        r.ctx.instLevels = instLevels.data();
        r.ctx.instLevelCount = 6;
        r.pass = 6;
        r.q.ccvars = &levels;
    }
    ~InstrumentCells() { qovrrcReleaseRowsContainer(&rc); }
};

/*
** A query by the instrument: each instrument is a node, its row the
** presummed fields of its entries in the first states (counts, sums and
** sums of squares added, the smallest minimum and the largest maximum of
** the entries that counted states) and its entries' base cases added.
*/
TEST(QueryRun, AQueryByTheInstrumentOfBaseCellsGivesEachInstrumentItsEntriesPresummedFieldsFolded) {
    Captain r(1);
    InstrumentCells f(r);
    for (const int32_t P : {1, 2}) {
        SCOPED_TRACE(P == 1 ? "by the instrument" : "by the cell's first variable and the instrument");
        r.record = OSTREL_CROSINFO{};
        r.record.word0 = P;
        r.record.word4 = P;
        r.index = {P == 1 ? -2 : -1, -1};
        ASSERT_EQ(RunQuery(&r.q, r.pool, &r.record, r.index.data(), &r.rows, &r.headers, &r.classKeys, 1), QOV_OK);
        ASSERT_EQ(r.rows, (P == 1 ? 3 : 4) * V) << "a node per instrument (and cell key)";
        std::vector<double> row(kStates + 1);
        for (int32_t h = 0; h < r.rows; ++h) {
            const QueryHeader& hd = r.headers[h];
            const int32_t inst = r.classKeys[2 * h + 1], cell = P == 1 ? -1 : r.classKeys[2 * h];
            const int32_t m = hd.var;
            SCOPED_TRACE("instrument " + std::to_string(inst) + " cell " + std::to_string(cell) + " value " + std::to_string(m));
            std::vector<double> want(kStates + 1, 0.0);
            bool counted = false;
            int32_t frequency = 0;
            for (int32_t e = 0; e < 6; ++e) {
                if (f.numbers[e] != inst || (cell >= 0 && f.a[static_cast<size_t>(e / 3)] != cell)) continue;
                ++frequency;
                const double* v = f.values[static_cast<size_t>(e)].data();
                want[0] += v[m];
                if (InstrumentCells::count(e) != 0) {
                    want[1] = counted ? std::min(want[1], v[V + m]) : v[V + m];
                    want[2] = counted ? std::max(want[2], v[2 * V + m]) : v[2 * V + m];
                    counted = true;
                }
                for (int32_t k = 3; k < 6; ++k) want[static_cast<size_t>(k)] += v[k * V + m];
                want[kStates] += v[6 * V + m];
            }
            EXPECT_EQ(hd.frequency, frequency);
            ASSERT_NE(GetQueryRow(&r.q, &hd, row.data(), kStates + 1), nullptr);
            EXPECT_EQ(row, want);
        }
    }
}

TEST(QueryRun, EveryAllocationFailureOfTheQueryPoolGivesNoMemoryAndNoRows) {
    bool ran = false;
    for (int64_t n = 1; n < 60 && !ran; ++n) {
        Captain r(2);
        qovh_pool_fail_after(r.pool, n);
        const QovStatus st = r.run(2, 2, {-1, -1});
        qovh_pool_fail_after(r.pool, 0);
        if (st == QOV_OK) {
            EXPECT_EQ(r.rows, 6 * V);
            ran = true;
            continue;
        }
        EXPECT_EQ(st, QOV_S_NOMEM) << n;
        EXPECT_EQ(r.rows, 0);
        EXPECT_EQ(r.headers, nullptr);
        EXPECT_EQ(r.q.tree, nullptr);
        EXPECT_EQ(r.jnl->lineCount(r.jnl), 1) << "the out-of-memory line";
    }
    EXPECT_TRUE(ran);
}

}  // namespace

namespace {

std::atomic<int32_t> gRuns[4];
std::atomic<int32_t> gFaultAt{-1};

/* A query-stage method: the first value of every state times ten; thread 0's run number gFaultAt raises SIGFPE. */
QovStatus stageMethod(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    const int32_t run = gRuns[t->threadIndex]++;
    if (t->threadIndex == 0 && run == gFaultAt.load()) raise(SIGFPE);
    if (t->simTime.stateIndex > 0) t->queryOutVec[0] *= 10;
    return QOV_OK;
}

TEST(QueryRun, QueryStageMethodsRunPerStateAndAFaultMakesOnlyItsCellMissing) {
    Captain r(2);
    MethodSpec* methods[1] = {nullptr};
    r.q.stageMethodCount = 1;
    r.q.stageMethods = methods;
    r.core.q.runMethod = stageMethod;
    for (auto& n : gRuns) n = 0;
    /* thread 0 holds states 0-4 and no base case: addend 3's state 1 is its run 3 x 5 + 1 */
    gFaultAt = 3 * 5 + 1;
    ASSERT_EQ(r.run(1, 1, {-2, -1}), QOV_OK) << "the sub-portfolios of the second variable: positions by p % 2";
    gFaultAt = -1;
    EXPECT_EQ(gRuns[0].load(), kPositions * 5 - 3) << "every addend on every state of thread 0 but the faulted one's last three";
    EXPECT_EQ(gRuns[1].load(), kPositions * 6) << "and on thread 1 the base case too";
    std::vector<double> row(kStates + 1);
    int32_t checked = 0;
    for (int32_t h = 0; h < r.rows; ++h) {
        const QueryHeader& hd = r.headers[h];
        const int32_t level = r.classKeys[2 * h + 1];
        ASSERT_NE(GetQueryRow(&r.q, &hd, row.data(), kStates + 1), nullptr);
        for (int32_t s = 0; s <= kStates; ++s) {
            SCOPED_TRACE(testing::Message() << "level " << level << " var " << hd.var << " state " << s);
            double want = 0;
            for (int32_t p = level; p < kPositions; p += 2)
                want += s == kStates ? baseValue(p, hd.var) : stateValue(p, s, hd.var) * (hd.var == 0 ? 10 : 1);
            if (level == 1 && s < 5) {
                EXPECT_NE(row[static_cast<size_t>(s)], row[static_cast<size_t>(s)]) << "position 3's cell: thread 0's states missing";
            } else {
                EXPECT_EQ(row[static_cast<size_t>(s)], want);
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 2 * V * (kStates + 1));
}

}  // namespace

namespace {

/* The program's run starts and ends on each slot, in order: +1 a start, -1 an end. */
std::mutex gSlotMutex;
std::vector<int32_t> gSlotEvents[4];
QovStatus gStartAnswer = QOV_OK;

QovStatus recordStart(CmpExecutor*, const DvxRunRec* rec) {
    std::lock_guard<std::mutex> lock(gSlotMutex);
    gSlotEvents[rec->slot].push_back(1);
    return gStartAnswer;
}
QovStatus recordEnd(CmpExecutor*, const DvxRunRec* rec) {
    std::lock_guard<std::mutex> lock(gSlotMutex);
    gSlotEvents[rec->slot].push_back(-1);
    return QOV_OK;
}
QovStatus idleStage(ThreadCtx*, MethodSpec*, int32_t) { return QOV_OK; }

/*
** With query-stage methods every summed addend starts the program's run on
** its thread's slot, and the thread's sums end it once, last; without them
** the slots are left alone; a start that fails fails the query with its
** status.
*/
TEST(QueryRun, EachAddendStartsTheProgramsRunOnItsSlotAndTheThreadsSumsEndItOnce) {
    void* slots[QRI_LAST_OPERATION + 1] = {};
    slots[QRI_RUNINIT] = reinterpret_cast<void*>(recordStart);
    slots[QRI_RUNTERM] = reinterpret_cast<void*>(recordEnd);
    CmpExecutor x{};
    x.instance = slots;
    MethodSpec* methods[1] = {nullptr};
    struct Case {
        const char* name;
        bool staged;
        QovStatus start;
    };
    for (const Case& c : {Case{"query-stage methods", true, QOV_OK}, Case{"none", false, QOV_OK},
                          Case{"a start that fails", true, 0x803FC009u}}) {
        SCOPED_TRACE(c.name);
        Captain r(2);
        r.core.q.executor = &x;
        r.core.q.runMethod = idleStage;
        if (c.staged) {
            r.q.stageMethodCount = 1;
            r.q.stageMethods = methods;
        }
        for (auto& e : gSlotEvents) e.clear();
        gStartAnswer = c.start;
        const QovStatus st = r.run(1, 1, {-2, -1});
        gStartAnswer = QOV_OK;
        r.core.q.executor = nullptr;
        EXPECT_EQ(st, c.start);
        for (int32_t t = 0; t < 2; ++t) {
            const std::vector<int32_t>& e = gSlotEvents[t];
            SCOPED_TRACE(t);
            if (!c.staged) {
                EXPECT_TRUE(e.empty());
                continue;
            }
            if (c.start != QOV_OK) {
                EXPECT_EQ(e, (std::vector<int32_t>{1, -1})) << "the first addend's start fails; the run is still ended";
                continue;
            }
            std::vector<int32_t> want(kPositions, 1);
            want.push_back(-1);
            EXPECT_EQ(e, want) << "every position on every thread, then one end";
        }
    }
}

}  // namespace

namespace {

std::atomic<int32_t> gMtmStateRuns{0}, gMissingMtm{0};

/* A query-stage method counting the state runs whose mark-to-market vector holds X missing values. */
QovStatus mtmStage(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN || t->simTime.stateIndex <= 0) return QOV_OK;
    ++gMtmStateRuns;
    const auto* mtm = static_cast<const double*>(t->vectors.words[PDVW_MTM]);
    bool all = mtm != nullptr;
    for (int32_t k = 0; all && k < X; ++k) all = mtm[k] != mtm[k];
    if (all) ++gMissingMtm;
    return QOV_OK;
}

/*
** The query-stage methods of a state read missing mark-to-market values,
** whether the threads have no scratch row yet or one a pricing pass left
** values in.
*/
TEST(QueryRun, AStatesQueryStageMethodsSeeMissingMarkToMarketValues) {
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "values left by pricing" : "no scratch row yet");
        Captain r(2);
        MethodSpec* methods[1] = {nullptr};
        r.q.stageMethodCount = 1;
        r.q.stageMethods = methods;
        r.core.q.runMethod = mtmStage;
        std::vector<double> left(X, 5.0);
        for (int32_t t = 0; leftover && t < 2; ++t) {
            ThreadCtx* th = r.core.q.threads[t];
            th->baseScratchM = static_cast<double*>(th->pool->alloc(th->pool, 8 * X, 0));
            ASSERT_NE(th->baseScratchM, nullptr);
            memcpy(th->baseScratchM, left.data(), 8 * X);
            th->baseScratchMCount = X;
        }
        gMtmStateRuns = gMissingMtm = 0;
        ASSERT_EQ(r.run(0, 0, {-2, -2}), QOV_OK);
        EXPECT_EQ(gMtmStateRuns.load(), kPositions * kStates);
        EXPECT_EQ(gMissingMtm.load(), gMtmStateRuns.load());
    }
}

}  // namespace

namespace {

/* A query-stage method: the first value of every state times ten times its simulation time (its horizon from 1). */
QovStatus horizonStage(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block == DVX_BLOCK_MAIN && t->simTime.stateIndex > 0) t->queryOutVec[0] *= 10 * t->simTime.time;
    return QOV_OK;
}

/*
** Two horizons: one header row per node, horizon and variable, in that
** order, each the per-state sum of its own horizon's values, on the plain
** path, with a value-weighted variable (weighted by the value of the same
** state and horizon) and with query-stage methods that see each horizon's
** simulation time; the base case once, in every horizon's row.
*/
TEST(QueryRun, TwoHorizonsGiveARowPerHorizonAndVariableEachTheSumsOfItsOwnHorizon) {
    constexpr int32_t H = 2;
    MethodSpec* methods[1] = {nullptr};
    NameInfo weighted[V]{};
    weighted[1].attr[3] = 0x1000000;
    struct Case {
        const char* name;
        bool weights;
        bool staged;
    };
    for (const Case& c : {Case{"plain", false, false}, Case{"value weighted", true, false}, Case{"query-stage methods", true, true}})
        for (int32_t T : {1, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << T << " threads");
            Captain r(T, H);
            if (c.weights) r.core.q.outDescs = weighted;
            if (c.staged) {
                r.q.stageMethodCount = 1;
                r.q.stageMethods = methods;
                r.core.q.runMethod = horizonStage;
            }
            ASSERT_EQ(r.run(1, 1, {-1, -2}), QOV_OK);
            ASSERT_EQ(r.rows, 3 * H * V) << "three levels of A, two horizons, two variables";
            std::vector<double> row(kStates + 1);
            for (int32_t h = 0; h < r.rows; ++h) {
                const QueryHeader& hd = r.headers[h];
                SCOPED_TRACE(h);
                EXPECT_EQ(hd.resultSet, h / V % H);
                EXPECT_EQ(hd.var, h % V);
                std::vector<double> want(kStates + 1, 0.0);
                for (int32_t p = 0; p < kPositions; ++p) {
                    if (r.a[static_cast<size_t>(p)] != r.classKeys[2 * h]) continue;
                    for (int32_t s = 0; s < kStates; ++s) {
                        const double value = stateValue(p, s, 0, hd.resultSet) * (c.staged ? 10 * (hd.resultSet + 1) : 1);
                        const double own = hd.var == 0 ? value : stateValue(p, s, hd.var, hd.resultSet);
                        want[static_cast<size_t>(s)] += c.weights && hd.var == 1 ? own * value : own;
                    }
                    want[kStates] += c.weights && hd.var == 1 ? baseValue(p, 1) * baseValue(p, 0) : baseValue(p, hd.var);
                }
                ASSERT_NE(GetQueryRow(&r.q, &hd, row.data(), kStates + 1), nullptr);
                EXPECT_EQ(row, want);
            }
        }
}

std::atomic<int32_t> gBaseRuns{0}, gStateRuns{0};

/* A post-variable query task over the first length statistics rows with one method, run by run on r's query. */
ThreadTask postvarTask(Captain& r, std::vector<StatsOneAggr>& stats, int32_t length, MethodSpec** methods, QovrskMethodRun run) {
    ThreadTask task{};
    task.kind = TASK_POSTVAR_QUERY;
    task.list = stats.data();
    task.length = length;
    task.methodCount = 1;
    task.methods = methods;
    r.core.q.runMethod = run;
    r.core.q.query = &r.q;
    return task;
}

/* A post-valuation method that counts its base-case and state runs. */
QovStatus countPostvar(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    if (t->simTime.baseCase != 0) ++gBaseRuns;
    else ++gStateRuns;
    return QOV_OK;
}

/*
** The post-variable query over two result rows: a value-weighted variable
** is divided by the value in every state, a list without ratio flags is
** left as summed, and a count short of a whole row leaves that row out of
** the divisions and the methods; the methods run per row and state, and
** the base case only for a row with instruments.
*/
TEST(QueryRun, ThePostVariableQueryAveragesWeightedSumsAndRunsItsMethodsPerRow) {
    struct Case {
        const char* name;
        int32_t flags;      /* of variable 1 */
        int32_t short_;     /* statistics rows left off the count */
        int32_t rows;       /* rows divided and run */
    } cases[] = {
        {"variable 1 weighted by the value", 0x1000000, 0, 2},
        {"no ratio flag", 0, 0, 2},
        {"a count one short of the second row", 0x1000000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gBaseRuns = 0;
        gStateRuns = 0;
        Captain r(2);
        ASSERT_EQ(r.run(1, 1, {-2, -1}), QOV_OK) << "two result rows: positions by p % 2";
        const int32_t nodes = r.q.tree->count;
        ASSERT_EQ(nodes, 2);
        /* the sums before: variable 0 is the value */
        std::vector<std::vector<double>> before(2, std::vector<double>(2 * (kStates + 1)));
        for (int32_t h = 0; h < r.rows; ++h)
            GetQueryRow(&r.q, &r.headers[h], &before[static_cast<size_t>(r.headers[h].node)][static_cast<size_t>(r.headers[h].var) * (kStates + 1)],
                        kStates + 1);
        NameInfo vars[2]{};
        vars[0].attr[3] = 3;
        vars[1].attr[3] = c.flags;
        r.q.postvarVars = vars;
        r.q.postvarVarCount = 2;
        r.q.postvarRows = 1;
        r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
        std::vector<StatsOneAggr> stats(static_cast<size_t>(nodes) * 2);
        stats[0].stats[0] = 6;   /* row 0 has instruments; row 1's count is 0: no base-case run */
        MethodSpec* methods[1] = {nullptr};
        ThreadTask task = postvarTask(r, stats, static_cast<int32_t>(stats.size()) - c.short_, methods, countPostvar);
        task.methodCount = 0;
        task.methods = nullptr;
        r.core.q.threads[0]->task = &task;
        EXPECT_EQ(PostvarQuery(r.core.q.threads[0]), 0xFFFFFFFFu) << "no post-valuation methods";
        task.methodCount = 1;
        task.methods = methods;
        ASSERT_EQ(PerformTask(&r.core.q, &task), QOV_OK);
        EXPECT_EQ(gBaseRuns.load(), 2) << "row 0's base case on each thread";
        EXPECT_EQ(gStateRuns.load(), c.rows * kStates) << "every state of every row run on its thread";
        std::vector<double> after(kStates + 1);
        for (int32_t h = 0; h < r.rows; ++h) {
            const QueryHeader& hd = r.headers[h];
            ASSERT_NE(GetQueryRow(&r.q, &hd, after.data(), kStates + 1), nullptr);
            const auto& b = before[static_cast<size_t>(hd.node)];
            const bool divided = c.flags != 0 && hd.node < c.rows && hd.var == 1;
            for (int32_t s = 0; s < kStates; ++s) {
                SCOPED_TRACE(testing::Message() << "node " << hd.node << " var " << hd.var << " state " << s);
                const double sum = b[static_cast<size_t>(hd.var * (kStates + 1) + s)];
                EXPECT_EQ(after[static_cast<size_t>(s)], divided ? sum / b[static_cast<size_t>(s)] : sum);
            }
        }
    }
}

/* The ranked values' operation of a query-stage program that ranks values: slot 88 says it was called. */
int32_t ranksValues(CmpExecutor*) { return 1; }

/* What every thread's block held at each state run, after the run's method wrote every variable of its state. */
constexpr double kWritten = -12345.5;
struct SeenBlocks {
    std::mutex lock;
    std::vector<std::vector<double>> first;   /* per thread and row (thread-major) the block's values at the first run */
    int written = 0;                          /* values of a block that were a method's */
    int runs = 0;
} gBlocks;

QovStatus writeAndReadBlocks(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN || t->simTime.baseCase != 0) return QOV_OK;
    auto* prices = static_cast<double*>(t->vectors.words[PDVW_PRICES]);
    for (int32_t v = 0; prices != nullptr && v < V; ++v) prices[v] = kWritten;
    const QovrskPrivate* q = t->owner;
    std::lock_guard<std::mutex> g(gBlocks.lock);
    const bool first = gBlocks.runs++ == 0;
    for (int32_t u = 0; u < q->threadCount; ++u) {
        const PostvarResultBlock* b = q->threads[u]->postvarResults;
        for (int32_t r = 0; b != nullptr && r < b->entryCount; ++r) {
            const double* e = b->entries != nullptr ? b->entries[r] : nullptr;
            const int64_t n = e != nullptr ? static_cast<int64_t>(b->states) * V : 0;
            for (int64_t k = 0; k < n; ++k) gBlocks.written += e[k] == kWritten ? 1 : 0;
            if (first) gBlocks.first.emplace_back(e, e + n);
        }
    }
    return QOV_OK;
}

/*
** A post-variable query whose program ranks values, on three threads over
** two result rows: every thread gathers each row from all threads' blocks
** while the others' methods write their states, so each block is the
** thread's rows as the task began, a value-weighted variable averaged as
** the thread's own task averages it, and no method's write shows there;
** the copies go when the task ends.
*/
TEST(QueryRun, APostVariableQueryThatRanksValuesGathersTheRowsAsTheTaskBeganWhateverTheMethodsWrite) {
    for (const int32_t flags : {0x1000000, 0}) {
        SCOPED_TRACE(flags != 0 ? "variable 1 weighted by the value" : "no ratio flag");
        constexpr int32_t T = 3;
        Captain r(T);
        ASSERT_EQ(r.run(1, 1, {-2, -1}), QOV_OK) << "two result rows: positions by p % 2";
        ASSERT_EQ(r.q.tree->count, 2);
        std::vector<std::vector<double>> before(2, std::vector<double>(V * (kStates + 1)));
        for (int32_t h = 0; h < r.rows; ++h)
            GetQueryRow(&r.q, &r.headers[h], &before[static_cast<size_t>(r.headers[h].node)][static_cast<size_t>(r.headers[h].var) * (kStates + 1)],
                        kStates + 1);
        NameInfo vars[V]{};
        vars[0].attr[3] = 3;
        vars[1].attr[3] = flags;
        r.q.postvarVars = vars;
        r.q.postvarVarCount = V;
        r.q.postvarRows = 1;
        r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
        std::vector<StatsOneAggr> stats(2 * V);
        std::vector<void*> instance(128, nullptr);
        instance[88] = reinterpret_cast<void*>(&ranksValues);
        CmpExecutor x{};
        x.instance = instance.data();
        QueryStageProgram program{};
        program.program.executor = &x;
        r.core.ns.queryProgram = &program;
        r.core.q.executor = &x;
        MethodSpec* methods[1] = {nullptr};
        ThreadTask task = postvarTask(r, stats, static_cast<int32_t>(stats.size()), methods, writeAndReadBlocks);
        gBlocks.first.clear();
        gBlocks.written = gBlocks.runs = 0;
        const QovStatus st = PerformTask(&r.core.q, &task);
        r.core.ns.queryProgram = nullptr;
        r.core.q.executor = nullptr;
        ASSERT_EQ(st, QOV_OK);
        EXPECT_EQ(gBlocks.runs, 2 * kStates) << "every state of both rows";
        EXPECT_EQ(gBlocks.written, 0) << "a block showed a method's write";
        ASSERT_EQ(gBlocks.first.size(), static_cast<size_t>(T) * 2) << "each thread's block of both rows";
        int32_t offset = 0;   /* the thread's first state among the row's */
        for (int32_t u = 0; u < T; ++u) {
            const ThreadQuerySamples* s = r.q.samples[u];
            for (int32_t row = 0; row < 2; ++row) {
                const std::vector<double>& seen = gBlocks.first[static_cast<size_t>(u * 2 + row)];
                const std::vector<double>& b = before[static_cast<size_t>(row)];
                ASSERT_EQ(seen.size(), static_cast<size_t>(s->states) * V);
                for (int32_t i = 0; i < s->states; ++i) {
                    SCOPED_TRACE(testing::Message() << "thread " << u << " row " << row << " state " << i);
                    const double value = b[static_cast<size_t>(offset + i)], sum = b[static_cast<size_t>(kStates + 1 + offset + i)];
                    EXPECT_EQ(seen[static_cast<size_t>(i) * V], value);
                    EXPECT_EQ(seen[static_cast<size_t>(i) * V + 1], flags != 0 ? sum / value : sum);
                }
            }
            offset += s->states;
        }
        EXPECT_EQ(offset, kStates);
        for (int32_t u = 0; u < T; ++u) {
            EXPECT_EQ(r.core.q.threads[u]->postvarCopy, nullptr);
            EXPECT_EQ(r.core.q.threads[u]->postvarBlock.entries, nullptr);
        }
    }
}

/* The base-case values each thread's runs started from, in row order; the base thread post-values its own. */
constexpr double kPostValued = -777.25;
struct SeenBases {
    std::mutex lock;
    std::vector<std::vector<double>> starts; /* per thread: the value variable at each base-case run's start */
    std::vector<std::vector<double>> tops;   /* per thread: the value variable of TOP's base case at each state run */
    std::atomic<int32_t> baseThreadBases{0};
    std::atomic<bool> baseThreadPastSecond{false}; /* the base thread runs a state of its second row */
} gBases;

QovStatus postValueBase(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    const bool baseThread = t->threadIndex == t->owner->baseThread;
    if (t->simTime.baseCase == 0) {
        if (baseThread && gBases.baseThreadBases == 2) gBases.baseThreadPastSecond = true;
        if (!baseThread && t->topBlock.base != nullptr) {
            std::lock_guard<std::mutex> g(gBases.lock);
            gBases.tops[static_cast<size_t>(t->threadIndex)].push_back(t->topBlock.base[0]);
        }
        return QOV_OK;
    }
    auto* prices = static_cast<double*>(t->vectors.words[PDVW_PRICES]);
    size_t runs = 0;
    {
        std::lock_guard<std::mutex> g(gBases.lock);
        auto& mine = gBases.starts[static_cast<size_t>(t->threadIndex)];
        mine.push_back(prices[0]);
        runs = mine.size();
    }
    /* every thread post-values its base case, each to its own values: the row must keep the base thread's */
    for (int32_t v = 0; v < V; ++v) prices[v] = kPostValued + v + (baseThread ? 0 : 1000.0 * (t->threadIndex + 1));
    if (baseThread) {
        ++gBases.baseThreadBases;
    } else if (runs == 1) {
        /* the others read their second row only once the base thread has written its own back */
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!gBases.baseThreadPastSecond && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return QOV_OK;
}

/*
** A post-variable query on three threads over two result rows with
** instruments: every thread runs each row's base case from the base case
** the query summed, even where the base thread has already written its
** post-valued base case back to that row, and TOP gives the other threads'
** states that base case too; the row keeps the base thread's, also in a
** stress run, where every thread keeps horizons and the others post-value
** the row's base case after the base thread has written it back.
*/
TEST(QueryRun, EveryThreadsBaseCaseRunStartsFromTheSummedBaseCaseWhileTheBaseThreadWritesItsOwnBack) {
    constexpr int32_t T = 3;
    for (const auto& [top, stress] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << (top ? "a top-level query" : "no TOP") << (stress ? ", stress run" : ""));
        Captain r(T);
        ASSERT_EQ(r.run(1, 1, {-2, -1}), QOV_OK) << "two result rows: positions by p % 2";
        ASSERT_EQ(r.q.tree->count, 2);
        /* a stress run's threads each keep the horizons */
        for (int32_t u = 0; stress && u < T; ++u) r.core.q.threads[u]->keepsHorizons = 1;
        std::vector<std::vector<double>> before(2, std::vector<double>(V * (kStates + 1)));
        for (int32_t h = 0; h < r.rows; ++h)
            GetQueryRow(
                &r.q, &r.headers[h],
                &before[static_cast<size_t>(r.headers[h].node)][static_cast<size_t>(r.headers[h].var) * (kStates + 1)],
                kStates + 1);
        NameInfo vars[V]{};
        vars[0].attr[3] = 3;
        r.q.postvarVars = vars;
        r.q.postvarVarCount = V;
        r.q.postvarRows = 1;
        r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
        r.q.postvarTop = top ? 1 : 0;
        std::vector<StatsOneAggr> stats(2 * V);
        stats[0].stats[0] = 6;
        stats[V].stats[0] = 4;
        MethodSpec* methods[1] = {nullptr};
        ThreadTask task = postvarTask(r, stats, static_cast<int32_t>(stats.size()), methods, postValueBase);
        gBases.starts.assign(T, {});
        gBases.tops.assign(T, {});
        gBases.baseThreadBases = 0;
        gBases.baseThreadPastSecond = false;
        ASSERT_EQ(PerformTask(&r.core.q, &task), QOV_OK);
        EXPECT_TRUE(gBases.baseThreadPastSecond.load());
        for (int32_t u = 0; u < T; ++u) {
            SCOPED_TRACE(testing::Message() << "thread " << u);
            EXPECT_EQ(gBases.starts[static_cast<size_t>(u)],
                      (std::vector<double>{before[0][kStates], before[1][kStates]}));
            if (u == r.core.q.baseThread) continue;
            const std::vector<double>& seen = gBases.tops[static_cast<size_t>(u)];
            EXPECT_EQ(seen.size(), top ? static_cast<size_t>(2 * r.q.samples[u]->states) : 0u);
            for (const double v : seen) EXPECT_TRUE(v == before[0][kStates] || v == before[1][kStates]) << v;
        }
        EXPECT_EQ(r.core.q.postvarBase, nullptr) << "the copy goes when the task ends";
        std::vector<double> after(kStates + 1);
        for (int32_t h = 0; h < r.rows; ++h) {
            const QueryHeader& hd = r.headers[h];
            ASSERT_NE(GetQueryRow(&r.q, &hd, after.data(), kStates + 1), nullptr);
            EXPECT_EQ(after[kStates], kPostValued + hd.var) << "node " << hd.node << " var " << hd.var;
        }
    }
}

/* What a post-valuation method saw of the statistics vector on each run, and whether word 4 held the prices. */
struct SeenStatistics {
    std::mutex lock;
    std::vector<std::vector<double>> views;  /* per run the vector's doubles, base-case runs first on their thread */
    std::vector<int> base;
    int pricesTwice = 0, runs = 0;
    int64_t bytes = 0;
} gViews;

QovStatus readStatistics(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    std::lock_guard<std::mutex> g(gViews.lock);
    ++gViews.runs;
    gViews.pricesTwice += t->vectors.words[PDVW_PRICES2] == t->vectors.words[PDVW_PRICES] ? 1 : 0;
    auto* view = static_cast<double*>(t->vectors.words[PDVW_STATISTICS]);
    if (view == nullptr) return QOV_OK;
    gViews.views.emplace_back(view, view + gViews.bytes / 8);
    gViews.base.push_back(t->simTime.baseCase);
    view[5] = -1;   /* a method writing MTM: the rows the statistics come from must not change */
    return QOV_OK;
}

/*
** The statistics vector a post-valuation method reads is the program's
** length whatever the rows' width: a program row wider than the rows gets
** missing values after each row (nothing is read past them), a narrower
** one the row's first bytes; every state sees its row's header (MTM at 40)
** and statistics, the base case its MTM and the rest missing; word 4 holds
** the prices, and a method's writes leave the rows as they were.
*/
TEST(QueryRun, ThePostVariableQueryBindsTheStatisticsRowsAtTheProgramsLength) {
    const int32_t bytes = statsOneAggrBytes(STATS_BUILTIN);
    struct Case {
        const char* name;
        int32_t programRow;     /* bytes of a row in the program's vector */
    } cases[] = {{"program rows wider than the task's", bytes + 16}, {"program rows narrower", bytes - 80}};
    const double missing = qovrskMissing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captain r(2);
        ASSERT_EQ(r.run(0, 0, {-2, -2}), QOV_OK) << "one result row";
        NameInfo vars[2]{};
        vars[0].attr[3] = 3;
        r.q.postvarVars = vars;
        r.q.postvarVarCount = 2;
        r.q.postvarRows = 1;
        r.q.statsRowBytes = bytes;
        std::vector<StatsOneAggr> stats(2);
        for (int32_t v = 0; v < 2; ++v) {
            stats[v].stats[0] = 6;
            double mtm = 100 + v;
            memcpy(reinterpret_cast<uint8_t*>(&stats[v]) + 40, &mtm, 8);
            for (int32_t k = 1; k < STATS_BUILTIN; ++k) stats[v].stats[k] = 1000 * v + k;
        }
        const std::vector<StatsOneAggr> before = stats;
        QueryStageProgram program{};
        program.program.executor = r.core.q.executor;
        program.program.statsRowBytes = c.programRow;
        program.program.statsBytes = 2 * static_cast<int64_t>(c.programRow);
        r.core.ns.queryProgram = &program;
        gViews.views.clear();
        gViews.base.clear();
        gViews.runs = gViews.pricesTwice = 0;
        gViews.bytes = program.program.statsBytes;
        MethodSpec* methods[1] = {nullptr};
        ThreadTask task = postvarTask(r, stats, 2, methods, readStatistics);
        const QovStatus st = PerformTask(&r.core.q, &task);
        r.core.ns.queryProgram = nullptr;
        ASSERT_EQ(st, QOV_OK);
        EXPECT_EQ(gViews.runs, 2 + kStates) << "the base case on each thread, every state";
        EXPECT_EQ(gViews.pricesTwice, gViews.runs);
        ASSERT_EQ(static_cast<int>(gViews.views.size()), gViews.runs);
        const int32_t part = (c.programRow < bytes ? c.programRow : bytes) / 8, row = c.programRow / 8;
        for (size_t k = 0; k < gViews.views.size(); ++k) {
            const std::vector<double>& seen = gViews.views[k];
            for (int32_t v = 0; v < 2; ++v) {
                SCOPED_TRACE(testing::Message() << "run " << k << " variable " << v);
                const auto* want = reinterpret_cast<const double*>(&before[static_cast<size_t>(v)]);
                EXPECT_EQ(seen[static_cast<size_t>(v * row + 5)], 100 + v) << "MTM";
                for (int32_t d = 10; d < row; ++d) {
                    const double expected = d >= part ? missing : gViews.base[k] != 0 && d != 10 + 32 ? missing : want[d];
                    const double got = seen[static_cast<size_t>(v * row + d)];
                    if (memcmp(&expected, &got, 8) != 0) {
                        ADD_FAILURE() << "double " << d << ": " << got << ", not " << expected;
                        break;
                    }
                }
            }
        }
        EXPECT_EQ(memcmp(stats.data(), before.data(), stats.size() * sizeof(StatsOneAggr)), 0) << "the rows were written";
    }
}

/*
** RunPostvar on the Captain: the methods of the query-stage program run
** through the threads, with the timing line unless bit 0x8 of the flags
** word asks for none; without methods the task fails, "PostVar
** processing failed." is journalled and the status is 0x803FC009.
*/
TEST(QueryRun, RunPostvarWritesItsTimingLineUnlessAskedNotToAndReportsAFailedTask) {
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t methods;
        QovStatus st;
        const char* line;   /* expected in the task journal, or null for none */
    } cases[] = {
        {"timed", 0, 1, QOV_OK, "Running 1 postvar methods: "},
        {"bit 0x8: no timing line", 0x8, 1, QOV_OK, nullptr},
        {"no methods", 0, 0, 0x803FC009u, "PostVar processing failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captain r(2);
        ASSERT_EQ(r.run(1, 1, {-2, -1}), QOV_OK);
        NameInfo vars[2]{};
        vars[0].attr[3] = 3;
        r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
        std::vector<StatsOneAggr> stats(4);
        MethodSpec* methods[1] = {nullptr};
        r.core.q.runMethod = countPostvar;
        r.core.q.query = &r.q;
        QueryStageProgram program{};
        program.postVarMethods = c.methods > 0 ? methods : nullptr;
        program.postVarCount = c.methods;
        NodeState ns{};
        ns.taskJnl = r.jnl;
        ns.outVars = vars;
        ns.outVarCount = 2;
        ns.options.runFlags = c.flags;
        ns.queryProgram = &program;
        CaptainNode cap{};
        cap.node = &ns;
        cap.queryCubes = &r.q;
        const int32_t levels[2] = {-2, -2};
        EXPECT_EQ(RunPostvar(&cap, stats.data(), static_cast<int32_t>(stats.size()), levels), c.st);
        std::string lines;
        for (int64_t i = 0; i < r.jnl->lineCount(r.jnl); ++i) {
            int32_t level = 0;
            const QOVChar* x = nullptr;
            int64_t len = 0;
            r.jnl->lineAt(r.jnl, i, &level, &x, &len);
            for (int64_t k = 0; k < len; ++k) lines += static_cast<char>(x[k]);
            lines += "\n";
        }
        if (c.line != nullptr) {
            EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        }
        EXPECT_EQ(lines.find("postvar methods") != std::string::npos, c.st == QOV_OK && (c.flags & 0x8u) == 0) << lines;
    }
}

}  // namespace

namespace {

/* What TOP reads of each thread while a top-level query's post-valuation methods run there. */
constexpr int32_t kMaxThreads = 4;
TopValueBlock gTopSeen[kMaxThreads];

std::vector<double> gTopBaseSeen[kMaxThreads]; /* the doubles of the block's base case at the thread's state run */

QovStatus recordTopBlock(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block == DVX_BLOCK_MAIN && t->simTime.baseCase == 0 && t->threadIndex < kMaxThreads) {
        const TopValueBlock& b = t->topBlock;
        gTopSeen[t->threadIndex] = b;
        gTopBaseSeen[t->threadIndex].assign(b.base, b.base != nullptr ? b.base + b.baseLength : nullptr);
    }
    return QOV_OK;
}

/*
** A top-level post-variable query on three threads and two horizons: each
** thread's methods see its own node vector, its states and first
** replication, and the base case of the last thread; the blocks are gone
** once the task ends. The top values made from the threads then hold
** every header row's states in thread order and its base case, as
** GetQueryRow reads them.
*/
TEST(QueryRun, ATopLevelPostVariableQueryGivesTopTheThreadsBlocksAndItsTopValuesAreTheRows) {
    constexpr int32_t T = 3, H = 2;
    Captain r(T, H);
    ASSERT_EQ(r.run(0, 0, {-2, -2}), QOV_OK);
    ASSERT_EQ(r.q.tree->count, 1);
    NameInfo vars[V]{};
    vars[0].attr[3] = 3;
    r.q.postvarVars = vars;
    r.q.postvarVarCount = V;
    r.q.postvarRows = H;
    r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
    r.q.postvarTop = 1;
    std::vector<StatsOneAggr> stats(static_cast<size_t>(H) * V);
    MethodSpec* methods[1] = {nullptr};
    ThreadTask task = postvarTask(r, stats, static_cast<int32_t>(stats.size()), methods, recordTopBlock);
    for (TopValueBlock& b : gTopSeen) b = TopValueBlock{};
    for (std::vector<double>& b : gTopBaseSeen) b.clear();
    ASSERT_EQ(PerformTask(&r.core.q, &task), QOV_OK);
    const ThreadQuerySamples* based = r.q.samples[T - 1];
    const std::vector<double> basePart(based->vectors[0] + based->baseOffset, based->vectors[0] + based->valuesPerNode);
    for (int32_t t = 0, firstRep = 1; t < T; ++t) {
        SCOPED_TRACE(t);
        const TopValueBlock& b = gTopSeen[t];
        const ThreadQuerySamples* s = r.q.samples[t];
        EXPECT_EQ(b.values, s->vectors[0]);
        EXPECT_EQ(b.states, r.own->count[static_cast<size_t>(t)]);
        EXPECT_EQ(b.firstReplication, firstRep);
        EXPECT_EQ(b.pricedBase, t == T - 1 ? 1 : 0);
        /* the base thread's own row; the others a copy of it as the task began, the row's values all the same */
        if (t == T - 1) {
            EXPECT_EQ(b.base, based->vectors[0] + based->baseOffset);
        }
        EXPECT_EQ(b.baseLength, V + X);
        EXPECT_EQ(gTopBaseSeen[t], basePart);
        EXPECT_EQ(r.core.q.threads[t]->topBlock.values, nullptr);
        firstRep += s->states;
    }
    r.core.q.topUsed = 1;
    ASSERT_EQ(CpnSetupTopValsForPVByState(&r.core.q, &r.q, nullptr), QOV_OK);
    const TopValsRecord* top = r.core.q.topVals;
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->states, kStates);
    ASSERT_EQ(top->basePosition, static_cast<int64_t>(H) * kStates * V);
    std::vector<double> row(kStates + 1);
    for (int32_t h = 0; h < r.rows; ++h) {
        const QueryHeader& hd = r.headers[h];
        ASSERT_NE(GetQueryRow(&r.q, &hd, row.data(), kStates + 1), nullptr);
        for (int32_t st = 0; st < kStates; ++st)
            EXPECT_EQ(top->entries[0][V * (kStates * hd.resultSet + st) + hd.var], row[static_cast<size_t>(st)])
                << "set " << hd.resultSet << " var " << hd.var << " state " << st;
        EXPECT_EQ(top->entries[0][top->basePosition + hd.var], row[kStates]) << "base case of var " << hd.var;
    }
    EXPECT_EQ(CpnReleaseTopValsForPVOf(&r.core.q), QOV_OK);
}

/*
** The Captain's post-variable run: a top-level query by state (every class
** level -2) drops the old top values, gives TOP the threads' blocks and
** keeps new top values; a sub-portfolio's rows or a run by position leave
** the old record as it was and give TOP no blocks.
*/
TEST(QueryRun, APostVariableRunKeepsNewTopValuesForATopLevelQueryByStateOnly) {
    const struct {
        int32_t levels[2];
        uint8_t allStates;
        bool top;
    } cases[] = {{{-2, -2}, 0, true}, {{-2, 0}, 0, false}, {{-2, -2}, 1, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.levels[1] << " " << int{k.allStates});
        Captain r(2);
        ASSERT_EQ(r.run(0, 0, {-2, -2}), QOV_OK);
        NameInfo vars[V]{};
        auto ns = std::make_unique<NodeState>();
        ns->outVars = vars;
        ns->outVarCount = V;
        ns->allStates = k.allStates;
        MethodSpec* methods[1] = {nullptr};
        QueryStageProgram program{};
        program.postVarMethods = methods;
        program.postVarCount = 1;
        ns->queryProgram = &program;
        CaptainNode c{};
        c.node = ns.get();
        c.queryCubes = &r.q;
        r.core.q.runMethod = recordTopBlock;
        r.core.q.query = &r.q;
        r.core.q.topUsed = 1;
        r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
        ASSERT_EQ(CpnSetupTopValsForPVByState(&r.core.q, &r.q, nullptr), QOV_OK);
        const TopValsRecord* old = r.core.q.topVals;
        r.core.q.topVals->entries[0][0] = -1;   /* no query's value */
        for (TopValueBlock& b : gTopSeen) b = TopValueBlock{};
        std::vector<StatsOneAggr> stats(V);
        ASSERT_EQ(RunPostvar(&c, stats.data(), V, k.levels), QOV_OK);
        EXPECT_EQ(r.q.postvarTop, 0);
        ASSERT_NE(r.core.q.topVals, nullptr);
        EXPECT_EQ(gTopSeen[0].values != nullptr, k.top);
        if (k.top) {
            std::vector<double> row(kStates + 1);
            ASSERT_NE(GetQueryRow(&r.q, &r.headers[0], row.data(), kStates + 1), nullptr);
            EXPECT_EQ(r.core.q.topVals->entries[0][r.headers[0].var], row[0]) << "made again from the query";
        } else {
            EXPECT_EQ(r.core.q.topVals, old);
            EXPECT_EQ(r.core.q.topVals->entries[0][0], -1);
        }
        CpnReleaseTopValsForPVOf(&r.core.q);
        ns->queryProgram = nullptr;
    }
}

std::atomic<int32_t> gRunsAtTime[3];

/* A post-valuation method that counts its state runs by their simulation time. */
QovStatus timedPostvar(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block == DVX_BLOCK_MAIN && t->simTime.baseCase == 0 && t->simTime.time >= 1 && t->simTime.time <= 2)
        ++gRunsAtTime[static_cast<int32_t>(t->simTime.time)];
    return QOV_OK;
}

/*
** Two horizons: the weighted averages reach every state of both horizons,
** each divided by the value of its own horizon and state; a non-zero
** weighted cell whose value is 0 or missing becomes missing while a zero
** one stays 0. The methods run once per horizon and state, with the
** horizon's simulation time.
*/
TEST(QueryRun, ThePostVariableQueryOfTwoHorizonsDividesEachStateByItsOwnValue) {
    constexpr int32_t H = 2;
    Captain r(2, H);
    ASSERT_EQ(r.run(1, 1, {-2, -1}), QOV_OK);
    const int32_t nodes = r.q.tree->count;
    ASSERT_EQ(nodes, 2);
    /* thread 0, node 0, horizon 1: state 0's value is 0, state 1's missing, state 2 is 0 throughout */
    ThreadQuerySamples* s0 = r.q.samples[0];
    ASSERT_EQ(s0->states, 5);
    double* cell = s0->vectors[0] + static_cast<int64_t>(1 * s0->states) * V;
    const double miss = qovrskMissing();
    cell[0 * V + 0] = 0;
    cell[1 * V + 0] = miss;
    cell[2 * V + 0] = cell[2 * V + 1] = 0;
    std::vector<double> before(static_cast<size_t>(r.rows) * (kStates + 1));
    for (int32_t h = 0; h < r.rows; ++h)
        ASSERT_NE(GetQueryRow(&r.q, &r.headers[h], &before[static_cast<size_t>(h) * (kStates + 1)], kStates + 1), nullptr);
    NameInfo vars[V]{};
    vars[0].attr[3] = 3;
    vars[1].attr[3] = 0x1000000;
    r.q.postvarVars = vars;
    r.q.postvarVarCount = V;
    r.q.postvarRows = H;
    r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
    std::vector<StatsOneAggr> stats(static_cast<size_t>(nodes) * V * H);
    MethodSpec* methods[1] = {nullptr};
    ThreadTask task = postvarTask(r, stats, static_cast<int32_t>(stats.size()), methods, timedPostvar);
    for (auto& n : gRunsAtTime) n = 0;
    ASSERT_EQ(PerformTask(&r.core.q, &task), QOV_OK);
    EXPECT_EQ(gRunsAtTime[1].load(), nodes * kStates) << "every state of every row at horizon 1";
    EXPECT_EQ(gRunsAtTime[2].load(), nodes * kStates) << "and at horizon 2";
    std::vector<double> after(kStates + 1);
    int32_t special = 0;
    for (int32_t h = 0; h < r.rows; ++h) {
        const QueryHeader& hd = r.headers[h];
        ASSERT_NE(GetQueryRow(&r.q, &hd, after.data(), kStates + 1), nullptr);
        /* the value row of the same node and horizon */
        int32_t valueRow = -1;
        for (int32_t g = 0; g < r.rows; ++g)
            if (r.headers[g].node == hd.node && r.headers[g].resultSet == hd.resultSet && r.headers[g].var == 0) valueRow = g;
        ASSERT_GE(valueRow, 0);
        const double* b = &before[static_cast<size_t>(h) * (kStates + 1)];
        const double* value = &before[static_cast<size_t>(valueRow) * (kStates + 1)];
        for (int32_t s = 0; s < kStates; ++s) {
            SCOPED_TRACE(testing::Message() << "node " << hd.node << " horizon " << hd.resultSet << " var " << hd.var << " state " << s);
            const bool mine = hd.node == 0 && hd.resultSet == 1 && s < 3;
            if (hd.var == 0) {
                if (!mine || s != 1) {
                    EXPECT_EQ(after[static_cast<size_t>(s)], b[s]);
                }
            } else if (mine && s < 2) {
                EXPECT_NE(after[static_cast<size_t>(s)], after[static_cast<size_t>(s)]) << "a value of 0 or missing: missing";
                ++special;
            } else if (mine) {
                EXPECT_EQ(after[static_cast<size_t>(s)], 0.0) << "a zero cell stays 0";
                ++special;
            } else {
                EXPECT_EQ(after[static_cast<size_t>(s)], b[s] / value[s]);
            }
        }
    }
    EXPECT_EQ(special, 3);
}

}  // namespace

namespace {

std::mutex gSeenLock;
std::set<std::tuple<int32_t, double, double>> gSeen;
constexpr int32_t kCE = 32;

/* A post-valuation method that notes, per state run, its horizon and the CE of both variables' statistics rows it is given. */
QovStatus seenStatsPostvar(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN || t->simTime.baseCase != 0) return QOV_OK;
    const auto* rows = static_cast<const StatsOneAggr*>(t->vectors.words[PDVW_STATISTICS]);
    if (rows == nullptr) return QOV_OK;
    std::lock_guard<std::mutex> l(gSeenLock);
    gSeen.emplace(static_cast<int32_t>(t->simTime.time), rows[0].stats[kCE], rows[1].stats[kCE]);
    return QOV_OK;
}

/*
** Two horizons: a node's statistics rows come horizon by horizon, each
** horizon a row per variable (as the query made them), and every state
** run of a horizon is given the rows of that horizon, one per variable.
*/
TEST(QueryRun, ThePostVariableQueryOfTwoHorizonsGivesEachStateItsHorizonsStatisticsRows) {
    constexpr int32_t H = 2;
    Captain r(2, H);
    ASSERT_EQ(r.run(1, 1, {-2, -1}), QOV_OK);
    const int32_t nodes = r.q.tree->count;
    ASSERT_EQ(nodes, 2);
    NameInfo vars[V]{};
    vars[0].attr[3] = 3;
    r.q.postvarVars = vars;
    r.q.postvarVarCount = V;
    r.q.postvarRows = H;
    r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
    /* node n, horizon h, variable v: CE 100 n + 10 h + v */
    std::vector<StatsOneAggr> stats(static_cast<size_t>(nodes) * V * H);
    for (int32_t n = 0; n < nodes; ++n)
        for (int32_t h = 0; h < H; ++h)
            for (int32_t v = 0; v < V; ++v) stats[static_cast<size_t>((n * H + h) * V + v)].stats[kCE] = 100 * n + 10 * h + v;
    MethodSpec* methods[1] = {nullptr};
    ThreadTask task = postvarTask(r, stats, static_cast<int32_t>(stats.size()), methods, seenStatsPostvar);
    QueryStageProgram program{};
    program.program.executor = r.core.q.executor;
    program.program.statsRowBytes = r.q.statsRowBytes;
    program.program.statsBytes = V * static_cast<int64_t>(r.q.statsRowBytes);
    r.core.ns.queryProgram = &program;
    gSeen.clear();
    const QovStatus st = PerformTask(&r.core.q, &task);
    r.core.ns.queryProgram = nullptr;
    ASSERT_EQ(st, QOV_OK);
    const std::set<std::tuple<int32_t, double, double>> want = {{1, 0, 1}, {1, 100, 101}, {2, 10, 11}, {2, 110, 111}};
    EXPECT_EQ(gSeen, want);
}

}  // namespace

namespace {

/* What the post-valuation methods saw of their set's class values: per run, RATING's text and NOTCH. */
struct SeenClasses {
    std::mutex lock;
    std::multiset<std::pair<std::string, double>> runs;
    int32_t unbound = 0;
} gClasses;

/* Reads the class vectors as the query-stage program binds them: NOTCH at 8 of word 0, RATING the first text of word 1. */
QovStatus readClasses(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    std::lock_guard<std::mutex> g(gClasses.lock);
    const auto* numbers = static_cast<const uint8_t*>(t->vectors.words[PDVW_POSITION]);
    const auto* texts = static_cast<const XString*>(t->vectors.words[PDVW_XSTRINGS]);
    if (numbers == nullptr || texts == nullptr || texts[0].text == nullptr) {
        ++gClasses.unbound;
        return QOV_OK;
    }
    double notch = 0;
    memcpy(&notch, numbers + 8, 8);
    gClasses.runs.emplace(std::string(texts[0].text, static_cast<size_t>(texts[0].length)), notch);
    return QOV_OK;
}

/*
** A post-valuation method reads its set's character class value as well
** as its numeric one, in the base case and in every state: RATING (5
** characters, first) and NOTCH (a number) of each of two sets, a set
** without a RATING level reading "+" and blanks. The threads' position
** rows are not what the methods read, so a thread that read no position
** still gives its sets' values.
*/
TEST(QueryRun, ThePostVariableQueryGivesItsMethodsEachSetsCharacterAndNumericClassValues) {
    Captain r(2);
    ASSERT_EQ(r.run(1, 1, {-2, -1}), QOV_OK);
    ASSERT_EQ(r.q.tree->count, 2);
    NameInfo classes[2]{};
    classes[0].kind = 0;        /* RATING, 5 characters */
    classes[0].attr[0] = 5;
    classes[1].kind = 1;        /* NOTCH */
    classes[1].attr[0] = 8;
    CCVarLevels* cv = qovrskccInit(r.core.k.h, r.pool, 2, 0, classes, &r.core.q, &r.core.o, 0, nullptr);
    ASSERT_NE(cv, nullptr);
    const double notches[2] = {1.5, 2.5};
    ASSERT_EQ(qovrskccMerge(cv, 0, "AAA  ", 1, 1), 0);
    ASSERT_EQ(qovrskccMerge(cv, 0, "BB   ", 1, 1), 1);
    ASSERT_EQ(qovrskccMerge(cv, 1, &notches[0], 1, 1), 0);
    ASSERT_EQ(qovrskccMerge(cv, 1, &notches[1], 1, 1), 1);
    ASSERT_EQ(qovrskccMergeEnd(cv), QOV_OK);
    r.core.q.ccvars = cv;
    for (ThreadCtx* t : {r.core.q.threads[0], r.core.q.threads[1]}) ASSERT_EQ(t->posFullRow, nullptr) << "no position was read";
    NameInfo vars[2]{};
    vars[0].attr[3] = 3;
    r.q.postvarVars = vars;
    r.q.postvarVarCount = 2;
    r.q.postvarRows = 1;
    r.q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
    std::vector<StatsOneAggr> stats(4);
    stats[0].stats[0] = stats[2].stats[0] = 6;   /* both sets have instruments: a base-case run each */
    const int32_t levels[4] = {1, 1, -1, 0};     /* set 0: BB, 2.5; set 1: no rating, 1.5 */
    MethodSpec* methods[1] = {nullptr};
    ThreadTask task = postvarTask(r, stats, 4, methods, readClasses);
    task.data = const_cast<int32_t*>(levels);
    gClasses.runs.clear();
    gClasses.unbound = 0;
    ASSERT_EQ(PerformTask(&r.core.q, &task), QOV_OK);
    EXPECT_EQ(gClasses.unbound, 0) << "a run without its class vectors";
    const size_t each = 2 + kStates;   /* the base case on each thread, every state once */
    EXPECT_EQ(gClasses.runs.size(), 2 * each);
    EXPECT_EQ(gClasses.runs.count({"BB   ", 2.5}), each);
    EXPECT_EQ(gClasses.runs.count({"+    ", 1.5}), each);
    for (ThreadCtx* t : {r.core.q.threads[0], r.core.q.threads[1]})
        EXPECT_EQ(t->vectors.words[PDVW_XSTRINGS], nullptr) << "the texts are the task's and go with it";
    r.core.q.ccvars = nullptr;
    qovrskccClean(cv);
}

}  // namespace
