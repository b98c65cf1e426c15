/*
** The PCG generator modules PCG32I and PCG64I: a linear congruential state
** with an odd increment chosen by the key, output through the RXS M XS
** permutation of the state after the step. Reached through zrnfPCG32I and
** zrnfPCG64I (generator choice; "PCG" names PCG64I).
*/
#include "zrnf.h"
#include "zrngconv.h"

/* ======================================================================
** PCG32I
*/
namespace pcg32i {

struct State {
    uint32_t state;            /* the LCG state (the loadable part) */
    uint32_t inc;              /* the increment, always odd */
};
static_assert(sizeof(State) == 8);

static const char kName[] = "PCG32I";

static inline uint32_t draw(void* p) {
    State* st = static_cast<State*>(p);
    st->state = st->state * 747796405u + (st->inc | 1u);
    const uint32_t s = st->state;
    const uint32_t w = ((s >> ((s >> 28) + 4u)) ^ s) * 277803737u;
    return (w >> 22) ^ w;
}

/* State = value + 1 with the increment of key 0. */
static void start(void* p, uint32_t value) {
    State* st = static_cast<State*>(p);
    st->state = value + 1u;
    st->inc = 1;
}
static int32_t zrng_seed_32(void* p, uint32_t seed) {
    start(p, seed != 0 ? seed : (uint32_t)zrngi31());
    return 2;
}
static int32_t zrng_seed_64(void* p, uint64_t seed) {
    start(p, seed != 0 ? (uint32_t)(seed ^ (seed >> 32)) : (uint32_t)zrngi31());
    return 1;
}
static int32_t zrng_seed_double(void* p, double v) {
    uint32_t s = zrngconvSeed32FromDouble(v);
    start(p, s != 0 ? s : (uint32_t)zrngi31());
    return 1;
}
/* Key k (not 0): increment 2k + 1 and the state moved by 2k. */
static void applyKey(void* p, uint32_t k) {
    State* st = static_cast<State*>(p);
    st->inc = 2u * k + 1u;
    st->state += 2u * k;
}
/* Loads the state word only; the increment keeps its value. */
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    return zrngconvLoad(p, 4, blob, len, mode);
}

}  // namespace pcg32i

/* ======================================================================
** PCG64I
*/
namespace pcg64i {

struct State {
    uint64_t state;            /* the LCG state (the loadable part) */
    uint64_t inc;              /* the increment, always odd */
};
static_assert(sizeof(State) == 16);

static const char kName[] = "PCG64I";

static inline uint64_t draw(void* p) {
    State* st = static_cast<State*>(p);
    st->state = st->state * 6364136223846793005ull + (st->inc | 1u);
    const uint64_t s = st->state;
    const uint64_t w = ((s >> ((s >> 59) + 5u)) ^ s) * 12605985483714917081ull;
    return (w >> 43) ^ w;
}

static void start(void* p, uint64_t value) {
    State* st = static_cast<State*>(p);
    st->state = value + 1u;
    st->inc = 1;
}
static int32_t zrng_seed_64(void* p, uint64_t seed) {
    start(p, seed != 0 ? seed : zrngi64());
    return 2;
}
static int32_t zrng_seed_32(void* p, uint32_t seed) { zrng_seed_64(p, seed); return 1; }
static int32_t zrng_seed_double(void* p, double v) {
    zrng_seed_64(p, zrngconvSeed64FromDouble(v));
    return 1;
}
static void applyKey(void* p, uint64_t k) {
    State* st = static_cast<State*>(p);
    st->inc = 2u * k + 1u;
    st->state += 2u * k;
}
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    return zrngconvLoad(p, 8, blob, len, mode);
}

}  // namespace pcg64i

/* ======================================================================
** Fillers
*/
void zrnfPCG32I(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {pcg32i::kName, "32-bit PCG32i", 0x82F, 4, 32, 0xFFFFFFFFull,
                              0x7FFFFFFFull};
    zrngconvDescribe(d, &m);
    ZrngconvRecord<pcg32i::kName, sizeof(pcg32i::State)>::fill(&d->ops);
    d->ops.state = pcg32i::zrng_state;
    d->ops.seed_32 = pcg32i::zrng_seed_32;
    d->ops.seed_64 = pcg32i::zrng_seed_64;
    d->ops.seed_double = pcg32i::zrng_seed_double;
    ZrngconvKeys32<pcg32i::applyKey>::fill(&d->ops);
    zrngconvIgnoreThreads(&d->ops);
    Zrng32<pcg32i::draw>::fill(&d->ops);
}

void zrnfPCG64I(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {pcg64i::kName, "64-bit PCG64i", 0x1057, 8, 64, ~0ull,
                              0x7FFFFFFFFFFFFFFFull};
    zrngconvDescribe(d, &m);
    ZrngconvRecord<pcg64i::kName, sizeof(pcg64i::State)>::fill(&d->ops);
    d->ops.state = pcg64i::zrng_state;
    d->ops.seed_32 = pcg64i::zrng_seed_32;
    d->ops.seed_64 = pcg64i::zrng_seed_64;
    d->ops.seed_double = pcg64i::zrng_seed_double;
    ZrngconvKeys64<pcg64i::applyKey>::fill(&d->ops);
    zrngconvIgnoreThreads(&d->ops);
    Zrng64<pcg64i::draw>::fill(&d->ops);
}
