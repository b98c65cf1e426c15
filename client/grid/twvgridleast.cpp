/*
** Least forms of the grid client routines the procedure front end calls,
** until the grid client modules replace them: the clean-up routines
** (nothing of theirs is ever made in this build), and the statement
** handlers, which refuse their statements.
*/
#include "twvgrid.h"

#include "client/front/morvane.h"
#include "qov/sup.h"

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
