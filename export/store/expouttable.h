/*
** Output-table helpers: a results table (rows of doubles, in memory or
** in a utility file) copied into a host output table. The library exports
** them for outside callers; nothing in the export calls them.
*/
#pragma once

#include <cstdint>

#include "qov/extension.h"
#include "qov/tables.h"

extern "C" {

/* A column: its name (at most 32 bytes), an optional label (at most 256) and where its current value is. */
struct QovResultsColumn {
    const char* name;
    const char* label; /* or null */
    double* value;
};

/* An in-memory row: its doubles, one per column. */
struct QovResultsRow {
    QovResultsRow* next;
    double* values;
};

/* Codes of the utility file's information operation. */
inline constexpr int32_t QOV_UTIL_ROWBUFFER = 3; /* *out: the address of the row buffer (uint8_t*) */
inline constexpr int32_t QOV_UTIL_ROWSTRIDE = 0; /* *out: the bytes from one row to the next (int64_t) */

/* A utility file of rows. */
struct QovUtilFile {
    int32_t (*info)(QovUtilFile* f, int32_t code, void* out);
    /* loads the next rows into the row buffer, given the rows delivered so far: how many, 0 or less at the end */
    int64_t (*load)(QovUtilFile* f, int64_t delivered);
};

/* A results table. */
struct QovResultsTable {
    int32_t storage; /* 0 rows in memory, else in a utility file */
    int32_t columnCount;
    QovResultsColumn* columns;
    QovResultsRow* rows;                                           /* storage 0 */
    void (*prepare)(QovResultsTable* t);                           /* or null */
    QovUtilFile* (*utilityFile)(QovResultsTable* t, int32_t code); /* asked with 3; or null */
};

/*
** Declares the output table's columns from the results table's: numeric,
** width 8, the second one named "DATE", each bound to its value's place.
** 0, or 1 when the columns cannot be declared (logged).
*/
QOV_EXPORT int32_t setupQOVOutputFile(QovResultsTable* t, XoTable* out, XoVarList** put);
/*
** Writes every row, its first value decreased by 1 (in the results table
** too): 0, or 1 when a utility file cannot be had (logged). A failed write
** goes to xofprc and the copy goes on.
*/
QOV_EXPORT int32_t createOutputFromTable(QovResultsTable* t, XoVarList* put, XoRow* rec);

}  // extern "C"
