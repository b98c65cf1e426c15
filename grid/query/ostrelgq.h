/*
** The General's query service (module ostrelgq): the step context of the
** query session, the record of the query in progress (QueryState) with its
** header and level arrays, the option loop and request intake, the query
** loop of step 14, the by-state execution, the merge tree, the result-header
** receive, the value tree, row distribution and the answers to the client.
** The General's step dispatch calls GeneralQueries; the statistics path
** and the Captains' side build on the records declared here.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostrelrows.h"
#include "grid/control/ostreltypes.h"
#include "grid/node/ostrel.h"
#include "grid/query/qovrqbatch.h"
#include "grid/query/qovrskgccvars.h"
#include "grid/stats/ostrelgt.h"
#include "qov/ext/qoveavl.h"

/* Statuses of the query service. */
inline constexpr QovStatus GQ_S_NOMEM  = 0x803FC002u;  /* out of memory: 8810 and the row count, the session goes on */
inline constexpr QovStatus GQ_S_FAILED = 0x803FC009u;  /* a failure */
inline constexpr QovStatus GQ_S_EOD    = 0x803FC064u;  /* end of data of a merge step */

/*
** A node's word in the sum that ends the making of added scenarios'
** records (option -1): 0 made, 1 out of memory, GQ_VOTE_DAMAGED_CUBE when
** the node's results cube lists other kept scenarios than its node files
** keep. A sum at or above GQ_VOTE_DAMAGED_CUBE tells every node that the
** cube is damaged (a grid has fewer nodes than that).
*/
inline constexpr int32_t GQ_VOTE_DAMAGED_CUBE = 0x10000;

/* Query kinds (OSTREL_CROSINFO +16). */
enum QueryKind : int32_t {
    QK_STATISTICS = 0,
    QK_VALUES = 1,
    QK_DENSITY = 2,
    QK_PREPASS = 3,
    QK_RFIM = 4,
    QK_DETAILS = 5,
    QK_SENSITIVITY = 6,
    QK_COLINFO = 7,
    QK_BATCH_BEGIN = 8,
    QK_BATCH_END = 9,
    QK_RFVALUES = 10,
};

/* Words of the query protocol. */
inline constexpr int32_t GQ_QUERY_FOLLOWS = 120;   /* a query record follows (client and Captains) */
inline constexpr int32_t GQ_PREPASS_CLOSE = -666;  /* closes the Captains' empty option list after a pre-pass */
inline constexpr int32_t GQ_BATCH_OFF = -987654320; /* batch-size setting that switches batch queries off */

/* Byte offsets of the 120-byte query record as the General reads and sets it. */
inline constexpr int32_t CROS_BATCH0 = 0;      /* int32: batch word; also "sets carry a key" */
inline constexpr int32_t CROS_KEYCOUNT = 4;    /* int32: batch word; key count */
inline constexpr int32_t CROS_CLASSIDX = 8;    /* link: per class variable -2, -1 or a level given */
inline constexpr int32_t CROS_KIND = 16;       /* int32: QueryKind */
inline constexpr int32_t CROS_KEEPMEM = 20;    /* int32: 1 keeps the previous query's memory */
inline constexpr int32_t CROS_FIRSTSET = 32;   /* int32: first set of the window (from 1) */
inline constexpr int32_t CROS_NSETS = 36;      /* int32: sets of the window */
inline constexpr int32_t CROS_CUBE = 40;       /* int32: logical cube */
inline constexpr int32_t CROS_SORT = 44;       /* int32: 1 sorts by value */
inline constexpr int32_t CROS_DESCENDING = 48; /* int32: 1 descending */
inline constexpr int32_t CROS_ABSOLUTE = 52;   /* int32: 1 by absolute value */
inline constexpr int32_t CROS_SORTSTAT = 56;   /* int32: sort statistic */
inline constexpr int32_t CROS_ELEMENT = 64;    /* int32: element of the sort value */
inline constexpr int32_t CROS_SLICE = 68;      /* int32: slice of the sort row */
inline constexpr int32_t CROS_ADHOCCUBE = 72;  /* int32: cube of an ad-hoc sort value */
inline constexpr int32_t CROS_SORTVAR = 76;    /* int32: sort variable */
inline constexpr int32_t CROS_SORTSRC = 80;    /* int32: sort source (0 output variable ... 4 detail column) */
inline constexpr int32_t CROS_ORDERITEMS = 84; /* int32: order items */
inline constexpr int32_t CROS_NUMBERS = 88;    /* link: per class variable its number */
inline constexpr int32_t CROS_TEXTS = 96;      /* link: per class variable its text (NUL-ended) or null */
inline constexpr int32_t CROS_ORDERING = 104;  /* link: the General's ordering object */
inline constexpr int32_t CROS_PREPASS = 112;   /* byte: 1 in a portfolio-level pre-pass record */

/* The int32 at byte off of a query record. */
inline int32_t crosInt(const OSTREL_CROSINFO* r, int32_t off) {
    int32_t v;
    __builtin_memcpy(&v, reinterpret_cast<const uint8_t*>(r) + off, 4);
    return v;
}
inline void crosSetInt(OSTREL_CROSINFO* r, int32_t off, int32_t v) {
    __builtin_memcpy(reinterpret_cast<uint8_t*>(r) + off, &v, 4);
}
/* The link at byte off (8, 88, 96, 104) of a record kept on the General. */
template <typename T>
inline T* crosLink(const OSTREL_CROSINFO* r, int32_t off) {
    T* p;
    __builtin_memcpy(&p, reinterpret_cast<const uint8_t*>(r) + off, sizeof p);
    return p;
}
template <typename T>
inline void crosSetLink(OSTREL_CROSINFO* r, int32_t off, T* p) {
    __builtin_memcpy(reinterpret_cast<uint8_t*>(r) + off, &p, sizeof p);
}

/* Byte offsets of the density record. */
inline constexpr int32_t DENS_POINTS = 8;    /* int32: point count; -1 asks for the P&L vector */
inline constexpr int32_t DENS_KERNEL = 12;   /* int32: kernel kind of a density with points */
inline constexpr int32_t DENS_MODE = 16;     /* int32: density mode; a P&L vector's order (-1, 2, -2, other: state order) */
inline constexpr int32_t GQ_MAX_DENSITY_POINTS = 65536; /* largest point count of a density served */

/* Byte offsets of the result rows that the service reads and writes in place. */
inline constexpr int32_t VROW_COUNT = offsetof(OSTREL_VALUEROW, valueCount);
inline constexpr int32_t VROW_MISSING = offsetof(OSTREL_VALUEROW, missingValues);
inline constexpr int32_t VROW_BYTES = sizeof(OSTREL_VALUEROW);
inline constexpr int32_t DROW_POINTS = offsetof(OSTREL_DENSITYROW, pointCount);
inline constexpr int32_t DROW_ARRAYS = offsetof(OSTREL_DENSITYROW, xRef);   /* three links: x, pdf, cdf */
inline constexpr int32_t DROW_BYTES = sizeof(OSTREL_DENSITYROW);
inline constexpr int32_t RROW_BYTES = sizeof(OSTREL_RFIMROW);
inline constexpr int32_t HDR_OUTVAR = offsetof(OSTREL_HEADERROW, outVar);
inline constexpr int32_t HDR_FLAGS = offsetof(OSTREL_HEADERROW, outVarFlags);
inline constexpr int32_t HDR_SET = offsetof(OSTREL_HEADERROW, setNumber);
inline constexpr int32_t HDR_NINST = offsetof(OSTREL_HEADERROW, instCount);
inline constexpr int32_t HDR_CUBE = offsetof(OSTREL_HEADERROW, cube);
inline constexpr int32_t HDR_ALERT = offsetof(OSTREL_HEADERROW, alertDateTime);
inline constexpr int32_t HDR_EXPIRE = offsetof(OSTREL_HEADERROW, expireDateTime);
inline constexpr int32_t HDR_BASE = offsetof(OSTREL_HEADERROW, baseValue);
inline constexpr int32_t HDR_ROWCOUNT = offsetof(OSTREL_HEADERROW, missingCount);  /* the base Captain's count per chunk */

/* Output-variable flags used by row distribution and the answers. */
inline constexpr uint32_t OV_NOT_BASECELL = 0x1000u;   /* exempt from base-cell treatment */
inline constexpr uint32_t OV_CAPTAIN_8000 = 0x8000u;   /* computed on the node */
inline constexpr uint32_t OV_CAPTAIN_8M = 0x8000000u;  /* computed on the node */
inline constexpr uint32_t OV_DERIVED = 0x10000000u;    /* derived on the General from the mark-to-market row */
inline constexpr uint32_t OV_RATIO_MTM = 0x1000000u;   /* ratio to the mark-to-market row */
inline constexpr uint32_t OV_RATIO_REF = 0x800000u;    /* ratio to the reference variable */
inline constexpr int32_t OV_KIND_CLIENTLESS = 1;       /* kind kept by the grid, no client column */
inline constexpr int32_t OV_KIND_MTM = 3;              /* the mark-to-market variable */

/*
** The statistics selection of option -32: total statistics (built-in and
** user), the number selected and the byte map of the client.
*/
struct StatsSelection {
    int32_t total;          /* statistics the wire carries per row */
    int32_t selected;       /* statistics a row holds in memory */
    int32_t userCount;      /* selected - 38 when positive */
    int32_t mapBytes;       /* K: bytes of the map */
    uint8_t* map;           /* one byte per statistic, from the General's pool */
};

/* Bytes of one statistics row: 80 + 8 x selected (384 without a selection). */
int64_t GetStatsOneAggrSize(const StatsSelection* sel);
/* Byte offset of statistic i in the statistics part of a row (after its header): 8 x i. */
int64_t getStatOffsetByIndex(int32_t i);
/* Statistics the wire carries per row: the selection's total, 38 without one. */
int32_t GetNumTotalStats(const StatsSelection* sel);
/* Statistics a row holds in memory: the selection's selected count, 38 without a selection. */
int32_t GetNumSelectedStats(const StatsSelection* sel);

/* One class variable as the query service sees it. */
struct GqClassVar {
    int32_t numeric;        /* 1: an 8-byte double */
    int32_t length;         /* bytes of a text value (8 for a number) */
    int32_t width;          /* bytes in a packed key: 8, or the length rounded up to 8 */
};

/*
** The General's statistics generation record of the query session: the
** output-variable lists, the statistics selection, the contribution areas,
** the base-cell marks of the query and the settings of the statistics.
*/
struct StatsGenRecord {
    StatsSelection* selection;     /* option -32, null until given */
    StatsSettings settings;        /* PCTLDEF, EVTSTATS, EVTCUTOFF, ALPHA */
    int32_t* baseCellMarks;        /* per cube of the run: its instrument identifier is in the query's set (the node's statistics record) */
    int32_t cubeMarks;             /* entries of baseCellMarks */
    int32_t anyMark;               /* some mark is set */
    ContribArea* contrib[2];       /* statistics and pre-pass areas (built on the statistics path) */
    int32_t contribEntry;          /* the current entry */
    int32_t stateCount;            /* market states of the statistics (STRESS: scenarios) */
    const DeltaNormalParams* deltaNormal; /* per cube of the run its delta-normal analysis (factors 0: none), null when no cube has one */
    int32_t deltaNormalCubes;      /* entries of deltaNormal */
};

struct QueryState;

/*
** The General's context of the query step. Its first member is the
** General; the session flags start false at the start of the step.
*/
struct GenStepContext {
    GeneralNode* gen;              /* first: the General and its node state */
    QueryState* qs;                /* the current query, null before the first request */
    QOVPool* queryPool;            /* "GenQueryPool", null when none */
    StatsGenRecord stats;          /* the statistics generation record */
    /* session flags */
    uint8_t topLevelDone;          /* the portfolio-level pre-pass is answered or unnecessary */
    uint8_t topPassRunning;        /* a portfolio-level pre-pass runs; the answer writes 8813 */
    uint8_t topValsRequested;      /* computed-column options asked for top values */
    uint8_t topValsNeeded;         /* the base Captain reported that top values are needed */
    uint8_t lastQueryFailed;       /* the previous query ran out of memory: no reuse */
    uint8_t batchInProgress;       /* a batch query runs */
    uint8_t timing;                /* timing lines are journaled */
    uint8_t noRows;                /* -35: rows are not sent to the client */
    uint8_t flag36;                /* -36 */
    uint8_t flag38;                /* -38 */
    uint8_t flag41;                /* -41 */
    uint8_t benchDue;              /* the Captains end the query just run with the benchmark step */
    uint8_t rollupNoted;           /* the note that roll-up units are evaluated in STRESS runs only is written */
    uint8_t reserved[3];
    int32_t batchSize;             /* GQ_BATCH_OFF switches batch queries off */
    int32_t plSwitch;              /* -7: non-zero turns off the P&L conversion */
    int32_t nrfim;                 /* -12 */
    int32_t dnVectors;             /* -37: keep and send the per-row vectors of delta-normal cubes */
    int32_t colInfoLimit;          /* -17: values reported per character column, 0 no limit */
    int32_t colInfoPositive;       /* -17: only values counted over the kept positions */
    int32_t portColumns;           /* -17: portfolio columns held (0 none yet) */
    int32_t* portLists;            /* their two lists, portColumns int32 each (node pool) */
    uint64_t filterHash[2];        /* -8, -10: hash of the level filter held (everything relayed) */
    int64_t filterBytes[2];        /* its relayed bytes, 0 none held */
    int32_t whereLength;           /* -11: length of the WHERE clause held, 0 none */
    char* whereText;               /* its text (node pool), null for none */
    int32_t portSelected;          /* -19: portfolio columns selected for details, 0 every column */
    int32_t* portSelection;        /* their global numbers (node pool), null for none */
    /* -15: instrument-variable selection */
    int32_t instSelCount;          /* entries of instSel */
    int32_t instSelWidth;          /* count x cubes */
    int32_t* instSel;              /* the list, from the General's pool */
    int32_t* instSelPos;           /* per numeric output variable its position in the list or -1 */
    /* set-up step 7: query instrument variables */
    int32_t qryInstCount;          /* numeric non-class variables */
    int32_t qryInstWidth;          /* count x cubes */
    int32_t* qryInst;              /* their indexes */
    /* class variables of the node (in class-variable order) */
    int32_t classCount;            /* N */
    GqClassVar* classVars;         /* N descriptions, from the General's pool */
    int32_t* cubeInstVar;          /* per cube of the run (stats.cubeMarks entries): the class variable of its base cells' instrument identifier, -1 none */
    int32_t clientKeys;            /* key entries of the client's requests: N, or N and the schemas' foreign keys */
    int32_t cubeRowCount;          /* entries of cubeRows */
    int32_t* cubeRows;             /* rows laid out per cube: per cube of the run its rows' states, made when the session sets up (General's pool), null none */
    /* per query */
    int32_t setCount;              /* G of the current query */
    int32_t clientRows;            /* rows that go to the client */
    int32_t firstRowToSend;        /* window of the answer (from 1) */
    int32_t rowsToSend;
    QoveavlExt* avl;               /* "qoveavl", loaded on first use */
    uint64_t clock0;               /* timer mark of the request */
    /* by-position queries */
    int32_t mergeRoot;             /* the Captain that opens the merged results of the query */
    NameInfo* classInfo;           /* N class-variable descriptors of the level dictionary, from the General's pool */
    GenCCVarLevels levels;         /* the General's levels of the values the Captains' sets carry */
    /* STRESS: added scenarios */
    int32_t addedScenarios;        /* scenarios added in the session */
    int32_t stressFixedStates;     /* states of the statistics besides the added ones (stored scenarios, base case) */
    /* sensitivities */
    struct GenSensRequest* sens;   /* -13: the session's request (node pool), null before the first */
    double* sensBase;              /* the base factor values of the last sensitivity query (node pool) */
    /* batch queries */
    QueryBatchGen batch;           /* the gathered sub-portfolios, from the gathering to the close */
    int32_t batchRemaining;        /* distinct sub-portfolios not yet in a batch */
    int32_t batchRowTotal;         /* rows of the batches run */
};

/*
** A node's record of the query in progress. Arrays come from the query
** pool unless said otherwise.
*/
struct QueryState {
    int32_t rowCount;              /* result rows (client rows once the query ran) */
    int32_t keyBytes;              /* K: key-value bytes per set */
    QOVPool* pool;                 /* the pool of a temporary record, destroyed after its answer */
    OSTREL_CROSINFO* query;        /* the stored query record */
    OSTREL_DENSINFO* density;      /* the stored density record (kind 2) */
    uint8_t* statHeaders;          /* kinds 0 and 3: statistics rows */
    uint8_t* valueHeaders;         /* kinds 1 and 6: value rows */
    uint8_t* densityHeaders;       /* kind 2: density rows */
    uint8_t* rfimHeaders;          /* kind 4 */
    void* extraHeaders;            /* cleared with the header arrays */
    int32_t* levels;               /* per row one level per class variable */
    uint8_t* keyValues;            /* K bytes per set, from the node's own pool */
    double** rowValues;            /* per row its value vector */
    /* work of the execution, merge and delivery steps */
    double* valueStorage;          /* value vectors of the rows */
    double* instValues;            /* instrument-variable values, per set */
    int32_t* distMap;              /* client output variable -> Captain-side variable, or -1 */
    int32_t* clientMap;            /* client output variable -> row in a block, or -1 */
    int32_t* prepassFlags;         /* the class-index array of a pre-pass record */
    int32_t* queryFlags;           /* the per-request arrays of the stored record */
    double* queryNumbers;
    char** queryTexts;
    /* ordering */
    QoveavlTree* order;            /* tree of the last answer's sets */
    int32_t orderRows;             /* its row count */
    int32_t orderKeyPlace;         /* key place of its nodes */
    QoveavlTree* prevOrder;        /* set aside when the ordering fields changed */
    int32_t prevOrderRows;
    int32_t prevOrderKeyPlace;
    /* kind 10: the states of the cube, rows = states x horizons, state-major */
    int32_t rfvStates;             /* states of the queried cube */
    int32_t rfvHorizons;           /* its horizons */
    int32_t rfvWidth;              /* doubles of one state */
    int32_t* stateOrder;           /* the states in value order, made on the first ordered answer */
    struct ColInfoResult* colInfo; /* kind 7: the merged column information (query pool) */
    struct RfimMerged* rfim;       /* kind 4: the factor description and the merged lists (query pool) */
    struct DetailResult* details;  /* kind 5: the window's rows (query pool) */
    /* stress runs: per set a count per cube and two lists of cacheListLength scenario counts (query pool) */
    int32_t cacheListLength;       /* C_s */
    int32_t cacheCubeCount;        /* counts per set in cacheCubes */
    int32_t* cacheCubes;
    int32_t* cacheLists[2];
    double*  cruValues;            /* stress runs with computed roll-up units: per set cruWidth doubles (query pool) */
    int32_t  cruWidth;
    int32_t  reservedCru;
    struct SensRecord** sensRecords; /* kind 6: per row its merged record (query pool) */
    uint8_t* computedValues;       /* kinds 0 and 3: per set the computed part of its rows (query pool), null none */
    int32_t computedBytes;         /* bytes of one set's computed part */
    int32_t benchmarkBytes;        /* bytes of one set's benchmark row */
    uint8_t* benchmarkValues;      /* kinds 0 and 1: per set its benchmark row (query pool), null none */
    uint8_t secondPass;            /* the query runs again after its kind-3 pre-pass */
    uint8_t captainsDone;          /* a query by state met the Captains' last sync point: they sent every row */
    uint8_t benchmarkRowsIn;       /* the benchmark step of this query brought the rows of its sets' keys */
    uint8_t reserved[5];
};

/* Bytes of one result header of a kind (0 for kinds without headers and above 6). */
int64_t GetQueryStructSize(uint32_t kind, const StatsSelection* sel);
/* The header of row index of a kind, or null for kinds without headers. */
uint8_t* GetQueryHeader(QueryState* qs, int32_t kind, int32_t index, const StatsSelection* sel);
/*
** count zero-filled headers of a kind from pool, installed in qs (when
** given); *bytes gets their size. Null for a kind without headers (qs left
** unchanged) or when memory fails (the slot then holds null).
*/
uint8_t* AllocateQueryHeader(QOVPool* pool, QueryState* qs, int32_t kind, int32_t count, const StatsSelection* sel,
                             int64_t* bytes);
/* Install a header array in the slot of its kind; other kinds leave qs alone. */
void SetQueryHeader(QueryState* qs, int32_t kind, uint8_t* headers);
/*
** rows x classVars zero-filled level numbers from pool, installed in qs
** (when given); null when the size is 0 (installed as null) or memory fails.
*/
int32_t* AllocateQueryLevels(QOVPool* pool, QueryState* qs, int32_t classVars, int32_t rows, int64_t* bytes);
/*
** Release the current query's memory: the ordering trees, the arrays of
** the query pool and the pool itself (during a batch query only the value
** vectors); with keep 0 also the key texts.
*/
void FreeQueryMem(GenStepContext* ctx, int32_t keep);

/* 1 when a statistics job of this kind needs the portfolio level first (post-pricing variables or kind 0). */
int32_t needPortfolioLevelFirst(const OSTREL_OPTIONS* o, int32_t kind);

/* ---------------------------------------------------------------- Options */

/*
** The option loop: every word read is broadcast (a positive one as -9),
** each tag handled and summed over all nodes. *followWord gets 0 for the
** end of the session or -9 when a query follows; forceNewQuery and
** resetTopLevel are set, never cleared. 0, GQ_S_NOMEM or TWVS1_CONTROLLED_STOP.
*/
QovStatus GenCheckQueryOpts(GenStepContext* ctx, int32_t* followWord, int32_t* forceNewQuery, int32_t* resetTopLevel);

/* ------------------------------------------------------------- Query loop */

/* Step 14 of the General: the query session until the client's word 0. */
QovStatus GeneralQueries(GeneralNode* g);

/*
** The add-scenarios step of a DISTRIBUTE run whose project has input
** methods, as option -1 reads it: the count (0 ends the step), the state
** counts and every scenario's description from the client, relayed to
** the Captains. Without input methods nothing is read. 0; 0x84BFF90E
** after a failed sum (the client has 8810); 0x803FC009 when the client's
** items could not be read.
*/
QovStatus GenOptAddScenarios(GeneralNode* g);

/* ------------------------------------------------------ By-state execution */

/*
** The query of the stored record on a by-state cube: announcement, sync,
** the kind's path. headers/rows (both or neither) hand back the
** Captain-row headers and R for the pre-pass.
*/
QovStatus GenRunNewQueryByState(GenStepContext* ctx, uint8_t** headers, int32_t* rows);
/* The value path (kinds 1, 2, 6) after the opening sync point. */
QovStatus RunNewValueQuery(GenStepContext* ctx, uint8_t** headers, int32_t* rows);

/* --------------------------------------------------------- Merge and trees */

/* The merge tree of one query merge, keyed by the levels of the grouping class variables. */
struct MergeTree {
    QoveavlTree* tree;             /* "qovrskAvlStress" */
    QoveavlExt* avl;               /* its extension */
    QOVPool* nodePool;             /* "qovrskAvlStressNodePool": node and slot blocks */
    int32_t nodeSize;              /* bytes of one node */
    int32_t keyLength;             /* k: int32 of a key, 0 for an empty key */
    int32_t nodesUsed;             /* nodes handed out from the current block */
    int32_t nodesPerBlock;         /* 25, or 1 without a key count */
    uint8_t* block;                /* the current block */
};

/* One set of a merge tree: the tree's links, its slot block, then its key. */
struct MergeNode {
    void* links[2];                /* the tree's */
    uint64_t* slots;               /* O x H slots, zero-filled */
    int32_t key[1];                /* k int32 (one 0 for an empty key) */
};
static_assert(offsetof(MergeNode, key) == 24);

/* Create the tree of a query merge; the extension is loaded into *avl when empty. 0, GQ_S_FAILED, GQ_S_NOMEM. */
QovStatus qovrskAvlCreateMerge(QoveavlExt** avl, MergeTree* t, const OSTREL_CROSINFO* record);
/* A node for key (k int32) with O x H slots; null when memory runs out. */
MergeNode* qovrskAvlAddToMerge(int32_t O, int32_t H, const int32_t* key, MergeTree* t);
/*
** A batch query of the stored record (kind 0, or 1 without rows to the
** client), its batchInProgress set and the previous query's memory freed:
** 0 with the QueryState holding every batch's rows, or 0x84BFF90E when
** some node failed (every node leaves the step).
*/
QovStatus GeneralBatchQuery(GenStepContext* ctx);

/* The node of a level key (N int32); scratch gets the compacted key. Null when none. */
MergeNode* qovrskAvlFindMergeNode(const OSTREL_CROSINFO* record, MergeTree* t, int32_t N, int32_t* scratch,
                                  const int32_t* levels);
void qovrskAvlDestroyMerge(MergeTree* t);

/*
** One result-header block from source on the General (no renumbering on a
** by-state cube): K, pieces of headers, level mode and keys, key values.
** rows headers of S bytes into headers, rows x N levels into levels, G
** sets. The key values (K x G bytes, pool) and K go to qs when given.
** GQ_S_NOMEM; GQ_S_FAILED when K is not the query's key size or a count
** does not fit.
*/
QovStatus ReceiveHeaders(GenStepContext* ctx, QOVPool* pool, int32_t source, int32_t kind, int32_t rows,
                         uint8_t* headers, int32_t* levels, int32_t G, int32_t N, QueryState* qs);

/* The key bytes a query's sets carry: per class variable taking part its width. */
int32_t GqQueryKeyBytes(const GenStepContext* ctx, const int32_t* classIndex);
/*
** The key text of a set: its K key bytes with the numeric grouping
** variables' 8 bytes as 8 characters ("." and blanks when missing).
*/
void GqKeyText(const GenStepContext* ctx, const int32_t* classIndex, const uint8_t* key, int32_t K, uint8_t* text);

/* One set of a value or statistics tree. */
struct SetNode {
    void* links[2];                /* the tree's */
    SetNode* chain;                /* next set with an equal sort key */
    uint8_t* rows;                 /* the set's first result row */
    int32_t* levels;               /* its level keys */
    uint8_t* keyValues;            /* its key values */
    int32_t keyLength;             /* K */
    int32_t firstRow;              /* set number x O x H */
    double sortValue;              /* value or ordinal the set is ordered by */
    double* adhoc;                 /* ad-hoc values (none yet) */
    uint8_t* computed;             /* computed columns (none yet) */
    uint8_t* benchmark;            /* benchmark row (none yet) */
    double** rowVectors;           /* statistics tree: delta-normal vectors */
    int32_t* cacheCubes;           /* stress runs */
    int32_t* cacheLists[2];
    const double* instValues;      /* its instrument-variable sums (the General's width), or null */
    uint8_t keyText[8];            /* K bytes of key text when the tree is keyed by text */
};

/* The value tree of the query's sets, or null on failure; sets are added to tree when given. */
QoveavlTree* GenCreateValueAVL(GenStepContext* ctx, QueryState* qs, int32_t sortByValue, QoveavlTree* tree);
/* The client-variable map of row distribution (client variable -> Captain-side variable). 0 or GQ_S_NOMEM. */
QovStatus CreateOrderedMapDistRows(GenStepContext* ctx);
/*
** Captain rows into client rows (see the module): S header bytes, copy 1
** when the client rows are separate arrays, clientRows rows, free storage
** for derived vectors, the client and Captain arrays, the sets' value
** statistics (extraSets sets of extraWidth doubles: minimum, maximum and
** sum of squares per cube; or null), value-vector length VL,
** mark-to-market-only values (or null).
*/
QovStatus DistributeRows(GenStepContext* ctx, int64_t S, int32_t copy, int32_t clientRows, double* storage,
                         int32_t* cLevels, uint8_t* cHeaders, double** cValues, const int32_t* pLevels,
                         uint8_t* pHeaders, double** pValues, const double* extra, int64_t VL, const double* mtmOnly,
                         int32_t extraWidth = 0, int32_t extraSets = 0);

/* ---------------------------------------------------------------- Answers */

/* The answer of the query in qs to the client: opening, window, count and the kind's body. */
QovStatus SendQueryToClient(GenStepContext* ctx, QueryState* qs);
/*
** The keys of a query's first S sets to every Captain, for their benchmark
** rows: the key-value length per set, a sum over the level-key buffer
** (query pool), then every set's level keys (those of its first row) and
** key values. False when the sum failed on some node: nothing more went.
*/
bool GqBroadcastSetKeys(GenStepContext* ctx, QueryState* qs, int32_t S);

/* ------------------------------------------------- Output-variable lists */

/* The client output variables of the query (the node's list). */
const NameInfo* GqClientVars(const GenStepContext* ctx, int32_t* count);
/* Client-side output variables of a kind. */
int32_t GetClientQryNumOutVars(const GenStepContext* ctx, int32_t kind);
/* Captain-side output variables of a kind; their entries (client list indexes) go to out when given. */
int32_t GetCpnQryOutVars(const GenStepContext* ctx, int32_t kind, int32_t* out);
int32_t GetCpnQryNumOutVars(const GenStepContext* ctx, int32_t kind);
/* Client rows of R Captain rows of a kind. */
int32_t GetQueryRowsToClient(const GenStepContext* ctx, int32_t kind, int32_t R);
/* Mark-to-market-only output variables of the query (plain variables). */
int32_t GqMtmOnlyCount(const GenStepContext* ctx);
/* Slices per set of a kind: the node's horizons (at least 1 per cube) for kinds 0, 1, 3, else 1. */
int32_t GqSlices(const GenStepContext* ctx, int32_t kind);

/* ------------------------------------------- Shared with the statistics path */

/* The client map of the query (CreateOrderedMapForClient): per client variable its row in a block, or -1. */
QovStatus GqCreateOrderedMapForClient(GenStepContext* ctx, const uint8_t* rows, int64_t stride, bool skipKind1);
/*
** A row's N class-variable levels to the client, then -2 (out of the
** query) for each schema foreign key it asked with; second: through the
** second write entry.
*/
QovStatus GqWriteRowLevels(GenStepContext* ctx, const int32_t* levels, bool second);
/* A set's key block to the client: K, the key bytes, each used numeric class variable's value again. */
void GqWriteSetKeyBlock(GenStepContext* ctx, const int32_t* classIndex, const uint8_t* key, int32_t K);
/* A stress set's cache counts to the client: C_s, a count per cube, and the two lists when C_s > 0. */
QovStatus GqWriteStressCounts(GenStepContext* ctx, const QueryState* qs, const SetNode* n);
/* The stress cache counts of set s of the query into the set's node (none outside stress runs). */
void GqLinkStressCounts(const QueryState* qs, SetNode* n, int32_t s);
/* 1 when a client output variable has kind 1 (kept by the grid, no client column). */
bool GqHasKind1Var(const GenStepContext* ctx);
/* V: the state values of a full row (all active Captains' states). */
int32_t GqRowCapacity(const GenStepContext* ctx);
/* The tree service "qoveavl" of the session, loaded on first use (null when it cannot be had). */
QoveavlExt* GqAvl(GenStepContext* ctx);
/* The market states Captain rank holds. */
int32_t GqCaptainStates(const GenStepContext* ctx, int32_t rank);
/*
** The per-cube state layout: a comparison whose cubes hold different state
** counts, where every Captain sends each row padded to its row width
** (GqCaptainStates) and only its states of the row's cube count.
*/
bool GqPerCubeLayout(const GenStepContext* ctx);
/* Captain rank's states of logical cube cube under that layout (else GqCaptainStates); -1 for a cube not loaded. */
int32_t GqCaptainCubeStates(const GenStepContext* ctx, int32_t rank, int32_t cube);
/* A row's states of logical cube cube: all active Captains' shares, by position the cube's own (else GqRowCapacity); -1 for a cube not loaded. */
int32_t GqCubeRowStates(const GenStepContext* ctx, int32_t cube);
/*
** The table GqCubeRowStates reads under the per-cube layout, made from the
** Captains' shares when a query session sets up (again on every call, for
** a context set up by hand); 0, or GQ_S_NOMEM without room.
*/
QovStatus GqMakeCubeRowTable(GenStepContext* ctx);
/*
** 1 when cube keeps base cells with instrument identifiers and the class
** indexes classIndex (one per class variable) put that identifier in the
** query's set (its index is not -2), else 0.
*/
int32_t GqBaseCellInstInSet(const GenStepContext* ctx, const int32_t* classIndex, int32_t cube);
/*
** The base-cell marks of the current query: every cube of the run whose
** base cells' instrument identifier is in the query's set is marked (its
** rows then hold presummed blocks), every other cube cleared. 1 when some
** cube is marked. GqClearBaseCellMarks clears them all.
*/
int32_t GqMarkBaseCells(GenStepContext* ctx);
void    GqClearBaseCellMarks(GenStepContext* ctx);
/* The go word to every Captain in rank order. */
void GqGoWord(const GenStepContext* ctx, int32_t word);
/* The announcement of the stored query: record, density record where asked, class indexes and key values. */
void GqAnnounce(GenStepContext* ctx);
/* The timing line of a phase since a mark of the grid clock (timing on, outside interactive mode). */
void GqTimingLine(GenStepContext* ctx, const char* phase, uint64_t since);
/* The value counts and base values of the kind-1 rows qs holds (V states a row), on the statistics threads. */
QovStatus GqCountValueRows(GenStepContext* ctx, int32_t V);
/*
** The pieces of a result-header block after its K: P, the headers of rows
** rows of S bytes in P pieces, the level mode and the levels (N a row,
** spread over a piece's rows in the compressed mode). GQ_S_FAILED when P
** does not divide the rows.
*/
QovStatus GqReceiveHeaderPieces(int32_t source, int32_t rows, int64_t S, uint8_t* headers, int32_t* levels, int32_t N);
