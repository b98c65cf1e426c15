/*
** Interval formats: the display format and widths of an interval, its
** refinements for one value, a span and one interval of a clock interval,
** and the canonical text of an interval. Writers of output tables and the
** parser (for the kind of a custom interval) call them.
*/
#include "calbuild.h"

namespace ZCAL_NS {

/* Writes a format answer; returns st. */
static int32_t answer(CalChar* name, int16_t* len, int16_t* width, int16_t* shortWidth,
                      const char* fmt, int32_t w, int32_t sw, int32_t st) {
    int32_t n = static_cast<int32_t>(std::strlen(fmt));
    calPut(name, fmt, n);
    *len = static_cast<int16_t>(n);
    *width = static_cast<int16_t>(w);
    *shortWidth = static_cast<int16_t>(sw);
    return st;
}

/*
** The format of a custom interval, asked of its definition on a working
** copy; after a failure the copy's name loses its trailing digits and
** periods (in the wide build also multiplier 1, no shift) and is asked
** once more.
*/
static int32_t customFormat(const CalDesc* d, CalChar* name, int16_t* len, int16_t* width,
                            int16_t* shortWidth) {
    CalDesc copy = *d;
    int32_t st = calCustomFMT(&copy, name, len, width, shortWidth);
    if (st == 0) return st;
    int32_t last = -1;
    for (int32_t i = 0; i < copy.nameLen; ++i)
        if (!calIsDigit(copy.name[i]) && copy.name[i] != calCh('.')) last = i;
    if (last < 0) return st;
    copy.nameLen = static_cast<int16_t>(last + 1);
    copy.name[last + 1] = 0;
#if ZCAL_IS_WIDE
    copy.multiplier = 1;
    copy.shift = 0;
#endif
    return calCustomFMT(&copy, name, len, width, shortWidth);
}

/*
** The format of an interval: name (no terminator), its length, width and
** short width. Returns 1 with the answer D 9/7 for no descriptor or code 0,
** the status of the definition's answer for a custom interval, else 0.
*/
extern "C" int32_t ZCAL(intfmt)(CalDesc* d, CalChar* name, int16_t* len, int16_t* width,
                                int16_t* shortWidth) {
    if (d == nullptr || d->code == ZINT_NONE)
        return answer(name, len, width, shortWidth, "D", 9, 7, 1);
    if (d->code == ZINT_CUSTOM) return customFormat(d, name, len, width, shortWidth);
    if (d->kind == ZINT_KIND_OBS || d->kind == ZINT_KIND_NONE)
        return answer(name, len, width, shortWidth, "F", 6, 4, 0);
    const bool date = d->kind == ZINT_KIND_DATE;
    const bool shifted = d->shift != 0;
    auto pick = [&](const char* dn, const char* sn, int32_t w, int32_t sw) {
        return answer(name, len, width, shortWidth, date ? dn : sn, w, sw, 0);
    };
    switch (d->code) {
    case 10: return pick("DATETIME", "DATETIME", 16, 16);
    case 15: return shifted ? pick("DATETIME", "DATETIME", 16, 16)
                            : pick("DATETIME", "DATETIME", 13, 13);
    case 20: return shifted ? pick("DATETIME", "DATETIME", 13, 13)
                            : pick("DATETIME", "DATETIME", 10, 10);
    case 25: case 27: case 35: case 40: return pick("DATE", "DTDATE", 9, 7);
    case 30: return pick("WEEKDATX", "DTWKDATX", 17, 15);
    case 31: case 46: case 47: case 48: case 51: case 52: case 53: case 61: case 62:
    case 63: case 64: return pick("WEEKV", "DTWEEKV", 9, 7);
    case 45: case 55: return pick("MONYY", "DTMONYY", 7, 5);
    case 50: return shifted ? pick("MONYY", "DTMONYY", 7, 5) : pick("YYQC", "DTYYQC", 6, 4);
    case 60: return shifted ? pick("MONYY", "DTMONYY", 7, 5) : pick("YEAR", "DTYEAR", 4, 2);
    default: return date ? pick("DATE", "DATE", 9, 7) : pick("DATETIME", "DATETIME", 16, 16);
    }
}

/* Clock interval (SECOND, MINUTE, HOUR) on a value domain that has clock values. */
static bool isClock(const CalDesc* d) {
    return d != nullptr && (d->code == 10 || d->code == 15 || d->code == 20) &&
           d->kind != ZINT_KIND_OBS && d->kind != ZINT_KIND_NONE;
}

/* One interval's worth of seconds plus the shift field, the range of a time of day. */
static double clockRange(const CalDesc* d) {
    return static_cast<double>(d->multiplier) * 86400.0 + d->shift;
}

/* The format for one value: TIME for a clock value within the range, else the interval's. */
extern "C" int32_t ZCAL(intfmm)(CalDesc* d, CalChar* name, int16_t* len, int16_t* width,
                                int16_t* shortWidth, double value) {
    if (isClock(d) && !calIsMiss(value) && value >= 0 && value <= clockRange(d))
        return answer(name, len, width, shortWidth, "TIME", d->shift != 0 ? 13 : 10, 8, 0);
    return ZCAL(intfmt)(d, name, len, width, shortWidth);
}

/* floor(ln(x) / ln 10) for x > 0, else 0: the digit count rule of the span format. */
static int32_t digitsOf(double x) {
    return x > 0 ? static_cast<int32_t>(std::floor(std::log(x) / 2.302585092994046)) : 0;
}

/* The format for the span between two clock values. */
extern "C" int32_t ZCAL(intfmp)(CalDesc* d, CalChar* name, int16_t* len, int16_t* width,
                                int16_t* shortWidth, double first, double second) {
    if (!isClock(d) || d->name[0] == calCh('D') || d->name[0] == calCh('d') ||
        calIsMiss(first) || calIsMiss(second) || first < 0 || first > 2 * clockRange(d))
        return ZCAL(intfmt)(d, name, len, width, shortWidth);
    double n = ZCAL(intck2)(d, first, second);
    double unit = d->code == 20 ? 3600 : d->code == 15 ? 60 : 1;
    double s = unit * n * d->multiplier;
    int32_t dm = digitsOf(std::floor(s / 60));
    int32_t dh = digitsOf(std::floor(s / 3600));
    bool big = n > 1000;
    const char* fmt;
    int32_t w, sw;
    if (d->code == 20) {
        if (big) { fmt = "HOUR"; w = dh; sw = dh; }
        else { fmt = "HHMM"; w = dh + 3; sw = dh; }
    } else if (d->code == 15) {
        fmt = "HHMM";
        w = sw = (big || dh > 1) ? dh + 3 : dm + 3;
    } else if (big || dh > 1) {
        fmt = "TIME"; w = sw = dh + 6;
    } else {
        fmt = "MMSS"; w = sw = dm > 1 ? dm + 3 : 5;
    }
    return answer(name, len, width, shortWidth, fmt, w < 20 ? w : 20, sw < 20 ? sw : 20, 0);
}

/* The format for one interval of a clock interval, chosen from the multiplier. */
extern "C" int32_t ZCAL(intfmd)(CalDesc* d, CalChar* name, int16_t* len, int16_t* width,
                                int16_t* shortWidth) {
    if (isClock(d) && d->name[0] != calCh('D') && d->name[0] != calCh('d')) {
        int32_t m = d->multiplier;
        auto put = [&](const char* f, int32_t w, int32_t sw) {
            return answer(name, len, width, shortWidth, f, w, sw, 0);
        };
        if (d->code == 20) {
            if (m <= 4) return put("HHMM", 10, 8);
            if (m <= 23) return put("HHMM", 11, 8);
        } else if (d->code == 15) {
            if (m <= 15) return put("HHMM", 6, 5);
            if (m <= 60) return put("HHMM", 7, 5);
            if (m <= 1439) return put("HHMM", 7, 6);
        } else {
            if (m <= 5) return put("MMSS", 5, 5);
            if (m <= 15) return put("MMSS", 6, 5);
            if (m <= 86399) return put("TIME", 8, 5);
        }
    }
    return ZCAL(intfmt)(d, name, len, width, shortWidth);
}

/* Appends the decimal digits of a non-negative n; returns the new length. */
static int32_t putDigits(char* out, int32_t at, int64_t n) {
    char tmp[24];
    int32_t k = 0;
    do { tmp[k++] = static_cast<char>('0' + n % 10); n /= 10; } while (n > 0);
    while (k > 0) out[at++] = tmp[--k];
    return at;
}

/*
** The canonical text of an interval into text (capacity in characters, in
** and out). Returns 1001 for a null argument, -1 for a custom interval,
** 101 when the text and its terminator do not fit (text untouched), else
** 0 with the capacity set to the text's length.
*/
extern "C" int32_t ZCAL(inti2s)(CalChar* text, int32_t* capacity, const CalDesc* d) {
    if (d == nullptr || text == nullptr || capacity == nullptr) return ZINT_S_NULL;
    if (d->code == ZINT_CUSTOM) return -1;
    char buf[64];
    int32_t n = 0;
    if (d->code > 20 && d->kind == ZINT_KIND_SECS) { buf[n++] = 'D'; buf[n++] = 'T'; }
    const char* base = calBaseName(d->code);
    bool week = n == 0 && std::strcmp(base, "WEEK") == 0;
    for (const char* p = base; *p; ++p) buf[n++] = *p;
    if (d->code == ZINT_WEEKDAY) {
        for (int32_t i = 0; i < 7; ++i)
            if (d->weekend[i]) buf[n++] = static_cast<char>('1' + i);
        buf[n++] = 'W';
    }
    if (d->multiplier != 1 || week) n = putDigits(buf, n, d->multiplier);
    if (d->multiplier != 1 || week || d->shift != 0) buf[n++] = '.';
    if (d->shift != 0) n = putDigits(buf, n, static_cast<int64_t>(d->shift) + 1);
    if (n + 1 > *capacity) return ZINT_S_LENGTH;
    calPut(text, buf, n);
    text[n] = 0;
    *capacity = n;
    return 0;
}

}  // namespace ZCAL_NS
