/*
** The operations of the price store of a pricing thread (qovrskprice.cpp):
** price buffers, blocks, utility files and the row index. The pricing
** core's header qovrsk.h includes it after its records, so that every
** module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct QovIoeFile;

QovStatus AllocatePricing(ThreadCtx* t);
QovStatus AdvancePrice(ThreadCtx* t);
QovStatus OpenPriceUtilityFile(ThreadCtx* t, int64_t rowLength);
/* The completed row of the current position: written to the files, or the store moves on. */
QovStatus FlushPriceRow(ThreadCtx* t);
/* Row k of the thread's stored rows while they are in memory (blocks, whole buffer, last single row); else null. */
const double* qovrskStoredRow(const ThreadCtx* t, int32_t k);
/*
** Before position k of a batch (k from 0): in single-row mode the current
** row becomes row k of the store (row rowHalf + k in a batch of parity 1),
** which grows, keeping its rows, when it has fewer; other modes move on by
** themselves. 0x803FC002 without memory.
*/
QovStatus qovrskBatchRow(ThreadCtx* t, int32_t k);
/*
** While the thread is idle: its single-row store grown to at least rows
** rows, keeping its rows. 0; 0x803FC009 when the thread has no single-row
** store; 0x803FC002 without memory.
*/
QovStatus qovrskReserveSingleRows(ThreadCtx* t, int32_t rows);
/* Writes the thread's price blocks (and their MTM rows) to its open files in list order and frees them. */
QovStatus PriceBlocksToFile(ThreadCtx* t);
/*
** The thread's row index over its price blocks, one pointer per held row
** (row r of a block at its start + r x the thread's row length), built only
** for a list of more than one block and no utility file; otherwise any old
** index is dropped. Called again after the rows change length it points
** at their new places. 0x803FC002 when the index cannot be allocated.
*/
QovStatus qovrskBuildRowIndex(ThreadCtx* t);
void qovrskFreeRowIndex(ThreadCtx* t);
/*
** The thread's price utility file "price_%d.utl" opened for writing and
** reading back with records of recordBytes, its name kept in the thread;
** the store is not changed. 0x803FC009 (journalled) when it cannot be.
*/
QovStatus qovrskOpenRowFile(ThreadCtx* t, int64_t recordBytes, QovIoeFile** out);
