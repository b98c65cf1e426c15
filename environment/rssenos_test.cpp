/*
** Tests of the keep-libraries save of an environment and of the temporary
** environment a session falls back to.
*/
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "risktest.h"
#include "rssenv.h"

namespace {

// These tests save environments into scratch libraries and then check what was stored, either by
// reopening the store or by looking at the directory. The fixture assigns one library for the
// environment, one for the working copy and one for the temporary environment, all before a test
// opens anything. Teardown ends the session's use of its libraries before the base class cleans
// up.
class EnvKeepLib : public RiskSessionTest {
protected:
    std::string libA, tmp;
    void SetUp() override {
        RiskSessionTest::SetUp();
        libA = dir("liba");
        tmp = dir("risktmp");
        assignLib("LIBA", libA);
        assignLib("_RISKCUR", dir("riskcur"));
        assignLib("_RISKTMP", tmp);
    }
    void TearDown() override {
        rssenvx(rs);
        RiskSessionTest::TearDown();
    }
    /* KEEP_LIB_FLG of the environment's stored system options, or 0 when there is no row. */
    char storedKeepLib(const char* name) {
        // Opens its own handle on the library, so the answer comes from the stored tables and not
        // from the session's working copy.
        EDS* e = rskedsOpen(rs, "LIBA    ", nullptr, name, static_cast<int32_t>(std::strlen(name)), 0);
        char flag = 0;
        KindTable* t = e != nullptr ? rskedsOpenDS(e, 101, KT_READONLY) : nullptr;
        // Byte 81 is the flag character, '0' or '1'; a plain 0 therefore means that no row was
        // read.
        if (t != nullptr && rskedsReadDS(t) == 0) flag = static_cast<char>(t->row[81]);
        rskedsCloseDS(t);
        rskedsClose(e);
        return flag;
    }
};

TEST_F(EnvKeepLib, TheFlagIsSavedAtOnceAndAMissingEnvironmentIsRefused) {
    NameValue ref = text("liba.Alpha");
    ASSERT_EQ(rssenvl(rs, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 2, nullptr, RSSENV_LEAVE), 0);
    // A save without changes writes nothing, so something has to change first.
    changedFilter("F");
    ASSERT_EQ(rssenva(rs, 0), 0);
    ASSERT_NE(storedKeepLib("Alpha"), 0) << "the save writes the system options";
    // The order makes each round flip the stored flag, to '1', '0' and '1' again; 7 shows that any
    // nonzero value is stored as '1'.
    for (int32_t keep : {1, 0, 7}) {
        SCOPED_TRACE(keep);
        newSession();
        ASSERT_EQ(rssenos(rs, &ref, RSSENV_NOREGISTER, 0, keep), 0);
        EXPECT_EQ(storedKeepLib("Alpha"), keep != 0 ? '1' : '0');
        EXPECT_EQ(rs->changed, 0);
        rssenvx(rs);
    }
    NameValue missing = text("liba.Nothing");
    EXPECT_EQ(rssenos(rs, &missing, RSSENV_NOREGISTER, 0, 1), 1);
}

TEST_F(EnvKeepLib, TheTemporaryEnvironmentIsMadeAnewInItsLibrary) {
    /* a former temporary environment's directory with a stale file */
    ::mkdir((tmp + "/temp___").c_str(), 0700);
    std::ofstream(tmp + "/temp___/stale.txt") << "old";
    NameValue ref = text("liba.Alpha");
    // Opening Alpha first gives the session a working and a permanent environment that the
    // fallback has to replace.
    ASSERT_EQ(rssenvl(rs, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 2, nullptr, RSSENV_LEAVE), 0);
    ASSERT_EQ(rssenvTemporary(rs), 0);
    ASSERT_NE(rs->working, nullptr);
    EXPECT_EQ(std::string(rs->working->name, static_cast<size_t>(rs->working->nameLen)), "TEMP___");
    EXPECT_EQ(std::string(rs->working->libref, 8), "_RISKTMP");
    EXPECT_EQ(std::string(rs->working->label, static_cast<size_t>(rs->working->labelLen)), "Temporary environment");
    EXPECT_EQ(rs->permanent, nullptr);
    EXPECT_EQ(rs->working->outputGiven, 0);
    struct stat st {};
    // A failing stat means the stale file is gone: the old directory was cleared, not reused.
    EXPECT_NE(::stat((tmp + "/temp___/stale.txt").c_str(), &st), 0);
}

}  // namespace
