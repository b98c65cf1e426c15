/*
** The classification tree of a query (module qovrskq): nodes carved from
** blocks of 25 in a pool of their own and kept in an AVL index of int32
** keys, and GatherKeyInfo that classifies every addend of every cube
** (finding nodes through a hash of the keys in front of the index). The
** addend walker and the query run have files of their own (qovrskq_*).
** The query run calls it.
*/
#include "grid/query/qovrskq.h"

#include <cstring>

#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq_internal.h"

using namespace qovrskq_internal;

namespace {

// Byte offset of a node's cells: 4 * n + 60 rounded up to a multiple of 8, so that the doubles in
// the cells stay aligned. n = 1 gives 64, n = 2 and n = 3 both give 72.
int32_t fixedBytes(int32_t n) { return (4 * n + 67) & ~7; }

// The node size is known only at run time, so nodes are stepped over in bytes; indexing a ClNode
// pointer would land inside a node. The product is taken in 64 bits.
ClNode* nodeAt(const ClTree* t, uint8_t* block, int32_t k) {
    return reinterpret_cast<ClNode*>(block + static_cast<int64_t>(t->nodeSize) * k);
}

// Dates start as missing, not as a real value, so the first stamp folded in by MinCubeDate
// replaces them.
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
    // The index compares at least one key part even when n is 0, so this slot needs a defined
    // value.
    node->key[0] = 0;
    node->seq = 0;
    node->next = nullptr;
    freshCells(t, node);
    t->avl->insert(t->index, node);
    t->count = 1;
    t->used = 1;
    t->first = node;
    // With class variables present (P above 0) the loop does not run, and the cells keep frequency
    // 0 and missing dates.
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
    int32_t n;
};

// FNV-1a style mixing, one whole int32 at a time. The shift brings high bits down, because the
// table index keeps only the low bits.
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

// Returns null when the key is absent. The loop has no other exit than a match or an empty slot,
// so it relies on hashAdd keeping the table at most half full.
ClNode* hashFind(const NodeHash& hs, const int32_t* key) {
    for (uint32_t i = hashKey(key, hs.n) & hs.mask;; i = (i + 1) & hs.mask) {
        ClNode* node = hs.slots[i];
        if (node == nullptr || memcmp(node->key, key, static_cast<size_t>(hs.n) * 4) == 0) return node;
    }
}

/* Adds node; the table doubles past half full. False without memory. */
bool hashAdd(NodeHash& hs, ClNode* node) {
    // With 1024 slots, the 512th node still fits (2 * 512 is not above 1024) and the 513th doubles
    // the table to 2048.
    if (2 * (hs.used + 1) > hs.mask + 1) {
        const uint32_t size = 2 * (hs.mask + 1);
        auto* slots = static_cast<ClNode**>(
            hs.pool->alloc(hs.pool, static_cast<uint64_t>(size) * sizeof(ClNode*), QOV_ALLOC_ZERO));
        // The old table is still whole here, since nothing is moved or freed before the new one
        // exists.
        if (slots == nullptr) return false;
        for (uint32_t j = 0; j <= hs.mask; ++j) {
            ClNode* old = hs.slots[j];
            if (old == nullptr) continue;
            // The home slot depends on the mask, so every node is placed anew under the larger
            // size.
            uint32_t i = hashKey(old->key, hs.n) & (size - 1);
            while (slots[i] != nullptr) i = (i + 1) & (size - 1);
            slots[i] = old;
        }
        hs.pool->free(hs.pool, hs.slots);
        hs.slots = slots;
        hs.mask = size - 1;
    }
    // No check for an equal key: the caller must have missed in hashFind first.
    uint32_t i = hashKey(node->key, hs.n) & hs.mask;
    while (hs.slots[i] != nullptr) i = (i + 1) & hs.mask;
    hs.slots[i] = node;
    ++hs.used;
    return true;
}

}  // namespace

namespace qovrskq_internal {

// Frees the two arrays and resets the struct, which itself stays with its owner.
void freeLists(QOVPool* pool, ClassLists* lists) {
    if (lists == nullptr) return;
    pool->free(pool, lists->vars);
    pool->free(pool, lists->entries);
    lists->vars = lists->entries = nullptr;
    lists->count = 0;
}

}  // namespace qovrskq_internal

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
    // 24 bytes are reserved per cell behind the fixed part. With n = 2 and 3 cells that is 72 + 72
    // = 144; a multiple of 8 keeps the next node in the block aligned too.
    t->nodeSize = (fixedBytes(n) + 24 * t->cellCount + 7) & ~7;
    t->avl = q->avl;
    QOVPoolParams pp{};
    pp.flags = 0x10000001u;
    t->nodePool = q->host->qovPoolCreate(q->host, &pp, L"CaptQueryNodePool", nullptr);
    const QoveavlKeyDesc d{n > 0 ? n : 1, static_cast<int32_t>(offsetof(ClNode, key)), QOVEAVL_KEY_INT32, 1, nullptr,
                           nullptr};
    // Each step runs only if the one before succeeded, and the struct starts zeroed, so a null
    // block below stands for a failure of any of the three.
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

// Returns a zeroed block with each node's cells pointer set to the space behind its own key. It
// leaves t->block and t->used alone; the caller installs the block.
uint8_t* ClNodeAllocateBlock(ClTree* t) {
    if (t == nullptr || t->nodePool == nullptr) return nullptr;
    auto* block = static_cast<uint8_t*>(t->nodePool->alloc(
        t->nodePool, static_cast<uint64_t>(t->nodeSize) * static_cast<uint64_t>(t->capacity), QOV_ALLOC_ZERO));
    if (block == nullptr) return nullptr;
    for (int32_t k = 0; k < t->capacity; ++k) {
        ClNode* node = nodeAt(t, block, k);
        node->cells = reinterpret_cast<ClCell*>(reinterpret_cast<uint8_t*>(node) + fixedBytes(t->n));
    }
    return block;
}

// Makes a node and enters it in the index, but does not look for an equal key or link the node
// into the first/next list; both are left to the caller. A failed block allocation leaves the tree
// as it was.
ClNode* ClNodeNew(ClTree* t, const int32_t* key) {
    if (t == nullptr || t->index == nullptr) return nullptr;
    if (t->used >= t->capacity) {
        uint8_t* block = ClNodeAllocateBlock(t);
        if (block == nullptr) return nullptr;
        // The full block is not lost: its nodes stay reachable through the index and the list, and
        // the pool frees them with the tree.
        t->block = block;
        t->used = 0;
    }
    ClNode* node = nodeAt(t, t->block, t->used);
    node->next = nullptr;
    // Numbers run on across blocks: the 26th node of a grouped tree sits at place 0 of the second
    // block but gets seq 25.
    node->seq = t->count;
    // The key has to be in place before the insert below, as the index orders nodes by it.
    if (t->n > 0) memcpy(node->key, key, static_cast<size_t>(t->n) * 4);
    freshCells(t, node);
    t->avl->insert(t->index, node);
    ++t->count;
    ++t->used;
    return node;
}

// Releases the index while its nodes still exist, then all blocks at once through their pool. The
// ClTree struct comes from another pool and must be freed separately. Cleared pointers make a
// second call harmless.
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

// A missing candidate changes nothing, and a current value of 0 counts as not yet set: (0, 500)
// gives 500, then (500, 480) gives 480.
double MinCubeDate(double current, double candidate) {
    if (isMissing(candidate)) return current;
    if (isMissing(current) || current == 0) return candidate;
    return candidate < current ? candidate : current;
}

// Returns null on bad arguments or failure; otherwise the caller owns the tree. Per class
// variable, classIndex holds -2 for one left out, -1 for one that forms a key part, or else the
// level an addend must have. With {-1, -2, 3}, P = 2 and n = 1, an addend at level 5 of variable 0
// and level 3 of variable 2 gets key {5}; any other level of variable 2 drops it.
ClTree* GatherKeyInfo(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                      ClassLists* lists) {
    if (q == nullptr || pool == nullptr || record == nullptr || (record->word0 > 0 && classIndex == nullptr))
        return nullptr;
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
        // Entries are appended from cl->count, so a caller's lists must arrive with count 0.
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
    QoveavlTree* active = q->batch.active != nullptr && q->batch.avl != nullptr && q->batch.active->keyLength == n
                              ? q->batch.active
                              : nullptr;
    // Zeroed so that the cleanup can tell a table that was never made.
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
            // A base cell stands for several positions at once; any other addend counts as one.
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
                    // Key parts follow the order of the class variables. Slots without a -1 entry
                    // keep the 0 of the allocation.
                    if (g < n) key[g++] = level;
                } else {
                    match = level == cl->entries[j];
                }
            }
            if (!match) {
                addendSetSubportLev(&it, SUBPORT_NOT_IN_QUERY, 0);
                continue;
            }
            // A hit here also skips the batch lookup, since a node exists only for a key that
            // already passed it.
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
                // Nodes are linked in order of creation, so the list runs in rising seq: addends
                // with keys 5, 3, 5 get nodes 0, 1, 0.
                last = node;
            }
            addendSetSubportLev(&it, node->seq, 0);
            ClCell& cell = node->cells[cube.activePos];
            if (cell.frequency == 0) foldTimes(cell, cube); /* the same stamps fold in once per cell */
            // Must come after the date test above, which takes frequency 0 as the first visit to
            // the cell.
            cell.frequency += positions;
        }
        // Also reached after a failed init or the break above, so the iterator is released on
        // every path.
        addendReleaseIter(&it);
    }
    if (key != nullptr) pool->free(pool, key);
    if (hash.slots != nullptr) pool->free(pool, hash.slots);
    if (!ok) {
        // On failure a caller's lists are emptied too, so they never outlive the tree they
        // describe.
        freeLists(pool, cl);
        FreeQueryTree(t);
        pool->free(pool, t);
        return nullptr;
    }
    if (cl == &own) freeLists(pool, &own);
    return t;
}
