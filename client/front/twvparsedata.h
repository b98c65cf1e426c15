/*
** The statements' parse-data services: horizon index lists read from a
** statement slot, the HORIZON statement, the release of the items the
** statements keep in the state record and the checks of the scenario
** cash-flow options against the scenarios. Implemented in twvparsedata.cpp;
** called by the statement interpreter, the price options, the OUTPUT
** statement, the end-of-task handler and the scenario set-up.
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
/*
** CFSCENNAME= against the scenario list: without a cash-flow table the
** option is dropped (975/2570); a name over 32 characters while scenario
** cash flows are taken (975/2571) or one no scenario has, letter case
** aside (975/2572), ends the run (3000).
*/
void TwvValidateCfScenName(RGRDStr* state);
/*
** CFHORIZON= against the scenarios' baselines: without a cash-flow table
** the horizons are dropped (975/2575). Baselines of other horizon counts or
** base horizons (2577, 2578), horizons given by date (2579), a horizon a
** baseline lacks (2580) or holds at another position (2581) end the run
** (1012).
*/
void TwvValidateCfHorizonVals(RGRDStr* state);
