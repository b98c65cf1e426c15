/*
** Tests of the distortion-measure, scenario cash-flow and driver kinds:
** built in the engine, written with their items, loaded in a fresh risk
** session and compared whole; parameter names and positions, refused
** positions and types, key cases, the order of a driver's lists and a
** driver without its payload.
*/
#include "rskeds.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"
#include "support/skmem.h"

namespace {

// Positions of the three kinds in the session's object lists, passed to object() and load(). The
// table kinds they are written to are separate numbers: 107, 109 and 111, with child tables 108,
// 110 and 112 to 114.
constexpr int32_t kDistortion = 44, kScenarioCf = 45, kDriver = 46;

std::string str(const NameValue& n) { return n.text != nullptr ? std::string(n.text, static_cast<size_t>(n.length)) : ""; }
std::string names(const RiskNameNode* n) {
    std::string d;
    for (; n != nullptr; n = n->next) d += str(n->name) + ";";
    return d;
}

// Text made by std::to_string has six decimals, so 20 shows as 20.000000 and a difference below
// that precision does not show in a comparison.
std::string dump(const RiskDistortion* d) {
    std::string s = str(d->function) + " type=" + std::to_string(d->type) + " msr=" + std::to_string(d->measureType) +
                    " reps=" + std::to_string(d->minReplications) + " parms=";
    for (int32_t i = 0; i < d->parameterCount; ++i) s += std::to_string(d->parameters[i]) + ";";
    return s;
}
std::string dump(const RiskScenarioCf* c) {
    return str(c->marketData) + " value=" + std::string(1, c->valueFlag) + " case=" + std::string(1, c->keyCase) +
           " legs=" + names(c->legs);
}
// The lists are walked in link order, so comparing two of these strings checks the order of
// entries as well as their content.
std::string dump(const RiskDriver* d) {
    std::string s = "level=" + std::to_string(d->level) + " vars=";
    for (const RiskDriverVar* v = d->variables; v != nullptr; v = v->next)
        s += str(v->name) + "(" + str(v->ref1) + "," + str(v->ref2) + ");";
    return s + " factors=" + names(d->riskFactors) + " drivers=" + names(d->drivers);
}

class Drivers : public RiskEnvTest {
protected:
    Drivers() : RiskEnvTest("DRVLIB") {}

    // Builds the object through rskdmsrd with no parameters, then attaches the array by hand. The
    // fixed arguments 200 and 1 come back in the dump as reps and msr.
    RiskObjectHeader* distortion(const char* name, const char* function, int32_t type, std::vector<double> parms) {
        RiskObjectHeader* o = object(kDistortion, 107, name);
        NameValue f = nv(function);
        EXPECT_EQ(rskdmsrd(rs, &o->payload, &o->usn, nullptr, nullptr, &f, 200, nullptr, 0, type, 1, o), 0);
        auto* d = static_cast<RiskDistortion*>(o->payload);
        // One slot more than needed keeps the request above zero bytes when the list is empty, as
        // for "Plain".
        d->parameters = static_cast<double*>(rs->pool->alloc(rs->pool, 8 * (parms.size() + 1), 0));
        for (size_t i = 0; i < parms.size(); ++i) d->parameters[i] = parms[i];
        d->parameterCount = static_cast<int32_t>(parms.size());
        return o;
    }
    // Appends at the tail so that the list keeps the order of the calls. A failed ASSERT_NE leaves
    // just this helper, and the calling test goes on.
    void add(RiskNameNode** head, RiskNameNode** tail, const char* name) {
        RiskNameNode* n = rskedsTakeKindName(rs);
        ASSERT_NE(n, nullptr);
        rskname(rs, &n->name, name, static_cast<int64_t>(std::strlen(name)));
        if (*tail != nullptr) (*tail)->next = n;
        else *head = n;
        *tail = n;
    }
    RiskDriverVar* variable(const char* name, const char* r1, const char* r2) {
        // Zeroed memory leaves next null, so a variable ends its list until a test links another
        // one behind it.
        auto* v = static_cast<RiskDriverVar*>(rs->pool->alloc(rs->pool, sizeof(RiskDriverVar), QOV_ALLOC_ZERO));
        v->name = nv(name);
        v->ref1 = nv(r1);
        v->ref2 = nv(r2);
        return v;
    }
    template <typename T>
    const T* loaded(int32_t type, const char* name) {
        // A missing object is recorded as a failure and gives null, because EXPECT_NE does not
        // stop the test.
        RiskObjectHeader* o = get(rsp_get_rsksymtbl(rs, type, 0), name);
        EXPECT_NE(o, nullptr) << name;
        return o != nullptr ? static_cast<const T*>(o->payload) : nullptr;
    }
};

TEST_F(Drivers, DistortionsScenarioCashFlowsAndDriversRoundTripThroughAFreshSession) {
    RiskObjectHeader* dm = distortion("Wang", "wangTransform", 3, {0.5, 2.5, -1});
    RiskObjectHeader* none = distortion("Plain", "identity", 0, {});
    RiskObjectHeader* cf = object(kScenarioCf, 109, "Flows");
    NameValue md = nv("SCENARIOS");
    ASSERT_EQ(rskscencfd(rs, &cf->payload, &cf->usn, nullptr, nullptr, &md, 'V', 0, nullptr, 'I', nullptr), 0);
    auto* c = static_cast<RiskScenarioCf*>(cf->payload);
    add(&c->legs, &c->legsTail, "Fixed leg");
    add(&c->legs, &c->legsTail, "float");
    RiskObjectHeader* dr = object(kDriver, 111, "Rates");
    ASSERT_EQ(rskdriverd(rs, &dr->payload, &dr->usn, nullptr, nullptr, nullptr, 3, nullptr, 0, nullptr, 0, nullptr, dr, 0),
              0);
    auto* d = static_cast<RiskDriver*>(dr->payload);
    RiskDriverVar* v1 = variable("NOTIONAL", "CURVE1", "");
    RiskDriverVar* v2 = variable("SPREAD", "CURVE2", "VOL");
    v1->next = v2;
    d->variables = v1;
    for (const char* f : {"EUR3M", "EUR6M"}) add(&d->riskFactors, &d->riskFactorsTail, f);
    for (const char* f : {"CREDIT", "FX"}) add(&d->drivers, &d->driversTail, f);
    // Taken before the session is replaced, as the reference for the loaded objects. The driver is
    // compared with a literal instead, since its variables come back in another order.
    const std::string before[] = {dump(static_cast<RiskDistortion*>(dm->payload)),
                                  dump(static_cast<RiskDistortion*>(none->payload)), dump(c)};
    write(107, {dm, none});
    write(109, {cf});
    write(111, {dr});
    // Parameter names are numbered from 2 and carry the function name in upper case, so position 0
    // gives PARM2 and position 2 gives PARM4.
    EXPECT_EQ(column(108, 32, 32), (std::vector<std::string>{"PARM2_WANGTRANSFORM", "PARM3_WANGTRANSFORM",
                                                              "PARM4_WANGTRANSFORM"}))
        << "no parameters: no rows";
    EXPECT_EQ(column(110, 32, 32), (std::vector<std::string>{"Fixed leg", "float"}));
    // The rows are stored in list order, CURVE1 first; the reversal checked below therefore arises
    // while loading.
    EXPECT_EQ(column(112, 81, 32), (std::vector<std::string>{"CURVE1", "CURVE2"}));
    fresh();
    for (int32_t type : {kDistortion, kScenarioCf, kDriver}) load(type);
    EXPECT_EQ(dump(loaded<RiskDistortion>(kDistortion, "WANG")), before[0]);
    EXPECT_EQ(dump(loaded<RiskDistortion>(kDistortion, "PLAIN")), before[1]);
    EXPECT_EQ(dump(loaded<RiskScenarioCf>(kScenarioCf, "FLOWS")), before[2]);
    EXPECT_EQ(dump(loaded<RiskDriver>(kDriver, "RATES")),
              "level=3.000000 vars=SPREAD(CURVE2,VOL);NOTIONAL(CURVE1,); factors=EUR3M;EUR6M; drivers=CREDIT;FX;")
        << "instrument variables in the reverse of the read order, the other lists as read";
}

TEST_F(Drivers, ParameterPositionsKeyCasesWideTypesAndADriverWithoutPayload) {
    std::vector<RiskObjectHeader*> ds = {distortion("Shuffled", "f", 1, {10, 20, 30}),
                                         distortion("Twice", "f", 1, {10, 20}), distortion("Outside", "f", 1, {10, 20})};
    write(107, ds);
    // Edits the stored positions behind the writer's back. The blank that ends each compared name
    // makes the match cover the whole padded name, not a prefix.
    patch(108, [](uint8_t* r) {
        double pos = rskRowNum(r, 88);
        // The values 10, 20, 30 at 0, 1, 2 move to 2, 0, 1, so a load by position must give 20,
        // 30, 10 whatever the row order.
        if (std::memcmp(r, "SHUFFLED ", 9) == 0) rskRowSetNum(r, 88, pos == 0 ? 2 : pos - 1);   /* 2, 0, 1 */
        // Both rows now claim position 0, a duplicate that leaves position 1 empty.
        if (std::memcmp(r, "TWICE ", 6) == 0) rskRowSetNum(r, 88, 0);
        // With two parameters the valid positions are 0 and 1, so 2 lies just past the end.
        if (std::memcmp(r, "OUTSIDE ", 8) == 0 && pos == 1) rskRowSetNum(r, 88, 2);
    });
    RiskObjectHeader* wide = distortion("Wide", "f", 10, {});
    KindTable* t = rskedsOpenDS(env.store, 107, KT_WITH_CHILDREN);
    ASSERT_NE(t, nullptr);
    // Written directly rather than through write() so that the return code can be checked: the
    // two-digit type 10 is refused with 8 and the column is named in the log.
    EXPECT_EQ(rskedsWriteDS(t, wide), 8);
    rskedsCloseDS(t);
    EXPECT_TRUE(logged("DISTTYPE_CD"));

    std::vector<RiskObjectHeader*> cfs;
    for (const char* name : {"CASEI", "CASES", "CASEX"}) {
        RiskObjectHeader* o = object(kScenarioCf, 109, name);
        NameValue md = nv("M");
        ASSERT_EQ(rskscencfd(rs, &o->payload, &o->usn, nullptr, nullptr, &md, '1', 0, nullptr, name[4], nullptr), 0);
        // The fifth letter of the name doubles as the key case. Setting the field after the build
        // makes sure the writer sees that letter, X included, whatever the builder stored.
        static_cast<RiskScenarioCf*>(o->payload)->keyCase = name[4];
        cfs.push_back(o);
    }
    write(109, cfs);
    write(111, {object(kDriver, 111, "Empty")});
    KindTable* dt = rskedsOpenDS(env.store, 111, KT_READONLY);
    ASSERT_NE(dt, nullptr);
    ASSERT_EQ(rskedsReadDS(dt), 0);
    EXPECT_TRUE(std::isnan(rskRowNum(dt->row, 856))) << "LEVEL stays as reset";
    rskedsCloseDS(dt);
    // Even without a payload, the three child tables hold one row each, with D in the first
    // column.
    for (int32_t kind : {112, 113, 114}) EXPECT_EQ(column(kind, 0, 32), (std::vector<std::string>{"D"})) << kind;

    fresh();
    load(kScenarioCf);
    EXPECT_EQ(loaded<RiskScenarioCf>(kScenarioCf, "CASEI")->keyCase, 'I');
    EXPECT_EQ(loaded<RiskScenarioCf>(kScenarioCf, "CASES")->keyCase, 'S');
    EXPECT_EQ(loaded<RiskScenarioCf>(kScenarioCf, "CASEX")->keyCase, ' ');
    load(kDistortion);
    EXPECT_EQ(dump(loaded<RiskDistortion>(kDistortion, "SHUFFLED")), "f type=1 msr=1 reps=200.000000 parms=20.000000;"
                                                                     "30.000000;10.000000;")
        << "each value at its stored position";
    // Loads the two altered objects one at a time to see the code itself: a duplicate and an
    // out-of-range position both end in 8.
    for (const char* bad : {"TWICE", "OUTSIDE"}) {
        RiskObjectHeader* o = object(kDistortion, 107, bad);
        EXPECT_EQ(loadRow(107, o, loadFP_DISTMSR), 8) << bad;
    }
    EXPECT_TRUE(logged("JQX_DISTORTION_MEASURE_ITEM"));
}

}  // namespace
