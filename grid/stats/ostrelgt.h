/*
** Records of the statistics driver of the General: the run's statistics
** settings, the contribution area through which a portfolio's top row
** hands its VaR and ES market states to the rows of its sub-portfolios, and
** the statistics context of one statistics thread. The quantile step, the
** built-in statistics and the query side that binds rows share them.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "grid/control/ostrelstatnames.h"
#include "qov/kernel.h"

struct QOVEvent;
struct QOVHandle;
struct QOVPool;
struct QOVThread;
struct StatsRowSource;
struct GenStepContext;
struct QueryState;
struct OSTREL_DENSINFO;
struct DensityInstance;
struct DensityTask;
struct DensResult;

/* No memory on the root node for user statistics over ranked values (message 671). */
inline constexpr QovStatus TWVS1_RANKV_NOMEM_STATQRY = 0x84BFFA9Fu;

/* Query kinds that run statistics jobs (the context's jobKind). */
inline constexpr int32_t STATS_JOB_STATISTICS = 0; /* statistics query */
inline constexpr int32_t STATS_JOB_VALUES = 1;     /* count values */
inline constexpr int32_t STATS_JOB_DENSITY = 2;    /* density or P&L vector */
inline constexpr int32_t STATS_JOB_PREPASS = 3;    /* statistics of the portfolio-level pre-pass */

/* Output-variable flags word: the low byte is the variable kind. */
inline constexpr int32_t OUTVAR_KIND_MASK = 0xFF;
inline constexpr int32_t OUTVAR_KIND_EXPOSURE = 6;     /* exposure: loss in the upper tail */
inline constexpr int32_t OUTVAR_KIND_13 = 13;          /* treated like an upper-tail variable */
inline constexpr int32_t OUTVAR_NEGATE_TAIL = 0x40000; /* tail statistics reported with the opposite sign */
inline constexpr int32_t OUTVAR_UPPER_TAIL = 0x80000;  /* the loss lies in the upper tail */
inline constexpr int32_t OUTVAR_PNL = 0x100000;        /* change against the base value */
inline constexpr int32_t OUTVAR_NOT_ADDITIVE = 0x1C20000; /* no contribution measures */

/* The run's statistics settings (query and statement options). */
struct StatsSettings {
    int32_t pctlDef;   /* PCTLDEF percentile rule, 1..6 (others act as 1) */
    int32_t evtStats;  /* EVTSTATS: non-zero asks for the extreme-value statistics */
    int32_t evtCutoff; /* EVTCUTOFF: size of the fitted tail, percent of the values */
    int32_t reserved;  /* 0 */
    double alpha;      /* ALPHA as received: may be missing or outside [0, 1] */
};

/*
** Contribution area of one query context: E entries (output variable x
** horizon), each written by its top row and read by later sub-portfolio
** rows. M market states per row, K delta-normal factors (0 when none).
** All arrays come from one pool and live as long as it.
*/
struct ContribArea {
    int64_t entries;         /* E */
    int64_t states;          /* M */
    int64_t factors;         /* K */
    double* topVar;          /* [E] VAR of the top row (missing until set) */
    double* topEs;           /* [E] ES of the top row */
    double** topValues;      /* [E] max(M, K) values of the top row by market state */
    int32_t* topValidCount;  /* [E] non-missing values among them */
    int64_t* varStateCount;  /* [E] entries of varStates (2) */
    int64_t* esFirst;        /* [E] first sorted position of the top row's ES tail, -1 when none */
    int64_t* esLast;         /* [E] end (exclusive) of that tail */
    int64_t** topOrder;      /* [E] M market-state numbers, one per sorted position of the top row */
    int64_t** varStates;     /* [E] market states of the two neighbours of the top row's VAR (-1 unset) */
    double* varWeight;       /* [E] interpolation weight between them */
    double** factorContrib;  /* [E] K per-factor betas (null when K is 0) */
    double* topBase;         /* [E] base value of the top row */
};

/*
** The analysis of a delta-normal cube (state-generation method 10) as its
** rows' statistics read it: a row holds the sensitivities to its K factors.
*/
struct DeltaNormalParams {
    int32_t factors;             /* K */
    const double* covariance;    /* K(K+1)/2: the factor covariance, lower triangle by rows */
    const double* multipliers;   /* K: 1, or the factor's current value, by the factor's kind */
    double horizonScale;         /* sqrt of the horizon length in intervals, 1 without a horizon */
};

/* Probability levels of a row: 0.25, 0.5, 0.75 and alpha, ascending. */
inline constexpr int32_t STATS_LEVELS = 4;

/*
** Statistics context of one statistics thread: the row it is bound to, its
** values, levels and slots. The binding fills it on the driver's thread;
** the quantile step and the statistics then run on the context's thread.
*/
struct StatsContext {
    int32_t ctxNumber;                    /* number of the context in the driver's pool */
    int32_t outVarIndex;                  /* output-variable index of the row */
    int32_t outVarFlags;                  /* flags word of that output variable */
    int32_t jobKind;                      /* STATS_JOB_* (the query kind) */
    int32_t rowIndex;                     /* row in the query's rows */
    int32_t valueCount;                   /* n: values of the row (after the quantile step: non-missing) */
    int32_t missingCount;                 /* missing values removed from them */
    int32_t sortStatus;                   /* 0, or 1 when the sort failed or a fault is being handled */
    uint8_t momentsOnly;                  /* 1: basic statistics only */
    uint8_t presummed;                    /* 1: valueVector holds a presummed block of six doubles */
    uint8_t skipRow;                      /* 1: the row has no job */
    uint8_t isTopPortfolio;               /* 1: the row is a portfolio (top) row */
    int32_t noneValued;                   /* 1: no instrument of the row was valued */
    int32_t excludeKind6;                 /* 1: exposure variables take no contribution measures */
    int32_t levelCount;                   /* STATS_LEVELS */
    double levels[STATS_LEVELS];          /* probability levels, ascending */
    double levelWeight[STATS_LEVELS];     /* interpolation weight per level */
    double levelLowIndex[STATS_LEVELS];   /* lower neighbour position (truncated, within 0..n-1) */
    double levelHighIndex[STATS_LEVELS];  /* upper neighbour position */
    double levelLowValue[STATS_LEVELS];   /* value at the lower position */
    double levelHighValue[STATS_LEVELS];  /* value at the upper position */
    double alphaQuantile;                 /* quantile at the level equal to alpha */
    double alpha;                         /* effective VaR level (1 - ALPHA for upper tails) */
    double baseValue;                     /* base value of the row */
    double* valueVector;                  /* n values (state order until sorted) */
    double* diffBuffer;                   /* work array of at least n doubles for sub-portfolio rows */
    const StatsSettings* statsSettings;   /* the run's settings (read-only) */
    ContribArea* contrib;                 /* contribution area of the query kind, or null */
    int64_t contribEntry;                 /* the row's entry in it */
    double statSlots[STATS_BUILTIN];      /* the built-in statistics */
    /* Resources of the context, made on its first row and ended by the driver. */
    QOVPool* ctxPool;                     /* "StatCtxPool": value and difference buffers, jump buffer */
    int32_t valueCapacity;                /* doubles of valueVector's buffer */
    int32_t diffCapacity;                 /* doubles of diffBuffer */
    void* jumpBuffer;                     /* 200-byte recovery point of the context's thread */
    StatsRowSource* source;               /* the driver call's rows (the thread reads its job) */
    QOVEvent* startEvent;                 /* posted once when the thread is created */
    QOVEvent* exitEvent;                  /* posted by the host when the thread ends */
    QOVEvent* doneEvent;                  /* posted by the thread with the job status */
    QOVEvent* goEvent;                    /* posted by the driver: 0 run the bound row, -1 leave */
    QOVThread* thread;                    /* the context's statistics thread "ostrelThread" */
    int32_t faultCode;                    /* code of the fault being handled */
    uint8_t faultRegistered;              /* the fault handler is registered for the thread */
    uint8_t busy;                         /* the context holds a row of the current wave */
    uint8_t threadStarted;                /* the thread exists and was released */
    uint8_t threadEnded;                  /* the thread has left its loop */
    struct ExposureArea* exposure;        /* work area of the row's exposure variable, or null */
    int32_t horizonInCube;                /* horizon position of the row within its cube */
    int32_t ownHorizonShift;              /* added to the statistic horizon: the row's horizon in its own logical cube */
    double horizonTime;                   /* that horizon's time (its days), 0 without a horizon list */
    /* Densities with points: the extension, loaded on the context's first density row. */
    ExtensionRec* densityExtension;       /* dunmor, released when the driver ends */
    QOVHandle* densityHost;               /* the handle that loaded it */
    DensityInstance* densityInstance;     /* made per density row, destroyed when the row is moved */
    DensityTask* densityTask;             /* built once in the context's pool */
    DensResult* densityResult;            /* the current row's curve, or null */
    int32_t densityOfValues;              /* 1: VALUE variables get a density too (interactive clients) */
    /* Rows of a delta-normal cube: valueVector holds the K sensitivities. */
    const DeltaNormalParams* deltaNormal; /* the row's analysis, or null for simulated states */
    double* deltaBuffer;                  /* K doubles: the weighted exposures */
    int32_t deltaCapacity;                /* doubles of deltaBuffer */
    /* Distortion measures and user statistics of statistics rows (module qovstuser). */
    const struct DistortionPrograms* distortions; /* the node's compiled measures, or null */
    const struct UserStatPrograms* userStats;     /* the node's compiled user statistics, or null */
    const NameInfo* outVarEntry;          /* the row's output variable, or null */
    double* userValues;                   /* per definition, the measures' then the user statistics' */
    int32_t userValueCount;               /* entries of userValues for the bound row */
    int32_t userValueCapacity;            /* doubles of userValues' buffer */
    uint8_t noUserStats;                  /* 1: the row takes none */
    /* The other value sources of the programs' definitions (statistics rows; filled by the quantile step). */
    int32_t diffCount;                    /* differences top - own held sorted in diffBuffer (sub-portfolio rows) */
    int32_t portfolioOrderCount;          /* values in portfolioOrder */
    double* portfolioOrder;               /* the row's values in the top row's sorted order of market states */
    int32_t portfolioOrderCapacity;       /* doubles of portfolioOrder */
    int32_t boundCount;                   /* values of the row when it was bound */
    double* rankedValues;                 /* boundCount values: the missing ones first, then the rest ascending */
    int32_t rankedCapacity;               /* doubles of rankedValues */
    /* GET_STATISTIC of the programs: the row's statistics so far, and where its move keeps them for later horizons */
    struct StatsCurrent* statsCurrent;    /* made on the context's first such row, or null */
    double* keptStats[2];                 /* per program (measures, user statistics) the row's place in its table, or null */
    int32_t keptDoubles;                  /* doubles of such a place: the 38 built-ins, then the user values */
    double* currentUser;                  /* the row's user values by the environment's numbering (all measures, then all user statistics) */
    int32_t currentUserCount;             /* doubles of currentUser */
    int32_t currentUserOffset;            /* where userValues[0] goes in it */
};

/* Byte offsets in a row's 80-byte result header that the binding reads and the move writes. */
inline constexpr int32_t STATS_HDR_OUTVAR = 4;     /* int32 output-variable index */
inline constexpr int32_t STATS_HDR_FLAGS = 8;      /* int32 flags: low byte 1 skips the row */
inline constexpr int32_t STATS_HDR_NINST = 16;     /* int32 instrument count */
inline constexpr int32_t STATS_HDR_ALERT = 24;     /* double ALERTDATETIME */
inline constexpr int32_t STATS_HDR_EXPIRE = 32;    /* double EXPIREDATETIME */
inline constexpr int32_t STATS_HDR_BASE = 40;      /* double base value */
inline constexpr int32_t STATS_HDR_UNVALUED = 72;  /* double: equal to NINST when no instrument was valued */
inline constexpr int32_t STATS_HDR_BYTES = 80;     /* the header; a statistics row's 38 doubles follow */
inline constexpr int32_t STATS_VROW_COUNT = 80;    /* value row: int32 values that follow it */
inline constexpr int32_t STATS_VROW_MISSING = 84;  /* value row: int32 missing among them */
inline constexpr int32_t STATS_DROW_POINTS = 80;   /* density row: int32 points */
inline constexpr int32_t STATS_DROW_ARRAYS = 112;  /* density row: links of the x, pdf and cdf arrays */

/*
** What the statistics driver needs of the query side: the rows of one
** query, how many contexts work on them, and how a row is bound to a
** context and moved back into its result row. The driver stores the row's
** entry within its set in contribEntry before each bind.
*/
struct StatsRowSource {
    QOVHandle* host;                                      /* pools, events, threads and faults */
    int32_t queryKind;                                    /* STATS_JOB_* of every row */
    int32_t rowCount;                                     /* rows of the query */
    int32_t outVarCount;                                  /* o: output variables of a set */
    int32_t sliceCount;                                   /* t: slices (cube x horizon) of a set */
    int32_t threadCount;                                  /* statistics threads (worker threads per node) */
    int32_t excludeKind6;                                 /* the run's kind-6 exclusion switch */
    int32_t varMajor;                                     /* 1: hand rows out output variable first */
    int32_t contribEntry;                                 /* out: i + o x j of the row being bound */
    void* query;                                          /* the query side's state */
    int32_t (*bind)(StatsRowSource* src, StatsContext* ctx, int32_t row); /* 0, or the binding's failure */
    int32_t (*move)(StatsRowSource* src, StatsContext* ctx);              /* result not used */
    int32_t (*passOver)(StatsRowSource* src, int32_t row);  /* 1: row is neither computed nor moved (may be null) */
    int32_t (*job)(StatsContext* ctx);                    /* job of a bound row (null: StatsRunJob, kinds 0 and 3) */
    int32_t rankedSets = 0;                               /* 1: a wave ends before the first row of a set */
    /* after each wave that ran rows: nonzero ends the call with it (may be null) */
    int32_t (*afterWave)(StatsRowSource* src, const StatsContext* contexts, int32_t count) = nullptr;
};

/*
** The values of a row that the query side binds: its result header, its
** state values followed by the base value, and what the query knows of it.
*/
struct StatsRowBinding {
    const uint8_t* header;               /* the row's 80-byte result header */
    const double* values;                /* stateCount values, then the base value */
    int32_t stateCount;                  /* market states of the row's cube */
    int32_t valuesPerRow;                /* room of the context's value buffer (values per row of the node) */
    int32_t outVarFlags;                 /* flags word of the row's output variable */
    int32_t baseCellMarked;              /* the query's base-cell marks cover the row's cube */
    int32_t linkContrib;                 /* kinds 0 and 3 that need the portfolio level first */
    int32_t isTopPortfolio;              /* the query is the top level */
    ContribArea* contrib;                /* the kind's contribution area */
    const StatsSettings* settings;       /* the run's statistics settings */
    const DeltaNormalParams* deltaNormal; /* kinds 0 and 3: the analysis of a delta-normal cube (values: its K sensitivities), else null */
    const struct DistortionPrograms* distortions = nullptr; /* kinds 0 and 3: the node's compiled measures, or null */
    const struct UserStatPrograms* userStats = nullptr;     /* kinds 0 and 3: the node's compiled user statistics, or null */
    const NameInfo* outVarEntry = nullptr;                  /* the row's output variable, or null */
};

extern "C" {

/*
** The statistics job of a bound row on its context's thread: kinds 0 and
** 3 the basic statistics and FinishStatistics for a moments-only row, else
** the quantile step and FinishStatistics; kind 1 CountValues. A row marked
** skipRow and other kinds (a P&L vector among them) run nothing. Returns the job status (0, or -1 when the
** quantile step failed).
*/
int32_t StatsRunJob(StatsContext* ctx);

/* The number of missing values among the first valueCount values (missingCount). 0. */
int32_t CountValues(StatsContext* ctx);

/*
** Bind a row of kind 0, 2 or 3 to ctx (kind 1 rows are counted in place,
** without a copy; their values are set missing for a base-cell row) (the context's pool "StatCtxPool" is
** made on its first row through host): flags and skipRow from the header,
** moments-only marks, a copy of the values, InitializeStats, the contribution
** links and difference buffer, the probability levels. The context's
** jobKind and rowIndex are the caller's. 0, or 0x803FC002 when memory fails.
*/
int32_t StatsBindRow(StatsContext* ctx, QOVHandle* host, const StatsRowBinding* b);

/*
** Move a context of kind 0 or 3 into its statistics row: the header's base
** value and the 38 built-in statistics; then userCount user values, the
** distortion measures' and user statistics' of the row (missing beyond
** those it computed). A skipRow context moves nothing.
*/
void StatsMoveRow(const StatsContext* ctx, uint8_t* row, int32_t userCount);

/* Move a value row's counts and base value (kind 1). A skipRow context moves nothing. */
void StatsMoveValueRow(const StatsContext* ctx, uint8_t* row);

/*
** Move a P&L-vector row (kind 2, point count -1): VALUE into the header,
** the NUMPRICE values into a new block of pool (the row's old block freed
** there): positions 1..n, then the values, ordered by order (-1 reversed,
** 2 ascending with missing values first, -2 the reverse of that, other
** values the state order). 0, or 0x803FC002 when the block cannot be had.
*/
int32_t StatsMovePLVector(const StatsContext* ctx, uint8_t* row, QOVPool* pool, int32_t order);

/*
** The density of a bound kind-2 row whose density record asks for points:
** the dunmor extension is loaded once per context, an instance made when
** the context has none, the task built once from the context's pool (the
** record's kernel, point count and trim switch, the run's percentile
** rule); every row sets the bandwidth constant, the reflection of
** exposure variables and a fresh histogram range of its own values.
** densityOfValues: VALUE variables get a density too. 0; 0x803FC009 when
** the extension or its instance cannot be had; 0x803FC002 without memory.
*/
int32_t StatsBindDensity(StatsContext* ctx, QOVHandle* host, const OSTREL_DENSINFO* d, int32_t pctlDef,
                         int32_t densityOfValues);

/*
** The job of a density row with points: the quantile step (or the basic
** statistics of a moments-only row), the kernel density and the remaining
** statistics. Returns the job status (0, or -1 when the quantile step failed).
** A row of a delta-normal cube takes its moments in closed form and the
** normal curve of its MEAN and STD instead (status 0).
*/
int32_t StatsDensityJob(StatsContext* ctx);

/* The normal curve of the row's MEAN and STD (task type 4) as its density result, or none. 0. */
int32_t GenerateNormalDensity(StatsContext* ctx);

/* The kernel density of the bound row into densityResult (none on failure, and none for VALUE variables unless asked). 0. */
int32_t ComputeDensity(StatsContext* ctx);

/*
** Move a density row with points: VALUE into the header; VAR, VAR_L and
** VAR_U (negated, when present, under the header's flag 0x40000); a new
** block of 3 x n doubles in pool (the row's old block freed there) with
** the curve's x and density values and the cumulative values: running
** sums scaled to 100 (or 1) when densMode is not 0, else the integral
** step by step, with the total area at byte 136; for a row of a
** delta-normal cube the normal distribution function of the standardised
** points, total 1. Without a curve the row
** has 0 points. The density instance is destroyed. 0, or 0x803FC002.
*/
int32_t StatsMoveDensity(StatsContext* ctx, uint8_t* row, QOVPool* pool, int32_t densMode);

/* The context's density instance destroyed and its extension released (the driver's end). */
void StatsEndDensity(StatsContext* ctx);

/*
** Bind row of the query qs (kinds 0 and 3) to ctx: the header's flags and
** marks, the row's state values and base value, the initial statistics,
** the link to the kind's contribution entry and the probability levels.
** 0; 0x803FC002 when memory fails; 0x803FC009 for a kind whose jobs this
** grid does not run yet. No context: 0.
*/
int32_t PassParmsToCtx(StatsContext* ctx, GenStepContext* g, QueryState* qs, int32_t row);

/*
** Move a computed context into its row of qs: for kinds 0 and 3 the base
** value, the 38 built-in statistics and missing user statistics (the
** selection's user count is kept). A skipped row moves nothing. 0.
*/
int32_t MoveStatistics(StatsContext* ctx, GenStepContext* g, QueryState* qs);

/*
** Compute every row of src: one row on the calling thread, else waves of
** at most threadCount rows on statistics threads, each result moved into
** its row on this thread after the wave. 0; 0x803FC002 when memory, an
** event or a binding failed; 0x803FC009 when a thread could not be made or
** a job failed, or src lacks its host, bind or move; -1 when a quantile
** sort failed. A fault in a job leaves the row's 38 statistics .B
** (arithmetic codes 1 to 5) or missing, and the query goes on. A thread
** count below 1 counts as 1.
*/
int32_t ComputeStatistics(StatsRowSource* src);

/*
** Profit and loss of a value vector against its base value (at basePos):
** every present value before it less the base value; a base-cell block
** (count, min, max, sum, ...) has its min, max and sum moved. Nothing when
** the base value is missing.
*/
void SubtractMtM(double* v, int32_t baseCell, int64_t basePos);
/*
** Elements start .. start + count - 1 of v divided by ref's: a present,
** non-zero element becomes the ratio, or missing when the reference is
** missing or below 1.491668147e-154 in magnitude, or the element above
** 1.3407807929943e154. Without ref every element becomes missing.
*/
void DivideRow(double* v, const double* ref, int64_t start, int64_t count);
/*
** The vector of a variable derived from the mark-to-market vector src (its
** last element the base value) into dst, L elements, by the kind of flags:
** 3, 5, 6, 13 copied; 7 the relative change to the base value (base-cell
** blocks by their fields); other kinds missing.
*/
void ConvertValue(int32_t flags, const double* src, double* dst, int64_t L, int32_t baseCell);
/*
** The receive buffer of mark-to-market-only values for rows Captain rows:
** none without such variables (status untouched) and for kinds other than 0
** and 1 (status 0); else (rows / cpnOutVars) x basesPerRow x mtmOnly doubles
** from pool (*count gets them). *status 0x803FC002 when it cannot be had.
*/
double* AllocateMtmOnlyRecvBuf(QOVPool* pool, int32_t kind, int32_t rows, int32_t cpnOutVars, int32_t mtmOnly,
                               int32_t basesPerRow, QovStatus* status, int64_t* count);

/*
** 1 when a query is the top level: every entry of its class-index array
** is -2 (class variable not in the set), or it has no class variables.
*/
uint8_t IsTopSP(const int32_t* classIndexes, int32_t classVarCount);

}  // extern "C"

/*
** The statistics of every row of the query qs on the General's statistics
** threads (the options' worker threads), in the row order of its sets (o
** client output variables, t slices); statuses as ComputeStatistics over
** a row source. Kinds above 3 have no jobs (0); value and density rows are
** not bound by this form (0x803FC009).
*/
int32_t ComputeStatistics(GenStepContext* g, QueryState* qs);
