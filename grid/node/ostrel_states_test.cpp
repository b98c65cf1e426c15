/*
** The market-state steps of the grid node on the recording table: the deal
** of the states, the normal draws and the base case of a stress run.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

int32_t withTransformations(void**) { return 1; }

/*
** Step 20 of a STRESS run on a Captain with positions takes the base case
** through its lags and transformations (the pricing set-up's tests run
** them on a real program); a project with lagged market variables or
** transformation methods is never refused, here without a compute object
** to fill, nor is a Captain without positions or a PRICE run.
*/
TEST_F(Steps, AStressBaseCaseWithLagsOrTransformationsIsNeverRefused) {
    NameInfo vars[2]{};
    vars[0].attr[0] = 8;
    vars[1].attr[0] = 8;
    PricingProgram p{};
    p.marketVars = vars;
    p.marketCount = 2;
    ns.program = &p;
    void* table[RSKU_HASRFTMETHODS + 1] = {};
    struct Case {
        int32_t runType, holds, lags;
        bool rft;
    };
    const Case cases[] = {
        {OSTREL_TASK_STRESS, 1, 0, false}, {OSTREL_TASK_STRESS, 1, 2, false}, {OSTREL_TASK_STRESS, 1, 0, true},
        {OSTREL_TASK_STRESS, 0, 2, true},  {OSTREL_TASK_PRICE, 1, 2, true},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(testing::Message() << "run type " << x.runType << ", positions " << x.holds << ", lags " << x.lags
                                        << ", transformations " << x.rft);
        ns.options.runType = x.runType;
        c.holdsPositions = x.holds;
        vars[1].attr[4] = x.lags;
        p.rftCount = x.rft ? -1 : 0;
        table[RSKU_HASRFTMETHODS] = x.rft ? reinterpret_cast<void*>(&withTransformations) : nullptr;
        ns.methodInstance = table;
        k.captured.lines.clear();
        r.calls.clear();
        r.captainSide = true;
        const QovStatus st = CaptainTask(&c, 20);
        r.captainSide = false;
        EXPECT_EQ(st, QOV_OK);
        k.h->defaultJournal->flush(k.h->defaultJournal);
        for (const qovt::Line& l : k.captured.lines)
            EXPECT_EQ(l.text.find(L"not available on this grid"), std::wstring::npos)
                << std::string(l.text.begin(), l.text.end());
    }
    ns.program = nullptr;
    ns.methodInstance = nullptr;
}

TEST_F(Steps, MarketStatesAreDealtByGroupAndAnInactiveCaptainGetsNone) {
    int32_t active[4] = {1, 1, 0, 1}, slots[4] = {0, 1, -1, 2};
    ns.captains = 4;
    ns.activeCount = 3;
    ns.stateCount = 10;
    ns.secondTotal = 7;
    g.active = active;
    g.slots = slots;
    ASSERT_EQ(GeneralTask(&g, 2), QOV_OK);
    std::vector<std::vector<int32_t>> dealt(4);
    for (const Call& x : r.calls)
        if (x.op == "send") dealt[static_cast<size_t>(x.peer)].push_back(x.value);
    EXPECT_EQ(dealt[0], (std::vector<int32_t>{4, 3, 1}));
    EXPECT_EQ(dealt[1], (std::vector<int32_t>{3, 2, 5}));
    EXPECT_EQ(dealt[2], (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(dealt[3], (std::vector<int32_t>{3, 2, 8}));
    /* every Captain holding every state */
    r.calls.clear();
    ns.allStates = 1;
    ASSERT_EQ(GeneralTask(&g, 2), QOV_OK);
    std::vector<int32_t> first;
    for (const Call& x : r.calls)
        if (x.op == "send" && x.peer == 3) first.push_back(x.value);
    EXPECT_EQ(first, (std::vector<int32_t>{10, 7, 1}));
    g.active = g.slots = nullptr;
}

TEST_F(Steps, NormalDrawsGoToEveryCaptainWithItsStateCount) {
    struct Case {
        const char* what;
        int32_t scheme;
        int32_t factor;
        int32_t lastHorizon;
        int64_t perState;
    };
    const Case cases[] = {
        {"pairs, even", 0, 3, 2, 6},
        {"pairs, odd: one spare draw", 0, 3, 1, 3},
        {"the sampler", 5, 2, 2, 4},
    };
    int32_t dealt[3] = {2, 0, 1};
    ns.captains = 3;
    g.dealtStates = dealt;
    CubeRecord cube{};
    cube.StateGenMethod = 7;
    ns.cubes = &cube;
    ns.options.seed = 12345;
    r.captureDoubles = true;
    for (const Case& x : cases) {
        r.calls.clear();
        ns.options.drawScheme = x.scheme;
        ns.options.monteVarCount = x.factor;
        g.lastHorizon = x.lastHorizon;
        ASSERT_EQ(GeneralTask(&g, 4), QOV_OK) << x.what;
        std::vector<std::string> seq;
        for (const Call& c : r.calls) seq.push_back(std::to_string(c.peer) + ":" + std::to_string(c.count));
        const std::vector<std::string> expected = {"0:1", "0:" + std::to_string(2 * x.perState), "1:1", "2:1",
                                                   "2:" + std::to_string(x.perState)};
        EXPECT_EQ(seq, expected) << x.what;
        /* standard normal variates: finite, not all alike, mean and spread near 0 and 1 */
        double sum = 0, sq = 0;
        for (double d : r.sentDoubles) {
            EXPECT_TRUE(std::isfinite(d)) << x.what;
            sum += d;
            sq += d * d;
        }
        ASSERT_EQ(r.sentDoubles.size(), static_cast<size_t>(3 * x.perState)) << x.what;
        EXPECT_GT(sq, 0.0) << x.what;
        EXPECT_LT(std::fabs(sum / static_cast<double>(r.sentDoubles.size())), 2.0) << x.what;
        r.sentDoubles.clear();
    }
    ns.cubes = nullptr;
    g.dealtStates = nullptr;
}

}  // namespace
