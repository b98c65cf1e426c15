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

/* Fills words 0 .. n-1 from a seed: s[0] = seed, s[i] = fmix64(seed + i).
** A seed of 0 takes a fresh 64-bit seed. */
static void zxorFillWords(uint64_t* s, int n, uint64_t seed) {
    if (seed == 0) seed = zrngi64();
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

static int32_t zrng_seed_64(void* p, uint64_t seed) {
    zxorFillWords(&static_cast<State*>(p)->s, 1, seed);
    return 2;
}
static int32_t zrng_seed_32(void* p, uint32_t seed) { zrng_seed_64(p, seed); return 1; }
static int32_t zrng_seed_double(void* p, double v) {
    zrng_seed_64(p, zrngconvSeed64FromDouble(v));
    return 1;
}
/* Loads the word; a zero word (a fixed point) is reseeded. */
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    int32_t r = zrngconvLoad(p, 8, blob, len, mode);
    if (zrngconvAllZero(p, 8)) zrng_seed_64(p, ZRNGCONV_ZERO_STATE_SEED);
    return r;
}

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

static int32_t zrng_seed_64(void* p, uint64_t seed) {
    zxorFillWords(static_cast<State*>(p)->s, 2, seed);
    return 2;
}
static int32_t zrng_seed_32(void* p, uint32_t seed) { zrng_seed_64(p, seed); return 1; }
static int32_t zrng_seed_double(void* p, double v) {
    zrng_seed_64(p, zrngconvSeed64FromDouble(v));
    return 1;
}
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    int32_t r = zrngconvLoad(p, 16, blob, len, mode);
    if (zrngconvAllZero(p, 16)) zrng_seed_64(p, ZRNGCONV_ZERO_STATE_SEED);
    return r;
}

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

    static int32_t seed64(void* v, uint64_t seed) {
        State* st = static_cast<State*>(v);
        zxorFillWords(st->s, W, seed);
        st->p = 0;
        return 2;
    }
    static int32_t seed32(void* v, uint32_t seed) { seed64(v, seed); return 1; }
    static int32_t seedDouble(void* v, double x) {
        seed64(v, zrngconvSeed64FromDouble(x));
        return 1;
    }
    /* Loads the words (never the index); an all-zero table is reseeded. */
    static int32_t load(void* v, const void* blob, int32_t len, int64_t mode) {
        int32_t r = zrngconvLoad(v, 8 * W, blob, len, mode);
        if (zrngconvAllZero(v, 8 * W)) seed64(v, ZRNGCONV_ZERO_STATE_SEED);
        return r;
    }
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
/* Slots 5 .. 12 of a module without keys or streams, and its conversions. */
template <uint64_t (*Draw)(void*)>
static void zxorFinish(ZrngDescriptor* d, ZrngStateFn load, ZrngU32Fn s32, ZrngU64Fn s64,
                       ZrngDblArgFn sd) {
    d->ops.state = load;
    d->ops.seed_32 = s32;
    d->ops.seed_64 = s64;
    d->ops.seed_double = sd;
    zrngconvIgnoreKeys(&d->ops);
    zrngconvIgnoreThreads(&d->ops);
    Zrng64<Draw>::fill(&d->ops);
}

void zrnfXOR64(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xor64::kName, "64-bit XORSHIFT64*", 0x1017, 8, 64, ~0ull, 0};
    zrngconvDescribe(d, &m);
    ZrngconvRecord<xor64::kName, sizeof(xor64::State)>::fill(&d->ops);
    zxorFinish<xor64::draw>(d, xor64::zrng_state, xor64::zrng_seed_32, xor64::zrng_seed_64,
                            xor64::zrng_seed_double);
}

void zrnfXOR128(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xor128::kName, "64-bit XORSHIFT128+", 0x1017, 16, 64, ~0ull, 0};
    zrngconvDescribe(d, &m);
    ZrngconvRecord<xor128::kName, sizeof(xor128::State)>::fill(&d->ops);
    zxorFinish<xor128::draw>(d, xor128::zrng_state, xor128::zrng_seed_32, xor128::zrng_seed_64,
                             xor128::zrng_seed_double);
}

void zrnfXOR1024(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xor1024::kName, "64-bit XORSHIFT1024*", 0x1017, 128, 64, ~0ull, 0};
    zrngconvDescribe(d, &m);
    ZrngconvRecord<xor1024::kName, sizeof(Xor1024::State)>::fill(&d->ops);
    zxorFinish<Xor1024::draw>(d, Xor1024::load, Xor1024::seed32, Xor1024::seed64,
                              Xor1024::seedDouble);
}

void zrnfXOR4096(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xor4096::kName, "64-bit XORSHIFT4096*", 0x1017, 512, 64, ~0ull, 0};
    zrngconvDescribe(d, &m);
    ZrngconvRecord<xor4096::kName, sizeof(Xor4096::State)>::fill(&d->ops);
    zxorFinish<Xor4096::draw>(d, Xor4096::load, Xor4096::seed32, Xor4096::seed64,
                              Xor4096::seedDouble);
}
