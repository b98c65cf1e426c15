/*
** The rows of the statistics driver (module ostrelgt): a row's values
** bound to a statistics context (StatsBindRow), and a row's statistics,
** values or P&L vector moved back into its result row. The row sources of
** the General's queries call these through the driver's slots.
*/
#include "grid/stats/ostrelgt_internal.h"

#include <cstring>
#include <utility>

#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstuser.h"
#include "grid/stats/qovstvar.h"
#include "support/zsort.h"
#include "support/qovmtrack.h"

using namespace ostrelgt_internal;

namespace {

/* A work array of the context grown to at least n doubles from its pool (only ever grown). */
bool grow(StatsContext* ctx, double** buffer, int32_t* capacity, int32_t n) {
    // An array that is already long enough is kept as it stands, so a run of rows of equal size
    // allocates once.
    if (*buffer != nullptr && *capacity >= n) return true;
    double* b = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, static_cast<uint64_t>(n) * sizeof(double), 0));
    // The new array is obtained before the old one is freed, so a failure leaves both the buffer
    // and its capacity as they were. On success the old values are not copied across; a caller
    // cannot count on contents surviving a growth.
    if (b == nullptr) return false;
    if (*buffer != nullptr) ctx->ctxPool->free(ctx->ctxPool, *buffer);
    *buffer = b;
    *capacity = n;
    return true;
}

}  // namespace

// The caller sets jobKind before the call, since it decides how much is bound. Returns 0, also for
// a skipped row, or kNoMem as soon as an allocation fails. One context is bound again for row
// after row, so per-row state is reset here while the pool and the work arrays are carried over.
extern "C" int32_t StatsBindRow(StatsContext* ctx, QOVHandle* host, const StatsRowBinding* b) {
    // The pool is made on the first binding and kept for the later ones. Nothing here destroys it;
    // that falls to the owner of the context.
    if (ctx->ctxPool == nullptr) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ctx->ctxPool = host->qovPoolCreate(host, &pp, L"StatCtxPool", nullptr);
        if (ctx->ctxPool == nullptr) return static_cast<int32_t>(kNoMem);
    }
    const uint8_t* hdr = b->header;
    const int32_t flags = hdrInt(hdr, STATS_HDR_FLAGS);
    ctx->outVarIndex = hdrInt(hdr, STATS_HDR_OUTVAR);
    ctx->outVarFlags = b->outVarFlags;
    ctx->statsSettings = b->settings;
    // Both marks take the same value: 1 for a marked base cell, unless the flags carry 0x1000 or
    // 0x20000. A marked row with flags 0x1000 therefore gets 0 and is computed from its values.
    ctx->momentsOnly = ctx->presummed = b->baseCellMarked && !(flags & (0x20000 | 0x1000)) ? 1 : 0;
    // Only the low byte counts, so 0x1001 skips just as 1 does. A skipped row returns before its
    // values are bound and the context still holds those of the row before, which is why the move
    // functions test skipRow first.
    ctx->skipRow = (flags & 0xFF) == 1 ? 1 : 0;
    if (ctx->skipRow) return 0;
    if (ctx->jobKind == STATS_JOB_VALUES) {
        /* a value row is counted where it stands */
        ctx->valueVector = const_cast<double*>(b->values);
        // The vector now belongs to the caller. Capacity 0 makes a later binding of another kind
        // on this context allocate its own array instead of copying over the caller's row.
        ctx->valueCapacity = 0;
        ctx->valueCount = b->stateCount;
        ctx->missingCount = 0;
        ctx->baseValue = b->values[b->stateCount];
        if (ctx->momentsOnly) {
            const double miss = qovstatsMissing();
            // This writes through the const_cast into the caller's own row. The base value sits at
            // index stateCount, past the end of the loop, and is not overwritten.
            for (int32_t i = 0; i < ctx->valueCount; ++i) ctx->valueVector[i] = miss;
        }
        return 0;
    }

    const int32_t room = b->valuesPerRow > b->stateCount ? b->valuesPerRow : b->stateCount;
    // The previous pointer is not given back to the pool, because after a value row it is the
    // caller's array.
    if (ctx->valueVector == nullptr || ctx->valueCapacity < room) {
        ctx->valueVector = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, static_cast<uint64_t>(room) * sizeof(double), 0));
        // The pointer is null now while the capacity keeps its old number; the null test above is
        // what makes the next binding allocate again.
        if (ctx->valueVector == nullptr) return static_cast<int32_t>(kNoMem);
        ctx->valueCapacity = room;
    }
    std::memcpy(ctx->valueVector, b->values, static_cast<size_t>(b->stateCount) * sizeof(double));
    ctx->missingCount = 0;
    ctx->valueCount = b->stateCount;
    ctx->baseValue = b->values[b->stateCount];
    const int32_t ninst = hdrInt(hdr, STATS_HDR_NINST);
    // The value count and the base value are in the context before this call. A fully bound row
    // ends up with them in ST_NUMPRICE and ST_VALUE, beside the instance count and the two
    // datetimes.
    InitializeStats(ctx, ninst, hdrDouble(hdr, STATS_HDR_EXPIRE), hdrDouble(hdr, STATS_HDR_ALERT));
    // The header holds the unvalued count as a double and the instance count as an integer. 4.0
    // unvalued of 4 instances gives 1, and so does a header with zero in both.
    ctx->noneValued = hdrDouble(hdr, STATS_HDR_UNVALUED) == static_cast<double>(ninst) ? 1 : 0;
    /* a row of a delta-normal cube: its K sensitivities, and room for their weighted exposures */
    const bool statistics =
        ctx->jobKind == STATS_JOB_STATISTICS || ctx->jobKind == STATS_JOB_PREPASS || ctx->jobKind == STATS_JOB_DENSITY;
    // Set to null for a row without factors, so that it does not inherit the sensitivities of the
    // row before. The struct is borrowed from the binding and must outlive the row's job.
    ctx->deltaNormal =
        statistics && b->deltaNormal != nullptr && b->deltaNormal->factors > 0 ? b->deltaNormal : nullptr;
    if (ctx->deltaNormal != nullptr &&
        (ctx->deltaBuffer == nullptr || ctx->deltaCapacity < ctx->deltaNormal->factors)) {
        const int32_t K = ctx->deltaNormal->factors;
        ctx->deltaBuffer = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, static_cast<uint64_t>(K) * sizeof(double), 0));
        if (ctx->deltaBuffer == nullptr) return static_cast<int32_t>(kNoMem);
        ctx->deltaCapacity = K;
    }
    /* the row's distortion measures and user statistics, missing until they are computed */
    ctx->distortions = statistics && ctx->jobKind != STATS_JOB_DENSITY ? b->distortions : nullptr;
    ctx->userStats = statistics && ctx->jobKind != STATS_JOB_DENSITY ? b->userStats : nullptr;
    ctx->outVarEntry = b->outVarEntry;
    ctx->ownHorizonShift = 0;
    // Distortion measures and user statistics share one array of values, so its length is the sum
    // of both counts. A density row has neither and gets 0.
    const int32_t users = (ctx->distortions != nullptr ? ctx->distortions->count : 0) +
                          (ctx->userStats != nullptr ? ctx->userStats->count : 0);
    // The count stays 0 until the array exists. If the allocation fails, StatsMoveRow then finds
    // no user values to read and writes missing ones.
    ctx->userValueCount = 0;
    if (users > 0 && (ctx->userValues == nullptr || ctx->userValueCapacity < users)) {
        ctx->userValues = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, static_cast<uint64_t>(users) * sizeof(double), 0));
        ctx->userValueCapacity = ctx->userValues != nullptr ? users : 0;
        if (ctx->userValues == nullptr) return static_cast<int32_t>(kNoMem);
    }
    for (int32_t u = 0; u < users; ++u) ctx->userValues[u] = qovstatsMissing();
    ctx->userValueCount = users;
    /* no row takes the contribution links or the other sources' values of the row before it */
    ctx->contrib = nullptr;
    ctx->isTopPortfolio = 0;
    ctx->diffCount = ctx->portfolioOrderCount = 0;
    ctx->boundCount = ctx->valueCount;
    // StatsMoveRow copies into each kept pointer that is not null, so one left from an earlier row
    // would have that row's statistics overwritten.
    ctx->keptStats[0] = ctx->keptStats[1] = nullptr;
    const int32_t needs = (ctx->distortions != nullptr ? ctx->distortions->sources : 0) |
                          (ctx->userStats != nullptr ? ctx->userStats->sources : 0);
    if (users > 0 && (needs & STATS_NEEDS_RANKED) != 0 && !grow(ctx, &ctx->rankedValues, &ctx->rankedCapacity, room))
        return static_cast<int32_t>(kNoMem);
    // A moments-only row stops here, without contribution links and without the StatsSetLevels
    // call. Its user values and ranked array are already in place.
    if (ctx->momentsOnly) return 0;

    if ((ctx->jobKind == STATS_JOB_STATISTICS || ctx->jobKind == STATS_JOB_PREPASS) && b->linkContrib) {
        ctx->isTopPortfolio = b->isTopPortfolio ? 1 : 0;
        ctx->contrib = b->contrib;
        ctx->contribEntry = ctx->source ? ctx->source->contribEntry : 0;
        if (!grow(ctx, &ctx->diffBuffer, &ctx->diffCapacity, room)) return static_cast<int32_t>(kNoMem);
        if (users > 0 && (needs & STATS_NEEDS_PORTFOLIO_ORDER) != 0 &&
            !grow(ctx, &ctx->portfolioOrder, &ctx->portfolioOrderCapacity, room))
            return static_cast<int32_t>(kNoMem);
    }
    StatsSetLevels(ctx);
    return 0;
}

// The row must have room for STATS_HDR_BYTES, then STATS_BUILTIN doubles, then userCount doubles.
// The fields go in by memcpy, which asks no alignment of the byte row and keeps the exact bits of
// a missing value.
extern "C" void StatsMoveRow(const StatsContext* ctx, uint8_t* row, int32_t userCount) {
    if (ctx->skipRow) return;
    std::memcpy(row + STATS_HDR_BASE, &ctx->baseValue, sizeof(double));
    std::memcpy(row + STATS_HDR_BYTES, ctx->statSlots, sizeof ctx->statSlots);
    const uint64_t miss = QOVSTATS_MISSING_BITS;
    for (int32_t u = 0; u < userCount; ++u) {
        uint8_t* at = row + STATS_HDR_BYTES + (STATS_BUILTIN + u) * sizeof(double);
        // A slot beyond the values bound for this row gets a missing value. With userCount 2 and
        // no user statistics bound, both slots are missing.
        if (u < ctx->userValueCount && ctx->userValues != nullptr) std::memcpy(at, &ctx->userValues[u], sizeof(double));
        else std::memcpy(at, &miss, sizeof miss);
    }
    /* the same statistics where the programs' GET_STATISTIC reads them from the set's later horizons */
    const int32_t moved = STATS_BUILTIN + (userCount > 0 ? userCount : 0);
    for (double* kept : ctx->keptStats) {
        if (kept == nullptr) continue;
        // The copy is taken from the finished row, so it includes the user slots. It is cut to the
        // kept length, and a longer kept array is filled up with missing values: with keptDoubles
        // three above moved, the last three are missing.
        const int32_t n = moved < ctx->keptDoubles ? moved : ctx->keptDoubles;
        std::memcpy(kept, row + STATS_HDR_BYTES, static_cast<size_t>(n) * sizeof(double));
        for (int32_t k = n; k < ctx->keptDoubles; ++k) std::memcpy(&kept[k], &miss, sizeof miss);
    }
}

// Meant to run after the job, because binding sets the missing count to 0. The value count
// includes the missing values.
extern "C" void StatsMoveValueRow(const StatsContext* ctx, uint8_t* row) {
    if (ctx->skipRow) return;
    std::memcpy(row + STATS_HDR_BASE, &ctx->baseValue, sizeof(double));
    std::memcpy(row + STATS_VROW_COUNT, &ctx->valueCount, sizeof(int32_t));
    std::memcpy(row + STATS_VROW_MISSING, &ctx->missingCount, sizeof(int32_t));
}

namespace {

/* The first n entries of the x and value arrays of a P&L-vector row, reversed in place; 0. */
int32_t reversePLVector(double* x, double* v, int32_t n) {
    // The two arrays are swapped in step, so each value keeps its x. With 0 or 1 entries nothing
    // moves.
    for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
        std::swap(x[i], x[j]);
        std::swap(v[i], v[j]);
    }
    return 0;
}

}  // namespace

// The row owns the block made here, and pool must be the one that gave it its previous block. The
// array pointers in a new row must be zero, because a pointer that is not null gets freed.
extern "C" int32_t StatsMovePLVector(const StatsContext* ctx, uint8_t* row, QOVPool* pool, int32_t order) {
    if (ctx->skipRow) return 0;
    std::memcpy(row + STATS_HDR_BASE, &ctx->statSlots[ST_VALUE], sizeof(double));
    const double np = ctx->statSlots[ST_NUMPRICE];
    // A missing count is a NaN and fails np == np, so it gives 0 points instead of an undefined
    // conversion. The next line keeps the copy within the bound values.
    int32_t count = np == np && np > 0 ? static_cast<int32_t>(np) : 0;
    if (count > ctx->valueCount) count = ctx->valueCount;
    double* old = nullptr;
    std::memcpy(&old, row + STATS_DROW_ARRAYS, sizeof old);
    // x is the start of the block and is stored as the first pointer, so freeing that one releases
    // the values too.
    if (old != nullptr) pool->free(pool, old);
    double* block = nullptr;
    // Cleared before the allocation: should it fail, the row is left with no points and no pointer
    // to the freed block.
    std::memset(row + STATS_DROW_ARRAYS, 0, 3 * sizeof(double*));
    std::memset(row + STATS_DROW_POINTS, 0, sizeof(int32_t));
    if (count > 0) {
        block = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(count) * 2 * sizeof(double), 0));
        if (block == nullptr) return static_cast<int32_t>(kNoMem);
        double* x = block;
        double* v = block + count;
        for (int32_t i = 0; i < count; ++i) x[i] = static_cast<double>(i + 1);
        std::memcpy(v, ctx->valueVector, static_cast<size_t>(count) * sizeof(double));
        // Order -1 reverses and 2 sorts by value with x carried along, while -2 sorts and then
        // reverses. Any other order keeps the row's own sequence. Values 3, missing, 1, 2 under
        // order 2 become missing, 1, 2, 3 with x 2, 3, 4, 1.
        if (order == -1) {
            reversePLVector(x, v, count);
        } else if (order == 2 || order == -2) {
            if (qovtwvSortVector(pool, count, v, x, nullptr) == QOV_OK && order == -2) reversePLVector(x, v, count);
        }
        double* arrays[3] = {x, v, v};
        std::memcpy(row + STATS_DROW_ARRAYS, arrays, sizeof arrays);
    }
    std::memcpy(row + STATS_DROW_POINTS, &count, sizeof(int32_t));
    return 0;
}
