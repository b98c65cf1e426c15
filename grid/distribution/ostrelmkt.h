/*
** Market states on the grid: the client's states dealt to the Captains,
** the covariance estimated from history rows (or sent by the client) and
** its factor, the Monte Carlo model of method 7, the states computed on
** the Captains and sent back to the client. The step table of the node
** calls the step halves; the compute object runs the band tasks.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"

/* ======================================================= Covariance bands */

/* Doubles a band may hold at most. */
inline constexpr int64_t COV_BAND_LIMIT = 8827055269646172LL;
/* Fork-join result when some thread accepted a pivot row. */
inline constexpr QovStatus COV_S_ACCEPTED = 0x82BFC804u;
/* Tolerance when the options give none. */
inline constexpr double COV_DEFAULT_TOLERANCE = 1e-8;

/*
** One pricing thread's rows of X'X: rows first..end-1 of the upper
** triangle, row i holding columns i..n (n + 1 - i doubles), packed one
** after the other.
*/
struct CovBand {
    int32_t  n;                 /* risk factors; the rows are 0..n */
    int32_t  first;             /* first row of the band */
    int32_t  end;               /* row after the last */
    int32_t  accepted;          /* own rows accepted as pivots */
    double   tolerance;         /* singular tolerance */
    double*  rows;              /* the packed rows; null until the first accumulation */
    int64_t  size;              /* doubles of rows */
    int32_t* counts;            /* per column first..n: values seen that were not missing */
    char*    flags;             /* per band row: '1' present, '0' rejected as singular */
    double*  baseline;          /* per band row: NaN until the first update; -1 for row 0 */
    uint8_t  acceptedFlag;      /* the last elimination accepted an own row */
    const struct CovRowIndex* index;  /* the rows by number, or null: found from the row lengths */
};

struct QoveavlExt;
struct QoveavlTree;

/* One row of the band index: the tree's two link words, the row number (the key), the row's first value. */
struct CovRowNode {
    uintptr_t link[2];
    int32_t   row;
    int32_t   reserved;
    double*   at;
};
static_assert(sizeof(CovRowNode) == 32);

/* The band index of a pricing thread: an ordered tree of its rows, their nodes in blocks of 20 from its own pool. */
struct CovRowIndex {
    QoveavlTree* tree;
    int32_t      used;          /* nodes taken from the current block */
    int32_t      perBlock;      /* 20 */
    int32_t      nodeSize;      /* 32 */
    QOVPool*     pool;          /* "CovPool": the node blocks */
    CovRowNode*  block;         /* the current block */
    QoveavlExt*  avl;           /* the extension the tree belongs to */
    QOVHandle*   host;
};

/*
** The index of t's band rows (its rows already allocated), replacing any
** earlier one: every row first..end-1 keyed by its number with its address.
** 0, or 0x803FC002 when the extension, the tree, the pool or a block
** cannot be had (no index is then left).
*/
QovStatus covBuildRowIndex(ThreadCtx* t, QOVHandle* h);
/* Destroy t's band index and free its nodes (nothing without one). */
void covFreeRowIndex(ThreadCtx* t);
/* The address the index holds for row i, or null when it has none. */
double* covIndexedRow(const CovRowIndex* x, int32_t i);

/*
** Rows of global thread g of G threads over rows 0..n: with G' = min(G,
** n + 1) and S = (n + 1) / sqrt(G'), first = n + 1 - floor(S sqrt(G' - g)),
** end = n + 1 - floor(S sqrt(G' - g - 1)); thread 0 starts at 0; threads
** g >= G' hold no rows (first = end = n + 1).
*/
void covBandBounds(int32_t n, int32_t G, int32_t g, int32_t* first, int32_t* end);
/* Doubles of rows first..end-1 of a triangle over rows 0..n (64-bit). */
int64_t covBandDoubles(int32_t n, int32_t first, int32_t end);
/* The options' tolerance: byte 96 when above 0 and not missing, else 1e-8. */
double covTolerance(const OSTREL_OPTIONS& o);

/* Set a band's bounds and tolerance; no storage yet. */
void covBandInit(CovBand* b, int32_t n, int32_t first, int32_t end, double tolerance);
/* Row i of the band, null when the band does not hold it or (skipRejected) it is rejected. */
double* covBandRow(const CovBand* b, int32_t i, bool skipRejected);

/*
** Task 0: add the history vector x (n + 1 doubles, missing values already
** 0) into the band. present[j] is 1 for a value that was there: the
** column counts take it. Row i += x_i (x_i .. x_n) when x_i != 0.
*/
void covAccumulate(CovBand* b, const double* x, const uint8_t* present);
/*
** Task 1: eliminate with pivot row i (p: n + 1 - i doubles as sent on,
** p[0] its diagonal). A pivot before the band updates every band row when
** p[0] reaches the tolerance; the band's own row is accepted when its
** baseline is missing or below p[0], and then updates the rows after it,
** else it is zeroed and flagged '0'. Sets acceptedFlag.
*/
void covEliminate(CovBand* b, const double* p, int32_t i);
/*
** Task 4: row 0 becomes 1 and the column means; every other present row
** is divided by sqrt((c - 1) d) (c its column's count, d its diagonal)
** when d is above its baseline and that root above the tolerance, else
** zeroed.
*/
void covScale(CovBand* b);

/*
** The compute object's task bodies of kinds 0 (accumulate: data the
** history vector, extra the mask of values present, the band created
** from the thread's pool at the first row), 1 (eliminate: data the pivot
** row as sent on, index its number) and 4 (scale), on the thread's band.
*/
QovStatus CovAccumulateTask(ThreadCtx* t);
QovStatus CovEliminateTask(ThreadCtx* t);
QovStatus CovScaleTask(ThreadCtx* t);
/* X'X row of the thread band holding it; null when none does or (skipRejected) it is rejected. */
double* GetRow(QovrskPrivate* q, int32_t row, int32_t skipRejected);
/* 1 when the thread band holding the X'X row dropped it as singular, 0 when it keeps it, -1 when no band holds it. */
int32_t IsRowSingular(QovrskPrivate* q, int32_t row);

/* ======================================================= Monte Carlo records */

/* The settings record of the host Monte Carlo extension (120 bytes, zero before filling). */
struct MonteSettings {
    int32_t     flags;          /* 0: 0x2 set here, 0x4 set by the driver */
    int32_t     pad4;           /* 4 */
    int64_t     zero8;          /* 8 */
    int32_t     textLength;     /* 16: model text length */
    int32_t     threads;        /* 20: pricing threads T */
    int32_t     replications;   /* 24: market states of this Captain */
    int32_t     pad28;          /* 28 */
    double      baseDate;       /* 32: the options' double at byte 104 */
    int32_t     horizons;       /* 40: H */
    int32_t     pad44;          /* 44 */
    const double* horizonValues;/* 48: H doubles */
    int32_t     firstThread;    /* 56: set by the driver: rank x T */
    int32_t     pad60;          /* 60 */
    void*       driver;         /* 64: set by the driver */
    const char* text;           /* 72: the model text */
    void*       variables;      /* 80: the variable table */
    int32_t     variableCount;  /* 88: entries, n + K + 1 */
    int32_t     encoding;       /* 92: text encoding of the environment store */
    int32_t     align;          /* 96: set by the driver: the options' int32 at byte 44 */
    int32_t firstReplication;   /* 100: set by the driver: the replications of the Captains before */
    int32_t historyRows;        /* 104: the history rows received for the model */
    int32_t historyColumns;     /* 108: doubles per history row: the date, the market variables, the others */
    uint8_t tail[8];            /* 112 */
};
static_assert(sizeof(MonteSettings) == 120);
static_assert(offsetof(MonteSettings, textLength) == 16);
static_assert(offsetof(MonteSettings, baseDate) == 32);
static_assert(offsetof(MonteSettings, horizonValues) == 48);
static_assert(offsetof(MonteSettings, firstThread) == 56);
static_assert(offsetof(MonteSettings, driver) == 64);
static_assert(offsetof(MonteSettings, text) == 72);
static_assert(offsetof(MonteSettings, variables) == 80);
static_assert(offsetof(MonteSettings, variableCount) == 88);
static_assert(offsetof(MonteSettings, encoding) == 92);
static_assert(offsetof(MonteSettings, align) == 96);
static_assert(offsetof(MonteSettings, firstReplication) == 100);
static_assert(offsetof(MonteSettings, historyRows) == 104);
static_assert(offsetof(MonteSettings, historyColumns) == 108);

/* One simulation variable (48 bytes). */
struct MonteVariable {
    char    name[32];           /* 0: from the description */
    int32_t nameLength;         /* 32: without trailing blanks */
    uint8_t kind;               /* 36: 1 numeric */
    uint8_t pad37[3];           /* 37 */
    int32_t width;              /* 40: bytes */
    int32_t offset;             /* 44: bytes within a data row */
};
static_assert(sizeof(MonteVariable) == 48);
static_assert(offsetof(MonteVariable, nameLength) == 32);
static_assert(offsetof(MonteVariable, kind) == 36);
static_assert(offsetof(MonteVariable, width) == 40);
static_assert(offsetof(MonteVariable, offset) == 44);

/*
** The settings record and the n + K + 1 variable entries of a Captain:
** "date" first, then the market-state descriptions after their two
** leading ones (offset - 8), then the extra variables.
*/
void monteFillSettings(const CaptainNode* c, MonteSettings* s, MonteVariable* table, int32_t entries);

/* ======================================================= Steps */

/* Step 3: the General streams the history rows to Captain 0; the Captains accumulate X'X. */
QovStatus GenMakeXpX(GeneralNode* g);
QovStatus CovMakeXpX(CaptainNode* c);
/* The Captain-only phases after step 3. */
QovStatus CovGetRowAssignments(CaptainNode* c);
QovStatus CovAdjustRows(CaptainNode* c);
QovStatus CovDistributeLPrime(CaptainNode* c);
QovStatus CovSendLPrimeToBaseCpn(CaptainNode* c);
QovStatus CovAssembleFromLPrime(CaptainNode* c);
/* The phases of the history path of the Captain's method (6 or 10), in order. */
QovStatus CovCaptainPhases(CaptainNode* c);
/* Step 24: the client's covariance matrix. */
QovStatus GeneralCovData(GeneralNode* g);
QovStatus CpnCovData(CaptainNode* c);

/* Step 18: the client's market states dealt to the Captains. */
QovStatus GeneralReceiveMarketStates(GeneralNode* g);
QovStatus CpnReceiveMarketStates(CaptainNode* c);

/* Step 22: the Monte Carlo model, its variables and data rows. */
QovStatus GeneralMCStates(GeneralNode* g);
QovStatus CpnMCStates(CaptainNode* c);
QovStatus CpnComputeMCStates(CaptainNode* c);
void CapShutdownMonteStateGeneration(CaptainNode* c);

/* Step 32 on a Captain (status of the states) and both halves of the step. */
QovStatus ComputeMarketStates(CaptainNode* c);
QovStatus GenStep32(GeneralNode* g);
QovStatus CpnStep32(CaptainNode* c, QovStatus setUp);

/* After the state steps: the states back to the client, and the market-state slice. */
QovStatus ProcessAndSendStatesData(CaptainNode* c);
QovStatus GenGetStatesFromCap(GeneralNode* g);

/* Record length in bytes of a state sent back, from the market-state descriptions. */
int32_t mktRecordBytes(const NameInfo* vars, int32_t count);
