/*
** The node's questions to the method extension's instance that need its
** own records: the index of a risk-factor variable and whether the project
** has risk-factor transformation methods. Kept apart from the node records,
** whose name-info record the extension declares in its own form.
*/
#pragma once

#include <cstdint>

/*
** The measurement level of the environment's variable name (len bytes):
** 1 ratio, 2 interval, 3 ratio simulated in time steps (the compute
** object's risk-factor codes); -1 when absent or without an instance.
*/
int32_t rskVarLevel(void** inst, const char* name, int32_t len);
/* 1 when the project has risk-factor transformation methods (0 without an instance). */
int32_t rskHasRftMethods(void** inst);
/* Text encoding of the loaded environment store (0 without an instance). */
int32_t rskEncoding(void** inst);

/*
** Gives visit the name (NUL-terminated) of every risk-factor variable of
** the environment, until it returns false; nothing without an instance.
*/
void rskEachRiskFactor(void** inst, bool (*visit)(void* context, const char* name), void* context);
/*
** Gives visit the name of every variable of the instrument type (length
** bytes) that the type gives no value of its own (no default, or a missing
** one), until it returns false; nothing for a type the store lacks.
*/
void rskEachTypeVarWithoutValue(void** inst, const char* type, int32_t length,
                                bool (*visit)(void* context, const char* name), void* context);
/* True when name is a variable of the instrument type (length bytes) in the store. */
bool rskIsTypeVar(void** inst, const char* type, int32_t length, const char* name);
