/*
** The node-level loaders of a cube read back on a Captain: the image lists
** of the slices the set-up mapped into the cube's file context, and the
** loads of its blocks with the node's counts, each failure also written to
** the node's journal. The Captain's query and stress set-up calls them.
*/
#include <cstring>
#include <vector>

#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrpos.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kFailed = 0x803FC009u;
constexpr QovStatus kNoMemory = 0x803FC002u;

QOVJournal* nodeJournal(const QovrskPrivate* q) {
    const NodeState* ns = q != nullptr ? q->node : nullptr;
    if (ns == nullptr) return nullptr;
    return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
}

/* A failure to the node's journal at level 4; the status back. */
QovStatus journalled(const QovrskPrivate* q, QovStatus st) {
    QOVJournal* j = nodeJournal(q);
    if (st != QOV_OK && j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
    return st;
}

bool haveCube(const QovrskPrivate* q, int32_t cube) {
    return q != nullptr && q->cubes != nullptr && cube >= 0 && cube < (q->shape.cubeCount > 0 ? q->shape.cubeCount : 1);
}

/* The cube's reading context, made when needed and told the writer's thread count. */
QovStatus readingContext(QovrskPrivate* q, int32_t cube, CubeFileContext** out) {
    *out = nullptr;
    if (!haveCube(q, cube)) return kFailed;
    QovStatus st = InitCubeFile(q, cube, 0);
    if (st != QOV_OK) return st;
    CubeFileContext* c = q->cubes[cube].cubeFile;
    if (q->cubes[cube].writerThreads > 0) qovrcbfSetWriterThreads(c, q->cubes[cube].writerThreads);
    *out = c;
    return QOV_OK;
}

}  // namespace

/* ======================================================== Image lists */

QovStatus qovrcbfImageListSet(CbfImageList* list, QOVPool* pool, int32_t n, const CbfImage* images) {
    if (list == nullptr) return QOV_OK;
    qovrcbfImageListFree(list);
    if (n <= 0 || images == nullptr || pool == nullptr) return QOV_OK;
    auto* copy = static_cast<CbfImage*>(pool->alloc(pool, sizeof(CbfImage) * static_cast<uint64_t>(n), 0));
    if (copy == nullptr) return kNoMemory;
    memcpy(copy, images, sizeof(CbfImage) * static_cast<uint64_t>(n));
    list->images = copy;
    list->count = n;
    list->pool = pool;
    return QOV_OK;
}

void qovrcbfImageListFree(CbfImageList* list) {
    if (list == nullptr || list->images == nullptr) return;
    if (list->pool != nullptr) list->pool->free(list->pool, list->images);
    *list = CbfImageList{};
}

/* ======================================================= Node loaders */

QovStatus LoadLevelsFile(QovrskPrivate* q, int32_t cube) {
    CubeFileContext* c = nullptr;
    QovStatus st = readingContext(q, cube, &c);
    CbfImageList* list = haveCube(q, cube) ? &q->cubes[cube].levelImages : nullptr;
    if (st == QOV_OK) st = qovrcbfInitSlice(c, CBF_SLICE_LEVELS, list->count, list->images);
    qovrcbfImageListFree(list);
    return journalled(q, st);
}

QovStatus LoadPositionsFile(QovrskPrivate* q, int32_t cube, const CbfImage* images, int32_t n) {
    CubeFileContext* c = nullptr;
    QovStatus st = readingContext(q, cube, &c);
    if (st == QOV_OK) st = qovrcbfInitSlice(c, CBF_SLICE_POSITIONS, n, images);
    if (st == QOV_OK) st = qovrcbfLoadPositionsDBlk(c);
    /* a Captain dealt no positions ends its slice after the POSITIONS block: it holds no cash-flow objects */
    if (st == QOV_OK && (st = qovrcbfLoadScenCFDBlk(c)) == TWVS4_DBLK_NOT_AVAIL) st = QOV_OK;
    return journalled(q, st);
}

namespace {

/*
** The per-thread sample counts of a read: the writer's threads each wrote
** their share of the node's states, split as the pricing splits them (the
** first threads one more). The reading threads hold no state block before
** the states are read, so the counts cannot come from their blocks as on a
** write, and their own split may differ from the writer's.
*/
QovStatus readingSampleCounts(QovrskPrivate* q, CubeFileContext* c, int32_t cube) {
    if (!qovrcbfNeedInitCtxNSamples(c)) return qovrcbfInitSampleInfo(c, nullptr, 1);
    if (q->threads == nullptr || c->T <= 0) return kFailed;
    /* the node's states of this cube: its own count when the node keeps states per cube */
    int64_t total = 0;
    for (int32_t t = 0; t < q->threadCount; ++t) {
        const int32_t n = q->threads[t] != nullptr ? qovrskThreadCubeStates(q->threads[t], cube) : 0;
        total += n > 0 ? n : 0;
    }
    auto* counts = static_cast<int32_t*>(c->pool->alloc(c->pool, 4ull * static_cast<uint64_t>(c->T), QOV_ALLOC_ZERO));
    if (counts == nullptr) return kNoMemory;
    for (int32_t w = 0; w < c->T; ++w) counts[w] = static_cast<int32_t>(total / c->T + (w < total % c->T ? 1 : 0));
    /* each writer's share holds its states at every horizon of its cube, horizon by horizon, as its pricing made them */
    const int32_t own = q->cubes != nullptr ? q->cubes[cube].horizons : 0;
    const QovStatus st = qovrcbfInitSampleInfo(c, counts, own > 0 ? own : q->shape.horizons > 0 ? q->shape.horizons : 1);
    c->pool->free(c->pool, counts);
    return st;
}

}  // namespace

QovStatus LoadMktStatesCFDBlk(QovrskPrivate* q, int32_t cube, int32_t index) {
    CubeFileContext* c = nullptr;
    QovStatus st = readingContext(q, cube, &c);
    const CbfImageList& states = q != nullptr ? q->stateImages : CbfImageList{};
    if (st == QOV_OK && (index < 0 || index >= states.count)) st = TWVS4_DBLK_NOT_AVAIL;
    if (st == QOV_OK) st = qovrcbfInitSlice(c, CBF_SLICE_MKTSTATES, 1, &states.images[index]);
    if (st == QOV_OK) st = readingSampleCounts(q, c, cube);
    if (st == QOV_OK) st = qovrcbfLoadStatesDBlk(c);
    if (st == TWVS4_DBLK_NOT_AVAIL) return QOV_OK;
    return journalled(q, st);
}

QovStatus LoadParametersFile(QovrskPrivate* q, int32_t cube, const CbfImage* images, int32_t n) {
    CubeFileContext* c = haveCube(q, cube) ? q->cubes[cube].cubeFile : nullptr;
    QovStatus st = c != nullptr ? qovrcbfInitSlice(c, CBF_SLICE_PARAMETERS, n, images) : TWVS4_DBLK_NOT_AVAIL;
    return journalled(q, st);
}

QovStatus LoadResultsFile(QovrskPrivate* q, int32_t cube) {
    CubeFileContext* c = nullptr;
    QovStatus st = readingContext(q, cube, &c);
    if (st == QOV_OK) {
        const CbfImageList& r = q->cubes[cube].resultImages;
        st = qovrcbfInitSlice(c, CBF_SLICE_RESULTS, r.count > 0 ? 1 : 0, r.images);
    }
    return journalled(q, st);
}

QovStatus LoadResultsDBlk(QovrskPrivate* q, int32_t cube) {
    CubeFileContext* c = haveCube(q, cube) ? q->cubes[cube].cubeFile : nullptr;
    QovStatus st = c != nullptr ? qovrcbfInitResultInfo(c, q->shape.cubeCount, cube) : TWVS4_DBLK_NOT_AVAIL;
    if (st == QOV_OK) st = qovrcbfLoadResultsDBlk(c);
    return journalled(q, st);
}

QovStatus LoadCounterpartiesDBlk(QovrskPrivate* q, int32_t cube) {
    CubeFileContext* c = haveCube(q, cube) ? q->cubes[cube].cubeFile : nullptr;
    if (c == nullptr) return journalled(q, TWVS4_DBLK_NOT_AVAIL);
    QovStatus st = QOV_OK;
    if (q->options == nullptr || q->options->runType != OSTREL_TASK_STRESS) st = InitCubeFileCtxNumSamples(q, c, 1, cube);
    if (st == QOV_OK) st = qovrcbfLoadCptysDBlk(c, q->counterpartyValue);
    return journalled(q, st);
}

QovStatus LoadCcRezuDBlk(QovrskPrivate* q, int32_t cube) {
    CubeFileContext* c = haveCube(q, cube) ? q->cubes[cube].cubeFile : nullptr;
    if (!qovrcbfHasPartitions(c)) return QOV_OK;
    const CCVarLevels* cv = q->ccvars;
    const int32_t K = cv != nullptr ? cv->positionK : 0;
    int32_t widths[256];
    QovStatus st = K > 256 ? kFailed : QOV_OK;
    for (int32_t j = 0; j < K && st == QOV_OK; ++j) widths[j] = cv->v[j].width;
    if (st == QOV_OK) st = qovrcbfLoadLevKeyDBlk(c, K);
    if (st == QOV_OK) st = qovrcbfLoadCCRezuDBlk(c, K, K > 0 ? widths : nullptr);
    CubeCtx& cc = q->cubes[cube];
    if (st == QOV_OK && cc.prices != nullptr) st = qovrrcLoadLevelKeysFromCube(cc.prices, c);
    if (st == QOV_OK && cc.positionRows != nullptr) st = qovrrcLoadLevelKeysFromCube(cc.positionRows, c);
    if (st == TWVS4_DBLK_NOT_AVAIL) return QOV_OK;
    return journalled(q, st);
}

QovStatus LoadLevKeysAndCcRezuDBlks(QovrskPrivate* q) {
    if (q == nullptr || q->cubes == nullptr) return kFailed;
    for (int32_t i = 0; i < (q->shape.cubeCount > 0 ? q->shape.cubeCount : 1); ++i) {
        const QovStatus st = LoadCcRezuDBlk(q, i);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

namespace {

/* The shift sizes of the cube's factors: the run's own, else those the cube's parameters kept. */
bool cubeShiftSizes(QovrskPrivate* q, int32_t cube, int32_t F) {
    CubeCtx& cc = q->cubes[cube];
    if (cc.dnScales != nullptr) return true;
    const DnParameters& p = q->node->cubes[cube].dn;
    if (p.held == 0 || p.steps == nullptr || F < 1) return false;
    cc.dnScales = static_cast<double*>(q->pool->alloc(q->pool, 8 * static_cast<uint64_t>(F), 0));
    if (cc.dnScales == nullptr) return false;
    memcpy(cc.dnScales, p.steps, 8 * static_cast<size_t>(F));
    return true;
}

/*
** Every partition's prices of an old delta-normal cube become the deltas
** they give: each thread's rows are replaced by the rows of its share of
** the deltas, made from its pool, and its entry takes their place and
** length, so that whoever binds the prices afterwards reads the deltas.
** The delta area of the partition gives the values of the kind that is
** taken as it stands, when it holds one per position and factor.
*/
QovStatus deltasOfOldCube(QovrskPrivate* q, int32_t cube, CubeFileContext* c) {
    NodeState* ns = q->node;
    const CubeRecord* rec = ns != nullptr && ns->cubes != nullptr ? &ns->cubes[cube] : nullptr;
    const int32_t T = q->threadCount;
    if (rec == nullptr || c->T != T || T < 1) {
        qovlMessageToJnl(nodeJournal(q), QOV_LVL_ERROR,
                         L"The delta-normal prices of cube %d cannot be read: the node keeps no record of the cube or "
                         L"another thread count.",
                         0, cube + 1);
        return kFailed;
    }
    if (!cubeShiftSizes(q, cube, rec->riskFactors)) {
        qovlMessageToJnl(nodeJournal(q), QOV_LVL_ERROR,
                         L"The delta-normal prices of cube %d cannot be read without the shift sizes of its factors.",
                         0, cube + 1);
        return kFailed;
    }
    std::vector<const double*> in(static_cast<size_t>(T));
    std::vector<double*> out(static_cast<size_t>(T));
    std::vector<DeltaOutLayout> layout(static_cast<size_t>(T));
    const int32_t parts = qovrcbfGetNumDBlkParts(c, DBLK_PRICES);
    for (int32_t p = 0; p < parts; ++p) {
        QovStatus st = QOV_OK;
        auto* x = const_cast<CbfPricesRec*>(qovrcbfGetPrices(c, p, &st));
        if (x == nullptr) return st != QOV_OK ? st : kFailed;
        if (x->N < 1 || x->threadValues == nullptr) continue;
        for (int32_t i = 0; i < T; ++i) {
            const uint8_t* v = x->threadValues[i];
            if (reinterpret_cast<uintptr_t>(v) % alignof(double) != 0) {
                qovlMessageToJnl(nodeJournal(q), QOV_LVL_ERROR,
                                 L"The prices of partition %d of the loaded cube are not aligned in memory.", 0, p);
                return kFailed;
            }
            in[static_cast<size_t>(i)] = reinterpret_cast<const double*>(v);
            /* the transform reads each thread's old rows at the length the block gives them */
            ThreadCtx* t = q->threads[i];
            if (t == nullptr || t->priceRowLength == nullptr) return kFailed;
            t->priceRowLength[cube] = x->entries[i].length;
        }
        const int64_t F = rec->riskFactors;
        const bool aligned = reinterpret_cast<uintptr_t>(x->deltas) % alignof(double) == 0;
        const double* reference = x->deltas != nullptr && aligned && x->deltaCount >= x->N * F
                                      ? reinterpret_cast<const double*>(x->deltas)
                                      : nullptr;
        st = computeDeltasFromPrices(q, cube, x->N, reference, layout.data(), in.data(), out.data());
        if (st != QOV_OK) return st;
        for (int32_t i = 0; i < T; ++i) {
            const DeltaOutLayout& l = layout[static_cast<size_t>(i)];
            x->threadValues[i] = reinterpret_cast<const uint8_t*>(out[static_cast<size_t>(i)]);
            x->entries[i].offset = static_cast<uint64_t>(x->N) * static_cast<uint64_t>(l.rowOffset);
            x->entries[i].length = l.rowLength;
            x->entries[i].first = l.rowLength > 0 ? x->N : 0;
        }
    }
    return QOV_OK;
}

}  // namespace

QovStatus LoadPricesDBlk(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || q->threads == nullptr) return journalled(q, kFailed);
    if (!haveCube(q, cube)) return journalled(q, kFailed);
    CubeFileContext* c = q->cubes[cube].cubeFile;
    if (!qovrcbfHasPartitions(c)) return QOV_OK;
    const CubeCtx& cc = q->cubes[cube];
    const int32_t method = q->shape.stateGenMethod;
    QovStatus st = QOV_OK;
    if (c->baseCells != 0) {
        st = qovrcbfLoadPriceDBlk(c, nullptr, static_cast<uint64_t>(cc.priceRowLength),
                                  static_cast<uint64_t>(cc.summaryRowLength), cc.positions, method);
        return journalled(q, st);
    }
    const int32_t T = q->threadCount;
    auto* counts = static_cast<int32_t*>(q->pool->alloc(q->pool, sizeof(int32_t) * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    if (counts == nullptr) return journalled(q, TWVS4_CBFL_NO_MEM);
    /* the cube's own counts when its description gave them, else the node's (as the writer had them) */
    const bool own = cc.valuesPerHorizon > 0;
    const int32_t R = cc.stateValues > 0 ? cc.stateValues : q->valuesPerState;
    const int32_t V = own ? cc.valuesPerHorizon : q->shape.valuesPerHorizon;
    const int32_t M = own ? cc.mtmValues : q->shape.mtmValues;
    for (int32_t i = 0; i < T; ++i) {
        const ThreadCtx* t = q->threads[i];
        /* each thread's block of this cube's own states when the node keeps them per cube */
        const int64_t n = calcPriceRowSizeNonStress(t, qovrskThreadCubeStates(t, cube), R, V, M, true);
        counts[i] = static_cast<int32_t>(n);
    }
    st = qovrcbfLoadPriceDBlk(c, counts, 0, 0, cc.positions, method);
    q->pool->free(q->pool, counts);
    /* a delta-normal cube written before the deltas were kept holds the up and down prices */
    if (st == QOV_OK && method == 10 && c->version < 71) st = deltasOfOldCube(q, cube, c);
    return journalled(q, st);
}

namespace {

/*
** Thread u's value count per position in a part whose shares row is r (T
** counts, first state, last horizon thread), as its writer laid it out:
** its states, the base case on the horizon thread, the closing area. The
** writer priced the one cube the part belongs to, so the part holds one
** base case whatever layouts the reading run gives its cubes.
*/
int64_t partValueCount(const int32_t* r, int32_t T, int32_t u, int32_t R, int32_t V, int32_t M) {
    const bool keeps = u == r[T + 1];
    if (r[u] <= 0 && !keeps) return 0;
    return static_cast<int64_t>(r[u]) * R + (keeps ? static_cast<int64_t>(V + M) : 0) + R;
}

}  // namespace

QovStatus LoadStoredPricesDBlk(QovrskPrivate* q, int32_t cube, int32_t parts, const int32_t* shares) {
    if (q == nullptr || q->cubes == nullptr || q->threads == nullptr) return journalled(q, kFailed);
    if (!haveCube(q, cube)) return journalled(q, kFailed);
    CubeFileContext* c = q->cubes[cube].cubeFile;
    if (!qovrcbfHasPartitions(c)) return QOV_OK;
    if (c->baseCells != 0 || parts < 1 || shares == nullptr || c->T != q->threadCount) return LoadPricesDBlk(q, cube);
    const CubeCtx& cc = q->cubes[cube];
    const int32_t T = q->threadCount;
    const bool own = cc.valuesPerHorizon > 0;
    const int32_t R = cc.stateValues > 0 ? cc.stateValues : q->valuesPerState;
    const int32_t V = own ? cc.valuesPerHorizon : q->shape.valuesPerHorizon;
    const int32_t M = own ? cc.mtmValues : q->shape.mtmValues;
    /* a thread's states of this cube and the first of them among the run's, its own per cube when kept so */
    const auto statesOf = [&](const ThreadCtx* th) { return qovrskThreadCubeStates(th, cube); };
    const auto firstOf = [&](const ThreadCtx* th) {
        return q->shape.statesPerCube != 0 && th->cubeAbsFirstState != nullptr ? th->cubeAbsFirstState[cube] : th->absFirstState;
    };
    /* parts that hold the node's own shares (priced by position) read as they are */
    bool same = true;
    for (int32_t p = 0; p < parts && same; ++p) {
        const int32_t* r = shares + static_cast<int64_t>(p) * (T + 2);
        same = r[T] == firstOf(q->threads[0]);
        for (int32_t u = 0; u < T && same; ++u) same = r[u] == statesOf(q->threads[u]);
    }
    if (same) return LoadPricesDBlk(q, cube);
    /* the deltas of an old delta-normal cube are derived from its prices as the node holds them, not from parts
       laid anew: read as they are, its prices would pass for deltas */
    if (q->shape.stateGenMethod == 10 && c->version < 71) {
        qovlMessageToJnl(nodeJournal(q), QOV_LVL_ERROR,
                         L"The delta-normal prices of a cube of version %d stored in parts priced by state cannot be "
                         L"read on this grid: price the cube again.",
                         0, c->version);
        return kFailed;
    }
    std::vector<int32_t> counts(static_cast<size_t>(T) * static_cast<size_t>(parts));
    for (int32_t p = 0; p < parts; ++p)
        for (int32_t u = 0; u < T; ++u)
            counts[static_cast<size_t>(p * T + u)] = static_cast<int32_t>(
                partValueCount(shares + static_cast<int64_t>(p) * (T + 2), T, u, R, V, M));
    QovStatus st = qovrcbfLoadPriceDBlkParts(c, counts.data(), parts, 0, 0, cc.positions, q->shape.stateGenMethod);
    if (st != QOV_OK) return journalled(q, st);
    DataBlockDesc* d = c->blocks[DBLK_PRICES];
    if (d == nullptr || d->partitions != parts) return journalled(q, kFailed);
    /* priced by state: one partition in the node's own shares, each state from the part that priced it */
    auto* x0 = static_cast<CbfPricesRec*>(d->parsed[0]);
    const int64_t N = x0->N;
    for (int32_t p = 1; p < parts; ++p)
        if (static_cast<const CbfPricesRec*>(d->parsed[p])->N != N) {
            qovlMessageToJnl(nodeJournal(q), QOV_LVL_ERROR,
                             L"The parts of the cube priced by state on this node hold unlike position counts.", 0);
            return kFailed;
        }
    std::vector<const double*> laid(static_cast<size_t>(T), nullptr);
    std::vector<int64_t> lengths(static_cast<size_t>(T), 0);
    for (int32_t t = 0; t < T; ++t) {
        const ThreadCtx* th = q->threads[t];
        const int64_t L = calcPriceRowSizeNonStress(th, statesOf(th), R, V, M, true);
        auto* rows = static_cast<double*>(
            c->pool->alloc(c->pool, 8 * static_cast<uint64_t>(N > 0 ? N : 1) * static_cast<uint64_t>(L > 0 ? L : 1), QOV_ALLOC_ZERO));
        if (rows == nullptr) return journalled(q, TWVS4_CBFL_NO_MEM);
        for (int32_t j = 0; j < statesOf(th); ++j) {
            const int32_t a = firstOf(th) + j;
            int32_t from = -1, fromThread = -1, at = 0;
            for (int32_t p = 0; p < parts && from < 0; ++p) {
                const int32_t* r = shares + static_cast<int64_t>(p) * (T + 2);
                int32_t first = r[T];
                for (int32_t u = 0; u < T && from < 0; first += r[u], ++u)
                    if (a >= first && a < first + r[u]) {
                        from = p;
                        fromThread = u;
                        at = a - first;
                    }
            }
            if (from < 0) {
                qovlMessageToJnl(nodeJournal(q), QOV_LVL_ERROR,
                                 L"No part of the cube on this node holds market state %d.", 0, a + 1);
                return kFailed;
            }
            const auto* x = static_cast<const CbfPricesRec*>(d->parsed[from]);
            const int64_t l = x->entries[fromThread].length;
            const auto* src = reinterpret_cast<const double*>(x->threadValues[fromThread]);
            for (int64_t k = 0; k < N; ++k)
                memcpy(rows + k * L + static_cast<int64_t>(j) * R, src + k * l + static_cast<int64_t>(at) * R, 8 * static_cast<uint64_t>(R));
        }
        /* the base case (and the closing area) of the thread: from the first part's thread of the same place */
        const int64_t tail = L - static_cast<int64_t>(statesOf(th)) * R;
        const int32_t* r0 = shares;
        const int32_t u0 = th->keepsHorizons != 0 ? r0[T + 1] : t;
        const int64_t l0 = u0 >= 0 && u0 < T ? x0->entries[u0].length : 0;
        const int64_t s0 = u0 >= 0 && u0 < T ? static_cast<int64_t>(r0[u0]) * R : 0;
        if (tail > 0 && l0 - s0 >= tail) {
            const auto* src = reinterpret_cast<const double*>(x0->threadValues[u0]);
            for (int64_t k = 0; k < N; ++k)
                memcpy(rows + k * L + L - tail, src + k * l0 + l0 - tail, 8 * static_cast<uint64_t>(tail));
        }
        laid[t] = rows;
        lengths[t] = L;
    }
    uint64_t before = 0;
    for (int32_t t = 0; t < T; ++t) {
        x0->threadValues[t] = reinterpret_cast<const uint8_t*>(laid[t]);
        x0->entries[t].length = static_cast<int32_t>(lengths[t]);
        x0->entries[t].first = lengths[t] > 0 ? x0->N : 0;
        x0->entries[t].offset = static_cast<uint64_t>(N) * before;
        before += static_cast<uint64_t>(lengths[t]);
    }
    d->partitions = 1;
    return QOV_OK;
}
