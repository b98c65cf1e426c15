/*
** Tests of the scenario-analysis table's column binding and of the target
** tables: market variables, risk-factor arrays, groups and drivers, and the
** market-variable reordering for runs whose market data comes with scenarios.
*/
#include "scentest.h"

namespace {

using ScenColumns = ScenTest;

// Each test describes a small market and environment through the ScenTest fixture, feeds in a
// scenario table as text, and checks what hangs on state->scenState and which messages were
// printed. In a header, a name with a colon and a length is a text column, and a bare name is
// numeric. Binding settles only the columns; AddScenRFVars goes on to resolve the rows' targets
// and reorder the market variables. Indexes include the fixed entries SimulationReplication and
// _date_, so the first market variable has index 2.
TEST_F(ScenColumns, ColumnsAreBoundByTheirFirstNameOrRefusedByTypeAndPresence) {
    struct Case {
        const char* header;
        int32_t which;
        int32_t result;
        // Message 476 comes with result 0: a text longer than 32 bytes is reported, but the table
        // is still bound.
        int32_t message;            /* 0 none */
        // A missing column is reported by its first name, so a table without _name_ is said to
        // lack variable_name.
        const char* args;
    };
    const Case cases[] = {
        {"scenario_name:8,_name_:8,_value_", SCEN_TABLE_ANALYSIS, 0, 0, ""},
        {"scenario_name:8,_value_", SCEN_TABLE_ANALYSIS, 1, 246, "variable_name"},
        {"_name_:8,_value_", SCEN_TABLE_ANALYSIS, 1, 246, "scenario_name"},
        {"_name_:8,_value_", SCEN_TABLE_BASE_PERTS, 0, 0, ""},
        {"scenario_name:8,_name_:8,change_type:8", SCEN_TABLE_ANALYSIS, 1, 246, "change_value"},
        {"scenario_name:8,_name_:8,_value_,interval", SCEN_TABLE_ANALYSIS, 1, 333, "interval"},
        {"scenario_name:8,_name_:8,_value_:8", SCEN_TABLE_ANALYSIS, 1, 334, "_value_"},
        {"scenario_name:8,_name_:8,_value_,cap:4", SCEN_TABLE_ANALYSIS, 1, 334, "cap"},
        {"scenario_name:40,_name_:8,_value_", SCEN_TABLE_ANALYSIS, 0, 476, "scenario_name SCENARIOANALYSISDATA 40 32"},
        {"scenario_name:8,_name_:8,_value_,baseline:33", SCEN_TABLE_ANALYSIS, 0, 476,
         "baseline SCENARIOANALYSISDATA 33 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(bind(std::string(c.header) + "\n", c.which), c.result);
        if (c.message != 0) {
            // Three cases expect a single 246, so each case must start with no messages left from
            // the one before.
            EXPECT_EQ(countOf(c.message), 1);
            EXPECT_EQ(argsOf(c.message), c.args);
        } else {
            EXPECT_TRUE(messages().empty());
        }
        const ScenColumnBinding& b = state->scenState->tables[c.which];
        EXPECT_EQ(b.table != nullptr, c.result == 0);
        // The same state serves all cases, so the table is closed before the next bind, after a
        // refusal too.
        CloseScenAnalData(state.get(), c.which);
    }
}

// The slots add up as 10 rounded to 16, 3 to 8, 8 for the number, 8 for the type and 9 to 16,
// giving a row of 56 bytes.
TEST_F(ScenColumns, TextsTakeSlotsRoundedToEightBytesAndAMissingTypeReadsAbs) {
    ASSERT_EQ(bind("scenario_name:10,variable_name:3,change_value,label:9\n"), 0);
    const ScenColumnBinding& b = state->scenState->tables[SCEN_TABLE_ANALYSIS];
    EXPECT_EQ(b.offsets[SCEN_COL_SCENARIO], 0);
    EXPECT_EQ(b.offsets[SCEN_COL_VARIABLE], 16);
    EXPECT_EQ(b.offsets[SCEN_COL_VALUE], 24);
    // The header has no type column, yet the row keeps a slot for one between value and label,
    // filled with ABS.
    EXPECT_EQ(b.offsets[SCEN_COL_TYPE], 32);
    EXPECT_EQ(b.lengths[SCEN_COL_TYPE], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.row + 32), 3), "ABS");
    EXPECT_EQ(b.offsets[SCEN_COL_LABEL], 40);
    // An absent optional column has offset -1 and, unlike the type, takes no room in the row.
    EXPECT_EQ(b.offsets[SCEN_COL_CAP], -1);
    EXPECT_EQ(b.rowBytes, 56);
    EXPECT_EQ(state->scenState->nameBufBytes, 50);
}

// The header is complete, so the task kind alone causes the refusal.
TEST_F(ScenColumns, AnMtmRunIsRefused) {
    state->taskKind = 8;
    EXPECT_EQ(bind("scenario_name:8,_name_:8,_value_\n"), 1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{852}));
}

using ScenTargets = ScenTest;

TEST_F(ScenTargets, GroupsListTheirVariablesAndArraysWithTheirKinds) {
    env.var("R1", "RATES");
    env.var("R2");
    env.var("FX", "fx group");
    env.array("CURVE", {"R2", "UNKNOWN", "R1"}, "RATES");
    market({"R1", "R2", "FX", "NOTKNOWN"});
    TwvScenCreateMktVarTable(state.get());
    const ScenarioState* s = state->scenState;
    ASSERT_NE(s, nullptr);
    // R2 names no group and adds none; the groups stand in the order their first variables were
    // declared.
    ASSERT_EQ(s->groups.count, 2);
    const ScenGroup* rates = s->groups.byIndex[0];
    EXPECT_STREQ(rates->name, "RATES");
    /* members most recent first: the array, then the variable */
    EXPECT_EQ(std::vector<int32_t>(rates->memberIndexes, rates->memberIndexes + 3), (std::vector<int32_t>{0, 2, -1}));
    EXPECT_EQ(std::vector<int32_t>(rates->memberKinds, rates->memberKinds + 2), (std::vector<int32_t>{202, 201}));
    EXPECT_STREQ(s->groups.byIndex[1]->name, "fx group");
    /* the array's elements that are market variables, in element order */
    ASSERT_EQ(s->arrayCount, 1);
    EXPECT_EQ(std::vector<int32_t>(s->arrayMembers[0], s->arrayMembers[0] + 3), (std::vector<int32_t>{3, 2, -1}));
    /* a variable the environment does not know cannot be perturbed */
    Scenario* list = read("scenario_name:8,_name_:8,_value_\nS,NOTKNOWN,1\nS,r1,2\n");
    EXPECT_EQ(messages(), (std::vector<int32_t>{249}));
    // The bad row costs only itself: scenario S survives with its r1 row, matched to R1 regardless
    // of case.
    ASSERT_EQ(count(list), 1);
    EXPECT_EQ(list->first->targetKind, SCEN_TARGET_MARKET_VAR);
    EXPECT_EQ(list->first->targetIndex, 2);
    EXPECT_EQ(list->first->valuePosition, 16);
    drop(list);
}

// TOP is declared first but names BASE, so it gets the last number, while BASE and SOLO keep their
// declared order.
TEST_F(ScenTargets, DriversNamingOtherDriversAreNumberedAfterTheOthers) {
    env.var("A");
    env.var("B");
    env.array("ARR", {"B"});
    env.driver("TOP", {"A"}, {"BASE"});
    env.driver("BASE", {"ARR"});
    env.driver("SOLO", {"B"});
    market({"A", "B"});
    TwvScenCreateMktVarTable(state.get());
    TwvScenUpdateMktVarTable(state.get());
    const ScenGroupTable& d = state->scenState->drivers;
    ASSERT_EQ(d.count, 3);
    EXPECT_STREQ(d.byIndex[0]->name, "BASE");
    EXPECT_STREQ(d.byIndex[1]->name, "SOLO");
    EXPECT_STREQ(d.byIndex[2]->name, "TOP");
    // The new number is also written back to the environment's driver, here TOP, which was
    // declared first.
    EXPECT_EQ(env.drivers[0].index, 2);
    /* TOP: its own A, then BASE's array (most recent first) */
    const ScenGroup* top = d.byIndex[2];
    EXPECT_EQ(std::vector<int32_t>(top->memberIndexes, top->memberIndexes + 3), (std::vector<int32_t>{0, 2, -1}));
    EXPECT_EQ(std::vector<int32_t>(top->memberKinds, top->memberKinds + 2), (std::vector<int32_t>{202, 201}));
    Scenario* list = read("scenario_name:8,_name_:8,_value_\nS,TOP,1\nS,solo,2\n");
    EXPECT_TRUE(messages().empty());
    // Both rows carry the name S, so they form one scenario with two perturbations in row order.
    ASSERT_EQ(count(list), 1);
    EXPECT_EQ(list->first->targetKind, SCEN_TARGET_DRIVER);
    EXPECT_EQ(list->first->targetIndex, 2);
    EXPECT_EQ(list->first->next->targetIndex, 1);
    drop(list);
}

TEST_F(ScenTargets, TheFirstScenariosVariablesMoveBehindTheFixedEntriesInTheOrderReached) {
    env.var("V1");
    env.var("V2", "G");
    env.var("V3");
    env.var("V4", "G");
    env.var("V5");
    env.array("ARR", {"V5", "V1"});
    // The third variable, V3, has two lags and so needs 24 bytes where the others need 8.
    market({"V1", "V2", "V3", "V4", "V5"}, {0, 0, 2, 0, 0});
    ASSERT_EQ(bind("scenario_name:8,_name_:8,_value_\nS1,V3,1\nS1,ARR,2\nS1,G,3\nS2,V2,4\n"), 0);
    AddScenRFVars(state.get());
    std::vector<std::string> order;
    for (const NameInfo& e : entries) order.emplace_back(e.name);
    /* V3; the array's V5 and V1; the group's V4 (most recent member first); V2 stays where it lands */
    EXPECT_EQ(order, (std::vector<std::string>{"SimulationReplication", "_date_", "V3", "V5", "V1", "V4", "V2"}));
    std::vector<int32_t> at;
    for (const NameInfo& e : entries) at.push_back(e.attr[1]);
    EXPECT_EQ(at, (std::vector<int32_t>{0, 8, 16, 40, 48, 56, 64}));   /* V3 holds 8 + 2 lags */
    const ScenarioState* s = state->scenState;
    EXPECT_EQ(s->movedCount, 5);
    // V3 and V1 trade places (4 and 2), as do V5 and V2 (6 and 3), so this list reads the same
    // from old to new index as from new to old.
    EXPECT_EQ(std::vector<int32_t>(s->permutation, s->permutation + 7), (std::vector<int32_t>{0, 1, 4, 6, 2, 5, 3}));
    const ScenarioPerturbation* p = s->scenarios->first;
    // Indexes resolved before the move must follow it: V3 went from index 4 to 2, and its values
    // from byte 32 to 16. The array and group member lists below are renumbered likewise.
    EXPECT_EQ(p->targetIndex, 2);
    EXPECT_EQ(p->valuePosition, 16);
    EXPECT_EQ(std::vector<int32_t>(s->arrayMembers[0], s->arrayMembers[0] + 3), (std::vector<int32_t>{3, 4, -1}));
    const ScenGroup* g = s->groups.byIndex[0];
    EXPECT_EQ(std::vector<int32_t>(g->memberIndexes, g->memberIndexes + 3), (std::vector<int32_t>{5, 6, -1}));
}

TEST_F(ScenTargets, NoValidScenarioEndsTheRunWith3000) {
    knownMarket({"V1"});
    // Binding succeeds because the columns are complete; the unknown NOPE matters only once the
    // rows' targets are resolved.
    ASSERT_EQ(bind("scenario_name:8,_name_:8,_value_\nS1,NOPE,1\n"), 0);
    // AddScenRFVars does not return here, so runAsStep is needed to catch the end of the run and
    // give its code.
    EXPECT_EQ(qovt::runAsStep([&] { AddScenRFVars(state.get()); }), 3000);
    EXPECT_EQ(messages(), (std::vector<int32_t>{249, 267, 274}));
}

}  // namespace
