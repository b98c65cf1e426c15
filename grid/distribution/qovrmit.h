/*
** Mitigation data on the grid: the descriptions of a mitigation row, the
** places of the identifiers a row is found by, and the General's block of
** rows read at step 5 (bucketed as they come when the run places its
** mitigants together). The description steps and the dealing call these.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrbuck.h"

/* The mitigation data of a node (NodeState::mit). */
struct MitStore {
    NameInfo* vars;             /* the mitigation variables, in row order */
    int32_t  varCount;
    int32_t  rowLength;         /* L, the bytes of every row */
    int32_t  exposureOffset;    /* "EXPOSUREID" or "NETTINGSETID": byte offset in a row, -1 none */
    int32_t  exposureLength;
    int32_t  mitigantOffset;    /* "MITIGANTID", -1 none */
    int32_t  mitigantLength;
    int32_t  typeOffset;        /* "MITIGATIONTYPE" (Captain), -1 none */
    int32_t  typeLength;
    uint8_t* rows;              /* General: capacity rows of rowLength bytes; Captain: its row buffer */
    uint64_t rowBytes;          /* bytes of that block */
    int32_t  capacity;          /* rows the block holds */
    int32_t  rowCount;          /* rows read */
    int32_t  diskCached;        /* the block came from the disk-cache allocator */
    int32_t* rowNumbers;        /* Captain, rows all kept: the bucket number of each row, null otherwise */
    int32_t* collateralRows;    /* Captain, netting sets: the collateral row of each row, null otherwise */
    int32_t  bucketing;         /* General: each row read is bucketed */
    QovStatus readStatus;       /* General, DISTRIBUTE without a step-5 sync point: the rows' failure, voted after the positions */
    BuckCtx  buck;              /* the buckets of the rows read */
};

/* 1 when the mitigation rows refer to netting sets rather than exposures (stream item 14 is 1). */
inline bool mitOnNetsets(const NodeState* ns) { return ns->postPricingItem == 1; }

/* The node's store, made zero-filled (places -1) on first use; null without memory. */
MitStore* mitStoreOf(NodeState* ns);

/* Which identifier a row's exposure place names. */
inline constexpr int32_t MIT_PLACE_EXPOSURE = 0;   /* "EXPOSUREID" */
inline constexpr int32_t MIT_PLACE_NETTING  = 1;   /* "NETTINGSETID" */
inline constexpr int32_t MIT_PLACE_ANY      = 2;   /* either, the later in the list; also "MITIGATIONTYPE" */

/*
** The places of the identifiers among the store's variables (names
** compared blank-stripped, case-insensitively; a later match wins), -1
** for those absent.
*/
void mitFindPlaces(MitStore* s, int32_t which);

/*
** Keeps a copy of count variables as the store's list (the previous list
** is given back). 0 or 0x803FC002.
*/
QovStatus mitKeepVars(NodeState* ns, MitStore* s, const NameInfo* vars, int32_t count);

struct GeneralNode;
struct CaptainNode;

/*
** Steps 5 and 6 on the General, with mitigation rows in the options: reads
** and broadcasts the mitigation variables and the row length, reserves the
** rows' block (not in a STRESS run) and joins the step's first vote: 0,
** the read or allocation failure before a vote, or 0x84BFF90E after a
** failed vote.
*/
QovStatus GeneralMitDescriptions(GeneralNode* g);
/* Step 5 on the General: the client's mitigation rows into the block, bucketed when asked. 0 or a failure. */
QovStatus GeneralReadMitRows(GeneralNode* g);
/*
** Step 5 on a Captain: the mitigation variables and row length the General
** broadcasts, the row buffer, the identifiers' places and the vote; 0,
** 0x84BFF90E when some node failed the vote.
*/
QovStatus CpnReceiveMitDesc(CaptainNode* c);

/* Gives back a disk-cached row block (a pool block stays with the pool). */
void mitRelease(NodeState* ns);
