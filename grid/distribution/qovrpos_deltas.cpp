/*
** Deltas from prices on a Captain: the transform of the price rows of every
** pricing thread into deltas, the rows container of the prices and the two
** computeDeltasFromPrices entries the query steps call.
*/
#include "grid/distribution/qovrpos.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/pricing/qovrskstream.h"
#include "grid/query/qovrexchange.h"
#include "grid/query/qovrskccvars.h"
#include "methods/qovrskutil.h"
#include "grid/distribution/qovrscencf.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "support/qovrskhash.h"
#include "grid/distribution/qovrpos_internal.h"

using namespace qovrpos_internal;

/* ===================================================== Deltas from prices */

namespace {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr uint64_t kBumpFloorBits = 0x3CA0000000000002ull;

double fromBits(uint64_t b) {
    double d = 0;
    memcpy(&d, &b, 8);
    return d;
}

/* A reference that stands for "compute it": the missing value whose sixth byte is 0xE9. */
bool markedMissing(double r) {
    uint8_t b[8];
    memcpy(b, &r, 8);
    return std::isnan(r) && b[5] == 0xE9;
}

QovStatus nullInput(QOVJournal* j) {
    qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(6), 23, L"computeDeltasFromPrices");
    return 0x803FC009u;
}

/* The thread whose block [first, first + count) holds state s, searching on from *from. */
int32_t holder(const int32_t* first, const int32_t* count, int32_t T, int32_t s, int32_t* from) {
    for (int32_t i = *from < 0 ? 0 : *from; i < T; ++i)
        if (s >= first[i] && s < first[i] + count[i]) return *from = i;
    for (int32_t i = 0; i < T; ++i)
        if (s >= first[i] && s < first[i] + count[i]) return *from = i;
    return -1;
}

constexpr int32_t kDeltaThreads = 64; /* most pricing threads the transform takes */

/* The old and new blocks and row lengths of every thread. */
struct DeltaLayout {
    int32_t T;                       /* pricing threads */
    int32_t G;                       /* horizons */
    int32_t w;                       /* values per state and horizon */
    int32_t oldFirst[kDeltaThreads]; /* first state of each old block */
    int32_t oldCount[kDeltaThreads]; /* states of each old block */
    int32_t oldLen[kDeltaThreads];   /* doubles of an old row */
    int32_t L[kDeltaThreads];        /* states of each new block */
    int32_t M[kDeltaThreads];        /* doubles of a new row */
    int32_t N[kDeltaThreads];        /* first state of each new block */
};

/*
** The new blocks of J = stateTotal / 2 deltas over the threads, and the
** rows they make: the same trailing values behind G x L[i] x w state
** values. False when a row is shorter than its own states.
*/
bool deltaLayoutOf(const DeltaThreadRows* threads, int32_t T, const DeltaSpec& spec, DeltaLayout* a) {
    a->T = T;
    a->G = spec.horizons > 1 ? spec.horizons : 1;
    a->w = spec.values;
    const int32_t J = spec.stateTotal / 2;
    for (int32_t i = 0; i < T; ++i) {
        a->oldFirst[i] = threads[i].first;
        a->oldCount[i] = threads[i].count;
        a->oldLen[i] = threads[i].rowLength;
        a->L[i] = J / T + (i < J % T ? 1 : 0);
        const int64_t trailing = a->oldLen[i] - static_cast<int64_t>(a->oldCount[i]) * a->G * a->w;
        if (a->oldCount[i] < 0 || trailing < 0) return false;
        a->M[i] = static_cast<int32_t>(static_cast<int64_t>(a->L[i]) * a->G * a->w + trailing);
        a->N[i] = i == 0 ? 1 : a->N[i - 1] + a->L[i - 1];
    }
    return true;
}

/*
** Position pos's new rows out[i] (M[i] doubles) from its old rows in[i]
** (oldLen[i] doubles; null where a thread has none). The up and down
** states of factor q at horizon h give the delta of state q + 1 there;
** the trailing values follow the new states. 0x803FC009 with message 6
** when a state has no thread or its thread no row.
*/
QovStatus deltaRowsOfPosition(const DeltaLayout& a, const double* const* in, double* const* out, int32_t pos,
                              const DeltaSpec& spec, QOVJournal* j) {
    const int32_t F = spec.factors, w = a.w;
    const double missing = fromBits(kMissingBits), floor = fromBits(kBumpFloorBits);
    for (int32_t h = 0; h < a.G; ++h) {
        int32_t v = 0, s = 0, r = 0;
        for (int32_t q = 0; q < F; ++q) {
            const int32_t l = q + 1, up = 2 * q + 1, down = 2 * q + 2;
            const int32_t V = holder(a.N, a.L, a.T, l, &v), S = holder(a.oldFirst, a.oldCount, a.T, up, &s),
                          R = holder(a.oldFirst, a.oldCount, a.T, down, &r);
            if (V < 0 || S < 0 || R < 0 || out[V] == nullptr || in[S] == nullptr || in[R] == nullptr)
                return nullInput(j);
            double* target = out[V] + (static_cast<int64_t>(h) * a.L[V] + (l - a.N[V])) * w;
            const double* u = in[S] + (static_cast<int64_t>(h) * a.oldCount[S] + (up - a.oldFirst[S])) * w;
            const double* d = in[R] + (static_cast<int64_t>(h) * a.oldCount[R] + (down - a.oldFirst[R])) * w;
            const double bump = spec.bumps[q];
            for (int32_t y = 0; y < w; ++y) {
                const bool byReference = spec.kinds != nullptr && spec.kinds[y] == 3;
                const double ref = byReference ? spec.reference[static_cast<int64_t>(pos) * F + q] : 0;
                double value = missing;
                if (byReference && !markedMissing(ref)) value = ref;
                else if (!std::isnan(u[y]) && !std::isnan(d[y]) && std::fabs(bump) >= floor)
                    value = (u[y] - d[y]) * 0.5 / bump;
                target[y] = value;
            }
        }
    }
    for (int32_t i = 0; i < a.T; ++i) {
        const int64_t states = static_cast<int64_t>(a.L[i]) * a.G * w;
        const int64_t count = a.M[i] - states;
        if (count <= 0) continue;
        if (in[i] == nullptr || out[i] == nullptr) return nullInput(j);
        memcpy(out[i] + states, in[i] + static_cast<int64_t>(a.oldCount[i]) * a.G * w,
               static_cast<size_t>(count) * sizeof(double));
    }
    return QOV_OK;
}

/* Working rows: M[i] doubles per thread back to back, and the pointers to each; null when none can be had. */
double* deltaScratch(const DeltaLayout& a, double** out) {
    int64_t total = 0;
    for (int32_t i = 0; i < a.T; ++i) total += a.M[i];
    auto* rows =
        static_cast<double*>(::operator new(static_cast<size_t>(total > 0 ? total : 1) * sizeof(double), std::nothrow));
    for (int64_t i = 0, at = 0; rows != nullptr && i < a.T; at += a.M[i], ++i)
        out[i] = a.M[i] > 0 ? rows + at : nullptr;
    return rows;
}

bool transformed(const DeltaSpec& spec, int32_t T, int32_t n) {
    return spec.method == 10 && spec.factors >= 1 && n >= 1 && T >= 1;
}

QovStatus checkSpec(const DeltaSpec& spec, int32_t T, QOVJournal* j) {
    if (spec.bumps == nullptr || (spec.kinds != nullptr && spec.reference == nullptr) || T > kDeltaThreads)
        return nullInput(j);
    return QOV_OK;
}

}  // namespace

QovStatus deltasFromPriceRows(DeltaThreadRows* threads, int32_t T, int32_t n, const DeltaSpec& spec, QOVJournal* j) {
    if (!transformed(spec, T, n)) return QOV_OK;
    if (const QovStatus bad = checkSpec(spec, T, j); bad != QOV_OK) return bad;
    DeltaLayout a;
    if (!deltaLayoutOf(threads, T, spec, &a)) return nullInput(j);
    for (int32_t i = 0; i < T; ++i)
        if (threads[i].rows == nullptr && a.oldLen[i] > 0) return nullInput(j);
    double* out[kDeltaThreads] = {};
    const double* in[kDeltaThreads] = {};
    double* scratch = deltaScratch(a, out);
    if (scratch == nullptr) return 0x803FC002u;
    QovStatus st = QOV_OK;
    for (int32_t pos = 0; st == QOV_OK && pos < n; ++pos) {
        for (int32_t i = 0; i < T; ++i)
            in[i] = a.oldLen[i] > 0 ? threads[i].rows + static_cast<int64_t>(pos) * a.oldLen[i] : nullptr;
        st = deltaRowsOfPosition(a, in, out, pos, spec, j);
        /* row pos's new place ends before row pos + 1's old one begins */
        for (int32_t i = 0; st == QOV_OK && i < T; ++i)
            if (a.M[i] > 0)
                memcpy(threads[i].rows + static_cast<int64_t>(pos) * a.M[i], out[i],
                       static_cast<size_t>(a.M[i]) * sizeof(double));
    }
    ::operator delete(scratch);
    if (st != QOV_OK) return st;
    for (int32_t i = 0; i < T; ++i) {
        threads[i].first = a.N[i];
        threads[i].count = a.L[i];
        threads[i].rowLength = a.M[i];
    }
    return QOV_OK;
}

namespace {

/* The kinds of a state's V values into kinds (V at most 256): a kind-3 value takes its reference; null when none is. */
const uint8_t* valueKinds(const NodeState* ns, int32_t V, uint8_t* kinds) {
    const PricingProgram* p = pricingProgramOf(ns);
    bool anyReference = false;
    for (int32_t k = 0; p != nullptr && k < V && k < p->outCount && k < 256; ++k) {
        kinds[k] = static_cast<uint8_t>(p->outVars[k].attr[3] & 0xFF);
        anyReference = anyReference || kinds[k] == 3;
    }
    return anyReference ? kinds : nullptr;
}

/*
** The transform's spec for the cube (its value kinds kept in kinds, 256
** of them), checked for T threads: QOV_OK, or the status after the
** message of a spec the transform cannot take.
*/
QovStatus deltaSpecOf(const NodeState* ns, const QovrskPrivate* q, const CubeRecord* rec, int32_t cube,
                      const double* reference, int32_t T, QOVJournal* j, uint8_t* kinds, DeltaSpec* spec) {
    const int32_t V = q->shape.valuesPerHorizon;
    if (V > 256) return nullInput(j);
    const uint8_t* kinded = valueKinds(ns, V, kinds);
    *spec = DeltaSpec{10,     rec->riskFactors, ns->stateCount,   V, q->cubes[cube].dnScales,
                      kinded, reference,        q->shape.horizons};
    return checkSpec(*spec, T, j);
}

/* Thread i's states moved on to its share of the deltas (offset: its absolute less its relative first state). */
void moveThreadStates(ThreadCtx* t, const DeltaLayout& a, int32_t i, int32_t offset) {
    t->absFirstState = a.N[i];
    t->stateCount = a.L[i];
    t->firstState = a.N[i] - offset;
    t->endState = t->firstState + a.L[i];
}

/* Where one thread's rows are read and written by the pricing pass's transform. */
struct DeltaStore {
    ThreadCtx* t;      /* the thread */
    PriceBlock* block; /* blocks: the block of the next row */
    int32_t inBlock;   /* blocks: the next row's place in it */
    double* fileRow;   /* utility file: the old row read back */
};

/* The rows of the n positions are there: enough rows in the buffer, the blocks or the file. */
bool deltaStoreHolds(const ThreadCtx* t, int32_t n, int32_t oldLen) {
    if (oldLen <= 0) return true;
    if (t->rowsPriced < n) return false;
    if (t->storeMode == STORE_WHOLE) return t->priceBuf != nullptr;
    if (t->storeMode == STORE_FILE)
        return t->priceFile != nullptr && t->priceFile->readAt != nullptr && t->priceFile->writeAt != nullptr;
    if (t->storeMode != STORE_BLOCKS) return false;
    int64_t held = 0;
    for (const PriceBlock* b = t->priceBlocks; b != nullptr; b = b->next) {
        if (b->used > 0 && b->rows == nullptr) return false;
        held += b->used > 0 ? b->used : 0;
    }
    return held >= n;
}

/* Position pos's old row on thread i, read back from its file when it is there; null after a failed read. */
const double* deltaOldRow(DeltaStore* x, int32_t pos, int32_t oldLen) {
    ThreadCtx* t = x->t;
    if (t->storeMode == STORE_WHOLE) return t->priceBuf + static_cast<int64_t>(pos) * oldLen;
    if (t->storeMode == STORE_BLOCKS) {
        while (x->block != nullptr && x->inBlock >= x->block->used) {
            x->block = x->block->next;
            x->inBlock = 0;
        }
        return x->block != nullptr ? x->block->rows + static_cast<int64_t>(x->inBlock) * oldLen : nullptr;
    }
    int64_t got = 0;
    const int64_t bytes = static_cast<int64_t>(oldLen) * 8;
    if (t->priceFile->readAt(t->priceFile, pos * bytes, x->fileRow, bytes, &got) != QOV_OK || got != bytes)
        return nullptr;
    return x->fileRow;
}

/* Position pos's new row stored where its old one was read; false when the file refuses it. */
bool deltaStoreRow(DeltaStore* x, int32_t pos, const double* row, int32_t M) {
    ThreadCtx* t = x->t;
    const size_t bytes = static_cast<size_t>(M) * sizeof(double);
    if (t->storeMode == STORE_WHOLE) {
        memcpy(t->priceBuf + static_cast<int64_t>(pos) * M, row, bytes);
    } else if (t->storeMode == STORE_BLOCKS) {
        memcpy(x->block->rows + static_cast<int64_t>(x->inBlock) * M, row, bytes);
        ++x->inBlock;
    } else {
        return t->priceFile->writeAt(t->priceFile, static_cast<int64_t>(pos) * static_cast<int64_t>(bytes), row,
                                     static_cast<int64_t>(bytes)) == QOV_OK;
    }
    return true;
}

}  // namespace

namespace {

int32_t priceBlocksIn(const PriceBlock* b) {
    int32_t n = 0;
    for (; b != nullptr; b = b->next) ++n;
    return n;
}

/*
** The cells of the first cube: each thread's section of a cell row from
** where the threads before it end, the base case after the states of the
** thread that keeps it, never past the row.
*/
QovStatus baseCellRows(QovrskPrivate* q, RowsContainer* rc, int32_t buildIndex) {
    const CubeCtx& cube = q->cubes[0];
    const int32_t T = q->threadCount;
    auto* layouts = static_cast<ThreadRowLayout*>(
        rc->pool->alloc(rc->pool, sizeof(ThreadRowLayout) * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    if (layouts == nullptr) return 0x803FC002u;
    const int64_t R = cube.priceRowLength, X = static_cast<int64_t>(q->shape.valuesPerHorizon) + q->shape.mtmValues;
    int64_t at = 0;
    for (int32_t i = 0; i < T; ++i) {
        const ThreadCtx* t = q->threads[i];
        int64_t length = static_cast<int64_t>(t->stateCount) * q->valuesPerState;
        if (t->keepsHorizons != 0) length += X;
        if (at > R) at = R;
        if (length > R - at) length = R - at;
        layouts[i].offset = static_cast<uint64_t>(at);
        layouts[i].length = static_cast<int32_t>(length);
        at += static_cast<int64_t>(t->stateCount) * q->valuesPerState;
    }
    return qovrrcLoadFromBaseCells(rc, cube.cellCount, cube.entryCount, cube.cellHead, static_cast<int32_t>(R), layouts,
                                   buildIndex);
}

/*
** n bytes of a per-position array for the container: a zero-padded copy
** in its pool when the array is shorter than the rows, so that no reader
** runs past it; null stays null (the rows read 0).
*/
bool rowBytes(RowsContainer* rc, const uint8_t* map, int64_t size, int32_t n, const uint8_t** out) {
    uint8_t* copy = nullptr;
    *out = map != nullptr ? PositionBytesOf(rc->pool, map, size, n, &copy) : nullptr;
    return map == nullptr || n <= 0 || *out != nullptr;
}

/*
** One price row per position and thread, as each thread's price store
** keeps them, with each row's missing-count and collateral bytes and its
** position key: the rows are the positions in the order the pass
** received them, as the keys are.
*/
QovStatus threadPriceRows(CaptainNode* c, QovrskPrivate* q, RowsContainer* rc) {
    NodeState* ns = q->node;
    const int32_t T = q->threadCount;
    QOVPool* pool = rc->pool;
    auto* sources = static_cast<CbfPriceSource*>(
        pool->alloc(pool, sizeof(CbfPriceSource) * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    auto* layouts = static_cast<ThreadRowLayout*>(
        pool->alloc(pool, sizeof(ThreadRowLayout) * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    if (sources == nullptr || layouts == nullptr) return 0x803FC002u;
    const bool unknown = q->positionCountUnknown != 0 || q->shape.expectedPositions < 0;
    uint64_t offset = 0;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        CbfPriceSource& s = sources[i];
        if (t->storeMode == STORE_STREAM) {
            /* streamed rows are read back from their section of the node price file */
            s.kind = 0;
            s.file = qovrskStreamReader(q);
            s.offset = qovrskStreamSection(q, i);
            s.held = t->rowsPriced;
            const int64_t L = t->priceRowLength != nullptr ? t->priceRowLength[0] : 0;
            layouts[i].offset = offset;
            layouts[i].length = static_cast<int32_t>(L);
            offset += static_cast<uint64_t>(L > 0 ? L : 0);
            continue;
        }
        if (q->forceBaseCase != 0 && t->priceBlocks != nullptr && !unknown)
            s.kind = priceBlocksIn(t->priceBlocks) > 1 ? 2 : 1;
        else if (t->priceFile != nullptr) s.kind = 0;
        else s.kind = unknown ? 2 : 1;
        s.file = t->priceFile;
        s.rows = t->priceBuf;
        s.blocks = t->priceBlocks;
        s.held = t->rowsPriced;
        const int64_t L = t->priceRowLength != nullptr ? t->priceRowLength[0] : 0;
        layouts[i].offset = offset;
        layouts[i].length = static_cast<int32_t>(L);
        offset += static_cast<uint64_t>(L > 0 ? L : 0);
    }
    const int32_t R = ns != nullptr && ns->positionTotal > 0 ? ns->positionTotal : 0;
    const CubeCtx& cube = q->cubes[0];
    const uint8_t* missing = nullptr;
    const uint8_t* collateral = nullptr;
    if (!rowBytes(rc, q->positionFlags, q->positionFlagsSize, R, &missing) ||
        !rowBytes(rc, cube.secondFlags, cube.secondFlagsSize, R, &collateral))
        return 0x803FC002u;
    /* the position keys: the rows past the keys filled (or held) have none */
    const LevKeyTable* keys = c->pricer != nullptr ? &c->pricer->keys : nullptr;
    const int32_t K = ns != nullptr ? ns->classVars : 0;
    const bool keyed = keys != nullptr && keys->posCols != nullptr && K > 0;
    const int32_t held = keyed ? std::min(keys->filled, keys->posCap) : 0;
    return qovrrcLoadFromPrices(rc, R, sources, layouts, missing, collateral,
                                keyed ? const_cast<const int32_t**>(keys->posCols) : nullptr, keyed ? K : 0, held);
}

}  // namespace

QovStatus createPricesRowsContainer(CaptainNode* c, RowsContainer** out, int32_t buildIndex) {
    if (out == nullptr) return QOV_OK;
    *out = nullptr;
    QovrskPrivate* q = c != nullptr ? computeOf(c) : nullptr;
    if (q == nullptr || q->threads == nullptr || q->threadCount < 1 || q->cubes == nullptr) return 0x803FC009u;
    NodeState* ns = c->node;
    QovStatus st = qovrrcInitRowsContainer(q->host != nullptr ? q->host : Exported_QOVHandle, passJnl(ns),
                                           RC_REQ_PRICES, q->threadCount, 0, out);
    if (st != QOV_OK) return st;
    return q->shape.baseCells != 0 ? baseCellRows(q, *out, buildIndex) : threadPriceRows(c, q, *out);
}

/*
** The pass's transform in place over the pricing threads' rows: the bump
** sizes are the shift sizes the base case's preparation gave the first
** cube, the references the deltas the thread that keeps the horizons
** stored per position. Afterwards every thread holds its share of the J
** deltas (states 1 to J) at every horizon, its rows that much shorter,
** and the node and the compute object count J states. A thread's rows
** are taken where they are kept: its buffer, its blocks one after the
** other (a block's rows shrink in place), or its utility file (record j
** read at j x the old row length, written at j x the new one; the cube
** file takes each thread's rows, not the file's stale end).
*/
QovStatus computeDeltasFromPrices(CaptainNode* c, int32_t cube, int32_t n) {
    NodeState* ns = c->node;
    const CubeRecord* rec = ns->cubes != nullptr ? &ns->cubes[cube] : nullptr;
    if (rec == nullptr || rec->StateGenMethod != 10 || rec->riskFactors < 1 || n < 1) return QOV_OK;
    QovrskPrivate* q = computeOf(c);
    /* base cells without mitigation were made as the positions were priced: there are no rows */
    if (q != nullptr && q->shape.baseCells != 0 && q->mitigationCount <= 0) return QOV_OK;
    QOVJournal* j = passJnl(ns);
    const int32_t T = q != nullptr && q->threads != nullptr ? q->threadCount : 0;
    if (T < 1 || T > kDeltaThreads || q->cubes == nullptr || q->cubes[cube].dnScales == nullptr) return nullInput(j);
    DeltaThreadRows rows[kDeltaThreads];
    const double* reference = nullptr;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr || t->priceRowLength == nullptr) return nullInput(j);
        rows[i] = DeltaThreadRows{t->absFirstState, t->stateCount, static_cast<int32_t>(t->priceRowLength[0]), nullptr};
        if (!deltaStoreHolds(t, n, rows[i].rowLength)) return nullInput(j);
        if (t->keepsHorizons != 0 && t->deltaStore != nullptr) reference = t->deltaStore;
    }
    uint8_t kinds[256] = {};
    DeltaSpec spec{};
    if (const QovStatus bad = deltaSpecOf(ns, q, rec, cube, reference, T, j, kinds, &spec); bad != QOV_OK) return bad;
    DeltaLayout a;
    if (!deltaLayoutOf(rows, T, spec, &a)) return nullInput(j);
    /* working rows: the new rows of a position, and the old rows read back from the files */
    double* out[kDeltaThreads] = {};
    double* scratch = deltaScratch(a, out);
    DeltaStore stores[kDeltaThreads] = {};
    double* fileRows = nullptr;
    int64_t fileDoubles = 0;
    for (int32_t i = 0; i < T; ++i)
        if (q->threads[i]->storeMode == STORE_FILE && a.oldLen[i] > 0) fileDoubles += a.oldLen[i];
    if (fileDoubles > 0)
        fileRows =
            static_cast<double*>(::operator new(static_cast<size_t>(fileDoubles) * sizeof(double), std::nothrow));
    if (scratch == nullptr || (fileDoubles > 0 && fileRows == nullptr)) {
        ::operator delete(scratch);
        ::operator delete(fileRows);
        return 0x803FC002u;
    }
    for (int32_t i = 0, at = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        stores[i] = DeltaStore{t, t->priceBlocks, 0, nullptr};
        if (t->storeMode == STORE_FILE && a.oldLen[i] > 0) {
            stores[i].fileRow = fileRows + at;
            at += a.oldLen[i];
        }
    }
    QovStatus st = QOV_OK;
    const double* in[kDeltaThreads] = {};
    for (int32_t pos = 0; st == QOV_OK && pos < n; ++pos) {
        for (int32_t i = 0; st == QOV_OK && i < T; ++i) {
            in[i] = a.oldLen[i] > 0 ? deltaOldRow(&stores[i], pos, a.oldLen[i]) : nullptr;
            if (a.oldLen[i] > 0 && in[i] == nullptr) {
                qovlMessageToJnl(j, QOV_LVL_ERROR,
                                 L"The price row of position %d could not be read back on pricing thread %d.", 0, pos,
                                 i);
                st = 0x803FC009u;
            }
        }
        if (st == QOV_OK) st = deltaRowsOfPosition(a, in, out, pos, spec, j);
        for (int32_t i = 0; st == QOV_OK && i < T; ++i) {
            if (a.oldLen[i] <= 0) continue;
            if (!deltaStoreRow(&stores[i], pos, out[i], a.M[i])) {
                qovlMessageToJnl(j, QOV_LVL_ERROR,
                                 L"The deltas of position %d could not be written on pricing thread %d.", 0, pos, i);
                st = 0x803FC009u;
            }
        }
    }
    ::operator delete(scratch);
    ::operator delete(fileRows);
    if (st != QOV_OK) return st;
    const int32_t offset = q->threads[0]->absFirstState - q->threads[0]->firstState;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        moveThreadStates(t, a, i, offset);
        t->priceRowLength[0] = a.M[i];
        /* the rows of a list of blocks moved closer together: the index follows them (same count, no allocation) */
        if (t->rowPointers != nullptr && (st = qovrskBuildRowIndex(t)) != QOV_OK) return st;
    }
    ns->stateCount = ns->stateCount / 2;
    q->stateCount = ns->stateCount;
    return QOV_OK;
}

/*
** The reader's transform: the same per-position work from the given rows
** into rows of its own, the threads' and the node's counts moved on only
** by the method's last cube, so that a later cube of the method is read
** with the layout of the first.
*/
namespace {

QovStatus readerDeltas(NodeState* ns, QovrskPrivate* q, int32_t cube, int32_t n, const double* reference,
                       DeltaOutLayout* layout, const double* const* in, double** out) {
    if (ns == nullptr) return 0x803FC009u;
    const int32_t cubes = q != nullptr && q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    const CubeRecord* rec = ns->cubes != nullptr && cube >= 0 && cube < cubes ? &ns->cubes[cube] : nullptr;
    if (rec == nullptr || rec->StateGenMethod != 10 || rec->riskFactors < 1 || n < 1) return QOV_OK;
    QOVJournal* j = passJnl(ns);
    const int32_t T = q != nullptr && q->threads != nullptr ? q->threadCount : 0;
    if (T < 1 || T > kDeltaThreads || q->cubes == nullptr || q->cubes[cube].dnScales == nullptr || layout == nullptr ||
        in == nullptr || out == nullptr)
        return nullInput(j);
    for (int32_t i = 0; i < T; ++i) out[i] = nullptr;
    uint8_t kinds[256] = {};
    DeltaSpec spec{};
    if (const QovStatus bad = deltaSpecOf(ns, q, rec, cube, reference, T, j, kinds, &spec); bad != QOV_OK) return bad;
    DeltaThreadRows rows[kDeltaThreads];
    for (int32_t i = 0; i < T; ++i) {
        const ThreadCtx* t = q->threads[i];
        if (t == nullptr || t->priceRowLength == nullptr || t->pool == nullptr) return nullInput(j);
        rows[i] =
            DeltaThreadRows{t->absFirstState, t->stateCount, static_cast<int32_t>(t->priceRowLength[cube]), nullptr};
        if (rows[i].rowLength > 0 && in[i] == nullptr) return nullInput(j);
    }
    DeltaLayout a;
    if (!deltaLayoutOf(rows, T, spec, &a)) return nullInput(j);
    for (int32_t i = 0; i < T; ++i) {
        if (a.M[i] <= 0) continue;
        QOVPool* pool = q->threads[i]->pool;
        out[i] =
            static_cast<double*>(pool->alloc(pool, 8 * static_cast<uint64_t>(a.M[i]) * static_cast<uint64_t>(n), 0));
        if (out[i] == nullptr) {
            for (int32_t k = 0; k < i; ++k)
                if (out[k] != nullptr) q->threads[k]->pool->free(q->threads[k]->pool, out[k]);
            for (int32_t k = 0; k < T; ++k) out[k] = nullptr;
            return 0x803FC002u;
        }
    }
    QovStatus st = QOV_OK;
    const double* from[kDeltaThreads] = {};
    double* to[kDeltaThreads] = {};
    for (int32_t pos = 0; st == QOV_OK && pos < n; ++pos) {
        for (int32_t i = 0; i < T; ++i) {
            from[i] = a.oldLen[i] > 0 ? in[i] + static_cast<int64_t>(pos) * a.oldLen[i] : nullptr;
            to[i] = a.M[i] > 0 ? out[i] + static_cast<int64_t>(pos) * a.M[i] : nullptr;
        }
        st = deltaRowsOfPosition(a, from, to, pos, spec, j);
    }
    if (st != QOV_OK) {
        for (int32_t i = 0; i < T; ++i)
            if (out[i] != nullptr) q->threads[i]->pool->free(q->threads[i]->pool, out[i]);
        for (int32_t i = 0; i < T; ++i) out[i] = nullptr;
        return st;
    }
    int64_t offset = 0;
    for (int32_t i = 0; i < T; ++i) {
        layout[i] = DeltaOutLayout{offset, a.M[i]};
        offset += a.M[i];
    }
    /* the method's last cube: the next cube is another method's, or there is none */
    const CubeRecord* next = cube + 1 < cubes ? &ns->cubes[cube + 1] : nullptr;
    if (next != nullptr && next->StateGenMethod == rec->StateGenMethod && next->riskFactors == rec->riskFactors)
        return QOV_OK;
    const int32_t shift = q->threads[0]->absFirstState - q->threads[0]->firstState;
    for (int32_t i = 0; i < T; ++i) moveThreadStates(q->threads[i], a, i, shift);
    ns->stateCount = ns->stateCount / 2;
    q->stateCount = ns->stateCount;
    return QOV_OK;
}

}  // namespace

QovStatus computeDeltasFromPrices(CaptainNode* c, int32_t cube, int32_t n, const double* reference,
                                  DeltaOutLayout* layout, const double* const* in, double** out) {
    return readerDeltas(c != nullptr ? c->node : nullptr, computeOf(c), cube, n, reference, layout, in, out);
}

QovStatus computeDeltasFromPrices(QovrskPrivate* q, int32_t cube, int32_t n, const double* reference,
                                  DeltaOutLayout* layout, const double* const* in, double** out) {
    return readerDeltas(q != nullptr ? q->node : nullptr, q, cube, n, reference, layout, in, out);
}
