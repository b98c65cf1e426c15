/*
** The yield of a cash-flow schedule: the rate at which the flows,
** discounted from their times back to time 0 under annual or continuous
** compounding, add up to a target value. Grid-scan for a bracket, then
** Newton steps safeguarded by bisection. Allocates nothing; safe on every
** pricing thread at once.
*/
#pragma once

#include <cstdint>

/* Compounding conventions. */
inline constexpr int32_t RSKZYTM_ANNUAL     = 1;
inline constexpr int32_t RSKZYTM_CONTINUOUS = 2;

/*
** *yield (missing on entry) the rate y with sum(amounts[i] * discount(y,
** times[i])) = *target; *status 0 answered (the yield may be the missing
** value when no rate in (-0.9, 500) reaches the target), 1 no yield found,
** 2 invalid input (compounding, a missing target, a negative time, or no
** flows for a target of ε or more).
*/
void rskzytm(double* yield, int32_t compounding, int32_t count, const double* times, const double* amounts,
             const double* target, int32_t* status);
