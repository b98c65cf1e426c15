/*
** The statistics driver of the General (module ostrelgt): the job of a
** row, and the pool of statistics threads of one ComputeStatistics call
** with its row order, waves and fault recovery. The binding and moving of
** rows, the densities with points, the row conversions and the query in
** progress as a row source have files of their own (ostrelgt_*). The
** General's by-state execution calls ComputeStatistics with the query in
** progress, which drives the rows of the query through the same driver.
*/
#include "ostrelgt.h"

#include <csetjmp>
#include <csignal>
#include <cstring>

#include "grid/stats/ostrelgt_internal.h"
#include "grid/stats/qovstdelta.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstsort.h"
#include "grid/stats/qovstvar.h"
#include "grid/query/ostrelgq.h"
#include "support/qovmtrack.h"

using namespace ostrelgt_internal;

namespace {

constexpr int32_t kJumpBytes = 200;
static_assert(STATS_VROW_COUNT == offsetof(OSTREL_VALUEROW, valueCount));
static_assert(STATS_VROW_MISSING == offsetof(OSTREL_VALUEROW, missingValues));
static_assert(STATS_DROW_POINTS == offsetof(OSTREL_DENSITYROW, pointCount));
static_assert(STATS_DROW_ARRAYS == offsetof(OSTREL_DENSITYROW, xRef));
static_assert(sizeof(sigjmp_buf) <= kJumpBytes);

/* ------------------------------------------------------------ Row order */

/* Control of one ComputeStatistics call. */
struct StatsControl {
    StatsRowSource* src;    /* the rows */
    int32_t threadCount;    /* contexts and threads */
    int32_t currentRow;     /* row handed out next */
    int32_t slice;          /* j of the current row, -1 before the first */
    int32_t outVar;         /* i of the current row, -1 before the first */
    int32_t set;            /* set of the current row */
    int32_t wrapped;        /* var-major: the output-variable counter just returned to 0 */
    int32_t setStart;       /* the last advance reached or passed the first row of a set */
    QOVPool* pool;          /* "StatPool": the contexts and the done-event list */
    StatsContext* contexts; /* threadCount contexts */
    QOVEvent** doneEvents;  /* the busy contexts' done events of a wave */
};

/* One step of the counters in the call's order; the row it names. */
int32_t stepRow(StatsControl* c) {
    const StatsRowSource* s = c->src;
    if (c->outVar < 0 || c->slice < 0) {
        c->outVar = c->slice = 0;
    } else if (s->varMajor) {
        if (++c->outVar == s->outVarCount) {
            c->outVar = 0;
            c->wrapped = 1;
            if (++c->slice == s->sliceCount) {
                c->slice = 0;
                ++c->set;
            }
        }
    } else if (++c->slice == s->sliceCount) {
        c->slice = 0;
        if (++c->outVar == s->outVarCount) {
            c->outVar = 0;
            ++c->set;
        }
    }
    const int64_t o = s->outVarCount;
    const int64_t row = static_cast<int64_t>(c->set) * o * s->sliceCount + c->outVar + o * c->slice;
    return row > s->rowCount ? s->rowCount : static_cast<int32_t>(row);
}

/* Advance to the next row, passing over the rows the query side marks; stores its entry. */
void advance(StatsControl* c) {
    StatsRowSource* s = c->src;
    c->wrapped = 0;
    c->setStart = 0;
    const int64_t perSet = static_cast<int64_t>(s->outVarCount) * s->sliceCount;
    int32_t row = stepRow(c);
    if (perSet > 0 && row % perSet == 0) c->setStart = 1;
    while (row < s->rowCount && s->passOver && s->passOver(s, row)) {
        row = stepRow(c);
        if (perSet > 0 && row % perSet == 0) c->setStart = 1;
    }
    c->currentRow = row;
    s->contribEntry = c->outVar + s->outVarCount * c->slice;
}

/* ------------------------------------------------------- Thread and faults */

/*
** Fault handler of a statistics thread: an arithmetic fault resumes the
** job at the context's recovery point. Any other fault is not resumed (the
** process ends as for an unhandled fault), so no result computed from
** damaged memory leaves it.
*/
int32_t ExceptionHandler(QOVFaultRec* rec, int32_t code, void* arg) {
    auto* ctx = static_cast<StatsContext*>(arg);
    if (!((code >= 1 && code <= 8) || code == 100 + SIGFPE)) return 2;
    ctx->sortStatus = 1;
    ctx->faultCode = code;
    rec->resume(rec, ctx->jumpBuffer, code);
    return 2;
}

/*
** The row's job between the recovery point and the done event; nothing
** with a destructor lives in this frame. After a fault the 38 statistics
** become .B (codes 1 to 5) or the standard missing value and the job ends
** with 0.
*/
__attribute__((noinline)) int32_t runGuarded(StatsContext* ctx) {
    if (sigsetjmp(*static_cast<sigjmp_buf*>(ctx->jumpBuffer), 1) != 0) {
        const uint64_t bits =
            ctx->faultCode >= 1 && ctx->faultCode <= 5 ? QOVSTATS_MISSING_B_BITS : QOVSTATS_MISSING_BITS;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        for (double& s : ctx->statSlots) s = v;
        ctx->sortStatus = 0;
        return 0;
    }
    return ctx->source->job ? ctx->source->job(ctx) : StatsRunJob(ctx);
}

/* Entry of a statistics thread "ostrelThread": jobs until the go event carries -1. */
int32_t ThreadMainStat(void* arg) {
    auto* ctx = static_cast<StatsContext*>(arg);
    QOVHandle* h = ctx->source->host;
    QOVThread* self = h->qovThreadSelf(h);
    if (!ctx->faultRegistered && self && self->registerFault(self, ExceptionHandler, ctx) == QOV_OK)
        ctx->faultRegistered = 1;
    for (;;) {
        h->qovWait(h, self, 1, &ctx->goEvent, nullptr, QOV_WAIT_ALL, 0);
        const int32_t go = ctx->goEvent->read(ctx->goEvent);
        ctx->goEvent->reset(ctx->goEvent);
        if (go != 0) break;
        const int32_t st = ctx->skipRow ? 0 : runGuarded(ctx);
        ctx->doneEvent->post(ctx->doneEvent, st);
    }
    if (ctx->faultRegistered && self) self->releaseFault(self);
    ctx->faultRegistered = 0;
    ctx->threadEnded = 1;
    return 0;
}

/* The context's events, recovery point and thread, each made once per call. */
QovStatus equipContext(StatsControl* c, StatsContext* ctx) {
    QOVHandle* h = c->src->host;
    const QOVEventParams ep{};
    QOVEvent** events[4] = {&ctx->exitEvent, &ctx->goEvent, &ctx->doneEvent, &ctx->startEvent};
    for (QOVEvent** e : events)
        if (*e == nullptr && h->qovEventCreate(h, &ep, e) != QOV_OK) return kNoMem;
    if (ctx->jumpBuffer == nullptr) {
        ctx->jumpBuffer = qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, kJumpBytes, 0);
        if (ctx->jumpBuffer == nullptr) return kNoMem;
    }
    if (ctx->thread != nullptr) return QOV_OK;
    QOVThreadParams tp{};
    tp.entry = ThreadMainStat;
    tp.arg = ctx;
    tp.startEvent = ctx->startEvent;
    tp.exitEvent = ctx->exitEvent;
    tp.flags = QOV_THREAD_WORKER;
    ctx->threadEnded = 0;
    if (h->qovThreadCreate(h, &tp, L"ostrelThread", &ctx->thread) != QOV_OK || ctx->thread == nullptr) {
        ctx->thread = nullptr;
        return kFailed;
    }
    if (ctx->startEvent->post(ctx->startEvent, 0) != QOV_OK) return kNoMem;
    ctx->threadStarted = 1;
    ctx->excludeKind6 = c->src->excludeKind6;
    return QOV_OK;
}

/* Ends every context's thread and gives up its events and pool. */
void shutdown(StatsControl* c) {
    QOVHandle* h = c->src->host;
    for (int32_t k = 0; c->contexts && k < c->threadCount; ++k) {
        StatsContext* ctx = &c->contexts[k];
        if (ctx->threadStarted && !ctx->threadEnded) {
            ctx->goEvent->post(ctx->goEvent, -1);
            h->qovWait(h, nullptr, 1, &ctx->exitEvent, nullptr, QOV_WAIT_ALL, 0);
        }
        QOVEvent* resets[3] = {ctx->doneEvent, ctx->goEvent, ctx->startEvent};
        for (QOVEvent* e : resets)
            if (e) e->reset(e);
        if (ctx->thread) {
            ctx->thread->end(ctx->thread, nullptr, nullptr);
            h->qovWait(h, nullptr, 1, &ctx->exitEvent, nullptr, QOV_WAIT_ALL, 0);
            ctx->exitEvent->reset(ctx->exitEvent);
            ctx->thread->destroy(ctx->thread);
            ctx->thread = nullptr;
        } else if (ctx->exitEvent) {
            ctx->exitEvent->reset(ctx->exitEvent);
        }
        ctx->threadEnded = 1;
        ctx->threadStarted = 0;
    }
    for (int32_t k = 0; c->contexts && k < c->threadCount; ++k) {
        StatsContext* ctx = &c->contexts[k];
        StatsEndDensity(ctx);
        if (ctx->ctxPool) ctx->ctxPool->destroy(ctx->ctxPool);
        ctx->ctxPool = nullptr;
        ctx->valueVector = ctx->diffBuffer = ctx->portfolioOrder = ctx->rankedValues = nullptr;
        ctx->portfolioOrderCapacity = ctx->rankedCapacity = 0;
        ctx->statsCurrent = nullptr;
        ctx->keptStats[0] = ctx->keptStats[1] = nullptr;
        ctx->currentUser = nullptr;
        ctx->currentUserCount = 0;
        ctx->jumpBuffer = nullptr;
        QOVEvent** events[4] = {&ctx->exitEvent, &ctx->goEvent, &ctx->doneEvent, &ctx->startEvent};
        for (QOVEvent** e : events) {
            if (*e) (*e)->destroy(*e);
            *e = nullptr;
        }
    }
    if (c->pool) c->pool->destroy(c->pool);
    c->pool = nullptr;
}

/*
** One wave: bind up to threadCount rows, run them, move the results in
** context order. Sets *handed to the rows handed out; the wave's status.
*/
QovStatus wave(StatsControl* c, int32_t* handed) {
    StatsRowSource* s = c->src;
    *handed = 0;
    for (int32_t k = 0; k < c->threadCount; ++k) {
        StatsContext* ctx = &c->contexts[k];
        for (double& v : ctx->statSlots) v = 0.0;
        ctx->ctxNumber = k;
        ctx->busy = 0;
        ctx->sortStatus = 0;
    }
    for (int32_t k = 0; k < c->threadCount && c->currentRow < s->rowCount; ++k) {
        StatsContext* ctx = &c->contexts[k];
        ctx->source = s;
        ctx->rowIndex = c->currentRow;
        ctx->jobKind = s->queryKind;
        ctx->busy = 1;
        if (s->bind(s, ctx, c->currentRow) != 0) return kNoMem;
        ++*handed;
        const QovStatus st = equipContext(c, ctx);
        if (st != QOV_OK) return st;
        advance(c);
        if (s->varMajor && c->wrapped) break;
        /* ranked values: a set's rows hand its vectors to the programs, which must stay until its rows ran */
        if (s->rankedSets && c->setStart) break;
    }
    if (*handed == 0) return QOV_OK;
    int32_t busy = 0;
    for (int32_t k = 0; k < c->threadCount; ++k) {
        StatsContext* ctx = &c->contexts[k];
        if (!ctx->busy) continue;
        if (ctx->goEvent->post(ctx->goEvent, 0) != QOV_OK) return kNoMem;
        c->doneEvents[busy++] = ctx->doneEvent;
    }
    QOVHandle* h = s->host;
    QovStatus st = h->qovWait(h, nullptr, busy, c->doneEvents, nullptr, QOV_WAIT_ALL, 0);
    for (int32_t k = 0; k < c->threadCount; ++k) {
        StatsContext* ctx = &c->contexts[k];
        if (!ctx->busy) continue;
        if (ctx->doneEvent->test(ctx->doneEvent)) {
            const int32_t v = ctx->doneEvent->read(ctx->doneEvent);
            ctx->doneEvent->reset(ctx->doneEvent);
            if (v != 0) st = kFailed;
        }
        if (ctx->sortStatus != 0) st = 0xFFFFFFFFu;
        /* a row whose results cannot be kept (a density's arrays) fails the wave */
        if (!ctx->skipRow && s->move(s, ctx) != 0 && st == QOV_OK) st = kNoMem;
    }
    return st;
}

/* A query of one row: bound, computed and moved on the calling thread, without threads. */
QovStatus singleRow(StatsRowSource* s) {
    StatsContext ctx{};
    ctx.source = s;
    ctx.jobKind = s->queryKind;
    ctx.excludeKind6 = s->excludeKind6;
    ctx.busy = 1;
    StatsControl c{};
    c.src = s;
    c.outVar = c.slice = -1;
    advance(&c);
    QovStatus st = QOV_OK;
    if (c.currentRow < s->rowCount) {
        ctx.rowIndex = c.currentRow;
        st = static_cast<QovStatus>(s->bind(s, &ctx, c.currentRow));
        if (st == QOV_OK && !ctx.skipRow) {
            st = static_cast<QovStatus>(s->job ? s->job(&ctx) : StatsRunJob(&ctx));
            if (s->move(s, &ctx) != 0 && st == QOV_OK) st = kNoMem;
        }
    }
    StatsEndDensity(&ctx);
    if (ctx.ctxPool) ctx.ctxPool->destroy(ctx.ctxPool);
    return st;
}

}  // namespace

extern "C" int32_t CountValues(StatsContext* ctx) {
    int32_t missing = 0;
    for (int32_t i = 0; i < ctx->valueCount; ++i) missing += ctx->valueVector[i] != ctx->valueVector[i] ? 1 : 0;
    ctx->missingCount = missing;
    return 0;
}

extern "C" int32_t StatsRunJob(StatsContext* ctx) {
    if (ctx->skipRow) return 0;
    if (ctx->jobKind == STATS_JOB_VALUES) return CountValues(ctx);
    if (ctx->jobKind != STATS_JOB_STATISTICS && ctx->jobKind != STATS_JOB_PREPASS) return 0;
    if (ctx->deltaNormal != nullptr) return DeltanormalStatistics(ctx);
    int32_t rc = ctx->momentsOnly ? BasicStatistics(ctx) : AllQuantiles(ctx);
    if (rc == 0) rc = FinishStatistics(ctx);
    return rc;
}

extern "C" int32_t ComputeStatistics(StatsRowSource* src) {
    if (src->rowCount <= 0) return 0;
    if (src->host == nullptr || src->bind == nullptr || src->move == nullptr) return static_cast<int32_t>(kFailed);
    if (src->rowCount == 1) return static_cast<int32_t>(singleRow(src));
    StatsControl c{};
    c.src = src;
    c.threadCount = src->threadCount > 0 ? src->threadCount : 1;
    c.outVar = c.slice = -1;
    QOVHandle* h = src->host;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    c.pool = h->qovPoolCreate(h, &pp, L"StatPool", nullptr);
    QovStatus st = QOV_OK;
    if (c.pool == nullptr) return static_cast<int32_t>(kNoMem);
    c.contexts = static_cast<StatsContext*>(qovmAllocTracker(
        __FILE__, __LINE__, c.pool, static_cast<uint64_t>(c.threadCount) * sizeof(StatsContext), QOV_ALLOC_ZERO));
    c.doneEvents = static_cast<QOVEvent**>(qovmAllocTracker(
        __FILE__, __LINE__, c.pool, static_cast<uint64_t>(c.threadCount) * sizeof(QOVEvent*), QOV_ALLOC_ZERO));
    if (c.contexts == nullptr || c.doneEvents == nullptr) {
        st = kNoMem;
    } else {
        advance(&c);
        for (;;) {
            int32_t handed = 0;
            st = wave(&c, &handed);
            if (st != QOV_OK || handed == 0) break;
            if (src->afterWave != nullptr) st = static_cast<QovStatus>(src->afterWave(src, c.contexts, c.threadCount));
            if (st != QOV_OK) break;
        }
    }
    shutdown(&c);
    return static_cast<int32_t>(st);
}

extern "C" uint8_t IsTopSP(const int32_t* classIndexes, int32_t classVarCount) {
    for (int32_t i = 0; i < classVarCount; ++i)
        if (classIndexes[i] != -2) return 0;
    return 1;
}
