/*
** qovewh, the host's WHERE evaluator for rows of stored and CSV tables,
** loaded by name ("qovewh"). An evaluator compiles a clause, has every
** variable placed by the caller's resolver (which fills a descriptor per
** variable), then tests rows or WHERE buffers in place. The language is
** the host's one WHERE language (host/expr/expr.h).
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* The extension's own statuses; the resolver's nonzero answers pass through resolve. */
inline constexpr int32_t QOVEWH_S_SYNTAX = -1;  /* the clause does not parse */
inline constexpr int32_t QOVEWH_S_TYPE   = -3;  /* operands of the wrong type */
inline constexpr int32_t QOVEWH_S_NOMEM  = -4;  /* memory could not be allocated */
inline constexpr int32_t QOVEWH_S_BADARG = -5;  /* null argument or a descriptor filled badly */
inline constexpr int32_t QOVEWH_S_STATE  = -6;  /* resolve before a successful compile */

/* Answers of a resolver. */
inline constexpr int32_t QOVEWH_RESOLVED  = 0;  /* descriptor filled */
inline constexpr int32_t QOVEWH_NOTVAR    = 1;  /* not a variable */
inline constexpr int32_t QOVEWH_NOCOLUMN  = 4;  /* no column of that name */

inline constexpr uint32_t QOVEWH_OPT_CALLER = 0x10000u;  /* flag every caller sets */
inline constexpr int16_t  QOVEWH_KIND_VARIABLE = 1;      /* descriptor kind of a variable */

/* The in-memory option record: the word INMEMORY in 4-byte characters, a table and its length. */
struct QovewhInMemory {
    uint32_t    word[8];        /* 0: 'I','N','M','E','M','O','R','Y' */
    const void* table;          /* 32: the in-memory table */
    int32_t     length;         /* 40: its length in bytes */
    int32_t     reserved;
};
static_assert(sizeof(QovewhInMemory) == 48);

/* Evaluator options (48 bytes, zero-filled by the caller). */
struct QovewhOptions {
    uint32_t        flags;        /* 0: QOVEWH_OPT_CALLER */
    int32_t         reserved4;
    int64_t         optionValue;  /* 8: the caller's option value, kept as given */
    int32_t         encoding;     /* 16: encoding number of the table's names */
    int32_t         reserved20;
    QovewhInMemory* inMemory;     /* 24: in-memory option record, or null */
    uint8_t         reserved32[16];
};
static_assert(offsetof(QovewhOptions, optionValue) == 8);
static_assert(offsetof(QovewhOptions, encoding) == 16);
static_assert(offsetof(QovewhOptions, inMemory) == 24);
static_assert(sizeof(QovewhOptions) == 48);

/*
** The descriptor of one variable of the clause. The evaluator fills kind,
** name and nameLength; the resolver fills signedLength (the width for a
** character column, minus 8 for a numeric one), column, valueLength and
** valueOffset (where the value lies in the row or WHERE buffer).
*/
struct QovewhVar {
    int16_t     kind;           /* 0: QOVEWH_KIND_VARIABLE */
    int16_t     signedLength;   /* 2: > 0 character width, < 0 numeric */
    int32_t     reserved4;
    const char* name;           /* 8: the name as written in the clause, in the table's encoding */
    int16_t     nameLength;     /* 16: its length in bytes */
    int16_t     reserved18;
    int32_t     column;         /* 20: column number the resolver found */
    int16_t     valueLength;    /* 24: bytes of the value */
    int16_t     reserved26[3];
    int64_t     valueOffset;    /* 32: offset of the value */
};
static_assert(offsetof(QovewhVar, signedLength) == 2);
static_assert(offsetof(QovewhVar, name) == 8);
static_assert(offsetof(QovewhVar, nameLength) == 16);
static_assert(offsetof(QovewhVar, column) == 20);
static_assert(offsetof(QovewhVar, valueLength) == 24);
static_assert(offsetof(QovewhVar, valueOffset) == 32);
static_assert(sizeof(QovewhVar) == 40);

/* The resolver: (context, descriptor) -> QOVEWH_RESOLVED, QOVEWH_NOTVAR or QOVEWH_NOCOLUMN. */
typedef int32_t (*QovewhResolver)(void* ctx, QovewhVar* var);

struct QovewhEval;

/* The record. An evaluator is used by one thread at a time. */
struct QovewhExt {
    ExtensionRec base;                                                 /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** A new evaluator with the options (copied) and a journal for its
    ** failures (may be null). Null for null options, an in-memory record
    ** without the word INMEMORY, or no memory.
    */
    QovewhEval* (*create)(QovewhExt* x, const QovewhOptions* opt, QOVJournal* j);  /* 80 */
    /* Parse text[0..len); failures go to j (or the evaluator's journal) with their column. */
    int32_t (*compile)(QovewhEval* e, const char* text, int32_t len, QOVJournal* j); /* 88 */
    /*
    ** Call the resolver once per distinct variable name of the compiled
    ** clause, in order of first use, and build the row test. The first
    ** nonzero resolver answer is the result; QOVEWH_S_TYPE or
    ** QOVEWH_S_BADARG for the evaluator's own refusals.
    */
    int32_t (*resolve)(QovewhEval* e, QOVJournal* j, QovewhResolver resolver, void* ctx); /* 96 */
    /* Nonzero when the row (or WHERE buffer) passes; 0 otherwise and before a successful resolve. */
    int32_t (*test)(QovewhEval* e, const void* row);                  /* 104 */
    /* Destroys the evaluator; 0, or QOVEWH_S_BADARG for null. */
    int32_t (*destroyEval)(QovewhEval* e);                            /* 112 */
};
static_assert(offsetof(QovewhExt, create) == 80);
static_assert(offsetof(QovewhExt, compile) == 88);
static_assert(offsetof(QovewhExt, resolve) == 96);
static_assert(offsetof(QovewhExt, test) == 104);
static_assert(offsetof(QovewhExt, destroyEval) == 112);

}  // extern "C"
