/*
** Tests of the VaR decomposition table DVAR: its columns as declared (a
** golden dump with two risk factors), the columns each run setting adds,
** the row rules (leading totals, an all-missing aggregate, a long result
** name, runs that cannot produce the table), the risk-factor list built
** once and cleared when it fails, and an environment format replacing a
** default one.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/front/twvenv.h"
#include "client/tables/tabletest.h"

namespace {

class DvarTest : public TablesTest {
  protected:
    char nameBuf[8];
    char labelBuf[6];
    NameInfo factors[2]{};
    TwvCubeRecord parents[2]{};

    void SetUp() override {
        TablesTest::SetUp();
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        std::memcpy(state->analysisItem.name, "DN", 2);
        for (TwvCubeRecord& p : parents) std::memset(p.analysisName, ' ', TWV_ANALYSIS_CHARS);
        std::memcpy(parents[0].analysisName, "EARLY", 5);
        std::memcpy(parents[1].analysisName, "LATE", 4);
        setOutVar("PL");
        state->outVars.outVarCount = 1;
        state->outVars.exposureIndex = -1;
        setClassVars({{"Desk", 4, "Trading desk"}}, {0});
        setFactors({"EUR_Z1Y", "USD_Z10Y"});
    }
    void setOutVar(const std::string& name) {
        std::memset(nameBuf, ' ', sizeof nameBuf);
        std::memcpy(nameBuf, name.data(), name.size() < sizeof nameBuf ? name.size() : sizeof nameBuf);
        std::memset(labelBuf, ' ', sizeof labelBuf);
        std::memcpy(labelBuf, "P&L", 3);
        state->outVars.nameBuffer = nameBuf;
        state->outVars.maxNameLength = sizeof nameBuf;
        state->outVars.labelBuffer = labelBuf;
        state->outVars.maxLabelLength = sizeof labelBuf;
    }
    /* The delta-normal cube's risk factors, as the cube's information names them. */
    void setFactors(const std::vector<std::string>& names) {
        for (size_t i = 0; i < names.size(); ++i) {
            std::memset(factors[i].name, ' ', sizeof factors[i].name);
            std::memcpy(factors[i].name, names[i].data(), names[i].size());
        }
        state->cubeDesc.simRfNames = names.empty() ? nullptr : factors;
        state->cubeDesc.simRfCount = static_cast<int32_t>(names.size());
    }
    static std::vector<double> statRow(double part = 1) {
        std::vector<double> r(TWV_STAT_ROW);
        for (int32_t i = 0; i < TWV_STAT_ROW; ++i) r[i] = 100.0 + i;
        r[TWV_SE_PART] = part;
        r[TWV_SE_SIMTIME] = 1;
        r[TWV_SE_OUTVAR] = 0;
        return r;
    }
    static OSTREL_HEADERROW header(int32_t inst = 4, double missing = 0) {
        OSTREL_HEADERROW h{};
        h.instCount = inst;
        h.missingCount = missing;
        return h;
    }
    void write(const OSTREL_HEADERROW& h, const std::vector<double>& row, const std::vector<double>& shares,
               const char* desk = "FX  ", int32_t level = 0) {
        std::memcpy(twvClassValueText(state.get()), desk, 4);
        const int32_t levels[1] = {level};
        const double* placed = TwvDvarPlace(state.get(), 0, shares.data(), static_cast<int32_t>(shares.size()));
        TwvDVaRDS(state.get(), &h, levels, classNumbers.data(), row.data(), placed);
    }
};

TEST_F(DvarTest, ColumnsInOrderWithLabelsAndFormatsAndOneColumnPerRiskFactor) {
    ASSERT_EQ(TwvSetupDvarRfList(state.get()), QOV_OK);
    openSlot(TWV_OUT_DVAR, "dv");
    write(header(), statRow(), {-12.5, -30.25});
    closeSlot(TWV_OUT_DVAR);
    const TableDump d = dumpWork("dv");
    const char* kGolden =
        "Desk|Trading desk|2|4||-1|-1|0\n"
        "NInst|Number of instruments|1|8|F|8|0|1\n"
        "NMissing|Number of instruments with missing values|1|8|F|8|0|1\n"
        "ResultNumber|Result number|1|8|F|8|0|1\n"
        "ResultName|Result name|2|89||-1|-1|0\n"
        "AnalysisNumber|Analysis number|1|8|F|8|0|1\n"
        "AnalysisName|Analysis name|2|32||-1|-1|0\n"
        "AnalysisPart|Analysis part|1|8|F|8|0|1\n"
        "BaseDate|Base date|1|8|NLDATE|-1|-1|0\n"
        "OutputVariable|Output variable|2|8||-1|-1|0\n"
        "OutputVariableLabel|Output variable label|2|6||-1|-1|0\n"
        "_date_|Date|1|8|NLDATE|-1|-1|0\n"
        "BaseCaseValue|Base case value|1|8|NLNUM|16|2|1\n"
        "Alpha|Confidence level|1|8|NLNUM|12|5|1\n"
        "VaR|Value at risk|1|8|NLNUM|16|2|1\n"
        "VaRPct|Value at risk in percent|1|8|NLNUM|10|2|1\n"
        "ContributionVaR|Contribution to the value at risk|1|8|NLNUM|16|2|1\n"
        "MarginalVaR|Marginal value at risk|1|8|NLNUM|16|2|1\n"
        "ComponentVaR|Component value at risk|1|8|NLNUM|16|2|1\n"
        "VaRWO|Value at risk without the position|1|8|NLNUM|16|2|1\n"
        "IncVaR|Incremental value at risk|1|8|NLNUM|16|2|1\n"
        "ES|Expected shortfall|1|8|NLNUM|16|2|1\n"
        "ContributionES|Contribution to the expected shortfall|1|8|NLNUM|16|2|1\n"
        "ESWO|Expected shortfall without the position|1|8|NLNUM|16|2|1\n"
        "IncES|Incremental expected shortfall|1|8|NLNUM|16|2|1\n"
        "Mean|Mean|1|8|NLNUM|16|2|1\n"
        "Std|Standard deviation|1|8|NLNUM|16|2|1\n"
        "Median|Median|1|8|NLNUM|16|2|1\n"
        "EUR_Z1Y|Contribution of the risk factor EUR_Z1Y|1|8|NLNUM|12|5|1\n"
        "USD_Z10Y|Contribution of the risk factor USD_Z10Y|1|8|NLNUM|12|5|1\n";
    EXPECT_EQ(describe(d), kGolden);
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.text(0, "Desk"), "FX  ");
    EXPECT_EQ(d.text(0, "AnalysisName"), "DN" + std::string(30, ' '));
    EXPECT_EQ(d.text(0, "ResultName"), "  1. DN: 1. PL" + std::string(89 - 14, ' '));
    EXPECT_EQ(d.text(0, "OutputVariable"), "PL      ");
    const std::pair<const char*, int32_t> kBound[] = {{"NInst", TWV_SE_NINST},         {"VaR", TWV_SE_VAR},
                                                      {"MarginalVaR", TWV_SE_MARGVAR}, {"ComponentVaR", TWV_SE_COMPVAR},
                                                      {"IncES", TWV_SE_INCES},         {"Median", TWV_SE_MEDIAN},
                                                      {"_date_", TWV_SE_DATE}};
    for (const auto& [column, element] : kBound) EXPECT_EQ(d.number(0, column), 100.0 + element) << column;
    EXPECT_EQ(d.number(0, "EUR_Z1Y"), -12.5);
    EXPECT_EQ(d.number(0, "USD_Z10Y"), -30.25);
}

/*
** The run settings and row rules: totals before the first crossing are
** skipped and later ones kept; an aggregate of missing positions writes
** missing Mean, Std and Median; a joined cube adds the expiry and alert
** columns, and a comparison the cube columns with the row's own
** analysis; a run without risk factors keeps the 27 columns; a result
** name past 89 characters is cut there.
*/
TEST_F(DvarTest, RunSettingsAndRowRulesShapeTheTable) {
    struct Case {
        const char* what;
        size_t columns;                 /* class column, 27, and what the setting adds */
        std::vector<std::string> added; /* those columns in order, after NMissing */
    };
    const Case cases[] = {
        {"plain", 1 + 27 + 2, {}},
        {"joined", 1 + 27 + 2 + 2, {"EarliestExpireDateTime", "EarliestAlertDateTime"}},
        {"comparison", 1 + 27 + 2 + 4, {"EarliestExpireDateTime", "EarliestAlertDateTime", "CubeNumber", "CubeName"}},
        {"no factors", 1 + 27, {}},
        {"long name", 1 + 27 + 2, {}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        TwvTableWork& w = *twvTableWork(state.get());
        w.dvarValues = nullptr;
        w.dvarMaps = nullptr;
        w.dvarMapCount = 0;
        w.skipLeadingTotals = 1;
        setFactors(what == "no factors" ? std::vector<std::string>{} : std::vector<std::string>{"EUR_Z1Y", "USD_Z10Y"});
        state->options.runFlags = what == "joined" || what == "comparison" ? 0x80 : 0;
        state->gridClient.items.joinKind = what == "comparison" ? 2 : 0;
        state->gridClient.items.parents = what == "comparison" ? parents : nullptr;
        state->gridClient.items.parentCount = what == "comparison" ? 2 : 0;
        w.cubeNumber = what == "comparison" ? 2 : 1;
        /* 8 characters of output variable: 5 + 32 blank-stripped analysis + the rest is past 89 in a long name */
        std::memset(state->analysisItem.name, what == "long name" ? 'A' : ' ', sizeof state->analysisItem.name);
        if (what != "long name") std::memcpy(state->analysisItem.name, "DN", 2);
        ASSERT_EQ(TwvSetupDvarRfList(state.get()), QOV_OK);
        const std::string member = "dvs" + std::to_string(run++);
        openSlot(TWV_OUT_DVAR, member.c_str());
        write(header(), statRow(), {1, 2}, "TOT ", -2); /* a leading total: skipped */
        write(header(4, 4), statRow(), {1, 2}, "FX  "); /* every position missing */
        write(header(), statRow(), {3, 4}, "TOT ", -2); /* a total after the first crossing is kept */
        closeSlot(TWV_OUT_DVAR);
        const TableDump d = dumpWork(member.c_str());
        EXPECT_EQ(d.columns.size(), c.columns);
        const int32_t nMissing = d.column("NMissing");
        for (size_t i = 0; i < c.added.size(); ++i) EXPECT_EQ(d.columns.at(nMissing + 1 + i).name, c.added[i]);
        EXPECT_EQ(d.columns.at(nMissing + 1 + c.added.size()).name, "ResultNumber");
        ASSERT_EQ(d.rows.size(), 2u);
        EXPECT_EQ(d.text(0, "Desk"), "FX  ");
        for (const char* m : {"Mean", "Std", "Median"}) EXPECT_EQ(d.bits(0, m), kMissingBits) << m;
        EXPECT_EQ(d.number(0, "VaR"), 100.0 + TWV_SE_VAR);
        EXPECT_EQ(d.text(1, "Desk"), "TOT ");
        EXPECT_EQ(d.number(1, "Mean"), 100.0 + TWV_SE_MEAN);
        if (what != "no factors") {
            EXPECT_EQ(d.number(1, "EUR_Z1Y"), 3);
            EXPECT_EQ(d.number(1, "USD_Z10Y"), 4);
        }
        if (what == "comparison") {
            EXPECT_EQ(d.number(0, "CubeNumber"), 2);
            EXPECT_EQ(d.text(0, "AnalysisName"), "LATE" + std::string(28, ' '));
            EXPECT_EQ(d.text(0, "ResultName"), "  1. LATE: 1. PL" + std::string(89 - 16, ' '));
        }
        if (what == "long name") {
            EXPECT_EQ(d.text(0, "AnalysisName"), std::string(32, 'A'));
            EXPECT_EQ(d.text(0, "ResultName"), "  1. " + std::string(32, 'A') + ": 1. PL" + std::string(89 - 44, ' '));
        }
    }
    state->gridClient.items = TwvRunItems{};
}

/* Runs without a decomposition close the table with their message and write nothing. */
TEST_F(DvarTest, RunsThatCannotProduceTheTableCloseItWithTheirMessage) {
    struct Case {
        int32_t taskKind;
        uint32_t runFlags;
        int32_t message;
    };
    ASSERT_EQ(TwvSetupDvarRfList(state.get()), QOV_OK);
    for (const Case& c : {Case{4, 0, 448}, Case{10, 0, 448}, Case{1, 0x800, 175}}) {
        qovt::clearHostRecords();
        state->taskKind = c.taskKind;
        state->options.runFlags = c.runFlags;
        openSlot(TWV_OUT_DVAR, "never");
        write(header(), statRow(), {1, 2});
        EXPECT_EQ(state->openOutputTables[TWV_OUT_DVAR], nullptr);
        EXPECT_TRUE(printed(c.message, "DVAR")) << c.message;
        write(header(), statRow(), {1, 2});
        EXPECT_EQ(dumpWork("never").rows.size(), 0u);
    }
}

/*
** The risk-factor list is built once: a second call keeps the first
** list; a row's values are placed by the cube's map, the columns it does
** not fill left missing.
*/
TEST_F(DvarTest, TheRiskFactorListIsBuiltOnceAndPlacesARowsValues) {
    ASSERT_EQ(TwvSetupDvarRfList(state.get()), QOV_OK);
    TwvTableWork& w = *twvTableWork(state.get());
    const double* values = w.dvarValues;
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(w.dvarCount, 2);
    ASSERT_EQ(TwvSetupDvarRfList(state.get()), QOV_OK);
    EXPECT_EQ(w.dvarValues, values);
    const double one[1] = {7.5};
    const double* placed = TwvDvarPlace(state.get(), 0, one, 1);
    ASSERT_EQ(placed, values);
    EXPECT_EQ(placed[0], 7.5);
    uint64_t bits = 0;
    std::memcpy(&bits, &placed[1], 8);
    EXPECT_EQ(bits, kMissingBits);
}

/* The procedure pool with every allocation from the limit-th on refused. */
struct FailingPool {
    QOVPool pool{};
    QOVPool* real = nullptr;
    int32_t left = 0;
    static FailingPool*& current() {
        static FailingPool* p = nullptr;
        return p;
    }
    FailingPool(QOVPool* r, int32_t limit) : real(r), left(limit) {
        pool = *r;
        current() = this;
        pool.alloc = [](QOVPool*, uint64_t size, uint32_t flags) -> void* {
            FailingPool* self = current();
            if (self->left-- <= 0) return nullptr;
            return self->real->alloc(self->real, size, flags);
        };
        pool.free = [](QOVPool*, void* block) { return current()->real->free(current()->real, block); };
    }
};

/*
** A list that runs out of memory at any of its three blocks reports it
** and is cleared, so that a later call builds the whole list instead of
** finding a half-built one.
*/
TEST_F(DvarTest, AListWithoutMemoryIsClearedAndBuiltWholeByALaterCall) {
    TwvTableWork& w = *twvTableWork(state.get());
    QOVPool* real = state->procPool;
    const double two[2] = {1.5, -2.5};
    for (int32_t limit : {0, 1, 2}) {
        SCOPED_TRACE(limit);
        FailingPool failing(real, limit);
        state->procPool = &failing.pool;
        EXPECT_EQ(TwvSetupDvarRfList(state.get()), QovStatus{0x803FC002u});
        state->procPool = real;
        EXPECT_EQ(w.dvarValues, nullptr);
        EXPECT_EQ(w.dvarMaps, nullptr);
        EXPECT_EQ(w.dvarMapCount, 0);
        EXPECT_EQ(TwvDvarPlace(state.get(), 0, two, 2), nullptr);
    }
    ASSERT_EQ(TwvSetupDvarRfList(state.get()), QOV_OK);
    const double* placed = TwvDvarPlace(state.get(), 0, two, 2);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed[0], 1.5);
    EXPECT_EQ(placed[1], -2.5);
}

/* A loader instance of the test's own: formats of "VaR" and "Setup". */
twvrec::VarFormat gVarFmt{"VaR", "COMMA", 20, 3, nullptr};
twvrec::VarFormat gSetupFmt{"Setup", "BEST", 14, 6, nullptr};
twvrec::VarFormat* findFmt(void**, const char* name, int32_t len) {
    if (len == 3 && std::memcmp(name, "VaR", 3) == 0) return &gVarFmt;
    if (len == 5 && std::memcmp(name, "Setup", 5) == 0) return &gSetupFmt;
    return nullptr;
}

/* An environment format of a column's name replaces its default; the risk factors take the "Setup" format. */
TEST_F(DvarTest, EnvironmentFormatsReplaceTheDefaults) {
    std::vector<void*> slots(SEFRANE_INSTANCE_WORDS, nullptr);
    slots[SEFRANE_FIND_VAR_FMT] = reinterpret_cast<void*>(&findFmt);
    state->riskEnv = slots.data();
    ASSERT_EQ(TwvSetupDvarRfList(state.get()), QOV_OK);
    openSlot(TWV_OUT_DVAR, "fmt");
    write(header(), statRow(), {1, 2});
    closeSlot(TWV_OUT_DVAR);
    state->riskEnv = nullptr;
    const TableDump d = dumpWork("fmt");
    const ColumnDump& var = d.columns.at(static_cast<size_t>(d.column("VaR")));
    EXPECT_EQ((std::vector<std::string>{var.format, std::to_string(var.width), std::to_string(var.decimals)}),
              (std::vector<std::string>{"COMMA", "20", "3"}));
    const ColumnDump& es = d.columns.at(static_cast<size_t>(d.column("ES")));
    EXPECT_EQ(es.format, "NLNUM");
    for (const char* f : {"EUR_Z1Y", "USD_Z10Y"}) {
        const ColumnDump& c = d.columns.at(static_cast<size_t>(d.column(f)));
        EXPECT_EQ(c.format + "|" + std::to_string(c.width) + "|" + std::to_string(c.decimals), "BEST|14|6") << f;
    }
}

}  // namespace
