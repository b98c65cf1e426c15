/*
** Tests of file references and file routines: assignment, information,
** directory walks, joins and splits, directories, removal without following
** links, and member existence in a library.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "supfixture.h"

namespace {

// Exercises the file reference, path, directory, removal, rename and member routines against real
// files on disk. Each FilesTest case runs in a session that SupervisorTest sets up, and uses the
// directory behind WORK as scratch space, so a file made by touch can also be seen as a member of
// WORK. References go by an eight-byte blank-padded name from assignment to deassignment, while a
// directory walk goes by a handle that has to be closed. The rename case watches the session's log
// lines and messages, and the last test builds its own sessions, without the fixture, to see who
// ends the table services.
class FilesTest : public SupervisorTest {
protected:
    std::string dir;
    void SetUp() override {
        SupervisorTest::SetUp();
        dir = librefPath("WORK");   /* removed with the session */
        ASSERT_FALSE(dir.empty());
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before the next call looks at it. An existing file is truncated.
    void touch(const std::string& path, const char* text = "x") { std::ofstream(path) << text; }
};

TEST_F(FilesTest, ReferencesAssignDescribeAndDelete) {
    touch(dir + "/a.txt", "hello");
    // Eight blanks ask for a generated name, which comes back in the same buffer; the ninth byte
    // only ends the string.
    char ref[9] = "        ";
    ASSERT_EQ(xxrasgn(ref, "DISK    ", (dir + "/a.txt").c_str(), -1), 0u);
    EXPECT_NE(std::string(ref, 8), "        ");   /* the host chose a name */
    EXPECT_EQ(xxrexsp(ref), 0u);
    QovsFileInfo info{};
    ASSERT_EQ(xxrinfo(0, ref, nullptr, 512, &info), 0u);
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(info.kind, 1);
    // The path is taken by its length, not up to a NUL.
    EXPECT_EQ(std::string(info.path, static_cast<size_t>(info.pathLen)), dir + "/a.txt");
    // 1960 to 2020 is 21915 days, or 1893456000 seconds. A time still counted from 1970 would stay
    // below 1.9e9 until 2030, so this also catches a missing change of epoch.
    EXPECT_GT(info.modified, 1.9e9);   /* after 2020 counted from 1960 */
    EXPECT_EQ(xxrinfo(0, ref, nullptr, 100, &info), QOV_S_BADARG);
    // Deleting removes the file but keeps the reference, hence "no file" next; only deassigning
    // makes it unknown, and doing that twice is reported.
    ASSERT_EQ(xxrdele(ref), 0u);
    EXPECT_EQ(xxrexsp(ref), QOVS_S_NOFILE);
    ASSERT_EQ(xxrdasg(ref), 0u);
    EXPECT_EQ(xxrexsp(ref), QOVS_S_NOTASSIGNED);
    EXPECT_EQ(xxrdasg(ref), QOVS_S_NOTASSIGNED);
    // Three refusals with different causes: a device that is not supported, an empty path, and a
    // name holding a character that names may not have.
    char named[9] = "MYREF   ";
    EXPECT_EQ(xxrasgn(named, "TAPE    ", "/tmp", -1), QOV_S_UNSUPPORTED);
    EXPECT_EQ(xxrasgn(named, nullptr, "", -1), QOV_S_BADARG);
    char bad[9] = "A;B     ";
    EXPECT_EQ(xxrasgn(bad, nullptr, "/tmp", -1), QOVS_S_BADNAME);
}

TEST_F(FilesTest, DirectoryWalkInNameOrderWithTooSmallBuffers) {
    // Parent and new name are passed apart, and -1 stands for text that ends at its NUL.
    ASSERT_EQ(xxmkdir(dir.c_str(), -1, "walk", -1, "DISK    "), 0u);
    std::string w = dir + "/walk";
    touch(w + "/b");
    touch(w + "/a_long_name");
    ASSERT_EQ(xxmkdir(w.c_str(), -1, "sub", -1, nullptr), 0u);
    char ref[9] = "        ";
    ASSERT_EQ(xxrasgn(ref, nullptr, w.c_str(), -1), 0u);
    void* d = nullptr;
    ASSERT_EQ(xxrdopn(ref, &d), 0u);
    std::vector<std::string> names;
    char buf[64];
    int64_t len = 0;
    // Four bytes hold "." and ".." with their NUL but not a longer entry, which forces the
    // too-small answer on the third call.
    char tiny[4];
    EXPECT_EQ(xxdnext(d, tiny, sizeof tiny, &len), 0u);   /* "." fits */
    names.emplace_back(tiny);
    EXPECT_EQ(xxdnext(d, tiny, sizeof tiny, &len), 0u);   /* ".." fits */
    names.emplace_back(tiny);
    // The entry is not used up by the failed call: len gives the 11 characters it needs, without
    // the NUL, and the loop below gets the same name again in the larger buffer.
    EXPECT_EQ(xxdnext(d, tiny, sizeof tiny, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 11);
    QovStatus st;
    while ((st = xxdnext(d, buf, sizeof buf, &len)) == 0) names.emplace_back(buf);
    EXPECT_EQ(st, QOVS_S_NOMORE);
    // b was created before a_long_name, so a walk in order of creation would fail here.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a_long_name", "b", "sub"}));
    EXPECT_EQ(xxdclos(d), 0u);
    EXPECT_EQ(xxmkdir(w.c_str(), -1, "sub", -1, nullptr), QOVS_S_EXISTS);
    // The new name must be a single component; otherwise the directory could land outside the
    // parent given.
    EXPECT_EQ(xxmkdir(w.c_str(), -1, "../up", -1, nullptr), QOVS_S_BADNAME);
    EXPECT_EQ(xxmkdir(w.c_str(), -1, "..", -1, nullptr), QOVS_S_BADNAME);
    char missing[9] = "NODIR   ";
    // Assigning does not require the path to exist; the missing directory shows only when it is
    // opened.
    ASSERT_EQ(xxrasgn(missing, nullptr, (dir + "/nowhere").c_str(), -1), 0u);
    EXPECT_EQ(xxrdopn(missing, &d), QOVS_S_NOFILE);
}

TEST_F(FilesTest, JoinAndSplitPaths) {
    // With a kind, name and kind are both lower-cased and joined by a dot; without one the name
    // keeps its case. A slash is added only when the directory is not empty and does not already
    // end in one.
    struct Join {
        const char* dir;
        const char* name;
        const char* kind;
        const char* want;
    } joins[] = {
        {"dir", "ABC", "YXU7BDAT", "dir/abc.yxu7bdat"},
        {"dir/", "Abc", "yxu7bndx", "dir/abc.yxu7bndx"},
        {"dir", "Keep.Case", nullptr, "dir/Keep.Case"},
        {"", "name", nullptr, "name"},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(j.want);
        char out[64];
        int64_t len = 0;
        ASSERT_EQ(xxname(j.dir, -1, j.name, -1, j.kind, out, sizeof out, &len), 0u);
        EXPECT_EQ(std::string(out), j.want);
        EXPECT_EQ(len, static_cast<int64_t>(std::strlen(j.want)));
    }
    char out[8];
    int64_t len = 0;
    // "dir/abc.yxu7bdat" is 4 + 3 + 1 + 8 = 16 characters, and that full length is reported
    // although only 8 bytes were offered.
    EXPECT_EQ(xxname("dir", -1, "ABC", -1, "YXU7BDAT", out, sizeof out, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(xxname("dir", -1, "../x", -1, nullptr, out, sizeof out, &len), QOVS_S_BADNAME);
    EXPECT_EQ(xxname("dir", -1, "", -1, nullptr, out, sizeof out, &len), QOVS_S_BADNAME);
    // A trailing slash is ignored, the parent of a top-level name is "/" itself, and a bare
    // relative name has an empty parent.
    struct Split {
        const char* path;
        const char* parent;
        const char* last;
    } splits[] = {{"/a/b/c", "/a/b", "c"}, {"/a/b/", "/a", "b"}, {"/top", "/", "top"}, {"rel", "", "rel"}};
    for (const Split& sp : splits) {
        SCOPED_TRACE(sp.path);
        char p[32], l[32];
        int64_t pl = 0, ll = 0;
        ASSERT_EQ(xxname2(sp.path, -1, p, sizeof p, &pl, l, sizeof l, &ll), 0u);
        EXPECT_EQ(std::string(p), sp.parent);
        EXPECT_EQ(std::string(l), sp.last);
    }
}

TEST_F(FilesTest, RemoveNeverFollowsLinksAndRenameMoves) {
    std::string target = dir + "/kept";
    ASSERT_EQ(xxmkdir(dir.c_str(), -1, "kept", -1, nullptr), 0u);
    touch(target + "/inside");
    std::string link = dir + "/link";
    // The link points at a directory with a file in it, so following it would either fail as not
    // empty or lose the file.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(wxremov(link.c_str(), -1), 0u);   /* the link goes, the target and its file stay */
    struct stat sb;
    // lstat looks at the link itself, whereas stat on the link could fail merely because its
    // target was gone.
    EXPECT_EQ(lstat(link.c_str(), &sb), -1);
    EXPECT_EQ(stat((target + "/inside").c_str(), &sb), 0);
    EXPECT_EQ(wxremov(target.c_str(), -1), QOVS_S_EXISTS);   /* not empty */
    EXPECT_EQ(wxremov((dir + "/none").c_str(), -1), QOVS_S_NOFILE);
    // Moving the only file out empties the directory, so the removal refused above succeeds below.
    ASSERT_EQ(xxrenam((target + "/inside").c_str(), -1, (dir + "/moved").c_str(), -1), 0u);
    EXPECT_EQ(stat((dir + "/moved").c_str(), &sb), 0);
    EXPECT_EQ(wxremov(target.c_str(), -1), 0u);
    EXPECT_EQ(xxrenam((dir + "/none").c_str(), -1, (dir + "/x").c_str(), -1), QOVS_S_NOFILE);
    // The explicit count of 3 keeps the NUL inside the name. It has to be refused, since a C
    // string would stop at "a" and mean another file.
    std::string withNul("a\0b", 3);
    EXPECT_EQ(wxremov(withNul.data(), 3), QOV_S_BADARG);
}

/* What a log callback was handed: level and text per line. */
std::vector<std::pair<int32_t, std::string>> handed;
// A plain function pointer carries no context, so the lines are gathered in a variable at
// namespace scope, which the test clears before use.
void keepHanded(int32_t level, const char* text, int64_t len) {
    handed.emplace_back(level, std::string(text, static_cast<size_t>(len)));
}

TEST_F(FilesTest, AFailedRenameNotesItInTheLogOrInTheLogCallbackInstalledInstead) {
    touch(dir + "/here");
    const std::string none = dir + "/none", target = dir + "/x";
    // Counts afresh at each call, so clearing the session's lines resets it.
    auto renameNotes = [&]() {
        int32_t n = 0;
        for (const qovs::LogLine& l : s()->lines)
            if (l.route == 1 && l.text.find("[990-21]") != std::string::npos) ++n;
        return n;
    };
    s()->lines.clear();
    ASSERT_EQ(xxrenam((dir + "/here").c_str(), -1, (dir + "/there").c_str(), -1), 0u);
    EXPECT_EQ(renameNotes(), 0) << "a rename that works writes nothing";
    EXPECT_EQ(xxrenam(none.c_str(), -1, target.c_str(), -1), QOVS_S_NOFILE);
    ASSERT_EQ(renameNotes(), 1);
    // This refers into the session's lines and is dead once they are cleared below.
    const std::string& line = s()->lines.back().text;
    EXPECT_EQ(line.rfind("NOTE: ", 0), 0u) << line;
    EXPECT_NE(line.find(none + " to " + target), std::string::npos) << line;

    /* with a callback installed the note goes to it alone, then the log has it again */
    handed.clear();
    s()->lines.clear();
    s()->messages.clear();
    // Starts as a value that is not null, so finding null afterwards proves that the routine wrote
    // the previous callback.
    QovsLogCallback before = keepHanded;
    ASSERT_EQ(xplogcb(keepHanded, &before), 0u);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(xxrenam(none.c_str(), -1, target.c_str(), -1), QOVS_S_NOFILE);
    // %n breaks the text into two lines, each handed over by its own call; with the rename's note
    // that makes three.
    EXPECT_EQ(xpslog("%s%n%s", "one", "two"), 0u);
    QovsLogCallback was = nullptr;
    // Putting back the null callback returns output to the log.
    ASSERT_EQ(xplogcb(before, &was), 0u);
    EXPECT_EQ(was, keepHanded);
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].first, 2);
    EXPECT_NE(handed[0].second.find("[990-21]"), std::string::npos) << handed[0].second;
    EXPECT_EQ(handed[1].second, "one");
    EXPECT_EQ(handed[2].second, "two");
    EXPECT_TRUE(s()->lines.empty()) << "nothing reached the log";
    EXPECT_TRUE(s()->messages.empty()) << "nor its record of messages";
    EXPECT_EQ(xxrenam(none.c_str(), -1, target.c_str(), -1), QOVS_S_NOFILE);
    EXPECT_EQ(renameNotes(), 1);
    EXPECT_EQ(handed.size(), 3u);
}

TEST_F(FilesTest, MemberExistenceInALibrary) {
    touch(dir + "/positions.yxu7bdat");
    /* a YXUHDAT library's tables are block tables */
    const std::string hdfs = dir + "/hdfs";
    ASSERT_EQ(mkdir(hdfs.c_str(), 0700), 0);
    touch(hdfs + "/positions.yxuhdat");
    // An ordinary table file in the block-table library: PLAIN must not be found through HDP.
    touch(hdfs + "/plain.yxu7bdat");
    ASSERT_EQ(xhlasn2("HDP     ", "YXUHDAT ", hdfs.c_str(), static_cast<int32_t>(hdfs.size()), 0, nullptr), XO_OK);
    // Libref and type are blank-padded to eight bytes, while the name is counted by nameLen, so
    // the first two may not be longer than eight characters.
    auto rec = [](const char* lib, const char* name, const char* type) {
        QovsMemberExist r{};
        std::memset(r.libref, ' ', 8);
        std::memcpy(r.libref, lib, std::strlen(lib));
        r.nameLen = static_cast<int16_t>(std::strlen(name));
        std::memcpy(r.name, name, std::strlen(name));
        std::memset(r.memberType, ' ', 8);
        std::memcpy(r.memberType, type, std::strlen(type));
        return r;
    };
    // Libref, member and type match in either case, and DATASET means the same as DATA. VIEW is a
    // known type without a file here, so it gives "no file", whereas NOSUCH is refused as a type.
    struct Case {
        QovsMemberExist r;
        QovStatus want;
    } cases[] = {
        {rec("WORK", "POSITIONS", "DATA"), 0u},
        {rec("work", "Positions", "DATASET"), 0u},
        {rec("WORK", "POSITIONS", "VIEW"), QOVS_S_NOFILE},
        {rec("WORK", "MISSING", "DATA"), QOVS_S_NOFILE},
        {rec("NOLIB", "POSITIONS", "DATA"), QOVS_S_NOTASSIGNED},
        {rec("WORK", "POSITIONS", "data"), 0u},
        {rec("WORK", "POSITIONS", "NOSUCH"), QOVS_S_BADTYPE},
        {rec("WORK", "../etc", "DATA"), QOVS_S_BADNAME},
        {rec("HDP", "POSITIONS", "DATA"), 0u},
        {rec("HDP", "PLAIN", "DATA"), QOVS_S_NOFILE},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(xdfxst2(&cases[i].r), cases[i].want);
    }
    QovsMemberExist tooLong = rec("WORK", "X", "DATA");
    // Only the count is wrong, as the text is still "X"; the length is checked as given.
    tooLong.nameLen = 40;
    EXPECT_EQ(xdfxst2(&tooLong), QOVS_S_BADNAME);
    EXPECT_EQ(xdfxst2(nullptr), QOVS_S_BADNAME);
}

}  // namespace

namespace {

/* One registry: what the program's LIBRARY assigns is what the table routines and xdfxst2 see. */
TEST_F(FilesTest, ProgramLibrariesAreTheTableServicesLibraries) {
    ASSERT_EQ(mkdir((dir + "/one").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/two").c_str(), 0700), 0);
    // Each directory holds one table the other lacks, so finding both through MKT shows that both
    // are searched, and SOLO must miss CURVES.
    touch(dir + "/two/rates.yxu7bdat");
    touch(dir + "/one/curves.yxu7bdat");
    EXPECT_EQ(run("LIBRARY mkt ('" + dir + "/one' \"" + dir + "/two\");\n"
                  "LIBRARY solo '" + dir + "/two';"),
              0);
    // Both kinds of quote in the statement come back as single quotes in one list.
    EXPECT_EQ(librefPath("MKT"), "( '" + dir + "/one' '" + dir + "/two' )");
    auto exists = [](const char* lib, const char* name) {
        QovsMemberExist r{};
        std::memset(r.libref, ' ', 8);
        std::memcpy(r.libref, lib, std::strlen(lib));
        r.nameLen = static_cast<int16_t>(std::strlen(name));
        std::memcpy(r.name, name, std::strlen(name));
        std::memcpy(r.memberType, "DATA    ", 8);
        return xdfxst2(&r);
    };
    EXPECT_EQ(exists("MKT", "RATES"), 0u);     /* second directory of the concatenation */
    EXPECT_EQ(exists("MKT", "CURVES"), 0u);    /* first directory */
    EXPECT_EQ(exists("SOLO", "CURVES"), QOVS_S_NOFILE);
    /* a libref assigned through the table routine is known to the supervisor, and deassigned too */
    std::string one = dir + "/one";
    ASSERT_EQ(xhlasn2("DIRECT  ", nullptr, one.c_str(), static_cast<int32_t>(one.size()), 0, nullptr), XO_OK);
    EXPECT_EQ(exists("DIRECT", "CURVES"), 0u);
    ASSERT_EQ(xhldas2("DIRECT  "), XO_OK);
    EXPECT_EQ(exists("DIRECT", "CURVES"), QOVS_S_NOTASSIGNED);
    /* a directory that does not exist is refused and leaves the libref as it was */
    s()->messages.clear();
    EXPECT_EQ(run("LIBRARY solo '" + dir + "/none';"), QOVS_RC_INVALID);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_BADVALUE).size(), 1u);
    EXPECT_EQ(librefPath("SOLO"), dir + "/two");
    // The first directory exists, but a malformed list is refused as a whole and BAD stays
    // unassigned.
    EXPECT_EQ(run("LIBRARY bad ('" + dir + "/one' 'x' + );"), QOVS_RC_INVALID);
    EXPECT_EQ(librefPath("BAD"), "");
}

/* The session starts the table services (WORK is theirs) and ends them; WORK goes with the session. */
TEST(SessionTables, SessionStartsAndEndsTheTableServices) {
    qovt::Kernel k;
    QovsSessionConfig cfg{};
    cfg.quiet = 1;
    QovsSession* session = qovs_session_create(k.h, &cfg);
    ASSERT_NE(session, nullptr);
    std::string work = librefPath("WORK");
    ASSERT_FALSE(work.empty());
    struct stat sb;
    EXPECT_EQ(stat(work.c_str(), &sb), 0);
    EXPECT_EQ(qovh_tables_start(k.h), XO_S_MODE);   /* already started, by the session */
    qovs_session_destroy(session);
    // Ending the session removes the directory itself, not only the libref.
    EXPECT_NE(stat(work.c_str(), &sb), 0);
    EXPECT_EQ(librefPath("WORK"), "");
    /* a host that started the services itself keeps them after the session */
    ASSERT_EQ(qovh_tables_start(k.h), XO_OK);
    std::string own = librefPath("WORK");
    session = qovs_session_create(k.h, &cfg);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(librefPath("WORK"), own);
    qovs_session_destroy(session);
    EXPECT_EQ(librefPath("WORK"), own);
    qovh_tables_end();
}

}  // namespace
