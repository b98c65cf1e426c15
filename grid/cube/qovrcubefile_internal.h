/*
** The helpers the pieces of the cube file writer share: its statuses, a
** slice writer's opening, the context's pool, a kind's descriptor and
** details, a byte map and a utility file's completion. Only the
** qovrcubefile*.cpp files include it.
*/
#pragma once

#include <cstdint>

#include "grid/cube/qovrcubefile.h"

namespace qovrcubefile {

inline constexpr QovStatus kNoMemory = 0x803FC002u;
inline constexpr QovStatus kFailed = 0x803FC009u;

/* A writer on slice s of c, its block count starting at start. */
void openWriter(CbfWriter* w, CubeFileContext* c, int32_t s, uint64_t start = 0);
void* poolAlloc(CubeFileContext* c, uint64_t bytes);
/* The descriptor of kind for writing: TWVS4_DBLK_NO_WRITE without a context, TWVS4_DBLK_NOT_AVAIL without one. */
QovStatus descOf(CubeFileContext* c, int32_t kind, DataBlockDesc** out);

template <typename D>
D* detailsOf(const CubeFileContext* c, int32_t kind) {
    const DataBlockDesc* d = c->blocks[kind];
    return d != nullptr ? static_cast<D*>(d->details) : nullptr;
}

/* A byte map of n bytes and zeros up to the next multiple of 8 (all zeros without one). */
void putMap(CbfWriter* w, const uint8_t* map, int64_t n);
/* Finish the file's pending writes and take its length; the completing operation's status. */
QovStatus completeFile(QovIoeFile* f, int64_t* length);

}  // namespace qovrcubefile
