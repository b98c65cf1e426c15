/*
** qoveaa, the host's keyed tables (associative arrays), and qoveai, the
** iterators over them, both loaded by name ("qoveaa", "qoveai"). A table
** maps a key, gathered from declared parts of a caller's block, to the
** caller's value address; it keeps its own copy of the key bytes, never
** of the value.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* Creation record (56 bytes, zero-filled by the caller). */
struct QoveaaParams {
    uint8_t reserved0[24];        /* 0: 0 */
    int32_t kind;                 /* 24: QOVEAA_KIND_HASHED (0 means the same) */
    int32_t sizeExponent;         /* 28: first bucket count is 2^n, 0..24; 0: from the expected count */
    uint8_t reserved32[24];       /* 32: 0 */
};
static_assert(offsetof(QoveaaParams, kind) == 24);
static_assert(offsetof(QoveaaParams, sizeExponent) == 28);
static_assert(sizeof(QoveaaParams) == 56);

inline constexpr int32_t QOVEAA_KIND_HASHED = 2;   /* the one kind: hashed on the key bytes */

/* Key part types. */
inline constexpr int32_t QOVEAA_PART_NUMERIC   = 1; /* 8-byte double: missing values match by bit pattern, -0 equals 0 */
inline constexpr int32_t QOVEAA_PART_CHARACTER = 2; /* bytes as they are */

/* One key part (16 bytes). */
struct QoveaaKeyPart {
    int32_t length;               /* 0: bytes; 8 for a numeric part */
    int32_t type;                 /* 4: QOVEAA_PART_* */
    int32_t offset;               /* 8: where the part lies in the caller's key block */
    int32_t reserved;             /* 12: 0 */
};
static_assert(sizeof(QoveaaKeyPart) == 16);

/* insert results beside failure statuses. */
inline constexpr int32_t QOVEAA_INSERTED = 0;
inline constexpr int32_t QOVEAA_PRESENT  = 1;  /* the key was there; its old value stays */

/*
** A table. Declare the key (addKeyPart or setKey, any number of parts),
** then end the declaration with setLengths; insert, replace and find work
** only after that. The flags arguments are 0. Not locked: one thread at a
** time.
*/
struct QoveaaTable {
    uint32_t tag;                                                      /* 0: 'aatb' */
    uint32_t reserved;
    void*    host;                                                     /* 8 */
    QovStatus (*destroy)(QoveaaTable* t);                              /* 16: frees the table; its iterators end */
    /* Adds a part; QOV_S_BADARG for a bad part or after setLengths. */
    QovStatus (*addKeyPart)(QoveaaTable* t, const QoveaaKeyPart* part); /* 24 */
    /* One part of keyLength bytes at offset 0: character (nonzero) or numeric. */
    QovStatus (*setKey)(QoveaaTable* t, int32_t keyLength, int32_t character); /* 32 */
    /*
    ** Ends the declaration: keyLength is the size of the caller's key block
    ** (every part must lie inside it), valueLength that of a value (kept
    ** for the caller; values are addresses).
    */
    QovStatus (*setLengths)(QoveaaTable* t, int32_t keyLength, int32_t valueLength); /* 40 */
    /* QOVEAA_INSERTED, QOVEAA_PRESENT (nothing changed) or a failure status. */
    int32_t   (*insert)(QoveaaTable* t, const void* key, void* value, int32_t flags); /* 48 */
    /* Replaces the value under key; QOV_S_EOD when the key is absent. */
    QovStatus (*replace)(QoveaaTable* t, void* value, const void* key, int32_t flags); /* 56 */
    /* *value gets the value under key, or null when absent (still QOV_OK). */
    QovStatus (*find)(QoveaaTable* t, const void* key, int32_t flags, void** value); /* 64 */
    QovStatus (*clear)(QoveaaTable* t);                                /* 72: removes every entry */
    int64_t   (*count)(QoveaaTable* t);                                /* 80: entries held, -1 for a bad table */
    int32_t   valueLength;                                             /* 88: from setLengths */
    int32_t   keyLength;                                               /* 92: from setLengths */
};
static_assert(offsetof(QoveaaTable, insert) == 48);
static_assert(offsetof(QoveaaTable, count) == 80);

/* The record of "qoveaa". */
struct QoveaaExt {
    ExtensionRec base;                                                 /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** A table from a 56-byte record and the expected number of entries
    ** (0: unknown); null for a bad record (another kind, an exponent above
    ** 24, a negative count) or no memory.
    */
    QoveaaTable* (*create)(QoveaaExt* x, const QoveaaParams* params, int64_t expected); /* 80 */
};
static_assert(offsetof(QoveaaExt, create) == 80);

/*
** An iterator over a table, in insertion order. first and next give the
** value of the entry and, when key is not null, the address of the
** table's copy of its key bytes; null at the end, also after the table
** was cleared or destroyed. Entries inserted during a walk are met.
*/
struct QoveaiIterator {
    uint32_t tag;                                                      /* 0: 'aait' */
    uint32_t reserved;
    void*    host;                                                     /* 8 */
    QovStatus (*destroy)(QoveaiIterator* it);                          /* 16 */
    void*     (*first)(QoveaiIterator* it, const void** key);          /* 24 */
    void*     (*next)(QoveaiIterator* it, const void** key);           /* 32 */
};

/* The record of "qoveai". */
struct QoveaiExt {
    ExtensionRec base;                                                 /* 0: tag "nevo", versions 1.0.0 */
    QoveaiIterator* (*create)(QoveaiExt* x, QoveaaTable* table);       /* 80: null for a bad table or no memory */
};
static_assert(offsetof(QoveaiExt, create) == 80);

}  // extern "C"
