/*
** Least forms of the client query services the procedure front end calls:
** QUERY statements are kept in the pending list of the state record (the
** query loop that runs them comes with the query subsystem); filters that
** need the query engine are refused. The mitigation positions of the
** output-variable set are found here as the query loop will read them.
*/
#include "twvquery.h"

#include "client/front/morvane.h"
#include "client/gui/twvgui.h"

void TwvQueryStmtStore(RGRDStr* state, QovpStmtNode* node) {
    auto* link = static_cast<TwvPendingStmt*>(
        state->procPool->alloc(state->procPool, sizeof(TwvPendingStmt), QOV_ALLOC_ZERO));
    if (link == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    link->node = node;
    if (state->queryStmtsTail != nullptr) {
        static_cast<TwvPendingStmt*>(state->queryStmtsTail)->next = link;
    } else {
        state->queryStmtsHead = link;
    }
    state->queryStmtsTail = link;
}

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

/* No bucket names are traced in this build. */
void TwvQueryDebugCfBucketNames(RGRDStr*) {}

void checkMitigationVars(RGRDStr* state) {
    TwvOutVarSet& s = state->outVars;
    struct Target {
        const char* name;
        int32_t length;
        int32_t* index;
    } targets[] = {{"EXPOSURE", 8, &s.exposureIndex},
                   {"_ADJEXPOSURE_", 13, &s.adjExposureIndex},
                   {"COLLATERALVALUE", 15, &s.collateralIndex},
                   {"_MITIGANT_ADJVAL_", 17, &s.mitigantAdjIndex},
                   {"_ADJNEGEXP_", 11, &s.adjNegExposureIndex}};
    for (Target& t : targets) {
        *t.index = -1;
        for (int32_t i = 0; s.outVarStrings != nullptr && i < s.outVarCount && *t.index < 0; ++i)
            if (twvSameNameFold(s.outVarStrings[i], s.outVarLengths[i], t.name, t.length)) *t.index = i;
    }
}

/* The query loop keeps no computed-column buffers in this build: the columns stay as the statements made them. */
void ResetComputedColumns(RGRDStr*) {}
