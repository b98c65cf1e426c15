/*
** Four generator modules: the test generators SUBKEY32 and SUBKEY64, the
** legacy generator RANUNI with its step zranuni, and the hardware
** generator RDRAND. The conventions they share are in zrngconv.h.
*/
#include <cmath>

#include "zrand.h"
#include "zrdrand.h"
#include "zrngconv.h"

/* ======================================================================
** SUBKEY32 and SUBKEY64: x = x - k (mod 2^32 or 2^64); test generators
** with known outputs. Every seed and key operation returns 1.
*/
template <typename W>
struct SubKey {
    struct State {
        W x; /* value */
        W k; /* key */
    };
    static State* st(void* s) { return (State*)s; }

    static int32_t load(void* s, const void* b, int32_t l, int64_t m) { return zrngconvLoad(s, sizeof(W), b, l, m); }
    static void start(void* s, W v) { st(s)->x = v; }
    using Seeds = ZrngconvSeeds<W, start, 1>;
    static int32_t zrng_key_32(void* s, uint32_t k) {
        if (k == 0) return 0;
        st(s)->k = k;
        return 1;
    }
    static int32_t zrng_key_64(void* s, uint64_t k) {
        if (k == 0) return 0;
        st(s)->k = (W)k;
        return 1;
    }
    static W draw(void* s) { return st(s)->x -= st(s)->k; }

    /* Every slot of the module after its description m; keyDouble reduces a double key. */
    template <const char* Name>
    static void fill(ZrngDescriptor* d, const ZrngconvModule* m, ZrngDblArgFn keyDouble) {
        zrngconvBegin<Name, sizeof(State), Seeds>(d, m, load);
        d->ops.key_32 = zrng_key_32;
        d->ops.key_64 = zrng_key_64;
        d->ops.key_double = keyDouble;
        zrngconvIgnoreThreads(&d->ops);
        if constexpr (sizeof(W) == 8) Zrng64<draw>::fill(&d->ops);
        else Zrng32<draw>::fill(&d->ops);
    }
};

namespace subkey32 {
using K = SubKey<uint32_t>;
static const char kName[] = "SUBKEY32";
static int32_t zrng_key_double(void* s, double k) { return K::zrng_key_32(s, zrngconvKey32FromDouble(k)); }
}  // namespace subkey32

void zrnfSUBKEY32(ZrngDescriptor* d, uint32_t) {
    using namespace subkey32;
    const ZrngconvModule m = {kName, "32-bit Subtract Key", 0x82F, 4, 32, 4294967295u,
                              4294967295u};
    K::fill<kName>(d, &m, zrng_key_double);
}

namespace subkey64 {
using K = SubKey<uint64_t>;
static const char kName[] = "SUBKEY64";
static int32_t zrng_key_double(void* s, double k) { return K::zrng_key_64(s, zrngconvKey64FromDoubleModular(k)); }
}  // namespace subkey64

void zrnfSUBKEY64(ZrngDescriptor* d, uint32_t) {
    using namespace subkey64;
    const ZrngconvModule m = {kName, "64-bit Subtract Key", 0x1057, 8, 64, ~0ull, ~0ull};
    K::fill<kName>(d, &m, zrng_key_double);
}

/* ======================================================================
** RANUNI: the legacy multiplicative congruential generator modulo 2^31 - 1.
*/
double zranuni(uint64_t* state) {
    uint64_t x = (uint32_t)*state;
    uint64_t p = x * 397204094u;
    uint64_t sum = (p & 2147483647u) + (p >> 31);
    if (sum >= 2147483647u) sum -= 2147483647u;
    *state = sum;
    return (double)sum / 2147483647.0;
}

namespace ranuni {
static const double kM = 2147483647.0;   /* modulus */

/* A seed congruent to 0 would stay 0 for ever: take the fallback seed. */
static void put(void* s, uint32_t x) {
    *(uint64_t*)s = (x % 2147483647u) != 0 ? x : ZRNG_FALLBACK_SEED;
}
static uint32_t step(void* s) {
    zranuni((uint64_t*)s);
    return (uint32_t)*(uint64_t*)s;
}

static const char kName[] = "RANUNI";
static int32_t zrng_state(void*, const void*, int32_t l, int64_t) { return l > 0 ? -1 : 0; }
/* Every seed operation returns 1. */
using Seeds = ZrngconvSeeds32<put, 1>;
static uint32_t zrng_uint32(void* s) { return step(s); }
static uint64_t zrng_uint64(void* s) {
    uint64_t hi = step(s);
    return (hi << 32) | step(s);
}
static double zrng_double_crude(void* s) { return zranuni((uint64_t*)s); }
/* Values 0..2147483646 mapped onto the unit interval, each form keeping
** the bounds its name states. */
static double zrng_double_32_reject_zero(void* s) {
    for (int i = 0; i < ZRNGCONV_MAX_DRAWS; ++i) {
        uint32_t r = step(s);
        if (r != 0) return r / kM;
    }
    return 0.0;
}
static double zrng_double_32_open_open(void* s) { return (step(s) + 0.5) / kM; }
static double zrng_double_32_open_closed(void* s) { return (step(s) + 1.0) / kM; }
static double zrng_double_32_closed_open(void* s) { return step(s) / kM; }
static double zrng_double_32_closed_closed(void* s) { return step(s) / (kM - 1.0); }
}  // namespace ranuni

void zrnfRANUNI(ZrngDescriptor* d, uint32_t) {
    using namespace ranuni;
    const ZrngconvModule m = {kName, "", 0x80A, 0, 31, 4294967295u, 0};
    zrngconvBegin<kName, 8, Seeds>(d, &m, zrng_state);
    ZrngOps* o = &d->ops;
    zrngconvIgnoreKeys(o);
    zrngconvIgnoreThreads(o);
    o->uint32 = zrng_uint32;
    o->uint64 = zrng_uint64;
    o->double_crude = zrng_double_crude;
    o->double_32_reject_zero = zrng_double_32_reject_zero;
    o->double_32_open_open = zrng_double_32_open_open;
    o->double_32_open_closed = zrng_double_32_open_closed;
    o->double_32_closed_open = zrng_double_32_closed_open;
    o->double_32_closed_closed = zrng_double_32_closed_closed;
    o->double_default = o->double_32_reject_zero;
    o->double_with_zero = o->double_32_closed_open;
}

/* ======================================================================
** RDRAND: the processor's hardware generator; no state, not reproducible.
*/
namespace rdrand {
/* One 32-bit hardware value; 0 without the instruction. */
static uint32_t zrng_uint32(void*) { return IsRdRandAvailable() ? RdRand32() : 0u; }
/* Two hardware values, the first high; one question for both halves. */
static uint64_t zrng_uint64(void*) {
    if (!IsRdRandAvailable()) return 0u;
    uint64_t hi = RdRand32();
    return (hi << 32) | RdRand32();
}
static const char kName[] = "RDRAND";
static int32_t zrng_state(void*, const void*, int32_t, int64_t) { return 0; }
}  // namespace rdrand

void zrnfRDRAND(ZrngDescriptor* d, uint32_t) {
    using namespace rdrand;
    const ZrngconvModule m = {kName, "Intel RDRAND", 0x3801, 0, 0, 0, 0};
    zrngconvDescribe(d, &m);
    ZrngOps* o = &d->ops;
    ZrngconvRecord<kName, 0>::fill(o);
    o->state = zrng_state;
    o->seed_32 = zrngconvIgnoreU32;
    o->seed_64 = zrngconvIgnoreU64;
    o->seed_double = zrngconvIgnoreDouble;
    zrngconvIgnoreKeys(o);
    zrngconvIgnoreThreads(o);
    o->uint32 = zrng_uint32;
    o->uint64 = zrng_uint64;
    Zrng32<zrng_uint32>::fillConversions(o);
    Zrng64<zrng_uint64>::fillConversions(o);
    o->double_default = o->double_64_reject_zero_one;
    o->double_with_zero = o->double_64_closed_closed;
}
