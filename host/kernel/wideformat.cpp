/*
** The kernel's wide formatter: printf over QOVChar formats, the five
** formatting operations of the handle (capture, formatBuff, render,
** renderFmt, statusBuff), the default-locale record and the registry of
** message catalogues. Journals call qovh_vformat for every line; the status
** texts (status_text.cpp) call the typed form for catalogue messages.
*/
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <mutex>
#include <new>

#include "kernel_impl.h"

/* Typed form used by the status texts; see the contract below. */
QovStatus qovh_vformat_typed(QovhKernel* k, const QOVChar* fmt, int64_t fmtLen,
                             const char* types, QOVChar* buf, int64_t cap,
                             int64_t* outLen, va_list ap);
QovStatus qovh_vformat_counted(QovhKernel* k, const QOVChar* fmt, int64_t fmtLen, const char* types, int32_t count,
                               QOVChar* buf, int64_t cap, int64_t* outLen, va_list ap);
ExtensionRec* qovh_format_catalogue(QovhKernel* k, int32_t group);

/* ------------------------------------------------------- Module state */

namespace {

constexpr int kCatalogueSlots = 16;       /* message groups that can be registered */
constexpr uint32_t kTagLocale = 0x6c636f6cu; /* bytes "locl" */

/* One registered message catalogue. */
struct CatalogueSlot {
    std::atomic<int32_t>       group;   /* message group; -1 = free slot */
    std::atomic<ExtensionRec*> rec;     /* catalogue record; null = unregistered */
};

}  // namespace

struct QovhFormat {
    QOVLocale        locale;            /* the default locale L"en_US", owned by the handle */
    QOVDefaultLocale defaultLocale;     /* the record h.defaultLocale points at */
    std::mutex       registerLock;      /* serialises registrations; lookups take no lock */
    CatalogueSlot    catalogues[kCatalogueSlots]; /* registered catalogues by group */
};

/* ------------------------------------------------------- Output buffer */

namespace {

/*
** Output of one formatting call. Characters beyond the room are counted but
** not stored, so len is always the length of the full text.
*/
struct Out {
    QOVChar* buf;    /* destination (may be null when room is 0) */
    int64_t  room;   /* characters that may be stored, the terminator excluded */
    int64_t  len;    /* characters produced so far */
};

inline void put(Out* o, QOVChar c) {
    if (o->len < o->room) o->buf[o->len] = c;
    o->len++;
}

/* n copies of c. Large counts cost only the part that is stored. */
void putRepeat(Out* o, QOVChar c, int64_t n) {
    if (n <= 0) return;
    int64_t store = o->room - o->len;
    if (store > n) store = n;
    for (int64_t i = 0; i < store; ++i) o->buf[o->len + i] = c;
    o->len += n;
}

void putNarrow(Out* o, const char* s, int64_t n) {
    for (int64_t i = 0; i < n; ++i) put(o, static_cast<unsigned char>(s[i]));
}

/* ------------------------------------------------------- Arguments */

/* Kind of one fetched argument. */
enum ArgKind : int {
    ARG_NONE = 0, /* no argument left (typed mode, or past the caller's count) */
    ARG_INT,      /* integer, in v.i */
    ARG_DOUBLE,   /* double, in v.d */
    ARG_NTEXT,    /* narrow text, in v.p */
    ARG_WTEXT,    /* wide text, in v.p */
    ARG_PTR,      /* pointer value, in v.p */
};

/* What a directive asks for. */
enum Want : int {
    WANT_I32,       /* int */
    WANT_U32,       /* unsigned int */
    WANT_I64,       /* long long */
    WANT_U64,       /* unsigned long long */
    WANT_DOUBLE,
    WANT_NTEXT,
    WANT_WTEXT,
    WANT_PTR,
};

struct Arg {
    ArgKind kind;
    int64_t i;
    double  d;
    const void* p;
};

/*
** The argument list and, in typed mode, the argument-type letters of a
** catalogue message (i 32-bit, m and f 64-bit, d double, h and H narrow
** text, s and S wide text, '*' a marker that takes no argument). In typed
** mode the letters decide how each argument is read, so a directive that
** disagrees with its letter can never make the formatter read a pointer
** where an integer was passed.
*/
struct Args {
    va_list     ap;
    const char* types;   /* null: untyped, the directives decide */
    int32_t left;        /* arguments the caller passed and not yet read; -1: not known */
};

Arg fetch(Args* a, Want want) {
    Arg v{ARG_NONE, 0, 0.0, nullptr};
    if (a->left == 0) return v; /* never read an argument that was not passed */
    if (a->left > 0) a->left--;
    if (a->types == nullptr) {
        switch (want) {
        case WANT_I32: v.kind = ARG_INT; v.i = va_arg(a->ap, int); break;
        case WANT_U32: v.kind = ARG_INT; v.i = va_arg(a->ap, unsigned int); break;
        case WANT_I64: v.kind = ARG_INT; v.i = va_arg(a->ap, long long); break;
        case WANT_U64:
            v.kind = ARG_INT;
            v.i = static_cast<int64_t>(va_arg(a->ap, unsigned long long));
            break;
        case WANT_DOUBLE: v.kind = ARG_DOUBLE; v.d = va_arg(a->ap, double); break;
        case WANT_NTEXT: v.kind = ARG_NTEXT; v.p = va_arg(a->ap, const char*); break;
        case WANT_WTEXT: v.kind = ARG_WTEXT; v.p = va_arg(a->ap, const QOVChar*); break;
        case WANT_PTR: v.kind = ARG_PTR; v.p = va_arg(a->ap, const void*); break;
        }
        return v;
    }
    while (*a->types == '*') a->types++;
    char letter = *a->types;
    if (letter == '\0') return v;
    a->types++;
    switch (letter) {
    case 'i': v.kind = ARG_INT; v.i = va_arg(a->ap, int); break;
    case 'm':
    case 'f': v.kind = ARG_INT; v.i = va_arg(a->ap, long long); break;
    case 'd': v.kind = ARG_DOUBLE; v.d = va_arg(a->ap, double); break;
    case 'h':
    case 'H': v.kind = ARG_NTEXT; v.p = va_arg(a->ap, const char*); break;
    case 's':
    case 'S': v.kind = ARG_WTEXT; v.p = va_arg(a->ap, const QOVChar*); break;
    default:  /* an unknown letter: stop reading arguments */
        a->types--;
        while (*a->types != '\0') a->types++;
        break;
    }
    return v;
}

/* True when a fetched argument can serve the directive that asked for it. */
bool fits(const Arg& v, Want want) {
    switch (want) {
    case WANT_I32: case WANT_U32: case WANT_I64: case WANT_U64:
        return v.kind == ARG_INT;
    case WANT_DOUBLE: return v.kind == ARG_DOUBLE;
    case WANT_NTEXT: case WANT_WTEXT: return v.kind == ARG_NTEXT || v.kind == ARG_WTEXT;
    case WANT_PTR: return v.kind == ARG_PTR || v.kind == ARG_INT;
    }
    return false;
}

/* ------------------------------------------------------- Directives */

/* Flags of one directive. */
constexpr unsigned F_LEFT  = 1;   /* '-' */
constexpr unsigned F_ZERO  = 2;   /* '0' */
constexpr unsigned F_PLUS  = 4;   /* '+' */
constexpr unsigned F_SPACE = 8;   /* ' ' */
constexpr unsigned F_ALT   = 16;  /* '#' */

/* Length modifiers. */
enum Len : int { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL };

struct Spec {
    unsigned flags;   /* F_* */
    int64_t  width;   /* minimum characters; 0 = none */
    int64_t  prec;    /* precision; -1 = none */
    Len      len;     /* length modifier */
};

/* Padding before (right-justified) or after (left-justified) a field of n characters. */
inline int64_t padOf(const Spec& s, int64_t n) { return s.width > n ? s.width - n : 0; }

/* Length in bytes of the UTF-8 sequence led by b, 0 when b cannot lead one. */
inline int utf8Lead(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

/*
** Decode one character of a narrow text of at most n bytes at s. Narrow
** texts are UTF-8 (the session encoding); a byte that does not start a
** valid sequence stands for itself, so any byte string prints. Returns the
** bytes used (at least 1).
*/
int decodeNarrow(const unsigned char* s, int64_t n, uint32_t* cp) {
    int need = utf8Lead(s[0]);
    if (need <= 1 || need > n) {
        *cp = s[0];
        return 1;
    }
    uint32_t c = s[0] & (0xFFu >> (need + 1));
    for (int i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *cp = s[0];
            return 1;
        }
        c = (c << 6) | (s[i] & 0x3Fu);
    }
    if ((need == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (need == 4 && (c < 0x10000 || c > 0x10FFFF))) {
        *cp = s[0];
        return 1;
    }
    *cp = c;
    return need;
}

/* Bytes of a narrow text to print: up to the NUL, and at most prec when given. */
int64_t narrowExtent(const char* s, int64_t prec) {
    if (prec < 0) return static_cast<int64_t>(std::strlen(s));
    const void* z = std::memchr(s, 0, static_cast<size_t>(prec));
    return z ? static_cast<const char*>(z) - s : prec;
}

int64_t wideExtent(const QOVChar* s, int64_t prec) {
    int64_t n = 0;
    if (prec < 0) {
        while (s[n] != 0) ++n;
    } else {
        while (n < prec && s[n] != 0) ++n;
    }
    return n;
}

/*
** A text directive. A precision is a character count: a counted text needs
** no terminator and at most prec characters are read (a NUL before that
** ends it). A null text prints "(null)".
*/
void emitText(Out* o, const Spec& s, const Arg& v) {
    static const QOVChar kNull[] = L"(null)";
    if (v.p == nullptr) {
        int64_t n = 6;
        if (s.prec >= 0 && s.prec < n) n = s.prec;
        int64_t pad = padOf(s, n);
        if (!(s.flags & F_LEFT)) putRepeat(o, L' ', pad);
        for (int64_t i = 0; i < n; ++i) put(o, kNull[i]);
        if (s.flags & F_LEFT) putRepeat(o, L' ', pad);
        return;
    }
    if (v.kind == ARG_WTEXT) {
        const QOVChar* t = static_cast<const QOVChar*>(v.p);
        int64_t n = wideExtent(t, s.prec);
        int64_t pad = padOf(s, n);
        if (!(s.flags & F_LEFT)) putRepeat(o, L' ', pad);
        int64_t store = o->room - o->len;
        if (store > n) store = n;
        if (store > 0) std::memcpy(o->buf + o->len, t, static_cast<size_t>(store) * sizeof(QOVChar));
        o->len += n;
        if (s.flags & F_LEFT) putRepeat(o, L' ', pad);
        return;
    }
    const unsigned char* t = static_cast<const unsigned char*>(v.p);
    int64_t bytes = narrowExtent(static_cast<const char*>(v.p), s.prec);
    int64_t chars = 0;
    bool ascii = true;
    for (int64_t i = 0; i < bytes; ++i) {
        if (t[i] >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        chars = bytes;
    } else {
        uint32_t cp;
        for (int64_t i = 0; i < bytes; ++chars) i += decodeNarrow(t + i, bytes - i, &cp);
    }
    int64_t pad = padOf(s, chars);
    if (!(s.flags & F_LEFT)) putRepeat(o, L' ', pad);
    if (ascii) {
        putNarrow(o, static_cast<const char*>(v.p), bytes);
    } else {
        uint32_t cp;
        for (int64_t i = 0; i < bytes;) {
            i += decodeNarrow(t + i, bytes - i, &cp);
            put(o, static_cast<QOVChar>(cp));
        }
    }
    if (s.flags & F_LEFT) putRepeat(o, L' ', pad);
}

/* One character (%c wide, %hc narrow byte). */
void emitChar(Out* o, const Spec& s, QOVChar c) {
    int64_t pad = padOf(s, 1);
    if (!(s.flags & F_LEFT)) putRepeat(o, L' ', pad);
    put(o, c);
    if (s.flags & F_LEFT) putRepeat(o, L' ', pad);
}

/*
** An integer directive. conv is d, i, u, x, X or o; value holds the number
** already cut to the directive's size (signed for d and i).
*/
void emitInt(Out* o, const Spec& s, char conv, int64_t value) {
    char digits[32];
    int nd = 0;
    bool neg = false;
    uint64_t u;
    if (conv == 'd' || conv == 'i') {
        neg = value < 0;
        u = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
        u = static_cast<uint64_t>(value);
    }
    const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned base = (conv == 'x' || conv == 'X') ? 16 : conv == 'o' ? 8 : 10;
    while (u != 0) {
        digits[nd++] = set[u % base];
        u /= base;
    }
    /* digits holds the number backwards; nd == 0 for the value 0 */
    int64_t minDigits = s.prec >= 0 ? s.prec : 1;
    bool nonzero = nd > 0;
    int64_t zeros = minDigits > nd ? minDigits - nd : 0;
    if (conv == 'o' && (s.flags & F_ALT) && zeros == 0) zeros = 1;   /* "%#o": a leading 0 */
    char prefix[2];
    int np = 0;
    if (neg) prefix[np++] = '-';
    else if ((conv == 'd' || conv == 'i') && (s.flags & F_PLUS)) prefix[np++] = '+';
    else if ((conv == 'd' || conv == 'i') && (s.flags & F_SPACE)) prefix[np++] = ' ';
    if ((conv == 'x' || conv == 'X') && (s.flags & F_ALT) && nonzero) {
        prefix[0] = '0';
        prefix[1] = conv;
        np = 2;
    }
    int64_t body = np + zeros + nd;
    int64_t pad = padOf(s, body);
    if ((s.flags & F_ZERO) && !(s.flags & F_LEFT) && s.prec < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!(s.flags & F_LEFT)) putRepeat(o, L' ', pad);
    putNarrow(o, prefix, np);
    putRepeat(o, L'0', zeros);
    for (int i = nd - 1; i >= 0; --i) put(o, static_cast<unsigned char>(digits[i]));
    if (s.flags & F_LEFT) putRepeat(o, L' ', pad);
}

/* The "C" locale, so numbers never take a comma for the decimal point. */
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

/*
** Digits a double can need after the point: its exact decimal expansion
** ends within 1074 places, so any further digit of a larger precision is 0.
*/
constexpr int kMaxDoublePrec = 1100;

/*
** A floating-point directive (f F e E g G a A). The number is formatted in
** the "C" locale on a narrow scratch, then widened; the width is applied
** here, so a wide field costs nothing extra. A precision above
** kMaxDoublePrec is formatted at that precision and the remaining digits,
** all 0, are added here, so no precision needs a larger scratch.
*/
void emitDouble(Out* o, const Spec& s, char conv, double value) {
    char nf[12];
    int n = 0;
    nf[n++] = '%';
    if (s.flags & F_PLUS) nf[n++] = '+';
    if (s.flags & F_SPACE) nf[n++] = ' ';
    if (s.flags & F_ALT) nf[n++] = '#';
    bool hasPrec = s.prec >= 0 || (conv != 'a' && conv != 'A');   /* "%a" alone: exact digits */
    if (hasPrec) {
        nf[n++] = '.';
        nf[n++] = '*';
    }
    nf[n++] = conv;
    nf[n] = '\0';
    int64_t want = s.prec < 0 ? 6 : s.prec;
    int prec = want > kMaxDoublePrec ? kMaxDoublePrec : static_cast<int>(want);
    int64_t extra = want - prec;   /* zeros still to add */

    char text[kMaxDoublePrec + 400];   /* sign, 309 integer digits, point, digits, exponent */
    locale_t c = cLocale();
    locale_t old = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    int len = hasPrec ? std::snprintf(text, sizeof text, nf, prec, value)
                      : std::snprintf(text, sizeof text, nf, value);
    if (c) uselocale(old);
    if (len < 0) len = 0;
    if (len >= static_cast<int>(sizeof text)) len = static_cast<int>(sizeof text) - 1;

    bool finite = value - value == 0.0;
    bool stripsZeros = (conv == 'g' || conv == 'G') && !(s.flags & F_ALT);
    if (!finite || stripsZeros) extra = 0;
    int at = len;   /* where the extra zeros go: before the exponent, else at the end */
    for (int i = 0; i < len; ++i) {
        if (text[i] == 'e' || text[i] == 'E' || ((conv == 'a' || conv == 'A') && (text[i] == 'p' || text[i] == 'P'))) {
            at = i;
            break;
        }
    }

    int64_t pad = padOf(s, len + extra);
    int lead = 0;   /* sign and "0x" that zero padding goes after */
    bool zeroPad = (s.flags & F_ZERO) && !(s.flags & F_LEFT) && finite;
    if (zeroPad) {
        if (len > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) lead = 1;
        if ((conv == 'a' || conv == 'A') && len >= lead + 2 && text[lead] == '0') lead += 2;
    } else if (!(s.flags & F_LEFT)) {
        putRepeat(o, L' ', pad);
    }
    putNarrow(o, text, lead);
    if (zeroPad) putRepeat(o, L'0', pad);
    putNarrow(o, text + lead, at - lead);
    putRepeat(o, L'0', extra);
    putNarrow(o, text + at, len - at);
    if (s.flags & F_LEFT) putRepeat(o, L' ', pad);
}

/* The pointer directive: 0x and lowercase hex digits. */
void emitPointer(Out* o, const Spec& s, const void* p) {
    Spec hs = s;
    hs.flags = (s.flags & F_LEFT) | F_ALT;
    hs.prec = -1;
    if (p == nullptr) {
        static const char kZero[] = "0x0";
        int64_t pad = padOf(s, 3);
        if (!(s.flags & F_LEFT)) putRepeat(o, L' ', pad);
        putNarrow(o, kZero, 3);
        if (s.flags & F_LEFT) putRepeat(o, L' ', pad);
        return;
    }
    emitInt(o, hs, 'x', static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)));
}

/* Severity prefixes of %1z, %2z, %3z. */
const char* severityPrefix(int64_t width) {
    switch (width) {
    case 1: return "ERROR: ";
    case 2: return "WARNING: ";
    case 3: return "NOTE: ";
    }
    return nullptr;
}

/* Copy a directive as it stands, from its '%' to its end. */
inline void emitVerbatim(Out* o, const QOVChar* from, const QOVChar* to) {
    for (const QOVChar* q = from; q < to; ++q) put(o, *q);
}

/* Read a decimal count; saturates far above any real width. */
int64_t readCount(const QOVChar** pp, const QOVChar* end) {
    int64_t v = 0;
    const QOVChar* p = *pp;
    while (p < end && *p >= L'0' && *p <= L'9') {
        if (v < (int64_t{1} << 40)) v = v * 10 + (*p - L'0');
        ++p;
    }
    *pp = p;
    return v;
}

/* An integer argument cut to int (unless wide64), then to short (h) or char (hh), in W*'s signedness. */
template <typename W32, typename W16, typename W8>
int64_t narrowed(int64_t x, bool wide64, Len len) {
    if (!wide64) x = static_cast<W32>(x);
    if (len == LEN_H) x = static_cast<W16>(x);
    if (len == LEN_HH) x = static_cast<W8>(x);
    return x;
}

/* The formatting loop shared by every entry: the directives of [fmt, end) into o. */
void formatInto(Out* o, const QOVChar* fmt, const QOVChar* end, Args* a) {
    const QOVChar* p = fmt;
    while (p < end) {
        const QOVChar* run = p;
        while (p < end && *p != L'%') ++p;
        if (p > run) {
            int64_t n = p - run;
            int64_t store = o->room - o->len;
            if (store > n) store = n;
            if (store > 0) std::memcpy(o->buf + o->len, run, static_cast<size_t>(store) * sizeof(QOVChar));
            o->len += n;
        }
        if (p >= end) break;
        const QOVChar* start = p++;   /* at '%' */
        if (p < end && *p == L'%') {
            put(o, L'%');
            ++p;
            continue;
        }
        Spec s{0, 0, -1, LEN_NONE};
        bool bad = false;
        for (; p < end; ++p) {
            if (*p == L'-') s.flags |= F_LEFT;
            else if (*p == L'0') s.flags |= F_ZERO;
            else if (*p == L'+') s.flags |= F_PLUS;
            else if (*p == L' ') s.flags |= F_SPACE;
            else if (*p == L'#') s.flags |= F_ALT;
            else break;
        }
        if (p < end && *p == L'*') {
            ++p;
            Arg w = fetch(a, WANT_I32);
            if (w.kind != ARG_INT) {
                bad = true;
            } else if (w.i < 0) {
                s.flags |= F_LEFT;
                s.width = w.i < -(int64_t{1} << 40) ? (int64_t{1} << 40) : -w.i;
            } else {
                s.width = w.i > (int64_t{1} << 40) ? (int64_t{1} << 40) : w.i;
            }
        } else {
            s.width = readCount(&p, end);
        }
        if (p < end && *p == L'.') {
            ++p;
            if (p < end && *p == L'*') {
                ++p;
                Arg w = fetch(a, WANT_I32);
                if (w.kind != ARG_INT) bad = true;
                else s.prec = w.i < 0 ? -1 : (w.i > (int64_t{1} << 40) ? (int64_t{1} << 40) : w.i);
            } else {
                s.prec = readCount(&p, end);
            }
        }
        if (p < end && *p == L'h') {
            ++p;
            s.len = LEN_H;
            if (p < end && *p == L'h') {
                ++p;
                s.len = LEN_HH;
            }
        } else if (p < end && *p == L'l') {
            ++p;
            s.len = LEN_L;
            if (p < end && *p == L'l') {
                ++p;
                s.len = LEN_LL;
            }
        }
        if (p >= end) {   /* the format ends inside a directive */
            emitVerbatim(o, start, end);
            break;
        }
        QOVChar conv = *p++;
        if (bad) {
            emitVerbatim(o, start, p);
            continue;
        }
        bool wide64 = s.len == LEN_L || s.len == LEN_LL;
        switch (conv) {
        case L's':
        case L'S': {
            Arg v = fetch(a, s.len == LEN_H ? WANT_NTEXT : WANT_WTEXT);
            if (!fits(v, WANT_WTEXT)) emitVerbatim(o, start, p);
            else emitText(o, s, v);
            break;
        }
        case L'c':
        case L'C': {
            Arg v = fetch(a, WANT_I32);
            if (!fits(v, WANT_I32)) emitVerbatim(o, start, p);
            else if (s.len == LEN_H) emitChar(o, s, static_cast<unsigned char>(v.i));
            else emitChar(o, s, static_cast<QOVChar>(v.i));
            break;
        }
        case L'd':
        case L'i':
        case L'u':
        case L'x':
        case L'X':
        case L'o': {
            bool sgn = conv == L'd' || conv == L'i';
            Want w = wide64 ? (sgn ? WANT_I64 : WANT_U64) : (sgn ? WANT_I32 : WANT_U32);
            Arg v = fetch(a, w);
            if (!fits(v, w)) {
                emitVerbatim(o, start, p);
                break;
            }
            int64_t x = sgn ? narrowed<int32_t, int16_t, int8_t>(v.i, wide64, s.len)
                            : narrowed<uint32_t, uint16_t, uint8_t>(v.i, wide64, s.len);
            emitInt(o, s, sgn ? 'd' : static_cast<char>(conv), x);
            break;
        }
        case L'f': case L'F': case L'e': case L'E':
        case L'g': case L'G': case L'a': case L'A': {
            Arg v = fetch(a, WANT_DOUBLE);
            if (!fits(v, WANT_DOUBLE)) {
                emitVerbatim(o, start, p);
                break;
            }
            emitDouble(o, s, static_cast<char>(conv), v.d);
            break;
        }
        case L'p': {
            Arg v = fetch(a, WANT_PTR);
            if (!fits(v, WANT_PTR)) emitVerbatim(o, start, p);
            else emitPointer(o, s, v.kind == ARG_PTR ? v.p : reinterpret_cast<const void*>(v.i));
            break;
        }
        case L'z': {
            const char* prefix = severityPrefix(s.width);
            if (prefix == nullptr) emitVerbatim(o, start, p);
            else putNarrow(o, prefix, static_cast<int64_t>(std::strlen(prefix)));
            break;
        }
        default:   /* unknown directive (also %n): printed as it stands, no argument */
            emitVerbatim(o, start, p);
            break;
        }
    }
}

/* Finish a call: terminate, report the length, tell whether it was cut. */
QovStatus finish(Out* o, int64_t cap, int64_t* outLen) {
    if (cap > 0) o->buf[o->len < o->room ? o->len : o->room] = 0;
    if (outLen != nullptr) *outLen = o->len;
    return (cap <= 0 || o->len > o->room) ? QOV_S_TOOSMALL : QOV_OK;
}

/* Shared body of both entries; ap is read through a copy the caller owns. */
QovStatus vformatCommon(const QOVChar* fmt, int64_t fmtLen, const char* types, int32_t count, QOVChar* buf, int64_t cap,
                        int64_t* outLen, va_list ap) {
    if (fmt == nullptr || (cap > 0 && buf == nullptr)) {
        if (outLen != nullptr) *outLen = 0;
        return QOV_S_BADARG;
    }
    const QOVChar* end = fmt + (fmtLen > 0 ? fmtLen : wideExtent(fmt, -1));
    Out o{buf, cap > 0 ? cap - 1 : 0, 0};
    Args a;
    va_copy(a.ap, ap);
    a.types = types;
    a.left = count < 0 ? -1 : count;
    formatInto(&o, fmt, end, &a);
    va_end(a.ap);
    return finish(&o, cap, outLen);
}

}  // namespace

/* ------------------------------------------------------- Formatter entries */

/*
** Format fmt (fmtLen characters; 0 or less: up to its NUL) with the
** arguments into buf of cap characters. The output is NUL-terminated when
** cap > 0; *outLen (may be null) receives the length of the full text
** without the terminator, also when it was cut. Returns 0, QOV_S_TOOSMALL
** when the text was cut (or cap <= 0), QOV_S_BADARG for a null format or a
** null buffer with room. Allocates nothing: every text goes straight into
** buf, numbers through scratch space on the stack.
*/
QovStatus qovh_vformat(QovhKernel* k, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                       int64_t cap, int64_t* outLen, va_list ap) {
    return vformatCommon(fmt, fmtLen, nullptr, -1, buf, cap, outLen, ap);
}

/*
** As qovh_vformat, but when types is not null the arguments are read by
** its letters (the argument types of a catalogue message) rather than by
** the directives; a directive whose letter does not fit it, or for which
** no letter is left, is printed as it stands.
*/
QovStatus qovh_vformat_typed(QovhKernel* k, const QOVChar* fmt, int64_t fmtLen,
                             const char* types, QOVChar* buf, int64_t cap,
                             int64_t* outLen, va_list ap) {
    return vformatCommon(fmt, fmtLen, types, -1, buf, cap, outLen, ap);
}

/* As qovh_vformat_typed, reading at most count arguments (-1: as many as the text asks for). */
QovStatus qovh_vformat_counted(QovhKernel* k, const QOVChar* fmt, int64_t fmtLen, const char* types, int32_t count,
                               QOVChar* buf, int64_t cap, int64_t* outLen, va_list ap) {
    return vformatCommon(fmt, fmtLen, types, count, buf, cap, outLen, ap);
}

/* ------------------------------------------------------- Catalogue registry */

/*
** Register rec as the catalogue of a message group (151 for the system's
** catalogue); a null rec removes the group's catalogue. The record must stay
** valid while it is registered; its GetQOVMessage (word at +80) must be set.
** Registering a group again replaces its record.
*/
extern "C" QovStatus qovh_register_catalogue(QOVHandle* h, int32_t group, ExtensionRec* rec) {
    if (h == nullptr || group < 0) return QOV_S_BADARG;
    QovhFormat* f = qovhK(h)->format;
    if (f == nullptr) return QOV_S_FAILED;
    if (rec != nullptr && qovExtWords(rec)[0] == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> guard(f->registerLock);
    CatalogueSlot* freeSlot = nullptr;
    for (CatalogueSlot& s : f->catalogues) {
        int32_t g = s.group.load(std::memory_order_relaxed);
        if (g == group) {
            s.rec.store(rec, std::memory_order_release);
            return QOV_OK;
        }
        if (g < 0 && freeSlot == nullptr) freeSlot = &s;
    }
    if (rec == nullptr) return QOV_OK;
    if (freeSlot == nullptr) return QOV_S_NOMEM;
    freeSlot->rec.store(rec, std::memory_order_release);
    freeSlot->group.store(group, std::memory_order_release);
    return QOV_OK;
}

/* The catalogue registered for group, or null. Takes no lock. */
ExtensionRec* qovh_format_catalogue(QovhKernel* k, int32_t group) {
    if (k == nullptr || k->format == nullptr) return nullptr;
    for (CatalogueSlot& s : k->format->catalogues) {
        if (s.group.load(std::memory_order_acquire) == group)
            return s.rec.load(std::memory_order_acquire);
    }
    return nullptr;
}

/* ------------------------------------------------------- Handle operations */

namespace {

/* A locale reference is usable when it names no locale or one of this handle. */
bool localeOk(QOVHandle* h, const QOVLocaleRef* ref) {
    return ref == nullptr || ref->locale == nullptr || ref->locale->owner == h;
}

QOVPool* capturePool(QovhKernel* k, const QOVCapture* c) {
    return c->pool != nullptr ? c->pool : k->ownPool;
}

/*
** Format into a capture: the text is allocated from the capture's pool
** (null: the kernel's own) and replaces out->text and out->length; an
** earlier text is not freed (it belongs to the caller).
*/
QovStatus captureInto(QovhKernel* k, QOVCapture* out, const QOVChar* fmt, int64_t fmtLen,
                      va_list ap) {
    if (out == nullptr || fmt == nullptr) return QOV_S_BADARG;
    QOVPool* pool = capturePool(k, out);
    if (pool == nullptr) return QOV_S_FAILED;
    QOVChar local[512];
    int64_t len = 0;
    va_list again;
    va_copy(again, ap);
    QovStatus st = qovh_vformat(k, fmt, fmtLen, local, 512, &len, ap);
    if (st != QOV_OK && st != QOV_S_TOOSMALL) {
        va_end(again);
        return st;
    }
    QOVChar* text = static_cast<QOVChar*>(
        pool->alloc(pool, static_cast<uint64_t>(len + 1) * sizeof(QOVChar), 0));
    if (text == nullptr) {
        va_end(again);
        return QOV_S_NOMEM;
    }
    if (st == QOV_OK) {
        std::memcpy(text, local, static_cast<size_t>(len + 1) * sizeof(QOVChar));
    } else {
        st = qovh_vformat(k, fmt, fmtLen, text, len + 1, &len, again);
        if (st != QOV_OK) {
            va_end(again);
            pool->free(pool, text);
            return st;
        }
    }
    va_end(again);
    out->text = text;
    out->length = len;
    return QOV_OK;
}

/* Format a NUL-terminated format into a capture (see captureInto). */
QovStatus hCapture(QOVHandle* h, QOVCapture* out, const QOVChar* fmt, va_list ap) {
    if (h == nullptr) return QOV_S_BADARG;
    return captureInto(qovhK(h), out, fmt, 0, ap);
}

/*
** Format into a caller's buffer (as qovh_vformat). A locale of another
** handle is QOV_S_BADARG; formatting does not depend on the locale. flags
** is reserved (callers pass 0).
*/
QovStatus hFormatBuff(QOVHandle* h, QOVLocaleRef* ref, const QOVChar* fmt, int64_t fmtLen,
                      QOVChar* buf, int64_t cap, int64_t* outLen, int32_t flags, va_list ap) {
    if (h == nullptr || !localeOk(h, ref)) return QOV_S_BADARG;
    return qovh_vformat(qovhK(h), fmt, fmtLen, buf, cap, outLen, ap);
}

/* Copy in's text into a new text of out's pool. */
QovStatus hRender(QOVHandle* h, QOVLocaleRef* ref, const QOVCapture* in, QOVCapture* out) {
    if (h == nullptr || in == nullptr || out == nullptr || !localeOk(h, ref)) return QOV_S_BADARG;
    if (in->length < 0 || (in->text == nullptr && in->length > 0)) return QOV_S_BADARG;
    QovhKernel* k = qovhK(h);
    QOVPool* pool = capturePool(k, out);
    if (pool == nullptr) return QOV_S_FAILED;
    QOVChar* text = static_cast<QOVChar*>(
        pool->alloc(pool, static_cast<uint64_t>(in->length + 1) * sizeof(QOVChar), 0));
    if (text == nullptr) return QOV_S_NOMEM;
    if (in->length > 0) std::memcpy(text, in->text, static_cast<size_t>(in->length) * sizeof(QOVChar));
    text[in->length] = 0;
    out->text = text;
    out->length = in->length;
    return QOV_OK;
}

/* Format into a capture, as capture, with a format length. */
QovStatus hRenderFmt(QOVHandle* h, QOVLocaleRef* ref, QOVCapture* out, const QOVChar* fmt,
                     int64_t fmtLen, va_list ap) {
    if (h == nullptr || !localeOk(h, ref)) return QOV_S_BADARG;
    return captureInto(qovhK(h), out, fmt, fmtLen, ap);
}

/* The status text of st into a caller's buffer (qovh_vstatus). */
QovStatus hStatusBuff(QOVHandle* h, QOVLocaleRef* ref, QovStatus st, QOVChar* buf, int64_t cap,
                      int64_t* outLen, va_list ap) {
    if (h == nullptr || !localeOk(h, ref)) return QOV_S_BADARG;
    return qovh_vstatus(qovhK(h), st, buf, cap, outLen, ap);
}

}  // namespace

/* ------------------------------------------------------- Install */

/*
** Install the formatting operations and the default-locale record (locale
** L"en_US" owned by the handle, session encoding UTF-8, no transcoders:
** the language service fills them).
*/
QovStatus qovh_format_install(QovhKernel* k) {
    QovhFormat* f = new (std::nothrow) QovhFormat;
    if (f == nullptr) return QOV_S_NOMEM;
    for (CatalogueSlot& s : f->catalogues) {
        s.group.store(-1, std::memory_order_relaxed);
        s.rec.store(nullptr, std::memory_order_relaxed);
    }
    f->locale = QOVLocale{kTagLocale, QOV_ENC_UTF8, &k->h, L"en_US"};
    f->defaultLocale = QOVDefaultLocale{};
    f->defaultLocale.locale = &f->locale;
    f->defaultLocale.sessionEncoding = QOV_ENC_UTF8;
    k->format = f;
    k->h.capture = hCapture;
    k->h.formatBuff = hFormatBuff;
    k->h.render = hRender;
    k->h.renderFmt = hRenderFmt;
    k->h.statusBuff = hStatusBuff;
    k->h.defaultLocale = &f->defaultLocale;
    return QOV_OK;
}

void qovh_format_uninstall(QovhKernel* k) {
    if (k->format == nullptr) return;
    k->h.capture = nullptr;
    k->h.formatBuff = nullptr;
    k->h.render = nullptr;
    k->h.renderFmt = nullptr;
    k->h.statusBuff = nullptr;
    k->h.defaultLocale = nullptr;
    delete k->format;
    k->format = nullptr;
}
