/*
** The position records of a cube kept with its positions: written to (or
** read from) the cube descriptor. The descriptor store is not built yet, so
** without an open descriptor there is nothing to do, and with one the
** records are refused. The position descriptions call them.
*/
#include "twvcube.h"

#include "client/front/morvane.h"

void TwvReadWritePositionInfo(RGRDStr* state, int32_t) {
    if (state->cubeDescStore.store != nullptr) twvReportNotBuilt("CUBENAME");
}

void TwvReadWriteQuadPositionInfo(RGRDStr* state, int32_t) {
    if (state->cubeDescStore.store != nullptr) twvReportNotBuilt("CUBENAME");
}
