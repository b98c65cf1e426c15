/*
** The host's one expression engine: WHERE clauses of host tables, the
** position filters and query clauses of qovcmpewh, and the HDFS row tests
** of qovewh. A clause is parsed once into a tree, bound to the columns of a
** row (names resolved to offsets and types), and compiled to a postfix
** program that tests rows without allocating and without looking up names.
**
** The language (the expression subset of the method language):
**   operators, loosest first: OR |; AND &; NOT ^ ~ !; comparisons EQ =,
**   NE ^= ~= != <>, LT <, LE <=, GT >, GE >= and [NOT] IN (constants, commas
**   optional); + -; * /; unary - +; ** (right to left, -2**2 is -4);
**   UPCASE(text); names of columns (letters, digits, _ and #, dotted parts);
**   numbers 12 .5 1e-4; missing values . ._ .A-.Z; texts in single or
**   double quotes, a backslash takes the next byte as it is, a doubled
**   quote is one quote.
**   Missing values sort below every number, ._ < . < .A < ... < .Z, and
**   compare equal only to the same pattern; arithmetic with a missing
**   operand gives that operand, a result that is no finite number gives .;
**   texts compare with the shorter padded by blanks; a condition is true
**   when it is neither 0 nor missing (a text: when it is not blank).
*/
#pragma once

#include <cstddef>
#include <cstdint>

namespace qovx {

/* Statuses of the engine; the callers map them to their own families. */
inline constexpr int32_t XPR_OK        = 0;
inline constexpr int32_t XPR_S_SYNTAX  = 1;   /* the text does not parse */
inline constexpr int32_t XPR_S_NOCOL   = 2;   /* a name is no column of the row */
inline constexpr int32_t XPR_S_TYPE    = 3;   /* operands of the wrong type (text with number) */
inline constexpr int32_t XPR_S_NOMEM   = 4;   /* memory could not be allocated */
inline constexpr int32_t XPR_S_BADARG  = 5;   /* null or out-of-range argument, bad column */

/* Column types, as the resolvers give them. */
inline constexpr int32_t XPR_NUMERIC = 1;     /* 8-byte double, every bit pattern kept */
inline constexpr int32_t XPR_CHAR    = 2;     /* fixed width, blank-padded */

inline constexpr int32_t XPR_MAX_DEPTH  = 200;     /* deeper nesting is refused, not recursed */
inline constexpr int32_t XPR_MAX_TEXT   = 1 << 20; /* longest clause text in bytes */
inline constexpr int32_t XPR_MAX_CHAR   = 32767;   /* widest character column */

/* Where a failure was found and what it is. */
struct XprError {
    int32_t status;          /* XPR_S_* or XPR_OK */
    int32_t column;          /* 1-based byte column of the offending token; 0 when none */
    char    message[200];    /* NUL-terminated text, e.g. "unknown column FOO at column 3" */
};

/* A column of the row as a resolver describes it. */
struct XprColumn {
    int64_t offset;          /* byte offset of the value in the row */
    int32_t length;          /* width: 8 for numbers, 1..32767 for texts */
    int32_t type;            /* XPR_NUMERIC or XPR_CHAR */
};

/*
** Gives the column of name[0..len) in *out and 0, or nonzero when the row
** has no such column. Called once per distinct name of a clause (names
** that differ only in ASCII case are one name), in order of first use.
*/
typedef int32_t (*XprResolver)(void* ctx, const char* name, int32_t len, XprColumn* out);

struct XprTree;      /* a parsed clause, independent of any row */
struct XprProgram;   /* a clause bound to one row layout */

/*
** Parse text[0..len). XPR_OK and *out, or XPR_S_SYNTAX / XPR_S_NOMEM with
** err filled and *out null. err may be null.
*/
int32_t xprParse(const char* text, size_t len, XprTree** out, XprError* err);

/*
** Bind a parsed clause: every distinct name is resolved once, operand types
** are checked, and the postfix program is built. XPR_S_NOCOL for a name the
** resolver refuses, XPR_S_TYPE for mismatched operands, XPR_S_BADARG for a
** column the resolver describes badly (negative offset, width out of range,
** numeric width other than 8, unknown type). The tree stays the caller's.
*/
int32_t xprBind(const XprTree* tree, XprResolver resolve, void* ctx, XprProgram** out,
                XprError* err);

/*
** 1 when the row satisfies the clause, else 0 (0 for a null program or
** row). The row must hold every bound column. A program is used by one
** thread at a time (it owns the scratch of upcase).
*/
int32_t xprTest(XprProgram* prog, const uint8_t* row);

/* Number of distinct names in a parsed clause, and the i-th of them. */
int32_t xprNameCount(const XprTree* tree);
const char* xprName(const XprTree* tree, int32_t i, int32_t* len);

void xprFreeTree(XprTree* tree);
void xprFreeProgram(XprProgram* prog);

/* Three-way order of two numbers: missing values below every number, ._ < . < .A < ... < .Z. */
int32_t xprCompareNumbers(double a, double b);

}  // namespace qovx
