/*
** Session-pool helpers of the risk engine's object modules: zeroed
** storage, the bytes of a kept name and freeing a linked chain of nodes.
** Internal to host/riskengine.
*/
#pragma once

#include <cstring>

#include "qov/risk.h"

struct XoTable;

namespace rskpool {

/* The host table "library.member" (or "member") of len bytes opened for reading: 0, or 2. */
int32_t openTable(const char* text, int32_t len, XoTable** out);

/* The session's table of type, made when it has none (the containers' tables are made so); 0, or 1. */
int32_t setUpTable(RiskSession* s, int32_t type);

/* n zeroed bytes from the session pool; null without memory. */
inline void* zalloc(RiskSession* s, uint64_t n) { return s->pool->alloc(s->pool, n, QOV_ALLOC_ZERO); }

/* Bytes of a name the engine keeps: its length, at most 32, 0 without a text. */
inline int64_t nameBytes(const NameValue* nv) {
    const int64_t n = nv != nullptr && nv->text != nullptr ? nv->length : 0;
    return n > RSK_NAME_MAX ? RSK_NAME_MAX : (n < 0 ? 0 : n);
}

/* Return a block to the session pool, or to the second pool that made it; a block of neither is left alone. */
inline void release(RiskSession* s, void* b) {
    if (b == nullptr) return;
    if (s->pool->free(s->pool, b) != QOV_OK && s->pool2 != nullptr) s->pool2->free(s->pool2, b);
}

/*
** Return a linked chain of nodes (each with a next link) to the session
** pool. The chain is turned round first, so that nodes made together in
** one block (in chain order) are all passed before the block's first node
** frees it; the later nodes of such a block are no blocks of the pool and
** are left to it.
*/
template <typename N>
void freeChain(RiskSession* s, N* n) {
    N* back = nullptr;
    while (n != nullptr) {
        N* next = n->next;
        n->next = back;
        back = n;
        n = next;
    }
    while (back != nullptr) {
        N* next = back->next;
        s->pool->free(s->pool, back);
        back = next;
    }
}

/* Name nodes of the environment's kind lists come in shared blocks: they go back onto the session's free list. */
inline void giveKindNames(RiskSession* s, RiskNameNode* n) {
    while (n != nullptr) {
        RiskNameNode* next = n->next;
        n->next = s->freeKindNames;
        s->freeKindNames = n;
        n = next;
    }
}

/* The payload at *payload emptied, or a new zeroed one; null without memory. */
template <typename T>
T* freshPayload(RiskSession* s, void** payload) {
    auto* p = static_cast<T*>(*payload);
    if (p == nullptr) p = static_cast<T*>(zalloc(s, sizeof(T)));
    else *p = T{};
    *payload = p;
    return p;
}

/* A counted text of a payload over its inline storage of cap bytes, copied from nv (null: empty); 1 when it does not fit. */
inline int32_t setText(NameValue* field, char* buf, int64_t cap, const NameValue* nv) {
    const int64_t n = nv != nullptr && nv->text != nullptr ? nv->length : 0;
    if (n < 0 || n > cap) return 1;
    if (n > 0) std::memcpy(buf, nv->text, static_cast<size_t>(n));
    *field = NameValue{cap, n, buf};
    return 0;
}

}  // namespace rskpool
