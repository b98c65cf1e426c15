/*
** The language service of the kernel (handle member languageService), built
** on ICU: case mapping and general-category tests of one code point,
** transcoders between the numbered encodings and kernel text, measuring,
** case-folding and collation objects, locale objects and the session
** encoding with its two transcoders. Called by every deliverable's text
** helpers; installed after the settings, which may choose the session
** encoding ("QOVNLS.QEL_SESSION_CEI").
*/
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include "qov/textsvc.h"
#include "kernel_impl.h"

static_assert(sizeof(QOVChar) == 4, "kernel text is UTF-32 in this build");

namespace {

constexpr uint32_t tag4(const char (&s)[5]) {
    return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
           static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
}
constexpr uint32_t kTagService    = tag4("nlsv");
constexpr uint32_t kTagTranscoder = tag4("trcd");
constexpr uint32_t kTagCollator   = tag4("coll");
constexpr uint32_t kTagLocale     = tag4("locl");

/* Case-mapping option: the simple, full-Unicode mapping of one code point. */
constexpr int32_t kCaseSimple = 1;

/* Default collation locale. */
constexpr const char* kDefaultCollationLocale = "en_US";

/* The setting that chooses the session encoding (int64 encoding number). */
constexpr const wchar_t kSessionSetting[] = L"QOVNLS.QEL_SESSION_CEI";

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kKernelConverter = "UTF-32BE";
#else
constexpr const char* kKernelConverter = "UTF-32LE";
#endif

/* One row per encoding number: its ICU converter and its bytes per character. */
struct EncodingRow {
    int32_t     number;      /* QovEncoding */
    const char* converter;   /* ICU converter name */
    int32_t     minBytes;    /* fewest bytes of one character */
    int32_t     maxBytes;    /* most bytes of one character */
    const char* name;        /* name shown in QOVEncodingInfo */
};

const EncodingRow kEncodings[QOV_ENC_COUNT] = {
    {QOV_ENC_KERNEL, kKernelConverter, 4, 4, "kernel UTF-32"},
    {QOV_ENC_UTF8, "UTF-8", 1, 4, "UTF-8"},
    {QOV_ENC_LATIN1, "ISO-8859-1", 1, 1, "ISO-8859-1"},
    {QOV_ENC_WLATIN1, "windows-1252", 1, 1, "windows-1252"},
    {QOV_ENC_ASCII, "US-ASCII", 1, 1, "US-ASCII"},
    {QOV_ENC_UTF16LE, "UTF-16LE", 2, 4, "UTF-16LE"},
    {QOV_ENC_UTF16BE, "UTF-16BE", 2, 4, "UTF-16BE"},
    {QOV_ENC_UTF32LE, "UTF-32LE", 4, 4, "UTF-32LE"},
    {QOV_ENC_UTF32BE, "UTF-32BE", 4, 4, "UTF-32BE"},
    {QOV_ENC_LATIN9, "ISO-8859-15", 1, 1, "ISO-8859-15"},
    {QOV_ENC_LATIN2, "ISO-8859-2", 1, 1, "ISO-8859-2"},
    {QOV_ENC_WLATIN2, "windows-1250", 1, 1, "windows-1250"},
    {QOV_ENC_SJIS, "Shift_JIS", 1, 2, "Shift_JIS"},
    {QOV_ENC_EUCJP, "EUC-JP", 1, 3, "EUC-JP"},
    {QOV_ENC_GB18030, "GB18030", 1, 4, "GB18030"},
    {QOV_ENC_BIG5, "Big5", 1, 2, "Big5"},
    {QOV_ENC_EUCKR, "EUC-KR", 1, 2, "EUC-KR"},
    {QOV_ENC_CP1251, "windows-1251", 1, 1, "windows-1251"},
};

bool validEncoding(int32_t enc) { return enc >= 0 && enc < QOV_ENC_COUNT; }

/*
** General-category masks as callers pass them: Lu Ll Lt Mn Mc Me Nd Nl No Zs
** Zl Zp Cc Cf Cs Co Cn are bits 0..16, Lm Lo Pc Pd Ps Pe Pi Pf Po Sm Sc Sk So
** bits 17..29, and bit 30 the hexadecimal letters. This is not ICU's order,
** so each ICU category is mapped to its bit here, indexed by UCharCategory.
*/
const uint8_t kBitOfCategory[U_CHAR_CATEGORY_COUNT] = {
    16, /* U_UNASSIGNED: Cn */
    0,  /* U_UPPERCASE_LETTER: Lu */
    1,  /* U_LOWERCASE_LETTER: Ll */
    2,  /* U_TITLECASE_LETTER: Lt */
    17, /* U_MODIFIER_LETTER: Lm */
    18, /* U_OTHER_LETTER: Lo */
    3,  /* U_NON_SPACING_MARK: Mn */
    5,  /* U_ENCLOSING_MARK: Me */
    4,  /* U_COMBINING_SPACING_MARK: Mc */
    6,  /* U_DECIMAL_DIGIT_NUMBER: Nd */
    7,  /* U_LETTER_NUMBER: Nl */
    8,  /* U_OTHER_NUMBER: No */
    9,  /* U_SPACE_SEPARATOR: Zs */
    10, /* U_LINE_SEPARATOR: Zl */
    11, /* U_PARAGRAPH_SEPARATOR: Zp */
    12, /* U_CONTROL_CHAR: Cc */
    13, /* U_FORMAT_CHAR: Cf */
    15, /* U_PRIVATE_USE_CHAR: Co */
    14, /* U_SURROGATE: Cs */
    20, /* U_DASH_PUNCTUATION: Pd */
    21, /* U_START_PUNCTUATION: Ps */
    22, /* U_END_PUNCTUATION: Pe */
    19, /* U_CONNECTOR_PUNCTUATION: Pc */
    25, /* U_OTHER_PUNCTUATION: Po */
    26, /* U_MATH_SYMBOL: Sm */
    27, /* U_CURRENCY_SYMBOL: Sc */
    28, /* U_MODIFIER_SYMBOL: Sk */
    29, /* U_OTHER_SYMBOL: So */
    23, /* U_INITIAL_PUNCTUATION: Pi */
    24, /* U_FINAL_PUNCTUATION: Pf */
};
static_assert(U_CHAR_CATEGORY_COUNT == 30 && U_UPPERCASE_LETTER == 1 &&
                  U_PRIVATE_USE_CHAR == 17 && U_FINAL_PUNCTUATION == 29,
              "ICU category numbering as the table above assumes");
constexpr uint32_t kHexLetterBit = 1u << 30;

/* Link of every object the service made, so that uninstall can free the rest. */
struct LangLink {
    LangLink* prev;
    LangLink* next;
    void    (*release)(LangLink* l);   /* frees the object (already unlinked) */
    void*     object;                  /* the object this link belongs to */
};

}  // namespace

/* The module's state; the handle's languageService points at svc. */
struct QovhLang {
    QOVLangService svc;                    /* the record callers see */
    QovhKernel*    k;                      /* owning kernel */
    std::mutex     objectsLock;            /* guards objects */
    LangLink       objects;                /* ring of live objects (sentinel) */
    std::mutex     sessionLock;            /* serialises session-encoding switches */
    int32_t        sessionEncoding;        /* used when there is no default-locale record */
    char           canonical[QOV_ENC_COUNT][64]; /* ICU's own name of each row's converter */
};

namespace {

QovhLang* stateOf(QOVLangService* ls) {
    return ls == nullptr ? nullptr : static_cast<QovhLang*>(ls->host);
}

void linkObject(QovhLang* L, LangLink* l) {
    std::lock_guard guard(L->objectsLock);
    l->next = &L->objects;
    l->prev = L->objects.prev;
    L->objects.prev->next = l;
    L->objects.prev = l;
}

/*
** Unlink l; false when it is not one of L's live objects. The search runs
** from the newest object: short-lived objects (a transcoder pair opened
** for one comparison) are found at once however many objects live.
*/
bool unlinkObject(QovhLang* L, LangLink* l) {
    std::lock_guard guard(L->objectsLock);
    for (LangLink* p = L->objects.prev; p != &L->objects; p = p->prev) {
        if (p == l) {
            p->prev->next = p->next;
            p->next->prev = p->prev;
            return true;
        }
    }
    return false;
}

/* Make o (with owner and link members) one of L's live objects; release frees it. */
template <typename Obj>
void adoptObject(QovhLang* L, Obj* o, void (*release)(LangLink*)) {
    o->owner = L;
    o->link.release = release;
    o->link.object = o;
    linkObject(L, &o->link);
}

/* Destroy the object behind rec (tag checked, still live), as its destroy entry does. */
template <typename Obj, typename Rec>
QovStatus destroyObject(Rec* rec, uint32_t tag, void (*release)(LangLink*)) {
    if (rec == nullptr || rec->tag != tag) return QOV_S_BADARG;
    auto* o = static_cast<Obj*>(rec->host);
    if (!unlinkObject(o->owner, &o->link)) return QOV_S_BADARG;
    release(&o->link);
    return QOV_OK;
}

/* ------------------------------------------------------- Characters */

uint32_t lsToUpper(QOVLangService*, uint32_t ch, int32_t option) {
    if (option != kCaseSimple || ch > 0x10FFFF) return ch;
    return static_cast<uint32_t>(u_toupper(static_cast<UChar32>(ch)));
}

uint32_t lsToLower(QOVLangService*, uint32_t ch, int32_t option) {
    if (option != kCaseSimple || ch > 0x10FFFF) return ch;
    return static_cast<uint32_t>(u_tolower(static_cast<UChar32>(ch)));
}

bool isHexLetter(uint32_t ch) {
    return (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f') ||
           (ch >= 0xFF21 && ch <= 0xFF26) || (ch >= 0xFF41 && ch <= 0xFF46);
}

/* 1 when the general category of ch (or, with bit 30, its being a hex letter) is in mask. */
int32_t lsIsClass(QOVLangService*, uint32_t ch, uint32_t mask) {
    if ((mask & kHexLetterBit) != 0 && isHexLetter(ch)) return 1;
    int8_t cat = ch > 0x10FFFF ? static_cast<int8_t>(U_UNASSIGNED)
                               : u_charType(static_cast<UChar32>(ch));
    if (cat < 0 || cat >= U_CHAR_CATEGORY_COUNT) return 0;
    return (mask >> kBitOfCategory[cat]) & 1u;
}

/*
** Load an extension by wide name through the kernel's loader. The Unicode
** database extension "qovnlsudb" is registered by no one here (ICU holds
** the data), so asking for it gives null and callers keep their own tables.
*/
ExtensionRec* lsLoadExtension(QOVLangService* ls, const QOVChar* name, int64_t len) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || name == nullptr) return nullptr;
    QOVHandle* h = &L->k->h;
    if (h->qovExtensionLoad == nullptr) return nullptr;
    return h->qovExtensionLoad(h, name, len, h->defaultJournal, nullptr);
}

int32_t lsDefaultEncoding(QOVLangService*) { return QOV_ENC_UTF8; }

/* ------------------------------------------------------- Conversion */

/* An ICU converter for enc that stops at the first invalid or unmappable character. */
UConverter* openConverter(int32_t enc) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(kEncodings[enc].converter, &err);
    if (U_FAILURE(err)) return nullptr;
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) {
        ucnv_close(c);
        return nullptr;
    }
    return c;
}

/*
** Convert the whole of src (n bytes) with from into dst (cap bytes) with
** to, through a UTF-16 pivot. *needed receives the bytes the whole output
** takes; bytes of dst past the output are left alone. QOV_S_TOOSMALL when
** dst is too small (dst then holds a prefix), QOV_S_FAILED for input that
** is ill-formed or not representable in the target.
*/
QovStatus runConversion(UConverter* from, UConverter* to, const char* src, int64_t n, char* dst,
                        int64_t cap, int64_t* needed) {
    constexpr int kPivot = 1024;
    constexpr int kScratch = 1024;
    UChar pivot[kPivot];
    char scratch[kScratch];
    static const char kEmpty = 0;
    ucnv_resetToUnicode(from);
    ucnv_resetFromUnicode(to);
    const char* s = n > 0 ? src : &kEmpty;
    const char* sEnd = s + (n > 0 ? n : 0);
    char* t = dst;
    char* tEnd = dst == nullptr ? nullptr : dst + cap;
    bool overflow = dst == nullptr || cap == 0;
    int64_t counted = 0;
    bool srcDone = false;
    while (!srcDone) {
        UErrorCode err = U_ZERO_ERROR;
        UChar* pt = pivot;
        ucnv_toUnicode(from, &pt, pivot + kPivot, &s, sEnd, nullptr, true, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            err = U_ZERO_ERROR;
        } else if (U_FAILURE(err)) {
            return QOV_S_FAILED;
        } else {
            srcDone = true;
        }
        const UChar* ps = pivot;
        for (;;) {
            err = U_ZERO_ERROR;
            if (!overflow) {
                ucnv_fromUnicode(to, &t, tEnd, &ps, pt, nullptr, srcDone, &err);
            } else {
                char* sp = scratch;
                ucnv_fromUnicode(to, &sp, scratch + kScratch, &ps, pt, nullptr, srcDone, &err);
                counted += sp - scratch;
            }
            if (err == U_BUFFER_OVERFLOW_ERROR) {
                overflow = true;
                continue;
            }
            if (U_FAILURE(err)) return QOV_S_FAILED;
            break;
        }
    }
    *needed = (dst == nullptr ? 0 : t - dst) + counted;
    return overflow && *needed > cap ? QOV_S_TOOSMALL : QOV_OK;
}

/* A transcoder as the service hands it out. */
struct Transcoder {
    QOVTranscoder rec;       /* first: what callers see */
    LangLink      link;      /* in the service's list of live objects */
    QovhLang*     owner;     /* the service that made it */
    std::mutex    lock;      /* ICU converters are not shared between threads */
    UConverter*   from;      /* source encoding -> UTF-16 */
    UConverter*   to;        /* UTF-16 -> target encoding */
};

void releaseTranscoder(LangLink* l) {
    auto* t = static_cast<Transcoder*>(l->object);
    ucnv_close(t->from);
    ucnv_close(t->to);
    t->rec.tag = 0;
    delete t;
}

QovStatus trDestroy(QOVTranscoder* rec) { return destroyObject<Transcoder>(rec, kTagTranscoder, releaseTranscoder); }

/*
** Convert srcBytes of src into dst (dstBytes of room); *outBytes gets the
** bytes written, or the bytes needed with QOV_S_TOOSMALL. Ill-formed input
** or a character the target cannot hold gives QOV_S_FAILED (*outBytes 0).
*/
QovStatus trConvert(QOVTranscoder* rec, const void* src, int64_t srcBytes, void* dst,
                    int64_t dstBytes, int64_t* outBytes, int32_t) {
    if (rec == nullptr || rec->tag != kTagTranscoder || srcBytes < 0 || dstBytes < 0 ||
        (src == nullptr && srcBytes > 0) || (dst == nullptr && dstBytes > 0)) {
        return QOV_S_BADARG;
    }
    auto* t = static_cast<Transcoder*>(rec->host);
    int64_t needed = 0;
    QovStatus st;
    {
        std::lock_guard guard(t->lock);
        st = runConversion(t->from, t->to, static_cast<const char*>(src), srcBytes,
                           static_cast<char*>(dst), dstBytes, &needed);
    }
    if (outBytes != nullptr) *outBytes = st == QOV_S_FAILED ? 0 : needed;
    return st;
}

/* A new transcoder fromEnc -> toEnc, or null (bad number, no memory, no converter). */
Transcoder* makeTranscoder(QovhLang* L, int32_t fromEnc, int32_t toEnc) {
    if (!validEncoding(fromEnc) || !validEncoding(toEnc)) return nullptr;
    auto* t = new (std::nothrow) Transcoder{};
    if (t == nullptr) return nullptr;
    t->from = openConverter(fromEnc);
    t->to = openConverter(toEnc);
    if (t->from == nullptr || t->to == nullptr) {
        ucnv_close(t->from);
        ucnv_close(t->to);
        delete t;
        return nullptr;
    }
    t->rec.tag = kTagTranscoder;
    t->rec.fromEncoding = fromEnc;
    t->rec.toEncoding = toEnc;
    t->rec.destroy = trDestroy;
    t->rec.host = t;
    t->rec.convert = trConvert;
    adoptObject(L, t, releaseTranscoder);
    return t;
}

QovStatus lsTranscoderCreate(QOVLangService* ls, int32_t fromEnc, int32_t toEnc,
                             QOVTranscoder** out) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || out == nullptr || !validEncoding(fromEnc) || !validEncoding(toEnc)) {
        return QOV_S_BADARG;
    }
    Transcoder* t = makeTranscoder(L, fromEnc, toEnc);
    *out = t == nullptr ? nullptr : &t->rec;
    return t == nullptr ? QOV_S_NOMEM : QOV_OK;
}

/* Transcoder enc -> kernel text; the two further arguments are 0. Null on failure. */
QOVTranscoder* lsToKernelCreate(QOVLangService* ls, int32_t enc, int32_t, int32_t) {
    QovhLang* L = stateOf(ls);
    Transcoder* t = L == nullptr ? nullptr : makeTranscoder(L, enc, QOV_ENC_KERNEL);
    return t == nullptr ? nullptr : &t->rec;
}

/* Transcoder kernel text -> enc; the two further arguments are 0. Null on failure. */
QOVTranscoder* lsFromKernelCreate(QOVLangService* ls, int32_t enc, int32_t, int32_t) {
    QovhLang* L = stateOf(ls);
    Transcoder* t = L == nullptr ? nullptr : makeTranscoder(L, QOV_ENC_KERNEL, enc);
    return t == nullptr ? nullptr : &t->rec;
}

/*
** Bytes that bytes of text in srcEnc take in dstEnc (*outBytes).
** QOV_S_FAILED for text that cannot be converted.
*/
QovStatus lsMeasure(QOVLangService* ls, int32_t srcEnc, const void* text, int64_t bytes,
                    int32_t dstEnc, int64_t* outBytes) {
    if (stateOf(ls) == nullptr || !validEncoding(srcEnc) || !validEncoding(dstEnc) ||
        outBytes == nullptr || bytes < 0 || (text == nullptr && bytes > 0)) {
        return QOV_S_BADARG;
    }
    UConverter* from = openConverter(srcEnc);
    UConverter* to = openConverter(dstEnc);
    QovStatus st = QOV_S_NOMEM;
    int64_t needed = 0;
    if (from != nullptr && to != nullptr) {
        st = runConversion(from, to, static_cast<const char*>(text), bytes, nullptr, 0, &needed);
        if (st == QOV_S_TOOSMALL) st = QOV_OK;
    }
    ucnv_close(from);
    ucnv_close(to);
    *outBytes = st == QOV_OK ? needed : 0;
    return st;
}

QovStatus lsEncodingInfo(QOVLangService* ls, int32_t enc, QOVEncodingInfo* out) {
    if (stateOf(ls) == nullptr || out == nullptr || !validEncoding(enc)) return QOV_S_BADARG;
    const EncodingRow& r = kEncodings[enc];
    *out = QOVEncodingInfo{r.number, r.minBytes, r.maxBytes, 0, r.name};
    return QOV_OK;
}

/*
** Encoding number of an ICU or IANA name ("utf8", "latin1", "cp1252",
** "Shift_JIS" ...), -1 when unknown. Names are matched through ICU's alias
** table, so every alias of a converter gives the same number. Kernel text
** has no name of its own: "UTF-32LE" is encoding 7.
*/
int32_t lsEncodingByName(QOVLangService* ls, const char* name) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || name == nullptr || name[0] == '\0') return -1;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &err);
    if (U_FAILURE(err)) return -1;
    const char* canon = ucnv_getName(c, &err);
    int32_t found = -1;
    if (U_SUCCESS(err) && canon != nullptr) {
        for (int32_t e = 1; e < QOV_ENC_COUNT && found < 0; ++e) {
            if (L->canonical[e][0] != '\0' && std::strcmp(L->canonical[e], canon) == 0) found = e;
        }
    }
    ucnv_close(c);
    return found;
}

/* ------------------------------------------------------- Collation */

/* A case-folding or collation object. */
struct Collator {
    QOVCollator rec;       /* first: what callers see */
    LangLink    link;      /* in the service's list of live objects */
    QovhLang*   owner;     /* the service that made it */
    UCollator*  ucol;      /* locale order; ICU allows concurrent comparisons */
};

/* Resolve a counted wide text: null is empty, a negative length means NUL-terminated. */
void resolveText(const QOVChar*& t, int64_t& n) {
    if (t == nullptr) n = 0;
    else if (n < 0) n = static_cast<int64_t>(std::wcslen(t));
}

uint32_t foldOf(QOVChar ch) {
    const auto x = static_cast<uint32_t>(ch);
    return x <= 0x10FFFF ? static_cast<uint32_t>(u_foldCase(x, U_FOLD_CASE_DEFAULT)) : x;
}

/* First position of pattern in text, both compared case-folded code point by code point; -1 when none. */
int64_t collFind(QOVCollator*, const QOVChar* text, int64_t len, const QOVChar* pattern, int64_t plen) {
    resolveText(text, len);
    resolveText(pattern, plen);
    for (int64_t at = 0; at + plen <= len; ++at) {
        int64_t i = 0;
        while (i < plen && foldOf(text[at + i]) == foldOf(pattern[i])) ++i;
        if (i == plen) return at;
    }
    return -1;
}

int32_t sign(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

/* Code-point order; with fold, of the case-folded code points. */
int32_t compareCodePoints(const QOVChar* a, int64_t la, const QOVChar* b, int64_t lb, bool fold) {
    int64_t n = la < lb ? la : lb;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t x = static_cast<uint32_t>(a[i]);
        uint32_t y = static_cast<uint32_t>(b[i]);
        if (fold && x <= 0x10FFFF) x = static_cast<uint32_t>(u_foldCase(x, U_FOLD_CASE_DEFAULT));
        if (fold && y <= 0x10FFFF) y = static_cast<uint32_t>(u_foldCase(y, U_FOLD_CASE_DEFAULT));
        if (x != y) return x < y ? -1 : 1;
    }
    return sign(la - lb);
}

/* UTF-32 -> UTF-16 (room for 2n units); invalid code points become U+FFFD. */
int32_t toUtf16(const QOVChar* t, int64_t n, UChar* out) {
    int32_t w = 0;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(t[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c >= 0x10000) {
            out[w++] = static_cast<UChar>(0xD7C0 + (c >> 10));
            out[w++] = static_cast<UChar>(0xDC00 | (c & 0x3FF));
        } else {
            out[w++] = static_cast<UChar>(c);
        }
    }
    return w;
}

/* Locale order of two texts; code-point order when memory for the copies is lacking. */
int32_t compareLocale(UCollator* ucol, const QOVChar* a, int64_t la, const QOVChar* b, int64_t lb) {
    constexpr int64_t kStack = 256;
    constexpr int64_t kMaxChars = INT32_MAX / 2;
    if (ucol == nullptr || la > kMaxChars || lb > kMaxChars) {
        return compareCodePoints(a, la, b, lb, false);
    }
    UChar sa[kStack], sb[kStack];
    UChar* ua = 2 * la <= kStack ? sa : new (std::nothrow) UChar[2 * la];
    UChar* ub = 2 * lb <= kStack ? sb : new (std::nothrow) UChar[2 * lb];
    int32_t r;
    if (ua == nullptr || ub == nullptr) {
        r = compareCodePoints(a, la, b, lb, false);
    } else {
        int32_t na = toUtf16(a, la, ua);
        int32_t nb = toUtf16(b, lb, ub);
        r = static_cast<int32_t>(ucol_strcoll(ucol, ua, na, ub, nb));
    }
    if (ua != sa) delete[] ua;
    if (ub != sb) delete[] ub;
    return r;
}

/*
** Compare two wide texts: QOV_COLL_EXACT code-point order, QOV_COLL_LOCALE
** the object's locale order, QOV_COLL_IGNORECASE the order of the
** case-folded code points. Any other mode compares exactly. <0, 0 or >0.
*/
int32_t collCompare(QOVCollator* rec, const QOVChar* t1, int64_t l1, const QOVChar* t2, int64_t l2,
                    int32_t mode) {
    resolveText(t1, l1);
    resolveText(t2, l2);
    if (mode == QOV_COLL_IGNORECASE) return compareCodePoints(t1, l1, t2, l2, true);
    if (mode == QOV_COLL_LOCALE && rec != nullptr && rec->tag == kTagCollator) {
        return compareLocale(static_cast<Collator*>(rec->host)->ucol, t1, l1, t2, l2);
    }
    return compareCodePoints(t1, l1, t2, l2, false);
}

/* Upper-case text in place with the simple mapping; a negative length means NUL-terminated. */
QovStatus collUpcase(QOVCollator* rec, QOVChar* text, int64_t len, int32_t) {
    if (rec == nullptr || rec->tag != kTagCollator || (text == nullptr && len != 0)) {
        return QOV_S_BADARG;
    }
    if (len < 0) len = static_cast<int64_t>(std::wcslen(text));
    for (int64_t i = 0; i < len; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c <= 0x10FFFF) text[i] = static_cast<QOVChar>(u_toupper(static_cast<UChar32>(c)));
    }
    return QOV_OK;
}

void releaseCollator(LangLink* l) {
    auto* c = static_cast<Collator*>(l->object);
    if (c->ucol != nullptr) ucol_close(c->ucol);
    c->rec.tag = 0;
    delete c;
}

QovStatus collDestroy(QOVCollator* rec) { return destroyObject<Collator>(rec, kTagCollator, releaseCollator); }

/* A collation object for the ICU locale name; QOV_S_FAILED when ICU has none. */
QovStatus makeCollator(QovhLang* L, int32_t enc, const char* locale, QOVCollator** out) {
    auto* c = new (std::nothrow) Collator{};
    if (c == nullptr) return QOV_S_NOMEM;
    UErrorCode err = U_ZERO_ERROR;
    c->ucol = ucol_open(locale, &err);
    if (U_FAILURE(err)) {
        delete c;
        return QOV_S_FAILED;
    }
    c->rec.tag = kTagCollator;
    c->rec.encoding = enc;
    c->rec.host = c;
    c->rec.destroy = collDestroy;
    c->rec.compare = collCompare;
    c->rec.upcase = collUpcase;
    c->rec.find = collFind;
    adoptObject(L, c, releaseCollator);
    *out = &c->rec;
    return QOV_OK;
}

/*
** Narrow copy of a locale name made of ASCII letters, digits and "_-.@=;"
** into out (64 bytes). False for a null, empty, too long or other name.
*/
bool localeNameToNarrow(const QOVChar* name, int64_t len, char (&out)[64]) {
    if (name == nullptr) return false;
    if (len <= 0) len = static_cast<int64_t>(std::wcslen(name));
    if (len <= 0 || len >= 64) return false;
    for (int64_t i = 0; i < len; ++i) {
        QOVChar c = name[i];
        bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                  c == L'_' || c == L'-' || c == L'.' || c == L'@' || c == L'=' || c == L';';
        if (!ok) return false;
        out[i] = static_cast<char>(c);
    }
    out[len] = '\0';
    return true;
}

/* Case-folding object for texts of enc (flags and handle are not used). */
QovStatus lsCaseFoldCreate(QOVLangService* ls, int32_t enc, int32_t, QOVCollator** out,
                           QOVHandle*) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || out == nullptr || !validEncoding(enc)) return QOV_S_BADARG;
    *out = nullptr;
    return makeCollator(L, enc, kDefaultCollationLocale, out);
}

/* Collation object of a locale (null or empty name: "en_US"). */
QovStatus lsCollatorCreate(QOVLangService* ls, const QOVChar* locale, int64_t len,
                           QOVCollator** out) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    char narrow[64];
    if (locale == nullptr || (len <= 0 && locale[0] == 0)) {
        std::strcpy(narrow, kDefaultCollationLocale);
    } else if (!localeNameToNarrow(locale, len, narrow)) {
        return QOV_S_BADARG;
    }
    return makeCollator(L, QOV_ENC_KERNEL, narrow, out);
}

/* ------------------------------------------------------- Locales */

struct Locale {
    QOVLocale rec;       /* first: what callers see */
    LangLink  link;      /* in the service's list of live objects */
    QovhLang* owner;     /* the service that made it */
    QOVChar   name[64];  /* NUL-terminated copy of the name */
};

void releaseLocale(LangLink* l) {
    auto* loc = static_cast<Locale*>(l->object);
    loc->rec.tag = 0;
    delete loc;
}

int32_t lsSessionEncoding(QOVLangService* ls);

/*
** A locale object for a name such as "en_US" or "de_DE.ISO-8859-1"; the
** encoding after the dot must be known, without one the locale takes the
** session encoding. Its owner is the kernel handle.
*/
QovStatus lsLocaleCreate(QOVLangService* ls, const QOVChar* name, int64_t len, QOVLocale** out) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    char narrow[64];
    if (!localeNameToNarrow(name, len, narrow)) return QOV_S_BADARG;
    int32_t enc = lsSessionEncoding(ls);
    if (const char* dot = std::strchr(narrow, '.')) {
        char encName[64];
        size_t n = std::strcspn(dot + 1, "@");
        std::memcpy(encName, dot + 1, n);
        encName[n] = '\0';
        enc = lsEncodingByName(ls, encName);
        if (enc < 0) return QOV_S_BADARG;
    }
    auto* loc = new (std::nothrow) Locale{};
    if (loc == nullptr) return QOV_S_NOMEM;
    size_t n = std::strlen(narrow);
    for (size_t i = 0; i <= n; ++i) loc->name[i] = static_cast<QOVChar>(narrow[i]);
    loc->rec.tag = kTagLocale;
    loc->rec.encoding = enc;
    loc->rec.owner = &L->k->h;
    loc->rec.name = loc->name;
    adoptObject(L, loc, releaseLocale);
    *out = &loc->rec;
    return QOV_OK;
}

/* Destroy a locale made by localeCreate; QOV_S_BADARG for any other locale. */
QovStatus lsLocaleDestroy(QOVLangService* ls, QOVLocale* rec) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || rec == nullptr || rec->tag != kTagLocale || rec->owner != &L->k->h) {
        return QOV_S_BADARG;
    }
    /* The record may be a locale of another module: only ours are in the list. */
    std::lock_guard guard(L->objectsLock);
    for (LangLink* p = L->objects.next; p != &L->objects; p = p->next) {
        if (p->release == releaseLocale && &static_cast<Locale*>(p->object)->rec == rec) {
            p->prev->next = p->next;
            p->next->prev = p->prev;
            releaseLocale(p);
            return QOV_OK;
        }
    }
    return QOV_S_BADARG;
}

/* ------------------------------------------------------- Numbers */

bool blank(char c) { return c == ' ' || c == '\t'; }

/* A locale of this service, or null (the default locale). */
bool knownLocale(QovhLang* L, const QOVLocale* loc) {
    return loc == nullptr || (loc->tag == kTagLocale && loc->owner == &L->k->h);
}

/* The locale's numeric form of text: one number, blanks around it ignored. */
QovStatus lsNumberParse(QOVLangService* ls, QOVLocale* loc, const char* text, int64_t len, double* out) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || out == nullptr || (text == nullptr && len > 0) || len < 0 || !knownLocale(L, loc))
        return QOV_S_BADARG;
    const char* p = text;
    const char* end = text + len;
    while (p < end && blank(*p)) ++p;
    while (end > p && blank(end[-1])) --end;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    /* digits or a point must start the number: no names such as "inf" or "nan" */
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return QOV_S_BADARG;
    double v = 0;
    const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec != std::errc{} || r.ptr != end) return QOV_S_BADARG;
    *out = negative ? -v : v;
    return QOV_OK;
}

/* The locale's numeric form of value in at most width bytes (see kernel.h). */
QovStatus lsNumberFormat(QOVLangService* ls, QOVLocale* loc, double value, int32_t width, int32_t decimals,
                         char* buffer, int64_t* outLen) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || buffer == nullptr || outLen == nullptr || width <= 0 || !knownLocale(L, loc) ||
        std::isnan(value))
        return QOV_S_BADARG;
    char work[400];
    std::to_chars_result r{};
    if (decimals < 0) {
        r = std::to_chars(work, work + sizeof work, value, std::chars_format::general, -decimals);
    } else {
        r = std::to_chars(work, work + sizeof work, value, std::chars_format::fixed, decimals);
        /* the E form with as many digits as fit when the fixed one does not */
        for (int32_t digits = 16; (r.ec != std::errc{} || r.ptr - work > width) && digits >= 0; --digits)
            r = std::to_chars(work, work + sizeof work, value, std::chars_format::scientific, digits);
    }
    if (r.ec != std::errc{} || r.ptr - work > width) return QOV_S_BADARG;
    const int64_t n = r.ptr - work;
    for (int64_t i = 0; i < n; ++i) buffer[i] = work[i] == 'e' ? 'E' : work[i];
    *outLen = n;
    return QOV_OK;
}

/* ------------------------------------------------------- Session encoding */

int32_t lsSessionEncoding(QOVLangService* ls) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr) return QOV_ENC_UTF8;
    QOVDefaultLocale* dl = L->k->h.defaultLocale;
    return dl != nullptr ? dl->sessionEncoding : L->sessionEncoding;
}

/*
** Make enc the session encoding: new transcoders in both directions go into
** the default-locale record and the setting "QOVNLS.QEL_SESSION_CEI" is
** written (int64, session mode). The transcoders replaced stay valid until
** the kernel ends, since other threads may still be converting with them.
** On failure nothing changes.
*/
QovStatus lsSetSessionEncoding(QOVLangService* ls, int32_t enc) {
    QovhLang* L = stateOf(ls);
    if (L == nullptr || !validEncoding(enc) || enc == QOV_ENC_KERNEL) return QOV_S_BADARG;
    std::lock_guard guard(L->sessionLock);
    QOVHandle* h = &L->k->h;
    QOVDefaultLocale* dl = h->defaultLocale;
    if (dl != nullptr) {
        if (dl->sessionEncoding == enc && dl->sessToKernel != nullptr && dl->kernelToSess != nullptr) {
            return QOV_OK;
        }
        Transcoder* in = makeTranscoder(L, enc, QOV_ENC_KERNEL);
        Transcoder* out = makeTranscoder(L, QOV_ENC_KERNEL, enc);
        if (in == nullptr || out == nullptr) {
            if (in != nullptr) trDestroy(&in->rec);
            if (out != nullptr) trDestroy(&out->rec);
            return QOV_S_NOMEM;
        }
        dl->sessToKernel = &in->rec;
        dl->kernelToSess = &out->rec;
        dl->sessionEncoding = enc;
    } else {
        if (L->sessionEncoding == enc) return QOV_OK;
        L->sessionEncoding = enc;
    }
    if (h->qovNameValueSet != nullptr) {
        int64_t v = enc;
        h->qovNameValueSet(h, kSessionSetting, 0, QOV_NV_SESSION, QOV_NV_INT64, &v, sizeof v,
                           nullptr, nullptr);
    }
    return QOV_OK;
}

/* Warn on the default journal. */
void warn(QovhKernel* k, const wchar_t* text) {
    QOVJournal* j = k->h.defaultJournal;
    if (j != nullptr && j->writeLine != nullptr) {
        j->writeLine(j, QOV_LVL_WARN, text, static_cast<int64_t>(std::wcslen(text)));
    }
}

/* The session encoding chosen by the setting, else UTF-8. */
int32_t initialSessionEncoding(QovhKernel* k) {
    QOVHandle* h = &k->h;
    if (h->qovNameValueGet == nullptr) return QOV_ENC_UTF8;
    int64_t v = 0;
    int64_t size = sizeof v;
    QovStatus st = h->qovNameValueGet(h, kSessionSetting, 0, QOV_NV_INT64, &v, &size);
    if (st == QOV_S_NOTSET) return QOV_ENC_UTF8;
    if (st != QOV_OK || !validEncoding(static_cast<int32_t>(v)) || v != static_cast<int32_t>(v) ||
        v == QOV_ENC_KERNEL) {
        warn(k, L"QOVNLS.QEL_SESSION_CEI is not an encoding number; the session encoding is UTF-8");
        return QOV_ENC_UTF8;
    }
    return static_cast<int32_t>(v);
}

void freeState(QovhLang* L) {
    LangLink* p = L->objects.next;
    while (p != &L->objects) {
        LangLink* next = p->next;
        p->release(p);
        p = next;
    }
    delete L;
}

}  // namespace

/* ------------------------------------------------------------ Installer */

QovStatus qovh_lang_install(QovhKernel* k) {
    if (k->cfg.noLanguageService) return QOV_OK;
    auto* L = new (std::nothrow) QovhLang{};
    if (L == nullptr) return QOV_S_NOMEM;
    L->k = k;
    L->objects.next = L->objects.prev = &L->objects;
    for (int32_t e = 0; e < QOV_ENC_COUNT; ++e) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(kEncodings[e].converter, &err);
        const char* canon = U_SUCCESS(err) ? ucnv_getName(c, &err) : nullptr;
        if (U_SUCCESS(err) && canon != nullptr && std::strlen(canon) < sizeof L->canonical[e]) {
            std::strcpy(L->canonical[e], canon);
        }
        ucnv_close(c);
    }
    QOVLangService& s = L->svc;
    s.tag = kTagService;
    s.host = L;
    s.toUpper = lsToUpper;
    s.toLower = lsToLower;
    s.isClass = lsIsClass;
    s.loadExtension = lsLoadExtension;
    s.defaultEncoding = lsDefaultEncoding;
    s.measure = lsMeasure;
    s.caseFoldCreate = lsCaseFoldCreate;
    s.collatorCreate = lsCollatorCreate;
    s.encodingInfo = lsEncodingInfo;
    s.localeCreate = lsLocaleCreate;
    s.localeDestroy = lsLocaleDestroy;
    s.numberParse = lsNumberParse;
    s.numberFormat = lsNumberFormat;
    s.encodingByName = lsEncodingByName;
    s.transcoderCreate = lsTranscoderCreate;
    s.toKernelCreate = lsToKernelCreate;
    s.fromKernelCreate = lsFromKernelCreate;
    s.sessionEncoding = lsSessionEncoding;
    s.textService = [](QOVLangService*, QOVJournal*, const void*) { return qovh_text_service(); };
    s.normalizer = [](QOVLangService*) { return qovh_normalizer(); };
    s.setSessionEncoding = lsSetSessionEncoding;
    k->lang = L;

    int32_t enc = initialSessionEncoding(k);
    L->sessionEncoding = enc;
    if (QOVDefaultLocale* dl = k->h.defaultLocale) {
        Transcoder* in = makeTranscoder(L, enc, QOV_ENC_KERNEL);
        Transcoder* out = makeTranscoder(L, QOV_ENC_KERNEL, enc);
        if (in == nullptr || out == nullptr) {
            k->lang = nullptr;
            freeState(L);
            return QOV_S_NOMEM;
        }
        dl->sessionEncoding = enc;
        dl->sessToKernel = &in->rec;
        dl->kernelToSess = &out->rec;
    }
    k->h.languageService = &L->svc;
    return QOV_OK;
}

void qovh_lang_uninstall(QovhKernel* k) {
    QovhLang* L = k->lang;
    if (L == nullptr) return;
    if (QOVDefaultLocale* dl = k->h.defaultLocale) {
        dl->sessToKernel = nullptr;
        dl->kernelToSess = nullptr;
    }
    k->h.languageService = nullptr;
    k->lang = nullptr;
    freeState(L);
}
