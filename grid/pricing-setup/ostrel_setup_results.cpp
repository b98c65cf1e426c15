/*
** A STRESS run's stored result sets in step 5 (LoadStressResultSets,
** which PricingVarDescriptions calls on every Captain): the cubes' result
** lists and last results into the compute object and its threads, and
** the kept scenarios as each cube's scenario list.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstring>

namespace {
constexpr int32_t kResultValues = 6; /* values of a thread in a stored result */

/* Whether cube b keeps base cells: its setting of step 16, or the options' for cubes without one. */
bool cubeMarked(const NodeState* ns, const CaptainCubes* k, int32_t b) {
    if (k->valuesR != nullptr && b < k->cubes) return k->valuesR[b] != 0;
    return ns->options.baseCell != 0;
}

/*
** What the last result of cube b's list gives the threads and the cube's
** query data; a thread's values are its six doubles, stored only when the
** third is not all-zero bits (the first two not for a base-cell cube).
*/
QovStatus takeLastResult(CaptainNode* c, QovrskPrivate* q, int32_t b, const CbfResultRec* head) {
    NodeState* ns = c->node;
    CubeQueryData& d = c->cubeInfo->data[b];
    const CbfResultRec* last = head;
    while (last->next != nullptr) last = last->next;
    const bool marked = cubeMarked(ns, c->cubeInfo, b);
    if (marked) d.cellResult = last;
    const int32_t cubes = c->cubeInfo->cubes;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        for (double*& table : t->resultTables) {
            if (table == nullptr)
                table =
                    static_cast<double*>(t->pool->alloc(t->pool, static_cast<uint64_t>(cubes) * 8u, QOV_ALLOC_ZERO));
            if (table == nullptr) return 0x803FC009u;
        }
        const uint64_t n = last->threadD != nullptr ? last->threadD[i] : 0;
        if (n == 0) continue; /* a thread without positions in the result */
        if (n < static_cast<uint64_t>(kResultValues) || last->threadDValues[i] == nullptr) {
            taskMsgText(ns, QOV_LVL_ERROR,
                        L"The stored result '%.32hs' of cube %d holds %llu values for thread %d, not %d.", last->name,
                        b, static_cast<unsigned long long>(n), i, kResultValues);
            return 0x803FC009u;
        }
        double v[kResultValues];
        memcpy(v, last->threadDValues[i], sizeof v);
        if (std::bit_cast<uint64_t>(v[2]) == 0) continue;
        for (int32_t k = 2; k < kResultValues; ++k) t->resultTables[k][b] = v[k];
        if (!marked) {
            t->resultTables[0][b] = v[0];
            t->resultTables[1][b] = v[1];
        }
    }
    /* from version 47 the result's byte per position replaces the cube's own */
    if (d.cube != nullptr && d.cube->version >= 47 && last->positionMap != nullptr && d.positionBytes != nullptr) {
        const CubeFileContext* file = q->cubes[b].cubeFile;
        if (file == nullptr || file->N != d.positionCount) {
            taskMsgText(ns, QOV_LVL_ERROR, L"The stored results of cube %d have %d positions; the cube has %d.", b,
                        file != nullptr ? file->N : 0, d.positionCount);
            return 0x803FC009u;
        }
        memcpy(d.positionBytes, last->positionMap, static_cast<size_t>(d.positionCount));
    }
    return QOV_OK;
}

/* The result lists of every cube on an active Captain: 0 or the recorded failure. */
QovStatus loadResultLists(CaptainNode* c, QovrskPrivate* q) {
    const int32_t cubes = c->cubeInfo->cubes < q->shape.cubeCount ? c->cubeInfo->cubes : q->shape.cubeCount;
    /* the threads' rows of each cube are their shares of the positions this Captain keeps */
    for (int32_t b = 0; b < cubes; ++b)
        if (q->cubes[b].positions == 0) q->cubes[b].positions = c->cubeInfo->data[b].positionCount;
    bool first = true;
    for (int32_t b = 0; b < cubes; ++b) {
        CubeCtx& cc = q->cubes[b];
        if (!qovrcbfIsDBlkAvailToLoad(cc.cubeFile, DBLK_RESULTS)) continue;
        if (first) {
            first = false;
            for (int32_t i = 0; i < q->threadCount; ++i) {
                /* written only when it differs: a thread reads its index as it starts */
                if (q->threads[i]->threadIndex != i) q->threads[i]->threadIndex = i;
                if (const QovStatus st = InitCtxNumPriceRows(q->threads[i]); st != QOV_OK) return st;
            }
            QOVPool* pool = q->threadCount > 0 ? q->threads[q->threadCount - 1]->pool : q->pool;
            q->cubeResults = static_cast<const CbfResultRec**>(
                pool->alloc(pool, static_cast<uint64_t>(cubes) * sizeof(CbfResultRec*), QOV_ALLOC_ZERO));
            if (q->cubeResults == nullptr) return QOV_S_NOMEM;
        }
        QovStatus st = InitCubeFileCtxNumPos(q, cc.cubeFile, b);
        if (st == QOV_OK) st = LoadResultsDBlk(q, b);
        if (st == TWVS4_DBLK_NOT_AVAIL) continue;
        if (st != QOV_OK) return st;
        const CbfResultRec* head = qovrcbfGetResults(cc.cubeFile, &st);
        if (st != QOV_OK) return st;
        q->cubeResults[b] = head;
        if (head == nullptr) continue;
        q->resultsLoaded = 1;
        if ((st = takeLastResult(c, q, b, head)) != QOV_OK) return st;
    }
    return QOV_OK;
}

/* A kept scenario as the Captain walks it, with the record the method runtime reads while it is summed. */
struct StoredScenario {
    CpnScenario s;
    StressScenario runtime;
};

template <typename T>
T* computeArray(QovrskPrivate* q, uint64_t n) {
    return static_cast<T*>(q->pool->alloc(q->pool, (n > 0 ? n : 1) * sizeof(T), QOV_ALLOC_ZERO));
}

/*
** One kept scenario of cube b: its kept horizons and states (copied: the
** image promises no alignment), the day offsets an added scenario of
** the same states would have, and per thread a pricing context whose
** row of cube b is the thread's kept prices. Kept scenarios were priced
** and are never priced again.
*/
QovStatus storedScenario(CaptainNode* c, QovrskPrivate* q, int32_t b, const CbfResultRec* r, const CbfScenarioRec* k,
                         int32_t V, CpnScenario** out) {
    NodeState* ns = c->node;
    const int32_t T = q->threadCount, cubes = q->shape.cubeCount, G = k->G;
    auto* x = computeArray<StoredScenario>(q, 1);
    if (x == nullptr) return QOV_S_NOMEM;
    CpnScenario& s = x->s;
    s.declaredSteps = s.steps = G;
    s.horizons = computeArray<int32_t>(q, static_cast<uint64_t>(G));
    s.states = computeArray<double>(q, static_cast<uint64_t>(G) * static_cast<uint64_t>(V));
    s.contexts = computeArray<ScenPricingCtx>(q, static_cast<uint64_t>(T));
    if (s.horizons == nullptr || s.states == nullptr || s.contexts == nullptr) return QOV_S_NOMEM;
    if (G > 0 && k->horizons != nullptr) memcpy(s.horizons, k->horizons, 4 * static_cast<size_t>(G));
    if (G > 0 && V > 0 && k->values != nullptr)
        memcpy(s.states, k->values, 8 * static_cast<size_t>(G) * static_cast<size_t>(V));
    s.name = k->name;
    s.nameLength = static_cast<int32_t>(strnlen(k->name, 32));
    s.resultSet = r->name;
    s.resultSetLength = static_cast<int32_t>(strnlen(r->name, 32));
    s.active = 1;
    s.transformed = 1;
    s.cacheType = 1;
    /* horizons given by their dates: each state's day offset from the base date, never negative */
    if (G > 0 && s.horizons[0] == -1 && V > 1) {
        s.dayOffsets = computeArray<int32_t>(q, static_cast<uint64_t>(G));
        if (s.dayOffsets == nullptr) return QOV_S_NOMEM;
        for (int32_t j = 0; j < G; ++j) {
            const double d = s.states[static_cast<int64_t>(j) * V + 1] - ns->options.baseDate;
            s.dayOffsets[j] = d == d && d > 0 ? static_cast<int32_t>(d < 2147483647.0 ? d : 2147483647.0) : 0;
        }
    }
    /* a row of a position is its steps' values, V (and M below version 72) each */
    const CubeCtx& cc = q->cubes[b];
    int64_t width =
        cc.valuesPerHorizon > 0 ? cc.valuesPerHorizon + (cc.version != 0 && cc.version < 72 ? cc.mtmValues : 0) : 0;
    for (int32_t i = 0; i < T; ++i) {
        ScenPricingCtx& pc = s.contexts[i];
        pc.thread = i;
        pc.priceRows = computeArray<double*>(q, static_cast<uint64_t>(cubes));
        pc.sizes = computeArray<int64_t>(q, static_cast<uint64_t>(cubes));
        pc.positionStates = computeArray<uint8_t*>(q, static_cast<uint64_t>(cubes));
        if (pc.priceRows == nullptr || pc.sizes == nullptr || pc.positionStates == nullptr) return QOV_S_NOMEM;
        const uint64_t at = static_cast<uint64_t>(b) * static_cast<uint64_t>(T) + static_cast<uint64_t>(i);
        const uint64_t X = k->threadCounts != nullptr ? k->threadCounts[at] : 0;
        const int64_t rows = q->threads[i]->cubeRowCount != nullptr ? q->threads[i]->cubeRowCount[b] : 0;
        /* the kept prices of a thread are its positions of this run, all of them priced with the same row width */
        const int64_t per = rows * G;
        const bool fits = per > 0 ? X % static_cast<uint64_t>(per) == 0 && X > 0 &&
                                        (width == 0 || static_cast<int64_t>(X) / per == width)
                                  : X == 0;
        if (!fits) {
            taskMsgText(
                ns, QOV_LVL_ERROR,
                L"The stored result set %.32hs keeps %llu prices of scenario %.32hs on thread %d; this run prices "
                L"%lld positions there over %d steps of %lld values.",
                r->name, static_cast<unsigned long long>(X), k->name, i, static_cast<long long>(rows), G,
                static_cast<long long>(width));
            return 0x803FC009u;
        }
        if (per > 0) width = static_cast<int64_t>(X) / per;
        if (X == 0 || k->threadValues == nullptr || k->threadValues[at] == nullptr) continue;
        const uint8_t* v = k->threadValues[at];
        double* rowsOf = nullptr;
        if (reinterpret_cast<uintptr_t>(v) % alignof(double) == 0) {
            rowsOf = const_cast<double*>(reinterpret_cast<const double*>(v));
        } else {
            rowsOf = computeArray<double>(q, X);
            if (rowsOf == nullptr) return QOV_S_NOMEM;
            memcpy(rowsOf, v, 8 * static_cast<size_t>(X));
        }
        pc.priceRows[b] = rowsOf;
        pc.curPrice = rowsOf;
        pc.sizes[b] = static_cast<int64_t>(X);
        pc.positionStates[b] = k->threadFlags != nullptr ? const_cast<uint8_t*>(k->threadFlags[at]) : nullptr;
    }
    /* what the methods read of it while it is summed */
    StressScenario& rt = x->runtime;
    rt.rows = G;
    rt.horizons = s.horizons;
    rt.startsAtZero = k->before != 0 ? 1 : 0;
    rt.states = s.states;
    memcpy(rt.name, k->name, 32);
    memcpy(rt.version, k->second, 32);
    s.runtime = &rt;
    *out = &s;
    return QOV_OK;
}

/*
** Each cube's list of scenario nodes from its loaded results: one node
** per stored result, in the stored order, whose scenarios are the
** result's scenarios in theirs. A cube without results keeps no list.
*/
QovStatus storedScenarioLists(CaptainNode* c, QovrskPrivate* q) {
    const int32_t held = c->cubeInfo != nullptr ? c->cubeInfo->cubes : 0;
    const int32_t cubes = held < q->shape.cubeCount ? held : q->shape.cubeCount;
    bool any = false;
    for (int32_t b = 0; b < cubes && !any; ++b)
        for (const CbfResultRec* r = q->cubeResults[b]; r != nullptr && !any; r = r->next)
            any = r->scenarios != nullptr;
    if (!any) return QOV_OK;
    q->cubeScenarios = computeArray<ScenarioNode*>(q, static_cast<uint64_t>(q->shape.cubeCount));
    if (q->cubeScenarios == nullptr) return QOV_S_NOMEM;
    for (int32_t b = 0; b < cubes; ++b) {
        const int32_t V = qovrcbfGetResultsWidth(q->cubes[b].cubeFile);
        ScenarioNode** node = &q->cubeScenarios[b];
        for (const CbfResultRec* r = q->cubeResults[b]; r != nullptr; r = r->next) {
            auto* n = computeArray<ScenarioNode>(q, 1);
            if (n == nullptr) return QOV_S_NOMEM;
            CpnScenario** link = &n->scenarios;
            for (const CbfScenarioRec* k = r->scenarios; k != nullptr; k = k->next) {
                if (const QovStatus st = storedScenario(c, q, b, r, k, V, link); st != QOV_OK) return st;
                link = &(*link)->next;
            }
            *node = n;
            node = &n->next;
        }
    }
    return QOV_OK;
}

/*
** The cube layouts of cubes that keep scenarios: each cube file of the
** cube information (each sub-cube of a comparison) is a layout of its own,
** so that its kept scenarios are numbered as that cube alone numbers them;
** the cubes of one file share their layout. A layout's cubes must follow
** one another: file indices that go back are refused. The cubes of one
** file, or a node without the cube entries, keep the one layout.
*/
QovStatus keptScenarioLayouts(CaptainNode* c, QovrskPrivate* q) {
    const CaptainCubes* k = c->cubeInfo;
    if (k == nullptr || k->multiCube == 0 || k->files < 2 || k->cube == nullptr || q->cubes == nullptr) return QOV_OK;
    const int32_t n = k->cubes < q->shape.cubeCount ? k->cubes : q->shape.cubeCount;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t f = k->cube[i].fileIndex;
        if (f < 0 || f >= k->files || (i > 0 && f < k->cube[i - 1].fileIndex)) {
            NodeState* ns = c->node;
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(
                    ns->taskJnl, QOV_LVL_ERROR,
                    L"Cube %d names cube file %d after cube file %d: the cubes of a file must follow one another.", 0,
                    i + 1, f, i > 0 ? k->cube[i - 1].fileIndex : 0);
            return QOV_S_BADARG;
        }
    }
    for (int32_t i = 0; i < n; ++i) q->cubes[i].layout = k->cube[i].fileIndex;
    q->shape.layouts = k->files;
    return QOV_OK;
}
}  // namespace

QovStatus LoadStressResultSets(CaptainNode* c, bool load) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    QovrskPrivate* q = computeOf(c);
    const int32_t cubes = c->cubeInfo != nullptr ? c->cubeInfo->cubes : 0;
    QovStatus st = QOV_OK;
    /* only a Captain that loads needs its compute object; the others still vote */
    if (load && cubes > 0) st = q != nullptr && q->cubes != nullptr ? loadResultLists(c, q) : 0x803FC009u;
    /* the kept scenarios become each cube's scenario list, numbered ahead of the scenarios the run adds */
    if (st == QOV_OK && q != nullptr && q->cubeResults != nullptr) st = storedScenarioLists(c, q);
    if (st != QOV_OK && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
    if (st == QOV_OK && q != nullptr && q->cubeScenarios != nullptr) st = keptScenarioLayouts(c, q);
    if (q != nullptr && q->cubeResults != nullptr) {
        for (int32_t b = 0; b < q->shape.cubeCount; ++b) SetResultsNumScen(q, b);
        ComputeTotalHorizons(q);
    }
    int32_t loaded = q != nullptr ? q->resultsLoaded : 0;
    ostrel_MPI_Allreduce(t->inPlace, &loaded, 1, t->typeInt32, t->opMax, ns->workers);
    if (q != nullptr) q->resultsLoaded = loaded != 0 ? 1 : 0;
    return st;
}
