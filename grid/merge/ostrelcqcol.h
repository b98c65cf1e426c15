/*
** Column information on the Captain: what values occur among its
** positions for a list of position variables (numeric: the smallest and
** largest, over the positions the filters keep and over all; character:
** the distinct values with their two counts), and the query path of
** kind 7 that sends it to the General. The Captain query loop calls it.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostrelrows.h"
#include "qov/kernel.h"

struct QueryCubes;
struct CpnQueryStep;

/* The column-information request of option -17. */
struct ColInfoRequest {
    int32_t  count;             /* selected columns; 0 or less selects every position variable */
    int32_t  capacity;          /* entries of columns */
    int32_t* columns;           /* their position-variable indexes (node pool) */
    int32_t  cube;              /* the logical cube, -1 every cube */
    int32_t  limit;             /* distinct values reported per character column, 0 no limit */
    int32_t  mode;              /* 1: collection stops past the limit */
    int32_t  filtered;          /* 1: distinct values count only over the kept positions */
};

/* The column information of one query (from the query pool). */
struct ColInfoBlock {
    int32_t  numeric;           /* numeric column rows */
    int32_t  character;         /* character column rows */
    OSTREL_COLINFO_DBL*  dbl;   /* numeric rows, in selection order */
    OSTREL_COLINFO_CHAR* chr;   /* character rows, in selection order */
    int32_t  values;            /* reported values over all character columns */
    int32_t  textBytes;         /* bytes of their texts */
    uint8_t* texts;             /* the values back to back, each as long as its variable */
    int32_t* counts;            /* per value: the count over the kept positions, the count over all */
};

/*
** The column information of the request over the cubes of q (the
** request's logical cube, or every cube) into out, from pool; the
** positions visited are added to *positions. A position the filters
** remove (detail mark -2) is skipped; one removed only by the portfolio
** details filter (-3) counts in the overall figures alone. Distinct values
** come in byte order. 0; 0x803FC002; 0x803FC009 when a selected index
** names no position variable or the tree service cannot be had.
*/
QovStatus RunQueryColInfo(QueryCubes* q, QOVPool* pool, const ColInfoRequest* req, ColInfoBlock* out, int32_t* positions);

/*
** The column-information query (kind 7) on a Captain: the run when run
** is set (an active Captain whose keys all occur here), its sync point,
** the visited-position count, the General's verdict and, for a count
** other than 0, the block. 0; 0x803FC002 or 0x84BFF90E as the sync
** point or the verdict gave them, or after the run's failure (journaled,
** and reported at the sync point).
*/
QovStatus CaptainQueryColInfo(CpnQueryStep* s, bool run);
