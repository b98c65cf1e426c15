/*
** Tests of the scenario results table SCENDATA: which output variables it
** reports and under which names, one row per state of every evaluated
** scenario (an inactive one only moving the state numbers on), the base
** case and profit or loss of each row with their missing-value rules, and
** the runs that close the table before any row.
*/
#include <cmath>
#include <cstring>

#include "client/front/twvparse.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/tabletest.h"

namespace {

double specialS() {
    const uint64_t bits = 0xFFFFEB0000000000ull;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

class ScenDataTest : public TablesTest {
protected:
    std::vector<std::vector<double>> values;
    std::vector<double*> valueRefs;
    ScenarioBaseline baselines[3]{};
    Scenario scenarios[3]{};
    int32_t numbers[3][2] = {{1, 2}, {0, 0}, {0, 0}};
    double dates[3][2] = {{23800, 23900}, {0, 0}, {0, 0}};

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"Desk", 4, "Trading desk"}}, {0});
        state->options.baseDate = 23742;
        state->options.evalDate = std::nan("");
        /* UP with two horizons, OFF inactive, DOWN with one */
        const char* names[3] = {"UP", "OFF", "DOWN"};
        const int32_t horizons[3] = {2, 1, 1};
        ScenarioState* ss = TwvScenState(state.get());
        for (int i = 0; i < 3; ++i) {
            ScenarioBaseline& b = baselines[i];
            b.horizonCount = horizons[i];
            b.horizonNumbers = numbers[i];
            b.horizonDates = dates[i];
            Scenario& s = scenarios[i];
            std::strcpy(s.name, names[i]);
            std::strcpy(s.version, i == 0 ? "V2" : "");
            s.baseline = &b;
            s.active = i == 1 ? 0 : 1;
            s.next = i < 2 ? &scenarios[i + 1] : nullptr;
        }
        ss->scenarios = &scenarios[0];
    }
    void TearDown() override {
        if (state->queryLoop != nullptr) {
            state->queryLoop->values = nullptr;
            state->queryLoop->valueCount = 0;
        }
        state->scenState->scenarios = nullptr;
        TablesTest::TearDown();
    }
    /* Each variable's four states (UP 1, UP 2, OFF, DOWN) and its base case after them. */
    void crossing(const std::vector<std::vector<double>>& v) {
        values = v;
        valueRefs.clear();
        for (std::vector<double>& x : values) valueRefs.push_back(x.data());
        TwvQueryLoopState& q = *twvQueryLoopState(state.get());
        q.values = valueRefs.data();
        q.valueCount = static_cast<int32_t>(values.size());
        q.valueLength = 5;
        q.nInst = 7;
    }
    void write(const char* desk, double missing = 0) {
        std::memcpy(twvClassValueText(state.get()), desk, 4);
        OSTREL_VALUEROW row{};
        row.header.instCount = 7;
        row.header.missingCount = missing;
        int32_t unterminated = 0;
        TwvScenDS(state.get(), &row, 0, &unterminated);
    }
};

TEST_F(ScenDataTest, ColumnsAndOneRowPerStateOfEachEvaluatedScenario) {
    const double m = twvQueryMissing();
    setOutVars({{"VALUE", 0x8003u}, {"PL", 0x8005u}, {"HOLDADJ", 0x8008u}, {"DURATION", 0x800Au}, {"UNPRICED", 0x000Au}});
    /* VALUE: DOWN's state without a price (.S) writes nothing; DURATION: UP 2 missing, and no base case */
    crossing({{110, 120, 999, specialS(), 100}, {1, 2, 3, 4, 5}, {0.5, m, 0, 0, 0}, {7, m, 0, 9, m}, {1, 1, 1, 1, 1}});
    openSlot(TWV_OUT_SCENDATA, "sd");
    write("FX  ", 1);
    closeSlot(TWV_OUT_SCENDATA);
    const TableDump d = dumpWork("sd");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"Desk", "NInst", "NMissing", "ResultNumber", "ResultName",
                                                   "ResultVersion", "AnalysisNumber", "OutputVariable",
                                                   "OutputVariableLabel", "Horizon", "EvalDate", "Value",
                                                   "BaseCaseValue", "HoldingAdjustment", "PL", "PLPct", "Return"}));
    ASSERT_EQ(d.rows.size(), 5u);
    struct Want {
        const char* var;
        double number, analysis, horizon, value, base, holding, pl;
        const char* name;
    };
    const Want want[] = {
        {"P/L", 1, 1, 1, 110, 100, 0.5, 10.5, " 1. UP: P/L"},
        {"P/L", 2, 1, 2, 120, 100, m, 20, " 1. UP: P/L"},
        {"DURATION", 1, 1, 1, 7, 0, 0, 7, " 1. UP: DURATION"},
        {"DURATION", 2, 1, 2, m, 0, 0, m, " 1. UP: DURATION"},
        {"DURATION", 4, 3, m, 9, 0, 0, 9, " 3. DOWN: DURATION"},
    };
    auto same = [](double got, double x) { return std::isnan(x) ? std::isnan(got) : got == x; };
    for (size_t r = 0; r < 5; ++r) {
        const Want& w = want[r];
        SCOPED_TRACE(r);
        EXPECT_EQ(d.text(r, "OutputVariable").substr(0, std::strlen(w.var)), w.var);
        EXPECT_EQ(d.text(r, "ResultName").substr(0, std::strlen(w.name) + 1), std::string(w.name) + " ");
        EXPECT_EQ(d.number(r, "ResultNumber"), w.number);
        EXPECT_EQ(d.number(r, "AnalysisNumber"), w.analysis);
        EXPECT_TRUE(same(d.number(r, "Horizon"), w.horizon)) << d.number(r, "Horizon");
        EXPECT_TRUE(same(d.number(r, "Value"), w.value));
        EXPECT_TRUE(same(d.number(r, "BaseCaseValue"), w.base));
        EXPECT_TRUE(same(d.number(r, "HoldingAdjustment"), w.holding));
        EXPECT_TRUE(same(d.number(r, "PL"), w.pl)) << d.number(r, "PL");
        EXPECT_EQ(d.number(r, "NInst"), 7.0);
        EXPECT_EQ(d.number(r, "NMissing"), 1.0);
    }
    /* the horizon dates of UP, the base date for DOWN's single undated horizon */
    EXPECT_EQ(d.number(1, "EvalDate"), 23900.0);
    EXPECT_EQ(d.number(4, "EvalDate"), 23742.0);
    EXPECT_EQ(d.text(0, "ResultVersion").substr(0, 3), "V2 ");
    /* percentage and return against the base case; a base case of 0 gives neither */
    EXPECT_DOUBLE_EQ(d.number(0, "PLPct"), 10.5);
    EXPECT_DOUBLE_EQ(d.number(0, "Return"), 0.105);
    EXPECT_EQ(d.bits(2, "PLPct"), kMissingBits);
    EXPECT_EQ(d.bits(3, "Return"), kMissingBits);
}

TEST_F(ScenDataTest, ExposuresAndTheBaseCaseThatMayBeMissing) {
    const double m = twvQueryMissing();
    /* with _ADJEXPOSURE_ the plain exposure is not reported; a variable marked 0x1000 keeps its missing base case */
    setOutVars({{"EXPOSURE", 0x8006u}, {"_ADJEXPOSURE_", 0x8010u}, {"COLLATERALVALUE", 0x8009u}, {"RISK", 0x900Au}});
    crossing({{1, 1, 1, 1, 1}, {50, 60, 0, 70, 40}, {5, 5, 5, 5, 5}, {3, 4, 0, 5, m}});
    openSlot(TWV_OUT_SCENDATA, "ex");
    write("EQ  ");
    closeSlot(TWV_OUT_SCENDATA);
    const TableDump d = dumpWork("ex");
    ASSERT_EQ(d.rows.size(), 6u);
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.text(r, "OutputVariable").substr(0, 9), "Exposure ");
        EXPECT_EQ(d.number(r, "BaseCaseValue"), 40.0);
        EXPECT_EQ(d.number(r, "PL"), d.number(r, "Value") - 40);
        EXPECT_EQ(d.text(3 + r, "OutputVariable").substr(0, 5), "RISK ");
        EXPECT_EQ(d.bits(3 + r, "BaseCaseValue"), kMissingBits);
        EXPECT_EQ(d.bits(3 + r, "PL"), kMissingBits);
    }
}

/*
** The query's computed columns come after SCENDATA's own: a column with one
** value per crossing on every row, a per-scenario column with the value of
** each row's scenario (the inactive OFF's place passed over), and a
** character column.
*/
TEST_F(ScenDataTest, ComputedColumnsTakeTheCrossingsValuesAndEachScenariosOwn) {
    setOutVars({{"VALUE", 0x8003u}});
    crossing({{110, 120, 999, 90, 100}});
    NameInfo info[3]{};
    uint8_t flags[3] = {0, 0x08, 0};
    const char* names[3] = {"FLAT", "BYSCEN", "TAG"};
    for (int k = 0; k < 3; ++k) std::strcpy(info[k].name, names[k]);
    info[0].kind = info[1].kind = TWV_NAMEINFO_NUMERIC;
    info[2].kind = TWV_NAMEINFO_CHAR;
    info[0].attr[0] = info[1].attr[0] = 8;
    info[2].attr[0] = 3;
    info[1].attr[1] = 8;
    info[2].attr[1] = 16;
    TwvRunItems& it = state->gridClient.items;
    it.computedInfo = info;
    it.computedBytes = flags;
    it.computedCount = 3;
    TwvComputedLayout& c = twvQueryLoopState(state.get())->computed;
    /* received: FLAT, BYSCEN of the three scenarios, TAG */
    double block[5] = {5, 10, 20, 30, 0};
    std::memcpy(&block[4], "ABC     ", 8);
    int32_t received[3] = {0, 8, 32};
    double row[3] = {0, 0, 0};
    c.received = received;
    c.block = reinterpret_cast<uint8_t*>(block);
    c.rowBuffer = reinterpret_cast<uint8_t*>(row);
    c.blockBytes = 40;
    c.rowBytes = c.normalBytes = 24;
    c.stressScenarios = 3;
    TranslateNormalComputedVarsToDSBuf(state.get());
    openSlot(TWV_OUT_SCENDATA, "cc");
    std::memcpy(twvClassValueText(state.get()), "FX  ", 4);
    OSTREL_VALUEROW value{};
    int32_t unterminated = 0;
    TwvScenDS(state.get(), &value, 1, &unterminated);
    closeSlot(TWV_OUT_SCENDATA);
    it.computedInfo = nullptr;
    it.computedBytes = nullptr;
    it.computedCount = 0;
    c.received = nullptr;
    c.block = c.rowBuffer = nullptr;
    const TableDump d = dumpWork("cc");
    const std::vector<std::string> got = d.names();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(got.end() - 4, got.end()),
              (std::vector<std::string>{"Return", "FLAT", "BYSCEN", "TAG"}));
    ASSERT_EQ(d.rows.size(), 3u);
    const double byScen[3] = {10, 10, 30};   /* UP's two horizons, then DOWN */
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.number(r, "FLAT"), 5.0);
        EXPECT_EQ(d.number(r, "BYSCEN"), byScen[r]);
        EXPECT_EQ(d.text(r, "TAG"), "ABC");
    }
}

TEST_F(ScenDataTest, APortfolioQueryRunClosesTheTableWithItsMessage) {
    setOutVars({{"VALUE", 0x8003u}});
    crossing({{1, 2, 3, 4, 5}});
    state->taskKind = TWV_TASK_PORTQUERY;
    qovt::clearHostRecords();
    openSlot(TWV_OUT_SCENDATA, "never");
    write("FX  ");
    EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_SCENDATA), nullptr);
    EXPECT_TRUE(printed(448, "SCENDATA"));
    write("FX  ");
    EXPECT_TRUE(dumpWork("never").rows.empty());
}

}  // namespace
