/*
** User statistics and distortion measures (module qovstuser): the
** environment's functions of the method language that a statistics row
** carries after its built-in statistics. Each node compiles them once
** into a program of the method compiler; the statistics threads then
** evaluate every definition for every statistics row, each thread on its
** own execution slot.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"

struct UserStatistic;
struct DistortionMeasure;
struct CmpExecutor;
struct DvxApi;
struct StatsContext;

/*
** Value sources of a definition (its distribution byte) beyond the row's
** own sorted values: what the statistics rows must prepare for them.
*/
inline constexpr uint8_t STATS_SOURCE_OWN = 1;             /* the row's values, sorted */
inline constexpr uint8_t STATS_SOURCE_WITHOUT_SUB = 2;     /* the portfolio without the sub-portfolio, sorted */
inline constexpr uint8_t STATS_SOURCE_PORTFOLIO_ORDER = 3; /* the row's values in the portfolio's sorted order of states */
inline constexpr uint8_t STATS_SOURCE_RANKED = 5;          /* user statistics: the row's ranked values */
/* Bits of a program's sources word. */
inline constexpr int32_t STATS_NEEDS_DIFFERENCES = 0x8;      /* a definition of source 2 */
inline constexpr int32_t STATS_NEEDS_PORTFOLIO_ORDER = 0x10; /* a definition of source 3 */
inline constexpr int32_t STATS_NEEDS_RANKED = 0x20;          /* a user statistic of source 5 */

/* The compiled user statistics of a node (zero-filled by the caller). */
struct UserStatPrograms {
    UserStatistic* list;        /* the loader's definitions, in list order */
    CmpExecutor* executor;      /* their program */
    void**   functions;         /* per definition its compiled function, null when it is not defined */
    int32_t  count;             /* definitions of the list */
    int32_t  sources;           /* STATS_SOURCE_* bits of the active definitions */
    const DvxApi* api;          /* the compiler's operations */
};

/* The compiled distortion measures of a node (zero-filled by the caller). */
struct DistortionPrograms {
    DistortionMeasure* list;
    CmpExecutor* executor;
    void**   functions;
    int32_t  count;
    int32_t  sources;
    const DvxApi* api;
};

/*
** Compile the node's user statistics (distortion measures) into out: the
** executor of the method runtime, the environment's function code, every
** definition's function looked up. A definition whose function is not
** defined is warned about and yields missing values. The sources word
** of out notes which value sources the active definitions read. 0,
** 0x803FC002 (no executor) or 0x803FC009, each failure with its catalogue
** line; a failure leaves nothing in out to release.
*/
QovStatus GenerateUserStatFunctions(NodeState* ns, UserStatPrograms* out);
QovStatus GenerateDistortionFunctions(NodeState* ns, DistortionPrograms* out);

/*
** The execution slot of ctx (its ctxNumber) in the node's compiled
** programs bound to the row: its statistic horizon (the row's horizon
** within its cube, plus one), its logical cube and the node's physical
** cube of it, as the user statistics' horizon argument and the runtime's
** statistics functions read them. For a program that calls GET_STATISTIC
** also the row's own statistics (filled as the row is computed) and its
** place in the program's table of its horizon (vars rows of 38 + users
** doubles), which its move fills for the set's later horizons. Nothing
** for a program without an executor. 0, or 0x803FC002 (message 795) when
** the tables cannot be had.
*/
int32_t StatsBindProgramSlots(StatsContext* ctx, const NodeState* ns, int32_t logicalCube, int32_t vars, int32_t users);

/*
** 1 when a program of the node calls GET_STATISTIC: its rows are then
** computed output variable first, so that every row of a set's horizon
** has been moved before the next horizon's rows read it.
*/
int32_t StatsProgramsReadOtherRows(const NodeState* ns);

/*
** Ranked values (GET_RANKED_VALUES, GET_RANKED_VALUES_TOP) in the node's
** programs. The rows hand the method runtime, for every set of rows, the
** value vector of each output variable and horizon, for the top level
** also its top vectors, and for each context its variable and horizon;
** after each wave of a statistics query the sorted top vectors are kept.
** A wave ends before the first row of a set, so that the set's vectors
** stay in place while its rows run.
*/
struct StatsSetRow {
    int32_t horizon;            /* the node's horizon of the row, 1-based (0: none) */
    int32_t outVar;             /* its client output variable, -1 none */
    const NameInfo* entry;      /* that variable's record, or null */
    const double* values;       /* its state values, or null */
    int64_t count;              /* their number */
};
/* Row k of the set being bound into *out; nonzero when the set has no row k. */
typedef int32_t (*StatsSetRowFn)(void* arg, int32_t k, StatsSetRow* out);

/* 1 when a program of the node calls GET_RANKED_VALUES or GET_RANKED_VALUES_TOP. */
int32_t StatsProgramsRankValues(const NodeState* ns);
/*
** A statistics pass starts over rows of `states` market states and vars
** output variables: the runtime's state counts, no vector of an earlier
** pass, and for the top level the top vectors of programs calling
** GET_RANKED_VALUES_TOP. 0, or 0x803FC002 (message 671).
*/
int32_t StatsRankedValuesStart(NodeState* ns, int32_t states, int32_t vars, uint8_t topLevel);
/* The first row of a set hands over the set's setRows rows (top: the query is the top level). 0, or 0x803FC002. */
int32_t StatsBindRankedSet(const StatsContext* ctx, const NodeState* ns, uint8_t top, int32_t setRows, StatsSetRowFn rowOf,
                           void* arg);
/* The context's slot, after StatsBindProgramSlots: its variable, horizon and top flag. 0, or 0x803FC002 (message 671). */
int32_t StatsBindRankedContext(const StatsContext* ctx, const NodeState* ns);
/* After a wave of a statistics query (kind 0): the top vectors the contexts sorted are kept. */
int32_t StatsFinishRankedRows(const NodeState* ns, int32_t queryKind, const StatsContext* contexts, int32_t count, uint8_t top);

/* The executors of the node's compiled programs go, with their ranked-values data (the records stay in the node's pool). */
void UserStatProgramsRelease(NodeState* ns);

/*
** Definition `index` of p over the n values x sorted ascending, on
** execution slot `slot`: the weighted sum of the values by the increments
** of the distortion function g, from the largest value down for a
** lower-tail variable and from the smallest up for an upper-tail one.
** *out is the sum, or missing (no function, a failed or missing g, a
** decreasing g, a missing value). 0.
*/
int32_t RunDistortionMeasureFunc(const DistortionPrograms* p, int32_t index, const double* x, int32_t upper, int32_t slot,
                                 double* out, int64_t n);

/*
** Definition `index` of p called with the n values x as its array
** argument, then, as the function declares them, the base value, the
** output variable's name and the statistic horizon (missing when a
** pointer is null). *out is its return value, or missing. 0.
*/
int32_t RunUserStatisticsFunc(const UserStatPrograms* p, int32_t index, const double* x, int32_t slot, double* out,
                              int64_t n, const double* base, const NameInfo* var, const double* horizon);

/*
** The distortion measures and user statistics of the row bound to ctx,
** after its built-in statistics: ctx->userValues[c] for definition c of
** the distortion list, then of the user-statistic list (active ones
** only; the others keep the missing value). Each definition reads the
** values of its source: 1 (and any source not listed) the row's sorted
** values; 2 the sorted differences top - own of a sub-portfolio row; 3
** the row's values in the top row's sorted order; 5 (user statistics) the
** row's bound values ranked, the missing ones first. A source with no
** values for the row (2 and 3 on a top row or a variable that does not
** add up to the portfolio) gives missing.
*/
void StatsUserValues(StatsContext* ctx);
