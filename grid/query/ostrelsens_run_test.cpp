/*
** The sensitivity task on a Captain's pricing threads, through the real
** loader, runtime and compiler: positions of one stored cube read back by
** the position readers and valued by the method of their instrument type
** in the base state and in bumped states. Each cell's deltas, gammas,
** cross gammas and base sum are checked against the methods' derivatives
** summed over the cell's positions, on one thread, with the cells dealt to
** the threads, and with the positions spread over more threads than cells.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "grid/cube/qovrcontainer.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/query/ostrelsens.h"
#include "grid/query/qovrskq.h"

namespace {

/* A position row: INSTTYPE (5), NOTIONAL, FIXED. */
struct Row {
    char type[8];
    double notional, fixed;
};
static_assert(sizeof(Row) == 24);

/* BOND: N r^2 + F r s + s; SWAP: N r - F s. The derivatives as the test sums them. */
const char* const kBond[] = {"method PRICE_BOND kind=pricing;", "  _value_ = NOTIONAL * RATE * RATE + FIXED * RATE * SPOT + SPOT;",
                             "endmethod;"};
const char* const kSwap[] = {"method PRICE_SWAP kind=pricing;", "  _value_ = NOTIONAL * RATE - FIXED * SPOT;", "endmethod;"};

struct Expect {
    double value = 0, dRate = 0, dSpot = 0, gRate = 0, cross = 0;
    int32_t count = 0;
};

Expect derivatives(const Row& p, double r, double s) {
    Expect e;
    const double N = p.notional, F = p.fixed;
    if (p.type[0] == 'B') {
        e.value = N * r * r + F * r * s + s;
        e.dRate = 2 * N * r + F * s;
        e.dSpot = F * r + 1;
        e.gRate = 2 * N;
        e.cross = F;
    } else {
        e.value = N * r - F * s;
        e.dRate = N;
        e.dSpot = -F;
    }
    e.count = 1;
    return e;
}

/* A Captain with one cube of n positions on T threads, position i in cell i mod 3 (every seventh not in the query). */
struct Sens {
    pricingsetup::Captain cap;
    std::vector<Row> rows;
    std::vector<int32_t> levels;
    double base[2] = {0.05, 3.0};
    CubeQueryCtx x[1] = {};
    QueryCubes q{};
    QOVPool* pool = nullptr;
    const int32_t factors[2] = {0, 1};
    const int32_t outputs[1] = {0};
    SensRun run{};
    bool ok = false;
    Sens(int32_t threads, int32_t n) : cap(threads) {
        const qovt::StoreNode store = ostrelt::environmentStore(
            cap.k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(kBond), std::end(kBond))},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(kSwap), std::end(kSwap))}});
        if (cap.build(&store, [](int32_t) {}) != QOV_OK) return;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        cap.ns.posVars = cap.p.posVars;
        cap.ns.posVarCount = cap.p.posCount;
        for (int32_t i = 0; i < n; ++i) {
            Row r{};
            std::memcpy(r.type, i % 4 == 3 ? "SWAP " : "BOND ", 5);
            r.notional = 100.0 + i;
            r.fixed = 0.25 * i;
            rows.push_back(r);
            levels.push_back(i % 7 == 6 ? SUBPORT_NOT_IN_QUERY : i % 3);
        }
        QovrskPrivate* c = computeOf(&cap.c);
        CubeCtx& k = c->cubes[0];
        k.positions = n;
        k.valuesPerHorizon = 1;
        k.storedRowLength = 24;
        c->rowsStoredWhole = 1;
        c->idClassIndex = -1;
        if (qovrrcInitRowsContainer(cap.k.h, cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows) != QOV_OK ||
            qovrrcLoadFromPositions(k.positionRows, n, reinterpret_cast<const uint8_t*>(rows.data()), 24, 24, nullptr,
                                    nullptr) != QOV_OK)
            return;
        double* b = base;
        ValueSet(c, CV_BASE_STATE, &b);
        QOVPoolParams pp{};
        pool = cap.k.h->qovPoolCreate(cap.k.h, &pp, L"CaptQueryPool", nullptr);
        x[0].positions = n;
        x[0].positionRows = k.positionRows;
        x[0].posLevels = levels.data();
        x[0].levelCount = n;
        q.host = cap.k.h;
        q.compute = c;
        q.cubes = x;
        q.cubeCount = 1;
        q.activeCubes = 1;
        q.journal = cap.ns.taskJnl;
        run.request = SensRequest{0, 1, 2, 1, factors, outputs};
        run.relative = 0.015625;
        run.minimum = 0.000001;
        run.cashIndex = -1;
        q.sens = &run;
        ok = true;
    }
    ~Sens() {
        FreeSensRun(&run);
        if (pool != nullptr) pool->destroy(pool);
        if (QovrskPrivate* c = computeOf(&cap.c)) qovrrcReleaseRowsContainer(&c->cubes[0].positionRows);
    }
    /* The cells' sums as the methods give them, for shape 2 (cell by level) or 1 (one cell of every level). */
    std::vector<Expect> expected(int32_t shape) const {
        std::vector<Expect> e(shape == 2 ? 3 : 1);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (levels[i] < 0) continue;
            const Expect d = derivatives(rows[i], base[0], base[1]);
            Expect& t = e[shape == 2 ? static_cast<size_t>(levels[i]) : 0];
            t.value += d.value;
            t.dRate += d.dRate;
            t.dSpot += d.dSpot;
            t.gRate += d.gRate;
            t.cross += d.cross;
            t.count += 1;
        }
        return e;
    }
};

void expectCell(const SensRecord& r, const Expect& e, bool counted) {
    const double tol = 1e-9;
    EXPECT_NEAR(r.deltas[0], e.dRate, tol * std::fabs(e.dRate) + 1e-9);
    EXPECT_NEAR(r.deltas[1], e.dSpot, tol * std::fabs(e.dSpot) + 1e-9);
    EXPECT_NEAR(r.deltas[2], e.value, tol * std::fabs(e.value)) << "the base sum";
    EXPECT_NEAR(r.gammas[0], e.gRate, 1e-6 * std::fabs(e.gRate));
    EXPECT_NEAR(r.gammas[1], 0.0, 1e-6) << "no second derivative in SPOT";
    ASSERT_NE(r.cross, nullptr);
    double v = 0;
    r.cross->getValue(r.cross, 1, 0, &v);
    EXPECT_NEAR(v, e.cross, 1e-6 * std::fabs(e.cross) + 1e-9);
    if (counted) {
        EXPECT_EQ(r.count, e.count);
    }
}

TEST(SensitivityTask, EveryCellHasItsPositionsDerivativesOnOneOrManyThreads) {
    struct Case {
        int32_t threads, shape, cells;
        int32_t shared;   /* cells dealt to the threads, else positions */
    } cases[] = {{1, 2, 3, 1}, {3, 2, 3, 1}, {4, 2, 3, 0}, {3, 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, shape " << c.shape);
        Sens s(c.threads, 41);
        ASSERT_TRUE(s.ok) << s.cap.taskLines();
        if (c.shape == 1)
            for (int32_t& l : s.levels)
                if (l > 0) l = 0;
        ASSERT_EQ(SensRunQuery(&s.q, s.pool, c.cells, c.shape), QOV_OK) << s.cap.taskLines();
        EXPECT_EQ(s.run.shared, c.shared);
        const std::vector<Expect> want = s.expected(c.shape);
        ASSERT_NE(s.run.vals[0], nullptr);
        for (int32_t n = 0; n < c.cells; ++n) {
            SCOPED_TRACE(n);
            expectCell(s.run.vals[0]->cells[n][0], want[static_cast<size_t>(n)], c.shape == 1);
        }
        for (int32_t t = 1; t < c.threads; ++t) EXPECT_EQ(s.run.vals[t], nullptr) << "one store after the run";
    }
}

TEST(SensitivityTask, ARequestOutsideTheNodesVectorIsRefusedBeforeAnyPricing) {
    Sens s(2, 5);
    ASSERT_TRUE(s.ok) << s.cap.taskLines();
    const int32_t far[2] = {0, 2};   /* the state has two factors */
    s.run.request.factors = far;
    EXPECT_EQ(SensRunQuery(&s.q, s.pool, 3, 2), 0x803FC009u);
    EXPECT_NE(s.cap.taskLines().find("does not have"), std::string::npos) << s.cap.taskLines();
    EXPECT_EQ(s.run.vals, nullptr);
}

/*
** The time slot of a node with a lagged factor: SPOT's lag, ten days back,
** follows the moved date factor (entry 1), so a method that reads the lag
** has a theta of FIXED x (SPOT - SPOTLAG) / 10 per day; read with the lag
** slot left at its base value it would have none.
*/
TEST(SensitivityTask, TheTimeSlotMovesTheLagsOfALaggedFactorWithTheDate) {
    const char* const bond[] = {"method PRICE_BOND kind=pricing;", "  _value_ = NOTIONAL * RATE + FIXED * SPOTLAG;", "endmethod;"};
    const char* const swap[] = {"method PRICE_SWAP kind=pricing;", "  _value_ = NOTIONAL * RATE;", "endmethod;"};
    pricingsetup::Captain cap(2);
    NameInfo market[4] = {pricingsetup::var("RATE", 1, 8, 0), pricingsetup::var("DATE", 1, 8, 8),
                          pricingsetup::var("SPOT", 1, 8, 16), pricingsetup::var("SPOTLAG", 1, 8, 24)};
    cap.p.marketVars = market;
    cap.p.marketCount = 4;
    cap.ns.options.marketRowWidth = 4;
    const qovt::StoreNode store = ostrelt::environmentStore(
        cap.k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(bond), std::end(bond))},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(swap), std::end(swap))}});
    ASSERT_EQ(cap.build(&store, [](int32_t) {}), QOV_OK) << cap.taskLines();
    cap.ns.options.runType = OSTREL_TASK_STRESS;
    cap.ns.posVars = cap.p.posVars;
    cap.ns.posVarCount = cap.p.posCount;
    const int32_t n = 9;
    std::vector<Row> rows;
    std::vector<int32_t> levels(n, 0);
    for (int32_t i = 0; i < n; ++i) {
        Row r{};
        std::memcpy(r.type, i % 3 == 2 ? "SWAP " : "BOND ", 5);
        r.notional = 100.0 + i;
        r.fixed = 0.5 * i;
        rows.push_back(r);
    }
    QovrskPrivate* c = computeOf(&cap.c);
    CubeCtx& k = c->cubes[0];
    k.positions = n;
    k.valuesPerHorizon = 1;
    k.storedRowLength = 24;
    c->rowsStoredWhole = 1;
    c->idClassIndex = -1;
    ASSERT_EQ(qovrrcInitRowsContainer(cap.k.h, cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows), QOV_OK);
    ASSERT_EQ(qovrrcLoadFromPositions(k.positionRows, n, reinterpret_cast<const uint8_t*>(rows.data()), 24, 24, nullptr, nullptr),
              QOV_OK);
    const double date = 20000.0;
    double base[4] = {0.05, date, 3.0, 2.0};
    double* b = base;
    ValueSet(c, CV_BASE_STATE, &b);
    const double lagYears[1] = {10.0 / QOVRSK_DAYS_PER_YEAR};
    QovrskLagVar* lag = qovrsklagNewVar(cap.ns.base.pool, c->threadCount, 1, lagYears, 2, 0, date);
    ASSERT_NE(lag, nullptr);
    c->lagVars = &lag;
    c->lagVarCount = 1;
    QOVPoolParams pp{};
    QOVPool* pool = cap.k.h->qovPoolCreate(cap.k.h, &pp, L"CaptQueryPool", nullptr);
    CubeQueryCtx x[1] = {};
    x[0].positions = n;
    x[0].positionRows = k.positionRows;
    x[0].posLevels = levels.data();
    x[0].levelCount = n;
    QueryCubes q{};
    q.host = cap.k.h;
    q.compute = c;
    q.cubes = x;
    q.cubeCount = 1;
    q.activeCubes = 1;
    q.journal = cap.ns.taskJnl;
    const int32_t factors[1] = {0};
    const int32_t outputs[1] = {0};
    SensRun run{};
    run.request = SensRequest{1, 0, 1, 1, factors, outputs};
    run.relative = 0.015625;
    run.minimum = 0.000001;
    run.cashIndex = -1;
    q.sens = &run;
    ASSERT_EQ(SensRunQuery(&q, pool, 1, 1), QOV_OK) << cap.taskLines();
    double theta = 0, rate = 0;
    for (const Row& r : rows) {
        rate += r.notional;
        if (r.type[0] == 'B') theta += r.fixed * (3.0 - 2.0) / 10.0;
    }
    const SensRecord& cell = run.vals[0]->cells[0][0];
    EXPECT_NEAR(cell.deltas[0], rate, 1e-9 * rate);
    EXPECT_NEAR(cell.deltas[1], theta, 1e-9 * theta) << "the theta of the lag";
    EXPECT_NEAR(cell.gammas[1], 0.0, 1e-9);
    EXPECT_EQ(base[3], 2.0) << "the base state keeps its lag";
    c->lagVars = nullptr;
    c->lagVarCount = 0;
    FreeSensRun(&run);
    pool->destroy(pool);
    qovrrcReleaseRowsContainer(&k.positionRows);
}


/*
** Two active cubes: each cell counts the positions whose base value of a
** VALUE output is missing per cube, in the order the header rows read them
** (cell x active cubes + the cube's active position).
*/
TEST(SensitivityTask, MissingBaseValuesAreCountedPerCellAndActiveCube) {
    Sens s(2, 6);
    ASSERT_TRUE(s.ok) << s.cap.taskLines();
    for (int32_t& l : s.levels) l = 0;
    QovrskPrivate* c = computeOf(&s.cap.c);
    std::vector<Row> rows;
    for (int32_t i = 0; i < 5; ++i) {
        Row r{};
        std::memcpy(r.type, "BOND ", 5);
        r.notional = i == 1 || i == 4 ? std::nan("") : 50.0 + i;
        r.fixed = 1.0;
        rows.push_back(r);
    }
    CubeCtx cubes[2] = {c->cubes[0], c->cubes[0]};
    cubes[1].positions = 5;
    cubes[1].positionRows = nullptr;
    ASSERT_EQ(qovrrcInitRowsContainer(s.cap.k.h, s.cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &cubes[1].positionRows), QOV_OK);
    ASSERT_EQ(qovrrcLoadFromPositions(cubes[1].positionRows, 5, reinterpret_cast<const uint8_t*>(rows.data()), 24, 24, nullptr,
                                      nullptr),
              QOV_OK);
    std::vector<int32_t> levels(5, 0);
    CubeQueryCtx x[2] = {s.x[0], s.x[0]};
    x[1].positions = 5;
    x[1].positionRows = cubes[1].positionRows;
    x[1].posLevels = levels.data();
    x[1].levelCount = 5;
    x[1].activePos = 1;
    CubeCtx* own = c->cubes;
    c->cubes = cubes;
    c->shape.cubeCount = 2;
    s.q.cubes = x;
    s.q.cubeCount = 2;
    s.q.activeCubes = 2;
    const uint8_t kinds[1] = {3};
    s.run.outputKinds = kinds;
    const QovStatus st = SensRunQuery(&s.q, s.pool, 1, 1);
    c->cubes = own;
    c->shape.cubeCount = 1;
    s.q.cubes = s.x;
    s.q.cubeCount = 1;
    ASSERT_EQ(st, QOV_OK) << s.cap.taskLines();
    EXPECT_EQ(s.run.missing[0][0], 0) << "the first cube's positions all have values";
    EXPECT_EQ(s.run.missing[0][1], 2) << "two of the second cube's";
    qovrrcReleaseRowsContainer(&cubes[1].positionRows);
}

}  // namespace
