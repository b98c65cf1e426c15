/*
** The node-level loaders of a cube read back on a Captain: the image lists
** of the slices the set-up mapped into the cube's file context, and the
** loads of its blocks with the node's counts, each failure also written to
** the node's journal. The Captain's query and stress set-up calls them.
*/
#include <cstring>

#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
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
    if (st == QOV_OK) st = qovrcbfLoadScenCFDBlk(c);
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
QovStatus readingSampleCounts(QovrskPrivate* q, CubeFileContext* c) {
    if (!qovrcbfNeedInitCtxNSamples(c)) return qovrcbfInitSampleInfo(c, nullptr, 1);
    if (q->threads == nullptr || c->T <= 0) return kFailed;
    int64_t total = 0;
    for (int32_t t = 0; t < q->threadCount; ++t)
        total += q->threads[t] != nullptr && q->threads[t]->stateCount > 0 ? q->threads[t]->stateCount : 0;
    auto* counts = static_cast<int32_t*>(c->pool->alloc(c->pool, 4ull * static_cast<uint64_t>(c->T), QOV_ALLOC_ZERO));
    if (counts == nullptr) return kNoMemory;
    for (int32_t w = 0; w < c->T; ++w) counts[w] = static_cast<int32_t>(total / c->T + (w < total % c->T ? 1 : 0));
    const QovStatus st = qovrcbfInitSampleInfo(c, counts, 1);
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
    if (st == QOV_OK) st = readingSampleCounts(q, c);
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

QovStatus LoadPricesDBlk(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || q->threads == nullptr) return journalled(q, kFailed);
    if (!haveCube(q, cube)) return journalled(q, kFailed);
    CubeFileContext* c = q->cubes[cube].cubeFile;
    if (!qovrcbfHasPartitions(c)) return QOV_OK;
    const CubeCtx& cc = q->cubes[cube];
    const int32_t method = q->shape.stateGenMethod;
    if (method == 10 && c->version < 71) {
        qovlMessageToJnl(nodeJournal(q), QOV_LVL_ERROR,
                         L"The delta-normal prices of a cube of version %d cannot be read on this grid.", 0, c->version);
        return kFailed;
    }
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
        const int64_t n = calcPriceRowSizeNonStress(t, t->stateCount, R, V, M, true);
        counts[i] = static_cast<int32_t>(n);
    }
    st = qovrcbfLoadPriceDBlk(c, counts, 0, 0, cc.positions, method);
    q->pool->free(q->pool, counts);
    return journalled(q, st);
}
