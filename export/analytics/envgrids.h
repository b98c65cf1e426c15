/*
** The time grids, scenario cash flows and hierarchies of the
** analytics-server export: a TIMEGRID row per time grid (the interval word
** and whole number of each point), a TABLE_REF / CFDATA row per scenario
** cash flow with the table of its market data, and a HIERARCHY row per
** hierarchy of the project's cross-classification.
*/
#pragma once

#include <cstdint>

#include "pellicor.h"
#include "qov/risk.h"

extern "C" {

/* Messages of group 976 of these rows. */
inline constexpr int32_t ENV_M_GRIDFAILED = 127;
inline constexpr int32_t ENV_M_CFFAILED = 124;
inline constexpr int32_t ENV_M_HIERFAILED = 285;
inline constexpr int32_t ENV_M_CFVALUES = 287; /* a cash flow of value data is passed over (name) */
inline constexpr int32_t ENV_M_CFNOLEGS = 290; /* a cash flow without legs (name) */

/* TIMEGRID rows of the grids that have an object, in list order: 0, or 1 after 976/265 and 976/127. */
int32_t exportTimeGridRows(ExportContext* ctx);
/*
** TABLE_REF / CFDATA rows of the scenario cash flows whose market data
** exist, those of value data passed over with 976/287, those without legs
** noted with 976/290: 0, or 1 after 976/265 and 976/124.
*/
int32_t exportCFDataRows(ExportContext* ctx, uint8_t all);
/*
** HIERARCHY rows of the project's cross-classification (none without a
** project or one): each named by its place (0, 1, ...), the first the
** default, its class variables level by level. 0, or 1 after 976/265 and 976/285.
*/
int32_t exportHierarchyRows(ExportContext* ctx, RiskObjectHeader* project, uint8_t all);

}  // extern "C"
