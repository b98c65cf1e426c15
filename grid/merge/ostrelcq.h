/*
** The Captain's side of the query step: the set-up of the run's
** class-variable levels. The Captain query loop calls it at the start of
** the query step.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"

struct QovrskPrivate;

/*
** The compute object's class-variable levels, made once per run in pool:
** cubeK class variables loaded with the cubes, queryK further query class
** variables, vars their records. A second call keeps the first object (0).
** 0x803FC009 with message 494 in the node journal when they cannot be made.
*/
QovStatus SetupCCRezu(NodeState* ns, QovrskPrivate* q, QOVPool* pool, const NameInfo* vars, int32_t cubeK, int32_t queryK,
                      int64_t sendAll);
