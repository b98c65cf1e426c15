/*
** The compute object and its thread pool: typed access, the state split,
** bands, addressing, name hashing, the fork-join statuses with faults,
** pinning, and release after failed set-ups.
*/
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "grid/pricing/qovrsk_fixture_test.h"

namespace {

using qovrsktest::Core;

TEST(ComputeObject, StatesSplitIntoContiguousBlocksOrAllInStressMode) {
    Core c(4);
    ASSERT_EQ(c.start(), QOV_OK);
    const int32_t n = 10;
    ASSERT_EQ(ValueSet(&c.q, CV_STATE_COUNT, &n), QOV_OK);
    const int32_t counts[] = {3, 3, 2, 2}, firsts[] = {0, 3, 6, 8}, ends[] = {3, 6, 8, 10};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.q.threads[i]->stateCount, counts[i]);
        EXPECT_EQ(c.q.threads[i]->firstState, firsts[i]);
        EXPECT_EQ(c.q.threads[i]->endState, ends[i]);
    }
    const int32_t offset = 1;
    ASSERT_EQ(ValueSet(&c.q, CV_STATE_OFFSET, &offset), QOV_OK);
    EXPECT_EQ(c.q.threads[2]->absFirstState, 7);
    EXPECT_EQ(GetStartRepMC(&c.q, 3), 9);
    /* split again after the offset: the threads' run-wide first states follow the new split */
    const int32_t fewer = 6;
    ASSERT_EQ(ValueSet(&c.q, CV_STATE_COUNT, &fewer), QOV_OK);
    EXPECT_EQ(c.q.threads[2]->absFirstState, 5);
    ASSERT_EQ(ValueSet(&c.q, CV_STATE_COUNT, &n), QOV_OK);
    const uint8_t stress = 1;
    ASSERT_EQ(ValueSet(&c.q, CV_STRESS_MODE, &stress), QOV_OK);
    ASSERT_EQ(ValueSet(&c.q, CV_STATE_COUNT, &n), QOV_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.q.threads[i]->stateCount, 10);
}

TEST(ComputeObject, TypedAccessStatusesAndSizes) {
    Core c(2);
    uint64_t size = 2;
    int32_t v = -7;
    /* no thread array yet: sums are 0, band rows have no source */
    EXPECT_EQ(ValueGet(&c.q, CV_CACHED_POSITIONS, &v, nullptr), QOV_OK);
    EXPECT_EQ(v, 0);
    v = -7;
    size = 4;
    EXPECT_EQ(ValueGet(&c.q, CV_RANK, &v, &size), QOV_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(ValueGet(&c.q, CV_BAND_START, &v, nullptr), QOVRSK_S_TYPED);
    ASSERT_EQ(c.start(), QOV_OK);
    struct Case {
        uint32_t code;
        bool withBuffer;
        uint64_t size;
        QovStatus status;
        uint64_t sizeAfter;
    } cases[] = {
        {CV_STATE_COUNT, true, 2, QOVRSK_S_SIZE, 4},   /* too small: the needed size */
        {CV_STATE_COUNT, true, 0, QOVRSK_S_SIZE, 4},
        {CV_SKIP_BASE_CASE, false, 0, QOV_OK, 0},      /* size query of a code without a value */
        {CV_STATE_COUNT, false, 0, QOV_OK, 4},
        {CV_XPX, false, 0, QOV_OK, 8},
        {CV_SKIP_BASE_CASE, true, 8, QOVRSK_S_TYPED, 8},
        {45, true, 8, QOVRSK_S_TYPED, 8},              /* above the get codes */
        {CV_STATE_COUNT, false, 4, QOVRSK_S_TYPED, 4}, /* a size without a buffer */
        {CV_BAND_END, true, 4, QOV_OK, 4},
    };
    for (const Case& k : cases) {
        double buf[2] = {};
        uint64_t s = k.size;
        EXPECT_EQ(ValueGet(&c.q, k.code, k.withBuffer ? buf : nullptr, &s), k.status) << "code " << k.code;
        EXPECT_EQ(s, k.sizeAfter) << "code " << k.code;
    }
    const int32_t one = 1;
    EXPECT_EQ(ValueSet(&c.q, 5, &one), QOVRSK_S_TYPED);
    EXPECT_EQ(ValueSet(&c.q, 47, &one), QOVRSK_S_TYPED);
    EXPECT_EQ(ValueSet(&c.q, CV_STATE_COUNT, nullptr), QOVRSK_S_TYPED);
    /* the triangle is made once, (K+1)(K+2)/2 zeros */
    double* x = nullptr;
    ASSERT_EQ(ValueGet(&c.q, CV_XPX, &x, nullptr), QOV_OK);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x[54], 0.0);
    double* again = nullptr;
    ValueGet(&c.q, CV_XPX, &again, nullptr);
    EXPECT_EQ(again, x);
}

TEST(ComputeObject, BandsSplitThePackedTriangleByTheSquareRootRule) {
    Core c(4, /*K=*/9);
    ASSERT_EQ(c.start(), QOV_OK);
    const int32_t starts[] = {0, 2, 3, 5}, ends[] = {2, 3, 5, 10}, elements[] = {19, 8, 13, 15};
    for (int i = 0; i < 4; ++i) {
        const ThreadCtx* t = c.q.threads[i];
        EXPECT_EQ(t->bandStart, starts[i]);
        EXPECT_EQ(t->bandEnd, ends[i]);
        int32_t held = 0;
        for (int32_t r = t->bandStart; r < t->bandEnd; ++r) held += 10 - r;
        EXPECT_EQ(held, elements[i]);
        EXPECT_EQ(t->bandFlags[0], '1');
    }
    EXPECT_EQ(c.q.threads[0]->bandThresholds[0], -1.0);
    EXPECT_TRUE(std::isnan(c.q.threads[1]->bandThresholds[0]));
    uint64_t size = 4;
    int32_t v = 0;
    ASSERT_EQ(ValueGet(&c.q, CV_BAND_END, &v, &size), QOV_OK);
    EXPECT_EQ(v, 10);
    /* the seeds follow the global index from the seed drawn at set-up */
    EXPECT_GT(c.q.baseSeed, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.q.threads[i]->seed, c.q.baseSeed + i);
    /* more grid threads than rows: the later ones get the empty band [n, n) */
    Core d(3, /*K=*/1);
    d.q.gridThreadCount = 6;
    d.q.firstGlobalThread = 3;
    ASSERT_EQ(d.start(), QOV_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.q.threads[i]->bandStart, 2);
        EXPECT_EQ(d.q.threads[i]->bandEnd, 2);
    }
}

TEST(ComputeObject, MarketStateOwnerInClosedFormEqualsTheScan) {
    for (int32_t T = 1; T <= 9; ++T) {
        for (int32_t n = 0; n <= 40; ++n) {
            int32_t first = 0;
            for (int32_t i = 0; i < T; ++i) {
                const int32_t count = n / T + (i < n % T ? 1 : 0);
                for (int32_t s = first; s < first + count; ++s) ASSERT_EQ(qovrskStateOwner(n, T, s), i) << n << " " << T;
                first += count;
            }
            EXPECT_EQ(qovrskStateOwner(n, T, n), -1);
        }
    }
    Core c(4, 1, 10);
    c.q.shape.horizons = 3;
    ASSERT_EQ(c.start(), QOV_OK);
    const int32_t n = 10;
    ValueSet(&c.q, CV_STATE_COUNT, &n);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(AllocateRFac(c.q.threads[i]), QOV_OK);
    /* state 7 lives on thread 2 (states 6, 7) as its second state */
    ThreadCtx* t2 = c.q.threads[2];
    EXPECT_EQ(GetMarketState(&c.q, 0, 7, 2), t2->stateBlock + (2 * 2 + 1) * 10);
    EXPECT_EQ(GetMarketState(&c.q, 0, 10, 0), nullptr);
    EXPECT_EQ(GetMarketState(&c.q, 0, 0, 3), nullptr);
    /* the Monte-Carlo form bounds the state by the thread's own count */
    EXPECT_EQ(GetMarketStateMC(&c.q, 1, 0, 2), t2->stateBlock + 10);
    EXPECT_EQ(GetMarketStateMC(&c.q, 2, 0, 2), nullptr);
    /* a cube of its own 6 states (2, 2, 1, 1 a thread): the thread whose block of the cube holds the state */
    const int32_t own[1] = {6};
    ASSERT_EQ(SetCubeStateCounts(&c.q, own), QOV_OK);
    const struct { int32_t state, thread, local; } owners[] = {{0, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 2, 0}, {5, 3, 0}};
    for (const auto& o : owners) {
        const ThreadCtx* t = c.q.threads[o.thread];
        EXPECT_EQ(GetMarketState(&c.q, 0, o.state, 2), t->stateBlock + (2 * t->stateCount + o.local) * 10) << o.state;
    }
    EXPECT_EQ(GetMarketState(&c.q, 0, 6, 0), nullptr) << "past the cube's states";
}

TEST(ComputeObject, MarketStateAddressWithinAThreadBlock) {
    ThreadCtx t{};
    double block[100];
    t.stateBlock = block;
    t.stateCount = 3;
    t.stateWidth = 10;
    EXPECT_EQ(GetMktPtrCtx(&t, 0, 2, 1) - block, 70);
    t.stateBlock = nullptr;
    EXPECT_EQ(GetMktPtrCtx(&t, 0, 2, 1), nullptr);
}

TEST(ComputeObject, NameHashAndRowLookup) {
    /* h = (h << 4) + c, high nibble folded back: "A" 65; "AB" 1106; "ABC" 17763 */
    const struct {
        const char* name;
        uint32_t table;
        uint32_t bucket;
    } cases[] = {
        {"", 101, 0}, {"A", 101, 65}, {"AB", 101, 96}, {"ABC", 101, 88},
        /* "ABCDEFG" reaches 0x456789A7, folded to 0x056789E7 (^ 0x40 ^ 0x40000000); 'H' gives
           0x56789EB8, folded to 0x06789EE8 (^ 0x50 ^ 0x50000000) */
        {"ABCDEFGH", 0xFFFFFFFFu, 0x06789EE8u},
    };
    for (const auto& k : cases)
        EXPECT_EQ(namehash(reinterpret_cast<const uint8_t*>(k.name), static_cast<int32_t>(std::strlen(k.name)), k.table),
                  k.bucket)
            << k.name;
    EXPECT_EQ(namehash(reinterpret_cast<const uint8_t*>("A"), -1, 101), 0u);
    /* one bucket: the first entry of equal length and bytes gives its row */
    const uint8_t* abc = reinterpret_cast<const uint8_t*>("ABC");
    NameRowEntry e3{abc, nullptr, 11, 3};
    NameRowEntry e2{reinterpret_cast<const uint8_t*>("AB"), &e3, 9, 2};
    NameRowEntry e1{abc, &e2, 4, 1};           /* "A": the same bytes, a shorter length */
    NameRowEntry* buckets[1] = {&e1};
    EXPECT_EQ(lookupRow(buckets, reinterpret_cast<const uint8_t*>("AB"), 2, 1), 9);
    EXPECT_EQ(lookupRow(buckets, abc, 3, 1), 11);
    EXPECT_EQ(lookupRow(buckets, reinterpret_cast<const uint8_t*>("A"), 1, 1), 4);
    EXPECT_EQ(lookupRow(buckets, reinterpret_cast<const uint8_t*>("ABD"), 3, 1), -1);
    EXPECT_EQ(lookupRow(nullptr, abc, 3, 1), -1);
}

TEST(ComputeObject, RowShareOfTheEvenSplit) {
    const struct {
        int32_t T, n;
        int32_t counts[5], firsts[5];
    } cases[] = {
        {4, 10, {3, 3, 2, 2}, {0, 3, 6, 8}},
        {5, 3, {1, 1, 1, 0, 0}, {0, 1, 2, 3, 3}},
        {0, 10, {0}, {0}},
        {3, 0, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& k : cases) {
        for (int32_t t = 0; t < (k.T > 0 ? k.T : 1); ++t) {
            int32_t count = -1, first = -1;
            CalcDefaultBucketNumRows(k.T, k.n, t, &count, &first);
            EXPECT_EQ(count, k.counts[t]) << k.T << "/" << k.n << " thread " << t;
            EXPECT_EQ(first, k.firsts[t]) << k.T << "/" << k.n << " thread " << t;
        }
    }
    CalcDefaultBucketNumRows(4, 10, 1, nullptr, nullptr);   /* either output may be absent */
}

/* ------------------------------------------------------------ Fork-join */

std::atomic<int32_t> gRuns[64];
std::atomic<int32_t> gFailOn{-1};
std::atomic<QovStatus> gFailWith{0};
std::atomic<int32_t> gPivotOn{-1};
std::atomic<int32_t> gLockFree{-1};
volatile int32_t gZero = 0;
volatile int32_t gSink = 0;

QovStatus countingBody(ThreadCtx* t) {
    gRuns[t->threadIndex].fetch_add(1);
    if (t->threadIndex == gFailOn.load()) return gFailWith.load();
    if (t->threadIndex == gPivotOn.load()) t->pivotAccepted = 1;
    return QOV_OK;
}

__attribute__((no_sanitize("integer-divide-by-zero"))) QovStatus faultingBody(ThreadCtx* t) {
    gRuns[t->threadIndex].fetch_add(1);
    if (t->threadIndex == gFailOn.load()) {
        if (!qovrskLockPrices(t)) return QOVRSK_S_FAILED;
        gSink = 10 / gZero;
        qovrskUnlockPrices(t);
    }
    return QOV_OK;
}

QovStatus lockProbeBody(ThreadCtx* t) {
    if (t->threadIndex == 2) {
        QOVLock* l = t->owner->priceLock;
        const bool got = l->acquire(l, 1, 0) == QOV_OK;
        if (got) l->release(l);
        gLockFree = got ? 1 : 0;
    }
    return QOV_OK;
}

void resetRuns() {
    for (auto& r : gRuns) r = 0;
    gFailOn = -1;
    gPivotOn = -1;
}

TEST(ForkJoin, StatusesCombineInThreadOrder) {
    Core c(4);
    ASSERT_EQ(c.start(), QOV_OK);
    c.q.taskBodies[TASK_PRICE_POSITION] = countingBody;
    c.q.taskBodies[TASK_COV_ELIMINATE] = countingBody;
    resetRuns();
    ThreadTask t7{};
    t7.kind = TASK_NONE_7;
    EXPECT_EQ(PerformTask(&c.q, &t7), QOVRSK_S_REFUSED);
    ThreadTask t27{};
    t27.kind = 27;
    EXPECT_EQ(PerformTask(&c.q, &t27), QOVRSK_S_REFUSED);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.q.threads[i]->task, nullptr) << "nothing posted for kind 7";

    ThreadTask price{};
    price.kind = TASK_PRICE_POSITION;
    price.index = 0;
    gFailOn = 2;
    gFailWith = QOV_S_NOMEM;
    EXPECT_EQ(PerformTask(&c.q, &price), QOVRSK_S_FAILED);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(gRuns[i].load(), 1);
        EXPECT_EQ(c.q.threads[i]->outOfMemory, i == 2 ? 1 : 0);
        EXPECT_EQ(c.q.threads[i]->failed, 0);
    }
    gFailOn = 1;
    gFailWith = 0x80BFE808u;
    price.index = 1;
    EXPECT_EQ(PerformTask(&c.q, &price), QOVRSK_S_FAILED);
    EXPECT_EQ(c.q.threads[1]->failed, 1);
    EXPECT_NE(c.q.positionFlags, nullptr);
    EXPECT_EQ(c.q.cubes[0].positionFlags, c.q.positionFlags);

    ThreadTask pivot{};
    pivot.kind = TASK_COV_ELIMINATE;
    gFailOn = -1;
    EXPECT_EQ(PerformTask(&c.q, &pivot), QOV_OK);
    gPivotOn = 3;
    EXPECT_EQ(PerformTask(&c.q, &pivot), QOVRSK_S_PIVOT);
    gFailOn = 0;
    gFailWith = QOVRSK_S_FAILED;
    EXPECT_EQ(PerformTask(&c.q, &pivot), QOVRSK_S_FAILED);   /* a failed thread wins over the pivot */
    gPivotOn = -1;
    gFailOn = -1;
    EXPECT_EQ(PerformTask(&c.q, &pivot), QOV_OK);            /* the pivot mark is cleared before each task */

    /* with base cells the result is that of the base-cell step; the failed thread stays marked */
    c.q.shape.baseCells = 1;
    gFailOn = 0;
    gFailWith = QOVRSK_S_FAILED;
    price.index = 2;
    EXPECT_EQ(PerformTask(&c.q, &price), QOVRSK_S_FAILED);
    EXPECT_EQ(c.q.threads[0]->failed, 1);
    EXPECT_NE(qovrsktest::journalLine(c.q.threads[0]->journal, 0).find(L"no level key of position 2"), std::wstring::npos);
    c.q.shape.baseCells = 0;
    gFailOn = -1;

    /* a kind whose work was not set up fails on every thread with a message naming it */
    ThreadTask sums{};
    sums.kind = TASK_SUM_QUERY;
    EXPECT_EQ(PerformTask(&c.q, &sums), QOVRSK_S_FAILED);
    EXPECT_GE(c.q.threads[3]->journal->lineCount(c.q.threads[3]->journal), 1);
    const auto last = c.q.threads[3]->journal->lineCount(c.q.threads[3]->journal) - 1;
    EXPECT_NE(qovrsktest::journalLine(c.q.threads[3]->journal, last).find(L"(kind 5) was handed out before its work"),
              std::wstring::npos);
}

TEST(ForkJoin, ArithmeticFaultRecoversReleasesThePriceLockAndStopsLaterTasks) {
    Core c(4);
    ASSERT_EQ(c.start(), QOV_OK);
    c.q.taskBodies[TASK_PRICE_POSITION] = faultingBody;
    c.q.taskBodies[TASK_PRICE_LINES] = lockProbeBody;
    resetRuns();
    gFailOn = 1;
    gLockFree = -1;
    ThreadTask price{};
    price.kind = TASK_PRICE_POSITION;
    EXPECT_EQ(PerformTask(&c.q, &price), QOVRSK_S_FAILED);
    EXPECT_EQ(c.q.threads[1]->stopFlag, 1);
    EXPECT_EQ(c.q.threads[1]->exceptionCode, 1);   /* integer divide */
    EXPECT_EQ(c.q.threads[1]->holdsPriceLock, 0);
    EXPECT_EQ(c.q.threads[0]->stopFlag, 0);
    ThreadTask lines{};
    lines.kind = TASK_PRICE_LINES;
    EXPECT_EQ(PerformTask(&c.q, &lines), QOVRSK_S_REFUSED);   /* every later task of the run */
    EXPECT_EQ(gLockFree.load(), 1);
    gFailOn = -1;
    EXPECT_EQ(PerformTask(&c.q, &price), QOVRSK_S_REFUSED);
    EXPECT_EQ(gRuns[1].load(), 2);                  /* the thread still runs its tasks */
}

TEST(ForkJoin, KillThreadsCopesWithThreadsNeverStarted) {
    Core c(1);
    ASSERT_EQ(c.start(), QOV_OK);
    ThreadCtx* t = c.q.threads[0];
    ASSERT_EQ(KillThreads(&c.q), QOV_OK);
    EXPECT_EQ(t->thread, nullptr);
    EXPECT_EQ(t->stopped, 1);
    /* a thread made but never given its start */
    QOVHandle* h = c.k.h;
    QOVThreadParams tp{};
    tp.entry = [](void*) -> int32_t { return 0; };
    tp.startEvent = t->startEvent;
    tp.exitEvent = t->endEvent;
    ASSERT_EQ(h->qovThreadCreate(h, &tp, L"qovrskThread", &t->thread), QOV_OK);
    t->running = 0;
    t->stopped = 0;
    EXPECT_EQ(KillThreads(&c.q), QOV_OK);
    EXPECT_EQ(t->thread, nullptr);
    EXPECT_EQ(t->endEvent->test(t->endEvent), 0);
    EXPECT_EQ(KillThreads(&c.q), QOV_OK);           /* again: nothing left to stop */
}

/* ------------------------------------------------------------ Pinning */

cpu_set_t gMasks[16];

QovStatus maskBody(ThreadCtx* t) {
    CPU_ZERO(&gMasks[t->threadIndex]);
    return sched_getaffinity(0, sizeof(cpu_set_t), &gMasks[t->threadIndex]) == 0 ? QOV_OK : QOVRSK_S_FAILED;
}

/* The index-th processor of mask, -1 past its end. */
int nthCpu(const cpu_set_t& mask, int index) {
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mask) && seen++ == index) return cpu;
    return -1;
}

TEST(ForkJoin, ThreadsPinToTheProcessMaskWhenTheCountsCallForIt) {
    EXPECT_FALSE(qovrskPins(8, 4, 0));
    EXPECT_TRUE(qovrskPins(8, 5, 4));
    EXPECT_TRUE(qovrskPins(8, 8, 7));
    EXPECT_FALSE(qovrskPins(8, 9, 0));
    EXPECT_FALSE(qovrskPins(2048, 1100, 1024));   /* past the 1024-bit set */
    EXPECT_FALSE(qovrskPins(7, 3, 0));            /* 7 / 2 = 3 is not below 3 */
    cpu_set_t process;
    CPU_ZERO(&process);
    ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
    const int available = CPU_COUNT(&process);
    auto run = [&](int32_t T) {
        Core c(T);
        const int64_t eight = 8;
        c.k.h->qovNameValueSet(c.k.h, L"host.cpucount", 13, QOV_NV_SET, QOV_NV_INT64, &eight, 8, nullptr, nullptr);
        EXPECT_EQ(c.start(), QOV_OK);
        c.q.taskBodies[TASK_SUM_QUERY] = maskBody;
        ThreadTask task{};
        task.kind = TASK_SUM_QUERY;
        EXPECT_EQ(PerformTask(&c.q, &task), QOV_OK);
    };
    for (int32_t T : {4, 5, 8, 9}) {
        run(T);
        cpu_set_t own;
        sched_getaffinity(0, sizeof own, &own);
        const bool pinned = T > 4 && T <= 8 && CPU_COUNT(&own) >= T;
        for (int32_t i = 0; i < T; ++i) {
            if (pinned) {
                EXPECT_EQ(CPU_COUNT(&gMasks[i]), 1) << "T " << T;
                EXPECT_TRUE(CPU_ISSET(nthCpu(own, i), &gMasks[i])) << "T " << T << " thread " << i;
            } else {
                EXPECT_EQ(CPU_COUNT(&gMasks[i]), available) << "T " << T;
            }
        }
    }
    /* a mask narrowed below T: nothing is pinned */
    if (available >= 2) {
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        CPU_SET(nthCpu(process, 0), &narrow);
        CPU_SET(nthCpu(process, 1), &narrow);
        ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
        run(5);
        sched_setaffinity(0, sizeof process, &process);
        for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(CPU_COUNT(&gMasks[i]), 2);
    }
}

/* ------------------------------------------------------------ Release */

TEST(ComputeObject, FailedSetUpsReleaseEverythingAtEachCreationStep) {
    /* each pool allocation of the set-up fails in turn; the set-up fails cleanly and the kernel ends clean */
    for (int64_t n = 1; n <= 40; ++n) {
        Core c(3);
        qovh_pool_fail_named(c.k.h, L"StrPool", n);
        const QovStatus st = c.start();
        qovh_pool_fail_named(c.k.h, L"StrPool", 0);
        if (st == QOV_OK) break;
        EXPECT_EQ(st, QOVRSK_S_FAILED) << n;
        EXPECT_EQ(c.q.pool, nullptr);
        EXPECT_EQ(c.q.threads, nullptr);
    }
    for (int64_t n = 1; n <= 3; ++n) {
        Core c(3);
        qovh_pool_fail_named(c.k.h, L"CtxPool", n);
        EXPECT_EQ(c.start(), QOVRSK_S_FAILED) << n;
        qovh_pool_fail_named(c.k.h, L"CtxPool", 0);
    }
}

TEST(ComputeObject, FailedKernelCreationsAtEachStepReleaseEverything) {
    for (int32_t step = 0; step < qovrsktest::kCreationSteps; ++step) {
        Core c(3);
        qovrsktest::FailingKernel fk(c.k.h, step);
        EXPECT_EQ(c.start(), QOVRSK_S_FAILED) << "creation " << step;
        EXPECT_EQ(c.q.pool, nullptr);
    }
}

}  // namespace

namespace {

TEST(ComputeObject, HorizonRowsNumberEachLayoutOnceAndCopyToItsCubes) {
    qovrsktest::Core c(1);
    c.q.shape.cubeCount = 3;
    c.q.shape.layouts = 2;
    CubeCtx cubes[3]{};
    cubes[1].layout = 0;
    cubes[2].layout = 1;
    cubes[0].furtherCounts[0] = 7;
    c.q.cubes = cubes;
    int32_t h0[3] = {1, 2, 3}, h1[4] = {1, 2, 3, 4};
    /* cube 0: scenarios of 2 and 3 steps; cube 1 (same layout): a longer second scenario; cube 2: one of 4 */
    CpnScenario s0b{3, 0, h0, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, {0, 0}}, s0a{2, 0, h0, nullptr, nullptr, 0, 0, &s0b, nullptr, 0, {0, 0}};
    CpnScenario s1b{4, 0, h1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, {0, 0}}, s1a{2, 0, h0, nullptr, nullptr, 0, 0, &s1b, nullptr, 0, {0, 0}};
    CpnScenario s2{4, 0, h1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, {0, 0}};
    ScenarioNode n0{&s0a, nullptr}, n1{&s1a, nullptr}, n2{&s2, nullptr};
    ScenarioNode* lists[3] = {&n0, &n1, &n2};
    c.q.cubeScenarios = lists;
    for (int32_t cube = 0; cube < 3; ++cube) SetResultsNumScen(&c.q, cube);
    EXPECT_EQ(cubes[0].scenarioCount, 2);
    EXPECT_EQ(cubes[1].scenarioCount, 2);
    EXPECT_EQ(cubes[1].firstScenario, 0);
    EXPECT_EQ(cubes[1].furtherCounts[0], 7);
    EXPECT_EQ(cubes[2].firstScenario, 2);
    EXPECT_EQ(s0b.steps, 4);                     /* lent by the longer scenario of cube 1 */
    EXPECT_EQ(s0b.horizons, h1);
    ComputeTotalHorizons(&c.q);
    EXPECT_EQ(cubes[0].firstHorizonRow, 0);
    EXPECT_EQ(cubes[0].horizonRowCount, 6);
    EXPECT_EQ(cubes[1].firstHorizonRow, 0);
    EXPECT_EQ(cubes[1].horizonRowCount, 6);
    EXPECT_EQ(cubes[2].firstHorizonRow, 6);
    EXPECT_EQ(cubes[2].horizonRowCount, 4);
    EXPECT_EQ(c.q.totalHorizonRows, 10);
    EXPECT_EQ(c.q.totalHorizonRowsCopy[1], 10);
    EXPECT_EQ(s0b.firstState, 2);
    EXPECT_EQ(s1b.firstState, 2);
    EXPECT_EQ(s1b.steps, 4);
    EXPECT_EQ(s2.firstState, 6);
    EXPECT_EQ(qovrskKeptSteps(&c.q), 6) << "a value row holds the widest layout's rows, each cube's from its first state";
    c.q.cubeScenarios = nullptr;
    ComputeTotalHorizons(&c.q);
    EXPECT_EQ(c.q.totalHorizonRows, 0);
    EXPECT_EQ(qovrskKeptSteps(&c.q), 0);
    c.q.cubes = c.cubes;
}

/* A fault that is not arithmetic is not resumed: the process ends. */
__attribute__((no_sanitize("null"))) QovStatus writeThroughNull(ThreadCtx* t) {
    if (t->threadIndex == 1) *static_cast<volatile int32_t*>(nullptr) = 1;
    return QOV_OK;
}

TEST(ForkJoinDeath, AMemoryFaultEndsTheProcessInsteadOfResuming) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qovrsktest::Core c(2);
            c.start();
            c.q.taskBodies[TASK_SUM_QUERY] = writeThroughNull;
            ThreadTask task{};
            task.kind = TASK_SUM_QUERY;
            PerformTask(&c.q, &task);
            std::_Exit(0);
        },
#if defined(__SANITIZE_ADDRESS__)
        /* the fault goes on to the sanitizer, which reports it and ends the process */
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "AddressSanitizer: SEGV");
#else
        ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

}  // namespace

namespace {

QovStatus abortingTerm(ThreadCtx* t) {
    if (t->threadIndex == 1) {
        t->projectAbortCode = 2;
        return QOVRSK_S_FAILED;
    }
    return QOV_OK;
}

TEST(ComputeObject, TerminationFailureNamesTheAbortCode) {
    qovrsktest::Core c(3);
    QOVJournal* j = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(c.k.h->qovJnlCreate(c.k.h, &jp, L"task", &j), QOV_OK);
    c.ns.taskJnl = j;
    ASSERT_EQ(c.start(), QOV_OK);
    c.q.taskBodies[TASK_TERM_BLOCK] = [](ThreadCtx*) -> QovStatus { return QOV_OK; };
    EXPECT_EQ(PriceTermBlock(&c.q, nullptr), QOV_OK);
    EXPECT_EQ(j->lineCount(j), 0);
    c.q.taskBodies[TASK_TERM_BLOCK] = abortingTerm;
    EXPECT_EQ(PriceTermBlock(&c.q, nullptr), QOVRSK_S_FAILED);
    EXPECT_EQ(GetProjectAbortRC(&c.q), 2);
    ASSERT_EQ(j->lineCount(j), 2);
    EXPECT_NE(qovrsktest::journalLine(j, 0).find(L"_PROJECT_ABORT_ to 2"), std::wstring::npos);
    EXPECT_NE(qovrsktest::journalLine(j, 1).find(L"Pricing termination routine failed."), std::wstring::npos);
    CleanQovrsk(&c.q);   /* the pools that journal into j go first */
    j->destroy(j);
    c.ns.taskJnl = nullptr;
}

}  // namespace

namespace {

double gAbortValue = 0;
int gSlotData = 0;
double* abortAddress(DvxSymbol*, DvxExec*) { return &gAbortValue; }
/* Only slot 1 has a data instance. */
DvxExec* slotData(DvxCompiler*, int32_t slot) { return slot == 1 ? reinterpret_cast<DvxExec*>(&gSlotData) : nullptr; }

TEST(ComputeObject, ProjectAbortCodeFromTheSlotsAbortVariable) {
    qovrsktest::Core c(2);
    DvxApi api{};
    api.numAddress = abortAddress;
    api.slotHandle = slotData;
    DorvexExt compiler{};
    compiler.api = &api;
    c.ns.compiler = &compiler.base;
    ASSERT_EQ(c.start(), QOV_OK);
    CmpExecutor x{};
    int symbol = 0, program = 0;
    x.compiler = reinterpret_cast<DvxCompiler*>(&program);
    ThreadCtx* t = c.q.threads[1];
    t->taskExecutor = &x;
    t->runRecord.slot = 1;   /* read after the block: no method's handle is running then */
    gAbortValue = 2.7;
    EXPECT_EQ(ThreadCheckProjectAbort(t), 0) << "no abort symbol in the program";
    x.sysVars[CMPE_SV_PROJECTABORT] = reinterpret_cast<DvxSymbol*>(&symbol);
    const struct {
        double value;
        int32_t code;
    } cases[] = {{2.7, 2}, {-1, -1}, {0, 0}, {qovrskMissing(), 0}};
    for (const auto& k : cases) {
        t->projectAbortCode = 0;
        gAbortValue = k.value;
        EXPECT_EQ(ThreadCheckProjectAbort(t), k.code) << k.value;
        EXPECT_EQ(t->projectAbortCode, k.code) << k.value;
    }
    gAbortValue = 3;
    EXPECT_EQ(ThreadCheckProjectAbort(c.q.threads[0]), 0) << "thread 0 has no executor of its own yet";
    c.q.threads[0]->taskExecutor = &x;
    EXPECT_EQ(ThreadCheckProjectAbort(c.q.threads[0]), 0) << "its slot has no data instance";
    EXPECT_EQ(GetProjectAbortRC(&c.q), 0);
    ThreadCheckProjectAbort(t);
    EXPECT_EQ(GetProjectAbortRC(&c.q), 3);
    c.ns.compiler = nullptr;
}

}  // namespace

namespace {

int32_t gRowsBound = -1;
QovStatus countRows(DvxExec*, void* const*, int32_t n) {
    gRowsBound = n;
    return QOV_OK;
}

/* A binding after one on the same slot binds only up to the last changed word, unless the run may not reuse. */
TEST(ComputeObject, ARunWithoutReuseHasEveryRowBoundAfresh) {
    qovrsktest::Core c(1);
    DvxApi api{};
    api.setDataVectors = countRows;
    DorvexExt compiler{};
    compiler.api = &api;
    c.ns.compiler = &compiler.base;
    ASSERT_EQ(c.start(), QOV_OK);
    CmpExecutor x{};
    c.q.executor = &x;
    ThreadCtx* t = c.q.threads[0];
    int slot = 0;
    t->exec = reinterpret_cast<DvxExec*>(&slot);
    double state[2] = {}, other[2] = {};
    const struct {
        int32_t reuse;
        bool changeState;
        int32_t rows;
    } cases[] = {
        {1, false, 0},
        {1, true, PDVW_STATE + 1},
        {0, false, PDVW_WORDS},
        {0, true, PDVW_WORDS},
    };
    for (const auto& k : cases) {
        qovrskFreshRunRecord(t, k.reuse);
        t->vectors.words[PDVW_STATE] = state;
        ASSERT_EQ(qovrskBindVectors(t), QOV_OK);
        EXPECT_EQ(gRowsBound, PDVW_WORDS) << "a fresh record binds every row";
        if (k.changeState) t->vectors.words[PDVW_STATE] = other;
        ASSERT_EQ(qovrskBindVectors(t), QOV_OK);
        EXPECT_EQ(gRowsBound, k.rows) << "reuse " << k.reuse << ", state changed " << k.changeState;
    }
    t->exec = nullptr;
    c.q.executor = nullptr;
    c.ns.compiler = nullptr;
}

}  // namespace

namespace {

TEST(ForkJoin, InputMethodsRunOnThreadZeroOnly) {
    qovrsktest::Core c(4);
    ASSERT_EQ(c.start(), QOV_OK);
    ThreadTask task{};
    task.kind = TASK_INPUT_METHODS;
    task.length = 1;
    EXPECT_EQ(PerformTask(&c.q, &task), QOV_OK);   /* no input-method mode: no method list */
    c.q.inputMethodMode = 1;
    EXPECT_EQ(PerformTask(&c.q, &task), QOVRSK_S_FAILED);
    EXPECT_EQ(c.q.threads[0]->journal->lineCount(c.q.threads[0]->journal), 1);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(c.q.threads[i]->journal->lineCount(c.q.threads[i]->journal), 0) << i;
}

}  // namespace
