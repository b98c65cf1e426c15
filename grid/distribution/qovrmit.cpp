/*
** Mitigation data on the grid: the node's store of mitigation
** descriptions, identifier places and rows.
*/
#include "grid/distribution/qovrmit.h"

#include <cctype>
#include <cstring>

#include "qovtwvstat.h"

namespace {

/* A blank-stripped name of at most 32 bytes equal to what (upper case), whatever the case. */
bool named(const NameInfo& v, const char* what) {
    // The name field may fill all 32 bytes without a terminator, so its length is found from the
    // end, dropping blanks and NULs alike.
    int32_t n = 32;
    while (n > 0 && (v.name[n - 1] == ' ' || v.name[n - 1] == 0)) --n;
    // Equal lengths are needed before the loop: they keep what[i] inside the literal and refuse
    // MITIGANT_ID (11) for MITIGANTID (10).
    if (n != static_cast<int32_t>(strlen(what))) return false;
    for (int32_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(v.name[i])) != what[i]) return false;
    return true;
}

}  // namespace

MitStore* mitStoreOf(NodeState* ns) {
    if (ns == nullptr) return nullptr;
    if (ns->mit == nullptr) {
        auto* s = static_cast<MitStore*>(ostrelAlloc(ns, sizeof(MitStore)));
        if (s == nullptr) return nullptr;
        // Offset 0 is a valid place, the first field of a row, so absence needs -1 and
        // zero-filling is not enough.
        s->exposureOffset = s->mitigantOffset = s->typeOffset = -1;
        s->buck.exposureOffset = s->buck.mitigantOffset = -1;
        ns->mit = s;
    }
    return ns->mit;
}

void mitFindPlaces(MitStore* s, int32_t which) {
    s->exposureOffset = s->mitigantOffset = s->typeOffset = -1;
    s->exposureLength = s->mitigantLength = s->typeLength = 0;
    // The scan has no early exit, which is what lets a later match overwrite an earlier one.
    for (int32_t i = 0; i < s->varCount; ++i) {
        const NameInfo& v = s->vars[i];
        // MIT_PLACE_ANY passes both inequality tests, so either name sets the same exposure place.
        const bool exposure = (which != MIT_PLACE_NETTING && named(v, "EXPOSUREID")) ||
                              (which != MIT_PLACE_EXPOSURE && named(v, "NETTINGSETID"));
        if (exposure) {
            s->exposureOffset = v.attr[1];
            s->exposureLength = v.attr[0];
        } else if (named(v, "MITIGANTID")) {
            s->mitigantOffset = v.attr[1];
            s->mitigantLength = v.attr[0];
        } else if (which == MIT_PLACE_ANY && named(v, "MITIGATIONTYPE")) {
            s->typeOffset = v.attr[1];
            s->typeLength = v.attr[0];
        }
    }
}

// The new copy is complete before the old list is freed, so a failed allocation leaves the store
// unchanged. A count of 0 or less empties the list. The places are not recomputed here;
// mitFindPlaces has to run afterwards.
QovStatus mitKeepVars(NodeState* ns, MitStore* s, const NameInfo* vars, int32_t count) {
    NameInfo* copy = nullptr;
    if (count > 0) {
        copy = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(count)));
        if (copy == nullptr) return QOV_S_NOMEM;
        memcpy(copy, vars, sizeof(NameInfo) * static_cast<size_t>(count));
    }
    ostrelFree(ns, s->vars);
    s->vars = copy;
    s->varCount = copy != nullptr ? count : 0;
    return QOV_OK;
}

// Does nothing for a pool block, whose pointer and counts stay as they are. A second call also
// returns early, since rows is null by then.
void mitRelease(NodeState* ns) {
    MitStore* s = ns != nullptr ? ns->mit : nullptr;
    if (s == nullptr || s->rows == nullptr || s->diskCached == 0) return;
    // The deallocator takes the block's size, so rowBytes must still hold it here and is cleared
    // only afterwards.
    qovtwvDeallocWithDiskCache(&ns->base, ns->base.pool, s->rows, s->rowBytes, 0, 0, QOVTWV_CACHE_MITIGATION);
    s->rows = nullptr;
    s->rowBytes = 0;
    s->capacity = s->rowCount = 0;
    s->diskCached = 0;
}
