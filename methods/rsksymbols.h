/*
** The runtime's compiler symbols and their per-slot link records, the
** per-instrument preparation of a slot's context and the general name
** lookup (andrith slots 2, 6 to 12 and 114).
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"
#include "qovrskhash.h"
#include "qovrskrec.h"

extern "C" {

QovStatus RegisterVarsCmp(void** inst, CmpExecutor* x, uint8_t pmx, uint8_t tmx);
QovStatus LinkSymbolsPRC(void** inst, CmpExecutor* x, DvxExec* e, int32_t unused, int32_t tmx);
QovStatus LinkSymbolsPV(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus LinkSymbolsRFT(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus LinkSymbolsUSTAT(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus LinkSymbolsCOMP(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus LinkSymbolsRU(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus InstrumentInit(void** inst, CmpExecutor* x, int32_t slot, int32_t kind);
QovStatus SetupRfVars(void** inst, CmpExecutor* x, NameInfo* vars, int32_t count);
void* findHashVarGeneric(QovRskHash* hash, const char* name, int32_t length);

}  // extern "C"
