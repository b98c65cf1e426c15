/*
** Small host services of the procedure libraries: the name splitter
** znamdiv, the time of day ztime and the number-to-field formatters wzfmff
** and zfmb.
** Callers: the record-level table access and the environment store.
*/
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "qov/sup.h"
#include "supstate.h"

namespace {

/* A finite double as significant digits (no trailing zeros but the first) and a decimal exponent. */
struct Decimal {
    bool neg;
    int32_t n;          /* digits used, 1..17 */
    // 0.00125 is held as digits 125 with n = 3 and exp = -3; 1200 as digits 12 with n = 2 and exp
    // = 3.
    int32_t exp;        /* value = 0.d1d2... * 10^(exp + 1) */
    char digits[24];
};

/* Read the digits and exponent of a "-d.ddde+XX" text. */
void readScientific(const char* s, const char* end, Decimal* d) {
    d->neg = s < end && *s == '-';
    if (d->neg) ++s;
    d->n = 0;
    for (; s < end && *s != 'e'; ++s)
        if (*s != '.' && d->n < static_cast<int32_t>(sizeof d->digits)) d->digits[d->n++] = *s;
    // strtol takes the sign and leading zeros of the exponent, so e-07 gives -7. It stops at the
    // terminator, which both callers' buffers must have.
    d->exp = s < end ? static_cast<int32_t>(std::strtol(s + 1, nullptr, 10)) : 0;
    while (d->n > 1 && d->digits[d->n - 1] == '0') --d->n;
}

/* The shortest digits that read back as v. */
void shortestOf(double v, Decimal* d) {
    char buf[40];
    // to_chars writes no terminator, so one byte of buf is held back for it.
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific);
    *r.ptr = '\0';   /* the exponent is read up to here */
    readScientific(buf, r.ptr, d);
}

/* v rounded to p significant digits. */
void roundedOf(double v, int32_t p, Decimal* d) {
    char buf[48];
    // %e prints one digit before the point, hence p - 1 after it. A carry moves the exponent: 9.96
    // at p = 2 prints 1.0e+01, which is stored as the single digit 1 with exp = 1.
    int n = std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
    readScientific(buf, buf + n, d);
}

// Bytes writePlain will produce; the two must agree, because bestText checks the width with this
// before it writes. 12.5 takes n + 1 = 4, 1200 takes exp + 1 = 4, and 0.00125 takes 2 + 2 + 3 = 7.
int32_t plainLength(const Decimal& d) {
    int32_t body = d.exp >= 0 ? (d.n > d.exp + 1 ? d.n + 1 : d.exp + 1) : 2 + (-d.exp - 1) + d.n;
    return (d.neg ? 1 : 0) + body;
}

// Exponents below 10 still take two digits, as in 1e-07. Three are enough for a double, whose
// decimal exponent never goes beyond 324 either way.
int32_t exponentDigits(int32_t e) { return e >= 100 ? 3 : 2; }

// Must agree with writeExponent in the same way. The 2 is for the e and its sign: -2.5e+300 takes
// 1 + 2 + 1 + 2 + 3 = 9.
int32_t exponentLength(const Decimal& d) {
    int32_t e = d.exp < 0 ? -d.exp : d.exp;
    return (d.neg ? 1 : 0) + d.n + (d.n > 1 ? 1 : 0) + 2 + exponentDigits(e);
}

/* Write d in plain notation ("0.00125", "1200", "-3.5"); returns its length. */
int32_t writePlain(const Decimal& d, char* out) {
    int32_t k = 0;
    if (d.neg) out[k++] = '-';
    if (d.exp < 0) {
        out[k++] = '0';
        out[k++] = '.';
        for (int32_t i = 0; i < -d.exp - 1; ++i) out[k++] = '0';
        for (int32_t i = 0; i < d.n; ++i) out[k++] = d.digits[i];
        return k;
    }
    // Places past the stored digits are zeros trimmed earlier, so digits 12 with exp = 3 come out
    // as 1200.
    for (int32_t i = 0; i <= d.exp; ++i) out[k++] = i < d.n ? d.digits[i] : '0';
    if (d.n > d.exp + 1) {
        out[k++] = '.';
        for (int32_t i = d.exp + 1; i < d.n; ++i) out[k++] = d.digits[i];
    }
    return k;
}

/* Write d in exponent notation ("1.5e-07", "-2.5e+300"); returns its length. */
int32_t writeExponent(const Decimal& d, char* out) {
    int32_t k = 0;
    if (d.neg) out[k++] = '-';
    out[k++] = d.digits[0];
    if (d.n > 1) {
        out[k++] = '.';
        for (int32_t i = 1; i < d.n; ++i) out[k++] = d.digits[i];
    }
    out[k++] = 'e';
    out[k++] = d.exp < 0 ? '-' : '+';
    int32_t e = d.exp < 0 ? -d.exp : d.exp;
    int32_t digits = exponentDigits(e);
    // Filled from the right, so a one-digit exponent gets its leading zero.
    for (int32_t i = digits - 1; i >= 0; --i, e /= 10) out[k + i] = static_cast<char>('0' + e % 10);
    return k + digits;
}

/* The text of v in at most width bytes into text; 0 when not even one digit fits. */
int32_t bestText(double v, int32_t width, char* text) {
    // NaN and both infinities become a single point, which fits the smallest width.
    if (!std::isfinite(v)) {
        text[0] = '.';
        return 1;
    }
    Decimal d{};
    shortestOf(v, &d);
    const int32_t shortest = d.n;
    // Gives up one digit at a time and prefers plain notation at each precision. Every pass rounds
    // v itself, not the previous result, so errors don't add up. In width 4, 3.14159 becomes 3.14;
    // in width 5, 123456 becomes 1e+05.
    for (int32_t p = shortest; p >= 1; --p) {
        if (p < shortest) roundedOf(v, p, &d);
        if (plainLength(d) <= width) return writePlain(d, text);
        if (exponentLength(d) <= width) return writeExponent(d, text);
    }
    // Reached when one digit is still too long: 0.001 in width 4 needs five bytes in either
    // notation. It is not shortened to 0.
    return 0;
}

}  // namespace

extern "C" {

// Splits a name at its points. A negative len means name is terminated. The parts point into name
// and are not copied, so name must outlive out.
QovStatus znamdiv(const char* name, int64_t len, QovsNameParts* out) {
    if (name == nullptr || out == nullptr) return QOV_S_BADARG;
    if (len < 0) len = static_cast<int64_t>(std::strlen(name));
    int64_t b = 0, e = len;
    while (b < e && name[b] == ' ') ++b;
    while (e > b && (name[e - 1] == ' ' || name[e - 1] == '\0')) --e;
    // Filled locally so that out stays untouched when the name is refused.
    QovsNameParts parts{};
    int64_t start = b;
    // Runs to e inclusive, so the end of the name closes the last part as a point would.
    for (int64_t i = b; i <= e; ++i) {
        if (i < e && name[i] != '.') continue;
        // Refuses a part too many before it is stored, and any empty part: a blank name, a leading
        // or trailing point, or two in a row.
        if (parts.levels == QOVS_NAME_LEVELS || i == start) return QOVS_S_BADNAME;
        parts.part[parts.levels] = name + start;
        parts.len[parts.levels] = static_cast<int32_t>(i - start);
        ++parts.levels;
        start = i + 1;
    }
    if (parts.levels == 0) return QOVS_S_BADNAME;
    *out = parts;
    return QOV_OK;
}

// Local time of day in seconds, with the microseconds as fraction: 13:30:15.25 gives 48615.25. It
// starts again at midnight, so a difference taken across it is negative.
double ztime(void) {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    time_t now = tv.tv_sec;
    struct tm lt;
    ::localtime_r(&now, &lt);
    return lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec + tv.tv_usec / 1e6;
}

// Unlike ztime this carries the date too; it follows the local clock, so it jumps when the zone's
// offset changes.
double wzdttme(void) {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    time_t now = tv.tv_sec;
    struct tm lt;
    ::localtime_r(&now, &lt);
    /* Seconds from 1960-01-01 to 1970-01-01, then the local time's offset. */
    return 315619200.0 + static_cast<double>(now) + static_cast<double>(lt.tm_gmtoff) + tv.tv_usec / 1e6;
}

double wzrlchr(const char* text, int32_t len) {
    uint64_t bits = 0xFFFFFE0000000000ull;
    double missing;
    std::memcpy(&missing, &bits, 8);
    // The upper limit keeps the copy and its terminator within buf.
    if (text == nullptr || len <= 0 || len > 64) return missing;
    char buf[65];
    // text need not be terminated but strtod needs an end, hence the copy. Blanks after the number
    // are accepted, while 12x gives missing.
    std::memcpy(buf, text, static_cast<size_t>(len));
    buf[len] = '\0';
    char* end = nullptr;
    double v = std::strtod(buf, &end);
    while (end != nullptr && *end == ' ') ++end;
    return end == buf || end == nullptr || *end != '\0' ? missing : v;
}

void wzcsdbl(void* value) {
    if (value == nullptr) return;
    double d;
    // Copied through memcpy, so value need not be aligned for a double.
    std::memcpy(&d, value, 8);
    if (d == 0.0) {
        d = 0.0;   /* -0 and 0 are one key */
        std::memcpy(value, &d, 8);
    }
}

// Null when there is no current session.
void* xalanch(void) {
    qovs::Session* s = qovs::current();
    return s != nullptr ? s->anchor : nullptr;
}

// Fills exactly width bytes, right-aligned and without a terminator.
QovStatus wzfmff(double value, int32_t width, char* out) {
    if (out == nullptr || width < 1 || width > 32) return QOV_S_BADARG;
    char buf[64];
    int n = 0;
    if (std::isnan(value)) {
        n = std::snprintf(buf, sizeof buf, ".");
    } else {
        // Lowers the precision until the text fits: 3.14159 in width 4 is 3.142 at four digits,
        // then 3.14 at three.
        for (int prec = width; prec >= 1; --prec) {
            n = std::snprintf(buf, sizeof buf, "%.*g", prec, value);
            if (n <= width) break;
        }
        // A value that doesn't fit fills the field with asterisks and still returns QOV_OK, so the
        // status doesn't reveal it.
        if (n > width) {
            std::memset(out, '*', static_cast<size_t>(width));
            return QOV_OK;
        }
    }
    std::memset(out, ' ', static_cast<size_t>(width - n));
    std::memcpy(out + (width - n), buf, static_cast<size_t>(n));
    return QOV_OK;
}

// Like wzfmff writes no terminator, but takes its text from bestText. len may be null; flag bits
// other than QOVS_ZFMB_LEFT are refused.
QovStatus zfmb(double value, int32_t width, int32_t flags, char* out, int32_t* len) {
    if (out == nullptr || width < 1 || width > 32 || (flags & ~QOVS_ZFMB_LEFT) != 0) return QOV_S_BADARG;
    char text[40];
    int32_t n = bestText(value, width, text);
    if (n == 0) {
        std::memset(out, '*', static_cast<size_t>(width));
        if (len != nullptr) *len = width;
        return QOV_OK;
    }
    // Left-aligned output is not padded: bytes of out after the text keep their old content, and
    // len tells where it ends.
    if ((flags & QOVS_ZFMB_LEFT) != 0) {
        std::memcpy(out, text, static_cast<size_t>(n));
        if (len != nullptr) *len = n;
        return QOV_OK;
    }
    std::memset(out, ' ', static_cast<size_t>(width - n));
    std::memcpy(out + (width - n), text, static_cast<size_t>(n));
    if (len != nullptr) *len = width;
    return QOV_OK;
}

}  // extern "C"
