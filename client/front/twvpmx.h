/*
** The PARAMETER statement and the run's parameter-matrix tables: bindings
** of parameter names to host tables from the statement and from the
** environment's matrix definitions, merged into one entry per distinct
** table, finalised and sent to the grid. Implemented in twvpmx.cpp; called
** by the statement interpreter, the post-parse step and the send sequences.
*/
#pragma once

#include <cstdint>

#include "client/grid/twvinputdsrec.h"
#include "rgrdstr.h"

inline constexpr int32_t TWV_PMX_KEY = 40;       /* libref (8) then member, blank-padded, upper case */
inline constexpr int32_t TWV_PMX_NAME = 32;      /* a parameter name */

/* One binding of a parameter name to a table; zero-filled when made. */
struct PmxEntry {
    char          name[TWV_PMX_NAME + 1]; /* upper case, NUL-terminated */
    InputTableRef table;          /* the table: open table, present, allow direct, libref, engine, member, texts */
    char          key[TWV_PMX_KEY];
    int64_t       memberLength;
    int32_t       used;           /* -1 a PARAMETER binding; 1 a definition of usage 1; 0 another definition */
    char**        names1;         /* first name list of the matrix */
    int32_t*      lengths1;
    char**        names2;         /* second name list */
    int32_t*      lengths2;
    int32_t       count1;
    int32_t       count2;
    int32_t       longest;        /* longest name of the two lists */
    uint8_t       referenced;     /* 1: from the environment or a cube record */
};

/* A parameter name served by a table, with the sub-cubes that need it. */
struct PmxNameRec {
    char        name[TWV_PMX_NAME + 1];
    uint8_t*    cubeMarks;        /* one byte per sub-cube: 1 when that sub-cube needs the name */
    uint8_t     referenced;       /* 0: only a PARAMETER statement named it so far */
    PmxNameRec* next;             /* the next record, newest first */
};

/* One distinct parameter-matrix table of the run; zero-filled when made. */
struct PmxTableRef {
    InputTableRef table;          /* the table, as an input table */
    char          key[TWV_PMX_KEY];
    int64_t       memberLength;
    int32_t       used;           /* the largest used value of the bindings merged in */
    char**        names1;         /* name lists of the first binding that brought them (not copied) */
    int32_t*      lengths1;
    char**        names2;
    int32_t*      lengths2;
    int32_t       count1;
    int32_t       count2;
    int32_t       longest;
    int32_t       number;         /* table number: 0 upwards in list order after finalisation */
    PmxNameRec*   names;          /* its names, newest first */
    int32_t       nameCount;
    int32_t       cubeCount;      /* sub-cubes of the run, at least 1 */
    uint8_t markedForBridge;      /* 1 once offered to the host bridge */
    PmxTableRef*  next;
};

/* Interpret one PARAMETER statement: slot 1 the name, 2 the DATA= table, 3 the LIST_TABLE= table. */
void TwvParametersStmt(RGRDStr* state, QovpStmtNode* node);
/* The table that now serves binding b's name (cube c marked), or null when its table cannot be resolved. */
PmxTableRef* addPmxTableRef(RGRDStr* state, PmxEntry* b, int32_t cube);
/* Merge n bindings (cube c); 0, or 0x803FC002 without memory. A clash of name lists ends the run (1012). */
QovStatus TwvAddLoadablePMXEntries(RGRDStr* state, PmxEntry* bindings, int32_t n, int32_t cube);
/* Merge the environment's matrix definitions; 0, 0x803FC009 without a definition list, 0x803FC002 without memory. */
QovStatus LoadPmxTableRefsFromExp(RGRDStr* state);
/* Drop names nobody defines and tables without names; number the tables. */
void FinalizePmxTableRefs(RGRDStr* state);
/* Record the finalised tables in the cube record, one entry per table and name; 0 (no memory ends the run). */
/* A table's key: the 8-byte library reference, then the member from byte 8, blank-padded, upper case. */
void TwvPmxKey(char* key, const char* libref, const char* member, int64_t memberLength);
int32_t SetPmxTablesInCube(RGRDStr* state, RgrdCubeHeader* header);
/* Merge the entries a stored cube records (after the exported environment's, which win a shared name). */
void GetPmxTablesFromCubes(RGRDStr* state);
/* Close the tables still open (their rows never went); at the end of the procedure. */
void TwvClosePmxTables(RGRDStr* state);
/*
** Send the tables: count, cube count, largest name count, the General's
** status, the descriptions, a second status, the rows. 0; 0x803FC009 when
** a status was not 8806; otherwise the number of tables whose rows failed.
*/
int32_t TwvSendPMX(RGRDStr* state);
