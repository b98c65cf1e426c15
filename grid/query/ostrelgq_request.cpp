/*
** The requests of the General's query loop (module ostrelgq): a request
** read whole from the client, what makes it wrong for the run, the reuse test,
** the QueryState, the dispatch by kind and cube layout, the stops in step
** with the Captains and the batch query with its benchmark step.
** GeneralQueries calls these for each request.
*/
#include "grid/query/ostrelgq_internal.h"

#include <cstring>

#include "grid/distribution/qovbench.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgqdet.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/ostrelgqpos.h"
#include "grid/query/ostrelgqpost.h"
#include "grid/query/ostrelgqrfv.h"
#include "grid/query/ostrelgqsens.h"
#include "grid/query/ostrelgqstat.h"
#include "support/qovjnl.h"

using namespace ostrelgq_internal;

/* ======================================================= Query requests */

namespace ostrelgq_internal {

void freeKeyArrays(QOVPool* pool, int32_t n, int32_t** flags, double** numbers, char*** texts) {
    if (*texts != nullptr)
        for (int32_t i = 0; i < n; ++i) poolFree(pool, (*texts)[i]);
    poolFree(pool, *texts);
    poolFree(pool, *numbers);
    poolFree(pool, *flags);
    *flags = nullptr;
    *numbers = nullptr;
    *texts = nullptr;
}

void freeRequest(NodeState* ns, Request* r) { freeKeyArrays(ns->base.pool, r->n, &r->flags, &r->numbers, &r->texts); }

/*
** Read the request whole: record, N, N flags, the key values, the density
** record of kind 2. A count or text that does not fit marks the request
** refused (its bytes are drained). A failed read gives its status.
*/
QovStatus readRequest(GenStepContext* ctx, Request* r) {
    NodeState* ns = nodeOf(ctx);
    QOVPool* pool = ns->base.pool;
    *r = Request{};
    QovStatus st = QOVReadFromClient(ns->client, &r->rec, sizeof r->rec, OSTREL_CROSINFO_map);
    if (st == QOV_OK) st = readInt(ctx, &r->n);
    if (st != QOV_OK) return st;
    if (r->n < 0 || r->n > kMaxClassVars) {
        r->n = 0;
        r->refused = L"query with this class-variable count";
        return QOV_OK;
    }
    /*
    ** With schemas the key variables are the class variables and then the
    ** schemas' foreign keys (classCount counts both); a client that sends
    ** the class variables alone leaves every foreign key out.
    */
    const int32_t positional = ns->classVars > 0 ? ns->classVars : 0;
    if (r->n != ctx->classCount && r->n != positional) r->refused = L"query with this class-variable count";
    const int32_t room = r->refused == nullptr ? ctx->classCount : r->n;
    r->flags = static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(room) * 4));
    r->numbers = static_cast<double*>(poolAlloc(pool, static_cast<uint64_t>(room) * 8));
    r->texts = static_cast<char**>(poolAlloc(pool, static_cast<uint64_t>(room) * sizeof(char*)));
    if (r->flags == nullptr || r->numbers == nullptr || r->texts == nullptr) return GQ_S_NOMEM;
    for (int32_t i = r->n; i < room; ++i) {
        r->flags[i] = -2;
        r->numbers[i] = 0;
        r->texts[i] = nullptr;
    }
    for (int32_t i = 0; i < r->n && st == QOV_OK; ++i) st = readInt(ctx, &r->flags[i]);
    for (int32_t i = 0; i < r->n && st == QOV_OK; ++i) {
        int32_t L = 0;
        st = readInt(ctx, &L);
        if (st != QOV_OK) break;
        if (L < 0) {
            st = readDouble(ctx, &r->numbers[i]);
        } else if (L > 0) {
            const GqClassVar* cv = i < ctx->classCount ? &ctx->classVars[i] : nullptr;
            if (cv == nullptr || cv->numeric != 0 || L > cv->length) {
                if (r->refused == nullptr || i < ctx->classCount)
                    r->refused = L"query with a key text longer than its class variable";
                st = readChars(ctx, nullptr, L);
                if (st == OSTREL_S_NULLBUF) st = QOV_OK; /* drained whole */
                continue;
            }
            r->texts[i] = static_cast<char*>(poolAlloc(pool, static_cast<uint64_t>(L) + 1));
            if (r->texts[i] == nullptr) return GQ_S_NOMEM;
            st = readChars(ctx, r->texts[i], L);
        }
        if (st == QOV_OK && i < ctx->classCount && r->flags[i] >= 0 && L == 0)
            r->refused = L"query with a class value missing";
    }
    if (st == QOV_OK && r->rec.queryKind == QK_DENSITY)
        st = QOVReadFromClient(ns->client, &r->dens, sizeof r->dens, OSTREL_DENSINFO_map);
    if (st != QOV_OK) return st;
    /* the client hears as many key entries as it sent */
    if (r->refused == nullptr) {
        ctx->clientKeys = r->n;
        r->n = room;
    }
    /* the sort flag: kind 5 sorts only by a detail column, the others never by one */
    const int32_t src = crosInt(&r->rec, CROS_SORTSRC);
    if (r->rec.queryKind == QK_DETAILS ? src != 4 : src == 4) crosSetInt(&r->rec, CROS_SORT, 0);
    crosSetLink<int32_t>(&r->rec, CROS_CLASSIDX, r->flags);
    crosSetLink<double>(&r->rec, CROS_NUMBERS, r->numbers);
    crosSetLink<char*>(&r->rec, CROS_TEXTS, r->texts);
    crosSetLink<void>(&r->rec, CROS_ORDERING, nullptr);
    return QOV_OK;
}

}  // namespace ostrelgq_internal

namespace {

/*
** A request of the statistics pre-pass itself that does not fit the run,
** or null: the pre-pass is the General's own first pass of a query with
** post-pricing variables outside a STRESS run; after a pre-pass with rows
** every Captain runs the post-variable pass and waits for the General's
** side of it. Any other such request would leave the nodes out of step,
** on either cube layout.
*/
const QOVChar* prepassRefused(const GenStepContext* ctx) {
    const OSTREL_OPTIONS& o = nodeOf(ctx)->options;
    if ((o.runFlags & OSTREL_RUN_POSTVARS) == 0 || o.runType == OSTREL_TASK_STRESS)
        return L"statistics pre-pass without post-pricing variables, or in a STRESS run, where the grid runs no such "
               L"pass,";
    return nullptr;
}

}  // namespace

namespace ostrelgq_internal {

/*
** What makes a request wrong for this run, or null: a count, key or sort
** field the read marked or that points outside the query, a density
** point count outside its bounds, a cube the run does not hold, a kind
** the service does not know.
*/
const QOVChar* refusedRequest(const GenStepContext* ctx, const Request* r) {
    const NodeState* ns = nodeOf(ctx);
    const OSTREL_OPTIONS& o = ns->options;
    if (r->refused != nullptr) return r->refused;
    if (GqByPosition(ctx))
        if (const QOVChar* what = GqByPositionRefused(ctx)) return what;
    if (const QOVChar* what = GqDeltaNormalRefused(ctx, r->rec.queryKind)) return what;
    if (r->rec.queryKind == QK_RFVALUES) return GqRfValuesRefused(ctx, &r->rec);
    if (r->rec.queryKind == QK_DETAILS) return GqDetailsRefused(ctx, &r->rec);
    if (crosInt(&r->rec, CROS_SORT) != 0) {
        /* only statistics and values answers order their sets: the other kinds keep theirs whatever the source */
        const int32_t source = crosInt(&r->rec, CROS_SORTSRC);
        /* source 1 orders by the sets' sums of one of the client's selected instrument variables, for one cube */
        if (source == 1 &&
            ((o.runFlags & OSTREL_RUN_QRY_INSTVARS) == 0 || crosInt(&r->rec, CROS_SORTVAR) < 0 ||
             crosInt(&r->rec, CROS_SORTVAR) >= ctx->instSelCount || crosInt(&r->rec, CROS_ADHOCCUBE) < 0 ||
             ctx->qryInstCount <= 0 || crosInt(&r->rec, CROS_ADHOCCUBE) >= ctx->qryInstWidth / ctx->qryInstCount))
            return L"query sorted by an instrument-variable value the query does not have";
        if (source == 2 && (ns->computed == nullptr || crosInt(&r->rec, CROS_SORTVAR) < 0 ||
                            crosInt(&r->rec, CROS_SORTVAR) >= ns->computed->count))
            return L"query sorted by a computed column the run does not have";
        if (source < 0 || source > 3) return L"query sorted by an unknown source";
        /* the fields that index rows and vectors, checked before anything is sorted by them */
        const int32_t var = crosInt(&r->rec, CROS_SORTVAR), slice = crosInt(&r->rec, CROS_SLICE);
        const int32_t stat = crosInt(&r->rec, CROS_SORTSTAT), element = crosInt(&r->rec, CROS_ELEMENT);
        if (source == 0 &&
            (var < 0 || var >= ns->outVarCount || slice < 0 || slice >= GqSlices(ctx, r->rec.queryKind) ||
             (stat == -1 && (element < 0 || element >= rowCapacity(ctx)))))
            return L"query sorted by a variable, slice or state outside the query";
    }
    switch (r->rec.queryKind) {
        case QK_DENSITY: {
            const int32_t points = rdInt(reinterpret_cast<const uint8_t*>(&r->dens), DENS_POINTS);
            return points == -1 || (points >= 1 && points <= GQ_MAX_DENSITY_POINTS)
                       ? nullptr
                       : L"density query with a point count outside 1 to 65536";
        }
        case QK_PREPASS: return prepassRefused(ctx);
        case QK_VALUES:
        case QK_STATISTICS:
        case QK_RFIM:
        case QK_SENSITIVITY:
        case QK_COLINFO: return nullptr;
        /* kinds 8 and 9 mark the General's own announcements of a batch query: no client asks for them */
        case QK_BATCH_BEGIN:
        case QK_BATCH_END: return L"query of a batch announcement's kind (8 or 9)";
        default: return L"query of an unknown kind";
    }
}

/*
** True for a sensitivity request by the instrument identifier of a cube
** kept in base cells. Only a run whose cubes keep base cells has one, and
** such a run computes no sensitivities (the client leaves a SENS request
** of it out): the request fails saying so. By a
** base-cell cube's instrument identifier every other kind runs: each
** Captain sends every instrument's presummed statistics (count, extremes,
** sums) in place of its states, with its own base case, so statistics
** fold them, a values query answers the base value with every state
** missing, a density no curve, risk-factor importance no measure, and a
** risk-factor values query, which takes no class key, the cube's states.
*/
bool baseCellSensitivities(const GenStepContext* ctx, const Request* r) {
    if (r->rec.queryKind != QK_SENSITIVITY || r->n != ctx->classCount) return false;
    for (int32_t c = 0; c < ctx->stats.cubeMarks; ++c)
        if (GqBaseCellInstInSet(ctx, r->flags, c) != 0) return true;
    return false;
}

/* True when a query of kind needs the mark-to-market row of each set and no Captain-side output variable is it. */
bool lacksMarkToMarket(const GenStepContext* ctx, int32_t kind) {
    if (kind != QK_VALUES && kind != QK_STATISTICS && kind != QK_DENSITY && kind != QK_PREPASS) return false;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    for (int32_t i = 0; i < n; ++i)
        if (varKind(vars[i]) == OV_KIND_MTM && (varFlags(vars[i]) & OV_DERIVED) == 0) return false;
    return true;
}

}  // namespace ostrelgq_internal

namespace {

/* Texts equal by length and bytes; a missing text equals only a missing one. */
bool sameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

}  // namespace

namespace ostrelgq_internal {

/* The request asks for the stored query's rows: the same kind and keys, and a risk-factor values answer of the same cube. */
bool sameKeys(const QueryState* qs, const Request* r) {
    const OSTREL_CROSINFO* s = qs->query;
    if (s->queryKind != r->rec.queryKind) return false;
    if (s->queryKind == QK_RFVALUES && crosInt(s, CROS_CUBE) != crosInt(&r->rec, CROS_CUBE)) return false;
    const auto* flags = crosLink<int32_t>(s, CROS_CLASSIDX);
    const auto* numbers = crosLink<double>(s, CROS_NUMBERS);
    auto* const* texts = crosLink<char*>(s, CROS_TEXTS);
    if (flags == nullptr || numbers == nullptr || texts == nullptr) return r->n == 0 && flags == nullptr;
    for (int32_t i = 0; i < r->n; ++i) {
        if (flags[i] != r->flags[i]) return false;
        if (memcmp(&numbers[i], &r->numbers[i], 8) != 0) return false;
        if (!sameText(texts[i], r->texts[i])) return false;
    }
    return true;
}

bool sameOrdering(const OSTREL_CROSINFO* a, const OSTREL_CROSINFO* b) {
    static const int32_t fields[] = {CROS_SORT,      CROS_ABSOLUTE, CROS_ELEMENT, CROS_SLICE,
                                     CROS_ADHOCCUBE, CROS_SORTVAR,  CROS_SORTSRC, CROS_ORDERITEMS};
    for (int32_t f : fields)
        if (crosInt(a, f) != crosInt(b, f)) return false;
    return true;
}

/* The stored record's arrays freed and the request's moved in (the request keeps none). */
void storeRequest(GenStepContext* ctx, Request* r) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    freeKeyArrays(ns->base.pool, ctx->classCount, &qs->queryFlags, &qs->queryNumbers, &qs->queryTexts);
    poolFree(ns->base.pool, qs->prepassFlags);
    qs->prepassFlags = nullptr;
    *qs->query = r->rec;
    qs->queryFlags = r->flags;
    qs->queryNumbers = r->numbers;
    qs->queryTexts = r->texts;
    r->flags = nullptr;
    r->numbers = nullptr;
    r->texts = nullptr;
    if (r->rec.queryKind == QK_DENSITY) *qs->density = r->dens;
}

/* The QueryState and its two records from the General's pool; 0 or GQ_S_NOMEM (journaled). */
QovStatus createQueryState(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    auto* qs = static_cast<QueryState*>(poolAlloc(ns->base.pool, sizeof(QueryState)));
    auto* rec = static_cast<OSTREL_CROSINFO*>(poolAlloc(ns->base.pool, sizeof(OSTREL_CROSINFO)));
    auto* dens = static_cast<OSTREL_DENSINFO*>(poolAlloc(ns->base.pool, sizeof(OSTREL_DENSINFO)));
    if (qs == nullptr || rec == nullptr || dens == nullptr) {
        poolFree(ns->base.pool, qs);
        poolFree(ns->base.pool, rec);
        poolFree(ns->base.pool, dens);
        journalNoMem(ns, qs == nullptr ? static_cast<int64_t>(sizeof(QueryState)) : 120, QOV_LVL_ERROR);
        return GQ_S_NOMEM;
    }
    qs->query = rec;
    qs->density = dens;
    ctx->qs = qs;
    return QOV_OK;
}

void freeQueryState(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    if (qs == nullptr) return;
    FreeQueryMem(ctx, 0);
    freeKeyArrays(ns->base.pool, ctx->classCount, &qs->queryFlags, &qs->queryNumbers, &qs->queryTexts);
    poolFree(ns->base.pool, qs->prepassFlags);
    poolFree(ns->base.pool, qs->query);
    poolFree(ns->base.pool, qs->density);
    poolFree(ns->base.pool, qs);
    ctx->qs = nullptr;
}

void destroyQueryPool(GenStepContext* ctx) {
    if (ctx->queryPool == nullptr) return;
    releaseQueryPool(ctx);
}

/* Timing line of a phase (flag 0x1000000 outside interactive mode). */
void timingLine(GenStepContext* ctx, const char* phase, uint64_t since) {
    NodeState* ns = nodeOf(ctx);
    if (!ctx->timing || ns->taskJnl == nullptr) return;
    const double secs = static_cast<double>(static_cast<uint64_t>(tbl()->clockMs()) - since) / 1000.0;
    qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"RSKTIMER-General: %hs took %.3f seconds.", 0, phase, secs);
}

}  // namespace ostrelgq_internal

namespace {

/*
** A query with post-pricing variables: its statistics pre-pass (the
** stored kind 3 for the run); by position (the Captains keep the rows)
** when it has rows a sync point and the query again as its own kind; by
** state, when it has rows, their count and
** statistics rows to every Captain (in the Captains' order, as the
** pre-pass made them), a sync point, and the query again as its own kind
** (the second pass: the record alone is announced). 0, or the failure of
** either pass; 0x84BFF90E when the sync point fails.
*/
QovStatus postvarQuery(GenStepContext* ctx, bool* second) {
    QueryState* qs = ctx->qs;
    *second = false;
    const int32_t kind = qs->query->queryKind;
    qs->query->queryKind = QK_PREPASS;
    if (GqByPosition(ctx)) {
        /* by position the Captains keep the pre-pass rows with their owners: only the count comes */
        int32_t rows = 0;
        QovStatus st = GenRunNewQueryByPos(ctx, &rows);
        qs->query->queryKind = kind;
        if (st != QOV_OK || rows <= 0) return st;
        if (genSyncPoint(ctx->gen, QOV_OK) != QOV_OK) return TWVS1_CONTROLLED_STOP;
        qs->secondPass = 1;
        *second = true;
        st = GenRunNewQueryByPos(ctx);
        qs->secondPass = 0;
        return st;
    }
    uint8_t* headers = nullptr;
    int32_t count = 0;
    qs->captainsDone = 0;
    QovStatus st = GenRunNewQueryByState(ctx, &headers, &count);
    qs->query->queryKind = kind;
    if (st != QOV_OK && qs->captainsDone != 0 && qs->rowCount > 0) {
        /* the Captains sent every row and wait for the pass: no rows, and the failure at its sync point ends the step */
        int32_t none = 0;
        bcastInt(&none);
        genSyncPoint(ctx->gen, GQ_S_FAILED);
        return TWVS1_CONTROLLED_STOP;
    }
    if (st != QOV_OK) return st;
    if (count <= 0 || headers == nullptr) return QOV_OK;
    bcastInt(&count);
    /* the rows in the Captains' order, the mark-to-market row with the profit-and-loss statistics */
    const int64_t rowBytes = GetQueryStructSize(QK_PREPASS, ctx->stats.selection);
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    MapHeaderStatsForPV(vars, n, qs->statHeaders, qs->rowCount, headers, rowBytes);
    bcastBytes(headers, static_cast<int64_t>(count) * rowBytes, tbl()->typeByte);
    if (headers != qs->statHeaders && ctx->queryPool != nullptr) ctx->queryPool->free(ctx->queryPool, headers);
    if (genSyncPoint(ctx->gen, QOV_OK) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    qs->secondPass = 1;
    qs->captainsDone = 0;
    *second = true;
    st = GenRunNewQueryByState(ctx, nullptr, nullptr);
    qs->secondPass = 0;
    return st;
}

}  // namespace

namespace ostrelgq_internal {

/* The query of the stored record, by kind and cube layout. */
QovStatus dispatch(GenStepContext* ctx) {
    ctx->benchDue = 0;
    ctx->qs->captainsDone = 0;
    if (ctx->qs->query->queryKind == QK_RFVALUES) return GeneralQueryRiskfactorValues(ctx);
    if (ctx->qs->query->queryKind == QK_SENSITIVITY) return GenRunNewQueryByPosSens(ctx);
    /* column information and details run the same way on cubes by state and by position */
    if (ctx->qs->query->queryKind == QK_COLINFO || ctx->qs->query->queryKind == QK_DETAILS)
        return GenRunNewQueryByState(ctx, nullptr, nullptr);
    /* a STRESS run has no pre-pass: the Captains post-value each query's merged sets themselves */
    const bool prepass = (nodeOf(ctx)->options.runFlags & OSTREL_RUN_POSTVARS) != 0 &&
                         nodeOf(ctx)->options.runType != OSTREL_TASK_STRESS;
    if (GqByPosition(ctx)) {
        bool second = true;
        return prepass ? postvarQuery(ctx, &second) : GenRunNewQueryByPos(ctx);
    }
    /*
    ** The Captains end a statistics or values query by state with the
    ** benchmark step, unless a failure that every node saw ended it first
    ** (a sync point or go word before the last rows): after the query, or
    ** once they have sent every row, the answer owes them its side.
    */
    QueryState* qs = ctx->qs;
    qs->captainsDone = 0;
    bool second = true;
    const QovStatus q = prepass ? postvarQuery(ctx, &second) : GenRunNewQueryByState(ctx, nullptr, nullptr);
    const int32_t kind = qs->query->queryKind;
    ctx->benchDue = nodeOf(ctx)->benchmarks != 0 && second && (kind == QK_STATISTICS || kind == QK_VALUES) &&
                            (q == QOV_OK || qs->captainsDone != 0)
                        ? 1
                        : 0;
    return q;
}

/*
** End the session at a request in step with the Captains: queryFollows 0,
** option word 0, and this node's failure in the sum; the loop then ends
** with TWVS1_CONTROLLED_STOP.
*/
QovStatus stopInStep(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    int32_t follows = 0;
    bcastInt(&follows);
    int32_t word = 0;
    bcastInt(&word);
    ostrelCapAndGenSync(ns->ownRank, 1);
    return TWVS1_CONTROLLED_STOP;
}

/*
** End the session in step after a failure of the General's alone, once the
** Captains have ended the query: they are in its journal relay (inRelay)
** and then at the next option word, where word 0 and this node's failure
** in the sum stop every node. A relay whose Captains are out of step
** leaves the failure as it was (the grid is ended).
*/
QovStatus stopAfterQuery(GenStepContext* ctx, QovStatus st, bool inRelay) {
    if (inRelay && journalsToClient(ctx->gen, 0) == QOV_S_BADARG) return st;
    int32_t word = 0;
    bcastInt(&word);
    ostrelCapAndGenSync(nodeOf(ctx)->ownRank, 1);
    return TWVS1_CONTROLLED_STOP;
}

/* The same after the journal relay itself failed: the Captains had their answer, unless they were out of step. */
QovStatus stopAfterRelay(GenStepContext* ctx, QovStatus relay) {
    return relay == QOV_S_BADARG ? GQ_S_FAILED : stopAfterQuery(ctx, GQ_S_FAILED, false);
}

}  // namespace ostrelgq_internal

bool GqBroadcastSetKeys(GenStepContext* ctx, QueryState* qs, int32_t S) {
    NodeState* ns = nodeOf(ctx);
    int32_t L = qs->keyValues != nullptr && qs->keyBytes > 0 ? qs->keyBytes : 0;
    bcastInt(&L);
    const int32_t N = ctx->classCount;
    const int32_t kind = qs->query->queryKind;
    const int64_t setRows = static_cast<int64_t>(GetClientQryNumOutVars(ctx, kind)) * GqSlices(ctx, kind);
    const int64_t count = static_cast<int64_t>(S) * N;
    QOVPool* pool = ctx->queryPool;
    auto* keys = count > 0 && pool != nullptr
                     ? static_cast<int32_t*>(poolAllocRaw(pool, static_cast<uint64_t>(count) * 4))
                     : nullptr;
    const bool failed = count > 0 && keys == nullptr;
    if (failed) journalNoMem(ns, count * 4, QOV_LVL_WARN);
    if (ostrelCapAndGenSync(ns->ownRank, failed ? 1 : 0) != 0) {
        poolFree(pool, keys);
        return false;
    }
    for (int64_t set = 0; set < S && keys != nullptr; ++set)
        for (int32_t c = 0; c < N; ++c)
            keys[set * N + c] = qs->levels != nullptr ? qs->levels[set * setRows * N + c] : BENCH_NOT_CROSSED;
    if (count > 0) bcastBytes(keys, count, tbl()->typeInt32);
    if (L > 0) bcastBytes(qs->keyValues, static_cast<int64_t>(S) * L, tbl()->typeChar);
    poolFree(pool, keys);
    return true;
}

namespace ostrelgq_internal {

/*
** The General's side of the benchmark step with which the Captains end a
** statistics or values query by state on a grid with benchmarks: the set
** count S; without sets one sum and no exchange; else the key-value length
** per set, a sum over the level-key buffer, every set's level keys (those
** of its first row) and key values, a second sum, and the exchange, in
** which each Captain in turn sends the rows of the sets' keys. After a
** failed buffer sum nobody enters the exchange (the Captains have no key
** lists then), nor after a second sum of 0x803FC064 (no rows to look up).
** sets 0 meets the step without sets (an answer that cannot use them).
** 0; GQ_S_NOMEM when a sum or the exchange failed: the answer then fails
** rather than send sets without their benchmark rows, and a Captain's
** failure other than memory also fails the next option sum.
*/
QovStatus benchmarkStep(GenStepContext* ctx, QueryState* qs, int32_t sets) {
    NodeState* ns = nodeOf(ctx);
    ctx->benchDue = 0;
    qs->benchmarkRowsIn = 0;
    int32_t S = sets > 0 ? sets : 0;
    bcastInt(&S);
    if (S < 1) {
        ostrelCapAndGenSync(ns->ownRank, 0);
        return QOV_OK;
    }
    if (!GqBroadcastSetKeys(ctx, qs, S)) return GQ_S_NOMEM;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, 0);
    if (sum == static_cast<int32_t>(0x803FC064u)) return QOV_OK;
    const QovStatus x = XchgBenchmarks(ns, nullptr, nullptr, 0, crosLink<int32_t>(qs->query, CROS_CLASSIDX), 0);
    /* keys a Captain could not renumber into its own levels found no rows, or others' */
    if (x != QOV_OK || sum != 0) return GQ_S_NOMEM;
    qs->benchmarkRowsIn = 1;
    return QOV_OK;
}

/* The benchmark step of a query whose answer gives up before it: the Captains are in it. */
void settleBenchmarkStep(GenStepContext* ctx) {
    if (ctx->benchDue != 0) benchmarkStep(ctx, ctx->qs, 0);
}

}  // namespace ostrelgq_internal

namespace {

/* The kind-8 or kind-9 announcement of a batch query: the stored record under that kind, then its own kind back. */
void batchAnnouncement(GenStepContext* ctx, int32_t kind) {
    OSTREL_CROSINFO* rec = ctx->qs->query;
    const int32_t own = rec->queryKind;
    rec->queryKind = kind;
    GqAnnounce(ctx);
    rec->queryKind = own;
}

/*
** After a batch whose rows are not sent: the batch's per-set arrays go
** back to the query pool, and nothing is kept of them.
*/
void batchDropRows(GenStepContext* ctx, int32_t K) {
    QueryState* qs = ctx->qs;
    QOVPool* pool = ctx->queryPool;
    uint8_t** headers = K == QK_STATISTICS ? &qs->statHeaders : &qs->valueHeaders;
    for (void* p : {static_cast<void*>(qs->levels), static_cast<void*>(*headers),
                    static_cast<void*>(qs->benchmarkValues), static_cast<void*>(qs->computedValues),
                    static_cast<void*>(qs->cacheCubes), static_cast<void*>(qs->cacheLists[0]),
                    static_cast<void*>(qs->cacheLists[1]), static_cast<void*>(qs->cruValues)})
        poolFree(pool, p);
    qs->cruValues = nullptr;
    qs->levels = nullptr;
    *headers = nullptr;
    qs->benchmarkValues = nullptr;
    qs->computedValues = nullptr;
    qs->cacheCubes = qs->cacheLists[0] = qs->cacheLists[1] = nullptr;
}

/*
** After a statistics batch whose rows are sent: the benchmark step of its
** sets, its post-processing, and its sets added to the query's tree. The
** tree's sets keep pointing at this batch's arrays, which stay in the
** query pool (the key values are moved there first); the next batch gets
** fresh ones. 0, 0x803FC009 or GQ_S_NOMEM.
*/
QovStatus batchKeepRows(GenStepContext* ctx, int32_t K) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    const int32_t R = GetClientQryNumOutVars(ctx, K) * GqSlices(ctx, K);
    const int32_t G = R > 0 ? qs->rowCount / R : 0;
    QovStatus E = QOV_OK;
    if (ctx->benchDue != 0) E = benchmarkStep(ctx, qs, G) != QOV_OK ? GQ_S_FAILED : QOV_OK;
    const QovStatus post = ProcessOtherVarsForStatQuery(ctx, qs, ns->taskJnl, nullptr);
    if (E != QOV_OK || post != QOV_OK) return GQ_S_FAILED;
    /* the answer's client map, from the first batch's rows */
    if (G > 0 &&
        GqCreateOrderedMapForClient(ctx, qs->statHeaders, GetStatsOneAggrSize(ctx->stats.selection), true) != QOV_OK)
        return GQ_S_NOMEM;
    if (qs->keyValues != nullptr && qs->keyBytes > 0 && G > 0) {
        const uint64_t bytes = static_cast<uint64_t>(G) * static_cast<uint64_t>(qs->keyBytes);
        auto* kept = static_cast<uint8_t*>(poolAllocRaw(ctx->queryPool, bytes));
        if (kept == nullptr) return GQ_S_NOMEM;
        memcpy(kept, qs->keyValues, bytes);
        poolFree(ns->base.pool, qs->keyValues);
        qs->keyValues = kept;
    }
    QoveavlTree* tree = GenCreateStatAVL(ctx, qs, crosInt(qs->query, CROS_SORT) == 1 ? 1 : 0, qs->order);
    if (tree == nullptr) return GQ_S_NOMEM;
    qs->order = tree;
    /* the tree's sets point at this batch's row vectors when it keeps them: they stay in the query pool */
    if (GqKeepsAllRows(ctx)) {
        qs->rowValues = nullptr;
        qs->valueStorage = nullptr;
    }
    qs->keyValues = nullptr;
    qs->benchmarkValues = nullptr;
    qs->computedValues = nullptr;
    qs->cacheCubes = qs->cacheLists[0] = qs->cacheLists[1] = nullptr;
    qs->cruValues = nullptr;
    qs->statHeaders = nullptr;
    qs->levels = nullptr;
    return QOV_OK;
}

}  // namespace

/*
** A batch query: the kind-8 announcement, the Captains' sub-portfolios
** gathered, then per batch -34 with the batch, -9, 120 and the query of
** the stored kind over the batch, followed by its after-step; the close
** (-9, and when every batch went well 120 and the kind-9 announcement).
** The QueryState ends with the row total and the tree of every batch. A
** failed gathering or batch ends the batches at once, and the close then
** fails every node: 0x84BFF90E, never an answer short of sets.
*/
QovStatus GeneralBatchQuery(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    ctx->batchRowTotal = 0;
    const int32_t K = qs->query->queryKind;
    batchAnnouncement(ctx, 8);
    QovStatus S = QOVRQB_DetermineSubportsGen(ctx) != 0 ? GQ_S_FAILED : QOV_OK;
    for (bool last = ctx->batchRemaining <= 0; S == QOV_OK && !last;) {
        int32_t word = -34;
        bcastInt(&word);
        const int32_t r = QOVRQB_SetSubportsGen(ctx, K);
        if (ostrelCapAndGenSync(ns->ownRank, r < -1 || r > 1 ? 1 : 0) != 0) return TWVS1_CONTROLLED_STOP;
        if (r == -1) break;
        last = r == 1;
        word = -9;
        bcastInt(&word);
        if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) return TWVS1_CONTROLLED_STOP;
        word = GQ_QUERY_FOLLOWS;
        bcastInt(&word);
        S = dispatch(ctx);
        qs->query->queryKind = K;
        if (ctx->noRows) ctx->benchDue = 0; /* the Captains have no step for rows that are not sent */
        if (S == QOV_OK) {
            ctx->batchRowTotal += qs->rowCount;
            if (ctx->noRows) batchDropRows(ctx, K);
            else S = batchKeepRows(ctx, K);
        } else {
            settleBenchmarkStep(ctx);
        }
        ctx->benchDue = 0;
    }
    qs->rowCount = ctx->batchRowTotal;
    int32_t word = -9;
    bcastInt(&word);
    if (ostrelCapAndGenSync(ns->ownRank, S != QOV_OK ? 1 : 0) != 0) return TWVS1_CONTROLLED_STOP;
    QOVRQB_ClearSubportsGen(ctx);
    word = GQ_QUERY_FOLLOWS;
    bcastInt(&word);
    batchAnnouncement(ctx, 9);
    return QOV_OK;
}
