/*
** Tests of the library and path helpers: librefs by hash and by name,
** splitting, joining and extension changes with their capacity checks,
** walks and deletes that never follow symbolic links, and the results of
** the clearing helpers.
*/
#include "zlibpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "zproc_test.h"

namespace {

// Fixture that adds file-system helpers to ProcTest. Tests build their paths beneath root, the
// WORK directory of the session that SetUp creates for the test, so librefs and directories made
// by one test are not expected by another.
class PathTest : public ProcTest {
protected:
    std::string root;
    void SetUp() override {
        ProcTest::SetUp();
        // work() asks the host for the WORK libref, so this has to come after ProcTest::SetUp has
        // created the session and begun the step.
        root = work();
    }
    void touch(const std::string& p) { std::ofstream(p) << "x"; }
    // Uses lstat, not stat, so a symbolic link counts as existing in its own right, even if its
    // target is gone.
    bool exists(const std::string& p) {
        struct stat sb;
        return ::lstat(p.c_str(), &sb) == 0;
    }
    // Creates one level: the parent must exist and the directory must not. A failed ASSERT returns
    // from this helper alone, so the calling test is marked failed but runs on.
    void mk(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p; }
    // Walks the assigned librefs from cursor 0 until xhlnxt2 returns something other than XO_OK.
    // Tests compare the count before and after a call to see whether a libref was left behind.
    int32_t librefCount() {
        int64_t cursor = 0;
        XoLibInfo info{};
        int32_t n = 0;
        while (xhlnxt2(&cursor, &info) == XO_OK) ++n;
        return n;
    }
};

// Member names come out in lower case, while the eight-byte, blank-padded type must match in upper
// case. A null type or "*" adds no extension. The capacity must include the NUL:
// "dir/abc.yxu7bdat" is 4 + 3 + 1 + 8 = 16 characters, so 17 bytes suffice and 16 are refused.
TEST_F(PathTest, MemberPathsAndTheirCapacity) {
    struct Case {
        const char* dir;
        const char* name;
        const char* type;
        int32_t cap;
        QovStatus rc;
        const char* path;
    } cases[] = {
        {"dir", "ABC", "DATA    ", 64, 0, "dir/abc.yxu7bdat"},
        {"dir/", "Pos", "VIEW    ", 64, 0, "dir/pos.yxu7bvew"},
        {nullptr, "X1", nullptr, 64, 0, "x1"},
        {"d", "cat", "*       ", 64, 0, "d/cat"},
        {"dir", "ABC", "data    ", 64, ZPATH_S_BADTYPE, nullptr},
        {"dir", "", "DATA    ", 64, ZPATH_S_BADNAME, nullptr},
        {"dir", "ABC", "DATA    ", 17, 0, "dir/abc.yxu7bdat"},   /* exactly fits with its NUL */
        {"dir", "ABC", "DATA    ", 16, ZPATH_S_BADNAME, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(c.cap));
        char out[64];
        // The filler makes any write visible: a refused call must leave out[0] as '#'.
        std::memset(out, '#', sizeof out);
        int32_t len = -1;
        EXPECT_EQ(zxname(out, c.cap, &len, c.name, static_cast<int32_t>(std::strlen(c.name)), c.type,
                         c.dir, c.dir != nullptr ? static_cast<int32_t>(std::strlen(c.dir)) : 0),
                  c.rc);
        if (c.path != nullptr) {
            EXPECT_STREQ(out, c.path);
            EXPECT_EQ(len, static_cast<int32_t>(std::strlen(c.path)));
        } else {
            EXPECT_EQ(out[0], '#') << "nothing written";
        }
    }
    // The extension fills all eight bytes, leaving no room for a NUL, so it is compared by
    // explicit length.
    char ext[8];
    ASSERT_EQ(zfilext("DATASET ", ext), 0u);
    EXPECT_EQ(std::string(ext, 8), "yxu7bdat");
    EXPECT_EQ(zfilext("data    ", ext), ZPATH_S_BADTYPE);
}

// zchopst counts the final slash in the directory length and starts the extension at the first dot
// of the name: "a/b.c.d" gives 2, "b" and "c.d". One trailing slash is passed over, so "/x/y/"
// splits into "/x/" and "y".
TEST_F(PathTest, SplittingPaths) {
    struct Case {
        const char* path;
        int32_t dirLen;
        const char* name;
        const char* ext;   /* null: none */
    } cases[] = {
        {"a/b.c.d", 2, "b", "c.d"},
        {"/x/y/", 3, "y", nullptr},
        {"file", 0, "file", nullptr},
        {"", 0, "", nullptr},
        {"dir/name.", 4, "name", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int32_t dl = -1, nl = -1, xl = -1;
        // ex starts as a non-null dummy, so the null check below passes only if zchopst really
        // stored a null.
        const char *nm = nullptr, *ex = reinterpret_cast<const char*>(1);
        EXPECT_EQ(zchopst(c.path, -1, nullptr, &dl, &nm, &nl, &ex, &xl), 0);
        EXPECT_EQ(dl, c.dirLen);
        EXPECT_EQ(std::string(nm, static_cast<size_t>(nl)), c.name);
        // A null extension means the name has no dot; "name." has one with nothing after it and
        // yields a non-null pointer with length 0.
        if (c.ext == nullptr) {
            EXPECT_EQ(ex, nullptr);
            EXPECT_EQ(xl, 0);
        } else {
            EXPECT_EQ(std::string(ex, static_cast<size_t>(xl)), c.ext);
        }
    }
    char d[16], n[16];
    ZCountedText dir{16, 0, d}, name{16, 0, n};
    // Unlike zchopst, zchoppath with dropExt set cuts at the last dot, so "b.c.d" becomes "b.c",
    // not "b".
    ASSERT_EQ(zchoppath("a/b.c.d", &dir, &name, 1), 0);
    EXPECT_EQ(std::string(d, static_cast<size_t>(dir.length)), "a/");
    EXPECT_EQ(std::string(n, static_cast<size_t>(name.length)), "b.c");
    ASSERT_EQ(zchoppath("a/b.c.d", &dir, &name, 0), 0);
    EXPECT_EQ(std::string(n, static_cast<size_t>(name.length)), "b.c.d");
    // "b.c.d" needs five bytes and this capacity is four, so the call fails.
    ZCountedText small{4, 0, n};
    EXPECT_EQ(zchoppath("a/b.c.d", &dir, &small, 0), -1);
    // A path without a directory also returns -1, yet the name is still filled in; callers cannot
    // take -1 to mean that nothing was written.
    EXPECT_EQ(zchoppath("plain", &dir, &name, 0), -1);
    EXPECT_EQ(std::string(n, static_cast<size_t>(name.length)), "plain");
}

TEST_F(PathTest, DirectoryPartsAndEquality) {
    // has is 1 when the path has no directory part. A slash at the very end does not count as one,
    // but a leading or inner slash does.
    struct Dh {
        const char* path;
        int32_t has;
    } dh[] = {{"abc", 1}, {"abc/", 1}, {"/abc", 0}, {"a/b", 0}, {"", 1}, {"a", 1}};
    for (const Dh& c : dh) EXPECT_EQ(zdhpth(c.path, -1), c.has) << c.path;
    // Zero means equal, and exactly one trailing slash is forgiven; a second one makes the paths
    // differ.
    EXPECT_EQ(zfphcom("/x/y/", -1, "/x/y", -1), 0);
    EXPECT_NE(zfphcom("/x/y//", -1, "/x/y", -1), 0);
    EXPECT_NE(zfphcom("/x/y", -1, "/x/z", -1), 0);
    EXPECT_NE(zfphcom(nullptr, 0, "/x", -1), 0);
    char out[64];
    // The mask replaces the directory but not its final slash: 26 characters of mask plus the 9 of
    // "/cube.dat" give 35.
    EXPECT_EQ(zmaskpath(out, sizeof out, "/secret/dir/cube.dat", -1, "<System-specific pathname>"), 35);
    EXPECT_STREQ(out, "<System-specific pathname>/cube.dat");
    EXPECT_EQ(zmaskpath(out, 10, "/secret/dir/cube.dat", -1, "<System-specific pathname>"), -1);
    // With no directory there is nothing to hide, so the name is copied without the mask.
    EXPECT_EQ(zmaskpath(out, sizeof out, "cube.dat", -1, "<mask>"), 8);
    EXPECT_STREQ(out, "cube.dat");
}

TEST_F(PathTest, JoiningAndChangingExtensionsRefuseWhatDoesNotFit) {
    char out[16];
    EXPECT_EQ(zlnknam(out, sizeof out, "dir/", -1, "name", 4), 8);
    EXPECT_STREQ(out, "dir/name");
    // A slash already present on either side is used as the separator, so the join never doubles
    // it here.
    EXPECT_EQ(zlnknam(out, sizeof out, "dir", -1, "/name", 5), 8);
    EXPECT_STREQ(out, "dir/name");
    EXPECT_EQ(zlnknam(out, sizeof out, nullptr, 0, "name", 4), 4);
    EXPECT_EQ(zlnknam(out, sizeof out, "", -1, "name", 4), 4);
    // "dir/name" is 8 characters and needs 9 bytes with its NUL. On refusal the output becomes an
    // empty string, not a truncated path.
    EXPECT_EQ(zlnknam(out, 8, "dir", -1, "name", 4), -1);
    EXPECT_STREQ(out, "");

    // The old extension is replaced, but a bare final dot is kept, hence the two dots in
    // "d/t..yxu7bdat". "d/t" plus a dot and eight characters is 12, so 13 bytes are needed. A
    // refusal leaves the path as it was.
    struct Case {
        const char* path;
        int32_t cap;
        QovStatus rc;
        const char* result;
    } cases[] = {
        {"d/t.csv", 32, 0, "d/t.yxu7bdat"},
        {"d/t", 32, 0, "d/t.yxu7bdat"},
        {"d/t.", 32, 0, "d/t..yxu7bdat"},
        {"d/", 32, 1, "d/"},
        {"d/t", 12, 1, "d/t"},           /* one short of the NUL */
        {"d/t", 13, 0, "d/t.yxu7bdat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.cap));
        char buf[32] = {0};
        std::strcpy(buf, c.path);
        int32_t len = static_cast<int32_t>(std::strlen(c.path));
        EXPECT_EQ(zchfext(buf, c.cap, &len, "DATA    "), c.rc);
        EXPECT_STREQ(buf, c.result);
        if (c.rc == 0) {
            EXPECT_EQ(len, static_cast<int32_t>(std::strlen(c.result)));
        }
    }
    char buf[32] = "d/t";
    // A null type is an error here, whereas zxname takes it as no extension. The length pointer
    // may be null.
    EXPECT_EQ(zchfext(buf, 32, nullptr, nullptr), ZPATH_S_BADTYPE);
    EXPECT_EQ(zchfext(buf, 32, nullptr, "NOSUCH  "), ZPATH_S_BADTYPE);
}

// The same text and seed must give the same name, and another seed a different one, which lets a
// caller try again after a clash. The names carry no NUL, so they are compared by length.
TEST_F(PathTest, HashedNamesAreStable) {
    char a[8], b[8], c[8];
    znammgl(a, 8, 'X', "/data/run1", -1, 0, 0);
    znammgl(b, 8, 'X', "/data/run1", -1, 0, 0);
    znammgl(c, 8, 'X', "/data/run1", -1, 0, 1);
    EXPECT_EQ(std::string(a, 8), std::string(b, 8));
    EXPECT_NE(std::string(a, 8), std::string(c, 8));
    EXPECT_EQ(a[0], 'X');
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(std::isupper(a[i]) || std::isdigit(a[i])) << a[i];
    znammgl(c, 6, 'Q', "abc", 3, 1, 5);
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(std::isdigit(c[i]));
}

TEST_F(PathTest, LibrefsByHashReuseAnOlderOneOnTheSamePath) {
    const std::string d1 = root + "/lib1";
    mk(d1);
    // Set to 1 beforehand so that the check after zlibnam can tell whether the call left the
    // option changed.
    ASSERT_EQ(xoptbst("GENERIC", -1, 1), 0u);
    char libref[8];
    char path[ZPATH_MAX];
    int32_t pathLen = 0, isNew = -1;
    int32_t before = librefCount();
    ASSERT_EQ(zlibnam(d1.c_str(), -1, libref, path, &pathLen, &isNew, nullptr), 0);
    EXPECT_EQ(libref[0], 'X');
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(std::string(path, static_cast<size_t>(pathLen)), d1);
    EXPECT_EQ(librefCount(), before + 1);
    int32_t generic = 0;
    ASSERT_EQ(xoptbgt("GENERIC", -1, &generic), 0u);
    EXPECT_EQ(generic, 1) << "GENERIC is restored";

    const std::string d2 = root + "/lib2";
    mk(d2);
    // MINE is assigned to the directory first, so zlibnam must return it in place of a hashed name
    // and report it as not new.
    ASSERT_EQ(xhlasn2("MINE    ", nullptr, d2.c_str(), static_cast<int32_t>(d2.size()), 0, nullptr), XO_OK);
    // Counted again because the libref from the first half and MINE are both still assigned.
    before = librefCount();
    ASSERT_EQ(zlibnam(d2.c_str(), -1, libref, nullptr, nullptr, &isNew, nullptr), 0);
    EXPECT_EQ(std::string(libref, 8), "MINE    ");
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(librefCount(), before) << "no extra libref left assigned";
}

// The libref is the last directory name in upper case, cut to eight characters. On a clash a digit
// is appended, or replaces the last character when the name is full: POS0, but MARKETD0. A name
// starting with a digit falls back to X. The cases depend on their order, since earlier librefs
// stay assigned and cause the later clashes.
TEST_F(PathTest, LibrefsByNameFromTheLastDirectoryName) {
    struct Case {
        const char* dir;
        const char* libref;
    } cases[] = {
        {"/1abc", "X       "},
        {"/one/Marketdata2019", "MARKETDA"},
        {"/two/Marketdata2019", "MARKETD0"},
        {"/three/Marketdata2019", "MARKETD1"},
        {"/a/pos/", "POS     "},
        {"/b/pos/", "POS0    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string d = root + c.dir;
        // Creates each parent in turn by cutting the path at its slashes. Starting at 1 skips the
        // empty text before the leading slash. The mkdir results are ignored because root and its
        // parents already exist.
        for (size_t i = 1; i <= d.size(); ++i) {
            if (i == d.size() || d[i] == '/') ::mkdir(d.substr(0, i).c_str(), 0700);
        }
        char libref[8];
        int32_t isNew = -1;
        ASSERT_EQ(zlibnm2(d.c_str(), -1, libref, nullptr, nullptr, &isNew, nullptr), 0);
        EXPECT_EQ(std::string(libref, 8), c.libref);
        EXPECT_EQ(isNew, 1);
    }
    /* the same directory again: its libref is reused, not new, and stays assigned */
    const std::string again = root + "/a/pos/";
    char libref[8];
    int32_t isNew = -1;
    int32_t before = librefCount();
    ASSERT_EQ(zlibnm2(again.c_str(), -1, libref, nullptr, nullptr, &isNew, nullptr), 0);
    EXPECT_EQ(std::string(libref, 8), "POS     ");
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(librefCount(), before);
}

TEST_F(PathTest, RecursiveDeletesNeverFollowSymbolicLinks) {
    const std::string outside = root + "/outside";
    mk(outside);
    touch(outside + "/keep.txt");
    const std::string tree = root + "/tree";
    mk(tree);
    mk(tree + "/sub");
    touch(tree + "/sub/f");
    touch(tree + "/top");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/link2").c_str()), 0);

    std::vector<std::pair<std::string, int32_t>> seen;
    // The lambda captures nothing, so it converts to the plain function pointer ZTreeVisit, and
    // the vector travels through user. The prefix covers the entry's immediate directory, so
    // "sub/f" is recorded as "f". Returning 0 keeps the walk going.
    auto visit = [](const char* p, int32_t n, int32_t prefix, int32_t isDir, void* u) -> int32_t {
        static_cast<std::vector<std::pair<std::string, int32_t>>*>(u)->emplace_back(
            std::string(p + prefix, static_cast<size_t>(n - prefix)), isDir);
        return 0;
    };
    ASSERT_EQ(zfileopSearchTree(tree.c_str(), -1, -1, visit, &seen), 0);
    // Directory order is not fixed, so the entries are sorted before comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int32_t>>{
                        {"f", 0}, {"link", 0}, {"link2", 0}, {"sub", 1}, {"top", 0}}))
        << "links are entries, never walked into";

    // zrmdir takes a writable path, so it gets a copy and tree stays intact for the checks that
    // follow.
    std::string p = tree;
    ASSERT_EQ(zrmdir(p.data(), static_cast<int32_t>(p.size())), 0);
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/keep.txt"));
    std::string missing = root + "/nothere";
    // Removing a directory that does not exist counts as success, unlike clearing one, which
    // returns 1.
    EXPECT_EQ(zrmdir(missing.data(), static_cast<int32_t>(missing.size())), 0);
}

TEST_F(PathTest, ClearingReportsFailureAsFailure) {
    const std::string d = root + "/clr";
    mk(d);
    mk(d + "/a");
    touch(d + "/a/x");
    touch(d + "/z");
    std::string p = d;
    // Clearing empties the directory, including the files one level down, but keeps the directory
    // itself.
    ASSERT_EQ(zclrdir(p.data(), static_cast<int32_t>(p.size())), 0);
    EXPECT_FALSE(exists(d + "/a"));
    EXPECT_FALSE(exists(d + "/z"));
    EXPECT_TRUE(exists(d));

    /* depth 0: the sub-directory stays, the files after it still go, and the result is 1 */
    mk(d + "/a");
    touch(d + "/a/x");
    touch(d + "/b");
    EXPECT_EQ(zdelfil(d.c_str(), -1, 0), 1);
    EXPECT_TRUE(exists(d + "/a/x"));
    EXPECT_FALSE(exists(d + "/b"));

    /* deeper than the clearing goes: not emptied, so 1 */
    mk(d + "/a/b");
    touch(d + "/a/b/deep");
    EXPECT_EQ(zclrdir(p.data(), static_cast<int32_t>(p.size())), 1);

    std::string missing = root + "/nothere";
    // zdelfil returns -1 for a directory it cannot open, distinct from the 1 that means something
    // was left behind.
    EXPECT_EQ(zdelfil(missing.c_str(), -1, 1), -1);
    EXPECT_EQ(zclrdir(missing.data(), static_cast<int32_t>(missing.size())), 1);
    std::string blank = "    ";
    EXPECT_EQ(zclrdir(blank.data(), 4), 1);
}

TEST_F(PathTest, FilesAndDirectoriesThroughFileReferences) {
    const std::string d = root + "/mk/deeper/leaf";
    ASSERT_EQ(zmkdirs(d.c_str(), -1, 0), 0);
    // Zero is the positive answer of zisdir and zfexist, so these results must not be used
    // directly as booleans.
    EXPECT_EQ(zisdir(d.c_str(), static_cast<int32_t>(d.size())), 0);
    EXPECT_EQ(zisdir(d.c_str(), -1), 1) << "an explicit length is required";
    EXPECT_NE(zmkdir((root + "/none/x").c_str(), -1), 0) << "no parents without leave";
    const std::string f = d + "/a.txt";
    touch(f);
    EXPECT_EQ(zfexist(f.c_str(), -1), 0);
    EXPECT_EQ(zisdir(f.c_str(), static_cast<int32_t>(f.size())), 1);
    // A target without a directory part lands beside the source, not in the current directory.
    ASSERT_EQ(zmvfile(f.c_str(), -1, "b.txt", -1), 0);
    EXPECT_EQ(zfexist((d + "/b.txt").c_str(), -1), 0);
    EXPECT_EQ(zfexist(f.c_str(), -1), 1);
    EXPECT_EQ(zfildel((d + "/b.txt").c_str(), -1), 0);
    EXPECT_EQ(zfildel((d + "/b.txt").c_str(), -1), 1);
    char out[ZPATH_MAX];
    int32_t n = 0;
    // From a parenthesised list of quoted names the first one is taken. The list with the unclosed
    // quote below returns 1 and records a single message.
    const std::string list = "( '" + d + "' 'other' )";
    ASSERT_EQ(zfulpth(list.c_str(), -1, out, &n), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), d);
    EXPECT_EQ(zfulpth("( 'open", -1, out, &n), 1);
    EXPECT_EQ(messages(ZPATH_SET_NAME, ZPATH_MSG_LIST).size(), 1u);
}

}  // namespace
