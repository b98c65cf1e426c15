/*
** What the General's query service (module ostrelgq) makes of the rows
** the Captains send: the merge tree of keyed sets, the receive of result
** headers with their levels and key values, the key texts and the
** distribution of Captain rows into client and portfolio rows. The
** executions of every kind call these.
*/
#include "grid/query/ostrelgq_internal.h"

#include <cstring>

#include "grid/query/ostrelgqdist.h"
#include "support/qovext.h"

using namespace ostrelgq_internal;

/* ======================================================= Merge tree */

QovStatus qovrskAvlCreateMerge(QoveavlExt** avl, MergeTree* t, const OSTREL_CROSINFO* record) {
    QOVHandle* h = Exported_QOVHandle;
    if (*avl == nullptr && h != nullptr)
        *avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    if (*avl == nullptr) return GQ_S_FAILED;
    *t = MergeTree{};
    t->avl = *avl;
    const int32_t q = crosInt(record, CROS_KEYCOUNT);
    // One key integer is the minimum because a tree without keys still writes key[0].
    const int32_t room = q > 1 ? q : 1;
    // Rounded up to a multiple of 8 so that nodes laid end to end in a block stay aligned: 44
    // bytes become (44 + 7) / 8 * 8 = 48.
    t->nodeSize = static_cast<int32_t>((offsetof(MergeNode, key) + static_cast<size_t>(room) * 4 + 7) / 8 * 8);
    t->nodesPerBlock = q > 0 ? 25 : 1;
    QoveavlKeyDesc d{};
    d.keyLength = room;
    d.keyOffset = static_cast<int32_t>(offsetof(MergeNode, key));
    d.keyType = QOVEAVL_KEY_INT32;
    d.flag = 1;
    t->tree = t->avl->create(t->avl, &d, 0, L"qovrskAvlStress");
    if (t->tree == nullptr) return GQ_S_NOMEM;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    t->nodePool = h->qovPoolCreate(h, &pp, L"qovrskAvlStressNodePool", nullptr);
    if (t->nodePool == nullptr) {
        qovrskAvlDestroyMerge(t);
        return GQ_S_NOMEM;
    }
    t->block = static_cast<uint8_t*>(poolAlloc(t->nodePool, static_cast<uint64_t>(t->nodesPerBlock) * t->nodeSize));
    if (t->block == nullptr) {
        qovrskAvlDestroyMerge(t);
        return GQ_S_NOMEM;
    }
    // Keys count only when CROS_BATCH0 is set and there are key variables; otherwise keyLength 0
    // puts every set into one node.
    t->keyLength = crosInt(record, CROS_BATCH0) != 0 && q > 0 ? q : 0;
    return QOV_OK;
}

// Insert a set's node, or give back the one the tree already holds under that key. A new node gets
// O * H slots of 8 bytes, each factor taken as at least 1, so 2 by 1 makes 16 bytes. The key has
// the packed form that qovrskAvlFindMergeNode leaves in scratch.
MergeNode* qovrskAvlAddToMerge(int32_t O, int32_t H, const int32_t* key, MergeTree* t) {
    MergeNode* n = nullptr;
    if (t->keyLength > 0) {
        // A full block is replaced, not grown: nodes in the tree point into the old one, which
        // lives until the pool is destroyed.
        if (t->nodesUsed == t->nodesPerBlock) {
            auto* b =
                static_cast<uint8_t*>(poolAlloc(t->nodePool, static_cast<uint64_t>(t->nodesPerBlock) * t->nodeSize));
            if (b == nullptr) return nullptr;
            t->block = b;
            t->nodesUsed = 0;
        }
        n = reinterpret_cast<MergeNode*>(t->block + static_cast<int64_t>(t->nodesUsed) * t->nodeSize);
        memcpy(n->key, key, static_cast<size_t>(t->keyLength) * 4);
        ++t->nodesUsed;
    } else {
        n = reinterpret_cast<MergeNode*>(t->block);
        n->key[0] = 0;
    }
    MergeNode* in = static_cast<MergeNode*>(t->avl->insert(t->tree, n));
    if (in != n) return in;
    n->slots =
        static_cast<uint64_t*>(poolAlloc(t->nodePool, static_cast<uint64_t>(O > 0 ? O : 1) * (H > 0 ? H : 1) * 8));
    return n->slots == nullptr ? nullptr : n;
}

// Look up a row's set by the levels of the variables flagged -1, packed in order: flags {-1, -2,
// -1} with levels {1, 9, 2} give the key {1, 2}. scratch needs room for keyLength integers and
// keeps the key for a following insert.
MergeNode* qovrskAvlFindMergeNode(const OSTREL_CROSINFO* record, MergeTree* t, int32_t N, int32_t* scratch,
                                  const int32_t* levels) {
    if (t->keyLength == 0) return static_cast<MergeNode*>(t->avl->first(t->tree));
    const auto* flags = crosLink<int32_t>(record, CROS_CLASSIDX);
    int32_t k = 0;
    for (int32_t i = 0; i < N && k < t->keyLength; ++i)
        if (flags != nullptr && flags[i] == -1) scratch[k++] = levels[i];
    // Unfilled positions are zeroed, since scratch may still hold an earlier key and the tree
    // compares all of it.
    for (; k < t->keyLength; ++k) scratch[k] = 0;
    return static_cast<MergeNode*>(t->avl->find(t->tree, scratch));
}

// Also clears a half-built tree, hence the null tests. Nodes and slots go with the pool, and the
// extension stays loaded for the next tree.
void qovrskAvlDestroyMerge(MergeTree* t) {
    if (t->nodePool != nullptr) t->nodePool->destroy(t->nodePool);
    if (t->tree != nullptr && t->avl != nullptr) t->avl->destroy(t->tree);
    t->nodePool = nullptr;
    t->tree = nullptr;
    t->block = nullptr;
}

/* ================================================= Result headers */

int32_t GqQueryKeyBytes(const GenStepContext* ctx, const int32_t* classIndex) {
    // A variable flagged -2 is left out and every other flag adds its width: widths 8, 16 and 8
    // with flags {-1, -2, 0} give 16.
    int32_t K = 0;
    for (int32_t i = 0; i < ctx->classCount && classIndex != nullptr; ++i)
        if (classIndex[i] != -2) K += ctx->classVars[i].width;
    return K;
}

// The messages come in a fixed order: K, the header pieces with their level keys, then K * G bytes
// of key values. Without qs the query of ctx->qs gives the expected key size, and the key values
// are read and then freed.
QovStatus ReceiveHeaders(GenStepContext* ctx, QOVPool* pool, int32_t source, int32_t kind, int32_t rows,
                         uint8_t* headers, int32_t* levels, int32_t G, int32_t N, QueryState* qs) {
    GridFunctionSlots* t = tbl();
    const int64_t S = GetQueryStructSize(static_cast<uint32_t>(kind), ctx->stats.selection);
    int32_t K = 0;
    ostrelRecvInt(&K, source);
    const OSTREL_CROSINFO* rec = qs != nullptr ? qs->query : ctx->qs->query;
    const int32_t expectK = GqQueryKeyBytes(ctx, crosLink<int32_t>(rec, CROS_CLASSIDX));
    // K 0 means that no key values follow. A size that does not match returns with the rest of the
    // messages unread.
    if (K != 0 && K != expectK) return GQ_S_FAILED;
    uint8_t* keys = nullptr;
    const int64_t keyBytes = static_cast<int64_t>(K) * G;
    QovStatus st = QOV_OK;
    if (K > 0 && keyBytes > 0) {
        keys = static_cast<uint8_t*>(poolAlloc(pool, static_cast<uint64_t>(keyBytes)));
        if (keys == nullptr) st = GQ_S_NOMEM; /* the block is still taken whole, so that the sender stays in step */
    }
    if (GqReceiveHeaderPieces(source, rows, S, headers, levels, N) != QOV_OK) {
        poolFree(pool, keys);
        return GQ_S_FAILED;
    }
    if (K <= 0) return QOV_OK;
    // Reached after a failed allocation, where the null buffer drains the bytes and st is
    // GQ_S_NOMEM, or with G 0, where the length is zero and st is still QOV_OK.
    if (keys == nullptr) {
        QovStatus drained = QOV_OK;
        qovrSendRecvBcast(nullptr, keyBytes, t->typeByte, source, nodeOf(ctx)->ownRank, t->commWorld,
                          nodeOf(ctx)->ownRank, &drained);
        return st;
    }
    ostrel_MPI_Recv(keys, keyBytes, t->typeByte, source, 0, t->commWorld, nullptr);
    if (qs != nullptr) {
        // The previous block is freed into the pool given here, so it must have come from that
        // pool; qs then owns the new one.
        poolFree(pool, qs->keyValues);
        qs->keyValues = keys;
        qs->keyBytes = K;
    } else {
        poolFree(pool, keys);
    }
    return QOV_OK;
}

// Read the rows in P equal pieces: with 4 rows in 2 pieces the second starts at row 2. headers
// needs room for rows * S bytes and levels for rows * N integers.
QovStatus GqReceiveHeaderPieces(int32_t source, int32_t rows, int64_t S, uint8_t* headers, int32_t* levels, int32_t N) {
    GridFunctionSlots* t = tbl();
    int32_t P = 0;
    ostrelRecvInt(&P, source);
    if (P < 1 || rows % P != 0) return GQ_S_FAILED;
    const int64_t perPiece = rows / P;
    for (int32_t p = 0; p < P; ++p)
        ostrel_MPI_Recv(headers + p * perPiece * S, perPiece * S, t->typeByte, source, 0, t->commWorld, nullptr);
    int32_t L = 0;
    ostrelRecvInt(&L, source);
    for (int32_t p = 0; p < P && N > 0; ++p) {
        int32_t* at = levels + p * perPiece * N;
        // L -1 announces one level key per row; any other value means one key per piece, copied to
        // the piece's remaining rows.
        if (L == -1) {
            ostrel_MPI_Recv(at, perPiece * N, t->typeInt32, source, 0, t->commWorld, nullptr);
        } else {
            ostrel_MPI_Recv(at, N, t->typeInt32, source, 0, t->commWorld, nullptr);
            for (int64_t r = 1; r < perPiece; ++r) memcpy(at + r * N, at, static_cast<size_t>(N) * 4);
        }
    }
    return QOV_OK;
}

/* ======================================================== Key texts */

void GqKeyText(const GenStepContext* ctx, const int32_t* classIndex, const uint8_t* key, int32_t K, uint8_t* text) {
    // The whole key is copied first, so character values and numbers not flagged -1 keep their raw
    // bytes; the loop overwrites only grouped numbers, each with 8 characters. No terminator is
    // written.
    memcpy(text, key, static_cast<size_t>(K));
    int32_t at = 0;
    for (int32_t i = 0; i < ctx->classCount && classIndex != nullptr; ++i) {
        if (classIndex[i] == -2) continue;
        const GqClassVar& v = ctx->classVars[i];
        if (at + v.width > K) break;
        if (v.numeric && classIndex[i] == -1) {
            double x;
            memcpy(&x, key + at, 8);
            char buf[32];
            if (x != x) {
                memcpy(buf, ".       ", 8);
            } else {
                // Up to seven digits if they fit in 8 characters, else an exponent form, else
                // stars: 0.1234567 takes 9 and becomes 1.23e-01, while -123456.7 still takes 9 as
                // -1.23e+05 and ends as -*******.
                int n = snprintf(buf, sizeof buf, "%8.7g", x);
                if (n > 8) n = snprintf(buf, sizeof buf, "%8.2e", x);
                if (n > 8) memcpy(buf, x < 0 ? "-*******" : "********", 8);
            }
            memcpy(text + at, buf, 8);
        }
        at += v.width;
    }
}

/* ================================================= Row distribution */

QovStatus CreateOrderedMapDistRows(GenStepContext* ctx) {
    QueryState* qs = ctx->qs;
    // The map is built once and reused for as long as the QueryState holds it.
    if (qs->distMap != nullptr) return QOV_OK;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    const int32_t kind = qs->query->queryKind;
    auto* map = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    auto* cpn = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    if (map == nullptr || cpn == nullptr) {
        poolFree(ctx->queryPool, map);
        poolFree(ctx->queryPool, cpn);
        return GQ_S_NOMEM;
    }
    // cpn is filled while the arguments are evaluated, before OutVarsDistMap runs; only the map
    // outlives this call.
    OutVarsDistMap(vars, n, cpn, GetCpnQryOutVars(ctx, kind, cpn), map);
    poolFree(ctx->queryPool, cpn);
    qs->distMap = map;
    return QOV_OK;
}

QovStatus DistributeRows(GenStepContext* ctx, int64_t S, int32_t copy, int32_t clientRows, double* storage,
                         int32_t* cLevels, uint8_t* cHeaders, double** cValues, const int32_t* pLevels,
                         uint8_t* pHeaders, double** pValues, const double* extra, int64_t VL,
                         const double* mtmOnlyVals, int32_t extraWidth, int32_t extraSets) {
    QueryState* qs = ctx->qs;
    const int32_t kind = qs->query->queryKind;
    const QovStatus st = CreateOrderedMapDistRows(ctx);
    if (st != QOV_OK) return st;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    // CreateOrderedMapDistRows frees its own list, so it is made again here. d only points at it,
    // so it must last until DistributeRowsBy returns.
    auto* cpn = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    if (cpn == nullptr) return GQ_S_NOMEM;
    RowDistSpec d{};
    d.vars = vars;
    d.varCount = n;
    d.clientCount = GetClientQryNumOutVars(ctx, kind);
    d.cpn = cpn;
    d.cpnCount = GetCpnQryOutVars(ctx, kind, cpn);
    d.map = qs->distMap;
    d.classCount = ctx->classCount;
    d.baseCellMarks = ctx->stats.baseCellMarks;
    d.cubeMarks = ctx->stats.cubeMarks;
    RowDistModes(nodeOf(ctx), kind, ctx->plSwitch, &d);
    d.extra = extra;
    d.extraWidth = extraWidth;
    d.extraSets = extraSets;
    d.groupsPerSet = GqSlices(ctx, kind);
    /* rows laid out per cube (the table is kept only then): each cube's base value follows its own states */
    d.cubeStates = ctx->cubeRows;
    d.cubeStateCount = ctx->cubeRowCount;
    const QovStatus dist = DistributeRowsBy(&d, S, copy, clientRows, storage, cLevels, cHeaders, cValues, pLevels,
                                            pHeaders, pValues, VL, mtmOnlyVals);
    poolFree(ctx->queryPool, cpn);
    return dist;
}
