/*
** One query of the Captain's query step by state (the cube holds every
** position on each Captain, a share of the states each): the path, the
** query with its headers and values in pieces to the General, and the
** post-variable pass after a statistics pre-pass. CaptainQueries calls it.
*/
#include "grid/merge/ostrelcq.h"

#include <cstring>

#include "grid/merge/ostrelcqrfim.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/query/qovrsknet.h"
#include "grid/query/qovrskwhere.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

namespace ostrelcq {

/*
** The by-state path of one query: market states and option checks, the
** query, the all-reduce of the row count, the benchmark step (nothing
** without benchmark rows). Kinds whose callees are not built on this
** grid fail at the path's first sync point.
*/
QovStatus byStatePath(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    const int32_t kind = s->record.queryKind;
    QovStatus st = QOV_OK;
    int32_t rows = 0;
    s->stepMark = gridNow();
    const bool loaded = (st = marketStatesFor(s)) == QOV_OK;
    if (!loaded) {
        /* the query ends: its failure meets the General at the path's first sync point */
        capSyncPoint(st);
        st = TWVS1_CONTROLLED_STOP;
    } else if (kind == OSTREL_QK_COLINFO) {
        /* an active Captain's delta-gamma start buffer, made once */
        if (s->c->isActive != 0 && viewOf(s) != nullptr) (void)quadSetInitBuffer(viewOf(s)->compute);
        st = CaptainQueryColInfo(s, !anyUnknownKey(s) && s->c->isActive != 0);
    } else if (kind == OSTREL_QK_DETAILS) {
        if (s->c->isActive != 0 && viewOf(s) != nullptr && s->record.word20 == 0)
            (void)quadSetInitBuffer(viewOf(s)->compute);
        st = CaptainQueryDetails(s, !anyUnknownKey(s) && s->c->isActive != 0);
    } else {
        st = QueryInternal(s, &rows, 0);
    }
    if (loaded) stepTime(s, "QUERY Query...Internal", &s->stepMark);
    int32_t reduced = rows;
    ostrel_MPI_Allreduce(grid()->inPlace, &reduced, 1, grid()->typeInt32, grid()->opMax, ns->workers);
    /* a row this Captain could not read does not keep it from the pass the General begins: its sync point tells */
    if ((st == QOV_OK || st == CQ_S_FAILED) && kind == OSTREL_QK_STATS_PREPASS && reduced > 0)
        st = CpnPostvarByState(s, st);
    /* the kind now in the record: a second pass runs as the query's own kind */
    const int32_t now = s->record.queryKind;
    /*
    ** The benchmark step, also after a failure of this Captain's own (the
    ** General answers and meets it); not after one that every node saw at
    ** a sync point or go word (a controlled stop, out of memory), after
    ** which the General does not answer rows. An earlier failure stays the
    ** query's status.
    */
    /* a batch whose rows are not sent to the client has no step */
    const bool rowsKept = !s->batchActive || s->opts.dataSetsOnly == 0;
    if ((now == OSTREL_QK_STATS || now == OSTREL_QK_VALUES) && ns->benchmarks != 0 && rowsKept &&
        st != TWVS1_CONTROLLED_STOP && st != QOV_S_NOMEM) {
        const QovStatus bench = CpnQueryBenchmarks(s);
        if (st == QOV_OK) st = bench;
    }
    if (loaded && (now == OSTREL_QK_STATS || now == OSTREL_QK_VALUES))
        stepTime(s, "QUERY Query Benchmarks", &s->stepMark);
    return st;
}

}  // namespace ostrelcq

namespace {

/*
** The instrument-variable sums of the query's nodes added up on the base
** Captain over every Captain (each holds its own share of the positions):
** every Captain meets the same reductions, one that did not sum with a
** zeroed array of the largest node count and width. summed: this Captain
** made its sums in this query. False when the Captains' arrays do not
** agree or one could not take part (journaled there): the base Captain's
** sums then are not the query's.
*/
bool reduceInstSums(CpnQueryStep* s, QueryCubes* q, QOVPool* pool, bool summed) {
    NodeState* ns = s->c->node;
    const GridFunctionSlots* g = grid();
    const bool own = summed && q != nullptr && q->instSums != nullptr;
    int32_t shape[2] = {own ? q->instNodes : 0, own ? q->instStride : 0};
    ostrel_MPI_Allreduce(g->inPlace, shape, 2, g->typeInt32, g->opMax, ns->workers);
    const int64_t count = static_cast<int64_t>(shape[0]) * shape[1];
    double* zeros = nullptr;
    int32_t failed = 0;
    if (own && (q->instNodes != shape[0] || q->instStride != shape[1])) failed = 1;
    if (!own && count > 0) {
        zeros = pool != nullptr
                    ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(count) * 8, QOV_ALLOC_ZERO))
                    : nullptr;
        if (zeros == nullptr) failed = 1;
    }
    if (count > 2147483647) failed = 1;
    if (failed != 0) journalStatus(ns, QOV_LVL_WARN, QOV_S_NOMEM);
    ostrel_MPI_Allreduce(g->inPlace, &failed, 1, g->typeInt32, g->opMax, ns->workers);
    if (failed == 0 && count > 0) {
        const int32_t base = ns->baseCaptain >= 0 && ns->baseCaptain < ns->captains ? ns->baseCaptain : 0;
        ostrel_MPI_Reduce_InPlace(own ? q->instSums : zeros, static_cast<int32_t>(count), g->typeDouble, g->opSum, base,
                                  ns->workers);
    }
    if (zeros != nullptr) pool->free(pool, zeros);
    return failed == 0;
}

/*
** The instrument-variable sums of the sets of a piece (the General's width
** per set, sets in header order), from the base Captain: the sums over
** every Captain, or missing values when they could not be added up.
*/
void sendInstSums(const CpnQueryStep* s, const QueryCubes* q, const QueryHeader* first, int32_t sets, int32_t per,
                  bool reduced, double* buffer) {
    const int32_t width = instWidthOf(s);
    const int32_t n = q->instStride < width ? q->instStride : width;
    const uint64_t missingBits = OSTREL_MISSING_BITS;
    double missing = 0;
    memcpy(&missing, &missingBits, 8);
    for (int32_t i = 0; i < sets; ++i) {
        const double* sums = GetQueryInstSums(q, first[static_cast<int64_t>(i) * per].node);
        double* to = buffer + static_cast<int64_t>(i) * width;
        for (int32_t k = 0; k < width; ++k) to[k] = !reduced ? missing : sums != nullptr && k < n ? sums[k] : 0;
    }
    ostrel_MPI_Send(buffer, static_cast<int64_t>(sets) * width, grid()->typeDouble, general(), 0, grid()->commWorld);
}

}  // namespace

QovStatus QueryInternal(CpnQueryStep* s, int32_t* rows, int32_t secondPass) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const GridFunctionSlots* g = grid();
    const int32_t kind = s->record.queryKind;
    const bool base = ns->ownRank == ns->baseCaptain;
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    *rows = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
    QovStatus run = QOV_OK;
    const bool hierarchy = secondPass == 0 && HierarchyRunsQuery(ns, kind);
    bool summed = false; /* this Captain made its instrument-variable sums in this pass */
    if (pool == nullptr) {
        run = QOV_S_NOMEM;
    } else if (secondPass != 0) {
        /* the sums the pre-pass kept, as the post-valuation methods left them; a Captain without them has no rows */
        int32_t nodes = 0;
        if (q != nullptr && q->tree != nullptr && c->isActive != 0)
            run = RunQuerySecondary(q, pool, &s->record, s->keyIndex, q->V, rows, &headers, &classKeys, &nodes);
    } else if (q == nullptr && c->isActive != 0) {
        run = queryFault(ns, kNoQueryView, kind);
    } else if (q == nullptr) {
        /* a Captain that holds no part of the stored cubes takes part without rows */
    } else if (!anyUnknownKey(s) && c->isActive != 0 && !hierarchy) {
        setInstVars(s, q);
        /* a statistics query may share one walk of the rows with the next queries of its group */
        q->groupAllowed = kind == OSTREL_QK_STATS ? 1 : 0;
        run = RunQuery(q, pool, &s->record, s->keyIndex, rows, &headers, &classKeys, 1);
        q->groupAllowed = 0;
        summed = run == QOV_OK;
        /* the collateral of the netting sets, before the sync point so that its failure is every node's */
        if (run == QOV_OK) run = qovrsknet_MitigateCpn(c);
    }
    if (hierarchy) {
        /* every Captain meets the passes' sync points, one without rows or whose query failed before too */
        const int32_t participate = q != nullptr && !anyUnknownKey(s) && c->isActive != 0 ? 1 : 0;
        if (participate != 0) setInstVars(s, q);
        run = CpnRunHierarchicalQuery(ns, q, pool, &s->record, s->keyIndex, s->n, participate, run, rows, &headers,
                                      &classKeys);
        /* the passes rolled the leaves' instrument-variable sums up with their sets */
        summed = participate != 0 && run == QOV_OK;
        if (run != QOV_OK) {
            /* the verdict is every node's: no further sync point of this query */
            *rows = 0;
            const bool nomem = run == QOV_S_NOMEM;
            journalStatus(ns, nomem ? QOV_LVL_WARN : QOV_LVL_ERROR, nomem ? kNoMemQuery : kQueryFailed);
            return nomem ? QOV_S_NOMEM : TWVS1_CONTROLLED_STOP;
        }
    }
    s->passRows = run == QOV_OK ? *rows : 0;
    s->passHeaders = run == QOV_OK ? headers : nullptr;
    s->passKeys = run == QOV_OK ? classKeys : nullptr;
    /* importance: every Captain's sums and tables in lockstep, a Captain without rows or whose run failed too */
    RfimQueryWork rfim{};
    if (kind == OSTREL_QK_RFIM) {
        const QovStatus r = CpnRfimCompute(s, run == QOV_OK ? headers : nullptr, run == QOV_OK ? *rows : 0, &rfim);
        if (run == QOV_OK) run = r;
    }
    if (run != QOV_OK) {
        *rows = 0;
        const bool nomem = run == QOV_S_NOMEM;
        journalStatus(ns, nomem ? QOV_LVL_WARN : QOV_LVL_ERROR, nomem ? kNoMemQuery : kQueryFailed);
        capSyncPoint(nomem ? QOV_S_NOMEM : TWVS1_CONTROLLED_STOP);
        return nomem ? QOV_S_NOMEM : TWVS1_CONTROLLED_STOP;
    }
    /* the base Captain's header block is made before the sync point, so that what it announces is sent */
    const int64_t size = CpnQueryRowSize(s, kind);
    int32_t per = 0;
    const int32_t subports = QueryNumSubports(*rows, q != nullptr ? q->V : 0, QuerySlices(q), &per);
    uint8_t* sent = nullptr;
    uint8_t* keys = nullptr;
    const int64_t keyBytes =
        base && *rows > 0 ? HeaderKeyBytes(q->ccvars, s->record.word0, *rows, per, classKeys, 0) : 0;
    bool ready = true;
    if (base && *rows > 0) {
        sent = rowsOfKind(pool, q, headers, *rows, size, kind);
        if (keyBytes > 0)
            keys = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(keyBytes), QOV_ALLOC_ZERO));
        ready = sent != nullptr && (keyBytes == 0 || keys != nullptr);
        if (!ready) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    }
    QovStatus v = pathVerdict(capSyncPoint(ready ? QOV_OK : QOV_S_NOMEM));
    if (!ready) v = QOV_S_NOMEM;
    /* the first pass adds up the Captains' instrument-variable sums; the second pass sends them again */
    if (v == QOV_OK && secondPass == 0 && s->instVarCount > 0)
        s->instReduced = reduceInstSums(s, q, pool, summed) ? 1 : 0;
    if (v == QOV_OK) {
        /* headers: the base Captain's row count and block, the verdict on every Captain */
        if (base) sendI32(*rows);
        v = pathVerdict(capIsGenContinuing());
        if (v == QOV_OK && base && *rows != 0)
            v = SendHeaders(q->ccvars, pool, s->record.word0, general(), *rows, per, sent, size, classKeys, q->K, 0,
                            keys);
    }
    if (sent != nullptr) pool->free(pool, sent);
    if (keys != nullptr) pool->free(pool, keys);
    if (v != QOV_OK) return v;
    if (kind == OSTREL_QK_RFIM) return CpnRfimSend(s, &rfim);
    /* values in pieces */
    if (*rows <= 0) return pathVerdict(capSyncPoint(QOV_OK));
    int32_t piece = CpnPieceRows(per, subports, ns->stateCount, ns->activeCount, ns->options.queryBlockSize);
    if (piece <= 0 || piece > *rows) piece = *rows;
    if (base) sendI32(piece);
    const int32_t G = q->totalStates + (base ? 1 : 0);
    const int64_t rowCap = static_cast<int64_t>(q->totalStates) + 1;
    auto* values = static_cast<double*>(
        pool->alloc(pool, static_cast<uint64_t>(piece) * static_cast<uint64_t>(G > 0 ? G : 1) * 8, QOV_ALLOC_ZERO));
    auto* counts =
        base ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(piece) * 4, QOV_ALLOC_ZERO)) : nullptr;
    auto* scratch = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(rowCap) * 8, QOV_ALLOC_ZERO));
    /* a statistics query's value statistics per sub-portfolio: three per cube, from the thread that keeps them */
    const int32_t A = q->activeCubes > 0 ? q->activeCubes : 1;
    const bool instStats =
        base && kind == OSTREL_QK_STATS && per > 0 && GetQueryInstStats(q, headers[0].node, 0) != nullptr;
    auto* triples = instStats ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(A) * 3 * 8, 0)) : nullptr;
    /* the sets' instrument-variable sums, the General's width per set */
    const int32_t instWidth = instWidthOf(s);
    const bool instSums = base && s->instVarCount > 0 && per > 0;
    auto* instBuffer =
        instSums
            ? static_cast<double*>(pool->alloc(
                  pool, static_cast<uint64_t>(piece / per + 1) * static_cast<uint64_t>(instWidth) * 8, QOV_ALLOC_ZERO))
            : nullptr;
    const bool haveBuffers = values != nullptr && scratch != nullptr && (!base || counts != nullptr) &&
                             (!instStats || triples != nullptr) && (!instSums || instBuffer != nullptr);
    if (!haveBuffers) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    v = pathVerdict(capSyncPoint(haveBuffers ? QOV_OK : QOV_S_NOMEM));
    if (!haveBuffers || v != QOV_OK) return haveBuffers ? v : QOV_S_NOMEM;
    QovStatus unreadable = QOV_OK;
    int32_t left = *rows, at = 0;
    uint64_t missingBits = 0xFFFFFE0000000000ull;
    double missing = 0;
    memcpy(&missing, &missingBits, 8);
    while (left > 0) {
        for (int32_t r = 0; r < piece; ++r) {
            const QueryHeader& h = headers[at + r];
            double* out = values + static_cast<int64_t>(r) * G;
            /* a row that cannot be read is sent as missing values; its failure ends the step at the next sum */
            if (GetQueryRow(q, &h, scratch, rowCap) == nullptr) {
                unreadable = CQ_S_FAILED;
                for (int32_t k = 0; k < G; ++k) out[k] = missing;
            } else {
                /* every row as wide; a cube of fewer states than the widest: its own, its base case after them, zeros */
                int32_t n = QueryRowStates(q, &h);
                if (n < 0 || n > q->totalStates) n = q->totalStates;
                memcpy(out, scratch, static_cast<size_t>(n) * 8);
                if (base) out[n] = scratch[n];
                for (int32_t k = n + (base ? 1 : 0); k < G; ++k) out[k] = 0;
            }
            if (base) counts[r] = static_cast<int32_t>(h.missing);
        }
        ostrel_MPI_Send(values, static_cast<int64_t>(piece) * G, g->typeDouble, general(), 0, g->commWorld);
        if (base) {
            ostrel_MPI_Send(counts, piece, g->typeInt32, general(), 0, g->commWorld);
            if (instSums) sendInstSums(s, q, headers + at, piece / per, per, s->instReduced != 0, instBuffer);
            if (instStats) {
                const int32_t inPiece = piece / per;
                sendI32(3 * A);
                sendI32(inPiece);
                for (int32_t i = 0; i < inPiece; ++i) {
                    const QueryHeader& h = headers[at + i * per];
                    for (int32_t k = 0; k < A; ++k) {
                        const InstStats* st = GetQueryInstStats(q, h.node, k);
                        triples[3 * k] = st != nullptr ? st->minimum : missing;
                        triples[3 * k + 1] = st != nullptr ? st->maximum : missing;
                        triples[3 * k + 2] = st != nullptr ? st->sumSquares : missing;
                    }
                    ostrel_MPI_Send(triples, 3 * A, g->typeDouble, general(), 0, g->commWorld);
                }
            } else if (kind == OSTREL_QK_STATS) {
                sendI32(0);
                sendI32(0);
            }
        }
        left -= piece;
        at += piece;
        if (left > 0) {
            piece = left < piece ? left : piece;
            if (base) sendI32(piece);
        }
    }
    pool->free(pool, scratch);
    pool->free(pool, values);
    if (counts != nullptr) pool->free(pool, counts);
    if (triples != nullptr) pool->free(pool, triples);
    if (instBuffer != nullptr) pool->free(pool, instBuffer);
    return unreadable;
}

QovStatus CpnPostvarByState(CpnQueryStep* s, QovStatus prior) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    const int64_t size = CpnQueryRowSize(s, OSTREL_QK_STATS_PREPASS);
    int32_t h = 0;
    bcastI32(&h);
    /* the count is checked before it sizes anything; the rows the General sends still go by whole */
    const int64_t wire = h > 0 ? static_cast<int64_t>(h) * size : 0;
    QovStatus st = h < 0 || wire > INT32_MAX ? CQ_S_FAILED : prior;
    const bool runs = c->isActive != 0 && q != nullptr && q->tree != nullptr && s->passRows > 0;
    if (st == QOV_OK && runs && h != s->passRows) st = CQ_S_FAILED;
    uint8_t* rows = st == QOV_OK && wire > 0 && pool != nullptr
                        ? static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(wire), 0))
                        : nullptr;
    if (st == QOV_OK && wire > 0 && rows == nullptr) st = QOV_S_NOMEM;
    if (rows != nullptr) bcastBytes(rows, wire);
    else if (wire > 0) drain(wire, grid()->typeByte, ns);
    /* the class keys of each result node, from its first header */
    int32_t* levels = nullptr;
    if (st == QOV_OK && runs) {
        const int32_t K = q->K > 0 ? q->K : 0, nodes = q->tree->count;
        levels = K > 0 && nodes > 0
                     ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(nodes) * K * 4, QOV_ALLOC_ZERO))
                     : nullptr;
        if (K > 0 && nodes > 0 && levels == nullptr) st = QOV_S_NOMEM;
        for (int32_t j = 0; levels != nullptr && s->passKeys != nullptr && j < s->passRows; ++j) {
            const int32_t node = s->passHeaders[j].node;
            if (node >= 0 && node < nodes)
                memcpy(levels + static_cast<int64_t>(node) * K, s->passKeys + static_cast<int64_t>(j) * K,
                       static_cast<size_t>(K) * 4);
        }
    }
    if (st == QOV_OK && runs) {
        q->statsRowBytes = static_cast<int32_t>(size);
        st = RunPostvar(c, rows, h, levels);
    }
    if (st == QOV_S_NOMEM) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    if (levels != nullptr) pool->free(pool, levels);
    if (rows != nullptr) pool->free(pool, rows);
    if (capSyncPoint(st == QOV_OK || st == QOV_S_NOMEM ? st : TWVS1_CONTROLLED_STOP) != QOV_OK)
        return TWVS1_CONTROLLED_STOP;
    /* the record again (the query's own kind), its keys as the first pass numbered them */
    receiveRecord(s);
    int32_t second = 0;
    const QovStatus st2 = QueryInternal(s, &second, 1);
    stepTime(s, "QUERY Query Postvar", &s->stepMark);
    return st2;
}
