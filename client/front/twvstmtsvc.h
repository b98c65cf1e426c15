/*
** The statement services of the procedure front end's other share that
** this share calls: the OUTPUT statement, the parse data and the
** statistics catalogue (their own modules), the UIEXTLINK, COMPVARS and
** PARAMETER handlers, the parameter-matrix tables, the parse data and the
** metadata registration (twvvzq) and the library moves (twvupdlib).
** twvstmtsvc.cpp holds the one service without a module of its own, the
** grid-host check.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"
#include "twvcompvars.h"
#include "twvlink.h"
#include "twvoutput.h"
#include "twvparsedata.h"
#include "twvpmx.h"
#include "twvstats.h"
#include "twvupdlib.h"
#include "twvvzq.h"

/*
** True when the wide node name (len characters) is the grid host (the
** setting "OSENV.GRIDHOST"); *status -11 when only the short host names
** matched, 0 on a full match, -6 when the grid host is not set, -12 on a
** mismatch, 0x803FC009 for bad arguments.
*/
bool TwvCheckMachineForGridHostMatch(RGRDStr* state, const QOVChar* node, int32_t len, int32_t* status);
