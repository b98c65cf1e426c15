/*
** The grid client's part of the procedure state record: the character map
** of the channel, the timing stamp, the node list and machine names, the
** switches of the connection and the tables handed to the host bridge.
** Embedded in RGRDStr as `gridClient`; the grid client modules own it.
*/
#pragma once

#include <cstdint>

#include "client/grid/twvcolinfo.h"
#include "client/grid/twvmktstate.h"
#include "client/grid/twvposstate.h"
#include "grid/control/ostreltypes.h"
#include "qov/kernel.h"

struct TwvOutVarSet;

/* Output tables that can go to the host bridge, in the order they are handed over. */
inline constexpr int32_t TWV_BRIDGE_OUTPUTS = 8;
/* Lists of input tables that can go to the host bridge: schemas, benchmarks, economic data, parameter matrices. */
inline constexpr int32_t TWV_BRIDGE_INPUT_LISTS = 4;

/* An input table marked for the bridge, in one of the four lists. */
struct TwvBridgeInputRef {
    TwvBridgeInputRef* next;      /* next entry of the list, or null */
    void*   table;                /* the open host table */
    char    libref[8];            /* its library, blank-padded */
    char    member[32];           /* its member name, blank-padded */
    uint8_t forBridge;            /* 1: the table goes to the bridge */
    uint8_t handedOver;           /* 1: already handed over */
    uint8_t reserved[6];          /* [0]: 1 when the table was opened for the hand-over only */
    const int32_t* number;        /* the table's number in its input group, read when it is handed over */
};

/* An output table that can go to the bridge. */
struct TwvBridgeOutputRef {
    void*   table;                /* the open output table, or null */
    uint8_t forBridge;            /* the table's bridge switch */
    uint8_t reserved[7];
};

/* Texts of a machine record: 512 bytes each. */
inline constexpr int32_t TWV_PATH_BYTES = 512;
/* Node files of a machine record: levelizations, prices, metadata, project data, market
   states, positions, results, benchmark, parameters. */
inline constexpr int32_t TWV_NODE_FILES = 9;

/* One machine record of a stored cube (per stored node and sub-cube); all zero: a node without files. */
struct TwvCubeMachine {
    int32_t sequence;                                  /* order in which the record was stored */
    char    machine[TWV_PATH_BYTES];                   /* machine name */
    char    files[TWV_NODE_FILES][TWV_PATH_BYTES];     /* the node's files */
    int64_t sizes[TWV_NODE_FILES];                     /* their sizes */
    int32_t kept;                                      /* carried as received */
    char    hdfsInitial[TWV_PATH_BYTES];               /* HDFS initial cube file */
    char    hdfsSecondary[TWV_PATH_BYTES];             /* HDFS secondary cube file */
    int32_t hdfsMark;                                  /* HDFS cube copies; positive: the part lives in HDFS */
    char    hdfsStates[TWV_PATH_BYTES];                /* HDFS cube market-states file */
    int32_t cubeIndex;                                 /* sub-cube of a joined cube; the cube-level value otherwise */
};

/* Characters of the analysis name of a cube record, its NUL excluded. */
inline constexpr int32_t TWV_ANALYSIS_CHARS = 32;

/* A cube record: the current one of the run, one per sub-cube or parent of a stored cube. */
struct TwvCubeRecord {
    int32_t formatNumber;         /* cube format number (113 for a cube of this run) */
    int32_t reserved0;
    double  cubeDateTime;         /* CUBEDATETIME; missing when not given */
    double  alertDateTime;        /* ALERTDATETIME */
    double  expireDateTime;       /* EXPIREDATETIME */
    const char* cubeName;         /* cube name, or null */
    int32_t positionCount;        /* positions */
    int32_t replications;         /* market states */
    int32_t setting1;             /* cube setting 1, carried as it is */
    int32_t setting2;             /* cube setting 2 */
    int32_t aggregate;            /* aggregate switch */
    int32_t parentIndex;          /* parent cube of a sub-cube, counted from 1 */
    int32_t setting3;             /* cube setting 3 */
    int32_t horizonCount;         /* horizons */
    int32_t setting4;             /* cube setting 4 */
    int32_t stateMethod;          /* state method */
    double  asOfDate;             /* as-of date */
    int32_t stateVarCount;        /* market variables bound for the states */
    char    analysisName[TWV_ANALYSIS_CHARS + 1]; /* blank-filled, NUL after it */
    uint8_t interval[48];         /* the analysis' portable interval record */
    double  extra[2];             /* two doubles; missing when the client builds the record */
    double  baseDate;             /* base date of a stored sub-cube's block, missing when absent */
    int32_t firstHorizon;         /* a comparison join's sub-cube: index of its first horizon, -1 when it has none */
    int32_t reserved1;
};

/* Options of the scenario cash flows of the OUTPUT statement. */
struct TwvCashflowOptions {
    int32_t     legCount;         /* CASHFLOW_LEGS names */
    int32_t     horizonCount;     /* CFHORIZON horizons */
    char**      legs;             /* NUL-terminated names */
    double      startDate;        /* CFDATES; missing when not set */
    double      endDate;
    const char* scenarioName;     /* CFSCENNAME, or null */
    int32_t*    horizons;         /* CFHORIZON */
    uint8_t     baseCase;         /* BASECASE of CFSCENNAME */
    uint8_t     reserved[7];
};

/* Options of the stream after the options block that the statement handlers settle. */
struct TwvRunItems {
    TwvCubeRecord  cube;          /* the current cube record */
    TwvCubeRecord* subCubes;      /* cube records of a stored cube's sub-cubes, or null */
    TwvCubeRecord* parents;       /* parent cubes of a joined cube, or null */
    int32_t        parentCount;   /* entries of parents */
    int32_t        joinKind;      /* 0 none, 1 aggregate, 2 comparison */
    int32_t        joinCheckValue;      /* the value a joined cube's information keeps after its named sub-cubes */
    int32_t*       parentBaseCell;      /* per parent, or null: from the options block */
    int32_t*       parentBaseCellStat;  /* per parent, or null */
    int32_t*       parentLoadValues;    /* per parent LOAD_VALUES bit, or null */
    int32_t*       parentNoMktStates;   /* per parent STORE_MKTSTATES=NO bit, or null */
    int32_t        crossClassCount;     /* cross-class variables */
    int32_t        numStates;     /* market states of the run */
    int32_t        nettingType;   /* the project's netting type, -1 none */
    int32_t        postPricingCount;    /* post-pricing variables */
    int32_t        storedNodeCount;     /* node count of the stored cube; the node count otherwise */
    int32_t        lastMappedNode;      /* left by the node-name synchronisation, else 0 */
    int32_t        mcSimulations;       /* MCSIMULATIONS=, 0 not given */
    int32_t        varianceReduction;   /* ANTITHETIC 1, none 0 */
    int32_t        priceBy;       /* pricing split: 1 states, 2 portfolio, 3 positions */
    int32_t        descVersion;   /* version of the cube descriptor read, 0 none */
    int32_t        queryUnequalSubCubes;/* a QUERY run's sub-cubes hold unequal state counts */
    int32_t        cubePrefixLength;    /* FILESPREFIX= of the CUBE statement */
    const char*    cubePrefix;
    int32_t        horizonIndexCount;   /* ALLPRICE= HORIZON_INDEXES */
    const double*  horizonIndexes;
    int32_t        hdfsPartitionMode;   /* LOAD_HDFS_PARTITIONS=, 0 not given */
    int32_t        computedCount;       /* computed columns prepared for the run */
    int32_t        computedFirstGroup;  /* columns of the first group */
    NameInfo*      computedInfo;        /* computedCount name-info records */
    uint8_t*       computedBytes;       /* one byte per column */
    TwvCashflowOptions cashflow;        /* scenario cash-flow options */
    int32_t*       rebalanceIndex;      /* REBALANCE: the second per-machine index */
    void*          envImagePool;        /* host memory object of the environment images (QovProcPool) */
    void*          envImages[2];        /* in-memory environment images of a stored cube */
    int64_t        envImageLengths[2];
    int32_t        machinesStored;      /* machine records stored by the file-name exchange */
    int32_t        reserved1;
    QOVPool*       baseCasePool;        /* holds baseCaseRow; destroyed by FreeMarketData */
    void*          baseCaseRow;         /* the base-case row */
};

/* FX spots the grid returns after a cube was written: three-letter codes and rates. */
struct TwvFxSpots {
    int32_t count;                /* currencies; 0 or less: none */
    int32_t reserved;
    char*   codes;                /* 3 x count characters, not terminated, from the procedure pool */
    double* rates;                /* count spot rates, from the procedure pool */
};

/* What a send sequence keeps of its task for the run driver and the cube descriptor. */
struct TwvTaskResults {
    uint8_t    taskDone;          /* the task part ran (the run switch is off) */
    uint8_t    cleanDone;         /* the clean of a stored cube is done */
    uint8_t    queriesDone;       /* the end-of-queries word 0 is written */
    uint8_t    stressServing;     /* the STRESS step ended well: the grid serves its queries */
    uint8_t    reserved[4];
    TwvFxSpots fx;                /* FX spots of the written cube; state->fxSpots points here once kept */
    int32_t*   classVarValues;    /* one int32 per cross-class variable, from the host memory service */
    int32_t    classVarCount;     /* entries of classVarValues */
    int32_t    cubeFileCount;     /* the stored cube information's file count */
};

/* The instrument-values layout of a LOAD_VALUES run's price table and its record (twvprices.cpp). */
struct TwvPrices {
    int64_t   rowCount;           /* the table's rows; then the records sent */
    XoVarList* columnGet;         /* the table's column binding into the row */
    int32_t   entryCount;         /* laid-out columns */
    int32_t   keyCount;           /* of them, key columns */
    int32_t   keyLength;          /* bytes of the row's key part */
    int32_t   hasReplication;     /* the table has SimulationReplication */
    NameInfo* entries;            /* one per laid-out column, in row order */
    int64_t*  offsets;            /* byte offset of each entry in the row */
    int64_t   rowLength;          /* bytes of a row */
    uint8_t*  row;                /* the row buffer */
    int64_t   recordLength;       /* bytes of a price record */
    uint8_t*  record;             /* the record buffer */
    int64_t   timeOffset;         /* SimulationTime in the row */
    int64_t   replicationOffset;  /* SimulationReplication in the row, when present */
    int64_t   instIdOffset;       /* InstID in the row */
    int32_t   instIdLength;       /* its bytes */
    int32_t   varCount;           /* names of VARIABLES= */
    char**    varNames;           /* the names, 33 bytes each, or null */
};

/* One item of a portfolio filter: an expression text, or the name of a filter the environment stores. */
struct TwvPortfItem {
    char*   text;
    int32_t length;
    int32_t kind;                 /* TWV_PORTF_TEXT or TWV_PORTF_NAME */
};
static_assert(sizeof(TwvPortfItem) == 16);
inline constexpr int32_t TWV_PORTF_TEXT = 1;
inline constexpr int32_t TWV_PORTF_NAME = 2;

/* The procedure's PORTFILTER= items (their count is filters.procFilter) and the filter made of them. */
struct TwvPortf {
    TwvPortfItem*           items;
    struct PortfolioFilter* filter;   /* applied on the client while positions are sent, or null */
    int32_t                 dupCheckCount;   /* filter names of the last duplicate check sent */
    char*                   dupCheckNames;   /* their names one after another, each ended by a NUL */
};

struct TwvGridClient {
    const uint32_t* charMap;      /* character map of every text read; null: no conversion */
    double   lastStamp;           /* host date-time of the last timing stamp */
    int32_t  nodeInfoCount;       /* Captain names given by NODEINFO */
    int32_t  nodeListCount;       /* entries of nodeList (Captains, then the head) */
    QOVChar** nodeList;           /* wide host names, from the procedure pool */
    char*    headNode;            /* head-node name (narrow), or null */
    int32_t* machineIndex;        /* per grid machine: its position in the node list */
    QOVChar** machines;           /* enumerated machine names, cached; from the procedure pool */
    int32_t  machineCount;        /* entries of machines */
    int32_t  hdfsInUse;           /* some part of the cube lives in HDFS */
    int32_t  pembInput;           /* input tables come from an in-memory analytic server */
    int32_t  inputsPending;       /* input tables wait to be handed to the bridge */
    int32_t  usesPembEngine;      /* a handed output table's library uses that server's engine */
    int32_t  inputTablesLoaded;   /* an input table is loaded on the grid (twvinputds.cpp) */
    int32_t  hdfsTablesUsed;      /* an input table is read by the nodes from HDFS */
    int32_t  pembTablesUsed;      /* an input table is read by the nodes from the in-memory server */
    TwvBridgeOutputRef outputs[TWV_BRIDGE_OUTPUTS];        /* INSTVALS, CASHFLOW, ALLMIT, ALLPRICE,
                                                              ALLSCORE, SCENTRANS, SIMVAL2, OBJMSGDS */
    int32_t  instValsMode;        /* output mode of INSTVALS (1: to the bridge) */
    int32_t  cubeMachineCount;    /* records in cubeMachines */
    TwvBridgeInputRef* inputs[TWV_BRIDGE_INPUT_LISTS];     /* list heads */
    TwvCubeMachine* cubeMachines; /* per node and sub-cube, node-major; null when no stored cube */
    int32_t  subCubeCount;        /* sub-cubes per node of the stored cube (at least 1) */
    int32_t  reserved2;
    TwvFxSpots* subCubeFx;        /* a joined cube's FX spots, one entry per sub-cube, or null for none */
    TwvOutVarSet* subCubeOutVarLists;   /* a joined cube's output-variable list per sub-cube, or null */
    TwvOutVarSet* subCubeOutVars;       /* the set made from each, or null */
    int32_t  subCubeOutVarCount;  /* entries of both */
    int32_t  reserved3;
    const char* cubeName;         /* name of the stored cube, for messages */
    TwvPositions positions;       /* position variables, rows and counters (twvposition.cpp) */
    TwvColumns columns;           /* the global position columns and the column-information record (twvcolinfo.cpp) */
    TwvMarket market;             /* market tables, market-variable table and rows (twvmkt*.cpp, twvcovdata.cpp) */
    TwvRunItems items;            /* options after the options block */
    TwvTaskResults task;          /* what the task's send sequence kept */
    TwvPrices prices;             /* the price table of a LOAD_VALUES run (twvprices.cpp) */
    TwvPortf portf;               /* the procedure's portfolio filter (twvportf.cpp) */
    int32_t fxPairsWarned;        /* currency pairs in fxPairs, each warned once by the client */
    char fxPairs[16][6];          /* from and to currency of each pair a node found no FX spot for */
};
