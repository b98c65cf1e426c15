/*
** Blank-padded narrow texts: a pointer and a 32-bit byte count, fields
** filled with blanks to their width, trailing blanks never counting. The
** qovcmp_ family is self-contained and changes case by ASCII; the wz and vz
** family is the host-compatible one of the procedure libraries, and the two
** of its helpers that need the host's tables reach them through the host
** anchor v_global_gcb_anchor. Everything works in place and allocates nothing.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"
#include "qov/sup.h"

/* ------------------------------------------------------- Host anchor */

/*
** The host's global anchor (qov/sup.h), kept by the procedure library's
** mcn_main; null in every other deliverable. The helpers read its
** upper-case table, its five translation tables and its encoding record.
*/
extern QovsGlobalAnchor* v_global_gcb_anchor;

/* Numbers of the translation tables of wztxxlt. */
inline constexpr int32_t WZ_XLT_TOHOST   = 0;   /* character-set conversion, one way */
inline constexpr int32_t WZ_XLT_FROMHOST = 1;   /* the other way */
inline constexpr int32_t WZ_XLT_UPPER    = 2;   /* upper case */
inline constexpr int32_t WZ_XLT_LOWER    = 3;   /* lower case */
inline constexpr int32_t WZ_XLT_TABLE4   = 4;   /* always done by its table */

/* -------------------------------------------------------- Comparison */

/*
** The blank-padded compare result: the shorter text is read as padded with
** blanks (wzbcomp: the pad byte) to the longer's length; 0 when equal, else
** +p or -p for the 1-based position p of the first unequal byte (unsigned),
** + when the left byte is greater. A null pointer is the empty text.
*/
int32_t wzstcom(const char* l, int32_t ll, const char* r, int32_t rl);
int32_t wzbcomp(const char* l, int32_t ll, const char* r, int32_t rl, int32_t pad);
/* The same with NUL-able texts (length -1 or null pointer: NUL-terminated). */
int32_t qovcmp_zcompar(const char* l, int32_t ll, const char* r, int32_t rl);
/* 0 when equal through the host upper-case table, else the mapped byte difference l - r. */
int32_t wzbcup(const char* l, const char* r, int32_t n);
/* 0 when equal ignoring ASCII case, else the difference of the first unequal upper-cased pair. */
int32_t qovcmp_zcompup(const char* l, const char* r, int32_t n);
/*
** Case-insensitive blank-padded compare of NUL-able texts: a byte difference
** inside the common length, beyond it +p or -p at the first non-blank byte
** of the longer text's tail (+ when the left is greater); 0 when equal.
*/
int32_t qovcmp_zstrcmn(const char* l, int32_t ll, const char* r, int32_t rl);
/* 1 when all n bytes equal the value (1 for n = 0), else 0. */
int32_t vzatl(int32_t byte, const char* p, int32_t n);

/* --------------------------------------------------------- Searching */

/* 0-based position of the first (last) byte equal to c; -1 when absent, null or negative length. */
int32_t wzstpos(const char* t, int32_t len, int32_t c);
int32_t qovcmp_zstrpos(const char* t, int32_t len, int32_t c);
int32_t qovcmp_zstrposlast(const char* t, int32_t len, int32_t c);
/* Address of the first byte equal to c, null when absent. */
const char* qovcmp_strchr(const char* t, int32_t len, int32_t c);
/*
** 0-based position of the first occurrence of the pattern, -1 when absent.
** A pattern length of 0, or a null pattern with a negative length, gives 0;
** another negative pattern length means a NUL-terminated pattern; a text
** length of 0 gives -1.
*/
int32_t wzstndx(const char* t, int32_t len, const char* p, int32_t plen);
/* 0-based position of the first occurrence, -1 when absent; 0 for an empty pattern. */
int32_t qovcmp_strndx(const char* t, int32_t len, const char* p, int32_t plen);
/* The first byte of the text that is in the set, else dflt (also for null pointers). */
int32_t wzstopt(const char* t, int32_t len, const char* set, int32_t slen, int32_t dflt);
/* 0-based position of the first byte not in the set, -1 when every byte is in it. */
int32_t qovcmp_zstrver(const char* t, int32_t len, const char* set, int32_t slen);
/* Length of a NUL-terminated text, 0 for null. */
int32_t wzstlen(const char* t);
/* The length without trailing blanks; a length of 0 or less is returned unchanged. */
int32_t wzstrip(const char* t, int32_t len);
int32_t qovcmp_zstrip(const char* t, int32_t len);

/* ---------------------------------------------------- Moving, building */

/*
** Copies min(slen, width) bytes into the field (overlap-safe) and fills the
** rest with blanks. A negative width w means a NUL-terminated result in a
** buffer of -w - 1 usable bytes. A null source gives an all-blank field
** (or ""). Returns the number of bytes copied.
*/
int32_t wzstmov(const char* src, int32_t slen, char* field, int32_t width);
/* Copies min(slen, width) bytes (overlap-safe), blank-fills the rest; slen 0 blank-fills all. */
void vzmp(const char* src, int32_t slen, char* field, int32_t width);
/* As vzmp; returns 0. */
int32_t qovcmp_stringmove(const char* src, int32_t slen, char* field, int32_t width);
/*
** Concatenates n texts, given as (const char*, int32_t length) pairs after
** n, into the field, with the low byte of sep between them (sep < 0: none).
** A negative width w means -w - 1 bytes of room and a NUL after the placed
** bytes; otherwise the rest is blank-filled. Returns the bytes placed.
*/
int32_t wzstcat(char* field, int32_t width, int32_t sep, int32_t n, ...);
/*
** Justifies in place by mode 'L', 'R' or 'C' (any case; others leave the
** text where it is). Stores the non-blank length and its new start through
** len and start (each may be null); an all-blank text gives 0 and 0.
*/
void wzstjls(char* t, int32_t width, int32_t mode, int32_t* len, int32_t* start);
/* Replaces every byte oldb by newb. */
void wzstrnc(char* t, int32_t len, int32_t newb, int32_t oldb);
/* Copies n bytes and upper-cases the copy by ASCII. */
void qovcmp_upcase(const char* src, char* dst, int32_t n);
/*
** Translates len bytes by table number 0 to 4 (WZ_XLT_...): 0, or
** QOV_S_HOST_BADTABLE above 4 and QOV_S_UNSUPPORTED without the host anchor.
*/
QovStatus wztxxlt(int32_t table, const char* src, char* dst, int32_t len);
/* Sets each of the n doubles to the value. */
void vzfdl(double* d, int32_t n, double value);

/* ------------------------------------------------------------ Quotes */

/*
** Removes the enclosing quotes in place, turns each doubled quote into one
** and NUL-terminates; returns the new length (0 for a length of 0, -1 for a
** one-byte or negative-length text: not a quoted text).
*/
int32_t wzstrpq(char* t, int32_t len);
/*
** The inner text without surrounding blanks and, when it starts with '"' or
** '\'', without that quote, a matching closing quote and the blanks inside
** them. *len gives the length in its low 32 bits and receives the new one.
** Doubled quotes stay doubled; the text is not changed.
*/
const char* qovcmp_dequote(const char* t, int64_t* len);

/* ----------------------------------------------------------- Numbers */

/* Writes the decimal digits of v, '-' first when negative, no padding, no NUL; returns the bytes. */
int32_t wzcichr(int32_t v, char* out);
int32_t qovcmp_zitos(int32_t v, char* out);
/* Right-aligned decimal v in a blank field of width >= 1; -1 and all '*' when it does not fit. */
int32_t qovcmp_zltos(int64_t v, char* field, int32_t width);
/* v right-aligned (width > 0) or left-aligned (width < 0) in a blank field of |width| 1 to 15. */
void qovcmp_ils(int64_t v, int32_t width, char* field);
/*
** Parses a decimal integer after blanks (and a sign with blanks when sign
** is nonzero). 0 with *value and *used (bytes of blanks, sign and digits);
** -1 no digits, -2 negative length, -3 sign not allowed or not followed by a
** digit, -4 overflow (value 0, the digits consumed).
*/
int32_t qovcmp_zstol(const char* t, int32_t len, int32_t sign, int32_t* used, int64_t* value);
