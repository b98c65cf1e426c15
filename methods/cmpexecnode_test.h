/*
** Test helper of the executor tests: a grid node state record for the
** runtime instance's word 130 (made in its own file, apart from the
** loader's records).
*/
#pragma once

#include "cmpexecutor.h"

struct RollupRun;

namespace rskt {

/* A zero-filled node record naming the compiler record; released with testNodeDestroy. */
void* testNodeCreate(ExtensionRec* compiler);
void testNodeDestroy(void* node);
TraceSettings* testNodeTrace(void* node);
void testNodeSetOptions(void* node, uint8_t options);
void testNodeSetOneProcess(void* node, int32_t on);
void testNodeSetAntithetic(void* node, int32_t on);
/* The node's rank and the Captain that writes node-wide results. */
void testNodeSetRanks(void* node, int32_t rank, int32_t baseCaptain);
/* The run's shape for roll-up methods (kept by the caller). */
void testNodeSetRollupRun(void* node, RollupRun* run);
/* n cubes of the run, each of a store version. */
void testNodeSetCubes(void* node, int32_t n, int32_t version);

}  // namespace rskt
