/*
** The procedure state record RGRDStr: everything one run of the client
** procedure knows, passed first to nearly every operation of the client.
** The procedure entry keeps it in its own frame, zero-filled; members are
** in the order of their groups, sub-records embedded by value unless a
** member is a pointer. Sub-records list the members that their users name;
** each owner adds what it needs inside its own sub-record.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "calendar.h"
#include "client/cube/twvcubestate.h"
#include "client/grid/twvgridstate.h"
#include "client/grid/twvinputdsrec.h"
#include "client/query/twvqrystate.h"
#include "grid/control/ostreltypes.h"
#include "qov/extension.h"
#include "qov/grid.h"
#include "qov/kernel.h"
#include "qov/parser.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "qov/ext/qoveitem.h"
#include "twvrecords.h"

struct RGRDStr;
struct TwvCubeTableList;
struct TwvCubeTableReq;
struct TwvRebalance;
struct TwvQueryLoopState;
struct ScenarioState;
struct TwvCptyState;
struct TwvMitState;
struct TwvVzqReg;
struct TwvLibUpdateList;

/* The record keeps this size; members grow into its spare area. */
inline constexpr size_t RGRD_RECORD_BYTES = 31408;

/* Sentinels of the worker memory limit (passed on unchanged). */
inline constexpr int32_t RGRD_MEMLIMIT_ZERO  = -987654320;  /* given as 0 */
inline constexpr int32_t RGRD_MEMLIMIT_UNSET = -987654321;  /* not given */

/* Sizes of the start-up buffers taken from the procedure pool. */
inline constexpr size_t RGRD_WORK_BUFFER_BYTES   = 512;
inline constexpr size_t RGRD_HORIZON_SET_BYTES   = 200;
inline constexpr size_t RGRD_MARKET_DESC_BYTES   = 96;
inline constexpr size_t RGRD_STORE_PATH_BYTES    = 1024;
inline constexpr size_t RGRD_CUBE_LABEL_CHARS    = 256;

/* ------------------------------------------------------- Input data for the grid */

struct RgrdPositionData {
    int32_t  numericCount;        /* numeric position variables */
    int32_t  charCount;           /* character position variables */
    char**   names;               /* variable names */
    int32_t* types;               /* variable types */
    int32_t* lengths;             /* variable lengths */
    double*  numericRow;          /* numeric row buffer */
    char*    charRow;             /* character row buffer */
    int32_t  numericRowBytes;     /* bytes of the numeric row buffer */
    int32_t  charRowBytes;        /* bytes of the character row buffer */
};

struct RgrdPriceStmtValues {
    int32_t       gridPathLength; /* length of the grid-file path */
    int32_t       portfolioCount; /* names of "PORTFOLIO" */
    char**        portfolioName;  /* the "PORTFOLIO" names */
    char*         portfolioLibref;/* 8-character library of the portfolio ("_PORTRD_" when assigned) */
    QovpTableRef* instData;       /* the "INSTDATA" table request */
};

struct RgrdTableRequest {
    QovpTableRef* ref;            /* the table reference of the statement, or null */
    void*         table;          /* the open table, or null */
};

struct RgrdInstValTable {
    uint8_t  open;                /* the instrument-values table is open */
    uint8_t  reserved[3];
    int32_t  mode;                /* 1 grid, 2 single machine */
    int64_t  positionsSent;       /* counter of the position sender */
};

struct RgrdInputPrices {
    RgrdTableRequest request;     /* the INPUT statement's price table */
    int32_t          varCount;    /* its variables */
};

struct RgrdMitigationData {
    RgrdTableRequest request;     /* "MITDATA" */
    int32_t          varCount;    /* variables of the mitigation table */
    void*            outVars;     /* mitigation output-variable list */
};

struct RgrdBenchmarks {
    void*   head;                 /* BENCHMARKS list head (TwvBenchEntry) */
    int32_t count;                /* entries */
    int32_t flags;                /* flags of the statement */
    void*   nameInfo;             /* name information of the benchmark variables */
    void*   tail;                 /* last entry */
    int32_t loadable;             /* entries loaded on the grid, also the next index */
    int32_t resultColumns;        /* the grid's result layout: columns */
    NameInfo* resultDescs;        /* their descriptions */
    uint32_t* resultMap;          /* columns + 1 type-map entries */
    int64_t resultRowLength;      /* bytes of a result row */
    uint8_t* resultBlock;         /* the benchmark block of the last statistics key set (procedure pool), null before the first */
    int64_t resultBlockBytes;     /* its room */
};

struct RgrdPmxTables {
    void*   head;                 /* the distinct tables (PmxTableRef), newest first */
    int32_t count;                /* entries */
    int32_t loadable;             /* loadable entries */
    void*   keyTable;             /* key (libref and member, 40 bytes) to its table */
    void*   nameTable;            /* parameter name (32 bytes) to the table serving it */
    void*   envBindings;          /* the environment's bindings (PmxEntry) */
    int32_t envCount;
    int32_t reserved;
    void*   listTable;            /* the LIST_TABLE= table while it is read */
};

struct RgrdCounterpartyData {
    RgrdTableRequest request;     /* "CPTYDATA" */
    int32_t          varCount;    /* variables of the counterparty table */
    void*            outVars;     /* counterparty output-variable list */
};

struct RgrdCovarianceData {
    RgrdTableRequest request;     /* "COVDATA" */
    void*            monteVars;   /* Monte Carlo variables sent to the grid */
    void*            monteHash;   /* their names, case-insensitive */
};

/* --------------------------------------------- Run status, stores and statement texts */

struct RgrdStorePaths {
    char    project[RGRD_STORE_PATH_BYTES];          /* project store */
    char    projectOverride[RGRD_STORE_PATH_BYTES];  /* "_tavrel_proj_ovr.qoveitem" */
    char    data[RGRD_STORE_PATH_BYTES];             /* data store */
    char    monte[RGRD_STORE_PATH_BYTES];            /* Monte Carlo store */
    char    monteOverride[RGRD_STORE_PATH_BYTES];    /* "_tavrel_monte.qoveitem" */
    QOVChar* projectWide;                            /* wide copy of the project path (1024 characters) */
    QOVChar* dataWide;                               /* wide copy of the data path (1024 characters) */
};

struct RgrdStmtTexts {
    char*   cubeName;             /* "CUBENAME" ("CUBE"), or null */
    char*   cubeLabel;            /* "CUBELABEL", or null */
    double  cubeDateTime;         /* missing when not given */
    double  alertDateTime;        /* missing when not given */
    double  expireDateTime;       /* missing when not given */
    char*   perfRootNode;         /* root node of the PERFORMANCE statement */
    char*   codegenFile[6];       /* CODEGENFILENAME, 2, 3, 4, 5 and CHECK_GRIDIO_FILENAME */
};

/* -------------------------------------------- Class variables, schemas, hierarchies */

struct RgrdSchemaInfo {
    void*   head;                 /* SCHEMA statements */
    void*   tail;
    int32_t count;                /* schemas */
    int32_t sent;                 /* schemas sent */
    int32_t schemaVarCount;       /* "SCHEMAVARS" names */
    char**  schemaVars;
    uint8_t joinedCubeSchemas;    /* the schemas were read from a joined cube outside a JOIN run */
    uint8_t manifest;             /* UPDATECUBE: the schemas' files come from the MANIFEST= table */
    uint8_t reserved[2];
    int32_t foreignKeyCount;      /* the grid's foreign keys */
    void*   foreignKeys;          /* TwvForeignKey records, each pointing to the next */
    uint8_t* keyRow;              /* one row of key values */
    int64_t keyRowSize;
};

struct RgrdClassVars {
    int32_t   keyCount;           /* key variables: the cross-class variables, then the schemas' foreign keys */
    NameInfo* keyNameInfo;        /* their name-information records */
    double*   valueArray;         /* query loop: one 8-byte value per class variable */
    char*     valueText;          /* query loop: every class variable's value side by side (numeric ones 8 bytes) */
    int32_t   valueTextLength;    /* bytes of valueText */
    int32_t   crossCount;         /* cross-class variables */
    int32_t   selectedCount;      /* selected among them (or among the key variables) */
    int32_t*  selection;          /* selection index array */
    TwvCrossClassVar** crossVars; /* cross-class variable records */
    void*     crossNameInfo;      /* name-information copies sent with the positions */
};

/* --------------------------------------------------- Query, options, bookkeeping */

struct RgrdCubeDescStore {
    ExtensionRec* itemExt;        /* the item-store extension */
    void*         store;          /* the open descriptor store, or null */
    int32_t       nameLength;     /* length of the cube name */
    QOVChar*      name;           /* cube name, wide */
};

struct RgrdHorizons {
    int32_t* values;              /* horizon numbers, ascending, 1 to 32767 */
    int32_t  count;               /* horizons */
    char*    intervalText;        /* the horizon interval */
    char**   labels;              /* label texts ("NLDATES" in 10 characters) */
    double*  dates;               /* horizon dates */
    void*    setBuffer;           /* 200-byte horizon-set buffer */
    double   current;             /* the current horizon */
    IntervalDesc interval;        /* the interval horizon numbers count in */
    char*    baseDateText;        /* the run date, "NLDATES" in 18 characters */
    void*    baseWork;            /* 64-byte work block replaced with the base-date text */
};

struct RgrdQueryResults {
    void*        rowBuffer;       /* result row buffer */
    double*      baseCells;       /* base-cell values */
    int64_t      rows;            /* counter */
    void*        resultObject;    /* result object of the run, or null */
    void       (*resultRelease)(void** holder); /* its release entry, handed the holder's address */
    RgrdHorizons horizons;
};

struct RgrdMarketData {
    void*   marketDesc;           /* 96-byte market-data description */
    void*   marketTable;          /* market-data table */
    void*   currentDesc;          /* 96-byte current-data description */
    void*   statesTable;          /* states table */
    QovpTableRef* currentData;    /* the current-data table ("CURRENTDATA" or the project's entry 3) */
    void*   covHistory;           /* covariance-history descriptors */
    int32_t covHistoryCount;
};

/* ----------------------------------------------------------------- Output tables */

inline constexpr int32_t RGRD_OUTPUT_TABLES = 34;   /* output-table slots 0 to 33 */

struct RgrdOutputRequest {
    QovpTableRef* ref;            /* the table reference, or null */
    void*         table;          /* the open output table, or null */
    int32_t       mode;           /* output mode (OUTINSTVALS: 1 grid, 2 single machine) */
    int32_t       flags;          /* request flags */
};

struct RgrdOutputRequests {
    RgrdOutputRequest instVals;   /* OUTINSTVALS */
    RgrdOutputRequest simState;   /* OUTSIMSTATE */
    RgrdOutputRequest allScore;   /* OUTALLSCORE */
    RgrdOutputRequest allPrice;   /* OUTALLPRICE */
    RgrdOutputRequest states;     /* OUTSTATES */
    RgrdOutputRequest manifest;   /* OUTMANIFEST */
    RgrdOutputRequest allMit;     /* ALLMIT of the OUTPUT statement, flags: grid mark */
    RgrdOutputRequest msgDs;      /* MSGDS */
    RgrdOutputRequest cashFlow;   /* CASHFLOW of the OUTPUT statement in a PRICE run */
    RgrdOutputRequest cubePrint;  /* CUBEINFO OUT= */
    int32_t           cubePrintSwitch; /* CUBEINFO PRINT= */
    int32_t           cubePrintDetail; /* CUBEINFO detail mode (bit 0x1: top only) */
};

/* The scenario cash-flow options of the OUTPUT statement; the switches keep their state across RUN groups. */
struct RgrdScenCfOptions {
    uint8_t  enabled;             /* 1 from the procedure's start; the query-side load clears it */
    uint8_t  dateWindow;          /* CFDATES gave both dates */
    uint8_t  scenSwitch;          /* CFSCENNAME was given */
    uint8_t  baseCase;            /* CFSCENNAME=BASECASE */
    int32_t  legCount;            /* CASHFLOW_LEGS names of at most 32 characters */
    char**   legNames;
    double   start;               /* CFDATES, missing when not set */
    double   end;
    char*    scenName;            /* CFSCENNAME, trimmed */
    int32_t  horizonCount;        /* CFHORIZON */
    int32_t* horizons;
};

struct RgrdOutputOptions {
    TwvHierarchy* outputHierarchy; /* the hierarchy named by the OUTPUT statement */
    int32_t       horizonCount;   /* the OUTPUT statement's horizon list: horizons (0: every horizon) */
    double*       horizons;       /* ascending horizon numbers */
    int32_t       statementCount; /* OUTPUT statements of the current RUN group */
    int32_t       scenarioNameCount; /* SCENARIO_NAMES: -1 after _RESET_ */
    int32_t       resultSetHorizonCount; /* HORIZON RESULTSET= */
    int32_t*      resultSetHorizons;     /* ascending, from the host memory pool */
    RgrdScenCfOptions scenCf;
};

struct RgrdSimStatOptions {
    TwvTransposeStats transposeStats; /* TRANSPOSE statistics selection */
    int32_t transposeRequested;   /* transposed statistics were requested */
    int32_t transposeVarCount;    /* V: variables of the transposed table */
    char  (*transposeVarNames)[33]; /* their names, NUL-padded */
    int32_t* transposeVarPos;     /* per output variable its 1-based position among them, 0 absent */
    int32_t transposeHorizonCount; /* H: horizons of the transposed table */
    int32_t* transposeHorizons;   /* their horizon numbers, in order */
    int32_t* transposeHorizonPos; /* per horizon number 1..T its 1-based position, 0 absent */
};

struct RgrdScenSelection {
    void*   active;               /* active scenario list */
    void*   deleted;              /* deleted scenario list */
    int32_t first;                /* set to -1 with a scenario-analysis table */
    int32_t step;                 /* set to 1 with a scenario-analysis table */
};

struct RgrdTmxBalance {
    int32_t pending;              /* balance outputs pending */
};

struct RgrdScenOutput {
    uint8_t outputSwitch;         /* scenario output on */
    uint8_t reserved[7];
    RgrdOutputRequest request;    /* scenario output request */
    QovpTableRef* analysisTable;  /* the run's scenario-analysis table */
};

/* --------------------------------------------------------- Environment and dates */

struct RgrdBaseDates {
    double base;                  /* base date */
    double valuation;             /* valuation date */
};

/* ------------------------------------------------------------ Cube information */

struct RgrdCubeInfo {
    int32_t horizonCount;         /* horizons of the cube */
    int32_t levelCount;           /* class-variable levels */
    int32_t cubeKind;             /* cube kind recorded with the cube */
    char*   analysisName;         /* analysis name */
};

/* The run's cache switches: PRICE_CACHE= and CACHE= set them, and so do a result set and a join. */
struct RgrdCacheFlags {
    uint8_t states;               /* state-cache mark of "CACHE" */
    uint8_t positions;            /* position-cache mark of "PRICE_CACHE" */
};

struct RgrdCubeHeader {
    int32_t  version;             /* 113 */
    int32_t  stateGenMethod;      /* state-generation method (analysis item after the options) */
    double   cubeDateTime;
    double   alertDateTime;
    double   expireDateTime;
    char     label[RGRD_CUBE_LABEL_CHARS + 1];   /* "CUBELABEL", at most 256 characters */
    char*    shortName;           /* cube name without directory and extension */
    RgrdTableRequest histDatesTable;     /* "SIMDATES" */
    double*          histDates;          /* its dates by slot, (time - 1) x replications + replication - 1 */
    RgrdCacheFlags   cacheFlags;
    RgrdTableRequest horizonLabelsTable; /* horizon-labels table */
    struct PmxEntry* pmxEntries;  /* the parameter-matrix tables the cube is priced with, one per table and name */
    int32_t          pmxCount;
};

struct RgrdCubeLevels {
    int32_t kind;                 /* first field: 2 for a stress cube's levels */
    int32_t count;
    void*   entries;
};

/* ---------------------------------------------- Interactive session, filters, grid */

struct RgrdFilters {
    void*         identity;       /* identity filter */
    QovpStmtNode* portfolioStmt;  /* last PORTFILTER/PORTDETAILSFILTER/DETAILSFILTER */
    QovpStmtNode* dupCheckStmt;   /* last FILTERDUPCHK */
    int32_t       count;          /* filter count */
    int32_t       procFilter;     /* pending procedure filter, above 0 while pending */
    void*         basePerts;      /* base perturbations */
};

struct RgrdPositionCounts {
    int64_t positions;            /* positions reported */
    void*   table;                /* position-count table */
};

struct RgrdGridSetup {
    void*         machines;       /* machine lists */
    QovpTableRef* nodeTable;      /* NODEINFO node table */
    char*         nodeInfoRootNode; /* NODEINFO root node */
    uint8_t       rootNodeGiven;  /* a root node was named */
    uint8_t       perfStmtSeen;   /* a PERFORMANCE statement was handled */
    uint8_t       reserved[2];
    int32_t       workerCount;    /* workers */
    QOVChar**     workers;        /* worker names, null-terminated array */
    QOVChar**     rebalanceWorkers;     /* REBALANCE copy of the worker names */
    int32_t       rebalanceWorkerCount;
    void*         userFiles;      /* user-file list */
};

struct RgrdQueryOptions {
    TwvComputedCol* computedHead; /* computed columns */
    TwvComputedCol* computedTail;
    int32_t computedCount;
    int32_t computedColumnResets;
    int32_t computedPrepared;     /* columns prepared for the query loop; reset by each new column */
    QovpStmtNode* scenAnalysisData; /* the SCENARIOANALYSISDATA request */
};

struct RgrdOverrideValues {
    uint8_t hdfsCube;             /* "HDFS_CUBE" */
    uint8_t reserved[3];
    int32_t hdfsCubeCopies;       /* "HDFS_CUBE_COPIES=" n, stored n + 1 */
    int32_t nodes;                /* "NODES=" */
    int32_t threads;              /* "NTHREADS=" */
    int32_t priceBy;              /* "PRICEBY=": 1 STATES, 3 POSITIONS */
    int32_t memCap;               /* "CAP_MEM_MAX=" */
    int32_t baseCell;             /* "BASECELL" */
};

/* ------------------------------------------- Results cube, scenarios, run options */

struct RgrdCubeLevelTables {
    int32_t horizonCount;
    int32_t scenarioCount;
    void*   horizonLevels;
    void*   scenarioLevels;
    /* a joined cube's sub-cube records are gridClient.items.subCubes */
};

struct RgrdResultsCube {
    void* cube;                   /* the results cube */
    char* name;                   /* results cube name */
    char* scenStorePath;          /* path of the scenario result store */
    TwvResultSet* resultSet;      /* the CUBE statement's result set */
    char* descriptorPath;         /* its "DESCRIPTOR" */
    RgrdCubeDescStore descStore;  /* the results cube's descriptor store */
    char  gridFilePath[513];      /* its "FILESPREFIX" */
    int32_t storedCount;          /* result sets the read cube's RESULTS holds */
    TwvCubeDesc desc;             /* the results cube's descriptor record (path, marks) while it is made */
    int32_t complete;             /* 1 once the grid wrote it and its descriptor is finished */
};

/* The economic-data table, and the library moves of UPDATELIB=. */
struct RgrdInputTable {
    InputTableRef ref;            /* the economic-data table ("HIST_ECON_DATA"); first */
    int32_t engineFlags;          /* its engine flags */
    TwvLibUpdateList* updateLibArg; /* the libraries UPDATELIB= moved, or null before it was applied */
};

struct RgrdTraceSettings {
    uint8_t  on;                  /* a TRACE statement was handled */
    uint8_t  reserved[3];
    int32_t  level;               /* 0 statements, 1 operations */
    int32_t  node;                /* -1 all */
    int32_t  maxPrint;            /* -1 unlimited */
    int32_t  subordinate;         /* subordinate-methods switch */
    int32_t  methodCount;
    char**   methods;             /* method names */
    int32_t  instIdCount;
    char**   instIds;             /* instrument identifiers */
};

/* traceWindow indexes. */
enum : int32_t { RGRD_TRACE_START_HOR = 0, RGRD_TRACE_STOP_HOR = 1, RGRD_TRACE_START_REP = 2,
                 RGRD_TRACE_STOP_REP = 3 };

struct RgrdRunOptions {
    int32_t  stressBatchSize;     /* STRESS batch size */
    int32_t  workerMemLimit;      /* with the sentinels RGRD_MEMLIMIT_* */
    void*    foldingObject;       /* upper-casing object of the stores' encoding */
    RgrdTraceSettings trace;      /* TRACE statement */
    int32_t  traceWindow[4];      /* first/last horizon, first/last replication; -1 unlimited */
    int32_t  repriceMtm;          /* reprice switch */
    /* the cache switches are cubeHeader.cacheFlags */
    int32_t  cfObsInBatch;        /* "CFOBS_IN_BATCH" */
    TwvLink* links;               /* the external links (UIEXTLINK), first link of the list */
    TwvCubeTableList* cubeTables; /* the CUBETOTABLE requests (client/admin), null: none can be taken */
    TwvRebalance* rebalance;      /* REBALANCE: the cubes and the level (client/admin), null until set up */
    int32_t  scenCombSimData;     /* scenarios combined with simulated data: 0 none, 1 table given, 2 checked */
};

struct RgrdRunInfo {
    int32_t  numReplications;
    int32_t  nettingType;         /* netting type recorded in the cube */
    void* registrationVars;       /* the registration variable list */
    char*    gridJobId;           /* the grid job identifier */
    int32_t  maxRunTime;          /* seconds, reported by the grid; 0 none */
    int32_t stmtCount;            /* statements of the whole list */
    int64_t  gridStartTime;       /* ms when the grid connection was made; negative unknown */
    uint8_t  cubeInfoStmt;        /* a CUBEINFO statement stands in the list */
    uint8_t  traceStmt;           /* a TRACE statement stands in the list */
    uint8_t  traceLevel;          /* bits 0x1 system, 0x2 trace, 0x4 put */
    uint8_t  traceback;           /* "TRACEBACK" */
    uint8_t  debugThread;         /* "DEBUG_THREAD" */
    uint8_t  debugThreadLog;      /* "DEBUG_THREAD_LOG" */
    uint8_t  debugThreadLock;     /* "DEBUG_THREAD_LOCK" */
    uint8_t  debugScenTrans;      /* "DEBUG_SCENTRANS" */
    int32_t  debugThreadThreshold;/* "DEBUG_THREAD_THRESHOLD", 1 when absent */
    uint8_t  diskCache;           /* disk cache on */
    uint8_t  netDiskCache;        /* network disk cache on */
    uint8_t  reserved[2];
    double   timingStart;         /* date-time when DEBUG_TIMING started */
    void*    userFiles;           /* the user-file list */
    void*    dsWriteRequests;     /* data-set write requests of the OUTPUT statement */
};

/* ------------------------------------------------------------- Analysis item */

/* The analysis item the grid client sends after the options block. */
struct RgrdAnalysisItem {
    int32_t method;               /* 0: state-generation method (StateGenMethod) */
    char    name[32];             /* 4: analysis name, blank-padded */
    int32_t interval[11];         /* 36: horizon interval, portable interval record */
    double  spare[2];             /* 80: missing values */
    double  horizonDate;          /* 96: horizon date of a delta-normal run */
};
static_assert(offsetof(RgrdAnalysisItem, interval) == 36);
static_assert(offsetof(RgrdAnalysisItem, spare) == 80);
static_assert(sizeof(RgrdAnalysisItem) == 104);

/* Sources and settings of a pricing run kept beside the options block. */
struct RgrdPriceSetup {
    void*   simSpec;              /* the project's simulation specification, or null */
    void*   dnSpec;               /* its delta-normal specification, or null */
    int32_t statesMark;           /* second mark: market states come from a table */
    int32_t mcSimulations;        /* "MCSIMULATIONS" */
    int32_t varianceReduction;    /* "VARIANCE_REDUCTION" */
    int32_t maxRfimVars;          /* most risk-factor-importance variables */
    int32_t hdfsPartitions;       /* "LOAD_HDFS_PARTITIONS" partition mode */
    int32_t evalDateGiven;        /* "EVALDATE" given to a stress run */
    double historyStart;          /* "STARTDATE": first date of history, missing when open */
    double historyEnd;            /* "ENDDATE": last date of history, missing when open */
    double  replications;         /* the replication count as a double */
    int32_t replicationCopies[2]; /* and twice as an int32 */
    int32_t priceBy;              /* 1 by states, 3 by positions */
    int32_t scoreCacheMode;       /* 0 previous, 1 in memory, 2 utility file */
    void*   sampler;              /* sampler object of a drawn seed */
    void*   histEconData;         /* "HIST_ECON_DATA" input-table record */
    void*   histDates;            /* "SIMDATES" input-table record copy */
    double*  horizonIndexes;      /* "OUTALLPRICE" horizon-index list */
    int32_t horizonIndexCount;
    int32_t instValsDebug;        /* "DEBUG_INSTVALS" of a stress run */
    QovpTableRef* outDrvGrpRf;    /* "OUTDRVGRPRF" */
    void* drvGrpTable;            /* the driver expansion table when open, else null */
    QovpTableRef* histEconRef;    /* "HIST_ECON_DATA" as given */
    int32_t zeroBasedHorizons;    /* the scenario state's horizons are zero-based */
    int32_t positionCount;        /* positions of the stored cube */
};

/* --------------------------------------------------------------- The record */

struct RgrdFields {
    /* Input data for the grid */
    RgrdPositionData     positionData;
    char                 envName[33];        /* "PROJECT", NUL-terminated; empty when not given */
    char                 cubeEnvName[33];    /* project name recorded in a stored cube */
    RgrdPriceStmtValues  priceStmtValues;
    RgrdInstValTable     instValTable;
    RgrdInputPrices      inputPrices;
    RgrdMitigationData   mitigationData;
    RgrdBenchmarks       benchmarks;
    RgrdPmxTables        pmxTables;
    RgrdCounterpartyData counterpartyData;
    RgrdCovarianceData   covarianceData;

    /* Run status, stores and statement texts */
    int32_t        returnCode;         /* the procedure's return code */
    RgrdStorePaths storePaths;
    char*          storeLibref;        /* 8-character library of the exported stores */
    char*          overrideLibref;     /* "ENVOVERRIDELIB" */
    char*          monteOverrideLibref;/* the same for the Monte Carlo override store */
    RgrdStmtTexts  stmtTexts;
    void*          workBuffer;         /* 512-byte work buffer */
    int32_t        taskKind;           /* task kind; -1 without "TASK" */
    QovsHostPool*  procMemPool;        /* the procedure memory pool (host task pool) */

    /* Class variables, schemas and hierarchies */
    RgrdSchemaInfo schemaInfo;
    RgrdClassVars  classVars;
    TwvHierarchy*  hierarchiesHead;    /* HIERARCHY list */
    TwvHierarchy*  hierarchiesTail;
    void*          cubeMachines;       /* node list of the cube's machines */

    /* Host and grid connections */
    ExtensionRec*   bridgeExt;         /* extension loaded by the grid driver */
    ExtensionRec*   perfExt;           /* host performance extension "qovperf" */
    QovGridChannel* gridChannel;       /* null until the grid client connects */
    QOVJournal*     traceJournal;      /* "TAVRELJnlTrace" */
    QOVJournal*     procJournal;       /* "TAVRELJnl" */
    QovsExitHandler endOfTask2;        /* grid-mode exit handler, kept by the grid client */

    /* Query work areas, options block, run bookkeeping */
    void*          rfimQuery;          /* risk-factor-importance query work area */
    void*          densityQuery;       /* density and delta query work area */
    OSTREL_OPTIONS options;            /* the options block sent first to the grid */
    char           currency[3];        /* numeraire, upper case, not NUL-terminated */
    void*          queryChainHead;
    void*          queryChainTail;
    void*          queryStmtsHead;     /* pending QUERY statements */
    void*          queryStmtsTail;
    QOVPool*       procPool;           /* the procedure pool */
    QovpStmtNode*  resumeStmt;         /* last node handled by an earlier RUN group */
    QovpStmtNode*  procStmt;           /* the procedure statement, with the OUTVARS and BY options */
    uint8_t        stmtListStarted;
    uint8_t        firstRunGroup;
    uint8_t        quitSeen;
    uint8_t        endCodeSent;        /* end code 0 written on the channel */
    uint8_t        crossClassDefined;
    uint8_t        cubeDescComplete;
    uint8_t        gridConnected;
    uint8_t        gridCleaned;
    int32_t        runGroupCount;
    RgrdCubeDescStore cubeDescStore;

    /* Horizons, results and the output-variable sets */
    void*            horizonSets;
    RgrdQueryResults queryResults;
    void*            stressOutVars;
    TwvOutVarSet     outVars;          /* the actual set: arrays expanded */
    TwvOutVarSet     methodOutVars;    /* the method-level set */
    int32_t          derivedOutVarCount;
    RgrdMarketData   marketData;

    /* Output tables */
    void*              queryTableState;
    void*              openOutputTables[RGRD_OUTPUT_TABLES];
    RgrdOutputRequests outputRequests;
    void*              scenTableWork;
    void*              statQueryWork;
    void*              outputColumns[RGRD_OUTPUT_TABLES];
    RgrdOutputOptions  outputOptions;
    void*              classVarColumns;
    RgrdSimStatOptions simStatOptions;
    RgrdScenSelection  scenSelection;
    void*              portColumns;
    RgrdTmxBalance     tmxBalance;
    RgrdScenOutput     scenOutput;

    /* Environment and dates */
    void*          riskEnv;            /* the sefrane instance (slot table) */
    ExtensionRec*  sefraneExt;         /* the sefrane extension record */
    RgrdBaseDates  baseDates;
    XoFormatInfo   dateFormat;         /* the host format "NLDATES" */
    void*          cfDates;

    /* Cube information and JOIN */
    int32_t          cubeVersion;      /* 175 for a cube made by this run */
    int32_t          cubeKind;         /* 1 states, 2 portfolio, 3 positions */
    RgrdCubeInfo     cubeInfo;
    RgrdCubeHeader   cubeHeader;
    RgrdCubeLevels   cubeLevels;
    void*            cubeContents;
    void*            joinCubes;
    void*            fxSpots;
    void*            inputTables;

    /* Interactive session, filters and grid set-up */
    void*              gui;            /* GUI connection; non-null in an interactive session */
    RgrdFilters        filters;
    int32_t            engineFlags;    /* set by no operation: stays 0 */
    RgrdPositionCounts positionCounts;
    void*              positionReader;
    int32_t            debugFlag;
    int32_t            debugParse;
    int32_t            debugPortPerts;
    int32_t            debugNoError;
    int32_t            debugTiming;
    int32_t            debugMemUsage;
    int32_t            nodesRequested;
    int32_t            nodesInUse;
    RgrdGridSetup      gridSetup;
    int32_t            positionGroup;
    char*              groupBy;
    int32_t            groupByThread;
    RgrdQueryOptions   queryOptions;
    TwvVzqReg*         vzqConnection;     /* the metadata registration record, or null */
    uint8_t            hdfsCube;
    uint8_t            testUi;
    uint8_t            note224Written;
    uint8_t            reserved0;
    int32_t            hdfsCubeCopies;
    int32_t            forcedCodePath;
    TwvStatSelection*  statSelection;
    int32_t            startWorker;
    int32_t            endWorker;
    TwvStmtItem*       stmtItemsHead;
    TwvStmtItem*       stmtItemsTail;
    RgrdOverrideValues overrideValues;

    /* Results cube, scenarios and run options */
    RgrdCubeLevelTables cubeLevelTables;
    RgrdResultsCube     resultsCube;
    QoveitemStore*      scenStore;     /* open scenario item store */
    void*               joinChecks;
    RgrdInputTable      inputTable;
    void*               envObjects;
    void*               progressTable; /* "PROGRESS" writer */
    RgrdRunOptions      runOptions;
    void*               scenCf;        /* scenario cash-flow state */
    void*               scenCfLookup;  /* its scenario-by-horizon lookup */
    RgrdRunInfo         runInfo;
    TwvGridClient       gridClient;    /* the grid client's own members */
    RgrdAnalysisItem    analysisItem;  /* sent after the options block */
    RgrdPriceSetup      priceSetup;
    char                analysisNameUpper[33]; /* upper-cased copy of the analysis name */
    TwvCubeDesc         cubeDesc;      /* the cube descriptor's path, version and loaded objects */
    TwvQueryLoopState*  queryLoop;     /* the query loop's rows and records (client/query), made on first use */
    TwvQuerySession     querySession;  /* query-session settings, density record, instrument variables */
    ScenarioState*      scenState;     /* the scenario state (client/scenario), made on first use */
    TwvCptyState*       cptyState;     /* the counterparty columns and rows (client/grid), made on first use */
    TwvMitState*        mitState;      /* the mitigation columns and rows (client/grid), made on first use */
    void* testUiHead;                  /* the pending TESTUI statements (client/gui), first and last */
    void* testUiTail;
};

struct RGRDStr : RgrdFields {
    uint8_t spare[RGRD_RECORD_BYTES - sizeof(RgrdFields)];   /* room for members to come */
};
static_assert(sizeof(RGRDStr) == RGRD_RECORD_BYTES);
static_assert(offsetof(RgrdFields, options) % 8 == 0);
static_assert(sizeof(RgrdFields::options) == 672);
