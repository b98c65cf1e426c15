/*
** Tests of interval texts, formats and canonical text over both builds.
*/
#include "calendar_testing.h"

using namespace caltest;

// Follows interval texts through the parser and back out again, once for each build. Parsing turns
// a text into code, kind, multiplier, shift and weekend, or into a status; i2s writes a canonical
// text from those fields, and a round trip over many combinations proves that it parses to the
// same interval. The remaining tests cover descriptors made from a code and the display formats
// chosen for an interval, a value, a length or a span. Most tests are tables, with cases added as
// rows.
template <class B> using ZintText = Cal<B>;
TYPED_TEST_SUITE(ZintText, Builds, BuildName);

// One text with its expected status; the remaining fields matter just for status 0. The shift is
// one below the written number, so ".24" is stored as 23.
struct ParseCase {
    const char* text;
    int32_t status;
    int32_t code;
    char kind;
    int32_t mult;
    int32_t shift;   /* the stored shift field */
};

TYPED_TEST(ZintText, ParsesTextsIntoCodeKindMultiplierAndShift) {
    // Shifts are limited by the number of smaller units in the interval: YEAR2 has 24 months, so
    // ".24" passes and ".25" gives 2. An empty number after the period means no shift, and a lone
    // period is OBS. TDAY is read as DTDAY, yet TENDAY must stay a name of its own. Status 1 marks
    // a bad multiplier, 103 an unknown name, 102 bad syntax and 101 an empty or overlong text.
    const ParseCase cases[] = {
        {"day", 0, 25, 'd', 1, 0},         {"DAYS", 0, 25, 'd', 1, 0},
        {"DTDAY", 0, 25, 's', 1, 0},       {"dtday", 0, 25, 's', 1, 0},
        {"TDAY", 0, 25, 's', 1, 0},        {"TENDAY", 0, 35, 'd', 1, 0},
        {"DTTENDAY", 0, 35, 's', 1, 0},    {"HR", 0, 20, 's', 1, 0},
        {"MIN", 0, 15, 's', 1, 0},         {"SEC", 0, 10, 's', 1, 0},
        {"YEAR2.24", 0, 60, 'd', 2, 23},   {"YEAR2.25", 2, 0, 0, 0, 0},
        {"MONTH.2", 2, 0, 0, 0, 0},        {"WEEK.7", 0, 30, 'd', 1, 6},
        {"QTR3.9", 0, 50, 'd', 3, 8},      {"QTR3.10", 2, 0, 0, 0, 0},
        {"YEARV.52", 0, 64, 'd', 1, 51},   {"MONTH0", 1, 0, 0, 0, 0},
        {"MONTH2147483648", 1, 0, 0, 0, 0}, {"MONTH2147483647", 0, 45, 'd', 2147483647, 0},
        {"MONTH.0", 2, 0, 0, 0, 0},        {"MONTH.", 0, 45, 'd', 1, 0},
        {"R445MON", 0, 46, 'd', 1, 0},     {"r454qtr", 0, 52, 'd', 1, 0},
        {"R544YR2.3", 0, 63, 'd', 2, 2},   {"R445", 103, 0, 0, 0, 0},
        {"R4450MON", 103, 0, 0, 0, 0},     {"3", 0, 1, 'o', 3, 0},
        {"3.1", 2, 0, 0, 0, 0},            {"0", 1, 0, 0, 0, 0},
        {"3W", 102, 0, 0, 0, 0},           {".", 0, 1, 'o', 1, 0},
        {"NONE", 0, 0, 'u', 1, 0},         {"NONE2", 103, 0, 0, 0, 0},
        {"DTNONE", 0, 0, 's', 1, 0},       {"DTOBS", 0, 1, 's', 1, 0},
        {"DAY..1", 102, 0, 0, 0, 0},       {"DAY2W", 102, 0, 0, 0, 0},
        {"FISCAL", 103, 0, 0, 0, 0},       {"MY_CAL2", 103, 0, 0, 0, 0},
        {"HOUR.2", 2, 0, 0, 0, 0},         {"HOUR2.2", 0, 20, 's', 2, 1},
        {"MONTH2X", 103, 0, 0, 0, 0},      {"MONTH2.X", 102, 0, 0, 0, 0},
        {"", 101, 0, 0, 0, 0},             {"DAYDAYDAYDAYDAYDAYDAY1", 101, 0, 0, 0, 0},
    };
    for (const ParseCase& c : cases) {
        typename TypeParam::D d{};
        int32_t st = TypeParam::parse(c.text, &d);
        EXPECT_EQ(st, c.status) << c.text;
        // The fields are meaningful just after a successful parse, and a wrong status has already
        // been reported above.
        if (st != 0 || c.status != 0) continue;
        EXPECT_EQ(d.code, c.code) << c.text;
        EXPECT_EQ(d.kind, c.kind) << c.text;
        EXPECT_EQ(d.multiplier, c.mult) << c.text;
        EXPECT_EQ(d.shift, c.shift) << c.text;
        EXPECT_EQ(TypeParam::text(d), c.text) << "name keeps the text as given";
    }
}

TYPED_TEST(ZintText, NullArgumentsAndTerminatedTexts) {
    typename TypeParam::D d{};
    // A null text and a null descriptor are both reported as 1001, even with a valid count.
    EXPECT_EQ(TypeParam::parseZ(nullptr, 3, &d), 1001);
    typename TypeParam::C t[] = {'M', 'O', 'N', 'T', 'H', '3', 0};
    EXPECT_EQ(TypeParam::parseZ(t, 6, nullptr), 1001);
    // A count of -1 makes the parser look for the terminating zero itself; nameLen then holds the
    // 6 characters without it.
    ASSERT_EQ(TypeParam::parseZ(t, -1, &d), 0);
    EXPECT_EQ(d.code, 45);
    EXPECT_EQ(d.multiplier, 3);
    EXPECT_EQ(d.nameLen, 6);
    /* Only the given count is read: "MONTH" of "MONTH3". */
    ASSERT_EQ(TypeParam::parseZ(t, 5, &d), 0);
    EXPECT_EQ(d.multiplier, 1);
}

struct WeekendCase {
    const char* text;
    int32_t status;
    const char* off;   /* weekend flags Sunday..Saturday */
    // Seven less the number of distinct days off, so WEEKDAY11W, which names Sunday twice, still
    // has 6.
    int32_t workdays;
};

TYPED_TEST(ZintText, WeekendListsOfWeekday) {
    // Days are the digits 1 for Sunday to 7 for Saturday, standing before the W, with the
    // multiplier and shift after it. A list of all seven is refused with 102 because no working
    // day would remain.
    const WeekendCase cases[] = {
        {"WEEKDAY", 0, "1000001", 5},     {"WEEKDAY17W", 0, "1000001", 5},
        {"WEEKDAY67W", 0, "0000011", 5},  {"weekday1w", 0, "1000000", 6},
        {"WEEKDAY123456W", 0, "1111110", 1}, {"WEEKDAY11W", 0, "1000000", 6},
        {"WEEKDAY17W3.2", 0, "1000001", 5},
        {"WEEKDAYW", 103, "", 0},   /* all letters: read as one unknown name */         {"WEEKDAY0W", 102, "", 0},
        {"WEEKDAY8W", 102, "", 0},        {"WEEKDAY1234567W", 102, "", 0},
        {"WEEKDAY1W2W", 103, "", 0},      {"WEEKDAY2.1W", 102, "", 0},
    };
    for (const WeekendCase& c : cases) {
        typename TypeParam::D d{};
        EXPECT_EQ(TypeParam::parse(c.text, &d), c.status) << c.text;
        if (c.status != 0) continue;
        std::string off;
        for (int i = 0; i < 7; ++i) off += d.weekend[i] ? '1' : '0';
        EXPECT_EQ(off, c.off) << c.text;
        EXPECT_EQ(d.workdays, c.workdays) << c.text;
    }
}

TYPED_TEST(ZintText, DescriptorOfACode) {
    typename TypeParam::D d{};
    // Codes 61 to 63 are refused here although texts such as R544YR2.3 parse to them, so a code
    // taken from a descriptor cannot be assumed to work as input. 65 is the custom code, which
    // needs a definition.
    for (int32_t code : {61, 62, 63, 65, 2, 70, -1}) {
        EXPECT_EQ(TypeParam::intic(code, &d), 1) << code;
        EXPECT_EQ(d.code, 0);
        EXPECT_EQ(d.multiplier, 0) << "left cleared";
    }
    ASSERT_EQ(TypeParam::intic(64, &d), 0);
    EXPECT_EQ(TypeParam::text(d), "YEARV");
    EXPECT_EQ(d.code, 64);
    ASSERT_EQ(TypeParam::intic(27, &d), 0);
    EXPECT_EQ(d.workdays, 5);
    ASSERT_EQ(TypeParam::intic(10, &d), 0);
    EXPECT_EQ(d.kind, 's');
}

/* Every field that parsing sets, the name excepted. */
template <class D> void expectSameInterval(const D& a, const D& b, const std::string& what) {
    // The name is left out because a parsed descriptor keeps its text as given, and that differs
    // from the canonical text after a round trip. The flags are compared as 7 bytes, Sunday first.
    EXPECT_EQ(a.kind, b.kind) << what;
    EXPECT_EQ(a.code, b.code) << what;
    EXPECT_EQ(a.multiplier, b.multiplier) << what;
    EXPECT_EQ(a.shift, b.shift) << what;
    EXPECT_EQ(a.workdays, b.workdays) << what;
    EXPECT_EQ(std::memcmp(a.weekend, b.weekend, 7), 0) << what;
}

TYPED_TEST(ZintText, CanonicalTextRoundTripsForEveryCodeMultiplierAndShift) {
    const char* bases[] = {"NONE", "OBS", "SECOND", "MINUTE", "HOUR", "DAY", "WEEKDAY",
                           "WEEKDAY67W", "WEEKDAY1W", "WEEK", "WEEKV", "TENDAY",
                           "SEMIMONTH", "MONTH", "R445MON", "R454MON", "R544MON", "QTR",
                           "R445QTR", "R454QTR", "R544QTR", "SEMIYEAR", "YEAR", "R445YR",
                           "R454YR", "R544YR", "YEARV"};
    int checked = 0;
    for (const char* base : bases) {
        for (const char* prefix : {"", "DT"}) {
            for (int mult : {1, 2, 3, 12}) {
                for (int shift = 0; shift <= mult * 52; ++shift) {
                    std::string text = std::string(prefix) + base;
                    /* The canonical text carries DT only above code 20, where it changes the kind. */
                    if (*prefix && (std::strcmp(base, "NONE") == 0 || std::strcmp(base, "OBS") == 0))
                        continue;
                    // NONE accepts neither multiplier nor shift, so it is tested once, without a
                    // suffix, and its other loop rounds are dropped.
                    if (text == "NONE" || text == "DTNONE") { if (mult > 1 || shift > 0) continue; }
                    else {
                        // The multiplier is written even when it is 1, so forms such as MONTH1 are
                        // covered as well.
                        text += std::to_string(mult);
                        if (shift > 0) text += "." + std::to_string(shift);
                    }
                    typename TypeParam::D d{};
                    if (TypeParam::parse(text, &d) != 0) continue;   /* shift beyond the limit */
                    std::string canon;
                    // The variable carries the capacity in and the length out, so it has to be set
                    // again before each call.
                    int32_t cap = 40;
                    ASSERT_EQ(TypeParam::i2s(&canon, &cap, &d), 0) << text;
                    typename TypeParam::D again{};
                    ASSERT_EQ(TypeParam::parse(canon, &again), 0) << text << " -> " << canon;
                    // Compares the fields of the first parse with those of the canonical text,
                    // which is what makes that text a faithful replacement.
                    expectSameInterval(d, again, text + " -> " + canon);
                    ++checked;
                }
            }
        }
    }
    // Guards against a parser that refuses nearly everything, since the loop skips refused texts
    // without failing.
    EXPECT_GT(checked, 2000);
}

struct CanonCase {
    const char* text;
    const char* canon;
};

TYPED_TEST(ZintText, CanonicalTextExamplesAndCapacity) {
    // An unshifted number is followed by a closing period, as in "MONTH2.", and a shift replaces
    // it, as in "HOUR2.2". A multiplier of 1 is left out except for plain WEEK, while DTWEEK stays
    // bare. WEEKDAY has its weekend spelled out, and a plain number gets the name OBS.
    const CanonCase cases[] = {{"MONTH", "MONTH"},    {"MONTH2", "MONTH2."},
                               {"YEAR.6", "YEAR.6"},  {"WEEK", "WEEK1."},
                               {"DTWEEK", "DTWEEK"},  {"WEEKDAY", "WEEKDAY17W"},
                               {"tday", "DTDAY"},     {"HOUR2.2", "HOUR2.2"},
                               {"7", "OBS7."}};
    for (const CanonCase& c : cases) {
        auto d = this->desc(c.text);
        std::string out;
        int32_t cap = 30;
        ASSERT_EQ(TypeParam::i2s(&out, &cap, &d), 0) << c.text;
        EXPECT_EQ(out, c.canon) << c.text;
        // On success cap holds the length of the text, not counting the terminator.
        EXPECT_EQ(cap, static_cast<int32_t>(out.size()));
    }
    auto d = this->desc("WEEKDAY");
    std::string out = "untouched";
    // The text WEEKDAY17W has 10 characters and a terminator, so 5 and 10 are too small and 11 is
    // the least that fits. A refused call leaves both the buffer and the capacity as they were.
    int32_t cap = 5;
    EXPECT_EQ(TypeParam::i2s(&out, &cap, &d), 101);
    EXPECT_EQ(cap, 5);
    EXPECT_EQ(out, "untouched");
    cap = 10;
    EXPECT_EQ(TypeParam::i2s(&out, &cap, &d), 101) << "the terminator needs room too";
    cap = 11;
    EXPECT_EQ(TypeParam::i2s(&out, &cap, &d), 0);
    EXPECT_EQ(cap, 10);
    EXPECT_EQ(TypeParam::i2s(&out, &cap, nullptr), 1001);
}

// The clock formats have two equal widths; in the other rows the short width is two less, as with
// DATE at 9 and 7.
struct FmtCase {
    const char* text;
    const char* fmt;
    int16_t width;
    int16_t shortWidth;
};

TYPED_TEST(ZintText, FormatOfAnInterval) {
    // A shift can change the format: QTR is shown as year and quarter, but QTR.2 no longer matches
    // calendar quarters and is shown by month. DATETIME widens with the precision needed: 10
    // characters reach the hour, 13 the minute and 16 the second.
    const FmtCase cases[] = {
        {"DAY", "DATE", 9, 7},         {"DTDAY", "DTDATE", 9, 7},
        {"MONTH", "MONYY", 7, 5},      {"QTR", "YYQC", 6, 4},
        {"QTR.2", "MONYY", 7, 5},      {"YEAR", "YEAR", 4, 2},
        {"YEAR.3", "MONYY", 7, 5},     {"DTYEAR", "DTYEAR", 4, 2},
        {"OBS", "F", 6, 4},            {"5", "F", 6, 4},
        {"HOUR", "DATETIME", 10, 10},  {"HOUR2.2", "DATETIME", 13, 13},
        {"MINUTE", "DATETIME", 13, 13}, {"SECOND", "DATETIME", 16, 16},
        {"WEEK", "WEEKDATX", 17, 15},  {"DTWEEK", "DTWKDATX", 17, 15},
        {"R445QTR", "WEEKV", 9, 7},    {"DTYEARV", "DTWEEKV", 9, 7},
        {"SEMIYEAR", "MONYY", 7, 5},   {"WEEKDAY", "DATE", 9, 7},
    };
    for (const FmtCase& c : cases) {
        auto d = this->desc(c.text);
        std::string name;
        int16_t w = 0, sw = 0;
        EXPECT_EQ(TypeParam::fmt(&d, &name, &w, &sw), 0) << c.text;
        EXPECT_EQ(name, c.fmt) << c.text;
        EXPECT_EQ(w, c.width) << c.text;
        EXPECT_EQ(sw, c.shortWidth) << c.text;
    }
    auto none = this->desc("NONE");
    std::string name;
    int16_t w = 0, sw = 0;
    // Status 1 still comes with a usable fallback, format D with width 9. A null descriptor also
    // gives 1 here, not the 1001 of the parser and i2s.
    EXPECT_EQ(TypeParam::fmt(&none, &name, &w, &sw), 1);
    EXPECT_EQ(name, "D");
    EXPECT_EQ(w, 9);
    EXPECT_EQ(TypeParam::fmt(nullptr, &name, &w, &sw), 1);
}

TYPED_TEST(ZintText, ClockFormatsOfValueSpanAndLength) {
    std::string name;
    int16_t w = 0, sw = 0;
    auto hour = this->desc("HOUR");
    // One hour after midnight fits a time of day, so TIME is chosen; 86401 lies beyond one day and
    // needs DATETIME, which is also the answer for a missing value.
    EXPECT_EQ(TypeParam::fmm(&hour, &name, &w, &sw, 3600), 0);
    EXPECT_EQ(name + std::to_string(w) + "/" + std::to_string(sw), "TIME10/8");
    TypeParam::fmm(&hour, &name, &w, &sw, 86401);
    EXPECT_EQ(name + std::to_string(w), "DATETIME10");
    TypeParam::fmm(&hour, &name, &w, &sw, miss());
    EXPECT_EQ(name, "DATETIME");

    struct LenCase { const char* text; const char* want; };
    // The format follows the interval's length. MINUTE1440 is a full day and falls back to
    // DATETIME, as does a DT text of any length shown here. SECOND15 is the last multiplier listed
    // with MMSS, and SECOND16 already needs TIME.
    const LenCase lens[] = {{"MINUTE15", "HHMM6/5"},  {"MINUTE30", "HHMM7/5"},
                            {"MINUTE90", "HHMM7/6"},  {"MINUTE1440", "DATETIME13/13"},
                            {"DTMINUTE15", "DATETIME13/13"}, {"HOUR4", "HHMM10/8"},
                            {"HOUR5", "HHMM11/8"},    {"SECOND5", "MMSS5/5"},
                            {"SECOND15", "MMSS6/5"},  {"SECOND16", "TIME8/5"}};
    for (const LenCase& c : lens) {
        auto d = this->desc(c.text);
        TypeParam::fmd(&d, &name, &w, &sw);
        EXPECT_EQ(name + std::to_string(w) + "/" + std::to_string(sw), c.want) << c.text;
    }

    /* Fewer than ten hours: dh = 0, so HHMM with widths 3 and 0. */
    TypeParam::fmp(&hour, &name, &w, &sw, 0, 5 * 3600);
    EXPECT_EQ(name + std::to_string(w) + "/" + std::to_string(sw), "HHMM3/0");
    /* 1000 hours: ln(1000)/2.302585092994046 falls just below 3, so dh is 2. */
    TypeParam::fmp(&hour, &name, &w, &sw, 0, 1000 * 3600.0);
    // The widths follow from dh as dh + 3 and dh: 2 gives 5 and 2, just as 0 gave 3 and 0 above.
    EXPECT_EQ(name + std::to_string(w) + "/" + std::to_string(sw), "HHMM5/2");
    TypeParam::fmp(&hour, &name, &w, &sw, 0, 5000 * 3600.0);
    // For 5000 hours the logarithm is about 3.7, so dh is 3 and the format changes from HHMM to
    // HOUR with both widths at 3.
    EXPECT_EQ(name + std::to_string(w) + "/" + std::to_string(sw), "HOUR3/3");
    auto dthour = this->desc("DTHOUR");
    TypeParam::fmp(&dthour, &name, &w, &sw, 0, 3600);
    EXPECT_EQ(name, "DATETIME") << "a name beginning with D falls back";
}
