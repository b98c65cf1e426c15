/*
** The build selection of the calendar sources. Every source is compiled
** twice: with TAVREL_CALENDAR_NARROW for the narrow build (char texts,
** NarrowIntervalDesc, z/custom names, namespace caln) and without it for
** the wide build (QOVChar texts, IntervalDesc, qovz/qovcustom, calw).
** Helpers that carry a wide name but are no export of the narrow build
** have C linkage only in the wide build (ZCAL_XW).
*/
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "calendar.h"

#ifdef TAVREL_CALENDAR_NARROW
#define ZCAL_NS caln
#define ZCAL(x) z##x
#define ZCUST(x) custom##x
#define ZCAL_XW
#define ZCAL_IS_WIDE 0
typedef char CalChar;
typedef NarrowIntervalDesc CalDesc;
#else
#define ZCAL_NS calw
#define ZCAL(x) qovz##x
#define ZCUST(x) qovcustom##x
#define ZCAL_XW extern "C"
#define ZCAL_IS_WIDE 1
typedef QOVChar CalChar;
typedef IntervalDesc CalDesc;
#endif

namespace ZCAL_NS {

/* ------------------------------------------------------- Constants */

inline constexpr int64_t ZCAL_FIRST_DAY = -138061;        /* 1 January 1582 */
inline constexpr int64_t ZCAL_LAST_DAY  = 6589335;        /* 31 December 20000 */
inline constexpr double  ZCAL_FUZZ      = 1e-12;          /* added before floor in INTNX */
inline constexpr double  ZCAL_MAX_N     = 9007199254740992.0; /* 2^53 */
inline constexpr int64_t ZCAL_GUARD     = 9007199248151657;   /* 2^53 - 6589335 */
inline constexpr double  ZCAL_BOUND     = 1.3407807929942597e152; /* INTCK magnitude bound */

/* --------------------------------------------------- Missing values */

/* The standard missing value (bit pattern 0xFFFFFE0000000000). */
double calMiss();
/* The special missing value of a letter ('A' to 'Z'). */
double calSpecial(char letter);
/* 0 for a number; the letter of a special missing value; '.' for any other missing. */
char calMissKind(double x);
inline bool calIsMiss(double x) { return x != x; }

/* ------------------------------------------------- Text of the build */

/* The build's text unit of an ASCII character and back (non-ASCII gives 0). */
inline CalChar calCh(char c) { return static_cast<CalChar>(static_cast<unsigned char>(c)); }
inline int calAscii(CalChar c) {
    uint32_t u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<CalChar>>(c));
    return u < 128 ? static_cast<int>(u) : 0;
}
inline bool calIsLetter(CalChar c) {
    int a = calAscii(c);
    return (a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z');
}
inline bool calIsDigit(CalChar c) { int a = calAscii(c); return a >= '0' && a <= '9'; }
inline int calUpper(CalChar c) {
    int a = calAscii(c);
    return (a >= 'a' && a <= 'z') ? a - 32 : a;
}
/* Writes the n ASCII characters of s into out; returns n. */
int32_t calPut(CalChar* out, const char* s, int32_t n);

/* ------------------------------------------------ Dates and weekdays */

ZCAL_XW double  qovziddmdy(int32_t month, int32_t day, int32_t year);
ZCAL_XW int32_t qovzidmdyd(int32_t* month, int32_t* day, int32_t* year, double date);
ZCAL_XW double  qovzmdy(double month, double day, double year);
ZCAL_XW double  qovfmtzjulymd(double year, double month, double day);
ZCAL_XW double  qovfmtzdatjul(double julian);
ZCAL_XW double  qovziddywd(int32_t isoYear, int32_t week, int32_t isoWeekday);
ZCAL_XW double  qovztimprt(double datetime);
ZCAL_XW void    diff_actact(int32_t month1, int32_t day1, int32_t year1, int32_t month2,
                            int32_t day2, int32_t year2, int64_t* days, double* years);
/* Leap year of the calendar (with the 4000-year rule). */
bool calLeap(int64_t y);
/* Day number of year, month, day with no widening and no checks. */
int64_t calDayNumber(int64_t y, int32_t m, int32_t d);
/* Weekday of a day, 1 Sunday to 7 Saturday. */
int32_t calWeekday(int64_t day);
/* Non-negative remainder. */
inline int64_t calMod(int64_t a, int64_t b) { int64_t r = a % b; return r < 0 ? r + b : r; }
inline int64_t calFloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/* ------------------------------------------------ Interval internals */

/* Base name of a code (NONE for an unnamed one), NUL-terminated ASCII. */
const char* calBaseName(int32_t code);
/* Fills out with the shift interval of desc directly (no text); 2 for no such code. */
int32_t calShiftDesc(const CalDesc* desc, CalDesc* out);
/* Fills out with the one-day interval that the SAME alignment falls back to. */
void calOneDayDesc(const CalDesc* shift, int32_t kind, CalDesc* out);
/* Working-day ordinal W(day) of a WEEKDAY descriptor. */
int64_t calWorkOrdinal(const CalDesc* desc, int64_t day);
/* The first working day whose ordinal is w. */
int64_t calWorkDay(const CalDesc* desc, int64_t w);
/* Moves day back while it is a weekend day. */
int64_t calBackToWork(const CalDesc* desc, int64_t day);

/* ------------------------------------------------ Custom intervals */

/*
** The descriptor of the custom operations: the wide descriptor itself
** (its customDef is kept), or the narrow descriptor followed by its
** definition slot (given back after every operation by its caller).
*/
#if ZCAL_IS_WIDE
typedef IntervalDesc CalCustDesc;
inline const CalDesc* calDescOf(const CalCustDesc* c) { return c; }
#else
typedef NarrowCustomDesc CalCustDesc;
inline const CalDesc* calDescOf(const CalCustDesc* c) { return &c->desc; }
#endif

/*
** One custom operation on a descriptor of the build: the wide build works
** on desc itself, the narrow build on a record built for the call whose
** definition is given back before returning.
*/
double  calCustomNX(CalDesc* desc, double x, double n);    /* INTNX: begin */
double  calCustomNXE(CalDesc* desc, double x, double n);   /* INTNX: end */
double  calCustomCK(CalDesc* desc, double a, double b);    /* INTCK */
int32_t calCustomFMT(CalDesc* desc, CalChar* name, int16_t* len, int16_t* width,
                     int16_t* minWidth);                   /* INTFMT */

/* Helpers of the custom arithmetic of the build (wide: calw, narrow: caln). */
int32_t findIndexC(CalCustDesc* desc, double* index, double* begin, double* end,
                   double* season, double x);
int32_t getIndexC(CalCustDesc* desc, double* begin, double* end, double* season, double k);
int32_t customINTNXBES(CalCustDesc* desc, double* begin, double* end, double* season,
                       double x);


}  // namespace ZCAL_NS
