/*
** The variable lists the GUI is sent: the output variables in its
** numbering with the adjusted exposure under the name of the exposure,
** their labels, flags, type codes and defaults by API version, and the
** computed and benchmark variables of a query.
*/
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

/* A loader that knows the variables PL and EXPOSURE (labels, PL in a group) and the instrument variable RATE. */
struct VarLoader {
    std::array<void*, 256> slots{};
    RfVarSpec pl{}, exposure{};
    InstVar rate{};
    char plLabel[16] = "Profit", expLabel[16] = "Exposure", group[8] = "RISK";
    static inline VarLoader* self = nullptr;
    VarLoader() {
        self = this;
        std::strcpy(pl.name, "PL");
        pl.label = plLabel;
        pl.labelLen = 6;
        pl.group = group;
        std::strcpy(exposure.name, "EXPOSURE");
        exposure.label = expLabel;
        exposure.labelLen = 8;
        std::strcpy(rate.name, "RATE");
        rate.typeCode = 3;
        slots[SEFRANE_FIND_VAR] = reinterpret_cast<void*>(+[](void**, const char* n, int32_t len) -> RfVarSpec* {
            for (RfVarSpec* v : {&self->pl, &self->exposure})
                if (std::strlen(v->name) == static_cast<size_t>(len) && std::memcmp(v->name, n, len) == 0) return v;
            return nullptr;
        });
        slots[SEFRANE_GET_INST_VAR_FOR_NAME] =
            reinterpret_cast<void*>(+[](void**, const char* n, int32_t len) -> InstVar* {
                return len == 4 && std::memcmp(n, "RATE", 4) == 0 ? &self->rate : nullptr;
            });
    }
};

NameInfo info(const char* name, bool numeric, int32_t length, int32_t cls) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = numeric ? TWV_NAMEINFO_NUMERIC : 0;
    v.attr[0] = length;
    v.attr[3] = cls;
    return v;
}

class GuiVars : public GuiSession {
  protected:
    VarLoader loader;
    char n0[8] = "VALUE", n1[8] = "_VALUE_", n2[16] = "EXPOSURE", n3[16] = "_ADJEXPOSURE_", n4[16] = "COLLATERALVALUE",
         n5[8] = "PL", n6[8] = "CF";
    char* names[7] = {n0, n1, n2, n3, n4, n5, n6};
    int32_t lengths[7] = {5, 7, 8, 13, 15, 2, 2};
    uint32_t types[7] = {3u | 0x8000u, 1u, 6u | 0x8000u, 16u | 0x8000u, 3u, 5u | 0x4000u, 11u | 0x1000u};

    void SetUp() override {
        GuiSession::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        state->riskEnv = loader.slots.data();
        TwvOutVarSet& o = state->outVars;
        o.outVarCount = 7;
        o.trailingCount = 1;
        o.outVarStrings = names;
        o.outVarLengths = lengths;
        o.outVarTypes = types;
    }
    void TearDown() override {
        state->outVars = TwvOutVarSet{};
        state->riskEnv = nullptr;
        state->cubeDesc.uiDefaults = nullptr;
        GuiSession::TearDown();
    }
    std::string serveAt(const std::string& script, int32_t api) {
        TwvCleanupGuiConnection(state.get());
        qovt::GuiPeer gui;
        gui.start(web, script);
        TwvSetWebHostPort(state.get(), api, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        TwvProcessGuiRequests(state.get());
        return gui.finish();
    }
};

/*
** The adjusted exposure is listed once under the name (and label) of
** EXPOSURE; _VALUE_, EXPOSURE itself and the collateral never appear;
** above API 500 each variable carries its not-only-value flag; the
** defaults are GUI positions in the defaults' order.
*/
TEST_F(GuiVars, OutputVariablesListTheAdjustedExposureOnceUnderTheExposuresName) {
    char d1[] = "cf", d2[] = "PL";
    TwvUIDfltName u2{d2, 'n', nullptr}, u1{d1, 'n', &u2};
    UIDefaults ui{};
    ui.outVars = TwvUIDfltNameList{2, &u1, &u2};
    state->cubeDesc.uiDefaults = &ui;
    const struct {
        const char* name;
        const char* label;
        int32_t flag, type;
    } listed[] = {{"VALUE", "", 0, 1}, {"EXPOSURE", "Exposure", 0, 3}, {"PL", "Profit", 1, 2}, {"CF", "", 1, 4}};
    for (int32_t api : {500, 501}) {
        GuiBytes want;
        want.i16(0).i16(4).i16(1);
        for (const auto& l : listed) {
            want.text(l.name).text(l.label);
            if (api > 500) want.i32(l.flag);
            want.i32(l.type);
        }
        want.i16(2).i32(3).i32(2);
        EXPECT_EQ(serveAt(GuiBytes().command("OUTVARLIST").command("GOODBYE").s, api), greeted(want)) << api;
    }
    const GuiConnection* g = twvGui(state.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::vector<int32_t>(g->ovListable, g->ovListable + 7), (std::vector<int32_t>{0, -1, -1, 1, -1, 2, 3}));
}

/* Without the adjusted exposure EXPOSURE is listed as itself. */
TEST_F(GuiVars, WithoutTheAdjustedExposureTheExposureIsListedAsItself) {
    types[3] = 1u; /* _ADJEXPOSURE_ of kind 1: never listed, and no longer standing for EXPOSURE */
    std::strcpy(n3, "OTHER");
    lengths[3] = 5;
    const std::string got = serveAt(GuiBytes().command("OUTVARLIST").command("GOODBYE").s, 501);
    GuiBytes want;
    want.i16(0).i16(4).i16(1);
    want.text("VALUE").text("").i32(0).i32(1);
    want.text("EXPOSURE").text("Exposure").i32(0).i32(3);
    want.text("PL").text("Profit").i32(1).i32(2);
    want.text("CF").text("").i32(1).i32(4).i16(0);
    EXPECT_EQ(got, greeted(want));
}

/*
** Computed variables go with their labels, groups, types (an instrument
** variable's type 3 as -4) and by-scenario flags; benchmark variables of
** class 1 are left out; outside QUERY and STRESS tasks both lists are empty.
*/
TEST_F(GuiVars, ComputedAndBenchmarkVariablesGoWithTheirTypesAndFlags) {
    NameInfo computed[3] = {info("PL", true, 8, 0), info("RATE", true, 8, 0), info("CODE    ", false, 5, 0)};
    uint8_t bytes[3] = {0x08, 0, 0x01};
    NameInfo bench[2] = {info("BM1", true, 8, 1), info("BM2", false, 12, 0)};
    TwvRunItems& it = state->gridClient.items;
    it.computedCount = 3;
    it.computedInfo = computed;
    it.computedBytes = bytes;
    state->benchmarks.resultColumns = 2;
    state->benchmarks.resultDescs = bench;
    GuiBytes want;
    want.i16(0).i32(3);
    want.text("PL").text("Profit").text("RISK").i32(-1).i32(1);
    want.text("RATE").text("").text("").i32(-4).i32(0);
    want.text("CODE").text("").text("").i32(5).i32(0);
    want.i16(0).i32(1).text("BM2").text("").text("").i32(12);
    const std::string script = GuiBytes().command("COMPVARLIST").command("BENCHVARLIST").command("GOODBYE").s;
    EXPECT_EQ(serveAt(script, 600), greeted(want));
    state->taskKind = TWV_TASK_PRICE;
    EXPECT_EQ(serveAt(script, 600), greeted(GuiBytes().i16(0).i32(0).i16(0).i32(0)));
    it.computedCount = 0;
    it.computedInfo = nullptr;
    it.computedBytes = nullptr;
    state->benchmarks.resultColumns = 0;
    state->benchmarks.resultDescs = nullptr;
}

}  // namespace
