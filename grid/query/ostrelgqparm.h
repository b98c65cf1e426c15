/*
** The delta-normal parameters on the General (grid step 37): room for
** each delta-normal cube's parameters and their receipt from the Captain
** that holds them; the analyses the statistics of those cubes' rows read.
*/
#pragma once

#include "grid/node/ostrel.h"
#include "grid/stats/ostrelgt.h"

/*
** Step 37 on the General (PRICE and QUERY runs; others return 0): 0, or
** 0x84BFF90E when a node failed to make room (the failing node journals
** message 849).
*/
QovStatus GeneralReceiveParameters(GeneralNode* g);

/* The largest factor count of the run's delta-normal cubes, 0 without one (the contribution areas' K). */
int32_t GqDeltaNormalFactors(const NodeState* ns);

/*
** The analysis of each delta-normal cube whose parameters step 37 brought
** (factors, covariance, multipliers, horizon scale), one entry per cube of
** the run in pool; null when no cube has them (also when memory fails:
** *failed is then set).
*/
DeltaNormalParams* GqDeltaNormalAnalyses(const NodeState* ns, QOVPool* pool, int32_t* count, bool* failed);

/*
** The analysis a row of cube `cube` with `values` values reads, or null
** for a cube that is not delta-normal. 0x803FC009 with a journal line when
** the cube is delta-normal and the General holds no parameters for it, or
** the row holds fewer values than the analysis has factors.
*/
QovStatus GqRowAnalysis(NodeState* ns, const DeltaNormalParams* analyses, int32_t count, int32_t cube, int32_t values,
                        const DeltaNormalParams** out);

/*
** What of a query of `kind` on a run with a delta-normal cube does not fit
** it, or null (also for a run without one): risk-factor
** importance, which pairs a row's values with the market states one by
** one while a delta-normal row holds one value per factor, sensitivities
** and risk-factor values. Statistics, values, densities, the
** portfolio-level pre-pass, details and column information run.
*/
const QOVChar* GqDeltaNormalRefused(const GenStepContext* ctx, int32_t kind);

/*
** 0 when the rows of every delta-normal cube of the run hold one value per
** factor of its analysis (the rows' V state values); else 0x803FC009 with
** a journal line naming the cube and both counts.
*/
QovStatus GqDeltaNormalRowsFit(const GenStepContext* ctx);

/*
** The factor count of the delta-normal cube a row of cube `cube` belongs
** to, 0 when that cube is not delta-normal (its per-row vector length).
*/
int32_t GqDeltaNormalVectorLength(const NodeState* ns, int32_t cube);

/*
** Keep-all mode: the query keeps every row's value vector until its answer
** (the delta-normal vector option on a run with a delta-normal cube).
*/
bool GqKeepsAllRows(const GenStepContext* ctx);

/*
** The VaR decomposition of one row of delta-normal cube `cube` over its K
** factors: with the weighted exposures w = m * deltas and g = V w, share j
** is spread * w_j g_j / w'Vw, so that the K shares add up to spread (the
** row's VaR less its mean). A missing input leaves every share missing; a
** row without risk (w'Vw at 0) gives shares of 0. False when the node
** holds no parameters of that cube (the shares are then missing too).
** work holds K doubles.
*/
bool GqDeltaNormalShares(const NodeState* ns, int32_t cube, const double* deltas, double spread, double* shares,
                         double* work);
