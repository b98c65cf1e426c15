/*
** The host risk engine's set-up of a parameter matrix whose names live in
** the table of its market data (rskpmxi), and the variables its rows and
** columns are bound to. Implemented in host/riskengine/rskpmxi.cpp.
*/
#pragma once

#include "qov/risk.h"

/* The variables of a matrix's rows and columns, one per name in list order, null for a name that is none. */
struct RiskPmxBinding {
    RiskVariable** rows;
    int32_t rowCount;
    RiskVariable** columns;
    int32_t columnCount;
};

extern "C" {

/*
** Complete a parameter matrix (object type 21) from the table of its
** market data: the rows from the row-name column, the columns listed (or
** every numeric column), then each row and column bound to the variable
** of its name into *bound (emptied first; rskpmxiFree releases it). 0
** done; 1 the set-up failed (matrix left unloaded); else 1 per side that
** has a name that is no variable (so 2 at most).
*/
int32_t rskpmxi(RiskSession* s, RiskObjectHeader* matrix, RiskPmxBinding* bound);
/* Release the arrays of a binding (null accepted) and zero it. */
void rskpmxiFree(RiskSession* s, RiskPmxBinding* bound);

}  // extern "C"
