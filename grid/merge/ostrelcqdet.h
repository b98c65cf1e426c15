/*
** Details on the Captain: the positions that pass the query's filters and
** its fixed class levels, marked and counted cube by cube on the pricing
** threads, and the query path of kind 5 that reports their count, sends
** the values of the General's sort column and answers the General's row
** requests. The Captain query loop's by-state path calls CaptainQueryDetails.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct QueryCubes;
struct CpnQueryStep;
struct ThreadCtx;

/*
** The detail rows of the last details query, kept until the next one so
** that the General can ask for them again (from the step's detail pool).
*/
struct DetailRows {
    QOVPool*  pool;             /* "CaptDetailPool": the marks below */
    int32_t   total;            /* rows over every cube */
    int32_t   cubes;            /* entries of marks and counts */
    int32_t** marks;            /* per cube: per position row 1 a detail row, else not (null: no rows) */
    int32_t*  counts;           /* per cube: its detail rows */
};

/*
** The details of a query over the cubes of q into rows (its pool made
** anew): the filters' marks (ProcessDetailFilters), then, cube by cube on
** the pricing threads, a kept position whose levels equal every fixed
** level of classIndex (n entries: a level, -1 every level, -2 not in the
** query; grouping asks nothing of a level) becomes a detail row.
** shape is the query's class shape (0 no class variable, 1 fixed levels,
** 2 grouping). 0; 0x803FC002; the first failing task's status.
*/
QovStatus RunQueryDetails(QueryCubes* q, const int32_t* classIndex, int32_t n, int32_t shape, DetailRows* rows);

/* The pricing threads' detail task (task kind 6) on the thread's current cube. */
QovStatus DetailsTask(ThreadCtx* t);

/* The rows' pool and marks released. */
void ReleaseDetailRows(DetailRows* rows);

/*
** The details query (kind 5) on a Captain: the run when run is set (an
** active Captain whose keys all occur here) unless the General asks for
** the previous rows again (reuse), its sync point, then the exchange with
** the General: the count, the sort column's values when asked, the row
** width from the base Captain and the rows of each request until the
** General ends them. 0; 0x803FC002 or 0x84BFF90E as the sync point or a
** verdict gave them, or after the run's failure (journaled, and reported
** at the sync point).
*/
QovStatus CaptainQueryDetails(CpnQueryStep* s, bool run);
