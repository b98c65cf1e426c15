/*
** Step 40 on the two Captains of a portfolio of fewer positions than
** Captains: the one position a DISTRIBUTE run kept lies on the first, the
** second was dealt none. Each Captain's POSITIONS slice is the one that
** run writes: the first with its scenario cash-flow block, the second's
** ending after its POSITIONS block (a Captain without positions hands the
** writer no cash-flow objects). Both load their share and vote 0, so that
** the step goes on with an empty share on the second; before, the second
** took the missing block for a failure and the step ended on every node.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/pricing-setup/ostrelcube_fixture_test.h"

namespace {

struct TwoCaptains : Loading {
    NodeState ns1{};
    CaptainNode c1{};
    CubeRecord cube1{};
    int32_t map[2] = {1, 1};

    void SetUp() override {
        Loading::SetUp();
        ns.captains = 2;
        ns.generalRank = 2;
        g.t.generalRank = 2;
        c.activeMap = map;
        QOVPoolParams pp{};
        ns1.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
        ns1.taskJnl = k.h->defaultJournal;
        ns1.ownRank = 1;
        ns1.captains = 2;
        ns1.generalRank = 2;
        ns1.horizons = 1;
        ns1.cubes = &cube1;
        ns1.options.runType = OSTREL_TASK_STRESS;
        ns.options.runType = OSTREL_TASK_STRESS;
        c1.node = &ns1;
        c1.isActive = 1;
        c1.activeMap = map;
    }
    void TearDown() override {
        CaptainCubesRelease(&c1);
        CaptainComputeDestroy(&c1);
        ns1.base.pool->destroy(ns1.base.pool);
        Loading::TearDown();
    }
};

TEST_F(TwoCaptains, TheCaptainDealtNoPositionLoadsAnEmptyShareAndBothVoteToGoOn) {
    constexpr int32_t T = 2;
    const TempFile held("pos0", positionsSlice(k.h, {"p001"}, T));
    const TempFile none("pos1", positionsSlice(k.h, {}, T, nullptr, false));
    const TempFile result("result", {});
    const struct {
        const char* who;
        CaptainNode* captain;
        const TempFile* pos;
        int32_t positions;
    } cases[] = {{"the Captain holding the position", &c, &held, 1}, {"the Captain dealt none", &c1, &none, 0}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.who);
        cubeInfo(cs.pos->path, result.path, "", T, "", cs.captain);
        g.voted = -1;
        EXPECT_EQ(LoadPositions(cs.captain), QOV_OK);
        EXPECT_EQ(g.ops.back(), "allreduce");
        EXPECT_EQ(g.voted, 0) << "the Captain's load failed";
        const CaptainCubes* kept = captainCubesOf(cs.captain);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->data[0].positionCount, cs.positions);
        EXPECT_EQ(kept->totalPositions, cs.positions);
        EXPECT_EQ(cs.captain->holdsPositions, cs.positions > 0 ? 1 : 0);
        EXPECT_EQ(kept->loaded, 1);
    }
    EXPECT_FALSE(logged(L"not available")) << "no load line on either Captain";
}

}  // namespace
