/*
** Tests of the scenario states table SCENSTATES against a scripted
** General: the base case and one row per scenario and horizon with their
** numbers, names, horizons and dates, a column per market value (an array
** entry giving one per element, the list ending before the first wide
** entry), each state's values bit for bit; a state count other than the
** scenarios', and a closed table, take every state off the channel.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "client/scenario/twvscenario.h"
#include "client/tables/tabletest.h"

namespace {

// It is read back right after the table call, so state bytes left over or read too far would show
// up as a different word.
constexpr int32_t kInStep = 4711;   /* the word every script ends with */

class ScenStatesTest : public TablesTest {
protected:
    // The state holds plain pointers into this array and the scenario arrays below, so they are
    // members and live as long as the test.
    NameInfo vars[6]{};
    ScenarioBaseline baselines[2]{};
    Scenario scenarios[2]{};
    int32_t numbers[2][3] = {{1, 2, 3}, {0, 0, 0}};
    // The 0 in UP's second horizon stands for no date, so that row has to fall back to the run's
    // base date.
    double dates[2][3] = {{23800, 0, 23900}, {23750, 23760, 23770}};

    void SetUp() override {
        TablesTest::SetUp();
        // The base case row and UP's undated second horizon both show this date.
        state->options.baseDate = 23742;
        /* the two fixed entries, a rate, a curve of three elements, a second rate, then a text */
        const char* names[6] = {"SimulationReplication", "_date_", "EUR_Z3M", "CURVE", "USD_Z3M", "RATING"};
        // The 16 exceeds the 8-byte limit, so the column list stops before RATING and only entries
        // 2 to 4 are shown.
        const int32_t lengths[6] = {8, 8, 8, 8, 8, 16};
        // An element field of 2 stands for three values. The columns are therefore 1 + 3 + 1 = 5,
        // and a state vector needs at least 16 + 8 * 5 = 56 bytes.
        const int32_t elements[6] = {0, 0, 0, 2, 0, 0};
        for (int i = 0; i < 6; ++i) {
            std::memcpy(vars[i].name, names[i], std::strlen(names[i]));
            vars[i].kind = 1;
            vars[i].attr[0] = lengths[i];
            vars[i].attr[4] = elements[i];
        }
        state->gridClient.market.vars = vars;
        state->options.marketVarCount = 6;
        /* UP with three numbered horizons, FLAT with three unnumbered ones */
        ScenarioState* ss = TwvScenState(state.get());
        const char* scen[2] = {"UP", "FLAT"};
        for (int i = 0; i < 2; ++i) {
            baselines[i].horizonCount = 3;
            // With no number list, FLAT's Horizon values must come out missing, while UP's are 1,
            // 2 and 3.
            baselines[i].horizonNumbers = i == 0 ? numbers[0] : nullptr;
            baselines[i].horizonDates = dates[i];
            std::strcpy(scenarios[i].name, scen[i]);
            scenarios[i].baseline = &baselines[i];
            scenarios[i].next = i == 0 ? &scenarios[1] : nullptr;
        }
        ss->scenarios = &scenarios[0];
        ss->startStressStates = 2;
        // The table expects 8 - 2 = 6 stress states plus the base case, so 7 in all, which matches
        // two scenarios of three horizons each.
        ss->stressStateCount = 8;
    }
    void TearDown() override {
        // The scenarios and variables belong to the fixture, so they are unlinked before the base
        // class tears the state down.
        state->scenState->scenarios = nullptr;
        state->gridClient.market.vars = nullptr;
        TablesTest::TearDown();
    }
    /* State k's vector: two leading values, then 100 k + 1 ... 100 k + 5 (the last state's first value missing). */
    static std::string vector(int32_t k, bool lastMissing) {
        // Seven doubles make 56 bytes. The two leading -1 values fill the 16 bytes the table
        // skips, so a wrong offset would show as -1 in a column. State 3 carries 301 to 305.
        std::string v;
        for (int32_t i = 0; i < 7; ++i) {
            double x = i < 2 ? -1.0 : 100.0 * k + (i - 1);
            if (lastMissing && i == 2) x = bitsAsDouble(kMissingBits);
            v.append(reinterpret_cast<const char*>(&x), 8);
        }
        return v;
    }
    // Follows the order in which TwvScenStatesDS reads: the vector length, the state count, then
    // the vectors. A length of 0 ends the script there, because the table then returns without
    // reading a count. A length below 56 cuts each vector, so 48 drops the fifth value.
    static std::string states(int32_t L, int32_t N, int32_t vectors) {
        std::string s = "write i32 " + std::to_string(L) + "\n";
        if (L == 0) return s;
        s += "write i32 " + std::to_string(N) + "\n";
        for (int32_t k = 0; k < vectors; ++k) s += "write bytes " + std::to_string(L) + " " + hexOf(vector(k, k == vectors - 1).substr(0, static_cast<size_t>(L))) + "\n";
        return s;
    }
    // Reads through the same channel the table used, so it sees whatever follows the last byte
    // taken.
    int32_t nextWord() {
        int32_t v = 0;
        EXPECT_EQ(state->gridChannel->read(state->gridChannel, &v, 4, intmap), QOV_OK);
        return v;
    }
};

TEST_F(ScenStatesTest, TheBaseCaseThenEveryHorizonOfEveryScenarioWithTheirMarketValues) {
    start(states(56, 7, 7) + "write i32 " + std::to_string(kInStep) + "\n");
    openSlot(TWV_OUT_SCENSTATES, "ss");
    EXPECT_EQ(TwvScenStatesDS(state.get()), QOV_OK);
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    const TableDump d = dumpWork("ss");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"StateNumber", "AnalysisNumber", "AnalysisName", "AnalysisPart",
                                                   "Horizon", "_date_", "EUR_Z3M", "CURVE_1", "CURVE_2", "CURVE_3",
                                                   "USD_Z3M"}));
    // No variable here brings a format of its own, so the value columns show the default one.
    EXPECT_EQ(d.columns[d.column("EUR_Z3M")].format, "NLNUM");
    EXPECT_EQ(d.columns[d.column("EUR_Z3M")].width, 12);
    ASSERT_EQ(d.rows.size(), 7u);
    const double m = twvQueryMissing();
    struct Want {
        double analysis, horizon, date;
        const char* name;
    };
    // The analysis number counts scenarios from 1, and the base case has neither an analysis
    // number nor a horizon.
    const Want want[7] = {{m, m, 23742, "BASECASE"}, {1, 1, 23800, "UP"},   {1, 2, 23742, "UP"},  {1, 3, 23900, "UP"},
                          {2, m, 23750, "FLAT"},     {2, m, 23760, "FLAT"}, {2, m, 23770, "FLAT"}};
    // A missing value is a NaN and never equals itself, so it needs its own test.
    auto same = [](double got, double x) { return std::isnan(x) ? std::isnan(got) : got == x; };
    for (size_t r = 0; r < 7; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.number(r, "StateNumber"), static_cast<double>(r));
        EXPECT_TRUE(same(d.number(r, "AnalysisNumber"), want[r].analysis));
        EXPECT_EQ(d.text(r, "AnalysisName"), want[r].name + std::string(32 - std::strlen(want[r].name), ' '));
        EXPECT_EQ(d.number(r, "AnalysisPart"), 1);
        EXPECT_TRUE(same(d.number(r, "Horizon"), want[r].horizon));
        EXPECT_EQ(d.number(r, "_date_"), want[r].date);
        const char* columns[5] = {"EUR_Z3M", "CURVE_1", "CURVE_2", "CURVE_3", "USD_Z3M"};
        for (int i = 0; i < 5; ++i) {
            // The last state's first value is missing. Comparing bits shows that the exact missing
            // pattern passes through, which a comparison of numbers could not.
            if (r == 6 && i == 0) {
                EXPECT_EQ(d.bits(r, columns[i]), kMissingBits);
            } else {
                EXPECT_EQ(d.number(r, columns[i]), 100.0 * static_cast<double>(r) + i + 1) << columns[i];
            }
        }
    }
}

TEST_F(ScenStatesTest, StatesTheTableCannotTakeAreReadOffTheChannel) {
    struct Case {
        const char* what;
        std::string script;
        bool open;
        QovStatus status;
    };
    // The scenarios call for 7 states of at least 56 bytes. Counts of 6 and 8 miss the first rule,
    // and 48 bytes misses the second although it divides by 8. A closed table is no error, so its
    // states are drained and the status is QOV_OK.
    const Case cases[] = {
        {"no states", states(0, 0, 0), true, QOV_OK},
        {"one state fewer than the scenarios hold", states(56, 6, 6), true, 0x803FC009u},
        {"one more", states(56, 8, 8), true, 0x803FC009u},
        {"vectors too short for the market values", states(48, 7, 7), true, 0x803FC009u},
        {"the table is not open", states(56, 7, 7), false, QOV_OK},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string member = "bad" + std::to_string(n++);
        start(c.script + "write i32 " + std::to_string(kInStep) + "\n");
        if (c.open) openSlot(TWV_OUT_SCENSTATES, member.c_str());
        EXPECT_EQ(TwvScenStatesDS(state.get()), c.status);
        // For six states of 56 bytes, 336 bytes must be gone before this word comes up.
        EXPECT_EQ(nextWord(), kInStep) << "the channel is in step";
        expectPlayed(finish());
        closeSlot(TWV_OUT_SCENSTATES);
        if (c.open) {
            // The columns are declared before the first read from the channel, so even a refused
            // or empty run leaves a table that can be dumped, with no rows.
            EXPECT_EQ(dumpWork(member.c_str()).rows.size(), 0u);
        }
    }
    // The message gives the received count first, then the expected one.
    EXPECT_TRUE(printed(3053, "6 7"));
}

}  // namespace
