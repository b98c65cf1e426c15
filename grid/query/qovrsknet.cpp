/*
** Netting sets of a query on the pricing threads and in the Captain merge
** (qovrsknet.h). A thread's sets live in a pool of their own, records
** taken 20 at a time and recycled through a free list; each sub-portfolio
** has a tree of its sets keyed by the set's level number, and a link per
** column (result set and state, then the base columns) to the value group
** of its sample row that the column's values went to.
*/
#include "grid/query/qovrsknet.h"

#include <cstddef>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskq.h"

namespace {

constexpr QovStatus kNoMem = 0x803FC002u;
constexpr int32_t kBlock = 20;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

inline bool isMissing(double x) { return x != x; }

double missingValue() {
    double x = 0;
    memcpy(&x, &kMissingBits, 8);
    return x;
}

inline double positive(double x) { return isMissing(x) || x >= 0.0 ? x : 0.0; }

uint64_t recordBytes(int32_t values) {
    return offsetof(NetSetRecord, values) + static_cast<uint64_t>(values > 0 ? values : 1) * 8;
}

/* A record of pool with id, its values zero; a block of 20 when the free list is empty. Null without memory. */
NetSetRecord* takeRecord(QOVPool* pool, NetSetRecord*& freeList, int32_t values, int32_t id) {
    if (freeList == nullptr) {
        const uint64_t size = recordBytes(values);
        auto* block = static_cast<uint8_t*>(pool->alloc(pool, size * kBlock, 0));
        if (block == nullptr) return nullptr;
        for (int32_t k = kBlock - 1; k >= 0; --k) {
            auto* r = reinterpret_cast<NetSetRecord*>(block + size * static_cast<uint64_t>(k));
            r->nextFree = freeList;
            freeList = r;
        }
    }
    NetSetRecord* r = freeList;
    freeList = r->nextFree;
    memset(r, 0, recordBytes(values));
    r->id = id;
    return r;
}

/* The set of id in tree, inserted when absent (*added 1). */
NetSetRecord* findOrAdd(QoveavlExt* avl, QoveavlTree* tree, QOVPool* pool, NetSetRecord*& freeList, int32_t values, int32_t id,
                        int32_t* added) {
    *added = 0;
    if (auto* r = static_cast<NetSetRecord*>(avl->find(tree, &id)); r != nullptr) return r;
    NetSetRecord* r = takeRecord(pool, freeList, values, id);
    if (r == nullptr) return nullptr;
    auto* in = static_cast<NetSetRecord*>(avl->insert(tree, r));
    if (in != r) {
        r->nextFree = freeList;
        freeList = r;
        return in;
    }
    *added = 1;
    return r;
}

}  // namespace

bool qovrsknetOn(const QovrskPrivate* c) { return c != nullptr && c->netting != 0 && c->netReady != 0; }

void qovrsknetSetup(QovrskPrivate* c, int32_t setVar, int32_t outVar) {
    if (c == nullptr) return;
    c->netSetVar = setVar;
    c->netOutVar = outVar;
    c->netReady = setVar >= 0 && outVar >= 0 ? 1 : 0;
}

bool qovrsknetBySets(const QueryCubes* q) {
    if (q == nullptr || q->compute == nullptr || q->samples == nullptr || !qovrsknetOn(q->compute)) return false;
    const QovrskPrivate* c = q->compute;
    if (c->netSetVar >= q->K || c->netOutVar >= q->V) return false;
    const ThreadQuerySamples* s = nullptr;
    for (int32_t t = 0; s == nullptr && t < c->threadCount; ++t) s = q->samples[t];
    if (s == nullptr || s->classIndex == nullptr) return false;
    return c->shape.statesPerCube != 0 || s->classIndex[c->netSetVar] == -2;
}

QovStatus qovrsknet_Init(ThreadCtx* t) {
    QovrskPrivate* c = t != nullptr ? t->owner : nullptr;
    QueryCubes* q = c != nullptr ? c->query : nullptr;
    if (q == nullptr || t->netState != nullptr || !qovrsknetBySets(q) || q->avl == nullptr) return QOV_OK;
    const ThreadQuerySamples* s = q->samples[t->threadIndex];
    if (s == nullptr || (s->states <= 0 && s->baseCase == 0)) return QOV_OK;
    QOVPoolParams pp{};
    QOVPool* pool = c->host->qovPoolCreate(c->host, &pp, L"CtxNetPool", nullptr);
    if (pool == nullptr) return kNoMem;
    auto* n = static_cast<NetThreadState*>(pool->alloc(pool, sizeof(NetThreadState), QOV_ALLOC_ZERO));
    if (n == nullptr) {
        pool->destroy(pool);
        return kNoMem;
    }
    n->pool = pool;
    n->thread = t;
    n->avl = q->avl;
    n->baseCase = s->baseCase;
    n->S = s->states > 0 ? s->states : 0;
    n->R = QuerySlices(q);
    n->A = q->activeCubes > 1 ? q->activeCubes : 1;
    n->W = n->S * n->R + (n->baseCase != 0 ? n->A : 0);
    n->recordValues = n->W;
    n->subports = s->nodes > 0 ? s->nodes : 0;
    n->valueColumn = c->netOutVar;
    n->sumColumn = c->netOutVar;
    const uint64_t P = static_cast<uint64_t>(n->subports > 0 ? n->subports : 1);
    n->setCounts = static_cast<int32_t*>(pool->alloc(pool, P * 4, QOV_ALLOC_ZERO));
    n->trees = static_cast<QoveavlTree**>(pool->alloc(pool, P * sizeof(void*), QOV_ALLOC_ZERO));
    n->rowLinks = static_cast<double**>(pool->alloc(pool, P * static_cast<uint64_t>(n->W > 0 ? n->W : 1) * sizeof(void*), QOV_ALLOC_ZERO));
    if (n->setCounts == nullptr || n->trees == nullptr || n->rowLinks == nullptr) {
        pool->destroy(pool);
        return kNoMem;
    }
    t->netState = n;
    return QOV_OK;
}

QoveavlTree* qovrsknet_CreateTree(QoveavlExt* avl) {
    if (avl == nullptr) return nullptr;
    QoveavlKeyDesc d{};
    d.keyLength = 1;
    d.keyOffset = static_cast<int32_t>(offsetof(NetSetRecord, id));
    d.keyType = QOVEAVL_KEY_INT32;
    return avl->create(avl, &d, 0, L"NetSetTree");
}

QovStatus qovrsknet_Accumulate(ThreadCtx* t, int32_t id, const double* values, double* group, int32_t subport,
                               int32_t resultSet, int32_t state) {
    NetThreadState* n = t != nullptr ? t->netState : nullptr;
    if (n == nullptr || values == nullptr || subport < 0 || subport >= n->subports) return QOV_OK;
    const int64_t f = resultSet >= 0 ? static_cast<int64_t>(resultSet) * n->S + state : static_cast<int64_t>(n->S) * n->R + state;
    if (f < 0 || f >= n->W || (resultSet >= 0 && (resultSet >= n->R || state < 0 || state >= n->S)) ||
        (resultSet < 0 && n->baseCase == 0))
        return QOV_OK;
    QoveavlTree*& tree = n->trees[subport];
    if (tree == nullptr && (tree = qovrsknet_CreateTree(n->avl)) == nullptr) return kNoMem;
    int32_t added = 0;
    NetSetRecord* r = findOrAdd(n->avl, tree, n->pool, n->freeList, n->recordValues, id, &added);
    if (r == nullptr) return kNoMem;
    n->setCounts[subport] += added;
    n->rowLinks[static_cast<int64_t>(subport) * n->W + f] = group;
    const double v = values[n->valueColumn];
    if (isMissing(v)) r->values[f] = missingValue();
    else if (!isMissing(r->values[f])) r->values[f] += v;
    return QOV_OK;
}

namespace {

/* Calls visit(record) for every set of tree in key order. */
template <typename F>
void eachSet(QoveavlExt* avl, QoveavlTree* tree, F visit) {
    if (avl == nullptr || tree == nullptr) return;
    for (void* p = avl->first(tree); p != nullptr; p = avl->next(p)) visit(static_cast<NetSetRecord*>(p));
}

/* True when result set r of sub-portfolio sp received a position (its first column is linked). */
bool resultSetLinked(const NetThreadState* n, int32_t sp, int32_t r) {
    return n->S > 0 && n->rowLinks[static_cast<int64_t>(sp) * n->W + static_cast<int64_t>(r) * n->S] != nullptr;
}

}  // namespace

void qovrsknet_MaxWithZero(NetThreadState* n) {
    if (n == nullptr) return;
    const int64_t SR = static_cast<int64_t>(n->S) * n->R;
    for (int32_t sp = 0; sp < n->subports; ++sp)
        eachSet(n->avl, n->trees[sp], [&](NetSetRecord* rec) {
            for (int32_t a = 0; n->baseCase != 0 && a < n->A; ++a) rec->values[SR + a] = positive(rec->values[SR + a]);
            for (int32_t r = 0; r < n->R; ++r) {
                if (!resultSetLinked(n, sp, r)) continue;
                for (int32_t s = 0; s < n->S; ++s) {
                    double& v = rec->values[static_cast<int64_t>(r) * n->S + s];
                    v = positive(v);
                }
            }
        });
}

void qovrsknet_Sum(NetThreadState* n) {
    if (n == nullptr) return;
    const int32_t c = n->sumColumn;
    const int64_t SR = static_cast<int64_t>(n->S) * n->R;
    for (int32_t sp = 0; sp < n->subports; ++sp) {
        double* const* link = n->rowLinks + static_cast<int64_t>(sp) * n->W;
        for (int32_t a = 0; n->baseCase != 0 && a < n->A; ++a)
            if (link[SR + a] != nullptr) link[SR + a][c] = 0.0;
        for (int32_t r = 0; r < n->R; ++r)
            for (int32_t s = 0; resultSetLinked(n, sp, r) && s < n->S; ++s)
                if (double* g = link[static_cast<int64_t>(r) * n->S + s]; g != nullptr) g[c] = 0.0;
        eachSet(n->avl, n->trees[sp], [&](const NetSetRecord* rec) {
            for (int32_t a = 0; n->baseCase != 0 && a < n->A; ++a) {
                double* g = link[SR + a];
                const double v = rec->values[SR + a];
                if (g != nullptr && !isMissing(v) && v > 0.0 && !isMissing(g[c])) g[c] += v;
            }
            for (int32_t r = 0; r < n->R; ++r) {
                if (!resultSetLinked(n, sp, r)) continue;
                for (int32_t s = 0; s < n->S; ++s) {
                    const int64_t f = static_cast<int64_t>(r) * n->S + s;
                    double* g = link[f];
                    const double v = rec->values[f];
                    if (g == nullptr || isMissing(g[c])) continue;
                    if (isMissing(v)) g[c] = v;
                    else if (v > 0.0) g[c] += v;
                }
            }
        });
    }
}

void qovrnet_MaxWithZero(ThreadCtx* t) {
    const QovrskPrivate* c = t != nullptr ? t->owner : nullptr;
    const QueryCubes* q = c != nullptr ? c->query : nullptr;
    if (q == nullptr || q->samples == nullptr || !qovrsknetOn(c) || c->netOutVar >= q->V) return;
    const ThreadQuerySamples* s = q->samples[t->threadIndex];
    if (s == nullptr || s->vectors == nullptr) return;
    const int64_t Q = q->V, X = q->X, groups = static_cast<int64_t>(s->states) * QuerySlices(q);
    const int32_t A = q->activeCubes > 1 ? q->activeCubes : 1, col = c->netOutVar;
    for (int32_t i = 0; i < s->nodes; ++i) {
        double* v = s->vectors[i];
        for (int64_t g = 0; g < groups; ++g) v[g * Q + col] = positive(v[g * Q + col]);
        for (int32_t a = 0; s->baseCase != 0 && a < A; ++a) {
            double& x = v[s->baseOffset + a * (Q + X) + col];
            x = positive(x);
        }
    }
}

void qovrsknet_Term(NetThreadState** slot) {
    if (slot == nullptr || *slot == nullptr) return;
    NetThreadState* n = *slot;
    *slot = nullptr;
    for (int32_t sp = 0; n->trees != nullptr && sp < n->subports; ++sp)
        if (n->trees[sp] != nullptr) n->avl->destroy(n->trees[sp]);
    n->pool->destroy(n->pool);
}

void qovrsknetEndThread(ThreadCtx* t) {
    if (t == nullptr) return;
    const QueryCubes* q = t->owner != nullptr ? t->owner->query : nullptr;
    /* sets merged between Captains keep their signed sums until the merge has joined them */
    if (t->netState != nullptr && q != nullptr && q->netKeep != 0) return;
    if (t->netState != nullptr) {
        qovrsknet_MaxWithZero(t->netState);
        qovrsknet_Sum(t->netState);
        qovrsknet_Term(&t->netState);
    } else {
        qovrnet_MaxWithZero(t);
    }
}

QovStatus qovrsknet_InitC2CMerge(QOVHandle* h, QoveavlExt* avl, NetMergeState** slot, int32_t perSet, int32_t mitigation) {
    if (slot == nullptr) return kNoMem;
    *slot = nullptr;
    if (h == nullptr || avl == nullptr || perSet < 1) return kNoMem;
    QOVPoolParams pp{};
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"CpnNetMergePool", nullptr);
    if (pool == nullptr) return kNoMem;
    auto* m = static_cast<NetMergeState*>(pool->alloc(pool, sizeof(NetMergeState), QOV_ALLOC_ZERO));
    if (m == nullptr) {
        pool->destroy(pool);
        return kNoMem;
    }
    m->pool = pool;
    m->avl = avl;
    m->perSet = perSet;
    m->mitigation = mitigation != 0 ? 1 : 0;
    m->recordValues = m->perSet * (m->mitigation != 0 ? 2 : 1);
    *slot = m;
    return QOV_OK;
}

QoveavlTree* qovrsknetMergeTree(NetMergeState* m) {
    if (m == nullptr) return nullptr;
    if (m->treeCount == m->treeCapacity) {
        const int32_t cap = m->treeCapacity > 0 ? 2 * m->treeCapacity : 16;
        auto* grown = static_cast<QoveavlTree**>(m->pool->alloc(m->pool, static_cast<uint64_t>(cap) * sizeof(void*), 0));
        if (grown == nullptr) return nullptr;
        if (m->trees != nullptr) memcpy(grown, m->trees, static_cast<size_t>(m->treeCount) * sizeof(void*));
        m->pool->free(m->pool, m->trees);
        m->trees = grown;
        m->treeCapacity = cap;
    }
    QoveavlTree* t = qovrsknet_CreateTree(m->avl);
    if (t != nullptr) m->trees[m->treeCount++] = t;
    return t;
}

QovStatus qovrsknet_AccumulateC2CMerge(NetMergeState* m, QoveavlTree* tree, int32_t count, const int32_t* ids,
                                       const double* values) {
    if (m == nullptr || tree == nullptr || count <= 0) return QOV_OK;
    if (ids == nullptr || values == nullptr) return kNoMem;
    const int32_t at = m->mitigation != 0 ? m->perSet : 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t added = 0;
        NetSetRecord* r = findOrAdd(m->avl, tree, m->pool, m->freeList, m->recordValues, ids[k], &added);
        if (r == nullptr) return kNoMem;
        const double* in = values + static_cast<int64_t>(k) * m->perSet;
        for (int32_t j = 0; j < m->perSet; ++j) {
            double& v = r->values[at + j];
            if (isMissing(in[j])) v = in[j];
            else if (!isMissing(v)) v += in[j];
        }
    }
    return QOV_OK;
}

QovStatus qovrsknetAddThreadSets(NetMergeState* m, QoveavlTree* tree, const NetThreadState* n, int32_t subport, int32_t first,
                                  int32_t L) {
    if (m == nullptr || tree == nullptr || n == nullptr || subport < 0 || subport >= n->subports) return QOV_OK;
    auto* one = static_cast<double*>(m->pool->alloc(m->pool, static_cast<uint64_t>(m->perSet) * 8, 0));
    if (one == nullptr) return kNoMem;
    QovStatus st = QOV_OK;
    const int64_t SR = static_cast<int64_t>(n->S) * n->R;
    eachSet(n->avl, n->trees[subport], [&](const NetSetRecord* rec) {
        if (st != QOV_OK) return;
        for (int32_t j = 0; j < m->perSet; ++j) one[j] = 0.0;
        for (int32_t r = 0; r < n->R; ++r)
            for (int32_t s = 0; s < n->S && first + s < L; ++s)
                if (static_cast<int64_t>(r) * L + first + s < m->perSet)
                    one[static_cast<int64_t>(r) * L + first + s] = rec->values[static_cast<int64_t>(r) * n->S + s];
        const int64_t base = static_cast<int64_t>(n->R) * L;
        for (int32_t a = 0; n->baseCase != 0 && a < n->A && base + a < m->perSet; ++a) one[base + a] = rec->values[SR + a];
        st = qovrsknet_AccumulateC2CMerge(m, tree, 1, &rec->id, one);
    });
    m->pool->free(m->pool, one);
    return st;
}

int32_t qovrsknetMergeSets(const NetMergeState* m, QoveavlTree* tree, int32_t* ids, double* values) {
    if (m == nullptr || tree == nullptr) return 0;
    int32_t k = 0;
    const int32_t at = m->mitigation != 0 ? m->perSet : 0;
    eachSet(m->avl, tree, [&](const NetSetRecord* rec) {
        if (ids != nullptr) ids[k] = rec->id;
        if (values != nullptr) memcpy(values + static_cast<int64_t>(k) * m->perSet, rec->values + at, static_cast<size_t>(m->perSet) * 8);
        ++k;
    });
    return k;
}

void qovrsknet_SumC2CMerge(const NetMergeState* m, QoveavlTree* tree, double* row, const NetRowShape& h) {
    if (m == nullptr || row == nullptr || h.column < 0) return;
    const int32_t at = m->mitigation != 0 ? m->perSet : 0;
    const auto state = [&](int32_t r, int32_t s) -> double& { return row[(static_cast<int64_t>(r) * h.S + s) * h.Q + h.column]; };
    const auto base = [&](int32_t a) -> double& { return row[h.baseOffset + static_cast<int64_t>(a) * h.baseStride + h.column]; };
    for (int32_t r = 0; r < h.R; ++r)
        for (int32_t s = 0; s < h.S; ++s) state(r, s) = 0.0;
    for (int32_t a = 0; a < h.A; ++a) base(a) = 0.0;
    eachSet(m->avl, tree, [&](const NetSetRecord* rec) {
        const double* v = rec->values + at;
        for (int32_t r = 0; r < h.R; ++r)
            for (int32_t s = 0; s < h.S; ++s) {
                const int64_t f = static_cast<int64_t>(r) * h.L + h.first + s;
                if (f >= m->perSet) continue;
                double& x = state(r, s);
                if (isMissing(x)) continue;
                if (isMissing(v[f])) x = v[f];
                else if (v[f] > 0.0) x += v[f];
            }
        for (int32_t a = 0; a < h.A; ++a) {
            const int64_t f = static_cast<int64_t>(h.R) * h.L + a;
            if (f < m->perSet && !isMissing(v[f]) && v[f] > 0.0 && !isMissing(base(a))) base(a) += v[f];
        }
    });
}

void qovrsknet_TermC2CMerge(NetMergeState** slot) {
    if (slot == nullptr || *slot == nullptr) return;
    NetMergeState* m = *slot;
    *slot = nullptr;
    for (int32_t k = 0; k < m->treeCount; ++k) m->avl->destroy(m->trees[k]);
    m->pool->destroy(m->pool);
}
