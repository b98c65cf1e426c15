/*
** Shared parts of the generator modules (see zrngconv.h): argument
** conversions of seeds and keys, the descriptor filler steps, the
** blob-size report, the common state loader and the journal dumps.
*/
#include "zrngconv.h"

#include <cmath>
#include <cstring>

#include "qovext.h"
#include "qovjnl.h"
#include "zmurmur.h"

/* ======================================================================
** Seeds and keys given as doubles
*/
uint64_t zrngconvSeed64FromDouble(double value) {
    // NaN is tested by name because NaN <= 0.0 is false and would otherwise reach zrngd2i.
    if (std::isnan(value) || value <= 0.0) return 0;
    // The all-ones limit has no exact double and rounds to 2^64, so the result goes through
    // zrngconvDoubleToU64, which clamps there, instead of a plain cast that would be undefined.
    return zrngconvDoubleToU64(zrngd2i(~(uint64_t)0, value));
}

uint32_t zrngconvSeed32FromDouble(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    return (uint32_t)zrngconvDoubleToU64(zrngd2i(0xFFFFFFFFull, value));
}

uint32_t zrngconvKey32FromDouble(double value) {
    if (!std::isfinite(value) || value == 0.0) return 0;
    // fmod is exact and keeps the sign of value: 4294967301.0 leaves 5, while -1.5 leaves -1.5 and
    // truncates to -1.
    double r = std::trunc(std::fmod(value, 4294967296.0));  /* |r| < 2^32 */
    // The step through int64_t is needed because casting a negative double straight to an unsigned
    // type is undefined; -1 becomes 0xFFFFFFFF.
    return (uint32_t)(uint64_t)(int64_t)r;
}

uint64_t zrngconvKey64FromDouble(double value) {
    if (!std::isfinite(value) || value == 0.0) return 0;
    double r = std::trunc(std::fmod(value, 18446744073709551616.0));  /* |r| < 2^64 */
    // A fraction such as -0.5 truncates to -0.0, which passes this test and gives 0.
    if (r >= 0.0) return (uint64_t)r;
    // Remainders below -2^63 do not fit int64_t, so they all share one key here;
    // zrngconvKey64FromDoubleModular keeps them distinct.
    if (r < -9223372036854775808.0) return 0x8000000000000000ull;
    return (uint64_t)(int64_t)r;
}

uint64_t zrngconvKey64FromDoubleModular(double value) {
    if (!std::isfinite(value) || value == 0.0) return 0;
    double r = std::trunc(std::fmod(value, 18446744073709551616.0));  /* |r| < 2^64 */
    // Taking off 2^63 is exact and brings r into the signed range; the OR puts the top bit back,
    // so 2^63 + 2048 gives 0x8000000000000800.
    if (r >= 9223372036854775808.0) return (uint64_t)(r - 9223372036854775808.0) | (1ull << 63);
    if (r >= 0.0) return (uint64_t)r;
    /* 2^64 + r is exact: r is a multiple of its own ulp and the sum is smaller. */
    if (r < -9223372036854775808.0) return (uint64_t)(r + 18446744073709551616.0);
    return (uint64_t)(int64_t)r;
}

/* ======================================================================
** Descriptor filler steps and the blob-size report
*/
void zrngconvDescribe(ZrngDescriptor* d, const ZrngconvModule* m) {
    // Clearing comes first: it nulls every operation slot and supplies the terminators of the
    // names and the description, so a slot filled before this call would be lost.
    std::memset(d, 0, sizeof *d);
    d->name_capacity = 16;
    d->description_capacity = 64;
    d->flags |= m->flags;
    size_t n = std::strlen(m->name);
    if (n > 15) n = 15;
    for (size_t i = 0; i < n; ++i) {
        d->name[i] = m->name[i];
        // Going through unsigned char stops a byte such as 0xE9 from being sign-extended where
        // char is signed.
        d->wide_name[i] = (QOVChar)(unsigned char)m->name[i];
    }
    size_t dn = m->description != nullptr ? std::strlen(m->description) : 0;
    if (dn > 63) dn = 63;
    if (dn > 0) std::memcpy(d->description, m->description, dn);
    // The label is read from d, so this has to follow the copies, and the message shows the text
    // as cut.
    zrngmsg(QOV_LVL_INFO, ZRNG_MSG_FILLED, dn > 0 ? d->description : d->name);
    d->state_bytes = m->state_bytes;
    d->state_bits = (int32_t)(8 * m->state_bytes);
    d->output_bits = m->output_bits;
    d->max_seed = m->max_seed;
    d->max_stream = m->max_stream;
}

int64_t zrngconvBlobSize(const char* name, int64_t size) {
    zrngmsg(QOV_LVL_INFO, ZRNG_MSG_BLOB_SIZE, name, (long long)size);
    return size;
}

/* ======================================================================
** The common state loader
*/
int32_t zrngconvLoad(void* state, int64_t S, const void* blob, int32_t length, int64_t mode) {
    if (length <= 0 || blob == nullptr || state == nullptr || S <= 0) return 0;
    unsigned char* dst = static_cast<unsigned char*>(state);
    const unsigned char* src = static_cast<const unsigned char*>(blob);
    const int64_t L = length;
    if (L >= S) {
        std::memcpy(dst, src, (size_t)S);
        return 2;
    }
    // REPEAT is tested before KEEP and wins when both are set. With S = 16 and L = 6 the copies
    // start at 0, 6 and 12 and take 6, 6 and 4 bytes.
    if ((mode & ZRNGCONV_LOAD_REPEAT) != 0) {
        for (int64_t at = 0; at < S; at += L) {
            int64_t n = S - at < L ? S - at : L;
            std::memcpy(dst + at, src, (size_t)n);
        }
        return 3;
    }
    std::memcpy(dst, src, (size_t)L);
    if ((mode & ZRNGCONV_LOAD_KEEP) != 0) return 1;

    // The loop below hashes word 0 when k is 1, so its bytes past the blob must be zeroed or the
    // result would depend on the old state.
    const int64_t firstWord = S < 8 ? S : 8;
    if (L < firstWord) std::memset(dst + L, 0, (size_t)(firstWord - L));
    int64_t k = L / 8;
    if (k < 1) k = 1;
    const int64_t words = S / 8;
    // Ascending order matters, since later words read derived ones: with S = 40 and L = 16, k is
    // 2, words 2 and 3 come from words 0 and 1, and word 4 from the new word 2. A 4-byte state has
    // no 64-bit words and skips the loop.
    for (int64_t i = k; i < words; ++i) {
        uint64_t w;
        std::memcpy(&w, dst + 8 * (i - k), 8);
        w = zfmix64(w);
        std::memcpy(dst + 8 * i, &w, 8);
    }
    return 4;
}

int32_t zrngconvAllZero(const void* p, int64_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    // An empty range, n <= 0, counts as all zero.
    for (int64_t i = 0; i < n; ++i)
        if (b[i] != 0) return 0;
    return 1;
}

/* ======================================================================
** Dumps
*/
static const QOVChar kOmitted[] = L"        Further elements omitted.";

// Indexed by entries on the line less one; the conversions must match the argument types
// zrngconvDumpLine64 passes, int then unsigned long long.
static const QOVChar* const kLines64[4] = {
    L"   %3i: %16llx",
    L"   %3i: %16llx  %3i: %16llx",
    L"   %3i: %16llx  %3i: %16llx  %3i: %16llx",
    L"   %3i: %16llx  %3i: %16llx  %3i: %16llx  %3i: %16llx",
};
static const QOVChar* const kLines32[4] = {
    L"   %3i: %8x",
    L"   %3i: %8x  %3i: %8x",
    L"   %3i: %8x  %3i: %8x  %3i: %8x",
    L"   %3i: %8x  %3i: %8x  %3i: %8x  %3i: %8x",
};

/* Writes entries i .. i + m - 1 (m = 1..4) on one line. Unused argument
** pairs are passed as zeros and not read by the shorter formats. */
static void zrngconvDumpLine64(QOVJournal* j, const unsigned char* state, int i, int m) {
    unsigned long long w[4] = {0, 0, 0, 0};
    for (int e = 0; e < m; ++e) std::memcpy(&w[e], state + 8 * (int64_t)(i + e), 8);
    qovlMessageToJnl(j, QOV_LVL_TRACE, kLines64[m - 1], 0, i, w[0], i + 1, w[1], i + 2, w[2],
                     i + 3, w[3]);
}

static void zrngconvDumpLine32(QOVJournal* j, const unsigned char* state, int i, int m) {
    unsigned int w[4] = {0, 0, 0, 0};
    for (int e = 0; e < m; ++e) std::memcpy(&w[e], state + 4 * (int64_t)(i + e), 4);
    qovlMessageToJnl(j, QOV_LVL_TRACE, kLines32[m - 1], 0, i, w[0], i + 1, w[1], i + 2, w[2],
                     i + 3, w[3]);
}

/* The dump of either width: wordBytes 8 or 4. */
static void zrngconvDump(const void* state, int64_t blobBytes, int32_t count, int wordBytes) {
    QOVHandle* h = Exported_QOVHandle;
    QOVJournal* j = h != nullptr ? h->defaultJournal : nullptr;
    if (j == nullptr || state == nullptr) return;
    // Bytes after the last whole word are not dumped.
    const int64_t W = blobBytes / wordBytes;
    int64_t n = count < 0 ? 0 : count;
    if (n > W) n = W;
    const unsigned char* p = static_cast<const unsigned char*>(state);
    for (int64_t i = 0; i < n; i += 4) {
        // Ten words give lines of 4, 4 and 2.
        int m = (int)(n - i < 4 ? n - i : 4);
        if (wordBytes == 8)
            zrngconvDumpLine64(j, p, (int)i, m);
        else
            zrngconvDumpLine32(j, p, (int)i, m);
    }
    // A count of 0 or less writes this line alone, provided the record holds at least one word.
    if (n < W) qovlMessageToJnl(j, QOV_LVL_TRACE, kOmitted, 0);
}

void zrngconvDump64(const void* state, int64_t blobBytes, int32_t count) {
    zrngconvDump(state, blobBytes, count, 8);
}

void zrngconvDump32(const void* state, int64_t blobBytes, int32_t count) {
    zrngconvDump(state, blobBytes, count, 4);
}
