/*
** The statistics the GUI is offered: the lists by the run's analyses and
** the cube's selection, the defaults' ordinals, the user statistics and
** their switches through the loader, the restricted statistics, and the
** order in which a row's statistic values go out.
*/
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "grid/control/ostrelstatnames.h"
#include "twvguiquery.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

/* A loader with two distortion measures and one user statistic, recording the switches asked of it. */
struct StatsLoader {
    std::array<void*, 256> slots{};
    DistortionMeasure dm[2]{};
    UserStatistic us{};
    char text0[8] = "Wang", text2[8] = "Tail";
    static inline StatsLoader* self = nullptr;
    std::vector<std::string> calls;

    StatsLoader() {
        self = this;
        std::strcpy(dm[0].name, "WANG");
        dm[0].text = text0;
        dm[0].next = &dm[1];
        std::strcpy(dm[1].name, "DUAL");
        dm[1].text = nullptr;
        std::strcpy(us.name, "TAILMEAN");
        us.text = text2;
        slots[127] = reinterpret_cast<void*>(+[](void**, DistortionMeasure** out) {
            *out = &self->dm[0];
            return 0;
        });
        slots[130] = reinterpret_cast<void*>(+[](void**, UserStatistic** out) {
            *out = &self->us;
            return 0;
        });
        slots[128] = reinterpret_cast<void*>(+[](void**, int32_t i, uint8_t f) {
            self->calls.push_back("measure " + std::to_string(i) + " " + std::to_string(f));
        });
        slots[131] = reinterpret_cast<void*>(+[](void**, int32_t i, uint8_t f) {
            self->calls.push_back("user " + std::to_string(i) + " " + std::to_string(f));
        });
    }
};

std::vector<std::string> linesStarting(const char* prefix) {
    std::vector<std::string> out;
    for (const qovt::LogLine& l : qovt::logLines())
        if (l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
    return out;
}

class GuiStats : public GuiSession {
  protected:
    void SetUp() override {
        GuiSession::SetUp();
        state->taskKind = TWV_TASK_QUERY;
    }
    void TearDown() override {
        state->statSelection = nullptr;
        state->cubeDesc.uiDefaults = nullptr;
        state->riskEnv = nullptr;
        GuiSession::TearDown();
    }
    /* A further session of its own after an earlier one. */
    std::string serveAgain(const std::string& script) {
        TwvCleanupGuiConnection(state.get());
        qovt::GuiPeer gui;
        gui.start(web, script);
        TwvSetWebHostPort(state.get(), 600, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        TwvProcessGuiRequests(state.get());
        return gui.finish();
    }
    /* STATSLIST's reply for the named built-in statistics with their formats and the default ordinals. */
    static GuiBytes statsReply(const std::vector<std::pair<const char*, int32_t>>& entries,
                               const std::vector<int32_t>& defaults = {}) {
        GuiBytes b;
        b.i16(0).i16(3).i16(static_cast<int16_t>(entries.size()));
        for (const auto& [name, format] : entries) b.text(name).i32(format);
        b.i16(static_cast<int16_t>(defaults.size()));
        for (int32_t d : defaults) b.i32(d);
        return b;
    }
};

/* The analyses decide the built-in statistics offered; their display formats go with them. */
TEST_F(GuiStats, TheAnalysesDecideTheBuiltInStatisticsAndTheirFormats) {
    const struct {
        int32_t method;
        std::vector<int32_t> refused;
    } cases[] = {
        {10, {ST_MIN, ST_MAX, ST_TAILINDEX, ST_VAREVT, ST_CONDEL, ST_VAR_L, ST_VAR_U, ST_VARPCT_L, ST_VARPCT_U}},
        {2, {ST_MARGVAR, ST_COMPVAR}},
    };
    const std::vector<std::pair<int32_t, int32_t>> formats = {
        {ST_NINST, -10},   {ST_EXPIREDATETIME, -5}, {ST_ALERTDATETIME, -5}, {ST_NUMPRICE, -10}, {ST_SKEWNESS, -2},
        {ST_KURTOSIS, -2}, {ST_TAILINDEX, -2},      {ST_VARPCT, -3},        {ST_VARPCT_L, -3},  {ST_VARPCT_U, -3}};
    for (const auto& c : cases) {
        state->cubeHeader.stateGenMethod = c.method;
        std::vector<std::pair<const char*, int32_t>> want;
        for (int32_t i = 0; i < STATS_BUILTIN; ++i) {
            bool refused = false;
            for (int32_t r : c.refused) refused = refused || r == i;
            if (refused) continue;
            int32_t f = -1;
            for (const auto& [slot, code] : formats)
                if (slot == i) f = code;
            want.emplace_back(builtInStats[i], f);
        }
        EXPECT_EQ(want.size(), static_cast<size_t>(STATS_BUILTIN) - c.refused.size());
        EXPECT_EQ(serveAgain(GuiBytes().command("STATSLIST").command("GOODBYE").s), greeted(statsReply(want)))
            << "method " << c.method;
    }
}

/*
** Analyses without states offer the four first statistics; a keep list
** naming only refused statistics gives those four and NUMPRICE; the
** defaults are the ordinals of the offered ones they name.
*/
TEST_F(GuiStats, KeptStatisticsTheAnalysesRefuseLeaveTheFirstFourAndNumprice) {
    state->cubeHeader.stateGenMethod = 1;
    EXPECT_EQ(serve(GuiBytes().command("STATSLIST").command("GOODBYE").s),
              greeted(statsReply({{"NINST", -10}, {"EXPIREDATETIME", -5}, {"ALERTDATETIME", -5}, {"VALUE", -1}})));

    state->cubeHeader.stateGenMethod = 10;
    char min[] = "min", max[] = "MAX";
    TwvStatName k2{max, nullptr}, k1{min, &k2};
    TwvStatSelection sel{};
    sel.keep = TwvStatNames{2, &k1, &k2};
    state->statSelection = &sel;
    char d1[] = "numprice", d2[] = "NOSUCH", d3[] = "Value";
    TwvUIDfltName n3{d3, 'n', nullptr}, n2{d2, 'n', &n3}, n1{d1, 'n', &n2};
    UIDefaults ui{};
    ui.stats = TwvUIDfltNameList{3, &n1, &n3};
    state->cubeDesc.uiDefaults = &ui;
    EXPECT_EQ(serveAgain(GuiBytes().command("STATSLIST").command("GOODBYE").s),
              greeted(statsReply(
                  {{"NINST", -10}, {"EXPIREDATETIME", -5}, {"ALERTDATETIME", -5}, {"VALUE", -1}, {"NUMPRICE", -10}},
                  {4, 3})));
}

/* A STRESS task builds no list: the four first statistics, and no user statistics outside QUERY tasks. */
TEST_F(GuiStats, AStressTaskOffersTheFourFirstStatisticsAndNoUserStatistics) {
    StatsLoader loader;
    state->riskEnv = loader.slots.data();
    state->taskKind = TWV_TASK_STRESS;
    GuiBytes want = statsReply({{"NINST", -10}, {"EXPIREDATETIME", -5}, {"ALERTDATETIME", -5}, {"VALUE", -1}});
    want.i16(0).i16(0).i16(0); /* USERSTATSLIST: none, no defaults */
    EXPECT_EQ(serve(GuiBytes().command("STATSLIST").command("USERSTATSLIST").command("GOODBYE").s), greeted(want));
}

/*
** The user statistics follow the built-in ones: listed by USERSTATSLIST
** only once STATSLIST built the session list, with their labels; the
** switches address the distortion measures, then the user statistics,
** and ignore numbers outside them.
*/
TEST_F(GuiStats, UserStatisticsAreListedAfterStatslistAndSwitchedThroughTheLoader) {
    StatsLoader loader;
    state->riskEnv = loader.slots.data();
    state->cubeHeader.stateGenMethod = 2;
    GuiBytes script;
    script.command("USERSTATSLIST").command("STATSLIST").command("USERSTATSLIST");
    script.command("ACTIVATESTATS").i32(0);
    script.command("DEACTIVATESTATS").i32(4).i32(1).i32(2).i32(3).i32(-1);
    script.command("GOODBYE");
    const std::string got = serve(script.s);
    GuiBytes users;
    users.i16(0).i16(3).text("WANG").text("Wang").i32(-1).text("DUAL").text("").i32(-1);
    users.text("TAILMEAN").text("Tail").i32(-1).i16(0);
    const std::string before = GuiBytes().i16(0).i16(0).i16(0).s;
    ASSERT_GT(got.size(), 4 + before.size() + users.s.size() + 4);
    EXPECT_EQ(got.substr(4, before.size()), before);
    /* STATSLIST: 36 built-in statistics under these analyses */
    EXPECT_EQ(got.substr(4 + before.size() + 4, 2), GuiBytes().i16(36).s);
    EXPECT_EQ(got.substr(got.size() - users.s.size() - 4), users.s + GuiBytes().i16(0).i16(0).s);
    EXPECT_EQ(loader.calls, (std::vector<std::string>{"measure 0 1", "measure 1 1", "measure 1 0", "user 0 0"}));
    EXPECT_EQ(TwvQueryGetNumStats(state.get()), 39);
    EXPECT_STREQ(TwvQueryGetStatName(state.get(), 38), "TAILMEAN");
    EXPECT_STREQ(TwvQueryGetStatLabel(state.get(), 36), "Wang");
    EXPECT_EQ(TwvQueryGetStatFormat(state.get(), 1), -5);

    /* a row's values: the built-in statistics in the list's order, then the user statistics */
    double values[41] = {};
    for (int32_t i = 0; i < 41; ++i) values[i] = i;
    qovt::clearHostRecords();
    EXPECT_EQ(twvGuiSendStatValues(state.get(), nullptr, 4, 41, values), 0);
    const std::vector<std::string> lines = linesStarting("processQueryPrice: [idx:");
    ASSERT_EQ(lines.size(), 35u); /* 32 built-in from VAR on, 3 user */
    EXPECT_EQ(lines.front().substr(0, 28), "processQueryPrice: [idx:VAR]");
    EXPECT_EQ(lines[32].substr(0, 29), "processQueryPrice: [idx:WANG]");
    EXPECT_EQ(lines.back().substr(0, 33), "processQueryPrice: [idx:TAILMEAN]");
}

/*
** A restricted statistic the drop list removes is not in force; the one
** that is names its output variables by GUI position (-1 before the GUI
** has an order, or not shown) and its horizons by their place.
*/
TEST_F(GuiStats, RestrictedStatisticsInForceNameTheirVariablesAndHorizonsByPosition) {
    char n0[] = "VALUE", n1[] = "PL";
    char* names[2] = {n0, n1};
    int32_t lengths[2] = {5, 2};
    uint32_t types[2] = {3u, 5u};
    TwvOutVarSet& o = state->outVars;
    o.outVarCount = 2;
    o.outVarStrings = names;
    o.outVarLengths = lengths;
    o.outVarTypes = types;
    int32_t horizons[3] = {1, 5, 10};
    state->queryResults.horizons.values = horizons;
    state->queryResults.horizons.count = 3;
    char var[] = "VAR", es[] = "es", pl[] = "pl", nosuch[] = "NOSUCH";
    TwvStatName dropVar{var, nullptr};
    TwvStatSelection sel{};
    sel.drop = TwvStatNames{1, &dropVar, &dropVar};
    TwvRestrictValue v2{nosuch, 0, 'n', nullptr}, v1{pl, 0, 'n', &v2};
    TwvRestrictValue h2{nullptr, 9, 'v', nullptr}, h1{nullptr, 5, 'v', &h2};
    TwvRestriction second{es, {2, &v1, &v2}, {2, &h1, &h2}, nullptr};
    TwvRestriction first{var, {}, {}, &second};
    sel.head = &first;
    sel.tail = &second;
    sel.restrictCount = 2;
    state->statSelection = &sel;
    GuiBytes want;
    want.i16(0).i32(1).text("es").i32(2).i32(-1).i32(-1).i32(2).i32(1).i32(-1);
    EXPECT_EQ(serve(GuiBytes().command("RESTRICTEDSTATS").command("GOODBYE").s), greeted(want));

    ASSERT_EQ(createOutVarRezu(state.get()), 0);
    qovt::clearHostRecords();
    EXPECT_EQ(processRestrictedStats(state.get(), nullptr), 0);
    EXPECT_EQ(linesStarting("processRestrictedStats: outvar index"),
              (std::vector<std::string>{"processRestrictedStats: outvar index msize=4 index=1",
                                        "processRestrictedStats: outvar index msize=4 index=-1"}));
    o = TwvOutVarSet{};
    state->queryResults.horizons.values = nullptr;
    state->queryResults.horizons.count = 0;
}

}  // namespace

namespace {

/*
** The UI defaults open the session list: from the default statistics in
** their order (the four first always, an unknown name skipped) outside
** STRESS tasks; in a STRESS task, or without defaults, every statistic the
** analyses allow.
*/
TEST_F(GuiStats, TheUiDefaultsListTheirStatisticsOutsideStressTasks) {
    state->cubeHeader.stateGenMethod = 2;
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    GuiConnection* g = twvGui(state.get());
    ASSERT_NE(g, nullptr);
    char d1[] = "mean", d2[] = "NOSUCH", d3[] = "VaR";
    TwvUIDfltName n3{d3, 'n', nullptr}, n2{d2, 'n', &n3}, n1{d1, 'n', &n2};
    UIDefaults ui{};
    ui.stats = TwvUIDfltNameList{3, &n1, &n3};
    const std::vector<std::string> first = {"NINST", "EXPIREDATETIME", "ALERTDATETIME", "VALUE"};
    std::vector<std::string> allowed;
    for (int32_t i = 0; i < STATS_BUILTIN; ++i)
        if (i != ST_MARGVAR && i != ST_COMPVAR) allowed.push_back(builtInStats[i]);
    std::vector<std::string> fromDefaults = first;
    fromDefaults.insert(fromDefaults.end(), {"mean", "VaR"});
    const struct {
        int32_t task;
        UIDefaults* ui;
        const std::vector<std::string>* want;
    } cases[] = {
        {TWV_TASK_QUERY, &ui, &fromDefaults}, {TWV_TASK_STRESS, &ui, &allowed}, {TWV_TASK_QUERY, nullptr, &allowed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.task) + (c.ui != nullptr ? " with defaults" : " without"));
        state->taskKind = c.task;
        state->cubeDesc.uiDefaults = c.ui;
        ASSERT_EQ(TwvGuiStatListForDefaults(state.get(), g), 0);
        std::vector<std::string> got;
        for (int32_t i = 0; i < g->statCount; ++i) got.emplace_back(g->statNames[i]);
        EXPECT_EQ(got, *c.want);
        TwvGuiDropStatList(state.get(), g);
    }
}

}  // namespace
