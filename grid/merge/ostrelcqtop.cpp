/*
** The top-values table of a Captain's post-variable queries: after the
** post-variable methods of a top-level query by state have run, the
** values of the top level (every result set and state of every pricing
** thread, then the base case) are kept in the compute object, so that the
** methods of the later sub-portfolio queries read them through TOP. By
** position the Captain that owns the merged top level keeps the value
** vector of each of its result rows, one entry a row, and sends the table
** to every other Captain. The table is made only when a method uses TOP.
*/
#include <cstring>
#include <vector>

#include "grid/merge/ostrelcq.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/query/ostrelgqdist.h"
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

/*
** A record of at least n entries of at least v doubles each: the old one
** when it is large enough, else its entries and entry array freed and a
** zero-filled array of n made (the fields set to n, v and base position
** 0); then every entry below n that has none gets v doubles. 0 or
** 0x803FC002 (what was made stays for the release).
*/
QovStatus sizedRecord(QovrskPrivate* q, int32_t n, uint64_t v) {
    TopValsRecord* r = q->topVals;
    if (r == nullptr) {
        r = recordOf(q, n);
        if (r == nullptr) return kNoMemory;
        r->values = v;
    } else if (r->count < n || r->values < v) {
        for (int32_t i = 0; r->entries != nullptr && i < r->count; ++i) release(q->pool, r->entries[i]);
        release(q->pool, r->entries);
        r->count = 0;
        r->entries = static_cast<double**>(q->pool->alloc(q->pool, sizeof(double*) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        if (r->entries == nullptr) return kNoMemory;
        r->count = n;
        r->values = v;
    }
    r->basePosition = r->baseLength = 0;
    r->states = r->cubes = 0;
    r->firstReplication = 1;
    for (int32_t i = 0; i < n; ++i) {
        if (r->entries[i] != nullptr) continue;
        r->entries[i] = static_cast<double*>(q->pool->alloc(q->pool, sizeof(double) * r->values, 0));
        if (r->entries[i] == nullptr) return kNoMemory;
    }
    return QOV_OK;
}

/* Mark-to-market-only output variables of the node. */
int32_t mtmOnlyCount(const NodeState* ns) {
    int32_t mm = 0;
    for (int32_t i = 0; ns != nullptr && ns->outVars != nullptr && i < ns->outVarCount; ++i) mm += OutVarMtmOnly(ns->outVars[i]) ? 1 : 0;
    return mm;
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
    r->firstReplication = qovrskCubeFirstReplication(q, -1);
    const bool perCube = q->shape.statesPerCube != 0;
    /* where each loaded cube's sets and states begin: TOP reads a cube's values from there */
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    if (r->cubeStarts == nullptr || r->cubes < cubes) {
        release(q->pool, r->cubeStarts);
        r->cubes = 0;
        r->cubeStarts = static_cast<int32_t*>(q->pool->alloc(q->pool, 2 * sizeof(int32_t) * static_cast<uint64_t>(cubes), 0));
        if (r->cubeStarts == nullptr) return kNoMemory;
    }
    r->cubes = cubes;
    for (int32_t c = 0; c < cubes; ++c) {
        r->cubeStarts[c] = qovrskCubeFirstReplication(q, c);
        r->cubeStarts[cubes + c] = -1;
    }
    for (int32_t j = 0; j < v->cubeCount; ++j)
        if (const int32_t c = v->cubes[j].cubeNumber; c >= 0 && c < cubes && v->cubes[j].activePos >= 0)
            r->cubeStarts[cubes + c] = QueryCubeFirstSlice(v, v->cubes[j].activePos);
    /*
    ** States kept per cube: a set's slice holds its cube's own states, each
    ** thread's block of them after the blocks before it; the slice's states
    ** past the cube's stay missing.
    */
    std::vector<int32_t> activeOf(static_cast<size_t>(G), 0), firstOf(static_cast<size_t>(G), 0);
    for (int32_t j = 0; perCube && j < v->cubeCount; ++j) {
        if (QueryCubeLeadsCell(v, j) == 0) continue;
        const int32_t a = v->cubes[j].activePos, from = QueryCubeFirstSlice(v, a);
        for (int32_t k = 0; k < (v->cubes[j].resultSets > 1 ? v->cubes[j].resultSets : 1) && from + k < G; ++k)
            activeOf[static_cast<size_t>(from + k)] = a;
    }
    int64_t first = 0;   /* the thread's first state among the Captain's, from 0 */
    for (int32_t t = 0; t < T; ++t) {
        const ThreadQuerySamples* s = v->samples[t];
        if (s == nullptr || s->vectors == nullptr || s->nodes <= 0 || s->vectors[0] == nullptr) continue;
        const double* from = s->vectors[0];
        const int64_t st = s->states;
        for (int64_t set = 0; set < G && st > 0; ++set) {
            int64_t n = st, at = first;
            if (perCube) {
                QueryHeader of{};
                of.activePos = activeOf[static_cast<size_t>(set)];
                n = QueryThreadRowStates(v, t, &of);
                at = firstOf[static_cast<size_t>(set)];
                firstOf[static_cast<size_t>(set)] += static_cast<int32_t>(n);
            }
            if (n > 0) memcpy(e + b * (S * set + at), from + b * st * set, sizeof(double) * static_cast<size_t>(n * b));
        }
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

int32_t TopValsExtraEntries(const CapMergeCtx* m) {
    if (m == nullptr || m->kind != OSTREL_QK_STATS_PREPASS) return 0;
    const int64_t x = static_cast<int64_t>(mtmOnlyCount(m->ns)) * (m->horizons > 0 ? m->horizons : 1);
    return x < INT32_MAX / 2 ? static_cast<int32_t>(x) : INT32_MAX / 2;
}

QovStatus CpnSetupTopValsForPVByPos(QovrskPrivate* q, const CapMergeCtx* m, const CapResults* r) {
    if (q == nullptr || q->topUsed == 0 || q->pool == nullptr || m == nullptr || r == nullptr) return QOV_OK;
    if (m->topLevel == 0 || r->rows <= 0 || r->vectors == nullptr) return QOV_OK;
    const int32_t x = TopValsExtraEntries(m);
    const uint64_t V = r->vectorLength > 0 ? static_cast<uint64_t>(r->vectorLength) : 0;
    if (V == 0 || (x > 0 && (r->outVars <= 0 || r->perSet <= 0 || r->perSet % r->outVars != 0))) return kFailed;
    const int32_t n = r->rows + x;
    if (const QovStatus st = sizedRecord(q, n, V); st != QOV_OK) return st;
    TopValsRecord* t = q->topVals;
    if (x == 0) {
        /* entry i: the value vector of result row i */
        for (int32_t i = 0; i < r->rows; ++i) {
            if (r->vectors[i] != nullptr) memcpy(t->entries[i], r->vectors[i], sizeof(double) * V);
            else for (uint64_t k = 0; k < V; ++k) t->entries[i][k] = qovrskMissing();
        }
        return QOV_OK;
    }
    /*
    ** A pre-pass with mark-to-market-only variables: per block (a cube's
    ** result set) its client rows, then one entry per such variable whose
    ** base-case place holds the variable's base value in the block's cube,
    ** as the thread that priced the base case holds it for the top set.
    */
    const int32_t O = r->outVars, mm = mtmOnlyCount(m->ns), blocks = r->perSet / O;
    const QueryCubes* qc = m->q;
    const ThreadQuerySamples* based = nullptr;
    for (int32_t u = 0; qc != nullptr && qc->samples != nullptr && qc->compute != nullptr && u < qc->compute->threadCount; ++u)
        if (qc->samples[u] != nullptr && qc->samples[u]->baseCase != 0) based = qc->samples[u];
    const int32_t node = r->cpnHeaders != nullptr && r->cpnRows > 0 ? reinterpret_cast<const QueryHeader*>(r->cpnHeaders)->node : -1;
    for (int32_t b = 0; b < blocks; ++b) {
        for (int32_t j = 0; j < O; ++j) {
            const int32_t row = b * O + j;
            double* e = t->entries[b * (O + mm) + j];
            if (row < r->rows && r->vectors[row] != nullptr) memcpy(e, r->vectors[row], sizeof(double) * V);
            else for (uint64_t k = 0; k < V; ++k) e[k] = qovrskMissing();
        }
        for (int32_t l = 0; l < mm; ++l)
            for (uint64_t k = 0; k < V; ++k) t->entries[b * (O + mm) + O + l][k] = qovrskMissing();
    }
    if (based == nullptr || based->vectors == nullptr || node < 0 || node >= based->nodes || based->vectors[node] == nullptr)
        return kFailed;
    const int64_t b = qc->V, X = qc->X > 0 ? qc->X : 0;
    const int32_t cubes = qc->activeCubes > 1 ? qc->activeCubes : 1;
    for (int32_t c = 0; c < cubes; ++c) {
        const int32_t from = cubes > 1 ? QueryCubeFirstSlice(qc, c) : 0;
        const int32_t to = c + 1 < cubes ? QueryCubeFirstSlice(qc, c + 1) : blocks;
        const double* base = based->vectors[node] + based->baseOffset + static_cast<int64_t>(cubes > 1 ? c : 0) * (b + X);
        /* the base-case place of the cube's vectors: after its own states when the node keeps states per cube */
        const int64_t own = qc->compute != nullptr && qc->compute->shape.statesPerCube != 0 ? QueryCubeRowStates(qc, c) : -1;
        const uint64_t at = own >= 0 && static_cast<uint64_t>(own) < V ? static_cast<uint64_t>(own) : V - 1;
        for (int32_t blk = from; blk < to && blk < blocks; ++blk)
            for (int32_t l = 0; l < mm && l < X; ++l)
                if (based->baseOffset + (cubes > 1 ? c : 0) * (b + X) + b + l < based->valuesPerNode)
                    t->entries[blk * (O + mm) + O + l][at] = base[b + l];
    }
    return QOV_OK;
}

QovStatus AllocTopValsPVForPriceByPos(QovrskPrivate* q, int32_t a, uint64_t v, int32_t x) {
    if (a <= 0) return QOV_OK;
    if (q == nullptr || q->pool == nullptr || v == 0) return kFailed;
    const int64_t n = static_cast<int64_t>(a) + (x > 0 ? x : 0);
    if (n > INT32_MAX) return kFailed;
    return sizedRecord(q, static_cast<int32_t>(n), v);
}

QovStatus CpnReleaseTopValsForPVOf(QovrskPrivate* q) {
    if (q == nullptr || q->topVals == nullptr) return QOV_OK;
    TopValsRecord* r = q->topVals;
    for (int32_t i = 0; r->entries != nullptr && i < r->count; ++i) release(q->pool, r->entries[i]);
    release(q->pool, r->entries);
    release(q->pool, r->cubeStarts);
    release(q->pool, r);
    q->topVals = nullptr;
    return QOV_OK;
}

QovStatus CpnReleaseTopValsForPV(CaptainNode* c) {
    QueryCubes* v = c != nullptr ? c->queryCubes : nullptr;
    return CpnReleaseTopValsForPVOf(v != nullptr && v->compute != nullptr ? v->compute : c != nullptr ? computeOf(c) : nullptr);
}
