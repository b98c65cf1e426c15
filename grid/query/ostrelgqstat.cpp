/*
** The statistics side of the General's query service (module ostrelgq):
** the by-state statistics path, the statistics tree and the statistics
** body of the answer. GenRunNewQueryByState and SendQueryToClient call it.
*/
#include "grid/query/ostrelgqstat.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "qov/kernel.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/ostrelgqpos.h"
#include "grid/pricing/qovrskconst.h"
#include "grid/query/ostrelgqpost.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstvar.h"
#include "support/qovext.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

constexpr int32_t kGoOn = OSTREL_W_OK;       /* 8806 */
constexpr int32_t kGiveUp = OSTREL_W_NOMEM;  /* 8810 */

void* zalloc(QOVPool* pool, uint64_t bytes, int64_t* asked) {
    *asked += static_cast<int64_t>(bytes);
    if (pool == nullptr || bytes == 0) return nullptr;
    return qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO);
}

/* The header and level arrays of rows rows (the query state's own when qs is given); asked grows by their bytes. */
bool rowArrays(QOVPool* pool, QueryState* qs, int32_t kind, int32_t rows, const StatsSelection* sel, int32_t N,
               uint8_t** headers, int32_t** levels, int64_t* asked) {
    int64_t bytes = 0;
    *headers = AllocateQueryHeader(pool, qs, kind, rows, sel, &bytes);
    *asked += bytes;
    bytes = 0;
    *levels = AllocateQueryLevels(pool, qs, N, rows, &bytes);
    *asked += bytes;
    return *headers != nullptr && (*levels != nullptr || N == 0);
}

void release(QOVPool* pool, void* p) {
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

/* A sync point's status as the query path returns it: out of memory stays, any other failure stops. */
QovStatus syncVerdict(QovStatus st) { return st == QOV_OK || st == GQ_S_NOMEM ? st : TWVS1_CONTROLLED_STOP; }

void noMemLine(NodeState* ns, int64_t asked) {
    if (ns->taskJnl == nullptr) return;
    if (asked > 0)
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(1), static_cast<long long>(asked));
    else
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(2));
}

/* The blocks of one statistics query: what a chunk is received into and joined in. */
struct StatChunks {
    uint8_t* cHeaders = nullptr;     /* Rc client headers (the QueryState's) */
    int32_t* cLevels = nullptr;      /* Rc x N client levels (the QueryState's) */
    uint8_t* pHeaders = nullptr;     /* R Captain-row headers (the client's when rows do not differ) */
    int32_t* pLevels = nullptr;
    double** cRows = nullptr;        /* Rc client row pointers (the QueryState's) */
    double** pRows = nullptr;        /* N Captain row pointers (the client's when rows do not differ) */
    int32_t* fill = nullptr;         /* N fill counters */
    double* storage = nullptr;       /* M rows of V + 1 doubles (the QueryState's) */
    double* freeStorage = nullptr;   /* rows after the first N, for client rows of their own */
    double** cAt = nullptr;          /* the chunk's first client row pointer (keep-all: advances per chunk) */
    double** pAt = nullptr;          /* the chunk's first Captain row pointer (likewise) */
    double* freeAt = nullptr;        /* the chunk's free storage (likewise) */
    double* recv = nullptr;          /* Q rows of V + 1 doubles */
    int32_t* baseCounts = nullptr;   /* Q row counts of the base Captain */
    double* extra = nullptr;         /* K x L extra-sample values of a chunk, or none */
    int32_t extraWidth = 0;          /* L */
    int32_t extraSets = 0;           /* K */
    double* mtmOnly = nullptr;       /* values of the mark-to-market-only variables, or none */
    int64_t mtmCount = 0;            /* doubles of mtmOnly */
};

/* The Captain's state count, the base Captain's block one value more. */
int32_t blockLength(const GenStepContext* ctx, int32_t rank) {
    return GqCaptainStates(ctx, rank) + (rank == ctx->gen->node->baseCaptain ? 1 : 0);
}

/*
** Receive one chunk of Q rows from every active Captain and join the
** blocks into the Captain rows. A count that breaks the chunk's bounds
** gives TWVS1_CONTROLLED_STOP; a failed extra-sample block GQ_S_NOMEM.
*/
QovStatus receiveChunk(GenStepContext* ctx, StatChunks* c, int32_t Q, int32_t kind, int64_t S, uint8_t* cHdr,
                       uint8_t* pHdr, int32_t instWidth, int32_t sliceRows, int64_t* instDone, int64_t V) {
    NodeState* ns = ctx->gen->node;
    GridFunctionSlots* t = ostrelTable();
    QOVPool* pool = ctx->queryPool;
    QovStatus status = QOV_OK;
    const bool perCube = GqPerCubeLayout(ctx);
    for (int32_t a = 0; a < ns->activeCount; ++a) {
        const int32_t J = ctx->gen->activeList[a];
        if (!ctx->gen->active[J]) continue;
        const bool base = J == ns->baseCaptain;
        const int32_t len = blockLength(ctx, J);
        QovStatus st = ostrel_MPI_Recv(c->recv, static_cast<int64_t>(Q) * len, t->typeDouble, J, 0, t->commWorld, nullptr);
        if (st != QOV_OK) return TWVS1_CONTROLLED_STOP;
        if (base) {
            if (ostrel_MPI_Recv(c->baseCounts, Q, t->typeInt32, J, 0, t->commWorld, nullptr) != QOV_OK)
                return TWVS1_CONTROLLED_STOP;
            if (instWidth > 0 && ctx->qs->instValues != nullptr) {
                const int64_t n = static_cast<int64_t>(Q / sliceRows) * instWidth;
                if (ostrel_MPI_Recv(ctx->qs->instValues + *instDone, n, t->typeDouble, J, 0, t->commWorld, nullptr) !=
                    QOV_OK)
                    return TWVS1_CONTROLLED_STOP;
                *instDone += n;
            }
        }
        for (int32_t j = 0; j < Q; ++j) {
            if (base) {
                const double count = static_cast<double>(c->baseCounts[j]);
                std::memcpy(cHdr + j * S + HDR_ROWCOUNT, &count, 8);
                if (ns->captains > 1) std::memcpy(pHdr + j * S + HDR_ROWCOUNT, &count, 8);
            }
            /*
            ** the Captain's states follow the earlier Captains'; the base Captain's base case goes
            ** to the row's end, with rows laid out per cube right after the row's states
            */
            const int32_t width = base ? len - 1 : len;
            int32_t cube = 0;
            std::memcpy(&cube, pHdr + j * S + HDR_CUBE, 4);
            const int32_t states = perCube ? GqCaptainCubeStates(ctx, J, cube) : width;
            const int64_t basePos = perCube ? GqCubeRowStates(ctx, cube) : V;
            if (states < 0 || states > width || c->fill[j] + states > basePos || basePos > V)
                return TWVS1_CONTROLLED_STOP;
            const double* from = c->recv + static_cast<int64_t>(j) * len;
            std::memcpy(c->pAt[j] + c->fill[j], from, static_cast<size_t>(states) * sizeof(double));
            if (base) c->pAt[j][basePos] = from[states];
            c->fill[j] += states;
        }
        if (base && kind == QK_STATISTICS) {
            int32_t L = 0, K = 0;
            if (ostrelRecvInt(&L, J) != QOV_OK || ostrelRecvInt(&K, J) != QOV_OK) return TWVS1_CONTROLLED_STOP;
            if (L > 0 && K > 0) {
                /* a set's statistics per cube of the run, one block per set of the chunk; anything else is read and refused */
                const int32_t cubes = ns->base.cubeCount > ns->logicalCubes ? (ns->base.cubeCount > 0 ? ns->base.cubeCount : 1) : (ns->logicalCubes > 0 ? ns->logicalCubes : 1);
                const bool fits = L % 3 == 0 && L / 3 <= cubes && K == Q / sliceRows;
                int64_t asked = 0;
                release(pool, c->extra);
                c->extra = fits ? static_cast<double*>(zalloc(pool, static_cast<uint64_t>(K) * L * sizeof(double), &asked)) : nullptr;
                for (int32_t k = 0; k < K; ++k) {
                    double* dst = c->extra ? c->extra + static_cast<int64_t>(k) * L : nullptr;
                    QovStatus rs = QOV_OK;
                    qovrSendRecvBcast(dst, L, t->typeDouble, J, ns->ownRank, t->commWorld, ns->ownRank, &rs);
                    if (rs != QOV_OK && rs != OSTREL_S_NULLBUF) return TWVS1_CONTROLLED_STOP;
                }
                if (!fits) {
                    if (ns->taskJnl != nullptr)
                        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                         L"The base Captain's instrument statistics (%d sets of %d values) do not fit the query.", 0, K, L);
                    status = GQ_S_FAILED;
                } else if (c->extra == nullptr) {
                    status = GQ_S_NOMEM;
                }
                c->extraWidth = L;
                c->extraSets = K;
            }
        }
        if (base && c->mtmOnly != nullptr) {
            int32_t m = 0;
            if (ostrelRecvInt(&m, J) != QOV_OK || m < 0 || m > c->mtmCount) return TWVS1_CONTROLLED_STOP;
            if (ostrel_MPI_Recv(c->mtmOnly, m, t->typeDouble, J, 0, t->commWorld, nullptr) != QOV_OK)
                return TWVS1_CONTROLLED_STOP;
        }
    }
    return status;
}

/*
** The summary fold of a chunk of base-cell rows. Each Captain's block of a
** row of a marked cube opens with its presummed block (count, minimum,
** maximum, sum, sum of squares, sum of squares of the profit and loss over
** its states); every later Captain's block is folded into the first's, so
** that the row's first six values cover all states. Rows flagged 0x20000
** or 0x1000 hold values, not blocks, and are left alone. A block that
** counted nothing offers no minimum or maximum; a missing field stays
** missing; sums reaching half the largest double saturate at the largest.
*/
void foldCellSummaries(GenStepContext* ctx, double* const* rows, const uint8_t* headers, int32_t Q, int64_t S) {
    const NodeState* ns = ctx->gen->node;
    const StatsGenRecord& marks = ctx->stats;
    const int32_t cubes = ostrelLogicalCubes(ns);
    const int32_t V = GqRowCapacity(ctx);
    for (int32_t j = 0; j < Q; ++j) {
        const uint8_t* h = headers + j * S;
        int32_t flags = 0, cube = 0;
        std::memcpy(&flags, h + STATS_HDR_FLAGS, 4);
        std::memcpy(&cube, h + HDR_CUBE, 4);
        if ((flags & (0x20000 | 0x1000)) != 0) continue;
        if (cubes >= 2 && (cube < 0 || cube >= marks.cubeMarks || marks.baseCellMarks[cube] == 0)) continue;
        double* v = rows[j];
        int64_t o = 0;
        bool first = true;
        for (int32_t a = 0; a < ns->activeCount; ++a) {
            const int32_t J = ctx->gen->activeList[a];
            if (!ctx->gen->active[J]) continue;
            /* with rows laid out per cube a Captain's block of the row is its share of the row's cube */
            const int32_t states = GqCaptainCubeStates(ctx, J, cube);
            if (states < 0) break;
            if (!first && states >= 6 && o + 6 <= V) {
                const double* b = v + o;
                const bool mine = v[0] != 0, theirs = b[0] != 0;
                for (int32_t k = 0; k < 6; ++k) {
                    double& x = v[k];
                    const double y = b[k];
                    if (x != x || y != y) {
                        x = qovstatsMissing();
                    } else if (k == 0) {
                        x += y;
                    } else if (k == 1 || k == 2) {
                        if (!theirs) continue;
                        x = !mine || (k == 1 ? y < x : y > x) ? y : x;
                    } else {
                        x = qovrskCapAdd(x, y);
                    }
                }
            }
            o += states;
            first = false;
        }
    }
}

}  // namespace

QovStatus RunNewStatQuery(GenStepContext* ctx, uint8_t** outHeaders, int32_t* outRows) {
    NodeState* ns = ctx->gen->node;
    QueryState* qs = ctx->qs;
    QOVPool* pool = ctx->queryPool;
    const int32_t kind = crosInt(qs->query, CROS_KIND);
    const StatsSelection* sel = ctx->stats.selection;
    const int32_t N = ctx->classCount;
    const int32_t baseCap = ns->baseCaptain;

    /* 1-2: the Captain rows and the client rows */
    int32_t R = 0;
    if (ostrelRecvInt(&R, baseCap) != QOV_OK || R < 0) R = -1;
    const int32_t H = GqSlices(ctx, kind);
    const int32_t Ocpn = GetCpnQryNumOutVars(ctx, kind);
    if (R > 0 && (H < 1 || Ocpn < 1 || R % (H * Ocpn) != 0)) R = -1;
    qs->rowCount = R > 0 ? R : 0;
    if (R < 0) {
        /* a count that does not fit the query: the Captains give the query up at their go word */
        GqGoWord(ctx, kGiveUp);
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The base Captain's row count does not fit the query.", 0);
        return GQ_S_FAILED;
    }
    const int32_t Rc = R > 0 ? GetQueryRowsToClient(ctx, kind, R) : 0;
    ctx->clientRows = Rc;
    if (R == 0) {
        GqGoWord(ctx, kGoOn);
        if (outHeaders && outRows) {
            *outHeaders = nullptr;
            *outRows = 0;
        }
        return syncVerdict(genSyncPoint(ctx->gen, QOV_OK));
    }

    int64_t asked = 0;
    StatChunks c;
    const int64_t S = GetQueryStructSize(static_cast<uint32_t>(kind), sel);
    const bool differ = R != Rc;
    /* 3: header and level arrays */
    bool ok = rowArrays(pool, qs, kind, Rc, sel, N, &c.cHeaders, &c.cLevels, &asked);
    if (ok && differ) {
        ok = rowArrays(pool, nullptr, kind, R, sel, N, &c.pHeaders, &c.pLevels, &asked);
    } else {
        c.pHeaders = c.cHeaders;
        c.pLevels = c.cLevels;
    }
    /* the query context's contribution areas, made once for the session (node pool) */
    if (ok && ctx->stats.contrib[0] == nullptr) {
        auto* areas = static_cast<ContribArea*>(zalloc(ns->base.pool, 2 * sizeof(ContribArea), &asked));
        const int64_t E = static_cast<int64_t>(GetClientQryNumOutVars(ctx, QK_STATISTICS)) * GqSlices(ctx, QK_STATISTICS);
        ok = areas != nullptr &&
             ContVarInitialize(&areas[0], &areas[1], ns->options.runType, ns->base.pool, E, GqRowCapacity(ctx),
                               GqDeltaNormalFactors(ns)) == 0;
        if (areas != nullptr && ok) {
            ctx->stats.contrib[0] = &areas[0];
            ctx->stats.contrib[1] = &areas[1];
        }
    }
    /* 4-5: sets and the instrument-variable buffer */
    const int32_t G = R / (H * Ocpn);
    ctx->setCount = G;
    const int32_t instWidth = ctx->qryInstWidth;
    if (ok && instWidth > 0 && G > 0) {
        /* the sets of a batch keep pointing at their batch's sums: those stay until the query pool goes */
        if (ctx->batchInProgress == 0) release(pool, qs->instValues);
        qs->instValues = static_cast<double*>(zalloc(pool, static_cast<uint64_t>(G) * instWidth * sizeof(double), &asked));
        ok = qs->instValues != nullptr;
    }
    if (!ok) {
        /* the Captains wait for the go word: they learn of it there */
        FreeQueryMem(ctx, 0);
        GqGoWord(ctx, kGiveUp);
        noMemLine(ns, asked);
        return GQ_S_NOMEM;
    }
    /* 6-8: go, headers, first chunk count */
    GqGoWord(ctx, kGoOn);
    /*
    ** The sets' key values go where the value path keeps them, in the
    ** node's pool: a post-variable query's second pass keeps them while the
    ** query pool is made afresh, and they must not die with the old one.
    */
    QovStatus failure = ReceiveHeaders(ctx, ns->base.pool, baseCap, kind, R, c.pHeaders, c.pLevels, G, N, qs);
    int32_t Q = 0;
    if (ostrelRecvInt(&Q, baseCap) != QOV_OK) failure = TWVS1_CONTROLLED_STOP;
    /* a chunk holds whole sets: a count that does not breaks the exchange */
    const int32_t setRows = H * Ocpn;
    if (Q < 0 || Q > R || Q % setRows != 0) failure = TWVS1_CONTROLLED_STOP;

    /* 9: the chunk buffers, sized for the first (largest) chunk */
    const int64_t V = GqRowCapacity(ctx);
    const int64_t VL = V + 1;
    int32_t Qc = failure == QOV_OK && Q > 0 ? GetQueryRowsToClient(ctx, kind, Q) : 0;
    const int32_t firstQ = Q;
    /* keep-all: every row's vector stays for the answer (delta-normal rows sent with their sensitivities) */
    const bool keepAll = GqKeepsAllRows(ctx);
    if (failure == QOV_OK && Q > 0) {
        const int32_t rowsN = keepAll ? R : Q, rowsM = keepAll ? Rc : Qc;
        c.cRows = static_cast<double**>(zalloc(pool, static_cast<uint64_t>(Rc) * sizeof(double*), &asked));
        c.pRows = differ ? static_cast<double**>(zalloc(pool, static_cast<uint64_t>(rowsN) * sizeof(double*), &asked))
                         : c.cRows;
        c.fill = static_cast<int32_t*>(zalloc(pool, static_cast<uint64_t>(rowsN) * sizeof(int32_t), &asked));
        c.storage = static_cast<double*>(zalloc(pool, static_cast<uint64_t>(rowsM) * VL * sizeof(double), &asked));
        c.recv = static_cast<double*>(zalloc(pool, static_cast<uint64_t>(Q) * VL * sizeof(double), &asked));
        c.baseCounts = static_cast<int32_t*>(zalloc(pool, static_cast<uint64_t>(Q) * sizeof(int32_t), &asked));
        if (c.cRows && c.pRows && c.fill && c.storage && c.recv && c.baseCounts) {
            qs->rowValues = c.cRows;
            qs->valueStorage = c.storage;
            for (int32_t j = 0; j < rowsN; ++j) {
                c.pRows[j] = c.storage + j * VL;
                c.pRows[j][V] = 0.0;
            }
            c.freeStorage = differ ? c.storage + rowsN * VL : nullptr;
            c.cAt = c.cRows;
            c.pAt = c.pRows;
            c.freeAt = c.freeStorage;
        } else {
            failure = GQ_S_NOMEM;
        }
        QovStatus ms = QOV_OK;
        c.mtmOnly = AllocateMtmOnlyRecvBuf(pool, kind, Q, Ocpn, GqMtmOnlyCount(ctx), 1, &ms, &c.mtmCount);
        asked += c.mtmCount * static_cast<int64_t>(sizeof(double));
        if (failure == QOV_OK && ms != QOV_OK) failure = GQ_S_NOMEM;
    }
    /* 10: the Captains have sized their buffers; a failure here is everyone's */
    const QovStatus sync = genSyncPoint(ctx->gen, failure == TWVS1_CONTROLLED_STOP ? GQ_S_FAILED : failure);
    if (sync != QOV_OK || failure != QOV_OK) {
        if (failure == GQ_S_NOMEM) {
            FreeQueryMem(ctx, 0);
            noMemLine(ns, asked);
        }
        return failure == GQ_S_NOMEM ? GQ_S_NOMEM : syncVerdict(sync != QOV_OK ? sync : failure);
    }

    /* 11: the record describes all client rows once the chunks are done */
    qs->captainsDone = 1;
    qs->rowCount = Rc;
    const QueryState whole = *qs;
    QovStatus statsStatus = QOV_OK;
    uint8_t* cHdr = c.cHeaders;
    uint8_t* pHdr = c.pHeaders;
    int32_t* cLev = c.cLevels;
    int32_t* pLev = c.pLevels;
    int64_t instDone = 0;
    int32_t done = 0;
    QovStatus broken = QOV_OK;
    /* 12: chunk by chunk */
    while (Q > 0) {
        QovStatus st = receiveChunk(ctx, &c, Q, kind, S, cHdr, pHdr, instWidth, setRows, &instDone, V);
        if (st == TWVS1_CONTROLLED_STOP) {
            broken = st;
            break;
        }
        /* 12.2-12.3: the base-cell marks of the chunk and the fold of its Captains' presummed blocks */
        if (st == QOV_OK && GqMarkBaseCells(ctx) != 0) foldCellSummaries(ctx, c.pAt, pHdr, Q, S);
        if (st == QOV_OK)
            st = DistributeRows(ctx, S, differ ? 1 : 0, Qc, c.freeAt, cLev, cHdr, c.cAt, pLev, pHdr, c.pAt, c.extra, VL,
                                c.mtmOnly, c.extraWidth, c.extraSets);
        release(pool, c.extra);
        c.extra = nullptr;
        if (st == QOV_OK) {
            qs->rowCount = Qc;
            qs->rowValues = c.cAt;
            qs->statHeaders = cHdr;
            qs->levels = cLev;
            st = static_cast<QovStatus>(ComputeStatistics(ctx, qs));
        }
        if (st != QOV_OK && statsStatus == QOV_OK) statsStatus = st;
        GqClearBaseCellMarks(ctx);
        cHdr += Qc * S;
        pHdr += static_cast<int64_t>(Q) * S;
        cLev += static_cast<int64_t>(Qc) * N;
        pLev += static_cast<int64_t>(Q) * N;
        if (keepAll) {
            c.cAt += Qc;
            c.pAt += Q;
            if (c.freeAt != nullptr) c.freeAt += static_cast<int64_t>(Qc - Q) * VL;
        }
        done += Q;
        std::memset(c.fill, 0, static_cast<size_t>(firstQ) * sizeof(int32_t));
        Q = 0;
        if (done < R) {
            if (ostrelRecvInt(&Q, baseCap) != QOV_OK || Q <= 0 || Q > firstQ || Q > R - done || Q % setRows != 0) {
                broken = TWVS1_CONTROLLED_STOP;
                break;
            }
            Qc = GetQueryRowsToClient(ctx, kind, Q);
        }
    }
    /* 14: the record as it stands for all rows; the chunk buffers go */
    *qs = whole;
    release(pool, c.recv);
    release(pool, c.fill);
    release(pool, c.baseCounts);
    release(pool, c.mtmOnly);
    if (differ) {
        release(pool, c.pRows);
        if (outHeaders == nullptr) release(pool, c.pHeaders);
    }
    if (broken != QOV_OK) return broken;
    if (outHeaders && outRows) {
        *outHeaders = c.pHeaders;
        *outRows = R;
    }
    return statsStatus;
}

/* ====================================================== Statistics tree */

namespace {

constexpr double kMostNegative = -1.7976931348623157e308;  /* a missing sort value: first in ascending order */

/* Bytes of one set node with room for K bytes of key text. */
int64_t setNodeBytes(int32_t K) {
    const int64_t text = K > static_cast<int32_t>(sizeof(SetNode::keyText)) ? K : sizeof(SetNode::keyText);
    return (static_cast<int64_t>(offsetof(SetNode, keyText)) + text + 7) / 8 * 8;
}

/* What orders the sets of one statistics tree. */
struct StatOrder {
    int32_t byValue;      /* 1: by the sort value of a statistic */
    int32_t keyed;        /* 1: by the key text (sets carry keys) */
    int32_t K;            /* key bytes per set */
    int32_t slot;         /* statistic of the sort row (byValue) */
    int32_t rowInSet;     /* the sort row within a set (byValue) */
    int32_t absolute;     /* 1: by the absolute value */
    int64_t rowBytes;     /* bytes of one statistics row */
    int32_t selected;     /* statistics a row holds */
    int32_t byBenchmark;          /* 1: by a benchmark variable (byValue) */
    const NodeState* node;        /* whose tables hold it */
    int32_t benchVar;             /* its number among the tables' values */
    int32_t byComputed;           /* 1: by a computed column (byValue) */
    int32_t computedVar;          /* its number */
    int32_t computedElement;      /* its element (a per-scenario column's market state) */
    int32_t computedText;         /* its length when it holds text: the sets are ordered by that text */
    NodeState* computedNode;      /* whose columns they are */
    int32_t byInst;               /* 1: by a selected instrument variable (byValue) */
    int32_t instCol;              /* its place in the selection */
    int32_t instCube;             /* the logical cube of its sums */
    const GenStepContext* ctx;    /* whose selection it is */
};

/* The sort value of a set: statistic slot of its sort row, or its benchmark value; missing first, then by value (or magnitude). */
double sortValueOf(const StatOrder& o, const SetNode* n) {
    double v = std::numeric_limits<double>::quiet_NaN();
    if (o.byBenchmark != 0) {
        v = GqBenchmarkSortValue(o.node, n->benchmark, o.benchVar);
    } else if (o.byComputed != 0) {
        v = GqComputedSortValue(o.computedNode, n->computed, o.computedVar, o.computedElement);
    } else if (o.byInst != 0) {
        v = GqInstSortValue(o.ctx, n->instValues, o.instCol, o.instCube);
    } else if (o.slot < o.selected) {
        std::memcpy(&v, n->rows + o.rowInSet * o.rowBytes + STATS_HDR_BYTES + 8 * o.slot, 8);
    }
    if (v != v) return kMostNegative;
    return o.absolute ? std::fabs(v) : v;
}

/* Insert n; a set whose key the tree holds already goes right behind the resident one. */
void insertSet(QoveavlExt* avl, QoveavlTree* t, SetNode* n) {
    auto* resident = static_cast<SetNode*>(avl->insert(t, n));
    if (resident != nullptr && resident != n) {
        n->chain = resident->chain;
        resident->chain = n;
    }
}

/* The order of the query's statistics tree; -1 when a sort field is out of range. */
int32_t statOrderOf(GenStepContext* ctx, QueryState* qs, int32_t sortByValue, int32_t O, int32_t H, StatOrder* o) {
    const OSTREL_CROSINFO* q = qs->query;
    const StatsSelection* sel = ctx->stats.selection;
    *o = StatOrder{};
    o->K = qs->keyBytes;
    o->keyed = crosInt(q, CROS_KEYCOUNT) != 0 && o->K > 0 ? 1 : 0;
    o->rowBytes = GetStatsOneAggrSize(sel);
    o->selected = GetNumSelectedStats(sel);
    if (!sortByValue) return 0;
    o->byValue = 1;
    const int32_t source = crosInt(q, CROS_SORTSRC);
    const int32_t stat = crosInt(q, CROS_SORTSTAT);
    const int32_t total = GetNumTotalStats(sel);
    if (source == 1) {
        /* the sets' sums of a selected instrument variable */
        o->byInst = 1;
        o->ctx = ctx;
        o->instCol = crosInt(q, CROS_SORTVAR);
        o->instCube = crosInt(q, CROS_ADHOCCUBE);
        o->absolute = crosInt(q, CROS_ABSOLUTE) == 1 ? 1 : 0;
        return o->instCol >= 0 && o->instCol < ctx->instSelCount ? 0 : -1;
    }
    if (source == 2) {
        o->byComputed = 1;
        o->computedNode = ctx->gen->node;
        o->computedVar = crosInt(q, CROS_SORTVAR);
        o->computedElement = crosInt(q, CROS_ELEMENT);
        o->computedText = GqComputedSortText(o->computedNode, nullptr, o->computedVar, 0, nullptr);
        o->absolute = crosInt(q, CROS_ABSOLUTE) == 1 ? 1 : 0;
        return o->computedText < 0 ? -1 : 0;
    }
    if (source == 3) {
        /* the sets' benchmark rows came with the answer's post-processing; without tables every set sorts as missing */
        o->byBenchmark = 1;
        o->node = ctx->gen->node;
        o->benchVar = crosInt(q, CROS_SORTVAR);
        o->absolute = crosInt(q, CROS_ABSOLUTE) == 1 ? 1 : 0;
        return 0;
    }
    if (stat >= total) return -1;
    o->slot = stat >= 0 ? stat : ST_VALUE;
    o->absolute = crosInt(q, CROS_ABSOLUTE) == 1 ? 1 : 0;
    int32_t slice = crosInt(q, CROS_SLICE);
    if (slice < 0 || slice >= H) slice = 0;
    int32_t i = 0;
    const int32_t var = crosInt(q, CROS_SORTVAR);
    for (int32_t k = 0; k < O && k < qs->rowCount; ++k) {
        int32_t idx;
        std::memcpy(&idx, qs->statHeaders + k * o->rowBytes + STATS_HDR_OUTVAR, 4);
        if (idx == var) {
            i = k;
            break;
        }
    }
    o->rowInSet = slice * O + i;
    return 0;
}

}  // namespace

QoveavlTree* GenCreateStatAVL(GenStepContext* ctx, QueryState* qs, int32_t sortByValue, QoveavlTree* tree) {
    QOVHandle* h = Exported_QOVHandle;
    const int32_t kind = crosInt(qs->query, CROS_KIND);
    const int32_t O = GetClientQryNumOutVars(ctx, kind);
    const int32_t H = GqSlices(ctx, kind);
    if (O < 1 || H < 1) return nullptr;
    if (ctx->avl == nullptr && h != nullptr)
        ctx->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    QoveavlExt* avl = ctx->avl;
    if (avl == nullptr) return nullptr;
    StatOrder o;
    if (statOrderOf(ctx, qs, sortByValue, O, H, &o) != 0) return nullptr;
    QoveavlKeyDesc d{};
    if (o.computedText > 0) {
        d.keyLength = o.computedText;
        d.keyOffset = static_cast<int32_t>(offsetof(SetNode, keyText));
        d.keyType = QOVEAVL_KEY_BYTES;
    } else if (!o.byValue && o.keyed) {
        d.keyLength = o.K;
        d.keyOffset = static_cast<int32_t>(offsetof(SetNode, keyText));
        d.keyType = QOVEAVL_KEY_BYTES;
    } else {
        /* a sort value, or the zero word that chains every set of a query without keys */
        d.keyLength = 1;
        d.keyOffset = static_cast<int32_t>(offsetof(SetNode, sortValue));
        d.keyType = QOVEAVL_KEY_DOUBLE;
    }
    d.flag = 1;
    const int32_t* classIndex = crosLink<int32_t>(qs->query, CROS_CLASSIDX);

    if (qs->prevOrder != nullptr) {
        /* re-sort: every node moves from the set-aside tree into one of the current order */
        QoveavlTree* t = avl->create(avl, &d, 0, L"GenStatAVL");
        if (t == nullptr) return nullptr;
        QoveavlTree* old = qs->prevOrder;
        const int32_t oldPlace = qs->prevOrderKeyPlace;
        for (auto* n = static_cast<SetNode*>(avl->first(old)); n != nullptr; n = static_cast<SetNode*>(avl->first(old))) {
            avl->remove(old, reinterpret_cast<uint8_t*>(n) + oldPlace);
            while (n != nullptr) {
                SetNode* next = n->chain;
                n->chain = nullptr;
                n->links[0] = n->links[1] = nullptr;
                /* the text field holds the key text again, or the ordering column's text */
                if (o.computedText > 0)
                    GqComputedSortText(o.computedNode, n->computed, o.computedVar, o.computedElement, n->keyText);
                else if (!o.byValue && o.keyed && n->keyValues != nullptr)
                    GqKeyText(ctx, classIndex, n->keyValues, o.K, n->keyText);
                n->sortValue = o.byValue ? sortValueOf(o, n) : 0.0;
                insertSet(avl, t, n);
                n = next;
            }
        }
        avl->destroy(old);
        qs->prevOrder = nullptr;
        qs->prevOrderRows = 0;
        qs->orderKeyPlace = d.keyOffset;
        return t;
    }

    const int64_t setRows = static_cast<int64_t>(O) * H;
    const int32_t G = static_cast<int32_t>(qs->rowCount / setRows);
    QoveavlTree* t = tree;
    if (t == nullptr) {
        t = avl->create(avl, &d, 0, L"GenStatAVL");
        if (t == nullptr) return nullptr;
    }
    /* room for the key text and for the longest character computed column a re-sort may order by */
    const int32_t room = GqComputedTextRoom(ctx->gen->node);
    const int64_t nodeBytes = setNodeBytes(o.K > room ? o.K : room);
    auto* block = static_cast<uint8_t*>(
        G > 0 ? qovmAllocTracker(__FILE__, __LINE__, ctx->queryPool, static_cast<uint64_t>(G) * nodeBytes, QOV_ALLOC_ZERO)
              : nullptr);
    if (G > 0 && block == nullptr) {
        if (tree == nullptr) avl->destroy(t);
        return nullptr;
    }
    for (int32_t s = 0; s < G; ++s) {
        auto* n = reinterpret_cast<SetNode*>(block + s * nodeBytes);
        const int64_t first = s * setRows;
        n->rows = qs->statHeaders + first * o.rowBytes;
        n->levels = qs->levels ? qs->levels + first * ctx->classCount : nullptr;
        n->keyValues = qs->keyValues ? qs->keyValues + static_cast<int64_t>(s) * o.K : nullptr;
        n->keyLength = o.K;
        n->benchmark = qs->benchmarkValues != nullptr && qs->benchmarkBytes > 0 ? qs->benchmarkValues + s * qs->benchmarkBytes : nullptr;
        n->computed = qs->computedValues != nullptr && qs->computedBytes > 0 ? qs->computedValues + s * qs->computedBytes : nullptr;
        n->instValues = qs->instValues != nullptr && ctx->qryInstWidth > 0 && s < ctx->setCount
                            ? qs->instValues + s * static_cast<int64_t>(ctx->qryInstWidth)
                            : nullptr;
        GqLinkStressCounts(qs, n, static_cast<int32_t>(s));
        n->firstRow = static_cast<int32_t>(first);
        n->rowVectors = GqKeepsAllRows(ctx) && qs->rowValues != nullptr ? qs->rowValues + first : nullptr;
        if (o.keyed && n->keyValues != nullptr) GqKeyText(ctx, classIndex, n->keyValues, o.K, n->keyText);
        if (o.computedText > 0)
            GqComputedSortText(o.computedNode, n->computed, o.computedVar, o.computedElement, n->keyText);
        n->sortValue = o.byValue ? sortValueOf(o, n) : 0.0;
        insertSet(avl, t, n);
    }
    qs->orderKeyPlace = d.keyOffset;
    return t;
}

/* ========================================================= The answer */

namespace {

/* One set of a statistics answer: its rows in client order, their level keys, the end of its writes. */
/*
** The set's values of the client's selected instrument variables, logical
** cube by logical cube: each cube's block of the selection in the client's
** order (a plain cube and an aggregate join make one block, a comparison
** one per sub-cube); a variable without sums answers a missing value, so
** that the client stays in step.
*/
QovStatus writeInstValues(GenStepContext* ctx, const double* sums) {
    NodeState* ns = ctx->gen->node;
    if ((ns->options.runFlags & OSTREL_RUN_QRY_INSTVARS) == 0 || ctx->instSelCount <= 0) return QOV_OK;
    const int32_t k = ctx->qryInstCount, width = ctx->qryInstWidth;
    const int32_t blocks = k > 0 && width / k > 1 ? width / k : 1;
    QovStatus st = QOV_OK;
    for (int32_t b = 0; b < blocks && st == QOV_OK; ++b)
        for (int32_t i = 0; i < ctx->instSelCount && st == QOV_OK; ++i) {
            uint64_t bits = QOVSTATS_MISSING_BITS;
            double v;
            std::memcpy(&v, &bits, 8);
            for (int32_t j = 0; sums != nullptr && ctx->instSelPos != nullptr && j < k; ++j)
                if (ctx->instSelPos[j] == i) v = sums[static_cast<int64_t>(b) * k + j];
            st = ostrelTable()->clientWrite2(ns->client, &v, 8);
        }
    return st;
}

QovStatus sendStatSet(GenStepContext* ctx, QueryState* qs, const SetNode* n, uint8_t* rowBuf, int32_t nOut, int32_t B,
                      int64_t rowBytes, int32_t selected, int32_t total) {
    NodeState* ns = ctx->gen->node;
    GridFunctionSlots* t = ostrelTable();
    QovStatus st = QOV_OK;
    /*
    ** the set's benchmark row and computed columns come first: its slice of
    ** the query's arrays, or in a batch query those its batch left it
    */
    const int64_t set = n->firstRow / (static_cast<int64_t>(nOut) * B);
    const bool batch = ctx->batchInProgress != 0;
    /* an answer given again after a batch query: the batches' arrays are the sets' own, the query's are gone */
    const uint8_t* bench = batch || qs->benchmarkValues == nullptr ? n->benchmark : qs->benchmarkValues + set * qs->benchmarkBytes;
    const uint8_t* computed = batch || qs->computedValues == nullptr ? n->computed : qs->computedValues + set * qs->computedBytes;
    if (bench != nullptr && qs->benchmarkBytes > 0) st = t->clientWrite2(ns->client, bench, qs->benchmarkBytes);
    if (st == QOV_OK && computed != nullptr && qs->computedBytes > 0) st = t->clientWrite2(ns->client, computed, qs->computedBytes);
    if (st == QOV_OK) st = writeInstValues(ctx, n->instValues);
    if (st == QOV_OK && ns->options.runType == OSTREL_TASK_STRESS) st = GqWriteStressCounts(ctx, qs, n);
    if (st != QOV_OK) return st;
    GqWriteSetKeyBlock(ctx, crosLink<int32_t>(qs->query, CROS_CLASSIDX), n->keyValues, n->keyLength);
    int32_t count = 0;
    GqClientVars(ctx, &count);
    const int32_t* map = qs->clientMap;
    const int32_t inRow = selected < total ? selected : total;
    const int64_t wireBytes = STATS_HDR_BYTES + 8 * static_cast<int64_t>(total);
    for (int32_t b = 0; b < B && st == QOV_OK; ++b)
        for (int32_t j = 0; j < count && st == QOV_OK; ++j) {
            if (map[j] < 0) continue;
            const uint8_t* row = n->rows + (static_cast<int64_t>(b) * nOut + map[j]) * rowBytes;
            std::memcpy(rowBuf, row, STATS_HDR_BYTES + 8 * static_cast<size_t>(inRow));
            st = t->clientWrite2(ns->client, rowBuf, wireBytes);
        }
    const int32_t N = ctx->classCount;
    const uint64_t miss = QOVSTATS_MISSING_BITS;
    for (int32_t b = 0; b < B && st == QOV_OK && (N > 0 || ctx->clientKeys > 0); ++b)
        for (int32_t j = 0; j < count && st == QOV_OK; ++j) {
            if (map[j] < 0) continue;
            st = GqWriteRowLevels(ctx, n->levels + (static_cast<int64_t>(b) * nOut + map[j]) * N, true);
        }
    /*
    ** each row of a delta-normal cube's VaR decomposition over its factors,
    ** when the query keeps the rows' sensitivities: the factors' shares of
    ** the row's VaR less its mean (missing ones where the row has none).
    ** By position the Captain that merged the set decomposed its rows (it
    ** holds the analysis); by state the General does it here.
    */
    const bool decomposed = GqByPosition(ctx);
    const int32_t K = n->rowVectors != nullptr && !decomposed ? GqDeltaNormalFactors(ns) : 0;
    double* shares = K > 0 ? static_cast<double*>(
                                 qovmAllocTracker(__FILE__, __LINE__, ns->base.pool, 16 * static_cast<uint64_t>(K), 0))
                           : nullptr;
    if (K > 0 && shares == nullptr) st = GQ_S_NOMEM;
    for (int32_t b = 0; b < B && st == QOV_OK && n->rowVectors != nullptr; ++b)
        for (int32_t j = 0; j < count && st == QOV_OK; ++j) {
            if (map[j] < 0) continue;
            const int64_t k = static_cast<int64_t>(b) * nOut + map[j];
            int32_t cube = 0;
            std::memcpy(&cube, n->rows + k * rowBytes + HDR_CUBE, 4);
            const int32_t v = GqDeltaNormalVectorLength(ns, cube);
            if (v <= 0) continue;
            if (n->rowVectors[k] != nullptr && decomposed) {
                st = t->clientWrite2(ns->client, n->rowVectors[k], 8 * static_cast<int64_t>(v));
            } else if (n->rowVectors[k] != nullptr) {
                const double* rs = statsOneAggrValues(n->rows + k * rowBytes);
                GqDeltaNormalShares(ns, cube, n->rowVectors[k], rs[ST_VAR] - rs[ST_MEAN], shares, shares + K);
                st = t->clientWrite2(ns->client, shares, 8 * static_cast<int64_t>(v));
            } else {
                /* a row without a vector still sends its length in missing values, so that the client stays in step */
                for (int32_t i = 0; i < v && st == QOV_OK; ++i) st = t->clientWrite2(ns->client, &miss, 8);
            }
        }
    if (shares != nullptr) ns->base.pool->free(ns->base.pool, shares);
    if (st == QOV_OK && t->clientEndSet != nullptr) st = t->clientEndSet(ns->client);
    return st;
}

}  // namespace

QovStatus SendStatBody(GenStepContext* ctx, QueryState* qs) {
    NodeState* ns = ctx->gen->node;
    int32_t capacity = 0;
    QovStatus st = ostrelReadInt(ctx->gen, &capacity);
    if (st != QOV_OK) return st;
    if (!ctx->batchInProgress && crosInt(qs->query, CROS_KEEPMEM) == 0) {
        st = ProcessOtherVarsForStatQuery(ctx, qs, ns->taskJnl, nullptr);
        if (st != QOV_OK) return st;
    }
    if (qs->order == nullptr) {
        qs->order = GenCreateStatAVL(ctx, qs, crosInt(qs->query, CROS_SORT) == 1 ? 1 : 0, nullptr);
        if (qs->order == nullptr) return GQ_S_NOMEM;
        qs->orderRows = qs->rowCount;
    }
    const StatsSelection* sel = ctx->stats.selection;
    const int32_t total = GetNumTotalStats(sel);
    const int32_t selected = GetNumSelectedStats(sel);
    const int64_t rowBytes = GetStatsOneAggrSize(sel);
    const int64_t bufBytes = STATS_HDR_BYTES + 8 * static_cast<int64_t>(total);
    auto* rowBuf = static_cast<uint8_t*>(qovmAllocTracker(__FILE__, __LINE__, ns->base.pool, static_cast<uint64_t>(bufBytes), 0));
    if (rowBuf == nullptr) return GQ_S_NOMEM;
    /* beyond a row's selected statistics the wire carries missing values */
    const uint64_t miss = QOVSTATS_MISSING_BITS;
    for (int64_t off = STATS_HDR_BYTES + 8 * static_cast<int64_t>(selected); off + 8 <= bufBytes; off += 8)
        std::memcpy(rowBuf + off, &miss, 8);
    const int32_t nOut = GetClientQryNumOutVars(ctx, QK_STATISTICS);
    const int32_t B = GqSlices(ctx, QK_STATISTICS);
    st = GqCreateOrderedMapForClient(ctx, qs->statHeaders, rowBytes, true);
    QoveavlExt* avl = ctx->avl;
    const bool descending = crosInt(qs->query, CROS_DESCENDING) == 1;
    const int64_t R = static_cast<int64_t>(nOut) * B;
    int64_t rowNumber = 1;
    int64_t sent = 0;
    for (auto* top = static_cast<SetNode*>(descending ? avl->last(qs->order) : avl->first(qs->order));
         top != nullptr && st == QOV_OK && sent < ctx->rowsToSend;
         top = static_cast<SetNode*>(descending ? avl->prev(top) : avl->next(top))) {
        for (const SetNode* n = top; n != nullptr && st == QOV_OK && sent < ctx->rowsToSend; n = n->chain) {
            const int64_t number = rowNumber;
            rowNumber += R;
            if (number < ctx->firstRowToSend) continue;
            st = sendStatSet(ctx, qs, n, rowBuf, nOut, B, rowBytes, selected, total);
            sent += R;
        }
    }
    ns->base.pool->free(ns->base.pool, rowBuf);
    return st;
}
