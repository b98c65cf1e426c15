/*
** Cash-flow leg variables of the loader: registration with the method
** compiler, leg entries and the number list, the per-state reset and the
** leg questions of loader slots 161 to 168 and 177.
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"
#include "qovrskutil.h"

extern "C" {

int32_t rskCfMax(void** inst);
QovStatus cfRegisterVariablesCmp(void** inst, CmpExecutor* x);
int32_t rsku_addToCfNumList(void** inst, DvxSymbol* s);
int32_t rsku_addCFLegEntry(void** inst, const char* leg, const char* kind, DvxSymbol* s);
int32_t rsku_getCFLegEntry(void** inst, CfLegEntry** out);
QovStatus cfMethodInitCounts(void** inst, CmpExecutor* x, int32_t slot);
int32_t cfMethodContains(void** inst, const char* method, const char* leg);
int32_t cfMethodHasVarType(void** inst, const char* method, int32_t kind);
double* cfMethodGetLegValueMat(void** inst, CmpExecutor* x, const char* method, const char* leg, int32_t kind,
                               int32_t slot);
double cfMethodGetLegValueNum(void** inst, CmpExecutor* x, const char* method, const char* leg, int32_t kind,
                              int32_t slot);
void* cfMethodGetSim(CfSpec* cf);

}  // extern "C"

/* True when cfMethodInitCounts has counts or notes to reset (a number list, or the executor's notes). */
inline bool cfMethodHasCounts(void** inst, const CmpExecutor* x) {
    return rskPrivate(inst)->cfNumList != nullptr || x->cfNote != nullptr;
}
