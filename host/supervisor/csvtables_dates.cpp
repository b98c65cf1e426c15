/*
** Dates and datetimes of the CSV statements: which columns hold them (by
** their format's category), their ISO 8601 text for an export and the
** reading of that text back to the same number for an import.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qov/tables.h"
#include "csvtables_internal.h"

namespace qovs {

namespace {

constexpr int64_t kEpochDays = -3653; /* 1960-01-01 counted from 1970-01-01 */
constexpr int kMaxFraction = 9;       /* digits of a second's fraction */

/* Days since 1960-01-01 of a civil date (proleptic Gregorian). */
constexpr int64_t daysOf(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 - kEpochDays;
}

constexpr int64_t kFirstDay = daysOf(1, 1, 1);     /* the first day a date text can show */
constexpr int64_t kLastDay = daysOf(9999, 12, 31); /* and the last */
static_assert(daysOf(1960, 1, 1) == 0 && daysOf(2025, 1, 1) == 23742);

/* The civil date of days since 1960-01-01. */
void civilOf(int64_t days, int64_t* y, int64_t* m, int64_t* d) {
    const int64_t z = days + kEpochDays + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

/* The n digits at p as a number, or -1 when one is not a digit. */
int64_t digitsAt(const char* p, size_t n) {
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k) {
        if (static_cast<unsigned char>(p[k] - '0') > 9) return -1;
        v = v * 10 + (p[k] - '0');
    }
    return v;
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

int32_t dateKindOf(const char* format, int32_t formatLen) {
    if (format == nullptr || formatLen <= 0) return 0;
    XoFormatInfo f{};
    if (xfrname(format, formatLen, 'F', &f) != XO_OK) return 0;
    return f.category == XO_FMT_DATE || f.category == XO_FMT_DATETIME ? f.category : 0;
}

bool parseIsoDate(const char* p, size_t n, double* out, int32_t* kind) {
    while (n > 0 && *p == ' ') {
        ++p;
        --n;
    }
    while (n > 0 && p[n - 1] == ' ') --n;
    if (n < 10 || p[4] != '-' || p[7] != '-') return false;
    const int64_t y = digitsAt(p, 4), m = digitsAt(p + 5, 2), d = digitsAt(p + 8, 2);
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > kMonthDays[m - 1] + (m == 2 && leapYear(y) ? 1 : 0)) return false;
    const int64_t days = daysOf(y, m, d);
    if (n == 10) {
        *out = static_cast<double>(days);
        *kind = XO_FMT_DATE;
        return true;
    }
    if (n < 19 || p[10] != 'T' || p[13] != ':' || p[16] != ':') return false;
    const int64_t hh = digitsAt(p + 11, 2), mm = digitsAt(p + 14, 2), ss = digitsAt(p + 17, 2);
    if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) return false;
    double fraction = 0;
    if (n > 19) {
        const size_t digits = n - 20;
        if (p[19] != '.' || digits < 1 || digits > kMaxFraction) return false;
        const int64_t f = digitsAt(p + 20, digits);
        if (f < 0) return false;
        fraction = static_cast<double>(f) / std::pow(10.0, static_cast<double>(digits));
    }
    *out = static_cast<double>(days * 86400 + hh * 3600 + mm * 60 + ss) + fraction;
    *kind = XO_FMT_DATETIME;
    return true;
}

char* putIsoDate(char* o, double v, int32_t kind) {
    if (!std::isfinite(v)) return nullptr;
    if (kind == XO_FMT_DATE) {
        if (v != std::floor(v) || v < static_cast<double>(kFirstDay) || v > static_cast<double>(kLastDay)) {
            return nullptr;
        }
        int64_t y, m, d;
        civilOf(static_cast<int64_t>(v), &y, &m, &d);
        int n = std::snprintf(o, kNumberRoom, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                              static_cast<long long>(m), static_cast<long long>(d));
        return o + n;
    }
    if (kind != XO_FMT_DATETIME) return nullptr;
    const double whole = std::floor(v);
    if (whole < static_cast<double>(kFirstDay) * 86400 || whole >= static_cast<double>(kLastDay + 1) * 86400) {
        return nullptr;
    }
    const int64_t secs = static_cast<int64_t>(whole);
    const int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const int64_t rem = secs - days * 86400;
    int64_t y, m, d;
    civilOf(days, &y, &m, &d);
    int n = std::snprintf(o, kNumberRoom, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(y),
                          static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                          static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
    if (whole == v) return o + n;
    /* the fewest digits of the fraction that read back to the same number; none that do: not written as a date */
    const double fraction = v - whole;
    for (int digits = 1; digits <= kMaxFraction; ++digits) {
        const double scale = std::pow(10.0, digits);
        const long long f = std::llround(fraction * scale);
        if (f <= 0 || static_cast<double>(f) >= scale) continue;
        int k = std::snprintf(o + n, kNumberRoom - static_cast<size_t>(n), ".%0*lld", digits, f);
        double back = 0;
        int32_t got = 0;
        if (parseIsoDate(o, static_cast<size_t>(n + k), &back, &got) && back == v) return o + n + k;
    }
    return nullptr;
}

}  // namespace qovs
