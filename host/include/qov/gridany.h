/*
** The source of a grid receive that takes the first sender, whichever
** it is; every back end takes this value, and the receive status names
** the rank the data came from.
*/
#pragma once

#include <cstdint>

inline constexpr int32_t QOVG_ANY_SOURCE = -1;
