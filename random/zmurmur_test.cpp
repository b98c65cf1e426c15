/*
** Tests of the MurmurHash3 functions: published x86 32-bit values, the
** 128-bit hash over words with its odd-count padding, and the mixes.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "zmurmur.h"

namespace {

TEST(MurmurHash3, X86_32KnownValues) {
    struct Case {
        const char* text;
        uint32_t seed;
        uint32_t hash;
    } cases[] = {
        {"", 0, 0x00000000u},
        {"", 1, 0x514E28B7u},
        {"", 0xFFFFFFFFu, 0x81F16F39u},
        {"a", 0, 0x3C2569B2u},
        {"abc", 0, 0xB3DD93FAu},
        {"abcd", 0, 0x43ED676Au},
        {"aaaa", 0x9747B28Cu, 0x5A97808Au},
        {"Hello, world!", 1234, 0xFAF6CDB3u},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, zmurmur32(c.text, (int32_t)std::strlen(c.text), c.seed))
            << '"' << c.text << "\" seed " << c.seed;
}

TEST(MurmurHash3, X86_32TailBytesAndBadLengths) {
    /* Zero bytes still count through the length. */
    const unsigned char zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(0x2362F9DEu, zmurmur32(zeros, 4, 0));
    EXPECT_NE(zmurmur32(zeros, 1, 0), zmurmur32(zeros, 2, 0));
    EXPECT_NE(zmurmur32(zeros, 2, 0), zmurmur32(zeros, 3, 0));
    /* A negative length or a null pointer hash the empty string. */
    EXPECT_EQ(zmurmur32("", 0, 7), zmurmur32("abc", -3, 7));
    EXPECT_EQ(zmurmur32("", 0, 7), zmurmur32(nullptr, 12, 7));
}

TEST(MurmurHash3, Words128) {
    uint64_t out[2] = {1, 1};
    zmurmur128(nullptr, 0, 0, out);
    EXPECT_EQ(0u, out[0]);
    EXPECT_EQ(0u, out[1]);

    /* An odd count pads its last pair with fmix64(seed). */
    const uint64_t one[1] = {1};
    const uint64_t padded[2] = {1, zfmix64(1)};
    uint64_t a[2], b[2];
    zmurmur128(one, 1, 1, a);
    zmurmur128(padded, 2, 1, b);
    EXPECT_EQ(b[0], a[0]);
    EXPECT_EQ(b[1], a[1]);
    EXPECT_EQ(a[0] ^ a[1], zmurmur64(one, 1, 1));
    EXPECT_NE(0u, a[0]);

    /* Order and seed matter. */
    const uint64_t ab[3] = {1, 2, 3}, ba[3] = {2, 1, 3};
    EXPECT_NE(zmurmur64(ab, 3, 9), zmurmur64(ba, 3, 9));
    EXPECT_NE(zmurmur64(ab, 3, 9), zmurmur64(ab, 3, 10));
}

TEST(MurmurHash3, FinalisationMixes) {
    EXPECT_EQ(0u, zfmix64(0));
    EXPECT_EQ(12994781566227106604ull, zfmix64(1));
    EXPECT_EQ(9038243705893100514ull, zfmix64(zfmix64(1)));
    EXPECT_EQ(0u, zfmix32(0));
    EXPECT_EQ(0x514E28B7u, zfmix32(1));  /* the empty string with seed 1 */
}

}  // namespace
