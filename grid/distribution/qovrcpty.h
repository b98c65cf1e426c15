/*
** Counterparty rows on the grid: dealt by the General at step 12 before
** the positions (to the Captain of their positions, or down the chain of
** active Captains), kept by each Captain in one row buffer with a rows
** container, and found by id through a per-cube hash. The step dispatch,
** the pricing set-up and the counterparty scoring call these.
*/
#pragma once

#include <cstdint>

#include "grid/cube/qovrcontainer.h"
#include "grid/node/ostrel.h"

/* One counterparty of the hash: its key, row and per-thread score slots. */
struct CptyHashEntry {
    char*    key;               /* its own copy of the key bytes, not terminated */
    CptyHashEntry* next;        /* next entry of the bucket */
    int32_t  row;               /* row index in its cube's rows */
    int16_t  cube;              /* cube index */
    int16_t  keyLength;         /* bytes of the key */
    int32_t  scoreIndex;        /* the row index until scoring gives it another */
    void**   scoreSlots;        /* T per-thread score slots */
    void**   fileSlots;         /* T per-thread score-file positions, or null */
};

/* The counterparty data of a node (NodeState::cpty). */
struct CptyStore {
    int32_t  idOffset;          /* COUNTERPARTYID or CPTYID: byte offset in a row, -1 none */
    int32_t  idWidth;           /* its bytes */
    int32_t  typeOffset;        /* COUNTERPARTYTYPE or CPTYTYPE, -1 none */
    int32_t  typeWidth;
    int32_t  byCounterparty;    /* step 12: rows go to the Captain of their positions (1) or down the chain (0) */
    int32_t  rowSize;           /* Z: numeric widths, character widths rounded up to 8 */
    uint8_t* missingRow;        /* Z bytes: blanks, missing values in the numeric fields */
    uint8_t* currentRow;        /* Z bytes: the row of the position being set up */
    uint8_t* rows;              /* Captain: the received rows, capacity rows of rowLength bytes */
    int32_t  capacity;          /* rows the buffer holds (the options' counterparty count Q) */
    int32_t  rowCount;          /* rows received */
    int32_t  rowLength;         /* L, the bytes of every row */
    RowsContainer* container;   /* kind 2 over the rows */
    RowIter** iterators;        /* one per pricing thread */
    CptyHashEntry*** buckets;   /* per cube its bucket table, null before its first insertion */
    int32_t* bucketCounts;      /* per cube its bucket count */
    int32_t  cubes;             /* bucket tables */
    QovStatus status;           /* step 12: the exchange's status, taken to the positions' first sync */
};

/* The node's store, made zero-filled (offsets -1) on first use; null without memory. */
CptyStore* cptyStoreOf(NodeState* ns);

/*
** The counterparty fields of the variable descriptions (name, kind byte:
** non-zero numeric, attr[0] width, attr[1] offset): the id and type
** fields, Z, and on a Captain the current and missing rows (0x803FC002
** without memory).
*/
QovStatus ProcessCptyVars(NodeState* ns, const NameInfo* vars, int32_t count);

/*
** Step 12 on the General, with Q counterparties: the rows' type map, the
** dealing rule broadcast, then every client row to the Captain that holds
** its positions (int32 L and L bytes; int32 0 to every active Captain at
** the end) or to the first active Captain of the chain (its acknowledgement
** awaited before each later row). A row of another length than the first
** or than its type map, or one beyond Q, is read and dropped; the rows then
** end for the Captains and the failure (0x803FC009) is kept in the store
** for the positions' first sync. Out of memory the rows are still read.
*/
QovStatus GeneralSendReceiveCptys(GeneralNode* g);

/*
** Step 12 on a Captain: the rows from the General, or down the chain (each
** passed on, but by the last active Captain, and acknowledged with one
** byte), kept and entered into the hash of cube 0, then the rows container
** and one row iterator per pricing thread. A row that does not fit is
** drained and fails the exchange; the status is kept in the store.
*/
QovStatus ReceiveCptysOnCapt(CaptainNode* c);

/*
** Enter row (index rowIndex) into the bucket table of cube, made for
** expected entries at its first insertion. A key already entered for the
** same cube keeps its first row (warning 10) unless it is blank. With
** withFileSlots the entry also gets the per-thread score-file slots.
** -1 without an id field; 0x803FC002 without memory.
*/
QovStatus AddCptyToHash(CaptainNode* c, const uint8_t* row, int32_t rowIndex, int32_t cube, int32_t expected,
                        int32_t withFileSlots);
/* The entry of key (length bytes, blanks at its end ignored) in cube's table, or null. */
CptyHashEntry* FindCpty(CaptainNode* c, int32_t cube, const char* key, int32_t length);
/* Free every entry, key and bucket table. */
void ReleaseCptyHash(CaptainNode* c);
