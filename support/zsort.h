/*
** Sorting: zsqsort (in-place three-way quicksort of fixed-size records),
** qovtwvSort2Vectors and qovtwvSortVector (doubles ascending with missing
** values first, carrying companion arrays) and zsdzqsrt (index-range
** quicksort of doubles with an optional companion). None is stable.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

extern "C" {

/* Comparison of two records: negative, 0 or positive. */
typedef int (*ZsCompare)(const void* left, const void* right);

/*
** Sort count records of size bytes each at base in place with cmp. Counts
** of 0 or 1, a null base or comparison, or a size of 0 do nothing.
*/
void zsqsort(void* base, uint64_t count, uint64_t size, ZsCompare cmp);

/* Order of two doubles: a missing value (NaN) first, two missing values equal; -1, 0 or 1. */
int compareItems(const void* left, const void* right);

/* Sort triple of qovtwvSort2Vectors. */
struct ZsSortTriple {
    double   key;     /* sort key */
    uint64_t first;   /* item of the first companion array (raw bits) */
    uint64_t second;  /* item of the second companion array (raw bits) */
};
static_assert(sizeof(ZsSortTriple) == 24);

/*
** Sort keys ascending (missing values first) and permute the companion
** arrays of 8-byte items (either may be null) in step. *scratch, when given
** and not null, is a caller's buffer of at least count x 24 bytes; without
** one the buffer comes from pool and is stored into *scratch (when scratch
** is given, for the caller to reuse and free) or freed. Returns 0,
** 0x803FC009 when a buffer is needed and pool is null (or keys is null),
** 0x803FC002 when it cannot be allocated; the arrays are then unchanged.
*/
QovStatus qovtwvSort2Vectors(QOVPool* pool, int64_t count, double* keys, void* first,
                             void* second, void** scratch);
/* qovtwvSort2Vectors without the first companion array. */
QovStatus qovtwvSortVector(QOVPool* pool, int64_t count, double* keys, void* companion,
                           void** scratch);

/*
** Sort values[l..r] (inclusive) ascending, moving companion[i] (may be null)
** with values[i]. Returns 0 when sorted, 1 when the 31-range work stack
** overflowed (partly sorted), 0x803FC009 for a null array or a negative l
** with l <= r. The range must hold no missing values.
*/
int32_t zsdzqsrt(double* values, double* companion, int64_t l, int64_t r);

}  // extern "C"
