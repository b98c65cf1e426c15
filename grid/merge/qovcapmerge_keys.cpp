/*
** The packed key values of sub-portfolios from their level numbers through
** the class-variable levels, the result sizing helpers, the header block in
** its block form and the threads' sample rows. The merge, the query paths
** and the result sending call them.
*/
#include "grid/merge/qovcapmerge.h"

#include <cstring>

#include "grid/query/qovrskq.h"

#include "grid/merge/qovcapmerge_internal.h"

using namespace qovcapmerge;

namespace qovcapmerge {

// Bytes a variable takes in a packed key: 8 for a numeric one, else its width rounded up to a
// multiple of 8, so width 5 takes 8 and width 9 takes 16. Key lengths and write positions both
// come from here, which keeps them in agreement.
int64_t stepOf(const CCVarEntry& e) { return e.numeric != 0 ? 8 : (static_cast<int64_t>(e.width) + 7) & ~int64_t{7}; }

/* One variable's value of level into out: the level's value, else the missing value or blanks. */
void packOne(const CCVarLevels* s, int32_t v, int32_t level, uint8_t* out) {
    const CCVarEntry& e = s->v[v];
    const uint8_t* value = qovrskccInt2Key(s, v, level);
    // The copy below takes e.width bytes, so an all-levels value with fewer bytes is dropped and
    // packs as missing or blanks.
    if (value != nullptr && level == CC_LEVEL_ALL && s->allLevelsBytes < e.width) value = nullptr;
    if (value != nullptr) {
        memcpy(out, value, static_cast<size_t>(e.width));
    } else if (e.numeric != 0) {
        memcpy(out, &s->missing, 8);
    } else {
        // Just e.width bytes are written; the padding up to stepOf keeps what the buffer held,
        // which is why fillDSClassBlock clears its buffer first.
        for (int32_t i = 0; i < e.width; ++i) out[i] = ' ';
    }
}

}  // namespace qovcapmerge

// A numeric variable, a character one of width 10 and one not in the key give 8 + 16 + 0 = 24.
int64_t qovcapKeyLength(const CCVarLevels* s, const int32_t* levels) {
    if (s == nullptr || levels == nullptr) return 0;
    int64_t K = 0;
    for (int32_t v = 0; v < s->K; ++v)
        if (levels[v] != CC_LEVEL_NOT_IN_KEY) K += stepOf(s->v[v]);
    return K;
}

// A variable not in the key leaves no gap: the later ones move up. out needs the room
// qovcapKeyLength gives for the same levels.
void GetKeyValues(const CCVarLevels* s, const int32_t* levels, uint8_t* out) {
    if (s == nullptr || levels == nullptr || out == nullptr) return;
    for (int32_t v = 0; v < s->K; ++v) {
        if (levels[v] == CC_LEVEL_NOT_IN_KEY) continue;
        packOne(s, v, levels[v], out);
        out += stepOf(s->v[v]);
    }
}

// An entry of -1 takes the next unused level of grouping, any other entry is itself the level:
// classIndex {-1, 3, -1} with grouping {5, 2} packs levels 5, 3, 2. grouping therefore needs one
// element per -1 entry.
void GetKeyValuesCompacted(const CCVarLevels* s, const int32_t* classIndex, const int32_t* grouping, uint8_t* out) {
    if (s == nullptr || classIndex == nullptr || out == nullptr) return;
    int32_t g = 0;
    for (int32_t v = 0; v < s->K; ++v) {
        const int32_t entry = classIndex[v];
        if (entry == CC_LEVEL_NOT_IN_KEY) continue;
        const int32_t level = entry == -1 ? (grouping != nullptr ? grouping[g++] : -1) : entry;
        packOne(s, v, level, out);
        out += stepOf(s->v[v]);
    }
}

// 12 values of 3 variables over 2 horizons give V = 6 and 2 sub-portfolios; *perSubport is set
// even when the result is 0.
int32_t QueryNumSubports(int32_t values, int32_t outVars, int32_t horizons, int32_t* perSubport) {
    const int32_t V = (outVars > 0 ? outVars : 0) * (horizons > 1 ? horizons : 1);
    if (perSubport != nullptr) *perSubport = V;
    return V > 0 && values > 0 ? values / V : 0;
}

// a takes precedence over b, and the b form leaves the horizons out: with M = 4, H = 2 and outVars
// = 3, a = 3 gives 24, b = 6 alone gives 8.
int64_t GetNumMtmOnlyVals(int32_t kind, int32_t M, int32_t H, int32_t outVars, int32_t a, int32_t b, int32_t flag) {
    if ((kind != 0 && kind != 1 && kind != 3) || M <= 0 || (kind == 3 && flag != 0)) return 0;
    const int64_t h = H > 1 ? H : 1;
    if (a > 0) return static_cast<int64_t>(a) * h * M;
    if (b > 0) return outVars > 0 ? static_cast<int64_t>(b / outVars) * M : 0;
    return h * M;
}

// Must compute the same size as SendHeaders, because SendMergedResultsToGen takes the key buffer
// from this result before its turn starts.
int64_t HeaderKeyBytes(const CCVarLevels* s, int32_t participating, int32_t N, int32_t V, const int32_t* levels,
                       int32_t noKeys) {
    const int32_t n = N > 0 ? N : 0;
    const int32_t subports = V > 0 ? n / V : 0;
    const int64_t K = participating > 0 && noKeys == 0 && n > 0 ? qovcapKeyLength(s, levels) : 0;
    return K * subports;
}

QovStatus SendHeaders(const CCVarLevels* s, QOVPool* pool, int32_t participating, int32_t dest, int32_t N, int32_t V,
                      const void* rows, int64_t rowSize, const int32_t* levels, int32_t CV, int32_t noKeys,
                      uint8_t* keyBuffer) {
    const GridFunctionSlots* g = ostrelTable();
    const int32_t n = N > 0 ? N : 0;
    const int32_t subports = V > 0 ? n / V : 0;
    // The first row's levels set the key length for all sub-portfolios, so each must have the same
    // variables in its key or the K-byte slots would not fit.
    const int64_t K = participating > 0 && noKeys == 0 && n > 0 ? qovcapKeyLength(s, levels) : 0;
    uint8_t* keys = nullptr;
    if (K > 0 && subports > 0) {
        keys = keyBuffer != nullptr
                   ? keyBuffer
                   : static_cast<uint8_t*>(
                         pool->alloc(pool, static_cast<uint64_t>(K) * static_cast<uint64_t>(subports), QOV_ALLOC_ZERO));
        // Leaves before the first send, so dest has received no part of the block.
        if (keys == nullptr) return QOV_S_NOMEM;
        // The first row of each sub-portfolio stands for it: with V = 6 and CV = 2, p = 1 reads
        // from levels + 12.
        for (int32_t p = 0; p < subports; ++p)
            GetKeyValues(s, levels + static_cast<int64_t>(p) * V * CV, keys + static_cast<int64_t>(p) * K);
    }
    QovStatus first = QOV_OK;
    // The send is keep's argument, so later sends still run after a failure; the first failing
    // status is the one returned.
    auto keep = [&first](QovStatus st) {
        if (first == QOV_OK) first = st;
    };
    const int32_t k32 = static_cast<int32_t>(K), one = 1, all = -1;
    keep(ostrel_MPI_Send(&k32, 1, g->typeInt32, dest, 0, g->commWorld));
    keep(ostrel_MPI_Send(&one, 1, g->typeInt32, dest, 0, g->commWorld));
    keep(ostrel_MPI_Send(rows, static_cast<int64_t>(n) * rowSize, g->typeByte, dest, 0, g->commWorld));
    keep(ostrel_MPI_Send(&all, 1, g->typeInt32, dest, 0, g->commWorld));
    keep(ostrel_MPI_Send(levels, static_cast<int64_t>(n) * (CV > 0 ? CV : 0), g->typeInt32, dest, 0, g->commWorld));
    if (keys != nullptr) {
        keep(ostrel_MPI_Send(keys, K * subports, g->typeByte, dest, 0, g->commWorld));
        // A caller's keyBuffer stays the caller's; only a buffer taken here is freed.
        if (keys != keyBuffer) pool->free(pool, keys);
    }
    return first;
}

// All rows share one block, so a row cannot be freed by itself. A count of 0 or less still gives
// one row, and without valuesPerNode the row pointers stay null.
QovStatus AllocSamples(QOVPool* pool, ThreadQuerySamples* s, int32_t count) {
    if (pool == nullptr || s == nullptr) return 0x803FC009u;
    const int32_t n = count > 0 ? count : 1;
    auto** rows = static_cast<double**>(pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(double*), QOV_ALLOC_ZERO));
    if (rows == nullptr) return QOV_S_NOMEM;
    if (s->valuesPerNode > 0) {
        auto* block = static_cast<double*>(
            pool->alloc(pool, static_cast<uint64_t>(n) * static_cast<uint64_t>(s->valuesPerNode) * 8, QOV_ALLOC_ZERO));
        if (block == nullptr) {
            pool->free(pool, rows);
            return QOV_S_NOMEM;
        }
        for (int32_t i = 0; i < n; ++i) rows[i] = block + static_cast<int64_t>(i) * s->valuesPerNode;
    }
    // Set only once both allocations have succeeded, so a failure leaves s as it was.
    s->vectors = rows;
    s->nodes = n;
    return QOV_OK;
}

// With baseOffset 8 and tail 2, values 0 to 7 are added with a last argument of 0, then 8 and 9
// with 1.
void AddSampleRow(double* row, const double* received, int64_t baseOffset, int64_t tail) {
    if (row == nullptr || received == nullptr) return;
    qovrskAddQueryValues(row, received, baseOffset, 0);
    if (tail > 0) qovrskAddQueryValues(row + baseOffset, received + baseOffset, tail, 1);
}
