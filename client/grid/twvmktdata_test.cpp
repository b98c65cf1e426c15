/*
** Tests of the market-data descriptions, the base case and the market
** states against the scripted General (byte for byte), and of the
** replication count: states tables with and without the analysis-name
** column, simulated data a state at a time, historical windows with and
** without overlap, gaps, early ends and dates that do not increase.
*/
#include "client/grid/twvmkttest.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/front/twvparse.h"
#include "tavrelparse.h"

#include <cstdio>

namespace {

/* The name-info record of a market-variable entry as it goes on the channel. */
void nameInfo(Bytes& b, const char* name, int32_t offset, int32_t lags) {
    char n[32] = {};
    std::memcpy(n, name, strnlen(name, 32));
    const uint8_t kind = 1;
    b.raw(n, 32).raw(&kind, 1).i32(8).i32(offset).i32(0).i32(0).i32(lags).i32(0);
}

class MarketDataTest : public MarketTest {
protected:
    twvrec::SimSpec sim{};
    IntervalDesc interval{};

    void SetUp() override {
        MarketTest::SetUp();
        loader.add({"X"});
        loader.add({"Y", 2});   /* interval scale */
        sim.replications = -1;
        sim.startDate = sim.endDate = missingValue();
        setInterval(L"DAY");
        state->priceSetup.simSpec = &sim;
    }
    void setInterval(const wchar_t* name) {
        interval = IntervalDesc{};
        qovzintstr(name, static_cast<int64_t>(std::wcslen(name)), &interval);
        sim.intervalDesc = &interval;
    }
    /* A daily history from day 23390: rows of X and Y. */
    QovpTableRef* history(const std::string& member, const std::vector<std::pair<double, double>>& rows,
                          std::vector<double> dates = {}) {
        std::string csv = "DATE,X,Y\n";
        for (size_t i = 0; i < rows.size(); ++i) {
            const double d = i < dates.size() ? dates[i] : 23390 + static_cast<double>(i);
            char line[96];
            std::snprintf(line, sizeof line, "%.0f,%.17g,%.17g\n", d, rows[i].first, rows[i].second);
            csv += line;
        }
        return table(member, csv);
    }
    /* Method 8 over a history: columns declared, horizons set. */
    void historical(QovpTableRef* hist, const std::vector<int32_t>& hs, int32_t overlap) {
        state->analysisItem.method = 8;
        sim.overlap = overlap;
        horizons(hs);
        state->marketData.currentData = table("cur8", "_date_,X,Y\n23390,1,1\n");
        mkt().statesTable = twvmkt::openRef(hist);
        ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
    }
};

TEST_F(MarketDataTest, DescriptionsAndTheBaseCaseFromTheCurrentData) {
    state->analysisItem.method = 1;
    state->marketData.currentData = table("cur", "_date_,X,Y\n23391,1,2\n23392,3,4\n");
    ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
    Bytes d;
    d.i32(4);
    nameInfo(d, "SimulationReplication", 0, 0);
    nameInfo(d, "_date_", 8, 0);
    nameInfo(d, "X", 16, 0);
    nameInfo(d, "Y", 24, 0);
    EXPECT_EQ(against(d, [&] { return sendMarketDataDescs(state.get()); }), 0);

    /* B = 8 x 4: every row dated the base date, the last row kept */
    Bytes b;
    b.i32(32).f64(missingValue()).f64(23390).f64(3).f64(4);
    EXPECT_EQ(against(b, [&] { return sendBaseCase(state.get()); }), 0);
    EXPECT_EQ(countOf(22), 2);

    /* from a market-states table or a stored cube: the kept base-case row */
    static const double kept[4] = {1, 23390, 5, 6};
    state->options.userStates = 1;
    state->gridClient.items.baseCaseRow = const_cast<double*>(kept);
    Bytes k;
    k.i32(32).raw(kept, sizeof kept);
    EXPECT_EQ(against(k, [&] { return sendBaseCase(state.get()); }), 0);
    state->gridClient.items.baseCaseRow = nullptr;
}

TEST_F(MarketDataTest, AStatesTableSendsItsStatesWithOrWithoutTheAnalysisNameColumn) {
    struct Case {
        const char* what;
        const char* csv;
        std::vector<double> sent;   /* replication numbers of the states sent */
    } cases[] = {
        {"every BASECASE row skipped wherever it stands, CHANGES rows always",
         "AnalysisName:12,_type_:8,SimulationReplication,_date_,X,Y\n"
         "BASECASE,LEVELS,0,23390,1,2\nSIM,LEVELS,1,23391,3,4\nbasecase,LEVELS,0,23390,1,2\n"
         "SIM,changes,2,23391,0,0\nSIM,LEVELS,2,23391,5,6\nSIM,LEVELS,3,23391,7,8\n",
         {1, 2, 3}},
        {"without the column the first row is the base case",
         "SimulationReplication,_date_,X,Y\n0,23390,1,2\n1,23391,3,4\n2,23391,5,6\n", {1, 2}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwvCloseMarketTables(state.get());
        mkt() = TwvMarket{};
        state->options = OSTREL_OPTIONS{};
        state->options.userStates = 1;
        state->runInfo.numReplications = -1;
        state->marketData.statesTable = table("st" + std::to_string(n++), c.csv);
        ASSERT_EQ(step([&] { SetupStatesDataXV(state.get()); }), -1);
        state->runInfo.numReplications = 10;   /* more than the table holds: it ends early with 0 */
        Bytes e;
        e.i32(0);
        for (double r : c.sent) e.i32(32).f64(r).f64(23391).f64(2 * r + 1).f64(2 * r + 2);
        e.i32(0);
        EXPECT_EQ(against(e, [&] { return sendMarketData(state.get()); }), 0);
    }
    /* a table with its base case only: nothing but the flag and the terminator */
    TwvCloseMarketTables(state.get());
    mkt() = TwvMarket{};
    state->options = OSTREL_OPTIONS{};
    state->options.userStates = 1;
    state->marketData.statesTable = table("baseonly", "AnalysisName:12,_date_,X\nBASECASE,23390,1\n");
    ASSERT_EQ(step([&] { SetupStatesDataXV(state.get()); }), -1);
    Bytes e;
    e.i32(0).i32(0);
    EXPECT_EQ(against(e, [&] { return sendMarketData(state.get()); }), 0);
}

TEST_F(MarketDataTest, SimulatedDataIsReadOneStateAtATime) {
    for (const bool changes : {false, true}) {
        SCOPED_TRACE(changes ? "changes data" : "simulated data");
        TwvCloseMarketTables(state.get());
        mkt() = TwvMarket{};
        state->options = OSTREL_OPTIONS{};
        state->options.runFlags = changes ? 0x400u : 0u;
        state->analysisItem.method = 9;
        horizons({1, 2});
        state->marketData.currentData = table("cur9", "_date_,X,Y\n23390,1,1\n");
        mkt().statesTable = twvmkt::openRef(table("sim9", "Y,X,OTHER\n1,2,0\n3,4,0\n5,6,0\n7,8,0\n9,10,0\n11,12,0\n"));
        ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
        state->options.historyRows = 6;
        SetNumSamples(state.get(), 2);
        ASSERT_EQ(state->runInfo.numReplications, 2);
        /* two replications of two horizons: four of the six rows, X then Y */
        Bytes e;
        e.i32(changes ? 1 : 0);
        for (int r = 0; r < 4; ++r) e.i32(16).f64(2 * r + 2).f64(2 * r + 1);
        e.i32(0);
        EXPECT_EQ(against(e, [&] { return sendMarketData(state.get()); }), 0);
    }
}

/*
** Simulated data combined with a scenario of Y (+0.5 at horizon 1, +1.5
** at horizon 2), a variable the simulated table does not hold, over the
** table's rows: Y moves to the front of the market table and is sent with
** every state, the base case carries each entry at its new place, and
** every state gets the scenario's Y of its horizon and the table's own
** date and X. The first sent states come before the terminator.
*/
class CombinedDataTest : public MarketDataTest {
public:
    static constexpr const char* kShift = "scenario_name:8,_name_:8,_value_,horizon,interval:8\n"
                                          "S,Y,0.5,1,DAY\nS,Y,1.5,2,DAY\n";
    TavrelParse parse;

    /*
    ** The scenario comes from the procedure's SCENARIOANALYSISDATA statement
    ** (viaStatement), as a program gives it, or is bound and switched on by
    ** hand.
    */
    void run(const char* rows, int32_t sent, int32_t terminator, bool viaStatement = false) {
        state->options.baseDate = 23390;
        state->analysisItem.method = 9;
        horizons({1, 2});
        if (viaStatement) {
            table("shift", kShift);
            ASSERT_EQ(parse.run("TASK=PRICE; SCENARIOANALYSISDATA DATA=shift;"), 0);
            ASSERT_EQ(parse.errors, 0);
            state->procStmt = parse.node(0);
        } else {
            state->runOptions.scenCombSimData = 1;
            ASSERT_EQ(TwvSetupScenAnalXV(state.get(), table("shift", kShift), SCEN_TABLE_ANALYSIS), 0);
        }
        state->marketData.currentData = table("curc", "_date_,X,Y\n23390,1,10\n");
        mkt().statesTable = twvmkt::openRef(table("simc", std::string("_date_,X\n") + rows));
        ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
        EXPECT_EQ(state->runOptions.scenCombSimData, 1);
        if (viaStatement) {
            /* the statement's own handler then leaves the bound table alone */
            Parse(state.get(), parse.node(1));
            EXPECT_EQ(countOf(44), 0);
            EXPECT_EQ(state->scenOutput.analysisTable, nullptr) << "read by the market set-up";
        }
        ASSERT_STREQ(mkt().vars[2].name, "Y");
        ASSERT_STREQ(mkt().vars[3].name, "X");
        EXPECT_EQ(mkt().vars[2].attr[1], 16);
        EXPECT_EQ(mkt().vars[3].attr[1], 24);
        EXPECT_EQ(mkt().numMarketVars, 2) << "the table's X and the moved Y";

        /* the base case: Y where the table now has it, X behind it */
        Bytes b;
        b.i32(32).f64(missingValue()).f64(23390).f64(10).f64(1);
        EXPECT_EQ(against(b, [&] { return sendBaseCase(state.get()); }), 0);

        ASSERT_EQ(TwvScenCombSimDataSetup(state.get()), 0);
        state->options.historyRows = 4;
        SetNumSamples(state.get(), 2);
        ASSERT_EQ(state->runInfo.numReplications, 2);
        qovt::clearHostRecords();
        Bytes e;
        e.i32(0);
        const double x[4] = {2, 3, 4, 5};
        for (int32_t k = 0; k < sent; ++k) e.i32(16).f64(k % 2 == 0 ? 10.5 : 11.5).f64(x[k]);
        e.i32(terminator);
        EXPECT_EQ(against(e, [&] { return sendMarketData(state.get()); }), terminator);
        TwvScenFree(state.get());
    }
};

TEST_F(CombinedDataTest, EveryStateGetsTheScenariosMovedVariableOfItsHorizon) {
    run("23391,2\n23392,3\n23391,4\n23392,5\n", 4, 0);
    EXPECT_EQ(countOf(2205), 0);
}

/* A program turns the combination on with a SCENARIOANALYSISDATA statement beside the simulated data. */
TEST_F(CombinedDataTest, TheStepsScenarioAnalysisStatementTurnsTheCombinationOn) {
    run("23391,2\n23392,3\n23391,4\n23392,5\n", 4, 0, true);
    EXPECT_EQ(countOf(2205), 0);
}

/*
** The market set-up's look for the statement: none leaves the run as it
** is; a table that cannot be bound ends it with 1012 after note 336; a
** comparison join drops the table (2178), and the set-up then finds no
** scenario to combine (274, 3000); a statement without DATA= gives nothing
** to combine; one of a later RUN group is not this group's.
*/
TEST_F(MarketDataTest, TheScenarioStatementOfTheRunGroupStartsTheCombination) {
    table("good", "scenario_name:8,_name_:8,_value_,horizon,interval:8\nS,Y,0.5,1,DAY\n");
    table("nonames", "scenario_name:8,_value_\nS,0.5\n");
    struct Case {
        const char* program;
        int32_t joinKind;
        int32_t exit;                    /* of the set-up step; -1 returned */
        int32_t stage;
        std::vector<int32_t> notes;      /* in order */
        bool bound;
    } cases[] = {
        {"TASK=PRICE;", 0, -1, 0, {}, false},
        {"TASK=PRICE; SCENARIOANALYSISDATA DATA=good;", 0, -1, 1, {}, true},
        {"TASK=PRICE; SCENARIOANALYSISDATA DATA=nonames;", 0, 1012, 1, {246, 336}, false},
        {"TASK=PRICE; SCENARIOANALYSISDATA DATA=good;", 2, 3000, 1, {2178, 274}, false},
        {"TASK=PRICE; SCENARIOANALYSISDATA LOADDATA;", 0, -1, 0, {}, false},
        {"TASK=PRICE; RUN; SCENARIOANALYSISDATA DATA=good;", 0, -1, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " join " + std::to_string(c.joinKind));
        TwvCloseMarketTables(state.get());
        TwvScenFree(state.get());
        mkt() = TwvMarket{};
        state->options = OSTREL_OPTIONS{};
        state->runOptions.scenCombSimData = 0;
        state->cubeLevels.kind = c.joinKind;
        state->options.baseDate = 23390;
        state->analysisItem.method = 9;
        horizons({1});
        TavrelParse p;
        ASSERT_EQ(p.run(c.program), 0);
        ASSERT_EQ(p.errors, 0);
        state->procStmt = p.node(0);
        state->marketData.currentData = table("curs", "_date_,X,Y\n23390,1,10\n");
        mkt().statesTable = twvmkt::openRef(table("sims", "_date_,X\n23391,2\n"));
        EXPECT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), c.exit);
        EXPECT_EQ(state->runOptions.scenCombSimData, c.stage);
        std::vector<int32_t> notes;
        for (int32_t m : messages())
            if (m == 246 || m == 336 || m == 2178 || m == 274) notes.push_back(m);
        EXPECT_EQ(notes, c.notes);
        const bool bound = state->scenState != nullptr && state->scenState->scenarios != nullptr;
        EXPECT_EQ(bound, c.bound);
        state->procStmt = nullptr;   /* the parse goes with the iteration */
        if (c.bound) {
            ASSERT_STREQ(mkt().vars[2].name, "Y") << "the scenario's variable moved to the front";
            EXPECT_EQ(mkt().numMarketVars, 2);
        } else if (c.exit == -1) {
            EXPECT_STREQ(mkt().vars[2].name, "X") << "the table's order kept";
            EXPECT_EQ(mkt().numMarketVars, 1);
        }
    }
    state->cubeLevels.kind = 0;
    state->procStmt = nullptr;
    TwvScenFree(state.get());
}

/* A table row dated otherwise than its horizon is reported with both dates and ends the block with -1. */
TEST_F(CombinedDataTest, ARowDatedOtherwiseThanItsHorizonEndsTheBlock) {
    run("23391,2\n23392,3\n23395,4\n23392,5\n", 2, -1);
    ASSERT_EQ(countOf(2205), 1);
    std::string args;
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.number == 2205) args = m.args;
    EXPECT_EQ(args, "2024-01-16 2024-01-20") << "the scenario's date of horizon 1, then the row's";
}

/* The expected block of historical simulation: states (base, horizon) as changes against the base row. */
Bytes historicalBlock(const std::vector<std::pair<double, double>>& rows, const std::vector<int32_t>& bases,
                      const std::vector<int32_t>& hs, int32_t terminator) {
    Bytes e;
    e.i32(1);
    for (int32_t b : bases) {
        for (int32_t h : hs) {
            const double x0 = rows[b].first, x = rows[b + h].first;
            e.i32(16);
            e.f64(std::fabs(x0) < 1.491668147e-154 ? missingValue() : (x - x0) / x0);
            e.f64(rows[b + h].second - rows[b].second);
        }
    }
    e.i32(terminator);
    return e;
}

TEST_F(MarketDataTest, HistoricalWindowsWithAndWithoutOverlap) {
    /* X a ratio with a 0 base (missing change), Y an interval with a 0 base (the difference) */
    std::vector<std::pair<double, double>> rows;
    for (int i = 0; i < 12; ++i) rows.emplace_back(i == 1 ? 0.0 : 1.0 + i, i == 2 ? 0.0 : 10.0 - i);
    struct Case {
        int32_t overlap;
        std::vector<int32_t> bases;
    } cases[] = {
        {1, {0, 1, 2, 3, 4, 5, 6}},   /* a window per new row */
        {0, {0, 5}},                  /* each window starts at the last row of the one before */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlap);
        TwvCloseMarketTables(state.get());
        mkt() = TwvMarket{};
        state->options = OSTREL_OPTIONS{};
        historical(history(c.overlap != 0 ? "h1" : "h0", rows), {1, 5}, c.overlap);
        SetNumSamples(state.get(), -1);
        ASSERT_EQ(state->runInfo.numReplications, static_cast<int32_t>(c.bases.size()));
        EXPECT_EQ(against(historicalBlock(rows, c.bases, {1, 5}, 0), [&] { return sendMarketData(state.get()); }),
                  0);
    }
}

TEST_F(MarketDataTest, AVariableTheLoaderDoesNotKnowTakesTheRatioBranch) {
    std::vector<std::pair<double, double>> rows = {{1, 4}, {2, 2}, {4, 1}};
    historical(history("unknown", rows), {1}, 0);
    loader.vars.pop_back();   /* Y, an interval variable, is gone when the scales are built */
    state->runInfo.numReplications = 2;
    Bytes e;
    e.i32(1).i32(16).f64(1.0).f64(-0.5).i32(16).f64(1.0).f64(-0.5).i32(0);
    EXPECT_EQ(against(e, [&] { return sendMarketData(state.get()); }), 0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(MarketDataTest, AHistoryThatEndsEarlyOrGoesBackInTime) {
    std::vector<std::pair<double, double>> rows;
    for (int i = 0; i < 8; ++i) rows.emplace_back(1.0 + i, 1.0 + i);
    /* five replications asked, two windows there: terminator 0 after them */
    historical(history("short", rows), {1, 3}, 0);
    state->runInfo.numReplications = 5;
    EXPECT_EQ(against(historicalBlock(rows, {0, 3}, {1, 3}, 0), [&] { return sendMarketData(state.get()); }), 0);

    /* the fifth date before the fourth: terminator -1 after the first window, result -1 */
    TwvCloseMarketTables(state.get());
    mkt() = TwvMarket{};
    state->options = OSTREL_OPTIONS{};
    historical(history("back", rows, {23390, 23391, 23392, 23393, 23392, 23395, 23396, 23397}), {1, 3}, 0);
    state->runInfo.numReplications = 5;
    EXPECT_EQ(against(historicalBlock(rows, {0}, {1, 3}, -1), [&] { return sendMarketData(state.get()); }), -1);
    EXPECT_EQ(countOf(2518), 1);
    /* while counting the same history ends the run */
    EXPECT_EQ(step([&] { SetNumSamples(state.get(), -1); }), 1012);
}

TEST_F(MarketDataTest, TheReplicationCount) {
    /* delta-normal: two states per variable, no table read */
    state->analysisItem.method = 10;
    mkt().numMarketVars = 12;
    SetNumSamples(state.get(), -1);
    EXPECT_EQ(state->runInfo.numReplications, 24);

    /* simulated data: whole replications of the rows */
    state->analysisItem.method = 9;
    horizons({1, 2, 3});
    struct Rows {
        int32_t rows, request, exit, states;
    } rowCases[] = {{250, -1, 1008, 0}, {240, -1, -1, 80}, {240, 50, -1, 50}, {240, 500, -1, 80}};
    for (const Rows& c : rowCases) {
        state->options.historyRows = c.rows;
        EXPECT_EQ(step([&] { SetNumSamples(state.get(), c.request); }), c.exit);
        if (c.exit == -1) {
            EXPECT_EQ(state->runInfo.numReplications, c.states);
        } else {
            EXPECT_EQ(messages().back(), 218);
        }
    }

    /* the simulation's request, and 100 without one */
    state->analysisItem.method = 6;
    sim.replications = 7;
    SetNumSamples(state.get(), -1);
    EXPECT_EQ(state->runInfo.numReplications, 7);
    sim.replications = -1;
    SetNumSamples(state.get(), -1);
    EXPECT_EQ(state->runInfo.numReplications, 100);

    /* historical: 1000 asked, 40 windows in the history */
    std::vector<std::pair<double, double>> rows(41, {1.0, 1.0});
    historical(history("forty", rows), {1}, 0);
    SetNumSamples(state.get(), 1000);
    EXPECT_EQ(state->runInfo.numReplications, 40);
    SetNumSamples(state.get(), 10);
    EXPECT_EQ(state->runInfo.numReplications, 10);
    /* no horizon: no window, and the count ends */
    hz().count = 0;
    SetNumSamples(state.get(), -1);
    EXPECT_EQ(state->runInfo.numReplications, 0);
}

TEST_F(MarketDataTest, GapsInTheHistory) {
    /* 2024-01-12 is a Friday: the weekend to Monday is no gap on a working-day interval, nor on a daily one (3) */
    struct Case {
        const wchar_t* interval;
        std::vector<double> dates;
        int32_t windows;
    } cases[] = {
        {L"WEEKDAY", {23387, 23390, 23391, 23392}, 3},
        {L"DAY", {23387, 23390, 23391, 23392}, 3},
        /* month ends Jan, Feb, Apr, May: the missing March restarts the window at April */
        {L"MONTH", {23405, 23434, 23496, 23526}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.interval, c.interval + std::wcslen(c.interval)));
        TwvCloseMarketTables(state.get());
        mkt() = TwvMarket{};
        state->options = OSTREL_OPTIONS{};
        setInterval(c.interval);
        std::vector<std::pair<double, double>> rows(c.dates.size(), {1.0, 1.0});
        historical(history("gap" + std::to_string(c.windows) + std::to_string(c.dates.size()) +
                               std::to_string(c.interval[0]), rows, c.dates),
                   {1}, 0);
        qovt::clearHostRecords();
        SetNumSamples(state.get(), -1);
        EXPECT_EQ(state->runInfo.numReplications, c.windows);
        EXPECT_EQ(countOf(2517), c.windows == 2 ? 1 : 0);
    }

    /* seven gaps while counting: five warnings, one closing one, then silence */
    TwvCloseMarketTables(state.get());
    mkt() = TwvMarket{};
    state->options = OSTREL_OPTIONS{};
    setInterval(L"DAY");
    std::vector<double> dates;
    for (int i = 0; i < 8; ++i) dates.push_back(23390 + 10.0 * i);
    historical(history("gaps7", std::vector<std::pair<double, double>>(8, {1.0, 1.0}), dates), {1}, 0);
    qovt::clearHostRecords();
    SetNumSamples(state.get(), -1);
    EXPECT_EQ(state->runInfo.numReplications, 0);
    EXPECT_EQ(countOf(2517), 5);
    EXPECT_EQ(countOf(2521), 1);

    /* a missing date ends the run */
    TwvCloseMarketTables(state.get());
    mkt() = TwvMarket{};
    state->options = OSTREL_OPTIONS{};
    historical(table("nodate", "DATE,X,Y\n23390,1,1\n,1,1\n"), {1}, 0);
    EXPECT_EQ(step([&] { SetNumSamples(state.get(), -1); }), 1012);
    EXPECT_EQ(messages().back(), 2520);
}

/* Allocations from the procedure pool while a block is sent. */
int64_t gAllocations = 0;
void* (*gRealAlloc)(QOVPool*, uint64_t, uint32_t) = nullptr;
void* countingAlloc(QOVPool* p, uint64_t n, uint32_t f) {
    ++gAllocations;
    return gRealAlloc(p, n, f);
}

TEST_F(MarketDataTest, NoAllocationPerState) {
    std::vector<std::pair<double, double>> rows;
    for (int i = 0; i < 400; ++i) rows.emplace_back(1.0 + i, 1.0 + i);
    historical(history("alloc", rows), {1, 5}, 1);
    gRealAlloc = pool->alloc;
    pool->alloc = countingAlloc;
    int64_t counts[3] = {};
    for (int run = 0; run < 3; ++run) {
        state->runInfo.numReplications = run == 2 ? 300 : 10;
        gAllocations = 0;
        EXPECT_EQ(sendMarketData(state.get()), 0);
        counts[run] = gAllocations;
    }
    pool->alloc = gRealAlloc;
    /* after the first send (cursor and scales made once) thirty times the states cost no more blocks */
    EXPECT_EQ(counts[1], counts[2]);
    EXPECT_LE(counts[2], 2);
    EXPECT_GT(counts[0], counts[1]);
}

}  // namespace
