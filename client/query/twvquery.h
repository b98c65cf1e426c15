/*
** What the procedure front end calls of the client query subsystem: the
** pending QUERY statements, cross-class filters and the identity filter.
** Until that subsystem is built, twvqueryleast.cpp holds their least forms.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* One pending query-stage statement (QUERY, or a late CROSSCLASSVARS). */
struct TwvPendingStmt {
    TwvPendingStmt* next;         /* next pending statement, or null */
    QovpStmtNode*   node;         /* the statement */
};

/* Keep a QUERY (or late CROSSCLASSVARS) statement in the pending list. */
void TwvQueryStmtStore(RGRDStr* state, QovpStmtNode* node);
/* Read a cross-class filter statement; slotMap gives its ten slots in handler order. */
void TwvHandleCCFilterStmt(RGRDStr* state, QovpStmtNode* node, const int32_t* slotMap);
/* Build the identity filter from "IDENTITY" and "IDENTITYDATA"; non-zero is an exit code. */
int32_t TwvInitFilters(RGRDStr* state, QovpStmtNode* node);
/* Drop the cross-class filter entries of kind 6 from the run's filter list. */
void TwvRemoveCCFilterStmts(RGRDStr* state);
/* Write the cash-flow bucket names to the log when the debug switch is on. */
void TwvQueryDebugCfBucketNames(RGRDStr* state);
/*
** The positions of EXPOSURE, _ADJEXPOSURE_, COLLATERALVALUE,
** _MITIGANT_ADJVAL_ and _ADJNEGEXP_ in the actual output-variable set, -1
** when absent (the position of the variable _ADJNEGEXP_ stands for is not
** touched).
*/
void checkMitigationVars(RGRDStr* state);
/* Free the query loop's computed-column buffers and prepare the computed columns again. */
void ResetComputedColumns(RGRDStr* state);
