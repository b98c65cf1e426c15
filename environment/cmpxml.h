/*
** The compiled-model store: host tables of member type "ZAVMODEL" whose
** rows carry records of XML text cut into pieces of 1024 bytes, plain or
** scrambled, keyed by model, with the header record and the writers of
** the record vocabulary. Callers: the method catalogue, the export.
*/
#pragma once

#include <cstdint>

#include "cmpdsx.h"

extern "C" {

/* Bytes of the Value column: the longest piece of a record in one row. */
inline constexpr int32_t CMPXML_PIECE = 1024;
/* Width of the key column; a longer model key is refused at open. */
inline constexpr int32_t CMPXML_KEY_WIDTH = 65;
/* Columns of a compiled-model table. */
inline constexpr int32_t CMPXML_COLUMNS = 10;
enum CmpxmlColumn : int32_t {
    CMPXML_KEY = 0, CMPXML_OWNER, CMPXML_SEQUENCE, CMPXML_TYPE, CMPXML_SUBTYPE,
    CMPXML_NAME, CMPXML_CONTINUE, CMPXML_NVALUE, CMPXML_ENCODED, CMPXML_VALUE,
};

/* The setting holding the key set of scrambled model records ("N:e:d"). */
inline constexpr const wchar_t* CMPXML_KEYS_SETTING = L"OSENV.TAVREL_MODELKEYS";

/* A column view: width, length without trailing blanks, the column's slot. */
struct cmpxml_view {
    int32_t width;               /* column width */
    int32_t length;              /* bytes before the trailing blanks */
    char*   text;                /* slot in the record buffer */
};

/* A counted text of the handle (pool memory). */
struct cmpxml_text {
    int32_t capacity;            /* bytes at text */
    int32_t length;              /* bytes used */
    char*   text;
};

/* A counted text given by callers (capacity not read). */
struct cmpxml_vstring {
    int64_t     capacity;        /* not read */
    int64_t     length;          /* bytes */
    const char* text;
};

/* An open compiled-model table. */
struct cmpxml_handle {
    cmpdsx_handle* dsx;          /* the table */
    QOVPool*       pool;         /* "CMPXML": this record, texts, views */
    double         firstSequence; /* first sequence of the last record read */
    double         counter;      /* writing: next Sequence; reading: last read, -1 before a key's first row */
    cmpxml_text    xml;          /* the record's XML text */
    cmpxml_view*   views;        /* one per column */
    int32_t        viewCount;    /* CMPXML_COLUMNS */
    cmpxml_vstring modelKey;     /* key built by the open */
    cmpxml_text    scratch;      /* scrambled or plain other form of the text */
    void*          transcoders[2]; /* not filled by the store */
};

/* ---- opening (null on failure; out: the open code of the record access) ---- */
cmpxml_handle* cmpxml_input_prefix(const cmpxml_vstring* table, const cmpxml_vstring* model,
                                   const cmpxml_vstring* prefix, const char* where, int32_t* out);
cmpxml_handle* cmpxml_input(const cmpxml_vstring* table, const char* where, int32_t* out);
cmpxml_handle* cmpxml_output_prefix(const cmpxml_vstring* table, const cmpxml_vstring* model,
                                    const cmpxml_vstring* prefix, int32_t* out);
cmpxml_handle* cmpxml_output(const cmpxml_vstring* table, const cmpxml_vstring* model, int32_t* out);
cmpxml_handle* cmpxml_replace_prefix(const cmpxml_vstring* table, const cmpxml_vstring* prefix, int32_t* out);
cmpxml_handle* cmpxml_replace(const cmpxml_vstring* table, int32_t* out);
/* Rows removed, -1 when the table cannot be opened; the table goes with its last model. */
int64_t        cmpxml_deleteModel(const cmpxml_vstring* table, const cmpxml_vstring* model);
/* The same for a model key of another prefix ("T" for methods; null: the default). */
int64_t        cmpxml_deleteModelPrefix(const cmpxml_vstring* table, const cmpxml_vstring* model,
                                        const cmpxml_vstring* prefix);
void           cmpxml_cleanup(cmpxml_handle* h);
void           cmpxml_delete(cmpxml_handle* h);
/* The CMPXML_COLUMNS column descriptors of the store's records, in column order. */
cmpdsx_column* cmpxml_columns(void);

/* ---- records ---- */
int32_t cmpxml_readRecord(cmpxml_handle* h);
int32_t cmpxml_writeRecord(cmpxml_handle* h);
int32_t cmpxml_writeRecordEncoded(cmpxml_handle* h);
int32_t cmpxml_isRecordEncoded(const cmpxml_handle* h);
typedef void (*cmpxml_headerFn)(void* ctx, cmpxml_handle* h);
int32_t cmpxml_writeHeader(cmpxml_handle* h, const char* subtype, const cmpxml_vstring* label,
                           const cmpxml_vstring* package, const cmpxml_vstring* group, int64_t obfuscate,
                           double* datetime, void* ctx, cmpxml_headerFn fn);
void    cmpxml_resetRecord(cmpxml_handle* h);
int32_t cmpxml_setOwner(cmpxml_handle* h, const char* text, int32_t len);
int32_t cmpxml_setType(cmpxml_handle* h, const char* text, int32_t len);
int32_t cmpxml_setSubtype(cmpxml_handle* h, const char* text, int32_t len);
int32_t cmpxml_setName(cmpxml_handle* h, const char* text, int32_t len);
void    cmpxml_setValue(cmpxml_handle* h, double v);
void    cmpxml_setEncodingLength(cmpxml_handle* h, int32_t n);
int32_t cmpxml_setXmlBuffer(cmpxml_handle* h, const char* text, int32_t len);
void    cmpxml_insertReset(cmpxml_handle* h);
/* Room for n more bytes of XML text: 0, or 1 (capacity 0) when it cannot grow. */
int32_t checkXmlBuffer(cmpxml_handle* h, int64_t n);

/* ---- element writers: 0, or 1 when the text cannot grow ---- */
int32_t cmpxml_insertCharData(cmpxml_handle* h, const char* name, const char* bytes, int32_t len);
int32_t cmpxml_insertString(cmpxml_handle* h, const char* name, const char* text, int32_t len);
int32_t cmpxml_insertNumber(cmpxml_handle* h, const char* name, int64_t v);
int32_t cmpxml_insertDouble(cmpxml_handle* h, const char* name, double v);
int32_t cmpxml_insertBoolean(cmpxml_handle* h, const char* name, int32_t flag);
int32_t cmpxml_insertListStart(cmpxml_handle* h, const char* name);
int32_t cmpxml_insertListEnd(cmpxml_handle* h);
int32_t cmpxml_insertDoubleList(cmpxml_handle* h, const char* name, const double* v, int32_t count);
int32_t cmpxml_insertNumberList(cmpxml_handle* h, const char* name, const int64_t* v, int32_t count);
/*
** A list named listName with the string "Fullname" (table), and, when the
** library of the name's first level is assigned, "Libname" and "Path".
** Nothing for a null or blank name. 0, or 1 when the text cannot grow.
*/
int32_t cmpxml_insertDatasetAndPath(cmpxml_handle* h, const char* table, const char* listName);

/* ---- reading back ---- */
const cmpxml_view* cmpxml_getDataKey(const cmpxml_handle* h);
const cmpxml_view* cmpxml_getOwner(const cmpxml_handle* h);
const cmpxml_view* cmpxml_getType(const cmpxml_handle* h);
const cmpxml_view* cmpxml_getSubtype(const cmpxml_handle* h);
const cmpxml_view* cmpxml_getName(const cmpxml_handle* h);
double             cmpxml_getValueData(const cmpxml_handle* h);
int32_t            cmpxml_getEncodingLength(const cmpxml_handle* h);
const cmpxml_text* cmpxml_getXmlData(const cmpxml_handle* h);
cmpdsx_handle*     cmpxml_getDsxHandle(const cmpxml_handle* h);
QOVPool*           cmpxml_getPool(const cmpxml_handle* h);
int64_t            cmpxml_getNobs(const cmpxml_handle* h);
/* The table handle's key, member name (int16 length, then the characters),
** library and member type. */
const cmpdsx_varstring* cmpxml_getKey(const cmpxml_handle* h);
const int16_t* cmpxml_getDatasetName(const cmpxml_handle* h);
const char* cmpxml_getLibname(const cmpxml_handle* h);
const char* cmpxml_getDatasetType(const cmpxml_handle* h);
int32_t cmpxml_rewind(cmpxml_handle* h);
int32_t cmpxml_pushWhereClause(cmpxml_handle* h, const char* text, int32_t len, int32_t rewind);
int32_t cmpxml_popWhereClause(cmpxml_handle* h, int32_t rewind);

/* 1 when the host option CMPMODEL is "CATALOG", 2 for "XML", else 3. */
int32_t cmpxml_getGlobalOption(void);
/* The module's exported formatting entry: formats nothing, returns 0. */
int32_t cmpxml_xpsstr(void);

}  // extern "C"
