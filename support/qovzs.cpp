/*
** Wide kernel texts: field moves, searches, strips, comparisons, case
** mapping (language service or the built-in Unicode 9.0 shift tables) and
** case-class reduction. Callers: hash tables, text utilities, intervals,
** settings and everything that compares names.
*/
#include "qovzs.h"

#include <cstring>

#include "qovnls.h"
#include "qovunicode9.h"

namespace {

constexpr QOVChar kBlank = 0x20;

inline uint32_t cp(QOVChar c) { return static_cast<uint32_t>(c); }

/* Partner of c by a shift table and its exception list; c itself when none. */
uint32_t shiftMap(uint32_t c, const int8_t* shift, const uint32_t (*exc)[2]) {
    // The tables are indexed for U+0000 to U+FFFF; a higher character would read past them and is
    // returned unchanged.
    if (c >= 0x10000) return c;
    // Characters are grouped in blocks of 128. A negative entry means that the block has no
    // mappings; otherwise it is the offset of the block's first shift. For 'a' (0x61) that is
    // block 0, entry 0x61, where a shift of -32 leads to 'A' (0x41).
    int32_t block = qovu9CaseBlock[c >> 7];
    if (block < 0) return c;
    int32_t s = shift[block + static_cast<int32_t>(c & 0x7F)];
    // -128 is not a distance but a marker for characters kept in the exception list, which ends at
    // a zero key.
    if (s != -128) return static_cast<uint32_t>(static_cast<int32_t>(c) + s);
    for (int32_t i = 0; exc[i][0] != 0; ++i)
        if (exc[i][0] == c) return exc[i][1];
    return c;
}

/* Case mapping of one character: the service above U+007F, else built in. */
inline uint32_t upperOf(QOVLangService* ls, uint32_t c) {
    // ASCII stays with the built-in table even when a service is present, which saves a call for
    // common names.
    if (ls != nullptr && c > 0x7F) return ls->toUpper(ls, c, 1);
    return qovzsUpperBuiltin(c);
}
inline uint32_t lowerOf(QOVLangService* ls, uint32_t c) {
    if (ls != nullptr && c > 0x7F) return ls->toLower(ls, c, 1);
    return qovzsLowerBuiltin(c);
}

/* Maps each character by a case-class delta table; the last mapped character. */
int32_t classMap(QOVChar* t, int64_t n, const int32_t* block, const int32_t* delta) {
    if (n <= 0) return -1;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t c = cp(t[i]);
        // These deltas are 32 bits wide and are added directly, so no marker or exception list is
        // needed here.
        if (c < 0x10000 && block[c >> 7] >= 0) c = static_cast<uint32_t>(static_cast<int32_t>(c) + delta[block[c >> 7] + (c & 0x7F)]);
        t[i] = static_cast<QOVChar>(c);
    }
    return static_cast<int32_t>(cp(t[n - 1]));
}

}  // namespace

uint32_t qovzsUpperBuiltin(uint32_t c) { return shiftMap(c, qovu9UpperShift, qovu9UpperExc); }
uint32_t qovzsLowerBuiltin(uint32_t c) { return shiftMap(c, qovu9LowerShift, qovu9LowerExc); }

int64_t qovzsmov(const QOVChar* src, int64_t n, QOVChar* field, int64_t width) {
    const bool nul = width < 0;
    // A negative width means a NUL-terminated field of -width characters: -5 leaves room for 4 and
    // the NUL. A positive width is blank-filled without terminator, so 3 characters into width 5
    // are followed by 2 blanks.
    const int64_t room = nul ? -width - 1 : width;
    if (field == nullptr || room < 0) return 0;
    int64_t k = (src == nullptr || n < 0) ? 0 : (n < room ? n : room);
    // memmove, because source and field may overlap.
    if (k > 0) std::memmove(field, src, static_cast<size_t>(k) * sizeof(QOVChar));
    if (nul) field[k] = 0;
    else for (int64_t i = k; i < room; ++i) field[i] = kBlank;
    return k;
}

int64_t qovzsndx(const QOVChar* t, int64_t n, const QOVChar* p, int64_t pn) {
    // Tested before the text is looked at, so an empty pattern is found at 0 even in a null text.
    if (pn == 0 || (p == nullptr && pn < 0)) return 0;
    if (p == nullptr) return -1;
    // A negative pn asks for the length up to the pattern's NUL.
    if (pn < 0) { pn = 0; while (p[pn] != 0) ++pn; if (pn == 0) return 0; }
    if (t == nullptr || n <= 0 || pn > n) return -1;
    for (int64_t i = 0; i + pn <= n; ++i)
        if (t[i] == p[0] && std::memcmp(t + i, p, static_cast<size_t>(pn) * sizeof(QOVChar)) == 0) return i;
    return -1;
}

int64_t qovzspos(const QOVChar* t, int64_t n, QOVChar ch) {
    if (t == nullptr) return -1;
    for (int64_t i = 0; i < n; ++i)
        if (t[i] == ch) return i;
    return -1;
}

int64_t qovzsnot(const QOVChar* t, int64_t n, QOVChar ch) {
    // A null or empty text gives 0, not -1; -1 is kept for a text that consists of ch throughout.
    if (t == nullptr || n <= 0) return 0;
    for (int64_t i = 0; i < n; ++i)
        if (t[i] != ch) return i;
    return -1;
}

int64_t qovzstrp(const QOVChar* t, int64_t n) {
    while (n > 0 && t[n - 1] == kBlank) --n;
    return n < 0 ? 0 : n;
}

namespace {

bool isUnicodeBlank(uint32_t c) {
    // U+200B, the zero width space, lies just outside the range and is not stripped.
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

int64_t qovzsStripBlanks(const QOVChar* t, int64_t n, int32_t mode) {
    if (mode == QOVZS_STRIP_BLANK) return qovzstrp(t, n);
    while (n > 0) {
        uint32_t c = cp(t[n - 1]);
        if (!(mode == QOVZS_STRIP_UNICODE ? isUnicodeBlank(c) : qovnlsisspace(c) != 0)) break;
        --n;
    }
    return n < 0 ? 0 : n;
}

int32_t qovzsCompare(const QOVChar* l, int64_t ln, const QOVChar* r, int64_t rn) {
    // The result is 1 for equal and 0 for different, the reverse of memcmp. Trailing blanks count,
    // since lengths must match.
    if (ln != rn) return 0;
    if (ln <= 0) return 1;
    return std::memcmp(l, r, static_cast<size_t>(ln) * sizeof(QOVChar)) == 0 ? 1 : 0;
}

int32_t qovzsCompareNorm(const QOVChar* l, int64_t ln, const QOVChar* r, int64_t rn) {
    if (ln != rn) return 0;
    QOVLangService* ls = qovnlsService();
    for (int64_t i = 0; i < ln; ++i)
        if (l[i] != r[i] && lowerOf(ls, cp(l[i])) != lowerOf(ls, cp(r[i]))) return 0;
    return 1;
}

int32_t qovzseqn(const QOVChar* l, int64_t ln, const QOVChar* r, int64_t rn) {
    if (ln != rn) return 0;
    // Folds with the built-in tables alone, so the result is the same with or without a language
    // service.
    for (int64_t i = 0; i < ln; ++i)
        if (l[i] != r[i] && qovzsLowerBuiltin(cp(l[i])) != qovzsLowerBuiltin(cp(r[i]))) return 0;
    return 1;
}

int32_t qovzsncmp(const QOVChar* l, int64_t ln, const QOVChar* r, int64_t rn) {
    if (ln < 0) ln = 0;
    if (rn < 0) rn = 0;
    const int64_t common = ln < rn ? ln : rn;
    // Remembers the first difference, which counts if it turns out to be one of case alone. "Ab"
    // against "aB" gives -1, as 'A' is below 'a'; "Ab" against "aC" gives -2, as 'b' and 'c'
    // differ beyond case.
    int32_t provisional = 0;
    for (int64_t i = 0; i < common; ++i) {
        uint32_t a = cp(l[i]), b = cp(r[i]);
        if (a == b) continue;
        if (provisional == 0) provisional = a < b ? -1 : 1;
        uint32_t la = qovzsLowerBuiltin(a), lb = qovzsLowerBuiltin(b);
        if (la < lb) return -2;
        if (la > lb) return 2;
    }
    // The shorter text counts as padded with blanks: "ab" equals "ab " but gives -2 against "abc".
    // A non-blank tail outweighs a case difference found earlier.
    for (int64_t i = common; i < rn; ++i)
        if (r[i] != kBlank) return -2;
    for (int64_t i = common; i < ln; ++i)
        if (l[i] != kBlank) return 2;
    return provisional;
}

void qovzstup(QOVChar* t, int64_t n) {
    QOVLangService* ls = qovnlsService();
    // One character is replaced by one character in place, so the length stays the same.
    for (int64_t i = 0; i < n; ++i) t[i] = static_cast<QOVChar>(upperOf(ls, cp(t[i])));
}

void qovzstlo(QOVChar* t, int64_t n) {
    QOVLangService* ls = qovnlsService();
    for (int64_t i = 0; i < n; ++i) t[i] = static_cast<QOVChar>(lowerOf(ls, cp(t[i])));
}

// Gives the last character after mapping, or -1 when n is not positive.
int32_t qovzstmin(QOVChar* t, int64_t n) { return classMap(t, n, qovu9ClassMinBlock, qovu9ClassMinDelta); }
int32_t qovzstmax(QOVChar* t, int64_t n) { return classMap(t, n, qovu9ClassMaxBlock, qovu9ClassMaxDelta); }
