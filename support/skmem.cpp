/*
** Missing values and the sk memory and string primitives. One portable
** implementation each; the plain loops are written so that the compiler
** vectorises them.
*/
#include "skmem.h"

#include <bit>
#include <cstring>

/* ------------------------------------------------------ Missing values */

namespace {

// The values are built from their bits because arithmetic cannot be relied on to yield a chosen
// NaN pattern; bit_cast keeps the table a compile-time constant.
constexpr double missBits(uint64_t bits) { return std::bit_cast<double>(bits); }
constexpr uint64_t kLetterA = 0xFFFFFD0000000000ull;   /* A; each later letter 1 << 40 below */
constexpr uint64_t kLetterStep = 0x10000000000ull;

}  // namespace

// Letter i, counted from 0 for A, lies i steps below kLetterA: X is 23, and 0xFD - 23 = 0xE6 in
// byte 5.
#define SKMISS_LETTER(i) missBits(kLetterA - (i) * kLetterStep)
// The order must match the SKMISS_ indexes, since skMissVal computes its index. For entries 1 to
// 28 byte 5 is 0x100 minus the index. Entry 0 is plain 0.0, not a NaN, so skMissArray does not
// report it.
const double skmissv_struct[29] = {
    missBits(0),
    missBits(0xFFFFFF0000000000ull),
    missBits(0xFFFFFE0000000000ull),
    SKMISS_LETTER(0),  SKMISS_LETTER(1),  SKMISS_LETTER(2),  SKMISS_LETTER(3),
    SKMISS_LETTER(4),  SKMISS_LETTER(5),  SKMISS_LETTER(6),  SKMISS_LETTER(7),
    SKMISS_LETTER(8),  SKMISS_LETTER(9),  SKMISS_LETTER(10), SKMISS_LETTER(11),
    SKMISS_LETTER(12), SKMISS_LETTER(13), SKMISS_LETTER(14), SKMISS_LETTER(15),
    SKMISS_LETTER(16), SKMISS_LETTER(17), SKMISS_LETTER(18), SKMISS_LETTER(19),
    SKMISS_LETTER(20), SKMISS_LETTER(21), SKMISS_LETTER(22), SKMISS_LETTER(23),
    SKMISS_LETTER(24), SKMISS_LETTER(25),
};
#undef SKMISS_LETTER

double skMissVal(int c) {
    // '.' needs no branch of its own: it keeps this default, as does any character not recognised
    // below.
    int entry = SKMISS_STANDARD;
    // 'A' is 65, so 65 - 62 = 3 = SKMISS_A, and 'Z' gives 28, the last entry. For small letters
    // 'a' is 97 and 97 - 94 = 3 as well.
    if (c >= 'A' && c <= 'Z') entry = c - 62;
    else if (c >= 'a' && c <= 'z') entry = c - 94;
    else if (c == '_' || c == '-') entry = SKMISS_UNDERSCORE;
    return skmissv_struct[entry];
}

int32_t skMissArray(const double* v, uint64_t n) {
    // Only a NaN is unequal to itself, so any NaN counts, not just the 29 patterns. A build option
    // that assumes there are no NaNs would let the compiler drop this test.
    for (uint64_t i = 0; i < n; ++i)
        if (v[i] != v[i]) return 1;
    return 0;
}

/* -------------------------------------------------- Memory primitives */

QovStatus skUnsup() { return QOV_S_UNSUPPORTED; }

uint64_t skStrLen(const char* s) { return s == nullptr ? 0 : std::strlen(s); }

uint64_t skStrTLen(const QOVChar* s) {
    if (s == nullptr) return 0;
    uint64_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

void skStrCpy(const char* src, char* dst) {
    if (dst == nullptr) return;
    if (src == nullptr) { dst[0] = 0; return; }
    // The + 1 carries the NUL along. The length of dst is not known here, so the caller must
    // provide room for the whole text; memmove allows the two to overlap.
    std::memmove(dst, src, std::strlen(src) + 1);
}

void skStrTCpy(const QOVChar* src, QOVChar* dst) {
    if (dst == nullptr) return;
    if (src == nullptr) { dst[0] = 0; return; }
    // The length is in characters, so it is scaled to bytes after adding the terminator.
    std::memmove(dst, src, (skStrTLen(src) + 1) * sizeof(QOVChar));
}

void skStrUp(char* s, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // One unsigned comparison checks both bounds: 'z' gives 25 and passes, while '`' gives -1,
        // which wraps to a huge value and fails. Bytes from 0x80 up are never changed.
        s[i] = static_cast<char>(b - ((static_cast<unsigned>(b - 'a') < 26u) ? 32 : 0));
    }
}

void skStrLow(char* s, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        s[i] = static_cast<char>(b + ((static_cast<unsigned>(b - 'A') < 26u) ? 32 : 0));
    }
}

void skMemSet(void* p, int byte, uint64_t n) { std::memset(p, byte, n); }

void skMemTSet(QOVChar* p, QOVChar ch, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) p[i] = ch;
}

// Despite its name the result is 1 when no byte differs; skMemNScan gives the position of the
// first that does.
int32_t skMemNot(int byte, const void* p, uint64_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    const unsigned char v = static_cast<unsigned char>(byte);
    for (uint64_t i = 0; i < n; ++i)
        if (b[i] != v) return 0;
    return 1;
}

int32_t skMemTNot(QOVChar ch, const QOVChar* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != ch) return 0;
    return 1;
}

int32_t skMemCmp(const void* left, const void* right, uint64_t n) {
    // The n = 0 case is kept away from memcmp, whose pointers must be valid even for a zero count.
    int r = n == 0 ? 0 : std::memcmp(left, right, n);   /* memcmp compares as unsigned bytes */
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t skWMemCmp(const QOVChar* left, const QOVChar* right, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        if (left[i] != right[i]) {
            // Subtracting unsigned avoids signed overflow. 0x41 - 0xE9 becomes -168, hence -1;
            // values 0x80000000 or more apart would come out with the opposite sign.
            int32_t d = static_cast<int32_t>(static_cast<uint32_t>(left[i]) - static_cast<uint32_t>(right[i]));
            return d < 0 ? -1 : 1;
        }
    }
    return 0;
}

void* skMemCpy(const void* src, void* dst, uint64_t n) {
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    if (n == 0 || s == d) return dst;
    // Blocks overlap when their starts are less than n apart; the larger address is the minuend,
    // so the distance is never negative.
    bool overlap = (d > s) ? (uint64_t)(d - s) < n : (uint64_t)(s - d) < n;
    if (!overlap) {
        std::memcpy(d, s, n);
    } else if (d < s) {
        std::memmove(d, s, n);   /* a forward copy downwards reads each byte before it is written */
    } else {
        /* Upwards with overlap: each byte copied may be one already written. */
        for (uint64_t i = 0; i < n; ++i) d[i] = s[i];
    }
    return dst;
}

void* skMemSCpy(const void* src, void* dst, uint64_t n) {
    if (n != 0) std::memmove(dst, src, n);
    return dst;
}

void* skMemDup(const void* src, uint64_t n, QOVPool* pool) {
    if (src == nullptr || pool == nullptr) return nullptr;
    // The block comes from the pool, so it is released through the pool. With n = 0 the request is
    // still made and its result returned.
    void* p = pool->alloc(pool, n, 0);
    if (p != nullptr && n != 0) std::memcpy(p, src, n);
    return p;
}

int64_t skMemScan(const void* p, uint64_t n, int byte) {
    if (p == nullptr || n == 0) return -1;
    // The value is narrowed to a byte, so -16 and 0xF0 find the same one.
    const void* hit = std::memchr(p, static_cast<unsigned char>(byte), n);
    return hit == nullptr ? -1 : static_cast<const unsigned char*>(hit) - static_cast<const unsigned char*>(p);
}

int64_t skMemNScan(const void* p, uint64_t n, int byte) {
    if (p == nullptr) return -1;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    const unsigned char v = static_cast<unsigned char>(byte);
    for (uint64_t i = 0; i < n; ++i)
        if (b[i] != v) return static_cast<int64_t>(i);
    return -1;
}

int64_t skMemTNScan(const QOVChar* p, uint64_t n, QOVChar ch) {
    if (p == nullptr) return -1;
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != ch) return static_cast<int64_t>(i);
    return -1;
}

/* ------------------------------------------------ Host procedure pool */

void* vmalcp_handler(QovProcPool* pool, uint64_t size, uint32_t flags) {
    // A pool without an allocate operation is treated like a missing pool; the caller sees the
    // same null as for exhausted memory.
    if (pool == nullptr || pool->alloc == nullptr) return nullptr;
    return pool->alloc(pool, size, flags);
}

void* vmalloc_handler(QovProcPool* pool, uint64_t size, uint32_t flags) {
    return vmalcp_handler(pool, size, flags);
}

void vmfree_handler(QovProcPool* pool, void* block, uint64_t size, uint32_t flags) {
    // Nothing is reported when the block cannot be handed back.
    if (pool == nullptr || pool->free == nullptr) return;
    pool->free(pool, block, size, flags);
}
