/*
** The pricing threads of a Captain: the pool (HandleThreads, KillThreads),
** the fork-join call PerformTask with its preparation, the thread loop
** ThreadMain with pinning and the task-level fault recovery. Called by the
** compute object, the node steps and every issuer of thread tasks.
*/
#include <sched.h>
#include <setjmp.h>
#include <signal.h>

#include <cmath>
#include <cstring>

#include "grid/distribution/qovrcpty.h"
#include "grid/pricing/qovrsk.h"
#include "grid/stats/qovrskvec.h"
#include "qov/dorvex.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "random/zmrs.h"

namespace {

constexpr int32_t kRecoveryBytes = 200;
constexpr int32_t kCpuSetBits = 1024;


void* poolAlloc(QOVPool* p, uint64_t bytes, bool zero = true) {
    return p == nullptr || bytes == 0 ? nullptr : p->alloc(p, bytes, zero ? QOV_ALLOC_ZERO : 0);
}

void poolFree(QOVPool* p, void* block) {
    if (p != nullptr && block != nullptr) p->free(p, block);
}

/* Names of the kinds, for the refusal of a kind whose work is not on this grid yet. */
constexpr const QOVChar* kKindNames[TASK_KIND_COUNT] = {
    L"covariance accumulation", L"covariance elimination", L"market-state generation", L"position pricing",
    L"covariance scaling", L"query sums", L"base perturbations", L"", L"risk-factor allocation",
    L"stress pricing", L"", L"mitigant lines", L"project initialisation", L"project termination",
    L"supplied market states", L"post-variable query", L"scenario values", L"sensitivity query",
    L"driver values", L"price lines", L"netting mitigation", L"delta-normal market states",
    L"cube query", L"hierarchical roll-up", L"roll-up level skip", L"stress mitigant lines",
    L"stress input methods",
};

/* A seed from the sampler when the run gave none. */
int64_t drawSeed(QovrskPrivate* q) {
    auto* m = static_cast<ZmrsSampler*>(poolAlloc(q->pool, sizeof(ZmrsSampler)));
    if (m == nullptr) return 0;
    m->stream.seed = q->baseSeed;
    m->stream.seed_request = q->baseSeed;
    zmrsrnd(m);
    const int64_t seed = static_cast<int64_t>(m->stream.seed_used & 0x7FFFFFFFFFFFFFull);
    poolFree(q->pool, m);
    return seed;
}

/* A zero-filled thread context on a 128-byte boundary of "StrPool". */
ThreadCtx* newContext(QOVPool* pool) {
    void* raw = poolAlloc(pool, sizeof(ThreadCtx) + alignof(ThreadCtx));
    if (raw == nullptr) return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + alignof(ThreadCtx) - 1) & ~(uintptr_t{alignof(ThreadCtx)} - 1);
    ThreadCtx* t = new (reinterpret_cast<void*>(at)) ThreadCtx{};
    t->block = raw;
    return t;
}

int32_t threadEntry(void* arg) { return static_cast<int32_t>(ThreadMain(static_cast<ThreadCtx*>(arg))); }

/* Creation of context i (steps 4.1 to 4.7); 0x803FC002 at the first failure. */
QovStatus makeThread(QovrskPrivate* q, int32_t i, int32_t n, int32_t B, double x) {
    QOVHandle* h = q->host;
    const OSTREL_OPTIONS* o = q->options;
    const int32_t T = q->threadCount;
    const int32_t g = q->firstGlobalThread + i;
    if (q->threads[i] != nullptr) poolFree(q->pool, q->threads[i]->block);
    ThreadCtx* t = newContext(q->pool);
    q->threads[i] = t;
    if (t == nullptr) return QOV_S_NOMEM;
    t->owner = q;
    t->globalIndex = g;
    t->threadIndex = i;
    t->stateWidth = o->marketRowWidth;
    t->tolerance = o->singularTolerance > 0 ? o->singularTolerance : QOVRSK_PIVOT_TOLERANCE;
    t->seed = q->baseSeed + g;
    t->baseCellOffset = static_cast<int64_t*>(poolAlloc(q->pool, sizeof(int64_t)));
    t->priceRowLength = static_cast<int64_t*>(
        poolAlloc(q->pool, static_cast<uint64_t>(q->shape.cubeCount > 0 ? q->shape.cubeCount : 1) * sizeof(int64_t)));
    if (t->baseCellOffset == nullptr || t->priceRowLength == nullptr) return QOV_S_NOMEM;
    t->keepsHorizons = q->stressMode != 0 || i == T - 1;
    if (t->keepsHorizons) q->baseThread = i;
    t->keepsBaseCase = t->keepsHorizons && q->baseCaseHolder != 0;
    if (g >= n) {
        t->bandStart = t->bandEnd = n;
    } else {
        t->bandStart = g == 0 ? 0 : n - static_cast<int32_t>(std::trunc(x * std::sqrt(static_cast<double>(B - g))));
        t->bandEnd = n - static_cast<int32_t>(std::trunc(x * std::sqrt(static_cast<double>(B - g - 1))));
    }
    if (i == 0) q->bandStart = t->bandStart;
    if (i == T - 1) q->bandEnd = t->bandEnd;
    QOVEventParams ep{};
    QOVEvent** evs[5] = {&t->doneEvent, &t->goEvent, &t->endEvent, &t->startEvent, &t->doneEventOdd};
    for (QOVEvent** e : evs)
        if (h->qovEventCreate(h, &ep, e) != QOV_OK) return QOV_S_NOMEM;
    q->doneEvents[i] = t->doneEvent;
    q->doneEventsOdd[i] = t->doneEventOdd;
    QOVJournalParams jp{};
    if (h->qovJnlCreate(h, &jp, L"CtxJnl", &t->journal) != QOV_OK) return QOV_S_NOMEM;
    if (q->shape.traceJournal != 0 &&
        h->qovJnlCreate(h, &jp, L"CtxJnlTrace", &t->traceJournal) != QOV_OK)
        return QOV_S_NOMEM;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    t->pool = h->qovPoolCreate(h, &pp, L"CtxPool", t->journal);
    if (t->pool == nullptr) return QOV_S_NOMEM;
    t->recoveryPoint = poolAlloc(t->pool, kRecoveryBytes);
    t->sumRecoveryPoint = poolAlloc(t->pool, kRecoveryBytes);
    if (t->recoveryPoint == nullptr || t->sumRecoveryPoint == nullptr) return QOV_S_NOMEM;
    const int32_t rows = t->bandEnd - t->bandStart;
    if (rows > 0) {
        t->bandFlags = static_cast<uint8_t*>(poolAlloc(t->pool, static_cast<uint64_t>(rows)));
        if (t->bandFlags == nullptr) return QOV_S_NOMEM;
        std::memset(t->bandFlags, '1', static_cast<size_t>(rows));
    }
    const int32_t thresholds = rows > n ? rows : n;
    if (thresholds > 0) {
        t->bandThresholds = static_cast<double*>(poolAlloc(t->pool, static_cast<uint64_t>(thresholds) * sizeof(double)));
        if (t->bandThresholds == nullptr) return QOV_S_NOMEM;
        for (int32_t r = 0; r < rows; ++r) t->bandThresholds[r] = qovrskMissing();
        if (g == 0) t->bandThresholds[0] = -1.0;
    }
    QOVThreadParams tp{};
    tp.entry = threadEntry;
    tp.arg = t;
    tp.startEvent = t->startEvent;
    tp.exitEvent = t->endEvent;
    if (h->qovThreadCreate(h, &tp, L"qovrskThread", &t->thread) != QOV_OK) return QOV_S_NOMEM;
    t->stopped = 0;
    t->startEvent->post(t->startEvent, 0);
    t->running = 1;
    return QOV_OK;
}

/* Per-position buffers of kinds 3 and 19 for position p. */
QovStatus growPositionBuffers(QovrskPrivate* q, int32_t p) {
    CubeCtx* c0 = q->cubes;
    const int64_t P = q->shape.expectedPositions;
    if (P >= 0) {
        if (q->positionFlags == nullptr && P > 0) {
            q->positionFlagsSize = (P + 7) / 8 * 8;
            q->positionFlags = static_cast<uint8_t*>(poolAlloc(q->pool, static_cast<uint64_t>(q->positionFlagsSize)));
            if (q->positionFlags == nullptr) return QOV_S_NOMEM;
        }
        if (c0 != nullptr && c0->secondFlags == nullptr && P > 0) {
            c0->secondFlags = static_cast<uint8_t*>(poolAlloc(q->pool, static_cast<uint64_t>(P)));
            if (c0->secondFlags == nullptr) return QOV_S_NOMEM;
            c0->secondFlagsSize = P;
        }
        return QOV_OK;
    }
    const int64_t step = q->shape.blockHint > 0 ? 2 * static_cast<int64_t>(q->shape.blockHint) : QOVRSK_FLAG_STEP;
    if (p >= q->positionFlagsSize) {
        const int64_t size = (q->positionFlagsSize + step + 7) / 8 * 8;
        auto* fresh = static_cast<uint8_t*>(poolAlloc(q->pool, static_cast<uint64_t>(size)));
        if (fresh == nullptr) return QOV_S_NOMEM;
        if (q->positionFlags != nullptr) std::memcpy(fresh, q->positionFlags, static_cast<size_t>(q->positionFlagsSize));
        if (c0 != nullptr && c0->positionFlags == q->positionFlags) c0->positionFlags = fresh;
        poolFree(q->pool, q->positionFlags);
        q->positionFlags = fresh;
        q->positionFlagsSize = size;
    }
    if (c0 != nullptr && p >= c0->secondFlagsSize) {
        const int64_t size = c0->secondFlagsSize + step;
        auto* fresh = static_cast<uint8_t*>(poolAlloc(q->pool, static_cast<uint64_t>(size)));
        if (fresh == nullptr) return QOV_S_NOMEM;
        if (c0->secondFlags != nullptr) std::memcpy(fresh, c0->secondFlags, static_cast<size_t>(c0->secondFlagsSize));
        poolFree(q->pool, c0->secondFlags);
        c0->secondFlags = fresh;
        c0->secondFlagsSize = size;
    }
    return QOV_OK;
}

/* Positions of a task: a kind-3 batch counts its records, every other task is one. */
int32_t batchOf(const ThreadTask* task) {
    return task->kind == TASK_PRICE_POSITION && task->batch > 1 ? task->batch : 1;
}

/* Preparation on the caller's thread (step 2); 0, or the status PerformTask returns. */
QovStatus prepare(QovrskPrivate* q, const ThreadTask* task) {
    QOVHandle* h = q->host;
    switch (task->kind) {
        case TASK_MARKET_STATES:
        case TASK_DELTA_NORMAL:
            q->lastTreeTask = static_cast<int32_t>(task->kind);
            FreeXpX(q);
            return QOV_OK;
        case TASK_PRICE_POSITION:
        case TASK_PRICE_LINES:
            for (int32_t k = 0; k < batchOf(task); ++k)
                if (growPositionBuffers(q, task[k].index) != QOV_OK) return QOV_S_NOMEM;
            if (q->priceLock == nullptr) {
                QOVLockParams lp{};
                lp.kind = 1;
                if (h->qovLockCreate(h, &lp, L"PriceLock", &q->priceLock) != QOV_OK) return QOV_S_NOMEM;
            }
            return QOV_OK;
        case TASK_PROJECT_INIT:
        case TASK_PRICE_STRESSES:
        case TASK_DRIVER_VALUES:
            /* the delta-gamma variables are laid out before any thread prices */
            return q->quad == nullptr ? quadPriceSetup(q) : QOV_OK;
        case TASK_SUM_QUERY:
            /* a sum whose pre-query methods run in it, as the post-variable query */
            if (q->node == nullptr || (static_cast<uint32_t>(q->node->options.modeFlags) & 0x100000u) == 0) return QOV_OK;
            return PostvarQuerySetup(q, task);
        case TASK_POSTVAR_QUERY: return PostvarQuerySetup(q, task);
        case TASK_NONE_7:
        case TASK_NONE_10: return QOVRSK_S_REFUSED;
        default: return QOV_OK;
    }
}

/* Whether the fault code is arithmetic (recovered) rather than a memory or instruction fault. */
bool arithmeticFault(int32_t code) { return (code >= 1 && code <= 8) || code == 100 + SIGFPE; }

/*
** The task-level fault handler: an arithmetic fault sets stopFlag (unless a
** query sum is recovering) and resumes at the recovery point. A memory or
** instruction fault writes the trace-back and is not resumed, so the
** process ends and no result computed from damaged memory leaves it.
*/
int32_t SumQueryExceptionHandler(QOVFaultRec* rec, int32_t code, void* arg);

int32_t ExceptionHandler(QOVFaultRec* rec, int32_t code, void* arg) {
    auto* t = static_cast<ThreadCtx*>(arg);
    if (!arithmeticFault(code)) {
        qovtwvTraceBack_helper("qovrskt", __LINE__, nullptr, t->threadIndex);
        return 2;
    }
    /* while a query sum runs (stopFlag 2) it resumes at the sums' own point and goes on */
    if (t->stopFlag == 2) return SumQueryExceptionHandler(rec, code, arg);
    t->stopFlag = 1;
    t->exceptionCode = code;
    rec->resume(rec, t->recoveryPoint, 1);
    return 2;
}

/* An arithmetic fault amid a query sum: the sums' recovery point takes it, stopFlag stays 2. */
int32_t SumQueryExceptionHandler(QOVFaultRec* rec, int32_t code, void* arg) {
    auto* t = static_cast<ThreadCtx*>(arg);
    t->stopFlag = 2;
    t->exceptionCode = code;
    rec->resume(rec, t->sumRecoveryPoint, 1);
    return 2;
}

/*
** The kind's work. Each body is set when the stage that hands out its
** kind is set up; a task of a kind whose body is not set fails with a
** line naming it.
*/
QovStatus runBody(ThreadCtx* t, uint32_t kind) {
    if (kind >= TASK_KIND_COUNT || kind == TASK_NONE_7 || kind == TASK_NONE_10) return QOV_OK;
    QovrskTaskBody body = t->owner->taskBodies[kind];
    if (body != nullptr) return body(t);
    if (t->journal != nullptr)
        qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                         L"The %ls task (kind %d) was handed out before its work was set up.", 0, kKindNames[kind],
                         static_cast<int32_t>(kind));
    return QOVRSK_S_FAILED;
}

/*
** One task between the recovery point and the post: no object with a
** destructor lives in this frame, so a resume abandons nothing but memory
** of the thread's pool. After a resume the lock the task held is released.
*/
QovStatus runTask(ThreadCtx* t) {
    if (sigsetjmp(*static_cast<sigjmp_buf*>(t->recoveryPoint), 1) != 0) {
        qovrskUnlockPrices(t);
        return QOVRSK_S_FAILED;
    }
    const ThreadTask* task = t->task;
    if (task == nullptr || batchOf(task) == 1) return runBody(t, task != nullptr ? task->kind : TASK_NONE_7);
    /* a batch: its positions in order, each in its own row; the first failure ends it */
    const ThreadTask* first = task;
    const int32_t n = batchOf(first) < QOVRSK_MAX_BATCH ? batchOf(first) : QOVRSK_MAX_BATCH;
    double** rows = t->batchRows[t->rowParity];
    const uint32_t number = t->taken - 1;
    QovrskPrivate* q = t->owner;
    t->batchDone = 0;
    for (int32_t k = 0; k < n; ++k) rows[k] = nullptr;
    for (int32_t k = 0; k < n; ++k) {
        /* a batch begun beside one that failed (or after it) prices no further position */
        const uint32_t abandon = q->abandonTask.load(std::memory_order_acquire);
        if (abandon != 0 && abandon <= number + 1) return QOVRSK_S_FAILED;
        t->task = first + k;
        QovStatus st = qovrskBatchRow(t, k);
        if (st == QOV_OK) st = runBody(t, first->kind);
        rows[k] = t->lastPriceRow;
        if (st != QOV_OK) {
            /* the batch handed after this one begins no further position; the first failure counts */
            uint32_t none = 0;
            q->abandonTask.compare_exchange_strong(none, number + 2, std::memory_order_acq_rel);
            return st;
        }
        t->batchDone = k + 1;
    }
    return QOV_OK;
}

/* Pins the calling thread to the index-th processor of its affinity mask when the counts call for it. */
void pinThread(ThreadCtx* t) {
    const int64_t P = qovrskCpuCount(t->owner->host);
    const int32_t T = t->owner->threadCount;
    if (P < 1 || !qovrskPins(P, T, t->threadIndex)) return;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < T) return;
    int32_t seen = 0;
    for (int32_t cpu = 0; cpu < kCpuSetBits && cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &mask)) continue;
        if (seen++ == t->threadIndex) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) == 0) t->pinnedCpu.store(cpu + 1, std::memory_order_relaxed);
            return;
        }
    }
}

/* Binds the thread's vectors and runs every selected input method's main block over the bound row. */
QovStatus runInputMethods(QovrskPrivate* q, ThreadCtx* t) {
    if (qovrskBindVectors(t) != QOV_OK) return QOVRSK_S_FAILED;
    for (int32_t i = 0; i < q->inputMethodCount; ++i) {
        const QovStatus st = q->runMethod(t, q->inputMethods[i], DVX_BLOCK_MAIN);
        if (st != QOV_OK) {
            if (t->journal != nullptr) qovlStatusToJnl(t->journal, QOV_LVL_ERROR, st);
            return QOVRSK_S_FAILED;
        }
        if (ThreadCheckProjectAbort(t) != 0) return QOVRSK_S_FAILED;
    }
    return QOV_OK;
}

}  // namespace

/*
** Kind 26, the input methods of a stress set-up, on thread 0 only; the
** other threads post 0 at once. Without an input-method mode there is
** nothing to run. For the positions, the compute object's current row is
** bound to slot 0 and every selected input method's main block runs over
** it in order, changing it in place; counterparty input methods run the
** same way over each of the Captain's kept counterparty rows.
*/
QovStatus InputMethodsTask(ThreadCtx* t) {
    if (t->threadIndex != 0) return QOV_OK;
    QovrskPrivate* q = t->owner;
    const int32_t mode = q->inputMethodMode;
    if (mode != 1 && mode != 2) return QOV_OK;
    const DvxApi* api = qovrskCompilerApi(q->node);
    CmpExecutor* x = q->executor;
    const CptyStore* cs = q->node != nullptr ? q->node->cpty : nullptr;
    const char* missing = mode == 2 && (cs == nullptr || (cs->rowCount > 0 && cs->rows == nullptr)) ? "counterparty rows"
                          : mode == 1 && q->inputRow == nullptr                                   ? "position row"
                          : api == nullptr || x == nullptr || q->runMethod == nullptr             ? "input program"
                                                                                                  : nullptr;
    if (missing != nullptr) {
        if (t->journal != nullptr)
            qovlMessageToJnl(t->journal, QOV_LVL_ERROR, L"The input methods have no %hs to run on this worker.", 0,
                             missing);
        return QOVRSK_S_FAILED;
    }
    qovrskSetExec(t, api->slotHandle(x->compiler, 0));
    /* counterparty input methods: each of the Captain's kept rows in turn, changed in place */
    if (mode == 2) {
        DvxText* strings = setupCptyXStrings(t);
        if (cs->charCount > 0 && strings == nullptr) return QOV_S_NOMEM;
        qovrskFreshRunRecord(t, 0);
        t->vectors.words[PDVW_STATE] = t->baseState;
        for (int32_t r = 0; r < cs->rowCount; ++r) {
            SetCptyPDVAddrsForInput(t, strings, cs->rows + static_cast<int64_t>(r) * cs->rowLength);
            if (const QovStatus st = runInputMethods(q, t); st != QOV_OK) return st;
        }
        return QOV_OK;
    }
    t->positionRow = q->inputRow;
    t->positionRowLength = q->inputRowLength;
    XString* xs = nullptr;
    if (SetupXStrings(q, t->pool, 0, q->inputRow, &xs) != QOV_OK) return QOV_S_NOMEM;
    qovrskFreshRunRecord(t, 0);
    t->vectors.words[PDVW_POSITION] = q->inputRow;
    t->vectors.words[PDVW_XSTRINGS] = xs;
    return runInputMethods(q, t);
}

bool qovrskPins(int64_t processors, int32_t threads, int32_t index) {
    return processors / 2 < threads && threads <= processors && index >= 0 && index < kCpuSetBits;
}

int64_t qovrskCpuCount(QOVHandle* h) {
    if (h == nullptr) return -1;
    static const QOVChar kName[] = L"host.cpucount";
    constexpr int64_t kLen = sizeof kName / sizeof kName[0] - 1;
    int64_t v = 0;
    int64_t size = sizeof v;
    if (h->qovNameValueGet(h, kName, kLen, QOV_NV_INT64, &v, &size) == QOV_OK) return v;
    int32_t w = 0;
    size = sizeof w;
    if (h->qovNameValueGet(h, kName, kLen, QOV_NV_INT32, &w, &size) == QOV_OK) return w;
    return -1;
}

bool qovrskLockPrices(ThreadCtx* t) {
    QOVLock* l = t->owner->priceLock;
    if (l == nullptr || l->acquire(l, 1, 1) != QOV_OK) return false;
    t->holdsPriceLock = 1;
    return true;
}

void qovrskUnlockPrices(ThreadCtx* t) {
    if (t->holdsPriceLock == 0) return;
    t->holdsPriceLock = 0;
    QOVLock* l = t->owner->priceLock;
    if (l != nullptr) l->release(l);
}

/*
** Creates the pool: seed, bands, contexts, events, journals, pools and
** threads, which start and wait for their first task. 0x803FC002 at the
** first failure; threads already started are left for KillThreads.
*/
QovStatus HandleThreads(QovrskPrivate* q) {
    const OSTREL_OPTIONS* o = q->options;
    const int32_t T = o->threadsPerNode > 0 ? o->threadsPerNode : 1;
    const int32_t n = q->shape.riskFactors + 1;
    hzvBlasSingleThreaded();
    if (q->baseSeed <= 0) q->baseSeed = drawSeed(q);
    const int32_t B = q->gridThreadCount < n ? (q->gridThreadCount > 0 ? q->gridThreadCount : 1) : n;
    const double x = n * std::sqrt(1.0 / B);
    poolFree(q->pool, q->threads);
    poolFree(q->pool, q->doneEvents);
    poolFree(q->pool, q->doneEventsOdd);
    poolFree(q->pool, q->cellRows);
    q->threadCount = 0;
    q->running = q->runningNext = nullptr;
    q->startedTasks = q->finishedTasks = 0;
    q->overlapRows = q->nextAbandoned = 0;
    q->abandonTask.store(0);
    q->threads = static_cast<ThreadCtx**>(poolAlloc(q->pool, static_cast<uint64_t>(T) * sizeof(ThreadCtx*)));
    q->doneEvents = static_cast<QOVEvent**>(poolAlloc(q->pool, static_cast<uint64_t>(T) * sizeof(QOVEvent*)));
    q->doneEventsOdd = static_cast<QOVEvent**>(poolAlloc(q->pool, static_cast<uint64_t>(T) * sizeof(QOVEvent*)));
    q->cellRows = static_cast<const double**>(poolAlloc(q->pool, static_cast<uint64_t>(T) * sizeof(double*)));
    if (q->threads == nullptr || q->doneEvents == nullptr || q->doneEventsOdd == nullptr || q->cellRows == nullptr)
        return QOV_S_NOMEM;
    q->threadCount = T;
    for (int32_t i = 0; i < T; ++i) {
        const QovStatus st = makeThread(q, i, n, B, x);
        if (st != QOV_OK) return st;
    }
    poolFree(q->pool, q->scratchRow);
    q->scratchRow = static_cast<double*>(poolAlloc(q->pool, static_cast<uint64_t>(n) * sizeof(double)));
    if (q->scratchRow == nullptr) return QOV_S_NOMEM;
    q->scratchCapacity = n;
    return QOV_OK;
}

void qovrskAskStop(QovrskPrivate* q) {
    if (q == nullptr) return;
    q->stopAsked.store(1);
    const DvxApi* api = qovrskCompilerApi(q->node);
    if (api == nullptr || q->threads == nullptr) return;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        DvxExec* e = t != nullptr ? __atomic_load_n(&t->exec, __ATOMIC_ACQUIRE) : nullptr;
        if (e != nullptr) api->stopRuns(e, 1);
    }
}

namespace {

/*
** The fork-join's wait for its T threads. Without a time limit or a way to
** give the job up it is one unbounded wait. Otherwise it waits in slices;
** once the limit has passed or the job was given up, the running methods
** are asked to end (they do at their next loop pass) and the wait goes on
** until every thread has reported.
*/
void joinThreads(QovrskPrivate* q, int32_t T, QOVEvent** done) {
    QOVHandle* h = q->host;
    if (q->stopAsked.load(std::memory_order_relaxed) != 0) qovrskAskStop(q);  /* slots made since the request */
    if (q->stopAtMs == 0 && q->gaveUp == nullptr) {
        h->qovWait(h, nullptr, T, done, nullptr, QOV_WAIT_ALL, 0);
        return;
    }
    const int64_t slice = q->stopSliceMs > 0 ? q->stopSliceMs : 200;
    while (q->stopAsked.load() == 0) {
        if (h->qovWait(h, nullptr, T, done, nullptr, QOV_WAIT_ALL, slice) != QOV_S_TIMEOUT) return;
        const bool late = q->stopAtMs != 0 && h->qovClockMs(h) >= q->stopAtMs;
        const bool gaveUp = !late && q->gaveUp != nullptr && q->gaveUp() != 0;
        if (!late && !gaveUp) continue;
        QOVJournal* j = q->threads[0]->journal;
        if (j != nullptr && late)
            qovlMessageToJnl(j, QOV_LVL_ERROR,
                             L"The grid job's time limit of %d seconds has passed: the running methods are asked to end.",
                             0, q->timeLimitSeconds);
        else if (j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"The grid job was given up: the running methods are asked to end.", 0);
        qovrskAskStop(q);
    }
    h->qovWait(h, nullptr, T, done, nullptr, QOV_WAIT_ALL, 0);
}

}  // namespace

/*
** Runs one task on every thread and combines the statuses in thread order:
** -1 for kinds 7, 10 and above 26 and for a thread stopped by an earlier
** fault; 0x803FC009 when a thread posted a non-zero status; 0x82BFC804 for
** a kind-1 task in which a pivot was accepted; DVX_S_STOPPED when a thread
** failed after the host asked the methods to end (the job's time limit, a
** give-up: joinThreads). Not reentrant.
*/
QovStatus PerformTask(QovrskPrivate* q, const ThreadTask* task) {
    if (q != nullptr && q->running != nullptr) return QOVRSK_S_FAILED;
    const QovStatus st = StartTask(q, task);
    return st == QOV_OK ? FinishTask(q) : st;
}

namespace {

/* Whether prepare() would make or move nothing for positions first..first+count-1 of a kind-3 task. */
bool positionBuffersReady(const QovrskPrivate* q, int32_t first, int32_t count) {
    if (q->priceLock == nullptr || count < 1 || first < 0) return false;
    const CubeCtx* c0 = q->cubes;
    const int64_t P = q->shape.expectedPositions;
    if (P >= 0) return P == 0 || (q->positionFlags != nullptr && (c0 == nullptr || c0->secondFlags != nullptr));
    const int64_t last = static_cast<int64_t>(first) + count - 1;
    return last < q->positionFlagsSize && (c0 == nullptr || last < c0->secondFlagsSize);
}

/* Whether a kind-3 batch of positions first..first+count-1 may be handed to the threads while the running task runs. */
bool mayStartBeside(const QovrskPrivate* q, int32_t count, int32_t first) {
    const ThreadTask* r = q->running;
    return r != nullptr && q->runningNext == nullptr && r->kind == TASK_PRICE_POSITION && batchOf(r) > 1 && count > 1 &&
           count <= q->overlapRows && q->stopAsked.load() == 0 && q->abandonTask.load() == 0 &&
           positionBuffersReady(q, first, count);
}

/*
** At a start with nothing running: whether the next batch can run beside
** this one. Rows kept in the threads' own stores (no base cells) are not
** read by the caller while the threads price. Prices folded into base
** cells, without delta-normal pairs, are read from each thread's
** single-row store, which then gets room for two batches. Not with
** mitigation.
*/
void reserveBesideRows(QovrskPrivate* q, const ThreadTask* task) {
    const int32_t n = batchOf(task);
    int32_t rows = 0;
    const bool positions = task->kind == TASK_PRICE_POSITION && n > 1 && q->mitigationCount == 0;
    /*
    ** Without a position count the per-position flags grow by steps as
    ** positions come; a batch beside another must find them grown, so here
    ** they are grown ahead to twice the positions so far.
    */
    if (positions && q->shape.expectedPositions < 0) {
        const int64_t want = 2 * (static_cast<int64_t>(task[n - 1].index) + 1) + QOVRSK_MAX_BATCH;
        const CubeCtx* c0 = q->cubes;
        for (int64_t had = -1; q->positionFlagsSize <= want || (c0 != nullptr && c0->secondFlagsSize <= want);) {
            const int64_t now = q->positionFlagsSize + (c0 != nullptr ? c0->secondFlagsSize : 0);
            if (now == had || want > INT32_MAX || growPositionBuffers(q, static_cast<int32_t>(want)) != QOV_OK) break;
            had = now;
        }
    }
    if (positions && q->shape.baseCells == 0) {
        q->overlapRows = QOVRSK_MAX_BATCH;
        for (int32_t i = 0; i < q->threadCount; ++i) q->threads[i]->rowHalf = 0;
        return;
    }
    if (positions && q->shape.stateGenMethod != 10) {
        rows = n > q->overlapRows ? n : q->overlapRows;
        for (int32_t i = 0; i < q->threadCount && rows > 0; ++i)
            if (qovrskReserveSingleRows(q->threads[i], 2 * rows) != QOV_OK) rows = 0;
    }
    q->overlapRows = rows;
    for (int32_t i = 0; i < q->threadCount; ++i) q->threads[i]->rowHalf = rows;
}

}  // namespace

bool qovrskMayStartBeside(const QovrskPrivate* q, int32_t positions, int32_t first) {
    return q != nullptr && q->threads != nullptr && mayStartBeside(q, positions, first);
}

QovStatus StartTask(QovrskPrivate* q, const ThreadTask* task) {
    if (q == nullptr || task == nullptr || q->threads == nullptr) return QOVRSK_S_FAILED;
    const uint32_t kind = task->kind;
    /* a second task only as a kind-3 batch beside a running one */
    const bool beside = q->running != nullptr;
    if (beside && (kind != TASK_PRICE_POSITION || !mayStartBeside(q, batchOf(task), task->index)))
        return QOVRSK_S_FAILED;
    if (kind > TASK_INPUT_METHODS) return QOVRSK_S_REFUSED;
    QovStatus st = prepare(q, task);
    if (st != QOV_OK) return st;
    const int32_t T = q->threadCount;
    for (int32_t i = 0; i < T && !beside; ++i) {
        ThreadCtx* t = q->threads[i];
        t->task = task;
        t->taskExecutor = task->executor;
        if (kind == TASK_COV_ACCUMULATE) ++t->rowsAccumulated;
        if (kind == TASK_COV_ELIMINATE) t->pivotAccepted = 0;
        if (i == 0 && (kind == TASK_MARKET_STATES || kind == TASK_SUPPLIED_STATES || kind == TASK_DELTA_NORMAL)) {
            st = PrepareBaseCase(q, task);
            if (st != QOV_OK) return st;
        }
    }
    if (((TASK_DISPATCHED >> kind) & 1u) == 0) return QOVRSK_S_FAILED;
    if (beside) {
        /* whether a thread was stopped before it is known when the task before it ends */
        q->runningNext = task;
    } else {
        /* a thread stopped by an earlier fault makes this task -1; the faulting task itself reports its failure */
        bool stoppedBefore = false;
        for (int32_t i = 0; i < T; ++i) stoppedBefore = stoppedBefore || q->threads[i]->stopFlag != 0;
        q->running = task;
        q->runningStoppedBefore = stoppedBefore ? 1 : 0;
        q->nextAbandoned = 0;
        q->abandonTask.store(0);
        reserveBesideRows(q, task);
    }
    /*
    ** The thread pinned to the processor the caller runs on is told last: it
    ** would take that processor at once, and the caller would wait for
    ** another before it told the threads after it.
    */
    const uint32_t number = q->startedTasks++;
    const int32_t here = sched_getcpu() + 1;
    int32_t last = -1;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        t->slots[number & 1u] = task;
        t->posted.store(number + 1, std::memory_order_release);
        if (here > 0 && last < 0 && t->pinnedCpu.load(std::memory_order_relaxed) == here) {
            last = i;
            continue;
        }
        t->goEvent->post(t->goEvent, 0);
    }
    if (last >= 0) q->threads[last]->goEvent->post(q->threads[last]->goEvent, 0);
    return QOV_OK;
}

QovStatus FinishTask(QovrskPrivate* q) {
    if (q == nullptr || q->running == nullptr) return QOVRSK_S_FAILED;
    const ThreadTask* task = q->running;
    const uint32_t kind = task->kind;
    const bool stoppedBefore = q->runningStoppedBefore != 0;
    /* a batch begun beside one that then failed: it would not have begun, so nothing of it counts */
    const bool abandoned = q->nextAbandoned != 0;
    const int32_t T = q->threadCount;
    const int32_t n = batchOf(task) < QOVRSK_MAX_BATCH ? batchOf(task) : QOVRSK_MAX_BATCH;
    const uint32_t number = q->finishedTasks;
    const int32_t parity = static_cast<int32_t>(number & 1u);
    joinThreads(q, T, parity != 0 ? q->doneEventsOdd : q->doneEvents);
    ++q->finishedTasks;
    q->running = q->runningNext;
    q->runningNext = nullptr;
    q->nextAbandoned = 0;
    q->batchFinished = 0;
    if (kind == TASK_POSTVAR_QUERY) PostvarQueryFinish(q);
    QovStatus st = QOV_OK;
    int32_t whole = n;   /* the leading positions every thread priced */
    bool stoppedAfter = false;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        QOVEvent* done = parity != 0 ? t->doneEventOdd : t->doneEvent;
        const auto v = static_cast<QovStatus>(done->read(done));
        done->reset(done);
        const bool stopped = t->stopAtEnd[parity] != 0;
        stoppedAfter = stoppedAfter || stopped;
        if (abandoned) continue;
        if (v != QOV_OK) {
            st = QOVRSK_S_FAILED;
            if (kind == TASK_PRICE_POSITION || kind == TASK_PRICE_STRESSES) {
                if (v == QOV_S_NOMEM) t->outOfMemory = 1;
                else t->failed = 1;
            }
            if (n > 1 && t->batchDoneOf[parity] < whole) whole = t->batchDoneOf[parity];
        }
        if (stoppedBefore && stopped) {
            st = QOVRSK_S_REFUSED;
            if (n > 1) whole = 0;
        }
        if (kind == TASK_COV_ELIMINATE && st == QOV_OK && t->pivotAccepted != 0) st = QOVRSK_S_PIVOT;
    }
    /* the task begun beside this one: its threads' stop flags as they were when this one ended */
    if (q->running != nullptr) q->runningStoppedBefore = stoppedAfter ? 1 : 0;
    /* a failure ends the task begun beside this one too, where it is */
    auto settle = [&](QovStatus result) {
        if (result != QOV_OK && q->running != nullptr) {
            q->nextAbandoned = 1;
            uint32_t none = 0;
            q->abandonTask.compare_exchange_strong(none, number + 2);
        }
        return result;
    };
    if (abandoned) return settle(q->stopAsked.load() != 0 ? DVX_S_STOPPED : QOVRSK_S_FAILED);
    /* a task that failed after the host asked its methods to end was stopped */
    if (st != QOV_OK && q->stopAsked.load() != 0) return settle(DVX_S_STOPPED);
    if ((kind == TASK_PRICE_POSITION || kind == TASK_DRIVER_VALUES) && q->cubes != nullptr &&
        q->cubes[0].positionFlags == nullptr)
        q->cubes[0].positionFlags = q->positionFlags;
    if (kind == TASK_PRICE_POSITION && q->shape.baseCells != 0 && q->mitigationCount == 0) {
        /*
        ** The position into its base cell, whose status is the task's; the
        ** threads' failed and out-of-memory flags keep their own story. Of a
        ** batch, each position every thread priced goes in, in order, from
        ** the rows the threads kept for it; the first failed one and those
        ** after it stay out, and the task failed.
        */
        if (n > 1 && whole < n && st == QOV_OK) st = QOVRSK_S_FAILED;
        if (n == 1) st = QOV_OK;
        for (int32_t k = 0; k < whole; ++k) {
            const ThreadTask* one = task + k;
            auto* keys = static_cast<LevKey*>(one->extra);
            if (keys == nullptr) {
                ThreadCtx* t0 = q->threads[0];
                if (t0->journal != nullptr)
                    qovlMessageToJnl(t0->journal, QOV_LVL_ERROR, L"There is no level key of position %d for its base cell.",
                                     0, one->index);
                st = QOVRSK_S_FAILED;
                break;
            }
            if (n > 1)
                for (int32_t i = 0; i < T; ++i) q->cellRows[i] = q->threads[i]->batchRows[parity][k];
            const int32_t p = one->index;
            const int32_t flag = q->positionFlags != nullptr && p >= 0 && p < q->positionFlagsSize ? q->positionFlags[p] : 0;
            const QovStatus cell = PricesRowsToBaseCell(keys, q, flag, p, n > 1 ? q->cellRows : nullptr);
            if (cell != QOV_OK) {
                st = cell;
                break;
            }
            q->batchFinished = k + 1;
        }
        return settle(st);
    }
    q->batchFinished = n > 1 ? whole : (st == QOV_OK ? 1 : 0);
    return settle(st);
}

/* Stops and destroys every thread; the events stay for CleanQovrsk. Copes with threads never started. */
QovStatus KillThreads(QovrskPrivate* q) {
    if (q == nullptr || q->threads == nullptr) return QOV_OK;
    QOVHandle* h = q->host;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr) continue;
        if (t->thread != nullptr && t->running != 0 && t->stopped == 0 && t->goEvent != nullptr) {
            t->goEvent->post(t->goEvent, -1);
            h->qovWait(h, nullptr, 1, &t->endEvent, nullptr, QOV_WAIT_ALL, 0);
        }
        QOVEvent* resets[4] = {t->doneEvent, t->goEvent, t->startEvent, t->doneEventOdd};
        for (QOVEvent* e : resets)
            if (e != nullptr) e->reset(e);
        if (t->thread != nullptr) {
            t->thread->end(t->thread, nullptr, nullptr);
            if (t->endEvent != nullptr) {
                h->qovWait(h, nullptr, 1, &t->endEvent, nullptr, QOV_WAIT_ALL, 0);
                t->endEvent->reset(t->endEvent);
            }
            t->thread->destroy(t->thread);
            t->thread = nullptr;
        } else if (t->endEvent != nullptr) {
            t->endEvent->reset(t->endEvent);
        }
        t->stopped = 1;
        t->running = 0;
    }
    return QOV_OK;
}

/* The loop of one pricing thread: pin, register the fault handler, then run tasks until told to stop. */
uint32_t ThreadMain(ThreadCtx* t) {
    QOVHandle* h = t->owner->host;
    pinThread(t);
    QOVThread* self = h->qovThreadSelf(h);
    if (t->exceptionHandle == 0 && self != nullptr && self->registerFault(self, ExceptionHandler, t) == QOV_OK)
        t->exceptionHandle = 1;
    for (;;) {
        /* the tasks handed over are run in order; only when none is waiting does the thread sleep */
        if (t->taken == t->posted.load(std::memory_order_acquire)) {
            h->qovWait(h, self, 1, &t->goEvent, nullptr, QOV_WAIT_ALL, 0);
            const int32_t go = t->goEvent->read(t->goEvent);
            t->goEvent->reset(t->goEvent);
            if (go != 0) {
                if (t->exceptionHandle != 0 && self != nullptr) self->releaseFault(self);
                t->exceptionHandle = 0;
                t->stopped = 1;
                return QOVRSK_S_FAILED;
            }
            continue;
        }
        const int32_t parity = static_cast<int32_t>(t->taken & 1u);
        t->task = t->slots[parity];
        t->taskExecutor = t->task->executor;
        t->rowParity = parity;
        ++t->taken;
        const QovStatus st = runTask(t);
        t->batchDoneOf[parity] = t->batchDone;
        t->stopAtEnd[parity] = t->stopFlag;
        QOVEvent* done = parity != 0 ? t->doneEventOdd : t->doneEvent;
        done->post(done, static_cast<int32_t>(st));
    }
}
