/*
** Captain side of the data sets: the host-name exchange of a grid start,
** the agreement of a type's columns with the General, the data-set
** requests the General broadcasts, the blocks sent to the General and the
** input data sets received from the client. The layouts are in
** ostrelcds_layouts, their lines in ostrelcds_lines, the stored cubes in
** ostrelcds_cubes. Called by the Captain's main and its data-set steps.
*/
#include "grid/datasets/datasets.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "grid/datasets/ostrelcds_internal.h"
#include "qovjnl.h"

using namespace ostrelcds;

namespace {

constexpr int32_t kClassFlag = 0x20000000;
constexpr int32_t kListedMax = 1 << 16; /* instances one request may list */

/* Receive count values of type broadcast by the General into a block of the pool (dropped when none can be had). */
QovStatus takeList(NodeState* ns, int32_t count, QovGridHandle type) {
    GridFunctionSlots* t = ostrelTable();
    if (count <= 0) return QOV_OK;
    void* block = ostrelAlloc(ns, static_cast<uint64_t>(count) * 8);
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(block, count, type, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
    ostrelFree(ns, block);
    return block != nullptr ? QOV_OK : QOV_S_NOMEM;
}

/* Receives a list of n values of type (elements of T) broadcast by the General into the controller's list and its
** count, which first drop what they held; without a controller or values the list is taken and dropped. A failed
** allocation sets *result to no memory when it is still QOV_OK. */
template <typename T>
void keepList(NodeState* ns, DSController* ctl, int32_t n, QovGridHandle type, T* DSController::*list,
              int32_t DSController::*count, QovStatus* result) {
    GridFunctionSlots* t = ostrelTable();
    if (ctl != nullptr) {
        ostrelFree(ns, ctl->*list);
        ctl->*list = nullptr;
        ctl->*count = 0;
    }
    if (n > 0 && ctl != nullptr) {
        ctl->*list = static_cast<T*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(T)));
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(ctl->*list, n, type, t->generalRank, -1, t->commWorld, ns->ownRank, &moved);
        ctl->*count = ctl->*list != nullptr ? n : 0;
        if (ctl->*list == nullptr && *result == QOV_OK) *result = QOV_S_NOMEM;
    } else if (takeList(ns, n, type) != QOV_OK && *result == QOV_OK) {
        *result = QOV_S_NOMEM;
    }
}

/* A counted text of at most 32 characters; a longer announced text still moves whole. */
void takeText(NodeState* ns, int32_t length) {
    GridFunctionSlots* t = ostrelTable();
    if (length <= 0) return;
    char text[33];
    if (length <= 32) {
        ostrel_MPI_Bcast(text, length, t->typeChar, t->generalRank, t->commWorld);
        return;
    }
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(nullptr, length, t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
}

}  // namespace

namespace ostrelcds {

/*
** Agree one type's columns with the General: the descriptors and line
** length built, the lead Captain's report, the vote over every node, then
** the buffers and the writer. 0, or 0x84BFF90E when any node failed.
*/
QovStatus CpnSyncDSVars(CaptainNode* c, int32_t type, int32_t index, const DSColumnGroupIn* groups, int32_t count) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    DSController* ctl = QovDSCtrlOf(ns);
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (groups == nullptr || count <= 0 || !QovDSTypeIsActive(ctl, type, index) || d->synced != 0) return QOV_OK;
    const QovStatus s = QovDSTypeSetVariablesCfg(ctl, type, index, count, groups);
    if (ns->ownRank == ns->leadCaptain) {
        const int32_t K = s == QOV_OK ? d->groupCount : 0;
        ostrelSendInt(K, t->generalRank);
        for (int32_t g = 0; g < K; ++g) {
            ostrelSendInt(d->groups[g].count, t->generalRank);
            if (d->groups[g].count > 0)
                ostrel_MPI_Send(d->groups[g].columns,
                                static_cast<int64_t>(d->groups[g].count) * sizeof(OSTREL_DS_COLUMN), t->typeChar,
                                t->generalRank, 0, t->commWorld);
        }
        const int64_t line = s == QOV_OK ? d->lineLength : 0;
        ostrel_MPI_Send(&line, 8, t->typeChar, t->generalRank, 0, t->commWorld);
    }
    if (ostrelCapAndGenSync(ns->ownRank, s == QOV_OK ? 0 : 1) != 0) return TWVS1_CONTROLLED_STOP;
    d->synced = 1;
    return QovDSTypeSetVars(ctl, type, index, 1) == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/*
** A layout that failed before its columns were made still takes part in
** the column agreement, so that no node waits for it: the lead Captain
** reports no groups, the vote fails everywhere. The failure is returned.
*/
QovStatus CpnSyncDSVarsFailed(CaptainNode* c, int32_t type, int32_t index, QovStatus failure) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    DSController* ctl = QovDSCtrlOf(ns);
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (!QovDSTypeIsActive(ctl, type, index) || d->synced != 0) return failure;
    if (ns->ownRank == ns->leadCaptain) {
        ostrelSendInt(0, t->generalRank);
        const int64_t line = 0;
        ostrel_MPI_Send(&line, 8, t->typeChar, t->generalRank, 0, t->commWorld);
    }
    ostrelCapAndGenSync(ns->ownRank, 1);
    return failure;
}

}  // namespace ostrelcds

namespace {

/* The cash-flow items of earlier requests given back to the node pool. */
void dropCashFlowRequest(NodeState* ns, DSCashFlowRequest* r) {
    ostrelFree(ns, r->legNames);
    ostrelFree(ns, r->legs);
    ostrelFree(ns, r->horizons);
    *r = DSCashFlowRequest{};
    r->start = r->end = missing();
}

/*
** The CASHFLOW_LEGS names of the requests: each counted text kept once
** (a second one of the same name, compared without case, is journalled
** and dropped). The names are kept only when all could be.
*/
QovStatus takeLegNames(NodeState* ns, DSCashFlowRequest* r, int32_t count) {
    GridFunctionSlots* t = ostrelTable();
    auto* names = count > 0 ? static_cast<char(*)[33]>(ostrelAlloc(ns, static_cast<uint64_t>(count) * 33)) : nullptr;
    auto* legs =
        count > 0 ? static_cast<const char**>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(char*))) : nullptr;
    QovStatus st = count > 0 && (names == nullptr || legs == nullptr) ? QOV_S_NOMEM : QOV_OK;
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t n = 0;
        ostrelBcastInt(&n, t->generalRank);
        char text[33] = {};
        if (n > 32) {
            takeText(ns, n); /* the General never sends one: moved whole and dropped */
            st = kBad;
            continue;
        }
        if (n > 0) ostrel_MPI_Bcast(text, n, t->typeChar, t->generalRank, t->commWorld);
        if (names == nullptr || n <= 0) continue;
        bool duplicate = false;
        for (int32_t k = 0; k < kept && !duplicate; ++k)
            duplicate = static_cast<int32_t>(std::strlen(names[k])) == n &&
                        strncasecmp(names[k], text, static_cast<size_t>(n)) == 0;
        if (duplicate) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(961), n, text);
            continue;
        }
        std::memcpy(names[kept], text, 33);
        legs[kept] = names[kept];
        ++kept;
    }
    if (st != QOV_OK || kept == 0) {
        ostrelFree(ns, names);
        ostrelFree(ns, legs);
        return st;
    }
    r->legNames = names;
    r->legs = legs;
    r->legCount = kept;
    return QOV_OK;
}

}  // namespace

QovStatus CpnReceiveDSReqs(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    DSController* ctl = QovDSCtrlOf(ns);
    QovStatus result = ctl != nullptr ? QOV_OK : QOV_S_NOMEM;
    int32_t R = 0;
    ostrelBcastInt(&R, G);
    for (int32_t r = 0; r < R; ++r) {
        int32_t kind = 0, type = 0, flag = 0, hasList = 0, count = 0;
        for (int32_t* v : {&kind, &type, &flag, &hasList, &count}) ostrelBcastInt(v, G);
        const int32_t pairs = hasList != 0 && count > 0 ? count : 0;
        std::vector<int32_t> listed;
        for (int32_t k = 0; k < 2 * pairs; ++k) {
            int32_t pair = 0;
            ostrelBcastInt(&pair, G);
            if (pairs <= kListedMax) listed.push_back(pair);
        }
        QovStatus st = QOV_OK;
        if (pairs > kListedMax) {
            st = 0x803FC009u;
        } else if (ctl != nullptr) {
            st = QovDSTypeSetActive(ctl, type, kind, flag, hasList, count, listed.empty() ? nullptr : listed.data());
        }
        if (st != QOV_OK && result == QOV_OK) result = st;
    }
    int32_t n = 0;
    ostrelBcastInt(&n, G); /* the class-variable index list, kept for the query types' layouts */
    keepList(ns, ctl, n, t->typeInt32, &DSController::classList, &DSController::classListCount, &result);
    ostrelBcastInt(&n, G); /* the state selection, kept for the scenario-transfer lines */
    keepList(ns, ctl, n, t->typeDouble, &DSController::stateList, &DSController::stateListCount, &result);

    /* the cash-flow items: what the CASHFLOW lines select and which user legs get columns */
    DSCashFlowRequest scratch{};
    DSCashFlowRequest* cf = ctl != nullptr ? &ctl->cashFlow : &scratch;
    dropCashFlowRequest(ns, cf);
    int32_t legs = 0;
    ostrelBcastInt(&legs, G);
    QovStatus st = takeLegNames(ns, cf, legs);
    if (st != QOV_OK && result == QOV_OK) result = st;
    for (double* d : {&cf->start, &cf->end}) ostrel_MPI_Bcast(d, 1, t->typeDouble, G, t->commWorld);
    ostrelBcastInt(&n, G); /* the cash-flow scenario name */
    if (n > 0 && n <= 32) {
        ostrel_MPI_Bcast(cf->scenario, n, t->typeChar, G, t->commWorld);
        cf->scenarioLength = n;
    } else {
        takeText(ns, n);
    }
    ostrelBcastInt(&n, G); /* the cash-flow horizon list */
    if (n > 0) {
        cf->horizons = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(cf->horizons, n, t->typeInt32, G, -1, t->commWorld, ns->ownRank, &moved);
        cf->horizonCount = cf->horizons != nullptr ? n : 0;
        if (cf->horizons == nullptr && result == QOV_OK) result = QOV_S_NOMEM;
    }
    ostrelBcastInt(&cf->flag, G);
    if (cf == &scratch) dropCashFlowRequest(ns, cf);
    return result;
}

QovStatus CpnSendDSDataToGen(DSController*, int32_t, int32_t, const void* bytes, int64_t length) {
    GridFunctionSlots* t = ostrelTable();
    /* a block is one int32 count: pieces of at most 2^31 - 8 bytes */
    const auto* p = static_cast<const uint8_t*>(bytes);
    do {
        const int64_t piece = length > INT32_MAX - 7 ? (INT32_MAX - 7) / 8 * 8 : length;
        ostrelSendInt(static_cast<int32_t>(piece), t->generalRank);
        if (piece > 0) ostrel_MPI_Send(p, piece, t->typeChar, t->generalRank, 0, t->commWorld);
        p += piece;
        length -= piece;
    } while (length > 0);
    return QOV_OK;
}

const int32_t* QovDSRequestedClassVars(const NodeState* ns, int32_t* count) {
    const auto* ctl = static_cast<const DSController*>(ns->dsController);
    if (ctl != nullptr && ctl->classList != nullptr && ctl->classListCount > 0) {
        *count = ctl->classListCount;
        return ctl->classList;
    }
    *count = ns->nameInfo != nullptr && ns->classVars > 0 && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
    return nullptr;
}

const double* QovDSRequestedStates(const NodeState* ns, int32_t* count) {
    const auto* ctl = static_cast<const DSController*>(ns->dsController);
    const bool any = ctl != nullptr && ctl->stateList != nullptr && ctl->stateListCount > 0;
    *count = any ? ctl->stateListCount : 0;
    return any ? ctl->stateList : nullptr;
}

QovStatus CpnSyncHostNames(CaptainNode*) {
    GridFunctionSlots* t = ostrelTable();
    char name[OSTREL_HOSTNAME_BYTES];
    memset(name, 0, sizeof name);
    t->hostName(name, 256);
    int32_t verdict = OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    if (verdict != OSTREL_W_OK) return TWVS1_CONTROLLED_STOP;
    ostrel_MPI_Send(name, sizeof name, t->typeChar, t->generalRank, 0, t->commWorld);
    verdict = OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    return verdict == OSTREL_W_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/* ================================================= Input data sets from the client */

QovStatus CpnReceiveDSVarsFromGen(NodeState* ns, DSController* ctl, DSReadData* r) {
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n <= 0) return QOV_OK;
    auto* recs = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(n)));
    if (recs == nullptr) {
        for (int32_t i = 0; i < n; ++i) {
            NameInfo one{};
            ostrel_bcastNameInfo(ctl->pool, &one, 1, t->generalRank, t->commWorld, ns->ownRank);
            ostrelFree(ns, one.text);
        }
        return QOV_S_NOMEM;
    }
    const QovStatus st = ostrel_bcastNameInfo(ctl->pool, recs, n, t->generalRank, t->commWorld, ns->ownRank);
    r->columns = recs;
    r->columnCount = n;
    return st;
}

QovStatus CpnReceiveDSDataFromGen(NodeState* ns, DSController* ctl, DSReadData* r) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t R = 0;
    ostrelRecvInt(&R, G);
    if (R <= 0) return QOV_OK;
    QovStatus st = QOV_OK;
    uint8_t* rows = nullptr;
    uint8_t* scratch = nullptr;
    int32_t length = 0;
    int32_t got = 0;
    for (;;) {
        int32_t B = 0;
        ostrelRecvInt(&B, G);
        if (B <= 0) break;
        if (length == 0) {
            length = B;
            rows = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(R) * static_cast<uint64_t>(B)));
            if (rows == nullptr) st = QOV_S_NOMEM;
        }
        uint8_t* into = rows != nullptr && B == length && got < R ? rows + static_cast<int64_t>(got) * B : nullptr;
        if (into == nullptr) {
            /* a row that cannot be kept still moves */
            if (st == QOV_OK) st = 0x803FC009u;
            ostrelFree(ns, scratch);
            scratch = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(B)));
            if (scratch == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
            into = scratch;
        }
        ostrel_MPI_Recv(into, B, t->typeByte, G, 0, t->commWorld, nullptr);
        if (into != scratch) ++got;
    }
    ostrelFree(ns, scratch);
    if (rows != nullptr && got > 0) {
        r->owned = rows;
        r->rowLength = length;
        r->blocks = static_cast<DSReadBlock*>(ostrelAlloc(ns, sizeof(DSReadBlock)));
        if (r->blocks == nullptr) return QOV_S_NOMEM;
        r->blocks[0] = DSReadBlock{rows, static_cast<int64_t>(got) * length};
        r->blockCount = r->blockRoom = 1;
    } else {
        ostrelFree(ns, rows);
    }
    (void)ctl;
    return st;
}
