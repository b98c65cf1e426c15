/*
** Least forms of cube administration. The cube information report is not
** built: a run that asks for it (the CUBEINFO statement's table or log
** switch, or the CUBEINFO task) is refused by name when the report would
** be printed, instead of ending as if it had been. A CUBETOTABLE request is
** refused when it is read, so at the end of a run there are no cube tables
** to write. REBALANCE is refused at its set-up.
*/
#include "twvadmin.h"

#include "client/front/morvane.h"
#include "client/front/twvparse.h"

void TwvPrintCubeInfo(RGRDStr* state, int32_t) {
    const RgrdOutputRequests& r = state->outputRequests;
    if (r.cubePrint.ref != nullptr || r.cubePrintSwitch != 0 || state->taskKind == TWV_TASK_CUBEINFO)
        twvRefuseNotBuilt(state, "CUBEINFO");
}

void TwvRunCubeToTable(RGRDStr*) {}

void TwvHandleCubeToTableStmt(RGRDStr* state, QovpStmtNode*) {
    twvRefuseNotBuilt(state, "CUBETOTABLE");
}

int32_t HandleRebalanceParms(RGRDStr*, QovpStmtNode*) {
    twvReportNotBuilt("REBALANCE_CUBE");
    return 1;
}
