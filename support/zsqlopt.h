/*
** Database option queries of the procedure libraries: one LIBNAME or
** data-set option of an open table, by number or by generic code through
** the engine table, its text with fallbacks, a dump of every option, and
** three getters of host system options. Callers: the connection
** information of the data bridge and the client procedure.
*/
#pragma once

#include <cstdint>

#include "qov/sup.h"
#include "qov/tables.h"

extern "C" {

/* Bits of an option request word; bits 0-19 hold the option number or a generic code. */
inline constexpr int32_t ZSQLOPT_NUMBER   = 0x000FFFFF;  /* option number or generic code 1001-1007 */
inline constexpr int32_t ZSQLOPT_DSO      = 0x00100000;  /* a data-set option */
inline constexpr int32_t ZSQLOPT_LIB      = 0x00200000;  /* a LIBNAME option */
inline constexpr int32_t ZSQLOPT_ENGINE   = 0x00400000;  /* the engine-specific array (else the portable one) */
inline constexpr int32_t ZSQLOPT_USERSET  = 0x00800000;  /* answer only when the user set it */
inline constexpr int32_t ZSQLOPT_TEXT     = 0x01000000;  /* a text value is wanted */
inline constexpr int32_t ZSQLOPT_INTEGER  = 0x02000000;  /* an integer value is wanted */

/* Results of zsqloption. */
inline constexpr int32_t ZSQLOPT_NONE     = 0;           /* not available */
inline constexpr int32_t ZSQLOPT_DEFAULT  = 1;           /* set by default */
inline constexpr int32_t ZSQLOPT_BYUSER   = 2;           /* set by the user */

/* Option types of an entry (XoOption.type). */
inline constexpr int64_t ZSQLOPT_T_TEXT   = 2;
inline constexpr int64_t ZSQLOPT_T_TEXT2  = 3;
inline constexpr int64_t ZSQLOPT_T_INT    = 4;
inline constexpr int64_t ZSQLOPT_T_INT2   = -2;
inline constexpr int64_t ZSQLOPT_T_YESNO  = -1;

/* Value record of a text or yes/no option. */
struct ZsqlTextValue {
    int32_t     length;       /* 0: characters of the value */
    int32_t     reserved;     /* 4 */
    const char* text;         /* 8: the characters (not NUL-terminated) */
};

/* One row of the engine table (48 bytes). */
struct ZsqlEngineRow {
    char    engine[8];        /* engine name, blank-padded */
    int32_t code1001;         /* option number of generic code 1001 */
    int32_t code1006;         /* of 1006 */
    int32_t code1004;         /* of 1004 */
    int32_t code1002;         /* of 1002 */
    int32_t code1003Lib;      /* of 1003 in a LIBNAME request */
    int32_t code1003Dso;      /* of 1003 in a data-set request */
    int32_t libCount;         /* entries of the engine-specific LIBNAME array */
    int32_t dsoCount;         /* entries of the engine-specific data-set array */
    int32_t code1005;         /* of 1005 (-1: none) */
    int32_t code1007;         /* of 1007 (-1: none) */
};
static_assert(sizeof(ZsqlEngineRow) == 48);

extern const ZsqlEngineRow zsql_optidxs[10];

/*
** One option of open table t by request word. Returns ZSQLOPT_NONE,
** ZSQLOPT_DEFAULT or ZSQLOPT_BYUSER; *entry (optional) receives the entry
** only when its type fits the request, else null. Failures write a line to
** the host debug log and give ZSQLOPT_NONE.
*/
int32_t zsqloption(XoTable* t, int32_t request, XoOption** entry);
/* As zsqloption for an engine name given by the caller (8 characters, blank-padded). */
int32_t zsqloptionEngine(XoTable* t, const char* engine, int32_t request, XoOption** entry);
/* zsqloption's result; *value receives the entry's value record, or null. */
int32_t zsqloptval(XoTable* t, int32_t request, void** value);
/* The integer value of the option (request word with ZSQLOPT_INTEGER), or dflt when it has none. */
int32_t zsqlopti(XoTable* t, int32_t request, int32_t dflt);

/* Codes of zsqloptp beyond a request word. */
inline constexpr int32_t ZSQLOPT_SQLGEN   = 1000;        /* the SQL generation mode */
inline constexpr int32_t ZSQLOPT_RESULT_MODE = 3;        /* result of code 1000 */

/*
** Text of an option with fallbacks. *text and *len first receive dflt
** (NUL-terminated, may be null). Code 1000 gives the SQL generation mode
** ("NONE", "DBMS", "DBMUST", "ALL") and 3; 1003 falls back to the LIBNAME
** option of 1003 and then to the chain of 1002; 1002 falls back to 1001;
** any other code is a request word for a text option. A value found only
** through 1002 or 1001 gives 1. With mem the text is copied into a new
** NUL-terminated block of mem (null when that fails); without it *text
** points at the host's characters.
*/
int32_t zsqloptp(XoTable* t, int32_t code, QovsHostPool* mem, const char** text, int32_t* len,
                 const char* dflt);
int32_t zsqloptpEngine(XoTable* t, const char* engine, int32_t code, QovsHostPool* mem,
                       const char** text, int32_t* len, const char* dflt);

/*
** Prints every LIBNAME and data-set option of t to the host log. Values of
** password options (an alias containing PW or PASSWORD) are masked.
*/
void zsqloptdump(XoTable* t);
void zsqloptdumpEngine(XoTable* t, const char* engine);

/*
** Host character system option number into buf (bufLen bytes, blank-padded;
** a negative bufLen means -bufLen - 1 bytes and a NUL after the value).
** A failing lookup is printed; a negative status moves dflt (or "") in.
** Returns the value's length.
*/
int32_t zyxuoptc(int32_t number, char* buf, int32_t bufLen, const char* dflt);
/* Numeric system option number, dflt when the lookup fails. */
double  zyxuoptd(int32_t number, double dflt);
/* Pointer-sized system option number, dflt when the lookup fails. */
int64_t zyxuoptm(int32_t number, int64_t dflt);

}  // extern "C"
