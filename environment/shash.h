/*
** Chained hash tables of pointers with a fixed bucket count (the shash
** family) and the block allocator their entries come from (mblock).
** Callers: the library-key tables of path resolution, keyed map lists.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

extern "C" {

/* Hash callback: bucket index of key for a table of `buckets`; keyLength as configured. */
typedef int64_t (*shash_hash_fn)(const void* key, int32_t buckets, int32_t keyLength);
/* Compare callback: 0 when the keys are equal. */
typedef int32_t (*shash_comp_fn)(const void* a, const void* b, int32_t keyLength);

/* Creation parameters of a block allocator. */
struct mblock_config {
    QOVPool* pool;               /* pool, or null: the allocator creates "CMPMBLOCK" */
    int64_t  blockSize;          /* requested block size in bytes */
    int32_t  zeroFill;           /* blocks are zero-filled, and cleared again on reset */
};

/* A block allocator: memory handed out from large blocks, freed all at once. */
struct mblock {
    QOVPool* pool;               /* pool of the blocks */
    int64_t  blockSize;          /* bytes per block: multiple of 8, 1000..100000 */
    int32_t  listCap;            /* slots of the block list (100, doubled when full) */
    int32_t  zeroFill;           /* blocks zero-filled */
    void**   blocks;             /* blocks allocated so far (unused slots null) */
    int32_t  current;            /* index of the current block */
    uint8_t* next;               /* next free byte of the current block */
    int64_t  left;               /* bytes left in the current block */
    uint8_t  ownsPool;           /* the allocator created its pool */
};

mblock* mblock_init(mblock_config* cfg);
/* size bytes (rounded up to 8) from the allocator; null above the block size or without memory. */
void*   mblock_get(mblock* m, int64_t size);
void    mblock_reset(mblock* m);
void    mblock_destroy(mblock* m);

/* Creation parameters of a table. */
struct shash_config {
    QOVPool* pool;               /* pool of the table, its buckets and iterators */
    int32_t  keyLength;          /* 0: NUL-terminated text keys; n > 0: keys of n bytes */
    int64_t  requestedSize;      /* the bucket count is the first listed count above it */
    int32_t  itemsPerBlock;      /* entries per allocator block; raised to at least 10 */
    shash_hash_fn hash;          /* used with compare when both are given */
    shash_comp_fn compare;
    int32_t  caseBlind;          /* without callbacks: nonzero for case-insensitive text keys */
};

/* One chain element (24 bytes). */
struct shash_entry {
    void*        item;           /* the caller's item */
    const void*  key;            /* the caller's key */
    shash_entry* next;           /* next entry of the chain */
};
static_assert(sizeof(shash_entry) == 24);

struct shash_table {
    shash_entry** buckets;       /* first entry of each chain */
    int64_t  bucketCount;        /* fixed at creation */
    int64_t  maxDepth;           /* longest chain any insertion produced */
    int32_t  caseBlind;          /* as given */
    int64_t  emptyBuckets;       /* buckets without entries */
    QOVPool* pool;               /* pool of the table */
    int32_t  keyLength;          /* as given */
    int64_t  itemCount;          /* entries in the table */
    shash_hash_fn hash;          /* hash callback */
    shash_comp_fn compare;       /* compare callback */
    mblock*  alloc;              /* allocator of the entries */
};

struct shash_iterator {
    shash_table* table;          /* table walked */
    int64_t      returned;       /* entries returned so far */
    int64_t      bucket;         /* current bucket index */
    shash_entry* entry;          /* current entry, null before the walk and after its end */
};

/* A counted text key of the varstring callbacks (the first word is not read). */
struct shash_varstring {
    int64_t     capacity;        /* not read */
    int64_t     length;          /* bytes; 0: measured as NUL-terminated */
    const char* text;            /* the characters */
};

int64_t charHash(const void* key, int32_t buckets, int32_t keyLength);
int32_t charComp(const void* a, const void* b, int32_t keyLength);
int64_t charHashU(const void* key, int32_t buckets, int32_t keyLength);
int32_t charCompU(const void* a, const void* b, int32_t keyLength);
int64_t varstringHash(const void* key, int32_t buckets, int32_t keyLength);
int32_t varstringComp(const void* a, const void* b, int32_t keyLength);
int64_t varstringHashU(const void* key, int32_t buckets, int32_t keyLength);
int32_t varstringCompU(const void* a, const void* b, int32_t keyLength);
int64_t intHash(const void* key, int32_t buckets, int32_t keyLength);
int32_t intComp(const void* a, const void* b, int32_t keyLength);

/* 0 with the first listed bucket count above size in *count; 1 (and the last count) past the list. */
int32_t get_larger_prime(int64_t size, int64_t* count);

shash_table* shash_create_table(shash_config* cfg);
shash_table* shash_init_table(QOVPool* pool, int64_t expected, int32_t keyLength);
shash_table* shash_init_varU_table(QOVPool* pool, int64_t expected);
void    shash_delete_table(shash_table* t);
/* 0 stored (new key, or item replaced), 1 for a null argument, 2 without memory. */
int32_t shash_insert_item(shash_table* t, const void* key, void* item);
void*   shash_remove_item(shash_table* t, const void* key);
void*   shash_query_item(shash_table* t, const void* key);
int32_t shash_get_num_items(const shash_table* t);
int32_t shash_get_num_buckets(const shash_table* t);
shash_iterator* shash_create_iterator(shash_table* t);
void    shash_delete_iterator(shash_iterator* it);
void*   shashi_first_item(shash_iterator* it);
void*   shashi_next_item(shash_iterator* it);
const void* shashi_first_key(shash_iterator* it);
const void* shashi_next_key(shash_iterator* it);
void*   shashi_current_item(const shash_iterator* it);
const void* shashi_current_key(const shash_iterator* it);
void    shash_print_summary_diagnostics(const shash_table* t);
void    shash_print_detailed_diagnostics(const shash_table* t);

}  // extern "C"
