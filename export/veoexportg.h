/*
** The grammar of the export procedure's statements as the host parser takes
** it: veoexportg builds a fresh parse-control block over the tables that
** grammargen compiles from veoexportg.g. Called by the procedure entry.
*/
#pragma once

#include "qov/parser.h"

/* Figures of the export grammar the block carries. */
inline constexpr int32_t VEOEXPORTG_TOKEN_CLASSES = 19;
inline constexpr int32_t VEOEXPORTG_TERMINALS     = 63;

extern "C" {
/*
** A new parse-control block from the host's default pool, a copy of the
** grammar's template; when the host asks for texts in its own character set
** (wztxdotr), the block gets its own copy of the symbol table, translated by
** xsfixsym. No memory: the host exit runs with 1016.
*/
QovParseControl* veoexportg(void);
}
