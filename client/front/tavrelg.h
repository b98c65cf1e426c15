/*
** The grammar of the client procedure's statements as the host parser
** takes it: tavrelg builds a fresh parse-control block over the tables that
** grammargen compiles from tavrel.g. Called by the procedure entry.
*/
#pragma once

#include "qov/parser.h"

/* Figures of the procedure grammar the block carries. */
inline constexpr int32_t TAVRELG_TOKEN_CLASSES = 19;
inline constexpr int32_t TAVRELG_TERMINALS     = 616;
inline constexpr int32_t TAVRELG_SYMBOL_BYTES  = 6391;
inline constexpr uint32_t TAVRELG_POOL_FLAGS   = 0x2004;

extern "C" {
/*
** A new parse-control block from the host pool of the global anchor (flags
** 0x2004), a copy of the grammar's template; when the host asks for texts
** in its own character set (wztxdotr), the block gets its own copy of the
** symbol table, translated by xsfixsym. No memory: the procedure ends with
** 1016.
*/
QovParseControl* tavrelg(void);
}
