/*
** Interval names: the parser of interval texts into descriptors, the
** descriptor of an interval code, the built-in spellings and base names.
** Every calendar operation works on the descriptor this parser fills.
*/
#include "calbuild.h"

#include "qov/sup.h"

namespace ZCAL_NS {

/* One accepted spelling of a built-in interval. */
struct Spelling {
    const char* text;   /* upper case, no prefix */
    uint8_t     code;   /* interval code */
};

static const Spelling spellings[] = {
    {"NONE", 0}, {"OBS", 1},
    {"SECOND", 10}, {"SECONDS", 10}, {"SEC", 10},
    {"MINUTE", 15}, {"MINUTES", 15}, {"MIN", 15},
    {"HOUR", 20}, {"HOURLY", 20}, {"HOURS", 20}, {"HR", 20},
    {"DAY", 25}, {"DAILY", 25}, {"DAYS", 25},
    {"WEEKDAY", 27}, {"WEEKDAYS", 27},
    {"WEEK", 30}, {"WEEKLY", 30}, {"WEEKS", 30}, {"WEEKV", 31},
    {"TENDAY", 35},
    {"SEMIMONTH", 40}, {"SEMIMONTHLY", 40}, {"SEMIMONTHS", 40}, {"SEMIMON", 40},
    {"MONTH", 45}, {"MONTHLY", 45}, {"MONTHS", 45}, {"MON", 45},
    {"R445MON", 46}, {"R454MON", 47}, {"R544MON", 48},
    {"QTR", 50}, {"QUARTER", 50}, {"QUARTERLY", 50}, {"QUARTERS", 50}, {"QTRLY", 50},
    {"QTRS", 50},
    {"R445QTR", 51}, {"R454QTR", 52}, {"R544QTR", 53},
    {"SEMIYEAR", 55}, {"SEMIYEARLY", 55}, {"SEMIYEARS", 55}, {"SEMIYR", 55},
    {"SEMIANNUAL", 55}, {"SEMIANN", 55},
    {"YEAR", 60}, {"YEARS", 60}, {"YEARLY", 60}, {"YR", 60}, {"ANNUAL", 60},
    {"ANNUALLY", 60}, {"ANNUALS", 60},
    {"R445YR", 61}, {"R454YR", 62}, {"R544YR", 63}, {"YEARV", 64},
};

/* Largest shift index per unit of multiplier. */
static int64_t shiftLimit(int32_t code) {
    switch (code) {
    case 30: case 31: return 7;
    case 50: case 51: case 52: case 53: return 3;
    case 55: return 6;
    case 60: case 61: case 62: case 63: return 12;
    case 64: return 52;
    default: return 1;
    }
}

const char* calBaseName(int32_t code) {
    switch (code) {
    case 1: return "OBS";       case 10: return "SECOND";   case 15: return "MINUTE";
    case 20: return "HOUR";     case 25: return "DAY";      case 27: return "WEEKDAY";
    case 30: return "WEEK";     case 31: return "WEEKV";    case 35: return "TENDAY";
    case 40: return "SEMIMONTH"; case 45: return "MONTH";   case 46: return "R445MON";
    case 47: return "R454MON";  case 48: return "R544MON";  case 50: return "QTR";
    case 51: return "R445QTR";  case 52: return "R454QTR";  case 53: return "R544QTR";
    case 55: return "SEMIYEAR"; case 60: return "YEAR";     case 61: return "R445YR";
    case 62: return "R454YR";   case 63: return "R544YR";   case 64: return "YEARV";
    default: return "NONE";
    }
}

/* The code of an upper-case spelling of n characters, or -1. */
static int32_t lookUpSpelling(const char* u, int32_t n) {
    if (n < 2) return -1;
    for (const Spelling& s : spellings)
        if (s.text[0] == u[0] && static_cast<int32_t>(std::strlen(s.text)) == n &&
            std::memcmp(s.text, u, n) == 0)
            return s.code;
    return -1;
}

/*
** Reads decimal digits u[from, to) as a positive int32: 0 when there are
** none (*value 1), 102 for a non-digit, bad for 0 or a value above
** 2147483647 (bad is the status of the field: 1 multiplier, 2 shift).
*/
static int32_t readNumber(const char* u, int32_t from, int32_t to, int32_t bad,
                          int64_t* value) {
    *value = 1;
    if (from >= to) return 0;
    for (int32_t i = from; i < to; ++i)
        if (u[i] < '0' || u[i] > '9') return ZINT_S_SYNTAX;
    int64_t v = 0;
    for (int32_t i = from; i < to; ++i) {
        v = v * 10 + (u[i] - '0');
        if (v > 2147483647) return bad;
    }
    if (v == 0) return bad;
    *value = v;
    return 0;
}

/* The custom part of the parse: looks the name up in the build's services. */
struct CustomMatch {
    bool whole;                  /* the whole text matched, nothing left to read */
};

#if ZCAL_IS_WIDE
/* Asks S1, then S2, with the name part, then the whole text (step 11). */
static bool findCustom(CalDesc* d, const CalChar* text, int32_t L, int64_t len,
                       CustomIntervalDef* D, CustomIntervalService* S1,
                       CustomIntervalService* S2, CustomMatch* m) {
    struct Ask { int64_t n; CustomIntervalService* s; bool keepDef; bool whole; };
    const Ask asks[4] = {{L, S1, true, false}, {L, S2, false, false},
                         {len, S1, true, true}, {len, S2, false, true}};
    for (const Ask& a : asks) {
        if (a.s == nullptr) continue;
        if (qovgetcustomname(a.s, text, a.n, nullptr, 0, 0) == ZINT_CUSTOM) {
            d->customDef = a.keepDef ? D : nullptr;
            d->customService = a.s;
            m->whole = a.whole;
            return true;
        }
    }
    return false;
}
#endif

/*
** Parses an interval text of len characters (negative: up to a zero
** character) into desc. Returns 0, 1001 (null argument), 101 (length),
** 102 (malformed), 1 (multiplier), 2 (shift) or 103 (unknown interval;
** in the narrow build -1 when a custom definition cannot be loaded).
** A descriptor that holds a custom interval lends its service to the
** recognition of custom names; any other descriptor recognises none.
*/
extern "C" int32_t ZCAL(intstr)(const CalChar* text, int64_t len, CalDesc* d) {
    if (d == nullptr || text == nullptr) return ZINT_S_NULL;
    int64_t n64 = len;
    if (len < 0) { n64 = 0; while (text[n64] != 0 && n64 <= ZINT_NAME_MAX) ++n64; }
    if (n64 < 1 || n64 > ZINT_NAME_MAX) return ZINT_S_LENGTH;
    const int32_t n = static_cast<int32_t>(n64);
#if ZCAL_IS_WIDE
    CustomIntervalDef* D = nullptr;
    CustomIntervalService *S1 = nullptr, *S2 = nullptr;
    if (d->code == ZINT_CUSTOM) {
        D = d->customDef;
        S1 = D != nullptr ? D->service : nullptr;
        S2 = d->customService;
    }
#endif
    std::memset(d, 0, sizeof *d);
    d->nameLen = static_cast<int16_t>(n);
    for (int32_t i = 0; i < n; ++i) d->name[i] = text[i];
    d->multiplier = 1;

    /* Upper-cased copy; a character outside ASCII reads as a control character. */
    char u[ZINT_NAME_MAX + 1];
    for (int32_t i = 0; i < n; ++i) {
        int c = calUpper(text[i]);
        u[i] = static_cast<char>(c == 0 && text[i] != 0 ? 1 : c);
    }
    u[n] = 0;

    /* Retail position. */
    int32_t retail = -1;
    for (const char* pat : {"445", "454", "544"}) {
        const char* hit = std::strstr(u, pat);
        if (hit == nullptr) continue;
        int32_t p = static_cast<int32_t>(hit - u);
        if (p > 0 && u[p - 1] == 'R' &&
            ((n >= p + 5 && std::memcmp(u + p + 3, "YR", 2) == 0) ||
             (n >= p + 6 && (std::memcmp(u + p + 3, "QTR", 3) == 0 ||
                             std::memcmp(u + p + 3, "MON", 3) == 0))))
            retail = p;
        break;
    }

    /* Name part. */
    int32_t L = 0;
    while (L < n) {
        if (L == retail) { L += 3; continue; }
        if (!calIsLetter(text[L])) break;
        ++L;
    }

    /* Rest scan. */
    int32_t mark = -1, period = -1;
    bool odd = false;
    for (int32_t i = L; i < n && !odd; ++i) {
        char c = u[i];
        if (c == 'W') {
            if (mark >= 0 || period >= 0) odd = true;
            else mark = i;
        } else if (c == '.') {
            if (period >= 0) return ZINT_S_SYNTAX;
            period = i;
        } else if (c < '0' || c > '9') {
            odd = true;
        }
    }
    if (odd) {
        /* A custom name with characters other than letters. */
        mark = -1;
        period = -1;
        for (int32_t i = n - 1; i >= 0; --i)
            if (u[i] == '.') { period = i; break; }
        int32_t stop = period >= 0 ? period : n;
        for (int32_t i = stop + 1; i < n; ++i)
            if (u[i] < '0' || u[i] > '9') return ZINT_S_SYNTAX;
        L = stop;
        while (L > 0 && u[L - 1] >= '0' && u[L - 1] <= '9') --L;
    } else if (L == 0) {
        /* A bare number: OBS with that multiplier, no shift. */
        if (mark >= 0) return ZINT_S_SYNTAX;
        int32_t stop = period >= 0 ? period : n;
        int64_t m;
        int32_t st = readNumber(u, 0, stop, ZINT_S_MULT, &m);
        if (st != 0) return st;
        if (period >= 0 && period + 1 < n) {
            int64_t s;
            st = readNumber(u, period + 1, n, ZINT_S_SHIFT, &s);
            return st != 0 ? st : ZINT_S_SHIFT;
        }
        d->kind = ZINT_KIND_OBS;
        d->code = ZINT_OBS;
        d->multiplier = static_cast<int32_t>(m);
        return 0;
    }

    /* Prefix and built-in name. */
    int32_t code = -1;
    if (!odd) {
        int32_t nb = 0, nl = L;
        if (L >= 2 && u[0] == 'D' && u[1] == 'T') { d->kind = ZINT_KIND_SECS; nb = 2; }
        else if (L >= 2 && u[0] == 'T' && u[1] != 'E') { d->kind = ZINT_KIND_SECS; nb = 1; }
        nl = L - nb;
        code = lookUpSpelling(u + nb, nl);
    }
    int32_t rest = L;   /* where the characters after the name begin */
    if (code < 0) {
        /* Custom name. */
#if ZCAL_IS_WIDE
        CustomMatch match{};
        if (!findCustom(d, text, L, len, D, S1, S2, &match)) return ZINT_S_UNKNOWN;
        if (match.whole) { rest = n; mark = -1; period = -1; }
#else
        /* The name part first, then the whole text as the caller counted it. */
        if (getcustomname(text, L) == ZINT_CUSTOM) {
        } else if (getcustomname(text, static_cast<int32_t>(n)) == ZINT_CUSTOM) {
            rest = n; mark = -1; period = -1;
        } else {
            return ZINT_S_UNKNOWN;
        }
#endif
        code = ZINT_CUSTOM;
    }
    d->code = static_cast<uint8_t>(code);

    /* Weekend list. */
    if (mark >= 0) {
        if (code != ZINT_WEEKDAY) return ZINT_S_SYNTAX;
        int32_t k = mark - rest;
        if (k < 1 || k > 6) return ZINT_S_SYNTAX;
        for (int32_t i = rest; i < mark; ++i) {
            if (u[i] < '1' || u[i] > '7') return ZINT_S_SYNTAX;
            d->weekend[u[i] - '1'] = 1;
        }
        int32_t work = 0;
        for (int32_t i = 0; i < 7; ++i) work += d->weekend[i] == 0;
        if (work == 0) return ZINT_S_SYNTAX;
        d->workdays = static_cast<uint8_t>(work);
        rest = mark + 1;
    } else if (code == ZINT_WEEKDAY) {
        d->weekend[0] = d->weekend[6] = 1;
        d->workdays = 5;
    }

    /* Multiplier and shift. */
    if (rest < n) {
        if (code == ZINT_NONE) return ZINT_S_UNKNOWN;
        int32_t stop = period >= 0 ? period : n;
        int64_t m;
        int32_t st = readNumber(u, rest, stop, ZINT_S_MULT, &m);
        if (st != 0) return st;
        d->multiplier = static_cast<int32_t>(m);
        if (period >= 0 && period + 1 < n) {
            int64_t s;
            st = readNumber(u, period + 1, n, ZINT_S_SHIFT, &s);
            if (st != 0) return st;
            if (s > m * shiftLimit(code)) return ZINT_S_SHIFT;
            d->shift = static_cast<int32_t>(s - 1);
        }
    }

    /* Finish. */
    if (code == ZINT_CUSTOM) {
#if ZCAL_IS_WIDE
        QOVChar fmt[32];
        int16_t fl = 0, fw = 0, fs = 0;
        ZCAL(intfmt)(d, fmt, &fl, &fw, &fs);
        auto begins = [&](const char* p) {
            int32_t k = static_cast<int32_t>(std::strlen(p));
            if (fl < k) return false;
            for (int32_t i = 0; i < k; ++i) if (calUpper(fmt[i]) != p[i]) return false;
            return true;
        };
        d->kind = begins("DATETIME") ? ZINT_KIND_SECS : begins("DATE") ? ZINT_KIND_DATE
                                                                        : ZINT_KIND_OBS;
        CustomIntervalDef* def = nullptr;
        QovStatus st = qovzcustLoad(d, &def);
        if (st != 0 || def == nullptr) return ZINT_S_UNKNOWN;
        d->customDef = def;
        d->customService = def->service;
        if (def->fmtLen > 0 && def->fmtName != nullptr) {
            int32_t k = def->fmtLen < 9 ? def->fmtLen : 9;
            for (int32_t i = 0; i < 9; ++i) d->customFmtName[i] = i < k ? def->fmtName[i] : L' ';
            d->customFmtLen = static_cast<int16_t>(k);
            d->customFmtWidth = static_cast<int16_t>(def->fmtWidth);
        }
#else
        /* The kind from the category of the format name; the definition is only proved. */
        char fmt[32];
        int16_t fl = 0, fw = 0, fs = 0;
        ZCAL(intfmt)(d, fmt, &fl, &fw, &fs);
        int32_t units = zfmtunits(fmt, fl);
        d->kind = units != 0 ? static_cast<char>(units) : static_cast<char>(ZINT_KIND_DATE);
        CustomIntervalDef* def = nullptr;
        QovStatus st = zcustLoad(d, &def);
        if (def != nullptr) zcintcReleaseRef(def);
        if ((st & 0x80000000u) != 0) {
            xprrlog(st);
            return -1;
        }
        if (def == nullptr) return ZINT_S_UNKNOWN;
#endif
    } else if (d->kind == 0) {
        d->kind = code == 0 ? ZINT_KIND_NONE : code == 1 ? ZINT_KIND_OBS
                : code < 25 ? ZINT_KIND_SECS : ZINT_KIND_DATE;
    }
    return 0;
}

/*
** Fills desc from an interval code: 0 for a code with a base name that
** the table accepts (desc then holds that base name parsed), 1 for any
** other code (desc left cleared).
*/
extern "C" int32_t ZCAL(intic)(int32_t code, CalDesc* d) {
    if (d == nullptr) return 1;
    std::memset(d, 0, sizeof *d);
    switch (code) {
    case 0: case 1: case 10: case 15: case 20: case 25: case 27: case 30: case 31: case 35:
    case 40: case 45: case 46: case 47: case 48: case 50: case 51: case 52: case 53:
    case 55: case 60: case 64: break;
    default: return 1;
    }
    const char* base = calBaseName(code);
    CalChar text[16];
    int32_t k = calPut(text, base, static_cast<int32_t>(std::strlen(base)));
    ZCAL(intstr)(text, k, d);
    return 0;
}

}  // namespace ZCAL_NS

#ifdef TAVREL_CALENDAR_NARROW
/* The code of a built-in spelling (upper case, no prefix) of a narrow text, or -1. */
extern "C" int32_t getname(const char* name, int32_t length) {
    if (name == nullptr) return -1;
    if (length < 0) length = static_cast<int32_t>(std::strlen(name));
    if (length > ZINT_NAME_MAX) return -1;
    return caln::lookUpSpelling(name, length);
}
#endif
