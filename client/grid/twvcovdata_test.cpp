/*
** Tests of the covariance and simulation data: the covariance matrix as
** lower-triangle rows by index, bad rows and their message limit, the
** changes of the history, the Monte Carlo block with the General's answer
** (byte for byte against the scripted General), and the tables a run
** chooses and opens.
*/
#include "client/grid/twvmkttest.h"

#include <cstdio>
#include <fstream>


namespace {

class CovDataTest : public MarketTest {
protected:
    twvrec::SimSpec sim{};

    void SetUp() override {
        MarketTest::SetUp();
        loader.add({"X"});
        loader.add({"Y", 2});
        loader.add({"Z"});
        sim.replications = -1;
        sim.startDate = sim.endDate = missingValue();
        state->priceSetup.simSpec = &sim;
    }
    /* Declare current data X, Y, Z with a covariance table from csv. */
    void covariance(const std::string& member, const std::string& csv) {
        state->analysisItem.method = 6;
        state->marketData.currentData = table(member + "c", "_date_,X,Y,Z\n23390,1,2,3\n");
        mkt().covTable = twvmkt::openRef(table(member, csv));
        ASSERT_EQ(step([&] { SetupCurrentAndCovDataXV(state.get()); }), -1);
    }
    void reset() {
        TwvCloseMarketTables(state.get());
        mkt() = TwvMarket{};
        state->options = OSTREL_OPTIONS{};
        state->returnCode = 0;
        state->marketData = RgrdMarketData{};
        state->covarianceData.request.ref = nullptr;
    }
};

TEST_F(CovDataTest, TheMatrixGoesAsLowerTriangleRowsByIndexWhateverTheRowOrder) {
    covariance("cov", "_NAME_:8,_TYPE_:12,X,Y,Z\n"
                      "Z,COV,0.3,0.2,0.1\nX,MEAN,1,2,3\nX,covariance,0.01,0,0\nX,COV,9,9,9\nY,CO,5,5,5\n"
                      "Y,COV,0.02,0.04,0\n");
    Bytes e;
    e.i32(6).i32(2).f64(0.3).f64(0.2).f64(0.1).i32(0).f64(0.01).i32(1).f64(0.02).f64(0.04).i32(-1);
    EXPECT_EQ(against(e, [&] { return sendCovMatrixData(state.get()); }), 0);
    EXPECT_EQ(messages(), (std::vector<int32_t>{5002}));   /* MEAN and CO skipped, the repeated row silently */
    EXPECT_EQ(qovt::hostMessages().back().args, "2");
    EXPECT_EQ(mkt().covColumnCount, 0);                    /* consumed: to be declared anew */

    /* without a type column every row counts; a variable without its row is named */
    reset();
    covariance("cov2", "_NAME_:8,X,Y,Z\nY,0.02,0.04,7\nX,0.01,8,9\n");
    Bytes f;
    f.i32(6).i32(1).f64(0.02).f64(0.04).i32(0).f64(0.01).i32(-1);
    EXPECT_EQ(against(f, [&] { return sendCovMatrixData(state.get()); }), 0);
    EXPECT_EQ(messages(), (std::vector<int32_t>{5001}));
}

TEST_F(CovDataTest, BadRowsAreReportedTwentyTimesThenSkippedSilently) {
    loader.add({"U"});   /* a variable neither the current data nor a transformation uses */
    std::string csv = "_NAME_:8,_TYPE_:8,X,W,U\n_TYPE_,COV,1,0,0\nW,COV,1,0,0\nU,COV,1,0,0\n";
    for (int i = 0; i < 18; ++i) csv += "N" + std::to_string(i) + ",COV,1,0,0\n";
    covariance("bad", csv);
    Bytes e;
    e.i32(1).i32(-1);
    EXPECT_EQ(against(e, [&] { return sendCovMatrixData(state.get()); }), 0);
    std::vector<int32_t> want = {5003, 5004, 5005};
    want.insert(want.end(), 17, 2216);
    want.push_back(2247);   /* the 20th; the 21st bad row prints nothing */
    want.push_back(5001);   /* X never came */
    EXPECT_EQ(messages(), want);
}

TEST_F(CovDataTest, TheHistoryGoesAsChangesFromRowToRow) {
    state->analysisItem.method = 6;
    state->marketData.currentData = table("cur", "_date_,X,Y,Z\n23390,1,2,3\n");
    mkt().statesTable = twvmkt::openRef(table("hist", "DATE,X,Y,Z\n1,2,2,0\n2,1,1,5\n3,,3,5\n4,2,,-5\n"));
    ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
    const double m = missingValue();
    Bytes e;
    /* ratio 2 to 1: ln 0.5; interval 2 to 1: -1; a ratio from 0: missing */
    e.i32(24).f64(std::log(0.5)).f64(-1.0).f64(m);
    e.i32(24).f64(m).f64(2.0).f64(0.0);
    /* from a missing level, and a ratio turning negative */
    e.i32(24).f64(m).f64(m).f64(m);
    e.i32(0);
    EXPECT_EQ(against(e, [&] { return sendCovHistData(state.get()); }), 0);
    EXPECT_EQ(mkt().varScales, nullptr);
}

TEST_F(CovDataTest, TheMonteCarloBlockEndsWithTheGeneralsJournalsAndStatus) {
    loader.add({"E", 1, {1}});   /* an extra variable with one lag */
    const MonteVars model({"X", "Y"});
    const std::string modelFile = "MODEL-BYTES";
    for (const int32_t answer : {8806, 8807}) {
        SCOPED_TRACE(answer);
        reset();
        state->analysisItem.method = 7;
        CreateHashFromMonteVars(state.get(), model.list());
        state->marketData.currentData = table("mccur", "_date_,X,Y\n23390,1,2\n");
        mkt().statesTable = twvmkt::openRef(table("mchist", "DATE,X,E,Y\n23390,1,7,2\n23391,3,8,4\n"));
        ASSERT_EQ(step([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
        const std::string path = "/tmp/twvcovdata_model." + std::to_string(getpid());
        std::ofstream(path) << modelFile;
        std::snprintf(state->storePaths.monte, sizeof state->storePaths.monte, "%s", path.c_str());
        Bytes e;
        e.i32(static_cast<int32_t>(modelFile.size())).text(modelFile);
        e.i32(1);
        char name[32] = {'E'};
        const uint8_t kind = 1;
        e.raw(name, 32).raw(&kind, 1).i32(8).i32(32).i32(0).i32(0).i32(1).i32(0);
        e.i32(32).f64(23390).f64(1).f64(2).f64(7);
        e.i32(32).f64(23391).f64(3).f64(4).f64(8);
        e.i32(0);
        const std::string reply = "journal begin\njournal line \"done\"\njournal end\nwrite i32 " +
                                  std::to_string(answer) + "\n";
        EXPECT_EQ(against(e, [&] { return sendMCSimData(state.get()); }, reply), answer == 8806 ? 0 : 1);
        EXPECT_EQ(countOf(345), answer == 8806 ? 0 : 1);
        std::remove(path.c_str());
    }
}

TEST_F(CovDataTest, TheTablesOfTheRunAreChosenAndOpened) {
    table("cur", "_date_,X\n23390,1\n");
    table("h2", "DATE,X\n1,1\n2,2\n");
    table("h3", "DATE,X\n1,1\n2,2\n3,3\n");
    loader.entry(TWV_MKT_CURRENT, "CUR");

    /* covariance from history: fewer than 3 rows are refused, 3 rows give 2 */
    for (const char* member : {"H2", "H3"}) {
        reset();
        loader.project.resize(1);
        loader.entry(TWV_MKT_HISTORY, member);
        state->analysisItem.method = 6;
        const int32_t rc = step([&] { GetSimulationFIDs(state.get()); });
        if (member[1] == '2') {
            EXPECT_EQ(rc, 1008);
            EXPECT_EQ(messages().back(), 145);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(state->options.historyRows, 2);
            EXPECT_EQ(state->options.runFlags & 0x200u, 0u);
        }
    }

    /* an analysis entry of another interval is passed over for the project's */
    reset();
    twvrec::MarketDataSource monthly{};
    monthly.name = const_cast<char*>("MONTHLY");
    monthly.libraryName = const_cast<char*>("WORK");
    monthly.memberName = const_cast<char*>("H2");
    monthly.type = TWV_MKT_HISTORY;
    monthly.interval[1] = 45;
    sim.marketData = &monthly;
    sim.marketDataCount = 1;
    sim.interval[1] = 30;   /* WEEK */
    std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
    std::memcpy(state->analysisItem.name, "WEEKLYRISK", 10);
    state->analysisItem.method = 8;
    ASSERT_EQ(step([&] { GetSimulationFIDs(state.get()); }), -1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{2535}));
    EXPECT_EQ(qovt::hostMessages().back().args, "WEEKLYRISK MONTHLY WEEK MONTHLY MONTH");
    EXPECT_NE(std::string(twvmkt::tableName(mkt().statesTable)).find("H3"), std::string::npos);
    sim.marketData = nullptr;
    sim.marketDataCount = 0;

    /* method 9 with a changes-data entry only: changes data, and the states block says so */
    reset();
    loader.project.resize(1);
    loader.entry(TWV_MKT_CHANGES, "H3");
    state->analysisItem.method = 9;
    ASSERT_EQ(step([&] { GetSimulationFIDs(state.get()); }), -1);
    EXPECT_EQ(state->options.runFlags & 0x400u, 0x400u);
    EXPECT_EQ(state->options.historyRows, 3);
    ch.writes.clear();
    sendMarketData(state.get());
    ASSERT_FALSE(ch.writes.empty());
    EXPECT_EQ(ch.writes[0], std::string("\x01\x00\x00\x00", 4));

    /* a covariance table beside a history: noted, and used */
    reset();
    table("cov", "_NAME_:8,X\nX,1\n");
    QovpTableRef* cov = table("cov", "_NAME_:8,X\nX,1\n");
    state->covarianceData.request.ref = cov;
    state->marketData.statesTable = table("h3", "DATE,X\n1,1\n2,2\n3,3\n");
    state->analysisItem.method = 10;
    ASSERT_EQ(step([&] { GetSimulationFIDs(state.get()); }), -1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{65}));
    EXPECT_EQ(state->returnCode, 4);
    EXPECT_EQ(state->options.runFlags & 0x200u, 0x200u);
    EXPECT_EQ(mkt().statesTable, nullptr);
    /* for another method it is ignored */
    reset();
    state->covarianceData.request.ref = cov;
    state->analysisItem.method = 1;
    ASSERT_EQ(step([&] { GetSimulationFIDs(state.get()); }), -1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{64}));
    EXPECT_EQ(mkt().covTable, nullptr);

    /* no current data, or an empty one */
    reset();
    loader.project.clear();
    EXPECT_EQ(step([&] { GetSimulationFIDs(state.get()); }), 1008);
    EXPECT_EQ(messages().back(), 188);
    reset();
    state->marketData.currentData = table("empty", "_date_,X\n");
    EXPECT_EQ(step([&] { GetSimulationFIDs(state.get()); }), 1008);
    EXPECT_EQ(messages().back(), 16);
}

}  // namespace
