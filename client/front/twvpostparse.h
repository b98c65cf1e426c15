/*
** The validation of a RUN group as a whole before the task runs, and the
** statistics, output-variable and historical-dates checks it shares with
** JOIN, the cube code and the interactive server. Implemented in
** twvpostparse.cpp; TwvPostParse is called by the RUN and QUIT callbacks.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostrelstatnames.h"
#include "rgrdstr.h"

static_assert(TWV_BUILTIN_STATS == STATS_BUILTIN);

/* Bytes of a joined list of names or horizons, its NUL included. */
inline constexpr int32_t TWV_JOIN_BYTES = 256;

/* Check the whole RUN group and settle what depends on all of it; ends the procedure on the failures of its steps. */
void TwvPostParse(RGRDStr* state);
/* Which kinds of project methods exist (bits 0x4000 of the run flags, 0x100000 of the mode flags). */
void TwvCheckPostvarFlags(RGRDStr* state);
/* The STATISTICS statement against the valid names, output variables and horizons; its selection record. */
void TwvValidateStatistics(RGRDStr* state);
/* The number of the count names that are no statistic, each printed with note. */
int32_t validateStatisticNames(RGRDStr* state, int32_t count, char** names, int32_t note);
/* Print the valid statistic names: the built-in ones (note 864), then the environment's (note 877). */
void logValidStatNames(RGRDStr* state);
/*
** The output variables offered to the interactive client: *count and a
** procedure-pool array of pointers into the set's names (null for an empty
** name); 0, or -1 (null argument, no memory, more variables than counted).
*/
int32_t getValidUIOutvars(RGRDStr* state, int32_t* count, char*** names);
/*
** Check (store 0) or also read (store 1) the historical-dates table of the
** cube header's request for replications x horizons slots.
*/
void TwvReadHistoricalDatesDS(RGRDStr* state, RgrdCubeHeader* header, int32_t replications, int32_t horizons,
                              int32_t store);
/*
** The count names sorted with the host's collating comparison and joined
** with ", " into out: an item is taken while length + 2 + item + 1 <= 256,
** the first that does not fit ends the text.
*/
void TwvJoinSortedNames(RGRDStr* state, const char* const* names, int32_t count, char* out);
