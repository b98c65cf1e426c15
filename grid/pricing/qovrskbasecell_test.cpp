/*
** Base cells: priced positions summed into the cell of their level key on
** three threads, instrument ids as a class variable (one cell, one entry
** per position), flagged positions, missing values, missing base values,
** unknown keys, and delta-normal pairs that straddle two threads. Every
** cell value is checked against the sum of its positions' rows.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/pricing/qovrsk_fixture_test.h"

namespace {

using qovrsktest::Core;

constexpr int32_t kV = 2;

/* Three threads over S states (offset: the first state's absolute number), V = 2, base cells. */
struct Cells {
    Core c{3};
    std::vector<std::vector<double>> rows;   /* per thread: the position's row */
    std::vector<int32_t> cols[3];
    int32_t* colPtr[3] = {};
    LevKeyTable table{};
    LevKey keys{};
    NameInfo posVars[3]{};
    Cells(int32_t S, int32_t offset, int32_t method, int32_t instrument) {
        c.q.shape.horizons = 1;
        c.q.shape.valuesPerHorizon = kV;
        c.q.shape.baseCells = 1;
        c.q.shape.stateGenMethod = method;
        c.q.shape.riskFactors = 2;
        c.cubes[0].valuesPerHorizon = kV;
        c.cubes[0].horizons = 1;
        c.cubes[0].summaryRowLength = 6 * kV + kV;
        EXPECT_EQ(c.start(), QOV_OK);
        EXPECT_EQ(ValueSet(&c.q, CV_STATE_COUNT, &S), QOV_OK);
        EXPECT_EQ(ValueSet(&c.q, CV_STATE_OFFSET, &offset), QOV_OK);
        /* the positions' variables: INSTID first, the level key's third class variable */
        for (int32_t v = 0; v < 3; ++v) posVars[v].attr[3] = 0x20000000;
        std::strcpy(posVars[0].name, "INSTID");
        posVars[0].attr[2] = 2;
        posVars[1].attr[2] = 0;
        posVars[2].attr[2] = 1;
        c.ns.posVars = posVars;
        c.ns.posVarCount = 3;
        c.q.instIdIndex = instrument != 0 ? 0 : -1;
        rows.resize(3);
        for (int32_t i = 0; i < 3; ++i) {
            ThreadCtx* t = c.q.threads[i];
            rows[static_cast<size_t>(i)].assign(static_cast<size_t>(t->stateCount * kV + (t->keepsHorizons != 0 ? kV : 0)), 0.0);
            t->lastPriceRow = rows[static_cast<size_t>(i)].data();
        }
    }
    /* The keys of the positions (three class variables), and an iterator over them. */
    void setKeys(std::vector<int32_t> a, std::vector<int32_t> b, std::vector<int32_t> inst) {
        cols[0] = std::move(a);
        cols[1] = std::move(b);
        cols[2] = std::move(inst);
        for (int32_t k = 0; k < 3; ++k) colPtr[k] = cols[k].data();
        table.rowCols = colPtr;
        table.rowCap = static_cast<int32_t>(cols[0].size());
        LevKeyIterInit(&keys, 3, 3, nullptr, &table, 1);
    }
    /* Thread i's row of position p: (p + 1) x 100 + i x 10 + k. */
    static double value(int32_t p, int32_t i, int32_t k) { return (p + 1) * 100.0 + i * 10 + k; }
    QovStatus add(int32_t p, int32_t flag) {
        LevKeyIterFastForwardTo(&keys, p);
        return PricesToBaseCell(&keys, &c.q, flag, p);
    }
    std::vector<const BaseCell*> cells() const {
        std::vector<const BaseCell*> v;
        for (const BaseCell* x = c.cubes[0].cellHead; x != nullptr; x = x->next) v.push_back(x);
        return v;
    }
};

bool isMissing(double x) { return x != x; }

TEST(BaseCells, PositionsAddIntoTheCellOfTheirKeyWithTheirInstrumentEntries) {
    Cells b(10, 0, 0, 1);
    b.setKeys({0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0}, {10, 11, 12, 13, 14, 15});
    const double m = qovrskMissing();
    const int64_t L = b.c.cubes[0].priceRowLength;
    ASSERT_EQ(L, 10 * kV + kV);
    std::vector<std::vector<double>> want(2, std::vector<double>(static_cast<size_t>(L), 0.0));
    for (int32_t p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        std::vector<double> all;
        for (int32_t i = 0; i < 3; ++i) {
            auto& r = b.rows[static_cast<size_t>(i)];
            for (size_t k = 0; k < r.size(); ++k) r[k] = Cells::value(p, i, static_cast<int32_t>(k));
            if (p == 5 && i == 1) r[0] = m;                  /* a missing price of position 5 */
            if (p == 3 && i == 2) r[r.size() - kV] = m;      /* position 3's base value is missing */
            all.insert(all.end(), r.begin(), r.end() - (b.c.q.threads[i]->keepsHorizons != 0 ? kV : 0));
        }
        all.insert(all.end(), b.rows[2].end() - kV, b.rows[2].end());
        const int32_t flag = p == 4 ? 1 : 0;
        ASSERT_EQ(b.add(p, flag), QOV_OK);
        EXPECT_EQ(b.cols[2][static_cast<size_t>(p)], 10 + p) << "the instrument level is put back";
        if (flag != 0) continue;
        for (size_t k = 0; k < all.size(); ++k) {
            double& w = want[static_cast<size_t>(p % 2)][k];
            w = isMissing(w) || isMissing(all[k]) ? m : w + all[k];
        }
    }
    const auto cells = b.cells();
    ASSERT_EQ(cells.size(), 2u) << "the instrument id is no part of the cell's key";
    EXPECT_EQ(b.c.cubes[0].cellCount, 2);
    for (int32_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const BaseCell* x = cells[static_cast<size_t>(j)];
        EXPECT_EQ(x->index, j);
        EXPECT_EQ(x->levels[0], j);
        EXPECT_EQ(x->levels[2], 0x7FFFFFFF);
        EXPECT_EQ(x->positions, 3);
        EXPECT_EQ(x->missing, j == 0 ? 1 : 0) << "position 4 is flagged: counted, not added";
        for (int64_t k = 0; k < L; ++k) {
            const double w = want[static_cast<size_t>(j)][static_cast<size_t>(k)];
            if (isMissing(w)) EXPECT_TRUE(isMissing(x->values[k])) << k;
            else EXPECT_EQ(x->values[k], w) << k;
        }
        /* the base values: positions 0 and 2, or 1 and 5 (3's is missing) */
        const int32_t p1 = j, p2 = j == 0 ? 2 : 5;
        const double b1 = Cells::value(p1, 2, static_cast<int32_t>(b.rows[2].size()) - kV);
        const double b2 = Cells::value(p2, 2, static_cast<int32_t>(b.rows[2].size()) - kV);
        EXPECT_EQ(x->stats[0], b1);
        EXPECT_EQ(x->stats[1], b2);
        EXPECT_EQ(x->stats[2], b1 * b1 + b2 * b2);
        int32_t entries = 0;
        for (const BaseCellPosition* e = x->firstPos; e != nullptr; e = e->next, ++entries) {
            EXPECT_EQ(e->instLevel, 10 + j + 2 * entries);
            EXPECT_EQ(e->flag, j == 0 && entries == 2 ? 1 : 0);
        }
        EXPECT_EQ(entries, 3);
    }
    /* the statistics of position 0's entry, value 0: every state of every thread */
    const double* s0 = cells[0]->firstPos->values;
    EXPECT_EQ(s0[0], 10) << "count";
    EXPECT_EQ(s0[kV], Cells::value(0, 0, 0)) << "minimum";
    EXPECT_EQ(s0[2 * kV], Cells::value(0, 2, 2 * (3 - 1))) << "maximum: thread 2's last state";
    EXPECT_EQ(s0[6 * kV], Cells::value(0, 2, 6)) << "the raw base value after the six blocks";

    int32_t unknown[3] = {7, 0, 0x7FFFFFFF}, known[3] = {1, 0, 0x7FFFFFFF};
    LevKey k{};
    LevKeyIterInit(&k, 3, 3, unknown, nullptr, 0);
    EXPECT_EQ(LookupBaseCellRow(&b.c.cubes[0], &k), -1);
    LevKeyIterInit(&k, 3, 3, known, nullptr, 0);
    EXPECT_EQ(LookupBaseCellRow(&b.c.cubes[0], &k), 1);
}

TEST(BaseCells, DeltaNormalPairsStraddlingThreadsAddTheirCentralDifferences) {
    /* two factors: states 1, 2 (factor 0) on thread 0, state 3 (up of factor 1) on thread 1, 4 on thread 2 */
    Cells b(4, 1, 10, 0);
    const double scales[2] = {2.0, 4.0};
    b.c.cubes[0].dnScales = const_cast<double*>(scales);
    b.setKeys({0, 0}, {0, 0}, {0, 0});
    ASSERT_EQ(b.c.q.threads[1]->absFirstState, 3);
    const double m = qovrskMissing();
    double want[6] = {};
    for (int32_t p = 0; p < 2; ++p) {
        for (int32_t i = 0; i < 3; ++i) {
            auto& r = b.rows[static_cast<size_t>(i)];
            for (size_t k = 0; k < r.size(); ++k) r[k] = Cells::value(p, i, static_cast<int32_t>(k)) * (k + 1);
        }
        if (p == 1) b.rows[1][0] = m;   /* position 1: the up state of factor 1, value 0 */
        const std::vector<double>& t0 = b.rows[0];
        for (int32_t v = 0; v < kV; ++v) {
            want[v] += (t0[static_cast<size_t>(v)] - t0[static_cast<size_t>(kV + v)]) * 0.5 / 2.0;
            const double up = b.rows[1][static_cast<size_t>(v)], down = b.rows[2][static_cast<size_t>(v)];
            want[kV + v] = isMissing(want[kV + v]) || isMissing(up) ? m : want[kV + v] + (up - down) * 0.5 / 4.0;
            want[2 * kV + v] += b.rows[2][static_cast<size_t>(kV + v)];
        }
        ASSERT_EQ(b.add(p, 0), QOV_OK);
    }
    const auto cells = b.cells();
    ASSERT_EQ(cells.size(), 1u);
    for (int32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        if (isMissing(want[k])) EXPECT_TRUE(isMissing(cells[0]->values[k]));
        else EXPECT_EQ(cells[0]->values[k], want[k]);
    }
    EXPECT_TRUE(isMissing(cells[0]->values[kV])) << "a missing up value makes that factor's value missing";
    EXPECT_FALSE(isMissing(cells[0]->values[kV + 1]));
}

}  // namespace

namespace {

TEST(BaseCells, TheHashGrowsAndTheCellsKeepTheirCreationNumbers) {
    Cells b(3, 0, 0, 0);
    constexpr int32_t N = 1000;
    std::vector<int32_t> a(N), zero(N, 0);
    for (int32_t p = 0; p < N; ++p) a[static_cast<size_t>(p)] = (p * 7919) % N;
    b.setKeys(a, zero, zero);
    for (int32_t p = 0; p < N; ++p) ASSERT_EQ(b.add(p, 0), QOV_OK);
    const CubeCtx& cube = b.c.cubes[0];
    EXPECT_EQ(cube.cellCount, N);
    EXPECT_GT(cube.bucketCount, 250) << "grown past four cells per bucket from the first 101";
    int32_t k = 0;
    for (const BaseCell* x = cube.cellHead; x != nullptr; x = x->next, ++k) {
        ASSERT_EQ(x->index, k);
        ASSERT_EQ(x->levels[0], a[static_cast<size_t>(k)]);
    }
    for (int32_t p = 0; p < N; p += 97) {
        LevKeyIterFastForwardTo(&b.keys, p);
        EXPECT_EQ(LookupBaseCellRow(&cube, &b.keys), p);
    }
}

}  // namespace

namespace {

TEST(BaseCells, WithoutInstrumentIdsOrWeightsACellIsTheSumOfItsRows) {
    Cells b(7, 0, 0, 0);
    b.setKeys({0, 1, 2, 0, 1, 2, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0});
    const double m = qovrskMissing();
    const int64_t L = b.c.cubes[0].priceRowLength;
    std::vector<std::vector<double>> want(3, std::vector<double>(static_cast<size_t>(L), 0.0));
    for (int32_t p = 0; p < 7; ++p) {
        std::vector<double> all;
        for (int32_t i = 0; i < 3; ++i) {
            auto& r = b.rows[static_cast<size_t>(i)];
            for (size_t k = 0; k < r.size(); ++k) r[k] = Cells::value(p, i, static_cast<int32_t>(k)) / 8;
            if (p == 4 && i == 0) r[1] = m;
            all.insert(all.end(), r.begin(), r.end() - (b.c.q.threads[i]->keepsHorizons != 0 ? kV : 0));
        }
        all.insert(all.end(), b.rows[2].end() - kV, b.rows[2].end());
        for (size_t k = 0; k < all.size(); ++k) {
            double& w = want[static_cast<size_t>(p % 3)][k];
            w = isMissing(w) || isMissing(all[k]) ? m : w + all[k];
        }
        ASSERT_EQ(b.add(p, 0), QOV_OK);
    }
    const auto cells = b.cells();
    ASSERT_EQ(cells.size(), 3u);
    for (size_t j = 0; j < 3; ++j)
        for (int64_t k = 0; k < L; ++k) {
            const double w = want[j][static_cast<size_t>(k)];
            if (isMissing(w)) EXPECT_TRUE(isMissing(cells[j]->values[k])) << j << " " << k;
            else EXPECT_EQ(cells[j]->values[k], w) << j << " " << k;
        }
    EXPECT_TRUE(isMissing(cells[1]->values[1])) << "position 4's missing price";
}

}  // namespace

namespace {

TEST(BaseCells, AStoredCubesKeysBecomeEmptyCellsInTableOrder) {
    Cells b(3, 0, 0, 0);
    std::vector<int32_t> c0 = {4, 5, 6}, c1 = {0, 1, 0}, c2 = {0, 0, 0};
    int32_t* cols[3] = {c0.data(), c1.data(), c2.data()};
    LevKeyTable stored{};
    stored.posCols = cols;
    stored.cellCount = 3;
    CubeCtx& cube = b.c.cubes[0];
    cube.cellCount = 3;
    cube.storedKeys = &stored;
    cube.storedKeyLength = 3;
    ASSERT_EQ(SetupBaseCellLookup(&b.c.q, 0), QOV_OK);
    EXPECT_EQ(cube.cellCount, 3) << "the count is the table's";
    int32_t k = 0;
    for (const BaseCell* x = cube.cellHead; x != nullptr; x = x->next, ++k) {
        EXPECT_EQ(x->index, k);
        EXPECT_EQ(x->positions, 0);
        EXPECT_TRUE(isMissing(x->stats[0]));
    }
    EXPECT_EQ(k, 3);
    int32_t key[3] = {5, 1, 0};
    LevKey it{};
    LevKeyIterInit(&it, 3, 3, key, nullptr, 0);
    EXPECT_EQ(LookupBaseCellRow(&cube, &it), 1);
    EXPECT_EQ(SetupBaseCellLookup(&b.c.q, 0), QOV_OK) << "a second call keeps the cells";
    EXPECT_EQ(cube.cellHead->next->next->next, nullptr);
}

}  // namespace

namespace {

/*
** Stress base cells without market states, two threads of three rows
** each over the two cells of a stored cube (positions by p % 2): two
** batches, the second adding each thread's rows from its mark on with the
** prices of its own rows of the base-only block. An excluded position and
** one flagged as collateral on its thread change no cell, not even the
** counts; a flagged position is counted and adds nothing.
*/
TEST(BaseCells, StressBatchesAddEachThreadsRowsFromItsMarkLeavingExcludedAndCollateralOut) {
    constexpr int32_t V = 2, M = 1, P = 6;
    Core c(2);
    c.q.shape.baseCells = 1;
    ASSERT_EQ(c.start(), QOV_OK);
    CubeCtx& cube = c.cubes[0];
    cube.valuesPerHorizon = V;
    cube.mtmValues = M;
    cube.positions = P;
    cube.cellCount = 2;
    std::vector<int32_t> cellA = {0, 1}, cellB = {0, 0};
    int32_t* cellCols[2] = {cellA.data(), cellB.data()};
    LevKeyTable stored{};
    stored.posCols = cellCols;
    stored.cellCount = 2;
    cube.storedKeys = &stored;
    cube.storedKeyLength = 2;
    ASSERT_EQ(SetupBaseCellLookup(&c.q, 0), QOV_OK);
    std::vector<int32_t> posA, posB(P, 0);
    for (int32_t p = 0; p < P; ++p) posA.push_back(p % 2);
    int32_t* posCols[2] = {posA.data(), posB.data()};
    LevKeyTable positions{};
    positions.posCols = posCols;
    positions.posCap = P;
    cube.levelKeys = &positions;
    uint8_t excluded[P] = {0, 0, 0, 0, 1, 0}, flags[P] = {0, 0, 1, 0, 0, 0};
    cube.excluded = excluded;
    cube.positionFlags = flags;
    /* thread t holds positions 3t .. 3t + 2; the base-only prices of position p are 10p + 1, 10p + 2 and 10p + 3 */
    auto price = [](int32_t p, int32_t k) { return 10.0 * p + k + 1; };
    std::vector<double> blocks[2];
    int32_t firstRow[2] = {0, 3}, done[2][1] = {{2}, {2}};
    uint8_t collateral[2][3] = {{0, 1, 0}, {0, 0, 0}};
    uint8_t* collateralOf[2][1] = {{collateral[0]}, {collateral[1]}};
    double* baseOf[2][1] = {};
    for (int32_t i = 0; i < 2; ++i) {
        ThreadCtx* t = c.q.threads[i];
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t k = 0; k < V + M; ++k) blocks[i].push_back(price(firstRow[i] + r, k));
        baseOf[i][0] = blocks[i].data();
        t->cubeFirstRow = &firstRow[i];
        t->stressDone = done[i];
        t->stressDoneCopy = 0;
        t->cubeCollateral = collateralOf[i];
        t->stressBase = baseOf[i];
    }
    ASSERT_EQ(PricesToStressBaseCell(&c.q, 0), QOV_OK) << "rows 0 and 1 of each thread";
    for (int32_t i = 0; i < 2; ++i) {
        c.q.threads[i]->stressDoneCopy = 2;
        done[i][0] = 3;
    }
    ASSERT_EQ(PricesToStressBaseCell(&c.q, 0), QOV_OK) << "then row 2 of each";
    const StressCells* s = cube.stressCells;
    ASSERT_NE(s, nullptr);
    /* cell 0: positions 0, 2 (flagged), 4 (excluded); cell 1: 1 (collateral), 3, 5 */
    EXPECT_EQ(s->positions[0], 2);
    EXPECT_EQ(s->flagged[0], 1);
    EXPECT_EQ(s->positions[1], 2);
    EXPECT_EQ(s->flagged[1], 0);
    for (int32_t k = 0; k < V + M; ++k) {
        EXPECT_EQ(s->sums[k], price(0, k)) << k;
        EXPECT_EQ(s->sums[V + M + k], price(3, k) + price(5, k)) << k;
    }
    EXPECT_EQ(s->stats[3], price(3, 0));
    EXPECT_EQ(s->stats[4], price(5, 0));
    EXPECT_EQ(s->stats[5], price(3, 0) * price(3, 0) + price(5, 0) * price(5, 0));
    /* a position whose key has no cell fails the batch, with a line that names it */
    posB[5] = 9;
    EXPECT_EQ(PricesToStressBaseCell(&c.q, 0), 0x803FC009u);
    bool said = false;
    for (int64_t i = 0; i < 64; ++i)
        said = said || qovrsktest::journalLine(c.q.threads[1]->journal, i).find(L"Position 6 of cube 1 has no base cell") !=
                           std::wstring::npos;
    EXPECT_TRUE(said);
    for (int32_t i = 0; i < 2; ++i) {
        ThreadCtx* t = c.q.threads[i];
        t->cubeFirstRow = nullptr;
        t->stressDone = nullptr;
        t->cubeCollateral = nullptr;
        t->stressBase = nullptr;
    }
}

}  // namespace

namespace {

/*
** Scenario cell values of two cubes (the second of version 71, whose rows
** carry their mark-to-market values): every added scenario without blocks
** gets per cube steps x cells rows of zeros, the mark-to-market block when
** it keeps one, and a zero byte per row of thread 0; a scenario that has
** its blocks keeps them. Captain 0 notes once that the disk cache is not
** used, unless the run masks its paths or the scenario is quiet; memory
** running out gives 0x803FC002.
*/
TEST(BaseCells, ScenarioCellValuesOfEveryCubeAndTheirDiskCacheNote) {
    Core c(2);
    c.q.shape.baseCells = 1;
    c.q.shape.cubeCount = 2;
    c.q.shape.mtmValues = 1;
    ASSERT_EQ(c.start(), QOV_OK);
    for (int32_t i = 0; i < 2; ++i) {
        c.cubes[i].valuesPerHorizon = 2;
        c.cubes[i].mtmValues = 1;
        c.cubes[i].cellCount = 3 - i;
    }
    c.cubes[1].version = 71;
    ThreadCtx* t0 = c.q.threads[0];
    int32_t rows[2] = {4, 2};
    int32_t* keptRows = t0->cubeRowCount;
    t0->cubeRowCount = rows;
    c.ns.options.modeFlags = OSTREL_MODE_PROBE_DETAIL;
    c.ns.options.runFlags = 0;
    double* mtm[2] = {nullptr, nullptr};
    double* own[2] = {nullptr, nullptr};
    CpnScenario s[3]{};
    s[0].steps = 2;
    s[1].steps = 1;
    s[1].cellMtmBlocks = mtm;
    s[2].steps = 1;
    s[2].cellBlocks = own;
    s[0].next = &s[1];
    s[1].next = &s[2];
    c.q.addedScenarios = &s[0];
    const int64_t lines = t0->journal->lineCount(t0->journal);
    ASSERT_EQ(AllocateScenBaseCellValues(&c.q), QOV_OK);
    const int64_t want[2][2] = {{2 * 3 * 2, 2 * 2 * 3}, {3 * 2, 2 * 3}};
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(testing::Message() << "scenario " << k << " cube " << i);
            ASSERT_EQ(s[k].cellBlockSizes[i], want[k][i]);
            ASSERT_NE(s[k].cellBlocks[i], nullptr);
            for (int64_t v = 0; v < want[k][i]; ++v) EXPECT_EQ(s[k].cellBlocks[i][v], 0.0);
            ASSERT_NE(s[k].cellRowBytes[i], nullptr);
            for (int32_t r = 0; r < rows[i]; ++r) EXPECT_EQ(s[k].cellRowBytes[i][r], 0);
        }
    EXPECT_NE(mtm[0], nullptr) << "the scenario that keeps mark-to-market values";
    EXPECT_NE(mtm[1], nullptr);
    EXPECT_EQ(s[0].cellMtmBlocks, nullptr);
    EXPECT_EQ(own[0], nullptr) << "a scenario with blocks keeps them";
    EXPECT_EQ(s[2].cellBlockSizes, nullptr);
    EXPECT_NE(t0->baseScratchM, nullptr);
    ASSERT_EQ(t0->journal->lineCount(t0->journal), lines + 1);
    EXPECT_EQ(qovrsktest::journalLine(t0->journal, lines), L"NOTE: The disk caching feature will not be used for scenario pricing.");
    double* kept = s[0].cellBlocks[0];
    ASSERT_EQ(AllocateScenBaseCellValues(&c.q), QOV_OK);
    EXPECT_EQ(s[0].cellBlocks[0], kept);
    EXPECT_EQ(t0->journal->lineCount(t0->journal), lines + 1) << "nothing new, no note";
    struct Quiet {
        const char* what;
        uint32_t runFlags;
        int32_t quiet;
    } quiet[] = {{"paths masked", OSTREL_RUN_GENERIC, 0}, {"a quiet scenario", 0, 1}};
    for (const Quiet& q : quiet) {
        SCOPED_TRACE(q.what);
        CpnScenario more{};
        more.steps = 1;
        more.quietDiskCache = q.quiet;
        s[2].next = &more;
        c.ns.options.runFlags = q.runFlags;
        ASSERT_EQ(AllocateScenBaseCellValues(&c.q), QOV_OK);
        EXPECT_NE(more.cellBlocks[0], nullptr);
        EXPECT_EQ(t0->journal->lineCount(t0->journal), lines + 1);
    }
    CpnScenario last{};
    last.steps = 1;
    s[2].next = &last;
    qovh_pool_fail_after(t0->pool, 1);
    EXPECT_EQ(AllocateScenBaseCellValues(&c.q), 0x803FC002u);
    qovh_pool_fail_after(t0->pool, 0);
    s[2].next = nullptr;
    c.q.addedScenarios = nullptr;
    t0->cubeRowCount = keptRows;
}

/*
** What the scenario cell values took is given back whole: blocks of every
** cube, the mark-to-market blocks, the row bytes and their arrays, so that
** thread 0's pool holds what it held before; a scenario without values is
** left as it is.
*/
TEST(BaseCells, ScenarioCellValuesAreGivenBackWhole) {
    Core c(2);
    c.q.shape.baseCells = 1;
    c.q.shape.cubeCount = 2;
    c.q.shape.mtmValues = 1;
    ASSERT_EQ(c.start(), QOV_OK);
    for (int32_t i = 0; i < 2; ++i) {
        c.cubes[i].valuesPerHorizon = 2;
        c.cubes[i].mtmValues = 1;
        c.cubes[i].cellCount = 3 - i;
    }
    ThreadCtx* t0 = c.q.threads[0];
    int32_t rows[2] = {4, 2};
    int32_t* keptRows = t0->cubeRowCount;
    t0->cubeRowCount = rows;
    QOVPool* p = t0->pool;
    ASSERT_EQ(AllocateScenBaseCellValues(&c.q), QOV_OK) << "the thread's scratch row, made once";
    const uint64_t before = p->size(p);
    double* mtm[2] = {nullptr, nullptr};
    CpnScenario s[2]{};
    s[0].steps = 2;
    s[1].steps = 3;
    s[1].cellMtmBlocks = mtm;
    s[0].next = &s[1];
    c.q.addedScenarios = &s[0];
    ASSERT_EQ(AllocateScenBaseCellValues(&c.q), QOV_OK);
    ASSERT_NE(mtm[1], nullptr);
    EXPECT_GT(p->size(p), before);
    for (CpnScenario& e : s) ReleaseScenBaseCellValues(&c.q, &e);
    EXPECT_EQ(p->size(p), before);
    for (const CpnScenario& e : s) {
        EXPECT_EQ(e.cellBlocks, nullptr);
        EXPECT_EQ(e.cellBlockSizes, nullptr);
        EXPECT_EQ(e.cellRowBytes, nullptr);
    }
    EXPECT_EQ(mtm[0], nullptr);
    EXPECT_EQ(mtm[1], nullptr);
    ReleaseScenBaseCellValues(&c.q, &s[0]);
    EXPECT_EQ(p->size(p), before) << "a second release gives nothing back";
    c.q.addedScenarios = nullptr;
    t0->cubeRowCount = keptRows;
}

}  // namespace
