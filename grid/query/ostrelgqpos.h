/*
** The by-position side of the General's query service (module ostrelgq):
** on a cube whose positions are dealt to the Captains, each holding all the
** market states, the Captains merge their sub-portfolios among themselves
** and compute the statistics; the General announces the query, follows the
** merge steps through their sync points and receives the merged rows in
** rank turns. The query loop dispatches here when the cube is by position.
*/
#pragma once

#include <cstdint>

#include "grid/query/ostrelgq.h"

/* 1 when the run's cube is held by position (every Captain holds every market state). */
bool GqByPosition(const GenStepContext* ctx);

/*
** What of a query of this kind on a by-position cube is not built on this
** grid (the text of its refusal), or null. Kinds the query loop names
** itself (4 and above) give null.
*/
const QOVChar* GqByPositionRefused(const GenStepContext* ctx);
/*
** The General's level dictionary of the class variables, made on first
** use from the node's class-variable descriptions and kept for scope (an
** existing one is left as it is). False when it cannot be had.
*/
bool GqLevelDictionary(GenStepContext* ctx, int64_t scope);

/*
** The stored query on a by-position cube (kinds 0 and 1): the query pool,
** the announcement, the row total M, the merge root, the merge steps with
** their sync points until each reports end of data, the statistics sync,
** the merged row count N, the merged results (the client's rows, laid out
** by the Captains; value rows counted here), the post-processing sum and the closing sync points. 0
** (also for M or N of 0); GQ_S_NOMEM when memory ran out or a closing
** exchange failed (every Captain knows it from the sums); TWVS1_CONTROLLED_STOP
** when a sync point of the merge reported a failure; GQ_S_FAILED when a
** Captain's counts break the exchange. A statistics pre-pass (kind 3)
** receives no rows: the Captains keep them for the post-variable pass, and
** prepassRows, when given, gets N.
*/
QovStatus GenRunNewQueryByPos(GenStepContext* ctx, int32_t* prepassRows = nullptr);

/*
** The merged results of total Captain rows: from the merge root the stress
** list length and K, the allocations and their sum, then per Captain in
** rank order the go word, its rows, their header block, for a values query
** its value vectors, and a sum. The sets are numbered on across the
** Captains and their levels renumbered to the General's own. The rows go
** into the QueryState; the Captains send them in the client's layout (the
** client's output variables a slice). 0; GQ_S_NOMEM (some node failed a sum);
** GQ_S_FAILED when a count or K does not fit the query.
*/
QovStatus ReceiveMergedResultsFromCap(GenStepContext* ctx, int32_t kind, int32_t total);

/*
** The levels of G sets (perSet rows each) renumbered to the General's own
** through their K key bytes a set. 0; GQ_S_NOMEM; GQ_S_FAILED when the
** keys do not fit K.
*/
QovStatus GqRenumberLevels(GenStepContext* ctx, int32_t* levels, const uint8_t* keys, int32_t K, int32_t G, int32_t perSet);

/*
** The class-variable key values of a query's sets from the General to
** every node (every node runs it, the General is the root): the key bytes
** per set L and the set count S (sets: the General's, not read elsewhere),
** then, when both are positive, the L x S bytes. The General sends qs's
** key block; a Captain receives it into a block of qs->pool (the node
** pool when qs has none), which qs->keyValues and qs->keyBytes then name.
** A Captain that cannot have the block still takes the transfer, into
** scratch. 0, 0x803FC002 (the Captain's block) or the message layer's
** first failure.
*/
QovStatus BcastKeyValues(NodeState* ns, QueryState* qs, int32_t sets);
