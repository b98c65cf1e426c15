/*
** Normal mixtures: the weights' checks and normalisation, the evaluation
** against sums of the library's erfc (in logarithms, far into the tails),
** and quantiles that the evaluation takes back to their probability on
** 1,000 seeded mixtures of one to six components, lower and upper tails.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "grid/stats/qovstmix.h"
#include "grid/stats/qovstnorm.h"
#include "grid/stats/quantile_test.h"

namespace {

/* A record over the test's arrays. */
struct Mixture {
    std::vector<double> w, mu, sd;
    NormalMixture r{};
    Mixture(std::vector<double> weights, std::vector<double> means, std::vector<double> sdevs)
        : w(std::move(weights)), mu(std::move(means)), sd(std::move(sdevs)) {
        r.count = static_cast<int64_t>(w.size());
        r.weights = w.data();
        r.means = mu.data();
        r.sdevs = sd.data();
    }
    int32_t evaluate(double x) {
        r.request = MIX_EVALUATE;
        r.point = x;
        return zmxnorm(&r);
    }
    int32_t quantile(int32_t request, double p) {
        r.request = request;
        (request == MIX_LOWER_TAIL ? r.lowerTail : r.upperTail) = p;
        return zmxnorm(&r);
    }
};

using stattest::Lcg;

TEST(NormalMixture, WeightsAreCheckedAndNormalisedOnce) {
    struct Case {
        std::vector<double> w, sd;
        int32_t status;
    } cases[] = {
        {{2, 6}, {1, 1}, 0},
        {{1, -1, 1}, {1, 1, 1}, 3 + 1},     /* n + i */
        {{1, 1, 1}, {-1, 1, 1}, 2 * 3 + 0}, /* 2n + i */
        {{0, 0, 0}, {1, 1, 1}, 10 * 3},
        {{-1}, {1}, 1 + 0}, /* n = 1: a negative weight reports 1 */
    };
    for (const Case& c : cases) {
        Mixture m(c.w, std::vector<double>(c.w.size(), 0.0), c.sd);
        EXPECT_EQ(m.evaluate(0.0), c.status) << c.w.size();
        EXPECT_EQ(m.r.prepared & 1, c.status == 0 ? 1 : 0);
    }
    Mixture m({2, 6}, {0, 1}, {1, 1});
    ASSERT_EQ(m.evaluate(0.0), 0);
    EXPECT_EQ(m.w, (std::vector<double>{0.25, 0.75}));
    /* prepared: the arrays are used as they are, a quantile does not sort them again */
    m.mu = {3, 1};
    ASSERT_EQ(m.quantile(MIX_LOWER_TAIL, 0.5), 0);
    EXPECT_EQ(m.mu, (std::vector<double>{3, 1}));
    /* both tail bits: refused after the preparation */
    Mixture both({1, 1}, {1, 0}, {1, 1});
    both.r.request = MIX_LOWER_TAIL | MIX_UPPER_TAIL;
    EXPECT_EQ(zmxnorm(&both.r), 1);
    EXPECT_EQ(both.mu, (std::vector<double>{0, 1})) << "sorted by mean for the quantile";
    /* no components: an evaluation is the empty sum, a quantile has no bracket */
    Mixture none({}, {}, {});
    EXPECT_EQ(none.evaluate(1.0), 0);
    EXPECT_EQ(none.r.logCdf, MIX_LOG_ZERO);
    EXPECT_EQ(none.r.logDensity, MIX_LOG_ZERO);
    EXPECT_EQ(none.quantile(MIX_LOWER_TAIL, 0.3), 1);
}

TEST(NormalMixture, EvaluationAgreesWithTheLibraryFarIntoTheTails) {
    auto lower = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    Mixture m({1, 3}, {-1, 2}, {0.5, 2});
    for (double x : {-30.0, -6.0, -1.0, 0.0, 0.5, 2.0, 5.0, 12.0}) {
        ASSERT_EQ(m.evaluate(x), 0) << x;
        const double F = 0.25 * lower((x + 1) / 0.5) + 0.75 * lower((x - 2) / 2);
        const double S = 0.25 * lower(-(x + 1) / 0.5) + 0.75 * lower(-(x - 2) / 2);
        const double f = 0.25 * std::exp(-2 * (x + 1) * (x + 1)) / (0.5 * std::sqrt(2 * M_PI)) +
                         0.75 * std::exp(-(x - 2) * (x - 2) / 8) / (2 * std::sqrt(2 * M_PI));
        EXPECT_NEAR(m.r.logCdf, std::log(F), 1e-12 * std::fabs(std::log(F)) + 1e-15) << x;
        EXPECT_NEAR(m.r.logSurvival, std::log(S), 1e-12 * std::fabs(std::log(S)) + 1e-15) << x;
        EXPECT_NEAR(m.r.logDensity, std::log(f), 1e-12 * std::fabs(std::log(f)) + 1e-15) << x;
    }
    /* one standard component at -40: finite, where the probability itself underflows */
    Mixture one({1}, {0}, {1});
    ASSERT_EQ(one.evaluate(-40.0), 0);
    /* ln Phi(-40) = ln phi(40) + ln m(40), the Mills ratio by its asymptotic series */
    double series = 0, power = 1;
    for (double c : {1.0, -1.0, 3.0, -15.0, 105.0, -945.0, 10395.0}) {
        series += c / power;
        power *= 1600.0;
    }
    EXPECT_NEAR(one.r.logCdf, -800.9189385332047 + std::log(series / 40), 1e-12);
    EXPECT_NEAR(one.r.logSurvival, 0.0, 1e-15);
    EXPECT_NEAR(one.r.logDensity, -800.9189385332047, 1e-9);
    /* a deviation of 0 is a narrow normal: a step at the mean */
    Mixture step({1}, {2}, {0});
    ASSERT_EQ(step.evaluate(2.0 + 1e-7), 0);
    EXPECT_GT(step.r.logCdf, std::log(0.999));
    ASSERT_EQ(step.evaluate(2.0 - 1e-7), 0);
    EXPECT_LT(step.r.logCdf, std::log(0.001));
}

TEST(NormalMixture, OneComponentsQuantileIsItsNormalQuantileOnEitherSide) {
    struct Case {
        int32_t request;
        double p;
        int32_t scale;
    } cases[] = {{MIX_LOWER_TAIL, 0.05, 1}, {MIX_LOWER_TAIL, 1e-30, 1}, {MIX_LOWER_TAIL, 0.5, 3},
                 {MIX_LOWER_TAIL, 0.99, 3}, {MIX_UPPER_TAIL, 0.01, 3},  {MIX_UPPER_TAIL, 0.8, 1}};
    for (const Case& c : cases) {
        Mixture m({1}, {3}, {2});
        ASSERT_EQ(m.quantile(c.request, c.p), 0) << c.p;
        EXPECT_EQ(m.r.scale, c.scale) << c.p;
        const double z = c.request == MIX_LOWER_TAIL ? zprobit(c.p) : -zprobit(c.p);
        EXPECT_NEAR(m.r.point, 3 + 2 * z, 1e-5 * (1 + std::fabs(z))) << c.p;
    }
}

/* A quantile taken back through the evaluation reaches its probability within 1e-5 on the log scale. */
TEST(NormalMixture, QuantilesOfSeededMixturesRoundTripToTheirProbability) {
    Lcg g{20261231};
    int32_t between = 0;
    for (int32_t k = 0; k < 1000; ++k) {
        const int32_t n = 1 + static_cast<int32_t>(g.uniform() * 6);
        std::vector<double> w, mu, sd;
        for (int32_t i = 0; i < n; ++i) {
            w.push_back(0.05 + g.uniform());
            mu.push_back(20 * g.uniform() - 10);
            sd.push_back(0.1 + 3 * g.uniform());
        }
        const bool upper = g.uniform() < 0.5;
        const double p = std::pow(10.0, -12 * g.uniform()) * (g.uniform() < 0.5 ? 1 : 0.999);
        Mixture m(w, mu, sd);
        SCOPED_TRACE(testing::Message() << "mixture " << k << " of " << n << (upper ? " upper " : " lower ") << p);
        ASSERT_EQ(m.quantile(upper ? MIX_UPPER_TAIL : MIX_LOWER_TAIL, p), 0);
        between += m.r.scale == 2 ? 1 : 0;
        ASSERT_EQ(m.evaluate(m.r.point), 0);
        EXPECT_NEAR(upper ? m.r.logSurvival : m.r.logCdf, std::log(p), 1e-5);
    }
    EXPECT_GT(between, 50) << "the cubic steps between two means are exercised";
}

}  // namespace
