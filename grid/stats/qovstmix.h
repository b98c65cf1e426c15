/*
** Normal mixtures of the result statistics: F(x) = sum of w_i Phi((x -
** mu_i) / sigma_i), evaluated on the logarithmic scale (ln F, ln(1 - F)
** and ln f stay finite far in the tails), and its quantiles. The record
** and the arrays it points to belong to the caller, who owns them on one
** thread at a time; the functions keep no state of their own.
*/
#pragma once

#include <cstdint>

/* The request of a NormalMixture. */
inline constexpr int32_t MIX_EVALUATE = 0;   /* ln F, ln(1 - F) and ln f at point */
inline constexpr int32_t MIX_LOWER_TAIL = 2; /* the point where F reaches lowerTail */
inline constexpr int32_t MIX_UPPER_TAIL = 4; /* the point where 1 - F reaches upperTail */

/* ln 0 of the outputs: the value of an empty sum. */
inline constexpr double MIX_LOG_ZERO = -9007199254740992.0;

struct NormalMixture {
    int32_t prepared; /* bit 0: the weights are validated and normalised (and sorted by mean for a quantile) */
    int32_t request;  /* MIX_EVALUATE, MIX_LOWER_TAIL or MIX_UPPER_TAIL */
    int32_t scale;    /* set by the quantile search: 1 ln F from the left, 2 ln F between means, 3 ln(1 - F) */
    int32_t reserved;
    double point;       /* the point evaluated; the quantile found */
    double target;      /* set by the quantile search: the log probability sought on its scale */
    double lowerTail;   /* p of MIX_LOWER_TAIL */
    double upperTail;   /* q of MIX_UPPER_TAIL */
    int64_t count;      /* n components */
    double* weights;    /* n, >= 0, normalised to sum 1 in place */
    double* means;      /* n */
    double* sdevs;      /* n, >= 0 */
    double logCdf;      /* out: ln F(point) */
    double logSurvival; /* out: ln(1 - F(point)) */
    double logDensity;  /* out: ln f(point) */
};

extern "C" {

/*
** Prepare the record once (weights checked and normalised; for a quantile
** the components sorted by mean), then serve its request. 0; 1 when a
** component cannot be evaluated or no quantile is found; n + i for a
** negative weight i, 2n + i for a negative standard deviation i; 10n when
** no weight is positive.
*/
int32_t zmxnorm(NormalMixture* r);
/* ln F, ln(1 - F) and ln f at point; 0, or 1 with the outputs missing when a component fails. */
int32_t ComputeTheProbOrTheDens(NormalMixture* r);
/*
** The quantile of the request on a prepared record sorted by mean: point
** holds it. 0; 1 when not found, for another request or without
** components; 1000 for a working scale other than 1, 2 and 3.
*/
int32_t ComputeTheQuantile(NormalMixture* r);

}  // extern "C"
