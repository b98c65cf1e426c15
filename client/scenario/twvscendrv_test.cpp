/*
** Tests of the driver instrument-variable exchange: the names sent for the
** drivers a scenario table names (each once, named drivers first), every
** driver's names, and the expansion read back into the driver tables and
** into the driver expansion table.
*/
#include <array>

#include "client/front/twvparse.h"
#include "client/tables/tabletest.h"
#include "scentest.h"

namespace {

// Plays the grid's side of the channel: what the client writes is collected in ch.writes, and what
// it reads comes from answer, from position at onwards. Comparing at with the size of answer
// afterwards shows that the client read all of it.
class ScenDrivers : public ScenTest {
protected:
    std::string answer;                   /* bytes the grid gives, in order */
    size_t at = 0;

    void SetUp() override {
        ScenTest::SetUp();
        // The handlers are lambdas without captures, used as plain function pointers, so they get
        // back to the fixture through host.
        ch.rec.host = this;
        ch.rec.write = [](QovGridChannel* c, const void* buf, int64_t n) -> QovStatus {
            static_cast<ScenDrivers*>(c->host)->ch.writes.emplace_back(static_cast<const char*>(buf),
                                                                         static_cast<size_t>(n));
            return QOV_OK;
        };
        ch.rec.read = [](QovGridChannel* c, void* buf, int64_t n, const uint32_t*) -> QovStatus {
            auto* self = static_cast<ScenDrivers*>(c->host);
            if (self->at + static_cast<size_t>(n) > self->answer.size()) return QOVG_S_CLOSED;
            std::memcpy(buf, self->answer.data() + self->at, static_cast<size_t>(n));
            self->at += static_cast<size_t>(n);
            return QOV_OK;
        };
    }
    /* A driver with instrument variables ivs, risk factors rfs, naming uses. */
    void driver(const std::string& name, const std::vector<std::string>& ivs, const std::vector<std::string>& rfs = {},
                const std::vector<std::string>& uses = {}) {
        env.driver(name, rfs, uses);
        twvrec::DriverSpec& d = env.drivers.back();
        // The entries are laid over a zero-filled string, so a name shorter than its field ends in
        // a zero byte. env.texts keeps the block because DriverSpec only points to it, and the
        // spare entry keeps it from being empty for a driver without instrument variables.
        std::string& block = env.texts.emplace_back(sizeof(twvrec::DriverEntry) * (ivs.size() + 1), '\0');
        auto* entries = reinterpret_cast<twvrec::DriverEntry*>(block.data());
        for (size_t i = 0; i < ivs.size(); ++i) std::memcpy(entries[i].ivName, ivs[i].data(), ivs[i].size());
        d.entries = entries;
        d.ivCount = static_cast<int32_t>(ivs.size());
    }
    // The fields of the two directions: 32 bytes for a name sent, 33 for one received. The name
    // must fit, as the unsigned subtraction would wrap for a longer one.
    static Bytes& name32(Bytes& b, const std::string& n) { return b.text(n).zeros(32 - n.size()); }
    static Bytes& name33(Bytes& b, const std::string& n) { return b.text(n).zeros(33 - n.size()); }
};

// V1 is no driver and is passed over. D1 names D2, so D2's names go first: notional, Spread. Then
// D1 adds Coupon, while its Notional matches notional without regard to case and is dropped. The
// row d2 brings nothing new and D3 is not named, which leaves three names.
TEST_F(ScenDrivers, TheNamedDriversSendTheirInstrumentVariablesOnceEach) {
    knownMarket({"V1"});
    driver("D1", {"Coupon", "Notional"}, {}, {"D2"});
    driver("D2", {"notional", "Spread"});
    driver("D3", {"Other"});
    ASSERT_EQ(bind("scenario_name:8,_name_:8,_value_\nS,V1,1\nS,D1,1\nS,d2,2\n"), 0);
    ch.writes.clear();
    TwvSendDriverInstvarList(state.get());
    Bytes want;
    want.i32(3);
    name32(want, "notional");
    name32(want, "Spread");
    name32(want, "Coupon");
    EXPECT_EQ(ch.bytes(), want.s);
    /* the table can still be read */
    Scenario* list = nullptr;
    int32_t valid = 0, positions = 0;
    // Finds the one scenario only if collecting the driver names has left the table at its first
    // row.
    TwvScenGetPerturbs(state.get(), &list, &valid, &positions);
    EXPECT_EQ(valid, 1);
    drop(list);
}

// A count of 0 goes out both for a table whose only row names a market variable and after the
// table has been closed. The complete list does not depend on the table and still sends Coupon, 6
// letters and 26 zeros.
TEST_F(ScenDrivers, ATableNamingNoDriverOrNoTableSendsZero) {
    knownMarket({"V1"});
    driver("D1", {"Coupon"});
    ASSERT_EQ(bind("scenario_name:8,_name_:8,_value_\nS,V1,1\n"), 0);
    ch.writes.clear();
    TwvSendDriverInstvarList(state.get());
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(0).s);
    CloseScenAnalData(state.get(), SCEN_TABLE_ANALYSIS);
    ch.writes.clear();
    TwvSendDriverInstvarList(state.get());
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(0).s);
    ch.writes.clear();
    TwvSendCompleteDriverInstvarList(state.get());
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(1).text("Coupon").zeros(26).s);
}

// D1 ends with three members: R3, its own risk factor, and R1 and R2, to which the grid expands
// Coupon. The list is closed by -1, so four values are compared.
TEST_F(ScenDrivers, TheExpansionBecomesTheDriversMembers) {
    env.var("R1");
    env.var("R2");
    env.var("R3");
    market({"R1", "R2", "R3"});
    TwvScenCreateMktVarTable(state.get());
    driver("D1", {"Coupon"}, {"R3"});
    ch.writes.clear();
    TwvSendCompleteDriverInstvarList(state.get());
    Bytes grid;
    grid.i32(2);
    name33(grid, "R1");
    name33(grid, "R2");
    answer = grid.s;
    TwvReceiveDriverExpansion(state.get());
    EXPECT_EQ(at, answer.size());
    const ScenGroupTable& d = state->scenState->drivers;
    ASSERT_EQ(d.count, 1);
    const ScenGroup* r = d.byIndex[0];
    EXPECT_EQ(std::vector<int32_t>(r->memberIndexes, r->memberIndexes + 4), (std::vector<int32_t>{4, 3, 2, -1}));
}

// The answer holds a full 4-byte count, so the read succeeds and the run ends on the sign alone,
// before a block is sized.
TEST_F(ScenDrivers, ANegativeExpansionCountEndsTheRun) {
    knownMarket({"V1"});
    driver("D1", {"Coupon"});
    TwvSendCompleteDriverInstvarList(state.get());
    answer = Bytes{}.i32(-3).s;
    EXPECT_EQ(qovt::runAsStep([&] { TwvReceiveDriverExpansion(state.get()); }), 1012);
}

/* ---------------------------------------------------- The driver expansion table */

struct DriverDef {
    std::string name;
    std::vector<std::string> ivs, rfs, uses;
};
using DrvRow = std::array<std::string, 5>; /* DRIVER, DRIVER2, INSTRUMENTVAR, RISKFACTOR, RFARRAY_ELEM */
// expansion needs one list per name in the order sent, after duplicates are dropped: Coupon and
// Notional of one driver and notional of another take two lists, not three.
struct ExpansionCase {
    const char* what;
    std::vector<DriverDef> drivers;
    std::string scenarios;                           /* empty: every driver's instrument variables are sent */
    std::vector<std::vector<std::string>> expansion; /* per instrument variable sent, the grid's names */
    std::vector<DrvRow> rows;
};

void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << c.what; }

// A driver's rows come as further drivers, then risk factors, then instrument variables. In the
// second case D2 and D3 give rows though no such drivers are defined. In the third, D2's notional
// shares the empty answer to D1's Notional yet keeps its own spelling. In the last, only D1 is in
// the scenario table, so Other is not sent: D3 falls back to a row with just its name, while D4
// has its risk factor's row and needs no other.
const ExpansionCase kExpansionCases[] = {
    {"a driver with nothing gives one row naming it", {{"LONE", {}, {}, {}}}, "", {}, {{"LONE", "", "", "", ""}}},
    {"further drivers, then risk factors, an array's elements after its own row",
     {{"D1", {}, {"R1", "CURVE"}, {"D2", "D3"}}},
     "",
     {},
     {{"D1", "D2", "", "", ""},
      {"D1", "D3", "", "", ""},
      {"D1", "", "", "R1", ""},
      {"D1", "", "", "CURVE", ""},
      {"D1", "", "", "CURVE", "1Y"},
      {"D1", "", "", "CURVE", "2Y"},
      {"D1", "", "", "CURVE", "5Y"}}},
    {"an instrument variable: a row per name it expands to, one blank when none",
     {{"D1", {"Coupon", "Notional"}, {"R2"}, {}}, {"D2", {"notional"}, {}, {}}},
     "",
     {{"R1", "CURVE"}, {}},
     {{"D1", "", "", "R2", ""},
      {"D1", "", "Coupon", "R1", ""},
      {"D1", "", "Coupon", "CURVE", ""},
      {"D1", "", "Coupon", "CURVE", "1Y"},
      {"D1", "", "Coupon", "CURVE", "2Y"},
      {"D1", "", "Coupon", "CURVE", "5Y"},
      {"D1", "", "Notional", "", ""},
      {"D2", "", "notional", "", ""}}},
    {"an instrument variable the grid was not asked about gives no rows",
     {{"D1", {"Coupon"}, {}, {}}, {"D3", {"Other"}, {}, {}}, {"D4", {"Other"}, {"R1"}, {}}},
     "scenario_name:8,_name_:8,_value_\nS,D1,1\n",
     {{"R2"}},
     {{"D1", "", "Coupon", "R2", ""}, {"D3", "", "", "", ""}, {"D4", "", "", "R1", ""}}},
};

class DriverExpansionTable : public ScenDrivers, public ::testing::WithParamInterface<ExpansionCase> {};

TEST_P(DriverExpansionTable, ARowPerExpansionStep) {
    const ExpansionCase& c = GetParam();
    knownMarket({"R1", "R2"});
    env.array("CURVE", {"1Y", "2Y", "5Y"});
    for (const DriverDef& d : c.drivers) driver(d.name, d.ivs, d.rfs, d.uses);
    if (c.scenarios.empty()) {
        TwvSendCompleteDriverInstvarList(state.get());
    } else {
        ASSERT_EQ(bind(c.scenarios), 0);
        TwvSendDriverInstvarList(state.get());
    }
    Bytes grid;
    for (const std::vector<std::string>& names : c.expansion) {
        grid.i32(static_cast<int32_t>(names.size()));
        for (const std::string& n : names) name33(grid, n);
    }
    answer = grid.s;
    const std::string member = "DRVX" + std::to_string(getpid());
    // Must be open before TwvReceiveDriverExpansion, which writes the rows only when this pointer
    // is set.
    state->priceSetup.drvGrpTable = openWorkOutput(member.c_str());
    ASSERT_NE(state->priceSetup.drvGrpTable, nullptr);
    TwvReceiveDriverExpansion(state.get());
    EXPECT_EQ(at, answer.size());
    TwvSlotDecl& decl = twvTableWork(state.get())->driverTable;
    ASSERT_NE(decl.vars, nullptr);
    // The write leaves its variable list in the slot. It is ended here, before the table is
    // closed, and the pointer is cleared so that the list is not used again.
    xvputt(decl.vars);
    decl.vars = nullptr;
    TwvCloseDSNoNotes(&state->priceSetup.drvGrpTable);
    const TableDump t = dumpWork(member.c_str());
    const char* const columns[5] = {"DRIVER", "DRIVER2", "INSTRUMENTVAR", "RISKFACTOR", "RFARRAY_ELEM"};
    ASSERT_EQ(t.columns.size(), 5u);
    for (int32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(t.columns[k].name, columns[k]);
        EXPECT_EQ(t.columns[k].type, 2);
        EXPECT_EQ(t.columns[k].length, 32);
        EXPECT_EQ(t.columns[k].label, "");
        EXPECT_EQ(t.columns[k].format, "");
    }
    std::vector<DrvRow> got;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        DrvRow row;
        for (int32_t k = 0; k < 5; ++k) {
            const std::string v = t.text(r, columns[k]);
            EXPECT_EQ(v.size(), 32u);
            // For an all-blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // cell becomes an empty string.
            row[k] = v.substr(0, v.find_last_not_of(' ') + 1);
            EXPECT_EQ(v.find_first_not_of(' ', row[k].size()), std::string::npos) << "blank-padded";
        }
        got.push_back(row);
    }
    EXPECT_EQ(got, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverExpansionTable, ::testing::ValuesIn(kExpansionCases),
                         [](const ::testing::TestParamInfo<ExpansionCase>& i) {
                             // GoogleTest does not take blanks or commas in test names, so the
                             // index serves instead of the what text.
                             return "Case" + std::to_string(i.index);
                         });

// With the task set to price, the call closes the open table, nulls the pointer and writes no row.
// The second half repeats it under stress with no names sent and no answer read, so Coupon has no
// expansion.
TEST_F(ScenDrivers, TheDriverExpansionTableOutsideStressIsClosedUnwritten) {
    knownMarket({"R1"});
    driver("D1", {}, {"R1"});
    const std::string member = "DRVY" + std::to_string(getpid());
    state->priceSetup.drvGrpTable = openWorkOutput(member.c_str());
    ASSERT_NE(state->priceSetup.drvGrpTable, nullptr);
    state->taskKind = TWV_TASK_PRICE;
    TwvDriversGroupsRFDS(state.get());
    EXPECT_EQ(state->priceSetup.drvGrpTable, nullptr);
    EXPECT_TRUE(dumpWork(member.c_str()).rows.empty());
    /* without the grid's expansion an instrument variable gives nothing: D2 has a row of its own */
    state->taskKind = TWV_TASK_STRESS;
    state->priceSetup.drvGrpTable = openWorkOutput(member.c_str());
    driver("D2", {"Coupon"});
    TwvDriversGroupsRFDS(state.get());
    TwvSlotDecl& decl = twvTableWork(state.get())->driverTable;
    ASSERT_NE(decl.vars, nullptr);
    xvputt(decl.vars);
    decl.vars = nullptr;
    TwvCloseDSNoNotes(&state->priceSetup.drvGrpTable);
    const TableDump t = dumpWork(member.c_str());
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.text(0, "RISKFACTOR").substr(0, 2), "R1");
    EXPECT_EQ(t.text(1, "DRIVER").substr(0, 3), "D2 ");
    EXPECT_EQ(t.text(1, "INSTRUMENTVAR"), std::string(32, ' '));
}

}  // namespace
