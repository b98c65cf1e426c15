/*
** Tests of the environment's messages (table 874 variants, routes), output
** names (one- and two-level names, paths, rejections) and interval options.
*/
#include "rskmlog.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "qovimage.h"
#include "rskintvl.h"
#include "support/zproc_test.h"
#include "zoutfil.h"

namespace {

using EnvMessages = ProcTest;

TEST_F(EnvMessages, Table874IsChosenByTheContextKind) {
    struct Case {
        int32_t kind;
        int32_t table;
        int32_t want;
    } cases[] = {{1, 874, 874}, {21, 874, 875}, {41, 874, 876}, {61, 874, 877}, {81, 874, 878},
                 {7, 874, 874}, {41, 598, 598}, {81, 667, 667}};
    // A kind outside 21, 41, 61 and 81 leaves 874 alone, and a table other than 874 passes through
    // whatever the kind: kind 41 with table 598 stays 598.
    for (const Case& c : cases) {
        RskMsgContext ctx{c.kind, 0};
        EXPECT_EQ(rskmTable(&ctx, c.table), c.want) << c.kind << " " << c.table;
    }
    // Without a context there is no kind to choose by, so 874 itself comes back.
    EXPECT_EQ(rskmTable(nullptr, 874), 874);
}

TEST_F(EnvMessages, MessagesGoToTheirRouteAndMissingOnesToNowhere) {
    size_t before = s()->lines.size();
    // The arguments go in pairs, a length and then the text it limits, so 4 belongs to "/abc".
    rskmlog(nullptr, 667, 158, 4, "/abc");
    ASSERT_EQ(s()->lines.size(), before + 1);
    // The log route, selected as -1, is recorded as route 1 and the print route, selected as -2,
    // as route 2.
    EXPECT_EQ(s()->lines.back().route, 1);
    EXPECT_NE(s()->lines.back().text.find("/abc"), std::string::npos);
    rskmprn(nullptr, 667, 158, 2, "/x");
    EXPECT_EQ(s()->lines.back().route, 2);
    rskmout(nullptr, 667, 158, 2, "/y");
    EXPECT_EQ(s()->lines.back().route, 1);   /* the print route was restored */
    rskmlog(nullptr, 667, 99999);
    rskmprn(nullptr, 1, 1);
    // Five calls, three lines: a message that cannot be read returns before any formatting, so
    // number 99999 and table 1 do not even leave an empty line.
    EXPECT_EQ(s()->lines.size(), before + 3);
    char buf[16];
    EXPECT_EQ(rskmstr(nullptr, buf, sizeof buf, 667, 158, 4, "/abc"), static_cast<int32_t>(QOV_S_TOOSMALL));
    // A message that does not fit is cut but still ended: 15 characters and the NUL fill the 16
    // bytes.
    EXPECT_EQ(std::strlen(buf), 15u);
    char err[8];
    RskErrInfo info{sizeof err, 0, err};
    rskmlog_errinfo(&info, nullptr, 667, 158, 4, "/abc");
    // The length is that of the whole message, not of the part copied. Only 8 bytes fit and no NUL
    // is added, so the buffer is compared by memcmp.
    EXPECT_GT(info.length, 8);
    EXPECT_EQ(std::memcmp(err, "ERROR: T", 8), 0);
    // Filling the error record does not replace the log line; the same call adds the fourth one.
    EXPECT_EQ(s()->lines.size(), before + 4);
    /* rskm fills the current line to the line size and writes nothing until it is flushed. */
    size_t lines = s()->lines.size();
    rskm(nullptr, 667, 158, 4, "/abc");
    EXPECT_EQ(s()->lines.size(), lines);
    ASSERT_EQ(xpoflsh(), 0u);
    ASSERT_EQ(s()->lines.size(), lines + 1);
    // The message is shorter than the line; the blanks added by xpslfill bring it to 132.
    EXPECT_EQ(s()->lines.back().text.size(), 132u);
    EXPECT_NE(s()->lines.back().text.find("/abc"), std::string::npos);
    const char* t = nullptr;
    int64_t n = 0;
    EXPECT_EQ(rskkread(nullptr, 667, 156, &t, &n), 0);
    // With no context table 874 is read unmapped, and the host's failure is handed back as a
    // nonzero result.
    EXPECT_NE(rskkread(nullptr, 874, 1, &t, &n), 0);
}

class OutputNames : public ProcTest {
protected:
    std::string dir;
    void SetUp() override {
        // The base set-up runs first because work() and the assignment below depend on it.
        ProcTest::SetUp();
        dir = work() + "/outdir";
        ::mkdir(dir.c_str(), 0700);
        ASSERT_EQ(xhlasn2("MYLIB   ", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
    }
};

TEST_F(OutputNames, NamesResolveToLibraryMemberAndPath) {
    struct Case {
        std::string name;
        const char* libref;
        const char* member;
        std::string path;
    } cases[] = {
        {"MYTABLE", "WORK    ", "MYTABLE", work() + "/mytable.yxu7bdat"},
        {"mylib.t1", "MYLIB   ", "t1", dir + "/t1.yxu7bdat"},
        {"lib.yxu7bdat", "WORK    ", "lib", work() + "/lib.yxu7bdat"},
        {"lib.YXU", "WORK    ", "lib", work() + "/lib.yxu7bdat"},   /* a leading part of the extension */
        {"MYLIBRARY12.t2", "MYLIBRAR", "t2", ""},                   /* cut to eight: not assigned */
    };
    // "MYLIBRARY12" is cut to these eight characters, so the last case resolves only through this
    // assignment; its path is filled in afterwards.
    ASSERT_EQ(xhlasn2("MYLIBRAR", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
    cases[4].path = dir + "/t2.yxu7bdat";
    for (const Case& c : cases) {
        // Eight characters are filled in and the ninth stays zero, which ends the string for the
        // comparison.
        char lib[9] = {0};
        NameRecord m{};
        char path[ZOUTFIL_PATH_MAX];
        // Starts at 7 so that the check for 0 proves the call stored a value.
        int32_t assigned = 7;
        ASSERT_EQ(zoutfil(c.name.c_str(), -1, "DATA    ", lib, &m, path, &assigned, 1), 0) << c.name;
        EXPECT_EQ(std::string(lib), c.libref) << c.name;
        EXPECT_EQ(std::string(m.text, static_cast<size_t>(m.length)), c.member) << c.name;
        EXPECT_EQ(std::string(path), c.path) << c.name;
        EXPECT_EQ(assigned, 0);
    }
    std::string p = dir + "/Table9";
    char lib[9] = {0};
    NameRecord m{};
    char path[ZOUTFIL_PATH_MAX];
    int32_t assigned = 0;
    ASSERT_EQ(zoutfil(p.c_str(), -1, "DATA    ", lib, &m, path, &assigned, 1), 0);
    EXPECT_EQ(std::string(lib), "MYLIB   ");   /* the directory's libref is reused */
    // Only the file name is lowered, "Table9" to "table9"; the directory keeps its spelling.
    EXPECT_EQ(std::string(path), dir + "/table9.yxu7bdat");
}

TEST_F(OutputNames, BadNamesAreRejectedWithTheirMessages) {
    struct Case {
        std::string name;
        int32_t report;
        const char* shown;
    } cases[] = {
        {"nolib.t", 1, "NOLIB"},
        {"a-b.t", 1, "a-b"},
        {"abcdefghijabcdefghijabcdefghijabc", 1, "abcdefghijabcdefghijabcdefghijabc"},
        {"has-hyphen", 1, "has-hyphen"},
        {work() + "/nodir/x", 0, "nodir"},
    };
    for (const Case& c : cases) {
        // Remembered so that lines[before] is the first line this call writes, whatever follows
        // it.
        size_t before = s()->lines.size();
        EXPECT_EQ(zoutfil(c.name.c_str(), -1, "DATA    ", nullptr, nullptr, nullptr, nullptr, c.report), 1) << c.name;
        ASSERT_GT(s()->lines.size(), before) << c.name;
        EXPECT_NE(s()->lines[before].text.find(c.shown), std::string::npos) << s()->lines[before].text;
    }
    size_t before = s()->lines.size();
    EXPECT_EQ(zoutfil("has-hyphen", -1, "DATA    ", nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(s()->lines.size(), before);   /* a bad member is reported only when asked */
}

TEST_F(OutputNames, IntervalValuesGiveNameAndAlignment) {
    NarrowIntervalDesc d{};
    // "none" and an empty value both succeed and leave a name of length 0.
    EXPECT_EQ(get_interval_str("none", 4, &d), 0);
    EXPECT_EQ(d.nameLen, 0);
    EXPECT_EQ(get_interval_str("", 0, &d), 0);
    ASSERT_EQ(get_interval_str("MONTH E", 7, &d), 0);
    // The name stops at the blank; the letter after it is read separately by get_align_str.
    EXPECT_EQ(std::string(d.name, static_cast<size_t>(d.nameLen)), "MONTH");
    EXPECT_NE(get_interval_str("FORTNIGHTLY", 11, &d), 0);
    struct Case {
        const char* text;
        int32_t want;
    } cases[] = {{"", 'B'}, {"week m", 'M'}, {"   ", 'B'}, {"MONTH E ", 'E'}, {"MINUTE", 'E'}, {"DAY", 'B'},
                 {"year s", 'S'}};
    // The last nonblank character decides if it is an alignment letter, even within a single word:
    // MINUTE ends in E and gives 'E', DAY ends in Y and falls back to 'B'.
    for (const Case& c : cases)
        EXPECT_EQ(get_align_str(c.text, static_cast<int32_t>(std::strlen(c.text))), c.want) << c.text;
    /* the same read from the "INTERVAL" item of an option list; none is an empty value */
    SlList* options = nullptr;
    ASSERT_EQ(slnewl(&options), 0u);
    EXPECT_EQ(get_interval(options, &d), 0);
    EXPECT_EQ(d.nameLen, 0);
    EXPECT_EQ(get_align(options), 'B');
    // The value's length is given as 5, the whole of "qtr e"; the item is found although its name
    // is in mixed case.
    ASSERT_EQ(slinsc(options, 0, "Interval", -1, "qtr e", 5), 0u);
    ASSERT_EQ(get_interval(options, &d), 0);
    EXPECT_EQ(std::string(d.name, static_cast<size_t>(d.nameLen)), "qtr");
    EXPECT_EQ(get_align(options), 'E');
    // A null list counts as a list without the item and is no error.
    EXPECT_EQ(get_interval(nullptr, &d), 0);
    EXPECT_EQ(sldel(options), 0u);
}

}  // namespace
