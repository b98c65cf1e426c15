/*
** Method type and block names of the function library (exported by
** andrith): type names for messages, block codes of user block names and
** the variable-reference rule by method type.
*/
#pragma once

#include <cstdint>

extern "C" {

/* The name of a method type code ("PRICING", ...), or "" for a code without one. */
const char* qovrskGetMethodString(int32_t type);

/* The block code of a name of len bytes (without trailing blanks), any case; -1 for none. */
int32_t BlockNameToEnum(const char* name, int32_t len);

/*
** Whether a method of type may reference a variable of class varClass and
** scope: 0 yes, 1 not from this type, 2 a class-1 name the rule does not know.
*/
int32_t qovrskCheckVarRefContext(int32_t type, int32_t varClass, int32_t len, const char* name, int32_t scope);

}  // extern "C"
