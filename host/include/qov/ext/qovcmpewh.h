/*
** qovcmpewh, the host's WHERE compiler for position filters and query
** clauses, loaded by name ("qovcmpewh"). An expression is made with a
** resolver that places each variable in the caller's row; its text is set,
** parsed and prepared once, then evaluated on any number of rows. The
** language is the host's one WHERE language (host/expr/expr.h).
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* The extension's own statuses; 0 is success. */
inline constexpr int32_t QOVCMPEWH_S_SYNTAX    = -1;  /* the text does not parse */
inline constexpr int32_t QOVCMPEWH_S_NOVAR     = -2;  /* the resolver knows no variable of that name */
inline constexpr int32_t QOVCMPEWH_S_TYPE      = -3;  /* operands of the wrong type, or a declaration the resolver contradicts */
inline constexpr int32_t QOVCMPEWH_S_NOMEM     = -4;  /* memory could not be allocated */
inline constexpr int32_t QOVCMPEWH_S_BADARG    = -5;  /* null argument, unknown code, bad variable description */
inline constexpr int32_t QOVCMPEWH_S_STATE     = -6;  /* prepare before a successful parse */

/* Codes of a declaration: the type and the use of the name. */
inline constexpr int32_t QOVCMPEWH_DECL_CHAR     = 99;   /* 'c': a character variable */
inline constexpr int32_t QOVCMPEWH_DECL_NUMERIC  = 110;  /* 'n': a numeric variable */
inline constexpr int32_t QOVCMPEWH_DECL_VARIABLE = 118;  /* 'v': the name is a variable of the row */

/* Types of a variable description. */
inline constexpr int32_t QOVCMPEWH_NUMERIC = 1;  /* 8-byte double, every bit pattern kept */
inline constexpr int32_t QOVCMPEWH_CHAR    = 2;  /* fixed width, blank-padded */

/* Where a variable sits in the row the caller evaluates. */
struct QovcmpewhVar {
    int64_t offset;    /* 0: byte offset in the row */
    int32_t length;    /* 8: width; 8 for numbers, 1..32767 for texts */
    int32_t type;      /* 12: QOVCMPEWH_NUMERIC or QOVCMPEWH_CHAR */
};
static_assert(sizeof(QovcmpewhVar) == 16);

/*
** The resolver: fills *out for name[0..len) and gives 0, or nonzero when
** no variable has the name. Called by prepare once per distinct name of
** the text (names differing only in ASCII case are one name).
*/
typedef int32_t (*QovcmpewhResolver)(void* ctx, const char* name, int32_t len, QovcmpewhVar* out);

struct QovcmpewhExpr;

/* The declaration sub-object of an expression. */
struct QovcmpewhDecl {
    /*
    ** Declare name[0..len) with a type code (99 character, 110 numeric)
    ** and a use code (118 variable). The resolver still places the name; a
    ** resolver type that contradicts the declaration fails prepare with
    ** QOVCMPEWH_S_TYPE. A declaration drops a prepared program until the
    ** next prepare. 0, or QOVCMPEWH_S_BADARG for a bad code or name.
    */
    int32_t (*declare)(QovcmpewhExpr* e, const char* name, int32_t len, int32_t typeCode,
                       int32_t useCode);                               /* 0 */
};

/*
** An expression. Used by one thread at a time. setText appends to the
** text (texts set one after another are joined with a blank). parse
** appends its own text when one is given, then parses the whole text;
** prepare resolves every name and builds the program; evaluate gives 1 in
** its low byte when the row satisfies the prepared expression, else 0 (0
** as well before a successful prepare). Failures are written to the
** expression's journal with the column of the offending token.
*/
struct QovcmpewhExpr {
    uint32_t tag;                                                      /* 0: 'cmpx' */
    uint32_t reserved;
    QovcmpewhDecl* decl;                                               /* 8: declaration sub-object */
    int32_t (*setText)(QovcmpewhExpr* e, const char* text, int32_t len, int32_t flags);  /* 16: flags 0 */
    int32_t (*parse)(QovcmpewhExpr* e, const char* text, int32_t len, int32_t flags);    /* 24: text may be null; flags 0 */
    int32_t (*prepare)(QovcmpewhExpr* e);                              /* 32 */
    int32_t (*evaluate)(QovcmpewhExpr* e, const void* row, int32_t flags); /* 40: flags 0 */
    int32_t lastStatus;                                                /* 48: status of the last failed step, else 0 */
    int32_t errorColumn;                                               /* 52: its 1-based column in the text, 0 when none */
};
static_assert(offsetof(QovcmpewhExpr, decl) == 8);
static_assert(offsetof(QovcmpewhExpr, setText) == 16);
static_assert(offsetof(QovcmpewhExpr, parse) == 24);
static_assert(offsetof(QovcmpewhExpr, prepare) == 32);
static_assert(offsetof(QovcmpewhExpr, evaluate) == 40);
static_assert(offsetof(QovcmpewhExpr, lastStatus) == 48);

/* The record. */
struct QovcmpewhExt {
    ExtensionRec base;                                                 /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** A new expression: journal for its failures (may be null), mode 1,
    ** the resolver and its context, the encoding number of the texts.
    ** Null for a null resolver, another mode, or no memory.
    */
    QovcmpewhExpr* (*create)(QovcmpewhExt* x, QOVJournal* j, int32_t mode,
                             QovcmpewhResolver resolve, void* ctx, int32_t encoding); /* 80 */
    /* Destroys an expression of this extension; 0, or QOVCMPEWH_S_BADARG for null. */
    int32_t (*destroyExpr)(QovcmpewhExt* x, QovcmpewhExpr* e);         /* 88 */
};
static_assert(offsetof(QovcmpewhExt, create) == 80);
static_assert(offsetof(QovcmpewhExt, destroyExpr) == 88);

}  // extern "C"
