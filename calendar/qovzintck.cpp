/*
** Counting intervals between dates (INTCK): each value is mapped to the
** number of the interval that holds it and the count is the difference.
** Client and grid code, the SAME alignment and the span format call it.
*/
#include "calbuild.h"

namespace ZCAL_NS {

/* floor((u + H') / L) with H' = L - H for a nonzero H. */
static int64_t intervalNumber(int64_t u, int64_t L, int64_t H) {
    int64_t hp = H != 0 ? L - H : 0;
    return calFloorDiv(u + hp, L);
}

/* Unit count of a calendar day for codes 35 to 63 and YEARV; false when it fails. */
static bool unitCount(int32_t code, int64_t day, int64_t* u, int64_t* L, int64_t m) {
    if (code == ZINT_YEARV) {
        double Y, W, U;
        if (ZCAL(idywdd)('V', &Y, &W, &U, static_cast<double>(day)) != 0) return false;
        int64_t w = static_cast<int64_t>(W);
        *u = (static_cast<int64_t>(Y) - 1960) * 52 + (w < 52 ? w : 52) - 1;
        *L = 52 * m;
        return true;
    }
    int32_t pattern = 0;
    switch (code) {
    case 46: case 51: case 61: pattern = 445; break;
    case 47: case 52: case 62: pattern = 454; break;
    case 48: case 53: case 63: pattern = 544; break;
    default: break;
    }
    int32_t month, dd, year;
    if (ZCAL(idmdydf)(&month, &dd, &year, pattern, static_cast<double>(day)) != 0) return false;
    int64_t h = (static_cast<int64_t>(year) - 1960) * 12 + (month - 1);
    switch (code) {
    case 35: *u = 3 * h + (dd > 10) + (dd > 20); *L = m; return true;
    case 40: *u = 2 * h + (dd > 15); *L = m; return true;
    case 45: case 46: case 47: case 48: *u = h; *L = m; return true;
    case 50: case 51: case 52: case 53: *u = h; *L = 3 * m; return true;
    case 55: *u = h; *L = 6 * m; return true;
    case 60: case 61: case 62: case 63: *u = h; *L = 12 * m; return true;
    default: return false;
    }
}

/*
** The number of intervals of desc from from to to (negative when to is
** earlier); missing for any input it cannot use.
*/
extern "C" double ZCAL(intck2)(CalDesc* d, double from, double to) {
    if (d == nullptr) return calMiss();
    const bool custom = d->code == ZINT_CUSTOM;
    auto special = [](double x) { char k = calMissKind(x); return k == 'M' || k == 'I'; };
    if (!calIsMiss(from)) {
        if (std::fabs(from) > ZCAL_BOUND) return calMiss();
    } else if (!(custom && special(from))) {
        return calMiss();
    }
    if (calIsMiss(to)) {
        if (custom && special(to))
            return calCustomCK(d, calIsMiss(from) ? from : std::floor(from), to);
        return calMiss();
    }
    if (std::fabs(to) > ZCAL_BOUND) return calMiss();
    if (!calIsMiss(from)) from = std::floor(from);
    to = std::floor(to);
    const int32_t code = d->code;
    const int64_t m = d->multiplier > 1 ? d->multiplier : 1;
    const int64_t s = d->shift;
    if (code == ZINT_OBS) {
        if (d->kind != ZINT_KIND_OBS) return calMiss();
        /* Below 2 the multiplier acts as 1, as for every other code: no division by 0. */
        double mm = static_cast<double>(m);
        return std::floor(to / mm) - std::floor(from / mm);
    }
    if (custom) return calCustomCK(d, from, to);
    if (calIsMiss(from)) return calMiss();
    if (code == ZINT_NONE) return to - from;
    if (code < 25) {
        if (d->kind == ZINT_KIND_DATE) { from *= 86400; to *= 86400; }
        else if (d->kind != ZINT_KIND_SECS) return calMiss();
        if (code != 10 && code != 15 && code != 20) return calMiss();
        double unit = code == 10 ? 1 : code == 15 ? 60 : 3600;
        double G = static_cast<double>(m) * unit;
        if (G == 1) return to - from;
        double J = s != 0 ? G - s * unit : 0;
        return std::floor((to + J) / G) - std::floor((from + J) / G);
    }
    if (d->kind == ZINT_KIND_SECS) { from = std::floor(from / 86400); to = std::floor(to / 86400); }
    else if (d->kind != ZINT_KIND_DATE) return calMiss();
    if (from < ZCAL_FIRST_DAY || from > ZCAL_LAST_DAY || to < ZCAL_FIRST_DAY ||
        to > ZCAL_LAST_DAY)
        return calMiss();
    const int64_t a = static_cast<int64_t>(from), b = static_cast<int64_t>(to);
    switch (code) {
    case ZINT_WEEKDAY: {
        if (d->workdays < 1) return calMiss();
        int64_t wa = calWorkOrdinal(d, calBackToWork(d, a));
        int64_t wb = calWorkOrdinal(d, calBackToWork(d, b));
        if (m == 1) return static_cast<double>(wb - wa);
        return static_cast<double>(intervalNumber(wb, m, s) - intervalNumber(wa, m, s));
    }
    case ZINT_DAY: case ZINT_WEEK: case ZINT_WEEKV: {
        int64_t L = code == ZINT_DAY ? m : 7 * m;
        int64_t H = code == ZINT_DAY ? s : code == ZINT_WEEK ? s - 5 : s - 4;
        if (L == 1) return static_cast<double>(b - a);
        return static_cast<double>(intervalNumber(b, L, H) - intervalNumber(a, L, H));
    }
    default: {
        int64_t ua, ub, L;
        if (!unitCount(code, a, &ua, &L, m) || !unitCount(code, b, &ub, &L, m))
            return calMiss();
        if (L == 1) return static_cast<double>(ub - ua);
        return static_cast<double>(intervalNumber(ub, L, s) - intervalNumber(ua, L, s));
    }
    }
}

}  // namespace ZCAL_NS
