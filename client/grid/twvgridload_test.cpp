/*
** Tests of the LOAD_VALUES send sequence: the checks made before the grid
** is used, each ending the run with its message and never connecting.
*/
#include <string>
#include <vector>

#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridstate.h"
#include "testlib/frontfixture.h"
#include "worktable.h"

namespace {

using Ints = std::vector<int32_t>;

class LoadValuesTest : public FrontTest {
protected:
    TwvCrossClassVar instId{6, 0, 8, "InstID", nullptr, 2, {}};
    TwvCrossClassVar* cross[1] = {&instId};

    void SetUp() override {
        FrontTest::SetUp();
        runOfKind(TWV_TASK_LOAD_VALUES);
        state->options.baseDate = 23000;
        writeWorkTable("lv", {{"InstID", 4}, {"SimulationTime", 0}, {"SimulationReplication", 0}, {"Price", 0}},
                       {{"A", 0.0, 0.0, 1.0}, {"A", 1.0, 1.0, 2.0}});
    }
    void TearDown() override {
        TwvClosePriceTable(state.get());
        endRun();
        FrontTest::TearDown();
    }
    void withInput() {
        QovpStmtNode* node = parse("TASK=LOAD_VALUES; INPUT VALUES=work.lv NREPS=1 HORIZON=1;")[1];
        ASSERT_EQ(step([&] { TwvHandleInputStmt(state.get(), node); }), -1);
    }
    int32_t run() {
        return step([&] { GridCommLoadValues(state.get()); });
    }
};

TEST_F(LoadValuesTest, WhatCannotBeSentEndsTheRunBeforeTheGridIsUsed) {
    withInput();
    /* positions from the position-table reader, but no reader */
    state->engineFlags = 0x2000;
    EXPECT_EQ(run(), TWV_RC_IO);
    EXPECT_EQ(notes(), Ints{291});
    state->engineFlags = 0;

    /* no cross-class variables: 227, or 239 when the states come from a table */
    EXPECT_EQ(run(), TWV_RC_IO);
    EXPECT_EQ(notes(), Ints{227});
    state->gridClient.prices = TwvPrices{};
    state->options.runFlags |= OSTREL_RUN_STATES_TABLE;
    EXPECT_EQ(run(), TWV_RC_IO);
    EXPECT_EQ(notes(), Ints{239});
    state->options.runFlags &= ~OSTREL_RUN_STATES_TABLE;

    /* a cross-class variable the price table does not hold */
    TwvCrossClassVar book{4, 0, 8, "Book", nullptr, 2, {}};
    TwvCrossClassVar* missing[1] = {&book};
    state->classVars.crossVars = missing;
    state->classVars.crossCount = 1;
    state->gridClient.prices = TwvPrices{};
    EXPECT_EQ(run(), TWV_RC_IO);
    EXPECT_EQ(notes(), Ints{2013});
    EXPECT_EQ(argsOf(2013), "Book");
    state->classVars.crossVars = nullptr;
    state->classVars.crossCount = 0;

    EXPECT_EQ(state->gridConnected, 0);
    EXPECT_EQ(progressOf("TWV_LOAD_VALUES"), (std::vector<std::string>{
                                                 "TWV_LOAD_VALUES_INIT:" + text(4011) + ":0",
                                                 "TWV_LOAD_VALUES_INIT:" + text(4011) + ":0",
                                                 "TWV_LOAD_VALUES_INIT:" + text(4011) + ":0"}));
}

}  // namespace
