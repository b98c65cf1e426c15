/*
** The query phase's tables that the grid writes itself, against the
** scripted General: their requests (-20) after the task, the values and
** scenario queries that feed SIMVAL2 (-41, -35, -42) and SCENTRANS (-36,
** -35, -42), each table asked for by its data-set type (-21) in the fixed
** order and received with its journals, and the tables dropped when no
** query phase of the run can produce them.
*/
#include <algorithm>
#include <cstring>
#include <functional>

#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/scenario/twvscenario.h"
#include "grid/datasets/ostreldsstream.h"
#include "client/query/qlooptest.h"
#include "client/tables/tabletest.h"

namespace {

using namespace qtest;

class GridTablesTest : public QueryLoopFixture {
protected:
    void SetUp() override {
        QueryLoopFixture::SetUp();
        classVars({{"INSTTYPE", 8}});
        outVars({{"PL", kPlType}});
        state->taskKind = TWV_TASK_QUERY;
        state->options.runFlags |= OSTREL_RUN_NODE_TABLES;
    }
    void TearDown() override {
        for (TwvBridgeOutputRef& o : state->gridClient.outputs)
            if (o.table != nullptr) xoclose(static_cast<XoTable*>(o.table), 0);
        for (TwvBridgeOutputRef& o : state->gridClient.outputs) o.table = nullptr;
        QueryLoopFixture::TearDown();
    }
    /* What the client writes now through f, as the script's read item. */
    std::string reads(const std::function<void()>& f) {
        WriteRecorder w;
        QovGridChannel* const keep = state->gridChannel;
        state->gridChannel = &w.rec;
        f();
        state->gridChannel = keep;
        const std::string b = w.bytes();
        return b.empty() ? std::string() : "read bytes " + std::to_string(b.size()) + " " + hexOf(b) + "\n";
    }
    /* The General's stream of a data set of one numeric column V and the two lines 1, 2, with its journals. */
    static std::string streamOf(int32_t type) {
        OSTREL_DS_COLUMN c{};
        std::strcpy(c.name, "V");
        c.numeric = 1;
        c.length = 8;
        const double lines[2] = {1.0, 2.0};
        return "read i32 -21\nread i32 " + std::to_string(type) + "\nread i32 0\nwrite i32 8806\nwrite i32 1\n" +
               writeBytes(hexRec(c)) + "write i32 8\nwrite i32 16\n" +
               writeBytes(hexOf(std::string(reinterpret_cast<const char*>(lines), sizeof lines))) +
               "write i32 0\nwrite i32 8806\n" + journal();
    }
};

/*
** After the task: -20 with the write requests, the values query feeding
** SIMVAL2 and the scenario query feeding SCENTRANS answered without rows
** (8806), then ALLPRICE (0), SCENTRANS (12) and SIMVAL2 (15) asked for in
** that order, each table receiving its two lines. At QUIT only the word 0.
*/
TEST_F(GridTablesTest, TheGridsTablesAreRequestedFedAndWrittenInTheirOrder) {
    TwvGridClient& g = state->gridClient;
    g.outputs[3].table = openWorkOutput("gridap");
    g.outputs[5].table = openWorkOutput("gridst");
    g.outputs[6].table = openWorkOutput("gridsv2");
    for (int32_t o : {3, 5, 6}) ASSERT_NE(g.outputs[o].table, nullptr);
    record({-1});
    const std::string requests = reads([&] {
        TwvChannelWriter{state->gridChannel}.i32(-20);
        sendDSWriteRequests(state.get());
    });
    const std::string values = reads([&] { TwvQuerySendOptions(state.get()); });
    state->querySession.preValsMode = 3;
    const std::string scenarios = reads([&] { TwvQuerySendOptions(state.get()); });
    state->querySession.preValsMode = 0;
    const std::string answer = readsRecord() + "write i32 8806\n" + journal();
    start(requests + values + "read i32 -41\nread i32 -35\n" + answer + "read i32 -42\n" + scenarios +
          "read i32 -36\nread i32 -35\n" + answer + "read i32 -42\n" + streamOf(0) + streamOf(12) + streamOf(15));
    int32_t rc = -7;
    EXPECT_EQ(step([&] { rc = GridCommQuery(state.get()); }), 0);
    EXPECT_EQ(rc, 0);
    expectPlayed(finish());
    for (const char* member : {"gridap", "gridst", "gridsv2"}) {
        const TableDump d = dumpWork(member);
        ASSERT_EQ(d.rows.size(), 2u) << member;
        double v = 0;
        std::memcpy(&v, d.rows[1].data(), 8);
        EXPECT_EQ(v, 2.0) << member;
    }
    for (int32_t o : {3, 5, 6}) EXPECT_EQ(g.outputs[o].table, nullptr) << "received and closed";

    state->quitSeen = 1;
    start("read i32 0\n");
    EXPECT_EQ(step([&] { rc = GridCommQuery(state.get()); }), 0);
    EXPECT_EQ(rc, 0);
    expectPlayed(finish());
}

/*
** In a STRESS run the tables its Captains wrote come back after its
** queries: ALLMIT (4) first, then CASHFLOW (3), then the methods' messages
** (14), each with its two lines. A General that sends no journals after the messages
** ends the run with 146 and 1012.
*/
TEST_F(GridTablesTest, AStressRunsMitigationCashFlowAndMessageTablesComeBackInTheirOrder) {
    TwvGridClient& g = state->gridClient;
    state->taskKind = TWV_TASK_STRESS;
    const std::string requests = reads([&] {
        TwvChannelWriter{state->gridChannel}.i32(-20);
        g.outputs[1].table = openWorkOutput("stresscf");
        g.outputs[2].table = openWorkOutput("stressmit");
        g.outputs[7].table = openWorkOutput("stressmsg");
        sendDSWriteRequests(state.get());
    });
    const std::string perturbations = reads([&] { TwvScenPerturbs(state.get()); });
    for (int32_t o : {1, 2, 7}) ASSERT_NE(g.outputs[o].table, nullptr);
    start(requests + perturbations + streamOf(4) + streamOf(3) + streamOf(14));
    int32_t rc = -7;
    EXPECT_EQ(step([&] { rc = GridCommQuery(state.get()); }), 0);
    EXPECT_EQ(rc, 0);
    expectPlayed(finish());
    for (const char* member : {"stressmit", "stresscf", "stressmsg"})
        EXPECT_EQ(dumpWork(member).rows.size(), 2u) << member;
    for (int32_t o : {1, 2, 7}) EXPECT_EQ(g.outputs[o].table, nullptr) << "received and closed";

    g.task.taskDone = 0;
    const std::string alone = reads([&] {
        TwvChannelWriter{state->gridChannel}.i32(-20);
        g.outputs[7].table = openWorkOutput("stressmsg2");
        sendDSWriteRequests(state.get());
    });
    const std::string messages = streamOf(14);
    start(alone + perturbations + messages.substr(0, messages.size() - journal().size()));
    EXPECT_EQ(step([&] { GridCommQuery(state.get()); }), 1012);
    finish();
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), 146);
}

/*
** A later RUN group (the run switch off) sends no requests: the tables only
** a query phase with requests could fill are dropped with their notes, and
** a group without queries ends them.
*/
TEST_F(GridTablesTest, WithoutTheRunSwitchTheTablesOnlyRequestsFillAreDroppedWithTheirNotes) {
    TwvGridClient& g = state->gridClient;
    g.task.taskDone = 1;
    g.outputs[1].table = openWorkOutput("gridcf");
    g.outputs[2].table = openWorkOutput("gridmit");
    g.outputs[5].table = openWorkOutput("gridst2");
    start("read i32 0\n");
    int32_t rc = -7;
    EXPECT_EQ(step([&] { rc = GridCommQuery(state.get()); }), 0);
    EXPECT_EQ(rc, 0);
    expectPlayed(finish());
    const std::vector<int32_t> m = qovt::hostMessageNumbers(kGroup);
    for (int32_t note : {975, 976, 2094}) EXPECT_NE(std::find(m.begin(), m.end(), note), m.end()) << note;
    for (int32_t o : {1, 2, 5}) EXPECT_EQ(g.outputs[o].table, nullptr) << o;
}

}  // namespace
