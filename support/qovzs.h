/*
** Helpers on counted wide kernel texts (QOVChar, 64-bit counts): moves into
** blank-padded fields, searches, strips, comparisons with and without case,
** case mapping and case-class reduction. Case mapping hands characters above
** U+007F to the kernel's language service when there is one; otherwise the
** built-in Unicode 9.0 tables decide. Nothing allocates.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/*
** Copies min(n, width) characters into the field (overlap-safe) and fills
** the rest with blanks; a negative width w means a NUL-terminated result in
** -w - 1 usable characters. A null source gives an all-blank (or empty)
** field. Returns the characters copied.
*/
int64_t qovzsmov(const QOVChar* src, int64_t n, QOVChar* field, int64_t width);
/*
** 0-based position of the first occurrence of the pattern; 0 for a pattern
** count of 0 (or a null pattern with a negative count; another negative
** count means a NUL-terminated pattern); -1 when absent or n is 0.
*/
int64_t qovzsndx(const QOVChar* t, int64_t n, const QOVChar* p, int64_t pn);
/* 0-based position of the first ch; -1 when absent or t is null. */
int64_t qovzspos(const QOVChar* t, int64_t n, QOVChar ch);
/* 0-based position of the first character other than ch; -1 when all equal; 0 for null or n = 0. */
int64_t qovzsnot(const QOVChar* t, int64_t n, QOVChar ch);
/* n without trailing U+0020. */
int64_t qovzstrp(const QOVChar* t, int64_t n);

/* Modes of qovzsStripBlanks. */
inline constexpr int32_t QOVZS_STRIP_BLANK   = 0;   /* U+0020 only */
inline constexpr int32_t QOVZS_STRIP_SPACES  = 1;   /* (any mode but 0 and 2) what qovnlsisspace holds for */
inline constexpr int32_t QOVZS_STRIP_UNICODE = 2;   /* the Unicode blanks: Zs, U+2028, U+2029 */
/* n without trailing blanks of the mode's kind. */
int64_t qovzsStripBlanks(const QOVChar* t, int64_t n, int32_t mode);

/* 1 when the counts are equal and the characters identical, else 0. */
int32_t qovzsCompare(const QOVChar* l, int64_t ln, const QOVChar* r, int64_t rn);
/* 1 when the counts are equal and the texts equal after qovzstlo's lower-casing; inputs unchanged. */
int32_t qovzsCompareNorm(const QOVChar* l, int64_t ln, const QOVChar* r, int64_t rn);
/* 1 when the counts are equal and the texts equal after built-in lower-casing only. */
int32_t qovzseqn(const QOVChar* l, int64_t ln, const QOVChar* r, int64_t rn);
/*
** 0 equal (trailing blanks never matter), -1 or 1 equal but for case (the
** sign of the first unequal pair), -2 or 2 different (the sign of the first
** difference that remains after built-in lower-casing).
*/
int32_t qovzsncmp(const QOVChar* l, int64_t ln, const QOVChar* r, int64_t rn);
/* Upper-cases (lower-cases) in place. */
void qovzstup(QOVChar* t, int64_t n);
void qovzstlo(QOVChar* t, int64_t n);
/*
** Maps each character in place to the smallest (largest) member of its
** case class; returns the last mapped character, -1 for n = 0.
*/
int32_t qovzstmin(QOVChar* t, int64_t n);
int32_t qovzstmax(QOVChar* t, int64_t n);

/* One character by the built-in tables only (characters above U+FFFF unchanged). */
uint32_t qovzsUpperBuiltin(uint32_t c);
uint32_t qovzsLowerBuiltin(uint32_t c);
