/*
** Tests of the simulation values table SIMVAL: its columns (which output
** variables get one and under which name), one row per replication in
** order, the all-missing rule, cubes without replications, the OUTPUT
** horizon list, and the runs that close the table before any row.
*/
#include <cstring>

#include "client/front/twvparse.h"
#include "client/query/twvqloopstate.h"
#include "client/tables/tabletest.h"

namespace {

// Drives TwvSimValDS directly, one call per cube. A test sets its output variables, calls
// replications() to fill the query loop, opens the slot, then calls write() for each cube.
class SimValTest : public TablesTest {
protected:
    std::vector<std::vector<double>> values;
    // Points into the buffers of values, so it is rebuilt whenever these are reassigned.
    std::vector<double*> valueRefs;
    std::vector<int32_t> horizonValues{1, 5, 9};

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"Desk", 4, "Trading desk"}}, {0});
        // The writer copies the whole name field into ResultName, so the bytes after "MC" must be
        // blanks.
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        std::memcpy(state->analysisItem.name, "MC", 2);
        state->queryResults.horizons.values = horizonValues.data();
        // A horizon count above 0 is what gives the table its SimulationTime and _date_ columns.
        state->queryResults.horizons.count = 3;
        setOutVars({{"VALUE", 0x8003u}, {"PL", 0x8005u}});
    }
    void TearDown() override {
        // The query loop borrows the fixture's vectors, so it is detached before the base class
        // tears the state down.
        if (state->queryLoop != nullptr) {
            state->queryLoop->values = nullptr;
            state->queryLoop->valueCount = 0;
        }
        TablesTest::TearDown();
    }
    /* Replications reps of the cube: variable k's value of replication r is 100 k + r + 1, the base after them. */
    void replications(int32_t reps) {
        // Sized by the current output variables, so setOutVars must come first.
        const auto m = static_cast<size_t>(state->outVars.outVarCount);
        values.assign(m, std::vector<double>(static_cast<size_t>(reps) + 1));
        valueRefs.clear();
        for (size_t k = 0; k < m; ++k) {
            // Variable 1 in replication 2 (r = 1) holds 100 + 1 + 1 = 102.
            for (int32_t r = 0; r <= reps; ++r) values[k][r] = 100.0 * k + r + 1;
            valueRefs.push_back(values[k].data());
        }
        TwvQueryLoopState& q = *twvQueryLoopState(state.get());
        q.values = valueRefs.data();
        q.valueCount = static_cast<int32_t>(m);
        // Counts the base value too; the writer stops at valueLength - 1, so the base never
        // becomes a row.
        q.valueLength = reps + 1;
        q.context.replications = reps;
    }
    // Needs an earlier replications() call, because the query loop is used unchecked. The desk
    // must have at least 4 characters.
    void write(const char* desk, int32_t horizon = 0, int32_t inst = 4, double missing = 0) {
        std::memcpy(twvClassValueText(state.get()), desk, 4);
        TwvQueryLoopState& q = *state->queryLoop;
        // The horizon in the row header counts from 0, the reported time from 1.
        q.context.simTime = horizon + 1;
        q.context.rowDate = 23741.0 + horizon;
        OSTREL_VALUEROW row{};
        row.header.horizon = horizon;
        row.header.instCount = inst;
        row.header.missingCount = missing;
        TwvSimValDS(state.get(), &row, nullptr);
    }
};

TEST_F(SimValTest, ColumnsNameEachReportedOutputVariableByItsKind) {
    // UNPRICED lacks the 0x8000 bit and HOLD has a kind without a column. EXPOSURE gives way to
    // the adjusted exposure, and COLLATERALVALUE is left out although kind 9 otherwise gets a
    // column.
    setOutVars({{"VALUE", 0x8003u},     {"PL", 0x8005u},         {"EXPOSURE", 0x8006u}, {"_ADJEXPOSURE_", 0x8010u},
             {"COLLATERALVALUE", 0x8009u}, {"RET", 0x8007u}, {"DURATION", 0x800Au}, {"UNPRICED", 0x000Au},
             {"HOLD", 0x8001u}});
    replications(2);
    openSlot(TWV_OUT_SIMVAL, "sv");
    write("FX  ", 1);
    closeSlot(TWV_OUT_SIMVAL);
    const TableDump d = dumpWork("sv");
    const char* kGolden =
        "Desk|Trading desk|2|4||-1|-1|0\n"
        "NInst|Number of instruments|1|8|F|8|0|1\n"
        "ResultNumber|Result number|1|8|F|8|0|1\n"
        "ResultName|Result name|2|32||-1|-1|0\n"
        "SimulationTime|Simulation time|1|8|F|5|0|1\n"
        "SimulationReplication|Replication|1|8||-1|-1|0\n"
        "_date_|Date|1|8|NLDATE|-1|-1|0\n"
        "Value|Value|1|8|NLNUM|16|2|1\n"
        "PL|Profit/loss|1|8|NLNUM|16|2|1\n"
        "Exposure|Exposure|1|8|NLNUM|16|2|1\n"
        "Return||1|8|NLNUM|16|2|1\n"
        "DURATION||1|8|NLNUM|16|2|1\n";
    EXPECT_EQ(describe(d), kGolden);
    ASSERT_EQ(d.rows.size(), 2u);
    /* the one Exposure column holds the adjusted exposure */
    EXPECT_EQ(d.number(0, "Exposure"), 301.0);
    // DURATION is variable 6, and row 1 is replication 2: 600 + 1 + 1 = 602.
    EXPECT_EQ(d.number(1, "DURATION"), 602.0);
    EXPECT_EQ(d.text(0, "ResultName"), "MC" + std::string(30, ' '));
    EXPECT_EQ(d.number(0, "ResultNumber"), 2.0);
    EXPECT_EQ(d.number(0, "SimulationTime"), 2.0);
    EXPECT_EQ(d.number(0, "_date_"), 23742.0);
    EXPECT_EQ(d.number(0, "NInst"), 4.0);
}

TEST_F(SimValTest, OneRowPerReplicationInOrderWithTheRowRules) {
    // The list holds times counted from 1, so 1 and 3 let header horizons 0 and 2 through.
    std::vector<double> list = {1, 3};
    state->outputOptions.horizons = list.data();
    state->outputOptions.horizonCount = 2;
    replications(3);
    openSlot(TWV_OUT_SIMVAL, "rows");
    write("FX  ", 0);
    write("EQ  ", 1);          /* horizon 2 is not in the list */
    write("IR  ", 2, 4, 4);    /* every instrument missing: the rows stay, their values missing */
    // Leaves only the base value: valueLength is 1 and the replication loop runs zero times.
    replications(0);
    write("CR  ", 0);          /* a cube without replications writes nothing */
    closeSlot(TWV_OUT_SIMVAL);
    // The state still points at this test's local list, so its count is cleared.
    state->outputOptions.horizonCount = 0;
    const TableDump d = dumpWork("rows");
    // Three rows each for FX and IR, none for EQ and CR.
    ASSERT_EQ(d.rows.size(), 6u);
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.text(r, "Desk"), "FX  ");
        EXPECT_EQ(d.number(r, "SimulationReplication"), r + 1.0);
        EXPECT_EQ(d.number(r, "Value"), r + 1.0);
        EXPECT_EQ(d.number(r, "PL"), 100 + r + 1.0);
        EXPECT_EQ(d.text(3 + r, "Desk"), "IR  ");
        EXPECT_EQ(d.number(3 + r, "SimulationTime"), 3.0);
        // Compared by bits, since a NaN equals nothing, not even itself.
        EXPECT_EQ(d.bits(3 + r, "Value"), kMissingBits);
        EXPECT_EQ(d.bits(3 + r, "PL"), kMissingBits);
    }
}

TEST_F(SimValTest, RunsThatCannotProduceTheTableCloseItWithTheirMessage) {
    struct Case {
        int32_t taskKind;
        uint32_t runFlags;
        int32_t message;
    };
    replications(2);
    // The option flag is tested before the task kind and selects message 175; the two task kinds
    // give 448.
    for (const Case& c : {Case{TWV_TASK_STRESS, 0, 448}, Case{TWV_TASK_PORTQUERY, 0, 448},
                          Case{TWV_TASK_QUERY, 0x800, 175}}) {
        SCOPED_TRACE(c.message);
        // Two cases expect 448, so the first one's message must not satisfy the second.
        qovt::clearHostRecords();
        state->taskKind = c.taskKind;
        state->options.runFlags = c.runFlags;
        openSlot(TWV_OUT_SIMVAL, "never");
        write("FX  ");
        EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_SIMVAL), nullptr);
        EXPECT_TRUE(printed(c.message, "SIMVAL"));
        // The handle is null by now, so this call returns at once.
        write("FX  ");
        EXPECT_TRUE(dumpWork("never").rows.empty());
    }
}

}  // namespace
