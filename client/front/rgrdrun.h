/*
** The RUN and QUIT callbacks of the client procedure (one call per RUN
** group and at QUIT), the override host variable "TAVREL_OVERRIDES" and the
** common options that price and query runs share. Implemented in
** rgrdrun.cpp; the callbacks stand in the parse-parameter block.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

extern "C" {
/* One RUN group; 0 to go on with the next (or the procedure ends through HandleXexit). */
int32_t rgrdruna(void);
/* QUIT: the same steps, and the procedure always ends. */
int32_t rgrdquit(void);
/* The second RUN callback: does nothing. */
int32_t rgrdrunb(void);
}

/* Interpret one token (len bytes) of "TAVREL_OVERRIDES" into the state's override values. */
void parse_one_override(RGRDStr* state, const char* token, int32_t len);
/*
** The procedure statement's common options into the options block and the
** state record (quiet flags, trace level and journal, trace-log size,
** caching, memory limit, code-generation switches, horizon, thread debug
** switches, user files, alignment, cash-flow batch, disk caches). May end
** the procedure with 3000.
*/
void HandleCommonOverrides(RGRDStr* state, QovpStmtNode* node);
