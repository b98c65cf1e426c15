/*
** The output-variable counts of a query kind, from the node state alone:
** the client's list in its order, the Captains' derived list, the plain
** variables that density and pre-pass queries leave out, and the
** sensitivity variables of a sensitivity query. Compiled into the method
** runtime too, whose query functions count the same way.
*/
#include "grid/node/ostrel.h"

namespace {

enum : int32_t { KIND_STATISTICS = 0, KIND_VALUES = 1, KIND_DENSITY = 2, KIND_PREPASS = 3, KIND_RFIM = 4, KIND_SENSITIVITY = 6 };

int32_t clientCount(const NodeState* ns) { return ns != nullptr && ns->outVars != nullptr && ns->outVarCount > 0 ? ns->outVarCount : 0; }

int32_t captainCount(const NodeState* ns) {
    return ns != nullptr && ns->query.captainVars != nullptr && ns->query.captainVarCount > 0 ? ns->query.captainVarCount : 0;
}

int32_t sensitivityCount(const NodeState* ns) {
    return ns != nullptr && ns->query.sensitivityVars != nullptr && ns->query.sensitivityVarCount > 0
               ? ns->query.sensitivityVarCount
               : 0;
}

}  // namespace

const NameInfo* GetClientOutVars(const NodeState* ns) { return ns != nullptr ? ns->outVars : nullptr; }

int32_t GetCpnQryOutVars(const NodeState* ns, int32_t kind, const NameInfo** out) {
    if (out != nullptr) *out = ns != nullptr ? ns->query.captainVars : nullptr;
    return GetCpnQryNumOutVars(ns, kind);
}

int32_t GetCpnQryNumOutVars(const NodeState* ns, int32_t kind) {
    return kind == KIND_SENSITIVITY ? sensitivityCount(ns) : captainCount(ns);
}

int32_t GetClientQryNumOutVars(const NodeState* ns, int32_t kind) {
    switch (kind) {
    case KIND_STATISTICS:
    case KIND_VALUES: return clientCount(ns);
    case KIND_DENSITY:
    case KIND_PREPASS: {
        const int32_t plain = ns != nullptr && ns->plainVarCount > 0 ? ns->plainVarCount : 0;
        const int32_t n = clientCount(ns) - plain;
        return n > 0 ? n : 0;
    }
    case KIND_RFIM: return captainCount(ns);
    case KIND_SENSITIVITY: return sensitivityCount(ns);
    default: return 0;
    }
}

int32_t GetQryNumOutVarsInCtx(const NodeState* ns, int32_t kind) {
    if (kind == KIND_SENSITIVITY) return sensitivityCount(ns);
    return ns != nullptr && ns->isGeneral != 0 ? clientCount(ns) : captainCount(ns);
}

int32_t GetQueryRowsToClient(const NodeState* ns, int32_t kind, int32_t rows) {
    if (kind == KIND_RFIM || kind == KIND_SENSITIVITY) return rows;
    const int32_t per = GetCpnQryNumOutVars(ns, kind);
    if (per <= 0) return 0;
    const int64_t n = static_cast<int64_t>(GetClientQryNumOutVars(ns, kind)) * (rows / per);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}
