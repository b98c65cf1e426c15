/*
** Least forms of the query service's neighbours, replaced by their own
** modules: user files on a run that has none.
*/
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/standin/standin.h"

namespace {

/*
** The General's sync point with its own status, the journals (the
** Captains' too after a failure), then the word the client reads.
*/
QovStatus generalSyncWord(GeneralNode* g, QovStatus own) {
    const QovStatus st = genSyncPoint(g, own);
    const QovStatus jnl = journalsToClient(g, st == QOV_OK ? 1 : 0);
    ostrelWriteInt(g->node, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return st == QOV_OK && jnl == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/* The Captain's side: its sync point, and its journals to the General after a failure. */
QovStatus captainSync(CaptainNode* c, QovStatus own) {
    if (capSyncPoint(own) == QOV_OK) return QOV_OK;
    journalToGeneral(c, JNL_NODE);
    return OSTREL_S_STOP;
}

/* The user-file list count, broadcast to the Captains; a list with files is refused on every node. */
QovStatus generalListCount(GeneralNode* g) {
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK) n = -1;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    if (st != QOV_OK) return st;
    return n == 0 ? QOV_OK : standinRefuse(g->node, L"user-file service");
}

QovStatus captainListCount(CaptainNode* c) {
    int32_t n = 0;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    return n == 0 ? QOV_OK : n < 0 ? QOV_S_BADARG : standinRefuse(c->node, L"user-file service");
}

}  // namespace

/*
** User files: the list count (a list with files is refused on every
** node), then the end sync of the step with its journals and word.
*/
QovStatus GeneralReceiveUserFiles(GeneralNode* g) {
    const QovStatus st = generalListCount(g);
    if (st != QOV_OK) return st;
    return generalSyncWord(g, QOV_OK);
}

QovStatus CpnReceiveUserFiles(CaptainNode* c) {
    const QovStatus st = captainListCount(c);
    if (st != QOV_OK) return st;
    return captainSync(c, QOV_OK);
}

/*
** Removal after the list (also an empty one): the sync point with its
** journals and word, the client's keep flag forwarded, the second sync
** point with its journals and word.
*/
QovStatus GeneralRemoveUserFiles(GeneralNode* g) {
    QovStatus st = generalListCount(g);
    if (st != QOV_OK) return st;
    if (generalSyncWord(g, QOV_OK) != QOV_OK) return OSTREL_S_STOP;
    int32_t keep = 0;
    st = ostrelReadInt(g, &keep);
    ostrelBcastInt(&keep, ostrelTable()->generalRank);
    return generalSyncWord(g, st);
}

QovStatus CpnRemoveUserFiles(CaptainNode* c) {
    QovStatus st = captainListCount(c);
    if (st != QOV_OK) return st;
    if (captainSync(c, QOV_OK) != QOV_OK) return OSTREL_S_STOP;
    int32_t keep = 0;
    ostrelBcastInt(&keep, ostrelTable()->generalRank);
    return captainSync(c, QOV_OK);
}
