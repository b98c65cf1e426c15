/*
** Common text and number helpers of every deliverable: conversion through
** the language service's transcoders, strip, element names, digits,
** compares, search, switch values, the name hash that deals keys to nodes
** and buckets, and binary search in sorted doubles.
*/
#include "qovtwvutil.h"

#include <cstdlib>
#include <cstring>

#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovnls.h"
#include "qovzs.h"
#include "skmem.h"

namespace {

/* Bytes needed to convert n bytes of text with t, or -1 when the language service cannot say. */
int64_t measured(QOVTranscoder* t, const void* text, int64_t bytes) {
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    if (ls == nullptr || ls->measure == nullptr) return -1;
    int64_t need = 0;
    // The size comes back in bytes of the target encoding. A negative answer is folded into -1,
    // the one value on which both callers switch to their own estimate.
    if (ls->measure(ls, t->fromEncoding, text, bytes, t->toEncoding, &need) != QOV_OK || need < 0)
        return -1;
    return need;
}

/*
** Makes *buf hold at least units units of unitBytes each (plus extra
** units), replacing a missing or smaller block from pool; false when the
** allocation failed (*buf is then null and *cap 0).
*/
bool ensureRoom(QOVPool* pool, void** buf, int32_t* cap, int64_t units, int32_t extra,
                size_t unitBytes) {
    if (*buf != nullptr && *cap >= units) return true;
    const int64_t want = units + extra;
    if (want > INT32_MAX) return false;
    // The old block is released before the new one is requested and its contents are not carried
    // over, so callers must not expect earlier text to survive growth. The block must have come
    // from this same pool.
    if (*buf != nullptr) pool->free(pool, *buf);
    *buf = qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(want == 0 ? 1 : want) * unitBytes, 0);
    if (*buf == nullptr) {
        *cap = 0;
        return false;
    }
    *cap = static_cast<int32_t>(want);
    return true;
}

// Only a to z change; bytes from 0x80 up pass through untouched, whatever the encoding.
inline unsigned char asciiUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// r must stay within 1 to 31, since a shift by 32 is undefined; the hash below passes 13 and 15.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

}  // namespace

/* ------------------------------------------------------------ Transcoding */

extern "C" int32_t qovtwvFromQOVCharWithExtra(QOVTranscoder* t, QOVPool* pool, const QOVChar* text,
                                              int64_t len, char** buf, int32_t* cap,
                                              int32_t extra) {
    // Unusable arguments and a failed conversion both return 0, just like an empty result; -1 is
    // kept for a buffer that could not be provided.
    if (t == nullptr || t->convert == nullptr || buf == nullptr || cap == nullptr || len < 0 ||
        (text == nullptr && len > 0))
        return 0;
    const int64_t bytes = len * static_cast<int64_t>(sizeof(QOVChar));
    // Without a pool the caller's buffer is used as it stands, and its capacity is the limit for
    // the conversion.
    int64_t room = *cap;
    if (pool != nullptr) {
        int64_t size = measured(t, text, bytes);
        if (size < 0) size = len;   /* one byte per character */
        void* b = *buf;
        if (!ensureRoom(pool, &b, cap, size, extra ? 1 : 0, 1)) {
            *buf = nullptr;
            return -1;
        }
        *buf = static_cast<char*>(b);
        // The converter is offered only the measured size, not the extra unit. A text measured at
        // 10 bytes with extra set gets a new block of 11, and the last byte stays free for the
        // caller.
        room = size;
    }
    if (*buf == nullptr || room <= 0) return 0;
    int64_t written = 0;
    if (t->convert(t, text, bytes, *buf, room, &written, 0) != QOV_OK) return 0;
    return static_cast<int32_t>(written);
}

extern "C" int32_t qovtwvFromQOVChar(QOVTranscoder* t, QOVPool* pool, const QOVChar* text,
                                     int64_t len, char** buf, int32_t* cap) {
    return qovtwvFromQOVCharWithExtra(t, pool, text, len, buf, cap, 0);
}

// Counterpart of qovtwvFromQOVCharWithExtra: here len counts bytes, while *cap and the return
// value count QOVChar units.
extern "C" int32_t qovtwvToQOVChar(QOVTranscoder* t, QOVPool* pool, const char* text, int32_t len,
                                   QOVChar** buf, int32_t* cap) {
    if (t == nullptr || t->convert == nullptr || buf == nullptr || cap == nullptr || len < 0 ||
        (text == nullptr && len > 0))
        return 0;
    int64_t room = *cap;
    if (pool != nullptr) {
        int64_t need = measured(t, text, len);
        // The measured need is in bytes and is turned into characters. When it is unknown, one
        // character per input byte is assumed.
        const int64_t chars = need < 0 ? len : need / static_cast<int64_t>(sizeof(QOVChar));
        void* b = *buf;
        if (!ensureRoom(pool, &b, cap, chars, 0, sizeof(QOVChar))) {
            *buf = nullptr;
            return -1;
        }
        *buf = static_cast<QOVChar*>(b);
        room = chars;
    }
    if (*buf == nullptr || room <= 0) return 0;
    int64_t written = 0;
    // The converter works in bytes on both sides, so the room is scaled up here and the written
    // count is scaled down again on return.
    if (t->convert(t, text, len, *buf, room * static_cast<int64_t>(sizeof(QOVChar)), &written, 0) !=
        QOV_OK)
        return 0;
    return static_cast<int32_t>(written / static_cast<int64_t>(sizeof(QOVChar)));
}

/* ------------------------------------------------------------ Small texts */

extern "C" int32_t qovtwvStrip(const char* text, int32_t len) {
    // Returns the length without trailing blanks and NULs and leaves the text itself alone: "AB"
    // followed by a blank and a NUL, len 4, gives 2.
    if (text == nullptr) return 0;
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
    return len > 0 ? len : 0;
}

// Writes base, an underscore and the index without a terminating NUL, and returns the length: COL
// with index 7 gives COL_7 and 5. The caller must provide up to 32 bytes in out.
extern "C" int32_t qovtwvElementName(char* out, const char* base, int32_t len, int32_t index) {
    if (out == nullptr || base == nullptr) return 0;
    // A negative len means that base is NUL-terminated; otherwise base needs no terminator,
    // because the precision in the format limits it.
    if (len < 0) len = static_cast<int32_t>(std::strlen(base));
    /* One character more than the limit so that a 32-character name is not cut. */
    QOVChar wide[33];
    int64_t n = 0;
    if (qovzFormatBuff(nullptr, L"%.*hS_%d", 8, wide, 33, &n, len, base, index) != QOV_OK) return 0;
    // A name that is too long is refused rather than cut, and out has not been touched at this
    // point.
    if (n <= 0 || n > 32) return 0;
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<char>(wide[i] & 0xFF);
    return static_cast<int32_t>(n);
}

extern "C" QovStatus qovtwvItoaLeadingZeroes(char* out, int32_t width, int32_t value) {
    if (out == nullptr || width < 0 || value < 0) return QOV_S_BADARG;
    // Digits are filled from the right, so 42 in width 5 becomes 00042. High digits that do not
    // fit are dropped and the status is still QOV_OK: 12345 in width 3 becomes 345. No NUL is
    // added.
    for (int32_t i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return QOV_OK;
}

extern "C" int32_t qovtwvComp(QOVCollator* coll, const char* t1, const char* t2, int32_t n) {
    if (n <= 0 || t1 == nullptr || t2 == nullptr) return 0;
    /* The object compares kernel text: the bytes reach it through the encoding's transcoders. */
    QovnlsNarrowFold f{};
    if (coll != nullptr && coll->compare != nullptr && qovnlsNarrowFoldOpen(coll, &f)) {
        int32_t result = 0;
        const int32_t done = qovnlsNarrowCompare(&f, t1, n, t2, n, QOV_COLL_EXACT, &result);
        qovnlsNarrowFoldClose(&f);
        // The collation result counts only when the compare reports success; otherwise control
        // falls through to the plain byte compare.
        if (done == QOVNLS_FOLD_OK) return result;
    }
    // Unsigned bytes make values from 0x80 up sort after ASCII, even where char is signed.
    const unsigned char* a = reinterpret_cast<const unsigned char*>(t1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(t2);
    for (int32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    return 0;
}

extern "C" int32_t qovtwvCompup(QOVCollator* coll, const char* t1, const char* t2, int32_t n) {
    if (n <= 0 || t1 == nullptr || t2 == nullptr) return 0;
    /* The object compares kernel text: the bytes reach it through the encoding's transcoders. */
    QovnlsNarrowFold f{};
    if (coll != nullptr && coll->compare != nullptr && qovnlsNarrowFoldOpen(coll, &f)) {
        int32_t result = 0;
        int32_t folded = qovnlsNarrowFoldCompare(&f, t1, n, t2, n, &result);
        qovnlsNarrowFoldClose(&f);
        if (folded == QOVNLS_FOLD_OK) return result;
    }
    const unsigned char* a = reinterpret_cast<const unsigned char*>(t1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(t2);
    for (int32_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        // The sign follows the upper-cased bytes: a against B gives 65 - 66 = -1, although the raw
        // byte of a is the larger one.
        const unsigned char x = asciiUpper(a[i]), y = asciiUpper(b[i]);
        if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
    }
    return 0;
}

extern "C" int32_t qovtwvChar2int(const char* text, int32_t len) {
    static const char kDigits[] = "0123456789";
    if (text == nullptr) return 0;
    uint32_t value = 0;   /* wraps like the 32-bit result */
    for (int32_t i = 0; i < len; ++i) {
        // strchr also finds the terminator of kDigits, so a NUL byte would count as digit 10
        // without this test. Reading ends at the first non-digit: 12A gives 12, and a leading sign
        // or blank gives 0.
        const char* at = text[i] != '\0' ? std::strchr(kDigits, text[i]) : nullptr;
        if (at == nullptr) break;
        value = value * 10u + static_cast<uint32_t>(at - kDigits);
    }
    return static_cast<int32_t>(value);
}

extern "C" int32_t qovtwvStrpos(const char* text, int32_t len, char ch) {
    if (text == nullptr) return -1;
    for (int32_t i = 0; i < len; ++i)
        if (text[i] == ch) return i;
    return -1;
}

extern "C" void qovtwvUpcase(QOVCollator* coll, const char* src, char* dst, int32_t len) {
    if (src == nullptr || dst == nullptr || len <= 0) return;
    // memmove allows src and dst to overlap. From here on all work is done in place in dst.
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(len));
    /* The object works on kernel text: the bytes reach it through the encoding's transcoders. */
    QovnlsNarrowFold f{};
    // Starting from a non-OK value sends the cases without a usable collation object to skStrUp as
    // well.
    int32_t folded = QOVNLS_FOLD_NOCONVERT;
    if (coll != nullptr && coll->upcase != nullptr && qovnlsNarrowFoldOpen(coll, &f)) {
        folded = qovnlsNarrowFoldUpcase(&f, dst, len);
        qovnlsNarrowFoldClose(&f);
    }
    if (folded != QOVNLS_FOLD_OK) skStrUp(dst, static_cast<uint64_t>(len));
}

// Returns the zero-based position of the first match, or -1. Without exact only the text is
// upper-cased, so pat must already be in upper case: ABC is found in abcABC at 0, but at 3 with
// exact set.
extern "C" int32_t qovtwvStrndx(QOVCollator* coll, const char* text, int32_t tlen, const char* pat,
                                int32_t plen, int32_t exact) {
    if (text == nullptr || pat == nullptr || tlen < 0 || plen < 0) return plen == 0 ? 0 : -1;
    if (plen > tlen) return -1;
    if (plen == 0) return 0;
    if (!exact && (coll == nullptr || coll->upcase == nullptr)) {
        /* ASCII rule: upper-case each text byte as it is compared; no copy needed. */
        for (int32_t s = 0; s <= tlen - plen; ++s) {
            int32_t k = 0;
            while (k < plen && asciiUpper(static_cast<unsigned char>(text[s + k])) ==
                                   static_cast<unsigned char>(pat[k]))
                ++k;
            if (k == plen) return s;
        }
        return -1;
    }
    /*
    ** With a collation object the whole text is upper-cased into a copy: a
    ** local one up to 512 bytes, a heap one beyond, so that a longer text is
    ** never read past its copy.
    */
    char local[512];
    char* heap = nullptr;
    const char* hay = text;
    if (!exact) {
        char* copy = local;
        if (tlen > static_cast<int32_t>(sizeof local)) {
            heap = static_cast<char*>(std::malloc(static_cast<size_t>(tlen)));
            // A failed allocation looks to the caller like a pattern that was not found.
            if (heap == nullptr) return -1;
            copy = heap;
        }
        qovtwvUpcase(coll, text, copy, tlen);
        hay = copy;
    }
    int32_t found = -1;
    for (int32_t s = 0; s <= tlen - plen && found < 0; ++s)
        if (std::memcmp(hay + s, pat, static_cast<size_t>(plen)) == 0) found = s;
    // heap is still null when the local copy or the original text was searched, and free accepts
    // null.
    std::free(heap);
    return found;
}

/* ------------------------------------------------------------ Numbers */

extern "C" uint64_t qovtwvStr2Uint(QOVChar* text, int64_t len) {
    if (text == nullptr || len <= 0) return 0;
    // The loop below matches only upper-case letters, so this call must come first. It is handed
    // the caller's own buffer, which is why text is not const.
    qovzstup(text, len);
    uint64_t base = 10, value = 0;
    // An X switches the base to 16 for what follows: 0X1F runs 0, 0, 1, 1 * 16 + 15 = 31. A
    // character that is not alphanumeric ends the number and keeps the value, whereas a letter
    // such as G makes the whole result 0.
    for (int64_t i = 0; i < len && qovnlsisalnum(static_cast<uint32_t>(text[i])); ++i) {
        const QOVChar c = text[i];
        if (c >= L'0' && c <= L'9') value = value * base + static_cast<uint64_t>(c - L'0');
        else if (c >= L'A' && c <= L'F') value = value * base + static_cast<uint64_t>(c - L'A' + 10);
        else if (c == L'X') base = 16;
        else return 0;   /* any other letter */
    }
    return value;
}

// 32-bit MurmurHash3 reduced to 0 through size - 1. Changing any constant or step would deal
// existing keys to different places. Bad arguments give 0, which is also a regular result, for
// instance for an empty name.
extern "C" uint32_t namehash_murmur3(const void* bytes, int32_t len, uint32_t size) {
    if (size == 0 || len < 0 || (bytes == nullptr && len > 0)) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    uint32_t h = 0;   /* seed 0 */
    const int32_t blocks = len / 4;
    for (int32_t i = 0; i < blocks; ++i) {
        const unsigned char* b = p + 4 * i;
        // Assembling the block byte by byte gives the same hash on every byte order and needs no
        // alignment of the input.
        uint32_t k = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5u + 0xe6546b64u;
    }
    const unsigned char* tail = p + 4 * blocks;
    uint32_t k = 0;
    // The one to three bytes left after the full blocks are gathered by falling through: len 7 has
    // one block and enters at case 3.
    switch (len & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
    }
    // The length tells apart names that differ only in trailing zero bytes: A alone and A followed
    // by a NUL produce the same k.
    h ^= static_cast<uint32_t>(len);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h % size;
}

// The array must be in ascending order. Returns the index of an equal element, -1 when there is
// none or count is 0, and -2 for a null array. Among duplicates it is whichever one the halving
// meets first, not necessarily the leftmost.
extern "C" int64_t qovtwvFindIndexInSortedArray(const double* a, int64_t count, double value) {
    if (a == nullptr) return -2;
    int64_t low = 0, high = count - 1;
    while (low <= high) {
        // Written this way because low + high could overflow. Searching 5 in 1, 3, 5, 7 probes
        // index 1, moves low to 2 and then hits index 2.
        const int64_t middle = low + (high - low) / 2;
        if (value > a[middle]) low = middle + 1;
        else if (value < a[middle]) high = middle - 1;
        else return middle;
    }
    return -1;
}
