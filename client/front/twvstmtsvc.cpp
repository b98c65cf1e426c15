/*
** Least forms of the front end's other share: its statement handlers refuse
** their statements, the user-file and metadata services refuse what they
** would have to do, and the releases have nothing to release. Called by the
** statement interpreter, the common options and the exit handler.
*/
#include "twvstmtsvc.h"

#include "morvane.h"

void TwvOutputStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "OUTPUT"); }

void TwvLinkHandleStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "UIEXTLINK"); }

void TwvHandleCompvarsStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "COMPVARS"); }

void handleHorizonStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "HORIZON"); }

void TwvParametersStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "PARAMETER"); }

/* "USER_FILES" keeps its source path in slot 130; without it there is nothing to read. */
void TwvParseUserFilesArg(RGRDStr* state, QovpStmtNode* node) {
    const QovpSlot* src = qovp_node_slot(node, 130);
    if (src != nullptr && src->mark != 0) twvRefuseNotBuilt(state, "USER_FILES");
}

void TwvRemoveUserFilesFromGrid(RGRDStr*, void*) {}

void TwvReleaseParseData(RGRDStr*) {}

int32_t TwvVzqInitialize(QOVPool*, void** out) {
    *out = nullptr;
    twvReportNotBuilt("REGISTER");
    return 1;
}

/* No connection is ever made in this build (TwvVzqInitialize refuses), so every step refuses. */
QovStatus TwvVzqSetupLibraryAndTable(void*, XoTable*) { return QOV_S_BADARG; }

int32_t TwvVzqGetRepository(void*) { return 1; }

int32_t TwvVzqGetLibrary(void*) { return 1; }

QovStatus TwvVzqSetupVariableList(RGRDStr*, void*, XoTable*) { return QOV_S_BADARG; }

QovStatus TwvVzqRegisterTable(void*, int32_t) { return QOV_S_BADARG; }

void TwvVzqRelease(void** holder) {
    if (holder != nullptr) *holder = nullptr;
}

int32_t* TwvGetHorizonIndexList(RGRDStr* state, QovpStmtNode*, int32_t, int32_t* count) {
    *count = 0;
    twvRefuseNotBuilt(state, "HORIZON_INDEXES");
}

void TwvParseUpdateLibArg(RGRDStr* state) { twvRefuseNotBuilt(state, "UPDATELIB"); }
