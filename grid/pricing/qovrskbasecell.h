/*
** The operations of the base cells of a cube (qovrskbasecell.cpp). The
** pricing core's header qovrsk.h includes it after its records, so that
** every module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct CpnScenario;
struct CubeCtx;
struct LevKey;

struct LevKey;
/* The cube's bucket array when it keeps base cells and has none (a hundredth of the expected positions, at least 101). */
QovStatus AllocateBaseCellHash(QovrskPrivate* q, int32_t cube);
/* The cell of the iterator's key in cube, or -1. */
int32_t LookupBaseCellRow(const CubeCtx* cube, const LevKey* it);
/*
** The position just priced (the threads' last price rows) into the base
** cell of its key (it, positioned on the position): the cell made when
** missing, every thread's state values and the base case added (scaled by
** the output variables' weighting; a missing value makes and keeps the
** cell value missing), the base-value statistics, and under instrument ids
** an entry with the position's statistics. A non-zero flag counts the
** position only. Delta-normal prices add the central differences of their
** up and down states, paired by absolute state number across the threads.
** 0, or 0x803FC002.
*/
QovStatus PricesToBaseCell(LevKey* it, QovrskPrivate* q, int32_t flag, int32_t position);
/* The same with each thread's price row given by thread index (rows[i]) instead of its last price row. */
QovStatus PricesRowsToBaseCell(LevKey* it, QovrskPrivate* q, int32_t flag, int32_t position, const double* const* rows);
/*
** A stress run over a stored cube: the hash and one empty cell per key of
** the cube's stored key table, numbered in table order (cellCount stays).
** 0 or 0x803FC002.
*/
QovStatus SetupBaseCellLookup(QovrskPrivate* q, int32_t cube);
/*
** The stress prices of the positions the threads priced since the last
** call (from each thread's done-before mark to its done count) into the
** cube's base cells, by each position's stored level key with the
** instrument id as "all": under added scenarios every active scenario's
** step values into its cell block, else the base case into the stress
** sums. 0, 0x803FC002, or 0x803FC009 for a key without a cell.
*/
QovStatus PricesToStressBaseCell(QovrskPrivate* q, int32_t cube);
/*
** The base-cell values of every added scenario that has none yet, from
** thread 0: per cube a zero-filled block of steps x cells rows (in the disk
** cache when the node uses it), the mark-to-market block when the scenario
** keeps one, and a byte per row of thread 0; on Captain 0 a note on the
** disk cache when the run reports file use. 0 or 0x803FC002.
*/
QovStatus AllocateScenBaseCellValues(QovrskPrivate* q);
/*
** Gives back what AllocateScenBaseCellValues made for scenario s: its cell
** blocks (to the disk cache or thread 0's pool they came from), its
** mark-to-market blocks, its row bytes and their arrays.
*/
void ReleaseScenBaseCellValues(QovrskPrivate* q, CpnScenario* s);
/*
** The base-case sections of price rows a and b of the base-case thread
** (read from its price file into its two-row buffer, or its rows in
** memory), and row a's base-case mark-to-market values. 0x803FC009 for a
** row that cannot be read, 0x803FC002.
*/
/*
** Stress: the threads' collateral flags of the cube's positions, thread by
** thread in row order, into the cube's positions container (made
** writable); 0 when the container takes no flags, else the status of the
** iterator's steps.
*/
QovStatus GatherCollateralFlags(QovrskPrivate* q, int32_t cube);
QovStatus GetMitPdvsForBasecase(QovrskPrivate* q, int32_t a, int32_t b, const double** baseA, const double** baseB,
                                const double** mtmA);
