/*
** qoveavl: threaded AVL trees over caller-owned nodes. The tree's own
** operations (by key type) and the dispatch to a caller's operation
** table; every tree carries a reader/writer lock for the safe forms.
** Registered as a built-in extension; layout in qov/ext/qoveavl.h.
*/
#include "qov/ext/qoveavl.h"

#include <cmath>
#include <cstring>
#include <new>

#include "hostutil.h"
#include "qov/ext/qoveavl_core.h"

namespace {

using namespace qoveavl;

constexpr int kPathMax = 128;           /* deeper than any AVL tree that fits in memory */
constexpr uint32_t kTreeTag = 0x6c766174u; /* bytes "tavl", in the host word's record */

/* Bookkeeping behind a tree's host word. */
struct TreeHost {
    uint32_t    tag;                    /* kTreeTag while the tree lives */
    QoveavlExt* ext;                    /* the record that made the tree */
};

/* ----------------------------------------------------------- Keys */

inline const unsigned char* keyOf(const QoveavlTree* t, const void* node) {
    return static_cast<const unsigned char*>(node) + t->keyOffset;
}

/* Doubles: missing values (NaN) first, ordered by bit pattern; then by value (-0 equals 0). */
int compareDouble(double a, double b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) {
        if (!na) return 1;
        if (!nb) return -1;
        uint64_t ba, bb;
        memcpy(&ba, &a, 8);
        memcpy(&bb, &b, 8);
        return ba < bb ? -1 : (ba > bb ? 1 : 0);
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

/* The probe key k against the key of node n, by the tree's key type. */
int compareKey(const QoveavlTree* t, const void* k, const void* n) {
    const unsigned char* a = static_cast<const unsigned char*>(k);
    const unsigned char* b = keyOf(t, n);
    switch (t->keyType) {
        case QOVEAVL_KEY_BYTES:
            return memcmp(a, b, static_cast<size_t>(t->keyLength));
        case QOVEAVL_KEY_DOUBLE:
            for (int32_t i = 0; i < t->keyLength; ++i) {
                double x, y;
                memcpy(&x, a + 8 * i, 8);
                memcpy(&y, b + 8 * i, 8);
                int c = compareDouble(x, y);
                if (c != 0) return c;
            }
            return 0;
        default:  /* int32 numbers (types 3 and 9), signed */
            for (int32_t i = 0; i < t->keyLength; ++i) {
                int32_t x, y;
                memcpy(&x, a + 4 * i, 4);
                memcpy(&y, b + 4 * i, 4);
                if (x != y) return x < y ? -1 : 1;
            }
            return 0;
    }
}

/* The key rule of the own operations: the probe is a key, an inserted node's key lies at the key offset. */
struct OwnKeys {
    static const void* probeOf(const QoveavlTree* t, const void* node) { return keyOf(t, node); }
    static int compare(const QoveavlTree* t, const void* probe, const void* node) { return compareKey(t, probe, node); }
};

/* --------------------------------------------------- Own operations */

void* ownAdder(QoveavlTree* t, void* node) { return treeAdd<OwnKeys, kPathMax>(t, node); }
void* ownFinder(QoveavlTree* t, const void* probe) { return treeFind<OwnKeys>(t, probe); }
void* ownFuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    return treeFuzzy<OwnKeys>(t, probe, before, after);
}
void* ownKiller(QoveavlTree* t, const void* probe) { return treeRemove<OwnKeys, kPathMax>(t, probe); }

/* The safe forms: the plain operation under the tree's lock. */
void* ownSafeAdder(QoveavlTree* t, void* node) {
    if (t == nullptr) return nullptr;
    TreeLock g(t, 1);
    return g.held ? ownAdder(t, node) : nullptr;
}
void* ownSafeFinder(QoveavlTree* t, const void* probe) {
    if (t == nullptr) return nullptr;
    TreeLock g(t, 0);
    return g.held ? ownFinder(t, probe) : nullptr;
}
void* ownSafeFuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    if (t == nullptr) return nullptr;
    TreeLock g(t, 0);
    return g.held ? ownFuzzier(t, probe, before, after) : nullptr;
}
void* ownSafeKiller(QoveavlTree* t, const void* probe) {
    if (t == nullptr) return nullptr;
    TreeLock g(t, 1);
    return g.held ? ownKiller(t, probe) : nullptr;
}

const QoveavlOps kOwnOps = {ownAdder, ownFinder, ownFuzzier, ownKiller,
                            ownSafeAdder, ownSafeFinder, ownSafeFuzzier, ownSafeKiller};

/* --------------------------------------------------------- Dispatch */

/* The tree, when t is a live tree of this extension. */
bool liveTree(const QoveavlTree* t) {
    if (t == nullptr || t->host == nullptr) return false;
    return static_cast<const TreeHost*>(t->host)->tag == kTreeTag;
}

void* avlInsert(QoveavlTree* t, void* node) {
    return liveTree(t) && t->ops->adder != nullptr ? t->ops->adder(t, node) : nullptr;
}
void* avlFind(QoveavlTree* t, const void* key) {
    return liveTree(t) && t->ops->finder != nullptr ? t->ops->finder(t, key) : nullptr;
}
void* avlFuzzy(QoveavlTree* t, const void* key, void** before, void** after) {
    if (!liveTree(t) || t->ops->fuzzier == nullptr) {
        if (before != nullptr) *before = nullptr;
        if (after != nullptr) *after = nullptr;
        return nullptr;
    }
    return t->ops->fuzzier(t, key, before, after);
}
void* avlRemove(QoveavlTree* t, const void* key) {
    return liveTree(t) && t->ops->killer != nullptr ? t->ops->killer(t, key) : nullptr;
}
void* avlSafeInsert(QoveavlTree* t, void* node) {
    return liveTree(t) && t->ops->safeAdder != nullptr ? t->ops->safeAdder(t, node) : nullptr;
}
void* avlSafeFind(QoveavlTree* t, const void* key) {
    return liveTree(t) && t->ops->safeFinder != nullptr ? t->ops->safeFinder(t, key) : nullptr;
}
void* avlSafeFuzzy(QoveavlTree* t, const void* key, void** before, void** after) {
    if (!liveTree(t) || t->ops->safeFuzzier == nullptr) {
        if (before != nullptr) *before = nullptr;
        if (after != nullptr) *after = nullptr;
        return nullptr;
    }
    return t->ops->safeFuzzier(t, key, before, after);
}
void* avlSafeRemove(QoveavlTree* t, const void* key) {
    return liveTree(t) && t->ops->safeKiller != nullptr ? t->ops->safeKiller(t, key) : nullptr;
}

void* avlFirst(QoveavlTree* t) {
    if (!liveTree(t) || t->root == nullptr) return nullptr;
    return extreme(t->root, 0);
}
void* avlLast(QoveavlTree* t) {
    if (!liveTree(t) || t->root == nullptr) return nullptr;
    return extreme(t->root, 1);
}
void* avlNext(void* node) { return node == nullptr ? nullptr : neighbour(node, 1); }
void* avlPrev(void* node) { return node == nullptr ? nullptr : neighbour(node, 0); }

QovStatus avlEmpty(QoveavlTree* t) {
    if (!liveTree(t)) return QOV_S_BADARG;
    t->root = nullptr;
    return QOV_OK;
}

QovStatus avlWalk(QoveavlTree* t, QoveavlVisit visit, void* ctx) {
    if (!liveTree(t) || visit == nullptr) return QOV_S_BADARG;
    for (void* n = avlFirst(t); n != nullptr; n = neighbour(n, 1))
        if (visit(n, ctx) != 0) return QOV_S_FAILED;
    return QOV_OK;
}

QovStatus avlDestroy(QoveavlTree* t) {
    if (!liveTree(t)) return QOV_S_BADARG;
    TreeHost* th = static_cast<TreeHost*>(t->host);
    if (t->lock != nullptr) t->lock->destroy(t->lock);
    th->tag = 0;
    t->host = nullptr;
    QOVPool* pool = th->ext->base.pool;
    pool->free(pool, th);
    pool->free(pool, t);
    return QOV_OK;
}

/*
** A tree from desc: the caller's operation table when one is given,
** else the key type's own operations (types 1, 3, 8, 9, key length at least
** 1, key offset at least 16 so the key cannot overlap the link words).
*/
QoveavlTree* avlCreate(QoveavlExt* x, const QoveavlKeyDesc* desc, int64_t reserved, const QOVChar* name) {
    if (x == nullptr || desc == nullptr || reserved != 0) return nullptr;
    if (desc->ops == nullptr) {
        if (desc->keyType != QOVEAVL_KEY_BYTES && desc->keyType != QOVEAVL_KEY_DOUBLE &&
            desc->keyType != QOVEAVL_KEY_INT32 && desc->keyType != QOVEAVL_KEY_INTS)
            return nullptr;
        if (desc->keyLength < 1 || desc->keyOffset < 16) return nullptr;
    } else if (desc->keyOffset < 0) {
        return nullptr;
    }
    QOVPool* pool = x->base.pool;
    auto* t = static_cast<QoveavlTree*>(pool->alloc(pool, sizeof(QoveavlTree), QOV_ALLOC_ZERO));
    auto* th = static_cast<TreeHost*>(pool->alloc(pool, sizeof(TreeHost), QOV_ALLOC_ZERO));
    if (t == nullptr || th == nullptr) {
        pool->free(pool, t);
        pool->free(pool, th);
        return nullptr;
    }
    t->keyOffset = desc->keyOffset;
    t->keyLength = desc->keyLength;
    t->keyType = desc->keyType;
    t->flag = desc->flag;
    t->ops = desc->ops != nullptr ? desc->ops : &kOwnOps;
    if (name != nullptr)
        for (int i = 0; i < 63 && name[i] != 0; ++i) t->name[i] = name[i];
    QOVHandle* h = x->kernel;
    QOVLockParams lp{};
    lp.kind = 1;
    lp.readerWriter = 1;
    if (h == nullptr || h->qovLockCreate == nullptr ||
        h->qovLockCreate(h, &lp, t->name, &t->lock) != QOV_OK || t->lock == nullptr) {
        pool->free(pool, th);
        pool->free(pool, t);
        return nullptr;
    }
    th->tag = kTreeTag;
    th->ext = x;
    t->host = th;
    return t;
}

}  // namespace

/* The factory of the built-in "qoveavl": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qoveavl_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QoveavlExt*>(qovh_ext_record_new(h, j, L"QovEavl Pool", sizeof(QoveavlExt)));
    if (x == nullptr) return nullptr;
    x->kernel = h;
    x->create = avlCreate;
    x->insert = avlInsert;
    x->find = avlFind;
    x->fuzzy = avlFuzzy;
    x->remove = avlRemove;
    x->safeInsert = avlSafeInsert;
    x->safeFind = avlSafeFind;
    x->safeFuzzy = avlSafeFuzzy;
    x->safeRemove = avlSafeRemove;
    x->first = avlFirst;
    x->last = avlLast;
    x->next = avlNext;
    x->prev = avlPrev;
    x->empty = avlEmpty;
    x->destroy = avlDestroy;
    x->walk = avlWalk;
    return &x->base;
}
