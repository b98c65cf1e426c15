/*
** The threaded AVL operations over caller-owned nodes, written once for
** every tree of the tree extension: the extension's own key types
** (host/ext/qoveavl.cpp) and the scenario cash-flow key trees
** (client/scenario/scencfkey.cpp). A node starts with its two link words;
** balance and thread flags live in their low bits (qov/ext/qoveavl.h).
** Nothing here allocates: the path of a descent lives on the stack.
**
** The key rule is a parameter: a type Keys with
**     static const void* probeOf(const QoveavlTree* t, const void* node);
**     static int compare(const QoveavlTree* t, const void* probe, const void* node);
** probeOf gives the probe an inserted node is compared as; compare gives
** 0 when equal, negative when the probe sorts first, positive after.
** PathMax is the deepest path an insertion or removal follows.
*/
#pragma once

#include <cstdint>

#include "qov/ext/qoveavl.h"

/* Internal to the library: none of it is exported. */
#pragma GCC visibility push(hidden)

namespace qoveavl {

/* ---------------------------------------------------------- Links */

inline uintptr_t& linkOf(void* n, int d) { return static_cast<uintptr_t*>(n)[d]; }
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
/* Side d becomes a thread to target (null at an end of the order), keeping the balance bit. */
inline void setThread(void* n, int d, void* target) {
    linkOf(n, d) = reinterpret_cast<uintptr_t>(target) | QOVEAVL_THREAD | (linkOf(n, d) & QOVEAVL_BALANCE);
}
inline int signOf(int d) { return d == 0 ? -1 : 1; }

/* The node at the far end of side d under n (n itself when it has no child there). */
inline void* extreme(void* n, int d) {
    for (void* c = childOf(n, d); c != nullptr; c = childOf(n, d)) n = c;
    return n;
}

/* The in-order neighbour of n on side d (d 1: successor), or null. */
inline void* neighbour(void* n, int d) {
    uintptr_t l = linkOf(n, d);
    if (isThread(l)) return ptrOf(l);
    return extreme(ptrOf(l), 1 - d);
}

/* ------------------------------------------------------ Rotations */

/*
** Single rotation at x towards its heavy side d: its child y on side d
** becomes the subtree's root. Balances are the caller's to set. Gives y.
*/
inline void* rotateSingle(void* x, int d) {
    void* y = childOf(x, d);
    void* inner = childOf(y, 1 - d);
    if (inner != nullptr) setChild(x, d, inner);
    else setThread(x, d, y);
    setChild(y, 1 - d, x);
    return y;
}

/*
** Double rotation at x heavy on side d whose child y leans the other way:
** y's inner child z becomes the subtree's root; balances are set. Gives z.
*/
inline void* rotateDouble(void* x, int d) {
    void* y = childOf(x, d);
    void* z = childOf(y, 1 - d);
    int s = signOf(d), bz = balanceOf(z);
    void* zOuter = childOf(z, d);
    void* zInner = childOf(z, 1 - d);
    if (zOuter != nullptr) setChild(y, 1 - d, zOuter);
    else setThread(y, 1 - d, z);
    if (zInner != nullptr) setChild(x, d, zInner);
    else setThread(x, d, z);
    setChild(z, d, y);
    setChild(z, 1 - d, x);
    setBalance(x, bz == s ? -s : 0);
    setBalance(y, bz == -s ? s : 0);
    setBalance(z, 0);
    return z;
}

/* The path of a descent: the nodes passed and the side taken from each. */
template <int PathMax>
struct Path {
    void* nodes[PathMax];
    int dirs[PathMax];
    int depth = 0;
    bool push(void* n, int d) {
        if (depth == PathMax) return false;
        nodes[depth] = n;
        dirs[depth] = d;
        ++depth;
        return true;
    }
};

/* Put sub as the child of the parent at path level i (or as the root). */
template <int PathMax>
void relink(QoveavlTree* t, const Path<PathMax>& p, int i, void* sub) {
    if (i < 0) t->root = sub;
    else setChild(p.nodes[i], p.dirs[i], sub);
}

/* ----------------------------------------------------- Operations */

/*
** Insert node unless an equal key is present; the node now holding the key,
** null when the path is too deep. The node's two link words are overwritten.
*/
template <class Keys, int PathMax>
void* treeAdd(QoveavlTree* t, void* node) {
    if (t == nullptr || node == nullptr) return nullptr;
    if (t->root == nullptr) {
        linkOf(node, 0) = QOVEAVL_THREAD;
        linkOf(node, 1) = QOVEAVL_THREAD;
        t->root = node;
        return node;
    }
    const void* key = Keys::probeOf(t, node);
    Path<PathMax> path;
    void* p = t->root;
    int d;
    for (;;) {
        int c = Keys::compare(t, key, p);
        if (c == 0) return p;
        d = c > 0 ? 1 : 0;
        if (!path.push(p, d)) return nullptr;
        void* next = childOf(p, d);
        if (next == nullptr) break;
        p = next;
    }
    /* The new node takes p's thread on side d and threads back to p on the other. */
    linkOf(node, d) = (linkOf(p, d) & ~QOVEAVL_TAGS) | QOVEAVL_THREAD;
    linkOf(node, 1 - d) = reinterpret_cast<uintptr_t>(p) | QOVEAVL_THREAD;
    setChild(p, d, node);
    /* Retrace: the side dirs[i] of nodes[i] grew one level. */
    for (int i = path.depth - 1; i >= 0; --i) {
        void* x = path.nodes[i];
        int s = signOf(path.dirs[i]), b = balanceOf(x);
        if (b == 0) {
            setBalance(x, s);
            continue;
        }
        if (b == -s) {
            setBalance(x, 0);
            break;
        }
        void* y = childOf(x, path.dirs[i]);
        void* sub;
        if (balanceOf(y) == s) {
            sub = rotateSingle(x, path.dirs[i]);
            setBalance(x, 0);
            setBalance(y, 0);
        } else {
            sub = rotateDouble(x, path.dirs[i]);
        }
        relink(t, path, i - 1, sub);
        break;
    }
    return node;
}

/* The node with a key equal to the probe's, or null. */
template <class Keys>
void* treeFind(QoveavlTree* t, const void* probe) {
    if (t == nullptr || probe == nullptr) return nullptr;
    void* p = t->root;
    while (p != nullptr) {
        int c = Keys::compare(t, probe, p);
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
template <class Keys>
void* treeFuzzy(QoveavlTree* t, const void* probe, void** before, void** after) {
    if (before != nullptr) *before = nullptr;
    if (after != nullptr) *after = nullptr;
    if (t == nullptr || probe == nullptr || t->root == nullptr) return nullptr;
    void* p = t->root;
    for (;;) {
        int c = Keys::compare(t, probe, p);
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

/* Unlink the node with an equal key, zero its link words and give it; null when absent (or too deep). */
template <class Keys, int PathMax>
void* treeRemove(QoveavlTree* t, const void* probe) {
    if (t == nullptr || probe == nullptr || t->root == nullptr) return nullptr;
    Path<PathMax> path;
    void* dead = t->root;
    for (;;) {
        int c = Keys::compare(t, probe, dead);
        if (c == 0) break;
        int d = c > 0 ? 1 : 0;
        void* next = childOf(dead, d);
        if (next == nullptr || !path.push(dead, d)) return nullptr;
        dead = next;
    }
    void* left = childOf(dead, 0);
    void* right = childOf(dead, 1);
    int parentLevel = path.depth - 1;
    if (left == nullptr && right == nullptr) {
        if (parentLevel < 0) {
            t->root = nullptr;
        } else {
            int d = path.dirs[parentLevel];
            setThread(path.nodes[parentLevel], d, ptrOf(linkOf(dead, d)));
        }
    } else if (left == nullptr || right == nullptr) {
        int e = left != nullptr ? 0 : 1; /* side of the only child */
        void* c = e == 0 ? left : right;
        /* The extreme node of c towards the other side threads to dead: it takes dead's thread. */
        setThread(extreme(c, 1 - e), 1 - e, ptrOf(linkOf(dead, 1 - e)));
        relink(t, path, parentLevel, c);
    } else {
        int e = balanceOf(dead) > 0 ? 1 : 0; /* successor when leaning right, else predecessor */
        int deadLevel = path.depth;
        if (!path.push(dead, e)) return nullptr;
        void* q = childOf(dead, e);
        while (childOf(q, 1 - e) != nullptr) {
            if (!path.push(q, 1 - e)) return nullptr;
            q = childOf(q, 1 - e);
        }
        void* rep = q;
        /* The node on dead's other side that threads to dead: the extreme of that subtree. */
        void* otherEdge = extreme(childOf(dead, 1 - e), e);
        if (path.nodes[path.depth - 1] != dead) {
            void* rp = path.nodes[path.depth - 1];
            void* rc = childOf(rep, e);
            if (rc != nullptr) setChild(rp, 1 - e, rc);
            else setThread(rp, 1 - e, rep);
            linkOf(rep, e) = linkOf(dead, e);
        }
        linkOf(rep, 1 - e) = linkOf(dead, 1 - e);
        setBalance(rep, balanceOf(dead));
        setThread(otherEdge, e, rep);
        path.nodes[deadLevel] = rep;
        relink(t, path, deadLevel - 1, rep);
    }
    /* Retrace: the side dirs[i] of nodes[i] lost one level. */
    for (int i = path.depth - 1; i >= 0; --i) {
        void* x = path.nodes[i];
        int s = signOf(path.dirs[i]), b = balanceOf(x);
        if (b == s) {
            setBalance(x, 0);
            continue;
        }
        if (b == 0) {
            setBalance(x, -s);
            break;
        }
        int h = 1 - path.dirs[i]; /* the heavy side */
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
            stop = true; /* the subtree kept its height */
        } else {
            sub = rotateDouble(x, h);
        }
        relink(t, path, i - 1, sub);
        if (stop) break;
    }
    linkOf(dead, 0) = 0;
    linkOf(dead, 1) = 0;
    return dead;
}

/* The tree's lock for one operation of a safe form: exclusive 1 or shared 0; both wait. */
struct TreeLock {
    QOVLock* l;
    bool held;
    TreeLock(QoveavlTree* t, int32_t exclusive)
        : l(t != nullptr ? t->lock : nullptr), held(l != nullptr && l->acquire(l, exclusive, 1) == QOV_OK) {}
    ~TreeLock() {
        if (held) l->release(l);
    }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;
};

}  // namespace qoveavl

#pragma GCC visibility pop
