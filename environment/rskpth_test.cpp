/*
** Tests of the session's library list: derived and generated librefs,
** reuse of a directory's libref, given librefs, flags merged on
** registration, release, member copies and hidden passwords.
*/
#include "rskeds.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "qovimage.h"
#include "riskkit.h"
#include "risktest.h"

namespace {

// Fixture for the session's library list. Both helpers work on the same session, so a libref
// assigned in one step is still registered for the later steps of that test.
class Libraries : public RiskSessionTest {
protected:
    // The libref travels in a blank-padded buffer of 8 bytes with no terminator, read for the
    // given name and written with the result. A given name must not exceed 8 characters, as its
    // copy is not bounded. Trailing blanks are cut, so "POS     " comes back as "POS".
    std::string assignFor(const std::string& path, uint32_t flags, const char* given = nullptr) {
        char lib[8];
        std::memset(lib, ' ', 8);
        if (given != nullptr) std::memcpy(lib, given, std::strlen(given));
        if (rskpthPath2Lib2(rs, nullptr, nullptr, path.c_str(), -1, flags, lib) != 0) return "(failed)";
        std::string l(lib, 8);
        while (!l.empty() && l.back() == ' ') l.pop_back();
        return l;
    }
    // LIB_EXISTING keeps the lookup from registering anything, so a test can ask for an unknown
    // libref and get null.
    LibraryNode* node(const char* lib) { return rskpthGetLib2(rs, nullptr, lib, LIB_EXISTING); }
};

TEST_F(Libraries, LibrefsAreDerivedGeneratedAndReused) {
    // The names pick the cases: the first fits a libref exactly, the second shares its first eight
    // letters without regard to case and so collides, and the third starts with a digit, which a
    // libref cannot.
    std::string a = dir("ABCDEFGH"), b = dir("abcdefgh.x"), c = dir("1numbers"), p = dir("pos");
    EXPECT_EQ(assignFor(a, LIB_DERIVE), "ABCDEFGH");
    EXPECT_EQ(assignFor(b, LIB_DERIVE), "ABCDEFG0");   /* the counter replaces the eighth character */
    std::string gen = assignFor(c, LIB_DERIVE);
    ASSERT_EQ(gen.size(), 8u);
    EXPECT_EQ(gen[0], 'X');
    EXPECT_NE(node(gen.c_str())->flags & LIB_GENERATED, 0u);
    EXPECT_EQ(assignFor(p, LIB_DERIVE | LIB_NAMED), "POS");
    EXPECT_EQ(node("POS")->flags & LIB_GENERATED, 0u);
    EXPECT_NE(node("POS")->flags & LIB_OWNED, 0u);
    /* The same directory again: its libref is reused, not a second one assigned. */
    EXPECT_EQ(assignFor(p, LIB_DERIVE), "POS");
    EXPECT_EQ(assignFor(p, 0), "POS");
    /* A given libref that is assigned is registered as it is, whatever path it names. */
    EXPECT_EQ(assignFor(work() + "/nowhere", 0, "pos"), "POS");
    // The result fills all 8 bytes without a terminator, so the string below is built with an
    // explicit length.
    char lib[8];
    EXPECT_EQ(rskpthGetLibForPath(nullptr, a.c_str(), -1, lib), 0);
    EXPECT_EQ(std::string(lib, 8), "ABCDEFGH");
}

TEST_F(Libraries, RegistrationMergesFlagsAndReleaseKeepsWhatItShould) {
    std::string kept = dir("kept"), own = dir("own"), host = dir("hostlib");
    // Assigned straight through the host rather than by the session, which is why LIB_OWNED must
    // not stick below and the release must leave it assigned.
    ASSERT_EQ(xhlasn2("HOSTLIB ", nullptr, host.c_str(), static_cast<int32_t>(host.size()), 0, nullptr), XO_OK);
    // The lower-case spelling must reach the same node as HOSTLIB, or the two flag sets would not
    // merge.
    ASSERT_EQ(rskpths2(rs, nullptr, "hostlib", LIB_NAMED), 0);
    ASSERT_EQ(rskpths2(rs, nullptr, "HOSTLIB", LIB_OWNED | LIB_STORED), 0);
    EXPECT_EQ(node("HOSTLIB")->flags, LIB_NAMED | LIB_STORED);   /* 0x002 only for who assigned it */
    EXPECT_EQ(rskpths2(rs, nullptr, "NOSUCH", 0), 1);
    EXPECT_EQ(rskpths2(rs, nullptr, "NOSUCH", LIB_EXISTING), 0);   /* nothing created */
    EXPECT_EQ(node("NOSUCH"), nullptr);
    EXPECT_EQ(assignFor(kept, LIB_DERIVE | LIB_KEEP), "KEPT");
    EXPECT_EQ(assignFor(own, LIB_DERIVE), "OWN");
    rskpthpl(rs, nullptr, nullptr, "", "", "");
    EXPECT_TRUE(anyLineHas("HOSTLIB"));
    // Releasing deassigns OWN, while KEPT survives as the sole node of the list, with no owner.
    rskpthc(rs);
    XoLibInfo info{};
    std::memcpy(info.libref, "OWN     ", 8);
    EXPECT_NE(xhlinf2(&info), XO_OK);   /* the session's own libref is deassigned */
    std::memcpy(info.libref, "KEPT    ", 8);
    EXPECT_EQ(xhlinf2(&info), XO_OK);
    std::memcpy(info.libref, "HOSTLIB ", 8);
    EXPECT_EQ(xhlinf2(&info), XO_OK);   /* not the session's: stays assigned */
    EXPECT_NE(node("KEPT"), nullptr);
    EXPECT_EQ(node("KEPT")->owner, nullptr);
    EXPECT_EQ(rs->libraries, node("KEPT"));
    EXPECT_EQ(node("KEPT")->next, nullptr);
}

TEST_F(Libraries, PasswordsAreNeverShown) {
    // "user=a " takes offsets 0 to 6, so the password keyword starts at 7. With no keyword the
    // result is the text's length, as in the 9 of "path only".
    EXPECT_EQ(rskpthPasswordAt("user=a password=secret", 22), 7);
    EXPECT_EQ(rskpthPasswordAt("PWD=x", 5), 0);
    EXPECT_EQ(rskpthPasswordAt("path only", 9), 9);
    // The directory does not exist, so the assignment fails and a message is written; that message
    // must not carry the value after USING=.
    std::string bad = work() + "/missing USING=topsecret";
    EXPECT_EQ(assignFor(bad, 0, "BADLIB"), "(failed)");
    EXPECT_TRUE(anyLineHas("No library reference"));
    EXPECT_FALSE(anyLineHas("topsecret"));
    std::string lib = dir("secured");
    ASSERT_EQ(xhlasn2("SECURED ", nullptr, lib.c_str(), static_cast<int32_t>(lib.size()), 0, "PASSWORD=hunter2"), XO_OK);
    ASSERT_EQ(rskpths2(rs, nullptr, "SECURED", 0), 0);
    rskpthpl(rs, nullptr, nullptr, "", "", "");
    EXPECT_FALSE(anyLineHas("hunter2"));
    for (const qovt::Line& l : k.captured.lines) EXPECT_EQ(l.text.find(L"hunter2"), std::wstring::npos);
}

TEST_F(Libraries, MembersAreCopiedBetweenLibraries) {
    std::string from = dir("from"), to = dir("to");
    std::string fl = assignFor(from, LIB_DERIVE), tl = assignFor(to, LIB_DERIVE);
    // One numeric column of 8 bytes, matching the double copied into the record below.
    cmpdsx_column cols[] = {{"X", 8, 0, CMPDSX_NUMERIC, nullptr, "", 0, 0, 0}};
    cmpdsx_request r;
    cmpdsx_initRequest(&r);
    ASSERT_EQ(cmpdsx_setDSName(&r, "FROM.T1", -1), 0);
    r.columns = cols;
    r.columnCount = 1;
    cmpdsx_handle* h = cmpdsx_openOutput(&r);
    ASSERT_NE(h, nullptr);
    double v = 42;
    std::memcpy(cmpdsx_getAddr(h, 0), &v, 8);
    ASSERT_EQ(cmpdsx_writeRecord(h), 0);
    cmpdsx_close(h);
    // Each 2 is the length of the member name before it.
    EXPECT_EQ(rskpthCopyYxuFile("FROM", "T1", 2, "TO", "T2", 2, "DATA    ", 0), 0);
    EXPECT_EQ(cmpdsx_exists("TO.T2", -1), 1);
    // A missing source also returns 0, so only the existence check shows whether a member was
    // made.
    EXPECT_EQ(rskpthCopyYxuFile("FROM", "NONE", 4, "TO", "T3", 2, "DATA    ", 0), 0);   /* nothing to copy */
    EXPECT_EQ(cmpdsx_exists("TO.T3", -1), 0);
}

}  // namespace
