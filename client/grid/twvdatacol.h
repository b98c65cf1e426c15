/*
** One column of a merged data row: the record the counterparty and the
** mitigation states chain their columns in (twvcpty.h, twvmit.h), which
** the column-list helpers of twvcolsrc.h settle.
*/
#pragma once

#include <cstdint>

struct TwvDataColumn {
    int32_t offset; /* byte offset in the row */
    int32_t width;  /* largest character length seen; 8 for numbers */
    int32_t nameLength;
    int32_t kind;  /* 1 numeric, 2 character */
    char name[33]; /* NUL-terminated */
    TwvDataColumn* next;
};
