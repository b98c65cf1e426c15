/*
** The Captain's merge of query results and what the query paths share with
** it: the packed key values of a sub-portfolio, by which sub-portfolios are
** matched and hashed between nodes, the result sizing helpers and the header
** block in its block form (qovcapmerge_keys.cpp); the Captain-to-Captain
** merge (qovcapmerge.cpp); the merged results to the General
** (qovcapmerge_results.cpp), their statistics (qovcapmerge_stats.cpp) and
** the query data sets written from them (qovcapmerge_datasets.cpp).
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"
#include "qov/kernel.h"

struct CCVarLevels;
struct ThreadQuerySamples;

/*
** K: the bytes of the packed key of a row with these level numbers (one
** per class variable; -2 leaves the variable out): 8 per numeric variable,
** a text's length rounded up to 8. 0 when no class variable takes part.
*/
int64_t qovcapKeyLength(const CCVarLevels* s, const int32_t* levels);
/*
** The packed key values of a row into out (K bytes, zero-filled by the
** caller): per variable not left out its value, or the missing value or
** blanks for a level without one.
*/
void GetKeyValues(const CCVarLevels* s, const int32_t* levels, uint8_t* out);
/*
** The same from a query's class-index array (-2 left out, -1 grouping, else
** a fixed level) and the levels of the grouping variables only, in order.
*/
void GetKeyValuesCompacted(const CCVarLevels* s, const int32_t* classIndex, const int32_t* grouping, uint8_t* out);

/* Sub-portfolios in a value count: values / V (V = output variables x horizons); *perSubport gets V. */
int32_t QueryNumSubports(int32_t values, int32_t outVars, int32_t horizons, int32_t* perSubport);
/*
** Mark-to-market-only values of a result: 0 unless the kind is 0, 1 or 3
** and M > 0 (0 for kind 3 with flag); a x H x M for a > 0, else
** (b / outVars) x M for b > 0, else H x M.
*/
int64_t GetNumMtmOnlyVals(int32_t kind, int32_t M, int32_t H, int32_t outVars, int32_t a, int32_t b, int32_t flag);
/*
** The header block, block form, to dest (tag 0): int32 K; int32 1; the N
** rows (N x rowSize bytes); int32 -1; N x CV level numbers; when K > 0 the
** packed keys of the N / V sub-portfolios from their first rows. K comes
** from the first row's levels, 0 when no class variable takes part
** (participating 0) or noKeys. Zero-length messages are not sent.
** 0x803FC002 before anything is sent when the key buffer cannot be had;
** else the first failing send's status. A caller that must know before
** an exchange that the block can be sent passes its own zero-filled key
** buffer of HeaderKeyBytes bytes (kept; null: one is taken from pool).
*/
QovStatus SendHeaders(const CCVarLevels* s, QOVPool* pool, int32_t participating, int32_t dest, int32_t N, int32_t V,
                      const void* rows, int64_t rowSize, const int32_t* levels, int32_t CV, int32_t noKeys,
                      uint8_t* keyBuffer = nullptr);
/* Bytes of the key message of a block-form header block (0 when no key message is sent). */
int64_t HeaderKeyBytes(const CCVarLevels* s, int32_t participating, int32_t N, int32_t V, const int32_t* levels, int32_t noKeys);

/*
** A thread's sample rows for count sub-portfolios (at least 1) from pool:
** the pointer array and, for a row length above 0, one block of rows.
** 0x803FC002.
*/
QovStatus AllocSamples(QOVPool* pool, ThreadQuerySamples* s, int32_t count);
/*
** A received sample row added into the row of a sub-portfolio that existed
** already: the states (the first baseOffset values) with keep-missing off
** (a missing received value makes the sum missing), the base-case tail of
** tail values from there with keep-missing on.
*/
void AddSampleRow(double* row, const double* received, int64_t baseOffset, int64_t tail);

/* ===================================================== Captain-to-Captain merge */

struct MergeTree;
struct QueryCubes;
struct QueryHeader;

/* One sub-portfolio of a merge tree (the first slot of its node). */
struct CapSubport {
    uint8_t* rows;              /* V rows of the kind's row size (the 80-byte header first) */
    int32_t* levels;            /* V x CV level numbers */
    int32_t  number;            /* its sub-portfolio number in this Captain's tree */
    int32_t  reserved;
    int32_t* counts;            /* STRESS, kinds 0, 1, 3: Q per-cube counts, then P and P scenario counts; else null */
    struct QoveavlTree* netSets; /* a netting query: the sub-portfolio's netting sets (the merge state's), else null */
    double*  cru;               /* a query with computed roll-up units: their values (MergeCruWidth doubles), else null */
    double*  inst;              /* a query of instrument variables: their sums (the context's instWidth doubles), else null */
};

/* The merge work of one query on a Captain (the work record kept between queries). */
struct CaptainMergeWork {
    uint32_t values;            /* result rows this Captain produced for the query */
    int32_t  subports;          /* values / V */
    uint8_t* rows;              /* this Captain's result rows (the run's, in kind-size rows) */
    int32_t* levels;            /* their level numbers, CV per row */
    uint8_t* keys;              /* packed keys, K bytes per sub-portfolio */
    int32_t  perSubport;        /* V */
    int32_t* owners;            /* per sub-portfolio: its owner's rank, -1 none */
    int32_t  keyLength;         /* K */
    MergeTree* keptTree;        /* the group this Captain owns, after its merge */
    MergeTree* tree;            /* the group being merged now */
    int32_t  merged;            /* sub-portfolios in the tree of the current group */
    int32_t  mergedAtStart;     /* the merged count when the current step began */
    double*  receive;           /* one sample row for a row added to an existing one */
    int64_t  receiveCapacity;   /* in doubles */
    int32_t* numberMap;         /* per received sub-portfolio: sender's number -> number here */
    int32_t  numberMapCapacity; /* in entries */
    int32_t* ownerCounts;       /* per Captain rank: this Captain's sub-portfolios that it owns */
    double*** savedRows;        /* per pricing thread: the unmerged sample rows moved aside */
    double*** keptRows;         /* per pricing thread: the owner's merged sample rows */
    int32_t* keptCounts;        /* their row counts */
    int32_t* side;              /* per sub-portfolio of this Captain: its counts (MergeCountsWidth int32), or null */
    struct NetMergeState* net;  /* a netting query: the netting sets of the merge, null otherwise */
    double*  sideCru;           /* per sub-portfolio of this Captain: its computed roll-up values (MergeCruWidth each), or null */
};

/* What the merge reads of the query and the Captain. */
struct CapMergeCtx {
    NodeState* ns;
    QueryCubes* q;              /* the query engine (threads' sample rows, levels) */
    const struct CaptainCubes* stored; /* the run's stored cubes (their logical cubes' names), or null */
    QOVPool* pool;              /* the query pool: everything of one query */
    const OSTREL_CROSINFO* record; /* the query record, class indexes at byte 8 */
    int32_t  kind;
    int32_t  CV;                /* class variables per level row */
    int32_t  outVars;           /* m: output variables of the kind */
    int32_t  horizons;          /* H */
    int64_t  rowSize;           /* bytes of a result row of the kind */
    const int32_t* order;       /* the active Captains in ascending rank */
    int32_t  orderLength;
    const int32_t* cpnCounts;   /* per Captain rank: its result rows of the query (0: inactive in it) */
    int32_t  firstActive;       /* the first Captain of the order list holding rows */
    int32_t  groupByVar;        /* the distribution group-by class variable, -1 none */
    int32_t  plSwitch;          /* the -7 setting: non-zero turns off the profit-and-loss conversion */
    struct ContribArea* contrib; /* statistics kinds: the step's contribution area of the kind, or null */
    int32_t  topLevel;          /* 1: the query is the top level, whose rows fill the area; the others read it */
    CaptainMergeWork* w;
    MergeTree* merged;          /* out: this Captain's merged tree (null when it owns nothing) */
    /* importance (kind 4): the merge root's factor description and a Captain's lists, sent to rank to */
    void (*rfimBasics)(void* arg, int32_t to);
    void (*rfimLists)(void* arg, int32_t to);
    void* rfimArg;
    int32_t rfimCount;          /* this Captain's list length (the all-nodes maximum goes on the wire) */
    const OSTREL_DENSINFO* density; /* kind 2: the query's density record (point count -1: P&L vectors) */
    int32_t instWidth;          /* doubles of instrument-variable sums a sub-portfolio carries, 0 none */
};

/* Sub-portfolios of a merge tree (0 for none or a destroyed tree). */
int32_t GetMergedNodeCount(const MergeTree* t);
/*
** Per merged sub-portfolio of this Captain, in tree order: its first
** row's CV level numbers into levels (CV each) and the sample row its
** first header names into rows. The count, or -1 for a sub-portfolio
** without rows.
*/
int32_t GetMergedSetKeys(const CapMergeCtx* m, int32_t* levels, int32_t* rows);
/*
** The int32 side counts a sub-portfolio carries through the merge: in a
** STRESS run and for kinds 0, 1 and 3, Q per-cube counts (Q the query's
** active cubes, at least 1) and two lists of P scenario counts (P the
** scenario rows: the stored scenario blocks of the cubes, then the added
** scenarios); else 0. *P gets P (0 without counts).
*/
int32_t MergeCountsWidth(const CapMergeCtx* m, int32_t* P);
/*
** The computed roll-up values a sub-portfolio carries through the merge
** and to the General: the unit size (qovrskGetCruSize) in a STRESS run
** with computed roll-up units, else 0.
*/
int32_t MergeCruWidth(const CapMergeCtx* m);
/*
** Incoming computed roll-up values added into a node's (n each): a
** missing node value stays missing, a missing incoming one makes the node
** value missing, and either side at or above 8.988465674311578e307 gives
** 1.7976931348623157e308.
*/
void MergeCruValues(double* node, const double* incoming, int32_t n);
/* Larger count first: -1 when a's count (first int32) is greater, 1 when smaller, 0 when equal. */
int32_t MyCompare(const void* a, const void* b);
/* Clears the work of the last query, keeps the reusable buffers; 0x803FC002 when the owner counts cannot be made. */
QovStatus InitMergeWorkForQuery(CapMergeCtx* m);
/* The start of one owner's group: no working tree yet, nothing merged. */
void InitMergeWorkForMergeCpn(CapMergeCtx* m);
/*
** The owner of every sub-portfolio of this Captain: K (all-reduced
** maximum), the keys, the owners and the owner counts by the distribution
** rules. 0 or 0x803FC002.
*/
QovStatus DetermineSubportDistribution(CapMergeCtx* m);
/*
** One round of the group of owner e: counts all-gathered and sorted, the
** pairing, at most one transfer; the round's failure all-reduced, so every
** Captain reports it. 0 (more rounds), 0x803FC064 (the last round) or a
** failure.
*/
QovStatus HandleCapToCapMerge(CapMergeCtx* m, int32_t e);
/*
** The merge on every Captain: distribution and its sync point, per owner
** the group total, own step and rounds with their sync points, the
** completion; afterwards the owners hold disjoint complete sub-portfolios
** (m->merged) and every thread the matching sample rows. values rows of
** the run (kind-size rows) with CV levels each. 0, or the verdict every
** Captain received.
*/
QovStatus CaptainMergeLoop(CapMergeCtx* m, int32_t values, uint8_t* rows, int32_t* levels);
/* The merge's trees released (the working, the kept and the merged one); a second call finds none. */
void CaptainMergeRelease(CapMergeCtx* m);
/*
** Own or received sub-portfolios into the tree (the received rule numbers
** new ones on from the merged count and fills the number map). counts,
** when given, holds each incoming sub-portfolio's side counts
** (MergeCountsWidth each), added into its node's; cru, when given, its
** computed roll-up values (MergeCruWidth each), merged into its node's by
** MergeCruValues; inst, when given, its instrument-variable sums (the
** context's instWidth each), added into its node's. The count of new
** nodes; *status 0 or 0x803FC002.
*/
int32_t MergeResultsByPosCap(CapMergeCtx* m, uint8_t* rows, int32_t* levels, int32_t s, int32_t received, QovStatus* status,
                             const int32_t* counts = nullptr, const double* cru = nullptr, const double* inst = nullptr);
/*
** The header block, tree form, to dest: int32 K; int32 T; per node its V
** rows; int32 1; per node the CV levels of its first row; T x K key bytes
** when K > 0. Without room for the keys the block goes out whole with K 0
** (the receiver reads what it expects) and the answer is 0x803FC002.
*/
QovStatus SendHeadersTree(CapMergeCtx* m, const MergeTree* t, int32_t dest);

/* ===================================================== Merged results to the General */

struct StatsSettings;

/* The rows a Captain holds after the merge, as the client sees them. */
struct CapResults {
    int32_t  rows;              /* R: client rows */
    int32_t  vectorLength;      /* h: doubles of a value vector (states, then the base case) */
    uint8_t* headers;           /* R rows of the kind's row size */
    int32_t* levels;            /* R x CV */
    double** vectors;           /* per row its value vector */
    double*  storage;           /* R x h doubles */
    int32_t  outVars;           /* the client's output variables of the kind */
    int32_t  perSet;            /* client rows of a set (output variables x slices) */
    /* the merged tree's rows as the Captain holds them: tree order, V a set, each header naming its sample row */
    int32_t  cpnRows;
    uint8_t* cpnHeaders;        /* cpnRows rows of the kind's row size */
    int32_t* cpnLevels;         /* cpnRows x CV */
    /* per set, in tree order: its computed roll-up values (cruWidth doubles), or null without units */
    double*  cruValues;
    int32_t  cruWidth;
    /* per set, in tree order: its instrument-variable sums (instWidth doubles), or null without them */
    double*  instValues;
    int32_t  instWidth;
};

/*
** The merged tree's rows in tree order with one value vector per row
** gathered from the threads' sample rows (no tree: no rows), and after
** each group's last row its mark-to-market-only values; then laid out as
** the client's rows (DistributeRows2: the node's client list of step 19),
** apart from the Captain's when the lists differ. 0, 0x803FC002,
** 0x803FC009 (a row's values could not be gathered, or the Captain's
** variables are not the client list's Captain-side ones).
*/
QovStatus GatherAndDistributeResults(CapMergeCtx* m, CapResults* r);
/*
** The SCENTRANS lines of a values query's merged sets on pricing thread
** 0: per set and cube block (the client output variables' rows), one
** line per state of the value vectors, walking one round of the cube's
** scenarios on the thread (ScenIterInit), the priced ones, each one's
** steps in turn (Scenario "NAME:k" for step k, its horizon and the date
** of its market state),
** then the base case ("BASECASE", horizon 0, the run date; missing values
** become 0). Nothing for a pre-pass record, no rows or no levels. 0,
** 0x803FC002, 0x803FC009 when the vectors hold more states than the
** scenarios priced (journalled), or the line builder's failure.
*/
/* computed: the sets' computed-column rows (width bytes each, sets of them) in set order, or null. */
QovStatus SendMergedResultsToScenTrans(CapMergeCtx* m, const CapResults* r, const uint8_t* computed = nullptr,
                                       int32_t sets = 0, int32_t width = 0);
/*
** A values query's merged sets into SIMVAL2, on pricing thread 0: per
** group of c rows (one set and one result set; c the client's output
** variables of the kind) whose result set is not negative, the set's
** class-variable values for the data set's class variables (one not in
** the query: the underscore missing value, or "+" and blanks), then one
** line per state with the rows' values. Of several logical cubes (a
** comparison's sub-cubes) each group is its cube's: its number, name and
** analysis name, its result sets counted from its first. Nothing for a
** pre-pass record, without level numbers or rows. 0, 0x803FC002, or a
** line's failure.
*/
QovStatus SendMergedResultsToSimVal2(CapMergeCtx* m, const CapResults* r);
/*
** The statistics of every statistics row (kinds 0 and 3) on the pricing
** threads' host, with the run's settings; userStats user statistics follow
** the built-in ones in a row. Density rows (kind 2) get their P&L vector or
** their estimate with points of the query's density record, the arrays of
** a row in one block of the query pool. The driver's status.
*/
int32_t CapComputeStatistics(CapMergeCtx* m, CapResults* r, const StatsSettings* settings, int32_t userStats);
/* Doubles of a density row's arrays on the wire: 2 or 3 (point count -1 of the record) per point, 0 without points. */
int64_t DensityArrayDoubles(const uint8_t* row, const OSTREL_DENSINFO* density);

/*
** The rows to the General in rank turns: the first active Captain's P and
** K, a sum, then per Captain rank its turn (go word, R, the header block
** in block form, density rows' arrays, for value rows R again and the
** vectors) and a sum. The
** key buffer of the turn is taken before the first sum, so a failure is
** reported there. withVectors: which rows' value vectors follow the rows
** (CAP_VECTORS_*). 0, the go word's failure, or 0x803FC002 when a sum
** failed.
*/
inline constexpr int32_t CAP_VECTORS_NONE = 0;
inline constexpr int32_t CAP_VECTORS_ALL = 1;          /* value rows: every row's vector */
inline constexpr int32_t CAP_VECTORS_DELTA_NORMAL = 2; /* statistics rows: those of delta-normal cubes (their sensitivities) */
QovStatus SendMergedResultsToGen(CapMergeCtx* m, CapResults* r, int32_t withVectors);
