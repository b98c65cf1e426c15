/*
** The scenario cache's dependencies: which risk factors each pricing,
** counterparty and model method reads, as a bitmap per method, so that a
** stress run can tell, per position and scenario, whether any risk factor
** the position's methods read differs between the scenario and its source.
** Prepared once per run on each active Captain, when the run switches the
** cache on.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct CaptainNode;
struct CpnScenario;
struct NameInfo;
struct QovRskHash;
struct ThreadCtx;

/* What a method (or an instrument record) reads: every risk factor ("all" nonzero), or those of its bitmap. */
struct CacheDeps {
    int32_t  all;
    int32_t  reserved;
    uint8_t* bitmap;            /* bit b: bit (7 - b mod 8) of byte b / 8 */
};
static_assert(sizeof(CacheDeps) == 16);

/* The risk factors of the run by name: bit number, first value's byte offset in a state, values less one. */
struct CacheRfTable {
    QovRskHash*     byName;     /* name (blind to case) -> its NameInfo */
    const NameInfo* vars;       /* the run's market variables; a variable's bit is its index (left unchanged) */
    int32_t         count;      /* R */
    int32_t         bytes;      /* bitmap bytes: (R + 1) / 8 + 1 */
};

/* How a scenario's prices are had, per position. */
enum : int32_t {
    CACHE_PRICE = 0,            /* price every position */
    CACHE_FROM_BASE = 1,        /* copy from the base case where nothing read changed */
    CACHE_FROM_SOURCE = 2,      /* copy from the source scenario where nothing read changed */
};
/* Where the source was found. */
enum : int32_t { CACHE_MATCH_RUN = 1, CACHE_MATCH_RESULT_SET = 2 };

/* One scenario's entry in a pricing thread's cache. */
struct CacheEntry {
    int32_t       kind;             /* CACHE_PRICE, CACHE_FROM_BASE, CACHE_FROM_SOURCE */
    int32_t       match;            /* 0, CACHE_MATCH_RUN, CACHE_MATCH_RESULT_SET */
    CpnScenario*  scenario;
    CpnScenario*  source;           /* CACHE_FROM_SOURCE: the scenario copied from */
    CpnScenario** perCube;          /* with several cubes: per cube the head of its scenario list, else null */
    uint8_t*      changed;          /* bit b: risk factor b differs between the scenario and its reference */
    int32_t       horizonMismatch;  /* 1: a scenario of the source's names had other horizons */
    int32_t       reserved;
};
static_assert(sizeof(CacheEntry) == 48);

/* A pricing thread's scenario cache. */
struct ScenCache {
    ThreadCtx*  owner;
    QOVPool*    pool;               /* the thread's pool */
    int32_t     bytes;              /* bitmap bytes */
    int32_t     capacity;           /* entries allocated */
    int32_t     count;              /* entries built */
    int32_t     noCache;            /* 1: the thread copies nothing */
    CacheEntry* entries;
    uint8_t*    work;               /* what the current position reads */
    const void* workMethod;         /* the pricing method and instrument type the work bitmap was made for */
    const void* workInst;
    int32_t     workAll;            /* 1: the current position reads everything (always priced) */
    int32_t     reserved;
};

/* Bitmap bytes for R risk factors. */
inline int32_t qovrcacheBitmapBytes(int32_t R) { return (R + 1) / 8 + 1; }
inline void qovrcacheSetBit(uint8_t* map, int32_t b) { map[b / 8] = static_cast<uint8_t>(map[b / 8] | (0x80 >> (b % 8))); }
inline bool qovrcacheTestBit(const uint8_t* map, int32_t b) { return (map[b / 8] & (0x80 >> (b % 8))) != 0; }

/*
** The table of count market variables (their byte offsets in attr[1],
** bytes in attr[0]; each one's bit is its index) from pool. The list is
** only read: its attr[4] is the variable's lag count.
** Null when memory runs out.
*/
CacheRfTable* qovrcacheRfTable(QOVPool* pool, const NameInfo* vars, int32_t count, int32_t encoding);
/*
** Sets in map the bit of the risk factor named name[0..len), or, when no
** risk factor has that name and the loader has an array of it, the bit of
** every element that is a risk factor. loader may be null (no arrays).
*/
void qovrcacheMarkName(const CacheRfTable* t, void** loader, const char* name, int32_t len, uint8_t* map);
/*
** Gives every pricing, counterparty and model method of the loader that
** has none a dependency record from the variables it reads. Nothing
** unless the run switches the scenario cache on. 0 or 0x803FC002.
*/
QovStatus qovrcache_prepareMethods(CaptainNode* c);
/*
** The changed bitmap of a scenario against its reference (the base case
** or its source): bit b set when any value of risk factor b differs at any
** of h horizons of V values each. Two missing values are equal; a missing
** and a present one differ.
*/
void qovrcacheChangedBits(const CacheRfTable* t, const double* scenario, const double* reference, int32_t V, int32_t h,
                          uint8_t* changed);
/* True when a position that reads work must be priced under a scenario that changed changed. */
bool qovrcacheMustPrice(const uint8_t* work, const uint8_t* changed, int32_t bytes);
/*
** Builds thread t's cache entry for every added scenario, in list order.
** Only in a stress run with the cache on and added scenarios. 0 or
** 0x803FC002 (the half-built cache discarded).
*/
QovStatus qovrcache_prepareScenarios(ThreadCtx* t);
/* Entry index of cache for scenario s (the notes of every reason not to copy in t's journal). 0 or 0x803FC002. */
QovStatus createScenario(ThreadCtx* t, ScenCache* cache, const CacheRfTable* rf, CpnScenario* s, int32_t index);
/*
** Sets *copied to 1 and fills the thread's price row for scenario s when
** the current position's prices under s can be copied (nothing it reads
** changed between s and its reference); else leaves *copied 0. state is
** the position's row among the thread's rows of the current cube.
*/
void qovrcache_preparePosition(ThreadCtx* t, CpnScenario* s, int32_t state, int32_t* copied);
