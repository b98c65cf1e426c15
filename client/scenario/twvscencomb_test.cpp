/*
** Tests of a scenario combined with simulated market data: the check of
** the list's first scenario against the run's horizons and its baseline,
** and one replication's state vectors with the copy of a horizon's moved
** variables into the send buffer.
*/
#include <cmath>

#include "scentest.h"

namespace {

class ScenComb : public ScenTest {
protected:
    void TearDown() override {
        if (state->scenState != nullptr) TwvScenFree(state.get());
        ScenTest::TearDown();
    }
    /* The scenarios of csv read into the state's list, the market table reordered for the first one. */
    void scenarios(const std::string& csv) {
        ASSERT_EQ(bind(csv), 0) << csv;
        AddScenRFVars(state.get());
        qovt::clearHostRecords();
    }
};

constexpr const char* kHeader = "scenario_name:8,_name_:8,_value_,horizon,interval:8,baseline:8\n";

TEST_F(ScenComb, TheFirstScenarioMustBeItsOwnBaselineWithAtLeastTheRunsHorizons) {
    struct Case {
        const char* name;
        const char* rows;
        int32_t runHorizons;
        int32_t result;
        std::vector<int32_t> messages;
        const char* args;           /* of the first message, or null */
    };
    const Case cases[] = {
        {"fewer horizons", "S,V1,1,1,DAY,\nS,V1,1,2,DAY,\nS,V1,1,3,DAY,\n", 5, 1, {2201}, "3 5"},
        {"more horizons", "S,V1,1,1,DAY,\nS,V1,1,2,DAY,\nS,V1,1,3,DAY,\n", 2, 0, {2202}, "3 2"},
        {"as many", "S,V1,1,1,DAY,\nS,V1,1,2,DAY,\n", 2, 0, {}, nullptr},
        {"named baseline", "T,V1,1,1,DAY,B\nB,V1,2,1,DAY,\n", 1, 1, {2200}, "T"},
        {"two scenarios", "S,V1,1,1,DAY,\nU,V1,2,1,DAY,\n", 1, 0, {2203}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        knownMarket({"V1"});
        scenarios(std::string(kHeader) + c.rows);
        state->queryResults.horizons.count = c.runHorizons;
        state->runOptions.scenCombSimData = 1;
        EXPECT_EQ(TwvScenCombSimDataSetup(state.get()), c.result);
        EXPECT_EQ(messages(), c.messages);
        if (c.args != nullptr) {
            EXPECT_EQ(argsOf(c.messages[0]), c.args);
        }
        EXPECT_EQ(state->runOptions.scenCombSimData, c.result == 0 ? 2 : 1);
        if (c.result == 0) {
            /* checked once: a second call says nothing */
            qovt::clearHostRecords();
            EXPECT_EQ(TwvScenCombSimDataSetup(state.get()), 0);
            EXPECT_TRUE(messages().empty());
        }
        TwvScenFree(state.get());
        env.vars.clear();
    }
}

/*
** Each replication's market values become the base of the scenario's two
** horizons, the scenario's changes applied to them afresh (not to the
** previous replication's states); the copy puts the horizon's date and the
** moved variable 8 bytes past the buffer position and touches nothing else.
*/
TEST_F(ScenComb, EachReplicationsStatesStartFromItsOwnValuesAndTheCopyTakesTheMovedVariables) {
    knownMarket({"V1", "V2", "V3"});
    scenarios(std::string(kHeader) + "S,V3,1,1,DAY,\nS,V3,2,2,DAY,\n");
    ASSERT_EQ(state->scenState->movedCount, 1);
    ASSERT_STREQ(entries[2].name, "V3") << "the perturbed variable leads the market table";
    state->options.marketRowWidth = 5;
    state->queryResults.horizons.count = 2;
    state->runOptions.scenCombSimData = 1;
    ASSERT_EQ(TwvScenCombSimDataSetup(state.get()), 0);
    const Scenario* sc = state->scenState->scenarios;
    struct Replication {
        std::vector<double> values;   /* per market-table entry: replication, date, V3, V1, V2 */
    };
    const Replication reps[] = {{{1, 23390, 10, 20, 30}}, {{2, 23390, 40, 50, 60}}};
    for (const Replication& r : reps) {
        SCOPED_TRACE(r.values[0]);
        TwvScenCombSimDataComp(state.get(), sc, r.values.data());
        for (int32_t h = 0; h < 2; ++h) {
            SCOPED_TRACE(h);
            std::vector<double> buffer(6, -1.0);
            TwvScenCombSimData(state.get(), h, reinterpret_cast<uint8_t*>(buffer.data()), 8);
            EXPECT_EQ(buffer, (std::vector<double>{-1, -1, 23391.0 + h, r.values[2] + 1 + h, -1, -1}));
            const double* v = state->scenState->states + 5 * h;
            EXPECT_EQ(v[3], r.values[3]) << "an unchanged variable keeps the replication's value";
            EXPECT_EQ(v[4], r.values[4]);
        }
    }
    /* a horizon outside the states copies nothing */
    std::vector<double> buffer(4, -1.0);
    TwvScenCombSimData(state.get(), 40, reinterpret_cast<uint8_t*>(buffer.data()), 0);
    EXPECT_EQ(buffer, (std::vector<double>(4, -1.0)));
}

}  // namespace
