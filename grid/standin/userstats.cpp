/*
** Least forms of the compilers of user statistics and distortion
** measures, replaced by the result statistics module qovstats: the
** loader's definitions are taken, and active ones are refused.
*/
#include "grid/standin/standin.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"

namespace {

template <typename T>
QovStatus take(NodeState* ns, int32_t slot, T** list, int32_t* count, const QOVChar* what) {
    *list = nullptr;
    *count = 0;
    auto get = ns->methodInstance != nullptr ? reinterpret_cast<int32_t (*)(void**, T**)>(ns->methodInstance[slot]) : nullptr;
    if (get == nullptr || get(ns->methodInstance, list) != 0) return 0x803FC009u;
    for (const T* e = *list; e != nullptr; e = e->next)
        if (e->active != 0) ++*count;
    return *count == 0 ? QOV_OK : standinRefuse(ns, what);
}

}  // namespace

QovStatus GenerateUserStatFunctions(NodeState* ns, UserStatPrograms* out) {
    return take(ns, RSKU_GETUSERSTATISTICS, &out->list, &out->count, L"user-defined statistics engine");
}

QovStatus GenerateDistortionFunctions(NodeState* ns, DistortionPrograms* out) {
    return take(ns, RSKU_GETDISTORTIONMEASURES, &out->list, &out->count, L"distortion measures engine");
}
