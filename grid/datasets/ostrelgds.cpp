/*
** General side of the start-up exchanges beside the data sets: every
** node's host name to the client. Called by the General's main in grid mode.
*/
#include "grid/datasets/datasets.h"

#include <cstring>

QovStatus GenSyncHostNames(GeneralNode* g) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = g->node;
    ostrelWriteInt(ns, ns->captains);
    int32_t answer = -1;
    if (ostrelReadInt(g, &answer) != QOV_OK) answer = -1;
    int32_t verdict = answer == 0 ? OSTREL_W_OK : OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    if (verdict != OSTREL_W_OK) return OSTREL_S_STOP;
    char name[OSTREL_HOSTNAME_BYTES];
    memset(name, 0, sizeof name);
    t->hostName(name, 256);
    QOVWriteToClient(ns->client, name, sizeof name);
    for (int32_t c = 0; c < ns->captains; ++c) {
        memset(name, 0, sizeof name);
        ostrel_MPI_Recv(name, sizeof name, t->typeChar, c, 0, t->commWorld, nullptr);
        QOVWriteToClient(ns->client, name, sizeof name);
    }
    answer = -1;
    if (ostrelReadInt(g, &answer) != QOV_OK) answer = -1;
    verdict = answer == 0 ? OSTREL_W_OK : OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    return verdict == OSTREL_W_OK ? QOV_OK : OSTREL_S_STOP;
}
