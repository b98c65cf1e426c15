/*
** Computed columns of a query by position on the Captain: after the merge
** each Captain computes the columns of the sets it owns, shares the
** portfolio's kept rows with the other Captains on every top-level query,
** and sends its sets' columns to the General in rank turns. The
** Captain's by-position query path calls it in its post-processing.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct NodeState;
struct CpnQueryStep;
struct CapMergeCtx;
struct CapResults;

/*
** The computed-column part of the post-processing of a statistics or
** values query by position (st its status so far; every Captain runs it,
** whatever st, when the node has computed columns): the key values of the General's sets, then, when every
** node is still well, the columns of this Captain's sets (statistics
** queries: one compute run per set over its rows and class values, in
** the order the sets went to the General, with the set's benchmark row
** where the node has benchmarks; values queries carry zeroed columns), a
** sum, on a top-level query the portfolio's kept rows from
** the first active Captain to the others, a sum, and, unless the
** client takes no rows, a sum and this Captain's turn: the General's go
** word, its set count and their columns. A failed top-level query leaves
** no Captain with kept rows. In a STRESS run each set's computed roll-up
** values (from the merge) are the first columns of its row. 0, 0x803FC002,
** 0x803FC009 (computed roll-up units outside a STRESS run, which have no
** values here), a sum's failure or the compute program's status; st when
** it was not 0.
*/
QovStatus CpnComputedColumnsByPos(CpnQueryStep* s, const CapMergeCtx* m, const CapResults* results, QovStatus st);
