/*
** Position dealing on the General: which Captain receives each position
** row of step 12. The position stream of the General and the receive loop
** of the Captains call these rules; the tests drive them directly.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"

/* Cursor of block dealing over the slots of the active Captains (zeroed per use). */
struct PosDealCursor {
    int32_t started;            /* 1 once the first row has placed the cursor */
    int32_t first;              /* reserved by the stream for its own marks */
    int32_t last;               /* reserved by the stream for its own marks */
    int32_t current;            /* slot of the row just dealt */
    int32_t low;                /* lowest slot of the dealing range */
    int32_t high;               /* highest slot of the dealing range */
};

/* Counters of the group-by rule for rows whose key is missing. */
struct PosGroupCounters {
    int32_t slot;               /* slot counter (a negative value counts as 0) */
    int32_t thread;             /* thread counter, wraps at the threads per node */
    int32_t lastThread;         /* thread index of the last row, -1 when none */
};

/* Block parameters of a position stream. */
struct PosBlockParams {
    int32_t P;                  /* rows dealt in full rounds of S rows per slot */
    int32_t lastRow;            /* last row dealt in remainder blocks (L') */
    int32_t Q;                  /* block size of the remainder */
};

/*
** Check the dealing settings of the run against the active Captains: the
** slot range (first, last; -1 not given) within 0..V-1 with first <= last.
** QOV_S_BADARG with a message on the node's
** journal when they do not fit.
*/
QovStatus posCheckDealing(NodeState* ns);

/*
** Block parameters for total rows: only by position with a block size above
** 1; otherwise all three are 0. V' is the slot range when both ends are
** given, else the active Captain count.
*/
PosBlockParams posBlockParams(const NodeState* ns, int32_t total);

/*
** Captain rank of a row from its group-by variable (field at offset, length
** bytes), or -1 when no group-by field is defined (offset < 0). Missing or
** blank keys go round the slots, and round the threads once per lap, by the
** counters; a present key is hashed onto the slots (and threads with
** group-by-thread). *threadOut, when given, gets the thread index or -1.
*/
int32_t GenGetGroupbyNode(GeneralNode* g, const uint8_t* row, int32_t offset, int32_t length,
                          PosGroupCounters* counters, int32_t* threadOut);

/*
** Captain rank of row number k (1-based) by the dealing rule: the group-by
** variable when one is defined, else block dealing over the slots with the
** cursor. P, lastRow and Q are the stream's block parameters.
*/
int32_t gen_get_next_cap_for_dist(GeneralNode* g, int32_t k, const PosBlockParams& block, const uint8_t* row,
                                  PosDealCursor* cursor, PosGroupCounters* counters, int32_t* threadOut);
