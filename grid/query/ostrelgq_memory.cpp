/*
** The query memory of the General's query service (module ostrelgq): the
** size of a kind's result header, the header and level arrays of the
** QueryState and their release between queries. The executions of every
** kind and the query loop call these.
*/
#include "grid/query/ostrelgq_internal.h"

using namespace ostrelgq_internal;

/* ====================================================== Query memory */

int64_t GetQueryStructSize(uint32_t kind, const StatsSelection* sel) {
    switch (kind) {
        case QK_STATISTICS:
        case QK_PREPASS: return GetStatsOneAggrSize(sel);
        case QK_VALUES:
        case QK_SENSITIVITY: return VROW_BYTES;
        case QK_DENSITY: return DROW_BYTES;
        case QK_RFIM: return RROW_BYTES;
        default: return 0;
    }
}

namespace {

uint8_t** headerSlot(QueryState* qs, int32_t kind) {
    switch (kind) {
        case QK_STATISTICS:
        case QK_PREPASS: return &qs->statHeaders;
        case QK_VALUES:
        case QK_SENSITIVITY: return &qs->valueHeaders;
        case QK_DENSITY: return &qs->densityHeaders;
        case QK_RFIM: return &qs->rfimHeaders;
        default: return nullptr;
    }
}

}  // namespace

uint8_t* GetQueryHeader(QueryState* qs, int32_t kind, int32_t index, const StatsSelection* sel) {
    uint8_t** slot = headerSlot(qs, kind);
    if (slot == nullptr || *slot == nullptr) return nullptr;
    return *slot + static_cast<int64_t>(index) * GetQueryStructSize(static_cast<uint32_t>(kind), sel);
}

uint8_t* AllocateQueryHeader(QOVPool* pool, QueryState* qs, int32_t kind, int32_t count, const StatsSelection* sel,
                             int64_t* bytes) {
    const int64_t size = GetQueryStructSize(static_cast<uint32_t>(kind), sel) * (count > 0 ? count : 0);
    if (bytes != nullptr) *bytes = size;
    uint8_t** slot = qs != nullptr ? headerSlot(qs, kind) : nullptr;
    if (size == 0) return nullptr;
    auto* h = static_cast<uint8_t*>(poolAlloc(pool, static_cast<uint64_t>(size)));
    if (slot != nullptr) *slot = h;
    return h;
}

void SetQueryHeader(QueryState* qs, int32_t kind, uint8_t* headers) {
    uint8_t** slot = headerSlot(qs, kind);
    if (slot != nullptr) *slot = headers;
}

int32_t* AllocateQueryLevels(QOVPool* pool, QueryState* qs, int32_t classVars, int32_t rows, int64_t* bytes) {
    const int64_t size = static_cast<int64_t>(rows > 0 ? rows : 0) * (classVars > 0 ? classVars : 0) * 4;
    if (bytes != nullptr) *bytes = size;
    int32_t* l = size == 0 ? nullptr : static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(size)));
    if (qs != nullptr) qs->levels = l;
    return l;
}

namespace ostrelgq_internal {

/*
** The query pool destroyed; the trees of the query state go first and every
** link of the state into the pool is forgotten. FreeQueryMem and
** destroyQueryPool (the session's end) call this.
*/
void releaseQueryPool(GenStepContext* ctx) {
    QueryState* qs = ctx->qs;
    if (qs != nullptr) {
        qs->rowCount = 0;
        if (ctx->avl != nullptr) {
            if (qs->prevOrder != nullptr) ctx->avl->destroy(qs->prevOrder);
            if (qs->order != nullptr) ctx->avl->destroy(qs->order);
        }
        qs->prevOrder = qs->order = nullptr;
        qs->orderRows = qs->prevOrderRows = 0;
        qs->statHeaders = qs->valueHeaders = qs->densityHeaders = qs->rfimHeaders = nullptr;
        qs->extraHeaders = nullptr;
        qs->levels = nullptr;
        qs->rowValues = nullptr;
        qs->valueStorage = nullptr;
        qs->stateOrder = nullptr;
        qs->colInfo = nullptr;
        qs->rfim = nullptr;
        qs->details = nullptr;
        qs->sensRecords = nullptr;
        qs->computedValues = nullptr;
        qs->computedBytes = 0;
        qs->benchmarkValues = nullptr;
        qs->benchmarkBytes = 0;
        qs->instValues = nullptr;
        qs->distMap = nullptr;
        qs->clientMap = nullptr;
        qs->cacheCubes = qs->cacheLists[0] = qs->cacheLists[1] = nullptr;
        qs->cacheListLength = qs->cacheCubeCount = 0;
        qs->cruValues = nullptr;
        qs->cruWidth = 0;
    }
    ctx->queryPool->destroy(ctx->queryPool);
    ctx->queryPool = nullptr;
}

}  // namespace ostrelgq_internal

void FreeQueryMem(GenStepContext* ctx, int32_t keep) {
    QueryState* qs = ctx->qs;
    NodeState* ns = nodeOf(ctx);
    if (qs == nullptr) return;
    if (ctx->queryPool != nullptr) {
        qs->rowCount = 0;
        if (ctx->batchInProgress) {
            poolFree(ctx->queryPool, qs->rowValues);
            poolFree(ctx->queryPool, qs->valueStorage);
            qs->rowValues = nullptr;
            qs->valueStorage = nullptr;
            return;
        }
        releaseQueryPool(ctx);
    }
    if (keep == 0) {
        poolFree(ns->base.pool, qs->keyValues);
        qs->keyValues = nullptr;
        qs->keyBytes = 0;
    }
}

int32_t needPortfolioLevelFirst(const OSTREL_OPTIONS* o, int32_t kind) {
    return (o->runFlags & OSTREL_RUN_POSTVARS) != 0 || kind == QK_STATISTICS ? 1 : 0;
}
