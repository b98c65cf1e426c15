/*
** Value groups: the export library's in-memory form of a JSON document,
** a tree of nodes in a caller's pool. A reader builds the tree from a
** text through the host's JSON service, a writer turns a tree back into a
** text, and builders add named arrays of typed values. The document's own
** object has no node: its members are the top-level nodes, chained as
** siblings, and a tree is handed around as the first of them.
*/
#pragma once

#include <cstdint>

#include "jsnwriter.h"
#include "qov/ext/qovejson.h"
#include "qov/extension.h"
#include "qov/kernel.h"
#include "qov/textsvc.h"

extern "C" {

/* Statuses of the reader and writer (beside JSN_S_BADTYPE and JSN_S_NOWRITER). */
inline constexpr QovStatus JSN_S_NOTALLOWED = 0x823FC801u; /* an event where it cannot stand, or no document */
inline constexpr QovStatus JSN_S_NOEXT = 0x823FC803u;      /* no JSON service record was given */
inline constexpr QovStatus JSN_S_NUMBER = 0x823FC804u;     /* an integer outside 64 bits, or a real outside a double */
inline constexpr QovStatus JSN_S_NOSERVICE = 0x803FC002u;  /* no parser, or no number service from the host */

/* The deepest nesting of objects and arrays a read takes, the document's own object included. */
inline constexpr int32_t JSN_READ_MAX_DEPTH = 512;

enum JsnGrpKind : int32_t {
    JSN_GRP_UNSET = -1,
    JSN_GRP_VALUE = 0,
    JSN_GRP_OBJECT = 1,
    JSN_GRP_ARRAY = 2,
};

/* One node, zero-filled from the pool; texts are NUL-terminated copies in the same pool. */
struct JsnModValGrp {
    char* name;               /* 0: the member name; null for array elements */
    int32_t kind;             /* 8: JsnGrpKind */
    JsnModValGrp* firstChild; /* 16: of an object or array */
    int32_t valueType;        /* 24: JsnValueType, -1 while not set */
    union {                   /* 32: by the value type */
        uint8_t b;            /* JSN_BOOL: 1 true */
        int32_t i;            /* JSN_INT32 */
        int64_t l;            /* JSN_INT64 */
        double d;             /* JSN_DOUBLE */
        char* s;              /* JSN_STRING */
    } value;
    JsnModValGrp* prev;   /* 40 */
    JsnModValGrp* next;   /* 48 */
    JsnModValGrp* parent; /* 56: null at the top level */
};
static_assert(sizeof(JsnModValGrp) == 64);

/* Read states. */
enum JsnReadStateCode : int32_t {
    JSN_RD_START = 0,
    JSN_RD_ARRAY_START = 1,
    JSN_RD_ARRAY_END = 2,
    JSN_RD_OBJECT_END = 3,
    JSN_RD_OBJECT_START = 4,
    JSN_RD_NAME = 5,
    JSN_RD_SCALAR = 6,
};

/* The state of one read: the parser calls the callbacks through its first member. */
struct JsnReadState {
    QovejsonCallbacks cb;
    JsnModValGrp* first; /* the first node made: the result */
    JsnModValGrp* current;
    int32_t state; /* JsnReadStateCode */
    int32_t depth;
    QOVJournal* journal;
    QOVPool* pool;
    const void* textService; /* the caller's, kept */
    QOVTextService* numbers; /* the language service's number conversions for the journal and that value */
};

/*
** A zero-filled node (kind and value type -1) under parent, after prev
** (which takes it as its next sibling); the parent's first child is not
** touched. 0 and the node; QOV_S_NOMEM and null without memory; 0 and
** null without a pool; 0 and nothing without an out pointer.
*/
QOV_EXPORT QovStatus InitJsnModValGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp* prev, JsnModValGrp** out);

/*
** Reads one document (an object) into a tree in pool. Numbers are read by
** the host language service's number conversions for journal and
** textService (JSN_S_NOSERVICE without them), in the C locale: an integer
** within 32 bits as JSN_INT32, else JSN_INT64;
** any other number as JSN_DOUBLE. Arrays stand only as member values and
** hold only scalars or only objects. 0, or the first failure; *out is the
** first node made in every case (a partial tree, or null).
*/
QOV_EXPORT QovStatus JsnToModValGroups(QOVPool* pool, QOVJournal* journal, const void* textService, QovejsonExt* ext,
                                       const char* text, int64_t len, JsnModValGrp** out);

/*
** Writes the tree from first as one document: the text in pool, NUL-
** terminated, *outLen counting the NUL. A node without a kind fails with
** JSN_S_NOTALLOWED. The service record stays the caller's.
*/
QOV_EXPORT QovStatus ModValGroupsToJsn(QOVPool* pool, QOVJournal* journal, const void* value, QovejsonExt* ext,
                                       JsnModValGrp* first, char** outText, int64_t* outLen);

/*
** Named arrays of count values under parent, after *prev: strings (NUL-
** terminated texts, copied), int32 values, doubles, boolean bytes. The
** array node goes to *out and *prev (so that the next member chains on)
** and becomes the parent's first child when it has none. A count of 0
** makes nothing: *out is null and *prev stays, so the chain is not cut.
*/
QOV_EXPORT QovStatus StrValueArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name,
                                         int32_t count, const char* const* values, JsnModValGrp** out);
QOV_EXPORT QovStatus IntValueArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name,
                                         int32_t count, const int32_t* values, JsnModValGrp** out);
QOV_EXPORT QovStatus DblValueArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name,
                                         int32_t count, const double* values, JsnModValGrp** out);
QOV_EXPORT QovStatus BoolValueArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name,
                                          int32_t count, const uint8_t* values, JsnModValGrp** out);
/* An empty named array, linked as above. */
QOV_EXPORT QovStatus EmptyArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name,
                                      JsnModValGrp** out);

/* The reader's callbacks (the state first). */
QOV_EXPORT QovStatus crJsnCBArrayStart(void* state);
QOV_EXPORT QovStatus crJsnCBArrayEnd(void* state);
QOV_EXPORT QovStatus crJsnCBObjectStart(void* state);
QOV_EXPORT QovStatus crJsnCBObjectEnd(void* state);
QOV_EXPORT QovStatus crJsnCBNull(void* state);
QOV_EXPORT QovStatus crJsnCBBoolean(void* state, int32_t value);
QOV_EXPORT QovStatus crJsnCBNumber(void* state, const char* text, int64_t len, int32_t kind);
QOV_EXPORT QovStatus crJsnCBString(void* state, const char* text, int64_t len, int32_t name);

}  // extern "C"
