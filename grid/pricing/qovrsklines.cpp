/*
** Kind 19: a position whose prices are given rather than priced. The
** stored row of the task (a value row of a LOAD_VALUES run: its leading
** fields, then blocks of P doubles from the compute object's value offset;
** block 0 the base case, block h x Ns + n horizon h of state n, states
** numbered from 1 as the threads' first states are) fills the thread's price row through the task's column map; the
** output variables are processed over the row's position data (a derived
** value such as VALUE from the returned one), the ALLPRICE lines are
** written, and the position is finished like a priced one. With the
** task's position-level flag the position-level method of the row's
** instrument type runs over the base case and every state and horizon
** before their output variables, with the position-level time variables
** and the state's stored block as its mark-to-market vector and as the
** loaded values it reads by name ("LoadVarVals"). Kind 11 runs a
** mitigation row's method over the prices of a pricing pass, kind 25 the
** loaded cubes' mitigation rows over the prices of a stress pass.
*/
#include <algorithm>
#include <cstring>

#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrmit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelcptymit.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrsk.h"
#include "methods/qovrskutil.h"
#include "qovjnl.h"

namespace {

/* Element c of block b of the stored row, the missing value for c < 0 or outside the row. */
double storedValue(const uint8_t* row, int64_t length, int64_t offset, int64_t P, int64_t b, int32_t c, double missing) {
    if (c < 0 || c >= P) return missing;
    const int64_t at = offset + (b * P + c) * 8;
    if (at < 0 || at + 8 > length) return missing;
    double v = 0;
    std::memcpy(&v, row + at, 8);
    return v;
}

/* The position's id in the stored row, for the processor's notes; null when the row has none. */
const char* positionId(const QovrskPrivate* q, const ThreadTask* task, int32_t* length) {
    const PricingProgram* p = q->node != nullptr ? q->node->program : nullptr;
    *length = 0;
    if (p == nullptr || p->valueInstIdOffset < 0 || p->valueInstIdLength <= 0 ||
        p->valueInstIdOffset + p->valueInstIdLength > task->length)
        return nullptr;
    *length = p->valueInstIdLength;
    return static_cast<const char*>(task->data) + p->valueInstIdOffset;
}

/* Output-variable processing of one slice of loaded values; the thread's raw-value and spot cells get its results. */
void processLoaded(ThreadCtx* t, double* values, double* mtm, const char* id, int32_t idLength) {
    QovrskPrivate* q = t->owner;
    t->rawValue = qovrskMissing();
    t->fxSpot = qovrskMissing();
    if (q->outv == nullptr) return;
    OutvProcessArgs a = qovrskOutvArgs(t, values, q->shape.mtmValues > 0 ? mtm : nullptr, TASK_PRICE_LINES);
    a.positionId = id;
    a.positionIdLength = idLength;
    qovrsaOutvProcess(q->outv, &a, 0);
}

/* The position data of the task bound on the thread's slot: the extra row when given, else the stored row. */
QovStatus bindPosition(ThreadCtx* t, const ThreadTask* task) {
    QovrskPrivate* q = t->owner;
    t->positionRow = static_cast<const uint8_t*>(task->extra != nullptr ? task->extra : task->data);
    t->positionRowLength = task->extra != nullptr ? task->extraLength : task->length;
    const DvxApi* api = q->executor != nullptr ? qovrskCompilerApi(q->node) : nullptr;
    if (api == nullptr) return QOV_OK;
    qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
    XString* xs = nullptr;
    if (SetupXStrings(q, t->pool, t->threadIndex, t->positionRow, &xs) != QOV_OK) return QOV_S_NOMEM;
    qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
    t->vectors.words[PDVW_POSITION] = const_cast<uint8_t*>(t->positionRow);
    t->vectors.words[PDVW_XSTRINGS] = xs;
    return qovrskBindVectors(t);
}

typedef MethodSpec* (*PositionLevelFn)(void**, void*, void*, char*, const char*, int32_t);
constexpr int32_t kPositionLevelProgram = 16; /* the loader's program kind of a position-level method */

/* The position-level method of the value row's instrument type; null when the row names none or the project has none. */
MethodSpec* positionLevelMethod(const QovrskPrivate* q, const ThreadTask* task) {
    const PricingProgram* p = q->node != nullptr ? q->node->program : nullptr;
    void** loader = q->loader;
    if (p == nullptr || loader == nullptr || loader[RSKU_GETPLFROMINSTTYPE] == nullptr || p->valueTypeOffset < 0 ||
        p->valueTypeLength <= 0 || static_cast<int64_t>(p->valueTypeOffset) + p->valueTypeLength > task->length)
        return nullptr;
    char name[33] = {};
    const char* type = static_cast<const char*>(task->data) + p->valueTypeOffset;
    return reinterpret_cast<PositionLevelFn>(loader[RSKU_GETPLFROMINSTTYPE])(loader, nullptr, nullptr, name, type,
                                                                             p->valueTypeLength);
}

/*
** One state of the position (the base case for j < 0): the state vector,
** the price slice as both price words and the stored block as words 10
** and 12 bound, the position-level time variables set (state number `number`,
** -2 for the base case; the horizon's date, missing for the base case) and
** the thread's position-level method, when it has one, run over them.
*/
QovStatus runPositionLevel(ThreadCtx* t, double* state, double* slice, double* block, int32_t j, int32_t number) {
    QovrskPrivate* q = t->owner;
    PositionDataVectors& w = t->vectors;
    w.words[PDVW_STATE] = state;
    w.words[PDVW_PRICES] = slice;
    w.words[PDVW_PRICES2] = slice;
    w.words[PDVW_MTM] = block;
    w.words[PDVW_EXTRA_ROW] = block; /* "LoadVarVals": the row's value columns by name */
    QovStatus st = t->exec != nullptr ? qovrskBindVectors(t) : QOV_OK;
    if (st != QOV_OK) return st;
    SimTimeRecord r{};
    r.executor = q->executor;
    r.slot = t->threadIndex;
    r.baseCase = j < 0 ? 1 : 0;
    r.time = j < 0 ? 0.0 : j + 1.0;
    const double* hv = q->node != nullptr ? q->node->horizonValues : nullptr;
    r.horizon = j < 0 || hv == nullptr ? 0 : static_cast<int32_t>(hv[j]);
    r.horizonCount = q->shape.horizons;
    r.replication = number;
    r.stateIndex = -1;
    const double date = j >= 0 && q->shape.horizonDates != nullptr ? q->shape.horizonDates[j] : qovrskMissing();
    qovrskSetSimTimeVarsPVLV(q->loader, &r, date);
    return t->method != nullptr ? qovrskRunBlock(t, DVX_BLOCK_MAIN) : QOV_OK;
}

}  // namespace

QovStatus PriceLinesTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    if (task == nullptr || task->data == nullptr || task->columnMap == nullptr || q->storedValues < 1)
        return QOVRSK_S_FAILED;
    /* a thread without states that does not keep the horizons has no part of the position */
    if (t->stateCount == 0 && t->keepsHorizons == 0) return QOV_OK;
    /* the store is taken under "PriceLock" by its allocation */
    if (t->storeMode == STORE_NONE) {
        const QovStatus st = AllocatePricing(t);
        if (st != QOV_OK) return st;
    }
    const int32_t S = t->stateCount, G = q->shape.horizons, V = q->shape.valuesPerHorizon, M = q->shape.mtmValues;
    const int64_t P = q->storedValues;
    const int64_t Ns = q->node != nullptr && q->node->stateCount > 0 ? q->node->stateCount : S;
    const auto* row = static_cast<const uint8_t*>(task->data);
    const int64_t length = task->length, offset = q->valueOffset;
    const int32_t* map = task->columnMap;
    const double missing = qovrskMissing();
    double* baseV = t->keepsHorizons != 0 ? t->curPriceRow + static_cast<int64_t>(G) * S * V : t->baseScratchV;
    double* baseM = t->keepsHorizons != 0 && M > 0 ? baseV + V : t->baseScratchM;
    if (baseV == nullptr) return QOVRSK_S_FAILED;
    for (int32_t k = 0; k < V; ++k) baseV[k] = storedValue(row, length, offset, P, 0, map[k], missing);
    for (int32_t k = 0; baseM != nullptr && k < M; ++k) baseM[k] = missing;
    for (int32_t j = 0; j < G; ++j)
        for (int32_t s = 0; s < S; ++s) {
            double* slice = t->curPriceRow + (static_cast<int64_t>(j) * S + s) * V;
            const int64_t block = j * Ns + t->absFirstState + s;   /* states are numbered from 1 */
            for (int32_t k = 0; k < V; ++k) slice[k] = storedValue(row, length, offset, P, block, map[k], missing);
        }
    /* the position's data bound, its output variables processed, and its lines: the base case once
       (where the horizons are kept), then every state */
    QovStatus st = bindPosition(t, task);
    if (st != QOV_OK) return st;
    /* the position-level method of the row's type, initialised once for the position */
    t->method = task->positionLevel != 0 ? positionLevelMethod(q, task) : nullptr;
    if (t->method != nullptr)
        st = qovrskInstrumentInit(q->loader, q->executor, t->threadIndex, t->method, kPositionLevelProgram);
    /* the stored block of the state being run, copied where its doubles are aligned; at least the M
       mark-to-market doubles its word stands for, the ones past the block missing */
    const int64_t blockLength = std::max<int64_t>(P, M);
    double* block = nullptr;
    if (st == QOV_OK && blockLength > 0) {
        block = static_cast<double*>(t->pool->alloc(t->pool, static_cast<uint64_t>(blockLength) * 8, 0));
        if (block == nullptr) st = QOV_S_NOMEM;
    }
    auto fillBlock = [&](int64_t b) {
        for (int64_t c = 0; c < blockLength; ++c)
            block[c] = c < P ? storedValue(row, length, offset, P, b, static_cast<int32_t>(c), missing) : missing;
    };
    if (st == QOV_OK) {
        fillBlock(0);
        st = runPositionLevel(t, t->baseState, baseV, block, -1, -2);
    }
    const int64_t W = t->stateWidth;
    for (int32_t j = 0; st == QOV_OK && j < G; ++j)
        for (int32_t s = 0; st == QOV_OK && s < S; ++s) {
            const int64_t cell = static_cast<int64_t>(j) * S + s;
            fillBlock(j * Ns + t->absFirstState + s);
            t->runRecord.reuse = (q->reuseFlags & 1) == 0 ? 0 : (q->reuseFlags & 4) != 0 && s == 0 ? 0 : 1;
            st = runPositionLevel(t, t->stateBlock != nullptr ? t->stateBlock + cell * W : nullptr,
                                  t->curPriceRow + cell * V, block, j, t->absFirstState + s);
        }
    if (block != nullptr) t->pool->free(t->pool, block);
    /* the block is gone: no later binding of the slot points at it */
    t->vectors.words[PDVW_MTM] = nullptr;
    t->vectors.words[PDVW_EXTRA_ROW] = nullptr;
    if (st != QOV_OK) {
        t->method = nullptr;
        return st;
    }
    if (q->node != nullptr && q->node->dsController != nullptr && QovDSPositionStart(t) != QOV_OK) return QOV_S_NOMEM;
    /*
    ** A value row carries no instrument number: it takes its kept position's
    ** (the task's number), else the Captain's count numbers it when the Captain
    ** sees every row (by state, or the only Captain); rows dealt over several
    ** Captains by position have no number the Captain knows, and get -1 rather
    ** than a count of its own.
    */
    if (task->extra == nullptr || task->number > 0) {
        const NodeState* ns = q->node;
        const bool everyRow = ns == nullptr || ns->allStates == 0 || ns->activeCount <= 1;
        const int32_t number = task->number > 0 ? task->number : everyRow ? task->index + 1 : -1;
        for (int32_t type : {OSTREL_DS_INSTVALS, OSTREL_DS_ALLPRICE})
            if (DSLineCtx* lc = QovDSThreadCtx(t, type); lc != nullptr && lc->setup != nullptr) lc->setup->instNumber = number;
    }
    int32_t idLength = 0;
    const char* id = positionId(q, task, &idLength);
    const bool ownsBase = q->baseCaptain != 0 || (q->node != nullptr && q->node->allStates != 0);
    const bool lines = t->dataSets[OSTREL_DS_ALLPRICE] != nullptr;
    if (t->keepsHorizons != 0) {
        processLoaded(t, baseV, baseM, id, idLength);
        if (lines && ownsBase)
            st = SetAllPriceDS(t, -1, 0, baseV, M > 0 ? baseM : nullptr, t->rawValue, t->fxSpot, missing);
    }
    for (int32_t j = 0; st == QOV_OK && j < G; ++j)
        for (int32_t s = 0; st == QOV_OK && s < S; ++s) {
            double* slice = t->curPriceRow + (static_cast<int64_t>(j) * S + s) * V;
            processLoaded(t, slice, nullptr, id, idLength);
            if (lines) st = SetAllPriceDS(t, s, j, slice, nullptr, t->rawValue, t->fxSpot, missing);
        }
    if (st != QOV_OK) return st;
    /* a position whose base price is given but missing counts as one without a base-case value */
    if (t->keepsHorizons != 0 && V > 0 && map[0] >= 0 && qovrskIsMissing(baseV[0])) {
        if (q->positionFlags != nullptr && task->index >= 0 && task->index < q->positionFlagsSize)
            q->positionFlags[task->index] = 1;
        /* no method priced it: no operation of one is its cause */
        if (const DvxApi* api = qovrskCompilerApi(q->node); api != nullptr && t->exec != nullptr)
            api->clearRunFailure(t->exec);
        qovrskNoteMissingBase(t, task->index, id, idLength, nullptr);
    }
    t->method = nullptr;
    t->deltaGamma = 0;
    return WrapUpPricing(t);
}

/* ====================================================== Kind 11 */

namespace {

constexpr int32_t kMitigationProgram = 12;   /* the loader's program kind of a mitigation method */

/* Row k of the thread's prices in memory, or read from its price file into buffer; null when it cannot be had. */
double* mitigatedRow(ThreadCtx* t, int32_t k, double* buffer, int64_t L) {
    if (t->priceFile == nullptr) return const_cast<double*>(qovrskStoredRow(t, k));
    int64_t got = 0;
    if (buffer == nullptr || t->priceFile->readAt(t->priceFile, k * L * 8, buffer, L * 8, &got) != QOV_OK || got != L * 8)
        return nullptr;
    return buffer;
}

/* The state of an ALLMIT line: the base case (state 0, no replication or time), or state i of the thread at horizon j. */
SimTimeRecord lineState(const ThreadCtx* t, int32_t i, int32_t j) {
    SimTimeRecord r{};
    if (i < 0) {
        r.replication = -2;
        r.time = -2.0;
        return r;
    }
    const int32_t G = t->owner->shape.horizons > 0 ? t->owner->shape.horizons : 1;
    r.replication = t->absFirstState + i;   /* states are numbered from 1 */
    r.stateNumber = G * (r.replication - 1) + j + 1;
    r.time = j + 1.0;
    return r;
}

}  // namespace

QovStatus MitigantLinesTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    const DvxApi* api = qovrskCompilerApi(q->node);
    auto* method = task != nullptr ? static_cast<MethodSpec*>(task->method) : nullptr;
    if (api == nullptr || q->runMethod == nullptr || q->executor == nullptr || method == nullptr || task->data == nullptr ||
        t->mitBase == nullptr)
        return QOVRSK_S_FAILED;
    /* a thread without states that does not keep the horizons has no part of the rows */
    if (t->stateCount == 0 && t->keepsHorizons == 0) return QOV_OK;
    const int32_t S = t->stateCount, G = q->shape.horizons, V = q->shape.valuesPerHorizon, M = q->shape.mtmValues;
    const int64_t W = t->stateWidth;
    const int64_t L = t->priceRowLength != nullptr ? t->priceRowLength[0] : 0;
    qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
    if (InitDataSetCtx(t, OSTREL_DS_ALLMIT, 0) != QOV_OK) return QOV_S_NOMEM;
    /* the base-case line once: on the thread that keeps the horizons, of the Captain that owns the base case */
    const bool baseLine = t->keepsHorizons != 0 && (q->baseCaptain != 0 || (q->node != nullptr && q->node->allStates != 0));
    /* the position strings of the slot (no position row: its buffer), the mitigation row's strings */
    XString* xs = nullptr;
    if (SetupXStrings(q, t->pool, t->threadIndex, static_cast<const uint8_t*>(task->extra), &xs) != QOV_OK) return QOV_S_NOMEM;
    const int32_t n = q->mitStringVarCount;
    XString* mitStrings = n > 0 ? static_cast<XString*>(t->pool->alloc(t->pool, static_cast<uint64_t>(n) * sizeof(XString), QOV_ALLOC_ZERO))
                                : nullptr;
    if (n > 0 && mitStrings == nullptr) return QOV_S_NOMEM;
    auto* row = static_cast<uint8_t*>(task->data);
    for (int32_t i = 0; i < n; ++i) {
        const XStringVar& v = q->mitStringVars[i];
        mitStrings[i].capacity = mitStrings[i].length = v.offset + v.length <= task->length ? v.length : 0;
        mitStrings[i].text = reinterpret_cast<char*>(row) + v.offset;
    }
    qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
    PositionDataVectors& w = t->vectors;
    w.words[PDVW_POSITION] = task->extra;
    w.words[PDVW_XSTRINGS] = xs;
    w.words[PDVW_TASK_DATA] = row;
    w.words[PDVW_MITIGATION] = mitStrings;
    t->method = method;
    double* baseA = t->mitBase;
    double* baseB = t->mitBase + V;
    double* mtmA = M > 0 ? t->mitBase + 2 * static_cast<int64_t>(V) : nullptr;
    QovStatus st = QOV_OK;
    double* rows = nullptr;
    /* the base case on the thread's copy of the two rows' base values */
    w.words[PDVW_STATE] = t->baseState;
    w.words[PDVW_PRICES] = baseA;
    w.words[PDVW_PRICES2] = baseB;
    w.words[PDVW_MTM] = mtmA;
    st = qovrskBindVectors(t);
    if (st == QOV_OK) st = qovrskInstrumentInit(q->loader, q->executor, t->threadIndex, method, kMitigationProgram);
    if (st == QOV_OK) st = qovrskThreadStateVars(t, 1, 0);
    if (st == QOV_OK) st = qovrskRunBlock(t, DVX_BLOCK_MAIN);
    /* the two rows: in memory, or one behind the other in the thread's buffer from the price file */
    double* rowA = nullptr;
    double* rowB = nullptr;
    if (st == QOV_OK && t->priceFile != nullptr) {
        rows = static_cast<double*>(t->pool->alloc(t->pool, 16 * static_cast<uint64_t>(L > 0 ? L : 1), 0));
        if (rows == nullptr) st = QOV_S_NOMEM;
    }
    if (st == QOV_OK) {
        rowA = mitigatedRow(t, task->firstRow, rows, L);
        rowB = mitigatedRow(t, task->secondRow, rows != nullptr ? rows + L : nullptr, L);
        if (rowA == nullptr || rowB == nullptr) st = 0x803FC009u;
    }
    /* where the horizons are kept the base values after the method are the rows' own */
    if (st == QOV_OK && t->keepsHorizons != 0) {
        const int64_t at = static_cast<int64_t>(G) * S * V;
        std::memcpy(rowA + at, baseA, static_cast<size_t>(V) * 8);
        if (M > 0) std::memcpy(rowA + at + V, mtmA, static_cast<size_t>(M) * 8);
        std::memcpy(rowB + at, baseB, static_cast<size_t>(V) * 8);
    }
    if (st == QOV_OK && baseLine) {
        const SimTimeRecord base = lineState(t, -1, 0);
        st = SetAllMitigantDSLine(t, baseA, baseB, &base);
    }
    for (int32_t i = 0; st == QOV_OK && i < S; ++i)
        for (int32_t j = 0; st == QOV_OK && j < G; ++j) {
            const int64_t cell = static_cast<int64_t>(j) * S + i;
            w.words[PDVW_STATE] = t->stateBlock != nullptr ? t->stateBlock + cell * W : nullptr;
            w.words[PDVW_PRICES] = rowA + cell * V;
            w.words[PDVW_PRICES2] = rowB + cell * V;
            w.words[PDVW_MTM] = nullptr;
            t->runRecord.reuse = (q->reuseFlags & 1) == 0 ? 0 : (q->reuseFlags & 4) != 0 && i == 0 ? 0 : 1;
            st = qovrskBindVectors(t);
            if (st == QOV_OK) st = qovrskThreadStateVars(t, 0, j);
            if (st == QOV_OK) st = qovrskRunBlock(t, DVX_BLOCK_MAIN);
            if (st == QOV_OK) {
                const SimTimeRecord line = lineState(t, i, j);
                st = SetAllMitigantDSLine(t, rowA + cell * V, rowB + cell * V, &line);
            }
        }
    /* a price file gets the two rows back where they were read */
    if (st == QOV_OK && rows != nullptr) {
        const int32_t at[2] = {task->firstRow, task->secondRow};
        for (int32_t r = 0; r < 2 && st == QOV_OK; ++r)
            if (t->priceFile->writeAt(t->priceFile, at[r] * L * 8, rows + r * L, L * 8) != QOV_OK) st = 0x803FC009u;
    }
    if (rows != nullptr) t->pool->free(t->pool, rows);
    if (mitStrings != nullptr) t->pool->free(t->pool, mitStrings);
    t->method = nullptr;
    return st == QOV_S_NOMEM ? st : st != QOV_OK ? QOVRSK_S_FAILED : QOV_OK;
}

/* ====================================================== Kind 25 */

namespace {

typedef int32_t (*MitigantMethodFn)(void**, void*, void*, const char*, int32_t, char*);
typedef int32_t (*MitMethodFn)(void**, const char*, MethodSpec**);

/* Bytes of an id field without its trailing blanks and zeros, at most 256. */
int32_t idLength(const uint8_t* id, int32_t n) {
    if (n > 256) n = 256;
    while (n > 0 && (id[n - 1] == ' ' || id[n - 1] == 0)) --n;
    return n;
}

/* The field at offset and length of a row of Z bytes, or null when the row has no such field. */
const uint8_t* fieldOf(const uint8_t* row, int32_t Z, int32_t offset, int32_t length) {
    return offset >= 0 && length > 0 && static_cast<int64_t>(offset) + length <= Z ? row + offset : nullptr;
}


/* The thread a loaded cube's mitigation row r is given: its bucket's, or thread 0 without buckets. */
int32_t stressMitThread(const CubeCtx& cc, const CbfMitigationRec* x, int32_t r) {
    if (cc.bucketThread == nullptr || x->trailing == nullptr || r >= x->trailingCount) return 0;
    int32_t bucket = 0;
    std::memcpy(&bucket, x->trailing + 4 * static_cast<int64_t>(r), 4);
    return bucket >= 0 && bucket < cc.bucketMapLength && cc.bucketThread[bucket] >= 0 ? cc.bucketThread[bucket] : 0;
}

/*
** One run of a row's method over one state: the exposure's and the
** mitigant's prices bound, the system variables of r, the ALLMIT line
** after with r's state number, replication and time as the run left them
** (the base case: state 0, neither replication nor time).
*/
QovStatus runStressMitigation(ThreadCtx* t, MethodSpec* method, const double* state, double* exposure, double* mitigant,
                              double* mtm, SimTimeRecord* r, const char* exposureId, const char* mitigantId) {
    PositionDataVectors& w = t->vectors;
    w.words[PDVW_STATE] = const_cast<double*>(state);
    w.words[PDVW_PRICES] = exposure;
    w.words[PDVW_PRICES2] = mitigant;
    w.words[PDVW_MTM] = mtm;
    QovStatus st = qovrskBindVectors(t);
    if (st == QOV_OK) st = qovrskMktStateInit(t->owner->loader, r, method);
    if (st == QOV_OK) st = qovrskRunBlock(t, DVX_BLOCK_MAIN);
    SimTimeRecord line = *r;
    if (r->baseCase != 0) {
        line.stateNumber = 0;
        line.replication = -2;
        line.time = -2.0;
    }
    if (st == QOV_OK) st = SetAllMitigantDSLine2(t, exposure, mitigant, &line, exposureId, mitigantId);
    return st;
}

}  // namespace

QovStatus StressMitigantLinesTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    NodeState* ns = q->node;
    const DvxApi* api = qovrskCompilerApi(ns);
    const MitStore* s = ns != nullptr ? ns->mit : nullptr;
    if (q->shape.layouts > 1) return QOV_OK;
    if (api == nullptr || q->runMethod == nullptr || q->executor == nullptr || q->cubes == nullptr) return QOVRSK_S_FAILED;
    QOVJournal* j = t->journal;
    qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
    if (InitDataSetCtx(t, OSTREL_DS_ALLMIT, 0) != QOV_OK) return QOV_S_NOMEM;
    /* the position data the methods see: one copy of the initial position row, its strings the slot's */
    const PricingProgram* program = ns->program;
    const int32_t length = program != nullptr && program->rowLength > 0 ? program->rowLength : 8;
    auto* positionData = static_cast<uint8_t*>(t->pool->alloc(t->pool, static_cast<uint64_t>(length), QOV_ALLOC_ZERO));
    if (positionData == nullptr) return QOV_S_NOMEM;
    if (program != nullptr && program->init.buffer != nullptr && program->init.length > 0)
        std::memcpy(positionData, program->init.buffer, static_cast<size_t>(std::min(program->init.length, length)));
    XString* xs = nullptr;
    const int32_t n = q->mitStringVarCount;
    XString* mitStrings = nullptr;
    QovStatus st = SetupXStrings(q, t->pool, t->threadIndex, positionData, &xs);
    if (st == QOV_OK && n > 0) {
        mitStrings = static_cast<XString*>(t->pool->alloc(t->pool, static_cast<uint64_t>(n) * sizeof(XString), QOV_ALLOC_ZERO));
        if (mitStrings == nullptr) st = QOV_S_NOMEM;
    }
    const bool scenarios = q->addedScenarios != nullptr;
    const int32_t W = t->stateWidth;
    for (int32_t k = 0; st == QOV_OK && s != nullptr && k < q->shape.cubeCount; ++k) {
        const CubeCtx& cc = q->cubes[k];
        const CbfMitigationRec* x = cc.mitigation;
        if (cc.positions <= 0 || x == nullptr || x->M <= 0 || x->rows == nullptr) continue;
        const int32_t Z = x->Z, V = cc.valuesPerHorizon;
        for (int32_t r = 0; st == QOV_OK && r < x->M; ++r) {
            if (stressMitThread(cc, x, r) != t->threadIndex) continue;
            const uint8_t* row = x->rows + static_cast<int64_t>(r) * Z;
            for (int32_t i = 0; i < n; ++i) {
                const XStringVar& v = q->mitStringVars[i];
                const bool inRow = v.offset >= 0 && static_cast<int64_t>(v.offset) + v.length <= Z;
                mitStrings[i].capacity = mitStrings[i].length = inRow ? v.length : 0;
                mitStrings[i].text = inRow ? reinterpret_cast<char*>(const_cast<uint8_t*>(row)) + v.offset : nullptr;
            }
            /* the mitigant (A) and the exposure (B), each by its id in the cube */
            const uint8_t* idA = fieldOf(row, Z, s->mitigantOffset, s->mitigantLength);
            const uint8_t* idB = fieldOf(row, Z, s->exposureOffset, s->exposureLength);
            char textA[257] = {}, textB[257] = {};
            const int32_t lenA = idA != nullptr ? idLength(idA, s->mitigantLength) : 0;
            const int32_t lenB = idB != nullptr ? idLength(idB, s->exposureLength) : 0;
            if (lenA > 0) std::memcpy(textA, idA, static_cast<size_t>(lenA));
            if (lenB > 0) std::memcpy(textB, idB, static_cast<size_t>(lenB));
            const InstidEntry* a = lenA > 0 ? FindInstid(q, k, textA, lenA) : nullptr;
            const InstidEntry* b = lenB > 0 ? FindInstid(q, k, textB, lenB) : nullptr;
            if (a == nullptr && b == nullptr) continue;
            if (a == nullptr || b == nullptr) {
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"The instrument %hs on rank %d cannot be found for mitigation.", 0,
                                 a == nullptr ? textA : textB, ns->ownRank);
                continue;
            }
            MethodSpec* method = qovrskMitigationMethod(ns->methodInstance, fieldOf(row, Z, s->typeOffset, s->typeLength),
                                                        s->typeLength);
            if (method == nullptr) {
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"No mitigation method was found for the exposure '%hs'.", 0, textB);
                continue;
            }
            qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
            PositionDataVectors& w = t->vectors;
            w.words[PDVW_POSITION] = positionData;
            w.words[PDVW_XSTRINGS] = xs;
            w.words[PDVW_TASK_DATA] = const_cast<uint8_t*>(row);
            w.words[PDVW_MITIGATION] = mitStrings;
            t->method = method;
            st = qovrskBindVectors(t);
            if (st == QOV_OK) st = qovrskInstrumentInit(q->loader, q->executor, t->threadIndex, method, kMitigationProgram);
            if (st == QOV_OK && !scenarios) {
                /* the base case: the two positions' base values, the exposure's mark-to-market values behind its own */
                double* rowB = getStressPriceRow(q, b->position, k, nullptr, false);
                double* rowA = getStressPriceRow(q, a->position, k, nullptr, false);
                if (rowA == nullptr || rowB == nullptr) st = 0x803FC009u;
                SimTimeRecord base{};
                base.executor = q->executor;
                base.slot = t->threadIndex;
                base.baseCase = 1;
                base.horizonCount = cc.horizons > 0 ? cc.horizons : 1;
                base.stateIndex = -1;
                base.keepDate = 1;
                if (st == QOV_OK)
                    st = runStressMitigation(t, method, t->baseState, rowB, rowA, cc.mtmValues > 0 ? rowB + V : nullptr, &base,
                                             textB, textA);
            }
            for (CpnScenario* sc = scenarios ? q->addedScenarios : nullptr; st == QOV_OK && sc != nullptr; sc = sc->next) {
                if (sc->active == 0) continue;
                double* rowB = getStressPriceRow(q, b->position, k, sc, false);
                double* rowA = getStressPriceRow(q, a->position, k, sc, false);
                double* mtmB = getStressPriceRow(q, b->position, k, sc, true);
                if (rowA == nullptr || rowB == nullptr || sc->states == nullptr) {
                    st = 0x803FC009u;
                    break;
                }
                char name[65] = {};
                const int32_t nl = sc->name != nullptr ? std::min(sc->nameLength, 64) : 0;
                if (nl > 0) std::memcpy(name, sc->name, static_cast<size_t>(nl));
                qovrskSetScenarioName(q->loader, q->executor, t->threadIndex, name);
                qovrskSetStressScenario(q->executor, sc->runtime, t->threadIndex);
                const int32_t step = cc.version != 0 && cc.version < 72 ? V + cc.mtmValues : V;
                for (int32_t h = 0; st == QOV_OK && h < sc->steps; ++h) {
                    SimTimeRecord e = qovrskScenarioStepVars(q->executor, t->threadIndex, sc, sc->steps, h);
                    e.replication = -1;
                    e.keepDate = 1;
                    t->runRecord.reuse = (q->reuseFlags & 1) == 0 ? 0 : (q->reuseFlags & 4) != 0 && h == 0 ? 0 : 1;
                    st = runStressMitigation(t, method, sc->states + static_cast<int64_t>(h) * W, rowB + static_cast<int64_t>(h) * step,
                                             rowA + static_cast<int64_t>(h) * step,
                                             mtmB != nullptr ? mtmB + static_cast<int64_t>(h) * cc.mtmValues : nullptr, &e, textB, textA);
                }
                qovrskSetScenarioName(q->loader, q->executor, t->threadIndex, "");
                qovrskSetStressScenario(q->executor, nullptr, t->threadIndex);
            }
            t->method = nullptr;
        }
    }
    if (mitStrings != nullptr) t->pool->free(t->pool, mitStrings);
    t->pool->free(t->pool, positionData);
    t->method = nullptr;
    return st == QOV_S_NOMEM ? st : st != QOV_OK ? QOVRSK_S_FAILED : QOV_OK;
}

MethodSpec* qovrskMitigationMethod(void** inst, const uint8_t* type, int32_t typeLength) {
    if (inst == nullptr || type == nullptr) return nullptr;
    auto byType = reinterpret_cast<MitigantMethodFn>(inst[RSKU_GETMITIGANTMETHOD]);
    auto byName = reinterpret_cast<MitMethodFn>(inst[RSKU_GETMITMETHOD]);
    if (byType == nullptr || byName == nullptr) return nullptr;
    char name[33] = {};
    if (byType(inst, nullptr, nullptr, reinterpret_cast<const char*>(type), idLength(type, typeLength), name) != 0) return nullptr;
    int32_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) name[--n] = 0;
    MethodSpec* m = nullptr;
    return n > 0 && byName(inst, name, &m) == 0 ? m : nullptr;
}
