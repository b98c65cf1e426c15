/*
** Reference data of a run (a table of economic data): received by every
** node at step 36 as input data set 11, pooled on the Captains before
** pricing, and ordered by date for the method runtime's look-ups of past
** values. The step dispatchers and the pricing set-up call these.
*/
#pragma once

#include <cstdint>

#include "grid/datasets/datasets.h"
#include "grid/node/ostrel.h"

inline constexpr int32_t DATAREF_DS_TYPE  = 11;     /* the data-set type of reference tables */
inline constexpr int32_t DATAREF_TEXT_MAX = 1023;   /* characters of the table text, its NUL apart */
inline constexpr int32_t DATAREF_SETS_MAX = 64;     /* set numbers 0 to 63 */

/* The reference data of one node (NodeState::dataRef). */
struct DataRefRecord {
    int32_t  setNumber;         /* instance within type 11; -1 when no reference data came */
    int32_t  type;              /* the data-set type, 11 */
    char*    table;             /* the table text (a stored table's path or the client's label), NUL-terminated */
    DSReadData* rows;           /* Captain: the rows it loaded, null when none */
    int32_t  lineLength;        /* bytes of one row (the longest over the Captains once pooled) */
    int32_t  ownRows;           /* rows this Captain loaded */
    int32_t  totalRows;         /* rows of every Captain, once pooled */
    int64_t  cursor;            /* fill cursor in the pooled buffer */
    uint8_t* pooled;            /* every Captain's rows, Captain rank order: totalRows x lineLength bytes */
    struct EconLookup* econ;    /* the economic look-up the method runtime holds, null when none */
    int32_t  failed;            /* Captain: its step 36 failed; the pooling fails every Captain */
};

/* The node's record, made zero-filled (set number -1) on first use; null without memory. */
DataRefRecord* dataRefOf(NodeState* ns);

/*
** Step 36 on the General: int32 p (broadcast; below 1 nothing follows and
** the step ends with 0), int32 set number k, then either int32 L > 0 and
** L bytes of a stored table's path (the table is read from the store), or
** int32 0, int32 L and L bytes of a label (the client streams the table's
** columns and rows). The Captains get k, the signed text length (negative
** for a label) and the text. A text of more than 1024 bytes, or a set
** number outside 0..63, is refused on every node after the broadcasts
** (0x803FC009, the client's further bytes left unread). A table that
** cannot be opened is journalled (message 258) and the run goes on
** without rows; else the column and row loads' status.
*/
QovStatus GeneralReceiveDataRef(GeneralNode* g, int32_t type, DataRefRecord* rec);
/* The Captain's side: the broadcasts, then its share of the rows into rec->rows. */
QovStatus CaptainReceiveDataRef(CaptainNode* c, int32_t type, DataRefRecord* rec);

/*
** Pool every Captain's rows on every Captain, in Captain rank order
** (collective over the Captains). A Captain whose step 36 failed, or rows
** of a Captain whose line length is not the longest, fail every Captain,
** naming the table (0x803FC009); out of memory on any Captain fails every
** Captain (message 572, 0x803FC002).
*/
QovStatus CaptainShareDataRef(CaptainNode* c, DataRefRecord* rec);

/*
** The economic look-up of the method runtime: per market variable of step
** 23 the byte offset of its column in a pooled row (-1 none; "_date_"
** also matches a column "DATE"), and the rows ordered by the date column,
** ascending, equal dates in pooled order. Without variables or without a
** date column message 573 is journalled and the look-up stays empty.
** Always 0.
*/
QovStatus CaptainPrepareEconData(CaptainNode* c);
/* Detach the look-up from the runtime and free it. Always 0. */
QovStatus CaptainReleaseEconData(CaptainNode* c);
