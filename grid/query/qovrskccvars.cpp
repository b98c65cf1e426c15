/*
** The class-variable map object's CC_REZU writer: the value rezu of every
** class variable of a cube written through the cube file's slice writer.
** Called by the cube file writer for the LEVELS slice.
*/
#include "grid/query/qovrskccvars.h"

#include "grid/cube/qovrcubefile.h"

int64_t qovrskccWriteToGrid(const ClassVarMap* map, CbfWriter* w) {
    if (w == nullptr) return -1;
    cbfFlush(w);
    const uint64_t failedBefore = *w->failed;
    const int64_t at = *w->appendAt;
    const uint64_t start = w->blockBytes;
    cbfF64(w, 0.0);
    const int32_t K = map != nullptr && map->vars != nullptr ? map->K : 0;
    for (int32_t j = 0; j < K; ++j) {
        const ClassVarValues& v = map->vars[j];
        const int32_t n = v.count > 0 ? v.count : 0;
        cbfI32(w, n);
        cbfI32(w, n);
        w->arrayBytes = 0;
        const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(v.width > 0 ? v.width : 0);
        cbfPut(w, v.values, bytes);
        cbfPadArray(w, 8);
    }
    const uint64_t after = w->blockBytes - start - 8;
    const double length = static_cast<double>(after);
    QovStatus st = cbfFlush(w);
    if (st == QOV_OK) st = cbfPatch(w, at, &length, 8);
    if (st != QOV_OK || *w->failed != failedBefore) return -1;
    return static_cast<int64_t>(after);
}
