/*
** Scenario cash-flow key trees: the tree extension's custom key type over
** the caller's nodes, and the key comparator. The threaded AVL operations
** are the shared ones of qov/ext/qoveavl_core.h: nothing allocates, the
** path lives on the stack, balance and thread flags in the low bits of
** the links.
*/
#include "scencfkey.h"

#include <cstring>

#include "qov/ext/qoveavl_core.h"
#include "qovcmp.h"
#include "qovtwvutil.h"

namespace {

/* The key rule of the key trees: probe and node alike are nodes, compared by the keys at the key offset. */
struct NodeKeys {
    static const void* probeOf(const QoveavlTree*, const void* node) { return node; }
    static int compare(const QoveavlTree* t, const void* probe, const void* node) {
        return scencfCustKeyIdComp(static_cast<const char*>(probe) + t->keyOffset,
                                   static_cast<const char*>(node) + t->keyOffset);
    }
};

/* ------------------------------------------------------ Comparator */

/* Case-blind compare of n bytes through the folder; 0 when equal. */
inline int32_t foldCompare(QOVCollator* fold, const char* a, const char* b, int32_t n) {
    return qovtwvCompup(fold, a, b, n);
}

}  // namespace

extern "C" {

void scencfKeyInit(ScencfKeyNode* node, int32_t kind, QOVCollator* fold, const char* text, int32_t length) {
    if (node == nullptr) return;
    node->key.kind = kind;
#if defined(TWVSCENCF_GRID_BUILD)
    node->key.fold = fold;
#else
    (void)fold;
#endif
    node->key.length = length > 0 ? length : 0;
    if (length > 0 && text != nullptr) memcpy(scencfKeyText(&node->key), text, static_cast<size_t>(length));
}

int32_t scencfCustKeyIdComp(const void* probe, const void* resident) {
    const ScencfKey& a = static_cast<const ScencfKeyNode*>(probe)->key;
    const ScencfKey& b = static_cast<const ScencfKeyNode*>(resident)->key;
    const char* at = scencfKeyText(&a);
    const char* bt = scencfKeyText(&b);
    if (a.kind == SCENCF_KEY_EXACT) return qovcmp_zcompar(at, a.length, bt, b.length);
#if defined(TWVSCENCF_GRID_BUILD)
    /* The common part through the probe's folder, then the longer text's tail against blanks. */
    int32_t n = a.length < b.length ? a.length : b.length;
    int32_t c = foldCompare(a.fold, at, bt, n);
    if (c != 0) return c;
    const bool probeLonger = a.length > b.length;
    const char* tail = probeLonger ? at : bt;
    int32_t end = probeLonger ? a.length : b.length;
    for (int32_t i = n; i < end; ++i) {
        if (tail[i] == ' ') continue;
        c = foldCompare(a.fold, tail + i, " ", 1);
        if (c != 0) return probeLonger ? c : -c;
    }
    return 0;
#else
    return qovcmp_zstrcmn(at, a.length, bt, b.length);
#endif
}

void* twvscencfCustomKey_adder(QoveavlTree* t, void* node) {
    return qoveavl::treeAdd<NodeKeys, SCENCF_KEY_PATH>(t, node);
}
void* twvscencfCustomKey_finder(QoveavlTree* t, const void* probe) { return qoveavl::treeFind<NodeKeys>(t, probe); }
void* twvscencfCustomKey_fuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    return qoveavl::treeFuzzy<NodeKeys>(t, probe, before, after);
}
void* twvscencfCustomKey_killer(QoveavlTree* t, const void* probe) {
    return qoveavl::treeRemove<NodeKeys, SCENCF_KEY_PATH>(t, probe);
}

void* twvscencfCustomKey_safe_adder(QoveavlTree* t, void* node) {
    qoveavl::TreeLock g(t, 1);
    return g.held ? twvscencfCustomKey_adder(t, node) : nullptr;
}
void* twvscencfCustomKey_safe_finder(QoveavlTree* t, const void* probe) {
    qoveavl::TreeLock g(t, 0);
    return g.held ? twvscencfCustomKey_finder(t, probe) : nullptr;
}
void* twvscencfCustomKey_safe_fuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    qoveavl::TreeLock g(t, 0);
    if (!g.held) {
        if (before != nullptr) *before = nullptr;
        if (after != nullptr) *after = nullptr;
        return nullptr;
    }
    return twvscencfCustomKey_fuzzier(t, probe, before, after);
}
void* twvscencfCustomKey_safe_killer(QoveavlTree* t, const void* probe) {
    qoveavl::TreeLock g(t, 1);
    return g.held ? twvscencfCustomKey_killer(t, probe) : nullptr;
}

const QoveavlOps twvscencfCustomKey = {
    twvscencfCustomKey_adder,      twvscencfCustomKey_finder,      twvscencfCustomKey_fuzzier,
    twvscencfCustomKey_killer,     twvscencfCustomKey_safe_adder,  twvscencfCustomKey_safe_finder,
    twvscencfCustomKey_safe_fuzzier, twvscencfCustomKey_safe_killer,
};

QoveavlTree* scencfCreateKeyTree(QoveavlExt* x, const QOVChar* name) {
    if (x == nullptr || x->create == nullptr) return nullptr;
    const QoveavlKeyDesc d{1, 0, QOVEAVL_KEY_CUSTOM, 1, &twvscencfCustomKey, nullptr};
    return x->create(x, &d, 0, name);
}

}  // extern "C"
