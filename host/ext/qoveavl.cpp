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

namespace {

constexpr int kPathMax = 128;           /* deeper than any AVL tree that fits in memory */
constexpr uint32_t kTreeTag = 0x6c766174u; /* bytes "tavl", in the host word's record */

/* Bookkeeping behind a tree's host word. */
struct TreeHost {
    uint32_t    tag;                    /* kTreeTag while the tree lives */
    QoveavlExt* ext;                    /* the record that made the tree */
};

/* ---------------------------------------------------------- Links */

inline uintptr_t& linkOf(void* n, int d) { return reinterpret_cast<uintptr_t*>(n)[d]; }
inline void* ptrOf(uintptr_t link) { return reinterpret_cast<void*>(link & ~QOVEAVL_TAGS); }
inline bool isThread(uintptr_t link) { return (link & QOVEAVL_THREAD) != 0; }
/* The child on side d, or null when that side is a thread. */
inline void* childOf(void* n, int d) {
    uintptr_t l = linkOf(n, d);
    return isThread(l) ? nullptr : ptrOf(l);
}
/* Balance: -1 left higher, 0 even, +1 right higher. */
inline int balanceOf(void* n) {
    return static_cast<int>(linkOf(n, 1) & QOVEAVL_BALANCE) - static_cast<int>(linkOf(n, 0) & QOVEAVL_BALANCE);
}
inline void setBalance(void* n, int b) {
    linkOf(n, 0) = (linkOf(n, 0) & ~QOVEAVL_BALANCE) | (b < 0 ? QOVEAVL_BALANCE : 0);
    linkOf(n, 1) = (linkOf(n, 1) & ~QOVEAVL_BALANCE) | (b > 0 ? QOVEAVL_BALANCE : 0);
}
/* Side d becomes child c (c non-null), keeping that side's balance bit. */
inline void setChild(void* n, int d, void* c) {
    linkOf(n, d) = reinterpret_cast<uintptr_t>(c) | (linkOf(n, d) & QOVEAVL_BALANCE);
}
/* Side d becomes a thread to target (may be null), keeping the balance bit. */
inline void setThread(void* n, int d, void* target) {
    linkOf(n, d) = reinterpret_cast<uintptr_t>(target) | QOVEAVL_THREAD | (linkOf(n, d) & QOVEAVL_BALANCE);
}
inline int signOf(int d) { return d == 0 ? -1 : 1; }

/* The node at the far end of side d under n (n itself when it has no child there). */
void* extreme(void* n, int d) {
    for (void* c = childOf(n, d); c != nullptr; c = childOf(n, d)) n = c;
    return n;
}

/* The in-order neighbour of n on side d (d 1: successor), or null. */
void* neighbour(void* n, int d) {
    uintptr_t l = linkOf(n, d);
    if (isThread(l)) return ptrOf(l);
    return extreme(ptrOf(l), 1 - d);
}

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

/* ------------------------------------------------------ Rotations */

/*
** Single rotation at x towards its heavy side d: its child y on side d
** becomes the subtree's root. Balances are the caller's to set. Gives y.
*/
void* rotateSingle(void* x, int d) {
    void* y = childOf(x, d);
    void* inner = childOf(y, 1 - d);
    if (inner != nullptr) setChild(x, d, inner); else setThread(x, d, y);
    setChild(y, 1 - d, x);
    return y;
}

/*
** Double rotation at x heavy on side d whose child y leans the other way:
** y's inner child z becomes the subtree's root; balances are set. Gives z.
*/
void* rotateDouble(void* x, int d) {
    void* y = childOf(x, d);
    void* z = childOf(y, 1 - d);
    int s = signOf(d), bz = balanceOf(z);
    void* zOuter = childOf(z, d);
    void* zInner = childOf(z, 1 - d);
    if (zOuter != nullptr) setChild(y, 1 - d, zOuter); else setThread(y, 1 - d, z);
    if (zInner != nullptr) setChild(x, d, zInner); else setThread(x, d, z);
    setChild(z, d, y);
    setChild(z, 1 - d, x);
    setBalance(x, bz == s ? -s : 0);
    setBalance(y, bz == -s ? s : 0);
    setBalance(z, 0);
    return z;
}

/* Put sub as the child of the parent at stack level i (or as the root). */
void relink(QoveavlTree* t, void** nodes, const int* dirs, int i, void* sub) {
    if (i < 0) t->root = sub; else setChild(nodes[i], dirs[i], sub);
}

/* --------------------------------------------------- Own operations */

void* ownFuzzier(QoveavlTree* t, const void* probe, void** before, void** after);

/*
** Insert node unless an equal key is present; the node now holding the key.
** The node's two link words are overwritten.
*/
void* ownAdder(QoveavlTree* t, void* node) {
    if (t == nullptr || node == nullptr) return nullptr;
    const void* key = keyOf(t, node);
    if (t->root == nullptr) {
        linkOf(node, 0) = QOVEAVL_THREAD;
        linkOf(node, 1) = QOVEAVL_THREAD;
        t->root = node;
        return node;
    }
    void* nodes[kPathMax];
    int dirs[kPathMax];
    int depth = 0;
    void* p = t->root;
    for (;;) {
        int c = compareKey(t, key, p);
        if (c == 0) return p;
        int d = c > 0 ? 1 : 0;
        if (depth == kPathMax) return nullptr;
        nodes[depth] = p;
        dirs[depth] = d;
        ++depth;
        void* next = childOf(p, d);
        if (next == nullptr) break;
        p = next;
    }
    int d = dirs[depth - 1];
    linkOf(node, d) = (linkOf(p, d) & ~QOVEAVL_TAGS) | QOVEAVL_THREAD;
    linkOf(node, 1 - d) = reinterpret_cast<uintptr_t>(p) | QOVEAVL_THREAD;
    setChild(p, d, node);
    /* Retrace: the side dirs[i] of nodes[i] grew one level. */
    for (int i = depth - 1; i >= 0; --i) {
        void* x = nodes[i];
        int s = signOf(dirs[i]), b = balanceOf(x);
        if (b == 0) {
            setBalance(x, s);
            continue;
        }
        if (b == -s) {
            setBalance(x, 0);
            break;
        }
        void* y = childOf(x, dirs[i]);
        void* sub;
        if (balanceOf(y) == s) {
            sub = rotateSingle(x, dirs[i]);
            setBalance(x, 0);
            setBalance(y, 0);
        } else {
            sub = rotateDouble(x, dirs[i]);
        }
        relink(t, nodes, dirs, i - 1, sub);
        break;
    }
    return node;
}

void* ownFinder(QoveavlTree* t, const void* probe) {
    if (t == nullptr || probe == nullptr) return nullptr;
    void* p = t->root;
    while (p != nullptr) {
        int c = compareKey(t, probe, p);
        if (c == 0) return p;
        p = childOf(p, c > 0 ? 1 : 0);
    }
    return nullptr;
}

/*
** The node with an equal key or null; before and after (when not null)
** get the nearest nodes on either side of the probe (a found node's
** in-order neighbours), null at either end.
*/
void* ownFuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    if (before != nullptr) *before = nullptr;
    if (after != nullptr) *after = nullptr;
    if (t == nullptr || probe == nullptr || t->root == nullptr) return nullptr;
    void* p = t->root;
    for (;;) {
        int c = compareKey(t, probe, p);
        if (c == 0) {
            if (before != nullptr) *before = neighbour(p, 0);
            if (after != nullptr) *after = neighbour(p, 1);
            return p;
        }
        int d = c > 0 ? 1 : 0;
        void* next = childOf(p, d);
        if (next == nullptr) {
            void* other = ptrOf(linkOf(p, d));
            if (before != nullptr) *before = d == 1 ? p : other;
            if (after != nullptr) *after = d == 1 ? other : p;
            return nullptr;
        }
        p = next;
    }
}

/* Unlink the node with an equal key, zero its link words and give it; null when absent. */
void* ownKiller(QoveavlTree* t, const void* probe) {
    if (t == nullptr || probe == nullptr || t->root == nullptr) return nullptr;
    void* nodes[kPathMax];
    int dirs[kPathMax];
    int depth = 0;
    void* p = t->root;
    for (;;) {
        int c = compareKey(t, probe, p);
        if (c == 0) break;
        int d = c > 0 ? 1 : 0;
        void* next = childOf(p, d);
        if (next == nullptr || depth == kPathMax) return nullptr;
        nodes[depth] = p;
        dirs[depth] = d;
        ++depth;
        p = next;
    }
    void* dead = p;
    void* left = childOf(dead, 0);
    void* right = childOf(dead, 1);
    int parentLevel = depth - 1;
    if (left == nullptr && right == nullptr) {
        if (parentLevel < 0) {
            t->root = nullptr;
        } else {
            int d = dirs[parentLevel];
            setThread(nodes[parentLevel], d, ptrOf(linkOf(dead, d)));
        }
    } else if (left == nullptr || right == nullptr) {
        int e = left != nullptr ? 0 : 1;      /* side of the only child */
        void* c = e == 0 ? left : right;
        /* The extreme node of c towards the other side threads to dead: it takes dead's thread. */
        void* edge = extreme(c, 1 - e);
        setThread(edge, 1 - e, ptrOf(linkOf(dead, 1 - e)));
        relink(t, nodes, dirs, parentLevel, c);
    } else {
        int e = balanceOf(dead) > 0 ? 1 : 0;  /* successor when leaning right, else predecessor */
        if (depth + 1 >= kPathMax) return nullptr;
        int deadLevel = depth;
        nodes[depth] = dead;
        dirs[depth] = e;
        ++depth;
        void* q = childOf(dead, e);
        while (childOf(q, 1 - e) != nullptr) {
            if (depth == kPathMax) return nullptr;
            nodes[depth] = q;
            dirs[depth] = 1 - e;
            ++depth;
            q = childOf(q, 1 - e);
        }
        void* rep = q;
        /* The node on dead's other side that threads to dead: the extreme of that subtree. */
        void* otherEdge = extreme(childOf(dead, 1 - e), e);
        if (nodes[depth - 1] != dead) {
            void* rp = nodes[depth - 1];
            void* rc = childOf(rep, e);
            if (rc != nullptr) setChild(rp, 1 - e, rc); else setThread(rp, 1 - e, rep);
            linkOf(rep, e) = linkOf(dead, e);
        }
        linkOf(rep, 1 - e) = linkOf(dead, 1 - e);
        setBalance(rep, balanceOf(dead));
        setThread(otherEdge, e, rep);
        nodes[deadLevel] = rep;
        relink(t, nodes, dirs, deadLevel - 1, rep);
    }
    /* Retrace: the side dirs[i] of nodes[i] lost one level. */
    for (int i = depth - 1; i >= 0; --i) {
        void* x = nodes[i];
        int s = signOf(dirs[i]), b = balanceOf(x);
        if (b == s) {
            setBalance(x, 0);
            continue;
        }
        if (b == 0) {
            setBalance(x, -s);
            break;
        }
        int h = 1 - dirs[i];                  /* the heavy side */
        void* y = childOf(x, h);
        int by = balanceOf(y), sh = signOf(h);
        void* sub;
        bool stop = false;
        if (by == sh) {
            sub = rotateSingle(x, h);
            setBalance(x, 0);
            setBalance(y, 0);
        } else if (by == 0) {
            sub = rotateSingle(x, h);
            setBalance(x, sh);
            setBalance(y, -sh);
            stop = true;
        } else {
            sub = rotateDouble(x, h);
        }
        relink(t, nodes, dirs, i - 1, sub);
        if (stop) break;
    }
    linkOf(dead, 0) = 0;
    linkOf(dead, 1) = 0;
    return dead;
}

/* The safe forms: the plain operation under the tree's lock. */
struct LockScope {
    QOVLock* l;
    LockScope(QOVLock* lock, int32_t exclusive) : l(lock) {
        if (l != nullptr && l->acquire(l, exclusive, 1) != QOV_OK) l = nullptr;
    }
    ~LockScope() {
        if (l != nullptr) l->release(l);
    }
    bool held() const { return l != nullptr; }
};

void* ownSafeAdder(QoveavlTree* t, void* node) {
    if (t == nullptr) return nullptr;
    LockScope g(t->lock, 1);
    return g.held() ? ownAdder(t, node) : nullptr;
}
void* ownSafeFinder(QoveavlTree* t, const void* probe) {
    if (t == nullptr) return nullptr;
    LockScope g(t->lock, 0);
    return g.held() ? ownFinder(t, probe) : nullptr;
}
void* ownSafeFuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    if (t == nullptr) return nullptr;
    LockScope g(t->lock, 0);
    return g.held() ? ownFuzzier(t, probe, before, after) : nullptr;
}
void* ownSafeKiller(QoveavlTree* t, const void* probe) {
    if (t == nullptr) return nullptr;
    LockScope g(t->lock, 1);
    return g.held() ? ownKiller(t, probe) : nullptr;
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
