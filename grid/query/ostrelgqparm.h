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
