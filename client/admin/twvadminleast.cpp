/*
** Least forms of cube administration. A CUBETOTABLE request is refused
** when it is read, so at the end of a run there are no cube tables to
** write. REBALANCE is refused at its set-up.
*/
#include "twvadmin.h"

#include "client/front/morvane.h"
#include "client/front/twvparse.h"

void TwvRunCubeToTable(RGRDStr*) {}

void TwvHandleCubeToTableStmt(RGRDStr* state, QovpStmtNode*) {
    twvRefuseNotBuilt(state, "CUBETOTABLE");
}

int32_t HandleRebalanceParms(RGRDStr*, QovpStmtNode*) {
    twvReportNotBuilt("REBALANCE_CUBE");
    return 1;
}
