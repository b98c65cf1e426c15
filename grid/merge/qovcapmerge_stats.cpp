/*
** The statistics of the merged sets on the Captain that owns them: each
** merged row bound to the statistics engine (density rows too), the
** delta-normal analyses, the ranked values of a wave, and a stress turn's
** cache counts. The query path by position calls CapComputeStatistics.
*/
#include "grid/merge/qovcapmerge.h"

#include <cstring>
#include <vector>

#include "grid/query/qovrskq.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/stats/qovstuser.h"

#include "grid/merge/qovcapmerge_internal.h"

using namespace qovcapmerge;

namespace {

struct CapStatsRows {
    CapMergeCtx* m;
    CapResults* r;
    const StatsSettings* settings;
    int32_t userStats;
    const DeltaNormalParams* analyses; /* per cube of the run its delta-normal analysis, or null */
    int32_t analysisCount;
    int32_t setFirst; /* the first row of the set handed to the programs' ranked values */
};

/*
** The market states of a merged row: its cube's own when the node keeps
** states per cube (the vector is as long as the widest cube's, its base
** case after the row's own states), else every state of the vector.
*/
int32_t rowStatesOf(const CapStatsRows* s, int32_t row) {
    const int32_t all = s->r->vectorLength - 1;
    const auto* h = reinterpret_cast<const QueryHeader*>(s->r->headers + static_cast<int64_t>(row) * s->m->rowSize);
    const int32_t n = QueryRowStates(s->m->q, h);
    return n > 0 && n < all ? n : all;
}

/* Row k of the set whose first row is setFirst, for the programs' ranked values. */
int32_t capSetRow(void* arg, int32_t k, StatsSetRow* out) {
    const auto* s = static_cast<const CapStatsRows*>(arg);
    const int32_t row = s->setFirst + k;
    if (row < 0 || row >= s->r->rows) return 1;
    const NodeState* ns = s->m->ns;
    OSTREL_HEADERROW h{};
    memcpy(&h, s->r->headers + static_cast<int64_t>(row) * s->m->rowSize, sizeof h);
    int32_t cube = h.cube;
    if (ns->logicalToPhysical != nullptr && cube >= 0 && cube < ns->logicalCubes) cube = ns->logicalToPhysical[cube];
    const int32_t first =
        ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount ? ns->cubes[cube].firstHorizon : 0;
    const int32_t ov =
        reinterpret_cast<const QueryHeader*>(s->r->headers + static_cast<int64_t>(row) * s->m->rowSize)->var;
    out->outVar = ov;
    out->entry = ns->outVars != nullptr && ov >= 0 && ov < ns->outVarCount ? &ns->outVars[ov] : nullptr;
    out->horizon = h.horizon >= 0 ? first + h.horizon + 1 : 0;
    out->values = s->r->vectors[row];
    out->count = rowStatesOf(s, row);
    return 0;
}

/* After a wave: the top vectors the contexts' programs sorted are kept. */
int32_t finishCapWave(StatsRowSource* src, const StatsContext* contexts, int32_t count) {
    const auto* s = static_cast<const CapStatsRows*>(src->query);
    return StatsFinishRankedRows(s->m->ns, src->queryKind, contexts, count, s->m->topLevel != 0 ? 1 : 0);
}

/* The analysis a row of a delta-normal cube reads (null for other cubes); false when it cannot be had. */
bool rowAnalysis(const CapStatsRows* s, StatsRowBinding* b) {
    int32_t cube = 0;
    memcpy(&cube, b->header + HDR_CUBE, 4);
    return GqRowAnalysis(s->m->ns, s->analyses, s->analysisCount, cube, b->stateCount, &b->deltaNormal) == QOV_OK;
}

/* What every merged row gives the statistics engine: its header, its vector with its states, and the run's settings. */
StatsRowBinding rowBinding(const CapStatsRows* s, int32_t row) {
    StatsRowBinding b{};
    b.header = s->r->headers + static_cast<int64_t>(row) * s->m->rowSize;
    b.values = s->r->vectors[row];
    b.stateCount = rowStatesOf(s, row);
    b.valuesPerRow = s->r->vectorLength;
    b.outVarFlags = reinterpret_cast<const QueryHeader*>(b.header)->flags;
    b.settings = s->settings;
    return b;
}

/* A row of a marked cube holds its instrument's presummed block, not states. */
int32_t baseCellMarked(const CapStatsRows* s, const uint8_t* header) {
    const StatsDescription& marks = s->m->ns->statsDesc;
    const int32_t cube = reinterpret_cast<const OSTREL_HEADERROW*>(header)->cube;
    return marks.baseCellCubes != nullptr && cube >= 0 && cube < marks.baseCellCubeCount &&
                   marks.baseCellCubes[cube] != 0
               ? 1
               : 0;
}

int32_t bindCapRow(StatsRowSource* src, StatsContext* ctx, int32_t row) {
    auto* s = static_cast<CapStatsRows*>(src->query);
    StatsRowBinding b = rowBinding(s, row);
    b.baseCellMarked = baseCellMarked(s, b.header);
    /* a row's share of the portfolio's tail, read against the top level's area (the top level fills it) */
    ContribArea* area = s->m->contrib;
    b.linkContrib = needPortfolioLevelFirst(&s->m->ns->options, s->m->kind);
    b.isTopPortfolio = s->m->topLevel;
    b.contrib = area != nullptr && area->topOrder != nullptr && src->contribEntry < area->entries &&
                        b.stateCount <= area->states
                    ? area
                    : nullptr;
    /* a row of a delta-normal cube holds its sensitivities: the cube's analysis gives its statistics */
    if (!rowAnalysis(s, &b)) return static_cast<int32_t>(kFailed);
    const NodeState* ns = s->m->ns;
    b.distortions = ns->statsDesc.distortions;
    b.userStats = ns->statsDesc.userStats;
    const int32_t ov = reinterpret_cast<const QueryHeader*>(b.header)->var;
    b.outVarEntry = ns->outVars != nullptr && ov >= 0 && ov < ns->outVarCount ? &ns->outVars[ov] : nullptr;
    const int32_t st = StatsBindRow(ctx, src->host, &b);
    if (st != 0) return st;
    /* the first row of a set, skipped or not, hands the set's vectors to the programs' ranked values */
    const int64_t perSet = static_cast<int64_t>(src->outVarCount) * src->sliceCount;
    if (src->rankedSets && perSet > 0 && row % perSet == 0) {
        s->setFirst = row;
        const int32_t ranked =
            StatsBindRankedSet(ctx, ns, s->m->topLevel != 0 ? 1 : 0, static_cast<int32_t>(perSet), capSetRow, s);
        if (ranked != 0) return ranked;
    }
    if (ctx->skipRow) return 0;
    /* the row's horizon within its cube and its cube for its programs' slot */
    OSTREL_HEADERROW h{};
    memcpy(&h, b.header, sizeof h);
    ctx->horizonInCube = h.horizon > 0 ? h.horizon : 0;
    const int32_t slots = StatsBindProgramSlots(ctx, ns, h.cube, s->r->outVars, s->userStats);
    if (slots != 0 || !src->rankedSets) return slots;
    return StatsBindRankedContext(ctx, ns);
}

int32_t moveCapRow(StatsRowSource* src, StatsContext* ctx) {
    const auto* s = static_cast<const CapStatsRows*>(src->query);
    StatsMoveRow(ctx, s->r->headers + static_cast<int64_t>(ctx->rowIndex) * s->m->rowSize, s->userStats);
    return 0;
}

/* A density row: bound as a statistics row, then, for an estimate with points, the density task of the record. */
int32_t bindCapDensityRow(StatsRowSource* src, StatsContext* ctx, int32_t row) {
    const auto* s = static_cast<const CapStatsRows*>(src->query);
    ctx->rowIndex = row;
    StatsRowBinding b = rowBinding(s, row);
    if (b.values == nullptr) {
        ctx->skipRow = 1;
        return 0;
    }
    if (s->m->density->word8 != -1 && !rowAnalysis(s, &b)) return static_cast<int32_t>(kFailed);
    b.baseCellMarked = baseCellMarked(s, b.header);
    const int32_t st = StatsBindRow(ctx, src->host, &b);
    if (st != 0 || ctx->skipRow || s->m->density->word8 == -1) return st;
    return StatsBindDensity(ctx, src->host, s->m->density, s->settings->pctlDef,
                            s->m->ns->options.interactiveMode != 0 ? 1 : 0);
}

int32_t moveCapDensityRow(StatsRowSource* src, StatsContext* ctx) {
    const auto* s = static_cast<const CapStatsRows*>(src->query);
    uint8_t* row = s->r->headers + static_cast<int64_t>(ctx->rowIndex) * s->m->rowSize;
    const OSTREL_DENSINFO* d = s->m->density;
    if (d->word8 == -1) return StatsMovePLVector(ctx, row, s->m->pool, d->word16);
    return StatsMoveDensity(ctx, row, s->m->pool, d->word16);
}

}  // namespace

namespace qovcapmerge {

/*
** A stress turn's cache counts: P, then per set (the merged tree's nodes
** in tree order) its count per cube of the query and, when P > 0, its two
** lists of scenario counts; a set without counts sends zeros.
*/
void sendCacheCounts(const CapMergeCtx* m, int32_t sets, int32_t P, const int32_t* zeros) {
    const GridFunctionSlots* g = gs();
    sendWord(P, g->generalRank);
    const int32_t Q = cubesOf(m);
    const int32_t T = GetMergedNodeCount(m->merged);
    std::vector<MergeNode*> nodes(static_cast<size_t>(T));
    nodesInOrder(m->merged, nodes.data(), T);
    for (int32_t i = 0; i < sets; ++i) {
        const CapSubport* p = i < T ? subportOf(nodes[static_cast<size_t>(i)]) : nullptr;
        const int32_t* c = p != nullptr && p->counts != nullptr ? p->counts : zeros;
        sendTo(c, Q, g->typeInt32, g->generalRank);
        if (P > 0) {
            sendTo(c + Q, P, g->typeInt32, g->generalRank);
            sendTo(c + Q + P, P, g->typeInt32, g->generalRank);
        }
    }
}

}  // namespace qovcapmerge

int32_t CapComputeStatistics(CapMergeCtx* m, CapResults* r, const StatsSettings* settings, int32_t userStats) {
    const bool density = m->kind == 2;
    if (r->rows <= 0 || !(statsKind(m->kind) || density)) return 0;
    if (density && m->density == nullptr) return static_cast<int32_t>(kFailed);
    CapStatsRows rows{m, r, settings, userStats, nullptr, 0, 0};
    /* the analyses of the delta-normal cubes, which step 37 shared with every Captain */
    bool noRoom = false;
    DeltaNormalParams* analyses = GqDeltaNormalAnalyses(m->ns, m->pool, &rows.analysisCount, &noRoom);
    if (noRoom) return static_cast<int32_t>(GQ_S_NOMEM);
    rows.analyses = analyses;
    StatsRowSource src{};
    src.host = m->q->host;
    src.queryKind = density ? STATS_JOB_DENSITY : m->kind == 3 ? STATS_JOB_PREPASS : STATS_JOB_STATISTICS;
    src.rowCount = r->rows;
    src.outVarCount = r->outVars;
    src.sliceCount = m->horizons > 1 ? m->horizons : 1;
    src.threadCount = m->ns->options.threadsPerNode;
    src.query = &rows;
    src.bind = density ? bindCapDensityRow : bindCapRow;
    /* programs reading the rows of earlier horizons need those rows moved first */
    src.varMajor = !density && StatsProgramsReadOtherRows(m->ns) != 0 ? 1 : 0;
    src.move = density ? moveCapDensityRow : moveCapRow;
    /* a P&L vector needs only the row's binding; an estimate with points runs the density task */
    src.job = !density ? StatsRunJob : m->density->word8 != -1 ? StatsDensityJob : nullptr;
    /* programs reading ranked values: each set's vectors, and for the top level its top vectors */
    src.rankedSets = !density ? StatsProgramsRankValues(m->ns) : 0;
    src.afterWave = src.rankedSets ? finishCapWave : nullptr;
    const NodeQueryValues kept = m->ns->query;
    int32_t st =
        src.rankedSets ? StatsRankedValuesStart(m->ns, r->vectorLength - 1, r->outVars, m->topLevel != 0 ? 1 : 0) : 0;
    if (st == 0) st = ComputeStatistics(&src);
    m->ns->query.statesPerHorizon = kept.statesPerHorizon;
    m->ns->query.stateStride = kept.stateStride;
    if (analyses != nullptr) m->pool->free(m->pool, analyses);
    return st;
}
