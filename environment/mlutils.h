/*
** Map lists: elements, growable lists of elements and keyed map lists
** (a list paired with a hash table), the reader that turns a method-store
** XML record (S, N and L elements keyed by the attribute n) into a map
** list, and typed readers with defaults. Callers: the method catalogue,
** the compiled-model store and its symbol entries, the method details.
*/
#pragma once

#include <cstdint>

#include "qov/ext/qovexml.h"
#include "qov/kernel.h"
#include "qov/tables.h"
#include "shash.h"

extern "C" {

/* Data types of an element. */
inline constexpr int32_t ML_MISSING   = 0;
inline constexpr int32_t ML_NUMBER    = 1;
inline constexpr int32_t ML_STRING    = 2;   /* NUL-terminated text */
inline constexpr int32_t ML_MAPLIST   = 3;
inline constexpr int32_t ML_VARSTRING = 4;   /* counted text */
inline constexpr int32_t ML_QOVPOOL   = 5;

/* The standard missing value of a number element. */
inline constexpr uint64_t ML_MISSING_BITS = 0xFFFFFE0000000000ull;
double ml_missing_value(void);

/* A counted text: capacity, length, text (layout of the hash callbacks' key). */
typedef shash_varstring ml_varstring;

struct MapList;

/* One element (56 bytes), zero-filled from its owner's pool. */
struct ml_element {
    int32_t      type;           /* ML_* */
    int32_t      index;          /* position in the list holding it, -1 in none */
    ml_varstring key;            /* key bytes, not copied */
    union {
        double       d;          /* ML_NUMBER */
        ml_varstring v;          /* ML_VARSTRING */
        void*        p;          /* ML_STRING text, ML_MAPLIST map list, ML_QOVPOOL pool */
    } value;
};
static_assert(sizeof(ml_element) == 56);

/* A list of elements: positions 0..size-1 in use, each element's index its position. */
struct ml_list {
    ml_element** items;          /* zero-filled array of capacity slots */
    int32_t      size;           /* positions in use */
    int32_t      capacity;       /* slots (at least 1; 0 after a failed growth) */
    QOVPool*     pool;           /* owner of the array and the record */
};

/* A keyed map list: the elements in insertion order and key -> last element of that key. */
struct MapList {
    ml_list*     list;           /* the elements */
    shash_table* hash;           /* counted key -> element */
    QOVPool*     pool;           /* pool of the record and its elements */
};

/* ---- elements ---- */
ml_element* e_create(QOVPool* pool, const char* key, int32_t index, const void* value, int32_t type);
ml_element* e_create_v(QOVPool* pool, const ml_varstring* key, int32_t index, const void* value,
                       int32_t type);
ml_element* e_default(QOVPool* pool, int32_t type);
void        e_set_value(ml_element* e, const void* value);
void*       e_get_value(ml_element* e);
double      e_get_dvalue(const ml_element* e);
void        e_set_dvalue(ml_element* e, double d);
ml_varstring* e_get_vvalue(ml_element* e);
void        e_set_vvalue(ml_element* e, const ml_varstring* v);
void        e_set_vvalue2(ml_element* e, const char* text);
int32_t     e_get_datatype(const ml_element* e);
ml_varstring* e_get_key(ml_element* e);
int32_t     e_get_index(const ml_element* e);
int32_t*    e_get_index_addr(ml_element* e);
void        e_set_index(ml_element* e, int32_t index);
int32_t     e_is_missing(const ml_element* e);
int32_t     e_is_number(const ml_element* e);
int32_t     e_is_string(const ml_element* e);
int32_t     e_is_maplist(const ml_element* e);
int32_t     e_is_varstring(const ml_element* e);
int32_t     e_is_qovpool(const ml_element* e);
void        e_copy(ml_element* target, const ml_element* source);

/* ---- lists ---- */
ml_list*    l_create(QOVPool* pool, int32_t capacity);
/* 0 inserted, 1 refused (null argument, bad index, no memory). */
int32_t     l_add_entry(ml_list* l, ml_element* e);
int32_t     l_add_entry_by_index(ml_list* l, ml_element* e, int32_t index);
ml_element* l_remove_entry(ml_list* l, ml_element* e);
int32_t     l_index_of(const ml_list* l, const ml_element* e);
ml_element* l_get_entry(ml_list* l, const ml_element* e);
ml_element* l_get_entry_by_index(ml_list* l, int32_t index);
int32_t     l_get_size(const ml_list* l);
void        l_free(ml_list* l);

/* ---- map lists ---- */
MapList*    ml_create(QOVPool* pool);
ml_element* ml_add_entry(MapList* ml, ml_element* e);
ml_element* ml_add_number(MapList* ml, const char* key, double d);
ml_element* ml_add_string(MapList* ml, const char* key, const char* text);
ml_element* ml_add_varstring(MapList* ml, const char* key, const ml_varstring* v);
ml_element* ml_add_maplist(MapList* ml, const char* key, MapList* sub);
ml_element* ml_add_number_v(MapList* ml, const ml_varstring* key, double d);
ml_element* ml_add_string_v(MapList* ml, const ml_varstring* key, const char* text);
ml_element* ml_add_varstring_v(MapList* ml, const ml_varstring* key, const ml_varstring* v);
ml_element* ml_add_maplist_v(MapList* ml, const ml_varstring* key, MapList* sub);
ml_element* ml_get_entry_by_key(MapList* ml, const char* key);
ml_element* ml_get_entry_by_vkey(MapList* ml, const ml_varstring* key);
ml_element* ml_get_entry_by_index(MapList* ml, int32_t index);
int32_t     ml_get_size(const MapList* ml);
ml_element* ml_remove_entry(MapList* ml, ml_element* e);
QOVPool*    ml_get_poolh(const MapList* ml);
void        ml_free(MapList* ml);
void        ml_print(const MapList* ml);

/* ---- XML reading ---- */

/* Reader state of one parser. */
struct ml_reader {
    int64_t      depth;          /* list levels below the target that new elements go into */
    MapList*     target;         /* map list being filled */
    int32_t      pending;        /* 0 none, 1 string, 2 number */
    int32_t      startFlag;      /* flag byte of the last element start */
    void*        cleared[2];     /* cleared on reset */
    int32_t      varyingMode;    /* string elements become counted texts */
    XoFormatInfo* best;          /* the informat "BEST", looked up once (points at bestInfo) */
    XoFormatInfo bestInfo;       /* its catalogue entry */
    struct {
        int32_t     width;       /* 32 */
        const char* text;        /* number text */
        int64_t     length;      /* its bytes */
        double*     out;         /* the value read */
        int32_t     outSize;     /* 8 */
        void*       anchor;      /* host session anchor */
    } call;                      /* informat call block */
};

/* An XML-to-map-list parser. */
struct ml_xml_parser {
    QovexmlCharsFn  chars;       /* callback record read by the host parser: character data */
    void*           cleared3[3];
    QovexmlEndFn    end;         /* element end */
    QovexmlStartFn  start;       /* element start */
    void*           cleared[4];
    QovexmlParser*  parser;      /* the host parser */
    QovexmlExt*     xml;         /* the host XML extension */
    QOVJournal*     journal;     /* "TRNIOMXMLJRN" */
    QOVPool*        mlPool;      /* "MLUtils": keys, texts, nested map lists */
    QOVPool*        callerPool;  /* pool of this record and the reader state */
    ml_reader*      reader;      /* reader state */
    QovexmlParams   params;      /* encoding, its copy, and this record (the callbacks' context) */
};
static_assert(offsetof(ml_xml_parser, end) == 32);
static_assert(offsetof(ml_xml_parser, start) == 40);

ml_xml_parser* init_xml_parser_enc(QOVPool* pool, int32_t varyingMode, int32_t encoding);
ml_xml_parser* init_xml_parser(QOVPool* pool, int32_t varyingMode);
/* Parse one document (length <= 0: NUL-terminated) into ml (null: a new one); null on failure. */
MapList*       xml2ml(const char* text, int64_t length, MapList* ml, ml_xml_parser* p);
/* The same with a parser of its own that is gone again: results in ml's pool (_v: varying strings). */
MapList*       xml_to_ml(const char* text, int64_t length, MapList* ml);
MapList*       xml_to_ml_v(const char* text, int64_t length, MapList* ml);
void           reset_xml_parser(ml_xml_parser* p);
void           delete_xml_parser(ml_xml_parser* p);
QOVPool*       get_xml_parser_pool(const ml_xml_parser* p);

/* ---- typed readers: the value under key, or the default ---- */
void mlread_double(MapList* ml, const char* key, double* out, double dflt);
void mlread_long(MapList* ml, const char* key, int64_t* out, int64_t dflt);
void mlread_ulong(MapList* ml, const char* key, uint64_t* out, uint64_t dflt);
void mlread_int(MapList* ml, const char* key, int32_t* out, int32_t dflt);
void mlread_uint(MapList* ml, const char* key, uint32_t* out, uint32_t dflt);
void mlread_short(MapList* ml, const char* key, int16_t* out, int16_t dflt);
void mlread_ushort(MapList* ml, const char* key, uint16_t* out, uint16_t dflt);
void mlread_flag(MapList* ml, const char* key, uint8_t* out, uint8_t dflt);
void mlread_boolean(MapList* ml, const char* key, int32_t* out, int32_t dflt);
void mlread_string(MapList* ml, const char* key, const char** out, const char* dflt);
void mlread_char(MapList* ml, const char* key, char* out, char dflt);

}  // extern "C"
