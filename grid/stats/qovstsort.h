/*
** Sorting and quantile selection of the result statistics: the explicit-
** stack quicksorts (the second moving a companion array along, so a top
** row keeps the market state of every sorted value) and the quantile step
** of a statistics row, which also computes the sub-portfolio contribution
** measures against the top row's state order.
*/
#pragma once

#include <cstdint>

struct StatsContext;

extern "C" {

/*
** Sort a[first..last] (both included) ascending in place. 0 when sorted;
** 1 when more than 31 ranges would have to wait (left partly sorted).
** Values must not be NaN.
*/
int32_t FullSort(double* a, int64_t first, int64_t last);
/* FullSort that moves companion[i] with every move of a[i]. */
int32_t FullSort1(double* a, int64_t first, int64_t last, int64_t* companion);

/*
** The quantile step of a bound row: contribution measures of a sub-
** portfolio row, missing values removed, level neighbours, the basic
** statistics, the sort (a top row moving its state order along) and
** MEDIAN, Q1, Q3 and the alpha quantile. 0, or -1 when the basic
** statistics or a sort failed (sortStatus holds the sort's result).
*/
int32_t AllQuantiles(StatsContext* ctx);

/*
** One quantile of the bound row at its first level, at the neighbour
** positions and weight of levelLowIndex[0], levelHighIndex[0] and
** levelWeight[0] (as the quantile step sets them), into alphaQuantile,
** from a heap of the tail that holds them (a sorted copy for a level
** between 0.25 and 0.75); MIN and MAX, the sum in MEAN and the sum of
** squares in STD. The values are not reordered. 0; -1 for neighbours
** outside 0..n-1; 0x803FC002 when the work area cannot be had.
*/
int32_t PartialTreeQuantile(StatsContext* ctx);

/*
** The order statistics of ranks[0..m-1] (0-based, ascending, fractional
** allowed) of data[0..n-1]: out[i] the value whose cumulative count (or
** cumulative weight) in ascending order first reaches ranks[i] + 1, and
** next[i] (when next is given) the value after it: without weights the
** following value; with weights the following value when the cumulative
** weight meets the target exactly, else out[i] again. A rank of 0 or
** below gives the minimum (next: the minimum for a negative rank or a
** repeated minimum, else the second-smallest value); a rank of n - 1 or
** above the maximum in both. The data and weights are reordered. 0; -1
** for n or m not positive, a first rank below -1, ranks not ascending,
** without weights a rank above n - 1, or more than 32 ranges waiting.
*/
int32_t PartialSort(int64_t n, double* data, double* weights, int32_t m, const double* ranks, double* out,
                    double* next);

}  // extern "C"
