/*
** Risk-factor importance: how strongly each risk factor moves an output
** variable over the market states. A value and a factor level each fall
** into one of five equal-probability classes of a normal approximation;
** the 5 x 5 joint frequency table of the two classes gives the measure,
** its Kullback-Leibler divergence from the uniform table over ln 5 (0 for
** independence, 1 for a perfectly dependent pair). These are the pieces
** both roles share: the classes, the measure, the top lists and the split
** of the factors over the Captains. The Captain's query path
** (grid/merge/ostrelcqrfim) and the General's (grid/query/ostrelgqrfim)
** build on them.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"

/* The standard normal quantiles at 0.2, 0.4, 0.6 and 0.8: the class boundaries in deviations from the mean. */
inline constexpr double RFIM_PROBIT_VALUES[4] = {-0.8416212335729142, -0.2533471031940074, 0.2533471031940074,
                                                 0.8416212335729142};
inline constexpr double RFIM_UNIFORM_CELL = 0.04;           /* 1 / 25 */
inline constexpr double RFIM_LN5 = 1.6094379124341003;
inline constexpr double RFIM_TOLERANCE = 1.110223024625157e-16;
inline constexpr int32_t RFIM_CELLS = 25;

/* The class (0 to 4) of z: how many of the boundaries mean + dev x probit it is not below. */
int32_t RfimClass(double z, double mean, double dev);

/*
** The measure of one 5 x 5 table (cell (a, b) at 5a + b): the sum over
** cells with p = c / total above the tolerance and not within it of 0.04
** of p ln(p / 0.04), over ln 5; 0 for an empty table.
*/
double RfimMeasure(const int32_t* cells);

/*
** Offers measure x of risk factor number to a top list of N measures
** (descending) and their factor numbers: a measure below the last is
** dropped; else it goes before every kept measure not greater than it (so
** of equal measures the one offered last ranks first) and the last entry
** drops out.
*/
void RfimInsertMeasure(int32_t number, double* measures, int32_t* numbers, int32_t N, double x);

/*
** The block of count items that position p of A takes (q = count / A,
** m = count mod A: p < m takes q + 1 from p(q + 1), the others q from
** m + pq); *first its first item. 0 items outside 0 <= p < A.
*/
int32_t RfimShareOf(int32_t count, int32_t A, int32_t p, int32_t* first);

/*
** The risk factors of a market-state layout: the columns from 2 on, up to
** the first whose description is of a kind above 8 and not beyond
** columns; numbers gets each factor's column number and slots its
** element in a state (the description's byte offset over 8). The count.
*/
int32_t RfimRiskFactors(const NameInfo* vars, int32_t varCount, int32_t columns, int32_t* numbers, int32_t* slots);

/*
** The finished statistics of n observations with sum s and sum of squares
** q: *mean (missing below two) and *dev (0 below two, or when the
** variance is within the tolerance of the squared mean). True when the
** deviation is usable (above 0).
*/
bool RfimMeanDev(int64_t n, double s, double q, double* mean, double* dev);
