/*
** The scrambled xorshift generator modules XOR64 (xorshift64*), XOR128
** (xorshift128+), XOR1024 (xorshift1024*) and XOR4096 (xorshift4096*):
** 64-bit output, 64-bit seeds, state loading, no keys or streams.
** Reached through the fillers zrnfXOR64 .. zrnfXOR4096 (generator choice).
*/
#include <cstring>

#include "zmurmur.h"
#include "zrnf.h"
#include "zrngconv.h"

/* Fills words 0 .. n-1 from a seed: s[0] = seed, s[i] = fmix64(seed + i). */
static void zxorFillWords(uint64_t* s, int n, uint64_t seed) {
    s[0] = seed;
    for (int i = 1; i < n; ++i) s[i] = zfmix64(seed + (uint64_t)i);
}

/* ======================================================================
** XOR64: one word
*/
namespace xor64 {

struct State {
    uint64_t s;                /* the state word */
};
static_assert(sizeof(State) == 8);

static const char kName[] = "XOR64";

static inline uint64_t draw(void* p) {
    State* st = static_cast<State*>(p);
    uint64_t s = st->s;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    st->s = s;
    return s * 0x2545F4914F6CDD1Dull;
}

static void start(void* p, uint64_t seed) { zxorFillWords(&static_cast<State*>(p)->s, 1, seed); }
using Seeds = ZrngconvSeeds64<start>;
/* Loads the word; a zero word (a fixed point) is reseeded. */
static constexpr ZrngStateFn zrng_state = zrngconvLoadNonZero<8, Seeds::zrng_seed_64>;

}  // namespace xor64

/* ======================================================================
** XOR128: two words
*/
namespace xor128 {

struct State {
    uint64_t s[2];             /* the state words */
};
static_assert(sizeof(State) == 16);

static const char kName[] = "XOR128";

static inline uint64_t draw(void* p) {
    State* st = static_cast<State*>(p);
    uint64_t a = st->s[0];
    const uint64_t b = st->s[1];
    st->s[0] = b;
    a ^= a << 23;
    const uint64_t t = a ^ b ^ (a >> 17) ^ (b >> 26);
    st->s[1] = t;
    return t + b;
}

static void start(void* p, uint64_t seed) { zxorFillWords(static_cast<State*>(p)->s, 2, seed); }
using Seeds = ZrngconvSeeds64<start>;
static constexpr ZrngStateFn zrng_state = zrngconvLoadNonZero<16, Seeds::zrng_seed_64>;

}  // namespace xor128

/* ======================================================================
** XOR1024 and XOR4096: a table of W words with a rotating index
*/
template <int W, int A, int B, int C, uint64_t M>
struct XorTable {
    struct State {
        uint64_t s[W];         /* the table */
        int32_t  p;            /* index of the last word written, 0 .. W-1 */
        int32_t  unused;       /* pads the blob to a multiple of 8 */
    };
    static_assert(sizeof(State) == 8 * W + 8);

    static inline uint64_t draw(void* v) {
        State* st = static_cast<State*>(v);
        int p = st->p & (W - 1);  /* a corrupt index stays inside the table */
        const uint64_t b = st->s[p];
        p = (p + 1) & (W - 1);
        uint64_t a = st->s[p];
        a ^= a << A;
        st->s[p] = a ^ (a >> B) ^ b ^ (b >> C);
        st->p = p;
        return st->s[p] * M;
    }

    static void start(void* v, uint64_t seed) {
        State* st = static_cast<State*>(v);
        zxorFillWords(st->s, W, seed);
        st->p = 0;
    }
    using Seeds = ZrngconvSeeds64<start>;
    /* Loads the words (never the index); an all-zero table is reseeded. */
    static constexpr ZrngStateFn load = zrngconvLoadNonZero<8 * W, Seeds::zrng_seed_64>;
};

using Xor1024 = XorTable<16, 31, 11, 30, 0x106689D45497FDB5ull>;
using Xor4096 = XorTable<64, 25, 3, 49, 0x74321163EEC4A005ull>;

namespace xor1024 {
static const char kName[] = "XOR1024";
}  // namespace xor1024

namespace xor4096 {
static const char kName[] = "XOR4096";
}  // namespace xor4096

/* ======================================================================
** Fillers
*/

void zrnfXOR64(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xor64::kName, "64-bit XORSHIFT64*", 0x1017, 8, 64, ~0ull, 0};
    zrngconvFillPlain64<xor64::kName, sizeof(xor64::State), xor64::Seeds, xor64::draw>(d, &m, xor64::zrng_state);
}

void zrnfXOR128(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xor128::kName, "64-bit XORSHIFT128+", 0x1017, 16, 64, ~0ull, 0};
    zrngconvFillPlain64<xor128::kName, sizeof(xor128::State), xor128::Seeds, xor128::draw>(d, &m, xor128::zrng_state);
}

void zrnfXOR1024(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xor1024::kName, "64-bit XORSHIFT1024*", 0x1017, 128, 64, ~0ull, 0};
    zrngconvFillPlain64<xor1024::kName, sizeof(Xor1024::State), Xor1024::Seeds, Xor1024::draw>(d, &m, Xor1024::load);
}

void zrnfXOR4096(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xor4096::kName, "64-bit XORSHIFT4096*", 0x1017, 512, 64, ~0ull, 0};
    zrngconvFillPlain64<xor4096::kName, sizeof(Xor4096::State), Xor4096::Seeds, Xor4096::draw>(d, &m, Xor4096::load);
}
