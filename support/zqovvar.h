/*
** Variable lists for the host's data bridge: the list record with its five
** operations, name indexes on threaded AVL trees of the host's AVL
** extension, the role arrays the bridge reads after finalising, and the
** blob that carries a list to another process. Linked into the client
** procedure library and into the grid extension; needs only the kernel
** handle and the extensions qoveavl and qovezx.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/ext/qoveavl.h"
#include "qov/ext/qovezx.h"
#include "qov/kernel.h"

extern "C" {

struct ZqovVarList;
struct qovVarListPrivate;

/* Variable record: a 256-byte header, then the name, label, format and raw bytes it owns. */
struct ZqovVar {
    int32_t        host0;        /* 0: host integer, copied */
    int32_t        kind;         /* 4: 1 or 0 (counted for roles 0 and 1) */
    int32_t        role;         /* 8: 0 to 11 */
    int32_t        host12;       /* 12 */
    int32_t        host16;       /* 16 */
    int32_t        number;       /* 20: second key of the name indexes */
    const QOVChar* name;         /* 24: no terminator */
    int64_t        nameLen;      /* 32: characters */
    const QOVChar* label;        /* 40 */
    int64_t        labelLen;     /* 48 */
    int32_t        host56;       /* 56 */
    int32_t        r60;          /* 60: zero */
    int64_t        host64;       /* 64: host integer (a blob carries its low 32 bits) */
    int64_t        host72;       /* 72: the same */
    int32_t        host80;       /* 80 */
    int32_t        host84;       /* 84 */
    int32_t        rawLen;       /* 88: bytes */
    int32_t        host92;       /* 92 */
    const void*    raw;          /* 96 */
    void*          hostPtr104;   /* 104: copied by AddVar, not carried in a blob */
    void*          hostPtr112;   /* 112: the same */
    uint8_t        r120[8];      /* 120 */
    ZqovVar*       next;         /* 128: next in the list */
    ZqovVar*       prev;         /* 136: previous in the list */
    int32_t        ordinal;      /* 144 */
    uint8_t        r148[76];     /* 148 */
    int32_t        host224;      /* 224 */
    int32_t        r228;         /* 228 */
    const QOVChar* format;       /* 232 */
    int64_t        formatLen;    /* 240 */
    int32_t        host248;      /* 248 */
    int32_t        r252;         /* 252 */
};
static_assert(sizeof(ZqovVar) == 256);
static_assert(offsetof(ZqovVar, number) == 20);
static_assert(offsetof(ZqovVar, name) == 24);
static_assert(offsetof(ZqovVar, label) == 40);
static_assert(offsetof(ZqovVar, host56) == 56);
static_assert(offsetof(ZqovVar, host64) == 64);
static_assert(offsetof(ZqovVar, rawLen) == 88);
static_assert(offsetof(ZqovVar, raw) == 96);
static_assert(offsetof(ZqovVar, hostPtr104) == 104);
static_assert(offsetof(ZqovVar, next) == 128);
static_assert(offsetof(ZqovVar, ordinal) == 144);
static_assert(offsetof(ZqovVar, host224) == 224);
static_assert(offsetof(ZqovVar, format) == 232);
static_assert(offsetof(ZqovVar, host248) == 248);

typedef ZqovVar* (*ZqovAddVarFn)(ZqovVarList* l, const ZqovVar* tmpl);
typedef ZqovVar* (*ZqovFindVarFn)(ZqovVarList* l, const ZqovVar* tmpl, int32_t mode);
typedef void     (*ZqovDropVarFn)(ZqovVarList* l, const ZqovVar* tmpl);
typedef int32_t  (*ZqovDestroyListFn)(ZqovVarList** l, int32_t freeRecords);
typedef int32_t  (*ZqovFinalizeFn)(ZqovVarList* l);

/* List flag: several variables may share a name, number and role. */
inline constexpr int32_t ZQOVV_DUPLICATES = 1;

/* The variable list (360 bytes); the host reads the counters and arrays at these places. */
struct ZqovVarList {
    QOVPool*  pool;              /* 0: holds the list and its records */
    int32_t   nRole6;            /* 8 */
    int32_t   nKind1;            /* 12: kind 1 among roles 0 and 1 */
    int32_t   nRole0Kind1;       /* 16 */
    int32_t   nRole1Kind1;       /* 20 */
    int32_t   nRole5;            /* 24: at most 1 */
    int32_t   nRole0;            /* 28 */
    int32_t   nKind0;            /* 32: kind 0 among roles 0 and 1 */
    int32_t   nRole0Kind0;       /* 36 */
    int32_t   nRole1Kind0;       /* 40 */
    int32_t   nRole3;            /* 44: at most 1 */
    int32_t   nRole1;            /* 48 */
    int32_t   nRole2;            /* 52: at most 1 */
    int32_t   nVars;             /* 56: number of variables */
    int32_t   nRole4;            /* 60: at most 1 */
    int32_t   nRole10;           /* 64 */
    int32_t   nRole7;            /* 68 */
    int32_t   nRole8;            /* 72 */
    int32_t   nRole9;            /* 76 */
    ZqovVar*  first;             /* 80 */
    ZqovVar*  last;              /* 88 */
    ZqovAddVarFn      AddVar;          /* 96 */
    ZqovFindVarFn     FindVar;         /* 104 */
    ZqovDropVarFn     DropVar;         /* 112 */
    ZqovDestroyListFn DestroyList;     /* 120 */
    ZqovFinalizeFn    FinalizeTheList; /* 128 */
    uint8_t   ownsPool;          /* 136: 1 when the list owns its pool */
    uint8_t   finalized;         /* 137 */
    uint8_t   r138[2];           /* 138 */
    int32_t   flags;             /* 140: ZQOVV_DUPLICATES */
    ZqovVar*  role5;             /* 144 */
    ZqovVar*  role3;             /* 152 */
    ZqovVar*  role2;             /* 160 */
    ZqovVar*  role4;             /* 168 */
    ZqovVar*  largest;           /* 176: largest ordinal, the first of equals */
    ZqovVar** arrRole6;          /* 184 */
    ZqovVar** arrRole0Kind1;     /* 192 */
    ZqovVar** arrKind1;          /* 200 */
    ZqovVar** arrRole1Kind1;     /* 208 */
    ZqovVar** arrRole0;          /* 216 */
    ZqovVar** arrRole0Kind0;     /* 224 */
    ZqovVar** arrKind0;          /* 232 */
    ZqovVar** arrRole1Kind0;     /* 240 */
    ZqovVar** arrRole1;          /* 248 */
    ZqovVar** arrRole10;         /* 256 */
    ZqovVar** arrRole8;          /* 264 */
    ZqovVar** arrRole9;          /* 272 */
    ZqovVar** arrRole7;          /* 280 */
    int32_t   nRole11;           /* 288 */
    uint8_t   r292[20];          /* 292 */
    ZqovVar** arrRole11;         /* 312 */
    ZqovVar** arrays;            /* 320: the block of the role 0 and 1 arrays (ours) */
    uint8_t   r328[24];          /* 328 */
    qovVarListPrivate* priv;     /* 352 */
};
static_assert(sizeof(ZqovVarList) == 360);
static_assert(offsetof(ZqovVarList, nRole6) == 8);
static_assert(offsetof(ZqovVarList, nVars) == 56);
static_assert(offsetof(ZqovVarList, nRole9) == 76);
static_assert(offsetof(ZqovVarList, first) == 80);
static_assert(offsetof(ZqovVarList, AddVar) == 96);
static_assert(offsetof(ZqovVarList, FinalizeTheList) == 128);
static_assert(offsetof(ZqovVarList, ownsPool) == 136);
static_assert(offsetof(ZqovVarList, flags) == 140);
static_assert(offsetof(ZqovVarList, role5) == 144);
static_assert(offsetof(ZqovVarList, largest) == 176);
static_assert(offsetof(ZqovVarList, arrRole6) == 184);
static_assert(offsetof(ZqovVarList, arrRole1) == 248);
static_assert(offsetof(ZqovVarList, arrRole7) == 280);
static_assert(offsetof(ZqovVarList, nRole11) == 288);
static_assert(offsetof(ZqovVarList, arrRole11) == 312);
static_assert(offsetof(ZqovVarList, priv) == 352);

/* Key of a tree node (32 bytes). */
struct ZqovVarKey {
    const QOVChar* name;         /* points into a live record of that name */
    int64_t        nameLen;      /* characters */
    int32_t        number;       /* the variable number */
    int32_t        mode;         /* 2: compare both fields; else the first only */
    uint8_t        nameFirst;    /* 1 in the name-first tree, 0 in the number-first tree */
    uint8_t        r25[7];
};
static_assert(sizeof(ZqovVarKey) == 32);

inline constexpr int32_t ZQOVV_ROLE_SLOTS = 30;

/* Tree node (296 bytes), taken from blocks of 1000. */
struct ZqovVarNode {
    uintptr_t    link[2];                 /* 0: left and right links, tagged (qoveavl.h) */
    ZqovVarKey   key;                     /* 16 */
    ZqovVar*     slot[ZQOVV_ROLE_SLOTS];  /* 48: the record of each role */
    ZqovVarNode* twin;                    /* 288: the node of the other tree; the free-list link */
};
static_assert(sizeof(ZqovVarNode) == 296);
static_assert(offsetof(ZqovVarNode, key) == 16);

inline constexpr int32_t ZQOVV_NODES_PER_BLOCK = 1000;

/* Private part of a list (80 bytes). */
struct qovVarListPrivate {
    QoveavlTree* nameTree;       /* name-first tree, null without indexes */
    QoveavlTree* numberTree;     /* number-first tree */
    QOVPool*     pool;           /* the list's pool */
    ZqovVarList* list;           /* the list */
    QoveavlExt*  avl;            /* the AVL extension */
    QOVPool*     nodePool;       /* "qovVarNodePool" */
    ZqovVarNode* nameBlock;      /* current node block of the name-first tree */
    ZqovVarNode* numberBlock;    /* current node block of the number-first tree */
    int32_t      nameUsed;       /* nodes used in nameBlock */
    int32_t      numberUsed;     /* nodes used in numberBlock */
    ZqovVarNode* freeNodes;      /* free nodes, chained through twin */
};
static_assert(sizeof(qovVarListPrivate) == 80);

/* Header of a blob (44 bytes, writer's byte order, no padding). */
inline constexpr int64_t ZQOVV_BLOB_HEADER = 44;
inline constexpr int64_t ZQOVV_BLOB_VAR = 80;
inline constexpr int64_t ZQOVV_BLOB_MAX = int64_t{1} << 53;

struct ZqovBlobObject;
typedef int32_t      (*ZqovDestroyBlobFn)(ZqovBlobObject** obj);
typedef ZqovVarList* (*ZqovMakeListFn)(ZqovBlobObject* obj);

/* Private part of a blob object (32 bytes). */
struct ZqovBlobPrivate {
    QOVPool*      pool;          /* "BlobPool" */
    void*         local;         /* the local identity (24 bytes) */
    QovezxExt*    ezx;           /* the exchange extension */
    QovezxReader* reader;        /* reader of the blob's process, or null */
};
static_assert(sizeof(ZqovBlobPrivate) == 32);

/* Blob object (40 bytes). */
struct ZqovBlobObject {
    const void*       blob;      /* the blob */
    int64_t           size;      /* its total size */
    ZqovBlobPrivate*  priv;
    ZqovDestroyBlobFn DestroyBlob;
    ZqovMakeListFn    MakeVarListFromBlob;
};
static_assert(sizeof(ZqovBlobObject) == 40);

/* An empty list: in pool (not owned, no indexes), or in a new owned "WORKPOOL" with indexes. 0 or -1. */
int32_t zqovvarl(QOVPool* pool, ZqovVarList** out);
/* The same; a list in a given pool gets indexes too. */
int32_t zqovvarl_mm(QOVPool* pool, ZqovVarList** out);

/* The operations, also reachable through the list record. */
ZqovVar* AddVar(ZqovVarList* l, const ZqovVar* tmpl);
ZqovVar* FindVar(ZqovVarList* l, const ZqovVar* tmpl, int32_t mode);
void     DropVar(ZqovVarList* l, const ZqovVar* tmpl);
int32_t  FinalizeTheList(ZqovVarList* l);
int32_t  DestroyList(ZqovVarList** l, int32_t freeRecords);

/* A blob object over a new blob of list, or over blob (exactly one of the two). Null on failure. */
ZqovBlobObject* zqovvCreateBlobObject(ZqovVarList* list, const void* blob);
/* The blob of list in memory of pool, *size its size (optional). Null on failure. */
void* zqovvCreateBlobFromVarList(ZqovVarList* list, int64_t* size, QOVPool* pool);
/*
** A new list (owned pool, indexes, finalised) from a blob. Every read is
** checked against the blob's total size; a blob of another process is
** read only when the exchange extension vouches for that process.
*/
ZqovVarList* zqovvCreateVarListFromBlob(const void* blob);
ZqovVarList* MakeVarListFromBlob(ZqovBlobObject* obj);
int32_t      DestroyBlob(ZqovBlobObject** obj);

/* The eight tree operations handed to the AVL extension. */
const QoveavlOps* zqovval_comparator(void* data);

}  // extern "C"
