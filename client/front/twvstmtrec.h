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
