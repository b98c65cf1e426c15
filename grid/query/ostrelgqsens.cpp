/*
** Sensitivity queries on the General (see the header).
*/
#include "grid/query/ostrelgqsens.h"

#include <cstring>

#include "grid/query/ostrelgqpos.h"
#include "grid/query/ostrelsens.h"
#include "support/qovext.h"
#include "support/qovjnl.h"

namespace {

constexpr int32_t kMostItems = 1 << 24;   /* a count beyond this breaks the client's stream */
constexpr int32_t kScratchBytes = 64768;  /* 8096 elements of 8 bytes: a dropped piece */

/* The session's request; before any, the request of no factors and no outputs, whose query has no rows. */
const GenSensRequest* requestOf(const GenStepContext* ctx) {
    // The returned object is static or owned by ctx, so callers only read it. The empty request
    // gives O 0 and V 0, which the query and the answer handle without rows or factor values.
    static const GenSensRequest none{};
    return ctx->sens != nullptr ? ctx->sens : &none;
}

const GridFunctionSlots* tbl() { return ostrelTable(); }

void* take(QOVPool* pool, int64_t bytes) {
    // A null result means a missing pool, a size of zero or no memory. Callers whose list may be
    // empty must test the count as well before they treat null as a shortage. The memory is
    // requested zeroed, which the optional pointers in records and slots rely on.
    return pool != nullptr && bytes > 0 ? pool->alloc(pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO) : nullptr;
}

int32_t wordOf(QovStatus st) { return st == QOV_OK ? OSTREL_W_OK : st == GQ_S_NOMEM ? OSTREL_W_NOMEM : OSTREL_W_FAILED; }

/* A record of V values from pool: V + 1 first-order values, V second-order values, no matrix. */
SensRecord* newRecord(QOVPool* pool, int32_t V) {
    auto* r = static_cast<SensRecord*>(take(pool, sizeof(SensRecord)));
    if (r == nullptr) return nullptr;
    // One slot more than V, so this size is positive even for a request without factors.
    r->deltas = static_cast<double*>(take(pool, 8 * static_cast<int64_t>(V + 1)));
    // At least one element is taken, because take answers null for zero bytes and an empty request
    // would then look like a shortage. A record that fails halfway leaves its pieces in the pool.
    r->gammas = static_cast<double*>(take(pool, 8 * static_cast<int64_t>(V > 0 ? V : 1)));
    return r->deltas != nullptr && r->gammas != nullptr ? r : nullptr;
}

/* One filled slot of a merge node: the row as it came, its levels, its set's key and the merged record. */
struct SensSlot {
    uint8_t  row[VROW_BYTES];
    // Points into the levels array received with the Captain's rows and is not a copy. That array
    // must therefore stay allocated until the result rows are built. The same holds for the key
    // below.
    int32_t* levels;
    const uint8_t* key;
    SensRecord* record;
};

/* The client's int32 items of the option: after the first failed read every item is 0. */
struct Reader {
    GenStepContext* ctx;
    bool broken = false;
    int32_t i32() {
        int32_t v = 0;
        // The flag stays set once a read has failed, so no further read touches the client. The
        // caller can still run through all its broadcasts with zeros and look at the flag once at
        // the end.
        if (!broken && ostrelReadInt(ctx->gen, &v) != QOV_OK) broken = true;
        return broken ? 0 : v;
    }
    double f64() {
        double v = 0;
        if (!broken && QOVReadFromClient(ctx->gen->node->client, &v, 8, ctx->gen->doubleMap) != QOV_OK) broken = true;
        return broken ? 0.0 : v;
    }
};

/* A count and its list, read and broadcast (the list only when the count is positive); null when empty or no room. */
int32_t* relayList(GenStepContext* ctx, Reader& in, int32_t* count, bool* noRoom) {
    QOVPool* pool = ctx->gen->node->base.pool;
    int32_t n = in.i32();
    // An impossible count becomes an empty list, so neither an allocation nor the reading loop
    // runs on it. The broken flag makes the caller refuse the option after the broadcasts.
    if (n < 0 || n > kMostItems) {
        in.broken = true;
        n = 0;
    }
    auto* l = static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(n)));
    if (n > 0 && l == nullptr) *noRoom = true;
    // The items are read even when there is no room for them, because the values after the list
    // come from the same client stream and would otherwise be taken from the wrong place.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = in.i32();
        if (l != nullptr) l[i] = x;
    }
    // Without room a count of 0 is broadcast, and the list broadcast is skipped to match. A
    // positive count with no list after it would leave the receiving nodes waiting.
    int32_t sent = l != nullptr ? n : 0;
    ostrelBcastInt(&sent, tbl()->generalRank);
    if (sent > 0) ostrel_MPI_Bcast(l, sent, tbl()->typeInt32, tbl()->generalRank, tbl()->commWorld);
    *count = sent;
    return l;
}

// The request owns its three lists, and they go with it. The node's sensitivity list points at
// vars, so it must be set anew whenever a request is replaced.
void freeRequest(NodeState* ns, GenSensRequest* r) {
    if (r == nullptr) return;
    QOVPool* pool = ns->base.pool;
    pool->free(pool, r->factors);
    pool->free(pool, r->outputs);
    pool->free(pool, r->vars);
    pool->free(pool, r);
}

/* The journal line of a failed query and its status. */
QovStatus failed(NodeState* ns, QovStatus st, int32_t message) {
    // A message number of 0 or below, or a node without a task journal, gives the status back
    // without a line.
    if (ns->taskJnl != nullptr && message > 0) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(message));
    return st;
}

/*
** L second-order entries of one row from Captain c: the keys (int32, or
** 8 bytes from 65536 values on) and the values, into a new matrix from
** pool when the status allows, else into the scratch buffer. The keys
** must ascend; *st takes the first failure.
*/
SparseMatrix* receiveEntries(QOVPool* pool, int32_t c, int32_t V, int32_t L, uint8_t* scratch, QovStatus* st) {
    // A key packs row and column into equal halves: 16 bits each in the narrow form, 32 bits each
    // in the wide one. Narrow key 65536 is row 1, column 0, and key 1 is row 0, column 1.
    const bool wide = V >= 65536;
    const QovGridHandle kt = wide ? tbl()->typeInt64 : tbl()->typeInt32;
    SparseMatrix* m = nullptr;
    // After an earlier failure no matrix is made, and the entries go to the scratch buffer
    // instead. A constructor that fails may still have set m, so it is destroyed before the
    // pointer is cleared.
    if (*st == QOV_OK && smNewSparseMatrix(pool, &m, V, V, L) != QOV_OK) {
        if (m != nullptr) m->destroy(m);
        m = nullptr;
        *st = GQ_S_NOMEM;
    }
    if (m == nullptr) {
        // Both messages are taken even though nothing is kept. The Captain sends them regardless,
        // and leaving them would make the next receive read keys or values as something else.
        smRcvInBlocks(scratch, L, kt, c, 0, tbl()->commWorld, nullptr, 1);
        smRcvInBlocks(scratch, L, tbl()->typeDouble, c, 0, tbl()->commWorld, nullptr, 1);
        return nullptr;
    }
    const bool keysIn = smRcvInBlocks(m->keys, L, kt, c, 0, tbl()->commWorld, nullptr, 0) == 0;
    // Received in its own statement and not joined to the keys with a logical and, which would
    // skip the values when the keys fail.
    const bool valuesIn = smRcvInBlocks(m->values, L, tbl()->typeDouble, c, 0, tbl()->commWorld, nullptr, 0) == 0;
    bool ascending = keysIn && valuesIn;
    m->count = L;
    // The comparison is strict, so a repeated key is refused like a descending one: 65536 followed
    // by 1 fails, and so does 1 followed by 1.
    for (int32_t i = 1; ascending && i < L; ++i) ascending = smKeyAt(m, i - 1) < smKeyAt(m, i);
    for (int32_t i = 0; ascending && i < L; ++i) {
        const uint64_t k = smKeyAt(m, i);
        const uint64_t row = wide ? k >> 32 : k >> 16, column = wide ? k & 0xFFFFFFFFull : k & 0xFFFFull;
        // Ascending order alone does not bound the keys. With V 2, key 65536 (row 1, column 0)
        // passes, while 131072 (row 2, column 0) is refused.
        ascending = row < static_cast<uint64_t>(V) && column < static_cast<uint64_t>(V);
    }
    if (!ascending) {
        m->destroy(m);
        *st = GQ_S_FAILED;
        return nullptr;
    }
    return m;
}

}  // namespace

QovStatus GqOptSensitivity(GenStepContext* ctx, int32_t* failedOut) {
    NodeState* ns = ctx->gen->node;
    QOVPool* pool = ns->base.pool;
    // Every item is read and broadcast before anything is judged. The Captains take part in each
    // broadcast, so an early return on a bad item would leave them waiting.
    Reader in{ctx};
    bool noRoom = false;
    auto* r = static_cast<GenSensRequest*>(take(pool, sizeof(GenSensRequest)));
    if (r == nullptr) noRoom = true;
    int32_t A = 0, B = 0;
    int32_t* factors = relayList(ctx, in, &A, &noRoom);
    int32_t* outputs = relayList(ctx, in, &B, &noRoom);
    // Braced initialisers are evaluated from left to right, so the time flag is read first and the
    // cross flag second. Function arguments would not guarantee that order. The two step sizes
    // below depend on the same rule.
    int32_t flags[2] = {in.i32(), in.i32()};
    ostrelBcastInt(&flags[0], tbl()->generalRank);
    ostrelBcastInt(&flags[1], tbl()->generalRank);
    double sizes[2] = {in.f64(), in.f64()};
    ostrel_MPI_Bcast(sizes, 2, tbl()->typeDouble, tbl()->generalRank, tbl()->commWorld);
    bool refused = in.broken || B == 0;
    // The loop stops at the first output outside the client list. An empty output list has already
    // been refused, since the query divides row counts by the number of outputs.
    for (int32_t k = 0; k < B && !refused; ++k) refused = outputs[k] < 0 || outputs[k] >= ns->outVarCount || ns->outVars == nullptr;
    NameInfo* vars = !refused && !noRoom ? static_cast<NameInfo*>(take(pool, static_cast<int64_t>(B) * sizeof(NameInfo))) : nullptr;
    if (!refused && !noRoom && vars == nullptr) noRoom = true;
    if (refused || noRoom) {
        pool->free(pool, factors);
        pool->free(pool, outputs);
        pool->free(pool, r);
        *failedOut = 1;
        if (refused && ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The sensitivity request names an output variable the query does not have.", 0);
        return noRoom ? GQ_S_NOMEM : QOV_OK;
    }
    // From here on vars[k] belongs to the k-th requested output. Rows from the Captains carry this
    // position k, not the client's own number.
    for (int32_t k = 0; k < B; ++k) vars[k] = ns->outVars[outputs[k]];
    *r = GenSensRequest{flags[0], flags[1], A, A + (flags[0] != 0 ? 1 : 0), factors, B, outputs, vars, {sizes[0], sizes[1]}};
    // The old request is released only once the new one is complete, so a refused option leaves
    // the previous request in force. The node's list is redirected straight afterwards, because
    // its old entries have just been freed.
    freeRequest(ns, ctx->sens);
    ctx->sens = r;
    ns->query.sensitivityVars = vars;
    ns->query.sensitivityVarCount = B;
    return QOV_OK;
}

QovStatus GenRunNewQueryByPosSens(GenStepContext* ctx) {
    GeneralNode* g = ctx->gen;
    NodeState* ns = g->node;
    QueryState* qs = ctx->qs;
    const GenSensRequest* req = requestOf(ctx);
    const int32_t O = req->outputCount, V = req->valueCount, N = ctx->classCount;
    const uint64_t t0 = static_cast<uint64_t>(tbl()->clockMs());
    ctx->clientRows = 0;
    qs->rowCount = 0;
    FreeQueryMem(ctx, 0);
    if (ctx->queryPool == nullptr) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ctx->queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"GenQueryPool", nullptr);
        if (ctx->queryPool == nullptr) return failed(ns, GQ_S_NOMEM, 279);
    }
    QOVPool* pool = ctx->queryPool;
    MergeTree tree{};
    QovStatus st = qovrskAvlCreateMerge(&ctx->avl, &tree, qs->query);
    if (st != QOV_OK) return st;
    GqAnnounce(ctx);
    st = genSyncPoint(g, QOV_OK);
    if (st != QOV_OK) {
        /* a Captain that could not run the query ends every node with the controlled stop, its reason relayed */
        qovrskAvlDestroyMerge(&tree);
        return st == GQ_S_NOMEM ? st : TWVS1_CONTROLLED_STOP;
    }
    GqTimingLine(ctx, "Captains return from query", t0);
    /* the base factor values, received into the step's buffer or the scratch buffer */
    auto* scratch = static_cast<uint8_t*>(take(pool, kScratchBytes));
    // This buffer comes from the node's pool and not from the query's, so the previous one is
    // released here by hand. The answer reads it later through ctx.
    ns->base.pool->free(ns->base.pool, ctx->sensBase);
    ctx->sensBase = static_cast<double*>(take(ns->base.pool, 8 * static_cast<int64_t>(V)));
    if (scratch == nullptr || (V > 0 && ctx->sensBase == nullptr)) st = GQ_S_NOMEM;
    if (V > 0) {
        /* without the buffer the message is still taken, so that the base Captain stays in step */
        void* into = ctx->sensBase != nullptr ? static_cast<void*>(ctx->sensBase) : (V <= kScratchBytes / 8 ? scratch : nullptr);
        ostrel_MPI_Recv(into, V, tbl()->typeDouble, ns->baseCaptain, 0, tbl()->commWorld, nullptr);
    }
    const OSTREL_CROSINFO* rec = qs->query;
    auto* key = static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(N > 0 ? N : 1)));
    if (key == nullptr) st = GQ_S_NOMEM;
    int32_t slots = 0;
    const int32_t H = 1;
    for (int32_t c = 0; c < ns->captains; ++c) {
        // Each Captain waits for this word before it sends its row count. Once the status has
        // failed, the loop still visits the remaining Captains, so each is told to stop.
        ostrelSendInt(wordOf(st), c);
        if (st != QOV_OK) continue;
        int32_t P = 0;
        ostrelRecvInt(&P, c);
        if (P == 0) continue;
        // Every set has one row per output, so the row count must be a multiple of O. With O 3, 6
        // rows are 2 sets and 7 rows end the query.
        if (P < 0 || O <= 0 || P % O != 0) {
            st = GQ_S_FAILED;
            continue;
        }
        auto* headers = static_cast<uint8_t*>(take(pool, static_cast<int64_t>(P) * VROW_BYTES));
        auto* levels = N > 0 ? static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(P) * N)) : nullptr;
        // The key size and key values of this Captain's rows are collected in a temporary state,
        // so they do not overwrite those of the result in qs.
        QueryState tmp{};
        tmp.query = qs->query;
        if (headers == nullptr || (N > 0 && levels == nullptr)) st = GQ_S_NOMEM;
        ostrelSendInt(wordOf(st), c);
        if (st != QOV_OK) continue;
        const int32_t G = P / O / H;
        st = ReceiveHeaders(ctx, pool, c, QK_SENSITIVITY, P, headers, levels, G, N, &tmp);
        /* every Captain numbers its own levels: the sets meet under the General's numbers */
        if (st == QOV_OK) st = GqRenumberLevels(ctx, levels, tmp.keyValues, tmp.keyBytes, G, O * H);
        SensRecord* in = st == QOV_OK ? newRecord(pool, V) : nullptr;
        if (st == QOV_OK && in == nullptr) st = GQ_S_NOMEM;
        ostrelSendInt(wordOf(st), c);
        if (st != QOV_OK) continue;
        for (int32_t k = 0; k < P; ++k) {
            // The Captain waits for a word at row 0 and then after every SENS_LIVENESS_ROWS rows.
            // A failure between two words does not stop it, so the rows up to the next word are
            // received and dropped.
            if (k % SENS_LIVENESS_ROWS == 0) {
                ostrelSendInt(wordOf(st), c);
                if (st != QOV_OK) break;
            }
            ostrel_MPI_Recv(in->deltas, V + 1, tbl()->typeDouble, c, 0, tbl()->commWorld, nullptr);
            ostrel_MPI_Recv(in->gammas, V, tbl()->typeDouble, c, 0, tbl()->commWorld, nullptr);
            // The record is reused for the next row when the last one was added to an existing
            // slot, so the matrix pointer must not carry over.
            in->cross = nullptr;
            if (req->crossGammas != 0) {
                int32_t L = 0;
                ostrelRecvInt(&L, c);
                if (L < 0) st = GQ_S_FAILED;
                if (L > 0) in->cross = receiveEntries(pool, c, V, L, scratch, &st);
            }
            if (st != QOV_OK) continue;
            const uint8_t* row = headers + static_cast<int64_t>(k) * VROW_BYTES;
            int32_t var = 0, count = 0;
            memcpy(&var, row + HDR_OUTVAR, 4);
            memcpy(&count, row + HDR_NINST, 4);
            if (var < 0 || var >= O) {
                st = failed(ns, GQ_S_FAILED, 277);
                continue;
            }
            int32_t* lv = levels != nullptr ? levels + static_cast<int64_t>(k) * N : nullptr;
            // The lookup and the insertion share the key buffer, and nothing between them may
            // change it: the new node is added under the key left by the failed lookup.
            MergeNode* node = qovrskAvlFindMergeNode(rec, &tree, N, key, lv);
            if (node == nullptr) node = qovrskAvlAddToMerge(O, H, key, &tree);
            if (node == nullptr) {
                st = GQ_S_NOMEM;
                continue;
            }
            auto*& slot = reinterpret_cast<SensSlot*&>(node->slots[var]);
            // The set and output are already there, so the values are added to the slot's record.
            // REGION 10 with first values 1, 2, 100 and then 10, 20, 1000 becomes 11, 22, 1100,
            // and position counts 3 and 2 become 5.
            if (slot != nullptr) {
                SparseMatrix* m = in->cross;
                in->cross = nullptr;
                SensRecord add = *in;
                add.cross = m;
                if (AccumulateSensitivity(slot->record, &add, V) != QOV_OK) st = GQ_S_NOMEM;
                // The incoming matrix has exactly one owner afterwards: the slot adopts it when it
                // has none, otherwise it is destroyed once its entries have been added.
                if (slot->record->cross == nullptr)
                    slot->record->cross = m;
                else if (m != nullptr)
                    m->destroy(m);
                int32_t was = 0;
                memcpy(&was, slot->row + HDR_NINST, 4);
                was += count;
                memcpy(slot->row + HDR_NINST, &was, 4);
                continue;
            }
            slot = static_cast<SensSlot*>(take(pool, sizeof(SensSlot)));
            if (slot == nullptr) {
                st = GQ_S_NOMEM;
                continue;
            }
            memcpy(slot->row, row, VROW_BYTES);
            slot->levels = lv;
            // Rows of one set lie next to each other and share one key, hence k / O: with O 2,
            // rows 4 and 5 both use key 2.
            slot->key = tmp.keyValues != nullptr ? tmp.keyValues + static_cast<int64_t>(k / O) * tmp.keyBytes : nullptr;
            // The slot now owns the record, so a fresh one is taken for the next row. Receiving
            // into the old one would overwrite the merged values.
            slot->record = in;
            qs->keyBytes = tmp.keyBytes;
            ++slots;
            in = newRecord(pool, V);
            if (in == nullptr) {
                st = GQ_S_NOMEM;
                break;
            }
        }
    }
    GqTimingLine(ctx, "Total Receive and Merge", t0);
    /* the result rows: per set in key order one row per output variable */
    if (st == QOV_OK && slots > 0) {
        // Rounded up, so 5 filled slots with O 3 give 2 sets and 6 rows.
        const int32_t sets = (slots + O - 1) / O;
        const int32_t S = sets * O;
        const int32_t K = qs->keyBytes;
        qs->valueHeaders = static_cast<uint8_t*>(take(pool, static_cast<int64_t>(S) * VROW_BYTES));
        qs->levels = N > 0 ? static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(S) * N)) : nullptr;
        qs->sensRecords = static_cast<SensRecord**>(take(pool, static_cast<int64_t>(S) * sizeof(void*)));
        // The keys come from the node's pool, while the three arrays above come from the query's
        // pool. Code that releases them must keep to that difference.
        qs->keyValues = K > 0 ? static_cast<uint8_t*>(take(ns->base.pool, static_cast<int64_t>(K) * sets)) : nullptr;
        if (qs->valueHeaders == nullptr || (N > 0 && qs->levels == nullptr) || qs->sensRecords == nullptr ||
            (K > 0 && qs->keyValues == nullptr))
            st = GQ_S_NOMEM;
        QoveavlExt* avl = tree.avl;
        int32_t m = 0, set = 0;
        for (auto* node = st == QOV_OK ? static_cast<MergeNode*>(avl->first(tree.tree)) : nullptr; node != nullptr && set < sets;
             node = static_cast<MergeNode*>(avl->next(node)), ++set) {
            const SensSlot* any = nullptr;
            // The first filled slot of the node lends its header and levels to outputs that have
            // no slot. Their record stays null, which the answer sends as missing values.
            for (int32_t l = 0; l < O && any == nullptr; ++l) any = reinterpret_cast<SensSlot*>(node->slots[l]);
            if (any != nullptr && K > 0 && any->key != nullptr) memcpy(qs->keyValues + static_cast<int64_t>(set) * K, any->key, static_cast<size_t>(K));
            for (int32_t l = 0; l < O; ++l, ++m) {
                const SensSlot* s = reinterpret_cast<SensSlot*>(node->slots[l]);
                uint8_t* row = qs->valueHeaders + static_cast<int64_t>(m) * VROW_BYTES;
                const SensSlot* from = s != nullptr ? s : any;
                if (from != nullptr) memcpy(row, from->row, VROW_BYTES);
                if (N > 0 && from != nullptr && from->levels != nullptr)
                    memcpy(qs->levels + static_cast<int64_t>(m) * N, from->levels, static_cast<size_t>(N) * 4);
                const int32_t client = req->outputs[l], zero = 0;
                // The row arrived with the output's position in the request, and the client
                // expects its own number. With outputs 7 and 3, the row at position 1 gets 3.
                memcpy(row + HDR_OUTVAR, &client, 4);
                memcpy(row, &zero, 4);
                qs->sensRecords[m] = s != nullptr ? s->record : nullptr;
            }
        }
        if (st == QOV_OK) {
            // The counts are set only when all rows are built. After any failure they keep the 0
            // from the start.
            qs->rowCount = S;
            ctx->clientRows = S;
        }
    }
    // The tree goes only after the rows are copied, since the slots are reached through its nodes.
    // The records stay reachable through sensRecords.
    qovrskAvlDestroyMerge(&tree);
    if (st == GQ_S_NOMEM) {
        FreeQueryMem(ctx, 0);
        return failed(ns, GQ_S_NOMEM, 2);
    }
    return st;
}

QovStatus GqSensBody(GenStepContext* ctx, QueryState* qs) {
    const GenSensRequest* req = requestOf(ctx);
    QovGridChannel* ch = ctx->gen->node->client;
    const int32_t V = req->valueCount, O = req->outputCount;
    auto write = [&](const void* p, int64_t n) { QOVWriteToClient(ch, p, n); };
    const double miss = [] {
        // The missing value is defined by its bit pattern, so it is copied byte by byte into a
        // double and not converted.
        const uint64_t b = OSTREL_MISSING_BITS;
        double x;
        memcpy(&x, &b, 8);
        return x;
    }();
    for (int32_t i = 0; i < V; ++i) write(ctx->sensBase != nullptr ? &ctx->sensBase[i] : &miss, 8);
    const auto* classIndex = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    const int32_t K = qs->keyBytes;
    int32_t sent = 0;
    for (int32_t i = 0; i < qs->rowCount && sent < ctx->rowsToSend; ++i) {
        // The first row to send is counted from 1. With a first row of 3 and 2 rows to send,
        // indexes 0 and 1 are skipped and 2 and 3 are written.
        if (i + 1 < ctx->firstRowToSend) continue;
        write(qs->valueHeaders + static_cast<int64_t>(i) * VROW_BYTES, VROW_BYTES);
        // Only the first row of a set carries the key block: with O 3 these are rows 0, 3 and 6.
        if (O > 0 && i % O == 0)
            GqWriteSetKeyBlock(ctx, classIndex, qs->keyValues != nullptr ? qs->keyValues + static_cast<int64_t>(i / O) * K : nullptr, K);
        const SensRecord* r = qs->sensRecords != nullptr ? qs->sensRecords[i] : nullptr;
        // A row without a record still sends V + 1 and then V values, all missing, so the client
        // can read every row with the same layout.
        for (int32_t k = 0; k <= V; ++k) write(r != nullptr ? &r->deltas[k] : &miss, 8);
        for (int32_t k = 0; k < V; ++k) write(r != nullptr ? &r->gammas[k] : &miss, 8);
        if (req->crossGammas != 0) {
            const SparseMatrix* m = r != nullptr ? r->cross : nullptr;
            const int32_t n = m != nullptr ? m->count : 0;
            // The count is written even when it is 0, as the client cannot tell otherwise whether
            // keys follow. Keys take 4 or 8 bytes each, depending on the matrix.
            write(&n, 4);
            if (n > 0) {
                write(m->keys, static_cast<int64_t>(n) * (m->wide != 0 ? 8 : 4));
                write(m->values, static_cast<int64_t>(n) * 8);
            }
        }
        ++sent;
    }
    return QOV_OK;
}
