/*
** Value at risk, expected shortfall and quantile rules of the result
** statistics: the six percentile rules, interpolation, the shortfall tail,
** the VaR gates, the binomial-bound search and percentages of the base
** value. Every statistics row of the General runs through them.
*/
#pragma once

#include <bit>
#include <cstdint>

extern "C" {

/* Bit patterns of the missing values a statistic holds: standard, and .B (a fault's). */
inline constexpr uint64_t QOVSTATS_MISSING_BITS = 0xFFFFFE0000000000ull;
inline constexpr uint64_t QOVSTATS_MISSING_B_BITS = 0xFFFFFC0000000000ull;
inline double qovstatsMissing() { return std::bit_cast<double>(QOVSTATS_MISSING_BITS); }

/* Guard of the statistics: about sqrt(2^-53) (bits 0x3E46A09E667F3BCE). */
inline constexpr double QOVSTATS_T = 1.053671212772351e-08;

/*
** Percentile rules (PCTLDEF): 1 weighted average at n p, 2 observation
** closest to n p (ties to even), 3 empirical distribution function, 4
** weighted average at (n + 1) p, 5 empirical distribution with averaging,
** 6 averaging at n p -+ eps. Any other number is rule 1.
*/
inline constexpr int32_t QOVSTATS_PCTL_WEIGHTED = 1, QOVSTATS_PCTL_CLOSEST = 2, QOVSTATS_PCTL_EDF = 3,
                         QOVSTATS_PCTL_WEIGHTED_N1 = 4, QOVSTATS_PCTL_EDF_AVG = 5, QOVSTATS_PCTL_AVG_EPS = 6;

/*
** The two neighbour positions (0-based, as doubles) and the weight of the
** p-quantile of n sorted values under rule. Rules 1 to 5 come clamped to
** 0..n-1; rule 6 gives n p -+ eps as they are (GetQuantilePositions
** truncates and clamps them). Returns the weight w.
*/
double GetQuantileNeighbors(int32_t rule, double* lower, double* upper, double n, double p);
/* The neighbours of GetQuantileNeighbors truncated and kept within 0..n-1 (n >= 1); returns w. */
double GetQuantilePositions(int32_t rule, int64_t* lower, int64_t* upper, int64_t n, double p);
/* lo when lo equals hi, else (1 - w) lo + w hi; a missing neighbour gives the missing value. */
double GetQuantile(double w, double lo, double hi);

/*
** Expected shortfall of the n sorted values x with the VaR at neighbour
** position i and weight w: the mean of x(first) .. x(last - 1), the lower
** tail ([0, i + 1) when w != 0, [0, i) when w = 0) or with upper != 0 the
** upper tail ([i + 1, n), from i + 2 when w = 1 unless i + 2 = n). An empty
** tail leaves missing, -1, -1. Each output may be null.
*/
void CalculateES(const double* x, int64_t n, int64_t i, int32_t upper, double* es, int64_t* first, double w,
                 int64_t* last);

/* 1 when n p > 1 - t (a VaR is worth reporting), else 0. */
int32_t CalculatingVaR(double n, double p);
/* 1 when n p > 4 - t (enough tail for the extreme-value fit), else 0. */
int32_t CalculatingVaREVT(double n, double p);

/*
** P(Binomial(n, k/n) <= n p) - level through the incomplete beta
** I_{1-k/n}(n - n p, n p + 1); the largest double when that fails.
*/
double MinF(int64_t k, int64_t n, double level, double p);
/* The order-statistic number in 1..H where MinF(., n, level, p) changes sign (it falls with k). */
int64_t BinSearch(int64_t H, int64_t n, double level, double p);

/*
** a / |b|, a fraction of the base value b: missing when a or b is missing,
** |b| < 1.491668147e-154, |a| > 1.3407807929943e154, or when |b| < 1 and
** the ratio would pass 1.3407807929942597e152.
*/
double Percent(double a, double b);

}  // extern "C"
