/*
** The beta distribution of the result statistics: one record per
** distribution and request, served by zlogbet: ln F, ln(1 - F) and ln f at
** a point (accurate far into both tails), or the quantile of a lower- or
** upper-tail probability. The record belongs to one thread at a time.
*/
#pragma once

#include <cstdint>

/* Request bits of a BetaDistribution (0 is taken as BETA_PROBABILITY). */
inline constexpr int32_t BETA_PROBABILITY = 1; /* ln F, ln(1 - F) and ln f at point */
inline constexpr int32_t BETA_DENSITY = 2;     /* ln f at point alone */
inline constexpr int32_t BETA_LOWER_TAIL = 4;  /* the point where F reaches lowerTail */
inline constexpr int32_t BETA_UPPER_TAIL = 8;  /* the point where 1 - F reaches upperTail (before BETA_LOWER_TAIL) */

/* ln 0 of the results at the ends of the support. */
inline constexpr double BETA_LOG_ZERO = -9007199254740992.0;

struct BetaDistribution {
    int32_t request;     /* bits above */
    int32_t startKind;   /* 1 when the quantile started from the two-parameter formula (Halley steps) */
    double point;        /* x of a probability or density; the quantile found (-1.0 until found) */
    double shapeA;       /* a > 0 */
    double shapeB;       /* b > 0 */
    double logCdf;       /* ln F(x) */
    double logSurvival;  /* ln(1 - F(x)) */
    double logDensity;   /* ln f(x) */
    double tolerance;    /* relative settling test of the fraction, raised to 5.551115123125785e-16 */
    double lowerTail;    /* p; 1 - q for an upper-tail request */
    double upperTail;    /* q */
    int32_t haveMoments; /* mean and sdev are filled */
    uint8_t clampSide;   /* the log-scale search's last probe was clamped: 1 to the lowest point, 2 the highest */
    uint8_t exchanged;   /* the Newton phase works on the complement */
    uint8_t reserved[2];
    double mean;          /* a / (a + b) */
    double sdev;          /* sqrt(a b / ((a + b)^2 (a + b + 1))) */
    double stepTolerance; /* relative step test of the log-scale search */
    double start;         /* the quantile's first approximation */
    double workTail;      /* the probability t <= 0.5 the Newton phase inverts */
    double workA, workB;  /* the Newton phase's shapes (exchanged on the complement) */
    double lowestProbe;   /* 2.225073858507202e-293 */
    double highestProbe;  /* 0.999999999999889 */
    double target;        /* ln p (or ln(1 - q)), the ln F a quantile must reach */
};

extern "C" {

/* Serve the record's request; 0, or 1 for arguments outside the domain or a quantile not found. */
int32_t zlogbet(BetaDistribution* r);
/*
** ln F, ln(1 - F) and ln f at point, the continued fraction of the
** incomplete beta evaluated on the log scale; at x = 0 (a = 1) and x = 1
** (b = 1) the log of 0 is BETA_LOG_ZERO. 0, or 1 outside the domain.
*/
int32_t ComputeTheProbability(BetaDistribution* r);
/*
** The quantile by a secant search of the log-odds of F against u, x =
** exp(-exp(-u)), from the record's start; target and probe points set.
** 0, or 1.
*/
int32_t UseLogScaleMethod(BetaDistribution* r);

/* The scaling state of BetaIntegrand: a running exponent and the switch that keeps it. */
struct BetaScale {
    int32_t exponent;
    int32_t on;
};
/* The integrand's context: t^e1 / (1 + t)^e2 / exp(c), with the scaling state. */
struct BetaIntegrandCtx {
    double e1;
    double c;
    double e2;
    BetaScale* scale;
};
/* *value = exp(e1 ln t - c - e2 ln(1 + t) - k), k the running exponent when the switch is on; 0. */
int32_t BetaIntegrand(BetaIntegrandCtx* ctx, double* value, double t);

}  // extern "C"
