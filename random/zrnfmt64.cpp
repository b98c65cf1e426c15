/*
** The MT64 generator module, "64-bit Mersenne Twister": MT19937-64 with
** its initialisation from one 64-bit value; keys and thread numbers are
** mixed into every word by the 64-bit MurmurHash3. Reached through
** zrnfMT64 (generator choice: "MT64", "MT").
*/
#include <cmath>

#include "zmurmur.h"
#include "zrnf.h"
#include "zrngconv.h"

namespace mt64 {

enum { N = 312, M = 156 };

struct State {
    uint64_t mt[N];            /* the words */
    int32_t  index;            /* next word to temper; N: regenerate first */
    int32_t  unused;           /* pads the blob to 2504 bytes */
};
static_assert(sizeof(State) == 2504);

static const char kName[] = "MT64";
static constexpr uint64_t kUpper = 0xFFFFFFFF80000000ull;
static constexpr uint64_t kLower = 0x7FFFFFFFull;

/* One word of the recurrence from words a (this), b (next) and m (M ahead). */
static inline uint64_t twist(uint64_t a, uint64_t b, uint64_t m) {
    const uint64_t y = (a & kUpper) | (b & kLower);
    return m ^ (y >> 1) ^ ((0u - (y & 1u)) & 0xB5026F5AA96619E9ull);
}

/* The recurrence over all N words in three runs, so no index wraps. */
static void regenerate(State* st) {
    uint64_t* mt = st->mt;
    int i = 0;
    for (; i < N - M; ++i) mt[i] = twist(mt[i], mt[i + 1], mt[i + M]);
    for (; i < N - 1; ++i) mt[i] = twist(mt[i], mt[i + 1], mt[i + M - N]);
    mt[N - 1] = twist(mt[N - 1], mt[0], mt[M - 1]);
    st->index = 0;
}

static inline uint64_t draw(void* p) {
    State* st = static_cast<State*>(p);
    /* One unsigned test covers both an exhausted and a corrupted index. */
    if (static_cast<uint32_t>(st->index) >= static_cast<uint32_t>(N)) regenerate(st);
    uint64_t x = st->mt[st->index++];
    x ^= (x >> 29) & 0x5555555555555555ull;
    x ^= (x << 17) & 0x71D67FFFEDA60000ull;
    x ^= (x << 37) & 0xFFF7EEE000000000ull;
    x ^= x >> 43;
    return x;
}

static void init(State* st, uint64_t s) {
    st->mt[0] = s;
    for (uint64_t i = 1; i < N; ++i)
        st->mt[i] = 6364136223846793005ull * (st->mt[i - 1] ^ (st->mt[i - 1] >> 62)) + i;
    st->index = N;
}

static void remix(State* st, uint64_t tag, uint64_t k) {
    for (uint64_t i = 0; i < N; ++i) {
        const uint64_t block[3] = {i, tag, k};
        st->mt[i] = zmurmur64(block, 3, st->mt[i]);
    }
}

/* 1 when the recurrence maps the words to all zeros (see MT32). */
static int32_t degenerate(const State* st) {
    if ((st->mt[0] & kUpper) != 0) return 0;
    return zrngconvAllZero(&st->mt[1], 8 * (N - 1));
}

static void start(void* p, uint64_t seed) { init(static_cast<State*>(p), seed); }
using Seeds = ZrngconvSeeds64<start>;
/* Keys are mixed in with the key tag 15. */
static void applyKey(void* p, uint64_t k) { remix(static_cast<State*>(p), 15, k); }
/* A double key reduced fully modulo 2^64 (below -2^63 too); NaN and 0 change nothing. */
static int32_t zrng_key_double(void* p, double v) {
    if (std::isnan(v) || v == 0.0) return 0;
    uint64_t k = zrngconvKey64FromDoubleModular(v);
    if (k != 0) applyKey(p, k);
    return 1;
}
/* Thread numbers are mixed in with the thread tag 255. */
static void applyThread(void* p, uint64_t t) { remix(static_cast<State*>(p), 255, t); }
using Threads = ZrngconvThreads<uint64_t, applyThread>;
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    State* st = static_cast<State*>(p);
    int32_t r = zrngconvLoad(p, 8 * N, blob, len, mode);
    if (degenerate(st)) init(st, ZRNGCONV_ZERO_STATE_SEED);
    return r;
}

}  // namespace mt64

void zrnfMT64(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {mt64::kName, "64-bit Mersenne Twister", 0x1157, 2496, 64, ~0ull,
                              ~0ull};
    zrngconvBegin<mt64::kName, sizeof(mt64::State), mt64::Seeds>(d, &m, mt64::zrng_state);
    ZrngconvKeys64<mt64::applyKey>::fill(&d->ops);
    d->ops.key_double = mt64::zrng_key_double;
    mt64::Threads::fill(&d->ops);
    Zrng64<mt64::draw>::fill(&d->ops);
}
