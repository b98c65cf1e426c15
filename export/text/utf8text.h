/*
** UTF-8 text helpers of the kernel text library: character counts and
** byte lengths, whole-character prefixes, trailing-blank stripping with
** the Unicode blanks, comparison with and without case, copies into
** blank-padded fields, combining marks, and conversion between standard
** UTF-8 and its modified forms (CESU-8, and CESU-8 with NUL as C0 80).
** Texts are counted byte strings unless said to be NUL-terminated.
*/
#pragma once

#include <cstdint>

#include "qov/extension.h"
#include "qov/kernel.h"
#include "ucsconv.h"

extern "C" {

/* Flags of the modified-UTF-8 conversions. */
inline constexpr int32_t U8_MODIFIED = 1; /* NUL as C0 80 (with surrogate pairs) */
inline constexpr int32_t U8_NOSUPP = 4;   /* without U8_MODIFIED: supplementary characters become U+FFFD */

/* Characters by the first bytes' sequence lengths: up to the NUL, or within len. */
QOV_EXPORT int64_t UTF8_SLEN(const char* text);
QOV_EXPORT int64_t UTF8_SLENB(const char* text, int64_t len);
/* The longest prefix of len bytes that does not end inside a character (0 when its last start is not valid). */
QOV_EXPORT int64_t UTF8_BLENB(const char* text, int64_t len);
QOV_EXPORT int64_t UTF8_BLEN(const char* text);
/* The sequence length of the character's first byte. */
QOV_EXPORT int32_t utf8_len(const char* ch);

/* The character's size: its first byte and the continuation bytes that follow, up to its length. */
QOV_EXPORT int32_t qovzsu8CharSize(const char* ch, uint8_t* valid);
QOV_EXPORT const char* qovzsu8NextChar(const char* ch);
QOV_EXPORT int64_t qovzsu8NumChars(const char* text, int64_t len);
QOV_EXPORT int64_t qovzsu8ByteLength(const char* text, int64_t count);
QOV_EXPORT void qovzsu8Lengths(const char* text, int64_t* chars, int64_t* bytes);

/* Modes of qovzsu8StripBlanks: 0 the blank only, 2 the Unicode blanks, any other also the controls 09-0D and 85. */
QOV_EXPORT int64_t qovzsu8StripBlanks(const char* text, int64_t len, int32_t mode);

/* Byte order: -1, 0 or 1. */
QOV_EXPORT int32_t qovzsu8CompareText(const char* a, int64_t an, const char* b, int64_t bn, int32_t code);
QOV_EXPORT int32_t qovzsu8Compare(const char* a, int64_t an, const char* b, int64_t bn);
/*
** Case-insensitive order: -2 or 2 for a difference beyond case, -1 or 1
** when the texts differ only in case (the first such difference), 0 when
** equal; blanks at the end of the longer text do not count.
*/
QOV_EXPORT int32_t qovzsu8NormCompareText(const char* a, int64_t an, const char* b, int64_t bn, int32_t code);
QOV_EXPORT int32_t qovzsu8NormCompare(const char* a, int64_t an, const char* b, int64_t bn);
/* 1 when equal after lower-casing every character (trailing blanks count). */
QOV_EXPORT int32_t qovzsu8NormEqualText(const char* a, int64_t an, const char* b, int64_t bn, int32_t code);
QOV_EXPORT int32_t qovzsu8NormEqual(const char* a, int64_t an, const char* b, int64_t bn);
/* Whole characters of src into the field, the rest blanks: the bytes copied. */
QOV_EXPORT int64_t qovzsu8CopyText(const char* src, int64_t srcLen, int32_t code, char* dst, int64_t dstLen);
QOV_EXPORT int64_t qovzsu8Copy(const char* src, int64_t srcLen, char* dst, int64_t dstLen);

/* The test's result on the character's code point. */
QOV_EXPORT int32_t _QOVZSU8IsFunct(const char* ch, int32_t (*test)(uint32_t));
/* 1 for a combining mark (and U+200C, U+200D), by the language service's class test. */
QOV_EXPORT int32_t qovzsu8IsCombining(const char* ch);

/*
** Standard UTF-8 to a modified form and back: 0, 0x803FE808 (invalid
** input became U+FFFD, the walk goes on) or 0x803FE807 (no room: the walk
** stops); *outLen the bytes written in every case.
*/
QOV_EXPORT QovStatus qovzsu8Encode(const char* src, int64_t srcLen, char* out, int64_t cap, int64_t* outLen,
                                   int32_t flags);
QOV_EXPORT QovStatus qovzsu8Decode(const char* src, int64_t srcLen, char* out, int64_t cap, int64_t* outLen,
                                   int32_t flags);

}  // extern "C"
