/*
** The cube file writer: the cube-file context, slice binding with the
** header rules, the details of every block kind, the slice headers, rows
** appended while a run goes on, and utility files copied in. The blocks of
** a slice in their version-113 layout are written by qovrcubefile_blocks.
** The node's steps call it.
*/
#include "grid/cube/qovrcubefile.h"

#include <cerrno>
#include <cstring>

#include "grid/cube/qovrcubefile_internal.h"
#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "qovjnl.h"

using namespace qovrcubefile;

/* ================================================== The static tables */

namespace {

// The first kind of each list matters: binding a file passes blocks[0] to qovrcbfWriteHeader for
// slices that reserve a header.
constexpr int32_t kLevelsBlocks[] = {DBLK_LEVEL_KEYS, DBLK_CC_REZU, DBLK_MITIGATION, DBLK_CPTYS};
constexpr int32_t kPricesBlocks[] = {DBLK_PRICES};
constexpr int32_t kMktStatesBlocks[] = {DBLK_STATES};
constexpr int32_t kPositionsBlocks[] = {DBLK_POSITIONS, DBLK_SCEN_CF};
constexpr int32_t kResultsBlocks[] = {DBLK_RESULTS};
constexpr int32_t kParametersBlocks[] = {DBLK_PARAMETERS};
constexpr int32_t kSchemasBlocks[] = {DBLK_SCHEMAS};

}  // namespace

// Rows are looked up by slice number, so their order must match the CBF_SLICE_ constants. The last
// number is the header rule: a positive value is a count of zero bytes written when a file is
// bound, -2 means the header is composed by a later qovrcbfWriteHeader call, and -1 means the
// slice takes neither a header nor appended rows through this code.
const CubeSliceRow CBF_SLICES[CBF_SLICE_COUNT] = {
    {CBF_SLICE_LEVELS, 4, kLevelsBlocks, 8},        {CBF_SLICE_PRICES, 1, kPricesBlocks, -2},
    {CBF_SLICE_MKTSTATES, 1, kMktStatesBlocks, -1}, {CBF_SLICE_POSITIONS, 2, kPositionsBlocks, 16},
    {CBF_SLICE_RESULTS, 1, kResultsBlocks, -1},     {CBF_SLICE_PARAMETERS, 1, kParametersBlocks, -1},
    {CBF_SLICE_SCHEMAS, 1, kSchemasBlocks, -2},
};

// The number beside each name is its length without the terminator, so a changed name needs a
// changed length.
const DataBlockName DB_NAMES[CBF_KIND_COUNT] = {
    {"PRICES", 6},  {"LEVEL_KEYS", 10}, {"CC_REZU", 7}, {"CPTYS", 5},       {"POSITIONS", 9}, {"STATES", 6},
    {"SCEN_CF", 7}, {"MITIGATION", 10}, {"RESULTS", 7}, {"PARAMETERS", 10}, {"SCHEMAS", 7},
};

namespace {

constexpr int32_t kSliceOfKind[CBF_KIND_COUNT] = {
    CBF_SLICE_PRICES,    CBF_SLICE_LEVELS,     CBF_SLICE_LEVELS,    CBF_SLICE_LEVELS,
    CBF_SLICE_POSITIONS, CBF_SLICE_MKTSTATES,  CBF_SLICE_POSITIONS, CBF_SLICE_LEVELS,
    CBF_SLICE_RESULTS,   CBF_SLICE_PARAMETERS, CBF_SLICE_SCHEMAS,
};

}  // namespace

/* ==================================================== The slice writer */

namespace {

/*
** A failed write: counted, and the slice's first one named in the
** context's journal with the file's path and the system's reason (errno
** of the failed call), or the status when there is none.
*/
void noteFailure(CbfWriter* w, QovStatus st, int reason) {
    // The counter is still zero only at the first failure since the file was bound, which keeps
    // one broken disk from filling the journal. The name is printed with an explicit length, so it
    // need not end in a zero.
    if (*w->failed == 0 && w->journal != nullptr && w->file != nullptr) {
        const QovIoeFile* f = w->file;
        const int32_t len = f->name != nullptr ? static_cast<int32_t>(f->nameLength) : 0;
        const QOVChar* name = f->name != nullptr ? f->name : L"";
        if (reason != 0) {
            qovlMessageToJnl(w->journal, QOV_LVL_ERROR, L"The cube file '%.*S' cannot be written: %hs.", 0, len, name,
                             strerror(reason));
        } else {
            qovlMessageToJnl(w->journal, QOV_LVL_ERROR, L"The cube file '%.*S' cannot be written (status 0x%08X).", 0,
                             len, name, static_cast<unsigned>(st));
        }
    }
    // The count lives in the context and outlasts the writer, while lastFailure belongs to this
    // writer and holds its latest failed status.
    ++*w->failed;
    w->lastFailure = st;
}

QovStatus writeOut(CbfWriter* w, const void* bytes, uint64_t n) {
    if (n == 0) return QOV_OK;
    // Clearing errno first keeps a stale value from an earlier call from being reported as the
    // reason for this failure.
    errno = 0;
    const QovStatus st =
        w->file != nullptr ? w->file->write(w->file, bytes, static_cast<int64_t>(n)) : TWVS4_DBLK_NO_WRITE;
    if (st != QOV_OK) noteFailure(w, st, w->file != nullptr ? errno : 0);
    return st;
}

// Advances the slice, append, block and array counters together. Callers do this when bytes are
// put, not when they reach the file, so padding and offsets include staged bytes. A failed write
// is not taken back, and later positions stay as the layout expects.
void count(CbfWriter* w, uint64_t n) {
    *w->sliceBytes += n;
    *w->appendAt += static_cast<int64_t>(n);
    w->blockBytes += n;
    w->arrayBytes += n;
}

// Adds zeros up to the next multiple of a, which must not be zero. With 13 bytes counted and a = 8
// the remainder is 5 and 3 zeros follow; with 16 counted nothing is written.
void padTo(CbfWriter* w, uint64_t counted, uint32_t a) {
    const uint64_t r = counted % a;
    if (r != 0) cbfPut(w, nullptr, a - r);
}
}  // namespace

namespace qovrcubefile {

/* A writer on slice s of c, its block count starting at start. */
void openWriter(CbfWriter* w, CubeFileContext* c, int32_t s, uint64_t start) {
    // The writer points into the context's counters for the slice, so a later writer on the same
    // slice carries on where this one stopped. Only the block and array counts, the status and the
    // stage are its own. Staged bytes are lost unless cbfFlush runs before the writer goes out of
    // scope.
    w->file = c->files[s];
    w->journal = c->journal;
    w->sliceBytes = &c->sliceBytes[s];
    w->failed = &c->failedWrites[s];
    w->appendAt = &c->appendAt[s];
    w->blockBytes = start;
    w->arrayBytes = 0;
    w->lastFailure = QOV_OK;
    w->staged = 0;
}

}  // namespace qovrcubefile

QovStatus cbfFlush(CbfWriter* w) {
    if (w->staged == 0) return QOV_OK;
    const QovStatus st = writeOut(w, w->stage, w->staged);
    // The stage is emptied whether or not the write succeeded. Failed bytes are not tried again,
    // and the failure remains visible in lastFailure and in the slice's counter.
    w->staged = 0;
    return st;
}

// Appends n bytes, or n zeros when bytes is null. Small runs gather in the stage; a run that does
// not fit in the space left forces a flush and goes out directly. Failures are not returned, so
// callers look at lastFailure or the failure counter after their last flush.
void cbfPut(CbfWriter* w, const void* bytes, uint64_t n) {
    if (n == 0) return;
    count(w, n);
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Comparing with the space left, rather than adding n to staged, cannot overflow however large
    // n is.
    if (n <= sizeof w->stage - w->staged) {
        if (p != nullptr) memcpy(w->stage + w->staged, p, n);
        else memset(w->stage + w->staged, 0, n);
        w->staged += static_cast<uint32_t>(n);
        return;
    }
    // Earlier bytes have to reach the file before the direct write below, or the two would change
    // places.
    cbfFlush(w);
    if (p != nullptr) {
        writeOut(w, p, n);
        return;
    }
    // The flush left the stage empty, so it can serve as the source of zeros, one stageful at a
    // time; staged stays 0 throughout.
    while (n > 0) {
        const uint64_t piece = n < sizeof w->stage ? n : sizeof w->stage;
        memset(w->stage, 0, piece);
        writeOut(w, w->stage, piece);
        n -= piece;
    }
}

// The value is copied byte for byte, so it is stored in the byte order of the machine that writes.
// The same holds for the 64-bit and double forms.
void cbfI32(CbfWriter* w, int32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    cbfPut(w, b, 4);
}

void cbfU64(CbfWriter* w, uint64_t v) {
    uint8_t b[8];
    memcpy(b, &v, 8);
    cbfPut(w, b, 8);
}

void cbfF64(CbfWriter* w, double v) {
    uint8_t b[8];
    memcpy(b, &v, 8);
    cbfPut(w, b, 8);
}

// The three pads differ in where counting begins: at the start value given to openWriter, at the
// last reset of arrayBytes, or at the slice's own byte count. The same data can therefore need
// different padding under each.
void cbfPadOffset(CbfWriter* w, uint32_t a) { padTo(w, w->blockBytes, a); }
void cbfPadArray(CbfWriter* w, uint32_t a) { padTo(w, w->arrayBytes, a); }
void cbfPadSlice(CbfWriter* w, uint32_t a) { padTo(w, *w->sliceBytes, a); }

// Leaves a gap of n bytes by moving the file position instead of writing zeros. The gap counts as
// written in all counters.
QovStatus cbfSkip(CbfWriter* w, uint64_t n) {
    // Staged bytes belong before the gap and must go out while the file still stands at their
    // place.
    cbfFlush(w);
    if (n == 0) return QOV_OK;
    count(w, n);
    // Read after counting, so this is the position just past the gap.
    int64_t at = *w->appendAt;
    const QovStatus st = w->file != nullptr && w->file->position != nullptr
                             ? w->file->position(w->file, QOVIOE_POS_SET, &at)
                             : TWVS4_DBLK_NO_WRITE;
    if (st != QOV_OK) noteFailure(w, st, 0);
    return st;
}

// Writes over bytes at a given file offset. No counter moves, so it suits places that were already
// counted when they were first put or skipped.
QovStatus cbfPatch(CbfWriter* w, int64_t at, const void* bytes, uint64_t n) {
    // If the patched place were still in the stage, a later flush would overwrite the patch with
    // the old bytes.
    cbfFlush(w);
    errno = 0;
    const QovStatus st =
        w->file != nullptr ? w->file->writeAt(w->file, at, bytes, static_cast<int64_t>(n)) : TWVS4_DBLK_NO_WRITE;
    if (st != QOV_OK) noteFailure(w, st, w->file != nullptr ? errno : 0);
    return st;
}

/* ================================================ Creation and release */

QovStatus qovrcbfInitCubeFiles(QOVHandle* h, QOVJournal* journal, int32_t node, int32_t T, int32_t baseCells, int32_t X,
                               int32_t version, int32_t flag, int32_t mitigationPerRow, int32_t write,
                               int32_t resultsDetail, CubeFileContext** out) {
    // A caller that passes no place for the result gets QOV_OK and no context is made.
    if (out == nullptr) return QOV_OK;
    *out = nullptr;
    if (h == nullptr) return TWVS4_CBFL_NO_MEM;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"CubeFilePool", journal);
    if (pool == nullptr) return TWVS4_CBFL_NO_MEM;
    // The context is allocated inside its own pool, so one destroy frees it with all that was
    // allocated for it. Zeroed memory means that no file is bound, no descriptor exists and all
    // counters start at 0.
    auto* c = static_cast<CubeFileContext*>(pool->alloc(pool, sizeof(CubeFileContext), QOV_ALLOC_ZERO));
    if (c == nullptr) {
        pool->destroy(pool);
        return TWVS4_CBFL_NO_MEM;
    }
    c->pool = pool;
    c->journal = journal;
    c->node = node;
    // Tables with one entry per thread are sized by T, so it is kept at 1 or more.
    c->T = T > 0 ? T : 1;
    c->baseCells = baseCells;
    c->X = X;
    c->version = version;
    c->computeFlag = flag;
    c->mitigationPerRow = mitigationPerRow;
    c->partitioned = write != 0 ? 1 : 0;
    c->writeMode = write != 0 ? 1 : 0;
    c->resultsDetail = static_cast<uint8_t>(resultsDetail != 0);
    c->resultCount = 1;
    *out = c;
    return QOV_OK;
}

QovStatus InitCubeFile(QovrskPrivate* q, int32_t cube, int32_t write) {
    // A cube count of zero or less is treated as one cube, so cube 0 is accepted as long as the
    // cubes array exists.
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= (q->shape.cubeCount > 0 ? q->shape.cubeCount : 1))
        return kFailed;
    CubeCtx& cc = q->cubes[cube];
    // A context made earlier is kept as it is, even if this call asks for the other read or write
    // mode.
    if (cc.cubeFile != nullptr) return QOV_OK;
    const NodeState* ns = q->node;
    // The task's journal is preferred, then the node's error journal. With neither, failures are
    // still counted but no message is written.
    QOVJournal* j = ns != nullptr ? (ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl) : nullptr;
    /* a read takes the layout the cube was written in; a write always makes the newest */
    const int32_t version = write == 0 && cc.version > 0 ? cc.version : CBF_FORMAT_VERSION;
    return qovrcbfInitCubeFiles(q->host != nullptr ? q->host : Exported_QOVHandle, j, ns != nullptr ? ns->ownRank : 0,
                                q->threadCount, q->shape.baseCells, -1, version, 0, 0, write, 0, &cc.cubeFile);
}

// Null means either that the cube number is out of range or that InitCubeFile has not yet made a
// context for the cube.
CubeFileContext* cubeFileOf(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= (q->shape.cubeCount > 0 ? q->shape.cubeCount : 1))
        return nullptr;
    return q->cubes[cube].cubeFile;
}

void qovrdbReleaseCubeFiles(CubeFileContext** ctx) {
    if (ctx == nullptr || *ctx == nullptr) return;
    // The pool pointer is stored inside the memory the pool owns, so it is fetched before the
    // destroy. That frees the context, descriptors and copied tables together; the bound files are
    // not closed here.
    QOVPool* pool = (*ctx)->pool;
    *ctx = nullptr;
    pool->destroy(pool);
}

/* ===================================================== Slice set-up */

namespace qovrcubefile {

void* poolAlloc(CubeFileContext* c, uint64_t bytes) {
    // An empty request still asks for one byte, so callers can read null as out of memory. The
    // memory comes back zeroed, which several callers rely on for unset entries.
    return c->pool->alloc(c->pool, bytes > 0 ? bytes : 1, QOV_ALLOC_ZERO);
}

}  // namespace qovrcubefile

namespace {

/* The descriptors of the slice's kinds, made when the slice is first set up. */
QovStatus initSlice(CubeFileContext* c, int32_t slice) {
    const CubeSliceRow& row = CBF_SLICES[slice];
    for (int32_t i = 0; i < row.blockCount; ++i) {
        const int32_t kind = row.blocks[i];
        // Existing descriptors are kept, so setting up a slice again does not lose the details
        // already attached to its kinds. After a failed allocation a repeated call fills in just
        // the missing ones.
        if (c->blocks[kind] != nullptr) continue;
        auto* d = static_cast<DataBlockDesc*>(poolAlloc(c, sizeof(DataBlockDesc)));
        if (d == nullptr) return TWVS4_CBFL_NO_MEM;
        d->kind = kind;
        d->slice = slice;
        d->partitions = 1;
        c->blocks[kind] = d;
    }
    if (slice == CBF_SLICE_LEVELS || slice == CBF_SLICE_PRICES || slice == CBF_SLICE_POSITIONS ||
        slice == CBF_SLICE_RESULTS)
        c->partitioned = 1;
    return QOV_OK;
}
}  // namespace

namespace qovrcubefile {

/* The descriptor of kind for writing: TWVS4_DBLK_NO_WRITE without a context, TWVS4_DBLK_NOT_AVAIL without one. */
QovStatus descOf(CubeFileContext* c, int32_t kind, DataBlockDesc** out) {
    *out = nullptr;
    if (c == nullptr || kind < 0 || kind >= CBF_KIND_COUNT) return TWVS4_DBLK_NO_WRITE;
    *out = c->blocks[kind];
    return *out != nullptr ? QOV_OK : TWVS4_DBLK_NOT_AVAIL;
}

}  // namespace qovrcubefile

QovStatus qovrcbfInitSliceWrite(CubeFileContext* c, int32_t slice, QovIoeFile* f) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT) return TWVS4_DBLK_NO_WRITE;
    // Descriptors come before the binding, because binding may write a header and
    // qovrcbfWriteHeader looks up the kind's descriptor.
    const QovStatus st = initSlice(c, slice);
    if (st != QOV_OK) return st;
    return qovrcbfSetSliceFileHandleWrite(c, slice, f, 0);
}

QovStatus qovrcbfSetSliceFileHandleWrite(CubeFileContext* c, int32_t slice, QovIoeFile* f, int32_t rebind) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT) return TWVS4_DBLK_NO_WRITE;
    // A file already in place stays unless rebind is set; the call still returns QOV_OK, and the
    // file passed in is not used.
    if (c->files[slice] != nullptr && rebind == 0) return QOV_OK;
    c->files[slice] = f;
    c->failedWrites[slice] = 0;
    int64_t at = 0;
    // The slice starts at the file's current position, so it need not begin at byte 0. If the
    // position is unavailable, 0 is assumed.
    if (f != nullptr && f->position != nullptr && f->position(f, QOVIOE_POS_CURRENT, &at) != QOV_OK) at = 0;
    c->appendAt[slice] = at;
    c->sliceStart[slice] = at;
    const CubeSliceRow& row = CBF_SLICES[slice];
    c->headerReady[slice] = row.headerRule != -1 ? 1 : 0;
    // Reserves the header at once: 8 zero bytes for the levels slice and 16 for positions. A write
    // failure here appears in failedWrites, not in the returned status.
    if (f != nullptr && row.headerRule > 0) qovrcbfWriteHeader(c, row.blocks[0]);
    return QOV_OK;
}

/* ==================================================== Details setters */

namespace {

// Gives the cleared details of a kind, allocating them on the first call and reusing that memory
// later. The stored pointer has no type, so each kind must be used with the same D every time.
template <typename D>
QovStatus newDetails(CubeFileContext* c, int32_t kind, D** out) {
    DataBlockDesc* d = nullptr;
    *out = nullptr;
    // The descriptor exists only after the kind's slice was set up with qovrcbfInitSliceWrite, so
    // that call has to come before the setters.
    if (c == nullptr || kind < 0 || kind >= CBF_KIND_COUNT || (d = c->blocks[kind]) == nullptr)
        return TWVS4_DBLK_NO_WRITE;
    if (d->details == nullptr) d->details = poolAlloc(c, sizeof(D));
    if (d->details == nullptr) return TWVS4_CBFL_NO_MEM;
    *out = static_cast<D*>(d->details);
    **out = D{};
    return QOV_OK;
}

/* The details of a block kind set to value in one step (see newDetails). */
template <typename D>
QovStatus setDetails(CubeFileContext* c, int32_t kind, const D& value) {
    D* d = nullptr;
    const QovStatus st = newDetails(c, kind, &d);
    if (st != QOV_OK) return st;
    *d = value;
    return QOV_OK;
}

CbfRowOffsetSize* copyTable(CubeFileContext* c, const CbfRowOffsetSize* table) {
    auto* t = static_cast<CbfRowOffsetSize*>(poolAlloc(c, sizeof(CbfRowOffsetSize) * static_cast<uint64_t>(c->T)));
    // The caller's table must have T entries. Without one, the zeroed allocation stands as a table
    // of zero offsets and lengths.
    if (t != nullptr && table != nullptr) memcpy(t, table, sizeof(CbfRowOffsetSize) * static_cast<uint64_t>(c->T));
    return t;
}

/* The price block's details for N rows: the row offsets copied, the map, and with baseCells the base-cell flag and
** the key count K. */
QovStatus priceDetails(CubeFileContext* c, int32_t N, const CbfRowOffsetSize* table, const uint8_t* map,
                       int32_t baseCells, int32_t K, CbfPriceDetails** out) {
    CbfPriceDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_PRICES, &d);
    *out = d;
    if (st != QOV_OK) return st;
    d->N = N;
    c->N = N;
    d->baseCells = baseCells;
    d->K = K;
    // The row table is copied, but the map is only pointed to and must stay valid until the header
    // has been written.
    d->table = copyTable(c, table);
    if (d->table == nullptr) return TWVS4_CBFL_NO_MEM;
    d->map = map;
    return QOV_OK;
}

}  // namespace

QovStatus qovrcbfSetNonBasecellPriceWriteDetails(CubeFileContext* c, int32_t N, const CbfRowOffsetSize* table,
                                                 const uint8_t* map, const uint8_t* second, CbfPriceSource* sources) {
    CbfPriceDetails* d = nullptr;
    const QovStatus st = priceDetails(c, N, table, map, 0, 0, &d);
    if (st != QOV_OK) return st;
    // Both pointers are borrowed, so the caller keeps them alive while prices are being written.
    d->second = second;
    d->sources = sources;
    return QOV_OK;
}

QovStatus qovrcbfSetBasecellPriceWriteDetails(CubeFileContext* c, int32_t N, const CbfRowOffsetSize* table,
                                              const uint8_t* map, int64_t V, int64_t W, const CbfBaseCell* cells,
                                              int32_t K) {
    CbfPriceDetails* d = nullptr;
    const QovStatus st = priceDetails(c, N, table, map, 1, K, &d);
    if (st != QOV_OK) return st;
    d->priceRowLength = V;
    d->summaryRowLength = W;
    d->cells = cells;
    // The context holds these lengths unsigned, so a negative one becomes 0 there; the details
    // keep the values as given.
    c->V = static_cast<uint64_t>(V > 0 ? V : 0);
    c->W = static_cast<uint64_t>(W > 0 ? W : 0);
    return QOV_OK;
}

QovStatus qovrcbfSetLevKeyDetails(CubeFileContext* c, int32_t R1, int32_t R2, int32_t K) {
    CbfLevKeyDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_LEVEL_KEYS, &d);
    if (st != QOV_OK) return st;
    *d = CbfLevKeyDetails{R1, R2, K};
    return QOV_OK;
}

QovStatus qovrcbfSetHorStmtDetails(CubeFileContext* c, int32_t count, const int32_t* horizons) {
    if (c == nullptr) return TWVS4_DBLK_NO_WRITE;
    // A count without an array, or an array without a positive count, clears the list to no
    // horizons.
    const int32_t n = count > 0 && horizons != nullptr ? count : 0;
    int32_t* copy = n > 0 ? static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(n))) : nullptr;
    if (n > 0 && copy == nullptr) return TWVS4_CBFL_NO_MEM;
    if (n > 0) memcpy(copy, horizons, 4ull * static_cast<uint64_t>(n));
    c->horizonCount = n;
    c->horizons = copy;
    return QOV_OK;
}

QovStatus qovrcbfSetCcRezuDetails(CubeFileContext* c, const ClassVarMap* map) {
    // The map is borrowed, not copied. A missing context is accepted here, unlike in most of the
    // setters around it.
    if (c != nullptr) c->classVars = map;
    return QOV_OK;
}

QovStatus qovrcbfSetCptysDetails(CubeFileContext* c, uint64_t value, int32_t J, int32_t Z, const uint8_t* rows,
                                 const int32_t* index, int32_t indexCount, int32_t E, double S,
                                 const CbfSection* sections) {
    CbfCptyDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_CPTYS, &d);
    if (st != QOV_OK) return st;
    c->counterpartyValue = value;
    d->J = J;
    d->Z = Z;
    d->rows = rows;
    d->E = E;
    d->S = S;
    d->sections = sections;
    // The index is copied only if sections are given too; otherwise it stays null with a count of
    // 0, as newDetails left it. The rows and sections themselves are borrowed.
    if (index != nullptr && indexCount > 0 && sections != nullptr) {
        auto* copy = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(indexCount)));
        if (copy == nullptr) return TWVS4_CBFL_NO_MEM;
        memcpy(copy, index, 4ull * static_cast<uint64_t>(indexCount));
        d->index = copy;
        d->indexCount = indexCount;
    }
    return QOV_OK;
}

QovStatus qovrcbfSetResultsDetails(CubeFileContext* c, const CbfResult* list, const CbfResult* extra, int32_t V) {
    CbfResultsDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_RESULTS, &d);
    if (st != QOV_OK) return st;
    d->list = list;
    d->extra = extra;
    d->V = V;
    // The extra result counts as one, then each node of the list is added: a list of three with an
    // extra gives 4. The count is taken now, so a result linked in later is not included.
    int32_t n = extra != nullptr ? 1 : 0;
    for (const CbfResult* r = list; r != nullptr; r = r->next) ++n;
    d->NR = n;
    return QOV_OK;
}

QovStatus qovrcbfSetPosDetails(CubeFileContext* c, int32_t A, int32_t Z, int32_t R, int32_t L, const uint8_t* map,
                               const int32_t* counts) {
    CbfPosDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_POSITIONS, &d);
    if (st != QOV_OK) return st;
    *d = CbfPosDetails{A, Z, R, L, map, nullptr, nullptr};
    d->counts = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(c->T)));
    d->firsts = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(c->T)));
    if (d->counts == nullptr || d->firsts == nullptr) return TWVS4_CBFL_NO_MEM;
    int32_t running = 0;
    for (int32_t t = 0; t < c->T; ++t) {
        // With given counts, each thread's first row is the sum of the counts before it: counts 3,
        // 0, 5 give firsts 0, 3, 3. The array must have T entries. Without counts, the R rows are
        // divided by CalcDefaultBucketNumRows.
        if (counts != nullptr) {
            d->counts[t] = counts[t];
            d->firsts[t] = running;
            running += counts[t];
        } else {
            CalcDefaultBucketNumRows(c->T, R, t, &d->counts[t], &d->firsts[t]);
        }
    }
    return QOV_OK;
}

QovStatus qovrcbfSetMitigationDetails(CubeFileContext* c, int32_t A, int32_t M, int32_t Z, const uint8_t* rows,
                                      const int32_t* perRow, const int32_t* trailing, int32_t perRowFlag) {
    const QovStatus st = setDetails(c, DBLK_MITIGATION, CbfMitigationDetails{A, M, Z, 0, rows, perRow, trailing});
    // The context's flag changes only once the details are stored, so a refused call leaves the
    // earlier setting in place.
    if (st == QOV_OK) c->mitigationPerRow = perRowFlag;
    return st;
}

QovStatus qovrcbfSetScenCfDetails(CubeFileContext* c, int32_t O, const CbfScenCfObject* objects) {
    return setDetails(c, DBLK_SCEN_CF, CbfScenCfDetails{O, 0, objects});
}

QovStatus qovrcbfSetMktStatesDetails(CubeFileContext* c, int32_t S, const double* base, const double* const* threads) {
    return setDetails(c, DBLK_STATES, CbfStatesDetails{S, 0, base, threads});
}

QovStatus qovrcbfSetParametersDetails(CubeFileContext* c, int32_t method, int32_t n, const double* matrix,
                                      const double* first, const double* second, double scalar) {
    const QovStatus st = setDetails(c, DBLK_PARAMETERS, CbfParametersDetails{method, n, matrix, first, second, scalar});
    // The method is also kept in the context, and again only after the details were accepted.
    if (st == QOV_OK) c->stateGenMethod = method;
    return st;
}

QovStatus qovrcbfSetSchemaDetails(CubeFileContext* c, const CbfSchema* schema) {
    DataBlockDesc* d = nullptr;
    if (c == nullptr || (d = c->blocks[DBLK_SCHEMAS]) == nullptr) return TWVS4_DBLK_NO_WRITE;
    // The caller's schema itself becomes the details, so later changes to its current column and
    // pieces are seen by the next row written. It must outlive those writes. Going through
    // newDetails would clear the caller's object on a second call.
    d->details = const_cast<CbfSchema*>(schema);
    return QOV_OK;
}

/* ====================================================== Sizing inputs */

namespace {

QovStatus copyCounts(CubeFileContext* c, int32_t** slot, const int32_t* counts) {
    *slot = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(c->T)));
    if (*slot == nullptr) return TWVS4_CBFL_NO_MEM;
    memcpy(*slot, counts, 4ull * static_cast<uint64_t>(c->T));
    return QOV_OK;
}

}  // namespace

QovStatus qovrcbfInitPosInfo(CubeFileContext* c, const int32_t* counts, int32_t B) {
    if (c == nullptr) return TWVS4_DBLK_NOT_AVAIL;
    c->B = B;
    // Counts are taken once: later calls leave them and N alone, while B is replaced each time.
    // Counts 4, 0, 6 make N = 10.
    if (c->positionCounts == nullptr && counts != nullptr) {
        const QovStatus st = copyCounts(c, &c->positionCounts, counts);
        if (st != QOV_OK) return st;
        int32_t n = 0;
        for (int32_t t = 0; t < c->T; ++t) n += counts[t];
        c->N = n;
    }
    return QOV_OK;
}

QovStatus qovrcbfInitSampleInfo(CubeFileContext* c, const int32_t* counts, int32_t m) {
    if (c == nullptr) return TWVS4_DBLK_NOT_AVAIL;
    // As with positions, the first counts stay and later calls change only m.
    if (c->sampleCounts == nullptr && counts != nullptr) {
        const QovStatus st = copyCounts(c, &c->sampleCounts, counts);
        if (st != QOV_OK) return st;
    }
    c->m = m;
    return QOV_OK;
}

QovStatus qovrcbfInitResultInfo(CubeFileContext* c, int32_t a, int32_t b) {
    if (c == nullptr) return TWVS4_DBLK_NOT_AVAIL;
    c->resultCount = a > 0 ? a : 1;
    // An index outside the range falls back to 0: with a = 3, b = 2 is kept and b = 3 becomes 0.
    c->resultIndex = b >= 0 && b < c->resultCount ? b : 0;
    return QOV_OK;
}

// A missing context needs nothing, so InitCubeFileCtxNumPos returns QOV_OK for it. The sample
// variant tests for null first and reports TWVS4_DBLK_NOT_AVAIL.
bool qovrcbfNeedInitCtxNPos(const CubeFileContext* c) { return c != nullptr && c->positionCounts == nullptr; }
bool qovrcbfNeedInitCtxNSamples(const CubeFileContext* c) { return c != nullptr && c->sampleCounts == nullptr; }

QovStatus InitCubeFileCtxNumPos(QovrskPrivate* q, CubeFileContext* c, int32_t cube) {
    if (!qovrcbfNeedInitCtxNPos(c)) return QOV_OK;
    if (q == nullptr || q->threads == nullptr) return kFailed;
    auto* counts = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(c->T)));
    if (counts == nullptr) return kNoMemory;
    // T and the thread count may differ. Entries beyond the last thread keep the zero from the
    // allocation, so they add no rows to the sum.
    for (int32_t t = 0; t < c->T && t < q->threadCount; ++t) {
        const ThreadCtx* x = q->threads[t];
        counts[t] = x != nullptr && x->cubeRowCount != nullptr ? x->cubeRowCount[cube] : 0;
    }
    const int32_t B = q->cubes != nullptr ? q->cubes[cube].positions : 0;
    const QovStatus st = qovrcbfInitPosInfo(c, counts, q->shape.baseCells != 0 ? B : 0);
    // qovrcbfInitPosInfo made its own copy, so the temporary array can be returned to the pool at
    // once.
    c->pool->free(c->pool, counts);
    return st;
}

QovStatus InitCubeFileCtxNumSamples(QovrskPrivate* q, CubeFileContext* c, int32_t m, int32_t) {
    if (c == nullptr) return TWVS4_DBLK_NOT_AVAIL;
    // Once counts are held, the threads are not read again and only m is passed on.
    if (!qovrcbfNeedInitCtxNSamples(c)) return qovrcbfInitSampleInfo(c, nullptr, m);
    if (q == nullptr || q->threads == nullptr) return kFailed;
    auto* counts = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(c->T)));
    if (counts == nullptr) return kNoMemory;
    for (int32_t t = 0; t < c->T && t < q->threadCount; ++t) {
        const ThreadCtx* x = q->threads[t];
        // A thread without a state block counts as zero samples, whatever its stateCount says.
        counts[t] = x != nullptr && x->stateBlock != nullptr ? x->stateCount : 0;
    }
    const QovStatus st = qovrcbfInitSampleInfo(c, counts, m);
    c->pool->free(c->pool, counts);
    return st;
}

// Builds the table of where each thread's price rows lie, one after another. Lengths 100, 0, 50
// give offsets 0, 100, 100. The table lives in the context's pool, so it goes away with the
// context.
QovStatus GenerateCtxRowOffsetSizeArray(QovrskPrivate* q, CubeFileContext* c, int32_t a, int32_t cube,
                                        CbfRowOffsetSize** out) {
    *out = nullptr;
    if (q == nullptr || c == nullptr) return kFailed;
    auto* t = static_cast<CbfRowOffsetSize*>(poolAlloc(c, sizeof(CbfRowOffsetSize) * static_cast<uint64_t>(c->T)));
    if (t == nullptr) return kNoMemory;
    uint64_t offset = 0;
    for (int32_t i = 0; i < c->T; ++i) {
        const ThreadCtx* x = q->threads != nullptr && i < q->threadCount ? q->threads[i] : nullptr;
        const int64_t L = x != nullptr && x->priceRowLength != nullptr ? x->priceRowLength[cube] : 0;
        t[i].offset = offset;
        t[i].length = static_cast<int32_t>(L);
        offset += static_cast<uint64_t>(L > 0 ? L : 0);
        // A value other than -1 is written as first in every entry, and second stays 0. With -1,
        // each entry takes its thread's own first row and row count for the cube.
        if (a != -1) {
            t[i].first = a;
        } else if (x != nullptr && x->cubeFirstRow != nullptr && x->cubeRowCount != nullptr) {
            t[i].first = x->cubeFirstRow[cube];
            t[i].second = x->cubeRowCount[cube];
        }
    }
    *out = t;
    return QOV_OK;
}

// Computes the length of what pricesHeader writes, so the two must change together. For N = 10 the
// padded map takes 16 bytes. Without base cells there are two maps and 8 bytes of counts, 40 in
// all. With base cells and two table entries, b = 4 eight-byte words, giving 16 + 32 + 16 = 64.
int64_t qovrcfbCalcPriceValuesOffset(int64_t N, int32_t baseCells, int64_t b) {
    const int64_t c = N > 0 ? (N + 7) / 8 * 8 : 0;
    if (baseCells != 0) return c + 8 * b + 16;
    if (N <= 0) return c + 8;
    return 2 * c + 8;
}

/* ============================================================= Headers */

namespace qovrcubefile {

/* A byte map of n bytes and zeros up to the next multiple of 8 (all zeros without one). */
void putMap(CbfWriter* w, const uint8_t* map, int64_t n) {
    if (n <= 0) return;
    // Restarting the array count makes the padding depend on the map's length alone, not on what
    // was put before it. A map of 10 bytes takes 16.
    w->arrayBytes = 0;
    cbfPut(w, map, static_cast<uint64_t>(n));
    cbfPadArray(w, 8);
}

}  // namespace qovrcubefile

namespace {

QovStatus pricesHeader(CubeFileContext* c) {
    const CbfPriceDetails* d = detailsOf<CbfPriceDetails>(c, DBLK_PRICES);
    // Without a file or details there is nothing to write, and that counts as success. The price
    // details must therefore be set before the header is asked for.
    if (c->files[CBF_SLICE_PRICES] == nullptr || d == nullptr) return QOV_OK;
    CbfWriter w;
    openWriter(&w, c, CBF_SLICE_PRICES);
    cbfI32(&w, d->N);
    cbfI32(&w, d->N);
    putMap(&w, d->map, d->N);
    cbfFlush(&w);
    const uint64_t failedBefore = *w.failed;
    if (d->baseCells != 0) {
        cbfI32(&w, d->K);
        cbfI32(&w, d->N);
        // One pair of 8-byte values per table entry, 16 bytes each; the 32-bit length is widened
        // with its sign before it is stored.
        for (int32_t i = 0; i < c->T; ++i) {
            cbfU64(&w, d->table[i].offset);
            cbfU64(&w, static_cast<uint64_t>(static_cast<int64_t>(d->table[i].length)));
        }
    } else if (d->N > 0) {
        /* readers count the second map whenever N > 0: zeros stand for a missing one */
        putMap(&w, d->second, d->N);
    }
    cbfFlush(&w);
    if (*w.failed != failedBefore) return TWVS4_DBLK_WRITE_ERR;
    // Prices are the sole block of their slice, so the block's size is set to the slice's count
    // instead of being added up.
    c->kindBytes[DBLK_PRICES] = c->sliceBytes[CBF_SLICE_PRICES];
    return QOV_OK;
}

QovStatus schemasHeader(CubeFileContext* c) {
    const CbfSchema* s = detailsOf<CbfSchema>(c, DBLK_SCHEMAS);
    if (c->files[CBF_SLICE_SCHEMAS] == nullptr || s == nullptr) return QOV_OK;
    // The count restarts before the header, so the 8-byte alignment of later columns is measured
    // from the header's first byte.
    c->sliceBytes[CBF_SLICE_SCHEMAS] = 0;
    CbfWriter w;
    openWriter(&w, c, CBF_SLICE_SCHEMAS);
    // A fixed 32 bytes are read from the name, however short the text is, so the buffer must be at
    // least that long.
    cbfPut(&w, s->name, 32);
    cbfI32(&w, s->K);
    cbfI32(&w, s->R);
    // All widths come first, then all types. With K = 3 the header is 32 + 8 + 12 + 12 = 64 bytes.
    for (int32_t k = 0; k < s->K; ++k) cbfI32(&w, s->widths[k]);
    for (int32_t k = 0; k < s->K; ++k) cbfI32(&w, s->types[k]);
    cbfFlush(&w);
    c->kindBytes[DBLK_SCHEMAS] = c->sliceBytes[CBF_SLICE_SCHEMAS];
    return w.lastFailure != QOV_OK ? TWVS4_DBLK_WRITE_ERR : QOV_OK;
}

}  // namespace

QovStatus qovrcbfWriteHeader(CubeFileContext* c, int32_t kind) {
    DataBlockDesc* d = nullptr;
    const QovStatus st = descOf(c, kind, &d);
    if (st != QOV_OK) return st;
    const int32_t slice = d->slice;
    // Set when a file is bound, and left 0 for slices whose rule is -1, so those are refused here.
    if (c->headerReady[slice] == 0) return TWVS4_DBLK_NO_WRITE;
    const int64_t rule = CBF_SLICES[slice].headerRule;
    // The kind serves only to find the slice. Binding has already written these zeros once, and
    // each further call appends them again.
    if (rule > 0) {
        CbfWriter w;
        openWriter(&w, c, slice);
        cbfPut(&w, nullptr, static_cast<uint64_t>(rule));
        cbfFlush(&w);
        return w.lastFailure;
    }
    if (kind == DBLK_PRICES) return pricesHeader(c);
    if (kind == DBLK_SCHEMAS) return schemasHeader(c);
    return QOV_OK;
}

/* ========================================================= Rows */

QovStatus qovrcbfWriteRow(CubeFileContext* c, int32_t kind, const void* data, int64_t length) {
    // A schema row ignores data and length: the column's name and its pieces come from the schema,
    // which the caller fills in before each call.
    if (kind == DBLK_SCHEMAS && c != nullptr) {
        const CbfSchema* s = detailsOf<CbfSchema>(c, DBLK_SCHEMAS);
        if (c->files[CBF_SLICE_SCHEMAS] == nullptr || s == nullptr) return QOV_OK;
        CbfWriter w;
        openWriter(&w, c, CBF_SLICE_SCHEMAS);
        cbfPut(&w, s->currentName, 33);
        const int32_t col = s->current;
        // Values of a type 1 column start on a multiple of 8 in the slice. After a 64-byte header,
        // the 33-byte name ends at 97 and 7 zeros bring the values to 104.
        if (col >= 0 && col < s->K && s->types[col] == 1) cbfPadSlice(&w, 8);
        // A column number out of range or a width that is not positive gives 0, so the pieces add
        // nothing and just the name is written.
        const uint64_t width = col >= 0 && col < s->K && s->widths[col] > 0 ? static_cast<uint64_t>(s->widths[col]) : 0;
        for (int32_t p = 0; p < s->pieceCount; ++p)
            cbfPut(&w, s->pieces[p], static_cast<uint64_t>(s->pieceRows[p] > 0 ? s->pieceRows[p] : 0) * width);
        cbfFlush(&w);
        c->kindBytes[DBLK_SCHEMAS] = c->sliceBytes[CBF_SLICE_SCHEMAS];
        return w.lastFailure != QOV_OK ? TWVS4_DBLK_WRITE_ERR : QOV_OK;
    }
    DataBlockDesc* d = nullptr;
    const QovStatus st = descOf(c, kind, &d);
    if (st != QOV_OK) return st;
    if (c->headerReady[d->slice] == 0) return TWVS4_DBLK_NO_WRITE;
    // An empty row may come with null data: it writes nothing and succeeds, but still marks the
    // block as having appended rows.
    if (length < 0 || (length > 0 && data == nullptr)) return TWVS4_DBLK_WRITE_ERR;
    d->rowsAppended = 1;
    /* a row goes to the file in one write, past the stage */
    CbfWriter w;
    openWriter(&w, c, d->slice);
    // Counting by hand replaces cbfPut, which would stage a short row. As there, the bytes stay
    // counted if the write fails, and kindBytes below follows the same rule.
    count(&w, static_cast<uint64_t>(length));
    writeOut(&w, data, static_cast<uint64_t>(length));
    c->kindBytes[kind] += static_cast<uint64_t>(length);
    return w.lastFailure;
}

namespace qovrcubefile {

/* Finish the file's pending writes and take its length; the completing operation's status. */
QovStatus completeFile(QovIoeFile* f, int64_t* length) {
    *length = 0;
    // The flush comes before the size is asked for, so that pending writes are included. If it
    // fails, its status is returned and the length stays 0.
    QovStatus st = f->flush != nullptr ? f->flush(f) : QOV_OK;
    if (st != QOV_OK) return st;
    st = f->size(f, length);
    return st;
}

}  // namespace qovrcubefile

QovStatus qovrcbfCopyFileToCube(CubeFileContext* c, int32_t kind, QovIoeFile* f, uint8_t* buf, int32_t size) {
    if (f == nullptr || c == nullptr || buf == nullptr || size <= 0) return QOV_OK;
    int64_t length = 0;
    const QovStatus done = completeFile(f, &length);
    // An empty file is a success with nothing appended.
    if (done != QOV_OK || length <= 0) return done;
    int64_t at = 0;
    while (at < length) {
        // The last piece is cut to what remains: 2500 bytes through a buffer of 1000 go as 1000,
        // 1000 and 500.
        const int64_t want = length - at < size ? length - at : size;
        int64_t got = 0;
        const QovStatus rd = f->readAt(f, at, buf, want, &got);
        // No bytes before the expected end is an error even if the read reported success, which
        // also keeps the loop from running forever. Pieces appended earlier stay in the slice.
        if (got <= 0) return rd != QOV_OK ? rd : TWVS4_DBLK_UTILRD_ERR;
        const QovStatus wr = qovrcbfWriteRow(c, kind, buf, got);
        if (wr != QOV_OK) return wr;
        // Moves on by what was actually read, so a short read is continued from the right place.
        at += got;
    }
    return QOV_OK;
}

// The size is what was counted, including zeros, skipped gaps and bytes whose write failed. A
// missing context or a bad slice number gives 0.
uint64_t qovrcbfGetSliceSize(const CubeFileContext* c, int32_t slice) {
    return c != nullptr && slice >= 0 && slice < CBF_SLICE_COUNT ? c->sliceBytes[slice] : 0;
}

uint64_t qovrcbfGetDBlkSize(const CubeFileContext* c, int32_t kind) {
    return c != nullptr && kind >= 0 && kind < CBF_KIND_COUNT ? c->kindBytes[kind] : 0;
}
