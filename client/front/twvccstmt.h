/*
** Cross-class variables and hierarchies: the CROSSCLASSVARS statement (the
** definition and, later, the query stage's selections), the key-variable
** and hierarchy look-ups and the hierarchy checks. Implemented in
** twvccstmt.cpp; called by the statement interpreter, the query stage and
** the grid client's schema keys.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* CROSSCLASSVARS: queryStage 0 from the interpreter, 1 from the query stage's stored statements. */
void TwvParseCCStmt(RGRDStr* state, QovpStmtNode* node, int32_t queryStage);
/* 1 when a key variable of that name exists (its record and index out), else 0 (null and -1). */
int32_t TwvFindKeyVar(RGRDStr* state, const char* name, int32_t len, NameInfo** record, int32_t* index);
/* The hierarchy named by the slot's text (its length and text), or null. */
TwvHierarchy* TwvFindHierarchy(RGRDStr* state, const QovpSlot* slot);
/* 0 when every level is a key variable (the level numbers filled), 1 after note 653 otherwise. */
int32_t TwvVerifyHierarchy(RGRDStr* state, TwvHierarchy* h);
/* Unlink every hierarchy TwvVerifyHierarchy refuses. */
void TwvVerifyHierarchies(RGRDStr* state);
