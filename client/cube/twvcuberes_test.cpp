/*
** Tests of the RESULTS object: stored result sets read into the scenario
** state (fields, horizon grids, intervals, identifiers counting down
** across result sets) and written back byte for byte; a run without
** result sets writes the count 0 alone; a count beyond the item is
** refused.
*/
#include <cmath>
#include <cstdio>

#include "client/cube/twvcubekinds.h"
#include "client/front/twvstress.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "cubetest.h"

namespace {

using namespace cubetest;

/* One stored scenario: name, version, horizon setting, dates, numbers, the 64-byte interval name. */
std::string scenario(const std::string& name, const std::string& version, const std::vector<double>& dates,
                     const std::vector<int32_t>& numbers, const std::string& interval) {
    std::string b = text(name) + text(version) + i32(static_cast<int32_t>(dates.size())) + i32(3);
    for (double d : dates) b += f64(d);
    for (int32_t n : numbers) b += i32(n);
    return b + interval + std::string(64 - interval.size(), ' ');
}

/* One stored result set: name, the two dates, its scenarios, flags 1 and 0, cube number. */
std::string resultSet(const std::string& name, double d1, double d2, int32_t cube, const std::vector<std::string>& scen) {
    std::string b = text(name) + f64(d1) + f64(d2) + i32(static_cast<int32_t>(scen.size())) + std::string("\1\0", 2) +
                    i32(cube);
    for (const std::string& s : scen) b += s;
    return b;
}

class ResultsObjectTest : public CubeStoreTest {
protected:
    void TearDown() override {
        /* the records came from the procedure pool, which the fixture destroys */
        if (state->scenState != nullptr) state->scenState->resultSets = nullptr;
        CubeStoreTest::TearDown();
    }
    /* A STRESS run on a stored descriptor holding these items, its version read. */
    void open(const std::vector<std::pair<std::string, std::string>>& items) {
        closeStore(*state);
        std::filesystem::remove(cubePath);
        std::vector<std::pair<std::string, std::string>> all = {
            {"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)}};
        all.insert(all.end(), items.begin(), items.end());
        writeStore(cubePath, all);
        reset(*state, TWV_TASK_STRESS);
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        ASSERT_EQ(step([&] {
                      TwvReadVersion(state.get());
                      xexit(0, 0);
                  }),
                  0);
    }
};

TEST_F(ResultsObjectTest, StoredResultSetsReadIntoTheScenarioStateAndAreWrittenBackAsTheyWere) {
    const std::string stored =
        i32(2) +
        resultSet("RS1", 23390, 23391, 0,
                  {scenario("UP", "V1", {23400, 23410}, {1, 2}, "WEEKDAY"), scenario("DOWN", "", {23400}, {1}, "")}) +
        resultSet("RS2", 23392, 0, 2, {scenario("A", "", {0}, {1}, ""), scenario("B", "V2", {}, {}, "")});
    open({{"Results", stored}});
    ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 27, 1); }), -1) << ::testing::PrintToString(notes());
    const ScenarioState* ss = state->scenState;
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(state->resultsCube.storedCount, 2);
    const ScenResultSet* r1 = ss->resultSets;
    ASSERT_NE(r1, nullptr);
    const ScenResultSet* r2 = r1->next;
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->next, nullptr);
    EXPECT_STREQ(r1->name, "RS1");
    EXPECT_EQ(r1->date1, 23390);
    EXPECT_EQ(r1->date2, 23391);
    EXPECT_EQ(r1->firstFlag, 1);
    EXPECT_EQ(r1->secondFlag, 0);
    EXPECT_EQ(r2->value, 2) << "the cube number";
    EXPECT_EQ(r2->position, 1);
    EXPECT_EQ(r1->horizonTotal, 3);
    EXPECT_EQ(r1->datedHorizons, 1);
    EXPECT_EQ(r2->datedHorizons, 0) << "a first date of 0 gives no dated horizons";
    std::vector<int32_t> keys;
    for (const ScenResultSet* r = r1; r != nullptr; r = r->next) {
        int32_t n = 0;
        for (const Scenario* sc = r->scenarios; sc != nullptr; sc = sc->next, ++n) keys.push_back(sc->key);
        EXPECT_EQ(n, r->scenarioCount);
    }
    EXPECT_EQ(keys, (std::vector<int32_t>{-1, -2, -3, -4})) << "identifiers count down across result sets";
    const Scenario* up = r1->scenarios;
    EXPECT_STREQ(up->name, "UP");
    EXPECT_STREQ(up->version, "V1");
    ASSERT_NE(up->baseline, nullptr);
    ASSERT_EQ(up->baseline->horizonCount, 2);
    EXPECT_EQ(up->baseline->horizonNumbers[1], 2);
    EXPECT_EQ(up->baseline->horizonDates[1], 23410);
    EXPECT_EQ(up->baseline->horizonSetting, 3);
    EXPECT_EQ(up->baseline->hasInterval, 1) << "WEEKDAY parses";
    EXPECT_EQ(up->next->baseline->hasInterval, 0);
    /* the scenarios take part in the state numbering: RS1 occupies 2 + 1 states, then RS2 */
    EXPECT_EQ(TwvScenGetHorizIdx(state.get(), 1, 0, 0, 0, 0), 3);
    EXPECT_EQ(ss->startStressStates, 4) << "the current scenarios follow the stored states";

    /* written back from the state into a new descriptor: every scenario with horizons, in the stored bytes */
    const std::string back = (dir / "back.rskcdesc").string();
    TwvCloseCubeDesc(state.get(), 0, 0);
    state->stmtTexts.cubeName = const_cast<char*>(back.c_str());
    state->taskKind = TWV_TASK_DISTRIBUTE;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 27, 8); }), -1) << ::testing::PrintToString(notes());
    TwvCloseCubeDesc(state.get(), 1, 1);
    /* a scenario without horizons is not written, and its result set counts one scenario less */
    const std::string scenB = scenario("B", "V2", {}, {}, "");
    std::string expected = stored;
    expected.replace(expected.find(scenB), scenB.size(), "");
    const std::string rs2Head = text("RS2") + f64(23392) + f64(0) + i32(2);
    expected.replace(expected.find(rs2Head), rs2Head.size(), text("RS2") + f64(23392) + f64(0) + i32(1));
    EXPECT_EQ(item(back, "Results"), expected);
    state->stmtTexts.cubeName = const_cast<char*>(cubePath.c_str());
}

TEST_F(ResultsObjectTest, NoResultSetsWriteACountOfZeroAndACountBeyondTheItemIsRefused) {
    reset(*state, TWV_TASK_DISTRIBUTE);
    create(*state);
    ASSERT_EQ(TwvReadWriteObject(state.get(), 27, 8), 0);
    TwvCloseCubeDesc(state.get(), 1, 1);
    EXPECT_EQ(item(cubePath, "Results"), i32(0));

    open({{"Results", i32(3) + text("RS1")}});
    EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), 27, 1); }), 1012);
    EXPECT_TRUE(noted(432));
    open({{"Results", i32(1) + text("RS1") + f64(0) + f64(0) + i32(5) + std::string("\0\0", 2) + i32(0) +
                          std::string(20, '\0')}});
    EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), 27, 1); }), 1012) << "scenarios beyond the item";
    /* an absent item reads nothing */
    open({});
    EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), 27, 1); }), -1);
    EXPECT_EQ(state->resultsCube.storedCount, 0);
}

/*
** A comparison of two cubes keeps each stored set under its sub-cube;
** a set naming a cube number the comparison does not have is a damaged
** descriptor, refused naming the item, the field and the number.
*/
TEST_F(ResultsObjectTest, AComparisonsResultSetNamingNoSubCubeIsADamagedDescriptor) {
    const struct Case {
        const char* what;
        int32_t first, second; /* the two sets' cube numbers */
        int32_t exit;          /* -1: accepted */
        const char* args;      /* message 3946's arguments before the path */
    } kCases[] = {
        {"each set under its sub-cube", 0, 1, -1, nullptr},
        {"both sets under the first", 0, 0, -1, nullptr},
        {"a cube number past the sub-cubes", 0, 2, 1012, "Results cube number 2 "},
        {"a negative cube number", -1, 1, 1012, "Results cube number -1 "},
    };
    for (const Case& tc : kCases) {
        SCOPED_TRACE(tc.what);
        open({{"Results", i32(2) + resultSet("RS1", 23390, 0, tc.first, {scenario("UP", "", {23400}, {1}, "")}) +
                              resultSet("RS2", 23390, 0, tc.second, {scenario("DOWN", "", {23400}, {1}, "")})}});
        ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 27, 1); }), -1) << ::testing::PrintToString(notes());
        qovt::clearHostRecords();
        EXPECT_EQ(step([&] { TwvCheckComparisonResultSets(state.get(), 2); }), tc.exit);
        bool refused = false;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            refused = refused || (m.number == 3946 && tc.args != nullptr && m.args.rfind(tc.args, 0) == 0);
        EXPECT_EQ(refused, tc.args != nullptr) << ::testing::PrintToString(notes());
    }
}

/*
** The set the run adds keeps the horizons the HORIZON statement selects (a
** scenario left with none is not written); a stored set keeps all of its.
*/
TEST_F(ResultsObjectTest, TheHorizonStatementRestrictsOnlyTheSetTheRunAdds) {
    const std::string stored =
        i32(1) + resultSet("RS1", 23390, 23391, 0, {scenario("UP", "", {23400, 23410, 23420}, {1, 2, 3}, "")});
    open({{"Results", stored}});
    ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 27, 1); }), -1) << ::testing::PrintToString(notes());
    ScenarioState* ss = state->scenState;
    ASSERT_NE(ss, nullptr);
    ASSERT_NE(ss->resultSets, nullptr);

    /* the run's own scenarios: FLAT with horizons 1 to 3, ONLY2 with horizon 2 alone */
    double dates[3] = {23500, 23510, 23520};
    int32_t numbers[3] = {1, 2, 3};
    double date2[1] = {23600};
    int32_t number2[1] = {2};
    ScenarioBaseline b1{}, b2{};
    b1.horizonCount = b1.capacity = 3;
    b1.horizonDates = dates;
    b1.horizonNumbers = numbers;
    b2.horizonCount = b2.capacity = 1;
    b2.horizonDates = date2;
    b2.horizonNumbers = number2;
    Scenario flat{}, only2{};
    std::snprintf(flat.name, sizeof flat.name, "FLAT");
    std::snprintf(only2.name, sizeof only2.name, "ONLY2");
    flat.active = only2.active = 1;
    flat.baseline = &b1;
    only2.baseline = &b2;
    flat.next = &only2;
    ScenResultSet current{};
    std::snprintf(current.name, sizeof current.name, "NOW");
    current.date1 = 23501;
    current.scenarios = &flat;
    ss->resultSets->next = &current;
    int32_t selected[2] = {1, 3}; /* the statement keeps its horizons sorted */
    state->outputOptions.resultSetHorizons = selected;
    state->outputOptions.resultSetHorizonCount = 2;

    const std::string back = (dir / "back.rskcdesc").string();
    TwvCloseCubeDesc(state.get(), 0, 0);
    state->stmtTexts.cubeName = const_cast<char*>(back.c_str());
    state->taskKind = TWV_TASK_DISTRIBUTE;
    struct Case {
        const char* what;
        bool isCurrent;
        std::string nowSet;
    } cases[] = {
        {"the added set: horizons 1 and 3 of FLAT, ONLY2 left out", true,
         text("NOW") + f64(23501) + f64(0) + i32(1) + std::string("\0\0", 2) + i32(0) + text("FLAT") + text("") +
             i32(2) + i32(0) + f64(23500) + f64(23520) + i32(1) + i32(3) + std::string(64, ' ')},
        {"the same set not marked as the run's keeps every horizon", false,
         text("NOW") + f64(23501) + f64(0) + i32(2) + std::string("\0\0", 2) + i32(0) +
             scenario("FLAT", "", {23500, 23510, 23520}, {1, 2, 3}, "").replace(16, 4, i32(0)) +
             scenario("ONLY2", "", {23600}, {2}, "").replace(17, 4, i32(0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(back);
        ss->currentResultSet = c.isCurrent ? &current : nullptr;
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        ASSERT_EQ(step([&] { TwvReadWriteObject(state.get(), 27, 8); }), -1) << ::testing::PrintToString(notes());
        TwvCloseCubeDesc(state.get(), 1, 1);
        EXPECT_EQ(item(back, "Results"), i32(2) + stored.substr(4) + c.nowSet);
    }
    ss->currentResultSet = nullptr;
    ss->resultSets->next = nullptr;
    state->outputOptions.resultSetHorizons = nullptr;
    state->outputOptions.resultSetHorizonCount = 0;
    state->stmtTexts.cubeName = const_cast<char*>(cubePath.c_str());
}

}  // namespace
