/*
** The top-values table of a Captain's post-variable queries: after the
** post-variable methods of a top-level query by state have run, the
** values of the top level (every result set and state of every pricing
** thread, then the base case) are kept in the compute object, so that the
** methods of the later sub-portfolio queries read them through TOP. The
** table is made only when a method uses TOP.
*/
#include <cstring>

#include "grid/merge/ostrelcq.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "grid/query/qovrskq.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;

void release(QOVPool* pool, void* p) {
    if (p != nullptr) pool->free(pool, p);
}

/* The compute object's record, made zero-filled with a zero-filled array of n entry pointers when there is none. */
TopValsRecord* recordOf(QovrskPrivate* q, int32_t n) {
    if (q->topVals != nullptr) return q->topVals;
    auto* r = static_cast<TopValsRecord*>(q->pool->alloc(q->pool, sizeof(TopValsRecord), QOV_ALLOC_ZERO));
    if (r == nullptr) return nullptr;
    r->entries = static_cast<double**>(q->pool->alloc(q->pool, sizeof(double*) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (r->entries == nullptr) {
        release(q->pool, r);
        return nullptr;
    }
    r->count = n;
    q->topVals = r;
    return r;
}

/* The Captain's first replication: the state offset its pricing threads were given, plus 1. */
int32_t captainFirstReplication(const QovrskPrivate* q) {
    const ThreadCtx* t = q->threads != nullptr && q->threadCount > 0 ? q->threads[0] : nullptr;
    return t != nullptr ? t->absFirstState - t->firstState + 1 : 1;
}

}  // namespace

QovStatus CpnSetupTopValsForPVByState(QovrskPrivate* q, const QueryCubes* v, QOVJournal* jnl) {
    if (q == nullptr || q->topUsed == 0) return QOV_OK;
    if (q->stressMode != 0) {
        static const QOVChar kName[] = L"CpnSetupTopValsForPV";
        if (jnl != nullptr)
            qovlStatusToJnl(jnl, QOV_LVL_ERROR, ostrelMsg(8), static_cast<int32_t>(sizeof kName / sizeof kName[0] - 1), kName);
        return kFailed;
    }
    if (v == nullptr || v->samples == nullptr || q->threads == nullptr || q->pool == nullptr) return QOV_OK;
    const int32_t T = q->threadCount;
    const int64_t G = QuerySlices(v);
    /* b values a state: the first sampled thread's; every thread with states must agree */
    int64_t b = 0, S = 0;
    const ThreadQuerySamples* based = nullptr;
    for (int32_t t = 0; t < T; ++t) {
        const ThreadQuerySamples* s = v->samples[t];
        if (s == nullptr || s->vectors == nullptr || s->nodes <= 0 || s->vectors[0] == nullptr) continue;
        if (G <= 0 || s->valuesPerState % G != 0) return kFailed;
        const int64_t bt = s->valuesPerState / G;
        if (b == 0) b = bt;
        if (bt != b || s->states < 0 || b * s->states * G > s->valuesPerNode) return kFailed;
        S += s->states;
        if (s->baseCase != 0 && s->baseOffset >= 0 && s->baseOffset <= s->valuesPerNode) based = s;
    }
    if (b <= 0) return QOV_OK;
    const int64_t baseLength = based != nullptr ? based->valuesPerNode - based->baseOffset : 0;
    const uint64_t V = static_cast<uint64_t>(G * S * b + baseLength);
    TopValsRecord* r = recordOf(q, 1);
    if (r == nullptr) return kNoMemory;
    if (r->values < V && r->entries[0] != nullptr) {
        release(q->pool, r->entries[0]);
        r->entries[0] = nullptr;
    }
    if (r->entries[0] == nullptr) {
        r->entries[0] = static_cast<double*>(q->pool->alloc(q->pool, sizeof(double) * V, 0));
        if (r->entries[0] == nullptr) return kNoMemory;
        r->values = V;
    }
    double* e = r->entries[0];
    /* every state of the Captain that no thread holds stays missing */
    for (uint64_t k = 0; k < V; ++k) e[k] = qovrskMissing();
    r->states = static_cast<int32_t>(S);
    r->firstReplication = captainFirstReplication(q);
    int64_t first = 0;   /* the thread's first state among the Captain's, from 0 */
    for (int32_t t = 0; t < T; ++t) {
        const ThreadQuerySamples* s = v->samples[t];
        if (s == nullptr || s->vectors == nullptr || s->nodes <= 0 || s->vectors[0] == nullptr) continue;
        const double* from = s->vectors[0];
        const int64_t st = s->states;
        for (int64_t set = 0; set < G && st > 0; ++set)
            memcpy(e + b * (S * set + first), from + b * st * set, sizeof(double) * static_cast<size_t>(st * b));
        if (s == based) {
            memcpy(e + G * S * b, from + s->baseOffset, sizeof(double) * static_cast<size_t>(baseLength));
            r->basePosition = G * S * b;
        }
        first += st;
    }
    r->baseLength = baseLength;
    return QOV_OK;
}

QovStatus CpnSetupTopValsForPV(CaptainNode* c) {
    if (c == nullptr || c->node == nullptr) return QOV_OK;
    QueryCubes* v = c->queryCubes;
    NodeState* ns = c->node;
    /* by position the top values come from the merged result rows, which are not kept here */
    if (ns->allStates != 0) return QOV_OK;
    return CpnSetupTopValsForPVByState(v != nullptr ? v->compute : computeOf(c), v,
                                       ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl);
}

QovStatus CpnReleaseTopValsForPVOf(QovrskPrivate* q) {
    if (q == nullptr || q->topVals == nullptr) return QOV_OK;
    TopValsRecord* r = q->topVals;
    for (int32_t i = 0; r->entries != nullptr && i < r->count; ++i) release(q->pool, r->entries[i]);
    release(q->pool, r->entries);
    release(q->pool, r);
    q->topVals = nullptr;
    return QOV_OK;
}

QovStatus CpnReleaseTopValsForPV(CaptainNode* c) {
    QueryCubes* v = c != nullptr ? c->queryCubes : nullptr;
    return CpnReleaseTopValsForPVOf(v != nullptr && v->compute != nullptr ? v->compute : c != nullptr ? computeOf(c) : nullptr);
}
