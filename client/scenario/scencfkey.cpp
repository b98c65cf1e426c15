/*
** Scenario cash-flow key trees: threaded AVL operations over the caller's
** nodes for the tree extension's custom key type, and the key comparator.
** Nothing here allocates: the path lives on the stack, balance and thread
** flags in the low bits of the links.
*/
#include "scencfkey.h"

#include <cstring>

#include "qovcmp.h"
#include "qovtwvutil.h"

namespace {

/* ---------------------------------------------------------- Links */

constexpr uintptr_t kThread = QOVEAVL_THREAD;
constexpr uintptr_t kBal = QOVEAVL_BALANCE;
constexpr uintptr_t kTags = QOVEAVL_TAGS;

inline uintptr_t& link(void* n, int d) { return static_cast<uintptr_t*>(n)[d]; }
inline void* target(uintptr_t l) { return reinterpret_cast<void*>(l & ~kTags); }
inline bool threaded(uintptr_t l) { return (l & kThread) != 0; }
/* The child on side d, or null for a thread. */
inline void* child(void* n, int d) {
    uintptr_t l = link(n, d);
    return threaded(l) ? nullptr : target(l);
}
/* -1 left higher, 0 even, +1 right higher. */
inline int balance(void* n) { return static_cast<int>(link(n, 1) & kBal) - static_cast<int>(link(n, 0) & kBal); }
inline void setBalance(void* n, int b) {
    link(n, 0) = (link(n, 0) & ~kBal) | (b < 0 ? kBal : 0);
    link(n, 1) = (link(n, 1) & ~kBal) | (b > 0 ? kBal : 0);
}
/* Side d becomes child c, keeping that side's balance bit. */
inline void setChild(void* n, int d, void* c) { link(n, d) = reinterpret_cast<uintptr_t>(c) | (link(n, d) & kBal); }
/* Side d becomes a thread to to (null at an end of the order), keeping the balance bit. */
inline void setThread(void* n, int d, void* to) {
    link(n, d) = reinterpret_cast<uintptr_t>(to) | kThread | (link(n, d) & kBal);
}
inline int sign(int d) { return d == 0 ? -1 : 1; }

/* The last node reached going to side d from n (n itself without a child there). */
void* farthest(void* n, int d) {
    for (void* c = child(n, d); c != nullptr; c = child(n, d)) n = c;
    return n;
}
/* The in-order neighbour on side d (1: successor), or null. */
void* neighbour(void* n, int d) {
    uintptr_t l = link(n, d);
    return threaded(l) ? target(l) : farthest(target(l), 1 - d);
}

inline const void* keyAt(const QoveavlTree* t, const void* node) {
    return static_cast<const char*>(node) + t->keyOffset;
}
inline int cmp(const QoveavlTree* t, const void* probe, const void* node) {
    return scencfCustKeyIdComp(keyAt(t, probe), keyAt(t, node));
}

/* The path of a descent: nodes with the direction taken from each kept in bit 1 of the word. */
struct Path {
    uintptr_t at[SCENCF_KEY_PATH];
    int depth = 0;
    bool push(void* n, int d) {
        if (depth == SCENCF_KEY_PATH) return false;
        at[depth++] = reinterpret_cast<uintptr_t>(n) | (d != 0 ? kThread : 0);
        return true;
    }
    void* node(int i) const { return target(at[i]); }
    int dir(int i) const { return (at[i] & kThread) != 0 ? 1 : 0; }
    void setNode(int i, void* n) { at[i] = reinterpret_cast<uintptr_t>(n) | (at[i] & kThread); }
};

/* Links sub under the parent at path level i, or makes it the root. */
void relink(QoveavlTree* t, const Path& p, int i, void* sub) {
    if (i < 0) t->root = sub;
    else setChild(p.node(i), p.dir(i), sub);
}

/* Single rotation of x towards its heavy side d; balances are the caller's. Gives the new root. */
void* rotate1(void* x, int d) {
    void* y = child(x, d);
    void* inner = child(y, 1 - d);
    if (inner != nullptr) setChild(x, d, inner);
    else setThread(x, d, y);
    setChild(y, 1 - d, x);
    return y;
}

/* Double rotation of x heavy on side d through the inner child z of its child; sets balances. */
void* rotate2(void* x, int d) {
    void* y = child(x, d);
    void* z = child(y, 1 - d);
    int s = sign(d), bz = balance(z);
    void* zOuter = child(z, d);
    void* zInner = child(z, 1 - d);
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

/* ------------------------------------------------------ Operations */

void* adder(QoveavlTree* t, void* node) {
    if (t == nullptr || node == nullptr) return nullptr;
    if (t->root == nullptr) {
        link(node, 0) = kThread;
        link(node, 1) = kThread;
        t->root = node;
        return node;
    }
    Path path;
    void* p = t->root;
    int d;
    for (;;) {
        int c = cmp(t, node, p);
        if (c == 0) return p;
        d = c > 0 ? 1 : 0;
        if (!path.push(p, d)) return nullptr;
        void* next = child(p, d);
        if (next == nullptr) break;
        p = next;
    }
    /* The new node takes P's thread on side d and threads back to P on the other. */
    link(node, d) = (link(p, d) & ~kTags) | kThread;
    link(node, 1 - d) = reinterpret_cast<uintptr_t>(p) | kThread;
    setChild(p, d, node);
    for (int i = path.depth - 1; i >= 0; --i) {
        void* x = path.node(i);
        int s = sign(path.dir(i)), b = balance(x);
        if (b == 0) {
            setBalance(x, s);
            continue;
        }
        if (b == -s) {
            setBalance(x, 0);
            break;
        }
        void* y = child(x, path.dir(i));
        void* sub;
        if (balance(y) == s) {
            sub = rotate1(x, path.dir(i));
            setBalance(x, 0);
            setBalance(y, 0);
        } else {
            sub = rotate2(x, path.dir(i));
        }
        relink(t, path, i - 1, sub);
        break;
    }
    return node;
}

void* finder(QoveavlTree* t, const void* probe) {
    if (t == nullptr || probe == nullptr) return nullptr;
    void* p = t->root;
    while (p != nullptr) {
        int c = cmp(t, probe, p);
        if (c == 0) return p;
        p = child(p, c > 0 ? 1 : 0);
    }
    return nullptr;
}

void* fuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    if (before != nullptr) *before = nullptr;
    if (after != nullptr) *after = nullptr;
    if (t == nullptr || probe == nullptr || t->root == nullptr) return nullptr;
    void* p = t->root;
    for (;;) {
        int c = cmp(t, probe, p);
        if (c == 0) {
            if (before != nullptr) *before = neighbour(p, 0);
            if (after != nullptr) *after = neighbour(p, 1);
            return p;
        }
        int d = c > 0 ? 1 : 0;
        void* next = child(p, d);
        if (next == nullptr) {
            void* beyond = target(link(p, d));
            if (before != nullptr) *before = d == 1 ? p : beyond;
            if (after != nullptr) *after = d == 1 ? beyond : p;
            return nullptr;
        }
        p = next;
    }
}

void* killer(QoveavlTree* t, const void* probe) {
    if (t == nullptr || probe == nullptr || t->root == nullptr) return nullptr;
    Path path;
    void* dead = t->root;
    for (;;) {
        int c = cmp(t, probe, dead);
        if (c == 0) break;
        int d = c > 0 ? 1 : 0;
        void* next = child(dead, d);
        if (next == nullptr || !path.push(dead, d)) return nullptr;
        dead = next;
    }
    void* left = child(dead, 0);
    void* right = child(dead, 1);
    int parent = path.depth - 1;
    if (left == nullptr && right == nullptr) {
        if (parent < 0) t->root = nullptr;
        else setThread(path.node(parent), path.dir(parent), target(link(dead, path.dir(parent))));
    } else if (left == nullptr || right == nullptr) {
        int e = left != nullptr ? 0 : 1;
        void* c = e == 0 ? left : right;
        /* The node of c's subtree that threads to dead takes over dead's thread on that side. */
        setThread(farthest(c, 1 - e), 1 - e, target(link(dead, 1 - e)));
        relink(t, path, parent, c);
    } else {
        int e = balance(dead) > 0 ? 1 : 0;       /* successor when leaning right, else predecessor */
        int deadLevel = path.depth;
        if (!path.push(dead, e)) return nullptr;
        void* q = child(dead, e);
        while (child(q, 1 - e) != nullptr) {
            if (!path.push(q, 1 - e)) return nullptr;
            q = child(q, 1 - e);
        }
        void* rep = q;
        void* otherEdge = farthest(child(dead, 1 - e), e);  /* threads to dead from the other side */
        if (path.node(path.depth - 1) != dead) {
            void* rp = path.node(path.depth - 1);
            void* rc = child(rep, e);
            if (rc != nullptr) setChild(rp, 1 - e, rc);
            else setThread(rp, 1 - e, rep);
            link(rep, e) = link(dead, e);
        }
        link(rep, 1 - e) = link(dead, 1 - e);
        setBalance(rep, balance(dead));
        setThread(otherEdge, e, rep);
        path.setNode(deadLevel, rep);
        relink(t, path, deadLevel - 1, rep);
    }
    for (int i = path.depth - 1; i >= 0; --i) {
        void* x = path.node(i);
        int s = sign(path.dir(i)), b = balance(x);
        if (b == s) {
            setBalance(x, 0);
            continue;
        }
        if (b == 0) {
            setBalance(x, -s);
            break;
        }
        int h = 1 - path.dir(i);
        void* y = child(x, h);
        int by = balance(y), sh = sign(h);
        void* sub;
        bool stop = false;
        if (by == sh) {
            sub = rotate1(x, h);
            setBalance(x, 0);
            setBalance(y, 0);
        } else if (by == 0) {
            sub = rotate1(x, h);
            setBalance(x, sh);
            setBalance(y, -sh);
            stop = true;                         /* the subtree kept its height */
        } else {
            sub = rotate2(x, h);
        }
        relink(t, path, i - 1, sub);
        if (stop) break;
    }
    link(dead, 0) = 0;
    link(dead, 1) = 0;
    return dead;
}

/* The tree's lock for one operation: mode 1 exclusive, 0 shared; both wait. */
struct Locked {
    QOVLock* l;
    bool ok;
    Locked(QoveavlTree* t, int32_t mode) : l(t != nullptr ? t->lock : nullptr), ok(false) {
        ok = l != nullptr && l->acquire(l, mode, 1) == QOV_OK;
    }
    ~Locked() {
        if (ok) l->release(l);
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

void* twvscencfCustomKey_adder(QoveavlTree* t, void* node) { return adder(t, node); }
void* twvscencfCustomKey_finder(QoveavlTree* t, const void* probe) { return finder(t, probe); }
void* twvscencfCustomKey_fuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    return fuzzier(t, probe, before, after);
}
void* twvscencfCustomKey_killer(QoveavlTree* t, const void* probe) { return killer(t, probe); }

void* twvscencfCustomKey_safe_adder(QoveavlTree* t, void* node) {
    Locked g(t, 1);
    return g.ok ? adder(t, node) : nullptr;
}
void* twvscencfCustomKey_safe_finder(QoveavlTree* t, const void* probe) {
    Locked g(t, 0);
    return g.ok ? finder(t, probe) : nullptr;
}
void* twvscencfCustomKey_safe_fuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    Locked g(t, 0);
    if (!g.ok) {
        if (before != nullptr) *before = nullptr;
        if (after != nullptr) *after = nullptr;
        return nullptr;
    }
    return fuzzier(t, probe, before, after);
}
void* twvscencfCustomKey_safe_killer(QoveavlTree* t, const void* probe) {
    Locked g(t, 1);
    return g.ok ? killer(t, probe) : nullptr;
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
