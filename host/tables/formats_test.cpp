/*
** Tests of the host's format catalogue: widths and decimals of formats and
** informats by name and kind, names as callers pass them, refusals, and the
** order the lookup relies on.
*/
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qov/tables.h"

namespace {

// Each row restates by hand the limits a caller relies on, so an edit to a catalogue row breaks
// here rather than in a report. The entry number is checked by a round trip: xfrname returns index
// + 1 in value, and qovh_format_entry must turn that number back into the same name.
TEST(Formats, EveryNameTheSystemUsesHasWidthLimits) {
    struct Case {
        const char* name;
        char kind;
        int32_t min, max, def;   /* widths */
        int32_t category;
    } cases[] = {
        {"DATE", 'F', 5, 11, 7, XO_FMT_DATE},         {"DTDATE", 'F', 5, 9, 7, XO_FMT_DATETIME},
        {"DATETIME", 'F', 7, 40, 16, XO_FMT_DATETIME}, {"WEEKDATX", 'F', 3, 37, 29, XO_FMT_DATE},
        {"DTWKDATX", 'F', 3, 37, 29, XO_FMT_DATETIME}, {"WEEKV", 'F', 3, 200, 11, XO_FMT_DATE},
        {"DTWEEKV", 'F', 3, 200, 11, XO_FMT_DATETIME}, {"MONYY", 'F', 5, 7, 5, XO_FMT_DATE},
        {"DTMONYY", 'F', 5, 7, 5, XO_FMT_DATETIME},    {"YYQC", 'F', 4, 10, 6, XO_FMT_DATE},
        {"DTYYQC", 'F', 4, 6, 4, XO_FMT_DATETIME},     {"YEAR", 'F', 2, 32, 4, XO_FMT_DATE},
        {"DTYEAR", 'F', 2, 4, 4, XO_FMT_DATETIME},     {"TIME", 'F', 2, 20, 8, XO_FMT_TIME},
        {"HHMM", 'F', 2, 20, 5, XO_FMT_TIME},          {"MMSS", 'F', 2, 20, 5, XO_FMT_TIME},
        {"HOUR", 'F', 2, 20, 2, XO_FMT_TIME},          {"F", 'F', 1, 32, 12, XO_FMT_NUM},
        {"D", 'F', 1, 32, 12, XO_FMT_NUM},             {"BEST", 'F', 1, 32, 12, XO_FMT_NUM},
        {"BEST", 'I', 1, 32, 12, XO_FMT_NUM},          {"NLDATES", 'F', 8, 32, 10, XO_FMT_DATE},
        {"NLNUM", 'F', 1, 32, 6, XO_FMT_NUM},          {"NLDATE", 'F', 10, 200, 20, XO_FMT_DATE},
        {"NLDATM", 'F', 10, 200, 30, XO_FMT_DATETIME}, {"NLDATMS", 'F', 10, 40, 19, XO_FMT_DATETIME},
        {"COMMA", 'F', 1, 32, 6, XO_FMT_NUM},          {"DOLLAR", 'F', 2, 32, 6, XO_FMT_NUM},
        {"PERCENT", 'F', 4, 32, 6, XO_FMT_NUM},        {"$", 'F', 1, 32767, 8, XO_FMT_CHAR},
        {"$", 'I', 1, 32767, 8, XO_FMT_CHAR},          {"$F", 'F', 1, 32767, 8, XO_FMT_CHAR},
        {"$CHAR", 'F', 1, 32767, 8, XO_FMT_CHAR},      {"$UPCASE", 'I', 1, 32767, 8, XO_FMT_CHAR},
        {"DATETIME", 'I', 7, 40, 16, XO_FMT_DATETIME}, {"ANYDTDTE", 'I', 5, 60, 9, XO_FMT_DATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.kind);
        XoFormatInfo fi{};
        // The length passed excludes the terminating NUL. A failed lookup ends the test, because
        // the fields compared below would be only the zeros of fi{}.
        ASSERT_EQ(xfrname(c.name, (int32_t)std::strlen(c.name), c.kind, &fi), XO_OK);
        EXPECT_EQ(fi.minWidth, c.min);
        EXPECT_EQ(fi.maxWidth, c.max);
        EXPECT_EQ(fi.defaultWidth, c.def);
        EXPECT_EQ(fi.category, c.category);
        // These hold for any usable entry, whatever its numbers: the default width must be one a
        // caller may really ask for, as in DATE with 5 <= 7 <= 11.
        EXPECT_LE(fi.minWidth, fi.defaultWidth);
        EXPECT_LE(fi.defaultWidth, fi.maxWidth);
        EXPECT_EQ(fi.minDecimals, 0);
        EXPECT_LE(fi.defaultDecimals, fi.maxDecimals);
        // Entry numbers start at 1, since qovh_format_entry answers null for 0.
        ASSERT_GE(fi.value, 1);
        EXPECT_STREQ(qovh_format_entry(fi.value), c.name);
    }
    // The case table carries no decimal limits, so the two extremes are checked apart: F accepts
    // up to 31 decimals, BEST none.
    XoFormatInfo fi{};
    ASSERT_EQ(xfrname("F", 1, 'F', &fi), XO_OK);
    EXPECT_EQ(fi.maxDecimals, 31);
    ASSERT_EQ(xfrname("BEST", 4, 'F', &fi), XO_OK);
    EXPECT_EQ(fi.maxDecimals, 0);
}

// The statuses tell two refusals apart: XO_S_BADARG for a call that makes no sense (unknown kind,
// empty or all-blank name, length below -1), XO_S_NOFORMAT for a well-formed name the catalogue
// lacks for that kind. The kind letter is case sensitive although the name is not.
TEST(Formats, NamesAreTakenAsCallersPassThem) {
    struct Case {
        const char* name;
        int32_t len;
        char kind;
        XoStatus want;
    } cases[] = {
        {"nldates", 7, 'F', XO_OK},             /* case does not matter */
        {"NLDATES ", 8, 'F', XO_OK},            /* 8 characters, blank-padded */
        {"BEST\0\0\0\0", 8, 'I', XO_OK},        /* NUL-padded */
        {"DATETIME", -1, 'F', XO_OK},           /* NUL-terminated */
        {"NLDATESX", 7, 'F', XO_OK},            /* only the first 7 characters count */
        {"NLDATESX", 8, 'F', XO_S_NOFORMAT},
        {"BEST12", 6, 'F', XO_S_NOFORMAT},      /* width digits are the caller's to split */
        {"DATETIME.", 9, 'F', XO_S_NOFORMAT},
        {"NOSUCH", 6, 'F', XO_S_NOFORMAT},
        {"$NOSUCH", 7, 'I', XO_S_NOFORMAT},
        {"NLDATES", 7, 'I', XO_S_NOFORMAT},     /* a format only */
        {"ANYDTDTE", 8, 'F', XO_S_NOFORMAT},    /* an informat only */
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 33, 'F', XO_S_NOFORMAT},
        {"F", 1, 'f', XO_S_BADARG},
        {"F", 1, 'X', XO_S_BADARG},
        {"", 0, 'F', XO_S_BADARG},
        {"    ", 4, 'F', XO_S_BADARG},
        {"F", -2, 'F', XO_S_BADARG},
    };
    for (const Case& c : cases) {
        // A positive length is used as it stands, so NUL padding and ignored tail characters stay
        // out of or in the trace just as the lookup sees them; the cases with 0, -1 or -2 fall
        // back to strlen.
        SCOPED_TRACE(std::string(c.name, c.len > 0 ? (size_t)c.len : std::strlen(c.name)) + " " + c.kind);
        XoFormatInfo fi{};
        EXPECT_EQ(xfrname(c.name, c.len, c.kind, &fi), c.want);
    }
    XoFormatInfo fi{};
    // Cut to 6 characters the name is NLDATE, whose default width is 20 where NLDATES has 10. The
    // length is thus a hard limit, and whole names are matched, not prefixes.
    ASSERT_EQ(xfrname("NLDATES", 6, 'F', &fi), XO_OK);   /* NLDATE, a format of its own */
    EXPECT_EQ(fi.defaultWidth, 20);
    EXPECT_EQ(xfrname(nullptr, 1, 'F', &fi), XO_S_BADARG);
    EXPECT_EQ(xfrname("F", 1, 'F', nullptr), XO_S_BADARG);
}

/* The lookup stops at the first name sorting after the one asked: the catalogue must be in order. */
TEST(Formats, CatalogueIsInNameOrderWithoutDuplicates) {
    // Holds the last number that had an entry, which is the catalogue's size once the loop meets
    // null.
    int32_t n = 0;
    for (int32_t k = 1; qovh_format_entry(k) != nullptr; ++k) {
        n = k;
        const char* name = qovh_format_entry(k);
        if (k > 1) {
            // Strictly less, so a repeated name fails as well as one out of place. An entry placed
            // too late would never be reached, as xfrname breaks off at the first greater name.
            EXPECT_LT(std::strcmp(qovh_format_entry(k - 1), name), 0) << name;
        }
        // Both kinds are tried because an entry may answer only one of them, as ANYDTDTE does for
        // 'I'; a miss on one side is no error.
        XoFormatInfo f{}, i{};
        XoStatus sf = xfrname(name, -1, 'F', &f), si = xfrname(name, -1, 'I', &i);
        EXPECT_TRUE(sf == XO_OK || si == XO_OK) << name;   /* every entry is found by its own name */
        // The number must be this entry's own. It is compared only after a hit, since a miss
        // leaves value at 0.
        if (sf == XO_OK) {
            EXPECT_EQ(f.value, k) << name;
        }
        if (si == XO_OK) {
            EXPECT_EQ(i.value, k) << name;
        }
    }
    // Without a lower bound an empty catalogue would pass, because the loop body would not run at
    // all.
    EXPECT_GE(n, 30);
    EXPECT_EQ(qovh_format_entry(0), nullptr);
}

// xpfs fills exactly width bytes, blanks on the left, and writes no terminator, so the comparisons
// below build their strings with an explicit length. The expected texts cover both sides of 1960
// and each width at which a format changes its form.
TEST(Formats, XpfsPrintsNldatesAndDatetimeInTheirWidths) {
    XoFormatInfo f{};
    ASSERT_EQ(xfrname("NLDATES", 7, 'F', &f), XO_OK);
    // A NaN stands for a missing value and prints as a single right-aligned period.
    const double missing = std::nan("");
    struct Case { double value; int32_t width; const char* text; XoStatus st; } cases[] = {
        {0, 10, "1960-01-01", XO_OK},
        {23390, 10, "2024-01-15", XO_OK},           /* days since 1960-01-01 */
        {23390, 18, "        2024-01-15", XO_OK},   /* right-aligned in its width */
        {23390, 8, "24-01-15", XO_OK},
        {-1, 10, "1959-12-31", XO_OK},
        {missing, 10, "         .", XO_OK},
        {23390, 7, "", XO_S_BADARG},                /* below the format's narrowest width */
        {23390, 33, "", XO_S_BADARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // Large enough for each width that prints; widths 7 and 33 are refused before anything is
        // written.
        char out[40] = {};
        EXPECT_EQ(xpfs(&f, c.width, c.value, out), c.st);
        if (c.st == XO_OK) {
            EXPECT_EQ(std::string(out, (size_t)c.width), c.text);
        }
    }
    XoFormatInfo dt{};
    ASSERT_EQ(xfrname("DATETIME", 8, 'F', &dt), XO_OK);
    // 2113970400 is 24467 days of 86400 seconds plus 21600, hence 27DEC2026 at 06:00:00. At width
    // 16 the year shrinks to two digits, and at 13 the last three characters, ":00", are cut. For
    // -1 the day rounds down to -1, which leaves 86399 seconds, or 23:59:59.
    struct DtCase { double value; int32_t width; const char* text; } dts[] = {
        {2113970400, 18, "27DEC2026:06:00:00"},   /* seconds since 1960-01-01 00:00 */
        {2113970400, 20, "  27DEC2026:06:00:00"},
        {2113970400, 16, "27DEC26:06:00:00"},
        {2113970400, 13, "27DEC26:06:00"},
        {-1, 18, "31DEC1959:23:59:59"},
        {missing, 18, "                 ."},
    };
    for (const DtCase& c : dts) {
        char out[40] = {};
        EXPECT_EQ(xpfs(&dt, c.width, c.value, out), XO_OK);
        EXPECT_EQ(std::string(out, (size_t)c.width), c.text);
    }
    XoFormatInfo ms{};
    ASSERT_EQ(xfrname("NLDATMS", 7, 'F', &ms), XO_OK);
    // The full text has 19 characters. Width 16 drops the ":59" of the second value instead of
    // rounding the minute up.
    struct MsCase { double value; int32_t width; const char* text; } mss[] = {
        {2113970400, 32, "             2026-12-27 06:00:00"},
        {2113970459, 19, "2026-12-27 06:00:59"},
        {2113970459, 16, "2026-12-27 06:00"},
        {-1, 19, "1959-12-31 23:59:59"},
        {missing, 32, "                               ."},
    };
    for (const MsCase& c : mss) {
        char out[40] = {};
        EXPECT_EQ(xpfs(&ms, c.width, c.value, out), XO_OK);
        EXPECT_EQ(std::string(out, (size_t)c.width), c.text);
    }
    // BEST is in the catalogue and 12 lies within its widths, yet xpfs has no printing for it.
    // That gives XO_S_NOFORMAT, not XO_S_BADARG, so a caller can tell an unprinted format from a
    // bad call.
    XoFormatInfo best{};
    ASSERT_EQ(xfrname("BEST", 4, 'F', &best), XO_OK);
    char out[12];
    EXPECT_EQ(xpfs(&best, 12, 1.5, out), XO_S_NOFORMAT);
    EXPECT_EQ(xpfs(nullptr, 10, 0, out), XO_S_BADARG);
}

}  // namespace
