/*
** Making and ending an extension record: the record is taken zero-filled
** from a host pool created for it, and its destroy entry destroys that pool
** (which frees the record). Used by the factories of every extension.
*/
#pragma once

#include "qov/extension.h"

/*
** Creates a pool named poolName through the kernel handle (all-zero pool
** parameters, the given journal) and takes a zero-filled record of size
** bytes from it; fills tag, pool, the two version getters and destroy.
** Returns null when the pool or the record cannot be had; the pool is then
** destroyed again. The caller writes any failure to its journal.
*/
ExtensionRec* qovExtRecordCreate(QOVHandle* h, QOVJournal* j, const QOVChar* poolName,
                                 uint64_t size, uint32_t tag, QovVersionGetter getReqVersion,
                                 QovVersionGetter getVersion, QovStatus (*destroy)(ExtensionRec*));

/* Destroys the record's pool, which frees the record; 0x803FC009 for a null record. */
QovStatus RealDestroy(ExtensionRec* rec);

/* Writes a.b.c into the three outputs (any may be null); returns 0. */
QovStatus qovExtWriteVersion(int64_t* major, int64_t* minor, int64_t* patch, int64_t a, int64_t b,
                             int64_t c);

/* A version getter that writes a.b.c: the host level a factory needs, or its own version. */
template <int64_t A, int64_t B, int64_t C>
QovStatus qovExtVersionOf(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    return qovExtWriteVersion(major, minor, patch, A, B, C);
}

/*
** The record of an instance factory (tag QOV_TAG_NEVO, host level 7.1.1,
** version 1.0.0) whose own part Own follows the base record: the caller
** word (80) holds j, then its CreateInstance (88) and DestroyInstance (96).
** Made by qovExtRecordCreate without a journal in a pool named poolName;
** null when it cannot be had.
*/
template <typename Own>
ExtensionRec* qovExtInstanceFactoryRecord(QOVHandle* h, QOVJournal* j, const QOVChar* poolName,
                                          decltype(Own::CreateInstance) create,
                                          decltype(Own::DestroyInstance) destroy) {
    ExtensionRec* rec = qovExtRecordCreate(h, nullptr, poolName, sizeof(Own), QOV_TAG_NEVO, qovExtVersionOf<7, 1, 1>,
                                           qovExtVersionOf<1, 0, 0>, RealDestroy);
    if (rec == nullptr) return nullptr;
    auto* own = reinterpret_cast<Own*>(rec);
    own->callerData = reinterpret_cast<void*>(j);
    own->CreateInstance = create;
    own->DestroyInstance = destroy;
    return rec;
}
