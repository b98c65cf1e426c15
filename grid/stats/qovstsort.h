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

}  // extern "C"
