/*
** Registration of output tables with the metadata server: the registration
** record, its steps in the order the table registration (TwvRegisterTable)
** runs them, and the object graph of one table. Implemented in twvvzq.cpp;
** called by the REGISTER statement, the procedure statement and the
** closing of output tables.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"
#include "qov/tables.h"
#include "qov/vzq.h"
#include "rgrdstr.h"

/* Identifiers of the pre-aggregation extension that the analytic server's clients look for. */
inline constexpr char TWV_VZQ_ACTION_HANDLER[] = "TavrelAnalyticActionHandler";                     /* 27 */
inline constexpr char TWV_VZQ_PREAGG_HANDLER[] = "TavrelAnalyticServer.PreAggregatedDataHandler";   /* 45 */
static_assert(sizeof TWV_VZQ_ACTION_HANDLER - 1 == 27);
static_assert(sizeof TWV_VZQ_PREAGG_HANDLER - 1 == 45);

/* One column of the table to register. */
struct TwvVzqColumn {
    int32_t       type;            /* 0 character, 1 numeric */
    int32_t       classFlag;       /* 1: a class variable of the run */
    char*         name;            /* the column name (pool) */
    int32_t       nameLen;         /* its length */
    char*         format;          /* format name (pool), or null */
    int32_t       formatLen;       /* its length */
    int64_t       length;          /* bytes */
    int32_t       formatWidth;     /* numeric columns: format width (0 unset) */
    int32_t       formatDecimals;  /* numeric columns: format decimals (0 unset) */
    char*         label;           /* label (pool), or null; kept, not registered */
    int32_t       labelLen;        /* its length */
    TwvVzqColumn* next;            /* next column in table order */
};

/* The columns of the table to register. */
struct TwvVzqTable {
    QOVPool*      pool;            /* the pool of every block of the description */
    int32_t       count;           /* columns */
    TwvVzqColumn* first;           /* first column */
};

/* One registration: the table's library and name, its columns and the repository connection. */
struct TwvVzqReg {
    QOVPool*       pool;                    /* the pool of the record and its texts */
    TwvVzqTable*   table;                   /* the table description, or null */
    VzqConnection* client;                  /* the metadata client, or null */
    char           repo[VZQ_ID_MAX];        /* the repository identifier */
    int32_t        repoLen;                 /* its length, 0 without a repository */
    char*          libref;                  /* libref (pool), NUL-terminated */
    int32_t        librefLen;               /* its length */
    char*          tableName;               /* table name (pool), NUL-terminated */
    int32_t        tableNameLen;            /* its length */
};

/* A new zero-filled record into *out: 0; 0x803FC009 for a null or set *out; 0x803FC002 after 975/735. */
QovStatus TwvVzqInitialize(QOVPool* pool, TwvVzqReg** out);
/* Libref and table name of open table t, which must live in an in-memory server library: 0 or a status. */
QovStatus TwvVzqSetupLibraryAndTable(TwvVzqReg* reg, XoTable* t);
/* Connect to the repository of the host options METASERVER and METAREPOSITORY: 0 or 0x803FC009. */
QovStatus TwvVzqGetRepository(TwvVzqReg* reg);
/* Check that the repository knows the record's library: 0 or 0x803FC009 (975/736). */
QovStatus TwvVzqGetLibrary(TwvVzqReg* reg);
/* The columns of open table t with their class flags: 0, 0x803FC009 without a record, 0x803FC002. */
QovStatus TwvVzqSetupVariableList(RGRDStr* state, TwvVzqReg* reg, XoTable* t);
/* Register the table, replacing an earlier registration of it: 0 or 0x803FC009 (975/750 or 751). */
QovStatus TwvVzqRegisterTable(TwvVzqReg* reg, int32_t extensions);
/* Disconnect, free the record with its description and texts, clear *holder: 0 or 0x803FC009. */
QovStatus TwvVzqRelease(TwvVzqReg** holder);
