/*
** The Captain's pricing core: the records the pricing engine works on (the
** compute object QovrskPrivate with its per-cube records and typed value
** codes, the pricing-thread contexts, the fork-join task record, the price
** stores and the lag records) and the compute object's own operations. The
** header of each pricing module, included at the end, declares that
** module's operations. The node steps, the pricing set-up and the pricing
** modules include this one.
*/
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

#include "grid/cube/qovrcbfimage.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

/* The fork-join task record; built by the caller, read (never written) by the threads. */
struct ThreadTask {
    uint32_t kind;          /* ThreadTaskKind */
    void* list;             /* kinds 15, 16 */
    void* data;             /* kind 0 history row, 1 pivot row, 3 position row, ... */
    int32_t length;         /* kind 3 row bytes; 18, 22 record bytes; 16 counts; 26: 1 */
    int32_t index;          /* kind 1 pivot row; kinds 3, 19 the position number */
    void* method;           /* kinds 11, 20 */
    int32_t firstRow;       /* kinds 11, 25 */
    int32_t secondRow;      /* kind 11 */
    void* extra;            /* kinds 11, 19, 20; kind 3 the position's level-key iterator (base cells) */
    int32_t extraLength;    /* kind 19: bytes of extra */
    int32_t number;         /* kinds 3, 19: the instrument number of the position, 0 when the row has none */
    int32_t transformCount; /* kinds 2, 14, 21: risk-factor transformations, 0 none */
    void* transforms;       /* kinds 2, 14, 21 */
    int32_t methodCount;    /* kinds 15, 16, 23, 24 */
    void* methods;          /* kinds 15, 16, 23, 24 */
    int32_t cube;           /* kinds 9, 18, 22 */
    uint32_t positionLevel; /* kinds 11, 19 */
    int32_t* columnMap;     /* kind 19 */
    CmpExecutor* executor;  /* every kind: copied into each thread context */
    int32_t batch;          /* kind 3: positions of the task, this record and the ones after it in
                                   their array (at most QOVRSK_MAX_BATCH); 0 or 1: this one alone */
};

/* The work of one kind on one thread; its result is the thread's posted status. */
typedef QovStatus (*QovrskTaskBody)(ThreadCtx* t);

/* ====================================================== Value codes */

enum ComputeValueCode : uint32_t {
    CV_BAND_START = 0,
    CV_BAND_END = 1,
    CV_XPX = 3,
    CV_DRAWS = 4,
    CV_RANK = 6,
    CV_RF_MAP = 7,
    CV_STATE_OFFSET = 9,
    CV_CUBE_STATE_OFFSETS = 10,
    CV_STATE_COUNT = 11,
    CV_BASE_STATE = 16,
    CV_NODE_FILE_NAME = 17,
    CV_NODE_FILE_NAME_LEN = 18,
    CV_STRESS_MODE = 29,
    CV_REUSE_FLAGS = 30,
    CV_OPTION32 = 32,
    CV_MISSING_BASE = 33,
    CV_RF_CODES = 34,
    CV_SKIP_BASE_CASE = 40,
    CV_CACHED_POSITIONS = 41,
    CV_ROW_LENGTHS = 44,
    CV_QUERY_OPTIONS = 46,
};

/* ======================================================= Records */

/*
** What the pricing engine reads of the run beyond the options block; the
** pricing set-up fills it from the node state before SetQovrskPrivate.
*/
struct QovrskShape {
    int32_t horizons;          /* G: horizons of the run (at least 1) */
    int32_t valuesPerHorizon;  /* V: output values priced per state and horizon */
    int32_t mtmValues;         /* M: the other output values */
    int32_t cubeCount;         /* cubes of the node (at least 1) */
    int32_t layouts;           /* cube layouts (0 taken as 1) */
    int32_t statesPerCube;     /* 1: market states are kept per cube (the object's cubeStateCounts) */
    int32_t riskFactors;       /* K of the first cube description */
    int32_t stateGenMethod;    /* state-generation method of the first cube (10 delta-normal) */
    int32_t baseCells;         /* 1: the node keeps base cells */
    int64_t expectedPositions; /* N: positions dealt to this Captain, -1 unknown */
    int32_t blockHint;         /* expected price rows per thread; 0 or negative unknown */
    int32_t traceJournal;      /* 1: each thread gets "CtxJnlTrace" */
    int32_t maxReplications;   /* largest Monte-Carlo replication count, 0 without */
    int32_t drawsPerStep;      /* D: random draws per step and state */
    int32_t timeSteps;         /* 1: market states are simulated in time steps */
    int32_t reserved;
    const int32_t* horizonSteps; /* G cumulative step counts of the horizons */
    const double* horizonDates;  /* G dates of the horizons */
};

/* The delta-normal specification as the base-case preparation reads it. */
struct QovrskDeltaNormal {
    double multiplier;    /* m: scale = max(|m x v|, floor) */
    double floor;         /* f */
    double horizonDate;   /* d; missing: no time scale */
    double horizonLength; /* L; used when d < 0 */
    double intervals;     /* the analysis' intervals from the base date to d */
};

/*
** The prices of one thread under one added scenario: per cube a row of
** (values per row) x steps doubles for each of the thread's positions,
** where the values per row are V, plus M below cube version 72. The price
** and mark-to-market rows are disk-cache buffers (kinds 2 and 1) of the
** thread that made them.
*/
struct ScenPricingCtx {
    double* curPrice;         /* where the next position's prices go */
    double** priceRows;       /* per cube */
    double* curMtm;           /* where the next position's mark-to-market values go */
    double** mtmRows;         /* per cube: steps x M per position, only when the node keeps them */
    int64_t* sizes;           /* per cube: doubles of its price rows */
    uint8_t** positionStates; /* per cube: one byte per row of the thread, 0 priced */
    int64_t* mtmSizes;        /* per cube: doubles of its mark-to-market rows */
    int32_t thread;           /* index of the thread whose disk-cache slots hold the rows */
};

/* A stress scenario as the horizon-row numbering sees it. */
struct CpnScenario {
    int32_t declaredSteps; /* steps the scenario declares */
    int32_t steps;         /* steps it is priced over */
    int32_t* horizons;     /* horizon number per step */
    double* states;        /* its market-state values */
    int32_t* dayOffsets;   /* day offset per step */
    int32_t layout;        /* cube layout index */
    int32_t firstState;    /* its first horizon row among the cubes' rows */
    CpnScenario* next;     /* next scenario of its node */
    const char* name;      /* its name (null: none), nameLength characters */
    int32_t nameLength;
    double resultValues[2]; /* the run's result information (step 42) */
    /* pricing of an added scenario (stress runs) */
    int32_t scenarioStates = 0;   /* states of the scenario, handed to the output code */
    int32_t horizonOffset = 0;    /* SimulationTime of step k is k + 1 - offset */
    int32_t firstStateNumber = 0; /* StateNumber = firstStateNumber + horizonOffset */
    int32_t active = 0;           /* 1: priced on this node */
    int32_t transformed = 0;      /* 0 not transformed, 1 transformed, 2 transformed in the current multi-slot pass */
    int32_t baseline = 0;         /* non-zero: the baseline scenario */
    int32_t stateBase = 0;        /* state-number base of its transformations */
    int32_t stateOffset = 0;      /* state offset of its transformations */
    const uint8_t* changed = nullptr; /* per market-data variable: non-zero when the scenario sets it, or null */
    struct StressScenario* runtime = nullptr;  /* what the method runtime reads of it while it is priced, or null */
    struct ScenPricingCtx* contexts = nullptr; /* one per pricing thread (made by the stress driver), null before */
    ScenPricingCtx singleContext{};            /* the one context when a single context serves the scenario */
    double** cellBlocks = nullptr;             /* per cube: its base cells' sums, steps rows per cell, null before */
    int64_t* cellBlockSizes = nullptr;         /* per cube: doubles of the block */
    uint8_t** cellRowBytes = nullptr;          /* per cube: one byte per row of thread 0, null before */
    double** cellMtmBlocks =
        nullptr;                /* per cube: the cells' mark-to-market values when the scenario keeps them, else null */
    int32_t quietDiskCache = 0; /* non-zero: no disk-cache notes for this scenario */
    /* the scenario cache: where the scenario may copy its prices from */
    const char* resultSet = nullptr; /* its result-set name (null: none), resultSetLength characters */
    int32_t resultSetLength = 0;
    const char* sourceNames[2] = {}; /* the source's name, then the second source's (used when the first is empty) */
    int32_t sourceNameLengths[2] = {};
    const char* sourceSets[2] = {}; /* and their result-set names */
    int32_t sourceSetLengths[2] = {};
    int32_t cacheFlag = 0; /* the cache option: set, with type 1, when the scenario may copy cached prices */
    int32_t cacheType = 0;
    int32_t perturbsInstruments = 0;           /* 1: the scenario perturbs instrument variables */
    struct DvxMethod* perturbations = nullptr; /* its compiled portfolio perturbations, null: none */
};

/* The stress sums of a cube's base cells in the base case. */
struct StressCells {
    double* sums;       /* per cell (V + M) sums */
    int64_t count;      /* doubles of the sums */
    int32_t* positions; /* per cell: positions added */
    int32_t* flagged;   /* per cell: positions with a missing base price, counted only */
    double* stats;      /* per cell: minimum, maximum and sum of squares of the base value (missing before) */
};

/* A node of a cube's scenario list. */
struct ScenarioNode {
    CpnScenario* scenarios;
    ScenarioNode* next;
};

/*
** A thread's walk over the scenarios of a cube: the nodes of the cube's own
** list while it has them, then the added scenarios, over and over. The
** record is the thread's (ScenIterInit starts it, ScenIncrementIter steps it).
*/
struct ThreadScenIter {
    ScenarioNode* node;    /* the node of the cube's list walked, null: the added scenarios */
    CpnScenario* scenario; /* the current scenario, null: none */
};

/* One cube of the node. */
struct CubeCtx {
    int32_t layout;           /* cube layout index */
    int32_t valuesPerHorizon; /* V of the cube */
    int32_t mtmValues;        /* M of the cube */
    int32_t stateValues;      /* V x horizons of the cube */
    int64_t priceRowLength;   /* states x stateValues + V + M */
    int64_t summaryRowLength; /* 6 x stateValues + V + M */
    int32_t horizons;         /* horizons of the cube */
    int32_t positions;        /* positions of the cube on this node (row shares) */
    uint8_t* positionFlags;   /* the position-flag array the query code reads */
    uint8_t* secondFlags;     /* second per-position byte array */
    int64_t secondFlagsSize;
    const uint8_t* excluded;   /* per position: non-zero leaves it out of the stress base cells, or null */
    double* dnScales;          /* K delta-normal shift sizes (base-case preparation) */
    double* dnValues;          /* K delta-normal values */
    double dnTimeScale;        /* delta-normal time scale */
    int32_t furtherCounts[2];  /* two counts of the description, copied with the scenario counts */
    int32_t scenarioCount;     /* scenarios of the cube (SetResultsNumScen) */
    int32_t firstScenario;     /* number of its first scenario */
    int32_t horizonRowCount;   /* horizon result rows (ComputeTotalHorizons) */
    int32_t firstHorizonRow;   /* its first horizon result row */
    CubeFileContext* cubeFile; /* the cube's file context (InitCubeFile on first use) */
    RowsContainer* prices;     /* a loaded cube's price rows or base cells (SetPriceAddr), null until bound */
    int32_t cellCount;         /* a loaded base-cell cube: its cells */
    uint32_t entryCount;       /* and the positions added into them */
    double* scenarioPrices;    /* scenario pricing: per position its V + M base-case values */
    /* a cube loaded for reading: what the Captain's set-up maps for the node-level loaders */
    RowsContainer* positionRows; /* its position rows (the Captain's set-up), null until made */
    CbfImageList levelImages;    /* the LEVELS slice, one image per partition (LoadLevelsFile frees the list) */
    CbfImageList resultImages;   /* the RESULTS slice: one image, or none */
    int32_t writerThreads;       /* pricing threads of the node that wrote the cube (its descriptor); 0 not known */
    int32_t storedRowLength;     /* bytes of one stored position row of the cube */
    /* the query's view of the cube's prices (the Captain's query set-up) */
    const int32_t* priceMap; /* V entries: query output index of each price value (-1 unused); null: in order */
    const int32_t* mtmMap;   /* M entries into the mark-to-market vector; null: in order */
    int32_t cashVar;         /* 1 + index of the cash output variable among a state's price values; 0 none */
    int32_t version;         /* format version of the cube (0: the version written, 113) */
    /* the instrument-id lookup of the cube (CreateInstidLookup), null before it is made */
    struct InstidEntry** instidBuckets;
    int32_t instidBucketCount;
    int32_t instidCount;               /* entries made */
    struct InstidEntry* instidEntries; /* the entries, one block */
    char* instidTexts;                 /* their texts, one block */
    /* the cube's mitigation and counterparty data for queries (LoadCptyMitData) */
    const struct CbfMitigationRec* mitigation;       /* the MITIGATION block's rows and bucket list, null before */
    const struct CbfMitigationRec* joinedMitigation; /* by position on several Captains: every Captain's rows of the
                                   cube, which the owners of joined netting sets mitigate them with; null: the own rows */
    int32_t* bucketThread;   /* per bucket number from 0 its pricing thread, -1 none; null without buckets */
    int32_t bucketMapLength; /* entries of bucketThread: the largest bucket number of the list + 1 */
    int32_t cptyRows;        /* counterparty rows of the cube's CPTYS block */
    /* the base-cell hash of a cube that keeps base cells (cells in creation order) */
    BaseCell* cellHead;
    BaseCell* cellTail;
    BaseCell** buckets;
    int64_t bucketCount;
    int32_t keyLength;             /* level numbers of a cell's key */
    int32_t storedKeyLength;       /* a stored cube's: level numbers of its cells' keys */
    const LevKeyTable* storedKeys; /* a stored cube's base-cell key table (cellCount keys), or null */
    LevKeyTable*
        levelKeys; /* a loaded cube's level keys in the node's levels (queries): set A per value row, set B per position */
    StressCells* stressCells; /* a stress run's base-case sums per base cell, null before */
    const int32_t*
        valueToOutVar; /* output variable of each value of a state (ranked values): null the same, negative none */
    /* the portfolio filters of the queries (qovportfcpn): per position 0 takes part, else the mode that excluded it */
    uint8_t* filterStatus; /* null until a filter or a stress run's start */
    int32_t filterStatusSize;
    int32_t includedCount; /* positions with status 0 after the last evaluation */
    uint8_t* detailStatus; /* per position 0 passes the details filter, 2 not; null before one */
    int32_t detailStatusSize;
    int32_t detailCount;  /* positions passing the details filter */
    double alertDateTime; /* STRESS queries: the cube's alert and expiry date-times */
    double expiryDateTime;
    int32_t streamsPositions; /* 1: the cube's positions are read in batches, not held whole */
};

/* One link of a thread's price-block list (the MTM list follows the price list's counts). */
struct PriceBlock {
    double* rows;     /* capacity x L doubles (X for the MTM list), zero-filled */
    int32_t capacity; /* rows the block can hold */
    int32_t used;     /* rows stored in it */
    PriceBlock* next;
};

/* Storage mode of a thread's price store, chosen once by AllocatePricing. */
enum QovrskStoreMode : int32_t {
    STORE_NONE = 0,
    STORE_SINGLE = 1, /* one reused row (base cells without mitigation) */
    STORE_BLOCKS = 2, /* a growing list of blocks */
    STORE_WHOLE = 3,  /* one buffer for all N positions */
    STORE_FILE = 4,   /* a row buffer and the utility files */
    STORE_STREAM = 5, /* two chunks of rows, written to the node price file while pricing goes on */
};

/* A lagged market-state variable. */
struct QovrskLagVar {
    int32_t lagCount;    /* L */
    int32_t slot;        /* element of its value in a state vector; 0: not in the states */
    uint8_t interpolate; /* 1 for a risk factor */
    uint8_t reserved[3];
    const double* lagYears; /* L lag lengths in years */
    int32_t lagDateCount;   /* L + 1 */
    double* lagDates;       /* base date, then base date - 365.25 x years */
    double*** pathSlots;    /* per thread: dateSlots + 1 pointers into the path's vectors */
    int32_t threads;        /* entries of pathSlots */
    int32_t reserved2;
};

/* A lagged variable of the environment's lag list: its name and lag lengths in years. */
struct QovrskLagSpec {
    const char* name;
    int32_t nameLength;
    int32_t lagCount;       /* L */
    const double* lagYears; /* L lengths in years */
};

/* One variable of the lag data (history) imported with the risk data. */
struct QovrskHistoryVar {
    const char* name;
    int32_t nameLength;
    int32_t reserved;
    const double* values; /* one per history date */
};

/* The lag data: history dates in ascending order and the variables' values by date. */
struct QovrskHistory {
    int32_t dateCount;
    int32_t varCount;
    const double* dates;
    const QovrskHistoryVar* vars;
};

/* The request for the lag slots of one state vector. */
struct LagCtx {
    QOVPool* pool;
    QOVJournal* journal;
    QovrskLagVar** vars; /* the lagged variables */
    int32_t varCount;
    int32_t stepMode;     /* 1: Monte-Carlo time steps */
    double* baseState;    /* the base-case vector */
    double* state;        /* the current vector */
    double horizonNumber; /* h from 1; missing: no horizon */
    int32_t stepNumber;   /* cumulative step count of the horizon */
    int32_t dateSlots;    /* highest index of the date arrays */
    int32_t threadIndex;
    int32_t reserved;
    double* horizonDates; /* dateSlots + 1 */
    double* stepDates;    /* the same by step */
};

/*
** The data vectors of one method run: fifteen words; word k is bound to the
** program's data vector k (the pricing set-up defines them in this order),
** a null word to the slot's own storage.
*/
enum PdvWord : int32_t {
    PDVW_POSITION = 0,     /* the position row */
    PDVW_XSTRINGS = 1,     /* the XString array of the position */
    PDVW_STATE = 2,        /* the current market-state vector */
    PDVW_PRICES = 3,       /* the current price slice (V doubles) */
    PDVW_PRICES2 = 4,      /* the same pointer again */
    PDVW_TASK_DATA = 5,    /* kind-11 task data */
    PDVW_MITIGATION = 6,   /* mitigation data */
    PDVW_CPTY = 7,         /* the counterparty row ("CounterpartyData") */
    PDVW_CPTY_STRINGS = 8, /* its character descriptors */
    PDVW_CPTY_SCORES = 9,  /* the score record of the state being run ("CptyOutVars") */
    PDVW_MTM = 10,         /* the current mark-to-market slice (M doubles) */
    PDVW_VALUE_ROW = 11,   /* value row (kind 16) */
    PDVW_STATISTICS = 11,  /* the statistics rows of the result row (kind 15) */
    PDVW_EXTRA_ROW = 12,   /* extra-value row */
    PDVW_DELTAS = 14,      /* the risk-factor row of the position */
    PDVW_WORDS = 15,
};
struct PositionDataVectors {
    void* words[PDVW_WORDS];
};

/* The record handed to the method runtime with every method run (zeroed before use). */
struct MethodRunRecord {
    int64_t reserved0;
    int32_t reuse; /* 1: reuse (bit 0 of reuseFlags; with bit 2 from the second state on) */
    int32_t reserved1;
    PositionDataVectors* vectors;
    int32_t slot; /* execution slot = thread index */
    int32_t reserved2;
    void* reserved3;
    QOVJournal* journal;      /* the thread's journal */
    QOVJournal* traceJournal; /* the thread's trace journal */
};

/* A character position variable of the program: its row offset and length. */
struct XStringVar {
    int32_t offset;
    int32_t length;
};

/* A cumulative output variable (one entry per state output variable; none for an ordinary one). */
struct CumulOutVarDef {
    int32_t source;      /* index of the accumulated output variable */
    int32_t rateVar;     /* index of the rate variable (kind 2) */
    uint8_t kind;        /* 1 running sum, 2 discounted look-ahead sum */
    uint8_t compounding; /* kind 2: 0 none, 1 continuous, 2 periodic, 3 discount factor */
    uint8_t extra;       /* carried from the definition, not used */
    uint8_t reserved;
    int32_t lookAhead; /* following horizons summed (kind 2) */
};

/* A scenario's horizon rows as the accumulation of scenario rows reads them. */
struct ScenHorizonEntry {
    int32_t rows;              /* Hs */
    int32_t interval;          /* interval code of its horizon numbers */
    const int32_t* horizons;   /* Hs ascending horizon numbers */
    const int32_t* dayOffsets; /* Hs day offsets, or null */
    int32_t leadingRows;       /* 0 normally */
    int32_t reserved;
};

/*
** A pricing thread's post-valuation results as the ranked values read
** them: entry e holds, for each horizon of the thread's cube, each of the
** block's states and each output variable, one double.
*/
struct PostvarResultBlock {
    double** entries; /* the entry buffers */
    int32_t entryCount;
    int32_t states; /* states in the block */
};

/*
** The top-values table of the last top-level post-variable query
** (CpnSetupTopValsForPV). By state it has one entry: the b values of every
** result set and state, b x (states x r + s), then at basePosition the
** base-case values of every cube. Its record, entry array and entries
** are blocks of the compute object's pool.
*/
struct TopValsRecord {
    double** entries; /* count entries of values doubles each (an entry may be null) */
    int32_t count;
    int32_t states;           /* by state: the Captain's states of a result set */
    uint64_t values;          /* doubles of each entry */
    int64_t basePosition;     /* by state: where the base-case values begin in entry 0 */
    int64_t baseLength;       /* by state: the base-case values kept there (0: no thread priced the base case) */
    int32_t firstReplication; /* by state: the replication of the Captain's first state */
    int32_t cubes;            /* loaded cubes of cubeStarts (0: none) */
    int32_t* cubeStarts;      /* by state, per loaded cube c: at c the replication of the Captain's first state
                                   of the cube (a set's states of the cube begin there), at cubes + c the cube's
                                   first result set (-1: not a cube of the query); null: firstReplication and the
                                   cube records' first horizons */
};

/*
** What TOP reads of a pricing thread while the post-variable methods of a
** top-level query run on it: the current result row's node vector (by
** result set, state and output variable), the thread's states and first
** replication, and the row's base-case values from the thread that priced
** the base case (null when none did). When states are kept per cube, a
** result set of a cube of fewer states holds only the first of its states;
** the states, first replication and first result set of the cube being
** post-valued say where its own are.
** Cleared when the task ends.
*/
struct TopValueBlock {
    const double* values;     /* null: no block */
    int64_t length;           /* doubles of values */
    const double* base;       /* the base-case part of the row, null: no thread priced it */
    int64_t baseLength;       /* its doubles */
    int32_t states;           /* states of a result set in values (its stride) */
    int32_t firstReplication; /* the replication of the first of the running cube's states */
    int32_t cubeStates;       /* the running cube's states of a result set, at most states */
    int32_t firstSet;         /* the running cube's first result set in values */
    uint8_t pricedBase;       /* 1: this thread priced the base case */
    uint8_t reserved[7];
};

/* Positions kept by a thread's note of the positions without a base-case value. */
inline constexpr int32_t QOVRSK_MISSING_IDS = 5;
/* Characters of the note's text of missing inputs. */
inline constexpr int32_t QOVRSK_MISSING_TEXT = 160;
/* Characters of the note's cause: the method's operation that gave no value. */
inline constexpr int32_t QOVRSK_MISSING_CAUSE = 240;

/*
** The positions of a thread whose base-case value came out missing: the
** lowest-numbered ones with their ids, and the inputs the lowest-numbered
** one lacked (its numeric position variables without a value, the market
** variables the base case has no value for) and the operation of its
** method that gave no value. Only the thread writes it.
*/
struct MissingBaseNote {
    int32_t kept;                         /* entries of number and id */
    int32_t inputsLength;                 /* characters of inputs */
    int64_t number[QOVRSK_MISSING_IDS];   /* position numbers, ascending */
    char id[QOVRSK_MISSING_IDS][33];      /* blank-stripped ids, terminated */
    char inputs[QOVRSK_MISSING_TEXT + 1]; /* of number[0], terminated */
    char cause[QOVRSK_MISSING_CAUSE + 1]; /* of number[0]: its method's failing operation, terminated */
};

/* The variables whose methodLeaves answer a pricing thread keeps (ThreadCtx.leavesKept's entries). */
enum : int32_t {
    QOVRSK_LEAVES_INSTTYPE = 0,
    QOVRSK_LEAVES_ABORT = 1, /* "_Project_Abort_" */
    QOVRSK_LEAVES_HOLDING = 2,
    QOVRSK_LEAVES_SHORT = 3,
    QOVRSK_LEAVES_ALPOS = 4,
    QOVRSK_LEAVES_COLLATERAL = 5,
    QOVRSK_LEAVES_CURRENCY = 6,
    QOVRSK_LEAVES_KEPT = 7
};

/* Whether a method assigns a variable nowhere (methodLeaves), kept for its compiled code, the variable and the program. */
struct MethodLeavesKept {
    const void* compiled;    /* the method's compiled code the answer is for */
    const DvxSymbol* symbol; /* the variable asked about */
    uint64_t program;        /* the pricing program it came from (QovrskPrivate::program) */
    uint8_t leaves;          /* the answer */
};

/* One pricing thread; 128-byte aligned so that the threads' writes never share a line. */
struct alignas(128) ThreadCtx {
    void* recoveryPoint;     /* task-level recovery point (200 bytes of "CtxPool") */
    void* sumRecoveryPoint;  /* recovery point of the query sums */
    int32_t exceptionHandle; /* 1 while ExceptionHandler is registered */
    int32_t stopFlag;        /* 0; 1 after a fault; 2 while a query sum recovers */
    QOVEvent* doneEvent;     /* posted with the task's status */
    QOVEvent* goEvent;       /* 0 run the task, any other value stop */
    QOVEvent* endEvent;      /* posted by the host when the thread has ended */
    QOVEvent* startEvent;    /* posted once to start the thread */
    QOVThread* thread;
    const ThreadTask* task; /* the task of the last PerformTask */
    QOVPool* pool;          /* "CtxPool" */
    QovrskPrivate* owner;
    double tolerance; /* pivot tolerance */
    int64_t seed;     /* baseSeed + globalIndex */
    int32_t acceptedRows;
    int32_t stateCount;
    int32_t rowsAccumulated;
    int32_t stateWidth; /* W: doubles of one market state */
    int32_t absFirstState;
    int32_t firstState;
    int32_t endState;
    int32_t bandStart;
    int32_t bandEnd;
    int32_t globalIndex;
    int32_t threadIndex;
    int32_t exceptionCode;
    int32_t* cubeAbsFirstState; /* per cube layout, per cube with states kept per cube (code 10) */
    int32_t* cubeFirstState;    /* per cube, states kept per cube: first state of this thread's block of the cube */
    int32_t* cubeEndState;      /* per cube: one past its last */
    /* price store */
    double* priceBuf;
    double* curPriceRow;
    double* lastPriceRow;
    double* mtmBuf;
    double* curMtmRow;
    int64_t mtmRowLen; /* X */
    PriceBlock* priceBlocks;
    PriceBlock* curPriceBlock;
    PriceBlock* mtmBlocks;
    PriceBlock* curMtmBlock;
    double** rowPointers; /* a list of more than one block: one pointer per price row, or null */
    int32_t rowPointerCount;
    int32_t rowsPriced;
    int32_t rowsSinceAlloc;
    int32_t storeMode; /* QovrskStoreMode */
    int32_t baseScratchMCount;
    double* workRow;
    double* workMtmRow;
    double* baseScratchM;
    double* baseScratchV;
    double* mcSums;
    int32_t* mcCounts;
    int64_t mcCount;
    double* deltaRow;
    double* deltaStore;
    int64_t deltaCapacity; /* positions the reference deltas have room for */
    double* deltaCursor;
    int64_t* baseCellOffset;
    int64_t* priceRowLength;      /* L; entry 0 while pricing, one per cube */
    const double** cubePriceRows; /* per cube: this thread's rows of a loaded cube (SetPriceAddr), null until bound */
    QovIoeFile* priceFile;
    QovIoeFile* mtmFile;
    int64_t bandCapacity;
    uint8_t* bandFlags;
    double* bandRows;
    double* bandThresholds;
    struct CovRowIndex* rowTree; /* the band's rows by number ("CovAVL"), built with the band */
    double* stateBlock;          /* S x G states of W doubles, horizon-major */
    double* baseState;           /* base-case state vector (code 16) */
    int32_t* cubeFirstRow;       /* per cube: first row of this thread */
    int32_t* cubeRowCount;       /* per cube: rows of this thread */
    double* resultTables[6];     /* per cube: the six values of this thread in a cube's stored results (STRESS) */
    uint8_t keepsHorizons;
    uint8_t keepsBaseCase;
    uint8_t running;
    uint8_t stopped;
    uint8_t pivotAccepted;
    uint8_t outOfMemory;
    uint8_t failed;
    uint8_t holdsPriceLock; /* 1 while this thread holds "PriceLock" */
    int32_t singleRows;     /* single-row mode: rows of priceBuf, one per position of a batch */
    int32_t batchDone;      /* positions of the running batch priced without failure */
    /*
    ** Two tasks can be handed to a thread at once: the second waits in the
    ** other slot, by the parity of the task's number. The caller fills a
    ** slot and raises posted; the thread takes the tasks in order and posts
    ** the done event of the task's parity. A batch of parity 1 keeps its
    ** single-row prices from row rowHalf on, so that the caller can read the
    ** rows of the batch before while this one is priced.
    */
    const ThreadTask* slots[2];
    std::atomic<uint32_t> posted;           /* tasks handed to the thread (written by the caller) */
    std::atomic<int32_t> pinnedCpu;         /* 1 + the processor the thread is pinned to; 0: not pinned */
    uint32_t taken;                         /* tasks the thread has begun */
    int32_t rowParity;                      /* parity of the task being run */
    int32_t rowHalf;                        /* first single row of parity 1; 0: both from row 0 (set while idle) */
    QOVEvent* doneEventOdd;                 /* the done event of the odd-numbered tasks */
    int32_t batchDoneOf[2];                 /* batchDone at the end of the last task of each parity */
    int32_t stopAtEnd[2];                   /* stopFlag at the end of the last task of each parity */
    double* batchRows[2][QOVRSK_MAX_BATCH]; /* lastPriceRow after each position of the batch, by parity */
    QOVJournal* traceJournal;               /* "CtxJnlTrace" */
    QOVJournal* journal;                    /* "CtxJnl" */
    int32_t cachedPositions;
    int32_t projectAbortCode;
    CmpExecutor* taskExecutor;
    void* block; /* the allocation the context was carved from */
    QOVChar priceFileName[QOVRSK_NAME_MAX + 1];
    QOVChar mtmFileName[QOVRSK_NAME_MAX + 1];
    int64_t priceFileNameLength;
    int64_t mtmFileNameLength;
    /* position pricing */
    MethodSpec* method;          /* the current position's pricing method, null without one */
    char methodName[33];         /* its name, or the instrument type's when none was found */
    uint8_t deltaGamma;          /* 1: the method is "_QUAD_VALUE_" */
    uint8_t cacheHit;            /* 1: the price cache served the position */
    uint8_t replicate;           /* 1: the state loop replicates (R > 1) */
    uint8_t modelGroup;          /* 1: the position's instrument type has a model group */
    uint8_t abortFixed;          /* 1: no state of the position can set "_Project_Abort_" (statesLeaveAbort) */
    uint8_t typeFixed;           /* 1: the position's method assigns no InstType value (keepTypeWithoutModels) */
    int32_t typeTextLength;      /* without a group: the set-up's InstType length (-2 none kept, -1 no value) */
    char typeText[32];           /* its first bytes; the states ask for groups again only when they differ */
    const DvxText* currencyText; /* the slot's Currency value as the position's output variables found it, or null */
    OutvKept outvKept;           /* what the position's states share in output-variable processing */
    /* the output-variable call of the position's states, made with its base case */
    OutvProcessArgs outvStateArgs;
    /* methodLeaves' answers for the last method asked about, one a variable (QOVRSK_LEAVES_*) */
    MethodLeavesKept leavesKept[QOVRSK_LEAVES_KEPT];
    /* the position's CASHFLOW line context (QovCFDSCtx), found once its data sets are started; null without it */
    struct QovCFDSCtx* cashFlowLines;
    /* the slot's InstType value where it lies in a row bound once per position (typeValueRow, bound as
    ** word typeValueWord), else null */
    const DvxText* typeValue;
    const void* typeValueRow;
    int32_t typeValueWord;
    int32_t monteCarlo;          /* the method's Monte-Carlo flag */
    int32_t replications;        /* R */
    int32_t noMethodCount;       /* no-pricing-method positions seen by this thread */
    MissingBaseNote missingNote; /* its positions without a base-case value */
    const uint8_t* positionRow;  /* the row of the current position (not copied) */
    int32_t positionRowLength;
    int32_t quadErrors;   /* delta-gamma positions this thread could not price, journalled up to 50 */
    DvxExec* exec;        /* the data instance of the thread's execution slot */
    DvxExec* journalExec; /* the slot last given this thread's journal, null before */
    /* the position's main block run straight (run null: through runMethod) */
    QovrskDirectRun direct;
    MethodRunRecord runRecord;
    PositionDataVectors vectors;
    void* boundWords[PDVW_WORDS]; /* the rows last bound on boundExec by qovrskBindVectors */
    DvxExec* boundExec;           /* null: nothing known bound, the next binding binds every row */
    DvxBinding boundKept;         /* the slot's binding of boundWords, as the compiler keeps it */
    SimTimeRecord simTime;
    double savedUnitValue; /* per-position memory of HoldingAdjustment */
    double savedWeight;
    double rawValue; /* raw value and FX spot of the last processed slice */
    double fxSpot;
    double* discountWork;  /* discount work area: discountRows x discountWidth doubles */
    int32_t discountRows;  /* R: the largest look-ahead */
    int32_t discountWidth; /* Hmax + 1 */
    /* position reader */
    RowIter* posRowIter;             /* over the rows of the cube being read, or null */
    int32_t posCurRow;               /* current row of the range */
    int32_t posLastRow;              /* last row of the range */
    uint8_t* posFullRow;             /* one rebuilt row: class area, then the stored row */
    uint8_t* posInstidBuf;           /* the instrument id rebuilt */
    const uint8_t** posValuePtrs;    /* one pointer per position variable */
    const uint8_t** posAltValuePtrs; /* the same for the alternate variables */
    uint8_t* posWorkRow;             /* stress: the working copy of the current row */
    const uint8_t* posSavedRow;      /* stress: the row it was copied from */
    int64_t posSavedRowLen;          /* the bytes copied from it */
    int64_t posWorkRowLen;
    int32_t currentCube; /* the cube a position task reads */
    int32_t reserved4;
    /* query sums */
    double* queryOutVec; /* Q query output values of the current call */
    int64_t queryOutCount;
    double* queryMtmVec; /* M mark-to-market values */
    int64_t queryMtmCount;
    double* twoRows;          /* two price rows read back from the price file */
    double* mitBase;          /* kind 11: the base-case values of the exposure (V) and the collateral (V),
                                       then the exposure's mark-to-market values (M), copied before the task */
    double* transformBuf;     /* the head of a state kept over its transformations */
    uint8_t** cubeCollateral; /* stress: per cube the collateral flag byte of each of the thread's positions, or null */
    /* output data sets */
    void* dataSets[16]; /* per data-set type: the thread's line contexts (DSCtxGroup), or null */
    /* stress pricing (kind 9) */
    int32_t* stressDone;     /* per cube: the cube's positions this thread has priced, null before */
    int32_t stressDoneCopy;  /* the current cube's count as the base cells last took it */
    int32_t stressRowLength; /* doubles of one scenario step's prices: V, plus M below version 72 */
    double** stressBase;     /* per cube: the base-only prices, rows x (V + M), null before */
    double** stressCells[2]; /* per cube: the two output cells of each row (saved unit value, saved weight) */
    double* stressExtra;     /* the current row of the base-only prices */
    double* stressCell[2];   /* the current output cells */
    /* the price cache */
    MethodSpec* cachedMethod; /* the method of the last position compared or stored, null at a pass's start */
    uint8_t* cachedRow;       /* a copy of the last stored position row */
    int64_t cachedRowCapacity;
    int32_t cachedRowLength;
    uint8_t cacheFirstTime; /* 1: the relevant variables are found again at the next comparison */
    uint8_t reserved6[3];
    uint8_t* relevantVars; /* per position variable: 1 when the cached method reads it */
    int64_t relevantCapacity;
    double* stressCacheRows;     /* stress: per scenario step V + M cached values */
    int64_t stressCacheCapacity; /* scenario steps they hold */
    double* stressCachePos;      /* the current scenario's first cached step */
    /* the result blocks the ranked values gather from */
    PostvarResultBlock* postvarResults; /* null: none */
    PostvarResultBlock postvarBlock;    /* a post-variable query's: the thread's query samples, or postvarCopy's rows */
    void* postvarCopy;                  /* the rows of a post-variable query whose program ranks values, as its task
                                           began (compute pool); null: none */
    double** mitigationResults;         /* per block index: doubles by horizon, state and roll-up variable; null none */
    int32_t mitigationResultCount;
    int32_t reserved7;
    double* generalResults; /* the general result buffer, blocks of generalResultStride doubles */
    int64_t generalResultStride;
    int32_t* statesPerCube; /* the thread's states of each cube; null: stateCount on every cube */
    /* driver values (kind 18) */
    QOVPool* driverPool;              /* "CtxDrvPool", made on first use, null before */
    struct QovRskHash** driverTables; /* per driver variable: its distinct values, null before */
    /* the scenario cache (qovrcache) */
    struct ScenCache* scenCache; /* the thread's entries per added scenario, null before its first preparation */
    /* netting sets of the query being summed (qovrsknet), null without */
    struct NetThreadState* netState;
    /* STRESS queries: per physical cube the base values of the current position, null none */
    const double* const* cubeBaseValues;
    /* the post-variable run of a top-level query: what TOP reads of this thread */
    TopValueBlock topBlock;
    /* the thread's walk over a cube's scenarios */
    ThreadScenIter scenIter;
};

/* The thread's execution slot, set by the thread itself: qovrskAskStop reads it from any other thread. */
inline void qovrskSetExec(ThreadCtx* t, DvxExec* e) { __atomic_store_n(&t->exec, e, __ATOMIC_RELEASE); }
static_assert(alignof(ThreadCtx) == 128 && sizeof(ThreadCtx) % 128 == 0);

/*
** The message-line operation a Captain installs in its compute object:
** one OBJMSGDS line of a pricing thread with the worker number, the
** execution slot, the record number, the parameter (256 bytes,
** blank-padded) and its type ('C', 'N' or a blank), the numeric and the
** character value (256 bytes), the message and the extra text (256 bytes
** each). 0 when written or when the run asks for no such lines.
*/
typedef QovStatus (*ObjMsgDsLineFn)(ThreadCtx* t, int32_t worker, int32_t slot, int64_t record, const char* parameter,
                                    char parameterType, double nval, const char* cval, const char* message,
                                    const char* extra);

/* The compute object of a Captain (zero-filled by the Captain's main routine). */
struct QovrskPrivate {
    NodeState* node;               /* the Captain's node state */
    const OSTREL_OPTIONS* options; /* the run's options block (SetQovrskPrivate) */
    QOVHandle* host;               /* the kernel handle the object and its threads use */
    int32_t timingTrace;
    int32_t reserved0;
    QOVPool* pool; /* "StrPool" */
    int64_t baseSeed;
    int32_t gridThreadCount;
    int32_t firstGlobalThread;
    const NameInfo* marketVarInfo; /* name and byte offset per state element; factors from record 2 */
    int32_t marketVarCount;
    int32_t statesAreChanges;
    uint8_t baseCaseHolder;
    uint8_t stressMode;
    uint8_t reserved1[2];
    int32_t baseThread;
    int32_t bandStart;
    int32_t bandEnd;
    int32_t stateCount;
    int32_t stateOffset;      /* the node's first state among the run's as code 9 set it, from 1; 0 none */
    int32_t* cubeStateCounts; /* per cube, when the shape keeps states per cube */
    int32_t mitigationCount;
    int32_t valuesPerState; /* G x V */
    int64_t scratchCapacity;
    int64_t positionFlagsSize;
    uint8_t* positionFlags;
    double* scratchRow;
    double* xpx;
    double* normalDraws;
    int64_t normalDrawCount; /* doubles behind normalDraws */
    int32_t lastTreeTask;
    int32_t threadCount; /* T of the pool */
    ThreadCtx** threads;
    QOVEvent** doneEvents;
    QOVEvent** doneEventsOdd; /* the threads' done events of the odd-numbered tasks */
    ExtensionRec* recordExt;  /* "qovrec" */
    QovIoeExt* ioExt;         /* "qovioe" */
    int32_t nodeFileNameLength;
    char nodeFileName[512];
    QovIoeFile* nodePriceFile; /* the node's PRICES slice file until the pass takes it */
    int32_t instIdIndex;
    int32_t classVarIndex2;
    int32_t reuseFlags;
    int32_t cptyMethods; /* 1: counterparty methods run their blocks with the pricing threads' */
    int32_t option32;
    int32_t priceCaching;
    int32_t skipBaseCase;
    std::atomic<int32_t> missingBaseCount;
    const int32_t* riskFactorCodes; /* per factor: 1, 3 multiplicative, 2 additive */
    CubeCtx* cubes;
    int32_t cubeHorizonLists;
    int32_t positionCountUnknown;
    const int32_t* riskFactorMap; /* per factor: non-zero takes no draw */
    void* queryOptions;
    int32_t queryVarIndexes[4];
    int64_t workDirCapacity;
    int64_t workDirLength;
    QOVChar workDir[QOVRSK_NAME_MAX + 1];
    QOVLock* priceLock;  /* "PriceLock" */
    PriceStream* stream; /* the rows' way to the node price file while pricing goes on, or null */
    /*
    ** A post-variable query on more than one thread: the base thread's
    ** base-case part of each node as the task began (null entries where it
    ** has none), which every thread's base-case run reads while the base
    ** thread writes its post-valued parts back to the rows; null otherwise.
    */
    double** postvarBase;
    int32_t forceBaseCase;
    int32_t keepMtmRows;
    int32_t priceZeroHolding;
    int32_t inputMethodMode;
    QovrskShape shape;
    const QovrskDeltaNormal* deltaNormal; /* null without a delta-normal specification */
    QovrskDeltaNormal deltaNormalSpec;    /* the method loader's, when deltaNormal points here */
    ScenarioNode** cubeScenarios;         /* per cube: its list of scenario nodes */
    const CbfResultRec** cubeResults;     /* STRESS: per cube its stored result list, null before any cube has one */
    int32_t resultsLoaded;                /* STRESS: 1 when some Captain loaded a stored result */
    int32_t totalHorizonRows;             /* horizon result rows of all cubes */
    int32_t totalHorizonRowsCopy[2];      /* the two copies the query code reads */
    int32_t keptRowStates;                /* the widest layout's horizon rows: the kept states a value row holds */
    CpnScenario* addedScenarios;          /* scenarios added by queries */
    QovrskLagVar** lagVars;               /* the lagged market-state variables */
    int32_t lagVarCount;
    int32_t reserved2;
    int32_t valueOffset;                        /* kind 19: where the values of a stored row begin */
    int32_t storedValues;                       /* kind 19: P, the doubles of each block of a stored row */
    QovrskTaskBody taskBodies[TASK_KIND_COUNT]; /* the work of every kind (null: not built) */
    /* the pricing program (qovrskPricingProgram) */
    void** loader;                 /* the method loader's instance table */
    CmpExecutor* executor;         /* the pricing program's executor */
    QovRsaOutV* outv;              /* its output-variable processor */
    QovrskMethodRun runMethod;     /* the runtime's method run on a slot */
    QovrskDirectPrep directRun;    /* a position's main block run straight, or null: always runMethod */
    DvxSymbol* terminateRep;       /* "_TERMINATE_REP_", null when the program has none */
    uint64_t program;              /* the pricing program's number, new with each qovrskPricingProgram (0: none) */
    const XStringVar* xStringVars; /* the program's character position variables */
    int32_t xStringVarCount;
    const XStringVar* mitStringVars; /* the program's character mitigation variables */
    int32_t mitStringVarCount;
    int32_t nettingSwitch;       /* 1: exposures are netted by netting set */
    int32_t netReady;            /* 1: the query's netting set and output variable below are known */
    int32_t netSetVar;           /* the class variable "NettingSetID" */
    int32_t netOutVar;           /* the netting output variable in a value group of the query */
    int32_t netMitigate;         /* 1: each netting set's positive part is mitigated by its collateral rows */
    int32_t netMitVar;           /* under mitigation: the column of a value group taking the mitigated sums */
    CumulOutVarDef** cumulDefs;  /* V entries (null: ordinary), or null without cumulative variables */
    int32_t replicationOverride; /* > 0 replaces a Monte-Carlo method's replication count */
    int32_t cptyReplications;    /* samples a counterparty is scored for (above 1: an averaging type), 0 none */
    int32_t baseCaptain;         /* 1: this Captain is the node state's base Captain */
    struct CCVarLevels* ccvars;  /* the class-variable levels of the run (SetupCCRezu), null before */
    struct QueryCubes* query;    /* the query being run (the summing task reads it), null between queries */
    CbfImageList stateImages;    /* the node's market-state slices by file index (LoadMktStatesCFDBlk) */
    uint64_t counterpartyValue;  /* the node's counterparty value, given to the CPTYS loads */
    /* position rows of loaded cubes (position readers) */
    struct PortPertSet* portfolioPerturbs; /* the run's base portfolio perturbations, null without */
    int32_t perturbsApplied;               /* 1 once every cube's rows carry the base perturbations */
    int32_t rowsStoredWhole;               /* 1: stored rows are full rows (stress with portfolio perturbations) */
    int32_t classAreaLength;               /* E: bytes of the class-variable area of a full row */
    int32_t maxStoredRowLength;            /* the longest stored row of the node's cubes */
    int32_t queryClassIndex;               /* the class variable the current query reads from each row, -1 none */
    int32_t queryPosVarIndex;              /* its position variable's row offset in a full row */
    int32_t idClassIndex;                  /* the instrument id as a class variable, -1 when it is not one */
    int32_t idOffset;                      /* the instrument id's offset in a full row */
    int32_t idLength;                      /* and its bytes */
    const NameInfo* posVars;               /* the ordinary position variables (attr[0] length, kind 0 character) */
    int32_t posVarCount;
    int32_t altPosVarCount;
    const NameInfo* altPosVars; /* the alternate position variables, or null */
    /* base cells */
    int32_t cellTagsOn;
    int32_t scaleIndexA; /* output variable of type 3, -1 none (the Captain's query step) */
    int32_t* positionTags;
    int32_t* cellTags;
    int32_t scaleIndexB; /* output variable of type 16 (else 6), -1 none */
    int32_t reserved3;
    const NameInfo* outDescs;           /* the output-variable descriptors (attr[3] their flags), V of them */
    const NameInfo* mtmDescs;           /* the mark-to-market descriptors, M of them */
    const int32_t* cubeValueIndexes;    /* per cube: the value variable among its price values, -1 none */
    const int32_t* cubeExposureIndexes; /* per cube: the exposure variable, -1 none */
    StressScenario*
        analysisScenarios; /* DISTRIBUTE runs: the analysis scenarios as the runtime reads them, linked by next */
    /* copied from the run's options by the instance step */
    int32_t scenarioCache;  /* 1: state (scenario) cache on */
    int32_t scoreCache;     /* 2 utility file, 0 previous, 1 in memory (unchanged when none is set) */
    int32_t nameEncoding;   /* host encoding of the name hashes */
    uint8_t statesTableRun; /* 1: the run reads its market states from a table */
    uint8_t reserved4[3];
    void** runtimeInstance;      /* the method runtime's instance table that holds this object, null before */
    ObjMsgDsLineFn objMsgDsLine; /* the message-line operation of the methods' MsgDs object, null when none */
    /* stress pricing in batches (kind 9) */
    int32_t stressBatchSize;  /* positions per thread of the current batch */
    int32_t stressFirstBatch; /* 1 during a cube's first batch */
    int32_t stressAllAtOnce;  /* 1: a batch prices every further position of the cube */
    int32_t stressPricesDone; /* 1 after the first successful stress pricing */
    int32_t stressPricesOnly; /* 1: a pass prices added scenarios into contexts of all rows, kept, without base cells */
    int32_t
        stressBatchCells; /* 1: the base cells take each batch's prices, so a streamed cube's contexts hold one batch */
    /* the input methods of a DISTRIBUTE run (kind 26) */
    MethodSpec* const* inputMethods; /* the selected kind's methods, in the run list's order */
    int32_t inputMethodCount;
    int32_t inputRowLength; /* bytes of the row */
    uint8_t* inputRow;      /* the position row the methods transform in place, null: none */
    /* ending a fork-join whose methods do not end by themselves */
    int64_t stopAtMs;               /* wall clock (ms since 1970) when the job's time is up, 0 no limit */
    int32_t timeLimitSeconds;       /* that limit, for the journal */
    int32_t stopSliceMs;            /* the fork-join's wait between looks at the limit (0: 200 ms) */
    int32_t (*gaveUp)(void);        /* 1 once the job was given up; null when nothing can give it up */
    std::atomic<int32_t> stopAsked; /* 1: the host asked this object's running methods to end */
    /* the driver variables of a stress run's driver expansion (kind 18) */
    DvxSymbol** driverVars; /* per driver: its symbol in the pricing program, null when it has none */
    int32_t driverCount;
    int32_t reserved8;
    /* the fork-join StartTask began and FinishTask ends */
    const ThreadTask* running;    /* its task, null: none */
    int32_t runningStoppedBefore; /* a thread had been stopped by an earlier fault when it began */
    /*
    ** A second kind-3 batch may be started while the first runs (its rows
    ** wait in each thread's other slot): runningNext. FinishTask ends the
    ** older one, and the newer becomes running.
    */
    const ThreadTask* runningNext;
    uint32_t startedTasks;             /* tasks handed to the threads since they were made */
    uint32_t finishedTasks;            /* of those, tasks FinishTask ended */
    int32_t overlapRows;               /* positions a batch may have to run beside another; 0: none may */
    int32_t nextAbandoned;             /* 1: the running task began beside a task that failed */
    std::atomic<uint32_t> abandonTask; /* 1 + the number of a batch whose positions are not to be begun, 0 none */
    const double** cellRows;           /* per thread, the price row going to the base cells (caller only) */
    int32_t batchFinished;             /* positions of the last kind-3 task FinishTask completed, in order */
    struct CacheRfTable* cacheRf;      /* the scenario cache's risk factors by name, null before its preparation */
    struct QuadLayout* quad;           /* the delta-gamma variables of the position row, null: none laid out */
    uint8_t* quadInit;                 /* the delta-gamma start buffer (quadSetInitBuffer), null: none made */
    int32_t quadInitStart;             /* its first row offset; 0 not looked for yet, -1 known to be absent */
    int32_t quadInitLength;            /* its bytes */
    /* STRESS queries: the result sets and the base values the query-stage methods read */
    int32_t compJoin;        /* 1: the query is a comparison join */
    int32_t baseValueColumn; /* without one: the base values' column in the value vectors */
    int32_t indexMode;       /* 1: result sets are addressed by number, not by name */
    int32_t reserved9;
    struct StressResultSet** resultSets; /* per physical cube: its list of result sets, null: none */
    int32_t resultSetsByCube;            /* 1: result sets are keyed by cube (each cube record has its start) */
    int32_t resultSetStart;              /* otherwise: where the result sets begin in a value vector */
    /*
    ** where a merged row of the client output variables' values (8 bytes
    ** each) holds the adjusted exposure: an exposure (kind 6) line value is
    ** read there when the run has one. Made by the SCENTRANS layout.
    */
    struct {
        int32_t laidOut;     /* 1 once made */
        int32_t adjExposure; /* byte offset of the first kind 16 _ADJEXPOSURE_, -1: a kind-6 variable's own value */
    } outVarLayout;
    /* the top sub-portfolio's values of a post-variable query, read by TOP */
    struct TopValsRecord* topVals; /* the top-values table (compute pool), null: none */
    int32_t topUsed;               /* 1: a TOP call site was compiled */
    int32_t scenTopRequested;      /* 1: a QueryValue getScenValueTop or getScenVectorTop call site was compiled */
};

/* ============================================ Compute object (qovrsk) */

QovStatus SetQovrskPrivate(QovrskPrivate* q, const OSTREL_OPTIONS* options);
QovStatus ValueSet(QovrskPrivate* q, uint32_t code, const void* value);
QovStatus ValueGet(QovrskPrivate* q, uint32_t code, void* buffer, uint64_t* size);
void SetSizes(QovrskPrivate* q);
/*
** The base-cell rows of the first `cubes` cubes: a cell keeps the base case
** after its states, so its row is a price row of valuesPerHorizon values
** and mtmValues mark-to-market values, over each cube's own horizons when
** ownHorizons (cubes set side by side), else over the node's values per
** state, which SetSizes gives: call it after SetSizes.
*/
void SetBaseCellSizes(QovrskPrivate* q, int32_t cubes, int32_t valuesPerHorizon, int32_t mtmValues, bool ownHorizons);
int64_t calcPriceRowSizeNonStress(const ThreadCtx* t, int32_t states, int32_t valuesPerState, int32_t valuesPerHorizon,
                                  int32_t mtmValues, bool withClosingArea);
double* GetMarketState(QovrskPrivate* q, int32_t cube, int32_t state, int32_t horizon);
/*
** Each cube's own market-state count on this node (counts, one per cube of
** the shape): the counts kept, every thread given a contiguous block of
** each cube's states (the first n mod T threads one state more), and the
** shape marked as keeping states per cube (code 44 then sizes each cube's
** rows by its own count). 0, or 0x803FC002 without memory.
*/
QovStatus SetCubeStateCounts(QovrskPrivate* q, const int32_t* counts);
/* The node's market states of cube c: its own count when states are kept per cube, else stateCount. */
int32_t qovrskCubeStates(const QovrskPrivate* q, int32_t c);
/* Thread t's states of cube c, and the first of them within the cube's states on this node. */
int32_t qovrskThreadCubeStates(const ThreadCtx* t, int32_t c);
int32_t qovrskThreadCubeFirst(const ThreadCtx* t, int32_t c);
/*
** The replication of the node's first state of cube c: the state offset
** of that cube's states when they are kept per cube, else the node's, each
** counting from 1 (an offset of 0 is the first state); 1 without threads.
*/
int32_t qovrskCubeFirstReplication(const QovrskPrivate* q, int32_t c);
/*
** The steps of the cubes' kept scenarios, which lead every state count and
** value vector of a STRESS query: each cube's rows start at the vector's
** first state, so the vector holds as many as the widest cube layout has.
*/
inline int32_t qovrskKeptSteps(const QovrskPrivate* q) {
    return q != nullptr && q->cubeScenarios != nullptr ? q->keptRowStates : 0;
}
double* GetMarketStateMC(QovrskPrivate* q, int32_t state, int32_t horizon, int32_t thread);
int32_t GetStartRepMC(QovrskPrivate* q, int32_t thread);
ThreadCtx* getBaseCaseCtx(QovrskPrivate* q);
void SetResultsNumScen(QovrskPrivate* q, int32_t cube);
void ComputeTotalHorizons(QovrskPrivate* q);
int32_t GetProjectAbortRC(QovrskPrivate* q);
QovStatus FreeXpX(QovrskPrivate* q);
QovStatus FreeTheTrees(QovrskPrivate* q);
uint32_t namehash(const uint8_t* name, int32_t length, uint32_t tableSize);

/* A chain entry of a name table. */
struct NameRowEntry {
    const uint8_t* name;
    NameRowEntry* next;
    int32_t row;
    int16_t length;
};
int32_t lookupRow(NameRowEntry** buckets, const uint8_t* name, int32_t length, uint32_t tableSize);
QovStatus CleanQovrsk(QovrskPrivate* q);
/* The pricing termination task on every thread; 0x803FC009 with messages 269 (an abort code) and 536. */
QovStatus PriceTermBlock(QovrskPrivate* q, CmpExecutor* executor);

/*
** The project's blocks around pricing (qovrskproj), each 0 or 0x803FC009.
** The global init, main and term blocks run on execution slot 0 from the
** Captain's thread while the pricing threads wait, with thread 0's journals
** and abort check; init is followed by the instance init of the first k
** threads (k the program's slots) and term preceded by their instance term.
** Without project methods nothing runs. A failing init or main block, or a
** set "_Project_Abort_", stops the walk; term blocks all run unless one
** aborts.
*/
QovStatus ProjectGlobalInit(QovrskPrivate* q);
QovStatus ProjectGlobalMain(QovrskPrivate* q);
QovStatus ProjectGlobalTerm(QovrskPrivate* q);
/* The transformation methods' init or term blocks on slot 0 in order; count 0 or no array does nothing. */
QovStatus RFTransInit(QovrskPrivate* q, int32_t count, MethodSpec** methods);
QovStatus RFTransTerm(QovrskPrivate* q, int32_t count, MethodSpec** methods);
/* Every project method's instance init (term) block on t's slot: the first abort code unchanged, -1 without the list. */
int32_t RunProjInstInit(ThreadCtx* t);
int32_t RunProjInstTerm(ThreadCtx* t);
/* The current pricing method's instrument initialisation again, with its model groups; 0x803FC009 on an abort. */
QovStatus RunModelInitBlocks(ThreadCtx* t);
/* Kinds 12 and 13: the pricing initialisation and termination blocks of the model and counterparty methods. */
QovStatus ProjectInitTask(ThreadCtx* t);
QovStatus TermBlockTask(ThreadCtx* t);

/* The owner of absolute state s of the node under the even split (q = n / T, r = n mod T). */
int32_t qovrskStateOwner(int32_t n, int32_t T, int32_t s);

/* ======================================================= Position pricing */

/* The method compiler's operations of the node (null without a compiler). */
inline const DvxApi* qovrskCompilerApi(const NodeState* ns) {
    return ns != nullptr && ns->compiler != nullptr ? reinterpret_cast<const DorvexExt*>(ns->compiler)->api : nullptr;
}

/* The operations of the pricing modules on these records, one header a module. */
#include "grid/pricing/qovrskt.h"
#include "grid/pricing/qovrskpass.h"
#include "grid/pricing/qovrskprice.h"
#include "grid/pricing/qovrskquad.h"
#include "grid/pricing/qovrskstress.h"
#include "grid/pricing/qovrskaccum.h"
#include "grid/pricing/qovrskrows.h"
#include "grid/pricing/qovrskqsum.h"
#include "grid/pricing/qovrskbasecell.h"
#include "grid/pricing/qovrskposread.h"
#include "grid/pricing/qovrskstates.h"
#include "grid/pricing/qovrsklag.h"
#include "grid/pricing/qovrskmissing.h"
