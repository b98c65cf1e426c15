/*
** The client query loop and its row handlers: the loop over the current
** query chain (twvqueryloop.cpp), the statistics rows (twvstatrows.cpp),
** the value, density and importance rows (twvvalrows.cpp) and the
** statistics and preliminary values drivers (twvstatquery.cpp).
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"

/*
** Run the current query chain for one query kind: each record sent, its
** answer read to the end, its rows handed to the kind's handler. 0 when
** every record was answered; 0x803FC002 (after 975/102) when the
** user-statistics buffer cannot be had; a failure ends the run with 1012
** (1016 without memory for the key-value slots).
*/
int32_t TwvQueryLoop(RGRDStr* state, int32_t kind);

/*
** Handlers of the loop after an 8809 answer with rows > 0 rows: 0, 1 after
** a failed read, 0x803FC002 without memory, 0x803FC009 when the General
** breaks a limit the buffers rely on, TWV_ROWS_REFUSED when the answer was
** read to its end but is refused (its reason logged, nothing written): the
** grid is then still in step with the client.
*/
inline constexpr int32_t TWV_ROWS_REFUSED = 2;
int32_t QueryLoopStat(RGRDStr* state, CrossClass* rec, int32_t rows, double* userStats);
int32_t QueryLoopValue(RGRDStr* state, CrossClass* rec, int32_t rows, double* userStats);
int32_t QueryLoopDensity(RGRDStr* state, CrossClass* rec, int32_t rows, double* userStats);
int32_t QueryLoopRfim(RGRDStr* state, CrossClass* rec, int32_t rows, double* userStats);
/*
** Column information (kind 7): the numeric and character rows, the value
** counts and texts, checked against the run's position columns (a row of
** another column or kind, or counts and bytes that do not add up, are
** refused with 0x803FC009 before any writer runs), then one writer call.
*/
int32_t QueryLoopColInfo(RGRDStr* state, CrossClass* rec, int32_t rows, double* userStats);
/*
** Detail rows (query kind 5): the row kinds, then one block per global
** position column, each after the General's ready flag and the client's
** answer (the column array's answer of its own first); the blocks go to
** the DETAILS writer. 0x803FC002 when a block cannot be had (message 5018
** with the bytes asked) or the General has none (its journal relayed),
** 0x803FC009 when a block cannot be read (message 5019).
*/
int32_t QueryLoopDetails(RGRDStr* state, CrossClass* rec, int32_t rows, double* userStats);
/*
** Sensitivity rows (query kind 6): the factors' base values, then per row
** its value row, the key part at each set's first row and its values;
** each row goes to the SENS writer as a VALUE, a DELTA and a GAMMA row,
** and with cross gammas as one more GAMMA row per factor. 0x803FC009 for a
** read that fails or a pair outside the factors, 0x803FC002 without memory.
*/
int32_t QueryLoopSens(RGRDStr* state, CrossClass* rec, int32_t rows, double* userStats);
/*
** The sensitivity query: the request with tag -13 (checked writes: -98
** when one fails), the row buffer (0x803FC002), the query loop of kind 6
** (1 when it fails), then the SENS table closed. 0.
*/
int32_t TwvSensQuery(RGRDStr* state);

/*
** The STRESS extras of a key set: int32 S, one int32 per logical cube, and
** when S > 0 the two scenario index arrays of S entries (grown as needed).
** 0; 0x803FC009 for a negative S, 0x803FC002 without memory, else the read's status.
*/
QovStatus TwvReadStressExtras(RGRDStr* state);
/* The logical cubes a STRESS key set carries one int32 for: a comparison's sub-cubes, else 1. */
int32_t TwvStressCubeCount(const RGRDStr* state);
/* The class-variable columns of a row from its key-set key buffer (null: none). */
void TwvFillClassColumns(RGRDStr* state, const CrossClass* rec, const uint8_t* keys);
/* The row context (cube, horizon, date, simulation time, replications) of a row. */
void TwvSetRowContext(RGRDStr* state, const OSTREL_HEADERROW& row);
/*
** InstStd of a summary: missing when the sum of squares or MtM is missing
** or InstN is 1 or less; 0 when the spread is below rounding; else the
** sample standard deviation from the sums.
*/
double TwvInstStd(double sumSquares, double mtm, double instN);

/* The statistics query over the chain with the overall record first; closes the statistics tables. 0. */
int32_t TwvSimStatQuery(RGRDStr* state);
/* The density query over the chain into SIMDENS, which it closes; the loop's status. */
int32_t TwvSimDensQuery(RGRDStr* state);
/*
** The importance query over the chain into SIMRFIM, which it closes; a
** cube without risk-factor changes (195), without market states (175), a
** STRESS run (764) or fewer than 25 states (477) close SIMRFIM without
** a query. The loop's status, 0 without a query.
*/
int32_t TwvSimRfimQuery(RGRDStr* state);
/* The column-information query over the chain into PORTCOLINFO, which it closes; the loop's status. */
int32_t TwvColInfoQuery(RGRDStr* state);
/* The details query of a RUN group: the portfolio columns, no hierarchy, loop 5 into DETAILS, the table closed. */
int32_t TwvDetailsQuery(RGRDStr* state);
/* The values query over the chain into SIMVAL, which it closes; the loop's status. */
int32_t TwvSimValQuery(RGRDStr* state);
/* A preliminary values query (mode 0 INSTVALS, 1 BASECELL in querySession.preValsMode); the loop's status. */
int32_t TwvPreQueryVals(RGRDStr* state);
