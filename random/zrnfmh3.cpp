/*
** The MH3 generator module: the MurmurHash3 64-bit finalisation mix
** applied to its own last output. 64-bit output, 64-bit seeds, state
** loading, no keys or streams. Reached through zrnfMH3 (generator choice).
*/
#include "zmurmur.h"
#include "zrnf.h"
#include "zrngconv.h"

namespace mh3 {

struct State {
    uint64_t s;                /* the state, also the last output */
};
static_assert(sizeof(State) == 8);

static const char kName[] = "MH3";

static inline uint64_t draw(void* p) {
    State* st = static_cast<State*>(p);
    st->s = zfmix64(st->s);
    return st->s;
}

static int32_t zrng_seed_64(void* p, uint64_t seed) {
    static_cast<State*>(p)->s = seed != 0 ? seed : zrngi64();
    return 2;
}
static int32_t zrng_seed_32(void* p, uint32_t seed) { zrng_seed_64(p, seed); return 1; }
static int32_t zrng_seed_double(void* p, double v) {
    zrng_seed_64(p, zrngconvSeed64FromDouble(v));
    return 1;
}
/* Loads the word; 0, a fixed point of the mix, is reseeded. */
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    int32_t r = zrngconvLoad(p, 8, blob, len, mode);
    if (static_cast<State*>(p)->s == 0) zrng_seed_64(p, ZRNGCONV_ZERO_STATE_SEED);
    return r;
}

}  // namespace mh3

void zrnfMH3(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {mh3::kName, "64-bit Murmur Hash 3", 0x1017, 8, 64, ~0ull, 0};
    zrngconvDescribe(d, &m);
    ZrngconvRecord<mh3::kName, sizeof(mh3::State)>::fill(&d->ops);
    d->ops.state = mh3::zrng_state;
    d->ops.seed_32 = mh3::zrng_seed_32;
    d->ops.seed_64 = mh3::zrng_seed_64;
    d->ops.seed_double = mh3::zrng_seed_double;
    zrngconvIgnoreKeys(&d->ops);
    zrngconvIgnoreThreads(&d->ops);
    Zrng64<mh3::draw>::fill(&d->ops);
}
