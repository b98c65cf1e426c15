/*
** The name indexes of the variable lists (zqovvar.cpp): threaded AVL
** trees whose operations are ours, by name or by number, plain and under
** the tree's lock, handed out as zqovval_comparator's operation table.
** Called through the table by the lists and the data bridge.
*/
#include <cwchar>

#include "zqovvar_internal.h"

using namespace zqovv;

namespace zqovv {

int compareNames(const QOVChar* a, int64_t an, const QOVChar* b, int64_t bn) {
    int64_t n = an < bn ? an : bn;
    if (n > 0) {
        int c = std::wmemcmp(a, b, static_cast<size_t>(n));
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return an < bn ? -1 : (an > bn ? 1 : 0);
}

}  // namespace zqovv

namespace {

/* ============================================================ Threaded AVL trees */
/*
** Links carry two tags: QOVEAVL_THREAD (no child: the pointer is the
** in-order neighbour) and QOVEAVL_BALANCE (that side is the taller).
** The operations keep a path of at most kMaxDepth nodes.
*/
constexpr int kMaxDepth = 96;

inline ZqovVarNode* ptr(const ZqovVarNode* n, int d) {
    return reinterpret_cast<ZqovVarNode*>(n->link[d] & ~QOVEAVL_TAGS);
}
inline bool thr(const ZqovVarNode* n, int d) { return (n->link[d] & QOVEAVL_THREAD) != 0; }
inline int bal(const ZqovVarNode* n) {
    return static_cast<int>(n->link[1] & QOVEAVL_BALANCE) - static_cast<int>(n->link[0] & QOVEAVL_BALANCE);
}
inline void setBal(ZqovVarNode* n, int b) {
    n->link[0] = (n->link[0] & ~QOVEAVL_BALANCE) | (b < 0 ? QOVEAVL_BALANCE : 0);
    n->link[1] = (n->link[1] & ~QOVEAVL_BALANCE) | (b > 0 ? QOVEAVL_BALANCE : 0);
}
inline void setChild(ZqovVarNode* n, int d, ZqovVarNode* c) {
    n->link[d] = reinterpret_cast<uintptr_t>(c) | (n->link[d] & QOVEAVL_BALANCE);
}
inline void setThread(ZqovVarNode* n, int d, ZqovVarNode* to) {
    n->link[d] = reinterpret_cast<uintptr_t>(to) | QOVEAVL_THREAD | (n->link[d] & QOVEAVL_BALANCE);
}

/* Replaces the child of parent (null: the root) on side d by c. */
inline void replaceChild(QoveavlTree* t, ZqovVarNode* parent, int d, ZqovVarNode* c) {
    if (parent == nullptr) t->root = c;
    else setChild(parent, d, c);
}

/* Order of search key k against node key n, as k's tree flag and compare mode say. */
int compareKeys(const ZqovVarKey* k, const ZqovVarKey* n) {
    if (k->nameFirst) {
        int c = compareNames(k->name, k->nameLen, n->name, n->nameLen);
        if (c != 0 || k->mode != 2) return c;
        return k->number < n->number ? -1 : (k->number > n->number ? 1 : 0);
    }
    if (k->number != n->number) return k->number < n->number ? -1 : 1;
    if (k->mode != 2) return 0;
    return compareNames(k->name, k->nameLen, n->name, n->nameLen);
}

const ZqovVarKey* keyOf(const QoveavlTree* t, const ZqovVarNode* n) {
    return reinterpret_cast<const ZqovVarKey*>(reinterpret_cast<const char*>(n) + t->keyOffset);
}

/*
** Rotation at y, whose side s is two levels taller (a balance of +-2 that
** the two tag bits cannot hold); returns the new root of the subtree.
*/
ZqovVarNode* rebalance(ZqovVarNode* y, int s, bool* heightKept) {
    const int o = 1 - s;
    const int sign = s == 1 ? 1 : -1;
    ZqovVarNode* x = ptr(y, s);
    *heightKept = false;
    if (bal(x) == -sign) {
        /* Double rotation through w, x's child on the other side. */
        ZqovVarNode* w = ptr(x, o);
        const bool wOther = thr(w, o), wSame = thr(w, s);
        const int wb = bal(w);
        if (wSame) setThread(x, o, w);
        else setChild(x, o, ptr(w, s));
        setChild(w, s, x);
        if (wOther) setThread(y, s, w);
        else setChild(y, s, ptr(w, o));
        setChild(w, o, y);
        if (wb == sign) {
            setBal(x, 0);
            setBal(y, -sign);
        } else if (wb == 0) {
            setBal(x, 0);
            setBal(y, 0);
        } else {
            setBal(x, sign);
            setBal(y, 0);
        }
        setBal(w, 0);
        return w;
    }
    /* Single rotation: x rises. */
    const int xb = bal(x);
    if (thr(x, o)) setThread(y, s, x);
    else setChild(y, s, ptr(x, o));
    setChild(x, o, y);
    if (xb == 0) {
        /* Only after a removal: the subtree keeps its height. */
        setBal(x, -sign);
        setBal(y, sign);
        *heightKept = true;
    } else {
        setBal(x, 0);
        setBal(y, 0);
    }
    return x;
}

void* zqovval_comparator_adder(QoveavlTree* t, void* node) {
    if (t == nullptr || node == nullptr) return nullptr;
    auto* n = static_cast<ZqovVarNode*>(node);
    const ZqovVarKey* k = keyOf(t, n);
    auto* p = static_cast<ZqovVarNode*>(t->root);
    if (p == nullptr) {
        n->link[0] = QOVEAVL_THREAD;
        n->link[1] = QOVEAVL_THREAD;
        t->root = n;
        return n;
    }
    ZqovVarNode* pa[kMaxDepth];
    int da[kMaxDepth];
    int depth = 0, yk = 0;
    for (;;) {
        int c = compareKeys(k, keyOf(t, p));
        if (c == 0) return p;
        if (depth >= kMaxDepth) return nullptr;
        if (bal(p) != 0) yk = depth;
        const int dir = c > 0 ? 1 : 0;
        pa[depth] = p;
        da[depth++] = dir;
        if (thr(p, dir)) break;
        p = ptr(p, dir);
    }
    const int dir = da[depth - 1];
    n->link[dir] = (p->link[dir] & ~QOVEAVL_BALANCE) | QOVEAVL_THREAD; /* p's neighbour on that side */
    n->link[1 - dir] = reinterpret_cast<uintptr_t>(p) | QOVEAVL_THREAD;
    setChild(p, dir, n);
    for (int i = yk + 1; i < depth; ++i) setBal(pa[i], da[i] ? 1 : -1); /* they were 0 */
    ZqovVarNode* y = pa[yk];
    const int yb = bal(y) + (da[yk] ? 1 : -1);
    if (yb == 2 || yb == -2) {
        bool kept;
        ZqovVarNode* w = rebalance(y, yb > 0 ? 1 : 0, &kept);
        replaceChild(t, yk > 0 ? pa[yk - 1] : nullptr, yk > 0 ? da[yk - 1] : 0, w);
    } else {
        setBal(y, yb);
    }
    return n;
}

void* zqovval_comparator_finder(QoveavlTree* t, const void* key) {
    if (t == nullptr || key == nullptr) return nullptr;
    const auto* k = static_cast<const ZqovVarKey*>(key);
    auto* p = static_cast<ZqovVarNode*>(t->root);
    while (p != nullptr) {
        int c = compareKeys(k, keyOf(t, p));
        if (c == 0) return p;
        const int dir = c > 0 ? 1 : 0;
        if (thr(p, dir)) return nullptr;
        p = ptr(p, dir);
    }
    return nullptr;
}

ZqovVarNode* outermost(ZqovVarNode* n, int d) {
    while (!thr(n, d)) n = ptr(n, d);
    return n;
}

void* zqovval_comparator_fuzzier(QoveavlTree* t, const void* key, void** before, void** after) {
    if (before != nullptr) *before = nullptr;
    if (after != nullptr) *after = nullptr;
    if (t == nullptr || key == nullptr) return nullptr;
    const auto* k = static_cast<const ZqovVarKey*>(key);
    auto* p = static_cast<ZqovVarNode*>(t->root);
    while (p != nullptr) {
        int c = compareKeys(k, keyOf(t, p));
        if (c == 0) {
            if (before != nullptr) *before = thr(p, 0) ? ptr(p, 0) : outermost(ptr(p, 0), 1);
            if (after != nullptr) *after = thr(p, 1) ? ptr(p, 1) : outermost(ptr(p, 1), 0);
            return p;
        }
        const int dir = c > 0 ? 1 : 0;
        if (thr(p, dir)) {
            if (dir == 1) {
                if (before != nullptr) *before = p;
                if (after != nullptr) *after = ptr(p, 1);
            } else {
                if (before != nullptr) *before = ptr(p, 0);
                if (after != nullptr) *after = p;
            }
            return nullptr;
        }
        p = ptr(p, dir);
    }
    return nullptr;
}

void* zqovval_comparator_killer(QoveavlTree* t, const void* key) {
    if (t == nullptr || key == nullptr || t->root == nullptr) return nullptr;
    const auto* k = static_cast<const ZqovVarKey*>(key);
    ZqovVarNode* pa[kMaxDepth];
    int da[kMaxDepth];
    int depth = 0;
    auto* p = static_cast<ZqovVarNode*>(t->root);
    for (;;) {
        int c = compareKeys(k, keyOf(t, p));
        if (c == 0) break;
        if (depth >= kMaxDepth - 2) return nullptr;
        const int dir = c > 0 ? 1 : 0;
        pa[depth] = p;
        da[depth++] = dir;
        if (thr(p, dir)) return nullptr;
        p = ptr(p, dir);
    }
    ZqovVarNode* q = depth > 0 ? pa[depth - 1] : nullptr;
    const int dir = depth > 0 ? da[depth - 1] : 0;
    if (thr(p, 1)) {
        if (!thr(p, 0)) {
            /* Only a left subtree: it takes p's place; its last node threads to p's successor. */
            ZqovVarNode* tl = outermost(ptr(p, 0), 1);
            setThread(tl, 1, ptr(p, 1));
            replaceChild(t, q, dir, ptr(p, 0));
        } else if (q == nullptr) {
            t->root = nullptr;
        } else {
            setThread(q, dir, ptr(p, dir));
        }
    } else {
        ZqovVarNode* r = ptr(p, 1);
        if (thr(r, 0)) {
            /* r, p's right child without a left subtree, takes p's place. */
            r->link[0] = (p->link[0] & ~QOVEAVL_BALANCE) | (r->link[0] & QOVEAVL_BALANCE);
            if (!thr(p, 0)) setThread(outermost(ptr(p, 0), 1), 1, r);
            replaceChild(t, q, dir, r);
            setBal(r, bal(p));
            pa[depth] = r;
            da[depth++] = 1;
        } else {
            /* s, the leftmost node of p's right subtree, takes p's place. */
            const int sAt = depth++;
            ZqovVarNode* s;
            for (;;) {
                if (depth >= kMaxDepth) return nullptr;
                pa[depth] = r;
                da[depth++] = 0;
                s = ptr(r, 0);
                if (thr(s, 0)) break;
                r = s;
            }
            if (!thr(s, 1)) setChild(r, 0, ptr(s, 1));
            else setThread(r, 0, s);
            s->link[0] = (p->link[0] & ~QOVEAVL_BALANCE) | (s->link[0] & QOVEAVL_BALANCE);
            if (!thr(p, 0)) setThread(outermost(ptr(p, 0), 1), 1, s);
            setChild(s, 1, ptr(p, 1));
            s->link[1] &= ~QOVEAVL_THREAD;
            setBal(s, bal(p));
            replaceChild(t, q, dir, s);
            pa[sAt] = s;
            da[sAt] = 1;
        }
    }
    /* Heights shrink along the path until a node absorbs the change. */
    while (--depth >= 0) {
        ZqovVarNode* y = pa[depth];
        const int b = bal(y) + (da[depth] == 0 ? 1 : -1);
        if (b == 1 || b == -1) {
            setBal(y, b);
            break;
        }
        if (b == 0) {
            setBal(y, 0);
            continue;
        }
        bool kept;
        ZqovVarNode* w = rebalance(y, b > 0 ? 1 : 0, &kept);
        replaceChild(t, depth > 0 ? pa[depth - 1] : nullptr, depth > 0 ? da[depth - 1] : 0, w);
        if (kept) break;
    }
    p->link[0] = 0;
    p->link[1] = 0;
    return p;
}

/* The safe forms: the operation under the tree's reader/writer lock. */

void* zqovval_comparator_safe_adder(QoveavlTree* t, void* node) {
    TreeLock g(t, 1);
    return zqovval_comparator_adder(t, node);
}
void* zqovval_comparator_safe_finder(QoveavlTree* t, const void* key) {
    TreeLock g(t, 0);
    return zqovval_comparator_finder(t, key);
}
void* zqovval_comparator_safe_fuzzier(QoveavlTree* t, const void* key, void** before, void** after) {
    TreeLock g(t, 0);
    return zqovval_comparator_fuzzier(t, key, before, after);
}
void* zqovval_comparator_safe_killer(QoveavlTree* t, const void* key) {
    TreeLock g(t, 1);
    return zqovval_comparator_killer(t, key);
}

const QoveavlOps kTreeOps = {zqovval_comparator_adder,        zqovval_comparator_finder,
                             zqovval_comparator_fuzzier,      zqovval_comparator_killer,
                             zqovval_comparator_safe_adder,   zqovval_comparator_safe_finder,
                             zqovval_comparator_safe_fuzzier, zqovval_comparator_safe_killer};

}  // namespace

extern "C" {

const QoveavlOps* zqovval_comparator(void* data) {
    (void)data;
    return &kTreeOps;
}

}  // extern "C"
