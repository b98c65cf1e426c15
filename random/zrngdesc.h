/*
** The generator descriptor and its operation table: what every generator
** module of the random library fills in and what a stream calls through.
** What the modules share beyond the record is in zrngconv.h.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/kernel.h"

/* ----------------------------------------------------------------------
** Statuses and message codes of the random library (family 0x8C7FE8xx)
*/
enum : QovStatus {
    ZRNG_NOT_INITIALISED  = 0x8C7FE80Au,  /* stream was never initialised */
    ZRNG_UNKNOWN_NAME     = 0x8C7FE80Bu,  /* unrecognised name: MTHYBRID used */
    ZRNG_NO_HARDWARE      = 0x8C7FE80Cu,  /* no hardware instruction: MTHYBRID used */
    ZRNG_SEED_IGNORED     = 0x8C7FE80Du,  /* seed given to a generator without seeds */
    ZRNG_STREAM_IGNORED   = 0x8C7FE80Fu,  /* stream number given, no streams */
    ZRNG_STREAM_RANGE     = 0x8C7FE810u,  /* stream number negative, fractional, too big */

    ZRNG_MSG_NOSEED       = 0x8C7FE817u,  /* 3: name, seed (double) */
    ZRNG_MSG_SEED_CHANGED = 0x8C7FE818u,  /* 3: max seed, name, seed, seed, asked (double) */
    ZRNG_MSG_D2I_RANGE    = 0x8C7FE819u,  /* 4: limit, value (double), result (double) */
    ZRNG_MSG_NOSTREAMS    = 0x8C7FE81Au,  /* 3: name, stream (double) */
    ZRNG_MSG_STREAM_BAD   = 0x8C7FE81Bu,  /* 4: max stream, name, asked (double) */
    ZRNG_MSG_STREAM_LIMIT = 0x8C7FE81Cu,  /* 4: stream, limit, name */
    ZRNG_MSG_ANNOUNCE     = 0x8C7FE828u,  /* 2: label */
    ZRNG_MSG_ANNOUNCE_S   = 0x8C7FE829u,  /* 2: label, seed, seed */
    ZRNG_MSG_ANNOUNCE_SK  = 0x8C7FE82Au,  /* 2: label, seed, seed, stream, stream */
    ZRNG_MSG_FILLED       = 0x8C7FE851u,  /* 1: label (narrow) */
    ZRNG_MSG_BLOB_SIZE    = 0x8C7FE852u,  /* 1: short name (narrow), size (int64) */
};

/* ----------------------------------------------------------------------
** Capability bits of ZrngDescriptor.flags
*/
enum : uint64_t {
    ZRNG_F_DESCRIPTION = 0x1,     /* announcements use description, not name */
    ZRNG_F_REPRODUCIBLE = 0x2,    /* same seed, same sequence */
    ZRNG_F_LOADABLE    = 0x4,     /* state can be loaded from bytes */
    ZRNG_F_SEED32      = 0x8,     /* takes 32-bit seeds */
    ZRNG_F_SEED64      = 0x10,    /* takes 64-bit seeds */
    ZRNG_F_STREAM32    = 0x20,    /* takes 32-bit stream numbers */
    ZRNG_F_STREAM64    = 0x40,    /* takes 64-bit stream numbers */
    ZRNG_F_THREAD32    = 0x80,    /* 32-bit module with its own thread operation */
    ZRNG_F_THREAD64    = 0x100,   /* 64-bit module with its own thread operation */
    ZRNG_F_COUNT32     = 0x200,   /* has count_32 */
    ZRNG_F_COUNT64     = 0x400,   /* has count_64 */
    ZRNG_F_FAMILY32    = 0x800,   /* fills the 32-bit conversions */
    ZRNG_F_FAMILY64    = 0x1000,  /* fills the 53-bit and 64-bit conversions */
    ZRNG_F_MTKIND      = 0x2000,  /* informative only */
};

/* ----------------------------------------------------------------------
** Operation table. Every operation but blob_size takes the module's state
** first. An unfilled slot is null. Module operations never fail.
*/
typedef int64_t  (*ZrngBlobSizeFn)(void);
typedef void     (*ZrngDumpFn)(void* state, int32_t count);
typedef int32_t  (*ZrngStateFn)(void* state, const void* bytes, int32_t length, int64_t mode);
typedef int32_t  (*ZrngU32Fn)(void* state, uint32_t value);
typedef int32_t  (*ZrngU64Fn)(void* state, uint64_t value);
typedef int32_t  (*ZrngDblArgFn)(void* state, double value);
typedef uint32_t (*ZrngDrawU32Fn)(void* state);
typedef uint64_t (*ZrngDrawU64Fn)(void* state);
typedef double   (*ZrngUniformFn)(void* state);

struct ZrngOps {
    ZrngBlobSizeFn blob_size;               /*  1: bytes of the state record */
    ZrngDumpFn     dump_blob_32;            /*  2: journal dump, 32-bit words */
    ZrngDumpFn     dump_blob_64;            /*  3: journal dump, 64-bit words */
    ZrngStateFn    state;                   /*  4: load state: 0..4, -1 cannot */
    ZrngU32Fn      seed_32;                 /*  5: seed; 0 draws a fresh one */
    ZrngU64Fn      seed_64;                 /*  6 */
    ZrngDblArgFn   seed_double;             /*  7 */
    ZrngU32Fn      key_32;                  /*  8: 0 when nothing mixed in */
    ZrngU64Fn      key_64;                  /*  9 */
    ZrngDblArgFn   key_double;              /* 10 */
    ZrngU32Fn      thread_32;               /* 11 */
    ZrngU64Fn      thread_64;               /* 12 */
    ZrngU32Fn      count_32;                /* 13: counter-based modules */
    ZrngU64Fn      count_64;                /* 14 */
    ZrngDrawU32Fn  uint32;                  /* 15: next u32 */
    ZrngDrawU64Fn  uint64;                  /* 16: next u64 */
    ZrngUniformFn  double_default;          /* 17: the module's default uniform */
    ZrngUniformFn  double_crude;            /* 18: crude uniform (few modules) */
    ZrngUniformFn  double_with_zero;        /* 19: uniform that may give 0 */
    void*          reserved;                /* 20: never filled */
    ZrngUniformFn  double_32_reject_zero;   /* 21 */
    ZrngUniformFn  double_32_open_open;     /* 22 */
    ZrngUniformFn  double_32_open_closed;   /* 23 */
    ZrngUniformFn  double_32_closed_open;   /* 24 */
    ZrngUniformFn  double_32_closed_closed; /* 25 */
    ZrngUniformFn  double_53_reject_zero;   /* 26 */
    ZrngUniformFn  double_53_open_open;     /* 27 */
    ZrngUniformFn  double_53_open_closed;   /* 28 */
    ZrngUniformFn  double_53_closed_open;   /* 29 */
    ZrngUniformFn  double_53_closed_closed; /* 30 */
    ZrngUniformFn  double_64_reject_zero_one; /* 31 */
    ZrngUniformFn  double_64_open_open;     /* 32 */
    ZrngUniformFn  double_64_open_closed;   /* 33 */
    ZrngUniformFn  double_64_closed_open;   /* 34 */
    ZrngUniformFn  double_64_closed_closed; /* 35 */
    ZrngUniformFn  double_infinite;         /* 36: full precision near 0 */
};
static_assert(sizeof(ZrngOps) == 36 * 8, "ZrngOps has 36 slots");
static_assert(offsetof(ZrngOps, reserved) == 19 * 8, "slot 20 reserved");
static_assert(offsetof(ZrngOps, double_infinite) == 35 * 8, "slot 36 last");

/* ----------------------------------------------------------------------
** Generator descriptor: filled once by a module's filler, then only read.
*/
struct ZrngDescriptor {
    int32_t  name_capacity;         /* always 16 (terminator included) */
    int32_t  description_capacity;  /* always 64 */
    char     name[16];              /* short name, terminated */
    char     description[64];       /* description, terminated; may be empty */
    QOVChar  wide_name[16];         /* short name, wide; also the choice's buffer */
    int64_t  state_bytes;           /* bytes of the state proper (0 = not given) */
    int32_t  state_bits;            /* bits of the state proper */
    int32_t  output_bits;           /* bits of one raw output; >32 = 64-bit module */
    uint64_t flags;                 /* ZRNG_F_* capability bits */
    uint64_t max_seed;              /* largest seed taken */
    uint64_t max_stream;            /* largest stream number; 0 = no streams */
    ZrngOps  ops;                   /* operation table */
};

/* ----------------------------------------------------------------------
** Descriptor fillers. Each clears the descriptor and describes its module;
** the mode (the stream's mode bits) is passed and not used. Never fail.
*/
void zrnfSUBKEY32(ZrngDescriptor* d, uint32_t mode);
void zrnfSUBKEY64(ZrngDescriptor* d, uint32_t mode);
void zrnfRANUNI(ZrngDescriptor* d, uint32_t mode);
void zrnfRDRAND(ZrngDescriptor* d, uint32_t mode);
void zrnfMT1998(ZrngDescriptor* d, uint32_t mode);
void zrnfMTHYBRID(ZrngDescriptor* d, uint32_t mode);
void zrnfMT32(ZrngDescriptor* d, uint32_t mode);
void zrnfMT64(ZrngDescriptor* d, uint32_t mode);
void zrnfMH3(ZrngDescriptor* d, uint32_t mode);
void zrnfXOR64(ZrngDescriptor* d, uint32_t mode);
void zrnfXOR128(ZrngDescriptor* d, uint32_t mode);
void zrnfXOR1024(ZrngDescriptor* d, uint32_t mode);
void zrnfXOR4096(ZrngDescriptor* d, uint32_t mode);
void zrnfXORGENS(ZrngDescriptor* d, uint32_t mode);
void zrnfFRY2X32(ZrngDescriptor* d, uint32_t mode);
void zrnfFRY2X64(ZrngDescriptor* d, uint32_t mode);
void zrnfFRY4X64(ZrngDescriptor* d, uint32_t mode);
void zrnfPCG32I(ZrngDescriptor* d, uint32_t mode);
void zrnfPCG64I(ZrngDescriptor* d, uint32_t mode);

/* ----------------------------------------------------------------------
** Library services the modules call (random/zrand.cpp).
*/
/* Message gate of the random library; arguments follow the code's text. */
QovStatus zrngmsg(uint32_t level, QovStatus code, ...);
/* Fresh seeds: 1..2147483646, and a 64-bit seed of at most 53 bits. */
int32_t  zrngi31(void);
uint64_t zrngi64(void);
/* Double to an integral value in 1..limit (as a double), 0 for x <= 0. */
double   zrngd2i(uint64_t limit, double value);

/* ----------------------------------------------------------------------
** What the modules share beyond this (descriptor set-up, blob size, state
** loading, dumps, seed and key reductions, conversions) is in zrngconv.h.
*/
/* Seed used in place of one that folds to zero (a fixed point of some
** generators): non-zero modulo 2^31 - 1 and with low 13 bits set. */
inline constexpr uint32_t ZRNG_FALLBACK_SEED = 1812433253u;
