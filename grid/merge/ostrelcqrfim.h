/*
** Risk-factor importance on the Captain (query kind 4, cubes held by
** state): the statistics of every risk factor over the market states, per
** set the statistics of each output variable and its joint class tables
** with the factors, this Captain's share of the measures kept in top
** lists, and what the Captain sends the General after the headers. Every
** Captain runs each step in lockstep with the others: every all-reduce is
** over the Captains' communicator with the same counts, and a Captain
** that cannot have its memory takes part with a failure flag that every
** Captain sees, so that they all leave the same step together.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct CpnQueryStep;
struct QueryHeader;
struct CapResults;

/* The risk-factor statistics of the query step, made at its first importance query (node pool). */
struct RfimFactorStats {
    int32_t  H;                 /* horizons (at least 1) */
    int32_t  R;                 /* risk factors kept: not degenerate at every horizon */
    int32_t* counts;            /* H x R: states with a level and a base value */
    double*  meanLevel;         /* H x R, horizon-major */
    double*  levelDev;
    double*  meanChange;        /* level - base value */
    double*  minChange;
    double*  maxChange;
    int32_t* numbers;           /* R: each factor's market-state column */
    int32_t* slots;             /* R: its element in a state */
};

/* One importance query's work on a Captain (query pool). */
struct RfimQueryWork {
    int32_t  S;                 /* sets (all-reduced) */
    int32_t  H;                 /* horizons */
    int32_t  e;                 /* output variables of the query */
    int32_t  n;                 /* this Captain's top count */
    int32_t* counts;            /* S x H x e values of each set, horizon and variable */
    double*  mean;              /* their sums, then means */
    double*  dev;               /* their sums of squares, then deviations */
    int32_t* tables;            /* per set H x e x R tables of 25 cells */
    double*  topMeasures;       /* per set H x e lists of n, horizon then variable */
    int32_t* topNumbers;
};

/*
** Every Captain's importance work of one query after its run: the factor
** statistics (once per step), the output-variable statistics of the sets
** over every Captain's states, the tables and this Captain's top lists.
** headers are the run's rows (rows of them; none on a Captain that did not
** run). 0; 0x803FC002 when memory failed on any Captain (journaled on the
** one it failed on); nothing is left allocated in the query pool then.
*/
QovStatus CpnRfimCompute(CpnQueryStep* s, const QueryHeader* headers, int32_t rows, RfimQueryWork* w);

/*
** After the headers and the verdict: the base Captain sends the factor
** description (R, the mean changes, level deviations, smallest and largest
** changes, the counts, the factor numbers, N), the others wait for their
** go word; then every Captain its top count and, per set, its lists'
** measures and factor numbers. 0, or the negative verdict's status.
*/
QovStatus CpnRfimSend(CpnQueryStep* s, const RfimQueryWork* w);

/*
** By position, after the merge: every Captain holds every state, sums the
** factor statistics over its block of them (all-reduced), and measures
** every factor against each set it merged, whose rows carry the set's
** values over all the states (r: the Captain's client rows, none when it
** owns no set). Each row gets one list of n = min(top count, R), the
** rows' order being the lists' order. In a STRESS run the states are the
** steps of the active scenarios, the factor statistics made again for
** each query. Every Captain calls it (the factor statistics are
** collective). 0; 0x803FC002 (journaled), the caller's sync point
** telling the others.
*/
QovStatus CpnRfimComputeMerged(CpnQueryStep* s, const CapResults* r, RfimQueryWork* w);

/* The factor description (R, the four change and deviation arrays, the counts, the numbers, N) to rank to. */
void SendRfimBasicsToGen(CpnQueryStep* s, int32_t to);

/* A Captain's lists to rank to: per set its measures, then its factor numbers. */
void CpnRfimSendLists(const RfimQueryWork* w, int32_t to);

/* The step's factor statistics back to the node pool. */
void CpnRfimRelease(CpnQueryStep* s);

/*
** State j of pricing thread t at horizon h of cube `cube` as the query
** step sees it: the block the thread's pricing made, or in a query of a
** loaded cube the share of the writer's thread that holds it among that
** cube's own states and horizons; *width gets its doubles. Null when the
** thread has no such state.
*/
const double* CpnThreadState(const CpnQueryStep* s, int32_t t, int32_t h, int32_t j, int32_t* width, int32_t cube = 0);
