/*
** What the files of the Captain's query engine (module qovrskq) share
** among themselves: the missing value and the release of a query's class
** lists. Not for includers outside the module.
*/
#pragma once

#include <cstdint>
#include <cstring>

#include "grid/query/qovrskq.h"

namespace qovrskq_internal {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

inline double missingValue() {
    double m;
    memcpy(&m, &kMissingBits, 8);
    return m;
}

inline bool isMissing(double x) { return x != x; }

/* The class lists of GatherKeyInfo back to the pool (qovrskq.cpp). */
void freeLists(QOVPool* pool, ClassLists* lists);
/*
** The samples of pricing thread t for nodes nodes in pool: vectors in one
** zero-filled block, per-cube stamps missing; null without memory
** (qovrskq_run.cpp).
*/
ThreadQuerySamples* newSamples(QOVPool* pool, const QueryCubes* q, int32_t t, int32_t states, int32_t nodes,
                               int32_t shape, int32_t kind, const int32_t* classIndex);

}  // namespace qovrskq_internal
