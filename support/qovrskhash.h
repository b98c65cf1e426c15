/*
** Hash tables with an insertion-order iterator (QovRskHash, QovRskIter) and
** the byte-group hash qovcmp_zhash. Nearly every module keeps its name
** look-ups in one of these tables; keys are held by reference and every
** block comes from one host pool.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"
#include "qovnls.h"

extern "C" {

/* Varying-string descriptor: the key form of the _vs operations. */
struct QovRskVs {
    uint64_t    reserved;     /* not read by the table */
    int64_t     length;       /* key length in bytes */
    const char* bytes;        /* address of the key bytes */
};
static_assert(sizeof(QovRskVs) == 24);

/* One entry; fields in this order, the last two are look-up caches. */
struct QovRskEntry {
    void*        value;       /* caller's value */
    QovRskEntry* chain;       /* next entry in the same bucket */
    QovRskEntry* next;        /* next entry in insertion order */
    QovRskEntry* prev;        /* previous entry in insertion order */
    const void*  key;         /* caller's key: narrow text, wide text or descriptor */
    int64_t      keyLen;      /* key length (bytes, or characters for wide keys) */
    uint64_t     hash;        /* full 64-bit hash of the key (upper-cased when ignoring case) */
};

/* The table record, allocated zero-filled from its pool. */
struct QovRskHash {
    int32_t       bucketCount;  /* fixed at creation, at least 1 */
    QovRskEntry** buckets;      /* bucketCount chain heads */
    QOVPool*      pool;         /* pool of the table, its buckets and entries */
    int32_t       ownsPool;     /* 1: the table created its pool */
    int32_t       keyLength;    /* fixed key length; 0 or less: NUL-terminated keys */
    int32_t       ignoreCase;   /* 1: keys compare ignoring case */
    QovnlsNarrowFold fold;      /* case-folding object and its transcoders, all null: ASCII rule */
    void*         scratch;      /* upper-cased copy of a key longer than 1,024 units */
    int32_t       scratchCap;   /* capacity of scratch in bytes */
    QovRskEntry*  first;        /* first entry in insertion order */
    QovRskEntry*  last;         /* last entry in insertion order */
    int64_t       count;        /* number of entries */
    uint64_t serial; /* unique in the process; new at creation and at every insertion, replacement or removal */
};

/* Iterator over a table in insertion order. */
struct QovRskIter {
    QovRskHash*  table;       /* table walked */
    QovRskEntry* current;     /* current entry; null before the first step and after the end */
    QOVPool*     pool;        /* pool the iterator came from */
};

/* Bucket count for an expected number of entries (one of 72 sizes, or 23). */
int32_t qovrsk_hashsize(int32_t expected);

/*
** New table in pool (null: an unnamed pool of its own, destroyed with the
** table). keyLength > 0 fixes the key length (bytes, or characters for wide
** keys); 0 or less means NUL-terminated keys. Null when out of memory or
** when bucketCount < 1.
*/
QovRskHash* qovrsk_hashcreate(QOVPool* pool, int32_t bucketCount, int32_t keyLength);
/* As qovrsk_hashcreate, ignoring case; encoding > 0 asks the language service for a case-folding object. */
QovRskHash* qovrsk_hashcreateIgnoreCase(QOVPool* pool, int32_t bucketCount, int32_t keyLength,
                                        int32_t encoding);

/*
** Insert or replace. Returns 0 when stored, 1 when out of memory (or when
** the table or key is null); the table is then unchanged. *previous (when
** given) receives the value replaced, or null for a new key.
*/
int32_t qovrsk_hashinsert2(QovRskHash* t, void* value, const char* key, void** previous);
int32_t qovrsk_hashinsert_qov2(QovRskHash* t, void* value, const QOVChar* key, void** previous);
int32_t qovrsk_hashinsert_vs2(QovRskHash* t, void* value, const QovRskVs* key, void** previous);

/* Value stored under key, or null when absent. */
void* qovrsk_hashfind(QovRskHash* t, const char* key);
void* qovrsk_hashfind_qov(QovRskHash* t, const QOVChar* key);
void* qovrsk_hashfind_vs(QovRskHash* t, const QovRskVs* key);

/* Remove the key's entry and return its value; null when absent. Key and value are not freed. */
void* qovrsk_hashremove(QovRskHash* t, const char* key);
void* qovrsk_hashremove_qov(QovRskHash* t, const QOVChar* key);
void* qovrsk_hashremove_vs(QovRskHash* t, const QovRskVs* key);

/* The table's serial (0 for a null table): equal serials of one table mean equal contents. */
uint64_t qovrsk_hashserial(const QovRskHash* t);

/* Number of entries (0 for a null table). */
int64_t qovrsk_hashcount(QovRskHash* t);
/* Free the table (its own pool with everything in it, or its blocks). Null is ignored. */
void qovrsk_hashdelete(QovRskHash* t);

/*
** Bucket index of a key under the table's case rule; length 0 or less means
** NUL-terminated. -1 when the table or key is null or when the upper-cased
** copy of a long key could not be allocated.
*/
int64_t qovrsk_hashitemChar(const char* key, int32_t length, QovRskHash* t);
int64_t qovrsk_hashitemQovchar(const QOVChar* key, int64_t length, QovRskHash* t);

/* Iterator in the table's pool (or in pool when given); null when out of memory. */
QovRskIter* qovrsk_itercreate(QovRskHash* t);
QovRskIter* qovrsk_itercreate2(QovRskHash* t, QOVPool* pool);
/* Value of the first entry in insertion order; null when empty. */
void* qovrsk_iterfirst(QovRskIter* it);
/* Value of the next entry; null at the end and on every later call. */
void* qovrsk_iternext(QovRskIter* it);
/* Key of the current entry, null when there is none. */
const void* qovrsk_itercurkey(QovRskIter* it);
/* Free the iterator into its pool. Null is ignored. */
void qovrsk_iterdelete(QovRskIter* it);

/*
** Byte-group hash: 8-byte groups read big-endian, XOR-ed, modulo size.
** 0 for length 0 or less and for size 0 or less.
*/
uint64_t qovcmp_zhash(const void* bytes, int32_t size, int32_t length);
/* Table size for qovcmp_zhash: the smallest listed size not below expected. */
int32_t qovcmp_zhashsz(int32_t expected);
/* value modulo size (0 for size 0). */
uint32_t qovcmp_zhashp(uint32_t value, uint32_t size);

}  // extern "C"
