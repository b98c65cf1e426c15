/*
** Delta-normal statistics of a row against the closed forms worked out by
** hand (one factor) and against the test's own plain computation with the
** full covariance matrix (two factors: the top row's betas, a
** sub-portfolio's contributions and its VaR without it).
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "grid/control/ostrelrows.h"
#include "grid/control/ostrelstatnames.h"
#include "grid/control/ostreltypes.h"
#include "grid/stats/qovstdelta.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstvar.h"
#include "testkit.h"

namespace {

constexpr double kZ = -1.6448536269514729;   /* Phi^-1(0.05) */
constexpr double kPhi = 0.10313564037537128; /* phi(kZ) */
// The first quartile uses the same number with its sign changed, since the normal curve is
// symmetric.
constexpr double kQ3 = 0.6744897501960817;   /* Phi^-1(0.75) */

bool missing(double v) { return v != v; }

/* A row of K sensitivities bound to a context, with its own area entry. */
struct DnRow {
    DeltaNormalParams params{};
    std::vector<double> cov, mult, values, buffer, diff;
    // The context points at the params and vectors of this same object, so a copied DnRow would
    // still refer to the buffers of the one it was copied from.
    StatsContext ctx{};
    DnRow(const std::vector<double>& covariance, const std::vector<double>& multipliers, const std::vector<double>& sens,
          double base, int32_t flags)
        : cov(covariance), mult(multipliers) {
        // K follows from the number of sensitivities; the covariance must then hold K (K + 1) / 2
        // packed values and the multipliers K.
        params.factors = static_cast<int32_t>(sens.size());
        params.covariance = cov.data();
        params.multipliers = mult.data();
        params.horizonScale = 1.0;
        values = sens;
        buffer.assign(sens.size(), 0.0);
        diff.assign(sens.size(), 0.0);
        ctx.deltaNormal = &params;
        ctx.valueVector = values.data();
        ctx.valueCount = params.factors;
        ctx.deltaBuffer = buffer.data();
        ctx.diffBuffer = diff.data();
        ctx.diffCapacity = params.factors;
        ctx.alpha = 0.05;
        ctx.baseValue = base;
        ctx.outVarFlags = flags;
        // Starting from missing rather than zero means that a number found in a slot was put there
        // by the call under test.
        for (double& s : ctx.statSlots) s = qovstatsMissing();
    }
    const double& operator[](int32_t slot) const { return ctx.statSlots[slot]; }
};

TEST(DeltaNormal, OneFactorRowsFollowTheClosedForms) {
    const std::vector<double> cov{4.0}, one{1.0};
    // A variance of 4 and an exposure of 1 give a deviation of 2, hence VAR of about 96.71 and ES
    // of about 95.87. Dividing by 0.05 is the lower-tail form of the shortfall.
    const double var = 100 + kZ * 2, es = 100 - 2 * kPhi / 0.05;
    const struct {
        const char* name;
        double sensitivity;
        int32_t flags;
        double mean, std, var, es, q1, q3, varpct;
    } cases[] = {
        {"plain", 1.0, 3, 100, 2, var, es, 100 - 2 * kQ3, 100 + 2 * kQ3, var / 100},
        {"profit and loss", 1.0, 3 | OUTVAR_PNL, 0, 2, kZ * 2, -2 * kPhi / 0.05, -2 * kQ3, 2 * kQ3, kZ * 2 / 100},
        /* the signed deviation turns the quartiles round */
        {"opposite sign", 1.0, 3 | OUTVAR_NEGATE_TAIL, 100, 2, 100 - kZ * 2, 100 + 2 * kPhi / 0.05, 100 + 2 * kQ3,
         100 - 2 * kQ3, (100 - kZ * 2) / 100},
        {"zero sensitivity", 0.0, 3, 100, 0, 100, 100, 100, 100, 0},
    };
    // Slots that are assigned directly are compared exactly; those that pass through a quantile or
    // a square root get a tolerance.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DnRow r(cov, one, {c.sensitivity}, 100.0, c.flags);
        ASSERT_EQ(DeltanormalStatistics(&r.ctx), 0);
        EXPECT_EQ(r[ST_MEAN], c.mean);
        EXPECT_EQ(r[ST_MEDIAN], c.mean);
        EXPECT_EQ(r[ST_SKEWNESS], 0.0);
        EXPECT_EQ(r[ST_KURTOSIS], 0.0);
        EXPECT_NEAR(r[ST_STD], c.std, 1e-14);
        EXPECT_NEAR(r[ST_VAR], c.var, 1e-12);
        EXPECT_NEAR(r[ST_ES], c.es, 1e-12);
        EXPECT_NEAR(r[ST_Q1], c.q1, 1e-12);
        EXPECT_NEAR(r[ST_Q3], c.q3, 1e-12);
        EXPECT_NEAR(r[ST_VARPCT], c.varpct, 1e-14);
        // The closed forms have no value for the extremes, tail index or bounds, and the
        // contribution slots stay missing because this row has no contribution area.
        for (int32_t s : {ST_MIN, ST_MAX, ST_TAILINDEX, ST_VAREVT, ST_VAR_L, ST_VAR_U, ST_CONTVAR, ST_MARGVAR})
            EXPECT_TRUE(missing(r[s])) << builtInStats[s];
    }
}

TEST(DeltaNormal, AMissingSensitivityOrCovarianceLeavesTheTailMissing) {
    const double nan = qovstatsMissing();
    // The gap is in the second sensitivity, so the scan gives up after the first exposure has been
    // formed and the quadratic form is not reached.
    DnRow a({4.0, 0.0, 1.0}, {1.0, 1.0}, {1.0, nan}, 100.0, 3);
    ASSERT_EQ(DeltanormalStatistics(&a.ctx), 0);
    EXPECT_EQ(a[ST_MEAN], 100.0);
    EXPECT_EQ(a[ST_MEDIAN], 100.0);
    EXPECT_EQ(a[ST_SKEWNESS], 0.0);
    EXPECT_EQ(a[ST_KURTOSIS], 0.0);
    for (int32_t s : {ST_STD, ST_VAR, ST_ES, ST_Q1, ST_Q3, ST_VARPCT}) EXPECT_TRUE(missing(a[s])) << builtInStats[s];
    // Here the sensitivities are complete and the gap is the covariance between the two factors,
    // so the row gets as far as the quadratic form, whose missing result must keep the tail slots
    // empty.
    DnRow b({4.0, nan, 1.0}, {1.0, 1.0}, {1.0, 1.0}, 100.0, 3);
    ASSERT_EQ(DeltanormalStatistics(&b.ctx), 0);
    for (int32_t s : {ST_STD, ST_VAR, ST_ES}) EXPECT_TRUE(missing(b[s])) << builtInStats[s];
    EXPECT_EQ(b[ST_MEAN], 100.0);
}

/* A contribution area of one entry for K factors. */
struct Area {
    ContribArea a{};
    // The top figures begin as missing, so a test can tell whether a top row has written its
    // entry.
    std::vector<double> topVar{qovstatsMissing()}, topEs{qovstatsMissing()}, topBase{qovstatsMissing()}, values, betas;
    // Tables of one pointer each, because the area reaches exposures and betas through a pointer
    // per entry. They refer to this object's own vectors, so an Area must not be copied while in
    // use.
    double* valueLinks[1];
    double* betaLinks[1];
    std::vector<int32_t> valid{0};
    explicit Area(int32_t K) : values(static_cast<size_t>(K)), betas(static_cast<size_t>(K)) {
        a.entries = 1;
        // Both sizes are K: either is enough for the exposures to be stored, but the betas need
        // the factor count.
        a.states = K;
        a.factors = K;
        a.topVar = topVar.data();
        a.topEs = topEs.data();
        a.topBase = topBase.data();
        valueLinks[0] = values.data();
        betaLinks[0] = betas.data();
        a.topValues = valueLinks;
        a.factorContrib = betaLinks;
        a.topValidCount = valid.data();
    }
};

/* x'Vy with the full matrix of the packed V. */
double form(const std::vector<double>& packed, const std::vector<double>& x, const std::vector<double>& y) {
    const size_t K = x.size();
    double s = 0;
    // The packed form keeps the lower triangle row by row, so (1, 0) is at 1 * 2 / 2 + 0 = 1 and
    // (0, 1) is mirrored onto the same element.
    for (size_t i = 0; i < K; ++i)
        for (size_t j = 0; j < K; ++j) s += x[i] * packed[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * y[j];
    return s;
}

TEST(DeltaNormal, ASubPortfolioTakesItsShareOfTheTopRowsValueAtRisk) {
    // Packed, these are variances 2 and 3 with covariance 1. The second multiplier of 0.5 turns
    // the top sensitivity of 4 into an exposure of 2, so a forgotten multiplier would show.
    const std::vector<double> V{2.0, 1.0, 3.0}, m{1.0, 0.5};
    const std::vector<double> topSens{1.0, 4.0}, subSens{1.0, 0.0};
    const std::vector<double> wTop{1.0, 2.0}, wSub{1.0, 0.0}, d{0.0, 2.0};
    Area area(2);
    // The top row has to run first, as the sub-portfolios below read what it leaves in the area.
    DnRow top(V, m, topSens, 1000.0, 3);
    top.ctx.contrib = &area.a;
    top.ctx.isTopPortfolio = 1;
    ASSERT_EQ(DeltanormalStatistics(&top.ctx), 0);
    // For exposures (1, 2) this is 2 + 2 * 2 + 3 * 4 = 18.
    const double qTop = form(V, wTop, wTop);
    const double topVar = 1000 + kZ * std::sqrt(qTop), topEs = 1000 + (1000 - topVar) * (kPhi / (kZ * 0.05));
    EXPECT_NEAR(top[ST_VAR], topVar, 1e-12);
    EXPECT_EQ(top[ST_CONTVAR], top[ST_VAR]);
    EXPECT_EQ(top[ST_INCVAR], top[ST_VAR]);
    EXPECT_EQ(top[ST_CONTES], top[ST_ES]);
    EXPECT_EQ(top[ST_VARWO], 0.0);
    EXPECT_EQ(top[ST_ESWO], 0.0);
    EXPECT_EQ(area.topVar[0], top[ST_VAR]);
    EXPECT_EQ(area.topBase[0], 1000.0);
    EXPECT_EQ(area.values, wTop);
    EXPECT_EQ(area.valid[0], 2);
    for (size_t i = 0; i < 2; ++i) {
        // A unit vector picks one row of V, so the form yields that element of V w, 4 or 7, and
        // the betas should be 4/18 and 7/18.
        const std::vector<double> unit{i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0};
        EXPECT_NEAR(area.betas[i], form(V, unit, wTop) / qTop, 1e-15) << i;
    }

    DnRow sub(V, m, subSens, 400.0, 3);
    sub.ctx.contrib = &area.a;
    ASSERT_EQ(DeltanormalStatistics(&sub.ctx), 0);
    // P is 4/18, the first beta times the only exposure of 1, and c is the base value that remains
    // without this row.
    const double P = form(V, wSub, wTop) / qTop, c = 1000.0 - 400.0;
    const double varwo = c + kZ * std::sqrt(form(V, d, d));
    EXPECT_NEAR(sub[ST_CONTVAR], P * topVar, 1e-9);
    EXPECT_NEAR(sub[ST_CONTES], 400 + (400 - P * topVar) * (kPhi / (kZ * 0.05)), 1e-9);
    EXPECT_NEAR(sub[ST_VARWO], varwo, 1e-12);
    EXPECT_NEAR(sub[ST_ESWO], c + (c - varwo) * (kPhi / (kZ * 0.05)), 1e-12);
    EXPECT_NEAR(sub[ST_INCVAR], topVar - varwo, 1e-12);
    EXPECT_NEAR(sub[ST_INCES], topEs - sub[ST_ESWO], 1e-9);
    EXPECT_NEAR(sub[ST_COMPVAR], P * topVar / 1000.0, 1e-12);
    EXPECT_NEAR(sub[ST_MARGVAR], P * topVar / 400.0, 1e-12);
    EXPECT_EQ(area.topVar[0], top[ST_VAR]) << "a sub-portfolio leaves the top entry alone";

    /* the whole portfolio as its own sub-portfolio: all of the top VaR, nothing without it */
    DnRow whole(V, m, topSens, 1000.0, 3);
    // This context is not marked as top, so it goes through the sub-portfolio path. Its exposures
    // and base equal the stored ones: the difference and c are both zero, which makes VARWO
    // exactly 0.
    whole.ctx.contrib = &area.a;
    ASSERT_EQ(DeltanormalStatistics(&whole.ctx), 0);
    EXPECT_NEAR(whole[ST_CONTVAR], topVar, 1e-9);
    EXPECT_EQ(whole[ST_VARWO], 0.0);
    EXPECT_NEAR(whole[ST_INCVAR], topVar, 1e-12);

    /* a variable that does not add up gets no contributions; a top row without spread no betas */
    DnRow apart(V, m, subSens, 400.0, 3 | 0x20000);
    apart.ctx.contrib = &area.a;
    ASSERT_EQ(DeltanormalStatistics(&apart.ctx), 0);
    for (int32_t s : {ST_CONTVAR, ST_CONTES, ST_VARWO, ST_INCVAR, ST_COMPVAR}) EXPECT_TRUE(missing(apart[s])) << builtInStats[s];
    // Zero exposures give q = 0, which is no divisor for the betas, so the first one is set to
    // missing. The row still has a VAR, 1000, and overwrites the entry with it.
    DnRow flat(V, m, {0.0, 0.0}, 1000.0, 3);
    flat.ctx.contrib = &area.a;
    flat.ctx.isTopPortfolio = 1;
    ASSERT_EQ(DeltanormalStatistics(&flat.ctx), 0);
    EXPECT_TRUE(missing(area.betas[0]));
    // The same context is run again. The top VAR is present but the betas are not, so the share
    // cannot be formed, and the value of the first run must not survive in the slot.
    ASSERT_EQ(DeltanormalStatistics(&sub.ctx), 0);
    EXPECT_TRUE(missing(sub[ST_CONTVAR]));
    EXPECT_TRUE(missing(sub[ST_COMPVAR]));
}

/* The statistics job hands a bound delta-normal row to the closed forms; its moments-only form stops before the contributions. */
TEST(DeltaNormal, TheStatisticsJobRunsItForRowsOfADeltaNormalCube) {
    const std::vector<double> cov{4.0}, one{1.0};
    DnRow r(cov, one, {1.0}, 100.0, 3);
    r.ctx.jobKind = STATS_JOB_STATISTICS;
    ASSERT_EQ(StatsRunJob(&r.ctx), 0);
    EXPECT_NEAR(r[ST_VAR], 100 + kZ * 2, 1e-12);
    Area area(1);
    DnRow m(cov, one, {1.0}, 100.0, 3);
    m.ctx.jobKind = STATS_JOB_PREPASS;
    m.ctx.momentsOnly = 1;
    // With an area and the top mark in place, contributions would be written if the row got that
    // far, so their absence below comes from momentsOnly alone.
    m.ctx.contrib = &area.a;
    m.ctx.isTopPortfolio = 1;
    ASSERT_EQ(StatsRunJob(&m.ctx), 0);
    EXPECT_NEAR(m[ST_STD], 2.0, 1e-14);
    EXPECT_TRUE(missing(m[ST_CONTVAR]));
    // A moments-only run must not publish a top VAR that later sub-portfolios would take as final.
    EXPECT_TRUE(missing(area.topVar[0]));
}

/* The binding takes a delta-normal row's analysis and gives it room for its exposures; the next simulated row is on its own. */
TEST(DeltaNormal, TheBindingMarksTheRowsOfADeltaNormalCubeOnly) {
    qovt::Kernel k;
    const std::vector<double> cov{4.0}, one{1.0};
    DeltaNormalParams dn{1, cov.data(), one.data(), 1.0};
    std::vector<uint8_t> h(STATS_HDR_BYTES, 0);
    const int32_t ninst = 4;  /* valued instruments: the unvalued count stays 0 */
    // The header is a plain byte buffer, so fields are copied in at their offsets instead of being
    // written through a typed pointer.
    std::memcpy(&h[STATS_HDR_NINST], &ninst, 4);
    const StatsSettings st{1, 0, 10, 0, 0.05};
    // The base value of 100 follows the row's own numbers: one sensitivity in the first row, four
    // simulated states in the second.
    const std::vector<double> sens{1.0, 100.0}, states{4, 1, 3, 2, 100.0};
    StatsRowBinding b{h.data(), sens.data(), 1, 4, 3, 0, 0, 0, nullptr, &st, &dn};
    StatsContext c{};
    c.jobKind = STATS_JOB_STATISTICS;
    ASSERT_EQ(StatsBindRow(&c, k.h, &b), 0);
    ASSERT_EQ(c.deltaNormal, &dn);
    ASSERT_NE(c.deltaBuffer, nullptr);
    ASSERT_EQ(StatsRunJob(&c), 0);
    EXPECT_NEAR(c.statSlots[ST_VAR], 100 + kZ * 2, 1e-12);
    // The same context is bound again with no analysis, which must clear the pointer left by the
    // row before.
    StatsRowBinding plain{h.data(), states.data(), 4, 4, 3, 0, 0, 0, nullptr, &st, nullptr};
    ASSERT_EQ(StatsBindRow(&c, k.h, &plain), 0);
    EXPECT_EQ(c.deltaNormal, nullptr);
    ASSERT_EQ(StatsRunJob(&c), 0);
    // The mean of 4, 1, 3 and 2 is 2.5; had the closed forms run again, the slot would hold the
    // base value of 100.
    EXPECT_EQ(c.statSlots[ST_MEAN], 2.5) << "the simulated row's own mean";
    c.ctxPool->destroy(c.ctxPool);
}

/* A density row of a delta-normal cube: the normal curve of its closed-form moments, its cumulative values Phi of the standardised points. */
TEST(DeltaNormal, ADensityRowIsTheNormalCurveOfItsMoments) {
    qovt::Kernel k;
    const std::vector<double> cov{4.0}, one{1.0};
    DeltaNormalParams dn{1, cov.data(), one.data(), 1.0};
    // The density result is moved into this row later, so the buffer has the full size of a
    // density row and not just of its header.
    std::vector<uint8_t> row(sizeof(OSTREL_DENSITYROW), 0);
    const int32_t ninst = 4, flags = 5;
    std::memcpy(&row[STATS_HDR_NINST], &ninst, 4);
    std::memcpy(&row[STATS_HDR_FLAGS], &flags, 4);
    const StatsSettings st{1, 0, 10, 0, 0.05};
    const std::vector<double> sens{1.0, 100.0};
    StatsRowBinding b{row.data(), sens.data(), 1, 4, 5, 0, 0, 0, nullptr, &st, &dn};
    StatsContext c{};
    c.jobKind = STATS_JOB_DENSITY;
    ASSERT_EQ(StatsBindRow(&c, k.h, &b), 0);
    ASSERT_EQ(c.deltaNormal, &dn);
    OSTREL_DENSINFO d{};
    d.word8 = 32;
    ASSERT_EQ(StatsBindDensity(&c, k.h, &d, 5, 0), 0);
    ASSERT_EQ(StatsDensityJob(&c), 0);
    EXPECT_EQ(c.statSlots[ST_MEAN], 100.0);
    EXPECT_NEAR(c.statSlots[ST_STD], 2.0, 1e-14);
    EXPECT_TRUE(c.statSlots[ST_CONTVAR] != c.statSlots[ST_CONTVAR]) << "moments only";
    ASSERT_NE(c.densityResult, nullptr);
    // The moved arrays get a pool apart from the context's own, and it is destroyed only after the
    // comparisons have read them.
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"DensityRows", nullptr);
    ASSERT_EQ(StatsMoveDensity(&c, row.data(), pool, 0), 0);
    OSTREL_DENSITYROW out{};
    std::memcpy(&out, row.data(), sizeof out);
    ASSERT_GT(out.pointCount, 1);
    EXPECT_EQ(out.area, 1.0);
    double* arrays[3] = {};
    // The row holds pointers to three arrays in this order: the points, the density and the
    // cumulative values.
    std::memcpy(arrays, row.data() + STATS_DROW_ARRAYS, sizeof arrays);
    for (int32_t i = 0; i < out.pointCount; ++i) {
        // The points are standardised with mean 100 and deviation 2, so a point at 100 should have
        // a density of about 0.1995 and a cumulative value of 0.5.
        const double x = arrays[0][i], z = (x - 100.0) / 2.0;
        EXPECT_NEAR(arrays[1][i], std::exp(-0.5 * z * z) / (2.0 * std::sqrt(2 * M_PI)), 1e-12) << i;
        EXPECT_NEAR(arrays[2][i], 0.5 * std::erfc(-z / std::sqrt(2.0)), 1e-14) << i;
    }
    // The density work is ended while the context's pool still exists; that pool goes last.
    StatsEndDensity(&c);
    pool->destroy(pool);
    c.ctxPool->destroy(c.ctxPool);
}

}  // namespace
