/*
** The error function family (see qovstnorm.h), from W. J. Cody's rational
** Chebyshev approximations (Mathematics of Computation, 1969) with his
** three coefficient sets and break points. The normal probabilities of
** the statistics rows and the incomplete beta fallback call them.
*/
#include "qovstnorm.h"

#include <cmath>

#include "random/zmrs.h"

namespace {

/* |x| <= 0.46875: erf(x) = x P1(x^2) / Q1(x^2). */
constexpr double A[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                         3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double B[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                         2.84423683343917062e03};
/* 0.46875 < |x| <= 4: erfc(y) = exp(-y^2) P2(y) / Q2(y). */
constexpr double C[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                         2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                         2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double D[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                         1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                         3.43936767414372164e03, 1.23033935480374942e03};
/* |x| > 4: erfc(y) = exp(-y^2)/y (1/sqrt(pi) - z P3(z) / Q3(z)), z = 1/y^2. */
constexpr double P[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                         1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double Q[5] = {2.56852019228982242e00, 1.87295284992346047e00, 5.27905102951428412e-1,
                         6.05183413124413191e-2, 2.33520497626869185e-3};

constexpr double kThresh = 0.46875;          /* end of the first region */
constexpr double kXSmall = 4.2e-16;          /* below it x^2 counts as 0 */
constexpr double kXBig = 1003.7843389117924; /* sqrt(2) ln(largest double) */
constexpr double kExpMin = -708.3964185;     /* exp underflows below it */
constexpr double kSqrPi = 0.5641895835477563; /* 1/sqrt(pi) */
constexpr double kRSqrt2 = 0.7071067811865476;

/* erf(x) of the first region (|x| <= 0.46875). */
double erfSmall(double x) {
    const double y = std::fabs(x);
    const double ysq = y > kXSmall ? x * x : 0.0;
    double num = A[4] * ysq;
    double den = ysq;
    for (int i = 0; i < 3; ++i) {
        num = (num + A[i]) * ysq;
        den = (den + B[i]) * ysq;
    }
    return x * (num + A[3]) / (den + B[3]);
}

/* 1/sqrt(pi) - z P3(z) / Q3(z), z = 1/y^2: erfc(y) = exp(-y^2)/y times it for y > 4. */
double farTail(double y) {
    const double z = 1.0 / (y * y);
    double num = P[5] * z;
    double den = z;
    for (int i = 0; i < 4; ++i) {
        num = (num + P[i]) * z;
        den = (den + Q[i]) * z;
    }
    return kSqrPi - z * (num + P[4]) / (den + Q[4]);
}

/* erfc(y) for y = |x| beyond the first region (y > 0.46875, or NaN). */
double erfcTail(double y) {
    const double e = -y * y;
    if (y > kXBig || e < kExpMin) return 0.0;
    double r;
    if (y <= 4.0) {
        double num = C[8] * y;
        double den = y;
        for (int i = 0; i < 7; ++i) {
            num = (num + C[i]) * y;
            den = (den + D[i]) * y;
        }
        r = (num + C[7]) / (den + D[7]);
    } else {
        r = farTail(y) / y;
    }
    return std::exp(e) * r;
}

}  // namespace

extern "C" double zferf(double x) {
    const double y = std::fabs(x);
    if (y <= kThresh) return erfSmall(x);
    const double r = 1.0 - erfcTail(y);
    return x < 0.0 ? -r : r;
}

extern "C" double zferfc(double x) {
    const double y = std::fabs(x);
    if (y <= kThresh) return 1.0 - erfSmall(x);
    const double r = erfcTail(y);
    return x < 0.0 ? 2.0 - r : r;
}

extern "C" double zprbnrm(double x) {
    if (x > 0.0) return std::ldexp(1.0 + zferf(x * kRSqrt2), -1);
    return std::ldexp(zferfc(-x * kRSqrt2), -1);
}

namespace {

constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kRSqrt2Pi = 0.3989422804014327;
constexpr double kSqrt2Ln2 = 1.1774100225154747;

/* Phi^-1 for q > 0.01: t A(t) / B(t); for q <= 0.01: t G(1/t) / H(1/t), powers from 0 upward. */
constexpr double PA[8] = {1.4756646266356057,  3.827787912267809,    3.926527220876258,     2.0524292014826053,
                          0.5906175347671243,  0.09433047102597236,  0.007748014532123519,  0.00023850990628812184};
constexpr double PB[8] = {1.0,                 2.757985744718407,    3.0193046324086072,    1.6853868285749263,
                          0.5155497927835685,  0.08675117268832777,  0.007472090148248392,  0.00023846672191006805};
constexpr double PG[9] = {1.3896718225467155e-05, 0.0009933095513250212, 0.021322238814693088, 0.1971184884114817,
                          0.9208235553699621,     2.302486886454419,     2.9349133839409465,   1.4756630668977935,
                          2.2366406817573622e-07};
constexpr double PH[8] = {1.389640654034189e-05, 0.000977052221781334, 0.020255719894916695, 0.1775558927085442,
                          0.7785719242838022,    1.8195065884540687,   2.152916059924272,    1.0};

double poly(const double* c, int n, double x) {
    double r = c[n - 1];
    for (int i = n - 2; i >= 0; --i) r = r * x + c[i];
    return r;
}

/* Newton on ln Phi(x) = ln p for p below 1e-16. */
double probitTail(double p) {
    const double L = std::log(p);
    const double fallback = -std::sqrt(-2.0 * std::log(2.225073858507202e-306));
    if (L != L) return L;
    double x = -std::sqrt(-2.0 * L);
    const double tol = 1e-12 * std::fabs(L);
    for (int k = 1; k <= 30; ++k) {
        double lc = 0, ls = 0, ld = 0;
        if (zlognrm(x, &lc, &ls, &ld) != 0) return fallback;
        const double d = lc - L;
        x -= d * std::exp(lc - ld);
        if (std::fabs(d) < tol) return k < 30 ? x : fallback;
    }
    return fallback;
}

}  // namespace

extern "C" double zprobit(double p) {
    if (p == 0.0) return -37.64030867301702;
    if (p == 1.0) return 7.941345326170997;
    if (p < 1e-16) return probitTail(p);
    const double q = p > 0.5 ? 1.0 - p : p;
    const double t = std::sqrt(-2.0 * std::log(q)) - kSqrt2Ln2;
    double y;
    if (q > 0.01) {
        y = t * poly(PA, 8, t) / poly(PB, 8, t);
    } else {
        const double u = 1.0 / t;
        y = t * poly(PG, 9, u) / poly(PH, 8, u);
    }
    return p > 0.5 ? y : -y;
}

extern "C" int32_t zmillsr(double x, double* m) {
    if (x >= 5.0) {
        /* Laplace's continued fraction by its convergents */
        const double z = 1.0 / x, z2 = z * z;
        double a2 = 0.0, a1 = z, b2 = 1.0, b1 = 1.0, r = z;
        for (int k = 1; k <= 101; ++k) {
            const double a = a1 + k * z2 * a2, b = b1 + k * z2 * b2;
            const double prev = r;
            r = a / b;
            a2 = a1;
            a1 = a;
            b2 = b1;
            b1 = b;
            if (k <= 100 && std::fabs(r - prev) <= 5.551115123125785e-16 * r) {
                *m = r;
                return 0;
            }
        }
        *m = r;
        return 1;
    }
    double r = std::exp(x * x / 2.0 + kLnSqrt2Pi);
    if (!(x < -10.0)) r *= zprbnrm(-x);
    *m = r;
    return 0;
}

extern "C" int32_t zlognrm(double x, double* logCdf, double* logSurvival, double* logDensity) {
    *logDensity = -x * x / 2.0 - kLnSqrt2Pi;
    const double y = std::fabs(x);
    double tail;
    if (y >= 5.0) {
        double m = 0;
        if (zmillsr(y, &m) != 0) return 1;
        tail = std::log(m) + (-y * y / 2.0 - kLnSqrt2Pi);
    } else {
        tail = std::log(zferfc(y * kRSqrt2) / 2.0);
    }
    if (x > 0.0 || x != x) {
        *logSurvival = tail;
        *logCdf = zln1px(-std::exp(tail));
    } else {
        *logCdf = tail;
        *logSurvival = zln1px(-std::exp(tail));
    }
    return 0;
}

extern "C" double DiffNormal(double a, double b, double h) {
    if (std::fabs(a - b) < 1e-4) {
        /* the fifth-order Taylor series about b, in the caller's h */
        const double b2 = b * b;
        const double phi = kRSqrt2Pi * std::exp(-b2 / 2.0);
        const double s = 1.0 + h * (-b / 2.0 + h * ((b2 - 1.0) / 6.0 + h * ((3.0 * b - b2 * b) / 24.0 +
                                                                            h * (b2 * b2 - 6.0 * b2 + 3.0) / 120.0)));
        return phi * h * s;
    }
    /* two upper tails keep their accuracy where both probabilities are near 1 */
    if (a > 0.0 && b > 0.0) return zprbnrm(-b) - zprbnrm(-a);
    return zprbnrm(a) - zprbnrm(b);
}

extern "C" double zprbigs(double x, double lambda) {
    if (x == 0.0) return 0.0;
    const double s = std::sqrt(x), r = std::sqrt(lambda);
    const double g = r * (s + 1.0 / s) * kRSqrt2;
    double second;
    if (g <= 4.0 || g != g) {
        second = std::exp(2.0 * lambda) * zferfc(g) / 2.0;
    } else {
        /* exp(2 lambda) erfc(g) with the exponents joined, so that neither factor overflows */
        const double e = 2.0 * lambda - g * g;
        second = e < kExpMin ? 0.0 : std::exp(e) / g * farTail(g) / 2.0;
    }
    return zprbnrm(r * (s - 1.0 / s)) + second;
}
