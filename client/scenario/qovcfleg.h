/*
** Cash-flow leg schedules: per leg of a leg set, the dates at which cash
** flows are evaluated (the leg's base date, then one per horizon or time
** grid point) and, per date, the leg's bucket boundaries as year offsets
** from that date. Shared by the client procedure and the grid node.
*/
#pragma once

#include <cstdint>

#include "calendar/calendar.h"
#include "grid/control/ostreltypes.h"
#include "qov/kernel.h"

extern "C" {

/* Leg-set types. */
inline constexpr int32_t CFLEG_SET_NONE  = 0;   /* no legs */
inline constexpr int32_t CFLEG_SET_PAIRS = 3;   /* boundary lists hold pairs: half the entries count */

/* One bucket boundary: count intervals of an interval type code. */
struct CfLegBucket {
    double  count;
    int32_t intervalType;
};

/* One leg of the environment's leg set. */
struct CfLegSpec {
    uint8_t            active;
    const CfLegBucket* buckets;     /* the boundaries, n (type 3: n / 2 used) */
    int32_t            horizonFlag; /* later dates follow the horizons when not 0 */
    double             startDate;   /* missing or 0: none */
    int32_t            n;           /* boundaries, or value names */
    const char (*valueNames)[33];   /* n names, NUL-terminated */
};

struct CfLegSetType {
    int32_t type;                   /* CFLEG_SET_* or another plain type */
    double  defaultDate;
};

struct CfLegSet {
    const CfLegSetType* type;
    int32_t             legCount;
    const CfLegSpec*    legs;
};

/* A time grid: count offsets in intervals of its interval. */
struct CfTimeGrid {
    int32_t          count;
    const int32_t*   offsets;
    PortableInterval interval;
};

/* One element of a scenario horizon chain. */
struct CfHorizonChain {
    int32_t               count;
    const int32_t*        numbers;
    const int32_t*        numbers2;  /* used when numbers starts with -1 */
    PortableInterval      interval;
    const CfHorizonChain* next;
};

/* The grid's executor: its execution slots and the address of a value name. */
struct CfLegExecutor {
    void* ctx;
    int32_t (*slots)(void* ctx);
    void* (*resolve)(void* ctx, const char* name, int32_t length);
};

/* The environment instance: its evaluation date (missing or 0 when none). */
struct CfLegEnvironment {
    void* ctx;
    double (*evalDate)(void* ctx);
};

/* One date of a leg: the date and its boundary offsets in years (entry 0 is 0). */
struct CfLegDate {
    double  date;
    double* offsets;
};

/* The schedule of one leg; all zero for an inactive leg. */
struct CfLegSchedule {
    int32_t    dateCount;
    int32_t    offsetCount;       /* entries of every date's offsets */
    CfLegDate* dates;
    void**     resolved;          /* with resolution: the address of every value name */
    double*    values;            /* with resolution: n x slots doubles, not initialised */
};

/*
** The schedules of every leg of legs (one array from pool, legCount
** entries), or null when the leg-set type is 0, an argument is missing or
** memory runs out. executor, timeGrid and chain may be null.
*/
CfLegSchedule* cflegInit(const CfLegExecutor* executor, const CfLegEnvironment* env, QOVPool* pool,
                         const CfLegSet* legs, int32_t resolve, const CfTimeGrid* timeGrid, double asOfDate,
                         const CfHorizonChain* chain, const OSTREL_OPTIONS* options);
/* Frees what cflegInit gave for legCount legs: every leg's arrays, then the array; null is accepted. */
void cflegTerm(CfLegSchedule* schedules, int32_t legCount, QOVPool* pool);

}  // extern "C"
