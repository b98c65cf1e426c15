/*
** The helpers the two halves of the cube file reader share: the pool
** arrays of a context and the look-up of a kind's descriptor for reading.
** Only the qovrcbfload*.cpp files include it.
*/
#pragma once

#include <cstdint>

#include "grid/cube/qovrcubefile.h"

namespace qovrcbfload {

inline void* zalloc(CubeFileContext* c, uint64_t bytes) {
    return c->pool->alloc(c->pool, bytes > 0 ? bytes : 1, QOV_ALLOC_ZERO);
}

template <typename T>
T* zarray(CubeFileContext* c, uint64_t n) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes)) return nullptr;
    return static_cast<T*>(zalloc(c, bytes));
}

/* The descriptor of kind for reading (the look-up rule of the context's partitions). */
QovStatus lookUp(const CubeFileContext* c, int32_t kind, DataBlockDesc** out);

}  // namespace qovrcbfload
