/*
** Record-level table access: the environment's one door to single records
** of host tables. A caller describes a table in a cmpdsx_request, opens it
** for reading, update or output, and works on one record buffer. Callers:
** the environment's kind tables, the method catalogue, the compiled-model
** store, the scenario and grid-client tables.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/kernel.h"
#include "qov/tables.h"

extern "C" {

/* Column types of cmpdsx_column. */
inline constexpr int32_t CMPDSX_NUMERIC = 1;   /* 8-byte double */
inline constexpr int32_t CMPDSX_CHAR    = 2;   /* fixed width, blank-padded */

/* Column flag: the column may be missing from a table that is read. */
inline constexpr uint8_t CMPDSX_OPTIONAL = 0x80;

/* One column of a table description (static tables use this layout). */
struct cmpdsx_column {
    const char* name;            /* NUL-terminated column name */
    int32_t     length;          /* width in bytes (8 for a numeric column) */
    int16_t     position;        /* 0-based position expected in the table */
    int32_t     type;            /* CMPDSX_NUMERIC or CMPDSX_CHAR */
    const char* label;           /* NUL-terminated label, or null */
    const char* format;          /* NUL-terminated format text ("" for none) */
    int32_t     labelMsgSet;     /* with labelMsgNumber: host message giving the label */
    int32_t     labelMsgNumber;  /* used when label is null and both are non-zero */
    uint8_t     flags;           /* CMPDSX_OPTIONAL */
};

/* A counted text: capacity, length and the text. */
struct cmpdsx_varstring {
    int32_t capacity;            /* bytes at text */
    int32_t length;              /* bytes used */
    char*   text;                /* not necessarily NUL-terminated */
};

/* Open request, filled by the caller and copied into the handle at open. */
struct cmpdsx_request {
    char*    libref;             /* library reference text (points at librefBuf after setDSName) */
    int32_t  librefLen;          /* 8 */
    char     librefBuf[64];      /* first 8 bytes: blank-padded libref; blank = "WORK" */
    int16_t  memberLen;          /* member name length */
    char     member[32];         /* member name */
    int16_t  labelLen;           /* label length */
    char     label[256];         /* label given to a created table */
    char     memtype[8];         /* blank-padded member type; blank: any type, none on creation */
    cmpdsx_varstring key;        /* key value */
    int16_t  keyColumn;          /* index into columns, -1 for none */
    int32_t  indexed;            /* the table carries a simple index on the key column */
    const int16_t* sortColumns;  /* column indexes of the sort order */
    int32_t  sortCount;          /* number of sort columns */
    cmpdsx_column* columns;      /* column descriptors */
    int32_t  columnCount;        /* number of columns */
    uint8_t  noSelect;           /* do not bind at open (setAddr, then selectVariables) */
    uint8_t  keepOption;         /* clear: output and update opens pass the option value "YES" */
    QOVPool* pool;               /* pool for the handle, or null: own pool "CMPDSX" */
    int32_t  extraMode;          /* ORed into the mode of every open */
    uint8_t  allColumns;         /* with no columns named: take every column of the table */
    int64_t  recordLimit;        /* highest record number read; 0 none */
    uint8_t  pass[36];           /* handed unchanged to the host's open */
};

struct cmpdsx_savedIndex;

/* An open table. */
struct cmpdsx_handle {
    cmpdsx_request req;          /* copy of the request; libref points at req.librefBuf */
    XoTable*  table;             /* host table, null when none is open */
    int32_t   mode;              /* current open mode */
    XoVarList* outList;          /* host output binding */
    XoVarList* inList;           /* host input binding */
    XoTable*  reader;            /* table records are read from (null: none) */
    XoRow     row;               /* record-access block */
    int64_t   nobs;              /* record count */
    int64_t   curObs;            /* current record number, 1 after open and rewind */
    int64_t   nDeleted;          /* records deleted through this handle */
    int32_t   nvars;             /* variables of the table */
    cmpdsx_varstring whereText;  /* last where clause built here */
    XoWhere*  where;             /* parsed where clause given at open */
    int32_t   whereDepth;        /* clauses pushed */
    XoWhere** clauses;           /* parsed clauses pushed here, oldest first (freed when popped) */
    int32_t   clauseCount;       /* entries of clauses */
    int32_t   clauseCap;         /* room in clauses */
    cmpdsx_varstring key;        /* key value; capacity = key column width + 1 */
    int32_t*  sortMap;           /* 1-based variable numbers of the sort columns */
    int32_t   sortMapCount;      /* entries of sortMap */
    uint8_t*  recordBuf;         /* record buffer */
    int64_t   recordLen;         /* its length */
    void**    slots;             /* per-column slot address */
    uint8_t*  present;           /* per-column presence flag */
    int32_t   selected;          /* columns are bound */
    XoIndex*  curIndex;          /* index key positioning used last */
    cmpdsx_savedIndex* savedIdx; /* saved index definitions */
    int32_t   savedIdxCount;     /* their count */
    void*     lookup;            /* name lookup table (QoveaaTable), or null */
    ExtensionRec* lookupExt;     /* extension providing it */
    cmpdsx_column* ownColumns;   /* all-columns mode: the column list built here */
    char*     ownNames;          /* and its names, 33 bytes per column */
    QOVPool*  pool;              /* pool of the handle */
    uint8_t   ownPool;           /* the pool is the handle's own */
    uint8_t   failed;            /* a failure path was taken: close only */
};

/* Results of the opens in *out. */
inline constexpr int32_t CMPDSX_OPEN_OK      = 0;
inline constexpr int32_t CMPDSX_OPEN_MISSING = -1;   /* the table does not exist */
inline constexpr int32_t CMPDSX_OPEN_TYPE    = -2;   /* member type differs or the host refused */
inline constexpr int32_t CMPDSX_OPEN_FAILED  = -3;   /* any other failure */

/* Open modes handed to the host, and the masks the mode is tested with. */
inline constexpr int32_t CMPDSX_MODE_READ     = 0x1000001;
inline constexpr int32_t CMPDSX_MODE_UPDATE   = 0x11000008;
inline constexpr int32_t CMPDSX_MODE_INDEXED  = 0x18000008;
inline constexpr int32_t CMPDSX_MODE_OUTPUT   = 2;

/* ---- opening ---- */
cmpdsx_handle* cmpdsx_openReadOnly(const cmpdsx_request* req, int32_t* out, const char* where);
cmpdsx_handle* cmpdsx_openUpdate(const cmpdsx_request* req, int32_t* out);
cmpdsx_handle* cmpdsx_openAppend(const cmpdsx_request* req, int32_t* out);
cmpdsx_handle* cmpdsx_openOutput(const cmpdsx_request* req);
int32_t cmpdsx_exists(const char* name, int32_t len);
int32_t cmpdsx_checktype(const char* libref, const cmpdsx_varstring* member, const char* memtype);
int32_t cmpdsx_setDSName(cmpdsx_request* req, const char* name, int32_t len);

/* ---- records ---- */
int32_t cmpdsx_readRecord(cmpdsx_handle* h);
int32_t cmpdsx_writeRecord(cmpdsx_handle* h);
int32_t cmpdsx_updateRecord(cmpdsx_handle* h);
int32_t cmpdsx_deleteRecord(cmpdsx_handle* h);
int32_t cmpdsx_deleteRecords(cmpdsx_handle* h, const cmpdsx_varstring* key, int32_t column);
int32_t cmpdsx_copyRecord(const cmpdsx_handle* from, cmpdsx_handle* to);
void    cmpdsx_resetRecord(cmpdsx_handle* h, int32_t withKey);
int32_t cmpdsx_rewind(cmpdsx_handle* h);
int32_t cmpdsx_pointCurrent(cmpdsx_handle* h);
int32_t cmpdsx_hasLogicalNobs(cmpdsx_handle* h, int32_t rewind);

/* ---- columns and buffer ---- */
int32_t cmpdsx_selectVariables(cmpdsx_handle* h, int32_t reset);
int32_t cmpdsx_setAddr(cmpdsx_handle* h, int32_t column, void* address);
void*   cmpdsx_getAddr(const cmpdsx_handle* h, int32_t column);
int64_t cmpdsx_getOffset(const cmpdsx_handle* h, int32_t column);
void    cmpdsx_getVarstringAddr(const cmpdsx_handle* h, int32_t column, cmpdsx_varstring* out);
cmpdsx_column* cmpdsx_getRecInfo(const cmpdsx_handle* h);
int32_t cmpdsx_getRecInfoL(const cmpdsx_handle* h);
uint8_t* cmpdsx_getRowBuffer(const cmpdsx_handle* h);
int64_t cmpdsx_getRowLength(const cmpdsx_handle* h);
const char* cmpdsx_getLibname(const cmpdsx_handle* h);
const int16_t* cmpdsx_getDatasetName(const cmpdsx_handle* h);   /* int16 length, then the characters */
const char* cmpdsx_getDatasetType(const cmpdsx_handle* h);
const cmpdsx_varstring* cmpdsx_getKey(const cmpdsx_handle* h);
int64_t cmpdsx_getNobs(const cmpdsx_handle* h);
int64_t cmpdsx_getCurObs(const cmpdsx_handle* h);
int64_t cmpdsx_getNobsDeleted(const cmpdsx_handle* h);
int32_t cmpdsx_getOpnMode(const cmpdsx_handle* h);

/* ---- where clauses ---- */
int32_t cmpdsx_pushWhereClause(cmpdsx_handle* h, const char* text, int32_t len, int32_t rewind);
int32_t cmpdsx_popWhereClause(cmpdsx_handle* h, int32_t rewind);
int32_t cmpdsx_resetKeyForWhere(cmpdsx_handle* h, const cmpdsx_varstring* key);

/* ---- indexes ---- */
/* Flags of cmpdsx_setIndexKey. */
inline constexpr int32_t CMPDSX_KEY_HIGH   = 0x01;   /* upper bound is the key */
inline constexpr int32_t CMPDSX_KEY_HIGHLT = 0x04;   /* upper bound excluded */
inline constexpr int32_t CMPDSX_KEY_LOW    = 0x10;   /* lower bound is the key */
inline constexpr int32_t CMPDSX_KEY_LOWGT  = 0x40;   /* lower bound excluded */
XoIndex* cmpdsx_getIndex(cmpdsx_handle* h, int32_t count, const int32_t* vars, int16_t flags);
int32_t cmpdsx_setIndexKey(cmpdsx_handle* h, XoIndex* index, const void* key, int32_t flags);
int32_t cmpdsx_dropIndex(cmpdsx_handle* h, XoIndex* index);
int32_t cmpdsx_saveIndexDefs(cmpdsx_handle* h);
int32_t cmpdsx_restoreIndexDefs(cmpdsx_handle* h);

/* ---- closing ---- */
/* Both give the host's status of the table's close (a failed write of the member is printed too); 0 for null. */
int32_t cmpdsx_close(cmpdsx_handle* h);
int32_t cmpdsx_delete(cmpdsx_handle* h);
int32_t cmpdsx_deleteDataset(const char* name, int32_t len);

/* Fill a request's defaults: no key column, blank member type, no columns. */
void    cmpdsx_initRequest(cmpdsx_request* req);

}  // extern "C"
