/*
** The counter-based Threefry generator modules FRY2X32, FRY2X64 and
** FRY4X64: every output is a word of the Threefry block function (20
** rounds) of a counter under a key; seeding sets the key, a thread number
** the high counter word (2x32, 2x64) or key word 2 (4x64), a stream number
** is mixed into key word 1, and a count operation jumps to any position.
** Reached through zrnfFRY2X32, zrnfFRY2X64, zrnfFRY4X64 (generator choice).
*/
#include "zmurmur.h"
#include "zrnf.h"
#include "zrngconv.h"

/* ======================================================================
** The counter scheme, common to the three modules
*/
template <typename W, int N>
struct FryState {
    W c[N];                    /* counter, c[0] least significant */
    W k[N];                    /* key */
    W b[N];                    /* outputs of the block last computed */
    W p;                       /* next buffered word; 0: compute a block first */
};
static_assert(sizeof(FryState<uint32_t, 2>) == 28);
static_assert(sizeof(FryState<uint64_t, 2>) == 56);
static_assert(sizeof(FryState<uint64_t, 4>) == 104);

/* One output word: the block of the current counter is computed when the
** position is 0; handing out the last word advances the counter (carries
** upward, the carry out of the last word lost). */
template <typename W, int N, void (*Block)(const W* c, const W* k, W* out)>
static inline W fryDraw(void* v) {
    FryState<W, N>* st = static_cast<FryState<W, N>*>(v);
    if (st->p >= (W)N) st->p = 0;  /* a corrupt position restarts the block */
    if (st->p == 0) Block(st->c, st->k, st->b);
    const W out = st->b[st->p];
    st->p = st->p + 1;
    if (st->p == (W)N) {
        st->p = 0;
        for (int i = 0; i < N; ++i)
            if (++st->c[i] != 0) break;
    }
    return out;
}

/* Positions the state at output number n under the current key and the
** higher counter words. */
template <typename W, int N, void (*Block)(const W* c, const W* k, W* out)>
static inline void fryCount(void* v, W n) {
    FryState<W, N>* st = static_cast<FryState<W, N>*>(v);
    st->c[0] = n / (W)N;
    st->p = n % (W)N;
    if (st->p != 0) Block(st->c, st->k, st->b);
}

static inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
static inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

/* ======================================================================
** Block functions, 20 rounds
*/
static inline void block2x32(const uint32_t* c, const uint32_t* k, uint32_t* out) {
    static constexpr int R[8] = {13, 15, 26, 6, 17, 29, 16, 24};
    const uint32_t ks[3] = {k[0], k[1], k[0] ^ k[1] ^ 0x1BD11BDAu};
    uint32_t x0 = c[0] + ks[0];
    uint32_t x1 = c[1] + ks[1];
#pragma GCC unroll 20
    for (int r = 0; r < 20; ++r) {
        x0 += x1;
        x1 = rotl32(x1, R[r % 8]) ^ x0;
        if (r % 4 == 3) {
            const uint32_t s = (uint32_t)(r / 4 + 1);
            x0 += ks[s % 3];
            x1 += ks[(s + 1) % 3] + s;
        }
    }
    out[0] = x0;
    out[1] = x1;
}

static inline void block2x64(const uint64_t* c, const uint64_t* k, uint64_t* out) {
    static constexpr int R[8] = {16, 42, 12, 31, 16, 32, 24, 21};
    const uint64_t ks[3] = {k[0], k[1], k[0] ^ k[1] ^ 0x1BD11BDAA9FC1A22ull};
    uint64_t x0 = c[0] + ks[0];
    uint64_t x1 = c[1] + ks[1];
#pragma GCC unroll 20
    for (int r = 0; r < 20; ++r) {
        x0 += x1;
        x1 = rotl64(x1, R[r % 8]) ^ x0;
        if (r % 4 == 3) {
            const uint64_t s = (uint64_t)(r / 4 + 1);
            x0 += ks[s % 3];
            x1 += ks[(s + 1) % 3] + s;
        }
    }
    out[0] = x0;
    out[1] = x1;
}

/* Threefry 4x64 over the given number of rounds. */
static inline void block4x64Rounds(uint32_t rounds, const uint64_t* c, const uint64_t* k,
                                   uint64_t* out) {
    static constexpr int Ra[8] = {14, 52, 23, 5, 25, 46, 58, 32};
    static constexpr int Rb[8] = {16, 57, 40, 37, 33, 12, 22, 32};
    const uint64_t ks[5] = {k[0], k[1], k[2], k[3],
                            k[0] ^ k[1] ^ k[2] ^ k[3] ^ 0x1BD11BDAA9FC1A22ull};
    uint64_t x[4] = {c[0] + ks[0], c[1] + ks[1], c[2] + ks[2], c[3] + ks[3]};
#pragma GCC unroll 20
    for (uint32_t r = 0; r < rounds; ++r) {
        if ((r & 1u) == 0) {
            x[0] += x[1];
            x[1] = rotl64(x[1], Ra[r % 8]) ^ x[0];
            x[2] += x[3];
            x[3] = rotl64(x[3], Rb[r % 8]) ^ x[2];
        } else {
            x[0] += x[3];
            x[3] = rotl64(x[3], Ra[r % 8]) ^ x[0];
            x[2] += x[1];
            x[1] = rotl64(x[1], Rb[r % 8]) ^ x[2];
        }
        if (r % 4 == 3) {
            const uint64_t s = r / 4 + 1;
            for (int i = 0; i < 4; ++i) x[i] += ks[(s + (uint64_t)i) % 5];
            x[3] += s;
        }
    }
    for (int i = 0; i < 4; ++i) out[i] = x[i];
}

static inline void block4x64(const uint64_t* c, const uint64_t* k, uint64_t* out) {
    block4x64Rounds(20, c, k, out);
}

Fry4x64Words threefry4x64_R(uint32_t rounds, Fry4x64Words counter, Fry4x64Words key) {
    Fry4x64Words out;
    block4x64Rounds(rounds, counter.w, key.w, out.w);
    return out;
}

/* The same block through threefry4x64_R, as the 53-bit reject-zero and the
** full-precision conversions of FRY4X64 compute theirs. */
static void block4x64ByValue(const uint64_t* c, const uint64_t* k, uint64_t* out) {
    const Fry4x64Words r =
        threefry4x64_R(20, Fry4x64Words{{c[0], c[1], c[2], c[3]}}, Fry4x64Words{{k[0], k[1], k[2], k[3]}});
    for (int i = 0; i < 4; ++i) out[i] = r.w[i];
}

/* ======================================================================
** FRY2X32
*/
namespace fry2x32 {

using State = FryState<uint32_t, 2>;
static const char kName[] = "FRY2X32";

static inline uint32_t draw(void* p) { return fryDraw<uint32_t, 2, block2x32>(p); }

/* Key (s, fmix32(s + 1)), counter (1, 0), empty buffer. */
static void start(void* v, uint32_t s) {
    State* st = static_cast<State*>(v);
    st->k[0] = s;
    st->k[1] = zfmix32(s + 1u);
    st->c[0] = 1;
    st->c[1] = 0;
    st->b[0] = st->b[1] = 0;
    st->p = 0;
}
using Seeds = ZrngconvSeeds32<start>;
static void mixKey(void* p, uint32_t k) { static_cast<State*>(p)->k[1] ^= zfmix32(k); }
/* Thread t: the high counter word fmix32(t). */
static void setThread(void* p, uint32_t t) { static_cast<State*>(p)->c[1] = zfmix32(t); }
using Threads = ZrngconvThreads<uint32_t, setThread>;
static int32_t zrng_count_32(void* p, uint32_t n) {
    fryCount<uint32_t, 2, block2x32>(p, n);
    return 0;
}
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    return zrngconvLoad(p, 8, blob, len, mode);
}

}  // namespace fry2x32

/* ======================================================================
** FRY2X64
*/
namespace fry2x64 {

using State = FryState<uint64_t, 2>;
static const char kName[] = "FRY2X64";

static inline uint64_t draw(void* p) { return fryDraw<uint64_t, 2, block2x64>(p); }

static void start(void* v, uint64_t s) {
    State* st = static_cast<State*>(v);
    st->k[0] = s;
    st->k[1] = zfmix64(s + 1u);
    st->c[0] = 1;
    st->c[1] = 0;
    st->b[0] = st->b[1] = 0;
    st->p = 0;
}
using Seeds = ZrngconvSeeds64<start>;
static void mixKey(void* p, uint64_t k) { static_cast<State*>(p)->k[1] ^= zfmix64(k); }
/* Thread t: the high counter word fmix64(t). */
static void setThread(void* p, uint64_t t) { static_cast<State*>(p)->c[1] = zfmix64(t); }
using Threads = ZrngconvThreads<uint64_t, setThread>;
static int32_t zrng_count_64(void* p, uint64_t n) {
    fryCount<uint64_t, 2, block2x64>(p, n);
    return 0;
}
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    return zrngconvLoad(p, 16, blob, len, mode);
}

}  // namespace fry2x64

/* ======================================================================
** FRY4X64
*/
namespace fry4x64 {

using State = FryState<uint64_t, 4>;
static const char kName[] = "FRY4X64";

static inline uint64_t draw(void* p) { return fryDraw<uint64_t, 4, block4x64>(p); }
static uint64_t drawByValue(void* p) { return fryDraw<uint64_t, 4, block4x64ByValue>(p); }

/* Key (s, fmix64(s + 1), fmix64(s + 2), fmix64(s + 3)), counter (1, 0, 0, 0). */
static void start(void* v, uint64_t s) {
    State* st = static_cast<State*>(v);
    st->k[0] = s;
    for (int i = 1; i < 4; ++i) st->k[i] = zfmix64(s + (uint64_t)i);
    st->c[0] = 1;
    st->c[1] = st->c[2] = st->c[3] = 0;
    for (int i = 0; i < 4; ++i) st->b[i] = 0;
    st->p = 0;
}
using Seeds = ZrngconvSeeds64<start>;
static void mixKey(void* p, uint64_t k) { static_cast<State*>(p)->k[1] ^= zfmix64(k); }
/* Thread t: key word 2 mixed with fmix64(t). */
static void setThread(void* p, uint64_t t) { static_cast<State*>(p)->k[2] ^= zfmix64(t); }
using Threads = ZrngconvThreads<uint64_t, setThread>;
static int32_t zrng_count_64(void* p, uint64_t n) {
    fryCount<uint64_t, 4, block4x64>(p, n);
    return 0;
}
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    return zrngconvLoad(p, 32, blob, len, mode);
}

}  // namespace fry4x64

/* ======================================================================
** Fillers
*/
void zrnfFRY2X32(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {fry2x32::kName, "32-bit Random123 2x32-bit Threefry", 0xAAF, 8, 32,
                              0xFFFFFFFFull, 0xFFFFFFFFull};
    zrngconvBegin<fry2x32::kName, sizeof(fry2x32::State), fry2x32::Seeds>(d, &m, fry2x32::zrng_state);
    ZrngconvKeys32<fry2x32::mixKey>::fill(&d->ops);
    fry2x32::Threads::fill(&d->ops);
    d->ops.count_32 = fry2x32::zrng_count_32;
    Zrng32<fry2x32::draw>::fill(&d->ops);
}

void zrnfFRY2X64(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {fry2x64::kName, "64-bit Random123 2x64-bit Threefry", 0x1557, 16,
                              64, ~0ull, ~0ull};
    zrngconvBegin<fry2x64::kName, sizeof(fry2x64::State), fry2x64::Seeds>(d, &m, fry2x64::zrng_state);
    ZrngconvKeys64<fry2x64::mixKey>::fill(&d->ops);
    fry2x64::Threads::fill(&d->ops);
    d->ops.count_64 = fry2x64::zrng_count_64;
    Zrng64<fry2x64::draw>::fill(&d->ops);
}

void zrnfFRY4X64(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {fry4x64::kName, "64-bit Random123 4x64-bit Threefry", 0x1557, 32,
                              64, ~0ull, ~0ull};
    zrngconvBegin<fry4x64::kName, sizeof(fry4x64::State), fry4x64::Seeds>(d, &m, fry4x64::zrng_state);
    ZrngconvKeys64<fry4x64::mixKey>::fill(&d->ops);
    fry4x64::Threads::fill(&d->ops);
    d->ops.count_64 = fry4x64::zrng_count_64;
    Zrng64<fry4x64::draw>::fill(&d->ops);
    d->ops.double_53_reject_zero = Zrng64<fry4x64::drawByValue>::reject53;
    d->ops.double_infinite = Zrng64<fry4x64::drawByValue>::zrng_double_infinite;
}
