/*
** Tests of the statistics tables: SIMSTAT's columns as declared for the
** run's settings (a golden dump of the plain table, the columns each
** setting adds), the result name, the row rules (all-missing aggregates,
** the OUTPUT horizon list, leading totals, runs that cannot produce the
** table), missing values bit for bit, and SIMSTATTRANS's names, labels and
** gathering positions.
*/
#include <cmath>
#include <cstring>
#include <array>
#include <sstream>

#include "client/front/twvenv.h"
#include "client/front/twvhorizon.h"
#include "client/tables/tabletest.h"

namespace {

// Base fixture for both statistics tables. The shared state receives raw pointers into this
// object's buffers, so whatever a setup helper points it at has to be a member and stay unchanged
// until the rows that need it have been written. A local array inside a helper would dangle as
// soon as the helper returned.
class SimStatTest : public TablesTest {
protected:
    // Fixed-width, blank-padded text without a terminator. The sizes come back as column lengths
    // in the golden dump: 8 for SimulationPart and 6 for SimulationPartLabel, which is also why
    // the value read back is "Value" followed by three blanks.
    char nameBuf[8];
    char labelBuf[6];
    std::vector<int32_t> horizonValues;
    TwvCfLeg leg{};
    TwvCubeRecord parents[2]{};
    TwvCfDates cf{};
    TwvStatSelection sel{};
    TwvStatName evtName{};
    // Seven bytes hold the six letters and the terminating zero; evtName.name points here in the
    // extreme-value case.
    char evtText[7] = "VAREVT";

    void SetUp() override {
        TablesTest::SetUp();
        // The analysis names are blank-filled first and the letters copied over without a
        // terminating zero. The result names expected below show "MC:" and "LATE:" with no blanks
        // before the colon, so the padding has to be real blanks for those comparisons to hold.
        for (TwvCubeRecord& p : parents) std::memset(p.analysisName, ' ', TWV_ANALYSIS_CHARS);
        std::memcpy(parents[0].analysisName, "EARLY", 5);
        std::memcpy(parents[1].analysisName, "LATE", 4);
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        std::memcpy(state->analysisItem.name, "MC", 2);
        setOutVar("Value", "Val");
        state->outVars.outVarCount = 1;
        // -1 stands for no exposure variable. Index 0 is a valid one and brings in the exposure
        // columns, so a zeroed field would not give the plain table.
        state->outVars.exposureIndex = -1;
        setClassVars({{"Desk", 4, "Trading desk"}}, {0});
    }
    // Points the state at one output variable's name and label. The copies are not bounded by the
    // buffers, so a name may have at most 8 characters and a label at most 6; shorter ones keep
    // the blanks written just before.
    void setOutVar(const char* name, const char* label) {
        std::memset(nameBuf, ' ', sizeof nameBuf);
        std::memcpy(nameBuf, name, std::strlen(name));
        std::memset(labelBuf, ' ', sizeof labelBuf);
        std::memcpy(labelBuf, label, std::strlen(label));
        state->outVars.nameBuffer = nameBuf;
        state->outVars.maxNameLength = sizeof nameBuf;
        state->outVars.labelBuffer = labelBuf;
        state->outVars.maxLabelLength = sizeof labelBuf;
    }
    // Keeps the list in the fixture and hands out its data pointer, so the caller's vector may be
    // a temporary. A second call replaces the storage and therefore sets pointer and count again
    // together.
    void setHorizons(std::vector<int32_t> values) {
        horizonValues = std::move(values);
        state->queryResults.horizons.values = horizonValues.data();
        state->queryResults.horizons.count = static_cast<int32_t>(horizonValues.size());
    }
    /* A statistics output row whose element i holds 100 + i, with the part, time and variable given. */
    static std::vector<double> statRow(double part = 1, double time = 2, double outVar = 0) {
        // Giving nearly all elements a value of their own makes a mixed-up column visible: element
        // 5 holds 105, so a column bound to element 6 would show 106. The part, time and variable
        // elements are overwritten afterwards and do not follow the 100 + i pattern.
        std::vector<double> r(TWV_STAT_ROW);
        for (int32_t i = 0; i < TWV_STAT_ROW; ++i) r[i] = 100.0 + i;
        r[TWV_SE_PART] = part;
        r[TWV_SE_SIMTIME] = time;
        r[TWV_SE_OUTVAR] = outVar;
        return r;
    }
    // The horizon in a header counts from 0, while the horizon numbers in option lists and column
    // names count from 1: header(2) belongs to horizon number 3.
    static OSTREL_HEADERROW header(int32_t horizon = 0, int32_t inst = 4, double missing = 0) {
        OSTREL_HEADERROW h{};
        h.horizon = horizon;
        h.instCount = inst;
        h.missingCount = missing;
        return h;
    }
    // Writes one row through the slot opened before. Exactly four bytes of desk are copied, the
    // width of the Desk class variable, so callers pad short values as in "FX  ". Without levels
    // the row is an ordinary one at level 0; the totals in the row rules test pass -2 instead.
    void writeSimStat(const OSTREL_HEADERROW& h, const std::vector<double>& row, const char* desk = "FX  ",
                      const int32_t* levels = nullptr, const double* user = nullptr) {
        std::memcpy(twvClassValueText(state.get()), desk, 4);
        static const int32_t kLevel0[1] = {0};
        TwvSimStatDS(state.get(), &h, levels != nullptr ? levels : kLevel0, classNumbers.data(), row.data(), user);
    }
};

TEST_F(SimStatTest, PlainTableHasTheColumnsOfTheStatisticsRowInOrderWithLabelsAndFormats) {
    openSlot(TWV_OUT_SIMSTAT, "ss");
    writeSimStat(header(), statRow());
    closeSlot(TWV_OUT_SIMSTAT);
    const TableDump d = dumpWork("ss");
    // One line per column: name, label, type (1 number, 2 text), length, format, width, decimals
    // and the default-format flag. A width or decimals of -1 means none is set. The comparison
    // covers the whole string, so a moved, renamed or reformatted column fails it as well as a
    // missing one.
    const char* kGolden =
        "Desk|Trading desk|2|4||-1|-1|0\n"
        "NInst|Number of instruments|1|8|F|8|0|1\n"
        "NMissing|Number of instruments with missing values|1|8|F|8|0|1\n"
        "ResultNumber|Result number|1|8|F|8|0|1\n"
        "ResultName|Result name|2|89||-1|-1|0\n"
        "AnalysisNumber|Analysis number|1|8|F|8|0|1\n"
        "AnalysisPart|Analysis part|1|8|F|8|0|1\n"
        "BaseDate|Base date|1|8|NLDATE|-1|-1|0\n"
        "SimulationPart|Output variable|2|8||-1|-1|0\n"
        "SimulationPartLabel|Output variable label|2|6||-1|-1|0\n"
        "BaseCaseValue|Base case value|1|8|NLNUM|16|2|1\n"
        "NRep|Number of replications|1|8|F|8|0|1\n"
        "N|Number of values|1|8|F|8|0|1\n"
        "MtM|Mark-to-market value|1|8|NLNUM|16|2|1\n"
        "Exposure|Exposure|1|8|NLNUM|16|2|1\n"
        "Alpha|Confidence level|1|8|NLNUM|12|5|1\n"
        "VaR|Value at risk|1|8|NLNUM|16|2|1\n"
        "VaRPct|Value at risk in percent|1|8|NLNUM|10|2|1\n"
        "ContributionVaR|Contribution to the value at risk|1|8|NLNUM|16|2|1\n"
        "VaRWO|Value at risk without the position|1|8|NLNUM|16|2|1\n"
        "IncVaR|Incremental value at risk|1|8|NLNUM|16|2|1\n"
        "ESWO|Expected shortfall without the position|1|8|NLNUM|16|2|1\n"
        "IncES|Incremental expected shortfall|1|8|NLNUM|16|2|1\n"
        "ES|Expected shortfall|1|8|NLNUM|16|2|1\n"
        "ContributionES|Contribution to the expected shortfall|1|8|NLNUM|16|2|1\n"
        "VaR_L|Lower bound of the value at risk|1|8|NLNUM|16|2|1\n"
        "VaR_U|Upper bound of the value at risk|1|8|NLNUM|16|2|1\n"
        "VaRPct_L|Lower bound of the value at risk in percent|1|8|NLNUM|10|2|1\n"
        "VaRPct_U|Upper bound of the value at risk in percent|1|8|NLNUM|10|2|1\n"
        "Mean|Mean|1|8|NLNUM|16|2|1\n"
        "Std|Standard deviation|1|8|NLNUM|16|2|1\n"
        "Skewness|Skewness|1|8|NLNUM|12|5|1\n"
        "Kurtosis|Kurtosis|1|8|NLNUM|12|5|1\n"
        "Min|Minimum|1|8|NLNUM|16|2|1\n"
        "Median|Median|1|8|NLNUM|16|2|1\n"
        "Max|Maximum|1|8|NLNUM|16|2|1\n";
    EXPECT_EQ(describe(d), kGolden);
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.text(0, "Desk"), "FX  ");
    EXPECT_EQ(d.number(0, "VaR"), 100.0 + TWV_SE_VAR);
    EXPECT_EQ(d.number(0, "IncES"), 100.0 + TWV_SE_INCES);
    EXPECT_EQ(d.text(0, "SimulationPart"), "Value   ");
    // The visible text has 17 characters and is padded with 72 blanks to the column's 89. Its 1
    // and 2 match the part and time that statRow sets by default, and the text after the first
    // number is the analysis name from SetUp.
    EXPECT_EQ(d.text(0, "ResultName"), "  1. MC: 2. Value" + std::string(89 - 17, ' '));
}

TEST_F(SimStatTest, EachRunSettingAddsItsColumnsAtTheirPlace) {
    struct Case {
        const char* what;
        // The listed columns must stand next to each other in the table. A column that a setting
        // adds elsewhere, such as _date_ for several horizons, cannot be listed here and is
        // checked separately.
        std::vector<std::string> added;   /* the columns beyond the plain table, in order */
        std::string before;               /* the plain column the first of them precedes ("" at the end) */
    };
    const Case cases[] = {
        {"times", {"SimulationTime", "SimulationHorizon"}, "SimulationPart"},
        {"joined", {"EarliestExpireDateTime", "EarliestAlertDateTime"}, "NMissing"},
        {"comparison", {"EarliestExpireDateTime", "EarliestAlertDateTime", "CubeNumber", "CubeName"}, "NMissing"},
        {"extreme", {"TailIndex", "VaREVT", "CondExpectedLoss"}, "Mean"},
        {"exposure", {"CE", "PFE", "EE", "EEE", "EPE", "EEPE"}, ""},
        {"buckets", {"BucketDate"}, ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one state, so the settings of the previous case are taken back before
        // the next is applied. Otherwise the columns would pile up and the count check would fail.
        // A horizon count of 0 is enough, although the old values pointer remains.
        state->queryResults.horizons.count = 0;
        state->options.runFlags = 0;
        state->statSelection = nullptr;
        state->outVars.exposureIndex = -1;
        state->cfDates = nullptr;
        const std::string what = c.what;
        if (what == "times") setHorizons({1, 5});
        // Joined and comparison runs share flag 0x80. What sets the comparison apart is join kind
        // 2 with its list of parent cubes, and these add CubeNumber and CubeName to the two
        // date-time columns.
        if (what == "joined" || what == "comparison") state->options.runFlags = 0x80;
        state->gridClient.items.joinKind = what == "comparison" ? 2 : 0;
        state->gridClient.items.parents = what == "comparison" ? parents : nullptr;
        state->gridClient.items.parentCount = what == "comparison" ? 2 : 0;
        // Cube number 2 selects the second parent, counted from 1, which is why the result name
        // checked after the loop reads LATE and not EARLY or the state's own MC.
        twvTableWork(state.get())->cubeNumber = what == "comparison" ? 2 : 1;
        if (what == "extreme") {
            evtName.name = evtText;
            sel.keep.head = &evtName;
            state->statSelection = &sel;
        }
        if (what == "exposure") state->outVars.exposureIndex = 0;
        if (what == "buckets") {
            leg.bucketCount = 2;
            cf.legCount = 1;
            cf.legs = &leg;
            state->cfDates = &cf;
        }
        // A member name per case, ss0 to ss5 in the order of the list, keeps the tables apart so
        // that the checks after the loop can read them again. Inserting a case in the middle
        // shifts those numbers.
        const std::string member = "ss" + std::to_string(run++);
        openSlot(TWV_OUT_SIMSTAT, member.c_str());
        writeSimStat(header(), statRow());
        closeSlot(TWV_OUT_SIMSTAT);
        const TableDump d = dumpWork(member.c_str());
        const int32_t first = d.column(c.added.front());
        ASSERT_GE(first, 0);
        for (size_t i = 0; i < c.added.size(); ++i) EXPECT_EQ(d.columns.at(first + i).name, c.added[i]);
        if (!c.before.empty()) EXPECT_EQ(d.columns.at(first + c.added.size()).name, c.before);
        else EXPECT_EQ(first + c.added.size(), d.columns.size());
        // 36 is the number of columns in the golden dump. The times case gives 36 + 2 + 1 = 39,
        // the exposure case 36 + 6 = 42, and the buckets case 37, since two buckets still add a
        // single BucketDate column.
        EXPECT_EQ(d.columns.size(), 36 + c.added.size() + (what == "times" ? 1 : 0));   /* times also add _date_ */
    }
    EXPECT_EQ(dumpWork("ss0").column("_date_"), dumpWork("ss0").column("SimulationPartLabel") + 1);
    const TableDump joined = dumpWork("ss1");
    EXPECT_EQ(joined.columns.at(joined.column("EarliestExpireDateTime")).format, "NLDATM");
    EXPECT_EQ(joined.columns.at(joined.column("EarliestAlertDateTime")).label, "Earliest alert date-time");
    /* a comparison's row: its own cube's number and the analysis of that cube in the result name */
    const TableDump comparison = dumpWork("ss2");
    EXPECT_EQ(comparison.number(0, "CubeNumber"), 2);
    EXPECT_EQ(comparison.text(0, "ResultName"), "  1. LATE: 2. Value" + std::string(89 - 19, ' '));
    EXPECT_EQ(joined.text(0, "ResultName"), "  1. MC: 2. Value" + std::string(89 - 17, ' '));
    state->gridClient.items = TwvRunItems{};
    const TableDump exposure = dumpWork("ss4");
    EXPECT_EQ(exposure.columns.at(exposure.column("CE")).label, "Current exposure");
    EXPECT_EQ(exposure.number(0, "EPE"), 100.0 + TWV_SE_EPE);
    const TableDump buckets = dumpWork("ss5");
    EXPECT_EQ(buckets.columns.back().width, 20);
}

TEST_F(SimStatTest, RowRulesAllMissingHorizonListAndLeadingTotals) {
    // The list holds horizon numbers counted from 1. Of the rows below, header(0) is number 1 and
    // passes, header(1) is number 2 and is dropped, and header(2) is number 3 and passes, so three
    // of the five rows remain.
    std::vector<double> horizons = {1, 3};
    state->outputOptions.horizons = horizons.data();
    state->outputOptions.horizonCount = 2;
    TwvTableWork& w = *twvTableWork(state.get());
    w.skipLeadingTotals = 1;
    openSlot(TWV_OUT_SIMSTAT, "rules");
    // Level -2 marks the row as a total. The same total is written first and last to show that its
    // position decides: the first is skipped, the last is kept because other rows have come before
    // it.
    const int32_t total[1] = {-2};
    writeSimStat(header(0), statRow(), "TOT ", total);    /* leading total: skipped */
    writeSimStat(header(0, 4, 4), statRow(), "FX  ");     /* every instrument missing */
    writeSimStat(header(1), statRow(), "FX  ");           /* horizon 2 is not listed */
    writeSimStat(header(2), statRow(), "IR  ");
    writeSimStat(header(0), statRow(), "TOT ", total);    /* totals after the first other row are kept */
    closeSlot(TWV_OUT_SIMSTAT);
    const TableDump d = dumpWork("rules");
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(d.text(0, "Desk"), "FX  ");
    // With 4 of 4 instruments missing, these five statistics become missing although the input row
    // holds ordinary numbers. VaR and Skewness, checked next, keep the values of the row, so the
    // rule must not be widened to the whole row.
    for (const char* c : {"Mean", "Std", "Min", "Median", "Max"}) EXPECT_EQ(d.bits(0, c), kMissingBits) << c;
    EXPECT_EQ(d.number(0, "VaR"), 100.0 + TWV_SE_VAR);
    EXPECT_EQ(d.number(0, "Skewness"), 100.0 + TWV_SE_SKEWNESS);
    EXPECT_EQ(d.text(1, "Desk"), "IR  ");
    EXPECT_EQ(d.number(1, "Mean"), 100.0 + TWV_SE_MEAN);
    EXPECT_EQ(d.text(2, "Desk"), "TOT ");
}

TEST_F(SimStatTest, MissingValuesReachTheTableBitForBit) {
    openSlot(TWV_OUT_SIMSTAT, "miss");
    std::vector<double> r = statRow();
    // Two different missing patterns are used so that a conversion that turned one into the other,
    // or both into a single standard missing value, would show. The results are compared as bits
    // because a numeric comparison cannot tell such patterns apart.
    r[TWV_SE_VAR] = bitsAsDouble(kMissingBits);
    r[TWV_SE_ES] = bitsAsDouble(kSpecialSBits);
    writeSimStat(header(), r);
    closeSlot(TWV_OUT_SIMSTAT);
    const TableDump d = dumpWork("miss");
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.bits(0, "VaR"), kMissingBits);
    EXPECT_EQ(d.bits(0, "ES"), kSpecialSBits);
}

TEST_F(SimStatTest, RunsThatCannotProduceTheTableCloseItWithTheirMessage) {
    struct Case {
        int32_t taskKind;
        uint32_t runFlags;
        int32_t message;
    };
    // Task kinds 4 and 10 are refused with message 448 whatever the flags; an otherwise ordinary
    // kind 1 is refused with 175 because of flag 0x800.
    for (const Case& c : {Case{4, 0, 448}, Case{10, 0, 448}, Case{1, 0x800, 175}}) {
        // Messages pile up across cases. Without clearing them, the 448 of the first case would
        // satisfy the check of the second.
        qovt::clearHostRecords();
        state->taskKind = c.taskKind;
        state->options.runFlags = c.runFlags;
        openSlot(TWV_OUT_SIMSTAT, "never");
        writeSimStat(header(), statRow());
        // The write itself empties the slot, so there is no closeSlot here. The table still exists
        // afterwards and can be dumped, with no rows in it.
        EXPECT_EQ(state->openOutputTables[TWV_OUT_SIMSTAT], nullptr);
        bool seen = false;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 975 && m.number == c.message) seen = m.args == "SIMSTAT";
        EXPECT_TRUE(seen) << c.message;
        writeSimStat(header(), statRow());   /* the slot stays empty */
        EXPECT_EQ(dumpWork("never").rows.size(), 0u);
    }
}

TEST_F(SimStatTest, ARefusedDeclarationGives3052AndTheSlotStaysEmpty) {
    /* an existing table opened for update keeps its own columns: the host refuses others */
    writeWorkTable("refused", {{"Other", 0}}, {});
    XoTable* t = openWork("refused", XO_MODE_UPDATE);
    ASSERT_NE(t, nullptr);
    // The handle goes straight into the slot, since the table has to be opened for update with its
    // column Other already in place. The first write then tries to declare the SIMSTAT columns on
    // it and is refused.
    state->openOutputTables[TWV_OUT_SIMSTAT] = t;
    qovt::clearHostRecords();
    writeSimStat(header(), statRow());
    EXPECT_EQ(state->openOutputTables[TWV_OUT_SIMSTAT], nullptr);
    std::vector<int32_t> numbers = qovt::hostMessageNumbers(975);
    ASSERT_FALSE(numbers.empty());
    // The check looks at the last message of the group, so the host may report the refusal in
    // messages of its own before 3052.
    EXPECT_EQ(numbers.back(), 3052);
    EXPECT_EQ(qovt::hostMessages().back().args, "SIMSTAT");
    // With the slot empty, a further write must be silent. Comparing the count before and after
    // shows that 3052 is given once and not again for the following row.
    const size_t before = qovt::hostMessages().size();
    writeSimStat(header(), statRow());
    EXPECT_EQ(qovt::hostMessages().size(), before);
}

/* A loader instance of the test's own: the formats of "VaR" and "Desk", one distortion measure, two user statistics. */
twvrec::VarFormat gVarFmt{"VaR", "COMMA", 20, 3, nullptr};
twvrec::VarFormat gDeskFmt{"Desk", "$UPCASE", 4, -1, nullptr};
twvrec::DistortionMeasure gDistortion{};
twvrec::UserStatistic gUser[2] = {};
// Looks up by name and length. The length is compared first, so memcmp reads no more than the
// caller's len bytes and the name needs no terminator. A null result leaves a column at its
// default format, as MYSTAT shows.
twvrec::VarFormat* findFmt(void**, const char* name, int32_t len) {
    if (len == 3 && std::memcmp(name, "VaR", 3) == 0) return &gVarFmt;
    if (len == 4 && std::memcmp(name, "Desk", 4) == 0) return &gDeskFmt;
    return nullptr;
}
int32_t distortions(void**, twvrec::DistortionMeasure** out) {
    *out = &gDistortion;
    return 0;
}
// Hands out the head of a linked list; the second statistic is reached through next, which the
// test sets before the table is declared.
int32_t userStats(void**, twvrec::UserStatistic** out) {
    *out = &gUser[0];
    return 0;
}

TEST_F(SimStatTest, UserStatisticsAndEnvironmentFormatsShapeTheirColumns) {
    std::strcpy(gDistortion.name, "WANG");
    gDistortion.nameLen = 4;
    gDistortion.active = 1;
    std::strcpy(gUser[0].name, "MYSTAT");
    gUser[0].nameLen = 6;
    gUser[0].active = 1;
    gUser[0].next = &gUser[1];
    std::strcpy(gUser[1].name, "OFFSTAT");
    gUser[1].nameLen = 7;
    gUser[1].active = 0;   /* an inactive statistic is no column */
    // The loader instance is an array of words in which three entries hold callbacks and the
    // others stay null.
    std::vector<void*> slots(SEFRANE_INSTANCE_WORDS, nullptr);
    slots[SEFRANE_FIND_VAR_FMT] = reinterpret_cast<void*>(&findFmt);
    slots[SEFRANE_GET_DISTORTIONS] = reinterpret_cast<void*>(&distortions);
    slots[SEFRANE_GET_USER_STATISTICS] = reinterpret_cast<void*>(&userStats);
    state->riskEnv = slots.data();
    openSlot(TWV_OUT_SIMSTAT, "user");
    // The values follow the declared columns, distortion measures first and then the active user
    // statistics: 0.125 goes to WANG and the missing value to MYSTAT. OFFSTAT is inactive and
    // takes no place in this array.
    const double user[2] = {0.125, bitsAsDouble(kMissingBits)};
    writeSimStat(header(), statRow(), "FX  ", nullptr, user);
    closeSlot(TWV_OUT_SIMSTAT);
    // The slots vector dies at the end of this test body, before the fixture is torn down, so the
    // state must not keep pointing at it.
    state->riskEnv = nullptr;
    const TableDump d = dumpWork("user");
    ASSERT_GE(d.columns.size(), 2u);
    const ColumnDump& wang = d.columns[d.columns.size() - 2];
    const ColumnDump& mine = d.columns.back();
    EXPECT_EQ(wang.name, "WANG");
    EXPECT_EQ(mine.name, "MYSTAT");
    EXPECT_EQ(mine.format, "NLNUM");
    EXPECT_EQ(mine.width, 16);
    EXPECT_EQ(mine.defaultFormat, 1);
    const ColumnDump& var = d.columns.at(d.column("VaR"));
    EXPECT_EQ(var.format, "COMMA");
    EXPECT_EQ(var.width, 20);
    EXPECT_EQ(var.decimals, 3);
    EXPECT_EQ(var.defaultFormat, 0);
    EXPECT_EQ(d.columns.at(d.column("Desk")).format, "$UPCASE");
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.number(0, "WANG"), 0.125);
    EXPECT_EQ(d.bits(0, "MYSTAT"), kMissingBits);
}

/* ------------------------------------------------------------ SIMSTATTRANS */

class SimStatTransTest : public SimStatTest {
protected:
    // Each name takes 33 bytes, up to 32 characters and a terminating zero that comes from
    // zero-filling the array. The arrays lie back to back in the vector, which is what lets
    // transpose pass them on as char (*)[33].
    std::vector<std::array<char, 33>> varNames;
    std::vector<int32_t> varPos;
    std::vector<int32_t> hzList;
    std::vector<char*> statNames;
    std::vector<int32_t> statIndex, statMap;

    /* Transposition of the statistics (built-in numbers), horizons and variables given. */
    void transpose(const std::vector<int32_t>& stats, const std::vector<int32_t>& horizons,
                   const std::vector<std::string>& vars) {
        RgrdSimStatOptions& o = state->simStatOptions;
        o.transposeRequested = 1;
        statIndex = stats;
        // The map is the inverse of the index list: it is addressed by statistic number and gives
        // the position counted from 1, with 0 for a statistic that is not selected. For {ST_VAR,
        // ST_ES}, the entry at ST_VAR is 1 and the one at ST_ES is 2.
        statMap.assign(STATS_BUILTIN, 0);
        for (size_t i = 0; i < stats.size(); ++i) statMap[stats[i]] = static_cast<int32_t>(i) + 1;
        o.transposeStats.count = static_cast<int32_t>(stats.size());
        o.transposeStats.index = statIndex.data();
        o.transposeStats.map = statMap.data();
        hzList = horizons;
        o.transposeHorizons = hzList.data();
        o.transposeHorizonCount = static_cast<int32_t>(hzList.size());
        varNames.assign(vars.size(), {});
        varPos.assign(vars.size(), 0);
        for (size_t v = 0; v < vars.size(); ++v) {
            std::memcpy(varNames[v].data(), vars[v].data(), vars[v].size());
            varPos[v] = static_cast<int32_t>(v) + 1;
        }
        o.transposeVarNames = reinterpret_cast<char (*)[33]>(varNames.data());
        o.transposeVarCount = static_cast<int32_t>(vars.size());
        o.transposeVarPos = varPos.data();
        state->outVars.outVarCount = static_cast<int32_t>(vars.size());
    }
    // Hands over one result with action 1, which collects it for the current crossing and writes
    // nothing yet. The horizon counts from 0, as in header.
    void gather(int32_t horizon, int32_t outVar, const std::vector<double>& row) {
        OSTREL_HEADERROW h = header(horizon);
        const int32_t levels[1] = {0};
        TwvSimStatTransDS(state.get(), &h, levels, classNumbers.data(), row.data(), 1);
    }
    // Action 2 writes the collected row. It passes null for all the data, so whatever the row
    // shows must have been gathered by earlier calls.
    void writeCrossing() { TwvSimStatTransDS(state.get(), nullptr, nullptr, nullptr, nullptr, 2); }
};

TEST_F(SimStatTransTest, ColumnsPerStatisticHorizonAndVariableAtTheirGatheringPositions) {
    std::vector<int32_t> values(12);
    // Values run from 30 to 360, so the selected numbers 3 and 12 stand for 90 and 360. The date
    // labels pad the value to the longest one, giving 090 and 360, while the statistic labels pad
    // the number, giving 03 and 12.
    for (int32_t h = 0; h < 12; ++h) values[h] = 30 * (h + 1);
    setHorizons(values);
    // The second name has 17 characters and is used whole in column names. The third has 18 and is
    // replaced by OV3, the 3 being its position; the labels still show it in full.
    const std::vector<std::string> vars = {"Value", "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQR"};
    const std::vector<int32_t> stats = {ST_VAR, ST_ES};
    transpose(stats, {3, 12}, vars);
    openSlot(TWV_OUT_SIMSTATTRANS, "st");
    std::memcpy(twvClassValueText(state.get()), "FX  ", 4);
    std::vector<double> first = statRow(1, 3, 0), second = statRow(1, 12, 2);
    for (double& x : second) x += 1000;
    // Adding 1000 has also turned the variable number into 1002, so it is set back to 2, the third
    // variable counted from 0.
    second[TWV_SE_OUTVAR] = 2;
    gather(2, 0, first);     /* horizon number 3, variable 1 */
    gather(11, 2, second);   /* horizon number 12, variable 3 */
    gather(4, 1, first);     /* horizon 5 is not selected */
    writeCrossing();
    writeCrossing();         /* nothing gathered since: no row */
    closeSlot(TWV_OUT_SIMSTATTRANS);
    const TableDump d = dumpWork("st");
    ASSERT_EQ(d.columns.size(), 2u * 2u * 3u + 3u + 2u + 5u + 1u);
    const std::vector<std::string> head = {"Desk", "NInst", "NMissing", "BaseDate", "MtM", "Alpha", "_date__3",
                                           "_date__12", "BaseCase_Value", "BaseCase_ABCDEFGHIJKLMNOPQ", "BaseCase_OV3"};
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(d.columns[i].name, head[i]);
    EXPECT_EQ(d.columns[6].label, "Date for horizon 090");
    EXPECT_EQ(d.columns[7].label, "Date for horizon 360");
    EXPECT_EQ(d.columns[8].label, "Base case value Value");
    EXPECT_EQ(d.columns[10].label, "Base case value ABCDEFGHIJKLMNOPQR");
    ASSERT_EQ(d.rows.size(), 1u);
    // The result for horizon 5 came later than the second one but is not selected, so it must not
    // replace these values either. Had it done so, the 1000 would be missing here.
    EXPECT_EQ(d.number(0, "NInst"), 100.0 + TWV_SE_NINST + 1000);   /* the last gathered result's */
    EXPECT_EQ(d.number(0, "_date__3"), 100.0 + TWV_SE_DATE);
    EXPECT_EQ(d.number(0, "_date__12"), 1100.0 + TWV_SE_DATE);
    EXPECT_EQ(d.number(0, "BaseCase_Value"), 100.0 + TWV_SE_BASEVALUE);
    // No result was gathered for the second variable, and its cell holds 0 and not a missing
    // value. The same holds for the statistic cells without a result below.
    EXPECT_EQ(d.number(0, "BaseCase_ABCDEFGHIJKLMNOPQ"), 0.0);
    /* every statistic column, walked in the order the gathering positions give */
    const int32_t descOf[2] = {TWV_SE_VAR, TWV_SE_ES};
    const char* labelOf[2] = {"Value at risk", "Expected shortfall"};
    const int32_t hz[2] = {3, 12};
    const char* padded[2] = {"03", "12"};
    const char* part[3] = {"Value", "ABCDEFGHIJKLMNOPQ", "OV3"};
    size_t at = head.size();
    // The statistic changes slowest and the variable fastest. With 11 leading columns the position
    // is 11 + (s * 2 + h) * 3 + v, so the last one, s = 1, h = 1, v = 2, is column 22 of the 23.
    for (int32_t s = 0; s < 2; ++s)
        for (int32_t h = 0; h < 2; ++h)
            for (int32_t v = 0; v < 3; ++v, ++at) {
                const ColumnDump& c = d.columns.at(at);
                EXPECT_EQ(c.name, std::string(builtInStats[stats[s]]) + "_" + std::to_string(hz[h]) + "_" + part[v]);
                EXPECT_EQ(c.label, std::string(labelOf[s]) + " " + padded[h] + " " + vars[v]);
                double want = 0.0;
                if (h == 0 && v == 0) want = first[descOf[s]];
                if (h == 1 && v == 2) want = second[descOf[s]];
                EXPECT_EQ(d.number(0, c.name), want) << c.name;
            }
}

// With a single horizon its number drops out of the names: _date_ in place of _date__1, and
// VAR_Value in place of VAR_1_Value.
TEST_F(SimStatTransTest, OneHorizonGivesAPlainDateColumnAndNamesWithoutTheHorizon) {
    setHorizons({7});
    transpose({ST_VAR}, {1}, {"Value"});
    openSlot(TWV_OUT_SIMSTATTRANS, "st1");
    gather(0, 0, statRow(1, 1, 0));
    writeCrossing();
    closeSlot(TWV_OUT_SIMSTATTRANS);
    const TableDump d = dumpWork("st1");
    const std::vector<std::string> want = {"Desk", "NInst", "NMissing", "BaseDate", "MtM", "Alpha", "_date_",
                                           "BaseCase_Value", "VAR_Value"};
    EXPECT_EQ(d.names(), want);
    EXPECT_EQ(d.columns.back().label, "Value at risk Value");
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.number(0, "VAR_Value"), 100.0 + TWV_SE_VAR);
}

/* Alpha is the level VaR was computed at: ALPHA= when given, else the grid's 0.05, in both tables. */
TEST_F(SimStatTransTest, AlphaShowsTheLevelUsedWhetherOrNotAlphaWasGiven) {
    setHorizons({7});
    transpose({ST_VAR}, {1}, {"Value"});
    struct Case {
        const char* name;
        double given;
        double shown;
    };
    const Case cases[] = {{"ALPHA=0.01", 0.01, 0.01}, {"no ALPHA=", twvQueryMissing(), 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> row = statRow(1, 1, 0);
        row[TWV_SE_ALPHA] = c.given;
        // Both tables are open at once and receive the same row, so a difference in Alpha can come
        // only from how the two writers treat it. The VaR check shows that filling in the level
        // leaves the statistic itself alone.
        openSlot(TWV_OUT_SIMSTAT, "a1");
        openSlot(TWV_OUT_SIMSTATTRANS, "a2");
        writeSimStat(header(), row);
        gather(0, 0, row);
        writeCrossing();
        closeSlot(TWV_OUT_SIMSTAT);
        closeSlot(TWV_OUT_SIMSTATTRANS);
        for (const char* table : {"a1", "a2"}) {
            const TableDump d = dumpWork(table);
            ASSERT_EQ(d.rows.size(), 1u) << table;
            EXPECT_EQ(d.number(0, "Alpha"), c.shown) << table;
            EXPECT_EQ(d.number(0, table[1] == '1' ? "VaR" : "VAR_Value"), 100.0 + TWV_SE_VAR) << table;
        }
    }
}

/*
** Columns of one descriptor per horizon: named by the horizon's number,
** labelled by its value with leading zeros, bound one after the other;
** with the per-cube switch each also carries its sub-cube.
*/
TEST_F(SimStatTransTest, LoopColumnsCarryTheirHorizonAndWithThePerCubeSwitchTheirSubCube) {
    setHorizons({7, 30, 90});
    openSlot(TWV_OUT_SIMSTATTRANS, "lc");
    // The descriptors in w.statDescs are set up here and have to be ready before loop_col_def
    // picks one of them. The columns are then added between the begin and end of the declaration,
    // and the 4 matches two calls of two columns.
    ASSERT_EQ(setupNamestrsForSimStat(state.get()), 0);
    ASSERT_NE(twvBeginDeclaration(state.get(), TWV_OUT_SIMSTATTRANS, 4), nullptr);
    const TwvTableWork& w = *twvTableWork(state.get());
    const double values[4] = {1, 2, 3, 4};
    const int32_t numbers[2] = {1, 3};
    // Cubes and horizon numbers are paired element by element, not crossed: cube 1 with horizon 1
    // and cube 2 with horizon 3, which makes two columns and not four. In the name the cube comes
    // first, as in _date__2_3.
    const int32_t cubes[2] = {1, 2};
    loop_col_def(state.get(), w.statDescs, TWV_SE_DATE, 2, numbers, 2, values, 0, nullptr);
    // The second pair of columns starts at values + 2 and so shows 3 and 4. twvWriteRow is given
    // no data of its own, so the cells depend on the addresses passed here.
    loop_col_def(state.get(), w.statDescs, TWV_SE_DATE, 2, numbers, 2, values + 2, 1, cubes);
    ASSERT_TRUE(twvEndDeclaration(state.get(), TWV_OUT_SIMSTATTRANS, "SIMSTATTRANS"));
    twvWriteRow(state.get(), TWV_OUT_SIMSTATTRANS);
    closeSlot(TWV_OUT_SIMSTATTRANS);
    const TableDump d = dumpWork("lc");
    const struct {
        const char* name;
        const char* label;
        double value;
    } want[] = {{"_date__1", "Date for horizon 07", 1},
                {"_date__3", "Date for horizon 90", 2},
                {"_date__1_1", "Date for cube 1, horizon 07", 3},
                {"_date__2_3", "Date for cube 2, horizon 90", 4}};
    ASSERT_EQ(d.columns.size(), 4u);
    ASSERT_EQ(d.rows.size(), 1u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.columns[i].name, want[i].name);
        EXPECT_EQ(d.columns[i].label, want[i].label);
        EXPECT_EQ(d.number(0, want[i].name), want[i].value);
    }
}

TEST_F(SimStatTransTest, WithoutTransposeOptionsNothingIsDeclared) {
    openSlot(TWV_OUT_SIMSTATTRANS, "st2");
    gather(0, 0, statRow());
    writeCrossing();
    // Checked while the slot is still open, so that the missing column list is the result of the
    // two calls above and not of closing the table.
    EXPECT_EQ(twvTableWork(state.get())->slots[TWV_OUT_SIMSTATTRANS].vars, nullptr);
    closeSlot(TWV_OUT_SIMSTATTRANS);
}

}  // namespace
