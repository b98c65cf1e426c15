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

/* The compiled user statistics of a node (zero-filled by the caller). */
struct UserStatPrograms {
    UserStatistic* list;        /* the loader's definitions, in list order */
    CmpExecutor* executor;      /* their program */
    void**   functions;         /* per definition its compiled function, null when it is not defined */
    int32_t  count;             /* definitions of the list */
    int32_t  reserved;
    const DvxApi* api;          /* the compiler's operations */
};

/* The compiled distortion measures of a node (zero-filled by the caller). */
struct DistortionPrograms {
    DistortionMeasure* list;
    CmpExecutor* executor;
    void**   functions;
    int32_t  count;
    int32_t  reserved;
    const DvxApi* api;
};

/*
** Compile the node's user statistics (distortion measures) into out: the
** executor of the method runtime, the environment's function code, every
** definition's function looked up. A definition whose function is not
** defined is warned about and yields missing values. Definitions that
** read the portfolio without the sub-portfolio or in the portfolio's
** order (value sources 2 and 3), and user statistics of ranked values
** (source 5), are refused by name while active. 0, 0x803FC002 (no
** executor) or 0x803FC009, each failure with its catalogue line; a
** failure leaves nothing in out to release.
*/
QovStatus GenerateUserStatFunctions(NodeState* ns, UserStatPrograms* out);
QovStatus GenerateDistortionFunctions(NodeState* ns, DistortionPrograms* out);

/* The executors of the node's compiled programs go (the records stay in the node's pool). */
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
** only; the others keep the missing value).
*/
void StatsUserValues(StatsContext* ctx);
