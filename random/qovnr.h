/*
** Typed accessors of the host's name/value store for the random library
** (qovnr...), and the session encoding with its transcoders (zsknls,
** zCharToQOVChar). Missing settings give the caller's default; every other
** problem is written to the host's default journal, never returned.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* Statuses written by the accessors (random-library family). */
enum : QovStatus {
    QOVNR_NOT_INTEGER  = 0x8C7FE8C8u,  /* 4: len, text, name len, name, lo, hi */
    QOVNR_UNKNOWN_WORD = 0x8C7FE8C9u,  /* 4: len, text, name len, name */
    QOVNR_LIMIT_ZERO   = 0x8C7FE8CAu,  /* 2: name len, name */
};

/* Sentinels. */
inline constexpr int64_t QOVNR_NOT_A_NUMBER = -9007199254740992LL;  /* -2^53 */
inline constexpr int64_t QOVNR_LIMIT_UNSET  = -666;                 /* limit counter's read default */

/* Readers. A name length of 0 or less means NUL-terminated; a null name
** gives the default (or 0). */
/* Text into buf (capacity in characters, terminator included); its length. */
int64_t qovnrtget(const QOVChar* name, int64_t nameLen, QOVChar* buf, int64_t cap);
/* Text into a narrow buffer (capacity in bytes); its narrow length. */
int64_t qovnrcget(const QOVChar* name, int64_t nameLen, char* buf, int64_t cap);
double  qovnrdget(const QOVChar* name, int64_t nameLen, double dflt);
/* An integer; a text setting is converted with qovnrstol. */
int64_t qovnrlget(const QOVChar* name, int64_t nameLen, int64_t dflt);

/* Writers (mode 1); 0 when stored. */
QovStatus qovnrdset(const QOVChar* name, int64_t nameLen, double value);
QovStatus qovnrlset(const QOVChar* name, int64_t nameLen, int64_t value);
QovStatus qovnrtset(const QOVChar* name, int64_t nameLen, const QOVChar* text, int64_t textLen);

/*
** Word lookup: the setting's text (trailing blanks stripped, upper-cased)
** against the table of (const QOVChar* word, int value) pairs that follows,
** ended by a null word. The value of the first equal word; dflt when unset
** or empty. An unknown word writes 0x8C7FE8C9, empties the setting and
** gives dflt.
*/
int32_t qovnrlook(const QOVChar* name, int64_t nameLen, int32_t dflt, ...);

/*
** Limit counter: counts the setting down by one (never below -1) and
** returns the new value; an unset setting is stored as dflt and dflt is
** returned. Reaching 0 writes 0x8C7FE8CA. Serialised across threads.
*/
int64_t qovnrlimit(const QOVChar* name, int64_t nameLen, int64_t dflt);

/* Text to integer: optional sign, digits, optional "." and zeros, blanks;
** -2^53 for anything else, +-2^53 when the value exceeds 2^53. */
int64_t qovnrstol(const QOVChar* text);

/* Session encoding. zsknls switches it and rebuilds both transcoders; 0. */
int32_t        zsknls(int32_t encoding);
int32_t        zSessCei(void);
QOVTranscoder* zSessToQOVChar(void);
QOVTranscoder* zSessFromQOVChar(void);
void*          zLocaleh(void);
/* n narrow bytes of the session encoding into out (room for n characters);
** the number of wide characters written. */
int64_t zCharToQOVChar(const char* text, QOVChar* out, int64_t n);
