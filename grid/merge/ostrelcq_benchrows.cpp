/*
** The benchmark rows of a query on a Captain: the sets' keys from the
** General after a query by state or by position, renumbered into this
** Captain's levels, and this Captain's turn of the benchmark exchange.
** The execution paths call them.
*/
#include "grid/merge/ostrelcq.h"

#include <cstring>

#include "grid/distribution/qovbench.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/query/qovrskccvars.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

namespace {

/*
** The General's keys of r sets for their benchmark rows: the key-text
** length, a sum of every node's buffer failure, the sets' level keys and
** key texts into the query pool (*keys, *texts), renumbered into this
** Captain's levels where its levels are its own (by position, or an
** inactive Captain). *passed false when the sum failed: nothing more came,
** and the status is 0x803FC002 (0x803FC009 when the length from the wire
** cannot be). Else 0 or the renumbering's failure.
*/
QovStatus receiveSetKeys(CpnQueryStep* s, int32_t r, int32_t** keys, uint8_t** texts, bool* passed) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QOVPool* pool = s->queryPool;
    CCVarLevels* lv = levelsOf(s);
    const int32_t n = s->n;
    int32_t L = 0;
    bcastI32(&L);
    /* sizes from the wire are checked before they size a buffer; a bad one fails the sum like a missing buffer */
    const int64_t keyCount = static_cast<int64_t>(r) * n, textBytes = static_cast<int64_t>(r) * (L > 0 ? L : 0);
    const bool badWire = L < 0 || keyCount * 4 > INT32_MAX || textBytes > INT32_MAX;
    bool failed = badWire || pool == nullptr;
    if (!failed && keyCount > 0)
        *keys = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(keyCount) * 4, QOV_ALLOC_ZERO));
    if (!failed && textBytes > 0)
        *texts = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(textBytes), QOV_ALLOC_ZERO));
    failed = failed || (keyCount > 0 && *keys == nullptr) || (textBytes > 0 && *texts == nullptr);
    *passed = ostrelCapAndGenSync(ns->ownRank, failed ? 1 : 0) == 0;
    if (!*passed) return badWire ? CQ_S_FAILED : QOV_S_NOMEM;
    if (keyCount > 0) bcastI32(*keys, keyCount);
    if (textBytes > 0) bcastChars(*texts, textBytes);
    /* the keys as the General numbered them, in this Captain's numbering where its levels are its own */
    QovStatus st = QOV_OK;
    if ((s->byPosition || c->isActive == 0) && L > 0 && lv != nullptr) {
        for (int32_t i = 0; i < r && st == QOV_OK; ++i)
            st = qovrskccNormalizeLevelKeys(lv, *keys + static_cast<int64_t>(i) * n,
                                            *texts + static_cast<int64_t>(i) * L, L);
        const QovStatus done = qovrskccDoneNormalize(lv);
        if (st == QOV_OK) st = done;
    }
    return st;
}

void freeSetKeys(QOVPool* pool, int32_t* keys, uint8_t* texts) {
    if (keys != nullptr) pool->free(pool, keys);
    if (texts != nullptr) pool->free(pool, texts);
}

/* The sets of a benchmark exchange: their count, and their keys and key texts in the query pool. */
struct BenchSets {
    int32_t count = 0;
    int32_t* keys = nullptr;
    uint8_t* texts = nullptr;
};

/*
** The set count that opens a benchmark exchange and, when it is above 0,
** the sets' keys (receiveSetKeys, its status in *st). False when their sum
** failed: nothing more comes, no node enters the exchange without its
** lists, and the lists are given back already.
*/
bool receiveBenchSets(CpnQueryStep* s, BenchSets* b, QovStatus* st) {
    bcastI32(&b->count);
    if (b->count <= 0) return true;
    bool passed = false;
    *st = receiveSetKeys(s, b->count, &b->keys, &b->texts, &passed);
    if (!passed) freeSetKeys(s->queryPool, b->keys, b->texts);
    return passed;
}

}  // namespace

QovStatus CpnQueryBenchmarks(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    BenchSets b;
    QovStatus st = QOV_OK;
    if (!receiveBenchSets(s, &b, &st)) return st;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    if (b.count > 0 && sum != static_cast<int32_t>(CQ_S_EOD)) {
        /* keys this Captain could not renumber stay its failure, also when the exchange went through */
        const QovStatus x = XchgBenchmarks(ns, levelsOf(s), b.keys, b.count, s->keyIndex, 0);
        if (st == QOV_OK || st == CQ_S_EOD) st = x;
    } else {
        st = QOV_OK;
    }
    freeSetKeys(s->queryPool, b.keys, b.texts);
    return st;
}

QovStatus CpnBenchmarkExchangeByPos(CpnQueryStep* s, bool bench) {
    NodeState* ns = s->c->node;
    BenchSets b;
    QovStatus st = QOV_OK;
    if (!receiveBenchSets(s, &b, &st)) return st;
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) {
        freeSetKeys(s->queryPool, b.keys, b.texts);
        return st != QOV_OK ? st : CQ_S_FAILED;
    }
    if (b.count > 0 && bench) st = XchgBenchmarks(ns, levelsOf(s), b.keys, b.count, s->keyIndex, 1);
    freeSetKeys(s->queryPool, b.keys, b.texts);
    return st;
}

namespace {

/* One word or block of a benchmark turn from this Captain: sent to dest, or broadcast (-1). */
void benchMove(NodeState* ns, void* buf, int64_t count, QovGridHandle type, int32_t dest, QovStatus* st) {
    qovrSendRecvBcast(buf, count, type, ns->ownRank, dest, grid()->commWorld, ns->ownRank, st);
}

}  // namespace

/*
** Per load: its row length (0: nothing more), the count of the keys that
** have a row and the serving arrangement, then per such key its row and
** its two tags. A failure is kept and the turn goes on, so that the
** receivers stay in step; a broadcast adds the rows to this Captain's own
** query tables only when nothing failed. Rows are sent as counted: a key
** whose row cannot be found again is sent as a zero row with a failure.
*/
QovStatus SendBenchmarks(NodeState* ns, const CCVarLevels* levels, const int32_t* codes, int32_t n, int32_t dest,
                         const int32_t* crossing, bool* first) {
    BenchmarkRoot* root = ns->benchRoot;
    const GridFunctionSlots* t = grid();
    const int32_t loads = root != nullptr ? getNumBenchmarkLoads(root) : 0;
    const int32_t stride = root != nullptr ? root->classCount : 0;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < loads; ++i) {
        int32_t L = getBMarkLoadRowLength(root, i);
        benchMove(ns, &L, 1, t->typeInt32, dest, &st);
        if (L <= 0) continue;
        int32_t sequence = 0;
        int32_t count = countBenchmarkRowsCpn(root, codes, stride, n, levels, i, &sequence);
        if (count < 0) count = 0;
        benchMove(ns, &count, 1, t->typeInt32, dest, &st);
        uint8_t* rows = nullptr;
        BenchFoundEntry* tags = nullptr;
        if (count > 0) {
            benchMove(ns, &sequence, 1, t->typeInt32, dest, &st);
            if (dest < 0) {
                const int64_t slot = static_cast<int64_t>(L) + 8;
                rows = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(slot * count)));
                tags = static_cast<BenchFoundEntry*>(
                    ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(BenchFoundEntry)));
                if ((rows == nullptr || tags == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
                if (tags != nullptr) memset(tags, 0, static_cast<size_t>(count) * sizeof(BenchFoundEntry));
            }
        }
        int32_t sent = 0;
        for (int32_t v = 0; v < n && sent < count; ++v) {
            BenchFoundEntry e{};
            const uint8_t* row = findBenchmarkDataCpn(root, codes + static_cast<int64_t>(v) * stride, levels, i, &e);
            if (row == nullptr) continue;
            benchMove(ns, const_cast<uint8_t*>(row), L, t->typeByte, dest, &st);
            int32_t words[2] = {e.level, e.rolledUp};
            benchMove(ns, words, 2, t->typeInt32, dest, &st);
            if (rows != nullptr && tags != nullptr) {
                memcpy(rows + (static_cast<int64_t>(L) + 8) * sent, row, static_cast<size_t>(L));
                tags[sent] = e;
            }
            ++sent;
        }
        /* the receivers read count rows whatever happens here */
        if (sent < count) {
            int32_t words[2] = {0, 0};
            for (; sent < count; ++sent) {
                benchMove(ns, nullptr, L, t->typeByte, dest, &st); /* a zero row */
                benchMove(ns, words, 2, t->typeInt32, dest, &st);
            }
            if (st == QOV_OK) st = 0x803FC009u;
        }
        if (dest < 0 && st == QOV_OK) {
            st = AddBenchmarkRowsForQry(root, rows, count, L, i, count > 0 ? sequence : 0, tags,
                                        *first ? crossing : nullptr);
            *first = false;
        }
        ostrelFree(ns, rows);
        ostrelFree(ns, tags);
    }
    return st;
}
