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
/*
** Slot 54: the position of the output variable that character argument k
** of a call names (its length, case-blind), in the list the executor's
** kind searches, with its record through out when both are given; -1
** after writing status (not in the list) or message 805 (a kind without a
** list) to the compile-time journal with function and the name.
*/
int32_t qovrskGetOutputVariable(void** inst, CmpExecutor* x, DvxCall* call, const char* function, int32_t k,
                                QovStatus status, const NameInfo** out);

}  // extern "C"
