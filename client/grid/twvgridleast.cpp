/*
** Least forms of the grid client routines the procedure front end calls,
** until the grid client modules replace them: the grid decision from the
** host variables, the clean-up routines (nothing of theirs is ever made in
** this build), and the statement handlers, which refuse their statements.
*/
#include "twvgrid.h"

#include "client/front/morvane.h"
#include "qov/sup.h"

namespace {

/* True when host variable name holds a non-empty value. */
bool hostVariableSet(const char* name) {
    char buf[8];
    int64_t len = 0;
    QovStatus st = wzosvar(name, -1, buf, sizeof buf, &len);
    return (st == QOV_OK || st == QOV_S_TOOSMALL) && len > 0;
}

}  // namespace

int32_t ActuallyUsingGrid(RGRDStr*) {
    return hostVariableSet("GRIDINSTALLLOC") && hostVariableSet("GRIDHOST") ? 1 : 0;
}

void CloseDataSets(RGRDStr*, int32_t) {}

void FreeMarketData(RGRDStr*) {}

void TwvCloseInputDataset(RgrdInputTable*) {}

void TwvPortfCleanup(RGRDStr*) {}

void twvpdsFini(void*) {}

void TwvBenchStmt(RGRDStr* state, QovpStmtNode*, int32_t flag) {
    twvRefuseNotBuilt(state, flag == 1 ? "BENCHDATA" : "BENCHMARKS");
}

void TwvSchemaStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "SCHEMA"); }

int32_t TwvPortfStmtProc(RGRDStr*, QovpStmtNode* node) {
    const QovpSlot* texts = qovp_node_slot(node, 65);
    if (texts == nullptr || texts->mark == 0) return 0;
    twvReportNotBuilt("PORTFILTER");
    return TWV_RC_INVALID;
}

void TwvHandleInputStmt(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "INPUT"); }
