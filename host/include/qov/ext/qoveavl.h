/*
** qoveavl, the host's threaded AVL trees over caller-owned nodes, loaded
** by name ("qoveavl"). A tree either runs its own operations for a key
** type (bytes, doubles, int32 numbers) or dispatches to an operation table
** the caller hands over at creation (adder, finder, fuzzier, killer and
** their safe forms), passing it the tree header.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/*
** Node links. The first two pointer-sized words of every node are its
** left and right links and belong to the tree. The two low bits of a link
** are tags: 2 marks a thread (no child; a left thread points to the
** in-order predecessor, a right thread to the successor, null at either
** end), 1 is the balance bit of that side (left bit set: left subtree one
** level higher; right bit set: right subtree one level higher; never
** both). Nodes are at least 4-byte aligned.
*/
inline constexpr uintptr_t QOVEAVL_THREAD  = 2u;
inline constexpr uintptr_t QOVEAVL_BALANCE = 1u;
inline constexpr uintptr_t QOVEAVL_TAGS    = 3u;

/* Key types of the tree's own operations. */
inline constexpr int32_t QOVEAVL_KEY_CUSTOM = 0;  /* the operation table decides */
inline constexpr int32_t QOVEAVL_KEY_BYTES  = 1;  /* keyLength bytes, unsigned byte order */
inline constexpr int32_t QOVEAVL_KEY_INTS   = 3;  /* keyLength signed int32 numbers, element by element */
inline constexpr int32_t QOVEAVL_KEY_DOUBLE = 8;  /* keyLength doubles; missing values (NaN) first, by bit pattern */
inline constexpr int32_t QOVEAVL_KEY_INT32  = 9;  /* keyLength int32 numbers (level keys), element by element */

struct QoveavlTree;

/*
** An operation table (eight entries, in this order). Each receives the
** tree header. adder gives the node now holding the key (the given node,
** or the resident one with an equal key, the given one then not linked);
** finder the node with an equal key or null; fuzzier the same and, when
** asked, the nearest nodes before and after the probe; killer unlinks the
** node with an equal key, zeroes its two link words and gives it (or
** null). The safe forms do the same under the header's lock (adder and
** killer exclusive, finder and fuzzier shared, all waiting).
*/
typedef void* (*QoveavlAdder)(QoveavlTree* t, void* node);
typedef void* (*QoveavlFinder)(QoveavlTree* t, const void* probe);
typedef void* (*QoveavlFuzzier)(QoveavlTree* t, const void* probe, void** before, void** after);
typedef void* (*QoveavlKiller)(QoveavlTree* t, const void* probe);

struct QoveavlOps {
    QoveavlAdder   adder;         /* 0 */
    QoveavlFinder  finder;        /* 8 */
    QoveavlFuzzier fuzzier;       /* 16 */
    QoveavlKiller  killer;        /* 24 */
    QoveavlAdder   safeAdder;     /* 32 */
    QoveavlFinder  safeFinder;    /* 40 */
    QoveavlFuzzier safeFuzzier;   /* 48 */
    QoveavlKiller  safeKiller;    /* 56 */
};
static_assert(sizeof(QoveavlOps) == 64);

/* Creation record (32 bytes). */
struct QoveavlKeyDesc {
    int32_t keyLength;            /* 0: bytes (type 1) or elements (types 8, 9) */
    int32_t keyOffset;            /* 4: where the key starts in a node, at least 16 for the tree's own types */
    int32_t keyType;              /* 8: QOVEAVL_KEY_* */
    int32_t flag;                 /* 12: kept for the caller, not interpreted */
    const QoveavlOps* ops;        /* 16: operation table, or null for the key type's own operations */
    void*   reserved;             /* 24: 0 */
};
static_assert(offsetof(QoveavlKeyDesc, ops) == 16);
static_assert(sizeof(QoveavlKeyDesc) == 32);

/*
** The tree header, the first argument of every operation. The tree's
** root word is its first word, so a pointer to the root word is a pointer
** to the tree.
*/
struct QoveavlTree {
    void*    root;                /* 0: root node, null when empty (untagged) */
    int32_t  keyOffset;           /* 8: key offset in a node */
    int32_t  keyLength;           /* 12: from the creation record */
    QOVLock* lock;                /* 16: reader/writer lock of the safe operations */
    int32_t  keyType;             /* 24: from the creation record */
    int32_t  flag;                /* 28: from the creation record */
    const QoveavlOps* ops;        /* 32: the operations in use (the caller's or the type's own) */
    void*    host;                /* 40: the extension's bookkeeping */
    QOVChar  name[64];            /* 48: the tree's name, NUL-terminated, cut at 63 characters */
};
static_assert(offsetof(QoveavlTree, keyOffset) == 8);
static_assert(offsetof(QoveavlTree, lock) == 16);
static_assert(offsetof(QoveavlTree, ops) == 32);

/* A walker's visit: nonzero stops the walk. */
typedef int32_t (*QoveavlVisit)(void* node, void* ctx);

/* The record. */
struct QoveavlExt {
    ExtensionRec base;                                                       /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** A tree from desc (copied) and a name (NUL-terminated, may be null);
    ** reserved is 0. Null for a bad record: a custom key without a table,
    ** an unknown key type, a key length below 1 or a key offset below 16
    ** for the tree's own types, or no memory.
    */
    QoveavlTree* (*create)(QoveavlExt* x, const QoveavlKeyDesc* desc, int64_t reserved,
                           const QOVChar* name);                             /* 80 */
    void* (*insert)(QoveavlTree* t, void* node);                             /* 88: adder */
    void* (*find)(QoveavlTree* t, const void* key);                          /* 96: finder */
    void* (*fuzzy)(QoveavlTree* t, const void* key, void** before,
                   void** after);                                            /* 104: fuzzier */
    void* (*remove)(QoveavlTree* t, const void* key);                        /* 112: killer */
    void* (*safeInsert)(QoveavlTree* t, void* node);                         /* 120 */
    void* (*safeFind)(QoveavlTree* t, const void* key);                      /* 128 */
    void* (*safeFuzzy)(QoveavlTree* t, const void* key, void** before,
                       void** after);                                        /* 136 */
    void* (*safeRemove)(QoveavlTree* t, const void* key);                    /* 144 */
    void* (*first)(QoveavlTree* t);                                          /* 152: smallest key, or null */
    void* (*last)(QoveavlTree* t);                                           /* 160: largest key, or null */
    void* (*next)(void* node);                                               /* 168: in-order successor, or null */
    void* (*prev)(void* node);                                               /* 176: in-order predecessor, or null */
    /* Drops every node (their link words are left as they are); nodes stay the caller's. */
    QovStatus (*empty)(QoveavlTree* t);                                      /* 184 */
    QovStatus (*destroy)(QoveavlTree* t);                                    /* 192: nodes stay the caller's */
    /* Visits the nodes in ascending key order until visit gives nonzero; QOV_S_FAILED then. */
    QovStatus (*walk)(QoveavlTree* t, QoveavlVisit visit, void* ctx);        /* 200 */
    QOVHandle* kernel;                                                       /* 208: the handle that loaded it (locks) */
};
static_assert(offsetof(QoveavlExt, create) == 80);
static_assert(offsetof(QoveavlExt, walk) == 200);

}  // extern "C"
