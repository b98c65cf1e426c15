/*
** One query of the Captain's query step by position (each Captain holds its
** own positions and every state): the path, the run with its count
** exchange, the merge onto the sets' owners with what follows it, and the
** post-variable pass. CaptainQueries calls it.
*/
#include "grid/merge/ostrelcq.h"

#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/merge/ostrelcqcomp.h"
#include "grid/merge/ostrelcqrfim.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrsknet.h"
#include "grid/query/qovrskwhere.h"
#include "grid/stats/qovstrow.h"
#include "grid/pricing/qovrskcap.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

namespace ostrelcq {

/*
** The by-position path of one query: the query by position, and after a
** statistics pre-pass with rows the post-variable pass.
*/
QovStatus byPositionPath(CpnQueryStep* s) {
    int32_t total = 0, held = 0;
    s->stepMark = gridNow();
    /* the market states of stored cubes by position are in their states tables, loaded on every node alike */
    if (QueryReadsMarketStates(s->c->node, s->record.queryKind)) {
        CpnLoadStatesFilesFromHdfs(s->c);
        CpnShareStatesTables(s->c);
        stepTime(s, "QUERY LoadMarketStates", &s->stepMark);
    }
    s->pvRows = s->pvStatsRows = 0;
    s->pvHeaders = s->pvStats = nullptr;
    s->pvLevels = nullptr;
    QovStatus st = QueryInternalByPosition(s, &total, &held);
    stepTime(s, "QUERY QueryInternalByPosition", &s->stepMark);
    if (st == QOV_OK && s->record.queryKind == OSTREL_QK_STATS_PREPASS && total > 0) st = CpnPostvarByPos(s);
    return st;
}

}  // namespace ostrelcq

QovStatus CpnPostvarByPos(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    const int64_t size = CpnQueryRowSize(s, OSTREL_QK_STATS_PREPASS);
    const int32_t n = s->pvRows;
    QovStatus st = QOV_OK;
    uint8_t* rows = nullptr;
    uint8_t* mapped = nullptr;
    int32_t* levels = nullptr;
    if (n > 0) {
        /* the sets' rows by sample row (each header names its own), the statistics of each Captain-side variable in its row */
        const int32_t V = q != nullptr ? q->V * QuerySlices(q) : 0;
        const int32_t K = q != nullptr && q->K > 0 ? q->K : 0, CV = K > 0 ? K : 1;
        const int32_t sets = V > 0 ? n / V : 0;
        const ThreadQuerySamples* held =
            q != nullptr && q->samples != nullptr && q->compute != nullptr && q->compute->threadCount > 0
                ? q->samples[q->compute->threadCount - 1]
                : nullptr;
        if (V <= 0 || n % V != 0 || pool == nullptr || held == nullptr || held->nodes != sets) st = CQ_S_FAILED;
        if (st == QOV_OK) {
            rows = static_cast<uint8_t*>(
                pool->alloc(pool, static_cast<uint64_t>(n) * static_cast<uint64_t>(size), QOV_ALLOC_ZERO));
            mapped = static_cast<uint8_t*>(
                pool->alloc(pool, static_cast<uint64_t>(n) * static_cast<uint64_t>(size), QOV_ALLOC_ZERO));
            levels = K > 0
                         ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(sets) * K * 4, QOV_ALLOC_ZERO))
                         : nullptr;
            if (rows == nullptr || mapped == nullptr || (K > 0 && levels == nullptr)) st = QOV_S_NOMEM;
        }
        if (st == QOV_OK) {
            MapHeaderStatsForPV(ns->outVars, ns->outVars != nullptr ? ns->outVarCount : 0, s->pvStats, s->pvStatsRows,
                                mapped, size);
            for (int32_t i = 0; st == QOV_OK && i < sets; ++i) {
                const int32_t at =
                    reinterpret_cast<const QueryHeader*>(s->pvHeaders + static_cast<int64_t>(i) * V * size)->node;
                if (at < 0 || at >= sets) {
                    st = CQ_S_FAILED;
                    break;
                }
                memcpy(rows + static_cast<int64_t>(at) * V * size, mapped + static_cast<int64_t>(i) * V * size,
                       static_cast<size_t>(V * size));
                if (levels != nullptr)
                    memcpy(levels + static_cast<int64_t>(at) * K, s->pvLevels + static_cast<int64_t>(i) * V * CV,
                           static_cast<size_t>(K) * 4);
            }
        }
        if (st == QOV_OK) {
            q->statsRowBytes = static_cast<int32_t>(size);
            st = RunPostvar(c, rows, n, levels);
        }
        if (st == QOV_OK) stepTime(s, "QUERY RunPostvar", &s->stepMark);
    }
    if (st == QOV_S_NOMEM) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    if (levels != nullptr) pool->free(pool, levels);
    if (mapped != nullptr) pool->free(pool, mapped);
    if (rows != nullptr) pool->free(pool, rows);
    /* a buffer that could not be had is reported at the sync point too, so that no node waits for this Captain */
    if (capSyncPoint(st == QOV_OK || st == QOV_S_NOMEM ? st : TWVS1_CONTROLLED_STOP) != QOV_OK)
        return TWVS1_CONTROLLED_STOP;
    /* the record again (the query's own kind), its keys as the first pass numbered them */
    receiveRecord(s);
    if (s->record.queryKind == OSTREL_QK_DENSITY) bcastBytes(&s->density, sizeof(OSTREL_DENSINFO));
    int32_t total = 0, held = 0;
    s->secondPass = 1;
    const QovStatus st2 = QueryInternalByPosition(s, &total, &held);
    s->secondPass = 0;
    stepTime(s, "QUERY QueryInternalByPosition after PostVar", &s->stepMark);
    return st2;
}

namespace {

/*
** The step's two contribution areas (statistics and pre-pass) for a
** statistics query by position, made on its first: one entry per client
** output variable and horizon, one slot per market state, and room for
** the factor betas of the run's largest delta-normal analysis, in the
** node pool. 0 when made (or when the run type keeps none); 0x803FC002
** when they cannot be had (a later query tries again).
*/
QovStatus contribAreas(CpnQueryStep* s, const QueryCubes* q) {
    NodeState* ns = s->c->node;
    if (s->contrib == nullptr)
        s->contrib = static_cast<ContribArea*>(nodeAlloc(ns, 2 * static_cast<int64_t>(sizeof(ContribArea))));
    if (s->contrib == nullptr) return QOV_S_NOMEM;
    const int32_t clientVars =
        OutVarsClientCount(ns->outVars, ns->outVars != nullptr ? ns->outVarCount : 0, s->record.queryKind);
    const int64_t E = static_cast<int64_t>(clientVars > 0 ? clientVars : 1) * QuerySlices(q);
    const int32_t states = q != nullptr && q->totalStates > 0 ? q->totalStates : 1;
    const int32_t st = ContVarInitialize(&s->contrib[0], &s->contrib[1], ns->options.runType, ns->base.pool, E, states,
                                         GqDeltaNormalFactors(ns));
    return st == 0 ? QOV_OK : QOV_S_NOMEM;
}

/*
** The copy of the top level to every Captain: the first active Captain,
** whose statistics of the top level filled the area, broadcasts it over
** the Captains' communicator and every other Captain takes it in place, so
** that the statistics of later queries read each row's share of the
** portfolio's tail against it. Nothing for an area never made.
*/
void copyTopLevel(const ContribArea* a, int32_t root, NodeState* ns) {
    if (a == nullptr || a->topOrder == nullptr) return;
    const GridFunctionSlots* g = grid();
    auto bytes = [&](void* p, int64_t n) { ostrel_MPI_Bcast(p, n, g->typeByte, root, ns->workers); };
    const int64_t E = a->entries, values = a->states > a->factors ? a->states : a->factors;
    for (double* d : {a->topVar, a->topEs, a->topBase, a->varWeight}) bytes(d, E * 8);
    bytes(a->topValidCount, E * 4);
    for (int64_t* n : {a->varStateCount, a->esFirst, a->esLast}) bytes(n, E * 8);
    for (int64_t e = 0; e < E; ++e) {
        bytes(a->topValues[e], values * 8);
        bytes(a->topOrder[e], a->states * 8);
        bytes(a->varStates[e], 2 * 8);
        if (a->factors > 0) bytes(a->factorContrib[e], a->factors * 8);
    }
}

/*
** Importance by position, after the merge: every Captain's measures of
** the sets it merged (the factor statistics are collective, so a Captain
** whose merge failed takes part without sets), and the merge context's
** sends of the factor description and of its lists.
*/
struct RfimSends {
    CpnQueryStep* s;
    RfimQueryWork* w;
};
void rfimBasicsTo(void* arg, int32_t to) { SendRfimBasicsToGen(static_cast<RfimSends*>(arg)->s, to); }
void rfimListsTo(void* arg, int32_t to) { CpnRfimSendLists(static_cast<RfimSends*>(arg)->w, to); }

QovStatus rfimOfMergedSets(CapMergeCtx* m, QovStatus st, const CapResults* results, RfimSends* sends) {
    const CapResults none{};
    const QovStatus r = CpnRfimComputeMerged(sends->s, st == QOV_OK ? results : &none, sends->w);
    m->rfimBasics = rfimBasicsTo;
    m->rfimLists = rfimListsTo;
    m->rfimArg = sends;
    m->rfimCount = sends->w->n;
    return st != QOV_OK ? st : r;
}

/*
** The post-valuation methods over this Captain's merged sets of a STRESS
** query with post-pricing variables, before the sets are gathered: each
** set's first levels and sample row, the top values of a top-level query
** released first. 0 when there is nothing to do; the failure otherwise,
** which the sync point after the gathering reports.
*/
QovStatus postvarStressSets(CpnQueryStep* s, CapMergeCtx* m) {
    NodeState* ns = s->c->node;
    if (ns->options.runType != OSTREL_TASK_STRESS || (ns->options.runFlags & OSTREL_RUN_POSTVARS) == 0 ||
        m->merged == nullptr)
        return QOV_OK;
    QovStatus st = LoadMarketStates(s->c);
    if (st != QOV_OK) return st;
    const int32_t sets = GetMergedNodeCount(m->merged);
    const int64_t values = static_cast<int64_t>(m->outVars) * m->horizons * sets;
    if (values <= 0) return QOV_OK;
    if (values > INT32_MAX) return CQ_S_FAILED;
    QOVPool* pool = m->pool;
    const int32_t CV = m->CV > 0 ? m->CV : 0;
    auto* levels = CV > 0
                       ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(sets) * CV * 4, QOV_ALLOC_ZERO))
                       : nullptr;
    auto* rows = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(sets) * 4, QOV_ALLOC_ZERO));
    if (rows == nullptr || (CV > 0 && levels == nullptr)) st = QOV_S_NOMEM;
    if (st == QOV_OK && GetMergedSetKeys(m, levels, rows) != sets) st = CQ_S_FAILED;
    if (st == QOV_OK) {
        if (m->topLevel != 0) CpnReleaseTopValsForPV(s->c);
        st = RunPostvarStress(s->c, static_cast<int32_t>(values), levels, rows);
    }
    if (levels != nullptr) pool->free(pool, levels);
    if (rows != nullptr) pool->free(pool, rows);
    return st;
}

/* The compute object whose top-values table TOP reads on this Captain. */
QovrskPrivate* topComputeOf(CpnQueryStep* s) {
    const QueryCubes* q = viewOf(s);
    return q != nullptr && q->compute != nullptr ? q->compute : computeOf(s->c);
}

/*
** The place of each logical cube's base case in the top level's vectors,
** which TOP reads under the base case: after the cube's own states when
** the node keeps states per cube (the column of each logical cube then
** kept in the query pool), else after every state of the query; beside
** them each logical cube's first time among the node's cubes, so TOP
** finds its rows without working them out on every call. 0 or
** 0x803FC002.
*/
QovStatus keepTopColumns(CpnQueryStep* s, const QueryCubes* q) {
    NodeState* ns = s->c->node;
    ns->query.currentColumn = q->totalStates;
    ns->query.cubeColumns = nullptr;
    ns->query.cubeSlices = nullptr;
    const bool perCube = q->compute != nullptr && q->compute->shape.statesPerCube != 0;
    const int32_t L = ns->logicalCubes > 1 ? ns->logicalCubes : 1;
    auto* slices = s->queryPool != nullptr
                       ? static_cast<int32_t*>(s->queryPool->alloc(s->queryPool, 8 * static_cast<uint64_t>(L), 0))
                       : nullptr;
    /* without the first times TOP works them out itself */
    if (slices == nullptr) return perCube ? QOV_S_NOMEM : QOV_OK;
    /* each logical cube's first time: the times of the cubes before it, a cube's own count or the node's */
    int32_t before = 0;
    for (int32_t lc = 0; lc < L; ++lc) {
        const int32_t pc = ns->logicalCubes > 1 && ns->logicalToPhysical != nullptr ? ns->logicalToPhysical[lc] : lc;
        slices[lc] = before;
        const bool own = ns->cubes != nullptr && pc >= 0 && pc < ns->base.cubeCount && ns->cubes[pc].horizonCount > 0;
        before += own ? ns->cubes[pc].horizonCount : ns->horizons;
    }
    ns->query.cubeSlices = slices;
    if (!perCube) return QOV_OK;
    int32_t* columns = slices + L;
    for (int32_t lc = 0; lc < L; ++lc) {
        const int32_t pc = ns->logicalCubes > 1 && ns->logicalToPhysical != nullptr ? ns->logicalToPhysical[lc] : lc;
        columns[lc] = q->totalStates;
        for (int32_t j = 0; j < q->cubeCount; ++j)
            if (q->cubes[j].cubeNumber == pc && q->cubes[j].activePos >= 0) {
                columns[lc] = QueryCubeRowStates(q, q->cubes[j].activePos);
                break;
            }
    }
    ns->query.cubeColumns = columns;
    return QOV_OK;
}

/*
** The copy of the top values: the first active Captain, which owns the top
** level, announces its table's entry count and length (none: 0 and 0),
** every other Captain sizes its own for them, the sync point, then every
** entry is broadcast over the Captains' communicator. So a sub-portfolio's
** methods on any Captain read the portfolio's values through TOP, at the
** base-case place (the node's state count, or each cube's own) under the
** base case. A Captain without a compute object takes the entries into a
** scratch row. 0, 0x803FC002, or the controlled stop after a failed sync
** point.
*/
QovStatus copyTopValues(CpnQueryStep* s, const CapMergeCtx* m) {
    NodeState* ns = s->c->node;
    const GridFunctionSlots* g = grid();
    const int32_t first = m->firstActive;
    const bool root = ns->ownRank == first;
    QovrskPrivate* q = topComputeOf(s);
    TopValsRecord* r = q != nullptr ? q->topVals : nullptr;
    /* a table left short by a failed set-up is not announced */
    bool whole = root && r != nullptr && r->entries != nullptr && r->count > 0;
    for (int32_t i = 0; whole && i < r->count; ++i) whole = r->entries[i] != nullptr;
    int32_t entries = whole ? r->count : 0;
    uint64_t per = entries > 0 ? r->values : 0;
    ostrel_MPI_Bcast(&entries, 1, g->typeInt32, first, ns->workers);
    ostrel_MPI_Bcast(&per, 1, g->typeUint64, first, ns->workers);
    QovStatus own = QOV_OK;
    double* scratch = nullptr;
    if (!root && entries > 0) {
        if (q != nullptr) {
            own = AllocTopValsPVForPriceByPos(q, entries, per, TopValsExtraEntries(m));
        } else if (per > static_cast<uint64_t>(INT64_MAX / 8) || s->queryPool == nullptr ||
                   (scratch = static_cast<double*>(s->queryPool->alloc(s->queryPool, per * 8, 0))) == nullptr) {
            own = QOV_S_NOMEM;
        }
    }
    if (capSyncPoint(own) != QOV_OK) {
        if (scratch != nullptr) s->queryPool->free(s->queryPool, scratch);
        return TWVS1_CONTROLLED_STOP;
    }
    r = q != nullptr ? q->topVals : nullptr;
    for (int32_t i = 0; i < entries; ++i) {
        double* to = scratch != nullptr ? scratch : r->entries[i];
        ostrel_MPI_Bcast(to, static_cast<int64_t>(per), g->typeDouble, first, ns->workers);
    }
    if (scratch != nullptr) s->queryPool->free(s->queryPool, scratch);
    /* a vector's base case follows its states */
    return entries > 0 && m->q != nullptr ? keepTopColumns(s, m->q) : QOV_OK;
}

/*
** The merge and what follows it on every Captain: gathering, statistics,
** their sync point, the client-row total, the turns, post-processing, the
** top level and top values, the closing sum.
*/
/*
** The pre-pass's merged sets' instrument-variable sums (r, sets of V
** header rows of rowSize bytes, each naming its sample row) kept as the
** query's sums of those rows, which the second pass's merge reads again.
** 0; 0x803FC002; CQ_S_FAILED for a header naming no set.
*/
QovStatus keepSetInstSums(CpnQueryStep* s, const CapResults* r, int64_t rowSize) {
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    if (q == nullptr || pool == nullptr || r->instValues == nullptr || r->instWidth <= 0 || r->cpnHeaders == nullptr)
        return QOV_OK;
    const int32_t V = q->V * QuerySlices(q), W = r->instWidth;
    const int32_t sets = V > 0 ? r->cpnRows / V : 0;
    if (sets <= 0) return QOV_OK;
    auto* sums = static_cast<double*>(
        pool->alloc(pool, static_cast<uint64_t>(sets) * static_cast<uint64_t>(W) * 8, QOV_ALLOC_ZERO));
    if (sums == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < sets; ++i) {
        const int32_t at =
            reinterpret_cast<const QueryHeader*>(r->cpnHeaders + static_cast<int64_t>(i) * V * rowSize)->node;
        if (at < 0 || at >= sets) {
            pool->free(pool, sums);
            return CQ_S_FAILED;
        }
        memcpy(sums + static_cast<int64_t>(at) * W, r->instValues + static_cast<int64_t>(i) * W,
               static_cast<size_t>(W) * 8);
    }
    if (q->instSums != nullptr) pool->free(pool, q->instSums);
    q->instSums = sums;
    q->instNodes = sets;
    q->instStride = W;
    return QOV_OK;
}

/*
** The node's per-cube base-cell marks: set, each cube whose base cells'
** instrument identifier is in the query's key; else all cleared.
*/
void markBaseCellCubes(CpnQueryStep* s, const CapMergeCtx* m, bool set) {
    StatsDescription& d = s->c->node->statsDesc;
    if (d.baseCellCubes == nullptr) return;
    const CCVarLevels* cc = m->q != nullptr ? m->q->ccvars : nullptr;
    for (int32_t c = 0; c < d.baseCellCubeCount; ++c)
        d.baseCellCubes[c] = set && qovrskccCheckQueryForBcInstId(cc, s->keyIndex, c) ? 1 : 0;
}

QovStatus mergedQuery(CpnQueryStep* s, CapMergeCtx* mp, int32_t* total, int32_t* held, int32_t count, uint8_t* rows,
                      int32_t* classKeys) {
    CapMergeCtx& m = *mp;
    NodeState* ns = s->c->node;
    const GridFunctionSlots* g = grid();
    const int32_t kind = s->record.queryKind;
    const int32_t first = m.firstActive;
    /* the cubes whose base cells' instrument identifier the query keys by: their rows hold presummed blocks */
    markBaseCellCubes(s, &m, true);
    QovStatus st = CaptainMergeLoop(&m, count, rows, classKeys);
    if (st != QOV_OK) {
        markBaseCellCubes(s, &m, false);
        return pathVerdict(st);
    }
    st = postvarStressSets(s, &m);
    CapResults results{};
    if (st == QOV_OK) st = GatherAndDistributeResults(&m, &results);
    /* the owner of a top-level query keeps its rows' vectors for TOP */
    if (st == QOV_OK) st = CpnSetupTopValsForPVByPos(topComputeOf(s), &m, &results);
    RfimQueryWork rfim{};
    RfimSends sends{s, &rfim};
    if (kind == OSTREL_QK_RFIM) st = rfimOfMergedSets(&m, st, &results, &sends);
    if (st == QOV_OK && kind != OSTREL_QK_VALUES && results.rows > 0) {
        StatsSettings settings{s->opts.pctlDef, s->opts.evtStats, s->opts.evtCutoff, 0, s->opts.alpha};
        const int32_t user = s->opts.statCount > STATS_BUILTIN ? s->opts.statCount - STATS_BUILTIN : 0;
        if (CapComputeStatistics(&m, &results, &settings, user) != 0) st = CQ_S_FAILED;
    }
    markBaseCellCubes(s, &m, false);
    if (st == QOV_OK && kind == OSTREL_QK_STATS_PREPASS) st = keepSetInstSums(s, &results, m.rowSize);
    QovStatus v = pathVerdict(capSyncPoint(st));
    if (v != QOV_OK) return v;
    int32_t clientRows = results.rows;
    ostrel_MPI_Allreduce(g->inPlace, &clientRows, 1, g->typeInt32, g->opSum, ns->workers);
    if (ns->ownRank == ns->baseCaptain) sendI32(clientRows);
    *total = clientRows;
    *held = results.rows;
    if (kind == OSTREL_QK_STATS_PREPASS) {
        s->pvRows = results.cpnRows;
        s->pvHeaders = results.cpnHeaders;
        s->pvLevels = results.cpnLevels;
        s->pvStatsRows = results.rows;
        s->pvStats = results.headers;
    }
    if (clientRows == 0) return QOV_OK;
    st = QOV_OK;
    if (kind != OSTREL_QK_STATS_PREPASS) {
        /* value rows with their vectors; statistics rows of delta-normal cubes with their sensitivities when -37 asks */
        int32_t vectors = CAP_VECTORS_NONE;
        if (kind == OSTREL_QK_VALUES && s->opts.dataSetsOnly == 0) vectors = CAP_VECTORS_ALL;
        if (kind == OSTREL_QK_STATS && s->opts.dvar != 0 && ns->deltaNormal != 0 && GqDeltaNormalFactors(ns) > 0)
            vectors = CAP_VECTORS_DELTA_NORMAL;
        st = SendMergedResultsToGen(&m, &results, vectors);
    }
    if (kind == OSTREL_QK_STATS || kind == OSTREL_QK_VALUES) {
        /* post-processing: the sets' keys with their benchmark rows, the computed columns, then its sum */
        QovStatus x = st;
        const bool computed = HasComputedColumns(ns);
        if (ns->benchmarks != 0 || computed) {
            const QovStatus b = CpnBenchmarkExchangeByPos(s, ns->benchmarks != 0);
            if (x == QOV_OK) x = b;
        }
        if (computed) x = CpnComputedColumnsByPos(s, &m, &results, x);
        if (ostrelCapAndGenSync(ns->ownRank, x != QOV_OK ? 1 : 0) != 0 && st == QOV_OK) st = QOV_S_NOMEM;
    }
    /* the values' own output tables, written by this Captain alone: a failure waits for the closing sum */
    QovStatus written = QOV_OK;
    DSController* sets = static_cast<DSController*>(ns->dsController);
    if (st == QOV_OK && kind == OSTREL_QK_VALUES && s->opts.scenTrans != 0 &&
        QovDSTypeIsActive(sets, OSTREL_DS_SCENTRANS, 0))
        written = SendMergedResultsToScenTrans(&m, &results, s->computedSets, s->computedSetCount, s->computedWidth);
    /* a failed SCENTRANS fails the query: its SIMVAL2 lines are not written after it */
    if (st == QOV_OK && written == QOV_OK && kind == OSTREL_QK_VALUES && s->opts.simVals2 != 0 &&
        QovDSTypeIsActive(sets, OSTREL_DS_SIMVAL2, 0))
        written = SendMergedResultsToSimVal2(&m, &results);
    if (st == QOV_OK && kind == OSTREL_QK_STATS && m.topLevel != 0 && s->opts.dataSetsOnly == 0) {
        /* the top level: its contribution area to every Captain (no ranked values are kept on this grid), then the sync point */
        copyTopLevel(m.contrib, first, ns);
        if (capSyncPoint(QOV_OK) != QOV_OK) st = TWVS1_CONTROLLED_STOP;
    }
    if (st == QOV_OK) st = copyTopValues(s, &m);
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st != QOV_OK || written != QOV_OK ? 1 : 0);
    return sum != 0 ? QOV_S_NOMEM : st;
}

/*
** The second pass's rows by position: the merged sets' headers of the
** pre-pass in the kind's row size (their statistics cleared), the
** threads' sample rows, which the merge left with the owner and the
** post-valuation methods changed, read as the kind's. Null without memory.
*/
uint8_t* secondPassRows(CpnQueryStep* s, QueryCubes* q, int64_t rowSize) {
    QOVPool* pool = s->queryPool;
    const int64_t from = CpnQueryRowSize(s, OSTREL_QK_STATS_PREPASS);
    auto* out = static_cast<uint8_t*>(
        pool->alloc(pool, static_cast<uint64_t>(s->pvRows) * static_cast<uint64_t>(rowSize), QOV_ALLOC_ZERO));
    if (out == nullptr) return nullptr;
    for (int32_t r = 0; r < s->pvRows; ++r) memcpy(out + r * rowSize, s->pvHeaders + r * from, sizeof(QueryHeader));
    const int32_t T = q != nullptr && q->compute != nullptr && q->samples != nullptr ? q->compute->threadCount : 0;
    for (int32_t t = 0; t < T; ++t)
        if (q->samples[t] != nullptr) q->samples[t]->kind = s->record.queryKind;
    return out;
}

}  // namespace

QovStatus QueryInternalByPosition(CpnQueryStep* s, int32_t* total, int32_t* held) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const GridFunctionSlots* g = grid();
    const int32_t kind = s->record.queryKind;
    QueryCubes* q = viewOf(s);
    *total = *held = 0;
    int32_t count = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
    QovStatus run = QOV_OK;
    const bool second = s->secondPass != 0;
    if (s->queryPool == nullptr) {
        run = QOV_S_NOMEM;
    } else if (second) {
        /* the second pass: the sets this Captain merged, their sums as the post-valuation methods left them */
    } else if (kind != OSTREL_QK_STATS && kind != OSTREL_QK_VALUES && kind != OSTREL_QK_DENSITY &&
               kind != OSTREL_QK_STATS_PREPASS && kind != OSTREL_QK_RFIM) {
        run = queryFault(ns, L"The query of kind %d does not run on a cube held by position.", kind);
    } else if (q == nullptr && c->isActive != 0) {
        run = queryFault(ns, kNoQueryView, kind);
    } else if (q == nullptr) {
        /* a Captain that holds no part of the stored cubes takes part without rows */
    } else if (q->V <= 0) {
        run = queryFault(ns, L"The Captain's query view has no output variables for the query of kind %d.", kind);
    } else if ((run = marketStatesFor(s)) != QOV_OK) {
        /* without its market states the Captain takes part without rows */
    } else if (!anyUnknownKey(s) && c->isActive != 0 && !HierarchyRunsQuery(ns, kind)) {
        setInstVars(s, q);
        run = RunQuery(q, s->queryPool, &s->record, s->keyIndex, &count, &headers, &classKeys, 1);
        if (run == QOV_OK) run = qovrsknet_MitigateCpn(c);
    }
    /* under a hierarchy every Captain meets the passes' sync points */
    if (!second && HierarchyRunsQuery(ns, kind)) {
        const int32_t participate = q != nullptr && !anyUnknownKey(s) && c->isActive != 0 ? 1 : 0;
        if (participate != 0) setInstVars(s, q);
        run = CpnRunHierarchicalQuery(ns, q, s->queryPool, &s->record, s->keyIndex, s->n, participate, run, &count,
                                      &headers, &classKeys);
    }
    /* a statistics query's contribution areas, made with the rows so that a Captain without them fails with them */
    if (run == QOV_OK && (kind == OSTREL_QK_STATS || kind == OSTREL_QK_STATS_PREPASS)) run = contribAreas(s, q);
    /* the run's rows in the kind's row size, made before the count exchange so that a Captain never counts rows it has not got */
    const int64_t rowSize = CpnQueryRowSize(s, kind);
    uint8_t* rows = nullptr;
    if (second && run == QOV_OK && s->pvRows > 0) {
        count = s->pvRows;
        classKeys = s->pvLevels;
        rows = secondPassRows(s, q, rowSize);
    } else if (!second) {
        rows = run == QOV_OK && count > 0 ? rowsOfKind(s->queryPool, q, headers, count, rowSize, kind) : nullptr;
    }
    if (run == QOV_OK && count > 0 && rows == nullptr) run = QOV_S_NOMEM;
    if (run != QOV_OK) {
        /* a failed run takes part as a Captain without rows; its flag fails the merge's first sync */
        count = 0;
        journalStatus(ns, run == QOV_S_NOMEM ? QOV_LVL_WARN : QOV_LVL_ERROR,
                      run == QOV_S_NOMEM ? kNoMemQuery : kQueryFailed);
    }
    /* the count exchange: rows and a failure flag summed over the Captains */
    int32_t pair[2] = {count, run != QOV_OK ? 1 : 0};
    ostrel_MPI_Allreduce(g->inPlace, pair, 2, g->typeInt32, g->opSum, ns->workers);
    int32_t sent = pair[1] != 0 && pair[0] < 1 ? 1 : pair[0];
    if (ns->ownRank == ns->baseCaptain) sendI32(sent);
    if (sent == 0) {
        *held = count;
        return QOV_OK;
    }
    const int32_t captains = ns->captains > 0 ? ns->captains : 1;
    ostrel_MPI_Allgather(&count, 1, g->typeInt32, s->cpnCounts, 1, g->typeInt32, ns->workers);
    int32_t first = -1;
    for (int32_t i = 0; i < ns->activeCount && first < 0; ++i) {
        const int32_t r = c->activeList != nullptr ? c->activeList[i] : i;
        if (r >= 0 && r < captains && s->cpnCounts[r] != 0) first = r;
    }
    if (first < 0) first = c->activeList != nullptr && ns->activeCount > 0 ? c->activeList[0] : 0;
    ns->firstActive = first;
    if (ns->ownRank == ns->baseCaptain) sendI32(first);
    if (pair[1] != 0) {
        /* a Captain's run failed: every Captain reports it at the merge's first sync point, nobody distributes */
        return pathVerdict(capSyncPoint(run != QOV_OK ? run : CQ_S_FAILED));
    }
    /* the merge onto the owners */
    CaptainMergeWork work{};
    CapMergeCtx m{};
    m.ns = ns;
    m.q = q;
    m.stored = c->cubeInfo;
    m.pool = s->queryPool;
    m.record = &s->record;
    m.kind = kind;
    m.CV = q != nullptr ? q->K : 0;
    m.outVars = q != nullptr ? q->V : 0;
    m.horizons = QuerySlices(q); /* a sub-portfolio's slices: every cube's horizons */
    m.rowSize = rowSize;
    m.order = c->activeList;
    m.orderLength = ns->activeCount;
    m.cpnCounts = s->cpnCounts;
    m.firstActive = first;
    m.groupByVar = s->groupByVar;
    m.plSwitch = s->opts.preQuery;
    m.contrib = s->contrib != nullptr ? &s->contrib[kind == OSTREL_QK_STATS_PREPASS ? 1 : 0] : nullptr;
    m.topLevel = IsTopSP(s->keyIndex, s->n) != 0 ? 1 : 0;
    m.density = kind == OSTREL_QK_DENSITY ? &s->density : nullptr;
    /*
    ** The sets of a statistics or values query carry their instrument-variable
    ** sums to their owners and the General; a pre-pass's to their owners, who
    ** keep them for the second pass
    */
    if (s->instVarCount > 0 && (kind == OSTREL_QK_STATS || kind == OSTREL_QK_VALUES || kind == OSTREL_QK_STATS_PREPASS))
        m.instWidth = instWidthOf(s);
    m.w = &work;
    /* a hierarchical run joined the netting sets of its leaves before the passes: the merge adds netted sums */
    const int32_t netKeep = q != nullptr ? q->netKeep : 0;
    if (q != nullptr && !second && HierarchyRunsQuery(ns, kind)) q->netKeep = 0;
    const QovStatus st = mergedQuery(s, &m, total, held, count, rows, classKeys);
    if (q != nullptr) q->netKeep = netKeep;
    CaptainMergeRelease(&m);
    return st;
}
