/*
** The project's risk-factor transformation methods in a stress run,
** through the real loader, runtime and compiler: the base case once,
** then every added scenario's states over the values the scenario does not
** set, on one slot or on each, before they are priced; and a method that
** aborts.
*/
#include <gtest/gtest.h>

#include "grid/pricing-setup/ostrelstress_fixture_test.h"

namespace {

using namespace gridtest;
using namespace ostrelstress;

/* The store of the fixture's two pricing methods and one transformation method. */
qovt::StoreNode transformingStore(QOVHandle* h, const std::vector<std::string>& rft) {
    return ostrelt::environmentStore(
        h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}},
        {}, {}, {}, {}, {}, {}, {}, {{"RFT1", rft}});
}

/* A stress run's program with the environment's transformation methods. */
void stressWithTransformations(pricingsetup::Captain& cap) {
    cap.ns.options.runType = OSTREL_TASK_STRESS;
    cap.rftFlag = 1;
}

const std::vector<std::string> kFloor = {"method RFT1 kind=trans;", "  if RATE < 0 then RATE = 0;", "endmethod;"};

/*
** A rate floored at 0: the base case is transformed once (the count waits
** negative until then); each scenario's states are floored where the
** scenario does not set the rate and keep the rate it sets, and are priced
** as transformed; the same on one thread, on four, and on four with every
** slot transforming.
*/
TEST(StressTransformations, TheBaseCaseOnceAndEachScenarioOverWhatItDoesNotSet) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = transformingStore(store.h, kFloor);
    struct Case {
        int32_t threads;
        uint32_t modeFlags;
    } const cases[] = {{1, 0}, {4, 0}, {4, 0x4000u}};
    for (const Case& x : cases) {
        SCOPED_TRACE(testing::Message() << x.threads << " threads, mode " << x.modeFlags);
        Priced p(x.threads, 10, false, &env, stressWithTransformations);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        EXPECT_EQ(p.cap.p.rftCount, -1) << "the base case waits for the methods";
        p.cap.ns.options.modeFlags = x.modeFlags;
        p.cap.ns.options.marketVarCount = 2;
        /* step 20: the base case's lags (the store has no lag data) and its transformation */
        p.base[0] = -0.01;
        p.cap.c.stateRow = p.base;
        ASSERT_EQ(PricingBaseCaseLags(&p.cap.c, &p.cap.p), QOV_OK);
        ASSERT_EQ(RunBaseCaseRFTs(&p.cap.c), QOV_OK);
        EXPECT_EQ(p.base[0], 0.0);
        EXPECT_EQ(p.base[1], 3.0);
        EXPECT_EQ(p.cap.p.rftCount, 1);
        p.base[0] = -0.5;
        ASSERT_EQ(RunBaseCaseRFTs(&p.cap.c), QOV_OK);
        EXPECT_EQ(p.base[0], -0.5) << "transformed once a run";
        p.base[0] = 0.0;

        /* SPOT set: the rate is the method's; RATE set: the scenario's rate stands */
        double spotStates[4] = {-0.03, 2.0, 0.09, 1.5}, rateStates[4] = {-0.02, 4.0, 0.01, 5.0};
        const uint8_t setsSpot[2] = {0, 1}, setsRate[2] = {1, 0};
        int32_t horizons[2] = {1, 2};
        CpnScenario rate{};
        rate.steps = 2;
        rate.states = rateStates;
        rate.horizons = horizons;
        rate.changed = setsRate;
        rate.name = "RATE";
        rate.nameLength = 4;
        rate.active = 1;
        CpnScenario spot = rate;
        spot.states = spotStates;
        spot.changed = setsSpot;
        spot.name = "SPOT";
        spot.next = &rate;
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->addedScenarios = &spot;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        const double spotWant[4] = {0.0, 2.0, 0.09, 1.5}, rateWant[4] = {-0.02, 4.0, 0.01, 5.0};
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(spotStates[i], spotWant[i]) << i;
            EXPECT_EQ(rateStates[i], rateWant[i]) << i;
        }
        EXPECT_EQ(spot.transformed, 1);
        EXPECT_EQ(rate.transformed, 1);
        int32_t wrong = 0;
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            for (const CpnScenario* s : {&spot, &rate})
                for (int32_t k = 0; k < 2; ++k)
                    if (s->contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(row, s->states + 2 * k)) ++wrong;
        });
        EXPECT_EQ(wrong, 0) << "the scenarios are priced as transformed";
        /* a transformed scenario is not transformed again */
        spotStates[0] = -1.0;
        ASSERT_EQ(RunStressRFTs(&p.cap.c), QOV_OK);
        EXPECT_EQ(spotStates[0], -1.0);
        q->addedScenarios = nullptr;
    }
}

/*
** The base case's transformations run on thread 0's slot only, and on
** every pricing thread's slot with mode flag 0x4000 (the others on a copy
** of the base case, which is transformed once): the method marks each
** slot it ran on.
*/
TEST(StressTransformations, TheBaseCaseIsTransformedOnSlot0OnlyUnlessEverySlotIsAskedFor) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = transformingStore(
        store.h, {"method RFT1 kind=trans;", "  if RATE < 0 then RATE = 0;", "  SEEN = 1;", "endmethod;"});
    for (const uint32_t mode : {0u, 0x4000u}) {
        SCOPED_TRACE(mode);
        Priced p(4, 8, false, &env, stressWithTransformations);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        p.cap.ns.options.modeFlags = mode;
        p.base[0] = -0.01;
        p.cap.c.stateRow = p.base;
        ASSERT_EQ(RunBaseCaseRFTs(&p.cap.c), QOV_OK);
        EXPECT_EQ(p.base[0], 0.0) << "transformed once, on thread 0";
        const DvxApi* api = p.cap.p.api;
        DvxCompiler* cc = p.cap.p.executor->compiler;
        DvxSymbol* seen = api->findSymbol(cc, "SEEN", 4, nullptr);
        ASSERT_NE(seen, nullptr);
        for (int32_t slot = 0; slot < 4; ++slot) {
            const double* v = api->numAddress(seen, api->slotHandle(cc, slot));
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(*v == 1.0, slot == 0 || mode != 0) << "slot " << slot;
        }
    }
}

/*
** A transformation method that sets _PROJECT_ABORT_: the pass fails with
** message 269 before any scenario is priced, and the scenario counts as
** transformed so that it is not run again.
*/
TEST(StressTransformations, AMethodThatAbortsFailsThePassWith269) {
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env =
        transformingStore(store.h, {"method RFT1 kind=trans;", "  _Project_Abort_ = 7;", "endmethod;"});
    Priced p(2, 6, false, &env, stressWithTransformations);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    p.cap.p.rftCount = 1; /* the base case is done */
    double states[2] = {0.02, 2.0};
    int32_t horizons[1] = {1};
    CpnScenario s{};
    s.steps = 1;
    s.states = states;
    s.horizons = horizons;
    s.active = 1;
    QovrskPrivate* q = computeOf(&p.cap.c);
    q->addedScenarios = &s;
    EXPECT_NE(RunStressPricing(&p.cap.c, 0), QOV_OK);
    EXPECT_NE(p.cap.taskLines().find("A method set _PROJECT_ABORT_ to 7."), std::string::npos) << p.cap.taskLines();
    EXPECT_EQ(s.transformed, 1);
    q->addedScenarios = nullptr;
}

}  // namespace
