/*
** Captain sync point and journal shipping: the Captain's half of the
** closing of every set-up step and of the node steps that end in a sync
** point or a journal relay. The General's halves are in grid/node.
*/
#include "grid/pricing-setup/ostrel.h"

QovStatus capSyncPoint(QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    ostrelSendInt(ostrelStatusWord(st), t->generalRank);
    int32_t verdict = OSTREL_W_FAILED;
    if (ostrelBcastInt(&verdict, t->generalRank) != QOV_OK) return QOV_S_BADARG;
    return ostrelWordStatus(verdict);
}

void journalToGeneral(CaptainNode* c, int32_t mode) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = c->node;
    char go = 0;
    ostrel_MPI_Recv(&go, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
    ostrelSendInt(OSTREL_W_JOURNAL, t->generalRank);
    if (mode == JNL_COMPILER || mode == JNL_BOTH) jnltogen(c->compilerJnl, 0);
    if (mode == JNL_NODE || mode == JNL_BOTH) {
        jnltogen(ns->taskJnl, 0);
        jnltogen(ns->errJnl, 0);
    }
    ostrelSendInt(OSTREL_W_END, t->generalRank);
    char ack = 0;
    ostrel_MPI_Recv(&ack, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
}
