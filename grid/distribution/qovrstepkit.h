/*
** Routines the distribution steps share: a step's count of client sets
** and its type's instances made active (schemas, parameter matrices,
** benchmarks), an unclaimed column block read and dropped, and a work
** file's name in the session encoding for the client's reports.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"
#include "qov/ext/qovioe.h"

/*
** The General's count of sets from the client, sent on to the Captains
** (-1 in its place when it could not be read or is negative): the read's
** status, 0x803FC009 for a negative count.
*/
QovStatus qovrReadSetCount(GeneralNode* g, int32_t* n);

/*
** Sets 0..n-1 of the type as inputs from the client (kind 2 on the
** General, 3 on a Captain); a set the run's requests listed for the host's
** server component (kind 1) stays an input of the component.
*/
QovStatus qovrActivateClientSets(NodeState* ns, int32_t type, int32_t n);

/* A column block of the client that no instance takes: count and records, read and dropped. */
QovStatus qovrDrainColumns(GeneralNode* g);

/*
** The name of work file f in the session encoding into out, bytes long
** and zero-filled past the name. False, out all zeros, when the name does
** not convert (or does not fit without a transcoder); true without a name.
*/
bool qovrNarrowFileName(NodeState* ns, const QovIoeFile* f, char* out, int32_t bytes);
