/*
** Exposure measures: the advance of a work area over a series of
** horizons (running maximum, time averages, missing expected exposures),
** and the measures of the rows of an exposure variable in a statistics pass
** over the query, next to a plain variable that has none.
*/
#include "grid/query/ostrelgqexp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "grid/query/ostrelgq.h"
#include "grid/stats/qovstvar.h"
#include "qovext.h"
#include "testkit.h"

namespace {

bool isMissing(double v) { return v != v; }

TEST(ExposureArea, SeriesOfHorizonsFollowTheirRunningMaximumAndTimeAverages) {
    // The missing value is a NaN, so the tables below use M for both missing inputs and expected
    // missing results.
    const double M = qovstatsMissing();
    struct Step {
        int32_t position;
        double time, ce, ee, pfe;
        double eee, epe, eepe;   /* expected after the step; NaN: missing */
    };
    struct Series {
        const char* what;
        std::vector<Step> steps;
    };
    // The fractions show the integrals over the last time. With two horizons EE gives 10 * 4 + 20
    // * 6 = 160 and EEE gives 10 * 5 + 20 * 6 = 170, both divided by 30.
    const Series series[] = {
        {"two horizons", {{0, 10, 5, 4, 1, 5, 4, 5}, {1, 30, 5, 6, 2, 6, 160.0 / 30, 170.0 / 30}}},
        {"one horizon", {{0, 7, 2, 3, 1, 3, 3, 3}}},
        {"EE missing at the second of three",
         {{0, 10, 5, 4, 1, 5, 4, 5}, {1, 20, 5, M, 1, M, M, M}, {2, 30, 5, 6, 1, M, M, M}}},
        {"EE missing at the first", {{0, 10, 5, M, 1, M, M, M}, {1, 20, 5, 6, 1, M, M, M}}},
        {"CE missing: EEE and EEPE missing, EPE goes on", {{0, 10, M, 4, 1, M, 4, M}, {1, 30, M, 6, 1, M, 160.0 / 30, M}}},
        {"a new series starts afresh", {{0, 10, 5, 4, 1, 5, 4, 5}, {0, 10, 1, 2, 1, 2, 2, 2}}},
    };
    for (const Series& s : series) {
        SCOPED_TRACE(s.what);
        // The area lives through all steps of a series, so the last case really restarts a used
        // area by position 0 and not by a fresh struct.
        ExposureArea a{};
        for (const Step& st : s.steps) {
            expMeasGetSimVals(&a, st.position, st.time, st.ce, st.ee, st.pfe);
            // Compared by bytes because CE and EE may be NaN, which EXPECT_EQ would find unequal
            // to itself.
            EXPECT_TRUE(std::memcmp(&a.ce, &st.ce, 8) == 0);
            EXPECT_TRUE(std::memcmp(&a.ee, &st.ee, 8) == 0);
            EXPECT_EQ(a.pfe, st.pfe);
            const double got[3] = {a.eee, a.epe, a.eepe}, want[3] = {st.eee, st.epe, st.eepe};
            for (int32_t k = 0; k < 3; ++k) {
                if (isMissing(want[k]))
                    EXPECT_TRUE(isMissing(got[k])) << st.position << " " << k;
                else
                    EXPECT_DOUBLE_EQ(got[k], want[k]) << st.position << " " << k;
            }
        }
    }
    expMeasGetSimVals(nullptr, 0, 1, 1, 1, 1);  /* no area: nothing */
}

/* An exposure variable and a plain one over three horizons: the pass hands rows out horizon by horizon. */
TEST(ExposureArea, RowsOfAnExposureVariableCarryTheirMeasuresOverTheHorizons) {
    qovt::Kernel k;
    // The global handle is set before the pool is made and cleared again at the end, so no pointer
    // to this test's kernel outlives it.
    Exported_QOVHandle = k.h;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"ExposureTest", nullptr);
    constexpr int32_t kH = 3, kO = 2, kN = 100;
    int32_t days[kH] = {30, 90, 180};
    NameInfo vars[kO]{};
    vars[0].attr[3] = 0x8000000 | 3;
    // The flags word sits in attr[3], where SetupExposureMeasures reads the kind. This variable
    // gets a work area; the one before it gets none.
    vars[1].attr[3] = 0x8000000 | OUTVAR_KIND_EXPOSURE | OUTVAR_UPPER_TAIL;
    NodeState ns{};
    ns.base.pool = pool;
    ns.options.runType = OSTREL_TASK_QUERY;
    ns.options.threadsPerNode = 4;
    ns.horizons = kH;
    ns.horizonDays = days;
    ns.stateCount = kN;
    ns.outVars = vars;
    ns.outVarCount = kO;
    GeneralNode gen{};
    gen.node = &ns;
    GenStepContext ctx{};
    ctx.gen = &gen;
    ctx.stats.settings = StatsSettings{1, 0, 10, 0, 0.05};
    OSTREL_CROSINFO record{};
    crosSetInt(&record, CROS_KIND, QK_STATISTICS);
    constexpr int64_t kRow = STATS_HDR_BYTES + 8 * STATS_BUILTIN;
    constexpr int32_t kRows = 2 * kO * kH;   /* two sets */
    std::vector<uint8_t> headers(kRows * kRow, 0);
    // A row holds kN state values and one more element at the end for its base value.
    std::vector<std::vector<double>> values(kRows, std::vector<double>(kN + 1));
    std::vector<double*> rows;
    for (int32_t r = 0; r < kRows; ++r) {
        // The variable runs fastest, then the horizon, then the set: row 9 is variable 1 at
        // horizon 1 of the second set (9 % 2 = 1, 9 / 2 % 3 = 1).
        const int32_t i = r % kO, j = (r / kO) % kH;
        std::memcpy(&headers[r * kRow], &j, 4);
        std::memcpy(&headers[r * kRow + STATS_HDR_OUTVAR], &i, 4);
        std::memcpy(&headers[r * kRow + STATS_HDR_FLAGS], &vars[i].attr[3], 4);
        const int32_t ninst = 5;
        std::memcpy(&headers[r * kRow + STATS_HDR_NINST], &ninst, 4);
        /* the expected exposure falls at the last horizon of the first set */
        const double level = (r < kO * kH ? 10.0 : 3.0) * (j == 2 && r < kO * kH ? 0.5 : j + 1);
        // The levels are 10, 20, 5 in the first set and 3, 6, 9 in the second. The drop to 5 makes
        // the running maximum differ from EE itself. The sine spreads the states, and r shifts it
        // from row to row.
        for (int32_t s = 0; s < kN; ++s) values[r][s] = level + std::sin(0.3 * s + r);
        values[r][kN] = 12.0 + r;
        // The pointers stay valid because values got its full size above and is not resized.
        rows.push_back(values[r].data());
    }
    QueryState qs{};
    qs.rowCount = kRows;
    qs.query = &record;
    qs.statHeaders = headers.data();
    qs.rowValues = rows.data();
    ASSERT_EQ(ComputeStatistics(&ctx, &qs), 0);
    // Copies a statistic out of the byte buffer: the slots are doubles that follow the fixed
    // header part of a row.
    const auto slot = [&](int32_t r, int32_t s) {
        double v;
        std::memcpy(&v, &headers[r * kRow + STATS_HDR_BYTES + 8 * s], 8);
        return v;
    };
    for (int32_t set = 0; set < 2; ++set) {
        // The expected measures are built again from the row's own MEAN and VALUE. The sums
        // restart with the set, since its first horizon has position 0.
        double eee = 0, intEE = 0, intEEE = 0, prev = 0;
        for (int32_t j = 0; j < kH; ++j) {
            SCOPED_TRACE(set * 10 + j);
            // The exposure variable is the second of each pair, hence the + 1: set 1 at horizon 2
            // is row 6 + 4 + 1 = 11.
            const int32_t r = set * kO * kH + kO * j + 1;
            const double ee = slot(r, ST_MEAN), ce = slot(r, ST_VALUE), t = days[j];
            eee = j == 0 ? std::fmax(ee, ce) : std::fmax(ee, eee);
            // With days 30, 90 and 180 the weights are 30, 60 and 90, which add up to the last
            // time.
            intEE += (t - prev) * ee;
            intEEE += (t - prev) * eee;
            prev = t;
            EXPECT_EQ(slot(r, ST_CE), ce);
            EXPECT_EQ(slot(r, ST_PFE), slot(r, ST_VAR));
            EXPECT_EQ(slot(r, ST_EE), ee);
            EXPECT_EQ(slot(r, ST_EEE), eee);
            // The averages allow for rounding, while the slots above are plain copies or maxima
            // and must match exactly.
            EXPECT_DOUBLE_EQ(slot(r, ST_EPE), intEE / t);
            EXPECT_DOUBLE_EQ(slot(r, ST_EEPE), intEEE / t);
            // Row r - 1 is the plain variable at the same set and horizon. The loop relies on the
            // six slot numbers being consecutive.
            for (int32_t s = ST_CE; s <= ST_EEPE; ++s) EXPECT_TRUE(isMissing(slot(r - 1, s))) << "plain variable " << s;
        }
    }
    pool->destroy(pool);
    Exported_QOVHandle = nullptr;
}

}  // namespace
