/*
** The operations of the query sums on the pricing threads, task kind 5
** (qovrskqsum.cpp). The pricing core's header qovrsk.h includes it after
** its records, so that every module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct NameInfo;
struct CubeCtx;
struct ThreadTask;

/* What AddQueryVector reads besides the vectors (filled by its caller). */
struct AddQueryContext {
    int32_t plainAdd;           /* 1: every value added as it is */
    int32_t cashIndex;          /* the cash output variable in the source, -1 none */
    int32_t valueIndex;         /* the value variable in the weight vectors */
    int32_t exposureIndex;      /* the exposure variable in the weight vectors */
    const NameInfo* stateDescs; /* descriptors of the query output values (attr[3] their flags), or null */
    const NameInfo* otherDescs; /* descriptors of the mark-to-market values, or null */
    const double* mtmWeights;   /* weight vectors: the position's own query output vector */
    const double* weights;
};

/* Minimum, maximum and sum of squares of a position's value (its first value plus cash). */
struct InstStats {
    double minimum;
    double maximum;
    double sumSquares;
};

/*
** d += s over n values: an S-missing s[0] marks an empty d S-missing and
** adds nothing; an S-missing d starts from zeros; a missing d stays; a
** missing s makes d missing unless skipMissing; a value at or above
** 8.988465674311578e307 on either side gives 1.7976931348623157e308;
** entry 0 of a value vector takes the cash weight; weighted entries are
** multiplied by their weights (a tiny s adds nothing to them). 0.
*/
int32_t AddQueryVector(double* d, const double* s, int64_t n, const AddQueryContext* c, int32_t firstIsValue,
                       int32_t skipMissing);
/*
** d += s over n values in one pass when no value on either side is missing
** or at or above the saturation bound; then every rule of AddQueryVector
** gives the plain sum. False, with d as it was, otherwise.
*/
bool QueryAddPlainBlock(double* d, const double* s, int64_t n);
/* True when each of the n values lies below the saturation bound (a missing value does not). */
bool QueryValuesPlain(const double* s, int64_t n);
/*
** d += s over n values that QueryValuesPlain passes on either side, in one
** pass, each sum the plain block addition's; true when every sum passes it
** too.
*/
bool QueryAddKnownPlain(double* d, const double* s, int64_t n);
/*
** The three at a chosen width: the baseline registers' four values a step,
** or with wide the processor's wider registers where it has them
** (QueryWideLanes); the answers and sums are the same either way.
*/
bool QueryWideLanes();
bool QueryAddPlainBlockLanes(double* d, const double* s, int64_t n, bool wide);
bool QueryValuesPlainLanes(const double* s, int64_t n, bool wide);
bool QueryAddKnownPlainLanes(double* d, const double* s, int64_t n, bool wide);
void AddQueryVectorIS(InstStats* st, const double* s, int32_t cashIndex);
void MergeBCInstStats(InstStats* d, const InstStats* s);

/*
** The thread's query output vector (Q) and mark-to-market vector (M) made
** when missing, and with query-stage methods in the task its run record
** and data vectors, and the program's run started on the thread's slot of
** the executor. 0, 0x803FC002, or the failure of the run's start.
*/
QovStatus SetupQueryForPos(ThreadCtx* t, int64_t Q, int64_t M);
/*
** Ends the program's run on the thread's slot when the task has query-stage
** methods (once, at the end of the thread's query task); 0 without them or
** without an executor, else the status of the run's end.
*/
QovStatus TermQueryMeths(ThreadCtx* t);
/*
** The query output vector of one (addend, horizon j, state i) or of its
** base case (j = -1, with the M mark-to-market values): zeros, then the V
** prices through the cube's price mapping; with query-stage methods (not
** for a delta-normal node) the addend's class values (base case and first
** state), the state, the simulation-time variables, and every method run.
** 0.
*/
QovStatus UpdateQueryForPos(ThreadCtx* t, const CubeCtx* cube, const AddendIter* addend, int32_t j, int32_t i,
                            const double* prices, int64_t V, const double* mtm, int64_t M, int32_t first);
/* The mapping of a stress row only (no methods). 0. */
QovStatus UpdateQueryForStress(ThreadCtx* t, const CubeCtx* cube, const double* prices, int64_t V, const double* mtm,
                               int64_t M);
/*
** Task kind 5 on one thread for the query's current cube: every addend of
** the thread into its cell (mode 1 class keys, mode 2 sub-portfolios), the
** base case on the thread that holds it, every state of the thread. A
** fault inside a query-stage run makes that cell's rows of this thread
** missing and the sums go on.
*/
QovStatus SumQueryNonStress(ThreadCtx* t);
/* A stress cube is summed by thread 0 alone; the other threads answer 0. Refused here with a message. */
QovStatus SumQueryStress(ThreadCtx* t);

/*
** Task kind 15 on one thread after a query: per result row the
** value- and exposure-weighted sums of the thread's states divided by the
** value (or exposure) variable, then the task's post-valuation methods run
** over the row's base case (unless its count statistic is 0 or the node is
** delta-normal) and over every state of the thread, with the row's class
** values, statistics rows and state bound. The task carries the statistics
** rows (list, their count in length) and the level numbers of the result
** rows (data); the query gives R, the row size and the output variables.
** -1 without post-valuation methods, 0x803FC002 without memory, else 0.
*/
QovStatus PostvarQuery(ThreadCtx* t);
/*
** Before a post-variable query (task kind 15) or a sum whose pre-query
** methods run in it: each thread's query samples as the result block the
** ranked values gather from, and the query-stage program's ranked values
** made ready. A post-variable query whose program ranks values gathers
** every thread's rows while other threads' methods write theirs, so its
** blocks are copies of the task's rows taken now, their weighted variables
** averaged as each thread's task makes its own. On more than one thread
** a post-variable query's base-case runs start from a copy of the base
** thread's base-case parts taken now, as that thread writes its
** post-valued parts back to the rows. 0x803FC002 without memory for the
** copies, 0x803FC009 when the program cannot make them ready.
*/
QovStatus PostvarQuerySetup(QovrskPrivate* q, const ThreadTask* task);
/* After a post-variable query: the copies of its rows freed and their blocks cleared. */
void PostvarQueryFinish(QovrskPrivate* q);
/*
** Kind 16 (thread 0 only; the others post 0): the post-valuation methods
** of the task over the merged sets of a STRESS query, the task's list the
** sets' sample rows (one int32 each), its data their class levels (K
** each), its length the sets times the query's output variables times
** its slices. Per set and cube: the weighted variables divided, the base
** case (its values, and the base row of StatisticsData), then every step
** of every active added scenario with its state; the values are written
** back into the sample rows, and in a top-level query (the view's
** postvarTop) TOP reads them while the methods run.
** -1 without methods; 0x803FC002 without memory.
*/
QovStatus ScenarioValuesTask(ThreadCtx* t);
