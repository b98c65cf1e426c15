/*
** The statistics of the analytics-server export: a USER_STAT row per
** distortion measure of the environment and per user statistic of the
** USERSTAT statements, each with its function, distribution word and,
** for a distortion measure, its parameters, profit-or-loss side and
** minimum number of draws.
*/
#pragma once

#include <cstdint>

#include "pellicor.h"

extern "C" {

/* Messages of group 976 of the statistic rows. */
inline constexpr int32_t ENV_M_STATFAILED = 144;
inline constexpr int32_t ENV_M_STATNAME = 242;
inline constexpr int32_t ENV_RC_STATNAME = 1012;

/* The USER_STAT / DISTORTION rows of the measures that have an object: 0, or 1 after 976/144. */
int32_t exportDistortionRows(ExportContext* ctx);
/*
** The USER_STAT / USERDEF rows of the user statistics in statement order:
** 0; 1012 after 976/242 and 976/144 when one is named like a distortion
** measure (no row written); 1 after 976/144 when a row fails.
*/
int32_t exportUserDefRows(ExportContext* ctx);

}  // extern "C"
