/*
** The language service's text service and normalizer. Numbers are read
** and written in the C locale whatever the session's locale (reals as the
** shortest text that reads back to the same double); dates, times and
** datetimes as ISO 8601 texts on the 1960 day count. The normalizer works
** through ICU on UTF-16 copies of its UTF-8 texts.
*/
#include "qov/textsvc.h"

#include <unicode/unorm.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Parses the longest numeric prefix, so trailing text is no error: "12abc" gives 12 with *used =
// 2, and a caller that wants the whole text consumed must compare *used with len. std::from_chars
// skips no leading blanks and takes no '+'. A value out of T's range fails like text with no
// number, and *out is then left unwritten.
template <typename T>
QovStatus toNumber(const char* text, int64_t len, T* out, int64_t* used) {
    if (text == nullptr || len <= 0 || out == nullptr) return QOV_S_BADARG;
    T v{};
    const auto r = std::from_chars(text, text + len, v);
    if (r.ec != std::errc()) return QOV_S_BADARG;
    *out = v;
    if (used != nullptr) *used = r.ptr - text;
    return QOV_OK;
}

// Shared by the integer and double writers. The bytes written carry no terminating NUL; the caller
// goes by *len.
template <typename T>
QovStatus fromNumber(T v, char* buf, int64_t cap, int64_t* len) {
    // Ample for the types used here: a 64-bit integer needs at most 20 characters and a
    // shortest-form double at most 24.
    char tmp[64];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    if (r.ec != std::errc()) return QOV_S_BADARG;
    const int64_t n = r.ptr - tmp;
    // Set before the capacity test, so a call with a null buffer returns QOV_S_TOOSMALL and still
    // tells the size to allocate.
    if (len != nullptr) *len = n;
    if (buf == nullptr || cap < n) return QOV_S_TOOSMALL;
    std::memcpy(buf, tmp, static_cast<size_t>(n));
    return QOV_OK;
}

QovStatus toDouble(QOVTextService*, const char* t, int64_t n, double* out, int64_t* used, int32_t) {
    return toNumber(t, n, out, used);
}
QovStatus doubleFormat(QOVTextService*, double v, char* buf, int64_t cap, int64_t* len, int32_t) {
    // std::to_chars would write "inf" or "nan" for these, so they are refused first.
    if (!std::isfinite(v)) return QOV_S_BADARG;
    return fromNumber(v, buf, cap, len);
}

/* Days since 1960-01-01 of a civil date, and back. */
constexpr int64_t kEpochShift = 3653; /* days from 1960-01-01 to 1970-01-01 */
int64_t daysOf(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day last in its year; January and February
    // belong to the year before. For 1960-01-01 this gives y = 1959, yoe = 359, doy = 306 and doe
    // = 131427, and the return line comes to exactly 0.
    y -= m <= 2;
    // Division truncates towards zero, so a negative year is shifted first to round down: y = -1
    // gives era -1 and yoe 399, keeping yoe in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The month term is the number of days before the month, counted from March: 0 for March, 31
    // for April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + kEpochShift;
}
// Inverse of daysOf by the same March-based 400-year eras; both must use the same offsets or a
// date would not survive the round trip.
void civilOf(int64_t days, int64_t* y, int64_t* m, int64_t* d) {
    const int64_t z = days - kEpochShift + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on an era's final
    // day: doe = 146096 gives 145999 / 365 = 399, where without it the result would be 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March, 0..11: doy = 306 gives 1532 / 153 = 10, which the lines below turn
    // into January of the following civil year.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp + (mp < 10 ? 3 : -9);
    *y = yoe + era * 400 + (*m <= 2);
}

// Same contract as fromNumber: the length is reported even when the buffer is missing or too
// small, and no NUL is copied.
QovStatus put(const char* text, int64_t n, char* buf, int64_t cap, int64_t* len) {
    if (len != nullptr) *len = n;
    if (buf == nullptr || cap < n) return QOV_S_TOOSMALL;
    std::memcpy(buf, text, static_cast<size_t>(n));
    return QOV_OK;
}

QovStatus dateFormat(QOVTextService*, double v, char* buf, int64_t cap, int64_t* len) {
    // The bound comes before the cast to int64_t, which would be undefined for a double too large
    // for it.
    if (!std::isfinite(v) || std::fabs(v) > 3e6) return QOV_S_BADARG;
    int64_t y = 0, m = 0, d = 0;
    // Rounds down, not towards zero, so a fraction before the epoch stays in its own day: -0.5 is
    // 1959-12-31.
    civilOf(static_cast<int64_t>(std::floor(v)), &y, &m, &d);
    // Keeps the year at four digits and the text at exactly 10 characters, which datetimeFormat
    // relies on.
    if (y < 0 || y > 9999) return QOV_S_BADARG;
    char t[16];
    const int n = std::snprintf(t, sizeof t, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                                static_cast<long long>(m), static_cast<long long>(d));
    return put(t, n, buf, cap, len);
}
QovStatus timeFormat(QOVTextService*, double v, char* buf, int64_t cap, int64_t* len) {
    if (!std::isfinite(v) || v < 0 || v >= 86400) return QOV_S_BADARG;
    // Fractions of a second are dropped, not rounded: 3661.9 gives 01:01:01, and 86399.9 cannot
    // become 24:00:00.
    const auto s = static_cast<int64_t>(std::floor(v));
    char t[16];
    const int n = std::snprintf(t, sizeof t, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return put(t, n, buf, cap, len);
}
QovStatus datetimeFormat(QOVTextService* ts, double v, char* buf, int64_t cap, int64_t* len) {
    if (!std::isfinite(v)) return QOV_S_BADARG;
    // Rounding down leaves a remainder of zero or more for timeFormat: v = -1 gives day -1 and
    // 86399 seconds, so 1959-12-31T23:59:59.
    const double day = std::floor(v / 86400);
    char t[32];
    int64_t a = 0, b = 0;
    // The date fills t[0..9] and the time t[11..18], each with exactly the capacity it needs; this
    // works because put copies no NUL. With the 'T' between them the total is 19.
    if (dateFormat(ts, day, t, 10, &a) != QOV_OK) return QOV_S_BADARG;
    t[10] = 'T';
    if (timeFormat(ts, v - day * 86400, t + 11, 8, &b) != QOV_OK) return QOV_S_BADARG;
    return put(t, 19, buf, cap, len);
}

/* n digits at text: the value, or -1. */
int64_t digits(const char* text, int64_t n) {
    int64_t v = 0;
    for (int64_t i = 0; i < n; ++i) {
        // Signs and blanks are refused too, so a real result is never negative and -1 can only
        // mean failure.
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// Reads only the first 10 characters and ignores the rest, as *used = 10 tells the caller.
QovStatus toDate(QOVTextService*, const char* t, int64_t n, double* out, int64_t* used) {
    if (t == nullptr || out == nullptr || n < 10 || t[4] != '-' || t[7] != '-') return QOV_S_BADARG;
    const int64_t y = digits(t, 4), m = digits(t + 5, 2), d = digits(t + 8, 2);
    static const int8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month range must be tested before kDays[m - 1] is read. A -1 from digits fails these
    // same tests, so it needs no check of its own.
    if (y < 0 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return QOV_S_BADARG;
    // Gregorian rule: 2000 is a leap year, 1900 is not. The table allows 29 days for February, and
    // the next line takes the 29th back in common years.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap) return QOV_S_BADARG;
    *out = static_cast<double>(daysOf(y, m, d));
    if (used != nullptr) *used = 10;
    return QOV_OK;
}
QovStatus toTime(QOVTextService*, const char* t, int64_t n, double* out, int64_t* used) {
    if (t == nullptr || out == nullptr || n < 8 || t[2] != ':' || t[5] != ':') return QOV_S_BADARG;
    const int64_t h = digits(t, 2), m = digits(t + 3, 2), s = digits(t + 6, 2);
    // A seconds field of 60, as in a leap second, is refused.
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return QOV_S_BADARG;
    *out = static_cast<double>(h * 3600 + m * 60 + s);
    if (used != nullptr) *used = 8;
    return QOV_OK;
}
QovStatus toDatetime(QOVTextService* ts, const char* t, int64_t n, double* out, int64_t* used) {
    double d = 0, s = 0;
    // The length test comes first because t[10] is read right after it. A blank is accepted in
    // place of 'T', though datetimeFormat writes only 'T'. A fraction or zone after the 19
    // characters is not read.
    if (n < 19 || (t[10] != 'T' && t[10] != ' ') || toDate(ts, t, 10, &d, nullptr) != QOV_OK ||
        toTime(ts, t + 11, 8, &s, nullptr) != QOV_OK)
        return QOV_S_BADARG;
    *out = d * 86400 + s;
    if (used != nullptr) *used = 19;
    return QOV_OK;
}

// Filled by position, so the order must follow the declaration of QOVTextServiceOps. Entries with
// the same signature, such as dateFormat and timeFormat, could be swapped without a compile error.
const QOVTextServiceOps kOps = {
    toDouble,
    doubleFormat,
    [](QOVTextService*, int_fast64_t v, char* b, int64_t c, int64_t* l) { return fromNumber(v, b, c, l); },
    [](QOVTextService*, intmax_t v, char* b, int64_t c, int64_t* l) { return fromNumber(v, b, c, l); },
    [](QOVTextService*, uint_fast64_t v, char* b, int64_t c, int64_t* l) { return fromNumber(v, b, c, l); },
    [](QOVTextService*, uintmax_t v, char* b, int64_t c, int64_t* l) { return fromNumber(v, b, c, l); },
    [](QOVTextService*, const char* t, int64_t n, int_fast64_t* o, int64_t* u) { return toNumber(t, n, o, u); },
    [](QOVTextService*, const char* t, int64_t n, intmax_t* o, int64_t* u) { return toNumber(t, n, o, u); },
    [](QOVTextService*, const char* t, int64_t n, uint_fast64_t* o, int64_t* u) { return toNumber(t, n, o, u); },
    [](QOVTextService*, const char* t, int64_t n, uintmax_t* o, int64_t* u) { return toNumber(t, n, o, u); },
    [](QOVTextService*, int v, char* b, int64_t c, int64_t* l) { return fromNumber(v, b, c, l); },
    [](QOVTextService*, unsigned v, char* b, int64_t c, int64_t* l) { return fromNumber(v, b, c, l); },
    [](QOVTextService*, const char* t, int64_t n, int* o, int64_t* u) { return toNumber(t, n, o, u); },
    [](QOVTextService*, const char* t, int64_t n, unsigned* o, int64_t* u) { return toNumber(t, n, o, u); },
    [](QOVTextService*, long v, char* b, int64_t c, int64_t* l) { return fromNumber(v, b, c, l); },
    [](QOVTextService*, unsigned long v, char* b, int64_t c, int64_t* l) { return fromNumber(v, b, c, l); },
    [](QOVTextService*, const char* t, int64_t n, long* o, int64_t* u) { return toNumber(t, n, o, u); },
    [](QOVTextService*, const char* t, int64_t n, unsigned long* o, int64_t* u) { return toNumber(t, n, o, u); },
    datetimeFormat,
    dateFormat,
    timeFormat,
    toDatetime,
    toDate,
    toTime,
};
QOVTextService kService{&kOps};

/* A UTF-16 copy of UTF-8 text, or false for invalid UTF-8. */
bool utf16(const char* text, int64_t len, std::vector<UChar>* out) {
    // ICU takes int32_t lengths. UTF-8 never yields more UTF-16 units than it has bytes, so this
    // bound also keeps n + 1 from overflowing.
    if (len < 0 || len > INT32_MAX / 2 || (text == nullptr && len > 0)) return false;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    // First pass, with no buffer, only measures; the overflow error is its expected result and is
    // let through below.
    u_strFromUTF8(nullptr, 0, &n, text, static_cast<int32_t>(len), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    out->assign(static_cast<size_t>(n) + 1, 0);
    // ICU functions do nothing when entered with a failure code, so the code left by the measuring
    // pass must be cleared.
    err = U_ZERO_ERROR;
    u_strFromUTF8(out->data(), n + 1, &n, text, static_cast<int32_t>(len), &err);
    // Drops the extra unit kept for the terminator, so that size() is the text's length.
    out->resize(static_cast<size_t>(n));
    return U_SUCCESS(err);
}

QovStatus normalize(QOVNormalizer*, const char* src, int64_t srcLen, char* dst, int64_t cap, int64_t* outLen,
                    int32_t form) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = form == QOV_NORM_NFD    ? unorm2_getNFDInstance(&err)
                            : form == QOV_NORM_NFKC ? unorm2_getNFKCInstance(&err)
                            : form == QOV_NORM_NFKD ? unorm2_getNFKDInstance(&err)
                            : form == QOV_NORM_NFC  ? unorm2_getNFCInstance(&err)
                                                    : nullptr;
    std::vector<UChar> in;
    // An unknown form has left n null and is refused here. The normalizer instances belong to ICU
    // and must not be closed.
    if (n == nullptr || U_FAILURE(err) || !utf16(src, srcLen, &in)) return QOV_S_BADARG;
    const auto inLen = static_cast<int32_t>(in.size());
    // Measured because the length can change: a composed e-acute is 1 unit going in and 2 units
    // under NFD, which make 3 bytes of UTF-8.
    int32_t need = unorm2_normalize(n, in.data(), inLen, nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return QOV_S_BADARG;
    std::vector<UChar> norm(static_cast<size_t>(need) + 1);
    err = U_ZERO_ERROR;
    need = unorm2_normalize(n, in.data(), inLen, norm.data(), need + 1, &err);
    if (U_FAILURE(err)) return QOV_S_BADARG;
    int32_t bytes = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, norm.data(), need, &err);
    // As in put, the needed byte count is given even when the call ends in QOV_S_TOOSMALL.
    if (outLen != nullptr) *outLen = bytes;
    if (dst == nullptr || cap < bytes) return QOV_S_TOOSMALL;
    err = U_ZERO_ERROR;
    u_strToUTF8(dst, static_cast<int32_t>(cap > INT32_MAX ? INT32_MAX : cap), &bytes, norm.data(), need, &err);
    // A buffer of exactly the needed size has no room for ICU's NUL, which is only a warning;
    // callers must go by *outLen.
    return U_SUCCESS(err) || err == U_STRING_NOT_TERMINATED_WARNING ? QOV_OK : QOV_S_BADARG;
}

QovStatus compare(QOVNormalizer*, const char* a, int64_t aLen, const char* b, int64_t bLen, int32_t option,
                  int32_t* result) {
    std::vector<UChar> x, y;
    if (result == nullptr || !utf16(a, aLen, &x) || !utf16(b, bLen, &y)) return QOV_S_BADARG;
    UErrorCode err = U_ZERO_ERROR;
    const uint32_t opts = option == 1 ? U_COMPARE_IGNORE_CASE : 0;
    // unorm_compare works under canonical equivalence, so the inputs need no normalizing first:
    // composed and decomposed e-acute compare as 0.
    const int32_t r =
        unorm_compare(x.data(), static_cast<int32_t>(x.size()), y.data(), static_cast<int32_t>(y.size()), opts, &err);
    if (U_FAILURE(err)) return QOV_S_BADARG;
    *result = r < 0 ? -1 : r > 0 ? 1 : 0;
    return QOV_OK;
}

const QOVNormalizerOps kNormOps = {normalize, compare};
QOVNormalizer kNormalizer{&kNormOps};

}  // namespace

// Both accessors hand out static objects that hold only a pointer to their constant table: callers
// share them and must not free them.
extern "C" QOVTextService* qovh_text_service(void) { return &kService; }
extern "C" QOVNormalizer* qovh_normalizer(void) { return &kNormalizer; }
