/*
** The statements' parse-data services: horizon index lists read from a
** statement slot, the HORIZON statement and the release of the items the
** statements keep in the state record. Implemented in twvparsedata.cpp;
** called by the statement interpreter, the price options, the OUTPUT
** statement and the end-of-task handler.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/*
** The number list of slot k sorted ascending, whole numbers, without
** repeats, in place (the list stays the parse data's); *count its length.
** The first number may be -1 (the base case), every other 0 to 32767: a
** number outside drops the list (975/2227, *count 0, null). A number that
** is not whole is truncated (975/2226 once). Null when the slot holds none.
*/
double* TwvGetHorizonIndexList(RGRDStr* state, QovpStmtNode* node, int32_t slot, int32_t* count);
/* HORIZON RESULTSET=: the result-set horizons of the cube (host pool); out of memory ends the run (1016). */
void handleHorizonStmt(RGRDStr* state, QovpStmtNode* node);
/* Release every item of the parse-data list, head first; the list's head and tail are left as they were. */
void TwvReleaseParseData(RGRDStr* state);
/* Free one item with its lists (kinds 1 to 4; a kind-5 item's names stay in the pool) and clear *item. */
void TwvReleaseParseDataItem(RGRDStr* state, TwvStmtItem** item);
