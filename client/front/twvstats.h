/*
** The statistics catalogue's small services: the size of a statistics
** result row, the look-up of statistics and restricted statistics by name,
** the validity of a built-in statistic for the run's analyses and the
** statistics list offered to the interactive client. Implemented in
** twvstats.cpp; called by the statement checks, the query options and
** loop, the statistics item of the cube descriptor and the query server.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

struct TwvStatsMap;

/* Bytes of one statistics result row: 80 + 8 x the selected count (384 without a map). */
int32_t TwvGetStatsOneAggrSize(const TwvStatsMap* map);
/* The first node whose name has name's length and equals it apart from case, or null. */
const TwvStatName* TwvFindStatistic(const TwvStatName* head, const char* name);
/* The same over the restricted statistics, their output variables and their horizons. */
TwvRestriction* TwvFindRestrictStat(TwvRestriction* head, const char* name);
TwvRestrictValue* TwvFindRestrictStatOutvar(const TwvRestriction* stat, const char* name);
TwvRestrictValue* TwvFindRestrictStatHorizon(const TwvRestriction* stat, int32_t horizon);
/*
** Over the run's analyses (the state-generation method of the run stands
** for every analysis): every one delta-normal, none delta-normal, every
** one without generated states; each non-null out-argument 1 or 0.
*/
void TwvEvaluateAnalysisTypes(const RGRDStr* state, int32_t* allDeltaNormal, int32_t* noneDeltaNormal,
                              int32_t* allNoStates);
/* 1 when the built-in statistic at index is valid for analyses of those kinds, else 0. */
int32_t TwvIsValidStatByAnalysis(int32_t index, int32_t allDeltaNormal, int32_t noneDeltaNormal, int32_t allNoStates);
/*
** The statistics offered to the interactive client: the four first
** catalogue entries, then those left by the drop list or named by the keep
** list that are valid for the run's analyses, NUMPRICE when nothing else
** was taken. Sets the entry count, the index map (255 past the last entry),
** the labels and the formats; returns the names, or null without memory.
*/
const char** TwvSetupStatsList(RGRDStr* state, const char* const* names, int32_t count, const char* const* labels,
                               const int32_t* formats, const TwvStatName* keep, int32_t keepCount,
                               const TwvStatName* drop, int32_t dropCount, int32_t* entries, uint8_t** indexMap,
                               const char*** outLabels, int32_t** outFormats);
