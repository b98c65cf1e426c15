/*
** Query batches: a query over many sub-portfolios answered a batch at a
** time. The General gathers the packed keys of the sub-portfolios every
** active Captain holds, then picks each batch up to a per-Captain limit and
** broadcasts it; each Captain keeps the batch's sub-portfolios as its
** active set, which the classification of its queries keeps to, each with
** the rank the General gave it. Both roles' sides run in lockstep with the
** sums over all nodes after every turn and chunk.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "qov/ext/qoveavl.h"
#include "qov/kernel.h"

struct ClTree;
struct GenStepContext;
struct NodeState;
struct QueryCubes;

/* Batch-size settings: no limit (batch queries off), and the default memory budget. */
inline constexpr int32_t QOVRQB_NO_LIMIT = -987654320;
inline constexpr int32_t QOVRQB_DEFAULT_BUDGET = -987654321;
/* The batch picker's failure. */
inline constexpr int32_t QOVRQB_FAILED = -5000;

/*
** A Captain's batch state (in its query view): the batch pool
** "QueryBatchCon", the classification of the batch query, its sub-portfolio
** map "CapMapNodeAVL" by packed key, and the active set "CapActiveAvl" of
** the current batch by level key. Zero outside a batch query.
*/
struct QueryBatchCpn {
    QOVPool* pool;
    ClTree* tree;
    QoveavlTree* map;
    QoveavlTree* active;        /* the nodes of the current batch, null before the first */
    uint8_t* entries;           /* the map's entries, one per node of the tree */
    int32_t keyLength;          /* bytes of a packed key */
    int32_t entrySize;
    QoveavlExt* avl;
};

/* One sub-portfolio of the General's batch tree, in its Captain's list (key bytes from byte 60). */
struct QueryBatchEntry {
    void* links[2];
    QueryBatchEntry* sameKey;   /* 16: another Captain's entry of the same key */
    QueryBatchEntry* next;      /* 24: its Captain's list */
    QueryBatchEntry* prev;      /* 32 */
    QueryBatchEntry* picked;    /* 40: the entry picked before it in the current batch */
    int32_t value;              /* 48: the rank sent with it, -1 at first */
    int32_t captain;            /* 52: index among the active Captains */
    int32_t keyLength;          /* 56 */
    uint8_t key[4];             /* 60 */
};
static_assert(offsetof(QueryBatchEntry, key) == 60);

/* The General's batch state (in its step context): pool, tree "GenBatchAVL", per active Captain its list and batch count. */
struct QueryBatchGen {
    QOVPool* pool;
    QoveavlTree* tree;
    QueryBatchEntry** heads;
    QueryBatchEntry** tails;
    int32_t* counts;
    int32_t captains;           /* active Captains */
    int32_t distinct;           /* distinct sub-portfolios gathered */
    int32_t turn;               /* index of the Captain whose turn is next */
    int32_t keyLength;
};

/*
** Captain: the batch query's classification kept in a fresh batch pool, its
** sub-portfolios reported to the General in its turn. failed makes the
** first sum fail (a record whose keys could not be had). q null: an
** inactive Captain, which reports nothing. 0, or 1 when a node failed.
*/
int32_t QOVRQB_DetermineSubportsCpn(NodeState* ns, QueryCubes* q, const OSTREL_CROSINFO* record, int32_t failed);
/* Captain: the next batch from the General becomes the active set. 0, or 1 on a failure. */
int32_t QOVRQB_SetSubportsCpn(NodeState* ns, QueryCubes* q);
/* Captain: the batch state destroyed (nothing without one). 0. */
int32_t QOVRQB_ClearSubportsCpn(QueryCubes* q);

/*
** General: the sub-portfolios of every active Captain gathered by the
** stored query's packed keys; sets the remaining count of the context.
** 0, or 1 when a node failed.
*/
int32_t QOVRQB_DetermineSubportsGen(GenStepContext* ctx);
/*
** General: the next batch for query kind K picked and broadcast: 0 a batch
** was sent and more remain, 1 it was the last, -1 none was left (nothing
** sent), QOVRQB_FAILED on a failure.
*/
int32_t QOVRQB_SetSubportsGen(GenStepContext* ctx, int32_t K);
/* General: the batch state destroyed (nothing without one). 0. */
int32_t QOVRQB_ClearSubportsGen(GenStepContext* ctx);
/*
** The per-Captain limit of a batch: no limit, m for -m, else a budget of
** g x 10^9 bytes (10 for the default) over D bytes a sub-portfolio, at
** least 2.
*/
int32_t QOVRQB_PerCaptainLimit(int32_t setting, int64_t D);
/* Entries of a chunk of a batch of i sub-portfolios of key length L (chunks of about 10^7 bytes). */
int32_t QOVRQB_ChunkSize(int32_t i, int32_t L);
