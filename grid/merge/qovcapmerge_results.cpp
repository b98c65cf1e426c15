/*
** The merged results of a query by position on their owner: the merged
** tree's rows gathered with their value vectors and laid out as the
** client's rows, then sent to the General in rank turns. The query path by
** position calls them.
*/
#include "grid/merge/qovcapmerge.h"

#include <cstring>
#include <vector>

#include "grid/query/qovrskq.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/control/ostrelrows.h"
#include "grid/control/ostrelstatnames.h"
#include "grid/stats/qovstvar.h"
#include "grid/query/qovrsknet.h"
#include "grid/pricing/qovrsk.h"

#include "grid/merge/qovcapmerge_internal.h"

using namespace qovcapmerge;

QovStatus GatherAndDistributeResults(CapMergeCtx* m, CapResults* r) {
    *r = CapResults{};
    const NodeState* ns = m->ns;
    const int32_t V = perSubport(m);
    const int32_t nodes = GetMergedNodeCount(m->merged);
    const int32_t n = V * nodes;
    m->w->values = static_cast<uint32_t>(n);
    if (n == 0) return QOV_OK;
    /* the client's layout: its rows per group of the Captain's, and whether they are the Captain's own */
    const int32_t oc = m->outVars;
    const int32_t nv = ns->outVars != nullptr ? ns->outVarCount : 0;
    std::vector<int32_t> cpn(static_cast<size_t>(nv > 0 ? nv : 1));
    if (oc <= 0 || n % oc != 0 || OutVarsCaptainSide(ns->outVars, nv, cpn.data()) != oc) return kFailed;
    /* importance rows stay the Captain's: the General names their client variables */
    const bool own = m->kind == 4;
    const int32_t O = own ? oc : OutVarsClientCount(ns->outVars, nv, m->kind);
    const int32_t groups = n / oc;
    const int32_t rc = groups * O;
    bool differ = rc != n;
    for (int32_t j = 0; j < oc; ++j) differ = differ || cpn[static_cast<size_t>(j)] != j;
    differ = differ && !own;
    std::vector<MergeNode*> order(static_cast<size_t>(nodes));
    nodesInOrder(m->merged, order.data(), nodes);
    const int32_t h = m->q->totalStates + 1;
    const int32_t CV = m->CV > 0 ? m->CV : 1;
    auto* headers = static_cast<uint8_t*>(take(m->pool, static_cast<int64_t>(n) * m->rowSize));
    auto* levels = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(n) * CV * 4));
    auto* vectors = static_cast<double**>(take(m->pool, static_cast<int64_t>(n) * 8));
    r->storage = static_cast<double*>(take(m->pool, static_cast<int64_t>(rc) * h * 8));
    r->headers = differ ? static_cast<uint8_t*>(take(m->pool, static_cast<int64_t>(rc) * m->rowSize)) : headers;
    r->levels = differ ? static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(rc) * CV * 4)) : levels;
    r->vectors = differ ? static_cast<double**>(take(m->pool, static_cast<int64_t>(rc) * 8)) : vectors;
    QovStatus st = QOV_OK;
    int64_t mtmCount = 0;
    int32_t plain = 0;
    for (int32_t i = 0; i < nv; ++i) plain += OutVarMtmOnly(ns->outVars[i]) ? 1 : 0;
    double* mtm = AllocateMtmOnlyRecvBuf(m->pool, m->kind, n, oc, plain, 1, &st, &mtmCount);
    auto* scratch = mtm != nullptr ? static_cast<double*>(take(m->pool, static_cast<int64_t>(h) * 8)) : nullptr;
    if (headers == nullptr || levels == nullptr || vectors == nullptr || r->storage == nullptr ||
        r->headers == nullptr || r->levels == nullptr || r->vectors == nullptr || st != QOV_OK ||
        (mtm != nullptr && scratch == nullptr))
        return QOV_S_NOMEM;
    for (int32_t i = 0; i < nodes; ++i) {
        const CapSubport* p = subportOf(order[static_cast<size_t>(i)]);
        memcpy(headers + static_cast<int64_t>(i) * V * m->rowSize, p->rows, static_cast<size_t>(V * m->rowSize));
        memcpy(levels + static_cast<int64_t>(i) * V * m->CV, p->levels, static_cast<size_t>(V) * m->CV * 4);
    }
    /* each set's computed roll-up values, in tree order; missing for a set that has none */
    if (const int32_t U = MergeCruWidth(m); U > 0) {
        r->cruValues = static_cast<double*>(take(m->pool, static_cast<int64_t>(nodes) * U * 8));
        if (r->cruValues == nullptr) return QOV_S_NOMEM;
        r->cruWidth = U;
        const double miss = qovrskMissing();
        for (int32_t i = 0; i < nodes; ++i) {
            const CapSubport* p = subportOf(order[static_cast<size_t>(i)]);
            for (int32_t k = 0; k < U; ++k)
                r->cruValues[static_cast<int64_t>(i) * U + k] = p->cru != nullptr ? p->cru[k] : miss;
        }
    }
    /* each set's instrument-variable sums, in tree order */
    if (const int32_t I = m->instWidth; I > 0) {
        r->instValues = static_cast<double*>(take(m->pool, static_cast<int64_t>(nodes) * I * 8));
        if (r->instValues == nullptr) return QOV_S_NOMEM;
        r->instWidth = I;
        for (int32_t i = 0; i < nodes; ++i) {
            const CapSubport* p = subportOf(order[static_cast<size_t>(i)]);
            if (p->inst != nullptr)
                memcpy(r->instValues + static_cast<int64_t>(i) * I, p->inst, static_cast<size_t>(I) * 8);
        }
    }
    /*
    ** Under collateral mitigation the joined sets go back to the pricing
    ** threads, whose mitigation tasks run over them before the netted sums
    ** are written into the owner's sample rows.
    */
    if (m->w->net != nullptr && qovrsknetMitigates(m->q->compute)) {
        std::vector<QoveavlTree*> trees(static_cast<size_t>(nodes));
        std::vector<int32_t> numbers(static_cast<size_t>(nodes), -1);
        for (int32_t i = 0; i < nodes; ++i) {
            CapSubport* p = subportOf(order[static_cast<size_t>(i)]);
            if (p == nullptr) continue;
            trees[static_cast<size_t>(i)] = p->netSets;
            numbers[static_cast<size_t>(i)] = headerAt(p->rows, m->rowSize, 0)->node;
            p->netSets = nullptr;
        }
        st = qovrsknetMitigateMerged(m->ns, m->q, m->w->net, nodes, trees.data(), numbers.data());
        qovrsknet_TermC2CMerge(&m->w->net);
        if (st != QOV_OK) return st;
    }
    /* the netted sums of every sub-portfolio's sets into its sample rows, thread by thread over their states */
    if (m->w->net != nullptr) {
        const QovrskPrivate* c = m->q->compute;
        for (int32_t i = 0; i < nodes; ++i) {
            CapSubport* p = subportOf(order[static_cast<size_t>(i)]);
            if (p == nullptr || p->netSets == nullptr) continue;
            const int32_t number = headerAt(p->rows, m->rowSize, 0)->node;
            for (int32_t t = 0; t < threadsOf(m); ++t) {
                ThreadQuerySamples* s = samplesOf(m, t);
                if (s == nullptr || s->vectors == nullptr || number < 0 || number >= s->nodes) continue;
                const NetRowShape shape{
                    QuerySlices(m->q), m->q->totalStates,
                    s->states,         firstStateOf(m, t),
                    m->q->V,           s->baseCase != 0 ? (m->q->activeCubes > 1 ? m->q->activeCubes : 1) : 0,
                    s->baseOffset,     m->q->V + m->q->X,
                    c->netOutVar};
                qovrsknet_SumC2CMerge(m->w->net, p->netSets, s->vectors[number], shape);
            }
            p->netSets = nullptr;
        }
    }
    qovrsknet_TermC2CMerge(&m->w->net);
    /* a pre-pass keeps the Captain's rows as they are, for the post-variable pass that follows it */
    if (m->kind == 3) {
        r->cpnHeaders = static_cast<uint8_t*>(take(m->pool, static_cast<int64_t>(n) * m->rowSize));
        r->cpnLevels = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(n) * CV * 4));
        if (r->cpnHeaders == nullptr || r->cpnLevels == nullptr) return QOV_S_NOMEM;
        memcpy(r->cpnHeaders, headers, static_cast<size_t>(n * m->rowSize));
        memcpy(r->cpnLevels, levels, static_cast<size_t>(n) * CV * 4);
        r->cpnRows = n;
    }
    int64_t mtmAt = 0;
    for (int32_t i = 0; i < n; ++i) {
        vectors[i] = r->storage + static_cast<int64_t>(i) * h;
        const QueryHeader* hdr = headerAt(headers, m->rowSize, i);
        if (GetQueryRow(m->q, hdr, vectors[i], h) == nullptr) return kFailed;
        /* after a group's last row its mark-to-market-only values, the variables after the Captain's own */
        if (mtm == nullptr || i % oc != oc - 1) continue;
        QueryHeader next = *hdr;
        for (int32_t j = 0; j < plain && mtmAt < mtmCount; ++j) {
            ++next.var;
            if (GetQueryRow(m->q, &next, scratch, h) == nullptr) return kFailed;
            mtm[mtmAt++] = scratch[0];
        }
    }
    /* a statistics query's value statistics per sub-portfolio, from the first row of each cube block of its node */
    const int32_t Q = cubesOf(m);
    double* stats =
        statsKind(m->kind) ? static_cast<double*>(take(m->pool, static_cast<int64_t>(nodes) * 3 * Q * 8)) : nullptr;
    if (statsKind(m->kind) && stats == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; stats != nullptr && i < nodes; ++i)
        for (int32_t c = 0; c < Q; ++c) {
            const QueryHeader* first =
                headerAt(headers, m->rowSize, static_cast<int64_t>(i) * V + static_cast<int64_t>(c) * (V / Q));
            double* x = stats + (static_cast<int64_t>(i) * Q + c) * 3;
            x[0] = first->reserved[2];
            x[1] = first->reserved[1];
            x[2] = first->reserved[3];
        }
    /* states kept per cube: each logical cube's rows hold its own states, their base value after them */
    std::vector<int32_t> cubeStates;
    if (m->q->compute != nullptr && m->q->compute->shape.statesPerCube != 0)
        for (int32_t a = 0; a < (m->q->activeCubes > 0 ? m->q->activeCubes : 1); ++a)
            cubeStates.push_back(QueryCubeRowStates(m->q, a));
    if (!own)
        st = DistributeRows2(ns, m->pool, m->plSwitch, m->kind, m->CV, m->rowSize, differ ? 1 : 0, rc,
                             r->storage + static_cast<int64_t>(n) * h, r->levels, r->headers, r->vectors, levels,
                             headers, vectors, h, mtm, stats, 3 * Q, nodes, V / oc,
                             cubeStates.empty() ? nullptr : cubeStates.data(), static_cast<int32_t>(cubeStates.size()));
    if (stats != nullptr) m->pool->free(m->pool, stats);
    if (scratch != nullptr) m->pool->free(m->pool, scratch);
    if (mtm != nullptr) m->pool->free(m->pool, mtm);
    if (differ) {
        m->pool->free(m->pool, headers);
        m->pool->free(m->pool, levels);
        m->pool->free(m->pool, vectors);
    }
    if (st != QOV_OK) return st;
    r->rows = rc;
    r->vectorLength = h;
    r->outVars = O;
    r->perSet = V / oc * O;
    return QOV_OK;
}

int64_t DensityArrayDoubles(const uint8_t* row, const OSTREL_DENSINFO* density) {
    int32_t n = 0;
    memcpy(&n, row + STATS_DROW_POINTS, 4);
    if (n <= 0 || density == nullptr) return 0;
    return static_cast<int64_t>(n) * (density->word8 == -1 ? 2 : 3);
}

namespace {

/*
** A STRESS query's value vectors hold the steps of the cubes' kept
** scenarios (kept, every one of them answers), then those of its active
** added scenarios alone, then the base case; the General and the client
** read the kept steps, then every added scenario's steps in list order.
** wide (kept steps, steps of every added scenario, then the base case)
** gets the vector v laid out so, an inactive scenario's steps missing.
*/
void everyScenarioVector(const QovrskPrivate* q, const double* v, int64_t kept, int64_t activeSteps, double* wide) {
    const double miss = qovrskMissing();
    for (int64_t j = 0; j < kept; ++j) wide[j] = v[j];
    int64_t from = kept, to = kept;
    for (const CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next) {
        const int64_t n = a->steps > 0 ? a->steps : 0;
        for (int64_t j = 0; j < n; ++j)
            wide[to + j] = a->active != 0 && from + j < kept + activeSteps ? v[from + j] : miss;
        if (a->active != 0) from += n;
        to += n;
    }
    wide[to] = v[kept + activeSteps];
}

/* The steps of every added scenario (*all) and of the active ones (*active). */
void addedSteps(const QovrskPrivate* q, int64_t* all, int64_t* active) {
    *all = *active = 0;
    for (const CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next) {
        const int64_t n = a->steps > 0 ? a->steps : 0;
        *all += n;
        *active += a->active != 0 ? n : 0;
    }
}

/* Bytes of a density row's three array links. */
constexpr int64_t kLinkBytes = 3 * sizeof(double*);

/*
** The header block of r's rows to dest in block form, with the client's
** output-variable count per set, then each density row's arrays (x first:
** one block of its points, as the statistics wrote it). A density row's
** array links are this Captain's own addresses: they go out as 0 and are
** put back from links (room for r->rows of them; null when no row has
** arrays). keys: the caller's key buffer, or null to take one. 0,
** 0x803FC002 when the key buffer cannot be had, else the first failing
** send's status.
*/
QovStatus SendClientHeaders(CapMergeCtx* m, const CapResults* r, int32_t dest, int32_t noKeys, uint8_t* keys,
                            uint8_t* links) {
    const GridFunctionSlots* g = gs();
    const int32_t V = r->perSet > 0 ? r->perSet : perSubport(m);
    CCVarLevels* cc = m->q != nullptr ? m->q->ccvars : nullptr;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < r->rows && links != nullptr; ++i) {
        uint8_t* row = r->headers + static_cast<int64_t>(i) * m->rowSize;
        memcpy(links + i * kLinkBytes, row + STATS_DROW_ARRAYS, kLinkBytes);
        memset(row + STATS_DROW_ARRAYS, 0, kLinkBytes);
    }
    if (r->rows > 0)
        st = SendHeaders(cc, m->pool, m->record->word0, dest, r->rows, V, r->headers, m->rowSize, r->levels, m->CV,
                         noKeys, keys);
    for (int32_t i = 0; i < r->rows && links != nullptr; ++i)
        memcpy(r->headers + static_cast<int64_t>(i) * m->rowSize + STATS_DROW_ARRAYS, links + i * kLinkBytes,
               kLinkBytes);
    for (int32_t i = 0; i < r->rows && m->kind == 2; ++i) {
        const uint8_t* row = r->headers + static_cast<int64_t>(i) * m->rowSize;
        const int64_t d = DensityArrayDoubles(row, m->density);
        double* arrays = nullptr;
        memcpy(&arrays, row + STATS_DROW_ARRAYS, sizeof arrays);
        if (d > 0 && arrays != nullptr) sendTo(arrays, d, g->typeDouble, dest);
    }
    return st;
}

}  // namespace

QovStatus SendMergedResultsToGen(CapMergeCtx* m, CapResults* r, int32_t withVectors) {
    NodeState* ns = m->ns;
    const GridFunctionSlots* g = gs();
    const int32_t me = ns->ownRank;
    const int32_t V = r->perSet > 0 ? r->perSet : perSubport(m); /* client rows of a set */
    const bool cacheCounts = ns->options.runType == OSTREL_TASK_STRESS && (statsKind(m->kind) || m->kind == 1);
    const int32_t P = cacheCounts ? ScenQueryCount(m->q != nullptr ? m->q->compute : nullptr) : 0;
    QovStatus st = QOV_OK;
    if (me == m->firstActive) {
        sendWord(P, g->generalRank);
        sendWord(m->w->keyLength, g->generalRank);
    }
    /* importance: the list length every node shares, and the merge root's factor description */
    const bool rfim = m->kind == 4 && m->rfimBasics != nullptr && m->rfimLists != nullptr;
    const int32_t lists = m->kind == 4 ? ostrelAllNodesMax(me, rfim ? m->rfimCount : 0) : 0;
    if (rfim && me == m->firstActive) m->rfimBasics(m->rfimArg, g->generalRank);
    /* the turn's key buffer before the first sum, so that a turn never stops after its row count */
    CCVarLevels* cc = m->q != nullptr ? m->q->ccvars : nullptr;
    const int64_t keyBytes = HeaderKeyBytes(cc, m->record->word0, r->rows, V, r->levels, 0);
    uint8_t* keys = keyBytes > 0 ? static_cast<uint8_t*>(take(m->pool, keyBytes)) : nullptr;
    if (keyBytes > 0 && keys == nullptr) st = QOV_S_NOMEM;
    /* a density row's array links are this Captain's own addresses: they go out as 0 and are put back after the turn */
    uint8_t* links = m->kind == 2 && r->rows > 0 ? static_cast<uint8_t*>(take(m->pool, r->rows * kLinkBytes)) : nullptr;
    if (m->kind == 2 && r->rows > 0 && links == nullptr) st = QOV_S_NOMEM;
    /* a STRESS value vector over some of the added scenarios goes out laid over all of them */
    const QovrskPrivate* compute = m->q != nullptr ? m->q->compute : nullptr;
    int64_t allSteps = 0, activeSteps = 0;
    if (ns->options.runType == OSTREL_TASK_STRESS && withVectors == CAP_VECTORS_ALL)
        addedSteps(compute, &allSteps, &activeSteps);
    const int64_t kept = qovrskKeptSteps(compute);
    double* wide = nullptr;
    if (allSteps != activeSteps && r->rows > 0 && r->vectorLength == kept + activeSteps + 1) {
        wide = static_cast<double*>(take(m->pool, (kept + allSteps + 1) * 8));
        if (wide == nullptr) st = QOV_S_NOMEM;
    }
    /*
    ** a delta-normal row's vector goes out as its VaR decomposition: this
    ** Captain merged the set and holds the analysis the shares need
    */
    const int32_t K = withVectors == CAP_VECTORS_DELTA_NORMAL && r->rows > 0 ? GqDeltaNormalFactors(ns) : 0;
    const int64_t shareRoom = K > 0 ? 2 * static_cast<int64_t>(K) + (r->vectorLength > K ? r->vectorLength : K) : 0;
    double* shares = shareRoom > 0 ? static_cast<double*>(take(m->pool, shareRoom * 8)) : nullptr;
    if (shareRoom > 0 && shares == nullptr) st = QOV_S_NOMEM;
    int32_t* zeros = nullptr;
    if (cacheCounts) {
        zeros = static_cast<int32_t*>(m->pool->alloc(
            m->pool, 4 * static_cast<uint64_t>(cubesOf(m) + 2 * static_cast<int64_t>(P)), QOV_ALLOC_ZERO));
        if (zeros == nullptr) st = QOV_S_NOMEM;
    }
    if (ostrelCapAndGenSync(me, st != QOV_OK ? 1 : 0) != 0) return QOV_S_NOMEM;
    for (int32_t t = 0; t < ns->captains; ++t) {
        if (t == me) {
            st = capIsGenContinuing();
            if (st == QOV_OK) {
                sendWord(r->rows, g->generalRank);
                st = SendClientHeaders(m, r, g->generalRank, 0, keys, links);
                if (r->rows > 0 && withVectors != CAP_VECTORS_NONE) {
                    sendWord(r->rows, g->generalRank);
                    for (int32_t i = 0; i < r->rows; ++i) {
                        int32_t cube = 0;
                        memcpy(&cube, r->headers + static_cast<int64_t>(i) * m->rowSize + HDR_CUBE, 4);
                        if (withVectors == CAP_VECTORS_DELTA_NORMAL && GqDeltaNormalVectorLength(ns, cube) <= 0)
                            continue;
                        if (wide != nullptr) {
                            everyScenarioVector(compute, r->vectors[i], kept, activeSteps, wide);
                            sendTo(wide, kept + allSteps + 1, g->typeDouble, g->generalRank);
                            continue;
                        }
                        if (shares != nullptr) {
                            const double* rs = statsOneAggrValues(r->headers + static_cast<int64_t>(i) * m->rowSize);
                            double* out = shares + 2 * static_cast<int64_t>(K);
                            for (int64_t j = 0; j < r->vectorLength; ++j) out[j] = qovstatsMissing();
                            if (GqDeltaNormalShares(ns, cube, r->vectors[i], rs[ST_VAR] - rs[ST_MEAN], shares,
                                                    shares + K))
                                for (int32_t j = 0; j < GqDeltaNormalVectorLength(ns, cube) && j < r->vectorLength; ++j)
                                    out[j] = shares[j];
                            sendTo(out, r->vectorLength, g->typeDouble, g->generalRank);
                            continue;
                        }
                        sendTo(r->vectors[i], r->vectorLength, g->typeDouble, g->generalRank);
                    }
                }
                if (r->rows > 0 && rfim && lists > 0) m->rfimLists(m->rfimArg, g->generalRank);
                if (r->rows > 0 && cacheCounts) sendCacheCounts(m, V > 0 ? r->rows / V : 0, P, zeros);
                /* each set's computed roll-up values, in the order of its rows */
                const int32_t sets = V > 0 ? r->rows / V : 0;
                for (int32_t i = 0; r->rows > 0 && r->cruWidth > 0 && r->cruValues != nullptr && i < sets; ++i)
                    sendTo(r->cruValues + static_cast<int64_t>(i) * r->cruWidth, r->cruWidth, g->typeDouble,
                           g->generalRank);
                /* and its instrument-variable sums */
                const std::vector<double> noSums(static_cast<size_t>(m->instWidth > 0 ? m->instWidth : 0), 0.0);
                for (int32_t i = 0; r->rows > 0 && m->instWidth > 0 && i < sets; ++i)
                    sendTo(r->instValues != nullptr && r->instWidth == m->instWidth
                               ? r->instValues + static_cast<int64_t>(i) * r->instWidth
                               : noSums.data(),
                           m->instWidth, g->typeDouble, g->generalRank);
            }
        }
        if (ostrelCapAndGenSync(me, st != QOV_OK ? 1 : 0) != 0) return QOV_S_NOMEM;
    }
    return st;
}
