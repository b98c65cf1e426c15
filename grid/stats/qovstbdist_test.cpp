/*
** The beta distribution: probabilities on the log scale against the
** incomplete beta and closed forms, the dispatch of the request bits, and
** quantiles of both tails that the probabilities take back to their level
** on 1,000 seeded shapes, down to a far lower tail.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "grid/stats/qovstbdist.h"
#include "grid/stats/qovstbeta.h"
#include "grid/stats/quantile_test.h"

namespace {

BetaDistribution record(int32_t request, double a, double b) {
    BetaDistribution r{};
    r.request = request;
    r.shapeA = a;
    r.shapeB = b;
    return r;
}

using stattest::Lcg;

TEST(BetaDistribution, ProbabilitiesOnTheLogScaleAndTheRequestBits) {
    BetaDistribution r = record(0, 2, 3);
    r.point = 0.3;
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_EQ(r.request, BETA_PROBABILITY) << "0 is taken as a probability and stored";
    EXPECT_NEAR(r.logCdf, std::log(0.3483), 1e-14);
    EXPECT_NEAR(r.logSurvival, std::log(0.6517), 1e-14);
    EXPECT_NEAR(r.logDensity, std::log(1.764), 1e-14);
    EXPECT_NEAR(r.mean, 0.4, 1e-16);
    EXPECT_NEAR(r.sdev, std::sqrt(6.0 / 150.0), 1e-16);
    /* far in the lower tail ln F keeps its digits: I_x(2, 3) = 6x^2 - 8x^3 + 3x^4 */
    r.point = 1e-150;
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_NEAR(r.logCdf, std::log(6.0) - 300 * std::log(10.0), 1e-12);
    /* and ln(1 - F) in the upper one: 1 - I_x(2, 3) = (1 - x)^3 (1 + 3x) */
    r.point = 1 - 1e-9;
    ASSERT_EQ(zlogbet(&r), 0);
    EXPECT_NEAR(r.logSurvival, 3 * std::log(1e-9) + std::log(4 - 3e-9), 1e-6);
    /* against the incomplete beta across shapes */
    for (double a : {0.3, 1.0, 2.5, 40.0})
        for (double b : {0.6, 1.0, 7.0})
            for (double x : {0.01, 0.2, 0.5, 0.93}) {
                BetaDistribution s = record(BETA_PROBABILITY, a, b);
                s.point = x;
                ASSERT_EQ(zlogbet(&s), 0);
                double P = 0, d = 0;
                ASSERT_EQ(zibeta(x, a, b, &P, &d), 0);
                EXPECT_NEAR(std::exp(s.logCdf), P, 1e-13) << a << " " << b << " " << x;
                EXPECT_NEAR(std::exp(s.logSurvival), 1 - P, 1e-13) << a << " " << b << " " << x;
                EXPECT_NEAR(std::exp(s.logDensity), d, 1e-12 * d) << a << " " << b << " " << x;
            }
    /* the ends of the support with a parameter of 1: the log of 0 is -2^53 */
    struct End {
        double x, a, b, cdf, sf, density;
    } ends[] = {{0.0, 1, 3, BETA_LOG_ZERO, 0.0, std::log(3.0)}, {1.0, 2, 1, 0.0, BETA_LOG_ZERO, std::log(2.0)}};
    for (const End& e : ends) {
        BetaDistribution s = record(BETA_PROBABILITY, e.a, e.b);
        s.point = e.x;
        ASSERT_EQ(zlogbet(&s), 0);
        EXPECT_EQ(s.logCdf, e.cdf);
        EXPECT_EQ(s.logSurvival, e.sf);
        EXPECT_EQ(s.logDensity, e.density);
    }
    /* refusals: shapes, points and levels outside their domain, an end whose density is not finite */
    struct Refused {
        int32_t request;
        double a, b, x, p;
    } refused[] = {{BETA_PROBABILITY, 0, 3, 0.5, 0},
                   {BETA_PROBABILITY, 2, -1, 0.5, 0},
                   {BETA_PROBABILITY, 2, 3, 1.5, 0},
                   {BETA_PROBABILITY, 2, 3, 0.0, 0},
                   {BETA_PROBABILITY | BETA_LOWER_TAIL, 2, 3, 0.5, 1.5},
                   {BETA_LOWER_TAIL, 2, 3, 0.5, -0.1},
                   {BETA_LOWER_TAIL, 0.5, 5, 0.5, 1e-300}};
    for (const Refused& c : refused) {
        BetaDistribution s = record(c.request, c.a, c.b);
        s.point = c.x;
        s.lowerTail = c.p;
        EXPECT_EQ(zlogbet(&s), 1) << c.request << " " << c.a << " " << c.b << " " << c.x << " " << c.p;
    }
    /* bits 1 and 4: the probability only */
    BetaDistribution both = record(BETA_PROBABILITY | BETA_LOWER_TAIL, 2, 3);
    both.point = 0.3;
    both.lowerTail = 0.9;
    ASSERT_EQ(zlogbet(&both), 0);
    EXPECT_EQ(both.point, 0.3);
    /* the density alone */
    BetaDistribution dens = record(BETA_DENSITY, 2, 2);
    dens.point = 0.5;
    ASSERT_EQ(zlogbet(&dens), 0);
    EXPECT_NEAR(dens.logDensity, std::log(1.5), 1e-15);
}

TEST(BetaDistribution, QuantilesFromTheirStartsAndTheFixedEnds) {
    struct Case {
        int32_t request;
        double a, b, level, want; /* NaN: checked through the probability */
        int32_t startKind;
    } cases[] = {
        {BETA_LOWER_TAIL, 2, 3, 0.0, 0.0, -1},
        {BETA_LOWER_TAIL, 2, 3, 1.0, 1.0, -1},
        {BETA_UPPER_TAIL, 2, 3, 0.0, 1.0, -1},
        {BETA_UPPER_TAIL, 2, 3, 1.0, 0.0, -1},
        {BETA_LOWER_TAIL, 2, 2, 0.5, 0.5, 1},
        {BETA_LOWER_TAIL, 1, 1, 0.3, 0.3, 0},             /* the uniform */
        {BETA_LOWER_TAIL, 0.5, 5, 1e-100, 1.651e-201, 0}, /* x0 = t^(1/a) = 1e-200 */
        {BETA_LOWER_TAIL, 2, 3, 0.9, NAN, 1},             /* on the complement */
        {BETA_UPPER_TAIL, 2, 3, 0.05, NAN, 1},
    };
    for (const Case& c : cases) {
        BetaDistribution r = record(c.request, c.a, c.b);
        (c.request == BETA_LOWER_TAIL ? r.lowerTail : r.upperTail) = c.level;
        SCOPED_TRACE(testing::Message() << c.request << " " << c.a << " " << c.b << " " << c.level);
        ASSERT_EQ(zlogbet(&r), 0);
        if (c.startKind >= 0) {
            EXPECT_EQ(r.startKind, c.startKind);
        }
        const double x = r.point;
        if (!std::isnan(c.want)) {
            EXPECT_NEAR(x, c.want, 1e-3 * c.want + 1e-7);
            continue;
        }
        double P = 0, d = 0;
        ASSERT_EQ(zibeta(x, c.a, c.b, &P, &d), 0);
        EXPECT_NEAR(c.request == BETA_LOWER_TAIL ? P : 1 - P, c.level, 1e-7 * c.level);
    }
    BetaDistribution far = record(BETA_LOWER_TAIL, 0.5, 5);
    far.lowerTail = 1e-100;
    ASSERT_EQ(zlogbet(&far), 0);
    EXPECT_NEAR(far.start, 1e-200, 1e-213);
    EXPECT_NEAR(far.point / 1e-201, 1.651, 5e-4) << far.point;
}

/* The quantile taken back through the probability reaches its level within 1e-5 on the log scale. */
TEST(BetaDistribution, QuantilesOfSeededShapesRoundTripToTheirLevel) {
    Lcg g{42};
    int32_t beyond = 0;
    for (int32_t k = 0; k < 1000; ++k) {
        const double a = std::pow(10.0, 3 * g.uniform() - 1), b = std::pow(10.0, 3 * g.uniform() - 1);
        const bool upper = g.uniform() < 0.5;
        const double p = std::pow(10.0, -10 * g.uniform()) * 0.999;
        BetaDistribution r = record(upper ? BETA_UPPER_TAIL : BETA_LOWER_TAIL, a, b);
        (upper ? r.upperTail : r.lowerTail) = p;
        SCOPED_TRACE(testing::Message() << "shape " << k << ": " << a << " " << b << (upper ? " upper " : " lower ")
                                        << p);
        /* a level beyond F at the two probe points cannot be reached and is refused */
        BetaDistribution ends = record(BETA_PROBABILITY, a, b);
        ends.point = upper ? 0.999999999999889 : 2.225073858507202e-293;
        ASSERT_EQ(zlogbet(&ends), 0);
        if ((upper ? ends.logSurvival : ends.logCdf) > std::log(p)) {
            EXPECT_EQ(zlogbet(&r), 1);
            ++beyond;
            continue;
        }
        ASSERT_EQ(zlogbet(&r), 0);
        /* the level at the quantile, and how much it moves between the doubles next to it (near 1 they are sparse) */
        auto level = [&](double x) {
            BetaDistribution back = record(BETA_PROBABILITY, a, b);
            back.point = x;
            EXPECT_EQ(zlogbet(&back), 0);
            return upper ? back.logSurvival : back.logCdf;
        };
        const double spacing = std::fabs(level(std::nextafter(r.point, 1.0)) - level(std::nextafter(r.point, 0.0)));
        EXPECT_NEAR(level(r.point), std::log(p), 1e-5 + spacing);
    }
    EXPECT_LT(beyond, 100) << "most levels are reachable";
}

TEST(BetaDistribution, TheIntegrandOverTheHalfLine) {
    BetaScale scale{0, 0};
    BetaIntegrandCtx ctx{1.5, 0.25, 4.0, &scale};
    double v = 0;
    ASSERT_EQ(BetaIntegrand(&ctx, &v, 2.0), 0);
    EXPECT_NEAR(v, std::pow(2.0, 1.5) / std::pow(3.0, 4.0) / std::exp(0.25), 1e-15);
    /* with the switch on, the running exponent keeps the largest log value seen */
    scale.on = 1;
    ctx = BetaIntegrandCtx{3.0, -10.0, 1.0, &scale};
    ASSERT_EQ(BetaIntegrand(&ctx, &v, 1.0), 0);
    const double lv = 10.0 - std::log(2.0);
    EXPECT_EQ(scale.exponent, static_cast<int32_t>(lv));
    EXPECT_NEAR(v, std::exp(lv - static_cast<int32_t>(lv)), 1e-14);
}

}  // namespace
