/*
** Tests of the HDFS option parse, a table's HDFS path and the library
** assignment with an option text.
*/
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "client/grid/gridtest.h"
#include "client/grid/twvhdfspath.h"

namespace {

constexpr int32_t kGroup = 975;

class HdfsPathTest : public GridClientTest {};

bool reported915() {
    // Looks through the messages recorded since the last clearHostRecords, so a test has to clear
    // them before the call it checks.
    for (int32_t n : qovt::hostMessageNumbers(kGroup))
        if (n == 915) return true;
    return false;
}

TEST_F(HdfsPathTest, TheDirectoryOfAnOptionText) {
    struct Case {
        const char* what;
        const char* text;         /* null: no text */
        QovStatus   st;
        const char* dir;          /* null: no directory */
    } cases[] = {
        {"double quotes", "hdfs_path=\"/data/q\"", QOV_OK, "/data/q"},
        {"trailing blanks and semicolons", "  hdfs_path='/data/q'  ;; ", QOV_OK, "/data/q"},
        {"capitals", "HDFS_PATH='/Data/Q'", QOV_OK, "/data/q"},
        {"a blank inside the quotes", "hdfs_path='/da ta'", TWV_S_BADHDFSPATH, nullptr},
        {"another word first", "x=1 hdfs_path='/d'", TWV_S_BADHDFSPATH, nullptr},
        {"no keyword", "server=h1", TWV_S_BADHDFSPATH, nullptr},
        {"two quotes", "hdfs_path=''", QOV_OK, nullptr},
        {"the keyword alone", "hdfs_path=", QOV_OK, nullptr},
        {"only blanks and semicolons", "  ; ", QOV_OK, nullptr},
        {"empty", "", QOV_OK, nullptr},
        {"no text", nullptr, QOV_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a 915 from an earlier case would count for the present one.
        qovt::clearHostRecords();
        // The parser lower-cases its argument in place, so it gets a writable copy and not the
        // literal of the table.
        std::string text = c.text != nullptr ? c.text : "";
        // Values the parser would not produce, to show that it resets both outputs even when it
        // returns an error or finds nothing.
        const char* start = "unset";
        int32_t length = -1;
        EXPECT_EQ(TwvFindHdfsPath(c.text != nullptr ? text.data() : nullptr, "T", &start, &length), c.st);
        // The message and the error status go together: a text without a directory is no error and
        // must stay silent.
        EXPECT_EQ(reported915(), c.st != QOV_OK);
        if (c.dir == nullptr) {
            EXPECT_EQ(start, nullptr);
            EXPECT_EQ(length, 0);
        } else {
            ASSERT_NE(start, nullptr);
            // The directory is not NUL-terminated, as the closing quote follows it in the text; it
            // has to be taken with its length.
            EXPECT_EQ(std::string(start, static_cast<size_t>(length)), c.dir);
        }
    }
}

TEST_F(HdfsPathTest, ATablesPathIsTheDirectoryASlashAndItsLowerCasedName) {
    struct Case {
        const char* what;
        const char* options;
        const char* name;
        // The size told to the function, while the real buffer has 64 bytes. The path /d/abc needs
        // 6 bytes and a NUL, so 7 fits and 6 does not.
        int32_t     size;
        const char* path;         /* "" with length 0 */
    } cases[] = {
        {"two-character directory", "hdfs_path='/d'", "RatesTable", 64, "/d/ratestable"},
        {"exactly fits with its NUL", "hdfs_path='/d'", "abc", 7, "/d/abc"},
        {"one byte short", "hdfs_path='/d'", "abc", 6, ""},
        {"no directory", "hdfs_path=''", "abc", 64, ""},
        {"a bad option text", "x='/d'", "abc", 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string options = c.options;
        char buffer[64];
        // A filler other than NUL separates bytes the function cleared from bytes it did not
        // touch.
        std::memset(buffer, 'z', sizeof buffer);
        const int32_t n = TwvCreateHdfsPath(buffer, c.size, options.data(), c.name);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.path)));
        EXPECT_EQ(std::string(buffer), c.path);
        // From the end of the path to the given size the buffer must be zero; with a result of 0
        // that is the whole given size.
        for (int32_t i = n; i < c.size; ++i) {
            EXPECT_EQ(buffer[i], '\0') << i;
        }
        // The byte just behind the given size must keep its filler. With size 64 there is no such
        // byte in the array.
        if (c.size < 64) {
            EXPECT_EQ(buffer[c.size], 'z');
        }
    }
}

TEST_F(HdfsPathTest, ALibraryAssignedWithOptionsKeepsThemAndItsEngine) {
    // The test library gets a directory below that of WORK, whose path is asked from the host
    // first.
    XoLibInfo work{};
    std::memcpy(work.libref, "WORK    ", 8);
    ASSERT_EQ(xhlinf2(&work), XO_OK);
    const std::string dir = std::string(work.path, static_cast<size_t>(work.pathLen)) + "/hd";
    mkdir(dir.c_str(), 0700);
    struct Case {
        const char* options;
        // The option text as the host reports it, without the outer blanks. The unclosed quote
        // does not tokenise, so that library is assigned with no options at all.
        const char* kept;         /* null: none */
    } cases[] = {{" hdfs_path='/x' ", "hdfs_path='/x'"}, {"bad='unclosed", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(TwvAssignLibrefWithOpts("HD      ", c.options, "HADOOP  ", dir.c_str(),
                                          static_cast<int32_t>(dir.size())),
                  XO_OK);
        XoLibInfo info{};
        std::memcpy(info.libref, "HD      ", 8);
        ASSERT_EQ(xhlinf2(&info), XO_OK);
        EXPECT_EQ(std::string(info.engine, 8), "HADOOP  ");
        if (c.kept == nullptr) {
            EXPECT_EQ(info.options, nullptr);
        } else {
            ASSERT_NE(info.options, nullptr);
            EXPECT_EQ(std::string(info.options, static_cast<size_t>(info.optionsLen)), c.kept);
        }
        // The libref is released so that the next case assigns it anew and does not see the
        // options of this one.
        EXPECT_EQ(xhldas2("HD"), XO_OK);
    }
}

}  // namespace
