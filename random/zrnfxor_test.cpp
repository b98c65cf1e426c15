/*
** Tests of the XORSHIFT, XORGENS and MH3 modules: first outputs from
** known seeds, seed forms, the rotating index, state loading and the
** reseeding of a loaded all-zero state.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "zmurmur.h"
#include "zrnf.h"

namespace {

// Drives 64-bit generator modules through the operation table that a filler writes into a Gen's
// descriptor, with the Gen's own buffer as the state. Expected values come from redoing the
// seeding or the step by hand, from fixed constants, or from a second Gen brought to the same
// state another way. Many checks read words and indexes at fixed byte offsets or compare whole
// blobs, so they depend on the modules' state layouts and must change with them.
struct Gen {
    ZrngDescriptor d;
    alignas(16) unsigned char st[5016];
    explicit Gen(void (*fill)(ZrngDescriptor*, uint32_t)) {
        fill(&d, 0);
        // The table modules' seeding does not write their padding word; zeroing it here is what
        // lets whole blobs be compared with memcmp.
        std::memset(st, 0, sizeof st);
    }
    uint64_t word(int i) const { uint64_t w; std::memcpy(&w, st + 8 * i, 8); return w; }
    int32_t int32At(int byte) const { int32_t v; std::memcpy(&v, st + byte, 4); return v; }
};

TEST(XorshiftModules, FirstOutputsOfSeedOne) {
    Gen a(zrnfXOR64);
    EXPECT_EQ(2, a.d.ops.seed_64(a.st, 1));
    EXPECT_EQ(1u, a.word(0));
    // From s = 1 the right shifts by 12 and 27 contribute nothing, so only the left shift by 25
    // changes the word.
    const uint64_t s1 = 1ull ^ (1ull << 25);
    EXPECT_EQ(s1 * 2685821657736338717ull, a.d.ops.uint64(a.st));
    EXPECT_EQ(5180492295206395165ull, s1 * 2685821657736338717ull);
    EXPECT_EQ(s1, a.word(0));

    Gen b(zrnfXOR128);
    b.d.ops.seed_64(b.st, 1);
    EXPECT_EQ(zfmix64(2), b.word(1));
    // Here a = 1 becomes 0x800001 and a >> 17 is 0x40, so the new word is 0x800041 ^ b ^ (b >> 26)
    // with b = fmix64(2), and the output adds b.
    EXPECT_EQ(8466297048576200614ull, b.d.ops.uint64(b.st));

    Gen c(zrnfXOR1024);
    c.d.ops.seed_64(c.st, 1);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(zfmix64(1 + (uint64_t)i), c.word(i));
    // The index follows the 16 table words, at 16 * 8 = 128. Starting at 0, the first draw
    // combines word 0 with word 1 and rewrites word 1.
    EXPECT_EQ(0, c.int32At(128));
    uint64_t a1 = c.word(1);
    a1 ^= a1 << 31;
    const uint64_t b0 = 1;
    EXPECT_EQ((a1 ^ (a1 >> 11) ^ b0 ^ (b0 >> 30)) * 0x106689D45497FDB5ull, c.d.ops.uint64(c.st));
}

TEST(XorshiftModules, SeedFormsAndIndex) {
    struct Case {
        void (*fill)(ZrngDescriptor*, uint32_t);
        int bytes;
        int indexAt;   /* byte offset of the index; -1 none */
        int words;
    } cases[] = {{zrnfXOR64, 8, -1, 1}, {zrnfXOR128, 16, -1, 2}, {zrnfXOR1024, 136, 128, 16},
                 {zrnfXOR4096, 520, 512, 64}};
    for (const Case& c : cases) {
        Gen a(c.fill), b(c.fill), z(c.fill);
        a.d.ops.seed_64(a.st, 123456789);
        // The seed fits in 32 bits and is exact as a double, so all three seed forms must build
        // the same blob; only the status differs, 1 instead of 2.
        EXPECT_EQ(1, b.d.ops.seed_32(b.st, 123456789));
        EXPECT_EQ(0, std::memcmp(a.st, b.st, c.bytes)) << a.d.name;
        EXPECT_EQ(1, b.d.ops.seed_double(b.st, 123456789.0));
        EXPECT_EQ(0, std::memcmp(a.st, b.st, c.bytes)) << a.d.name;
        z.d.ops.seed_64(z.st, 0);
        // Word 0 holds the seed itself, so a nonzero value shows that seed 0 was replaced.
        EXPECT_NE(0u, z.word(0)) << a.d.name;  /* never the all-zero state */
        EXPECT_EQ(0, a.d.ops.key_64(a.st, 5));
        EXPECT_EQ(0, a.d.ops.thread_64(a.st, 5));
        EXPECT_EQ(0, std::memcmp(a.st, b.st, c.bytes)) << a.d.name;
        if (c.indexAt >= 0) {
            // One draw per table word brings the index round to 0 again, for example 1, 2, .. 15,
            // 0 for XOR1024; the next draw moves it to 1.
            for (int i = 0; i < c.words; ++i) a.d.ops.uint64(a.st);
            EXPECT_EQ(0, a.int32At(c.indexAt)) << a.d.name;
            a.d.ops.uint64(a.st);
            EXPECT_EQ(1, a.int32At(c.indexAt)) << a.d.name;
        }
    }
}

TEST(XorshiftModules, LoadingKeepsTheIndexAndReseedsZeros) {
    Gen c(zrnfXOR1024);
    c.d.ops.seed_64(c.st, 1);
    for (int i = 0; i < 5; ++i) c.d.ops.uint64(c.st);
    unsigned char blob[136];
    for (int i = 0; i < 136; ++i) blob[i] = (unsigned char)(i + 1);
    EXPECT_EQ(2, c.d.ops.state(c.st, blob, 136, 0));
    EXPECT_EQ(0, std::memcmp(blob, c.st, 128));
    // Blob bytes 128 to 131 hold 129 to 132; the index staying at 5, the number of draws made,
    // shows they were not loaded.
    EXPECT_EQ(5, c.int32At(128));

    struct Case {
        void (*fill)(ZrngDescriptor*, uint32_t);
    } cases[] = {{zrnfXOR64}, {zrnfXOR128}, {zrnfXOR1024}, {zrnfXOR4096}, {zrnfMH3}};
    // Must cover the largest state_bytes among the cases; XOR4096 needs 64 * 8 = 512.
    const unsigned char zeros[512] = {};
    for (const Case& k : cases) {
        Gen g(k.fill), ref(k.fill);
        // A loaded zero state must act like seed 5489, not like the 42 that g was seeded with
        // before the load.
        ref.d.ops.seed_64(ref.st, 5489);
        const uint64_t want = ref.d.ops.uint64(ref.st);
        g.d.ops.seed_64(g.st, 42);
        g.d.ops.state(g.st, zeros, (int32_t)g.d.state_bytes, 0);
        EXPECT_EQ(want, g.d.ops.uint64(g.st)) << g.d.name;
        g.d.ops.state(g.st, zeros, 3, 0);
        double v = g.d.ops.double_default(g.st);
        EXPECT_GT(v, 0.0) << g.d.name;
        EXPECT_LT(v, 1.0) << g.d.name;
    }
}

TEST(MH3Module, OutputsAreTheMixOfTheLastOutput) {
    Gen g(zrnfMH3);
    EXPECT_EQ(2, g.d.ops.seed_64(g.st, 1));
    EXPECT_EQ(12994781566227106604ull, g.d.ops.uint64(g.st));
    EXPECT_EQ(9038243705893100514ull, g.d.ops.uint64(g.st));
    EXPECT_EQ(1, g.d.ops.seed_32(g.st, 1));
    // The 32-bit output is the upper half of the 64-bit one.
    EXPECT_EQ((uint32_t)(12994781566227106604ull >> 32), g.d.ops.uint32(g.st));
    g.d.ops.seed_64(g.st, 0);
    // fmix64 maps 0 to 0, so a state word of 0 would repeat for ever.
    EXPECT_NE(0u, g.word(0));
    const uint64_t three[1] = {3};
    EXPECT_EQ(2, g.d.ops.state(g.st, three, 8, 0));
    EXPECT_EQ(zfmix64(3), g.d.ops.uint64(g.st));
}

TEST(XorgensModule, SeedingDiscardsAndLoadingIsRefused) {
    Gen a(zrnfXORGENS), b(zrnfXORGENS);
    EXPECT_EQ(2, a.d.ops.seed_64(a.st, 77));
    // The index lies after 64 table words and the Weyl word, at 520. The 256 discarded steps are
    // four full rounds, so it ends at 63 again.
    EXPECT_EQ(63, a.int32At(520));
    EXPECT_EQ(1, b.d.ops.seed_32(b.st, 77));
    EXPECT_EQ(0, std::memcmp(a.st, b.st, 528));

    /* The Weyl word is the seeding's own: 64 increments, none for the discards. */
    uint64_t v = 77;
    // Repeats the 64 warm-up shifts of the seeding, whose result is the Weyl word's starting
    // value.
    for (int n = 0; n < 64; ++n) {
        v ^= v << 10; v ^= v >> 15; v ^= v << 4; v ^= v >> 13;
    }
    // Counting the discards too would give 64 + 256 = 320 increments. The sum wraps modulo 2^64.
    EXPECT_EQ(v + 64 * 0x61C8864680B583EBull, a.word(64));

    const unsigned char blob[16] = {1};
    EXPECT_EQ(-1, a.d.ops.state(a.st, blob, 16, 0));
    EXPECT_EQ(0, a.d.ops.state(a.st, blob, 0, 0));
    // b was never offered a blob, so equality shows that the refused load left a untouched.
    EXPECT_EQ(0, std::memcmp(a.st, b.st, 528));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(b.d.ops.uint64(b.st), a.d.ops.uint64(a.st));

    Gen z1(zrnfXORGENS), z2(zrnfXORGENS);
    z1.d.ops.seed_64(z1.st, 0);
    z2.d.ops.seed_64(z2.st, 0);
    EXPECT_EQ(63, z1.int32At(520));
    EXPECT_NE(z1.d.ops.uint64(z1.st), 0u);
}

}  // namespace
