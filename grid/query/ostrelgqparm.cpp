/*
** The General's side of grid step 37: each delta-normal cube's
** covariance matrix, perturbation steps, multipliers and horizon scale,
** received from the Captain that holds them and kept with the cube.
*/
#include "grid/query/ostrelgqparm.h"

#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqpos.h"
#include "grid/stats/qovrskvec.h"
#include "grid/stats/qovstvar.h"

#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

constexpr QovStatus kNoMem = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;
constexpr int32_t kDeltaNormal = 10;
// Factor count of a cube, or 0 when it is not delta-normal or has no factors. Most functions below
// take 0 as "not concerned".
int32_t dnFactors(const NodeState* ns, int32_t i) {
    const CubeRecord& r = ns->cubes[i];
    return r.StateGenMethod == kDeltaNormal && r.riskFactors > 0 ? r.riskFactors : 0;
}

}  // namespace

QovStatus GeneralReceiveParameters(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t rt = ns->options.runType;
    if (rt != OSTREL_TASK_PRICE && rt != OSTREL_TASK_QUERY) return QOV_OK;
    const bool shared = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
    // A failure to make room is not returned at once but carried to the sync point, so the General
    // still takes part in it. The loop stops at the first failure.
    QovStatus own = QOV_OK;
    for (int32_t i = 0; i < ostrelCubeTotal(ns) && !shared && own == QOV_OK; ++i) {
        const int32_t n = dnFactors(ns, i);
        if (n == 0 || dnParametersMakeRoom(ns, ns->cubes[i].dn, n, true)) continue;
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(849));
        own = kNoMem;
    }
    // The caller sees a controlled stop here, not the memory status, which has gone to the journal
    // and the sync point.
    if (genSyncPoint(g, own) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    if (shared) return QOV_OK;
    if (rt == OSTREL_TASK_PRICE) {
        int32_t states = 0;
        ostrelRecvInt(&states, ns->baseCaptain);
    }
    for (int32_t i = 0; i < ostrelCubeTotal(ns); ++i) {
        const int32_t n = dnFactors(ns, i);
        if (n == 0) continue;
        // The General offers -1, so the maximum is the rank of a Captain that holds the cube, or
        // -1 when nobody does; offers of -1, 3, -1 give 3. As an exchange over all nodes it has to
        // run for the same cubes in the same order everywhere.
        const int32_t sender = ostrelAllNodesMax(ns->ownRank, -1);
        if (sender < 0) continue;
        DnParameters& p = ns->cubes[i].dn;
        // The four messages share sender and tag, so their order alone tells them apart: matrix,
        // steps, multipliers, time scale. All four are received even after one fails, and the
        // first failure is the one returned.
        QovStatus moved = ostrel_MPI_Recv(p.matrix, p.packed, t->typeDouble, sender, 0, t->commWorld, nullptr);
        const QovStatus st2 = ostrel_MPI_Recv(p.steps, n, t->typeDouble, sender, 0, t->commWorld, nullptr);
        const QovStatus st3 = ostrel_MPI_Recv(p.multipliers, n, t->typeDouble, sender, 0, t->commWorld, nullptr);
        const QovStatus st4 = ostrel_MPI_Recv(&p.timeScale, 1, t->typeDouble, sender, 0, t->commWorld, nullptr);
        for (QovStatus s : {st2, st3, st4})
            if (moved == QOV_OK) moved = s;
        if (moved != QOV_OK) return moved;
        // Set after all four parts have arrived; the functions below take held as leave to use
        // them.
        p.held = 1;
    }
    return QOV_OK;
}

// The largest factor count over the cubes: counts of 3, 0 and 12 give 12, and 0 means no
// delta-normal cube with factors.
int32_t GqDeltaNormalFactors(const NodeState* ns) {
    int32_t K = 0;
    for (int32_t i = 0; i < ostrelCubeTotal(ns); ++i) {
        const int32_t n = dnFactors(ns, i);
        if (n > K) K = n;
    }
    return K;
}

// The result is indexed by cube. Null with failed false means there is nothing to analyse; null
// with failed true means no memory. The entries point at the matrices and multipliers kept with
// the cubes, so they must not be used after those are freed.
DeltaNormalParams* GqDeltaNormalAnalyses(const NodeState* ns, QOVPool* pool, int32_t* count, bool* failed) {
    *count = 0;
    *failed = false;
    const int32_t n = ostrelCubeTotal(ns);
    bool any = false;
    for (int32_t i = 0; i < n; ++i) {
        const DnParameters& p = ns->cubes[i].dn;
        any = any || (dnFactors(ns, i) > 0 && p.held != 0);
    }
    if (!any || pool == nullptr) return nullptr;
    auto* a = static_cast<DeltaNormalParams*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(n) * sizeof(DeltaNormalParams), QOV_ALLOC_ZERO));
    if (a == nullptr) {
        *failed = true;
        return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) {
        const DnParameters& p = ns->cubes[i].dn;
        const int32_t K = dnFactors(ns, i);
        // A skipped cube keeps its zero-filled entry, and factors 0 is how GqRowAnalysis sees that
        // it has no analysis.
        if (K == 0 || p.held == 0 || p.factors != K || p.matrix == nullptr || p.multipliers == nullptr) continue;
        a[i] = DeltaNormalParams{K, p.matrix, p.multipliers, p.timeScale};
    }
    *count = n;
    return a;
}

QovStatus GqRowAnalysis(NodeState* ns, const DeltaNormalParams* analyses, int32_t count, int32_t cube, int32_t values,
                        const DeltaNormalParams** out) {
    *out = nullptr;
    // An ordinary cube is no error: the status is 0 and *out stays null.
    if (cube < 0 || cube >= ostrelCubeTotal(ns) || dnFactors(ns, cube) == 0) return QOV_OK;
    const DeltaNormalParams* a = analyses != nullptr && cube < count && analyses[cube].factors > 0 ? &analyses[cube] : nullptr;
    if (a == nullptr) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The statistics of delta-normal cube %d need its parameters, which the General does not hold.",
                             0, cube + 1);
        return kFailed;
    }
    // A row may hold more values than the analysis has factors, but not fewer: 10 values for 12
    // factors fail.
    if (a->factors > values) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"A row of delta-normal cube %d holds %d values for the %d factors of its analysis.", 0, cube + 1,
                             values, a->factors);
        return kFailed;
    }
    *out = a;
    return QOV_OK;
}

// Null means the kind is allowed. Otherwise the result is a piece of a sentence, ending in a
// comma, for the caller to complete.
const QOVChar* GqDeltaNormalRefused(const GenStepContext* ctx, int32_t kind) {
    const NodeState* ns = ctx->gen->node;
    if (ns->deltaNormal == 0 && GqDeltaNormalFactors(ns) == 0) return nullptr;
    switch (kind) {
    case QK_STATISTICS:
    case QK_PREPASS:
    case QK_VALUES:
    case QK_DENSITY:
    /* the positions themselves and their columns read alike whatever made the states */
    case QK_DETAILS:
    case QK_COLINFO: return nullptr;
    default:
        return L"query of this kind on a delta-normal cube, whose rows hold sensitivities rather than state values,";
    }
}

QovStatus GqDeltaNormalRowsFit(const GenStepContext* ctx) {
    NodeState* ns = ctx->gen->node;
    const int32_t V = GqRowCapacity(ctx);
    for (int32_t i = 0; i < ostrelCubeTotal(ns); ++i) {
        if (ns->cubes[i].StateGenMethod != kDeltaNormal) continue;
        const int32_t K = ns->cubes[i].riskFactors;
        // V is one capacity for all rows, so two delta-normal cubes with different factor counts
        // cannot both pass. The count is read directly, not through dnFactors, so that a
        // delta-normal cube without factors is refused and not passed over.
        if (K > 0 && K == V) continue;
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The rows of delta-normal cube %d hold %d state values where its analysis has %d factors.", 0,
                             i + 1, V, K);
        return kFailed;
    }
    return QOV_OK;
}

int32_t GqDeltaNormalVectorLength(const NodeState* ns, int32_t cube) {
    return cube >= 0 && cube < ostrelCubeTotal(ns) ? dnFactors(ns, cube) : 0;
}

bool GqKeepsAllRows(const GenStepContext* ctx) {
    const NodeState* ns = ctx->gen->node;
    return ctx->dnVectors != 0 && ns->deltaNormal != 0 && GqDeltaNormalFactors(ns) > 0;
}

// Splits spread over the factors by their part in the quadratic form q of the weighted deltas w.
// With w = (1, 2), a unit matrix and spread 10 the parts are 1 and 4, q is 5 and the shares 2 and
// 8. False means the cube has no usable parameters; true with missing shares means a missing
// input. Both shares and work need room for K doubles.
bool GqDeltaNormalShares(const NodeState* ns, int32_t cube, const double* deltas, double spread, double* shares,
                         double* work) {
    const double miss = qovstatsMissing();
    const int32_t K = GqDeltaNormalVectorLength(ns, cube);
    // Filled first, so that the early returns below leave missing values and not old contents.
    for (int32_t j = 0; j < K; ++j) shares[j] = miss;
    if (K <= 0) return false;
    const DnParameters& p = ns->cubes[cube].dn;
    if (p.held == 0 || p.factors != K || p.matrix == nullptr || p.multipliers == nullptr) return false;
    if (spread != spread) return true;
    for (int32_t j = 0; j < K; ++j)
        if (deltas[j] != deltas[j]) return true;
    double* w = work;
    for (int32_t j = 0; j < K; ++j) w[j] = p.multipliers[j] * deltas[j];
    double q = 0.0;
    for (int32_t i = 0; i < K; ++i) {
        double g = 0.0;
        for (int32_t l = 0; l < K; ++l) g += p.matrix[zisub(i, l)] * w[l];
        shares[i] = w[i] * g;
        q += shares[i];
    }
    constexpr double kNoRisk = 1.110223024625157e-16;
    // Needs the finished q, hence a second loop. NaN is tested first, because it would fail the
    // comparison and turn into 0. A q at or below the threshold gives shares of 0 and avoids
    // dividing by almost nothing.
    for (int32_t j = 0; j < K; ++j) shares[j] = q != q ? miss : q > kNoRisk ? spread * shares[j] / q : 0.0;
    return true;
}
