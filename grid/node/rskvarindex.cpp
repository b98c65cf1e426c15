/*
** Look-ups of the grid node in the method extension's instance through
** its operation slots: variable level, transformation methods, encoding.
** Step 23, the states-only set-up and the Monte Carlo settings call them.
*/
#include "grid/node/rskvarindex.h"

#include "methods/qovrskutil.h"

int32_t rskVarLevel(void** inst, const char* name, int32_t len) {
    if (inst == nullptr || inst[RSKU_FINDVAR] == nullptr) return -1;
    using FindVar = RfVarSpec* (*)(void**, const char*, int32_t);
    const RfVarSpec* found = reinterpret_cast<FindVar>(inst[RSKU_FINDVAR])(inst, name, len);
    return found != nullptr ? found->measurementLevel : -1;
}

int32_t rskHasRftMethods(void** inst) {
    if (inst == nullptr || inst[RSKU_HASRFTMETHODS] == nullptr) return 0;
    return reinterpret_cast<int32_t (*)(void**)>(inst[RSKU_HASRFTMETHODS])(inst) != 0 ? 1 : 0;
}

int32_t rskEncoding(void** inst) {
    if (inst == nullptr || inst[RSKU_GETENCODING] == nullptr) return 0;
    return reinterpret_cast<int32_t (*)(void**)>(inst[RSKU_GETENCODING])(inst);
}
