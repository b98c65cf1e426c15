/*
** The General's query service (module ostrelgq): the query loop of step 14
** with its set-up, and the helpers its files share. The option loop and
** request intake, the query memory, the by-state execution, the receive of
** the Captains' rows and the answers have files of their own (ostrelgq_*).
** The General's step dispatch calls GeneralQueries.
*/
#include "grid/query/ostrelgq.h"

#include <cstring>
#include <strings.h>

#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgq_internal.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/ostrelgqrfv.h"
#include "grid/query/ostrelgqsens.h"
#include "grid/stats/qovstrow.h"
#include "support/qovext.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

using namespace ostrelgq_internal;

namespace ostrelgq_internal {

/* A zero-filled block of a pool (null when none or no memory). */
void* poolAlloc(QOVPool* pool, uint64_t bytes) {
    if (pool == nullptr) return nullptr;
    return qovmAllocTracker("ostrelgq", __LINE__, pool, bytes == 0 ? 1 : bytes, static_cast<int32_t>(QOV_ALLOC_ZERO));
}
/* A block that the caller fills whole (not cleared). */
void* poolAllocRaw(QOVPool* pool, uint64_t bytes) {
    if (pool == nullptr) return nullptr;
    return qovmAllocTracker("ostrelgq", __LINE__, pool, bytes == 0 ? 1 : bytes, 0);
}
void poolFree(QOVPool* pool, void* p) {
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

void journalStatus(NodeState* ns, int32_t level, int32_t msg) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(msg));
}
void journalNoMem(NodeState* ns, int64_t bytes, int32_t level) {
    if (ns->taskJnl == nullptr) return;
    if (bytes > 0) qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(1), static_cast<long long>(bytes));
    else qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(2));
}

/* A request that does not fit the run: its level-4 line. */
void journalRefused(NodeState* ns, const QOVChar* what) {
    if (ns->taskJnl != nullptr)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The %ls is refused: it does not fit this run.", 0, what);
}

QovStatus readInt(GenStepContext* ctx, int32_t* v) {
    *v = 0;
    return ostrelReadInt(ctx->gen, v);
}
QovStatus readDouble(GenStepContext* ctx, double* v) {
    *v = 0;
    return QOVReadFromClient(nodeOf(ctx)->client, v, 8, ctx->gen->doubleMap);
}
/* n characters from the client (buf null: drained). */
QovStatus readChars(GenStepContext* ctx, void* buf, int64_t n) {
    return QOVReadFromClient(nodeOf(ctx)->client, buf, n, ctx->gen->charMap);
}
QovStatus bcastInt(int32_t* v) { return ostrelBcastInt(v, generalRank()); }
QovStatus bcastBytes(void* p, int64_t n, QovGridHandle type) {
    return ostrel_MPI_Bcast(p, n, type, generalRank(), tbl()->commWorld);
}
QovStatus writeInt(GenStepContext* ctx, int32_t v) { return ostrelWriteInt(nodeOf(ctx), v); }

}  // namespace ostrelgq_internal

/* ====================================================== Statistics rows */

int64_t GetStatsOneAggrSize(const StatsSelection* sel) {
    const int64_t n = sel != nullptr && sel->selected > 0 ? sel->selected : STATS_BUILTIN;
    return STATS_HDR_BYTES + 8 * n;
}

int64_t getStatOffsetByIndex(int32_t i) { return 8 * static_cast<int64_t>(i); }

int32_t GetNumTotalStats(const StatsSelection* sel) {
    return sel != nullptr && sel->total > 0 ? sel->total : STATS_BUILTIN;
}

int32_t GetNumSelectedStats(const StatsSelection* sel) { return sel != nullptr ? sel->selected : STATS_BUILTIN; }

/* ==================================================== Output variables */

const NameInfo* GqClientVars(const GenStepContext* ctx, int32_t* count) {
    const NodeState* ns = nodeOf(ctx);
    *count = ns->outVars != nullptr ? ns->outVarCount : 0;
    return ns->outVars;
}

int32_t GqMtmOnlyCount(const GenStepContext* ctx) {
    int32_t n = 0;
    const NameInfo* v = GqClientVars(ctx, &n);
    int32_t c = 0;
    for (int32_t i = 0; i < n; ++i) c += OutVarMtmOnly(v[i]) ? 1 : 0;
    return c;
}

int32_t GetClientQryNumOutVars(const GenStepContext* ctx, int32_t kind) {
    int32_t n = 0;
    const NameInfo* v = GqClientVars(ctx, &n);
    if (kind == QK_SENSITIVITY) return GetCpnQryNumOutVars(ctx, kind);
    return kind == QK_RFIM ? GetCpnQryNumOutVars(ctx, kind) : OutVarsClientCount(v, n, kind);
}

int32_t GetCpnQryOutVars(const GenStepContext* ctx, int32_t kind, int32_t* out) {
    /* a sensitivity query's variables are the request's, none without one */
    if (kind == QK_SENSITIVITY) {
        const GenSensRequest* r = ctx->sens;
        const int32_t B = r != nullptr ? r->outputCount : 0;
        if (out != nullptr && B > 0) memcpy(out, r->outputs, static_cast<size_t>(B) * 4);
        return B;
    }
    int32_t n = 0;
    const NameInfo* v = GqClientVars(ctx, &n);
    return OutVarsCaptainSide(v, n, out);
}

int32_t GetCpnQryNumOutVars(const GenStepContext* ctx, int32_t kind) { return GetCpnQryOutVars(ctx, kind, nullptr); }

int32_t GetQueryRowsToClient(const GenStepContext* ctx, int32_t kind, int32_t R) {
    if (kind == QK_RFIM || kind == QK_SENSITIVITY) return R;
    const int32_t oc = GetCpnQryNumOutVars(ctx, kind);
    if (oc <= 0) return 0;
    const int64_t rows = static_cast<int64_t>(GetClientQryNumOutVars(ctx, kind)) * (R / oc);
    return rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows);
}

int32_t GqSlices(const GenStepContext* ctx, int32_t kind) {
    const NodeState* ns = nodeOf(ctx);
    const int32_t h = ns->horizons > 0 ? ns->horizons : 1;
    if (kind == QK_STATISTICS || kind == QK_VALUES || kind == QK_PREPASS) {
        /* a slice per horizon of each logical cube of the run: the sub-cubes of a joined cube add into one */
        if (ns->logicalCubes > 0 && ns->horizonSlices > 0) return ns->horizonSlices;
        const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
        return h * cubes;
    }
    return h;
}

namespace {

/* The schemas' foreign keys after the first class variables, as the extended class-variable list gives them. */
void describeForeignKeys(GenStepContext* ctx, int32_t first) {
    const NodeState* ns = nodeOf(ctx);
    for (int32_t i = first; i < ctx->classCount && ns->keyVars != nullptr && i < ns->keyVarCount; ++i) {
        const NameInfo& d = ns->keyVars[i];
        GqClassVar& v = ctx->classVars[i];
        v.numeric = d.kind != 0 ? 1 : 0;
        v.length = v.numeric ? 8 : (d.attr[0] > 0 ? d.attr[0] : 0);
        v.width = v.numeric ? 8 : (v.length + 7) / 8 * 8;
    }
}

/* The class variables of the node: numeric flag, length and key width, in class-variable order. */
QovStatus describeClassVars(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    const int32_t positional = ns->classVars > 0 ? ns->classVars : 0;
    /* with schemas the queries are keyed by the class variables and then the schemas' foreign keys */
    const bool keyed = positional > 0 && ns->keyVars != nullptr && ns->keyVarCount > positional;
    ctx->classCount = keyed ? ns->keyVarCount : positional;
    if (ctx->classCount == 0) return QOV_OK;
    ctx->classVars =
        static_cast<GqClassVar*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(ctx->classCount) * sizeof(GqClassVar)));
    if (ctx->classVars == nullptr) return GQ_S_NOMEM;
    constexpr uint32_t kClassVarFlag = 0x20000000u;
    const int32_t rt = ns->options.runType;
    if ((rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY || rt == OSTREL_TASK_STRESS) &&
        (ns->posVars == nullptr || ns->nameInfo != nullptr)) {
        /*
        ** a stored cube's run: the client's name-info list gives the class
        ** variables in their order and widths, as the Captains read the
        ** cube's levels, also when the cube keeps its positions
        */
        for (int32_t i = 0; i < positional && i < ns->nameInfoCount && ns->nameInfo != nullptr; ++i) {
            const NameInfo& d = ns->nameInfo[i];
            GqClassVar& v = ctx->classVars[i];
            v.numeric = d.kind != 0 ? 1 : 0;
            v.length = v.numeric ? 8 : (d.attr[0] > 0 ? d.attr[0] : 0);
            v.width = v.numeric ? 8 : (v.length + 7) / 8 * 8;
        }
        describeForeignKeys(ctx, positional);
        return QOV_OK;
    }
    for (int32_t i = 0; i < ns->posVarCount && ns->posVars != nullptr; ++i) {
        const NameInfo& d = ns->posVars[i];
        if ((static_cast<uint32_t>(d.attr[3]) & kClassVarFlag) == 0 || d.attr[2] < 0 || d.attr[2] >= positional)
            continue;
        GqClassVar& v = ctx->classVars[d.attr[2]];
        v.numeric = d.kind != 0 ? 1 : 0;
        v.length = v.numeric ? 8 : (d.attr[0] > 0 ? d.attr[0] : 0);
        v.width = v.numeric ? 8 : (v.length + 7) / 8 * 8;
    }
    describeForeignKeys(ctx, positional);
    return QOV_OK;
}

/* A position variable named want, without regard to case, trailing blanks left out. */
bool posVarIs(const NameInfo& v, const char* want) {
    size_t n = strnlen(v.name, sizeof v.name);
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n == strlen(want) && strncasecmp(v.name, want, n) == 0;
}

/*
** The class variable of each cube's base-cell instrument identifier: the
** class variable named INSTID when the run's cubes keep base cells (the
** client adds it to keep every instrument's statistics in its cell), else
** -1 for every cube. One entry per cube of the statistics record's marks.
*/
QovStatus baseCellInstVars(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    const int32_t cubes = ctx->stats.cubeMarks;
    if (cubes <= 0 || ctx->cubeInstVar != nullptr) return QOV_OK;
    ctx->cubeInstVar = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(cubes) * 4));
    if (ctx->cubeInstVar == nullptr) return GQ_S_NOMEM;
    int32_t inst = -1;
    const int32_t rt = ns->options.runType;
    const bool stored = (rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY || rt == OSTREL_TASK_STRESS) &&
                        (ns->posVars == nullptr || ns->nameInfo != nullptr);
    if (ns->options.baseCell != 0 && stored) {
        for (int32_t i = 0; inst < 0 && i < ctx->classCount && i < ns->nameInfoCount && ns->nameInfo != nullptr; ++i)
            if (posVarIs(ns->nameInfo[i], "INSTID")) inst = i;
    } else if (ns->options.baseCell != 0) {
        for (int32_t i = 0; inst < 0 && i < ns->posVarCount && ns->posVars != nullptr; ++i) {
            const NameInfo& d = ns->posVars[i];
            if ((static_cast<uint32_t>(d.attr[3]) & 0x20000000u) != 0 && d.attr[2] >= 0 &&
                d.attr[2] < ctx->classCount && posVarIs(d, "INSTID"))
                inst = d.attr[2];
        }
    }
    for (int32_t c = 0; c < cubes; ++c) ctx->cubeInstVar[c] = inst;
    return QOV_OK;
}

/*
** Set-up step 7: the query instrument variables, the numeric position
** variables after the class variables but for the holding, short-position
** and asset/liability marks, kept in the step context and broadcast (the
** count, then the list when there is one) as every Captain reads them.
** Without room the count 0 goes out, so the nodes stay in step, and the
** status says so.
*/
QovStatus queryInstrumentVariables(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    constexpr uint32_t kClassVarFlag = 0x20000000u;
    poolFree(ns->base.pool, ctx->qryInst);
    ctx->qryInst = nullptr;
    ctx->qryInstCount = ctx->qryInstWidth = 0;
    const int32_t from = ctx->classCount > 0 ? ctx->classCount : 0;
    const int32_t n = ns->posVars != nullptr ? ns->posVarCount : 0;
    int32_t* list =
        n > from ? static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(n - from) * 4)) : nullptr;
    QovStatus st = n > from && list == nullptr ? GQ_S_NOMEM : QOV_OK;
    int32_t k = 0;
    for (int32_t i = from; list != nullptr && i < n; ++i) {
        const NameInfo& v = ns->posVars[i];
        if (v.kind == 0 || (static_cast<uint32_t>(v.attr[3]) & kClassVarFlag) != 0) continue;
        if (posVarIs(v, "Holding") || posVarIs(v, "ShortPosition") || posVarIs(v, "ALPosition")) continue;
        list[k++] = i;
    }
    if (k == 0) {
        poolFree(ns->base.pool, list);
        list = nullptr;
    }
    ctx->qryInst = list;
    ctx->qryInstCount = k;
    ctx->qryInstWidth = k * ostrelLogicalCubes(ns);
    bcastInt(&k);
    if (k > 0) bcastBytes(list, k, tbl()->typeInt32);
    return st;
}

/* Set-up of the query step (steps 1 to 10); 0, or the status the loop returns. */
QovStatus setUp(GenStepContext* ctx) {
    GeneralNode* g = ctx->gen;
    NodeState* ns = g->node;
    const OSTREL_OPTIONS& o = ns->options;
    ctx->timing = (o.runFlags & OSTREL_RUN_TIMING) != 0 && o.interactiveMode == 0;
    const uint64_t t0 = static_cast<uint64_t>(tbl()->clockMs());
    if (ns->base.cubeCount == 0) ns->base.cubeCount = 1;
    ctx->stats.settings.alpha = missingValue();
    /* the client's default percentile rule until it sends one, as on the Captains (a density's quartiles read it) */
    ctx->stats.settings.pctlDef = 1;
    /*
    ** The batch-size setting is the run's worker memory limit, which the
    ** client sends as the description's item 33 with the same reserved
    ** values (given as 0: batch queries off; not given: a budget of 10 GB a
    ** Captain); a setting of the node's own (tests) comes first, and a
    ** General that has no run description runs no batches.
    */
    ctx->batchSize = g->queryBatchSetting != 0 ? g->queryBatchSetting
                     : g->msgSetting != 0      ? g->msgSetting
                                               : GQ_BATCH_OFF;
    QovStatus st = describeClassVars(ctx);
    if (st == QOV_OK) st = InitComputedColumns(ns);
    if (st == QOV_OK) st = InitStatsStructForQuery(ns);
    if (st == QOV_OK) {
        ctx->stats.baseCellMarks = ns->statsDesc.baseCellCubes;
        ctx->stats.cubeMarks = ns->statsDesc.baseCellCubeCount;
        st = baseCellInstVars(ctx);
    }
    /* the distortion measures and user statistics compile once per run (their own lines on failure) */
    if (st == QOV_OK) st = InitDistortionMeasuresGen(g);
    if (st == QOV_OK) st = InitUserStatisticsGen(g);
    if (st == QOV_OK) st = makeCubeRowTable(ctx);
    /* a set-up that cannot be had fails the first sum, so that the Captains leave with the General */
    if (st == GQ_S_NOMEM || st == QOV_S_NOMEM || st == 0x803FC002u) journalStatus(ns, QOV_LVL_ERROR, 2);
    if (journalsToClient(g, 0) != QOV_OK) return GQ_S_FAILED;
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) {
        writeInt(ctx, OSTREL_W_FAILED);
        return TWVS1_CONTROLLED_STOP;
    }
    writeInt(ctx, OSTREL_W_OK);
    int32_t topVals = 0;
    ostrelRecvInt(&topVals, ns->baseCaptain);
    ctx->topValsNeeded = topVals != 0 ? 1 : 0;
    QovStatus instSt = QOV_OK;
    if ((o.runFlags & OSTREL_RUN_QRY_INSTVARS) != 0 &&
        (o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS))
        instSt = queryInstrumentVariables(ctx);
    if (o.runType == OSTREL_TASK_STRESS) {
        int32_t scenarios = 0, states = 0;
        ostrelRecvInt(&scenarios, ns->baseCaptain);
        ostrelRecvInt(&states, ns->baseCaptain);
        ctx->stats.stateCount = states;
        ctx->addedScenarios = scenarios;
        ctx->stressFixedStates = states - scenarios;
    } else {
        ctx->stats.stateCount = ns->stateCount;
    }
    if (instSt != QOV_OK) journalStatus(ns, QOV_LVL_ERROR, 2);
    if (journalsToClient(g, 0) != QOV_OK) return GQ_S_FAILED;
    if (ostrelCapAndGenSync(ns->ownRank, instSt != QOV_OK ? 1 : 0) != 0) {
        journalStatus(ns, QOV_LVL_ERROR, 230);
        writeInt(ctx, OSTREL_W_FAILED);
        return TWVS1_CONTROLLED_STOP;
    }
    writeInt(ctx, OSTREL_W_OK);
    timingLine(ctx, "Query preparation", t0);
    return QOV_OK;
}

/* The session's arrays back to the General's pool. */
void endSession(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    /* a batch query that ended early leaves its state behind until here */
    QOVRQB_ClearSubportsGen(ctx);
    freeQueryState(ctx);
    destroyQueryPool(ctx);
    QOVPool* pool = ns->base.pool;
    if (ctx->stats.selection != nullptr) poolFree(pool, ctx->stats.selection->map);
    poolFree(pool, ctx->stats.selection);
    poolFree(pool, ctx->stats.contrib[0]);
    poolFree(pool, ctx->whereText);
    poolFree(pool, ctx->instSel);
    poolFree(pool, ctx->instSelPos);
    poolFree(pool, ctx->qryInst);
    poolFree(pool, ctx->portLists);
    poolFree(pool, ctx->classVars);
    qovrskgccClean(&ctx->levels);
    poolFree(pool, ctx->classInfo);
    poolFree(pool, ctx->cubeRows);
    if (ctx->avl != nullptr) Exported_QOVHandle->qovExtensionRelease(Exported_QOVHandle, &ctx->avl->base);
    *ctx = GenStepContext{};
}

/*
** The portfolio-level pre-pass of a request (before the reuse test): 1
** when it ran and was answered (the request then runs as a new query), 0
** when none ran, -1 when it ran out of memory (the request is answered
** with 8810: the Captains are then in the journal relay of a query, not in
** the option list that -666 closes); *st gets a status that ends the loop.
*/
int32_t prePass(GenStepContext* ctx, const Request* r, QovStatus* st) {
    NodeState* ns = nodeOf(ctx);
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t kind = r->rec.queryKind;
    *st = QOV_OK;
    if (ctx->topLevelDone || kind < 0 || kind > 4) return 0;
    const bool vals = ctx->topValsRequested || ctx->topValsNeeded;
    const bool stress = o.runType == OSTREL_TASK_STRESS;
    const bool run = stress ? (kind == 2 || kind == 4 || vals) : (kind == 0 || kind == 3 || vals);
    if (!run) return 0;
    if (IsTopSP(r->flags, r->n)) {
        ctx->topLevelDone = 1;
        return 0;
    }
    QueryState* qs = ctx->qs;
    auto* flags = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(r->n > 0 ? r->n : 1) * 4));
    if (flags == nullptr) {
        journalNoMem(ns, static_cast<int64_t>(r->n) * 4, QOV_LVL_ERROR);
        *st = stopInStep(ctx);
        return 0;
    }
    for (int32_t i = 0; i < r->n; ++i) flags[i] = -2;
    freeKeyArrays(ns->base.pool, ctx->classCount, &qs->queryFlags, &qs->queryNumbers, &qs->queryTexts);
    poolFree(ns->base.pool, qs->prepassFlags);
    qs->prepassFlags = flags;
    if (kind == QK_DENSITY) *qs->density = r->dens;
    *qs->query = OSTREL_CROSINFO{};
    qs->query->queryKind = kind;
    crosSetLink<int32_t>(qs->query, CROS_CLASSIDX, flags);
    qs->query->char112 = 1;
    int32_t follows = GQ_QUERY_FOLLOWS;
    bcastInt(&follows);
    ctx->lastQueryFailed = 0;
    ctx->topPassRunning = 1;
    QovStatus q = dispatch(ctx);
    /* the Captains have ended the pass when it ran, or sent every row before the General failed */
    const bool ended = q == QOV_OK || qs->captainsDone != 0;
    if (q == QOV_OK) q = SendQueryToClient(ctx, qs);
    settleBenchmarkStep(ctx);
    if (q != QOV_OK) {
        ctx->topPassRunning = 0;
        if (q != GQ_S_NOMEM) *st = ended && q != TWVS1_CONTROLLED_STOP ? stopAfterQuery(ctx, q, true) : q;
        return q == GQ_S_NOMEM ? -1 : 0;
    }
    if (const QovStatus relay = journalsToClient(ctx->gen, 0); relay != QOV_OK) {
        ctx->topPassRunning = 0;
        *st = stopAfterRelay(ctx, relay);
        return 0;
    }
    int32_t close = GQ_PREPASS_CLOSE;
    bcastInt(&close);
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) {
        ctx->topPassRunning = 0;
        *st = TWVS1_CONTROLLED_STOP;
        return 0;
    }
    ctx->topPassRunning = 0;
    ctx->topLevelDone = 1;
    return 1;
}

/*
** The two contribution areas of the session (statistics and pre-pass), made
** once: output variables x horizons entries of the run's market states.
** 0, or GQ_S_NOMEM with message 1 or 2.
*/
QovStatus contribAreas(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    StatsGenRecord& r = ctx->stats;
    if (r.contrib[0] == nullptr) {
        auto* areas = static_cast<ContribArea*>(poolAlloc(ns->base.pool, 2 * sizeof(ContribArea)));
        if (areas == nullptr) {
            journalNoMem(ns, 2 * static_cast<int64_t>(sizeof(ContribArea)), QOV_LVL_ERROR);
            return GQ_S_NOMEM;
        }
        r.contrib[0] = areas;
        r.contrib[1] = areas + 1;
    }
    const int64_t E =
        static_cast<int64_t>(ns->outVarCount > 0 ? ns->outVarCount : 0) * (ns->horizons > 0 ? ns->horizons : 1);
    const int64_t M = r.stateCount > 0 ? r.stateCount : 0;
    if (ContVarInitialize(r.contrib[0], r.contrib[1], ns->options.runType, ns->base.pool, E, M,
                          GqDeltaNormalFactors(ns)) != 0) {
        journalStatus(ns, QOV_LVL_ERROR, 2);
        return GQ_S_NOMEM;
    }
    return QOV_OK;
}

/* A query out of memory: 8810 and the row count; the next request cannot reuse it. */
void answerNoMem(GenStepContext* ctx) {
    writeInt(ctx, OSTREL_W_NOMEM);
    ctx->lastQueryFailed = 1;
    writeInt(ctx, ctx->qs != nullptr ? ctx->qs->rowCount : 0);
}

/*
** The final word of a failed session and the journals: after a controlled
** stop every Captain sends its journals too; after another failure only
** the General's own lines go (the Captains are not in a relay then, and
** the step driver ends the grid).
*/
void finalFailed(GenStepContext* ctx, QovStatus st) {
    writeInt(ctx, OSTREL_W_FAILED);
    journalsToClient(ctx->gen, st == TWVS1_CONTROLLED_STOP ? 0 : 1);
}

}  // namespace

/* ============================================================ Query loop */

QovStatus GenOptAddScenarios(GeneralNode* g) {
    NodeState* ns = g->node;
    if (ns->options.runType == OSTREL_TASK_DISTRIBUTE && runningInputMethods(ns, INPUT_ANY) == 0) return QOV_OK;
    GenStepContext ctx{};
    ctx.gen = g;
    int32_t force = 0;
    const OptResult r = optAddScenarios(&ctx, &force);
    /* a failed sum is known to every node; a failed read from the client is this node's alone */
    if (r.st != QOV_OK) return TWVS1_CONTROLLED_STOP;
    return r.failed != 0 ? QOV_S_BADARG : QOV_OK;
}

QovStatus GeneralQueries(GeneralNode* g) {
    GenStepContext ctx{};
    ctx.gen = g;
    NodeState* ns = g->node;
    QovStatus st = setUp(&ctx);
    if (st != QOV_OK) {
        endSession(&ctx);
        return st;
    }
    int32_t forceNewQuery = 0;
    bool answered = false;
    bool optionIntake = false; /* the loop ended in the option intake without a stop */
    bool stressFirst = ns->options.runType == OSTREL_TASK_STRESS;
    for (;;) {
        ctx.clock0 = static_cast<uint64_t>(tbl()->clockMs());
        int32_t followWord = 0, resetTopLevel = 0;
        st = GenCheckQueryOpts(&ctx, &followWord, &forceNewQuery, &resetTopLevel);
        if (st != QOV_OK) {
            if (st == GQ_S_NOMEM) journalStatus(ns, QOV_LVL_ERROR, 2);
            optionIntake = st != TWVS1_CONTROLLED_STOP;
            break;
        }
        if (resetTopLevel) ctx.topLevelDone = 0;
        if (followWord == 0) {
            endSession(&ctx);
            return QOV_OK;
        }
        Request req{};
        st = readRequest(&ctx, &req);
        if (st == GQ_S_NOMEM) journalStatus(ns, QOV_LVL_ERROR, 2);
        if (stressFirst) {
            /* a STRESS session's first request: every node agrees its preparation, then the client hears 8806 */
            stressFirst = false;
            QovStatus prepared = st;
            if (prepared == QOV_OK && HasComputedColumns(ns)) prepared = InitComputedColumnsStress(ns);
            if (ostrelCapAndGenSync(ns->ownRank, prepared != QOV_OK ? 1 : 0) != 0) {
                freeRequest(ns, &req);
                st = TWVS1_CONTROLLED_STOP;
                break;
            }
            writeInt(&ctx, OSTREL_W_OK);
            if (const QovStatus relay = journalsToClient(g, 0); relay != QOV_OK) {
                /* the Captains wait for the request's first word */
                freeRequest(ns, &req);
                st = relay == QOV_S_BADARG ? GQ_S_FAILED : stopInStep(&ctx);
                break;
            }
        }
        if (st == QOV_OK && ctx.qs == nullptr) {
            st = createQueryState(&ctx);
            forceNewQuery = 1;
        }
        if (st == QOV_OK) st = contribAreas(&ctx);
        if (st != QOV_OK) {
            /* the request cannot be had: every node leaves the session at the request's sum */
            freeRequest(ns, &req);
            st = stopInStep(&ctx);
            break;
        }
        if (const QOVChar* what = refusedRequest(&ctx, &req)) {
            freeRequest(ns, &req);
            journalRefused(ns, what);
            st = stopInStep(&ctx);
            break;
        }
        if (baseCellSensitivities(&ctx, &req)) {
            freeRequest(ns, &req);
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"Sensitivities are not computed for a run with base cells.", 0);
            st = stopInStep(&ctx);
            break;
        }
        if (ns->deltaNormal != 0 && GqDeltaNormalRowsFit(&ctx) != QOV_OK) {
            /* a delta-normal row holds one value per factor of its analysis, or its statistics mean nothing */
            freeRequest(ns, &req);
            st = stopInStep(&ctx);
            break;
        }
        if (lacksMarkToMarket(&ctx, req.rec.queryKind)) {
            /* every row of these kinds is made from the mark-to-market row of its set */
            freeRequest(ns, &req);
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(
                    ns->taskJnl, QOV_LVL_ERROR,
                    L"The query cannot be run: none of the run's output variables is its mark-to-market value.", 0);
            st = stopInStep(&ctx);
            break;
        }
        QueryState* qs = ctx.qs;
        QovStatus pre = QOV_OK;
        const int32_t passed = prePass(&ctx, &req, &pre);
        if (passed != 0) forceNewQuery = 1;
        if (pre != QOV_OK) {
            freeRequest(ns, &req);
            st = pre;
            break;
        }
        if (passed < 0) {
            /* the pass ran out of memory: the request is answered as failed and the Captains relay their journals */
            freeRequest(ns, &req);
            answerNoMem(&ctx);
            answered = true;
            if (const QovStatus relay = journalsToClient(g, 0); relay != QOV_OK) {
                st = stopAfterRelay(&ctx, relay);
                break;
            }
            continue;
        }
        /* reuse of the previous answer */
        bool reuse = false;
        /* a details window always runs again: its rows stay on the Captains, fetched per window */
        if (!forceNewQuery && !ctx.lastQueryFailed && qs->query->char112 == 0 && req.rec.queryKind != QK_DETAILS &&
            sameKeys(qs, &req)) {
            if (!sameOrdering(qs->query, &req.rec) && qs->order != nullptr) {
                if (qs->prevOrder != nullptr && ctx.avl != nullptr) ctx.avl->destroy(qs->prevOrder);
                qs->prevOrder = qs->order;
                qs->prevOrderRows = qs->orderRows;
                qs->prevOrderKeyPlace = qs->orderKeyPlace;
                qs->order = nullptr;
                qs->orderRows = 0;
            }
            reuse = req.rec.queryKind != QK_DENSITY ||
                    (memcmp(&qs->density->value0, &req.dens.value0, 8) == 0 && qs->density->word8 == req.dens.word8 &&
                     qs->density->word12 == req.dens.word12 && qs->density->word16 == req.dens.word16);
        }
        if (reuse && (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0) journalStatus(ns, QOV_LVL_NOTE, 285);
        int32_t follows = reuse ? 0 : GQ_QUERY_FOLLOWS;
        bcastInt(&follows);
        ctx.lastQueryFailed = 0;
        QovStatus q = QOV_OK;
        if (reuse) {
            if (qs->query->queryKind == QK_RFVALUES) GqRfValuesReuse(&ctx, qs, &req.rec);
            for (int32_t off = CROS_FIRSTSET; off <= CROS_SORTSTAT; off += 4)
                crosSetInt(qs->query, off, crosInt(&req.rec, off));
            for (int32_t off = CROS_ELEMENT; off <= CROS_ORDERITEMS; off += 4)
                crosSetInt(qs->query, off, crosInt(&req.rec, off));
            crosSetInt(qs->query, CROS_KEEPMEM, 1);
            freeRequest(ns, &req);
        } else {
            const int32_t kind = req.rec.queryKind;
            const bool batch = crosInt(&req.rec, CROS_BATCH0) != 0 && crosInt(&req.rec, CROS_KEYCOUNT) != 0 &&
                               ctx.batchSize != GQ_BATCH_OFF &&
                               (kind == QK_STATISTICS || (kind == QK_VALUES && ctx.noRows));
            storeRequest(&ctx, &req);
            if (batch) {
                FreeQueryMem(&ctx, 0);
                ctx.batchInProgress = 1;
                q = GeneralBatchQuery(&ctx);
            } else {
                q = dispatch(&ctx);
            }
        }
        /* the answer */
        const uint64_t ran = static_cast<uint64_t>(tbl()->clockMs());
        if (q == QOV_OK) {
            forceNewQuery = 0;
            q = ctx.noRows ? writeInt(&ctx, OSTREL_W_OK) : SendQueryToClient(&ctx, qs);
            settleBenchmarkStep(&ctx);
            /* the answer's tree and map are made before its status word: without them the query is out of memory */
            if (q == GQ_S_NOMEM) answerNoMem(&ctx);
            if (q != QOV_OK && q != GQ_S_NOMEM) {
                /* the Captains ended the query (a reused answer: they are at the next option word) */
                st = stopAfterQuery(&ctx, q, !reuse);
                break;
            }
            answered = true;
        } else if (q == GQ_S_NOMEM) {
            settleBenchmarkStep(&ctx);
            answerNoMem(&ctx);
            answered = true;
        } else {
            settleBenchmarkStep(&ctx);
            /* a failure of the General's alone after the Captains' last rows still ends every node in step */
            st = q != TWVS1_CONTROLLED_STOP && qs->captainsDone != 0 ? stopAfterQuery(&ctx, q, true) : q;
            break;
        }
        timingLine(&ctx, "Sending query results to tavrel client", ran);
        timingLine(&ctx, "QUERY TOTAL", ctx.clock0);
        ctx.batchInProgress = 0;
        if (const QovStatus relay = journalsToClient(g, reuse ? 1 : 0); relay != QOV_OK) {
            st = stopAfterRelay(&ctx, relay);
            break;
        }
    }
    /* failure exit */
    if (st == TWVS1_CONTROLLED_STOP || (!answered && !optionIntake)) finalFailed(&ctx, st);
    endSession(&ctx);
    return st;
}

void GqTimingLine(GenStepContext* ctx, const char* phase, uint64_t since) { timingLine(ctx, phase, since); }
