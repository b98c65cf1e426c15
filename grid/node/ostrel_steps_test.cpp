/*
** The step table of the grid node on the recording table: the steps above
** 42, the end of a CLEAN run, and the counts that open a step on every node.
*/
#include "grid/node/ostrel_internal.h"
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;
using ostrelnode::cpnStepCount;
using ostrelnode::genStepCount;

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

/* A number past the table, however large, leaves the node's step as it was and moves nothing on either role. */
TEST_F(Steps, NumbersPastTheTableAnswerAtOnceAndLeaveTheNodesStep) {
    for (const uint32_t step : {43u, 44u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        ns.step = 7;
        r.calls.clear();
        EXPECT_EQ(GeneralTask(&g, step), 0xFFFFFFFFu);
        r.captainSide = true;
        EXPECT_EQ(CaptainTask(&c, step), QOV_OK);
        r.captainSide = false;
        EXPECT_TRUE(r.calls.empty());
        EXPECT_EQ(ns.step, 7);
    }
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

/*
** The count that opens a step: read on the General and broadcast from its
** rank, -1 in place of one that cannot be read or is below 0, and checked
** alike on every node.
*/
TEST_F(Steps, TheStepCountIsReadBroadcastAndCheckedOnEveryNode) {
    struct Case {
        const char* what;
        int32_t sent; /* what the client sends */
        bool readFails;
        int32_t broadcast; /* the count every node takes */
        QovStatus general;
        QovStatus captain;
    };
    const Case cases[] = {
        {"a count", 3, false, 3, QOV_OK, QOV_OK},
        {"none", 0, false, 0, QOV_OK, QOV_OK},
        {"a negative count", -5, false, -1, QOV_S_BADARG, QOV_S_BADARG},
        {"a failed read, whatever it left", 7, true, -1, OSTREL_S_CLIENT, QOV_S_BADARG},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.transfers = 0;
        r.failAt = x.readFails ? 0 : -1;
        r.readInts = {x.sent};
        int32_t n = 99;
        EXPECT_EQ(genStepCount(&g, &n), x.general);
        EXPECT_EQ(n, x.broadcast);
        ASSERT_EQ(ops(), (std::vector<std::string>{"read:4", "bcast:1"}));
        EXPECT_EQ(r.calls[1].peer, 3) << "from the General's rank";
        EXPECT_EQ(r.calls[1].value, x.broadcast);
        /* a Captain takes the broadcast count and fails as the General does */
        r.calls.clear();
        r.failAt = -1;
        r.captainSide = true;
        r.words = {x.broadcast};
        n = 99;
        EXPECT_EQ(cpnStepCount(&n), x.captain);
        r.captainSide = false;
        EXPECT_EQ(n, x.broadcast);
        ASSERT_EQ(ops(), (std::vector<std::string>{"bcast:1"}));
        EXPECT_EQ(r.calls[0].peer, 3);
    }
}

/*
** Every step that opens with the count: a count that cannot be read, or
** one below 0, goes out as -1 and nothing else moves; the General fails
** with the read's failure (step 42: a bad argument) or a bad argument, and
** a Captain that takes -1 fails at once.
*/
TEST_F(Steps, AStepCountThatCannotBeReadOrIsNegativeGoesOutAsMinusOneAndFailsEveryNode) {
    struct Case {
        uint32_t step;
        QovStatus unread; /* the General's status after a failed read */
    };
    const Case cases[] = {
        {25, OSTREL_S_CLIENT}, {26, OSTREL_S_CLIENT}, {29, OSTREL_S_CLIENT}, {38, OSTREL_S_CLIENT}, {42, QOV_S_BADARG}};
    for (const Case& x : cases) {
        SCOPED_TRACE(testing::Message() << "step " << x.step);
        for (const bool readFails : {true, false}) {
            r.calls.clear();
            r.transfers = 0;
            r.failAt = readFails ? 0 : -1;
            r.readInts = {readFails ? 4 : -4};
            EXPECT_EQ(GeneralTask(&g, x.step), readFails ? x.unread : QOV_S_BADARG) << readFails;
            ASSERT_EQ(ops(), (std::vector<std::string>{"read:4", "bcast:1"})) << readFails;
            EXPECT_EQ(r.calls[1].value, -1) << readFails;
        }
    }
    r.failAt = -1;
    for (const uint32_t step : {1u, 17u, 25u, 26u, 29u, 38u, 42u}) {
        r.calls.clear();
        r.captainSide = true;
        r.words = {-1};
        EXPECT_NE(CaptainTask(&c, step), QOV_OK) << "step " << step;
        r.captainSide = false;
        EXPECT_EQ(ops(), (std::vector<std::string>{"bcast:1"})) << "step " << step;
    }
}

}  // namespace
