/*
** Normal distribution functions of the result statistics: the error
** function, its complement, the standard normal distribution function and
** its inverse, the Mills ratio and the logarithms of the normal functions.
** Pure, allocation-free functions any statistics thread may call; a NaN
** argument gives a NaN result.
*/
#pragma once

#include <cstdint>

extern "C" {

/* erf(x): Cody's rational Chebyshev approximations in three regions. */
double zferf(double x);
/* erfc(x) = 1 - erf(x), without cancellation for large x (0 beyond x^2 > 708.3964185). */
double zferfc(double x);
/* Phi(x), the standard normal distribution function. */
double zprbnrm(double x);
/*
** Phi^-1(p): two rational approximations in t = sqrt(-2 ln q) - sqrt(2 ln 2)
** (q the smaller tail), Newton steps on ln Phi below 1e-16; fixed values at
** p = 0 and p = 1, NaN below 0 and above 1.
*/
double zprobit(double p);
/* *m = (1 - Phi(x)) / phi(x); 0, or 1 when the continued fraction (x >= 5) did not settle within 100 steps. */
int32_t zmillsr(double x, double* m);
/*
** ln Phi(x), ln(1 - Phi(x)) and ln phi(x); the density always, the other
** two unless the Mills ratio of |x| >= 5 did not settle (status 1).
*/
int32_t zlognrm(double x, double* logCdf, double* logSurvival, double* logDensity);
/*
** Phi(a) - Phi(b) with h = a - b as the caller has it: a Taylor series
** about b when |a - b| < 1e-4, the upper tails when both are positive.
*/
double DiffNormal(double a, double b, double h);
/* The distribution function at x of the inverse Gaussian of mean 1 and shape lambda (0 at x = 0). */
double zprbigs(double x, double lambda);

}  // extern "C"
