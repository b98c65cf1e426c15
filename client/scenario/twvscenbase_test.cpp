/*
** Tests of the base portfolio perturbations: the rows of the
** PORTFOLIOPERTURBATIONS table taken or skipped with their notes, the wire
** record of the accepted ones in golden bytes, the count 0 of a table
** whose rows are all skipped, a DISTRIBUTE run that writes nothing, and a
** failed write.
*/
#include "client/scenario/scentest.h"
#include "client/front/twvparse.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenint.h"

namespace {

class ScenBasePerts : public ScenTest {
protected:
    NameInfo info[2] = {};
    NameInfo quad[1] = {};

    void SetUp() override {
        ScenTest::SetUp();
        std::strcpy(info[0].name, "Notional");
        std::strcpy(info[1].name, "Rate");
        std::strcpy(quad[0].name, "Delta1");
        TwvPositions& p = state->gridClient.positions;
        p.pos.info = info;
        p.pos.count = 2;
        p.quad.info = quad;
        p.quad.count = 1;
        env.filter("BIG", "Notional > 100");
    }
    void TearDown() override {
        state->gridClient.positions.pos = TwvPosVarSet{};
        state->gridClient.positions.quad = TwvPosVarSet{};
        ScenTest::TearDown();
    }
    static constexpr char kHeader[] =
        "variable_name:8,change_type:8,change_value,change_value_char:4,rule_type:8,rule_value:8,cap,floor\n";
};

TEST_F(ScenBasePerts, AcceptedRowsGoInRowOrderAndSkippedOnesDrawTheirNotes) {
    ASSERT_EQ(bind(std::string(kHeader) +
                       "Notional,Relative,0.1,,,,,\n"   /* REL, no bounds */
                       "Notional,SHIFT,1,,,,,\n"        /* skipped without a note */
                       "rate,VALUE,5,,INSTTYPE,BOND,7,\n" /* the cap is not used (3901) */
                       "Delta1,ABS,1,,,,,\n"            /* a quadratic column: 2237 */
                       "Nope,ABS,1,,,,,\n"              /* 249 */
                       ",ABS,1,,,,,\n"                  /* 251 */
                       "Rate,ABS,1,,FILTER,SMALL,,\n"   /* an unknown filter: 419 */
                       "Rate,ABS_TIME,2,x,FILTER,BIG,3,1\n",
                   SCEN_TABLE_BASE_PERTS),
              0);
    state->options.runType = OSTREL_TASK_STRESS;
    EXPECT_EQ(TwvSendBasePortPerts(state.get()), 0);
    EXPECT_EQ(messages(), (std::vector<int32_t>{3901, 2237, 249, 251, 419}));
    const double missing = twvscen::standardMissing();
    Bytes want;
    want.i32(3);
    want.i32(0).i32(301).f64(0.1).f64(missing).f64(missing).i32(0).i32(3).i32(0).i32(0);
    want.i32(1).i32(301).f64(5).f64(missing).f64(missing).i32(0).i32(1).i32(3).i32(4).text("BOND");
    want.i32(1).i32(301).f64(2).f64(3).f64(1).i32(1).text("x").i32(5).i32(1).i32(14).text("Notional > 100");
    EXPECT_EQ(hexOf(ch.bytes()), hexOf(want.s));
    /* the table is read once: a second send has none and writes the count 0 */
    EXPECT_EQ(state->scenState->tables[SCEN_TABLE_BASE_PERTS].table, nullptr);
    ch.writes.clear();
    EXPECT_EQ(TwvSendBasePortPerts(state.get()), 0);
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(0).s);
}

TEST_F(ScenBasePerts, ATableWhoseRowsAreAllSkippedSendsNoRecord) {
    ASSERT_EQ(bind(std::string(kHeader) + "Nope,ABS,1,,,,,\nRate,SHIFT,1,,,,,\n", SCEN_TABLE_BASE_PERTS), 0);
    EXPECT_EQ(TwvSendBasePortPerts(state.get()), 0);
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(0).s);
    EXPECT_EQ(countOf(716), 1);
}

TEST_F(ScenBasePerts, ADistributeRunOfAProjectWithoutInputMethodsWritesNothing) {
    ASSERT_EQ(bind(std::string(kHeader) + "Rate,ABS,1,,,,,\n", SCEN_TABLE_BASE_PERTS), 0);
    state->options.runType = OSTREL_TASK_DISTRIBUTE;
    state->taskKind = TWV_TASK_DISTRIBUTE;
    EXPECT_EQ(TwvSendBasePortPerts(state.get()), 0);
    EXPECT_TRUE(ch.writes.empty());
    /* the STRESS run that follows sends the record, and a failed write is reported */
    state->options.runType = OSTREL_TASK_STRESS;
    state->taskKind = TWV_TASK_STRESS;
    ch.failAt = 2;
    EXPECT_EQ(TwvSendBasePortPerts(state.get()), SCEN_S_CHANNEL);
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(1).s);
}

}  // namespace
