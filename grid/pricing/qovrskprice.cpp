/*
** The price store of a pricing thread: row lengths, the four storage modes
** (single row, blocks, whole buffer, utility files), block growth and the
** move of blocks to the "price_%d.utl" and "mtm_%d.utl" files. Called by
** position pricing and the price-line task on their thread.
*/
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskstream.h"
#include "qovjnl.h"

namespace {

constexpr int64_t kDeltaFirstPositions = 64;

double* allocDoubles(QOVPool* p, int64_t n, bool zero = true) {
    if (p == nullptr || n <= 0) return nullptr;
    return static_cast<double*>(p->alloc(p, static_cast<uint64_t>(n) * sizeof(double), zero ? QOV_ALLOC_ZERO : 0));
}

void freeBlock(QOVPool* p, void* b) {
    if (p != nullptr && b != nullptr) p->free(p, b);
}

/* A fresh zero-filled array of n doubles in place of *slot (null for n <= 0); false when it cannot be had. */
bool fresh(QOVPool* p, double*& slot, int64_t n) {
    freeBlock(p, slot);
    slot = nullptr;
    if (n <= 0) return true;
    slot = allocDoubles(p, n);
    return slot != nullptr;
}

/* Rows of the first block. */
int32_t firstCapacity(const QovrskPrivate* q) {
    const int32_t hint = q->shape.blockHint;
    if (hint < 1) return QOVRSK_DEFAULT_BLOCK;
    const int32_t c = q->forceBaseCase != 0 ? hint : hint / 2;
    return c > 0 ? c : 1;
}

/* Rows of every later block. */
int32_t nextCapacity(const QovrskPrivate* q) {
    const int32_t hint = q->shape.blockHint;
    if (hint < 1) return QOVRSK_DEFAULT_BLOCK;
    int32_t c;
    if (q->forceBaseCase != 0) {
        c = static_cast<int32_t>(hint * 0.1);
        if (c == 0) c = hint;
    } else {
        c = hint / 2;
    }
    return c > 0 ? c : 1;
}

/* A block of capacity rows of width doubles, not zero-filled (the thread fills it outside the lock). */
PriceBlock* newBlock(QOVPool* p, int32_t capacity, int64_t width) {
    auto* b = static_cast<PriceBlock*>(p->alloc(p, sizeof(PriceBlock), QOV_ALLOC_ZERO));
    if (b == nullptr) return nullptr;
    b->capacity = capacity;
    if (width > 0) {
        b->rows = allocDoubles(p, static_cast<int64_t>(capacity) * width, false);
        if (b->rows == nullptr) {
            freeBlock(p, b);
            return nullptr;
        }
    }
    return b;
}

void freeBlocks(QOVPool* p, PriceBlock* b) {
    while (b != nullptr) {
        PriceBlock* next = b->next;
        freeBlock(p, b->rows);
        freeBlock(p, b);
        b = next;
    }
}

/*
** name := work directory + stem formatted with the thread's global index;
** 0x803FC009 with a message when the whole name would pass 512 characters.
*/
QovStatus fileName(ThreadCtx* t, const char* stem, QOVChar* name, int64_t* length) {
    const QovrskPrivate* q = t->owner;
    char tail[48];
    const int n = std::snprintf(tail, sizeof tail, stem, t->globalIndex);
    const int64_t dir = q->workDirLength;
    if (n < 0 || dir < 0 || dir + n > QOVRSK_NAME_MAX) {
        if (t->journal != nullptr)
            qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                             L"The utility-file name in the work directory '%.*ls' would be longer than %d characters.",
                             0, static_cast<int32_t>(dir < 0 ? 0 : dir), q->workDir, QOVRSK_NAME_MAX);
        return QOVRSK_S_FAILED;
    }
    std::wmemcpy(name, q->workDir, static_cast<size_t>(dir));
    for (int i = 0; i < n; ++i) name[dir + i] = static_cast<unsigned char>(tail[i]);
    name[dir + n] = 0;
    *length = dir + n;
    return QOV_OK;
}

/* Opens one utility file for writing and reading back; a failure is journalled and gives 0x803FC009. */
QovStatus openFile(ThreadCtx* t, const QOVChar* name, int64_t length, int64_t recordBytes, QovIoeFile** out) {
    QovIoeExt* io = t->owner->ioExt;
    if (io == nullptr) return QOVRSK_S_FAILED;
    QovIoeOpenParams p{};
    io->defaultParams(io, &p);
    p.access = QOVIOE_ACC_READWRITE;
    p.fixedLength = 1;
    p.recordLength = recordBytes < 1 ? 1 : (recordBytes > QOVIOE_RECLEN_MAX ? QOVIOE_RECLEN_MAX : static_cast<int32_t>(recordBytes));
    const QovStatus st = io->open(io, name, length, nullptr, &p, t->journal, out);
    if (st == QOV_OK && *out != nullptr) return QOV_OK;
    *out = nullptr;
    if (QovTwvCheckIOErrQOV(io, t->journal, name, static_cast<int32_t>(length), 0, nullptr) == QOV_OK && t->journal != nullptr)
        qovlStatusToJnl(t->journal, QOV_LVL_ERROR, st != QOV_OK ? st : QOVIOE_S_GENERIC);
    return QOVRSK_S_FAILED;
}

/* Writes bytes at offset of f; 0x803FC009 on failure. */
QovStatus writeAt(QovIoeFile* f, int64_t offset, const double* rows, int64_t doubles) {
    if (doubles <= 0) return QOV_OK;
    return f->writeAt(f, offset, rows, doubles * static_cast<int64_t>(sizeof(double))) == QOV_OK ? QOV_OK
                                                                                                 : QOVRSK_S_FAILED;
}

/* Zero-fills what AllocatePricing took under the lock without filling it. */
void zeroStore(ThreadCtx* t, int64_t L, int64_t X, int64_t rows) {
    if (t->priceBuf != nullptr && L > 0) std::memset(t->priceBuf, 0, static_cast<size_t>(rows * L) * sizeof(double));
    if (t->mtmBuf != nullptr && X > 0) std::memset(t->mtmBuf, 0, static_cast<size_t>(rows * X) * sizeof(double));
}

/*
** The store's rows and its mode, taken while the caller holds "PriceLock".
** *rows is the number of rows left to zero-fill, 0 when the store goes to
** the utility files, -1 when the single row is ready, -2 when the
** stream's first chunk is left to zero-fill.
*/
QovStatus allocateStore(ThreadCtx* t, int64_t* rows) {
    *rows = 0;
    QovrskPrivate* q = t->owner;
    const QovrskShape& s = q->shape;
    QOVPool* p = t->pool;
    const int32_t S = t->stateCount, G = s.horizons, V = s.valuesPerHorizon, M = s.mtmValues, K = s.riskFactors;
    const int64_t N = s.expectedPositions;
    const bool mitigation = q->mitigationCount > 0;
    const int64_t L = calcPriceRowSizeNonStress(t, S, G * V, V, M, true);
    qovrskFreeRowIndex(t);
    t->priceRowLength[0] = L;
    t->rowsSinceAlloc = 0;
    t->baseScratchMCount = M;
    if (!fresh(p, t->baseScratchM, M) || !fresh(p, t->baseScratchV, V)) return QOV_S_NOMEM;
    freeBlock(p, t->mcCounts);
    t->mcCounts = nullptr;
    t->mcCount = 0;
    if (s.maxReplications != 0 && static_cast<int64_t>(G) * V > 0) {
        t->mcCount = static_cast<int64_t>(G) * V;
        if (!fresh(p, t->mcSums, t->mcCount)) return QOV_S_NOMEM;
        t->mcCounts = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(t->mcCount) * sizeof(int32_t), QOV_ALLOC_ZERO));
        if (t->mcCounts == nullptr) return QOV_S_NOMEM;
    }
    const int64_t X = mitigation && M > 0 && q->keepMtmRows != 0 ? static_cast<int64_t>(M) * G * S : 0;
    t->mtmRowLen = X;
    if (!fresh(p, t->deltaRow, K)) return QOV_S_NOMEM;
    t->deltaCursor = t->deltaRow;
    const bool baseCellsNoMit = s.baseCells != 0 && !mitigation;
    t->deltaCapacity = 0;
    if (K > 0 && t->keepsHorizons != 0 && s.stateGenMethod == 10) {
        /* an unknown position count starts small; the store grows as positions are priced */
        const int64_t room = baseCellsNoMit ? 1 : N >= 1 ? N : kDeltaFirstPositions;
        if (!fresh(p, t->deltaStore, static_cast<int64_t>(K) * room)) return QOV_S_NOMEM;
        t->deltaCapacity = room;
        t->deltaCursor = t->deltaStore;
    }
    if (!fresh(p, t->workRow, L) || !fresh(p, t->workMtmRow, X)) return QOV_S_NOMEM;

    const bool files = q->options != nullptr && (q->options->runFlags & 0x20000u) != 0;
    if (s.baseCells != 0 && !mitigation) {
        t->storeMode = STORE_SINGLE;
        if (!fresh(p, t->priceBuf, L)) return QOV_S_NOMEM;
        t->curPriceRow = t->priceBuf;
        t->singleRows = 1;
        *rows = -1;
        return QOV_OK;
    }
    const bool inMemory = !files && !(s.baseCells != 0 && mitigation);
    /* a stream started for the pass takes the rows of a plain store: they go to the node price file as they come */
    if (inMemory && X == 0 && q->forceBaseCase == 0 && q->stream != nullptr && qovrskStreamTake(t, L)) {
        t->storeMode = STORE_STREAM;
        *rows = L > 0 ? -2 : -1;
        return QOV_OK;
    }
    if (inMemory && (N == -1 || q->forceBaseCase != 0)) {
        const int32_t cap = firstCapacity(q);
        PriceBlock* pb = newBlock(p, cap, L);
        PriceBlock* mb = pb != nullptr && X > 0 ? newBlock(p, cap, X) : nullptr;
        if (pb != nullptr && (X == 0 || mb != nullptr)) {
            t->storeMode = STORE_BLOCKS;
            t->priceBlocks = t->curPriceBlock = pb;
            t->mtmBlocks = t->curMtmBlock = mb;
            t->priceBuf = t->curPriceRow = pb->rows;
            t->mtmBuf = t->curMtmRow = mb != nullptr ? mb->rows : nullptr;
            *rows = cap;
        } else {
            freeBlocks(p, pb);
            freeBlocks(p, mb);
        }
    } else if (inMemory) {
        double* prices = allocDoubles(p, N * L, false);
        double* mtm = X > 0 ? allocDoubles(p, N * X, false) : nullptr;
        if ((prices != nullptr || N * L == 0) && (X == 0 || mtm != nullptr)) {
            t->storeMode = STORE_WHOLE;
            t->priceBuf = t->curPriceRow = prices;
            t->mtmBuf = t->curMtmRow = mtm;
            *rows = N;
        } else {
            freeBlock(p, prices);
            freeBlock(p, mtm);
        }
    }
    return QOV_OK;
}

}  // namespace

/*
** Allocates the thread's price store and chooses its mode, one thread at a
** time under "PriceLock" (no lock, or one that cannot be had: 0x803FC009).
** The thread zero-fills its own rows and opens its utility files after
** releasing the lock. 0x803FC002 when a scratch or work row cannot be had;
** no memory for blocks or the whole buffer falls back to the utility files.
*/
QovStatus AllocatePricing(ThreadCtx* t) {
    if (!qovrskLockPrices(t)) return QOVRSK_S_FAILED;
    int64_t rows = 0;
    const QovStatus st = allocateStore(t, &rows);
    qovrskUnlockPrices(t);
    if (st != QOV_OK || rows == -1) return st;
    const int64_t L = t->priceRowLength[0];
    /* the stream's first chunk, zero-filled as a fresh store is */
    if (rows == -2) {
        std::memset(t->priceBuf, 0,
                    static_cast<size_t>(L) * sizeof(double) * static_cast<size_t>(qovrskStreamChunkRows(t)));
        return QOV_OK;
    }
    if (rows > 0) {
        zeroStore(t, L, t->mtmRowLen, rows);
        return QOV_OK;
    }
    return OpenPriceUtilityFile(t, L);
}

/*
** Block mode, after a completed row: moves to the next free row, linking a
** new block when the current one is full. No memory for a new block moves
** the thread to its utility files with every block written there first.
*/
QovStatus AdvancePrice(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    QOVPool* p = t->pool;
    const int64_t L = t->priceRowLength[0], X = t->mtmRowLen;
    PriceBlock* cur = t->curPriceBlock;
    if (++cur->used < cur->capacity) {
        t->curPriceRow += L;
        if (X > 0 && t->curMtmRow != nullptr) t->curMtmRow += X;
        return QOV_OK;
    }
    const int32_t cap = nextCapacity(q);
    PriceBlock* pb = newBlock(p, cap, L);
    PriceBlock* mb = pb != nullptr && X > 0 ? newBlock(p, cap, X) : nullptr;
    if (pb == nullptr || (X > 0 && mb == nullptr)) {
        freeBlocks(p, pb);
        freeBlocks(p, mb);
        QovStatus st = OpenPriceUtilityFile(t, L);
        if (st == QOV_OK) st = PriceBlocksToFile(t);
        return st;
    }
    if (L > 0) std::memset(pb->rows, 0, static_cast<size_t>(cap * L) * sizeof(double));
    if (mb != nullptr) std::memset(mb->rows, 0, static_cast<size_t>(cap * X) * sizeof(double));
    cur->next = pb;
    t->curPriceBlock = pb;
    t->priceBuf = t->curPriceRow = pb->rows;
    if (mb != nullptr) {
        if (t->curMtmBlock != nullptr) t->curMtmBlock->next = mb;
        t->curMtmBlock = mb;
        t->mtmBuf = t->curMtmRow = mb->rows;
    }
    return QOV_OK;
}

QovStatus qovrskOpenRowFile(ThreadCtx* t, int64_t recordBytes, QovIoeFile** out) {
    *out = nullptr;
    const QovStatus st = fileName(t, "price_%d.utl", t->priceFileName, &t->priceFileNameLength);
    return st != QOV_OK ? st : openFile(t, t->priceFileName, t->priceFileNameLength, recordBytes, out);
}

/*
** Utility-file mode: a one-row buffer (two with mitigation), an MTM row
** when X > 0, and the two files opened. The blocks, if any, stay until
** PriceBlocksToFile writes them.
*/
QovStatus OpenPriceUtilityFile(ThreadCtx* t, int64_t rowLength) {
    QovrskPrivate* q = t->owner;
    QOVPool* p = t->pool;
    const int64_t X = t->mtmRowLen;
    QovStatus st = fileName(t, "price_%d.utl", t->priceFileName, &t->priceFileNameLength);
    if (st == QOV_OK && X > 0) st = fileName(t, "mtm_%d.utl", t->mtmFileName, &t->mtmFileNameLength);
    if (st != QOV_OK) return st;
    const int64_t rows = q->mitigationCount > 0 ? 2 : 1;
    double* buf = rowLength > 0 ? allocDoubles(p, rows * rowLength) : nullptr;
    if (rowLength > 0 && buf == nullptr) return QOV_S_NOMEM;
    if (t->storeMode != STORE_BLOCKS) freeBlock(p, t->priceBuf);
    t->priceBuf = buf;
    st = openFile(t, t->priceFileName, t->priceFileNameLength, rowLength * 8, &t->priceFile);
    if (st != QOV_OK) return st;
    if (X > 0) {
        double* mtm = allocDoubles(p, X);
        if (mtm == nullptr) return QOV_S_NOMEM;
        if (t->storeMode != STORE_BLOCKS) freeBlock(p, t->mtmBuf);
        t->mtmBuf = mtm;
        st = openFile(t, t->mtmFileName, t->mtmFileNameLength, X * 8, &t->mtmFile);
        if (st != QOV_OK) return st;
    }
    t->curPriceRow = t->priceBuf;
    t->curMtmRow = t->mtmBuf;
    if (t->storeMode != STORE_BLOCKS) t->storeMode = STORE_FILE;
    return QOV_OK;
}

/*
** The price blocks in list order, each block's used rows from the start of
** the price file, and the MTM blocks with the same row counts into the MTM
** file, so that record k is position k in both; the blocks are freed and
** the thread is in utility-file mode. 0 without blocks; a failed write
** gives 0x803FC009 and keeps the blocks.
*/
QovStatus PriceBlocksToFile(ThreadCtx* t) {
    QOVPool* p = t->pool;
    const int64_t L = t->priceRowLength[0], X = t->mtmRowLen;
    if (t->priceBlocks == nullptr) return QOV_OK;
    QovStatus st = t->priceFile != nullptr ? QOV_OK : QOVRSK_S_FAILED;
    int64_t row = 0;
    PriceBlock* mb = t->mtmBlocks;
    for (PriceBlock* b = t->priceBlocks; b != nullptr && st == QOV_OK; b = b->next) {
        st = writeAt(t->priceFile, row * L * 8, b->rows, b->used * L);
        if (st == QOV_OK && mb != nullptr && t->mtmFile != nullptr) st = writeAt(t->mtmFile, row * X * 8, mb->rows, b->used * X);
        row += b->used;
        if (mb != nullptr) mb = mb->next;
    }
    /* a failed write leaves the blocks in memory: they are the only copy of the rows */
    if (st != QOV_OK) return st;
    qovrskFreeRowIndex(t);
    freeBlocks(p, t->priceBlocks);
    freeBlocks(p, t->mtmBlocks);
    t->priceBlocks = t->curPriceBlock = t->mtmBlocks = t->curMtmBlock = nullptr;
    t->storeMode = STORE_FILE;
    return st;
}

/*
** The current position's row is complete: it becomes lastPriceRow, is
** written at its record in utility-file mode, and the store moves to the
** next row. 0x803FC009 when a write fails.
*/
QovStatus FlushPriceRow(ThreadCtx* t) {
    const int64_t L = t->priceRowLength[0], X = t->mtmRowLen;
    t->lastPriceRow = t->curPriceRow;
    QovStatus st = QOV_OK;
    switch (t->storeMode) {
        case STORE_FILE:
            if (t->priceFile != nullptr) st = writeAt(t->priceFile, t->rowsPriced * L * 8, t->curPriceRow, L);
            if (st == QOV_OK && t->mtmFile != nullptr) st = writeAt(t->mtmFile, t->rowsPriced * X * 8, t->curMtmRow, X);
            ++t->rowsPriced;
            break;
        case STORE_BLOCKS:
            ++t->rowsPriced;
            st = AdvancePrice(t);
            break;
        case STORE_WHOLE:
            ++t->rowsPriced;
            t->curPriceRow += L;
            if (t->curMtmRow != nullptr) t->curMtmRow += X;
            break;
        case STORE_STREAM:
            ++t->rowsPriced;
            st = qovrskStreamAdvance(t);
            break;
        default: ++t->rowsPriced; break;
    }
    ++t->rowsSinceAlloc;
    return st;
}

/*
** Row k of the thread's stored rows (k from 0 in the order priced) while the
** store keeps them in memory: the block holding it, the whole buffer, or
** the single row for the last one; null for a row not stored or kept in
** the utility files.
*/
void qovrskFreeRowIndex(ThreadCtx* t) {
    if (t->rowPointers != nullptr && t->pool != nullptr) t->pool->free(t->pool, t->rowPointers);
    t->rowPointers = nullptr;
    t->rowPointerCount = 0;
}

QovStatus qovrskBuildRowIndex(ThreadCtx* t) {
    int32_t blocks = 0;
    int64_t held = 0;
    for (const PriceBlock* b = t->priceBlocks; b != nullptr; b = b->next, ++blocks) held += b->used > 0 ? b->used : 0;
    if (t->priceFile != nullptr || blocks <= 1 || held > INT32_MAX) {
        qovrskFreeRowIndex(t);
        return QOV_OK;
    }
    /* the same rows at new places keep the array; another count gets a new one */
    if (t->rowPointers == nullptr || t->rowPointerCount != held) {
        qovrskFreeRowIndex(t);
        if (t->pool == nullptr) return QOV_S_NOMEM;
        if (held > 0) {
            t->rowPointers = static_cast<double**>(t->pool->alloc(t->pool, static_cast<uint64_t>(held) * sizeof(double*), 0));
            if (t->rowPointers == nullptr) return QOV_S_NOMEM;
        }
        t->rowPointerCount = static_cast<int32_t>(held);
    }
    const int64_t L = t->priceRowLength != nullptr ? t->priceRowLength[0] : 0;
    int64_t k = 0;
    for (PriceBlock* b = t->priceBlocks; b != nullptr; b = b->next)
        for (int32_t r = 0; r < b->used; ++r) t->rowPointers[k++] = b->rows + static_cast<int64_t>(r) * L;
    return QOV_OK;
}

const double* qovrskStoredRow(const ThreadCtx* t, int32_t k) {
    if (k < 0 || k >= t->rowsPriced) return nullptr;
    const int64_t L = t->priceRowLength != nullptr ? t->priceRowLength[0] : 0;
    switch (t->storeMode) {
        case STORE_WHOLE: return t->priceBuf + static_cast<int64_t>(k) * L;
        case STORE_SINGLE: return k == t->rowsPriced - 1 ? t->lastPriceRow : nullptr;
        case STORE_STREAM: return qovrskStreamRow(t, k);
        case STORE_BLOCKS:
            if (t->rowPointers != nullptr && k < t->rowPointerCount) return t->rowPointers[k];
            for (const PriceBlock* b = t->priceBlocks; b != nullptr; b = b->next) {
                if (k < b->used) return b->rows + static_cast<int64_t>(k) * L;
                k -= b->used;
            }
            return nullptr;
        default: return nullptr;
    }
}

namespace {

/* The single-row store grown to rows rows, its rows and every pointer into it moved with it. */
QovStatus growSingleRows(ThreadCtx* t, int32_t rows) {
    const int64_t L = t->priceRowLength[0];
    double* grown = allocDoubles(t->pool, rows * L);
    if (grown == nullptr) return QOV_S_NOMEM;
    const int32_t had = t->singleRows > 0 ? t->singleRows : 1;
    std::memcpy(grown, t->priceBuf, static_cast<size_t>(had * L) * sizeof(double));
    const uintptr_t from = reinterpret_cast<uintptr_t>(t->priceBuf);
    const uintptr_t end = from + static_cast<uintptr_t>(had * L) * sizeof(double);
    auto moved = [&](double* r) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(r);
        return r == nullptr || at < from || at >= end ? r : grown + (at - from) / sizeof(double);
    };
    for (auto& parity : t->batchRows)
        for (double*& r : parity) r = moved(r);
    t->lastPriceRow = moved(t->lastPriceRow);
    t->curPriceRow = moved(t->curPriceRow);
    freeBlock(t->pool, t->priceBuf);
    t->priceBuf = grown;
    t->singleRows = rows;
    return QOV_OK;
}

}  // namespace

QovStatus qovrskBatchRow(ThreadCtx* t, int32_t k) {
    if (t->storeMode != STORE_SINGLE || t->priceBuf == nullptr || k < 0) return QOV_OK;
    const int64_t L = t->priceRowLength[0];
    const int32_t at = (t->rowParity != 0 ? t->rowHalf : 0) + k;
    if (at >= t->singleRows) {
        int32_t rows = 2 * t->singleRows < QOVRSK_MAX_BATCH ? 2 * t->singleRows : QOVRSK_MAX_BATCH;
        if (rows <= at) rows = at + 1;
        if (growSingleRows(t, rows) != QOV_OK) return QOV_S_NOMEM;
    }
    t->curPriceRow = t->priceBuf + static_cast<int64_t>(at) * L;
    return QOV_OK;
}

QovStatus qovrskReserveSingleRows(ThreadCtx* t, int32_t rows) {
    if (t == nullptr || t->storeMode != STORE_SINGLE || t->priceBuf == nullptr || t->priceRowLength == nullptr)
        return 0x803FC009u;
    return t->singleRows >= rows ? QOV_OK : growSingleRows(t, rows);
}
