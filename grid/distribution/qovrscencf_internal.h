/*
** Internal declarations of the scenario cash-flow module (qovrscencf*.cpp):
** what the objects' exchange and the cube's SCEN_CF block share. Not for
** includers outside the module; qovrscencf.h is their header.
*/
#pragma once

#include "qovext.h"

namespace qovrscencf_internal {

inline constexpr QovStatus kBad = 0x803FC009u;

}  // namespace qovrscencf_internal
