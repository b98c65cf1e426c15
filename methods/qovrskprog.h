/*
** The method program loaders of the loader instance (slots 14 to 22).
** Each takes the instance and the program's executor first and answers
** 0, or 1 when the store cannot be opened or a member cannot be pushed.
*/
#pragma once

#include <cstdint>

struct CmpExecutor;

extern "C" {

int32_t rsku_loadPricingProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                                          int32_t withMitigation, int32_t postLoad);
int32_t rsku_loadPostvarProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                                          int32_t withMitigation);
int32_t rsku_loadRFTProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen);
/* methods: count entries 72 bytes apart, each a NUL-terminated method name first. */
int32_t rsku_loadComputedProgramFromMemory(void** inst, CmpExecutor* x, const char* methods, int32_t count,
                                           const void* image, int32_t imageLen);
int32_t rsku_loadPreQueryProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen);
int32_t rsku_loadRollupProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                                         int32_t envList);
int32_t rsku_loadInputProgramFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen,
                                        int32_t envList);
/* Slots 21 and 22: 1 only when the store cannot be opened (or a line buffer cannot be had). */
int32_t rsku_loadDistortionFuncsFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen);
int32_t rsku_loadUserStatFuncsFromMemory(void** inst, CmpExecutor* x, const void* image, int32_t imageLen);

}  // extern "C"
