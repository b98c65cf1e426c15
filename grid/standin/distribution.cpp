/*
** Least forms of the data-distribution steps, replaced by the modules of
** grid/distribution (qovrscencf, qovrdataref, ostrelmkt, qovrpos, qovrschema,
** the cube file names and FX spots): each takes the count that opens its
** exchange and goes on only when it is zero.
*/
#include "grid/pricing-setup/ostrel.h"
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

bool workPath(const NodeState* ns) { return ns->options.filesPrefixLength > 0; }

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

/* States back to the client only when the client asks for them (flags 0x4). */
QovStatus GenGetStatesFromCap(GeneralNode* g) {
    if ((g->node->options.runFlags & OSTREL_RUN_SIMSTATE_OUT) == 0) return QOV_OK;
    return standinRefuse(g->node, L"market-state delivery");
}

QovStatus ProcessAndSendStatesData(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.runType == OSTREL_TASK_STRESS || c->isActive == 0) return QOV_OK;
    if ((ns->options.runFlags & OSTREL_RUN_SIMSTATE_OUT) == 0 && !workPath(ns)) return QOV_OK;
    return standinRefuse(ns, L"market-state delivery");
}

/*
** The position stream of a run without positions: the opening sync, the
** row layout (its maps read and dropped), the buffer size, the two
** section ends, the end word down the chain of Captains, the vote and the
** closing sync. A position row is refused.
*/
QovStatus GeneralPositions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    QovStatus st = genSyncPoint(g, QOV_OK);
    ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (st != QOV_OK) return OSTREL_S_STOP;
    int32_t w1 = 0, w2 = 0, m = 0;
    st = ostrelReadInt(g, &w1);
    if (st == QOV_OK && w1 >= 0) st = QOVReadFromClient(ns->client, nullptr, (static_cast<int64_t>(w1) + 1) * 4, nullptr);
    if (st == OSTREL_S_NULLBUF) st = QOV_OK;
    if (st == QOV_OK) st = ostrelReadInt(g, &w2);
    if (st == QOV_OK && w2 >= 1) st = QOVReadFromClient(ns->client, nullptr, (static_cast<int64_t>(w2) + 1) * 4, nullptr);
    if (st == OSTREL_S_NULLBUF) st = QOV_OK;
    if (st == QOV_OK) st = ostrelReadInt(g, &m);
    int32_t size = st == QOV_OK && m >= 0 && m <= INT32_MAX - 12 ? (m + 12) / 8 * 8 : -1;
    ostrelBcastInt(&size, t->generalRank);
    if (size < 0) return st != QOV_OK ? st : QOV_S_BADARG;
    int32_t ends = 0;
    while (st == QOV_OK && ends < 2) {
        int32_t len = 0;
        st = ostrelReadInt(g, &len);
        if (st != QOV_OK) break;
        if (len == 0) ++ends;
        else st = standinRefuse(ns, L"position dealing");
    }
    /* the end word goes to the first active Captain, which passes it on */
    int32_t end = st == QOV_OK ? 0 : -2;
    if (ns->firstActive >= 0 && ns->firstActive < ns->captains) ostrelSendInt(end, ns->firstActive);
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    if (st != QOV_OK) return st;
    if (sum != 0) return OSTREL_S_STOP;
    st = genSyncPoint(g, QOV_OK);
    ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

QovStatus PricePositions(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (capSyncPoint(QOV_OK) != QOV_OK) return OSTREL_S_STOP;
    int32_t size = 0;
    ostrelBcastInt(&size, t->generalRank);
    if (size < 0) return QOV_S_BADARG;
    QovStatus st = QOV_OK;
    if (c->isActive != 0) {
        /* from the General or the previous active Captain, on to the next one */
        int32_t prev = t->generalRank;
        for (int32_t r = ns->ownRank - 1; r >= 0; --r)
            if (c->activeMap[r] != 0) { prev = r; break; }
        int32_t end = -2;
        ostrelRecvInt(&end, prev);
        const int32_t next = NextActiveCapn(c->activeMap, ns->captains, ns->ownRank);
        if (next < ns->captains) ostrelSendInt(end, next);
        if (end != 0) st = QOV_S_BADARG;
    }
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    if (st != QOV_OK) return st;
    if (sum != 0) return OSTREL_S_STOP;
    return capSyncPoint(QOV_OK) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/* Cube file names and FX spots travel only with a work-file path. */
QovStatus GeneralSendFileNames(GeneralNode* g) {
    return workPath(g->node) ? standinRefuse(g->node, L"cube file writer") : QOV_OK;
}
QovStatus CaptainSendFileNames(CaptainNode* c) {
    return workPath(c->node) ? standinRefuse(c->node, L"cube file writer") : QOV_OK;
}
QovStatus GeneralSendFxSpots(GeneralNode* g) {
    return workPath(g->node) ? standinRefuse(g->node, L"cube file writer") : QOV_OK;
}
QovStatus CaptainSendFxSpots(CaptainNode* c) {
    return workPath(c->node) ? standinRefuse(c->node, L"cube file writer") : QOV_OK;
}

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
