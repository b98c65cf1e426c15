/*
** The error function family against the C library's erf and erfc (an
** independent implementation) across Cody's three regions, and the fixed
** tail values; the inverse of the normal distribution function on both
** sides of its tail limits, the Mills ratio and the logarithms of the
** normal functions.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grid/stats/qovstnorm.h"

namespace {

TEST(ErrorFunction, AgreesWithTheLibraryInEveryRegionAndBothSigns) {
    /* Region ends 0.46875 and 4 and points inside each region. */
    const double xs[] = {0.0,  1e-20, 1e-10, 0.1, 0.3,  0.46875, 0.46876, 0.5, 0.8, 1.0, 1.5, 2.0,
                         2.75, 3.5,   4.0,   4.0001, 4.5, 5.5, 7.0, 10.0, 15.0, 20.0, 26.0};
    for (double a : xs) {
        for (double x : {a, -a}) {
            const double y = std::fabs(x);
            const double erfTol = 4e-16 * std::fabs(std::erf(x)) + 1e-300;
            EXPECT_NEAR(zferf(x), std::erf(x), erfTol) << x;
            /* erfc's relative error grows with y^2 beyond 4 (y^2 is rounded before exp). */
            const double rel = y <= 4.0 ? 3e-15 : 3e-15 + 2.5e-16 * y * y;
            EXPECT_NEAR(zferfc(x), std::erfc(x), rel * std::erfc(x)) << x;
            /* Phi's argument x/sqrt(2) is rounded once more: its y^2 term counts x^2. */
            const double phi = 0.5 * std::erfc(-x / std::sqrt(2.0));
            EXPECT_NEAR(zprbnrm(x), phi, (3e-15 + 2.5e-16 * x * x) * phi + 1e-300)
                << x;
        }
    }
}

TEST(ErrorFunction, FarTailsTinyArgumentsAndMissingValues) {
    EXPECT_EQ(zferfc(27.0), 0.0);
    EXPECT_EQ(zferfc(-27.0), 2.0);
    EXPECT_EQ(zferf(27.0), 1.0);
    EXPECT_EQ(zferf(-27.0), -1.0);
    EXPECT_EQ(zferfc(2000.0), 0.0);
    EXPECT_NEAR(zferf(1e-300), 1.1283791670955126e-300, 1e-315);
    EXPECT_GT(zferf(1e-300), 0.0);
    EXPECT_EQ(zprbnrm(0.0), 0.5);
    EXPECT_EQ(zprbnrm(-40.0), 0.0);
    EXPECT_EQ(zprbnrm(40.0), 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(zferf(nan)));
    EXPECT_TRUE(std::isnan(zferfc(nan)));
    EXPECT_TRUE(std::isnan(zprbnrm(nan)));
}

TEST(NormalInverse, QuantilesRoundTripAndFixedEnds) {
    EXPECT_NEAR(zprobit(0.05), -1.6448536269514729, 1e-15);
    EXPECT_NEAR(zprobit(0.975), 1.959963984540054, 1e-14);
    EXPECT_NEAR(zprobit(0.75), 0.6744897501960817, 1e-15);
    EXPECT_EQ(zprobit(0.5), 0.0);
    EXPECT_EQ(zprobit(0.25), -zprobit(0.75));
    EXPECT_EQ(zprobit(0.0), -37.64030867301702);
    EXPECT_EQ(zprobit(1.0), 7.941345326170997);
    EXPECT_TRUE(std::isnan(zprobit(-0.1)));
    EXPECT_TRUE(std::isnan(zprobit(1.5)));
    EXPECT_TRUE(std::isnan(zprobit(std::numeric_limits<double>::quiet_NaN())));
    /* both rational forms (q above and at most 0.01) and the Newton tail below 1e-16 */
    for (double p : {1e-15, 1e-10, 1e-4, 0.009, 0.01, 0.0100001, 0.1, 0.3, 0.49, 0.6, 0.9, 0.99, 0.999999}) {
        const double x = zprobit(p);
        EXPECT_NEAR(zprbnrm(x), p, 2e-13 * p + 1e-16) << p;
    }
    for (double p : {1e-17, 1e-40, 1e-300}) {
        const double x = zprobit(p);
        double lc = 0, ls = 0, ld = 0;
        ASSERT_EQ(zlognrm(x, &lc, &ls, &ld), 0);
        EXPECT_NEAR(lc, std::log(p), 1e-11 * std::fabs(std::log(p))) << p;
    }
}

TEST(NormalInverse, MillsRatioAndLogarithmsAgreeWithTheLibrary) {
    for (double x : {-12.0, -3.0, 0.0, 1.0, 4.9, 5.0, 6.0, 9.0, 30.0}) {
        double m = 0;
        ASSERT_EQ(zmillsr(x, &m), 0) << x;
        const double survival = 0.5 * std::erfc(x / std::sqrt(2.0));
        const double density = std::exp(-x * x / 2) / std::sqrt(2 * M_PI);
        if (x < 26) {
            EXPECT_NEAR(m, survival / density, 1e-13 * m) << x;
        } else {
            /* the asymptotic series 1/x - 1/x^3 + 3/x^5 */
            EXPECT_NEAR(m, 1 / x - 1 / (x * x * x) + 3 / std::pow(x, 5), 20 / std::pow(x, 7)) << x;
        }
        double lc = 0, ls = 0, ld = 0;
        ASSERT_EQ(zlognrm(x, &lc, &ls, &ld), 0);
        EXPECT_NEAR(ld, std::log(density), 1e-13 * std::fabs(std::log(density)) + 1e-15) << x;
        if (x < 26) {
            EXPECT_NEAR(ls, std::log(survival), 1e-12 * std::fabs(std::log(survival)) + 1e-15) << x;
        }
        EXPECT_NEAR(lc, std::log1p(-survival), 1e-12 * std::fabs(std::log1p(-survival)) + 1e-16) << x;
    }
}

/*
** The difference of two normal probabilities: near-equal arguments by the
** series in the caller's h (the exact difference from the library's erfc
** of both upper tails), distant ones by the upper tails when both are
** positive, and the inverse Gaussian distribution function against its
** closed form.
*/
TEST(NormalDifference, SeriesForCloseArgumentsTailsForPositiveOnesAndTheInverseGaussian) {
    auto upper = [](double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); };
    /* the exact difference as the integral of the density over [b, a], Simpson's rule in long double */
    auto integral = [](double b, double h) {
        long double sum = 0;
        const int steps = 64;
        for (int i = 0; i <= steps; ++i) {
            const long double t = b + static_cast<long double>(h) * i / steps;
            sum += (i == 0 || i == steps ? 1 : i % 2 == 1 ? 4 : 2) * std::exp(-t * t / 2);
        }
        return static_cast<double>(sum * h / steps / 3 / std::sqrt(2 * static_cast<long double>(M_PI)));
    };
    struct Case {
        double b, h;
    } cases[] = {{0.0, 1e-5}, {1.5, -3e-5}, {-2.0, 9e-5}, {6.0, 5e-5}, {-8.0, 2e-6}};
    for (const Case& c : cases) {
        const double exact = integral(c.b, c.h);
        EXPECT_NEAR(DiffNormal(c.b + c.h, c.b, c.h), exact, 2e-15 * std::fabs(exact)) << c.b << " " << c.h;
    }
    /* the third argument is taken as h, not a - b recomputed */
    EXPECT_EQ(DiffNormal(1e-5, 0.0, 2e-5), DiffNormal(2e-5, 0.0, 2e-5));
    /* both positive: upper tails keep the digits that 1 - 1 would lose */
    EXPECT_NEAR(DiffNormal(9.0, 8.0, 1.0), upper(8.0) - upper(9.0), 1e-13 * (upper(8.0) - upper(9.0)));
    EXPECT_NEAR(DiffNormal(3.0, 2.0, 1.0), zprbnrm(-2.0) - zprbnrm(-3.0), 0.0);
    EXPECT_EQ(DiffNormal(-1.0, 2.0, -3.0), zprbnrm(-1.0) - zprbnrm(2.0));
    EXPECT_TRUE(std::isnan(DiffNormal(std::nan(""), 1.0, 1.0)));

    /* F(x) = Phi(sqrt(l) (sqrt x - 1/sqrt x)) + exp(2 l) Phi(-sqrt(l) (sqrt x + 1/sqrt x)) */
    auto closed = [](double x, double l) {
        const double s = std::sqrt(x), r = std::sqrt(l);
        return 0.5 * std::erfc(-r * (s - 1 / s) / std::sqrt(2.0)) +
               std::exp(2 * l) * 0.5 * std::erfc(r * (s + 1 / s) / std::sqrt(2.0));
    };
    EXPECT_EQ(zprbigs(0.0, 3.0), 0.0);
    EXPECT_NEAR(zprbigs(1.0, 1.0), 0.66810200122317, 1e-13);
    EXPECT_NEAR(zprbigs(2.0, 1.0), 0.88547542598601, 1e-13);
    EXPECT_EQ(zprbigs(2.0, 0.0), 1.0) << "Phi(0) + 1/2";
    for (double x : {0.05, 0.3, 1.0, 2.5, 7.0})
        for (double l : {0.2, 1.0, 4.0, 12.0}) EXPECT_NEAR(zprbigs(x, l), closed(x, l), 1e-13) << x << " " << l;
    /* a large shape, where exp(2 l) overflows alone: the second term is exp(2 l - z^2 / 2) m(z) / sqrt(2 pi) */
    for (double x : {1.0, 1.2, 0.8}) {
        const double l = 400.0, s = std::sqrt(x), z = std::sqrt(l) * (s + 1 / s);
        double m = 0;
        ASSERT_EQ(zmillsr(z, &m), 0);
        const double want = 0.5 * std::erfc(-std::sqrt(l) * (s - 1 / s) / std::sqrt(2.0)) +
                            std::exp(2 * l - z * z / 2) * m / std::sqrt(2 * M_PI);
        EXPECT_NEAR(zprbigs(x, l), want, 1e-13) << x;
    }
    EXPECT_TRUE(std::isnan(zprbigs(-1.0, 1.0)));
    EXPECT_TRUE(std::isnan(zprbigs(1.0, -1.0)));
}

}  // namespace
