/*
** The 38 built-in statistics of a statistics row: level set-up, slot
** initialisation, the basic statistics, and FinishStatistics with moments,
** VaR and its 90 % binomial bounds, ES, the extreme-value tail, the top
** row's contribution entries, negation and percentages of the base value;
** and the contribution area's allocation. The statistics jobs call them.
*/
#pragma once

#include <cstdint>

#include "grid/stats/ostrelgt.h"

extern "C" {

/* 1 when the variable's loss lies in the upper tail: kind 6, kind 13 or OUTVAR_UPPER_TAIL. */
int32_t StatsIsUpperTail(int32_t outVarFlags);
/* ALPHA as the VaR gates use it: the setting, or 0.05 when missing or outside [0, 1]. */
double StatsGateAlpha(const StatsSettings* settings);
/*
** alpha of the row (the gate's ALPHA, 1 - it for an upper tail) and the
** four levels: 0.25, 0.5, 0.75 with alpha before the first greater one.
*/
void StatsSetLevels(StatsContext* ctx);

/* 1 when the row's variable adds up to the portfolio (contribution measures apply), else 0. */
int32_t var_sums_to_top(const StatsContext* ctx);

/*
** Start a bound row's slots: all 38 and alphaQuantile missing, then NINST,
** EXPIREDATETIME, ALERTDATETIME, VALUE (baseValue) and NUMPRICE (the
** presummed count, else valueCount).
*/
void InitializeStats(StatsContext* ctx, int32_t instrumentCount, double expireDateTime, double alertDateTime);
/* MIN, MAX, MEDIAN (n <= 2) and the raw sums (the sum in MEAN, the sum of squares in STD). 0. */
int32_t BasicStatistics(StatsContext* ctx);
/* Every remaining built-in statistic from the sorted values and the raw sums. 0. */
int32_t FinishStatistics(StatsContext* ctx);

/*
** The arrays of area for E entries of M market states and K factors from
** pool (varStateCount and factorContrib zero-filled; topVar, topEs and
** topBase missing; varStates -1, -1). 0, or -1 when an allocation failed
** (what was allocated stays in the pool).
*/
int32_t AllocContMeas(ContribArea* area, QOVPool* pool, int64_t E, int64_t M, int64_t K);

/*
** The two contribution areas of a query context (statistics and pre-pass),
** allocated once for runs of type 0, 1 and 4 when the first has none yet:
** E = output variables x horizons, M market states, K the largest
** delta-normal factor count. 0; 0x803FC002 when an allocation failed (the
** query stops; the areas must not be used).
*/
int32_t ContVarInitialize(ContribArea* statsArea, ContribArea* prepassArea, int32_t runType, QOVPool* pool,
                          int64_t E, int64_t M, int64_t K);

}  // extern "C"
