/*
** The cash-flow state of a pricing program: after the pricing method has
** valued a position in a state, its cash flows are read from the method's
** leg arrays and give the interest income in the numeraire, the flows of
** every leg distributed over its time buckets at the state's horizon, the
** yield of the maturity flows and from it the duration and convexity.
** Created with the output-variable processor; run on every pricing thread,
** each on its own execution slot.
*/
#pragma once

#include <atomic>
#include <cstdint>

#include "client/scenario/qovcfleg.h"
#include "methods/cmpexecutor.h"
#include "qov/kernel.h"

struct QovRsaOutV;
struct QovrskPrivate;
struct Project;
struct CfLegEntry;
struct StressScenario;

/* The flow-count warning (message 434). */
inline constexpr QovStatus CF_S_TRUNCATED = 0x84BFF9B2u;
/* Bit of the options' mode word that keeps the loader's leg entries. */
inline constexpr uint32_t CF_LEG_ENTRY_OPTION = 0x1000000u;

/* What the state reads of the compute object (defined with position pricing). */
const OSTREL_OPTIONS* qovrskOptionsOf(const QovrskPrivate* q);

/* One leg of the project with the symbols its flows and buckets are read through. */
struct QovRsaCFLeg {
    char       name[33];
    uint8_t    include;           /* the project holds no switch: every leg is included */
    uint8_t    noConversion;      /* nor a no-conversion switch: every leg is converted */
    int32_t    bucketVars;        /* the leg's bucket variables */
    DvxSymbol* count;             /* none: the flow count of the position */
    DvxSymbol* dates;             /* none: the maturity dates */
    DvxSymbol* amounts;           /* none: the maturity amounts */
    DvxSymbol* note;
    DvxSymbol** buckets;          /* bucketVars symbols, an entry none when the program lacks it */
};

struct QovRsaCF {
    QOVPool*        pool;         /* "qovrsaCFh" */
    QovRsaOutV*     outv;
    void**          loader;
    CmpExecutor*    executor;
    Project*        project;
    const void*     sim;          /* the cash-flow method's simulation record, or none */
    const StressScenario* scenario; /* the added scenario the schedules follow, or none */
    CfLegSchedule*  schedules;    /* one per project leg, or none */
    QovRsaCFLeg*    legs;
    int32_t         legCount;
    DvxSymbol*      simTime;      /* "SimulationTime" */
    DvxSymbol*      intIncome;    /* "IntIncome" */
    DvxSymbol*      cfInt;        /* "_cashflow_.cfint" */
    DvxSymbol*      cfNote;       /* "_cashflow_.cfnote" */
    DvxSymbol*      date;         /* "_date_" */
    double*         times;        /* slots x maxFlows kept flow times */
    double*         amounts;      /* slots x maxFlows kept flow amounts */
    int32_t*        kept;         /* per slot: flows kept */
    DvxSymbol*      num;          /* "_cashflow_.NUM" */
    DvxSymbol*      matDate;      /* "_cashflow_.MATDATE" */
    DvxSymbol*      matAmt;       /* "_cashflow_.MATAMT" */
    DvxSymbol*      matNote;      /* "_cashflow_.CFNOTE" */
    DvxSymbol*      value;        /* "_value_" */
    DvxSymbol*      duration;     /* "MacaulayDur" or "ModifiedDur" */
    DvxSymbol*      convexity;    /* "MacaulayCnvx" or "ModifiedCnvx" */
    std::atomic<int32_t> truncationWarned;
    uint8_t         legEntryOption;
    CfLegEntry*     legEntries;
    CfLegEntry*     lineLegs;     /* the loader's leg entries, for the CASHFLOW lines */
    const DvxApi*   api;
    int32_t         slots;
    int32_t         maxFlows;
    int32_t         kind;         /* 2: cash-flow processing */
    int32_t         bucketKind;   /* 0 none, 1 buckets, 2 cumulative in place, 3 plain and cumulative halves */
    int32_t         durationKind; /* 0 none, 1 Macaulay, 2 modified */
    int32_t         mode;         /* bucketing mode */
    double          weight;       /* split weight, missing: interpolation */
    double          runDate;
};

/* ------------------------------------------------------------ CASHFLOW lines */

struct DSLineCtx;

/* The fixed columns of a CASHFLOW line; the output user legs' date and amount columns follow. */
enum : int32_t {
    CF_COL_INSTNUMBER, CF_COL_INSTID, CF_COL_SCENARIO, CF_COL_STATENUMBER, CF_COL_DATE, CF_COL_CFNUMBER,
    CF_COL_MATDATE, CF_COL_RETMATAMT, CF_COL_MATAMOUNT, CF_COL_REPDATE, CF_COL_RETREPAMT, CF_COL_REPAMOUNT,
    CF_COL_CFNOTE, CF_COL_DISCAMOUNT, CF_FIXED_COLUMNS,
};
inline constexpr int32_t CF_SCENARIO_BYTES = 32;
/* The warning of a CASHFLOW_LEGS name that is no leg (message 962). */
inline constexpr QovStatus TWVS1_CASHFLOW_LEGS_OUTPUT_NOTFOUND = 0x84BFFBC2u;

/* The CASHFLOW record of a position's line context. */
struct QovCFLineRecord {
    int32_t     instNumber;          /* the position's number */
    const char* instId;              /* its identifier, instIdLength bytes (the column's width) */
    int32_t     instIdLength;
    char        scenario[CF_SCENARIO_BYTES]; /* the scenario text, blank-padded */
    int32_t     stateNumber;         /* set by the pricing code */
    uint8_t     mitigant;            /* set by the pricing code: no lines */
    uint8_t     maturityUnconverted;
    uint8_t     repricingUnconverted;
    int32_t     userLegs;            /* user legs of the loader, in order */
    uint8_t*    userUnconverted;     /* per user leg, or null: every leg converted */
    int32_t*    userColumn;          /* per user leg its output position, -1 none; null: the leg number */
    int32_t     outputLegs;          /* user legs with columns */
};

/* Which flows get lines: the compute object's cash-flow output selection. */
struct QovCFSelection {
    const char*    scenario;         /* a scenario name, or null */
    int32_t        scenarioLength;
    const int32_t* horizonMap;       /* per horizon its place among the listed ones, -1 not listed; or null */
    int32_t        horizonCount;     /* horizons listed */
    uint8_t        base;             /* the base case is asked for */
    double         start, end;       /* date window; a missing bound: none */
};

/* A position's CASHFLOW lines: the thread's line context, the record and the selection (null: all). */
struct QovCFDSCtx {
    DSLineCtx*            lines;
    QovCFLineRecord       record;
    const QovCFSelection* selection;
};

/* Byte offset of column k of a line of record r (k up to the output legs' last); -1 outside. */
int64_t qovrsaCFColumnOffset(const QovCFLineRecord* r, int32_t k);
/* Bytes of one line of record r. */
int64_t qovrsaCFLineLength(const QovCFLineRecord* r);
/* The amounts of the current set's lines weighted by f h l (unconverted legs as they are). */
void qovrsaCFDSAdjust(QovCFDSCtx* c, double f, double h, double l);
/* Warning 962 on journal for every CASHFLOW_LEGS name (count names) that is no user leg of the loader. */
void qovrsaCheckUserLegNamesForDSOutput(void** loader, QOVJournal* journal, const char* const* names, int32_t count);
/*
** Numbers the loader's user legs for the record: each one named in names
** (every one when count is 0) gets the next output position. 0, or
** 0x803FC002 when the record's per-leg tables cannot be had from pool.
*/
QovStatus qovrsaSetupUserLegOffsetForDSOutput(void** loader, QovCFLineRecord* r, QOVPool* pool,
                                              const char* const* names, int32_t count);
/* The loader's first cash-flow leg entry (the legs of the run in order), or null. */
const CfLegEntry* qovrsaCFLegEntries(void** loader);
/* True for the legs "maturity" and "repricing" (whole name, any case), which have fixed columns. */
bool qovrsaCFBuiltInLeg(const CfLegEntry* le);
/* Column index of user leg number leg's date (its amount follows); negative when the leg has no column. */
int32_t qovrsaGetUserLegIndexForDSOutput(const QovCFLineRecord* r, int32_t leg);

/* QovRsaCF.kind of a cash-flow project: the only kind whose cash flows are reset and processed. */
inline constexpr int32_t QOVRSA_CF_PROJECT = 2;
/* True when cf's cash flows are reset and processed each state (qovrsaCFProcess does nothing else). */
inline bool qovrsaCFProcesses(const QovRsaCF* cf) { return cf != nullptr && cf->kind == QOVRSA_CF_PROJECT; }

/* The state of processor o's program, or null (the pool destroyed). */
QovRsaCF* qovrsaCFInit(QovRsaOutV* o, void** loader, CmpExecutor* x, QOVJournal* journal, const QovrskPrivate* q);
/* Clears the leg arrays and "_cashflow_.cfint" of slot before the method runs; 0. */
QovStatus qovrsaCFResetCashflows(QovRsaCF* cf, int32_t slot, void* binding);
/*
** Processes the cash flows the method left on slot for one position in one
** state (horizon of horizons, stateNumber the caller's state number): the
** interest income, the leg buckets, the yield (into *yield when given),
** the duration and convexity; with lines (a QovCFDSCtx) the position's
** CASHFLOW lines of the state. The status of the last discounting power of
** the data-set lines (0: none made or it succeeded).
*/
QovStatus qovrsaCFProcess(QovRsaCF* cf, const char* method, int32_t slot, double* priceRow, void* lines,
                          double* yield, int32_t stateNumber, int32_t horizon, int32_t horizons, int32_t baseCase,
                          const char* scenario, int32_t scenarioLength);
/* The schedules rebuilt from scenario's horizons; 0, or 1 when they cannot be. */
int32_t qovrsaCFUpdateScenarioDates(QovRsaCF* cf, const StressScenario* scenario);
/* The FX factor of the slot's curve at years after the valuation date, or missing. */
double handleFxCurve(void** loader, const DvxApi* api, const FxCurveRecord* curve, DvxExec* e, double years);
/*
** Distributes n flows (times t from the horizon, amounts v) over the m
** buckets B with boundaries T, the time-zero amount a added by the split
** weight w (missing: interpolation, mode 3 the shares turned about); with
** C (possibly B itself) the running sums are kept there too.
*/
void qovrsaCFBucket(uint64_t n, const double* t, const double* v, int32_t m, double* const* B, const double* T,
                    double a, double w, int32_t mode, double* const* C);
/* Ends the state and its pool; nothing for null. */
void qovrsaCFTerm(QovRsaCF* cf);
