/*
** Advancing dates by interval (INTNX): the beginning of the interval n
** intervals away with the stepping rule of every built-in interval, the
** B/E/M/S alignments, the shift interval of the SAME alignment and the
** base name of an interval code. Client, grid, pricing and method code
** step every date through qovzintnx3.
*/
#include "calbuild.h"

namespace ZCAL_NS {

/* ------------------------------------------------------ Working days */

/* Index 0 Sunday .. 6 Saturday of a day (day 0 is a Friday). */
static int32_t dayIndex(int64_t day) { return static_cast<int32_t>(calMod(day + 5, 7)); }

static bool isWeekend(const CalDesc* d, int64_t day) { return d->weekend[dayIndex(day)] != 0; }

int64_t calBackToWork(const CalDesc* d, int64_t day) {
    for (int32_t i = 0; i < 7 && isWeekend(d, day); ++i) --day;
    return day;
}

/*
** W(day): working days among days 1..day (negated count of day+1..0 below
** zero), so that W(0) = 0 and W rises by one on each working day. The days
** after each multiple of 7 run Saturday, Sunday, Monday and on.
*/
int64_t calWorkOrdinal(const CalDesc* d, int64_t day) {
    int64_t c = d->workdays;
    int64_t q = calFloorDiv(day, 7);
    int64_t r = day - 7 * q;
    int64_t w = q * c;
    for (int64_t j = 1; j <= r; ++j) w += !isWeekend(d, 7 * q + j);
    return w;
}

/* The working day whose ordinal is w. */
int64_t calWorkDay(const CalDesc* d, int64_t w) {
    int64_t c = d->workdays;
    int64_t q = calFloorDiv(w - 1, c);
    int64_t r = w - q * c;   /* 1..c: the r-th working day after 7q */
    for (int64_t j = 1; j <= 7; ++j)
        if (!isWeekend(d, 7 * q + j) && --r == 0) return 7 * q + j;
    return 7 * q + 7;   /* not reached: a week holds c working days */
}

/* WEEKDAY stepping (m multiplier, s shift field); missing past the guard. */
static double weekday(const CalDesc* d, int64_t day, int64_t k, int64_t m, int64_t s) {
    if (k != 0 && ZCAL_GUARD / (k < 0 ? -k : k) < m) return calMiss();
    if (d->workdays < 1) return calMiss();
    day = calBackToWork(d, day);
    int64_t w = calWorkOrdinal(d, day);
    if (m > 1) {
        int64_t sp = s != 0 ? m - s : 0;
        w -= calMod(w + sp, m);
        k *= m;
    }
    return static_cast<double>(calWorkDay(d, w + k));
}

/* ------------------------------------------------------ Month rule */

static int32_t retailPattern(int32_t code) {
    switch (code) {
    case 46: case 51: case 61: return 445;
    case 47: case 52: case 62: return 454;
    case 48: case 53: case 63: return 544;
    default: return 0;
    }
}

static const int32_t* retailTable(int32_t pattern) {
    static const int32_t r445[12] = {0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47};
    static const int32_t r454[12] = {0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48};
    static const int32_t r544[12] = {0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48};
    return pattern == 445 ? r445 : pattern == 454 ? r454 : r544;
}

/*
** Ten-day, half-month, month, quarter, half-year, year and retail stepping.
** A target year outside 1581..20001 gives missing before any conversion, so
** that a two-digit year is never widened into a valid one.
*/
static double yearbase(int32_t code, int64_t k, int64_t m, int64_t s, int64_t day) {
    int32_t pattern = retailPattern(code);
    int32_t month, dd, year;
    if (ZCAL(idmdydf)(&month, &dd, &year, pattern, static_cast<double>(day)) != 0)
        return calMiss();
    int64_t h = (static_cast<int64_t>(year) - 1960) * 12 + (month - 1);
    int64_t L = 12, factor = 31, b = m;
    if (code == ZINT_TENDAY) { h = 3 * h + (dd > 10) + (dd > 20); L = 36; factor = 11; }
    else if (code == ZINT_SEMIMONTH) { h = 2 * h + (dd > 15); L = 24; factor = 16; }
    else if (code >= 50 && code <= 53) b = 3 * m;
    else if (code == 55) b = 6 * m;
    else if (code >= 60 && code <= 63) b = 12 * m;
    int64_t c = s != 0 ? b - s : 0;
    if (k != 0 && ZCAL_GUARD / (k < 0 ? -k : k) < factor * b) return calMiss();
    int64_t a = b == 1 ? h + k : b * (k + calFloorDiv(h + c, b)) - c;
    int64_t ny = calFloorDiv(a, L) + 1960;
    if (ny < 1581 || ny > 20001) return calMiss();
    int32_t nm, nd = 1;
    if (code == ZINT_TENDAY) {
        nm = static_cast<int32_t>(calMod(a, 36) / 3) + 1;
        nd = 1 + 10 * static_cast<int32_t>(calMod(a, 3));
    } else if (code == ZINT_SEMIMONTH) {
        nm = static_cast<int32_t>(calMod(a, 24) / 2) + 1;
        nd = calMod(a, 2) == 0 ? 1 : 16;
    } else {
        nm = static_cast<int32_t>(calMod(a, 12)) + 1;
    }
    if (pattern == 0) return qovziddmdy(nm, nd, static_cast<int32_t>(ny));
    return qovziddywd(static_cast<int32_t>(ny), retailTable(pattern)[nm - 1] + 1, 1);
}

/* ------------------------------------------------------------- INTNX */

/*
** The beginning of the interval n intervals after the one holding date:
** a day number, a datetime (midnight for calendar intervals) or an
** observation number as kind says; missing for any input it cannot use.
*/
extern "C" double ZCAL(intnx2)(CalDesc* d, double date, double n) {
    if (d == nullptr || calIsMiss(n) || std::fabs(n) > ZCAL_MAX_N) return calMiss();
    double dd;
    if (!calIsMiss(date)) {
        dd = std::floor(date + ZCAL_FUZZ);
    } else {
        char mk = calMissKind(date);
        if (d->code != ZINT_CUSTOM || (mk != 'M' && mk != 'I')) return calMiss();
        dd = date;
    }
    const double kd = std::floor(n + ZCAL_FUZZ);
    const int64_t k = static_cast<int64_t>(kd);
    const int32_t code = d->code;
    if (code == ZINT_NONE) return dd + kd;
    if (code == ZINT_OBS) {
        if (d->kind != ZINT_KIND_OBS) return calMiss();
        /* A multiplier below 2 (a descriptor read from elsewhere may hold 0) acts as 1. */
        if (d->multiplier < 2) return dd + kd;
        double m = d->multiplier;
        return m * std::floor(dd / m) + d->shift + m * kd;
    }
    if (code == ZINT_CUSTOM) return calCustomNX(d, dd, kd);
    if (code < 25) {
        if (d->kind != ZINT_KIND_SECS || (code != 10 && code != 15 && code != 20))
            return calMiss();
        double u = code == 10 ? 1 : code == 15 ? 60 : 3600;
        double x = (d->multiplier > 1 ? d->multiplier : 1) * u;
        double l = d->shift != 0 ? x - d->shift * u : 0;
        return x * (kd + std::floor((dd + l) / x)) - l;
    }
    if (d->kind != ZINT_KIND_SECS && d->kind != ZINT_KIND_DATE) return calMiss();
    const bool secs = d->kind == ZINT_KIND_SECS;
    double dayd = secs ? std::floor(dd / 86400) : dd;
    if (dayd < ZCAL_FIRST_DAY || dayd > ZCAL_LAST_DAY) return calMiss();
    const int64_t day = static_cast<int64_t>(dayd);
    const int64_t m = d->multiplier > 1 ? d->multiplier : 1;
    const int64_t s = d->shift;
    double out;
    switch (code) {
    case ZINT_DAY: case ZINT_WEEK: case ZINT_WEEKV: {
        int64_t r = code == ZINT_DAY ? m : 7 * m;
        int64_t t = code == ZINT_DAY ? s : code == ZINT_WEEK ? s - 5 : s - 4;
        if (k != 0 && ZCAL_GUARD / (k < 0 ? -k : k) < r) return calMiss();
        if (r == 1) { out = static_cast<double>(day + k); break; }
        int64_t tp = t != 0 ? r - t : 0;
        out = static_cast<double>(r * (k + calFloorDiv(day + tp, r)) - tp);
        break;
    }
    case ZINT_YEARV: {
        double Y, W, U;
        if (ZCAL(idywdd)('V', &Y, &W, &U, dayd) != 0) return calMiss();
        int64_t y = static_cast<int64_t>(Y);
        int64_t w = static_cast<int64_t>(std::floor(W + ZCAL_FUZZ));
        int64_t uu = y - calMod(y - 1960, m) + s / 52;
        int64_t h = s % 52 + 1;
        if (y < uu || (y == uu && w < h)) uu -= m;
        if (k != 0 && ZCAL_GUARD / (k < 0 ? -k : k) < m) return calMiss();
        int64_t ty = uu + m * k;
        if (ty < 1581 || ty > 20001) return calMiss();
        out = qovziddywd(static_cast<int32_t>(ty), static_cast<int32_t>(h), 1);
        break;
    }
    case ZINT_WEEKDAY:
        out = weekday(d, day, k, m, s);
        break;
    case 35: case 40: case 45: case 46: case 47: case 48: case 50: case 51: case 52:
    case 53: case 55: case 60: case 61: case 62: case 63:
        out = yearbase(code, k, m, s, day);
        break;
    default:
        return calMiss();
    }
    if (calIsMiss(out) || out < ZCAL_FIRST_DAY || out > ZCAL_LAST_DAY) return calMiss();
    return secs ? out * 86400 : out;
}

/* ---------------------------------------------------- Shift interval */

/* The shift interval's code of a code, or -1 when it has none. */
static int32_t shiftCode(int32_t code) {
    switch (code) {
    case 0: case 1: case 10: case 15: case 20: case 25: case 27: case 35: case 40: case 45:
    case 46: case 47: case 48:
        return code;
    case 30: case 31: return ZINT_DAY;
    case 50: case 55: case 60: return ZINT_MONTH;
    case 51: case 61: return ZINT_R445MON;
    case 52: case 62: return ZINT_R454MON;
    case 53: case 63: return ZINT_R544MON;
    case 64: return ZINT_WEEKV;
    default: return -1;
    }
}

static bool defaultWeekend(const CalDesc* d) {
    return d->workdays == 5 && d->weekend[0] && d->weekend[6];
}

/* Writes "WEEKDAY" (DT form for kind s) and, for a non-default weekend, its digits and W. */
static int32_t weekdayText(const CalDesc* d, int32_t kind, CalChar* out) {
    char buf[32];
    int32_t n = 0;
    if (kind == ZINT_KIND_SECS) { buf[n++] = 'D'; buf[n++] = 'T'; }
    for (const char* p = "WEEKDAY"; *p; ++p) buf[n++] = *p;
    if (!defaultWeekend(d)) {
        for (int32_t i = 0; i < 7; ++i)
            if (d->weekend[i]) buf[n++] = static_cast<char>('1' + i);
        buf[n++] = 'W';
    }
    return calPut(out, buf, n);
}

/* Writes the shift interval's name of a built-in code; 0 when it has none. */
static int32_t shiftText(const CalDesc* d, CalChar* out) {
    int32_t sc = shiftCode(d->code);
    if (sc < 0) return 0;
    if (sc == ZINT_WEEKDAY) return weekdayText(d, d->kind, out);
    char buf[32];
    int32_t n = 0;
    if (d->kind == ZINT_KIND_SECS && sc > 1) { buf[n++] = 'D'; buf[n++] = 'T'; }
    for (const char* p = calBaseName(sc); *p; ++p) buf[n++] = *p;
    return calPut(out, buf, n);
}

/*
** Fills out with the shift interval that the SAME alignment of desc needs
** (parsed from its name). Returns 0, or 2 with out zero-filled for a code
** without one.
*/
extern "C" int32_t ZCAL(intshft)(const CalDesc* d, CalDesc* out) {
    if (d == nullptr || out == nullptr) return ZINT_S_SHIFT;
    if (d->code == ZINT_CUSTOM) {
        /* The interval itself without multiplier and shift: the name cut after its last letter. */
        std::memset(out, 0, sizeof *out);
#if ZCAL_IS_WIDE
        out->customDef = d->customDef;
        out->customService = d->customService;
        out->code = ZINT_CUSTOM;
#endif
        ZCAL(intstr)(d->name, d->nameLen, out);
        if (out->multiplier > 1 || out->shift != 0) {
            int32_t last = -1;
            for (int32_t i = 0; i < d->nameLen; ++i)
                if (!calIsDigit(d->name[i]) && d->name[i] != calCh('.')) last = i;
            CalDesc again = *out;
#if ZCAL_IS_WIDE
            again.customDef = d->customDef;
            again.customService = d->customService;
            again.code = ZINT_CUSTOM;
#endif
            if (last >= 0 && ZCAL(intstr)(d->name, last + 1, &again) == 0) *out = again;
        }
        return 0;
    }
    CalChar text[32];
    int32_t n = shiftText(d, text);
    std::memset(out, 0, sizeof *out);
    if (n == 0) return ZINT_S_SHIFT;
    ZCAL(intstr)(text, n, out);
    return 0;
}

/*
** The shift interval built from fields rather than from text: the same
** kind, code, multiplier 1, no shift and, for WEEKDAY, the same weekend as
** parsing its name gives (the name itself is left empty).
*/
int32_t calShiftDesc(const CalDesc* d, CalDesc* out) {
    std::memset(out, 0, sizeof *out);
    int32_t sc = shiftCode(d->code);
    if (sc < 0) return ZINT_S_SHIFT;
    out->code = static_cast<uint8_t>(sc);
    out->multiplier = 1;
    if (sc == ZINT_NONE) out->kind = ZINT_KIND_NONE;
    else if (sc == ZINT_OBS) out->kind = ZINT_KIND_OBS;
    else if (sc < 25 || d->kind == ZINT_KIND_SECS) out->kind = ZINT_KIND_SECS;
    else out->kind = ZINT_KIND_DATE;
    if (sc == ZINT_WEEKDAY) {
        std::memcpy(out->weekend, d->weekend, 7);
        out->workdays = d->workdays;
    }
    return 0;
}

/* The one-day interval (DAY, or WEEKDAY with the shift interval's weekend) of kind. */
void calOneDayDesc(const CalDesc* shift, int32_t kind, CalDesc* out) {
    std::memset(out, 0, sizeof *out);
    out->multiplier = 1;
    out->kind = kind == ZINT_KIND_SECS ? ZINT_KIND_SECS : ZINT_KIND_DATE;
    if (shift->code == ZINT_WEEKDAY) {
        out->code = ZINT_WEEKDAY;
        std::memcpy(out->weekend, shift->weekend, 7);
        out->workdays = shift->workdays;
    } else {
        out->code = ZINT_DAY;
    }
}

/*
** qovzintbase (zintbase in the narrow build): writes the base name of
** desc's code (DT form for kind s above 20); returns 0.
*/
extern "C" int32_t ZCAL(intbase)(CalChar* out, int16_t* outLen, const CalDesc* d) {
    int32_t n = 0;
    if (d->code > 20 && d->kind == ZINT_KIND_SECS) n = calPut(out, "DT", 2);
    const char* base = calBaseName(d->code);
    n += calPut(out + n, base, static_cast<int32_t>(std::strlen(base)));
    *outLen = static_cast<int16_t>(n);
    return 0;
}

/* --------------------------------------------------------- Alignment */

/*
** INTNX with alignment: B (or any other letter) the beginning, E the end,
** M the lower middle, S the same relative position of the interval n
** intervals after the one holding date. shiftCache is null or a zeroed
** descriptor that keeps the shift interval of desc across calls.
*/
extern "C" double ZCAL(intnx3)(CalDesc* d, const int32_t* alignment, CalDesc* shiftCache,
                               double date, double n) {
    if (d == nullptr || calIsMiss(n)) return calMiss();
    const int32_t a = alignment != nullptr ? *alignment : 'B';
    const bool custom = d->code == ZINT_CUSTOM;
    double b0 = ZCAL(intnx2)(d, date, n);
    if (calIsMiss(b0)) {
        if (!(custom && calMissKind(b0) == 'M')) return b0;
        if (a == 'M') return calMiss();
    }
    if (a == 'E') {
        if (custom) return calCustomNXE(d, date, n);
        double e1 = ZCAL(intnx2)(d, date, n + 1);
        return calIsMiss(e1) ? e1 : e1 - 1;
    }
    if (a == 'M') {
        if (custom) {
            double e = calCustomNXE(d, date, n);
            return calIsMiss(e) ? e : std::floor((e + b0) * 0.5);
        }
        double next = ZCAL(intnx2)(d, b0, 1);
        if (calIsMiss(next)) return calMiss();
        return std::floor(0.5 * (next + b0) - 0.5);
    }
    if (a != 'S' || custom) return b0;

    const double start = ZCAL(intnx2)(d, date, 0);
    CalDesc local;
    const CalDesc* shift;
    if (shiftCache != nullptr && shiftCache->code != 0) {
        shift = shiftCache;
    } else {
        calShiftDesc(d, &local);
        if (shiftCache != nullptr) *shiftCache = local;
        shift = &local;
    }
    CalDesc* sh = const_cast<CalDesc*>(shift);
    double l = ZCAL(intck2)(sh, start, date);
    double s0 = ZCAL(intnx2)(sh, start, l);
    double t = ZCAL(intnx2)(sh, b0, l);
    double A = ZCAL(intnx2)(d, date, n + 1);
    double C = ZCAL(intnx2)(sh, b0, l + 1);
    double limit = A < C ? A : C;
    double r = date - s0 + t;
    if (!(r >= limit)) return r;
    if (shift->code < 25) return limit - 1;
    CalDesc oneDay;
    calOneDayDesc(shift, d->kind, &oneDay);
    double last = ZCAL(intnx2)(&oneDay, limit, -1);
    if (d->kind == ZINT_KIND_SECS) last += qovztimprt(date);
    return last;
}

}  // namespace ZCAL_NS
