/*
** The blocks of a cube-file slice written in their version-113 layout:
** the prices, the level keys and class-variable rezu, the counterparties,
** the mitigation, the positions, the market states, the scenario cash
** flows, the results and the parameters, each from its details and its
** utility files. The node's steps call it through qovrcbfWriteCubeFile.
*/
#include "grid/cube/qovrcubefile.h"

#include <climits>
#include <cstring>

#include "grid/cube/qovrcubefile_internal.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "qovjnl.h"

using namespace qovrcubefile;

/* ============================================================ Blocks */

namespace {

// Threshold in pricesBody as well: a price row of this many bytes or more is copied one row at a
// time, and shorter rows are grouped into a buffer of at most this size.
constexpr int64_t kTransfer = 1 << 20; /* bytes of a utility-file copy buffer */

/*
** Copies utility file f from its start through buf (piece bytes): all of
** it, or its first limit bytes when limit is not negative and the file is
** longer (rows rewritten shorter leave a stale end behind them);
** TWVS4_DBLK_UTILRD_ERR when a read fails or gives nothing early.
*/
QovStatus copyUtility(CbfWriter* w, QovIoeFile* f, uint8_t* buf, int64_t piece, int64_t limit = -1) {
    int64_t length = 0;
    // Pending writes are completed first, so the length and the reads below cover what was written
    // to the file. Whatever status the completion gives, the caller sees the utility read error.
    if (completeFile(f, &length) != QOV_OK) return TWVS4_DBLK_UTILRD_ERR;
    // The limit can just shorten the copy. A limit of 0 copies nothing and succeeds, while the
    // default -1 takes the whole file.
    if (limit >= 0 && length > limit) length = limit;
    for (int64_t at = 0; at < length;) {
        const int64_t want = length - at < piece ? length - at : piece;
        // The outcome of a read is judged by got, so it starts at 0 each turn. A read that gives
        // less than asked for is accepted, and the next one resumes after the bytes received.
        int64_t got = 0;
        f->readAt(f, at, buf, want, &got);
        if (got <= 0) return TWVS4_DBLK_UTILRD_ERR;
        cbfPut(w, buf, static_cast<uint64_t>(got));
        at += got;
    }
    return QOV_OK;
}

// The put calls hand back no status here, so a body keeps the failure count from its start and
// compares it at its end. Callers flush first, so that bytes still pending have been tried before
// the count is read.
QovStatus writtenStatus(const CbfWriter* w, uint64_t failedBefore) {
    return *w->failed != failedBefore ? TWVS4_DBLK_WRITE_ERR : QOV_OK;
}

// Writes what follows the PRICES header, which qovrcbfWriteHeader has already put out. Base cells
// are stored column by column, with one walk over the list per field. Otherwise the threads' rows
// follow each other in thread order, each taken from where that thread left them.
QovStatus pricesBody(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const CbfPriceDetails* d = static_cast<const CbfPriceDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const int64_t N = d->N > 0 ? d->N : 0;
    if (d->baseCells != 0) {
        const int32_t K = d->K > 0 ? d->K : 0;
        int64_t H = 0;
        // Values appended row by row beforehand are not written again, but the keys, records and
        // counts after them still have to be.
        if (desc->rowsAppended == 0)
            for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) cbfPut(w, b->values, 8 * c->V);
        for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next)
            cbfPut(w, b->keys, 4ull * static_cast<uint64_t>(K));
        for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) cbfPut(w, b->record, 24);
        for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) {
            cbfI32(w, b->subCount);
            H += b->subCount > 0 ? b->subCount : 0;
        }
        for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) cbfI32(w, b->extra);
        /* the sub-entries only when every cell gives one per position: a cell without them writes none at all */
        bool subs = c->X != -1;
        for (const CbfBaseCell* b = d->cells; subs && b != nullptr; b = b->next)
            subs = b->subCount <= 0 || b->subs != nullptr;
        // This word tells whether sub-entries follow. If one cell has a positive subCount but no
        // subs, -1 is written even when X is 0, and the block ends here; the counts above keep
        // their values.
        cbfI32(w, subs ? c->X : -1);
        if (subs) {
            cbfPadOffset(w, 8);
            // Again by column: the values of all sub-entries of all cells, then their first
            // integers, then their second ones. A negative or zero subCount adds nothing to any of
            // the three.
            for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next)
                for (int32_t s = 0; s < b->subCount; ++s) cbfPut(w, b->subs[s].values, 8 * c->W);
            for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next)
                for (int32_t s = 0; s < b->subCount; ++s) cbfI32(w, b->subs[s].first);
            for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next)
                for (int32_t s = 0; s < b->subCount; ++s) cbfI32(w, b->subs[s].second);
        }
        // The flush comes before the slice's byte count is taken as the size of the block.
        cbfFlush(w);
        c->kindBytes[DBLK_PRICES] = c->sliceBytes[CBF_SLICE_PRICES];
        return writtenStatus(w, failedBefore);
    }
    if (desc->rowsAppended != 0 || d->sources == nullptr) return QOV_OK;
    // For kinds 0, 1 and 3 a thread's place is N rows of L doubles. With N = 5 and L = 2 that is
    // 80 bytes, which after a 24-byte header ends the slice at 104.
    for (int32_t i = 0; i < c->T; ++i) {
        const CbfPriceSource& s = d->sources[i];
        const int64_t L = d->table[i].length > 0 ? d->table[i].length : 0;
        if (s.kind == 0) {
            if (s.file == nullptr) return TWVS4_DBLK_UTILRD_ERR;
            /* whole rows at a time: the thread's row buffer, or a transfer buffer of about 1 MiB */
            uint8_t* buf = reinterpret_cast<uint8_t*>(s.rows);
            // With L = 0 the limit passed to copyUtility is 0 and nothing is read; 8096 then
            // merely keeps the division by piece valid.
            int64_t piece = L > 0 ? 8 * L : 8096;
            // The thread's own buffer serves just when one row fills at least kTransfer bytes, and
            // it must then hold a whole row. In the other cases a buffer is taken from the pool
            // and given back below.
            const bool own = buf == nullptr || piece < kTransfer;
            if (own) {
                // Rounds down to whole rows: L = 100 gives rows of 800 bytes, 1048576 / 800 = 1310
                // rows, so a piece of 1048000 bytes.
                piece = piece < kTransfer ? kTransfer / piece * piece : piece;
                buf = static_cast<uint8_t*>(c->pool->alloc(c->pool, static_cast<uint64_t>(piece), 0));
            }
            if (buf == nullptr) return TWVS4_CBFL_NO_MEM;
            cbfFlush(w);
            /* the thread's rows, N of them at most: a file whose rows were rewritten shorter is longer */
            const int64_t rows = s.held >= 0 && s.held < N ? s.held : N;
            const QovStatus st = copyUtility(w, s.file, buf, piece, rows * L * 8);
            // Freed before the status is looked at, so a failed copy gives the buffer back too.
            if (own) c->pool->free(c->pool, buf);
            if (st != QOV_OK) return st;
        } else if (s.kind == 1) {
            const int64_t held = s.held >= 0 && s.held < N ? s.held : N;
            if (s.rows == nullptr && held * L > 0) return kFailed;
            // The rows in memory first, then zeros for the N - held others, so that the next
            // thread starts at its place. With N = 2, L = 1 and held = 1 that is one value and 8
            // zero bytes.
            cbfPut(w, s.rows, 8ull * static_cast<uint64_t>(held * L));
            cbfPut(w, nullptr, 8ull * static_cast<uint64_t>((N - held) * L));
        } else if (s.kind == 3) {
            /* the thread's N rows were written at their place while the threads priced */
            cbfSkip(w, 8ull * static_cast<uint64_t>(N * L));
        } else if (s.kind == 2) {
            // The blocks' used rows are written in list order, with no zeros added up to N; blocks
            // without used rows are passed over.
            for (const PriceBlock* b = s.blocks; b != nullptr; b = b->next)
                if (b->used > 0) cbfPut(w, b->rows, 8ull * static_cast<uint64_t>(b->used) * static_cast<uint64_t>(L));
        } else {
            return kFailed;
        }
    }
    cbfFlush(w);
    c->kindBytes[DBLK_PRICES] = c->sliceBytes[CBF_SLICE_PRICES];
    return writtenStatus(w, failedBefore);
}

// The keys themselves were appended earlier through qovrcbfWriteRow, behind 8 zero bytes laid down
// when the file was bound. Here the two counts replace those zeros and the end is padded: three
// 4-byte keys end at 20, padded to 24.
QovStatus levelKeysBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfLevKeyDetails*>(desc->details);
    const int32_t head[2] = {d->R1, d->R2};
    cbfPatch(w, c->sliceStart[CBF_SLICE_LEVELS], head, sizeof head);
    cbfPadSlice(w, 8);
    cbfFlush(w);
    c->kindBytes[DBLK_LEVEL_KEYS] = c->sliceBytes[CBF_SLICE_LEVELS];
    return w->lastFailure != QOV_OK ? TWVS4_DBLK_WRITE_ERR : QOV_OK;
}

QovStatus ccRezuBlock(CubeFileContext* c, CbfWriter* w) {
    // The result is a byte count without the 8-byte length field, or negative on failure. A count
    // of 16 therefore makes a block of 24 bytes.
    const int64_t n = qovrskccWriteToGrid(c->classVars, w);
    if (n < 0) return TWVS4_DBLK_WRITE_ERR;
    c->kindBytes[DBLK_CC_REZU] = static_cast<uint64_t>(n) + 8;
    return QOV_OK;
}

/* The 8-byte length field of a block starting at the writer's append position: its file offset. */
int64_t lengthField(CbfWriter* w) {
    // Flushed first, so that the append position is the offset of the field itself and not of
    // bytes still waiting before it. The 0.0 stands there until endLengthBlock patches it.
    cbfFlush(w);
    const int64_t at = *w->appendAt;
    cbfF64(w, 0.0);
    return at;
}

void patchLength(CbfWriter* w, int64_t at, uint64_t after) {
    // The field is a double on file, not an integer: a mitigation block of 44 bytes stores 36.0.
    const double length = static_cast<double>(after);
    cbfPatch(w, at, &length, 8);
}

/* The end of a block that opened with a length field at at: the length patched, the block flushed, its bytes kept
** for the kind; the block's write status. */
QovStatus endLengthBlock(CubeFileContext* c, CbfWriter* w, int32_t kind, int64_t at, uint64_t failedBefore) {
    // The length leaves out its own 8 bytes. This relies on writeBlock having set blockBytes to 0
    // before the block began.
    patchLength(w, at, w->blockBytes - 8);
    cbfFlush(w);
    c->kindBytes[kind] = w->blockBytes;
    return writtenStatus(w, failedBefore);
}

/* The head of a block's row array: the row length Z and a zero word, a fresh array count; Z as a size (0 when
** negative). */
uint64_t rowArrayHead(CbfWriter* w, int32_t Z) {
    cbfI32(w, Z);
    cbfI32(w, 0);
    // Later array padding counts from here, the first byte of the rows, and not from the block's
    // start: 2 rows of 3 bytes get 2 zeros to reach 8.
    w->arrayBytes = 0;
    return static_cast<uint64_t>(Z > 0 ? Z : 0);
}

// With J at 0 or less the block is the length, J and E, 16 bytes in all. Otherwise come the rows,
// S and one section per thread. An early error return skips endLengthBlock, so the length stays
// 0.0 and no size is kept for the kind.
QovStatus cptysBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfCptyDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const int64_t at = lengthField(w);
    cbfI32(w, d->J);
    cbfI32(w, d->E);
    if (d->J > 0) {
        const uint64_t Z = rowArrayHead(w, d->Z);
        if (d->index != nullptr) {
            // One mark per row, which must start as zero, records the rows already written through
            // the index.
            auto* marks = static_cast<uint8_t*>(poolAlloc(c, static_cast<uint64_t>(d->J)));
            if (marks == nullptr) return kNoMemory;
            for (int32_t k = 0; k < d->indexCount; ++k) {
                const int32_t r = d->index[k];
                // Entries out of range or repeated are passed over, and the loop below adds the
                // rows not named, so each of the J rows is written exactly once. Rows a, b, c with
                // the index 2, -1, 0 come out as c, a, b.
                if (r < 0 || r >= d->J || marks[r] != 0) continue;
                marks[r] = 1;
                cbfPut(w, d->rows != nullptr ? d->rows + static_cast<uint64_t>(r) * Z : nullptr, Z);
            }
            for (int32_t r = 0; r < d->J; ++r)
                if (marks[r] == 0) cbfPut(w, d->rows != nullptr ? d->rows + static_cast<uint64_t>(r) * Z : nullptr, Z);
            c->pool->free(c->pool, marks);
        } else {
            cbfPut(w, d->rows, static_cast<uint64_t>(d->J) * Z);
        }
        cbfPadArray(w, 8);
        cbfF64(w, d->S);
        // S goes to the file as a double but serves here as a whole number of bytes; at 0 or less
        // there are no sections.
        const uint64_t S = d->S > 0 ? static_cast<uint64_t>(d->S) : 0;
        for (int32_t i = 0; S > 0 && i < c->T; ++i) {
            const uint64_t P = c->sampleCounts != nullptr ? static_cast<uint64_t>(c->sampleCounts[i]) : 0;
            // For E = 1, m = 1 and S = 8, a thread with one sample has 1 x (1 x 1 + 1) x 8 = 16
            // bytes, and one without samples still has 8. This size applies to sections in memory;
            // a section in a file is copied to the file's end.
            const uint64_t bytes = static_cast<uint64_t>(d->E) * (static_cast<uint64_t>(c->m) * P + 1) * S;
            const CbfSection* s = d->sections != nullptr ? &d->sections[i] : nullptr;
            if (s == nullptr) return kFailed;
            if (s->kind == 0) {
                uint8_t buf[1024];
                cbfFlush(w);
                if (s->file == nullptr || copyUtility(w, s->file, buf, sizeof buf) != QOV_OK)
                    return TWVS4_DBLK_UTILRD_ERR;
            } else if (s->kind == 1) {
                cbfPut(w, s->bytes, bytes);
            } else {
                return kFailed;
            }
        }
    }
    return endLengthBlock(c, w, DBLK_CPTYS, at, failedBefore);
}

// Rows of Z bytes, then, if the context asks for it, one 4-byte value per row, then a counted
// list. With M at 0 or less just A and M follow the length.
QovStatus mitigationBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfMitigationDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const int64_t at = lengthField(w);
    cbfI32(w, d->A);
    cbfI32(w, d->M);
    if (d->M > 0) {
        const uint64_t Z = rowArrayHead(w, d->Z);
        cbfPut(w, d->rows, static_cast<uint64_t>(d->M) * Z);
        if (c->mitigationPerRow != 0) {
            cbfPadArray(w, 4);
            // The count restarts at the per-row values, so the padding to 8 below is measured from
            // them. One row of 4 bytes and one value would otherwise count as 8 and get no
            // padding; counted anew, the value's 4 bytes get 4 zeros.
            w->arrayBytes = 0;
            cbfPut(w, d->perRow, 4ull * static_cast<uint64_t>(d->M));
        }
        cbfPadArray(w, 8);
        // Without a list the count word is 0 and no values follow it.
        const int32_t n = d->trailing != nullptr ? d->M : 0;
        cbfI32(w, n);
        cbfPut(w, d->trailing, 4ull * static_cast<uint64_t>(n));
    }
    return endLengthBlock(c, w, DBLK_MITIGATION, at, failedBefore);
}

// The rows were appended beforehand behind a 16-byte zero header, whose first 12 bytes are patched
// here; the last word stays zero. Nothing is aligned after the rows: 3 rows of 5 bytes put L at 31
// and 35 and, with L = 0 and two threads, the thread integers at 39 and the end at 55.
QovStatus positionsBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfPosDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const int32_t head[3] = {d->A, d->Z, d->R};
    cbfPatch(w, c->sliceStart[CBF_SLICE_POSITIONS], head, sizeof head);
    const int32_t L = d->L > 0 ? d->L : 0;
    cbfI32(w, L);
    cbfI32(w, L);
    putMap(w, d->map, L);
    for (int32_t t = 0; t < c->T; ++t) cbfI32(w, d->counts[t]);
    for (int32_t t = 0; t < c->T; ++t) cbfI32(w, d->firsts[t]);
    cbfFlush(w);
    c->kindBytes[DBLK_POSITIONS] = c->sliceBytes[CBF_SLICE_POSITIONS];
    return writtenStatus(w, failedBefore);
}

QovStatus statesBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfStatesDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const uint64_t S = static_cast<uint64_t>(d->S > 0 ? d->S : 0);
    int64_t total = 0;
    for (int32_t t = 0; t < c->T && c->sampleCounts != nullptr; ++t)
        total += static_cast<int64_t>(c->m) * c->sampleCounts[t];
    cbfI32(w, d->S);
    // The number of states: m per sample over the threads, plus one for the base state written
    // before them. With m = 2 and two threads of one sample each, 4 + 1 = 5.
    cbfI32(w, static_cast<int32_t>(total + 1));
    cbfI32(w, 0);
    cbfI32(w, 0);
    cbfPut(w, d->base, 8 * S);
    for (int32_t t = 0; t < c->T && c->sampleCounts != nullptr; ++t) {
        const uint64_t n = static_cast<uint64_t>(c->m) * static_cast<uint64_t>(c->sampleCounts[t]);
        const double* block = d->threads != nullptr ? d->threads[t] : nullptr;
        // A thread without a block of states is accepted as long as it has no samples. The
        // threads' states follow without gaps, so a missing one cannot be left out.
        if (block == nullptr && n > 0) return kFailed;
        cbfPut(w, block, 8 * S * n);
    }
    cbfFlush(w);
    c->kindBytes[DBLK_STATES] = w->blockBytes;
    return writtenStatus(w, failedBefore);
}

void pad4(CbfWriter* w) { cbfPadOffset(w, 4); }
// Texts, entry bytes and trailing bytes can end at odd offsets, so each integer written this way
// brings its own padding to a multiple of 4.
void i32a(CbfWriter* w, int32_t v) {
    pad4(w);
    cbfI32(w, v);
}

QovStatus scenCfBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfScenCfDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const int64_t at = lengthField(w);
    i32a(w, d->O);
    for (int32_t o = 0; o < d->O && d->objects != nullptr; ++o) {
        const CbfScenCfObject& x = d->objects[o];
        cbfPut(w, x.name, 32);
        cbfPadOffset(w, 8);
        // After the flush the append position is the offset of the 8-byte word that follows, which
        // the patch at the end of the object needs. In the first object the name fills offsets 12
        // to 44, the padding runs to 48 and the integers start at 56.
        cbfFlush(w);
        const int64_t reserved = *w->appendAt;
        cbfU64(w, 0);
        for (int32_t v : {x.P, x.G, x.third, x.Y, x.F}) i32a(w, v);
        i32a(w, x.textCount);
        for (int32_t s = 0; s < x.textCount; ++s) {
            // A missing text is written as an empty one. The length counts the closing zero, so
            // "ab" has length 3 and an empty text 1.
            const char* text = x.texts != nullptr && x.texts[s] != nullptr ? x.texts[s] : "";
            const int32_t len = static_cast<int32_t>(strlen(text)) + 1;
            i32a(w, len);
            cbfPut(w, text, static_cast<uint64_t>(len));
        }
        i32a(w, x.flag);
        if (x.flag != 0) {
            i32a(w, x.k);
            // With k = 0 neither n nor an array is written. For k = 1 the elements take 4 bytes
            // and for k = 2 they take 8, aligned to 8; for other values n stands alone.
            if (x.k != 0) {
                i32a(w, x.n);
                if (x.n > 0 && x.k == 1) {
                    pad4(w);
                    cbfPut(w, x.array, 4ull * static_cast<uint64_t>(x.n));
                } else if (x.n > 0 && x.k == 2) {
                    cbfPadOffset(w, 8);
                    cbfPut(w, x.array, 8ull * static_cast<uint64_t>(x.n));
                }
            }
            i32a(w, x.e);
            i32a(w, x.z);
            for (int32_t e = 0; e < x.e; ++e) {
                cbfPut(w, x.entries != nullptr ? x.entries[e].bytes : nullptr,
                       static_cast<uint64_t>(x.z > 0 ? x.z : 0));
                // The entry's z bytes are padded before c: with z = 3 they are followed by one
                // zero byte. Missing entries are written as zeros.
                i32a(w, x.entries != nullptr ? x.entries[e].c : 0);
            }
        }
        if (x.P > 0) {
            cbfPadOffset(w, 8);
            // The file's bytes go in unchanged, so they must already have the layout that the
            // other branch builds from memory.
            if (x.positionFile != nullptr) {
                uint8_t buf[1024];
                cbfFlush(w);
                if (copyUtility(w, x.positionFile, buf, sizeof buf) != QOV_OK) return TWVS4_DBLK_UTILRD_ERR;
            } else {
                // Bytes per value: 16 when G is 0 or 1, otherwise 8.
                const uint64_t vbytes = x.G == 0 || x.G == 1 ? 16 : 8;
                for (int32_t p = 0; p < x.P && x.positions != nullptr; ++p) {
                    const CbfScenCfPosition& r = x.positions[p];
                    const uint64_t F = static_cast<uint64_t>(x.F > 0 ? x.F : 0),
                                   n = static_cast<uint64_t>(r.c > 0 ? r.c : 0);
                    // The count c, F keys, F second keys and c integers come first, then c values
                    // aligned to 8. With c = 1 and F = 1 starting at 128, the four words end at
                    // 144 and an 8-byte value at 152.
                    i32a(w, r.c);
                    cbfPut(w, r.keys, 4 * F);
                    cbfPut(w, r.keys2, 4 * F);
                    cbfPut(w, r.ints, 4 * n);
                    cbfPadOffset(w, 8);
                    cbfPut(w, r.values, vbytes * n);
                }
            }
            // P x Y bytes follow either form of the positions, with no padding before or after
            // them, so the next object's name may start at any offset.
            cbfPut(w, x.trailing, static_cast<uint64_t>(x.P) * static_cast<uint64_t>(x.Y > 0 ? x.Y : 0));
        }
        const uint64_t zero = 0;
        cbfPatch(w, reserved, &zero, 8);
    }
    // The closing padding comes before the length is patched and so counts in it: a block whose
    // content ends at 228 grows to 232 and stores 224.0.
    cbfPadOffset(w, 8);
    return endLengthBlock(c, w, DBLK_SCEN_CF, at, failedBefore);
}

bool inStatement(const CubeFileContext* c, int32_t h) {
    for (int32_t k = 0; k < c->horizonCount; ++k)
        if (c->horizons[k] == h) return true;
    return false;
}

/* The horizons of s that the result keeps (their indexes among the scenario's), and their count. */
int32_t keptHorizons(const CubeFileContext* c, const CbfResultScenario* s, bool extra, int32_t* kept) {
    // The array kept must have room for all horizons of s. Ordinary results keep every one; the
    // extra result keeps those in the context's list, or all if that list is empty. Horizons 1 and
    // 2 against a list holding 2 give kept[0] = 1 and a count of 1.
    int32_t G = 0;
    for (int32_t h = 0; h < s->horizonCount; ++h)
        if (!extra || c->horizonCount == 0 || inStatement(c, s->horizons[h])) kept[G++] = h;
    return G;
}

// Writes one result: its name and counts, the values of its base cells or threads, then each
// scenario with its kept horizons. The extra result has the same layout but with horizons
// filtered, so its counts are worked out anew instead of copied.
QovStatus oneResult(CubeFileContext* c, const CbfResult* r, bool extra, int32_t V, CbfWriter* w) {
    const CbfPosDetails* pos = detailsOf<CbfPosDetails>(c, DBLK_POSITIONS);
    const bool base = c->baseCells != 0;
    const uint64_t Vd = static_cast<uint64_t>(V > 0 ? V : 0);
    int32_t H = 0, maxD = 0;
    // One index array, sized for the scenario with the most horizons, serves all scenarios in
    // turn.
    for (const CbfResultScenario* s = r->scenarios; s != nullptr; s = s->next)
        maxD = s->horizonCount > maxD ? s->horizonCount : maxD;
    auto* kept = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(maxD > 0 ? maxD : 1)));
    if (kept == nullptr) return kNoMemory;
    for (const CbfResultScenario* s = r->scenarios; s != nullptr; s = s->next)
        if (keptHorizons(c, s, extra, kept) > 0) ++H;
    cbfPut(w, r->name, 32);
    i32a(w, H);
    i32a(w, r->flag);
    if (base) {
        i32a(w, c->B);
        if (c->B > 0) {
            const uint64_t B = static_cast<uint64_t>(c->B);
            cbfPadOffset(w, 8);
            cbfU64(w, r->D);
            cbfPut(w, r->dValues, 8 * r->D);
            pad4(w);
            cbfPut(w, r->cellFirst, 4 * B);
            cbfPut(w, r->cellSecond, 4 * B);
            cbfPut(w, r->cellRecords, 24 * B);
        }
    }
    cbfPut(w, r->positionMap, static_cast<uint64_t>(c->N > 0 ? c->N : 0));
    for (int32_t i = 0; !base && i < c->T; ++i) {
        const int32_t P = c->positionCounts != nullptr ? c->positionCounts[i] : 0;
        // A thread without positions leaves no trace, not even a zero count, so a reader needs the
        // position counts to find the next thread's part.
        if (P <= 0) continue;
        const CbfResultThread* t = r->threads != nullptr ? &r->threads[i] : nullptr;
        // A thread with positions but no record gets a value count of 0, while its per-position
        // arrays keep their full size, filled with zeros.
        const uint64_t D = t != nullptr ? t->count : 0, Pn = static_cast<uint64_t>(P);
        cbfPadOffset(w, 8);
        cbfU64(w, D);
        cbfPut(w, t != nullptr ? t->values : nullptr, 8 * D);
        cbfPut(w, t != nullptr ? t->first : nullptr, 8 * Pn);
        cbfPut(w, t != nullptr ? t->second : nullptr, 8 * Pn);
        cbfPut(w, t != nullptr ? t->firstBytes : nullptr, Pn);
        cbfPut(w, t != nullptr ? t->secondBytes : nullptr, Pn);
    }
    QovStatus st = QOV_OK;
    for (const CbfResultScenario* s = r->scenarios; s != nullptr && st == QOV_OK; s = s->next) {
        const int32_t G = keptHorizons(c, s, extra, kept);
        if (G == 0) continue;
        // Dp is the scenario's full number of horizons, the stride of the values in memory,
        // whereas G is the number that reaches the file.
        const uint64_t Dp = static_cast<uint64_t>(s->horizonCount);
        cbfPut(w, s->name, 32);
        cbfPut(w, s->second, 32);
        i32a(w, s->before);
        i32a(w, G);
        for (int32_t g = 0; g < G; ++g) cbfI32(w, s->horizons[kept[g]]);
        cbfPadOffset(w, 8);
        for (int32_t g = 0; g < G; ++g)
            cbfPut(w, s->values != nullptr ? s->values + static_cast<uint64_t>(kept[g]) * Vd : nullptr, 8 * Vd);
        // Base cells are treated as one single part with B entries; otherwise there is one part
        // per thread.
        const int32_t parts = base ? (c->B > 0 ? 1 : 0) : c->T;
        for (int32_t i = 0; i < parts && st == QOV_OK; ++i) {
            const int32_t P = base ? c->B : (c->positionCounts != nullptr ? c->positionCounts[i] : 0);
            if (P <= 0) continue;
            const int32_t Q = base ? c->B : (pos != nullptr ? pos->counts[i] : 0);
            const CbfScenarioThread* t = base ? s->baseCells : (s->threads != nullptr ? &s->threads[i] : nullptr);
            const uint64_t X = t != nullptr ? t->count : 0;
            // The product is the divisor below. As G > 0 means that Dp is at least 1, it is 0 when
            // Q is: a thread with positions but no rows in the POSITIONS details. The loop is left
            // by break, so that kept is still freed.
            if (static_cast<uint64_t>(Q > 0 ? Q : 0) * Dp == 0) {
                st = TWVS4_DBLK_WRITE_ERR;
                break;
            }
            // Bytes per row and horizon: X = 2 values over Q = 1 row and Dp = 2 horizons give 1
            // value, 8 bytes. X has to be a multiple of Q x Dp for the parts to cover all values.
            const uint64_t wbytes = 8 * (X / (static_cast<uint64_t>(Q) * Dp));
            cbfPadOffset(w, 8);
            // The extra result's count shrinks with its horizons: X = 2, Dp = 2 and G = 1 give 1.
            cbfU64(w, extra ? static_cast<uint64_t>(G) * (X / Dp) : X);
            for (int32_t q = 0; q < Q; ++q)
                for (int32_t g = 0; g < G; ++g)
                    cbfPut(w,
                           t != nullptr && t->values != nullptr
                               ? t->values + (static_cast<uint64_t>(q) * Dp + static_cast<uint64_t>(kept[g])) * wbytes
                               : nullptr,
                           wbytes);
            if (r->flag != 0) {
                i32a(w, P);
                cbfPut(w, t != nullptr ? t->flags : nullptr, static_cast<uint64_t>(P));
            }
        }
    }
    c->pool->free(c->pool, kept);
    return st;
}

QovStatus resultsBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfResultsDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    cbfI32(w, d->NR);
    cbfI32(w, d->V);
    QovStatus st = QOV_OK;
    // The first failing result ends the list. The extra result comes last and is the one written
    // with the horizon filter on.
    for (const CbfResult* r = d->list; r != nullptr && st == QOV_OK; r = r->next) st = oneResult(c, r, false, d->V, w);
    if (st == QOV_OK && d->extra != nullptr) st = oneResult(c, d->extra, true, d->V, w);
    cbfFlush(w);
    c->kindBytes[DBLK_RESULTS] = w->blockBytes;
    return st != QOV_OK ? st : writtenStatus(w, failedBefore);
}

QovStatus parametersBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfParametersDetails*>(desc->details);
    // Other methods leave the block empty: no counts and no scalar are written.
    if (d->method != 10) return QOV_OK;
    const uint64_t failedBefore = *w->failed;
    const int32_t n = d->n > 0 ? d->n : 0;
    /* the count words are int32: a matrix beyond them cannot be written */
    const int64_t packed = static_cast<int64_t>(n) * (static_cast<int64_t>(n) + 1) / 2;
    // The packed matrix has n(n + 1) / 2 values: 3 for n = 2. The largest n that fits is 65535
    // with 2147450880 values. The test stands before the first write, so a refused matrix leaves
    // no partial block.
    if (d->matrix != nullptr && packed > INT32_MAX) return TWVS4_DBLK_NO_WRITE;
    const int32_t counts[3] = {d->matrix != nullptr ? static_cast<int32_t>(packed) : 0, d->first != nullptr ? n : 0,
                               d->second != nullptr ? n : 0};
    const double* arrays[3] = {d->matrix, d->first, d->second};
    for (int32_t k = 0; k < 3; ++k) {
        // Each array has an 8-byte head, the count and a zero word, even when the array is missing
        // and its count is 0. For n = 2 with all three arrays that is 24 bytes of heads, 56 of
        // values and 8 for the scalar, 88 in all.
        cbfI32(w, counts[k]);
        cbfI32(w, 0);
        cbfPut(w, arrays[k], 8ull * static_cast<uint64_t>(counts[k]));
    }
    cbfF64(w, d->scalar);
    cbfFlush(w);
    c->kindBytes[DBLK_PARAMETERS] = w->blockBytes;
    return writtenStatus(w, failedBefore);
}

/* One block of the slice: 0 also when its details are missing. */
QovStatus writeBlock(CubeFileContext* c, int32_t kind, CbfWriter* w) {
    DataBlockDesc* d = nullptr;
    const QovStatus st = descOf(c, kind, &d);
    if (st != QOV_OK) return st;
    // Sizes, and the lengths patched by endLengthBlock, are taken from this count, so it starts
    // anew for each kind.
    w->blockBytes = 0;
    // The class values hang on the context and not on the descriptor's details, so this kind is
    // settled before the test for missing details.
    if (kind == DBLK_CC_REZU) return c->classVars != nullptr ? ccRezuBlock(c, w) : QOV_OK;
    if (d->details == nullptr) return QOV_OK;
    switch (kind) {
        // The header was counted when qovrcbfWriteHeader wrote it, so the block's count carries on
        // from its size instead of 0.
        case DBLK_PRICES: w->blockBytes = c->kindBytes[DBLK_PRICES]; return pricesBody(c, d, w);
        case DBLK_LEVEL_KEYS: return levelKeysBlock(c, d, w);
        case DBLK_CPTYS: return cptysBlock(c, d, w);
        case DBLK_POSITIONS: return positionsBlock(c, d, w);
        case DBLK_STATES: return statesBlock(c, d, w);
        case DBLK_SCEN_CF: return scenCfBlock(c, d, w);
        case DBLK_MITIGATION: return mitigationBlock(c, d, w);
        case DBLK_RESULTS: return resultsBlock(c, d, w);
        case DBLK_PARAMETERS: return parametersBlock(c, d, w);
        default: return QOV_OK;
    }
}

void journalFailure(const CubeFileContext* c, int32_t kind, QovStatus st) {
    // Without a journal the failure shows in the returned status alone. Otherwise two entries are
    // made, first the node and block name, then the status itself.
    if (c->journal == nullptr) return;
    qovlStatusToJnl(c->journal, QOV_LVL_ERROR, TWVS4_DBLK_TYPE_WRITE_ERR, c->node, DB_NAMES[kind].length,
                    DB_NAMES[kind].name);
    qovlStatusToJnl(c->journal, QOV_LVL_ERROR, st);
}

}  // namespace

QovStatus qovrcbfWriteCubeFile(CubeFileContext* c, int32_t slice) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT) return TWVS4_DBLK_NO_WRITE;
    // A slice that has no file bound counts as done.
    if (c->files[slice] == nullptr) return QOV_OK;
    const CubeSliceRow& row = CBF_SLICES[slice];
    CbfWriter w;
    openWriter(&w, c, slice);
    // The blocks follow the order of the slice's table, and the first one that does not succeed
    // ends the slice, so later kinds are not written. Kinds whose details are missing succeed
    // without output.
    for (int32_t i = 0; i < row.blockCount; ++i) {
        const int32_t kind = row.blocks[i];
        const QovStatus st = writeBlock(c, kind, &w);
        cbfFlush(&w);
        if (st == QOV_OK) continue;
        // A kind without a descriptor also stops the slice, but without a journal entry: if
        // MITIGATION has none, CPTYS after it is not written.
        if (st != TWVS4_DBLK_NOT_AVAIL) journalFailure(c, kind, st);
        return st;
    }
    // Catches failures that no block reported, such as a refused write made before this call. They
    // cannot be tied to a block here, so the entry names the slice's first kind.
    if (c->failedWrites[slice] != 0) {
        journalFailure(c, row.blocks[0], TWVS4_DBLK_WRITE_ERR);
        return TWVS4_DBLK_WRITE_ERR;
    }
    return QOV_OK;
}
