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

/* ------------------------------------------------ Monte Carlo driver */

struct MonteSettings;
struct MonteVariable;
/*
** Start the driver: it keeps the settings record and the variable table it
** is given, fills the driver fields of the settings (0x4, rank x T, its
** address, the options' ALIGN= code) and binds the Captain's state
** records. Null without a compute object.
*/
MonteDriver* qovrsamontInit(CaptainNode* c, MonteSettings* s, MonteVariable* table, const double* base,
                            int32_t baseWidth, const double* draws, int32_t drawMode);
/* The host instance of the driver (null when none). */
void* qovrsamontGetMonteInst(MonteDriver* d);
/* Simulated records of a pricing thread (the instance's per-thread list). */
int32_t qovrsamontThreadRecords(MonteDriver* d, int32_t thread);
QovStatus qovrsamontRunBasecase(MonteDriver* d, const double* base);
/*
** Run the simulation over m data rows (n + K + 1 doubles each): record
** (s, h) of the Captain holds the state number, the horizon value and, per
** risk factor k, base + row[s mod m][1 + k] x (h + 1) (base alone when m
** is 0).
*/
QovStatus qovrsamontRun(MonteDriver* d, const double* rows, int32_t m);
/* The settings record and variable table the driver keeps (for the tests). */
const MonteSettings* qovrsamontSettings(const MonteDriver* d);
const MonteVariable* qovrsamontVariables(const MonteDriver* d);
void qovrsamontTerm(MonteDriver* d);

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
