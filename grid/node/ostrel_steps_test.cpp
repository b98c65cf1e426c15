/*
** The step table of the grid node on the recording table: the steps above
** 42, the end of a CLEAN run, and the counts that open a step on every node.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

TEST_F(Steps, StepsAbove42AndTheEndOfACleanRunExchangeWhatTheTableSays) {
    EXPECT_EQ(GeneralTask(&g, 43), 0xFFFFFFFFu);
    EXPECT_EQ(CaptainTask(&c, 43), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(CaptainTask(&c, 15), QOV_OK);
    EXPECT_TRUE(r.calls.empty()) << "the Captain main joins the barrier itself";
    r.t.barrier = [](QovGridHandle) -> QovStatus { return QOV_OK; };
    EXPECT_EQ(GeneralTask(&g, 15), QOV_OK);
    EXPECT_EQ(clientInts(), (std::vector<int32_t>{0}));
}

TEST_F(Steps, CountsOfZeroExchangeOnlyTheCountAndNegativeOnesFailOnEveryNode) {
    struct Case {
        uint32_t step;
        int32_t count;
        QovStatus general;
        std::vector<std::string> generalOps;
    };
    const Case cases[] = {
        {42, 0, QOV_OK, {"read:4", "bcast:1"}},
        {38, 0, QOV_OK, {"read:4", "bcast:1"}},
        {38, 2, QOV_OK, {"read:4", "bcast:1", "read:8", "bcast:2"}},
        {25, 0, QOV_OK, {"read:4", "bcast:1"}},
        {25, -1, QOV_S_BADARG, {"read:4", "bcast:1"}},
        {17, 0, QOV_OK, {"read:4", "bcast:1"}},
        {1, 0, QOV_OK, {"read:4", "bcast:1"}},
        {1, -3, QOV_S_BADARG, {"read:4", "bcast:1"}},
    };
    for (const Case& x : cases) {
        r.calls.clear();
        r.readInts = {x.count};
        EXPECT_EQ(GeneralTask(&g, x.step), x.general) << "step " << x.step << " count " << x.count;
        EXPECT_EQ(ops(), x.generalOps) << "step " << x.step << " count " << x.count;
        /* the Captain takes the same count and fails with the General */
        r.calls.clear();
        r.captainSide = true;
        r.words = {x.count};
        const QovStatus cst = CaptainTask(&c, x.step);
        r.captainSide = false;
        EXPECT_EQ(cst == QOV_OK, x.general == QOV_OK) << "Captain, step " << x.step << " count " << x.count;
    }
    EXPECT_EQ(ns.horizons, 1) << "no horizons: one";
}

}  // namespace
