/*
** Tests of the PCG modules: first outputs, seed folding, keys as stream
** selectors, and loading of the state word only.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zrnf.h"

namespace {

// Checks PCG modules through their descriptors: a Gen lets a filler set the operation table, owns
// a zeroed state buffer and passes it to each operation, so single words can be read back by
// offset. Outputs are compared with a locally computed reference, and state words with values
// worked out by hand. The layout relied on is state first, increment second. Seeding with s leaves
// s + 1 and increment 1; a key k set afterwards gives s + 2k + 1 and 2k + 1, so the tests seed
// before they key.
struct Gen {
    ZrngDescriptor d;
    alignas(16) unsigned char st[64];
    explicit Gen(void (*fill)(ZrngDescriptor*, uint32_t)) {
        fill(&d, 0);
        std::memset(st, 0, sizeof st);
    }
    uint32_t w32(int i) const { uint32_t w; std::memcpy(&w, st + 4 * i, 4); return w; }
    uint64_t w64(int i) const { uint64_t w; std::memcpy(&w, st + 8 * i, 8); return w; }
};

/* The published construction: state 0, increment 2k + 1, one step, add s, one step. */
uint32_t pcg32Reference(uint32_t s, uint32_t k, int n) {
    uint32_t state = 0, inc = 2 * k + 1, out = 0;
    state = state * 747796405u + inc;
    state += s;
    state = state * 747796405u + inc;
    for (int i = 0; i < n; ++i) {
        uint32_t old = state;
        state = state * 747796405u + inc;
        // The top four bits of the old state pick the shift, 4 to 19. The output comes from the
        // state before the step, which is why old is saved first.
        uint32_t w = ((old >> ((old >> 28) + 4u)) ^ old) * 277803737u;
        out = (w >> 22) ^ w;
    }
    return out;
}

TEST(PCGModules, FirstOutputsAndThePublishedConstruction) {
    Gen g(zrnfPCG32I);
    EXPECT_EQ(2, g.d.ops.seed_32(g.st, 1));
    EXPECT_EQ(0xA3FE86330E48FB8Full, g.d.ops.uint64(g.st));
    for (uint32_t k : {0u, 1u, 12345u}) {
        g.d.ops.seed_32(g.st, 99);
        g.d.ops.key_32(g.st, k);
        // The reference restarts from s for each n while the module draws on, so n = 1 to 5 checks
        // consecutive outputs.
        for (int n = 1; n <= 5; ++n) EXPECT_EQ(pcg32Reference(99, k, n), g.d.ops.uint32(g.st)) << k;
    }
}

TEST(PCGModules, SeedFoldingAndKeys) {
    Gen a(zrnfPCG32I);
    // The halves are XORed: 1 ^ 1 = 0. Zero is accepted as a seed here, so word 0 becomes 0 + 1 =
    // 1.
    EXPECT_EQ(1, a.d.ops.seed_64(a.st, 0x100000001ull));
    EXPECT_EQ(1u, a.w32(0));
    EXPECT_EQ(1u, a.w32(1));
    EXPECT_EQ(1, a.d.ops.seed_double(a.st, 7.0));
    EXPECT_EQ(8u, a.w32(0));

    // The rows run in order on one Gen, with the keys that must change nothing before the
    // effective ones. 2^32 returns 1 yet leaves the increment at 1: the key is cut to its low 32
    // bits, where a fold like the seed's would give key 1 and increment 3.
    struct KeyCase {
        const char* what;
        int32_t (*op)(Gen&);
        int32_t result;
        bool changes;
    } cases[] = {
        {"key_32 0", [](Gen& x) { return x.d.ops.key_32(x.st, 0); }, 0, false},
        {"key_64 2^32", [](Gen& x) { return x.d.ops.key_64(x.st, 0x100000000ull); }, 1, false},
        {"key_double NaN", [](Gen& x) { return x.d.ops.key_double(x.st, NAN); }, 0, false},
        {"key_double 2^32", [](Gen& x) { return x.d.ops.key_double(x.st, 4294967296.0); }, 1, false},
        {"key_32 3", [](Gen& x) { return x.d.ops.key_32(x.st, 3); }, 2, true},
        {"key_64 3", [](Gen& x) { return x.d.ops.key_64(x.st, 3); }, 1, true},
        {"key_double 3.5", [](Gen& x) { return x.d.ops.key_double(x.st, 3.5); }, 1, true},
    };
    for (const KeyCase& c : cases) {
        a.d.ops.seed_32(a.st, 10);
        EXPECT_EQ(c.result, c.op(a)) << c.what;
        // With seed 10, key 3 gives 10 + 7 = 17; without an effective key it stays 10 + 1 = 11.
        EXPECT_EQ(c.changes ? 17u : 11u, a.w32(0)) << c.what;
        EXPECT_EQ(c.changes ? 7u : 1u, a.w32(1)) << c.what;
    }

    /* Two keys, two sequences; the same key twice from the same seed, one sequence. */
    Gen x(zrnfPCG64I), y(zrnfPCG64I);
    x.d.ops.seed_64(x.st, 5);
    y.d.ops.seed_64(y.st, 5);
    EXPECT_EQ(2, x.d.ops.key_64(x.st, 1));
    EXPECT_EQ(1, y.d.ops.key_32(y.st, 2));
    EXPECT_NE(x.d.ops.uint64(x.st), y.d.ops.uint64(y.st));
    // y last held key 2, so matching x also shows that reseeding and rekeying leave no trace of
    // it.
    y.d.ops.seed_64(y.st, 5);
    y.d.ops.key_64(y.st, 1);
    x.d.ops.seed_64(x.st, 5);
    x.d.ops.key_64(x.st, 1);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(x.d.ops.uint64(x.st), y.d.ops.uint64(y.st));
    EXPECT_EQ(1, x.d.ops.key_double(x.st, -1.0));
    // -1.0 wraps to the key 2^64 - 1, and 2k + 1 modulo 2^64 is 2^64 - 1 again.
    EXPECT_EQ(~0ull * 2 + 1, x.w64(1));
}

TEST(PCGModules, LoadingChangesOnlyTheStateWord) {
    Gen g(zrnfPCG64I);
    g.d.ops.seed_64(g.st, 5);
    g.d.ops.key_64(g.st, 9);
    const uint64_t blob[2] = {0x1111, 0x2222};
    EXPECT_EQ(2, g.d.ops.state(g.st, blob, 16, 0));
    EXPECT_EQ(0x1111u, g.w64(0));
    // Only the first 8 of the 16 blob bytes are taken; 0x2222 must not replace the increment 2 * 9
    // + 1.
    EXPECT_EQ(19u, g.w64(1));

    Gen h(zrnfPCG32I);
    h.d.ops.seed_32(h.st, 5);
    h.d.ops.key_32(h.st, 9);
    const unsigned char two[2] = {0xAB, 0xCD};
    // Two bytes for a four-byte word return 4 in mode 0. Read little-endian, AB CD becomes 0xCDAB
    // with a zero upper half.
    EXPECT_EQ(4, h.d.ops.state(h.st, two, 2, 0));
    EXPECT_EQ(0xCDABu, h.w32(0));
    EXPECT_EQ(19u, h.w32(1));
}

}  // namespace
