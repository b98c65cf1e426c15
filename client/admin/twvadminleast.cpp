/*
** Least forms of cube administration: a CUBETOTABLE request is refused;
** without an open cube descriptor there is no cube information to print
** and no cube table was requested, so the end of a run does nothing.
*/
#include "twvadmin.h"

#include "client/front/morvane.h"

void TwvPrintCubeInfo(RGRDStr*, int32_t) {}

void TwvRunCubeToTable(RGRDStr*) {}

void TwvHandleCubeToTableStmt(RGRDStr* state, QovpStmtNode*) {
    twvRefuseNotBuilt(state, "CUBETOTABLE");
}

int32_t HandleRebalanceParms(RGRDStr*, QovpStmtNode*) {
    twvReportNotBuilt("REBALANCE_CUBE");
    return 1;
}
