/*
** MurmurHash3 functions: the 32-bit x86 hash of a byte string, the 128-bit
** and 64-bit hashes of 64-bit words, and the two finalisation mixes that
** the generator modules use as their common scrambler. Callers: the
** Mersenne Twister key and thread remixes, the MH3 generator, the seeding
** of the XORSHIFT and Threefry modules, the loaders' completion of states.
*/
#pragma once

#include <cstdint>

/* MurmurHash3 32-bit finalisation mix. */
inline uint32_t zfmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

/* MurmurHash3 64-bit finalisation mix; fmix64(0) = 0. */
inline uint64_t zfmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
}

/* MurmurHash3 x86 32-bit of length bytes at data with the given seed:
** little-endian four-byte blocks, a tail of one to three bytes, then the
** length and the finalisation mix. Pure. A length of 0 or less, or a null
** data pointer, hashes the empty string (length 0). */
uint32_t zmurmur32(const void* data, int32_t length, uint32_t seed);

/* The 128-bit hash (out[0] = h1, out[1] = h2) of count 64-bit words with
** a 64-bit seed. Words are taken in pairs; an odd count pads its last pair
** with fmix64(seed); the length mixed in is 8 bytes per word of the padded
** count. For an even count and a seed below 2^32 this is MurmurHash3 x64
** 128-bit of the 8 * count bytes. A count of 0 or less, or null words,
** hashes no words. */
void zmurmur128(const uint64_t* words, int32_t count, uint64_t seed, uint64_t out[2]);

/* h1 XOR h2 of zmurmur128 over the same arguments. */
uint64_t zmurmur64(const uint64_t* words, int32_t count, uint64_t seed);
