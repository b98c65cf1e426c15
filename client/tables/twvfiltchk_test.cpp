/*
** Tests of the portfolio-filter check table FILTERDUPCHK against a
** scripted General: a row per position with the filters it passes, one
** passing none; a refused check and a closed table still take the whole
** answer off the channel.
*/
#include <cstring>
#include <string>

#include "client/tables/tabletest.h"

namespace {

// Read back after each call: it comes out whole only if the call took exactly its own answer off
// the channel, no byte more or less.
constexpr int32_t kInStep = 4711; /* the word every script ends with */

class FilterCheckTest : public TablesTest {
  protected:
    // Names lie end to end, each closed by its NUL: LARGE at offset 0, EURO at 6. The declaration
    // steps from one to the next by length plus one.
    char names[16] = "LARGE\0EURO\0";

    void SetUp() override {
        TablesTest::SetUp();
        TwvPortf& p = state->gridClient.portf;
        p.dupCheckNames = names;
        p.dupCheckCount = 2;
    }
    // The names belong to the fixture, so the state lets go of them before the base class tears it
    // down.
    void TearDown() override {
        state->gridClient.portf.dupCheckNames = nullptr;
        state->gridClient.portf.dupCheckCount = 0;
        TablesTest::TearDown();
    }
    /* One position of the answer: its InstID blank-filled to 256 and a byte per filter. */
    static std::string position(const std::string& id, const std::string& passes) {
        std::string r = id;
        // With two filters a record is 258 bytes, which the code under test takes as a read of 256
        // and a read of 2.
        r.resize(256, ' ');
        r += passes;
        return "write bytes " + std::to_string(r.size()) + " " + hexOf(r) + "\n";
    }
    int32_t nextWord() {
        int32_t v = 0;
        EXPECT_EQ(state->gridChannel->read(state->gridChannel, &v, 4, intmap), QOV_OK);
        return v;
    }
};

TEST_F(FilterCheckTest, EachPositionGetsTheFiltersItPasses) {
    // The explicit length 2 keeps the NUL bytes, which would otherwise end the string early. B03's
    // byte 7 shows that any nonzero byte counts as a pass.
    start("write i32 3\n" + position("B01", std::string("\x01\x01", 2)) + position("B02", std::string("\0\0", 2)) +
          position("B03", std::string("\0\x07", 2)) + "write i32 " + std::to_string(kInStep) + "\n");
    openSlot(TWV_OUT_FILTERDUPCHK, "dup");
    TwvPortfDupCheckOutDS(state.get());
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    closeSlot(TWV_OUT_FILTERDUPCHK);
    const TableDump d = dumpWork("dup");
    EXPECT_EQ(describe(d), "InstID||2|256||-1|-1|0\nNFilters||1|8|F|8|-1|1\nLARGE||1|8|F|8|-1|1\nEURO||1|8|F|8|-1|1\n");
    ASSERT_EQ(d.rows.size(), 3u);
    // Each row is NFilters, LARGE, EURO: B03's bytes 0 and 7 give 1, 0, 1.
    const double want[3][3] = {{2, 1, 1}, {0, 0, 0}, {1, 0, 1}};
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.text(r, "InstID").substr(0, 4), "B0" + std::to_string(r + 1) + " ");
        EXPECT_EQ(d.number(r, "NFilters"), want[r][0]);
        EXPECT_EQ(d.number(r, "LARGE"), want[r][1]);
        EXPECT_EQ(d.number(r, "EURO"), want[r][2]);
    }
}

TEST_F(FilterCheckTest, ARefusedCheckOrAClosedTableTakesTheWholeAnswer) {
    struct Case {
        const char* what;
        std::string answer;
        bool open;
    };
    // A negative count has no records after it; with the table closed, both records must still be
    // read.
    const Case cases[] = {
        {"a refused check", "write i32 -5\n", true},
        {"the table closed", "write i32 2\n" + position("B01", std::string("\x01\0", 2)) + position("B02", "\x01\x01"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.answer + "write i32 " + std::to_string(kInStep) + "\n");
        if (c.open) openSlot(TWV_OUT_FILTERDUPCHK, "refused");
        qovt::clearHostRecords();
        TwvPortfDupCheckOutDS(state.get());
        EXPECT_EQ(nextWord(), kInStep) << "the channel is in step";
        expectPlayed(finish());
        closeSlot(TWV_OUT_FILTERDUPCHK);
        if (c.open) {
            // The count -5 is reported with its sign turned, and no row is written.
            EXPECT_TRUE(printed(832, "5"));
            EXPECT_EQ(dumpWork("refused").rows.size(), 0u);
        }
    }
}

}  // namespace
