/*
** Level-key tables, column-major per class variable, their iterator, hash
** and growth. Called by the position receiver, the pricing pass and the
** query code of the Captains.
*/
#include "grid/distribution/qovrlevkey.h"

#include <climits>
#include <cstring>

#include "grid/pricing/qovrskcap.h"

int32_t LevKeyShared(const OSTREL_OPTIONS* o) {
    return (o->runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 && (o->modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 &&
                   (o->modeFlags & OSTREL_MODE_LOAD_VALUES) == 0 && o->baseCell == 0
               ? 1
               : 0;
}

void LevKeyIterInit(LevKey* it, int32_t K, int32_t L, int32_t* scratch, const LevKeyTable* table, int32_t useRowKeys) {
    memset(it, 0, sizeof *it);
    it->K = K;
    it->L = L;
    int32_t** cols = nullptr;
    if (table != nullptr) {
        cols = useRowKeys != 0 ? table->rowCols : table->posCols;
        it->count = useRowKeys != 0 ? table->rowCap : (table->cellCount != 0 ? table->cellCount : table->posCap);
    }
    if (cols != nullptr) {
        it->cols = cols;
        it->scratch = scratch;
    } else if (scratch != nullptr) {
        it->scratch = scratch;
        it->temp = 1;
    }
}

int32_t LevKeyIterNext(LevKey* it) {
    if (it->cursor <= it->count) ++it->cursor;
    return it->cursor;
}

void LevKeyIterFastForwardTo(LevKey* it, int32_t index) {
    if (index < it->count) it->cursor = index;
}

int32_t LevKeyIterIsTemp(const LevKey* it) { return it->temp; }

int32_t LevKeyIterGet(const LevKey* it, int32_t c) {
    if (it->temp != 0) return it->scratch[c];
    return it->cols != nullptr ? it->cols[c][it->cursor] : 0;
}

void LevKeyIterSet(LevKey* it, int32_t c, int32_t level) {
    if (it->temp != 0) it->scratch[c] = level;
    else it->cols[c][it->cursor] = level;
}

void LevKeyIterCopy(const LevKey* it, int32_t* dst) {
    if (it->temp != 0) {
        memcpy(dst, it->scratch, static_cast<size_t>(it->K) * 4);
        return;
    }
    for (int32_t c = 0; c < it->L; ++c) dst[c] = it->cols[c][it->cursor];
}

void LevKeyIterCopyFrom(LevKey* it, const LevKey* src, int32_t index, int32_t useL) {
    const int32_t n = useL != 0 ? it->L : it->K;
    for (int32_t c = 0; c < n; ++c) it->cols[c][it->cursor] = src->cols[c][index];
}

int32_t LevKeyIterMatch(const LevKey* it, const int32_t* values) {
    if (it->temp != 0) return memcmp(it->scratch, values, static_cast<size_t>(it->K) * 4) == 0 ? 1 : 0;
    for (int32_t c = 0; c < it->L; ++c)
        if (it->cols[c][it->cursor] != values[c]) return 0;
    return 1;
}

uint32_t LevKeyHash(const LevKey* it, uint32_t size) {
    uint32_t h = 0;
    for (int32_t c = 0; c < it->L; ++c)
        h = ((h << 8) | (h >> 24)) + static_cast<uint32_t>(LevKeyIterGet(it, c));
    return h % size;
}

QovStatus LevKeyAlloc(int32_t K, QOVPool* pool, LevKeyTable* table, int32_t capacity, int32_t useRowKeys,
                      const OSTREL_OPTIONS* o, int64_t* bytes, int32_t column) {
    const uint64_t colBytes = static_cast<uint64_t>(capacity < 0 ? 0 : capacity) * 4;
    if (bytes != nullptr) *bytes = column < 0 ? static_cast<int64_t>(colBytes) * K : static_cast<int64_t>(colBytes);
    const bool shared = LevKeyShared(o) != 0;
    const bool setA = useRowKeys != 0 || shared;
    int32_t** cols = setA ? table->rowCols : table->posCols;
    if (cols == nullptr) {
        cols = static_cast<int32_t**>(pool->alloc(pool, static_cast<uint64_t>(K) * sizeof(int32_t*), QOV_ALLOC_ZERO));
        if (cols == nullptr) return QOV_S_NOMEM;
        if (setA) {
            table->rowCols = cols;
            table->rowCap = capacity;
        }
        if (shared || !setA) {
            table->posCols = cols;
            table->posCap = capacity;
            table->scratch = static_cast<int32_t*>(
                pool->alloc(pool, static_cast<uint64_t>(K) * 4, shared ? 0 : QOV_ALLOC_ZERO));
            if (table->scratch == nullptr) return QOV_S_NOMEM;
            if (column == -2) {
                table->keep = static_cast<int32_t*>(pool->alloc(pool, colBytes, QOV_ALLOC_ZERO));
                if (table->keep == nullptr) return QOV_S_NOMEM;
            }
        }
    } else if (column < 0) {
        return QOV_OK;
    }
    for (int32_t c = column < 0 ? 0 : column; c < (column < 0 ? K : column + 1); ++c) {
        if (cols[c] != nullptr) continue;
        cols[c] = static_cast<int32_t*>(pool->alloc(pool, colBytes, 0));
        if (cols[c] == nullptr) return QOV_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus LevKeyRealloc(LevKey* it, LevKeyTable* table, int32_t capacity, int32_t useRowKeys,
                        const OSTREL_OPTIONS* o, QOVPool* pool) {
    const bool shared = LevKeyShared(o) != 0;
    const bool setA = useRowKeys != 0 || shared;
    int32_t** cols = setA ? table->rowCols : table->posCols;
    const uint64_t bytes = static_cast<uint64_t>(capacity < 0 ? 0 : capacity) * 4;
    for (int32_t c = 0; cols != nullptr && c < it->K; ++c) {
        if (cols[c] == nullptr) continue;
        int32_t* grown = static_cast<int32_t*>(pool->realloc(pool, cols[c], bytes, QOV_ALLOC_ZERO));
        if (grown == nullptr) return QOV_S_NOMEM;
        cols[c] = grown;
    }
    if (table->keep != nullptr) {
        int32_t* grown = static_cast<int32_t*>(pool->realloc(pool, table->keep, bytes, QOV_ALLOC_ZERO));
        if (grown == nullptr) return QOV_S_NOMEM;
        table->keep = grown;
    }
    if (setA) table->rowCap = capacity;
    if (shared || !setA) table->posCap = capacity;
    it->count = capacity;
    return QOV_OK;
}

int32_t LevKeyGrowth(int32_t capacity, int32_t estimate) {
    if (estimate <= 0 && capacity < 2000) return 2000;
    if (estimate > 0 && capacity < estimate) return estimate;
    if (capacity <= 2000000) return capacity * 2;
    return capacity > INT32_MAX - 2000000 ? INT32_MAX : capacity + 2000000;
}

QovStatus LevKeyIterWrite(LevKey* it, QOVPool* pool, const LevKeyTable* table, int32_t useRowKeys, int32_t filtered,
                          CubeFileContext* w, const int32_t* groups, int32_t groupCount) {
    const int32_t n = it->cursor;
    int32_t** cols = useRowKeys != 0 ? table->rowCols : table->posCols;
    const int32_t* keep = filtered != 0 ? table->keep : nullptr;
    int32_t taken = n;
    if (keep != nullptr) {
        taken = 0;
        for (int32_t m = 0; m < n; ++m) taken += keep[m] != 0 ? 1 : 0;
    }
    int32_t* buf = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(taken) * 4 + 4, 0));
    if (buf == nullptr) return QOV_S_NOMEM;
    int32_t failures = 0;
    QovStatus last = QOV_OK;
    for (int32_t c = 0; c < it->L; ++c) {
        const int32_t* col = cols != nullptr ? cols[c] : nullptr;
        int32_t k = 0;
        const int32_t passes = groups != nullptr ? groupCount : 1;
        for (int32_t g = 0; g < passes; ++g)
            for (int32_t m = 0; m < n; ++m) {
                if (groups != nullptr && groups[m] != g) continue;
                if (keep != nullptr && keep[m] == 0) continue;
                buf[k++] = col != nullptr ? col[m] : 0;
            }
        last = qovrcbfWriteRow(w, DBLK_LEVEL_KEYS, buf, static_cast<int64_t>(k) * 4);
        if (last != QOV_OK) ++failures;
    }
    pool->free(pool, buf);
    return failures > 0 ? TWVS4_DBLK_WRITE_ERR : last;
}

QovStatus LevKeyIterWriteBasecells(LevKey* it, QOVPool* pool, const LevKeyTable* table, CubeFileContext* w) {
    if (it->L <= 0) return QOV_OK;
    const int32_t B = table->cellCount;
    int32_t* buf = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(B > 0 ? B : 0) * 4 + 4, 0));
    if (buf == nullptr) return QOV_S_NOMEM;
    int32_t failures = 0;
    QovStatus last = QOV_OK;
    for (int32_t c = 0; c < it->L; ++c) {
        int32_t k = 0;
        for (const LevKeyBaseCell* cell = table->cells; cell != nullptr && k < B; cell = cell->next) buf[k++] = cell->levels[c];
        last = qovrcbfWriteRow(w, DBLK_LEVEL_KEYS, buf, static_cast<int64_t>(k) * 4);
        if (last != QOV_OK) ++failures;
    }
    pool->free(pool, buf);
    return failures > 0 ? TWVS4_DBLK_WRITE_ERR : last;
}
