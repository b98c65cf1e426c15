/*
** Tests of the runtime's scenario cash-flow objects: entries by name and
** result set, the copy of the environment's fields into objects of older
** stores, key lookups with repeated keys, and state indexes by horizon mode.
*/
#include <cmath>

#include "cmpexecfixture_test.h"
#include "qovext.h"
#include "rskscencf.h"

namespace rskt {
namespace {

class ScenCf : public Executor {
protected:
    void SetUp() override {
        Executor::SetUp();
        ASSERT_EQ(importImage(fullStore(131)), 0);
    }
    QovStatus set(ScenCfDataRecord* o, int32_t n, int32_t resultSet) {
        return rt<QovStatus (*)(void**, int32_t, ScenCfDataRecord*, int32_t)>(QRI_SETSCENCFDATA)(runtime(), n, o, resultSet);
    }
    ScenCfEntry* lookup(const char* name) {
        DvxText t{};
        t.text = const_cast<char*>(name);
        t.length = static_cast<int64_t>(strlen(name));
        t.capacity = t.length;
        return rt<ScenCfEntry* (*)(void**, const DvxText*)>(QRI_LOOKUPSCENCFNAME)(runtime(), &t);
    }
};

ScenCfDataRecord object(const char* name) {
    ScenCfDataRecord o{};
    snprintf(o.name, sizeof o.name, "%s", name);
    return o;
}

TEST_F(ScenCf, AnObjectForAllResultSetsShadowsTheLaterOnes) {
    testNodeSetCubes(node, 2, 72);
    ScenCfDataRecord all = object("SCF1"), one = object("scf1"), other = object("OTHER");
    ASSERT_EQ(set(&all, 1, -1), 0);
    ScenCfDataRecord later[2] = {one, other};
    ASSERT_EQ(set(later, 2, 1), 0);
    ScenCfEntry* e = lookup("Scf1");
    ASSERT_NE(e, nullptr) << "names compare without regard to case";
    EXPECT_EQ(e->all, &all);
    EXPECT_EQ(e->perSet[1], nullptr);
    EXPECT_EQ(all.entry, e);
    EXPECT_EQ(all.extraNumber, 2) << "a store below version 73 takes the environment's names";
    ASSERT_NE(all.extraValue, nullptr);
    EXPECT_STREQ(all.extraValue[0], "LEG1");
    ScenCfEntry* o = lookup("OTHER");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->info, nullptr);
    EXPECT_EQ(o->perSet[1], &later[1]);
    EXPECT_EQ(rt<int32_t (*)(void**)>(QRI_GETNUMSCENCFOBJECTS)(runtime()), 2);
    int32_t n = 0;
    ScenCfDataRecord* objs = nullptr;
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t*, ScenCfDataRecord**)>(QRI_GETSCENCFOBJECTS)(runtime(), &n, &objs), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(objs[0].name, "SCF1");
    EXPECT_STREQ(objs[1].name, "") << "no object for all result sets nor for result set 0";
    EXPECT_EQ(rt<ScenCfDataRecord* (*)(void**, int32_t, ScenCfEntry*)>(QRI_GETSCENCFOBJECT)(runtime(), 0, e), &all);
    EXPECT_EQ(lookup(std::string(40, 'A').c_str()), nullptr);
}

TEST_F(ScenCf, RepeatedKeysKeepTheFirstGroupAndAreReported) {
    ScenCfDataRecord o = object("SCF1");
    char keys[] = "AAABBBAAACCC";
    int g[4] = {0, 1, 2, 3};
    void* groups[4] = {&g[0], &g[1], &g[2], &g[3]};
    o.groupCount = 4;
    o.keyLength = 3;
    o.keys = keys;
    o.groups = groups;
    o.journalSelector = 2;
    ASSERT_EQ(set(&o, 1, -1), 0);
    lookup("SCF1")->keyLookupWanted = 1;
    ASSERT_EQ(rt<QovStatus (*)(void**)>(QRI_SETUPSCENCFKEYIDLKUP)(runtime()), 0);
    ASSERT_NE(o.keyLookup, nullptr);
    char aaa[] = "AAA";
    EXPECT_EQ(qovrsk_hashfind(o.keyLookup, aaa), &g[0]);
    char ccc[] = "CCC";
    EXPECT_EQ(qovrsk_hashfind(o.keyLookup, ccc), &g[3]);
    char low[] = "aaa";
    EXPECT_EQ(qovrsk_hashfind(o.keyLookup, low), nullptr) << "the environment's record asks for case-sensitive keys";
    EXPECT_EQ(count(lines(), L"must be grouped by INSTID or CPTYID."), 1u);
    EXPECT_EQ(count(lines(), L"For the object 'SCF1', the value 'AAA' occurred in two observations"), 1u);
    ScenCfDataRecord stray = object("NOENV");
    stray.groupCount = 1;
    stray.keyLength = 3;
    stray.keys = keys;
    stray.groups = groups;
    ASSERT_EQ(set(&stray, 1, -1), 0);
    lookup("NOENV")->keyLookupWanted = 1;
    ASSERT_EQ(rt<QovStatus (*)(void**)>(QRI_SETUPSCENCFKEYIDLKUP)(runtime()), 0);
    EXPECT_EQ(stray.keyLookup, nullptr);
    EXPECT_EQ(count(lines(), L"there is no object with that name in the environment"), 1u);
}

TEST_F(ScenCf, StateIndexesFollowTheHorizonMode) {
    Exported_QOVHandle = k.h;
    ScenHorizLookup* l = CreateScenHorizLookup(nullptr, 0, SCEN_HORIZ_NUMBER);
    ASSERT_NE(l, nullptr);
    for (int32_t s = 0; s < 2; ++s)
        for (int32_t h : {0, 3, 6}) ASSERT_EQ(AddScenHorizonToLookup(l, s, h, 0), 0);
    SetScenHorizonStateIndexes(l);
    ScenCfDataRecord o = object("SCF1");
    o.states = l;
    auto horiz = rt<int32_t (*)(void**, ScenCfDataRecord*, double)>(QRI_GETHORIZSTATEIDX);
    auto scen = rt<int32_t (*)(void**, ScenCfDataRecord*, int32_t, double)>(QRI_GETSCENSTATEIDX);
    const double m = std::nan("");
    struct Case { int32_t mode, scenario; double horizon; int32_t wantHoriz, wantScen; };
    const Case cases[] = {
        {1, 1, 3.7, 2, 5}, {1, 1, m, 0, -1}, {2, 1, 3, 1, 4}, {0, 4, 3, 1, 5}, {7, 1, 3, 1, 0}, {1, 0, 9, -1, -1},
    };
    for (const Case& c : cases) {
        o.horizonMode = c.mode;
        EXPECT_EQ(horiz(runtime(), &o, c.horizon), c.wantHoriz) << c.mode << " " << c.horizon;
        EXPECT_EQ(scen(runtime(), &o, c.scenario, c.horizon), c.wantScen) << c.mode << " " << c.horizon;
    }
    o.states = nullptr;
    EXPECT_EQ(horiz(runtime(), &o, 3), -1);
    EXPECT_EQ(horiz(runtime(), &o, m), 0);
    EXPECT_EQ(scen(runtime(), &o, 0, 3), -1);
    DestroyScenHorizLookup(l);
}

}  // namespace
}  // namespace rskt
