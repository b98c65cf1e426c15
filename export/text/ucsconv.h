/*
** Unicode converters of the kernel text library: per-character readers
** and writers of UTF-8, UTF-16 and UTF-32 in both byte orders, two
** drivers that convert a text to UTF-32 and back through a reader and a
** writer, a UTF-8 validity test, byte loaders and the UTF-8 length of
** code points. No reader looks at a byte past the input it is given.
*/
#pragma once

#include <cstdint>

#include "qov/extension.h"
#include "qov/kernel.h"

extern "C" {

inline constexpr QovStatus UCS_S_NOROOM = 0x803FE807u;    /* the output has no room for the character */
inline constexpr QovStatus UCS_S_REPLACED = 0x803FE808u;  /* invalid input: U+FFFD stands for it */
inline constexpr QovStatus UCS_S_TRUNCATED = 0x803FE814u; /* the input ends inside a character */

inline constexpr uint32_t UCS_REPLACEMENT = 0xFFFDu;

/* One character from in (remaining bytes): its code point and the bytes consumed. */
typedef QovStatus (*UcsReader)(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed);
/* One code point into out (room bytes): the bytes written. */
typedef QovStatus (*UcsWriter)(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);

/* in to UTF-32 through reader and writer, at most capacity / 4 code points; *outLen the bytes produced. */
QOV_EXPORT QovStatus ConvertToUTF32(const uint8_t* in, int64_t inLen, uint8_t* out, int64_t capacity, int64_t* outLen,
                                    UcsReader reader, UcsWriter writer);
/* UTF-32 in to out through the UTF-32 reader and the output writer, while room is left. */
QOV_EXPORT QovStatus ConvertFromUTF32(const uint8_t* in, int64_t inLen, uint8_t* out, int64_t capacity, int64_t* outLen,
                                      UcsWriter writer, UcsReader reader);

/*
** UTF-8: an invalid first byte gives U+FFFD (0x803FE808) and consumes it
** with the continuation bytes after it; too few bytes left gives U+FFFD
** (0x803FE814) and consumes them all. Continuation bytes are not checked
** otherwise.
*/
QOV_EXPORT QovStatus UTF8_UTF32(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed);
QOV_EXPORT QovStatus UTF32_UTF8(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);
/* The code point's low 16 bits as UTF-8 (surrogates are not paired). */
QOV_EXPORT QovStatus UTF16_UTF8(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);
/* One UTF-8 character as one or two 16-bit units in the machine's order; any fault gives 0xFFFD and 0x803FE808. */
QOV_EXPORT QovStatus UTF8_UTF16(const uint8_t* in, int64_t remaining, uint16_t units[2], int32_t* count,
                                int64_t* consumed);

/*
** UTF-16, big-endian units (_SWAP little-endian): a surrogate pair is one
** code point; a lone surrogate U+FFFD (0x803FE808); a unit or pair cut by
** the end of the input U+FFFD (0x803FE814) with the rest consumed.
*/
QOV_EXPORT QovStatus UTF16_UTF32(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed);
QOV_EXPORT QovStatus UTF16_UTF32_SWAP(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed);
/* The low 16 bits as one unit: little-endian, _SWAP big-endian. */
QOV_EXPORT QovStatus UTF32_UTF16(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);
QOV_EXPORT QovStatus UTF32_UTF16_SWAP(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);
/* One unit, or a surrogate pair above U+FFFF: little-endian, _SWAP big-endian. */
QOV_EXPORT QovStatus UTF32_UTF16s(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);
QOV_EXPORT QovStatus UTF32_UTF16s_SWAP(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);

/* UTF-32 readers: big-endian, _SWAP little-endian (fewer than 4 bytes: U+FFFD, 0x803FE814). */
QOV_EXPORT QovStatus COPY_UTF32b(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed);
QOV_EXPORT QovStatus COPY_UTF32b_SWAP(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed);
/* UTF-32 writers: big-endian, _SWAP little-endian. */
QOV_EXPORT QovStatus COPY_UTF32(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);
QOV_EXPORT QovStatus COPY_UTF32_SWAP(uint32_t cp, uint8_t* out, int64_t room, int64_t* written);

/* Loaders: 4 and 2 bytes little-endian (_swap big-endian); the UTF-16 unit big-endian (_SWAP little-endian). */
QOV_EXPORT uint32_t Byte2DWord(const uint8_t* b);
QOV_EXPORT uint32_t Byte2DWord_swap(const uint8_t* b);
QOV_EXPORT uint16_t Byte2Word(const uint8_t* b);
QOV_EXPORT uint16_t Byte2Word_swap(const uint8_t* b);
QOV_EXPORT uint16_t BYTE_UTF16_UTF32(const uint8_t* b);
QOV_EXPORT uint16_t BYTE_UTF16_UTF32_SWAP(const uint8_t* b);

/* Copies the smaller of the two lengths; 0x803FE807 when the input was longer than the output. */
QOV_EXPORT QovStatus COPY_UTF(const uint8_t* in, int64_t inLen, uint8_t* out, int64_t capacity, int64_t* copied);

/* 1 when the 1 to 4 bytes are one legal UTF-8 character, else 0; *valid the bytes that are sound. */
QOV_EXPORT int32_t isLegalUTF8(const uint8_t* b, int64_t len, int64_t* valid);

/* The UTF-8 bytes of count code points. */
QOV_EXPORT int64_t GET_UTF8_LEN_FROM_QOVCHAR(const uint32_t* cps, int64_t count);

/* The reader's tables, shared with the UTF-8 helpers. */
extern const uint8_t kUcsSeqLen[256];  /* sequence length by first byte */
extern const uint8_t kUcsIsCont[256];  /* 1 for 80-BF */
extern const uint8_t kUcsFirstOk[256]; /* 1 for 00-7F and C2-F4 */

}  // extern "C"
