/*
** Least form of the pricing engine's position pricing, replaced by the
** pricing engine's compute object: pricing threads that take one task at a
** time by fork-join, a position task (kind 3) that writes a known price
** for every market state and value of the thread's share, and the price
** rows kept per thread. The Captain's pricing pass and receiver call it.
*/
#include <pthread.h>

#include <cstring>
#include <cwchar>

#include "grid/standin/standin.h"
#include "qovext.h"
#include "qovjnl.h"

/* One pricing thread: its share of the states and its price block. */
struct PricingThread {
    PricingStandin* owner;      /* the compute object */
    int32_t  index;             /* thread index within the Captain */
    int32_t  firstState;        /* first state of the share, relative to the Captain's first */
    int32_t  states;            /* states of the share */
    double*  prices;            /* per position: states x values of the share */
    QovStatus result;           /* result of the last task */
    pthread_t tid;
    uint8_t  started;           /* 1 once the thread runs */
};

namespace {

/* One position over the thread's states: the known price of row, state and value. */
QovStatus pricePosition(PricingThread* t, const ThreadTask& task) {
    PricingStandin* p = t->owner;
    int32_t rowNumber = 0;
    memcpy(&rowNumber, task.row + task.size - 8, 4);
    if (p->failRow > 0 && rowNumber == p->failRow && t->index == p->threads - 1) return 0x803FC009u;
    double* out = t->prices + static_cast<int64_t>(task.position) * t->states * p->values;
    for (int32_t s = 0; s < t->states; ++s)
        for (int32_t v = 0; v < p->values; ++v)
            *out++ = standinPrice(rowNumber, p->globalFirst + t->firstState + s, v);
    return QOV_OK;
}

void* threadMain(void* arg) {
    PricingThread* t = static_cast<PricingThread*>(arg);
    PricingStandin* p = t->owner;
    int64_t seen = 0;
    for (;;) {
        pthread_mutex_lock(&p->lock);
        while (p->generation == seen && p->quit == 0) pthread_cond_wait(&p->go, &p->lock);
        seen = p->generation;
        const ThreadTask task = p->task;
        const bool quit = p->quit != 0;
        pthread_mutex_unlock(&p->lock);
        if (quit) return nullptr;
        t->result = task.kind == TASK_PRICE_POSITION ? pricePosition(t, task) : QOV_OK;
        pthread_mutex_lock(&p->lock);
        if (--p->pending == 0) pthread_cond_signal(&p->done);
        pthread_mutex_unlock(&p->lock);
    }
}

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
        PricingThread& t = p->pool[i];
        const uint64_t bytes = static_cast<uint64_t>(cap) * static_cast<uint64_t>(t.states > 0 ? t.states : 1) *
                               static_cast<uint64_t>(p->values) * sizeof(double);
        void* grown = t.prices == nullptr ? pool->alloc(pool, bytes, QOV_ALLOC_ZERO)
                                          : pool->realloc(pool, t.prices, bytes, QOV_ALLOC_ZERO);
        if (grown == nullptr) return QOV_S_NOMEM;
        t.prices = static_cast<double*>(grown);
    }
    p->capacity = cap;
    return QOV_OK;
}

}  // namespace

double standinPrice(int32_t rowNumber, int32_t state, int32_t value) {
    return rowNumber * 1000.0 + state + value / 8.0;
}

QovStatus StandinPricerCreate(CaptainNode* c, int32_t states, int32_t firstState) {
    NodeState* ns = c->node;
    if (c->pricer != nullptr) return QOV_OK;
    PricingStandin* p = static_cast<PricingStandin*>(ostrelAlloc(ns, sizeof(PricingStandin)));
    if (p == nullptr) return QOV_S_NOMEM;
    p->node = ns;
    p->threads = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    p->globalFirst = firstState;
    p->states = states < 0 ? 0 : states;
    p->values = 1;
    p->failRow = failRowSetting();
    p->pool = static_cast<PricingThread*>(ostrelAlloc(ns, static_cast<uint64_t>(p->threads) * sizeof(PricingThread)));
    c->pricer = p;
    if (p->pool == nullptr) return QOV_S_NOMEM;
    /* states divided among the threads, the first (states mod threads) one more */
    int32_t next = 0;
    for (int32_t i = 0; i < p->threads; ++i) {
        PricingThread& t = p->pool[i];
        t.owner = p;
        t.index = i;
        t.firstState = next;
        t.states = p->states / p->threads + (i < p->states % p->threads ? 1 : 0);
        next += t.states;
    }
    pthread_mutex_init(&p->lock, nullptr);
    pthread_cond_init(&p->go, nullptr);
    pthread_cond_init(&p->done, nullptr);
    for (int32_t i = 0; i < p->threads; ++i) {
        if (pthread_create(&p->pool[i].tid, nullptr, threadMain, &p->pool[i]) != 0) {
            StandinPricerDestroy(c);   /* the threads already running end */
            return 0x803FC009u;
        }
        p->pool[i].started = 1;
        ++p->running;
    }
    return QOV_OK;
}

void StandinPricerDestroy(CaptainNode* c) {
    PricingStandin* p = c->pricer;
    if (p == nullptr) return;
    StandinCubeWriterDestroy(c);
    QOVPool* pool = c->node->base.pool;
    if (p->pool != nullptr) {
        pthread_mutex_lock(&p->lock);
        p->quit = 1;
        pthread_cond_broadcast(&p->go);
        pthread_mutex_unlock(&p->lock);
        for (int32_t i = 0; i < p->threads; ++i) {
            if (p->pool[i].started != 0) pthread_join(p->pool[i].tid, nullptr);
            if (p->pool[i].prices != nullptr) pool->free(pool, p->pool[i].prices);
        }
        pthread_cond_destroy(&p->done);
        pthread_cond_destroy(&p->go);
        pthread_mutex_destroy(&p->lock);
        pool->free(pool, p->pool);
    }
    pool->free(pool, p);
    c->pricer = nullptr;
}

QovStatus PerformTask(CaptainNode* c, const ThreadTask* task) {
    PricingStandin* p = c->pricer;
    if (p == nullptr) return 0x803FC009u;
    if (task->kind == TASK_PRICE_POSITION) {
        if (task->row == nullptr || task->size < 8 || task->position < 0) return QOV_S_BADARG;
        if (task->position >= p->capacity) {
            int32_t cap = p->capacity < 1024 ? 1024 : p->capacity;
            while (cap <= task->position) cap = cap > INT32_MAX / 2 ? INT32_MAX : cap * 2;
            if (growPrices(p, cap) != QOV_OK) {
                for (int32_t i = 0; i < p->threads; ++i) p->pool[i].result = QOV_S_NOMEM;
                return QOV_S_NOMEM;
            }
        }
    }
    pthread_mutex_lock(&p->lock);
    p->task = *task;
    p->pending = p->threads;
    ++p->generation;
    pthread_cond_broadcast(&p->go);
    while (p->pending > 0) pthread_cond_wait(&p->done, &p->lock);
    pthread_mutex_unlock(&p->lock);
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < p->threads && st == QOV_OK; ++i) st = p->pool[i].result;
    if (st == QOV_OK && task->kind == TASK_PRICE_POSITION && task->position >= p->priced) p->priced = task->position + 1;
    return st;
}

int32_t StandinThreadFailure(const CaptainNode* c) {
    const PricingStandin* p = c->pricer;
    if (p == nullptr || p->pool == nullptr) return 0;
    int32_t kind = 0;
    for (int32_t i = 0; i < p->threads; ++i) {
        if (p->pool[i].result == QOV_S_NOMEM) return 1;
        if (p->pool[i].result != QOV_OK) kind = 2;
    }
    return kind;
}

QovStatus StandinPriceGet(const CaptainNode* c, int32_t position, int32_t state, int32_t value, double* out) {
    const PricingStandin* p = c->pricer;
    if (p == nullptr || position < 0 || position >= p->priced || value < 0 || value >= p->values) return QOV_S_BADARG;
    const int32_t s = state - p->globalFirst;
    for (int32_t i = 0; i < p->threads; ++i) {
        const PricingThread& t = p->pool[i];
        if (s >= t.firstState && s < t.firstState + t.states) {
            *out = t.prices[(static_cast<int64_t>(position) * t.states + (s - t.firstState)) * p->values + value];
            return QOV_OK;
        }
    }
    return QOV_S_BADARG;
}

int32_t StandinPricedCount(const CaptainNode* c) { return c->pricer != nullptr ? c->pricer->priced : 0; }
