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

static void start(void* p, uint64_t seed) { static_cast<State*>(p)->s = seed; }
using Seeds = ZrngconvSeeds64<start>;
/* Loads the word; 0, a fixed point of the mix, is reseeded. */
static constexpr ZrngStateFn zrng_state = zrngconvLoadNonZero<8, Seeds::zrng_seed_64>;

}  // namespace mh3

void zrnfMH3(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {mh3::kName, "64-bit Murmur Hash 3", 0x1017, 8, 64, ~0ull, 0};
    zrngconvFillPlain64<mh3::kName, sizeof(mh3::State), mh3::Seeds, mh3::draw>(d, &m, mh3::zrng_state);
}
