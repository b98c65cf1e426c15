/*
** What a REBALANCE run keeps for its grid exchange (twvrebalance.cpp): the
** distinct logical cubes to rebalance, the worker count of the first one
** and the rebalance level. The set-up fills it.
*/
#pragma once

#include <cstdint>

struct TwvRebalance {
    int32_t cubeCount;      /* k: distinct logical cubes */
    const char** cubeNames; /* their names, for the notes of the cubes the grid moved */
    int32_t workers;        /* w: the worker count of the first cube */
    int32_t level;          /* 0 to 2 */
};
