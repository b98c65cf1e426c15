/*
** Tests of the base portfolio perturbations on the client: the table's
** rows compiled once and run on the position row in place, a row outside
** a rule left alone, and a run without a table leaving rows as read.
*/
#include "client/scenario/scentest.h"
#include "client/scenario/qovportpert.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenint.h"

namespace {

class ScenBasePertRuns : public ScenTest {
protected:
    NameInfo info[3] = {};
    uint8_t row[32] = {};

    void SetUp() override {
        ScenTest::SetUp();
        std::strcpy(info[0].name, "Notional");
        std::strcpy(info[1].name, "Rate");
        std::strcpy(info[2].name, "InstType");
        for (NameInfo& v : info) v.attr[0] = 8;
        info[0].kind = info[1].kind = 1;
        info[2].kind = TWV_NAMEINFO_CHAR;
        TwvPositions& p = state->gridClient.positions;
        p.pos.info = info;
        p.pos.count = 3;
        p.pos.row = row;
        p.pos.rowLength = sizeof row;
    }
    void TearDown() override {
        TwvCleanBasePortPerts(state.get());
        EXPECT_EQ(state->filters.basePerts, nullptr);
        state->gridClient.positions.pos = TwvPosVarSet{};
        ScenTest::TearDown();
    }
    void put(double notional, double rate, const char* type) {
        std::memcpy(row, &notional, 8);
        std::memcpy(row + 8, &rate, 8);
        std::memset(row + 16, ' ', 8);
        std::memcpy(row + 16, type, std::strlen(type));
    }
    double at(int offset) const {
        double v;
        std::memcpy(&v, row + offset, 8);
        return v;
    }
    static constexpr char kHeader[] =
        "variable_name:8,change_type:8,change_value,change_value_char:4,rule_type:8,rule_value:8,cap,floor\n";
};

TEST_F(ScenBasePertRuns, TheTablesRowsChangeEveryPositionRowInPlace) {
    ASSERT_EQ(bind(std::string(kHeader) +
                       "Notional,ABS,100,,,,150,\n"        /* add, capped */
                       "Rate,Relative,0.5,,INSTTYPE,bond,,\n", /* only bonds, case-blind */
                   SCEN_TABLE_BASE_PERTS),
              0);
    ASSERT_EQ(TwvCompileBasePortPerts(state.get()), 0);
    auto* set = static_cast<PortPertSet*>(state->filters.basePerts);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(ppertHasBasePerturbs(set), 1);
    put(20, 2, "BOND");
    EXPECT_EQ(TwvRunBasePortPerts(state.get(), SCEN_BASE_PERT_KIND), 0);
    EXPECT_EQ(at(0), 120);
    EXPECT_EQ(at(8), 3);
    put(80, 2, "SWAP");
    EXPECT_EQ(TwvRunBasePortPerts(state.get(), SCEN_BASE_PERT_KIND), 0);
    EXPECT_EQ(at(0), 150) << "the cap";
    EXPECT_EQ(at(8), 2) << "the rule leaves a swap alone";
    /* The table was read and closed: the next run has none and runs nothing of this one. */
    ASSERT_EQ(TwvCompileBasePortPerts(state.get()), 0);
    EXPECT_EQ(state->filters.basePerts, nullptr);
    put(20, 2, "BOND");
    EXPECT_EQ(TwvRunBasePortPerts(state.get(), SCEN_BASE_PERT_KIND), 0);
    EXPECT_EQ(at(0), 20);
}

TEST_F(ScenBasePertRuns, WithoutATableNothingIsCompiledAndRowsStayAsRead) {
    EXPECT_EQ(TwvCompileBasePortPerts(state.get()), 0);
    EXPECT_EQ(state->filters.basePerts, nullptr);
    put(20, 2, "BOND");
    EXPECT_EQ(TwvRunBasePortPerts(state.get(), SCEN_BASE_PERT_KIND), 0);
    EXPECT_EQ(at(0), 20);
    EXPECT_EQ(at(8), 2);
}

}  // namespace
