/*
** Tests of the scenario state numbering: two result sets of a reused cube
** (2 and 3 states) before a current list of four scenarios (one invalid),
** their state indexes by position and by name, the refusals of each, the
** walk over every scenario, and whether stress pricing is left to do; and
** the result sets in the scenarios for output and in the result-set block.
*/
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client/front/twvtavrel.h"
#include "scentest.h"

namespace {

// Builds by hand a small reused cube and a current list whose state numbers can be counted out,
// and points the scenario state at them. A1 takes states 0 and 1, B1 state 2, RS2's X 3 and 4, C1
// 5 to 8, the current X 9 to 11, the invalid C3 none and C4 state 12. The name X stands in both
// RS2 and the current list, so a search has to pick the right one. SetUp links the lists before
// each test, a test may unhook parts of them, and byName turns a search that ends the run into a
// value to compare.
class ScenHorizons : public ScenTest {
protected:
    std::vector<ScenarioBaseline> baselines = std::vector<ScenarioBaseline>(4);
    std::vector<Scenario> sc = std::vector<Scenario>(7);
    ScenResultSet sets[2] = {};
    ScenarioState* ss = nullptr;

    /* Scenario i named name on baseline b (horizons each), linked after prev. */
    void make(size_t i, const char* name, size_t b, Scenario* prev) {
        // A null prev starts a new list. The links are addresses inside the vectors, so neither
        // vector may grow after this.
        std::snprintf(sc[i].name, sizeof sc[i].name, "%s", name);
        sc[i].baseline = &baselines[b];
        if (prev != nullptr) prev->next = &sc[i];
    }
    void SetUp() override {
        // The base class goes first because the state used further down comes from it.
        ScenTest::SetUp();
        const int32_t horizons[4] = {1, 2, 3, 4};
        for (size_t b = 0; b < 4; ++b) baselines[b].horizonCount = horizons[b];
        make(0, "A1", 1, nullptr);                       /* result set RS1: 2 states */
        make(1, "B1", 0, nullptr);                       /* result set RS2: 1 + 2 states */
        make(2, "X", 1, &sc[1]);
        make(3, "C1", 3, nullptr);                       /* the current list: 4, 3, (2), 1 */
        make(4, "X", 2, &sc[3]);
        make(5, "C3", 1, &sc[4]);
        make(6, "C4", 0, &sc[5]);
        // C3 keeps its place in the list and in scenarioCount but adds no states, so C4 starts at
        // 5 + 4 + 3 = 12, not 14.
        sc[5].invalid = 1;
        std::snprintf(sets[0].name, sizeof sets[0].name, "RS1");
        sets[0].scenarios = &sc[0];
        // The range check on a scenario position reads this count and not the list, so it has to
        // equal the list's length.
        sets[0].scenarioCount = 1;
        sets[0].value = 7;
        // The two dates differ so that a swap in the result-set block would show.
        sets[0].date1 = 23390;
        sets[0].date2 = 23391;
        std::snprintf(sets[1].name, sizeof sets[1].name, "RS2");
        sets[1].scenarios = &sc[1];
        sets[1].scenarioCount = 2;
        sets[0].next = &sets[1];
        ss = TwvScenState(state.get());
        ss->resultSets = &sets[0];
        ss->scenarios = &sc[3];
        ss->scenarioCount = 4;
        ss->baselines = &baselines[0];
        // The numbering of the current list starts from this field instead of summing the sets, so
        // it must equal their states: 2 + 1 + 2 = 5.
        ss->startStressStates = 5;
        // 5 states of the result sets and 4 + 3 + 1 of the valid current scenarios; the states
        // after the scenario states are counted from here.
        ss->stressStateCount = 13;
    }
    void TearDown() override {
        // The lists belong to the fixture and not to the state, so they are unhooked before the
        // base class tears down.
        ss->resultSets = nullptr;
        ss->scenarios = nullptr;
        ss->scenarioCount = 0;
        ss->baselines = nullptr;
        ScenTest::TearDown();
    }
    /* By name, as a step: the index, or the exit code (negated) when the search ended the run. */
    int32_t byName(const char* scenario, const char* resultSet, int32_t h, int32_t r = -1, int32_t mode = 0) {
        int32_t index = -100;
        qovt::clearHostRecords();
        // A code of -1 means the search returned normally; any other is the exit code, and index
        // is then not looked at.
        const int32_t code = qovt::runAsStep([&] { index = TwvScenGetHorizIdxByName(state.get(), scenario, resultSet, h, r, mode); });
        return code == -1 ? index : -code;
    }
};

TEST_F(ScenHorizons, StateIndexesByPositionCountTheResultSetsThenTheValidScenariosBefore) {
    struct Case {
        const char* what;
        int32_t r, s, h, mode, report;
        int32_t index;
        int32_t note;      /* the note of a refusal, 0 none */
        const char* args;
    } cases[] = {
        {"the third horizon of the first current scenario", -1, 0, 2, 0, 0, 7, 0, ""},
        {"a horizon index of -1 counts as 0", -1, 0, -1, 0, 0, 5, 0, ""},
        {"the second current scenario follows the first's four", -1, 1, 0, 0, 0, 9, 0, ""},
        {"an invalid scenario takes no states", -1, 3, 0, 0, 0, 12, 0, ""},
        {"a scenario of the second result set", 1, 1, 1, 0, 0, 4, 0, ""},
        {"the first result set's scenario", 0, 0, 1, 0, 0, 1, 0, ""},
        {"the states after the scenario states, current list", -1, -1, 0, 0, 0, 15, 0, ""},
        {"the states after the scenario states, a result set", 1, -1, 0, 0, 0, 14, 0, ""},
        {"one state per scenario: a result set's", 1, 1, 0, 2, 0, 2, 0, ""},
        {"one state per scenario: the current list's", -1, 2, 0, 2, 0, 5, 0, ""},
        {"one state per scenario has none after the scenarios", -1, -1, 0, 2, 0, -1, 0, ""},
        {"a horizon beyond the scenario's", -1, 0, 4, 0, 0, -1, 921, "5 4"},
        {"a horizon beyond, reported zero-based", -1, 0, 4, 0, 1, -1, 936, "4 4"},
        {"a scenario beyond the result set's", 1, 2, 0, 0, 0, -1, 935, "2 2 1"},
        {"a result set beyond the cube's", 2, 0, 0, 0, 0, -1, 934, "2 2"},
        {"a scenario beyond the current list", -1, 4, 0, 0, 0, -1, 942, "4 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        // For RS2's X at horizon 1 the index starts at 1, gains RS1's 2 states and B1's 1, and
        // ends at 4. With mode 2 scenarios are counted instead, the invalid one included: position
        // 2 of the current list gives 1 + 2 + 2 = 5.
        EXPECT_EQ(TwvScenGetHorizIdx(state.get(), c.r, c.s, c.h, c.mode, c.report), c.index);
        if (c.note != 0) {
            EXPECT_EQ(messages(), std::vector<int32_t>{c.note});
            EXPECT_EQ(argsOf(c.note), c.args);
        } else {
            EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
        }
    }
    /* without baselines, and with an empty current list */
    ss->baselines = nullptr;
    qovt::clearHostRecords();
    EXPECT_EQ(TwvScenGetHorizIdx(state.get(), -1, 0, 0, 0, 0), -1);
    EXPECT_EQ(messages(), std::vector<int32_t>{939});
    // The baselines are tested before the count, so they must be back or note 939 would come again
    // instead of 941.
    ss->baselines = &baselines[0];
    // The list itself stays linked; the refusal rests on the count alone.
    ss->scenarioCount = 0;
    qovt::clearHostRecords();
    EXPECT_EQ(TwvScenGetHorizIdx(state.get(), -1, 0, 0, 0, 0), -1);
    EXPECT_EQ(messages(), std::vector<int32_t>{941});
}

TEST_F(ScenHorizons, StateIndexesByNameAndTheSearchesThatEndTheRun) {
    // Without a scenario name the answer is 0 before a list is searched, for -2 as for a horizon
    // of 0 or more.
    EXPECT_EQ(byName(nullptr, nullptr, -2), 0);
    EXPECT_EQ(byName(nullptr, nullptr, 3), 0);
    EXPECT_EQ(byName("c1", nullptr, -2), 5) << "no horizon named: the first";
    // Horizons are numbered from 1 here and passed on less one; 0 becomes -1, which the lookup by
    // position raises to 0.
    EXPECT_EQ(byName("C1", nullptr, 0), byName("C1", nullptr, 1));
    EXPECT_EQ(byName("C1", nullptr, 3), 7);
    // Names match whatever their case. X is at position 1 of RS2 and horizon 2 is index 1, so 1 +
    // 2 + 1 = 4.
    EXPECT_EQ(byName("x", "rs2", 2), 4) << "the result set's X, not the current list's";
    EXPECT_EQ(byName("X", nullptr, 1), 9);
    // A horizon of -1 skips the scenario search and asks for the state after the scenario states:
    // 13 + 2 sets = 15.
    EXPECT_EQ(byName("C1", nullptr, -1), 15);

    /* an unknown result set lists every result set's name before the end */
    EXPECT_EQ(byName("X", "RS9", 1), -1012);
    EXPECT_EQ(argsOf(937), "3 RS9");
    std::vector<std::string> logged;
    for (const qovt::LogLine& l : qovt::logLines()) logged.push_back(l.text);
    // The names are looked for anywhere in the log, so their order and other lines do not matter.
    EXPECT_NE(std::find(logged.begin(), logged.end(), "RS1"), logged.end()) << ::testing::PrintToString(logged);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "RS2"), logged.end()) << ::testing::PrintToString(logged);
    struct Case {
        const char* what;
        const char* scenario;
        const char* resultSet;
        int32_t h;
        std::vector<int32_t> notes;
    } cases[] = {
        {"an unknown scenario of the current list", "ZZ", nullptr, 1, {920}},
        {"an unknown scenario of a result set", "ZZ", "RS1", 1, {938}},
        {"a horizon beyond the scenario's", "C1", nullptr, 9, {921, 940}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(byName(c.scenario, c.resultSet, c.h), -1012);
        // The horizon case leaves two notes in this order: 921 from the lookup by position, then
        // 940 from the search by name.
        EXPECT_EQ(messages(), c.notes);
    }
    // A null list gives 943, where a list lacking the name gives 920.
    ss->scenarios = nullptr;
    ss->scenarioCount = 0;
    EXPECT_EQ(byName("C1", nullptr, 1), -1012);
    EXPECT_EQ(messages(), std::vector<int32_t>{943}) << "an empty list";
}

TEST_F(ScenHorizons, TheWalkGoesThroughTheResultSetsThenTheCurrentListAndPricingIsLeftWithScenarios) {
    auto walk = [&] {
        std::vector<std::string> out;
        ScenIter it{};
        for (const Scenario* s = TwvScenIterInit(state.get(), &it); s != nullptr;
             s = TwvScenIncrementIter(state.get(), &it))
            out.emplace_back(s->name);
        return out;
    };
    // The walk does not test for validity, so C3 appears although it has no states.
    EXPECT_EQ(walk(), (std::vector<std::string>{"A1", "B1", "X", "C1", "X", "C3", "C4"}));
    sets[0].scenarios = nullptr;   /* a result set without scenarios is passed over */
    EXPECT_EQ(walk(), (std::vector<std::string>{"B1", "X", "C1", "X", "C3", "C4"}));
    EXPECT_EQ(TwvAnyStressPricingToDo(state.get()), 1);
    ss->scenarios = nullptr;
    EXPECT_EQ(walk(), (std::vector<std::string>{"B1", "X"}));
    EXPECT_EQ(TwvAnyStressPricingToDo(state.get()), 0) << "reused result sets and nothing new";
    ss->resultSets = nullptr;
    // The missing result sets decide this before the current list is looked at, so the answer is 1
    // even with no scenario left.
    EXPECT_EQ(TwvAnyStressPricingToDo(state.get()), 1) << "no reused result sets";
    EXPECT_TRUE(walk().empty());
}

/* The result sets in the scenarios for output (-40) and in the result-set block. */
TEST_F(ScenHorizons, ResultSetsTakePartInTheScenariosForOutputAndTheResultSetBlock) {
    struct Case {
        std::vector<std::string> names;
        std::string sent;
        // How many times note 718 is expected, here once for each name found nowhere; "a1" counts
        // as known through RS1.
        int32_t unknown;
    } cases[] = {
        {{"x"}, Bytes{}.i32(-40).i32(4).i32(1).i32(-1).i32(-1).i32(1).s, 0},
        {{"C4", "a1"}, Bytes{}.i32(-40).i32(4).i32(3).i32(-1).i32(0).i32(-1).s, 0},
        {{"nope", "none"}, Bytes{}.i32(-40).i32(-1).s, 2},
    };
    for (const Case& c : cases) {
        // Each case starts again from stage 0, whatever the call before left there.
        ss->outStage = 0;
        ss->outNameCount = static_cast<int32_t>(c.names.size());
        ss->outNames = TwvGetListOfNames(state.get(), nullptr, SCEN_NAME_MAX + 1, ss->outNameCount, 0);
        for (size_t i = 0; i < c.names.size(); ++i) std::strcpy(ss->outNames[i], c.names[i].c_str());
        ch.writes.clear();
        qovt::clearHostRecords();
        EXPECT_EQ(TwvOptSendScenariosForOutput(state.get()), 0);
        EXPECT_EQ(ch.bytes(), c.sent) << ::testing::PrintToString(c.names);
        EXPECT_EQ(countOf(718), c.unknown);
    }
    ch.writes.clear();
    EXPECT_EQ(TwvSendScenResults(state.get()), 0);
    // Names are compared as fields of 32 bytes, filled up with zero bytes.
    auto name = [](const char* n) { return std::string(n) + std::string(32 - std::strlen(n), '\0'); };
    // date2 comes before date1 in each entry; RS2's zeros are the fixture's initial values.
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(2).s + name("RS1") + Bytes{}.i32(7).f64(23391).f64(23390).s + name("RS2") +
                              Bytes{}.i32(0).f64(0).f64(0).s);
}

}  // namespace
