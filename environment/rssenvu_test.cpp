/*
** Tests of the record for a second environment and of releasing the
** librefs of an environment with what it inherits.
*/
#include <gtest/gtest.h>

#include <string>

#include "risktest.h"
#include "rssenv.h"

namespace {

class EnvSecond : public RiskSessionTest {
protected:
    std::string libA;
    // Beta is saved first and Alpha last, so each test starts with Alpha as the open environment
    // and Beta only stored in the library.
    void SetUp() override {
        RiskSessionTest::SetUp();
        libA = dir("liba");
        assignLib("LIBA", libA);
        assignLib("_RISKCUR", dir("riskcur"));
        for (const char* ref : {"liba.Beta", "liba.Alpha"}) {
            NameValue r = text(ref);
            ASSERT_EQ(rssenvl(rs, &r, nullptr, nullptr, 0, nullptr, 0, nullptr, 2, nullptr, RSSENV_LEAVE), 0);
            changedFilter("F");
            ASSERT_EQ(rssenva(rs, 0), 0);
        }
    }
    // Runs ahead of the base teardown because it still needs the session in rs.
    void TearDown() override {
        rssenvx(rs);
        RiskSessionTest::TearDown();
    }
    // The lookup returns 0 when the member is found, hence the comparison; the libref is
    // blank-padded to its eight characters.
    bool exists(const char* name) {
        return rskedsExists(rs, "LIBA    ", nullptr, nullptr, name, static_cast<int32_t>(std::strlen(name)), nullptr, 0) == 0;
    }
};

TEST_F(EnvSecond, AnExistingOneIsLocatedANewOneReplacesItsFormerAndTheOpenOneIsRefused) {
    EnvironmentRecord* open = rs->working;
    NameValue beta = text("liba.Beta");
    EnvironmentRecord* r = nullptr;
    ASSERT_EQ(rssenvu(rs, &beta, &r, 1), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->name, static_cast<size_t>(r->nameLen)), "Beta");
    // Locating Beta for reading must leave the session on Alpha.
    EXPECT_EQ(rs->working, open);
    EXPECT_TRUE(exists("Beta"));
    /* mode 0: the former Beta and its tables go */
    EnvironmentRecord* fresh = nullptr;
    ASSERT_EQ(rssenvu(rs, &beta, &fresh, 0), 0);
    ASSERT_NE(fresh, nullptr);
    // Success in mode 0 leaves no Beta stored: the former one is deleted and the new one is so far
    // just a record.
    EXPECT_FALSE(exists("Beta"));
    EXPECT_TRUE(exists("Alpha"));
    /* the open environment is not a second environment */
    NameValue alpha = text("liba.Alpha");
    // Alpha is the working environment, so the call returns before its delete step; fresh, still
    // set from Beta, is nulled on entry.
    EXPECT_EQ(rssenvu(rs, &alpha, &fresh, 0), 1);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_TRUE(exists("Alpha"));
    NameValue none = text("liba.Nothing");
    EXPECT_EQ(rssenvu(rs, &none, &fresh, 1), 1);
}

TEST_F(EnvSecond, ReleasingTheLibrefsOfAnEnvironmentDeassignsItsStores) {
    NameValue alpha = text("liba.Alpha");
    // Set by hand so that the 0 expected below proves the release reset it.
    rs->changed = 1;
    ASSERT_EQ(rssendl(rs, &alpha), 0);
    EXPECT_EQ(rs->changed, 0);
    ASSERT_NE(rs->permanent, nullptr);
    EXPECT_EQ(rs->permanent->store, nullptr);
    NameValue none = text("liba.Nothing");
    EXPECT_EQ(rssendl(rs, &none), 1);
}

}  // namespace
