/*
** The addend walker of the Captain's query engine (module qovrskq): the
** iterator over a cube's price rows, position rows or base cells, with
** each addend's value block, level keys, position count and sub-portfolio
** level. GatherKeyInfo, the where filter and the pricing threads' query
** sums call it.
*/
#include "grid/query/qovrskq_internal.h"

#include <cmath>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"

using namespace qovrskq_internal;

/* ======================================================== Addend iterator */

namespace {

/* The level number of instrument number n of the walk's cube. */
int32_t instLevelOf(const AddendIter* it, int32_t n) {
    if (it->instMap == nullptr || n < 0 || n >= it->instMapCount || it->instMap[n] == INT32_MAX) return n;
    return it->instMap[n];
}

/* The current instrument's key and values: the cell's key with its level, its presummed block and base case in own. */
void takeInstrument(AddendIter* it) {
    const BaseCellPosition* e = it->entry;
    if (e == nullptr) return;
    /* the class variables whose levels the query made; the instrument's own level replaces the cell's */
    const bool key = it->keys.cols != nullptr && it->keys.cursor < it->keys.count;
    for (int32_t v = 0; v < it->keyLength; ++v)
        it->keyCopy[v] =
            key && v != it->instVar && v < it->keys.K && it->keys.cols[v] != nullptr ? LevKeyIterGet(&it->keys, v) : 0;
    if (it->instVar >= 0 && it->instVar < it->keyLength) it->keyCopy[it->instVar] = instLevelOf(it, e->instLevel);
    if (it->own == nullptr || e->values == nullptr) return;
    const int64_t piece = it->chunkLength < it->chunkStride ? it->chunkLength : it->chunkStride;
    for (int32_t r = 0; it->copyBody != 0 && piece > 0 && r < it->resultSets; ++r)
        memcpy(it->own + r * it->chunkStride, e->values + r * it->chunkLength, 8 * static_cast<size_t>(piece));
    if (it->copyTail != 0 && it->tailLength > 0)
        memcpy(it->own + it->chunkStride * it->resultSets, e->values + it->tailStart,
               8 * static_cast<size_t>(it->tailLength));
}

/* The walk one cell on: its row and its level key. */
void nextCell(AddendIter* it) {
    ++it->index;
    if (it->index < it->count && it->rows != nullptr) qovrriIncrementRowIter(it->rows, nullptr);
    LevKeyIterNext(&it->keys);
}

/* From the current cell on, the first cell with an instrument (past the last cell: none). */
void firstInstrumentFrom(AddendIter* it) {
    it->entry = nullptr;
    while (it->index < it->count) {
        it->cell = qovrriGetBasecell(it->rows);
        if (it->cell != nullptr && it->cell->firstPos != nullptr) {
            it->entry = it->cell->firstPos;
            return;
        }
        nextCell(it);
    }
    it->cell = nullptr;
}

/* Instrument mode on a walk of base cells; false when its buffers cannot be had (the walk then holds no addend). */
bool startInstruments(const QueryCubes* q, CubeQueryCtx* cube, AddendIter* it, QOVPool* pool) {
    const int32_t E = q != nullptr ? q->V : 0, X = q != nullptr ? q->X : 0;
    const int32_t R = cube->resultSets > 1 ? cube->resultSets : 1;
    const ThreadQuerySamples* s =
        q != nullptr && q->samples != nullptr && it->thread != nullptr ? q->samples[it->thread->threadIndex] : nullptr;
    int64_t S = s != nullptr ? s->states : it->thread != nullptr ? it->thread->stateCount : 0;
    /* a node that keeps states per cube lays the thread's rows of this cube out by the cube's own states */
    if (it->thread != nullptr && it->thread->owner != nullptr && it->thread->owner->shape.statesPerCube != 0) {
        const int32_t own = qovrskThreadCubeStates(it->thread, cube->cubeNumber);
        if (own < S) S = own;
    }
    const bool baseCase = s != nullptr ? s->baseCase != 0 : it->thread != nullptr && it->thread->keepsBaseCase != 0;
    it->instVar = qovrskccGetBcInstIdIdx(q != nullptr ? q->ccvars : nullptr, cube->cubeNumber);
    it->instMap = cube->instMap;
    it->instMapCount = cube->instMapCount;
    if (it->instMap == nullptr)
        it->instMap = qovrskccGetBcInstMap(q != nullptr ? q->ccvars : nullptr, cube->cubeNumber, &it->instMapCount);
    it->resultSets = R;
    it->chunkLength = 6 * static_cast<int64_t>(E);
    it->chunkStride = static_cast<int64_t>(E) * (S > 0 ? S : 0);
    it->tailStart = it->chunkLength * R;
    it->tailLength = baseCase ? static_cast<int64_t>(E) + X : 0;
    it->copyBody = it->thread == nullptr || it->thread->threadIndex == 0 ? 1 : 0;
    it->copyTail = baseCase ? 1 : 0;
    it->ownLength = it->chunkStride * R + it->tailLength;
    it->keyLength = q != nullptr && q->K > 0 ? q->K : 1;
    if (pool == nullptr) return false;
    it->keyCopy = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(it->keyLength) * 4, 0));
    it->own = static_cast<double*>(
        pool->alloc(pool, static_cast<uint64_t>(it->ownLength > 0 ? it->ownLength : 1) * 8, QOV_ALLOC_ZERO));
    if (it->keyCopy == nullptr || it->own == nullptr) return false;
    it->instCount = static_cast<int32_t>(qovrrcGetNumRowsBCellOpt(cube->values));
    it->instIndex = 0;
    firstInstrumentFrom(it);
    takeInstrument(it);
    return true;
}

}  // namespace

QovStatus addendIterInit(const QueryCubes* q, CubeQueryCtx* cube, AddendIter* it, int32_t* count, int32_t positions) {
    if (count != nullptr) *count = 0;
    if (it == nullptr || cube == nullptr) return QOV_OK;
    it->cube = cube;
    it->positions = positions != 0 ? 1 : 0;
    it->index = 0;
    it->count = 0;
    it->instCount = 0;
    it->entry = nullptr;
    it->cell = nullptr;
    RowsContainer* rc = positions != 0 ? cube->positionRows : cube->values;
    QOVPool* pool = it->thread != nullptr ? it->thread->pool : nullptr;
    const int32_t thread = it->allParts != 0 || it->thread == nullptr ? -2 : it->thread->threadIndex;
    /* only base cells have instruments */
    if (positions != 0 || rc == nullptr || rc->dataKind != RC_BASECELLS) it->instMode = 0;
    int32_t end = 1;
    const QovStatus st = qovrrcInitRowIter(rc, pool, thread, &end, &it->rows);
    if (st != QOV_OK || end != 0) {
        qovrrcReleaseRowIter(&it->rows);
        return st;
    }
    LevKeyIterInit(&it->keys, q != nullptr ? q->K : 0, q != nullptr ? q->K : 0, nullptr, cube->levKeys,
                   positions == 0 ? 1 : 0);
    it->count = qovrrcGetNumRows(rc);
    if (it->instMode != 0) {
        if (!startInstruments(q, cube, it, pool)) {
            addendReleaseIter(it);
            it->count = 0;
            return TWVS4_RC_NO_MEM;
        }
        if (count != nullptr) *count = it->instCount;
        return QOV_OK;
    }
    if (count != nullptr) *count = it->count;
    return QOV_OK;
}

void addendIterNext(AddendIter* it) {
    if (it == nullptr) return;
    if (it->instMode != 0) {
        if (it->instIndex >= it->instCount) return;
        ++it->instIndex;
        if (it->entry != nullptr && it->entry->next != nullptr) {
            it->entry = it->entry->next;
        } else if (it->index < it->count) {
            nextCell(it);
            firstInstrumentFrom(it);
        }
        if (it->instIndex < it->instCount) takeInstrument(it);
        else it->entry = nullptr;
        return;
    }
    if (it->index >= it->count) return;
    nextCell(it);
}

void addendReleaseIter(AddendIter* it) {
    if (it == nullptr) return;
    QOVPool* pool = it->thread != nullptr ? it->thread->pool : nullptr;
    if (pool != nullptr) {
        if (it->keyCopy != nullptr) pool->free(pool, it->keyCopy);
        if (it->own != nullptr) pool->free(pool, it->own);
    }
    it->keyCopy = nullptr;
    it->own = nullptr;
    it->entry = nullptr;
    it->cell = nullptr;
    qovrrcReleaseRowIter(&it->rows);
}

const double* addendGetValueBlock(const AddendIter* it) {
    if (it != nullptr && it->instMode != 0) return it->entry != nullptr ? it->own : nullptr;
    return it != nullptr ? static_cast<const double*>(qovrriGetData(it->rows)) : nullptr;
}

int32_t addendGetLevKey(const AddendIter* it, int32_t v) {
    if (it != nullptr && it->instMode != 0)
        return it->entry != nullptr && it->keyCopy != nullptr && v >= 0 && v < it->keyLength ? it->keyCopy[v] : 0;
    if (it == nullptr || v < 0 || v >= it->keys.K || it->keys.cols == nullptr || it->keys.cursor >= it->keys.count)
        return 0;
    return LevKeyIterGet(&it->keys, v);
}

int32_t addendGetNumPos(const AddendIter* it) {
    if (it != nullptr && it->instMode != 0) return it->entry != nullptr ? 1 : 0;
    return it != nullptr ? qovrriGetNumPos(it->rows) : 0;
}
int32_t addendGetMissingCount(const AddendIter* it) {
    if (it != nullptr && it->instMode != 0) return it->entry != nullptr && it->entry->flag != 0 ? 1 : 0;
    return it != nullptr ? qovrriGetMissingCount(it->rows) : 0;
}
int32_t addendGetCollateralFlag(const AddendIter* it) { return it != nullptr ? qovrriGetCollateralFlag(it->rows) : 0; }

int32_t isAddendBaseCell(const AddendIter* it) {
    return it == nullptr || it->rows == nullptr || qovrriGetDataType(it->rows) == RC_BASECELLS ? 1 : 0;
}

namespace {

/* The cell's sub-portfolio level, or null past the cells. */
int32_t* positionLevel(const AddendIter* it) {
    if (it == nullptr || it->cube == nullptr || it->cube->posLevels == nullptr || it->index >= it->count ||
        it->index >= it->cube->levelCount)
        return nullptr;
    return &it->cube->posLevels[it->index];
}

/* The instrument's sub-portfolio level, or null past the instruments. */
int32_t* instrumentLevel(const AddendIter* it) {
    if (it->entry == nullptr || it->cube->instLevels == nullptr || it->instIndex >= it->instCount ||
        it->instIndex >= it->cube->instLevelCount)
        return nullptr;
    return &it->cube->instLevels[it->instIndex];
}

}  // namespace

int32_t addendGetSubportLev(const AddendIter* it) {
    const int32_t* level = positionLevel(it);
    /* an instrument of a filtered cell is filtered */
    if (level != nullptr && it->instMode != 0 && *level != SUBPORT_FILTERED) level = instrumentLevel(it);
    return level != nullptr ? *level : SUBPORT_NOT_IN_QUERY;
}

void addendSetSubportLev(AddendIter* it, int32_t value, int32_t force) {
    int32_t* level = positionLevel(it);
    if (level == nullptr) return;
    if (force != 0) {
        *level = value;
    } else if (it->instMode != 0) {
        /* an instrument of a filtered cell stays filtered */
        if (int32_t* inst = instrumentLevel(it)) *inst = *level == SUBPORT_FILTERED ? SUBPORT_FILTERED : value;
    } else if (*level != SUBPORT_FILTERED) {
        *level = value;
    }
}

int32_t addendGetSubportCount(const AddendIter* it) {
    return addendGetSubportLev(it) == SUBPORT_FILTERED ? 0 : addendGetNumPos(it);
}

void addendUpdateSummaryIS(const AddendIter* it, InstStats* st) {
    if (it == nullptr || st == nullptr) return;
    if (it->instMode != 0) {
        if (it->entry == nullptr || it->entry->values == nullptr) return;
        const double x = it->entry->values[it->tailStart];
        if (qovrskIsMissing(x)) return;
        const InstStats from{x, x, std::fabs(x) > QOVRSK_LARGE ? QOVRSK_HUGE : x * x};
        MergeBCInstStats(st, &from);
        return;
    }
    const BaseCell* cell = qovrriGetBasecell(it->rows);
    if (cell == nullptr) return;
    const InstStats from{cell->stats[0], cell->stats[1], cell->stats[2]};
    MergeBCInstStats(st, &from);
}
