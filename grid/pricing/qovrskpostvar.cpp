/*
** The post-variable query on the pricing threads (task kind 15): a query's
** summed results turned into weighted averages where the output variables
** are weighted by value or exposure, then the query's post-valuation
** methods run per result row over the base case and every (horizon, state)
** of the thread, with the row's class values and statistics rows bound.
** The Captain's post-variable step issues the task after a query.
*/
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr uint32_t kValueWeighted = 0x1000000, kExposureWeighted = 0x800000;
constexpr int32_t kStatCount = 0;     /* NINST among the built-in statistics */
constexpr int32_t kStatCE = 32;       /* CE among the built-in statistics */

uint32_t flagsOf(const NameInfo& v) { return static_cast<uint32_t>(v.attr[3]); }

/* Statistic k of a statistics row (the 80-byte header, then one double per statistic). */
double* statOf(uint8_t* row, int32_t k) { return reinterpret_cast<double*>(row + 80) + k; }

/* Runs every post-valuation method of the task on the thread's slot with its vectors bound. */
void runMethods(ThreadCtx* t, SimTimeRecord& r) {
    QovrskPrivate* q = t->owner;
    if (t->exec != nullptr) qovrskBindVectors(t);
    qovrskSetSimTimeVarsPV(q->loader, &r);
    qovrskMktStatePostvarInit(q->loader, q->executor, t->threadIndex);
    auto* const* methods = static_cast<MethodSpec* const*>(t->task->methods);
    for (int32_t k = 0; k < t->task->methodCount; ++k) q->runMethod(t, methods[k], DVX_BLOCK_MAIN);
}

/* The horizon within its cube of slice k of a node's sample (the cubes' result sets one after another). */
int32_t horizonOf(const QueryCubes* qc, int32_t k) {
    for (int32_t j = 0; j < qc->cubeCount; ++j) {
        const int32_t sets = qc->cubes[j].resultSets > 1 ? qc->cubes[j].resultSets : 1;
        if (k < sets) return k;
        k -= sets;
    }
    return 0;
}

}  // namespace

QovStatus PostvarQuery(ThreadCtx* t) {
    const ThreadTask* task = t->task;
    if (task == nullptr || task->methodCount <= 0 || task->methods == nullptr) return 0xFFFFFFFFu;
    QovrskPrivate* q = t->owner;
    const QueryCubes* qc = q->query;
    if (qc == nullptr || qc->samples == nullptr || q->runMethod == nullptr || qc->postvarVars == nullptr) return QOVRSK_S_FAILED;
    const ThreadQuerySamples* s = qc->samples[t->threadIndex];
    const ThreadQuerySamples* b = qc->samples[q->baseThread >= 0 ? q->baseThread : q->threadCount - 1];
    const int32_t n = qc->postvarVarCount, R = qc->postvarRows > 0 ? qc->postvarRows : 1;
    const int64_t Q = qc->V, M = qc->X, bytes = qc->statsRowBytes;
    const int32_t rowCount = static_cast<int32_t>(task->length / (static_cast<int64_t>(R) * (n > 0 ? n : 1)));
    if (s == nullptr || b == nullptr || n <= 0 || bytes < 80 + 8 * (kStatCE + 1)) return QOVRSK_S_FAILED;
    /* the thread's execution slot of the task's executor */
    if (const DvxApi* api = q->executor != nullptr ? qovrskCompilerApi(q->node) : nullptr; api != nullptr) {
        t->exec = api->slotHandle(q->executor->compiler, t->threadIndex);
        if (t->exec == nullptr) return QOVRSK_S_FAILED;
    }
    /* the value variable, and whether any variable is weighted */
    int32_t valueVar = -1;
    bool weighted = false;
    for (int32_t v = 0; v < n; ++v) {
        const uint32_t f = flagsOf(qc->postvarVars[v]);
        if (valueVar < 0 && (f & 0xFF) == 3) valueVar = v;
        weighted = weighted || (f & (kValueWeighted | kExposureWeighted)) != 0;
    }
    const int32_t exposureVar = q->scaleIndexB;
    /* working statistics rows (the first n of the task's, their statistics missing) and a base scratch row */
    QOVPool* p = t->pool;
    auto* work = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(n * bytes + 8 * (M + Q)) + 8, 0));
    if (work == nullptr) return kNoMemory;
    auto* rows = static_cast<uint8_t*>(task->list);
    const double missing = qovrskMissing();
    memcpy(work, rows, static_cast<size_t>(n * bytes));
    for (int32_t v = 0; v < n; ++v)
        for (int64_t k = 0; k < (bytes - 80) / 8; ++k) *statOf(work + v * bytes, static_cast<int32_t>(k)) = missing;
    double* baseCopy = reinterpret_cast<double*>(work + n * bytes);
    if (t->baseScratchM == nullptr && M > 0 &&
        (t->baseScratchM = static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(M), QOV_ALLOC_ZERO))) == nullptr) {
        p->free(p, work);
        return kNoMemory;
    }
    const int32_t K = q->ccvars != nullptr ? q->ccvars->K : 0;
    const auto* levels = static_cast<const int32_t*>(task->data);
    const int32_t states = s->states;
    /* a node's sample: slice by slice (every horizon of every cube), the thread's states in each, Q values a state */
    const int64_t cells = Q > 0 && states > 0 ? static_cast<int64_t>(s->valuesPerState / Q) * states : 0;
    const double* hv = q->node != nullptr ? q->node->horizonValues : nullptr;
    /* the top level's rows: TOP reads the thread's own states and the base case of the thread that priced it */
    const bool top = qc->postvarTop != 0;
    int32_t firstReplication = 1;
    if (top) {
        const ThreadCtx* t0 = q->threads != nullptr && q->threadCount > 0 ? q->threads[0] : nullptr;
        firstReplication = t0 != nullptr ? t0->absFirstState - t0->firstState + 1 : 1;
        for (int32_t u = 0; u < t->threadIndex && u < q->threadCount; ++u)
            if (qc->samples[u] != nullptr && qc->samples[u]->vectors != nullptr) firstReplication += qc->samples[u]->states;
    }
    for (int32_t r = 0; r < rowCount && r < s->nodes; ++r) {
        double* sample = s->vectors != nullptr ? s->vectors[r] : nullptr;
        if (sample == nullptr) continue;
        if (top) {
            TopValueBlock& tb = t->topBlock;
            tb = TopValueBlock{};
            tb.values = sample;
            tb.length = s->valuesPerNode;
            tb.states = states;
            tb.firstReplication = firstReplication;
            tb.pricedBase = s->baseCase != 0 ? 1 : 0;
            if (b->baseCase != 0 && b->vectors != nullptr && r < b->nodes && b->vectors[r] != nullptr &&
                b->baseOffset >= 0 && b->baseOffset <= b->valuesPerNode) {
                tb.base = b->vectors[r] + b->baseOffset;
                tb.baseLength = b->valuesPerNode - b->baseOffset;
            }
        }
        uint8_t* rowStats = rows + static_cast<int64_t>(r) * R * n * bytes;
        /* a. weighted averages over the thread's states of every horizon of every cube */
        for (int32_t v = 0; weighted && v < n && v < Q; ++v) {
            const uint32_t f = flagsOf(qc->postvarVars[v]);
            const int32_t by = (f & kValueWeighted) != 0 ? valueVar : (f & kExposureWeighted) != 0 ? exposureVar : -1;
            if (by < 0 || by == v || by >= Q) continue;
            for (int64_t k = 0; k < cells; ++k) divideVal(&sample[k * Q + v], sample[k * Q + by]);
        }
        /* b. the row's class values into the slot's position data */
        if (t->posFullRow != nullptr && K > 0 && levels != nullptr) SetCCValuesPVL(q, levels + static_cast<int64_t>(r) * K, nullptr, t->posFullRow, 0);
        qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
        t->vectors.words[PDVW_POSITION] = t->posFullRow;
        /* c. the base case, from the thread that holds it, unless its count statistic is 0 */
        const double* base = b->vectors != nullptr && r < b->nodes ? b->vectors[r] + b->baseOffset : nullptr;
        if (base != nullptr && q->shape.stateGenMethod != 10 && *statOf(rowStats, kStatCount) != 0) {
            memcpy(baseCopy, base, static_cast<size_t>(Q + M) * 8);
            for (int32_t v = 0; v < n; ++v) {
                uint8_t* w = work + v * bytes;
                memcpy(w + 40, rowStats + static_cast<int64_t>(v) * bytes + 40, 8);
                *statOf(w, kStatCE) = *statOf(rowStats + static_cast<int64_t>(v) * bytes, kStatCE);
            }
            t->vectors.words[PDVW_PRICES] = baseCopy;
            t->vectors.words[PDVW_PRICES2] = work;
            t->vectors.words[PDVW_STATE] = t->baseState;
            SimTimeRecord& sr = t->simTime;
            sr = SimTimeRecord{};
            sr.executor = q->executor;
            sr.slot = t->threadIndex;
            sr.baseCase = 1;
            sr.horizonCount = q->shape.horizons;
            sr.stateIndex = -1;
            qovrskPostvarInit(q->loader, q->executor, t->threadIndex);
            runMethods(t, sr);
            if (t->keepsHorizons != 0) memcpy(const_cast<double*>(base), baseCopy, static_cast<size_t>(Q + M) * 8);
        }
        /* d. every state of the thread with the statistics rows of its horizon */
        for (int64_t k = 0; k < M; ++k) t->baseScratchM[k] = missing;
        for (int64_t k = 0; k < cells; ++k) {
            /* slice k / S holds horizon h of its cube, each state's Q values; a row's statistics come slice by slice, a row a variable */
            const int32_t i = static_cast<int32_t>(k % states), slice = static_cast<int32_t>(k / states), h = horizonOf(qc, slice);
            t->vectors.words[PDVW_PRICES] = sample + k * Q;
            t->vectors.words[PDVW_PRICES2] = rowStats + static_cast<int64_t>(slice < R ? slice : 0) * n * bytes;
            t->vectors.words[PDVW_STATE] = GetMktPtrCtx(t, 0, h, i);
            t->vectors.words[PDVW_MTM] = t->baseScratchM;
            if ((q->reuseFlags & 0x4) != 0) t->runRecord.reuse = i == 0 ? 0 : 1;
            SimTimeRecord& sr = t->simTime;
            sr = SimTimeRecord{};
            sr.executor = q->executor;
            sr.slot = t->threadIndex;
            sr.time = h + 1.0;
            sr.horizon = hv != nullptr ? static_cast<int32_t>(hv[h]) : 0;
            sr.horizonCount = q->shape.horizons;
            sr.stateIndex = -1;
            runMethods(t, sr);
        }
    }
    t->topBlock = TopValueBlock{};
    p->free(p, work);
    return QOV_OK;
}
