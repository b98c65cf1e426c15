/*
** Computed columns of a query by position on the Captain (module ostrelcq):
** the columns of the sets this Captain merged, the portfolio's kept rows
** shared among the Captains, and this Captain's turn to the General.
*/
#include "grid/merge/ostrelcqcomp.h"

#include <cstring>

#include "grid/distribution/qovbench.h"
#include "grid/merge/ostrelcq.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgqpos.h"
#include "grid/query/ostrelgqpost.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrskq.h"
#include "grid/stats/ostrelgt.h"

namespace {

const GridFunctionSlots* grid() { return ostrelTable(); }

constexpr int32_t kRtUpdateScenResults = 118;   /* the method runtime's operation slot */
typedef QovStatus (*UpdateScenFn)(void**, int32_t, uint8_t*);

/* The portfolio's kept rows gone on this Captain, so that every Captain again holds none. */
void dropKeptTop(NodeState* ns) {
    ComputedColumns* t = ns->computed;
    ostrelFree(ns, t->topHeaders);
    ostrelFree(ns, t->topAggregates);
    t->topHeaders = nullptr;
    t->topAggregates = nullptr;
    t->topHeaderCap = t->topAggrCap = 0;
    ns->query.topStatsRows = nullptr;
    ns->query.topInstValues = nullptr;
}

/*
** The class variables as the compute program binds them, from the
** Captain's records, once. The program and the classification buffer
** were made without them when the columns came first: both are made again.
*/
void describeClasses(const CpnQueryStep* s, ComputedColumns* t, NodeState* ns) {
    if (t->classVars != nullptr || s->n <= 0 || s->classVars == nullptr) return;
    t->classVars = s->classVars;
    t->classCount = s->n;
    ostrelFree(ns, t->classBuffer);
    t->classBuffer = nullptr;
    t->regen = 1;
}

/*
** The columns of the Captain's sets of a statistics query (or a STRESS
** values query), set after set into area (rows x w bytes a set, rows
** GqComputedRowsPerSet: a comparison's statistics set one row per logical
** cube, each reading its own cube's instrument sums): each set's class
** values from its first row's levels, its rows as the query-value
** functions read them.
*/
QovStatus computeSets(CpnQueryStep* s, const CapMergeCtx* m, const CapResults* r, int32_t sets, uint8_t* area, int32_t w,
                      int32_t rows) {
    NodeState* ns = s->c->node;
    ComputedColumns* t = ns->computed;
    const QueryCubes* q = s->c->queryCubes;
    const int32_t n = s->n;
    auto* vars = n > 0 ? static_cast<GqClassVar*>(
                             s->queryPool->alloc(s->queryPool, static_cast<uint64_t>(n) * sizeof(GqClassVar), 0))
                       : nullptr;
    if (n > 0 && vars == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo& v = s->classVars[i];
        vars[i].numeric = v.kind == 1 ? 1 : 0;
        vars[i].length = vars[i].numeric != 0 ? 8 : v.attr[0];
        vars[i].width = vars[i].numeric != 0 ? 8 : (v.attr[0] + 7) / 8 * 8;
    }
    /* a statistics row here holds every statistic of the run, which the query-value functions step over */
    const int32_t stats = s->opts.statCount > 0 ? s->opts.statCount : STATS_BUILTIN;
    StatsSelection selection{stats, stats, stats > STATS_BUILTIN ? stats - STATS_BUILTIN : 0, 0, nullptr};
    t->queryKind = m->kind;
    t->queryClassIndexes = s->keyIndex;
    t->selection = &selection;
    /* the query's instrument variables, by name, read each merged set's sums */
    const int32_t instWidth = r->instValues != nullptr ? r->instWidth : 0;
    const int32_t instCount = instWidth > 0 ? s->instVarCount : 0;
    if (t->aggrCount != instCount || t->aggrIndexes != s->instVars || t->aggrPlaces != instWidth) {
        t->aggrIndexes = instCount > 0 ? s->instVars : nullptr;
        t->aggrCount = instCount;
        t->aggrPlaces = instWidth;
        qovrskSetNeedToRegenComputedMethods(ns, 1);
    }
    QovStatus st = CreateClBuffer(ns);
    if (st == QOV_OK) st = GenerateComputeProgram(ns);
    const CCVarLevels* lk = q != nullptr ? q->ccvars : nullptr;
    const int32_t CV = m->CV;
    const bool stressValues = ns->options.runType == OSTREL_TASK_STRESS && m->kind == OSTREL_QK_VALUES;
    if (stressValues) {
        ns->query.aggregate = 0;
        ns->query.queryKind = m->kind;
        /* the runtime's scenario lookups and first columns up to date with the query's scenarios */
        auto update = t->runtime != nullptr ? reinterpret_cast<UpdateScenFn>(t->runtime[kRtUpdateScenResults]) : nullptr;
        uint8_t rebuilt = 0;
        if (st == QOV_OK && update != nullptr) st = update(t->runtime, r->outVars, &rebuilt);
    }
    /* the benchmark tables' key codes: the set's levels, then keys the query's rows do not carry (never crossed) */
    BenchmarkRoot* root = ns->benchmarks != 0 && getBenchmarkRowLength(ns->benchRoot) > 0 ? ns->benchRoot : nullptr;
    const int32_t K = root == nullptr ? 0 : root->classCount > CV ? root->classCount : CV;
    auto* codes = K > 0 ? static_cast<int32_t*>(s->queryPool->alloc(s->queryPool, static_cast<uint64_t>(K) * 4, 0)) : nullptr;
    if (st == QOV_OK && K > 0 && codes == nullptr) st = QOV_S_NOMEM;
    for (int32_t j = 0; j < sets && st == QOV_OK; ++j) {
        const int64_t first = static_cast<int64_t>(j) * r->perSet;
        const int32_t* levels = r->levels != nullptr && CV > 0 ? r->levels + first * CV : nullptr;
        if (n > 0 && levels != nullptr && t->classBuffer != nullptr)
            SetCCValsForPostProcessing(vars, n, nullptr, lk, levels, t->classBuffer);
        /* the set's benchmark row, which the exchange brought into this Captain's tables; the defaults without one */
        const uint8_t* bench = nullptr;
        if (root != nullptr) {
            for (int32_t c = 0; c < K; ++c) codes[c] = c < CV && levels != nullptr ? levels[c] : BENCH_NOT_CROSSED;
            bench = findBenchmarkDataGen(root, codes, t->classBuffer, 1);
            if (bench == nullptr) bench = root->joint.defaultRow;
        }
        /* a values query's rows are its sub-portfolio's value rows, which carry its number */
        /* the set's computed roll-up values come in as the first columns of its row */
        const auto* units = r->cruValues != nullptr ? reinterpret_cast<const uint8_t*>(r->cruValues + static_cast<int64_t>(j) * r->cruWidth)
                                                    : nullptr;
        /* a STRESS values query's objects read the set's value rows and value vectors */
        if (stressValues) {
            ns->query.valueRows = r->headers + first * m->rowSize;
            ns->query.valueVectors = r->vectors != nullptr ? r->vectors + first : nullptr;
        }
        const double* sums = instWidth > 0 ? r->instValues + static_cast<int64_t>(j) * instWidth : nullptr;
        uint8_t* set = area + static_cast<int64_t>(j) * rows * w;
        for (int32_t c = 0; c < rows && st == QOV_OK; ++c) {
            t->aggrCube = c;
            uint8_t* row = set + static_cast<int64_t>(c) * w;
            st = ComputeColumns(ns, q != nullptr ? q->journal : nullptr, r->perSet, bench, sums,
                                r->headers + first * m->rowSize, 0, m->kind == OSTREL_QK_VALUES ? j : -1, units, row);
            if (units == nullptr) GqMissingRollupUnits(ns, row);
        }
        t->aggrCube = 0;
    }
    ns->query.valueRows = nullptr;
    ns->query.valueVectors = nullptr;
    t->selection = nullptr;
    t->queryClassIndexes = nullptr;
    if (codes != nullptr) s->queryPool->free(s->queryPool, codes);
    if (vars != nullptr) s->queryPool->free(s->queryPool, vars);
    return st;
}

/*
** The portfolio's kept rows from the first active Captain, which computed
** the top level's columns, to every other Captain: its kept sizes of the
** rows and of the instrument values, the other Captains' blocks, their
** failure flag, then the two transfers. A Captain's earlier copy is
** replaced, so that no set reads a portfolio row of an earlier top-level
** query. 0 or 0x803FC002.
*/
QovStatus shareKeptTop(NodeState* ns, int32_t first) {
    const GridFunctionSlots* g = grid();
    ComputedColumns* t = ns->computed;
    const bool sender = ns->ownRank == first;
    int64_t sizes[2] = {sender && t->topHeaders != nullptr ? t->topHeaderCap : 0,
                        sender && t->topAggregates != nullptr ? t->topAggrCap : 0};
    ostrel_MPI_Bcast(sizes, 2, g->typeInt64, first, ns->workers);
    const int64_t a = sizes[0], b = sizes[1];
    if (a <= 0) {
        if (!sender) dropKeptTop(ns);
        return QOV_OK;
    }
    uint8_t* rows = nullptr;
    uint8_t* inst = nullptr;
    int32_t failed = 0;
    if (!sender) {
        rows = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(a)));
        inst = b > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(b))) : nullptr;
        failed = rows == nullptr || (b > 0 && inst == nullptr) ? 1 : 0;
    }
    ostrel_MPI_Allreduce(g->inPlace, &failed, 1, g->typeInt32, g->opMax, ns->workers);
    if (failed == 0) {
        ostrel_MPI_Bcast(sender ? t->topHeaders : rows, a, g->typeByte, first, ns->workers);
        if (b > 0) ostrel_MPI_Bcast(sender ? reinterpret_cast<uint8_t*>(t->topAggregates) : inst, b, g->typeByte, first, ns->workers);
    }
    if (sender) return failed == 0 ? QOV_OK : QOV_S_NOMEM;
    if (failed != 0) {
        ostrelFree(ns, rows);
        ostrelFree(ns, inst);
        return QOV_S_NOMEM;
    }
    dropKeptTop(ns);
    t->topHeaders = rows;
    t->topHeaderCap = a;
    t->topAggregates = reinterpret_cast<double*>(inst);
    t->topAggrCap = b;
    return QOV_OK;
}

}  // namespace

QovStatus CpnComputedColumnsByPos(CpnQueryStep* s, const CapMergeCtx* m, const CapResults* results, QovStatus st) {
    NodeState* ns = s->c->node;
    const GridFunctionSlots* g = grid();
    ComputedColumns* t = computedColumnsOf(ns);
    if (t == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    /* every top-level query shares the portfolio's rows its owner computed */
    const bool top = IsTopSP(s->keyIndex, s->n) != 0;
    const int32_t sets = results->perSet > 0 ? results->rows / results->perSet : 0;
    QueryState keys{};
    keys.pool = s->queryPool;
    const QovStatus k = BcastKeyValues(ns, &keys, 0);
    if (st == QOV_OK) st = k;
    uint8_t* area = nullptr;
    int32_t w = 0;
    const int32_t rows = GqComputedRowsPerSet(ns, m->kind);
    s->computedSets = nullptr;
    s->computedSetCount = s->computedWidth = 0;
    if (st == QOV_OK && results->rows != 0) {
        /* STRESS rows lay their per-scenario columns out once per added scenario */
        st = ns->options.runType == OSTREL_TASK_STRESS ? InitComputedColumnsStress(ns) : InitComputedColumns(ns);
        /*
        ** the units' values travel with the sets only in STRESS runs, laid out
        ** as the row's first columns; elsewhere each set's units are missing
        */
        if (st == QOV_OK && results->cruValues != nullptr && results->cruWidth != qovrskGetCruSize(ns)) st = CQ_S_FAILED;
        if (st == QOV_OK) {
            w = t->rowLength;
            const int64_t bytes = static_cast<int64_t>(sets) * rows * w;
            if (bytes > 0) {
                area = static_cast<uint8_t*>(s->queryPool->alloc(s->queryPool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO));
                if (area == nullptr) st = QOV_S_NOMEM;
            }
        }
        /* a values query carries zeroed columns, but a STRESS one computes each set's from its first value row */
        const bool stress = ns->options.runType == OSTREL_TASK_STRESS;
        if (st == QOV_OK && (m->kind == OSTREL_QK_STATS || (stress && m->kind == OSTREL_QK_VALUES)) && area != nullptr) {
            describeClasses(s, t, ns);
            st = computeSets(s, m, results, sets, area, w, rows);
            /* the sets' rows stay for the scenario-transfer lines, which the query writes next */
            if (st == QOV_OK && rows == 1) {
                s->computedSets = area;
                s->computedSetCount = sets;
                s->computedWidth = w;
            }
        }
    }
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) {
        if (top && t != nullptr) dropKeptTop(ns);
        return st != QOV_OK ? st : CQ_S_FAILED;
    }
    if (top) st = shareKeptTop(ns, m->firstActive);
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) {
        if (top) dropKeptTop(ns);
        return st != QOV_OK ? st : CQ_S_FAILED;
    }
    if (s->opts.dataSetsOnly != 0) return QOV_OK;
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) return QOV_S_NOMEM;
    /* this Captain's turn: the General's go word, then its sets and their columns */
    st = capIsGenContinuing();
    if (st != QOV_OK) return st;
    /* the count names only columns that exist, so the General never waits for bytes that do not come */
    const int32_t sent = area != nullptr ? sets : 0;
    ostrelSendInt(sent, g->generalRank);
    if (sent > 0) ostrel_MPI_Send(area, static_cast<int64_t>(sent) * rows * w, g->typeByte, g->generalRank, 0, g->commWorld);
    return QOV_OK;
}
