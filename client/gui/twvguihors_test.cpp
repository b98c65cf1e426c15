/*
** HORIZONS: each horizon with its label from the cube's label table, its
** interval name, date, number and cube; the hide-values flag from API 200;
** the default horizons the cube has, by position.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/front/twvparse.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

class GuiHorizons : public GuiSession {
  protected:
    int32_t horizons[3] = {1, 5, 10};
    double dates[3] = {100.0, 104.0, 109.0};
    TwvHorizonLabel labels[3]{};
    TwvHorizonLabelReader reader{};
    TwvUIDfltValue v7{7, 'v', nullptr}, v5{5, 'v', &v7};
    UIDefaults ui{};

    void SetUp() override {
        GuiSession::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        RgrdHorizons& h = state->queryResults.horizons;
        h.values = horizons;
        h.dates = dates;
        h.count = 3;
        h.interval.code = 40; /* MONTH */
        /* a label for 5, a blank-padded one for 1, a second for 5 that is never used, none for 10 */
        const struct {
            int32_t horizon;
            const char* text;
        } rows[3] = {{5, "Five months"}, {1, "One   "}, {5, "Later"}};
        for (int32_t i = 0; i < 3; ++i) {
            labels[i].horizon = rows[i].horizon;
            std::memset(labels[i].label, ' ', sizeof labels[i].label);
            std::memcpy(labels[i].label, rows[i].text, std::strlen(rows[i].text));
        }
        reader.entries = labels;
        reader.count = 3;
        state->cubeHeader.horizonLabelsTable.table = &reader;
        ui.horizons = TwvUIDfltValueList{2, &v5, &v7};
        ui.hideMtmFlag = 1;
        state->cubeDesc.uiDefaults = &ui;
    }
    void TearDown() override {
        state->queryResults.horizons = RgrdHorizons{};
        state->cubeHeader.horizonLabelsTable.table = nullptr;
        state->cubeDesc.uiDefaults = nullptr;
        GuiSession::TearDown();
    }
    std::string serveAt(int32_t api) {
        TwvCleanupGuiConnection(state.get());
        qovt::GuiPeer gui;
        gui.start(web, GuiBytes().command("HORIZONS").command("GOODBYE").s);
        TwvSetWebHostPort(state.get(), api, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        TwvProcessGuiRequests(state.get());
        return gui.finish();
    }
};

TEST_F(GuiHorizons, EachHorizonGoesWithItsLabelIntervalAndDateAndTheDefaultsByPosition) {
    const struct {
        const char* label;
        double date;
        int32_t number;
    } rows[3] = {{"One", 100.0, 1}, {"Five months", 104.0, 5}, {"", 109.0, 10}};
    for (int32_t api : {150, 200}) {
        GuiBytes want;
        want.i16(0).i16(3);
        for (const auto& r : rows) want.text(r.label).text("MONTH").f64(r.date).i32(r.number).i32(0);
        if (api >= 200) want.i32(1);
        want.i16(1).i32(1); /* horizon 7 is none of the cube's */
        EXPECT_EQ(serveAt(api), greeted(want)) << api;
    }
    /* a delta-normal cube dates every horizon at its analysis date */
    state->cubeHeader.stateGenMethod = 10;
    state->analysisItem.horizonDate = 120.0;
    GuiBytes want;
    want.i16(0).i16(3);
    for (const auto& r : rows) want.text(r.label).text("MONTH").f64(120.0).i32(r.number).i32(0);
    want.i32(1).i16(1).i32(1);
    EXPECT_EQ(serveAt(600), greeted(want));
    state->cubeHeader.stateGenMethod = 0;
    state->analysisItem.horizonDate = 0;
}

/* Outside QUERY tasks no horizon is listed; the flag and the defaults still go. */
TEST_F(GuiHorizons, AStressSessionListsNoHorizonsButItsDefaults) {
    state->taskKind = TWV_TASK_STRESS;
    EXPECT_EQ(serveAt(600), greeted(GuiBytes().i16(0).i16(0).i32(1).i16(1).i32(1)));
}

}  // namespace
