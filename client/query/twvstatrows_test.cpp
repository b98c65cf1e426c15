/*
** Statistics rows through the scripted General: the block size written,
** the key sets read as blocks, the statistics output record slot by slot,
** the summary record of a cell, and the rows a cell reports.
*/
#include <cmath>

#include "client/query/qlooptest.h"
#include "client/tables/tabletest.h"

namespace {

using namespace qtest;

class StatRowsTest : public QueryLoopFixture {
protected:
    std::vector<double> horizonDates{23800, 23900};
    std::vector<int32_t> horizonNumbers{30, 60};

    void SetUp() override {
        QueryLoopFixture::SetUp();
        classVars({{"INSTTYPE", 8}});
        state->gridClient.items.cube.horizonCount = 2;
        RgrdHorizons& h = state->queryResults.horizons;
        h.count = 2;
        h.dates = horizonDates.data();
        h.values = horizonNumbers.data();
        open(TWV_OUT_SIMSTAT);
    }

    /* A row of output variable v at horizon h whose statistics are base + slot. */
    static StatRow row(int32_t v, int32_t h, double base) {
        StatRow r;
        r.h.horizon = h;
        r.h.outVar = v;
        r.h.instCount = 5;
        r.h.baseValue = 300;
        r.h.maxValue = 90;
        r.h.minValue = 10;
        r.h.sumSquares = 35000;
        r.h.missingCount = 2;
        for (int32_t k = 0; k < STATS_BUILTIN; ++k) r.s[k] = base + k;
        return r;
    }

    /* VALUE, PL and COLLATERALVALUE over two horizons, PL's statistics 100 + slot. */
    static std::vector<StatRow> twoHorizons() {
        return {row(0, 0, 200), row(1, 0, 100), row(2, 0, 400), row(0, 1, 200), row(1, 1, 100), row(2, 1, 400)};
    }

    /* One key set: its key part, the rows, their key-set flags (all -1). */
    std::string keySet(const std::string& key, const std::vector<StatRow>& rows) const {
        std::string s = keyPart(key);
        for (const StatRow& r : rows) s += writeBytes(hexRec(r));
        std::vector<int32_t> flags(rows.size(), -1);
        s += writeBytes(hexOf(std::string(reinterpret_cast<const char*>(flags.data()), flags.size() * 4)));
        return s;
    }
};

/* The statistics output record of a PL row whose statistic k holds 100 + k, written out slot by slot. */
std::vector<double> goldenRecord(double result, double simTime, double offset, double date) {
    const double m = miss();
    return {100, 2, result, 1, result, 23741, simTime, offset, date, 103, 1000, 105, m, m, 103, 0, 0.05,
            104, 12700, 121, 130, 131, 124, 125, 113, 122, 119, 120, 12800, 12900, 116, 117, 118,
            107, 112, 110, 111, 106, 108, 109, 101, 102, 123, 126, 114, 115, 1, 0,
            132, 133, 134, 135, 136, 137};
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

TEST_F(StatRowsTest, AKeySetOfThreeVariablesOverTwoHorizonsIsOneBlockOfSixAndFillsTheRecordSlotBySlot) {
    outVars({{"VALUE", kValueType}, {"PL", kPlType}, {"COLLATERALVALUE", kCollateralType}});
    open(TWV_OUT_SUMMARY);
    record({-1});
    start(readsRecord() + rowsFollow(6) + "read i32 6\n" + keySet("BOND    ", twoHorizons()) + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_STATISTICS), 0); }), 0);
    expectPlayed(finish());
    /* VALUE is type 3 (left out without the mode bit), COLLATERALVALUE never reported: one PL record per cell */
    const std::vector<Call> ss = callsOf("SIMSTAT");
    ASSERT_EQ(ss.size(), 2u);
    EXPECT_TRUE(sameBits(ss[0].record, goldenRecord(1, 1, 30, 23800)));
    EXPECT_TRUE(sameBits(ss[1].record, goldenRecord(3, 2, 60, 23900)));
    EXPECT_EQ(ss[0].classText, "BOND    ");
    EXPECT_EQ(ss[0].levels, std::vector<int32_t>{-1});
    /* the summary of each cell: instrument columns from VALUE, VaR columns from PL, no exposure */
    const std::vector<Call> sum = callsOf("SUMMARY");
    ASSERT_EQ(sum.size(), 2u);
    const double m = miss();
    const double sd = std::sqrt((35000 - 300.0 * 300 / 3) / 2);
    const std::vector<double> want = {5, 2, 3, 100, sd, 10, 90, 300, 0, m, m, 104, 12700, 119, 120, 12800, 12900,
                                      0, m, 0, 0, m, m};
    EXPECT_TRUE(sameBits(sum[0].record, want));
}

TEST_F(StatRowsTest, TheStatisticsRowsReachTheSimstatTableThroughItsWriter) {
    outVars({{"VALUE", kValueType}, {"PL", kPlType}, {"COLLATERALVALUE", kCollateralType}});
    state->queryLoop->writers = nullptr;
    state->openOutputTables[TWV_OUT_SIMSTAT] = openWorkOutput("loopss");
    ASSERT_NE(state->openOutputTables[TWV_OUT_SIMSTAT], nullptr);
    record({-1});
    start(readsRecord() + rowsFollow(6) + "read i32 6\n" + keySet("BOND    ", twoHorizons()) + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_STATISTICS), 0); }), 0);
    expectPlayed(finish());
    TwvCloseDataset(state.get(), TWV_OUT_SIMSTAT, 1, 1);
    const TableDump d = dumpWork("loopss");
    ASSERT_EQ(d.rows.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(d.number(r, "ResultNumber"), r == 0 ? 1 : 3);
        EXPECT_EQ(d.number(r, "VaR"), 104);
        EXPECT_EQ(d.number(r, "ES"), 113);
        EXPECT_EQ(d.number(r, "Mean"), 107);
        EXPECT_EQ(d.number(r, "Std"), 112);
        EXPECT_EQ(d.number(r, "Alpha"), 0.05);
    }
}

/*
** A cell of a mitigation run over two horizons: the exposure reported is
** _ADJEXPOSURE_ (EXPOSURE and the collateral are not), its rows reach
** SIMSTAT beside PL's with their exposure measures and EXPMEAS alone.
*/
TEST_F(StatRowsTest, TheExposureRowsReachSimstatAndExpmeasThroughTheirWriters) {
    const std::vector<OutVar> vars = {{"COLLATERALVALUE", kCollateralType},
                                      {"_ADJEXPOSURE_", kAdjExposureType},
                                      {"EXPOSURE", kExposureType},
                                      {"PL", kPlType}};
    outVars(vars);
    state->queryLoop->writers = nullptr;
    state->openOutputTables[TWV_OUT_SIMSTAT] = openWorkOutput("expss");
    state->openOutputTables[TWV_OUT_EXPMEAS] = openWorkOutput("expem");
    ASSERT_NE(state->openOutputTables[TWV_OUT_SIMSTAT], nullptr);
    ASSERT_NE(state->openOutputTables[TWV_OUT_EXPMEAS], nullptr);
    record({-1});
    std::vector<StatRow> rows;
    for (int32_t h = 0; h < 2; ++h)
        for (int32_t v = 0; v < 4; ++v) {
            StatRow r = row(v, h, 100.0 * (h + 1) + 10 * v);
            r.h.outVarFlags = static_cast<int32_t>(vars[static_cast<size_t>(v)].type);
            rows.push_back(r);
        }
    start(readsRecord() + rowsFollow(8) + "read i32 8\n" + keySet("BOND    ", rows) + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_STATISTICS), 0); }), 0);
    expectPlayed(finish());
    TwvCloseDataset(state.get(), TWV_OUT_SIMSTAT, 1, 1);
    TwvCloseDataset(state.get(), TWV_OUT_EXPMEAS, 1, 1);
    const TableDump ss = dumpWork("expss"), em = dumpWork("expem");
    ASSERT_EQ(ss.rows.size(), 4u) << "_ADJEXPOSURE_ and PL at each horizon";
    ASSERT_EQ(em.rows.size(), 2u) << "_ADJEXPOSURE_ at each horizon";
    for (size_t h = 0; h < 2; ++h) {
        SCOPED_TRACE(h);
        const double base = 100.0 * static_cast<double>(h + 1) + 10; /* _ADJEXPOSURE_'s statistics */
        const size_t s = 2 * h;                                      /* its SIMSTAT row */
        EXPECT_EQ(ss.text(s, "SimulationPart"), "Exposure       ");
        EXPECT_EQ(ss.column("PE"), -1) << "SIMSTAT shows the potential future exposure once";
        EXPECT_EQ(em.number(h, "SimulationTime"), static_cast<double>(h + 1));
        EXPECT_EQ(em.number(h, "SimulationHorizon"), horizonNumbers[h]);
        EXPECT_EQ(em.number(h, "_date_"), horizonDates[h]);
        const std::pair<const char*, int32_t> measures[] = {{"CE", ST_CE},    {"PFE", ST_PFE}, {"PE", ST_PFE},
                                                            {"EE", ST_EE},    {"EEE", ST_EEE}, {"EPE", ST_EPE},
                                                            {"EEPE", ST_EEPE}};
        for (const auto& [column, stat] : measures) {
            EXPECT_EQ(em.number(h, column), base + stat) << column;
            if (ss.column(column) >= 0) {
                EXPECT_EQ(ss.number(s, column), em.number(h, column)) << column;
            }
        }
    }
}

TEST_F(StatRowsTest, PercentagesAreMissingWhenValueIsMissingAndTheResultNumbersRunOverTheCell) {
    /* four priced type-5 rows in a cell at simulation time 2: result numbers 5, 6, 7, 8 */
    outVars({{"PL", kPlType}, {"PL2", kPlType}, {"PL3", kPlType}, {"PL4", kPlType}});
    state->options.modeFlags |= 0x200u;   /* no type-3 rows are left out: y is the cell's 4 rows */
    record({-1});
    std::vector<StatRow> rows;
    for (int32_t v = 0; v < 4; ++v) rows.push_back(row(v, 0, 100));
    for (int32_t v = 0; v < 4; ++v) {
        StatRow r = row(v, 1, 100);
        r.s[ST_VALUE] = miss();
        rows.push_back(r);
    }
    start(readsRecord() + rowsFollow(8) + "read i32 8\n" + keySet("BOND    ", rows) + journal());
    EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_STATISTICS); }), 0);
    expectPlayed(finish());
    const std::vector<Call> ss = callsOf("SIMSTAT");
    ASSERT_EQ(ss.size(), 8u);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(ss[k].record[TWV_SE_RESULT], k + 1);
        EXPECT_EQ(ss[4 + k].record[TWV_SE_RESULT], 5 + k);
        EXPECT_EQ(ss[k].record[TWV_SE_VARPCT], 12700);
        for (const int32_t slot : {TWV_SE_VARPCT, TWV_SE_VARPCT_L, TWV_SE_VARPCT_U})
            EXPECT_TRUE(std::isnan(ss[4 + k].record[slot])) << slot;
    }
}

TEST_F(StatRowsTest, ACellOfExposureAVarVariableAndCollateralReportsOnlyTheVarVariable) {
    /* EXPOSURE not priced, no _ADJEXPOSURE_: the summary takes Exposure from EXPOSURE's row */
    outVars({{"EXPOSURE", kExposureType & ~0x8000u}, {"PL", kPlType}, {"COLLATERALVALUE", kCollateralType}});
    state->gridClient.items.cube.horizonCount = 1;
    open(TWV_OUT_SUMMARY);
    record({-1});
    StatRow e = row(0, 0, 100);
    e.h.baseValue = 1e-9;   /* an exposure this small gives no XaR percentages */
    start(readsRecord() + rowsFollow(3) + "read i32 3\n" + keySet("BOND    ", {e, row(1, 0, 100), row(2, 0, 100)}) +
          journal());
    EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_STATISTICS); }), 0);
    expectPlayed(finish());
    const std::vector<Call> ss = callsOf("SIMSTAT");
    ASSERT_EQ(ss.size(), 1u);
    EXPECT_EQ(ss[0].outVar, 1);
    EXPECT_EQ(ss[0].record[TWV_SE_EXPOSURE], 1e-9);
    const std::vector<Call> sum = callsOf("SUMMARY");
    ASSERT_EQ(sum.size(), 1u);
    EXPECT_EQ(sum[0].record[TWV_SUM_EXPOSURE], 1e-9);
    EXPECT_EQ(sum[0].record[TWV_SUM_XAR], 104);
    for (const int32_t slot : {TWV_SUM_XARPCT, TWV_SUM_XARPCT_L, TWV_SUM_XARPCT_U})
        EXPECT_TRUE(std::isnan(sum[0].record[slot])) << slot;
}

TEST(InstStd, FollowsItsFormula) {
    struct Case {
        double sumSquares, mtm, instN, want;
    };
    const double m = miss();
    const Case cases[] = {
        {35000, 300, 3, std::sqrt((35000 - 30000) / 2.0)},
        {m, 300, 3, m},                       /* a missing sum of squares */
        {35000, m, 3, m},                     /* a missing MtM */
        {35000, 300, 1, m},                   /* one instrument */
        {30000, 300, 3, 0},                   /* no spread */
        {30000 + 1e-12, 300, 3, 0},           /* a spread below rounding */
    };
    for (const Case& c : cases) {
        const double got = TwvInstStd(c.sumSquares, c.mtm, c.instN);
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << c.sumSquares << " " << c.mtm << " " << c.instN;
        } else {
            EXPECT_DOUBLE_EQ(got, c.want) << c.sumSquares;
        }
    }
}

TEST_F(StatRowsTest, ATypeThreeRowWithEveryInstrumentMissingHasNoMean) {
    outVars({{"VALUE", kValueType}, {"PL", kPlType}});
    state->gridClient.items.cube.horizonCount = 1;
    open(TWV_OUT_SUMMARY);
    record({-1});
    StatRow v = row(0, 0, 100);
    v.h.missingCount = 5;
    start(readsRecord() + rowsFollow(2) + "read i32 2\n" + keySet("BOND    ", {v, row(1, 0, 100)}) + journal());
    EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_STATISTICS); }), 0);
    expectPlayed(finish());
    const std::vector<Call> sum = callsOf("SUMMARY");
    ASSERT_EQ(sum.size(), 1u);
    EXPECT_EQ(sum[0].record[TWV_SUM_INSTN], 0);
    EXPECT_TRUE(std::isnan(sum[0].record[TWV_SUM_INSTMEAN]));
}

/*
** A comparison of a cube of two horizons and one of one: a key set holds
** every cube's horizons, each row names its cube and the joined horizon;
** the records count each cube's simulation times from its own first and
** carry its replications. A row whose horizon is not its cube's, or of a
** cube the join lacks, fails the query.
*/
TEST_F(StatRowsTest, AComparisonsRowsAnswerForTheirOwnCubes) {
    outVars({{"VALUE", kValueType}, {"PL", kPlType}});
    std::vector<double> dates{23800, 23900, 24000};
    std::vector<int32_t> offsets{30, 60, 90};
    RgrdHorizons& hz = state->queryResults.horizons;
    hz.count = 3;
    hz.dates = dates.data();
    hz.values = offsets.data();
    char a[] = "cube/a", b[] = "cube/b";
    TwvCubeRecord parents[2]{};
    parents[0].cubeName = a;
    parents[0].replications = 500;
    parents[0].horizonCount = 2;
    parents[1].cubeName = b;
    parents[1].replications = 700;
    parents[1].horizonCount = 1;
    parents[1].firstHorizon = 2;
    TwvRunItems& it = state->gridClient.items;
    it.joinKind = 2;
    it.parents = parents;
    it.parentCount = 2;
    state->options.runFlags = 0x80;
    auto cubeRow = [](int32_t v, int32_t cube, int32_t h) {
        StatRow r = row(v, h, v == 1 ? 100 : 200);
        r.h.cube = cube;
        return r;
    };
    const std::vector<StatRow> good = {cubeRow(0, 0, 0), cubeRow(1, 0, 0), cubeRow(0, 0, 1),
                                       cubeRow(1, 0, 1), cubeRow(0, 1, 2), cubeRow(1, 1, 2)};
    record({-1});
    start(readsRecord() + rowsFollow(6) + "read i32 6\n" + keySet("BOND    ", good) + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_STATISTICS), 0); }), 0);
    expectPlayed(finish());
    const std::vector<Call> ss = callsOf("SIMSTAT");
    ASSERT_EQ(ss.size(), 3u);
    const double want[3][4] = {{1, 30, 23800, 500}, {2, 60, 23900, 500}, {1, 90, 24000, 700}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ss[k].record[TWV_SE_SIMTIME], want[k][0]);
        EXPECT_EQ(ss[k].record[TWV_SE_SIMHORIZON], want[k][1]);
        EXPECT_EQ(ss[k].record[TWV_SE_DATE], want[k][2]);
        EXPECT_EQ(ss[k].record[TWV_SE_NREP], want[k][3]);
    }
    struct Case {
        const char* name;
        int32_t row, cube, horizon;
    };
    for (const Case& c : {Case{"the second cube at the first's horizon", 4, 1, 1}, Case{"the first cube past its horizons", 2, 0, 2},
                          Case{"a third cube", 4, 2, 2}}) {
        SCOPED_TRACE(c.name);
        std::vector<StatRow> bad = good;
        bad[static_cast<size_t>(c.row)].h.cube = c.cube;
        bad[static_cast<size_t>(c.row)].h.horizon = c.horizon;
        state->queryChainHead = state->queryChainTail = nullptr;
        record({-1});
        qovt::clearHostRecords();
        start(readsRecord() + rowsFollow(6) + "read i32 6\n" + keySet("BOND    ", bad));
        EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_STATISTICS); }), 1012);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), 103);
        finish();
    }
    it = TwvRunItems{};
    state->options.runFlags = 0;
    hz = RgrdHorizons{};
}

/* Answers that break the limits the buffers rely on end the run with 103 and 1012, never a read past a buffer. */
TEST_F(StatRowsTest, AKeyPartOrAnOutputVariableOutsideTheRunEndsWithFailedQuery) {
    outVars({{"VALUE", kValueType}, {"PL", kPlType}, {"COLLATERALVALUE", kCollateralType}});
    state->gridClient.items.cube.horizonCount = 1;
    struct Case {
        const char* name;
        std::string answer;
    };
    const std::vector<StatRow> good = {row(0, 0, 100), row(1, 0, 100), row(2, 0, 100)};
    std::vector<StatRow> badVar = good;
    badVar[1].h.outVar = 3;
    const Case cases[] = {
        {"key part 8 bytes too long", keyPart("BOND            ")},
        {"output-variable index M", keySet("BOND    ", badVar)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->queryChainHead = state->queryChainTail = nullptr;
        record({-1});
        qovt::clearHostRecords();
        start(readsRecord() + rowsFollow(3) + "read i32 3\n" + c.answer);
        EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_STATISTICS); }), 1012);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), 103);
        finish();
    }
    EXPECT_TRUE(callsOf("SIMSTAT").empty());
}

/*
** DVAR asked of the grid on a delta-normal cube: each row of a key set
** carries its shares after the flags. The PL rows' shares reach the DVAR
** writer beside SIMSTAT; with the table closed they are still read, so
** that the next key set comes in step.
*/
TEST_F(StatRowsTest, DvarSharesFollowEachKeySetAndAreReadWhetherTheTableTakesThemOrNot) {
    outVars({{"VALUE", kValueType}, {"PL", kPlType}});
    state->gridClient.items.cube.horizonCount = 1;
    NameInfo factors[2]{};
    std::memcpy(factors[0].name, "EUR_Z1Y", 7);
    std::memcpy(factors[1].name, "USD_Z10Y", 8);
    state->cubeDesc.simRfNames = factors;
    state->cubeDesc.simRfCount = 2;
    state->cubeHeader.stateGenMethod = 10;
    auto keySetShares = [&](const std::string& key, double base) {
        /* VALUE's row first (read, never written), then PL's */
        return keySet(key, {row(0, 0, 200), row(1, 0, base)}) + writeBytes(hexDoubles({900, 901, -base, -2 * base}));
    };
    for (const bool dvarOpen : {true, false}) {
        SCOPED_TRACE(dvarOpen ? "DVAR open" : "DVAR closed");
        calls().clear();
        state->queryChainHead = state->queryChainTail = nullptr;
        state->openOutputTables[TWV_OUT_DVAR] = dvarOpen ? &marker : nullptr;
        state->querySession.dvarRequested = 1;
        record({-1});
        start(readsRecord() + rowsFollow(4) + "read i32 2\n" + keySetShares("BOND    ", 100) +
              keySetShares("SWAP    ", 300) + journal());
        EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_STATISTICS), 0); }), 0);
        expectPlayed(finish());
        const std::vector<Call> ss = callsOf("SIMSTAT");
        ASSERT_EQ(ss.size(), 2u);
        EXPECT_EQ(ss[1].classText, "SWAP    ");
        const std::vector<Call> dv = callsOf("DVAR");
        if (!dvarOpen) {
            EXPECT_TRUE(dv.empty());
            continue;
        }
        ASSERT_EQ(dv.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            const double base = k == 0 ? 100 : 300;
            EXPECT_EQ(dv[k].outVar, 1);
            EXPECT_EQ(dv[k].classText, k == 0 ? "BOND    " : "SWAP    ");
            EXPECT_EQ(dv[k].values, (std::vector<double>{-base, -2 * base}));
            EXPECT_TRUE(sameBits(dv[k].record, ss[k].record)) << "the statistics record SIMSTAT gets";
        }
    }
    state->openOutputTables[TWV_OUT_DVAR] = nullptr;
    state->cubeDesc.simRfNames = nullptr;
    state->cubeDesc.simRfCount = 0;
}

}  // namespace
