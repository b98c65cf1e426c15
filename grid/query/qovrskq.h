/*
** The Captain's query engine: the per-cube query data, the classification
** tree of a query (one node per distinct combination of the grouping
** levels, one 24-byte cell per active cube) and the addend iterator that
** walks a cube's price rows, position rows or base cells. The query run,
** the pricing threads' query sums and the merge call it.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/query/qovrqbatch.h"
#include "qov/ext/qoveavl.h"
#include "qov/kernel.h"

struct CCVarLevels;
struct ThreadCtx;

/* Sub-portfolio levels of an addend besides a node number. */
inline constexpr int32_t SUBPORT_NOT_IN_QUERY = -1;
inline constexpr int32_t SUBPORT_FILTERED     = -2;

/* The query data of one loaded cube. */
struct CubeQueryCtx {
    int32_t activePos;          /* the cube's cell in every node */
    int32_t firstResultSet;     /* its first result-set index */
    int32_t resultSets;         /* its result-set count */
    int32_t cubeNumber;         /* index among the loaded cubes */
    int32_t positions;          /* positions of the cube on this Captain */
    int32_t passCount;          /* positions that pass the portfolio filter */
    const uint8_t* filterMarks; /* one byte per position, nonzero removed; null without a portfolio filter */
    double  T1;                 /* the cube's two time stamps (missing when none) */
    double  T2;
    RowsContainer* values;      /* price rows or base cells */
    RowsContainer* positionRows;/* position rows */
    const LevKeyTable* levKeys; /* the cube's level keys: set A per value row, set B per position */
    const uint8_t* detailFilter;/* portfolio details filter: one byte per position, nonzero removed; or null */
    int32_t* detailMarks;       /* per position row: -3, -2 removed, -1 kept (ProcessDetailFilters) */
    int32_t* posLevels;         /* sub-portfolio level per addend */
    int32_t  levelCount;        /* entries of posLevels */
    int32_t  detailCount;       /* positions the details task marked 1 */
    /* base cells walked instrument by instrument */
    int32_t* instLevels;        /* sub-portfolio level per instrument of the base cells, in walk order; or null */
    int32_t  instLevelCount;    /* entries of instLevels */
    const int32_t* instMap;     /* the cube's instrument numbers to level numbers (INT32_MAX: the number itself); null: itself */
    int32_t  instMapCount;      /* entries of instMap */
};

struct ThreadQuerySamples;
struct ClTree;
struct QovrskPrivate;

/* What the query engine reads of the Captain: its cubes and class-variable levels. */
struct QueryCubes {
    QOVHandle* host;
    QoveavlExt* avl;            /* "qoveavl" of the node */
    CCVarLevels* ccvars;
    const OSTREL_OPTIONS* options;
    int32_t K;                  /* class variables of a level key */
    int32_t activeCubes;        /* k: cells per node */
    int32_t cubeCount;
    int32_t pricesStresses;     /* 1: the node prices stresses (addends are position rows) */
    CubeQueryCtx* cubes;        /* cubeCount entries */
    int32_t* passCounts;        /* per active cube: positions that pass the filters */
    const struct LevelMask* masks; /* per class variable: its level filter, or null without level filters */
    struct WhereCtx* where;     /* the compiled WHERE clause, or null */
    ThreadCtx* thread;          /* pricing thread 0's context: the pool of the walkers */
    /* the query run */
    QovrskPrivate* compute;     /* the pricing threads */
    QOVJournal* journal;        /* the Captain's journal */
    int32_t worker;             /* the Captain's worker number for messages */
    int32_t V;                  /* output variables of the query kind */
    int32_t X;                  /* extra output values of the Captain */
    int32_t totalStates;        /* market states to split over the threads */
    int32_t headerRows;         /* rows per node, cube and output variable (at least the result sets) */
    int32_t currentCube;        /* the cube the summing task walks */
    ClTree* tree;               /* the current query's tree */
    ThreadQuerySamples** samples; /* per pricing thread */
    int32_t stageMethodCount;   /* the query's query-stage methods, run per addend, state and horizon */
    int32_t reserved;
    struct MethodSpec* const* stageMethods;
    /* the post-variable query (task kind 15) */
    int32_t postvarRows;        /* R: statistics rows per output variable and result row */
    int32_t statsRowBytes;      /* bytes of one statistics row */
    const NameInfo* postvarVars; /* the query's n output variables (attr[3] their flags) */
    int32_t postvarVarCount;
    int32_t postvarTop;         /* 1: the rows are the top level's (the threads keep TOP's value blocks) */
    /* the details task (task kind 6) */
    const int32_t* detailLevels; /* K wanted levels, negative any */
    int32_t detailMode;         /* 1: a detail row's levels equal the wanted ones; 2: no position is selected; else every kept position */
    /* the sensitivity task (task kind 17): the request and, after the run, its sums */
    struct SensRun* sens;
    /* the last cube the summing task walks: the pricing threads end their netting after it */
    int32_t lastSumCube;
    int32_t netKeep;            /* 1: the threads keep their netting sets for the merge between Captains */
    /* a batch query: while its active set exists, a classification keeps only the batch's sub-portfolios */
    QueryBatchCpn batch;
    /* the query's instrument variables: their weighted sums per node, made by RunQuery */
    int32_t instCount;          /* n variables, 0 none */
    int32_t instStride;         /* doubles per node: n x cube blocks */
    const int32_t* instVars;    /* their indexes among the position variables */
    int32_t instRoles[4];       /* "Holding", "ShortPosition", "ALPosition", "Currency": index or -1 */
    double* instSums;           /* node count x instStride, in the query pool; null before a run */
    int32_t instNodes;          /* nodes of instSums */
    int32_t instFailures;       /* positions whose currency could not be converted */
    /* per loaded cube (cubeMaskCount entries): its own level filters, which replace masks for it; null entries use masks */
    const struct LevelMask* const* cubeMasks;
    int32_t cubeMaskCount;
    /*
    ** Statistics queries of one group: with groupAllowed a query's walk
    ** over the rows also sums the other groupings of the session's small
    ** class variables (sumTargets while the walk runs), and groupSums
    ** keeps them for the next queries until an option comes.
    */
    int32_t groupAllowed;
    int32_t sumTargetCount;
    const struct QuerySumTarget* sumTargets;
    struct QueryGroupSums* groupSums;
};

/*
** Another grouping summed in the walk of a query: its samples per pricing
** thread, laid out as the query's own, and per loaded cube the
** sub-portfolio level of each addend that its classification gave.
*/
struct QuerySumTarget {
    ThreadQuerySamples** samples;
    int32_t* const* levels;
    const int32_t* levelCounts;
};

/*
** One pricing thread's sums of a query (from the query pool). A node
** vector holds, slice by slice, the thread's states of V values each; on
** the base-case thread the base case follows, V + X values once, or once
** per active cube when there are several (the cubes are held apart).
*/
struct ThreadQuerySamples {
    double** vectors;           /* per node: values per node doubles */
    int64_t  valuesPerNode;
    const int32_t* classIndex;  /* the query's class-index array */
    int32_t  states;            /* S: the thread's market states */
    int32_t  addends;           /* of the current cube */
    int32_t  valuesPerState;    /* slices x V */
    int32_t  K;                 /* class variables */
    int32_t  nodes;
    int32_t  shape;             /* 0 no class variable, 1 fixed levels only, 2 grouping */
    int32_t  kind;              /* query kind */
    int32_t  baseCase;          /* 1: the thread carries the base case */
    int64_t  baseOffset;        /* where the base-case part starts in a node vector */
    int32_t* frequency;         /* per active cube (shape 1) */
    double*  T2;                /* per active cube: earliest second stamp (shape 1) */
    double*  T1;
    int32_t* missing;           /* per node and cube group: addends with missing values (base-case thread) */
    struct InstStats* instStats; /* per node and active cube: the positions' value statistics (base-case thread) */
    int32_t  groups;            /* cube groups of the per-node counts: the active cubes when they are held apart, else 1 */
    int32_t  scenEntries;       /* stride of the scenario counts: the active added scenarios */
    int32_t* scenCounts[2];     /* per node and active scenario: stress positions whose pricing byte is 1, and 2 (base-case thread) */
    int32_t* groupCounts;       /* per node and cube group: stress positions whose mitigant byte is 2 (base-case thread) */
    double*  cruSums;           /* per node: the sums of its positions' computed roll-up units, cruSize doubles (base-case
                                   thread of a stress query with units), else null */
    int32_t  cruSize;           /* doubles per node of cruSums */
    int32_t  reserved;
};

/* A result header row (80 bytes; the statistics of a row follow it in the callers' layouts). */
struct QueryHeader {
    int32_t resultSet;          /* 0 */
    int32_t var;                /* 4: output variable */
    int32_t flags;              /* 8: output variable flags */
    int32_t node;               /* 12: sub-portfolio number */
    int32_t frequency;          /* 16: positions */
    int32_t activePos;          /* 20: active cube position */
    double  T2;                 /* 24 */
    double  T1;                 /* 32 */
    double  reserved[4];        /* 40 */
    double  missing;            /* 72: missing count */
};
static_assert(sizeof(QueryHeader) == 80 && offsetof(QueryHeader, T2) == 24 && offsetof(QueryHeader, missing) == 72);

/* A node's cell of one active cube. */
struct ClCell {
    int32_t frequency;          /* positions the cube contributed */
    int32_t reserved;
    double  earliestT2;
    double  earliestT1;
};
static_assert(sizeof(ClCell) == 24);

/* A node of the classification tree (the key's n int32 start at byte 56). */
struct ClNode {
    void*    links[2];          /* the AVL tree's */
    ClNode*  next;              /* creation order */
    int32_t  seq;               /* its row number in every result of the query */
    uint32_t batchOwner;        /* the rank the General gave its sub-portfolio in a batch, else 0 */
    ClCell*  cells;             /* k cells */
    int32_t  nonMissing;        /* under a hierarchy */
    int32_t  reserved;
    int32_t* missing;           /* under a hierarchy: k counts */
    int32_t  key[1];            /* n level numbers (one word when n is 0) */
};
static_assert(offsetof(ClNode, key) == 56);

struct ClTree {
    QoveavlTree* index;         /* "CaptQueryAvl" */
    QOVPool* nodePool;          /* "CaptQueryNodePool" */
    int32_t  nodeSize;          /* bytes */
    int32_t  n;                 /* key length */
    int32_t  count;             /* nodes made; the next node's number */
    int32_t  used;              /* nodes used in the current block */
    int32_t  capacity;          /* 25, or 1 when n is 0 */
    int32_t  cellCount;         /* k */
    uint8_t* block;             /* current block */
    ClNode*  first;             /* creation order */
    QoveavlExt* avl;            /* the extension the index belongs to */
};

/* The class variables taking part in a query, in class order. */
struct ClassLists {
    int32_t  count;             /* P */
    int32_t* vars;              /* class-variable index */
    int32_t* entries;           /* -1 grouping, else a fixed level */
};

/*
** A walker over the addends of one cube (start it zeroed, set thread, and
** instMode when qovrskccCheckQueryForBcInstId holds for the cube). In
** instrument mode every instrument of every base cell is an addend: its
** level key is its cell's with the instrument's level in the instrument
** class variable, its value block the instrument's presummed block laid
** out like a price row of the thread (each result set's six fields in its
** first six states on thread 0, the base case on the base-case thread).
*/
struct AddendIter {
    ThreadCtx* thread;          /* whose pool the walker uses */
    uint8_t  allParts;          /* 1: every thread part of the container, else the thread's own */
    uint8_t  positions;         /* 1: the positions container */
    uint8_t  instMode;          /* 1: the addends are the base cells' instruments */
    uint8_t  copyBody;          /* instrument mode: the own block takes the presummed fields */
    uint8_t  copyTail;          /* instrument mode: the own block takes the base case */
    uint8_t  reserved[3];
    RowIter* rows;
    LevKey   keys;              /* over the cube's level keys */
    CubeQueryCtx* cube;
    int32_t  index;             /* addend number (a cell in instrument mode): the entry of the cube's sub-portfolio levels */
    int32_t  count;             /* addends (cells in instrument mode) */
    /* instrument mode */
    const BaseCell* cell;       /* the current base cell */
    const BaseCellPosition* entry; /* the current instrument, null past the last */
    int32_t* keyCopy;           /* the cell's level key with the instrument's level */
    double*  own;               /* the instrument's values as a price row of the thread */
    int32_t  instVar;           /* the instrument class variable's index in the level key */
    int32_t  instIndex;         /* the entry of the cube's instrument levels */
    int32_t  instCount;         /* instruments walked */
    int32_t  keyLength;         /* entries of keyCopy */
    int64_t  ownLength;         /* doubles of own */
    int64_t  chunkStride;       /* doubles between two result sets' chunks in own */
    int64_t  chunkLength;       /* doubles of a chunk: six fields per value of a state */
    int64_t  tailStart;         /* the base case in an instrument's values */
    int64_t  tailLength;        /* doubles of the base case */
    int32_t  resultSets;
    int32_t  instMapCount;      /* entries of instMap */
    const int32_t* instMap;     /* the cube's instrument numbers to levels: the cube's own map, else the class-variable levels' */
};

/* Empty tree for keys of n int32 in pool, cells for the active cubes; 0x803FC002. */
QovStatus ClTreeNew(const QueryCubes* q, QOVPool* pool, int32_t n, ClTree** out);
/* A block of capacity nodes from the node pool with their cell pointers; null without memory. */
uint8_t*  ClNodeAllocateBlock(ClTree* t);
/* Appends a node with key (n int32), every cell {0, missing, missing}, into the index; null without memory. */
ClNode*   ClNodeNew(ClTree* t, const int32_t* key);
/* Destroys the index and the node pool; the record stays readable. */
void      FreeQueryTree(ClTree* t);
int32_t   ClNodeHasFreq(const ClTree* t, const ClNode* node);
/*
** The query's tree: every addend of every cube that takes part is
** classified by the query's class-index array (-2 not in the query, -1
** grouping, else a fixed level); its node number, or -1, is written as its
** sub-portfolio level. The record gives the participating (word0) and
** grouping (word4) counts. Null on any failure (nothing left allocated).
*/
ClTree*   GatherKeyInfo(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                        ClassLists* lists);
/* A missing candidate keeps current; a missing or zero current takes the candidate; else the smaller. */
double    MinCubeDate(double current, double candidate);

/*
** Starts it on the cube's values (or, with positions, its position rows);
** *count the addends (0 for an empty cube). The row iterator's status
** (TWVS4_RC_NO_MEM when it cannot be made) with *count 0.
*/
QovStatus addendIterInit(const QueryCubes* q, CubeQueryCtx* cube, AddendIter* it, int32_t* count, int32_t positions);
void      addendIterNext(AddendIter* it);
void      addendReleaseIter(AddendIter* it);
const double* addendGetValueBlock(const AddendIter* it);
int32_t   addendGetLevKey(const AddendIter* it, int32_t v);
int32_t   addendGetNumPos(const AddendIter* it);
int32_t   addendGetMissingCount(const AddendIter* it);
int32_t   addendGetCollateralFlag(const AddendIter* it);
int32_t   isAddendBaseCell(const AddendIter* it);
int32_t   addendGetSubportLev(const AddendIter* it);
/*
** The addend's value statistics into st: an instrument's base value x
** gives {x, x, x squared} (the largest double as the square past
** 1.3407807929943e154); a base cell its own; nothing for others or a
** missing x.
*/
void      addendUpdateSummaryIS(const AddendIter* it, struct InstStats* st);
/* Writes the level; without force a position's -2 stays. */
void      addendSetSubportLev(AddendIter* it, int32_t value, int32_t force);
/* 0 for a filtered addend, else its position count. */
int32_t   addendGetSubportCount(const AddendIter* it);

/* ============================================================ Query run */

inline constexpr QovStatus QOVQ_S_NO_MEMORY_QUERY = 0x84BFFB50u;

/*
** The query: the tree (GatherKeyInfo), per-thread sums of every addend
** of every cube on the pricing threads (task kind 5), and one header row
** per node that has positions, cube, result set and output variable
** (*rows counts the filled rows only), with one int32 class key per class
** variable and header. Kind 6 values the positions' sensitivities on the
** pricing threads instead of summing (q->sens gives the request and keeps
** the sums; 0x803FC009 without it); 0x803FC002 (with 0x84BFFB50 in the
** journal) when memory runs out.
*/
/*
** The instrument-variable sums of the query's nodes (instCount > 0): every
** kept position of every cube adds holding x short sign x asset/liability
** sign x value into its node's block (the cube's own block when the active
** cubes are held apart). 0 or 0x803FC002. RunQuery calls it after the
** header rows.
*/
QovStatus AggregateQueryInstVars(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex);
/* Node node's instrument-variable sums (instStride doubles), or null. */
const double* GetQueryInstSums(const QueryCubes* q, int32_t node);

QovStatus RunQuery(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex, int32_t* rows,
                   QueryHeader** headers, int32_t** classKeys, int32_t participate);
/*
** The second pass of a statistics pre-pass (kind 3): the threads' node
** vectors keep the first b output variables of each result set and state
** (and of the base-case part, with its extra values), and the header rows
** of the kept tree are made again for b variables and kind. 0x803FC009
** without a record or a kept pre-pass; 0x803FC002 without memory (the
** pre-pass is dropped).
*/
QovStatus RunQuerySecondary(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                            int32_t b, int32_t* rows, QueryHeader** headers, int32_t** classKeys, int32_t* nodes);
/*
** The header rows of the query's tree as RunQuery makes them: one per
** node with positions, cube, result set and output variable, the class
** keys from classIndex and the node keys; missing holds the nodes'
** missing counts per cube group (or null). False without memory.
*/
bool      FillInAggrStructs(const QueryCubes* q, QOVPool* pool, const int32_t* classIndex, const int32_t* missing, int32_t* rows,
                            QueryHeader** headers, int32_t** classKeys);
/*
** The slices of a sub-portfolio: every cell's result sets (at least one a
** cell, from the cell's first cube) one after the other, so that a node has
** V rows per slice. A cell's first slice is the sum of the slices of the
** cells before it.
*/
int32_t   QuerySlices(const QueryCubes* q);
/*
** 1 when loaded cube j is the first of its cell: the cubes that share an
** active position (the sub-cubes of one logical cube) add into the slices
** and the base case of the first, which alone gives the cell's rows.
*/
int32_t   QueryCubeLeadsCell(const QueryCubes* q, int32_t j);
int32_t   QueryCubeFirstSlice(const QueryCubes* q, int32_t activePos);
/* Market states per thread, the first *remainder threads taking one more. */
int32_t   GetMaxNumSamplesForThreads(const QueryCubes* q, int32_t* remainder);
/*
** The row of header h: every market state in thread order (QueryRowStates
** of them), then the base case (null without sums, for a node out of range
** or a short buffer).
** buffer holds at least totalStates + 1 doubles.
*/
const double* GetQueryRow(const QueryCubes* q, const QueryHeader* h, double* buffer, int64_t capacity);
/*
** The market states in h's row before its base case: the cube's own states
** on this Captain when the node keeps states per cube (each thread its
** block of the cube's), else totalStates.
*/
int32_t   QueryRowStates(const QueryCubes* q, const QueryHeader* h);
/* The same for the rows of the cube at active position activePos. */
int32_t   QueryCubeRowStates(const QueryCubes* q, int32_t activePos);
/* Pricing thread t's states in h's row: the first of its sample's states in each slice of h's cube. */
int32_t   QueryThreadRowStates(const QueryCubes* q, int32_t t, const QueryHeader* h);
/*
** Pricing thread t's states in each slice of loaded cube `cube` (-1: any
** cube): its own block of the cube's states, at most its sample's states,
** when the node keeps states per cube, else its sample's states; 0
** without a sample.
*/
int32_t   QueryThreadCubeStates(const QueryCubes* q, int32_t t, int32_t cube);
/*
** The value statistics (minimum, maximum, sum of squares of the positions'
** base values) of a node's cell of one active cube, from the first thread
** that keeps them; null when none does or out of range.
*/
const struct InstStats* GetQueryInstStats(const QueryCubes* q, int32_t node, int32_t activePos);
/* The node vector of h's node on pricing thread t, or null. */
const double* GetQuerySample(const QueryCubes* q, int32_t t, const QueryHeader* h);
/*
** target += added element by element: a missing target stays missing; a
** missing added value makes the target missing unless keepMissing; a value
** at or above 8.988465674311578e307 on either side gives
** 1.7976931348623157e308.
*/
void      qovrskAddQueryValues(double* target, const double* added, int64_t n, int32_t keepMissing);
/* The summing work of one pricing thread over the current cube (task kind 5). */
QovStatus SumQueryTask(ThreadCtx* t);
/* Frees the tree and detaches the threads' sums (their memory is the query pool's). */
void      FreeQueryMemory(QueryCubes* q);

/* ======================================================= Group of queries */

/*
** Before the walk of a statistics query that groups by small class
** variables only (q->groupAllowed), from the group's second walk on (a
** query alone walks alone): when no kept sums answer it, every
** other grouping of the session's class variables of at most
** QUERY_GROUP_LEVELS levels (QUERY_GROUP_VARS of them at most) that is not
** kept yet is classified, and its samples become a target of the walk.
** Nothing on any failure or refusal: the query then walks alone.
*/
inline constexpr int32_t QUERY_GROUP_LEVELS = 64;
inline constexpr int32_t QUERY_GROUP_VARS = 4;
void QueryGroupPrepare(QueryCubes* q, const OSTREL_CROSINFO* record, const int32_t* classIndex);
/*
** The kept sums of the query's grouping copied into the query's samples
** (made for its tree, a batch's nodes some of the grouping's): true when
** they answer it, false (the samples as they were) when none are kept,
** their shape differs or QueryGroupPrepare did not admit the query.
*/
bool QueryGroupServe(QueryCubes* q, const int32_t* classIndex);
/* After the walk: the targets' sums kept when the walk succeeded, else dropped. */
void QueryGroupFinish(QueryCubes* q, bool summed);
/*
** After a walk that succeeded: the query's own sums kept too (not a
** batch's), for a later query of the same grouping, when
** QueryGroupPrepare admitted the query; the next query's walk then sums
** the other groupings with its own.
*/
void QueryGroupKeepOwn(QueryCubes* q, const int32_t* classIndex);
/* Everything kept freed (an option came, the step ends). */
void QueryGroupDrop(QueryCubes* q);
/* The groupings whose sums are kept, and the queries they answered since the group started. */
int32_t QueryGroupKept(const QueryCubes* q);
int32_t QueryGroupServed(const QueryCubes* q);
