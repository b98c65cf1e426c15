/*
** The host's format catalogue and xfrname: the width and decimal limits of
** every format and informat the host knows, by name. Called by the
** procedure libraries' format bindings and by the interval formats.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tables_impl.h"

namespace {

/* Which lookups an entry answers. */
enum : uint8_t {
    KF = 1,        /* format ('F') */
    KI = 2,        /* informat ('I') */
    KB = KF | KI,  /* both */
};

/* One entry of the catalogue. */
struct FormatEntry {
    const char* name;      /* upper case, "$" first for character formats */
    uint8_t kinds;         /* KF, KI or KB */
    int8_t category;       /* XO_FMT_* */
    int16_t minWidth;      /* narrowest width */
    int16_t maxWidth;      /* widest width */
    int16_t defWidth;      /* width when none is asked */
    int8_t maxDecimals;    /* decimals go from 0 to this */
    int8_t defDecimals;    /* decimals when none are asked */
};

constexpr int8_t C = XO_FMT_CHAR, N = XO_FMT_NUM, D = XO_FMT_DATE, T = XO_FMT_TIME,
                 DT = XO_FMT_DATETIME;

/*
** The catalogue, in ascending byte order of the names (checked by the
** tests: a lookup stops at the first name that sorts after the one asked).
*/
constexpr FormatEntry kFormats[] = {
    {"$",         KB, C,  1, 32767,  8,  0, 0},
    {"$ASCII",    KB, C,  1, 32767,  8,  0, 0},
    {"$BINARY",   KB, C,  1, 32767,  8,  0, 0},
    {"$CHAR",     KB, C,  1, 32767,  8,  0, 0},
    {"$F",        KB, C,  1, 32767,  8,  0, 0},
    {"$HEX",      KB, C,  2, 32767,  4,  0, 0},
    {"$QUOTE",    KB, C,  2, 32767, 10,  0, 0},
    {"$UPCASE",   KB, C,  1, 32767,  8,  0, 0},
    {"ANYDTDTE",  KI, D,  5,    60,  9,  0, 0},
    {"ANYDTDTM",  KI, DT, 1,    60, 19,  0, 0},
    {"ANYDTTME",  KI, T,  1,    60,  8,  0, 0},
    {"BEST",      KB, N,  1,    32, 12,  0, 0},
    {"BESTD",     KF, N,  1,    32, 12, 31, 0},
    {"BESTX",     KF, N,  1,    32, 12,  0, 0},
    {"COMMA",     KB, N,  1,    32,  6, 31, 0},
    {"COMMAX",    KB, N,  1,    32,  6, 31, 0},
    {"D",         KF, N,  1,    32, 12, 31, 0},
    {"DATE",      KB, D,  5,    11,  7,  0, 0},
    {"DATEAMPM",  KF, DT, 7,    40, 19,  0, 0},
    {"DATETIME",  KB, DT, 7,    40, 16,  6, 0},
    {"DAY",       KF, D,  2,    32,  2,  0, 0},
    {"DDMMYY",    KB, D,  2,    10,  8,  0, 0},
    {"DOLLAR",    KB, N,  2,    32,  6, 31, 0},
    {"DOWNAME",   KF, D,  1,    32,  9,  0, 0},
    {"DTDATE",    KF, DT, 5,     9,  7,  0, 0},
    {"DTMONYY",   KF, DT, 5,     7,  5,  0, 0},
    {"DTWEEKV",   KF, DT, 3,   200, 11,  0, 0},
    {"DTWKDATX",  KF, DT, 3,    37, 29,  0, 0},
    {"DTYEAR",    KF, DT, 2,     4,  4,  0, 0},
    {"DTYYQC",    KF, DT, 4,     6,  4,  0, 0},
    {"E",         KB, N,  7,    32, 12,  0, 0},
    {"E8601DA",   KB, D, 10,    10, 10,  0, 0},
    {"E8601DT",   KB, DT, 16,   26, 19,  6, 0},
    {"E8601TM",   KB, T,  8,    15,  8,  6, 0},
    {"EURDFDD",   KF, D,  2,    10,  8,  0, 0},
    {"F",         KB, N,  1,    32, 12, 31, 0},
    {"HEX",       KB, N,  1,    16,  8,  0, 0},
    {"HHMM",      KB, T,  2,    20,  5,  2, 0},
    {"HHMMSS",    KI, T,  2,    20,  8,  0, 0},
    {"HOUR",      KF, T,  2,    20,  2,  2, 0},
    {"IS8601DA",  KB, D, 10,    10, 10,  0, 0},
    {"IS8601DT",  KB, DT, 16,   26, 19,  6, 0},
    {"JULIAN",    KB, D,  5,     7,  5,  0, 0},
    {"MMDDYY",    KB, D,  2,    10,  8,  0, 0},
    {"MMSS",      KB, T,  2,    20,  5,  2, 0},
    {"MONNAME",   KF, D,  1,    32,  9,  0, 0},
    {"MONTH",     KF, D,  1,    32,  2,  0, 0},
    {"MONYY",     KB, D,  5,     7,  5,  0, 0},
    {"NEGPAREN",  KF, N,  1,    32,  6, 31, 0},
    {"NLBEST",    KF, N,  1,    32, 12,  0, 0},
    {"NLDATE",    KB, D, 10,   200, 20,  0, 0},
    {"NLDATEL",   KF, D, 10,   200, 29,  0, 0},
    {"NLDATEM",   KF, D,  6,   200, 17,  0, 0},
    {"NLDATES",   KF, D,  8,    32, 10,  0, 0},
    {"NLDATM",    KB, DT, 10,  200, 30,  0, 0},
    {"NLDATML",   KF, DT, 10,  200, 40,  0, 0},
    {"NLDATMS",   KF, DT, 10,   40, 19,  0, 0},
    {"NLNUM",     KB, N,  1,    32,  6, 31, 0},
    {"NLNUMI",    KF, N,  1,    32,  6, 31, 0},
    {"NLPCT",     KB, N,  1,    32,  6, 31, 0},
    {"NLTIME",    KB, T, 10,   200, 20,  0, 0},
    {"PERCENT",   KB, N,  4,    32,  6, 31, 0},
    {"PERCENTN",  KF, N,  4,    32,  6, 31, 0},
    {"QTR",       KF, D,  1,    32,  1,  0, 0},
    {"TIME",      KB, T,  2,    20,  8,  6, 0},
    {"TIMEAMPM",  KF, T,  2,    20, 11,  6, 0},
    {"TOD",       KF, T,  2,    20,  8,  6, 0},
    {"WEEKDATE",  KF, D,  3,    37, 29,  0, 0},
    {"WEEKDATX",  KF, D,  3,    37, 29,  0, 0},
    {"WEEKDAY",   KF, D,  1,    32,  1,  0, 0},
    {"WEEKU",     KB, D,  3,   200, 11,  0, 0},
    {"WEEKV",     KB, D,  3,   200, 11,  0, 0},
    {"WEEKW",     KB, D,  3,   200, 11,  0, 0},
    {"WORDDATE",  KF, D,  3,    32, 18,  0, 0},
    {"WORDDATX",  KF, D,  3,    32, 18,  0, 0},
    {"YEAR",      KF, D,  2,    32,  4,  0, 0},
    {"YYMMDD",    KB, D,  2,    10,  8,  0, 0},
    {"YYMON",     KB, D,  5,    32,  7,  0, 0},
    {"YYQ",       KB, D,  4,    10,  6,  0, 0},
    {"YYQC",      KF, D,  4,    10,  6,  0, 0},
    {"Z",         KF, N,  1,    32,  1, 31, 0},
};

constexpr int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

}  // namespace

extern "C" {

/*
** Look name up as a format (kind 'F') or an informat ('I'). The name is
** compared in upper case after its trailing blanks and NULs are dropped, so
** an 8-character blank-padded name and a NUL-terminated one both work.
*/
XoStatus xfrname(const char* name, int32_t nameLen, char kind, XoFormatInfo* out) {
    if (!name || !out || nameLen == 0 || nameLen < -1) return XO_S_BADARG;
    uint8_t want = kind == 'F' ? KF : kind == 'I' ? KI : 0;
    if (want == 0) return XO_S_BADARG;
    size_t n = nameLen < 0 ? std::strlen(name) : (size_t)nameLen;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) n--;
    if (n == 0) return XO_S_BADARG;
    if (n > XO_MEMBER_MAX) return XO_S_NOFORMAT;
    char key[XO_MEMBER_MAX + 1];
    for (size_t k = 0; k < n; k++) {
        char c = name[k];
        key[k] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    }
    key[n] = '\0';
    for (int i = 0; i < kFormatCount; i++) {
        int cmp = std::strcmp(kFormats[i].name, key);
        if (cmp > 0) break;
        if (cmp < 0 || !(kFormats[i].kinds & want)) continue;
        const FormatEntry& e = kFormats[i];
        out->minWidth = e.minWidth;
        out->maxWidth = e.maxWidth;
        out->defaultWidth = e.defWidth;
        out->minDecimals = 0;
        out->maxDecimals = e.maxDecimals;
        out->defaultDecimals = e.defDecimals;
        out->value = i + 1;
        out->category = e.category;
        return XO_OK;
    }
    return XO_S_NOFORMAT;
}

XoStatus xpfs(const XoFormatInfo* fmt, int32_t width, double value, char* out) {
    if (fmt == nullptr || out == nullptr || fmt->value < 1 || fmt->value > kFormatCount) return XO_S_BADARG;
    const FormatEntry& e = kFormats[fmt->value - 1];
    if (width < e.minWidth || width > e.maxWidth) return XO_S_BADARG;
    /* YYMMDD prints the dates as NLDATES does (its dashed form) */
    const bool dates = std::strcmp(e.name, "NLDATES") == 0 || std::strcmp(e.name, "YYMMDD") == 0;
    const bool datetime = std::strcmp(e.name, "DATETIME") == 0;
    const bool isoDatetime = std::strcmp(e.name, "NLDATMS") == 0;
    if (std::strcmp(e.name, "TIME") == 0) {
        /* seconds of the day as h:mm:ss, right-aligned; "." when missing or out of range */
        char t[32] = ".";
        int tn = 1;
        if (!std::isnan(value) && std::fabs(value) < 1e9) {
            const int64_t secs = (int64_t)std::floor(std::fabs(value));
            tn = std::snprintf(t, sizeof t, "%s%lld:%02lld:%02lld", value < 0 ? "-" : "", (long long)(secs / 3600),
                               (long long)(secs / 60 % 60), (long long)(secs % 60));
        }
        if (tn > width) tn = width;
        std::memset(out, ' ', (size_t)width);
        std::memcpy(out + width - tn, t, (size_t)tn);
        return XO_OK;
    }
    if (!dates && !datetime && !isoDatetime) return XO_S_NOFORMAT;
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    char text[48];
    int n = 1;
    text[0] = '.';
    const double limit = dates ? 1e7 : 1e7 * 86400.0;   /* the date-time formats count seconds */
    if (!std::isnan(value) && std::fabs(value) < limit) {
        int64_t secs = (int64_t)std::floor(value);
        int64_t days = dates ? secs : (secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400));
        int64_t rem = dates ? 0 : secs - days * 86400;
        /* days since 1960-01-01 to a civil date (proleptic Gregorian) */
        int64_t z = days - 3653 + 719468;
        int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        int64_t doe = z - era * 146097;
        int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        int64_t mp = (5 * doy + 2) / 153;
        int64_t day = doy - (153 * mp + 2) / 5 + 1;
        int64_t month = mp < 10 ? mp + 3 : mp - 9;
        int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        if (isoDatetime) {
            /* yyyy-mm-dd hh:mm:ss in 19 or more columns, yyyy-mm-dd hh:mm below */
            n = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)year,
                              (long long)month, (long long)day, (long long)(rem / 3600), (long long)(rem / 60 % 60),
                              (long long)(rem % 60));
            if (width < 19 && n > 3) n -= 3;
        } else if (datetime) {
            /* ddMONyyyy:hh:mm:ss in 18 or more columns, ddMONyy:hh:mm:ss in 16 or 17, ddMONyy:hh:mm below */
            long long yy = width >= 18 ? (long long)year : (long long)(((year % 100) + 100) % 100);
            n = std::snprintf(text, sizeof text, width >= 18 ? "%02lld%s%04lld:%02lld:%02lld:%02lld"
                                                             : "%02lld%s%02lld:%02lld:%02lld:%02lld",
                              (long long)day, kMonths[month - 1], yy, (long long)(rem / 3600),
                              (long long)(rem / 60 % 60), (long long)(rem % 60));
            if (width < 16 && n > 3) n -= 3;
        } else if (width >= 10) {
            n = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", (long long)year, (long long)month, (long long)day);
        } else {
            n = std::snprintf(text, sizeof text, "%02lld-%02lld-%02lld", (long long)(((year % 100) + 100) % 100),
                              (long long)month, (long long)day);
        }
    }
    if (n > width) n = width;
    std::memset(out, ' ', (size_t)width);
    std::memcpy(out + width - n, text, (size_t)n);
    return XO_OK;
}

/* The catalogue's entry number k (1..n) for its own tests: name, or null past the end. */
const char* qovh_format_entry(int32_t k) {
    return k >= 1 && k <= kFormatCount ? kFormats[k - 1].name : nullptr;
}

}  // extern "C"
