/*
** Tests of the scenario output: the description table written back from
** the scenario list (one row per perturbation and horizon), and the
** scenarios for output sent once as the -40 selection.
*/
#include <cstdio>

#include "client/front/twvtavrel.h"
#include "client/gui/twvguiconn.h"
#include "cmpdsx.h"
#include "scentest.h"

namespace {

// Drives the scenario writers and the output selection against a small in-memory market, then
// compares what they leave behind. Each test loads a comma-separated scenario list into the shared
// state, runs a writer on a table in WORK, closes it and reads it back through rows() as joined
// strings. The selection test looks instead at the bytes written to the channel and at the logged
// messages. A table must be closed before rows() opens it.
class ScenOutput : public ScenTest {
protected:
    void TearDown() override {
        // The scenario list hangs off the state, so it is released while the base fixture still
        // holds that state.
        if (state->scenState != nullptr) TwvScenFree(state.get());
        ScenTest::TearDown();
    }
    void load(const std::string& csv) { TwvScenListAdd(state.get(), read(csv)); }
    /* Every row of WORK.member as "scenario|variable|type|value|rule|horizon|date". */
    std::vector<std::string> rows(const std::string& member) {
        std::vector<std::string> out;
        cmpdsx_request r;
        cmpdsx_initRequest(&r);
        EXPECT_EQ(cmpdsx_setDSName(&r, member.c_str(), static_cast<int32_t>(member.size())), 0);
        r.allColumns = 1;
        int32_t o = 0;
        cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &o, nullptr);
        // A table that cannot be opened gives an empty list, so the comparison in the test fails
        // rather than the reader crashing.
        if (h == nullptr) return out;
        auto text = [&](int32_t c, int32_t w) { return trimmed(static_cast<const char*>(cmpdsx_getAddr(h, c)), w); };
        auto num = [&](int32_t c) {
            double v;
            // The eight bytes are copied into a double, so the column address need not be aligned
            // for one.
            std::memcpy(&v, cmpdsx_getAddr(h, c), 8);
            char b[32];
            // With %g a whole value prints without decimals, 23391 as "23391", while 0.1 stays
            // "0.1"; only six significant digits are kept.
            std::snprintf(b, sizeof b, "%g", v);
            return std::string(b);
        };
        while (cmpdsx_readRecord(h) == 0)
            out.push_back(text(0, 32) + "|" + text(1, 32) + "|" + text(2, 32) + "|" + num(3) + "|" + text(5, 32) + "|" +
                          num(9) + "|" + num(10));
        cmpdsx_close(h);
        return out;
    }
};

TEST_F(ScenOutput, EachPerturbationWritesOneRowPerHorizonOfItsBaseline) {
    // CURVE holds V2 alone, yet the output must name the array as it was given and not its member.
    env.array("CURVE", {"V2"});
    knownMarket({"V1", "V2"});
    load("scenario_name:8,_name_:8,_value_,_type_:8,_rule_type_:8,_rule_value_:8,horizon,interval:8\n"
         "S,V1,1,ABS,,,1,DAY\nS,V1,2,ABS,,,2,DAY\nS,CURVE,0.1,REL,INSTID,B1,1,DAY\nS,CURVE,0.2,REL,INSTID,B1,2,DAY\n"
         "S,V2,3,VALUE,,,1,DAY\nS,V2,4,VALUE,,,2,DAY\n");
    // The process id in the member name keeps test processes that run side by side from using the
    // same name.
    const std::string member = "SCENOUT" + std::to_string(getpid());
    ScenTableWriter* w = TwvScenOpenDS(state.get(), "WORK", member.c_str(), static_cast<int32_t>(member.size()));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(TwvScenWriteAll(state.get(), w), 0);
    TwvScenCloseDS(w);
    // Six input rows make three perturbations of two horizons each. Horizon 1 falls on day 23391
    // and horizon 2 on 23392, and a perturbation without a rule type shows "." in that column.
    EXPECT_EQ(rows("WORK." + member), (std::vector<std::string>{
                                          "S|V1|ABS|1|.|1|23391",
                                          "S|V1|ABS|2|.|2|23392",
                                          "S|CURVE|REL|0.1|INSTID|1|23391",
                                          "S|CURVE|REL|0.2|INSTID|2|23392",
                                          "S|V2|VALUE|3|.|1|23391",
                                          "S|V2|VALUE|4|.|2|23392",
                                      }));
}

/*
** A market-variable number past the table names the risk factor at that
** place in the GUI's list of risk factors off the market state; without
** that list the perturbation's rows are left out, and a number past the
** list too stops the writing as a target without a name does.
*/
TEST_F(ScenOutput, NumbersPastTheMarketTableNameTheRiskFactorsOffTheMarketState) {
    knownMarket({"V1", "V2"});
    load("scenario_name:8,_name_:8,_value_\nS,V1,1\nS,V2,2\n");
    Scenario* sc = state->scenState->scenarios;
    ASSERT_NE(sc, nullptr);
    ASSERT_NE(sc->first, nullptr);
    ASSERT_NE(sc->first->next, nullptr);
    // With two market variables the target becomes 3, which is entry 3 - 2 = 1 of the list below,
    // FX_SPOT.
    sc->first->next->targetIndex = state->options.marketVarCount + 1;
    auto written = [&](const std::string& member) {
        ScenTableWriter* w = TwvScenOpenDS(state.get(), "WORK", member.c_str(), static_cast<int32_t>(member.size()));
        EXPECT_NE(w, nullptr);
        const int32_t rc = w != nullptr ? TwvScenWriteAll(state.get(), w) : -1;
        if (w != nullptr) TwvScenCloseDS(w);
        return std::make_pair(rc, rows("WORK." + member));
    };
    const std::string id = std::to_string(getpid());
    // No GUI is connected yet: the second perturbation's row is missing, but the write still
    // returns 0. Without a horizon column, both horizon and date come out as 0.
    EXPECT_EQ(written("SCENOFF0" + id), std::make_pair(0, std::vector<std::string>{"S|V1|ABS|1|.|0|0"}));
    RfVarSpec eq{}, fx{};
    std::strcpy(eq.name, "EQ_INDEX");
    std::strcpy(fx.name, "FX_SPOT");
    const RfVarSpec* list[2] = {&eq, &fx};
    GuiConnection g{};
    g.offState = list;
    g.offStateCount = 2;
    state->gui = &g;
    EXPECT_EQ(written("SCENOFF1" + id),
              std::make_pair(0, std::vector<std::string>{"S|V1|ABS|1|.|0|0", "S|FX_SPOT|ABS|2|.|0|0"}));
    // Entry 1 is now past a list of one, so only V1's row, written before the stop, is in the
    // table.
    g.offStateCount = 1;
    EXPECT_EQ(written("SCENOFF2" + id).second, std::vector<std::string>{"S|V1|ABS|1|.|0|0"});
    // The connection is a local of this test, so the state must let go of it before the test ends
    // and the fixture tears down.
    state->gui = nullptr;
}

TEST_F(ScenOutput, OneScenarioByPositionAndAPositionOutsideTheList) {
    knownMarket({"V1"});
    load("scenario_name:8,_name_:8,_value_\nA,V1,1\nB,V1,2\nC,V1,3\n");
    const std::string member = "SCENONE" + std::to_string(getpid());
    ScenTableWriter* w = TwvScenOpenDS(state.get(), "WORK", member.c_str(), static_cast<int32_t>(member.size()));
    ASSERT_NE(w, nullptr);
    // Rows follow the order of the calls and not of the list: positions 0, 2, 1 give A, C, B.
    for (int32_t p : {0, 2, 1}) EXPECT_EQ(TwvScenWriteOne(state.get(), w, state->scenState, p), 0);
    // Positions count from 0, so 3 is just past a list of three; the call returns 1 and adds no
    // row.
    EXPECT_EQ(TwvScenWriteOne(state.get(), w, state->scenState, 3), 1);
    TwvScenCloseDS(w);
    EXPECT_EQ(rows("WORK." + member), (std::vector<std::string>{"A|V1|ABS|1|.|0|0", "C|V1|ABS|3|.|0|0",
                                                                "B|V1|ABS|2|.|0|0"}));
}

TEST_F(ScenOutput, TheScenariosForOutputAreSentOnce) {
    knownMarket({"V1"});
    load("scenario_name:8,_name_:8,_value_\nA,V1,1\nB,V1,2\nC,V1,3\n");
    ScenarioState* s = state->scenState;
    struct Case {
        std::vector<std::string> names;
        std::string sent;
        int32_t unknown;
    };
    // Unknown names only: the count is sent as -1 and each name is logged. For c, A, C: case is
    // ignored, the repeated C counts once, and the positions go out in list order, 0 then 2. No
    // names: a count of 0.
    const Case cases[] = {
        {{"x", "y"}, Bytes{}.i32(-40).i32(-1).s, 2},
        {{"c", "A", "C"}, Bytes{}.i32(-40).i32(2).i32(0).i32(2).s, 0},
        {{}, Bytes{}.i32(-40).i32(0).s, 0},
    };
    for (const Case& c : cases) {
        // Going back to stage 0 lets the selection be sent again for the next case.
        s->outStage = 0;
        s->outNameCount = static_cast<int32_t>(c.names.size());
        s->outNames = c.names.empty() ? nullptr
                                      : TwvGetListOfNames(state.get(), nullptr, SCEN_NAME_MAX + 1, s->outNameCount, 0);
        for (size_t i = 0; i < c.names.size(); ++i) std::strcpy(s->outNames[i], c.names[i].c_str());
        ch.writes.clear();
        qovt::clearHostRecords();
        EXPECT_EQ(TwvOptSendScenariosForOutput(state.get()), 0);
        EXPECT_EQ(ch.bytes(), c.sent);
        EXPECT_EQ(countOf(718), c.unknown);
        // The second call runs with the stage left by the first, and must succeed without writing
        // anything.
        ch.writes.clear();
        EXPECT_EQ(TwvOptSendScenariosForOutput(state.get()), 0);
        EXPECT_TRUE(ch.writes.empty());
    }
}

}  // namespace

namespace {

/* A caller's own table and binding: one scenario's rows through them; no binding writes nothing. */
TEST_F(ScenOutput, OneScenarioThroughTheCallersBindingIntoItsTable) {
    knownMarket({"V1", "V2"});
    load("scenario_name:8,_name_:8,_value_,horizon,interval:8\nA,V1,1,1,DAY\nA,V1,2,2,DAY\nB,V2,3,1,DAY\nB,V2,4,2,DAY\n");
    const std::string member = "SCENCALLER" + std::to_string(getpid());
    ScenTableWriter* caller = TwvScenOpenDS(state.get(), "WORK", member.c_str(), static_cast<int32_t>(member.size()));
    ASSERT_NE(caller, nullptr);
    ScenDescBinding binding{};
    // The binding points at the caller's own 17 column buffers and widths, so values stored
    // through it land in the record of that table.
    for (int32_t c = 0; c < 17; ++c) {
        binding.values[c] = cmpdsx_getAddr(caller->table, c);
        binding.widths[c] = caller->widths[c];
    }
    const Scenario* second = state->scenState->scenarios->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TwvScenWrite(caller, &binding, second), 0);
    // A missing binding returns 1, and the rows below show that it added nothing to the two of
    // scenario B.
    EXPECT_EQ(TwvScenWrite(caller, nullptr, second), 1);
    TwvScenCloseDS(caller);
    EXPECT_EQ(rows("WORK." + member), (std::vector<std::string>{"B|V2|ABS|3|.|1|23391", "B|V2|ABS|4|.|2|23392"}));
}

}  // namespace
