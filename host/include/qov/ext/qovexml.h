/*
** qovexml, the host's XML reader, loaded by name ("qovexml"): a parser
** made from a parameter block, a journal and a name, that runs over one
** document and calls the caller's element-start, character-data and
** element-end routines. Used by the map-list reader of the method store.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* One attribute of an element start (32 bytes). */
struct QovexmlAttr {
    const char* name;       /* 0: attribute name (UTF-8, not NUL-terminated) */
    int64_t     nameLen;    /* 8: bytes */
    const char* value;      /* 16: value, entities resolved */
    int64_t     valueLen;   /* 24: bytes */
};
static_assert(sizeof(QovexmlAttr) == 32);

/*
** Element start. ctx is the callback record named by the parameter block,
** user the value given to parse. name is the element's name (6th), flag
** (8th) is 1 for an empty element written as <name .../>, for which no end
** call follows, else 0; depth (9th) counts the open elements around this
** one. Arguments 3 to 5 and 10 are 0. A non-zero status stops the parse.
*/
typedef QovStatus (*QovexmlStartFn)(void* ctx, void* user, void* r3, int64_t r4, void* r5,
                                    const char* name, int64_t nameLen, uint8_t flag, int64_t depth,
                                    void* r10, int64_t attrCount, const QovexmlAttr* attrs);
/*
** Character data of an element: everything between two markup events in
** one call (CDATA sections, entities and buffer boundaries joined).
*/
typedef QovStatus (*QovexmlCharsFn)(void* ctx, const char* text, int64_t len);
/* Element end (not called for an empty element). */
typedef QovStatus (*QovexmlEndFn)(void* ctx, void* user, const char* name, int64_t nameLen);

/*
** The caller's callback record: the parser calls through the words at 0,
** 32 and 40 of the record the parameter block names; the words between
** are the caller's.
*/
struct QovexmlCallbacks {
    QovexmlCharsFn chars;   /* 0 */
    void*          own[3];  /* 8: the caller's */
    QovexmlEndFn   end;     /* 32 */
    QovexmlStartFn start;   /* 40 */
};
static_assert(offsetof(QovexmlCallbacks, end) == 32);
static_assert(offsetof(QovexmlCallbacks, start) == 40);

/*
** Parameter block (24 bytes): the document encoding (a QovEncoding; 0 or
** one expat cannot read: the document's own declaration, UTF-8 when it
** has none), its copy, and the callback record (first argument of every
** callback).
*/
struct QovexmlParams {
    int64_t encoding;            /* 0 */
    int64_t encodingCopy;        /* 8: the same value */
    QovexmlCallbacks* callbacks; /* 16 */
};
static_assert(sizeof(QovexmlParams) == 24);

struct QovexmlParser;

/* Parse error: the document is not well-formed XML (the journal tells where). */
inline constexpr QovStatus QOVEXML_S_SYNTAX = 0x803FC0E1u;

struct QovexmlExt {
    ExtensionRec base;                                                 /* 0: tag "nevo", versions 1.0.0 */
    /* A parser named name (wide, NUL-terminated); failures are written to j (may be null). */
    QovStatus (*create)(QovexmlExt* x, const QovexmlParams* p, QOVJournal* j, const QOVChar* name,
                        QovexmlParser** out);                          /* 80 */
    /*
    ** Parse len bytes of text (len 0 or less: NUL-terminated). final 1
    ** ends the document; 0 lets a later call go on with it. user is handed
    ** to the start and end callbacks. A callback's non-zero status stops
    ** the parse and is returned; a malformed document gives QOVEXML_S_SYNTAX.
    */
    QovStatus (*parse)(QovexmlParser* p, const char* text, int64_t len, int32_t final,
                       void* user);                                    /* 88 */
    /* Ready for a new document, with the parameter block p (null: the one of create). */
    QovStatus (*reset)(QovexmlParser* p, const QovexmlParams* p2);     /* 96 */
    QovStatus (*release)(QovexmlParser* p);                            /* 104: null is accepted */
};
static_assert(offsetof(QovexmlExt, create) == 80);
static_assert(offsetof(QovexmlExt, release) == 104);

}  // extern "C"
