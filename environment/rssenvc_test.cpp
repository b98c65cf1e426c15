/*
** Tests of whole-environment services: deleting an environment with its
** directory (never outside its library, a library root or a symbolic
** link), refusing to delete an open one, listing every environment once,
** and printing the open environment.
*/
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "risktest.h"
#include "rssenv.h"

namespace {

// Fixture for the tests below: each starts with two directories, LIBA for stored environments and
// _RISKCUR, where the working copy of an open environment is expected. Both are assigned after the
// base SetUp has run, and environments are made by writing their options row directly, without
// loading one.
class WholeEnv : public RiskSessionTest {
protected:
    std::string libA, cur;
    void SetUp() override {
        RiskSessionTest::SetUp();
        libA = dir("liba");
        cur = dir("riskcur");
        assign("LIBA", libA);
        assign("_RISKCUR", cur);
    }
    void TearDown() override {
        // Goes before the base TearDown because it still needs rs, which the base class provides.
        rssenvx(rs);
        RiskSessionTest::TearDown();
    }
    void assign(const char* ref, const std::string& path) { assignLib(ref, path); }
    static NameValue nv(const char* t) { return text(t); }
    // Uses lstat, so a symbolic link counts as itself and not as its target; the checks on links
    // below depend on this.
    static bool exists(const std::string& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0;
    }
    /* Environment name in LIBA (or lib) whose options row names outlib as its output library. */
    void makeEnv(const std::string& name, const char* outlib = nullptr, const char* lib = "LIBA    ") {
        // The library reference is eight characters padded with blanks, while the name goes by
        // pointer and length. The ASSERT macros return from makeEnv alone, so a failure here does
        // not stop the calling test.
        EDS* e = rskedsOpen(rs, lib, nullptr, name.data(), static_cast<int32_t>(name.size()), 1);
        ASSERT_NE(e, nullptr);
        KindTable* t = rskedsOpenDS(e, 99, 0);
        ASSERT_NE(t, nullptr);
        rskedsResetDS(t);
        std::memcpy(t->row, "OPTIONS", 7);
        std::memcpy(t->row + 32, "label of ", 9);
        // The label starts at 32 and "label of " takes 9 bytes, so the name goes at 41; for A the
        // row reads "label of A", which the print test looks for.
        std::memcpy(t->row + 41, name.data(), name.size());
        // The output library fills bytes 288 to 295, right before the '0' at 296, so outlib may
        // have at most eight characters.
        if (outlib != nullptr) std::memcpy(t->row + 288, outlib, std::strlen(outlib));
        t->row[296] = '0';
        ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
        rskedsCloseDS(t);
        rskedsClose(e);
    }
    // Counts log lines, not occurrences: a line holding the text twice adds one. The count covers
    // all that has been logged since the lines were last cleared.
    size_t hits(const std::string& what) {
        size_t n = 0;
        for (const qovs::LogLine& l : s()->lines) n += l.text.find(what) != std::string::npos ? 1 : 0;
        return n;
    }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        // An entry is one leading byte, a length byte, the text and one closing byte, so the step
        // is 3 plus the length. "Liba.a" has 6 characters and takes 9 bytes. nameListUsed is a
        // number of bytes, not of entries.
        for (int64_t at = 0; at < rs->nameListUsed;) {
            const uint8_t* e = rs->nameList + at;
            out.emplace_back(reinterpret_cast<const char*>(e + 2), e[1]);
            at += 3 + e[1];
        }
        return out;
    }
};

TEST_F(WholeEnv, DeletingRemovesTheTablesAndTheDefaultDirectory) {
    makeEnv("A");
    ASSERT_TRUE(exists(libA + "/a"));
    NameValue ref = nv("LIBA.A");
    EXPECT_EQ(rssenvc(rs, &ref, 0), 0);
    EXPECT_FALSE(exists(libA + "/a"));
    EXPECT_EQ(hits("could not be deleted"), 0u);
    EXPECT_EQ(hits("metadata server"), 0u);
    // Deleting an environment that is gone still returns 0; the difference shows in the log alone.
    EXPECT_EQ(rssenvc(rs, &ref, 0), 0);
    EXPECT_EQ(hits("to delete cannot be found"), 1u);
}

TEST_F(WholeEnv, AStoredOutputPathOutsideTheLibraryIsNeverRemoved) {
    const std::string outside = dir("outside");
    std::ofstream(outside + "/keep.txt") << "keep";
    ASSERT_EQ(::symlink(outside.c_str(), (libA + "/link").c_str()), 0);
    ::mkdir((libA + "/sub").c_str(), 0700);
    std::ofstream(libA + "/sub/keep.txt") << "keep";
    assign("OUTSIDE", outside);
    assign("VIALINK", libA + "/link");
    assign("LIBROOT", libA + "/sub");
    assign("SLASH", "/");
    struct Case {
        const char* outlib;
        std::string kept;       /* what must still be there */
        bool refused;           /* the removal is refused (3077, 3079) */
    };
    // Four ways a stored path can be wrong: a directory outside LIBA, a link inside LIBA that
    // leads outside, a directory inside LIBA that is itself an assigned library, and the file
    // system root. The keep.txt files show that the contents survived, not just the directory.
    const Case cases[] = {
        {"OUTSIDE ", outside + "/keep.txt", true},
        {"VIALINK ", outside + "/keep.txt", true},
        {"LIBROOT ", libA + "/sub/keep.txt", true},
        {"SLASH   ", "/", true},
    };
    for (const Case& c : cases) {
        newSession();
        // Cleared for each case so that the counts below stay 0 or 1 and do not add up over the
        // loop.
        s()->lines.clear();
        makeEnv("A", c.outlib);
        NameValue ref = nv("LIBA.A");
        EXPECT_EQ(rssenvc(rs, &ref, 0), 0) << c.outlib;
        EXPECT_TRUE(exists(c.kept)) << c.outlib;
        // A refusal does not change the return value, so the test recognises it by these two texts
        // in the log.
        EXPECT_EQ(hits("was not removed"), c.refused ? 1u : 0u) << c.outlib;
        EXPECT_EQ(hits("could not be deleted"), c.refused ? 1u : 0u) << c.outlib;
        if (!c.refused) {
            EXPECT_FALSE(exists(libA + "/a")) << c.outlib;
        }
        // Ends this case's work before the next newSession. After the last case TearDown calls it
        // again on the same rs, so a repeated call must be harmless.
        rssenvx(rs);
    }
    // The link itself must remain too, not just what it points to.
    EXPECT_TRUE(exists(libA + "/link"));
}

TEST_F(WholeEnv, TheOpenEnvironmentIsNotDeleted) {
    makeEnv("A");
    NameValue ref = nv("LIBA.A");
    ASSERT_EQ(rssenvl(rs, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE), 0);
    EXPECT_EQ(rssenvc(rs, &ref, 0), 0);
    EXPECT_EQ(hits("cannot be deleted"), 1u);
    EXPECT_TRUE(exists(libA + "/a/jqx_environment.yxu7bdat") || exists(libA + "/a"));
    EXPECT_NE(rs->permanent, nullptr);
}

TEST_F(WholeEnv, EveryEnvironmentIsListedOnceAndTheWorkingCopyNotAtAll) {
    makeEnv("A");
    makeEnv("B");
    // Z is stored in _RISKCUR itself. Its presence in the list shows that the library is not
    // skipped as a whole when the working copy of A is left out.
    makeEnv("Z", nullptr, "_RISKCUR");
    NameValue ref = nv("LIBA.A");
    ASSERT_EQ(rssenvl(rs, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE), 0);
    EXPECT_EQ(rssenla(rs, 1), 0);
    std::vector<std::string> got = listed();
    auto count = [&](const std::string& t) { return std::count(got.begin(), got.end(), t); };
    EXPECT_EQ(count("Liba.a"), 1);
    EXPECT_EQ(count("Liba.b"), 1);
    EXPECT_EQ(count("_riskcur.z"), 1);
    EXPECT_EQ(count("_riskcur.a"), 0);
    // Compares the counter with the entries decoded from the bytes, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(rs->nameListCount, static_cast<int32_t>(got.size()));
}

TEST_F(WholeEnv, ThePrintShowsTheEnvironmentsAndTheObjectCounts) {
    makeEnv("A");
    NameValue ref = nv("LIBA.A");
    ASSERT_EQ(rssenvl(rs, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE), 0);
    // Drops what loading logged, so the counts below come from the print alone.
    s()->lines.clear();
    EXPECT_EQ(rssenvp(rs), 0);
    EXPECT_EQ(hits("the environment A in " + cur), 1u);
    EXPECT_EQ(hits("the environment A in " + libA), 1u);
    EXPECT_EQ(hits("labelled label of A"), 2u);
    // Two hits, because the working copy in _RISKCUR is printed with the output directory of the
    // stored environment, not one of its own.
    EXPECT_EQ(hits("output directory " + libA + "/a/"), 2u);
    EXPECT_EQ(hits("variables: 0"), 1u);
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string, so comparing with non-empty text also proves
// that the file exists.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/*
** A directory copy takes the regular files, with subdirectories only when
** asked, and never follows a link; a subdirectory that cannot be made in
** the target fails the copy.
*/
TEST_F(WholeEnv, ACopyTakesFilesAndWhenAskedSubdirectoriesButNeverLinks) {
    const std::string from = dir("copyfrom"), sub = from + "/sub", outside = dir("outside");
    ::mkdir(sub.c_str(), 0700);
    std::ofstream(from + "/a.tbl") << "alpha";
    std::ofstream(sub + "/b.tbl") << std::string(70000, 'b'); /* more than one block of the copy */
    std::ofstream(outside + "/secret") << "not to be copied";
    ASSERT_EQ(::symlink((outside + "/secret").c_str(), (from + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (from + "/linkdir").c_str()), 0);
    struct Case {
        int32_t mode;
        bool sub;
    } cases[] = {{1, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode gets its own target, copyto1 or copyto2, so nothing left by one can satisfy
        // the checks of the other.
        const std::string to = dir("copyto" + std::to_string(c.mode));
        ASSERT_EQ(rssen_copy_dir(rs, from.data(), static_cast<int32_t>(from.size()), to.data(),
                                 static_cast<int32_t>(to.size()), c.mode),
                  0);
        EXPECT_EQ(slurp(to + "/a.tbl"), "alpha");
        EXPECT_EQ(exists(to + "/sub"), c.sub);
        if (c.sub) {
            EXPECT_EQ(slurp(to + "/sub/b.tbl"), std::string(70000, 'b'));
        }
        EXPECT_FALSE(exists(to + "/link"));
        EXPECT_FALSE(exists(to + "/linkdir"));
    }
    /* the target holds a file where the subdirectory would go */
    const std::string blocked = dir("copyblocked");
    // A regular file already has the name sub, so the directory cannot be made, and mode 2 must
    // report 1.
    std::ofstream(blocked + "/sub") << "in the way";
    EXPECT_EQ(rssen_copy_dir(rs, from.data(), static_cast<int32_t>(from.size()), blocked.data(),
                             static_cast<int32_t>(blocked.size()), 2),
              1);
    EXPECT_EQ(rssen_copy_dir(rs, from.data(), static_cast<int32_t>(from.size()), blocked.data(),
                             static_cast<int32_t>(blocked.size()), 3),
              1)
        << "no such mode";
}

}  // namespace
