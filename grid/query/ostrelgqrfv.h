/*
** Risk-factor values queries (kind 10) on the General (module ostrelgq):
** the Captains ship the market states of one cube, horizon by horizon,
** and the General answers the client with the states' values, in state
** order or ordered by one risk factor, whole or in a window. The query
** loop dispatches here for kind 10.
*/
#pragma once

#include <cstdint>

#include "grid/query/ostrelgq.h"

/*
** The cube of a kind-10 record that this grid cannot serve (the text of its
** refusal), or null: a cube number that names no cube of the run.
*/
const QOVChar* GqRfValuesRefused(const GenStepContext* ctx, const OSTREL_CROSINFO* rec);

/*
** The stored kind-10 query: the query's memory freed, "GenQueryPool", the
** announcement, the value buffer (states x horizons x values per state;
** the record's cube's own states when states are kept per cube) and one
** value vector per (state, horizon) row; the first all-node sum, each
** sending Captain's states of the cube horizon by horizon in rank order,
** the second sum. 0; GQ_S_NOMEM when the first sum fails (the query's memory
** is freed); TWVS1_CONTROLLED_STOP when the second does.
*/
QovStatus GeneralQueryRiskfactorValues(GenStepContext* ctx);

/*
** The kind-10 answer after its opening: the client's horizon, first row
** and row count; status 0 and the rows' values (no row headers; none for a
** cube without states), or status 1 and nothing when the horizon or the
** ordering risk factor lies outside the cube (QOV_OK) or the order cannot
** be made (GQ_S_NOMEM).
*/
QovStatus SendQueryToClientRfvalues(GenStepContext* ctx, QueryState* qs);

/* Before a kept kind-10 answer is sent again: its value order is dropped when the next request orders otherwise. */
void GqRfValuesReuse(GenStepContext* ctx, QueryState* qs, const OSTREL_CROSINFO* next);
