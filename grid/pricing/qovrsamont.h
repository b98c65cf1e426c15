/*
** The Captain's Monte Carlo driver: it hands the host's Monte Carlo
** component qovmonte the model (the store image of step 22) and the
** market-state variables, answers its callbacks before every replication
** and around every solve, copies every solved state into the pricing
** threads' state blocks, keeps the lags of the simulation and runs the
** project's transformation methods on each state.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"
#include "qov/kernel.h"

struct MonteSettings;
struct MonteVariable;

/*
** Start the driver: it loads qovmonte, fills the driver fields of the
** settings (0x4, rank x T, its address, the options' ALIGN= code, the
** Captain's first replication), keeps the variable table (freed at the
** end), initialises the model and binds the variables to every row's
** simulation program. Null on any failure (the journal says why).
** drawMode: 1, 2 or 0, how the transformation methods run.
*/
MonteDriver* qovrsamontInit(CaptainNode* c, MonteSettings* s, MonteVariable* table, const double* base,
                            int32_t baseWidth, const double* draws, int32_t drawMode);
/* The host instance of the driver (null when none). */
void* qovrsamontGetMonteInst(MonteDriver* d);
/* Simulated records of a pricing thread: its replications times the horizons. */
int32_t qovrsamontThreadRecords(MonteDriver* d, int32_t thread);
/* The base case into out (null: none): the base values, transformed when the project has methods. 0. */
QovStatus qovrsamontRunBasecase(MonteDriver* d, double* out);
/* The simulation over the history rows: 0 or the component's status. */
QovStatus qovrsamontRun(MonteDriver* d, const double* rows, int32_t m);
/* Bind the variables and system variables of every row: 0, or -1 when one cannot be bound. */
int32_t rft_syncaddrs(MonteDriver* d);
/* End the instance, release the extension and free the driver. */
void qovrsamontTerm(MonteDriver* d);
