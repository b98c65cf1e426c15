/*
** Row shares of the pricing threads: the even split of n rows over T
** threads that the cube files and the result exchange share, and each
** thread's first row and row count per cube; and the project abort check
** that follows every block run. Called by the pricing threads, the cube
** file code and the node steps.
*/
#include "grid/pricing/qovrsk.h"
#include "qov/dorvex.h"
#include "qovmtrack.h"

/* Thread t's share of n rows over T threads: q + 1 rows for t < n mod T, else q; none when T or n is below 1. */
void CalcDefaultBucketNumRows(int32_t T, int32_t n, int32_t t, int32_t* count, int32_t* first) {
    int32_t c = 0, f = 0;
    if (T >= 1 && n >= 1 && t >= 0 && t < T) {
        const int32_t q = n / T, r = n % T;
        c = t < r ? q + 1 : q;
        f = t * q + (t < r ? t : r);
    }
    if (count != nullptr) *count = c;
    if (first != nullptr) *first = f;
}

/*
** The per-cube first rows and row counts of thread t, made afresh. A cube
** whose file records no division (no cube file is loaded here) takes the
** even split over the node's threads. 0x803FC002 without memory.
*/
QovStatus InitCtxNumPriceRows(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    QOVPool* p = q->pool;
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    if (t->cubeFirstRow != nullptr) p->free(p, t->cubeFirstRow);
    if (t->cubeRowCount != nullptr) p->free(p, t->cubeRowCount);
    t->cubeFirstRow = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(cubes) * sizeof(int32_t), QOV_ALLOC_ZERO));
    t->cubeRowCount = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(cubes) * sizeof(int32_t), QOV_ALLOC_ZERO));
    if (t->cubeFirstRow == nullptr || t->cubeRowCount == nullptr) return QOV_S_NOMEM;
    const int32_t T = q->options != nullptr ? q->options->threadsPerNode : q->threadCount;
    for (int32_t c = 0; c < cubes; ++c) {
        const int32_t n = q->cubes != nullptr && c < q->shape.cubeCount ? q->cubes[c].positions : 0;
        CalcDefaultBucketNumRows(T, n, t->threadIndex, &t->cubeRowCount[c], &t->cubeFirstRow[c]);
    }
    return QOV_OK;
}

/*
** The project abort check of thread t: the value of "_Project_Abort_" in
** the data of the thread's execution slot (its thread index), truncated to
** an integer, becomes the thread's abort code and writes a trace-back
** record; 0 when the executor has no such symbol, no running slot, or the
** value is missing or 0.
*/
int32_t ThreadCheckProjectAbort(ThreadCtx* t) {
    CmpExecutor* x = t->taskExecutor;
    const NodeState* ns = t->owner->node;
    if (x == nullptr || x->sysVars[CMPE_SV_PROJECTABORT] == nullptr || ns == nullptr || ns->compiler == nullptr) return 0;
    const DvxApi* api = reinterpret_cast<const DorvexExt*>(ns->compiler)->api;
    /* the data instance of the run record's slot: the block has ended, so no method's handle is running */
    DvxExec* e = api != nullptr && api->slotHandle != nullptr && x->compiler != nullptr
                     ? api->slotHandle(x->compiler, t->runRecord.slot)
                     : nullptr;
    if (api == nullptr || api->numAddress == nullptr || e == nullptr) return 0;
    const double* v = api->numAddress(x->sysVars[CMPE_SV_PROJECTABORT], e);
    if (v == nullptr || qovrskIsMissing(*v) || *v == 0) return 0;
    const double bounded = *v > 2147483647.0 ? 2147483647.0 : (*v < -2147483648.0 ? -2147483648.0 : *v);
    t->projectAbortCode = static_cast<int32_t>(bounded);
    if (t->journal != nullptr) qovtwvTraceBack_helper("qovrskrows", __LINE__, t->journal, t->threadIndex);
    return t->projectAbortCode;
}
