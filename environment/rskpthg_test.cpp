/*
** Tests of reference resolution for reading and of locating an
** environment: two-part names, member files of "WORK", long library parts,
** directories, the directory search list with and without search-on-miss,
** the notes of misses, refusals, the sample library and the path handed
** back in every case.
*/
#include "rskeds.h"

#include <cstring>
#include <string>

#include "portfoliokit.h"
#include "risktest.h"
#include "zoutfil.h"

namespace {

// Checks how a text reference becomes a libref, a member and a path, and which result code and
// note go with it. SetUp puts one small table in each of three places: a named library, a library
// on the directory search list, and WORK. The tests pass references to read or locate, which call
// the resolver and pack its result and output buffers into a Got. EnvRefs adds a stored
// environment to the same libraries. Within a test the session is shared, so a changed switch or
// search list affects the calls after it.
class ReadRefs : public RiskSessionTest {
protected:
    std::string libA, searchDir;
    void SetUp() override {
        RiskSessionTest::SetUp();
        libA = dir("liba");
        searchDir = dir("searched");
        lib("LIBA", libA);
        lib("SRCH", searchDir);
        ASSERT_TRUE(qovt::writePortfolioTable("LIBA", "PRICES", "X\n1\n"));
        ASSERT_TRUE(qovt::writePortfolioTable("SRCH", "QUOTES", "X\n1\n"));
        ASSERT_TRUE(qovt::writePortfolioTable("WORK", "LOCAL", "X\n1\n"));
        // Only SRCH joins the search list; LIBA stays off it, so a bare name cannot be found there
        // unless a test adds it.
        ASSERT_EQ(rskpthd(rs, searchDir.c_str(), -1, 1, "SRCH    "), 0);
    }
    static void lib(const char* ref, const std::string& path) {
        char lr[9];
        // Pads to the 8 blank-filled characters a libref takes, plus the NUL: "SRCH" becomes
        // "SRCH" and four blanks.
        std::snprintf(lr, sizeof lr, "%-8s", ref);
        ASSERT_EQ(xhlasn2(lr, nullptr, path.c_str(), static_cast<int32_t>(path.size()), 0, nullptr), XO_OK);
    }
    /* What a resolution answered. */
    struct Got {
        // 0 when found, 1 when the reference is refused, 2 when it is well formed but nothing is
        // there.
        int32_t rc;              /* its result */
        std::string libref;      /* trailing blanks removed */
        std::string member;
        std::string path;
    };
    Got read(const std::string& ref, int32_t msg = 1, int32_t readFlag = 1) {
        // The record points into ref without copying, so ref must outlive the call.
        NameValue r{static_cast<int64_t>(ref.size()), static_cast<int64_t>(ref.size()), const_cast<char*>(ref.data())};
        char lr[8];
        std::memset(lr, ' ', 8);
        NameRecord m{};
        char path[ZOUTFIL_PATH_MAX] = {};
        // Braced initialisers run left to right, so the resolver fills lr, m and path before they
        // are read. lr has no NUL, hence the explicit length of 8.
        Got g{rskpthg(rs, &r, "DATA    ", readFlag, lr, &m, path, msg), std::string(lr, 8), std::string(m.text, m.length),
              path};
        // "LIBA" plus four blanks has its last nonblank at 3, so erasing starts at 4. An all-blank
        // libref gives npos, which wraps to 0 and leaves an empty string.
        g.libref.erase(g.libref.find_last_not_of(' ') + 1);
        return g;
    }
};

TEST_F(ReadRefs, NamedLibrariesWorkMemberFilesAndLongLibraryParts) {
    // A second libref on the same directory, so the 10-letter library part finds PRICES once it is
    // cut to 8.
    lib("ABCDEFGH", libA);
    struct Case {
        const char* ref;
        int32_t rc;
        const char* libref;
        const char* member;
        const char* path;
    };
    const Case cases[] = {
        {"liba.Prices", 0, "LIBA", "Prices", "LIBA.Prices"},
        {"local.yxu7bdat", 0, "WORK", "local", "WORK.local"},   /* a member file of WORK, not a library "local" */
        {"LIBA.NOPE", 2, "LIBA", "NOPE", "LIBA.NOPE"},
        {"abcdefghij.PRICES", 0, "ABCDEFGH", "PRICES", "ABCDEFGH.PRICES"},   /* cut to 8 */
    };
    for (const Case& c : cases) {
        Got g = read(c.ref);
        EXPECT_EQ(g.rc, c.rc) << c.ref;
        EXPECT_EQ(g.member, c.member) << c.ref;
        // The libref comes back in upper case, while the member keeps the spelling of the
        // reference.
        EXPECT_EQ(g.libref, c.libref) << c.ref;
        EXPECT_EQ(g.path, c.path) << c.ref;
    }
    EXPECT_TRUE(anyLineHas("member LIBA    .NOPE does not exist"));
}

TEST_F(ReadRefs, InvalidReferencesAreRefusedWithTheReferenceAsThePath) {
    // A part of 33 letters is refused outright, unlike the 10-letter one above, which is cut.
    const std::string longPart(33, 'A');
    struct Case {
        std::string ref;
        const char* note;
    };
    const Case cases[] = {
        {longPart + ".X", "is not a valid library name"},
        {"NOLIB.X", "library NOLIB    is not assigned"},
        {"LIBA.bad-name", "bad-name is not a valid member name"},
    };
    for (const Case& c : cases) {
        Got g = read(c.ref);
        EXPECT_EQ(g.rc, 1) << c.ref;
        EXPECT_EQ(g.path, c.ref);
        EXPECT_TRUE(anyLineHas(c.note)) << c.note;
    }
    EXPECT_TRUE(anyLineHas("cannot be used to read a table"));
    // PRICES exists, so the refusal comes from the zero read flag alone.
    EXPECT_EQ(read("LIBA.PRICES", 1, 0).rc, 1);   /* never for writing */
    EXPECT_TRUE(anyLineHas("Should not use rskpthg for write data set."));
}

TEST_F(ReadRefs, DirectoriesBareNamesAndTheSearchList) {
    Got d = read(libA + "/prices.yxu7bdat");
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.libref, "LIBA");   /* the directory's libref reused */
    EXPECT_EQ(d.path, libA + "/prices.yxu7bdat");
    std::string other = dir("other");
    // No libref names this directory beforehand, so the resolver has to try one of its own.
    Got miss = read(other + "/prices.yxu7bdat");
    EXPECT_EQ(miss.rc, 2);
    EXPECT_EQ(miss.path, other + "/prices.yxu7bdat");
    char lr[8];
    EXPECT_NE(rskpthGetLibForPath(nullptr, other.c_str(), -1, lr), 0);   /* the libref tried there is gone */
    EXPECT_TRUE(anyLineHas("DATA     member " + other + "/prices.yxu7bdat does not exist"));
    Got bare = read("QUOTES");
    EXPECT_EQ(bare.rc, 0);
    EXPECT_EQ(bare.libref, "SRCH");
    // A member found through the search list is reported by its file path, not as SRCH.QUOTES.
    EXPECT_EQ(bare.path, searchDir + "/quotes.yxu7bdat");
    Got none = read("NOWHERE");
    EXPECT_EQ(none.rc, 2);
    // With no directory to report, the path is just the lower-case file name.
    EXPECT_EQ(none.path, "nowhere.yxu7bdat");
    EXPECT_TRUE(anyLineHas("NOWHERE was not found in the directory search list"));
    /* A named library that lacks the member: searched only with search-on-miss. */
    EXPECT_EQ(read("LIBA.QUOTES").rc, 2);
    // Set only after the plain miss above has been checked, because the switch stays on for the
    // rest of the test.
    rs->searchOnMiss = 1;
    rs->modeWord = 1;
    Got found = read("LIBA.QUOTES");
    EXPECT_EQ(found.rc, 0);
    EXPECT_EQ(found.libref, "SRCH");
    EXPECT_TRUE(anyLineHas("the directory search list is searched for it"));
    // The fallback also serves a reference that names a directory lacking the file.
    EXPECT_EQ(read(other + "/quotes.yxu7bdat").rc, 0);
    // Comes last, since from here a missing member also answers 0.
    rs->skipChecks = 1;
    EXPECT_EQ(read("LIBA.NOTHING").rc, 0);   /* only split and checked */
}

TEST_F(ReadRefs, TheWorkingDirectoryLibrefIsReportedAsTheSampleLibrary) {
    lib("RISKSAMP", libA);
    lib("_RISKCWD", libA);
    // Both librefs lead to the directory holding PRICES, so only the reported libref shows the
    // substitution.
    Got g = read("_RISKCWD.PRICES");
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.libref, "RISKSAMP");
}

class EnvRefs : public ReadRefs {
protected:
    void SetUp() override {
        ReadRefs::SetUp();
        EnvironmentRecord rec{};
        rskEnvRecordInit(&rec, "LIBA    ", "Risk", 4, nullptr, 0);
        EDS* e = rskedsOpen(rs, "LIBA    ", &rec, nullptr, 0, 1);
        ASSERT_NE(e, nullptr);
        // The handle is closed before any test runs, so locate has to find the environment by
        // name.
        rskedsClose(e);
    }
    // Works like read, but calls the environment lookup, which takes no member type or read flag.
    Got locate(const std::string& ref) {
        NameValue r{static_cast<int64_t>(ref.size()), static_cast<int64_t>(ref.size()), const_cast<char*>(ref.data())};
        char lr[8];
        std::memset(lr, ' ', 8);
        NameRecord m{};
        char path[ZOUTFIL_PATH_MAX] = {};
        Got g{rskpthGetLibAndEnvForRskeds(rs, &r, lr, &m, path, 1), std::string(lr, 8), std::string(m.text, m.length), path};
        g.libref.erase(g.libref.find_last_not_of(' ') + 1);
        return g;
    }
};

TEST_F(EnvRefs, AnEnvironmentIsFoundInItsLibraryItsDirectoryOrTheSearchList) {
    Got named = locate("liba.Risk");
    EXPECT_EQ(named.rc, 0);
    EXPECT_EQ(named.libref, "LIBA");
    EXPECT_EQ(named.member, "Risk");
    EXPECT_EQ(named.path, "LIBA.Risk");
    EXPECT_EQ(locate("LIBA.PRICES").rc, 0);     /* a data member of that name counts */
    EXPECT_EQ(locate("LIBA.ABSENT").rc, 2);
    EXPECT_TRUE(anyLineHas("member LIBA    .ABSENT does not exist"));
    Got inDir = locate(libA + "/Risk");
    EXPECT_EQ(inDir.rc, 0);
    EXPECT_EQ(inDir.libref, "LIBA");
    // Until now the search list held only SRCH; the bare name below needs LIBA on it too. It also
    // shows that RISK matches the stored "Risk" whatever the case.
    ASSERT_EQ(rskpthd(rs, libA.c_str(), -1, 1, "LIBA    "), 0);
    Got searched = locate("RISK");
    EXPECT_EQ(searched.rc, 0);
    EXPECT_EQ(searched.libref, "LIBA");
    EXPECT_EQ(locate("QUOTES").libref, "SRCH");   /* a data member in a search directory */
    EXPECT_EQ(locate("NOSUCHENV").rc, 2);
    EXPECT_TRUE(anyLineHas("environment NOSUCHENV was not found"));
    EXPECT_EQ(locate(dir("empty") + "/Risk").rc, 2);
    // An unassigned library is a refusal (1), whereas a directory without the environment is a
    // miss (2).
    EXPECT_EQ(locate("NOLIB.Risk").rc, 1);
}

}  // namespace
