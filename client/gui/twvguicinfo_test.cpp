/*
** CUBEINFO: the cube as the GUI shows it (no project here: the currency
** is three blanks), a cube that keeps its positions
** at two API versions (the state method only from 300), and a comparison
** of two members, whose as-of date goes as missing and whose members
** follow with their own stamps.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "client/front/twvparse.h"
#include "client/query/twvquery.h"
#include "qov/sup.h"
#include "support/ostrelopts.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

class GuiCubeInfo : public GuiSession {
  protected:
    TwvCubeRecord members[2]{};

    void SetUp() override {
        GuiSession::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        std::strcpy(state->cubeHeader.label, "Bonds at year end");
        state->cubeHeader.shortName = const_cast<char*>("bonds");
        state->cubeHeader.stateGenMethod = 3;
        TwvRunItems& it = state->gridClient.items;
        it.priceBy = 3;
        it.cube.formatNumber = 113; /* the record of this run */
        it.cube.cubeDateTime = 10.0;
        it.cube.alertDateTime = 20.0;
        it.cube.expireDateTime = 30.0;
        it.cube.asOfDate = 40.0;
        it.cube.replications = 312;
        it.cube.positionCount = 0;            /* a query sends no positions */
        state->priceSetup.positionCount = 36; /* its descriptor counts the stored cube's */
        state->options.runFlags = OSTREL_RUN_DISTRIBUTE_POS;
    }
    void TearDown() override {
        state->cubeHeader.shortName = nullptr;
        state->gridClient.items.parents = nullptr;
        state->gridClient.items.parentCount = 0;
        GuiSession::TearDown();
    }
    /* The answer without the 8 bytes of the server's clock, which must be about now. */
    std::string ask(int32_t api) {
        const double before = wzdttme();
        std::string got = serve(GuiBytes().command("CUBEINFO").command("GOODBYE").s, api);
        const size_t at = 4 + 2;
        EXPECT_GE(got.size(), at + 8);
        if (got.size() < at + 8) return got;
        double now = 0;
        std::memcpy(&now, got.data() + at, 8);
        EXPECT_GE(now, before - 1);
        EXPECT_LE(now, wzdttme() + 1);
        return got.erase(at, 8);
    }
};

TEST_F(GuiCubeInfo, ACubeThatKeepsItsPositionsAnswersItsRecordAndTheMethodFromThree) {
    for (int32_t api : {200, 600}) {
        GuiBytes want;
        want.i16(0).text("bonds").text("Bonds at year end").i32(3).i32(0);
        if (api >= 300) want.i32(3);
        want.f64(10).f64(20).f64(30).f64(40).i32(312).i32(36).text("   ").text("S");
        want.i32(1).i32(1).i32(0).i32(0).i32(0).i32(0);
        EXPECT_EQ(ask(api), greeted(want)) << api;
    }
    /* a LOAD_VALUES cube is not stressable; an alignment override goes as its letter */
    state->options.modeFlags = OSTREL_MODE_LOAD_VALUES;
    state->options.intervalAlign = 'E';
    GuiBytes want;
    want.i16(0).text("bonds").text("Bonds at year end").i32(3).i32(0).i32(3);
    want.f64(10).f64(20).f64(30).f64(40).i32(312).i32(36).text("   ").text("E");
    want.i32(1).i32(1).i32(0).i32(0).i32(1).i32(0);
    EXPECT_EQ(ask(600), greeted(want));
}

TEST_F(GuiCubeInfo, AComparisonSendsNoAsOfDateAndItsMembersWithTheirOwn) {
    TwvRunItems& it = state->gridClient.items;
    const char* names[2] = {"q1", "q2"};
    for (int32_t k = 0; k < 2; ++k) {
        TwvCubeRecord& m = members[k];
        m.cubeName = names[k];
        std::memset(m.analysisName, ' ', TWV_ANALYSIS_CHARS);
        std::memcpy(m.analysisName, k == 0 ? "First" : "Second", k == 0 ? 5 : 6);
        m.stateMethod = 3 + k;
        m.cubeDateTime = 1 + k;
        m.alertDateTime = 2 + k;
        m.expireDateTime = 3 + k;
        m.asOfDate = 4 + k;
        m.replications = 100 + k;
        m.positionCount = 10 + k;
    }
    it.parents = members;
    it.parentCount = 2;
    it.joinKind = 2;
    state->options.runFlags = OSTREL_RUN_SUBCUBES | OSTREL_RUN_DISTRIBUTE_POS;
    GuiBytes want;
    want.i16(0).text("bonds").text("Bonds at year end").i32(3).i32(2).i32(3);
    want.f64(10).f64(20).f64(30).f64(twvQueryMissing()).i32(312).i32(36).text("   ").text("S");
    want.i32(0).i32(1).i32(0).i32(0).i32(0);
    want.i32(2);
    want.text("q1").text("First").i32(3).f64(1).f64(2).f64(3).f64(4).i32(100).i32(10);
    want.text("q2").text("Second").i32(4).f64(2).f64(3).f64(4).f64(5).i32(101).i32(11);
    EXPECT_EQ(ask(600), greeted(want));
    EXPECT_TRUE(std::isnan(it.cube.asOfDate));
}

}  // namespace
