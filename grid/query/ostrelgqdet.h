/*
** Details on the General (module ostrelgq): the detail rows of the
** Captains counted, optionally ordered by one position column over the
** Captains' values of it, and the client's window of rows fetched from the
** Captains; then the answer's body, column by column with the client's
** readiness replies. GenRunNewQueryByState and SendQueryToClient call it.
*/
#pragma once

#include <cstdint>

#include "grid/query/ostrelgq.h"

/* The detail rows of a query (from the query pool). */
struct DetailResult {
    int32_t  total;             /* T: detail rows over all Captains */
    int32_t* perCaptain;        /* per Captain its rows */
    int32_t  width;             /* W: bytes of one row, from the base Captain */
    int32_t  rows;              /* rows fetched: the window */
    int32_t  capacity;          /* rows buffer holds */
    uint8_t* buffer;            /* rows x W bytes */
    int32_t* order;             /* sorted: per row (Captain rank, its row number from 0), null unsorted */
    int32_t  shortOf;           /* a Captain that answered a request without its rows, -1 none */
};

/*
** The details query after its sync point: every Captain's row count, the
** go word, the sort (when asked: the Captains' values of the sort column,
** ordered with ties in Captain and row order), the second go word, the
** row width, then the window's rows, sorted one at a time or unsorted in
** pieces, into the QueryState's result. 0; 0x803FC002 when the counts,
** the order or the rows cannot be held (every Captain was told 0 and is
** done): a sort that failed gives no window in another order, and a
** Captain that could not read rows it holds no window with a gap.
*/
QovStatus RunNewDetailsQuery(GenStepContext* ctx);

/*
** The details body of the answer: per row its present flag (a row whose
** last word is set), then one block per column of the node's position
** variables, each after a ready word the client answers: n doubles or n
** texts, missing values or blanks where a row has none. 0.
*/
QovStatus GqDetailsBody(GenStepContext* ctx, QueryState* qs);

/* What of a details request the service refuses: a sort by a column the node does not have; else null. */
const QOVChar* GqDetailsRefused(const GenStepContext* ctx, const OSTREL_CROSINFO* rec);

/* The rows of the window the answer sends. */
int32_t GqDetailRows(const QueryState* qs);
