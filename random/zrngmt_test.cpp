/*
** The Mersenne-twister modules: agreement with the standard MT19937 on the
** 2002 initialisation, the 1998 fill, seed reductions, mixing, zero words,
** conversions, state loading and dumps.
*/
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "rtest.h"
#include "zmurmur.h"
#include "zrngconv.h"

namespace {

// Stands in for the module's own record: the tests hand its address to the slots as the state,
// then read words and index directly. The assertion below checks only the size, so the field order
// must be kept in step with ZrngMtState by hand.
struct MtState {
    uint32_t words[624];
    int32_t index;
};
static_assert(sizeof(MtState) == 2500);

using Twister = rtest::Env;

TEST_F(Twister, HybridOnMultiplesOf8192IsStandardMt19937) {
    ZrngDescriptor d;
    zrnfMTHYBRID(&d, 0);
    // The low 13 bits of these seeds are clear, which selects the 2002 initialisation; 4294959104
    // is 0xFFFFE000, the largest such 32-bit seed.
    for (uint32_t seed : {8192u, 16384u, 8192u * 1000u, 4294959104u}) {
        MtState s{};
        d.ops.seed_32(&s, seed);
        std::mt19937 ref(seed);
        // 3000 draws span five regenerations of 624 words, so the twist is compared as well as the
        // seeding.
        for (int i = 0; i < 3000; ++i) {
            uint32_t want = ref();
            // Only the reference moves on here; the module passes its own zero word inside its
            // next call, which keeps the two in step.
            if (want == 0) continue;   /* zero words are skipped */
            ASSERT_EQ(d.ops.uint32(&s), want) << "seed " << seed << " draw " << i;
        }
    }
}

TEST_F(Twister, FillsOf1998AndAgreementOfTheModules) {
    ZrngDescriptor h, o;
    zrnfMTHYBRID(&h, 0);
    zrnfMT1998(&o, 0);
    EXPECT_EQ(h.flags, 0x28AFu);
    EXPECT_EQ(o.flags, 0x28AFu);
    EXPECT_STREQ(o.description, "1998 32-bit Mersenne Twister");
    EXPECT_STREQ(h.description, "Hybrid 1998/2002 32-bit Mersenne Twister");
    EXPECT_EQ(h.ops.blob_size(), 2500);
    // Each seed has a low 13-bit part that is not 0 (8193 leaves 1), so MTHYBRID must take the
    // same fill as MT1998.
    for (uint32_t seed : {1u, 5489u, 8193u, 4294967295u}) {
        MtState a{}, b{};
        h.ops.seed_32(&a, seed);
        o.ops.seed_32(&b, seed);
        EXPECT_EQ(a.index, 624);
        EXPECT_EQ(a.words[0], seed);
        EXPECT_EQ(a.words[1], seed * 69069u);
        EXPECT_EQ(a.words[623], b.words[623]);
        for (int i = 0; i < 700; ++i) ASSERT_EQ(h.ops.uint64(&a), o.ops.uint64(&b)) << seed;
    }
    /* 5489 takes the 1998 fill: not the standard first output. */
    MtState c{};
    h.ops.seed_32(&c, 5489);
    EXPECT_NE(h.ops.uint32(&c), 3499211612u);
    /* On 8192 the two modules differ. */
    MtState x{}, y{};
    h.ops.seed_32(&x, 8192);
    o.ops.seed_32(&y, 8192);
    EXPECT_NE(h.ops.uint32(&x), o.ops.uint32(&y));
}

TEST_F(Twister, SeedReductions) {
    ZrngDescriptor d;
    zrnfMT1998(&d, 0);
    MtState a{}, b{}, c{};
    // The halves are folded by exclusive or: 1 ^ 2 = 3, hence the same words as seed 3.
    d.ops.seed_64(&a, (1ull << 32) | 2u);
    d.ops.seed_32(&b, 3);
    EXPECT_EQ(memcmp(a.words, b.words, sizeof a.words), 0);
    d.ops.seed_double(&c, 3.0);
    EXPECT_EQ(memcmp(c.words, b.words, sizeof c.words), 0);
    /* Equal halves fold to 0: the fallback seed, never the dead all-zero set. */
    MtState z{};
    d.ops.seed_64(&z, 0x1234567812345678ull);
    EXPECT_NE(z.words[1], 0u);
    EXPECT_NE(d.ops.uint32(&z), 0u);
    /* Zero, negative and NaN double seeds draw fresh seeds (never 0). */
    for (double v : {0.0, -0.0, -4.0, (double)NAN}) {
        MtState f{};
        d.ops.seed_double(&f, v);
        // The 1998 fill stores the seed itself in word 0, so this checks the drawn seed.
        EXPECT_NE(f.words[0], 0u) << v;
    }
}

TEST_F(Twister, KeyAndThreadMixing) {
    ZrngDescriptor d;
    zrnfMTHYBRID(&d, 0);
    MtState base{};
    d.ops.seed_32(&base, 1);
    MtState k = base, t = base, z = base;
    EXPECT_EQ(d.ops.key_32(&k, 7), 2);
    EXPECT_EQ(d.ops.thread_32(&t, 7), 2);
    EXPECT_NE(memcmp(k.words, t.words, sizeof k.words), 0);   /* tags 15 and 255 */
    // Rebuilds the remix of word 5 by hand: position 5, key tag 15, key 7. The hash seed must come
    // from base, because k.words[5] is already replaced.
    uint32_t msg[3] = {5, 15, 7};
    EXPECT_EQ(k.words[5], zmurmur32(msg, 12, base.words[5]));
    EXPECT_EQ(k.index, 624);
    EXPECT_EQ(d.ops.key_32(&z, 0), 0);
    d.ops.thread_32(&z, 0);
    EXPECT_EQ(d.ops.key_64(&z, 5ull << 32), 1);   /* low half 0: nothing */
    EXPECT_EQ(memcmp(z.words, base.words, sizeof z.words), 0);
    MtState m = base, n = base;
    // -1.0 must reduce to the low 32 bits of -1, which are 4294967295.
    d.ops.key_double(&m, -1.0);
    d.ops.key_32(&n, 4294967295u);
    EXPECT_EQ(memcmp(m.words, n.words, sizeof m.words), 0);
}

TEST_F(Twister, ZeroWordsAreSkippedAndConversionsNeverGiveZero) {
    ZrngDescriptor d;
    zrnfMTHYBRID(&d, 0);
    /* Fresh words with index 0: word 0 (zero) and word 2 are delivered raw. */
    MtState s{};
    // Tempering maps only 0 to 0; the word 1 becomes 0x400091.
    s.words[1] = 1;   /* tempers to a non-zero word */
    s.words[3] = 0xFFFFFFFFu;
    uint32_t first = d.ops.uint32(&s);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(s.index, 2);   /* the zero word 0 was consumed */
    d.ops.uint32(&s);
    EXPECT_EQ(s.index, 4);
    /* Every conversion of one word u, against the word itself. */
    MtState r{};
    d.ops.seed_32(&r, 8192);
    for (int i = 0; i < 2000; ++i) {
        // Every conversion gets its own copy of r, so all of them consume the same word u; r
        // itself advances once, at the end of the loop.
        MtState c = r;
        uint32_t u = d.ops.uint32(&c);
        MtState e1 = r, e2 = r, e3 = r, e4 = r, e5 = r, e6 = r;
        double rz = d.ops.double_32_reject_zero(&e1), co = d.ops.double_32_closed_open(&e2);
        double oo = d.ops.double_32_open_open(&e3), oc = d.ops.double_32_open_closed(&e4);
        double cc = d.ops.double_32_closed_closed(&e5), cr = d.ops.double_crude(&e6);
        ASSERT_EQ(rz, co);
        // With u = 1, co is 2^-32, oo lies half a step higher at 1.5 * 2^-32, and oc a full step
        // higher at 2^-31.
        ASSERT_EQ(oo, co + std::ldexp(0.5, -32));
        ASSERT_EQ(oc, co + std::ldexp(1.0, -32));
        ASSERT_EQ(cc, (u & 1) ? oc : co);
        ASSERT_LE(cr, co);
        ASSERT_GT(cr, 0.0);
        d.ops.uint32(&r);
    }
}

TEST_F(Twister, ConversionExtremes) {
    /* The crude constant and the bounds at u = 1 and u = 2^32 - 1. */
    const double c = std::ldexp(1.0, -32) - std::ldexp(1.0, -85);
    uint64_t bits;
    memcpy(&bits, &c, 8);
    EXPECT_EQ(bits, 0x3DEFFFFFFFFFFFFFull);
    EXPECT_EQ(4294967295.0 * c, 1.0 - std::ldexp(1.0, -32) - std::ldexp(1.0, -53));
    EXPECT_EQ(zrngConv32ClosedClosed(4294967295u), 1.0);
    EXPECT_EQ(zrngConv32OpenClosed(4294967295u), 1.0);
    EXPECT_EQ(zrngConv32ClosedClosed(1), std::ldexp(1.0, -31));
}

TEST_F(Twister, StateLoading) {
    ZrngDescriptor d;
    zrnfMT1998(&d, 0);
    uint8_t bytes[12];
    for (int i = 0; i < 12; ++i) bytes[i] = (uint8_t)(i + 1);
    MtState s{};
    s.index = 17;
    EXPECT_EQ(d.ops.state(&s, bytes, 12, 0), 4);
    // 312 64-bit words cover the 2496 loadable bytes and leave out the index.
    uint64_t w[312];
    memcpy(w, s.words, sizeof w);
    uint64_t w0;
    memcpy(&w0, bytes, 8);
    EXPECT_EQ(w[0], w0);
    // In mode 0 a short blob gives its first 8 bytes as word 0, and each later 64-bit word is the
    // mix of the one before.
    EXPECT_EQ(w[1], zfmix64(w0));
    EXPECT_EQ(w[311], zfmix64(w[310]));
    EXPECT_EQ(s.index, 17);

    MtState r{};
    EXPECT_EQ(d.ops.state(&r, bytes, 12, 2), 3);
    // Mode 2 repeats the blob: 2496 / 12 = 208 copies, the last starting at byte 12 * 207.
    EXPECT_EQ(memcmp((uint8_t*)r.words + 12 * 207, bytes, 12), 0);

    std::vector<uint8_t> big(3000, 0xAB);
    MtState b{};
    EXPECT_EQ(d.ops.state(&b, big.data(), 3000, 0), 2);
    EXPECT_EQ(b.words[623], 0xABABABABu);
    // An index still at 0 shows that the surplus of the 3000 bytes did not run past the words.
    EXPECT_EQ(b.index, 0);
    EXPECT_EQ(d.ops.state(&b, big.data(), 0, 0), 0);

    /* All-zero bytes would leave nothing to draw: reseeded, still bounded. */
    std::vector<uint8_t> zeros(2496, 0);
    MtState z{};
    d.ops.state(&z, zeros.data(), 2496, 0);
    EXPECT_NE(d.ops.uint32(&z), 0u);
    /* Words that are zero but for the unused bits of word 0 twist to zero. */
    MtState y{};
    // Set directly, since the state slot would replace such words at once; here the delivery
    // itself must notice the run of zeros and reseed.
    y.words[0] = 0x7FFFFFFFu;
    y.index = 624;
    EXPECT_NE(d.ops.uint32(&y), 0u);
}

TEST_F(Twister, Dumps) {
    ZrngDescriptor d;
    zrnfMTHYBRID(&d, 0);
    MtState s{};
    d.ops.seed_32(&s, 1);
    // Four elements go on a line: 625 words need 157 lines, and 10000 is cut to the 625 the blob
    // holds. Six words take two lines plus the omission note; 312 wide elements leave only the
    // 4-byte index over, which gets no note.
    struct Case { bool wide; int32_t count; size_t lines; bool omitted; } cases[] = {
        {false, 6, 3, true}, {false, 625, 157, false}, {false, 10000, 157, false},
        {true, 312, 78, false}, {true, 5, 3, true}, {false, 0, 1, true},
    };
    for (const Case& c : cases) {
        clearLines();
        if (c.wide) d.ops.dump_blob_64(&s, c.count);
        else d.ops.dump_blob_32(&s, c.count);
        ASSERT_EQ(lines().size(), c.lines) << c.count;
        bool om = lines().back().text.find(L"Further elements omitted.") != std::wstring::npos;
        EXPECT_EQ(om, c.omitted) << c.count;
    }
    clearLines();
    d.ops.dump_blob_32(&s, 625);
    EXPECT_NE(lines().back().text.find(L"   624:      270"), std::wstring::npos);   /* index 624 */
    // Seed 1 takes the 1998 fill, so word 1 is 69069, or 10dcd in hex.
    EXPECT_NE(lines()[0].text.find(L"     0:        1    1:    10dcd"), std::wstring::npos);
}

}  // namespace
