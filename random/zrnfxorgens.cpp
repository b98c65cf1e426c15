/*
** The XORGENS generator module: Brent's 64-bit xorgens with a circular
** table of 64 words, lag 53 and a Weyl sequence added to the output.
** 64-bit output, 64-bit seeds, no state loading, no keys or streams.
** Reached through zrnfXORGENS (generator choice).
*/
#include "zrnf.h"
#include "zrngconv.h"

namespace xorgens {

struct State {
    uint64_t x[64];            /* the circular table */
    uint64_t w;                /* the Weyl accumulator */
    int32_t  i;                /* index of the last word written, 0 .. 63 */
    int32_t  unused;           /* pads the blob to 528 bytes */
};
static_assert(sizeof(State) == 528);

static const char kName[] = "XORGENS";
static constexpr uint64_t kWeyl = 0x61C8864680B583EBull;

/* Steps 1 to 4 of the generator step: the new table word. */
static inline uint64_t advanceTable(State* st) {
    const int i = (st->i + 1) & 63;
    uint64_t t = st->x[i];
    t ^= t << 33;
    t ^= t >> 26;
    uint64_t v = st->x[(i + 11) & 63];
    v ^= v << 27;
    v ^= v >> 29;
    st->x[i] = t ^ v;
    st->i = i;
    return st->x[i];
}

static inline uint64_t draw(void* p) {
    State* st = static_cast<State*>(p);
    const uint64_t x = advanceTable(st);
    st->w += kWeyl;
    return x + (st->w ^ (st->w >> 27));
}

static inline uint64_t seedShift(uint64_t v) {
    v ^= v << 10;
    v ^= v >> 15;
    v ^= v << 4;
    v ^= v >> 13;
    return v;
}

/* Seeds the table and the Weyl word, then discards 256 table steps
** without touching w; the index ends at 63. */
static void start(void* p, uint64_t seed) {
    State* st = static_cast<State*>(p);
    uint64_t v = seed;
    for (int n = 0; n < 64; ++n) v = seedShift(v);
    uint64_t w = v;
    for (int k = 0; k < 64; ++k) {
        v = seedShift(v);
        w += kWeyl;
        st->x[k] = v + w;
    }
    st->i = 63;
    for (int n = 0; n < 256; ++n) advanceTable(st);
    st->w = w;
    st->unused = 0;
}
/* A seed of 0 takes a fresh one. */
using Seeds = ZrngconvSeeds64<start>;
/* The state cannot be loaded: -1 for any blob, 0 for an empty one. */
static int32_t zrng_state(void*, const void*, int32_t len, int64_t) { return len <= 0 ? 0 : -1; }

}  // namespace xorgens

void zrnfXORGENS(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {xorgens::kName, "64-bit XORGENS*", 0x1013, 512, 64, ~0ull, 0};
    zrngconvFillPlain64<xorgens::kName, sizeof(xorgens::State), xorgens::Seeds, xorgens::draw>(d, &m,
                                                                                               xorgens::zrng_state);
}
