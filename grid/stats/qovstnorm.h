/*
** Normal distribution functions of the result statistics: the error
** function, its complement and the standard normal distribution function.
** Pure, allocation-free functions any statistics thread may call; a NaN
** argument gives a NaN result.
*/
#pragma once

extern "C" {

/* erf(x): Cody's rational Chebyshev approximations in three regions. */
double zferf(double x);
/* erfc(x) = 1 - erf(x), without cancellation for large x (0 beyond x^2 > 708.3964185). */
double zferfc(double x);
/* Phi(x), the standard normal distribution function. */
double zprbnrm(double x);

}  // extern "C"
