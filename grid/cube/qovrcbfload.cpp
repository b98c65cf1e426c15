/*
** Reading a cube file: slice images set up per partition, the queries
** and accessors of the parsed records, and the class-variable map iterator.
** The block parsers and the loads are in qovrcbfload_parse. Queries,
** stress runs and the level-key code of the worker query engine call it.
*/
#include <cstring>

#include "grid/cube/qovrcbfload_internal.h"
#include "grid/cube/qovrcubefile.h"

using namespace qovrcbfload;

namespace qovrcbfload {

/* The descriptor of kind for reading (the look-up rule of the context's partitions). */
QovStatus lookUp(const CubeFileContext* c, int32_t kind, DataBlockDesc** out) {
    *out = nullptr;
    // The range test runs before kind indexes the blocks array, and out is already null, so a
    // failed look-up never leaves an old descriptor behind.
    if (c == nullptr || kind < 0 || kind >= CBF_KIND_COUNT) return TWVS4_DBLK_NOT_AVAIL;
    // Until setUp has seen a level, price, position or result slice, partitioned stays 0 and just
    // the market states and the parameters can be looked up.
    if (c->partitioned <= 0 && kind != DBLK_STATES && kind != DBLK_PARAMETERS) return TWVS4_DBLK_NOT_AVAIL;
    *out = c->blocks[kind];
    return *out != nullptr ? QOV_OK : TWVS4_DBLK_NOT_AVAIL;
}

}  // namespace qovrcbfload

namespace {

/* The parsed record of a loaded kind in a partition, with the status of the look-up. */
const void* recordOf(const CubeFileContext* c, int32_t kind, int32_t partition, QovStatus* st) {
    // The tests are chained through s, so the first failure is the one reported and the later
    // tests, which read d, are skipped once the look-up has failed.
    DataBlockDesc* d = nullptr;
    QovStatus s = lookUp(c, kind, &d);
    const void* rec = nullptr;
    if (s == QOV_OK && d->loaded == 0) s = TWVS4_CBFL_NOT_LOADED;
    // Valid partitions run from 0 to partitions - 1; this bound must hold before parsed is
    // indexed.
    if (s == QOV_OK && (partition < 0 || partition >= d->partitions)) s = TWVS4_DBLK_NOT_AVAIL;
    if (s == QOV_OK) rec = d->parsed[partition];
    if (st != nullptr) *st = s;
    return rec;
}

// Gives each block kind of the slice a descriptor holding the images. Arguments that name no slice
// or bring no images change nothing and still return QOV_OK, so the status does not prove that a
// slice was set up.
QovStatus setUp(CubeFileContext* c, int32_t slice, int32_t n, const CbfImage* images, bool replace) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT || n <= 0 || images == nullptr) return QOV_OK;
    const CubeSliceRow& row = CBF_SLICES[slice];
    for (int32_t i = 0; i < row.blockCount; ++i) {
        const int32_t kind = row.blocks[i];
        DataBlockDesc* d = c->blocks[kind];
        // Without replace a kind that already has a descriptor keeps its images and its loaded
        // records.
        if (d != nullptr && !replace) continue;
        if (d == nullptr) {
            d = zarray<DataBlockDesc>(c, 1);
            if (d == nullptr) return TWVS4_CBFL_NO_MEM;
            d->kind = kind;
            d->slice = slice;
            c->blocks[kind] = d;
        }
        // The array of images is copied, so the caller may drop its own, but the bytes are shared
        // and must stay mapped while the parsed records are used.
        auto* copy = zarray<CbfImage>(c, static_cast<uint64_t>(n));
        auto* parsed = zarray<void*>(c, static_cast<uint64_t>(n));
        auto* consumed = zarray<uint64_t>(c, static_cast<uint64_t>(n));
        // All three arrays are had before the descriptor is touched: on failure a replaced
        // descriptor keeps its old images, and a new one stays at 0 partitions.
        if (copy == nullptr || parsed == nullptr || consumed == nullptr) return TWVS4_CBFL_NO_MEM;
        memcpy(copy, images, sizeof(CbfImage) * static_cast<uint64_t>(n));
        d->images = copy;
        d->parsed = parsed;
        d->consumedPer = consumed;
        d->partitions = n;
        // New images have not been parsed, so the kind has to be loaded again before recordOf
        // hands out its records.
        d->loaded = 0;
    }
    // Setting up one of these slices opens the other kinds to lookUp; nothing here sets the flag
    // back to 0.
    if (slice == CBF_SLICE_LEVELS || slice == CBF_SLICE_PRICES || slice == CBF_SLICE_POSITIONS ||
        slice == CBF_SLICE_RESULTS)
        c->partitioned = 1;
    return QOV_OK;
}

}  // namespace

/* ============================================================ Set-up */

QovStatus qovrcbfInitSlice(CubeFileContext* c, int32_t slice, int32_t n, const CbfImage* images) {
    return setUp(c, slice, n, images, false);
}

QovStatus qovrcbfSetSliceFileHandleRead(CubeFileContext* c, int32_t slice, int32_t n, const CbfImage* images) {
    return setUp(c, slice, n, images, true);
}

void qovrcbfSetWriterThreads(CubeFileContext* c, int32_t T) {
    // A value of 0 or less turns off the thread check in qovrcbfLoadDBlkType; a positive one must
    // equal the context's T for a load to go on.
    if (c != nullptr) c->writerT = T;
}

// The name appears in the error lines of the block loads. A null or empty name clears the stored
// one.
QovStatus qovrcbfSetSliceName(CubeFileContext* c, int32_t slice, const char* name) {
    if (c == nullptr || slice < 0 || slice >= CBF_SLICE_COUNT) return QOV_OK;
    if (c->sliceNames[slice] != nullptr) c->pool->free(c->pool, const_cast<char*>(c->sliceNames[slice]));
    c->sliceNames[slice] = nullptr;
    const size_t n = name != nullptr ? strlen(name) : 0;
    if (n == 0) return QOV_OK;
    // One byte more than the text is allocated zeroed, and that byte is the terminator, so the
    // copy below moves just n bytes.
    auto* copy = static_cast<char*>(zalloc(c, n + 1));
    if (copy == nullptr) return TWVS4_CBFL_NO_MEM;
    memcpy(copy, name, n);
    c->sliceNames[slice] = copy;
    return QOV_OK;
}

/* ============================================================ Queries */

bool qovrcbfIsDBlkLoaded(const CubeFileContext* c, int32_t kind) {
    // This reads the blocks array directly and does not apply lookUp's partition rule.
    return c != nullptr && kind >= 0 && kind < CBF_KIND_COUNT && c->blocks[kind] != nullptr &&
           c->blocks[kind]->loaded != 0;
}

bool qovrcbfIsDBlkAvailToLoad(const CubeFileContext* c, int32_t kind) {
    // A descriptor alone is not enough: it must hold at least one partition's image.
    return c != nullptr && kind >= 0 && kind < CBF_KIND_COUNT && c->blocks[kind] != nullptr &&
           c->blocks[kind]->partitions > 0;
}

bool qovrcbfHasPartitions(const CubeFileContext* c) { return c != nullptr && c->partitioned > 0; }

int32_t qovrcbfGetNumDBlkParts(const CubeFileContext* c, int32_t kind) {
    // The count is 0 until the kind is loaded, even when its images are already set up.
    return qovrcbfIsDBlkLoaded(c, kind) ? c->blocks[kind]->partitions : 0;
}

bool qovrcbfHasBasecells(const CubeFileContext* c) { return qovrcbfIsDBlkLoaded(c, DBLK_PRICES) && c->baseCells != 0; }

QovStatus qovrcbfGetDBlk(const CubeFileContext* c, int32_t kind, DataBlockDesc** out) {
    // The descriptor may belong to a kind that is set up but not loaded; a caller that wants
    // parsed data must test loaded itself.
    DataBlockDesc* d = nullptr;
    const QovStatus st = lookUp(c, kind, &d);
    if (out != nullptr) *out = d;
    return st;
}

/* ============================================================ Access */

const CbfPricesRec* qovrcbfGetPrices(const CubeFileContext* c, int32_t partition, QovStatus* st) {
    return static_cast<const CbfPricesRec*>(recordOf(c, DBLK_PRICES, partition, st));
}
QovStatus qovrcbfGetBasecells(const CubeFileContext* c, int32_t partition, CbfBasecells* out) {
    if (out == nullptr) return 0x803FC009u;
    *out = CbfBasecells{};
    QovStatus st = QOV_OK;
    const auto* x = static_cast<const CbfPricesRec*>(recordOf(c, DBLK_PRICES, partition, &st));
    // A cube without base cells returns QOV_OK here with out all zero, so callers must look at the
    // contents of out as well as the status.
    if (x == nullptr || c->baseCells == 0) return st;
    // One count of the record fills both N and N2. The pointers set below are borrowed from the
    // record, while V and W are the sizes the context was given for the price load.
    out->N = out->N2 = x->N;
    out->map = x->map;
    out->V = c->V;
    out->W = c->W;
    out->entries = x->entries;
    out->cellValues = x->cellValues;
    out->keys = x->keys;
    out->records = x->records;
    out->subCounts = x->subCounts;
    out->extras = x->extras;
    out->K = x->K;
    out->H = x->H;
    out->subValues = x->subValues;
    out->subFirst = x->subFirst;
    out->subSecond = x->subSecond;
    return QOV_OK;
}
QovStatus qovrcbfGetPosCurrencies(const CubeFileContext* c, int32_t* count, const uint8_t** codes,
                                  const uint8_t** values) {
    if (count == nullptr || codes == nullptr || values == nullptr) return 0x803FC009u;
    *count = 0;
    *codes = *values = nullptr;
    QovStatus st = QOV_OK;
    // Currencies are taken from partition 0. parsePositions fills them for versions below 39, so a
    // later file gives QOV_OK with a count of 0.
    const auto* x = static_cast<const CbfPositionsRec*>(recordOf(c, DBLK_POSITIONS, 0, &st));
    if (x == nullptr || x->currencyCount <= 0 || x->currencyCodes == nullptr || x->currencyValues == nullptr) return st;
    *count = x->currencyCount;
    *codes = x->currencyCodes;
    *values = x->currencyValues;
    return QOV_OK;
}
const CbfLevelKeysRec* qovrcbfGetLevelKeys(const CubeFileContext* c, int32_t partition, QovStatus* st) {
    return static_cast<const CbfLevelKeysRec*>(recordOf(c, DBLK_LEVEL_KEYS, partition, st));
}
const CbfCptysRec* qovrcbfGetCounterparties(const CubeFileContext* c, int32_t partition, QovStatus* st) {
    return static_cast<const CbfCptysRec*>(recordOf(c, DBLK_CPTYS, partition, st));
}
const CbfPositionsRec* qovrcbfGetPositions(const CubeFileContext* c, int32_t partition, QovStatus* st) {
    return static_cast<const CbfPositionsRec*>(recordOf(c, DBLK_POSITIONS, partition, st));
}
const CbfMitigationRec* qovrcbfGetMitigations(const CubeFileContext* c, QovStatus* st) {
    return static_cast<const CbfMitigationRec*>(recordOf(c, DBLK_MITIGATION, 0, st));
}
const CbfScenCfRec* qovrcbfGetScenCFObjects(const CubeFileContext* c, QovStatus* st) {
    return static_cast<const CbfScenCfRec*>(recordOf(c, DBLK_SCEN_CF, 0, st));
}
// Unlike the other accessors this one takes no partition: it searches for the first partition that
// holds a record.
const CbfStatesRec* qovrcbfGetMktStates(const CubeFileContext* c, QovStatus* st) {
    DataBlockDesc* d = nullptr;
    QovStatus s = lookUp(c, DBLK_STATES, &d);
    const CbfStatesRec* rec = nullptr;
    if (s == QOV_OK && d->loaded == 0) s = TWVS4_CBFL_NOT_LOADED;
    // The status is tested before d is read, because d is null when the look-up failed.
    for (int32_t p = 0; s == QOV_OK && rec == nullptr && p < d->partitions; ++p)
        rec = static_cast<const CbfStatesRec*>(d->parsed[p]);
    if (st != nullptr) *st = s;
    return rec;
}
const CbfResultRec* qovrcbfGetResults(const CubeFileContext* c, QovStatus* st) {
    const auto* x = static_cast<const CbfResultsRec*>(recordOf(c, DBLK_RESULTS, 0, st));
    // The results form a linked list in file order; the caller follows next from this first one. A
    // loaded block without results gives null with QOV_OK.
    return x != nullptr ? x->first : nullptr;
}
int32_t qovrcbfGetResultsWidth(const CubeFileContext* c) {
    const auto* x = static_cast<const CbfResultsRec*>(recordOf(c, DBLK_RESULTS, 0, nullptr));
    return x != nullptr && x->V > 0 ? x->V : 0;
}
const CbfSchemaRec* qovrcbfGetSchema(const CubeFileContext* c, QovStatus* st) {
    return static_cast<const CbfSchemaRec*>(recordOf(c, DBLK_SCHEMAS, 0, st));
}

CbfParametersRec qovrcbfGetParameters(const CubeFileContext* c) {
    // Without loaded parameters the caller gets empty arrays and a scalar of 1.0. The result is a
    // copy, but its array pointers still lead into the mapped image.
    CbfParametersRec out{};
    out.scalar = 1.0;
    if (const auto* x = static_cast<const CbfParametersRec*>(recordOf(c, DBLK_PARAMETERS, 0, nullptr))) out = *x;
    return out;
}

QovStatus qovrcbfGetCcRezuByVari(const CubeFileContext* c, int32_t j, int32_t* n, const uint8_t** values,
                                 int32_t* width) {
    QovStatus st = QOV_OK;
    const auto* x = static_cast<const CbfCcRezuRec*>(recordOf(c, DBLK_CC_REZU, 0, &st));
    // A variable j outside the record gives zero count, null values and zero width, while the
    // status stays that of the look-up, which can be QOV_OK.
    const bool ok = x != nullptr && j >= 0 && j < x->K;
    if (n != nullptr) *n = ok ? x->counts[j] : 0;
    if (values != nullptr) *values = ok ? x->values[j] : nullptr;
    if (width != nullptr) *width = ok ? c->valueWidths[j] : 0;
    return st;
}

// Translates a value number of variable j into its system level key. Whatever cannot be translated
// comes back unchanged: with key 7 stored for value 2 the result is 7, and with no key stored it
// is 2.
int32_t qovrcbfGetSysLevKey(const CubeFileContext* c, int32_t j, int32_t partition, int32_t value) {
    const auto* x = static_cast<const CbfCcRezuRec*>(recordOf(c, DBLK_CC_REZU, partition, nullptr));
    if (x == nullptr || j < 0 || j >= x->K || value < 0 || value >= x->counts[j]) return value;
    // The parser fills sysKeys with -1, which means that no key has been set.
    const int32_t key = x->sysKeys[j][value];
    return key == -1 ? value : key;
}

/* ============================================ Class-variable map iterator */

namespace {

const CbfCcRezuRec* partitionRec(const DataBlockDesc* d, int32_t p) {
    return static_cast<const CbfCcRezuRec*>(d->parsed[p]);
}

/* Move it to the first value of j in partition p or a later one; false when none holds one. */
bool settle(CcMapIter* it, int32_t p) {
    // Partitions without values for j are passed over. The iterator is written just when a value
    // is found, so a false result leaves it as it was.
    for (; p < it->desc->partitions; ++p) {
        const CbfCcRezuRec* rec = partitionRec(it->desc, p);
        if (rec != nullptr && rec->counts[it->j] > 0) {
            it->partition = p;
            it->position = 0;
            it->rec = rec;
            it->value = rec->values[it->j];
            return true;
        }
    }
    return false;
}

}  // namespace

QovStatus qovrcbInitCcMapIter(CubeFileContext* c, int32_t j, CcMapIter** out) {
    if (out == nullptr) return TWVS4_CCMAPITER_NOT_AVAIL;
    *out = nullptr;
    // A context without partitions gives QOV_OK and a null iterator, so callers must test the
    // iterator too.
    if (c == nullptr || c->partitioned <= 0) return QOV_OK;
    const DataBlockDesc* d = c->blocks[DBLK_CC_REZU];
    // j is held below levelK because valueWidths and the arrays of each record have levelK
    // entries.
    if (d == nullptr || d->loaded == 0 || j < 0 || j >= c->levelK) return TWVS4_DBLK_NOT_AVAIL;
    auto* it = zarray<CcMapIter>(c, 1);
    if (it == nullptr) return TWVS4_CBFL_NO_MEM;
    // The iterator keeps the pool so that it can be released without the context.
    it->pool = c->pool;
    it->j = j;
    it->width = c->valueWidths[j];
    it->desc = d;
    // A variable with no values in any partition is not an error: the iterator is freed and the
    // caller gets null with QOV_OK.
    if (!settle(it, 0)) {
        c->pool->free(c->pool, it);
        return QOV_OK;
    }
    *out = it;
    return QOV_OK;
}

QovStatus qovrcbCcMapIterNext(CcMapIter* it, int32_t* done) {
    if (it == nullptr) return TWVS4_CCMAPITER_NOT_AVAIL;
    // The step is right within a partition; when the partition is used up, settle replaces value
    // with the start of the next one.
    it->value += it->width;
    ++it->position;
    int32_t end = 0;
    // With 2 values in partition 0 and 1 in partition 1, the first call moves to position 1, the
    // second to partition 1, and the third finds nothing more and sets done to 1.
    if (it->position >= it->rec->counts[it->j] && !settle(it, it->partition + 1)) {
        it->position = 0;
        it->partition = 0;
        end = 1;
    }
    if (done != nullptr) *done = end;
    // The end is told through done and not through the status, which is QOV_OK either way.
    return QOV_OK;
}

QovStatus qovrcbCcMapIterGetValue(const CcMapIter* it, const uint8_t** value) {
    // The pointer leads into the image: width bytes without a terminator.
    if (value != nullptr) *value = it != nullptr ? it->value : nullptr;
    return it != nullptr ? QOV_OK : TWVS4_CCMAPITER_NOT_AVAIL;
}

QovStatus qovrcbCcMapIterSetSysLevKey(CcMapIter* it, int32_t key) {
    if (it == nullptr) return TWVS4_CCMAPITER_NOT_AVAIL;
    // The key goes into the parsed record of the current partition, where qovrcbfGetSysLevKey
    // finds it for the same partition and value number.
    it->rec->sysKeys[it->j][it->position] = key;
    return QOV_OK;
}

void qovrcbReleaseCcMapIter(CcMapIter** it) {
    if (it == nullptr || *it == nullptr) return;
    // The pool is read out first because it is stored in the block being freed. Clearing the
    // caller's pointer afterwards makes a second release do nothing.
    QOVPool* pool = (*it)->pool;
    pool->free(pool, *it);
    *it = nullptr;
}
