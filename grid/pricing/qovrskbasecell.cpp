/*
** Base cells of a cube: one cell per level key (the instrument id, when it
** is a class variable, taken as "all"), each the sum of its positions'
** price rows, with the positions' base-value statistics and, under
** instrument ids, one entry per position with its own statistics. The cells
** live in a hash that grows with them and keep their creation order.
** PerformTask calls it after every priced position; the query sums and the
** cube writer read the cells.
*/
#include <cstring>

#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/pricing/qovrsk.h"
#include "qovrskhash.h"
#include "qovjnl.h"
#include "qovtwvstat.h"

namespace {

// Every allocation failure in these functions is reported with this one status.
constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr double kBig = QOVRSK_SUM_GUARD;
constexpr double kHuge = QOVRSK_HUGE;
constexpr double kLarge = QOVRSK_LARGE;
constexpr double kScaleGuard = QOVRSK_SCALE_GUARD;
// This level replaces the instrument id in a key, so positions that differ only in their
// instrument get equal keys. PricesToStressBaseCell has to put in the same value to find the cells
// again.
constexpr int32_t kAllLevels = 0x7FFFFFFF;
// PricesRowsToBaseCell tests this load before it adds a cell: with 101 buckets, 404 cells are
// accepted and the 405th first triggers a rebuild for 808 expected cells.
constexpr int64_t kCellsPerBucket = 4;
constexpr uint32_t kClassVarMark = 0x20000000u;   /* a position description's mark of a class variable (attr[3]) */

// A missing value is a NaN, the only kind of double that compares unequal to itself.
inline bool missing(double x) { return x != x; }

/* The writable values and key of a cell made here (they follow the record in its block). */
double* valuesOf(BaseCell* c) { return reinterpret_cast<double*>(c + 1); }
// The allocation of an entry reserves summaryRowLength doubles behind the record: first the
// statistics, six rows of n per horizon, then the unscaled base-case values.
double* summaryOf(BaseCellPosition* e) { return reinterpret_cast<double*>(e + 1); }

// A temporary iterator, such as one from overKey, carries its length in K, any other in L.
int32_t keyLength(const LevKey* it) { return it->temp != 0 ? it->K : it->L; }

/* A temporary iterator over a stored key (for its hash). */
LevKey overKey(const int32_t* key, int32_t n) {
    // The key is borrowed, not copied, so the array must outlive the iterator. K and L are set
    // alike so that either one gives the length.
    LevKey k{};
    k.temp = 1;
    k.K = k.L = n;
    k.scratch = const_cast<int32_t*>(key);
    return k;
}

// The new array is obtained before the old one is released, so a failed allocation leaves the
// existing table usable.
QovStatus sizeBuckets(QovrskPrivate* q, CubeCtx& cube, int64_t expected) {
    // Requests below 101 are raised to 101, and those above the int32 range are cut before the
    // conversion, because the bucket count is an int32.
    if (expected < 101) expected = 101;
    const int32_t n = qovrsk_hashsize(expected > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(expected));
    auto** b = static_cast<BaseCell**>(q->pool->alloc(q->pool, sizeof(BaseCell*) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (b == nullptr) return kNoMemory;
    if (cube.buckets != nullptr) q->pool->free(q->pool, cube.buckets);
    cube.buckets = b;
    cube.bucketCount = n;
    // A cell's bucket depends on the bucket count, so each cell is hashed again from its stored
    // key. The walk uses the creation list, which this leaves untouched; only hashNext is
    // rewritten. Without cells the loop does nothing, so keyLength need not be set yet.
    for (BaseCell* c = cube.cellHead; c != nullptr; c = c->next) {
        const LevKey k = overKey(c->levels, cube.keyLength);
        const uint32_t h = LevKeyHash(&k, static_cast<uint32_t>(n));
        c->hashNext = b[h];
        b[h] = c;
    }
    return QOV_OK;
}

/* The expected cell count of a cube without cells: a hundredth of the expected positions, else 1000. */
int64_t expectedCells(const QovrskPrivate* q, const CubeCtx& cube) {
    // Known cells win over the estimate. Otherwise 250000 expected positions give 2500 cells,
    // while 99 give 0 after the integer division and so fall back to 1000. The block hint replaces
    // the position count when that is -1 or the base case is forced.
    if (cube.cellCount > 0) return cube.cellCount;
    int64_t P = q->shape.expectedPositions;
    if (P == -1 || q->forceBaseCase != 0) P = q->shape.blockHint;
    return P / 100 > 0 ? P / 100 : 1000;
}

// The hash only selects the chain; the key comparison decides. Without buckets the answer is null,
// which also avoids hashing with a count of zero.
BaseCell* findCell(const CubeCtx& cube, const LevKey* it) {
    if (cube.buckets == nullptr || cube.bucketCount <= 0) return nullptr;
    const uint32_t h = LevKeyHash(it, static_cast<uint32_t>(cube.bucketCount));
    for (BaseCell* c = cube.buckets[h]; c != nullptr; c = c->hashNext)
        if (LevKeyIterMatch(it, c->levels) != 0) return c;
    return nullptr;
}

/* A new empty cell of the iterator's key numbered index (-1: the next number, counted), chained and appended. */
BaseCell* newCell(QovrskPrivate* q, CubeCtx& cube, const LevKey* it, int32_t index = -1) {
    // The record, its L values and its K key levels share one block, with the doubles ahead of the
    // integers. With L = 10 and K = 3 that is 80 + 12 bytes after the record. The caller must have
    // created the buckets, since the cell is hashed into them below.
    const int64_t L = cube.priceRowLength;
    const int32_t K = keyLength(it);
    const uint64_t bytes = sizeof(BaseCell) + 8 * static_cast<uint64_t>(L > 0 ? L : 0) + 4 * static_cast<uint64_t>(K);
    auto* c = static_cast<BaseCell*>(q->pool->alloc(q->pool, bytes, QOV_ALLOC_ZERO));
    if (c == nullptr) return nullptr;
    c->values = valuesOf(c);
    auto* key = reinterpret_cast<int32_t*>(valuesOf(c) + L);
    LevKeyIterCopy(it, key);
    c->levels = key;
    cube.keyLength = K;
    // The values may start at the allocation's zeros because they are sums, but a zero minimum or
    // maximum would pass for a real base value, so the statistics start as missing.
    const double m = qovrskMissing();
    c->stats[0] = c->stats[1] = c->stats[2] = m;
    // A given index leaves cellCount alone, because SetupBaseCellLookup recreates cells that are
    // already counted.
    c->index = index >= 0 ? index : cube.cellCount++;
    const uint32_t h = LevKeyHash(it, static_cast<uint32_t>(cube.bucketCount));
    c->hashNext = cube.buckets[h];
    cube.buckets[h] = c;
    // Appending at the tail keeps the list in creation order, whatever the order inside the hash
    // chains.
    if (cube.cellTail != nullptr) cube.cellTail->next = c;
    else cube.cellHead = c;
    cube.cellTail = c;
    return c;
}

/* Scale of output variable m of a state slice (the output variables' weighting flags). */
double scaled(const QovrskPrivate* q, const double* slice, int32_t m, double F) {
    const uint32_t f = q->outDescs != nullptr ? static_cast<uint32_t>(q->outDescs[m].attr[3]) : 0;
    if ((f & 0x1000000) != 0 && q->scaleIndexA >= 0) return F * slice[q->scaleIndexA];
    if ((f & 0x800000) != 0 && q->scaleIndexB >= 0) return F * slice[q->scaleIndexB];
    return F;
}

// The size of v is tested before it is squared, and an oversized v or a sum already at the guard
// gives the fixed huge value. A missing v fails these comparisons and makes the sum missing.
double capSquare(double sum, double v) { return sum >= kBig || v > kLarge || v < -kLarge ? kHuge : sum + v * v; }

/* The six statistics of block h, value m of an entry's summary. */
void addStatistic(double* summary, int32_t n, int32_t h, int32_t m, double F, double base) {
    // Each horizon block holds six rows of n: count, minimum, maximum, sum, sum of squares, and
    // sum of squared differences from the base. With n = 4, h = 1 and m = 2 the count is at 26,
    // the minimum at 30 and the last sum at 46.
    double* b = summary + static_cast<int64_t>(h) * 6 * n + m;
    // The summary starts zero-filled, so only the count tells an untouched minimum or maximum from
    // a real zero. It must be read before it is incremented.
    const bool first = b[0] == 0;
    b[0] += 1;
    if (first || F < b[n]) b[n] = F;
    if (first || F > b[2 * n]) b[2 * n] = F;
    b[3 * n] = qovrskCapAdd(b[3 * n], F);
    b[4 * n] = capSquare(b[4 * n], F);
    b[5 * n] = capSquare(b[5 * n], F - base);
}

/* The base value b of a position into the cell's minimum, maximum and sum of squares. */
void addBaseValue(BaseCell* c, double b) {
    // The caller filters out missing values. A missing minimum or maximum is replaced by the first
    // value, since no comparison with a NaN would ever replace it.
    double* st = c->stats;
    st[0] = missing(st[0]) || b < st[0] ? b : st[0];
    st[1] = missing(st[1]) || b > st[1] ? b : st[1];
    // The sum of squares needs a separate start, because adding to a missing value would leave it
    // missing. It stays missing as long as b is not below kLarge.
    if (missing(st[2])) {
        if (b < kLarge) st[2] = b * b;
    } else {
        st[2] = capSquare(st[2], b);
    }
}

/* d += s over n values, a missing d kept and a missing s taken (one pass the compiler can vectorise). */
void addKeepingMissing(double* __restrict d, const double* __restrict s, int64_t n) {
    // The two arrays must not overlap, as __restrict promises. A missing operand is copied rather
    // than computed with, so the cell keeps the particular missing value that reached it first.
    for (int64_t i = 0; i < n; ++i) {
        const double x = d[i], y = s[i];
        d[i] = missing(x) ? x : missing(y) ? y : x + y;
    }
}

/*
** The key column of the instrument id, or -1 when the instrument id is no
** class variable. The compute object's index names the position variable
** INSTID; its class index is the column of the level key.
*/
int32_t instrumentColumn(const QovrskPrivate* q, const LevKey* it) {
    // The column is returned only when the index lies inside the position variables, the variable
    // carries the class mark and its column falls within this key. The caller can then use it
    // without further checks.
    const int32_t i = q->instIdIndex;
    const NodeState* ns = q->node;
    if (i < 0 || ns == nullptr || ns->posVars == nullptr || i >= ns->posVarCount) return -1;
    const NameInfo& v = ns->posVars[i];
    const bool classVar = (static_cast<uint32_t>(v.attr[3]) & kClassVarMark) != 0;
    return classVar && v.attr[2] >= 0 && v.attr[2] < keyLength(it) ? v.attr[2] : -1;
}

/* The missing value whose sixth byte is 0xE9 stands for "take the central difference". */
bool computeMarker(double x) {
    // The bytes are copied out with memcpy because the marker is told apart by its bit pattern,
    // which no comparison of doubles can see. An ordinary number with the same sixth byte fails
    // the missing test.
    uint8_t b[8];
    memcpy(b, &x, 8);
    return missing(x) && b[5] == 0xE9;
}

}  // namespace

// Repeated calls are harmless: an existing table is kept, and a node without base cells returns
// success with no table made.
QovStatus AllocateBaseCellHash(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount) return 0x803FC009u;
    CubeCtx& c = q->cubes[cube];
    if (q->shape.baseCells == 0 || c.buckets != nullptr) return QOV_OK;
    return sizeBuckets(q, c, expectedCells(q, c));
}

// The key is searched as it stands. When the instrument id is a class variable, the caller must
// already have set its level to "all", since that is how the cells are keyed. A null cube or
// iterator gives -1, like an unknown key.
int32_t LookupBaseCellRow(const CubeCtx* cube, const LevKey* it) {
    const BaseCell* c = cube != nullptr && it != nullptr ? findCell(*cube, it) : nullptr;
    return c != nullptr ? c->index : -1;
}

// With null rows, each thread contributes its last price row.
QovStatus PricesToBaseCell(LevKey* it, QovrskPrivate* q, int32_t flag, int32_t position) {
    return PricesRowsToBaseCell(it, q, flag, position, nullptr);
}

// The position goes into cube 0: its cell is found or made under the key without the instrument,
// an entry is added when there is an instrument column, and then each thread's states and the base
// case are summed in. The caller's iterator is altered on the way and restored before the final
// return.
QovStatus PricesRowsToBaseCell(LevKey* it, QovrskPrivate* q, int32_t flag, int32_t position,
                               const double* const* rows) {
    if (q == nullptr || q->cubes == nullptr || it == nullptr) return 0x803FC009u;
    CubeCtx& cube = q->cubes[0];
    QovStatus st = AllocateBaseCellHash(q, 0);
    if (st != QOV_OK) return st;
    const int32_t n = q->shape.valuesPerHorizon, H = q->shape.horizons > 0 ? q->shape.horizons : 1;
    // In this mode the states come in up and down pairs, and the cell gets one central difference
    // per pair instead of the prices themselves.
    const bool dn = q->shape.stateGenMethod == 10 && q->mitigationCount == 0;
    const int32_t inst = instrumentColumn(q, it);
    int32_t savedInst = 0;
    if (inst != -1) {
        // The real level is saved for the position's entry and for restoring the iterator. The
        // change must come before the search, or each instrument would get its own cell.
        savedInst = LevKeyIterGet(it, inst);
        LevKeyIterSet(it, inst, kAllLevels);
    }
    BaseCell* c = findCell(cube, it);
    if (c == nullptr) {
        // The table grows before the new cell is chained, because the cell's bucket depends on the
        // final bucket count. If the rebuild fails, no cell is made.
        if (static_cast<int64_t>(cube.cellCount) >= kCellsPerBucket * cube.bucketCount &&
            sizeBuckets(q, cube, 2 * static_cast<int64_t>(cube.cellCount)) != QOV_OK)
            st = kNoMemory;
        if (st == QOV_OK && (c = newCell(q, cube, it)) == nullptr) st = kNoMemory;
        // This runs only for a cell just created, so a cell keeps the tag of its first position.
        if (c != nullptr && q->cellTagsOn != 0 && q->cellTags != nullptr && q->positionTags != nullptr)
            q->cellTags[c->index] = q->positionTags[position];
    }
    double* scratch = nullptr;
    // The buffer holds the n values of an up state until its down state is reached.
    if (st == QOV_OK && dn && n > 0 &&
        (scratch = static_cast<double*>(q->pool->alloc(q->pool, 8 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO))) == nullptr)
        st = kNoMemory;
    BaseCellPosition* entry = nullptr;
    const ThreadCtx* baseT = getBaseCaseCtx(q);
    const int64_t V = q->valuesPerState;
    if (st == QOV_OK) {
        ++c->positions;
        ++cube.entryCount;
        // Entries exist only when the instrument id was taken out of the key; otherwise the cell
        // alone represents the position.
        if (inst != -1) {
            const uint64_t bytes = sizeof(BaseCellPosition) + 8 * static_cast<uint64_t>(cube.summaryRowLength > 0 ? cube.summaryRowLength : 0);
            entry = static_cast<BaseCellPosition*>(q->pool->alloc(q->pool, bytes, QOV_ALLOC_ZERO));
            if (entry == nullptr) st = kNoMemory;
        }
    }
    if (entry != nullptr) {
        entry->instLevel = savedInst;
        entry->flag = flag;
        entry->values = summaryOf(entry);
        // Entries are appended at the tail, so they keep the order in which the positions arrived.
        if (c->lastPos != nullptr) c->lastPos->next = entry;
        else c->firstPos = entry;
        c->lastPos = entry;
    }
    // A flagged position is counted in positions as well as here, but adds nothing to the sums or
    // statistics.
    if (st == QOV_OK && flag != 0) ++c->missing;
    if (st == QOV_OK && flag == 0) {
        double* values = valuesOf(c);
        /* each thread's row: the one given, else its last price row */
        auto rowOf = [&](int32_t i) -> const double* {
            return rows != nullptr ? rows[i] : q->threads[i]->lastPriceRow;
        };
        const double* baseRow = nullptr;
        // Rows are addressed by thread index, so the base-case thread has to be found by comparing
        // pointers. Without such a thread or row, the deviations below are taken from 0.
        for (int32_t i = 0; baseT != nullptr && i < q->threadCount; ++i)
            if (q->threads[i] == baseT) baseRow = rowOf(i);
        const double* base = baseRow != nullptr ? baseRow + baseT->stateCount * V : nullptr;
        // o runs through the cell's values across all threads, while s counts the state values of
        // the threads before. They are kept apart because o moves once per pair when differences
        // are taken, and s moves by full states.
        int64_t o = 0, s = 0;
        for (int32_t i = 0; i < q->threadCount; ++i) {
            ThreadCtx* t = q->threads[i];
            if (t->baseCellOffset != nullptr) t->baseCellOffset[0] = s;
            const double* row = rowOf(i);
            const int32_t S = t->stateCount;
            // The shortcut needs unscaled prices, no differences and no entry. Cell and row then
            // have the same layout, and the whole block of S * H * n values can be added in one
            // pass.
            if (row != nullptr && !dn && entry == nullptr && q->outDescs == nullptr) {
                /* nothing is scaled and no entry keeps statistics: a missing cell stays, a missing price makes it missing */
                addKeepingMissing(values + o, row, static_cast<int64_t>(S) * H * n);
                o += static_cast<int64_t>(S) * H * n;
            } else
            for (int32_t h = 0; row != nullptr && h < H; ++h)
                for (int32_t k = 0; k < S; ++k) {
                    // Horizons are the outer dimension, then states, then values: with S = 3 and n
                    // = 4, horizon 1 and state 2 start at (3 + 2) * 4 = 20.
                    const double* slice = row + (static_cast<int64_t>(h) * S + k) * n;
                    const int32_t a = t->absFirstState + k;   /* states are numbered from 1 */
                    // Odd state numbers are the up moves. Parity is taken from the absolute
                    // number, not from k, because a thread's first state can have any number. The
                    // continue leaves o in place, so only the down state fills cell values.
                    if (dn && (a - 1) % 2 == 0) {
                        memcpy(scratch, slice, 8 * static_cast<size_t>(n));
                        continue;
                    }
                    for (int32_t m = 0; m < n; ++m, ++o) {
                        // Once missing, a cell value stays missing whatever later positions bring.
                        if (missing(values[o])) continue;
                        const double F = slice[m];
                        if (dn) {
                            // Both states of a pair give the same factor by integer division:
                            // states 5 and 6 give f = 2.
                            const int32_t f = (a - 1) / 2;
                            const double scale = cube.dnScales != nullptr && f < q->shape.riskFactors ? cube.dnScales[f] : 0.0;
                            const double up = scratch[m];
                            // With up = 104, down = 100 and scale 2 the difference is 4 * 0.5 / 2
                            // = 1. A scale within the guard around zero, or a factor without a
                            // scale, gives a missing value instead of a division.
                            double d = missing(up) || missing(F) || (scale < kScaleGuard && scale > -kScaleGuard)
                                           ? qovrskMissing()
                                           : (up - F) * 0.5 / scale;
                            const ThreadCtx* b = q->threads[q->baseThread];
                            // For the value at scaleIndexA, the base thread's delta row takes
                            // precedence over the difference. Even an ordinary missing delta is
                            // taken over; only the marker keeps the difference.
                            if (m == q->scaleIndexA && b->deltaRow != nullptr) {
                                const double r = b->deltaRow[f];
                                if (!computeMarker(r)) d = r;
                            }
                            values[o] = missing(d) ? d : values[o] + d;
                            continue;
                        }
                        if (missing(F)) {
                            values[o] = F;
                            continue;
                        }
                        const double x = scaled(q, slice, m, F);
                        // The product can be missing although F is not, when the scaling factor
                        // is, hence this second test.
                        values[o] = missing(x) ? x : values[o] + x;
                        const uint32_t fl = q->outDescs != nullptr ? static_cast<uint32_t>(q->outDescs[m].attr[3]) : 0;
                        // The statistics take the unscaled F, but a missing scaled value keeps the
                        // price out of them. Also left out are variables with the 0x20000 flag and
                        // prices outside the range of kLarge.
                        if (entry != nullptr && !missing(x) && (fl & 0x20000) == 0 && F < kLarge && F > -kLarge)
                            addStatistic(summaryOf(entry), n, h, m, F, base != nullptr ? base[m] : 0.0);
                    }
                }
            s += static_cast<int64_t>(S) * V;
            // Only threads that keep horizons carry a base case behind their state values.
            if (t->keepsHorizons == 0 || row == nullptr) continue;
            /* the base case: V + M values after the thread's states */
            const int32_t X = n + q->shape.mtmValues;
            const double* b = row + static_cast<int64_t>(S) * V;
            for (int32_t m = 0; m < X; ++m) {
                const int64_t at = o + m;
                if (at >= cube.priceRowLength) break;   /* the cell's row ends where its layout does */
                // Weighting applies to the first n values only; the M values behind them are added
                // as they are.
                const double x = m < n ? scaled(q, b, m, b[m]) : b[m];
                if (!missing(values[at])) values[at] = missing(x) ? x : values[at] + x;
                // The entry belongs to a single position, so the base-case values are stored, not
                // summed, and without scaling. They follow the 6 * H * n statistics.
                if (entry != nullptr) summaryOf(entry)[6 * static_cast<int64_t>(H) * n + m] = b[m];
            }
            double bv = b[0];
            // cashVar counts from 1, so 0 becomes -1 and means no cash variable. With b[0] = 100,
            // cashVar = 3 and b[2] = 5 the base value is 105. A missing cash value makes the sum
            // missing, which keeps it out of the statistics.
            const int32_t cash = cube.cashVar - 1;
            if (cash >= 0) bv += b[cash];
            if (!missing(bv)) addBaseValue(c, bv);
        }
    }
    if (scratch != nullptr) q->pool->free(q->pool, scratch);
    // This is reached after failures too, so the caller gets its iterator back with the real
    // instrument level.
    if (inst != -1) LevKeyIterSet(it, inst, savedInst);
    return st;
}

// The cells of a stored cube are rebuilt from its keys with zero sums. Cell k gets index k, so the
// indexes match the order of the stored keys.
QovStatus SetupBaseCellLookup(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount) return 0x803FC009u;
    CubeCtx& c = q->cubes[cube];
    if (q->shape.baseCells == 0 || c.buckets != nullptr) return QOV_OK;
    QovStatus st = sizeBuckets(q, c, expectedCells(q, c));
    if (st != QOV_OK || c.storedKeys == nullptr) return st;
    LevKey it{};
    LevKeyIterInit(&it, c.storedKeyLength, c.storedKeyLength, nullptr, c.storedKeys, 0);
    for (int32_t k = 0; k < c.cellCount && it.cols != nullptr; ++k, LevKeyIterNext(&it))
        if (newCell(q, c, &it, k) == nullptr) return kNoMemory;
    return QOV_OK;
}

namespace {

/* The stress sums of a cube: per cell V + M sums, its position and flagged counts and its base-value triple. */
StressCells* stressCellsOf(QovrskPrivate* q, CubeCtx& c) {
    // The sums are made once per cube and then reused, so repeated calls of PricesToStressBaseCell
    // keep adding to the same arrays.
    if (c.stressCells != nullptr) return c.stressCells;
    const int64_t n = c.cellCount > 0 ? c.cellCount : 0;
    const int64_t w = static_cast<int64_t>(c.valuesPerHorizon) + c.mtmValues;
    QOVPool* p = q->pool;
    auto* s = static_cast<StressCells*>(p->alloc(p, sizeof(StressCells), QOV_ALLOC_ZERO));
    if (s == nullptr) return nullptr;
    s->count = n * w;
    s->sums = s->count > 0 ? static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(s->count), QOV_ALLOC_ZERO)) : nullptr;
    s->positions = n > 0 ? static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO)) : nullptr;
    s->flagged = n > 0 ? static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO)) : nullptr;
    // These three doubles per cell are not zero-filled because the loop below sets them to
    // missing.
    s->stats = n > 0 ? static_cast<double*>(p->alloc(p, 24 * static_cast<uint64_t>(n), 0)) : nullptr;
    // The structure is attached to the cube only after all its arrays exist, so a later call
    // cannot pick up a partly built one.
    if (n > 0 && ((w > 0 && s->sums == nullptr) || s->positions == nullptr || s->flagged == nullptr || s->stats == nullptr))
        return nullptr;
    for (int64_t k = 0; k < 3 * n; ++k) s->stats[k] = qovrskMissing();
    c.stressCells = s;
    return s;
}

}  // namespace

namespace {

/* A block of n doubles for thread 0's slot of cube i from the disk cache of the given kind; its failure journalled. */
double* cacheBlock(QovrskPrivate* q, ThreadCtx* t0, int64_t n, int32_t cube, int32_t kind) {
    char path[QOVTWV_CACHE_PATH_MAX] = {};
    // The code starts as a failure, so a call without a node, which skips the allocation, is
    // reported like any other failed one.
    int32_t code = QOVTWV_CACHE_FAILED;
    void* b = q->node != nullptr ? qovtwvAllocWithDiskCache(&q->node->base, t0->pool, 8 * static_cast<uint64_t>(n), &code, path,
                                                            t0->threadIndex, cube, kind)
                                 : nullptr;
    reportAllocWithDiskCacheError(code, t0->journal, 1, path);
    return static_cast<double*>(b);
}

}  // namespace

QovStatus AllocateScenBaseCellValues(QovrskPrivate* q) {
    if (q == nullptr || q->threads == nullptr || q->threadCount <= 0 || q->cubes == nullptr) return 0x803FC009u;
    ThreadCtx* t0 = q->threads[0];
    QOVPool* p = t0->pool;
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    const int32_t M = q->shape.mtmValues;
    const CpnScenario* noted = nullptr;
    for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) {
        // Scenarios that already have their blocks are skipped, so the function can be called
        // before each pass and only equips newly added ones.
        if (s->cellBlocks != nullptr) continue;
        s->cellBlocks = static_cast<double**>(p->alloc(p, sizeof(double*) * static_cast<uint64_t>(cubes), QOV_ALLOC_ZERO));
        s->cellBlockSizes = static_cast<int64_t*>(p->alloc(p, 8 * static_cast<uint64_t>(cubes), QOV_ALLOC_ZERO));
        s->cellRowBytes = static_cast<uint8_t**>(p->alloc(p, sizeof(uint8_t*) * static_cast<uint64_t>(cubes), QOV_ALLOC_ZERO));
        if (s->cellBlocks == nullptr || s->cellBlockSizes == nullptr || s->cellRowBytes == nullptr) return kNoMemory;
        for (int32_t i = 0; i < cubes && i < q->shape.cubeCount; ++i) {
            const CubeCtx& c = q->cubes[i];
            const int64_t cells = c.cellCount > 0 ? c.cellCount : 0;
            // Cubes with a version from 1 to 71 keep the M values in the same block as the V
            // values. With 5 steps, 10 cells, V = 4 and M = 3 the block has 350 values, otherwise
            // 200. PricesToStressBaseCell uses the same rule for its row width.
            const bool old = c.version != 0 && c.version < 72;
            const int64_t size = static_cast<int64_t>(s->steps) * cells * (c.valuesPerHorizon + (old ? c.mtmValues : 0));
            s->cellBlockSizes[i] = size;
            if (size > 0) {
                if ((s->cellBlocks[i] = cacheBlock(q, t0, size, i, QOVTWV_CACHE_SCENARIO2)) == nullptr) return kNoMemory;
                // The prices are added into this block, so it has to start at zero.
                memset(s->cellBlocks[i], 0, 8 * static_cast<size_t>(size));
            }
            const int64_t mtm = static_cast<int64_t>(s->steps) * M * cells;
            if (s->cellMtmBlocks != nullptr && mtm > 0 &&
                (s->cellMtmBlocks[i] = cacheBlock(q, t0, mtm, i, QOVTWV_CACHE_SCENARIO1)) == nullptr)
                return kNoMemory;
            const int32_t rows = t0->cubeRowCount != nullptr ? t0->cubeRowCount[i] : 0;
            if (rows > 0 && (s->cellRowBytes[i] = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(rows), QOV_ALLOC_ZERO))) == nullptr)
                return kNoMemory;
        }
        // The first newly equipped scenario that is not quiet is enough, because the note below is
        // written at most once per call.
        if (noted == nullptr && s->quietDiskCache == 0) noted = s;
    }
    if (t0->baseScratchM == nullptr && M > 0) {
        if ((t0->baseScratchM = static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(M), QOV_ALLOC_ZERO))) == nullptr)
            return kNoMemory;
        t0->baseScratchMCount = M;
    }
    const NodeState* ns = q->node;
    if (noted != nullptr && ns != nullptr && ns->isGeneral == 0 && ns->ownRank == 0 && t0->journal != nullptr &&
        (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
        qovlStatusToJnl(t0->journal, QOV_LVL_NOTE, ostrelMsg(ns->base.diskCache != 0 ? 970 : 969));
    return QOV_OK;
}

void ReleaseScenBaseCellValues(QovrskPrivate* q, CpnScenario* s) {
    if (q == nullptr || s == nullptr || q->threads == nullptr || q->threadCount <= 0) return;
    ThreadCtx* t0 = q->threads[0];
    QOVPool* p = t0->pool;
    OstrelNodeState* node = q->node != nullptr ? &q->node->base : nullptr;
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    for (int32_t i = 0; i < cubes; ++i) {
        // The size of the M-value block is not stored but computed again from the cell count, so
        // the count must not change between allocation and release.
        const int64_t cells = q->cubes != nullptr && i < q->shape.cubeCount && q->cubes[i].cellCount > 0 ? q->cubes[i].cellCount : 0;
        if (s->cellBlocks != nullptr && s->cellBlocks[i] != nullptr)
            qovtwvDeallocWithDiskCache(node, p, s->cellBlocks[i], 8 * static_cast<uint64_t>(s->cellBlockSizes[i]), t0->threadIndex, i,
                                       QOVTWV_CACHE_SCENARIO2);
        const int64_t mtm = static_cast<int64_t>(s->steps) * q->shape.mtmValues * cells;
        if (s->cellMtmBlocks != nullptr && s->cellMtmBlocks[i] != nullptr) {
            qovtwvDeallocWithDiskCache(node, p, s->cellMtmBlocks[i], 8 * static_cast<uint64_t>(mtm), t0->threadIndex, i,
                                       QOVTWV_CACHE_SCENARIO1);
            // Only the block is released here; the array of pointers itself stays with the
            // scenario.
            s->cellMtmBlocks[i] = nullptr;
        }
        if (s->cellRowBytes != nullptr) p->free(p, s->cellRowBytes[i]);
    }
    p->free(p, s->cellBlocks);
    p->free(p, s->cellBlockSizes);
    p->free(p, s->cellRowBytes);
    // The cleared pointer is what lets AllocateScenBaseCellValues equip this scenario again.
    s->cellBlocks = nullptr;
    s->cellBlockSizes = nullptr;
    s->cellRowBytes = nullptr;
}

// The priced rows are matched to cells by key and summed in one of two ways: into each added
// scenario's blocks when there are scenarios, else into the cube's stress cells. The hash must
// exist beforehand, because no cell is created here.
QovStatus PricesToStressBaseCell(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount || q->threads == nullptr)
        return 0x803FC009u;
    CubeCtx& c = q->cubes[cube];
    const int32_t K = c.storedKeyLength > 0 ? c.storedKeyLength : c.keyLength;
    if (c.buckets == nullptr || c.levelKeys == nullptr || K <= 0) return 0x803FC009u;
    const bool scenarios = q->addedScenarios != nullptr;
    const int32_t V = c.valuesPerHorizon, M = c.mtmValues;
    const bool old = c.version != 0 && c.version < 72;
    const int64_t b = static_cast<int64_t>(V) + (old ? M : 0);
    StressCells* cells = nullptr;
    QovStatus st = QOV_OK;
    if (scenarios) st = AllocateScenBaseCellValues(q);
    else if ((cells = stressCellsOf(q, c)) == nullptr) st = kNoMemory;
    if (st != QOV_OK) return st;
    AddQueryContext ctx{};
    // The cash variable counts from 1, the context's index from 0, so -1 stands for none.
    ctx.cashIndex = c.cashVar - 1;
    ctx.valueIndex = q->cubeValueIndexes != nullptr ? q->cubeValueIndexes[cube] : -1;
    ctx.exposureIndex = q->cubeExposureIndexes != nullptr ? q->cubeExposureIndexes[cube] : -1;
    ctx.stateDescs = q->outDescs;
    ctx.otherDescs = q->mtmDescs;
    int32_t* levels = static_cast<int32_t*>(q->pool->alloc(q->pool, 4 * static_cast<uint64_t>(K), 0));
    if (levels == nullptr) return kNoMemory;
    /* the positions' keys in cube order: thread t's rows follow the rows of the threads before it */
    LevKey keys{};
    LevKeyIterInit(&keys, K, K, nullptr, c.levelKeys, 0);
    for (int32_t i = 0; st == QOV_OK && i < q->threadCount; ++i) {
        const ThreadCtx* t = q->threads[i];
        if (t->cubeFirstRow == nullptr || t->stressDone == nullptr) continue;
        // Only the rows from stressDoneCopy up to stressDone are added, so rows before that range
        // are not summed again.
        const int32_t first = t->cubeFirstRow[cube], from = t->stressDoneCopy, to = t->stressDone[cube];
        const uint8_t* collateral = t->cubeCollateral != nullptr ? t->cubeCollateral[cube] : nullptr;
        // The iterator is shared by all threads and is set back before moving to the thread's
        // first row of this pass.
        keys.cursor = 0;
        LevKeyIterFastForwardTo(&keys, first + from);
        if (keys.cols == nullptr || keys.cursor != first + from) break;
        for (int32_t r = from; st == QOV_OK && r < to && keys.cursor < keys.count; ++r, LevKeyIterNext(&keys)) {
            // r counts within the thread and at within the cube: with first = 100, row 5 is
            // position 105. The collateral flags are indexed by r, the exclusion and position
            // flags by at.
            const int32_t at = first + r;
            if ((collateral != nullptr && collateral[r] != 0) || (c.excluded != nullptr && at < c.positions && c.excluded[at] != 0))
                continue;
            LevKeyIterCopy(&keys, levels);
            // The instrument level is replaced just as when the cells were made; with the real id
            // the search would fail.
            if (q->idClassIndex >= 0 && q->idClassIndex < K) levels[q->idClassIndex] = kAllLevels;
            const LevKey key = overKey(levels, K);
            const BaseCell* cell = findCell(c, &key);
            if (cell == nullptr) {
                /* a stored cube whose cells this node does not hold: said, never summed elsewhere */
                if (t->journal != nullptr)
                    qovlMessageToJnl(t->journal, QOV_LVL_ERROR, L"Position %d of cube %d has no base cell of its key.", 0,
                                     at + 1, cube + 1);
                st = 0x803FC009u;
                break;
            }
            const int32_t n = cell->index;
            const bool flagged = c.positionFlags != nullptr && at < c.positions && c.positionFlags[at] != 0;
            if (scenarios) {
                if (flagged) continue;
                for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) {
                    const ScenPricingCtx* p = s->contexts != nullptr ? &s->contexts[i] : nullptr;
                    if (s->active == 2 || p == nullptr || p->priceRows == nullptr || p->priceRows[cube] == nullptr ||
                        s->cellBlocks[cube] == nullptr)
                        continue;
                    // Scenario rows are held for the current pass only, so they are counted from
                    // its first row. With 3 steps, b = 4 and the third row of the pass, the data
                    // start at 2 * 3 * 4 = 24.
                    const double* rows = p->priceRows[cube] + static_cast<int64_t>(r - from) * s->steps * b;
                    for (int32_t k = 0; k < s->steps; ++k) {
                        const double* src = rows + k * b;
                        // The weights are read from the row being added, so they have to be set
                        // again for each one.
                        ctx.weights = ctx.mtmWeights = src;
                        // The target is ordered by cell, then step, then value, matching the steps
                        // * cells * b values allocated for the block.
                        AddQueryVector(s->cellBlocks[cube] + (static_cast<int64_t>(n) * s->steps + k) * b, src, V, &ctx, 1, 0);
                    }
                }
                continue;
            }
            // Flagged positions are counted too, but the continue below keeps their prices out of
            // the sums.
            ++cells->positions[n];
            if (flagged) {
                ++cells->flagged[n];
                continue;
            }
            // Unlike the scenario rows, these are counted from the thread's first row, so r is
            // used without subtracting from.
            const double* src = t->stressBase[cube] + static_cast<int64_t>(r) * (V + M);
            double* sum = cells->sums + static_cast<int64_t>(n) * (V + M);
            ctx.weights = ctx.mtmWeights = src;
            AddQueryVector(sum, src, V, &ctx, 1, 1);
            double base = src[0];
            // A missing cash value is taken over as the base value, and the position is then left
            // out of the triple.
            if (ctx.cashIndex >= 0) base = missing(src[ctx.cashIndex]) ? src[ctx.cashIndex] : base + src[ctx.cashIndex];
            if (!missing(base)) {
                double* tri = cells->stats + 3 * static_cast<int64_t>(n);
                tri[0] = missing(tri[0]) || base < tri[0] ? base : tri[0];
                tri[1] = missing(tri[1]) || base > tri[1] ? base : tri[1];
                tri[2] = missing(tri[2]) ? (base < kLarge ? base * base : tri[2]) : capSquare(tri[2], base);
            }
            if (M > 0) AddQueryVector(sum + V, src + V, M, &ctx, 0, 1);
        }
    }
    q->pool->free(q->pool, levels);
    return st;
}

QovStatus GetMitPdvsForBasecase(QovrskPrivate* q, int32_t a, int32_t b, const double** baseA, const double** baseB,
                                const double** mtmA) {
    *baseA = *baseB = *mtmA = nullptr;
    ThreadCtx* t = getBaseCaseCtx(q);
    if (t == nullptr || t->priceRowLength == nullptr || a < 0 || b < 0) return 0x803FC009u;
    const int64_t L = t->priceRowLength[0];
    const double* rows[2] = {nullptr, nullptr};
    if (t->priceFile != nullptr) {
        // The buffer for both rows is allocated once per thread and reused, so pointers returned
        // from a price file are valid only until the next call overwrites it.
        if (t->twoRows == nullptr &&
            (t->twoRows = static_cast<double*>(t->pool->alloc(t->pool, 16 * static_cast<uint64_t>(L), 0))) == nullptr)
            return kNoMemory;
        const int32_t which[2] = {a, b};
        for (int32_t r = 0; r < 2; ++r) {
            int64_t got = 0;
            // Rows lie one after another in the file, so with L = 100 row 3 starts at byte 2400. A
            // short read counts as a failure.
            if (t->priceFile->readAt(t->priceFile, which[r] * L * 8, t->twoRows + r * L, L * 8, &got) != QOV_OK || got != L * 8)
                return 0x803FC009u;
            rows[r] = t->twoRows + r * L;
        }
    } else {
        rows[0] = qovrskStoredRow(t, a);
        rows[1] = qovrskStoredRow(t, b);
        if (rows[0] == nullptr || rows[1] == nullptr) return 0x803FC009u;
    }
    // The base case follows the state values: 5 states of 20 values put it at 100. The M values
    // come after its valuesPerHorizon values and are returned for row a only.
    const int64_t at = static_cast<int64_t>(t->stateCount) * q->valuesPerState;
    *baseA = rows[0] + at;
    *baseB = rows[1] + at;
    *mtmA = rows[0] + at + q->shape.valuesPerHorizon;
    return QOV_OK;
}

QovStatus GatherCollateralFlags(QovrskPrivate* q, int32_t cube) {
    if (q == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount) return 0x803FC009u;
    RowsContainer* rc = q->cubes[cube].positionRows;
    // A container that does not take the flags is no error; there is simply nothing to gather.
    if (qovrrcInitSetPosCollateralFlag(rc) != QOV_OK) return QOV_OK;
    RowIter* it = nullptr;
    int32_t end = 0;
    QovStatus st = qovrrcInitRowIter(rc, q->pool, -2, &end, &it);
    // One iterator runs through the container while the threads are visited in order, so the
    // container's rows must follow the same order. The end of the container stops both loops.
    for (int32_t i = 0; st == QOV_OK && end == 0 && i < q->threadCount; ++i) {
        const ThreadCtx* t = q->threads[i];
        const int32_t rows = t->cubeRowCount != nullptr ? t->cubeRowCount[cube] : 0;
        const uint8_t* flags = t->cubeCollateral != nullptr ? t->cubeCollateral[cube] : nullptr;
        for (int32_t k = 0; k < rows && end == 0 && st == QOV_OK; ++k) {
            // A thread without flags writes 0 for its rows instead of skipping them, which keeps
            // the iterator in step with the rows of the next thread.
            qovrriSetPosCollateralFlag(it, flags != nullptr ? flags[k] : 0);
            st = qovrriIncrementRowIter(it, &end);
        }
    }
    qovrrcReleaseRowIter(&it);
    return st;
}
