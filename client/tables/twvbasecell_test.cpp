/*
** Tests of the base-cell table BASECELL: its columns and sort keys, the
** base row and the state rows of a crossing, the instrument numbering as
** the identifier changes, the later simulation times, the .S missing
** value of a state without a price, and runs without market states.
*/
#include <cstring>

#include "client/front/twvparse.h"
#include "client/query/twvqloopstate.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/tabletest.h"

namespace {

class BaseCellTest : public TablesTest {
  protected:
    std::vector<std::vector<double>> values;
    std::vector<double*> valueRefs;
    std::vector<int32_t> horizonValues{1, 5};

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"InstID", 4, "Instrument"}}, {0});
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        std::memcpy(state->analysisItem.name, "MC", 2);
        state->options.baseDate = 23741.5;
        state->priceSetup.positionCount = 3;
        setOutVars({{"VALUE", 0x8003u},
                    {"PL", 0x8005u},
                    {"COLLATERALVALUE", 0x8009u},
                    {"HOLD", 0x8001u},
                    {"DURATION", 0x000Au},
                    {"SKIPPED", 0x2000Au}});
        states(2);
    }
    void TearDown() override {
        if (state->queryLoop != nullptr) {
            state->queryLoop->values = nullptr;
            state->queryLoop->valueCount = 0;
        }
        TablesTest::TearDown();
    }
    /* S states: variable k's value in state i is 100 k + i + 1, its base value 100 k + 0.5 after them. */
    void states(int32_t s) {
        const auto m = static_cast<size_t>(state->outVars.outVarCount);
        values.assign(m, std::vector<double>(static_cast<size_t>(s) + 1));
        valueRefs.clear();
        for (size_t k = 0; k < m; ++k) {
            for (int32_t i = 0; i < s; ++i) values[k][i] = 100.0 * k + i + 1;
            values[k][s] = 100.0 * k + 0.5;
            valueRefs.push_back(values[k].data());
        }
        TwvQueryLoopState& q = *twvQueryLoopState(state.get());
        q.values = valueRefs.data();
        q.valueCount = static_cast<int32_t>(m);
        q.valueLength = s + 1;
    }
    void write(const char* id, int32_t time = 1, double missing = 0) {
        std::memcpy(twvClassValueText(state.get()), id, 4);
        TwvQueryLoopState& q = *state->queryLoop;
        q.context.simTime = time;
        q.context.rowDate = 23800.0 + time;
        OSTREL_VALUEROW row{};
        row.header.horizon = time - 1;
        row.header.instCount = 1;
        row.header.missingCount = missing;
        TwvBaseCellsDS(state.get(), &row, nullptr);
    }
};

TEST_F(BaseCellTest, ColumnsSortKeysAndTheRowsOfACrossing) {
    state->queryResults.horizons.values = horizonValues.data();
    state->queryResults.horizons.count = 2;
    openSlot(TWV_OUT_BASECELL, "bc");
    write("B01 ");
    const TwvTableWork& w = *twvTableWork(state.get());
    EXPECT_EQ(std::vector<int32_t>(w.sortKeys, w.sortKeys + w.sortCount), (std::vector<int32_t>{1, 3}));
    closeSlot(TWV_OUT_BASECELL);
    const TableDump d = dumpWork("bc");
    const char* kGolden =
        "InstNumber|Instrument number|1|8||-1|-1|0\n"
        "InstID|Instrument identifier|2|4||-1|-1|0\n"
        "StateNumber|State number|1|8|F|8|0|1\n"
        "AnalysisNumber|Analysis number|1|8|F|8|0|1\n"
        "AnalysisName|Analysis name|2|32||-1|-1|0\n"
        "SimulationTime|Simulation time|1|8|F|5|0|1\n"
        "SimulationReplication|Replication|1|8||-1|-1|0\n"
        "_date_|Date|1|8|NLDATE|-1|-1|0\n"
        "Value|Value|1|8|NLNUM|16|2|0\n"
        "PL|Profit/loss|1|8|NLNUM|16|2|0\n"
        "Collateral|Collateral value|1|8|NLNUM|16|2|0\n"
        "DURATION||1|8|NLNUM|16|2|0\n";
    EXPECT_EQ(describe(d), kGolden);
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(d.number(0, "StateNumber"), 0.0);
    EXPECT_EQ(d.text(0, "AnalysisName"), "BASECASE" + std::string(24, ' '));
    EXPECT_EQ(d.bits(0, "AnalysisNumber"), kMissingBits);
    EXPECT_EQ(d.bits(0, "SimulationTime"), kMissingBits);
    EXPECT_EQ(d.bits(0, "SimulationReplication"), kMissingBits);
    EXPECT_EQ(d.number(0, "_date_"), 23741.0);
    EXPECT_EQ(d.number(0, "Value"), 0.5);
    EXPECT_EQ(d.number(0, "DURATION"), 400.5) << "base values of every variable";
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.number(i, "InstNumber"), 1.0);
        EXPECT_EQ(d.text(i, "AnalysisName"), "MC" + std::string(30, ' '));
        EXPECT_EQ(d.number(i, "AnalysisNumber"), 1.0);
        EXPECT_EQ(d.number(i, "SimulationReplication"), static_cast<double>(i));
        /* state i of T = 2 simulation times at time 1 */
        EXPECT_EQ(d.number(i, "StateNumber"), (i - 1) * 2 + 1.0);
        EXPECT_EQ(d.number(i, "_date_"), 23801.0);
        EXPECT_EQ(d.number(i, "PL"), 100.0 + i);
        EXPECT_EQ(d.bits(i, "DURATION"), kMissingBits) << "a variable without state values";
    }
}

/*
** A comparison's row of a cube with fewer states than the buffers hold (a
** cube of 2 states beside one of 4): only its own states are written, and
** its base value is the one after them.
*/
TEST_F(BaseCellTest, ARowOfACubeWithFewerStatesWritesItsOwnStatesAndBaseValue) {
    states(4);
    for (size_t k = 0; k < values.size(); ++k) values[k][2] = 100.0 * k + 0.25;
    state->queryLoop->rowValues = 3;
    openSlot(TWV_OUT_BASECELL, "own");
    write("B01 ");
    closeSlot(TWV_OUT_BASECELL);
    const TableDump d = dumpWork("own");
    ASSERT_EQ(d.rows.size(), 3u) << "the base row and the row's two states";
    EXPECT_EQ(d.number(0, "Value"), 0.25);
    EXPECT_EQ(d.number(0, "DURATION"), 400.25);
    EXPECT_EQ(d.number(2, "StateNumber"), 2.0);
    EXPECT_EQ(d.number(2, "PL"), 102.0);
}

TEST_F(BaseCellTest, InstrumentNumbersLaterTimesAndStatesWithoutAPrice) {
    state->queryResults.horizons.values = horizonValues.data();
    state->queryResults.horizons.count = 2;
    openSlot(TWV_OUT_BASECELL, "num");
    write("B01 ");
    write("B01 ", 2); /* the same instrument at time 2: no base row, states 2 and 4 */
    write("B02 ");
    write("B03 ");
    values[0][1] = bitsAsDouble(kSpecialSBits); /* B04's second state has no price */
    values[1][0] = bitsAsDouble(kMissingBits);  /* its first state a missing PL, which is written */
    write("B04 ");                              /* after the run's last position the numbers start again */
    closeSlot(TWV_OUT_BASECELL);
    const TableDump d = dumpWork("num");
    std::vector<std::pair<double, double>> got;
    for (size_t r = 0; r < d.rows.size(); ++r) got.emplace_back(d.number(r, "InstNumber"), d.number(r, "StateNumber"));
    const std::vector<std::pair<double, double>> want = {{1, 0}, {1, 1}, {1, 3}, {1, 2}, {1, 4}, {2, 0}, {2, 1},
                                                         {2, 3}, {3, 0}, {3, 1}, {3, 3}, {1, 0}, {1, 1}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(d.text(12, "InstID"), "B04 ");
    EXPECT_EQ(d.bits(12, "PL"), kMissingBits);
}

TEST_F(BaseCellTest, WithoutMarketStatesOnlyBaseRowsAndAnAllMissingCrossingNone) {
    openSlot(TWV_OUT_BASECELL, "nomkt");
    state->options.runFlags = 0x800;
    write("B01 ");
    state->options.runFlags = 0;
    write("B02 ", 1, 1); /* every instrument of the crossing missing */
    write("B03 ");
    closeSlot(TWV_OUT_BASECELL);
    const TableDump d = dumpWork("nomkt");
    ASSERT_EQ(d.rows.size(), 4u);
    EXPECT_EQ(d.text(0, "InstID"), "B01 ");
    EXPECT_EQ(d.number(0, "StateNumber"), 0.0);
    EXPECT_EQ(d.text(1, "InstID"), "B03 ");
    EXPECT_EQ(d.number(1, "InstNumber"), 3.0) << "the missing crossing still numbers its instrument";
    EXPECT_EQ(d.column("SimulationTime"), -1) << "no simulation times";
    EXPECT_EQ(d.number(2, "StateNumber"), 1.0);
    EXPECT_EQ(d.number(3, "StateNumber"), 2.0);
}

/*
** In a STRESS run the states are the scenarios' horizons in list order:
** each state row names its scenario and takes its number (a scenario
** without horizons still counts), its horizon's date and StateNumber i + 1,
** without a replication; a state without a price is left out and the
** walk goes on past it.
*/
TEST_F(BaseCellTest, AStressRunsStateRowsNameTheirScenarioAndItsHorizonsDate) {
    state->taskKind = TWV_TASK_STRESS;
    states(4);
    double upDates[2] = {23800, 23830}, downDates[2] = {23900, 0};
    int32_t numbers[2] = {1, 2};
    ScenarioBaseline up{}, none{}, down{};
    up.horizonCount = 2;
    up.horizonNumbers = numbers;
    up.horizonDates = upDates;
    none.horizonCount = 0;
    down.horizonCount = 2;
    down.horizonNumbers = numbers;
    down.horizonDates = downDates;
    Scenario scenarios[3] = {};
    const char* names[3] = {"UP", "EMPTY", "DOWN"};
    ScenarioBaseline* grids[3] = {&up, &none, &down};
    for (int32_t k = 0; k < 3; ++k) {
        std::strcpy(scenarios[k].name, names[k]);
        scenarios[k].baseline = grids[k];
        scenarios[k].active = 1;
        scenarios[k].next = k < 2 ? &scenarios[k + 1] : nullptr;
    }
    ScenarioState* ss = TwvScenState(state.get());
    ss->scenarios = scenarios;
    values[0][2] = bitsAsDouble(kSpecialSBits); /* DOWN's first horizon has no price */
    openSlot(TWV_OUT_BASECELL, "stress");
    write("B01 ");
    closeSlot(TWV_OUT_BASECELL);
    ss->scenarios = nullptr;
    const TableDump d = dumpWork("stress");
    struct Row {
        double stateNumber, analysis;
        std::string name;
        double date;
    };
    const std::vector<Row> want = {
        {0, 0, "BASECASE", 23741}, {1, 1, "UP", 23800}, {2, 1, "UP", 23830}, {4, 3, "DOWN", 0}};
    ASSERT_EQ(d.rows.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.number(r, "StateNumber"), want[r].stateNumber);
        EXPECT_EQ(d.text(r, "AnalysisName"), want[r].name + std::string(32 - want[r].name.size(), ' '));
        if (r == 0) continue;
        EXPECT_EQ(d.number(r, "AnalysisNumber"), want[r].analysis);
        EXPECT_EQ(d.number(r, "_date_"), want[r].date);
        EXPECT_EQ(d.bits(r, "SimulationReplication"), kMissingBits);
        EXPECT_EQ(d.number(r, "Value"), want[r].stateNumber) << "the state's own values";
    }
}

}  // namespace
