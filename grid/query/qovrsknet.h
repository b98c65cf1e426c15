/*
** Netting sets of a query: within a sub-portfolio the values of the
** positions of one netting set (one level of the "NettingSetID" class
** variable) offset each other, and the sub-portfolio's netted value in
** each state is the sum over its netting sets of each set's positive part.
** Every pricing thread keeps its own sets while it sums a query's cubes
** (one tree per sub-portfolio, keyed by the set's level number), takes the
** positive parts and writes the netted sums into the column of the netting
** output variable of its sample rows; a query that groups by the netting
** set only takes positive parts. The Captain merge carries the sets of a
** sub-portfolio between Captains in merge states of their own.
*/
#pragma once

#include <cstdint>

#include "qov/ext/qoveavl.h"
#include "qov/kernel.h"

struct ThreadCtx;
struct QueryCubes;
struct QovrskPrivate;

/* One netting set (blocks of 20 from its state's pool); W values follow, 2 x W under mitigation. */
struct NetSetRecord {
    void*    links[2];          /* the tree's */
    int32_t  id;                /* 16: the key, the set's level number */
    int32_t  reserved;
    NetSetRecord* nextFree;
    double   values[1];
};

/* A pricing thread's netting sets of the current query (one per thread, made by qovrsknet_Init). */
struct NetThreadState {
    QOVPool* pool;              /* "CtxNetPool": releasing it frees everything below */
    NetSetRecord* freeList;
    int32_t  recordValues;      /* doubles per record: W, or 2 x W under mitigation */
    int32_t  mitigation;        /* records carry a second value block */
    ThreadCtx* thread;
    int32_t* setCounts;         /* per sub-portfolio: its netting sets */
    int32_t  baseCase;          /* 1: the thread holds the base case */
    int32_t  S;                 /* the thread's states */
    int32_t  R;                 /* result sets of a sample row (the query's slices) */
    int32_t  A;                 /* base columns on the base-case thread: the active cubes when several, else 1 */
    int32_t  W;                 /* S x R, plus A on the base-case thread */
    int32_t  subports;          /* the thread's sample rows */
    int32_t  valueColumn;       /* the netting output variable in a query output vector */
    int32_t  sumColumn;         /* the column of a sample row's value group that takes the netted sums */
    int32_t  mitStarted;        /* under mitigation: the positive parts are taken and copied into the second block */
    QoveavlExt* avl;
    QoveavlTree** trees;        /* per sub-portfolio, null until its first set */
    double** rowLinks;          /* per sub-portfolio W: where each column's value group lies, null before a position */
    int32_t* setIds;            /* qovrsknet_GetNetSets: the ids of a sub-portfolio's sets */
    double* setValues;          /* and their W values each */
    int32_t setRoom;            /* sets the two buffers hold (qovrsknet_AllocNetSetBufs) */
    int32_t reserved;
};

/*
** The netting merge state of a query on a Captain (qovrsknet_InitC2CMerge):
** a set carries, per result set, the value of each of the query's L
** market states, then the base columns; its trees are destroyed with it.
*/
struct NetMergeState {
    QOVPool* pool;              /* "CpnNetMergePool" */
    NetSetRecord* freeList;
    int32_t  recordValues;      /* perSet, twice that under mitigation */
    int32_t  perSet;            /* R x L + A */
    int32_t  mitigation;
    int32_t  treeCount;
    QoveavlExt* avl;
    QoveavlTree** trees;        /* every tree made for the merge */
    int32_t  treeCapacity;
    int32_t  reserved;
};

/* Where a thread's sample row takes the netted sums of a sub-portfolio. */
struct NetRowShape {
    int32_t  R;                 /* result sets of the row */
    int32_t  L;                 /* the query's market states */
    int32_t  S;                 /* the thread's states */
    int32_t  first;             /* the query state of its first */
    int32_t  Q;                 /* values of a state's group */
    int32_t  A;                 /* base columns, 0 on a thread without the base case */
    int64_t  baseOffset;        /* where the base groups begin */
    int32_t  baseStride;        /* values of a base group */
    int32_t  column;            /* the netting output variable in a group */
};

/*
** True when the query run of compute object c nets: the netting switch is
** on and the query's netting-set class variable and netting output
** variable are known (qovrsknetSetup).
*/
bool      qovrsknetOn(const QovrskPrivate* c);
/*
** The query's netting: the class-variable index of the netting set and
** the netting output variable's place in a value group of the query
** (-1, -1: the query does not net).
*/
void      qovrsknetSetup(QovrskPrivate* c, int32_t setVar, int32_t outVar);
/*
** Collateral mitigation of the query's netting sets: column is the place
** in a value group that takes the mitigated sums (the mitigated output
** variable, or the netting output variable when the query has none); a
** negative column turns it off.
*/
void      qovrsknetSetMitigation(QovrskPrivate* c, int32_t column);
/* True when the query nets and mitigates its netting sets. */
bool      qovrsknetMitigates(const QovrskPrivate* c);
/*
** Netting by sets on this query: on, and the query leaves the netting-set
** variable out (-2), or its sets are mitigated (a sub-portfolio of one set
** is then netted as one set).
*/
bool      qovrsknetBySets(const QueryCubes* q);

/*
** The thread's netting state for the current query of its compute object
** (when the query nets by sets and the thread has states or the base
** case); none made otherwise. 0 or 0x803FC002 (nothing kept).
*/
QovStatus qovrsknet_Init(ThreadCtx* t);
/*
** A position's values into its set: set id (the netting-set level), the
** query output vector of the position (the netting output variable read
** from it), the value group of the sample row that received them, the
** sub-portfolio, the result set (-1 for the base case, then state is the
** cube's base column) and the state. 0, or 0x803FC002 when a block of
** records cannot be had.
*/
QovStatus qovrsknet_Accumulate(ThreadCtx* t, int32_t id, const double* values, double* group, int32_t subport,
                               int32_t resultSet, int32_t state);
/* Positive parts of every linked column of every set; missing values stay. */
void      qovrsknet_MaxWithZero(NetThreadState* n);
/* Positive parts of the netting output variable in every value group of the thread's sample rows (netting switch on). */
void      qovrnet_MaxWithZero(ThreadCtx* t);
/* The netted sums into the sum column of every linked value group. */
void      qovrsknet_Sum(NetThreadState* n);
/* Destroys every tree and the pool and clears the slot. */
void      qovrsknet_Term(NetThreadState** slot);
/*
** The end of a thread's sums of a query: with netting by sets the
** positive parts, the sums and the release (the sets stay as they are
** when the merge between Captains joins them, QueryCubes::netKeep); else
** the positive parts of the netting output variable.
*/
void      qovrsknetEndThread(ThreadCtx* t);

/*
** One mitigation row of thread task 20 (ThreadTask::extra; the task's
** method is the row's mitigation method): the row and its bytes, the
** level of its netting set, and where the set's value stands among the
** price values the method reads (width of them).
*/
struct NetMitRow {
    const uint8_t* row;
    int32_t  length;
    int32_t  number;            /* the row's number among its cube's rows */
    int32_t  set;               /* the netting set's level */
    int32_t  valueIndex;        /* the set's value among the method's price values */
    int32_t  width;             /* price values of the method's vectors (at least valueIndex + 1) */
    int32_t  firstSlice;        /* the row's cube: its first result set among the query's */
    int32_t  slices;            /* its result sets */
    int32_t  baseColumn;        /* its base column on the base-case thread */
};

/*
** Thread task 20: one mitigation row over this thread's netting sets. The
** first task of a query takes the sets' positive parts into their
** mitigated block; then the first sub-portfolio holding the row's set has
** its mitigated values run through the row's method, state by state and
** in the base case: the method reads the mitigated value as the set's
** price and the netted value as its second price, and the price it
** leaves, floored at 0, is the set's new mitigated value (a missing value
** stays missing and is not run). 0, 0x803FC002 without memory, 0x803FC009
** when the method cannot be run or fails.
*/
QovStatus qovrsknet_MitigateThread(ThreadCtx* t);
/*
** The collateral mitigation of the query on the Captain (after its query
** run, before its values are read): every mitigation row of every loaded
** cube whose netting set the query holds runs its mitigant type's method
** on every thread (task 20); a row whose type has no method writes
** message 223 and is left. Then every thread's mitigated sums are written
** into its sample rows and its sets are released. 0, or 0x803FC009 after
** message 225 when a task failed (the sets are released all the same).
*/
QovStatus qovrsknet_MitigateCpn(struct CaptainNode* c);
/*
** The same on the node's query view q (an active Captain's, whose query
** has just been summed); nothing while the threads keep their sets for
** the merge between Captains (QueryCubes::netKeep).
*/
QovStatus qovrsknetMitigate(struct NodeState* ns, QueryCubes* q);

/*
** The collateral mitigation of sets joined by the merge between Captains,
** on the Captain that owns them: count sub-portfolios, each with its tree
** of joined sets (merge state m; null: none) and the number of its sample
** rows (-1: none). Every pricing thread takes its states and base columns
** of each set, the mitigation rows run over them as after a query run
** (qovrsknetMitigate) and the mitigated sums go into the sample rows. 0,
** 0x803FC002 without memory, or 0x803FC009 as there; the threads' sets are
** released on every path, the merge state's trees stay its own.
*/
QovStatus qovrsknetMitigateMerged(struct NodeState* ns, QueryCubes* q, const NetMergeState* m, int32_t count,
                                  QoveavlTree* const* trees, const int32_t* numbers);

/*
** The collateral mitigation of sets joined row by row (the leaves of a
** hierarchy by position on several Captains, each leaf's part of a set one
** row): rows has one entry per pricing thread, shaped as the thread's
** sample rows (they stand in for the query's sample rows while the sets
** run, and take the mitigated column), and row k holds in its netting output variable the signed
** sum of the set of level sets[k] (negative: not a set). Each row's set
** runs through the mitigation rows as after a query run and the row's
** mitigated column takes the mitigated positive part (its other columns
** stay). 0, 0x803FC002 without memory, or 0x803FC009 as there; the
** threads' sets are released on every path.
*/
QovStatus qovrsknetMitigateRows(struct NodeState* ns, QueryCubes* q, struct ThreadQuerySamples** rows, const int32_t* sets);

/* An empty netting-set tree keyed by the record's int32 id; null without memory. */
QoveavlTree* qovrsknet_CreateTree(QoveavlExt* avl);
/* The merge state of a query, perSet values per set; 0 or 0x803FC002 (slot cleared). */
QovStatus qovrsknet_InitC2CMerge(QOVHandle* h, QoveavlExt* avl, NetMergeState** slot, int32_t perSet, int32_t mitigation);
/* An empty netting-set tree of the merge, destroyed with the state; null without memory. */
QoveavlTree* qovrsknetMergeTree(NetMergeState* m);
/* Adds count sets (ids, perSet values each) into tree; 0 or 0x803FC002. */
QovStatus qovrsknet_AccumulateC2CMerge(NetMergeState* m, QoveavlTree* tree, int32_t count, const int32_t* ids,
                                       const double* values);
/*
** The id and value buffers of a thread's netting state sized for its
** largest sub-portfolio (that many ids and W values per set); 0 or
** 0x803FC002 (the buffers are then gone).
*/
QovStatus qovrsknet_AllocNetSetBufs(NetThreadState* n);
/*
** The sets of sub-portfolio subport in key order: *count sets, their ids
** and W values each (the accumulated block) in the state's buffers, which
** qovrsknet_AllocNetSetBufs sized since the last set was added. 0 (no
** sets for a sub-portfolio out of range), or 0x803FC002 when the buffers
** do not hold them.
*/
QovStatus qovrsknet_GetNetSets(NetThreadState* n, int32_t subport, int32_t* count, const int32_t** ids,
                               const double** values);
/*
** The sets a thread summed for sub-portfolio subport into tree, read with
** qovrsknet_GetNetSets: its states at query states first .. first + S - 1
** of each result set of L states, its base columns on the base-case
** thread. 0 or 0x803FC002.
*/
QovStatus qovrsknetAddThreadSets(NetMergeState* m, QoveavlTree* tree, NetThreadState* n, int32_t subport, int32_t first,
                                 int32_t L);
/* The sets of tree: their count, and with buffers (count ids, count x perSet values) their contents in key order. */
int32_t   qovrsknetMergeSets(const NetMergeState* m, QoveavlTree* tree, int32_t* ids, double* values);
/*
** The netted sums of tree into a thread's sample row: per result set and
** thread state the sum of the sets' positive values, missing when a set's
** value is missing; per base column the sum of the positive values.
*/
void      qovrsknet_SumC2CMerge(const NetMergeState* m, QoveavlTree* tree, double* row, const NetRowShape& shape);
/* Destroys every tree of the merge and the pool and clears the slot. */
void      qovrsknet_TermC2CMerge(NetMergeState** slot);
