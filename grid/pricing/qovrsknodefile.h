/*
** The node price file: the PRICES slice of a Captain's cube file written
** from its pricing threads' price stores, and the threads' in-memory price
** blocks moved into their price utility files afterwards. The Captain's
** pricing pass calls it at the end of a PRICE run.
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
