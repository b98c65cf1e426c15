/*
** Conventions every generator module follows (descriptor set-up, state
** loading, seed and key reductions) and four modules: the test generators SUBKEY32 and SUBKEY64, the legacy
** generator RANUNI with its step zranuni, and the hardware generator RDRAND.
*/
#include <cmath>
#include <cstring>

#include "zmurmur.h"
#include "zrand.h"
#include "zrdrand.h"
#include "zrngconv.h"

/* ======================================================================
** Common module helpers
*/
void zrngFillCommon(ZrngDescriptor* d, const char* name, const char* description,
                    uint64_t flags) {
    memset(d, 0, sizeof *d);
    d->name_capacity = 16;
    d->description_capacity = 64;
    size_t n = name != nullptr ? strnlen(name, 15) : 0;
    for (size_t i = 0; i < n; ++i) {
        d->name[i] = name[i];
        d->wide_name[i] = (QOVChar)(unsigned char)name[i];
    }
    size_t m = description != nullptr ? strnlen(description, 63) : 0;
    memcpy(d->description, description != nullptr ? description : "", m);
    d->flags |= flags;
    zrngmsg(QOV_LVL_INFO, ZRNG_MSG_FILLED, m > 0 ? d->description : d->name);
}

int64_t zrngBlobSizeMsg(const char* name, int64_t size) {
    zrngmsg(QOV_LVL_INFO, ZRNG_MSG_BLOB_SIZE, name, (long long)size);
    return size;
}

int32_t zrngLoadSmallState(void* state, int64_t n, const void* bytes, int32_t length,
                           int64_t mode) {
    if (length <= 0 || bytes == nullptr) return 0;
    uint8_t* dst = (uint8_t*)state;
    if (length >= n) {
        memcpy(dst, bytes, (size_t)n);
        return 2;
    }
    if (mode & 2) {
        for (int64_t at = 0; at < n; at += length)
            memcpy(dst + at, bytes, (size_t)(n - at < length ? n - at : length));
        return 3;
    }
    memcpy(dst, bytes, (size_t)length);
    if (mode & 1) return 1;
    memset(dst + length, 0, (size_t)(n - length));
    return 4;
}

uint64_t zrngSeedFromDouble(double seed, uint64_t limit) {
    if (std::isnan(seed) || seed <= 0.0) return 0;
    double v = zrngd2i(limit, seed);
    if (!(v > 0.0)) return 0;
    return v < 18446744073709551616.0 ? (uint64_t)v : ~0ull;
}

/* A finite double reduced modulo 2^64 as an unsigned integer. */
static uint64_t zrngWrap64(double r) {
    if (r >= 9223372036854775808.0) return (uint64_t)(r - 9223372036854775808.0) | (1ull << 63);
    if (r >= 0.0) return (uint64_t)r;
    return 0u - zrngWrap64(-r);
}

uint32_t zrngKey32FromDouble(double key) {
    if (!std::isfinite(key) || key == 0.0) return 0;
    return (uint32_t)(uint64_t)(int64_t)std::fmod(key, 4294967296.0);
}

uint64_t zrngKey64FromDouble(double key) {
    if (!std::isfinite(key) || key == 0.0) return 0;
    return zrngWrap64(std::trunc(std::fmod(key, 18446744073709551616.0)));
}

/* ======================================================================
** SUBKEY32: x = x - k (mod 2^32); a test generator with known outputs.
*/
namespace subkey32 {
struct State {
    uint32_t x;  /* value */
    uint32_t k;  /* key */
};
static State* st(void* s) { return (State*)s; }

static int64_t zrng_blob_size(void) { return zrngBlobSizeMsg("SUBKEY32", 8); }
static void zrng_dump_blob_32(void* s, int32_t n) { zrngconvDump32(s, 8, n); }
static void zrng_dump_blob_64(void* s, int32_t n) { zrngconvDump64(s, 8, n); }
static int32_t zrng_state(void* s, const void* b, int32_t l, int64_t m) {
    return zrngLoadSmallState(s, 4, b, l, m);
}
static int32_t zrng_seed_32(void* s, uint32_t v) {
    st(s)->x = v != 0 ? v : (uint32_t)zrngi31();
    return 1;
}
static int32_t zrng_seed_64(void* s, uint64_t v) {
    st(s)->x = v != 0 ? (uint32_t)(v ^ (v >> 32)) : (uint32_t)zrngi31();
    return 1;
}
static int32_t zrng_seed_double(void* s, double v) {
    uint64_t x = zrngSeedFromDouble(v, 4294967295u);
    st(s)->x = x != 0 ? (uint32_t)x : (uint32_t)zrngi31();
    return 1;
}
static int32_t zrng_key_32(void* s, uint32_t k) {
    if (k == 0) return 0;
    st(s)->k = k;
    return 1;
}
static int32_t zrng_key_64(void* s, uint64_t k) {
    if (k == 0) return 0;
    st(s)->k = (uint32_t)k;
    return 1;
}
static int32_t zrng_key_double(void* s, double k) { return zrng_key_32(s, zrngKey32FromDouble(k)); }
static int32_t zrng_thread_32(void*, uint32_t) { return 0; }
static int32_t zrng_thread_64(void*, uint64_t) { return 0; }
static uint32_t zrng_uint32(void* s) { return st(s)->x -= st(s)->k; }
}  // namespace subkey32

void zrnfSUBKEY32(ZrngDescriptor* d, uint32_t) {
    using namespace subkey32;
    zrngFillCommon(d, "SUBKEY32", "32-bit Subtract Key", 0x82F);
    d->state_bytes = 4;
    d->state_bits = 32;
    d->output_bits = 32;
    d->max_seed = 4294967295u;
    d->max_stream = 4294967295u;
    ZrngOps* o = &d->ops;
    o->blob_size = zrng_blob_size;
    o->dump_blob_32 = zrng_dump_blob_32;
    o->dump_blob_64 = zrng_dump_blob_64;
    o->state = zrng_state;
    o->seed_32 = zrng_seed_32;
    o->seed_64 = zrng_seed_64;
    o->seed_double = zrng_seed_double;
    o->key_32 = zrng_key_32;
    o->key_64 = zrng_key_64;
    o->key_double = zrng_key_double;
    o->thread_32 = zrng_thread_32;
    o->thread_64 = zrng_thread_64;
    Zrng32<zrng_uint32>::fill(o);
}

/* ======================================================================
** SUBKEY64: x = x - k (mod 2^64).
*/
namespace subkey64 {
struct State {
    uint64_t x;  /* value */
    uint64_t k;  /* key */
};
static State* st(void* s) { return (State*)s; }

static int64_t zrng_blob_size(void) { return zrngBlobSizeMsg("SUBKEY64", 16); }
static void zrng_dump_blob_32(void* s, int32_t n) { zrngconvDump32(s, 16, n); }
static void zrng_dump_blob_64(void* s, int32_t n) { zrngconvDump64(s, 16, n); }
static int32_t zrng_state(void* s, const void* b, int32_t l, int64_t m) {
    return zrngLoadSmallState(s, 8, b, l, m);
}
static int32_t zrng_seed_32(void* s, uint32_t v) {
    st(s)->x = v != 0 ? v : zrngi64();
    return 1;
}
static int32_t zrng_seed_64(void* s, uint64_t v) {
    st(s)->x = v != 0 ? v : zrngi64();
    return 1;
}
static int32_t zrng_seed_double(void* s, double v) {
    uint64_t x = zrngSeedFromDouble(v, ~0ull);
    st(s)->x = x != 0 ? x : zrngi64();
    return 1;
}
static int32_t zrng_key_32(void* s, uint32_t k) {
    if (k == 0) return 0;
    st(s)->k = k;
    return 1;
}
static int32_t zrng_key_64(void* s, uint64_t k) {
    if (k == 0) return 0;
    st(s)->k = k;
    return 1;
}
static int32_t zrng_key_double(void* s, double k) { return zrng_key_64(s, zrngKey64FromDouble(k)); }
static int32_t zrng_thread_32(void*, uint32_t) { return 0; }
static int32_t zrng_thread_64(void*, uint64_t) { return 0; }
static uint64_t zrng_uint64(void* s) { return st(s)->x -= st(s)->k; }
}  // namespace subkey64

void zrnfSUBKEY64(ZrngDescriptor* d, uint32_t) {
    using namespace subkey64;
    zrngFillCommon(d, "SUBKEY64", "64-bit Subtract Key", 0x1057);
    d->state_bytes = 8;
    d->state_bits = 64;
    d->output_bits = 64;
    d->max_seed = ~0ull;
    d->max_stream = ~0ull;
    ZrngOps* o = &d->ops;
    o->blob_size = zrng_blob_size;
    o->dump_blob_32 = zrng_dump_blob_32;
    o->dump_blob_64 = zrng_dump_blob_64;
    o->state = zrng_state;
    o->seed_32 = zrng_seed_32;
    o->seed_64 = zrng_seed_64;
    o->seed_double = zrng_seed_double;
    o->key_32 = zrng_key_32;
    o->key_64 = zrng_key_64;
    o->key_double = zrng_key_double;
    o->thread_32 = zrng_thread_32;
    o->thread_64 = zrng_thread_64;
    Zrng64<zrng_uint64>::fill(o);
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

static int64_t zrng_blob_size(void) { return zrngBlobSizeMsg("RANUNI", 8); }
static void zrng_dump_blob_32(void* s, int32_t n) { zrngconvDump32(s, 8, n); }
static void zrng_dump_blob_64(void* s, int32_t n) { zrngconvDump64(s, 8, n); }
static int32_t zrng_state(void*, const void*, int32_t l, int64_t) { return l > 0 ? -1 : 0; }
static int32_t zrng_seed_32(void* s, uint32_t v) {
    put(s, v != 0 ? v : (uint32_t)zrngi31());
    return 1;
}
static int32_t zrng_seed_64(void* s, uint64_t v) {
    put(s, v != 0 ? (uint32_t)(v ^ (v >> 32)) : (uint32_t)zrngi31());
    return 1;
}
static int32_t zrng_seed_double(void* s, double v) {
    uint64_t x = zrngSeedFromDouble(v, 4294967295u);
    put(s, x != 0 ? (uint32_t)x : (uint32_t)zrngi31());
    return 1;
}
static int32_t zrng_key_32(void*, uint32_t) { return 0; }
static int32_t zrng_key_64(void*, uint64_t) { return 0; }
static int32_t zrng_key_double(void*, double) { return 0; }
static int32_t zrng_thread_32(void*, uint32_t) { return 0; }
static int32_t zrng_thread_64(void*, uint64_t) { return 0; }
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
    zrngFillCommon(d, "RANUNI", "", 0x80A);
    d->state_bytes = 0;
    d->state_bits = 0;
    d->output_bits = 31;
    d->max_seed = 4294967295u;
    d->max_stream = 0;
    ZrngOps* o = &d->ops;
    o->blob_size = zrng_blob_size;
    o->dump_blob_32 = zrng_dump_blob_32;
    o->dump_blob_64 = zrng_dump_blob_64;
    o->state = zrng_state;
    o->seed_32 = zrng_seed_32;
    o->seed_64 = zrng_seed_64;
    o->seed_double = zrng_seed_double;
    o->key_32 = zrng_key_32;
    o->key_64 = zrng_key_64;
    o->key_double = zrng_key_double;
    o->thread_32 = zrng_thread_32;
    o->thread_64 = zrng_thread_64;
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
static uint64_t zrng_uint64(void* s) {
    uint64_t hi = zrng_uint32(s);
    return (hi << 32) | zrng_uint32(s);
}
static int64_t zrng_blob_size(void) { return zrngBlobSizeMsg("RDRAND", 0); }
static void zrng_dump(void*, int32_t) {}
static int32_t zrng_state(void*, const void*, int32_t, int64_t) { return 0; }
static int32_t zrng_u32(void*, uint32_t) { return 0; }
static int32_t zrng_u64(void*, uint64_t) { return 0; }
static int32_t zrng_dbl(void*, double) { return 0; }
}  // namespace rdrand

void zrnfRDRAND(ZrngDescriptor* d, uint32_t) {
    using namespace rdrand;
    zrngFillCommon(d, "RDRAND", "Intel RDRAND", 0x3801);
    d->output_bits = 0;
    d->max_seed = 0;
    d->max_stream = 0;
    ZrngOps* o = &d->ops;
    o->blob_size = zrng_blob_size;
    o->dump_blob_32 = zrng_dump;
    o->dump_blob_64 = zrng_dump;
    o->state = zrng_state;
    o->seed_32 = zrng_u32;
    o->seed_64 = zrng_u64;
    o->seed_double = zrng_dbl;
    o->key_32 = zrng_u32;
    o->key_64 = zrng_u64;
    o->key_double = zrng_dbl;
    o->thread_32 = zrng_u32;
    o->thread_64 = zrng_u64;
    o->uint32 = zrng_uint32;
    o->uint64 = zrng_uint64;
    Zrng32<zrng_uint32>::fillConversions(o);
    Zrng64<zrng_uint64>::fillConversions(o);
    o->double_default = o->double_64_reject_zero_one;
    o->double_with_zero = o->double_64_closed_closed;
}
