/*
** The statistics side of the General's query service (module ostrelgq):
** the statistics path of a by-state query (rows joined from every Captain
** chunk by chunk, distributed and computed), the ordering tree of the
** statistics answer and the statistics body of the answer to the client.
** GenRunNewQueryByState and SendQueryToClient call it for kinds 0 and 3.
*/
#pragma once

#include <cstdint>

#include "grid/query/ostrelgq.h"

/*
** The statistics path (kinds 0 and 3) after the opening sync point: R from
** the base Captain, the header and level arrays, the go words, the
** headers, then chunk by chunk the value blocks of every active Captain
** joined into rows of all states and the base value, row distribution and
** the statistics of the chunk. headers/rows (both or neither) hand back
** the Captain-row headers and R. 0 or the first statistics status of a
** chunk; GQ_S_NOMEM (the Captains are told at the point where they wait
** for a word); TWVS1_CONTROLLED_STOP when a sync point fails or a Captain's counts
** break the exchange.
*/
QovStatus RunNewStatQuery(GenStepContext* ctx, uint8_t** headers, int32_t* rows);

/*
** The ordering tree "GenStatAVL" of the query's sets (statistics rows),
** keyed by the sets' key text, or by a sort value when sortByValue; sets
** with equal keys are chained behind the first. With a set-aside tree in
** qs the nodes are moved into a new tree of the current order. Null when
** the tree cannot be made.
*/
QoveavlTree* GenCreateStatAVL(GenStepContext* ctx, QueryState* qs, int32_t sortByValue, QoveavlTree* tree);

/*
** The body of a statistics answer (kind 0) after its opening: the client's
** row-capacity word, the post-processing, the sets in tree order within the
** window, each with its key block, its statistics rows in client order
** (the total statistics count per row, missing beyond the row's selected
** ones), their level keys, and the end of the set's writes. 0, GQ_S_NOMEM
** when the tree or the row buffer cannot be made, or the post-processing's
** status.
*/
QovStatus SendStatBody(GenStepContext* ctx, QueryState* qs);

