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
struct NameInfo;
struct QovRskHash;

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
    const NameInfo* vars;       /* the run's market variables; attr[4] their bit numbers */
    int32_t         count;      /* R */
    int32_t         bytes;      /* bitmap bytes: (R + 1) / 8 + 1 */
};

/* Bitmap bytes for R risk factors. */
inline int32_t qovrcacheBitmapBytes(int32_t R) { return (R + 1) / 8 + 1; }
inline void qovrcacheSetBit(uint8_t* map, int32_t b) { map[b / 8] = static_cast<uint8_t>(map[b / 8] | (0x80 >> (b % 8))); }
inline bool qovrcacheTestBit(const uint8_t* map, int32_t b) { return (map[b / 8] & (0x80 >> (b % 8))) != 0; }

/*
** The table of count market variables (their byte offsets in attr[1],
** bytes in attr[0]; attr[4] becomes each one's bit number) from pool.
** Null when memory runs out.
*/
CacheRfTable* qovrcacheRfTable(QOVPool* pool, NameInfo* vars, int32_t count, int32_t encoding);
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
