/*
** Blank-padded narrow texts: the qovcmp_ helpers every deliverable links
** and the wz/vz helpers of the procedure libraries. Callers are the text,
** path, interval and host-glue modules.
*/
#include "qovcmp.h"

#include <bit>
#include <cstdarg>
#include <cstring>

#include "skmem.h"

// Compares, searches, trims, moves, joins, translates and converts byte texts that are counted and
// blank-padded rather than NUL-terminated. Several public names are thin variants over one body:
// the padded compares meet in padCompare, the pattern searches in findPattern, and the number
// formatting of qovcmp_ils in qovcmp_zltos. The variants differ mainly in how they read a negative
// length, so one can't simply replace another. Results go into the caller's buffers. The state
// shared here is this anchor pointer, which supplies the host's translation tables; while it is
// null, wzbcup falls back to ASCII and wztxxlt reports QOV_S_UNSUPPORTED.
QovsGlobalAnchor* v_global_gcb_anchor = nullptr;

namespace {

constexpr unsigned char kBlank = 0x20;

inline unsigned char ub(const char* p, int32_t i) { return static_cast<unsigned char>(p[i]); }
// Bytes below 'a' wrap to huge unsigned values, so one comparison tests both ends of a to z; bytes
// from 0x80 up stay unchanged.
inline unsigned char asciiUp(unsigned char b) { return static_cast<unsigned>(b - 'a') < 26u ? b - 32 : b; }

/* Length of a NUL-able text: -1 (or any negative) or null means NUL-terminated. */
inline int32_t nulAble(const char* t, int32_t len) {
    // Null gives 0 even with a positive len, so a null text is never read.
    if (t == nullptr) return 0;
    return len < 0 ? static_cast<int32_t>(std::strlen(t)) : len;
}

static_assert(std::endian::native == std::endian::little, "word scans read the lowest byte first");

/* Index of the first of n bytes that differ, or n; whole words first. */
inline int32_t firstDiff(const char* a, const char* b, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        // memcpy because the texts may start at any address; a cast to a word pointer would need
        // alignment.
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        // The lowest set bit of the XOR lies in the first differing byte: if bytes 0 and 1 agree
        // and byte 2 differs, it is one of bits 16 to 23, and division by 8 gives 2.
        if (x != y) return i + __builtin_ctzll(x ^ y) / 8;   /* little-endian: lowest byte first */
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

/* Index of the first of n bytes unequal to the pad byte, or n; whole words first. */
inline int32_t firstNotPad(const char* t, int32_t n, unsigned char pad) {
    // The multiplication repeats the pad byte in all eight positions: 0x20 becomes
    // 0x2020202020202020.
    const uint64_t pads = 0x0101010101010101ull * pad;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, t + i, 8);
        if (x != pads) return i + __builtin_ctzll(x ^ pads) / 8;
    }
    while (i < n && ub(t, i) == pad) ++i;
    return i;
}

/*
** The blank-padded compare result of two counted texts with a pad byte:
** the common part, then the longer text's tail against the pad byte.
*/
int32_t padCompare(const char* l, int32_t ll, const char* r, int32_t rl, unsigned char pad) {
    // Null and negative lengths count as empty, and an empty text equals one made of pad bytes
    // only.
    if (l == nullptr || ll < 0) ll = 0;
    if (r == nullptr || rl < 0) rl = 0;
    const int32_t common = ll < rl ? ll : rl;
    int32_t i = firstDiff(l, r, common);
    // The sign gives the order and the magnitude the 1-based position of the difference, so a
    // difference at index 0 is still non-zero: "ABC" against "ABD" gives -3.
    if (i < common) return ub(l, i) > ub(r, i) ? i + 1 : -(i + 1);
    if (ll > rl) {
        i = common + firstNotPad(l + common, ll - common, pad);
        if (i < ll) return ub(l, i) > pad ? i + 1 : -(i + 1);
    } else if (rl > ll) {
        i = common + firstNotPad(r + common, rl - common, pad);
        // Here the left text is the one extended by pad bytes, so the sides swap: with a blank
        // pad, "AB" against "AB" plus a tab gives 3, since a blank is greater than a tab.
        if (i < rl) return pad > ub(r, i) ? i + 1 : -(i + 1);
    }
    return 0;
}

/* Blank-fill helper: n bytes from p. */
inline void blanks(char* p, int32_t n) {
    if (n > 0) std::memset(p, kBlank, static_cast<size_t>(n));
}

}  // namespace

/* -------------------------------------------------------- Comparison */

int32_t wzstcom(const char* l, int32_t ll, const char* r, int32_t rl) {
    return padCompare(l, ll, r, rl, kBlank);
}

// Only the low byte of pad is used.
int32_t wzbcomp(const char* l, int32_t ll, const char* r, int32_t rl, int32_t pad) {
    return padCompare(l, ll, r, rl, static_cast<unsigned char>(pad));
}

// A negative length means NUL-terminated here, while wzstcom takes it as an empty text.
int32_t qovcmp_zcompar(const char* l, int32_t ll, const char* r, int32_t rl) {
    return padCompare(l, nulAble(l, ll), r, nulAble(r, rl), kBlank);
}

// Returns the difference of the two upper-cased bytes, not a position as the padded compares do.
// Both texts must have n readable bytes, as nothing is padded.
int32_t wzbcup(const char* l, const char* r, int32_t n) {
    const unsigned char* up = v_global_gcb_anchor != nullptr ? v_global_gcb_anchor->upcase : nullptr;
    if (up == nullptr) return qovcmp_zcompup(l, r, n);   /* no host tables: ASCII */
    for (int32_t i = 0; i < n; ++i) {
        int32_t a = up[ub(l, i)], b = up[ub(r, i)];
        if (a != b) return a - b;
    }
    return 0;
}

int32_t qovcmp_zcompup(const char* l, const char* r, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t a = asciiUp(ub(l, i)), b = asciiUp(ub(r, i));
        if (a != b) return a - b;
    }
    return 0;
}

// Callers can rely on the sign only: a difference in the common part returns a byte difference,
// one in the longer tail a 1-based position. Tail blanks are skipped because they match the
// shorter text's padding. "ab" against "AB x" agrees for two bytes, skips the blank at index 2 and
// returns -4 for the X.
int32_t qovcmp_zstrcmn(const char* l, int32_t ll, const char* r, int32_t rl) {
    ll = nulAble(l, ll);
    rl = nulAble(r, rl);
    const int32_t common = ll < rl ? ll : rl;
    int32_t d = qovcmp_zcompup(l, r, common);
    if (d != 0) return d;
    const char* tail = ll > rl ? l : r;
    const int32_t longer = ll > rl ? ll : rl;
    for (int32_t i = common; i < longer; ++i) {
        unsigned char b = asciiUp(ub(tail, i));
        if (b == kBlank) continue;
        bool leftGreater = (tail == l) ? b > kBlank : b < kBlank;
        return leftGreater ? i + 1 : -(i + 1);
    }
    return 0;
}

// An empty or negative range returns 1 without reading p; a negative n would otherwise become a
// huge unsigned count.
int32_t vzatl(int32_t byte, const char* p, int32_t n) {
    return n <= 0 ? 1 : skMemNot(byte, p, static_cast<uint64_t>(n));
}

/* --------------------------------------------------------- Searching */

int32_t wzstpos(const char* t, int32_t len, int32_t c) { return qovcmp_zstrpos(t, len, c); }

int32_t qovcmp_zstrpos(const char* t, int32_t len, int32_t c) {
    // This also stops a negative length from becoming a huge unsigned count in the scan.
    if (t == nullptr || len <= 0) return -1;
    return static_cast<int32_t>(skMemScan(t, static_cast<uint64_t>(len), c));
}

int32_t qovcmp_zstrposlast(const char* t, int32_t len, int32_t c) {
    if (t == nullptr || len <= 0) return -1;
    const unsigned char v = static_cast<unsigned char>(c);
    for (int32_t i = len - 1; i >= 0; --i)
        if (ub(t, i) == v) return i;
    return -1;
}

const char* qovcmp_strchr(const char* t, int32_t len, int32_t c) {
    int32_t i = qovcmp_zstrpos(t, len, c);
    return i < 0 ? nullptr : t + i;
}

namespace {

/* First occurrence of p[0..plen) in t[0..len), -1 when absent; plen > 0. */
int32_t findPattern(const char* t, int32_t len, const char* p, int32_t plen) {
    if (t == nullptr || len <= 0 || plen > len) return -1;
    const unsigned char first = static_cast<unsigned char>(p[0]);
    // The bound keeps the whole pattern inside the text, and the first-byte test saves a memcmp at
    // most positions of ordinary text.
    for (int32_t i = 0; i + plen <= len; ++i)
        if (ub(t, i) == first && std::memcmp(t + i, p, static_cast<size_t>(plen)) == 0) return i;
    return -1;
}

}  // namespace

// An empty pattern is found at 0, even in a null text. A negative plen means a NUL-terminated
// pattern, whereas qovcmp_strndx returns -1 for it.
int32_t wzstndx(const char* t, int32_t len, const char* p, int32_t plen) {
    if (plen == 0 || (p == nullptr && plen < 0)) return 0;
    if (p == nullptr) return -1;
    if (plen < 0) plen = static_cast<int32_t>(std::strlen(p));
    if (plen == 0) return 0;
    return findPattern(t, len, p, plen);
}

int32_t qovcmp_strndx(const char* t, int32_t len, const char* p, int32_t plen) {
    if (plen == 0) return 0;
    if (p == nullptr || plen < 0) return -1;
    return findPattern(t, len, p, plen);
}

// Returns the matching byte itself (0 to 255), not its position, and the text's order decides, not
// the set's: "xNY" with set "YN" gives 'N'. Case matters.
int32_t wzstopt(const char* t, int32_t len, const char* set, int32_t slen, int32_t dflt) {
    if (t == nullptr || set == nullptr || slen <= 0) return dflt;
    for (int32_t i = 0; i < len; ++i)
        if (std::memchr(set, ub(t, i), static_cast<size_t>(slen)) != nullptr) return ub(t, i);
    return dflt;
}

// Finds the first byte outside the set: "12a4" against the ten digits gives 2. With an empty set
// that is index 0 of any non-empty text; -1 means every byte is in the set, or the text is empty.
int32_t qovcmp_zstrver(const char* t, int32_t len, const char* set, int32_t slen) {
    if (t == nullptr) return -1;
    for (int32_t i = 0; i < len; ++i)
        if (set == nullptr || slen <= 0 || std::memchr(set, ub(t, i), static_cast<size_t>(slen)) == nullptr)
            return i;
    return -1;
}

int32_t wzstlen(const char* t) { return t == nullptr ? 0 : static_cast<int32_t>(std::strlen(t)); }

// Returns the length without trailing blanks and leaves the text as it is. A len of 0 or below
// comes back unchanged.
int32_t wzstrip(const char* t, int32_t len) {
    if (len <= 0) return len;
    int32_t n = len;
    if (n > 16) {
        /* Bytes after the last aligned word one by one, then whole words. */
        constexpr uint64_t kBlanks = 0x2020202020202020ull;
        // At most seven steps reach an aligned end, and a non-blank on the way already settles the
        // result.
        while (n > 0 && (reinterpret_cast<uintptr_t>(t + n) & 7u) != 0) {
            if (ub(t, n - 1) != kBlank) return n;
            --n;
        }
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, t + n - 8, 8);
            // The last non-blank is somewhere in this word; the byte loop below finds it.
            if (w != kBlanks) break;
            n -= 8;
        }
    }
    while (n > 0 && ub(t, n - 1) == kBlank) --n;
    return n;
}

int32_t qovcmp_zstrip(const char* t, int32_t len) { return wzstrip(t, len); }

/* ---------------------------------------------------- Moving, building */

int32_t wzstmov(const char* src, int32_t slen, char* field, int32_t width) {
    // A negative width means a buffer of -width bytes that ends in NUL: -10 leaves room for 9
    // bytes. A positive width means a blank-filled field without NUL.
    const bool nul = width < 0;
    const int32_t room = nul ? -width - 1 : width;
    if (room < 0 || field == nullptr) return 0;   /* width -1: a buffer of no usable byte */
    int32_t n = (src == nullptr || slen < 0) ? 0 : (slen < room ? slen : room);
    if (n > 0) std::memmove(field, src, static_cast<size_t>(n));
    if (nul) field[n] = 0;
    else blanks(field + n, room - n);
    // Counts the copied bytes without NUL or fill; a result below slen means the text was cut.
    return n;
}

// Unlike wzstmov, this has no NUL-terminated form: a width of 0 or below writes nothing.
void vzmp(const char* src, int32_t slen, char* field, int32_t width) {
    if (field == nullptr || width <= 0) return;
    int32_t n = (src == nullptr || slen < 0) ? 0 : (slen < width ? slen : width);
    if (n > 0) std::memmove(field, src, static_cast<size_t>(n));
    blanks(field + n, width - n);
}

// Always 0, so a cut text is not reported.
int32_t qovcmp_stringmove(const char* src, int32_t slen, char* field, int32_t width) {
    vzmp(src, slen, field, width);
    return 0;
}

// The variable arguments must be n pairs of const char* and int32_t, since va_arg reads exactly
// those types. "abc", 3 and "de", 2 with separator ',' and width 8 give "abc,de" plus two blanks,
// and 6 is returned.
int32_t wzstcat(char* field, int32_t width, int32_t sep, int32_t n, ...) {
    const bool nul = width < 0;
    const int32_t room = nul ? -width - 1 : width;
    if (field == nullptr || room < 0) return 0;
    va_list ap;
    va_start(ap, n);
    int32_t placed = 0;
    for (int32_t i = 0; i < n && placed < room; ++i) {
        const char* t = va_arg(ap, const char*);
        int32_t len = va_arg(ap, int32_t);
        if (t == nullptr || len < 0) len = 0;
        int32_t take = len < room - placed ? len : room - placed;
        if (take > 0) std::memmove(field + placed, t, static_cast<size_t>(take));
        placed += take;
        // An empty piece still gets its separator, so "a", "", "b" become "a,,b". A negative sep
        // means none.
        if (sep >= 0 && i + 1 < n && placed < room) field[placed++] = static_cast<char>(sep & 0xFF);
    }
    va_end(ap);
    if (nul) field[placed] = 0;
    else blanks(field + placed, room - placed);
    return placed;
}

void wzstjls(char* t, int32_t width, int32_t mode, int32_t* len, int32_t* start) {
    int32_t s = 0, e = width;   /* first non-blank, one past the last */
    while (t != nullptr && s < width && ub(t, s) == kBlank) ++s;
    while (e > s && ub(t, e - 1) == kBlank) --e;
    // A field of blanks only is left as it is and reports length 0 at start 0.
    if (t == nullptr || width <= 0 || s >= e) {
        if (len != nullptr) *len = 0;
        if (start != nullptr) *start = 0;
        return;
    }
    // An odd surplus goes to the right when centred: 2 bytes in a width of 7 start at (7 - 2) / 2
    // = 2. An unknown mode moves nothing and only reports.
    const int32_t n = e - s;
    int32_t to = s;
    switch (mode) {
    case 'L': case 'l': to = 0; break;
    case 'R': case 'r': to = width - n; break;
    case 'C': case 'c': to = (width - n) / 2; break;
    default: break;
    }
    if (to != s) {
        // Move first, then blank: the old and new places may overlap, and the two fills cover
        // exactly what lies outside the new one.
        std::memmove(t + to, t + s, static_cast<size_t>(n));
        blanks(t, to);
        blanks(t + to + n, width - to - n);
    }
    if (len != nullptr) *len = n;
    if (start != nullptr) *start = to;
}

// The new byte comes before the old one in the arguments.
void wzstrnc(char* t, int32_t len, int32_t newb, int32_t oldb) {
    if (t == nullptr) return;
    const char nb = static_cast<char>(newb), ob = static_cast<char>(oldb);
    for (int32_t i = 0; i < len; ++i)
        if (t[i] == ob) t[i] = nb;
}

void qovcmp_upcase(const char* src, char* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<char>(asciiUp(ub(src, i)));
}

QovStatus wztxxlt(int32_t table, const char* src, char* dst, int32_t len) {
    // The table number is checked first, so a bad one is reported even for an empty text or
    // without an anchor.
    if (table < 0 || table > 4) return QOV_S_HOST_BADTABLE;
    const QovsGlobalAnchor* a = v_global_gcb_anchor;
    if (a == nullptr) return QOV_S_UNSUPPORTED;
    if (len <= 0) return QOV_OK;
    const QovHostEncoding* enc = a->encoding;
    // Table 4 goes through the byte table even when the host routines are in use.
    if (table != WZ_XLT_TABLE4 && enc != nullptr && enc->useHostRoutines) {
        int32_t (*fn)(const char*, int32_t, char*, int32_t, int32_t) =
            table == WZ_XLT_TOHOST ? enc->wzsxcch : table == WZ_XLT_FROMHOST ? enc->wzsxrch
            : table == WZ_XLT_UPPER ? enc->wzstrup : enc->wzstrlo;
        if (fn == nullptr) return QOV_S_UNSUPPORTED;
        fn(src, len, dst, len, 1);
        return QOV_OK;
    }
    const unsigned char* x = a->xlate[table];
    for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<char>(x[ub(src, i)]);
    return QOV_OK;
}

void vzfdl(double* d, int32_t n, double value) {
    for (int32_t i = 0; i < n; ++i) d[i] = value;
}

/* ------------------------------------------------------------ Quotes */

int32_t wzstrpq(char* t, int32_t len) {
    if (len == 0) return 0;
    if (t == nullptr || len < 2) return -1;
    // The first byte serves as the quote whatever it is, and the last is dropped without a look.
    // 'it''s' with its quotes has 7 bytes and becomes it's, returning 4. The write index stays
    // behind the read index, so working in place is possible and the NUL fits.
    const char q = t[0];
    int32_t out = 0;
    for (int32_t i = 1; i < len - 1; ++i) {
        t[out++] = t[i];
        if (t[i] == q && i + 1 < len - 1 && t[i + 1] == q) ++i;   /* a doubled quote gives one */
    }
    t[out] = 0;
    return out;
}

// Returns a pointer into t and changes only *len; doubled quotes inside stay doubled. Two blanks,
// "ab ", two blanks (9 bytes) give a pointer to a and length 2.
const char* qovcmp_dequote(const char* t, int64_t* len) {
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(*len & 0xFFFFFFFF));
    if (t == nullptr || n < 0) n = 0;
    int32_t s = 0, e = n;
    while (s < e && ub(t, s) == kBlank) ++s;
    char q = 0;
    if (s < e && (t[s] == '"' || t[s] == '\'')) {
        q = t[s++];
        while (s < e && ub(t, s) == kBlank) ++s;
    }
    while (e > s && ub(t, e - 1) == kBlank) --e;
    // An opening quote is dropped even without a partner, but a closing quote goes only if it
    // matches the opening one. A lone quote gives length 0.
    if (q != 0 && e > s && t[e - 1] == q) {
        --e;
        while (e > s && ub(t, e - 1) == kBlank) --e;
    }
    *len = e - s;
    return t == nullptr ? t : t + s;
}

/* ----------------------------------------------------------- Numbers */

int32_t wzcichr(int32_t v, char* out) { return qovcmp_zitos(v, out); }

// Writes no NUL; out needs up to 11 bytes, for "-2147483648". For -42 the digits are collected as
// 2, 4 and copied back in reverse behind the sign, returning 3.
int32_t qovcmp_zitos(int32_t v, char* out) {
    char tmp[12];
    uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    int32_t k = 0;
    do { tmp[k++] = static_cast<char>('0' + m % 10); m /= 10; } while (m != 0);
    int32_t n = 0;
    if (v < 0) out[n++] = '-';
    while (k > 0) out[n++] = tmp[--k];
    return n;
}

int32_t qovcmp_zltos(int64_t v, char* field, int32_t width) {
    if (field == nullptr || width < 1) return -1;
    /* The magnitude as unsigned, so the most negative value prints its own digits. */
    uint64_t m = v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    int32_t p = width;
    do {
        // Too narrow a field ends up all stars, not cut digits: 1234 in width 3 gives "***" and
        // -1.
        if (p == 0) { std::memset(field, '*', static_cast<size_t>(width)); return -1; }
        field[--p] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (v < 0) {
        if (p == 0) { std::memset(field, '*', static_cast<size_t>(width)); return -1; }
        field[--p] = '-';
    }
    blanks(field, p);
    return 0;
}

// A negative width left-justifies: 42 with width -5 is built as three blanks and 42, then shifted
// to 42 and three blanks. Width 0 or beyond 15 leaves the field untouched. A number that does not
// fit shows as stars.
void qovcmp_ils(int64_t v, int32_t width, char* field) {
    const int32_t w = width < 0 ? -width : width;
    if (field == nullptr || w < 1 || w > 15) return;
    char scratch[15];
    qovcmp_zltos(v, scratch, w);
    if (width > 0) { std::memcpy(field, scratch, static_cast<size_t>(w)); return; }
    int32_t s = 0;
    while (s < w && scratch[s] == ' ') ++s;
    std::memcpy(field, scratch + s, static_cast<size_t>(w - s));
    blanks(field + (w - s), s);
}

// Returns 0 for a number, -1 when none starts here, -2 for a negative len (with *used and *value
// left unset), -3 for a sign not allowed or not followed by a digit, and -4 on overflow. "  -12x"
// with signs allowed gives -12 and *used 5; what follows the digits is the caller's to check.
int32_t qovcmp_zstol(const char* t, int32_t len, int32_t sign, int32_t* used, int64_t* value) {
    if (len < 0) return -2;
    if (t == nullptr) len = 0;
    int32_t i = 0;
    while (i < len && ub(t, i) == kBlank) ++i;
    if (i == len) { *value = 0; *used = len; return -1; }
    bool neg = false;
    if (t[i] == '+' || t[i] == '-') {
        if (sign == 0) { *value = 0; *used = i; return -3; }
        neg = t[i] == '-';
        ++i;
        while (i < len && ub(t, i) == kBlank) ++i;
        if (i == len || static_cast<unsigned>(t[i] - '0') > 9u) { *value = 0; *used = i; return -3; }
    } else if (static_cast<unsigned>(t[i] - '0') > 9u) {
        *value = 0;
        *used = i;
        return -1;
    }
    // The negative range reaches one further than the positive.
    const uint64_t limit = neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    uint64_t m = 0;
    bool over = false;
    for (; i < len && static_cast<unsigned>(t[i] - '0') <= 9u; ++i) {
        if (over) continue;   /* the remaining digits are consumed */
        uint64_t dgt = static_cast<uint64_t>(t[i] - '0');
        // Tests m * 10 + dgt > limit without overflowing. With m at 922337203685477580, a digit 8
        // is too much for a positive number but still fits a negative one.
        if (m > (limit - dgt) / 10) over = true;
        else m = m * 10 + dgt;
    }
    *used = i;
    // *used is already past all the digits, so a caller can go on behind the number.
    if (over) { *value = 0; return -4; }
    *value = neg ? static_cast<int64_t>(0ull - m) : static_cast<int64_t>(m);
    return 0;
}
