/*
** Least forms of the data-distribution steps, replaced by the modules of
** grid/distribution (qovrscencf): each takes
** the count that opens its exchange and goes on only when it is zero.
*/
#include "grid/pricing-setup/ostrel.h"
#include "grid/distribution/qovrpos.h"
#include "grid/standin/standin.h"

namespace {

/* General: read a count and broadcast it; a positive count is refused on every node. */
QovStatus generalCount(GeneralNode* g, const QOVChar* what) {
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st != QOV_OK) n = -1;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    if (st != QOV_OK) return st;
    return n < 1 ? QOV_OK : standinRefuse(g->node, what);
}

/* Captain: the mirror of generalCount. */
QovStatus captainCount(CaptainNode* c, const QOVChar* what) {
    int32_t n = 0;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    if (n < 0) return QOV_S_BADARG;
    return n == 0 ? QOV_OK : standinRefuse(c->node, what);
}

}  // namespace

QovStatus GeneralReceiveScenCfInfo(GeneralNode* g) { return generalCount(g, L"scenario cash-flow data"); }
QovStatus CpnReceiveScenCfInfo(CaptainNode* c) { return captainCount(c, L"scenario cash-flow data"); }

/*
** The scenario cash-flow data: the object count and the batch size, read
** and broadcast; without objects there is nothing more to forward, and
** objects are refused on every node.
*/
QovStatus GeneralReceiveSendScenCfData(GeneralNode* g) {
    int32_t n = 0, batch = 0;
    QovStatus st = ostrelReadInt(g, &n);
    if (st == QOV_OK) st = ostrelReadInt(g, &batch);
    if (st != QOV_OK) n = -1;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    ostrelBcastInt(&batch, ostrelTable()->generalRank);
    if (st != QOV_OK) return st;
    return n == 0 ? QOV_OK : standinRefuse(g->node, L"scenario cash-flow data");
}

QovStatus CpnReceiveSendScenCfData(CaptainNode* c) {
    int32_t n = 0, batch = 0;
    ostrelBcastInt(&n, ostrelTable()->generalRank);
    ostrelBcastInt(&batch, ostrelTable()->generalRank);
    if (n < 0) return QOV_S_BADARG;
    return n == 0 ? QOV_OK : standinRefuse(c->node, L"scenario cash-flow data");
}
