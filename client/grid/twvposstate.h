/*
** The position part of the grid client's state: the position variables
** and their row layout, the row buffers and their initial images, the
** special variable indexes, the position table's column-get binding, the
** instrument types with their defaults and the counters of a send.
** Embedded in TwvGridClient as `positions`; twvposition.cpp owns it.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "qov/tables.h"

struct TwvLoaderType;
struct RskPdsRequest;
struct RskPdsEntry;

/* One set of position variables (the position row, or the quadratic row). */
struct TwvPosVarSet {
    int32_t   count;              /* variables */
    int32_t   capacity;           /* entries allocated for info and offsets */
    NameInfo* info;               /* name-info records, in layout order */
    int64_t*  offsets;            /* byte offset of each variable in the row */
    int64_t   rowLength;          /* bytes of one row */
    uint8_t*  row;                /* the row buffer */
    uint8_t*  initRow;            /* the initial row image: missing numbers, blank texts */
};

struct TwvPositions {
    TwvPosVarSet pos;             /* the position variables */
    TwvPosVarSet quad;            /* the quadratic position variables */
    TwvPosVarSet values;          /* LOAD_VALUES: the price table's laid-out columns (twvprices.cpp) */
    int32_t  valueKeyCount;       /* of them, the leading (key) columns the grid reads typed */
    int32_t  reserved0;
    int32_t  idxInstId;           /* "InstID", or -1 */
    int32_t  idxId;               /* "Id", or -1 */
    int32_t  idxInstType;         /* "InstType", or -1 */
    int32_t  idxProduct;          /* "Product", or -1 */
    int32_t  idxTypeDefaults;     /* "InstType" used for the instrument-type defaults */
    int32_t  typeDefaults;        /* 1: the loader's instrument types carry variables */
    XoTable*   table;             /* the open position table, or null */
    XoVarList* columnGet;         /* its column-get binding into the row, or null */
    TwvLoaderType* types;         /* the loader's instrument types with their variables */
    int32_t  typeCount;           /* entries of types */
    int32_t  typeSlots;           /* slots of typeHash (a power of 2), 0 without types */
    int32_t* typeHash;            /* type index + 1 by case-blind hash of its name; 0 free */
    char*    instTypes;           /* the instrument-type entries sent (33 bytes each) */
    int32_t  instTypeCount;       /* entries of instTypes */
    int32_t  groupByLength;       /* length of the GROUP_BY= name sent (at most 32) */
    int64_t  sent;                /* positions sent */
    int64_t  filteredOut;         /* positions filtered out */
    int32_t  positionCount;       /* the run's position count */
    int32_t  reserved;
    char     libref[9];           /* the portfolio library reference, NUL-terminated; empty: none */
    RskPdsRequest* requests;      /* the merged instrument-type requests, in order of first appearance */
    RskPdsEntry*   entries;       /* the variable entries of the position row */
    RskPdsEntry*   quadEntries;   /* those of the quadratic row, or null */
    int64_t  leadingLength;       /* bytes of the cross-class and common variables that start both rows */
};
