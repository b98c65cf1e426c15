/*
** The statements the interpreter keeps as records of its own: HIERARCHY,
** COMPUTEDCOL, CUBE (the results cube of a STRESS run), REGISTER,
** UIDEFAULTS and STATISTICS. Implemented in twvstmtrec.cpp; each is called
** by Parse with the statement node, writes its notes and drops the
** statement or ends the procedure through HandleXexit.
*/
#pragma once

#include "rgrdstr.h"

void TwvHierarchyStmt(RGRDStr* state, QovpStmtNode* node);
void TwvComputedColStmt(RGRDStr* state, QovpStmtNode* node);
void TwvCubeStmt(RGRDStr* state, QovpStmtNode* node);
void TwvRegisterStmt(RGRDStr* state, QovpStmtNode* node);
void TwvUiDefaultsStmt(RGRDStr* state, QovpStmtNode* node);
void TwvStatisticsStmt(RGRDStr* state, QovpStmtNode* node);
/*
** The list of slot k as NUL-terminated pool copies: count 0 when not
** given, -1 when given empty; false when memory ran out.
*/
bool twvReadNameList(RGRDStr* state, const QovpStmtNode* node, int32_t slot, TwvNameList* out);
/* Append an item at the tail of the state record's parse-data item list. */
void twvAppendStmtItem(RGRDStr* state, TwvStmtItem* item);
