/*
** Post-processing of the statistics rows of a query before they go to the
** client: the per-set step (benchmark values and computed columns), the
** classification values of a set, and the merge of the instrument summary
** values of a result header. The statistics answer calls the per-set
** step; the Captains' merges of by-position results call the header merge.
*/
#pragma once

#include <cstdint>

#include "grid/query/ostrelgq.h"

struct CCVarLevels;

/* The underscore missing value of a numeric classification slot. */
inline constexpr uint64_t GQ_MISSING_UNDERSCORE_BITS = 0xFFFFFF0000000000ull;

/*
** The computed rows one set of a query of that kind carries: a statistics
** set of a comparison join one per logical cube, cube by cube (each row
** reads its own cube's instrument-variable sums), every other set one.
** The per-set computed area is this many times the columns' row length.
*/
int32_t GqComputedRowsPerSet(const NodeState* ns, int32_t kind);

/*
** The classification values of one set into buf, one slot per class
** variable of vars (8 bytes for a number, the length rounded up to 8 for
** a text): a class variable with a level key of 0 or more takes its value
** from the level-key context lk when given, else from the next slot of the
** set's packed key values; without a value a number slot gets the
** underscore missing value and a text slot blanks after a plus sign.
*/
void SetCCValsForPostProcessing(const GqClassVar* vars, int32_t classCount, const uint8_t* keyValues,
                                const CCVarLevels* lk, const int32_t* levelKeys, uint8_t* buf);

/*
** The values of a query's sets that do not come from the Captains, before
** its statistics rows are sent: with neither benchmarks nor computed
** columns that apply on this node nothing is done (0). The benchmark rows
** the query's exchange brought go into qs->benchmarkValues
** (GqBenchmarkValues); computed columns are evaluated set by set over the
** set's statistics rows, class values and benchmark row into
** qs->computedValues (one set's columns after the other, a comparison's
** set one row per logical cube, GqComputedRowsPerSet), which the answer
** sends before each set's keys. Computed roll-up units are evaluated
** only in STRESS runs: here each set's units are missing (the other
** columns read them so), and the General notes it once per query step.
** 0, 0x803FC002, 0x803FC009 or the compute program's status.
*/
QovStatus ProcessOtherVarsForStatQuery(GenStepContext* ctx, QueryState* qs, QOVJournal* journal, const CCVarLevels* lk);

/*
** The benchmark row of each of the S sets of setRows rows (the rows the
** benchmark exchange brought for this query): the set's class values
** from its key values and the level keys of its first row, and the joint
** row found for them (the tables' defaults when none has the key), into
** the set's slice of qs->benchmarkValues, which is made once per query.
** Without this query's rows (its benchmark step failed) every set gets
** the tables' default row. 0 (also without benchmark tables) or
** 0x803FC002 (also for the classification buffer, which only memory
** keeps from being made).
*/
QovStatus GqBenchmarkValues(GenStepContext* ctx, QueryState* qs, int64_t S, int64_t setRows);

/*
** The value of benchmark variable var (its number among the tables'
** values) in a set's benchmark row, which a set is sorted by: NaN (missing)
** without tables or row, for a number outside them and for a text value.
*/
double GqBenchmarkSortValue(const NodeState* ns, uint8_t* row, int32_t var);

/*
** Computed column col of a set's computed area, which a set is sorted by:
** its element (the market state of a per-scenario column) as a number, NaN
** (missing) without area, column or number. GqComputedSortText is the
** length L of a character column (0 for a numeric one, -1 for no column);
** with text it copies the column's L bytes there and ends them with a NUL.
** GqComputedTextRoom: bytes a node needs for the longest character column
** and its NUL (0 without character columns).
*/
double GqComputedSortValue(NodeState* ns, uint8_t* area, int32_t col, int32_t element);
/*
** A set's value of the query's selected instrument variable col (its
** place in the client's selection) for logical cube cube, from the set's
** sums (the General's width); NaN when the set or the query has none.
*/
double GqInstSortValue(const GenStepContext* ctx, const double* sums, int32_t col, int32_t cube);
int32_t GqComputedSortText(NodeState* ns, uint8_t* area, int32_t col, int32_t element, uint8_t* text);
int32_t GqComputedTextRoom(NodeState* ns);

/*
** Merge the (smallest, largest, sum of squares) triple of the header's
** logical cube (triples[3 x cube]) into the header's instrument summary:
** a missing element leaves the field, a missing field takes the element,
** sums of squares saturate at the largest double from half of it on.
*/
/* The computed roll-up units of one computed row made missing (text units blank): outside STRESS runs none is evaluated. */
void GqMissingRollupUnits(NodeState* ns, uint8_t* row);
/* The General's note, once per query step, on the roll-up units of a query outside a STRESS run. */
inline constexpr const QOVChar* kRollupStressOnly =
    L"The computed roll-up columns are evaluated in STRESS runs only; in this query their values are missing.";

void MergeSummaryInstStats(uint8_t* header, const double* triples);

struct NodeState;
/*
** The rows of Captain from's turn of the benchmark exchange (broadcast 1:
** a broadcast of its) into this node's set chains, the mirror of
** SendBenchmarks; a turn that cannot be taken is still read whole. 0,
** 0x803FC002 or 0x803FC009 (a malformed turn, or no set chains).
*/
QovStatus ReceiveBenchmarks(NodeState* ns, int32_t from, int32_t broadcast, const int32_t* crossing, bool* first);
