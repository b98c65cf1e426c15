/*
** Log-gamma, log-beta and the incomplete beta function: against the C
** library's lgamma, closed forms, and binomial sums in long double written
** here (for whole parameters I_x(a, b) is a binomial tail).
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "grid/stats/qovstbeta.h"

namespace {

TEST(LogGamma, AgreesWithTheLibraryAndKeepsItsErrorValues) {
    const double xs[] = {0.01, 0.3, 0.5, 0.9, 1.3, 1.5, 1.7, 2.5, 3.3, 7.9, 14.9, 15.0, 40.0, 171.5, 1e6};
    for (double x : xs) {
        const double want = std::lgamma(x);
        EXPECT_NEAR(zlgamma(x), want, 1e-14 * std::fabs(want) + 1e-14) << x;
    }
    EXPECT_EQ(zlgamma(1.0), 0.0);
    EXPECT_EQ(zlgamma(2.0), 0.0);
    EXPECT_EQ(zlgamma(0.5), 0.5723649429247001);
    EXPECT_EQ(zlgamma(15.0), 25.191221182738683);
    EXPECT_EQ(zlgamma(0.0), -99.0);
    EXPECT_EQ(zlgamma(-3.0), -99.0);
    EXPECT_EQ(zlgamma(1e-309), -99.0);
    EXPECT_TRUE(std::isnan(zlgamma(std::nan(""))));
    /* The Stirling correction is ln Gamma minus the main part of the series. */
    const long double x = 15.0L;
    const long double main = (x - 0.5L) * std::log(x) - x + 0.91893853320467274178L;
    EXPECT_NEAR(zlgbern(15.0), static_cast<double>(std::lgamma(x) - main), 1e-16);
    EXPECT_NEAR(zlgbern(15.0), 0.0055547335519628, 1e-16);
}

TEST(LogBeta, SmallAndStirlingBranchesAndTheErrorValue) {
    EXPECT_NEAR(zlbeta(2.0, 3.0), std::log(1.0 / 12.0), 1e-15);
    EXPECT_NEAR(zlbeta(1.0, 20.0), std::log(1.0 / 20.0), 1e-14);
    EXPECT_NEAR(zlbeta(20.0, 1.0), std::log(1.0 / 20.0), 1e-14);
    EXPECT_NEAR(zlbeta(30.5, 400.0), std::lgamma(30.5) + std::lgamma(400.0) - std::lgamma(430.5), 1e-11);
    EXPECT_EQ(zlbeta(0.0, 1.0), 99.0);
    EXPECT_EQ(zlbeta(1.0, -2.0), 99.0);
}

/* I_x(a, b) for whole a, b: P(Binomial(a + b - 1, x) >= a), summed in long double. */
long double binomialTail(double x, int a, int b) {
    const int n = a + b - 1;
    long double sum = 0.0L;
    for (int j = a; j <= n; ++j) {
        const long double lc = std::lgamma(n + 1.0L) - std::lgamma(j + 1.0L) - std::lgamma(n - j + 1.0L);
        sum += std::exp(lc + j * std::log(static_cast<long double>(x)) +
                        (n - j) * std::log1p(-static_cast<long double>(x)));
    }
    return sum;
}

TEST(IncompleteBeta, WholeParametersEqualBinomialSums) {
    /* The relative error of the density grows with the size of its log terms: 1e-13 up to a + b of a
       thousand, more for the ten-thousand row that the bounds of 10^4 states evaluate. */
    struct Case {
        double x;
        int a, b;
        double tol;
    };
    const Case cases[] = {{0.3, 2, 3, 1e-13},      {0.5, 1, 1, 1e-13},     {0.05, 1, 40, 1e-13},
                          {0.9, 40, 3, 1e-13},     {0.5, 10, 10, 1e-13},   {0.02, 3, 97, 1e-13},
                          {0.95, 95, 6, 1e-13},    {0.1, 30, 200, 1e-13},  {0.6, 200, 150, 1e-13},
                          {0.999, 5, 2, 1e-13},    {0.04, 96, 5, 1e-13},   {0.97, 950, 51, 1e-13},
                          {0.2, 7, 1, 1e-13},      {0.35, 1, 9, 1e-13},    {0.95, 9500, 501, 5e-13}};
    for (const Case& c : cases) {
        double p = 0.0, d = 0.0;
        ASSERT_EQ(zibeta(c.x, c.a, c.b, &p, &d), 0) << c.x << " " << c.a << " " << c.b;
        const long double want = binomialTail(c.x, c.a, c.b);
        if (want > 1e-300L) {
            EXPECT_NEAR(p, static_cast<double>(want), c.tol * static_cast<double>(want))
                << c.x << " " << c.a << " " << c.b;
        }
        const long double lnd = (c.a - 1) * std::log(static_cast<long double>(c.x)) +
                                (c.b - 1) * std::log1p(-static_cast<long double>(c.x)) -
                                (std::lgamma(static_cast<long double>(c.a)) + std::lgamma(static_cast<long double>(c.b)) -
                                 std::lgamma(static_cast<long double>(c.a + c.b)));
        EXPECT_NEAR(d, static_cast<double>(std::exp(lnd)), c.tol * static_cast<double>(std::exp(lnd)) + 1e-300);
    }
}

TEST(IncompleteBeta, KnownValuesEndsErrorsAndTheNormalFallback) {
    double p = 0.0, d = 0.0;
    ASSERT_EQ(zibeta(0.3, 2.0, 3.0, &p, &d), 0);
    EXPECT_NEAR(p, 0.3483, 1e-15);
    EXPECT_NEAR(d, 1.764, 1e-14);
    ASSERT_EQ(zibeta(0.5, 0.5, 0.5, &p, &d), 0);
    EXPECT_NEAR(p, 0.5, 1e-15);
    EXPECT_NEAR(d, 2.0 / M_PI, 1e-15);
    /* Non-whole parameters: I_x(1/2, 1/2) = 2/pi asin(sqrt x). */
    ASSERT_EQ(zibeta(0.1, 0.5, 0.5, &p, &d), 0);
    EXPECT_NEAR(p, 2.0 / M_PI * std::asin(std::sqrt(0.1)), 1e-14);
    ASSERT_EQ(zibeta(0.0, 2.0, 3.0, &p, &d), 0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(zibeta(1.0, 2.0, 3.0, &p, &d), 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(zibeta(1.2, 2.0, 3.0, &p, &d), -1);
    EXPECT_EQ(p, -1.0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(zibeta(0.5, 0.0, 3.0, &p, &d), -1);
    /* Above 2^53 nothing is written. */
    p = 7.0;
    d = 8.0;
    EXPECT_EQ(zibeta(0.5, 1e16, 3.0, &p, &d), 1);
    EXPECT_EQ(p, 7.0);
    EXPECT_EQ(d, 8.0);
    /* Far from the mean the density underflows and the probability is 0 or 1. */
    ASSERT_EQ(zibeta(0.01, 5000.0, 5000.0, &p, &d), 0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(zibeta(0.99, 5000.0, 5000.0, &p, &d), 0);
    EXPECT_EQ(p, 1.0);
    /* The fraction does not settle in 399 passes; the normal approximation gives the centre. */
    ASSERT_EQ(zibeta(0.5, 1e6, 1e6, &p, &d), 0);
    EXPECT_NEAR(p, 0.5, 2e-14);
}

/*
** The multivariate forms against sums of the univariate log-gamma (the
** definition ln Gamma_p(x) = p(p - 1) ln(pi)/4 + sum of ln Gamma(x - j/2)),
** their domains, and the log beta density with its ends.
*/
TEST(MultivariateGamma, SumsOfLogGammasTheirDomainsAndTheLogBetaDensity) {
    const double quarterLnPi = std::log(M_PI) / 4;
    auto byDefinition = [&](int p, double x) {
        double sum = p * (p - 1) * quarterLnPi;
        for (int j = 0; j < p; ++j) sum += std::lgamma(x - j / 2.0);
        return sum;
    };
    struct Case {
        int p;
        double x;
    } cases[] = {{1, 0.3}, {1, 7.5}, {2, 0.75}, {2, 3.0}, {3, 1.2}, {4, 5.0}, {7, 9.25}, {12, 40.0}};
    for (const Case& c : cases) {
        double r = 0;
        ASSERT_EQ(zlgammaMV(c.p, &r, c.x), 0) << c.p << " " << c.x;
        EXPECT_NEAR(r, byDefinition(c.p, c.x), 1e-12 * std::max(1.0, std::fabs(r))) << c.p << " " << c.x;
    }
    double r = 0;
    ASSERT_EQ(zlgammaMV(1, &r, 2.5), 0);
    EXPECT_EQ(r, zlgamma(2.5));
    ASSERT_EQ(zlgammaMV(4, &r, 5.0), 0);
    EXPECT_NEAR(r, zlgamma(3.5) + zlgamma(4.0) + zlgamma(4.5) + zlgamma(5.0) + 12 * quarterLnPi, 1e-13);
    /* x at or below (p - 1) / 2, or no dimension: 1 and the missing value */
    for (const Case& c : {Case{3, 1.0}, Case{2, 0.5}, Case{0, 3.0}, Case{-1, 3.0}}) {
        r = 5.0;
        EXPECT_EQ(zlgammaMV(c.p, &r, c.x), 1) << c.p << " " << c.x;
        EXPECT_TRUE(std::isnan(r));
    }

    ASSERT_EQ(zlbetaMV(1, &r, 2.0, 3.0), 0);
    EXPECT_NEAR(r, std::log(1.0 / 12.0), 1e-14);
    for (int p : {2, 3, 5}) {
        ASSERT_EQ(zlbetaMV(p, &r, 4.5, 6.0), 0) << p;
        EXPECT_NEAR(r, byDefinition(p, 4.5) + byDefinition(p, 6.0) - byDefinition(p, 10.5), 1e-11) << p;
    }
    r = 5.0;
    EXPECT_EQ(zlbetaMV(3, &r, 1.0, 5.0), 1) << "(3 - 1) / 2 >= 1";
    EXPECT_EQ(zlbetaMV(3, &r, 5.0, 1.0), 1);
    EXPECT_EQ(zlbetaMV(0, &r, 5.0, 5.0), 1);
    EXPECT_EQ(r, 5.0) << "a refused call leaves the result";

    struct Density {
        double x, a, b, want; /* NaN: the missing value */
    } densities[] = {{0.0, 1.0, 3.0, std::log(3.0)}, {1.0, 4.0, 1.0, std::log(4.0)}, {0.0, 2.0, 3.0, NAN},
                     {1.0, 2.0, 3.0, NAN},           {0.5, 2.0, 2.0, std::log(1.5)}, {0.3, 2.0, 3.0, std::log(1.764)}};
    for (const Density& c : densities) {
        r = 5.0;
        ASSERT_EQ(zldnbet(&r, c.x, c.a, c.b), 0) << c.x << " " << c.a << " " << c.b;
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(r));
        else EXPECT_NEAR(r, c.want, 1e-14);
    }
    for (const Density& c :
         {Density{-0.1, 2, 3, 0}, Density{1.1, 2, 3, 0}, Density{0.5, 0, 3, 0}, Density{0.5, 2, -1, 0}}) {
        r = 5.0;
        EXPECT_EQ(zldnbet(&r, c.x, c.a, c.b), 1);
        EXPECT_EQ(r, 5.0);
    }
}

}  // namespace
