/*
** Session-pool helpers of the risk engine's object modules: zeroed
** storage and freeing a linked chain of nodes. Internal to host/riskengine.
*/
#pragma once

#include "qov/risk.h"

namespace rskpool {

/* n zeroed bytes from the session pool; null without memory. */
inline void* zalloc(RiskSession* s, uint64_t n) { return s->pool->alloc(s->pool, n, QOV_ALLOC_ZERO); }

/* Return a linked chain of nodes (each with a next link) to the session pool. */
template <typename N>
void freeChain(RiskSession* s, N* n) {
    while (n != nullptr) {
        N* next = n->next;
        s->pool->free(s->pool, n);
        n = next;
    }
}

}  // namespace rskpool
