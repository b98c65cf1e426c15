/*
** Tests of the statistics catalogue's services: the row size, the name
** look-ups, the validity of the built-in statistics by analysis and the
** statistics list of the interactive client.
*/
#include <string>
#include <vector>

#include "client/front/twvstats.h"
#include "client/query/twvquery.h"
#include "grid/control/ostrelstatnames.h"
#include "testlib/frontfixture.h"

namespace {

// Works on the state of FrontTest, whose cube header the tests change to choose the analysis
// method.
class StatsCatalogueTest : public FrontTest {
protected:
    // One list lives at a time: the next call of list() replaces nodes and texts, so pointers from
    // an earlier call must no longer be used.
    std::vector<TwvStatName> nodes;
    std::vector<std::string> texts;
    /* A name list of the texts given (kept alive by the fixture). */
    const TwvStatName* list(const std::vector<std::string>& names) {
        texts = names;
        // The vector gets its full size before any node is linked, because growing it later would
        // move the nodes and break the next pointers.
        nodes.assign(names.size(), TwvStatName{});
        for (size_t i = 0; i < names.size(); ++i) {
            nodes[i].name = texts[i].data();
            nodes[i].next = i + 1 < names.size() ? &nodes[i + 1] : nullptr;
        }
        return nodes.empty() ? nullptr : nodes.data();
    }
    /* The names the interactive client is offered for analyses of method. */
    std::vector<std::string> offered(int32_t method, const TwvStatName* keep, int32_t nk, const TwvStatName* drop,
                                     int32_t nd, std::vector<int32_t>* map = nullptr) {
        state->cubeHeader.stateGenMethod = method;
        // Starts at -1 so that a count left unset would not pass for an empty list.
        int32_t n = -1;
        uint8_t* idx = nullptr;
        const char** labels = nullptr;
        int32_t* formats = nullptr;
        // The built-in names double as labels, and null formats exercise the branch that stores 0.
        const char** names = TwvSetupStatsList(state.get(), builtInStats, STATS_BUILTIN, builtInStats, nullptr, keep,
                                               nk, drop, nd, &n, &idx, &labels, &formats);
        std::vector<std::string> out;
        if (names == nullptr) return out;
        for (int32_t i = 0; i < n; ++i) out.emplace_back(names[i]);
        // The whole map is copied, including the places past the last entry, so a test can check
        // the 255 filler.
        if (map != nullptr) map->assign(idx, idx + STATS_BUILTIN);
        return out;
    }
};

TEST_F(StatsCatalogueTest, RowSizeAndNameLookUps) {
    EXPECT_EQ(TwvGetStatsOneAggrSize(nullptr), 384);
    TwvStatsMap m{};
    m.selected = 40;
    EXPECT_EQ(TwvGetStatsOneAggrSize(&m), 400);
    const TwvStatName* l = list({"VaR", "ES", "VARX"});
    EXPECT_EQ(TwvFindStatistic(l, "var"), &nodes[0]);
    EXPECT_EQ(TwvFindStatistic(l, "VARX"), &nodes[2]);
    // A shorter name must not match as a prefix of "VaR" or "VARX".
    EXPECT_EQ(TwvFindStatistic(l, "VA"), nullptr);
    EXPECT_EQ(TwvFindStatistic(nullptr, "VAR"), nullptr);
    // The horizon nodes carry null names and are chained 1, then 2, so finding 2 below needs a
    // step past the head.
    TwvRestrictValue h2{nullptr, 2, 'v', nullptr}, h1{nullptr, 1, 'v', &h2};
    char pl[] = "PL";
    TwvRestrictValue v{pl, 0, 'n', nullptr};
    char es[] = "ES";
    TwvRestriction r{es, {1, &v, &v}, {2, &h1, &h2}, nullptr};
    EXPECT_EQ(TwvFindRestrictStat(&r, "es"), &r);
    EXPECT_EQ(TwvFindRestrictStat(&r, "VAR"), nullptr);
    EXPECT_EQ(TwvFindRestrictStatOutvar(&r, "pl"), &v);
    EXPECT_EQ(TwvFindRestrictStatOutvar(nullptr, "pl"), nullptr);
    EXPECT_EQ(TwvFindRestrictStatHorizon(&r, 2), &h2);
    EXPECT_EQ(TwvFindRestrictStatHorizon(&r, 3), nullptr);
}

TEST_F(StatsCatalogueTest, ValidityByAnalysis) {
    struct Case {
        const char* what;
        int32_t method;
        std::vector<int32_t> refused;
    } cases[] = {
        {"all delta-normal", 10, {ST_MIN, ST_MAX, ST_TAILINDEX, ST_VAREVT, ST_CONDEL, ST_VAR_L, ST_VAR_U, ST_VARPCT_L,
                                  ST_VARPCT_U}},
        {"Monte Carlo", 7, {ST_MARGVAR, ST_COMPVAR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state->cubeHeader.stateGenMethod = c.method;
        int32_t all = -1, none = -1, noStates = -1;
        TwvEvaluateAnalysisTypes(state.get(), &all, &none, &noStates);
        // Running to 69 crosses the bound of 64, from which no index is refused.
        for (int32_t i = 0; i < 70; ++i) {
            bool refused = false;
            for (int32_t r : c.refused) refused = refused || r == i;
            EXPECT_EQ(TwvIsValidStatByAnalysis(i, all, none, noStates), refused ? 0 : 1) << i;
        }
    }
    /* without generated states only the four first statistics; a mix of delta-normal and others takes everything */
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(TwvIsValidStatByAnalysis(i, 0, 1, 1), i < 4 ? 1 : 0) << i;
    // The same flags refuse index 63 and accept 64.
    EXPECT_EQ(TwvIsValidStatByAnalysis(64, 0, 1, 1), 1);
    for (int32_t i : {ST_MIN, ST_MARGVAR, ST_COMPVAR}) EXPECT_EQ(TwvIsValidStatByAnalysis(i, 0, 0, 0), 1);
    // Null out-arguments are allowed; the call only has to return without writing through them.
    TwvEvaluateAnalysisTypes(state.get(), nullptr, nullptr, nullptr);
}

TEST_F(StatsCatalogueTest, TheInteractiveListKeepsDropsAndFallsBackToNumPrice) {
    const std::vector<std::string> base = {"NINST", "EXPIREDATETIME", "ALERTDATETIME", "VALUE"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> v = base;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    std::vector<int32_t> map;
    // Neither list is given, so nothing follows the first four and NUMPRICE becomes entry 4.
    EXPECT_EQ(offered(1, nullptr, 0, nullptr, 0, &map), with({"NUMPRICE"})) << "no generated states";
    EXPECT_EQ(map[4], ST_NUMPRICE);
    EXPECT_EQ(map[5], 255);
    // "VAR" repeats "var" and "nosuch" is not in the catalogue, so at most two of the four names
    // can be offered, in keep-list order.
    const TwvStatName* keep = list({"var", "VAR", "nosuch", "MIN"});
    EXPECT_EQ(offered(7, keep, 4, nullptr, 0), with({"var", "MIN"}));
    EXPECT_EQ(offered(10, keep, 4, nullptr, 0), with({"var"})) << "MIN is not valid when every analysis is delta-normal";
    /* a drop list naming every valid statistic leaves the four first and NUMPRICE */
    std::vector<std::string> all(builtInStats + 4, builtInStats + STATS_BUILTIN);
    // This call replaces the nodes behind keep, which is not used again from here on.
    const TwvStatName* drop = list(all);
    EXPECT_EQ(offered(7, nullptr, 0, drop, static_cast<int32_t>(all.size())), with({"NUMPRICE"}));
    // The lower-case "numprice" shows that drop names are matched apart from case.
    const TwvStatName* some = list({"numprice", "MIN"});
    const std::vector<std::string> left = offered(7, nullptr, 0, some, 2);
    // The 38 built-in statistics less the first four leave 34; two are dropped and two refused for
    // method 7, which makes 30. Since others were taken, the fallback does not bring NUMPRICE
    // back.
    ASSERT_EQ(left.size(), 4u + 30u) << "less NUMPRICE, MIN, MARGVAR and COMPVAR";
    // The remaining statistics keep their catalogue order behind the first four.
    EXPECT_EQ(left[4], "VAR");
    EXPECT_EQ(left[5], "MEAN");
}

}  // namespace
