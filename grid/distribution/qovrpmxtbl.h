/*
** Parameter-matrix tables on the grid (step 41): the client's table
** descriptions read by the General and broadcast, the rows loaded as
** input data set 13 on every node, and per table a compact row layout
** agreed, the rows gathered on every node that needs the matrix and the
** matrix handed to that node's method runtime, where the pricing methods
** read it.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid/node/ostrel.h"

inline constexpr int32_t PMX_DS_TYPE        = 13;    /* the data-set type of the tables' rows */
inline constexpr int32_t PMX_MATRIX_NAME    = 33;    /* bytes of a matrix name text, its NUL included */
inline constexpr int32_t PMX_TABLE_NAME     = 36;    /* bytes of the table name field, its NUL included */
inline constexpr int32_t PMX_PATH_BYTES     = 1028;  /* bytes of the stored-table path field, its NUL included */
inline constexpr int32_t PMX_NAME_DATA_MAX  = 65536; /* bytes of one name's data (one mark per sub-cube) */
inline constexpr int32_t PMX_NAMES_MAX      = 65536; /* matrix names of a table */
inline constexpr int32_t PMX_LIST_MAX       = 1 << 20; /* row or column names of a table */
inline constexpr int32_t PMX_LABEL_MAX      = 32767; /* bytes of one row or column name */

/* One matrix name of a table: its text and its name data (L bytes). */
struct PmxTableName {
    char     name[PMX_MATRIX_NAME];
    uint8_t* data;
};
static_assert(offsetof(PmxTableName, data) == 40);

/* One parameter-matrix table of the run (1152 bytes), zero-filled, in "PMXTblPool". */
struct PmxTableInfo {
    int32_t  nameCount;                 /* A: matrix names of the table */
    PmxTableName* names;                /* Amax entries, the first A used */
    char     tableName[PMX_TABLE_NAME]; /* NUL-terminated */
    int32_t  tableNameLength;
    int32_t  dataSet;                   /* d: the instance of type 13 that carries the rows */
    char     path[PMX_PATH_BYTES];      /* stored table's path, NUL-terminated; empty: the client streams the rows */
    int32_t  pathLength;
    uint8_t  wanted;                    /* this node registers the matrix with its method runtime */
    int32_t  linTrans;                  /* the matrix serves LINTRANS (negative sent as 0) */
    int32_t  nameDataLength;            /* L */
    int32_t  longest;                   /* M: the client's bound, after the exchange the longest name found */
    char**   rowNames;                  /* C1 buffers of at least M + 1 bytes */
    int32_t* rowNameLengths;
    char**   colNames;                  /* C2 buffers of at least M + 1 bytes */
    int32_t* colNameLengths;
    int32_t  rowNameCount;              /* C1 */
    int32_t  colNameCount;              /* C2 */
};
static_assert(offsetof(PmxTableInfo, tableName) == 16);
static_assert(offsetof(PmxTableInfo, dataSet) == 56);
static_assert(offsetof(PmxTableInfo, path) == 60);
static_assert(offsetof(PmxTableInfo, wanted) == 1092);
static_assert(offsetof(PmxTableInfo, rowNames) == 1112);
static_assert(sizeof(PmxTableInfo) == 1152);

/*
** True when the General runs methods itself and so needs the matrices: a
** PRICE or QUERY run with post-pricing variables, or with computed columns
** other than roll-up units. Every node decides it alike from its options
** and its computed-column counts.
*/
bool PmxGeneralRunsMethods(const NodeState* ns);

/*
** The descriptions. The General reads T (broadcast; 0 ends the step with
** 0 and no answer), L and Amax (broadcast), makes the T records and
** answers 8806, or 8807 twice and fails; then per table it reads the
** description, broadcasts it (a refused one as A = -1) and loads the
** columns of instance d (a stored table's path as its name), and answers
** 8806 when every node holds every table, else 8807. Refused: counts out
** of range, a data-set index outside 0..T-1, a table name of more than 35
** bytes or a path of more than 1027; their bytes are still read. Every
** node's status is voted; after a failure the node keeps no tables.
*/
QovStatus ReceivePmxTableInfoGen(GeneralNode* g);
QovStatus ReceivePmxTableInfoCpn(CaptainNode* c);

/* The rows of every table (the client's or the store's), voted over every node; the General journals a failure. */
QovStatus ReceivePmxTableDataGen(GeneralNode* g);
QovStatus ReceivePmxTableDataCpn(CaptainNode* c);

/*
** One table on every node in the same order: the columns selected ("_name_",
** "_type_", then the named or all numeric columns) at 8-byte offsets, the
** row width, row count and wanting nodes agreed, the node's rows placed
** (by row name with a name list), the rows broadcast Captain by Captain
** when more than one node needs them or the one that does lacks some, and
** the matrix added under each of its names to the runtime of every node
** that wants it. Collective; 0, or the same failure on every node.
*/
QovStatus ExchangePmxTableRows(NodeState* ns, PmxTableInfo* table);

/* Step 41 on either role: descriptions, and in the runs that price or query the rows and every table's exchange. */
QovStatus GeneralPmxStep(GeneralNode* g);
QovStatus CaptainPmxStep(CaptainNode* c);

/* The node's tables and their pool, given back. */
void PmxTablesRelease(NodeState* ns);
