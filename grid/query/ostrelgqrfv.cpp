/*
** Risk-factor values queries (kind 10) on the General (module ostrelgq):
** the states of one cube received from the Captains horizon by horizon,
** and the answer that pages through them in state or value order. The
** query loop's dispatch and answer call it.
*/
#include "grid/query/ostrelgqrfv.h"

#include <algorithm>
#include <cstring>

#include "grid/datasets/datasets.h"

#include "qov/kernel.h"
#include "support/qovext.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

/* Record fields of a risk-factor values query. */
constexpr int32_t kHorizonPos = 68;   /* ordered answers: the horizon position sent and ordered */
constexpr int32_t kFactor = 76;       /* ordered answers: the risk factor within a state that orders */

int32_t horizonsOf(const NodeState* ns, int32_t cube) {
    const int32_t own = ns->cubes != nullptr ? ns->cubes[cube].horizonCount : 0;
    return own > 0 ? own : ns->horizons > 0 ? ns->horizons : 1;
}

int32_t cubeCountOf(const NodeState* ns) { return ns->base.cubeCount > 0 ? ns->base.cubeCount : 1; }

/*
** The file set of cube `cube` when states are kept per cube (the set whose
** first cube is the last one at or before it), else -1.
*/
int32_t fileSetOf(const GenStepContext* ctx, int32_t cube) {
    const GeneralNode* g = ctx->gen;
    if (!GqPerCubeLayout(ctx) || g->setCube == nullptr) return -1;
    int32_t set = -1;
    for (int32_t j = 0; j < g->fileSets; ++j)
        if (g->setCube[j] >= 0 && g->setCube[j] <= cube && (set < 0 || g->setCube[j] > g->setCube[set])) set = j;
    return set;
}

/*
** The states Captain c sends of file set `set` (-1: states not kept per
** cube): by position the base Captain holds them all, else its share; -1
** for a share that cannot be.
*/
int32_t sentBy(const GenStepContext* ctx, int32_t c, int32_t set) {
    const GeneralNode* g = ctx->gen;
    const NodeState* ns = g->node;
    if (ns->allStates != 0 && c != ns->baseCaptain) return 0;
    if (ns->allStates == 0 && g->active != nullptr && g->active[c] == 0) return 0;
    if (set >= 0) return GqCaptainCubeStates(ctx, c, set);
    if (ns->allStates != 0) return ns->stateCount;
    return GqCaptainStates(ctx, c);
}

QovStatus writeBytes(NodeState* ns, const void* p, int64_t n) { return QOVWriteToClient(ns->client, p, n); }

/* A key's place in the value order: present keys by value, missing keys after them in either direction. */
bool before(double a, double b, bool descending) {
    const bool ma = a != a, mb = b != b;
    if (ma || mb) return !ma && mb;
    return descending ? a > b : a < b;
}

/*
** The states in value order: by the key, the states of one key with the
** first of them (the lowest) first and the others in decreasing state
** order. null when there is no room.
*/
int32_t* valueOrder(QOVPool* pool, const QueryState* qs, int32_t horizon, int32_t factor, bool descending) {
    const int32_t S = qs->rfvStates, H = qs->rfvHorizons;
    auto* order = static_cast<int32_t*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(S > 0 ? S : 1) * 4, 0));
    if (order == nullptr) return nullptr;
    auto key = [&](int32_t s) { return qs->rowValues[static_cast<int64_t>(s) * H + horizon][factor]; };
    for (int32_t s = 0; s < S; ++s) order[s] = s;
    std::stable_sort(order, order + S, [&](int32_t a, int32_t b) { return before(key(a), key(b), descending); });
    for (int32_t i = 0; i < S;) {
        int32_t j = i + 1;
        while (j < S && !before(key(order[i]), key(order[j]), descending) && !before(key(order[j]), key(order[i]), descending)) ++j;
        std::reverse(order + i + 1, order + j);
        i = j;
    }
    return order;
}

}  // namespace

const QOVChar* GqRfValuesRefused(const GenStepContext* ctx, const OSTREL_CROSINFO* rec) {
    const int32_t cube = crosInt(rec, CROS_CUBE);
    if (cube < 0 || cube >= cubeCountOf(ctx->gen->node)) return L"risk-factor values query of a cube the run does not hold";
    return nullptr;
}

QovStatus GeneralQueryRiskfactorValues(GenStepContext* ctx) {
    GeneralNode* g = ctx->gen;
    NodeState* ns = g->node;
    QueryState* qs = ctx->qs;
    const GridFunctionSlots* t = ostrelTable();
    FreeQueryMem(ctx, qs->query->char112);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    ctx->queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"GenQueryPool", nullptr);
    if (ctx->queryPool == nullptr && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(279));
    GqAnnounce(ctx);
    /* by position the states of a stored cube come from its states table, loaded on every node alike */
    if (ns->allStates != 0) GenLoadStatesFilesFromHdfs(g);
    const int32_t cube = crosInt(qs->query, CROS_CUBE);
    /* with states kept per cube the cube's own count, the sum of what the Captains send of it */
    const int32_t set = fileSetOf(ctx, cube);
    int64_t sent = 0;
    bool shares = true;
    for (int32_t c = 0; c < ns->captains; ++c) {
        const int32_t n = sentBy(ctx, c, set);
        if (n < 0) shares = false;
        else sent += n;
    }
    if (sent > INT32_MAX) shares = false;
    const int32_t S = set >= 0 ? (shares ? static_cast<int32_t>(sent) : 0) : ns->stateCount > 0 ? ns->stateCount : 0;
    const int32_t H = horizonsOf(ns, cube);
    const int32_t W = ns->options.marketVarCount > 0 ? ns->options.marketVarCount : 0;
    const int64_t rows = static_cast<int64_t>(S) * H;
    QOVPool* pool = ctx->queryPool;
    double* values = nullptr;
    double** vectors = nullptr;
    if (pool != nullptr && rows > 0 && W > 0) {
        values = static_cast<double*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(rows) * W * 8, 0));
        vectors = static_cast<double**>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(rows) * 8, QOV_ALLOC_ZERO));
    }
    const bool failed = pool == nullptr || (rows > 0 && W > 0 && (values == nullptr || vectors == nullptr)) || !shares || sent != S;
    if (ostrelCapAndGenSync(ns->ownRank, failed ? 1 : 0) != 0) {
        FreeQueryMem(ctx, 0);
        return GQ_S_NOMEM;
    }
    /* per horizon a block of every state, the sending Captains' states in rank order */
    for (int32_t h = 0; h < H && W > 0; ++h) {
        int64_t at = static_cast<int64_t>(h) * S;
        for (int32_t c = 0; c < ns->captains; ++c) {
            const int32_t n = sentBy(ctx, c, set);
            if (n <= 0) continue;
            ostrel_MPI_Recv(values + at * W, static_cast<int64_t>(n) * W, t->typeDouble, c, 0, t->commWorld, nullptr);
            at += n;
        }
    }
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) {
        FreeQueryMem(ctx, 0);
        return TWVS1_CONTROLLED_STOP;
    }
    for (int32_t s = 0; s < S && values != nullptr; ++s)
        for (int32_t h = 0; h < H; ++h) vectors[static_cast<int64_t>(s) * H + h] = values + (static_cast<int64_t>(h) * S + s) * W;
    qs->rowValues = vectors;
    qs->valueStorage = values;
    qs->rfvStates = S;
    qs->rfvHorizons = H;
    qs->rfvWidth = W;
    qs->rowCount = static_cast<int32_t>(rows > INT32_MAX ? INT32_MAX : rows);
    return QOV_OK;
}

QovStatus SendQueryToClientRfvalues(GenStepContext* ctx, QueryState* qs) {
    NodeState* ns = ctx->gen->node;
    int32_t asked[3] = {0, 0, 0};
    for (int32_t& v : asked) {
        const QovStatus st = ostrelReadInt(ctx->gen, &v);
        if (st != QOV_OK) return st;
    }
    const int32_t S = qs->rfvStates, H = qs->rfvHorizons, W = qs->rfvWidth;
    const bool ordered = crosInt(qs->query, CROS_SORT) == 1;
    const int32_t horizon = ordered ? crosInt(qs->query, kHorizonPos) : asked[0];
    const int32_t factor = crosInt(qs->query, kFactor);
    /* a window only with a row count and a first row not negative, clipped to the cube's states */
    int32_t first = 0, count = S;
    if (asked[2] > 0 && asked[1] >= 0) {
        first = asked[1] < S ? asked[1] : S;
        count = asked[2] < S - first ? asked[2] : S - first;
    }
    if (S <= 0 || W <= 0) return ostrelWriteInt(ns, 0);   /* a cube without states: no rows follow */
    if (horizon < 0 || horizon >= H || (ordered && (factor < 0 || factor >= W)) || qs->rowValues == nullptr) {
        ostrelWriteInt(ns, 1);
        return QOV_OK;
    }
    if (ordered && qs->stateOrder == nullptr) {
        qs->stateOrder = valueOrder(ctx->queryPool, qs, horizon, factor, crosInt(qs->query, CROS_DESCENDING) == 1);
        if (qs->stateOrder == nullptr) {
            ostrelWriteInt(ns, 1);
            return GQ_S_NOMEM;
        }
    }
    QovStatus st = ostrelWriteInt(ns, 0);
    for (int32_t i = first; i < first + count && st == QOV_OK; ++i) {
        const int32_t s = ordered ? qs->stateOrder[i] : i;
        st = writeBytes(ns, qs->rowValues[static_cast<int64_t>(s) * H + horizon], static_cast<int64_t>(W) * 8);
    }
    return st;
}

void GqRfValuesReuse(GenStepContext* ctx, QueryState* qs, const OSTREL_CROSINFO* next) {
    if (qs->stateOrder == nullptr) return;
    for (int32_t off : {CROS_SORT, CROS_DESCENDING, kHorizonPos, kFactor})
        if (crosInt(qs->query, off) != crosInt(next, off)) {
            if (ctx->queryPool != nullptr) ctx->queryPool->free(ctx->queryPool, qs->stateOrder);
            qs->stateOrder = nullptr;
            return;
        }
}
