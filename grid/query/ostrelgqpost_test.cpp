/*
** Post-processing of statistics rows: the classification values of a set
** from its packed key values, the instrument-summary merge of a header,
** and the per-set step that runs nothing without benchmarks or computed
** columns and refuses benchmarks and roll-up units while they are not
** available.
*/
#include "grid/query/ostrelgqpost.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "grid/control/ostrelrows.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "support/qovext.h"
#include "testkit.h"

namespace {

double at(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
uint64_t bitsAt(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

TEST(ClassificationValues, PackedKeysFillUsedSlotsAndMissingOnesGetTheirMarks) {
    /* a number, a text of 5 (slot 8), a number, a text of 10 (slot 16) */
    const GqClassVar vars[4] = {{1, 8, 8}, {0, 5, 8}, {1, 8, 8}, {0, 10, 16}};
    /* the set uses variables 0 and 3 only: their slots are packed in order */
    uint8_t packed[24];
    const double v0 = 42.5;
    std::memcpy(packed, &v0, 8);
    std::memcpy(packed + 8, "EUR-BONDS       ", 16);
    const int32_t levels[4] = {3, -1, -2, 0};
    uint8_t buf[40];
    std::memset(buf, 0x55, sizeof buf);
    SetCCValsForPostProcessing(vars, 4, packed, nullptr, levels, buf);
    EXPECT_EQ(at(buf), 42.5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 8), 8), "+       ") << "text outside the set";
    EXPECT_EQ(bitsAt(buf + 16), GQ_MISSING_UNDERSCORE_BITS) << "number outside the set";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 24), 10), "EUR-BONDS ");
    EXPECT_EQ(buf[34], 0x55) << "only the variable's length is copied";
}

TEST(InstrumentSummary, MergeKeepsPresentValuesTakesMissingOnesAndSaturates) {
    const double miss = std::numeric_limits<double>::quiet_NaN();
    constexpr double kHalf = 8.988465674311578e307, kMax = 1.7976931348623157e308;
    struct Case {
        double hMin, hMax, hSum;   /* header before */
        double tMin, tMax, tSum;   /* triple of the header's cube */
        double wMin, wMax, wSum;   /* header after */
    };
    const Case cases[] = {
        {1.0, 9.0, 10.0, -2.0, 7.0, 5.0, -2.0, 9.0, 15.0},
        {miss, miss, miss, 3.0, 4.0, 25.0, 3.0, 4.0, 25.0},      /* a missing field takes the element */
        {1.0, 9.0, 10.0, miss, miss, miss, 1.0, 9.0, 10.0},      /* a missing element leaves the field */
        {0.0, 0.0, kHalf, 0.0, 0.0, 1.0, 0.0, 0.0, kMax},        /* half the largest saturates */
        {0.0, 0.0, 1.0, 0.0, 0.0, kHalf, 0.0, 0.0, kMax},
        {0.0, 0.0, kMax, 0.0, 0.0, 2.0, 0.0, 0.0, kMax},         /* and stays there */
        {0.0, 0.0, 4.0e307, 0.0, 0.0, 4.0e307, 0.0, 0.0, 8.0e307},
    };
    for (const Case& c : cases) {
        uint8_t h[80] = {};
        const int32_t cube = 1;
        std::memcpy(h + HDR_CUBE, &cube, 4);
        std::memcpy(h + offsetof(OSTREL_HEADERROW, minValue), &c.hMin, 8);
        std::memcpy(h + offsetof(OSTREL_HEADERROW, maxValue), &c.hMax, 8);
        std::memcpy(h + offsetof(OSTREL_HEADERROW, sumSquares), &c.hSum, 8);
        const double triples[6] = {100.0, 100.0, 100.0, c.tMin, c.tMax, c.tSum};
        MergeSummaryInstStats(h, triples);
        EXPECT_EQ(at(h + offsetof(OSTREL_HEADERROW, minValue)), c.wMin);
        EXPECT_EQ(at(h + offsetof(OSTREL_HEADERROW, maxValue)), c.wMax);
        EXPECT_EQ(at(h + offsetof(OSTREL_HEADERROW, sumSquares)), c.wSum) << c.hSum << " + " << c.tSum;
    }
}

TEST(PostProcessing, NothingToDoWithoutBenchmarksOrComputedColumnsAndRollupUnitsMissingOutsideStress) {
    qovt::Kernel k;
    Exported_QOVHandle = k.h;
    NodeState ns{};
    QOVPoolParams pp{};
    ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"PostProcessingTest", nullptr);
    ns.isGeneral = 1;
    ns.options.runType = OSTREL_TASK_QUERY;
    GeneralNode g{};
    g.node = &ns;
    GenStepContext ctx{};
    ctx.gen = &g;
    QueryState qs{};
    EXPECT_EQ(ProcessOtherVarsForStatQuery(&ctx, &qs, nullptr, nullptr), QOV_OK);
    /* the run's two columns, the first a roll-up unit: the Captains' in a STRESS run, the General's otherwise */
    NameInfo columns[2]{};
    std::strcpy(columns[0].name, "UNIT");
    std::strcpy(columns[1].name, "OTHER");
    columns[0].kind = columns[1].kind = 1;
    char flags[2] = {0, 0};
    ns.cruList = columns;
    ns.cruBytes = flags;
    ns.cruCount = 2;
    ns.cruSize = 1;
    ns.options.runType = OSTREL_TASK_STRESS;
    EXPECT_EQ(ProcessOtherVarsForStatQuery(&ctx, &qs, nullptr, nullptr), QOV_OK);
    EXPECT_EQ(ns.computed, nullptr) << "nothing is made where the columns do not apply";
    /* outside STRESS the query runs with its units missing: without sets there is nothing to compute */
    ns.options.runType = OSTREL_TASK_QUERY;
    EXPECT_EQ(ProcessOtherVarsForStatQuery(&ctx, &qs, nullptr, nullptr), QOV_OK);
    EXPECT_EQ(qs.computedValues, nullptr);
    EXPECT_EQ(ctx.rollupNoted, 1) << "the General notes once that the units are evaluated in STRESS runs only";
    ASSERT_NE(ns.computed, nullptr);
    EXPECT_EQ(ns.computed->count, 2) << "the table starts with the run's own columns";
    EXPECT_EQ(ns.computed->desc[1].attr[1], 8);
    /* a computed row's unit is the missing value, never the 0 of the zeroed area; the other column is left */
    int32_t offsets[2] = {0, 8};
    ns.computed->rowOffsets = offsets;
    ns.computed->rowOffsetCount = 2;
    uint8_t row[16] = {};
    const double seven = 7.0;
    std::memcpy(row + 8, &seven, 8);
    GqMissingRollupUnits(&ns, row);
    uint64_t bits = 0;
    std::memcpy(&bits, row, 8);
    EXPECT_EQ(bits, OSTREL_MISSING_BITS);
    EXPECT_EQ(at(row + 8), 7.0);
    ns.computed->rowOffsets = nullptr;
    ns.computed->rowOffsetCount = 0;
    ns.computed = nullptr;
    ns.cruCount = 0;
    /* benchmarks: the rows of the query's exchange (none without sets) */
    ns.benchmarks = 1;
    EXPECT_EQ(ProcessOtherVarsForStatQuery(&ctx, &qs, nullptr, nullptr), QOV_OK);
    EXPECT_EQ(qs.benchmarkValues, nullptr);
    ns.base.pool->destroy(ns.base.pool);
    Exported_QOVHandle = nullptr;
}

}  // namespace
