/*
** The method-compile grammar: rskpars (the host's name for it) and
** rsksmpg return a new parse-control block over the tables of rskpars.g.
*/
#pragma once

#include <cstdint>

#include "qov/parser.h"

extern "C" {

inline constexpr int32_t RSKPARS_TERMINALS = 305;      /* "$$$" included */
inline constexpr int32_t RSKPARS_SYMBOL_BYTES = 2069;  /* length byte and text per terminal */
inline constexpr int32_t RSKPARS_TOKEN_CLASSES = 19;
inline constexpr int32_t RSKPARS_RC_NOMEM = 1016;       /* host exit code without memory */

QovParseControl* rskpars(void);
QovParseControl* rsksmpg(void);

}  // extern "C"
