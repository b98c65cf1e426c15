/*
** Interval options: the value of an INTERVAL option, given or read from an
** option list, as an interval descriptor and an alignment letter. Callers:
** horizons and analyses.
*/
#pragma once

#include <cstdint>

#include "calendar.h"
#include "qov/sup.h"

extern "C" {

/* Parse the interval name of an INTERVAL value (up to its first blank) into d. */
int32_t get_interval_str(const char* text, int32_t width, NarrowIntervalDesc* d);
/* The alignment letter B, E, M or S of an INTERVAL value (B by default). */
int32_t get_align_str(const char* text, int32_t len);
/* The character option "INTERVAL" of an option list read by get_interval_str (absent: an empty value). */
int32_t get_interval(SlList* options, NarrowIntervalDesc* d);
/* The alignment letter of the same option, by get_align_str. */
int32_t get_align(SlList* options);

}  // extern "C"
