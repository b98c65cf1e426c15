/*
** Tests of REBALANCE's grid exchange against a scripted General: the
** workers' grid nodes sent after its 8806, the moved cubes named, none
** moved, a refusal, a negative count and a cube index outside the run's
** cubes read to the end before the failure; and the level's bounds.
*/
#include <string>
#include <vector>

#include "client/admin/twvadmin.h"
#include "client/admin/twvrebalance.h"
#include "testlib/frontfixture.h"

namespace {

class RebalanceTest : public FrontTest {
  protected:
    const char* names[2] = {"cube/a", "cube/b"};
    int32_t map[4] = {2, 0, 1, -1};
    TwvRebalance rebalance{2, names, 3, 0};
    void SetUp() override {
        FrontTest::SetUp();
        state->taskKind = TWV_TASK_REBALANCE;
        state->runOptions.rebalance = &rebalance;
        state->gridClient.items.rebalanceIndex = map;
    }
    void TearDown() override {
        state->runOptions.rebalance = nullptr;
        state->gridClient.items.rebalanceIndex = nullptr;
        FrontTest::TearDown();
    }
};

TEST_F(RebalanceTest, TheGeneralHearsTheWorkersGridNodesAndNamesTheCubesItMoved) {
    struct Case {
        const char* what;
        std::string answer; /* what the General writes after the node list */
        int32_t result;
        std::vector<int32_t> notes;
        std::string args907;
    };
    const std::string head = "read i32 3\nwrite i32 8806\nread i32 2\nread i32 0\nread i32 1\n";
    const Case cases[] = {
        {"two moved", "write i32 2\nwrite i32 1\nwrite i32 0\n", 0, {907, 907}, "cube/b"},
        {"none moved", "write i32 0\n", 0, {906}, "<none>"},
        {"a negative count", "write i32 -1\n", static_cast<int32_t>(TWV_S_FAILED), {}, "<none>"},
        {"an index outside the cubes, read to the end",
         "write i32 3\nwrite i32 0\nwrite i32 2\nwrite i32 1\n",
         static_cast<int32_t>(TWV_S_FAILED),
         {907, 907},
         "cube/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(head + c.answer);
        qovt::clearHostRecords();
        EXPECT_EQ(TwvRebalHdfsCubesOnGrid(state.get()), c.result);
        EXPECT_EQ(notes(), c.notes);
        EXPECT_EQ(argsOf(907), c.args907);
        expectPlayed(finish());
    }
}

TEST_F(RebalanceTest, ARefusalEndsTheExchangeBeforeTheNodeList) {
    start("read i32 3\nwrite i32 8807\n");
    EXPECT_EQ(TwvRebalHdfsCubesOnGrid(state.get()), static_cast<int32_t>(TWV_S_FAILED));
    expectPlayed(finish());
}

TEST_F(RebalanceTest, LevelsOutsideZeroToTwoAreBroughtToTheNearestBound) {
    struct Case {
        bool given;
        int32_t value, level, note;
    };
    for (const Case& c : {Case{false, 7, 0, 0}, Case{true, 0, 0, 0}, Case{true, 2, 2, 0}, Case{true, 5, 2, 644},
                          Case{true, -1, 0, 645}}) {
        qovt::clearHostRecords();
        EXPECT_EQ(twvRebalanceLevel(c.given, c.value), c.level) << c.value;
        const std::vector<int32_t> want = c.note != 0 ? std::vector<int32_t>{c.note} : std::vector<int32_t>{};
        EXPECT_EQ(notes(), want) << c.value;
    }
}

}  // namespace
