/*
** Least forms of the grid client routines the procedure front end calls,
** until the grid client modules replace them: the clean-up routines
** (nothing of theirs is ever made in this build), and the statement
** handlers, which refuse their statements.
*/
#include "twvgrid.h"

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "qov/sup.h"

void CloseDataSets(RGRDStr*, int32_t) {}

void TwvCloseInputDataset(RgrdInputTable*) {}

void TwvPortfCleanup(RGRDStr*) {}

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

int32_t TwvProcessInputDataset(RGRDStr*, void*) {
    twvReportNotBuilt("INPUT_TABLE");
    return 1;
}

int32_t TwvStoreSchemaParms(RGRDStr*) {
    twvReportNotBuilt("SCHEMA");
    return 1;
}

/* No statement gives filter items in this build: there is nothing to set up. */
int32_t TwvPortfSetupProcFilter(RGRDStr*) { return 0; }

/* No statement gives filter items in this build: every row passes. */
int32_t TwvPortfProcFiltered(RGRDStr*) { return 0; }
