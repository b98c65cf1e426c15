/*
** The procedure statement's branch of the interpreter: the common options,
** the task-kind check and the common tail that turns debug switches and a
** few options into bits of the options block. Implemented in twvtask.cpp;
** called by Parse for a statement named "TAVREL".
*/
#pragma once

#include "rgrdstr.h"

/* Interpret the procedure statement; ends the run with 3000 without a valid "TASK". */
void TwvTavrelStmt(RGRDStr* state, QovpStmtNode* node);
