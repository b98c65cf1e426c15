/*
** Kind 19: a position whose prices are given rather than priced. The
** stored row of the task (a value row of a LOAD_VALUES run: its leading
** fields, then blocks of P doubles from the compute object's value offset;
** block 0 the base case, block h x Ns + n horizon h of node state n, states
** from 1) fills the thread's price row through the task's column map, the
** ALLPRICE lines are written, and the position is finished like a priced
** one.
*/
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/pricing/qovrsk.h"
#include "qovjnl.h"

namespace {

/* Element c of block b of the stored row, the missing value for c < 0 or outside the row. */
double storedValue(const uint8_t* row, int64_t length, int64_t offset, int64_t P, int64_t b, int32_t c, double missing) {
    if (c < 0 || c >= P) return missing;
    const int64_t at = offset + (b * P + c) * 8;
    if (at < 0 || at + 8 > length) return missing;
    double v = 0;
    std::memcpy(&v, row + at, 8);
    return v;
}

}  // namespace

QovStatus PriceLinesTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    if (task == nullptr || task->data == nullptr || task->columnMap == nullptr || q->storedValues < 1)
        return QOVRSK_S_FAILED;
    if (task->positionLevel != 0) {
        if (t->journal != nullptr)
            qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                             L"Position-level methods over loaded values are not available on this grid yet.", 0);
        return QOVRSK_S_FAILED;
    }
    /* a thread without states that does not keep the horizons has no part of the position */
    if (t->stateCount == 0 && t->keepsHorizons == 0) return QOV_OK;
    /* the store is taken under "PriceLock" by its allocation */
    if (t->storeMode == STORE_NONE) {
        const QovStatus st = AllocatePricing(t);
        if (st != QOV_OK) return st;
    }
    const int32_t S = t->stateCount, G = q->shape.horizons, V = q->shape.valuesPerHorizon, M = q->shape.mtmValues;
    const int64_t P = q->storedValues;
    const int64_t Ns = q->node != nullptr && q->node->stateCount > 0 ? q->node->stateCount : S;
    const auto* row = static_cast<const uint8_t*>(task->data);
    const int64_t length = task->length, offset = q->valueOffset;
    const int32_t* map = task->columnMap;
    const double missing = qovrskMissing();
    double* baseV = t->keepsHorizons != 0 ? t->curPriceRow + static_cast<int64_t>(G) * S * V : t->baseScratchV;
    double* baseM = t->keepsHorizons != 0 && M > 0 ? baseV + V : t->baseScratchM;
    if (baseV == nullptr) return QOVRSK_S_FAILED;
    for (int32_t k = 0; k < V; ++k) baseV[k] = storedValue(row, length, offset, P, 0, map[k], missing);
    for (int32_t k = 0; baseM != nullptr && k < M; ++k) baseM[k] = missing;
    for (int32_t j = 0; j < G; ++j)
        for (int32_t s = 0; s < S; ++s) {
            double* slice = t->curPriceRow + (static_cast<int64_t>(j) * S + s) * V;
            const int64_t block = j * Ns + t->absFirstState + s + 1;
            for (int32_t k = 0; k < V; ++k) slice[k] = storedValue(row, length, offset, P, block, map[k], missing);
        }
    /* the lines of the position: its base case once (where the horizons are kept), then every state */
    t->positionRow = row;
    t->positionRowLength = task->length;
    QovStatus st = QOV_OK;
    const bool ownsBase = q->baseCaptain != 0 || (q->node != nullptr && q->node->allStates != 0);
    if (t->dataSets[OSTREL_DS_ALLPRICE] != nullptr) {
        if (t->keepsHorizons != 0 && ownsBase) st = SetAllPriceDS(t, -1, 0, baseV, M > 0 ? baseM : nullptr, missing, missing, missing);
        for (int32_t j = 0; st == QOV_OK && j < G; ++j)
            for (int32_t s = 0; st == QOV_OK && s < S; ++s)
                st = SetAllPriceDS(t, s, j, t->curPriceRow + (static_cast<int64_t>(j) * S + s) * V,
                                   nullptr, missing, missing, missing);
        if (st != QOV_OK) return st;
    }
    /* a position whose base price is given but missing counts as one without a base-case value */
    if (t->keepsHorizons != 0 && V > 0 && map[0] >= 0 && qovrskIsMissing(baseV[0])) {
        if (q->positionFlags != nullptr && task->index >= 0 && task->index < q->positionFlagsSize)
            q->positionFlags[task->index] = 1;
        q->missingBaseCount.fetch_add(1, std::memory_order_relaxed);
    }
    t->method = nullptr;
    t->deltaGamma = 0;
    return WrapUpPricing(t);
}
