/*
** The host procedure glue of the procedure libraries: the module start
** hook, the set-up of the procedure's task block (xinit) and the parse
** driver that hands the procedure's grammar to the host parser.
** Called by mcn_main and the procedure entries of morvane and pellicor.
*/
#pragma once

#include <cstdint>

#include "qov/parser.h"
#include "qov/sup.h"

extern "C" {

/* Message of a failed callback binding, and the return code it ends with. */
inline constexpr int32_t HIMOD_MSG_GROUP = 129;
inline constexpr int32_t HIMOD_MSG_BIND  = 54;
inline constexpr uint32_t HIMOD_TASK_FLAGS = 0x3006;   /* task-memory flags of the task block */

/* Parse-mode bits handed to xsproc, taken from the task block's trace switches. */
inline constexpr int32_t HIMOD_MODE_SYN = 2;
inline constexpr int32_t HIMOD_MODE_SEM = 1;

void himodcn(void);
void xinit(void);
int32_t xsparse(QovParseControl* pcb, void* callerArg);
void* xsctok(QovParseControl* pcb, QovpTokenFn routine);
void* xscsem(QovParseControl* pcb, QovpSemanticFn routine);
void xsctrak(QovParseControl* pcb, void* anchor);

/* The parse mode xsparse hands to xsproc for a task block (0 to 3). */
int32_t himodParseMode(const QovsTaskBlock* tb);

}  // extern "C"
