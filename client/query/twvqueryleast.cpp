/*
** Least forms of the client query services that are not built yet: the
** cross-class and identity filters that need the query engine are
** refused.
*/
#include "twvquery.h"

#include "client/front/morvane.h"

void TwvHandleCCFilterStmt(RGRDStr* state, QovpStmtNode*, const int32_t*) {
    twvRefuseNotBuilt(state, "CROSSCLASSFILTER");
}

int32_t TwvInitFilters(RGRDStr*, QovpStmtNode* node) {
    const QovpSlot* identity = qovp_node_slot(node, 40);
    const QovpSlot* identityData = qovp_node_slot(node, 41);
    bool given = (identity != nullptr && identity->mark != 0) ||
                 (identityData != nullptr && identityData->mark != 0);
    if (!given) return 0;
    twvReportNotBuilt("IDENTITY");
    return TWV_RC_INVALID;
}

void TwvRemoveCCFilterStmts(RGRDStr*) {}

