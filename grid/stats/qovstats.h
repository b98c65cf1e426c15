/*
** Exact conversions between calendar intervals of the result statistics:
** the number of "to" intervals in one "from" interval. The pricing engine
** annualises accumulated outputs with it; the transition-matrix functions
** of andrith (which compiles this module in) convert horizon lengths.
*/
#pragma once

#include <cstdint>

extern "C" {

/* Interval codes of the table; every other code counts as YEAR. */
inline constexpr int32_t QOVSTATS_DAY = 25, QOVSTATS_WEEKDAY = 27, QOVSTATS_WEEK = 30, QOVSTATS_TENDAY = 35,
                         QOVSTATS_SEMIMONTH = 40, QOVSTATS_MONTH = 45, QOVSTATS_QTR = 50, QOVSTATS_SEMIYEAR = 55,
                         QOVSTATS_YEAR = 60;

/* The factor converting a length in interval `from` into interval `to`. */
double qovrskaGetExactIntervalConversion(int32_t from, int32_t to);

}  // extern "C"
