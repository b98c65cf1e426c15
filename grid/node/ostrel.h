/*
** The grid node of ostrel as its modules see one another: the node records
** of the General and the Captains, the message layer over the launcher's
** table, the sync points, the journal relay and the step dispatchers. The
** node mains, the pricing set-up and the data-set bridge include it; the
** tests drive the layer through it.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "methods/cmpexecutor.h"
#include "qov/ext/qovioe.h"
#include "qov/grid.h"

/* The launcher's table, bound by gridsetup before either main runs. */
extern void* gridstuff;
inline GridFunctionSlots* ostrelTable() { return static_cast<GridFunctionSlots*>(gridstuff); }

/* Catalogue-family status of message n. */
inline constexpr QovStatus ostrelMsg(int32_t n) { return 0x84BFF800u + static_cast<QovStatus>(n); }

inline constexpr QovStatus TWVS1_CONTROLLED_STOP = 0x84BFF90Eu; /* controlled stop (message 270) */
inline constexpr QovStatus OSTREL_S_NULLBUF = 0x84BFF806u;  /* a transfer without a buffer was drained */
inline constexpr QovStatus OSTREL_S_MPI     = 0x84BFFB2Du;  /* a transfer between nodes failed */
inline constexpr QovStatus OSTREL_S_CLIENT  = 0x84BFFB2Eu;  /* a transfer with the client failed */

/* The Captains' communicator of one-process mode. */
inline constexpr QovGridHandle OSTREL_SOLO_WORKERS = static_cast<QovGridHandle>(-1);

/* ======================================================= Node records */

struct CubeRecord;
struct PricingProgram;

/*
** The delta-normal parameters of a cube (state-generation method 10) as
** step 37 shares them: the factor covariance, the factors' perturbation
** steps and multipliers, and the horizon scale. The arrays are blocks of
** the node pool, replaced each time step 37 runs.
*/
struct DnParameters {
    double*  matrix;            /* n(n+1)/2: the covariance, packed lower triangle by rows */
    double*  steps;             /* n: the perturbation step of each factor */
    double*  multipliers;       /* n: 1, or the factor's current value, by the factor's kind */
    double   timeScale;         /* square root of the horizon length in intervals, 1 without a horizon */
    int64_t  packed;            /* n(n+1)/2 */
    int32_t  factors;           /* n */
    uint8_t  held;              /* this node holds them (loaded, made by its pricing, or received) */
    uint8_t  reserved[3];
};

/* One cube of the run, on every node. */
struct CubeRecord {
    int32_t index;              /* position among the cubes */
    int32_t firstSetting;       /* first-analysis setting (stream item 2), cube 0 */
    int32_t StateGenMethod;     /* state-generation method, cube 0 */
    int32_t riskFactors;        /* number of risk factors, cube 0 */
    char    analysisName[36];   /* NUL-terminated, cube 0 */
    uint8_t interval[48];       /* the analysis interval as the client sent it */
    double  analysisValues[2];  /* stream items 7 and 8 */
    uint8_t flag200;            /* second flags word bit 0x200 */
    uint8_t noStateSlice;       /* second flags word bit 0x20000 */
    uint8_t covPresent;         /* cube 0: the covariance matrix below is present */
    uint8_t reserved;
    int32_t storeVersion;       /* export version of the cube's environment store (0: not known) */
    double* covariance;         /* cube 0: risk-factor covariance, lower triangle by rows */
    int64_t covCount;           /* its entries, n(n+1)/2 */
    struct HdfsCubeEntry* hdfs; /* the cube's record in the distributed store, null when it is not kept there */
    int32_t analysisType;       /* analysis type code 1 to 18 (0: not known) */
    int32_t firstHorizon;       /* position of its first horizon in the run's horizon list */
    int32_t horizonCount;       /* its horizons (0: the run's) */
    int16_t intervalNameLength; /* characters of intervalName */
    QOVChar intervalName[32];   /* horizon interval name */
    DnParameters dn;            /* delta-normal parameters (method 10), step 37 */
    int32_t logicalIndex;       /* the logical cube of the query this physical cube serves */
    int32_t valueColumn;        /* in a comparison join: its base-value column in the value vectors */
    int32_t resultSetStart;     /* STRESS: where its result sets begin in a value vector */
    int32_t firstResultSetNumber; /* STRESS: the number of its first result set */
    int32_t firstStateNumber;   /* STRESS: the state number before its first stress state */
};

/* Flags of a list of user statistics or distortion measures (StatsDescription). */
inline constexpr uint8_t STATLIST_REQUESTED = 0x01;  /* the options step received a positive count */
inline constexpr uint8_t STATLIST_GENERATED = 0x02;  /* compiled on this node */
inline constexpr uint8_t STATLIST_RESET     = 0x04;  /* the options step received a negative count */
inline constexpr uint8_t STATLIST_KIND2     = 0x08;  /* the list holds an entry of kind 2 */
inline constexpr uint8_t STATLIST_KIND3     = 0x10;  /* the list holds an entry of kind 3 */

/* The user statistics and distortion measures of a node's statistics. */
struct StatsDescription {
    uint8_t  userStatFlags;     /* STATLIST_* of the user statistics */
    uint8_t  distortionFlags;   /* STATLIST_* of the distortion measures */
    uint8_t  reserved[6];
    struct UserStatPrograms* userStats;     /* compiled once, kept on success */
    struct DistortionPrograms* distortions;
    QOVChar  logPath[1024];     /* the code-generation log the General relays, wide */
    int64_t  logPathLength;     /* its characters, 0: none */
    int32_t* baseCellCubes;     /* per cube of the run: 1 when its instrument is one of the query's base cells */
    int32_t  baseCellCubeCount; /* entries of baseCellCubes (the node's cubes, at least 1) */
};

/*
** What the method runtime's query functions read of the query being
** computed: the query output-variable context beside the node's client
** list (outVars), the instrument variables, and the rows and values of
** the aggregate whose computed columns are computed. The query service
** fills them before the computed methods of an aggregate run; null
** pointers and zero counts mean: not there.
*/
struct NodeQueryValues {
    int32_t  selectedStats;     /* statistics of a statistics row (0: no selection, the 38 built-ins) */
    int32_t  rollupVarCount;    /* the roll-up output variables (the Captains' second list) */
    const NameInfo* rollupVars;
    int32_t  captainVarCount;   /* the Captain output variables (priced, then position-level ones) */
    const NameInfo* captainVars;
    int32_t  sensitivityVarCount;   /* the sensitivity variables of the current query */
    const NameInfo* sensitivityVars; /* null: the query has no sensitivity list */
    int32_t  instVarCount;      /* instrument variables: their positions in the node's variable table */
    const int32_t* instVars;
    int32_t  varTableCount;     /* the node's variable table (name first) */
    const NameInfo* varTable;
    const uint8_t* statsRows;   /* statistics rows of the aggregate being computed, horizon block by block */
    const uint8_t* topStatsRows; /* the same of the portfolio-level aggregate, null until it is computed */
    const double* instValues;   /* instrument-variable values per logical cube and variable, current aggregate */
    const double* topInstValues; /* the same of the top aggregate, null until it is computed */
    int32_t  statesPerHorizon;  /* market states of one horizon (all Captains) */
    int32_t  stateStride;       /* doubles of a horizon block of states */
    const int32_t* cubeStates;  /* states per horizon of each logical cube */
    uint8_t  statesByCube;      /* 1: the state counts are kept per cube */
    uint8_t  reserved[3];
    int32_t  gridMode;          /* the node's mode flag (gridinit's second argument, gridmain's) */
    /* STRESS queries: the value rows and value vectors of the aggregate being computed */
    const uint8_t* valueRows;   /* OSTREL_VALUEROW: a block of client-variable rows per logical cube; null: none */
    int32_t  aggregate;         /* index of that aggregate among the query's */
    int32_t  queryKind;         /* kind of the current query record */
    const double* const* valueVectors; /* at ((aggregate x logical cubes + cube) x variables + column): every state column */
    const int32_t* outVarColumns; /* per client output variable: its column in the value vectors; null: its position */
    /* the post-pricing output variables (TOP's second list; attr[4] the value column) */
    int32_t  postPricingVarCount;
    const NameInfo* postPricingVars;
    /* values kept by column (mode flag 0x10): the column of the current state, for all cubes or per logical cube */
    int32_t  currentColumn;
    uint8_t  reserved2[4];
    const int32_t* cubeColumns; /* one column per logical cube; null: currentColumn for all */
    const int32_t* cubeSlices;  /* per logical cube its first time among the node's cubes; null: not kept */
    int32_t  defaultResultSet;  /* the result set of a slot that names none */
    int32_t  reserved3;
};

/*
** The state of one node, the same on both roles. base comes first, so the
** support library's probes and disk cache see their fields.
*/
struct NodeState {
    OstrelNodeState base;       /* pool, role, threads, cube count, utility extension */
    uint64_t peakBytes;         /* main-memory peak of the pool */
    int32_t  peakTag;           /* place where the peak was reached */
    uint64_t lastBytes;         /* last measured bytes */
    uint64_t cubeBytes;         /* size of this node's cube data */
    QovGridChannel* client;     /* the client channel (General) */
    int32_t  ownRank;           /* this node's rank */
    int32_t  generalRank;       /* the General's rank = number of Captains */
    uint8_t  isGeneral;         /* 1 on the General */
    int32_t  captains;          /* number of Captains (1 in one-process mode) */
    int32_t  firstActive;       /* lowest active Captain rank */
    int32_t  activeCount;       /* number of active Captains */
    int32_t  groups;            /* number of node groups */
    int32_t  oneProcess;        /* 1 in one-process mode */
    QovGridHandle workers;      /* Captains' communicator (OSTREL_SOLO_WORKERS in one process) */
    ExtensionRec* bridge;       /* the server component (grid mode) */
    QovIoeExt* ioe;             /* file-I/O extension */
    ExtensionRec* compiler;     /* the method compiler extension */
    ExtensionRec* methodExtension; /* the method extension "sefrane" */
    void**   methodInstance;    /* its instance */
    ExtensionRec* utilExt;      /* "qoveutil" */
    void*    dsController;      /* the data-set controller */
    int32_t  posVarCount;       /* step 5: position variables */
    NameInfo* posVars;
    int32_t  quadVarCount;      /* step 6 of a QUERY run over kept positions: quadratic position variables */
    NameInfo* quadVars;
    QOVTranscoder* toWide;      /* client encoding -> kernel text */
    QOVTranscoder* toNarrow;    /* kernel text -> client encoding */
    int32_t  queryStage;        /* non-zero when the run needs query-stage code */
    QOVJournal* taskJnl;        /* task journal */
    QOVJournal* errJnl;         /* error journal */
    OSTREL_OPTIONS options;     /* the options block of step 0 */
    void*    fileRecord;        /* nine file slots of an output cube file */
    int32_t  baseCaptain;       /* Captain that writes node-wide results */
    CubeRecord* cubes;          /* per-cube records */
    int32_t  horizons;          /* number of horizons (at least 1) */
    int32_t* horizonDays;       /* step 1: int32 horizon list */
    double*  horizonValues;     /* step 1: double horizon list */
    int32_t  stateCount;        /* market states of the first analysis */
    int32_t  secondTotal;       /* second state total of step 0 */
    int32_t  cubeCountSent;     /* cube count of the option stream (0: none sent) */
    uint8_t  allStates;         /* every Captain holds every market state */
    uint8_t  skipStep2;         /* step 2 is skipped */
    uint8_t  deltaNormal;       /* state-generation method 10 */
    uint8_t  statsOnGeneral;    /* statistics are computed on the General */
    int32_t  statStateSetting;  /* state-count setting of the statistics */
    int32_t  nameInfoCount;     /* step 17 */
    NameInfo* nameInfo;         /* step 17 */
    int32_t  outVarCount;       /* step 19: output variables */
    NameInfo* outVars;          /* step 19 */
    int32_t  statVarCount;      /* step 19: statistic variables */
    NameInfo* statVars;
    int32_t  statColCount;      /* step 19: statistic columns */
    NameInfo* statCols;
    int32_t  plainVarCount;     /* step 19: plain variables */
    NameInfo* plainVars;
    int32_t  kindOne;           /* step 19: some output variable has kind 1 */
    int32_t  derivedColCount;   /* step 19: statistic columns as split */
    int32_t  outNameCount;      /* step 19: 33-byte names */
    char*    outNames;
    int32_t  outRecordCount;    /* step 19: 108-byte output-variable records */
    OutVarLinkDesc* outRecords;
    int32_t  cruCount;          /* step 19: the run's computed columns (roll-up columns first) */
    NameInfo* cruList;          /* their descriptors */
    char*    cruBytes;          /* their flag bytes */
    int32_t  cruSize;           /* step 19: how many of them are computed roll-up units */
    int32_t  cruUnitSize;       /* doubles a sub-portfolio reserves for the units (qovrskcru) */
    int32_t  cruNeedToRun;      /* 1: the units must be computed before the next query */
    struct CruProgram* cruProgram; /* the units' compiled program, null before its build */
    char*    metadata;          /* step 7: metadata image, NUL-terminated */
    int32_t  metadataLength;
    char*    staticData;        /* step 7: static-data image */
    int32_t  staticLength;
    char     runLabel[33];      /* step 0, stream item 11: the project of the run, blank-stripped */
    char*    jobId;             /* 33 bytes: grid job identifier, NUL-terminated */
    QovStatus jobIdStatus;      /* status of determining it */
    int32_t  debugThreadLogs;   /* 1 when this node set up the per-thread diagnostic logs */
    int32_t  debugSwitches[5];  /* step 0, item 40, switches 1-5: debug threads, their threshold, journal echo, node log, scenario-transfer trace */
    int32_t  debugScenTrans;    /* 1 while this node keeps the scenario-transfer trace */
    int32_t  msgsBeforeSync;    /* "OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC", 0 when unset */
    int32_t  step;              /* step in progress, for the protocol trace */
    char     mstoreName[OSTREL_CLEAN_NAME_BYTES + 1]; /* step 16: the "mstore" work file of the cube */
    char*    benchName;         /* step 16 on the General: the "bench" work file */
    int32_t  horizonSlices;     /* step 16: output-variable sets per level */
    int32_t  benchmarks;        /* benchmark switch */
    int64_t  timerMark;         /* clock of the running timer */
    uint8_t  methodOptions;     /* method options: bit 4 keeps the compiler's repeat mode off */
    TraceSettings trace;        /* method tracing of this node */
    int32_t  slotFirst;         /* stream item 29: first slot of the position dealing, -1 not given */
    int32_t  slotLast;          /* stream item 30: last slot of the position dealing, -1 not given */
    int32_t  positionTotal;     /* stream item 34: announced number of positions */
    int32_t  positionSecond;    /* stream item 35: second position count */
    int32_t  groupOffset;       /* group-by variable: byte offset in a position row, -1 none */
    int32_t  groupLength;       /* its length in bytes */
    int32_t  groupNumeric;      /* 1 when it is an 8-byte double */
    int32_t  groupCpty;         /* 1 when, by position, it is the counterparty id (COUNTERPARTYID or CPTYID) */
    const NameInfo* groupVar;   /* its description among the positions, null none */
    int32_t  groupByThread;     /* rows are also spread over the pricing threads */
    int32_t  posIdOffset;       /* General, step 12: "INSTID" in a position row, -1 none */
    int32_t  posIdLength;
    int32_t  netSetOffset;      /* General, step 12: "NETTINGSETID" in a position row, -1 none */
    int32_t  netSetLength;
    int32_t  posEstimate;       /* estimated positions per node (H), kept between runs */
    int32_t  hostSystemCode;    /* the host system's code as given (1006 sizes the key tables smaller); 0 none */
    int32_t  classVars;         /* cross-classification variables of the run (none are described on this grid yet) */
    int32_t* classLevels;       /* General: levels of each cross-classification variable */
    int64_t  workWriteErrors[9];/* failed writes per work-file kind */
    int32_t  hdfsCube;          /* stream item 16: the cube and states are kept in the distributed store */
    int32_t  hdfsCopies;        /* stream item 17: copies of each stored block */
    int32_t  hdfsParts;         /* parts of this node's cube in the store */
    uint64_t storedSizes[9];    /* sizes of the work files moved into the store (their slots are empty) */
    int32_t  pivotCount;        /* covariance: accepted pivot rows, row 0 included */
    int32_t  factorRows;        /* covariance: factor rows present (draws per step of method 6) */
    PricingProgram* program;    /* step 5: the pricing program of a Captain, null before */
    struct ComputedColumns* computed; /* computed columns and their compute program, null before the first */
    struct BenchmarkStore* benchStore; /* the run's benchmarks, null without */
    struct BenchmarkRoot* benchRoot; /* step 27: the benchmark tables of this node, null without */
    struct SchemaRecord* schemas; /* step 30: the run's schemas, schemaCount of them */
    int32_t  schemaCount;
    uint8_t  cubeKeyed;         /* step 30: foreign-key look-ups are qualified by the position's cube */
    struct SchemaForeignKey* foreignKeys; /* step 30: the joint foreign-key list (a list on the General, an array on a Captain) */
    int32_t  foreignKeyCount;
    int32_t  neededKeyCount;    /* step 30: foreign keys the procedure needs: -1 all, -2 none, else their count */
    int32_t  keyVarCount;       /* step 33: the extended class variables */
    NameInfo* keyVars;          /* step 33: cross-class variables, then the schema foreign keys */
    int32_t procSchemaCount;    /* Captain, step 33: the foreign keys the procedure's output needs */
    NameInfo* procSchemaVars;   /* their extended-list entries in list order, null with none */
    StatsDescription statsDesc; /* user statistics and distortion measures */
    struct RollupRun* rollupRun; /* the run's shape for roll-up methods, null without roll-ups */
    struct HierRollup* hierarchy; /* the hierarchy of the queries (option -39), null before the first */
    int32_t  rollupSpread;      /* Captain: the roll-up's spread threshold (HierRollupMode), HIER_SPREAD_DEFAULT when made */
    int32_t  antithetic;        /* the run's antithetic variates for RSKRAND: 0 off, else on */
    int32_t  replicationOverride; /* stream item 20 (MCSIMULATIONS=): > 0 replaces every averaging type's replications */
    int32_t  logicalCubes;      /* logical cubes of the query (more than 1 in a comparison join) */
    int32_t* logicalToPhysical; /* physical cube of each logical cube, null with one */
    double*  horizonDates;      /* horizon dates of the logical cubes, one cube after another */
    double   confidenceLevel;   /* confidence level of the run */
    double   creationDate;      /* creation date of the run */
    struct QueryStageProgram* queryProgram; /* step 34: the query-stage program of a Captain, null before */
    int32_t  stressBatch;       /* stress pricing: positions per thread and batch, 0 or -1 adaptive */
    int32_t  stressAllAtOnce;   /* stress pricing: one batch prices every position of a cube */
    int32_t  leadCaptain;       /* the Captain that answers for all (0 unless a stored-cube load names another) */
    int32_t  timeLimitSeconds;  /* Captain: "OSENV.QOVMPI_MAXRUNTIME", 0 when unset or not above 0 */
    int64_t  stopAtMs;          /* Captain: clock (ms) when that limit has passed since its start, 0 none */    NodeQueryValues query;      /* the query being computed, as the method runtime's query functions read it */
    struct DataRefRecord* dataRef; /* step 36: the reference data of the run, null before */
    struct CptyStore* cpty;     /* step 12: the counterparty rows and their hash, null before */
    struct MitStore* mit;       /* step 5: the mitigation descriptions and rows, null before */
    int32_t  nettingSetting;    /* stream item 13: the mitigation rows name netting sets too */
    int32_t  postPricingItem;   /* stream item 14 as sent: non-zero post-pricing variables, 1 also mitigation by netting set */
    struct ScenCfSet* scenCf;   /* step 10: the scenario cash-flow objects (General; a Captain's cube 0), null before */
    struct ScenCfSet* scenCfStress; /* Captain, STRESS: the run's own objects, null without */
    struct ScenCfSet** scenCfCubes; /* Captain: per loaded cube, the objects its positions slice recorded (null: none) */
    int32_t  scenCfCubeCount;   /* entries of scenCfCubes */
    uint8_t* currency;          /* Captain, step 5 of a run with work files: the node's currency record, null before */
    /* the cross-class variables' global numbering against their level-key numbering (CreateCcvGlobalToLevKeyMap) */
    int32_t  ccvCount;          /* c */
    const NameInfo* ccvLevKeyVars; /* their c level-key name records, in level-key order */
    const char* const* ccvGlobalNames; /* their c names in global order (NUL-terminated, trailing blanks ignored); null: none */
    int32_t* ccvGlobalToLevKey; /* c entries from the node pool: the level-key index of each global name; null before */
    QOVPool* pmxPool;           /* step 41: "PMXTblPool", the parameter-matrix tables' records; null before */
    int32_t  pmxTableCount;     /* step 41: tables the node holds (0 after a failure) */
    struct PmxTableInfo* pmxTables; /* step 41: pmxTableCount records */
    int32_t userFolderMade; /* Captain: step 8 made the user files' destination folder, which step 9 may remove */
    int32_t userFileWriter; /* steps 8 and 9: the Captain that writes when not every one does (-1 none) */
};

/* The query's logical cubes: a comparison's, else the node's cubes (an aggregate join's sub-cubes count as one); at least 1. */
inline int32_t ostrelLogicalCubes(const NodeState* ns) {
    return ns->logicalCubes > 0 ? ns->logicalCubes : ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
}

/*
** The output variables of a query kind on this node (0 statistics, 1
** values, 2 density, 3 statistics pre-pass, 4 risk-factor importance,
** 5 details, 6 sensitivities, 7 column information, 10 risk-factor
** values), read from the node state alone so that the method runtime
** answers as the query service does. None allocates or fails.
*/
const NameInfo* GetClientOutVars(const NodeState* ns);
/* The Captain output-variable records through out (any kind); GetCpnQryNumOutVars of the kind. */
int32_t GetCpnQryOutVars(const NodeState* ns, int32_t kind, const NameInfo** out);
/* Kind 6: the sensitivity count (0 without a list); else the Captain count. */
int32_t GetCpnQryNumOutVars(const NodeState* ns, int32_t kind);
/* Kinds 0, 1: the client count; 2, 3: less the plain ones; 4: the Captain count; 6: the sensitivity count; else 0. */
int32_t GetClientQryNumOutVars(const NodeState* ns, int32_t kind);
/* Kind 6: the sensitivity count; else the client count on the General, the Captain count on a Captain. */
int32_t GetQryNumOutVarsInCtx(const NodeState* ns, int32_t kind);
/* The client's rows of rows laid out per Captain output variable (kinds 4 and 6: rows); 0 without Captain variables. */
int32_t GetQueryRowsToClient(const NodeState* ns, int32_t kind, int32_t rows);

/* The General's role record. */
struct GeneralNode {
    NodeState* node;            /* the node state */
    int32_t* active;            /* per Captain: 1 when it takes part */
    int32_t* slots;             /* per Captain: slot among the active ones, or -1 */
    int32_t* activeList;        /* active ranks in order */
    const uint32_t* charMap;    /* {06000000, 0} when the character classes differ, else null */
    const uint32_t* intMap;     /* {03000000, 0} */
    const uint32_t* doubleMap;  /* {05000000, 0} */
    int32_t* dealtStates;       /* step 2: states per Captain */
    int32_t* dealtSecond;       /* step 2: second count per Captain */
    int32_t  msgSetting;        /* stream item 33 */
    int32_t  lastHorizon;       /* step 1: last horizon value */
    uint32_t maps[3][2];        /* storage of the three maps */
    struct GenClassLevels* classLevelSets; /* step 12: distinct values of each cross-classification variable */
    int32_t  fileSets;          /* step 16, several cubes: cube file sets */
    int32_t* setCube;           /* per file set: its cube, -1 none */
    int32_t* setStateCounts;    /* per file set: its states */
    int32_t* setStates;         /* per Captain and file set: the states it holds */
    struct PosIdIndex* posIndex; /* step 12: the position ids dealt, null before the first */
    int32_t  valueIdOffset;     /* LOAD_VALUES: the instrument name in a value row, offset (-1 none) and length */
    int32_t  valueIdLength;
    /*
    ** The batch-size setting of the query step (-987654320 no limit, -m at
    ** most m sub-portfolios a Captain, g >= 0 a budget of g GB); 0 while no
    ** run setting has reached the General: batch queries are then off.
    */
    int32_t  queryBatchSetting;
};

struct CaptainCompute;
struct MonteDriver;

/* A Captain's role record. */
struct CaptainNode {
    NodeState* node;            /* the node state */
    uint64_t ccPeakBytes;       /* cross-class work peak */
    int32_t  ccPeakTag;
    uint64_t ccLastBytes;
    OstrelRowAssignment* rows;  /* one per Captain */
    int32_t  isActive;          /* this Captain takes part */
    int32_t  slot;              /* its slot among the active Captains, or -1 */
    int32_t* activeList;        /* active ranks in order */
    int32_t* activeMap;         /* per Captain rank: 1 when it takes part */
    QOVJournal* compilerJnl;    /* "CaptainTaskCmpJnl" */
    double*  stateRow;          /* market-state row (options width) */
    NameInfo* stateVars;        /* step 23: market-state variable table */
    int32_t  stateVarCount;
    double*  draws;             /* step 4: normal draws of this Captain's states */
    int32_t  horizonStatementCount; /* step 38 */
    int32_t* horizonStatements;
    int32_t  dealtStates;       /* step 2 */
    int32_t  dealtSecond;       /* step 2 */
    int32_t  firstState;        /* step 2 */
    int32_t  holdsPositions;    /* the Captain holds positions */
    int32_t  userStatistics;    /* stream items 26 and 27 */
    char     numeraire[3];      /* stream item 12 */
    char     runLabel[33];      /* stream item 11: the project of the run, blank-stripped */
    CaptainCompute* pricer;     /* compute object of the position passes (step 12) */
    int32_t  changeMode;        /* step 18: the client's states are changes to the base values */
    char*    monteText;         /* step 22: the model text, NUL-terminated */
    int32_t  monteTextLength;
    NameInfo* monteVars;        /* step 22: the extra simulation variables */
    int32_t  monteVarCount;
    double*  monteRows;         /* step 22: m data rows of n + K + 1 doubles */
    int32_t  monteRowCount;     /* rows received */
    MonteDriver* monte;         /* step 32, method 7: the Monte Carlo driver */
    QovStatus stateSetUp;       /* states-only run: status of the transformation-program set-up */
    QovStatus cubeWrite;        /* PRICE: a cube slice that could not be written, the Captain's vote at the last sync */
    struct QueryCubes* queryCubes; /* the query engine's view of the loaded cubes (query set-up), null without */
    struct CaptainCubes* cubeInfo; /* step 16: the stored cubes of the run, null before */
    QOVChar  codeGenFile[1024]; /* CODEGENFILENAME: the listing of the generated code (lead Captain), empty: none */
    char     codeGenNarrow[1024]; /* the same in the host's narrow encoding */
    struct PortfolioFilter* portFilter; /* the queries' portfolio filter (option -14), null before the first */
    int32_t  portFilterMode;    /* 1 the procedure's filter, 2 a query's */
    uint8_t* currency;          /* step 5 of a run with work files: the Captain's currency record, null before */
    struct QOVPosData*
        posData; /* where the position rows keep their instrument number and quadratic flag, null before */
};

/* The message to the node's journal and to the host's, for failures nobody else reports. */
void nodeError(NodeState* ns, const QOVChar* fmt, ...);

/* Zero-filled block of the node pool (0x803FC002 for the caller when null). */
void* ostrelAlloc(NodeState* ns, uint64_t bytes);
/* The node's block to the pool again (null accepted). */
void ostrelFree(NodeState* ns, void* block);

/* The cube records the node holds: 0 before it has any, else the run's cube count (at least 1). */
int32_t ostrelCubeTotal(const NodeState* ns);
/*
** Fresh room for the delta-normal parameters of n factors, the steps and
** multipliers only when vectors is set: the old blocks go back to the pool
** and held is cleared. False when the packed matrix would pass INT32_MAX
** doubles (the cube file's count word) or a block is missing; the node
** then keeps none of the blocks.
*/
bool dnParametersMakeRoom(NodeState* ns, DnParameters& p, int32_t n, bool vectors);

/* ======================================================= Name-info records */

/* The General reads count records from the client (character and int32 maps). */
QovStatus ostrel_gridReadNameInfo(GeneralNode* g, NameInfo* a, int32_t count);
/* The General writes count records to the client. */
QovStatus ostrel_gridWriteNameInfo(GeneralNode* g, const NameInfo* a, int32_t count);
/* Broadcast count records from root; receivers take text blocks from pool. */
QovStatus ostrel_bcastNameInfo(QOVPool* pool, NameInfo* a, int32_t count, int32_t root, QovGridHandle comm,
                               int32_t rank);
QovStatus ostrel_sendNameInfo(const NameInfo* a, int32_t count, int32_t dest, int32_t tag, QovGridHandle comm);
QovStatus ostrel_recvNameInfo(QOVPool* pool, NameInfo* a, int32_t count, int32_t source, int32_t tag,
                              QovGridHandle comm, QovGridRecvStatus* status);

/* ==================================================== The message layer */

/* Bytes of count elements of type: 1, 4 or 8 per element; -1 for another type. */
int64_t get_MPI_Length(int64_t count, QovGridHandle type);

/*
** Send, receive and broadcast count elements of type in pieces of at most
** 2147483647 / element size elements. A count of 0 does nothing. The first
** failing piece's status is returned; send and receive still move every
** piece, a broadcast stops at its first failure.
*/
QovStatus ostrel_MPI_Send(const void* buf, int64_t count, QovGridHandle type, int32_t dest,
                          int32_t tag, QovGridHandle comm);
QovStatus ostrel_MPI_Recv(void* buf, int64_t count, QovGridHandle type, int32_t source,
                          int32_t tag, QovGridHandle comm, QovGridRecvStatus* status);
QovStatus ostrel_MPI_Bcast(void* buf, int64_t count, QovGridHandle type, int32_t root,
                           QovGridHandle comm);
/* Reductions; on the one-process Captains' communicator the send buffer is copied. */
QovStatus ostrel_MPI_Reduce(const void* send, void* recv, int32_t count, QovGridHandle type,
                            QovGridHandle op, int32_t root, QovGridHandle comm);
QovStatus ostrel_MPI_Reduce_InPlace(void* buf, int32_t count, QovGridHandle type,
                                    QovGridHandle op, int32_t root, QovGridHandle comm);
QovStatus ostrel_MPI_Allreduce(const void* send, void* recv, int32_t count, QovGridHandle type,
                               QovGridHandle op, QovGridHandle comm);
QovStatus ostrel_MPI_Allgather(const void* send, int32_t scount, QovGridHandle stype, void* recv,
                               int32_t rcount, QovGridHandle rtype, QovGridHandle comm);
/* Ends the job (one process: the other side wakes and both mains resume). Does not return. */
[[noreturn]] void ostrel_MPI_Abort(QovGridHandle comm, int32_t code);

/* Vote: every node passes 0 or its status, every node gets the same sum. */
int32_t ostrelCapAndGenSync(int32_t rank, int32_t value);
/* The same vote taking the largest value: a count every node shares. */
int32_t ostrelAllNodesMax(int32_t rank, int32_t value);
/* The Captains' communicator (collective: every node calls it). */
QovGridHandle createWorkerComm(void);

/*
** One transfer of count elements where the caller may have no buffer:
** dest -1 is a broadcast from root; else root sends to dest and dest
** receives. Without a buffer the sender's bytes still move whole, in the
** sender's pieces, into a block outside the node pool (0x84BFF806); when
** even that block cannot be had the job is aborted. A failure becomes
** 0x84BFFB2D; *status keeps its first non-zero value.
*/
void qovrSendRecvBcast(void* buf, int64_t count, QovGridHandle type, int32_t root, int32_t dest,
                       QovGridHandle comm, int32_t rank, QovStatus* status);

/*
** Read bytes from the client converted by map (null: raw). No buffer: the
** bytes are drained in 2048-byte pieces, 0x84BFF806. A failed read is
** 0x84BFFB2E. No channel or 0 bytes: 0.
*/
QovStatus QOVReadFromClient(QovGridChannel* ch, void* buf, int64_t bytes, const uint32_t* map);
/* Write bytes to the client, raw. */
QovStatus QOVWriteToClient(QovGridChannel* ch, const void* buf, int64_t bytes);

/* Wait on n host events through the thread record (null: the current one). */
QovStatus qovWait(QOVThread* self, int32_t n, QOVEvent** events, int32_t* outIndex, int32_t flag,
                  int64_t timeoutMs);

/* Small typed helpers of the steps (int32 on the communicator of all nodes, tag 0). */
QovStatus ostrelBcastInt(int32_t* v, int32_t root);
QovStatus ostrelSendInt(int32_t v, int32_t dest);
QovStatus ostrelRecvInt(int32_t* v, int32_t source);
QovStatus ostrelReadInt(GeneralNode* g, int32_t* v);
QovStatus ostrelWriteInt(NodeState* ns, int32_t v);

/* ================================================ One-process mode */

/* True when this process runs the General and its Captain on two threads. */
bool ostrelSoloMode(void);
/*
** The Captain main's first question: does it run as the one-process
** Captain, the table being the one-process back end's with its hand-over
** block, and the kernel able to end a side blocked in a transfer (its
** guarded call)? Otherwise the Captain runs its body unguarded.
*/
bool soloContextIsSetup(void);
/*
** General's end of a one-process run: post its give-up events, wait for
** the Captain thread, then end the process-wide services.
*/
void waitForGridMainThread(void);

/* ========================================================= Protocol trace */

/*
** When the setting "OSENV.OSTREL_PROTOCOL_TRACE" names a directory, every
** node writes one line per transfer to trace_<rank>.txt there: step,
** operation, peer, element count, type. Both mains open it; the clean-up
** closes it.
*/
void ostrelTraceOpen(int32_t rank);
void ostrelTraceClose(void);
void ostrelTraceStep(int32_t step);

/* ======================================================= Sync points */

/* Word of a status (0 8806, no memory 8810, end of data 8912, else 8807) and back. */
int32_t ostrelStatusWord(QovStatus st);
QovStatus ostrelWordStatus(int32_t word);

/*
** General's side of a sync point: one word from each Captain in rank order
** and the General's own status; the first failure is the verdict, which is
** broadcast. A word outside the table counts as 8807.
*/
QovStatus genSyncPoint(GeneralNode* g, QovStatus own);
/* A Captain learns whether the General goes on (one word from the General). */
QovStatus capIsGenContinuing(void);

/* ======================================================== Journal relay */

/* Ship the pending lines of j to the General, or to the client channel. 0, or -1 when refused. */
int32_t jnltogen(QOVJournal* j, int32_t level);
int32_t jnlgentoclient(QOVJournal* j, int32_t level, QovGridChannel* ch);
/*
** General side of the relay: the Captains asked (all or the active ones), then its own journal.
** 0; QOV_S_BADARG when a Captain answered out of step; -1 when the General's own lines could
** not go (the Captains have their acknowledgement then).
*/
QovStatus journalsToClientActive(GeneralNode* g, int32_t generalOnly, int32_t activeOnly);
QovStatus journalsToClient(GeneralNode* g, int32_t generalOnly);
/*
** Captain side used after passes and at the end of the run: with node
** journals the task, error and pricing-thread journals, then the threads'
** trace journals. destroyAfter is not taken: a thread's journal lives as
** long as its pool, which writes into it.
*/
void traceJnlsToGeneral(CaptainNode* c, int32_t withNodeJournals, int32_t destroyAfter);
/* Ship the pricing threads' journals (threadJournals) and trace journals (traces) of c's compute object, thread by thread. */
void threadJnlsToGeneral(CaptainNode* c, bool threadJournals, bool traces);

/* ========================================================== File relay */

/* Request kinds of the General's own files that are one-shot requests of the options. */
inline constexpr int32_t OSTREL_FILE_CODEGEN2 = 0x80000;   /* run flags 0x80000 */
inline constexpr int32_t OSTREL_FILE_DISTORTION = 128;     /* mode flags 0x80 */
inline constexpr int32_t OSTREL_FILE_USERSTATS = 1024;     /* mode flags 0x400 */

/*
** The base Captain's file to the General (only with run flags 0x2): after
** the go byte 8808 and pieces of at most 1024 bytes ended by a length
** below 1 (-1 after a read failure); 8912 when the file cannot be opened
** and answerWhenMissing is set, else 8807. path null: no file.
*/
QovStatus capSendFileToGen(CaptainNode* c, const QOVChar* path, int32_t answerWhenMissing);
/* The General passes the base Captain's file on to the client (only with run flags 0x2). */
QovStatus genPassFileFromCapToClient(GeneralNode* g);
/* A file of the General to the client; a one-shot kind is sent once, when its bit is set. */
QovStatus genSendFileToClient(GeneralNode* g, const QOVChar* path, int64_t len, int32_t kind);

/* ====================================================== Cube information */

/* The number of levels of every cross-classification variable to the client, in order (no status word). */
QovStatus GeneralSendClassInfo(GeneralNode* g);

/*
** Register the values of the cross-classification variables in one
** position row of length bytes (General, step 12): each distinct value is
** one level of its variable. 0, or 0x803FC002 when it cannot be kept.
*/
QovStatus genClassLevelsAdd(GeneralNode* g, const uint8_t* row, int32_t length);
/* Forget the registered values (the General's clean-up). */
void genClassLevelsFree(GeneralNode* g);

/* ========================================================== User files */

/*
** The user-file list of steps 8 and 9 from the client (General) and from
** the General (Captain): the count, the names, the destination (null when
** absent) and the mode (0 undecided, 1 replicated, 2 shared), each text
** NUL-terminated in its own block of the node pool. A name holding '/',
** "..", a control or NUL byte, or one whose path in the destination does
** not fit 512 bytes, fails the list's first sync (General) or second sync
** (Captain) on every node. An output may be null; what is not handed out
** is freed. 0x84BFF90E when a sync reported a failure.
*/
QovStatus GeneralReceiveUserFileList(GeneralNode* g, int32_t* count, char*** names, char** dest, int32_t* mode);
QovStatus CpnReceiveUserFileList(CaptainNode* c, int32_t* count, char*** names, char** dest, int32_t* mode);
/*
** Step 8: the list, then the files copied to the destination of every
** Captain (replicated) or written by the first active Captain and seen by
** every one (shared, at least 5 s); a failure deletes what was written.
*/
QovStatus GeneralReceiveUserFiles(GeneralNode* g);
QovStatus CpnReceiveUserFiles(CaptainNode* c);
/*
** Step 9: the listed files deleted, then the destination folder removed
** (when empty) by the Captains that made it, unless the client keeps it.
*/
QovStatus GeneralRemoveUserFiles(GeneralNode* g);
QovStatus CpnRemoveUserFiles(CaptainNode* c);

/* ====================================================== Step dispatch */

QovStatus GeneralTask(GeneralNode* g, uint32_t step);
QovStatus CaptainTask(CaptainNode* c, uint32_t step);

/*
** Captain r's share of total market states: all of them from state 1 when
** every Captain holds every state, otherwise an even split over the active
** Captains in slot order, the first ones one more, first-state numbers
** running from 1; none for an inactive Captain. first may be null.
*/
void ostrelStateShare(const GeneralNode* g, int32_t r, int32_t total, int32_t* count, int32_t* first);

/*
** Captain r's shares of total states and of secondTotal, sent to it as a
** Captain takes them: the count, the second count, the first state. The
** two counts come back in count and second.
*/
void ostrelSendStateShare(const GeneralNode* g, int32_t r, int32_t total, int32_t secondTotal, int32_t* count,
                          int32_t* second);

/* Step 16 on the General: the cube information of a run on stored cubes, from the client to every node. */
QovStatus GeneralSendCubeInfo(GeneralNode* g);

/* Step 0 halves. */
QovStatus genOptions(GeneralNode* g);
QovStatus cpnOptions(CaptainNode* c);

/*
** From the Captain's first n active-Captain flags (c->activeMap, nonzero =
** active): the ranks of the active Captains in ascending order
** (c->activeList), their count, the first of them, and this Captain's slot
** among them with its active switch (slot -1 and inactive when it is none
** of them). Nothing is listed without the map or the list.
*/
void ProcessActiveCpnMap(CaptainNode* c, int32_t n);

/* Clean-up of the two roles; a second call finds nothing and does nothing. */
void CleanupGeneral(GeneralNode** g);
void CleanupCaptain(CaptainNode** c);
/* the Captain's per-thread diagnostic logs after its instance update, when the run switched them on */
void CaptainDebugThreadSetup(CaptainNode* c);
/* The node's scenario-transfer trace, when the run asks for it: on the General at its options, on a Captain at its instance update. */
void NodeDebugScenTransSetup(NodeState* ns, int32_t general);
void CaptainDebugScenTransSetup(CaptainNode* c);

/* Lists of output variables for the statistics. */
struct OutVarLists {
    NameInfo* statVars;         /* statistic variables */
    int32_t   statVarCount;
    NameInfo* statCols;         /* statistic columns: the statistic variables, then the 0x21000 ones */
    int32_t   statColCount;     /* the 0x21000 ones only (0: no column list) */
    NameInfo* plainVars;        /* plain variables */
    int32_t   plainVarCount;
    int32_t   kindOne;          /* some variable has kind 1 */
};

/*
** Split count output variables by their flags word (attribute 4):
** excluded 0x10000000; plain without 0x8000000, 0x8000 and 0x10000000;
** the others bear statistics. firstSetting (cube 0, stream item 2) between
** the negatives and 68, not 0: every statistic-bearing variable is a
** statistic variable, those without 0x4000000 first. Otherwise the ones
** without 0x21000 are, and the column list holds them and then the others.
** Each variable's fifth attribute becomes its position. 0x803FC002 when a
** list cannot be had.
*/
QovStatus ProcessOutVars(QOVPool* pool, NameInfo* vars, int32_t count, int32_t firstSetting, OutVarLists* out);

/* ======================================== Node services for pricing and statistics */

/*
** Load the method extension "sefrane" and create its instance, once per
** node: the instance gets the node's task journal and its runtime the
** node; a node that holds both environment images of step 7 imports them;
** the run label names the current project. 0x803FC009 with a message when
** the extension, its instance or the static data cannot be had.
*/
QovStatus GenLoadQovrskUtil(NodeState* ns);
/*
** STRESS, after the descriptions (before: their status on this node): the
** scenario records of the cubes' stored result sets, counted and sent by
** the first active Captain and made by the General's method runtime (each
** side's runtime keeps them in its scenario list); the later cubes of a
** group are merged into its first. Every node votes at the end: a node's
** failure (the descriptions', the records', an answer unlike the count)
** gives every node the controlled stop 0x84BFF90E.
*/
QovStatus genStressScenarios(GeneralNode* g, QovStatus before = QOV_OK);
QovStatus cpnStressScenarios(CaptainNode* c, QovStatus before = QOV_OK);
/*
** The project's initialisation blocks on the Captain's pricing threads
** before a query, when the Captain takes part and its cubes hold
** positions: 0, or 0x803FC009 after the threads' abort code (when one is
** set) and the task's status are journaled. The caller carries a failure
** to its step's vote, where every node learns it.
*/
QovStatus RunProjectInit(CaptainNode* c);
/*
** Step 7 on a Captain after the environment's import: the run's project by
** its label, the project's numeraire, the run date (options byte 104) and
** the evaluation date when the options give one.
*/
void CaptainRunEnvironment(CaptainNode* c);

/* 1 when the statistics are computed on the General: the Captain's record decides, else the General's, else fallback. */
/*
** Before a query: the General loads the method extension and its instance
** (GenLoadQovrskUtil) and the host utility extension; both roles load the
** method compiler. A failed load of either extension is journalled as
** message 3 (for "QOVCMP") and gives 0x803FC009. The statistics record
** then gets its per-cube base-cell flags once, zero-filled (0x803FC002 when
** they cannot be had).
*/
QovStatus InitStatsStructForQuery(NodeState* ns);
int32_t CalcStatsOnGen(const GeneralNode* g, const CaptainNode* c, int32_t fallback);

/* The initial image of a position's data vector and its character-variable descriptors (56 bytes each). */
struct OstrelPosImage {
    uint8_t* buffer;            /* length bytes: blanks, missing values and array counts */
    int32_t  length;
    uint64_t (*descriptors)[7]; /* one per character variable: length, length, address, zeros */
    int32_t  charCount;
    int32_t  arrayCount;
};

/*
** Build the image of count variables (kind 0 character, 2 array, any other
** numeric) into length bytes from the node pool. An array shorter than 8
** bytes, or a variable past the end, is refused (0x803FC009); no memory
** 0x803FC002.
*/
QovStatus SetupPosInitBuffer(NodeState* ns, const NameInfo* vars, int32_t count, int32_t length, OstrelPosImage* out);

/* ======================================================= Node work files */

inline constexpr int32_t OSTREL_WORK_KINDS = 9;
inline constexpr int32_t OSTREL_WORK_NAME_MAX = 512;   /* wide characters of a work-file name */
/* Stems of the work files by kind: levmap, price, mstore, dstore, mktsts, pos, result, bench, params. */
extern const char* const CAPT_FILENAMES[OSTREL_WORK_KINDS];
/* The General's stems: only mstore and bench are its own; the others are "<none>". */
extern const char* const GEN_FILENAMES[OSTREL_WORK_KINDS];

/*
** The name of a work file: prefix, then "_%hc%06d_%010d_%hs" with the role
** letter (G, C), the node number, the run identifier (process id XOR
** clock / 1000; on the General process id 1 counts as 0) and the stem of
** the kind. out holds OSTREL_WORK_NAME_MAX + 1 characters; the length, or
** -1 for a kind outside the tables or a prefix that leaves no room.
*/
int64_t workFileName(const char* prefix, int32_t prefixLen, bool general, int32_t node, int64_t clockMs,
                     int64_t pid, int32_t kind, QOVChar* out);

/*
** Open a work file for output through ioe: created new with mode 0600, an
** existing file or a link of that name refused. Writes "Failed to open the
** file '%.*S'." to j and gives null on failure.
*/
QovIoeFile* openfileOutput(QovIoeExt* ioe, const char* prefix, int32_t prefixLen, QOVJournal* j, int32_t kind,
                           bool general, int32_t node);

/* The node's work-file table: one open file per kind, made on first use (null without memory). */
QovIoeFile** workFileTable(NodeState* ns);
/* Close every work file of the table, and with remove delete it too (a failed pass leaves none). */
void closeWorkFiles(NodeState* ns, bool remove);

/*
** The guard of the work files against an end signal (SIGTERM, SIGINT,
** SIGHUP: a grid job ended from outside): once armed, the files
** openfileOutput opens are removed by the signal's handler until
** keepWorkFiles (the normal end) or their removal.
*/
void armWorkFileGuard();
void guardWorkFile(const QOVChar* name, int64_t len);
void forgetWorkFile(const QOVChar* name, int64_t len);
void keepWorkFiles();

/* Megabyte figures of a file system (bytes >> 20) and its use in percent. */
struct FileSystemUse {
    uint64_t capacityMb;
    uint64_t availableMb;
    uint64_t usedMb;
    int32_t utilPct;
};
/* The figures from block size and block counts; no room left (or none at all) is 100 percent. */
FileSystemUse fileSystemUse(uint64_t blockSize, uint64_t blocks, uint64_t freeBlocks);
/*
** The FILESYSTEM-INFO line of a work file opened for loading (second flags
** 0x800, not GENERIC): with the node name, or without one in one-process
** mode; a failed query writes 0x803FC009 with the path.
*/
void fileSystemReport(NodeState* ns, const char* path, const char* nodeName);

/*
** Check the node's utility-file location: in grid mode the configured
** directory is probed; then a fresh utility file is made, opened for
** output, probed and deleted. The failing status, with its message.
*/
QovStatus checkUtilIOErr(NodeState* ns);

/*
** Probe a work-file path after a failed or suspicious open: a directory
** (kind's low byte nonzero) is probed as one; otherwise the directory part
** is probed and then the path itself. Every failed probe is journalled
** (task journal, else the error journal) with the host name and the path,
** hidden under GENERIC. A narrow path is converted with the node's
** transcoder (no conversion: 0x803FC009); length 0 gives 0.
*/
QovStatus CheckIOErr(NodeState* ns, const char* path, int32_t length, int32_t kind);
QovStatus CheckIOErrQOV(NodeState* ns, const QOVChar* path, int32_t length, int32_t kind);
/*
** The same probe without a node record, for the pricing and data-set code
** after a utility file failed to open: the failure is examined and journalled
** to j (no masking of the path, no probe-detail notes). readOnly non-zero
** probes as a run that only reads; null probes as one that writes. Callers
** return 0x803FC009 themselves.
*/
QovStatus QovTwvCheckIOErrQOV(QovIoeExt* ioe, QOVJournal* j, const QOVChar* path, int32_t length, int32_t kind,
                              const uint8_t* readOnly);

/* A failed disk-cache allocation (result 0 none, -2 no space, -1 file not opened, else no memory). */
void reportAllocWithDiskCacheError(int32_t result, QOVJournal* j, int32_t cacheKind, const char* path);

/*
** The grid job identifier: the fifth argument of this process's command
** line, read through the node's file service, cut to cap - 1 bytes, into
** out. 0x803FC009 with fewer than five arguments or a failed read; a
** command file the service finds locked gives "unknown"; another failed
** open gives its status.
*/
QovStatus getJobIdFromCmdLine(NodeState* ns, char* out, int32_t cap);

/* Next active Captain after rank r (the number of Captains when none). */
int32_t NextActiveCapn(const int32_t* active, int32_t captains, int32_t r);

/*
** The perturbation methods address a position record whose variables
** follow each other in description order, a text padded to 8 bytes. True
** when every description's offset is that one.
*/
bool perturbableLayout(const NameInfo* vars, int32_t count);
