/*
** The classification tree of a query and the addend iterator: nodes carved
** from blocks of 25 in a pool of their own and kept in an AVL index of
** int32 keys, GatherKeyInfo that classifies every addend of every cube
** (finding nodes through a hash of the keys in front of the index),
** and the walker over a cube's price rows, position rows or base cells.
** The query run and the pricing threads' query sums call it.
*/
#include "grid/query/qovrskq.h"

#include <cmath>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskconst.h"
#include "grid/query/ostrelsens.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrsknet.h"
#include "grid/query/qovrskwhere.h"
#include "qovjnl.h"

namespace {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

double missingValue() {
    double m;
    memcpy(&m, &kMissingBits, 8);
    return m;
}

bool isMissing(double x) { return x != x; }

int32_t fixedBytes(int32_t n) { return (4 * n + 67) & ~7; }

ClNode* nodeAt(const ClTree* t, uint8_t* block, int32_t k) {
    return reinterpret_cast<ClNode*>(block + static_cast<int64_t>(t->nodeSize) * k);
}

void freshCells(const ClTree* t, ClNode* node) {
    const double m = missingValue();
    for (int32_t c = 0; c < t->cellCount; ++c) node->cells[c] = ClCell{0, 0, m, m};
}

void foldTimes(ClCell& cell, const CubeQueryCtx& cube) {
    cell.earliestT1 = MinCubeDate(cell.earliestT1, cube.T1);
    cell.earliestT2 = MinCubeDate(cell.earliestT2, cube.T2);
}

/* A cube takes part when it has positions that the portfolio filter leaves. */
bool takesPart(const CubeQueryCtx& c) { return c.positions > 0 && (c.filterMarks == nullptr || c.passCount > 0); }

/* The one node of a query without grouping; with no class variable its cells take the filters' pass counts. */
ClTree* singleNode(const QueryCubes* q, ClTree* t, int32_t P) {
    ClNode* node = nodeAt(t, t->block, 0);
    node->key[0] = 0;
    node->seq = 0;
    node->next = nullptr;
    freshCells(t, node);
    t->avl->insert(t->index, node);
    t->count = 1;
    t->used = 1;
    t->first = node;
    for (int32_t i = 0; P == 0 && i < q->cubeCount; ++i) {
        const CubeQueryCtx& c = q->cubes[i];
        if (!takesPart(c) || c.activePos < 0 || c.activePos >= t->cellCount) continue;
        ClCell& cell = node->cells[c.activePos];
        cell.frequency = q->passCounts != nullptr ? q->passCounts[c.activePos] : 0;
        foldTimes(cell, c);
        /* every position the filters kept belongs to the one node, as a grouped tree places its positions */
        for (int32_t a = 0; c.posLevels != nullptr && a < c.levelCount; ++a)
            if (c.posLevels[a] != SUBPORT_FILTERED) c.posLevels[a] = 0;
    }
    return t;
}

/* Nodes by key, in front of the tree's index: open addressing over a power-of-two table. */
struct NodeHash {
    QOVPool* pool;
    ClNode** slots;
    uint32_t mask;
    uint32_t used;
    int32_t  n;
};

uint32_t hashKey(const int32_t* key, int32_t n) {
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < n; ++i) {
        h ^= static_cast<uint32_t>(key[i]);
        h *= 16777619u;
        h ^= h >> 15;
    }
    return h;
}

bool hashInit(NodeHash& hs, QOVPool* pool, int32_t n) {
    hs = NodeHash{pool, nullptr, 1023, 0, n};
    hs.slots = static_cast<ClNode**>(pool->alloc(pool, 1024 * sizeof(ClNode*), QOV_ALLOC_ZERO));
    return hs.slots != nullptr;
}

ClNode* hashFind(const NodeHash& hs, const int32_t* key) {
    for (uint32_t i = hashKey(key, hs.n) & hs.mask;; i = (i + 1) & hs.mask) {
        ClNode* node = hs.slots[i];
        if (node == nullptr || memcmp(node->key, key, static_cast<size_t>(hs.n) * 4) == 0) return node;
    }
}

/* Adds node; the table doubles past half full. False without memory. */
bool hashAdd(NodeHash& hs, ClNode* node) {
    if (2 * (hs.used + 1) > hs.mask + 1) {
        const uint32_t size = 2 * (hs.mask + 1);
        auto* slots = static_cast<ClNode**>(hs.pool->alloc(hs.pool, static_cast<uint64_t>(size) * sizeof(ClNode*), QOV_ALLOC_ZERO));
        if (slots == nullptr) return false;
        for (uint32_t j = 0; j <= hs.mask; ++j) {
            ClNode* old = hs.slots[j];
            if (old == nullptr) continue;
            uint32_t i = hashKey(old->key, hs.n) & (size - 1);
            while (slots[i] != nullptr) i = (i + 1) & (size - 1);
            slots[i] = old;
        }
        hs.pool->free(hs.pool, hs.slots);
        hs.slots = slots;
        hs.mask = size - 1;
    }
    uint32_t i = hashKey(node->key, hs.n) & hs.mask;
    while (hs.slots[i] != nullptr) i = (i + 1) & hs.mask;
    hs.slots[i] = node;
    ++hs.used;
    return true;
}

void freeLists(QOVPool* pool, ClassLists* lists) {
    if (lists == nullptr) return;
    pool->free(pool, lists->vars);
    pool->free(pool, lists->entries);
    lists->vars = lists->entries = nullptr;
    lists->count = 0;
}

}  // namespace

/* ==================================================== Classification tree */

QovStatus ClTreeNew(const QueryCubes* q, QOVPool* pool, int32_t n, ClTree** out) {
    if (out != nullptr) *out = nullptr;
    if (q == nullptr || q->avl == nullptr || q->host == nullptr || pool == nullptr || out == nullptr || n < 0)
        return QOV_S_NOMEM;
    auto* t = static_cast<ClTree*>(pool->alloc(pool, sizeof(ClTree), QOV_ALLOC_ZERO));
    if (t == nullptr) return QOV_S_NOMEM;
    t->n = n;
    t->capacity = n == 0 ? 1 : 25;
    t->cellCount = q->activeCubes > 0 ? q->activeCubes : 0;
    t->nodeSize = (fixedBytes(n) + 24 * t->cellCount + 7) & ~7;
    t->avl = q->avl;
    QOVPoolParams pp{};
    pp.flags = 0x10000001u;
    t->nodePool = q->host->qovPoolCreate(q->host, &pp, L"CaptQueryNodePool", nullptr);
    const QoveavlKeyDesc d{n > 0 ? n : 1, static_cast<int32_t>(offsetof(ClNode, key)), QOVEAVL_KEY_INT32, 1, nullptr, nullptr};
    if (t->nodePool != nullptr) t->index = q->avl->create(q->avl, &d, 0, L"CaptQueryAvl");
    if (t->index != nullptr) t->block = ClNodeAllocateBlock(t);
    if (t->block == nullptr) {
        FreeQueryTree(t);
        pool->free(pool, t);
        return QOV_S_NOMEM;
    }
    *out = t;
    return QOV_OK;
}

uint8_t* ClNodeAllocateBlock(ClTree* t) {
    if (t == nullptr || t->nodePool == nullptr) return nullptr;
    auto* block = static_cast<uint8_t*>(
        t->nodePool->alloc(t->nodePool, static_cast<uint64_t>(t->nodeSize) * static_cast<uint64_t>(t->capacity), QOV_ALLOC_ZERO));
    if (block == nullptr) return nullptr;
    for (int32_t k = 0; k < t->capacity; ++k) {
        ClNode* node = nodeAt(t, block, k);
        node->cells = reinterpret_cast<ClCell*>(reinterpret_cast<uint8_t*>(node) + fixedBytes(t->n));
    }
    return block;
}

ClNode* ClNodeNew(ClTree* t, const int32_t* key) {
    if (t == nullptr || t->index == nullptr) return nullptr;
    if (t->used >= t->capacity) {
        uint8_t* block = ClNodeAllocateBlock(t);
        if (block == nullptr) return nullptr;
        t->block = block;
        t->used = 0;
    }
    ClNode* node = nodeAt(t, t->block, t->used);
    node->next = nullptr;
    node->seq = t->count;
    if (t->n > 0) memcpy(node->key, key, static_cast<size_t>(t->n) * 4);
    freshCells(t, node);
    t->avl->insert(t->index, node);
    ++t->count;
    ++t->used;
    return node;
}

void FreeQueryTree(ClTree* t) {
    if (t == nullptr) return;
    if (t->index != nullptr) t->avl->destroy(t->index);
    if (t->nodePool != nullptr) t->nodePool->destroy(t->nodePool);
    t->index = nullptr;
    t->nodePool = nullptr;
    t->block = nullptr;
    t->first = nullptr;
}

int32_t ClNodeHasFreq(const ClTree* t, const ClNode* node) {
    for (int32_t c = 0; t != nullptr && node != nullptr && c < t->cellCount; ++c)
        if (node->cells[c].frequency != 0) return 1;
    return 0;
}

double MinCubeDate(double current, double candidate) {
    if (isMissing(candidate)) return current;
    if (isMissing(current) || current == 0) return candidate;
    return candidate < current ? candidate : current;
}

ClTree* GatherKeyInfo(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                      ClassLists* lists) {
    if (q == nullptr || pool == nullptr || record == nullptr || (record->word0 > 0 && classIndex == nullptr)) return nullptr;
    const int32_t P = record->word0 > 0 ? record->word0 : 0, n = record->word4 > 0 ? record->word4 : 0;
    ClTree* t = nullptr;
    if (ClTreeNew(q, pool, n, &t) != QOV_OK) return nullptr;
    auto* key = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(n > 0 ? n : 1) * 4, QOV_ALLOC_ZERO));
    ClassLists own{};
    ClassLists* cl = lists != nullptr ? lists : &own;
    bool ok = key != nullptr;
    if (ok && P > 0 && n > 0) {
        cl->vars = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P) * 4, 0));
        cl->entries = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P) * 4, 0));
        ok = cl->vars != nullptr && cl->entries != nullptr;
        for (int32_t v = 0; ok && v < q->K && cl->count < P; ++v)
            if (classIndex[v] != -2) {
                cl->vars[cl->count] = v;
                cl->entries[cl->count++] = classIndex[v];
            }
    }
    if (ok && !(P > 0 && n > 0)) {
        pool->free(pool, key);
        return singleNode(q, t, P);
    }
    ClNode* last = nullptr;
    /* the active set of a batch, of this key length */
    QoveavlTree* active = q->batch.active != nullptr && q->batch.avl != nullptr && q->batch.active->keyLength == n ? q->batch.active : nullptr;
    NodeHash hash{};
    ok = ok && hashInit(hash, pool, n);
    for (int32_t i = 0; ok && i < q->cubeCount; ++i) {
        CubeQueryCtx& cube = q->cubes[i];
        if (!takesPart(cube) || cube.activePos < 0 || cube.activePos >= t->cellCount) continue;
        AddendIter it{};
        it.thread = q->thread;
        it.instMode = qovrskccCheckQueryForBcInstId(q->ccvars, classIndex, cube.cubeNumber) ? 1 : 0;
        int32_t count = 0;
        ok = addendIterInit(q, &cube, &it, &count, q->pricesStresses) == QOV_OK;
        const bool cells = isAddendBaseCell(&it) != 0;
        for (int32_t a = 0; ok && a < count; ++a, addendIterNext(&it)) {
            const int32_t positions = cells ? addendGetNumPos(&it) : 1;
            if (addendGetSubportLev(&it) == SUBPORT_FILTERED || positions == 0 ||
                (!cells && cube.filterMarks != nullptr && a < cube.positions && cube.filterMarks[a] != 0)) {
                addendSetSubportLev(&it, SUBPORT_NOT_IN_QUERY, 0);
                continue;
            }
            int32_t g = 0;
            bool match = true;
            for (int32_t j = 0; j < cl->count && match; ++j) {
                const int32_t level = addendGetLevKey(&it, cl->vars[j]);
                if (cl->entries[j] == -1) {
                    if (g < n) key[g++] = level;
                } else {
                    match = level == cl->entries[j];
                }
            }
            if (!match) {
                addendSetSubportLev(&it, SUBPORT_NOT_IN_QUERY, 0);
                continue;
            }
            ClNode* node = hashFind(hash, key);
            uint32_t owner = 0;
            if (node == nullptr && active != nullptr) {
                /* a batch query's classification keeps to the current batch */
                const auto* member = static_cast<const ClNode*>(q->batch.avl->find(active, key));
                if (member == nullptr) {
                    addendSetSubportLev(&it, SUBPORT_NOT_IN_QUERY, 0);
                    continue;
                }
                owner = member->batchOwner;
            }
            if (node == nullptr) {
                node = ClNodeNew(t, key);
                if (node != nullptr) node->batchOwner = owner;
                ok = node != nullptr && hashAdd(hash, node);
                if (!ok) break;
                if (last == nullptr) t->first = node;
                else last->next = node;
                last = node;
            }
            addendSetSubportLev(&it, node->seq, 0);
            ClCell& cell = node->cells[cube.activePos];
            if (cell.frequency == 0) foldTimes(cell, cube);   /* the same stamps fold in once per cell */
            cell.frequency += positions;
        }
        addendReleaseIter(&it);
    }
    if (key != nullptr) pool->free(pool, key);
    if (hash.slots != nullptr) pool->free(pool, hash.slots);
    if (!ok) {
        freeLists(pool, cl);
        FreeQueryTree(t);
        pool->free(pool, t);
        return nullptr;
    }
    if (cl == &own) freeLists(pool, &own);
    return t;
}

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
        it->keyCopy[v] = key && v != it->instVar && v < it->keys.K && it->keys.cols[v] != nullptr ? LevKeyIterGet(&it->keys, v) : 0;
    if (it->instVar >= 0 && it->instVar < it->keyLength) it->keyCopy[it->instVar] = instLevelOf(it, e->instLevel);
    if (it->own == nullptr || e->values == nullptr) return;
    const int64_t piece = it->chunkLength < it->chunkStride ? it->chunkLength : it->chunkStride;
    for (int32_t r = 0; it->copyBody != 0 && piece > 0 && r < it->resultSets; ++r)
        memcpy(it->own + r * it->chunkStride, e->values + r * it->chunkLength, 8 * static_cast<size_t>(piece));
    if (it->copyTail != 0 && it->tailLength > 0)
        memcpy(it->own + it->chunkStride * it->resultSets, e->values + it->tailStart, 8 * static_cast<size_t>(it->tailLength));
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
    if (it->instMap == nullptr) it->instMap = qovrskccGetBcInstMap(q != nullptr ? q->ccvars : nullptr, cube->cubeNumber, &it->instMapCount);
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
    it->own = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(it->ownLength > 0 ? it->ownLength : 1) * 8, QOV_ALLOC_ZERO));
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
    LevKeyIterInit(&it->keys, q != nullptr ? q->K : 0, q != nullptr ? q->K : 0, nullptr, cube->levKeys, positions == 0 ? 1 : 0);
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
    if (it == nullptr || v < 0 || v >= it->keys.K || it->keys.cols == nullptr || it->keys.cursor >= it->keys.count) return 0;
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

/* ============================================================ Query run */

namespace {

constexpr double kBig = 8.988465674311578e307;
constexpr double kHuge = 1.7976931348623157e308;

}  // namespace

void qovrskAddQueryValues(double* __restrict target, const double* __restrict added, int64_t n, int32_t keepMissing) {
    bool plain = true;
    for (int64_t i = 0; i < n; ++i) plain &= (target[i] < kBig) & (added[i] < kBig);
    if (plain) {
        for (int64_t i = 0; i < n; ++i) target[i] += added[i];
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const double t = target[i], a = added[i];
        if (isMissing(t)) continue;
        if (isMissing(a)) {
            if (keepMissing == 0) target[i] = a;
        } else if (t >= kBig || a >= kBig) {
            target[i] = kHuge;
        } else {
            target[i] = t + a;
        }
    }
}

namespace {

int32_t classShape(const OSTREL_CROSINFO* r) { return r->word0 <= 0 ? 0 : r->word4 <= 0 ? 1 : 2; }

void writeNoMemory(const QueryCubes* q) {
    if (q->journal != nullptr)
        qovlMessageToJnl(q->journal, QOV_LVL_WARN,
                         L"There was not enough memory to handle the query on Worker %d.  No rows will be returned.", 0,
                         q->worker);
}

/* Base-case blocks of a node vector: one per active cube when there are several. */
int32_t baseBlocks(const QueryCubes* q) { return q->activeCubes > 1 ? q->activeCubes : 1; }

/* The samples of thread t for nodes nodes: vectors in one zero-filled block, per-cube stamps missing. */
ThreadQuerySamples* newSamples(QOVPool* pool, const QueryCubes* q, int32_t t, int32_t states, int32_t nodes,
                               int32_t shape, int32_t kind, const int32_t* classIndex) {
    auto* s = static_cast<ThreadQuerySamples*>(pool->alloc(pool, sizeof(ThreadQuerySamples), QOV_ALLOC_ZERO));
    if (s == nullptr) return nullptr;
    const int32_t R = QuerySlices(q);
    const int32_t T = q->compute->threadCount;
    s->states = states;
    s->valuesPerState = R * q->V;
    s->baseCase = t == T - 1 ? 1 : 0;
    s->baseOffset = s->baseCase != 0 ? static_cast<int64_t>(states) * s->valuesPerState : 0;
    s->valuesPerNode = static_cast<int64_t>(states) * s->valuesPerState +
                       (s->baseCase != 0 ? static_cast<int64_t>(baseBlocks(q)) * (q->V + q->X) : 0);
    s->nodes = nodes;
    s->shape = shape;
    s->kind = kind;
    s->K = q->K;
    s->classIndex = classIndex;
    const uint64_t k = static_cast<uint64_t>(q->activeCubes > 0 ? q->activeCubes : 1);
    s->frequency = static_cast<int32_t*>(pool->alloc(pool, k * 4, QOV_ALLOC_ZERO));
    s->T1 = static_cast<double*>(pool->alloc(pool, k * 8, 0));
    s->T2 = static_cast<double*>(pool->alloc(pool, k * 8, 0));
    if (s->frequency == nullptr || s->T1 == nullptr || s->T2 == nullptr) return nullptr;
    for (uint64_t c = 0; c < k; ++c) s->T1[c] = s->T2[c] = missingValue();
    if (nodes > 0) {
        s->vectors = static_cast<double**>(pool->alloc(pool, static_cast<uint64_t>(nodes) * sizeof(double*), 0));
        auto* block = static_cast<double*>(
            pool->alloc(pool, static_cast<uint64_t>(nodes) * static_cast<uint64_t>(s->valuesPerNode) * 8 + 8, QOV_ALLOC_ZERO));
        if (s->vectors == nullptr || block == nullptr) return nullptr;
        for (int32_t i = 0; i < nodes; ++i) s->vectors[i] = block + static_cast<int64_t>(i) * s->valuesPerNode;
        if (s->baseCase != 0) {
            const uint64_t cells = static_cast<uint64_t>(nodes) * k;
            s->groups = baseBlocks(q);
            s->missing = static_cast<int32_t*>(pool->alloc(pool, cells * 4, QOV_ALLOC_ZERO));
            s->instStats = static_cast<InstStats*>(pool->alloc(pool, cells * sizeof(InstStats), 0));
            if (s->missing == nullptr || s->instStats == nullptr) return nullptr;
            if (q->pricesStresses != 0) {
                for (const CpnScenario* a = q->compute->addedScenarios; a != nullptr; a = a->next) s->scenEntries += a->active != 0 ? 1 : 0;
                const uint64_t counts = static_cast<uint64_t>(nodes) * static_cast<uint64_t>(s->scenEntries);
                for (int32_t* &c : s->scenCounts)
                    if (counts > 0 && (c = static_cast<int32_t*>(pool->alloc(pool, counts * 4, QOV_ALLOC_ZERO))) == nullptr) return nullptr;
                if ((s->groupCounts = static_cast<int32_t*>(pool->alloc(pool, cells * 4, QOV_ALLOC_ZERO))) == nullptr) return nullptr;
                /* the positions' computed roll-up units, summed per node */
                const NodeState* ns = q->compute->node;
                const int32_t units = qovrskGetNumCrus(ns) > 0 ? qovrskGetCruSize(ns) : 0;
                if (units > 0) {
                    s->cruSums = static_cast<double*>(
                        pool->alloc(pool, static_cast<uint64_t>(nodes) * static_cast<uint64_t>(units) * 8, QOV_ALLOC_ZERO));
                    if (s->cruSums == nullptr) return nullptr;
                    s->cruSize = units;
                }
            }
            for (uint64_t i = 0; i < cells; ++i) s->instStats[i] = InstStats{missingValue(), missingValue(), missingValue()};
        }
    }
    return s;
}

/* The header rows of every node with positions (the rows of nodes without stay at the end, not counted). */
bool fillInAggrStructs(const QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                       const int32_t* missing, int32_t* rows, QueryHeader** headers, int32_t** classKeys) {
    const ClTree* t = q->tree;
    const int32_t K = q->K > 0 ? q->K : 0;
    const int64_t total = static_cast<int64_t>(q->V) * t->count * QuerySlices(q);
    auto* h = static_cast<QueryHeader*>(pool->alloc(pool, static_cast<uint64_t>(total) * sizeof(QueryHeader) + 8, QOV_ALLOC_ZERO));
    auto* keys = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(total) * static_cast<uint64_t>(K) * 4 + 4, QOV_ALLOC_ZERO));
    if (h == nullptr || keys == nullptr) return false;
    int64_t at = 0;
    for (const ClNode* node = t->first; node != nullptr; node = node->next) {
        if (ClNodeHasFreq(t, node) == 0) continue;
        for (int32_t j = 0; j < q->cubeCount; ++j) {
            const CubeQueryCtx& cube = q->cubes[j];
            /* the rows of a cell: the cubes that add into it after the first have none of their own */
            if (cube.activePos < 0 || cube.activePos >= t->cellCount || QueryCubeLeadsCell(q, j) == 0) continue;
            const ClCell& cell = node->cells[cube.activePos];
            const int32_t E = cube.resultSets > 1 ? cube.resultSets : 1;
            for (int32_t l = 0; l < E; ++l)
                for (int32_t m = 0; m < q->V && at < total; ++m, ++at) {
                    QueryHeader& r = h[at];
                    r.resultSet = (cube.resultSets > 0 ? cube.firstResultSet : -1) + l;
                    r.var = m;
                    r.node = node->seq;
                    r.frequency = cell.frequency;
                    r.activePos = cube.activePos;
                    r.T2 = cell.earliestT2;
                    r.T1 = cell.earliestT1;
                    r.missing = missing != nullptr ? missing[static_cast<int64_t>(node->seq) * baseBlocks(q) +
                                                             (baseBlocks(q) > 1 ? cube.activePos : 0)]
                                                   : 0;
                    int32_t g = 0;
                    for (int32_t v = 0; v < K; ++v)
                        keys[at * K + v] = classIndex != nullptr && classIndex[v] == -1 && g < t->n ? node->key[g++]
                                           : classIndex != nullptr                                  ? classIndex[v]
                                                                                                    : -2;
                }
        }
    }
    (void)record;
    *rows = static_cast<int32_t>(at);
    *headers = h;
    *classKeys = keys;
    return true;
}

}  // namespace

bool FillInAggrStructs(const QueryCubes* q, QOVPool* pool, const int32_t* classIndex, const int32_t* missing, int32_t* rows,
                       QueryHeader** headers, int32_t** classKeys) {
    if (q == nullptr || q->tree == nullptr || pool == nullptr || rows == nullptr || headers == nullptr || classKeys == nullptr)
        return false;
    return fillInAggrStructs(q, pool, nullptr, classIndex, missing, rows, headers, classKeys);
}

int32_t QueryCubeLeadsCell(const QueryCubes* q, int32_t j) {
    if (q == nullptr || j < 0 || j >= q->cubeCount) return 0;
    for (int32_t i = 0; i < j; ++i)
        if (q->cubes[i].activePos == q->cubes[j].activePos) return 0;
    return 1;
}

int32_t QuerySlices(const QueryCubes* q) {
    if (q == nullptr) return 1;
    int32_t n = 0;
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (QueryCubeLeadsCell(q, j) != 0) n += q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1;
    return n > 0 ? n : q->headerRows > 1 ? q->headerRows : 1;
}

int32_t QueryCubeFirstSlice(const QueryCubes* q, int32_t activePos) {
    int32_t n = 0;
    for (int32_t j = 0; q != nullptr && j < q->cubeCount; ++j) {
        if (q->cubes[j].activePos == activePos) return n;
        if (QueryCubeLeadsCell(q, j) != 0) n += q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1;
    }
    return 0;
}

int32_t GetMaxNumSamplesForThreads(const QueryCubes* q, int32_t* remainder) {
    if (remainder == nullptr || q == nullptr || q->compute == nullptr || q->compute->threadCount <= 0) return 0;
    const int32_t T = q->compute->threadCount, n = q->totalStates > 0 ? q->totalStates : 0;
    *remainder = n % T;
    return n / T;
}

QovStatus SumQueryTask(ThreadCtx* t) {
    const QueryCubes* q = t != nullptr && t->owner != nullptr ? t->owner->query : nullptr;
    if (q == nullptr || q->samples == nullptr) return QOVRSK_S_FAILED;
    return q->pricesStresses != 0 ? SumQueryStress(t) : SumQueryNonStress(t);
}

const InstStats* GetQueryInstStats(const QueryCubes* q, int32_t node, int32_t activePos) {
    if (q == nullptr || q->samples == nullptr || q->compute == nullptr || node < 0) return nullptr;
    const int32_t A = q->activeCubes > 0 ? q->activeCubes : 1;
    if (activePos < 0 || activePos >= A) return nullptr;
    for (int32_t t = 0; t < q->compute->threadCount; ++t) {
        const ThreadQuerySamples* s = q->samples[t];
        if (s != nullptr && s->instStats != nullptr) return node < s->nodes ? &s->instStats[static_cast<int64_t>(node) * A + activePos] : nullptr;
    }
    return nullptr;
}

void FreeQueryMemory(QueryCubes* q) {
    if (q == nullptr) return;
    FreeSensRun(q->sens);
    for (int32_t t = 0; q->compute != nullptr && q->compute->threads != nullptr && t < q->compute->threadCount; ++t)
        if (q->compute->threads[t] != nullptr) qovrsknet_Term(&q->compute->threads[t]->netState);
    FreeQueryTree(q->tree);
    q->tree = nullptr;
    q->samples = nullptr;
    q->instSums = nullptr;      /* query pool memory: it goes with the pool */
    q->instNodes = 0;
    if (q->compute != nullptr) q->compute->query = nullptr;
}

namespace {

/*
** Kind 6 after the tree: the sensitivities of the classified positions on
** the pricing threads, then a header row per node, cube and requested
** output; a single node (no class variables, or fixed levels) counts the
** positions this node valued by the first record of its cell, so that the
** General's sum over the Captains is the count of the query.
*/
QovStatus runSensitivities(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                           int32_t shape, bool ok, int32_t* rows, QueryHeader** headers, int32_t** classKeys) {
    QovStatus st = ok ? SensRunQuery(q, pool, q->tree->count, shape) : QOV_S_NOMEM;
    SensRun* s = q->sens;
    if (st == QOV_OK && shape != 2 && q->tree->first != nullptr && s->vals[0] != nullptr && s->vals[0]->cellCount > 0)
        for (int32_t j = 0; j < q->tree->cellCount; ++j) q->tree->first->cells[j].frequency = s->vals[0]->cells[0][0].count;
    if (st == QOV_OK && q->tree->count == 1 && ClNodeHasFreq(q->tree, q->tree->first) == 0) q->tree->count = 0;
    if (st == QOV_OK && q->tree->count > 0) {
        const int32_t V = q->V;
        q->V = s->request.outputCount;
        if (!fillInAggrStructs(q, pool, record, classIndex, s->missing[0], rows, headers, classKeys)) st = QOV_S_NOMEM;
        q->V = V;
    }
    if (st == QOV_S_NOMEM) writeNoMemory(q);
    if (st != QOV_OK) {
        FreeQueryMemory(q);
        *rows = 0;
        *headers = nullptr;
        *classKeys = nullptr;
    }
    return st;
}

}  // namespace

namespace {

constexpr QovStatus kEndOfRows = 0x803FC064u;

/* A numeric position value of the row, or false when the variable is absent or the value missing. */
bool positionValue(const uint8_t* const* values, int32_t count, int32_t var, double* x) {
    if (values == nullptr || var < 0 || var >= count || values[var] == nullptr) return false;
    memcpy(x, values[var], 8);
    return !isMissing(*x);
}

/*
** The node of a position, or -1 when the query leaves it out: its levels
** are those of its level keys keys, or, with row, those of the values its
** row holds (a value the Captain's levels do not know matches no node).
*/
int32_t instNodeOf(const QueryCubes* q, const ClassLists& cl, int32_t shape, int32_t* key, const LevKey* keys, const uint8_t* row) {
    if (shape == 0) return 0;
    int32_t g = 0;
    for (int32_t j = 0; j < cl.count; ++j) {
        const int32_t v = cl.vars[j];
        int32_t level = 0;
        if (row != nullptr) {
            const CCVarLevels* s = q->ccvars;
            level = s != nullptr && v >= 0 && v < s->positionK ? qovrskccKey2Int(s, v, row + s->v[v].offset) : CC_LEVEL_UNKNOWN;
        } else if (keys->cols != nullptr && v >= 0 && v < keys->K && keys->cursor < keys->count) {
            level = LevKeyIterGet(keys, v);
        }
        if (cl.entries[j] == -1) {
            if (shape == 2 && g < q->tree->n) key[g++] = level;
        } else if (level != cl.entries[j]) {
            return -1;
        }
    }
    if (shape == 1) return 0;
    const auto* node = static_cast<const ClNode*>(q->tree->avl->find(q->tree->index, key));
    return node != nullptr && node->seq >= 0 ? node->seq : -1;
}

}  // namespace

QovStatus AggregateQueryInstVars(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex) {
    if (q == nullptr || pool == nullptr || record == nullptr || q->tree == nullptr || q->instCount <= 0 || q->instVars == nullptr)
        return QOV_OK;
    QovrskPrivate* compute = q->compute;
    ThreadCtx* t = compute != nullptr && compute->threads != nullptr ? compute->threads[0] : nullptr;
    const int32_t nodes = q->tree->count > 0 ? q->tree->count : 1;
    const int32_t blocks = q->activeCubes > 1 ? q->activeCubes : 1;
    if (q->instStride < q->instCount) q->instStride = q->instCount * blocks;
    if (q->instSums != nullptr) pool->free(pool, q->instSums);
    q->instNodes = 0;
    q->instFailures = 0;
    q->instSums = static_cast<double*>(
        pool->alloc(pool, static_cast<uint64_t>(nodes) * static_cast<uint64_t>(q->instStride) * 8, QOV_ALLOC_ZERO));
    if (q->instSums == nullptr || t == nullptr || compute->cubes == nullptr) return QOV_S_NOMEM;
    q->instNodes = nodes;
    const int32_t shape = classShape(record);
    ClassLists cl{};
    const int32_t P = record->word0 > 0 ? record->word0 : 0;
    auto* key = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(q->tree->n > 0 ? q->tree->n : 1) * 4, QOV_ALLOC_ZERO));
    bool ok = key != nullptr;
    if (ok && P > 0 && classIndex != nullptr) {
        cl.vars = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P) * 4, 0));
        cl.entries = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P) * 4, 0));
        ok = cl.vars != nullptr && cl.entries != nullptr;
        for (int32_t v = 0; ok && v < q->K && cl.count < P; ++v)
            if (classIndex[v] != -2) {
                cl.vars[cl.count] = v;
                cl.entries[cl.count++] = classIndex[v];
            }
    }
    /* the filters' marks; those made here go with the query pool */
    auto* made = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(q->cubeCount > 0 ? q->cubeCount : 1), QOV_ALLOC_ZERO));
    for (int32_t j = 0; made != nullptr && j < q->cubeCount; ++j) made[j] = q->cubes[j].detailMarks == nullptr ? 1 : 0;
    ok = ok && made != nullptr && ProcessDetailFilters(q, pool) >= 0 && PosReadInit(t) == QOV_OK;
    const int32_t varCount = compute->posVarCount;
    for (int32_t j = 0; ok && j < q->cubeCount; ++j) {
        CubeQueryCtx& c = q->cubes[j];
        const int32_t n = qovrrcGetNumRows(c.positionRows);
        if (n <= 0 || (c.filterMarks != nullptr && c.passCount == 0)) continue;
        const int32_t block = blocks > 1 && c.activePos >= 0 && c.activePos < blocks ? c.activePos : 0;
        /*
        ** The positions' own level keys; a cube that keeps them per price
        ** row, one row per position, gives those; else the values the
        ** position rows hold give their levels (a Captain of a cube held by
        ** state holds a share of the positions, beside every price row).
        */
        LevKey keys{};
        LevKeyIterInit(&keys, q->K, q->K, nullptr, c.levKeys, 0);
        if (keys.cols == nullptr && c.values != nullptr && qovrrcGetNumRows(c.values) == n) {
            keys = LevKey{};
            LevKeyIterInit(&keys, q->K, q->K, nullptr, c.levKeys, 1);
        }
        const bool fromRows = keys.cols == nullptr && shape != 0 && q->ccvars != nullptr;
        CubeCtx* cube = &compute->cubes[j];
        PosCubeReadInit(t, cube, 0, n);
        for (int32_t r = 0; r < n; ++r) {
            const bool kept = (c.filterMarks == nullptr || r >= c.positions || c.filterMarks[r] == 0) &&
                              (c.detailMarks == nullptr || c.detailMarks[r] != -2);
            const uint8_t* row = kept && fromRows ? PosReadGetFull(t, cube, 0) : nullptr;
            const int32_t node = kept && (!fromRows || row != nullptr) ? instNodeOf(q, cl, shape, key, &keys, row) : -1;
            int32_t alternate = 0;
            const uint8_t* const* values = node >= 0 && node < nodes ? PosReadGetFullStaticPtrs(t, cube, &alternate) : nullptr;
            if (values != nullptr) {
                double holding = 1, x = 0;
                if (positionValue(values, varCount, q->instRoles[0], &x)) holding = x;
                const double shortSign = positionValue(values, varCount, q->instRoles[1], &x) && x != 0 ? -1 : 1;
                const double alSign = positionValue(values, varCount, q->instRoles[2], &x) && x < 0 ? -1 : 1;
                double* sums = q->instSums + static_cast<int64_t>(node) * q->instStride + static_cast<int64_t>(block) * q->instCount;
                for (int32_t k = 0; k < q->instCount; ++k)
                    if (positionValue(values, varCount, q->instVars[k], &x)) sums[k] += (holding * shortSign) * (alSign * x);
            }
            LevKeyIterNext(&keys);
            if (PosAdvancePtr(t) == kEndOfRows) break;
        }
    }
    if (t != nullptr) PosReadRelease(t);
    for (int32_t j = 0; made != nullptr && j < q->cubeCount; ++j)
        if (made[j] != 0) q->cubes[j].detailMarks = nullptr;
    if (made != nullptr) pool->free(pool, made);
    freeLists(pool, &cl);
    if (key != nullptr) pool->free(pool, key);
    return ok ? QOV_OK : QOV_S_NOMEM;
}

const double* GetQueryInstSums(const QueryCubes* q, int32_t node) {
    if (q == nullptr || q->instSums == nullptr || node < 0 || node >= q->instNodes) return nullptr;
    return q->instSums + static_cast<int64_t>(node) * q->instStride;
}

QovStatus RunQuery(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex, int32_t* rows,
                   QueryHeader** headers, int32_t** classKeys, int32_t participate) {
    if (rows != nullptr) *rows = 0;
    if (headers != nullptr) *headers = nullptr;
    if (classKeys != nullptr) *classKeys = nullptr;
    if (q == nullptr || pool == nullptr || record == nullptr || rows == nullptr || headers == nullptr || classKeys == nullptr ||
        q->compute == nullptr || q->compute->threadCount <= 0)
        return 0x803FC009u;
    FreeQueryMemory(q);
    int64_t positions = 0;
    for (int32_t j = 0; j < q->cubeCount; ++j) positions += q->cubes[j].positions;
    if (participate == 0 || positions == 0) return QOV_OK;
    if (record->queryKind == 6 && q->sens == nullptr) {
        if (q->journal != nullptr)
            qovlMessageToJnl(q->journal, QOV_LVL_ERROR, L"A sensitivity query came without its sensitivity request.", 0);
        return 0x803FC009u;
    }
    QovrskPrivate* c = q->compute;
    const int32_t shape = classShape(record);
    q->tree = GatherKeyInfo(q, pool, record, classIndex, nullptr);
    bool ok = q->tree != nullptr;
    if (record->queryKind == 6) return runSensitivities(q, pool, record, classIndex, shape, ok, rows, headers, classKeys);
    const int32_t T = c->threadCount;
    int32_t remainder = 0;
    const int32_t perThread = GetMaxNumSamplesForThreads(q, &remainder);
    if (ok) q->samples = static_cast<ThreadQuerySamples**>(pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO));
    ok = ok && q->samples != nullptr;
    for (int32_t t = 0; ok && t < T; ++t) {
        q->samples[t] = newSamples(pool, q, t, perThread + (t < remainder ? 1 : 0), q->tree->count, shape, record->queryKind,
                                   classIndex);
        ok = q->samples[t] != nullptr;
    }
    QovStatus st = QOV_OK;
    if (ok) {
        c->query = q;
        /* each pricing thread keeps the netting sets of its sums */
        for (int32_t t = 0; ok && t < T; ++t) ok = qovrsknet_Init(c->threads[t]) == QOV_OK;
        q->lastSumCube = -1;
        for (int32_t j = 0; j < q->cubeCount; ++j)
            if (q->cubes[j].positions > 0) q->lastSumCube = j;
    }
    if (ok) {
        c->taskBodies[TASK_SUM_QUERY] = SumQueryTask;
        ThreadTask task{};
        task.kind = TASK_SUM_QUERY;
        task.methodCount = q->stageMethodCount;
        task.methods = const_cast<MethodSpec**>(q->stageMethods);
        for (int32_t j = 0; j < q->cubeCount && st == QOV_OK && q->tree->count > 0; ++j) {
            if (q->cubes[j].positions <= 0) continue;
            q->currentCube = j;
            task.cube = j;
            st = PerformTask(c, &task);
        }
    }
    if (ok && st == QOV_OK && shape == 1) {
        ClNode* node = q->tree->first;
        const ThreadQuerySamples* s0 = q->samples[0];
        for (int32_t j = 0; node != nullptr && j < q->tree->cellCount; ++j)
            node->cells[j] = ClCell{s0->frequency[j], 0, s0->T2[j], s0->T1[j]};
    }
    if (ok && st == QOV_OK && q->tree->count == 1 && ClNodeHasFreq(q->tree, q->tree->first) == 0) q->tree->count = 0;
    if (ok && st == QOV_OK && q->tree->count > 0)
        ok = fillInAggrStructs(q, pool, record, classIndex, q->samples[T - 1]->missing, rows, headers, classKeys);
    if (ok && st == QOV_OK && q->tree->count > 0 && q->instCount > 0)
        ok = AggregateQueryInstVars(q, pool, record, classIndex) == QOV_OK;
    if (!ok) {
        writeNoMemory(q);
        FreeQueryMemory(q);
        *rows = 0;
        *headers = nullptr;
        *classKeys = nullptr;
        return QOV_S_NOMEM;
    }
    return st;
}

namespace {

/* Node vectors of s with the first b of the c values of every slice and state, and of each base-case block. */
bool compactSamples(QOVPool* pool, ThreadQuerySamples* s, int32_t R, int32_t c, int32_t b, int32_t X, int32_t blocks) {
    const int64_t S = s->states;
    const int64_t per = S * R * b + (s->baseCase != 0 ? static_cast<int64_t>(blocks) * (b + X) : 0);
    if (s->nodes <= 0 || s->vectors == nullptr) {
        s->valuesPerNode = per;
        return true;
    }
    auto** vectors = static_cast<double**>(pool->alloc(pool, static_cast<uint64_t>(s->nodes) * sizeof(double*), 0));
    auto* block = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(s->nodes) * static_cast<uint64_t>(per) * 8 + 8, QOV_ALLOC_ZERO));
    if (vectors == nullptr || block == nullptr) {
        pool->free(pool, vectors);
        pool->free(pool, block);
        return false;
    }
    for (int32_t i = 0; i < s->nodes; ++i) {
        vectors[i] = block + static_cast<int64_t>(i) * per;
        const double* from = s->vectors[i];
        for (int64_t k = 0; k < S * R; ++k) memcpy(vectors[i] + k * b, from + k * c, static_cast<size_t>(b) * 8);
        for (int64_t j = 0; s->baseCase != 0 && j < blocks; ++j) {
            double* to = vectors[i] + S * R * b + j * (b + X);
            const double* at = from + s->baseOffset + j * (c + X);
            memcpy(to, at, static_cast<size_t>(b) * 8);
            memcpy(to + b, at + c, static_cast<size_t>(X) * 8);
        }
    }
    pool->free(pool, s->vectors[0]);
    pool->free(pool, s->vectors);
    s->vectors = vectors;
    s->valuesPerNode = per;
    s->valuesPerState = R * b;
    s->baseOffset = s->baseCase != 0 ? S * R * b : 0;
    return true;
}

}  // namespace

QovStatus RunQuerySecondary(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                            int32_t b, int32_t* rows, QueryHeader** headers, int32_t** classKeys, int32_t* nodes) {
    if (rows != nullptr) *rows = 0;
    if (nodes != nullptr) *nodes = 0;
    if (q == nullptr || pool == nullptr || record == nullptr || q->tree == nullptr || q->samples == nullptr ||
        q->compute == nullptr || rows == nullptr || headers == nullptr || classKeys == nullptr || b <= 0 || b > q->V)
        return 0x803FC009u;
    const int32_t T = q->compute->threadCount, R = QuerySlices(q), c = q->V;
    bool ok = true;
    for (int32_t t = 0; ok && t < T && b != c; ++t) {
        ThreadQuerySamples* s = q->samples[t];
        ok = s != nullptr && compactSamples(pool, s, R, c, b, q->X, baseBlocks(q));
        if (ok) s->kind = record->queryKind;
    }
    if (ok) {
        q->V = b;
        if (nodes != nullptr) *nodes = q->tree->count;
        ok = q->tree->count == 0 ||
             fillInAggrStructs(q, pool, record, classIndex, q->samples[T - 1]->missing, rows, headers, classKeys);
    }
    if (!ok) {
        writeNoMemory(q);
        FreeQueryMemory(q);
        *rows = 0;
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

const double* GetQuerySample(const QueryCubes* q, int32_t t, const QueryHeader* h) {
    if (q == nullptr || h == nullptr || q->samples == nullptr || q->compute == nullptr || t < 0 || t >= q->compute->threadCount)
        return nullptr;
    const ThreadQuerySamples* s = q->samples[t];
    if (s == nullptr || s->vectors == nullptr || h->node < 0 || h->node >= s->nodes) return nullptr;
    return s->vectors[h->node];
}

namespace {

/* The loaded cube that gives the rows of active cube a: the first of its cell (-1 unless states are kept per cube, where no row needs it). */
int32_t rowCube(const QueryCubes* q, int32_t a) {
    if (q->compute == nullptr || q->compute->shape.statesPerCube == 0) return -1;
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (q->cubes[j].activePos == a) return q->cubes[j].cubeNumber;
    return -1;
}

}  // namespace

int32_t QueryThreadCubeStates(const QueryCubes* q, int32_t t, int32_t cube) {
    if (q == nullptr || q->samples == nullptr || q->compute == nullptr || t < 0 || t >= q->compute->threadCount) return 0;
    const ThreadQuerySamples* s = q->samples[t];
    const int32_t n = s != nullptr ? s->states : 0;
    const QovrskPrivate* c = q->compute;
    if (c->shape.statesPerCube == 0 || cube < 0 || c->threads == nullptr || c->threads[t] == nullptr) return n;
    const int32_t own = qovrskThreadCubeStates(c->threads[t], cube);
    return own < n ? own : n;
}

int32_t QueryThreadRowStates(const QueryCubes* q, int32_t t, const QueryHeader* h) {
    if (q == nullptr || h == nullptr) return 0;
    return QueryThreadCubeStates(q, t, rowCube(q, h->activePos));
}

int32_t QueryRowStates(const QueryCubes* q, const QueryHeader* h) {
    if (q == nullptr || h == nullptr || q->compute == nullptr) return 0;
    if (q->compute->shape.statesPerCube == 0) return q->totalStates;
    const int32_t cube = rowCube(q, h->activePos);
    if (q->samples == nullptr) {
        const int32_t own = qovrskCubeStates(q->compute, cube);
        return own < q->totalStates ? own : q->totalStates;
    }
    int32_t n = 0;
    for (int32_t t = 0; t < q->compute->threadCount; ++t)
        if (q->samples[t] != nullptr && q->samples[t]->vectors != nullptr) n += QueryThreadCubeStates(q, t, cube);
    return n;
}

int32_t QueryCubeRowStates(const QueryCubes* q, int32_t activePos) {
    QueryHeader of{};
    of.activePos = activePos;
    return QueryRowStates(q, &of);
}

const double* GetQueryRow(const QueryCubes* q, const QueryHeader* h, double* buffer, int64_t capacity) {
    if (q == nullptr || h == nullptr || q->samples == nullptr || q->compute == nullptr || buffer == nullptr) return nullptr;
    const int32_t T = q->compute->threadCount;
    const ThreadQuerySamples* base = q->samples[T - 1];
    if (base == nullptr || h->node < 0 || h->node >= base->nodes || capacity < static_cast<int64_t>(q->totalStates) + 1)
        return nullptr;
    const int32_t k = h->var;
    int32_t firstSet = 0, sets = 1;
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (q->cubes[j].activePos == h->activePos) {
            firstSet = q->cubes[j].resultSets > 0 ? q->cubes[j].firstResultSet : -1;
            sets = q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1;
        }
    /* the row's slice among every cube's, and its cube's base-case block */
    const int32_t l = h->resultSet - firstSet;
    const int32_t set = QueryCubeFirstSlice(q, h->activePos) + l;
    const int64_t baseAt = (baseBlocks(q) > 1 ? static_cast<int64_t>(h->activePos) : 0) * (q->V + q->X) + k;
    if (k < 0 || k >= q->V + q->X || l < 0 || l >= sets || set >= QuerySlices(q) || h->activePos < 0 ||
        (baseBlocks(q) > 1 && h->activePos >= baseBlocks(q)))
        return nullptr;
    if (k >= q->V) {
        buffer[0] = base->vectors[h->node][base->baseOffset + baseAt];
        return buffer;
    }
    const int32_t cube = rowCube(q, h->activePos);
    int64_t at = 0;
    for (int32_t t = 0; t < T; ++t) {
        const ThreadQuerySamples* s = q->samples[t];
        if (s == nullptr || s->vectors == nullptr) continue;
        const double* v = s->vectors[h->node] + static_cast<int64_t>(s->states) * q->V * set + k;
        const int32_t n = QueryThreadCubeStates(q, t, cube);
        for (int32_t i = 0; i < n && at < capacity; ++i) buffer[at++] = v[static_cast<int64_t>(i) * q->V];
        if (s->baseCase != 0 && at < capacity) buffer[at++] = s->vectors[h->node][s->baseOffset + baseAt];
    }
    return buffer;
}
