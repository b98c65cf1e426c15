/*
** Exact interval conversion table of the result statistics (see
** qovstats.h). A month counts 30 days, a half-month 15, a ten-day period
** 10, a week 7 and a weekday 1.4 days; a year 365 days and 260 weekdays.
*/
#include "qovstats.h"

namespace {

/* Rows and columns: YEAR, SEMIYEAR, QTR, MONTH, SEMIMONTH, TENDAY, WEEK, WEEKDAY, DAY. */
constexpr double conversionData[9][9] = {
    {1.0, 2.0, 4.0, 12.0, 24.0, 36.0, 52.0, 260.0, 365.0},
    {0.5, 1.0, 2.0, 6.0, 12.0, 18.0, 26.0, 130.0, 182.5},
    {0.25, 0.5, 1.0, 3.0, 6.0, 9.0, 13.0, 65.0, 91.25},
    {0.08333333333333333, 0.16666666666666666, 0.3333333333333333, 1.0, 2.0, 3.0, 4.333333333333333,
     21.666666666666668, 30.0},
    {0.041666666666666664, 0.08333333333333333, 0.16666666666666666, 0.5, 1.0, 1.5, 2.1666666666666665,
     10.833333333333334, 15.0},
    {0.027777777777777776, 0.05555555555555555, 0.1111111111111111, 0.3333333333333333, 0.6666666666666666, 1.0,
     1.4444444444444444, 7.222222222222222, 10.0},
    {0.019230769230769232, 0.038461538461538464, 0.07692307692307693, 0.23076923076923078, 0.46153846153846156,
     0.6923076923076923, 1.0, 5.0, 7.0},
    {0.0038461538461538464, 0.007692307692307693, 0.015384615384615385, 0.046153846153846156,
     0.09230769230769231, 0.13846153846153847, 0.2, 1.0, 1.4},
    {0.0027397260273972603, 0.005479452054794521, 0.010958904109589041, 0.03333333333333333,
     0.06666666666666667, 0.1, 0.14285714285714285, 0.7142857142857143, 1.0},
};

/* The table index of an interval code. */
int32_t indexOf(int32_t code) {
    switch (code) {
    case QOVSTATS_DAY: return 8;
    case QOVSTATS_WEEKDAY: return 7;
    case QOVSTATS_WEEK: return 6;
    case QOVSTATS_TENDAY: return 5;
    case QOVSTATS_SEMIMONTH: return 4;
    case QOVSTATS_MONTH: return 3;
    case QOVSTATS_QTR: return 2;
    case QOVSTATS_SEMIYEAR: return 1;
    default: return 0;
    }
}

}  // namespace

extern "C" double qovrskaGetExactIntervalConversion(int32_t from, int32_t to) {
    return conversionData[indexOf(from)][indexOf(to)];
}
