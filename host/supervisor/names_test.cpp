/*
** Tests of the small host services: name splitting, numbers read from and
** written to fields, index forms, message texts and the string formatter.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "supfixture.h"

namespace {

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
        ASSERT_EQ(znamdiv(c.name, -1, &p), c.rc) << c.name;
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
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    char f[8];
    ASSERT_EQ(wzfmff(0.125, 8, f), 0u);
    EXPECT_EQ(std::string(f, 8), "   0.125");
    ASSERT_EQ(wzfmff(123456789.0, 8, f), 0u);
    EXPECT_EQ(std::string(f, 8).find('1'), 0u);
    EXPECT_EQ(wzfmff(1, 0, f), QOV_S_BADARG);
    double z = -0.0;
    wzcsdbl(&z);
    EXPECT_FALSE(std::signbit(z));
    double now = wzdttme();
    EXPECT_GT(now, 2.0e9);   /* seconds since 1960 */
    double t = ztime();
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 86401.0);
}

TEST_F(SupervisorTest, MessageTextsAndFormattedStrings) {
    char buf[64];
    int64_t n = 0;
    ASSERT_EQ(xpsstr(buf, sizeof buf, &n, "upcase(%s) eq \"%.*s\"", "NAME", 3, "abc"), 0u);
    EXPECT_STREQ(buf, "upcase(NAME) eq \"abc\"");
    EXPECT_EQ(n, 21);
    EXPECT_EQ(xpsstr(buf, 4, &n, "%s", "toolong"), QOV_S_TOOSMALL);
    ASSERT_EQ(xpmstr(166, 635, buf, sizeof buf, &n), 0u);
    EXPECT_GT(n, 0);
    EXPECT_EQ(xpmstr(166, 99999, buf, sizeof buf, &n), QOVS_S_NOVARIABLE);
    const char* text = nullptr;
    ASSERT_EQ(wkread(667, 158, &text, &n), 0u);
    EXPECT_NE(std::string(text, (size_t)n).find("%.*s"), std::string::npos);
    EXPECT_EQ(wkread(667, 1, &text, &n), QOVS_S_NOVARIABLE);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
