/*
** The export's interval conversions and words: descriptors rebuilt from
** portable records and named, the argument kinds of the interval
** functions, the word checks and every state of the integer parser.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zintqel2port.h"

namespace {

PortableInterval port(int32_t unit, int32_t code, int32_t mult, int32_t shift, std::vector<int32_t> weekend) {
    PortableInterval r{};
    r.domain = unit;
    r.code = code;
    r.multiplier = mult;
    r.shift = shift;
    // Days missing from a short list stay 0, and entries past the seventh are ignored.
    for (size_t i = 0; i < 7 && i < weekend.size(); ++i) r.weekend[i] = weekend[i];
    return r;
}

NarrowIntervalDesc parsed(const char* name) {
    NarrowIntervalDesc d{};
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
    // failure the caller still gets d and goes on.
    EXPECT_EQ(zintstr(name, -1, &d), 0) << name;
    return d;
}

/* A record rebuilt as the descriptor of a name, then named again; the refusals leave d as it was. */
TEST(ZintConv, RecordsComeBackAsTheirNames) {
    const std::vector<int32_t> usual = {1, 0, 0, 0, 0, 0, 1}, none = {0, 0, 0, 0, 0, 0, 0};
    // A null rebuilt marks a refusal. In the length row the multiplier and shift alone make
    // "1000000000.100000", 17 of the 21 characters allowed, which leaves too few for the base
    // name. The HOUR row gets past the checks on the record and is refused by zintstr.
    struct Case {
        PortableInterval rec;
        int32_t rc;
        const char* rebuilt; /* the name the rebuilt descriptor parses as, or null */
        const char* named;   /* expzinti2s of the rebuilt descriptor */
    } cases[] = {
        {port(1, ZINT_WEEKDAY, 1, 0, usual), 0, "WEEKDAY", "WEEKDAY"},
        {port(1, ZINT_WEEKDAY, 1, 0, {1, 0, 0, 0, 0, 1, 1}), 0, "WEEKDAY167W", "WEEKDAY167W"},
        {port(1, ZINT_WEEKDAY, 1, 0, none), 0, "WEEKDAY", "WEEKDAY"},
        {port(0, ZINT_MONTH, 1, 0, none), 0, "DTMONTH", "DTMONTH"},
        {port(1, ZINT_MONTH, 1, 0, none), 0, "MONTH", "MONTH"},
        {port(1, ZINT_MONTH, 3, 0, none), 0, "MONTH3", "MONTH3."},
        {port(1, ZINT_WEEK, 1, 0, none), 0, "WEEK", "WEEK1."},
        {port(1, ZINT_YEAR, 1, 2, none), 0, "YEAR.3", "YEAR.3"},
        {port(1, ZINT_CUSTOM, 1, 0, none), ZINT_S_UNKNOWN, nullptr, nullptr},
        {port(1, ZINT_MONTH, -1, 0, none), ZINT_S_MULT, nullptr, nullptr},
        {port(1, ZINT_MONTH, 1, -1, none), ZINT_S_SHIFT, nullptr, nullptr},
        /* a name longer than its area: 101 and a zero descriptor, never cut */
        {port(0, ZINT_SEMIMONTH, 1000000000, 99999, none), ZINT_S_LENGTH, nullptr, nullptr},
        {port(1, ZINT_HOUR, 1, 5, none), ZINT_S_SHIFT, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rec.code) + " " + (c.rebuilt != nullptr ? c.rebuilt : "-"));
        NarrowIntervalDesc d;
        // A pattern other than zero, so that a descriptor left alone can be told from one that was
        // cleared.
        std::memset(&d, 0x5A, sizeof d);
        ASSERT_EQ(zintport2qel(&c.rec, &d), c.rc);
        if (c.rebuilt == nullptr) {
            /* the length and zintstr's own refusals zero d; the checks before the name leave it */
            const bool zeroed = c.rc == ZINT_S_LENGTH || (c.rc == ZINT_S_SHIFT && c.rec.shift > 0);
            NarrowIntervalDesc expected;
            std::memset(&expected, zeroed ? 0 : 0x5A, sizeof expected);
            EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0);
            continue;
        }
        // The expected descriptor comes from parsing the name, so the rows need not spell out
        // default weekends: the WEEKDAY record with no day off comes back with the weekend that
        // plain "WEEKDAY" parses to.
        const NarrowIntervalDesc want = parsed(c.rebuilt);
        EXPECT_EQ(d.kind, want.kind);
        EXPECT_EQ(d.code, want.code);
        EXPECT_EQ(d.multiplier, want.multiplier);
        EXPECT_EQ(d.shift, want.shift);
        EXPECT_EQ(std::memcmp(d.weekend, want.weekend, 7), 0);
        char text[24];
        // Goes in as the size of the buffer and comes out as the length of the name without its
        // NUL.
        int32_t size = sizeof text;
        ASSERT_EQ(expzinti2s(text, &size, &d), 0);
        EXPECT_EQ(std::string(text, static_cast<size_t>(size)), c.named);
        EXPECT_EQ(text[size], '\0');
    }
}

/* The name of a descriptor: custom names, the all-zero weekend, a buffer one byte short. */
TEST(ZintConv, NamesOfDescriptors) {
    NarrowIntervalDesc weekday = parsed("WEEKDAY");
    // Parsing "WEEKDAY" sets the default weekend; clearing it gives the form whose name is
    // "WEEKDAYW". That is eight characters, so size 8 is refused for want of the NUL's byte.
    std::memset(weekday.weekend, 0, 7);
    NarrowIntervalDesc custom{};
    custom.code = ZINT_CUSTOM;
    // Copied without a NUL: nameLen alone says where the custom name ends.
    std::memcpy(custom.name, "FISCAL", 6);
    custom.nameLen = 6;
    // Starts with DT, so it must not get the "1." that a plain WEEK gets.
    const NarrowIntervalDesc dtweek = parsed("DTWEEK");
    struct Case {
        const NarrowIntervalDesc* d;
        int32_t size;
        int32_t rc;
        const char* text;
    } cases[] = {
        {&weekday, 24, 0, "WEEKDAYW"},         {&custom, 8, 0, "FISCAL"},
        {&custom, 6, ZINT_S_LENGTH, nullptr},  {&dtweek, 24, 0, "DTWEEK"},
        {&weekday, 8, ZINT_S_LENGTH, nullptr}, {nullptr, 24, ZINT_S_NULL, nullptr},
    };
    for (const Case& c : cases) {
        char text[24];
        std::memset(text, '#', sizeof text);
        int32_t size = c.size;
        ASSERT_EQ(expzinti2s(text, &size, c.d), c.rc) << (c.text != nullptr ? c.text : "-");
        if (c.text == nullptr) {
            EXPECT_EQ(text[0], '#') << "a refused name leaves the buffer as it was";
            EXPECT_EQ(size, c.size);
            continue;
        }
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(size, static_cast<int32_t>(std::strlen(c.text)));
        // The row is picked out by its address. With size 8, "FISCAL" fills bytes 0 to 5, the NUL
        // is byte 6 and byte 7 must be a blank.
        if (c.d == &custom) {
            EXPECT_EQ(text[c.size - 1], ' ') << "the rest of a custom name's buffer is blank";
        }
    }
}

TEST(ZintConv, ExtendedRecordsOfPlainIntervals) {
    NarrowIntervalDesc d = parsed("MONTH3.2");
    PortIntervalX x;
    // Filled with a non-zero pattern so that the zero checks below prove the function clears the
    // fields it does not set.
    std::memset(&x, 0x5A, sizeof x);
    ASSERT_EQ(zintqel2portx(&d, &x), 0);
    EXPECT_EQ(x.args.rec.domain, 1);
    EXPECT_EQ(x.args.rec.code, ZINT_MONTH);
    EXPECT_EQ(x.args.rec.multiplier, 3);
    // The 2 in the name counts from 1, the record's shift from 0.
    EXPECT_EQ(x.args.rec.shift, 1);
    EXPECT_EQ(x.args.unused, 0);
    EXPECT_EQ(x.args.def, nullptr);
    EXPECT_EQ(x.reserved, 0);
    NarrowCustomDesc cd{};
    cd.desc = d;
    PortIntervalX y;
    std::memset(&y, 0x5A, sizeof y);
    ASSERT_EQ(zintqelx2portx(&cd, &y), 0);
    // Both records began with the same pattern and are cleared as a whole, so they can be compared
    // byte by byte.
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
}

TEST(ZintConv, ArgumentKindsOfIntervalFunctions) {
    // Each list holds just what must be written, any closing -1 included. INTNX with 5 arguments
    // has intervals at 0 and 4, an alignment at 3 and no method, so aligns is 3, -1 and methods is
    // -1 alone. With 12 arguments kinds holds ten entries and a -1. The unknown name must write
    // nothing.
    struct Case {
        const char* name;
        int32_t argc;
        int32_t rc;
        std::vector<int32_t> kinds, intervals, aligns, methods;
    } cases[] = {
        {"intnx", 5, 2, {1, 0, 0, 2, 1}, {0, 4}, {3, -1}, {-1}},
        {"INTNX", 12, 2, {1, 0, 0, 2, 1, 0, 0, 0, 0, 0, -1}, {0, 4}, {3, -1}, {-1}},
        {"IntCk", 4, 1, {1, 0, 0, 3}, {0}, {-1}, {3, -1}},
        {"INTNEST", 2, 2, {1, 1}, {0, 1}, {-1}, {-1}},
        {"INTGET", 3, 0, {0, 0, 0}, {}, {-1}, {-1}},
        {"holiday", 1, 0, {6}, {}, {-1}, {-1}},
        {"INTNX", 1, 1, {1}, {0}, {-1}, {-1}},
        {"INTNXX", 5, -1, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.argc));
        // Twelve slots fit the longest list, eleven entries, and one untouched 99 after it for
        // check to read.
        int32_t kinds[12], intervals[12], aligns[12], methods[12];
        for (int32_t* a : {kinds, intervals, aligns, methods}) std::fill(a, a + 12, 99);
        ASSERT_EQ(
            zintargs(c.name, static_cast<int32_t>(std::strlen(c.name)), c.argc, kinds, intervals, aligns, methods),
            c.rc);
        auto check = [](const int32_t* got, const std::vector<int32_t>& want) {
            for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
            EXPECT_EQ(got[want.size()], 99) << "nothing written after the list";
        };
        check(kinds, c.kinds);
        check(intervals, c.intervals);
        check(aligns, c.aligns);
        check(methods, c.methods);
    }
    // With no intervals list to fill the answer is 0, although the same call with lists finds two.
    EXPECT_EQ(zintargs("INTNX", 5, 5, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(ZintConv, AlignmentSizeAndMethodWords) {
    // The three checks share one signature, so one loop runs them all. A refusal can still set the
    // letter: "BEGINNINGS" and "SH" give 1 with B and S. Only the 13-character text and the blank
    // one leave it at 0.
    struct Case {
        int32_t (*check)(int32_t, const char*, char*);
        const char* text;
        int32_t rc;
        char letter; /* 0: not set */
    } cases[] = {
        {zint_check_align, "  beginning ", 0, 'B'}, {zint_check_align, " end", 0, 'E'},
        {zint_check_align, "BEGINNINGS", 1, 'B'},   {zint_check_align, "sameday", 0, 'S'},
        {zint_check_align, "ABCDEFGHIJKLM", 1, 0},  {zint_check_align, "   ", 1, 0},
        {zint_check_size, "Long", 0, 'L'},          {zint_check_size, "SH", 1, 'S'},
        {zint_check_disc, "discrete", 0, 'D'},      {zint_check_disc, "C", 0, 'C'},
    };
    for (const Case& c : cases) {
        char letter = 0;
        EXPECT_EQ(c.check(static_cast<int32_t>(std::strlen(c.text)), c.text, &letter), c.rc) << c.text;
        EXPECT_EQ(letter, c.letter) << c.text;
    }
    // Here the first letter alone decides, in either case, so "s" does as well as a whole word; an
    // empty text gives -1.
    EXPECT_EQ(zintalign2flag("middle"), 1);
    EXPECT_EQ(zintalign2flag("s"), 3);
    EXPECT_EQ(zintalign2flag("X"), -1);
    EXPECT_EQ(zintsize2flag("long"), 4);
    EXPECT_EQ(zintsize2flag("short"), 2);
    EXPECT_EQ(zintdisc2flag("cont"), 1);
    EXPECT_EQ(zintdisc2flag(""), -1);
}

TEST(ZintConv, IntegerParserStates) {
    // In "  -42x" two blanks, the sign and two digits make used 5, and the x ends the number.
    // Blanks may also stand between sign and digits, so "- 7" is -7 with used 3. On overflow the
    // remaining digits are still passed: 99999999999x gives used 11 and value 0. With signs 0 the
    // minus of "-7" is reported but not passed.
    struct Case {
        const char* text;
        int32_t len;
        int32_t signs;
        int32_t state, used, value;
    } cases[] = {
        {"  -42x", 6, 1, ZATOI_NUMBER, 5, -42},
        {"+", 1, 1, ZATOI_SIGN, 1, 0},
        {"2147483648", 10, 1, ZATOI_OVERFLOW, 10, 0},
        {"2147483647", 10, 1, ZATOI_NUMBER, 10, 2147483647},
        {"12 34", 5, 1, ZATOI_NUMBER, 2, 12},
        {"- 7", 3, 1, ZATOI_NUMBER, 3, -7},
        {"-7", 2, 0, ZATOI_SIGN, 0, 0},
        {"x1", 2, 1, ZATOI_NONE, 0, 0},
        {"  ", 2, 1, ZATOI_NONE, 2, 0},
        {"", 0, 1, ZATOI_NONE, 0, 0},
        {"123", -1, 0, ZATOI_NUMBER, 3, 123},
        {"1234", 2, 0, ZATOI_NUMBER, 2, 12},
        {"99999999999x", 12, 0, ZATOI_OVERFLOW, 11, 0},
        {"--1", 3, 1, ZATOI_SIGN, 1, 0},
    };
    for (const Case& c : cases) {
        // No row expects -5, so an output that zatoi leaves unset fails the check.
        int32_t used = -5, value = -5;
        EXPECT_EQ(zatoi(c.text, c.len, c.signs, &used, &value), c.state) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
