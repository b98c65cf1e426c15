/*
** The Captain's compute object for the position passes, and the least form
** of position pricing for runs whose instrument types use no pricing
** method: its kind-3 work writes a known price for every market state and
** value of the thread's share into per-thread price blocks; the project
** blocks have nothing to run. With a pricing program attached, kind 3 is
** the pricing engine's and the prices are read from the threads' stores.
** The Captain's pricing pass and receiver call it.
*/
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "grid/standin/standin.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

/* The record around the compute object whose thread runs a task. */
PricingStandin* standinOf(ThreadCtx* t) { return reinterpret_cast<PricingStandin*>(t->owner); }

/* Kind 3 on one thread: the known price of row, state and value over the thread's states. */
QovStatus pricePosition(ThreadCtx* t) {
    PricingStandin* p = standinOf(t);
    const ThreadTask* task = t->task;
    const auto* row = static_cast<const uint8_t*>(task->data);
    int32_t rowNumber = 0;
    memcpy(&rowNumber, row + task->length - 8, 4);
    if (p->failRow > 0 && rowNumber == p->failRow && t->threadIndex == p->threads - 1) return 0x803FC009u;
    double* out = p->prices[t->threadIndex] + static_cast<int64_t>(task->index) * t->stateCount * p->values;
    for (int32_t s = 0; s < t->stateCount; ++s)
        for (int32_t v = 0; v < p->values; ++v)
            *out++ = standinPrice(rowNumber, p->globalFirst + t->firstState + s, v);
    return QOV_OK;
}

/* The project's initialisation and termination blocks: none without a project. */
QovStatus noProjectBlocks(ThreadCtx*) { return QOV_OK; }

/* The setting of the row whose pricing fails, 0 when unset or not a number. */
int32_t failRowSetting() {
    QOVHandle* h = Exported_QOVHandle;
    static const QOVChar kName[] = L"OSENV.OSTREL_STANDIN_FAIL_ROW";
    QOVChar text[33] = {};
    int64_t size = 32 * static_cast<int64_t>(sizeof(QOVChar));
    if (h == nullptr || h->qovNameValueGet(h, kName, static_cast<int64_t>(wcslen(kName)), QOV_NV_TEXT, text, &size) != QOV_OK)
        return 0;
    int32_t n = 0;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)); ++i) {
        if (text[i] < L'0' || text[i] > L'9' || n > 100000000) return 0;
        n = n * 10 + static_cast<int32_t>(text[i] - L'0');
    }
    return n;
}


/* Grow every thread's price block to hold cap positions (the new part zero-filled). */
QovStatus growPrices(PricingStandin* p, int32_t cap) {
    QOVPool* pool = p->node->base.pool;
    for (int32_t i = 0; i < p->threads; ++i) {
        const ThreadCtx* t = p->compute.threads[i];
        const uint64_t bytes = static_cast<uint64_t>(cap) * static_cast<uint64_t>(t->stateCount > 0 ? t->stateCount : 1) *
                               static_cast<uint64_t>(p->values) * sizeof(double);
        void* grown = p->prices[i] == nullptr ? pool->alloc(pool, bytes, QOV_ALLOC_ZERO)
                                              : pool->realloc(pool, p->prices[i], bytes, QOV_ALLOC_ZERO);
        if (grown == nullptr) return QOV_S_NOMEM;
        p->prices[i] = static_cast<double*>(grown);
    }
    p->capacity = cap;
    return QOV_OK;
}

/* True when position pricing runs the Captain's pricing program (the prices are in the threads' stores). */
bool programPricing(const PricingStandin* p) { return p->compute.taskBodies[TASK_PRICE_POSITION] == PricePosition; }

}  // namespace

double standinPrice(int32_t rowNumber, int32_t state, int32_t value) {
    return rowNumber * 1000.0 + state + value / 8.0;
}

QovStatus StandinPricerCreate(CaptainNode* c, int32_t states, int32_t firstState) {
    NodeState* ns = c->node;
    if (c->pricer != nullptr) {
        c->pricer->globalFirst = firstState;
        c->pricer->states = states < 0 ? 0 : states;
        return QOV_OK;
    }
    void* mem = ostrelAlloc(ns, sizeof(PricingStandin));
    if (mem == nullptr) return QOV_S_NOMEM;
    PricingStandin* p = new (mem) PricingStandin{};
    p->node = ns;
    p->threads = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    p->globalFirst = firstState;
    p->states = states < 0 ? 0 : states;
    p->values = 1;
    p->failRow = failRowSetting();
    c->pricer = p;
    QovrskPrivate& q = p->compute;
    q.node = ns;
    q.host = Exported_QOVHandle;
    q.cubes = &p->cube;
    q.shape.horizons = ns->horizons > 0 ? ns->horizons : 1;
    q.shape.horizonDates = ns->horizonValues;
    q.shape.riskFactors = ns->cubes != nullptr ? ns->cubes[0].riskFactors : 0;
    q.shape.stateGenMethod = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    q.shape.valuesPerHorizon = p->values;
    q.shape.cubeCount = 1;
    q.shape.expectedPositions = -1;
    q.gridThreadCount = p->threads * (ns->captains > 0 ? ns->captains : 1);
    q.firstGlobalThread = p->threads * ns->ownRank;
    q.baseSeed = ns->options.seed;
    if (SetQovrskPrivate(&q, &ns->options) != QOV_OK) return 0x803FC009u;
    q.taskBodies[TASK_PRICE_POSITION] = pricePosition;
    q.taskBodies[TASK_PROJECT_INIT] = noProjectBlocks;
    q.taskBodies[TASK_TERM_BLOCK] = noProjectBlocks;
    ValueSet(&q, CV_STATE_COUNT, &p->states);
    ValueSet(&q, CV_STATE_OFFSET, &firstState);
    p->prices = static_cast<double**>(ostrelAlloc(ns, static_cast<uint64_t>(p->threads) * sizeof(double*)));
    return p->prices != nullptr ? QOV_OK : QOV_S_NOMEM;
}

QovStatus StandinComputeCreate(CaptainNode* c) {
    if (c->pricer != nullptr) return QOV_OK;
    QovStatus st = StandinPricerCreate(c, 0, 1);
    if (st != QOV_OK) return st;
    NodeState* ns = c->node;
    QovrskPrivate& q = c->pricer->compute;
    const int32_t n = q.shape.riskFactors;
    if (n > 0) {
        int32_t* codes = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        if (codes == nullptr) return QOV_S_NOMEM;
        for (int32_t k = 0; k < n; ++k) codes[k] = 2;
        ValueSet(&q, CV_RF_CODES, &codes);
    }
    static const QovrskDeltaNormal kShifts{0.1, 1e-4, qovrskMissing(), qovrskMissing(), 0.0};
    if (q.shape.stateGenMethod == 10) q.deltaNormal = &kShifts;
    return QOV_OK;
}

QovrskPrivate* computeOf(CaptainNode* c) { return c != nullptr && c->pricer != nullptr ? &c->pricer->compute : nullptr; }

void StandinPricerDestroy(CaptainNode* c) {
    PricingStandin* p = c->pricer;
    if (p == nullptr) return;
    QOVPool* pool = c->node->base.pool;
    CleanQovrsk(&p->compute);
    for (int32_t i = 0; p->prices != nullptr && i < p->threads; ++i)
        if (p->prices[i] != nullptr) pool->free(pool, p->prices[i]);
    if (p->prices != nullptr) pool->free(pool, p->prices);
    p->~PricingStandin();
    pool->free(pool, p);
    c->pricer = nullptr;
}

QovStatus PerformTask(CaptainNode* c, const ThreadTask* task) {
    PricingStandin* p = c->pricer;
    if (p == nullptr || p->compute.threads == nullptr || p->prices == nullptr) return 0x803FC009u;
    if (task->kind == TASK_PRICE_POSITION && !programPricing(p)) {
        if (task->data == nullptr || task->length < 8 || task->index < 0) return QOV_S_BADARG;
        if (task->index >= p->capacity) {
            int32_t cap = p->capacity < 1024 ? 1024 : p->capacity;
            while (cap <= task->index) cap = cap > INT32_MAX / 2 ? INT32_MAX : cap * 2;
            if (growPrices(p, cap) != QOV_OK) {
                for (int32_t i = 0; i < p->threads; ++i) p->compute.threads[i]->outOfMemory = 1;
                return QOV_S_NOMEM;
            }
        }
    }
    const QovStatus st = PerformTask(&p->compute, task);
    if (st == QOV_OK && task->kind == TASK_PRICE_POSITION && task->index >= p->priced) p->priced = task->index + 1;
    return st;
}

int32_t StandinThreadFailure(const CaptainNode* c) {
    const PricingStandin* p = c->pricer;
    if (p == nullptr || p->compute.threads == nullptr) return 0;
    int32_t kind = 0;
    for (int32_t i = 0; i < p->threads; ++i) {
        if (p->compute.threads[i]->outOfMemory != 0) return 1;
        if (p->compute.threads[i]->failed != 0) kind = 2;
    }
    return kind;
}

QovStatus StandinPriceGet(const CaptainNode* c, int32_t position, int32_t state, int32_t value, double* out) {
    const PricingStandin* p = c->pricer;
    if (p == nullptr || p->compute.threads == nullptr || position < 0 || position >= p->priced || value < 0 ||
        (value >= p->values && !programPricing(p)))
        return QOV_S_BADARG;
    const int32_t s = state - p->globalFirst;
    for (int32_t i = 0; i < p->threads; ++i) {
        const ThreadCtx* t = p->compute.threads[i];
        if (s < t->firstState || s >= t->endState) continue;
        if (programPricing(p)) {
            /* horizon 0 of the thread's row of the position */
            const int32_t V = p->compute.shape.valuesPerHorizon;
            const double* row = value < V ? qovrskStoredRow(t, position) : nullptr;
            if (row == nullptr) return QOV_S_BADARG;
            *out = row[static_cast<int64_t>(s - t->firstState) * V + value];
            return QOV_OK;
        }
        *out = p->prices[i][(static_cast<int64_t>(position) * t->stateCount + (s - t->firstState)) * p->values + value];
        return QOV_OK;
    }
    return QOV_S_BADARG;
}

int32_t StandinPricedCount(const CaptainNode* c) { return c->pricer != nullptr ? c->pricer->priced : 0; }
