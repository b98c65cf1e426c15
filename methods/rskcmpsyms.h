/*
** The loader's compile-time symbols of a method program: registration
** before the parse (slots 10, 11, 184, 185), aliasing (23, 186) and the
** link steps after compilation (24 to 30, 187, 188).
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"
#include "qovrskutil.h"

extern "C" {

/* The record attached to a surface array's value on each slot (16 bytes). */
struct SurfaceLink {
    ArraySpec* array;                 /* the surface's array */
    char       kind[2];               /* "da" */
    uint8_t    reserved[6];
};
static_assert(sizeof(SurfaceLink) == 16);

QovStatus define_system_vars(void** inst, CmpExecutor* x);
QovStatus registerArrayVarsCmp(void** inst, CmpExecutor* x);
QovStatus rsku_registerMetadataQovcmp(void** inst, CmpExecutor* x, int32_t scoring, int32_t transformation,
                                      int32_t mitigation, int32_t flags, int32_t kind,
                                      const CmpInstallOptions* options);
QovStatus rsku_registerMetadataQovcmpRFT(void** inst, CmpExecutor* x, const CmpInstallOptions* options);
QovStatus rsku_registerMetadataPostParse(void** inst, void* a, void* b, void* c);
QovStatus rsku_registerMetadataPostParseRFT(void** inst);

QovStatus rsku_aliasSymbols(void** inst, CmpExecutor* x);
QovStatus rsku_aliasSymbolsRFT(void** inst, CmpExecutor* x);
QovStatus linkArraySymbols(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus rsku_linkSymbolsSS(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus rsku_linkSymbolsPRC(void** inst, CmpExecutor* x, DvxExec* e, int32_t postValuation, int32_t transformation);
QovStatus rsku_linkSymbolsPV(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus rsku_linkSymbolsPL(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus rsku_linkSymbolsCOMP(void** inst, void* a, void* b);
QovStatus rsku_linkSymbolsRU(void** inst, void* a, void* b);
QovStatus rsku_linkSymbolsRFT(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus rsku_linkSymbolsUSTAT(void** inst, CmpExecutor* x, DvxExec* e);
QovStatus rsku_resolveRefvars(void** inst, CmpExecutor* x, int32_t slot, MethodSpec* m);

}  // extern "C"
