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
** The side of I_x(a, b) where its continued fraction converges fast: with
** s = sqrt(a b / (a + b + 1)), when x (a + b) > a + 2s or 6x + x (a + b) >
** a + 3, x becomes 1 - x and a and b change places (1), else nothing (0).
*/
int32_t zbetaside(double* x, double* a, double* b);

/*
** The continued fraction of I_x(a, b) (Abramowitz and Stegun 26.5.9) in
** *value: two terms a pass, the convergents renormalised when the
** exponent of B_k leaves +-354, up to 399 passes, settled when two values
** differ by less than tolerance times the last. 1 settled, 0 not (the
** last value is in *value).
*/
int32_t zbetacf(double x, double a, double b, double tolerance, double* value);

/*
** Regularised incomplete beta I_x(a, b) into *probability and the beta
** density at x into *density. Status 0 done; 1 a parameter above 2^53
** (outputs untouched); -1 x outside [0, 1], a or b not positive, or a
** continued fraction that did not settle outside the large-parameter case
** (probability -1.0, density 0).
*/
int32_t zibeta(double x, double a, double b, double* probability, double* density);

/*
** ln Gamma_p(x), the multivariate gamma function of dimension p, into
** *result (missing first). 0; 1 when p <= 0 or x <= (p - 1) / 2.
*/
int32_t zlgammaMV(int32_t p, double* result, double x);
/* ln B_p(a, b) = ln Gamma_p(a) + ln Gamma_p(b) - ln Gamma_p(a + b); 1 (result untouched) outside the domain. */
int32_t zlbetaMV(int32_t p, double* result, double a, double b);
/*
** ln of the beta density at x into *result: at x = 0 ln b when a = 1, at
** x = 1 ln a when b = 1, else missing there. 0; 1 for x outside [0, 1]
** or a parameter not positive (result untouched).
*/
int32_t zldnbet(double* result, double x, double a, double b);

}  // extern "C"
