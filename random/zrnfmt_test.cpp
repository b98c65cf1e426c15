/*
** Tests of the MT32 and MT64 generator modules: published known answers,
** equivalence with the standard library's engines, seed folding, key and
** thread remixes, and state loading.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "zrnf.h"

namespace {

/* A module with its descriptor and a zeroed state area. */
struct Gen {
    ZrngDescriptor d;
    alignas(16) unsigned char st[5016];
    explicit Gen(void (*fill)(ZrngDescriptor*, uint32_t)) {
        fill(&d, 0);
        std::memset(st, 0, sizeof st);
    }
    // The 2496 bytes are the words of either module, 624 of 32 bits or 312 of 64. The index behind
    // them is left out, so equal words do not imply an equal position.
    bool sameWords(const Gen& o) const { return std::memcmp(st, o.st, 2496) == 0; }
    uint32_t word32(int i) const { uint32_t w; std::memcpy(&w, st + 4 * i, 4); return w; }
    // The index sits at the same offset in both modules; 624 for MT32 or 312 for MT64 means that
    // the next draw regenerates first.
    int32_t index() const { int32_t x; std::memcpy(&x, st + 2496, 4); return x; }
};

TEST(MT32Module, PublishedValuesOfSeed5489) {
    Gen g(zrnfMT32);
    EXPECT_EQ(2, g.d.ops.seed_32(g.st, 5489));
    EXPECT_EQ(3499211612u, g.d.ops.uint32(g.st));
    // Discards outputs 2 to 9999, so the check below sees output 10000, the value the C++ standard
    // fixes for a default-seeded mt19937.
    for (int i = 2; i < 10000; ++i) g.d.ops.uint32(g.st);
    EXPECT_EQ(4123659995u, g.d.ops.uint32(g.st));

    g.d.ops.seed_32(g.st, 5489);
    // The first draw becomes the high half: 3499211612 is 0xD091BB5C.
    EXPECT_EQ(0xD091BB5C22AE9EF6ull, g.d.ops.uint64(g.st));
}

TEST(MT32Module, MatchesTheStandardEngineSkippingZeros) {
    for (uint32_t seed : {1u, 7u, 8192u, 4294967295u}) {
        Gen g(zrnfMT32);
        g.d.ops.seed_32(g.st, seed);
        std::mt19937 ref(seed);
        for (int i = 0; i < 2000; ++i) {
            uint32_t r = ref();
            // The module skips its own zero inside draw, so only the reference moves on; drawing
            // here would shift the two sequences against each other.
            if (r == 0) continue;
            ASSERT_EQ(r, g.d.ops.uint32(g.st)) << "seed " << seed << " output " << i;
        }
    }
}

TEST(MT32Module, SeedForms) {
    Gen a(zrnfMT32), b(zrnfMT32);
    a.d.ops.seed_32(a.st, 5489);
    EXPECT_EQ(1, b.d.ops.seed_64(b.st, 5489));
    EXPECT_TRUE(a.sameWords(b));
    EXPECT_EQ(624, b.index());

    /* Equal halves fold to 0, used as it is. */
    b.d.ops.seed_64(b.st, 0x0000000100000001ull);
    EXPECT_EQ(0u, b.word32(0));
    // The 2002 initialisation adds the word's index, so a zero seed still gives 1812433253 * 0 + 1
    // = 1 here.
    EXPECT_EQ(1u, b.word32(1));

    a.d.ops.seed_32(a.st, 7);
    EXPECT_EQ(1, b.d.ops.seed_double(b.st, 7.0));
    EXPECT_TRUE(a.sameWords(b));

    /* Zero, NaN and negative seeds take a fresh seed: a valid state. */
    for (double v : {0.0, (double)NAN, -3.0}) {
        // Clears the state so that a call that seeded nothing would show: the index would be 0,
        // and draw would give up with the result 0.
        std::memset(b.st, 0, sizeof b.st);
        b.d.ops.seed_double(b.st, v);
        EXPECT_EQ(624, b.index());
        EXPECT_NE(0u, b.d.ops.uint32(b.st));
    }
}

TEST(MT32Module, KeysAndThreads) {
    Gen base(zrnfMT32), g(zrnfMT32);
    base.d.ops.seed_32(base.st, 99);
    auto reset = [&] { std::memcpy(g.st, base.st, sizeof g.st); };

    // An operation that must leave the words unchanged, and its result: 0 for a zero or NaN key, 1
    // for a number that becomes 0 when reduced to 32 bits, 2 for thread number 0 at the native
    // width.
    struct Nothing {
        const char* what;
        int32_t (*op)(Gen&);
        int32_t result;
    } nothing[] = {
        {"key_32 0", [](Gen& x) { return x.d.ops.key_32(x.st, 0); }, 0},
        {"key_64 2^32", [](Gen& x) { return x.d.ops.key_64(x.st, 0x100000000ull); }, 1},
        {"key_double 2^32", [](Gen& x) { return x.d.ops.key_double(x.st, 4294967296.0); }, 1},
        {"key_double NaN", [](Gen& x) { return x.d.ops.key_double(x.st, NAN); }, 0},
        {"thread_32 0", [](Gen& x) { return x.d.ops.thread_32(x.st, 0); }, 2},
        {"thread_64 2^32", [](Gen& x) { return x.d.ops.thread_64(x.st, 0x100000000ull); }, 1},
    };
    for (const Nothing& c : nothing) {
        reset();
        EXPECT_EQ(c.result, c.op(g)) << c.what;
        EXPECT_TRUE(g.sameWords(base)) << c.what;
    }

    reset();
    EXPECT_EQ(1, g.d.ops.key_double(g.st, -1.0));
    Gen k(zrnfMT32);
    std::memcpy(k.st, base.st, sizeof k.st);
    EXPECT_EQ(2, k.d.ops.key_32(k.st, 0xFFFFFFFFu));
    EXPECT_TRUE(g.sameWords(k));
    EXPECT_FALSE(g.sameWords(base));
    EXPECT_EQ(624, g.index());

    /* Key twice differs from key once; tag 15 differs from tag 255. */
    reset();
    g.d.ops.key_32(g.st, 5);
    Gen once(zrnfMT32);
    std::memcpy(once.st, g.st, sizeof once.st);
    // The remix works on the present words, so a repeated key moves the state on instead of being
    // ignored.
    g.d.ops.key_32(g.st, 5);
    EXPECT_FALSE(g.sameWords(once));
    reset();
    EXPECT_EQ(2, g.d.ops.thread_32(g.st, 5));
    EXPECT_FALSE(g.sameWords(once));
}

TEST(MT32Module, LoadingKeepsTheIndexAndRefusesDeadWords) {
    Gen g(zrnfMT32);
    g.d.ops.seed_32(g.st, 5489);
    for (int i = 0; i < 10; ++i) g.d.ops.uint32(g.st);
    unsigned char blob[2500];
    for (int i = 0; i < 2500; ++i) blob[i] = (unsigned char)(i * 7 + 1);
    EXPECT_EQ(2, g.d.ops.state(g.st, blob, 2500, 0));
    EXPECT_EQ(0, std::memcmp(blob, g.st, 2496));
    // Ten draws left the index at 10. The last four bytes of the blob lie where the index is kept
    // and must not reach it.
    EXPECT_EQ(10, g.index());

    /* Words that the recurrence turns into zeros for ever (all zero, or
    ** only the unread low bits of word 0) are replaced by a seeded state. */
    Gen ref(zrnfMT32);
    ref.d.ops.seed_32(ref.st, 5489);
    std::memset(blob, 0, sizeof blob);
    struct Case {
        const char* what;
        int32_t length;
        unsigned char word0;
        int32_t result;
    } cases[] = {{"all zero", 2496, 0, 2}, {"short zero blob", 3, 0, 4}, {"low bits of word 0", 2496, 5, 2}};
    for (const Case& c : cases) {
        blob[0] = c.word0;
        // The recurrence takes only the top bit of word 0, so a 5 in its low byte counts as zero.
        // The 3-byte blob can end in the seeded state only if the words it does not cover become
        // zero too; its result 4 tells a short load from a full one.
        EXPECT_EQ(c.result, g.d.ops.state(g.st, blob, c.length, 0)) << c.what;
        EXPECT_TRUE(g.sameWords(ref)) << c.what;
        // The replacement must also set the index back to 624; with the old index kept, this draw
        // would temper a word that was never regenerated.
        EXPECT_EQ(3499211612u, g.d.ops.uint32(g.st)) << c.what;
    }
}

TEST(MT32Module, CrudeAndBoundedConversions) {
    Gen g(zrnfMT32);
    g.d.ops.seed_32(g.st, 5489);
    const double u = g.d.ops.double_crude(g.st);
    // The factor is just under 2^-32, so even the largest word, 4294967295, stays below 1; this
    // one gives about 0.8147.
    EXPECT_EQ(3499211612.0 * 0x1.fffffffffffffp-33, u);
    for (int i = 0; i < 1000; ++i) {
        double v = g.d.ops.double_default(g.st);
        ASSERT_GT(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

TEST(MT64Module, PublishedValuesOfSeed5489) {
    Gen g(zrnfMT64);
    EXPECT_EQ(2, g.d.ops.seed_64(g.st, 5489));
    EXPECT_EQ(14514284786278117030ull, g.d.ops.uint64(g.st));
    for (int i = 2; i < 10000; ++i) g.d.ops.uint64(g.st);
    EXPECT_EQ(9981545732273789042ull, g.d.ops.uint64(g.st));
    g.d.ops.seed_64(g.st, 5489);
    // A 32-bit draw is the high half of one output: 14514284786278117030 >> 32 = 3379370268.
    EXPECT_EQ(3379370268u, g.d.ops.uint32(g.st));
}

TEST(MT64Module, MatchesTheStandardEngine) {
    for (uint64_t seed : {1ull, 5489ull, ~0ull}) {
        Gen g(zrnfMT64);
        g.d.ops.seed_64(g.st, seed);
        std::mt19937_64 ref(seed);
        // MT64 skips no zeros, so outputs are compared one for one. The 1000 draws regenerate at
        // outputs 1, 313, 625 and 937.
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(ref(), g.d.ops.uint64(g.st)) << seed << " " << i;
    }
}

TEST(MT64Module, SeedKeyAndThreadForms) {
    Gen a(zrnfMT64), b(zrnfMT64);
    a.d.ops.seed_64(a.st, 5489);
    EXPECT_EQ(1, b.d.ops.seed_32(b.st, 5489));
    EXPECT_TRUE(a.sameWords(b));
    a.d.ops.seed_64(a.st, 7);
    EXPECT_EQ(1, b.d.ops.seed_double(b.st, 7.0));
    EXPECT_TRUE(a.sameWords(b));

    EXPECT_EQ(2, a.d.ops.key_64(a.st, 77));
    EXPECT_EQ(1, b.d.ops.key_32(b.st, 77));
    EXPECT_TRUE(a.sameWords(b));
    EXPECT_EQ(2, a.d.ops.thread_64(a.st, 3));
    EXPECT_EQ(1, b.d.ops.thread_32(b.st, 3));
    EXPECT_TRUE(a.sameWords(b));

    Gen base(zrnfMT64);
    base.d.ops.seed_64(base.st, 7);
    std::memcpy(a.st, base.st, sizeof a.st);
    EXPECT_EQ(0, a.d.ops.key_64(a.st, 0));
    EXPECT_EQ(2, a.d.ops.thread_64(a.st, 0));
    // 2^64 reduces to 0, so the result is 1 but no remix runs.
    EXPECT_EQ(1, a.d.ops.key_double(a.st, 18446744073709551616.0));
    EXPECT_TRUE(a.sameWords(base));

    EXPECT_EQ(1, a.d.ops.key_double(a.st, -1.0));
    std::memcpy(b.st, base.st, sizeof b.st);
    b.d.ops.key_64(b.st, ~0ull);
    EXPECT_TRUE(a.sameWords(b));

    std::memcpy(a.st, base.st, sizeof a.st);
    std::memcpy(b.st, base.st, sizeof b.st);
    a.d.ops.key_64(a.st, 9);
    b.d.ops.thread_64(b.st, 9);
    // Only the tag in the hashed block, 15 or 255, separates key 9 from thread 9.
    EXPECT_FALSE(a.sameWords(b));

    /* Double keys are reduced modulo 2^64, below -2^63 as well (two's complement). */
    struct DoubleKey { double key; uint64_t as; } keys[] = {
        {-1.5e19, 3446744073709551616ull},
        {-9223372036854775808.0, 0x8000000000000000ull},
        {1.5e19, 15000000000000000000ull},
        {-18446744073709549568.0, 2048ull},
        {3.75, 3ull},
    };
    for (const DoubleKey& c : keys) {
        std::memcpy(a.st, base.st, sizeof a.st);
        std::memcpy(b.st, base.st, sizeof b.st);
        // For example, -1.5e19 + 2^64 = 3446744073709551616, and 3.75 loses its fraction.
        EXPECT_EQ(1, a.d.ops.key_double(a.st, c.key)) << c.key;
        b.d.ops.key_64(b.st, c.as);
        EXPECT_TRUE(a.sameWords(b)) << c.key;
    }
}

TEST(MT64Module, SeedsOfZeroOrBelowTakeTheAutomaticSeed) {
    // A negative seed asks for an automatic one, where a negative key is wrapped modulo 2^64.
    for (double v : {std::nan(""), 0.0, -3.0}) {
        Gen a(zrnfMT64), b(zrnfMT64);
        EXPECT_EQ(1, a.d.ops.seed_double(a.st, v));
        EXPECT_EQ(1, b.d.ops.seed_32(b.st, 0));
        /* Automatic seeds differ from each other and from any fixed small seed. */
        EXPECT_FALSE(a.sameWords(b)) << v;
        Gen small(zrnfMT64);
        small.d.ops.seed_64(small.st, 1);
        EXPECT_FALSE(a.sameWords(small)) << v;
    }
}

TEST(MT64Module, LoadingAndUniforms) {
    Gen g(zrnfMT64);
    g.d.ops.seed_64(g.st, 5489);
    g.d.ops.uint64(g.st);
    unsigned char blob[2504];
    for (int i = 0; i < 2504; ++i) blob[i] = (unsigned char)(i * 13 + 3);
    EXPECT_EQ(2, g.d.ops.state(g.st, blob, 2504, 0));
    EXPECT_EQ(0, std::memcmp(blob, g.st, 2496));
    // The last 8 of the 2504 bytes, index and padding, are not loaded, so the one draw made before
    // still counts.
    EXPECT_EQ(1, g.index());

    std::memset(blob, 0, sizeof blob);
    EXPECT_EQ(2, g.d.ops.state(g.st, blob, 2496, 0));
    // Reseeding also moves the index from 1 to 312, so this draw regenerates and gives the first
    // output of seed 5489.
    EXPECT_EQ(14514284786278117030ull, g.d.ops.uint64(g.st));  /* reseeded, not stuck */
    for (int i = 0; i < 1000; ++i) {
        double v = g.d.ops.double_default(g.st);
        ASSERT_GT(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

}  // namespace
