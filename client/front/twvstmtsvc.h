/*
** The statement services of the procedure front end's other share that
** this share calls: the OUTPUT, UIEXTLINK, COMPVARS, HORIZON and PARAMETER
** handlers, user files, the parse data and the metadata connection. Until
** that share is built, twvstmtsvc.cpp holds their least forms.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

void TwvOutputStmt(RGRDStr* state, QovpStmtNode* node);
void TwvLinkHandleStmt(RGRDStr* state, QovpStmtNode* node);
void TwvHandleCompvarsStmt(RGRDStr* state, QovpStmtNode* node);
void handleHorizonStmt(RGRDStr* state, QovpStmtNode* node);
void TwvParametersStmt(RGRDStr* state, QovpStmtNode* node);
/* Read the user files to copy to the grid nodes from the procedure statement. */
void TwvParseUserFilesArg(RGRDStr* state, QovpStmtNode* node);
/* Remove the user files that the run copied to the grid nodes. */
void TwvRemoveUserFilesFromGrid(RGRDStr* state, void* reserved);
/* Release what the statement handlers kept from the parsed statements. */
void TwvReleaseParseData(RGRDStr* state);
/* Create the metadata-repository connection record in *out; non-zero on failure. */
int32_t TwvVzqInitialize(QOVPool* pool, void** out);
