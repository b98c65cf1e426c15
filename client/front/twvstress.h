/*
** The STRESS options of the procedure statement (HandleStressParms): the
** stored cube read back, the options a stress run honours, the project
** override store and the scenario state. Implemented in twvstress.cpp;
** called by the procedure statement's branch for STRESS and for MTM with a
** cube name.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* Set up a stress run; 0, failures end the run through HandleXexit. */
int32_t HandleStressParms(RGRDStr* state, QovpStmtNode* node);
/* The cube name for a note, its directory masked under GENERIC, into out (cap bytes). */
void twvShownCubeName(const RGRDStr* state, char* out, int32_t cap);
/*
** A comparison of cubes keeps each stored result set under the sub-cube
** it came from (0 to cubes - 1); a set naming another cube number is a
** damaged descriptor: message 3946 naming the item, the field, the number
** and the descriptor, and the end with 1012.
*/
void TwvCheckComparisonResultSets(RGRDStr* state, int32_t cubes);
