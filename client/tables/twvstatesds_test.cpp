/*
** Tests of the simulated states tables SIMSTATE and STATES against a
** scripted General: the columns of both (a variable's lags spread into
** STATES only, SIMSTATE holding the run's market variables), the base case
** in STATES alone, state numbers and simulation times from the
** replications, every value bit for bit; streams the tables cannot take
** are read to their end and the channel stays in step.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/tables/tabletest.h"

namespace {

constexpr int32_t kInStep = 4711; /* the word every script ends with */
constexpr int32_t kRow = 56;      /* replication, date, X and its two lags, Y, Z */

class StatesTest : public TablesTest {
  protected:
    NameInfo vars[7]{};
    std::vector<int32_t> horizons{1, 2, 3};
    std::vector<double> dates{30, 60, 90};

    void SetUp() override {
        TablesTest::SetUp();
        /* the two head entries, X with two lags, Y, Z, then a text that ends the list, and W after it */
        const char* names[7] = {"SimulationReplication", "_date_", "X", "Y", "Z", "RATING", "W"};
        const int32_t sizes[7] = {8, 8, 8, 8, 8, 16, 8};
        const int32_t lags[7] = {0, 0, 2, 0, 0, 0, 0};
        for (int i = 0; i < 7; ++i) setVar(i, names[i], sizes[i], lags[i]);
        state->gridClient.market.vars = vars;
        state->options.marketVarCount = 7;
        state->gridClient.market.numMarketVars = 2; /* SIMSTATE: X and Y */
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        std::memcpy(state->analysisItem.name, "MC", 2);
        setTimes(true);
    }
    void TearDown() override {
        state->gridClient.market.vars = nullptr;
        state->queryResults.horizons = RgrdHorizons{};
        TablesTest::TearDown();
    }
    void setVar(int i, const char* name, int32_t size, int32_t lag) {
        vars[i] = NameInfo{};
        std::memcpy(vars[i].name, name, std::strlen(name));
        vars[i].kind = 1;
        vars[i].attr[0] = size;
        vars[i].attr[4] = lag;
    }
    void setTimes(bool on) {
        RgrdHorizons& h = state->queryResults.horizons;
        h.count = on ? 3 : 0;
        h.values = on ? horizons.data() : nullptr;
        h.dates = on ? dates.data() : nullptr;
    }
    /* Row k: replication r, date 23800 + k, then 100 k + 1 ... (as many values as the row holds). */
    static std::string row(int32_t k, double r, int32_t bytes = kRow) {
        std::vector<double> v(static_cast<size_t>(bytes / 8));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = i == 0 ? r : i == 1 ? 23800.0 + k : 100.0 * k + static_cast<double>(i) - 1;
        return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 8);
    }
    static std::string block(const std::string& bytes) {
        return "write i32 " + std::to_string(bytes.size()) + "\nwrite bytes " + std::to_string(bytes.size()) + " " +
               hexOf(bytes) + "\n";
    }
    /* 8804, the base case (none when base is false), a block per replication, the terminator, the word in step. */
    static std::string stream(const std::vector<double>& replications, bool base = true) {
        std::string s = "write i32 8804\n";
        s += base ? block(row(0, 0)) : "write i32 0\n";
        for (size_t k = 0; k < replications.size(); ++k) s += block(row(static_cast<int32_t>(k) + 1, replications[k]));
        return s + "write i32 0\nwrite i32 " + std::to_string(kInStep) + "\n";
    }
    int32_t nextWord() {
        int32_t v = 0;
        EXPECT_EQ(state->gridChannel->read(state->gridChannel, &v, 4, intmap), QOV_OK);
        return v;
    }
    /* Run the reader on script with the tables opened; its result, the channel checked in step. */
    int32_t read(const std::string& script, const char* simState, const char* states) {
        start(script);
        if (simState != nullptr) openSlot(TWV_OUT_SIMSTATE, simState);
        if (states != nullptr) openSlot(TWV_OUT_STATES, states);
        qovt::clearHostRecords();
        const int32_t rc = TwvStatesDS(state.get());
        EXPECT_EQ(nextWord(), kInStep) << "the channel is in step";
        expectPlayed(finish());
        return rc;
    }
};

const char* const kFixed =
    "StateNumber|State number|1|8|F|8|0|1\n"
    "AnalysisNumber|Analysis number|1|8|F|8|0|1\n"
    "AnalysisName|Analysis name|2|32||-1|-1|0\n"
    "SimulationTime|Simulation time|1|8|F|5|0|1\n"
    "SimulationReplication|Replication|1|8||-1|-1|0\n"
    "_date_|Date|1|8|NLDATE|20|-1|1\n";

TEST_F(StatesTest, SimStateHasTheMarketVariablesAndStatesTheBaseCaseAndEveryLag) {
    EXPECT_EQ(read(stream({1, 1, 1, 2}), "sims", "sts"), 0);
    const TableDump sim = dumpWork("sims"), all = dumpWork("sts");
    EXPECT_EQ(describe(sim), std::string(kFixed) + "X||1|8|NLNUM|12|5|0\nY||1|8|NLNUM|12|5|0\n");
    EXPECT_EQ(describe(all), std::string(kFixed) +
                                 "X_1||1|8|NLNUM|12|5|0\nX_2||1|8|NLNUM|12|5|0\nX_3||1|8|NLNUM|12|5|0\n"
                                 "Y||1|8|NLNUM|12|5|0\nZ||1|8|NLNUM|12|5|0\n");
    ASSERT_EQ(sim.rows.size(), 4u);
    ASSERT_EQ(all.rows.size(), 5u);
    /* the base case, STATES only */
    EXPECT_EQ(all.number(0, "StateNumber"), 0);
    EXPECT_EQ(all.text(0, "AnalysisName"), "BASECASE" + std::string(24, ' '));
    for (const char* c : {"AnalysisNumber", "SimulationTime", "SimulationReplication"})
        EXPECT_EQ(all.bits(0, c), kMissingBits) << c;
    EXPECT_EQ(all.number(0, "X_1"), 1);
    /* replications 1, 1, 1, 2 at three times: states 1 to 4 at times 1, 2, 3, 1 */
    const double times[4] = {1, 2, 3, 1}, reps[4] = {1, 1, 1, 2};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        for (const TableDump* d : {&sim, &all}) {
            const size_t r = d == &sim ? k : k + 1;
            EXPECT_EQ(d->number(r, "StateNumber"), static_cast<double>(k) + 1);
            EXPECT_EQ(d->number(r, "AnalysisNumber"), 1);
            EXPECT_EQ(d->text(r, "AnalysisName"), "MC" + std::string(30, ' '));
            EXPECT_EQ(d->number(r, "SimulationTime"), times[k]);
            EXPECT_EQ(d->number(r, "SimulationReplication"), reps[k]);
            EXPECT_EQ(d->number(r, "_date_"), 23801.0 + static_cast<double>(k));
        }
        /* the row's values: X and its lags at 16, Y after them at 40, Z at 48; SIMSTATE passes X's lags over */
        const double base = 100.0 * static_cast<double>(k + 1);
        const std::string raw = row(static_cast<int32_t>(k) + 1, reps[k]);
        EXPECT_EQ(all.rows[k + 1].substr(static_cast<size_t>(all.columns[6].offset), 40), raw.substr(16, 40));
        EXPECT_EQ(sim.number(k, "X"), base + 1);
        EXPECT_EQ(sim.number(k, "Y"), base + 4);
    }
}

TEST_F(StatesTest, TheReplicationOfARowGivesItsStateNumber) {
    setTimes(false);
    const double m = bitsAsDouble(kMissingBits);
    struct Case {
        double replication, state;
    };
    /* truncated toward zero; missing and values outside the int32 range give 0 */
    const Case cases[] = {{7, 7},
                          {2.9, 2},
                          {-0.5, 0},
                          {-3.7, -3},
                          {m, 0},
                          {2147483647.0, 0},
                          {-2147483648.0, 0},
                          {1e300, 0},
                          {2147483646.0, 2147483646.0}};
    std::vector<double> reps;
    for (const Case& c : cases) reps.push_back(c.replication);
    EXPECT_EQ(read(stream(reps), "simr", nullptr), 0);
    const TableDump d = dumpWork("simr");
    EXPECT_EQ(d.column("SimulationTime"), -1) << "no simulation times";
    ASSERT_EQ(d.rows.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(d.number(k, "StateNumber"), cases[k].state) << k;
}

TEST_F(StatesTest, StreamsTheTablesCannotTakeAreReadToTheirEnd) {
    const std::string head = "write i32 8804\n" + block(row(0, 0));
    const std::string tail = "write i32 0\nwrite i32 " + std::to_string(kInStep) + "\n";
    struct Case {
        const char* what;
        std::string script;
        bool open;
        int32_t result;
        size_t simRows, stateRows;
        int32_t message; /* 975 message and its arguments, or 0 */
        const char* args;
    };
    const Case cases[] = {
        {"neither table open", stream({1, 2, 3}), false, 0, 0, 0, 0, nullptr},
        {"no base case", stream({1, 2}, false), true, 0, 2, 2, 0, nullptr},
        {"no states", stream({}), true, 0, 0, 1, 0, nullptr},
        {"a block of another length", head + block(row(1, 1)) + block(row(2, 1, kRow + 8)) + block(row(3, 1)) + tail,
         true, 1, 1, 2, 5210, "64 56"},
        {"blocks shorter than the columns", "write i32 8804\n" + block(row(0, 0, 48)) + block(row(1, 1, 48)) + tail,
         true, 1, 0, 0, 5210, "48 56"},
        {"a longer block, every one alike", "write i32 8804\n" + block(row(0, 0, 72)) + block(row(1, 1, 72)) + tail,
         true, 0, 1, 2, 0, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sim = "sx" + std::to_string(n), all = "ax" + std::to_string(n++);
        EXPECT_EQ(read(c.script, c.open ? sim.c_str() : nullptr, c.open ? all.c_str() : nullptr), c.result);
        if (c.message != 0) {
            EXPECT_TRUE(printed(c.message, c.args));
        }
        /* the tables are closed by the reader, with what came before the fault */
        EXPECT_EQ(state->openOutputTables[TWV_OUT_SIMSTATE], nullptr);
        EXPECT_EQ(state->openOutputTables[TWV_OUT_STATES], nullptr);
        if (!c.open) continue;
        EXPECT_EQ(dumpWork(sim.c_str()).rows.size(), c.simRows);
        EXPECT_EQ(dumpWork(all.c_str()).rows.size(), c.stateRows);
    }
}

TEST_F(StatesTest, ARefusedDeclarationClosesThatTableOnly) {
    /* STATES an existing table opened for update, which keeps its own columns: the host refuses others */
    writeWorkTable("stup", {{"Other", 0}}, {});
    start(stream({1, 2}));
    openSlot(TWV_OUT_SIMSTATE, "simok");
    state->openOutputTables[TWV_OUT_STATES] = openWork("stup", XO_MODE_UPDATE);
    ASSERT_NE(state->openOutputTables[TWV_OUT_STATES], nullptr);
    qovt::clearHostRecords();
    EXPECT_EQ(TwvStatesDS(state.get()), 0);
    EXPECT_EQ(nextWord(), kInStep) << "the channel is in step";
    expectPlayed(finish());
    EXPECT_TRUE(printed(3052, "STATES"));
    EXPECT_EQ(state->openOutputTables[TWV_OUT_STATES], nullptr);
    EXPECT_EQ(dumpWork("simok").rows.size(), 2u);
    EXPECT_EQ(dumpWork("stup").names(), std::vector<std::string>{"Other"});
    EXPECT_EQ(dumpWork("stup").rows.size(), 0u);
}

TEST_F(StatesTest, AnotherWordOrALengthThatCannotBeReadPastEndsTheRun) {
    struct Case {
        const char* what;
        std::string script;
        int32_t code, message;
    };
    const Case cases[] = {
        {"not announced", "write i32 8806\n", 3000, 161},
        {"a negative length", "write i32 8804\n" + block(row(0, 0)) + "write i32 -8\n", 1012, 5211},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.script);
        openSlot(TWV_OUT_STATES, "neg");
        qovt::clearHostRecords();
        EXPECT_EQ(qovt::runAsStep([&] { TwvStatesDS(state.get()); }), c.code);
        EXPECT_EQ(qovt::hostMessageNumbers(975).back(), c.message);
        expectPlayed(finish());
        closeSlot(TWV_OUT_STATES);
    }
}

}  // namespace
