/*
** The node price file of a Captain: the PRICES slice of cube 0 written
** through the cube file writer from each pricing thread's price store, and
** the threads' in-memory price blocks moved into their price utility files
** once the slice is written or before queries. The pricing pass calls it.
*/
#include "grid/pricing/qovrsknodefile.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/pricing/qovrskstream.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"

namespace {

QOVJournal* nodeJnl(const QovrskPrivate* q) {
    const NodeState* ns = q->node;
    if (ns == nullptr) return nullptr;
    return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
}

QOVJournal* threadJnl(const QovrskPrivate* q) {
    if (q->threads != nullptr && q->threadCount > 0 && q->threads[0]->journal != nullptr) return q->threads[0]->journal;
    return nodeJnl(q);
}

/* The name of codes 17 and 18 in kernel text; false when it does not convert. */
bool wideName(const QovrskPrivate* q, QOVChar* out, int64_t cap, int64_t* len) {
    const int32_t n = q->nodeFileNameLength < static_cast<int32_t>(sizeof q->nodeFileName) ? q->nodeFileNameLength
                                                                                          : static_cast<int32_t>(sizeof q->nodeFileName);
    QOVTranscoder* t = q->node != nullptr ? q->node->toWide : nullptr;
    *len = 0;
    if (t != nullptr) {
        int64_t got = 0;
        if (t->convert(t, q->nodeFileName, n, out, (cap - 1) * static_cast<int64_t>(sizeof(QOVChar)), &got, 0) != QOV_OK)
            return false;
        *len = got / static_cast<int64_t>(sizeof(QOVChar));
    } else {
        if (n >= cap) return false;
        for (int32_t i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(q->nodeFileName[i]) >= 0x80) return false;
            out[i] = static_cast<unsigned char>(q->nodeFileName[i]);
        }
        *len = n;
    }
    out[*len] = 0;
    return *len > 0;
}

void freeBlockList(QOVPool* p, PriceBlock* b) {
    while (b != nullptr) {
        PriceBlock* next = b->next;
        if (b->rows != nullptr) p->free(p, b->rows);
        p->free(p, b);
        b = next;
    }
}

int32_t blockCount(const PriceBlock* b) {
    int32_t n = 0;
    for (; b != nullptr; b = b->next) ++n;
    return n;
}

bool countUnknown(const QovrskPrivate* q) { return q->positionCountUnknown != 0 || q->shape.expectedPositions < 0; }

/*
** The thread's blocks into its price utility file, which the open makes;
** then a fresh zero-filled price row of its own replaces the open's buffer.
*/
QovStatus blocksToUtilityFile(ThreadCtx* t) {
    const int64_t L = t->priceRowLength[0];
    t->priceBuf = nullptr;
    QovStatus st = OpenPriceUtilityFile(t, L);
    if (st != QOV_OK) return st;
    if (PriceBlocksToFile(t) != QOV_OK) return 0x803FC009u;
    if (t->priceBuf != nullptr) t->pool->free(t->pool, t->priceBuf);
    t->priceBuf = L > 0 ? static_cast<double*>(t->pool->alloc(t->pool, static_cast<uint64_t>(L) * sizeof(double), QOV_ALLOC_ZERO))
                        : nullptr;
    t->curPriceRow = t->priceBuf;
    if (t->mtmBuf != nullptr) t->pool->free(t->pool, t->mtmBuf);
    t->mtmBuf = nullptr;
    t->curMtmRow = nullptr;
    return L > 0 && t->priceBuf == nullptr ? QOV_S_NOMEM : QOV_OK;
}

}  // namespace

const uint8_t* PositionBytesOf(QOVPool* pool, const uint8_t* map, int64_t size, int64_t n, uint8_t** copy) {
    *copy = nullptr;
    if (n <= 0 || (map != nullptr && size >= n)) return map;
    *copy = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (*copy != nullptr && map != nullptr && size > 0) memcpy(*copy, map, static_cast<size_t>(size));
    return *copy;
}

QovStatus SetupPricingFile(QovrskPrivate* q) {
    NodeState* ns = q->node;
    QovIoeExt* io = q->ioExt != nullptr ? q->ioExt : (ns != nullptr ? ns->ioe : nullptr);
    if (io == nullptr || ns == nullptr) return 0x803FC009u;
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    int64_t len = 0;
    if (q->nodeFileNameLength > 0) {
        if (!wideName(q, name, OSTREL_WORK_NAME_MAX + 1, &len)) return 0x803FC002u;
    } else {
        /* the pricing set-up named no file: the work file "price" of the options' work path */
        const OSTREL_OPTIONS& o = ns->options;
        const int32_t prefixLen = o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix) ? o.filesPrefixLength
                                                                                                  : static_cast<int32_t>(sizeof o.filesPrefix);
        GridFunctionSlots* t = ostrelTable();
        const int64_t clock = t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
        if (prefixLen <= 0) return 0x803FC009u;
        len = workFileName(o.filesPrefix, prefixLen, false, ns->ownRank, clock, getpid(), 1, name);
        if (len < 0) return 0x803FC009u;
    }
    QovIoeOpenParams p{};
    io->defaultParams(io, &p);
    p.access = QOVIOE_ACC_WRITE;
    p.flags |= QOVIOE_F_EXCLUSIVE;
    QovIoeFile* f = nullptr;
    const QovStatus st = io->open(io, name, len, L"price", &p, threadJnl(q), &f);
    if (st != QOV_OK || f == nullptr) {
        if (f != nullptr) f->close(f);
        const QovStatus failed = st != QOV_OK ? st : QOVIOE_S_GENERIC;
        /* a path the probe finds usable still failed this exclusive open: journal the open's own status */
        if (QovTwvCheckIOErrQOV(io, threadJnl(q), name, static_cast<int32_t>(len), 0, nullptr) == QOV_OK)
            qovlStatusToJnl(threadJnl(q), QOV_LVL_ERROR, failed);
        return failed;
    }
    q->nodePriceFile = f;
    const int64_t rowSize = q->shape.baseCells != 0 && q->cubes != nullptr ? q->cubes[0].priceRowLength : q->stateCount + 1;
    if (rowSize > q->scratchCapacity && q->pool != nullptr) {
        auto* row = static_cast<double*>(q->pool->alloc(q->pool, static_cast<uint64_t>(rowSize) * sizeof(double), QOV_ALLOC_ZERO));
        if (row == nullptr) return 0x803FC002u;
        if (q->scratchRow != nullptr) q->pool->free(q->pool, q->scratchRow);
        q->scratchRow = row;
        q->scratchCapacity = rowSize;
    }
    return QOV_OK;
}

namespace {

/*
** Bytes of chunk buffers per pricing thread: the setting
** "OSENV.TAVREL_PRICE_BUFFER" in MiB (0, OFF or NO: rows are kept in
** memory until pricing ends), else the default.
*/
int64_t streamBytes(const QovrskPrivate* q) {
    QOVHandle* h = q->host != nullptr ? q->host : Exported_QOVHandle;
    if (h == nullptr || h->qovNameValueGet == nullptr) return QOVRSK_STREAM_DEFAULT_BYTES;
    static const QOVChar kName[] = L"OSENV.TAVREL_PRICE_BUFFER";
    QOVChar buf[32];
    int64_t size = sizeof buf;
    if (h->qovNameValueGet(h, kName, static_cast<int64_t>(std::wcslen(kName)), QOV_NV_TEXT, buf, &size) != QOV_OK)
        return QOVRSK_STREAM_DEFAULT_BYTES;
    char text[32] = {};
    const int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
    for (int64_t i = 0; i < n && i < 31 && buf[i] != 0; ++i)
        text[i] = buf[i] > 0 && buf[i] < 0x7F ? static_cast<char>(buf[i]) : '?';
    if (strcasecmp(text, "OFF") == 0 || strcasecmp(text, "NO") == 0) return 0;
    char* end = nullptr;
    const long long mib = std::strtoll(text, &end, 10);
    if (end == text || *end != 0 || mib < 0 || mib > (1ll << 20)) return QOVRSK_STREAM_DEFAULT_BYTES;
    return mib << 20;
}

/* The node price file closed and removed again (the stream could not start). */
void dropNodeFile(QovrskPrivate* q) {
    QovIoeFile* f = q->nodePriceFile;
    q->nodePriceFile = nullptr;
    if (f == nullptr) return;
    QovIoeExt* io = q->ioExt != nullptr ? q->ioExt : q->node->ioe;
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    const int64_t len = f->name != nullptr && f->nameLength <= OSTREL_WORK_NAME_MAX ? f->nameLength : 0;
    if (len > 0) std::wmemcpy(name, f->name, static_cast<size_t>(len));
    f->close(f);
    if (io != nullptr && len > 0) io->remove(io, name, len);
    if (len > 0) forgetWorkFile(name, len);
}

}  // namespace

QovStatus StartPriceStream(QovrskPrivate* q, int64_t N, int64_t bytesPerThread) {
    if (q == nullptr || q->node == nullptr || N < 0 || q->threads == nullptr || q->threadCount < 1) return QOV_OK;
    const bool files = q->options != nullptr && (q->options->runFlags & 0x20000u) != 0;
    if (q->shape.baseCells != 0 || q->mitigationCount > 0 || q->forceBaseCase != 0 || q->shape.stateGenMethod == 10 ||
        q->shape.cubeCount > 1 || files || q->nodePriceFile != nullptr)
        return QOV_OK;
    const int64_t bytes = bytesPerThread < 0 ? streamBytes(q) : bytesPerThread;
    if (bytes <= 0) return QOV_OK;
    /* a file that cannot be opened now is reported by the write at the end, which tries again */
    if (SetupPricingFile(q) != QOV_OK) {
        dropNodeFile(q);
        return QOV_OK;
    }
    QovIoeExt* io = q->ioExt != nullptr ? q->ioExt : q->node->ioe;
    QovIoeFile* f = q->nodePriceFile;
    /* open from the start of pricing, it goes with the other work files when the job is ended from outside */
    guardWorkFile(f->name, f->nameLength);
    QovIoeOpenParams p{};
    io->defaultParams(io, &p);
    p.access = QOVIOE_ACC_READ;
    QovIoeFile* reader = nullptr;
    QovStatus st = io->open(io, f->name, f->nameLength, L"price", &p, threadJnl(q), &reader);
    if (st == QOV_OK && reader != nullptr) st = qovrskStreamStart(q, f, reader, N, bytes);
    else st = st != QOV_OK ? st : QOVIOE_S_GENERIC;
    if (st == QOV_OK) return QOV_OK;
    if (reader != nullptr) reader->close(reader);
    dropNodeFile(q);
    return st == 0x803FC002u ? st : QOV_OK;
}

void AbandonPriceStream(QovrskPrivate* q) {
    if (q == nullptr || q->stream == nullptr) return;
    /* a rows container made of the streamed rows reads through the stream's handle, which goes with it */
    if (q->cubes != nullptr) qovrrcReleaseRowsContainer(&q->cubes[0].prices);
    qovrskStreamRelease(q);
    dropNodeFile(q);
}

QovStatus PricesToQueryFile(QovrskPrivate* q) {
    if (q == nullptr || q->node == nullptr) return 0x803FC009u;
    QovIoeFile** files = static_cast<QovIoeFile**>(q->node->fileRecord);
    /* a stream opened the file before pricing and has not finished it yet */
    const bool streamed = qovrskStreamPending(q) && q->nodePriceFile != nullptr;
    if ((q->nodePriceFile != nullptr && !streamed) || (files != nullptr && files[1] != nullptr)) return QOV_OK;
    if (!streamed && SetupPricingFile(q) != QOV_OK) return 0x803FC009u;
    QovStatus st = InitCubeFile(q, 0, 1);
    CubeFileContext* c = cubeFileOf(q, 0);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(c, CBF_SLICE_PRICES, q->nodePriceFile);
    CbfRowOffsetSize* table = nullptr;
    CbfPriceSource* sources = nullptr;
    CbfBaseCell* cells = nullptr;
    CbfSubEntry* subs = nullptr;
    uint8_t* maps[2] = {};
    if (st == QOV_OK && q->shape.baseCells != 0) {
        /*
        ** The cells in creation order, each with its values, its key, its
        ** base-value statistics, its positions and how many of them were
        ** flagged. When every position of every cell kept its own entry
        ** (its instrument's level, its flag and its presummed statistics),
        ** the entries follow the cells, so that a query of the stored cube
        ** can take each instrument apart; otherwise the cube has none.
        */
        const CubeCtx& cube = q->cubes[0];
        const int32_t n = cube.cellCount > 0 ? cube.cellCount : 0;
        cells = static_cast<CbfBaseCell*>(q->pool->alloc(q->pool, sizeof(CbfBaseCell) * static_cast<uint64_t>(n + 1), QOV_ALLOC_ZERO));
        if (cells == nullptr) st = 0x803FC002u;
        const int64_t entries = cube.entryCount > 0 ? cube.entryCount : 0;
        bool whole = st == QOV_OK && q->instIdIndex != -1 && cube.summaryRowLength > 0;
        if (whole && entries > 0) {
            subs = static_cast<CbfSubEntry*>(q->pool->alloc(q->pool, sizeof(CbfSubEntry) * static_cast<uint64_t>(entries), 0));
            if (subs == nullptr) st = 0x803FC002u;
        }
        int32_t made = 0;
        int64_t used = 0;
        for (const BaseCell* b = cube.cellHead; st == QOV_OK && b != nullptr && made < n; b = b->next, ++made) {
            CbfBaseCell& x = cells[made];
            x.values = b->values;
            x.keys = b->levels;
            memcpy(x.record, b->stats, sizeof x.record);
            x.subCount = b->positions;
            x.extra = b->missing;
            if (made > 0) cells[made - 1].next = &x;
            int32_t m = 0;
            for (const BaseCellPosition* e = b->firstPos; whole && e != nullptr && e->values != nullptr && used + m < entries; e = e->next, ++m)
                subs[used + m] = CbfSubEntry{e->values, e->instLevel, e->flag};
            if (m != b->positions) whole = false;
            x.subs = whole && m > 0 ? subs + used : nullptr;
            used += m;
        }
        if (c != nullptr) c->X = whole ? 0 : -1;
        if (st == QOV_OK && made != n) {
            qovlMessageToJnl(nodeJnl(q), QOV_LVL_ERROR, L"The base cells of worker %d number %d, not the %d counted.", 0,
                             q->node->ownRank, made, n);
            st = 0x803FC009u;
        }
        /*
        ** Each thread's section of a cell row, as the cells were summed: its
        ** states' values from where the threads before it end, the base case
        ** after the states of the thread that keeps it, never past the row.
        ** (The threads' own price rows are longer: they are not the cell's.)
        */
        if (st == QOV_OK) st = GenerateCtxRowOffsetSizeArray(q, c, n, 0, &table);
        const int64_t R = cube.priceRowLength, X = static_cast<int64_t>(q->shape.valuesPerHorizon) + q->shape.mtmValues;
        int64_t at = 0;
        for (int32_t i = 0; st == QOV_OK && i < c->T; ++i) {
            const ThreadCtx* t = i < q->threadCount ? q->threads[i] : nullptr;
            int64_t length = t != nullptr ? static_cast<int64_t>(t->stateCount) * q->valuesPerState : 0;
            if (t != nullptr && t->keepsHorizons != 0) length += X;
            if (at > R) at = R;
            if (length > R - at) length = R - at;
            table[i].offset = static_cast<uint64_t>(at);
            table[i].length = static_cast<int32_t>(length);
            at += t != nullptr ? static_cast<int64_t>(t->stateCount) * q->valuesPerState : 0;
        }
        const uint8_t* map = PositionBytesOf(q->pool, q->positionFlags, q->positionFlagsSize, n, &maps[0]);
        if (st == QOV_OK && n > 0 && map == nullptr) st = 0x803FC002u;
        if (st == QOV_OK)
            st = qovrcbfSetBasecellPriceWriteDetails(c, n, table, map, cube.priceRowLength, cube.summaryRowLength,
                                                     n > 0 ? cells : nullptr, cube.keyLength > 0 ? cube.keyLength : q->node->classVars);
    } else if (st == QOV_OK) {
        /* the node's expected count, which the pass has replaced by the positions it received */
        const bool unknown = countUnknown(q);
        int64_t N = q->node->positionTotal > 0 ? q->node->positionTotal : q->shape.expectedPositions;
        for (int32_t i = 0; N < 0 && i < q->threadCount; ++i)
            N = q->threads[i]->rowsPriced > N ? q->threads[i]->rowsPriced : N;
        const uint64_t T = static_cast<uint64_t>(q->threadCount > 0 ? q->threadCount : 1);
        sources = static_cast<CbfPriceSource*>(q->pool->alloc(q->pool, sizeof(CbfPriceSource) * T, QOV_ALLOC_ZERO));
        if (sources == nullptr) st = 0x803FC002u;
        /* streamed rows are in the file already, each thread's section laid out for the N positions received */
        if (st == QOV_OK && streamed) st = qovrskStreamFinish(q, N > 0 ? N : 0);
        if (st == QOV_OK && streamed && (q->node->options.runFlags & OSTREL_RUN_TIMING) != 0 &&
            q->node->options.interactiveMode == 0) {
            /* the writer's own rate: the bytes it wrote over the time it spent writing them, and over the part
               of that time it ran (on a loaded node the pricing threads take the rest) */
            const PriceStreamCounts k = qovrskStreamCounts(q);
            const double busy = static_cast<double>(k.busyNanos) / 1e9;
            const double cpu = static_cast<double>(k.cpuNanos) / 1e9;
            const double bytes = static_cast<double>(k.writtenBytes);
            qovlMessageToJnl(
                nodeJnl(q), QOV_LVL_NOTE,
                L"RSKTIMER-Captain: Price stream writer wrote %lld bytes in %lld chunks, busy %.3f seconds: "
                L"%.1f MB/s; running %.3f of those seconds: %.1f MB/s.",
                0, static_cast<long long>(k.writtenBytes), static_cast<long long>(k.chunksWritten), busy,
                busy > 0 ? bytes / busy / 1e6 : 0.0, cpu, cpu > 0 ? bytes / cpu / 1e6 : 0.0);
        }
        for (int32_t i = 0; st == QOV_OK && i < q->threadCount; ++i) {
            ThreadCtx* t = q->threads[i];
            CbfPriceSource& s = sources[i];
            if (streamed) {
                s.kind = 3;
            } else if (q->forceBaseCase != 0 && t->priceBlocks != nullptr && !unknown) {
                s.kind = blockCount(t->priceBlocks) > 1 ? 2 : 1;
            } else if (t->priceFile != nullptr) {
                s.kind = 0;
            } else {
                s.kind = unknown ? 2 : 1;
            }
            s.file = t->priceFile;
            s.rows = t->priceBuf;
            s.blocks = t->priceBlocks;
            s.held = t->rowsPriced;
        }
        if (st == QOV_OK) st = GenerateCtxRowOffsetSizeArray(q, c, static_cast<int32_t>(N), 0, &table);
        const CubeCtx& cube = q->cubes[0];
        const uint8_t* map = PositionBytesOf(q->pool, q->positionFlags, q->positionFlagsSize, N, &maps[0]);
        const uint8_t* second = cube.secondFlags != nullptr ? PositionBytesOf(q->pool, cube.secondFlags, cube.secondFlagsSize, N, &maps[1]) : nullptr;
        if (st == QOV_OK && N > 0 && (map == nullptr || (cube.secondFlags != nullptr && second == nullptr))) st = 0x803FC002u;
        if (st == QOV_OK) st = qovrcbfSetNonBasecellPriceWriteDetails(c, static_cast<int32_t>(N), table, map, second, sources);
    }
    if (st == QOV_OK) st = qovrcbfWriteHeader(c, DBLK_PRICES);
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(c, CBF_SLICE_PRICES);
    if (st == QOV_OK) st = CompletePricesToQueryFile(q);
    QOVPool* pool = q->pool;
    for (uint8_t* m : maps)
        if (m != nullptr) pool->free(pool, m);
    if (sources != nullptr) pool->free(pool, sources);
    if (cells != nullptr) pool->free(pool, cells);
    if (subs != nullptr) pool->free(pool, subs);
    if (table != nullptr && c != nullptr) c->pool->free(c->pool, table);
    if (st != QOV_OK) qovlStatusToJnl(nodeJnl(q), QOV_LVL_ERROR, st);
    return st;
}

QovStatus CompletePricesToQueryFile(QovrskPrivate* q) {
    if (q == nullptr || q->shape.baseCells != 0) return QOV_OK;
    const bool unknown = countUnknown(q);
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (q->forceBaseCase != 0 && t->priceBlocks != nullptr && !unknown && blockCount(t->priceBlocks) > 1) {
            const QovStatus moved = blocksToUtilityFile(t);
            if (moved != QOV_OK) return moved;
            st = t->priceFile->flush != nullptr ? t->priceFile->flush(t->priceFile) : QOV_OK;
        } else if (t->priceFile == nullptr && unknown && t->priceBlocks != nullptr) {
            qovrskFreeRowIndex(t);
            freeBlockList(t->pool, t->priceBlocks);
            freeBlockList(t->pool, t->mtmBlocks);
            t->priceBlocks = t->curPriceBlock = t->mtmBlocks = t->curMtmBlock = nullptr;
            t->priceBuf = t->curPriceRow = t->lastPriceRow = nullptr;
            t->mtmBuf = t->curMtmRow = nullptr;
            t->storeMode = STORE_NONE;
        }
    }
    return st;
}

QovStatus FinalizePricesForQuery(QovrskPrivate* q, int32_t keep) {
    if (q == nullptr || q->shape.baseCells != 0 || keep == 0) return QOV_OK;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (blockCount(t->priceBlocks) <= 1) continue;
        const QovStatus st = blocksToUtilityFile(t);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

QovStatus SetPriceAddr(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr) return 0x803FC009u;
    if (q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount) {
        qovlMessageToJnl(nodeJnl(q), QOV_LVL_ERROR, L"There is no cube %d on this node to bind loaded prices to.", 0, cube);
        return 0x803FC009u;
    }
    CubeFileContext* c = cubeFileOf(q, cube);
    if (!qovrcbfHasPartitions(c)) return QOV_OK;
    DataBlockDesc* d = nullptr;
    QovStatus st = qovrcbfGetDBlk(c, DBLK_PRICES, &d);
    /* a block that is there but not loaded would bind nothing: the caller loads it first */
    if (st == QOV_OK && (d == nullptr || d->loaded == 0)) st = TWVS4_CBFL_NOT_LOADED;
    CubeCtx& cc = q->cubes[cube];
    if (st == QOV_OK) {
        qovrrcReleaseRowsContainer(&cc.prices);
        st = qovrrcInitRowsContainer(q->host != nullptr ? q->host : Exported_QOVHandle, nodeJnl(q), RC_REQ_PRICES,
                                     q->threadCount, 0, &cc.prices);
    }
    if (st == QOV_OK) st = qovrrcLoadFromCubeFile(cc.prices, c);
    if (st == QOV_OK && c->baseCells != 0) {
        cc.positionFlags = nullptr;
        cc.cellCount = qovrrcGetNumRows(cc.prices);
        cc.entryCount = qovrrcGetNumRowsBCellOpt(cc.prices);
        cc.positions = cc.cellCount;
    } else if (st == QOV_OK) {
        const int32_t parts = qovrcbfGetNumDBlkParts(c, DBLK_PRICES);
        const uint64_t cubes = static_cast<uint64_t>(q->shape.cubeCount);
        cc.positions = 0;
        for (int32_t p = 0; p < parts && st == QOV_OK; ++p) {
            const CbfPricesRec* x = qovrcbfGetPrices(c, p, &st);
            if (x == nullptr) break;
            cc.positions += x->N;
            cc.positionFlags = nullptr;
            cc.secondFlags = nullptr;
            cc.secondFlagsSize = 0;
            for (int32_t i = 0; i < q->threadCount && st == QOV_OK; ++i) {
                ThreadCtx* t = q->threads[i];
                const uint8_t* rows = i < c->T ? x->threadValues[i] : nullptr;
                if (reinterpret_cast<uintptr_t>(rows) % alignof(double) != 0) {
                    qovlMessageToJnl(nodeJnl(q), QOV_LVL_ERROR,
                                     L"The prices of partition %d of the loaded cube are not aligned in memory.", 0, p);
                    st = 0x803FC009u;
                    break;
                }
                if (t->cubePriceRows == nullptr) {
                    t->cubePriceRows =
                        static_cast<const double**>(q->pool->alloc(q->pool, sizeof(double*) * cubes, QOV_ALLOC_ZERO));
                    if (t->cubePriceRows == nullptr) {
                        st = 0x803FC002u;
                        break;
                    }
                    t->priceBuf = nullptr;
                }
                t->priceRowLength[cube] = i < c->T ? x->entries[i].length : 0;
                t->cubePriceRows[cube] = reinterpret_cast<const double*>(rows);
            }
        }
    }
    if (st != QOV_OK) qovlStatusToJnl(nodeJnl(q), QOV_LVL_ERROR, st);
    return st;
}
