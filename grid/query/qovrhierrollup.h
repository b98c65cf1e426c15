/*
** Hierarchical roll-up of queries: the hierarchy option (tag -39) that the
** General relays from the client and every Captain keeps with its method
** tables, and the level passes of a query under a hierarchy, which turn
** the query's sub-portfolios of the lowest level into those of the level
** the query reports, each level's values formed from its children by the
** level's method codes (sum, roll-up method, none, missing). The option loops and the
** query paths of both roles call it.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "qov/kernel.h"

struct NodeState;
struct GeneralNode;
struct GenStepContext;
struct QueryCubes;
struct QueryHeader;

inline constexpr int32_t HIER_CELL_BYTES = 33;   /* a method-name cell: 32 characters and a zero */
inline constexpr int32_t HIER_MAX_NAME   = 256;  /* longest hierarchy name the nodes take */
inline constexpr int32_t HIER_MAX_TEXT   = 1 << 20; /* longest cell text the General reads from the client */
inline constexpr int32_t HIER_MAX_COLUMNS = 1 << 16;

/* Method codes of a level's cell. */
enum : int32_t { HIER_SUM = 0, HIER_METHOD = 1, HIER_NONE = 2, HIER_MISSING = 3 };

/*
** How a level's parents are shared out on the pricing threads: each
** thread computes every parent over its own states (HIER_MODE_OWN), or
** the parents are dealt out, parent k to thread k mod the thread count,
** each over every thread's states (HIER_MODE_SPREAD). No two threads
** write one cell either way, and both give the same values.
*/
enum : int32_t { HIER_MODE_OWN = 0, HIER_MODE_SPREAD = 2 };
/*
** The default of NodeState::rollupSpread, the spread threshold k: the
** parents are dealt out when k + 1 is below both the thread count and
** the parent count. By default no thread count reaches it: measured on
** 4 and 8 threads with 3 and 64 parents (qovrhierrollup_bench), each
** thread keeping to its own states was as fast or faster.
*/
inline constexpr int32_t HIER_SPREAD_DEFAULT = INT32_MAX;

/*
** The hierarchy of the queries that follow (node pool, kept in the node
** state from the first option on). A Captain keeps a method-name table per
** logical cube: levelCount + 1 rows (row 0 the top, row k + 1 level k) of
** columns cells, the Captain's output variables first, then its
** mark-to-market-only variables.
*/
struct HierRollup {
    int32_t  nameLength;        /* > 0 while a hierarchy is in force */
    int32_t  levelCount;
    char*    name;              /* not terminated */
    int32_t* levels;            /* class-variable index per level, top first */
    int32_t  cubeCount;         /* tables (logical cubes) */
    int32_t  columns;           /* cells per row */
    int32_t  outColumns;        /* the output variables' cells among them */
    int32_t  reserved;
    char*    names;             /* Captains: cubeCount x (levelCount + 1) x columns cells; null on the General */
    /* Captains: the roll-up program and a level's bound codes (kept from one option to the next) */
    struct RollupProgram* program; /* null before the first level naming a method */
    int32_t* kinds;             /* bindCubes x bindWidth codes */
    struct MethodSpec** handles; /* their roll-up methods (code 1), else null */
    int32_t  bindCubes;
    int32_t  bindWidth;
    int32_t  rollupFlag;        /* a code 1 is bound */
    int32_t  reserved2;
    /*
    ** Captains: the variable name table of the running query, made when a
    ** level first binds a roll-up method: each value's name, ignoring
    ** case, to its RollupVarName (the output values, then the extra
    ** values); released when the query ends.
    */
    struct QovRskHash* varNames;
    struct RollupVarName* varNameEntries;
};

/*
** The levels and keys of every level's class variable of hierarchy h
** (and of the instrument variable instVar, -1 none), in the class
** variables' order, the ones the query does not name too, made as a
** query of queryKind over the K class variables makes its own; the first
** failure is returned (0x803FC002 without memory).
*/
QovStatus LoadHierarchyCCVars(struct QovrskPrivate* c, const HierRollup* h, int32_t K, int32_t instVar,
                              int32_t queryKind, int32_t byPosition, QOVPool* pool);
/* True when the node keeps a hierarchy with a name. */
bool      UsingHierarchyForThisQuery(const NodeState* ns);
/*
** The selection of class variable idx as the query was received (-2 not
** in the query, -1 grouped, -100 unknown here, else a level number): the
** record's selection, which a hierarchical run leaves as it came and
** extends in a copy of its own. -100 for an index outside the selection's
** count entries or a record without a selection.
*/
int32_t CcVarIdxToOrigCInType(const NodeState* ns, const OSTREL_CROSINFO* record, int32_t count, int32_t idx);
/* True when a query of kind runs through the level passes (a hierarchy is in force and the kind sums sub-portfolios). */
bool      HierarchyRunsQuery(const NodeState* ns, int32_t kind);
/*
** Tag -39 on the General: every item read from the client and broadcast
** at once; the two failure sums of a method table are written to the
** client. *changed is set to 1 when the name's length or letters (case
** aside) differ from the last one. 0; 0x803FC002 (a node could not take
** a table, or memory); 0x803FC009 (a table's columns were refused, or an
** item out of its bounds, after which the option is not read further).
*/
QovStatus GenOptHierarchy(GenStepContext* ctx, int32_t* changed);
/* Tag -39 on a Captain with classCount class variables: the mirror of the relay, keeping the method tables. */
QovStatus CpnOptHierarchy(NodeState* ns, int32_t classCount);
/*
** The mode of a roll-up over threads pricing threads of a level of parents
** parents: HIER_MODE_SPREAD when the node's spread threshold k has k + 1
** below both counts, else HIER_MODE_OWN.
*/
int32_t   HierRollupMode(const NodeState* ns, int32_t threads, int32_t parents);
/* The code of a table cell: level -1 is the top; a cell outside the table is a plain sum. */
int32_t   HierMethodCode(const HierRollup* h, int32_t cube, int32_t level, int32_t column);
/*
** A query under the hierarchy on a Captain, in place of RunQuery: the
** selection is extended to every level below the ones the query names,
** the positions are summed into the lowest level's sub-portfolios, and
** each pass forms the sub-portfolios of a higher level from their
** children by that level's codes (levels with equal codes in one step),
** until the level the query reports; then its header rows. A level that
** names roll-up methods is computed by them on the pricing threads from
** the parents' children, the methods compiled at the set-up. Every step
** meets the General and the other Captains at a sync point, a Captain
** that does not take part (participate 0) or whose query failed before
** (pre) too. Returns the first non-zero verdict, after which no further
** sync point follows; 0x803FC009 for levels the query names that are not
** the hierarchy's top ones and for roll-up methods whose program cannot
** be built. By position over several Captains a level naming roll-up
** methods first gathers each of its parents, with every Captain's part
** of each child, on one Captain, which alone holds it afterwards; a
** netting query joins each leaf's netting sets so before their positive
** parts. A method of the lowest level is computed from the leaves'
** instruments (the instrument class variable's values) when there is one.
** The query's instrument-variable sums of each sub-portfolio are rolled
** up with it: a parent's are its children's added, whatever the codes.
*/
QovStatus CpnRunHierarchicalQuery(NodeState* ns, QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record,
                                  const int32_t* classIndex, int32_t K, int32_t participate, QovStatus pre, int32_t* rows,
                                  QueryHeader** headers, int32_t** classKeys);
/* The General's mirror: the set-up's sync point, each pass the base Captain announces, the end's. The first non-zero verdict. */
QovStatus GenRunHierarchicalQuery(GeneralNode* g);
