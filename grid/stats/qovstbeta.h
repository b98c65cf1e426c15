/*
** Gamma and beta functions of the result statistics: the Stirling
** correction, log-gamma, log-beta and the regularised incomplete beta
** function through which the VaR bounds evaluate binomial tails. Pure and
** allocation-free; any thread may call them.
*/
#pragma once

#include <cstdint>

extern "C" {

/* ln Gamma(x) - ((x - 1/2) ln x - x + ln sqrt(2 pi)), six Stirling terms (meant for x >= 15). */
double zlgbern(double x);
/* ln Gamma(x); -99.0 for x <= 2.225073858507202e-308 (zero and negative arguments). */
double zlgamma(double x);
/* ln B(a, b); 99.0 when a <= 0 or b <= 0. */
double zlbeta(double a, double b);

/*
** Regularised incomplete beta I_x(a, b) into *probability and the beta
** density at x into *density. Status 0 done; 1 a parameter above 2^53
** (outputs untouched); -1 x outside [0, 1], a or b not positive, or a
** continued fraction that did not settle outside the large-parameter case
** (probability -1.0, density 0).
*/
int32_t zibeta(double x, double a, double b, double* probability, double* density);

}  // extern "C"
