/*
** Least forms of the General query service and result delivery, replaced
** by grid/query (ostrelgq) and the Captain query modules: user files,
** parameters and parameter-matrix tables on a run that has none, and a
** query loop that the client ends at once.
*/
#include "grid/pricing-setup/ostrel.h"
#include "grid/standin/standin.h"

namespace {

/* The General's sync point with its own status, then the word to the client. */
QovStatus generalSyncWord(GeneralNode* g, QovStatus own) {
    const QovStatus st = genSyncPoint(g, own);
    ostrelWriteInt(g->node, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

}  // namespace

/* User files: the list count; a list with files is refused on every node. */
QovStatus GeneralReceiveUserFiles(GeneralNode* g) {
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK) n = -1;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    if (st != QOV_OK) return st;
    return n == 0 ? QOV_OK : standinRefuse(g->node, L"user-file service");
}

QovStatus CpnReceiveUserFiles(CaptainNode* c) {
    int32_t n = 0;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    return n == 0 ? QOV_OK : n < 0 ? QOV_S_BADARG : standinRefuse(c->node, L"user-file service");
}

/*
** Removal after the list (also an empty one): the sync point and word,
** the client's keep flag forwarded, the second sync point and word.
*/
QovStatus GeneralRemoveUserFiles(GeneralNode* g) {
    QovStatus st = GeneralReceiveUserFiles(g);
    if (st != QOV_OK) return st;
    if (generalSyncWord(g, QOV_OK) != QOV_OK) return OSTREL_S_STOP;
    int32_t keep = 0;
    st = ostrelReadInt(g, &keep);
    ostrelBcastInt(&keep, ostrelTable()->generalRank);
    return generalSyncWord(g, st);
}

QovStatus CpnRemoveUserFiles(CaptainNode* c) {
    QovStatus st = CpnReceiveUserFiles(c);
    if (st != QOV_OK) return st;
    if (capSyncPoint(QOV_OK) != QOV_OK) return OSTREL_S_STOP;
    int32_t keep = 0;
    ostrelBcastInt(&keep, ostrelTable()->generalRank);
    return capSyncPoint(QOV_OK) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/* Parameters of a run without delta-normal cubes: the sync point and the base Captain's state count. */
QovStatus GeneralReceiveParameters(GeneralNode* g) {
    NodeState* ns = g->node;
    const int32_t rt = ns->options.runType;
    if (rt != OSTREL_TASK_PRICE && rt != OSTREL_TASK_QUERY) return QOV_OK;
    if (genSyncPoint(g, ns->deltaNormal ? standinRefuse(ns, L"delta-normal parameter service") : QOV_OK) != QOV_OK)
        return OSTREL_S_STOP;
    if ((ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0) return QOV_OK;
    if (rt == OSTREL_TASK_PRICE) {
        int32_t states = 0;
        ostrelRecvInt(&states, ns->baseCaptain);
    }
    return QOV_OK;
}

QovStatus CpnShareParameters(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t rt = ns->options.runType;
    if (rt != OSTREL_TASK_PRICE && rt != OSTREL_TASK_QUERY) return QOV_OK;
    if (capSyncPoint(QOV_OK) != QOV_OK) return OSTREL_S_STOP;
    if ((ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0) return QOV_OK;
    if (rt == OSTREL_TASK_PRICE && ns->ownRank == ns->baseCaptain)
        ostrelSendInt(c->dealtStates, ostrelTable()->generalRank);
    return QOV_OK;
}

/* Parameter-matrix tables: the table count; tables are refused on every node. */
QovStatus ReceivePmxTableInfoGen(GeneralNode* g) {
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK) n = -1;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    if (st != QOV_OK) return st;
    return n == 0 ? QOV_OK : standinRefuse(g->node, L"parameter-matrix service");
}

QovStatus ReceivePmxTableInfoCpn(CaptainNode* c) {
    int32_t n = 0;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    return n == 0 ? QOV_OK : n < 0 ? QOV_S_BADARG : standinRefuse(c->node, L"parameter-matrix service");
}

/*
** The query loop: the client's first word, broadcast so that the Captains
** leave with the General. The word 0 ends the run's queries; a query is refused.
*/
QovStatus GeneralQueries(GeneralNode* g) {
    int32_t word = 0;
    QovStatus st = ostrelReadInt(g, &word);
    if (st != QOV_OK) word = -1;
    ostrelBcastInt(&word, ostrelTable()->generalRank);
    if (st != QOV_OK) return st;
    return word == 0 ? QOV_OK : standinRefuse(g->node, L"query service");
}

QovStatus CaptainQueries(CaptainNode* c) {
    int32_t word = 0;
    ostrelBcastInt(&word, ostrelTable()->generalRank);
    return word == 0 ? QOV_OK : standinRefuse(c->node, L"query service");
}

/* HDFS cubes: the cube count and partition mode; a cube is refused on every node. */
QovStatus GenLoadHdfsCubeFiles(GeneralNode* g) {
    int32_t cubes = 0, mode = 0;
    QovStatus st = ostrelReadInt(g, &cubes);
    if (st == QOV_OK) st = ostrelReadInt(g, &mode);
    if (st != QOV_OK) cubes = -1;
    ostrelBcastInt(&cubes, ostrelTable()->generalRank);
    if (st != QOV_OK) return st;
    return cubes == 0 ? QOV_OK : standinRefuse(g->node, L"HDFS cube service");
}

QovStatus CpnLoadHdfsCubeFiles(CaptainNode* c) {
    int32_t cubes = 0;
    ostrelBcastInt(&cubes, ostrelTable()->generalRank);
    return cubes == 0 ? QOV_OK : cubes < 0 ? QOV_S_BADARG : standinRefuse(c->node, L"HDFS cube service");
}
