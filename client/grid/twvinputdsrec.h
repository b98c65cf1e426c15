/*
** The records of an input table the grid needs: the reference that says
** where the table lives and whether the client streams it, and the column
** reader built over the open table. Embedded in the state record (the
** economic-data table) and at the head of the benchmark, schema and
** parameter-matrix entries; the operations are in twvinputds.h.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/parser.h"
#include "qov/tables.h"

/* The column reader of an open input table, from the procedure pool; built once per table. */
struct InputTableReader {
    XoTable**  tableSlot;         /* the reference's table field: closing through the reader clears it */
    XoVarList* columns;           /* column-get descriptor: the current row's columns into rowBuffer */
    uint32_t*  typeMap;           /* columnCount + 1 entries: 0x05000000 numeric, 0x06000000 + width, then 0 */
    int64_t*   offsets;           /* per column its byte offset in the row (a multiple of 8) */
    int32_t    columnCount;       /* columns of the table */
    int32_t    columnsSent;       /* columns transferred: the column count */
    int64_t    rowCount;          /* rows of the table; -1 when the host cannot tell */
    int64_t    rowLength;         /* bytes of a row: the sum of the padded widths */
    uint8_t*   rowBuffer;         /* rowLength bytes */
};

/*
** Where an input table lives, as a statement named it or a stored cube
** recorded it, and how the grid gets it. Zero at creation. The statement's
** table reference comes first: the statement handlers hand a record with
** only that field set.
*/
struct InputTableRef {
    QovpTableRef*     stmtRef;    /* the statement's table reference, or null */
    InputTableReader* reader;     /* set by twvds_setupXV; dropped after the rows went */
    XoTable*          table;      /* the open table, or null */
    int32_t           index;      /* position among the loadable tables of its list; sent */
    int32_t           present;    /* 1: the table is loaded on the grid; sent first */
    uint8_t           direct;     /* 1: the grid reads the table itself, the client sends no rows */
    uint8_t           hdfs;       /* 1: the table lies in HDFS (then direct too) */
    char              libref[8];  /* library reference, blank-padded */
    char              engine[8];  /* the library's engine, blank-padded; first byte 0: none recorded */
    char              member[33]; /* table name, NUL-terminated */
    char*             options;    /* the library's option text (HDFS and in-memory engines), or null */
    char*             path;       /* the library's physical path (every other engine), or null */
    int32_t           allowDirect;/* set by the caller: 1 lets the grid read the table itself */
    int32_t           reserved;
};
/* The statement handlers hand input-table records of 192 bytes. */
static_assert(sizeof(InputTableRef) <= 192);
static_assert(offsetof(InputTableRef, stmtRef) == 0);
