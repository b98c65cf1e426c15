/*
** Column information of the grid client (see the header): the global
** position columns, the column-information record and its list block.
*/
#include "client/grid/twvcolinfo.h"

#include <cstring>
#include <strings.h>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"

namespace {

// Builds one numbering over the position and quadratic position variables, stores a column
// selection as indexes into it, and writes both to the grid channel. The numbering is built once,
// from the lists as they stand at that moment, and it points into their records, so both lists
// must be filled first and stay in place afterwards. Setting the record builds the numbering
// before resolving names; sending creates a default record if none was set.
constexpr int32_t kGroup = TWV_MSG_GROUP;

/* The bytes of a 32-byte name without its trailing blanks and NULs. */
int32_t nameLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(sizeof v.name);
    while (n > 0 && (v.name[n - 1] == ' ' || v.name[n - 1] == '\0')) --n;
    return n;
}

// The length is compared after trimming the stored name, so "X" padded to 32 bytes matches "x"
// with length 1 but not "XY".
bool sameName(const NameInfo& v, const char* name, int64_t length) {
    return nameLength(v) == length && strncasecmp(v.name, name, static_cast<size_t>(length)) == 0;
}

template <class T>
T* need(RGRDStr* state, int64_t count) {
    // A count of zero still asks for one element, so a null result means failure and an empty
    // numbering still gets a non-null info array.
    T* p = twvPoolArray<T>(state, count > 0 ? count : 1);
    if (p == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return p;
}

const TwvPosVarSet& list(RGRDStr* state, int32_t k) {
    const TwvPositions& p = state->gridClient.positions;
    return k == 0 ? p.pos : p.quad;
}

}  // namespace

int32_t TwvInitGlbCols(RGRDStr* state) {
    TwvGlobalColumns& g = state->gridClient.columns.global;
    // A non-null info marks the numbering as built, which is why it is assigned only after both
    // lists are mapped.
    if (g.info != nullptr) return 0;
    const TwvPosVarSet* sets[2] = {&list(state, 0), &list(state, 1)};
    const int32_t total = sets[0]->count + sets[1]->count;
    /* the first record of each name, in order of first appearance */
    const NameInfo** first = need<const NameInfo*>(state, total);
    int32_t G = 0;
    for (const TwvPosVarSet* s : sets)
        for (int32_t i = 0; i < s->count; ++i) {
            const NameInfo& v = s->info[i];
            bool seen = false;
            // With positions X, Y and quadratics Y, Z, the second Y is skipped and the order
            // becomes X, Y, Z.
            for (int32_t j = 0; j < G && !seen; ++j) seen = sameName(*first[j], v.name, nameLength(v));
            if (seen) continue;
            first[G++] = &v;
            if (v.attr[0] > g.widest) g.widest = v.attr[0];
        }
    g.count = G;
    for (int32_t k = 0; k < 2; ++k) {
        twvPoolFree(state, g.listIndex[k]);
        g.listIndex[k] = need<int32_t>(state, G);
        twvPoolFree(state, g.perList[k]);
        g.perList[k] = need<const NameInfo*>(state, G);
        for (int32_t j = 0; j < G; ++j) {
            g.listIndex[k][j] = -1;
            g.perList[k][j] = nullptr;
        }
        const TwvPosVarSet& s = *sets[k];
        // For that example the position indexes become 0, 1, -1 and the quadratic ones -1, 0, 1.
        for (int32_t i = 0; i < s.count; ++i)
            for (int32_t j = 0; j < G; ++j)
                if (sameName(*first[j], s.info[i].name, nameLength(s.info[i]))) {
                    g.listIndex[k][j] = i;
                    g.perList[k][j] = &s.info[i];
                    break;
                }
    }
    g.info = need<const NameInfo*>(state, G);
    // Each name came from one of the two lists, so the fallback is non-null whenever the position
    // entry is null.
    for (int32_t j = 0; j < G; ++j) g.info[j] = g.perList[0][j] != nullptr ? g.perList[0][j] : g.perList[1][j];
    twvPoolFree(state, first);
    return 0;
}

int32_t TwvGetGlbColIdxForColList(RGRDStr* state, int32_t count, const TwvColName* names, int32_t** out) {
    if (count <= 0) return 0;
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    twvPoolFree(state, *out);
    *out = need<int32_t>(state, count);
    for (int32_t i = 0; i < count; ++i) {
        int32_t found = -1;
        for (int32_t j = 0; j < g.count && found < 0; ++j)
            if (sameName(*g.info[j], names[i].name, names[i].length)) found = j;
        if (found < 0) {
            xpmlog(kGroup, 610, "%.*s", static_cast<int>(names[i].length), names[i].name);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        (*out)[i] = found;
    }
    return 0;
}

int32_t TwvSetColInfoWithVarList(RGRDStr* state, int32_t count, const TwvColName* names, int32_t limit, int32_t dropFiltered,
                                 int32_t cube, int32_t mode) {
    TwvColumns& c = state->gridClient.columns;
    if (c.record == nullptr) c.record = need<TwvColInfoRecord>(state, 1);
    TwvColInfoRecord& r = *c.record;
    r.limit = limit;
    r.dropFiltered = dropFiltered;
    r.cube = cube;
    r.mode = mode;
    // The name lookup below reads the global columns, so they must exist first.
    TwvInitGlbCols(state);
    // An empty list leaves the earlier count and indexes in force; only the settings change.
    if (count < 1) return 0;
    r.count = count;
    return TwvGetGlbColIdxForColList(state, count, names, &r.indexes);
}

int32_t TwvInitColInfo(RGRDStr* state, const char* const* names, int32_t count, int32_t limit, int32_t dropFiltered,
                       int32_t cube, int32_t mode) {
    TwvColName* list = count >= 1 ? need<TwvColName>(state, count) : nullptr;
    for (int32_t i = 0; i < count; ++i) list[i] = TwvColName{0, static_cast<int64_t>(std::strlen(names[i])), names[i]};
    const int32_t rc = TwvSetColInfoWithVarList(state, count, list, limit, dropFiltered, cube, mode);
    // The record keeps indexes rather than names, so the temporary list can go.
    twvPoolFree(state, list);
    return rc;
}

int32_t TwvSendColInfoListToGrid(RGRDStr* state) {
    TwvColumns& c = state->gridClient.columns;
    if (c.record == nullptr) {
        const int32_t rc = TwvInitColInfo(state, nullptr, 0, 0, 0, -1, 0);
        if (rc != 0) return rc;
    }
    TwvInitGlbCols(state);
    const TwvChannelWriter w{state->gridChannel};
    const TwvGlobalColumns& g = c.global;
    const TwvColInfoRecord& r = *c.record;
    // The block is 2G + 6 integers plus the selected indexes: 14 for three columns with two
    // selected.
    w.i32(g.count);
    w.bytes(g.listIndex[0], 4 * int64_t{g.count});
    w.bytes(g.listIndex[1], 4 * int64_t{g.count});
    w.i32(r.count);
    if (r.count > 0) w.bytes(r.indexes, 4 * int64_t{r.count});
    w.i32(r.limit);
    w.i32(r.dropFiltered);
    w.i32(r.cube);
    w.i32(r.mode);
    return 0;
}
