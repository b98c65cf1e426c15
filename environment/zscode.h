/*
** The record scrambler: a keyed modular exponentiation on 32-bit words
** that keeps stored texts unreadable (obfuscation, not protection), and
** four byte helpers. Callers: library assignments of the environment, the
** compiled-model store, the method sources of exported stores.
*/
#pragma once

#include <cstdint>

extern "C" {

/* A key record: the first 32-bit word is the value (modulus or exponent). */
struct ZscodeKey {
    uint32_t value;              /* modulus N, or the exponent */
    uint32_t reserved;           /* 0 */
};
static_assert(sizeof(ZscodeKey) == 8);

/* A key set: modulus, scrambling exponent and unscrambling exponent. */
struct ZscodeKeySet {
    ZscodeKey modulus;           /* N, 2^24 <= N < 2^32 */
    ZscodeKey encode;            /* e */
    ZscodeKey decode;            /* d */
};

/* Directions of zscode. */
inline constexpr int32_t ZSCODE_SCRAMBLE = 0;
inline constexpr int32_t ZSCODE_UNSCRAMBLE = 1;

/* Longest input scrambled (its length travels in 16 bits). */
inline constexpr int32_t ZSCODE_MAX_PLAIN = 65535;

/* Bytes of the scrambled form of n plain bytes. */
constexpr int32_t zscodeScrambledLength(int32_t n) { return 4 * ((n + 5) / 3); }

/*
** Scramble (direction 0) or unscramble (any other) input[0..len) into
** output, which holds the scrambled length (scrambling) or the plain
** length (unscrambling). A modulus below 2^24 copies the text unchanged.
** Returns outLen, which receives the length produced (-1 for a null
** argument or a plain length above ZSCODE_MAX_PLAIN, nothing written).
*/
int32_t* zscode(const ZscodeKey* modulus, const ZscodeKey* exponent, const uint8_t* input, int32_t len,
                int32_t direction, uint8_t* output, int32_t* outLen);
/* result->value = base^exponent mod modulus (1 for exponent 0). */
void     zpowmod(uint32_t base, uint32_t exponent, uint32_t modulus, ZscodeKey* result);
/* (a * b) mod n, exact for all 32-bit operands (n > 0). */
uint32_t zmod4(uint32_t a, uint32_t b, uint32_t n);
/* The 64-bit product of a and b: out[0] high word, out[1] low word. */
void     zprod4(uint32_t a, uint32_t b, uint32_t out[2]);

int32_t  MEMCPY(void* target, const void* source, int32_t length);
void     reverse(void* buffer, int32_t length);
int32_t  MEMCMP(const void* left, const void* right, int32_t length);
int32_t  MEMSET(void* buffer, int32_t value, int32_t count);

/*
** Read the key set of setting name ("N:e:d" in decimal, read as wide text
** through the kernel handle). 0, or 1 when the setting is absent or not
** of that form, or N is outside 2^24..2^32-1 (the set is then left zero).
*/
int32_t  zscodeKeysFromSetting(const wchar_t* name, ZscodeKeySet* out);

/* The setting holding the key set of library assignment texts. */
inline constexpr const wchar_t* ZSCODE_LIBKEYS_SETTING = L"OSENV.TAVREL_LIBKEYS";

}  // extern "C"
