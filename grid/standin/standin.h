/*
** Least forms of the services the node steps reach before the subsystems
** that own them are built: each takes part in its step's exchange on the
** path where there is nothing to do (no objects, no rows, no tables) and
** refuses, with a message and a status, a run that needs more. Each file
** names the module that replaces it; that module's issue removes the file.
*/
#pragma once

#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/objrollup.h"
#include "methods/qovrskinst.h"

/*
** Write "The <what> is not available on this grid yet." to the node's task
** journal and the host's default journal, and give QOV_S_UNSUPPORTED. Both
** sides of a step refuse at the same place, so the nodes stay in step.
*/
QovStatus standinRefuse(NodeState* ns, const QOVChar* what);

/* ------------------------------------------------ Query engine and benchmarks (computed columns) */

/* The run's benchmarks as the benchmark exchange keeps them (NodeState::benchStore). */
struct BenchmarkStore {
    NameInfo* vars;             /* the joint variable list: kind 1 numeric, attr[0] length, attr[1] offset, attr[3] class */
    int32_t   count;
    int32_t   recordLength;     /* bytes of a benchmark record, 0: not set */
};
/* The benchmark variable descriptions of a store and their count (none without a store). */
const NameInfo* getBenchmarkVars(const BenchmarkStore* store, int32_t* count);

/* The user statistics and distortion measures: module qovstuser. */
#include "grid/stats/qovstuser.h"
