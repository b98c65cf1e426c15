/*
** Stress pricing through the real engine (the fixture's Priced Captain):
** every position's base and scenario prices, delta-gamma positions, base
** cells, a cube loaded from its files, model groups, the transition
** matrices of added horizons, price caching and its price lines, and the
** shapes a pass must still price right (threads without rows, horizon 0,
** holdings below the tolerance, inactive scenarios, short cubes).
*/
#include <gtest/gtest.h>

#include "grid/pricing-setup/ostrelstress_fixture_test.h"

namespace {

using namespace gridtest;
using namespace ostrelstress;

/*
** A stress pass through the real engine: kind 9 reads every position back
** from the cube on its thread and prices it with its instrument type's
** method, first in the base case into the threads' base-only prices, then
** under two added scenarios of two steps into each thread's scenario
** context, slice by slice, on 1, 3 and 4 threads; each price is recomputed here from the
** method's formula and the state it was given.
*/
TEST(StressPricingRun, TheRealEngineWritesEveryPositionsBaseAndScenarioPrices) {
    for (const int32_t threads : {1, 3, 4}) {
        SCOPED_TRACE(threads);
        Priced p(threads, 47);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        p.cap.ns.stressBatch = 4;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0, wrong = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            ++seen;
            if (t->stressBase[0][r] != priceOf(row, p.base)) ++wrong;
        });
        EXPECT_EQ(seen, 47);
        EXPECT_EQ(wrong, 0) << "base-case prices";

        /* two scenarios of two steps each */
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.name = "DOWN";
        down.nameLength = 4;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.name = "UP";
        up.nameLength = 2;
        up.next = &down;
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        EXPECT_EQ(up.transformed, 1);
        seen = wrong = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            for (const CpnScenario* s : {&up, &down}) {
                const double* prices = s->contexts[t->threadIndex].priceRows[0] + r * 2;
                for (int32_t k = 0; k < 2; ++k) {
                    ++seen;
                    if (prices[k] != priceOf(row, s->states + 2 * k)) ++wrong;
                }
            }
            if (t->stressBase[0][r] != priceOf(row, p.base)) ++wrong;
        });
        EXPECT_EQ(seen, 47 * 4);
        EXPECT_EQ(wrong, 0) << "scenario prices, and the base case kept";
        int32_t done = 0;
        for (int32_t i = 0; i < q->threadCount; ++i) done += q->threads[i]->stressDone[0];
        EXPECT_EQ(done, 47) << "the done counts start again with the pass";
        q->addedScenarios = nullptr;
    }
}

/*
** A cube whose positions stream, without base cells to take its batches:
** the prices stay in the threads' scenario contexts, which hold every row
** of their threads however the batches run (a batch count of four, or
** none, when the batches grow), each position's prices at its own row.
*/
TEST(StressPricingRun, AStreamedCubeWithoutBaseCellsKeepsEveryRowsScenarioPrices) {
    for (const int32_t batch : {4, 0}) {
        SCOPED_TRACE(testing::Message() << "batch count " << batch);
        Priced p(2, 90);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        p.cap.ns.stressBatch = batch;
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->cubes[0].streamsPositions = 1;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.next = &down;
        q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0, wrong = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            for (const CpnScenario* s : {&up, &down}) {
                const ScenPricingCtx& x = s->contexts[t->threadIndex];
                ASSERT_GE(x.sizes[0], static_cast<int64_t>(t->cubeRowCount[0]) * 2);
                for (int32_t k = 0; k < 2; ++k, ++seen)
                    if (x.priceRows[0][r * 2 + k] != priceOf(row, s->states + 2 * k)) ++wrong;
            }
        });
        EXPECT_EQ(seen, 90 * 4);
        EXPECT_EQ(wrong, 0) << "every row's scenario prices";
        ReleaseAllScenPricing(q, 0);
        q->addedScenarios = nullptr;
    }
}

/* A stored row of the delta-gamma stress pass: the fixture's three variables, then the quadratic ones. */
struct QuadStressRow {
    char type[8];
    double notional, fixed, rfnum, gammaType, base;
    char names[2][8];
    double x0[2], delta[2], gamma[3];
};
static_assert(sizeof(QuadStressRow) == 120);

NameInfo gQuadVars[] = {
    pricingsetup::var("INSTTYPE", 0, 5, 0),
    pricingsetup::var("NOTIONAL", 1, 8, offsetof(QuadStressRow, notional)),
    pricingsetup::var("FIXED", 1, 8, offsetof(QuadStressRow, fixed)),
    pricingsetup::var("_RFNUM", 1, 8, offsetof(QuadStressRow, rfnum)),
    pricingsetup::var("_GAMMATYPE", 1, 8, offsetof(QuadStressRow, gammaType)),
    pricingsetup::var("_BASEVALUE", 1, 8, offsetof(QuadStressRow, base)),
    pricingsetup::var("_RFNAME_1", 0, 8, offsetof(QuadStressRow, names)),
    pricingsetup::var("_RFNAME_2", 0, 8, offsetof(QuadStressRow, names) + 8),
    pricingsetup::var("_RFVALUE_1", 1, 8, offsetof(QuadStressRow, x0)),
    pricingsetup::var("_RFVALUE_2", 1, 8, offsetof(QuadStressRow, x0) + 8),
    pricingsetup::var("_DELTA_1", 1, 8, offsetof(QuadStressRow, delta)),
    pricingsetup::var("_DELTA_2", 1, 8, offsetof(QuadStressRow, delta) + 8),
    pricingsetup::var("_GAMMA_1", 1, 8, offsetof(QuadStressRow, gamma)),
};

/* The full quadratic form of a row in the state (RATE, SPOT). */
double quadStressPrice(const QuadStressRow& r, const double* state) {
    const double d0 = state[0] - r.x0[0], d1 = state[1] - r.x0[1];
    return r.base + r.delta[0] * d0 + r.delta[1] * d1 + 0.5 * r.gamma[0] * d0 * d0 + r.gamma[1] * d1 * d0 +
           0.5 * r.gamma[2] * d1 * d1;
}

/*
** A stress pass over a cube of bonds and delta-gamma positions (type QUAD,
** method "_QUAD_VALUE_"): the bonds are priced by their method, the others
** by their own quadratic form in RATE and SPOT, in the base case and in
** each step of an added scenario, on one thread and on three.
*/
TEST(StressPricingRun, DeltaGammaPositionsTakeTheirQuadraticFormInTheBaseCaseAndEveryScenarioStep) {
    constexpr int32_t n = 11;
    std::vector<QuadStressRow> rows(n);
    for (int32_t i = 0; i < n; ++i) {
        QuadStressRow& r = rows[static_cast<size_t>(i)];
        std::memset(r.type, ' ', sizeof r.type);
        std::memcpy(r.type, i % 2 == 1 ? "QUAD " : "BOND ", 5);
        r.notional = 100.0 + i;
        r.fixed = 0;
        r.rfnum = 2;
        r.gammaType = 2;
        r.base = 10 + i;
        std::memset(r.names, ' ', sizeof r.names);
        std::memcpy(r.names[0], "RATE", 4);
        std::memcpy(r.names[1], "SPOT", 4);
        r.x0[0] = 0.04;
        r.x0[1] = 2.5;
        r.delta[0] = 100 + i;
        r.delta[1] = 2;
        r.gamma[0] = 50;
        r.gamma[1] = 1;
        r.gamma[2] = 0.4;
    }
    std::vector<uint8_t> raw(sizeof(QuadStressRow) * n);
    std::memcpy(raw.data(), rows.data(), raw.size());
    const auto price = [&](int32_t i, const double* state) {
        const QuadStressRow& r = rows[static_cast<size_t>(i)];
        return r.type[0] == 'Q' ? quadStressPrice(r, state) : ostrelt::bondPrice(r.notional, state[0], state[1]);
    };
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        qovt::Kernel k{ostrelt::extConfig()};
        const qovt::StoreNode store = ostrelt::environmentStore(
            k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("QUAD", "_QUAD_VALUE_")},
            {{"PRICE_BOND",
              std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))}});
        Priced p(
            threads, n, false, &store,
            [](pricingsetup::Captain& c) {
                c.p.posVars = gQuadVars;
                c.p.posCount = static_cast<int32_t>(std::size(gQuadVars));
                std::strcpy(c.types[1], "QUAD");
            },
            &raw, static_cast<int32_t>(sizeof(QuadStressRow)));
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        p.cap.ns.stressBatch = 4;
        QovrskPrivate* q = computeOf(&p.cap.c);
        /* the base case first, into the threads' base-only prices */
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        ASSERT_NE(q->quad, nullptr) << "laid out before the threads priced";
        int32_t wrong = 0;
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            for (int32_t r = 0; r < t->cubeRowCount[0]; ++r) {
                const int32_t pos = t->cubeFirstRow[0] + r;
                if (t->stressBase[0][r] != price(pos, p.base)) {
                    ++wrong;
                    ADD_FAILURE() << "position " << pos << " base: " << t->stressBase[0][r];
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        double upStates[4] = {0.07, 2.0, 0.09, 1.5};
        int32_t horizons[2] = {1, 2};
        CpnScenario up{};
        up.steps = 2;
        up.states = upStates;
        up.horizons = horizons;
        up.name = "UP";
        up.nameLength = 2;
        up.active = 1;
        q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0;
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            for (int32_t r = 0; r < t->cubeRowCount[0]; ++r) {
                const int32_t pos = t->cubeFirstRow[0] + r;
                const double* prices = up.contexts[t->threadIndex].priceRows[0] + r * 2;
                for (int32_t s = 0; s < 2; ++s) {
                    ++seen;
                    if (prices[s] != price(pos, upStates + 2 * s)) {
                        ++wrong;
                        ADD_FAILURE() << "position " << pos << " step " << s << ": " << prices[s] << " against "
                                      << price(pos, upStates + 2 * s);
                    }
                }
            }
        }
        EXPECT_EQ(seen, n * 2);
        EXPECT_EQ(wrong, 0);
        q->addedScenarios = nullptr;
    }
}

/*
** Base cells of a stress pass: without added scenarios the base case of
** every position goes once, at the end, into the sums of its stored key's
** cell; under added scenarios each batch goes into every scenario's cell
** block before the threads reuse their contexts, which are let go at the
** end. The cells are recomputed here position by position.
*/
TEST(StressPricingRun, BaseCellsTakeTheBaseCaseAtTheEndAndEveryScenarioBatchByBatch) {
    Priced p(3, 47, true);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    p.cap.ns.stressBatch = 4;
    QovrskPrivate* q = computeOf(&p.cap.c);
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    const StressCells* cells = q->cubes[0].stressCells;
    ASSERT_NE(cells, nullptr);
    double want[3] = {}, lo[3] = {}, hi[3] = {}, squares[3] = {};
    int32_t count[3] = {};
    for (int32_t i = 0; i < 47; ++i) {
        const int32_t c = i % 3;
        const double v = priceOf(p.rows[static_cast<size_t>(i)], p.base);
        lo[c] = count[c] == 0 || v < lo[c] ? v : lo[c];
        hi[c] = count[c] == 0 || v > hi[c] ? v : hi[c];
        want[c] += v;
        squares[c] += v * v;
        ++count[c];
    }
    for (int32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(cells->positions[c], count[c]);
        EXPECT_EQ(cells->flagged[c], 0);
        EXPECT_NEAR(cells->sums[c], want[c], 1e-9 * std::fabs(want[c]));
        EXPECT_EQ(cells->stats[3 * c], lo[c]);
        EXPECT_EQ(cells->stats[3 * c + 1], hi[c]);
        EXPECT_NEAR(cells->stats[3 * c + 2], squares[c], 1e-9 * squares[c]);
    }

    double upStates[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario up{};
    up.steps = 2;
    up.states = upStates;
    up.horizons = horizons;
    up.active = 1;
    q->addedScenarios = &up;
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    ASSERT_NE(up.cellBlocks, nullptr);
    ASSERT_EQ(up.cellBlockSizes[0], 6);
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t k = 0; k < 2; ++k) {
            double sum = 0;
            for (int32_t i = c; i < 47; i += 3) sum += priceOf(p.rows[static_cast<size_t>(i)], upStates + 2 * k);
            EXPECT_NEAR(up.cellBlocks[0][c * 2 + k], sum, 1e-9 * std::fabs(sum)) << c << " " << k;
        }
    for (int32_t i = 0; i < q->threadCount; ++i)
        EXPECT_EQ(up.contexts[i].priceRows, nullptr) << "the contexts are let go";
    q->addedScenarios = nullptr;
}

/*
** A stress pass over a cube loaded from its files, on four threads with two
** scenarios of two steps: the position rows written to a cube file image
** and read back through the node loader replace the rows held in memory;
** each thread's scenario contexts hold the prices of its own rows, and
** the base cells of the base case and of each scenario step equal the
** sums recomputed here position by position; so do the query sums thread
** 0 makes of them, by positions and by base cells.
*/
TEST(StressPricingRun, ACubeLoadedFromItsFilesPricesEveryRowOnFourThreadsUnderTwoScenarios) {
    constexpr int32_t n = 47;
    for (const bool cells : {false, true}) {
        SCOPED_TRACE(cells ? "base cells" : "scenario contexts");
        Priced p(4, n, cells);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        p.cap.ns.stressBatch = 4;
        QovrskPrivate* q = computeOf(&p.cap.c);
        CubeCtx& k = q->cubes[0];
        /* the cube's files: its positions written by a node of four threads, then loaded as a Captain loads them */
        cbftest::Bytes image;
        {
            cbftest::CubeCtxOn w(p.cap.k.h, 4, 1);
            cbftest::MemFile f;
            const int32_t counts[4] = {12, 12, 12, 11};
            ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
            for (const Row& r : p.rows) ASSERT_EQ(qovrcbfWriteRow(w.c, DBLK_POSITIONS, &r, sizeof r), QOV_OK);
            ASSERT_EQ(qovrcbfSetPosDetails(w.c, sizeof(Row), sizeof(Row), n, 0, nullptr, counts), QOV_OK);
            ASSERT_EQ(qovrcbfSetScenCfDetails(w.c, 0, nullptr), QOV_OK);
            ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_POSITIONS), QOV_OK);
            image = f.bytes;
        }
        qovrrcReleaseRowsContainer(&k.positionRows);
        k.writerThreads = 4;
        const CbfImage one{image.data(), image.size()};
        ASSERT_EQ(LoadPositionsFile(q, 0, &one, 1), QOV_OK) << p.cap.taskLines();
        ASSERT_EQ(qovrrcInitRowsContainer(p.cap.k.h, p.cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows),
                  QOV_OK);
        ASSERT_EQ(qovrrcLoadFromCubeFile(k.positionRows, k.cubeFile), QOV_OK);
        /* what the files hold, not the fixture's rows in memory, is priced */
        for (Row& r : p.rows) r.notional += 1000.0;

        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        for (Row& r : p.rows) r.notional -= 1000.0;
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.next = &down;
        q->addedScenarios = &up;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0, wrong = 0;
        if (!cells) {
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                if (t->stressBase[0][r] != priceOf(row, p.base)) ++wrong;
                for (const CpnScenario* sc : {&up, &down})
                    for (int32_t j = 0; j < 2; ++j, ++seen)
                        if (sc->contexts[t->threadIndex].priceRows[0][r * 2 + j] != priceOf(row, sc->states + 2 * j))
                            ++wrong;
            });
            EXPECT_EQ(seen, n * 4);
            int32_t threadsWithRows = 0;
            for (int32_t i = 0; i < q->threadCount; ++i) threadsWithRows += q->threads[i]->cubeRowCount[0] > 0 ? 1 : 0;
            EXPECT_EQ(threadsWithRows, 4);
        } else {
            const StressCells* sums = k.stressCells;
            ASSERT_NE(sums, nullptr);
            for (int32_t c = 0; c < 3; ++c) {
                double base = 0;
                for (int32_t i = c; i < n; i += 3) base += priceOf(p.rows[static_cast<size_t>(i)], p.base);
                EXPECT_NEAR(sums->sums[c], base, 1e-9 * std::fabs(base)) << "cell " << c;
                for (const CpnScenario* sc : {&up, &down}) {
                    ASSERT_NE(sc->cellBlocks, nullptr);
                    for (int32_t j = 0; j < 2; ++j, ++seen) {
                        double sum = 0;
                        for (int32_t i = c; i < n; i += 3)
                            sum += priceOf(p.rows[static_cast<size_t>(i)], sc->states + 2 * j);
                        EXPECT_NEAR(sc->cellBlocks[0][c * 2 + j], sum, 1e-9 * std::fabs(sum))
                            << "cell " << c << " step " << j;
                    }
                }
            }
            EXPECT_EQ(seen, 12);
        }
        EXPECT_EQ(wrong, 0);
        /*
        ** The query sums on thread 0 over what the pass left: the whole cube
        ** (level -2) and each of its three levels alone, every scenario step a
        ** query state and the base case behind them, against sums made here
        ** position by position.
        */
        QOVPoolParams pp{};
        QOVPool* pool = p.cap.k.h->qovPoolCreate(p.cap.k.h, &pp, L"StressFilePool", nullptr);
        auto* avl =
            reinterpret_cast<QoveavlExt*>(p.cap.k.h->qovExtensionLoad(p.cap.k.h, L"qoveavl", 7, nullptr, nullptr));
        ASSERT_NE(pool, nullptr);
        ASSERT_NE(avl, nullptr);
        int32_t* storedCol = p.stored.data();
        int32_t* levelCol = p.levels.data();
        LevKeyTable queryKeys{};
        if (cells) {
            queryKeys.rowCols = &storedCol;
            queryKeys.rowCap = 3;
        } else {
            queryKeys.posCols = &levelCol;
            queryKeys.posCap = n;
        }
        const int32_t units = cells ? 3 : n;
        std::vector<int32_t> noLevels(static_cast<size_t>(units), 0);
        int32_t pass = units;
        for (const int32_t level : {-2, 0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "query level " << level);
            CubeQueryCtx ctx{};
            ctx.resultSets = 1;
            ctx.positions = units;
            ctx.T1 = ctx.T2 = 2.0;
            ctx.levKeys = &queryKeys;
            ctx.posLevels = noLevels.data();
            ctx.levelCount = units;
            QueryCubes query{};
            query.host = p.cap.k.h;
            query.avl = avl;
            query.K = 1;
            query.activeCubes = 1;
            query.cubeCount = 1;
            query.cubes = &ctx;
            query.passCounts = &pass;
            query.thread = q->threads[0];
            query.compute = q;
            query.journal = p.cap.ns.taskJnl;
            query.V = 1;
            query.X = 0;
            query.totalStates = 4;
            query.headerRows = 1;
            query.pricesStresses = 1;
            OSTREL_CROSINFO record{};
            record.word0 = level >= 0 ? 1 : 0;
            int32_t rows = 0;
            QueryHeader* headers = nullptr;
            int32_t* classKeys = nullptr;
            ASSERT_EQ(RunQuery(&query, pool, &record, &level, &rows, &headers, &classKeys, 1), QOV_OK)
                << p.cap.taskLines();
            ASSERT_EQ(rows, 1);
            double want[5] = {};
            int32_t in = 0;
            for (int32_t i = 0; i < n; ++i) {
                if (level >= 0 && i % 3 != level) continue;
                const Row& row = p.rows[static_cast<size_t>(i)];
                ++in;
                for (int32_t j = 0; j < 2; ++j) {
                    want[j] += priceOf(row, up.states + 2 * j);
                    want[2 + j] += priceOf(row, down.states + 2 * j);
                }
                want[4] += priceOf(row, p.base);
            }
            double got[5] = {};
            ASSERT_NE(GetQueryRow(&query, &headers[0], got, 5), nullptr);
            for (int32_t c = 0; c < 5; ++c)
                EXPECT_NEAR(got[c], want[c], 1e-9 * std::fabs(want[c]))
                    << (c < 4 ? "scenario state " : "base case ") << c;
            EXPECT_EQ(headers[0].missing, 0.0);
            EXPECT_GT(in, 0);
            FreeQueryMemory(&query);
        }
        avl->base.release(&avl->base);
        pool->destroy(pool);
        q->addedScenarios = nullptr;
    }
}

/* The model-group blocks a stress pass asks for: the block and the pricing method of each call. */
std::mutex gGroupLock;
std::vector<std::pair<int32_t, std::string>> gGroupCalls;
int32_t recordGroups(CmpExecutor*, int32_t, int32_t, int32_t block, MethodSpec* parent, DvxExec*) {
    const std::string method = parent != nullptr ? parent->name : "";
    std::lock_guard<std::mutex> g(gGroupLock);
    gGroupCalls.emplace_back(block, method);
    return method == "PRICE_BOND" ? 0 : 1; /* the bond's type has a model group, the swap's none */
}

/*
** The model groups of a stress pass: every position asks for its type's
** group when its instrument is set up, and under each scenario its
** group's block 5 runs for a type that has a group (the bond) and not for
** one that has none (the swap); the prices stay those of the methods.
*/
TEST(StressPricingRun, ModelGroupsRunUnderEachScenarioOnlyForATypeThatHasOne) {
    constexpr int32_t n = 12;
    Priced p(2, n);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    QovrskPrivate* q = computeOf(&p.cap.c);
    ASSERT_NE(q->executor, nullptr);
    void** rt = q->executor->instance;
    ASSERT_NE(rt, nullptr);
    void* real = rt[QRI_RUNMODGROUPSCOMMON];
    rt[QRI_RUNMODGROUPSCOMMON] = reinterpret_cast<void*>(&recordGroups);
    double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
    int32_t horizons[2] = {1, 2};
    CpnScenario down{};
    down.steps = 2;
    down.states = downStates;
    down.horizons = horizons;
    down.active = 1;
    CpnScenario up = down;
    up.states = upStates;
    up.next = &down;
    q->addedScenarios = &up;
    gGroupCalls.clear();
    const QovStatus st = RunStressPricing(&p.cap.c, 0);
    rt[QRI_RUNMODGROUPSCOMMON] = real;
    q->addedScenarios = nullptr;
    ASSERT_EQ(st, QOV_OK) << p.cap.taskLines();
    int32_t bonds = 0;
    for (const Row& r : p.rows) bonds += r.type[0] == 'B' ? 1 : 0;
    int32_t init[2] = {}, ageIndex[2] = {};
    for (const auto& [block, method] : gGroupCalls) {
        const int32_t k = method == "PRICE_BOND" ? 0 : 1;
        if (block == DVX_BLOCK_INST_INIT) ++init[k];
        if (block == DVX_BLOCK_AGE_INDEX) ++ageIndex[k];
    }
    EXPECT_GE(init[0], bonds);
    EXPECT_GE(init[1], n - bonds);
    EXPECT_EQ(ageIndex[0], 2 * bonds) << "once under each scenario";
    EXPECT_EQ(ageIndex[1], 0) << "a type without a group asks for none";
    int32_t wrong = 0;
    p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
        for (const CpnScenario* sc : {&up, &down})
            for (int32_t j = 0; j < 2; ++j)
                if (sc->contexts[t->threadIndex].priceRows[0][r * 2 + j] != priceOf(row, sc->states + 2 * j)) ++wrong;
    });
    EXPECT_EQ(wrong, 0);
}

/*
** An added scenario prices its bonds with the transition matrix G, built
** from a yearly generator, at horizons of 24 and 60 months that no
** simulation gave the program: once their horizons are inserted each
** step's price is G's probability of moving from U to V over that step
** (2 years, then 3), on one thread and on three; a scenario priced without
** the insertion gets missing prices and the message of the horizon it
** lacks.
*/
TEST(StressPricingRun, AnAddedScenarioPricesAtTheTransitionMatrixOfEachOfItsHorizonsOnceTheyAreInserted) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND",
          {"method PRICE_BOND kind=pricing;", "  call transmat_elem(G, 'U', 'V', 'PROB', p);", "  _value_ = p;",
           "endmethod;"}},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}});
    qovt::TmxDataDesc g;
    g.itemName = L"G";
    g.type = 5;
    g.interval[1] = 60; /* yearly */
    g.states = {"U", "V"};
    g.matrix = {-0.2, 0.2, 0.3, -0.3};
    const std::vector<qovt::TmxDataDesc> tmx = {g};
    /* P(t)[U][V] of G = [[-a, a], [b, -b]] */
    const auto uv = [](double t) { return 0.2 / 0.5 * (1 - std::exp(-0.5 * t)); };
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Priced p(threads, 12, false, &env, nullptr, nullptr, 24, &tmx);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        double states[4] = {0.07, 2.0, 0.09, 1.5};
        int32_t steps[2] = {1, 2};
        int32_t months[2] = {24, 60};
        StressScenario rt{};
        rt.rows = 2;
        rt.horizons = months;
        rt.interval[0] = 1;
        rt.interval[1] = 45; /* monthly */
        rt.interval[2] = 1;
        rt.position = 1;
        CpnScenario up{};
        up.steps = 2;
        up.states = states;
        up.horizons = steps;
        up.active = 1;
        up.runtime = &rt;
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->addedScenarios = &up;
        const auto lacks = [q] {
            int32_t n = 0;
            for (int32_t i = 0; i < q->threadCount; ++i) {
                QOVJournal* j = q->threads[i]->journal;
                for (int64_t l = 0; j != nullptr && l < j->lineCount(j); ++l) {
                    int32_t level = 0;
                    const QOVChar* text = nullptr;
                    int64_t len = 0;
                    j->lineAt(j, l, &level, &text, &len);
                    n += std::wstring(text, static_cast<size_t>(len))
                             .find(L"A transition matrix for the requested horizon 2_YEAR cannot be found.") !=
                         std::wstring::npos;
                }
            }
            return n;
        };
        int32_t before = 0;
        for (const bool inserted : {false, true}) {
            SCOPED_TRACE(inserted ? "inserted" : "not inserted");
            if (inserted) {
                ASSERT_EQ(InsertScenarioTmxHorizons(&p.cap.ns, &rt), QOV_OK) << p.cap.taskLines();
            }
            ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
            int32_t bonds = 0, wrong = 0;
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                if (row.type[0] != 'B') return;
                ++bonds;
                const double* prices = up.contexts[t->threadIndex].priceRows[0] + r * 2;
                for (int32_t k = 0; k < 2; ++k) {
                    const double want = uv(k == 0 ? 2.0 : 3.0);
                    if (inserted ? std::fabs(prices[k] - want) > 1e-12 : prices[k] == prices[k]) ++wrong;
                }
            });
            EXPECT_EQ(bonds, 8);
            EXPECT_EQ(wrong, 0);
            /* what the methods journal goes into their threads' journals: no new line once inserted */
            const int32_t lacking = lacks();
            if (inserted) EXPECT_EQ(lacking, before);
            else EXPECT_GT(lacking, 0);
            before = lacking;
        }
        q->addedScenarios = nullptr;
    }
}

/*
** Price caching in a stress pass through the real engine: a bond that
** differs from the bond before it only in FIXED, which the bond method
** does not read, takes the previous prices; a swap, whose method reads
** FIXED, never does. Every price still equals its own formula, and the
** Captain counts and notes the positions served from the cache.
*/
TEST(StressPricingRun, PriceCachingServesARepeatedBondAndNeverASwapThatDiffers) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND",
          std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod)),
          {"NOTIONAL"}},
         {"PRICE_SWAP",
          std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod)),
          {"NOTIONAL", "FIXED"}}});
    Priced p(2, 40, false, &env);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    /* groups of four: two bonds of one notional, two swaps of one notional; FIXED differs in every row */
    for (int32_t i = 0; i < 40; ++i) {
        Row& r = p.rows[static_cast<size_t>(i)];
        std::memcpy(r.type, i % 4 < 2 ? "BOND " : "SWAP ", 5);
        r.notional = 100.0 + i / 2;
        r.fixed = 0.25 * i;
    }
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->priceCaching = 1;
    p.cap.ns.stressBatch = 3;
    double states[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario up{};
    up.steps = 2;
    up.states = states;
    up.horizons = horizons;
    up.active = 1;
    for (const bool scenario : {false, true}) {
        SCOPED_TRACE(scenario ? "scenario pass" : "base-case pass");
        q->addedScenarios = scenario ? &up : nullptr;
        q->stressPricesDone = 0;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t wrong = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            if (!scenario && t->stressBase[0][r] != priceOf(row, p.base)) ++wrong;
            for (int32_t k = 0; scenario && k < 2; ++k)
                if (up.contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(row, states + 2 * k)) ++wrong;
        });
        EXPECT_EQ(wrong, 0);
        int32_t hits = 0;
        uint64_t size = sizeof hits;
        ASSERT_EQ(ValueGet(q, CV_CACHED_POSITIONS, &hits, &size), QOV_OK);
        EXPECT_EQ(hits, 10) << "the second bond of each group";
        if (scenario) {
            /* the scenario context marks each served position with state 2 and every other with 0 */
            int32_t served = 0;
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                const uint8_t state = up.contexts[t->threadIndex].positionStates[0][r];
                const bool second = row.type[0] == 'B' && static_cast<int32_t>(row.fixed / 0.25) % 4 == 1;
                EXPECT_EQ(state, second ? 2 : 0) << "fixed " << row.fixed;
                served += state == 2 ? 1 : 0;
            });
            EXPECT_EQ(served, 10);
        }
    }
    EXPECT_NE(p.cap.taskLines().find("Price caching on Worker 0 skipped 10 of 40 positions."), std::string::npos)
        << p.cap.taskLines();
    q->addedScenarios = nullptr;
}

/* What a data set's write operation was handed, in order. */
std::vector<uint8_t> gLines;
QovStatus keepLines(DSController*, int32_t, int32_t, const void* bytes, int64_t length) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    gLines.insert(gLines.end(), b, b + length);
    return QOV_OK;
}

/* A fixed column of a hand-made layout. */
NameInfo column(const char* name, bool numeric, int32_t length) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = numeric ? 1 : 0;
    v.attr[0] = numeric ? 8 : length;
    return v;
}

/*
** Price lines of a stress pass with price caching on: every position
** writes its base-case line and a line per scenario step, a position
** served from the cache as well, each line from the values it was given
** (the cached ones on a hit), with the step's state number, the scenario's
** name and the step's time.
*/
TEST(StressPricingRun, APriceCacheHitStillWritesItsPriceLinesFromTheCachedValues) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND",
          std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod)),
          {"NOTIONAL"}},
         {"PRICE_SWAP",
          std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod)),
          {"NOTIONAL", "FIXED"}}});
    Priced p(2, 12, false, &env);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    /* pairs of bonds of one notional: the second of each pair is served from the cache */
    for (int32_t i = 0; i < 12; ++i) {
        Row& r = p.rows[static_cast<size_t>(i)];
        std::memcpy(r.type, "BOND ", 5);
        r.notional = 100.0 + i / 2;
        r.fixed = 0.25 * i;
    }
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->priceCaching = 1;
    p.cap.ns.stressBatch = 3;
    const std::string dir = "/tmp/stresslines_" + std::to_string(getpid()) + "/";
    ::mkdir(dir.c_str(), 0700);
    for (char ch : dir) q->workDir[q->workDirLength++] = static_cast<unsigned char>(ch);
    /* the price-line layout as a STRESS run agrees it: the fixed columns, prices, class and unpriced values, the rest */
    DSController* ctl = QovDSCtrlOf(&p.cap.ns);
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_ALLPRICE, 2, 0, 0, 1, nullptr), QOV_OK);
    const PricingProgram& prog = p.cap.p;
    const NameInfo fixed[7] = {column("InstNumber", true, 8),       column("InstID", false, 8),
                               column("StateNumber", true, 8),      column("AnalysisName", false, 32),
                               column("SimulationTime", true, 8),   column("_date_", true, 8),
                               column("AnalysisVersion", false, 32)};
    const NameInfo last[3] = {column("NativeValue", true, 8), column("FX_Rate", true, 8), column("_Yield_", true, 8)};
    const DSColumnGroupIn groups[5] = {{7, fixed, nullptr, 0, 0},
                                       {prog.outCount, prog.outVars, nullptr, 1, 0x19},
                                       {prog.classCount, prog.classVars, nullptr, 0, 0x04},
                                       {prog.mtmCount, prog.mtmVars, nullptr, 1, 0x09},
                                       {3, last, nullptr, 0, 0}};
    ASSERT_EQ(QovDSTypeSetVariablesCfg(ctl, OSTREL_DS_ALLPRICE, 0, 5, groups), QOV_OK);
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_ALLPRICE, 0, 1), QOV_OK);
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0);
    auto* setup = static_cast<DSPriceLineSetup*>(ctl->pool->alloc(ctl->pool, sizeof(DSPriceLineSetup), QOV_ALLOC_ZERO));
    ASSERT_NE(setup, nullptr);
    setup->instNumberOffset = setup->instIdOffset = setup->additiveIndex = -1;
    d->setup = setup;
    d->out->write = keepLines;

    double states[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario up{};
    up.steps = 2;
    up.states = states;
    up.horizons = horizons;
    up.name = "UP";
    up.nameLength = 2;
    up.active = 1;
    for (const bool scenario : {false, true}) {
        q->addedScenarios = scenario ? &up : nullptr;
        q->stressPricesDone = 0;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    }
    int32_t hits = 0;
    uint64_t size = sizeof hits;
    ASSERT_EQ(ValueGet(q, CV_CACHED_POSITIONS, &hits, &size), QOV_OK);
    EXPECT_EQ(hits, 6) << "the second bond of each pair, in the scenario pass";

    /* each thread's lines in its order: the base case of every row, then each row's two steps */
    const DSColumnGroup* g = d->groups;
    const auto num = [&](const uint8_t* line, const OSTREL_DS_COLUMN& c) {
        double v;
        std::memcpy(&v, line + c.offset, 8);
        return v;
    };
    const auto text = [&](const uint8_t* line, const OSTREL_DS_COLUMN& c) {
        std::string v(reinterpret_cast<const char*>(line + c.offset), static_cast<size_t>(c.length));
        return v.substr(0, v.find_last_not_of(' ') + 1);
    };
    int32_t lines = 0, wrong = 0;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_ALLPRICE);
        ASSERT_NE(lc, nullptr);
        gLines.clear();
        ASSERT_EQ(QovDSTypeCtxFinish(ctl, lc, OSTREL_DS_ALLPRICE, 0), QOV_OK);
        const int32_t n = t->cubeRowCount[0];
        ASSERT_EQ(gLines.size(), static_cast<size_t>(n) * 3 * d->lineLength) << "thread " << i;
        for (int32_t r = 0; r < n; ++r) {
            const Row& row = p.rows[static_cast<size_t>(t->cubeFirstRow[0] + r)];
            const uint8_t* baseLine = gLines.data() + static_cast<size_t>(r) * d->lineLength;
            if (num(baseLine, g[1].columns[0]) != priceOf(row, p.base) || text(baseLine, g[0].columns[3]) != "BASECASE")
                ++wrong;
            for (int32_t k = 0; k < 2; ++k) {
                const uint8_t* line = gLines.data() + static_cast<size_t>(n + 2 * r + k) * d->lineLength;
                ++lines;
                if (num(line, g[1].columns[0]) != priceOf(row, states + 2 * k)) ++wrong;
                if (num(line, g[0].columns[2]) != k + 1 || num(line, g[0].columns[4]) != k + 1) ++wrong;
                if (text(line, g[0].columns[3]) != "UP") ++wrong;
            }
        }
    }
    EXPECT_EQ(lines, 24);
    EXPECT_EQ(wrong, 0);
    q->addedScenarios = nullptr;
    for (int32_t i = 0; i < q->threadCount; ++i) QovDSTypeCtxClean(q->threads[i]);
    QovDSCtrlCleanup(&p.cap.ns);
    ::rmdir(dir.c_str());
}

/*
** More pricing threads than positions: a thread with no rows of the cube
** prices nothing and keeps its done count at 0, and the pass still gives
** every position its base-case and scenario prices.
*/
TEST(StressPricingRun, AThreadWithoutRowsOfTheCubePricesNothing) {
    Priced p(4, 2);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    double states[2] = {0.07, 2.0};
    int32_t horizons[1] = {1};
    CpnScenario up{};
    up.steps = 1;
    up.states = states;
    up.horizons = horizons;
    up.name = "UP";
    up.nameLength = 2;
    up.active = 1;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->addedScenarios = &up;
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    int32_t empty = 0, done = 0;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        const ThreadCtx* t = q->threads[i];
        const int32_t rows = t->cubeRowCount != nullptr ? t->cubeRowCount[0] : 0;
        const int32_t d = t->stressDone != nullptr ? t->stressDone[0] : 0;
        done += d;
        if (rows == 0) {
            ++empty;
            EXPECT_EQ(d, 0) << "thread " << i;
        }
    }
    EXPECT_GE(empty, 2) << "four threads share two rows";
    EXPECT_EQ(done, 2);
    int32_t wrong = 0, seen = 0;
    p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
        ++seen;
        if (up.contexts[t->threadIndex].priceRows[0][r] != priceOf(row, states)) ++wrong;
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(wrong, 0);
    q->addedScenarios = nullptr;
}

/*
** What a pricing method sees of a scenario's steps: a one-step scenario
** of horizon 0 without an offset shows SimulationTime and
** SimulationHorizon missing, so its price is missing; a two-step scenario
** shows SimulationTime 1 and 2 with its own horizon values 3 and 7.
*/
TEST(StressPricingRun, AOneStepScenarioOfHorizon0ShowsItsTimeAndHorizonMissing) {
    qovt::Kernel store(ostrelt::extConfig());
    const std::vector<std::string> method = {"method PRICE_T kind=pricing;",
                                             "  _value_ = SimulationTime * 100 + SimulationHorizon;", "endmethod;"};
    const qovt::StoreNode env =
        ostrelt::environmentStore(store.h, {ostrelt::instType("BOND", "PRICE_T"), ostrelt::instType("SWAP", "PRICE_T")},
                                  {{"PRICE_T", method, {"NOTIONAL"}}});
    Priced p(2, 9, false, &env);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    double at0[2] = {0.07, 2.0}, two[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t zero[1] = {0}, horizons[2] = {3, 7};
    CpnScenario now{};
    now.steps = 1;
    now.states = at0;
    now.horizons = zero;
    now.name = "NOW";
    now.nameLength = 3;
    now.active = 1;
    CpnScenario later = now;
    later.steps = 2;
    later.states = two;
    later.horizons = horizons;
    later.name = "LATER";
    later.nameLength = 5;
    now.next = &later;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->addedScenarios = &now;
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    int32_t seen = 0;
    p.eachRow([&](const ThreadCtx* t, int32_t r, const Row&) {
        ++seen;
        EXPECT_TRUE(std::isnan(now.contexts[t->threadIndex].priceRows[0][r])) << "row " << r;
        const double* prices = later.contexts[t->threadIndex].priceRows[0] + r * 2;
        EXPECT_EQ(prices[0], 103.0);
        EXPECT_EQ(prices[1], 207.0);
    });
    EXPECT_EQ(seen, 9);
    q->addedScenarios = nullptr;
}

/*
** A holding too small to price: every value of the scenario's steps is
** the special missing value S, and a holding of at least the tolerance is
** priced. Rows 0 to 10 hold (NOTIONAL - 100) * 1e-9, below 1.0537e-8; row
** 11 holds 1.1e-8.
*/
TEST(StressPricingRun, AHoldingBelowTheToleranceGivesSInEveryStepAndValue) {
    qovt::Kernel store(ostrelt::extConfig());
    const std::vector<std::string> method = {"method PRICE_T kind=pricing;", "  Holding = (NOTIONAL - 100) * 1e-9;",
                                             "  _value_ = NOTIONAL + SimulationTime;", "endmethod;"};
    const qovt::StoreNode env =
        ostrelt::environmentStore(store.h, {ostrelt::instType("BOND", "PRICE_T"), ostrelt::instType("SWAP", "PRICE_T")},
                                  {{"PRICE_T", method, {"NOTIONAL"}}});
    Priced p(2, 12, false, &env);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    double two[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario s{};
    s.steps = 2;
    s.states = two;
    s.horizons = horizons;
    s.name = "TWO";
    s.nameLength = 3;
    s.active = 1;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->addedScenarios = &s;
    ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
    const double S = skMissVal('S');
    int32_t seen = 0;
    p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
        ++seen;
        const double* prices = s.contexts[t->threadIndex].priceRows[0] + r * 2;
        for (int32_t k = 0; k < 2; ++k) {
            if (row.notional < 110.5) {
                EXPECT_EQ(std::memcmp(&prices[k], &S, 8), 0) << "notional " << row.notional << " step " << k;
            } else {
                EXPECT_EQ(prices[k], row.notional + 1 + k) << "step " << k;
            }
        }
    });
    EXPECT_EQ(seen, 12);
    q->addedScenarios = nullptr;
}

/*
** An inactive scenario beside an active one, in either order: the active
** one's steps hold every row's prices at their places, and the inactive
** one's context keeps the same layout (one row of steps per position).
*/
TEST(StressPricingRun, AnInactiveScenarioKeepsItsLayoutAndTheActiveOnesArePricedInPlace) {
    for (const bool inactiveFirst : {true, false}) {
        SCOPED_TRACE(inactiveFirst ? "inactive first" : "inactive last");
        Priced p(2, 9);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        double off[4] = {0.5, 9.0, 0.6, 8.0}, on[4] = {0.07, 2.0, 0.09, 1.5};
        int32_t horizons[2] = {1, 2};
        CpnScenario idle{}, live{};
        idle.steps = live.steps = 2;
        idle.horizons = live.horizons = horizons;
        idle.states = off;
        live.states = on;
        idle.name = "IDLE";
        idle.nameLength = 4;
        live.name = "LIVE";
        live.nameLength = 4;
        live.active = 1;
        CpnScenario* head = inactiveFirst ? &idle : &live;
        head->next = inactiveFirst ? &live : &idle;
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->addedScenarios = head;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        int32_t seen = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            ++seen;
            const int32_t rows = t->cubeRowCount[0];
            EXPECT_EQ(idle.contexts[t->threadIndex].sizes[0], live.contexts[t->threadIndex].sizes[0]);
            EXPECT_EQ(live.contexts[t->threadIndex].sizes[0], 2 * rows);
            const double* prices = live.contexts[t->threadIndex].priceRows[0] + r * 2;
            for (int32_t k = 0; k < 2; ++k)
                EXPECT_EQ(prices[k], priceOf(row, on + 2 * k)) << "row " << r << " step " << k;
        });
        EXPECT_EQ(seen, 9);
        q->addedScenarios = nullptr;
    }
}

/*
** A cube that announces more positions than its rows hold: the thread's
** reader runs out, the last row is never priced twice, and the pass fails
** with its message instead of reporting the missing rows as priced.
*/
TEST(StressPricingRun, ACubeShorterThanItsPositionCountFailsInsteadOfPricingARowTwice) {
    Priced p(1, 10);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    p.cap.ns.stressBatch = 4;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->cubes[0].positions = 14;
    p.data[0].positionCount = 14;
    EXPECT_EQ(RunStressPricing(&p.cap.c, 0), 0x803FC009u);
    EXPECT_EQ(q->threads[0]->stressDone[0], 10) << "the ten rows the cube holds";
    for (int32_t r = 0; r < 10; ++r)
        EXPECT_EQ(q->threads[0]->stressBase[0][r], priceOf(p.rows[static_cast<size_t>(r)], p.base)) << r;
    EXPECT_EQ(q->threads[0]->stressBase[0][10], 0.0) << "nothing priced past the rows";
}

/*
** A Captain with positions to stress whose pricing set-up made no pricing
** threads or installed no pricing program: the pass fails with an error
** line naming what is missing, and prices nothing.
*/
TEST(StressPricingRun, PositionsWithoutThePricingSetUpFailWithTheLineNamingWhatIsMissing) {
    const struct Case {
        const char* what;
        bool threads; /* the threads are left in place */
        const char* line;
    } kCases[] = {
        {"no pricing threads", false,
         "Captain 0 cannot stress its positions: its pricing set-up made no pricing threads."},
        {"no pricing program", true,
         "Captain 0 cannot stress its positions: its pricing set-up made no pricing program."},
    };
    for (const Case& tc : kCases) {
        SCOPED_TRACE(tc.what);
        Priced p(1, 6);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QovrskPrivate* q = computeOf(&p.cap.c);
        p.cap.ns.ownRank = 0;
        ThreadCtx** threads = q->threads;
        const QovrskTaskBody body = q->taskBodies[TASK_PRICE_STRESSES];
        if (tc.threads) q->taskBodies[TASK_PRICE_STRESSES] = nullptr;
        else q->threads = nullptr;
        EXPECT_EQ(RunStressPricing(&p.cap.c, 0), 0x803FC009u);
        q->threads = threads;
        q->taskBodies[TASK_PRICE_STRESSES] = body;
        const std::string lines = p.cap.taskLines();
        EXPECT_NE(lines.find(tc.line), std::string::npos) << lines;
        EXPECT_EQ(lines.find("not available"), std::string::npos) << lines;
        const int32_t* done = q->threads[0]->stressDone;
        EXPECT_EQ(done != nullptr ? done[0] : 0, 0) << "no position priced";
    }
}

}  // namespace
