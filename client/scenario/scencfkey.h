/*
** The scenario cash-flow key trees: the eight operations a custom-key tree
** of the host's tree extension calls (threaded AVL over caller-owned nodes,
** tags in the low bits of the links) and the key comparator they use.
**
** Two builds share this source: the client's key record holds kind, length
** and text; the grid node's build (TWVSCENCF_GRID_BUILD) also carries the
** case folder the comparator folds with. Both compare the texts as
** blank-padded texts of their own lengths: exactly for kind 83, else
** without regard to case.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/ext/qoveavl.h"
#include "qov/kernel.h"

extern "C" {

/* The key kind that compares exactly ('S'); any other kind ignores case. */
inline constexpr int32_t SCENCF_KEY_EXACT = 83;
/* Deepest path the operations follow (AVL trees of any storable size are far shallower). */
inline constexpr int32_t SCENCF_KEY_PATH = 90;

/* The key record: kind, (grid: case folder), length, then length bytes of text. */
struct ScencfKey {
    int32_t      kind;
#if defined(TWVSCENCF_GRID_BUILD)
    QOVCollator* fold;            /* folds the probe's text; null: ASCII rules */
#endif
    int32_t      length;
    char         text[8];         /* length bytes, the node is allocated to hold them */
};

/*
** A key-tree node of both scenario cash-flow trees: the tree's two link
** words, the reader's fields, the key. Value-type nodes use keyId as the
** value-type id; position key nodes keep their first row and row count.
*/
struct ScencfKeyNode {
    uintptr_t      links[2];      /* 0: the tree's */
    ScencfKeyNode* next;          /* 16: list link */
    int64_t        firstRow;      /* 24: 1-based */
    int32_t        rowCount;      /* 32 */
    int32_t        keyId;         /* 36 */
    ScencfKey      key;           /* 40 */
};
static_assert(offsetof(ScencfKeyNode, next) == 16);
static_assert(offsetof(ScencfKeyNode, key) == 40);

/* Bytes of a node whose key text has length bytes (a multiple of 8). */
inline uint64_t scencfKeyNodeSize(int32_t length) {
    uint64_t n = offsetof(ScencfKeyNode, key) + offsetof(ScencfKey, text) + (length > 0 ? uint64_t(length) : 0u);
    return (n + 7u) & ~uint64_t(7);
}

/* Sets a node's key: kind, folder (kept by the grid build only), length bytes of text. */
void scencfKeyInit(ScencfKeyNode* node, int32_t kind, QOVCollator* fold, const char* text, int32_t length);

/* 0 equal, negative when the probe sorts first, positive after; only the probe's kind counts. */
int32_t scencfCustKeyIdComp(const void* probe, const void* resident);

void* twvscencfCustomKey_adder(QoveavlTree* t, void* node);
void* twvscencfCustomKey_finder(QoveavlTree* t, const void* probe);
void* twvscencfCustomKey_fuzzier(QoveavlTree* t, const void* probe, void** before, void** after);
void* twvscencfCustomKey_killer(QoveavlTree* t, const void* probe);
void* twvscencfCustomKey_safe_adder(QoveavlTree* t, void* node);
void* twvscencfCustomKey_safe_finder(QoveavlTree* t, const void* probe);
void* twvscencfCustomKey_safe_fuzzier(QoveavlTree* t, const void* probe, void** before, void** after);
void* twvscencfCustomKey_safe_killer(QoveavlTree* t, const void* probe);

/* The operation table handed to the tree extension with key type 0. */
extern const QoveavlOps twvscencfCustomKey;

/* A custom-key tree over these operations in the extension x, or null. */
QoveavlTree* scencfCreateKeyTree(QoveavlExt* x, const QOVChar* name);

}  // extern "C"

/* The key text of a key record (the node allocated to hold it). */
inline char* scencfKeyText(ScencfKey* k) { return reinterpret_cast<char*>(k) + offsetof(ScencfKey, text); }
inline const char* scencfKeyText(const ScencfKey* k) {
    return reinterpret_cast<const char*>(k) + offsetof(ScencfKey, text);
}
