/*
** Tests of the small host services: name splitting, numbers read from and
** written to fields, index forms, message texts and the string formatter.
*/
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "supfixture.h"

namespace {

// Checks the string and number helpers through one shared fixture, mostly by running tables of
// inputs against exact texts and statuses. Functions that write into a caller's buffer are given
// one pre-filled with '#', so a byte written beyond the promised end shows up. Results that
// compare badly as numbers, such as missing values and negative zero, are checked by their bits or
// sign. Failure cases pin the returned status and, where it matters, what the call leaves in its
// outputs.
TEST_F(SupervisorTest, NamesSplitIntoTheirLevels) {
    struct Case {
        const char* name;
        QovStatus rc;
        int32_t levels;
        const char* first;
        const char* last;
    } cases[] = {
        {"member", 0, 1, "member", "member"},
        {"  lib.member  ", 0, 2, "lib", "member"},
        {"a.b.c.d", 0, 4, "a", "d"},
        {"a.b.c.d.e", QOVS_S_BADNAME, 0, "", ""},
        {"a..b", QOVS_S_BADNAME, 0, "", ""},
        {".a", QOVS_S_BADNAME, 0, "", ""},
        {"   ", QOVS_S_BADNAME, 0, "", ""},
    };
    for (const Case& c : cases) {
        QovsNameParts p{};
        // Length -1 passes the name as a terminated string. Blanks around the whole name are
        // dropped, but a name of blanks alone is refused.
        ASSERT_EQ(znamdiv(c.name, -1, &p), c.rc) << c.name;
        // A refused name has no parts to compare, and with levels at 0 the index levels - 1 below
        // would be -1.
        if (c.rc != 0) continue;
        EXPECT_EQ(p.levels, c.levels) << c.name;
        EXPECT_EQ(std::string(p.part[0], (size_t)p.len[0]), c.first);
        EXPECT_EQ(std::string(p.part[p.levels - 1], (size_t)p.len[p.levels - 1]), c.last);
    }
}

TEST_F(SupervisorTest, NumbersAndFieldsAndIndexForms) {
    EXPECT_EQ(wzrlchr("17", 2), 17.0);
    EXPECT_EQ(wzrlchr(" 2.5  ", 6), 2.5);
    uint64_t bits;
    double m = wzrlchr("17x", 3);
    std::memcpy(&bits, &m, 8);
    // The bits are compared because this pattern is a NaN, which is unequal even to itself, so
    // comparing doubles would fail.
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    char f[8];
    ASSERT_EQ(wzfmff(0.125, 8, f), 0u);
    // The field is exactly 8 bytes with no terminator: five characters of number after three
    // blanks.
    EXPECT_EQ(std::string(f, 8), "   0.125");
    ASSERT_EQ(wzfmff(123456789.0, 8, f), 0u);
    // Nine digits cannot fit in eight columns. Only the leading 1 at the left edge is pinned, not
    // the notation chosen.
    EXPECT_EQ(std::string(f, 8).find('1'), 0u);
    EXPECT_EQ(wzfmff(1, 0, f), QOV_S_BADARG);
    double z = -0.0;
    wzcsdbl(&z);
    // -0.0 == 0.0 is true, so only the sign bit shows whether the zero was normalised.
    EXPECT_FALSE(std::signbit(z));
    double now = wzdttme();
    // 2.0e9 seconds is about 63.4 years, so this needs a machine clock set to 2023 or later.
    EXPECT_GT(now, 2.0e9);   /* seconds since 1960 */
    double t = ztime();
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 86401.0);
}

TEST_F(SupervisorTest, BestNotationPicksTheFewestDigitsAndTheNotationThatFits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t width;
        int32_t flags;
        const char* text;
    } cases[] = {
        {0.1, 32, QOVS_ZFMB_LEFT, "0.1"},
        {0.1 + 0.2, 32, QOVS_ZFMB_LEFT, "0.30000000000000004"},
        {1.0 / 3, 32, QOVS_ZFMB_LEFT, "0.3333333333333333"},
        {2113970400.0, 32, QOVS_ZFMB_LEFT, "2113970400"},
        {1e20, 32, QOVS_ZFMB_LEFT, "100000000000000000000"},
        {1e31, 32, QOVS_ZFMB_LEFT, "10000000000000000000000000000000"},
        {1e32, 32, QOVS_ZFMB_LEFT, "1e+32"},
        {1.5e-7, 32, QOVS_ZFMB_LEFT, "0.00000015"},
        {1e-30, 32, QOVS_ZFMB_LEFT, "0.000000000000000000000000000001"},
        {1e-31, 32, QOVS_ZFMB_LEFT, "1e-31"},
        {-2.5e300, 32, QOVS_ZFMB_LEFT, "-2.5e+300"},
        {5e-324, 32, QOVS_ZFMB_LEFT, "5e-324"},
        {-1.7976931348623157e308, 32, QOVS_ZFMB_LEFT, "-1.7976931348623157e+308"},
        {0.0, 32, QOVS_ZFMB_LEFT, "0"},
        {-0.0, 32, QOVS_ZFMB_LEFT, "-0"},
        {-42.0, 32, QOVS_ZFMB_LEFT, "-42"},
        {inf, 32, QOVS_ZFMB_LEFT, "."},
        {-inf, 32, QOVS_ZFMB_LEFT, "."},
        {std::nan(""), 32, QOVS_ZFMB_LEFT, "."},
        /* right-aligned in the width */
        {1234.5, 8, 0, "  1234.5"},
        {std::nan(""), 3, 0, "  ."},
        /* narrow widths: fewer digits, rounded, then exponent notation, then asterisks */
        {1.0 / 3, 5, 0, "0.333"},
        {9.99, 2, 0, "10"},
        {123456789.0, 8, 0, "1.23e+08"},
        {123456789.0, 8, QOVS_ZFMB_LEFT, "1.23e+08"},
        {1.75e-7, 5, 0, "2e-07"},
        {-5.0, 1, 0, "*"},
        {1e300, 4, QOVS_ZFMB_LEFT, "****"},
    };
    for (const Case& c : cases) {
        char out[40];
        // The array is longer than the widest field of 32, so out[n] is still inside it when the
        // text fills the field.
        std::memset(out, '#', sizeof out);
        int32_t n = -1;
        ASSERT_EQ(zfmb(c.value, c.width, c.flags, out, &n), 0u) << c.text;
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.text) << c.value << " in " << c.width;
        EXPECT_EQ(out[n], '#') << c.text;   /* nothing past the text */
    }
    char out[40];
    // Each call breaks one rule: width below 1, width above 32, an unknown flag bit, no output.
    // Widths 1 and 32 themselves are accepted in the cases above.
    EXPECT_EQ(zfmb(1, 0, 0, out, nullptr), QOV_S_BADARG);
    EXPECT_EQ(zfmb(1, 33, 0, out, nullptr), QOV_S_BADARG);
    EXPECT_EQ(zfmb(1, 32, 0x11, out, nullptr), QOV_S_BADARG);
    EXPECT_EQ(zfmb(1, 32, 0, nullptr, nullptr), QOV_S_BADARG);
}

TEST_F(SupervisorTest, BestNotationInThirtyTwoColumnsReadsBackEveryFiniteDouble) {
    // The fixed seed gives the same doubles on every run, so a failure can be repeated.
    std::mt19937_64 rng(35);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = rng();
        // Plain random bits give mostly huge or tiny magnitudes. Every fourth value keeps its sign
        // and fraction but gets an exponent field from 983 to 1062, which puts it between 2^-40
        // and 2^40.
        if (i % 4 == 1) bits &= 0x800FFFFFFFFFFFFFull | (static_cast<uint64_t>(1023 + static_cast<int>(rng() % 80) - 40) << 52);
        double v;
        std::memcpy(&v, &bits, 8);
        // NaN and the infinities print as "." and so cannot be read back.
        if (!std::isfinite(v)) continue;
        char out[33];
        int32_t n = 0;
        ASSERT_EQ(zfmb(v, 32, QOVS_ZFMB_LEFT, out, &n), 0u);
        // Must hold before the terminator is stored, as out has just one byte beyond the 32
        // columns.
        ASSERT_LE(n, 32);
        out[n] = '\0';
        double back = std::strtod(out, nullptr);
        uint64_t backBits;
        std::memcpy(&backBits, &back, 8);
        // Comparing bits demands the exact double back, including the sign of a zero.
        ASSERT_EQ(backBits, bits) << out;
    }
}

/* The counted text "%*.s" prints that many characters; a line longer than the buffer is cut, terminated. */
TEST_F(SupervisorTest, FormattedStringsCountTextsAndCutAtTheEnd) {
    // With no terminator here, the count 3 is all that stops the formatter from reading on.
    const char unterminated[3] = {'E', 'U', 'R'};
    struct Case {
        int64_t cap;
        QovStatus status;
        const char* text;
        int64_t len;
    } cases[] = {
        {64, QOV_OK, "[EU] [EUR] 7", 12},
        {13, QOV_OK, "[EU] [EUR] 7", 12},
        {12, QOV_S_TOOSMALL, "[EU] [EUR] ", 12},
        {1, QOV_S_TOOSMALL, "", 12},
    };
    for (const Case& c : cases) {
        char buf[65];
        std::memset(buf, '#', sizeof buf);
        int64_t n = -1;
        // Standard printf would take "%*.s" as a width with precision 0 and print only blanks. The
        // whole text is 12 characters, so cap 13 just fits it with its terminator, while cap 12
        // keeps 11 characters and still reports 12.
        EXPECT_EQ(xpsstr(buf, c.cap, &n, "[%*.s] [%*.s] %d", 2, "EUROPE", 3, unterminated, 7), c.status) << c.cap;
        EXPECT_STREQ(buf, c.text) << c.cap;
        EXPECT_EQ(n, c.len) << c.cap;
        EXPECT_EQ(buf[c.cap], '#') << "nothing past the buffer, cap " << c.cap;
    }
    char one = '#';
    // With capacity 0 there is no room even for a terminator, so the byte must stay as it was.
    EXPECT_EQ(xpsstr(&one, 0, nullptr, "%s", "x"), QOV_S_TOOSMALL);
    EXPECT_EQ(one, '#');
}

TEST_F(SupervisorTest, TextBuiltPieceByPieceGrowsAtItsEndAndIsNeverCut) {
    char buf[24];
    std::memset(buf, '#', sizeof buf);
    buf[0] = '\0';
    int64_t n = 0;
    // "%n" gives a line break here, not printf's stored count. This piece is 12 characters and the
    // next 4, so 16 and the terminator fill the capacity of 17 exactly.
    ASSERT_EQ(xpslstr(buf, 17, &n, "%%set rc=%d; %n", 0), 0u);
    ASSERT_EQ(xpslstr(buf, 17, &n, "[%*.s]", 2, "EUR"), 0u);
    EXPECT_STREQ(buf, "%set rc=0; \n[EU]");
    EXPECT_EQ(n, 16);
    /* a piece that does not fit leaves the text as it was */
    EXPECT_EQ(xpslstr(buf, 17, &n, "%s", "x"), QOV_S_TOOSMALL);
    EXPECT_STREQ(buf, "%set rc=0; \n[EU]");
    EXPECT_EQ(n, 16);
    EXPECT_EQ(buf[17], '#');
    // An end position equal to the capacity leaves no place for a terminator, so it is a bad
    // argument even when the piece is empty.
    int64_t past = 17;
    EXPECT_EQ(xpslstr(buf, 17, &past, "%s", ""), QOV_S_BADARG);
    EXPECT_EQ(xpslstr(buf, 17, nullptr, "%s", ""), QOV_S_BADARG);
    EXPECT_EQ(xpsllog(nullptr, 3), QOV_S_BADARG);
    EXPECT_EQ(xpsllog("two\nlines", -1), 0u);
    EXPECT_EQ(xpmflsh(), 0u);
}

TEST_F(SupervisorTest, MessageTextsAndFormattedStrings) {
    char buf[64];
    int64_t n = 0;
    ASSERT_EQ(xpsstr(buf, sizeof buf, &n, "upcase(%s) eq \"%.*s\"", "NAME", 3, "abc"), 0u);
    EXPECT_STREQ(buf, "upcase(NAME) eq \"abc\"");
    // 12 for upcase(NAME), 4 for " eq " with its blanks, and 5 for the quoted abc.
    EXPECT_EQ(n, 21);
    EXPECT_EQ(xpsstr(buf, 4, &n, "%s", "toolong"), QOV_S_TOOSMALL);
    ASSERT_EQ(xpmstr(166, 635, buf, sizeof buf, &n), 0u);
    EXPECT_GT(n, 0);
    EXPECT_EQ(xpmstr(166, 99999, buf, sizeof buf, &n), QOVS_S_NOVARIABLE);
    const char* text = nullptr;
    ASSERT_EQ(wkread(667, 158, &text, &n), 0u);
    // The stored text comes back with its placeholders unfilled.
    EXPECT_NE(std::string(text, (size_t)n).find("%.*s"), std::string::npos);
    EXPECT_EQ(wkread(667, 1, &text, &n), QOVS_S_NOVARIABLE);
    // A failed look-up must clear the pointer left by the successful one above.
    EXPECT_EQ(text, nullptr);
}

}  // namespace
