/*
** One column of a merged data row: the record the counterparty and the
** mitigation states chain their columns in (twvcpty.h, twvmit.h), which
** the column-list helpers of twvcolsrc.h settle; and the part of those two
** states that both hold: the given table, the merged columns and the row.
*/
#pragma once

#include <cstdint>

struct NameInfo;
struct XoTable;
struct XoVarList;

struct TwvDataColumn {
    int32_t offset; /* byte offset in the row */
    int32_t width;  /* largest character length seen; 8 for numbers */
    int32_t nameLength;
    int32_t kind;  /* 1 numeric, 2 character */
    char name[33]; /* NUL-terminated */
    TwvDataColumn* next;
};

/* What the counterparty and the mitigation states share, in the order both lay it out. */
struct TwvDataState {
    /* the table given with the statement */
    XoTable* table;    /* open while the run lasts */
    XoVarList* copier; /* its accepted columns bound at their offsets */
    NameInfo* info;    /* one record per accepted column */
    int32_t count;     /* accepted columns */
    /* the columns merged from the portfolio's sources, the type column first */
    TwvDataColumn* head;
    TwvDataColumn* tail;
    int32_t columnCount;
    /* the row */
    int64_t rowLength;
    uint8_t* row;
};
