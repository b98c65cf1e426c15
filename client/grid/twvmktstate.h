/*
** The market-data part of the grid client's state: the market tables of
** the run with their column copiers, the market-variable table, the rows
** the columns are copied into, the covariance and Monte Carlo bookkeeping
** and the cursor over the history. Embedded in TwvGridClient as `market`;
** twvmktcols.cpp, twvmktdata.cpp and twvcovdata.cpp own it.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "qov/tables.h"

struct QovRskHash;

/* Flags of a covariance-table column. */
inline constexpr int32_t TWV_COV_MARKET    = 0;    /* a market variable of the run */
inline constexpr int32_t TWV_COV_CHARACTER = -1;   /* a character column */
inline constexpr int32_t TWV_COV_NOTVAR    = -2;   /* not a market variable */
inline constexpr int32_t TWV_COV_UNUSED    = -3;   /* a variable neither the current data nor a transformation uses */

/* One column of the covariance table. */
struct TwvCovColumn {
    char    name[33];             /* at most 32 characters, NUL-terminated */
    uint8_t reserved[3];
    int32_t nameLength;           /* bytes of name */
    int32_t flag;                 /* TWV_COV_* */
    int32_t index;                /* index among the market columns, from 0; -1 for the others */
    int32_t offset;               /* byte offset of the variable in the current row */
};

/* Modes of a replication cursor. */
inline constexpr int32_t TWV_CURSOR_SEND  = 1;
inline constexpr int32_t TWV_CURSOR_COUNT = 2;

/* The cursor over the windows of the history (72 bytes, zero-filled from the procedure pool). */
struct TwvReplicationCursor {
    int32_t mode;                 /* TWV_CURSOR_SEND, or TWV_CURSOR_COUNT (only then gap warnings) */
    int32_t reserved0;
    double* outRows;              /* one row of width doubles per horizon */
    int32_t width;                /* market variables + 2 */
    int32_t windows;              /* complete windows found while counting */
    int32_t sent;                 /* states handed out */
    int32_t overlap;              /* overlap flag of the simulation specification */
    double* ring;                 /* ringSize rows of width doubles: the current window */
    int32_t ringSize;             /* last horizon number + 1 */
    int32_t basePos;              /* ring row of the window's first row (the base of the changes) */
    double* baseRow;              /* that ring row */
    int32_t lastPos;              /* ring row most recently filled */
    int32_t first;                /* 1 until the first window has been found */
    int32_t gapWarnings;          /* gap warnings printed so far */
    int32_t reserved1;
};
static_assert(sizeof(TwvReplicationCursor) == 72);

struct TwvMarket {
    /* the market-variable table: options.marketVarCount entries */
    NameInfo*  vars;              /* from the procedure pool, or null */
    int32_t    varCapacity;       /* entries allocated */
    int32_t    numMarketVars;     /* market variables of a state */

    /* current market data */
    XoTable*   currentTable;      /* open current market data table, or null */
    XoVarList* currentCopier;     /* its column copier, or null until declared */
    double*    currentRow;        /* options.marketRowWidth doubles */
    int32_t    currentDateOffset; /* byte offset of the date in currentRow (8) */
    int32_t    currentColumnCount;/* columns of the current table */
    int32_t*   currentColumnMap;  /* per column its offset in currentRow (-1 none), or the bound columns */
    int32_t    currentBoundCount; /* entries of the bound-column list */

    /* the states table: market states, history, simulated or changes data */
    XoTable*   statesTable;       /* open, or null */
    XoVarList* statesCopier;      /* its column copier, or null until declared */
    double*    stateRow;          /* the row each states-table row is copied into */
    int32_t    stateRowBytes;     /* bytes of stateRow */
    int32_t    stateRowValueOffset; /* byte offset of the replication column in stateRow */
    const char* stateTypeText;    /* "_type_" text inside stateRow, or null */
    int32_t    stateTypeWidth;    /* its column width */
    int32_t    stateAnalysisNameWidth; /* width of the "AnalysisName" text */
    const char* stateAnalysisNameText; /* "AnalysisName" text inside stateRow, or null */
    uint8_t    firstStateRowPending;   /* set at each rewind of a market-states table */
    uint8_t    reserved0[7];
    TwvReplicationCursor* cursor; /* the cursor of sending, or null */
    int32_t*   varScales;         /* per market variable: 1 ratio, 2 interval; null until built */

    /* the covariance table */
    XoTable*   covTable;          /* open, or null */
    XoVarList* covCopier;         /* its numeric columns into the covariance row, or null */
    XoVarList* covTextCopier;     /* its "_NAME_" and "_TYPE_" texts into their buffers, or null */
    TwvCovColumn* covColumns;     /* one per column */
    int32_t    covColumnCount;    /* columns of the table (0 once sent) */
    int32_t    covWarnings;       /* rows reported as bad */
    QovRskHash* covHash;          /* column name to its TwvCovColumn, case-blind */
    char*      covNameText;       /* "_NAME_" text of the current row, width + 1 bytes */
    char*      covTypeText;       /* "_TYPE_" text, or null when the table has none */
    int32_t    covNameLength;     /* "_NAME_" column width (0 once sent) */
    int32_t    covTypeLength;     /* "_TYPE_" column width */

    /* the Monte Carlo history */
    NameInfo*  extraVars;         /* extra simulation variables (columns that are not market variables) */
    int32_t    extraVarCount;
    int32_t    mcColumnCount;     /* columns of the Monte Carlo history table */

    char       baseDateText[11];  /* the base date in "NLDATES" at width 10 */
    uint8_t    reserved1[5];
};
