/*
** The Captain's merge of query results: packed key values of
** sub-portfolios from their level numbers through the class-variable
** levels. The merge, the header block and the result sending call it.
*/
#include "grid/merge/qovcapmerge.h"

#include <cstring>

#include "grid/query/qovrskccvars.h"

namespace {

int64_t stepOf(const CCVarEntry& e) { return e.numeric != 0 ? 8 : (static_cast<int64_t>(e.width) + 7) & ~int64_t{7}; }

/* One variable's value of level into out: the level's value, else the missing value or blanks. */
void packOne(const CCVarLevels* s, int32_t v, int32_t level, uint8_t* out) {
    const CCVarEntry& e = s->v[v];
    const uint8_t* value = qovrskccInt2Key(s, v, level);
    if (value != nullptr && level == CC_LEVEL_ALL && s->allLevelsBytes < e.width) value = nullptr;
    if (value != nullptr) {
        memcpy(out, value, static_cast<size_t>(e.width));
    } else if (e.numeric != 0) {
        memcpy(out, &s->missing, 8);
    } else {
        for (int32_t i = 0; i < e.width; ++i) out[i] = ' ';
    }
}

}  // namespace

int64_t qovcapKeyLength(const CCVarLevels* s, const int32_t* levels) {
    if (s == nullptr || levels == nullptr) return 0;
    int64_t K = 0;
    for (int32_t v = 0; v < s->K; ++v)
        if (levels[v] != CC_LEVEL_NOT_IN_KEY) K += stepOf(s->v[v]);
    return K;
}

void GetKeyValues(const CCVarLevels* s, const int32_t* levels, uint8_t* out) {
    if (s == nullptr || levels == nullptr || out == nullptr) return;
    for (int32_t v = 0; v < s->K; ++v) {
        if (levels[v] == CC_LEVEL_NOT_IN_KEY) continue;
        packOne(s, v, levels[v], out);
        out += stepOf(s->v[v]);
    }
}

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
