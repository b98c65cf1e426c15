/*
** The scenario-horizon lookup over two AVL trees of the host's tree
** extension: scenario names (upper-cased, blank-padded) to their entries,
** and (scenario, horizon) pairs to state indexes numbered in key order.
** The scenario cash-flow reader of the client, the grid node's receiver
** and the method runtime's cash-flow functions use it.
*/
#include "qovrscen.h"

#include <cstring>

#include "qovext.h"
#include "qovmtrack.h"
#include "qovtwvutil.h"

namespace {

constexpr int32_t kScenKeyOffset = 24;
constexpr int32_t kNameWork = 520;

/* A scenario node: the tree's links, the entry, then the key of key-length bytes. */
struct ScenNode {
    void* links[2];
    void* entry;
};
static_assert(sizeof(ScenNode) == kScenKeyOffset);

/* The tail starts at the first 8-byte boundary after the name. */
size_t tailOffset(int32_t keyLength) { return (static_cast<size_t>(keyLength) + 7u) & ~size_t(7); }

ScenEntryTail* entryTail(const ScenHorizLookup* l, void* entry) {
    return reinterpret_cast<ScenEntryTail*>(static_cast<char*>(entry) + tailOffset(l->keyLength));
}

void* poolAlloc(ScenHorizLookup* l, uint64_t bytes) {
    return qovmAllocTracker(__FILE__, __LINE__, l->pool, bytes, QOV_ALLOC_ZERO);
}

/* The pair key of a horizon: the number under kind 1, the date truncated toward zero otherwise. */
int32_t horizonKey(const ScenHorizLookup* l, int32_t number, double date) {
    return l->horizonKind == SCEN_HORIZ_NUMBER ? number : static_cast<int32_t>(date);
}

}  // namespace

ScenHorizLookup* CreateScenHorizLookup(QOVCollator* fold, int32_t keyLength, int32_t horizonKind) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || keyLength < 0) return nullptr;
    QOVPoolParams pp{};
    pp.flags = 1;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"ScenLkupPool", nullptr);
    if (pool == nullptr) return nullptr;
    auto* l = static_cast<ScenHorizLookup*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(ScenHorizLookup),
                                                              QOV_ALLOC_ZERO));
    if (l == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    l->pool = pool;
    l->fold = fold;
    l->keyLength = keyLength;
    l->horizonKind = horizonKind;
    l->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    bool ok = l->avl != nullptr;
    if (ok && keyLength != 0) {
        QoveavlKeyDesc d{keyLength, kScenKeyOffset, QOVEAVL_KEY_BYTES, 1, nullptr, nullptr};
        ok = (l->scenarios = l->avl->create(l->avl, &d, 0, L"ScenLookup")) != nullptr;
    }
    if (ok && horizonKind != SCEN_HORIZ_NONE) {
        QoveavlKeyDesc d{2, static_cast<int32_t>(offsetof(ScenPairNode, scenario)), QOVEAVL_KEY_INTS, 1, nullptr,
                         nullptr};
        ok = (l->pairs = l->avl->create(l->avl, &d, 0, L"ScenHorizLookup")) != nullptr;
    }
    if (!ok) {
        DestroyScenHorizLookup(l);
        return nullptr;
    }
    return l;
}

void DestroyScenHorizLookup(ScenHorizLookup* l) {
    if (l == nullptr) return;
    if (l->avl != nullptr) {
        if (l->scenarios != nullptr) l->avl->destroy(l->scenarios);
        if (l->pairs != nullptr) l->avl->destroy(l->pairs);
        l->avl->base.release(&l->avl->base);
    }
    QOVPool* pool = l->pool;
    pool->destroy(pool);
}

/* Registers a scenario entry under its upper-cased name; the entry that holds the name, or null. */
void* AddScenToLookup(ScenHorizLookup* l, void* entry) {
    if (l == nullptr || entry == nullptr || l->scenarios == nullptr) return nullptr;
    uint64_t bytes = static_cast<uint64_t>(l->keyLength) + 31u;
    auto* node = static_cast<ScenNode*>(l->spareScen);
    if (node != nullptr) memset(node, 0, bytes);
    else node = static_cast<ScenNode*>(poolAlloc(l, bytes));
    if (node == nullptr) return nullptr;
    char* key = reinterpret_cast<char*>(node) + kScenKeyOffset;
    memcpy(key, entry, static_cast<size_t>(l->keyLength));
    qovtwvUpcase(l->fold, key, key, l->keyLength);
    auto* in = static_cast<ScenNode*>(l->avl->insert(l->scenarios, node));
    if (in == nullptr) {
        l->spareScen = node;
        return nullptr;
    }
    if (in != node) {
        l->spareScen = node;
        return in->entry;
    }
    l->spareScen = nullptr;
    entryTail(l, entry)->scenarioIndex = l->scenarioCount++;
    node->entry = entry;
    return entry;
}

int32_t AddScenHorizonToLookup(ScenHorizLookup* l, int32_t scenario, int32_t number, double date) {
    if (l == nullptr || l->pairs == nullptr) return -2;
    auto* node = static_cast<ScenPairNode*>(l->sparePair);
    if (node != nullptr) memset(node, 0, sizeof *node);
    else node = static_cast<ScenPairNode*>(poolAlloc(l, sizeof(ScenPairNode)));
    if (node == nullptr) return -2;
    node->scenario = scenario;
    node->horizon = horizonKey(l, number, date);
    void* in = l->avl->insert(l->pairs, node);
    if (in == nullptr) {
        l->sparePair = node;
        return -2;
    }
    if (in != node) {
        l->sparePair = node;
        return -1;
    }
    l->sparePair = nullptr;
    return 0;
}

int32_t AddHorizonSetToLookup(ScenHorizLookup* l, int32_t count, const int32_t* numbers, const double* dates,
                              int32_t scenario) {
    for (int32_t i = 0; i < count; ++i) {
        bool byNumber = l != nullptr && l->horizonKind == SCEN_HORIZ_NUMBER;
        int32_t r = AddScenHorizonToLookup(l, scenario, byNumber ? numbers[i] : -1, byNumber ? 0.0 : dates[i]);
        if (r != 0) return -2;
    }
    return 0;
}

int32_t AddScenHorizonSetToLookup(ScenHorizLookup* l, void* entry) {
    if (l == nullptr || entry == nullptr) return -2;
    ScenEntryTail* t = entryTail(l, entry);
    return AddHorizonSetToLookup(l, t->horizonCount, t->horizonNumbers, t->horizonDates, t->scenarioIndex);
}

/* Numbers the pairs 0, 1, 2 ... in ascending key order. */
void SetScenHorizonStateIndexes(ScenHorizLookup* l) {
    if (l == nullptr || l->pairs == nullptr) return;
    int32_t n = 0;
    for (void* p = l->avl->first(l->pairs); p != nullptr; p = l->avl->next(p))
        static_cast<ScenPairNode*>(p)->stateIndex = n++;
}

/* The scenario index of a name (upper-cased, blank-padded), or -1. */
int32_t GetScenIdx(ScenHorizLookup* l, const char* name, int32_t length) {
    if (l == nullptr || name == nullptr || length <= 0 || l->scenarios == nullptr) return -1;
    if (length > l->keyLength || length > kNameWork) return -1;
    char key[kNameWork];
    memset(key, ' ', static_cast<size_t>(l->keyLength));
    qovtwvUpcase(l->fold, name, key, length);
    auto* n = static_cast<ScenNode*>(l->avl->find(l->scenarios, key));
    return n != nullptr ? entryTail(l, n->entry)->scenarioIndex : -1;
}

/* The state index of (scenario, horizon), or -1. */
int32_t GetStateIdxByHoriz(ScenHorizLookup* l, int32_t scenario, int32_t number, double date) {
    if (l == nullptr || l->pairs == nullptr) return -1;
    const int32_t key[2] = {scenario, horizonKey(l, number, date)};
    auto* n = static_cast<ScenPairNode*>(l->avl->find(l->pairs, key));
    return n != nullptr ? n->stateIndex : -1;
}

/* Every pair's horizon in key order: int32 under kind 1, double otherwise. */
void GetAllScenHoriz(ScenHorizLookup* l, void* out) {
    if (l == nullptr || l->pairs == nullptr || out == nullptr) return;
    int64_t i = 0;
    for (void* p = l->avl->first(l->pairs); p != nullptr; p = l->avl->next(p), ++i) {
        int32_t h = static_cast<ScenPairNode*>(p)->horizon;
        if (l->horizonKind == SCEN_HORIZ_NUMBER) static_cast<int32_t*>(out)[i] = h;
        else static_cast<double*>(out)[i] = static_cast<double>(h);
    }
}
