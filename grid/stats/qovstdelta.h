/*
** Delta-normal statistics: a row of a delta-normal cube holds its
** sensitivities to the analysis's K risk factors, and its statistics row is
** filled in closed form under a normal distribution: STD from the quadratic
** form of the factor covariance, VAR, ES and the quartiles from normal
** quantiles, and the contribution measures by a beta allocation against
** the top (portfolio) row of the same output variable and horizon.
*/
#pragma once

#include <cstdint>

#include "grid/stats/ostrelgt.h"

extern "C" {

/*
** The statistics of the bound row ctx (its deltaNormal analysis set, its
** K sensitivities in valueVector, deltaBuffer and diffBuffer of K doubles
** each): MEAN and MEDIAN the row's mean, SKEWNESS and KURTOSIS 0, and, when
** no sensitivity is missing, STD, VAR, ES, Q1, Q3, VARPCT; unless
** momentsOnly, VARWO, ESWO and the contribution measures. The top row
** writes its entry of the contribution area. Always 0.
*/
int32_t DeltanormalStatistics(StatsContext* ctx);

}  // extern "C"
