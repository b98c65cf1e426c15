/*
** The run driver of the grid client in its least form: no grid session can
** be driven in this build, so every RUN group leaves the run incomplete and
** QUIT ends the procedure. Called by the RUN and QUIT callbacks.
*/
#include "twvgrid.h"

/* The run is never complete here: the procedure waits for QUIT. */
int32_t runGrid(RGRDStr*) { return 0; }
