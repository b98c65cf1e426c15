/*
** Tests of the summary tables: SUMMARY's columns (a golden dump of a run
** with the value-at-risk and exposure switches and each output-variable
** kind), its row rules (missing values as 0, the first simulation time
** only, hierarchy queries, leading totals, query kinds, PORTQUERY), and
** ALGAPS's leg names, bucket dates, gap modes and the ALtype total text.
*/
#include <cstring>

#include "client/front/twvhorizon.h"
#include "client/front/twvparse.h"
#include "client/query/twvqloopstate.h"
#include "client/tables/tabletest.h"

namespace {

// Calls TwvSummaryDS directly, without a grid or query loop: a test sets the state, opens a slot,
// writes crossings and reads the table back. The columns are declared on the first row, so
// switches and output variables must be set before the first write.
class SummaryTest : public TablesTest {
protected:
    // Parallel to the output-variable list: element i belongs to the variable at place i of the
    // last outVars call.
    std::vector<double> mtm, var;
    CrossClass rec{};
    std::vector<int32_t> horizonValues;

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"Desk", 4, "Trading desk"}}, {0});
        outVars({{"VALUE", 0x8003u}, {"PL", 0x8005u}});
        // The fraction .75 is there so that the test can tell the integer part, 23741, from the
        // date as given.
        state->options.baseDate = 23741.75;
        rec.rec.queryKind = 0;
    }
    // Resizing may move the vector's storage, so the loop state's pointer is taken again here. A
    // later assignment to mtm must not hold more values than the list, or the pointer could be
    // left dangling.
    void outVars(const std::vector<OutVarDef>& defs) {
        setOutVars(defs);
        mtm.assign(defs.size(), 0.0);
        var.assign(defs.size(), 0.0);
        twvQueryLoopState(state.get())->mtmByOutVar = mtm.data();
    }
    void TearDown() override {
        // The loop state only borrows mtm's storage, so the pointer is emptied before the base
        // class tears the state down.
        if (state->queryLoop != nullptr) state->queryLoop->mtmByOutVar = nullptr;
        TablesTest::TearDown();
    }
    /* A summary row whose element i holds 10 + i. */
    static std::vector<double> summaryRow() {
        // A different value per element shows up a column bound to the wrong one: NInst, from
        // element 0, must read 10.
        std::vector<double> r(TWV_SUMMARY_SLOTS);
        for (int32_t i = 0; i < TWV_SUMMARY_SLOTS; ++i) r[i] = 10.0 + i;
        return r;
    }
    // Writes one crossing with the current mtm, var and rec. Without levels the class variable is
    // at level 0, an ordinary value and not the total.
    void write(const char* desk, const std::vector<double>& row = summaryRow(), const int32_t* levels = nullptr) {
        // Copies exactly 4 bytes without a terminator, so the text given must be blank-filled to
        // Desk's length, as in "FX  ".
        std::memcpy(twvClassValueText(state.get()), desk, 4);
        static const int32_t kLevel0[1] = {0};
        TwvSummaryDS(state.get(), levels != nullptr ? levels : kLevel0, &rec, classNumbers.data(), var.data(),
                     row.data(), 0);
    }
};

TEST_F(SummaryTest, ColumnsOfARunWithValueAtRiskExposureAndEachOutputVariableKind) {
    state->cubeHeader.stateGenMethod = 8;
    // VALUE and PL add no column of their own, CASHFLOW and RET become Cash and Return, and
    // DURATION and CONVEXITY keep their names. CONVEXITY's code lacks the 0x8000 bit that
    // DURATION's has, and it gets no aR_ column.
    outVars({{"VALUE", 0x8003u}, {"PL", 0x8005u}, {"EXPOSURE", 0x8006u}, {"CASHFLOW", 0x800Bu},
             {"RET", 0x8007u}, {"DURATION", 0x800Au}, {"CONVEXITY", 0x000Au}});
    openSlot(TWV_OUT_SUMMARY, "sm");
    // Cash reads element 3 (5), Return element 4 (0.25), DURATION element 5 (4.5) and CONVEXITY
    // element 6 (9). aR_DURATION takes element 5 of var instead, 6.5.
    mtm = {100, -3, 7, 5, 0.25, 4.5, 9};
    var = {1, 2, 3, 4, 5, 6.5, 7};
    write("FX  ");
    closeSlot(TWV_OUT_SUMMARY);
    const TableDump d = dumpWork("sm");
    // One line per column in table order: name, label, type (1 numeric, 2 character), length,
    // format, width, decimals and a closing flag. The text is compared whole, so a moved column
    // fails as well as a changed one.
    const char* kGolden =
        "Desk|Trading desk|2|4||-1|-1|0\n"
        "NInst|Number of instruments|1|8|F|8|0|1\n"
        "NMissing|Number of instruments with missing values|1|8|F|8|0|1\n"
        "InstN|Number of instruments with values|1|8|F|8|0|1\n"
        "InstMean|Mean instrument value|1|8|NLNUM|16|2|1\n"
        "InstStd|Standard deviation of the instrument values|1|8|NLNUM|16|2|1\n"
        "InstMin|Smallest instrument value|1|8|NLNUM|16|2|1\n"
        "InstMax|Largest instrument value|1|8|NLNUM|16|2|1\n"
        "BaseDate|Base date|1|8|NLDATE|-1|-1|0\n"
        "MtM|Mark-to-market value|1|8|NLNUM|16|2|1\n"
        "Exposure|Exposure|1|8|NLNUM|16|2|1\n"
        "VaR|Value at risk|1|8|NLNUM|16|2|1\n"
        "VaRPct|Value at risk in percent|1|8|NLNUM|10|2|1\n"
        "VaR_L|Lower bound of the value at risk|1|8|NLNUM|16|2|1\n"
        "VaR_U|Upper bound of the value at risk|1|8|NLNUM|16|2|1\n"
        "VaRPct_L|Lower bound of the value at risk in percent|1|8|NLNUM|10|2|1\n"
        "VaRPct_U|Upper bound of the value at risk in percent|1|8|NLNUM|10|2|1\n"
        "XaR|Exposure at risk|1|8|NLNUM|16|2|1\n"
        "XaRPct|Exposure at risk in percent|1|8|NLNUM|10|2|1\n"
        "XaR_L|Lower bound of the exposure at risk|1|8|NLNUM|16|2|1\n"
        "XaR_U|Upper bound of the exposure at risk|1|8|NLNUM|16|2|1\n"
        "XaRPct_L|Lower bound of the exposure at risk in percent|1|8|NLNUM|10|2|1\n"
        "XaRPct_U|Upper bound of the exposure at risk in percent|1|8|NLNUM|10|2|1\n"
        "Cash|Cash|1|8|NLNUM|16|2|1\n"
        "Return||1|8|NLNUM|16|2|1\n"
        "DURATION||1|8|NLNUM|16|5|1\n"
        "aR_DURATION|At risk of DURATION|1|8|NLNUM|16|2|1\n"
        "CONVEXITY||1|8|NLNUM|16|5|1\n";
    EXPECT_EQ(describe(d), kGolden);
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.number(0, "NInst"), 10.0);
    EXPECT_EQ(d.number(0, "MtM"), 10.0 + int32_t{TWV_SUM_MTM});
    EXPECT_EQ(d.number(0, "Exposure"), 10.0 + int32_t{TWV_SUM_EXPOSURE});
    EXPECT_EQ(d.number(0, "VaRPct_U"), 10.0 + int32_t{TWV_SUM_VARPCT_U});
    EXPECT_EQ(d.number(0, "XaRPct_U"), 10.0 + int32_t{TWV_SUM_XARPCT_U});
    EXPECT_EQ(d.number(0, "BaseDate"), 23741.0) << "the integer part of the base date";
    EXPECT_EQ(d.number(0, "Cash"), 5.0);
    EXPECT_EQ(d.number(0, "Return"), 0.25);
    EXPECT_EQ(d.number(0, "DURATION"), 4.5);
    EXPECT_EQ(d.number(0, "aR_DURATION"), 6.5);
    EXPECT_EQ(d.number(0, "CONVEXITY"), 9.0);
}

// Each case changes one setting and names columns that must then be missing, while MtM and
// DURATION must stay.
TEST_F(SummaryTest, SwitchesOffLeaveOutTheirColumns) {
    struct Case {
        const char* what;
        std::vector<const char*> absent;
    };
    const Case cases[] = {
        {"no value-at-risk method", {"VaR", "XaR", "aR_DURATION"}},
        {"stress", {"VaR", "VaRPct_U"}},
        {"no exposure variable", {"Exposure", "XaR"}},
        {"hierarchy", {"InstStd", "InstMin", "InstMax"}},
    };
    TwvHierarchy h{};
    h.levelCount = 2;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        // Every setting is assigned on each pass, not only the one under test, so nothing carries
        // over from the case before.
        state->cubeHeader.stateGenMethod = what == "no value-at-risk method" ? 0 : 6;
        state->taskKind = what == "stress" ? TWV_TASK_STRESS : TWV_TASK_QUERY;
        state->outputOptions.outputHierarchy = what == "hierarchy" ? &h : nullptr;
        if (what == "no exposure variable") outVars({{"VALUE", 0x8003u}, {"DURATION", 0x800Au}});
        else outVars({{"VALUE", 0x8003u}, {"EXPOSURE", 0x8006u}, {"DURATION", 0x800Au}});
        // Each case writes a member of its own, sw0 to sw3, so that no dump reads another case's
        // table.
        const std::string member = "sw" + std::to_string(run++);
        openSlot(TWV_OUT_SUMMARY, member.c_str());
        write("FX  ");
        closeSlot(TWV_OUT_SUMMARY);
        const TableDump d = dumpWork(member.c_str());
        ASSERT_EQ(d.rows.size(), 1u);
        for (const char* a : c.absent) EXPECT_EQ(d.column(a), -1) << a;
        EXPECT_GE(d.column("MtM"), 0);
        EXPECT_GE(d.column("DURATION"), 0);
    }
    // The hierarchy is a local of this test, so the state must not keep its address.
    state->outputOptions.outputHierarchy = nullptr;
}

// Eight crossings are offered and four become rows: FX, IR, the second total and CR.
TEST_F(SummaryTest, RowRulesMissingAsZeroFirstTimeOnlyLeadingTotalsAndQueryKinds) {
    outVars({{"VALUE", 0x8003u}, {"DURATION", 0x800Au}});
    openSlot(TWV_OUT_SUMMARY, "rr");
    TwvQueryLoopState& q = *twvQueryLoopState(state.get());
    horizonValues = {1, 5};
    state->queryResults.horizons.values = horizonValues.data();
    state->queryResults.horizons.count = 2;
    /* a crossing without a DURATION value shows 0 */
    q.context.simTime = 1;
    mtm = {100, twvQueryMissing()};
    write("FX  ");
    /* the second simulation time writes nothing */
    q.context.simTime = 2;
    mtm = {200, 3};
    write("EQ  ");
    /* the leading totals are skipped while the flag is on, then it goes off */
    q.context.simTime = 1;
    twvTableWork(state.get())->skipLeadingSummary = 1;
    // Level -2 is the total level; with a single class variable this one element makes the whole
    // row a total.
    const int32_t total[1] = {-2};
    mtm = {300, 4};
    // Skipped as a leading total. The IR row after it ends the skipping, so the same total written
    // again is kept.
    write("+   ", summaryRow(), total);
    write("IR  ");
    write("+   ", summaryRow(), total);
    /* values queries are summarised too, the other kinds are not */
    rec.rec.queryKind = 1;
    write("CR  ");
    rec.rec.queryKind = 2;
    // mtm is still {300, 4} from the totals, which is why CR, the last row kept, shows a DURATION
    // of 4.
    write("XX  ");
    closeSlot(TWV_OUT_SUMMARY);
    const TableDump d = dumpWork("rr");
    ASSERT_EQ(d.rows.size(), 4u);
    EXPECT_EQ(d.text(0, "Desk"), "FX  ");
    // Compares the bit pattern, since a negative zero would pass a numeric comparison with 0.
    EXPECT_EQ(d.bits(0, "DURATION"), 0u) << "a missing value is written as 0";
    EXPECT_EQ(d.text(1, "Desk"), "IR  ");
    EXPECT_EQ(d.text(2, "Desk"), "+   ");
    EXPECT_EQ(d.text(3, "Desk"), "CR  ");
    EXPECT_EQ(d.number(3, "DURATION"), 4.0);
}

TEST_F(SummaryTest, PortQueryRunsCloseTheTableBeforeAnyRow) {
    // Empties the recorded host output first, so that the message found below comes from this run.
    qovt::clearHostRecords();
    state->taskKind = TWV_TASK_PORTQUERY;
    openSlot(TWV_OUT_SUMMARY, "pq");
    write("FX  ");
    // The writer itself closed the table and emptied the handle, so the test calls no closeSlot;
    // the next write must cope with the empty handle.
    EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_SUMMARY), nullptr);
    write("EQ  ");
    const TableDump d = dumpWork("pq");
    EXPECT_TRUE(d.rows.empty());
    EXPECT_TRUE(printed(448, "SUMMARY/ALGAPS"));
}

// Adds two cash-flow legs and an ALtype class variable, which ALGAPS needs to give rows. The legs
// point into dates and the state into cf, so these must not be resized or replaced while a table
// is written.
class GapsTest : public SummaryTest {
protected:
    TwvCfLeg legs[2]{};
    TwvCfDates cf{};
    std::vector<double> dates[2];

    void SetUp() override {
        SummaryTest::SetUp();
        setClassVars({{"ALtype", 6, "Asset or liability"}, {"Desk", 4, "Desk"}}, {0});
        classNumbers.assign(2, 0.0);
        /* leg FIX: buckets 1 and 12; leg FLOAT: bucket 1; two simulation times, so a bucket's row holds 3 dates */
        std::strcpy(legs[0].name, "fix");
        legs[0].bucketCount = 12;
        dates[0].assign(36, 0.0);
        dates[0][0] = 1000;
        // Bucket b starts at element (b - 1) * 3, so bucket 12 starts at 33 of the 36. The other
        // dates stay 0, so a wrong index does not give 1011.
        dates[0][11 * 3] = 1011;
        legs[0].dates = dates[0].data();
        std::strcpy(legs[1].name, "FLOAT");
        legs[1].bucketCount = 1;
        dates[1] = {2000, 0, 0};
        legs[1].dates = dates[1].data();
        cf.legCount = 2;
        cf.legs = legs;
        state->cfDates = &cf;
        horizonValues = {1, 5};
        state->queryResults.horizons.values = horizonValues.data();
        state->queryResults.horizons.count = 2;
        twvQueryLoopState(state.get())->context.simTime = 1;
    }
    /* A crossing of the ALtype value given (Desk "FX"). */
    void writeAl(const char* altype) {
        char* text = twvClassValueText(state.get());
        std::memcpy(text, altype, 6);
        std::memcpy(text + 6, "FX  ", 4);
        static const int32_t kLevels[2] = {0, 0};
        const std::vector<double> row = summaryRow();
        TwvSummaryDS(state.get(), kLevels, &rec, classNumbers.data(), var.data(), row.data(), 0);
    }
};

TEST_F(GapsTest, LegNamesAndBucketDatesOfEachPrefixAndTheTotalText) {
    cf.bucketType = 1;
    // VALUE gives no gap row. CFFIX_12 splits into leg "fix", matched without regard to case, and
    // bucket 12, dated 1011; CUMFLOAT_1 gives bucket 1 of FLOAT, dated 2000.
    outVars({{"VALUE", 0x8003u}, {"CFFIX_1", 0x1800Bu}, {"CFFIX_12", 0x1800Bu}, {"CUMFLOAT_1", 0x1800Bu}});
    mtm = {100, 1.5, 2.5, 3.5};
    openSlot(TWV_OUT_SUMMARY, "gs");
    openSlot(TWV_OUT_ALGAPS, "ga");
    writeAl("+     ");
    // Taken right after the write, with its length given because the text has no terminator:
    // ALGAPS shows "ALGap " but must leave the shared text as it was.
    const std::string afterwards(twvClassValueText(state.get()), 6);
    closeSlot(TWV_OUT_ALGAPS);
    closeSlot(TWV_OUT_SUMMARY);
    EXPECT_EQ(afterwards, "+     ") << "the other tables keep the '+'";
    const TableDump g = dumpWork("ga");
    EXPECT_EQ(g.names(), (std::vector<std::string>{"ALtype", "CashflowName", "DATE", "BucketAmt"}));
    ASSERT_EQ(g.rows.size(), 3u);
    // With this bucket type the cumulative variable is listed under CFFLOAT too, and its 3.5 goes
    // into BucketAmt.
    const char* kNames[] = {"CFFIX", "CFFIX", "CFFLOAT"};
    const double kDates[] = {1000, 1011, 2000};
    const double kAmounts[] = {1.5, 2.5, 3.5};
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(g.text(r, "ALtype"), "ALGap ");
        EXPECT_EQ(g.text(r, "CashflowName"), kNames[r] + std::string(32 - std::strlen(kNames[r]), ' '));
        EXPECT_EQ(g.number(r, "DATE"), kDates[r]);
        EXPECT_EQ(g.number(r, "BucketAmt"), kAmounts[r]);
    }
    EXPECT_EQ(dumpWork("gs").text(0, "ALtype"), "+     ") << "SUMMARY's row shows the total as given";
}

TEST_F(GapsTest, BothModesPairEachBucketWithItsCumulativeAmountAndNoALtypeGivesNoRows) {
    // This type adds the CumBucketAmt column and joins two variables in one row, so four variables
    // give two rows.
    cf.bucketType = 3;
    outVars({{"CFFIX_1", 0x1800Bu}, {"CFFIX_12", 0x1800Bu}, {"CUMFIX_1", 0x1800Bu}, {"CUMFIX_12", 0x1800Bu}});
    // Pairs go by leg and bucket, not by neighbouring places: elements 0 and 2 make the row 1 and
    // 10, elements 1 and 3 the row 2 and 20.
    mtm = {1, 2, 10, 20};
    openSlot(TWV_OUT_ALGAPS, "gb");
    writeAl("ASSET ");
    closeSlot(TWV_OUT_ALGAPS);
    const TableDump g = dumpWork("gb");
    EXPECT_EQ(g.names(), (std::vector<std::string>{"ALtype", "CashflowName", "DATE", "BucketAmt", "CumBucketAmt"}));
    ASSERT_EQ(g.rows.size(), 2u);
    EXPECT_EQ(g.text(0, "CashflowName").substr(0, 6), "CUMFIX");
    EXPECT_EQ(g.number(0, "BucketAmt"), 1.0);
    EXPECT_EQ(g.number(0, "CumBucketAmt"), 10.0);
    EXPECT_EQ(g.number(1, "BucketAmt"), 2.0);
    EXPECT_EQ(g.number(1, "CumBucketAmt"), 20.0);
    EXPECT_EQ(g.number(1, "DATE"), 1011.0);

    // The gap variables and legs stay as they were; only ALtype is gone, and that alone must leave
    // the table empty. Desk now starts at byte 0, so the plain write fits again.
    setClassVars({{"Desk", 4, "Desk"}}, {0});
    openSlot(TWV_OUT_ALGAPS, "gn");
    write("FX  ");
    closeSlot(TWV_OUT_ALGAPS);
    EXPECT_TRUE(dumpWork("gn").rows.empty());
}

}  // namespace
