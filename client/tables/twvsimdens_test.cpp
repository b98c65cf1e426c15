/*
** Tests of the density and importance tables: SIMDENS's columns and rows
** from the density record with the result name and its cut, SIMRFIM's
** columns with and without simulation times, the ranks of an importance
** row, the statistics taken at the row's horizon and layout position,
** the factor names, and the runs that close either table.
*/
#include <cstring>

#include "client/front/twvparse.h"
#include "client/query/twvqloopstate.h"
#include "client/tables/tabletest.h"

namespace {

// Fixture for the density and importance writers. It extends the common table fixture with one
// class variable, a short analysis name, one output-variable name and a five-entry state-vector
// list, so a test can call the writers directly without running a query.
class DensityTablesTest : public TablesTest {
protected:
    char nameBuf[8];
    // The state holds bare pointers into this vector and into nameBuf, so both must stay alive,
    // and the vector must not be resized, while a writer can still run.
    std::vector<NameInfo> market;
    std::vector<int32_t> horizonValues{1, 5};

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"Desk", 4, "Trading desk"}}, {0});
        // Name fields are blank-padded and carry no terminating NUL. The padding must come first,
        // since the two bytes copied next would otherwise be followed by whatever the field held
        // before.
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        std::memcpy(state->analysisItem.name, "MC", 2);
        std::memset(nameBuf, ' ', sizeof nameBuf);
        std::memcpy(nameBuf, "PL", 2);
        state->outVars.nameBuffer = nameBuf;
        state->outVars.maxNameLength = sizeof nameBuf;
        /* the state-vector list: replication, date, then three market variables */
        market.assign(5, NameInfo{});
        const char* names[] = {"SimulationReplication", "_date_", "EUR_RATE", "USD_RATE_LONG_NAME", "FX"};
        // Copies the characters without a NUL; the value-initialised NameInfo entries supply the
        // bytes after them. The first name has 21 characters and is the longest, which the
        // importance test relies on for the width of its Name column.
        for (size_t i = 0; i < market.size(); ++i) std::memcpy(market[i].name, names[i], std::strlen(names[i]));
        state->gridClient.market.vars = market.data();
        state->gridClient.market.varCapacity = 5;
        state->options.marketVarCount = 5;
        state->runInfo.numReplications = 250;
    }
    void TearDown() override {
        // The list belongs to the fixture, so the state's pointer to it is dropped before the base
        // class tears the state down.
        state->gridClient.market.vars = nullptr;
        TablesTest::TearDown();
    }
    /* A density record whose element i holds 10 + i, with the part and time given. */
    static std::vector<double> densityRecord(double part = 1, double time = 2) {
        // With the defaults the part is 1 and the time 2, and the remaining elements keep their
        // distinct 10 + i values. A column bound to the wrong element therefore shows up as a
        // wrong number.
        std::vector<double> r(TWV_DENSITY_SLOTS);
        for (int32_t i = 0; i < TWV_DENSITY_SLOTS; ++i) r[i] = 10.0 + i;
        r[TWV_DN_PART] = part;
        r[TWV_DN_SIMTIME] = time;
        return r;
    }
    void writeDensity(const char* desk, const std::vector<double>& rec) {
        // The class value is placed in the state's own text area before the call, because the row
        // picks it up from there and not from an argument. It must be exactly four characters,
        // padded with blanks. The 0.05 passed next is the level the writer falls back on.
        std::memcpy(twvClassValueText(state.get()), desk, 4);
        TwvSimDensDS(state.get(), nullptr, nullptr, classNumbers.data(), rec.data(), 0.05);
    }
};

TEST_F(DensityTablesTest, DensityColumnsRowsAndTheResultName) {
    openSlot(TWV_OUT_SIMDENS, "sd");
    writeDensity("FX  ", densityRecord());
    // Thirty characters, long enough that the second row's result name overflows its 32-character
    // column. It is changed between two writes to the same open table, so the test also shows that
    // the name is rebuilt for each row.
    std::memcpy(state->analysisItem.name, "A_VERY_LONG_ANALYSIS_NAME_HERE", 30);
    writeDensity("EQ  ", densityRecord(12, 3));
    closeSlot(TWV_OUT_SIMDENS);
    const TableDump d = dumpWork("sd");
    const char* kGolden =
        "Desk|Trading desk|2|4||-1|-1|0\n"
        "NInst|Number of instruments|1|8|F|8|0|1\n"
        "NMissing|Number of instruments with missing values|1|8|F|8|0|1\n"
        "ResultNumber|Result number|1|8|F|8|0|1\n"
        "ResultName|Result name|2|32||-1|-1|0\n"
        "AnalysisNumber|Analysis number|1|8|F|8|0|1\n"
        "AnalysisPart|Analysis part|1|8|F|8|0|1\n"
        "SimulationTime|Simulation time|1|8|F|5|0|1\n"
        "SimulationPart|Output variable|2|8||-1|-1|0\n"
        "_date_|Date|1|8|NLDATE|-1|-1|0\n"
        "_X_|Point number|1|8|F|8|0|1\n"
        "Profit|Profit|1|8|NLNUM|12|5|1\n"
        "PLPct|Profit/loss in percent|1|8|NLNUM|10|2|1\n"
        "Return|Return|1|8|NLNUM|12|5|1\n"
        "PDF|Density|1|8|D|12|-1|0\n"
        "CDF|Cumulative probability|1|8|D|12|-1|0\n"
        "CDF_Adj|Adjusted cumulative probability|1|8|D|12|-1|0\n"
        "Alpha|Confidence level|1|8|NLNUM|12|5|1\n";
    EXPECT_EQ(describe(d), kGolden);
    ASSERT_EQ(d.rows.size(), 2u);
    // Listed in the order of the record's elements, not in the order of the table's columns, so
    // that the index e below serves both the name and the expected value.
    const char* kByElement[] = {"NInst", "NMissing", "ResultNumber", "AnalysisNumber", "AnalysisPart", "SimulationTime",
                                "_date_", "_X_", "Profit", "PLPct", "Return", "PDF", "CDF", "CDF_Adj", "Alpha"};
    const std::vector<double> rec = densityRecord();
    for (int32_t e = 0; e < TWV_DENSITY_SLOTS; ++e) EXPECT_EQ(d.number(0, kByElement[e]), rec[e]) << kByElement[e];
    // Two blanks, the part, the analysis name, the time and the variable name make 14 characters,
    // and the remaining 18 of the 32 are blank.
    EXPECT_EQ(d.text(0, "ResultName"), "  1. MC: 2. PL" + std::string(32 - 14, ' '));
    /* cut to 31 characters, then blank */
    EXPECT_EQ(d.text(1, "ResultName"), std::string("  12. A_VERY_LONG_ANALYSIS_NAME") + " ");
}

/* Without ALPHA= a density row shows the level the grid used, 0.05. */
TEST_F(DensityTablesTest, DensityAlphaIsTheGridsDefaultWhenNotGiven) {
    openSlot(TWV_OUT_SIMDENS, "sda");
    std::vector<double> rec = densityRecord();
    // A missing level in the record stands for a request without ALPHA=; the row should then show
    // the 0.05 that writeDensity passes.
    rec[TWV_DN_ALPHA] = twvQueryMissing();
    writeDensity("FX  ", rec);
    closeSlot(TWV_OUT_SIMDENS);
    const TableDump d = dumpWork("sda");
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.number(0, "Alpha"), 0.05);
    EXPECT_EQ(d.number(0, "Profit"), rec[TWV_DN_PROFIT]);
}

TEST_F(DensityTablesTest, ImportanceRowsRankFactorsAndTakeTheirStatisticsAtTheRowsHorizon) {
    state->queryResults.horizons.values = horizonValues.data();
    state->queryResults.horizons.count = 2;
    // The importance row carries no date of its own; the expected _date_ value of 23900 comes from
    // the loop context set here.
    twvQueryLoopState(state.get())->context.rowDate = 23900;
    /* layout of L = 3 factors (indexes 4, 2, 3) over T = 2 horizons */
    std::vector<int32_t> layout = {4, 2, 3}, counts(6);
    // Four statistics times two horizons times three factors give 24 values: the means first, then
    // the standard deviations, minimums and maximums, in blocks of six. The counts need a single
    // block of six.
    std::vector<double> stats(24);
    for (int32_t i = 0; i < 24; ++i) stats[i] = 1000.0 + i;
    for (int32_t i = 0; i < 6; ++i) counts[i] = 50 + i;
    TwvRfStats st{};
    st.simTime = 2;
    st.factorCount = 3;
    st.horizons = 2;
    st.stats = stats.data();
    st.counts = counts.data();
    st.factorIndexes = layout.data();
    st.resultNumber = 7;
    // The ranked order deliberately differs from the layout order 4, 2, 3, so a writer that used
    // the rank position to index the statistics would fail. The second factor has a missing
    // importance.
    std::vector<int32_t> factors = {2, 4, 3};
    std::vector<double> importance = {0.4, bitsAsDouble(kMissingBits), 0.2};
    TwvRfimRow row{};
    // The horizon is counted from zero, so 1 selects the second horizon, whose values start at
    // offset 3 in a block.
    row.header.horizon = 1;
    row.header.instCount = 9;
    row.header.missingCount = 1;
    row.ranked = 3;
    row.factors = factors.data();
    row.importance = importance.data();
    openSlot(TWV_OUT_SIMRFIM, "rf");
    std::memcpy(twvClassValueText(state.get()), "FX  ", 4);
    TwvSimRfimDS(state.get(), &row, nullptr, classNumbers.data(), &st);
    row.ranked = 0;   /* a row without factors writes nothing */
    TwvSimRfimDS(state.get(), &row, nullptr, classNumbers.data(), &st);
    closeSlot(TWV_OUT_SIMRFIM);
    const TableDump d = dumpWork("rf");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"Desk", "NInst", "NMissing", "ResultNumber", "ResultName",
                                                    "AnalysisNumber", "AnalysisPart", "SimulationTime",
                                                    "SimulationPart", "Name", "_date_", "Label", "NRep", "N",
                                                    "NMiss", "RI", "Rank", "Mean", "Std", "Min", "Max"}));
    EXPECT_EQ(d.columns.at(d.column("Name")).length, 21) << "the longest state-vector name";
    EXPECT_EQ(d.columns.at(d.column("N")).width, 9);
    ASSERT_EQ(d.rows.size(), 3u);
    // A missing importance gets a missing rank and uses up no number, so the third factor is
    // ranked 2. The 0 in the middle is never compared, since that row is checked by its bits.
    const double kRanks[] = {1, 0, 2};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        /* the factor's place in the layout, then its statistics at horizon 1 from an independent walk */
        size_t e = 0;
        while (layout[e] != factors[i]) ++e;
        // For factor 2 the layout place is 1, so at is 4: N is 54, Mean 1004, Std 1010, Min 1016
        // and Max 1022.
        const size_t at = 1 * 3 + e;
        EXPECT_EQ(d.number(i, "N"), counts[at]);
        EXPECT_EQ(d.number(i, "Mean"), stats[at]);
        EXPECT_EQ(d.number(i, "Std"), stats[6 + at]);
        EXPECT_EQ(d.number(i, "Min"), stats[12 + at]);
        EXPECT_EQ(d.number(i, "Max"), stats[18 + at]);
        // Missing values are compared as bit patterns, because a NaN compares unequal even to
        // itself.
        if (i == 1) EXPECT_EQ(d.bits(i, "Rank"), kMissingBits);
        else EXPECT_EQ(d.number(i, "Rank"), kRanks[i]);
        EXPECT_EQ(d.number(i, "NRep"), 250.0);
        // NMiss is expected to be zero although N lies far below the 250 replications, so it is
        // not their difference.
        EXPECT_EQ(d.number(i, "NMiss"), 0.0);
        EXPECT_EQ(d.number(i, "ResultNumber"), 7.0);
        EXPECT_EQ(d.number(i, "AnalysisPart"), 7.0);
        EXPECT_EQ(d.number(i, "AnalysisNumber"), 1.0);
        EXPECT_EQ(d.number(i, "SimulationTime"), 2.0);
        EXPECT_EQ(d.number(i, "_date_"), 23900.0);
        EXPECT_EQ(d.text(i, "Label"), std::string(21, ' '));
        EXPECT_EQ(d.text(i, "ResultName"), "  7. MC: 2. PL" + std::string(18, ' '));
    }
    EXPECT_EQ(d.number(0, "RI"), 0.4);
    // Factor indexes count from zero over the whole state-vector list, replication and date
    // included, so index 2 is the third name. Names are padded with blanks to 21.
    EXPECT_EQ(d.text(0, "Name"), "EUR_RATE" + std::string(13, ' '));
    EXPECT_EQ(d.text(1, "Name"), "FX" + std::string(19, ' '));
    EXPECT_EQ(d.text(2, "Name"), "USD_RATE_LONG_NAME   ");
}

TEST_F(DensityTablesTest, WithoutSimulationTimesSimrfimHasNoTimeColumnsAndRunsThatCannotWriteCloseTheTables) {
    // The statistics and counts pointers stay null and no horizons are put into the query results,
    // which is what makes the time columns disappear and the statistics missing.
    TwvRfStats st{};
    std::vector<int32_t> layout = {2};
    st.factorCount = 1;
    st.horizons = 1;
    st.factorIndexes = layout.data();
    std::vector<int32_t> factors = {2};
    std::vector<double> importance = {1.0};
    TwvRfimRow row{};
    row.ranked = 1;
    row.factors = factors.data();
    row.importance = importance.data();
    openSlot(TWV_OUT_SIMRFIM, "rn");
    TwvSimRfimDS(state.get(), &row, nullptr, classNumbers.data(), &st);
    closeSlot(TWV_OUT_SIMRFIM);
    const TableDump d = dumpWork("rn");
    EXPECT_EQ(d.column("SimulationTime"), -1);
    EXPECT_EQ(d.column("_date_"), -1);
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.bits(0, "Mean"), kMissingBits) << "no statistics array";

    // One refused run: the table, the run settings that forbid it, and the message number expected
    // along with the table's name.
    struct Case {
        int32_t slot;
        int32_t taskKind;
        uint32_t runFlags;
        int32_t message;
        const char* table;
    };
    for (const Case& c : {Case{TWV_OUT_SIMDENS, TWV_TASK_PORTQUERY, 0, 448, "SIMDENS"},
                          Case{TWV_OUT_SIMDENS, TWV_TASK_QUERY, 0x800, 175, "SIMDENS"},
                          Case{TWV_OUT_SIMRFIM, TWV_TASK_PORTQUERY, 0, 448, "SIMRFIM"}}) {
        SCOPED_TRACE(c.table);
        // Old records are dropped so that a message from an earlier case cannot satisfy the check
        // below.
        qovt::clearHostRecords();
        // Both settings are assigned in every case, so the flag set by the second case does not
        // leak into the third.
        state->taskKind = c.taskKind;
        state->options.runFlags = c.runFlags;
        openSlot(c.slot, "never");
        if (c.slot == TWV_OUT_SIMDENS) writeDensity("FX  ", densityRecord());
        else TwvSimRfimDS(state.get(), &row, nullptr, classNumbers.data(), &st);
        // The writer itself has closed the table and cleared its handle, which is why this loop
        // has no closeSlot call.
        EXPECT_EQ(*twvSlotHandle(state.get(), c.slot), nullptr);
        EXPECT_TRUE(printed(c.message, c.table));
        EXPECT_TRUE(dumpWork("never").rows.empty());
    }
}

}  // namespace
