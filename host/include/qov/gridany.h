/*
** The source of a grid receive that takes the first sender, whichever
** it is; every back end takes this value, and the receive status names
** the rank the data came from. It is no small negative number, so that a
** rank of -1 (a missing or damaged one) is still refused as a rank.
*/
#pragma once

#include <cstdint>

inline constexpr int32_t QOVG_ANY_SOURCE = -0x5A17;
