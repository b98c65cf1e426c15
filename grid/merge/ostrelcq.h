/*
** The Captain's side of the query step (grid step 14): the set-up of the
** step, the option loop between queries, the query record and its keys,
** and the execution paths by state and by position. The Captain's step
** dispatcher calls CaptainQueries; the General runs the mirror loop.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostrelrows.h"
#include "grid/merge/ostrelcqcol.h"
#include "grid/merge/ostrelcqdet.h"
#include "grid/node/ostrel.h"

struct QovrskPrivate;
struct QueryCubes;
struct QueryHeader;

/*
** The compute object's class-variable levels, made once per run in pool:
** cubeK class variables loaded with the cubes, queryK further query class
** variables, vars their records. A second call keeps the first object (0).
** 0x803FC009 with message 494 in the node journal when they cannot be made.
*/
QovStatus SetupCCRezu(NodeState* ns, QovrskPrivate* q, QOVPool* pool, const NameInfo* vars, int32_t cubeK, int32_t queryK,
                      int64_t sendAll);

struct CaptainNode;
/*
** The top-values table that TOP reads (compute object's topVals), made
** only when a method uses TOP: by state, from the pricing threads' node
** vectors of the top-level query just run (its only node): entry 0 holds
** b values per result set r and state s at b x (S x r + s), S the
** Captain's states in thread order, then the base-case part of the thread
** that priced the base case. A record large enough is reused. 0;
** 0x803FC002 when memory runs out (what was made stays for the release);
** 0x803FC009 in a stress run (the table is by position there, message 8
** in jnl) or when the threads' layouts disagree.
*/
QovStatus CpnSetupTopValsForPVByState(QovrskPrivate* q, const QueryCubes* v, QOVJournal* jnl);
/* The same for the Captain's query view and compute object; the node journal gets the message. */
QovStatus CpnSetupTopValsForPV(CaptainNode* c);
struct CapMergeCtx;
struct CapResults;
/*
** Entries a by-position table holds beyond the top level's rows: for a
** statistics pre-pass, one per mark-to-market-only variable and result
** set of the query; else 0.
*/
int32_t TopValsExtraEntries(const CapMergeCtx* m);
/*
** By position, on the Captain that owns the merged top level of a
** top-level query: the table holds rows + x entries of the rows' vector
** length (states, then the base case); entry i is result row i's vector.
** A pre-pass with mark-to-market-only variables lays them out in blocks
** of a cube's result set: its client rows, then one entry per such
** variable with its base value at the base-case place. Nothing for
** another query, without rows or without TOP. A record large enough is
** reused. 0; 0x803FC002; 0x803FC009 when no thread holds the top set's
** base case that the pre-pass layout needs.
*/
QovStatus CpnSetupTopValsForPVByPos(QovrskPrivate* q, const CapMergeCtx* m, const CapResults* r);
/*
** A Captain that receives the owner's table: a + x entries of v doubles
** (the first a are overwritten by the copy). a = 0 changes nothing.
** 0 or 0x803FC002.
*/
QovStatus AllocTopValsPVForPriceByPos(QovrskPrivate* q, int32_t a, uint64_t v, int32_t x);
/* Frees the record, its entries and its entry array; 0, also without a record. */
QovStatus CpnReleaseTopValsForPVOf(QovrskPrivate* q);
QovStatus CpnReleaseTopValsForPV(CaptainNode* c);

/* Statuses of the query step. */
inline constexpr QovStatus CQ_S_NOMEM  = 0x803FC002u;   /* out of memory: ends one query */
inline constexpr QovStatus CQ_S_FAILED = 0x803FC009u;   /* a failure reported at the next exchange */
inline constexpr QovStatus CQ_S_EOD    = 0x803FC064u;   /* end of data (a merge group is done) */

/* Query kinds of the batch exchange besides the answer kinds of OstrelQueryKind (grid/control/ostrelrows.h). */
inline constexpr int32_t CQK_BATCH = 8;       /* a batch of sub-portfolios begins */
inline constexpr int32_t CQK_BATCH_END = 9;   /* the batch ends */

/* Query announcement words of the General. */
inline constexpr int32_t CQ_RECORD_FOLLOWS = 120;   /* a query record follows */
inline constexpr int32_t CQ_FOLLOW_UP = -666;       /* a follow-up query: no options, the announcement next */
inline constexpr int32_t CQ_OPT_BATCH_STEP = -34;   /* option tag: the next batch of a batch query */

/*
** What the option tags set on a Captain for the rest of the query step,
** with the client's defaults until a tag sets them.
*/
struct CpnQueryOptions {
    int32_t priceCaching;       /* -3 */
    int32_t pctlDef;            /* -4: PCTLDEF, 1 to 5 */
    double  alpha;              /* -5: ALPHA */
    int32_t evtStats;           /* -6: EVT statistics requested */
    int32_t evtCutoff;          /* -6: EVT cut-off count */
    int32_t preQuery;           /* -7: a preliminary values query runs */
    int32_t rfimTop;            /* -12: risk factors kept by risk-factor importance */
    int32_t scenarioCache;      /* -23 */
    int32_t dataSetsOnly;       /* -35 sets, -42 clears */
    int32_t scenTrans;          /* -36 */
    int32_t dvar;               /* -37 */
    int32_t quads;              /* -38 */
    int32_t simVals2;           /* -41 */
    int32_t statCount;          /* -32: statistics of a statistics row (0: not selected yet) */
    int32_t statSelected;       /* -32: statistics selected */
    uint8_t* statMap;           /* -32: one byte per statistic (node pool) */
    int32_t statMapCapacity;    /* its bytes */
    int32_t sensFactorCount;    /* -13: risk factors of the sensitivity request */
    int32_t* sensFactors;       /* -13: their indexes */
    int32_t sensVarCount;       /* -13: output variables */
    int32_t* sensVars;          /* -13: indexes into the Captain's output-variable list */
    int32_t sensSettings[2];    /* -13: first and second setting */
    double  sensSizes[2];       /* -13: the two bump sizes */
    char*   whereText;          /* -11: the WHERE clause (NUL-ended, node pool), null none */
    int32_t activeScenarios;    /* -18: count of the last active-scenario list (0 none, negative all) */
    ColInfoRequest colInfo;     /* -17: the column-information request */
};

/*
** The state of one query step on a Captain: the key arrays the query
** record points at, the received records, and the positions the set-up
** found in the output-variable list.
*/
struct CpnQueryStep {
    CaptainNode* c;
    int32_t  n;                 /* class variables */
    const NameInfo* classVars;  /* their records (node state's variable table, class variables first) */
    int32_t* keyIndex;          /* n: -2 not in the query, -1 all values, else a level (after numbering) */
    double*  keyValues;         /* n numeric key values */
    char**   keyTexts;          /* n texts of the declared lengths, blank-padded */
    OSTREL_CROSINFO record;     /* the query record as broadcast, pointer slots rewritten */
    OSTREL_DENSINFO density;    /* the density record (by-position kind-2 queries) */
    CpnQueryOptions opts;       /* what the option tags set */
    bool     timing;            /* flags bit 0x1000000 and a batch run */
    bool     batchActive;       /* between a kind-8 and a kind-9 query */
    bool     byPosition;        /* the cube is held by position (the Captains compute the statistics) */
    bool viewPending;           /* a PRICE run: its cube is read back at the first word that is not the session's end */
    int32_t  outVarCount;       /* u: the Captain's output variables */
    const NameInfo* outVars;
    int32_t  posType3;          /* positions of the last output variable of types 3, 6, 16, 9, 17 and 13, -1 none */
    int32_t  posType6;
    int32_t  posType16;
    int32_t  posType9;
    int32_t  posType17;
    int32_t  posType13;
    int32_t  exposurePos;       /* type 16 when present, else type 6 */
    int32_t  instVarCount;      /* k: the query instrument variables (step 18), 0 none */
    int32_t* instVars;
    int32_t* cpnCounts;         /* by position: one int32 per Captain */
    int32_t  groupByVar;        /* by position: the distribution group-by class variable, -1 none */
    int32_t  roles[4];          /* "Holding", "ShortPosition", "ALPosition", "Currency": -2 not looked up, -1 absent */
    int32_t  instReduced;       /* 1: the last first pass added up every Captain's instrument-variable sums */
    int32_t  portColumns;       /* portfolio columns the options named (0 none yet) */
    int32_t* portLists[2];      /* per column its position variable and its entry of the second list, -1 none (node pool) */
    QovStatus pending;          /* a failure of the last query that the next option sum reports, else 0 */
    struct LevelMask* masks;    /* per class variable: the level filters over all cubes, null before -8/-10 */
    uint8_t** maskBytes;        /* their bytes (bit 1 identity filter, bit 2 secondary filter) */
    struct LevelMask** cubeMasks; /* per loaded cube: its own level filters (as masks), null entries none; null before one */
    uint8_t*** cubeMaskBytes;   /* their bytes, per cube as maskBytes */
    int32_t  cubeMaskCount;     /* entries of both: the loaded cubes when they were made */
    int64_t  mark;              /* grid clock of the iteration */
    int64_t  stepMark;          /* grid clock of the last timed step of a path */
    QOVPool* queryPool;         /* "CaptQueryPool" of the running query, null between queries */
    struct ContribArea* contrib; /* by position: the statistics and pre-pass contribution areas (node pool), null before the first */
    struct RfimFactorStats* rfim; /* the risk-factor statistics of the step's importance queries (node pool), null before the first */
    /*
    ** A STRESS run's importance query (query pool, null otherwise): per
    ** cube the market state of each stress state its sums go over, the
    ** active scenarios' steps in the cube's walk, and their counts.
    */
    const double* const** stressStates;
    int32_t* stressStateCounts;
    int32_t stressCubes;
    DetailRows details;         /* the last details query's rows, asked for again by a repeated request */
    /* the result headers of the query's first pass (query pool), which its post-variable pass reads */
    int32_t  passRows;
    QueryHeader* passHeaders;
    int32_t* passKeys;          /* per header one class key per class variable */
    /*
    ** By position, what a statistics pre-pass left on this Captain (query
    ** pool) for its post-variable pass: the merged sets' rows in tree order
    ** with their levels, and their statistics rows as the client lists them.
    */
    int32_t  pvRows;
    uint8_t* pvHeaders;         /* pvRows rows of the pre-pass row size */
    int32_t* pvLevels;          /* pvRows x class variables */
    int32_t  pvStatsRows;
    uint8_t* pvStats;           /* pvStatsRows statistics rows, client order */
    int32_t  secondPass;        /* 1 during the second pass by position: the merged sets are the run's rows */
    /* a values query's computed columns of its merged sets (query pool), set after set, null without */
    const uint8_t* computedSets;
    int32_t computedSetCount;
    int32_t computedWidth; /* bytes of one set's row */
};

/*
** Grid step 14 on a Captain: the set-up and its two sync points, then
** one query after another until the General's option word 0. 0 when the
** General ended the step, else the status that ended it (0x84BFF90E when
** a sync point reported a failure).
*/
QovStatus CaptainQueries(CaptainNode* c);

struct CCVarLevels;
/*
** A Captain's turn of the benchmark exchange of a query: for each load its
** row length (0: nothing more), the count of the n result keys (codes,
** one level vector per key) that have a row, the serving arrangement, and
** each such row with its two tags (level, computed total), sent to dest,
** or broadcast when dest is -1, the rows then also going into this
** Captain's own query tables. *first: the receivers still have to make
** their query tables (crossing) in this exchange. 0 or the first failure;
** the turn is sent whole whatever fails.
*/
QovStatus SendBenchmarks(NodeState* ns, const CCVarLevels* levels, const int32_t* codes, int32_t n, int32_t dest,
                         const int32_t* crossing, bool* first);

/*
** The option loop: each broadcast word, its handler (which reads its
** whole payload and answers the General where the option asks), then a
** sum of (status != 0) over all nodes. A word outside -42..-1, or -9,
** -22, -25, ends the loop after its sum with *word holding it. A failure
** the last query left pending goes into the first sum. 0; 0x84BFF90E when
** a sum was not 0 (also after an option that ran out of memory).
*/
QovStatus CpnCheckQueryOpts(CpnQueryStep* s, int32_t* word);

/*
** The announcement, the query record and the key values of one query (as
** the General broadcasts them); the keys numbered through the levels
** (-100 for a value this Captain does not hold). *follows is 0 when the
** General answers from kept results. A status the iteration reports at a
** sync point (0x803FC002, 0x803FC009), else 0.
*/
QovStatus CpnReceiveQuery(CpnQueryStep* s, int32_t* follows);

/*
** The add-scenarios step of a DISTRIBUTE run whose project has input
** methods: the scenarios the General broadcasts kept, inactive, in the
** compute object's list as option -1 keeps them. Without input methods
** nothing is received. 0, 0x84BFF90E after a failed sum, or the failure of
** a scenario received short.
*/
QovStatus CpnOptAddScenarios(CaptainNode* c);

/*
** The added scenarios of the given numbers removed from the compute
** object's list with their prices (every one when count reaches the list's
** length), the others numbered again from 0 in list order. 0 or
** 0x803FC002 before the list is changed.
*/
QovStatus DeleteScenarios(QovrskPrivate* q, NodeState* ns, int32_t count, const int32_t* numbers);

/*
** The states that option -18 switched on, priced between the base
** Captain's progress words -1 and -2 (the base case first when nothing
** priced it yet), each scenario's horizons inserted into the transition
** matrices before it is priced. 0, 0x803FC002 (filters) or 0x803FC009
** (pricing), or the status of a failed insertion.
*/
QovStatus QueryPriceStates(CaptainNode* c, QueryCubes* v);
/* The same pricing without the progress words and without feedback from the pricing threads. */
QovStatus PriceActiveScenariosQuietly(CaptainNode* c, QueryCubes* v);

/*
** One query by state (the cube holds all positions on every Captain, a
** share of the states each): the run (on a second pass the kept sums of the
** statistics pre-pass, made again for the query's own kind), the sync
** point, the headers from the base Captain and the values in pieces.
** *rows the headers of this Captain.
*/
QovStatus QueryInternal(CpnQueryStep* s, int32_t* rows, int32_t secondPass);

/*
** The post-variable pass by state after a statistics pre-pass with rows:
** the General's statistics rows of the pre-pass, the post-valuation
** methods over the kept sums, a sync point, the query record again and
** its second pass; prior, a failure of the pre-pass the General does not
** know of, fails the sync point. 0, 0x84BFF90E when the sync point fails,
** or the second pass's status.
*/
QovStatus CpnPostvarByState(CpnQueryStep* s, QovStatus prior);

/*
** The post-variable pass by position after a statistics pre-pass with
** rows: each Captain's merged sets' statistics rows mapped onto its own
** variables, the post-valuation methods over the merged sums, a sync
** point, the query record again and the second pass over the sets as the
** methods left them. 0, 0x803FC002 when the row buffer cannot be had (the
** query ends at once), 0x84BFF90E when the sync point fails, or the
** second pass's status.
*/
QovStatus CpnPostvarByPos(CpnQueryStep* s);

/*
** The benchmark step after a statistics or values query by state: the
** General's set count r; when r > 0 the key-text length, a sum of every
** node's allocation failure (a failed sum ends the step on every node, no
** exchange), the sets' level keys and key texts; on a cube by position or
** an inactive Captain the keys renumbered into this Captain's levels; a
** sum of that status; then, when r > 0 and the sum is not end of data,
** the benchmark rows of the sets to the General, Captain by Captain. 0 or
** the first failure.
*/
QovStatus CpnQueryBenchmarks(CpnQueryStep* s);

/*
** The key exchange of the post-processing after the merged results of a
** statistics or values query by position: the General's set count G;
** when G > 0 the sets' keys as in the benchmark step (renumbered into
** this Captain's levels); a sum of every node's status; then, with bench,
** when it passed and G > 0, the benchmark rows of the sets to every node,
** Captain by Captain. 0 or this Captain's first failure (0x803FC009 when
** only another node's failed the sum).
*/
QovStatus CpnBenchmarkExchangeByPos(CpnQueryStep* s, bool bench);

/*
** One query by position (every Captain holds its own positions and all
** states): the run, the count exchange with a failure flag, the merge of
** the sub-portfolios onto their owners, statistics on the owners and the
** rows to the General in rank turns. *total the client rows of the
** query over all Captains, *held the rows this Captain holds afterwards.
*/
QovStatus QueryInternalByPosition(CpnQueryStep* s, int32_t* total, int32_t* held);

/* Bytes of a result row of the kind sent to the General (80-byte header first). */
int64_t CpnQueryRowSize(const CpnQueryStep* s, int32_t kind);
/*
** The piece of a by-state answer: per-subport rows, subports, the first
** cube's states, active Captains and the limit (options byte 636, -999
** not set) give the rows of one piece.
*/
int32_t CpnPieceRows(int32_t perSubport, int32_t subports, int32_t states, int32_t active, int32_t limit);
