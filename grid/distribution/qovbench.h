/*
** Benchmark tables on the grid: the descriptions of step 27 and their
** key arrangements, the joint benchmark variable list, the keyed lookup
** tables a Captain builds over its rows with their roll-up, and the
** look-ups of the query code. The step dispatchers, the query exchange and
** the node clean-up call it.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "grid/node/ostrel.h"
#include "qov/ext/qoveaa.h"

struct CCVarLevels;

/* The run's benchmarks as the compute-program generator reads them (NodeState::benchStore). */
struct BenchmarkStore {
    NameInfo* vars; /* the joint variable list: kind 1 numeric, attr[0] length, attr[1] offset, attr[3] class */
    int32_t count;
    int32_t recordLength; /* bytes of a benchmark record, 0: not set */
};
/* The benchmark variable descriptions of a store and their count (none without a store). */
const NameInfo* getBenchmarkVars(const BenchmarkStore* store, int32_t* count);

/* The input data-set type of benchmark tables (BENCHDS). */
inline constexpr int32_t BENCH_DS_TYPE = 9;
/* Key lists travel with 16-bit counts: longer ones leave their table unused. */
inline constexpr int32_t BENCH_KEYS_MAX = 32767;

/* Roles of a table's variables (NameInfo::attr[3]). */
inline constexpr int32_t BENCH_ROLE_KEY = 1;       /* a class-variable column */
inline constexpr int32_t BENCH_ROLE_VALUE = -1;    /* a benchmark value */
inline constexpr int32_t BENCH_ROLE_SKIPPED = -2;  /* named like an instrument variable: left out */

/* Class-variable map entries beside a column index. */
inline constexpr int32_t BENCH_MAP_NO_COLUMN = -1; /* a key variable without a column, or no column */
inline constexpr int32_t BENCH_MAP_OUTSIDE = -2;   /* outside this arrangement's hierarchy */

/* Level-code entry of a class variable the query does not cross. */
inline constexpr int32_t BENCH_NOT_CROSSED = -2;

/* One user-supplied total of this node (the roll-up row list). */
struct BenchRollupRow {
    BenchRollupRow* next;       /* next in the list */
    uint8_t  mark;              /* 1 */
    uint8_t  pad[7];
    const uint8_t* row;         /* the row, in the table's rows */
};

/* The two words that travel with a found benchmark row. */
struct BenchFoundEntry {
    int32_t level;              /* 0 the full key; i partial table i; negative: ambiguous */
    int32_t rolledUp;           /* 1: a computed total */
};
static_assert(sizeof(BenchFoundEntry) == 8);

/* One key arrangement of one benchmark table. */
struct BenchmarkSetDesc {
    int32_t  dataSet;           /* number among the input data sets of type 9 */
    char*    hdfsPath;          /* the table's store path, or null */
    char*    tableName;         /* the table's name otherwise, or null */
    NameInfo* vars;             /* usable columns: attr[0] length, attr[1] row offset, attr[3] role */
    int32_t  varCount;          /* 0: the table is not used */
    int32_t  jointCount;        /* leading variables that join the joint list */
    uint8_t* keyBuffer;         /* row-length work row for look-up keys (shared along the chain) */
    uint8_t* totalRow;          /* roll-up: key columns hold their total markers (shared) */
    BenchmarkSetDesc* next;     /* next arrangement of the chain */
    int16_t  sequence;          /* 0 the head, k the k-th copy */
    int32_t  keyCount;          /* key columns of this arrangement */
    int32_t* classMap;          /* per class variable: column index, BENCH_MAP_NO_COLUMN or BENCH_MAP_OUTSIDE */
    int32_t* keyList;           /* class-variable indices of the key columns, in key order */
    int32_t  keyListCount;      /* entries sent by the client for this arrangement (0: none) */
    QoveaaTable* full;          /* all rows, on all key columns */
    QoveaaTable* rollup;        /* computed totals, on all key columns */
    QoveaaTable** partial;      /* keyCount - 1 tables, entry i - 1 on key columns i .. keyCount - 1 */
    QoveaaTable** rollupPartial;/* the same over the computed totals */
    int32_t  partialFlag;       /* partial matching allowed */
    int32_t  rollupFlag;        /* roll-up of totals */
    int32_t  rowCount;          /* Captain: rows here; receiver of a query exchange: rows of the query */
    int32_t  rowLength;         /* bytes of one row */
    uint8_t* defaultRow;        /* blanks, missing numerics (shared); the value of an ambiguous key */
    NameInfo** jointMap;        /* head of a set chain: per variable its joint entry */
    BenchmarkSetDesc* chosen;   /* head: the arrangement serving the current query */
    uint8_t  allTotals;         /* head: the current query crosses no class variable */
    QOVPool* rollupPool;        /* "BmarkPoolRU" of the roll-up pass */
    BenchRollupRow* rollupHead; /* this node's user-supplied totals */
    BenchRollupRow* rollupTail;
    int32_t  ownRollupRows;     /* length of that list */
    int32_t  totalRollupRows;   /* sum of the lengths over the Captains */
    QoveaaTable* gathered;      /* every Captain's user-supplied totals (roll-up pass only) */
    QoveaaTable* queryTable;    /* rows received for the current query, each followed by its entry */
};

/* The benchmarks of a node (NodeState::benchRoot). */
struct BenchmarkRoot {
    QOVPool* pool;              /* "BenchmarkPool": everything below */
    QOVJournal* journal;        /* the node's task journal */
    int32_t  classCount;        /* extended class variables */
    const NameInfo* classVars;  /* their records (the node's) */
    int32_t  runType;           /* options' run type */
    int32_t  encoding;          /* the node's encoding id */
    QOVTranscoder* transcoder;  /* the node's */
    QOVCollator* collator;      /* case mapping of names and texts; null: the ASCII rule */
    BenchmarkSetDesc** sets;    /* set chains in client order */
    int32_t  setCount;
    BenchmarkSetDesc** loads;   /* Captain: load chains in client order */
    int32_t  loadCount;
    BenchmarkSetDesc joint;     /* the joint variable list (vars, varCount), row length, default row */
    uint8_t* jointRow;          /* the row findBenchmarkDataGen fills */
    QoveaaExt* aa;              /* "qoveaa", loaded on first need */
    NodeState* node;            /* the node, for its collective transfers */
    BenchmarkStore* store;      /* the view the compute-program generator reads */
};

/* ------------------------------------------------------------- Step 27 */

/*
** Step 27 on the General: the descriptions from the client, checked and
** broadcast, the usable tables' variable counts and the joint list to the
** client, its journals, then every usable table's rows dealt to the
** Captains; set chains, joint descriptor and joint row completed. The
** client's bytes are read to the end of the step and the Captains kept in
** step whatever fails. 0 or the first failure.
*/
QovStatus receiveBenchmarkDescs(GeneralNode* g);
/*
** Step 27 on a Captain: the mirror of the broadcasts, the rows, the key
** lists, default rows and lookup tables. A failure after the descriptions
** gives 0x803FC009 and switches benchmarks off on this node.
*/
QovStatus receiveBenchmarkDescsCpn(CaptainNode* c);

/* Class-variable maps and key lists of one chain (or the joint descriptor). 0x803FC002 without memory. */
QovStatus finalizeSetDescription(BenchmarkRoot* root, BenchmarkSetDesc* head);
/*
** The lookup tables of one arrangement from this node's rows, with the
** roll-up; collective over the Captains when the arrangement rolls up.
** 0, or 0x803FC002 after its message.
*/
QovStatus setupAAFromTable(NodeState* ns, BenchmarkSetDesc* d);
/* The joint row, joint default row and the heads' joint mappings. 0x803FC002 without memory. */
QovStatus createBenchmarkJointBuffer(BenchmarkRoot* root, int32_t setCount, BenchmarkSetDesc** sets);
/* Every lookup table, the extension and the pool; *root becomes null. Null and a null root do nothing. */
void cleanupBenchmarks(BenchmarkRoot** root);

int32_t getNumBenchmarkSets(const BenchmarkRoot* root);
int32_t getNumBenchmarkLoads(const BenchmarkRoot* root);
/* The joint row length (a Captain's step 27: the first usable table's row length). */
int32_t getBenchmarkRowLength(const BenchmarkRoot* root);
int32_t getBMarkLoadRowLength(const BenchmarkRoot* root, int32_t i);
/* The joint variable list and its count through count (when given). */
const NameInfo* getBenchmarkJointVars(const BenchmarkRoot* root, int32_t* count);

/* ---------------------------------------------------- Query look-ups */

/*
** How many of the n level-code vectors (stride class variables apart)
** have a row in load chain i; *sequence gets the serving arrangement's
** sequence number (0 when none). The choice is kept for the query.
*/
int32_t countBenchmarkRowsCpn(BenchmarkRoot* root, const int32_t* codes, int32_t stride, int32_t n,
                              const CCVarLevels* levels, int32_t i, int32_t* sequence);
/* The row of load chain i for one vector, or null; *entry gets its level and rolled-up flag. */
const uint8_t* findBenchmarkDataCpn(BenchmarkRoot* root, const int32_t* codes, const CCVarLevels* levels, int32_t i,
                                    BenchFoundEntry* entry);
/*
** Rows received for set chain set (count rows of rowLength bytes at a
** stride of rowLength + 8, their entries in entries, or after each row
** when entries is null) into the query table of
** its arrangement sequence; with a query the query tables of every chain
** are made again first (queryCrossing: per class variable
** BENCH_NOT_CROSSED or not). 0 or 0x803FC002.
*/
QovStatus AddBenchmarkRowsForQry(BenchmarkRoot* root, const uint8_t* rows, int32_t count, int32_t rowLength,
                                 int32_t set, int32_t sequence, const BenchFoundEntry* entries,
                                 const int32_t* queryCrossing);
/*
** The joint row of one result row: codes its level-code vector, values
** its class-variable values packed in class order; null when no table
** matched and always is 0.
*/
const uint8_t* findBenchmarkDataGen(BenchmarkRoot* root, const int32_t* codes, const uint8_t* values, int32_t always);
/* Address of benchmark value variable n (0-based over the non-key joint entries) in row, or null. */
uint8_t* getBenchmarkVarAddr(const BenchmarkRoot* root, uint8_t* row, int32_t n);
/* Set chains on a Captain from its load chains, with their joint list (the all-Captains exchange). */
QovStatus buildBenchmarkSetsFromLoads(BenchmarkRoot* root);

/*
** The benchmark rows of a query's result keys, on every node with the
** same flag: one turn per Captain, in which Captain r sends the rows of
** its n level-code vectors to the General (allCaptains 0) or to every
** node (1, set chains built first on a Captain), and a vote after each
** turn. crossing: per class variable BENCH_NOT_CROSSED or not. 0 or the
** summed status of the first failed turn.
*/
QovStatus XchgBenchmarks(NodeState* ns, const CCVarLevels* levels, const int32_t* codes, int32_t n,
                         const int32_t* crossing, int32_t allCaptains);
