/*
** The cube file writer: the cube-file context, slice binding with the
** header rules, the details of every block kind, the slice headers, rows
** appended while a run goes on, utility files copied in, and every block
** of a slice written in its version-113 layout. The node's steps call it.
*/
#include "grid/cube/qovrcubefile.h"

#include <climits>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "qovext.h"
#include "qovjnl.h"

/* ================================================== The static tables */

namespace {

constexpr int32_t kLevelsBlocks[]     = {DBLK_LEVEL_KEYS, DBLK_CC_REZU, DBLK_MITIGATION, DBLK_CPTYS};
constexpr int32_t kPricesBlocks[]     = {DBLK_PRICES};
constexpr int32_t kMktStatesBlocks[]  = {DBLK_STATES};
constexpr int32_t kPositionsBlocks[]  = {DBLK_POSITIONS, DBLK_SCEN_CF};
constexpr int32_t kResultsBlocks[]    = {DBLK_RESULTS};
constexpr int32_t kParametersBlocks[] = {DBLK_PARAMETERS};
constexpr int32_t kSchemasBlocks[]    = {DBLK_SCHEMAS};

}  // namespace

const CubeSliceRow CBF_SLICES[CBF_SLICE_COUNT] = {
    {CBF_SLICE_LEVELS, 4, kLevelsBlocks, 8},
    {CBF_SLICE_PRICES, 1, kPricesBlocks, -2},
    {CBF_SLICE_MKTSTATES, 1, kMktStatesBlocks, -1},
    {CBF_SLICE_POSITIONS, 2, kPositionsBlocks, 16},
    {CBF_SLICE_RESULTS, 1, kResultsBlocks, -1},
    {CBF_SLICE_PARAMETERS, 1, kParametersBlocks, -1},
    {CBF_SLICE_SCHEMAS, 1, kSchemasBlocks, -2},
};

const DataBlockName DB_NAMES[CBF_KIND_COUNT] = {
    {"PRICES", 6},    {"LEVEL_KEYS", 10}, {"CC_REZU", 7}, {"CPTYS", 5},    {"POSITIONS", 9},  {"STATES", 6},
    {"SCEN_CF", 7},   {"MITIGATION", 10}, {"RESULTS", 7}, {"PARAMETERS", 10}, {"SCHEMAS", 7},
};

namespace {

constexpr int32_t kSliceOfKind[CBF_KIND_COUNT] = {
    CBF_SLICE_PRICES,    CBF_SLICE_LEVELS,    CBF_SLICE_LEVELS,  CBF_SLICE_LEVELS,     CBF_SLICE_POSITIONS,
    CBF_SLICE_MKTSTATES, CBF_SLICE_POSITIONS, CBF_SLICE_LEVELS,  CBF_SLICE_RESULTS,    CBF_SLICE_PARAMETERS,
    CBF_SLICE_SCHEMAS,
};
constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr int64_t   kTransfer = 1 << 20;     /* bytes of a utility-file copy buffer */
constexpr QovStatus kFailed   = 0x803FC009u;

}  // namespace

/* ==================================================== The slice writer */

namespace {

void noteFailure(CbfWriter* w, QovStatus st) {
    ++*w->failed;
    w->lastFailure = st;
}

QovStatus writeOut(CbfWriter* w, const void* bytes, uint64_t n) {
    if (n == 0) return QOV_OK;
    const QovStatus st = w->file != nullptr ? w->file->write(w->file, bytes, static_cast<int64_t>(n)) : TWVS4_DBLK_NO_WRITE;
    if (st != QOV_OK) noteFailure(w, st);
    return st;
}

void count(CbfWriter* w, uint64_t n) {
    *w->sliceBytes += n;
    *w->appendAt += static_cast<int64_t>(n);
    w->blockBytes += n;
    w->arrayBytes += n;
}

void padTo(CbfWriter* w, uint64_t counted, uint32_t a) {
    const uint64_t r = counted % a;
    if (r != 0) cbfPut(w, nullptr, a - r);
}

/* A writer on slice s of c, its block count starting at start. */
void openWriter(CbfWriter* w, CubeFileContext* c, int32_t s, uint64_t start = 0) {
    w->file = c->files[s];
    w->sliceBytes = &c->sliceBytes[s];
    w->failed = &c->failedWrites[s];
    w->appendAt = &c->appendAt[s];
    w->blockBytes = start;
    w->arrayBytes = 0;
    w->lastFailure = QOV_OK;
    w->staged = 0;
}

}  // namespace

QovStatus cbfFlush(CbfWriter* w) {
    if (w->staged == 0) return QOV_OK;
    const QovStatus st = writeOut(w, w->stage, w->staged);
    w->staged = 0;
    return st;
}

void cbfPut(CbfWriter* w, const void* bytes, uint64_t n) {
    if (n == 0) return;
    count(w, n);
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (n <= sizeof w->stage - w->staged) {
        if (p != nullptr)
            memcpy(w->stage + w->staged, p, n);
        else
            memset(w->stage + w->staged, 0, n);
        w->staged += static_cast<uint32_t>(n);
        return;
    }
    cbfFlush(w);
    if (p != nullptr) {
        writeOut(w, p, n);
        return;
    }
    while (n > 0) {
        const uint64_t piece = n < sizeof w->stage ? n : sizeof w->stage;
        memset(w->stage, 0, piece);
        writeOut(w, w->stage, piece);
        n -= piece;
    }
}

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

void cbfPadOffset(CbfWriter* w, uint32_t a) { padTo(w, w->blockBytes, a); }
void cbfPadArray(CbfWriter* w, uint32_t a) { padTo(w, w->arrayBytes, a); }
void cbfPadSlice(CbfWriter* w, uint32_t a) { padTo(w, *w->sliceBytes, a); }

QovStatus cbfPatch(CbfWriter* w, int64_t at, const void* bytes, uint64_t n) {
    cbfFlush(w);
    const QovStatus st = w->file != nullptr ? w->file->writeAt(w->file, at, bytes, static_cast<int64_t>(n))
                                            : TWVS4_DBLK_NO_WRITE;
    if (st != QOV_OK) noteFailure(w, st);
    return st;
}

/* ================================================ Creation and release */

QovStatus qovrcbfInitCubeFiles(QOVHandle* h, QOVJournal* journal, int32_t node, int32_t T, int32_t baseCells, int32_t X,
                               int32_t version, int32_t flag, int32_t mitigationPerRow, int32_t write,
                               int32_t resultsDetail, CubeFileContext** out) {
    if (out == nullptr) return QOV_OK;
    *out = nullptr;
    if (h == nullptr) return TWVS4_CBFL_NO_MEM;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"CubeFilePool", journal);
    if (pool == nullptr) return TWVS4_CBFL_NO_MEM;
    auto* c = static_cast<CubeFileContext*>(pool->alloc(pool, sizeof(CubeFileContext), QOV_ALLOC_ZERO));
    if (c == nullptr) {
        pool->destroy(pool);
        return TWVS4_CBFL_NO_MEM;
    }
    c->pool = pool;
    c->journal = journal;
    c->node = node;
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
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= (q->shape.cubeCount > 0 ? q->shape.cubeCount : 1))
        return kFailed;
    CubeCtx& cc = q->cubes[cube];
    if (cc.cubeFile != nullptr) return QOV_OK;
    const NodeState* ns = q->node;
    QOVJournal* j = ns != nullptr ? (ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl) : nullptr;
    return qovrcbfInitCubeFiles(q->host != nullptr ? q->host : Exported_QOVHandle, j, ns != nullptr ? ns->ownRank : 0,
                                q->threadCount, q->shape.baseCells, -1, CBF_FORMAT_VERSION, 0, 0, write, 0,
                                &cc.cubeFile);
}

CubeFileContext* cubeFileOf(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= (q->shape.cubeCount > 0 ? q->shape.cubeCount : 1))
        return nullptr;
    return q->cubes[cube].cubeFile;
}

void qovrdbReleaseCubeFiles(CubeFileContext** ctx) {
    if (ctx == nullptr || *ctx == nullptr) return;
    QOVPool* pool = (*ctx)->pool;
    *ctx = nullptr;
    pool->destroy(pool);
}

/* ===================================================== Slice set-up */

namespace {

void* poolAlloc(CubeFileContext* c, uint64_t bytes) { return c->pool->alloc(c->pool, bytes > 0 ? bytes : 1, QOV_ALLOC_ZERO); }

/* The descriptors of the slice's kinds, made when the slice is first set up. */
QovStatus initSlice(CubeFileContext* c, int32_t slice) {
    const CubeSliceRow& row = CBF_SLICES[slice];
    for (int32_t i = 0; i < row.blockCount; ++i) {
        const int32_t kind = row.blocks[i];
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

/* The descriptor of kind for writing: TWVS4_DBLK_NO_WRITE without a context, TWVS4_DBLK_NOT_AVAIL without one. */
QovStatus descOf(CubeFileContext* c, int32_t kind, DataBlockDesc** out) {
    *out = nullptr;
    if (c == nullptr || kind < 0 || kind >= CBF_KIND_COUNT) return TWVS4_DBLK_NO_WRITE;
    *out = c->blocks[kind];
    return *out != nullptr ? QOV_OK : TWVS4_DBLK_NOT_AVAIL;
}

}  // namespace

QovStatus qovrcbfInitSliceWrite(CubeFileContext* c, int32_t slice, QovIoeFile* f) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT) return TWVS4_DBLK_NO_WRITE;
    const QovStatus st = initSlice(c, slice);
    if (st != QOV_OK) return st;
    return qovrcbfSetSliceFileHandleWrite(c, slice, f, 0);
}

QovStatus qovrcbfSetSliceFileHandleWrite(CubeFileContext* c, int32_t slice, QovIoeFile* f, int32_t rebind) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT) return TWVS4_DBLK_NO_WRITE;
    if (c->files[slice] != nullptr && rebind == 0) return QOV_OK;
    c->files[slice] = f;
    c->failedWrites[slice] = 0;
    int64_t at = 0;
    if (f != nullptr && f->position != nullptr && f->position(f, QOVIOE_POS_CURRENT, &at) != QOV_OK) at = 0;
    c->appendAt[slice] = at;
    c->sliceStart[slice] = at;
    const CubeSliceRow& row = CBF_SLICES[slice];
    c->headerReady[slice] = row.headerRule != -1 ? 1 : 0;
    if (f != nullptr && row.headerRule > 0) qovrcbfWriteHeader(c, row.blocks[0]);
    return QOV_OK;
}

/* ==================================================== Details setters */

namespace {

template <typename D>
QovStatus newDetails(CubeFileContext* c, int32_t kind, D** out) {
    DataBlockDesc* d = nullptr;
    *out = nullptr;
    if (c == nullptr || kind < 0 || kind >= CBF_KIND_COUNT || (d = c->blocks[kind]) == nullptr) return TWVS4_DBLK_NO_WRITE;
    if (d->details == nullptr) d->details = poolAlloc(c, sizeof(D));
    if (d->details == nullptr) return TWVS4_CBFL_NO_MEM;
    *out = static_cast<D*>(d->details);
    **out = D{};
    return QOV_OK;
}

template <typename D>
D* detailsOf(const CubeFileContext* c, int32_t kind) {
    const DataBlockDesc* d = c->blocks[kind];
    return d != nullptr ? static_cast<D*>(d->details) : nullptr;
}

CbfRowOffsetSize* copyTable(CubeFileContext* c, const CbfRowOffsetSize* table) {
    auto* t = static_cast<CbfRowOffsetSize*>(poolAlloc(c, sizeof(CbfRowOffsetSize) * static_cast<uint64_t>(c->T)));
    if (t != nullptr && table != nullptr) memcpy(t, table, sizeof(CbfRowOffsetSize) * static_cast<uint64_t>(c->T));
    return t;
}

}  // namespace

QovStatus qovrcbfSetNonBasecellPriceWriteDetails(CubeFileContext* c, int32_t N, const CbfRowOffsetSize* table,
                                                 const uint8_t* map, const uint8_t* second, CbfPriceSource* sources) {
    CbfPriceDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_PRICES, &d);
    if (st != QOV_OK) return st;
    d->N = N;
    c->N = N;
    d->table = copyTable(c, table);
    if (d->table == nullptr) return TWVS4_CBFL_NO_MEM;
    d->map = map;
    d->second = second;
    d->sources = sources;
    return QOV_OK;
}

QovStatus qovrcbfSetBasecellPriceWriteDetails(CubeFileContext* c, int32_t N, const CbfRowOffsetSize* table,
                                              const uint8_t* map, int64_t V, int64_t W, const CbfBaseCell* cells,
                                              int32_t K) {
    CbfPriceDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_PRICES, &d);
    if (st != QOV_OK) return st;
    d->N = N;
    c->N = N;
    d->baseCells = 1;
    d->K = K;
    d->table = copyTable(c, table);
    if (d->table == nullptr) return TWVS4_CBFL_NO_MEM;
    d->map = map;
    d->priceRowLength = V;
    d->summaryRowLength = W;
    d->cells = cells;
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
    const int32_t n = count > 0 && horizons != nullptr ? count : 0;
    int32_t* copy = n > 0 ? static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(n))) : nullptr;
    if (n > 0 && copy == nullptr) return TWVS4_CBFL_NO_MEM;
    if (n > 0) memcpy(copy, horizons, 4ull * static_cast<uint64_t>(n));
    c->horizonCount = n;
    c->horizons = copy;
    return QOV_OK;
}

QovStatus qovrcbfSetCcRezuDetails(CubeFileContext* c, const ClassVarMap* map) {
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
    CbfMitigationDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_MITIGATION, &d);
    if (st != QOV_OK) return st;
    *d = CbfMitigationDetails{A, M, Z, 0, rows, perRow, trailing};
    c->mitigationPerRow = perRowFlag;
    return QOV_OK;
}

QovStatus qovrcbfSetScenCfDetails(CubeFileContext* c, int32_t O, const CbfScenCfObject* objects) {
    CbfScenCfDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_SCEN_CF, &d);
    if (st != QOV_OK) return st;
    *d = CbfScenCfDetails{O, 0, objects};
    return QOV_OK;
}

QovStatus qovrcbfSetMktStatesDetails(CubeFileContext* c, int32_t S, const double* base, const double* const* threads) {
    CbfStatesDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_STATES, &d);
    if (st != QOV_OK) return st;
    *d = CbfStatesDetails{S, 0, base, threads};
    return QOV_OK;
}

QovStatus qovrcbfSetParametersDetails(CubeFileContext* c, int32_t method, int32_t n, const double* matrix,
                                      const double* first, const double* second, double scalar) {
    CbfParametersDetails* d = nullptr;
    const QovStatus st = newDetails(c, DBLK_PARAMETERS, &d);
    if (st != QOV_OK) return st;
    *d = CbfParametersDetails{method, n, matrix, first, second, scalar};
    c->stateGenMethod = method;
    return QOV_OK;
}

QovStatus qovrcbfSetSchemaDetails(CubeFileContext* c, const CbfSchema* schema) {
    DataBlockDesc* d = nullptr;
    if (c == nullptr || (d = c->blocks[DBLK_SCHEMAS]) == nullptr) return TWVS4_DBLK_NO_WRITE;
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
    c->resultIndex = b >= 0 && b < c->resultCount ? b : 0;
    return QOV_OK;
}

bool qovrcbfNeedInitCtxNPos(const CubeFileContext* c) { return c != nullptr && c->positionCounts == nullptr; }
bool qovrcbfNeedInitCtxNSamples(const CubeFileContext* c) { return c != nullptr && c->sampleCounts == nullptr; }

QovStatus InitCubeFileCtxNumPos(QovrskPrivate* q, CubeFileContext* c, int32_t cube) {
    if (!qovrcbfNeedInitCtxNPos(c)) return QOV_OK;
    if (q == nullptr || q->threads == nullptr) return kFailed;
    auto* counts = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(c->T)));
    if (counts == nullptr) return kNoMemory;
    for (int32_t t = 0; t < c->T && t < q->threadCount; ++t) {
        const ThreadCtx* x = q->threads[t];
        counts[t] = x != nullptr && x->cubeRowCount != nullptr ? x->cubeRowCount[cube] : 0;
    }
    const int32_t B = q->cubes != nullptr ? q->cubes[cube].positions : 0;
    const QovStatus st = qovrcbfInitPosInfo(c, counts, q->shape.baseCells != 0 ? B : 0);
    c->pool->free(c->pool, counts);
    return st;
}

QovStatus InitCubeFileCtxNumSamples(QovrskPrivate* q, CubeFileContext* c, int32_t m, int32_t) {
    if (c == nullptr) return TWVS4_DBLK_NOT_AVAIL;
    if (!qovrcbfNeedInitCtxNSamples(c)) return qovrcbfInitSampleInfo(c, nullptr, m);
    if (q == nullptr || q->threads == nullptr) return kFailed;
    auto* counts = static_cast<int32_t*>(poolAlloc(c, 4ull * static_cast<uint64_t>(c->T)));
    if (counts == nullptr) return kNoMemory;
    for (int32_t t = 0; t < c->T && t < q->threadCount; ++t) {
        const ThreadCtx* x = q->threads[t];
        counts[t] = x != nullptr && x->stateBlock != nullptr ? x->stateCount : 0;
    }
    const QovStatus st = qovrcbfInitSampleInfo(c, counts, m);
    c->pool->free(c->pool, counts);
    return st;
}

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

int64_t qovrcfbCalcPriceValuesOffset(int64_t N, int32_t baseCells, int64_t b) {
    const int64_t c = N > 0 ? (N + 7) / 8 * 8 : 0;
    if (baseCells != 0) return c + 8 * b + 16;
    if (N <= 0) return c + 8;
    return 2 * c + 8;
}

/* ============================================================= Headers */

namespace {

/* A byte map of n bytes and zeros up to the next multiple of 8 (all zeros without one). */
void putMap(CbfWriter* w, const uint8_t* map, int64_t n) {
    if (n <= 0) return;
    w->arrayBytes = 0;
    cbfPut(w, map, static_cast<uint64_t>(n));
    cbfPadArray(w, 8);
}

QovStatus pricesHeader(CubeFileContext* c) {
    const CbfPriceDetails* d = detailsOf<CbfPriceDetails>(c, DBLK_PRICES);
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
    c->kindBytes[DBLK_PRICES] = c->sliceBytes[CBF_SLICE_PRICES];
    return QOV_OK;
}

QovStatus schemasHeader(CubeFileContext* c) {
    const CbfSchema* s = detailsOf<CbfSchema>(c, DBLK_SCHEMAS);
    if (c->files[CBF_SLICE_SCHEMAS] == nullptr || s == nullptr) return QOV_OK;
    c->sliceBytes[CBF_SLICE_SCHEMAS] = 0;
    CbfWriter w;
    openWriter(&w, c, CBF_SLICE_SCHEMAS);
    cbfPut(&w, s->name, 32);
    cbfI32(&w, s->K);
    cbfI32(&w, s->R);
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
    if (c->headerReady[slice] == 0) return TWVS4_DBLK_NO_WRITE;
    const int64_t rule = CBF_SLICES[slice].headerRule;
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
    if (kind == DBLK_SCHEMAS && c != nullptr) {
        const CbfSchema* s = detailsOf<CbfSchema>(c, DBLK_SCHEMAS);
        if (c->files[CBF_SLICE_SCHEMAS] == nullptr || s == nullptr) return QOV_OK;
        CbfWriter w;
        openWriter(&w, c, CBF_SLICE_SCHEMAS);
        cbfPut(&w, s->currentName, 33);
        const int32_t col = s->current;
        if (col >= 0 && col < s->K && s->types[col] == 1) cbfPadSlice(&w, 8);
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
    if (length < 0 || (length > 0 && data == nullptr)) return TWVS4_DBLK_WRITE_ERR;
    d->rowsAppended = 1;
    /* a row goes to the file in one write, past the stage */
    CbfWriter w;
    openWriter(&w, c, d->slice);
    count(&w, static_cast<uint64_t>(length));
    writeOut(&w, data, static_cast<uint64_t>(length));
    c->kindBytes[kind] += static_cast<uint64_t>(length);
    return w.lastFailure;
}

namespace {

/* Finish the file's pending writes and take its length; the completing operation's status. */
QovStatus completeFile(QovIoeFile* f, int64_t* length) {
    *length = 0;
    QovStatus st = f->flush != nullptr ? f->flush(f) : QOV_OK;
    if (st != QOV_OK) return st;
    st = f->size(f, length);
    return st;
}

}  // namespace

QovStatus qovrcbfCopyFileToCube(CubeFileContext* c, int32_t kind, QovIoeFile* f, uint8_t* buf, int32_t size) {
    if (f == nullptr || c == nullptr || buf == nullptr || size <= 0) return QOV_OK;
    int64_t length = 0;
    const QovStatus done = completeFile(f, &length);
    if (done != QOV_OK || length <= 0) return done;
    int64_t at = 0;
    while (at < length) {
        const int64_t want = length - at < size ? length - at : size;
        int64_t got = 0;
        const QovStatus rd = f->readAt(f, at, buf, want, &got);
        if (got <= 0) return rd != QOV_OK ? rd : TWVS4_DBLK_UTILRD_ERR;
        const QovStatus wr = qovrcbfWriteRow(c, kind, buf, got);
        if (wr != QOV_OK) return wr;
        at += got;
    }
    return QOV_OK;
}

/* ============================================================ Blocks */

namespace {

/*
** Copies utility file f from its start through buf (piece bytes): all of
** it, or its first limit bytes when limit is not negative and the file is
** longer (rows rewritten shorter leave a stale end behind them);
** TWVS4_DBLK_UTILRD_ERR when a read fails or gives nothing early.
*/
QovStatus copyUtility(CbfWriter* w, QovIoeFile* f, uint8_t* buf, int64_t piece, int64_t limit = -1) {
    int64_t length = 0;
    if (completeFile(f, &length) != QOV_OK) return TWVS4_DBLK_UTILRD_ERR;
    if (limit >= 0 && length > limit) length = limit;
    for (int64_t at = 0; at < length;) {
        const int64_t want = length - at < piece ? length - at : piece;
        int64_t got = 0;
        f->readAt(f, at, buf, want, &got);
        if (got <= 0) return TWVS4_DBLK_UTILRD_ERR;
        cbfPut(w, buf, static_cast<uint64_t>(got));
        at += got;
    }
    return QOV_OK;
}

QovStatus writtenStatus(const CbfWriter* w, uint64_t failedBefore) {
    return *w->failed != failedBefore ? TWVS4_DBLK_WRITE_ERR : QOV_OK;
}

QovStatus pricesBody(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const CbfPriceDetails* d = static_cast<const CbfPriceDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const int64_t N = d->N > 0 ? d->N : 0;
    if (d->baseCells != 0) {
        const int32_t K = d->K > 0 ? d->K : 0;
        int64_t H = 0;
        if (desc->rowsAppended == 0)
            for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) cbfPut(w, b->values, 8 * c->V);
        for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) cbfPut(w, b->keys, 4ull * static_cast<uint64_t>(K));
        for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) cbfPut(w, b->record, 24);
        for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) {
            cbfI32(w, b->subCount);
            H += b->subCount > 0 ? b->subCount : 0;
        }
        for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next) cbfI32(w, b->extra);
        /* the sub-entries only when every cell gives one per position: a cell without them writes none at all */
        bool subs = c->X != -1;
        for (const CbfBaseCell* b = d->cells; subs && b != nullptr; b = b->next) subs = b->subCount <= 0 || b->subs != nullptr;
        cbfI32(w, subs ? c->X : -1);
        if (subs) {
            cbfPadOffset(w, 8);
            for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next)
                for (int32_t s = 0; s < b->subCount; ++s) cbfPut(w, b->subs[s].values, 8 * c->W);
            for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next)
                for (int32_t s = 0; s < b->subCount; ++s) cbfI32(w, b->subs[s].first);
            for (const CbfBaseCell* b = d->cells; b != nullptr; b = b->next)
                for (int32_t s = 0; s < b->subCount; ++s) cbfI32(w, b->subs[s].second);
        }
        cbfFlush(w);
        c->kindBytes[DBLK_PRICES] = c->sliceBytes[CBF_SLICE_PRICES];
        return writtenStatus(w, failedBefore);
    }
    if (desc->rowsAppended != 0 || d->sources == nullptr) return QOV_OK;
    for (int32_t i = 0; i < c->T; ++i) {
        const CbfPriceSource& s = d->sources[i];
        const int64_t L = d->table[i].length > 0 ? d->table[i].length : 0;
        if (s.kind == 0) {
            if (s.file == nullptr) return TWVS4_DBLK_UTILRD_ERR;
            /* whole rows at a time: the thread's row buffer, or a transfer buffer of about 1 MiB */
            uint8_t* buf = reinterpret_cast<uint8_t*>(s.rows);
            int64_t piece = L > 0 ? 8 * L : 8096;
            const bool own = buf == nullptr || piece < kTransfer;
            if (own) {
                piece = piece < kTransfer ? kTransfer / piece * piece : piece;
                buf = static_cast<uint8_t*>(c->pool->alloc(c->pool, static_cast<uint64_t>(piece), 0));
            }
            if (buf == nullptr) return TWVS4_CBFL_NO_MEM;
            cbfFlush(w);
            /* the thread's rows, N of them at most: a file whose rows were rewritten shorter is longer */
            const int64_t rows = s.held >= 0 && s.held < N ? s.held : N;
            const QovStatus st = copyUtility(w, s.file, buf, piece, rows * L * 8);
            if (own) c->pool->free(c->pool, buf);
            if (st != QOV_OK) return st;
        } else if (s.kind == 1) {
            const int64_t held = s.held >= 0 && s.held < N ? s.held : N;
            if (s.rows == nullptr && held * L > 0) return kFailed;
            cbfPut(w, s.rows, 8ull * static_cast<uint64_t>(held * L));
            cbfPut(w, nullptr, 8ull * static_cast<uint64_t>((N - held) * L));
        } else if (s.kind == 2) {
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
    const int64_t n = qovrskccWriteToGrid(c->classVars, w);
    if (n < 0) return TWVS4_DBLK_WRITE_ERR;
    c->kindBytes[DBLK_CC_REZU] = static_cast<uint64_t>(n) + 8;
    return QOV_OK;
}

/* The 8-byte length field of a block starting at the writer's append position: its file offset. */
int64_t lengthField(CbfWriter* w) {
    cbfFlush(w);
    const int64_t at = *w->appendAt;
    cbfF64(w, 0.0);
    return at;
}

void patchLength(CbfWriter* w, int64_t at, uint64_t after) {
    const double length = static_cast<double>(after);
    cbfPatch(w, at, &length, 8);
}

QovStatus cptysBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfCptyDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const int64_t at = lengthField(w);
    cbfI32(w, d->J);
    cbfI32(w, d->E);
    if (d->J > 0) {
        const uint64_t Z = static_cast<uint64_t>(d->Z > 0 ? d->Z : 0);
        cbfI32(w, d->Z);
        cbfI32(w, 0);
        w->arrayBytes = 0;
        if (d->index != nullptr) {
            auto* marks = static_cast<uint8_t*>(poolAlloc(c, static_cast<uint64_t>(d->J)));
            if (marks == nullptr) return kNoMemory;
            for (int32_t k = 0; k < d->indexCount; ++k) {
                const int32_t r = d->index[k];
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
        const uint64_t S = d->S > 0 ? static_cast<uint64_t>(d->S) : 0;
        for (int32_t i = 0; S > 0 && i < c->T; ++i) {
            const uint64_t P = c->sampleCounts != nullptr ? static_cast<uint64_t>(c->sampleCounts[i]) : 0;
            const uint64_t bytes = static_cast<uint64_t>(d->E) * (static_cast<uint64_t>(c->m) * P + 1) * S;
            const CbfSection* s = d->sections != nullptr ? &d->sections[i] : nullptr;
            if (s == nullptr) return kFailed;
            if (s->kind == 0) {
                uint8_t buf[1024];
                cbfFlush(w);
                if (s->file == nullptr || copyUtility(w, s->file, buf, sizeof buf) != QOV_OK) return TWVS4_DBLK_UTILRD_ERR;
            } else if (s->kind == 1) {
                cbfPut(w, s->bytes, bytes);
            } else {
                return kFailed;
            }
        }
    }
    patchLength(w, at, w->blockBytes - 8);
    cbfFlush(w);
    c->kindBytes[DBLK_CPTYS] = w->blockBytes;
    return writtenStatus(w, failedBefore);
}

QovStatus mitigationBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfMitigationDetails*>(desc->details);
    const uint64_t failedBefore = *w->failed;
    const int64_t at = lengthField(w);
    cbfI32(w, d->A);
    cbfI32(w, d->M);
    if (d->M > 0) {
        const uint64_t Z = static_cast<uint64_t>(d->Z > 0 ? d->Z : 0);
        cbfI32(w, d->Z);
        cbfI32(w, 0);
        w->arrayBytes = 0;
        cbfPut(w, d->rows, static_cast<uint64_t>(d->M) * Z);
        if (c->mitigationPerRow != 0) {
            cbfPadArray(w, 4);
            w->arrayBytes = 0;
            cbfPut(w, d->perRow, 4ull * static_cast<uint64_t>(d->M));
        }
        cbfPadArray(w, 8);
        const int32_t n = d->trailing != nullptr ? d->M : 0;
        cbfI32(w, n);
        cbfPut(w, d->trailing, 4ull * static_cast<uint64_t>(n));
    }
    patchLength(w, at, w->blockBytes - 8);
    cbfFlush(w);
    c->kindBytes[DBLK_MITIGATION] = w->blockBytes;
    return writtenStatus(w, failedBefore);
}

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
    for (int32_t t = 0; t < c->T && c->sampleCounts != nullptr; ++t) total += static_cast<int64_t>(c->m) * c->sampleCounts[t];
    cbfI32(w, d->S);
    cbfI32(w, static_cast<int32_t>(total + 1));
    cbfI32(w, 0);
    cbfI32(w, 0);
    cbfPut(w, d->base, 8 * S);
    for (int32_t t = 0; t < c->T && c->sampleCounts != nullptr; ++t) {
        const uint64_t n = static_cast<uint64_t>(c->m) * static_cast<uint64_t>(c->sampleCounts[t]);
        const double* block = d->threads != nullptr ? d->threads[t] : nullptr;
        if (block == nullptr && n > 0) return kFailed;
        cbfPut(w, block, 8 * S * n);
    }
    cbfFlush(w);
    c->kindBytes[DBLK_STATES] = w->blockBytes;
    return writtenStatus(w, failedBefore);
}

void pad4(CbfWriter* w) { cbfPadOffset(w, 4); }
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
        cbfFlush(w);
        const int64_t reserved = *w->appendAt;
        cbfU64(w, 0);
        for (int32_t v : {x.P, x.G, x.third, x.Y, x.F}) i32a(w, v);
        i32a(w, x.textCount);
        for (int32_t s = 0; s < x.textCount; ++s) {
            const char* text = x.texts != nullptr && x.texts[s] != nullptr ? x.texts[s] : "";
            const int32_t len = static_cast<int32_t>(strlen(text)) + 1;
            i32a(w, len);
            cbfPut(w, text, static_cast<uint64_t>(len));
        }
        i32a(w, x.flag);
        if (x.flag != 0) {
            i32a(w, x.k);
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
                cbfPut(w, x.entries != nullptr ? x.entries[e].bytes : nullptr, static_cast<uint64_t>(x.z > 0 ? x.z : 0));
                i32a(w, x.entries != nullptr ? x.entries[e].c : 0);
            }
        }
        if (x.P > 0) {
            cbfPadOffset(w, 8);
            if (x.positionFile != nullptr) {
                uint8_t buf[1024];
                cbfFlush(w);
                if (copyUtility(w, x.positionFile, buf, sizeof buf) != QOV_OK) return TWVS4_DBLK_UTILRD_ERR;
            } else {
                const uint64_t vbytes = x.G == 0 || x.G == 1 ? 16 : 8;
                for (int32_t p = 0; p < x.P && x.positions != nullptr; ++p) {
                    const CbfScenCfPosition& r = x.positions[p];
                    const uint64_t F = static_cast<uint64_t>(x.F > 0 ? x.F : 0), n = static_cast<uint64_t>(r.c > 0 ? r.c : 0);
                    i32a(w, r.c);
                    cbfPut(w, r.keys, 4 * F);
                    cbfPut(w, r.keys2, 4 * F);
                    cbfPut(w, r.ints, 4 * n);
                    cbfPadOffset(w, 8);
                    cbfPut(w, r.values, vbytes * n);
                }
            }
            cbfPut(w, x.trailing, static_cast<uint64_t>(x.P) * static_cast<uint64_t>(x.Y > 0 ? x.Y : 0));
        }
        const uint64_t zero = 0;
        cbfPatch(w, reserved, &zero, 8);
    }
    cbfPadOffset(w, 8);
    patchLength(w, at, w->blockBytes - 8);
    cbfFlush(w);
    c->kindBytes[DBLK_SCEN_CF] = w->blockBytes;
    return writtenStatus(w, failedBefore);
}

bool inStatement(const CubeFileContext* c, int32_t h) {
    for (int32_t k = 0; k < c->horizonCount; ++k)
        if (c->horizons[k] == h) return true;
    return false;
}

/* The horizons of s that the result keeps (their indexes among the scenario's), and their count. */
int32_t keptHorizons(const CubeFileContext* c, const CbfResultScenario* s, bool extra, int32_t* kept) {
    int32_t G = 0;
    for (int32_t h = 0; h < s->horizonCount; ++h)
        if (!extra || c->horizonCount == 0 || inStatement(c, s->horizons[h])) kept[G++] = h;
    return G;
}

QovStatus oneResult(CubeFileContext* c, const CbfResult* r, bool extra, int32_t V, CbfWriter* w) {
    const CbfPosDetails* pos = detailsOf<CbfPosDetails>(c, DBLK_POSITIONS);
    const bool base = c->baseCells != 0;
    const uint64_t Vd = static_cast<uint64_t>(V > 0 ? V : 0);
    int32_t H = 0, maxD = 0;
    for (const CbfResultScenario* s = r->scenarios; s != nullptr; s = s->next) maxD = s->horizonCount > maxD ? s->horizonCount : maxD;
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
        if (P <= 0) continue;
        const CbfResultThread* t = r->threads != nullptr ? &r->threads[i] : nullptr;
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
        const uint64_t Dp = static_cast<uint64_t>(s->horizonCount);
        cbfPut(w, s->name, 32);
        cbfPut(w, s->second, 32);
        i32a(w, s->before);
        i32a(w, G);
        for (int32_t g = 0; g < G; ++g) cbfI32(w, s->horizons[kept[g]]);
        cbfPadOffset(w, 8);
        for (int32_t g = 0; g < G; ++g) cbfPut(w, s->values != nullptr ? s->values + static_cast<uint64_t>(kept[g]) * Vd : nullptr, 8 * Vd);
        const int32_t parts = base ? (c->B > 0 ? 1 : 0) : c->T;
        for (int32_t i = 0; i < parts && st == QOV_OK; ++i) {
            const int32_t P = base ? c->B : (c->positionCounts != nullptr ? c->positionCounts[i] : 0);
            if (P <= 0) continue;
            const int32_t Q = base ? c->B : (pos != nullptr ? pos->counts[i] : 0);
            const CbfScenarioThread* t = base ? s->baseCells : (s->threads != nullptr ? &s->threads[i] : nullptr);
            const uint64_t X = t != nullptr ? t->count : 0;
            if (static_cast<uint64_t>(Q > 0 ? Q : 0) * Dp == 0) {
                st = TWVS4_DBLK_WRITE_ERR;
                break;
            }
            const uint64_t wbytes = 8 * (X / (static_cast<uint64_t>(Q) * Dp));
            cbfPadOffset(w, 8);
            cbfU64(w, extra ? static_cast<uint64_t>(G) * (X / Dp) : X);
            for (int32_t q = 0; q < Q; ++q)
                for (int32_t g = 0; g < G; ++g)
                    cbfPut(w, t != nullptr && t->values != nullptr ? t->values + (static_cast<uint64_t>(q) * Dp + static_cast<uint64_t>(kept[g])) * wbytes : nullptr, wbytes);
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
    for (const CbfResult* r = d->list; r != nullptr && st == QOV_OK; r = r->next) st = oneResult(c, r, false, d->V, w);
    if (st == QOV_OK && d->extra != nullptr) st = oneResult(c, d->extra, true, d->V, w);
    cbfFlush(w);
    c->kindBytes[DBLK_RESULTS] = w->blockBytes;
    return st != QOV_OK ? st : writtenStatus(w, failedBefore);
}

QovStatus parametersBlock(CubeFileContext* c, DataBlockDesc* desc, CbfWriter* w) {
    const auto* d = static_cast<const CbfParametersDetails*>(desc->details);
    if (d->method != 10) return QOV_OK;
    const uint64_t failedBefore = *w->failed;
    const int32_t n = d->n > 0 ? d->n : 0;
    /* the count words are int32: a matrix beyond them cannot be written */
    const int64_t packed = static_cast<int64_t>(n) * (static_cast<int64_t>(n) + 1) / 2;
    if (d->matrix != nullptr && packed > INT32_MAX) return TWVS4_DBLK_NO_WRITE;
    const int32_t counts[3] = {d->matrix != nullptr ? static_cast<int32_t>(packed) : 0, d->first != nullptr ? n : 0,
                               d->second != nullptr ? n : 0};
    const double* arrays[3] = {d->matrix, d->first, d->second};
    for (int32_t k = 0; k < 3; ++k) {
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
    w->blockBytes = 0;
    if (kind == DBLK_CC_REZU) return c->classVars != nullptr ? ccRezuBlock(c, w) : QOV_OK;
    if (d->details == nullptr) return QOV_OK;
    switch (kind) {
        case DBLK_PRICES:
            w->blockBytes = c->kindBytes[DBLK_PRICES];
            return pricesBody(c, d, w);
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
    if (c->journal == nullptr) return;
    qovlStatusToJnl(c->journal, QOV_LVL_ERROR, TWVS4_DBLK_TYPE_WRITE_ERR, c->node, DB_NAMES[kind].length, DB_NAMES[kind].name);
    qovlStatusToJnl(c->journal, QOV_LVL_ERROR, st);
}

}  // namespace

QovStatus qovrcbfWriteCubeFile(CubeFileContext* c, int32_t slice) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT) return TWVS4_DBLK_NO_WRITE;
    if (c->files[slice] == nullptr) return QOV_OK;
    const CubeSliceRow& row = CBF_SLICES[slice];
    CbfWriter w;
    openWriter(&w, c, slice);
    for (int32_t i = 0; i < row.blockCount; ++i) {
        const int32_t kind = row.blocks[i];
        const QovStatus st = writeBlock(c, kind, &w);
        cbfFlush(&w);
        if (st == QOV_OK) continue;
        if (st != TWVS4_DBLK_NOT_AVAIL) journalFailure(c, kind, st);
        return st;
    }
    if (c->failedWrites[slice] != 0) {
        journalFailure(c, row.blocks[0], TWVS4_DBLK_WRITE_ERR);
        return TWVS4_DBLK_WRITE_ERR;
    }
    return QOV_OK;
}

uint64_t qovrcbfGetSliceSize(const CubeFileContext* c, int32_t slice) {
    return c != nullptr && slice >= 0 && slice < CBF_SLICE_COUNT ? c->sliceBytes[slice] : 0;
}

uint64_t qovrcbfGetDBlkSize(const CubeFileContext* c, int32_t kind) {
    return c != nullptr && kind >= 0 && kind < CBF_KIND_COUNT ? c->kindBytes[kind] : 0;
}
