/*
** The COMPVARS statement: which of the project's computed variables the
** queries of a stored cube compute. Implemented in twvcompvars.cpp; the
** statement interpreter calls the handler, the post-parse step of each
** RUN group the check.
*/
#pragma once

#include "rgrdstr.h"

/* Keep the statement's KEEP or DROP list as a parse-data item; a second COMPVARS statement is refused (975/827). */
void TwvHandleCompvarsStmt(RGRDStr* state, QovpStmtNode* node);
/*
** Report the names that are not computed variables of the current project
** (975/883 each, then 884 and 885) and make the lists the COMPVARS
** selection the computed columns of the queries read.
*/
void TwvValidateCompvars(RGRDStr* state);
