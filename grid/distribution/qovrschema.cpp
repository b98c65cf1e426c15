/*
** Schemas on the grid: the extended class-variable list of step 33, the
** class variables that level keys and benchmark keys index. Called by the
** step dispatchers.
*/
#include "grid/distribution/qovrschema.h"

#include <cstring>

namespace {

constexpr uint32_t kClassVarFlag = 0x20000000u;

}  // namespace

/* A foreign key of the joint list: its variable in the extended list. */
struct SchemaForeignKey {
    int32_t  primaryKey;        /* class index of the primary key of the first defining schema */
    int32_t  variable;          /* index in the extended class-variable list */
    NameInfo foreignVar;        /* the foreign-key column as the first defining schema has it */
    const SchemaForeignKey* next; /* next entry of the list */
};

QovStatus crossClassVars(NodeState* ns, int32_t* count, NameInfo** out) {
    *count = 0;
    *out = nullptr;
    const int32_t rt = ns->options.runType;
    const bool stored = rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY;
    if (stored) {
        const int32_t n = ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
        *count = n;
        *out = n > 0 ? ns->nameInfo : nullptr;
        return QOV_OK;
    }
    int32_t n = 0;
    for (int32_t i = 0; ns->posVars != nullptr && i < ns->posVarCount; ++i)
        n += (static_cast<uint32_t>(ns->posVars[i].attr[3]) & kClassVarFlag) != 0;
    if (n == 0) return QOV_OK;
    auto* list = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(n)));
    auto* owner = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(n)));
    if (list == nullptr || owner == nullptr) {
        ostrelFree(ns, list);
        ostrelFree(ns, owner);
        return QOV_S_NOMEM;
    }
    /* each at its class index where that is one of 0 .. n - 1 and still free, the others in the free places */
    for (int32_t k = 0; k < n; ++k) owner[k] = -1;
    for (int32_t i = 0; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        const int32_t at = v.attr[2];
        if ((static_cast<uint32_t>(v.attr[3]) & kClassVarFlag) != 0 && at >= 0 && at < n && owner[at] < 0) owner[at] = i;
    }
    for (int32_t i = 0, next = 0; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        const int32_t at = v.attr[2];
        if ((static_cast<uint32_t>(v.attr[3]) & kClassVarFlag) == 0 || (at >= 0 && at < n && owner[at] == i)) continue;
        while (next < n && owner[next] >= 0) ++next;
        if (next < n) owner[next] = i;
    }
    for (int32_t k = 0; k < n; ++k) list[k] = ns->posVars[owner[k]];
    ostrelFree(ns, owner);
    *count = n;
    *out = list;
    return QOV_OK;
}

QovStatus FinalizeKeys4Schemas(const OSTREL_OPTIONS*, QOVPool* pool, int32_t crossCount, NameInfo* crossVars,
                               int32_t fkCount, const SchemaForeignKey* fkList, int32_t* extendedCount,
                               NameInfo** extended) {
    if (fkCount <= 0 || fkList == nullptr) {
        *extendedCount = crossCount;
        *extended = crossVars;
        return QOV_OK;
    }
    const uint64_t n = static_cast<uint64_t>(crossCount) + static_cast<uint64_t>(fkCount);
    auto* list = static_cast<NameInfo*>(pool->alloc(pool, sizeof(NameInfo) * n, QOV_ALLOC_ZERO));
    if (list == nullptr) return QOV_S_NOMEM;
    if (crossCount > 0) std::memcpy(list, crossVars, sizeof(NameInfo) * static_cast<size_t>(crossCount));
    int32_t k = crossCount;
    for (const SchemaForeignKey* f = fkList; f != nullptr && k < static_cast<int32_t>(n); f = f->next) list[k++] = f->foreignVar;
    *extendedCount = k;
    *extended = list;
    return QOV_OK;
}

QovStatus ostrelSchemaKeys(NodeState* ns) {
    int32_t n = 0;
    NameInfo* cross = nullptr;
    QovStatus st = crossClassVars(ns, &n, &cross);
    if (st != QOV_OK) return st;
    return FinalizeKeys4Schemas(&ns->options, ns->base.pool, n, cross, 0, nullptr, &ns->keyVarCount, &ns->keyVars);
}
