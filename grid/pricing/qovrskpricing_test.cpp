/*
** Position pricing: 1,000 positions priced by kind 3 on four threads over
** their states and horizons through a compiled program (each value at its
** place in its thread's row, the base case on the thread that keeps it),
** replications and their accumulators, positions without a method, with a
** zero holding or a delta-gamma method, threads without states, cumulative
** variables and the guarded division.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "grid/cube/cbfread_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/datasets/datasets.h"
#include "grid/datasets/ostrelcds_internal.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsaoutv.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/hostapi.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/pricing/qovrskpricing_fixture_test.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/pricing/qovrskprogram_test.h"
#include "qovrskhash.h"

namespace progtest {

QovrskPrivate* computeFor(ExtensionRec* compiler, QOVHandle* h, int32_t netting) {
    auto* ns = new NodeState{};
    ns->compiler = compiler;
    auto* q = new QovrskPrivate{};
    q->node = ns;
    q->host = h;
    q->nettingSwitch = netting;
    return q;
}

void computeFree(QovrskPrivate* q) {
    if (q == nullptr) return;
    delete q->node;
    delete q;
}

}  // namespace progtest

namespace {

using namespace pricingtest;

TEST(PricePosition, AThousandPositionsOnFourThreadsPutEveryValueAtItsPlaceAndTheBaseCaseOnTheLastThreadOnly) {
    Pricing p(4, 10, 2);
    ASSERT_EQ(p.price(1000), QOV_OK);
    const int32_t S[4] = {3, 3, 2, 2}, first[4] = {0, 3, 6, 8};
    for (int32_t i = 0; i < 4; ++i) {
        const ThreadCtx* t = p.q.threads[i];
        ASSERT_EQ(t->stateCount, S[i]);
        ASSERT_EQ(t->firstState, first[i]);
        EXPECT_EQ(t->rowsPriced, 1000);
        /* the states' values, the base case on the last thread, the closing area of one state */
        EXPECT_EQ(t->priceRowLength[0], static_cast<int64_t>(S[i]) * 2 * 2 + (i == 3 ? 2 : 0) + 2 * 2);
        EXPECT_EQ(t->keepsHorizons, i == 3 ? 1 : 0);
    }
    int32_t wrong = 0;
    for (int32_t pos = 0; pos < 1000; ++pos) {
        const double h = 1 + pos % 7;
        for (int32_t i = 0; i < 4; ++i) {
            const double* r = p.row(i, pos);
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t s = 0; s < S[i]; ++s) {
                    const double* v = r + (j * S[i] + s) * 2;
                    if (v[0] != h * rf1(j, first[i] + s) || v[1] != h * rf2(j, first[i] + s)) ++wrong;
                }
            if (i == 3 && (r[2 * S[i] * 2] != h * baseState[0] || r[2 * S[i] * 2 + 1] != h * baseState[1])) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    /* the base case priced on the other threads too, into their scratch rows */
    EXPECT_EQ(p.q.threads[0]->baseScratchV[0], (1 + 999 % 7) * baseState[0]);
    EXPECT_EQ(p.q.missingBaseCount.load(), 0);
}

/*
** The rows a state binds again are its own: every state reads its own
** market row, and every position its own row, bit for bit as where each
** binding binds every row (a run record that never lets the program's
** data be reused), also when the first state of each thread binds whole.
*/
TEST(PricePosition, EachStateAndEachPositionReadTheirOwnRowsAsWhereEveryRowIsBoundAnew) {
    const char* text = "Value = rf1 * Holding; Delta = rf2 + Holding;";
    const struct { int32_t T, S, G, reuse; } cases[] = {{1, 3, 2, 1}, {2, 5, 1, 5}, {3, 7, 3, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.T << " threads, " << k.S << " states, " << k.G << " horizons, reuse "
                                        << k.reuse);
        Pricing whole(k.T, k.S, k.G, text);
        whole.q.reuseFlags = 0;
        ASSERT_EQ(whole.price(9), QOV_OK);
        Pricing kept(k.T, k.S, k.G, text);
        kept.q.reuseFlags = k.reuse;
        ASSERT_EQ(kept.price(9), QOV_OK);
        int32_t wrong = 0, unequal = 0;
        for (int32_t pos = 0; pos < 9; ++pos) {
            const double h = 1 + pos % 7;
            for (int32_t i = 0; i < k.T; ++i) {
                const ThreadCtx* t = kept.q.threads[i];
                const int32_t S = t->stateCount;
                const double* r = kept.row(i, pos);
                ASSERT_EQ(t->priceRowLength[0], whole.q.threads[i]->priceRowLength[0]);
                if (std::memcmp(r, whole.row(i, pos), static_cast<size_t>(t->priceRowLength[0]) * 8) != 0) ++unequal;
                for (int32_t j = 0; j < k.G; ++j)
                    for (int32_t s = 0; s < S; ++s) {
                        const double* v = r + (j * S + s) * 2;
                        const int32_t g = t->firstState + s;
                        if (v[0] != h * (rf1(j, g) * h) || v[1] != h * (rf2(j, g) + h)) ++wrong;
                    }
                const double* b = r + k.G * S * 2;
                if (t->keepsHorizons != 0 && (b[0] != h * (baseState[0] * h) || b[1] != h * (baseState[1] + h)))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(unequal, 0);
    }
}

/*
** Every state of a position is converted at the spot of that position's
** own currency, also where the currencies change from one position to the
** next on the same threads (EUR 2, USD 1).
*/
TEST(PricePosition, EachPositionsStatesAreConvertedAtTheSpotOfItsOwnCurrency) {
    Pricing p(2, 3, 2);
    p.codes = {"EUR", "USD", "USD", "EUR"};
    ASSERT_EQ(p.price(9), QOV_OK);
    const int32_t S[2] = {2, 1}, first[2] = {0, 2};
    int32_t wrong = 0;
    for (int32_t pos = 0; pos < 9; ++pos) {
        const double h = 1 + pos % 7, spot = p.codes[static_cast<size_t>(pos) % 4] == "EUR" ? 2.0 : 1.0;
        for (int32_t i = 0; i < 2; ++i) {
            const double* r = p.row(i, pos);
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t s = 0; s < S[i]; ++s)
                    if (r[(j * S[i] + s) * 2] != spot * h * rf1(j, first[i] + s)) ++wrong;
            if (i == 1 && r[2 * S[i] * 2] != spot * h * baseState[0]) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

/* The runtime's method run, failing on thread 1 for the position of this holding. */
double gFailHolding = -1;
QovStatus runFailingOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    Position row{};
    std::memcpy(&row, t->positionRow, sizeof row);
    if (block == DVX_BLOCK_MAIN && t->threadIndex == 1 && row.holding == gFailHolding) return QOV_S_FAILED;
    return runOnSlot(t, m, block);
}

/*
** The runtime's method run where thread 1, at the position of holding
** gWaitHolding, waits until thread 0 has begun a position of holding
** gAheadHolding or more (at most 20 s, so that a pool that never lets it
** ahead fails rather than hangs); gSawAhead says whether it did.
*/
double gWaitHolding = -1, gAheadHolding = -1;
std::atomic<bool> gAhead{false}, gSawAhead{false};
QovStatus runWaitingOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    Position row{};
    std::memcpy(&row, t->positionRow, sizeof row);
    if (block == DVX_BLOCK_MAIN && t->threadIndex == 0 && gAheadHolding > 0 && row.holding >= gAheadHolding)
        gAhead.store(true);
    if (block == DVX_BLOCK_MAIN && t->threadIndex == 1 && row.holding == gWaitHolding && !gSawAhead.load()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!gAhead.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        gSawAhead.store(gAhead.load());
    }
    return runFailingOnSlot(t, m, block);
}

/* What the base cells hold after positions were priced into them: per cell its key level, position count and values. */
struct CellsAfter {
    QovStatus st = QOV_OK;
    int32_t finished = -1; /* batchFinished of the last task ended, up to the first that failed */
    int32_t beside = 0;    /* tasks started while another ran */
    std::vector<int32_t> levels, positions;
    std::vector<std::vector<double>> values;
};

/*
** n positions (holding 1 + i, level key i mod 3) priced into their base
** cells on three threads, in tasks of up to B positions; the position of
** holding fail (none: -1) fails on thread 1 and ends the run. Beside: each
** task is started while the one before it runs whenever the pool takes it,
** and the one before is ended after, as the position stream does.
*/
CellsAfter priceIntoCells(int32_t n, int32_t B, double fail, bool beside = false,
                          QovrskMethodRun run = runFailingOnSlot, bool cells = true) {
    gFailHolding = fail;
    Pricing p(3, 8, 2, "Value = rf1; Delta = rf2;", run);
    p.q.shape.baseCells = cells ? 1 : 0;
    p.q.instIdIndex = -1;
    p.cubes[0].horizons = 2;
    p.cubes[0].valuesPerHorizon = 2;   /* the base case's values after the states */
    p.cubes[0].priceRowLength += 2;
    std::vector<int32_t> column(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) column[static_cast<size_t>(i)] = i % 3;
    int32_t* cols[1] = {column.data()};
    LevKeyTable table{};
    table.rowCols = cols;
    table.rowCap = n;
    std::vector<LevKey> keys(static_cast<size_t>(n));
    std::vector<Position> rows(static_cast<size_t>(n));
    std::vector<ThreadTask> tasks(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        Position& r = rows[static_cast<size_t>(i)];
        r.holding = 1 + i;
        std::memcpy(r.code, "USD", 3);
        r.currency.capacity = r.currency.length = 3;
        r.currency.text = r.code;
        LevKeyIterInit(&keys[static_cast<size_t>(i)], 1, 1, nullptr, &table, 1);
        LevKeyIterFastForwardTo(&keys[static_cast<size_t>(i)], i);
        ThreadTask& task = tasks[static_cast<size_t>(i)];
        task = positionTask(&r, sizeof(Position), i, &p.prog.x);
        task.extra = &keys[static_cast<size_t>(i)];
    }
    CellsAfter out;
    auto finish = [&]() {
        const QovStatus st = FinishTask(&p.q);
        if (out.st != QOV_OK) return;
        out.st = st;
        out.finished = p.q.batchFinished;
    };
    for (int32_t i = 0; i < n && out.st == QOV_OK; i += B) {
        const int32_t count = n - i < B ? n - i : B;
        tasks[static_cast<size_t>(i)].batch = count;
        if (!beside) {
            out.st = PerformTask(&p.q, &tasks[static_cast<size_t>(i)]);
            out.finished = p.q.batchFinished;
            continue;
        }
        const bool next = p.q.running != nullptr && qovrskMayStartBeside(&p.q, count, i);
        if (p.q.running != nullptr && !next) finish();
        if (out.st != QOV_OK) break;
        EXPECT_EQ(StartTask(&p.q, &tasks[static_cast<size_t>(i)]), QOV_OK);
        out.beside += next ? 1 : 0;
        if (next) finish();
    }
    while (p.q.running != nullptr) finish();
    if (!cells) {
        /* without base cells: each thread's stored row of every position */
        for (int32_t pos = 0; pos < n; ++pos)
            for (int32_t i = 0; i < 3; ++i)
                out.values.emplace_back(p.row(i, pos), p.row(i, pos) + p.q.threads[i]->priceRowLength[0]);
        gFailHolding = -1;
        return out;
    }
    const int64_t L = p.cubes[0].priceRowLength;
    for (const BaseCell* c = p.cubes[0].cellHead; c != nullptr; c = c->next) {
        out.levels.push_back(c->levels[0]);
        out.positions.push_back(c->positions);
        out.values.emplace_back(c->values, c->values + L);
    }
    gFailHolding = -1;
    return out;
}

TEST(PricePosition, ABatchPutsEachPositionIntoItsOwnBaseCellAsOneTaskEachWouldAndAFailedPositionStaysOut) {
    const CellsAfter alone = priceIntoCells(10, 1, -1);
    ASSERT_EQ(alone.st, QOV_OK);
    ASSERT_EQ(alone.levels, (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(alone.positions, (std::vector<int32_t>{4, 3, 3}));
    /* the cell of level 0 holds positions 0, 3, 6 and 9: 22 times the unit row (thread 0's first state, Value) */
    EXPECT_EQ(alone.values[0][0], 22 * rf1(0, 0));
    const CellsAfter firstSix = priceIntoCells(6, 1, -1);
    ASSERT_EQ(firstSix.st, QOV_OK);
    struct Case {
        int32_t batch;
        double fail;                    /* holding of the failing position, -1 none */
        const CellsAfter* want;         /* the cells of the positions before it, priced one task each */
        int32_t finished;               /* positions of the last task in their cells */
    } cases[] = {
        {4, -1, &alone, 2}, {10, -1, &alone, 10}, {16, -1, &alone, 10},
        {4, 7, &firstSix, 2},    /* the second task fails at its third position */
        {10, 7, &firstSix, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "batch " << c.batch << " failing " << c.fail);
        const CellsAfter got = priceIntoCells(10, c.batch, c.fail);
        EXPECT_EQ(got.st, c.fail < 0 ? QOV_OK : QOVRSK_S_FAILED);
        EXPECT_EQ(got.finished, c.finished);
        EXPECT_EQ(got.levels, c.want->levels);
        EXPECT_EQ(got.positions, c.want->positions);
        EXPECT_EQ(got.values, c.want->values) << "bit for bit";
    }
}

TEST(PricePosition, ABatchStartedBesideTheRunningOneFillsTheCellsAsAloneAndAFailureEndsTheBatchBegunBesideIt) {
    const CellsAfter alone = priceIntoCells(40, 1, -1);
    const CellsAfter first22 = priceIntoCells(22, 1, -1);
    ASSERT_EQ(alone.st, QOV_OK);
    ASSERT_EQ(first22.st, QOV_OK);
    struct Case {
        int32_t batch;
        double fail;
        const CellsAfter* want;
        int32_t finished;
        /* tasks started beside: the first two start alone (the row stores hold two batches from then on); after a
           failure the next one starts beside the failing task only while no thread has failed yet */
        int32_t besideLeast, besideMost;
    } cases[] = {
        {4, -1, &alone, 4, 8, 8},   {7, -1, &alone, 5, 4, 4}, {40, -1, &alone, 40, 0, 0},
        {4, 23, &first22, 2, 4, 5}, /* the sixth task fails at its third position; the seventh adds nothing */
        {8, 23, &first22, 6, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "batch " << c.batch << " failing " << c.fail);
        const CellsAfter got = priceIntoCells(40, c.batch, c.fail, true);
        EXPECT_EQ(got.st, c.fail < 0 ? QOV_OK : QOVRSK_S_FAILED);
        EXPECT_EQ(got.finished, c.finished);
        EXPECT_GE(got.beside, c.besideLeast);
        EXPECT_LE(got.beside, c.besideMost);
        EXPECT_EQ(got.levels, c.want->levels);
        EXPECT_EQ(got.positions, c.want->positions);
        EXPECT_EQ(got.values, c.want->values) << "bit for bit";
    }
}

TEST(PricePosition, WithoutBaseCellsABatchStartsBesideTheRunningOneFromTheSecondOnAndEveryStoredRowIsAsAlone) {
    const CellsAfter alone = priceIntoCells(40, 1, -1, false, runFailingOnSlot, false);
    const CellsAfter got = priceIntoCells(40, 4, -1, true, runFailingOnSlot, false);
    ASSERT_EQ(alone.st, QOV_OK);
    EXPECT_EQ(got.st, QOV_OK);
    EXPECT_EQ(got.beside, 9); /* the stores are the threads' own: only the first task starts alone */
    ASSERT_EQ(got.values.size(), 120u);
    EXPECT_EQ(got.values, alone.values) << "bit for bit";
}

TEST(PricePosition, AThreadThroughItsBatchTakesTheNextWhileAnotherIsStillInTheOneBefore) {
    /* thread 1 holds the last position of the third batch (holding 12) until thread 0 prices in the fourth */
    gWaitHolding = 12;
    gAheadHolding = 13;
    gAhead.store(false);
    gSawAhead.store(false);
    const CellsAfter got = priceIntoCells(24, 4, -1, true, runWaitingOnSlot);
    gWaitHolding = gAheadHolding = -1;
    EXPECT_TRUE(gSawAhead.load());
    EXPECT_EQ(got.st, QOV_OK);
    const CellsAfter alone = priceIntoCells(24, 1, -1);
    EXPECT_EQ(got.values, alone.values) << "bit for bit";
    EXPECT_EQ(got.positions, alone.positions);
}

TEST(PricePosition, TheNodePriceFileHoldsEveryThreadsRowOfEveryPositionBitForBit) {
    Pricing p(4, 10, 2);
    ASSERT_EQ(p.price(1000), QOV_OK);
    std::vector<int64_t> L;
    std::vector<std::vector<double>> stored(4);
    for (int32_t i = 0; i < 4; ++i) {
        L.push_back(p.q.threads[i]->priceRowLength[0]);
        std::vector<double>& rows = stored[static_cast<size_t>(i)];
        for (int32_t pos = 0; pos < 1000; ++pos) rows.insert(rows.end(), p.row(i, pos), p.row(i, pos) + L.back());
    }
    const std::string file = "/tmp/qovrskpricing_" + std::to_string(getpid()) + "_price";
    p.q.nodeFileNameLength = static_cast<int32_t>(file.size());
    std::memcpy(p.q.nodeFileName, file.data(), file.size());
    ASSERT_EQ(PricesToQueryFile(&p.q), QOV_OK);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(file.c_str());
    const cbftest::PricesSlice s = cbftest::pricesOf(bytes, L);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.N, 1000);
    for (int32_t i = 0; i < 4; ++i) {
        const std::vector<double>& got = s.threads[static_cast<size_t>(i)];
        ASSERT_EQ(got.size(), stored[static_cast<size_t>(i)].size());
        EXPECT_EQ(std::memcmp(got.data(), stored[static_cast<size_t>(i)].data(), got.size() * 8), 0) << "thread " << i;
    }
    EXPECT_EQ(p.q.threads[0]->priceBlocks, nullptr) << "an unknown count without files: the blocks are freed after the slice";
}

TEST(PricePosition, AThreadWithoutStatesPricesOnlyTheBaseCaseWhenItKeepsItAndOtherwiseNothing) {
    Pricing p(4, 2, 2);
    p.q.shape.blockHint = 4;   /* blocks of two rows */
    ASSERT_EQ(p.price(5), QOV_OK);
    EXPECT_NE(p.q.threads[0]->priceBlocks->next->next, nullptr);
    EXPECT_EQ(qovrskStoredRow(p.q.threads[0], 5), nullptr);
    EXPECT_EQ(p.q.threads[2]->stateCount, 0);
    EXPECT_EQ(p.q.threads[2]->rowsPriced, 0);        /* not even its store is made */
    EXPECT_EQ(p.q.threads[2]->storeMode, STORE_NONE);
    EXPECT_EQ(p.q.threads[3]->stateCount, 0);
    ASSERT_EQ(p.q.threads[3]->rowsPriced, 5);
    EXPECT_EQ(p.q.threads[3]->priceRowLength[0], 2 + 2 * 2);
    EXPECT_EQ(p.row(3, 4)[0], 5 * baseState[0]);
    EXPECT_EQ(p.row(0, 4)[0], 5 * rf1(0, 0));
}

TEST(PricePosition, PositionsWithoutAMethodOrWithAZeroHoldingAreZeroAndTheNoMethodNoteStopsAfter101Lines) {
    Pricing p(2, 4, 1);
    ASSERT_EQ(p.price(105, NO_METHOD), QOV_OK);
    QOVJournal* j = p.q.threads[0]->journal;
    EXPECT_FALSE(qovrsktest::journalLine(j, 100).empty());
    EXPECT_EQ(qovrsktest::journalLine(j, 101), L"");
    EXPECT_NE(qovrsktest::journalLine(j, 0).find(L"No pricing method was found"), std::wstring::npos);
    EXPECT_NE(qovrsktest::journalLine(j, 0).find(L"SWAPTION"), std::wstring::npos) << qovrsktest::journalLine(j, 0);
    EXPECT_EQ(p.q.threads[0]->noMethodCount, 105);
    EXPECT_EQ(qovrsktest::journalLine(p.q.threads[1]->journal, 0), L"");   /* thread 0 only */
    for (int32_t pos : {0, 104})
        for (int32_t e = 0; e < 4; ++e) EXPECT_EQ(p.row(0, pos)[e], 0.0);
    /* a zero holding is not priced unless the zero-holding switch is on */
    gRuns = 0;
    ASSERT_EQ(p.price(3, PRICED, 0.0), QOV_OK);
    EXPECT_EQ(gRuns.load(), 0);
    EXPECT_EQ(p.q.threads[1]->rowsPriced, 108);
    EXPECT_EQ(p.row(1, 107)[0], 0.0);
    p.q.priceZeroHolding = 1;
    ASSERT_EQ(p.price(1, PRICED, 0.0), QOV_OK);
    EXPECT_EQ(gRuns.load(), 2 * (1 + 2));   /* per thread the base case and two states */
}

TEST(PriceSensState, TheCurrentPositionIsValuedOnceInTheBumpedStateAndElementOneIsRestored) {
    Pricing p(2, 4, 1);
    ASSERT_EQ(p.price(1, PRICED, 3.0), QOV_OK);
    ThreadCtx* t = p.q.threads[0];
    ThreadTask sens{};
    sens.kind = TASK_PRICE_POSITION;
    t->task = &sens;
    double state[2] = {7.0, 8.0};
    double row[4] = {-1, -1, -1, -1};
    double* kept = t->curPriceRow;
    t->curPriceRow = row;
    t->vectors.words[PDVW_STATE] = state;
    SimTimeRecord r{};
    r.executor = &p.prog.x;
    struct Case {
        int32_t flag;
        double value, want[2];
    } cases[] = {
        {0, 0.0, {21, 24}},    /* Value = rf1, Delta = rf2, weighted by the holding of 3 */
        {1, 2.5, {21, 7.5}},   /* element 1 replaced for this call only */
    };
    for (const Case& c : cases) {
        gRuns = 0;
        ASSERT_EQ(PriceSensState(t, &r, nullptr, 0, c.flag, c.value), QOV_OK);
        EXPECT_EQ(gRuns.load(), 1) << "one main-block run";
        EXPECT_EQ(row[0], c.want[0]);
        EXPECT_EQ(row[1], c.want[1]);
        EXPECT_EQ(row[2], -1.0) << "only the V values of the row";
        EXPECT_EQ(state[1], 8.0) << "element 1 restored";
    }
    /* a transformation of the bumped state that fails fails the valuation */
    MethodSpec* transforms[1] = {nullptr};
    sens.transformCount = 1;
    sens.transforms = transforms;
    const QovrskMethodRun installed = p.q.runMethod;
    p.q.runMethod = [](ThreadCtx*, MethodSpec*, int32_t) -> QovStatus { return QOVRSK_S_FAILED; };
    EXPECT_EQ(PriceSensState(t, &r, nullptr, 0, 0, 0.0), QOVRSK_S_FAILED);
    p.q.runMethod = installed;
    sens.transformCount = 0;
    sens.transforms = nullptr;
    /* a delta-gamma position runs no block of its method, and without its variables keeps no value */
    t->deltaGamma = 1;
    gRuns = 0;
    row[0] = row[1] = -1;
    EXPECT_EQ(PriceSensState(t, &r, nullptr, 0, 0, 0.0), QOV_OK);
    EXPECT_EQ(gRuns.load(), 0);
    EXPECT_EQ(row[0], 0.0);
    EXPECT_EQ(row[1], 0.0);
    t->deltaGamma = 0;
    /* a position without a method keeps zeros */
    t->method = nullptr;
    gRuns = 0;
    ASSERT_EQ(PriceSensState(t, &r, nullptr, 0, 1, 2.5), QOV_OK);
    EXPECT_EQ(gRuns.load(), 0);
    EXPECT_EQ(row[0], 0.0);
    EXPECT_EQ(row[1], 0.0);
    EXPECT_EQ(state[1], 8.0);
    t->vectors.words[PDVW_STATE] = nullptr;
    EXPECT_EQ(PriceSensState(t, &r, nullptr, 0, 0, 0.0), QOVRSK_S_FAILED) << "no current state";
    t->curPriceRow = kept;
    t->task = nullptr;
}

/* Two transformation methods of the sensitivity tests, run by transformOrPrice on the bound state. */
MethodSpec gDoubling{}, gAddOne{}, gFailing{};
QovStatus transformOrPrice(ThreadCtx* t, MethodSpec* m, int32_t block) {
    if (m != &gDoubling && m != &gAddOne && m != &gFailing) return runOnSlot(t, m, block);
    auto* v = static_cast<double*>(t->vectors.words[PDVW_STATE]);
    for (int32_t k = 0; k < 2; ++k) v[k] = m == &gDoubling ? 2 * v[k] : v[k] + 1;
    return m == &gFailing ? QOVRSK_S_FAILED : QOV_OK;
}

/*
** A transformed bumped state: the methods (doubling, then adding 1) run on
** a copy, the kept indexes take the state's values again after each, the
** copy is priced (Value = rf1, Delta = rf2 at holding 3), and the state and
** its binding are the caller's again after the call, also when a method
** fails.
*/
TEST(PriceSensState, TransformationsWorkOnACopyThatKeepsTheKeptIndexesAndTheStateComesBackUnchanged) {
    Pricing p(1, 2, 1, "Value = rf1; Delta = rf2;", transformOrPrice);
    ASSERT_EQ(p.price(1, PRICED, 3.0), QOV_OK);
    ThreadCtx* t = p.q.threads[0];
    ASSERT_EQ(t->stateWidth, 2);
    MethodSpec* both[2] = {&gDoubling, &gAddOne};
    MethodSpec* failing[2] = {&gDoubling, &gFailing};
    ThreadTask sens{};
    sens.kind = TASK_PRICE_POSITION;
    sens.transformCount = 2;
    t->task = &sens;
    double row[4] = {};
    double* keptRow = t->curPriceRow;
    t->curPriceRow = row;
    SimTimeRecord r{};
    r.executor = &p.prog.x;
    struct Case {
        const char* what;
        std::vector<int32_t> kept;
        int32_t flag;
        MethodSpec** methods;
        QovStatus status;
        double want[2];
    } cases[] = {
        {"nothing kept", {}, 0, both, QOV_OK, {45, 51}},
        {"the first kept", {0}, 0, both, QOV_OK, {21, 51}},
        {"the second kept", {1}, 0, both, QOV_OK, {45, 24}},
        {"both kept", {0, 1}, 0, both, QOV_OK, {21, 24}},
        {"an index outside the state is not read", {5}, 0, both, QOV_OK, {45, 51}},
        {"element 1 replaced after the transformation", {}, 1, both, QOV_OK, {45, 7.5}},
        {"a method that fails", {}, 0, failing, QOVRSK_S_FAILED, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double state[2] = {7.0, 8.0};
        t->vectors.words[PDVW_STATE] = state;
        sens.transforms = c.methods;
        row[0] = row[1] = 0;
        EXPECT_EQ(PriceSensState(t, &r, c.kept.data(), static_cast<int32_t>(c.kept.size()), c.flag, 2.5), c.status);
        EXPECT_EQ(row[0], c.want[0]);
        EXPECT_EQ(row[1], c.want[1]);
        EXPECT_EQ(state[0], 7.0);
        EXPECT_EQ(state[1], 8.0);
        EXPECT_EQ(t->vectors.words[PDVW_STATE], state) << "the caller's vector is the current one again";
    }
    t->vectors.words[PDVW_STATE] = nullptr;
    t->curPriceRow = keptRow;
    t->task = nullptr;
}

/*
** A delta-gamma position's row: the fixture's position, then its quadratic
** variables, which the program does not bind (the pricing reads them from
** the row by the node's position descriptions).
*/
struct QuadRow {
    Position p;
    double rfnum, gammaType, base;
    char names[3][8];
    double x0[3], delta[3], gamma[6];
};

/* The node's position descriptions of a QuadRow: the quadratic variables by name, length and offset. */
std::vector<NameInfo> quadDescriptions() {
    struct V {
        const char* name;
        int32_t length, offset;
    } vars[] = {
        {"Holding", 8, offsetof(QuadRow, p.holding)},
        {"_RFNUM", 8, offsetof(QuadRow, rfnum)},
        {"_GAMMATYPE", 8, offsetof(QuadRow, gammaType)},
        {"_BASEVALUE", 8, offsetof(QuadRow, base)},
        {"_RFNAME_1", 8, offsetof(QuadRow, names)},
        {"_RFNAME_2", 8, offsetof(QuadRow, names) + 8},
        {"_RFNAME_3", 8, offsetof(QuadRow, names) + 16},
        {"_RFVALUE_1", 8, offsetof(QuadRow, x0)},
        {"_RFVALUE_2", 8, offsetof(QuadRow, x0) + 8},
        {"_RFVALUE_3", 8, offsetof(QuadRow, x0) + 16},
        {"_DELTA_1", 8, offsetof(QuadRow, delta)},
        {"_DELTA_2", 8, offsetof(QuadRow, delta) + 8},
        {"_DELTA_3", 8, offsetof(QuadRow, delta) + 16},
        {"_GAMMA_1", 8, offsetof(QuadRow, gamma)},
    };
    std::vector<NameInfo> out;
    for (const V& v : vars) {
        NameInfo& n = out.emplace_back();
        std::memset(&n, 0, sizeof n);
        std::memcpy(n.name, v.name, std::strlen(v.name));
        n.attr[0] = v.length;
        n.attr[1] = v.offset;
    }
    return out;
}

/*
** The quadratic form by hand: V0 + sum d_i D_i, with type 1 or 2 plus
** half of each diagonal gamma times D_i squared, with type 2 also each
** lower gamma times D_i D_j.
*/
double quadForm(const QuadRow& r, int32_t k, int32_t type, const double* x) {
    double v = r.base, d[3];
    for (int32_t i = 0; i < k; ++i) d[i] = x[i] - r.x0[i];
    for (int32_t i = 0; i < k; ++i) v += r.delta[i] * d[i];
    for (int32_t i = 0; type > 0 && i < k; ++i) {
        v += 0.5 * r.gamma[i * (i + 1) / 2 + i] * d[i] * d[i];
        for (int32_t j = 0; type == 2 && j < i; ++j) v += r.gamma[i * (i + 1) / 2 + j] * d[i] * d[j];
    }
    return v;
}

/*
** Delta-gamma positions (holding 2) over two threads, three states and
** two horizons: in every state and in the base case `_value_` is the
** position's own quadratic form in the state's risk factors, Value is
** what the output variables make of it as of any price (the holding
** times the form), and no block of a method runs. The cases: diagonal gammas (the 9 of the
** packed triangle skipped) against the full form; no gamma type counting
** as full; a count of 3.9 taking three factors; a name the program does
** not know, a missing base value, a count above the names the row holds
** and no count at all leave every value missing.
*/
TEST(PricePosition, DeltaGammaPositionsAreValuedByTheirQuadraticFormInEveryState) {
    ProgramShape shape;
    shape.second = "_value_";
    std::vector<NameInfo> descs = quadDescriptions();
    Pricing p(2, 3, 2, "Value = rf1;", runOnSlot, shape);
    p.ns.posVars = descs.data();
    p.ns.posVarCount = static_cast<int32_t>(descs.size());
    p.q.instIdIndex = -1;
    ThreadTask init{};
    init.kind = TASK_PROJECT_INIT;
    init.executor = &p.prog.x;
    ASSERT_EQ(PerformTask(&p.q, &init), QOV_OK);
    ASSERT_NE(p.q.quad, nullptr);
    EXPECT_EQ(p.q.quad->nameCount, 3);
    EXPECT_EQ(p.q.quad->nameSpacing, 8);

    struct Case {
        const char* what;
        double rfnum, gammaType, base;
        const char* names[3];
        int32_t k, type;      /* the form expected; k 0: every value missing */
    } cases[] = {
        {"diagonal", 2, 1, 100, {"rf1", "rf2", ""}, 2, 1},
        {"full", 2, 2, 100, {"rf1", "rf2", ""}, 2, 2},
        {"no gamma type", 2, kMiss, 100, {"rf1", "rf2", ""}, 2, 2},
        {"three factors", 3.9, 0, 50, {"rf2", "rf1", "Holding"}, 3, 0},
        {"unknown factor", 2, 1, 100, {"rf1", "NOSUCH", ""}, 0, 0},
        {"no base value", 2, 1, kMiss, {"rf1", "rf2", ""}, 0, 0},
        {"more than the row holds", 4, 1, 100, {"rf1", "rf2", "rf1"}, 0, 0},
        {"no count", kMiss, 1, 100, {"rf1", "rf2", ""}, 0, 0},
    };
    const int32_t n = static_cast<int32_t>(std::size(cases));
    std::vector<QuadRow> rows(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        QuadRow& r = rows[static_cast<size_t>(i)];
        std::memset(&r, 0, sizeof r);
        r.p.holding = 2;
        r.p.kind = QUAD;
        std::memcpy(r.p.code, "USD", 3);
        r.p.currency.capacity = r.p.currency.length = 3;
        r.p.currency.text = r.p.code;
        r.rfnum = c.rfnum;
        r.gammaType = c.gammaType;
        r.base = c.base;
        for (int32_t f = 0; f < 3; ++f) {
            std::memset(r.names[f], ' ', 8);
            std::memcpy(r.names[f], c.names[f], std::strlen(c.names[f]));
        }
        const double x0[3] = {10, 0.5, 3}, d[3] = {1, 2, -1}, g[6] = {4, 9, 6, 1, 1, 1};
        std::memcpy(r.x0, x0, sizeof x0);
        std::memcpy(r.delta, d, sizeof d);
        std::memcpy(r.gamma, g, sizeof g);
    }
    gRuns = 0;
    for (int32_t i = 0; i < n; ++i) {
        const ThreadTask task = positionTask(&rows[static_cast<size_t>(i)], sizeof(QuadRow), i, &p.prog.x);
        ASSERT_EQ(PerformTask(&p.q, &task), QOV_OK) << cases[i].what;
    }
    EXPECT_EQ(gRuns.load(), 0) << "no method block runs for a delta-gamma position";
    /* the diagonal case is the form the type names: V0 + D0 + 2 D1 + 2 D0^2 + 3 D1^2 */
    {
        const double x[2] = {13, 0.25};
        const double d0 = x[0] - 10, d1 = x[1] - 0.5;
        EXPECT_EQ(quadForm(rows[0], 2, 1, x), 100 + d0 + 2 * d1 + 2 * d0 * d0 + 3 * d1 * d1);
        EXPECT_EQ(quadForm(rows[1], 2, 2, x), 100 + d0 + 2 * d1 + 2 * d0 * d0 + 3 * d1 * d1 + 9 * d1 * d0);
    }
    int32_t wrong = 0;
    for (int32_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const QuadRow& r = rows[static_cast<size_t>(i)];
        auto factor = [&](const char* name, const double* state) {
            return std::strcmp(name, "rf1") == 0 ? state[0] : std::strcmp(name, "rf2") == 0 ? state[1] : r.p.holding;
        };
        /* v: Value, then `_value_` */
        auto expect = [&](const double* v, const double* state) {
            if (c.k == 0) {
                wrong += isMiss(v[0]) && isMiss(v[1]) ? 0 : 1;
                return;
            }
            double x[3];
            for (int32_t f = 0; f < c.k; ++f) x[f] = factor(c.names[f], state);
            const double form = quadForm(r, c.k, c.type, x);
            if (v[1] != form || v[0] != 2 * form) {
                ++wrong;
                ADD_FAILURE() << v[0] << " " << v[1] << " against " << form;
            }
        };
        for (int32_t th = 0; th < 2; ++th) {
            const ThreadCtx* t = p.q.threads[th];
            const double* row = p.row(th, i);
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t s = 0; s < t->stateCount; ++s) {
                    const double state[2] = {rf1(j, t->firstState + s), rf2(j, t->firstState + s)};
                    expect(row + (j * t->stateCount + s) * 2, state);
                }
            if (t->keepsHorizons != 0) expect(row + 2 * t->stateCount * 2, baseState);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(p.q.missingBaseCount.load(), 4) << "the four positions priced missing";
}

/*
** A position row with only some of the quadratic variables fails the
** layout; a program without any lays nothing out, and its delta-gamma
** positions are priced missing with one journal line each, at most 50
** per thread and a last line saying so.
*/
TEST(PricePosition, DeltaGammaWithoutItsVariablesIsRefusedOrPricedMissing) {
    ProgramShape shape;
    shape.second = "_value_";
    {
        std::vector<NameInfo> descs = quadDescriptions();
        descs.pop_back();   /* no _GAMMA_ */
        Pricing p(1, 2, 1, "Value = rf1;", runOnSlot, shape);
        p.ns.posVars = descs.data();
        p.ns.posVarCount = static_cast<int32_t>(descs.size());
        QOVJournalParams jp{};
        ASSERT_EQ(p.k.h->qovJnlCreate(p.k.h, &jp, L"CaptainTaskJnl", &p.ns.taskJnl), QOV_OK);
        ThreadTask init{};
        init.kind = TASK_PROJECT_INIT;
        init.executor = &p.prog.x;
        EXPECT_EQ(PerformTask(&p.q, &init), QOVRSK_S_FAILED);
        EXPECT_EQ(p.q.quad, nullptr);
        EXPECT_EQ(qovrsktest::journalLine(p.ns.taskJnl, 0),
                  L"ERROR: Delta-gamma pricing cannot be set up: the position layout has no _GAMMA_.");
        p.ns.taskJnl->destroy(p.ns.taskJnl);
        p.ns.taskJnl = nullptr;
    }
    std::vector<NameInfo> descs = quadDescriptions();
    descs.resize(1);   /* Holding alone */
    Pricing p(2, 4, 1, "Value = rf1;", runOnSlot, shape);
    p.ns.posVars = descs.data();
    p.ns.posVarCount = 1;
    ThreadTask init{};
    init.kind = TASK_PROJECT_INIT;
    init.executor = &p.prog.x;
    ASSERT_EQ(PerformTask(&p.q, &init), QOV_OK);
    EXPECT_EQ(p.q.quad, nullptr);
    ASSERT_EQ(p.price(52, QUAD), QOV_OK);
    for (int32_t th = 0; th < 2; ++th) {
        const ThreadCtx* t = p.q.threads[th];
        EXPECT_EQ(t->quadErrors, 50);
        QOVJournal* j = t->journal;
        EXPECT_NE(qovrsktest::journalLine(j, 0).find(L"Unable to perform quadratic pricing for instrument"),
                  std::wstring::npos);
        EXPECT_NE(qovrsktest::journalLine(j, 50).find(L"Maximum quadratic pricing errors"), std::wstring::npos)
            << qovrsktest::journalLine(j, 50);
        EXPECT_EQ(qovrsktest::journalLine(j, 51), L"");
        for (int32_t pos : {0, 51}) {
            const double* r = p.row(th, pos);
            for (int32_t s = 0; s < t->stateCount; ++s) EXPECT_TRUE(isMiss(r[s * 2 + 1])) << th << " " << pos;
        }
    }
}

/* Every line of journal j, one after another. */
std::wstring journalText(QOVJournal* j) {
    std::wstring all;
    for (int64_t i = 0;; ++i) {
        std::wstring line = qovrsktest::journalLine(j, i);
        if (line.empty()) break;
        all += line + L"\n";
    }
    return all;
}

std::atomic<int32_t> gGivenUp{0};
int32_t givenUp(void) { return gGivenUp.load(); }

/*
** A method whose DO UNTIL never ends (its condition stays missing) on two
** pricing threads: the fork-join ends once the job's time limit passes or
** the job is given up, with the stopped status, the limit's line and each
** thread's line naming the method.
*/
TEST(PricePosition, AnEndlessMethodEndsAtTheJobsTimeLimitOrWhenTheJobIsGivenUp) {
    struct Case {
        const char*   name;
        bool          limit;      /* a limit 300 ms ahead; else a give-up 300 ms in */
        const wchar_t* line;
    };
    const Case cases[] = {
        {"time limit", true, L"The grid job's time limit of 7 seconds has passed: the running methods are asked to end."},
        {"give-up", false, L"The grid job was given up: the running methods are asked to end."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pricing p(2, 4, 1, "n = 0; do until (x > 1); n = n + 1; end; Value = rf1; Delta = rf2;");
        /* the slots write into their threads' journals, as the pricing set-up has them */
        for (int32_t i = 0; i < 2; ++i)
            ASSERT_EQ(p.prog.api->setSlotJournal(p.prog.exec(i), p.q.threads[i]->journal), QOV_OK);
        gGivenUp = 0;
        p.q.stopSliceMs = 20;
        p.q.timeLimitSeconds = 7;
        if (c.limit) p.q.stopAtMs = p.k.h->qovClockMs(p.k.h) + 300;
        else p.q.gaveUp = givenUp;
        auto run = std::async(std::launch::async, [&p] { return p.price(1); });
        if (!c.limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
            gGivenUp = 1;
        }
        if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the fork-join did not end";
            std::abort();  /* the endless threads cannot be joined */
        }
        EXPECT_EQ(run.get(), DVX_S_STOPPED);
        EXPECT_EQ(p.q.stopAsked.load(), 1);
        const std::wstring first = journalText(p.q.threads[0]->journal);
        EXPECT_NE(first.find(c.line), std::wstring::npos) << std::string(first.begin(), first.end());
        for (int32_t i = 0; i < 2; ++i) {
            const std::wstring all = journalText(p.q.threads[i]->journal);
            EXPECT_NE(all.find(L"The run of price"), std::wstring::npos) << i << std::string(all.begin(), all.end());
            EXPECT_NE(all.find(L"was stopped at the host's request"), std::wstring::npos) << i;
            EXPECT_EQ(p.q.threads[i]->failed, 1) << i;
        }
    }
}

/* The replications of the Monte-Carlo tests: Value = 10 x replication + horizon; Delta missing in replication 2. */
int32_t gStopAt = -1;   /* horizon after which replication 1 stops, -1 never */
int32_t gMainRuns = 0;
QovStatus replicated(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN) return QOV_OK;
    auto* slice = static_cast<double*>(t->vectors.words[PDVW_PRICES]);
    if (t->simTime.baseCase != 0) {
        slice[0] = slice[1] = 1;
        return QOV_OK;
    }
    const DvxApi* api = gProg->api;
    const double rep = *api->numAddress(api->findSymbol(gProg->c, "MCSimulationRep", 15, nullptr), t->exec);
    const int32_t j = static_cast<int32_t>(t->simTime.time) - 1;
    ++gMainRuns;
    slice[0] = 10 * rep + j;
    slice[1] = rep == 2 ? kMiss : 10 * rep;
    if (rep == 1 && j == gStopAt) *api->numAddress(t->owner->terminateRep, t->exec) = 1.0;
    return QOV_OK;
}

TEST(PricePosition, ReplicationsAverageTheirValuesSkipMissingOnesAndAStoppedReplicationAddsZeroToItsLaterHorizons) {
    const char* text = "MCSimulationRep = MCSimulationRep; _TERMINATE_REP_ = _TERMINATE_REP_; Value = rf1; Delta = rf2;";
    struct Case {
        int32_t R, override, stopAt, runs;
        double  value[4], delta;
    } cases[] = {
        {3, 0, -1, 3 * 4, {20, 21, 22, 23}, 20},            /* (10 + 30) / 2: the missing replication skipped */
        {3, 0, 1, 3 * 4 - 2, {20, 21, 18, 56.0 / 3}, 20},  /* replication 1 stops after horizon 2 of 4 */
        {1, 0, -1, 4, {10, 11, 12, 13}, 10},                /* R = 1: one pass, no averaging */
        {5, 1, -1, 4, {10, 11, 12, 13}, 10},                /* an override of 1 */
    };
    for (const Case& c : cases) {
        Pricing p(1, 1, 4, text, replicated);
        p.q.shape.maxReplications = 5;
        p.prog.x.sysVars[CMPE_SV_MCSIMREP] = p.prog.api->findSymbol(p.prog.c, "MCSimulationRep", 15, nullptr);
        gReplications = c.R;
        gStopAt = c.stopAt;
        gMainRuns = 0;
        p.q.replicationOverride = c.override;
        ASSERT_EQ(p.price(1, MONTE_CARLO, 1.0), QOV_OK);
        const double* r = p.row(0, 0);
        for (int32_t j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(r[j * 2], c.value[j]) << c.R << " " << c.stopAt << " " << j;
        EXPECT_EQ(r[1], c.delta);
        EXPECT_EQ(gMainRuns, c.runs) << c.R << " " << c.stopAt;
        EXPECT_EQ(*gProg->api->numAddress(gProg->x.sysVars[CMPE_SV_MCSIMREP], p.q.threads[0]->exec),
                  c.R > 1 && c.override != 1 ? 0.0 : 1.0);
    }
    gStopAt = -1;
}

/*
** A state's random draws follow its position and its key, not the thread
** or the node that prices it: the values of every position, state and
** horizon are the same on one thread as on two, and differ from state to
** state; a node dealt the last two of the four states (its 1-based offset
** 3) draws for them what the whole run draws, and so does a node given
** positions 3 and 1 of the portfolio (their instrument numbers), first
** and second among its own.
*/
TEST(PricePosition, EachStatesDrawsFollowItsPositionAndStateWhicheverThreadOrNodePricesIt) {
    const char* text = "call streaminit(7); Value = rand('uniform'); Delta = rand('uniform');";
    constexpr int32_t S = 4, G = 2, N = 3;
    /* v[((position * G + horizon) * S + state) * 2 + value] for the node's positions and states */
    auto values = [&](int32_t T, int32_t states, int32_t offset, std::vector<int32_t> numbers) {
        Pricing p(T, states, G, text);
        if (offset > 0) ValueSet(&p.q, CV_STATE_OFFSET, &offset);
        p.numbers = std::move(numbers);
        const int32_t n = p.numbers.empty() ? N : static_cast<int32_t>(p.numbers.size());
        /* a holding of 1 each, so that a position's values are its draws wherever it comes */
        EXPECT_EQ(p.price(n, PRICED, 1.0), QOV_OK);
        std::vector<double> v(static_cast<size_t>(n) * G * states * 2, kMiss);
        for (int32_t pos = 0; pos < n; ++pos)
            for (int32_t i = 0; i < T; ++i) {
                const ThreadCtx* t = p.q.threads[i];
                const double* r = p.row(i, pos);
                for (int32_t j = 0; j < G; ++j)
                    for (int32_t s = 0; s < t->stateCount; ++s)
                        for (int32_t k = 0; k < 2; ++k)
                            v[((static_cast<size_t>(pos) * G + j) * states + t->firstState + s) * 2 + k] =
                                r[(j * t->stateCount + s) * 2 + k];
            }
        return v;
    };
    auto at = [&](const std::vector<double>& v, int32_t pos, int32_t j, int32_t s, int32_t k, int32_t states) {
        return v[((static_cast<size_t>(pos) * G + j) * states + s) * 2 + k];
    };
    const std::vector<double> one = values(1, S, 0, {}), two = values(2, S, 0, {});
    EXPECT_EQ(one, two);
    std::vector<double> sorted = one;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two draws alike";
    EXPECT_TRUE(std::none_of(one.begin(), one.end(), isMiss));
    /* the whole run with its rows' instrument numbers draws as by the positions' places */
    EXPECT_EQ(values(2, S, 0, {1, 2, 3}), one);
    const std::vector<double> lastStates = values(2, 2, 3, {}), someRows = values(2, S, 1, {3, 1});
    int32_t wrong = 0;
    for (int32_t pos = 0; pos < N; ++pos)
        for (int32_t j = 0; j < G; ++j)
            for (int32_t k = 0; k < 2; ++k) {
                for (int32_t s = 0; s < 2; ++s)
                    wrong += at(lastStates, pos, j, s, k, 2) != at(one, pos, j, 2 + s, k, S);
                for (int32_t s = 0; s < S && pos < 2; ++s)
                    wrong += at(someRows, pos, j, s, k, S) != at(one, pos == 0 ? 2 : 0, j, s, k, S);
            }
    EXPECT_EQ(wrong, 0);
}

/* The method's argument list of the price cache: empty, so that no position variable tells positions apart. */
QovRskHash* gNoArgs = nullptr;
QovRskHash* noArgs(void**, const char*) { return gNoArgs; }

/*
** With the price cache on, a position alike the one before takes that
** position's state values in place of a run and weights them by its own
** holding: every stored value is as where each position runs.
*/
TEST(PricePosition, APositionServedByThePriceCacheTakesThePreviousPositionsStateValues) {
    Pricing p(2, 5, 2);
    QOVPoolParams pp{};
    QOVPool* pool = p.k.h->qovPoolCreate(p.k.h, &pp, L"args", nullptr);
    gNoArgs = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(8), 64, QOV_ENC_UTF8);
    p.prog.loader[RSKU_GETPRICEARGHASH] = reinterpret_cast<void*>(&noArgs);
    p.q.priceCaching = 1;
    constexpr int32_t N = 9;
    gRuns = 0;
    ASSERT_EQ(p.price(N), QOV_OK);
    int32_t wrong = 0;
    for (int32_t i = 0; i < 2; ++i) {
        const ThreadCtx* t = p.q.threads[i];
        EXPECT_EQ(t->cachedPositions, N - 1) << i;
        for (int32_t pos = 0; pos < N; ++pos) {
            const double h = 1 + pos % 7;
            const double* r = p.row(i, pos);
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t s = 0; s < t->stateCount; ++s) {
                    const double* v = r + (j * t->stateCount + s) * 2;
                    if (v[0] != h * rf1(j, t->firstState + s) || v[1] != h * rf2(j, t->firstState + s)) ++wrong;
                }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(gRuns.load(), N * 2 + 5 * 2) << "the base case of every position, the states of the first";
    gNoArgs = nullptr;
    pool->destroy(pool);
}

/* A method that adds to what its slice holds: 1 + replication into its value, 1 into its second value. */
QovStatus adding(ThreadCtx* t, MethodSpec*, int32_t block) {
    if (block != DVX_BLOCK_MAIN || t->simTime.baseCase != 0) return QOV_OK;
    auto* slice = static_cast<double*>(t->vectors.words[PDVW_PRICES]);
    const DvxApi* api = gProg->api;
    slice[0] += 1 + *api->numAddress(api->findSymbol(gProg->c, "MCSimulationRep", 15, nullptr), t->exec);
    slice[1] += 1;
    return QOV_OK;
}

/*
** Every pass of a state, each replication's too, starts from a slice of
** zeros: a method that adds to its values gives each replication's own,
** and the average is theirs, not a running total.
*/
TEST(PricePosition, EachReplicationOfAStateStartsFromASliceOfZeros) {
    const char* text = "MCSimulationRep = MCSimulationRep; Value = Value; Delta = Delta;";
    struct Case {
        int32_t R;
        double value;
    } cases[] = {{1, 2}, {3, 3}, {4, 3.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.R);
        Pricing p(1, 2, 3, text, adding);
        p.q.shape.maxReplications = 4;
        p.prog.x.sysVars[CMPE_SV_MCSIMREP] = p.prog.api->findSymbol(p.prog.c, "MCSimulationRep", 15, nullptr);
        gReplications = c.R;
        ASSERT_EQ(p.price(2, MONTE_CARLO, 1.0), QOV_OK);
        for (int32_t pos = 0; pos < 2; ++pos) {
            const double* r = p.row(0, pos);
            for (int32_t k = 0; k < 2 * 3; ++k) {
                EXPECT_EQ(r[k * 2], c.value) << pos << " " << k;
                EXPECT_EQ(r[k * 2 + 1], 1.0) << pos << " " << k;
            }
        }
    }
    gReplications = 0;
}

/* The replicated method that also writes 100 x replication + horizon into its mark-to-market slot. */
QovStatus replicatedMtm(ThreadCtx* t, MethodSpec* m, int32_t block) {
    const QovStatus st = replicated(t, m, block);
    auto* mtm = static_cast<double*>(t->vectors.words[PDVW_MTM]);
    if (block != DVX_BLOCK_MAIN || t->simTime.baseCase != 0 || mtm == nullptr) return st;
    const DvxApi* api = gProg->api;
    const double rep = *api->numAddress(api->findSymbol(gProg->c, "MCSimulationRep", 15, nullptr), t->exec);
    mtm[0] = 100 * rep + t->simTime.time;
    return st;
}

/*
** A replicated position keeps no mark-to-market values in its states (they
** are not averaged), while a priced one keeps what its method wrote.
*/
TEST(PricePosition, AReplicatedPositionsStatesKeepMissingMarkToMarketValuesAndAPricedOnesKeepTheMethods) {
    const char* text =
        "MCSimulationRep = MCSimulationRep; _TERMINATE_REP_ = _TERMINATE_REP_; Value = rf1; Delta = rf2;";
    const int32_t S = 2, G = 3;
    for (const int32_t kind : {MONTE_CARLO, PRICED}) {
        SCOPED_TRACE(kind);
        ProgramShape shape;
        shape.mtmValues = 1;
        Pricing p(1, S, G, text, replicatedMtm, shape);
        p.q.shape.maxReplications = 3;
        p.prog.x.sysVars[CMPE_SV_MCSIMREP] = p.prog.api->findSymbol(p.prog.c, "MCSimulationRep", 15, nullptr);
        gReplications = 3;
        gStopAt = -1;
        ASSERT_EQ(p.price(1, kind, 1.0), QOV_OK);
        const ThreadCtx* t = p.q.threads[0];
        ASSERT_EQ(t->mtmRowLen, S * G);
        ASSERT_NE(t->mtmBuf, nullptr);
        const double rep = *p.prog.api->numAddress(p.prog.x.sysVars[CMPE_SV_MCSIMREP], t->exec);
        for (int32_t e = 0; e < S * G; ++e) {
            const double got = t->mtmBuf[e];
            if (kind == MONTE_CARLO) EXPECT_TRUE(isMiss(got)) << e << ": " << got;
            else EXPECT_EQ(got, 100 * rep + e / S + 1) << e;
        }
    }
}

/* The model-group blocks the runtime is asked for, in order; it answers gGroupAnswer (1: the type has no group). */
std::vector<int32_t> gGroupBlocks;
int32_t gGroupAnswer = 1;
int32_t recordGroupBlocks(CmpExecutor*, int32_t, int32_t, int32_t block, MethodSpec*, DvxExec*) {
    gGroupBlocks.push_back(block);
    return gGroupAnswer;
}

/*
** Every state's first horizon asks for the age-index groups once per
** position, in the first replication only, while the instrument set-up
** found groups for the type; a type the set-up found none for is asked
** again only from a state where its text has changed (the method below
** renames it in its second state, so its third state asks). Currency
** stands in for the type variable.
*/
TEST(PricePosition, EachStateAsksForTheAgeIndexGroupsOnceUnlessTheSetUpFoundNoneForTheSameType) {
    const char* text =
        "MCSimulationRep = MCSimulationRep; _TERMINATE_REP_ = _TERMINATE_REP_; Value = rf1; Delta = rf2;";
    const char* renaming = "Value = rf1; Delta = rf2; if rf1 = 11 then Currency = 'EUR';";
    const std::vector<int32_t> everyState = {DVX_BLOCK_INST_INIT, DVX_BLOCK_AGE_INDEX, DVX_BLOCK_AGE_INDEX,
                                             DVX_BLOCK_AGE_INDEX};
    const std::vector<int32_t> setUpOnly = {DVX_BLOCK_INST_INIT};
    const std::vector<int32_t> thirdState = {DVX_BLOCK_INST_INIT, DVX_BLOCK_AGE_INDEX};
    struct Case {
        int32_t kind, R, answer;
        const char* text;
        const std::vector<int32_t>* onePosition;
    } cases[] = {
        {PRICED, 0, 0, text, &everyState},     {MONTE_CARLO, 3, 0, text, &everyState},
        {PRICED, 0, 1, text, &setUpOnly},      {MONTE_CARLO, 3, 1, text, &setUpOnly},
        {PRICED, 0, 1, renaming, &thirdState}, {PRICED, 0, 0, renaming, &everyState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", answer " << c.answer << ", " << c.text);
        Pricing p(1, 3, 2, c.text, c.kind == MONTE_CARLO ? replicated : runOnSlot);
        p.q.shape.maxReplications = 3;
        p.prog.x.sysVars[CMPE_SV_MCSIMREP] = p.prog.api->findSymbol(p.prog.c, "MCSimulationRep", 15, nullptr);
        p.prog.x.sysVars[CMPE_SV_INSTTYPE] = p.prog.api->findSymbol(p.prog.c, "Currency", 8, nullptr);
        ASSERT_NE(p.prog.x.sysVars[CMPE_SV_INSTTYPE], nullptr);
        p.prog.runtime[QRI_RUNMODGROUPSCOMMON] = reinterpret_cast<void*>(&recordGroupBlocks);
        gReplications = c.R;
        gGroupAnswer = c.answer;
        gGroupBlocks.clear();
        ASSERT_EQ(p.price(2, c.kind, 1.0), QOV_OK);
        std::vector<int32_t> want = *c.onePosition;
        want.insert(want.end(), c.onePosition->begin(), c.onePosition->end());
        EXPECT_EQ(gGroupBlocks, want);
    }
    gGroupAnswer = 1;
}

/* A "PriceLock" that can never be had. */
QovStatus refuseLock(QOVLock*, int32_t, int32_t) { return QOV_S_TIMEOUT; }
QovStatus lockNoop(QOVLock*) { return QOV_OK; }

/*
** The store is allocated under "PriceLock" whatever its mode: a lock that
** cannot be had ends the position with 0x803FC009 and leaves every thread
** without a store.
*/
TEST(PricePosition, ALockThatCannotBeHadFailsThePositionAndAllocatesNoStore) {
    for (const int32_t baseCells : {0, 1}) {
        SCOPED_TRACE(baseCells);
        Pricing p(2, 3, 2);
        p.q.shape.baseCells = baseCells;
        QOVLock refusing{};
        refusing.destroy = lockNoop;
        refusing.acquire = refuseLock;
        refusing.release = lockNoop;
        QOVLock* real = p.q.priceLock;
        p.q.priceLock = &refusing;
        EXPECT_EQ(p.price(1), QOVRSK_S_FAILED);
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(p.q.threads[i]->storeMode, STORE_NONE) << i;
            EXPECT_EQ(p.q.threads[i]->holdsPriceLock, 0) << i;
        }
        p.q.priceLock = real;
    }
}

TEST(Replications, SumsSkipMissingValuesSaturateAndACountOfZeroLeavesTheSum) {
    double sums[4] = {0, 0, 0, 9e307};
    int32_t counts[4] = {3, 3, 3, 3};
    const double reps[3][4] = {{1, kMiss, 8.988465674311578e307, 1}, {2, kMiss, 1, 1}, {kMiss, kMiss, 1, 1}};
    for (const auto& v : reps) SumMCVector(sums, counts, v, 4);
    double out[4];
    FinalizeMCVector(sums, counts, out, 4);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(sums[2], 1.7976931348623157e308);
    EXPECT_EQ(sums[3], 1.7976931348623157e308);
    double missingSum[1] = {kMiss};
    int32_t one[1] = {1};
    FinalizeMCVector(missingSum, one, out, 1);
    EXPECT_TRUE(isMiss(out[0]));
}

TEST(PricePosition, TheInstrumentTypeVariableIsINSTTYPEOrPRODUCTByItsBlankStrippedName) {
    NameInfo vars[3]{};
    std::memcpy(vars[0].name, "HOLDING                         ", 32);
    std::memcpy(vars[1].name, "product                         ", 32);
    vars[1].attr[0] = 12;
    std::memcpy(vars[2].name, "INSTTYPE", 8);
    vars[2].attr[0] = 8;
    NodeState ns{};
    ns.posVars = vars;
    ns.posVarCount = 3;
    EXPECT_EQ(getInstTypeByteLength(&ns), 12);
    std::memcpy(vars[1].name, "PRODUCTS", 8);
    EXPECT_EQ(getInstTypeByteLength(&ns), 8);
    ns.posVarCount = 2;
    EXPECT_EQ(getInstTypeByteLength(&ns), -1);
}

TEST(PricePosition, TheCharacterVariablesAreMadeOncePerSlotAndThenOnlyPointedAtTheNextRow) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"xstrings", nullptr);
    ASSERT_NE(pool, nullptr);
    QovrskPrivate q{};
    CmpExecutor x{};
    RuntimeCtx ctx{};
    RuntimeCtx* contexts[1] = {&ctx};
    x.contexts = contexts;
    q.executor = &x;
    const XStringVar vars[2] = {{0, 4}, {8, 3}};
    q.xStringVars = vars;
    q.xStringVarCount = 2;
    uint8_t first[16] = {}, second[16] = {};
    XString* a = nullptr;
    XString* b = nullptr;
    ASSERT_EQ(SetupXStrings(&q, pool, 0, first, &a), QOV_OK);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[1].capacity, 3);
    EXPECT_EQ(a[1].length, 3);
    EXPECT_EQ(a[1].text, reinterpret_cast<char*>(first + 8));
    const uint64_t used = pool->size(pool);
    ASSERT_EQ(SetupXStrings(&q, pool, 0, second, &b), QOV_OK);
    EXPECT_EQ(b, a);
    EXPECT_EQ(a[0].text, reinterpret_cast<char*>(second));
    EXPECT_EQ(pool->size(pool), used);
    ASSERT_EQ(SetupXStrings(&q, pool, 0, nullptr, &b), QOV_OK);   /* no row: the slot's string buffer */
    EXPECT_EQ(b[1].text, static_cast<char*>(ctx.xStringBuffer) + 8);
    pool->destroy(pool);
}

/* A thread context over a row of G horizons x S states x V values plus the base block, for accumulation. */
struct Accum {
    QovrskPrivate q{};
    ThreadCtx t{};
    CumulOutVarDef def{};
    CumulOutVarDef* defs[2] = {nullptr, &def};
    std::vector<double> row;
    int64_t L = 0;
    Accum(int32_t S, int32_t G, bool keeps) {
        q.shape.horizons = G;
        q.shape.valuesPerHorizon = 2;
        q.cumulDefs = defs;
        t.owner = &q;
        t.stateCount = S;
        t.keepsHorizons = keeps ? 1 : 0;
        row.assign(static_cast<size_t>(S * G * 2 + 2), 0.0);
        t.curPriceRow = row.data();
        L = static_cast<int64_t>(row.size());
        t.priceRowLength = &L;
        def.source = 0;
        def.kind = 1;
    }
    double& at(int32_t j, int32_t s, int32_t v) { return row[static_cast<size_t>((j * t.stateCount + s) * 2 + v)]; }
};

TEST(AccumulateOutVars, RunningSumsFromTheBaseOverTheHorizonsUpToTheFirstMissingSource) {
    struct Case {
        double source[3], base, want[3];
    } cases[] = {
        {{1, 2, 4}, 10, {11, 13, 17}},
        {{1, kMiss, 4}, 10, {11, kMiss, kMiss}},
        {{1, 2, kMiss}, 10, {11, 13, kMiss}},
        {{1, 2, 4}, kMiss, {1, 3, 7}},   /* a missing base counts as 0 */
    };
    for (bool keeps : {true, false})
        for (const Case& c : cases) {
            Accum a(2, 3, keeps);
            double scratch[2] = {c.base, 0};
            a.t.baseScratchV = scratch;
            a.row[12] = c.base;
            for (int32_t j = 0; j < 3; ++j) a.at(j, 1, 0) = c.source[j];
            ASSERT_EQ(AccumulateOutVars(&a.t, nullptr, 0, nullptr, 0), QOV_OK);
            for (int32_t j = 0; j < 3; ++j) {
                const double got = a.at(j, 1, 1);
                EXPECT_TRUE(isMiss(c.want[j]) ? isMiss(got) : got == c.want[j]) << keeps << " " << j << " " << got;
                EXPECT_EQ(a.at(j, 0, 1), isMiss(c.base) ? 0.0 : c.base);   /* state 0's source is 0: the base alone */
            }
            if (keeps) {
                EXPECT_TRUE(isMiss(c.base) ? isMiss(a.row[13]) : a.row[13] == c.base);
            }
        }
}

TEST(AccumulateOutVars, DiscountedLookAheadSumsOfScenarioRowsByCompounding) {
    /* 3 horizon rows of source v0, rate v1 and target v2; one row of look-ahead */
    struct Case {
        uint8_t compounding;
        double  rate, want[3];
    } cases[] = {
        {3, 0.5, {1, 2, 0}},                    /* discount factors: the next row's source x its rate */
        {2, 5e-9 - 1, {0, 0, 0}},               /* t = 5e-9 gives 0, not missing */
        {0, 0.5, {kMiss, kMiss, 0}},            /* no compounding: missing; past the last row the work stays 0 */
        {3, kMiss, {kMiss, kMiss, 0}},          /* a missing rate */
        {1, 0.0, {2, 4, 0}},                    /* continuous at rate 0 */
    };
    for (const Case& c : cases) {
        QovrskPrivate q{};
        ThreadCtx t{};
        CumulOutVarDef def{};
        def.source = 0;
        def.rateVar = 1;
        def.kind = 2;
        def.lookAhead = 1;
        def.compounding = c.compounding;
        CumulOutVarDef* defs[3] = {nullptr, nullptr, &def};
        q.shape.valuesPerHorizon = 3;
        q.cumulDefs = defs;
        t.owner = &q;
        double row[9] = {1, c.rate, 0, 2, c.rate, 0, 4, c.rate, 0};
        t.curPriceRow = row;
        double work[2 * 4] = {};
        t.discountWork = work;
        t.discountRows = 2;
        t.discountWidth = 4;
        CubeCtx cube{};
        cube.valuesPerHorizon = 3;
        const int32_t horizons[3] = {1, 2, 3};
        const ScenHorizonEntry e{3, 60, horizons, nullptr, 1, 0};
        ASSERT_EQ(AccumulateOutVars(&t, &e, 1, &cube, 0), QOV_OK);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_TRUE(isMiss(c.want[k]) ? isMiss(row[k * 3 + 2]) : row[k * 3 + 2] == c.want[k])
                << int(c.compounding) << " row " << k << ": " << row[k * 3 + 2];
    }
}

/* A state output variable's descriptor: its name and flags. */
NameInfo outVar(const char* name, int32_t flags) {
    NameInfo v{};
    std::memset(v.name, ' ', sizeof v.name);
    std::memcpy(v.name, name, std::strlen(name));
    v.attr[3] = flags;
    return v;
}

/* A definition record as the General sends it: target, source and rate names, kind, look-ahead, compounding, extra. */
OutVarLinkDesc record(const char* target, const char* source, const char* rate, char kind, int32_t lookAhead,
                          char compounding, char extra) {
    OutVarLinkDesc r{};
    const char* names[3] = {target, source, rate};
    for (int32_t k = 0; k < 3; ++k) std::snprintf(r.names[k], 33, "%s", names[k]);
    r.flag99 = kind;
    r.value100 = lookAhead;
    r.flags104[0] = compounding;
    r.flags104[1] = extra;
    return r;
}

TEST(CumulDefs, TheGeneralsRecordsNameTheirVariablesAndSizeTheDiscountWork) {
    constexpr int32_t kCumulative = 0x40000000;
    qovrsktest::Core c(2);
    ASSERT_EQ(c.start(), QOV_OK);
    const NameInfo vars[5] = {outVar("Value", 0x1000000), outVar("Rate", 0), outVar("PV", kCumulative),
                              outVar("Total", kCumulative), outVar("Run", kCumulative)};
    const OutVarLinkDesc recs[4] = {
        record("Value", "Rate", "Rate", 1, 9, 1, 0),         /* not cumulative: ignored */
        record("pv  ", "VALUE", "rate", 2, 1, 3, 7),         /* case and trailing blanks ignored */
        record("PV", "Rate", "Rate", 1, 4, 1, 0),            /* the first record of a target holds */
        record("Run", "Nowhere", "", 1, 0, 0, 0),
    };
    ASSERT_EQ(qovrskCumulDefs(&c.q, vars, 5, recs, 1), QOV_OK);
    EXPECT_EQ(c.q.cumulDefs, nullptr) << "no record names a cumulative variable";
    ASSERT_EQ(qovrskCumulDefs(&c.q, vars, 5, recs, 4), QOV_OK);
    ASSERT_NE(c.q.cumulDefs, nullptr);
    for (int32_t j : {0, 1, 3}) EXPECT_EQ(c.q.cumulDefs[j], nullptr) << "ordinary, or cumulative without a record: " << j;
    const CumulOutVarDef* pv = c.q.cumulDefs[2];
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(pv->source, 0);
    EXPECT_EQ(pv->rateVar, 1);
    EXPECT_EQ(pv->kind, 2);
    EXPECT_EQ(pv->lookAhead, 1);
    EXPECT_EQ(pv->compounding, 3);
    EXPECT_EQ(pv->extra, 7);
    const CumulOutVarDef* run = c.q.cumulDefs[4];
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->source, -1) << "a source that is no output variable";
    EXPECT_EQ(run->rateVar, -1);

    /* the work area: look-ahead rows of the widest scenario entry + 1, grown only when too small */
    c.q.shape.valuesPerHorizon = 5;
    ASSERT_EQ(qovrskSizeDiscountWork(&c.q, 3), QOV_OK);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(c.q.threads[i]->discountRows, 1);
        EXPECT_EQ(c.q.threads[i]->discountWidth, 4);
        ASSERT_NE(c.q.threads[i]->discountWork, nullptr);
    }
    const double* area = c.q.threads[0]->discountWork;
    ASSERT_EQ(qovrskSizeDiscountWork(&c.q, 2), QOV_OK);
    EXPECT_EQ(c.q.threads[0]->discountWork, area);
    EXPECT_EQ(c.q.threads[0]->discountWidth, 4);

    /* the built definitions drive the scenario row: PV = the next row's value x its rate; Run is left alone */
    ThreadCtx* t = c.q.threads[0];
    double row[15] = {1, 0.5, 0, 0, 0, 2, 0.5, 0, 0, 0, 4, 0.5, 0, 0, 0};
    t->curPriceRow = row;
    CubeCtx cube{};
    cube.valuesPerHorizon = 5;
    const int32_t horizons[3] = {1, 2, 3};
    const ScenHorizonEntry e{3, 60, horizons, nullptr, 1, 0};
    ASSERT_EQ(AccumulateOutVars(t, &e, 1, &cube, 0), QOV_OK);
    t->curPriceRow = nullptr;
    EXPECT_EQ(row[2], 1.0);
    EXPECT_EQ(row[7], 2.0);
    EXPECT_EQ(row[12], 0.0);
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(row[k * 5 + 4], 0.0) << "row " << k;

    /* without kind-2 definitions no area is made */
    qovrsktest::Core d(1);
    ASSERT_EQ(d.start(), QOV_OK);
    ASSERT_EQ(qovrskCumulDefs(&d.q, vars, 5, &recs[3], 1), QOV_OK);
    d.q.shape.valuesPerHorizon = 5;
    ASSERT_EQ(qovrskSizeDiscountWork(&d.q, 3), QOV_OK);
    EXPECT_EQ(d.q.threads[0]->discountWork, nullptr);
}

/*
** A method that returns a two-flow bond's cash flows (5 after one year,
** 105 after two) and values it at the rate rf1 / 1000 of each state: every
** state's and the base case's MacaulayDur in the stored rows is the
** duration at that rate, read from the flows after the method ran and
** before the holding scaled the value.
*/
TEST(PricePosition, TheCashFlowsAMethodReturnsGiveEveryStatesDurationInItsRow) {
    const char* text =
        "y = rf1 / 1000; Value = 5 / (1 + y) + 105 / (1 + y) ** 2; _value_ = Value; _cashflow_.NUM = 2;"
        " _cashflow_.MATDATE[1] = 20365.25; _cashflow_.MATAMT[1] = 5;"
        " _cashflow_.MATDATE[2] = 20730.5; _cashflow_.MATAMT[2] = 105; MacaulayCnvx = 0;";
    ProgramShape shape;
    shape.second = "MacaulayDur";
    shape.matrices = {"_cashflow_.MATDATE", "_cashflow_.MATAMT"};
    shape.cashFlows = 1;
    Pricing p(2, 4, 2, text, runOnSlot, shape);
    ASSERT_NE(p.outv->cashFlows, nullptr);
    ASSERT_EQ(p.price(5), QOV_OK);
    auto duration = [](double y) {
        const double d1 = 5 / (1 + y), d2 = 105 / ((1 + y) * (1 + y));
        return (d1 + 2 * d2) / (d1 + d2);
    };
    int32_t checked = 0;
    for (int32_t pos = 0; pos < 5; ++pos) {
        const double h = 1 + pos % 7;
        for (int32_t i = 0; i < 2; ++i) {
            const ThreadCtx* t = p.q.threads[i];
            const double* r = p.row(i, pos);
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t s = 0; s < t->stateCount; ++s, ++checked) {
                    const double y = rf1(j, t->firstState + s) / 1000;
                    const double* v = r + (j * t->stateCount + s) * 2;
                    EXPECT_NEAR(v[1], duration(y), 1e-9) << pos << " " << i << " " << j << " " << s;
                    EXPECT_NEAR(v[0], h * (5 / (1 + y) + 105 / ((1 + y) * (1 + y))), 1e-9);
                }
            if (i == 1) {
                EXPECT_NEAR(r[2 * t->stateCount * 2 + 1], duration(baseState[0] / 1000), 1e-9) << pos;
            }
        }
    }
    EXPECT_EQ(checked, 5 * 2 * 4);
}

/* What the CASHFLOW instance's write operation was handed, every call's bytes in turn. */
std::vector<uint8_t> gCashFlowBytes;
QovStatus keepCashFlowBytes(DSController*, int32_t, int32_t, const void* bytes, int64_t length) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (length > 0) gCashFlowBytes.insert(gCashFlowBytes.end(), b, b + length);
    return QOV_OK;
}

/*
** A CASHFLOW data set over three positions on two threads of four states
** and two horizons: each position writes a set of lines in the base case
** (on the thread that keeps it) and in every state, each line under the
** position's number and the state's number, its maturity amount that
** state's flow weighted by the position's holding; nothing else.
*/
TEST(PricePosition, EachStateWritesItsPositionsCashFlowLinesWeightedAsItsValues) {
    const char* text =
        "y = rf1 / 1000; Value = 5 / (1 + y) + 105 / (1 + y) ** 2; _value_ = Value; _cashflow_.NUM = 2;"
        " _cashflow_.MATDATE[1] = 20365.25; _cashflow_.MATAMT[1] = 5;"
        " _cashflow_.MATDATE[2] = 20730.5; _cashflow_.MATAMT[2] = 100 + rf1; MacaulayCnvx = 0;";
    ProgramShape shape;
    shape.second = "MacaulayDur";
    shape.matrices = {"_cashflow_.MATDATE", "_cashflow_.MATAMT"};
    shape.cashFlows = 1;
    shape.lineLegs = 1;
    constexpr int32_t T = 2, S = 4, G = 2, N = 3;
    auto p = std::make_unique<Pricing>(T, S, G, text, runOnSlot, shape);
    ASSERT_NE(p->outv->cashFlows, nullptr);
    const std::string dir = "/tmp/cflines_" + std::to_string(getpid()) + "/";
    ::mkdir(dir.c_str(), 0700);
    for (char ch : dir) p->q.workDir[p->q.workDirLength++] = static_cast<unsigned char>(ch);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    p->ns.base.pool = p->k.h->qovPoolCreate(p->k.h, &pp, L"CashFlowLines", nullptr);
    DSController* ctl = QovDSCtrlOf(&p->ns);
    ASSERT_NE(ctl, nullptr);
    p->ns.dsController = ctl;
    /* the position's number is its holding (1, 2, 3), read as the table form's double */
    QOVPosData position{};
    position.tableForm = 1;
    position.instNumOffset = offsetof(Position, holding);
    position.quadraticOffset = position.thirdOffset = -1;
    ostrelcds::DSCashFlowSetup setup{};
    setup.record.instNumber = -1;
    setup.record.instIdLength = 1;
    setup.instIdOffset = -1;
    setup.instNumberOffset = position.instNumOffset;
    setup.position = &position;
    setup.selection.start = setup.selection.end = kMiss;
    ASSERT_EQ(QovDSTypeSetActive(ctl, OSTREL_DS_CASHFLOW, 3, 0, 0, 1, nullptr), QOV_OK);
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_CASHFLOW, 0);
    ASSERT_NE(d, nullptr);
    d->setup = &setup;
    d->lineLength = static_cast<int32_t>(qovrsaCFLineLength(&setup.record));
    ASSERT_EQ(QovDSTypeSetVars(ctl, OSTREL_DS_CASHFLOW, 0, 1), QOV_OK);
    d->out->write = keepCashFlowBytes;
    /* the run's states are numbered from 1 */
    for (int32_t i = 0; i < T; ++i) p->q.threads[i]->absFirstState = p->q.threads[i]->firstState + 1;

    ASSERT_EQ(p->price(N), QOV_OK);

    /* every line: position, state, flow number, maturity amount */
    using Line = std::tuple<int32_t, int32_t, int32_t, double>;
    std::vector<Line> want, got;
    const QovCFLineRecord& r = setup.record;
    const int64_t L = qovrsaCFLineLength(&r);
    for (int32_t i = 0; i < T; ++i) {
        const ThreadCtx* t = p->q.threads[i];
        for (int32_t pos = 0; pos < N; ++pos) {
            const double h = 1 + pos % 7;
            auto lines = [&](int32_t state, double rate) {
                want.emplace_back(pos + 1, state, 1, h * 5);
                want.emplace_back(pos + 1, state, 2, h * (100 + rate));
            };
            if (t->keepsHorizons != 0) lines(0, baseState[0]);
            for (int32_t j = 0; j < G; ++j)
                for (int32_t s = 0; s < t->stateCount; ++s)
                    lines((t->firstState + s) * G + j + 1, rf1(j, t->firstState + s));
        }
        gCashFlowBytes.clear();
        DSLineCtx* lc = QovDSThreadCtx(p->q.threads[i], OSTREL_DS_CASHFLOW);
        ASSERT_NE(lc, nullptr) << i;
        ASSERT_EQ(QovDSTypeCtxFinish(ctl, lc, OSTREL_DS_CASHFLOW, 0), QOV_OK);
        ASSERT_EQ(gCashFlowBytes.size() % static_cast<size_t>(L), 0u);
        for (size_t at = 0; at < gCashFlowBytes.size(); at += static_cast<size_t>(L)) {
            auto col = [&](int32_t k) {
                double v = 0;
                std::memcpy(&v, gCashFlowBytes.data() + at + qovrsaCFColumnOffset(&r, k), sizeof v);
                return v;
            };
            got.emplace_back(static_cast<int32_t>(col(CF_COL_INSTNUMBER)),
                             static_cast<int32_t>(col(CF_COL_STATENUMBER)), static_cast<int32_t>(col(CF_COL_CFNUMBER)),
                             col(CF_COL_MATAMOUNT));
            EXPECT_EQ(col(CF_COL_MATDATE), col(CF_COL_CFNUMBER) == 1 ? 20365.25 : 20730.5);
        }
        QovDSTypeCtxCleanUtilityFile(p->q.threads[i], lc);
    }
    EXPECT_EQ(want.size(), static_cast<size_t>(N * (2 * S * G + 2)));
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    d->setup = nullptr;
    QovDSCtrlCleanup(&p->ns);
    p.reset(); /* the kernel's end destroys the node's pool with the others */
    ::rmdir(dir.c_str());
}

TEST(DivideVal, GuardsInTheirOrder) {
    struct Case {
        double x, d, want;
        int32_t result;
    } cases[] = {
        {0, kMiss, 0, 0}, {kMiss, 2, kMiss, 1}, {3, kMiss, kMiss, 1}, {2e154, 1, kMiss, 0},
        {3, 1e-9, kMiss, 0}, {3, 2, 1.5, 0}, {-1.3407807929943e154, 2, -6.7039039649715e153, 0},
    };
    for (const Case& c : cases) {
        double x = c.x;
        EXPECT_EQ(divideVal(&x, c.d), c.result) << c.x << " " << c.d;
        EXPECT_TRUE(isMiss(c.want) ? isMiss(x) : x == c.want) << c.x << " " << c.d;
    }
    QovrskPrivate q{};
    q.shape.baseCells = 1;
    EXPECT_TRUE(creatingCubeWithBasecellNoMit(&q));
    q.mitigationCount = 2;
    EXPECT_FALSE(creatingCubeWithBasecellNoMit(&q));
}

}  // namespace
