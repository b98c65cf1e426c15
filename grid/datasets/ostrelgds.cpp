/*
** General side of the data sets: every node's host name to the client at
** a grid start, the client's data-set requests read and broadcast, the
** columns of each requested output type taken over from the lead Captain,
** and each output instance relayed from the Captains to the client as one
** stream. Called by the General's main, its data-set steps and the
** position step.
*/
#include "grid/datasets/datasets.h"

#include <cstring>

namespace {

constexpr int32_t kLeadCaptain = 0;    /* the Captain that reports the columns */
constexpr int32_t kTextMax = 32;       /* leg names and the cash-flow scenario name */

/*
** Read count values of 4 or 8 bytes from the client through map and
** broadcast them in one piece; when they cannot be held they are read and
** dropped, the Captains are told a count of 0, and 0x803FC002 is given.
*/
QovStatus relayList(GeneralNode* g, int32_t count, int32_t size, const uint32_t* map, QovGridHandle type) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = count > 0 ? count : 0;
    const int64_t bytes = static_cast<int64_t>(n) * size;
    void* block = n > 0 ? ostrelAlloc(ns, static_cast<uint64_t>(bytes)) : nullptr;
    QovStatus st = QOV_OK;
    if (n > 0 && block == nullptr) {
        QOVReadFromClient(ns->client, nullptr, bytes, nullptr);
        st = QOV_S_NOMEM;
        n = 0;
    }
    ostrelBcastInt(&n, t->generalRank);
    if (n > 0) {
        const QovStatus rd = QOVReadFromClient(ns->client, block, bytes, map);
        if (rd != QOV_OK) st = rd;
        ostrel_MPI_Bcast(block, n, type, t->generalRank, t->commWorld);
    }
    ostrelFree(ns, block);
    return st;
}

QovStatus relayInts(GeneralNode* g, int32_t count) { return relayList(g, count, 4, g->intMap, ostrelTable()->typeInt32); }
QovStatus relayDoubles(GeneralNode* g, int32_t count) {
    return relayList(g, count, 8, g->doubleMap, ostrelTable()->typeDouble);
}

/*
** A counted text of the request: its length broadcast, then its
** characters. A text longer than 32 characters is outside the format: it
** is read and dropped, the Captains are told length 0, and the requests
** fail with 0x803FC009.
*/
QovStatus relayText(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    char text[kTextMax + 1] = {};
    if (n > kTextMax) {
        QOVReadFromClient(ns->client, nullptr, n, nullptr);
        nodeError(ns, L"A name of %d characters in the data-set requests is longer than %d characters.", n, kTextMax);
        n = 0;
        st = 0x803FC009u;
    }
    if (n < 0) n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n > 0) {
        const QovStatus rd = QOVReadFromClient(ns->client, text, n, g->charMap);
        if (rd != QOV_OK && st == QOV_OK) st = rd;
        ostrel_MPI_Bcast(text, n, t->typeChar, t->generalRank, t->commWorld);
    }
    return st;
}

/*
** Take over one type's columns from the lead Captain (group count, each
** group's descriptors, the line length), vote with every node, then the
** relay buffer of a client instance. 0, or 0x84BFF90E.
*/
QovStatus GenSyncDSVars(GeneralNode* g, int32_t type, int32_t index) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (!QovDSTypeIsActive(ctl, type, index) || d->synced != 0) return QOV_OK;
    int32_t K = 0;
    ostrelRecvInt(&K, kLeadCaptain);
    QovStatus st = K >= 0 ? QOV_OK : QOV_S_BADARG;
    if (K > 0) {
        d->groups = static_cast<DSColumnGroup*>(ostrelAlloc(ns, sizeof(DSColumnGroup) * static_cast<uint64_t>(K)));
        if (d->groups == nullptr) st = QOV_S_NOMEM;
        d->groupCount = d->groups != nullptr ? K : 0;
    }
    for (int32_t k = 0; k < K; ++k) {
        int32_t n = 0;
        ostrelRecvInt(&n, kLeadCaptain);
        const int64_t bytes = static_cast<int64_t>(n > 0 ? n : 0) * static_cast<int64_t>(sizeof(OSTREL_DS_COLUMN));
        auto* cols = bytes > 0 && d->groups != nullptr ? static_cast<OSTREL_DS_COLUMN*>(ostrelAlloc(ns, static_cast<uint64_t>(bytes))) : nullptr;
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(cols, bytes, t->typeChar, kLeadCaptain, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        if (bytes > 0 && cols == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        if (d->groups != nullptr) d->groups[k] = DSColumnGroup{cols != nullptr ? n : 0, cols};
    }
    int64_t line = 0;
    ostrel_MPI_Recv(&line, 8, t->typeChar, kLeadCaptain, 0, t->commWorld, nullptr);
    d->lineLength = line;
    if (ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1) != 0) return OSTREL_S_STOP;
    d->synced = 1;
    return QovDSTypeSetVars(ctl, type, index, d->kind == 2 ? 3 : 0) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/*
** The instance's columns and lines to the client: M, the descriptors, L,
** every Captain's blocks in rank order, 0. A block larger than the relay
** buffer grows it; a block that cannot be held still moves whole and goes
** on as zeros, and the relay reports the failure (the outcome word 8807).
*/
QovStatus GenSyncDSDataToClient(GeneralNode* g, DSInstance* d) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    if (d->kind != 2) return QOV_OK;
    int32_t M = 0;
    for (int32_t k = 0; k < d->groupCount; ++k) M += d->groups[k].count;
    ostrelWriteInt(ns, M);
    for (int32_t k = 0; k < d->groupCount; ++k)
        if (d->groups[k].count > 0)
            QOVWriteToClient(ns->client, d->groups[k].columns,
                             static_cast<int64_t>(d->groups[k].count) * static_cast<int64_t>(sizeof(OSTREL_DS_COLUMN)));
    ostrelWriteInt(ns, static_cast<int32_t>(d->lineLength));
    DSOutBuffer* o = d->out;
    QovStatus st = o != nullptr ? QOV_OK : QOV_S_NOMEM;
    for (int32_t i = 0; i < ns->captains; ++i) {
        for (;;) {
            int32_t B = 0;
            ostrelRecvInt(&B, i);
            if (B <= 0) break;
            if (o != nullptr && B > o->size) {
                ostrelFree(ns, o->buffer);
                o->buffer = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(B)));
                o->size = o->buffer != nullptr ? B : 0;
            }
            uint8_t* into = o != nullptr && o->buffer != nullptr ? o->buffer : nullptr;
            QovStatus moved = QOV_OK;
            qovrSendRecvBcast(into, B, t->typeChar, i, ns->ownRank, t->commWorld, ns->ownRank, &moved);
            ostrelWriteInt(ns, B);
            if (into != nullptr && moved == QOV_OK) {
                QOVWriteToClient(ns->client, into, B);
                continue;
            }
            st = into == nullptr ? QOV_S_NOMEM : moved;
            static const uint8_t kZeros[4096] = {};
            for (int64_t left = B; left > 0; left -= static_cast<int64_t>(sizeof kZeros))
                QOVWriteToClient(ns->client, kZeros, left < static_cast<int64_t>(sizeof kZeros) ? left : sizeof kZeros);
        }
    }
    ostrelWriteInt(ns, 0);
    return st;
}

}  // namespace

QovStatus GenReceiveDSReqs(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    DSController* ctl = QovDSCtrlOf(ns);
    QovStatus result = ctl != nullptr ? QOV_OK : QOV_S_NOMEM;
    int32_t R = 0;
    if (ostrelReadInt(g, &R) != QOV_OK || R < 0) {
        R = 0;
        result = 0x803FC009u;
    }
    ostrelBcastInt(&R, G);
    for (int32_t r = 0; r < R; ++r) {
        int32_t v[5] = {};
        for (int32_t& x : v)
            if (ostrelReadInt(g, &x) != QOV_OK) result = 0x803FC009u;
        const int32_t kind = v[0], type = v[1], flag = v[2], hasList = v[3];
        int32_t count = v[4];
        int32_t pairs = hasList != 0 && count > 0 ? count : 0;
        const QovStatus st = ctl != nullptr ? QovDSTypeSetActive(ctl, type, kind, flag, hasList, count, nullptr) : QOV_OK;
        if (st != QOV_OK && result == QOV_OK) result = st;
        int32_t sent[5] = {kind == 2 ? 3 : kind, type, flag, hasList, count};
        for (int32_t& x : sent) ostrelBcastInt(&x, G);
        for (int32_t k = 0; k < pairs; ++k) {
            int32_t pair[2] = {};
            ostrelReadInt(g, &pair[0]);
            ostrelReadInt(g, &pair[1]);
            if (pair[0] == 2) pair[0] = 3;
            ostrelBcastInt(&pair[0], G);
            ostrelBcastInt(&pair[1], G);
        }
    }
    int32_t n = 0;
    ostrelReadInt(g, &n);
    QovStatus st = relayInts(g, n);                     /* the class-variable index list */
    if (st != QOV_OK && result == QOV_OK) result = st;
    ostrelReadInt(g, &n);
    st = relayDoubles(g, n);                            /* the position-number list */
    if (st != QOV_OK && result == QOV_OK) result = st;
    int32_t legs = 0;
    ostrelReadInt(g, &legs);
    if (legs < 0) legs = 0;
    ostrelBcastInt(&legs, G);
    for (int32_t i = 0; i < legs; ++i)
        if ((st = relayText(g)) != QOV_OK && result == QOV_OK) result = st;
    for (int32_t i = 0; i < 2; ++i) {
        double d = 0;
        QOVReadFromClient(ns->client, &d, 8, g->doubleMap);
        ostrel_MPI_Bcast(&d, 1, t->typeDouble, G, t->commWorld);
    }
    if ((st = relayText(g)) != QOV_OK && result == QOV_OK) result = st;   /* the cash-flow scenario name */
    ostrelReadInt(g, &n);
    if ((st = relayInts(g, n)) != QOV_OK && result == QOV_OK) result = st;   /* the cash-flow horizons */
    int32_t flag = 0;
    ostrelReadInt(g, &flag);
    ostrelBcastInt(&flag, G);
    return result;
}

QovStatus GenInitDSReqs(GeneralNode* g, int32_t all, int32_t onlyObjMsg) {
    NodeState* ns = g->node;
    if (GenSyncDSVars(g, OSTREL_DS_OBJMSGDS, 0) != QOV_OK) return OSTREL_S_STOP;
    if (onlyObjMsg != 0) return QOV_OK;
    for (int32_t type : {OSTREL_DS_CASHFLOW, OSTREL_DS_ALLMIT})
        if (QovDSRefuseUnbuilt(ns, type) != QOV_OK) return OSTREL_S_STOP;
    for (int32_t type : {OSTREL_DS_INSTVALS, OSTREL_DS_ALLPRICE})
        if (GenSyncDSVars(g, type, 0) != QOV_OK) return OSTREL_S_STOP;
    if (all != 0)
        for (int32_t type : {OSTREL_DS_SCENTRANS, OSTREL_DS_SIMVAL2})
            if (QovDSRefuseUnbuilt(ns, type) != QOV_OK) return OSTREL_S_STOP;
    return QOV_OK;
}

QovStatus GenSyncDSTypeFromCap(GeneralNode* g, int32_t type, int32_t index) {
    NodeState* ns = g->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (!QovDSTypeIsActive(ctl, type, index)) return QOV_OK;
    DSInstance* d = QovDSInstance(ctl, type, index);
    ostrelWriteInt(ns, OSTREL_DS_WORD_TABLE);
    QovStatus st = GenSyncDSDataToClient(g, d);
    if (st == QOV_OK) st = QovDSTypeFinish(ctl, type, index);
    for (int32_t k = 0; d->groups != nullptr && k < d->groupCount; ++k) ostrelFree(ns, d->groups[k].columns);
    ostrelFree(ns, d->groups);
    d->groups = nullptr;
    d->groupCount = 0;
    if (type == OSTREL_DS_INSTVALS && journalsToClient(g, 0) != QOV_OK && st == QOV_OK) st = 0x803FC009u;
    const QovStatus sync = genSyncPoint(g, st);
    const bool failed = st != QOV_OK || sync != QOV_OK;
    ostrelWriteInt(ns, failed ? OSTREL_DS_WORD_FAILED : OSTREL_DS_WORD_TABLE);
    return failed ? OSTREL_S_STOP : QOV_OK;
}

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
