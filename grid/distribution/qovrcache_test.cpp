/*
** The scenario cache's dependencies: names and arrays marking risk-factor
** bits in their stated bit order, each method of the three lists given one
** record from the arguments it reads (and a prepared one kept), nothing
** without the run's cache switch, and the changed bitmap of a scenario
** with its missing values, per value and per horizon. Per pricing thread:
** each added scenario's entry (the base case, a source of this run or of a
** stored result set, and every reason to price all with its note), and per
** position the copy of exactly the positions that read nothing changed.
*/
#include "grid/distribution/qovrcache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid/control/nameinfo.h"
#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "testkit.h"

namespace {

/* Risk factors: EUR_Z1 (one value at byte 0), USD_CURVE (two values at 8), GBP_Z1 ... nine factors in all. */
std::vector<NameInfo> factors() {
    // Offsets run on from width to width: EUR_Z1 lies at byte 0, USD_CURVE at 8, GBP_Z1 at 24 and
    // JPY_Z1 at 72, and the record ends at 80. In doubles that is ten values, USD_CURVE at indexes
    // 1 and 2 and JPY_Z1 at 9. A factor's bit is its place in this list instead, so JPY_Z1 has bit
    // 8. The expected bitmaps and value indexes below rest on both counts.
    std::vector<NameInfo> v;
    const char* names[] = {"EUR_Z1", "USD_CURVE", "GBP_Z1", "F3", "F4", "F5", "F6", "F7", "JPY_Z1"};
    int32_t at = 0;
    for (const char* n : names) {
        NameInfo r{};
        // The name is copied over the start of a blank field without its terminating null, so a
        // name in the list ends at its trailing blanks.
        std::memset(r.name, ' ', 32);
        std::memcpy(r.name, n, std::strlen(n));
        r.kind = 1;
        // attr[0] is the width in bytes and attr[1] the offset. The 16 bytes of USD_CURVE are what
        // make value indexes and bit numbers differ from the third factor on.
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
// The lookup is exact about case and answers null for a name that is no array. gArray is global
// because a plain function pointer in the loader table cannot carry the test's state.
ArraySpec* findArray(void**, const char* name, int32_t) { return std::string(name) == "EURCURVE" ? &gArray : nullptr; }

// Heads of the three method lists that the stubs below hand out. The test that fills them points
// them at its own local objects and must set them back to null before it ends.
MethodSpec* gLists[3] = {};
int32_t prcMethods(void**, MethodSpec** out) { *out = gLists[0]; return 0; }
int32_t cptyMethods(void**, MethodSpec** out) { *out = gLists[1]; return 0; }
int32_t modelMethods(void**, MethodSpec** out) { *out = gLists[2]; return 0; }

struct Fixture {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    std::vector<NameInfo> vars = factors();
    CacheRfTable* t = nullptr;
    // The kernel member k is declared first, so it exists when the pool is made here. The global
    // array is filled again for each fixture, with one element that is no risk factor between two
    // that are.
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
    // A destructor's body runs before its members are destroyed, so the kernel behind the pool
    // still exists when the pool is given back.
    ~Fixture() { pool->destroy(pool); }
    // The bitmap becomes a vector of ints, so that a failed comparison prints numbers. The
    // caller's map must hold at least t->bytes bytes, which is 2 for nine factors.
    std::vector<int> bytes(const uint8_t* m) { return std::vector<int>(m, m + t->bytes); }
};

// Bits count from the high end of each byte: bit 1 is 0x40 of byte 0, and bit 8 is 0x80 of byte 1.
// The case EURCURVE shows the array path, where the elements EUR_Z1 and JPY_Z1 give 0x80 in both
// bytes and NOT_A_FACTOR gives nothing.
TEST(ScenarioCache, NamesAndArraysMarkTheirRiskFactorsBitsInTheirOrder) {
    Fixture f;
    ASSERT_NE(f.t, nullptr);
    EXPECT_EQ(f.t->bytes, 2) << "(9 + 1) / 8 + 1";
    /* the run's variables are only read: their lag counts stay (a stress run refuses lagged variables it sees) */
    std::vector<NameInfo> lagged = factors();
    lagged[2].attr[4] = 0;
    lagged[3].attr[4] = 3;
    ASSERT_NE(qovrcacheRfTable(f.pool, lagged.data(), static_cast<int32_t>(lagged.size()), 0), nullptr);
    EXPECT_EQ(lagged[2].attr[4], 0);
    EXPECT_EQ(lagged[3].attr[4], 3);
    void* loader[RSKU_FINDARRAY + 1] = {};
    // The loader is a table of function addresses reached by slot number, so a table that ends
    // just after the array lookup is long enough here.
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
        // The map starts at zero for each case, so the bits compared are those that this one call
        // marked.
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
    // The bond's list is EUR_Z1, EURCURVE, Notional and then the output USD_CURVE. Its record must
    // hold bits 0 and 8 and not bit 1, since USD_CURVE is written and not read. Notional is
    // neither a risk factor nor an array and adds no bit.
    reads[0].next = &reads[1];
    reads[1].next = &reads[2];
    reads[2].next = &written;
    MethodSpec bond{}, swap{}, score{}, model{};
    bond.argList = &reads[0];
    bond.next = &swap;
    swap.argList = &written;              /* writes a risk factor, reads none */
    // reads[3] is linked to no other argument, so the score method reads GBP_Z1 alone: bit 2,
    // which is 0x20 of the first byte.
    score.argList = &reads[3];
    // A bitmap that no argument list here would give. The model method has no argument list at
    // all, and its record must come back as the same pointer.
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

    // Without the run flag the call succeeds and leaves the methods as they are. This has to come
    // before the flag is set, because a method keeps a record once it has one.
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
    // A second run over the same lists must leave the same pointer, not an equal record at a new
    // address.
    const void* first = bond.cacheDeps;
    ASSERT_EQ(qovrcache_prepareMethods(&c), QOV_OK);
    EXPECT_EQ(bond.cacheDeps, first);
    // The lists point at method objects on this test's stack, so the globals are cleared before
    // those go out of scope.
    gLists[0] = gLists[1] = gLists[2] = nullptr;
}

// NaN compares unequal to itself, so a plain comparison would report a factor that is missing on
// both sides as changed. The table covers missing on both sides, on either side alone, a factor
// with two values, and a change at the second horizon.
TEST(ScenarioCache, AScenariosChangedRiskFactorsTreatTwoMissingValuesAsEqual) {
    Fixture f;
    const int32_t V = 10;   /* nine factors take ten values: USD_CURVE two */
    const double miss = std::nan("");
    // The horizons lie one after the other, so value v of horizon h is at h * V + v. JPY_Z1 at the
    // second horizon is V + 9 = 19.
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
        // Index -1 means that nothing is changed. That case also has withBaseMissing false, so the
        // index is not used to reach into the vector here.
        if (c.withBaseMissing) ref[static_cast<size_t>(c.index)] = miss;
        if (c.index >= 0) scen[static_cast<size_t>(c.index)] = c.value;
        // The map starts with every bit set, so the case passes only if the call also clears the
        // bits of unchanged factors.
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
    // A position must be priced when the two maps share a bit. 0x80 against 0x40 and 0x00 against
    // 0x80 share none, so a copy will do. With 0x80 in the first byte of both, EUR_Z1 was read and
    // has changed.
    const uint8_t reads[2] = {0x80, 0x00}, other[2] = {0x40, 0x80}, same[2] = {0x80, 0x80};
    EXPECT_FALSE(qovrcacheMustPrice(reads, other, 2));
    EXPECT_TRUE(qovrcacheMustPrice(reads, same, 2));
}


/* ------------------------------------------------ Scenarios and positions */

/* A scenario named name.set with its horizons and its states (W doubles per horizon). */
struct Scen {
    // The strings and vectors own what the scenario record s points to. source and sourceSet fill
    // the first source slot, second and secondSet the other one, which the tests use for the
    // baseline when no source is named.
    std::string name, set, source, sourceSet, second, secondSet;
    std::vector<int32_t> horizons;
    std::vector<double> states;
    CpnScenario s{};
    // Takes addresses into this object's strings and vectors, so it must run after their last
    // change, and the object must stay where it is afterwards: a short string may keep its
    // characters inside the object itself. The link to the next scenario and the perturbation flag
    // are not touched, so these may be set before or after.
    void bind(bool cache = true) {
        s.name = name.c_str();
        s.nameLength = static_cast<int32_t>(name.size());
        s.resultSet = set.c_str();
        s.resultSetLength = static_cast<int32_t>(set.size());
        s.sourceNames[0] = source.c_str();
        s.sourceNameLengths[0] = static_cast<int32_t>(source.size());
        s.sourceSets[0] = sourceSet.c_str();
        s.sourceSetLengths[0] = static_cast<int32_t>(sourceSet.size());
        s.sourceNames[1] = second.c_str();
        s.sourceNameLengths[1] = static_cast<int32_t>(second.size());
        s.sourceSets[1] = secondSet.c_str();
        s.sourceSetLengths[1] = static_cast<int32_t>(secondSet.size());
        s.steps = s.declaredSteps = static_cast<int32_t>(horizons.size());
        s.horizons = horizons.data();
        s.states = states.data();
        s.cacheFlag = cache ? 1 : 0;
        s.cacheType = 1;
    }
};

constexpr int32_t W = 10;   /* the fixture's nine factors in ten values */

/* A Captain's compute object with one pricing thread in a stress run with the cache on. */
struct Engine {
    Fixture f;
    NodeState ns{};
    QovrskPrivate q{};
    std::unique_ptr<ThreadCtx> t{new ThreadCtx{}};
    std::vector<double> base = std::vector<double>(W, 1.0);
    Engine() {
        // Both settings are needed before scenarios are prepared: the run's cache switch and the
        // stress run type. A later test takes away one at a time.
        ns.options.runFlags = OSTREL_RUN_STATE_CACHE;
        ns.options.runType = OSTREL_TASK_STRESS;
        q.node = &ns;
        q.pool = f.pool;
        q.cacheRf = f.t;
        q.shape.cubeCount = 1;
        t->owner = &q;
        t->pool = f.pool;
        t->stateWidth = W;
        t->baseState = base.data();
        // Notes go to the kernel's default journal, where the test kernel captures them as lines
        // that notes() can read back.
        t->journal = f.k.h->defaultJournal;
    }
    /* the scenarios linked in order */
    void link(std::vector<Scen*> list) {
        q.addedScenarios = list.empty() ? nullptr : &list[0]->s;
        // The condition i + 1 < size holds for an empty list too, where size - 1 would wrap round.
        // The last scenario's next is not written and stays null from its initialisation.
        for (size_t i = 0; i + 1 < list.size(); ++i) list[i]->s.next = &list[i + 1]->s;
    }
    std::wstring notes() const {
        std::wstring all;
        for (const qovt::Line& l : f.k.captured.lines) all += l.text + L"\n";
        return all;
    }
    const CacheEntry& entry(int32_t i) const { return t->scenCache->entries[i]; }
};

std::vector<double> shifted(std::vector<double> v, int32_t index, double by) {
    // v is a copy taken by value, so the shared vector of ones stays as it is and calls can be
    // nested to move two values.
    v[static_cast<size_t>(index)] += by;
    return v;
}

// Three moves give the bitmaps: S moves value 9 (JPY_Z1), UP value 2 (USD_CURVE) and the stored UP
// value 0 (EUR_Z1). Against the base case S differs in JPY_Z1, {0, 0x80}. Against UP it differs in
// USD_CURVE and JPY_Z1, {0x40, 0x80}, and against the stored scenario in EUR_Z1 and JPY_Z1, {0x80,
// 0x80}.
TEST(ScenarioCache, EachScenarioCopiesFromTheBaseCaseOrItsSourceOrPricesEverythingWithItsNote) {
    const std::vector<double> one(W, 1.0);
    struct Case {
        const char* what;
        int32_t kind, match, source;        /* the last scenario's entry; source: index in the list, -1 none */
        int32_t mismatch;
        std::vector<int> changed;           /* its changed bitmap when it copies */
        const wchar_t* note;                /* a part of the only note, or null for none */
    };
    const Case cases[] = {
        {"no source, one horizon 0", CACHE_FROM_BASE, 0, -1, 0, {0, 0x80}, nullptr},
        {"no source, horizon 1", CACHE_PRICE, 0, -1, 0, {}, nullptr},
        {"no source, two horizons", CACHE_PRICE, 0, -1, 0, {}, nullptr},
        {"the cache option not set", CACHE_PRICE, 0, -1, 0, {}, nullptr},
        {"itself as its source", CACHE_PRICE, 0, -1, 0, {}, L"for 'S.V1' because it specifies itself"},
        {"it perturbs instrument variables", CACHE_PRICE, 0, -1, 0, {}, L"However, 'S.V1' perturbs instrument"},
        {"an earlier scenario of the run", CACHE_FROM_SOURCE, CACHE_MATCH_RUN, 0, 0, {0x40, 0x80}, nullptr},
        {"the source named case-blind", CACHE_FROM_SOURCE, CACHE_MATCH_RUN, 0, 0, {0x40, 0x80}, nullptr},
        {"the baseline when no source is named", CACHE_FROM_SOURCE, CACHE_MATCH_RUN, 0, 0, {0x40, 0x80}, nullptr},
        {"a later scenario is not a source", CACHE_PRICE, 0, -1, 0, {}, L"could not find the scenario 'up'"},
        {"a source of other horizons", CACHE_PRICE, 0, -1, 1, {}, L"the horizons are inconsistent"},
        {"a source that perturbs instrument variables", CACHE_PRICE, 0, -1, 0, {}, L"However, 'UP' perturbs instrument"},
        {"a stored result set's scenario", CACHE_FROM_SOURCE, CACHE_MATCH_RESULT_SET, -2, 0, {0x80, 0x80}, nullptr},
        {"a stored one under portfolio perturbations", CACHE_PRICE, 0, -1, 0, {}, L"which is in a result set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        // The description also selects the set-up: each line below changes the default pair, UP
        // followed by S with the source 'up', for the cases it names. A changed description must
        // be changed in both places.
        const std::string what = c.what;
        Scen up{"UP", "", "", "", "", "", {0}, shifted(one, 2, 0.5)};
        Scen s{"S", "V1", "up", "", "", "", {0}, shifted(one, 9, 0.25)};
        Scen stored{"UP", "OLD", "", "", "", "", {0}, shifted(one, 0, 0.5)};   /* of the stored result set OLD */
        std::vector<Scen*> list{&up, &s};
        if (what == "no source, one horizon 0" || what == "the cache option not set") s.source.clear();
        if (what == "no source, horizon 1") s.source.clear(), s.horizons = {1};
        // A second horizon needs a second block of W values, so the states grow along with the
        // horizons.
        if (what == "no source, two horizons") s.source.clear(), s.horizons = {0, 1}, s.states.resize(2 * W, 1.0);
        if (what == "itself as its source") s.source = "s", s.sourceSet = "v1";
        if (what == "an earlier scenario of the run") s.source = "UP";
        if (what == "the baseline when no source is named") s.source.clear(), s.second = "UP";
        // S now comes before its source in the list, and its entry is the first one instead of the
        // last.
        if (what == "a later scenario is not a source") list = {&s, &up};
        if (what == "a source of other horizons") up.horizons = {1};
        // UP is taken out of the run's list, so the name can be found only among the stored
        // scenarios, in the set 'OLD' that is asked for as 'old'.
        if (what == "a stored result set's scenario" || what == "a stored one under portfolio perturbations") list = {&s}, s.sourceSet = "old";
        // Binding follows the changes above, because it takes lengths and addresses from the
        // strings and vectors. The cache option is left out for S alone, and in one case alone.
        for (Scen* x : {&up, &s, &stored}) x->bind(what != "the cache option not set" || x != &s);
        if (what == "it perturbs instrument variables") s.s.perturbsInstruments = 1;
        if (what == "a source that perturbs instrument variables") up.s.perturbsInstruments = 1;
        if (what == "a stored one under portfolio perturbations") e.q.rowsStoredWhole = 1;
        // The stored scenario is reached through cube 0's list and not through the run's. It is
        // present in every case, so a case that prices everything also shows that the stored UP
        // was not taken for the run's own.
        ScenarioNode node{&stored.s, nullptr};
        ScenarioNode* perCube[1] = {&node};
        e.q.cubeScenarios = perCube;
        e.link(list);
        ASSERT_EQ(qovrcache_prepareScenarios(e.t.get()), QOV_OK);
        ASSERT_NE(e.t->scenCache, nullptr);
        ASSERT_EQ(e.t->scenCache->count, static_cast<int32_t>(list.size()));
        // S is last in the list except where it was put before its source, and there it is at 0.
        const int32_t at = list.back() == &s ? static_cast<int32_t>(list.size()) - 1 : 0;
        const CacheEntry& got = e.entry(at);
        EXPECT_EQ(got.scenario, &s.s);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.match, c.match);
        EXPECT_EQ(got.horizonMismatch, c.mismatch);
        // The table cannot hold addresses of objects made inside the loop, so it holds codes: -1
        // for no source, -2 for the stored scenario, otherwise an index into the list.
        EXPECT_EQ(got.source, c.source == -1 ? nullptr : c.source == -2 ? &stored.s : &list[static_cast<size_t>(c.source)]->s);
        if (c.kind != CACHE_PRICE) {
            ASSERT_NE(got.changed, nullptr);
            EXPECT_EQ(e.f.bytes(got.changed), c.changed);
        }
        const std::wstring notes = e.notes();
        if (c.note == nullptr) EXPECT_EQ(notes, L"");
        else {
            EXPECT_NE(notes.find(c.note), std::wstring::npos) << std::string(notes.begin(), notes.end());
            // One line in all, so neither UP's entry nor a second reason for S may add a note of
            // its own.
            EXPECT_EQ(e.f.k.captured.lines.size(), 1u);
            EXPECT_EQ(e.f.k.captured.lines[0].level, QOV_LVL_NOTE);
        }
    }
}

// The first pass takes away the run flag and the second the stress run type. Either one alone must
// leave the thread without a scenario cache, and the call still succeeds.
TEST(ScenarioCache, NothingIsPreparedOutsideAStressRunWithTheCacheOn) {
    for (int off = 0; off < 2; ++off) {
        Engine e;
        Scen s{"S", "", "", "", "", "", {0}, std::vector<double>(W, 1.0)};
        s.bind();
        e.link({&s});
        if (off == 0) e.ns.options.runFlags = 0;
        else e.ns.options.runType = OSTREL_TASK_PRICE;
        EXPECT_EQ(qovrcache_prepareScenarios(e.t.get()), QOV_OK);
        EXPECT_EQ(e.t->scenCache, nullptr);
    }
}

/* The loader's current instrument type of the thread: the test sets it per position. */
InstType* gCurrentType = nullptr;
// Ignores its arguments and returns the global, so a null there stands for a position whose
// instrument type is not found.
InstType* currentType(void**, CmpExecutor*, int32_t, char*) { return gCurrentType; }

// Two scenarios in a chain: UP differs from the base case in EUR_Z1, and UP2 differs from UP in
// USD_CURVE. Six positions with different reads then show who may copy. Position 0 reads EUR_Z1,
// so it is priced under UP, and UP2 copies that priced row.
TEST(ScenarioCache, OnlyThePositionsThatReadNoChangedRiskFactorAreCopiedFromTheBaseCaseOrTheSource) {
    Engine e;
    const int32_t V = 2, M = 1, positions = 6;
    /* the risk factors each method reads: EUR_Z1 (bit 0), JPY_Z1 (bit 8), USD_CURVE (bit 1), everything */
    uint8_t eur[2] = {0x80, 0}, jpy[2] = {0, 0x80}, usd[2] = {0x40, 0}, none[2] = {0, 0};
    // dAll has the flag for everything set and an empty bitmap, so it shows that the flag counts
    // without the bits.
    CacheDeps dEur{0, 0, eur}, dJpy{0, 0, jpy}, dUsd{0, 0, usd}, dAll{1, 0, none};
    MethodSpec mEur{}, mJpy{}, mAll{}, mUnprepared{}, mModel{};
    mEur.cacheDeps = &dEur;
    mJpy.cacheDeps = &dJpy;
    mAll.cacheDeps = &dAll;
    mModel.cacheDeps = &dUsd;
    ModelAssignment model{};
    model.modelMethodPtr = &mModel;
    InstType plain{}, modelled{};
    // The type's model method reads USD_CURVE. What a position reads is therefore the union of its
    // own method's record and that of its model, here JPY_Z1 and USD_CURVE.
    modelled.modelHead = &model;
    struct Position {
        MethodSpec* method;
        InstType* type;
        bool copiedFromBase;    /* UP moves EUR_Z1 from the base case */
        bool copiedFromUp;      /* UP2 moves USD_CURVE from UP */
    } book[positions] = {
        {&mEur, &plain, false, true},
        {&mJpy, &plain, true, true},
        {&mJpy, &modelled, true, false},     /* its model reads USD_CURVE */
        {&mAll, &plain, false, false},       /* reads everything */
        {&mUnprepared, &plain, false, false},/* no record: everything */
        {&mJpy, nullptr, false, false},      /* no instrument record */
    };
    void* loader[RSKU_GETCURRENTINSTTYPE + 1] = {};
    loader[RSKU_GETCURRENTINSTTYPE] = reinterpret_cast<void*>(&currentType);
    e.q.loader = reinterpret_cast<void**>(loader);
    // The address is not used as an executor here: the stub that is given one ignores it.
    CmpExecutor* someExecutor = reinterpret_cast<CmpExecutor*>(&e);
    e.q.executor = someExecutor;
    CubeCtx cube{};
    cube.valuesPerHorizon = V;
    cube.mtmValues = M;
    e.q.cubes = &cube;
    /* the base-case prices of the thread's rows: V + M per position */
    std::vector<double> baseRows;
    // A row holds two prices and one mark-to-market value, so position 2 starts at index 6 with
    // 102, 202, 302. The values differ by position and by column, so a copy from the wrong place
    // shows.
    for (int32_t r = 0; r < positions; ++r)
        for (double x : {100.0 + r, 200.0 + r, 300.0 + r}) baseRows.push_back(x);
    double* stressBase[1] = {baseRows.data()};
    e.t->stressBase = stressBase;
    e.t->stressRowLength = V;
    e.t->currentCube = 0;

    const std::vector<double> one(W, 1.0);
    Scen up{"UP", "", "", "", "", "", {0}, shifted(one, 0, 0.01)};
    // UP2 repeats UP's move of value 0 by the same addition, so the two doubles are equal and
    // EUR_Z1 does not count as changed between them.
    Scen up2{"UP2", "", "up", "", "", "", {0}, shifted(shifted(one, 0, 0.01), 1, 0.02)};
    up.bind();
    up2.bind();
    e.link({&up, &up2});
    up.s.active = up2.s.active = 1;
    ASSERT_EQ(qovrcache_prepareScenarios(e.t.get()), QOV_OK);
    ASSERT_EQ(e.entry(0).kind, CACHE_FROM_BASE);
    ASSERT_EQ(e.entry(1).kind, CACHE_FROM_SOURCE);
    EXPECT_EQ(e.f.bytes(e.entry(1).changed), (std::vector<int>{0x40, 0})) << "against UP, only USD_CURVE moved";

    /* each scenario's price and mark-to-market rows of the thread, filled as the stress pass does: -1 where priced */
    std::vector<double> upRows(positions * V, -1), upMtm(positions * M, -1), up2Rows(positions * V, -1), up2Mtm(positions * M, -1);
    ScenPricingCtx upCtx{}, up2Ctx{};
    up.s.contexts = &upCtx;
    up2.s.contexts = &up2Ctx;
    // For each position UP goes before UP2, because UP2 copies what UP has for the same position,
    // whether that was priced or itself copied.
    for (int32_t r = 0; r < positions; ++r) {
        SCOPED_TRACE(r);
        const Position& p = book[r];
        e.t->method = p.method;
        gCurrentType = p.type;
        // -1 is neither answer, so the checks below prove that the call wrote the flag.
        int32_t copied = -1;
        upCtx.curPrice = upRows.data() + r * V;
        upCtx.curMtm = upMtm.data() + r * M;
        e.t->curPriceRow = upCtx.curPrice;
        qovrcache_preparePosition(e.t.get(), &up.s, r, &copied);
        EXPECT_EQ(copied, p.copiedFromBase ? 1 : 0);
        // Takes the place of pricing when nothing was copied, with values that differ from the
        // base-case rows, so that UP2's copy can be traced to UP.
        if (copied == 0) upRows[r * V] = 7000.0 + r, upRows[r * V + 1] = 8000.0 + r, upMtm[r] = 9000.0 + r; /* priced */
        // UP's cursors move past the row before UP2 has its turn, as after a priced position. The
        // row that UP2 copies therefore lies one row behind UP's cursor.
        upCtx.curPrice += V;
        upCtx.curMtm += M;
        up2Ctx.curPrice = up2Rows.data() + r * V;
        up2Ctx.curMtm = up2Mtm.data() + r * M;
        e.t->curPriceRow = up2Ctx.curPrice;
        qovrcache_preparePosition(e.t.get(), &up2.s, r, &copied);
        EXPECT_EQ(copied, p.copiedFromUp ? 1 : 0);
        // For position 1 these are 101, 201 and 301, copied from the base case to UP and on to
        // UP2. For position 0 they are 7000, 8000 and 9000, priced under UP and copied to UP2.
        const double v0 = p.copiedFromBase ? 100.0 + r : 7000.0 + r, v1 = p.copiedFromBase ? 200.0 + r : 8000.0 + r;
        const double mtm = p.copiedFromBase ? 300.0 + r : 9000.0 + r;
        EXPECT_EQ(upRows[r * V], v0);
        EXPECT_EQ(upRows[r * V + 1], v1);
        EXPECT_EQ(upMtm[r], mtm);
        if (p.copiedFromUp) {
            EXPECT_EQ(up2Rows[r * V], v0);
            EXPECT_EQ(up2Rows[r * V + 1], v1);
            EXPECT_EQ(up2Mtm[r], mtm);
        } else {
            // The mark from the set-up is still there, so a position that must be priced had
            // nothing written into its row.
            EXPECT_EQ(up2Rows[r * V], -1);
        }
    }
    /* a source not priced in this pass gives nothing to copy */
    up.s.active = 0;
    // This method and type were copied from UP at position 1, so the inactive source is the one
    // thing that can stop the copy now.
    e.t->method = &mJpy;
    gCurrentType = &plain;
    int32_t copied = -1;
    e.t->curPriceRow = up2Rows.data();
    qovrcache_preparePosition(e.t.get(), &up2.s, 0, &copied);
    EXPECT_EQ(copied, 0);
    gCurrentType = nullptr;
    // The engine was declared first and is destroyed last, after the local rows and the cube it
    // points to, so these pointers are cleared before that.
    e.t->stressBase = nullptr;
    e.q.cubes = nullptr;
}

}  // namespace
