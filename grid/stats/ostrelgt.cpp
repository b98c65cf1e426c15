/*
** The statistics driver of the General (module ostrelgt): binding a row's
** values to a statistics context, the job of a row, the pool of statistics
** threads of one ComputeStatistics call with its row order, waves and fault
** recovery, and the move of a row's statistics back into its result row.
** The General's by-state execution calls ComputeStatistics with the query
** in progress, which drives the rows of the query through the same driver.
*/
#include "ostrelgt.h"

#include <csetjmp>
#include <cmath>
#include <csignal>
#include <cstring>
#include <utility>

#include "density/dunmor.h"
#include "grid/control/ostrelrows.h"
#include "grid/control/ostreltypes.h"
#include "grid/stats/qovstdelta.h"
#include "grid/stats/qovstnorm.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstsort.h"
#include "grid/stats/qovstuser.h"
#include "grid/stats/qovstvar.h"
#include "support/zsort.h"
#include "qov/kernel.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqexp.h"
#include "grid/query/ostrelgqparm.h"
#include "support/qovext.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

constexpr QovStatus kNoMem = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;
constexpr int32_t kJumpBytes = 200;
static_assert(STATS_VROW_COUNT == offsetof(OSTREL_VALUEROW, valueCount));
static_assert(STATS_VROW_MISSING == offsetof(OSTREL_VALUEROW, missingValues));
static_assert(STATS_DROW_POINTS == offsetof(OSTREL_DENSITYROW, pointCount));
static_assert(STATS_DROW_ARRAYS == offsetof(OSTREL_DENSITYROW, xRef));
static_assert(sizeof(sigjmp_buf) <= kJumpBytes);

int32_t hdrInt(const uint8_t* h, int32_t off) {
    int32_t v;
    std::memcpy(&v, h + off, sizeof v);
    return v;
}
double hdrDouble(const uint8_t* h, int32_t off) {
    double v;
    std::memcpy(&v, h + off, sizeof v);
    return v;
}

/* ------------------------------------------------------------ Row order */

/* Control of one ComputeStatistics call. */
struct StatsControl {
    StatsRowSource* src;       /* the rows */
    int32_t threadCount;       /* contexts and threads */
    int32_t currentRow;        /* row handed out next */
    int32_t slice;             /* j of the current row, -1 before the first */
    int32_t outVar;            /* i of the current row, -1 before the first */
    int32_t set;               /* set of the current row */
    int32_t wrapped;           /* var-major: the output-variable counter just returned to 0 */
    int32_t setStart;          /* the last advance reached or passed the first row of a set */
    QOVPool* pool;             /* "StatPool": the contexts and the done-event list */
    StatsContext* contexts;    /* threadCount contexts */
    QOVEvent** doneEvents;     /* the busy contexts' done events of a wave */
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
        const uint64_t bits = ctx->faultCode >= 1 && ctx->faultCode <= 5 ? QOVSTATS_MISSING_B_BITS : QOVSTATS_MISSING_BITS;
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

namespace {

/* A work array of the context grown to at least n doubles from its pool (only ever grown). */
bool grow(StatsContext* ctx, double** buffer, int32_t* capacity, int32_t n) {
    if (*buffer != nullptr && *capacity >= n) return true;
    double* b = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, static_cast<uint64_t>(n) * sizeof(double), 0));
    if (b == nullptr) return false;
    if (*buffer != nullptr) ctx->ctxPool->free(ctx->ctxPool, *buffer);
    *buffer = b;
    *capacity = n;
    return true;
}

}  // namespace

extern "C" int32_t StatsBindRow(StatsContext* ctx, QOVHandle* host, const StatsRowBinding* b) {
    if (ctx->ctxPool == nullptr) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ctx->ctxPool = host->qovPoolCreate(host, &pp, L"StatCtxPool", nullptr);
        if (ctx->ctxPool == nullptr) return static_cast<int32_t>(kNoMem);
    }
    const uint8_t* hdr = b->header;
    const int32_t flags = hdrInt(hdr, STATS_HDR_FLAGS);
    ctx->outVarIndex = hdrInt(hdr, STATS_HDR_OUTVAR);
    ctx->outVarFlags = b->outVarFlags;
    ctx->statsSettings = b->settings;
    ctx->momentsOnly = ctx->presummed = b->baseCellMarked && !(flags & (0x20000 | 0x1000)) ? 1 : 0;
    ctx->skipRow = (flags & 0xFF) == 1 ? 1 : 0;
    if (ctx->skipRow) return 0;
    if (ctx->jobKind == STATS_JOB_VALUES) {
        /* a value row is counted where it stands */
        ctx->valueVector = const_cast<double*>(b->values);
        ctx->valueCapacity = 0;
        ctx->valueCount = b->stateCount;
        ctx->missingCount = 0;
        ctx->baseValue = b->values[b->stateCount];
        if (ctx->momentsOnly) {
            const double miss = qovstatsMissing();
            for (int32_t i = 0; i < ctx->valueCount; ++i) ctx->valueVector[i] = miss;
        }
        return 0;
    }

    const int32_t room = b->valuesPerRow > b->stateCount ? b->valuesPerRow : b->stateCount;
    if (ctx->valueVector == nullptr || ctx->valueCapacity < room) {
        ctx->valueVector = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, static_cast<uint64_t>(room) * sizeof(double), 0));
        if (ctx->valueVector == nullptr) return static_cast<int32_t>(kNoMem);
        ctx->valueCapacity = room;
    }
    std::memcpy(ctx->valueVector, b->values, static_cast<size_t>(b->stateCount) * sizeof(double));
    ctx->missingCount = 0;
    ctx->valueCount = b->stateCount;
    ctx->baseValue = b->values[b->stateCount];
    const int32_t ninst = hdrInt(hdr, STATS_HDR_NINST);
    InitializeStats(ctx, ninst, hdrDouble(hdr, STATS_HDR_EXPIRE), hdrDouble(hdr, STATS_HDR_ALERT));
    ctx->noneValued = hdrDouble(hdr, STATS_HDR_UNVALUED) == static_cast<double>(ninst) ? 1 : 0;
    /* a row of a delta-normal cube: its K sensitivities, and room for their weighted exposures */
    const bool statistics = ctx->jobKind == STATS_JOB_STATISTICS || ctx->jobKind == STATS_JOB_PREPASS ||
                            ctx->jobKind == STATS_JOB_DENSITY;
    ctx->deltaNormal = statistics && b->deltaNormal != nullptr && b->deltaNormal->factors > 0 ? b->deltaNormal : nullptr;
    if (ctx->deltaNormal != nullptr && (ctx->deltaBuffer == nullptr || ctx->deltaCapacity < ctx->deltaNormal->factors)) {
        const int32_t K = ctx->deltaNormal->factors;
        ctx->deltaBuffer = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, static_cast<uint64_t>(K) * sizeof(double), 0));
        if (ctx->deltaBuffer == nullptr) return static_cast<int32_t>(kNoMem);
        ctx->deltaCapacity = K;
    }
    /* the row's distortion measures and user statistics, missing until they are computed */
    ctx->distortions = statistics && ctx->jobKind != STATS_JOB_DENSITY ? b->distortions : nullptr;
    ctx->userStats = statistics && ctx->jobKind != STATS_JOB_DENSITY ? b->userStats : nullptr;
    ctx->outVarEntry = b->outVarEntry;
    ctx->ownHorizonShift = 0;
    const int32_t users = (ctx->distortions != nullptr ? ctx->distortions->count : 0) + (ctx->userStats != nullptr ? ctx->userStats->count : 0);
    ctx->userValueCount = 0;
    if (users > 0 && (ctx->userValues == nullptr || ctx->userValueCapacity < users)) {
        ctx->userValues = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, static_cast<uint64_t>(users) * sizeof(double), 0));
        ctx->userValueCapacity = ctx->userValues != nullptr ? users : 0;
        if (ctx->userValues == nullptr) return static_cast<int32_t>(kNoMem);
    }
    for (int32_t u = 0; u < users; ++u) ctx->userValues[u] = qovstatsMissing();
    ctx->userValueCount = users;
    /* no row takes the contribution links or the other sources' values of the row before it */
    ctx->contrib = nullptr;
    ctx->isTopPortfolio = 0;
    ctx->diffCount = ctx->portfolioOrderCount = 0;
    ctx->boundCount = ctx->valueCount;
    ctx->keptStats[0] = ctx->keptStats[1] = nullptr;
    const int32_t needs = (ctx->distortions != nullptr ? ctx->distortions->sources : 0) |
                          (ctx->userStats != nullptr ? ctx->userStats->sources : 0);
    if (users > 0 && (needs & STATS_NEEDS_RANKED) != 0 && !grow(ctx, &ctx->rankedValues, &ctx->rankedCapacity, room))
        return static_cast<int32_t>(kNoMem);
    if (ctx->momentsOnly) return 0;

    if ((ctx->jobKind == STATS_JOB_STATISTICS || ctx->jobKind == STATS_JOB_PREPASS) && b->linkContrib) {
        ctx->isTopPortfolio = b->isTopPortfolio ? 1 : 0;
        ctx->contrib = b->contrib;
        ctx->contribEntry = ctx->source ? ctx->source->contribEntry : 0;
        if (!grow(ctx, &ctx->diffBuffer, &ctx->diffCapacity, room)) return static_cast<int32_t>(kNoMem);
        if (users > 0 && (needs & STATS_NEEDS_PORTFOLIO_ORDER) != 0 &&
            !grow(ctx, &ctx->portfolioOrder, &ctx->portfolioOrderCapacity, room))
            return static_cast<int32_t>(kNoMem);
    }
    StatsSetLevels(ctx);
    return 0;
}

extern "C" void StatsMoveRow(const StatsContext* ctx, uint8_t* row, int32_t userCount) {
    if (ctx->skipRow) return;
    std::memcpy(row + STATS_HDR_BASE, &ctx->baseValue, sizeof(double));
    std::memcpy(row + STATS_HDR_BYTES, ctx->statSlots, sizeof ctx->statSlots);
    const uint64_t miss = QOVSTATS_MISSING_BITS;
    for (int32_t u = 0; u < userCount; ++u) {
        uint8_t* at = row + STATS_HDR_BYTES + (STATS_BUILTIN + u) * sizeof(double);
        if (u < ctx->userValueCount && ctx->userValues != nullptr) std::memcpy(at, &ctx->userValues[u], sizeof(double));
        else std::memcpy(at, &miss, sizeof miss);
    }
    /* the same statistics where the programs' GET_STATISTIC reads them from the set's later horizons */
    const int32_t moved = STATS_BUILTIN + (userCount > 0 ? userCount : 0);
    for (double* kept : ctx->keptStats) {
        if (kept == nullptr) continue;
        const int32_t n = moved < ctx->keptDoubles ? moved : ctx->keptDoubles;
        std::memcpy(kept, row + STATS_HDR_BYTES, static_cast<size_t>(n) * sizeof(double));
        for (int32_t k = n; k < ctx->keptDoubles; ++k) std::memcpy(&kept[k], &miss, sizeof miss);
    }
}

extern "C" void StatsMoveValueRow(const StatsContext* ctx, uint8_t* row) {
    if (ctx->skipRow) return;
    std::memcpy(row + STATS_HDR_BASE, &ctx->baseValue, sizeof(double));
    std::memcpy(row + STATS_VROW_COUNT, &ctx->valueCount, sizeof(int32_t));
    std::memcpy(row + STATS_VROW_MISSING, &ctx->missingCount, sizeof(int32_t));
}

namespace {

/* The first n entries of the x and value arrays of a P&L-vector row, reversed in place. */
void reverseTwo(double* x, double* v, int32_t n) {
    for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
        std::swap(x[i], x[j]);
        std::swap(v[i], v[j]);
    }
}

}  // namespace

extern "C" int32_t StatsMovePLVector(const StatsContext* ctx, uint8_t* row, QOVPool* pool, int32_t order) {
    if (ctx->skipRow) return 0;
    std::memcpy(row + STATS_HDR_BASE, &ctx->statSlots[ST_VALUE], sizeof(double));
    const double np = ctx->statSlots[ST_NUMPRICE];
    int32_t count = np == np && np > 0 ? static_cast<int32_t>(np) : 0;
    if (count > ctx->valueCount) count = ctx->valueCount;
    double* old = nullptr;
    std::memcpy(&old, row + STATS_DROW_ARRAYS, sizeof old);
    if (old != nullptr) pool->free(pool, old);
    double* block = nullptr;
    std::memset(row + STATS_DROW_ARRAYS, 0, 3 * sizeof(double*));
    std::memset(row + STATS_DROW_POINTS, 0, sizeof(int32_t));
    if (count > 0) {
        block = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(count) * 2 * sizeof(double), 0));
        if (block == nullptr) return static_cast<int32_t>(kNoMem);
        double* x = block;
        double* v = block + count;
        for (int32_t i = 0; i < count; ++i) x[i] = static_cast<double>(i + 1);
        std::memcpy(v, ctx->valueVector, static_cast<size_t>(count) * sizeof(double));
        if (order == -1) {
            reverseTwo(x, v, count);
        } else if (order == 2 || order == -2) {
            if (qovtwvSortVector(pool, count, v, x, nullptr) == QOV_OK && order == -2) reverseTwo(x, v, count);
        }
        double* arrays[3] = {x, v, v};
        std::memcpy(row + STATS_DROW_ARRAYS, arrays, sizeof arrays);
    }
    std::memcpy(row + STATS_DROW_POINTS, &count, sizeof(int32_t));
    return 0;
}

/* ---------------------------------------------------- Densities with points */

namespace {

double missingDouble() { return qovstatsMissing(); }

/* The data callback of the density task: the row's values in one chunk, then none. */
void GetDensData(void* caller, double** values, double** weights, int64_t* count) {
    auto* ctx = static_cast<StatsContext*>(caller);
    *weights = nullptr;
    if (*count != 0) {
        *values = nullptr;
        *count = 0;
        return;
    }
    *values = ctx->valueVector;
    *count = ctx->valueCount;
}

struct DensityTaskBlock {
    DensityTask task;
    HistParms hist;
    DensParms dens;
};

}  // namespace

extern "C" int32_t StatsBindDensity(StatsContext* ctx, QOVHandle* host, const OSTREL_DENSINFO* d, int32_t pctlDef,
                                    int32_t densityOfValues) {
    ctx->densityResult = nullptr;
    ctx->densityOfValues = densityOfValues;
    if (ctx->skipRow) return 0;
    if (ctx->densityExtension == nullptr) {
        ctx->densityExtension = host->qovExtensionLoad(host, L"dunmor", 6, nullptr, nullptr);
        if (ctx->densityExtension == nullptr) return static_cast<int32_t>(kFailed);
        ctx->densityHost = host;
    }
    if (ctx->densityInstance == nullptr) {
        auto* rec = reinterpret_cast<DunmorRecord*>(ctx->densityExtension);
        const DensityCreate create{1, ctx};
        ctx->densityInstance = rec->CreateInstance(ctx->densityExtension, &create);
        if (ctx->densityInstance == nullptr) return static_cast<int32_t>(kFailed);
    }
    if (ctx->densityTask == nullptr) {
        auto* b = static_cast<DensityTaskBlock*>(
            qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, sizeof(DensityTaskBlock), QOV_ALLOC_ZERO));
        if (b == nullptr) return static_cast<int32_t>(kNoMem);
        b->task.hist = &b->hist;
        b->task.dens = &b->dens;
        b->task.data = GetDensData;
        b->dens.kernelKind = d->word12;
        b->dens.points = d->word8;
        b->dens.trim = static_cast<uint8_t>(d->word16 & 0xFF);
        b->dens.pctlDef = pctlDef;
        b->dens.scaleMode = 0;
        ctx->densityTask = &b->task;
    }
    DensityTask* t = ctx->densityTask;
    /* each row scans its own range: a range kept from the previous row would lay this row's bins out */
    t->hist->lower = t->hist->upper = t->hist->binWidth = missingDouble();
    t->hist->valueCount = ctx->valueCount;
    t->dens->lowerBound = t->dens->upperBound = t->dens->weightMult = missingDouble();
    t->dens->bandwidth = d->value0;
    t->dens->reflect = (ctx->outVarFlags & OUTVAR_KIND_MASK) == OUTVAR_KIND_EXPOSURE ? 1 : 0;
    return 0;
}

namespace {

/* Runs the row's density task, set up for its kind; the result stays null when the row gets none. */
int32_t performDensity(StatsContext* ctx) {
    if ((ctx->outVarFlags & OUTVAR_KIND_MASK) == 3 && !ctx->densityOfValues) return 0;
    DensityInstance* inst = ctx->densityInstance;
    DensResult* r = nullptr;
    if (inst->ops->perform(inst, ctx->densityTask) == QOV_OK &&
        inst->ops->valueGet(inst, DENS_VALUE_DENSITY, &r, nullptr) == QOV_OK)
        ctx->densityResult = r;
    return 0;
}

}  // namespace

extern "C" int32_t ComputeDensity(StatsContext* ctx) {
    ctx->densityResult = nullptr;
    if (ctx->densityTask == nullptr || ctx->densityInstance == nullptr) return 0;
    ctx->densityTask->type = DENS_TASK_KERNEL;
    return performDensity(ctx);
}

extern "C" int32_t GenerateNormalDensity(StatsContext* ctx) {
    ctx->densityResult = nullptr;
    if (ctx->densityTask == nullptr || ctx->densityInstance == nullptr) return 0;
    ctx->densityTask->type = DENS_TASK_NORMAL;
    ctx->densityTask->dens->mean = ctx->statSlots[ST_MEAN];
    ctx->densityTask->dens->stdDev = ctx->statSlots[ST_STD];
    return performDensity(ctx);
}

extern "C" int32_t StatsDensityJob(StatsContext* ctx) {
    if (ctx->skipRow) return 0;
    /* a delta-normal row: its moments in closed form, then the normal curve they give */
    if (ctx->deltaNormal != nullptr) {
        const uint8_t momentsOnly = ctx->momentsOnly;
        ctx->momentsOnly = 1;
        const int32_t rc = DeltanormalStatistics(ctx);
        ctx->momentsOnly = momentsOnly;
        if (rc == 0) GenerateNormalDensity(ctx);
        return 0;
    }
    int32_t rc = ctx->momentsOnly ? BasicStatistics(ctx) : AllQuantiles(ctx);
    if (rc == 0 && !ctx->momentsOnly) ComputeDensity(ctx);
    if (rc == 0) rc = FinishStatistics(ctx);
    return rc;
}

extern "C" int32_t StatsMoveDensity(StatsContext* ctx, uint8_t* row, QOVPool* pool, int32_t densMode) {
    if (ctx->skipRow) return 0;
    std::memcpy(row + STATS_HDR_BASE, &ctx->statSlots[ST_VALUE], sizeof(double));
    const bool negate = (hdrInt(row, STATS_HDR_FLAGS) & OUTVAR_NEGATE_TAIL) != 0;
    const int32_t slots[3] = {ST_VAR, ST_VAR_L, ST_VAR_U};
    for (int32_t i = 0; i < 3; ++i) {
        double v = ctx->statSlots[slots[i]];
        if (negate && v == v) v = -v;
        std::memcpy(row + offsetof(OSTREL_DENSITYROW, var) + i * sizeof(double), &v, sizeof v);
    }
    const DensResult* r = ctx->densityResult;
    int32_t count = r != nullptr && r->points > 0 ? r->points : 0;
    double total = missingDouble();
    QovStatus st = QOV_OK;
    if (count > 0) {
        double* old = nullptr;
        std::memcpy(&old, row + STATS_DROW_ARRAYS, sizeof old);
        if (old != nullptr) pool->free(pool, old);
        std::memset(row + STATS_DROW_ARRAYS, 0, 3 * sizeof(double*));
        auto* block = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(count) * 3 * sizeof(double), 0));
        if (block == nullptr) {
            count = 0;
            st = kNoMem;
        } else {
            double* x = block;
            double* f = block + count;
            double* cum = block + 2 * static_cast<int64_t>(count);
            std::memcpy(x, r->x, static_cast<size_t>(count) * sizeof(double));
            std::memcpy(f, r->y, static_cast<size_t>(count) * sizeof(double));
            if (ctx->deltaNormal != nullptr) {
                /* the normal distribution function of the standardised points */
                const double mean = ctx->statSlots[ST_MEAN], sd = ctx->statSlots[ST_STD];
                const bool usable = mean == mean && sd == sd && sd > 1.110223024625157e-16;
                for (int32_t i = 0; i < count; ++i)
                    cum[i] = usable && x[i] == x[i] ? zprbnrm((x[i] - mean) / sd) : missingDouble();
                total = 1.0;
            } else if (densMode != 0) {
                double sum = 0.0;
                for (int32_t i = 0; i < count; ++i) cum[i] = sum += f[i];
                const int32_t scale = ctx->densityTask != nullptr ? ctx->densityTask->dens->scaleMode : 0;
                const double S = sum;
                if (scale == 0 && S != 100.0 && std::fabs(S) > 1.110223024625157e-12) {
                    for (int32_t i = 0; i < count; ++i) cum[i] *= 100.0 / S;
                } else if (scale == 2 && S != 1.0 && std::fabs(S) > 1.110223024625157e-12) {
                    for (int32_t i = 0; i < count; ++i) cum[i] /= S;
                }
            } else {
                /* the integral over each step of the parabola through the last three points */
                const double h = count > 1 ? x[1] - x[0] : 0.0;
                if (!(h >= 1.110223024625157e-16)) {
                    for (int32_t i = 0; i < count; ++i) cum[i] = missingDouble();
                    total = 0.0;
                } else {
                    auto fv = [&](int32_t i) { return i < 0 || i >= count ? 0.0 : f[i]; };
                    double sum = 0.0;
                    for (int32_t i = 0; i <= count; ++i) {
                        const double f0 = fv(i), f1 = fv(i - 1), f2 = fv(i - 2);
                        double step = f1 * h + (f0 - f2) / (2.0 * h) * h * h / 2.0 +
                                      (f0 - 2.0 * f1 + f2) / (2.0 * h * h) * h * h * h / 3.0;
                        if (step < 1.110223024625157e-13) step = (f1 + f0) * h / 2.0;
                        sum += step;
                        if (i < count) cum[i] = sum;
                    }
                    total = sum;
                }
            }
            double* arrays[3] = {x, f, cum};
            std::memcpy(row + STATS_DROW_ARRAYS, arrays, sizeof arrays);
        }
    }
    std::memcpy(row + offsetof(OSTREL_DENSITYROW, area), &total, sizeof total);
    std::memcpy(row + STATS_DROW_POINTS, &count, sizeof(int32_t));
    if (ctx->densityInstance != nullptr) ctx->densityInstance->ops->destroy(&ctx->densityInstance);
    ctx->densityResult = nullptr;
    return static_cast<int32_t>(st);
}

extern "C" void StatsEndDensity(StatsContext* ctx) {
    if (ctx->densityInstance != nullptr) ctx->densityInstance->ops->destroy(&ctx->densityInstance);
    if (ctx->densityExtension != nullptr) ctx->densityHost->qovExtensionRelease(ctx->densityHost, ctx->densityExtension);
    ctx->densityExtension = nullptr;
    ctx->densityTask = nullptr;
    ctx->densityResult = nullptr;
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

/* ================================================= Row conversions */

namespace {

constexpr double kZeroLimit = 1.110223024625157e-16;
constexpr double kTinyDivisor = 1.491668147e-154;
constexpr double kHugeElement = 1.3407807929943e154;

bool missing(double v) { return v != v; }

}  // namespace

extern "C" void SubtractMtM(double* v, int32_t baseCell, int64_t basePos) {
    const double m = v[basePos];
    if (missing(m)) return;
    if (baseCell) {
        if (!missing(v[1])) {
            v[1] -= m;
            v[2] -= m;
            v[3] -= v[0] * m;
        }
        return;
    }
    for (int64_t i = 0; i < basePos; ++i)
        if (!missing(v[i])) v[i] -= m;
}

extern "C" void DivideRow(double* v, const double* ref, int64_t start, int64_t count) {
    const double miss = qovstatsMissing();
    for (int64_t i = start; i < start + count; ++i) {
        if (ref == nullptr) {
            v[i] = miss;
            continue;
        }
        if (missing(v[i]) || v[i] == 0.0) continue;
        const double r = ref[i];
        v[i] = missing(r) || std::fabs(r) < kTinyDivisor || std::fabs(v[i]) > kHugeElement ? miss : v[i] / r;
    }
}

extern "C" void ConvertValue(int32_t flags, const double* src, double* dst, int64_t L, int32_t baseCell) {
    const double miss = qovstatsMissing();
    const int32_t kind = flags & OUTVAR_KIND_MASK;
    if (kind == 3 || kind == 5 || kind == 6 || kind == 13) {
        if (src != dst) std::memcpy(dst, src, static_cast<size_t>(L) * sizeof(double));
        return;
    }
    if (kind != 7 || L < 1) {
        for (int64_t i = 0; i < L; ++i) dst[i] = miss;
        return;
    }
    const double a = src[L - 1];
    if (missing(a)) {
        for (int64_t i = 0; i < L; ++i) dst[i] = miss;
        return;
    }
    const double b = std::fabs(a);
    if (baseCell) {
        dst[0] = src[0];
        if (b < kZeroLimit) {
            for (int64_t i = 1; i <= 5 && i < L; ++i) dst[i] = 0.0;
        } else if (L > 5) {
            dst[1] = (src[1] - a) / b;
            dst[2] = (src[2] - a) / b;
            dst[3] = (src[3] - std::trunc(src[0]) * a) / b;
            const double b2 = b * b;
            dst[5] = b2 < kZeroLimit ? 0.0 : src[5] / b2;
            dst[4] = dst[5];
        }
        dst[L - 1] = 0.0;
        return;
    }
    for (int64_t i = 0; i + 1 < L; ++i) dst[i] = b < kZeroLimit ? 0.0 : missing(src[i]) ? miss : (src[i] - a) / b;
    dst[L - 1] = 0.0;
}

extern "C" double* AllocateMtmOnlyRecvBuf(QOVPool* pool, int32_t kind, int32_t rows, int32_t cpnOutVars, int32_t mtmOnly,
                                          int32_t basesPerRow, QovStatus* status, int64_t* count) {
    if (count != nullptr) *count = 0;
    if (mtmOnly <= 0) return nullptr;
    if (kind != STATS_JOB_STATISTICS && kind != STATS_JOB_VALUES) {
        *status = QOV_OK;
        return nullptr;
    }
    const int64_t n = cpnOutVars > 0 ? static_cast<int64_t>(rows / cpnOutVars) * basesPerRow * mtmOnly : 0;
    if (count != nullptr) *count = n;
    auto* b = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(double), 0));
    *status = b == nullptr ? kNoMem : QOV_OK;
    return b;
}

/* ------------------------------------------------- The query in progress */

namespace {

/* What the driver's slots need of the General's query: its step context and record. */
struct QueryRows {
    GenStepContext* g;
    QueryState* qs;
    ExposureTable exposure;    /* the pass's exposure work areas */
    int32_t states = 0;        /* market states of a row */
    uint8_t topLevel = 0;      /* the query is the top level */
    int32_t setFirst = 0;      /* the first row of the set being handed to the programs' ranked values */
};

/* After a wave: the top vectors the contexts' programs sorted are kept. */
int32_t finishQueryWave(StatsRowSource* src, const StatsContext* contexts, int32_t count) {
    auto* q = static_cast<QueryRows*>(src->query);
    return StatsFinishRankedRows(q->g->gen->node, src->queryKind, contexts, count, q->topLevel);
}

int32_t statsStateCount(const GenStepContext* g, int32_t cube);

/* The row bound, and linked to its variable's exposure work area and its horizon's time. */
/* Row k of the set whose first row is q->setFirst, for the programs' ranked values. */
int32_t querySetRow(void* arg, int32_t k, StatsSetRow* out) {
    auto* q = static_cast<QueryRows*>(arg);
    const int32_t row = q->setFirst + k;
    if (row < 0 || row >= q->qs->rowCount) return 1;
    const NodeState* ns = q->g->gen->node;
    const uint8_t* hdr = GetQueryHeader(q->qs, crosInt(q->qs->query, CROS_KIND), row, q->g->stats.selection);
    int32_t cube = hdrInt(hdr, HDR_CUBE);
    if (ns->logicalToPhysical != nullptr && cube >= 0 && cube < ns->logicalCubes) cube = ns->logicalToPhysical[cube];
    const int32_t first = ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount ? ns->cubes[cube].firstHorizon : 0;
    const int32_t horizon = hdrInt(hdr, 0);
    int32_t varCount = 0;
    const NameInfo* vars = GqClientVars(q->g, &varCount);
    out->outVar = hdrInt(hdr, STATS_HDR_OUTVAR);
    out->entry = vars != nullptr && out->outVar >= 0 && out->outVar < varCount ? &vars[out->outVar] : nullptr;
    out->horizon = horizon >= 0 ? first + horizon + 1 : 0;
    out->values = q->qs->rowValues[row];
    out->count = GqPerCubeLayout(q->g) ? statsStateCount(q->g, hdrInt(hdr, HDR_CUBE)) : q->states;
    return 0;
}

int32_t bindQueryRow(StatsRowSource* src, StatsContext* ctx, int32_t row) {
    auto* q = static_cast<QueryRows*>(src->query);
    const int32_t st = PassParmsToCtx(ctx, q->g, q->qs, row);
    ctx->exposure = nullptr;
    if (st != 0) return st;
    const NodeState* ns = q->g->gen->node;
    /* the first row of a set, skipped or not, hands the set's vectors to the programs' ranked values */
    const int64_t perSet = static_cast<int64_t>(src->outVarCount) * src->sliceCount;
    if (src->rankedSets && perSet > 0 && row % perSet == 0) {
        q->setFirst = row;
        const int32_t ranked = StatsBindRankedSet(ctx, ns, q->topLevel, static_cast<int32_t>(perSet), querySetRow, q);
        if (ranked != 0) return ranked;
    }
    if (ctx->skipRow) return 0;
    const uint8_t* hdr = GetQueryHeader(q->qs, ctx->jobKind, row, q->g->stats.selection);
    const int32_t horizon = hdrInt(hdr, 0);
    ctx->horizonInCube = horizon > 0 ? horizon : 0;
    const StatsSelection* sel = q->g->stats.selection;
    const int32_t selected = sel != nullptr ? sel->selected : STATS_BUILTIN;
    const int32_t slots = StatsBindProgramSlots(ctx, ns, hdrInt(hdr, HDR_CUBE), src->outVarCount,
                                                selected > STATS_BUILTIN ? selected - STATS_BUILTIN : 0);
    if (slots != 0) return slots;
    if (src->rankedSets) {
        const int32_t ranked = StatsBindRankedContext(ctx, ns);
        if (ranked != 0) return ranked;
    }
    ctx->horizonTime =
        ns->horizonDays != nullptr && horizon >= 0 && horizon < ns->horizons ? static_cast<double>(ns->horizonDays[horizon]) : 0.0;
    if (ctx->outVarIndex >= 0 && ctx->outVarIndex < q->exposure.count) ctx->exposure = q->exposure.areas[ctx->outVarIndex];
    return 0;
}

int32_t moveQueryRow(StatsRowSource* src, StatsContext* ctx) {
    auto* q = static_cast<QueryRows*>(src->query);
    return MoveStatistics(ctx, q->g, q->qs);
}

/* Kind-3 rows whose header carries 0x20000 are neither computed nor moved. */
int32_t passOverPrepassRow(StatsRowSource* src, int32_t row) {
    auto* q = static_cast<QueryRows*>(src->query);
    const uint8_t* hdr = GetQueryHeader(q->qs, STATS_JOB_PREPASS, row, q->g->stats.selection);
    return (hdrInt(hdr, STATS_HDR_FLAGS) & 0x20000) != 0 ? 1 : 0;
}

/*
** The market states of a row of logical cube cube: with rows laid out per
** cube the states of that cube (cube -1: the widest row), else the
** record's count when set, else the states a joined row holds (every
** active Captain's; the base value follows them), else the node's.
*/
int32_t statsStateCount(const GenStepContext* g, int32_t cube) {
    if (GqPerCubeLayout(g)) {
        const int32_t n = cube >= 0 ? GqCubeRowStates(g, cube) : GqRowCapacity(g);
        if (n >= 0) return n;
    }
    if (g->stats.stateCount > 0) return g->stats.stateCount;
    const int32_t V = GqRowCapacity(g);
    return V > 0 ? V : g->gen->node->stateCount;
}

}  // namespace

extern "C" int32_t PassParmsToCtx(StatsContext* ctx, GenStepContext* g, QueryState* qs, int32_t row) {
    if (ctx == nullptr) return 0;
    const int32_t kind = crosInt(qs->query, CROS_KIND);
    ctx->rowIndex = row;
    ctx->jobKind = kind;
    ctx->busy = 1;
    if (kind != STATS_JOB_STATISTICS && kind != STATS_JOB_PREPASS) return static_cast<int32_t>(kFailed);
    NodeState* ns = g->gen->node;
    StatsGenRecord* rec = &g->stats;
    const uint8_t* hdr = GetQueryHeader(qs, kind, row, rec->selection);
    const int32_t cube = hdrInt(hdr, HDR_CUBE);
    StatsRowBinding b{};
    b.header = hdr;
    b.values = qs->rowValues[row];
    b.stateCount = statsStateCount(g, cube);
    b.valuesPerRow = b.stateCount;
    b.outVarFlags = hdrInt(hdr, STATS_HDR_FLAGS);
    b.baseCellMarked = rec->baseCellMarks != nullptr && cube >= 0 && cube < rec->cubeMarks && rec->baseCellMarks[cube];
    b.linkContrib = needPortfolioLevelFirst(&ns->options, kind);
    b.isTopPortfolio = IsTopSP(crosLink<int32_t>(qs->query, CROS_CLASSIDX), g->classCount);
    ContribArea* area = rec->contrib[kind == STATS_JOB_PREPASS ? 1 : 0];
    const int64_t entry = ctx->source ? ctx->source->contribEntry : 0;
    /* an area made for fewer entries or fewer market states than this query's rows hold links none */
    b.contrib = area != nullptr && area->topOrder != nullptr && entry < area->entries && b.stateCount <= area->states
                    ? area
                    : nullptr;
    b.settings = &rec->settings;
    /* a row of a delta-normal cube holds its K sensitivities: the analysis of the cube, which needs all K */
    const DeltaNormalParams* dn = nullptr;
    if (GqRowAnalysis(ns, rec->deltaNormal, rec->deltaNormalCubes, cube, b.stateCount, &dn) != QOV_OK)
        return static_cast<int32_t>(kFailed);
    b.deltaNormal = dn;
    b.distortions = ns->statsDesc.distortions;
    b.userStats = ns->statsDesc.userStats;
    int32_t varCount = 0;
    const NameInfo* vars = GqClientVars(g, &varCount);
    const int32_t ov = hdrInt(hdr, STATS_HDR_OUTVAR);
    b.outVarEntry = vars != nullptr && ov >= 0 && ov < varCount ? &vars[ov] : nullptr;
    return StatsBindRow(ctx, Exported_QOVHandle, &b);
}

extern "C" int32_t MoveStatistics(StatsContext* ctx, GenStepContext* g, QueryState* qs) {
    if (ctx->skipRow) return 0;
    if (ctx->jobKind != STATS_JOB_STATISTICS && ctx->jobKind != STATS_JOB_PREPASS) return 0;
    StatsSelection* sel = g->stats.selection;
    const int32_t selected = sel ? sel->selected : STATS_BUILTIN;
    const int32_t users = selected > STATS_BUILTIN ? selected - STATS_BUILTIN : 0;
    if (sel) sel->userCount = users;
    StatsMoveRow(ctx, GetQueryHeader(qs, ctx->jobKind, ctx->rowIndex, sel), users);
    return 0;
}

int32_t ComputeStatistics(GenStepContext* g, QueryState* qs) {
    if (qs->rowCount <= 0) return 0;
    NodeState* ns = g->gen->node;
    const int32_t kind = crosInt(qs->query, CROS_KIND);
    /* kinds without statistics jobs pass through; value and density rows are not bound here */
    if (kind < STATS_JOB_STATISTICS || kind > STATS_JOB_PREPASS) return 0;
    if (kind != STATS_JOB_STATISTICS && kind != STATS_JOB_PREPASS) return static_cast<int32_t>(kFailed);
    QueryRows rows{g, qs, {}};
    rows.states = statsStateCount(g, -1);
    rows.topLevel = IsTopSP(crosLink<int32_t>(qs->query, CROS_CLASSIDX), g->classCount);
    /* exposure variables carry their measures from horizon to horizon: rows go out variable first */
    int32_t count = 0, exposed = 0;
    const NameInfo* vars = GqClientVars(g, &count);
    QovStatus st = SetupExposureMeasures(&rows.exposure, ns->base.pool, vars, count, &exposed);
    if (st != QOV_OK) {
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(671));
        FreeExposureMeasures(&rows.exposure);
        return static_cast<int32_t>(kNoMem);
    }
    StatsRowSource src{};
    /* programs reading the rows of earlier horizons need those rows moved first, as exposure variables do */
    src.varMajor = exposed != 0 || StatsProgramsReadOtherRows(ns) != 0 ? 1 : 0;
    src.host = Exported_QOVHandle;
    src.queryKind = kind;
    src.rowCount = qs->rowCount;
    src.outVarCount = GetClientQryNumOutVars(g, kind);
    src.sliceCount = GqSlices(g, kind);
    src.threadCount = ns->options.threadsPerNode;
    src.query = &rows;
    src.bind = bindQueryRow;
    src.move = moveQueryRow;
    src.passOver = kind == STATS_JOB_PREPASS ? passOverPrepassRow : nullptr;
    /* programs reading ranked values: each set's vectors, and for the top level its top vectors */
    src.rankedSets = StatsProgramsRankValues(ns);
    src.afterWave = src.rankedSets ? finishQueryWave : nullptr;
    const NodeQueryValues kept = ns->query;
    if (src.rankedSets && st == QOV_OK)
        st = static_cast<QovStatus>(StatsRankedValuesStart(ns, rows.states, count, rows.topLevel));
    /* the analyses of the delta-normal cubes, for the rows of those cubes */
    bool noRoom = false;
    int32_t dnCount = 0;
    DeltaNormalParams* dn = GqDeltaNormalAnalyses(ns, ns->base.pool, &dnCount, &noRoom);
    g->stats.deltaNormal = dn;
    g->stats.deltaNormalCubes = dnCount;
    if (noRoom) st = kNoMem;
    else if (st == QOV_OK) st = src.outVarCount < 1 || src.sliceCount < 1 ? kFailed : static_cast<QovStatus>(ComputeStatistics(&src));
    ns->query.statesPerHorizon = kept.statesPerHorizon;
    ns->query.stateStride = kept.stateStride;
    g->stats.deltaNormal = nullptr;
    g->stats.deltaNormalCubes = 0;
    if (dn != nullptr) ns->base.pool->free(ns->base.pool, dn);
    FreeExposureMeasures(&rows.exposure);
    return static_cast<int32_t>(st);
}
