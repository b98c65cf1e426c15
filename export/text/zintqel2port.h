/*
** Portable interval records of the export: the 48-byte record every item
** store carries, made from a narrow interval descriptor. Called by the
** market-data, analysis and Monte Carlo writers.
*/
#pragma once

#include <cstdint>

#include "calendar.h"

extern "C" {

/*
** The portable record of d into rec (zero-filled first): 0, or 103 for a
** custom interval, which the record cannot express (rec stays zero).
*/
int32_t zintqel2port(const NarrowIntervalDesc* d, PortableIntervalExt* rec);

}  // extern "C"
