/*
** The General's class-variable levels: one AVL tree of values per class
** variable with nodes from blocks of 20, levels by first appearance and two
** tallies per level. The General's position dealing and class information
** queries call it.
*/
#include "grid/query/qovrskgccvars.h"

#include <strings.h>

#include <cstring>

namespace {

// Gives each distinct value of a class variable a level number and adds up two tallies for it.
// qovrskgccInit creates the pool, loads the tree extension and builds one tree per variable; until
// it has set trees, qovrskgccLevel answers -1. qovrskgccLevel fills a node from the variable's
// free list and offers it to the tree: a new value keeps the node, a known one returns it and adds
// to the standing node. Nodes and arrays share one pool, which qovrskgccClean destroys last.
constexpr int32_t kNodesPerBlock = 20;

int32_t widthOf(const NameInfo& n) { return n.kind != 0 ? 8 : (n.attr[0] > 0 ? n.attr[0] : 1); }
// The value is rounded up to 8 bytes so that each node of a block is aligned for its pointers: a
// text of 5 bytes gives 40 + 8 = 48, one of 20 gives 40 + 24 = 64.
int64_t nodeBytes(int32_t width) { return static_cast<int64_t>(offsetof(GenCCLevelNode, value)) + ((width + 7) & ~7); }

// Free nodes are kept per variable because their size follows its width. A recycled node still
// holds its old value and tallies, so the caller must fill them.
GenCCLevelNode* takeNode(GenCCVarLevels* g, int32_t v) {
    if (g->freeList[v] == nullptr) {
        const int64_t size = nodeBytes(widthOf(g->vars[v]));
        auto* block = static_cast<uint8_t*>(g->pool->alloc(g->pool, static_cast<uint64_t>(size * kNodesPerBlock), QOV_ALLOC_ZERO));
        if (block == nullptr) return nullptr;
        for (int32_t k = 0; k < kNodesPerBlock; ++k)
            reinterpret_cast<GenCCLevelNode*>(block + size * k)->next =
                k + 1 < kNodesPerBlock ? reinterpret_cast<GenCCLevelNode*>(block + size * (k + 1)) : nullptr;
        g->freeList[v] = reinterpret_cast<GenCCLevelNode*>(block);
    }
    GenCCLevelNode* n = g->freeList[v];
    g->freeList[v] = n->next;
    n->next = nullptr;
    return n;
}

bool isInstId(const char* name) {
    size_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    return n == 6 && strncasecmp(name, "INSTID", 6) == 0;
}

}  // namespace

QovStatus qovrskgccInit(GenCCVarLevels* g, QOVHandle* h, const NameInfo* vars, int32_t K, const int32_t* baseCellInst,
                        int32_t cubes, int64_t kept) {
    if (g == nullptr || h == nullptr || K < 0 || (K > 0 && vars == nullptr)) return 0x803FC009u;
    // trees is set only by a complete set-up, so a call after a failed one passes here and goes on
    // with the pool and extension already obtained.
    if (g->trees != nullptr) return QOV_OK;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    if (g->pool == nullptr) g->pool = h->qovPoolCreate(h, &pp, L"qovrskgccvars", nullptr);
    if (g->pool == nullptr) return QOV_S_NOMEM;
    if (g->avl == nullptr) g->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    if (g->avl == nullptr) return QOV_S_NOMEM;
    QOVPool* p = g->pool;
    // With K of 0 one entry is still allocated, so that null can only mean no memory.
    const uint64_t k = static_cast<uint64_t>(K > 0 ? K : 1);
    g->K = K;
    g->vars = vars;
    g->cubes = cubes > 0 ? cubes : 1;
    // Held in a local until every tree exists; otherwise qovrskgccClean could walk an array that
    // is only partly filled.
    auto* trees = static_cast<QoveavlTree**>(p->alloc(p, k * sizeof(void*), QOV_ALLOC_ZERO));
    g->levels = static_cast<int32_t*>(p->alloc(p, k * 4, QOV_ALLOC_ZERO));
    g->freeList = static_cast<GenCCLevelNode**>(p->alloc(p, k * sizeof(void*), QOV_ALLOC_ZERO));
    g->cursor = static_cast<GenCCLevelNode**>(p->alloc(p, k * sizeof(void*), QOV_ALLOC_ZERO));
    if (g->cubeInstVar == nullptr) g->cubeInstVar = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(g->cubes) * 4, 0));
    if (trees == nullptr || g->levels == nullptr || g->freeList == nullptr || g->cursor == nullptr || g->cubeInstVar == nullptr)
        return QOV_S_NOMEM;
    for (int32_t c = 0; c < g->cubes; ++c) g->cubeInstVar[c] = -1;
    for (int32_t j = 0; j < K; ++j) {
        // A cube whose flag is 0 keeps -1, since 0 is a valid variable index.
        for (int32_t c = 0; isInstId(vars[j].name) && baseCellInst != nullptr && c < g->cubes; ++c)
            if (baseCellInst[c] != 0) g->cubeInstVar[c] = j;
        const bool numeric = vars[j].kind != 0;
        const QoveavlKeyDesc d{numeric ? 1 : widthOf(vars[j]), static_cast<int32_t>(offsetof(GenCCLevelNode, value)),
                               numeric ? QOVEAVL_KEY_DOUBLE : QOVEAVL_KEY_BYTES, 1, nullptr, nullptr};
        trees[j] = g->avl->create(g->avl, &d, 0, L"GenCCVarTree");
        if (trees[j] == nullptr) {
            // These trees are not yet reachable from g, so they must be destroyed here.
            for (int32_t i = 0; i < j; ++i) g->avl->destroy(trees[i]);
            return QOV_S_NOMEM;
        }
    }
    g->trees = trees;
    g->kept = kept;
    return QOV_OK;
}

int32_t qovrskgccLevel(GenCCVarLevels* g, int32_t v, const void* value, int32_t first, int32_t second) {
    if (g == nullptr || g->trees == nullptr || v < 0 || v >= g->K || value == nullptr) return -1;
    GenCCLevelNode* n = takeNode(g, v);
    if (n == nullptr) return -1;
    const int32_t width = widthOf(g->vars[v]);
    memcpy(n->value, value, static_cast<size_t>(width));
    if (g->vars[v].kind != 0) {
        uint64_t bits;
        memcpy(&bits, n->value, 8);
        if (bits == 0x8000000000000000ull) memset(n->value, 0, 8);   /* -0.0 is the level of +0.0 */
    }
    n->first = first;
    n->second = second;
    auto* in = static_cast<GenCCLevelNode*>(g->avl->insert(g->trees[v], n));
    // insert returns the standing node when the value is known. Reporting "AAAA" with 3 and 1,
    // then with 2 and 0, leaves one node with tallies 5 and 1, and the second node goes back to
    // the free list.
    if (in != n) {
        in->first += first;
        in->second += second;
        n->links[0] = n->links[1] = nullptr;
        n->next = g->freeList[v];
        g->freeList[v] = n;
        return in->level;
    }
    // The count before the increment is the new level, so levels run from 0 without gaps.
    n->level = g->levels[v]++;
    return n->level;
}

QovStatus qovrskgccAllLevels(GenCCVarLevels* g, const uint8_t* record) {
    if (g == nullptr || record == nullptr) return 0x803FC009u;
    // Both tallies are 0, so a record registers its values without counting. A failure leaves the
    // variables before it registered.
    for (int32_t j = 0; j < g->K; ++j)
        if (qovrskgccLevel(g, j, record + g->vars[j].attr[1], 0, 0) < 0) return QOV_S_NOMEM;
    return QOV_OK;
}

int32_t qovrskgccLevelNum(const GenCCVarLevels* g, int32_t v) {
    if (g == nullptr || g->trees == nullptr || v < 0 || v >= g->K) return 0;
    int32_t n = 0;
    for (void* p = g->avl->first(g->trees[v]); p != nullptr; p = g->avl->next(p)) ++n;
    return n;
}

// Only the tallies go back to 0; nodes and level numbers stay valid. The cursor is cleared so that
// an iteration does not go on from the middle.
void qovrskgccCleanTallies(GenCCVarLevels* g, int32_t v) {
    if (g == nullptr || g->trees == nullptr || v < 0 || v >= g->K) return;
    for (void* p = g->avl->first(g->trees[v]); p != nullptr; p = g->avl->next(p)) {
        auto* n = static_cast<GenCCLevelNode*>(p);
        n->first = n->second = 0;
    }
    g->cursor[v] = nullptr;
}

bool qovrskgccCheckQueryForBcInstId(const GenCCVarLevels* g, const int32_t* key, int32_t cube) {
    if (g == nullptr || g->cubeInstVar == nullptr || key == nullptr || cube < 0 || cube >= g->cubes) return false;
    const int32_t v = g->cubeInstVar[cube];
    return v >= 0 && key[v] != -2;
}

void qovrskgccClean(GenCCVarLevels* g) {
    if (g == nullptr) return;
    // The array of trees lies in the pool and the trees need their extension, so the order is
    // trees, extension, pool. The final zeroing makes a second call harmless and allows a new
    // set-up.
    for (int32_t j = 0; g->trees != nullptr && j < g->K; ++j) g->avl->destroy(g->trees[j]);
    if (g->avl != nullptr) g->avl->base.release(&g->avl->base);
    if (g->pool != nullptr) g->pool->destroy(g->pool);
    memset(g, 0, sizeof *g);
}
