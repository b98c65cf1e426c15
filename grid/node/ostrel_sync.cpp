/*
** The sync points of the grid node: a status as the word a node sends and
** back, the General's verdict over every Captain's word and its own, and
** a Captain's word on whether the General goes on. The steps of both roles
** and the pricing set-up end their exchanges here.
*/
#include "grid/node/ostrel_internal.h"

#include "qovext.h"
#include "qovjnl.h"

using namespace ostrelnode;

/* =========================================================== Sync points */

int32_t ostrelStatusWord(QovStatus st) {
    if (st == QOV_OK) return OSTREL_W_OK;
    if (st == QOV_S_NOMEM) return OSTREL_W_NOMEM;
    if (st == QOV_S_EOD) return OSTREL_W_EOD;
    return OSTREL_W_FAILED;
}

QovStatus ostrelWordStatus(int32_t word) {
    if (word == OSTREL_W_OK) return QOV_OK;
    if (word == OSTREL_W_NOMEM) return QOV_S_NOMEM;
    if (word == OSTREL_W_EOD) return QOV_S_EOD;
    return QOV_S_BADARG;
}

QovStatus genSyncPoint(GeneralNode* g, QovStatus own) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    int32_t verdict = OSTREL_W_OK;
    QovStatus result = QOV_OK;
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t word = OSTREL_W_FAILED;
        if (ostrelRecvInt(&word, r) != QOV_OK) word = OSTREL_W_FAILED;
        if (result != QOV_OK || word == OSTREL_W_OK) continue;
        if (word == OSTREL_W_NOMEM) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN,
                             L"Worker %d did not have enough memory to handle the request from the root node.", 0, r);
            result = QOV_S_NOMEM;
        } else if (word == OSTREL_W_EOD) {
            result = QOV_S_EOD;
        } else {
            /* a word outside the table is a failure too: a desync must not pass */
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"Worker %d could not handle the request from the root node.",
                             0, r);
            result = QOV_S_BADARG;
            word = OSTREL_W_FAILED;
        }
        verdict = word;
    }
    /* the General's own failure joins the verdict */
    if (result == QOV_OK && own != QOV_OK) {
        verdict = ostrelStatusWord(own);
        result = ostrelWordStatus(verdict);
    }
    ostrelBcastInt(&verdict, t->generalRank);
    return result;
}

QovStatus capIsGenContinuing(void) {
    int32_t word = OSTREL_W_FAILED;
    if (ostrelRecvInt(&word, ostrelTable()->generalRank) != QOV_OK) return QOV_S_BADARG;
    if (word == OSTREL_W_OK) return QOV_OK;
    if (word == OSTREL_W_NOMEM) return QOV_S_NOMEM;
    return QOV_S_BADARG;
}
