/*
** Deltas from prices: a delta-normal pass on a Captain, the transform of
** the up and down prices of every thread into deltas, the pricing pass's
** deltas at every horizon and a reader of rows of its own.
*/
#include "grid/distribution/qovrpos_test.h"

namespace {

using namespace qovrpostest;

/*
** A delta-normal run by position: after the pass has priced three rows in
** the up and down states of two factors (states 1 to 4 over two threads),
** each position's rows hold one delta per factor, (up - down) x 0.5 over
** the factor's shift size, its trailing values after them; each thread
** keeps one of the two deltas and the node counts two states. Without the
** shift sizes the transform stops with message 6; another method, or no
** positions, is left alone.
*/
TEST_F(PosReceive, ADeltaNormalPassTurnsEachFactorsUpAndDownPricesIntoItsDelta) {
    CubeRecord cubes[1]{};
    cubes[0].StateGenMethod = 10;
    cubes[0].riskFactors = 2;
    ns.cubes = cubes;
    ns.stateCount = 4;
    script(3);
    int32_t count = -1, kept = -1;
    ASSERT_EQ(receive(1, true, &count, &kept, true, false, 4, 1), QOV_OK);
    ASSERT_EQ(count, 3);
    QovrskPrivate* q = computeOf(&c);
    ASSERT_EQ(q->threadCount, 2);
    const int32_t V = q->shape.valuesPerHorizon;
    /* price p(k, a) = 100 k + a^2 in absolute state a; the trailing values kept to compare */
    std::vector<std::vector<double>> trailing(2);
    for (int32_t i = 0; i < 2; ++i) {
        ThreadCtx* t = q->threads[i];
        const int64_t L = t->priceRowLength[0];
        for (int32_t k = 0; k < 3; ++k) {
            auto* row = const_cast<double*>(qovrskStoredRow(t, k));
            ASSERT_NE(row, nullptr);
            for (int32_t s = 0; s < t->stateCount; ++s) {
                const int32_t a = t->absFirstState + s;
                row[static_cast<int64_t>(s) * V] = 100.0 * k + a * a;
            }
            trailing[static_cast<size_t>(i)].insert(trailing[static_cast<size_t>(i)].end(), row + t->stateCount * V,
                                                    row + L);
        }
    }
    EXPECT_EQ(computeDeltasFromPrices(&c, 0, 3), 0x803FC009u) << "no shift sizes";
    auto* bumps = static_cast<double*>(q->pool->alloc(q->pool, 2 * sizeof(double), 0));
    ASSERT_NE(bumps, nullptr);
    bumps[0] = 0.5;
    bumps[1] = 2.0;
    q->cubes[0].dnScales = bumps;
    cubes[0].StateGenMethod = 6;
    EXPECT_EQ(computeDeltasFromPrices(&c, 0, 3), QOV_OK);
    cubes[0].StateGenMethod = 10;
    EXPECT_EQ(computeDeltasFromPrices(&c, 0, 0), QOV_OK);
    EXPECT_EQ(q->threads[0]->stateCount + q->threads[1]->stateCount, 4) << "left alone";

    ASSERT_EQ(computeDeltasFromPrices(&c, 0, 3), QOV_OK);
    EXPECT_EQ(ns.stateCount, 2);
    EXPECT_EQ(q->stateCount, 2);
    const double want[2] = {(1.0 - 4.0) * 0.5 / 0.5, (9.0 - 16.0) * 0.5 / 2.0};
    for (int32_t i = 0; i < 2; ++i) {
        const ThreadCtx* t = q->threads[i];
        EXPECT_EQ(t->absFirstState, 1 + i);
        EXPECT_EQ(t->stateCount, 1);
        EXPECT_EQ(t->endState - t->firstState, 1);
        std::vector<double> after;
        for (int32_t k = 0; k < 3; ++k) {
            double v = 0;
            ASSERT_TRUE(qovrsktest::storedPrice(*q, k, t->firstState, 0, &v)) << k;
            EXPECT_DOUBLE_EQ(v, want[i]) << "position " << k << " factor " << i;
            const double* row = qovrskStoredRow(t, k);
            after.insert(after.end(), row + V, row + t->priceRowLength[0]);
        }
        EXPECT_EQ(after, trailing[static_cast<size_t>(i)])
            << "thread " << i << ": the trailing values follow the delta";
    }
}

/* ============================================================ Deltas */

double bitsOf(uint64_t b) {
    double d = 0;
    memcpy(&d, &b, 8);
    return d;
}

bool isMissing(double d) {
    uint64_t b = 0;
    memcpy(&b, &d, 8);
    return b == 0xFFFFFE0000000000ull;
}

TEST(Deltas, UpAndDownStatesBecomeOneDeltaPerFactorAndTheRulesForMissingValues) {
    /* one thread, one value per state, one trailing value: states 1..4 are factor 0 and 1 up and down */
    struct Case {
        double up0, down0, bump0;
        uint8_t kind;
        double reference;
        bool missing;
        double delta;
    } cases[] = {
        {10.5, 9.5, 0.5, 0, 0, false, 1.0},
        {10.5, 9.5, 0.0, 0, 0, true, 0},
        {10.5, 9.5, bitsOf(0x3CA0000000000001ull), 0, 0, true, 0}, /* just below the floor */
        {10.5, 9.5, bitsOf(0x3CA0000000000002ull), 0, 0, false, 1.0 / bitsOf(0x3CA0000000000002ull) * 0.5},
        {std::nan(""), 9.5, 0.5, 0, 0, true, 0},
        {10.5, std::nan(""), 0.5, 0, 0, true, 0},
        {10.5, 9.5, 0.5, 3, 7.0, false, 7.0},                           /* kind 3: the reference */
        {10.5, 9.5, 0.5, 3, bitsOf(0xFFFFE9FFFFFFFFFFull), false, 1.0}, /* marked missing: from the prices */
    };
    for (const Case& x : cases) {
        double rows[5] = {x.up0, x.down0, 4.0, 2.0, 99.0};
        DeltaThreadRows t{1, 4, 5, rows};
        const double bumps[2] = {x.bump0, 1.0};
        const double reference[2] = {x.reference, x.reference};
        const uint8_t kinds[1] = {x.kind};
        const DeltaSpec spec{10, 2, 4, 1, bumps, kinds, reference, 1};
        ASSERT_EQ(deltasFromPriceRows(&t, 1, 1, spec, nullptr), QOV_OK);
        EXPECT_EQ(t.first, 1);
        EXPECT_EQ(t.count, 2);
        EXPECT_EQ(t.rowLength, 3);
        if (x.missing) {
            EXPECT_TRUE(isMissing(rows[0])) << x.up0 << " " << x.down0 << " " << x.bump0;
        } else {
            EXPECT_DOUBLE_EQ(rows[0], x.delta) << x.up0 << " " << x.down0 << " " << x.bump0;
        }
        EXPECT_EQ(rows[1], x.kind == 3 && x.reference == 7.0 ? 7.0 : 1.0) << "factor 1: (4 - 2) / 2";
        EXPECT_EQ(rows[2], 99.0) << "the trailing value follows the new states";
    }
    /* another method, no factors or no positions: nothing is touched */
    double rows[4] = {1, 2, 3, 4};
    DeltaThreadRows t{1, 4, 4, rows};
    const double bumps[2] = {1, 1};
    for (const DeltaSpec& spec :
         {DeltaSpec{6, 2, 4, 1, bumps, nullptr, nullptr, 1}, DeltaSpec{10, 0, 4, 1, bumps, nullptr, nullptr, 1}}) {
        ASSERT_EQ(deltasFromPriceRows(&t, 1, 1, spec, nullptr), QOV_OK);
        EXPECT_EQ(t.count, 4);
        EXPECT_EQ(rows[0], 1);
    }
    ASSERT_EQ(deltasFromPriceRows(&t, 1, 0, DeltaSpec{10, 2, 4, 1, bumps, nullptr, nullptr, 1}, nullptr), QOV_OK);
    EXPECT_EQ(t.count, 4);
    EXPECT_EQ(deltasFromPriceRows(&t, 1, 1, DeltaSpec{10, 2, 4, 1, nullptr, nullptr, nullptr, 1}, nullptr), 0x803FC009u)
        << "no bump sizes";
}

TEST(Deltas, FiveFactorsOverTwoThreadsBecomeBlocksOfThreeAndTwoInPlaceForEveryPosition) {
    /* ten states, two values each, one trailing value: thread 0 holds states 1-5, thread 1 states 6-10 */
    constexpr int32_t n = 3, w = 2;
    std::vector<double> a(static_cast<size_t>(n) * 11), b(static_cast<size_t>(n) * 11);
    auto price = [](int32_t pos, int32_t state, int32_t y) { return state * state * 1.0 + y * 100.0 + pos * 1000.0; };
    for (int32_t pos = 0; pos < n; ++pos) {
        for (int32_t s = 0; s < 5; ++s)
            for (int32_t y = 0; y < w; ++y) {
                a[static_cast<size_t>(pos * 11 + s * w + y)] = price(pos, 1 + s, y);
                b[static_cast<size_t>(pos * 11 + s * w + y)] = price(pos, 6 + s, y);
            }
        a[static_cast<size_t>(pos * 11 + 10)] = -1.0 - pos;
        b[static_cast<size_t>(pos * 11 + 10)] = -10.0 - pos;
    }
    DeltaThreadRows t[2] = {{1, 5, 11, a.data()}, {6, 5, 11, b.data()}};
    const double bumps[5] = {0.5, 1, 2, 4, 8};
    ASSERT_EQ(deltasFromPriceRows(t, 2, n, DeltaSpec{10, 5, 10, w, bumps, nullptr, nullptr, 1}, nullptr), QOV_OK);
    EXPECT_EQ(t[0].first, 1);
    EXPECT_EQ(t[0].count, 3);
    EXPECT_EQ(t[1].first, 4);
    EXPECT_EQ(t[1].count, 2);
    EXPECT_EQ(t[0].rowLength, 7);
    EXPECT_EQ(t[1].rowLength, 5);
    for (int32_t pos = 0; pos < n; ++pos)
        for (int32_t q = 0; q < 5; ++q)
            for (int32_t y = 0; y < w; ++y) {
                const DeltaThreadRows& holder = q < 3 ? t[0] : t[1];
                const double got = holder.rows[pos * holder.rowLength + (q + 1 - holder.first) * w + y];
                const double want = (price(pos, 2 * q + 1, y) - price(pos, 2 * q + 2, y)) * 0.5 / bumps[q];
                EXPECT_DOUBLE_EQ(got, want) << "position " << pos << " factor " << q << " value " << y;
            }
    for (int32_t pos = 0; pos < n; ++pos) {
        EXPECT_EQ(a[static_cast<size_t>(pos * 7 + 6)], -1.0 - pos);
        EXPECT_EQ(b[static_cast<size_t>(pos * 5 + 4)], -10.0 - pos);
    }
}

/*
** Rows of several horizons hold their state values horizon by horizon.
** Five factors (ten states) over three threads, three horizons, two
** values per state and one trailing value, four positions: every delta
** at every horizon is its own horizon's up and down prices, and the
** trailing values follow the new states.
*/
TEST(Deltas, EachHorizonOfARowGetsTheDeltasOfItsOwnPrices) {
    constexpr int32_t n = 4, w = 2, G = 3, T = 3, F = 5;
    auto price = [](int32_t pos, int32_t state, int32_t h, int32_t y) {
        return state * state * (h + 1.0) + 7.0 * pos * state + 0.25 * y * h - 5.0 * h;
    };
    const int32_t first[T] = {1, 5, 8}, count[T] = {4, 3, 3};
    std::vector<double> rows[T];
    DeltaThreadRows t[T];
    for (int32_t i = 0; i < T; ++i) {
        const int32_t L = G * count[i] * w + 1;
        rows[i].resize(static_cast<size_t>(n * L));
        for (int32_t pos = 0; pos < n; ++pos) {
            double* r = rows[i].data() + pos * L;
            for (int32_t h = 0; h < G; ++h)
                for (int32_t s = 0; s < count[i]; ++s)
                    for (int32_t y = 0; y < w; ++y) r[(h * count[i] + s) * w + y] = price(pos, first[i] + s, h, y);
            r[L - 1] = -1000.0 * (i + 1) - pos;
        }
        t[i] = DeltaThreadRows{first[i], count[i], L, rows[i].data()};
    }
    const double bumps[F] = {0.5, 1, 2, 4, 8};
    ASSERT_EQ(deltasFromPriceRows(t, T, n, DeltaSpec{10, F, 10, w, bumps, nullptr, nullptr, G}, nullptr), QOV_OK);
    /* five deltas over three threads: states 1-2, 3-4 and 5 */
    const int32_t newFirst[T] = {1, 3, 5}, newCount[T] = {2, 2, 1};
    for (int32_t i = 0; i < T; ++i) {
        EXPECT_EQ(t[i].first, newFirst[i]) << i;
        EXPECT_EQ(t[i].count, newCount[i]) << i;
        EXPECT_EQ(t[i].rowLength, G * newCount[i] * w + 1) << i;
    }
    for (int32_t pos = 0; pos < n; ++pos)
        for (int32_t q = 0; q < F; ++q) {
            const int32_t i = q < 2 ? 0 : q < 4 ? 1 : 2;
            const double* r = t[i].rows + pos * t[i].rowLength;
            for (int32_t h = 0; h < G; ++h)
                for (int32_t y = 0; y < w; ++y) {
                    const double want = (price(pos, 2 * q + 1, h, y) - price(pos, 2 * q + 2, h, y)) * 0.5 / bumps[q];
                    EXPECT_DOUBLE_EQ(r[(h * t[i].count + (q + 1 - t[i].first)) * w + y], want)
                        << "position " << pos << " factor " << q << " horizon " << h << " value " << y;
                }
        }
    for (int32_t i = 0; i < T; ++i)
        for (int32_t pos = 0; pos < n; ++pos)
            EXPECT_EQ(t[i].rows[pos * t[i].rowLength + t[i].rowLength - 1], -1000.0 * (i + 1) - pos) << i << " " << pos;
}

/*
** The pricing pass's deltas on a Captain: two threads over two factors
** (states 1-2 on thread 0, 3-4 on thread 1), one value per state at each
** of G horizons and two trailing values, three positions kept in whole
** buffers, in lists of blocks of two rows or in utility files, each
** thread its own way.
*/
enum class DeltaStoreKind { Whole, Blocks, File };

struct DeltaPass {
    NodeState ns{};
    CaptainNode c{};
    CubeRecord cubes[2]{};
    std::unique_ptr<CaptainCompute> pricer = std::make_unique<CaptainCompute>();
    std::unique_ptr<ThreadCtx> t[2] = {std::make_unique<ThreadCtx>(), std::make_unique<ThreadCtx>()};
    ThreadCtx* threads[2] = {t[0].get(), t[1].get()};
    CubeCtx cc{};
    int32_t G;
    double scales[2] = {0.5, 2.0};
    int64_t lengths[2];
    std::vector<double> whole[2];
    std::vector<double> blockRows[2][2];
    PriceBlock blocks[2][2]{};
    cbftest::MemFile files[2];
    std::vector<double> fileBuffer[2];
    static double price(int32_t pos, int32_t state, int32_t h) { return state * state * (h + 1.0) + 3.0 * pos * state; }
    static double trailing(int32_t thread, int32_t pos, int32_t k) { return -100.0 * (thread + 1) - 10.0 * pos - k; }
    DeltaPass(DeltaStoreKind first, DeltaStoreKind second, int32_t horizons = 1) : G(horizons) {
        ns.cubes = cubes;
        ns.stateCount = 4;
        cubes[0].StateGenMethod = 10;
        cubes[0].riskFactors = 2;
        c.node = &ns;
        c.pricer = pricer.get();
        QovrskPrivate& q = pricer->compute;
        q.threadCount = 2;
        q.threads = threads;
        q.stateCount = 4;
        q.valuesPerState = G;
        q.shape.valuesPerHorizon = 1;
        q.shape.horizons = G;
        q.shape.riskFactors = 2;
        q.shape.cubeCount = 1;
        cc.dnScales = scales;
        q.cubes = &cc;
        const DeltaStoreKind kinds[2] = {first, second};
        const int32_t L = 2 * G + 2;
        for (int32_t i = 0; i < 2; ++i) {
            ThreadCtx& x = *t[i];
            x.stateCount = 2;
            x.firstState = 2 * i;
            x.absFirstState = 2 * i + 1;
            x.endState = 2 * i + 2;
            lengths[i] = L;
            x.priceRowLength = &lengths[i];
            x.rowsPriced = 3;
            whole[i].resize(static_cast<size_t>(3 * L));
            for (int32_t pos = 0; pos < 3; ++pos) {
                double* row = whole[i].data() + pos * L;
                for (int32_t h = 0; h < G; ++h) {
                    row[2 * h] = price(pos, x.absFirstState, h);
                    row[2 * h + 1] = price(pos, x.absFirstState + 1, h);
                }
                row[2 * G] = trailing(i, pos, 0);
                row[2 * G + 1] = trailing(i, pos, 1);
            }
            if (kinds[i] == DeltaStoreKind::Whole) {
                x.storeMode = STORE_WHOLE;
                x.priceBuf = whole[i].data();
            } else if (kinds[i] == DeltaStoreKind::Blocks) {
                x.storeMode = STORE_BLOCKS;
                blockRows[i][0].assign(whole[i].begin(), whole[i].begin() + 2 * L);
                blockRows[i][1].assign(whole[i].begin() + 2 * L, whole[i].end());
                blockRows[i][1].resize(static_cast<size_t>(2 * L));
                blocks[i][0] = PriceBlock{blockRows[i][0].data(), 2, 2, &blocks[i][1]};
                blocks[i][1] = PriceBlock{blockRows[i][1].data(), 2, 1, nullptr};
                x.priceBlocks = &blocks[i][0];
                x.priceBuf = blockRows[i][1].data();
            } else {
                x.storeMode = STORE_FILE;
                files[i].put(0, whole[i].data(), static_cast<int64_t>(whole[i].size() * sizeof(double)));
                x.priceFile = files[i].file();
                fileBuffer[i].assign(static_cast<size_t>(2 * L), 0.0);
                x.priceBuf = x.curPriceRow = fileBuffer[i].data();
            }
        }
    }
    /* thread i's row of a position, as the rows stand now */
    std::vector<double> row(int32_t i, int32_t pos) const {
        const int64_t L = lengths[i];
        std::vector<double> r(static_cast<size_t>(L));
        const double* from = nullptr;
        if (t[i]->storeMode == STORE_WHOLE) from = whole[i].data() + pos * L;
        else if (t[i]->storeMode == STORE_BLOCKS) from = blockRows[i][pos / 2].data() + (pos % 2) * L;
        else if (static_cast<int64_t>(files[i].bytes.size()) >= (pos + 1) * L * 8)
            from = reinterpret_cast<const double*>(files[i].bytes.data()) + pos * L;
        if (from != nullptr) r.assign(from, from + L);
        return r;
    }
};

TEST(Deltas, ThePricingPassTurnsEachThreadsPricesIntoOneDeltaPerFactorAtEveryHorizon) {
    using K = DeltaStoreKind;
    struct Case {
        const char* name;
        K first, second;
        int32_t G;
    } cases[] = {{"whole buffers", K::Whole, K::Whole, 1},         {"lists of blocks", K::Blocks, K::Blocks, 1},
                 {"utility files", K::File, K::File, 1},           {"three horizons in buffers", K::Whole, K::Whole, 3},
                 {"three horizons in files", K::File, K::File, 3}, {"blocks and a file", K::Blocks, K::File, 2}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        DeltaPass f(x.first, x.second, x.G);
        const double* bump = f.scales;
        ASSERT_EQ(computeDeltasFromPrices(&f.c, 0, 3), QOV_OK);
        EXPECT_EQ(f.pricer->compute.stateCount, 2);
        EXPECT_EQ(f.ns.stateCount, 2);
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(f.t[i]->stateCount, 1);
            EXPECT_EQ(f.t[i]->absFirstState, i + 1);
            EXPECT_EQ(f.t[i]->firstState, i);
            EXPECT_EQ(f.t[i]->endState, i + 1);
            ASSERT_EQ(f.lengths[i], x.G + 2);
            for (int32_t pos = 0; pos < 3; ++pos) {
                const std::vector<double> r = f.row(i, pos);
                for (int32_t h = 0; h < x.G; ++h) {
                    const double want =
                        (DeltaPass::price(pos, 2 * i + 1, h) - DeltaPass::price(pos, 2 * i + 2, h)) * 0.5 / bump[i];
                    EXPECT_DOUBLE_EQ(r[static_cast<size_t>(h)], want)
                        << "thread " << i << " position " << pos << " horizon " << h;
                }
                EXPECT_EQ(r[static_cast<size_t>(x.G)], DeltaPass::trailing(i, pos, 0))
                    << "thread " << i << " position " << pos;
                EXPECT_EQ(r[static_cast<size_t>(x.G + 1)], DeltaPass::trailing(i, pos, 1))
                    << "thread " << i << " position " << pos;
            }
        }
    }
}

/*
** Rows kept in lists of blocks are found through the threads' row indexes;
** the transform shortens them in place, so an index built before it must
** point at the rows' new places afterwards, not at the old stride.
*/
TEST(Deltas, AThreadsRowIndexFollowsItsRowsWhenThePassShortensThem) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CtxPool", nullptr);
    ASSERT_NE(pool, nullptr);
    for (const int32_t G : {1, 2}) {
        SCOPED_TRACE(G);
        DeltaPass f(DeltaStoreKind::Blocks, DeltaStoreKind::Blocks, G);
        for (int32_t i = 0; i < 2; ++i) {
            f.t[i]->pool = pool;
            ASSERT_EQ(qovrskBuildRowIndex(f.t[i].get()), QOV_OK);
            ASSERT_EQ(f.t[i]->rowPointerCount, 3);
        }
        double** before = f.t[0]->rowPointers;
        ASSERT_EQ(computeDeltasFromPrices(&f.c, 0, 3), QOV_OK);
        for (int32_t i = 0; i < 2; ++i) {
            ThreadCtx* t = f.t[i].get();
            ASSERT_EQ(f.lengths[i], G + 2);
            ASSERT_EQ(t->rowPointerCount, 3);
            for (int32_t pos = 0; pos < 3; ++pos) {
                EXPECT_EQ(t->rowPointers[pos], f.blockRows[i][pos / 2].data() + (pos % 2) * f.lengths[i])
                    << i << " " << pos;
                const std::vector<double> want = f.row(i, pos);
                const double* got = qovrskStoredRow(t, pos);
                ASSERT_NE(got, nullptr);
                for (size_t e = 0; e < want.size(); ++e)
                    EXPECT_EQ(got[e], want[e]) << "thread " << i << " position " << pos;
            }
        }
        /* the same rows at new places keep the array */
        EXPECT_EQ(f.t[0]->rowPointers, before);
        for (int32_t i = 0; i < 2; ++i) qovrskFreeRowIndex(f.t[i].get());
    }
    pool->destroy(pool);
}

TEST(Deltas, ThePricingPassLeavesOtherRunsAloneAndRefusesWhatItCannotTransform) {
    using K = DeltaStoreKind;
    /* no change: another method, no positions, base cells without mitigation */
    for (int32_t variant = 0; variant < 3; ++variant) {
        DeltaPass f(K::Whole, K::Whole);
        int32_t n = 3;
        if (variant == 0) f.cubes[0].StateGenMethod = 6;
        if (variant == 1) n = 0;
        if (variant == 2) f.pricer->compute.shape.baseCells = 1;
        ASSERT_EQ(computeDeltasFromPrices(&f.c, 0, n), QOV_OK) << variant;
        EXPECT_EQ(f.pricer->compute.stateCount, 4) << variant;
        EXPECT_EQ(f.lengths[0], 4) << variant;
        EXPECT_EQ(f.whole[0][0], DeltaPass::price(0, 1, 0)) << variant;
    }
    /*
    ** Refused before a row moves: no bump sizes, blocks that hold too few
    ** rows, no buffer, a utility file that is not open. Then the files
    ** that fail: a row that cannot be read back, one that cannot be
    ** written. Counts and lengths stay as they were.
    */
    struct Case {
        const char* name;
        K second;
        QovStatus want;
    } cases[] = {{"no bump sizes", K::Whole, 0x803FC009u}, {"blocks too short", K::Blocks, 0x803FC009u},
                 {"no buffer", K::Whole, 0x803FC009u},     {"no file", K::File, 0x803FC009u},
                 {"a failed read", K::File, 0x803FC009u},  {"a failed write", K::File, 0x803FC009u}};
    for (int32_t variant = 0; variant < 6; ++variant) {
        const Case& x = cases[variant];
        SCOPED_TRACE(x.name);
        DeltaPass f(K::Whole, x.second);
        if (variant == 0) f.cc.dnScales = nullptr;
        if (variant == 1) f.blocks[1][1].used = 0;
        if (variant == 2) f.t[1]->priceBuf = nullptr;
        if (variant == 3) f.t[1]->priceFile = nullptr;
        if (variant == 4) f.files[1].readsBeforeShort = 1;
        if (variant == 5) f.files[1].failWrite = 2;
        EXPECT_EQ(computeDeltasFromPrices(&f.c, 0, 3), x.want);
        EXPECT_EQ(f.pricer->compute.stateCount, 4);
        EXPECT_EQ(f.ns.stateCount, 4);
        EXPECT_EQ(f.lengths[0], 4);
        EXPECT_EQ(f.lengths[1], 4);
        EXPECT_EQ(f.t[1]->stateCount, 2);
    }
}

/*
** A reader's transform from rows of its own into new ones: the rows given
** are left as they were, each thread gets new rows with its deltas and
** trailing values and its place among the threads' rows; the threads'
** blocks and the state counts move on only with the method's last cube,
** so a first cube followed by one of the same method leaves them for it.
** Without input rows the transform stops with message 6.
*/
TEST(Deltas, AReaderTransformsRowsOfItsOwnIntoNewRowsAndMovesTheCountsWithTheMethodsLastCube) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CtxPool", nullptr);
    ASSERT_NE(pool, nullptr);
    for (const bool last : {true, false}) {
        SCOPED_TRACE(last ? "the method's last cube" : "a cube of the same method follows");
        DeltaPass f(DeltaStoreKind::Whole, DeltaStoreKind::Whole, 2);
        for (auto& t : f.t) t->pool = pool;
        if (!last) {
            f.cubes[1] = f.cubes[0];
            f.pricer->compute.shape.cubeCount = 2;
        }
        const std::vector<double> given[2] = {f.whole[0], f.whole[1]};
        const double* in[2] = {given[0].data(), given[1].data()};
        double* out[2] = {nullptr, nullptr};
        DeltaOutLayout layout[2]{};
        ASSERT_EQ(computeDeltasFromPrices(&f.c, 0, 3, nullptr, layout, in, out), QOV_OK);
        for (int32_t i = 0; i < 2; ++i) {
            ASSERT_NE(out[i], nullptr);
            EXPECT_EQ(layout[i].rowLength, 4) << "two horizons, then two trailing values";
            EXPECT_EQ(layout[i].rowOffset, 4 * i);
            EXPECT_EQ(f.lengths[i], 6) << "the threads' own rows are not the reader's";
            for (int32_t pos = 0; pos < 3; ++pos) {
                const double* r = out[i] + pos * 4;
                for (int32_t h = 0; h < 2; ++h)
                    EXPECT_DOUBLE_EQ(r[h], (DeltaPass::price(pos, 2 * i + 1, h) - DeltaPass::price(pos, 2 * i + 2, h)) *
                                               0.5 / f.scales[i])
                        << "thread " << i << " position " << pos << " horizon " << h;
                EXPECT_EQ(r[2], DeltaPass::trailing(i, pos, 0));
                EXPECT_EQ(r[3], DeltaPass::trailing(i, pos, 1));
            }
            EXPECT_EQ(f.whole[i], given[i]) << "the rows given are left alone";
            EXPECT_EQ(f.t[i]->stateCount, last ? 1 : 2);
            EXPECT_EQ(f.t[i]->absFirstState, last ? i + 1 : 2 * i + 1);
            pool->free(pool, out[i]);
        }
        EXPECT_EQ(f.ns.stateCount, last ? 2 : 4);
        EXPECT_EQ(f.pricer->compute.stateCount, last ? 2 : 4);
        const double* none[2] = {nullptr, in[1]};
        EXPECT_EQ(computeDeltasFromPrices(&f.c, 0, 3, nullptr, layout, none, out), 0x803FC009u) << "no input rows";
        EXPECT_EQ(out[0], nullptr);
    }
    pool->destroy(pool);
}

}  // namespace
