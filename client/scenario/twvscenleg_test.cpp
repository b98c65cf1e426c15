/*
** The cash-flow dates of a cash-flow project: each leg's buckets dated
** from the leg schedules, at the base date and at every later date.
*/
#include <cmath>
#include <cstring>

#include "calendar/calendar.h"
#include "client/front/twvhorizon.h"
#include "client/scenario/scentest.h"

namespace {

class ScenLegTest : public ScenTest {
protected:
    twvrec::Project project{};
    twvrec::Analysis analysis{};
    twvrec::CfSpec method{};
    twvrec::SimSpec sim{};
    twvrec::TGSpec grid{};
    twvrec::TGElement elements[2]{};
    twvrec::ProjectLeg legs[2]{};
    char names[2][33] = {"B0", "B1"};
    int32_t horizons[2] = {1, 2};
    bool withSim = false;

    static ScenLegTest*& current() {
        static ScenLegTest* t = nullptr;
        return t;
    }
    static int32_t getProject(void**, twvrec::Project** out) {
        *out = &current()->project;
        return 0;
    }
    static twvrec::SimSpec* getSim(void**, const twvrec::CfSpec*) { return current()->withSim ? &current()->sim : nullptr; }

    void SetUp() override {
        ScenTest::SetUp();
        current() = this;
        env.words[SEFRANE_GET_PROJECT] = reinterpret_cast<void*>(&getProject);
        env.words[SEFRANE_CF_METHOD_GET_SIM] = reinterpret_cast<void*>(&getSim);
        state->options.baseDate = 22281;   /* 1 January 2021 */
        method.bucketType = 1;
        method.evalDate = std::nan("");
        analysis.spec = &method;
        project.analysisType = 2;
        project.analysis = &analysis;
        /* boundaries of 3 and 6 months: the offsets are 0 and 3 months */
        elements[0] = {3, ZINT_MONTH, 0.25};
        elements[1] = {6, ZINT_MONTH, 0.5};
        grid.elementCount = 2;
        grid.elements = elements;
        for (twvrec::ProjectLeg& l : legs) {
            l.grid = &grid;
            l.startDate = std::nan("");
            l.outVarCount = 2;
            l.outVarNames = names;
        }
        std::strcpy(legs[0].name, "FIXED");
        std::strcpy(legs[1].name, "LATER");
        legs[1].startDate = 22300;          /* 20 January 2021 */
        project.legCount = 2;
        project.legs = legs;
        IntervalDesc d{};
        ASSERT_EQ(qovzintic(ZINT_MONTH, &d), 0);
        PortableInterval p{};
        zintqov2port(&d, &p);
        std::memcpy(sim.interval, &p, sizeof p);
        sim.horizonCount = 2;
        sim.horizons = horizons;
    }
    void TearDown() override {
        current() = nullptr;
        ScenTest::TearDown();
    }
    const TwvCfLeg& leg(int32_t l) { return static_cast<TwvCfDates*>(state->cfDates)->legs[l]; }
    static std::vector<double> dates(const TwvCfLeg& l, int32_t points) {
        return std::vector<double>(l.dates, l.dates + l.bucketCount * points);
    }
};

/*
** Without a time grid every leg has two dates, both its base date: the
** run date for a leg without a start, the start otherwise; the second
** bucket lies 3 months (90 days from 1 January, 90 from 20 January) later.
*/
TEST_F(ScenLegTest, LegsWithoutTimeGridTakeTheirBaseDateTwice) {
    ASSERT_EQ(CalculateCfDates(state.get()), 0);
    const auto* cf = static_cast<TwvCfDates*>(state->cfDates);
    ASSERT_EQ(cf->legCount, 2);
    EXPECT_EQ(leg(0).bucketCount, 2);
    EXPECT_EQ(dates(leg(0), 2), (std::vector<double>{22281, 22281, 22371, 22371}));
    EXPECT_EQ(dates(leg(1), 2), (std::vector<double>{22300, 22300, 22390, 22390}));
}

/*
** With the simulation's horizons (1 and 2 months) a leg whose flag says
** so follows the horizons, another keeps its base date; an evaluation
** date of the environment replaces every later date.
*/
TEST_F(ScenLegTest, LaterDatesFollowTheHorizonsOrTheEvaluationDate) {
    withSim = true;
    legs[0].legFlag = 1;
    ASSERT_EQ(CalculateCfDates(state.get()), 0);
    /* 1 February and 1 March 2021, each with its bucket 3 months on */
    EXPECT_EQ(dates(leg(0), 3), (std::vector<double>{22281, 22312, 22340, 22371, 22401, 22432}));
    EXPECT_EQ(dates(leg(1), 3), (std::vector<double>{22300, 22300, 22300, 22390, 22390, 22390}));

    env.evalDate = 22500;
    ASSERT_EQ(CalculateCfDates(state.get()), 0);
    EXPECT_EQ(dates(leg(0), 3)[1], 22500);
    EXPECT_EQ(dates(leg(1), 3)[2], 22500);
    EXPECT_EQ(dates(leg(1), 3)[0], 22300) << "a leg's start stays its base date";
}

}  // namespace
