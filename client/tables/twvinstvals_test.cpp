/*
** Tests of the instrument-values table INSTVALS of a query: its columns,
** one row per instrument numbered in turn at the first of three
** simulation times, the base value of the first value variable, a missing
** value for a row whose instruments are all missing, and a STRESS run's
** class-variable columns with the first state's value.
*/
#include <cstring>

#include "client/front/twvparse.h"
#include "client/query/twvqloopstate.h"
#include "client/tables/tabletest.h"

namespace {

class InstValsTest : public TablesTest {
  protected:
    std::vector<std::vector<double>> values;
    std::vector<double*> valueRefs;
    std::vector<int32_t> horizonValues{1, 2, 3};

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"InstID", 4, "Instrument"}}, {0});
        state->options.baseDate = 23741;
        /* the value variable is not the first: PL comes before it */
        setOutVars({{"PL", 0x8005u}, {"VALUE", 0x8003u}, {"HOLD", 0x8001u}});
        /* variable k's value in state i is 100 k + i + 1, its base value 100 k + 0.5 after the two states */
        const auto m = static_cast<size_t>(state->outVars.outVarCount);
        values.assign(m, std::vector<double>(3));
        for (size_t k = 0; k < m; ++k) {
            values[k] = {100.0 * k + 1, 100.0 * k + 2, 100.0 * k + 0.5};
            valueRefs.push_back(values[k].data());
        }
        TwvQueryLoopState& q = *twvQueryLoopState(state.get());
        q.values = valueRefs.data();
        q.valueCount = static_cast<int32_t>(m);
        q.valueLength = 3;
        state->queryResults.horizons.values = horizonValues.data();
        state->queryResults.horizons.count = 3;
    }
    void TearDown() override {
        state->queryResults.horizons.values = nullptr;
        state->queryResults.horizons.count = 0;
        if (state->queryLoop != nullptr) {
            state->queryLoop->values = nullptr;
            state->queryLoop->valueCount = 0;
        }
        TablesTest::TearDown();
    }
    void write(const char* id, int32_t time, double missing = 0) {
        std::memcpy(twvClassValueText(state.get()), id, 4);
        state->queryLoop->context.simTime = time;
        OSTREL_VALUEROW row{};
        row.header.horizon = time - 1;
        row.header.instCount = 2;
        row.header.missingCount = missing;
        TwvInstValDS(state.get(), &row, nullptr);
    }
};

TEST_F(InstValsTest, OneRowPerInstrumentAtTheFirstTimeWithItsBaseValue) {
    state->taskKind = TWV_TASK_QUERY;
    openSlot(TWV_OUT_INSTVALS, "iv");
    /* three instruments at three times each; the second's instruments are all missing, the third's only one */
    for (const char* id : {"B01 ", "B02 ", "B03 "})
        for (int32_t t = 1; t <= 3; ++t) write(id, t, id[2] == '2' ? 2 : id[2] == '3' ? 1 : 0);
    const TwvTableWork& w = *twvTableWork(state.get());
    EXPECT_EQ(std::vector<int32_t>(w.sortKeys, w.sortKeys + w.sortCount), (std::vector<int32_t>{1}));
    closeSlot(TWV_OUT_INSTVALS);
    const TableDump d = dumpWork("iv");
    EXPECT_EQ(describe(d),
              "InstNumber|Instrument number|1|8||-1|-1|0\n_date_|Base date|1|8|NLDATE|-1|-1|0\n"
              "Value|Instrument value|1|8|NLNUM|16|2|0\n");
    ASSERT_EQ(d.rows.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.number(r, "InstNumber"), r + 1.0);
        EXPECT_EQ(d.number(r, "_date_"), 23741.0);
    }
    EXPECT_EQ(d.number(0, "Value"), 100.5) << "the value variable's base value";
    EXPECT_EQ(d.bits(1, "Value"), kMissingBits) << "every instrument of the row missing";
    EXPECT_EQ(d.number(2, "Value"), 100.5) << "one instrument missing of two";
}

TEST_F(InstValsTest, AStressRunHasTheClassVariablesAndTheFirstStatesValue) {
    state->taskKind = TWV_TASK_STRESS;
    openSlot(TWV_OUT_INSTVALS, "ivs");
    write("B01 ", 1);
    write("B02 ", 1);
    closeSlot(TWV_OUT_INSTVALS);
    const TableDump d = dumpWork("ivs");
    EXPECT_EQ(describe(d),
              "InstNumber|Instrument number|1|8||-1|-1|0\nInstID|Instrument identifier|2|4||-1|-1|0\n"
              "_date_|Base date|1|8|NLDATE|-1|-1|0\nValue|Instrument value|1|8|NLNUM|16|2|0\n");
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.text(1, "InstID"), "B02 ");
    EXPECT_EQ(d.number(1, "InstNumber"), 2.0);
    EXPECT_EQ(d.number(1, "Value"), 101.0);
}

}  // namespace
