/*
** The statistics driver: rows bound from their result headers and values,
** handed out in waves in the set's row order, computed on statistics
** threads exactly as on one context, moved into their statistics rows;
** faults in a job leave the row's statistics .B or missing and the next
** row normal; a failed binding stops the call.
*/
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "density/dunmor.h"
#include "grid/control/ostrelrows.h"
#include "grid/control/ostreltypes.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstvar.h"
#include "qovext.h"
#include "testkit.h"

namespace {

constexpr int32_t kRowBytes = STATS_HDR_BYTES + 8 * (STATS_BUILTIN + 2); /* two user statistics */

/* A query's rows as the query side holds them, and a record of the driver's calls. */
struct Rows {
    // Declared before the row source that borrows its handle, so it is also destroyed after it.
    qovt::Kernel k;
    StatsSettings st{1, 0, 10, 0, 0.05};
    int32_t states = 0;
    std::vector<std::vector<uint8_t>> headers;
    std::vector<std::vector<double>> values;   /* states values, then the base value */
    std::vector<std::vector<uint8_t>> results;  /* statistics rows */
    std::vector<int32_t> passed;                /* rows to pass over */
    std::string calls;                          /* "b<row> " per bind, "m<row> " per move */
    int32_t failBindAt = -1;                    /* row whose binding fails */
    int32_t failMoveAt = -1;                    /* row whose results cannot be kept */
    StatsRowSource src{};

    // Row r belongs to output variable r % o, which makes a row's number slice * o + variable. The
    // values differ by row in phase and scale, and the base value is 100 + r, so a result stored
    // in the wrong row shows up.
    Rows(int32_t rows, int32_t n, int32_t o, int32_t t, int32_t threads) : states(n) {
        for (int32_t r = 0; r < rows; ++r) {
            std::vector<uint8_t> h(STATS_HDR_BYTES, 0);
            // The 3 instances must agree with the 3 that direct() passes to InitializeStats, or
            // the two sets of statistics would differ.
            const int32_t outVar = r % o, ninst = 3;
            std::memcpy(&h[STATS_HDR_OUTVAR], &outVar, 4);
            std::memcpy(&h[STATS_HDR_NINST], &ninst, 4);
            headers.push_back(h);
            std::vector<double> v(n + 1);
            for (int32_t j = 0; j < n; ++j) v[j] = std::sin(1.0 + r * 131.0 + j * 17.0) * (r + 1);
            v[n] = 100.0 + r;
            values.push_back(v);
            // Result rows start as zero bytes. A statistic whose bits are still 0 therefore marks
            // a row that was never moved.
            results.emplace_back(kRowBytes, 0);
        }
        src.host = k.h;
        src.queryKind = STATS_JOB_STATISTICS;
        src.rowCount = rows;
        src.outVarCount = o;
        src.sliceCount = t;
        src.threadCount = threads;
        // The source points back at this object, so a Rows must stay where it was built; in a copy
        // the callbacks would still reach the first one.
        src.query = this;
        src.bind = bind;
        src.move = move;
        src.passOver = passOver;
        src.job = StatsRunJob;
    }
    static Rows* of(StatsRowSource* s) { return static_cast<Rows*>(s->query); }
    static int32_t bind(StatsRowSource* s, StatsContext* ctx, int32_t row) {
        Rows* q = of(s);
        // Recorded before the failure test, so a binding that fails appears in the call string
        // too.
        q->calls += "b" + std::to_string(row) + " ";
        if (row == q->failBindAt) return static_cast<int32_t>(QOV_S_NOMEM);
        StatsRowBinding b{};
        b.header = q->headers[row].data();
        b.values = q->values[row].data();
        b.stateCount = q->states;
        // One more than the states, because the base value follows them in the same array.
        b.valuesPerRow = q->states + 1;
        b.outVarFlags = 5;
        b.settings = &q->st;
        return StatsBindRow(ctx, s->host, &b);
    }
    static int32_t move(StatsRowSource* s, StatsContext* ctx) {
        Rows* q = of(s);
        q->calls += "m" + std::to_string(ctx->rowIndex) + " ";
        // Room for two user statistics is asked for although the binding supplies none, so both
        // slots must come out missing.
        StatsMoveRow(ctx, q->results[ctx->rowIndex].data(), 2);
        // The results are written first and the failure is reported afterwards, so the call string
        // includes the failing row.
        return ctx->rowIndex == q->failMoveAt ? static_cast<int32_t>(QOV_S_NOMEM) : 0;
    }
    static int32_t passOver(StatsRowSource* s, int32_t row) {
        // A return of 1 drops the row before it is bound, so it leaves no trace in the call
        // string.
        for (int32_t p : of(s)->passed)
            if (p == row) return 1;
        return 0;
    }
    double stat(int32_t row, int32_t slot) const {
        double v;
        std::memcpy(&v, &results[row][STATS_HDR_BYTES + 8 * slot], 8);
        return v;
    }
    // Missing values are NaNs and unequal even to themselves. Comparing the bits makes them
    // comparable and also tells one kind of missing value from another.
    uint64_t bits(int32_t row, int32_t slot) const { return std::bit_cast<uint64_t>(stat(row, slot)); }
};

/* The same row computed on one context, directly. */
std::vector<double> direct(const Rows& q, int32_t row) {
    // A copy, because the context takes a pointer to values that may be changed, while the rows of
    // q must stay as they are for later comparisons.
    std::vector<double> v = q.values[row];
    StatsContext c{};
    c.jobKind = STATS_JOB_STATISTICS;
    c.outVarFlags = 5;
    c.valueCount = q.states;
    c.valueVector = v.data();
    c.baseValue = v[q.states];
    c.statsSettings = &q.st;
    StatsSetLevels(&c);
    InitializeStats(&c, 3, 0.0, 0.0);
    EXPECT_EQ(StatsRunJob(&c), 0);
    return std::vector<double>(c.statSlots, c.statSlots + STATS_BUILTIN);
}

// Requires equality to the bit, not closeness: running on a statistics thread must not change a
// result at all.
void expectRowsAsDirect(const Rows& q, const std::vector<int32_t>& rows) {
    for (int32_t r : rows) {
        const std::vector<double> want = direct(q, r);
        for (int32_t s = 0; s < STATS_BUILTIN; ++s)
            EXPECT_EQ(q.bits(r, s), std::bit_cast<uint64_t>(want[s])) << "row " << r << " " << builtInStats[s];
        double base;
        std::memcpy(&base, &q.results[r][STATS_HDR_BASE], 8);
        EXPECT_EQ(base, 100.0 + r);
        EXPECT_EQ(q.bits(r, STATS_BUILTIN), QOVSTATS_MISSING_BITS);
        EXPECT_EQ(q.bits(r, STATS_BUILTIN + 1), QOVSTATS_MISSING_BITS);
    }
}

TEST(StatisticsDriver, WavesFollowTheSetsRowOrderAndEqualOneContext) {
    {
        Rows q(9, 250, 3, 3, 4); /* default order: the slice advances first */
        ASSERT_EQ(ComputeStatistics(&q.src), 0);
        // Variable 0 of the three slices is rows 0, 3 and 6, then variable 1 starts at row 1. Four
        // threads take four rows to a wave, each wave is moved before the next is bound, and row 8
        // is left for a wave of its own.
        EXPECT_EQ(q.calls, "b0 b3 b6 b1 m0 m3 m6 m1 b4 b7 b2 b5 m4 m7 m2 m5 b8 m8 ");
        std::vector<int32_t> all(9);
        std::iota(all.begin(), all.end(), 0);
        expectRowsAsDirect(q, all);
    }
    {
        Rows q(6, 40, 2, 3, 4); /* o = 2, t = 3: 0, 2, 4, 1, 3, 5 */
        ASSERT_EQ(ComputeStatistics(&q.src), 0);
        EXPECT_EQ(q.calls, "b0 b2 b4 b1 m0 m2 m4 m1 b3 b5 m3 m5 ");
    }
    {
        // Eight threads could take all six rows at once, but each wave ends with its slice after
        // three.
        Rows q(6, 40, 3, 2, 8); /* var-major: a wave never crosses to the next slice */
        q.src.varMajor = 1;
        ASSERT_EQ(ComputeStatistics(&q.src), 0);
        EXPECT_EQ(q.calls, "b0 b1 b2 m0 m1 m2 b3 b4 b5 m3 m4 m5 ");
        expectRowsAsDirect(q, {0, 1, 2, 3, 4, 5});
    }
}

TEST(StatisticsDriver, PassedOverSkippedAndSingleRows) {
    Rows q(6, 30, 1, 1, 2);
    q.src.queryKind = STATS_JOB_PREPASS;
    // Rows 1 and 4 are refused by passOver and never bound. Row 2 goes another way: it is bound,
    // and its header flags then mark it as skipped.
    q.passed = {1, 4};
    const int32_t skip = 1;
    std::memcpy(&q.headers[2][STATS_HDR_FLAGS], &skip, 4);
    ASSERT_EQ(ComputeStatistics(&q.src), 0);
    // Row 2 still takes one of the two places in the first wave, so only row 0 is moved from it.
    // Rows 3 and 5 make up the second.
    EXPECT_EQ(q.calls, "b0 b2 m0 b3 b5 m3 m5 "); /* row 2 is bound, never moved */
    // Zero bits are the initial fill. A missing result would have other bits, so this tells an
    // untouched row from one moved with missing statistics.
    for (int32_t r : {1, 2, 4}) EXPECT_EQ(q.bits(r, ST_MEAN), 0u) << r;

    Rows one(1, 30, 1, 1, 4); /* one row: on the calling thread */
    ASSERT_EQ(ComputeStatistics(&one.src), 0);
    EXPECT_EQ(one.calls, "b0 m0 ");
    expectRowsAsDirect(one, {0});

    // A query without rows succeeds and reaches none of the callbacks.
    Rows none(0, 30, 1, 1, 4);
    EXPECT_EQ(ComputeStatistics(&none.src), 0);
    EXPECT_EQ(none.calls, "");

    Rows bare(3, 30, 1, 1, 2); /* without its move the query side is refused before any row */
    bare.src.move = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(ComputeStatistics(&bare.src)), 0x803FC009u);
    EXPECT_EQ(bare.calls, "");
    // The same source is used again with its move restored, which shows that the refusal left it
    // usable.
    bare.src.move = Rows::move;
    bare.src.job = nullptr; /* the job of kinds 0 and 3 by default */
    ASSERT_EQ(ComputeStatistics(&bare.src), 0);
    expectRowsAsDirect(bare, {0, 1, 2});
}

// Volatile operands keep the compiler from working out the divisions in advance, and the volatile
// sink keeps it from dropping them, so the operation really happens at run time.
volatile double gZero = 0.0;
volatile double gSink = 0.0;

/* Rows 1 and 2 trap a float division by zero and an invalid operation; the others run normally. */
int32_t faultingJob(StatsContext* ctx) {
    if (ctx->rowIndex == 1) {
        // Floating-point exceptions are masked by default, and 1.0 / 0.0 would quietly give
        // infinity. Unmasking turns the division into a trap. The mask is not put back here, so
        // the rows that follow also test that the thread recovers.
        feenableexcept(FE_DIVBYZERO);
        gSink = 1.0 / gZero;
    }
    if (ctx->rowIndex == 2) {
        feenableexcept(FE_INVALID);
        gSink = gZero / gZero;
    }
    return StatsRunJob(ctx);
}

TEST(StatisticsDriver, AFaultInAJobLeavesItsRowMissingAndTheNextRowNormal) {
    Rows q(4, 120, 1, 1, 1); /* one thread: every row after a fault runs where the fault was */
    q.src.job = faultingJob;
    ASSERT_EQ(ComputeStatistics(&q.src), 0);
    // The faulted rows 1 and 2 are moved like the others, so their result rows hold missing
    // statistics and not the zero fill.
    EXPECT_EQ(q.calls, "b0 m0 b1 m1 b2 m2 b3 m3 ");
    // The two faults are told apart by their missing values: the division by zero leaves .B and
    // the invalid operation leaves the ordinary one.
    for (int32_t s = 0; s < STATS_BUILTIN; ++s) {
        EXPECT_EQ(q.bits(1, s), QOVSTATS_MISSING_B_BITS) << builtInStats[s]; /* code 3 */
        EXPECT_EQ(q.bits(2, s), QOVSTATS_MISSING_BITS) << builtInStats[s];   /* code 7 */
    }
    // Row 3 runs on the thread that took both faults and must still match the direct computation
    // to the bit.
    expectRowsAsDirect(q, {0, 3});
}

TEST(StatisticsDriver, AFailedBindingStopsTheCallAndKeepsTheRowsMoved) {
    Rows q(8, 30, 1, 1, 2);
    q.failBindAt = 3;
    EXPECT_EQ(static_cast<uint32_t>(ComputeStatistics(&q.src)), QOV_S_NOMEM);
    // With two threads the waves are rows 0 and 1, then 2 and 3. Row 3 fails to bind, so row 2 of
    // the same wave is never moved, while the finished first wave stays.
    EXPECT_EQ(q.calls, "b0 b1 m0 m1 b2 b3 ");
    expectRowsAsDirect(q, {0, 1});
    // Row 2 was bound but has no results, so its zero fill is intact.
    EXPECT_EQ(q.bits(2, ST_MEAN), 0u);
}

/* A row whose results cannot be kept fails the call, on the threads and on the calling thread alike. */
TEST(StatisticsDriver, ARowWhoseResultsCannotBeKeptFailsTheCall) {
    Rows q(8, 30, 1, 1, 2);
    q.failMoveAt = 2;
    EXPECT_EQ(static_cast<uint32_t>(ComputeStatistics(&q.src)), QOV_S_NOMEM);
    EXPECT_EQ(q.calls, "b0 b1 m0 m1 b2 b3 m2 m3 ") << "the wave of the row ends, no later one starts";
    // A single row is computed on the calling thread, which covers the other path by which a
    // failed move must reach the caller.
    Rows one(1, 30, 1, 1, 4);
    one.failMoveAt = 0;
    EXPECT_EQ(static_cast<uint32_t>(ComputeStatistics(&one.src)), QOV_S_NOMEM);
}

TEST(StatisticsDriver, TopLevelQueriesLeaveEveryClassVariableOut) {
    // Only a list made up entirely of -2 counts as top level. A -1 or a 0 among the entries is
    // enough to refuse it, and an empty list counts as top, even with a null pointer or a negative
    // length.
    const int32_t top[3] = {-2, -2, -2}, all[2] = {-2, -1}, one[2] = {0, -2};
    EXPECT_EQ(IsTopSP(top, 3), 1);
    EXPECT_EQ(IsTopSP(all, 2), 0);
    EXPECT_EQ(IsTopSP(one, 2), 0);
    EXPECT_EQ(IsTopSP(nullptr, 0), 1);
    EXPECT_EQ(IsTopSP(nullptr, -1), 1);
}

TEST(StatisticsDriver, BindingReadsTheHeaderAndTheMarks) {
    qovt::Kernel k;
    StatsSettings st{1, 0, 10, 0, 0.05};
    std::vector<uint8_t> h(STATS_HDR_BYTES, 0);
    const int32_t outVar = 2, ninst = 4;
    // The unvalued count equals the 4 instances, so the row must come out as noneValued. Alert and
    // expire differ so that an exchange of the two would be noticed.
    const double alert = 11.0, expire = 22.0, unvalued = 4.0;
    std::memcpy(&h[STATS_HDR_OUTVAR], &outVar, 4);
    std::memcpy(&h[STATS_HDR_NINST], &ninst, 4);
    std::memcpy(&h[STATS_HDR_ALERT], &alert, 8);
    std::memcpy(&h[STATS_HDR_EXPIRE], &expire, 8);
    std::memcpy(&h[STATS_HDR_UNVALUED], &unvalued, 8);
    // Four states, then the base value 50.
    const std::vector<double> v = {4, 1, 3, 2, 50};
    // Initialised by position: 4 states, 5 values per row, then the output-variable flags. A
    // change in the order of the struct's members must be followed here.
    StatsRowBinding b{h.data(), v.data(), 4, 5, 5 | OUTVAR_UPPER_TAIL, 0, 0, 0, nullptr, &st, nullptr};
    StatsContext c{};
    c.jobKind = STATS_JOB_STATISTICS;
    ASSERT_EQ(StatsBindRow(&c, k.h, &b), 0);
    EXPECT_EQ(c.outVarIndex, 2);
    EXPECT_EQ(c.valueCount, 4);
    EXPECT_EQ(c.baseValue, 50.0);
    EXPECT_EQ(c.noneValued, 1);
    // The settings carry 0.05 and the row is bound with OUTVAR_UPPER_TAIL; the level expected back
    // is 0.95.
    EXPECT_EQ(c.alpha, 0.95);
    EXPECT_EQ(c.statSlots[ST_NINST], 4.0);
    EXPECT_EQ(c.statSlots[ST_ALERTDATETIME], 11.0);
    EXPECT_EQ(c.statSlots[ST_EXPIREDATETIME], 22.0);
    EXPECT_EQ(c.statSlots[ST_VALUE], 50.0);
    EXPECT_EQ(c.statSlots[ST_NUMPRICE], 4.0);
    EXPECT_FALSE(c.momentsOnly);
    /* Base-cell marks make the row moments-only unless its flags carry 0x1000 or 0x20000. */
    b.baseCellMarked = 1;
    // The same context is bound again, so this also checks that a mark is worked out afresh for
    // each row and not kept from the last one.
    ASSERT_EQ(StatsBindRow(&c, k.h, &b), 0);
    EXPECT_TRUE(c.momentsOnly);
    EXPECT_TRUE(c.presummed);
    const int32_t notBase = 0x1000;
    std::memcpy(&h[STATS_HDR_FLAGS], &notBase, 4);
    ASSERT_EQ(StatsBindRow(&c, k.h, &b), 0);
    EXPECT_FALSE(c.momentsOnly);
    /* Low byte 1: skipped, and its move writes nothing. */
    const int32_t skip = 0x1001;
    std::memcpy(&h[STATS_HDR_FLAGS], &skip, 4);
    ASSERT_EQ(StatsBindRow(&c, k.h, &b), 0);
    EXPECT_TRUE(c.skipRow);
    // The fill is a pattern no untouched row would have by chance, so a single byte written by the
    // move would break the comparison.
    std::vector<uint8_t> row(kRowBytes, 0xAB);
    StatsMoveRow(&c, row.data(), 2);
    EXPECT_EQ(row, std::vector<uint8_t>(kRowBytes, 0xAB));
    // The first binding created this pool and nothing else in the test releases it. The work
    // arrays of the context go with it.
    c.ctxPool->destroy(c.ctxPool);
}

}  // namespace

/* ---------------------------------------------- Value rows and P&L vectors */

namespace {

double miss() { return qovstatsMissing(); }
// Treats two NaNs as equal, whichever kind of missing value they are; use the bits where the kind
// matters.
bool same(double a, double b) { return (a != a && b != b) || a == b; }

/* One row of kind 1 or 2 bound, run and moved as the driver does it on the calling thread. */
struct ValueRow {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    StatsContext ctx{};
    // Serves both as the header that is bound and as the row that is moved into. The zero fill
    // gives flags 0, so the row is not skipped, and null array pointers, so the first move frees
    // nothing.
    uint8_t row[144] = {};
    std::vector<double> values;
    StatsSettings settings{1, 0, 10, 0, 0.05};
    explicit ValueRow(std::vector<double> v) : values(std::move(v)) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        pool = k.h->qovPoolCreate(k.h, &pp, L"ValueRows", nullptr);
    }
    // The context's pool is null if no binding ever took place. Both pools go here, in the
    // destructor body, while the member that supplies their host is still alive.
    ~ValueRow() {
        if (ctx.ctxPool != nullptr) ctx.ctxPool->destroy(ctx.ctxPool);
        pool->destroy(pool);
    }
    int32_t bind(int32_t kind) {
        ctx.jobKind = kind;
        StatsRowBinding b{};
        b.header = row;
        b.values = values.data();
        // Everything but the last value is a state: five values give four states, and values[4] is
        // the base.
        b.stateCount = static_cast<int32_t>(values.size()) - 1;
        b.valuesPerRow = b.stateCount + 1;
        b.settings = &settings;
        return StatsBindRow(&ctx, k.h, &b);
    }
};

}  // namespace

TEST(ValueRows, AValueRowCountsItsValuesInPlaceAndTakesTheBaseValue) {
    ValueRow r({1.0, miss(), 3.0, miss(), 50.0});
    ASSERT_EQ(r.bind(STATS_JOB_VALUES), 0);
    // Since the vector is the caller's own, anything the job writes to it would change the row.
    EXPECT_EQ(r.ctx.valueVector, r.values.data()) << "no copy";
    EXPECT_EQ(StatsRunJob(&r.ctx), 0);
    StatsMoveValueRow(&r.ctx, r.row);
    int32_t n = 0, m = 0;
    double base = 0;
    memcpy(&n, r.row + STATS_VROW_COUNT, 4);
    memcpy(&m, r.row + STATS_VROW_MISSING, 4);
    memcpy(&base, r.row + STATS_HDR_BASE, 8);
    // The count of 4 includes the two missing values, which are reported again on their own.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(base, 50.0);
}

TEST(ValueRows, PLVectorOrdersKeepReverseOrSortWithMissingValuesFirstOrLast) {
    struct Case {
        int32_t order;
        std::vector<double> x, v;
    };
    const double M = miss();
    // x carries the 1-based place each value had in 3, missing, 1, 2. Sorted ascending the missing
    // value comes first and brings x = 2 with it; the descending order is the exact reverse.
    const Case cases[] = {
        {0, {1, 2, 3, 4}, {3, M, 1, 2}},
        {-1, {4, 3, 2, 1}, {2, 1, M, 3}},
        {2, {2, 3, 4, 1}, {M, 1, 2, 3}},
        {-2, {1, 4, 3, 2}, {3, 2, 1, M}},
    };
    for (const Case& c : cases) {
        ValueRow r({3.0, M, 1.0, 2.0, 9.0});
        ASSERT_EQ(r.bind(STATS_JOB_DENSITY), 0);
        EXPECT_EQ(StatsRunJob(&r.ctx), 0) << "a P&L vector runs no job";
        ASSERT_EQ(StatsMovePLVector(&r.ctx, r.row, r.pool, c.order), 0);
        int32_t n = 0;
        double* arrays[3] = {};
        double value = 0;
        memcpy(&n, r.row + STATS_DROW_POINTS, 4);
        memcpy(arrays, r.row + STATS_DROW_ARRAYS, sizeof arrays);
        memcpy(&value, r.row + STATS_HDR_BASE, 8);
        ASSERT_EQ(n, 4) << c.order;
        EXPECT_EQ(value, 9.0);
        // The same address and not merely equal contents: the block holds x and one set of values,
        // and two of the row's pointers share it.
        EXPECT_EQ(arrays[1], arrays[2]) << "the second and third arrays are the values";
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(arrays[0][i], c.x[static_cast<size_t>(i)]) << c.order << " x " << i;
            EXPECT_TRUE(same(arrays[1][i], c.v[static_cast<size_t>(i)])) << c.order << " v " << i;
        }
        /* moved again, the old block goes back to the pool */
        ASSERT_EQ(StatsMovePLVector(&r.ctx, r.row, r.pool, c.order), 0);
    }
}

TEST(RowConversions, ProfitAndLossRatiosAndRelativeChanges) {
    const double M = miss();
    std::vector<double> v = {10, 12, M, 11};
    // The base value 11 sits at index 3, behind the three states. 10 becomes -1 and 12 becomes 1,
    // the missing value stays missing, and the base itself is not changed.
    SubtractMtM(v.data(), 0, 3);
    EXPECT_EQ(v[0], -1);
    EXPECT_EQ(v[1], 1);
    EXPECT_TRUE(same(v[2], M));
    EXPECT_EQ(v[3], 11);
    std::vector<double> block = {4, 90, 110, 400, 40200, 200, 100};
    // In a base cell the entries are moments. The count is 4, so the sum 400 loses 4 times the
    // base 100 and becomes 0, while the two extremes 90 and 110 lose 100 once.
    SubtractMtM(block.data(), 1, 6);
    EXPECT_EQ(block[1], -10);
    EXPECT_EQ(block[2], 10);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(block[4], 40200) << "sums of squares stay";
    std::vector<double> d = {4, 0, M, 6}, ref = {2, 5, 3, 0};
    // Entry by entry this is 4 / 2, 0 / 5, missing / 3 and 6 / 0. A zero divisor gives a missing
    // value instead of infinity.
    DivideRow(d.data(), ref.data(), 0, 4);
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(d[1], 0);
    EXPECT_TRUE(same(d[2], M));
    EXPECT_TRUE(same(d[3], M));
    // Without a reference row the quotient is missing, though d[0] holds a valid 2 at this point.
    DivideRow(d.data(), nullptr, 0, 1);
    EXPECT_TRUE(same(d[0], M));
    struct Case {
        std::vector<double> src, want;
        int32_t baseCell;
    };
    // The change is taken over the absolute base: from 100 to 90 is -0.1, and from -100 to -90 is
    // 0.1. A missing base makes the whole row missing, and one as small as 1e-17 gives zeros. In
    // the base cell the sum of squares becomes (40200 - 2 * 100 * 400 + 4 * 10000) / 10000 = 0.02.
    const Case cases[] = {
        {{90, 110, 100}, {-0.1, 0.1, 0}, 0},
        {{-90, -110, -100}, {0.1, -0.1, 0}, 0},
        {{90, 110, M}, {M, M, M}, 0},
        {{90, 110, 1e-17}, {0, 0, 0}, 0},
        {{4, 90, 110, 400, 40200, 200, 100}, {4, -0.1, 0.1, 0, 0.02, 0.02, 0}, 1},
    };
    for (const Case& c : cases) {
        // Filled with 7, which is no expected result, so an entry that ConvertValue leaves
        // unwritten is caught.
        std::vector<double> out(c.src.size(), 7.0);
        ConvertValue(7, c.src.data(), out.data(), static_cast<int64_t>(c.src.size()), c.baseCell);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(same(out[i], c.want[i]) || std::fabs(out[i] - c.want[i]) < 1e-15) << i << " " << out[i];
    }
    std::vector<double> copy(3);
    const std::vector<double> src = {1, 2, 3};
    // Kind 5 copies the row through unchanged, base value included.
    ConvertValue(5, src.data(), copy.data(), 3, 0);
    EXPECT_EQ(copy, src);
    // Starts at a value other than QOV_OK, so the check below proves that the status is set even
    // though no buffer is returned.
    QovStatus st = 99;
    EXPECT_EQ(AllocateMtmOnlyRecvBuf(nullptr, STATS_JOB_DENSITY, 10, 2, 1, 1, &st, nullptr), nullptr);
    EXPECT_EQ(st, QOV_OK);
}

/* ------------------------------------------------------ Densities with points */

namespace {

struct DensityCase {
    const char* what;
    int32_t mode;         /* density record's mode: 0 integrates, else running sums (and a trimmed curve) */
    int32_t kind;         /* output-variable kind */
    int32_t interactive;
    // Whether a curve is expected at all; without one the row must end with no points.
    bool curve;
};

}  // namespace

TEST(DensityRows, TheCurveAndItsCumulativeValuesMoveIntoTheRowAndTheInstanceGoes) {
    std::vector<double> values;
    for (int32_t i = 0; i < 300; ++i) values.push_back(std::sin(i * 0.37) * 5 + std::cos(i * 0.11) * 2);
    // One of the 300 states is missing, which is where the expected total weight of 299 comes
    // from.
    values[17] = miss();
    values.push_back(4.5); /* the base value */
    const DensityCase cases[] = {
        {"integrated", 0, 5, 0, true},
        {"running sums of a trimmed curve", 1, 5, 0, true},
        {"a VALUE variable in batch", 0, 3, 0, false},
        {"a VALUE variable for an interactive client", 0, 3, 1, true},
    };
    for (const DensityCase& c : cases) {
        SCOPED_TRACE(c.what);
        ValueRow r(values);
        // The low byte is 5 or 3, not 1, so the binding does not skip the row. The negation flag
        // goes into the row's header only.
        const int32_t flags = c.kind | OUTVAR_NEGATE_TAIL, ninst = 12;
        memcpy(r.row + STATS_HDR_FLAGS, &flags, 4);
        memcpy(r.row + STATS_HDR_NINST, &ninst, 4);
        ASSERT_EQ(r.bind(STATS_JOB_DENSITY), 0);
        // Set after the binding, which has just overwritten it with the zero of ValueRow's own
        // struct, and before StatsBindDensity is called.
        r.ctx.outVarFlags = c.kind;
        OSTREL_DENSINFO d{};
        d.value0 = 0.5;
        // Asks for 64 points, the number the integrated curve must have when it reaches the row.
        d.word8 = 64;
        d.word16 = c.mode;
        ASSERT_EQ(StatsBindDensity(&r.ctx, r.k.h, &d, 5, c.interactive), 0);
        ASSERT_EQ(StatsDensityJob(&r.ctx), 0);
        ASSERT_EQ(r.ctx.densityResult != nullptr, c.curve);
        // The curve is copied out before the move, because the move destroys the density instance
        // that produced it.
        std::vector<double> x, y;
        if (c.curve) {
            x.assign(r.ctx.densityResult->x, r.ctx.densityResult->x + r.ctx.densityResult->points);
            y.assign(r.ctx.densityResult->y, r.ctx.densityResult->y + r.ctx.densityResult->points);
            EXPECT_EQ(r.ctx.densityResult->totalWeight, 299) << "the missing value is left out";
        }
        ASSERT_EQ(StatsMoveDensity(&r.ctx, r.row, r.pool, c.mode), 0);
        EXPECT_EQ(r.ctx.densityInstance, nullptr) << "destroyed once the row is moved";
        OSTREL_DENSITYROW row{};
        memcpy(&row, r.row, sizeof row);
        EXPECT_EQ(row.header.baseValue, 4.5);
        ASSERT_FALSE(std::isnan(r.ctx.statSlots[ST_VAR]));
        // The context keeps the statistic with its own sign and only the row gets the negated one,
        // so the two must be exact opposites.
        EXPECT_EQ(row.var, -r.ctx.statSlots[ST_VAR]) << "negated under 0x40000";
        EXPECT_EQ(row.varUpper, -r.ctx.statSlots[ST_VAR_U]);
        ASSERT_EQ(static_cast<size_t>(row.pointCount), x.size());
        // With no curve there are no arrays to read, so the case ends here.
        if (!c.curve) {
            StatsEndDensity(&r.ctx);
            continue;
        }
        double* arrays[3] = {};
        memcpy(arrays, r.row + STATS_DROW_ARRAYS, sizeof arrays);
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(arrays[0][i], x[i]);
            EXPECT_EQ(arrays[1][i], y[i]);
            if (i > 0) {
                // A cumulative curve may stay level but never fall.
                EXPECT_GE(arrays[2][i], arrays[2][i - 1]) << i;
            }
        }
        const double last = arrays[2][x.size() - 1];
        // An integrated density has its area near 1, and the last cumulative value does not exceed
        // it. Running sums are percentages that end at 100 and have no area.
        if (c.mode == 0) {
            EXPECT_EQ(row.pointCount, 64);
            EXPECT_NEAR(row.area, 1.0, 2e-3) << "the integral of the density";
            EXPECT_LE(last, row.area);
        } else {
            EXPECT_LT(row.pointCount, 64) << "trimmed and thinned";
            EXPECT_TRUE(std::isnan(row.area));
            EXPECT_DOUBLE_EQ(last, 100.0) << "running sums end at 100";
        }
        /* another row of the same context makes a new instance and scans its own range */
        r.values.assign(values.size(), 0.0);
        // Every value is scaled by 100, so the first x of the new curve must be 100 times the old
        // one. A range kept from the previous row would fail this.
        for (size_t i = 0; i < values.size(); ++i) r.values[i] = values[i] * 100;
        ASSERT_EQ(r.bind(STATS_JOB_DENSITY), 0);
        ASSERT_EQ(StatsBindDensity(&r.ctx, r.k.h, &d, 5, c.interactive), 0);
        ASSERT_EQ(StatsDensityJob(&r.ctx), 0);
        ASSERT_NE(r.ctx.densityResult, nullptr);
        EXPECT_NEAR(r.ctx.densityResult->x[0] / x[0], 100.0, 1e-9);
        // This second row is never moved, so StatsEndDensity is what has to release its instance
        // and extension.
        StatsEndDensity(&r.ctx);
        EXPECT_EQ(r.ctx.densityInstance, nullptr);
        EXPECT_EQ(r.ctx.densityExtension, nullptr);
    }
}

TEST(DensityRows, CumulativeValuesOfTinyStepsAndOfSumsAwayFrom100) {
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<double> x, y, cum;
        double area;
    };
    const double M = miss();
    // Sums of 10, 30 and 50 are scaled by 100 / 50 to 20, 60 and 100, while sums that already end
    // at 100 are kept. A step of 1e-17, or a single point, leaves all cumulative values missing
    // and the area 0.
    const Case cases[] = {
        {"sums ending at 50 end at 100", 1, {0, 1, 2}, {10, 20, 20}, {20, 60, 100}, M},
        {"sums ending at 100 stay", 2, {0, 1, 2}, {10, 40, 50}, {10, 50, 100}, M},
        {"steps below 1e-16", 0, {0, 1e-17, 1}, {1, 1, 1}, {M, M, M}, 0.0},
        {"one point", 0, {3}, {0.5}, {M}, 0.0},
        {"two unit steps of a flat density", 0, {0, 1}, {0.5, 0.5}, {5.0 / 24, 0.75}, 25.0 / 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValueRow r({1.0, 2.0, 0.0});
        ASSERT_EQ(r.bind(STATS_JOB_DENSITY), 0);
        // The x values and then the y values in one array, which the result below points into; it
        // has to stay alive until the move is done.
        std::vector<double> xy = c.x;
        xy.insert(xy.end(), c.y.begin(), c.y.end());
        DensResult res{};
        res.points = static_cast<int32_t>(c.x.size());
        res.x = xy.data();
        res.y = xy.data() + c.x.size();
        // A hand-made result stands in for a computed curve, with no density instance bound. The
        // context keeps this pointer after res is gone, and the destructor of ValueRow does not
        // follow it.
        r.ctx.densityResult = &res;
        ASSERT_EQ(StatsMoveDensity(&r.ctx, r.row, r.pool, c.mode), 0);
        OSTREL_DENSITYROW row{};
        memcpy(&row, r.row, sizeof row);
        ASSERT_EQ(row.pointCount, res.points);
        double* arrays[3] = {};
        memcpy(arrays, r.row + STATS_DROW_ARRAYS, sizeof arrays);
        for (size_t i = 0; i < c.cum.size(); ++i)
            EXPECT_TRUE(std::isnan(c.cum[i]) ? std::isnan(arrays[2][i]) : std::fabs(arrays[2][i] - c.cum[i]) < 1e-12)
                << i << ": " << arrays[2][i];
        EXPECT_TRUE(std::isnan(c.area) ? std::isnan(row.area) : std::fabs(row.area - c.area) < 1e-12) << row.area;
    }
    /* no curve: no points */
    ValueRow r({1.0, 2.0, 0.0});
    ASSERT_EQ(r.bind(STATS_JOB_DENSITY), 0);
    ASSERT_EQ(StatsMoveDensity(&r.ctx, r.row, r.pool, 0), 0);
    // Starts at -1, so the 0 read back must come from the row.
    int32_t n = -1;
    memcpy(&n, r.row + STATS_DROW_POINTS, 4);
    EXPECT_EQ(n, 0);
}
