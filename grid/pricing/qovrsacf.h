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

/* The state of processor o's program, or null (the pool destroyed). */
QovRsaCF* qovrsaCFInit(QovRsaOutV* o, void** loader, CmpExecutor* x, QOVJournal* journal, const QovrskPrivate* q);
/* Clears the leg arrays and "_cashflow_.cfint" of slot before the method runs; 0. */
QovStatus qovrsaCFResetCashflows(QovRsaCF* cf, int32_t slot, void* binding);
/*
** Processes the cash flows the method left on slot for one position in one
** state (horizon of horizons, stateNumber the caller's state number): the
** interest income, the leg buckets, the yield (into *yield when given),
** the duration and convexity. The status of the last discounting power of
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
