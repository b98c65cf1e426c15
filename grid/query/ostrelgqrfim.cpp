/*
** Risk-factor importance on the General (see ostrelgqrfim.h).
*/
#include "grid/query/ostrelgqrfim.h"

#include <cstring>

#include "grid/query/ostrelgqdist.h"
#include "grid/query/ostrelgqpos.h"
#include "grid/query/qovrfim.h"
#include "support/qovjnl.h"

namespace {

// Merges each Captain's risk-factor lists into one ranking per set, horizon and output variable,
// then attaches the ranking to the client's rows and writes the answer. RunNewRfimQuery drives the
// exchange; ReceiveRfimBasicsFromCpn builds the RfimMerged record in the query pool, and
// DistributeRowsRfim stores addresses into it in the rows. GqRfimBody later reads those addresses
// back, so the query pool must outlive the answer. The order of receives is the protocol: when
// memory runs out after the go words, the arrays are still received and dropped.
NodeState* nodeOf(const GenStepContext* ctx) { return ctx->gen->node; }
GridFunctionSlots* tbl() { return ostrelTable(); }

// A request of 0 bytes becomes 8, so a null result means failure and not an empty array; callers
// rely on this when R, N or the number of sets is 0. The memory comes back zeroed, which the
// merged lists need as their starting state.
void* poolAlloc(QOVPool* pool, int64_t bytes) {
    if (pool == nullptr || bytes < 0) return nullptr;
    return pool->alloc(pool, static_cast<uint64_t>(bytes > 0 ? bytes : 8), QOV_ALLOC_ZERO);
}
void poolFree(QOVPool* pool, void* p) {
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

/* Message 1 with the bytes asked for, or 2 without them. */
void journalNoMem(NodeState* ns, int64_t bytes) {
    if (ns->taskJnl == nullptr) return;
    if (bytes > 0) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(1), static_cast<long long>(bytes));
    else qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(2));
}

/* n elements from a Captain into buf, or taken and dropped when buf is null. */
void receive(NodeState* ns, void* buf, int64_t n, QovGridHandle type, int32_t source) {
    // A count of 0 or less posts no receive, so callers can pass empty arrays without a check of
    // their own.
    if (n <= 0) return;
    GridFunctionSlots* t = tbl();
    if (buf != nullptr) {
        ostrel_MPI_Recv(buf, n, type, source, 0, t->commWorld, nullptr);
        return;
    }
    // The message has to be consumed even without a buffer: later receives from the same source
    // use the same tag and would otherwise match this one.
    QovStatus drained = QOV_OK;
    qovrSendRecvBcast(nullptr, n, type, source, ns->ownRank, t->commWorld, ns->ownRank, &drained);
}

// The missing value is defined by its bit pattern, so the bits are copied; a numeric conversion
// would give a different double.
double missingValue() {
    const uint64_t bits = OSTREL_MISSING_BITS;
    double v = 0;
    memcpy(&v, &bits, 8);
    return v;
}

int32_t varKindOf(const uint8_t* row) {
    int32_t flags = 0;
    memcpy(&flags, row + HDR_FLAGS, 4);
    // The kind is the low byte of the flags word; the higher bits are masked off before any
    // comparison.
    return flags & 0xFF;
}

QovStatus writeInt(GenStepContext* ctx, int32_t v) { return ostrelWriteInt(nodeOf(ctx), v); }
QovStatus writeBytes(GenStepContext* ctx, const void* p, int64_t n) {
    return n > 0 ? QOVWriteToClient(nodeOf(ctx)->client, p, n) : QOV_OK;
}

/* The failure exit before the go words: 8810 to every Captain, the query's memory freed, message 1 or 2. */
QovStatus failBeforeGo(GenStepContext* ctx, int64_t asked) {
    // The go word goes out before the memory is freed and the journal written, so the Captains are
    // released from the query first. With asked 0 the journal gets message 2, otherwise message 1
    // with the byte count.
    GqGoWord(ctx, OSTREL_W_NOMEM);
    FreeQueryMem(ctx, 0);
    journalNoMem(nodeOf(ctx), asked);
    return GQ_S_NOMEM;
}

}  // namespace

// Each allocation is tried only if the one before it succeeded, so a non-null last pointer proves
// the whole chain. That is why the receives test numbers alone and the failure branch tests
// factors alone.
QovStatus ReceiveRfimBasicsFromCpn(GenStepContext* ctx, int32_t G, int32_t e) {
    NodeState* ns = nodeOf(ctx);
    GridFunctionSlots* t = tbl();
    QOVPool* pool = ctx->queryPool;
    QueryState* qs = ctx->qs;
    /* by position the description comes from the merge root */
    const int32_t base = GqByPosition(ctx) ? ctx->mergeRoot : ns->baseCaptain;
    const int32_t H = GqSlices(ctx, QK_RFIM);
    int32_t R = 0;
    ostrelRecvInt(&R, base);
    if (R < 0) R = 0;
    // One value per horizon and factor: with H = 2 and R = 100, HR is 200, and the four statistics
    // arrays of doubles take 32 x 200 = 6400 bytes.
    const int64_t HR = static_cast<int64_t>(H) * R;
    auto* m = static_cast<RfimMerged*>(poolAlloc(pool, sizeof(RfimMerged)));
    double* stats = m != nullptr ? static_cast<double*>(poolAlloc(pool, 32 * HR)) : nullptr;
    int32_t* counts = stats != nullptr ? static_cast<int32_t*>(poolAlloc(pool, 4 * HR)) : nullptr;
    int32_t* numbers = counts != nullptr ? static_cast<int32_t*>(poolAlloc(pool, 4 * static_cast<int64_t>(R))) : nullptr;
    /* each of the four arrays comes as its own message */
    for (int32_t a = 0; a < 4; ++a) receive(ns, numbers != nullptr ? stats + a * HR : nullptr, HR, t->typeDouble, base);
    receive(ns, numbers != nullptr ? counts : nullptr, HR, t->typeInt32, base);
    receive(ns, numbers, R, t->typeInt32, base);
    int32_t N = 0;
    ostrelRecvInt(&N, base);
    // N is held within 0..R, since a ranking cannot hold more entries than there are factors
    // described.
    if (N < 0 || N > R) N = N < 0 ? 0 : R;
    // Total entries over all merged lists: G = 3, e = 2, N = 5 and H = 2 give 60, so 480 bytes of
    // measures and 240 of factor numbers.
    const int64_t lists = static_cast<int64_t>(G > 0 ? G : 0) * (e > 0 ? e : 0) * N * H;
    double* measures = numbers != nullptr ? static_cast<double*>(poolAlloc(pool, lists * 8)) : nullptr;
    int32_t* factors = measures != nullptr ? static_cast<int32_t*>(poolAlloc(pool, lists * 4)) : nullptr;
    if (factors == nullptr) {
        for (void* p : {static_cast<void*>(measures), static_cast<void*>(numbers), static_cast<void*>(counts),
                        static_cast<void*>(stats), static_cast<void*>(m)})
            poolFree(pool, p);
        qs->rfim = nullptr;
        journalNoMem(ns, sizeof(RfimMerged) + 40 * HR + 4 * static_cast<int64_t>(R) + 12 * lists);
        return GQ_S_NOMEM;
    }
    *m = RfimMerged{R, H, stats, counts, numbers, N, G, e, measures, factors};
    qs->rfim = m;
    return QOV_OK;
}

QovStatus RunNewRfimQuery(GenStepContext* ctx, uint8_t** headers, int32_t* rows) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    GridFunctionSlots* t = tbl();
    QOVPool* pool = ctx->queryPool;
    const int32_t base = ns->baseCaptain;
    const int32_t N = ctx->classCount;
    const int32_t H = GqSlices(ctx, QK_RFIM);
    const int32_t O = GetCpnQryNumOutVars(ctx, QK_RFIM);
    /* with rows laid out per cube the base Captain's share of the first cube sizes the answer */
    const int64_t W = GqPerCubeLayout(ctx) ? GqCaptainCubeStates(ctx, base, 0) : GqCaptainStates(ctx, base);
    qs->rfim = nullptr;
    int32_t R = 0;
    ostrelRecvInt(&R, base);
    qs->rowCount = R > 0 ? R : 0;
    // Rows come as whole sets of O x H. With O = 4 and H = 2, 24 rows make 3 sets, while 25 rows
    // are refused. The test on O also keeps the modulo from dividing by zero.
    if (R < 0 || (R > 0 && (O <= 0 || R % (static_cast<int64_t>(O) * H) != 0))) {
        /* a count that does not fit the query: the Captains leave it at their go word */
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The base Captain's row count does not fit the query.", 0);
        return failBeforeGo(ctx, 0);
    }
    int64_t asked = 0;
    uint8_t* hdr = nullptr;
    int32_t* lev = nullptr;
    if (R != 0) {
        // This exit does not use failBeforeGo because message 291 is already in the journal and a
        // memory message would follow it.
        if (static_cast<int64_t>(R) * W > INT32_MAX) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(291));
            GqGoWord(ctx, OSTREL_W_NOMEM);
            FreeQueryMem(ctx, 0);
            return GQ_S_NOMEM;
        }
        ctx->clientRows = R;
        int64_t b = 0;
        hdr = AllocateQueryHeader(pool, qs, QK_RFIM, R, nullptr, &b);
        asked += b;
        if (hdr != nullptr && N > 0) {
            lev = AllocateQueryLevels(pool, qs, N, R, &b);
            asked += b;
        }
        if (hdr == nullptr || (N > 0 && lev == nullptr)) return failBeforeGo(ctx, asked);
    }
    // Header and level memory must be in hand before this word, because failBeforeGo can end the
    // query only while the Captains still wait for it.
    GqGoWord(ctx, OSTREL_W_OK);
    const int32_t G = R > 0 ? static_cast<int32_t>(R / (static_cast<int64_t>(O) * H)) : 0;
    ctx->setCount = G;
    if (R != 0) {
        const QovStatus st = ReceiveHeaders(ctx, ns->base.pool, base, QK_RFIM, R, hdr, lev, G, N, qs);
        if (st != QOV_OK && st != GQ_S_NOMEM) {
            FreeQueryMem(ctx, 0);
            return st;
        }
    }
    // A failure here is kept in own and does not return: the Captains' lists are still to come and
    // have to be taken in full.
    QovStatus own = ReceiveRfimBasicsFromCpn(ctx, G, O);
    RfimMerged* m = qs->rfim;
    /* every Captain's lists in rank order, merged into the set's lists of N */
    double* values = nullptr;
    int32_t* indexes = nullptr;
    int64_t capacity = 0;
    QovStatus counted = QOV_OK;
    for (int32_t i = 0; i < ns->captains; ++i) {
        if (i != base) ostrelSendInt(OSTREL_W_OK, i);
        int32_t P = 0;
        ostrelRecvInt(&P, i);
        // A count of 0 or less has no arrays behind it. A negative one is remembered in counted,
        // so the remaining Captains are still served before the query fails.
        if (P <= 0) {
            if (P < 0) counted = GQ_S_FAILED;
            continue;
        }
        // Entries in one set's message: P = 10 candidates, H = 2 and O = 3 give 60 measures and 60
        // factor numbers.
        const int64_t T = static_cast<int64_t>(P) * H * O;
        // The buffers are shared by all Captains and grow only when a larger count arrives. After
        // a failed allocation own is no longer QOV_OK, so no further attempt is made and the later
        // arrays are dropped.
        if (own == QOV_OK && T > capacity) {
            poolFree(pool, values);
            poolFree(pool, indexes);
            values = static_cast<double*>(poolAlloc(pool, T * 8));
            indexes = static_cast<int32_t*>(poolAlloc(pool, T * 4));
            capacity = values != nullptr && indexes != nullptr ? T : 0;
            if (capacity == 0) {
                journalNoMem(ns, asked + T * 12);
                own = GQ_S_NOMEM;
            }
        }
        const bool merge = own == QOV_OK && m != nullptr;
        for (int32_t g = 0; g < G; ++g) {
            receive(ns, merge ? values : nullptr, T, t->typeDouble, i);
            receive(ns, merge ? indexes : nullptr, T, t->typeInt32, i);
            // This test has to stay below the two receives; skipping earlier would leave the set's
            // messages unread.
            if (!merge || m->N == 0) continue;
            /*
            ** one list per horizon and output variable, P candidates each, as the
            ** Captain keeps them; each is offered from its smallest measure up, so
            ** that equal measures keep the Captain's order and the ranking is the
            ** same on any number of Captains
            */
            for (int64_t l = 0; l < static_cast<int64_t>(H) * O; ++l) {
                // The target lists have stride N, the Captain's lists stride P. With H = 2, O = 3,
                // N = 5, set 1 and list 4 start at (6 + 4) x 5 = 50.
                double* mv = m->measures + (static_cast<int64_t>(g) * H * O + l) * m->N;
                int32_t* mf = m->factors + (static_cast<int64_t>(g) * H * O + l) * m->N;
                for (int32_t k = P - 1; k >= 0; --k) RfimInsertMeasure(indexes[l * P + k], mv, mf, m->N, values[l * P + k]);
            }
        }
    }
    poolFree(pool, values);
    poolFree(pool, indexes);
    // An earlier memory failure takes precedence over a bad count, so the status matches what was
    // journaled.
    if (own == QOV_OK && counted != QOV_OK) own = counted;
    if (own == QOV_OK) own = DistributeRowsRfim(ctx, R);
    if (own != QOV_OK) {
        FreeQueryMem(ctx, 0);
        if (own == GQ_S_NOMEM) return own;
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"A Captain's risk-factor count does not fit the query.", 0);
        return own;
    }
    if (headers != nullptr && rows != nullptr) {
        *headers = hdr;
        *rows = R;
    }
    qs->rowCount = ctx->clientRows;
    return QOV_OK;
}

QovStatus DistributeRowsRfim(GenStepContext* ctx, int32_t rows) {
    QueryState* qs = ctx->qs;
    const RfimMerged* m = qs->rfim;
    if (rows <= 0 || m == nullptr) return QOV_OK;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    auto* cpn = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<int64_t>(n > 0 ? n : 1) * 4));
    if (cpn == nullptr) {
        journalNoMem(nodeOf(ctx), static_cast<int64_t>(n) * 4);
        return GQ_S_NOMEM;
    }
    const int32_t O = GetCpnQryOutVars(ctx, QK_RFIM, cpn);
    const int64_t lists = static_cast<int64_t>(m->H) * O;
    for (int32_t j = 0; j < rows; ++j) {
        auto* row = reinterpret_cast<OSTREL_RFIMROW*>(qs->rfimHeaders + static_cast<int64_t>(j) * RROW_BYTES);
        const int32_t v = row->header.outVar;
        // An index outside the Captain's variables is left unchanged, as it has no entry in cpn.
        if (v >= 0 && v < O) {
            row->header.outVar = cpn[v];
            row->header.outVarFlags = vars[cpn[v]].attr[3];
        }
        // Rows must be ordered like the merged lists, set by set. With 6 lists per set, row 16
        // belongs to set 2, list 4, and with N = 5 its entries start at 80.
        const int64_t set = j / lists, l = j % lists;
        row->factorCount = set < m->G ? m->N : 0;
        const int32_t* factors = m->factors + (set * lists + l) * m->N;
        const double* measures = m->measures + (set * lists + l) * m->N;
        // The address itself is stored in the row's 8-byte field, not a copy of the list, so the
        // row is valid only as long as the merged record.
        memcpy(&row->factorRef, &factors, 8);
        memcpy(&row->measureRef, &measures, 8);
    }
    poolFree(ctx->queryPool, cpn);
    return QOV_OK;
}

int32_t GqRfimRowsToSend(GenStepContext* ctx, const QueryState* qs) {
    int32_t W = 0;
    // Skips the same rows as GqRfimBody, so that the announced count and the rows written agree.
    for (int32_t i = 0; i < qs->rowCount && qs->rfimHeaders != nullptr; ++i)
        if (varKindOf(qs->rfimHeaders + static_cast<int64_t>(i) * RROW_BYTES) != OV_KIND_CLIENTLESS) ++W;
    (void)ctx;
    return W;
}

QovStatus GqRfimBody(GenStepContext* ctx, QueryState* qs) {
    const NodeState* ns = nodeOf(ctx);
    const RfimMerged* m = qs->rfim;
    const int32_t O = GetClientQryNumOutVars(ctx, QK_RFIM);
    const int32_t B = GqSlices(ctx, QK_RFIM);
    /* the variables a set's block shows: the Captain's, less the clientless ones */
    int32_t shown = 0;
    // The first O rows are one horizon of the first set, one row per variable, which is enough to
    // count the shown ones.
    for (int32_t k = 0; k < O && k < qs->rowCount; ++k)
        if (varKindOf(qs->rfimHeaders + static_cast<int64_t>(k) * RROW_BYTES) != OV_KIND_CLIENTLESS) ++shown;
    const int32_t perSet = shown * B;
    const auto* classIndex = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    const double miss = missingValue();
    const int32_t K = qs->keyBytes;
    int32_t sent = 0;
    for (int32_t i = 0; i < qs->rowCount && perSet > 0; ++i) {
        const uint8_t* at = qs->rfimHeaders + static_cast<int64_t>(i) * RROW_BYTES;
        if (varKindOf(at) == OV_KIND_CLIENTLESS) continue;
        OSTREL_RFIMROW row{};
        // The row is copied so that clearing its references for the client leaves the stored row
        // intact.
        memcpy(&row, at, sizeof row);
        const int32_t* factors = nullptr;
        const double* measures = nullptr;
        memcpy(&factors, &row.factorRef, 8);
        memcpy(&measures, &row.measureRef, 8);
        /* the references mean nothing to the client */
        row.factorRef = row.measureRef = 0;
        writeBytes(ctx, &row, sizeof row);
        // Counts rows sent, not rows stored. With 2 shown variables and 2 horizons, key blocks
        // follow sent rows 0, 4 and 8.
        if (sent % perSet == 0) {
            const int64_t set = sent / perSet;
            GqWriteSetKeyBlock(ctx, classIndex, qs->keyValues != nullptr ? qs->keyValues + set * K : nullptr, K);
        }
        if (sent == 0) {
            writeInt(ctx, shown);
            if (ns->options.interactiveMode == 0) {
                const int32_t R = m != nullptr ? m->R : 0;
                const int64_t HR = m != nullptr ? static_cast<int64_t>(m->H) * R : 0;
                writeInt(ctx, R);
                if (m != nullptr) {
                    writeBytes(ctx, m->stats, 32 * HR);
                    writeBytes(ctx, m->counts, 4 * HR);
                    writeBytes(ctx, m->numbers, 4 * static_cast<int64_t>(R));
                }
            }
        }
        const int32_t n = factors != nullptr && measures != nullptr ? row.factorCount : 0;
        writeInt(ctx, n);
        if (n > 0) {
            writeBytes(ctx, factors, 4 * static_cast<int64_t>(n));
            // Merged lists start zeroed, so slots that no candidate filled also go out as missing
            // values.
            for (int32_t k = 0; k < n; ++k) writeBytes(ctx, measures[k] == 0.0 ? &miss : &measures[k], 8);
        }
        ++sent;
    }
    return QOV_OK;
}
