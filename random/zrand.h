/*
** Random streams: the record through which the system draws random
** numbers, the choice of a generator by name, seeding, rewinding and
** cloning, fresh seeds and the message gate of the random library.
** Callers: the sampler (zmrs.h), pricing and simulation code, the grid.
*/
#pragma once

#include <cstdint>

#include "zmurmur.h"
#include "zrngdesc.h"

/* Marker of an initialised stream. */
inline constexpr int64_t ZRAND_MARKER = 123456789;

/* Bits of mode_bits. */
enum : int64_t {
    ZRAND_MODE_WIDE      = 0x1,  /* method text is wide (QOVChar), else narrow */
    ZRAND_MODE_ANNOUNCED = 0x2,  /* the generator choice has been announced */
    ZRAND_MODE_EXPLICIT  = 0x4,  /* the method was named explicitly */
};

/* Size of the embedded state area: room for every generator's state. */
inline constexpr int64_t ZRAND_STATE_AREA = 5016;

/*
** Set-up caches of the sampler's distributions, kept in the stream so that
** drawing allocates nothing. Rewind resets every key except beta's.
*/
struct ZmrsCaches {
    double  beta_a;             /* beta key: parameter a */
    double  beta_b;             /* beta key: parameter b */
    double  beta_setup[8];      /* method-dependent set-up values */
    double  gamma_shape;        /* gamma key; -pi after rewind */
    double  gamma_c;            /* 1/sqrt(2a - 1) */
    double  gamma_b;            /* a - ln 4 */
    double  gamma_d;            /* a + sqrt(2a - 1) */
    double  gamma_f;            /* fractional part f */
    double  gamma_f1;           /* f - 1 */
    double  gamma_finv;         /* 1/f */
    double  gamma_t;            /* mixing threshold */
    int64_t gamma_m;            /* integer part m */
    double  binom_p;            /* binomial key p; -pi after rewind */
    double  binom_np;           /* n p */
    double  binom_sigma;        /* sqrt(n p (1 - p)) */
    double  binom_p0;           /* P(0) */
    double  binom_r;            /* ratio s/(1 - s) */
    double  binom_n1r;          /* (n + 1) r */
    int64_t binom_n;            /* binomial key n; -2^53 after rewind */
    uint8_t binom_underflow;    /* a draw returned missing since the rewind */
    double  pois_mean;          /* Poisson key; -pi after rewind */
    double  pois_cutoff;        /* cumulative cut-off */
    double  pois_emlam;         /* e^-lambda */
    double  pois_emml;          /* e^(m - lambda) */
    double  pois_Fm;            /* F(m) */
    double  pois_Pm;            /* P(m) */
    double  pois_m;             /* m = floor(lambda) */
    int32_t pois_method;        /* 0 inversion, 1 from the mode, 2 normal */
    uint8_t normal_held;        /* a second normal is held */
    double  normal_value;       /* the held normal */
};

/* Leading fields shared by a stream and a clone (a common initial sequence). */
#define ZRAND_LEADING_FIELDS                                                              \
    int64_t  marker;            /* ZRAND_MARKER after initialisation */                   \
    QOVChar  generator_name[16];/* short name of the generator, terminated */             \
    uint64_t seed;              /* seed in force */                                       \
    uint64_t stream_number;     /* stream (key) number; 0 = none */                       \
    uint64_t thread_number;     /* thread (sub-stream) number; 0 = none */                \
    int64_t  mode_bits;         /* ZRAND_MODE_* */                                        \
    int64_t  alloc_one;         /* 1 after allocation and cloning */                      \
    int64_t  alloc_zero;        /* 0 after allocation */                                  \
    int64_t  buffer_count;      /* values a sampler buffer fill writes */                 \
    double*  buffer;            /* caller's array for those values */                     \
    QovStatus status;           /* outcome of the last initialisation */                  \
    uint8_t  ready;             /* 1 after a rewind that keyed the stream */              \
    int64_t  state_size;        /* bytes of generator state (blob_size) */                \
    void*    state;             /* state every generator operation works on */            \
    void*    state_alias1;      /* set to the state area; not read */                     \
    void*    state_alias2;      /* set to the state area; not read */                     \
    ZrngUniformFn uniform;      /* uniform conversion called with state */                \
    ZrngDescriptor* descriptor; /* generator in use (own, or the parent's) */             \
    QOVJournal* journal;        /* journal of the stream */                               \
    ZmrsCaches caches;          /* sampler set-up caches */                               \
    uint64_t seed_used;         /* seed after initialisation */                           \
    uint64_t seed_hash;         /* MurmurHash3 finaliser of the seed */                   \
    uint64_t user_word          /* copied to clones; not used here */

/* A clone: the leading fields; state points at its own block. */
struct ZrandClone {
    ZRAND_LEADING_FIELDS;
};

/* A stream, allocated zero-filled from a host pool. */
struct ZrandStream {
    ZRAND_LEADING_FIELDS;
    const void* method;               /* requested name (narrow or wide); null = setting */
    double   seed_request;            /* seed asked for; 0 = use seed */
    double   stream_request;          /* stream number asked for; only validated */
    ZrngDescriptor own_descriptor;    /* embedded descriptor */
    alignas(8) uint8_t state_area[ZRAND_STATE_AREA]; /* embedded generator state */
};
static_assert(offsetof(ZrandStream, user_word) == offsetof(ZrandClone, user_word),
              "a clone is the leading part of a stream");
static_assert(sizeof(ZrandClone) == offsetof(ZrandStream, method), "clone ends at user_word");

/* Allocation; null when the pool is null or has no memory. */
ZrandStream* zrand_alloc_qov(QOVPool* pool);
/* Generator choice by name (length < 0: up to the terminator); once per name. */
QovStatus zrand_method(const void* name, int64_t length, ZrandStream* s);
/* Initialisation: generator, seed, stream number, announcement, rewind. */
QovStatus zrand_init(ZrandStream* s);
/* Reseed (0 draws a fresh seed) and reinitialise. */
QovStatus zrand_seed(uint64_t seed, ZrandStream* s);
/* Initialise and switch to the generator's crude uniform when it has one. */
QovStatus zrand_crude(ZrandStream* s);
/*
** Restart the sequence of the current seed, stream and thread number.
** Works on a stream or a clone (the leading fields only). A stream or
** thread number above what the key takes is reported with 0x8C7FE810;
** the stream is still keyed with the bits that fit and made ready.
*/
QovStatus zrand_rewind(ZrandStream* s);
/* Clone the parent into c (whose state block must exist) with stream number n. */
QovStatus zrand_clone(ZrandClone* c, uint64_t n, ZrandStream* parent);
/* Allocate a clone and its state block from the pool and clone; null on failure. */
ZrandClone* zrand_clone_qov(QOVPool* pool, uint64_t n, ZrandStream* parent);
/* Validity hook (kind 0 from rewind, 1 from the sampler); accepts every stream. */
void zrand_check(ZrandStream* s, int32_t kind);

/* Choice by name into a descriptor: 0, 0x8C7FE80B or 0x8C7FE80C. */
QovStatus zrngmeth(const void* name, int64_t length, ZrngDescriptor* d, int64_t mode);

/* Clock entropy: 32 bits (never 0) and 64 bits. */
uint32_t zrngt32(void);
uint64_t zrngt64(void);

/* One step of the legacy generator RANUNI on its u64 state: the new value
** divided by 2^31 - 1. */
double zranuni(uint64_t* state);
