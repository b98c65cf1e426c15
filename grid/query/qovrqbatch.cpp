/*
** Query batches, both roles: the gathering of the Captains' sub-portfolios
** by packed key, the General's picking of each batch round the active
** Captains, its broadcast in chunks, and the Captains' active sets that
** their classification keeps to. Every failure travels through the sums
** over all nodes, so that no node leaves an exchange the others are in.
*/
#include "grid/query/qovrqbatch.h"

#include <climits>
#include <cstring>

#include "grid/merge/qovcapmerge.h"
#include "grid/node/ostrel.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "qovext.h"

namespace {

GridFunctionSlots* tbl() { return ostrelTable(); }

/* An int32 broadcast from the General. */
void bcastWord(int32_t* v) { ostrel_MPI_Bcast(v, 1, tbl()->typeInt32, tbl()->generalRank, tbl()->commWorld); }

/* count elements broadcast from the General into buf, or moved past when buf is null. */
void bcastOrDrain(NodeState* ns, void* buf, int64_t count, QovGridHandle type) {
    // A count of zero or less makes no call at all, so the nodes must agree on the count, or some
    // would wait in a broadcast that others skip.
    if (count <= 0) return;
    if (buf != nullptr) {
        ostrel_MPI_Bcast(buf, count, type, tbl()->generalRank, tbl()->commWorld);
        return;
    }
    // A node with nowhere to put the data still takes part, since the broadcast runs over all
    // nodes. The status is not looked at; failures are shared through the sums instead.
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(nullptr, count, type, tbl()->generalRank, -1, tbl()->commWorld, ns->ownRank, &st);
}

/* The sum over all nodes of this node's failure flag: true when some node failed. */
bool someFailed(const NodeState* ns, bool failed) { return ostrelCapAndGenSync(ns->ownRank, failed ? 1 : 0) != 0; }

// Gives null without a kernel handle. Both roles count a null pool as a failure in their first
// sum.
QOVPool* newBatchPool() {
    QOVHandle* h = Exported_QOVHandle;
    QOVPoolParams pp{};
    pp.flags = 1;
    return h != nullptr ? h->qovPoolCreate(h, &pp, L"QueryBatchCon", nullptr) : nullptr;
}

QoveavlExt* loadAvl() {
    QOVHandle* h = Exported_QOVHandle;
    return h != nullptr ? reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr)) : nullptr;
}

void releaseAvl(QoveavlExt** avl) {
    if (*avl != nullptr && Exported_QOVHandle != nullptr) Exported_QOVHandle->qovExtensionRelease(Exported_QOVHandle, &(*avl)->base);
    *avl = nullptr;
}

/* A map entry of a Captain: its node at byte 16, the key length at 24, the packed key from 28. */
struct MapEntry {
    void* links[2];
    ClNode* node;
    int32_t keyLength;
    uint8_t key[4];
};
// Sizes and key offsets are taken from here and not from sizeof, because key is only the start of
// a tail of keyLength bytes.
static_assert(offsetof(MapEntry, key) == 28);

/*
** The map of a Captain's turn: one entry per node of the tree with its
** packed key, every entry filed. False without memory.
*/
bool buildMap(QueryBatchCpn* b, const CCVarLevels* cc, const int32_t* classIndex, int32_t count) {
    // Rounded up to a multiple of 8 so that the pointers of the next entry stay aligned: a key of
    // 9 bytes needs 28 + 9 = 37 and gets 40.
    b->entrySize = static_cast<int32_t>((offsetof(MapEntry, key) + static_cast<size_t>(b->keyLength) + 7) / 8 * 8);
    b->entries = static_cast<uint8_t*>(
        b->pool->alloc(b->pool, static_cast<uint64_t>(b->entrySize) * static_cast<uint64_t>(count), QOV_ALLOC_ZERO));
    if (b->entries == nullptr) return false;
    const QoveavlKeyDesc d{b->keyLength, static_cast<int32_t>(offsetof(MapEntry, key)), QOVEAVL_KEY_BYTES, 1, nullptr, nullptr};
    b->map = b->avl->create(b->avl, &d, 0, L"CapMapNodeAVL");
    if (b->map == nullptr) return false;
    int32_t i = 0;
    // Entry i belongs to the i-th node in index order. The bound on i keeps the walk inside the
    // array, which has room for count entries.
    for (auto* node = static_cast<ClNode*>(b->avl->first(b->tree->index)); node != nullptr && i < count;
         node = static_cast<ClNode*>(b->avl->next(node)), ++i) {
        auto* e = reinterpret_cast<MapEntry*>(b->entries + static_cast<int64_t>(i) * b->entrySize);
        e->node = node;
        e->keyLength = b->keyLength;
        GetKeyValuesCompacted(cc, classIndex, node->key, e->key);
        b->avl->insert(b->map, e);
    }
    return true;
}

}  // namespace

/* ============================================================ Captain */

int32_t QOVRQB_ClearSubportsCpn(QueryCubes* q) {
    if (q == nullptr) return 0;
    QueryBatchCpn* b = &q->batch;
    // The extension can be loaded although the pool could not be made, so it is released on this
    // path too.
    if (b->pool == nullptr) {
        releaseAvl(&b->avl);
        return 0;
    }
    // The order matters: the trees go first, while the extension that destroys them is loaded,
    // then the pool that holds the map's entries, and the extension last.
    if (b->avl != nullptr) {
        if (b->active != nullptr) b->avl->destroy(b->active);
        if (b->map != nullptr) b->avl->destroy(b->map);
    }
    FreeQueryTree(b->tree);
    b->pool->destroy(b->pool);
    releaseAvl(&b->avl);
    *b = QueryBatchCpn{};
    return 0;
}

// Mirrors QOVRQB_DetermineSubportsGen call for call: one sum over all nodes, then for each active
// Captain a broadcast rank, that Captain's exchange with the General and another sum. A step added
// or dropped here must be matched there.
int32_t QOVRQB_DetermineSubportsCpn(NodeState* ns, QueryCubes* q, const OSTREL_CROSINFO* record, int32_t failed) {
    QOVRQB_ClearSubportsCpn(q);
    QueryBatchCpn* b = q != nullptr ? &q->batch : nullptr;
    const auto* classIndex = record != nullptr ? reinterpret_cast<const int32_t*>(record->field8) : nullptr;
    if (b != nullptr) {
        b->pool = newBatchPool();
        b->avl = loadAvl();
        if (b->pool != nullptr && b->avl != nullptr && failed == 0) b->tree = GatherKeyInfo(q, b->pool, record, classIndex, nullptr);
    }
    // With q null only the caller's failed flag counts, so an inactive Captain does not fail the
    // sum for having no pool or tree.
    const bool missing = failed != 0 || (b != nullptr && (b->pool == nullptr || b->avl == nullptr || b->tree == nullptr));
    if (someFailed(ns, missing)) {
        QOVRQB_ClearSubportsCpn(q);
        return 1;
    }
    const GridFunctionSlots* t = tbl();
    bool anyFailed = false;
    // Every node goes through all the turns, its own or not, because each turn holds a broadcast
    // and a sum that need everyone.
    for (int32_t turn = 0; turn < ns->activeCount; ++turn) {
        int32_t rank = -1;
        bcastWord(&rank);
        QovStatus st = QOV_OK;
        if (rank == ns->ownRank) {
            int32_t count = b != nullptr && b->tree != nullptr ? b->tree->count : 0;
            if (b != nullptr) b->keyLength = static_cast<int32_t>(qovcapKeyLength(q->ccvars, classIndex));
            const int32_t L = b != nullptr ? b->keyLength : 0;
            // A count of -1 tells the General that the map could not be built. It then skips the
            // keys of this turn and fails the turn's sum.
            if (count > 0 && L > 0 && !buildMap(b, q->ccvars, classIndex, count)) count = -1;
            ostrelSendInt(count, t->generalRank);
            if (count > 0) {
                // The General answers with the count when it can receive the keys, or with 0 when
                // it has no buffer. On 0 nothing is sent, and the General reports the failure in
                // the sum.
                int32_t answer = 0;
                ostrelRecvInt(&answer, t->generalRank);
                if (answer > 0 && L > 0)
                    for (int32_t i = 0; i < count; ++i) {
                        const auto* e = reinterpret_cast<const MapEntry*>(b->entries + static_cast<int64_t>(i) * b->entrySize);
                        // One message per key, in entry order and of exactly L bytes. The General
                        // posts as many receives of the same length.
                        ostrel_MPI_Send(e->key, L, t->typeByte, t->generalRank, 0, t->commWorld);
                    }
                if (answer < 0) st = TWVS1_CONTROLLED_STOP;
            }
            if (count < 0) st = TWVS1_CONTROLLED_STOP;
        }
        // The sum stands left of the || so that it runs on every turn. The other way round, a node
        // that had seen a failure would skip it and leave the others waiting.
        anyFailed = someFailed(ns, st != QOV_OK) || anyFailed;
    }
    return anyFailed ? 1 : 0;
}

int32_t QOVRQB_SetSubportsCpn(NodeState* ns, QueryCubes* q) {
    QueryBatchCpn* b = q != nullptr && q->batch.pool != nullptr ? &q->batch : nullptr;
    const GridFunctionSlots* t = tbl();
    uint8_t* keys = nullptr;
    int32_t* values = nullptr;
    int32_t capacity = 0;
    int32_t result = 0;
    bool first = true;
    // Without batch state nothing was allocated, so there is nothing to give back.
    auto release = [&] {
        if (b != nullptr) {
            b->pool->free(b->pool, keys);
            b->pool->free(b->pool, values);
        }
    };
    // Each round reads the chunk count, the key length, a sum over all nodes and then chunk pairs
    // of key and value, as QOVRQB_SetSubportsGen sends them. A count of zero ends the batch.
    for (;;) {
        int32_t chunk = 0, L = 0;
        bcastWord(&chunk);
        if (chunk == 0) break;
        bcastWord(&L);
        if (L == 0) break;
        /* a chunk this Captain keeps: of its key length, within the first chunk's room */
        bool bad = chunk < 0 || L < 0 || (b != nullptr && b->map != nullptr && L != b->keyLength) || (!first && chunk > capacity);
        // The buffers are sized once, from the first chunk. That is enough because no later chunk
        // is larger: 10 entries in chunks of 4 come as 4, 4 and 2.
        if (first && !bad && b != nullptr) {
            capacity = chunk;
            keys = static_cast<uint8_t*>(b->pool->alloc(b->pool, static_cast<uint64_t>(chunk) * static_cast<uint64_t>(L), QOV_ALLOC_ZERO));
            values = static_cast<int32_t*>(b->pool->alloc(b->pool, static_cast<uint64_t>(chunk) * 4, QOV_ALLOC_ZERO));
            if (keys == nullptr || values == nullptr) {
                bad = true;
                result = 1;
            }
            if (!bad && b->map != nullptr) {
                // The previous batch's set is dropped only once a first chunk has arrived, so a
                // batch that ends at once leaves the old set standing.
                if (b->active != nullptr) b->avl->destroy(b->active);
                // The set is keyed by the node's n level numbers and not by the packed key. At
                // least one is used, so that the key is never empty.
                const int32_t n = b->tree != nullptr && b->tree->n > 0 ? b->tree->n : 1;
                const QoveavlKeyDesc d{n, static_cast<int32_t>(offsetof(ClNode, key)), QOVEAVL_KEY_INT32, 1, nullptr, nullptr};
                b->active = b->avl->create(b->avl, &d, 0, L"CapActiveAvl");
                if (b->active == nullptr) {
                    bad = true;
                    result = 1;
                }
            }
        }
        first = false;
        // The General joins this sum with its own flag. When it is nonzero both sides leave here,
        // before any key is sent.
        if (someFailed(ns, bad)) {
            release();
            return 1;
        }
        const bool keep = b != nullptr && keys != nullptr && values != nullptr;
        // All pairs are taken even by a node that keeps none of them; key comes before value, the
        // order of the General's broadcasts.
        for (int32_t e = 0; e < chunk; ++e) {
            bcastOrDrain(ns, keep ? keys + static_cast<int64_t>(e) * L : nullptr, L, t->typeByte);
            bcastOrDrain(ns, keep ? &values[e] : nullptr, 1, t->typeInt32);
        }
        // The lookups wait until the whole chunk is in, so no broadcast depends on what this
        // Captain holds.
        for (int32_t e = 0; keep && b->map != nullptr && b->active != nullptr && e < chunk; ++e) {
            const auto* m = static_cast<const MapEntry*>(b->avl->find(b->map, keys + static_cast<int64_t>(e) * L));
            if (m == nullptr || m->node == nullptr) continue;   /* a sub-portfolio of other Captains only */
            ClNode* node = m->node;
            /* a node already in the set (the same key sent twice) keeps its place */
            if (b->avl->find(b->active, node->key) != nullptr) continue;
            // The links are cleared before the node enters the active tree. Map entries have links
            // of their own, so finding nodes by packed key goes on working in later batches.
            node->links[0] = node->links[1] = nullptr;
            node->batchOwner = static_cast<uint32_t>(values[e]);
            b->avl->insert(b->active, node);
        }
    }
    release();
    return result;
}

/* ============================================================ General */

int32_t QOVRQB_ClearSubportsGen(GenStepContext* ctx) {
    QueryBatchGen* g = &ctx->batch;
    if (g->pool == nullptr) return 0;
    // The tree is destroyed before the pool its entries lie in. The extension stays in the
    // context, where the next gathering finds it loaded.
    if (g->tree != nullptr && ctx->avl != nullptr) ctx->avl->destroy(g->tree);
    g->pool->destroy(g->pool);
    *g = QueryBatchGen{};
    return 0;
}

int32_t QOVRQB_DetermineSubportsGen(GenStepContext* ctx) {
    NodeState* ns = ctx->gen->node;
    QOVRQB_ClearSubportsGen(ctx);
    ctx->batchRemaining = 0;
    QueryBatchGen* g = &ctx->batch;
    const int32_t A = ns->activeCount > 0 ? ns->activeCount : 0;
    const int32_t* classIndex = ctx->qs != nullptr ? crosLink<int32_t>(ctx->qs->query, CROS_CLASSIDX) : nullptr;
    // The packed length is the sum of the widths of the variables in the key: widths 4, 2 and 8
    // with the second left out give 12. The Captains must reach the same length, since keys travel
    // as L raw bytes.
    int64_t L = 0;
    for (int32_t i = 0; classIndex != nullptr && i < ctx->classCount; ++i)
        if (classIndex[i] != CC_LEVEL_NOT_IN_KEY) L += ctx->classVars[i].width;
    g->pool = newBatchPool();
    if (ctx->avl == nullptr) ctx->avl = loadAvl();
    if (g->pool != nullptr) {
        // Room for at least one element, so that a grid without active Captains does not ask for
        // zero bytes and take the answer for a failure.
        const uint64_t room = static_cast<uint64_t>(A > 0 ? A : 1) * sizeof(void*);
        g->heads = static_cast<QueryBatchEntry**>(g->pool->alloc(g->pool, room, QOV_ALLOC_ZERO));
        g->tails = static_cast<QueryBatchEntry**>(g->pool->alloc(g->pool, room, QOV_ALLOC_ZERO));
        g->counts = static_cast<int32_t*>(g->pool->alloc(g->pool, static_cast<uint64_t>(A > 0 ? A : 1) * 4, QOV_ALLOC_ZERO));
    }
    g->captains = A;
    g->keyLength = static_cast<int32_t>(L);
    // A key of no bytes gets no tree, which the check below counts as a failure.
    if (g->pool != nullptr && ctx->avl != nullptr && L > 0 && L <= INT32_MAX - 64) {
        const QoveavlKeyDesc d{g->keyLength, static_cast<int32_t>(offsetof(QueryBatchEntry, key)), QOVEAVL_KEY_BYTES, 1, nullptr, nullptr};
        g->tree = ctx->avl->create(ctx->avl, &d, 0, L"GenBatchAVL");
    }
    const bool missing = g->pool == nullptr || g->heads == nullptr || g->tails == nullptr || g->counts == nullptr || g->tree == nullptr;
    if (someFailed(ns, missing)) return 1;
    const GridFunctionSlots* t = tbl();
    // Key offset 60 plus L, rounded up to 8 for the next entry's pointers: L = 12 gives 72, L = 13
    // gives 80.
    const uint64_t entrySize = (offsetof(QueryBatchEntry, key) + static_cast<uint64_t>(L) + 7) / 8 * 8;
    bool anyFailed = false;
    for (int32_t c = 0; c < A; ++c) {
        int32_t rank = ctx->gen->activeList[c];
        bcastWord(&rank);
        int32_t count = 0;
        ostrelRecvInt(&count, rank);
        QovStatus st = count < 0 ? TWVS1_CONTROLLED_STOP : QOV_OK;
        if (count > 0) {
            // A spare landing place for keys whose entry cannot be allocated. It is needed before
            // the answer goes out, because a positive answer promises that all count keys will be
            // received.
            auto* buffer = static_cast<uint8_t*>(g->pool->alloc(g->pool, static_cast<uint64_t>(L), 0));
            const int32_t answer = buffer != nullptr ? count : 0;
            ostrelSendInt(answer, rank);
            if (answer == 0) st = TWVS1_CONTROLLED_STOP;
            for (int32_t i = 0; i < answer; ++i) {
                auto* e = static_cast<QueryBatchEntry*>(g->pool->alloc(g->pool, entrySize, QOV_ALLOC_ZERO));
                /* the key is read whatever happens, so that the Captain's sends all land */
                ostrel_MPI_Recv(e != nullptr ? e->key : buffer, L, t->typeByte, rank, 0, t->commWorld, nullptr);
                if (e == nullptr) {
                    st = TWVS1_CONTROLLED_STOP;
                    continue;
                }
                e->value = -1;
                e->captain = c;
                e->keyLength = g->keyLength;
                auto* held = static_cast<QueryBatchEntry*>(ctx->avl->insert(g->tree, e));
                // The tree holds one entry per key. A further Captain's entry is hung in right
                // behind the held one, so A, B, C arriving in turn chain as A, C, B. Only the
                // first raises the distinct and remaining counts.
                if (held != e) {
                    e->sameKey = held->sameKey;
                    held->sameKey = e;
                } else {
                    ++g->distinct;
                    ++ctx->batchRemaining;
                }
                // Every entry, duplicates included, is also appended to its own Captain's list,
                // which keeps the order of arrival.
                e->prev = g->tails[c];
                if (g->tails[c] != nullptr) g->tails[c]->next = e;
                else g->heads[c] = e;
                g->tails[c] = e;
            }
            g->pool->free(g->pool, buffer);
        }
        anyFailed = someFailed(ns, st != QOV_OK) || anyFailed;
    }
    return anyFailed ? 1 : 0;
}

int32_t QOVRQB_PerCaptainLimit(int32_t setting, int64_t D) {
    if (setting == QOVRQB_NO_LIMIT) return INT32_MAX;
    // Negated in 64 bits, because the lowest int32 has no positive counterpart; it is capped at
    // INT32_MAX. A setting of -50 gives 50.
    if (setting < 0 && setting != QOVRQB_DEFAULT_BUDGET) return -static_cast<int64_t>(setting) > INT32_MAX ? INT32_MAX : -setting;
    const int64_t g = setting == QOVRQB_DEFAULT_BUDGET ? 10 : setting;
    // The default budget with D = 4000000 gives 10000000000 / 4000000 = 2500. A divisor of zero or
    // less counts as 1, and a setting of 0 ends at the minimum of 2.
    const int64_t b = g * 1000000000 / (D > 0 ? D : 1);
    return b <= 2 ? 2 : (b > INT32_MAX ? INT32_MAX : static_cast<int32_t>(b));
}

int32_t QOVRQB_ChunkSize(int32_t i, int32_t L) {
    const int64_t n = i > 0 ? i : 0;
    // Each entry costs L key bytes and 4 for its value. With L = 16, 100000 entries are 2000000
    // bytes and go as one chunk; 1000000 entries are 20000000 bytes, so the divisor is 3 and a
    // chunk holds 333333.
    return static_cast<int32_t>(n / (n * (static_cast<int64_t>(L) + 4) / 10000000 + 1));
}

namespace {

/* Takes an entry out of its Captain's list. */
void unlink(QueryBatchGen* g, QueryBatchEntry* e) {
    // An entry without a neighbour changes the head or tail only if it really is the head or tail,
    // so unlinking one that is already out does nothing.
    if (e->prev != nullptr) e->prev->next = e->next;
    else if (g->heads[e->captain] == e) g->heads[e->captain] = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    else if (g->tails[e->captain] == e) g->tails[e->captain] = e->prev;
    e->next = e->prev = nullptr;
}

/* Bytes of one sub-portfolio's results on a Captain for kind K (the budget's divisor). */
int64_t subportBytes(const GenStepContext* ctx, int32_t K) {
    const NodeState* ns = ctx->gen->node;
    const bool stress = ns->options.runType == OSTREL_TASK_STRESS;
    int64_t e = GetClientQryNumOutVars(ctx, K);
    if (!stress) e *= GqSlices(ctx, K);
    int64_t c = stress ? ctx->stats.stateCount : ns->stateCount;
    if (c <= 0) c = 1;
    // With 3 output variables, 2 slices, 1000 states and K = 2 this is 3 * 2 * 8 * 1000 = 48000.
    // The state count is at least 1, so it cannot bring the product to zero.
    return e * 8 * c * (K == 1 ? 6 : 1);
}

}  // namespace

int32_t QOVRQB_SetSubportsGen(GenStepContext* ctx, int32_t K) {
    NodeState* ns = ctx->gen->node;
    QueryBatchGen* g = &ctx->batch;
    // Nothing is broadcast on this path, so a Captain that entered QOVRQB_SetSubportsCpn would
    // wait for a chunk count that does not come.
    if (ctx->batchRemaining <= 0 || g->pool == nullptr || g->tree == nullptr || g->captains <= 0) return -1;
    const int32_t b = QOVRQB_PerCaptainLimit(ctx->batchSize, subportBytes(ctx, K));
    for (int32_t c = 0; c < g->captains; ++c) g->counts[c] = 0;
    QueryBatchEntry* last = nullptr;
    int32_t picked = 0;
    int32_t result = INT32_MIN;
    // The Captains are served in rotation, one entry a turn. idle counts empty lists in a row, and
    // a full round of them ends the loop. g->turn is kept between batches, so the next one goes on
    // where this stopped.
    for (int32_t idle = 0; result == INT32_MIN && idle < g->captains;) {
        const int32_t c = g->turn;
        g->turn = (g->turn + 1) % g->captains;
        QueryBatchEntry* h = g->heads[c];
        if (h == nullptr) {
            ++idle;
            continue;
        }
        idle = 0;
        // The picks are chained newest first, and the broadcast below follows that chain, so keys
        // go out in reverse order of picking.
        h->picked = last;
        last = h;
        ++picked;
        // The rank of the Captain whose turn it was goes to all holders of the key, so they agree
        // on one owner.
        h->value = ctx->gen->activeList[c];
        auto* held = static_cast<QueryBatchEntry*>(ctx->avl->find(g->tree, h->key));
        // A pick counts for every Captain that holds the key. With limit 2, Captain 0 holding X, Y
        // and Captain 1 holding X, Z: picking X makes the counts 1 and 1, picking Z makes the
        // second 2, and the batch closes with Y left. The loop still runs to its end, so that no
        // list keeps an entry of a picked key.
        for (QueryBatchEntry* e = held; e != nullptr; e = e->sameKey) {
            unlink(g, e);
            if (++g->counts[e->captain] >= b) result = 0;
        }
        // The key leaves the tree, but its entry lives on in the pool, so the chain of picks stays
        // valid for the broadcast.
        if (held == nullptr || ctx->avl->remove(g->tree, h->key) == nullptr) {
            result = QOVRQB_FAILED;
            break;
        }
        // Tested after the limit, so a batch that reaches both at once is reported as the last
        // one.
        if (--ctx->batchRemaining == 0) result = 1;
    }
    /* lists that ran dry before the count did: nothing more can be picked */
    if (result == INT32_MIN) result = QOVRQB_FAILED;
    const GridFunctionSlots* t = tbl();
    int32_t L = g->keyLength;
    if (L == 0 || picked == 0) {
        int32_t zero = 0;
        bcastWord(&zero);
        return result == QOVRQB_FAILED ? result : 1;
    }
    const int32_t f = QOVRQB_ChunkSize(picked, L);
    QueryBatchEntry* e = last;
    for (int32_t left = picked; left > 0;) {
        int32_t chunk = left < f ? left : f;
        bcastWord(&chunk);
        bcastWord(&L);
        // A failed pick is announced here and not earlier, because this sum is the first point
        // where the waiting Captains can learn of it and leave as well.
        if (someFailed(ns, result == QOVRQB_FAILED)) return QOVRQB_FAILED;
        // e is not reset between chunks, so each chunk goes on in the chain where the one before
        // ended.
        for (int32_t i = 0; i < chunk && e != nullptr; ++i, e = e->picked) {
            ostrel_MPI_Bcast(e->key, L, t->typeByte, t->generalRank, t->commWorld);
            ostrel_MPI_Bcast(&e->value, 1, t->typeInt32, t->generalRank, t->commWorld);
        }
        left -= chunk;
    }
    // The closing zero takes the Captains out of their loop; without it they would wait for
    // another chunk.
    int32_t zero = 0;
    bcastWord(&zero);
    return result;
}
