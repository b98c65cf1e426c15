/*
** Price stores: row lengths per thread, block sizes from the hint, the
** move to the utility files when memory runs out (both files keep one
** record per position), the options flag and the name limit.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "grid/pricing/qovrsk_fixture_test.h"
#include "qovtwvstat.h"

namespace {

using qovrsktest::Core;

std::atomic<int32_t> gArmAt{-1};

/* The value of element e of thread i's row for position k. */
double rowValue(int32_t i, int32_t k, int64_t e) { return i * 100000.0 + k * 1000.0 + static_cast<double>(e); }

/* Kind 19 stand-in of position pricing: rows of rowValue(), the MTM rows of their negations. */
QovStatus priceRow(ThreadCtx* t) { return qovrsktest::priceKnownRow(t, rowValue, gArmAt.load(), true); }

/* A store over T threads with S states, G horizons, V values and M MTM values. */
struct Store : Core {
    std::string dir;
    Store(int32_t T, int32_t S, int32_t G, int32_t V, int32_t M) : Core(T) {
        q.shape.horizons = G;
        q.shape.valuesPerHorizon = V;
        q.shape.mtmValues = M;
        dir = "/tmp/qovrsk_" + std::to_string(getpid()) + "_" + std::to_string(T) + "/";
        ::mkdir(dir.c_str(), 0700);
        for (char ch : dir) q.workDir[q.workDirLength++] = static_cast<unsigned char>(ch);
        EXPECT_EQ(start(), QOV_OK);
        q.taskBodies[TASK_PRICE_LINES] = priceRow;
        ValueSet(&q, CV_STATE_COUNT, &S);
    }
    QovStatus price(int32_t positions) {
        QovStatus st = QOV_OK;
        for (int32_t p = 0; p < positions && st == QOV_OK; ++p) {
            ThreadTask task{};
            task.kind = TASK_PRICE_LINES;
            task.index = p;
            st = PerformTask(&q, &task);
        }
        return st;
    }
    ~Store() {
        Exported_QOVHandle = k.h;
        CleanQovrsk(&q);
        ::rmdir(dir.c_str());
    }
};

std::vector<double> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<double> v;
    double d;
    while (in.read(reinterpret_cast<char*>(&d), sizeof d)) v.push_back(d);
    return v;
}

TEST(PriceStore, RowLengthsPerThreadWithTheBaseCaseOnTheLastThread) {
    Store s(4, 10, 2, 3, 1);
    ASSERT_EQ(s.price(1), QOV_OK);
    const int64_t lengths[] = {24, 24, 18, 22};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.q.threads[i]->priceRowLength[0], lengths[i]) << "thread " << i;
    EXPECT_EQ(s.q.threads[3]->keepsHorizons, 1);
    /* a thread without states and without the base case has no row */
    Store few(4, 2, 2, 3, 1);
    ASSERT_EQ(few.price(1), QOV_OK);
    EXPECT_EQ(few.q.threads[2]->priceRowLength[0], 0);
    EXPECT_EQ(calcPriceRowSizeNonStress(few.q.threads[2], 0, 6, 3, 1, true), 0);
}

TEST(PriceStore, BlockSizesFollowTheHint) {
    const struct {
        int32_t hint, force, first, later;
    } cases[] = {{0, 0, 1000, 1000}, {7, 0, 3, 3}, {7, 1, 7, 7}, {40, 1, 40, 4}};
    for (const auto& k : cases) {
        Store s(1, 1, 1, 1, 0);
        s.q.shape.blockHint = k.hint;
        s.q.forceBaseCase = k.force;
        ASSERT_EQ(s.price(k.first + 1), QOV_OK);
        const ThreadCtx* t = s.q.threads[0];
        ASSERT_EQ(t->storeMode, STORE_BLOCKS);
        ASSERT_NE(t->priceBlocks->next, nullptr);
        EXPECT_EQ(t->priceBlocks->capacity, k.first) << "hint " << k.hint << " force " << k.force;
        EXPECT_EQ(t->priceBlocks->next->capacity, k.later) << "hint " << k.hint << " force " << k.force;
        EXPECT_EQ(t->priceBlocks->next->used, 1);
        EXPECT_EQ(t->priceBlocks->rows[0], rowValue(0, 0, 0));
        EXPECT_EQ(t->lastPriceRow[0], rowValue(0, k.first, 0));
    }
}

TEST(PriceStore, MemoryExhaustedAtTheThirdBlockMovesBothStoresToTheirFiles) {
    Store s(1, 2, 1, 2, 1);
    s.q.shape.blockHint = 7;      /* blocks of 3 rows */
    s.q.mitigationCount = 1;
    s.q.keepMtmRows = 1;
    gArmAt = 5;                   /* the sixth row fills the second block; the third cannot be had */
    ASSERT_EQ(s.price(8), QOV_OK);
    gArmAt = -1;
    const ThreadCtx* t = s.q.threads[0];
    EXPECT_EQ(t->storeMode, STORE_FILE);
    EXPECT_EQ(t->priceBlocks, nullptr);
    const int64_t L = t->priceRowLength[0], X = t->mtmRowLen;
    ASSERT_EQ(L, 2 * 2 + 3 + 2);
    ASSERT_EQ(X, 2);
    const std::vector<double> prices = readAll(s.dir + "price_0.utl");
    const std::vector<double> mtm = readAll(s.dir + "mtm_0.utl");
    ASSERT_EQ(prices.size(), static_cast<size_t>(8 * L));
    ASSERT_EQ(mtm.size(), static_cast<size_t>(8 * X));
    for (int32_t k = 0; k < 8; ++k) {
        for (int64_t e = 0; e < L; ++e) ASSERT_EQ(prices[k * L + e], rowValue(0, k, e)) << "record " << k;
        for (int64_t e = 0; e < X; ++e) ASSERT_EQ(mtm[k * X + e], -rowValue(0, k, e)) << "record " << k;
    }
    /* CleanQovrsk closes and deletes both */
    Exported_QOVHandle = s.k.h;
    CleanQovrsk(&s.q);
    EXPECT_NE(::access((s.dir + "price_0.utl").c_str(), F_OK), 0);
    EXPECT_NE(::access((s.dir + "mtm_0.utl").c_str(), F_OK), 0);
}

TEST(PriceStore, TheFilesFlagAndTheNameLimit) {
    {
        Store s(2, 4, 1, 1, 0);
        s.o.runFlags = 0x20000u;
        ASSERT_EQ(s.price(2), QOV_OK);
        EXPECT_EQ(s.q.threads[0]->storeMode, STORE_FILE);
        EXPECT_EQ(readAll(s.dir + "price_1.utl").size(), 2u * (2 + 1 + 1));   /* S x G x V + V + M + G x V */
    }
    {
        Store s(1, 4, 1, 1, 0);        /* base cells without mitigation: one reused row wins */
        s.o.runFlags = 0x20000u;
        s.q.shape.baseCells = 1;
        ASSERT_EQ(s.price(3), QOV_OK);
        EXPECT_EQ(s.q.threads[0]->storeMode, STORE_SINGLE);
        EXPECT_EQ(s.q.threads[0]->curPriceRow, s.q.threads[0]->priceBuf);
    }
    {
        Store s(1, 4, 1, 1, 0);        /* base cells with mitigation: always the files */
        s.q.shape.baseCells = 1;
        s.q.mitigationCount = 1;
        ASSERT_EQ(s.price(2), QOV_OK);
        EXPECT_EQ(s.q.threads[0]->storeMode, STORE_FILE);
        EXPECT_EQ(readAll(s.dir + "price_0.utl").size(), 2u * (4 + 1 + 1));
    }
    {
        Store s(1, 4, 1, 1, 0);
        s.o.runFlags = 0x20000u;
        s.q.workDirLength = QOVRSK_NAME_MAX - 4;   /* "price_0.utl" would pass 512 characters */
        for (int64_t i = 0; i < s.q.workDirLength; ++i) s.q.workDir[i] = L'd';
        EXPECT_EQ(s.price(1), QOVRSK_S_FAILED);
        EXPECT_NE(qovrsktest::journalLine(s.q.threads[0]->journal, 0).find(L"longer than 512"), std::wstring::npos);
    }
    {
        Store s(1, 4, 1, 1, 0);        /* a work directory that has gone: the failed open is examined */
        s.o.runFlags = 0x20000u;
        for (char ch : std::string("gone/")) s.q.workDir[s.q.workDirLength++] = static_cast<unsigned char>(ch);
        EXPECT_EQ(s.price(1), QOVRSK_S_FAILED);
        QOVJournal* j = s.q.threads[0]->journal;
        EXPECT_EQ(j->lastStatus(j), qovtwvMessageStatus(623)) << "the directory's report, with the machine and the path";
    }
}

/* Kind 19 of a delta-normal run: the store on first use, each position's K deltas written at the cursor, then the wrap-up. */
QovStatus priceDeltas(ThreadCtx* t) {
    if (t->storeMode == STORE_NONE) {
        t->keepsHorizons = 1;
        const QovStatus st = AllocatePricing(t);
        if (st != QOV_OK) return st;
    }
    const int32_t K = t->owner->shape.riskFactors;
    for (int32_t k = 0; k < K; ++k) t->deltaCursor[k] = t->rowsPriced * 10.0 + k;
    if (t->rowsPriced == gArmAt.load()) qovh_pool_fail_after(t->pool, 1);
    return WrapUpPricing(t);
}

TEST(PriceStore, ReferenceDeltasKeepEveryPositionWhetherTheCountIsUnknownOrExceeded) {
    /* position count unknown (-1), and announced as 3 with 150 priced: the store grows past both */
    for (const int64_t announced : {int64_t{-1}, int64_t{3}}) {
        SCOPED_TRACE(announced);
        Store s(2, 2, 1, 1, 0);
        s.q.shape.stateGenMethod = 10;
        s.q.shape.expectedPositions = announced;
        s.q.taskBodies[TASK_PRICE_LINES] = priceDeltas;
        ASSERT_EQ(s.price(150), QOV_OK);
        for (int32_t i = 0; i < 2; ++i) {
            const ThreadCtx* t = s.q.threads[i];
            ASSERT_NE(t->deltaStore, nullptr);
            EXPECT_GE(t->deltaCapacity, 150);
            bool same = true;
            for (int32_t pos = 0; pos < 150; ++pos)
                for (int32_t k = 0; k < 9; ++k) same = same && t->deltaStore[pos * 9 + k] == pos * 10.0 + k;
            EXPECT_TRUE(same) << "thread " << i;
            EXPECT_EQ(t->deltaCursor, t->deltaStore + 150 * 9);
        }
    }
    {
        Store s(1, 2, 1, 1, 0);        /* no room to grow: the position fails out of memory */
        s.q.shape.stateGenMethod = 10;
        s.q.taskBodies[TASK_PRICE_LINES] = priceDeltas;
        gArmAt = 63;
        EXPECT_NE(s.price(100), QOV_OK);
        gArmAt = -1;
        const ThreadCtx* t = s.q.threads[0];
        EXPECT_EQ(t->deltaCapacity, 64) << "the full store is kept";
        EXPECT_EQ(t->deltaStore[63 * 9 + 8], 638.0);
    }
}

}  // namespace

namespace {

/*
** The row index over a thread's price blocks: built only for a list of
** more than one block held in memory, one pointer per row in list order;
** without memory it fails with 0x803FC002 and leaves no index; moving the
** blocks to the utility file drops it.
*/
TEST(PriceStore, TheRowIndexPointsAtEveryRowOfAListOfBlocksAndOnlyThere) {
    const struct {
        const char* name;
        uint32_t runFlags;
        int32_t hint, positions;
        bool indexed;
    } cases[] = {{"three blocks", 0, 7, 8, true},
                 {"one block", 0, 7, 2, false},
                 {"utility files", 0x20000u, 7, 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store s(1, 2, 1, 2, 0);
        s.o.runFlags = c.runFlags;
        s.q.shape.blockHint = c.hint;   /* blocks of 3 rows */
        ASSERT_EQ(s.price(c.positions), QOV_OK);
        ThreadCtx* t = s.q.threads[0];
        ASSERT_EQ(qovrskBuildRowIndex(t), QOV_OK);
        if (!c.indexed) {
            EXPECT_EQ(t->rowPointers, nullptr);
            EXPECT_EQ(t->rowPointerCount, 0);
            continue;
        }
        ASSERT_NE(t->rowPointers, nullptr);
        ASSERT_EQ(t->rowPointerCount, c.positions);
        const int64_t L = t->priceRowLength[0];
        for (int32_t k = 0; k < c.positions; ++k) {
            EXPECT_EQ(qovrskStoredRow(t, k), t->rowPointers[k]) << k;
            for (int64_t e = 0; e < L; ++e) ASSERT_EQ(t->rowPointers[k][e], rowValue(0, k, e)) << "row " << k;
        }
        /* the blocks go to the file: the index must not outlive them */
        ASSERT_EQ(OpenPriceUtilityFile(t, L), QOV_OK);
        ASSERT_EQ(PriceBlocksToFile(t), QOV_OK);
        EXPECT_EQ(t->rowPointers, nullptr);
        EXPECT_EQ(t->rowPointerCount, 0);
    }
}

TEST(PriceStore, ARowIndexThatCannotBeAllocatedFailsWithNoMemoryAndTheRowsStayReadable) {
    Store s(1, 2, 1, 2, 0);
    s.q.shape.blockHint = 7;
    ASSERT_EQ(s.price(5), QOV_OK);
    ThreadCtx* t = s.q.threads[0];
    qovh_pool_fail_after(t->pool, 1);
    EXPECT_EQ(qovrskBuildRowIndex(t), 0x803FC002u);
    qovh_pool_fail_after(t->pool, 0);
    EXPECT_EQ(t->rowPointers, nullptr);
    EXPECT_EQ(t->rowPointerCount, 0);
    for (int32_t k = 0; k < 5; ++k) {
        const double* row = qovrskStoredRow(t, k);
        ASSERT_NE(row, nullptr) << k;
        EXPECT_EQ(row[0], rowValue(0, k, 0)) << k;
    }
    /* the next attempt, with memory, builds it */
    ASSERT_EQ(qovrskBuildRowIndex(t), QOV_OK);
    EXPECT_EQ(t->rowPointerCount, 5);
}

}  // namespace
