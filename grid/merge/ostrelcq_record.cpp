/*
** The query record of the Captain's query step and its keys as the General
** broadcasts them, numbered through the levels, and the result rows'
** layout: a kind's row size, the rows of a by-state piece and the header
** rows themselves. Both execution paths call them.
*/
#include "grid/merge/ostrelcq.h"

#include <cstring>

#include "grid/merge/qovcapmerge.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskwhere.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

namespace ostrelcq {

static_assert(sizeof(QueryHeader) == sizeof(OSTREL_HEADERROW));

/* The query record as the General broadcasts it, its pointer slots rewritten to the step's key arrays. */
void receiveRecord(CpnQueryStep* s) {
    bcastBytes(&s->record, sizeof(OSTREL_CROSINFO));
    s->record.field8 = reinterpret_cast<uint64_t>(s->keyIndex);
    s->record.field88 = reinterpret_cast<uint64_t>(s->keyValues);
    s->record.field96 = reinterpret_cast<uint64_t>(s->keyTexts);
}

/*
** One 80-byte header of a result row per QueryHeader, padded with zeros to
** the kind's row size. A statistics row of the first output variable of a
** result set carries its node's value statistics of its cube (minimum at
** 56, maximum at 48, sum of squares at 64), which the merges fold and the
** mark-to-market row takes; the other statistics rows carry missing values
** there.
*/
uint8_t* rowsOfKind(QOVPool* pool, const QueryCubes* q, const QueryHeader* headers, int32_t rows, int64_t size,
                    int32_t kind) {
    if (rows <= 0) return nullptr;
    auto* out = static_cast<uint8_t*>(
        pool->alloc(pool, static_cast<uint64_t>(rows) * static_cast<uint64_t>(size), QOV_ALLOC_ZERO));
    if (out == nullptr) return nullptr;
    uint64_t bits = OSTREL_MISSING_BITS;
    double missing = 0;
    memcpy(&missing, &bits, 8);
    for (int32_t r = 0; r < rows; ++r) {
        auto* row = reinterpret_cast<QueryHeader*>(out + r * size);
        memcpy(row, &headers[r], sizeof(QueryHeader));
        if (kind != OSTREL_QK_STATS && kind != OSTREL_QK_STATS_PREPASS) continue;
        const InstStats* st =
            headers[r].var == 0 ? GetQueryInstStats(q, headers[r].node, headers[r].activePos) : nullptr;
        row->reserved[1] = st != nullptr ? st->maximum : missing;
        row->reserved[2] = st != nullptr ? st->minimum : missing;
        row->reserved[3] = st != nullptr ? st->sumSquares : missing;
    }
    return out;
}

}  // namespace ostrelcq

QovStatus CpnReceiveQuery(CpnQueryStep* s, int32_t* follows) {
    NodeState* ns = s->c->node;
    int32_t word = 0;
    bcastI32(&word);
    *follows = word;
    if (word != CQ_RECORD_FOLLOWS) return QOV_OK;
    receiveRecord(s);
    if (s->byPosition && s->record.queryKind == OSTREL_QK_DENSITY) bcastBytes(&s->density, sizeof(OSTREL_DENSINFO));
    QovStatus st = QOV_OK;
    bcastI32(s->keyIndex, s->n);
    for (int32_t i = 0; i < s->n; ++i) {
        int32_t L = 0;
        bcastI32(&L);
        if (L < 0) {
            bcastF64(&s->keyValues[i]);
            continue;
        }
        if (L == 0) continue;
        /* a text is kept at the declared length; a longer one keeps its head when the rest is blanks */
        const int32_t declared = s->classVars[i].attr[0] > 0 ? s->classVars[i].attr[0] : 0;
        nodeFree(ns, s->keyTexts[i]);
        s->keyTexts[i] = static_cast<char*>(nodeAlloc(ns, static_cast<int64_t>(declared > L ? declared : L) + 1));
        if (s->keyTexts[i] == nullptr) {
            drain(L, grid()->typeChar, ns);
            st = QOV_S_NOMEM;
            continue;
        }
        bcastChars(s->keyTexts[i], L);
        char* t = s->keyTexts[i];
        for (int32_t b = L; b < declared; ++b) t[b] = ' ';
        bool blanks = true;
        for (int32_t b = declared; b < L; ++b) blanks = blanks && t[b] == ' ';
        t[declared] = '\0';
        if (!blanks) s->keyIndex[i] = CC_LEVEL_UNKNOWN;
    }
    /* the levels of the class variables the key uses, from the loaded cubes */
    CCVarLevels* lv = levelsOf(s);
    if (st == QOV_OK && lv != nullptr && s->n <= lv->K) {
        QueryCubes* q = viewOf(s);
        st = qovrskccCreateLevelKeysForQuery(q->compute, s->keyIndex, s->record.queryKind, s->byPosition ? 1 : 0);
    }
    /* every index and length from the wire is checked before the levels use it */
    for (int32_t i = 0; i < s->n; ++i) {
        int32_t& k = s->keyIndex[i];
        if (k == -1 || k == CC_LEVEL_NOT_IN_KEY || k == CC_LEVEL_UNKNOWN) continue;
        if (k < -2) {
            k = CC_LEVEL_UNKNOWN;
            continue;
        }
        if (lv == nullptr || i >= lv->K) {
            k = CC_LEVEL_UNKNOWN;
            continue;
        }
        const void* key = s->classVars[i].kind != 0 ? static_cast<const void*>(&s->keyValues[i]) : s->keyTexts[i];
        k = key != nullptr ? qovrskccKey2Int(lv, i, key) : CC_LEVEL_UNKNOWN;
    }
    return st;
}

int64_t CpnQueryRowSize(const CpnQueryStep* s, int32_t kind) {
    switch (kind) {
        case OSTREL_QK_STATS:
        case OSTREL_QK_STATS_PREPASS:
            return statsOneAggrBytes(s != nullptr && s->opts.statCount > 0 ? s->opts.statCount : STATS_BUILTIN);
        case OSTREL_QK_DENSITY: return sizeof(OSTREL_DENSITYROW);
        case OSTREL_QK_RFIM: return sizeof(OSTREL_RFIMROW);
        default: return sizeof(OSTREL_VALUEROW);
    }
}

int32_t CpnPieceRows(int32_t perSubport, int32_t subports, int32_t states, int32_t active, int32_t limit) {
    if (perSubport <= 0) return 0;
    const int32_t t = states / (active > 0 ? active : 1) + 1;
    const int64_t unit = t > 1 ? static_cast<int64_t>(perSubport) * 8 * t : static_cast<int64_t>(perSubport) * 8;
    int64_t w = 1;
    if (limit != -999) {
        const int64_t l = limit < 1048576 ? 1048576 : limit;
        w = l / unit;
        if (w < 1) w = 1;
    }
    const int64_t n = subports < w ? subports : w;
    return static_cast<int32_t>(perSubport * (n > 0 ? n : 0));
}
