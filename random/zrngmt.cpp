/*
** The MT19937 core of the 32-bit Mersenne twisters (see zrngmt.h) and the
** two modules MT1998 and MTHYBRID built on it: zero words skipped, seeding
** by the 1998 fill or the 2002 initialisation, state loading. The streams
** reach them through the descriptor their fillers set.
*/
#include "zrngmt.h"

#include "zmurmur.h"
#include "zrand.h"
#include "zrngconv.h"

/* ======================================================================
** The MT19937 core
*/
void zrngmtTwist(ZrngMtState* m) {
    const int N = ZRNGMT_N, M = ZRNGMT_M;
    uint32_t* w = m->words;
    int k = 0;
    for (; k < N - M; ++k) {
        uint32_t y = (w[k] & 0x80000000u) | (w[k + 1] & 0x7FFFFFFFu);
        w[k] = w[k + M] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    for (; k < N - 1; ++k) {
        uint32_t y = (w[k] & 0x80000000u) | (w[k + 1] & 0x7FFFFFFFu);
        w[k] = w[k + M - N] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    uint32_t y = (w[N - 1] & 0x80000000u) | (w[0] & 0x7FFFFFFFu);
    w[N - 1] = w[M - 1] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    m->index = 0;
}

void zrngmtFill1998(ZrngMtState* m, uint32_t s) {
    m->words[0] = s;
    for (int k = 1; k < ZRNGMT_N; ++k) m->words[k] = m->words[k - 1] * 69069u;
    m->index = ZRNGMT_N;
}

void zrngmtInit2002(ZrngMtState* m, uint32_t s) {
    m->words[0] = s;
    for (int k = 1; k < ZRNGMT_N; ++k)
        m->words[k] = 1812433253u * (m->words[k - 1] ^ (m->words[k - 1] >> 30)) + (uint32_t)k;
    m->index = ZRNGMT_N;
}

void zrngmtRemix(ZrngMtState* m, uint32_t tag, uint32_t v) {
    for (uint32_t k = 0; k < (uint32_t)ZRNGMT_N; ++k) {
        uint32_t msg[3] = {k, tag, v};   /* little-endian machine words */
        m->words[k] = zmurmur32(msg, 12, m->words[k]);
    }
}

int32_t zrngmtDegenerate(const ZrngMtState* m) {
    if (m->words[0] & 0x80000000u) return 0;
    for (int k = 1; k < ZRNGMT_N; ++k)
        if (m->words[k] != 0) return 0;
    return 1;
}

/* Key and thread operations: a zero key changes nothing (result 0); the
** 32-bit forms return 2, the 64-bit and double forms 1 and mix the low
** 32 bits only when they are not 0. */
static ZrngMtState* mtState(void* s) { return (ZrngMtState*)s; }

static void zrngmtApplyKey(void* s, uint32_t v) { zrngmtRemix(mtState(s), ZRNGMT_KEY_TAG, v); }
static void zrngmtApplyThread(void* s, uint32_t v) { zrngmtRemix(mtState(s), ZRNGMT_THREAD_TAG, v); }

void zrngmtFillShared(ZrngOps* o) {
    ZrngconvKeys32<zrngmtApplyKey>::fill(o);
    ZrngconvThreads<uint32_t, zrngmtApplyThread>::fill(o);
}

namespace mt {
static const int N = ZRNGMT_N;
static const int64_t kStateBytes = ZRNGMT_STATE_BYTES;

static ZrngMtState* st(void* s) { return (ZrngMtState*)s; }

/*
** Next non-zero tempered word. A zero word is consumed and skipped. N zero
** words in a row mean the words hold no state (every later word would be
** zero too): the module then reseeds from the fallback seed, so no
** delivery can loop for ever.
*/
static uint32_t zrng_uint32(void* s) {
    ZrngMtState* m = st(s);
    for (int zeros = 0;; ++zeros) {
        uint32_t y = zrngmtTempered(m);
        if (y != 0) return y;
        if (zeros >= N) {
            zrngmtFill1998(m, ZRNG_FALLBACK_SEED);
            zeros = 0;
        }
    }
}

/* Conversions (zrngconv.h) over the delivery: u is never 0, so none of
** them returns 0.0 and none redraws. */
using Family = Zrng32<zrng_uint32>;

/* ======================================================================
** State loading, blob size, dumps
*/
/* Loads the words (never the index) with the common loader; loaded words
** that could never deliver a non-zero word take the 1998 fill of the
** fallback seed, the index kept. An empty blob changes nothing. */
static int32_t zrng_state(void* s, const void* bytes, int32_t length, int64_t mode) {
    ZrngMtState* m = st(s);
    int32_t result = zrngconvLoad(m->words, kStateBytes, bytes, length, mode);
    if (result == 0) return 0;
    if (zrngmtDegenerate(m)) {
        int32_t index = m->index;
        zrngmtFill1998(m, ZRNG_FALLBACK_SEED);
        m->index = index;
    }
    return result;
}

/* Fills the slots of a module named Name seeded by Seeds. */
template <const char* Name, class Seeds>
static void fillModule(ZrngDescriptor* d, const char* description) {
    const ZrngconvModule m = {Name, description, 0x28AF, kStateBytes, 32, 4294967295u, 4294967295u};
    zrngconvBegin<Name, sizeof(ZrngMtState), Seeds>(d, &m, zrng_state);
    ZrngOps* o = &d->ops;
    zrngmtFillShared(o);
    Family::fill(o);
    o->double_crude = Family::crude;
}

}  // namespace mt

/* ======================================================================
** MT1998: always the 1998 fill.
*/
namespace mt1998 {
using namespace mt;
static const char kName[] = "MT1998";
static void start(void* s, uint32_t v) { zrngmtFill1998(st(s), v); }
using Seeds = ZrngconvSeeds32<start>;
/* A seed whose halves are equal folds to 0, which the 1998 fill would
** turn into the all-zero set: it takes the fallback seed instead. */
static int32_t zrng_seed_64(void* s, uint64_t v) {
    uint32_t f = (uint32_t)(v ^ (v >> 32));
    if (v == 0) f = (uint32_t)zrngi31();
    else if (f == 0) f = ZRNG_FALLBACK_SEED;
    zrngmtFill1998(st(s), f);
    return 1;
}
}  // namespace mt1998

void zrnfMT1998(ZrngDescriptor* d, uint32_t) {
    using namespace mt1998;
    mt::fillModule<kName, Seeds>(d, "1998 32-bit Mersenne Twister");
    d->ops.seed_64 = zrng_seed_64;
}

/* ======================================================================
** MTHYBRID: the 1998 fill when any of the low 13 bits of the seed is set,
** else the 2002 initialisation (the standard MT19937 seeding).
*/
namespace mthybrid {
using namespace mt;
static void seedHybrid(ZrngMtState* m, uint32_t s) {
    if (s & 0x1FFFu) zrngmtFill1998(m, s);
    else zrngmtInit2002(m, s);
}
static const char kName[] = "MTHYBRID";
static void start(void* s, uint32_t v) { seedHybrid(st(s), v); }
using Seeds = ZrngconvSeeds32<start>;
}  // namespace mthybrid

void zrnfMTHYBRID(ZrngDescriptor* d, uint32_t) {
    using namespace mthybrid;
    mt::fillModule<kName, Seeds>(d, "Hybrid 1998/2002 32-bit Mersenne Twister");
}
