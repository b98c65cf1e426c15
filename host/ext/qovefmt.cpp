/*
** qovefmt, the host's format service over the host's format catalogue:
** services made by the extension, format objects loaded by name and kind,
** each formatting one value through its own call block. Numbers print
** with BEST, F, D and E, dates and times as the catalogue prints them,
** texts with $, $CHAR, $F and $UPCASE; informats read numbers. The ISO
** 8601 date and datetime formats come as objects of their own. Registered
** as a built-in extension; layout in qov/ext/qovefmt.h.
*/
#include "qov/ext/qovefmt.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hostutil.h"

namespace {

// The pointer handed to callers is the address of ops, and the service functions cast it back to
// Service. The service owns the formats on its list, newest first.
struct Service {
    QovefmtService ops;          /* first: the service is its operation table */
    // Null until serviceInit sets it, and serviceLoad refuses to work before that. The locale is
    // borrowed and is not freed with the service.
    QOVLocale*     locale = nullptr;
    QovefmtFormat* formats = nullptr;
};

// An exact comparison is enough because serviceLoad stores names in upper case.
bool is(const QovefmtFormat* f, const char* name) { return std::strcmp(f->name, name) == 0; }

/* The width a call asks for, bounded by its buffer. */
int32_t widthOf(const QovefmtFormat* f) {
    // With no width in the call, a default of 12 and a buffer of 8, the result is 8. It can still
    // be 0 or less when the default is, so formatValue checks it.
    int32_t w = f->call.width > 0 ? f->call.width : f->info.defaultWidth;
    return w < f->call.size ? w : f->call.size;
}

/* text right-aligned in w columns of out (cut to its last w bytes would lose digits: stars instead). */
void right(char* out, int32_t w, const char* text, int32_t n) {
    // Fills exactly w columns and writes no terminator.
    std::memset(out, ' ', static_cast<size_t>(w));
    if (n > w) std::memset(out, '*', static_cast<size_t>(w));
    else std::memcpy(out + w - n, text, static_cast<size_t>(n));
}

/* A %G text with its exponent written short ("1.5E+08" as "1.5E8", "2E-05" as "2E-5"); its length. */
int32_t shortExponent(char* t, int32_t n) {
    // For "1.5E+08", from skips the plus and the zero and the "8" moves up behind the E. For a
    // minus, d steps past the sign first, so the sign stays. The last digit is kept even when it
    // is a zero.
    char* e = std::strchr(t, 'E');
    if (e == nullptr) return n;
    char* d = e + 1;
    char* from = d;
    if (*from == '+') ++from;
    else if (*from == '-') from = ++d;
    while (*from == '0' && from[1] != '\0') ++from;
    std::memmove(d, from, std::strlen(from) + 1);
    return static_cast<int32_t>(std::strlen(t));
}

/* The most precise %G text of v in at most w columns (stars when none fits). */
int32_t best(double v, int32_t w, char* t, size_t cap) {
    // Digits are given up one at a time until the text fits; 17 significant digits are enough to
    // tell any two doubles apart. For 1234.5678 in 6 columns, 6 digits give "1234.57", which is
    // too wide, and 5 give "1234.6".
    for (int32_t p = w < 17 ? w : 17; p >= 1; --p) {
        int32_t n = shortExponent(t, std::snprintf(t, cap, "%.*G", p, v));
        if (n <= w) return n;
    }
    // This form can still fit: 0.0001 in 5 columns is six wide as "0.0001" but five as "1E-04".
    // When the length returned exceeds w, right() prints stars.
    return std::snprintf(t, cap, "%.0E", v);
}

// Handles informats first, then character formats, then numbers, and leaves the other categories
// to the catalogue. For informats and character formats, further1 is the length of the input text.
// outLength is 0 after any failure.
QovStatus formatValue(QovefmtFormat* f) {
    QovefmtCall& c = f->call;
    c.outLength = 0;
    if (c.buffer == nullptr || c.size <= 0 || c.value == nullptr) return QOV_S_BADARG;
    const int32_t w = widthOf(f);
    if (w <= 0) return QOV_S_BADARG;
    if (f->kind == QOVEFMT_INFORMAT) {
        /* an informat reads the text into the double the buffer holds */
        if (f->info.category != XO_FMT_NUM || c.size < 8 || c.further1 < 0) return QOVEFMT_S_CANNOT;
        char t[64];
        int32_t n = c.further1 < w ? c.further1 : w;
        if (n > 63) n = 63;
        // strtod needs a terminator, and the input comes with a length instead, so at most 63
        // bytes are copied and closed.
        std::memcpy(t, c.value, static_cast<size_t>(n));
        t[n] = '\0';
        char* end = nullptr;
        double v = std::strtod(t, &end);
        while (end != nullptr && *end == ' ') ++end;
        // Text of blanks and periods, or of length 0, is a missing value and becomes NaN. This is
        // tested first because strtod finds no number in it and the next test would refuse it.
        // Trailing blanks are allowed, so "12 " reads as 12 while "12x" is a bad argument.
        bool blank = true;
        for (int32_t i = 0; i < n; ++i) blank &= t[i] == ' ' || t[i] == '.';
        if (blank) v = std::nan("");
        else if (end == t || (end != nullptr && *end != '\0')) return QOV_S_BADARG;
        std::memcpy(c.buffer, &v, 8);
        c.outLength = 8;
        return QOV_OK;
    }
    if (f->info.category == XO_FMT_CHAR) {
        if (c.further1 < 0) return QOV_S_BADARG;
        if (!is(f, "$") && !is(f, "$CHAR") && !is(f, "$F") && !is(f, "$UPCASE")) return QOVEFMT_S_CANNOT;
        const auto* text = static_cast<const char*>(c.value);
        // Short text is padded, so outLength is the full width: "ab" in 4 columns gives "ab" and
        // two blanks. Longer text is cut at w.
        std::memset(c.buffer, ' ', static_cast<size_t>(w));
        const int32_t n = c.further1 < w ? c.further1 : w;
        for (int32_t i = 0; i < n; ++i)
            c.buffer[i] = is(f, "$UPCASE") ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : text[i];
        c.outLength = w;
        return QOV_OK;
    }
    double v = 0;
    // Copied bytewise, so the value needs no particular alignment.
    std::memcpy(&v, c.value, 8);
    if (f->info.category == XO_FMT_NUM) {
        char t[400];
        int32_t n = 0;
        // A missing value prints as a single period at the right edge.
        if (std::isnan(v)) n = std::snprintf(t, sizeof t, ".");
        else if (is(f, "BEST")) n = best(v, w, t, sizeof t);
        else if (is(f, "F") || is(f, "D")) {
            // A number too wide for its decimals loses precision before it turns into stars:
            // 12345.678 with 2 decimals in 7 columns is "12345.68", one too wide, so best() gives
            // "12345.7".
            n = std::snprintf(t, sizeof t, "%.*f", c.decimals > 0 ? c.decimals : 0, v);
            if (n > w) n = best(v, w, t, sizeof t);
        } else if (is(f, "E")) {
            // Seven columns go to the sign, the leading digit, the point and a four-character
            // exponent. A width of 12 leaves 5 decimals: 12345.678 prints as "1.23457E+04", with
            // one column over for a sign.
            n = std::snprintf(t, sizeof t, "%.*E", w > 7 ? (w - 7 < 16 ? w - 7 : 16) : 0, v);
        } else {
            return QOVEFMT_S_CANNOT;
        }
        right(c.buffer, w, t, n);
        c.outLength = w;
        return QOV_OK;
    }
    /* dates and times as the catalogue prints them */
    const XoStatus st = xpfs(&f->info, w, v, c.buffer);
    // A format the catalogue does not have is reported apart from other failures, which all become
    // a bad argument.
    if (st == XO_S_NOFORMAT) return QOVEFMT_S_CANNOT;
    if (st != XO_OK) return QOV_S_BADARG;
    c.outLength = w;
    return QOV_OK;
}

QovStatus serviceInit(QovefmtService* s, QOVLocale* locale) {
    if (s == nullptr || locale == nullptr) return QOV_S_BADARG;
    reinterpret_cast<Service*>(s)->locale = locale;
    return QOV_OK;
}

// Finds a format by name in the catalogue and returns an object owned by the service. Any failure
// gives null without a reason, be it a bad name, a service not yet initialised or lack of memory.
QovefmtFormat* serviceLoad(QovefmtService* s, const char32_t* name, int64_t len, QOVLocale* locale, int32_t kind) {
    auto* sv = reinterpret_cast<Service*>(s);
    if (sv == nullptr || name == nullptr || len <= 0 || len > 32 || sv->locale == nullptr ||
        (kind != QOVEFMT_FORMAT && kind != QOVEFMT_INFORMAT))
        return nullptr;
    (void)locale;   /* the catalogue's formats read and print alike in every locale */
    char narrow[33];
    for (int64_t i = 0; i < len; ++i) {
        // Refused before narrowing, since the cast to one byte would otherwise turn a wide
        // character into some other letter.
        if (name[i] > 0x7F) return nullptr;
        narrow[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    narrow[len] = '\0';
    XoFormatInfo info{};
    if (xfrname(narrow, static_cast<int32_t>(len), kind == QOVEFMT_INFORMAT ? 'I' : 'F', &info) != XO_OK) return nullptr;
    auto* f = new (std::nothrow) QovefmtFormat{};
    if (f == nullptr) return nullptr;
    f->format = formatValue;
    f->info = info;
    f->kind = kind;
    std::memcpy(f->name, narrow, static_cast<size_t>(len) + 1);
    f->next = sv->formats;
    sv->formats = f;
    return f;
}

// The pointer is compared with the list before it is used, so a format that is not on this
// service's list gives a bad argument and is not deleted.
QovStatus serviceReleaseFormat(QovefmtService* s, QovefmtFormat* f) {
    auto* sv = reinterpret_cast<Service*>(s);
    if (sv == nullptr || f == nullptr) return QOV_S_BADARG;
    // Variable at points to the link that leads to the current format, so the head of the list is
    // unlinked in the same way as the others.
    for (QovefmtFormat** at = &sv->formats; *at != nullptr; at = &(*at)->next)
        if (*at == f) {
            *at = f->next;
            delete f;
            return QOV_OK;
        }
    return QOV_S_BADARG;
}

// Also deletes the formats still on the list, so handles from serviceLoad or xfrnamet must not be
// used afterwards.
QovStatus serviceRelease(QovefmtService* s) {
    auto* sv = reinterpret_cast<Service*>(s);
    if (sv == nullptr) return QOV_OK;
    while (sv->formats != nullptr) {
        QovefmtFormat* next = sv->formats->next;
        delete sv->formats;
        sv->formats = next;
    }
    delete sv;
    return QOV_OK;
}

// The new service has no locale yet: serviceInit must be called before a load can succeed.
QovefmtService* makeService(QovefmtExt*, QOVJournal*) {
    auto* sv = new (std::nothrow) Service{};
    if (sv == nullptr) return nullptr;
    sv->ops = QovefmtService{serviceInit, serviceLoad, serviceReleaseFormat, serviceRelease};
    return &sv->ops;
}

/* ---- the ISO 8601 formats of createFormat ---- */

enum : int32_t { kIsoDate = 1, kIsoDateTime = 2 };

/* Days since 1960-01-01 to a civil date (proleptic Gregorian). */
void civil(int64_t days, int64_t* y, int64_t* m, int64_t* d) {
    // Moves the origin to 0000-03-01: 3653 days lie between 1960 and 1970, and 719468 between that
    // March and 1970. With years starting in March, the leap day falls at the end. Day 0 gives z =
    // 715815, era 4, year 359 of the era and day 306 of that year, which is 1960-01-01.
    const int64_t z = days - 3653 + 719468;
    // Rounds down for negative z too, which January and February of year 0 need: day -715875 gives
    // z = -60 and must fall in era -1.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0, so 10 and 11 are January and February, which belong to
    // the next calendar year.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

QovStatus isoFormat(QovefmtIsoFormat* f) {
    if (f == nullptr) return QOV_S_BADARG;
    const int32_t width = f->kind == kIsoDate ? 10 : 19;
    // The width must be exactly that of the format, and the output needs room for one character
    // more than the text, though no terminator is written. A request refused here leaves produced
    // unchanged.
    if (f->value == nullptr || f->out == nullptr || f->width != width || f->inputLength != 8 || f->capacity <= width)
        return QOV_S_BADARG;
    f->produced = 0;
    double v = 0;
    std::memcpy(&v, f->value, 8);
    // A missing value succeeds with an empty text.
    if (std::isnan(v)) return QOV_OK;
    /* 0000-01-01 to 9999-12-31 are days -715,875 to 2,936,549 */
    const double perDay = f->kind == kIsoDate ? 1.0 : 86400.0;
    // Checked before the conversion to int64_t, which is undefined for values out of range;
    // infinities stop here as well. The upper bound is exclusive, so a fraction of the last day
    // still passes.
    if (!(v >= -715875.0 * perDay && v < 2936550.0 * perDay)) return QOVEFMT_S_CANNOT;
    const auto whole = static_cast<int64_t>(std::floor(v));
    // Division rounds down, so times before 1960 fall on the right day: -1 gives day -1 and a
    // remainder of 86399, which is 1959-12-31T23:59:59. Plain division would give day 0 and a
    // negative time.
    const int64_t days = f->kind == kIsoDate ? whole : (whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400));
    const int64_t rem = f->kind == kIsoDate ? 0 : whole - days * 86400;
    int64_t y = 0, m = 0, d = 0;
    civil(days, &y, &m, &d);
    char t[32];
    const int n =
        f->kind == kIsoDate
            ? std::snprintf(t, sizeof t, "%04lld-%02lld-%02lld", (long long)y, (long long)m, (long long)d)
            : std::snprintf(t, sizeof t, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", (long long)y, (long long)m,
                            (long long)d, (long long)(rem / 3600), (long long)(rem / 60 % 60), (long long)(rem % 60));
    if (n != width) return QOVEFMT_S_CANNOT;
    for (int i = 0; i < n; ++i) f->out[i] = static_cast<unsigned char>(t[i]);
    f->produced = n;
    return QOV_OK;
}

// These objects are on no service's list, so whoever created one must destroy it.
QovStatus isoDestroy(QovefmtIsoFormat* f) {
    delete f;
    return QOV_OK;
}

QovefmtIsoFormat* createFormat(QovefmtExt* x, const char32_t* name, int64_t len, const QOVLocale*, int32_t mode,
                               int32_t) {
    // Just the seven-character names in mode 1 are taken; the locale and the last argument have no
    // effect.
    if (x == nullptr || name == nullptr || len != 7 || mode != 1) return nullptr;
    char narrow[8];
    for (int64_t i = 0; i < len; ++i) {
        if (name[i] > 0x7F) return nullptr;
        narrow[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    narrow[7] = '\0';
    int32_t kind = 0;
    if (std::strcmp(narrow, "E8601DA") == 0) kind = kIsoDate;
    else if (std::strcmp(narrow, "E8601DT") == 0) kind = kIsoDateTime;
    else return nullptr;
    auto* f = new (std::nothrow) QovefmtIsoFormat{};
    if (f == nullptr) return nullptr;
    f->kind = kind;
    f->format = isoFormat;
    f->destroy = isoDestroy;
    return f;
}

}  // namespace

extern "C" {

XoStatus xfrnamet(QovefmtService* service, const char* name, int32_t nameLen, char kind, QOVLocale* locale,
                  XoFormatInfo* info, QovefmtFormat** handle) {
    if (handle != nullptr) *handle = nullptr;
    if (service == nullptr || name == nullptr || info == nullptr || handle == nullptr || (kind != 'F' && kind != 'I'))
        return XO_S_BADARG;
    // A negative length means a terminated string. Trailing blanks and NULs are then dropped, so a
    // padded "BEST    " of 8 counts as 4.
    if (nameLen < 0) nameLen = static_cast<int32_t>(std::strlen(name));
    while (nameLen > 0 && (name[nameLen - 1] == ' ' || name[nameLen - 1] == '\0')) --nameLen;
    if (nameLen <= 0 || nameLen > 32) return XO_S_NOFORMAT;
    char32_t wide[32];
    for (int32_t i = 0; i < nameLen; ++i) wide[i] = static_cast<unsigned char>(name[i]);
    QovefmtFormat* f = service->load(service, wide, nameLen, locale, kind == 'I' ? QOVEFMT_INFORMAT : QOVEFMT_FORMAT);
    // The loader gives no reason, so every failed load is reported as an unknown format. On
    // success the service still owns the handle.
    if (f == nullptr) return XO_S_NOFORMAT;
    *info = f->info;
    *handle = f;
    return XO_OK;
}

/* The factory of the built-in "qovefmt": (handle, journal, caller data, not used). */
ExtensionRec* qovh_qovefmt_factory(QOVHandle* h, QOVJournal* j, void*) {
    auto* x = reinterpret_cast<QovefmtExt*>(qovh_ext_record_new(h, j, L"QovEfmt Pool", sizeof(QovefmtExt)));
    if (x == nullptr) return nullptr;
    x->makeService = makeService;
    x->createFormat = createFormat;
    return &x->base;
}

}  // extern "C"
