/*
** The query in progress as a row source of the statistics driver (module
** ostrelgt): the slots that bind and move the General's query rows, the
** parameters of a row passed to its context, and ComputeStatistics over
** a QueryState. The General's by-state execution calls it.
*/
#include "grid/stats/ostrelgt_internal.h"

#include "grid/stats/qovstuser.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqexp.h"
#include "grid/query/ostrelgqparm.h"
#include "support/qovext.h"
#include "support/qovjnl.h"

using namespace ostrelgt_internal;

/* ------------------------------------------------- The query in progress */

namespace {

/* What the driver's slots need of the General's query: its step context and record. */
struct QueryRows {
    GenStepContext* g;
    QueryState* qs;
    ExposureTable exposure; /* the pass's exposure work areas */
    int32_t states = 0;     /* market states of a row */
    uint8_t topLevel = 0;   /* the query is the top level */
    int32_t setFirst = 0;   /* the first row of the set being handed to the programs' ranked values */
};

/* After a wave: the top vectors the contexts' programs sorted are kept. */
int32_t finishQueryWave(StatsRowSource* src, const StatsContext* contexts, int32_t count) {
    auto* q = static_cast<QueryRows*>(src->query);
    return StatsFinishRankedRows(q->g->gen->node, src->queryKind, contexts, count, q->topLevel);
}

int32_t statsStateCount(const GenStepContext* g, int32_t cube);

/* The row bound, and linked to its variable's exposure work area and its horizon's time. */
/* Row k of the set whose first row is q->setFirst, for the programs' ranked values. */
int32_t querySetRow(void* arg, int32_t k, StatsSetRow* out) {
    auto* q = static_cast<QueryRows*>(arg);
    const int32_t row = q->setFirst + k;
    if (row < 0 || row >= q->qs->rowCount) return 1;
    const NodeState* ns = q->g->gen->node;
    const uint8_t* hdr = GetQueryHeader(q->qs, crosInt(q->qs->query, CROS_KIND), row, q->g->stats.selection);
    int32_t cube = hdrInt(hdr, HDR_CUBE);
    if (ns->logicalToPhysical != nullptr && cube >= 0 && cube < ns->logicalCubes) cube = ns->logicalToPhysical[cube];
    const int32_t first =
        ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount ? ns->cubes[cube].firstHorizon : 0;
    const int32_t horizon = hdrInt(hdr, 0);
    int32_t varCount = 0;
    const NameInfo* vars = GqClientVars(q->g, &varCount);
    out->outVar = hdrInt(hdr, STATS_HDR_OUTVAR);
    out->entry = vars != nullptr && out->outVar >= 0 && out->outVar < varCount ? &vars[out->outVar] : nullptr;
    out->horizon = horizon >= 0 ? first + horizon + 1 : 0;
    out->values = q->qs->rowValues[row];
    out->count = GqPerCubeLayout(q->g) ? statsStateCount(q->g, hdrInt(hdr, HDR_CUBE)) : q->states;
    return 0;
}

int32_t bindQueryRow(StatsRowSource* src, StatsContext* ctx, int32_t row) {
    auto* q = static_cast<QueryRows*>(src->query);
    const int32_t st = PassParmsToCtx(ctx, q->g, q->qs, row);
    ctx->exposure = nullptr;
    if (st != 0) return st;
    const NodeState* ns = q->g->gen->node;
    /* the first row of a set, skipped or not, hands the set's vectors to the programs' ranked values */
    const int64_t perSet = static_cast<int64_t>(src->outVarCount) * src->sliceCount;
    if (src->rankedSets && perSet > 0 && row % perSet == 0) {
        q->setFirst = row;
        const int32_t ranked = StatsBindRankedSet(ctx, ns, q->topLevel, static_cast<int32_t>(perSet), querySetRow, q);
        if (ranked != 0) return ranked;
    }
    if (ctx->skipRow) return 0;
    const uint8_t* hdr = GetQueryHeader(q->qs, ctx->jobKind, row, q->g->stats.selection);
    const int32_t horizon = hdrInt(hdr, 0);
    ctx->horizonInCube = horizon > 0 ? horizon : 0;
    const StatsSelection* sel = q->g->stats.selection;
    const int32_t selected = sel != nullptr ? sel->selected : STATS_BUILTIN;
    const int32_t slots = StatsBindProgramSlots(ctx, ns, hdrInt(hdr, HDR_CUBE), src->outVarCount,
                                                selected > STATS_BUILTIN ? selected - STATS_BUILTIN : 0);
    if (slots != 0) return slots;
    if (src->rankedSets) {
        const int32_t ranked = StatsBindRankedContext(ctx, ns);
        if (ranked != 0) return ranked;
    }
    ctx->horizonTime = ns->horizonDays != nullptr && horizon >= 0 && horizon < ns->horizons
                           ? static_cast<double>(ns->horizonDays[horizon])
                           : 0.0;
    if (ctx->outVarIndex >= 0 && ctx->outVarIndex < q->exposure.count)
        ctx->exposure = q->exposure.areas[ctx->outVarIndex];
    return 0;
}

int32_t moveQueryRow(StatsRowSource* src, StatsContext* ctx) {
    auto* q = static_cast<QueryRows*>(src->query);
    return MoveStatistics(ctx, q->g, q->qs);
}

/* Kind-3 rows whose header carries 0x20000 are neither computed nor moved. */
int32_t passOverPrepassRow(StatsRowSource* src, int32_t row) {
    auto* q = static_cast<QueryRows*>(src->query);
    const uint8_t* hdr = GetQueryHeader(q->qs, STATS_JOB_PREPASS, row, q->g->stats.selection);
    return (hdrInt(hdr, STATS_HDR_FLAGS) & 0x20000) != 0 ? 1 : 0;
}

/*
** The market states of a row of logical cube cube: with rows laid out per
** cube the states of that cube (cube -1: the widest row), else the
** record's count when set, else the states a joined row holds (every
** active Captain's; the base value follows them), else the node's.
*/
int32_t statsStateCount(const GenStepContext* g, int32_t cube) {
    if (GqPerCubeLayout(g)) {
        const int32_t n = cube >= 0 ? GqCubeRowStates(g, cube) : GqRowCapacity(g);
        if (n >= 0) return n;
    }
    if (g->stats.stateCount > 0) return g->stats.stateCount;
    const int32_t V = GqRowCapacity(g);
    return V > 0 ? V : g->gen->node->stateCount;
}

}  // namespace

extern "C" int32_t PassParmsToCtx(StatsContext* ctx, GenStepContext* g, QueryState* qs, int32_t row) {
    if (ctx == nullptr) return 0;
    const int32_t kind = crosInt(qs->query, CROS_KIND);
    ctx->rowIndex = row;
    ctx->jobKind = kind;
    ctx->busy = 1;
    if (kind != STATS_JOB_STATISTICS && kind != STATS_JOB_PREPASS) return static_cast<int32_t>(kFailed);
    NodeState* ns = g->gen->node;
    StatsGenRecord* rec = &g->stats;
    const uint8_t* hdr = GetQueryHeader(qs, kind, row, rec->selection);
    const int32_t cube = hdrInt(hdr, HDR_CUBE);
    StatsRowBinding b{};
    b.header = hdr;
    b.values = qs->rowValues[row];
    b.stateCount = statsStateCount(g, cube);
    b.valuesPerRow = b.stateCount;
    b.outVarFlags = hdrInt(hdr, STATS_HDR_FLAGS);
    b.baseCellMarked = rec->baseCellMarks != nullptr && cube >= 0 && cube < rec->cubeMarks && rec->baseCellMarks[cube];
    b.linkContrib = needPortfolioLevelFirst(&ns->options, kind);
    b.isTopPortfolio = IsTopSP(crosLink<int32_t>(qs->query, CROS_CLASSIDX), g->classCount);
    ContribArea* area = rec->contrib[kind == STATS_JOB_PREPASS ? 1 : 0];
    const int64_t entry = ctx->source ? ctx->source->contribEntry : 0;
    /* an area made for fewer entries or fewer market states than this query's rows hold links none */
    b.contrib = area != nullptr && area->topOrder != nullptr && entry < area->entries && b.stateCount <= area->states
                    ? area
                    : nullptr;
    b.settings = &rec->settings;
    /* a row of a delta-normal cube holds its K sensitivities: the analysis of the cube, which needs all K */
    const DeltaNormalParams* dn = nullptr;
    if (GqRowAnalysis(ns, rec->deltaNormal, rec->deltaNormalCubes, cube, b.stateCount, &dn) != QOV_OK)
        return static_cast<int32_t>(kFailed);
    b.deltaNormal = dn;
    b.distortions = ns->statsDesc.distortions;
    b.userStats = ns->statsDesc.userStats;
    int32_t varCount = 0;
    const NameInfo* vars = GqClientVars(g, &varCount);
    const int32_t ov = hdrInt(hdr, STATS_HDR_OUTVAR);
    b.outVarEntry = vars != nullptr && ov >= 0 && ov < varCount ? &vars[ov] : nullptr;
    return StatsBindRow(ctx, Exported_QOVHandle, &b);
}

extern "C" int32_t MoveStatistics(StatsContext* ctx, GenStepContext* g, QueryState* qs) {
    if (ctx->skipRow) return 0;
    if (ctx->jobKind != STATS_JOB_STATISTICS && ctx->jobKind != STATS_JOB_PREPASS) return 0;
    StatsSelection* sel = g->stats.selection;
    const int32_t selected = sel ? sel->selected : STATS_BUILTIN;
    const int32_t users = selected > STATS_BUILTIN ? selected - STATS_BUILTIN : 0;
    if (sel) sel->userCount = users;
    StatsMoveRow(ctx, GetQueryHeader(qs, ctx->jobKind, ctx->rowIndex, sel), users);
    return 0;
}

int32_t ComputeStatistics(GenStepContext* g, QueryState* qs) {
    if (qs->rowCount <= 0) return 0;
    NodeState* ns = g->gen->node;
    const int32_t kind = crosInt(qs->query, CROS_KIND);
    /* kinds without statistics jobs pass through; value and density rows are not bound here */
    if (kind < STATS_JOB_STATISTICS || kind > STATS_JOB_PREPASS) return 0;
    if (kind != STATS_JOB_STATISTICS && kind != STATS_JOB_PREPASS) return static_cast<int32_t>(kFailed);
    QueryRows rows{g, qs, {}};
    rows.states = statsStateCount(g, -1);
    rows.topLevel = IsTopSP(crosLink<int32_t>(qs->query, CROS_CLASSIDX), g->classCount);
    /* exposure variables carry their measures from horizon to horizon: rows go out variable first */
    int32_t count = 0, exposed = 0;
    const NameInfo* vars = GqClientVars(g, &count);
    QovStatus st = SetupExposureMeasures(&rows.exposure, ns->base.pool, vars, count, &exposed);
    if (st != QOV_OK) {
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, TWVS1_RANKV_NOMEM_STATQRY);
        FreeExposureMeasures(&rows.exposure);
        return static_cast<int32_t>(kNoMem);
    }
    StatsRowSource src{};
    /* programs reading the rows of earlier horizons need those rows moved first, as exposure variables do */
    src.varMajor = exposed != 0 || StatsProgramsReadOtherRows(ns) != 0 ? 1 : 0;
    src.host = Exported_QOVHandle;
    src.queryKind = kind;
    src.rowCount = qs->rowCount;
    src.outVarCount = GetClientQryNumOutVars(g, kind);
    src.sliceCount = GqSlices(g, kind);
    src.threadCount = ns->options.threadsPerNode;
    src.query = &rows;
    src.bind = bindQueryRow;
    src.move = moveQueryRow;
    src.passOver = kind == STATS_JOB_PREPASS ? passOverPrepassRow : nullptr;
    /* programs reading ranked values: each set's vectors, and for the top level its top vectors */
    src.rankedSets = StatsProgramsRankValues(ns);
    src.afterWave = src.rankedSets ? finishQueryWave : nullptr;
    const NodeQueryValues kept = ns->query;
    if (src.rankedSets && st == QOV_OK)
        st = static_cast<QovStatus>(StatsRankedValuesStart(ns, rows.states, count, rows.topLevel));
    /* the analyses of the delta-normal cubes, for the rows of those cubes */
    bool noRoom = false;
    int32_t dnCount = 0;
    DeltaNormalParams* dn = GqDeltaNormalAnalyses(ns, ns->base.pool, &dnCount, &noRoom);
    g->stats.deltaNormal = dn;
    g->stats.deltaNormalCubes = dnCount;
    if (noRoom) st = kNoMem;
    else if (st == QOV_OK)
        st = src.outVarCount < 1 || src.sliceCount < 1 ? kFailed : static_cast<QovStatus>(ComputeStatistics(&src));
    ns->query.statesPerHorizon = kept.statesPerHorizon;
    ns->query.stateStride = kept.stateStride;
    g->stats.deltaNormal = nullptr;
    g->stats.deltaNormalCubes = 0;
    if (dn != nullptr) ns->base.pool->free(ns->base.pool, dn);
    FreeExposureMeasures(&rows.exposure);
    return static_cast<int32_t>(st);
}
