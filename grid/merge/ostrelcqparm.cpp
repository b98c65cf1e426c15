/*
** The Captain's side of grid step 37: the delta-normal parameters of the
** run's cubes. Every failure is agreed among the Captains before anybody
** sends, so no receive waits for a sender that gave up.
*/
#include "grid/merge/ostrelcqparm.h"

#include <cstring>

#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "support/qovjnl.h"

namespace {

constexpr QovStatus kNoMem = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;
constexpr int32_t kDeltaNormal = 10;
/* The factor count of cube i when it is delta-normal, else 0 (the stored cube's record when step 16 gave one). */
int32_t dnFactors(const CaptainNode* c, int32_t i) {
    const CaptainCubes* k = c->cubeInfo;
    int32_t method = 0, factors = 0;
    if (k != nullptr && k->cube != nullptr && i < k->cubes) {
        method = k->cube[i].stateGenMethod;
        factors = k->cube[i].paramDim;
    } else {
        method = c->node->cubes[i].StateGenMethod;
        factors = c->node->cubes[i].riskFactors;
    }
    return method == kDeltaNormal && factors > 0 ? factors : 0;
}

/* The node holds the whole parameters of n factors (the vectors too when asked). */
bool holdsAll(const DnParameters& p, int32_t n, bool vectors) {
    return p.held != 0 && p.factors == n && p.matrix != nullptr &&
           (!vectors || (p.steps != nullptr && p.multipliers != nullptr));
}

void noRoomNote(NodeState* ns) {
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(849));
}

/* The largest int32 over the Captains (the Captains' communicator). */
int32_t captainsMax(const NodeState* ns, int32_t v) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opMax, ns->workers);
    return v;
}

/*
** By position: each delta-normal cube's parameters from their holder to
** every Captain without them; in a QUERY run with the scalar and the two
** vectors, in a PRICE run the matrix alone. own is this Captain's status
** so far, agreed with the others before any transfer.
*/
QovStatus shareAmongCaptains(CaptainNode* c, QovStatus own) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const bool query = ns->options.runType == OSTREL_TASK_QUERY;
    const int32_t C = ns->captains > 0 ? ns->captains : 1;
    int32_t* heldBy = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(C) * 4));
    if (captainsMax(ns, own != QOV_OK || heldBy == nullptr ? 1 : 0) != 0) {
        ostrelFree(ns, heldBy);
        if (heldBy == nullptr) noRoomNote(ns);
        return own != QOV_OK ? own : kNoMem;
    }
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < ostrelCubeTotal(ns) && st == QOV_OK; ++i) {
        const int32_t n = dnFactors(c, i);
        if (n == 0) continue;
        DnParameters& p = ns->cubes[i].dn;
        const bool holds = holdsAll(p, n, query);
        const int32_t holder = captainsMax(ns, holds ? ns->ownRank : -1);
        if (holder < 0) continue;
        int32_t mine = holds ? 1 : 0;
        ostrel_MPI_Allgather(&mine, 1, t->typeInt32, heldBy, 1, t->typeInt32, ns->workers);
        const bool room = holds || dnParametersMakeRoom(ns, p, n, query);
        if (captainsMax(ns, room ? 0 : 1) != 0) {
            st = kNoMem;
            if (!room) noRoomNote(ns);
            break;
        }
        if (!holds) {
            ostrel_MPI_Recv(p.matrix, p.packed, t->typeDouble, holder, 0, t->commWorld, nullptr);
            if (query) {
                ostrel_MPI_Recv(&p.timeScale, 1, t->typeDouble, holder, 0, t->commWorld, nullptr);
                ostrel_MPI_Recv(p.steps, n, t->typeDouble, holder, 0, t->commWorld, nullptr);
                ostrel_MPI_Recv(p.multipliers, n, t->typeDouble, holder, 0, t->commWorld, nullptr);
            }
            p.held = 1;
            continue;
        }
        if (ns->ownRank != holder) continue;
        for (int32_t r = 0; r < C; ++r) {
            if (r == holder || heldBy[r] != 0) continue;
            ostrel_MPI_Send(p.matrix, p.packed, t->typeDouble, r, 0, t->commWorld);
            if (query) {
                ostrel_MPI_Send(&p.timeScale, 1, t->typeDouble, r, 0, t->commWorld);
                ostrel_MPI_Send(p.steps, n, t->typeDouble, r, 0, t->commWorld);
                ostrel_MPI_Send(p.multipliers, n, t->typeDouble, r, 0, t->commWorld);
            }
        }
    }
    ostrelFree(ns, heldBy);
    return st;
}

/* To the General: each delta-normal cube's parameters from the Captain that holds them (the highest rank). */
void sendToGeneral(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    if (ns->options.runType == OSTREL_TASK_PRICE && ns->ownRank == ns->baseCaptain) ostrelSendInt(c->dealtStates, G);
    for (int32_t i = 0; i < ostrelCubeTotal(ns); ++i) {
        const int32_t n = dnFactors(c, i);
        if (n == 0) continue;
        DnParameters& p = ns->cubes[i].dn;
        const bool holds = holdsAll(p, n, true);
        if (ostrelAllNodesMax(ns->ownRank, holds ? ns->ownRank : -1) != ns->ownRank) continue;
        ostrel_MPI_Send(p.matrix, p.packed, t->typeDouble, G, 0, t->commWorld);
        ostrel_MPI_Send(p.steps, n, t->typeDouble, G, 0, t->commWorld);
        ostrel_MPI_Send(p.multipliers, n, t->typeDouble, G, 0, t->commWorld);
        ostrel_MPI_Send(&p.timeScale, 1, t->typeDouble, G, 0, t->commWorld);
    }
}

}  // namespace

QovStatus DnParametersFromPricing(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ostrelCubeTotal(ns) == 0) return QOV_OK;
    const int32_t n = dnFactors(c, 0);
    CubeRecord& cube = ns->cubes[0];
    QovrskPrivate* q = computeOf(c);
    const CubeCtx* cc = q != nullptr && q->cubes != nullptr ? &q->cubes[0] : nullptr;
    if (n == 0 || cube.dn.held != 0 || cube.covPresent == 0 || cube.covariance == nullptr || cube.covCount != static_cast<int64_t>(n) * (n + 1) / 2 ||
        cc == nullptr || cc->dnScales == nullptr || cc->dnValues == nullptr || q->shape.riskFactors != n)
        return QOV_OK;
    DnParameters& p = cube.dn;
    if (!dnParametersMakeRoom(ns, p, n, true)) {
        noRoomNote(ns);
        return kNoMem;
    }
    memcpy(p.matrix, cube.covariance, static_cast<size_t>(p.packed) * 8);
    memcpy(p.steps, cc->dnScales, static_cast<size_t>(n) * 8);
    memcpy(p.multipliers, cc->dnValues, static_cast<size_t>(n) * 8);
    p.timeScale = cc->dnTimeScale;
    p.held = 1;
    return QOV_OK;
}

QovStatus CpnShareParameters(CaptainNode* c) {
    NodeState* ns = c->node;
    const int32_t rt = ns->options.runType;
    if (rt != OSTREL_TASK_PRICE && rt != OSTREL_TASK_QUERY) return QOV_OK;
    const bool shared = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
    /* without delta-normal cubes there is nothing to load or share: the sync point alone */
    bool any = false;
    for (int32_t i = 0; i < ostrelCubeTotal(ns) && !any; ++i) any = dnFactors(c, i) > 0;
    QovStatus st = QOV_OK;
    if (any && rt == OSTREL_TASK_QUERY) {
        if (captainsMax(ns, LoadParameters(c) != QOV_OK ? 1 : 0) != 0) st = kFailed;
    } else if (any) {
        st = DnParametersFromPricing(c);
    }
    /* a QUERY run's failed load is known to every Captain already; the sharing agrees on the rest */
    if (any && shared && !(rt == OSTREL_TASK_QUERY && st != QOV_OK)) st = shareAmongCaptains(c, st);
    if (capSyncPoint(st) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    if (!shared) sendToGeneral(c);
    return st;
}
