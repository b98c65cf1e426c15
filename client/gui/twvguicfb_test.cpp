/*
** CFBUCKETDATES through a served session: the stored bucket dates of each
** leg as the GUI labels its cash-flow views.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/front/twvhorizon.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

/* One leg "SWAP" of two buckets "1Y", "2Y" (second names "A", "B") stored for two horizons (three dates). */
class GuiCfBuckets : public GuiSession {
  protected:
    char names[2 * 33] = {};
    char names2[2 * 33] = {};
    char labels[6 * 11] = {};
    double dates[6] = {10, 11, 12, 20, 21, 22};
    TwvCfLeg leg{};
    TwvCfDates cf{};
    void SetUp() override {
        GuiSession::SetUp();
        std::strcpy(names, "1Y");
        std::strcpy(names + 33, "2Y");
        std::strcpy(names2, "A");
        std::strcpy(names2 + 33, "B");
        for (int32_t i = 0; i < 6; ++i) std::snprintf(labels + 11 * i, 11, "D%d", i);
        std::strcpy(leg.name, "SWAP");
        leg.bucketCount = 2;
        leg.bucketNames = names;
        leg.bucketNames2 = names2;
        leg.labels = labels;
        leg.dates = dates;
        cf.legCount = 1;
        cf.legs = &leg;
        cf.valid = 1;
        state->cfDates = &cf;
        state->queryResults.horizons.count = 2;
        state->cubeInfo.horizonCount = 2;
    }
    void TearDown() override {
        state->cfDates = nullptr;
        GuiSession::TearDown();
    }
    std::string ask() { return serve(GuiBytes().command("CFBUCKETDATES").command("GOODBYE").s); }
    /* The reply for sets date sets and the kind sent; second names only for kind 3. */
    std::string reply(int32_t sets, int32_t kind) {
        GuiBytes b;
        b.i16(0).i16(static_cast<int16_t>(sets)).i16(1).i16(static_cast<int16_t>(kind)).text("SWAP").i16(2);
        for (int32_t k = 0; k < 2; ++k) {
            b.text(k == 0 ? "1Y" : "2Y");
            if (kind == 3) b.text(k == 0 ? "A" : "B");
            for (int32_t p = 0; p < sets; ++p) b.text("D" + std::to_string(3 * k + p));
            for (int32_t p = 0; p < sets; ++p) b.f64(dates[3 * k + p]);
        }
        return greeted(b);
    }
};

/* The stored kind as it goes out: 0 to 3 as they stand (3 adds the second names), anything else as 1. */
TEST_F(GuiCfBuckets, EachBucketCarriesItsLabelsAndDatesPerDateSet) {
    const struct { int32_t stored, sent; } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 1}, {-1, 1}};
    for (const auto& c : cases) {
        cf.bucketType = c.stored;
        EXPECT_EQ(ask(), reply(3, c.sent)) << "kind " << c.stored;
    }
}

/* Stress, distribute and mark-to-market sessions have the base case only, whatever the cube's horizons. */
TEST_F(GuiCfBuckets, TasksWithoutHorizonsSendTheBaseCaseOnly) {
    cf.bucketType = 1;
    for (int32_t kind : {TWV_TASK_STRESS, TWV_TASK_DISTRIBUTE, TWV_TASK_MTM}) {
        state->taskKind = kind;
        EXPECT_EQ(ask(), reply(1, 1)) << "task " << kind;
    }
}

/*
** A negative cube horizon count gives the session's horizons + 1, 0, 0
** and nothing else; a cube without legs the set count, 0 legs and its
** kind; date sets the store does not hold go out empty and missing.
*/
TEST_F(GuiCfBuckets, ShortAndEmptyAnswersStayInStep) {
    state->cubeInfo.horizonCount = -1;
    EXPECT_EQ(ask(), greeted(GuiBytes().i16(0).i16(3).i16(0).i16(0)));
    state->cubeInfo.horizonCount = 2;
    cf.legCount = 0;
    cf.bucketType = 2;
    EXPECT_EQ(ask(), greeted(GuiBytes().i16(0).i16(3).i16(0).i16(2)));
    cf.legCount = 1;
    cf.bucketType = 0;
    leg.bucketCount = 1;
    state->cubeInfo.horizonCount = 3; /* the store holds three dates per bucket */
    GuiBytes b;
    b.i16(0).i16(4).i16(1).i16(0).text("SWAP").i16(1).text("1Y").text("D0").text("D1").text("D2").text("");
    b.f64(10).f64(11).f64(12);
    const std::string got = ask();
    ASSERT_EQ(got.size(), greeted(b).size() + 8);
    EXPECT_EQ(got.substr(0, got.size() - 8), greeted(b));
    double last = 0;
    std::memcpy(&last, got.data() + got.size() - 8, 8);
    EXPECT_TRUE(std::isnan(last));
}

}  // namespace
