/*
** Captain side of the start-up exchanges beside the data sets: this node's
** host name for the General. Called by the Captain's main in grid mode.
*/
#include "grid/datasets/datasets.h"

#include <cstring>

QovStatus CpnSyncHostNames(CaptainNode*) {
    GridFunctionSlots* t = ostrelTable();
    char name[OSTREL_HOSTNAME_BYTES];
    memset(name, 0, sizeof name);
    t->hostName(name, 256);
    int32_t verdict = OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    if (verdict != OSTREL_W_OK) return OSTREL_S_STOP;
    ostrel_MPI_Send(name, sizeof name, t->typeChar, t->generalRank, 0, t->commWorld);
    verdict = OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    return verdict == OSTREL_W_OK ? QOV_OK : OSTREL_S_STOP;
}
