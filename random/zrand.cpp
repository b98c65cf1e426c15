/*
** Random streams and generator selection (see zrand.h): allocation, choice
** by name, initialisation, rewind, cloning, fresh seeds, zrngd2i and the
** message gate zrngmsg through which every message of the library passes.
*/
#include "zrand.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "qovext.h"
#include "qovjnl.h"
#include "qovnr.h"
#include "qovzs.h"
#include "zrdrand.h"

/* ======================================================================
** Message gate
*/
static const QOVChar kSeverity[]   = L"OSENV.YXU_RNG_SEVERITY";
static const QOVChar kMessages[]   = L"OSENV.YXU_RNG_MESSAGES";
static const QOVChar kNoteLimit[]  = L"OSENV.YXU_RNG_NOTE_LIMIT";
static const QOVChar kErrorLimit[] = L"OSENV.YXU_RNG_ERROR_LIMIT";

// Levels 0 and 1 first take their severity from the kSeverity setting; the level must then reach
// the kMessages threshold, and the matching limit call must not return a negative number. Without
// a journal, or when the message is held back, the result is 0, so 0 does not prove that anything
// was written. The arguments after code must match what that message expects, since they are
// passed on as a bare va_list.
QovStatus zrngmsg(uint32_t level, QovStatus code, ...) {
    QOVHandle* h = Exported_QOVHandle;
    QOVJournal* j = h != nullptr ? h->defaultJournal : nullptr;
    if (j == nullptr || j->StatusToJnl == nullptr) return 0;
    if (level <= 1)
        level = (uint32_t)qovnrlook(kSeverity, 0, (int32_t)level, L"ERROR", 4, L"ERRORS", 4,
                                    L"WARN", 3, L"WARNING", 3, L"WARNINGS", 3, L"NOTE", 2,
                                    L"NOTES", 2, L"YES", 2, L"INFO", 1, L"ALL", 0,
                                    (const QOVChar*)nullptr);
    // NO and NONE map to 9, above every value in the severity table. NOTE gives a threshold of 2,
    // which lets a level 3 message through and stops one still at level 1.
    int32_t threshold = qovnrlook(kMessages, 0, 4, L"NO", 9, L"NONE", 9, L"ERROR", 4,
                                  L"ERRORS", 4, L"WARN", 3, L"WARNING", 3, L"WARNINGS", 3,
                                  L"NOTE", 2, L"NOTES", 2, L"YES", 2, L"INFO", 1, L"ALL", 0,
                                  (const QOVChar*)nullptr);
    if ((int64_t)level < threshold) return 0;
    // Levels 0 to 2 share the note limit and reach the journal as 2; higher levels keep their
    // number and use the error limit. The threshold is tested first, so a message stopped there
    // touches neither limit.
    if (level <= 2) {
        if (qovnrlimit(kNoteLimit, 0, 100) < 0) return 0;
        level = 2;
    } else {
        if (qovnrlimit(kErrorLimit, 0, 100) < 0) return 0;
    }
    va_list ap;
    va_start(ap, code);
    QovStatus st = j->StatusToJnl(j, (int32_t)level, code, ap);
    va_end(ap);
    if (st != QOV_OK) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
    return st;
}

/* ======================================================================
** Fresh seeds
*/
static const QOVChar kRngSeed[] = L"qovbug.RNGSEED";

/* Reads the host clock (seconds) until it changes, at most 10000000 more
** reads; first and last reading. */
static void zrngClockTick(double* first, double* last) {
    QOVHandle* h = Exported_QOVHandle;
    double v[2] = {0.0, 0.0};
    if (h == nullptr || h->qovKernelService == nullptr) {
        *first = *last = 0.0;
        return;
    }
    h->qovKernelService(h, QOV_KSVC_SYSTEM, QOV_KSVC_GMT, v);
    *first = v[0];
    double t = v[0];
    // Waiting for a change gives the callers a reading taken right at a clock step, and the size
    // of that step. The cap ends the loop on a clock that stands still; last then equals first.
    for (int32_t i = 0; i < 10000000 && t == *first; ++i) {
        h->qovKernelService(h, QOV_KSVC_SYSTEM, QOV_KSVC_GMT, v);
        t = v[0];
    }
    *last = t;
}

// Dividing the time by the clock step moves the digits that change with each step into the whole
// part, which fmod cuts to 32 bits. With t = 2000000000 and a step of 0.5 the result is
// 4000000000, already below 2^32. A step of 0 skips the division, and a zero, negative or
// non-finite result ends as 1.
uint32_t zrngt32(void) {
    double first, t;
    zrngClockTick(&first, &t);
    double d = t - first;
    if (d != 0.0) t = t * 1.0000000000000009 / d;
    double r = std::fmod(t, 4294967296.0);
    uint32_t v = (std::isfinite(r) && r >= 0.0) ? (uint32_t)(uint64_t)r : 0u;
    return v != 0 ? v : 1u;
}

uint64_t zrngt64(void) {
    double first, t;
    zrngClockTick(&first, &t);
    QOVHandle* h = Exported_QOVHandle;
    double elapsed = 0.0;
    uint64_t thread = 0;
    if (h != nullptr) {
        if (h->qovKernelService != nullptr)
            h->qovKernelService(h, QOV_KSVC_SYSTEM, QOV_KSVC_ELAPSED, &elapsed);
        if (h->qovThreadSelf != nullptr) thread = (uint64_t)(uintptr_t)h->qovThreadSelf(h);
    }
    static thread_local int threadTag;   /* its address differs between threads */
    thread ^= (uint64_t)(uintptr_t)&threadTag;
    double ns = t * 1000000000.0;
    uint64_t x = (ns > 0.0 && ns < 1.8e19) ? (uint64_t)ns : 0u;
    x += (uint64_t)(elapsed * 1e9) + 2u * thread + 1u;
    return zfmix64(x);
}

/* The setting "qovbug.RNGSEED" as a signed integer; 0 when unset or unusable. */
static double zrngSeedSetting(void) {
    double d = qovnrdget(kRngSeed, 0, 0.0);
    return std::isfinite(d) ? std::trunc(d) : 0.0;
}

// A usable setting wins: its low 32 bits are returned even if negative as int32_t, so -1 gives -1.
// A setting of 0, or one like 4294967296 whose low half is 0, leads to a drawn seed instead. That
// comes from the hardware if present, otherwise from the clock, and lies in 1 to 2147483646.
int32_t zrngi31(void) {
    double d = zrngSeedSetting();
    if (d > -9.2e18 && d < 9.2e18) {
        uint32_t low = (uint32_t)(uint64_t)(int64_t)d;
        if (low != 0) return (int32_t)low;
    }
    uint32_t v = 0;
    if (IsRdRandAvailable()) v = RdRand32();
    if (v == 0) v = zrngt32();
    v &= 0x7FFFFFFFu;
    if (v == 0x7FFFFFFFu || v == 0) v = 1;
    return (int32_t)v;
}

uint64_t zrngi64(void) {
    double d = zrngSeedSetting();
    uint64_t s = 0;
    // A double from 2^63 up does not fit int64_t, so 2^63 is taken off before the conversion and
    // put back as the top bit. From 2^64 up, s stays 0 and a seed is drawn.
    if (d >= 9223372036854775808.0) {
        s = d < 18446744073709551616.0 ? (uint64_t)(d - 9223372036854775808.0) | (1ull << 63) : 0;
    } else if (d > -9.2e18) {
        s = (uint64_t)(int64_t)d;
    }
    if (s != 0) return s;
    uint64_t v = 0;
    if (IsRdRandAvailable()) {
        uint64_t hi = RdRand32();
        v = (hi << 32) | RdRand32();
    }
    if (v == 0) v = zrngt64();
    // Leaves at most 53 bits, so a drawn seed converts to double and back unchanged. Small values
    // are not shifted because 2047 or less would become 0; the smallest shifted value, 2049, gives
    // 1.
    if (v > 2048) v >>= 11;
    return v;
}

// Zero, negative numbers and NaN give 0, which zrand_init takes as a call for a fresh seed. Whole
// numbers from 1 to n come back as they are, and other finite values are mapped into the range by
// their mantissa.
double zrngd2i(uint64_t n, double x) {
    if (std::isnan(x) || x <= 0.0) return 0.0;
    // The conversion to uint64_t is defined only below 2^64, so that test comes first. The integer
    // comparison is needed because (double)n may round up: for n = 2^63 - 1 it is 2^63, and x =
    // 2^63 passes the first comparison with n but fails the second.
    if (x < 18446744073709551616.0 && x == std::floor(x) && x <= (double)n &&
        (uint64_t)x <= n)
        return x;
    if (n == 0) return 0.0;
    if (n == 1) return 1.0;   /* the only integral value of 1..1 */
    int e = 0;
    double m = std::frexp(x, &e);
    uint64_t L = n < (1ull << 53) ? n : (1ull << 53);
    // The exponent is dropped and the mantissa, at least 0.5 and below 1, is stretched over the
    // range. For n = 1000 and x = 2.5, m is 0.625, 2m - 1 is 0.25 and floor(1 + 0.25 * 998) is
    // 250; x = 1.25 gives 250 too. L stops at 2^53, up to which a double holds every whole number.
    double r = std::floor(1.0 + (2.0 * m - 1.0) * (double)(L - 2));
    if (r < 1.0 || r > (double)L || std::isnan(r))
        zrngmsg(QOV_LVL_ERROR, ZRNG_MSG_D2I_RANGE, (unsigned long long)L, x, r);
    return r;
}

/* ======================================================================
** Generator choice
*/
struct ZrngNameRow {
    const QOVChar* name;                         /* accepted name */
    void (*fill)(ZrngDescriptor*, uint32_t);     /* descriptor filler */
};

/* Names accepted by the choice, in the order they are tried. */
static const ZrngNameRow kGeneratorNames[] = {
    {L"FRY2X32", zrnfFRY2X32},      {L"FRY2X64", zrnfFRY2X64},
    {L"FRY4X64", zrnfFRY4X64},      {L"HARD", zrnfRDRAND},
    {L"HARDWARE", zrnfRDRAND},      {L"MTHYBRID", zrnfMTHYBRID},
    {L"MT1998", zrnfMT1998},        {L"MT2002", zrnfMT32},
    {L"MT32", zrnfMT32},            {L"MT", zrnfMT64},
    {L"MT64", zrnfMT64},            {L"MH3", zrnfMH3},
    {L"PCG", zrnfPCG64I},           {L"PCG64I", zrnfPCG64I},
    {L"PCG32I", zrnfPCG32I},        {L"RANUNI", zrnfRANUNI},
    {L"RDRAND", zrnfRDRAND},        {L"SUBKEY32", zrnfSUBKEY32},
    {L"SUBKEY64", zrnfSUBKEY64},    {L"THREEFRY2X32", zrnfFRY2X32},
    {L"THREEFRY2X64", zrnfFRY2X64}, {L"TF2", zrnfFRY2X64},
    {L"THREEFRY4X64", zrnfFRY4X64}, {L"THREEFRY", zrnfFRY4X64},
    {L"TF", zrnfFRY4X64},           {L"TF4", zrnfFRY4X64},
    {L"TRNG", zrnfRDRAND},          {L"XOR64", zrnfXOR64},
    {L"XOR128", zrnfXOR128},        {L"XOR1024", zrnfXOR1024},
    {L"XOR4096", zrnfXOR4096},      {L"XORGENS", zrnfXORGENS},
};

/* Trims blanks at both ends of a counted text: new start and count. */
template <typename Ch>
static const Ch* zrngTrim(const Ch* t, int64_t* n) {
    int64_t a = 0, b = *n;
    while (a < b && t[a] == (Ch)' ') ++a;
    while (b > a && t[b - 1] == (Ch)' ') --b;
    *n = b - a;
    return t + a;
}

// Tries the given name, then, if that is empty or blank, the kMethod setting, then MTHYBRID. An
// unknown name, one longer than 15 characters after trimming, or a hardware generator where none
// is available also fills d with MTHYBRID, so the status alone shows that the choice was replaced.
// A negative length means that the name is null-terminated.
QovStatus zrngmeth(const void* name, int64_t length, ZrngDescriptor* d, int64_t mode) {
    if (d == nullptr) return 0;
    QOVChar* buf = d->wide_name;
    int64_t n = 0;
    bool tooLong = false;
    if (name != nullptr && length != 0) {
        if (mode & ZRAND_MODE_WIDE) {
            const QOVChar* w = (const QOVChar*)name;
            n = length < 0 ? (int64_t)wcslen(w) : length;
            w = zrngTrim(w, &n);
            if (n >= 16) tooLong = true;
            else wmemmove(buf, w, (size_t)n);
        } else {
            const char* c = (const char*)name;
            n = length < 0 ? (int64_t)strlen(c) : length;
            c = zrngTrim(c, &n);
            if (n >= 16) tooLong = true;
            else n = zCharToQOVChar(c, buf, n);
        }
    }
    if (tooLong) {
        zrnfMTHYBRID(d, (uint32_t)mode);
        return ZRNG_UNKNOWN_NAME;
    }
    buf[n] = 0;
    if (n == 0) {
        static const QOVChar kMethod[] = L"OSENV.YXU_RNG_METHOD";
        n = qovnrtget(kMethod, 0, buf, 15);
        const QOVChar* w = zrngTrim((const QOVChar*)buf, &n);
        wmemmove(buf, w, (size_t)n);
        buf[n] = 0;
        if (n == 0) {
            zrnfMTHYBRID(d, (uint32_t)mode);
            return 0;
        }
    }
    for (const ZrngNameRow& row : kGeneratorNames) {
        if (qovzseqn(buf, n, row.name, (int64_t)wcslen(row.name))) {
            if (row.fill == zrnfRDRAND && !IsRdRandAvailable()) {
                zrnfMTHYBRID(d, (uint32_t)mode);
                return ZRNG_NO_HARDWARE;
            }
            row.fill(d, (uint32_t)mode);
            return 0;
        }
    }
    zrnfMTHYBRID(d, (uint32_t)mode);
    return ZRNG_UNKNOWN_NAME;
}

/* ======================================================================
** Streams
*/
static const double kPi = 3.141592653589793;

// The descriptor and state pointers lead into the stream itself, so a byte copy of the block would
// still point into the old one. The status stays ZRNG_NOT_INITIALISED until zrand_method or
// zrand_init sets another.
ZrandStream* zrand_alloc_qov(QOVPool* pool) {
    if (pool == nullptr || pool->alloc == nullptr) return nullptr;
    ZrandStream* s = (ZrandStream*)pool->alloc(pool, sizeof(ZrandStream), QOV_ALLOC_ZERO);
    if (s == nullptr) return nullptr;
    s->status = ZRNG_NOT_INITIALISED;
    s->ready = 0;
    s->descriptor = &s->own_descriptor;
    s->state = s->state_area;
    s->state_alias1 = s->state_area;
    s->state_alias2 = s->state_area;
    s->alloc_one = 1;
    s->alloc_zero = 0;
    return s;
}

QovStatus zrand_method(const void* name, int64_t length, ZrandStream* s) {
    if (s == nullptr) return QOV_S_NOMEM;
    if (s->descriptor == nullptr) s->descriptor = &s->own_descriptor;
    ZrngDescriptor* d = s->descriptor;
    // Compares addresses, not text. zrand_init passes s->method, which is set below to the
    // descriptor's own name; handing that same address back keeps the generator already chosen and
    // its uniform function.
    if (name == d->name) return 0;
    s->method = d->name;
    if (name != nullptr && length != 0) {
        // Only a generator asked for by name is announced, and clearing the second bit lets
        // zrand_init announce the new choice.
        s->mode_bits |= ZRAND_MODE_EXPLICIT;
        s->mode_bits &= ~(int64_t)ZRAND_MODE_ANNOUNCED;
    }
    /* The requested name may live in the descriptor's own wide buffer
    ** only when it came from there; copy it out before the choice. */
    QOVChar copy[64];
    if (name == d->wide_name) {
        wcsncpy(copy, d->wide_name, 15);
        copy[15] = 0;
        name = copy;
    }
    s->status = zrngmeth(name, length, d, s->mode_bits);
    s->uniform = d->ops.double_default;
    s->state_size = d->ops.blob_size != nullptr ? d->ops.blob_size() : 0;
    wmemcpy(s->generator_name, d->wide_name, 16);
    s->generator_name[15] = 0;
    // The state area does not yet match the new generator; zrand_rewind has to key it first.
    s->ready = 0;
    return s->status;
}

/* Keeps the first of the initialisation statuses. */
static void zrandKeep(ZrandStream* s, QovStatus st) {
    if (s->status == 0) s->status = st;
}

/* The label announcements name the generator by. */
static const char* zrandLabel(const ZrngDescriptor* d) {
    return (d->flags & ZRNG_F_DESCRIPTION) ? d->description : d->name;
}

// The order matters: the generator comes first because its flags and limits decide how seed and
// stream are judged, the announcement waits until the seed is settled, and the rewind then loads
// the state. A seed or stream problem does not stop the work; it is kept in the status only if no
// earlier one is there.
QovStatus zrand_init(ZrandStream* s) {
    if (s == nullptr) return QOV_S_NOMEM;
    s->marker = ZRAND_MARKER;
    s->status = 0;
    if (s->journal == nullptr && Exported_QOVHandle != nullptr)
        s->journal = Exported_QOVHandle->defaultJournal;
    zrand_method(s->method, -1, s);
    ZrngDescriptor* d = s->descriptor;

    if (std::isnan(s->seed_request)) s->seed_request = 0.0;
    if (d->flags & (ZRNG_F_SEED32 | ZRNG_F_SEED64)) {
        // A nonzero request replaces the stored seed; without one, a seed left by zrand_seed or an
        // earlier call stays in use. With max_seed 1000, a request of 2.5 becomes 250 and brings
        // the warning below, while -5 becomes 0 and gets a fresh seed without that warning.
        if (s->seed_request != 0.0) s->seed = (uint64_t)zrngd2i(d->max_seed, s->seed_request);
        if (s->seed == 0) {
            s->seed = d->output_bits <= 32 ? (uint64_t)(int64_t)zrngi31() : zrngi64();
        } else if (s->seed_request != 0.0 && s->seed_request != (double)s->seed) {
            zrngmsg(QOV_LVL_WARN, ZRNG_MSG_SEED_CHANGED, (unsigned long long)d->max_seed,
                    s->generator_name, (unsigned long long)s->seed, (unsigned long long)s->seed,
                    s->seed_request);
        }
    } else if (s->seed_request != 0.0 || s->seed != 0) {
        zrandKeep(s, ZRNG_SEED_IGNORED);
        zrngmsg(QOV_LVL_WARN, ZRNG_MSG_NOSEED, s->generator_name,
                s->seed_request != 0.0 ? s->seed_request : (double)s->seed);
    }

    // NaN compares unequal to 0, so left alone it would count as a request.
    if (std::isnan(s->stream_request)) s->stream_request = 0.0;
    if (d->flags & (ZRNG_F_STREAM32 | ZRNG_F_STREAM64)) {
        double r = s->stream_request;
        if (r < 0.0 || r > (double)d->max_stream || r != std::floor(r)) {
            zrandKeep(s, ZRNG_STREAM_RANGE);
            zrngmsg(QOV_LVL_ERROR, ZRNG_MSG_STREAM_BAD, (unsigned long long)d->max_stream,
                    s->generator_name, r);
        } else if (s->stream_number > d->max_stream) {
            zrandKeep(s, ZRNG_STREAM_RANGE);
            zrngmsg(QOV_LVL_ERROR, ZRNG_MSG_STREAM_LIMIT, (unsigned long long)s->stream_number,
                    (unsigned long long)d->max_stream, s->generator_name);
        }
    } else if (s->stream_request != 0.0 || s->stream_number != 0) {
        zrandKeep(s, ZRNG_STREAM_IGNORED);
        zrngmsg(QOV_LVL_WARN, ZRNG_MSG_NOSTREAMS, s->generator_name,
                s->stream_request != 0.0 ? s->stream_request : (double)s->stream_number);
    }

    if ((s->mode_bits & ZRAND_MODE_EXPLICIT) && !(s->mode_bits & ZRAND_MODE_ANNOUNCED)) {
        s->mode_bits |= ZRAND_MODE_ANNOUNCED;
        const char* label = zrandLabel(d);
        unsigned long long seed = s->seed, stream = s->stream_number;
        if (s->stream_number != 0)
            zrngmsg(QOV_LVL_NOTE, ZRNG_MSG_ANNOUNCE_SK, label, seed, seed, stream, stream);
        else if (s->seed != 0)
            zrngmsg(QOV_LVL_NOTE, ZRNG_MSG_ANNOUNCE_S, label, seed, seed);
        else
            zrngmsg(QOV_LVL_NOTE, ZRNG_MSG_ANNOUNCE, label);
    }

    zrand_rewind(s);
    s->seed_used = s->seed;
    s->seed_hash = d->output_bits > 32 ? zfmix64(s->seed)
                                       : (uint64_t)zfmix32((uint32_t)s->seed);
    return s->status;
}

void zrand_check(ZrandStream* s, int32_t kind) {
    (void)s;
    (void)kind;
}

/* Reports a stream or thread number that cannot key the stream. */
static void zrandRefuseKey(ZrandStream* s, uint64_t number, uint64_t limit) {
    // zrand_init may already have reported the number; a status of ZRNG_STREAM_RANGE then holds
    // back a second message, while a status from another cause does not.
    bool first = s->status != ZRNG_STREAM_RANGE;
    zrandKeep(s, ZRNG_STREAM_RANGE);
    if (first)
        zrngmsg(QOV_LVL_ERROR, ZRNG_MSG_STREAM_LIMIT, (unsigned long long)number,
                (unsigned long long)limit, s->generator_name);
}

/* Resets the sampler caches that depend on the position in the sequence. */
static void zrandResetCaches(ZmrsCaches* c) {
    // A valid gamma shape, probability or Poisson mean is not negative, so these keys match no
    // real request and values cached before the rewind are not taken up again.
    c->gamma_shape = -kPi;
    c->binom_p = -kPi;
    c->binom_n = -9007199254740992LL;   /* the bit pattern of -2^53 as a double key */
    c->binom_underflow = 0;
    c->pois_mean = -kPi;
    c->normal_held = 0;
}

// Returns to the start of the sequence for the current seed, stream and thread numbers, without
// choosing a generator or reading the requests. Clones come here without passing through
// zrand_init, so this is where their numbers are checked.
QovStatus zrand_rewind(ZrandStream* s) {
    if (s == nullptr) return QOV_S_NOMEM;
    zrand_check(s, 0);
    ZrngDescriptor* d = s->descriptor;
    if (d != nullptr) {
        const ZrngOps& op = d->ops;
        int32_t b = d->output_bits;
        uint64_t f = d->flags;
        if (f & (ZRNG_F_SEED32 | ZRNG_F_SEED64)) {
            if (b <= 32) { if (op.seed_32) op.seed_32(s->state, (uint32_t)s->seed); }
            else if (op.seed_64) op.seed_64(s->state, s->seed);
        }
        /*
        ** A number wider than the module's operations or the packed key takes
        ** is reported (the first report keeps the status); the stream is still
        ** keyed with the bits that fit and is ready, so a caller that goes on
        ** past the status draws from the key it was given.
        */
        bool streams = (f & (ZRNG_F_STREAM32 | ZRNG_F_STREAM64)) != 0;
        if (f & (ZRNG_F_THREAD32 | ZRNG_F_THREAD64)) {
            uint64_t width = b <= 32 ? 0xFFFFFFFFull : ~0ull;
            // The narrower of the generator's limit and the operation's argument applies: with
            // 32-bit output and a max_stream of 2^40, it is 4294967295.
            uint64_t slimit = d->max_stream < width ? d->max_stream : width;
            if (s->thread_number > width) zrandRefuseKey(s, s->thread_number, width);
            else if (streams && s->stream_number > slimit) zrandRefuseKey(s, s->stream_number, slimit);
            if (b <= 32) {
                if (op.thread_32) op.thread_32(s->state, (uint32_t)s->thread_number);
                if (streams && op.key_32) op.key_32(s->state, (uint32_t)s->stream_number);
            } else {
                if (op.thread_64) op.thread_64(s->state, s->thread_number);
                if (streams && op.key_64) op.key_64(s->state, s->stream_number);
            }
        } else if (streams) {
            /* Stream and thread packed into one key. */
            int shift = b <= 32 ? 21 : 43;
            uint64_t slimit = b <= 32 ? 1023 : 1048575;
            uint64_t tlimit = (1ull << shift) - 1;
            if (s->stream_number > slimit) zrandRefuseKey(s, s->stream_number, slimit);
            else if (s->thread_number > tlimit) zrandRefuseKey(s, s->thread_number, tlimit);
            // With 32-bit output, stream 3 and thread 5 give 3 * 2097152 + 5 = 6291461. The
            // largest pair within the limits, 1023 and 2097151, gives 2147483647, so such keys
            // stay below 2^31, and below 2^63 in the 64-bit form. The limits keep pairs distinct:
            // thread 2097152 on stream 0 has the same key as thread 0 on stream 1.
            uint64_t key = (s->stream_number << shift) | s->thread_number;
            if (b <= 32) { if (op.key_32) op.key_32(s->state, (uint32_t)key); }
            else if (op.key_64) op.key_64(s->state, key);
        }
    }
    zrandResetCaches(&s->caches);
    s->ready = 1;
    return s->status;
}

QovStatus zrand_seed(uint64_t seed, ZrandStream* s) {
    if (s == nullptr) return QOV_S_NOMEM;
    s->seed = seed;
    // A request left from before would override the new seed in zrand_init. The thread number is
    // kept, and a seed of 0 makes a seeded generator draw a fresh one.
    s->seed_request = 0.0;
    s->stream_request = 0.0;
    s->stream_number = 0;
    return zrand_init(s);
}

QovStatus zrand_crude(ZrandStream* s) {
    if (s == nullptr) return QOV_S_NOMEM;
    zrand_init(s);
    // Has to follow zrand_init, because choosing a generator sets uniform to double_default. A
    // generator without a crude function keeps what it had.
    if (s->descriptor != nullptr && s->descriptor->ops.double_crude != nullptr)
        s->uniform = s->descriptor->ops.double_crude;
    return s->status;
}

// c->state must already point to at least parent->state_size bytes, since the rewind writes there,
// and the parent should have been through zrand_init so that its seed is settled. The clone shares
// the parent's seed and thread number and takes n as its stream. The descriptor is shared too: it
// must outlive the clone, and a new method on the parent changes it for both.
QovStatus zrand_clone(ZrandClone* c, uint64_t n, ZrandStream* parent) {
    if (c == nullptr || parent == nullptr) return QOV_S_NOMEM;
    wmemcpy(c->generator_name, parent->generator_name, 16);
    c->seed = parent->seed;
    c->thread_number = parent->thread_number;
    c->descriptor = parent->descriptor;
    c->state_size = parent->state_size;
    c->user_word = parent->user_word;
    c->uniform = parent->uniform;
    c->journal = parent->journal;
    c->marker = parent->marker;
    c->stream_number = n;
    c->alloc_one = 1;
    c->status = 0;   /* a clone starts afresh: its own numbers decide */
    // zrand_rewind works on the clone as a ZrandStream, so the members it uses must lie at the
    // same offsets in both types.
    ZrandStream* cs = reinterpret_cast<ZrandStream*>(c);
    c->status = zrand_rewind(cs);
    return c->status;
}

// Null means a missing argument or failed allocation. A refused stream number still yields a
// clone, so callers must look at its status as well.
ZrandClone* zrand_clone_qov(QOVPool* pool, uint64_t n, ZrandStream* parent) {
    if (pool == nullptr || pool->alloc == nullptr || parent == nullptr) return nullptr;
    ZrandClone* c = (ZrandClone*)pool->alloc(pool, sizeof(ZrandClone), QOV_ALLOC_ZERO);
    if (c == nullptr) return nullptr;
    uint64_t bytes = parent->state_size > 0 ? (uint64_t)parent->state_size : 8u;
    void* state = pool->alloc(pool, bytes, QOV_ALLOC_ZERO);
    if (state == nullptr) {
        if (pool->free != nullptr) pool->free(pool, c);
        return nullptr;
    }
    c->state = state;
    c->state_alias1 = state;
    c->state_alias2 = state;
    zrand_clone(c, n, parent);
    return c;
}
