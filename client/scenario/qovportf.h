/*
** Position filters: a WHERE-like expression over a position's variables,
** evaluated on one position row at a time. The host's WHERE compiler
** (qovcmpewh) parses and evaluates the expression; this module tells it
** where each variable sits in the row. The client applies the procedure's
** filter while it sends positions; every Captain builds the same filter
** from the texts the General broadcasts.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "qov/ext/qovcmpewh.h"
#include "qov/kernel.h"

extern "C" {

/* A filter; its memory is the caller's pool's, the module only empties it. */
struct PortfolioFilter {
    QovcmpewhExt*   extension;
    QovcmpewhExpr*  expression;   /* null until reset, and after clean */
    const NameInfo* variables;    /* the columns of a position row; the caller's */
    int32_t         varCount;
    QOVJournal*     journal;      /* or null */
    QOVCollator*    caseFolder;   /* of the caller's encoding, or null: the ASCII rule */
};

/*
** A filter with a fresh expression over vars: a new one (filter null),
** allocated from pool, or the given one with its expression replaced.
** Null when the filter cannot be allocated, the compiler cannot be loaded
** or the expression cannot be made.
*/
PortfolioFilter* portfReset(PortfolioFilter* filter, QOVPool* pool, QOVJournal* journal, int32_t encoding,
                            const NameInfo* vars, int32_t varCount);
/* Adds a text to the expression; the compiler's status. */
int32_t portfSetFilter(PortfolioFilter* filter, const char* text, int32_t length);
/* Parses and prepares the expression: 0, or the compiler's failure. */
int32_t portfParse(PortfolioFilter* filter);
/* 1 when the row satisfies the prepared expression, else 0. */
int32_t portfEvaluate(PortfolioFilter* filter, const void* row);
/* Releases the case folder, the expression and the compiler; the object stays. */
void portfClean(PortfolioFilter* filter);
/*
** The compiler's resolver: the first variable whose name has exactly len
** characters and equals name without regard to case. 0 and *out filled,
** or 1 (message 451 to the journal) for an unknown name.
*/
int32_t resolvePortfVar(void* filter, const char* name, int32_t len, QovcmpewhVar* out);

}  // extern "C"
