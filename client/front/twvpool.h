/*
** Blocks of the procedure pool as the statement handlers and the
** validation take them: zero-filled arrays of count elements (one element
** at least) and their release. Header only; the callers test for null.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* count zero-filled elements of T from the procedure pool, or null without memory. */
template <typename T>
inline T* twvPoolArray(RGRDStr* state, int64_t count) {
    const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 1;
    return static_cast<T*>(state->procPool->alloc(state->procPool, n * sizeof(T), QOV_ALLOC_ZERO));
}

/* Give a block of the procedure pool back; null is ignored, and so is every block once the pool is destroyed. */
inline void twvPoolFree(RGRDStr* state, void* block) {
    if (block != nullptr && state->procPool != nullptr) state->procPool->free(state->procPool, block);
}
