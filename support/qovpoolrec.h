/*
** A record at the start of a pool of its own: the pool made through the
** kernel handle, the record zero-filled in it and told its pool, so that
** destroying the pool frees the record. The grid's records that own their
** pool (the netting states, the benchmark root, the pricing program's
** cash-flow and output-variable processors) are made through it.
*/
#pragma once

#include <new>

#include "qov/kernel.h"

/*
** A zeroed T at the start of a new pool named name, made with params and
** journal; T::pool is set to the pool. Null when the pool or the record
** cannot be had (the pool is then destroyed again).
*/
template <typename T>
T* qovPoolRecord(QOVHandle* h, const QOVChar* name, QOVJournal* journal = nullptr,
                 const QOVPoolParams& params = QOVPoolParams{}) {
    QOVPoolParams pp = params;
    QOVPool* pool = h->qovPoolCreate(h, &pp, name, journal);
    if (pool == nullptr) return nullptr;
    void* mem = pool->alloc(pool, sizeof(T), QOV_ALLOC_ZERO);
    if (mem == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    auto* r = new (mem) T{};
    r->pool = pool;
    return r;
}
