/*
** MurmurHash3 functions (see zmurmur.h). Byte blocks are read with memcpy
** and assembled little-endian, so results are the same on every platform
** and no alignment is assumed.
*/
#include "zmurmur.h"

#include <cstring>

// Hashes a byte string to 32 bits, or an array of 64-bit words to 128 or 64 bits. Each hash folds
// its input block by block into a running state, mixes in the length and finishes with zfmix32 or
// zfmix64 from the header. zmurmur64 runs zmurmur128 and XORs its two halves. No state is kept
// between calls. The rotates need a count strictly between 0 and the word width, as a shift by the
// full width is undefined.
static inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
static inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint32_t zmurmur32(const void* data, int32_t length, uint32_t seed) {
    const uint32_t c1 = 0xCC9E2D51u;
    const uint32_t c2 = 0x1B873593u;
    if (data == nullptr || length < 0) length = 0;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const uint32_t n = (uint32_t)length;
    uint32_t h = seed;

    const uint32_t nblocks = n / 4;
    for (uint32_t b = 0; b < nblocks; ++b) {
        const unsigned char* q = p + 4 * b;
        uint32_t k = (uint32_t)q[0] | ((uint32_t)q[1] << 8) | ((uint32_t)q[2] << 16) |
                     ((uint32_t)q[3] << 24);
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5 + 0xE6546B64u;
    }

    const unsigned char* tail = p + 4 * nblocks;
    uint32_t k = 0;
    // Leftover bytes go from highest to lowest, so they land in little-endian places: with six
    // bytes, n & 3 is 2 and k becomes tail[1] << 8 | tail[0]. A tail of zero bytes leaves h
    // unchanged, so only the length mixed in below tells it apart.
    switch (n & 3u) {
    case 3: k ^= (uint32_t)tail[2] << 16; [[fallthrough]];
    case 2: k ^= (uint32_t)tail[1] << 8; [[fallthrough]];
    case 1:
        k ^= (uint32_t)tail[0];
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        break;
    default: break;
    }

    h ^= n;
    return zfmix32(h);
}

void zmurmur128(const uint64_t* words, int32_t count, uint64_t seed, uint64_t out[2]) {
    const uint64_t c1 = 0x87C37B91114253D5ull;
    const uint64_t c2 = 0x4CF5AD432745937Full;
    if (words == nullptr || count < 0) count = 0;
    uint64_t h1 = seed;
    uint64_t h2 = seed;
    // Widened before the 1 is added, so a count of INT32_MAX does not overflow; a count of 3 gives
    // 2 pairs.
    const int64_t pairs = ((int64_t)count + 1) / 2;

    for (int64_t i = 0; i < pairs; ++i) {
        uint64_t k1 = words[2 * i];
        uint64_t k2 = (2 * i + 1 < count) ? words[2 * i + 1] : zfmix64(seed);
        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl64(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52DCE729u;
        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = rotl64(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495AB5u;
    }

    const uint64_t len = (uint64_t)(16 * pairs);
    h1 ^= len;
    h2 ^= len;
    h1 += h2;
    h2 += h1;
    h1 = zfmix64(h1);
    h2 = zfmix64(h2);
    h1 += h2;
    h2 += h1;
    out[0] = h1;
    out[1] = h2;
}

uint64_t zmurmur64(const uint64_t* words, int32_t count, uint64_t seed) {
    uint64_t out[2];
    zmurmur128(words, count, seed, out);
    return out[0] ^ out[1];
}
