/*
** The node price file: the PRICES slice of a Captain's cube file written
** from its pricing threads' price stores, the threads' in-memory price
** blocks moved into their price utility files afterwards, and the PRICES
** block of a loaded cube bound back to the threads. The Captain's pricing
** pass calls it at the end of a PRICE run, the query load after a cube load.
*/
#pragma once

#include "grid/pricing/qovrsk.h"

/*
** Opens the node's price file (the name of value codes 17 and 18, or the
** work file "price" of the options' work path) into nodePriceFile and
** sizes the scratch row. 0, 0x803FC002 without memory, 0x803FC009 without
** a file service or a name, or the open's status (journalled).
*/
QovStatus SetupPricingFile(QovrskPrivate* q);
/*
** n bytes of a per-position byte array that holds size bytes: the array
** itself when it holds them all, else a zero-padded copy of n bytes from
** pool (*copy, which the caller frees; null without memory), so that a
** reader of n rows never runs past the array. n <= 0 gives the array.
*/
const uint8_t* PositionBytesOf(QOVPool* pool, const uint8_t* map, int64_t size, int64_t n, uint8_t** copy);
/*
** Before pricing: the node price file opened and the threads' rows
** streamed into it while they price, N rows per thread expected, with
** chunk buffers of bytesPerThread, or when it is negative of the setting
** "OSENV.TAVREL_PRICE_BUFFER" (MiB per thread). Nothing happens for a store that keeps base cells, MTM rows,
** delta-normal rows, several cubes or utility files, or with the setting
** 0. 0, or 0x803FC002 without memory (a file that cannot be opened is
** left to PricesToQueryFile).
*/
QovStatus StartPriceStream(QovrskPrivate* q, int64_t N, int64_t bytesPerThread);

/* After a failed pass: the stream stopped and the node price file it opened (not yet a work file) removed. */
void AbandonPriceStream(QovrskPrivate* q);

/*
** The PRICES slice of cube 0, once per run: the header and every thread's
** price rows (its price utility file, its price buffer or its block list),
** then the blocks moved to the utility files. 0 when the slice was
** written already; any failure is journalled and returned.
*/
QovStatus PricesToQueryFile(QovrskPrivate* q);
/*
** After the slice: with forceBaseCase and a known count, a thread whose
** list holds several blocks has them written to its price utility file
** and gets a fresh one-row buffer; with an unknown count a thread without
** a price file frees its blocks. The status of the last flush, or
** 0x803FC009 when blocks could not be written (they stay in memory).
*/
QovStatus CompletePricesToQueryFile(QovrskPrivate* q);
/*
** Before queries of a run that keeps prices per position (keep non-zero):
** every thread's several blocks into its price utility file, and a fresh
** one-row buffer. 0, the open's failure, 0x803FC002 without memory, or
** 0x803FC009 when blocks could not be written (they stay in memory).
*/
QovStatus FinalizePricesForQuery(QovrskPrivate* q, int32_t keep);
/*
** After cube c's file has been loaded: binds its loaded PRICES block to
** the compute object and the threads. The cube keeps a prices container
** filled from the file. A base-cell cube takes its cell count, the
** positions in its cells and that cell count as its position count.
** Otherwise, per partition in order, the cube's position count grows by
** the partition's rows and each thread's row length and rows for cube c
** become the partition's (the last partition's stay); the cube's two
** per-position arrays are cleared. 0 and nothing changed when the file has
** no partitions; the status of the block look-up when PRICES is not there
** or not loaded; the container's status; 0x803FC002 without memory;
** 0x803FC009 for a cube the node lacks or values that are not 8-byte
** aligned in the image. A failure is journalled.
*/
QovStatus SetPriceAddr(QovrskPrivate* q, int32_t cube);
