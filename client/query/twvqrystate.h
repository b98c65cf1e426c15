/*
** The query part of the procedure state: the query-session settings that
** go out as option tags before each batch, the density record, the
** first-query flag, the shared "en_US" locale, the query instrument
** variables, the statistics selection of the batch and the portfolio
** column set. Embedded in RGRDStr as `querySession`; the client query
** modules own it.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "qov/kernel.h"

/* The instrument variables the queries report (one per procedure, procedure pool). */
struct TwvQryInstVars {
    int32_t  firstIndex;          /* first instrument variable among the position variables */
    int32_t  activeCount;         /* variables the queries report (tag -15) */
    int32_t* active;              /* position-variable indexes in the order given; defaultCount entries */
    double*  values[2];           /* two value buffers, one value per default variable (times joined cubes) */
    int32_t  defaultCount;        /* numeric instrument variables other than ALPosition */
    int32_t* defaults;            /* their position-variable indexes in position order */
    int32_t  alPositionIndex;     /* ALPosition among the position variables, 0 when there is none */
    int32_t  valueCubes;          /* cubes each value buffer holds a block of defaultCount values for */
};

/* The statistics selection of a batch (procedure pool). */
struct TwvStatsMap {
    int32_t  total;               /* statistics: the built-ins, then the user statistics */
    int32_t  selected;            /* statistics available */
    uint8_t* map;                 /* one byte per statistic, non-zero selects it */
    int32_t  capacity;            /* bytes of map */
    int32_t  reserved;
};

/* The portfolio columns of the run (names and the column set's two index lists). */
struct TwvPortColumnSet {
    int32_t      count;           /* portfolio columns */
    int32_t      selectedCount;   /* columns selected for the query, 0 none */
    const char** names;           /* count NUL-terminated names, by global index */
    int32_t*     firstIndex;      /* count entries: the column set's first index list */
    int32_t*     secondIndex;     /* count entries: its second index list */
    int32_t*     selected;        /* selectedCount global column indexes */
};

/* A cash-flow leg of the query rows: its bucket names and the cube's bucket values. */
struct TwvQueryCfLeg {
    int32_t       bucketCount;    /* buckets */
    int32_t       reserved;
    const char*   names;          /* bucketCount x 33 bytes, or null */
    const char*   names2;         /* the second names, or null */
    const double* values;         /* one leading word, then per bucket H + 1 doubles */
};
/* The cash-flow leg table of a cube (or of one logical cube of a join). */
struct TwvCfLegTable {
    int32_t         legCount;     /* legs */
    int32_t         queryStyle;   /* 3: every bucket carries two names */
    int32_t         horizonCount; /* H */
    int32_t         reserved;
    const TwvQueryCfLeg* legs;    /* legCount legs */
    const double**  outVarBuckets;/* per output variable its bucket block, built on first use */
    double          bucketValue;  /* the current row's bucket value */
};

struct TwvQuerySession {
    int32_t  nrfim;               /* NRFIM: risk-factor-importance variables (tag -12 when above 0) */
    int32_t  pctldef;             /* PCTLDEF (tag -4 when not 0) */
    double   alpha;               /* ALPHA (tag -5 unless missing) */
    int32_t  evtStats;            /* EVTSTATS switch (tag -6) */
    int32_t  evtCutoff;           /* EVTCUTOFF= (5 with EVTSTATS alone) */
    int32_t  preValsMode;         /* preliminary-values mode: 0 none (tag -7 sends 1 for any other) */
    int32_t  mktCache;            /* MKTCACHE; the run flag OSTREL_RUN_STATE_CACHE mirrors what the grid holds */
    int32_t  posCache;            /* POSCACHE; mirrored by OSTREL_RUN_POSITION_CACHE */
    int32_t  densityMode;         /* 0 to 4 */
    OSTREL_DENSINFO density;      /* densParm, densPoints, densKernel, densMode */
    uint8_t  firstQuerySent;      /* a query record went out in this run */
    uint8_t  quadsRequested;      /* the QUADS table is requested (tag -38) */
    uint8_t  dvarRequested;       /* the DVAR table is requested (tag -37 1) */
    uint8_t  reserved0[5];
    int32_t  batchByNote;         /* the procedure's option behind notes 2174/2175: -1 not given */
    int32_t  horizonIndexCount;   /* the queries' horizon-index list, 0 when they are not restricted */
    int32_t* horizonIndexes;
    QOVLocale*        locale;     /* the "en_US" locale of both numeric conversions, made on first use */
    TwvQryInstVars*   instVars;   /* null until built */
    TwvStatsMap*      statsMap;   /* the last statistics selection sent */
    TwvPortColumnSet* portColumns;/* null: no portfolio columns */
    TwvCfLegTable*    cfLegs;     /* the cube's cash-flow legs, or null */
    TwvCfLegTable**   cubeCfLegs; /* per logical cube of a join, or null */
};
