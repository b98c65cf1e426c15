/*
** What the two parts of record-level table access share: the opening of
** a handle (cmpdsx_open.cpp) and the records, columns, where clauses,
** indexes and closing (cmpdsx.cpp) use the same constants, small helpers,
** name lookup, record buffer, key positioning and key where clause.
*/
#pragma once

#include "cmpdsx.h"

#include <cstdio>
#include <cstring>

#include "qov/ext/qoveaa.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "qovext.h"
#include "zrand.h"
#include "zthreads.h"

namespace cmpdsxi {

inline constexpr int32_t kGroup = 166; /* host message group of table access */
inline constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
inline constexpr int32_t kScanLimit = 128; /* columns matched by scan up to this count */
inline constexpr uint32_t kModeReadable = 0x1;
inline constexpr uint32_t kModeCreated = 0x2;
inline constexpr uint32_t kModeUpdatable = 0x10000008;
inline constexpr uint32_t kModeIndexed = 0x18000008;
inline constexpr uint32_t kCodeMask = 0x803FFFFFu;
inline constexpr uint32_t kHostMissing = 0x80003809u;
inline constexpr uint32_t kHostMissing2 = 0x80003828u;
inline constexpr uint32_t kHostWrongType = 0x8001F82Du;
inline constexpr uint32_t kHostRefused = 0x8001D005u;
inline constexpr uint32_t kHostDropped = 0x80003818u;
inline constexpr uint32_t kHostIdxExists = 0x8001F808u;

inline bool readable(const cmpdsx_handle* h) { return (h->mode & kModeReadable) != 0; }
inline bool updatable(const cmpdsx_handle* h) { return (h->mode & kModeUpdatable) != 0; }
inline bool outputMode(const cmpdsx_handle* h) { return (h->mode & kModeCreated) != 0; }
inline bool indexMaint(const cmpdsx_handle* h) { return (h->mode & kModeIndexed) == kModeIndexed; }
inline uint32_t masked(int32_t rc) { return static_cast<uint32_t>(rc) & kCodeMask; }

/* Switches a boolean host option off for a scope and restores it on every path. */
struct OptionOff {
    const char* name; /* option name */
    int32_t was = 0;  /* its value before */
    explicit OptionOff(const char* n) : name(n) {
        if (xoptbgt(name, -1, &was) != 0) was = 0;
        if (was) xoptbst(name, -1, 0);
    }
    ~OptionOff() {
        if (was) xoptbst(name, -1, 1);
    }
    OptionOff(const OptionOff&) = delete;
    OptionOff& operator=(const OptionOff&) = delete;
};

inline void* palloc(cmpdsx_handle* h, uint64_t size) {
    return h->pool->alloc(h->pool, size == 0 ? 1 : size, QOV_ALLOC_ZERO);
}

inline void pfree(cmpdsx_handle* h, void* p) {
    if (p != nullptr) h->pool->free(h->pool, p);
}

inline void printCode(int32_t rc) {
    if (rc < 0) xprrlog(static_cast<QovStatus>(rc));
}

/* Upper-case n bytes in place through the session's upper-case table (ASCII without one). */
inline void upcase(char* text, int32_t n) {
    if (n <= 0) return;
    if (wztxxlt(2, text, text, n) != 0) qovcmp_upcase(text, text, n);
}

inline int32_t stripped(const char* text, int32_t n) {
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
    return n;
}

inline bool sameNoCase(const char* a, int32_t al, const char* b, int32_t bl) {
    if (al != bl) return false;
    for (int32_t i = 0; i < al; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

inline int32_t columnWidth(const cmpdsx_column& c) { return c.type == CMPDSX_NUMERIC ? 8 : c.length; }

inline const char* memberText(const cmpdsx_handle* h) { return h->req.member; }
inline int32_t memberLen(const cmpdsx_handle* h) { return h->req.memberLen; }

inline void resetSlot(const cmpdsx_column& c, void* slot) {
    if (slot == nullptr) return;
    if (c.type == CMPDSX_NUMERIC) std::memcpy(slot, &kMissingBits, 8);
    else std::memset(slot, ' ', static_cast<size_t>(c.length));
}

/*
** Build the name lookup table of the request's columns (upper-cased,
** blank-padded keys of the longest name's length, at least 3). On any
** failure the partial table is dropped and the scan is used.
*/
void buildLookup(cmpdsx_handle* h);

/* The request column named name (len bytes), or -1. */
int32_t findColumn(cmpdsx_handle* h, const char* name, int32_t len);

/*
** Build the record buffer of 8-byte-rounded slots in column order for the
** columns the caller did not place; 0, or -3 (message 331) without memory.
*/
int32_t buildSlotBuffer(cmpdsx_handle* h);

/* Is ix a one-column index on the key column's variable? */
bool indexOnKey(cmpdsx_handle* h, const XoIndex* ix);

/* The table's first index when it is the key column's simple index, else null. */
XoIndex* keyIndex(cmpdsx_handle* h);

/*
** Restrict reading to the records whose index value equals the key,
** upper-cased, in a buffer of blanks sized by the key column.
*/
int32_t positionKey(cmpdsx_handle* h, XoIndex* ix);

/* Clear key positioning: no bounds, no current index. */
int32_t clearPositioning(cmpdsx_handle* h);

/*
** Push upcase(<key column>) eq "<key>" with a backslash before every
** backslash and double quote of the key; the whole clause is upper-cased.
*/
int32_t pushKeyWhere(cmpdsx_handle* h);

/* Input binding of every table variable that has a column. */
int32_t selectInputVars(cmpdsx_handle* h);

/*
** Sort the table into "_<member>_" of WORK and read from there; the
** table reopened in the handle's mode. A failed open returns its code, a
** failed sort is printed and leaves the handle as it was.
*/
int32_t sortInput(cmpdsx_handle* h);

/*
** Close (or delete) the table and free the handle. A failed handle only
** has its table closed; otherwise an indexed update handle may compact
** and index the table first.
*/
int32_t closeHandle(cmpdsx_handle* h, bool deleting);

}  // namespace cmpdsxi
