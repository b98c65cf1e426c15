/*
** What the generator modules share: the uniform-double
** conversions compiled around each module's own draw, the operation-slot
** fill of the 32-bit and the 64-bit modules, the descriptor filler steps,
** the blob-size report, the common state loader and the two state dumps.
** Callers: the module files zrng.cpp, zrngmt.cpp and zrnf*.cpp.
*/
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "zrngdesc.h"

/* ----------------------------------------------------------------------
** Bounds and constants
*/
/* Draws of every rejecting conversion (and of a module's zero-skipping
** draw) before it gives up. */
enum { ZRNGCONV_MAX_DRAWS = 99 };

/* What the 64-bit reject-zero-one and the crude conversion return when
** ZRNGCONV_MAX_DRAWS draws were all refused (a generator stuck at 0). */
inline constexpr double ZRNGCONV_STUCK_UNIFORM = 0.5;

/* Seed a module takes in place of a loaded state that is a fixed point
** at zero (every output 0 for ever). */
inline constexpr uint64_t ZRNGCONV_ZERO_STATE_SEED = 5489;

/* Flag values of the state loader's mode argument. */
inline constexpr int64_t ZRNGCONV_LOAD_KEEP   = 1;  /* short blob: the rest keeps its content */
inline constexpr int64_t ZRNGCONV_LOAD_REPEAT = 2;  /* short blob: repeated until S bytes */

/* The largest double below 2^-32 (bit pattern 0x3DEFFFFFFFFFFFFF): the
** crude conversion's scale, so that u = 2^32 - 1 stays below 1. */
inline constexpr double ZRNGCONV_CRUDE_SCALE = 0x1.fffffffffffffp-33;

/* ----------------------------------------------------------------------
** Argument conversions shared by the seed and key operations
*/
/* A double holding an integral value in [0, 2^64] to uint64 without
** undefined conversion: NaN and values below 1 give 0, 2^64 or more gives
** all ones. */
inline uint64_t zrngconvDoubleToU64(double v) {
    if (!(v >= 1.0)) return 0;
    if (v >= 18446744073709551616.0) return ~(uint64_t)0;
    return (uint64_t)v;
}

/* A double seed of a 64-bit module: 0 (take a fresh seed) for NaN or a
** value not above 0, else zrngd2i with limit all ones, truncated. */
uint64_t zrngconvSeed64FromDouble(double value);
/* The same with the limit 4294967295 for 32-bit modules; the low 32 bits. */
uint32_t zrngconvSeed32FromDouble(double value);

/* A double key of a 32-bit module: the low 32 bits of fmod(value, 2^32)
** truncated toward zero (a negative remainder in two's complement); NaN,
** infinities and 0 give 0. */
uint32_t zrngconvKey32FromDouble(double value);
/* A double key of a 64-bit module: fmod(value, 2^64) truncated; remainders
** of 2^63 and more as unsigned values, negative ones in two's complement,
** those below -2^63 giving 0x8000000000000000; NaN, infinities and 0 give 0. */
uint64_t zrngconvKey64FromDouble(double value);
/* The same reduced fully modulo 2^64: a remainder r below -2^63 gives
** 2^64 + r, the two's complement of the integer, as every other negative
** remainder does. */
uint64_t zrngconvKey64FromDoubleModular(double value);

/* ----------------------------------------------------------------------
** Descriptor filler, blob size, loader, dumps
*/
/* Values a module's filler writes beyond its name and description. */
struct ZrngconvModule {
    const char* name;          /* short name, at most 15 characters */
    const char* description;   /* description, at most 63 characters */
    uint64_t    flags;         /* capability bits ZRNG_F_* */
    int64_t     state_bytes;   /* bytes of the state proper */
    int32_t     output_bits;   /* 32 or 64 */
    uint64_t    max_seed;      /* largest seed */
    uint64_t    max_stream;    /* largest stream number, 0 = none */
};

/* The filler steps common to every module: clears d, writes the header
** words 16 and 64, the flags, the names (cut at 15, wide copy too) and the
** description (cut at 63; null counts as empty), reports the description
** or, when it is empty, the name with 0x8C7FE851 at level 1, and stores state bytes, state bits (8 per byte), output bits
** and the two limits. The caller fills the slots afterwards. */
void zrngconvDescribe(ZrngDescriptor* d, const ZrngconvModule* m);

/* Reports name and size with 0x8C7FE852 at level 1; returns size. */
int64_t zrngconvBlobSize(const char* name, int64_t size);

/* The common state loader over the first S bytes of state (S = the
** module's state bytes, a multiple of 8 or exactly 4):
**   length <= 0 or null blob: nothing, 0;
**   length >= S: the first S bytes, 2;
**   mode has ZRNGCONV_LOAD_REPEAT: the blob repeated until S bytes, 3;
**   else the length bytes at the start, and with ZRNGCONV_LOAD_KEEP the
**   rest untouched, 1;
**   else the rest of the first word zeroed when the blob is shorter than
**   one word (8 bytes, or S when S < 8), and 64-bit words k .. S/8 - 1
**   (k = length / 8, at least 1) set in order to fmix64(word i - k), 4. */
int32_t zrngconvLoad(void* state, int64_t S, const void* blob, int32_t length, int64_t mode);

/* 1 when the n bytes at p are all zero. */
int32_t zrngconvAllZero(const void* p, int64_t n);

/* Journal dumps of a state record of blobBytes bytes: the first
** min(count, W) words (W = blobBytes / 8 or / 4), four to a line, then
** "        Further elements omitted." when fewer than W were written. Lines
** go to the host's default journal at level 0; nothing without one. */
void zrngconvDump64(const void* state, int64_t blobBytes, int32_t count);
void zrngconvDump32(const void* state, int64_t blobBytes, int32_t count);

/* ----------------------------------------------------------------------
** Conversions. A family is instantiated over a module's draw function (an
** inline function of the module's file), so that every conversion carries
** the generator step itself and never calls through the table.
*/
/* The scale factors, exact powers of two. */
#define ZRNG_2M32 2.3283064365386963e-10    /* 2^-32 */
#define ZRNG_2M53 1.1102230246251565e-16    /* 2^-53 */
#define ZRNG_2M64 5.4210108624275222e-20    /* 2^-64 */

/* The arithmetic of the one-draw conversions from one raw value: r is a
** 32-bit output, the top 53 bits of a 64-bit output (x >> 11), or a
** 64-bit output. The closed-closed forms round an odd value up to the
** next even one, so both bounds are reached. */
inline double zrngConv32OpenOpen(uint32_t r)     { return ((double)r + 0.5) * ZRNG_2M32; }
inline double zrngConv32OpenClosed(uint32_t r)   { return ((double)r + 1.0) * ZRNG_2M32; }
inline double zrngConv32ClosedOpen(uint32_t r)   { return (double)r * ZRNG_2M32; }
inline double zrngConv32ClosedClosed(uint32_t r) {
    const uint64_t u = r;
    return (double)(u + (u & 1u)) * ZRNG_2M32;
}
inline double zrngConv53OpenOpen(uint64_t r)     { return (double)(r | 1u) * ZRNG_2M53; }
inline double zrngConv53OpenClosed(uint64_t r)   { return (double)(r + 1u) * ZRNG_2M53; }
inline double zrngConv53ClosedOpen(uint64_t r)   { return (double)r * ZRNG_2M53; }
inline double zrngConv53ClosedClosed(uint64_t r) { return (double)(r + (r & 1u)) * ZRNG_2M53; }
inline double zrngConv64OpenOpen(uint64_t r) {
    uint64_t y = r | 1u;
    if (y >= 0xFFFFFFFFFFFFFC00ull) y <<= 54;
    return (double)y * ZRNG_2M64;
}
/* (U(r) + 1.0) * 2^-64 with one rounding of the sum: 2^64 - 1 gives 1.0. */
inline double zrngConv64OpenClosed(uint64_t r)   { return ((double)r + 1.0) * ZRNG_2M64; }
inline double zrngConv64ClosedOpen(uint64_t r) {
    if (r >= 0xFFFFFFFFFFFFFC00ull) r <<= 54;
    return (double)r * ZRNG_2M64;
}
inline double zrngConv64ClosedClosed(uint64_t r) { return (double)r * ZRNG_2M64; }

/* Full-precision uniform near 0 over any 64-bit draw (see Zrng64). */
template <uint64_t (*Draw)(void*)>
inline double zrngconvInfinite(void* s) {
    int e = -64;
    uint64_t x = Draw(s);
    while (x == 0) {
        e -= 64;
        if (e < -1074) return 0.0;
        x = Draw(s);
    }
    int k = std::countl_zero(x);
    uint64_t m = x;
    if (k != 0) {
        uint64_t x2 = Draw(s);
        m = (x << k) | (x2 >> (64 - k));
        e -= k;
    }
    m |= 1u;  /* sticky bit: the rounding never meets an exact tie */
    return std::ldexp((double)m, e);
}

/* The 53-bit and 64-bit families, uint32 (high half), uint64 and the slots
** of a 64-bit module. */
/* x as the nearest double, without a branch on its top bit: both halves
** convert exactly and their sum is rounded once, as a direct conversion
** rounds. */
inline double zrngconvU64ToDouble(uint64_t x) {
    return (double)(uint32_t)(x >> 32) * 4294967296.0 + (double)(uint32_t)x;
}

template <uint64_t (*Draw)(void*)>
struct Zrng64 {
    static uint32_t uint32(void* s) { return (uint32_t)(Draw(s) >> 32); }
    static uint64_t uint64(void* s) { return Draw(s); }

    static double reject53(void* s) {
        for (int i = 0; i < ZRNGCONV_MAX_DRAWS; ++i) {
            uint64_t c = Draw(s) >> 11;
            if (c != 0) return (double)c * ZRNG_2M53;
        }
        return 0.0;
    }
    static double openOpen53(void* s) { return zrngConv53OpenOpen(Draw(s) >> 11); }
    static double openClosed53(void* s) { return zrngConv53OpenClosed(Draw(s) >> 11); }
    static double closedOpen53(void* s) { return zrngConv53ClosedOpen(Draw(s) >> 11); }
    static double closedClosed53(void* s) { return zrngConv53ClosedClosed(Draw(s) >> 11); }

    static double rejectZeroOne64(void* s) {
        for (int i = 0; i < ZRNGCONV_MAX_DRAWS; ++i) {
            uint64_t x = Draw(s);
            if (__builtin_expect(x == 0, 0)) continue;
            double v = zrngconvU64ToDouble(x) * ZRNG_2M64;
            if (__builtin_expect(v != 1.0, 1)) return v;
        }
        return ZRNGCONV_STUCK_UNIFORM;
    }
    static double openOpen64(void* s) { return zrngConv64OpenOpen(Draw(s)); }
    static double openClosed64(void* s) { return zrngConv64OpenClosed(Draw(s)); }
    static double closedOpen64(void* s) { return zrngConv64ClosedOpen(Draw(s)); }
    static double closedClosed64(void* s) { return zrngConv64ClosedClosed(Draw(s)); }
    static double zrng_double_infinite(void* s) { return zrngconvInfinite<Draw>(s); }

    /* Slots 26-36: the conversions only. */
    static void fillConversions(ZrngOps* o) {
        o->double_53_reject_zero = reject53;
        o->double_53_open_open = openOpen53;
        o->double_53_open_closed = openClosed53;
        o->double_53_closed_open = closedOpen53;
        o->double_53_closed_closed = closedClosed53;
        o->double_64_reject_zero_one = rejectZeroOne64;
        o->double_64_open_open = openOpen64;
        o->double_64_open_closed = openClosed64;
        o->double_64_closed_open = closedOpen64;
        o->double_64_closed_closed = closedClosed64;
        o->double_infinite = zrng_double_infinite;
    }
    /* Slots 15-17, 19 and 26-36 of a 64-bit module. */
    static void fill(ZrngOps* o) {
        o->uint32 = uint32;
        o->uint64 = uint64;
        o->double_default = rejectZeroOne64;
        o->double_with_zero = closedClosed64;
        fillConversions(o);
    }
};

/* The 32-bit family, uint32, uint64 (two draws, the first high) and the
** slots of a 32-bit module. */
template <uint32_t (*Draw)(void*)>
struct Zrng32 {
    static uint32_t uint32(void* s) { return Draw(s); }
    static uint64_t uint64(void* s) {
        uint64_t hi = Draw(s);
        uint64_t lo = Draw(s);
        return (hi << 32) | lo;
    }

    static double reject32(void* s) {
        for (int i = 0; i < ZRNGCONV_MAX_DRAWS; ++i) {
            uint32_t u = Draw(s);
            if (u != 0) return (double)u * ZRNG_2M32;
        }
        return 0.0;
    }
    static double openOpen32(void* s) { return zrngConv32OpenOpen(Draw(s)); }
    static double openClosed32(void* s) { return zrngConv32OpenClosed(Draw(s)); }
    static double closedOpen32(void* s) { return zrngConv32ClosedOpen(Draw(s)); }
    static double closedClosed32(void* s) { return zrngConv32ClosedClosed(Draw(s)); }
    /* Draws until u is not 0, bounded; u times the largest double below 2^-32. */
    static double crude(void* s) {
        for (int i = 0; i < ZRNGCONV_MAX_DRAWS; ++i) {
            uint32_t u = Draw(s);
            if (u != 0) return (double)u * ZRNGCONV_CRUDE_SCALE;
        }
        return ZRNGCONV_STUCK_UNIFORM;
    }

    /* Slots 21-25: the conversions only. */
    static void fillConversions(ZrngOps* o) {
        o->double_32_reject_zero = reject32;
        o->double_32_open_open = openOpen32;
        o->double_32_open_closed = openClosed32;
        o->double_32_closed_open = closedOpen32;
        o->double_32_closed_closed = closedClosed32;
    }
    /* Slots 15-17, 19 and 21-25 of a 32-bit module (not the crude slot). */
    static void fill(ZrngOps* o) {
        o->uint32 = uint32;
        o->uint64 = uint64;
        o->double_default = reject32;
        o->double_with_zero = closedOpen32;
        fillConversions(o);
    }
};

/* ----------------------------------------------------------------------
** Operation slots every module fills the same way
*/
/* Slots 1-3 of a module named Name whose state record has Bytes bytes:
** the blob-size report and the two journal dumps of the record. */
template <const char* Name, int64_t Bytes>
struct ZrngconvRecord {
    static int64_t zrng_blob_size(void) { return zrngconvBlobSize(Name, Bytes); }
    static void zrng_dump_blob_32(void* s, int32_t n) { zrngconvDump32(s, Bytes, n); }
    static void zrng_dump_blob_64(void* s, int32_t n) { zrngconvDump64(s, Bytes, n); }
    static void fill(ZrngOps* o) {
        o->blob_size = zrng_blob_size;
        o->dump_blob_32 = zrng_dump_blob_32;
        o->dump_blob_64 = zrng_dump_blob_64;
    }
};

/*
** The key operations of a module whose key is applied by Apply(state, k),
** W its native key width. 32-bit form: 0 leaves the stream unkeyed (result
** 0); a 32-bit key gives 2; a 64-bit key is applied by its low word (when
** not 0) and gives 1; a double is reduced to a 32-bit key first and gives 1.
** 64-bit form: a 32-bit key gives 1, a 64-bit key 2, a double 1.
*/
template <typename W, void (*Apply)(void*, W)>
struct ZrngconvKeys {
    static constexpr bool kWide = sizeof(W) == 8;
    static int32_t zrng_key_32(void* p, uint32_t k) {
        if (k == 0) return 0;
        Apply(p, k);
        return kWide ? 1 : 2;
    }
    static int32_t zrng_key_64(void* p, uint64_t k) {
        if (k == 0) return 0;
        if constexpr (kWide) {
            Apply(p, k);
            return 2;
        } else {
            if (static_cast<uint32_t>(k) != 0) Apply(p, static_cast<uint32_t>(k));
            return 1;
        }
    }
    static int32_t zrng_key_double(void* p, double v) {
        if (std::isnan(v) || v == 0.0) return 0;
        W k;
        if constexpr (kWide) k = zrngconvKey64FromDouble(v);
        else k = zrngconvKey32FromDouble(v);
        if (k != 0) Apply(p, k);
        return 1;
    }
    static void fill(ZrngOps* o) {
        o->key_32 = zrng_key_32;
        o->key_64 = zrng_key_64;
        o->key_double = zrng_key_double;
    }
};
template <void (*Apply)(void*, uint32_t)>
using ZrngconvKeys32 = ZrngconvKeys<uint32_t, Apply>;
template <void (*Apply)(void*, uint64_t)>
using ZrngconvKeys64 = ZrngconvKeys<uint64_t, Apply>;

/*
** The seed operations of a module seeded by Start(state, s), W its native
** seed width; a seed of 0 takes a fresh one (zrngi31 for a 32-bit module,
** zrngi64 for a 64-bit one). The native seed gives Native, the others 1.
** 32-bit form: a 64-bit seed folds to the low half of seed ^ (seed >> 32)
** (a nonzero seed may fold to 0), a double goes through
** zrngconvSeed32FromDouble. 64-bit form: a 32-bit seed is widened, a double
** goes through zrngconvSeed64FromDouble.
*/
template <typename W, void (*Start)(void*, W), int32_t Native = 2>
struct ZrngconvSeeds {
    static constexpr bool kWide = sizeof(W) == 8;
    static W fresh(void) {
        if constexpr (kWide) return zrngi64();
        else return (uint32_t)zrngi31();
    }
    static int32_t zrng_seed_32(void* p, uint32_t seed) {
        if constexpr (kWide) {
            zrng_seed_64(p, seed);
            return 1;
        } else {
            Start(p, seed != 0 ? seed : fresh());
            return Native;
        }
    }
    static int32_t zrng_seed_64(void* p, uint64_t seed) {
        if constexpr (kWide) {
            Start(p, seed != 0 ? seed : fresh());
            return Native;
        } else {
            Start(p, seed != 0 ? (uint32_t)(seed ^ (seed >> 32)) : fresh());
            return 1;
        }
    }
    static int32_t zrng_seed_double(void* p, double v) {
        if constexpr (kWide) {
            zrng_seed_64(p, zrngconvSeed64FromDouble(v));
        } else {
            const uint32_t s = zrngconvSeed32FromDouble(v);
            Start(p, s != 0 ? s : fresh());
        }
        return 1;
    }
    /* Slots 5-7. */
    static void fill(ZrngOps* o) {
        o->seed_32 = zrng_seed_32;
        o->seed_64 = zrng_seed_64;
        o->seed_double = zrng_seed_double;
    }
};
template <void (*Start)(void*, uint32_t), int32_t Native = 2>
using ZrngconvSeeds32 = ZrngconvSeeds<uint32_t, Start, Native>;
template <void (*Start)(void*, uint64_t), int32_t Native = 2>
using ZrngconvSeeds64 = ZrngconvSeeds<uint64_t, Start, Native>;

/* The thread operations of a module whose thread number t (not 0) is
** applied by Apply(state, t), W its native width: a thread number of the
** native width gives 2, the other 1; a 64-bit number to a 32-bit module is
** cut to its low word, a 32-bit one to a 64-bit module widened; 0 (after
** the cut) changes nothing. */
template <typename W, void (*Apply)(void*, W)>
struct ZrngconvThreads {
    static constexpr bool kWide = sizeof(W) == 8;
    static int32_t native(void* p, W t) {
        if (t != 0) Apply(p, t);
        return 2;
    }
    static int32_t zrng_thread_32(void* p, uint32_t t) {
        if constexpr (kWide) {
            native(p, t);
            return 1;
        } else {
            return native(p, t);
        }
    }
    static int32_t zrng_thread_64(void* p, uint64_t t) {
        if constexpr (kWide) {
            return native(p, t);
        } else {
            native(p, (uint32_t)t);
            return 1;
        }
    }
    /* Slots 11-12. */
    static void fill(ZrngOps* o) {
        o->thread_32 = zrng_thread_32;
        o->thread_64 = zrng_thread_64;
    }
};

/* The state loader of a module whose first S bytes of state must not all be
** zero (a fixed point): zrngconvLoad, then an all-zero state is reseeded by
** Seed64(state, ZRNGCONV_ZERO_STATE_SEED); the loader's result. */
template <int64_t S, int32_t (*Seed64)(void*, uint64_t)>
int32_t zrngconvLoadNonZero(void* p, const void* blob, int32_t len, int64_t mode) {
    const int32_t r = zrngconvLoad(p, S, blob, len, mode);
    if (zrngconvAllZero(p, S)) Seed64(p, ZRNGCONV_ZERO_STATE_SEED);
    return r;
}

/* The opening steps of a module's filler: zrngconvDescribe, slots 1-3 of
** a state record of Bytes bytes (ZrngconvRecord), slot 4 (the state
** loader) and slots 5-7 (Seeds::fill). */
template <const char* Name, int64_t Bytes, class Seeds>
inline void zrngconvBegin(ZrngDescriptor* d, const ZrngconvModule* m, ZrngStateFn load) {
    zrngconvDescribe(d, m);
    ZrngconvRecord<Name, Bytes>::fill(&d->ops);
    d->ops.state = load;
    Seeds::fill(&d->ops);
}

/* Seed, key and thread operations of modules without them: they leave
** the state alone and return 0. */
inline int32_t zrngconvIgnoreU32(void*, uint32_t) { return 0; }
inline int32_t zrngconvIgnoreU64(void*, uint64_t) { return 0; }
inline int32_t zrngconvIgnoreDouble(void*, double) { return 0; }

/* Slots 8-10 (keys) and 11-12 (threads) of modules without keys or
** without streams. */
inline void zrngconvIgnoreKeys(ZrngOps* o) {
    o->key_32 = zrngconvIgnoreU32;
    o->key_64 = zrngconvIgnoreU64;
    o->key_double = zrngconvIgnoreDouble;
}
inline void zrngconvIgnoreThreads(ZrngOps* o) {
    o->thread_32 = zrngconvIgnoreU32;
    o->thread_64 = zrngconvIgnoreU64;
}

/* Every slot of a 64-bit module without keys or streams named Name, its
** state record Bytes bytes, loaded by load, seeded by Seeds, drawing with Draw. */
template <const char* Name, int64_t Bytes, class Seeds, uint64_t (*Draw)(void*)>
inline void zrngconvFillPlain64(ZrngDescriptor* d, const ZrngconvModule* m, ZrngStateFn load) {
    zrngconvBegin<Name, Bytes, Seeds>(d, m, load);
    zrngconvIgnoreKeys(&d->ops);
    zrngconvIgnoreThreads(&d->ops);
    Zrng64<Draw>::fill(&d->ops);
}
