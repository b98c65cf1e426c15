/*
** The records of cube to table (twvcubetotable.cpp): the cube-to-table list
** of a run, one request per CUBETOTABLE statement and the column table's
** row the request writes.
*/
#pragma once

#include <cstdint>

#include "client/grid/twvgridstate.h"
#include "qov/tables.h"
#include "support/zsubmit.h"

/* One row of the column table, as bound to its nine columns. */
struct TwvCubeTableRow {
    char name[32];
    char dataType[32];
    double bytes;
    char ctype[8];
    char encoding[16];
    char format[16];
    char informat[16];
    double offset;
    char tag[32];
};
static_assert(sizeof(TwvCubeTableRow) == 168);

/* One request, from the procedure pool, in statement order. */
struct TwvCubeTableReq {
    TwvCubeTableReq* next;
    char library[9];    /* NUL-terminated */
    char table[33];     /* the part after the point; may be empty */
    int32_t recordKind; /* 0 values, 1 positions, 2 scenario results (a portfolio cube's values) */
    int32_t flags;      /* 1 replace the target, 2 base cells */
    XoTable* columns;   /* the open column table, or null */
    XoVarList* vars;
    char columnsName[16]; /* "WORK.TWVCR<n>" */
    int32_t columnsNameLength;
    int32_t offset; /* running record offset */
    TwvCubeTableRow row;
    char dataFile[TWV_PATH_BYTES];
};

/* The list of a run, made by the front end at the start of the procedure. */
struct TwvCubeTableList {
    TwvCubeTableReq* first;
    TwvCubeTableReq* last;
    ZSubContext* submit;
};
