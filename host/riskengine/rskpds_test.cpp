/*
** Tests of the portfolio reader: the types a library holds with their
** counts and risk-factor columns, the keep-all switch, the two passes over
** ordinary and quadratic tables with one reset per table, rewinding, and
** refusals of unknown modules and libraries.
*/
#include "qov/rskpds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "portfoliokit.h"
#include "qov/cmpa.h"
#include "qov/fmod.h"
#include "qov/tables.h"
#include "testkit.h"

namespace {

/* A loader-like instrument-type record: the 32-byte name first. */
struct TypeRec {
    // SetUp blanks the first 32 bytes and leaves the last one zero from the fixture's initializer.
    // The reader takes at most 32 bytes and trims the blanks.
    char name[33];
};

// Each test gets its own library PORT in a temporary directory, five chained requests and an open
// handle. FX is requested but has no table, and the last two requests are quadratic.
class PortfolioReaderTest : public ::testing::Test {
protected:
    qovt::Kernel k;
    std::string dir;
    TypeRec types[5]{};
    RskPdsRequest req[5]{};
    RskPdsHandle* h = nullptr;

    void SetUp() override {
        ASSERT_EQ(qovh_tables_start(k.h), XO_OK);
        char tmpl[] = "/tmp/rskpds-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(xhlasn2("PORT", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
        ASSERT_TRUE(qovt::writePortfolioTable("PORT", "BOND", "InstID:8,Holding,SOURCE:4\nB1,10,EXT\nB2,,\nB3,30,INT\n"));
        ASSERT_TRUE(qovt::writePortfolioTable("PORT", "SWAP", "InstID:8,Holding\nS1,1\nS2,2\n"));
        ASSERT_TRUE(qovt::writePortfolioTable("PORT", "SENS", "InstID:8,_RFNAME_1:32,_RFNAME_2:32\nQ1,RATE,FX\nQ2,RATE,\n"));
        ASSERT_TRUE(qovt::writePortfolioTable("PORT", "SENS3", "InstID:8,_rfname_3:32,_RFNAME_1:32,_RFNAME_X:4\nR1,A,B,C\n"));
        const char* names[5] = {"BOND", "FX", "SWAP", "SENS", "SENS3"};
        for (int i = 0; i < 5; ++i) {
            std::memset(types[i].name, ' ', 32);
            std::memcpy(types[i].name, names[i], std::strlen(names[i]));
            // Requests hold a pointer to the type record, and the lists the reader hands out copy
            // that pointer, so the records have to outlive both.
            req[i].type = &types[i];
            req[i].minusOne = -1;
            req[i].quadFlag = i >= 3 ? 1 : 0;
            req[i].index = i;
            req[i].next = i < 4 ? &req[i + 1] : nullptr;
        }
        // Must come before rskpdsIni, which returns null until the risk engine's module is
        // installed.
        ASSERT_EQ(wiinstl(RSK_MODULE_ID, RSK_MODULE_NAME, 1), 0);
        ASSERT_EQ(rskaloadfuncs(), 0);
        h = rskpdsIni(0);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        // The handle may still have a table open in PORT, so it is closed before the library is
        // released and the directory removed. A null handle is accepted, as after a set-up that
        // stopped early.
        rskpdsFini(h);
        xhldas2("PORT");
        qovh_tables_end();
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
    }
    static std::vector<std::string> names(const RskPdsRequest* list) {
        std::vector<std::string> out;
        for (const RskPdsRequest* r = list; r != nullptr; r = r->next) {
            std::string n(static_cast<const TypeRec*>(r->type)->name, 32);
            // Cuts the padded name at its first blank, giving for example "BOND=3".
            out.push_back(n.substr(0, n.find(' ')) + "=" + std::to_string(r->positionCount));
        }
        return out;
    }
};

TEST_F(PortfolioReaderTest, TypesComeInRequestOrderWithCountsAndTheLargestRiskFactorCount) {
    RskPdsRequest* found = nullptr;
    double positions = 0, rf = 0;
    ASSERT_EQ(rskpdsGetInstTypes(h, "PORT", req, &found, &positions, &rf, 0), 0);
    // FX is dropped because it has no table and the keep-all switch is 0.
    EXPECT_EQ(names(found), (std::vector<std::string>{"BOND=3", "SWAP=2", "SENS=2", "SENS3=1"}));
    // 3 + 2 + 2 + 1 rows; B2 counts although its holding is missing.
    EXPECT_EQ(positions, 8);
    /* _rfname_3 counts whatever its case; _RFNAME_X is no risk-factor column */
    EXPECT_EQ(rf, 3);
    // With FX gone, SENS moves to place 2 and SENS3 to place 3, yet SENS3 keeps the index 4 of its
    // request. Subscripts work because the list is one array that is also chained.
    EXPECT_EQ(found[2].quadFlag, 1);
    EXPECT_EQ(found[3].index, 4);
    // With keep-all set, FX stays in its place with a count of 0.
    ASSERT_EQ(rskpdsGetInstTypes(h, "PORT", req, &found, &positions, &rf, 1), 0);
    EXPECT_EQ(names(found), (std::vector<std::string>{"BOND=3", "FX=0", "SWAP=2", "SENS=2", "SENS3=1"}));
    EXPECT_NE(rskpdsGetInstTypes(h, "NOLIB", req, &found, &positions, &rf, 0), 0);
    EXPECT_NE(rskpdsOpenForRead(h, "NOLIB", req, nullptr, nullptr, 1), 0);
}

TEST_F(PortfolioReaderTest, OrdinaryThenQuadraticTablesAreReadWithOneResetPerTable) {
    char row[24];
    char quad[40];
    // Entries are chained from the last to the first: id, then hold, then src. A length of -1 has
    // the reader measure the name itself, and "holding" binds to the column Holding because the
    // lookup ignores case.
    RskPdsEntry src{"SOURCE", -1, 1, 4, 0, row + 16, nullptr};
    RskPdsEntry hold{"holding", 7, 0, 0, 0, row + 8, &src};
    RskPdsEntry id{"InstID", 6, 1, 8, 0, row, &hold};
    RskPdsEntry rf1{"_RFNAME_1", -1, 1, 32, 0, quad + 8, nullptr};
    RskPdsEntry qid{"InstID", -1, 1, 8, 0, quad, &rf1};
    ASSERT_EQ(rskpdsOpenForRead(h, "PORT", req, &id, &qid, 1), 0);
    // Collects what one pass yields as text: a "reset" for each table, its rows, and the code that
    // ended the pass. The guard stops a reader that never ends.
    auto pass = [&](int32_t p) {
        std::vector<std::string> got;
        for (int guard = 0; guard < 100; ++guard) {
            int32_t code = rskpdsRead(h, 0, 1, p);
            if (code == RSKPDS_RESET) {
                got.push_back("reset");
                // Dots show which places a table does not fill. SWAP has no SOURCE column, so its
                // rows keep "....", whereas the empty SOURCE of B2 is read as four blanks.
                std::memset(row, '.', sizeof row);
                std::memset(quad, '.', sizeof quad);
                // The table is open by now, so this call goes straight to its first row.
                code = rskpdsRead(h, 0, 0, p);
            }
            if (code != RSKPDS_ROW) {
                got.push_back("code " + std::to_string(code));
                break;
            }
            EXPECT_NE(h->currentPosition, nullptr);
            if (p == 1) {
                double v;
                uint64_t bits;
                std::memcpy(&v, row + 8, 8);
                std::memcpy(&bits, row + 8, 8);
                // The missing value is a NaN, which never compares equal to itself and has no
                // defined conversion to int, so its bits are compared before any cast.
                const std::string shown = bits == 0xFFFFFE0000000000ull ? "missing" : std::to_string(static_cast<int>(v));
                got.push_back(std::string(row, 8) + "|" + shown + "|" + std::string(row + 16, 4));
            } else {
                got.push_back(std::string(quad, 8) + "|" + std::string(quad + 8, 4));
            }
        }
        return got;
    };
    const std::vector<std::string> ordinary = {
        "reset", "B1      |10|EXT ", "B2      |missing|    ", "B3      |30|INT ",
        "reset", "S1      |1|....", "S2      |2|....", "code 10"};
    EXPECT_EQ(pass(1), ordinary);
    // R1 shows B although _RFNAME_1 is the third column of SENS3: binding goes by name and not by
    // position.
    EXPECT_EQ(pass(2), (std::vector<std::string>{"reset", "Q1      |RATE", "Q2      |RATE", "reset",
                                                 "R1      |B   ", "code 10"}));
    // A finished pass keeps answering the end code, since no request is left for it.
    EXPECT_EQ(rskpdsRead(h, 0, 1, 2), RSKPDS_END);
    // Rewinding keeps the requests and entries, so the first pass can run again without another
    // open. Closing ends reading, and the next read is fatal.
    ASSERT_EQ(rskpdsRewind(h), 0);
    EXPECT_EQ(h->currentPosition, nullptr);
    EXPECT_EQ(pass(1), ordinary);
    rskpdsClose(h);
    EXPECT_EQ(rskpdsRead(h, 0, 1, 1), RSKPDS_FATAL);
}

// The id and the name must match together: one case has a wrong id, one a wrong name and one no
// name. Null handles are refused with codes rather than followed.
TEST(PortfolioReader, OnlyTheRiskEngineModuleInstalls) {
    EXPECT_EQ(wiinstl(0xE0185, RSK_MODULE_NAME, 1), 1);
    EXPECT_EQ(wiinstl(RSK_MODULE_ID, "VEZIROR", 1), 1);
    EXPECT_EQ(wiinstl(RSK_MODULE_ID, nullptr, 1), 1);
    EXPECT_EQ(rskpdsGetInstTypes(nullptr, "PORT", nullptr, nullptr, nullptr, nullptr, 0), XO_S_BADARG);
    EXPECT_EQ(rskpdsRead(nullptr, 0, 1, 1), RSKPDS_FATAL);
}

/* The method compiler's face installs as vector 148 "YXUCMPA " (version 7), under no other id or name. */
TEST(PortfolioReader, TheCompilerFaceInstallsByItsIdAndName) {
    // 7 * 65536 + 148 = 458900: the version sits above the low 16 bits and the vector number
    // within them. The same vector under version 6 is therefore another id and is refused below.
    EXPECT_EQ(CMPA_VECTOR_ID, 458900);
    EXPECT_EQ(wiinstl(CMPA_VECTOR_ID, "YXUMODLA", 1), 1);
    EXPECT_EQ(wiinstl((6 << 16) | 148, CMPA_VECTOR_NAME, 1), 1);
    // The flag belongs to the whole process and wiinstl only ever sets it, so this check must run
    // before anything installs the compiler's face.
    EXPECT_EQ(wiisinstalled(CMPA_VECTOR_ID), 0);
    EXPECT_EQ(wiinstl(CMPA_VECTOR_ID, CMPA_VECTOR_NAME, 1), 0);
    EXPECT_EQ(wiisinstalled(CMPA_VECTOR_ID), 1);
}

}  // namespace
