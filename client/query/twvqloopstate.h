/*
** What the client query loop keeps in the procedure state between the
** rows of a query and between queries: the class-variable columns and the
** row context that the table writers read, the value, density and
** importance rows, the statistics and summary records, the computed-column
** layout, and the table of row writers by output-table slot. One record,
** made on first use from the procedure pool (state->queryLoop).
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "grid/control/ostrelrows.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"


/* Value-table choice of a values query. */
enum TwvValueTable : int32_t {
    TWV_VALUES_SIMVAL = 0,
    TWV_VALUES_BASECELL = 1,
    TWV_VALUES_INSTVALS = 2,
    TWV_VALUES_SCENDATA = 3
};

/* Slots of the 23-double summary record. */
enum TwvSummarySlot : int32_t {
    TWV_SUM_NINST = 0, TWV_SUM_NMISSING, TWV_SUM_INSTN, TWV_SUM_INSTMEAN, TWV_SUM_INSTSTD, TWV_SUM_INSTMIN,
    TWV_SUM_INSTMAX, TWV_SUM_MTM, TWV_SUM_EXPOSURE, TWV_SUM_MISS9, TWV_SUM_MISS10, TWV_SUM_VAR, TWV_SUM_VARPCT,
    TWV_SUM_VAR_L, TWV_SUM_VAR_U, TWV_SUM_VARPCT_L, TWV_SUM_VARPCT_U, TWV_SUM_XAR, TWV_SUM_XARPCT, TWV_SUM_XAR_L,
    TWV_SUM_XAR_U, TWV_SUM_XARPCT_L, TWV_SUM_XARPCT_U, TWV_SUMMARY_SLOTS
};
static_assert(TWV_SUMMARY_SLOTS == 23);

/* Slots of the 15-double density output record. */
enum TwvDensitySlot : int32_t {
    TWV_DN_NINST = 0, TWV_DN_NMISSING, TWV_DN_RESULT, TWV_DN_ANALYSIS, TWV_DN_PART, TWV_DN_SIMTIME, TWV_DN_DATE,
    TWV_DN_POINT, TWV_DN_PROFIT, TWV_DN_PLPCT, TWV_DN_RETURN, TWV_DN_PDF, TWV_DN_CDF, TWV_DN_CDFADJ, TWV_DN_ALPHA,
    TWV_DENSITY_SLOTS
};
static_assert(TWV_DENSITY_SLOTS == 15);

/* Row context the handlers set before every table write (the cube number and name are the tables' work state's). */
struct TwvRowContext {
    double  rowDate;              /* "_date_" */
    double  horizonOffset;        /* the horizon's offset value, 0 for the base case */
    double  simTime;              /* horizon number, 1-based ("SimulationTime") */
    int32_t replications;         /* market-state replications of the row's cube, 0 for the base case */
    int32_t reserved;
};

/* The current density row: the row as received with its three point arrays. */
struct TwvDensityRow {
    OSTREL_DENSITYROW row;        /* header, point count, summary doubles, scale value */
    double* x;                    /* abscissas */
    double* pdf;                  /* densities */
    double* cdf;                  /* cumulative values */
    int32_t capacity;             /* entries of each array */
    int32_t reserved;
};

/* The current risk-factor importance row. */
struct TwvRfimRow {
    OSTREL_HEADERROW header;      /* the latest row's result header */
    int32_t  ranked;              /* ranked risk factors of the row */
    int32_t  capacity;            /* entries of the two arrays */
    int32_t* factors;             /* risk-factor indexes */
    double*  importance;          /* importance values */
};

/* Risk-factor statistics record handed to the importance writer. */
struct TwvRfStats {
    double   simTime;             /* simulation time of the row */
    int32_t  factorCount;         /* B */
    int32_t  horizons;            /* H: the run's horizons, 1 without */
    double*  stats;               /* 4 x B x H doubles */
    int32_t* counts;              /* B x H int32 */
    int32_t* factorIndexes;       /* B int32 */
    double   resultNumber;        /* running number of importance rows */
};

/* The COMPVARS selection: two lists of computed-variable names; a list given without any name counts -1. */
struct TwvCompvarsSelection {
    TwvNameList first;            /* the names to keep */
    TwvNameList second;           /* the names to leave out */
};

/*
** The computed-column layout beyond what travels to the grid (the
** definitions, method flags, count and roll-up count are the grid client's
** items, sent with the output-variable descriptions).
*/
struct TwvComputedLayout {
    int32_t   ownCount;           /* accepted COMPUTEDCOL expressions, set by the query driver */
    int32_t   stressScenarios;    /* S of the stress layout; 0 for the normal layout */
    NameInfo* ownInfo;            /* their definitions */
    int32_t   ownSent;            /* the COMPUTEDCOL expressions went to the grid (once per procedure) */
    int32_t   reserved;
    TwvCompvarsSelection* compvars;  /* the COMPVARS selection, or null for none */
    int32_t*  received;           /* per column: offset of its value (or first value) in the received block */
    uint32_t* typeMap;            /* one entry per received value, ended by 0 */
    int64_t   blockBytes;         /* bytes of the received block */
    int64_t   normalBytes;        /* bytes of the block in the normal layout */
    int64_t   rowBytes;           /* bytes of the columns in the output-table row buffer */
    uint8_t*  block;              /* the received value block (a comparison's: the current row's cube's) */
    uint8_t*  rowBuffer;          /* the output-table row buffer's computed columns */
    uint8_t*  cubeBlocks;         /* a comparison's statistics set: one received block per logical cube, cube by cube */
    int64_t   cubeBlocksBytes;    /* bytes of cubeBlocks */
};

/*
** The procedure's sensitivity request: made by the first SENS= request and
** kept for the procedure; a later request overwrites what it sets.
*/
struct TwvSensRequest {
    int32_t  factorCount;         /* r */
    int32_t* valueIndexes;        /* r: each factor's value in the market-state record (its offset / 8, at least 2) */
    int32_t* varNumbers;          /* r: its number in the market-state variable list (the column names) */
    int32_t  outVarCount;         /* o */
    int32_t* outVars;             /* o: the run's output variables, 0 the value */
    int32_t  theta;               /* the time column follows the factors */
    int32_t  crossGammas;         /* the cross gammas are asked for */
    double   epsilon;             /* the step */
    double   lowerBound;          /* its lower bound */
};

/* The SENS row the handler fills before each write. */
struct TwvSensRow {
    double   nInst;
    double   nMissing;
    char     analysis[32];        /* the analysis name, blank-padded */
    char     type[32];            /* "VALUE", "DELTA" or "GAMMA", blank-padded */
    int32_t  factor;              /* -1: a blank Name; else the factor whose cross gammas the row holds (n - 1 the time column with theta) */
    int32_t  count;               /* n: the factors, plus the time column */
    double*  values;              /* n + 1: one per factor (and the time column), then the value */
    OSTREL_VALUEROW row;          /* the current value row */
};

/* Writers of the query result tables, by table; a null entry is a writer this build lacks. */
struct TwvQueryWriters {
    void (*simStat)(RGRDStr*, const OSTREL_HEADERROW* row, const int32_t* levels, const double* classValues,
                    const double* stats, const double* userStats);
    void (*simStatTrans)(RGRDStr*, const OSTREL_HEADERROW* row, const int32_t* levels, const double* classValues,
                         const double* stats, int32_t phase);
    void (*expMeas)(RGRDStr*, const OSTREL_HEADERROW* row, const int32_t* levels, const CrossClass* rec,
                    const double* classValues, const double* stats);
    void (*summary)(RGRDStr*, const int32_t* levels, const CrossClass* rec, const double* classValues,
                    const double* varByOutVar, const double* summary, double scenarioNumber);
    void (*baseCells)(RGRDStr*, const OSTREL_VALUEROW* row, const CrossClass* rec);
    void (*instVals)(RGRDStr*, const OSTREL_VALUEROW* row, const CrossClass* rec);
    void (*simVal)(RGRDStr*, const OSTREL_VALUEROW* row, const CrossClass* rec);
    void (*scen)(RGRDStr*, const OSTREL_VALUEROW* row, int32_t translate, int32_t* unterminated);
    void (*simDens)(RGRDStr*, const TwvDensityRow* row, const CrossClass* rec, const double* classValues,
                    const double* density, double alpha);
    void (*simRfim)(RGRDStr*, const TwvRfimRow* row, const CrossClass* rec, const double* classValues,
                    const TwvRfStats* stats);
    bool (*laidOut)(RGRDStr*, int32_t slot);   /* the table's columns are declared already */
    void (*close)(RGRDStr*, int32_t slot, int32_t registerIt, int32_t logIt);
    void (*sort)(RGRDStr*, int32_t slot);
    void (*closeNoNotes)(RGRDStr*, int32_t slot);   /* close without notes and forget the table */
    void (*colInfo)(RGRDStr*, int32_t characters, int32_t numerics, const OSTREL_COLINFO_CHAR* chr,
                    const OSTREL_COLINFO_DBL* dbl, const uint8_t* texts, const int32_t* counts);
    void (*details)(RGRDStr*, int32_t rows, const uint8_t* const* columns, const int32_t* kinds);
    void (*sens)(RGRDStr*, const TwvSensRow* row, const CrossClass* rec);
    void (*dvar)(RGRDStr*, const OSTREL_HEADERROW* row, const int32_t* levels, const double* classValues,
                 const double* stats, const double* rfValues);
    void (*quads)(RGRDStr*, int32_t rows, const uint8_t* const* columns, const int32_t* kinds);
};

/* The query loop's part of the procedure state. */
struct TwvQueryLoopState {
    const TwvQueryWriters* writers;  /* null: the build's own writers */
    int32_t  valueTable;          /* TwvValueTable of the next values query */
    int32_t  densityResult;       /* running result number of density rows */
    int32_t  translateComputed;   /* STRESS values: copy each key set's computed columns to the row buffer */
    int32_t* keySetFlags;         /* one int32 per class variable, read at every key set */
    int32_t  groupRows;           /* rows of the current statement's chain */
    double   groupSeconds;        /* elapsed seconds of the chain */
    TwvRowContext context;        /* of the current row */
    double   nInst;               /* NInst of the last complete value set */
    double   nMissing;            /* NMissing of it */
    double   stats[TWV_STAT_ROW]; /* statistics output record (TWV_SE_* elements) */
    double   summary[TWV_SUMMARY_SLOTS];      /* summary record */
    double   scenarioNumber;      /* kept for the SUMMARY writer */
    double*  mtmByOutVar;         /* per output variable: MtM of the current cell */
    double*  varByOutVar;         /* per output variable: VAR of the current cell (type-10 rows) */
    double** values;              /* one buffer of valueLength doubles per output variable */
    int32_t  valueCount;          /* buffers */
    int32_t  valueLength;         /* V */
    int32_t  rowValues;           /* the value row just read: its cube's states and its base value after them; 0 unknown (V) */
    OSTREL_VALUEROW valueRow;     /* the current value row */
    TwvDensityRow density;        /* the current density row */
    TwvRfimRow rfim;              /* the current importance row */
    int32_t* cubeIndicators;      /* STRESS: per logical cube, from the key set */
    int32_t* scenIndexes[2];      /* STRESS: the key set's two scenario index arrays */
    int32_t  scenCapacity;        /* entries of each */
    int32_t  stressScenarios;     /* STRESS: scenarios of the run */
    double   bucketDate;          /* the cube's bucket date */
    int32_t  keepValueRows;       /* OUTPUT: type-3 rows stay in the statistics tables */
    int32_t  scenarioNumbers;     /* STRESS: the cube asks for scenario numbers in SUMMARY */
    TwvOutVarBuffer outVarBuffer; /* the current row's output-variable name and label, for the writers */
    TwvComputedLayout computed;   /* computed columns */
    TwvSensRequest* sens;         /* the sensitivity request, null before the first */
    TwvSensRow sensRow;           /* its rows; the value buffer exists while the sensitivity query runs */
    /* what the statistics rows of the current statement's chain left out */
    int32_t shortRows;       /* rows that left out positions or states */
    double positionsLeftOut; /* the most positions a row left out (its NMissing) */
    double statesLeftOut;    /* the most market states a row left out (NRep less N) */
    double statesOfRow;      /* NRep of that row */
};

/* The record of state, made on first use; a failure ends the run with 975/102 and 1016. */
TwvQueryLoopState* twvQueryLoopState(RGRDStr* state);
/* The table of row writers in force (the state's, or the build's own). */
const TwvQueryWriters* twvQueryWriters(RGRDStr* state);
/* The positions of the run's cube (the stored cube's count, else the positions reported). */
int64_t TwvQueryPositionCount(const RGRDStr* state);
/* True when the output table of slot is open (the run asks for it). */
bool twvTableOpen(RGRDStr* state, int32_t slot);
