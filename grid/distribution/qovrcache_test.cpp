/*
** The scenario cache's dependencies: names and arrays marking risk-factor
** bits in their stated bit order, each method of the three lists given one
** record from the arguments it reads (and a prepared one kept), nothing
** without the run's cache switch, and the changed bitmap of a scenario
** with its missing values, per value and per horizon.
*/
#include "grid/distribution/qovrcache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "grid/control/nameinfo.h"
#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "testkit.h"

namespace {

/* Risk factors: EUR_Z1 (one value at byte 0), USD_CURVE (two values at 8), GBP_Z1 ... nine factors in all. */
std::vector<NameInfo> factors() {
    std::vector<NameInfo> v;
    const char* names[] = {"EUR_Z1", "USD_CURVE", "GBP_Z1", "F3", "F4", "F5", "F6", "F7", "JPY_Z1"};
    int32_t at = 0;
    for (const char* n : names) {
        NameInfo r{};
        std::memset(r.name, ' ', 32);
        std::memcpy(r.name, n, std::strlen(n));
        r.kind = 1;
        r.attr[0] = std::string(n) == "USD_CURVE" ? 16 : 8;
        r.attr[1] = at;
        at += r.attr[0];
        v.push_back(r);
    }
    return v;
}

/* An array "EURCURVE" of three elements, two of them risk factors. */
ArrayElement gElements[3];
ArraySpec gArray{};
ArraySpec* findArray(void**, const char* name, int32_t) { return std::string(name) == "EURCURVE" ? &gArray : nullptr; }

MethodSpec* gLists[3] = {};
int32_t prcMethods(void**, MethodSpec** out) { *out = gLists[0]; return 0; }
int32_t cptyMethods(void**, MethodSpec** out) { *out = gLists[1]; return 0; }
int32_t modelMethods(void**, MethodSpec** out) { *out = gLists[2]; return 0; }

struct Fixture {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    std::vector<NameInfo> vars = factors();
    CacheRfTable* t = nullptr;
    Fixture() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"cache", nullptr);
        t = qovrcacheRfTable(pool, vars.data(), static_cast<int32_t>(vars.size()), 0);
        std::strcpy(gElements[0].name, "EUR_Z1");
        std::strcpy(gElements[1].name, "NOT_A_FACTOR");
        std::strcpy(gElements[2].name, "JPY_Z1");
        std::strcpy(gArray.name, "EURCURVE");
        gArray.elementCount = 3;
        gArray.elements = gElements;
    }
    ~Fixture() { pool->destroy(pool); }
    std::vector<int> bytes(const uint8_t* m) { return std::vector<int>(m, m + t->bytes); }
};

TEST(ScenarioCache, NamesAndArraysMarkTheirRiskFactorsBitsInTheirOrder) {
    Fixture f;
    ASSERT_NE(f.t, nullptr);
    EXPECT_EQ(f.t->bytes, 2) << "(9 + 1) / 8 + 1";
    void* loader[RSKU_FINDARRAY + 1] = {};
    loader[RSKU_FINDARRAY] = reinterpret_cast<void*>(&findArray);
    struct Case {
        const char* name;
        std::vector<int> map;
    } cases[] = {
        {"eur_z1", {0x80, 0}},                /* bit 0 is the first byte's high bit; case does not count */
        {"JPY_Z1", {0, 0x80}},                /* bit 8 */
        {"usd_curve", {0x40, 0}},
        {"EURCURVE", {0x80, 0x80}},           /* an array marks its elements that are risk factors */
        {"UNKNOWN", {0, 0}},
        {"EUR_Z", {0, 0}},                    /* only the whole name */
    };
    for (const Case& c : cases) {
        uint8_t map[2] = {};
        qovrcacheMarkName(f.t, reinterpret_cast<void**>(loader), c.name, static_cast<int32_t>(std::strlen(c.name)), map);
        EXPECT_EQ(f.bytes(map), c.map) << c.name;
    }
}

TEST(ScenarioCache, EveryMethodOfTheThreeListsGetsTheRecordOfWhatItReadsOnceAndOnlyWithTheCacheOn) {
    Fixture f;
    MethodArg reads[4] = {}, written{};
    std::strcpy(reads[0].name, "EUR_Z1");
    std::strcpy(reads[1].name, "EURCURVE");
    std::strcpy(reads[2].name, "Notional");
    std::strcpy(reads[3].name, "GBP_Z1");
    std::strcpy(written.name, "USD_CURVE");
    for (MethodArg& a : reads) a.input = 1;
    written.output = 1;
    reads[0].next = &reads[1];
    reads[1].next = &reads[2];
    reads[2].next = &written;
    MethodSpec bond{}, swap{}, score{}, model{};
    bond.argList = &reads[0];
    bond.next = &swap;
    swap.argList = &written;              /* writes a risk factor, reads none */
    score.argList = &reads[3];
    uint8_t kept[2] = {0x12, 0x34};
    CacheDeps prepared{0, 0, kept};
    model.cacheDeps = &prepared;
    gLists[0] = &bond;
    gLists[1] = &score;
    gLists[2] = &model;
    void* loader[200] = {};
    loader[RSKU_FINDARRAY] = reinterpret_cast<void*>(&findArray);
    loader[RSKU_GETPRCMETHODS] = reinterpret_cast<void*>(&prcMethods);
    loader[RSKU_GETCPTYMETHODS] = reinterpret_cast<void*>(&cptyMethods);
    loader[RSKU_GETMODELMETHODS] = reinterpret_cast<void*>(&modelMethods);

    NodeState ns{};
    ns.methodInstance = reinterpret_cast<void**>(loader);
    PricingProgram program{};
    program.marketVars = f.vars.data();
    program.marketCount = static_cast<int32_t>(f.vars.size());
    ns.program = &program;
    QovrskPrivate q{};
    q.pool = f.pool;
    CaptainNode c{};
    c.node = &ns;
    /* the compute object is the first member of the Captain's pricer record */
    c.pricer = reinterpret_cast<CaptainCompute*>(&q);

    EXPECT_EQ(qovrcache_prepareMethods(&c), QOV_OK);
    EXPECT_EQ(bond.cacheDeps, nullptr) << "the run does not switch the cache on";
    ns.options.runFlags = OSTREL_RUN_STATE_CACHE;
    ASSERT_EQ(qovrcache_prepareMethods(&c), QOV_OK);
    ASSERT_NE(bond.cacheDeps, nullptr);
    const auto* b = static_cast<const CacheDeps*>(bond.cacheDeps);
    EXPECT_EQ(b->all, 0);
    EXPECT_EQ(f.bytes(b->bitmap), (std::vector<int>{0x80, 0x80})) << "EUR_Z1, and JPY_Z1 through the array";
    ASSERT_NE(swap.cacheDeps, nullptr);
    EXPECT_EQ(f.bytes(static_cast<const CacheDeps*>(swap.cacheDeps)->bitmap), (std::vector<int>{0, 0}));
    ASSERT_NE(score.cacheDeps, nullptr);
    EXPECT_EQ(f.bytes(static_cast<const CacheDeps*>(score.cacheDeps)->bitmap), (std::vector<int>{0x20, 0}));
    EXPECT_EQ(model.cacheDeps, &prepared) << "a method with a record keeps it";
    const void* first = bond.cacheDeps;
    ASSERT_EQ(qovrcache_prepareMethods(&c), QOV_OK);
    EXPECT_EQ(bond.cacheDeps, first);
    gLists[0] = gLists[1] = gLists[2] = nullptr;
}

TEST(ScenarioCache, AScenariosChangedRiskFactorsTreatTwoMissingValuesAsEqual) {
    Fixture f;
    const int32_t V = 10;   /* nine factors take ten values: USD_CURVE two */
    const double miss = std::nan("");
    std::vector<double> base(2 * V, 1.0);
    struct Case {
        const char* what;
        int32_t index;      /* value index over both horizons */
        double value;
        bool withBaseMissing;
        std::vector<int> changed;
    } cases[] = {
        {"nothing changed", -1, 0, false, {0, 0}},
        {"both missing", 0, miss, true, {0, 0}},
        {"missing against a value", 0, miss, false, {0x80, 0}},
        {"a value against missing", 0, 2.0, true, {0x80, 0}},
        {"the second value of USD_CURVE", 2, 1.5, false, {0x40, 0}},
        {"JPY_Z1 at the second horizon only", V + 9, 0.5, false, {0, 0x80}},
    };
    for (const Case& c : cases) {
        std::vector<double> ref = base, scen = base;
        if (c.withBaseMissing) ref[static_cast<size_t>(c.index)] = miss;
        if (c.index >= 0) scen[static_cast<size_t>(c.index)] = c.value;
        uint8_t changed[2] = {0xFF, 0xFF};
        qovrcacheChangedBits(f.t, scen.data(), ref.data(), V, 2, changed);
        EXPECT_EQ(f.bytes(changed), c.changed) << c.what;
    }
    /* the second horizon is not looked at with one horizon */
    std::vector<double> scen = base;
    scen[V + 9] = 0.5;
    uint8_t changed[2] = {};
    qovrcacheChangedBits(f.t, scen.data(), base.data(), V, 1, changed);
    EXPECT_EQ(f.bytes(changed), (std::vector<int>{0, 0}));
    const uint8_t reads[2] = {0x80, 0x00}, other[2] = {0x40, 0x80}, same[2] = {0x80, 0x80};
    EXPECT_FALSE(qovrcacheMustPrice(reads, other, 2));
    EXPECT_TRUE(qovrcacheMustPrice(reads, same, 2));
}

}  // namespace
