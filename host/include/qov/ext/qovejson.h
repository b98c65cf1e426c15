/*
** qovejson, the host's JSON service, loaded by name ("qovejson"): the
** extension record makes writers and parsers. A writer builds one
** document token by token through its operation table and keeps the text
** in the pool named at creation, so that the text outlives the writer. A
** parser reads one document and hands each of its events to the caller's
** callbacks, numbers as their text. Used by the analytics-server export.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* Statuses of the service. */
inline constexpr QovStatus QOVEJSON_S_ORDER = 0x803FC8A1u;     /* a token where it cannot stand */
inline constexpr QovStatus QOVEJSON_S_NOTFINITE = 0x803FC8A2u; /* a real that JSON cannot hold (NaN, infinity) */
inline constexpr QovStatus QOVEJSON_S_ENCODING = 0x803FC8A3u;  /* a text that is not UTF-8 */
inline constexpr QovStatus QOVEJSON_S_DEPTH = 0x803FC8A4u;     /* containers nested deeper than 512 */
inline constexpr QovStatus QOVEJSON_S_NOMEM = 0x803FC8A5u;     /* no memory in the document's pool */
inline constexpr QovStatus QOVEJSON_S_SYNTAX = 0x803FC8A6u;    /* a text that is not one JSON document */
/* A parser has read part of its text and wants to be called again (also a callback's "go on"). */
inline constexpr QovStatus QOVEJSON_S_CONTINUE = 0x85FFC81Bu;

/* Codes of the open and literal operations. */
inline constexpr int32_t QOVEJSON_OBJECT = 1;
inline constexpr int32_t QOVEJSON_ARRAY = 2;
inline constexpr int32_t QOVEJSON_TRUE = 4;
inline constexpr int32_t QOVEJSON_FALSE = 8;

/* The deepest nesting of containers a writer takes. */
inline constexpr int32_t QOVEJSON_MAX_DEPTH = 512;

/*
** The creation record of a writer or a parser (56 bytes). A writer is
** made with mode 20; the text lives in pool (required), failures go to
** journal (may be null). The reader state is a parser's.
*/
struct QovejsonCreate {
    int32_t mode;        /* 0: 20 for a writer, 0 for a parser */
    int32_t version;     /* 4: 20 */
    uint64_t zero;       /* 8: 0 */
    QOVPool* pool;       /* 16: the document's pool */
    QOVJournal* journal; /* 24 */
    void* readerState;   /* 32: a parser's callback state; 0 for a writer */
    void* reserved[2];   /* 40: 0 */
};
static_assert(sizeof(QovejsonCreate) == 56);
static_assert(offsetof(QovejsonCreate, pool) == 16);
static_assert(offsetof(QovejsonCreate, journal) == 24);

struct QovejsonWriter;

/*
** A writer's operation table, in this order. Inside an object a string
** stands for the member name when a name is due, and the next token is
** its value; any other token where a name is due is QOVEJSON_S_ORDER, as
** is a token after the document is complete or a close with nothing open.
** Strings are escaped as RFC 8259 asks; a text that is not UTF-8 fails.
** A real is written as the shortest text that reads back to the same
** double (the precision asked for is a lower bound on what is kept).
*/
struct QovejsonWriterOps {
    QovStatus (*destroy)(QovejsonWriter* w);               /* 0: the text stays in the pool */
    QovStatus (*open)(QovejsonWriter* w, int32_t kind);    /* 8: QOVEJSON_OBJECT or _ARRAY */
    QovStatus (*close)(QovejsonWriter* w, int32_t zero);   /* 16: the innermost container */
    QovStatus (*null)(QovejsonWriter* w, int32_t zero);    /* 24 */
    QovStatus (*literal)(QovejsonWriter* w, int32_t code); /* 32: QOVEJSON_TRUE or _FALSE */
    QovStatus (*real)(QovejsonWriter* w, int32_t precision, int32_t zero1, int32_t zero2, double v); /* 40 */
    QovStatus (*string)(QovejsonWriter* w, const char* text, int64_t len, int32_t zero);             /* 48 */
    /* 56: the text so far (not terminated in its length, NUL after it), valid until the next token. */
    QovStatus (*getText)(QovejsonWriter* w, const char** text, int64_t* len);
    QovStatus (*integer)(QovejsonWriter* w, int64_t v, int32_t zero); /* 64 */
};
static_assert(offsetof(QovejsonWriterOps, integer) == 64);

/* A writer: its operation table first. */
struct QovejsonWriter {
    const QovejsonWriterOps* ops;
};

/*
** The callbacks of a parser, the first member of the caller's reader state
** (QovejsonCreate.readerState): each gets that state first. A callback
** answers 0 or QOVEJSON_S_CONTINUE to accept its event; any other status
** ends the parse with that status. Texts are not terminated and live only
** for the call; a string may hold NUL bytes (escaped as \u0000).
*/
struct QovejsonCallbacks {
    QovStatus (*arrayStart)(void* state);
    QovStatus (*arrayEnd)(void* state);
    QovStatus (*objectStart)(void* state);
    QovStatus (*objectEnd)(void* state);
    QovStatus (*null)(void* state);
    QovStatus (*boolean)(void* state, int32_t value); /* 1 true, 0 false */
    /* kind QOVEJSON_NUM_INTEGER for a number without fraction or exponent, else QOVEJSON_NUM_REAL */
    QovStatus (*number)(void* state, const char* text, int64_t len, int32_t kind);
    /* name 1 for a member name, 0 for a string value */
    QovStatus (*string)(void* state, const char* text, int64_t len, int32_t name);
};
static_assert(offsetof(QovejsonCallbacks, string) == 56);

inline constexpr int32_t QOVEJSON_NUM_INTEGER = 3;
inline constexpr int32_t QOVEJSON_NUM_REAL = 4;

struct QovejsonParser;

/*
** A parser's operation table. parse reads the whole text (which needs no
** terminator) in one call and answers 0 once the document is read, a
** callback's refusal, or QOVEJSON_S_SYNTAX for a text that is not one
** well-formed UTF-8 JSON document (the events before the fault have been
** delivered). Each call reads its text from the start. Nesting is bounded
** only by memory: the parser keeps its stack on the heap, never on the
** call stack.
*/
struct QovejsonParserOps {
    QovStatus (*destroy)(QovejsonParser* p);
    QovStatus (*parse)(QovejsonParser* p, const char* text, int64_t len, int32_t final);
};

struct QovejsonParser {
    const QovejsonParserOps* ops;
};

struct QovejsonExt {
    ExtensionRec base; /* 0: tag "nevo", versions 1.0.0 */
    /* 80: releases the record (as base.release). */
    QovStatus (*release)(QovejsonExt* x);
    /* 88: a parser for the record (mode 0, a reader state); null on a bad record or without memory. */
    QovejsonParser* (*createParser)(QovejsonExt* x, const QovejsonCreate* c, QOVJournal* j);
    /* 96: a writer for the record (mode 20, a pool); null on a bad record or without memory. */
    QovejsonWriter* (*createWriter)(QovejsonExt* x, const QovejsonCreate* c, QOVJournal* j);
};
static_assert(offsetof(QovejsonExt, release) == 80);
static_assert(offsetof(QovejsonExt, createWriter) == 96);

}  // extern "C"
