/*
** Least forms of the data-distribution steps, replaced by the modules of
** grid/distribution (qovrscencf, qovrdataref, qovrschema and the
** FX spot sets from the client): each takes the count that opens its
** exchange and goes on only when it is zero.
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

/* Without scenario cash-flow objects there is nothing to forward. */
QovStatus GeneralReceiveSendScenCfData(GeneralNode*) { return QOV_OK; }
QovStatus CpnReceiveSendScenCfData(CaptainNode*) { return QOV_OK; }

QovStatus GeneralReceiveDataRef(GeneralNode* g) { return generalCount(g, L"reference data"); }
QovStatus CaptainReceiveDataRef(CaptainNode* c) { return captainCount(c, L"reference data"); }

QovStatus GeneralReceiveSchemas(GeneralNode* g) { return generalCount(g, L"schema service"); }
QovStatus CpnReceiveSchemas(CaptainNode* c) { return captainCount(c, L"schema service"); }

/* FX spot sets from the client: the set count (with run flags 0x80), then a rate count per set; rates are refused. */
QovStatus GeneralReceiveFxSpots(GeneralNode* g) {
    NodeState* ns = g->node;
    const int32_t G = ostrelTable()->generalRank;
    int32_t sets = 1;
    QovStatus st = QOV_OK;
    if ((ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
        st = ostrelReadInt(g, &sets);
        if (st != QOV_OK) sets = 0;
        ostrelBcastInt(&sets, G);
    }
    for (int32_t i = 0; i < sets; ++i) {
        int32_t n = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &n);
        if (st != QOV_OK || n > 0) n = -1;
        ostrelBcastInt(&n, G);
        if (n < 0) return st != QOV_OK ? st : standinRefuse(ns, L"FX spot service");
    }
    return st;
}

QovStatus CaptainReceiveFxSpots(CaptainNode* c) {
    NodeState* ns = c->node;
    int32_t sets = 1;
    if ((ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) ostrelBcastInt(&sets, ostrelTable()->generalRank);
    for (int32_t i = 0; i < sets; ++i) {
        int32_t n = 0;
        ostrelBcastInt(&n, ostrelTable()->generalRank);
        if (n < 0) return QOV_S_BADARG;
    }
    return QOV_OK;
}
