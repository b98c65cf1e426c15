/*
** Portable interval records of the export: the 48-byte record every item
** store carries, made from a narrow interval descriptor and back, its
** 64-byte form with a custom interval's table, interval names, the table
** of interval functions with their argument kinds, the alignment, size and
** counting-method words, and a bounded integer parser. Called by the
** market-data, analysis, data-store and Monte Carlo writers.
*/
#pragma once

#include <cstdint>

#include "calendar.h"

extern "C" {

/*
** The portable record of d into rec (zero-filled first): 0, or 103 for a
** custom interval, which the record cannot express (rec stays zero).
*/
int32_t zintqel2port(const NarrowIntervalDesc* d, PortableIntervalExt* rec);

/* The 64-byte record: the portable record, the custom table (null unless custom), 8 zero bytes. */
struct PortIntervalX {
    PortableIntervalArgs args;
    int64_t reserved;
};
static_assert(sizeof(PortIntervalX) == 64);

/* The 64-byte record of d, loading a custom interval's table: 0 or zcustLoad's negative status. */
int32_t zintqel2portx(NarrowIntervalDesc* d, PortIntervalX* rec);
/* The same from a descriptor with its table slot; zcustLoad only for a custom one without a table. */
int32_t zintqelx2portx(NarrowCustomDesc* d, PortIntervalX* rec);
/*
** The descriptor of a portable record, rebuilt as a name and parsed with
** zintstr: 0, 103 custom, 1 negative multiplier, 2 negative shift (these
** three leave d untouched), 101 when the rebuilt name is longer than 21
** characters, or zintstr's status; d is zero after any of the last two.
*/
int32_t zintport2qel(const PortableInterval* rec, NarrowIntervalDesc* d);
/*
** The interval's name into text (*size bytes in, the name's length out):
** the custom name itself, or the base name with weekend days (none for
** the default weekend), the multiplier (always after WEEK) and the shift.
** 0; 101 when the name and its terminator do not fit (text untouched);
** 1001 for a null argument. Named apart from the calendar's zinti2s, whose
** custom and weekend rules differ and which the export also links.
*/
int32_t expzinti2s(char* text, int32_t* size, const NarrowIntervalDesc* d);

/* Argument kinds of the interval functions. */
enum ZintArgKind : int32_t {
    ZINT_ARG_PLAIN = 0,
    ZINT_ARG_INTERVAL = 1,
    ZINT_ARG_ALIGN = 2,
    ZINT_ARG_METHOD = 3,
};
inline constexpr int32_t ZINT_FUNCS = 14;
inline constexpr int32_t ZINT_ARGS_MAX = 10;

/* An interval function: its name blank-padded, the name's length, the kinds of arguments 1 to 10. */
struct IntFuncArgs {
    char name[32];
    int32_t nameLen;
    int32_t kinds[ZINT_ARGS_MAX];
};
extern const IntFuncArgs intFuncArgs[ZINT_FUNCS];

/*
** The argument kinds of the interval function name (case-blind) called
** with argc arguments: -1 when it is no interval function, else the number
** of interval-name arguments (0 when intervals is null). Each list may be
** null: kinds gets the first min(argc, 10) kinds (then -1 when argc > 10);
** intervals, aligns and methods the 0-based positions of kinds 1, 2 and 3,
** aligns and methods ended by -1 when they hold fewer than argc positions.
*/
int32_t zintargs(const char* name, int32_t nameLen, int32_t argc, int32_t* kinds, int32_t* intervals, int32_t* aligns,
                 int32_t* methods);

/* Codes of a word's first letter: B 0, M 1, E 2, S 3; S 2, L 4; D 0, C 1; else -1. */
int32_t zintalign2flag(const char* text);
int32_t zintsize2flag(const char* text);
int32_t zintdisc2flag(const char* text);

/*
** 0 when the non-blank part of the len characters is an alignment, size or
** counting-method word (any case), with its first letter upper-cased in
** *letter; 1 otherwise (*letter is not set for a part outside 1 to 12 characters).
*/
int32_t zint_check_align(int32_t len, const char* text, char* letter);
int32_t zint_check_size(int32_t len, const char* text, char* letter);
int32_t zint_check_disc(int32_t len, const char* text, char* letter);

/* States of zatoi. */
enum ZatoiState : int32_t {
    ZATOI_NUMBER = 0,
    ZATOI_NONE = 1,
    ZATOI_SIGN = 2,
    ZATOI_OVERFLOW = 3,
};
/*
** The integer at the start of the len characters (len < 0: up to the NUL):
** blanks skipped before the digits, one sign when signs is set; *used
** the characters passed and *value the number (0 on overflow). Returns the
** ZatoiState.
*/
int32_t zatoi(const char* text, int32_t len, int32_t signs, int32_t* used, int32_t* value);

}  // extern "C"
