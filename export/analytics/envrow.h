/*
** The rows of the environment table: the 10,625-byte row of five
** blank-padded character columns (NAME, CATEGORY, SUBCATEGORY, ATTRIBUTES,
** TABLEREF) bound once to the table, and the protocol every section writer
** follows: begin the row, fill its texts, put it. A text longer than its
** column fails the row with 976/265 and the row's section word; nothing is
** ever written past the row.
*/
#pragma once

#include <cstdint>

#include "pellicor.h"

extern "C" {

/* Columns: widths and offsets in the row. */
enum EnvColumn : int32_t { ENV_NAME = 0, ENV_CATEGORY = 1, ENV_SUBCATEGORY = 2, ENV_ATTRIBUTES = 3, ENV_TABLEREF = 4 };
inline constexpr int32_t ENV_COLUMNS = 5;
inline constexpr int32_t ENV_NAME_BYTES = 65;
inline constexpr int32_t ENV_WORD_BYTES = 32;
inline constexpr int32_t ENV_ATTRIBUTES_BYTES = 10240;
inline constexpr int32_t ENV_TABLEREF_BYTES = 256;
inline constexpr int32_t ENV_ROW_BYTES = 10625;
inline constexpr int32_t kEnvColumnWidth[ENV_COLUMNS] = {65, 32, 32, 10240, 256};
inline constexpr int32_t kEnvColumnOffset[ENV_COLUMNS] = {0, 65, 97, 129, 10369};
static_assert(kEnvColumnOffset[ENV_TABLEREF] + ENV_TABLEREF_BYTES == ENV_ROW_BYTES);

/* Messages of group 976 of the rows. */
inline constexpr int32_t ENV_M_NOMEMORY = 135;  /* bytes */
inline constexpr int32_t ENV_M_ROWFAILED = 265; /* section word */

/* Code of a failed preparation whose column list could not be ended. */
inline constexpr int32_t ENV_RC_COLUMNS = 1020;

/* The environment table of one export: the open table, its binding, the row and what was lost. */
struct EnvTable {
    XoTable* table;                   /* the open output table */
    XoVarList* columns;               /* the five columns bound to the row */
    XoRow* record;                    /* 96-byte record handle; its first field is the table */
    uint8_t* row;                     /* ENV_ROW_BYTES */
    uint8_t* column[ENV_COLUMNS];     /* the columns' places in row */
    char section[ENV_WORD_BYTES + 1]; /* the category of the row being made */
    int64_t rowsPut;                  /* rows appended */
    int64_t failedAppends;            /* rows the table refused */
    struct QovRskHash* librefs;       /* the libraries the table references named (envtables.h) */
};

/*
** Binds the open table's five columns to a row from the context's pool:
** 0; 1016 after 976/135 (no memory) or 1020 after the host's text of the
** failed binding, the table closed in both cases (*table null).
*/
int32_t envTablePrepare(ExportContext* ctx, XoTable** table);
/* Ends the binding (the table stays open for the caller to close). */
void envTableRelease(ExportContext* ctx);

/*
** Blanks the row and writes the category, subcategory (or null) and name
** (nameLen bytes, or null): 0, or 1 after 976/265 with the category when a
** text does not fit its column (the row is then not to be put).
*/
int32_t EnvRowBegin(ExportContext* ctx, const char* category, const char* subcategory, const char* name,
                    int64_t nameLen);
/* The ATTRIBUTES or TABLEREF column from len bytes of text: 0, or 1 after 976/265 when it does not fit. */
int32_t envRowText(ExportContext* ctx, EnvColumn column, const char* text, int64_t len);
/*
** Appends the row. A refused append is reported by the host (xofprc) and
** counted in failedAppends; the export goes on. The append's status.
*/
XoStatus EnvRowPut(ExportContext* ctx);

}  // extern "C"
