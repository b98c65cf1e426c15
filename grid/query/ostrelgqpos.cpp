/*
** The by-position side of the General's query service (module ostrelgq):
** the query on a by-position cube, which the Captains merge and compute,
** and the merged results received in rank turns. The query loop's
** dispatch calls GenRunNewQueryByPos.
*/
#include "grid/query/ostrelgqpos.h"

#include <cstdint>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/distribution/qovbench.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/ostrelgqpost.h"
#include "grid/query/ostrelgqrfim.h"
#include "grid/query/qovrfim.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/qovrskcru.h"

#include "qov/kernel.h"
#include "support/qovext.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

void* zalloc(QOVPool* pool, uint64_t bytes, int64_t* asked) {
    *asked += static_cast<int64_t>(bytes);
    if (pool == nullptr || bytes == 0) return nullptr;
    return qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO);
}

/* The same without clearing: a block every byte of which is received before it is read. */
void* rawAlloc(QOVPool* pool, uint64_t bytes, int64_t* asked) {
    *asked += static_cast<int64_t>(bytes);
    if (pool == nullptr || bytes == 0) return nullptr;
    return qovmAllocTracker(__FILE__, __LINE__, pool, bytes, 0);
}

/* A merge sync point's verdict as the query returns it: out of memory stays, any other failure stops. */
QovStatus mergeVerdict(QovStatus v) { return v == QOV_OK || v == GQ_S_NOMEM ? v : TWVS1_CONTROLLED_STOP; }

/*
** The market states of a by-position row: the most any active Captain was
** dealt, else the run's. A STRESS row holds the states of the statistics
** (the scenarios' states, then the base case), which the Captains told:
** the statistics' states less the fixed ones that are not scenario states
** (the base case of a single logical cube; a comparison's sub-cubes count
** none, their rows' base cases come after the scenarios' states all alike).
*/
int32_t rowStates(const GenStepContext* ctx) {
    if (ctx->gen->node->options.runType == OSTREL_TASK_STRESS) {
        const int32_t base = ctx->stressFixedStates > 0 ? 1 : 0;
        return ctx->stats.stateCount > base ? ctx->stats.stateCount - base : 0;
    }
    const int32_t v = GqRowCapacity(ctx);
    return v > 0 ? v : ctx->gen->node->stateCount;
}


/*
** The levels of G sets (perSet rows each, N levels a row) renumbered to the
** General's own through their K key bytes a set; the first row's key is
** spread over the set's rows. GQ_S_NOMEM when the dictionary or a value
** cannot be had (levels of several Captains never go out unrenumbered);
** GQ_S_FAILED when the keys do not fit K.
*/
QovStatus renumberLevels(GenStepContext* ctx, int32_t* levels, const uint8_t* keys, int32_t K, int32_t G, int32_t perSet) {
    const int32_t N = ctx->classCount;
    if (N <= 0 || K <= 0 || keys == nullptr) return QOV_OK;
    if (!GqLevelDictionary(ctx, -1)) return GQ_S_NOMEM;
    for (int32_t g = 0; g < G; ++g) {
        int32_t* lv = levels + static_cast<int64_t>(g) * perSet * N;
        const uint8_t* key = keys + static_cast<int64_t>(g) * K;
        int32_t at = 0;
        for (int32_t i = 0; i < N; ++i) {
            if (lv[i] == -2) continue;
            const int32_t width = ctx->classVars[i].width;
            if (at + width > K) return GQ_S_FAILED;
            const int32_t level = qovrskgccLevel(&ctx->levels, i, key + at, 0, 0);
            if (level < 0) return GQ_S_NOMEM;
            lv[i] = level;
            at += width;
        }
        for (int32_t r = 1; r < perSet; ++r) memcpy(lv + static_cast<int64_t>(r) * N, lv, static_cast<size_t>(N) * 4);
    }
    return QOV_OK;
}

/* The end of a failed query: its memory freed, message 2, out of memory. */
QovStatus failureExit(GenStepContext* ctx) {
    NodeState* ns = ctx->gen->node;
    FreeQueryMem(ctx, 0);
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(2));
    return GQ_S_NOMEM;
}

/*
** The key exchange of the post-processing of a statistics or values query
** by position (st the query's status so far): the set count G (0 after a
** failure), the sets' keys when G > 0, a sum, and with bench the
** benchmark exchange, in which each Captain in turn sends the rows of the
** sets' keys to every node; the General keeps them for the answer. 0,
** GQ_S_NOMEM when a sum failed, or the exchange's failure; st when it was
** not 0.
*/
QovStatus benchmarkExchange(GenStepContext* ctx, QovStatus st, bool bench) {
    NodeState* ns = ctx->gen->node;
    QueryState* qs = ctx->qs;
    qs->benchmarkRowsIn = 0;
    const int32_t kind = qs->query->queryKind;
    const int32_t perSet = GetClientQryNumOutVars(ctx, kind) * GqSlices(ctx, kind);
    int32_t G = st == QOV_OK && perSet > 0 ? qs->rowCount / perSet : 0;
    ostrelBcastInt(&G, ns->ownRank);
    if (G > 0 && !GqBroadcastSetKeys(ctx, qs, G)) return GQ_S_NOMEM;
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) return st != QOV_OK ? st : GQ_S_NOMEM;
    if (st != QOV_OK || G == 0) return st;
    if (!bench) return QOV_OK;
    const QovStatus x = XchgBenchmarks(ns, nullptr, nullptr, 0, crosLink<int32_t>(qs->query, CROS_CLASSIDX), 1);
    if (x == QOV_OK) qs->benchmarkRowsIn = 1;
    return x;
}

/*
** The computed columns of the sets, which the Captains that merged them
** computed (st the exchange's status so far): the sets' key values to
** every node, two sums, then, unless the client takes no rows, the area of
** every set's columns, its sum, and the turns, in which each Captain in
** rank order gets the go word and sends its set count and their columns,
** one set after the other; they follow the previous Captains' in the
** area, which the answer sends before each set's keys. A Captain that
** sends more sets than the query has is read whole and fails the query.
** 0, GQ_S_NOMEM when a sum failed, GQ_S_FAILED for counts that do not
** fit; st when it was not 0.
*/
QovStatus computedColumnsOfSets(GenStepContext* ctx, QovStatus st) {
    NodeState* ns = ctx->gen->node;
    QueryState* qs = ctx->qs;
    const GridFunctionSlots* t = ostrelTable();
    const QovStatus k = BcastKeyValues(ns, qs, st == QOV_OK ? ctx->setCount : 0);
    if (st == QOV_OK) st = k;
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) return st != QOV_OK ? st : GQ_S_NOMEM;
    /* the Captains' columns are computed, and the portfolio's kept rows shared among them */
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) return GQ_S_NOMEM;
    if (ctx->noRows) return QOV_OK;
    const int32_t kind = qs->query->queryKind;
    const int64_t perSet = static_cast<int64_t>(GetClientQryNumOutVars(ctx, kind)) * GqSlices(ctx, kind);
    const int64_t G = perSet > 0 ? ctx->clientRows / perSet : 0;
    ComputedColumns* table = computedColumnsOf(ns);
    /* STRESS rows lay their per-scenario columns out once per added scenario, as the Captains do */
    const bool stress = ns->options.runType == OSTREL_TASK_STRESS;
    bool failed = table == nullptr || (stress ? InitComputedColumnsStress(ns) : InitComputedColumns(ns)) != QOV_OK;
    /* a comparison's statistics set carries one row of columns per logical cube */
    const int64_t w = !failed ? static_cast<int64_t>(table->rowLength) * GqComputedRowsPerSet(ns, kind) : 0;
    if (w > INT32_MAX) failed = true;
    int64_t asked = 0;
    uint8_t* area = nullptr;
    if (!failed && G * w > 0) {
        area = static_cast<uint8_t*>(zalloc(ctx->queryPool, static_cast<uint64_t>(G * w), &asked));
        failed = area == nullptr;
    }
    if (qs->computedValues != nullptr && ctx->queryPool != nullptr) ctx->queryPool->free(ctx->queryPool, qs->computedValues);
    qs->computedValues = area;
    qs->computedBytes = area != nullptr ? static_cast<int32_t>(w) : 0;
    if (ostrelCapAndGenSync(ns->ownRank, failed ? 1 : 0) != 0) return GQ_S_NOMEM;
    int64_t at = 0;
    QovStatus x = QOV_OK;
    for (int32_t c = 0; c < ns->captains; ++c) {
        ostrelSendInt(OSTREL_W_OK, c);
        int32_t sets = 0;
        ostrelRecvInt(&sets, c);
        if (sets <= 0 || w <= 0) continue;
        const int64_t bytes = static_cast<int64_t>(sets) * w;
        if (sets > G - at || area == nullptr) {
            qovrSendRecvBcast(nullptr, bytes, t->typeByte, c, ns->ownRank, t->commWorld, ns->ownRank, nullptr);
            x = GQ_S_FAILED;
            continue;
        }
        ostrel_MPI_Recv(area + at * w, bytes, t->typeByte, c, 0, t->commWorld, nullptr);
        at += sets;
    }
    if (x == QOV_OK && at != G && w > 0) x = GQ_S_FAILED;
    return x;
}

}  // namespace

/*
** The General's level dictionary of the class variables, made on first
** use from the node's class-variable descriptions, kept for scope. False
** when it cannot be had.
*/
bool GqLevelDictionary(GenStepContext* ctx, int64_t scope) {
    if (ctx->levels.trees != nullptr) return true;
    NodeState* ns = ctx->gen->node;
    const int32_t N = ctx->classCount;
    if (N <= 0) return false;
    if (ctx->classInfo == nullptr) {
        auto* info = static_cast<NameInfo*>(qovmAllocTracker(__FILE__, __LINE__, ns->base.pool,
                                                            static_cast<uint64_t>(N) * sizeof(NameInfo), QOV_ALLOC_ZERO));
        if (info == nullptr) return false;
        for (int32_t i = 0; i < N; ++i) {
            info[i].kind = static_cast<uint8_t>(ctx->classVars[i].numeric != 0 ? 1 : 0);
            info[i].attr[0] = ctx->classVars[i].length;
        }
        ctx->classInfo = info;
    }
    return qovrskgccInit(&ctx->levels, Exported_QOVHandle, ctx->classInfo, N, nullptr, ns->base.cubeCount, scope) == QOV_OK;
}

QovStatus GqRenumberLevels(GenStepContext* ctx, int32_t* levels, const uint8_t* keys, int32_t K, int32_t G, int32_t perSet) {
    return renumberLevels(ctx, levels, keys, K, G, perSet);
}

bool GqByPosition(const GenStepContext* ctx) { return ctx->gen->node->allStates != 0; }

const QOVChar* GqByPositionRefused(const GenStepContext* ctx) {
    const NodeState* ns = ctx->gen->node;
    if (ns->options.runType == OSTREL_TASK_DISTRIBUTE) return L"query of a DISTRIBUTE run, which answers no queries,";
    return nullptr;
}

QovStatus GenRunNewQueryByPos(GenStepContext* ctx, int32_t* prepassRows) {
    NodeState* ns = ctx->gen->node;
    QueryState* qs = ctx->qs;
    GeneralNode* g = ctx->gen;
    const int32_t kind = qs->query->queryKind;
    const uint64_t t0 = static_cast<uint64_t>(ostrelTable()->clockMs());
    FreeQueryMem(ctx, 0);
    if (ctx->queryPool == nullptr) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ctx->queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"GenQueryPool", nullptr);
    }
    /* a pool that cannot be had is announced all the same and reported at the merge's first sync point */
    const QovStatus own = ctx->queryPool == nullptr ? GQ_S_NOMEM : QOV_OK;
    if (own != QOV_OK && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(279));
    ctx->clientRows = 0;
    qs->rowCount = 0;
    GqAnnounce(ctx);
    /* the states tables of stored cubes, as the Captains load them; the query goes on whatever they give */
    if (QueryReadsMarketStates(ns, kind)) GenLoadStatesFilesFromHdfs(g);
    /* under a hierarchy the Captains' level passes; a failed one reaches the merge's first sync point through their flags */
    if (HierarchyRunsQuery(ns, kind)) GenRunHierarchicalQuery(g);
    /* the Captains' query run: M, the merge root, the distribution and the merge steps */
    int32_t M = 0;
    ostrelRecvInt(&M, ns->baseCaptain);
    if (M < 0) return GQ_S_FAILED;
    if (M == 0) return own;
    int32_t root = -1;
    ostrelRecvInt(&root, ns->baseCaptain);
    if (root < 0 || root >= ns->captains) return GQ_S_FAILED;
    ctx->mergeRoot = root;
    QovStatus v = genSyncPoint(g, own);
    if (v != QOV_OK) return mergeVerdict(v);
    const int32_t steps = ns->activeCount > 0 ? ns->activeCount : ns->captains;
    for (int32_t e = 0; e < steps; ++e) {
        int32_t F = 0;
        ostrelRecvInt(&F, ns->baseCaptain);
        if (F == 0) continue;
        v = genSyncPoint(g, QOV_OK);
        if (v != QOV_OK) return mergeVerdict(v);
        /* the pairwise rounds halve the Captains holding sets of the step, so they end within the Captain count */
        int32_t round = 0;
        do {
            v = genSyncPoint(g, QOV_OK);
        } while (v == QOV_OK && ++round <= ns->captains + 1);
        if (v == QOV_OK) return GQ_S_FAILED;
        if (v != GQ_S_EOD) return mergeVerdict(v);
    }
    v = genSyncPoint(g, QOV_OK);
    if (v != QOV_OK) return mergeVerdict(v);
    GqTimingLine(ctx, "Captains return from query", t0);
    int32_t N = 0;
    ostrelRecvInt(&N, ns->baseCaptain);
    if (N < 0) return GQ_S_FAILED;
    if (prepassRows != nullptr) *prepassRows = N;
    if (N == 0) return QOV_OK;
    const uint64_t t1 = static_cast<uint64_t>(ostrelTable()->clockMs());
    /* the statistics pre-pass keeps its rows with their owners, for the post-variable pass: only their count comes */
    QovStatus st = kind == QK_PREPASS ? QOV_OK : ReceiveMergedResultsFromCap(ctx, kind, N);
    if (st == GQ_S_FAILED) return st;
    GqTimingLine(ctx, "Total Receive and Merge", t1);
    /* the Captains sent the client's rows: only their value counts are taken here */
    /* a STRESS value row's count takes in its base case, which the client reads as its last value */
    const bool stress = ns->options.runType == OSTREL_TASK_STRESS;
    if (st == QOV_OK && kind == QK_VALUES && qs->rowValues != nullptr) {
        /* the rows of a cube whose base cells' instrument identifier is in the set hold presummed blocks, no states */
        GqMarkBaseCells(ctx);
        st = GqCountValueRows(ctx, rowStates(ctx) + (stress ? 1 : 0));
        GqClearBaseCellMarks(ctx);
    }
    /* the importance rows; a failure goes into the closing sync point, where every Captain waits */
    const QovStatus rows = st == QOV_OK && kind == QK_RFIM ? DistributeRowsRfim(ctx, N) : QOV_OK;
    /* the post-processing exchange: with benchmarks or computed columns the sets' keys, their rows and columns, its last sum */
    if (kind == QK_STATISTICS || kind == QK_VALUES) {
        const bool computed = HasComputedColumns(ns);
        QovStatus x = ns->benchmarks != 0 || computed ? benchmarkExchange(ctx, st, ns->benchmarks != 0) : st;
        if (computed) x = computedColumnsOfSets(ctx, x);
        if (ostrelCapAndGenSync(ns->ownRank, x != QOV_OK ? 1 : 0) != 0 && st == QOV_OK) st = GQ_S_NOMEM;
    }
    /* the closing sync points: the top level of a statistics query, the top values, then the sum */
    if (st == QOV_OK) {
        v = QOV_OK;
        if (kind == QK_STATISTICS && IsTopSP(crosLink<int32_t>(qs->query, CROS_CLASSIDX), ctx->classCount) != 0 && !ctx->noRows)
            v = genSyncPoint(g, QOV_OK);
        if (v == QOV_OK) v = genSyncPoint(g, rows);
        if (v != QOV_OK) st = GQ_S_NOMEM;
    }
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0 || st != QOV_OK) return failureExit(ctx);
    return QOV_OK;
}

QovStatus BcastKeyValues(NodeState* ns, QueryState* qs, int32_t sets) {
    const GridFunctionSlots* t = ostrelTable();
    const int32_t root = ns->generalRank;
    const bool general = ns->isGeneral != 0;
    int32_t L = general && qs->keyValues != nullptr && qs->keyBytes > 0 ? qs->keyBytes : 0;
    int32_t S = general ? sets : 0;
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(&L, 1, t->typeInt32, root, -1, t->commWorld, ns->ownRank, &st);
    qovrSendRecvBcast(&S, 1, t->typeInt32, root, -1, t->commWorld, ns->ownRank, &st);
    if (L <= 0 || S <= 0) return st;
    const int64_t bytes = static_cast<int64_t>(L) * S;
    uint8_t* block = general ? qs->keyValues : nullptr;
    if (!general) {
        QOVPool* pool = qs->pool != nullptr ? qs->pool : ns->base.pool;
        block = static_cast<uint8_t*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(bytes), 0));
        if (block == nullptr && st == QOV_OK) st = GQ_S_NOMEM;
    }
    /* a Captain without its block takes the bytes into scratch, which the call reports; its own failure stays first */
    QovStatus moved = QOV_OK;
    qovrSendRecvBcast(block, bytes, t->typeByte, root, -1, t->commWorld, ns->ownRank, &moved);
    if (block != nullptr && st == QOV_OK) st = moved;
    if (!general && block != nullptr) {
        qs->keyValues = block;
        qs->keyBytes = L;
    }
    return st;
}

QovStatus ReceiveMergedResultsFromCap(GenStepContext* ctx, int32_t kind, int32_t total) {
    NodeState* ns = ctx->gen->node;
    QueryState* qs = ctx->qs;
    GridFunctionSlots* t = ostrelTable();
    QOVPool* pool = ctx->queryPool;
    const int32_t N = ctx->classCount;
    const int32_t perSet = GetClientQryNumOutVars(ctx, kind) * GqSlices(ctx, kind);
    if (perSet <= 0 || total % perSet != 0) return GQ_S_FAILED;
    const int32_t G = total / perSet;
    const int64_t S = GetQueryStructSize(static_cast<uint32_t>(kind), ctx->stats.selection);
    /* a statistics row travels with every statistic of the selection, and is kept with the selected ones */
    const int64_t wire = kind == QK_STATISTICS ? STATS_HDR_BYTES + 8 * static_cast<int64_t>(GetNumTotalStats(ctx->stats.selection)) : S;
    const int64_t VL = static_cast<int64_t>(rowStates(ctx)) + 1;
    /* value rows with their vectors; statistics rows of delta-normal cubes with their sensitivities when -37 asks */
    const bool dnVectors = kind == QK_STATISTICS && GqKeepsAllRows(ctx);
    const bool values = (kind == QK_VALUES && !ctx->noRows) || dnVectors;
    /* the opening from the merge root */
    int32_t lists = 0, K = 0;
    ostrelRecvInt(&lists, ctx->mergeRoot);
    ostrelRecvInt(&K, ctx->mergeRoot);
    const int32_t expectK = GqQueryKeyBytes(ctx, crosLink<int32_t>(qs->query, CROS_CLASSIDX));
    if (K < 0 || (K != 0 && K != expectK)) return GQ_S_FAILED;
    int64_t asked = 0, b = 0;
    /* importance: the list length every node shares, the merge root's factor description and two receive buffers */
    const bool rfim = kind == QK_RFIM;
    const int32_t L = rfim ? ostrelAllNodesMax(ns->ownRank, 0) : 0;
    const QovStatus basics = rfim ? ReceiveRfimBasicsFromCpn(ctx, G, GetClientQryNumOutVars(ctx, kind)) : QOV_OK;
    const int64_t candidates = rfim && L > 0 ? static_cast<int64_t>(perSet) * L : 0;
    auto* candValues = candidates > 0 ? static_cast<double*>(rawAlloc(pool, static_cast<uint64_t>(candidates) * 8, &asked)) : nullptr;
    auto* candNumbers = candidates > 0 ? static_cast<int32_t*>(rawAlloc(pool, static_cast<uint64_t>(candidates) * 4, &asked)) : nullptr;
    /*
    ** density rows: their arrays follow each Captain's headers, 2 (P&L
    ** vector) or 3 doubles a point, at most the states or the record's points;
    ** a scratch of the longest takes a row's arrays that cannot be kept
    */
    const bool dens = kind == QK_DENSITY;
    const int32_t densPoints = dens && qs->density != nullptr ? qs->density->word8 : 0;
    const int64_t perPoint = densPoints == -1 ? 2 : 3;
    const int64_t maxPoints = dens ? (densPoints > VL - 1 ? densPoints : VL - 1) : 0;
    auto* densScratch = maxPoints > 0 ? static_cast<double*>(rawAlloc(pool, static_cast<uint64_t>(maxPoints * perPoint) * 8, &asked)) : nullptr;
    const bool rfimFailed = basics != QOV_OK || (candidates > 0 && (candValues == nullptr || candNumbers == nullptr)) ||
                            (rfim && L > 0 && (qs->rfim == nullptr || qs->rfim->N != L));
    uint8_t* headers = pool != nullptr ? AllocateQueryHeader(pool, nullptr, kind, total, ctx->stats.selection, &b) : nullptr;
    int32_t* levels = pool != nullptr && N > 0 ? AllocateQueryLevels(pool, nullptr, N, total, &b) : nullptr;
    uint8_t* keys = K > 0 ? static_cast<uint8_t*>(zalloc(ns->base.pool, static_cast<uint64_t>(K) * static_cast<uint64_t>(G), &asked)) : nullptr;
    uint8_t* scratch = wire != S ? static_cast<uint8_t*>(rawAlloc(pool, static_cast<uint64_t>(total) * static_cast<uint64_t>(wire), &asked)) : nullptr;
    double** ptrs = values ? static_cast<double**>(zalloc(pool, static_cast<uint64_t>(total) * 8, &asked)) : nullptr;
    /*
    ** A stress value row counts its base case among its states, so its
    ** base value is read one place past the VL doubles the Captains send:
    ** each row gets that place, holding the base case again.
    */
    const bool stressRows = ns->options.runType == OSTREL_TASK_STRESS;
    const int64_t stride = VL + (stressRows ? 1 : 0);
    double* block = values ? static_cast<double*>(rawAlloc(pool, static_cast<uint64_t>(total) * static_cast<uint64_t>(stride) * 8, &asked)) : nullptr;
    /*
    ** a stress query's cache counts of each set: a count per cube and two
    ** lists of C_s, one place per scenario result row; C_s follows the
    ** scenarios, not the rows of the answer (a portfolio row may stand for
    ** forty scenarios)
    */
    const bool counts = ns->options.runType == OSTREL_TASK_STRESS && (kind == QK_STATISTICS || kind == QK_VALUES || kind == QK_PREPASS);
    if (counts && lists < 0) return GQ_S_FAILED;
    /* one count per logical cube, as the Captains merged them: the sub-cubes of a joined cube count as one */
    const int32_t Q = ostrelLogicalCubes(ns);
    int32_t* cubeCounts = counts ? static_cast<int32_t*>(zalloc(pool, static_cast<uint64_t>(G) * static_cast<uint64_t>(Q) * 4, &asked)) : nullptr;
    int32_t* scen[2] = {nullptr, nullptr};
    for (int32_t l = 0; l < 2 && counts && lists > 0; ++l)
        scen[l] = static_cast<int32_t*>(zalloc(pool, static_cast<uint64_t>(G) * static_cast<uint64_t>(lists) * 4, &asked));
    /*
    ** a stress query's computed roll-up values of each set, as many as the
    ** Captains laid out for the run's scenarios (the same count sizes them here)
    */
    const bool units = stressRows && qovrskGetNumCrus(ns) > 0;
    const bool unitsSized = !units || InitComputedColumnsStress(ns) == QOV_OK;
    const int32_t U = units && unitsSized ? qovrskGetCruSize(ns) : 0;
    auto* cru = U > 0 && G > 0 ? static_cast<double*>(rawAlloc(pool, static_cast<uint64_t>(G) * static_cast<uint64_t>(U) * 8, &asked)) : nullptr;
    /* a statistics or values query's instrument-variable sums of each set, from the Captain that merged it */
    const int32_t I = (ns->options.runFlags & OSTREL_RUN_QRY_INSTVARS) != 0 && (kind == QK_STATISTICS || kind == QK_VALUES) ? ctx->qryInstWidth : 0;
    auto* inst = I > 0 && G > 0 ? static_cast<double*>(zalloc(pool, static_cast<uint64_t>(G) * static_cast<uint64_t>(I) * 8, &asked)) : nullptr;
    const bool failed = !unitsSized || (U > 0 && G > 0 && cru == nullptr) || (I > 0 && G > 0 && inst == nullptr) ||
                        rfimFailed || (dens && (qs->density == nullptr || (maxPoints > 0 && densScratch == nullptr))) || headers == nullptr || (N > 0 && levels == nullptr) || (K > 0 && keys == nullptr) ||
                        (wire != S && scratch == nullptr) || (values && (ptrs == nullptr || block == nullptr)) ||
                        (counts && cubeCounts == nullptr) || (counts && lists > 0 && (scen[0] == nullptr || scen[1] == nullptr));
    /* the keys belong to the QueryState from here, so that the query's memory frees them on every path */
    qs->keyValues = keys;
    qs->keyBytes = K;
    if (ostrelCapAndGenSync(ns->ownRank, failed ? 1 : 0) != 0) return GQ_S_NOMEM;
    int32_t rowsSoFar = 0, setsSoFar = 0;
    for (int32_t c = 0; c < ns->captains; ++c) {
        ostrelSendInt(OSTREL_W_OK, c);
        int32_t Rc = 0;
        ostrelRecvInt(&Rc, c);
        QovStatus st = QOV_OK;
        if (Rc > 0) {
            int32_t Kc = 0;
            if (Rc % perSet != 0 || Rc > total - rowsSoFar) return GQ_S_FAILED;
            ostrelRecvInt(&Kc, c);
            if (Kc != K) return GQ_S_FAILED;
            const int32_t Gc = Rc / perSet;
            uint8_t* hdr = headers + static_cast<int64_t>(rowsSoFar) * S;
            int32_t* lev = levels != nullptr ? levels + static_cast<int64_t>(rowsSoFar) * N : nullptr;
            if (GqReceiveHeaderPieces(c, Rc, wire, wire != S ? scratch : hdr, lev, N) != QOV_OK) return GQ_S_FAILED;
            for (int32_t i = 0; i < Rc && wire != S; ++i)
                memcpy(hdr + i * S, scratch + i * wire, static_cast<size_t>(wire < S ? wire : S));
            if (K > 0) ostrel_MPI_Recv(keys + static_cast<int64_t>(setsSoFar) * K, static_cast<int64_t>(K) * Gc, t->typeByte, c, 0, t->commWorld, nullptr);
            /* the sets are numbered on across the Captains in rank order */
            for (int32_t i = 0; i < Rc; ++i) {
                const int32_t set = setsSoFar + i / perSet;
                memcpy(hdr + i * S + HDR_SET, &set, 4);
            }
            if (lev != nullptr) st = renumberLevels(ctx, lev, K > 0 ? keys + static_cast<int64_t>(setsSoFar) * K : nullptr, K, Gc, perSet);
            if (st == GQ_S_FAILED) return st;
            /*
            ** each density row's arrays in one block (x, density, cumulative; the
            ** P&L vector's second link serves as its third); the Captain's own links
            ** in the header mean nothing here. A block that cannot be had drops its
            ** row's points, and the failure goes into this Captain's sum.
            */
            for (int32_t i = 0; i < Rc && dens; ++i) {
                uint8_t* row = hdr + static_cast<int64_t>(i) * S;
                int32_t n = 0;
                memcpy(&n, row + DROW_POINTS, 4);
                memset(row + DROW_ARRAYS, 0, 3 * sizeof(double*));
                if (n <= 0) continue;
                const int64_t d = n * perPoint;
                if (n > maxPoints) {
                    /* more points than the query has states: read whole and dropped, the query fails at this Captain's sum */
                    auto* drop = static_cast<double*>(rawAlloc(pool, static_cast<uint64_t>(d) * 8, &asked));
                    if (drop == nullptr) return GQ_S_FAILED;
                    ostrel_MPI_Recv(drop, d, t->typeDouble, c, 0, t->commWorld, nullptr);
                    pool->free(pool, drop);
                    if (st == QOV_OK && ns->taskJnl != nullptr)
                        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                         L"Captain %d sent a density row of %d points; the query has at most %d.", 0, c, n,
                                         static_cast<int32_t>(maxPoints));
                    st = GQ_S_FAILED;
                    const int32_t none = 0;
                    memcpy(row + DROW_POINTS, &none, 4);
                    continue;
                }
                auto* own = st == QOV_OK ? static_cast<double*>(rawAlloc(pool, static_cast<uint64_t>(d) * 8, &asked)) : nullptr;
                ostrel_MPI_Recv(own != nullptr ? own : densScratch, d, t->typeDouble, c, 0, t->commWorld, nullptr);
                if (own == nullptr) {
                    st = GQ_S_NOMEM;
                    const int32_t none = 0;
                    memcpy(row + DROW_POINTS, &none, 4);
                    continue;
                }
                double* arrays[3] = {own, own + n, perPoint == 2 ? own + n : own + 2 * static_cast<int64_t>(n)};
                memcpy(row + DROW_ARRAYS, arrays, sizeof arrays);
            }
            /*
            ** each set's candidates into its merged lists, from a list's last to its
            ** first, so that equal measures keep the Captain's order (a top count of 1
            ** names the first factor of a longer list, as by state)
            */
            for (int32_t i = 0; i < Gc && candidates > 0; ++i) {
                ostrel_MPI_Recv(candValues, candidates, t->typeDouble, c, 0, t->commWorld, nullptr);
                ostrel_MPI_Recv(candNumbers, candidates, t->typeInt32, c, 0, t->commWorld, nullptr);
                const RfimMerged* m = qs->rfim;
                const int64_t set = setsSoFar + i;
                for (int64_t l = 0; l < perSet && set < m->G; ++l) {
                    double* mv = m->measures + (set * perSet + l) * m->N;
                    int32_t* mf = m->factors + (set * perSet + l) * m->N;
                    for (int32_t k = L - 1; k >= 0; --k) RfimInsertMeasure(candNumbers[l * L + k], mv, mf, m->N, candValues[l * L + k]);
                }
            }
            if (values) {
                int32_t again = 0;
                ostrelRecvInt(&again, c);
                if (again != Rc) return GQ_S_FAILED;
                for (int32_t i = 0; i < Rc; ++i) {
                    double* v = block + static_cast<int64_t>(rowsSoFar + i) * stride;
                    if (dnVectors) {
                        /* only a delta-normal cube's row comes with its vector */
                        int32_t cube = 0;
                        memcpy(&cube, hdr + static_cast<int64_t>(i) * S + HDR_CUBE, 4);
                        if (GqDeltaNormalVectorLength(ns, cube) <= 0) continue;
                    }
                    ptrs[rowsSoFar + i] = v;
                    ostrel_MPI_Recv(v, VL, t->typeDouble, c, 0, t->commWorld, nullptr);
                    if (stressRows) v[VL] = v[VL - 1];
                }
            }
            if (counts) {
                int32_t Lc = 0;
                ostrelRecvInt(&Lc, c);
                if (Lc != lists) return GQ_S_FAILED;
                for (int32_t i = 0; i < Gc; ++i) {
                    const int64_t set = setsSoFar + i;
                    ostrel_MPI_Recv(cubeCounts + set * Q, Q, t->typeInt32, c, 0, t->commWorld, nullptr);
                    for (int32_t l = 0; l < 2 && Lc > 0; ++l)
                        ostrel_MPI_Recv(scen[l] + set * Lc, Lc, t->typeInt32, c, 0, t->commWorld, nullptr);
                }
            }
            for (int32_t i = 0; i < Gc && U > 0; ++i)
                ostrel_MPI_Recv(cru + (static_cast<int64_t>(setsSoFar) + i) * U, U, t->typeDouble, c, 0, t->commWorld, nullptr);
            for (int32_t i = 0; i < Gc && I > 0; ++i)
                ostrel_MPI_Recv(inst + (static_cast<int64_t>(setsSoFar) + i) * I, I, t->typeDouble, c, 0, t->commWorld, nullptr);
            rowsSoFar += Rc;
            setsSoFar += Gc;
        }
        if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) return GQ_S_NOMEM;
    }
    if (rowsSoFar != total) return GQ_S_FAILED;
    if (scratch != nullptr) pool->free(pool, scratch);
    if (candValues != nullptr) pool->free(pool, candValues);
    if (candNumbers != nullptr) pool->free(pool, candNumbers);
    if (densScratch != nullptr) pool->free(pool, densScratch);
    SetQueryHeader(qs, kind, headers);
    qs->levels = levels;
    qs->rowValues = ptrs;
    qs->valueStorage = block;
    qs->rowCount = total;
    qs->cacheListLength = counts ? lists : 0;
    qs->cacheCubeCount = counts ? Q : 0;
    qs->cacheCubes = cubeCounts;
    qs->cacheLists[0] = scen[0];
    qs->cacheLists[1] = scen[1];
    qs->cruValues = cru;
    qs->cruWidth = cru != nullptr ? U : 0;
    qs->instValues = inst;
    ctx->clientRows = total;
    ctx->setCount = G;
    /* the Captains' statistics rows carry their own variable numbers, which are the client's here */
    const int32_t O = GetClientQryNumOutVars(ctx, kind);
    for (int32_t i = 0; i < total; ++i) {
        int32_t var = -1;
        memcpy(&var, headers + i * S + HDR_OUTVAR, 4);
        if (var < 0 || var >= O) return GQ_S_FAILED;
    }
    return QOV_OK;
}
