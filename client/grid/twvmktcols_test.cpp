/*
** Tests of the market table columns: a market-states table with its base
** case, horizons and replications; lag columns; the covariance columns;
** current data with a history (shared variables first, transformation
** variables and matrices after); the Monte Carlo history; the numbering.
*/
#include "client/grid/twvmkttest.h"

#include "client/front/twvparse.h"


namespace {

// The loader knows X, Y and Z in every test here; a test adds further variables itself. A column
// whose name was never added, such as Q, W or U1, is therefore an unknown one to the set-up.
class MarketColumnsTest : public MarketTest {
protected:
    void SetUp() override {
        MarketTest::SetUp();
        for (const char* n : {"X", "Y", "Z"}) loader.add({n});
    }
};

/* A states table: the base case, then two replications of three times each. */
std::string statesCsv(bool withType) {
    // With the type column each state is written twice, as a LEVELS row and a CHANGES row, so the
    // table has twice the rows for the same two replications.
    std::string csv = withType ? "AnalysisName:12,_type_:8,SimulationTime,_date_,X,Y\n"
                               : "AnalysisName:12,SimulationTime,_date_,X,Y\n";
    auto row = [&](const char* name, const char* type, const std::string& rest) {
        csv += std::string(name) + "," + (withType ? std::string(type) + "," : std::string()) + rest + "\n";
    };
    // The rest starts with a comma so that SimulationTime stays empty: the base case has no
    // horizon.
    row("BASECASE", "LEVELS", ",23390,1,2");
    if (withType) row("BASECASE", "CHANGES", ",23390,0,0");
    for (int r = 0; r < 2; ++r) {
        for (int t = 1; t <= 3; ++t) {
            // Time t is dated t days after the base date 23390, so times 1 to 3 give 23391 to
            // 23393. Both replications repeat the same dates.
            const std::string rest = std::to_string(t) + "," + std::to_string(23390 + t) + ",1.5,2.5";
            row("SIM", "LEVELS", rest);
            if (withType) row("SIM", "CHANGES", rest);
        }
    }
    return csv;
}

TEST_F(MarketColumnsTest, AStatesTableGivesItsBaseCaseHorizonsAndReplications) {
    // Each case gives a table and a requested replication count, then the horizons, replications
    // and return code expected. A request of -1 takes what the table holds. In the second case the
    // 12 SIM rows include 6 CHANGES rows; the other 6 over 3 horizons give 2 replications.
    struct Case {
        const char* what;
        std::string csv;
        int32_t request;
        int32_t horizons, states, rc;
        bool baseOnly;
    } cases[] = {
        {"times 1, 2, 3", statesCsv(false), -1, 3, 2, 0, false},
        {"changes rows skipped, the count halved", statesCsv(true), -1, 3, 2, 0, false},
        {"fewer replications than asked", statesCsv(false), 5, 3, 2, 4, false},
        {"fewer asked than there are", statesCsv(false), 1, 3, 1, 0, false},
        {"only the base case", "AnalysisName:12,_date_,X,Y\nBASECASE,23390,1,2\n", -1, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one state. The tables must be closed before the market structure is
        // blanked, because closing finds the tables and copiers through its pointers.
        TwvCloseMarketTables(state.get());
        mkt() = TwvMarket{};
        // Options, return code, method and request are set anew because a run changes them: a
        // shortfall leaves return code 4, and a table with only the base case turns method 8 into
        // 1.
        state->options = OSTREL_OPTIONS{};
        state->returnCode = 0;
        state->analysisItem.method = 8;
        state->runInfo.numReplications = c.request;
        state->marketData.statesTable = table("states", c.csv);
        // The step gives -1 when the set-up runs to its end, and the exit code when it stops
        // early.
        ASSERT_EQ(step([&] { SetupStatesDataXV(state.get()); }), -1);
        EXPECT_EQ(hz().count, c.horizons);
        EXPECT_EQ(state->runInfo.numReplications, c.states);
        EXPECT_EQ(state->returnCode, c.rc);
        // Message 74 goes with return code 4: 5 replications asked, 2 found. Asking for 1 of 2 is
        // no shortfall and stays silent.
        EXPECT_EQ(countOf(74), c.rc == 4 ? 1 : 0);
        // The width counts 8-byte slots, not bytes: replication, date, X and Y make 4. The
        // variable count is also 4 only because no entry here has lags.
        EXPECT_EQ(state->options.marketRowWidth, 4);
        EXPECT_EQ(state->options.marketVarCount, 4);
        EXPECT_EQ((state->options.runFlags & 0x800u) != 0, c.baseOnly);
        EXPECT_EQ(state->analysisItem.method, c.baseOnly ? 1 : 8);
        // An entry reads as name, byte offset in the row, and number of lags.
        EXPECT_EQ(entries(), (std::vector<std::string>{"SimulationReplication:0:0", "_date_:8:0", "X:16:0", "Y:24:0"}));
        const auto* base = static_cast<const double*>(state->gridClient.items.baseCaseRow);
        ASSERT_NE(base, nullptr);
        // The replication slot of the base case holds a missing value, since the base case belongs
        // to no replication.
        EXPECT_TRUE(std::isnan(base[0]));
        EXPECT_EQ(base[1], 23390);
        EXPECT_EQ(base[2], 1);
        EXPECT_EQ(base[3], 2);
        EXPECT_EQ(state->options.baseDate, 23390);
        EXPECT_STREQ(mkt().baseDateText, "2024-01-15");
        // With only the base case the count is 0 and the loop checks nothing.
        for (int32_t j = 0; j < hz().count; ++j) {
            EXPECT_EQ(hz().values[j], j + 1);
            EXPECT_EQ(hz().dates[j], 23391 + j);
        }
        // The third label exists only when there are three horizons, so the base-only case must
        // not reach it.
        if (hz().count > 0) {
            EXPECT_STREQ(hz().labels[2], "2024-01-18");
            EXPECT_EQ(countOf(114), 1);   /* horizon numbers counted from the dates */
        }
    }
}

TEST_F(MarketColumnsTest, WithoutAHorizonIntervalTheHorizonsCountWorkingDays) {
    /* LOAD_VALUES sets no interval: Monday 2024-01-15 to Tuesday .. Thursday, and to the next Monday */
    hz().interval = IntervalDesc{};
    state->taskKind = TWV_TASK_LOAD_VALUES;
    state->marketData.statesTable = table("lv", "AnalysisName:12,SimulationTime,_date_,X\nBASECASE,,23390,1\n"
                                                "SIM,1,23391,1\nSIM,2,23392,1\nSIM,3,23397,1\n");
    ASSERT_EQ(step([&] { SetupStatesDataXV(state.get()); }), -1);
    ASSERT_EQ(hz().count, 3);
    EXPECT_EQ(hz().values[0], 1);
    EXPECT_EQ(hz().values[1], 2);
    // 23397 lies seven calendar days after the base, but the weekend between is not counted, which
    // leaves 5.
    EXPECT_EQ(hz().values[2], 5);
    EXPECT_EQ(countOf(114), 0);   /* not noted for LOAD_VALUES */
}

TEST_F(MarketColumnsTest, LagColumnsMakeOneEntryAndMustFollowInOrder) {
    loader.add({"R", 1, {0.0, 1, 2}});   /* stored lags 0, 1, 2: two lags */
    state->analysisItem.method = 8;
    state->marketData.statesTable = table("lags", "_date_,R_1,R_2,R_3,Y\n23390,1,2,3,4\n");
    ASSERT_EQ(step([&] { SetupStatesDataXV(state.get()); }), -1);
    // Two leading slots, three for R with its two lags, and one for Y make 6. The lags take slots
    // but no entries of their own, so Y starts at 16 + 3 * 8 = 40.
    EXPECT_EQ(state->options.marketRowWidth, 6);
    EXPECT_EQ(entries(), (std::vector<std::string>{"SimulationReplication:0:0", "_date_:8:0", "R:16:2", "Y:40:0"}));
    EXPECT_EQ(countOf(135), 1);   /* no SimulationTime */

    TwvCloseMarketTables(state.get());
    mkt() = TwvMarket{};
    // R_3 comes straight after R_1. The missing lag ends the run instead of being skipped or
    // filled.
    state->marketData.statesTable = table("gap", "_date_,R_1,R_3,Y\n23390,1,3,4\n");
    EXPECT_EQ(step([&] { SetupStatesDataXV(state.get()); }), 3000);
    EXPECT_EQ(messages().back(), 916);
}

TEST_F(MarketColumnsTest, StatesTableFaults) {
    // Each table breaks one rule. The last message logged must name that fault, and the exit code
    // tells a missing base case (3000) from the other faults (1008).
    struct Case {
        const char* csv;
        int32_t exit, message;
    } cases[] = {
        {"AnalysisName:12,SimulationTime,X\nBASECASE,1,1\n", 1008, 725},   /* no _date_ */
        {"_type_:6,_date_,X\nLEVELS,23390,1\n", 1008, 76},                 /* _type_ narrower than 7 */
        {"AnalysisName:7,_date_,X\nBASECASE,23390,1\n", 1008, 76},        /* AnalysisName narrower than 8 */
        {"AnalysisName:12,_date_,X\nSIM,23390,1\n", 3000, 109},           /* no base case */
        {"_date_,X\n", 1008, 16},                                          /* empty */
    };
    // Numbers the tables bad0 to bad4, so that each case has a name of its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        TwvCloseMarketTables(state.get());
        mkt() = TwvMarket{};
        state->marketData.statesTable = table("bad" + std::to_string(n++), c.csv);
        EXPECT_EQ(step([&] { SetupStatesDataXV(state.get()); }), c.exit);
        // Taking the last element of an empty list is undefined, so the test stops here when
        // nothing was logged.
        ASSERT_FALSE(messages().empty());
        EXPECT_EQ(messages().back(), c.message);
    }
}

TEST_F(MarketColumnsTest, CovarianceColumnsAreTheVariablesOfTheCurrentDataInColumnOrder) {
    // The current columns run Z, X, Y while the covariance columns run Y, X, Z, so the entries
    // below show which order wins.
    state->marketData.currentData = table("cur", "_date_,Z,X,Y,Q\n23390,3,1,2,9\n");
    mkt().covTable = twvmkt::openRef(table("cov", "_NAME_:8,_TYPE_:8,Y,X,W,Z\nY,COV,1,0,0,0\n"));
    ASSERT_EQ(step([&] { SetupCurrentAndCovDataXV(state.get()); }), -1);
    // Y, X and Z are in both tables. W has no current value and Q no covariance column, so neither
    // counts; the two leading entries are not counted here either.
    EXPECT_EQ(mkt().numMarketVars, 3);
    /* covariance columns first in their order, at offsets of the current row */
    EXPECT_EQ(entries(), (std::vector<std::string>{"SimulationReplication:0:0", "_date_:8:0", "Y:16:0", "X:24:0",
                                                   "Z:32:0"}));
    EXPECT_EQ(state->options.marketRowWidth, 5);
    EXPECT_EQ(countOf(137), 1);   /* Q is no market variable */
    // The column list keeps the table's own positions, text columns and unused ones included:
    // _NAME_ 0, _TYPE_ 1, Y 2, X 3, W 4.
    const TwvCovColumn* w = &mkt().covColumns[4];
    EXPECT_STREQ(w->name, "W");
    EXPECT_EQ(w->flag, TWV_COV_NOTVAR);
    EXPECT_EQ(mkt().covColumns[0].flag, TWV_COV_CHARACTER);

    /* without its name column the table is refused even with every variable there */
    TwvCloseMarketTables(state.get());
    mkt() = TwvMarket{};
    state->marketData.currentData = table("cur2", "_date_,X,Y,Z\n23390,1,2,3\n");
    mkt().covTable = twvmkt::openRef(table("cov2", "_TYPE_:8,X,Y,Z\nCOV,1,0,0\n"));
    EXPECT_EQ(step([&] { SetupCurrentAndCovDataXV(state.get()); }), 1012);
    EXPECT_EQ(messages().back(), 257);
}

TEST_F(MarketColumnsTest, UnknownCurrentColumnsAreReportedTwentyTimesThenClosed) {
    std::string head = "_date_,X", row = "23390,1";
    // U1 to U25 are all unknown: the first 20 are reported one by one, message 2245 closes the
    // list, and the last five pass in silence.
    for (int i = 1; i <= 25; ++i) {
        head += ",U" + std::to_string(i);
        row += ",0";
    }
    state->analysisItem.method = 1;
    state->marketData.currentData = table("cur", head + "\n" + row + "\n");
    ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
    EXPECT_EQ(countOf(137), 20);
    EXPECT_EQ(countOf(2245), 1);
    EXPECT_EQ(messages().back(), 2245);
    EXPECT_EQ(entries(), (std::vector<std::string>{"SimulationReplication:0:0", "_date_:8:0", "X:16:0"}));
    EXPECT_EQ(mkt().numMarketVars, 3);   /* without a states table: the taken ones and the two leading */

    /* a current table without any market variable */
    TwvCloseMarketTables(state.get());
    mkt() = TwvMarket{};
    // The options still hold the row width and entry count of the first set-up, so they are
    // cleared before the second.
    state->options = OSTREL_OPTIONS{};
    state->marketData.currentData = table("none", "_date_,U1\n23390,1\n");
    EXPECT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), 3000);
    EXPECT_EQ(messages().back(), 3048);
}

TEST_F(MarketColumnsTest, HistoryVariablesComeFirstThenTheOthersThenTransformationVariables) {
    loader.add({"T", 1, {1, 2}});         /* two lags */
    loader.add({"M", 1, {}, 0, 0, 2});    /* a 2 x 2 transition matrix */
    loader.add({"N", 1, {}, 3});          /* role 3: never a market variable */
    loader.transformation("rft1", {"T", "M", "X"});
    state->analysisItem.method = 8;
    state->marketData.currentData = table("cur", "_date_,N,X,Y,Z\n23390,0,1,2,3\n");
    mkt().statesTable = twvmkt::openRef(table("hist", "DATE,Z,X\n23390,3,1\n"));
    ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
    // Only X and Z are in both tables. They stand in the order of the current data, not the
    // history's Z, X. Y is known but has no history and follows them; N is left out because of its
    // role.
    EXPECT_EQ(mkt().numMarketVars, 2);
    EXPECT_EQ(entries(), (std::vector<std::string>{"SimulationReplication:0:0", "_date_:8:0", "X:16:0", "Z:24:0",
                                                   "Y:32:0", "T:40:2", "M:64:0"}));
    EXPECT_EQ(mkt().vars[6].attr[0], 64);
    // M starts at byte 64, after T's three slots from 40, and its block is 64 bytes long, so the
    // row ends at byte 128, or 16 slots.
    EXPECT_EQ(state->options.marketRowWidth, (64 + 64) / 8);
    EXPECT_EQ(countOf(2242), 1);
    /* the history row: date, then one double per shared variable */
    EXPECT_EQ(mkt().stateRowBytes, 32);
    UpdateMarketVarsPosNo(state.get());
    // The number is the entry's index in the table, not its slot: T counts once despite its lags,
    // and M once despite its 64 bytes.
    for (int32_t i = 0; i < state->options.marketVarCount; ++i) EXPECT_EQ(mkt().vars[i].attr[2], i);
}

TEST_F(MarketColumnsTest, TheMonteCarloHistoryNeedsEveryVariableAndKeepsTheRestAsExtras) {
    // The model's lower-case x must still find the column X.
    const MonteVars model({"x", "Y"});
    loader.add({"E1", 1, {1}});
    state->analysisItem.method = 7;
    // The hash must exist before the set-up, which looks the model's variables up in it and then
    // drops it. The second run below has to build it again.
    CreateHashFromMonteVars(state.get(), model.list());
    state->marketData.currentData = table("cur", "_date_,X,Y,Z\n23390,1,2,3\n");
    mkt().statesTable = twvmkt::openRef(table("mc", "DATE,Y,E1,X,Z\n23390,2,5,1,3\n"));
    ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
    EXPECT_EQ(mkt().numMarketVars, 2);
    EXPECT_EQ(state->covarianceData.monteHash, nullptr);   /* dropped once the columns are bound */
    // E1 is only in the history and Z is also in the current data, yet both are extras because the
    // model names neither.
    ASSERT_EQ(mkt().extraVarCount, 2);
    EXPECT_STREQ(mkt().extraVars[0].name, "E1");
    EXPECT_EQ(mkt().extraVars[0].attr[1], 32);             /* after the model's variables X 16 and Y 24 */
    EXPECT_EQ(mkt().extraVars[0].attr[4], 1);
    EXPECT_STREQ(mkt().extraVars[1].name, "Z");
    EXPECT_EQ(mkt().extraVars[1].attr[1], 48);             /* after E1 and its lag */
    EXPECT_EQ(mkt().mcColumnCount, 5);

    TwvCloseMarketTables(state.get());
    mkt() = TwvMarket{};
    state->options = OSTREL_OPTIONS{};
    CreateHashFromMonteVars(state.get(), model.list());
    state->marketData.currentData = table("cur2", "_date_,X,Y\n23390,1,2\n");
    // The model needs Y and the current data has it, but the history does not, so the set-up
    // stops.
    mkt().statesTable = twvmkt::openRef(table("mc2", "DATE,X\n23390,1\n"));
    EXPECT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), 1012);
    EXPECT_EQ(messages().back(), 219);
}

}  // namespace
