/*
** The MT32 generator module, "2002 32-bit Mersenne Twister": MT19937 with
** its 2002 initialisation from one 32-bit value, zero outputs skipped,
** keys and thread numbers mixed into every word by MurmurHash3. Reached
** through zrnfMT32 (generator choice: "MT32", "MT2002").
*/
#include "zmurmur.h"
#include "zrnf.h"
#include "zrngconv.h"

namespace mt32 {

enum { N = 624, M = 397 };

struct State {
    uint32_t mt[N];            /* the words */
    int32_t  index;            /* next word to temper; N: regenerate first */
};
static_assert(sizeof(State) == 2500);

static const char kName[] = "MT32";

/* The MT19937 recurrence, in place and in increasing order. */
static void regenerate(State* st) {
    uint32_t* mt = st->mt;
    for (int i = 0; i < N; ++i) {
        const uint32_t y = (mt[i] & 0x80000000u) | (mt[(i + 1) % N] & 0x7FFFFFFFu);
        mt[i] = mt[(i + M) % N] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    st->index = 0;
}

/* One tempered word, zero words skipped. A state that yields only zeros
** (its words do not change under the recurrence) ends the skipping after
** ZRNGCONV_MAX_DRAWS words with the result 0. */
static inline uint32_t draw(void* p) {
    State* st = static_cast<State*>(p);
    for (int n = 0; n < ZRNGCONV_MAX_DRAWS; ++n) {
        if (st->index >= N || st->index < 0) regenerate(st);
        uint32_t y = st->mt[st->index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        if (y != 0) return y;
    }
    return 0;
}

/* The 2002 initialisation from s; the first draw regenerates. */
static void init(State* st, uint32_t s) {
    st->mt[0] = s;
    for (uint32_t i = 1; i < N; ++i)
        st->mt[i] = 1812433253u * (st->mt[i - 1] ^ (st->mt[i - 1] >> 30)) + i;
    st->index = N;
}

/* Replaces every word by the hash of (i, tag, k) seeded with the word. */
static void remix(State* st, uint32_t tag, uint32_t k) {
    for (uint32_t i = 0; i < N; ++i) {
        const uint32_t block[3] = {i, tag, k};
        st->mt[i] = zmurmur32(block, 12, st->mt[i]);
    }
}

/* 1 when the recurrence maps the words to all zeros: only the low 31 bits
** of word 0 may be set, and the recurrence never reads them first. */
static int32_t degenerate(const State* st) {
    if ((st->mt[0] & 0x80000000u) != 0) return 0;
    return zrngconvAllZero(&st->mt[1], 4 * (N - 1));
}

static int64_t zrng_blob_size(void) { return zrngconvBlobSize(kName, sizeof(State)); }
static void zrng_dump_blob_32(void* s, int32_t n) { zrngconvDump32(s, sizeof(State), n); }
static void zrng_dump_blob_64(void* s, int32_t n) { zrngconvDump64(s, sizeof(State), n); }

static int32_t zrng_seed_32(void* p, uint32_t seed) {
    init(static_cast<State*>(p), seed != 0 ? seed : (uint32_t)zrngi31());
    return 2;
}
/* A nonzero seed folds to the low half of seed ^ (seed >> 32), 0 included. */
static int32_t zrng_seed_64(void* p, uint64_t seed) {
    init(static_cast<State*>(p), seed != 0 ? (uint32_t)(seed ^ (seed >> 32)) : (uint32_t)zrngi31());
    return 1;
}
static int32_t zrng_seed_double(void* p, double v) {
    uint32_t s = zrngconvSeed32FromDouble(v);
    init(static_cast<State*>(p), s != 0 ? s : (uint32_t)zrngi31());
    return 1;
}
static int32_t zrng_key_32(void* p, uint32_t k) {
    if (k == 0) return 0;
    remix(static_cast<State*>(p), 15, k);
    return 2;
}
static int32_t zrng_key_64(void* p, uint64_t k) {
    if (k == 0) return 0;
    if ((uint32_t)k != 0) remix(static_cast<State*>(p), 15, (uint32_t)k);
    return 1;
}
static int32_t zrng_key_double(void* p, double v) {
    if (std::isnan(v) || v == 0.0) return 0;
    uint32_t k = zrngconvKey32FromDouble(v);
    if (k != 0) remix(static_cast<State*>(p), 15, k);
    return 1;
}
static int32_t zrng_thread_32(void* p, uint32_t t) {
    if (t != 0) remix(static_cast<State*>(p), 255, t);
    return 2;
}
static int32_t zrng_thread_64(void* p, uint64_t t) {
    if ((uint32_t)t != 0) remix(static_cast<State*>(p), 255, (uint32_t)t);
    return 1;
}
/* Loads the words, never the index; words that would regenerate to all
** zeros are replaced by the seeding of a fixed constant. */
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    State* st = static_cast<State*>(p);
    int32_t r = zrngconvLoad(p, 4 * N, blob, len, mode);
    if (degenerate(st)) init(st, (uint32_t)ZRNGCONV_ZERO_STATE_SEED);
    return r;
}

}  // namespace mt32

void zrnfMT32(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {mt32::kName, "2002 32-bit Mersenne Twister", 0x28AF, 2496, 32,
                              0xFFFFFFFFull, 0xFFFFFFFFull};
    zrngconvDescribe(d, &m);
    d->ops.blob_size = mt32::zrng_blob_size;
    d->ops.dump_blob_32 = mt32::zrng_dump_blob_32;
    d->ops.dump_blob_64 = mt32::zrng_dump_blob_64;
    d->ops.state = mt32::zrng_state;
    d->ops.seed_32 = mt32::zrng_seed_32;
    d->ops.seed_64 = mt32::zrng_seed_64;
    d->ops.seed_double = mt32::zrng_seed_double;
    d->ops.key_32 = mt32::zrng_key_32;
    d->ops.key_64 = mt32::zrng_key_64;
    d->ops.key_double = mt32::zrng_key_double;
    d->ops.thread_32 = mt32::zrng_thread_32;
    d->ops.thread_64 = mt32::zrng_thread_64;
    Zrng32<mt32::draw>::fill(&d->ops);
    d->ops.double_crude = Zrng32<mt32::draw>::crude;
}
