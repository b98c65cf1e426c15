/*
** The OUTPUT statement: the output tables of a run and the options of its
** statistics, densities, transposed statistics, scenario data, column
** information and scenario cash flows. Implemented in twvoutput.cpp;
** called by the statement interpreter for every OUTPUT statement.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/*
** Handle one OUTPUT statement: 0 when it was handled or ignored as a later
** OUTPUT statement of its RUN group (975/87 once), 1 when the task kind
** does not take it (975/44) or a details table was refused (the rest of
** the statement is then not looked at). Invalid values and memory failures
** end the run (3000, 1016); a table this build has no writer for is
** refused by name (3000).
*/
int32_t TwvOutputStmt(RGRDStr* state, QovpStmtNode* node);
