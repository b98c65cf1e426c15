/*
** The loader's per-position and per-state operations on an execution
** slot: system variables of a state, dates, scenario name, instrument and
** post-valuation preparation (slots 31 to 41 and 171).
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"
#include "qovrskutil.h"

extern "C" {

double rsku_getRunDate(void** inst, int32_t fix);
int32_t rsku_isStressStartDate(void** inst, double date);
void setSimTimeVarsBasic(void** inst, SimTimeRecord* r);
void rsku_setSimTimeVars(void** inst, SimTimeRecord* r);
void rsku_setSimTimeVarsPV(void** inst, SimTimeRecord* r);
void rsku_setSimTimeVarsPVLV(void** inst, SimTimeRecord* r, double date);
void rsku_setScenarioName(void** inst, CmpExecutor* x, int32_t slot, const char* name);
QovStatus rsku_basecaseTerm(CmpExecutor* x, int32_t slot, MethodSpec* m);
QovStatus rsku_instrumentInit(void** inst, CmpExecutor* x, int32_t slot, MethodSpec* m, int32_t kind,
                              int32_t inputKind);
QovStatus rsku_postvarInit(void** inst, CmpExecutor* x, int32_t slot);
QovStatus rsku_mktstateInit(void** inst, SimTimeRecord* r, MethodSpec* m);
QovStatus rsku_mktstatePostvarInit(void** inst, CmpExecutor* x, int32_t slot);
QovStatus rsku_mktstatePostvarScoreInit(void** inst, CmpExecutor* x, int32_t slot, SimTimeRecord* r, MethodSpec* m);

}  // extern "C"
