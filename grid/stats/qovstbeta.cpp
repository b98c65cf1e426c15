/*
** Log-gamma, log-beta and the incomplete beta function (see qovstbeta.h).
** The incomplete beta runs the continued fraction of Abramowitz and Stegun
** 26.5.9 forward with renormalisation and falls back to Paulson's normal
** approximation for large parameters; the VaR bounds call it per search step.
*/
#include "qovstbeta.h"

#include <cfloat>
#include <cmath>

#include "grid/stats/qovstnorm.h"
#include "grid/stats/qovstvar.h"
#include "random/zmrs.h"

namespace {

constexpr double kLnSqrt2Pi = 0.9189385332046728;   /* ln sqrt(2 pi) as the statistics use it */
constexpr double kLnPiQuarter = 0.28618247146235004;   /* (ln pi) / 4 */
constexpr double kLnGammaHalf3 = -0.12078223763524522; /* ln Gamma(1.5) */
constexpr double kTiny = 2.225073858507202e-308;
constexpr double kUnit = 1.110223024625157e-16;
constexpr double kExpMin = -708.3964185;
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kCfTol = 8.881784197001256e-16;   /* relative settling test of the fraction */
constexpr int kCfPasses = 399;                      /* two terms per pass */

/* Stirling series coefficients of powers 0..5 of 1/x^2. */
constexpr double kBern[6] = {0.08333333333333333, -0.002777777777777778, 0.0007936507936507937,
                             -0.0005952380952380953, 0.0008417508417508417, -0.0019175269175269176};

/* ln Gamma on [1, 1.5): c N1(c)/D1(c) with c = y - 1; on [1.5, 2]: d N2(d)/D2(d), d = y - 2. */
constexpr double N1[7] = {-0.5772156649015329, -0.8017986934675778, 0.2079812846119617, 0.7494577256954738,
                          0.36252537533106266, 0.05692342633165193, 0.002126546376940967};
constexpr double D1[7] = {1.0, 2.8139668163177345, 2.9550965510668346, 1.4276752135116328,
                          0.31469269123782706, 0.026724016735058816, 0.0005124543681927987};
constexpr double N2[7] = {0.42278433509846713, 0.9712118746069075, 0.8058203645027399, 0.3098673634213962,
                          0.05678875296955259, 0.004410493669232917, 9.627912858833401e-05};
constexpr double D2[7] = {1.0, 1.5344580849517535, 0.8949255863507323, 0.24611091348667924,
                          0.03194668377437606, 0.0016767266689027731, 2.1326962979603636e-05};

/* Horner value of the degree-6 polynomial c at x. */
double poly6(const double* c, double x) {
    double r = c[6];
    for (int i = 5; i >= 0; --i) r = r * x + c[i];
    return r;
}

}  // namespace

// Correction that Stirling's formula adds to (x - 0.5) ln x - x + ln sqrt(2 pi), cut off after six
// terms. The calls here pass arguments from 15 up, where the dropped terms lie below double
// precision; for small x the series is useless.
extern "C" double zlgbern(double x) {
    const double z = 1.0 / (x * x);
    double r = kBern[5];
    for (int i = 4; i >= 0; --i) r = r * z + kBern[i];
    return r / x;
}

// Uses Stirling's formula from 15 up; below that it shifts the argument into [1, 2] by Gamma(y +
// 1) = y Gamma(y) and evaluates a rational approximation there. The -99.0 for x at or below kTiny
// is a marker, which zlgammaMV tests for by exact comparison.
extern "C" double zlgamma(double x) {
    if (x <= kTiny) return -99.0;
    if (std::fabs(x - 1.0) < kUnit || std::fabs(x - 2.0) < kUnit) return 0.0;
    if (!(x < 15.0)) return (x - 0.5) * std::log(x) - x + kLnSqrt2Pi + zlgbern(x);
    double r = 1.0;
    double y = x;
    // r gathers the factors the shifts leave behind, so that Gamma(x) = r Gamma(y). For x = 4.5, y
    // steps through 3.5 and 2.5 to 1.5 and r = 3.5 * 2.5 * 1.5 = 13.125.
    while (y < 1.0) {
        r /= y;
        y += 1.0;
    }
    while (y > 2.0) {
        y -= 1.0;
        r *= y;
    }
    const double n = std::trunc(x);
    // Half-integers end the shifts at y = 1.5, where the stored constant replaces the rational
    // approximation. For x = 0.5, r = 2 and the result is ln 2 + ln Gamma(1.5) = 0.5724.
    if (std::fabs(x - 0.5 - n) < kUnit) return std::log(r) + kLnGammaHalf3;
    double g;
    // The factors c and d put the zeros of ln Gamma at 1 and 2 into the formula itself, which
    // keeps the relative accuracy close to them.
    if (y < 1.5) {
        const double c = y - 1.0;
        g = c * poly6(N1, c) / poly6(D1, c);
    } else {
        const double d = y - 2.0;
        g = d * poly6(N2, d) / poly6(D2, d);
    }
    return std::log(r) + g;
}

// Symmetric in a and b; 99.0 marks a shape that is not positive.
extern "C" double zlbeta(double a, double b) {
    if (a <= 0.0 || b <= 0.0) return 99.0;
    const double p = std::fmin(a, b);
    const double q = std::fmax(a, b);
    if (q < 15.0) return zlgamma(q) + zlgamma(p) - zlgamma(p + q);
    const double l = zln1px(-p / (p + q));
    const double L = std::log(q);
    // ln Gamma(q) - ln Gamma(p + q) with both Stirling formulas merged: the constant and the terms
    // in q alone cancel on paper, so two huge, nearly equal values are not subtracted. Here l =
    // ln(q / (p + q)).
    return (q - 0.5) * l + zlgamma(p) - p * (L - 1.0 - l) + zlgbern(q) - zlgbern(p + q);
}

extern "C" int32_t zbetaside(double* x, double* a, double* b) {
    const double s = std::sqrt(*a * *b / (*a + *b + 1.0));
    if (!(*x * (*a + *b) > *a + 2.0 * s || 6.0 * *x + *x * (*a + *b) > *a + 3.0)) return 0;
    *x = 1.0 - *x;
    const double t = *a;
    *a = *b;
    *b = t;
    return 1;
}

// Needs 0 < x < 1. The value is stored whether or not the fraction settles; 0 says the passes ran
// out, and ComputeTheProbability goes on with the value even then.
extern "C" int32_t zbetacf(double x, double a, double b, double tolerance, double* value) {
    const double y = (1.0 - x) / x;
    double a2 = 0.0, a1 = 1.0; /* A(k-2), A(k-1) */
    double b2 = 1.0, b1 = 1.0; /* B(k-2), B(k-1) */
    double f = 1.0, fprev = 0.0;
    for (int m = 0; m < kCfPasses; ++m) {
        if (std::fabs(f - fprev) < tolerance * f) {
            *value = f;
            return 1;
        }
        fprev = f;
        const double dm = static_cast<double>(m);
        const double d1 = -(a + dm) * (b - 1.0 - dm) / (y * (a + 2.0 * dm) * (a + 2.0 * dm + 1.0));
        double an = a1 + d1 * a2;
        double bn = b1 + d1 * b2;
        a2 = a1;
        b2 = b1;
        a1 = an;
        b1 = bn;
        // For x = 0.5 and a = b = 1, the first pass has d1 = 0 and d2 = 1/3, so both A and B
        // become 4/3 and f = 1; the next pass finds f unchanged and settles.
        const double d2 = (dm + 1.0) * (a + b + dm) / (y * (a + 2.0 * dm + 1.0) * (a + 2.0 * dm + 2.0));
        an = a1 + d2 * a2;
        bn = b1 + d2 * b2;
        a2 = a1;
        b2 = b1;
        a1 = an;
        b1 = bn;
        if (b1 != 0.0) {
            int e = 0;
            std::frexp(b1, &e);
            // Scaling all four terms by the same power of two leaves a1 / b1 and the recurrence
            // unchanged while keeping them clear of overflow and underflow.
            if (e > 354 || e < -354) {
                a1 = std::ldexp(a1, -e);
                a2 = std::ldexp(a2, -e);
                b1 = std::ldexp(b1, -e);
                b2 = std::ldexp(b2, -e);
            }
            f = a1 / b1;
        } else {
            f = DBL_MAX;
        }
    }

    *value = f;
    return 0;
}

extern "C" int32_t zibeta(double x, double a, double b, double* probability, double* density) {
    // Beyond 2^53 adding 1 to a shape can be lost in rounding. This return leaves both outputs
    // unwritten, unlike the -1 returns, which store -1.0 and 0.
    if (a > kTwo53 || b > kTwo53) return 1;
    if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
        *probability = -1.0;
        *density = 0.0;
        return -1;
    }
    if (x == 0.0 || x == 1.0) {
        *probability = x;
        *density = 0.0;
        return 0;
    }
    const double lnd = (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
    // The density would leave the normal double range, so P becomes 0 or 1 by the side of the
    // mean. newtonPhase meets the zero density with a halving step instead of a division.
    if (lnd < kExpMin) {
        *density = 0.0;
        *probability = x > a / (a + b) ? 1.0 : 0.0;
        return 0;
    }
    const double dens = std::exp(lnd);
    *density = dens;

    /* Work on the side of the distribution where the fraction converges fast. */
    double wx = x, wa = a, wb = b;
    const bool swapped = zbetaside(&wx, &wa, &wb) != 0;
    const bool raised = wa < 1.0;
    if (raised) wa += 1.0;

    double f = 1.0;
    const bool settled = zbetacf(wx, wa, wb, kCfTol, &f) != 0;

    double P;
    if (settled) {
        // Undoes the raised shape through I_x(a, b) = I_x(a + 1, b) + x^a (1 - x)^b / (a B(a, b));
        // wa - 1 is the shape before raising. dens serves both sides, since the exchange leaves
        // the density's value unchanged.
        if (raised)
            P = wx * dens * ((1.0 - wx) + (wa + wb - 1.0) * wx * f / wa) / (wa - 1.0);
        else
            P = wx * dens * f / wa;
        if (swapped) P = 1.0 - P;
    } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
        // Works from the original x, a and b, so no complement is due even after an exchange.
        const double w = std::pow(b * x / (a * (1.0 - x)), 1.0 / 3.0);
        const double u = 1.0 / (9.0 * a);
        const double v = 1.0 / (9.0 * b);
        P = zprbnrm(((1.0 - v) * w - 1.0 + u) / std::sqrt(u + w * w * v));
    } else {
        *probability = -1.0;
        *density = 0.0;
        return -1;
    }
    *probability = std::fmin(std::fmax(P, 0.0), 1.0);
    return 0;
}

// Sums ln Gamma(a + i/2) for i = 0 to p - 1, a being the smallest argument, plus p(p - 1)/4 ln pi.
// A refusal leaves the missing value in result.
extern "C" int32_t zlgammaMV(int32_t p, double* result, double x) {
    *result = qovstatsMissing();
    const double a = x - (p - 1) / 2.0;
    if (!(a > 0) || p <= 0) return 1;
    const double g0 = zlgamma(a);
    if (g0 == -99.0) return 1;
    double sum = static_cast<double>(p) * (p - 1) * kLnPiQuarter + g0;
    if (p == 1) {
        *result = sum;
        return 0;
    }
    const double g1 = zlgamma(a + 0.5);
    if (g1 == -99.0) return 1;
    sum += g1;
    /* the rest by ln Gamma(t + 1) = ln Gamma(t) + ln t, the integer and the half-integer chain in turn */
    double chain[2] = {g0, g1};
    // For p = 4 and x = 5, a is 3.5: g0 and g1 cover 3.5 and 4, then k = 0 and 1 add the terms at
    // 4.5 and 5 for one logarithm each.
    for (int32_t k = 0; k <= p - 3; ++k) {
        chain[k % 2] += std::log(a + k / 2.0);
        sum += chain[k % 2];
    }
    *result = sum;
    return 0;
}

// Both shapes must exceed (p - 1)/2; result is written only on success.
extern "C" int32_t zlbetaMV(int32_t p, double* result, double a, double b) {
    const double half = (p - 1) / 2.0;
    if (half >= a || half >= b || p <= 0) return 1;
    if (p == 1) {
        *result = zlbeta(a, b);
        return 0;
    }
    double ga = 0, gb = 0, gab = 0;
    if (zlgammaMV(p, &ga, a) != 0 || zlgammaMV(p, &gb, b) != 0 || zlgammaMV(p, &gab, a + b) != 0) return 1;
    *result = ga + gb - gab;
    return 0;
}

extern "C" int32_t zldnbet(double* result, double x, double a, double b) {
    if (x < 0 || x > 1 || a <= 0 || b <= 0) return 1;
    // At an end the density is finite and nonzero only where the shape there is 1. Other shapes
    // store the missing value yet still return 0, so callers must check the value too.
    if (x == 0) {
        *result = a == 1 ? std::log(b) : qovstatsMissing();
        return 0;
    }
    if (x == 1) {
        *result = b == 1 ? std::log(a) : qovstatsMissing();
        return 0;
    }
    *result = (a - 1) * std::log(x) + (b - 1) * zln1px(-x) - zlbeta(a, b);
    return 0;
}
