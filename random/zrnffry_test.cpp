/*
** Tests of the Threefry modules: the published zero-block values, the
** first blocks after seeding, counter carries, positioning, keys and
** thread numbers.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zmurmur.h"
#include "zrnf.h"

namespace {

// Checks the FRY2X32, FRY2X64 and FRY4X64 modules by their outputs and by the raw words they leave
// in the state. A test builds a Gen, whose constructor has the filler write the descriptor and
// clears st, and then passes st to the operations in d.ops. Expected key words come from zfmix32
// and zfmix64. State words are addressed by fixed positions, so a change of a module's layout must
// be carried over here.
struct Gen {
    ZrngDescriptor d;
    alignas(16) unsigned char st[5016];
    explicit Gen(void (*fill)(ZrngDescriptor*, uint32_t)) {
        fill(&d, 0);
        std::memset(st, 0, sizeof st);
    }
    template <typename W> W word(int i) const { W w; std::memcpy(&w, st + sizeof(W) * i, sizeof(W)); return w; }
    // Forces a word that drawing could not reach in reasonable time, such as a counter about to
    // overflow; i counts in units of W.
    template <typename W> void set(int i, W w) { std::memcpy(st + sizeof(W) * i, &w, sizeof(W)); }
};

/* Words of a state: counter 0..N-1, key N..2N-1, buffer 2N..3N-1, position 3N. */

TEST(ThreefryModules, ZeroCounterZeroKeyBlocks) {
    Gen a(zrnfFRY2X32);  /* all zero: counter (0, 0), key (0, 0), position 0 */
    EXPECT_EQ(0x6B200159u, a.d.ops.uint32(a.st));
    EXPECT_EQ(0x99BA4EFEu, a.d.ops.uint32(a.st));

    Gen b(zrnfFRY2X64);
    EXPECT_EQ(0xC2B6E3A8C2C69865ull, b.d.ops.uint64(b.st));
    EXPECT_EQ(0x6F81ED42F350084Dull, b.d.ops.uint64(b.st));

    const uint64_t want[4] = {0x09218EBDE6C85537ull, 0x55941F5266D86105ull, 0x4BD25E16282434DCull,
                              0xEE29EC846BD2E40Bull};
    Gen c(zrnfFRY4X64);
    for (uint64_t w : want) EXPECT_EQ(w, c.d.ops.uint64(c.st));
    // The bare 20-round function must give the same block, so the module hands out its words
    // unchanged and in order 0 to 3.
    const Fry4x64Words r = threefry4x64_R(20, Fry4x64Words{{0, 0, 0, 0}}, Fry4x64Words{{0, 0, 0, 0}});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], r.w[i]);
}

TEST(ThreefryModules, FirstBlocksAfterSeeding) {
    Gen a(zrnfFRY2X32);
    EXPECT_EQ(2, a.d.ops.seed_32(a.st, 1));
    EXPECT_EQ(1u, a.word<uint32_t>(2));
    EXPECT_EQ(zfmix32(2), a.word<uint32_t>(3));
    EXPECT_EQ(0x826B67FD6DCDC2BBull, a.d.ops.uint64(a.st));
    EXPECT_EQ(2u, a.word<uint32_t>(0));  /* the next draw is block (2, 0) */

    /* FRY4X64 seeded with s: the block of counter (1,0,0,0) under the four key words. */
    const uint64_t s = 12345;
    Gen c(zrnfFRY4X64);
    c.d.ops.seed_64(c.st, s);
    const Fry4x64Words blk = threefry4x64_R(
        20, Fry4x64Words{{1, 0, 0, 0}}, Fry4x64Words{{s, zfmix64(s + 1), zfmix64(s + 2), zfmix64(s + 3)}});
    /* Three uint32 and one uint64 consume exactly that block. */
    EXPECT_EQ((uint32_t)(blk.w[0] >> 32), c.d.ops.uint32(c.st));
    // Each uint32 uses up a whole 64-bit word and returns its high half, so word 1 follows here
    // and not the low half of word 0.
    EXPECT_EQ((uint32_t)(blk.w[1] >> 32), c.d.ops.uint32(c.st));
    EXPECT_EQ((uint32_t)(blk.w[2] >> 32), c.d.ops.uint32(c.st));
    EXPECT_EQ(blk.w[3], c.d.ops.uint64(c.st));
    const Fry4x64Words next = threefry4x64_R(
        20, Fry4x64Words{{2, 0, 0, 0}}, Fry4x64Words{{s, zfmix64(s + 1), zfmix64(s + 2), zfmix64(s + 3)}});
    EXPECT_EQ(next.w[0], c.d.ops.uint64(c.st));

    /* FRY2X64: a 32-bit seed gives the state of the same 64-bit seed. */
    Gen b1(zrnfFRY2X64), b2(zrnfFRY2X64);
    EXPECT_EQ(1, b1.d.ops.seed_32(b1.st, 77));
    EXPECT_EQ(2, b2.d.ops.seed_64(b2.st, 77));
    // The 56 bytes are seven 64-bit words: two of counter, two of key, two of buffer and the
    // position.
    EXPECT_EQ(0, std::memcmp(b1.st, b2.st, 56));
    EXPECT_EQ(zfmix64(78), b1.word<uint64_t>(3));
}

TEST(ThreefryModules, CounterCarries) {
    Gen a(zrnfFRY2X32);
    a.d.ops.seed_32(a.st, 5);
    a.set<uint32_t>(0, 0xFFFFFFFFu);
    a.set<uint32_t>(1, 41);
    // Seeding leaves the position at 0, so this draw builds a block from the forced counter
    // (0xFFFFFFFF, 41) and not from buffered words.
    a.d.ops.uint32(a.st);
    a.d.ops.uint32(a.st);
    EXPECT_EQ(0u, a.word<uint32_t>(0));
    EXPECT_EQ(42u, a.word<uint32_t>(1));
    EXPECT_EQ(0u, a.word<uint32_t>(6));

    Gen c(zrnfFRY4X64);
    c.d.ops.seed_64(c.st, 5);
    c.set<uint64_t>(0, ~0ull);
    c.set<uint64_t>(1, ~0ull);
    c.set<uint64_t>(2, 8);
    // Four draws use up one block; the carry out of word 0 must pass through the full word 1 and
    // turn word 2 from 8 into 9.
    for (int i = 0; i < 4; ++i) c.d.ops.uint64(c.st);
    EXPECT_EQ(0u, c.word<uint64_t>(0));
    EXPECT_EQ(0u, c.word<uint64_t>(1));
    EXPECT_EQ(9u, c.word<uint64_t>(2));
    EXPECT_EQ(0u, c.word<uint64_t>(12));
}

/* Positioning at n continues with output n of the sequence; a seeded state
** stands at position N. */
TEST(ThreefryModules, CountReproducesTheSequence) {
    struct Case {
        void (*fill)(ZrngDescriptor*, uint32_t);
        int N;
    } cases[] = {{zrnfFRY2X32, 2}, {zrnfFRY2X64, 2}, {zrnfFRY4X64, 4}};
    for (const Case& c : cases) {
        Gen g(c.fill);
        const bool w32 = g.d.output_bits == 32;
        // Draws at the native width, so that one call is one word of the sequence; uint64 on
        // FRY2X32 would take two.
        auto draw = [&](Gen& x) { return w32 ? (uint64_t)x.d.ops.uint32(x.st) : x.d.ops.uint64(x.st); };
        auto count = [&](Gen& x, uint64_t n) {
            if (w32) x.d.ops.count_32(x.st, (uint32_t)n);
            else x.d.ops.count_64(x.st, n);
        };
        w32 ? g.d.ops.seed_32(g.st, 3) : g.d.ops.seed_64(g.st, 3);
        std::vector<uint64_t> seq;
        for (int i = 0; i < 12; ++i) seq.push_back(draw(g));
        for (int n = 0; n < 10; ++n) {
            Gen h(c.fill);
            w32 ? h.d.ops.seed_32(h.st, 3) : h.d.ops.seed_64(h.st, 3);
            // N is added because seeding starts the counter at 1, past the block of counter 0.
            // With N = 4 and n = 6 the position is 10: word 2 of block 2, so counter word 0 must
            // read 10 / 4 = 2.
            count(h, (uint64_t)(c.N + n));
            EXPECT_EQ((uint64_t)((c.N + n) / c.N), w32 ? h.word<uint32_t>(0) : h.word<uint64_t>(0));
            EXPECT_EQ(seq[n], draw(h)) << g.d.name << " n " << n;
            // This draw crosses into the next block when n is the last word of one, as for n = 3
            // with N = 4.
            EXPECT_EQ(seq[n + 1], draw(h)) << g.d.name << " n " << n;
        }
    }
}

TEST(ThreefryModules, KeysAndThreads) {
    Gen base(zrnfFRY2X32), a(zrnfFRY2X32);
    base.d.ops.seed_32(base.st, 9);
    std::memcpy(a.st, base.st, 28);
    EXPECT_EQ(0, a.d.ops.key_32(a.st, 0));
    // The key reduces to 0 modulo 2^32, so the words stay as they are, but the result is 1 where a
    // plain zero key gives 0.
    EXPECT_EQ(1, a.d.ops.key_64(a.st, 0x100000000ull));
    EXPECT_EQ(1, a.d.ops.key_double(a.st, 4294967296.0));
    EXPECT_EQ(0, std::memcmp(a.st, base.st, 28));
    EXPECT_EQ(2, a.d.ops.key_32(a.st, 17));
    EXPECT_EQ(base.word<uint32_t>(3) ^ zfmix32(17), a.word<uint32_t>(3));
    a.d.ops.key_32(a.st, 17);
    EXPECT_EQ(0, std::memcmp(a.st, base.st, 28));  /* the same key twice restores it */
    EXPECT_EQ(1, a.d.ops.key_double(a.st, -1.0));
    EXPECT_EQ(base.word<uint32_t>(3) ^ zfmix32(0xFFFFFFFFu), a.word<uint32_t>(3));
    EXPECT_EQ(2, a.d.ops.thread_32(a.st, 6));
    EXPECT_EQ(zfmix32(6), a.word<uint32_t>(1));
    a.d.ops.thread_32(a.st, 0);
    EXPECT_EQ(zfmix32(6), a.word<uint32_t>(1));

    /* 32-bit seed folding. */
    EXPECT_EQ(1, a.d.ops.seed_64(a.st, 0x0000000100000001ull));
    EXPECT_EQ(0u, a.word<uint32_t>(2));

    Gen b(zrnfFRY2X64);
    b.d.ops.seed_64(b.st, 9);
    EXPECT_EQ(1, b.d.ops.key_double(b.st, 18446744073709551616.0));
    EXPECT_EQ(zfmix64(10), b.word<uint64_t>(3));
    EXPECT_EQ(0, b.d.ops.key_double(b.st, 0.0));
    EXPECT_EQ(2, b.d.ops.thread_64(b.st, 5));
    EXPECT_EQ(zfmix64(5), b.word<uint64_t>(1));

    /* FRY4X64: the thread goes into k2, the key into k1; twice restores. */
    Gen c(zrnfFRY4X64), d(zrnfFRY4X64);
    c.d.ops.seed_64(c.st, 9);
    std::memcpy(d.st, c.st, 104);
    const uint64_t k2 = c.word<uint64_t>(6);
    c.d.ops.thread_64(c.st, 4);
    EXPECT_EQ(k2 ^ zfmix64(4), c.word<uint64_t>(6));
    c.d.ops.thread_64(c.st, 4);
    EXPECT_EQ(k2, c.word<uint64_t>(6));
    // c now carries thread 4 and d gets key 4; they were equal before, so differing outputs show
    // that the two numbers act separately.
    c.d.ops.thread_64(c.st, 4);
    d.d.ops.key_64(d.st, 4);
    EXPECT_NE(c.d.ops.uint64(c.st), d.d.ops.uint64(d.st));
}

TEST(ThreefryModules, LoaderReplacesOnlyTheCounter) {
    Gen c(zrnfFRY4X64);
    c.d.ops.seed_64(c.st, 9);
    c.d.ops.uint64(c.st);  /* position 1, a block buffered */
    unsigned char before[104];
    std::memcpy(before, c.st, 104);
    const uint64_t ctr[4] = {7, 6, 5, 4};
    EXPECT_EQ(2, c.d.ops.state(c.st, ctr, 32, 0));
    EXPECT_EQ(0, std::memcmp(ctr, c.st, 32));
    // The 72 bytes are four key words, four buffer words and the position, so the block already
    // buffered stays in place.
    EXPECT_EQ(0, std::memcmp(before + 32, c.st + 32, 72));
    /* A corrupt position does not read beyond the buffer. */
    c.set<uint64_t>(12, 1000);
    c.d.ops.uint64(c.st);
    // The last buffer index is 3, so the draw must bring 1000 back into 0 to 3, or later draws
    // would index outside the buffer.
    EXPECT_LT(c.word<uint64_t>(12), 4u);
}

}  // namespace
