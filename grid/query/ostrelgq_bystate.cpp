/*
** The by-state execution of the General's query service (module ostrelgq):
** the Captains' dealt states and the per-cube row layout, the announcement
** and go words, and the value query by state with its statistics driver
** over each chunk. The dispatch of the query loop calls
** GenRunNewQueryByState; the statistics path shares the layout helpers.
*/
#include "grid/query/ostrelgq_internal.h"

#include <cstring>

#include "grid/query/ostrelgqcol.h"
#include "grid/query/ostrelgqdet.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/ostrelgqrfim.h"
#include "grid/query/ostrelgqstat.h"
#include "grid/query/qovrhierrollup.h"
#include "support/qovext.h"

using namespace ostrelgq_internal;

/* ================================================ By-state execution */

namespace {

/* The market states of Captain c (its dealt share). */
int32_t captainStates(const GenStepContext* ctx, int32_t c) {
    const GeneralNode* g = ctx->gen;
    return g->dealtStates != nullptr && c >= 0 && c < g->node->captains ? g->dealtStates[c] : 0;
}

}  // namespace

namespace ostrelgq_internal {

/*
** Rows laid out per cube: in a QUERY or STRESS run over cubes whose state
** counts differ, each Captain pads every row to its widest share and only
** its share of the row's own cube counts.
*/
bool perCubeLayout(const GenStepContext* ctx) {
    const GeneralNode* g = ctx->gen;
    const NodeState* ns = g->node;
    const int32_t run = ns->options.runType;
    return ns->skipStep2 != 0 && (run == OSTREL_TASK_QUERY || run == OSTREL_TASK_STRESS) && g->setStates != nullptr &&
           g->fileSets > 0;
}

}  // namespace ostrelgq_internal

namespace {

/* Captain c's states of logical cube cube (its dealt share outside the per-cube layout); -1 for no such cube. */
int32_t captainCubeStates(const GenStepContext* ctx, int32_t c, int32_t cube) {
    if (!perCubeLayout(ctx)) return captainStates(ctx, c);
    const GeneralNode* g = ctx->gen;
    if (c < 0 || c >= g->node->captains || cube < 0 || cube >= g->fileSets) return -1;
    return g->setStates[static_cast<int64_t>(c) * g->fileSets + cube];
}

}  // namespace

namespace ostrelgq_internal {

int32_t rowCapacity(const GenStepContext* ctx) {
    const GeneralNode* g = ctx->gen;
    const NodeState* ns = g->node;
    int64_t v = 0;
    /* by state the Captains' shares make a row; by position every Captain holds all the states */
    for (int32_t c = 0; c < ns->captains; ++c)
        if (g->active == nullptr || g->active[c] != 0) {
            const int64_t k = captainStates(ctx, c);
            v = ns->allStates != 0 ? (k > v ? k : v) : v + k;
        }
    return v > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int32_t>(v);
}

/*
** The states of a row of logical cube cube: by state every active Captain's
** share joined, by position (every Captain holding every state) the cube's
** own count; V outside the per-cube layout; -1 for a cube not loaded. Rows
** are read one by one: the session's table answers.
*/
int32_t cubeRowStates(const GenStepContext* ctx, int32_t cube) {
    if (!perCubeLayout(ctx)) return rowCapacity(ctx);
    return ctx->cubeRows != nullptr && cube >= 0 && cube < ctx->cubeRowCount ? ctx->cubeRows[cube] : -1;
}

}  // namespace ostrelgq_internal

namespace {

/* What cubeRowStates answers for cube, from the Captains' shares. */
int32_t joinedCubeStates(const GenStepContext* ctx, int32_t cube) {
    const GeneralNode* g = ctx->gen;
    const NodeState* ns = g->node;
    int64_t v = 0;
    for (int32_t c = 0; c < ns->captains; ++c)
        if (g->active == nullptr || g->active[c] != 0) {
            const int32_t k = captainCubeStates(ctx, c, cube);
            if (k < 0) return -1;
            v = ns->allStates != 0 ? (k > v ? k : v) : v + k;
        }
    return v > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int32_t>(v);
}

}  // namespace

namespace ostrelgq_internal {

/*
** The table of each cube's row states under the per-cube layout, made
** once for the session from the Captains' shares of the cubes (which stay
** as they are while it runs). GQ_S_NOMEM without room.
*/
QovStatus makeCubeRowTable(GenStepContext* ctx) {
    QOVPool* pool = nodeOf(ctx)->base.pool;
    poolFree(pool, ctx->cubeRows);
    ctx->cubeRows = nullptr;
    ctx->cubeRowCount = 0;
    if (!perCubeLayout(ctx)) return QOV_OK;
    const int32_t cubes = ctx->gen->fileSets;
    auto* rows = static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(cubes) * 4));
    if (rows == nullptr) return GQ_S_NOMEM;
    for (int32_t c = 0; c < cubes; ++c) rows[c] = joinedCubeStates(ctx, c);
    ctx->cubeRows = rows;
    ctx->cubeRowCount = cubes;
    return QOV_OK;
}

}  // namespace ostrelgq_internal

namespace {

/* The go word to every Captain in rank order. */
void goWord(const GenStepContext* ctx, int32_t word) {
    for (int32_t c = 0; c < nodeOf(ctx)->captains; ++c) ostrelSendInt(word, c);
}

/* The announcement: record, class indexes and key values (not on a second pass). */
void announce(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    GridFunctionSlots* t = tbl();
    /* the record's links are the General's own addresses: they go out as 0, as the client sends them */
    OSTREL_CROSINFO sent = *qs->query;
    sent.field8 = sent.field88 = sent.field96 = sent.field104 = 0;
    bcastBytes(&sent, sizeof sent, t->typeByte);
    /* the Captains of a by-position cube compute the densities and read the record whenever they hold all states */
    if (ns->allStates != 0 && qs->query->queryKind == QK_DENSITY)
        bcastBytes(qs->density, sizeof(OSTREL_DENSINFO), t->typeByte);
    if (qs->secondPass) return;
    auto* flags = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    auto* numbers = crosLink<double>(qs->query, CROS_NUMBERS);
    auto* texts = crosLink<char*>(qs->query, CROS_TEXTS);
    const int32_t N = ctx->classCount;
    if (N > 0 && flags != nullptr) bcastBytes(flags, N, t->typeInt32);
    for (int32_t i = 0; i < N && flags != nullptr; ++i) {
        int32_t L = 0;
        if (flags[i] == -1 || flags[i] == -2) {
            bcastInt(&L);
        } else if (ctx->classVars[i].numeric) {
            L = -8;
            bcastInt(&L);
            double x = numbers != nullptr ? numbers[i] : 0.0;
            bcastBytes(&x, 1, t->typeDouble);
        } else {
            const char* s = texts != nullptr ? texts[i] : nullptr;
            L = s != nullptr ? static_cast<int32_t>(strlen(s)) : 0;
            bcastInt(&L);
            if (L > 0) bcastBytes(const_cast<char*>(s), L, t->typeChar);
        }
    }
}

/* The rows of a value, P&L-vector or density chunk for the statistics driver. */
struct ValueRows {
    GenStepContext* ctx;
    QueryState* qs;
    int32_t kind;
    int32_t states; /* V */
    int32_t order;  /* P&L vector order, or the density mode of a density with points */
    int32_t points; /* 1: a density with points (the density record's point count is not -1) */
    const DeltaNormalParams*
        analyses; /* densities with points: per cube of the run its delta-normal analysis, or null */
    int32_t analysisCount;
};

int32_t bindValueRow(StatsRowSource* src, StatsContext* c, int32_t row) {
    auto* vr = static_cast<ValueRows*>(src->query);
    QueryState* qs = vr->qs;
    c->jobKind = vr->kind;
    c->rowIndex = row;
    StatsRowBinding b{};
    b.header = GetQueryHeader(qs, vr->kind, row, nullptr);
    b.values = qs->rowValues[row];
    b.stateCount = vr->states;
    /*
    ** rows laid out per cube hold their own cube's states, the base value right
    ** after them; a STRESS row holds the scenarios' states instead, numbered
    ** alike in every sub-cube, and its base value last
    */
    if (perCubeLayout(vr->ctx) && nodeOf(vr->ctx)->options.runType != OSTREL_TASK_STRESS) {
        const int32_t own = cubeRowStates(vr->ctx, rdInt(b.header, HDR_CUBE));
        if (own >= 0 && own <= vr->states) b.stateCount = own;
    }
    b.valuesPerRow = vr->states + 1;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(vr->ctx, &n);
    const int32_t ov = rdInt(b.header, HDR_OUTVAR);
    b.outVarFlags = ov >= 0 && ov < n ? static_cast<int32_t>(varFlags(vars[ov])) : 0;
    b.settings = &vr->ctx->stats.settings;
    /* a row of a cube whose base cells' instrument identifier is in the set holds a presummed block, no states */
    const StatsGenRecord& marks = vr->ctx->stats;
    const int32_t cube = rdInt(b.header, HDR_CUBE);
    b.baseCellMarked =
        marks.baseCellMarks != nullptr && cube >= 0 && cube < marks.cubeMarks && marks.baseCellMarks[cube] != 0;
    if (b.values == nullptr) {
        c->skipRow = 1;
        return 0;
    }
    /* a density row of a delta-normal cube is the normal curve of its K sensitivities */
    if (vr->points && GqRowAnalysis(nodeOf(vr->ctx), vr->analyses, vr->analysisCount, rdInt(b.header, HDR_CUBE),
                                    b.stateCount, &b.deltaNormal) != QOV_OK)
        return static_cast<int32_t>(0x803FC009u);
    const int32_t st = StatsBindRow(c, src->host, &b);
    if (st != 0 || !vr->points || c->skipRow) return st;
    return StatsBindDensity(c, src->host, qs->density, vr->ctx->stats.settings.pctlDef,
                            nodeOf(vr->ctx)->options.interactiveMode != 0 ? 1 : 0);
}

int32_t moveValueRow(StatsRowSource* src, StatsContext* c) {
    auto* vr = static_cast<ValueRows*>(src->query);
    uint8_t* row = GetQueryHeader(vr->qs, vr->kind, c->rowIndex, nullptr);
    if (vr->kind == QK_VALUES) {
        StatsMoveValueRow(c, row);
        return 0;
    }
    if (vr->points) return StatsMoveDensity(c, row, vr->ctx->queryPool, vr->order);
    return StatsMovePLVector(c, row, vr->ctx->queryPool, vr->order);
}

/* The statistics driver over the chunk qs points at. */
QovStatus chunkStatistics(GenStepContext* ctx, int32_t kind, int32_t V) {
    QueryState* qs = ctx->qs;
    const auto* dens = reinterpret_cast<const uint8_t*>(qs->density);
    const int32_t points = kind == QK_DENSITY && rdInt(dens, DENS_POINTS) != -1 ? 1 : 0;
    ValueRows vr{ctx, qs, kind, V, rdInt(dens, DENS_MODE), points, nullptr, 0};
    NodeState* ns = nodeOf(ctx);
    DeltaNormalParams* analyses = nullptr;
    if (points) {
        bool noRoom = false;
        analyses = GqDeltaNormalAnalyses(ns, ns->base.pool, &vr.analysisCount, &noRoom);
        if (noRoom) {
            journalStatus(ns, QOV_LVL_ERROR, 2);
            return GQ_S_NOMEM;
        }
        vr.analyses = analyses;
    }
    StatsRowSource src{};
    src.host = Exported_QOVHandle;
    src.queryKind = kind;
    src.rowCount = qs->rowCount;
    src.outVarCount = GetClientQryNumOutVars(ctx, kind);
    src.sliceCount = GqSlices(ctx, kind);
    src.threadCount = nodeOf(ctx)->options.threadsPerNode;
    src.query = &vr;
    src.bind = bindValueRow;
    src.move = moveValueRow;
    src.job = points ? StatsDensityJob : nullptr;
    const auto st = static_cast<QovStatus>(ComputeStatistics(&src));
    poolFree(ns->base.pool, analyses);
    return st;
}

}  // namespace

QovStatus GenRunNewQueryByState(GenStepContext* ctx, uint8_t** headers, int32_t* rows) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    const uint64_t t0 = static_cast<uint64_t>(tbl()->clockMs());
    announce(ctx);
    ctx->clientRows = 0;
    if (crosInt(qs->query, CROS_KEEPMEM) == 0) {
        FreeQueryMem(ctx, qs->secondPass);
        if (ctx->queryPool == nullptr) {
            QOVPoolParams pp{};
            pp.flags = QOV_POOL_SERIAL;
            ctx->queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"GenQueryPool", nullptr);
        }
    }
    /* a pool that cannot be had still joins the opening sync, so that the Captains are not left waiting */
    const QovStatus own = ctx->queryPool == nullptr ? GQ_S_NOMEM : QOV_OK;
    if (own != QOV_OK) journalStatus(ns, QOV_LVL_ERROR, 279);
    /* under a hierarchy the Captains' level passes come first; a failed one is every node's verdict */
    const int32_t kind = qs->query->queryKind;
    const bool hierarchy = kind != QK_COLINFO && kind != QK_DETAILS && HierarchyRunsQuery(ns, kind);
    const QovStatus passes = hierarchy ? GenRunHierarchicalQuery(ctx->gen) : QOV_OK;
    const QovStatus sync = passes != QOV_OK ? passes : genSyncPoint(ctx->gen, own);
    if (sync != QOV_OK) {
        if (sync == GQ_S_NOMEM) return GQ_S_NOMEM;
        journalStatus(ns, QOV_LVL_ERROR, 270);
        return TWVS1_CONTROLLED_STOP;
    }
    timingLine(ctx, "Captains return from query", t0);
    if (qs->query->queryKind == QK_COLINFO) return RunColInfoQuery(ctx);
    if (qs->query->queryKind == QK_DETAILS) return RunNewDetailsQuery(ctx);
    if (qs->query->queryKind == QK_RFIM) return RunNewRfimQuery(ctx, headers, rows);
    if (qs->query->queryKind == QK_STATISTICS || qs->query->queryKind == QK_PREPASS)
        return RunNewStatQuery(ctx, headers, rows);
    return RunNewValueQuery(ctx, headers, rows);
}

QovStatus RunNewValueQuery(GenStepContext* ctx, uint8_t** headers, int32_t* rows) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    GridFunctionSlots* t = tbl();
    QOVPool* pool = ctx->queryPool;
    const int32_t kind = qs->query->queryKind;
    const int32_t base = ns->baseCaptain;
    const int32_t N = ctx->classCount;
    const int64_t S = GetQueryStructSize(static_cast<uint32_t>(kind), ctx->stats.selection);
    int32_t R = 0;
    ostrelRecvInt(&R, base);
    const int32_t oc = GetCpnQryNumOutVars(ctx, kind);
    const int32_t H = GqSlices(ctx, kind);
    if (R < 0 || (R > 0 && (oc <= 0 || R % (oc * H) != 0))) R = -1;
    qs->rowCount = R > 0 ? R : 0;
    if (R <= 0) {
        /* nothing to answer (or a count that does not fit the query, refused at the sync point) */
        goWord(ctx, OSTREL_W_OK);
        if (headers != nullptr && rows != nullptr) {
            *headers = nullptr;
            *rows = 0;
        }
        const QovStatus st = genSyncPoint(ctx->gen, R < 0 ? GQ_S_FAILED : QOV_OK);
        return st == QOV_OK || st == GQ_S_NOMEM ? st : TWVS1_CONTROLLED_STOP;
    }
    const int32_t Rc = GetQueryRowsToClient(ctx, kind, R);
    ctx->clientRows = Rc;
    const int32_t V = rowCapacity(ctx);
    const int64_t VL = static_cast<int64_t>(V) + 1;
    const bool differ = R != Rc || kind == QK_VALUES;
    int64_t asked = 0, b = 0;
    bool failed = false;
    uint8_t* cHdr = AllocateQueryHeader(pool, qs, kind, Rc, ctx->stats.selection, &b);
    asked += b;
    failed = failed || cHdr == nullptr;
    int32_t* cLev = failed ? nullptr : AllocateQueryLevels(pool, qs, N, Rc, &b);
    asked += failed ? 0 : b;
    failed = failed || (N > 0 && cLev == nullptr);
    double** cPtr = failed ? nullptr : static_cast<double**>(poolAlloc(pool, static_cast<uint64_t>(Rc) * 8));
    asked += static_cast<int64_t>(Rc) * 8;
    failed = failed || cPtr == nullptr;
    qs->rowValues = cPtr;
    uint8_t* pHdr = cHdr;
    int32_t* pLev = cLev;
    double** pPtr = cPtr;
    if (!failed && differ) {
        pHdr = AllocateQueryHeader(pool, nullptr, kind, R, ctx->stats.selection, &b);
        asked += b;
        pLev = N > 0 ? AllocateQueryLevels(pool, nullptr, N, R, &b) : nullptr;
        asked += N > 0 ? b : 0;
        pPtr = static_cast<double**>(poolAlloc(pool, static_cast<uint64_t>(R) * 8));
        asked += static_cast<int64_t>(R) * 8;
        failed = pHdr == nullptr || (N > 0 && pLev == nullptr) || pPtr == nullptr;
    }
    double* storage = nullptr;
    if (!failed) {
        storage = static_cast<double*>(poolAllocRaw(pool, static_cast<uint64_t>(Rc) * static_cast<uint64_t>(VL) * 8));
        asked += static_cast<int64_t>(Rc) * VL * 8;
        failed = storage == nullptr;
        qs->valueStorage = storage;
    }
    if (!failed)
        for (int32_t j = 0; j < R; ++j) {
            pPtr[j] = storage + static_cast<int64_t>(j) * VL;
            pPtr[j][V] = 0.0; /* the base-case slot until the base Captain's block fills it */
        }
    ctx->setCount = oc > 0 ? R / (H * oc) : 0;
    /* the sets' instrument-variable sums, as the base Captain sends them chunk by chunk */
    const int32_t instWidth = ctx->qryInstWidth;
    if (!failed && instWidth > 0 && ctx->setCount > 0) {
        poolFree(pool, qs->instValues);
        qs->instValues = static_cast<double*>(
            poolAlloc(pool, static_cast<uint64_t>(ctx->setCount) * static_cast<uint64_t>(instWidth) * 8));
        asked += static_cast<int64_t>(ctx->setCount) * instWidth * 8;
        failed = qs->instValues == nullptr;
    }
    if (failed) {
        FreeQueryMem(ctx, 0);
        goWord(ctx, OSTREL_W_NOMEM);
        journalNoMem(ns, asked, QOV_LVL_WARN);
        return GQ_S_NOMEM;
    }
    goWord(ctx, OSTREL_W_OK);
    QovStatus st = ReceiveHeaders(ctx, ns->base.pool, base, kind, R, pHdr, pLev, ctx->setCount, N, qs);
    if (st != QOV_OK && st != GQ_S_NOMEM) {
        /* the base Captain's block does not fit the query: the two ends are out of step */
        FreeQueryMem(ctx, 0);
        return st;
    }
    int32_t Q = 0;
    ostrelRecvInt(&Q, base);
    if (Q <= 0 || Q > R || Q % (oc * H) != 0) {
        FreeQueryMem(ctx, 0);
        return GQ_S_FAILED;
    }
    /* the chunk buffers, sized by the first (largest) chunk */
    const int32_t firstQ = Q;
    double* recv = nullptr;
    int32_t* fill = nullptr;
    int32_t* baseCounts = nullptr;
    double* mtmBuf = nullptr;
    int64_t mtmCount = 0;
    QovStatus own = st;
    if (own == QOV_OK) {
        recv = static_cast<double*>(poolAllocRaw(pool, static_cast<uint64_t>(Q) * static_cast<uint64_t>(VL) * 8));
        fill = static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(Q) * 4));
        baseCounts = static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(Q) * 4));
        QovStatus ms = QOV_OK;
        mtmBuf = AllocateMtmOnlyRecvBuf(pool, kind, Q, oc, GqMtmOnlyCount(ctx), 1, &ms, &mtmCount);
        if (recv == nullptr || fill == nullptr || baseCounts == nullptr || ms != QOV_OK) {
            own = GQ_S_NOMEM;
            journalNoMem(ns, asked + static_cast<int64_t>(Q) * (VL * 8 + 8), QOV_LVL_WARN);
        }
    }
    const QovStatus sync = genSyncPoint(ctx->gen, own);
    if (sync != QOV_OK) {
        FreeQueryMem(ctx, 0);
        return sync == GQ_S_NOMEM ? GQ_S_NOMEM : TWVS1_CONTROLLED_STOP;
    }
    /* past the last sync point: a failure from here on is the General's alone */
    qs->captainsDone = 1;
    qs->rowCount = Rc;
    const QueryState saved = *qs;
    int32_t done = 0, cAt = 0, pAt = 0;
    int64_t instDone = 0;
    double* freeStore = differ ? storage + static_cast<int64_t>(R) * VL : nullptr;
    QovStatus statsStatus = QOV_OK;
    QovStatus peer = QOV_OK;
    const GeneralNode* g = ctx->gen;
    const bool perCube = perCubeLayout(ctx);
    while (Q > 0) {
        const int32_t Qc = GetQueryRowsToClient(ctx, kind, Q);
        for (int32_t k = 0; k < ns->captains; ++k) {
            const int32_t J = g->activeList != nullptr ? g->activeList[k] : k;
            if (g->activeList != nullptr && k >= ns->activeCount) break;
            if (g->active != nullptr && g->active[J] == 0) continue;
            const bool isBase = J == base;
            const int64_t stride = captainStates(ctx, J) + (isBase ? 1 : 0);
            ostrel_MPI_Recv(recv, static_cast<int64_t>(Q) * stride, t->typeDouble, J, 0, t->commWorld, nullptr);
            if (isBase) ostrel_MPI_Recv(baseCounts, Q, t->typeInt32, J, 0, t->commWorld, nullptr);
            if (isBase && instWidth > 0 && qs->instValues != nullptr) {
                const int64_t n = static_cast<int64_t>(Q / (H * oc)) * instWidth;
                if (instDone + n > static_cast<int64_t>(ctx->setCount) * instWidth) {
                    peer = GQ_S_FAILED;
                } else {
                    ostrel_MPI_Recv(qs->instValues + instDone, n, t->typeDouble, J, 0, t->commWorld, nullptr);
                    instDone += n;
                }
            }
            for (int32_t j = 0; j < Q; ++j) {
                if (isBase) {
                    const double cnt = baseCounts[j];
                    if (ns->captains > 1) wrDouble(pHdr + (static_cast<int64_t>(pAt) + j) * S, HDR_ROWCOUNT, cnt);
                    if (static_cast<int64_t>(cAt) + j < Rc)
                        wrDouble(cHdr + (static_cast<int64_t>(cAt) + j) * S, HDR_ROWCOUNT, cnt);
                }
                /*
                ** the Captain's states follow the earlier Captains'; the base Captain's base case
                ** goes to the row's end, with rows laid out per cube right after the row's states
                */
                const int64_t width = isBase ? stride - 1 : stride;
                const int32_t cube = perCube ? rdInt(pHdr + (static_cast<int64_t>(pAt) + j) * S, HDR_CUBE) : 0;
                const int64_t states = perCube ? captainCubeStates(ctx, J, cube) : width;
                const int64_t basePos = perCube ? cubeRowStates(ctx, cube) : V;
                if (states < 0 || states > width || fill[j] + states > basePos || basePos > V) {
                    peer = GQ_S_FAILED;
                    continue;
                }
                memcpy(pPtr[pAt + j] + fill[j], recv + j * stride, static_cast<size_t>(states) * 8);
                if (isBase) pPtr[pAt + j][basePos] = recv[j * stride + states];
                fill[j] += static_cast<int32_t>(states);
            }
            if (isBase && mtmBuf != nullptr) {
                int32_t m = 0;
                ostrelRecvInt(&m, J);
                if (m < 0 || m > mtmCount) {
                    peer = GQ_S_FAILED;
                    m = 0;
                }
                ostrel_MPI_Recv(mtmBuf, m, t->typeDouble, J, 0, t->commWorld, nullptr);
            }
        }
        if (peer == QOV_OK) {
            /* a chunk of a cube whose base cells' instrument identifier is in the set holds presummed rows */
            GqMarkBaseCells(ctx);
            const QovStatus d = DistributeRows(ctx, S, differ ? 1 : 0, Qc, freeStore,
                                               cLev != nullptr ? cLev + static_cast<int64_t>(cAt) * N : nullptr,
                                               cHdr + static_cast<int64_t>(cAt) * S, cPtr + cAt,
                                               pLev != nullptr ? pLev + static_cast<int64_t>(pAt) * N : nullptr,
                                               pHdr + static_cast<int64_t>(pAt) * S, pPtr + pAt, nullptr, VL, mtmBuf);
            if (d != QOV_OK && statsStatus == QOV_OK) statsStatus = d;
            qs->rowCount = Qc;
            qs->rowValues = cPtr + cAt;
            qs->levels = cLev;
            SetQueryHeader(qs, kind, cHdr + static_cast<int64_t>(cAt) * S);
            const QovStatus cs = d == QOV_OK ? chunkStatistics(ctx, kind, V) : QOV_OK;
            if (cs != QOV_OK && statsStatus == QOV_OK) statsStatus = cs;
            GqClearBaseCellMarks(ctx);
        }
        cAt += Qc;
        pAt += Q;
        if (differ) freeStore += static_cast<int64_t>(Qc - Q) * VL;
        done += Q;
        if (done < R) {
            ostrelRecvInt(&Q, base);
            if (Q <= 0 || Q > firstQ || Q > R - done) {
                peer = GQ_S_FAILED;
                Q = 0;
            }
        } else {
            Q = 0;
        }
        memset(fill, 0, static_cast<size_t>(firstQ) * 4);
    }
    *qs = saved;
    poolFree(pool, recv);
    poolFree(pool, fill);
    poolFree(pool, baseCounts);
    poolFree(pool, mtmBuf);
    if (headers != nullptr && rows != nullptr) {
        *headers = pHdr;
        *rows = R;
    }
    /* a Captain out of step: where the Captains are is not known */
    if (peer != QOV_OK) {
        qs->captainsDone = 0;
        return peer;
    }
    return statsStatus;
}

/* ------------------------------------------- Shared with the statistics path */

int32_t GqRowCapacity(const GenStepContext* ctx) { return rowCapacity(ctx); }

int32_t GqCaptainStates(const GenStepContext* ctx, int32_t rank) { return captainStates(ctx, rank); }

bool GqPerCubeLayout(const GenStepContext* ctx) { return perCubeLayout(ctx); }

int32_t GqCaptainCubeStates(const GenStepContext* ctx, int32_t rank, int32_t cube) {
    return captainCubeStates(ctx, rank, cube);
}

int32_t GqCubeRowStates(const GenStepContext* ctx, int32_t cube) { return cubeRowStates(ctx, cube); }

QovStatus GqMakeCubeRowTable(GenStepContext* ctx) { return makeCubeRowTable(ctx); }

int32_t GqBaseCellInstInSet(const GenStepContext* ctx, const int32_t* classIndex, int32_t cube) {
    if (ctx->cubeInstVar == nullptr || classIndex == nullptr || cube < 0 || cube >= ctx->stats.cubeMarks) return 0;
    const int32_t v = ctx->cubeInstVar[cube];
    return v >= 0 && v < ctx->classCount && classIndex[v] != -2 ? 1 : 0;
}

int32_t GqMarkBaseCells(GenStepContext* ctx) {
    StatsGenRecord& r = ctx->stats;
    r.anyMark = 0;
    if (r.baseCellMarks == nullptr || ctx->qs == nullptr) return 0;
    const int32_t* classIndex = crosLink<int32_t>(ctx->qs->query, CROS_CLASSIDX);
    for (int32_t c = 0; c < r.cubeMarks; ++c) {
        r.baseCellMarks[c] = GqBaseCellInstInSet(ctx, classIndex, c);
        if (r.baseCellMarks[c] != 0) r.anyMark = 1;
    }
    return r.anyMark;
}

void GqClearBaseCellMarks(GenStepContext* ctx) {
    StatsGenRecord& r = ctx->stats;
    if (r.baseCellMarks != nullptr) memset(r.baseCellMarks, 0, sizeof(int32_t) * static_cast<size_t>(r.cubeMarks));
    r.anyMark = 0;
}
void GqGoWord(const GenStepContext* ctx, int32_t word) { goWord(ctx, word); }
void GqAnnounce(GenStepContext* ctx) { announce(ctx); }

QovStatus GqCountValueRows(GenStepContext* ctx, int32_t V) { return chunkStatistics(ctx, QK_VALUES, V); }
