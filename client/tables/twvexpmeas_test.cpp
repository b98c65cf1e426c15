/*
** Tests of the exposure-measure table EXPMEAS against a statistics output
** row of the test's own: which results it takes (by the type code of the
** result's header), its columns with and without simulation times, the
** runs that close it with their message, a comparison's analysis name and
** a refused declaration.
*/
#include <cstring>

#include "client/front/twvparse.h"
#include "client/tables/tabletest.h"

namespace {

constexpr uint32_t kValueType = 0x0A008003u;
constexpr uint32_t kExposureType = 0x08088006u;
constexpr uint32_t kAdjExposureType = 0x08088010u;

/* The columns every EXPMEAS table has around the simulation-time columns. */
const char* const kLeading =
    "Desk|Trading desk|2|4||-1|-1|0\n"
    "AnalysisNumber|Analysis number|1|8|F|8|0|1\n"
    "AnalysisName|Analysis name|2|32||-1|-1|0\n";
const char* const kTimes =
    "SimulationHorizon|Simulation horizon|1|8|F|6|0|1\n"
    "SimulationTime|Simulation time|1|8|F|5|0|1\n";
const char* const kTrailing =
    "_date_|Date|1|8|NLDATE|-1|-1|0\n"
    "CE|Current exposure|1|8|NLNUM|16|2|1\n"
    "PE|Potential exposure|1|8|NLNUM|16|2|1\n"
    "EE|Expected exposure|1|8|NLNUM|16|2|1\n"
    "EEE|Effective expected exposure|1|8|NLNUM|16|2|1\n"
    "EPE|Expected positive exposure|1|8|NLNUM|16|2|1\n"
    "EEPE|Effective expected positive exposure|1|8|NLNUM|16|2|1\n"
    "PFE|Potential future exposure|1|8|NLNUM|16|2|1\n";

class ExpMeasTest : public TablesTest {
  protected:
    std::vector<int32_t> horizonValues{30, 60};
    TwvCubeRecord parents[2]{};

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"Desk", 4, "Trading desk"}}, {0});
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        std::memcpy(state->analysisItem.name, "MC", 2);
        for (TwvCubeRecord& p : parents) std::memset(p.analysisName, ' ', TWV_ANALYSIS_CHARS);
        std::memcpy(parents[0].analysisName, "EARLY", 5);
        /* a name of the full 32 characters: the NUL after it is not part of the column */
        std::memcpy(parents[1].analysisName, "LATE_AND_LONG_ANALYSIS_NAME_0032", 32);
    }
    void TearDown() override {
        state->gridClient.items = TwvRunItems{};
        TablesTest::TearDown();
    }
    /* The statistics output row of time t: element i holds 100 + i, with the time, horizon and date of t. */
    static std::vector<double> statRow(int32_t t) {
        std::vector<double> r(TWV_STAT_ROW);
        for (int32_t i = 0; i < TWV_STAT_ROW; ++i) r[i] = 100.0 * t + i;
        r[TWV_SE_ANALYSIS] = 1;
        r[TWV_SE_SIMTIME] = t;
        r[TWV_SE_SIMHORIZON] = 30.0 * t;
        r[TWV_SE_DATE] = 23800.0 + t;
        return r;
    }
    void write(uint32_t type, int32_t t, const char* desk = "FX  ") {
        std::memcpy(twvClassValueText(state.get()), desk, 4);
        OSTREL_HEADERROW h{};
        h.horizon = t - 1;
        h.outVarFlags = static_cast<int32_t>(type);
        h.instCount = 4;
        static const int32_t kLevel0[1] = {0};
        const std::vector<double> row = statRow(t);
        TwvExpMeasDS(state.get(), &h, kLevel0, nullptr, classNumbers.data(), row.data());
    }
};

/*
** For each run: the result's type code, the run's _ADJEXPOSURE_, the task
** kind and flags; the table's columns, rows and the message that closed it.
*/
TEST_F(ExpMeasTest, TheExposureResultsOfEachKindOfRunAndTheColumnsTheyGive) {
    const std::string withTimes = std::string(kLeading) + kTimes + kTrailing;
    const std::string withoutTimes = std::string(kLeading) + kTrailing;
    struct Case {
        const char* what;
        uint32_t type; /* the result's type word (its header's flags word) */
        bool adjusted; /* the run has _ADJEXPOSURE_ */
        int32_t taskKind;
        uint32_t runFlags;
        bool times;      /* the run has simulation times */
        bool comparison; /* a COMPARISON join, the row of its second sub-cube */
        size_t rows;
        const std::string* columns; /* null: the table was never declared */
        int32_t message;            /* 175 or 448 naming EXPMEAS, 0 none */
        const char* analysis;       /* AnalysisName of the rows */
    };
    const Case cases[] = {
        {"EXPOSURE", kExposureType, false, TWV_TASK_QUERY, 0, true, false, 2, &withTimes, 0, "MC"},
        {"EXPOSURE beside _ADJEXPOSURE_", kExposureType, true, TWV_TASK_QUERY, 0, true, false, 0, nullptr, 0, nullptr},
        {"_ADJEXPOSURE_", kAdjExposureType, true, TWV_TASK_QUERY, 0, true, false, 2, &withTimes, 0, "MC"},
        {"code 16 without _ADJEXPOSURE_", kAdjExposureType, false, TWV_TASK_QUERY, 0, true, false, 0, nullptr, 0,
         nullptr},
        {"VALUE", kValueType, false, TWV_TASK_QUERY, 0, true, false, 0, nullptr, 0, nullptr},
        {"no simulation times", kExposureType, false, TWV_TASK_QUERY, 0, false, false, 2, &withoutTimes, 0, "MC"},
        {"no market states", kExposureType, false, TWV_TASK_QUERY, 0x800, true, false, 0, nullptr, 175, nullptr},
        {"STRESS", kExposureType, false, TWV_TASK_STRESS, 0, true, false, 0, nullptr, 448, nullptr},
        {"PORTQUERY", kExposureType, false, TWV_TASK_PORTQUERY, 0, true, false, 0, nullptr, 448, nullptr},
        {"comparison", kExposureType, false, TWV_TASK_QUERY, 0x80, true, true, 2, &withTimes, 0,
         "LATE_AND_LONG_ANALYSIS_NAME_0032"},
        {"joined cube outside a comparison", kExposureType, false, TWV_TASK_QUERY, 0x80, true, false, 2, &withTimes, 0,
         "MC"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        if (c.adjusted) setOutVars({{"EXPOSURE", kExposureType}, {"_ADJEXPOSURE_", kAdjExposureType}});
        else setOutVars({{"EXPOSURE", kExposureType}});
        state->taskKind = c.taskKind;
        state->options.runFlags = c.runFlags;
        state->queryResults.horizons.values = c.times ? horizonValues.data() : nullptr;
        state->queryResults.horizons.count = c.times ? 2 : 0;
        state->gridClient.items.joinKind = c.comparison ? 2 : 0;
        state->gridClient.items.parents = c.comparison ? parents : nullptr;
        state->gridClient.items.parentCount = c.comparison ? 2 : 0;
        twvTableWork(state.get())->cubeNumber = c.comparison ? 2 : 1;
        const std::string member = "em" + std::to_string(run++);
        openSlot(TWV_OUT_EXPMEAS, member.c_str());
        write(c.type, 1, "FX  ");
        if (c.message != 0) {
            EXPECT_EQ(state->openOutputTables[TWV_OUT_EXPMEAS], nullptr) << "closed by the first exposure result";
            EXPECT_TRUE(printed(c.message, "EXPMEAS"));
        }
        write(c.type, 2, "IR  ");
        closeSlot(TWV_OUT_EXPMEAS);
        std::vector<int32_t> notes = qovt::hostMessageNumbers(975);
        if (c.message != 0) {
            EXPECT_EQ(notes, std::vector<int32_t>{c.message}) << "once, and nothing else";
        }
        const TableDump d = dumpWork(member.c_str());
        EXPECT_TRUE(d.exists);
        EXPECT_EQ(describe(d), c.columns != nullptr ? *c.columns : std::string());
        EXPECT_EQ(d.rows.size(), c.rows);
        if (d.rows.size() != c.rows) continue;
        for (size_t r = 0; r < c.rows; ++r) {
            const double t = static_cast<double>(r) + 1, base = 100.0 * t;
            EXPECT_EQ(d.text(r, "Desk"), r == 0 ? "FX  " : "IR  ");
            EXPECT_EQ(d.number(r, "AnalysisNumber"), 1.0);
            std::string name(c.analysis);
            name.resize(32, ' ');
            EXPECT_EQ(d.text(r, "AnalysisName"), name);
            if (c.times) {
                EXPECT_EQ(d.number(r, "SimulationTime"), t);
                EXPECT_EQ(d.number(r, "SimulationHorizon"), 30.0 * t);
            }
            EXPECT_EQ(d.number(r, "_date_"), 23800.0 + t);
            EXPECT_EQ(d.number(r, "CE"), base + TWV_SE_CE);
            EXPECT_EQ(d.number(r, "EE"), base + TWV_SE_EE);
            EXPECT_EQ(d.number(r, "EEE"), base + TWV_SE_EEE);
            EXPECT_EQ(d.number(r, "EPE"), base + TWV_SE_EPE);
            EXPECT_EQ(d.number(r, "EEPE"), base + TWV_SE_EEPE);
            /* PE and PFE: two columns of the one potential future exposure */
            EXPECT_EQ(d.number(r, "PFE"), base + TWV_SE_PFE);
            EXPECT_EQ(d.bits(r, "PE"), d.bits(r, "PFE"));
        }
    }
}

TEST_F(ExpMeasTest, MissingMeasuresReachTheTableBitForBit) {
    setOutVars({{"EXPOSURE", kExposureType}});
    openSlot(TWV_OUT_EXPMEAS, "miss");
    std::memcpy(twvClassValueText(state.get()), "FX  ", 4);
    std::vector<double> row = statRow(1);
    for (const int32_t e : {TWV_SE_EEE, TWV_SE_EPE, TWV_SE_EEPE}) row[e] = bitsAsDouble(kMissingBits);
    row[TWV_SE_PFE] = bitsAsDouble(kSpecialSBits);
    OSTREL_HEADERROW h{};
    h.outVarFlags = static_cast<int32_t>(kExposureType);
    TwvExpMeasDS(state.get(), &h, nullptr, nullptr, classNumbers.data(), row.data());
    closeSlot(TWV_OUT_EXPMEAS);
    const TableDump d = dumpWork("miss");
    ASSERT_EQ(d.rows.size(), 1u);
    for (const char* c : {"EEE", "EPE", "EEPE"}) EXPECT_EQ(d.bits(0, c), kMissingBits) << c;
    EXPECT_EQ(d.bits(0, "PE"), kSpecialSBits);
    EXPECT_EQ(d.bits(0, "PFE"), kSpecialSBits);
    EXPECT_EQ(d.number(0, "CE"), 100.0 + TWV_SE_CE);
}

TEST_F(ExpMeasTest, ARefusedDeclarationGives3052AndTheSlotStaysEmpty) {
    setOutVars({{"EXPOSURE", kExposureType}});
    /* an existing table opened for update keeps its own columns: the host refuses others */
    writeWorkTable("refusedem", {{"Other", 0}}, {});
    XoTable* t = openWork("refusedem", XO_MODE_UPDATE);
    ASSERT_NE(t, nullptr);
    state->openOutputTables[TWV_OUT_EXPMEAS] = t;
    qovt::clearHostRecords();
    write(kExposureType, 1);
    EXPECT_EQ(state->openOutputTables[TWV_OUT_EXPMEAS], nullptr);
    EXPECT_TRUE(printed(3052, "EXPMEAS"));
    const size_t before = qovt::hostMessages().size();
    write(kExposureType, 2);
    EXPECT_EQ(qovt::hostMessages().size(), before) << "a closed slot takes nothing more";
}

}  // namespace
