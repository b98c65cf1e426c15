/*
** Column information on the Captain (see the header): the walk over the
** positions with pricing thread 0's reader, one value tree per character
** column, and the kind-7 path to the General. The Captain query loop's
** by-state path calls CaptainQueryColInfo.
*/
#include "grid/merge/ostrelcqcol.h"

#include <cstring>

#include "grid/merge/ostrelcq.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrskwhere.h"
#include "qov/ext/qoveavl.h"
#include "support/qovjnl.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;
// PosAdvancePtr answers with this status when a cube has no further row, so walkPositions takes it
// as the end of the loop and not as a failure.
constexpr QovStatus kEndOfData = 0x803FC064u;
constexpr int32_t kValueAt = 24;   /* a tree entry: links, filtered count at 16, total count at 20, the value */

/* One character column's work: its value tree and counts. */
struct CharColumn {
    QoveavlTree* tree;          /* "ColInfoAvl", keyed by the value's bytes */
    int32_t  filteredDistinct;  /* distinct values over the kept positions */
    int32_t  distinct;          /* distinct values over all */
    int32_t  reported;
    int32_t  length;            /* the variable's length */
    int32_t  stop;              /* the limit was passed: nothing more is collected */
};

// The two counts sit inside the tree entry as 4-byte integers at 16 and 20, directly before the
// value at kValueAt. Moving one of these offsets means moving the others with it.
int32_t* filteredCount(void* entry) { return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(entry) + 16); }
int32_t* totalCount(void* entry) { return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(entry) + 20); }

// The exponent bits are all ones and the fraction is not zero, so this is a NaN. It is copied bit
// by bit so that the exact pattern reaches the result rows.
double missingDouble() {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

// A NaN is unequal even to itself, so this is false for a missing value. It depends on IEEE
// comparison and would fail under compiler options that assume there are no NaNs.
bool present(double v) { return v == v; }

/* The work of one run: what the walk and the release share. */
struct ColInfoRun {
    QueryCubes* q;
    QOVPool* pool;
    QoveavlExt* avl;
    const NameInfo* vars;       /* the position variables */
    int32_t  varCount;
    int32_t  selected;
    const int32_t* columns;     /* null: every variable */
    // One element per selected character column, in selection order, so element c belongs to
    // out->chr[c].
    CharColumn* chars;
    ColInfoBlock* out;
};

int32_t columnAt(const ColInfoRun& r, int32_t i) { return r.columns != nullptr ? r.columns[i] : i; }

/* One position's values of the selected columns; mark -3: kept out of the filtered figures. */
QovStatus addPosition(ColInfoRun& r, const ColInfoRequest* req, const uint8_t* const* values, int32_t mark) {
    const bool kept = mark != -3;
    int32_t d = 0, c = 0;
    for (int32_t i = 0; i < r.selected; ++i) {
        const int32_t v = columnAt(r, i);
        const bool numeric = r.vars[v].kind != 0;
        const uint8_t* value = values[v];
        if (numeric) {
            // The row is taken before the null test, so a column without a value here still uses
            // up its number and the later columns stay aligned.
            OSTREL_COLINFO_DBL& row = r.out->dbl[d++];
            if (value == nullptr) continue;
            double x;
            memcpy(&x, value, 8);
            if (!present(x)) continue;
            // The bounds start out missing, so the first value present fills both minimum and
            // maximum; comparing with a NaN alone would never replace it.
            if (!present(row.overallMin) || x < row.overallMin) row.overallMin = x;
            if (!present(row.overallMax) || x > row.overallMax) row.overallMax = x;
            if (!kept) continue;
            if (!present(row.instMin) || x < row.instMin) row.instMin = x;
            if (!present(row.instMax) || x > row.instMax) row.instMax = x;
            continue;
        }
        CharColumn& w = r.chars[c++];
        if (value == nullptr || w.stop != 0) continue;
        // The value needs 24 + length bytes and the remaining seven are spare: a length of 5 gives
        // 36 bytes, with the value in 24 to 28. Zeroed memory starts both counts at 0.
        auto* entry = static_cast<uint8_t*>(r.pool->alloc(r.pool, static_cast<uint64_t>(w.length) + 31, QOV_ALLOC_ZERO));
        if (entry == nullptr) return kNoMemory;
        memcpy(entry + kValueAt, value, static_cast<size_t>(w.length));
        // The insert hands back the entry that holds the key. If that is the new entry, the value
        // is new; otherwise the new entry is a duplicate and is freed. A second "EUR" thus raises
        // the total of the first entry to 2 and leaves distinct unchanged.
        void* held = r.avl->insert(w.tree, entry);
        if (held == entry) ++w.distinct;
        else r.pool->free(r.pool, entry);
        ++*totalCount(held);
        if (kept) {
            // Tested before the increment below, so a value counts once, at its first kept
            // position, even if a position marked -3 brought it into the tree earlier.
            if (*filteredCount(held) == 0) ++w.filteredDistinct;
            ++*filteredCount(held);
        }
        // The value that passes the limit is already in the tree: with limit 3 the fourth distinct
        // value sets stop and is still reported. From then on the column ignores further
        // positions, so the counts of values it already holds stop growing too.
        if (req->mode == 1 && req->limit > 0 && (req->filtered != 0 ? w.filteredDistinct : w.distinct) > req->limit) w.stop = 1;
    }
    return QOV_OK;
}

/* The cubes' positions walked with thread 0's reader. */
QovStatus walkPositions(ColInfoRun& r, const ColInfoRequest* req, int32_t* positions) {
    QovrskPrivate* compute = r.q->compute;
    ThreadCtx* t = compute != nullptr && compute->threads != nullptr ? compute->threads[0] : nullptr;
    // Without a reader or cubes there is nothing to walk. That is a success with *positions
    // unchanged, not an error.
    if (t == nullptr || compute->cubes == nullptr) return QOV_OK;
    if (PosReadInit(t) != QOV_OK) return kNoMemory;
    for (int32_t j = 0; j < r.q->cubeCount; ++j) {
        // Query cubes and compute cubes are parallel arrays: the same j must name the same cube in
        // both.
        const CubeQueryCtx& x = r.q->cubes[j];
        if (req->cube >= 0 && x.cubeNumber != req->cube) continue;
        const int32_t n = qovrrcGetNumRows(x.positionRows);
        if (n <= 0) continue;
        CubeCtx* cube = &compute->cubes[j];
        PosCubeReadInit(t, cube, 0, n);
        QovStatus st = QOV_OK;
        do {
            const int32_t row = t->posCurRow;
            // Without marks, or for a row outside them, -1 stands in, which addPosition treats as
            // kept.
            const int32_t mark = x.detailMarks != nullptr && row >= 0 && row < n ? x.detailMarks[row] : -1;
            // In a do-while loop continue goes to the condition, so PosAdvancePtr still moves to
            // the next row. The skipped position is not added to *positions.
            if (mark == -2) continue;
            int32_t alternate = 0;
            const uint8_t** values = PosReadGetFullStaticPtrs(t, cube, &alternate);
            if (values == nullptr) continue;
            ++*positions;
            st = addPosition(r, req, values, mark);
        } while (st == QOV_OK && PosAdvancePtr(t) != kEndOfData);
        // Released before the status is looked at, so a failure in addPosition does not leave the
        // reader open on this cube.
        PosReadRelease(t);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

/* One column's reported entries in tree order: their counts and texts after those of the columns before it. */
void emitColumn(ColInfoRun& r, const ColInfoRequest* req, const CharColumn& w, int32_t* at, int64_t* textAt) {
    int32_t emitted = 0;
    for (void* e = r.avl->first(w.tree); e != nullptr && emitted < w.reported; e = r.avl->next(e)) {
        // With filtered set, a value seen only at positions marked -3 is passed over in modes up
        // to 1; in higher modes it comes out with a filtered count of 0. Passed-over entries do
        // not use up the reported number.
        if (*totalCount(e) <= 0 || (req->filtered != 0 && *filteredCount(e) <= 0 && req->mode <= 1)) continue;
        r.out->counts[2 * *at] = *filteredCount(e);
        r.out->counts[2 * *at + 1] = *totalCount(e);
        memcpy(r.out->texts + *textAt, static_cast<uint8_t*>(e) + kValueAt, static_cast<size_t>(w.length));
        *textAt += w.length;
        ++emitted;
        ++*at;
    }
}

/* The value trees destroyed and the marks of this run dropped (they live in the query pool). */
void release(ColInfoRun& r) {
    // The zeroed array makes a tree that was not created null, so this also works after a setup
    // that stopped halfway.
    const int32_t C = r.out->character;
    for (int32_t c = 0; r.chars != nullptr && c < C; ++c)
        if (r.chars[c].tree != nullptr) r.avl->destroy(r.chars[c].tree);
    for (int32_t j = 0; j < r.q->cubeCount; ++j) r.q->cubes[j].detailMarks = nullptr;
}

}  // namespace

QovStatus RunQueryColInfo(QueryCubes* q, QOVPool* pool, const ColInfoRequest* req, ColInfoBlock* out, int32_t* positions) {
    *out = ColInfoBlock{};
    QovrskPrivate* compute = q->compute;
    ColInfoRun r{};
    r.q = q;
    r.pool = pool;
    r.avl = q->avl;
    r.vars = compute != nullptr ? compute->posVars : nullptr;
    r.varCount = compute != nullptr && r.vars != nullptr ? compute->posVarCount : 0;
    r.columns = req->count > 0 ? req->columns : nullptr;
    r.selected = req->count > 0 ? req->count : r.varCount;
    r.out = out;
    // Checked even when only numeric columns are selected.
    if (r.avl == nullptr) return kFailed;
    for (int32_t i = 0; i < r.selected; ++i) {
        const int32_t v = columnAt(r, i);
        // Indexes are checked before marks or memory are touched, so this return needs no release.
        // With three variables, a selection of 0 and 3 fails here, leaving the count for column 0
        // in out.
        if (v < 0 || v >= r.varCount) return kFailed;
        if (r.vars[v].kind != 0) ++out->numeric;
        else ++out->character;
    }
    /* the filters' marks, made afresh in this query's pool */
    for (int32_t j = 0; j < q->cubeCount; ++j) q->cubes[j].detailMarks = nullptr;
    if (ProcessDetailFilters(q, pool) < 0) {
        release(r);
        return kNoMemory;
    }
    const int32_t D = out->numeric, C = out->character;
    out->dbl = D > 0 ? static_cast<OSTREL_COLINFO_DBL*>(pool->alloc(pool, static_cast<uint64_t>(D) * sizeof(OSTREL_COLINFO_DBL), QOV_ALLOC_ZERO)) : nullptr;
    out->chr = C > 0 ? static_cast<OSTREL_COLINFO_CHAR*>(pool->alloc(pool, static_cast<uint64_t>(C) * sizeof(OSTREL_COLINFO_CHAR), QOV_ALLOC_ZERO)) : nullptr;
    r.chars = C > 0 ? static_cast<CharColumn*>(pool->alloc(pool, static_cast<uint64_t>(C) * sizeof(CharColumn), QOV_ALLOC_ZERO)) : nullptr;
    // From here on failures go into st and the later steps skip themselves, so control still
    // reaches the release at the end.
    QovStatus st = (D > 0 && out->dbl == nullptr) || (C > 0 && (out->chr == nullptr || r.chars == nullptr)) ? kNoMemory : QOV_OK;
    const double miss = missingDouble();
    for (int32_t i = 0, d = 0, c = 0; st == QOV_OK && i < r.selected; ++i) {
        const int32_t v = columnAt(r, i);
        if (r.vars[v].kind != 0) {
            OSTREL_COLINFO_DBL& row = out->dbl[d++];
            row.column = v;
            // A column that meets no value keeps these four missing figures.
            row.instMin = row.instMax = row.overallMin = row.overallMax = miss;
            continue;
        }
        out->chr[c].column = v;
        CharColumn& w = r.chars[c++];
        // At least one byte, so the tree key and the copied text are never empty.
        w.length = r.vars[v].attr[0] > 0 ? r.vars[v].attr[0] : 1;
        QoveavlKeyDesc desc{};
        desc.keyLength = w.length;
        desc.keyOffset = kValueAt;
        desc.keyType = QOVEAVL_KEY_BYTES;
        w.tree = r.avl->create(r.avl, &desc, 0, L"ColInfoAvl");
        if (w.tree == nullptr) st = kNoMemory;
    }
    if (st == QOV_OK) st = walkPositions(r, req, positions);
    /* the reported values: their count, their bytes, then the counts and texts in column order */
    int64_t bytes = 0;
    for (int32_t c = 0; st == QOV_OK && c < C; ++c) {
        CharColumn& w = r.chars[c];
        // This sizes the buffers and must not fall below what emitColumn writes. In mode 0 with
        // filtered set it takes all distinct values although some are passed over, so the buffers
        // may be larger than needed.
        w.reported = req->filtered != 0 && req->mode == 1 ? w.filteredDistinct : w.distinct;
        if (w.reported < 1) w.reported = 0;
        out->values += w.reported;
        // Multiplied in 64 bits, so the check against INT32_MAX below sees the true size.
        bytes += static_cast<int64_t>(w.reported) * w.length;
    }
    if (st == QOV_OK && bytes > INT32_MAX) st = kFailed;
    out->textBytes = static_cast<int32_t>(bytes);
    if (st == QOV_OK && out->values > 0) {
        // Eight bytes per value, for two 4-byte counts: 7 values take 56 bytes.
        out->counts = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(out->values) * 8, QOV_ALLOC_ZERO));
        out->texts = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(bytes > 0 ? bytes : 1), QOV_ALLOC_ZERO));
        if (out->counts == nullptr || out->texts == nullptr) st = kNoMemory;
    }
    // Both run on across the columns. After a failure they stay 0, and so do the totals set from
    // them.
    int32_t at = 0;
    int64_t textAt = 0;
    for (int32_t c = 0; st == QOV_OK && c < C; ++c) {
        const int32_t before = at;
        emitColumn(r, req, r.chars[c], &at, &textAt);
        out->chr[c].valueCount = at - before;
    }
    /* entries the emission rule passed over leave the totals at what was emitted */
    out->values = at;
    out->textBytes = static_cast<int32_t>(textAt);
    release(r);
    return st;
}

// The sends below must keep the order in which the General receives: sync point, position count,
// go word, block. A Captain with run unset passes through the same steps with a count of 0.
QovStatus CaptainQueryColInfo(CpnQueryStep* s, bool run) {
    NodeState* ns = s->c->node;
    const GridFunctionSlots* g = ostrelTable();
    QueryCubes* q = s->c->queryCubes;
    int32_t count = 0;
    ColInfoBlock block{};
    QovStatus st = QOV_OK;
    int32_t message = 0;
    if (run && s->queryPool == nullptr) {
        st = kNoMemory;
    } else if (run && q == nullptr) {
        st = kFailed;
        message = 283;   /* no cube's query data on this Captain */
    } else if (run) {
        st = RunQueryColInfo(q, s->queryPool, &s->opts.colInfo, &block, &count);
    }
    if (st != QOV_OK) {
        const bool nomem = st == kNoMemory;
        if (message == 0) message = nomem ? 280 : 281;
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, nomem ? QOV_LVL_WARN : QOV_LVL_ERROR, ostrelMsg(message));
        // The failing Captain still enters the sync point, carrying its own status there, and then
        // returns that status whatever the sync point answers.
        capSyncPoint(nomem ? kNoMemory : TWVS1_CONTROLLED_STOP);
        return nomem ? kNoMemory : TWVS1_CONTROLLED_STOP;
    }
    QovStatus v = capSyncPoint(QOV_OK);
    if (v != QOV_OK) return v == kNoMemory ? kNoMemory : TWVS1_CONTROLLED_STOP;
    ostrelSendInt(count, g->generalRank);
    v = capIsGenContinuing();
    if (v != QOV_OK) return v == kNoMemory ? kNoMemory : TWVS1_CONTROLLED_STOP;
    // The General has seen the same 0 and expects no block, even if numeric rows were set up.
    if (count == 0) return QOV_OK;
    ostrelSendInt(block.numeric, g->generalRank);
    if (block.numeric > 0)
        ostrel_MPI_Send(block.dbl, static_cast<int64_t>(block.numeric) * sizeof(OSTREL_COLINFO_DBL), g->typeByte, g->generalRank, 0, g->commWorld);
    ostrelSendInt(block.character, g->generalRank);
    // Without character columns the value count and text bytes are not sent either, so the
    // receiver has to branch on the same number.
    if (block.character > 0) {
        ostrel_MPI_Send(block.chr, static_cast<int64_t>(block.character) * sizeof(OSTREL_COLINFO_CHAR), g->typeByte, g->generalRank, 0,
                        g->commWorld);
        ostrelSendInt(block.values, g->generalRank);
        ostrelSendInt(block.textBytes, g->generalRank);
        // Two integers per value: 7 values send 14, and two texts of 5 bytes with five of 8 make
        // 50 text bytes.
        if (block.values > 0) ostrel_MPI_Send(block.counts, 2 * static_cast<int64_t>(block.values), g->typeInt32, g->generalRank, 0, g->commWorld);
        if (block.textBytes > 0) ostrel_MPI_Send(block.texts, block.textBytes, g->typeByte, g->generalRank, 0, g->commWorld);
    }
    return QOV_OK;
}
