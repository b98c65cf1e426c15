/*
** The risk-factor lists through a served session: the market state's risk
** factors and those only the environment knows, volatilities, arrays,
** groups and drivers, read from a small loader of the test's own.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/front/twvenv.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "twvguirf.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

constexpr int32_t kSlotVars = 59, kSlotVolList = 64;

bool sameName(const char* a, const char* b, int32_t n) {
    while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\0')) --n;
    return twvSameNameFold(a, static_cast<int32_t>(std::strlen(a)), b, n);
}

/* The environment: variables in list order, volatilities, risk-factor arrays and drivers. */
struct RfLoader {
    void* slots[256] = {};
    std::deque<RfVarSpec> vars;
    std::deque<twvrec::DynVolEntry> vols;
    std::deque<ArraySpec> arrays;
    std::deque<std::vector<twvrec::ArrayElement>> elements;
    std::deque<twvrec::DriverSpec> drivers;
    std::deque<std::string> texts;
    static inline RfLoader* self = nullptr;

    RfLoader() {
        self = this;
        slots[SEFRANE_FIND_VAR] = reinterpret_cast<void*>(+[](void**, const char* n, int32_t len) -> RfVarSpec* {
            for (RfVarSpec& v : self->vars)
                if (sameName(v.name, n, len)) return &v;
            return nullptr;
        });
        slots[SEFRANE_FIND_ARRAY] = reinterpret_cast<void*>(+[](void**, const char* n, int32_t len) -> ArraySpec* {
            for (ArraySpec& a : self->arrays)
                if (sameName(a.name, n, len)) return &a;
            return nullptr;
        });
        slots[kSlotVars] = reinterpret_cast<void*>(+[](void**, RfVarSpec** out) -> int32_t {
            *out = self->vars.empty() ? nullptr : &self->vars.front();
            return 0;
        });
        slots[kSlotVolList] = reinterpret_cast<void*>(+[](void**, int32_t* count) -> twvrec::DynVolEntry* {
            *count = static_cast<int32_t>(self->vols.size());
            return self->vols.empty() ? nullptr : &self->vols.front();
        });
        slots[SCEN_SLOT_RF_ARRAYS] = reinterpret_cast<void*>(+[](void**, ArraySpec** out, int32_t* count) -> int32_t {
            *out = self->arrays.empty() ? nullptr : &self->arrays.front();
            *count = static_cast<int32_t>(self->arrays.size());
            return 0;
        });
        slots[SCEN_SLOT_DRIVERS] = reinterpret_cast<void*>(+[](void**, twvrec::DriverSpec** out) -> int32_t {
            *out = self->drivers.empty() ? nullptr : &self->drivers.front();
            return self->drivers.empty() ? 1 : 0;
        });
    }
    ~RfLoader() { self = nullptr; }

    /* A risk factor (type code 2), appended to the variable list. */
    RfVarSpec& var(const std::string& name, int32_t typeCode = 2, int32_t valueType = 1) {
        RfVarSpec& v = vars.emplace_back();
        std::memset(&v, 0, sizeof v);
        std::strncpy(v.name, name.c_str(), 32);
        v.typeCode = typeCode;
        v.valueType = valueType;
        v.measurementLevel = 1;
        v.maturity = v.maturity2 = twvQueryMissing();
        if (vars.size() > 1) vars[vars.size() - 2].next = &v;
        return v;
    }
    const char* text(const std::string& t) { return texts.emplace_back(t).c_str(); }
    void vol(const std::string& rf, const std::string& volName) {
        twvrec::DynVolEntry& e = vols.emplace_back();
        std::memset(&e, 0, sizeof e);
        std::strncpy(e.baseName, rf.c_str(), 32);
        std::strncpy(e.volName, volName.c_str(), 32);
        if (vols.size() > 1) vols[vols.size() - 2].next = &e;
    }
    ArraySpec& array(const std::string& name, const std::vector<std::string>& names, const std::string& group = "") {
        std::vector<twvrec::ArrayElement>& e = elements.emplace_back();
        for (const std::string& n : names) {
            twvrec::ArrayElement x{};
            std::strncpy(x.name, n.c_str(), 39);
            e.push_back(x);
        }
        ArraySpec& a = arrays.emplace_back();
        std::memset(&a, 0, sizeof a);
        std::strncpy(a.name, name.c_str(), 35);
        a.elementCount = static_cast<int32_t>(e.size());
        a.elements = e.empty() ? nullptr : e.data();
        if (!group.empty()) a.group = const_cast<char*>(text(group));
        if (arrays.size() > 1) arrays[arrays.size() - 2].nextRf = &a;
        return a;
    }
    twvrec::DriverSpec& driver(const std::string& name, const std::vector<std::string>& rfs,
                               const std::vector<std::string>& uses = {}, const std::vector<std::string>& ivs = {}) {
        twvrec::DriverSpec& d = drivers.emplace_back();
        std::memset(&d, 0, sizeof d);
        std::strncpy(d.name, name.c_str(), 35);
        auto names = [&](const std::vector<std::string>& in, int32_t& count, char(*&out)[33]) {
            std::string& block = texts.emplace_back(in.size() * 33 + 1, '\0');
            for (size_t i = 0; i < in.size(); ++i) std::memcpy(&block[i * 33], in[i].data(), in[i].size());
            count = static_cast<int32_t>(in.size());
            out = reinterpret_cast<char(*)[33]>(block.data());
        };
        names(rfs, d.rfCount, d.rfNames);
        names(uses, d.driverCount, d.driverNames);
        std::string& block = texts.emplace_back(sizeof(twvrec::DriverEntry) * (ivs.size() + 1), '\0');
        d.entries = reinterpret_cast<twvrec::DriverEntry*>(block.data());
        for (size_t i = 0; i < ivs.size(); ++i) std::strncpy(d.entries[i].ivName, ivs[i].c_str(), 39);
        d.ivCount = static_cast<int32_t>(ivs.size());
        if (drivers.size() > 1) drivers[drivers.size() - 2].next = &d;
        return d;
    }
};

/* A risk-factor entry as the GUI reads it. */
struct Entry {
    std::string name, label, role, group;
    double maturity, given;
    std::string unit; /* only with a given maturity */
    int32_t level;
    double base;
    std::string cur, from;
};

GuiBytes& entry(GuiBytes& b, const Entry& e) {
    b.text(e.name).text(e.label).text(e.role).text(e.group).f64(e.maturity).f64(e.given);
    if (!std::isnan(e.given)) b.text(e.unit);
    return b.i32(e.level).f64(e.base).text(e.cur).text(e.from);
}

class GuiRiskFactors : public GuiSession {
  protected:
    RfLoader env;
    std::vector<NameInfo> table;
    std::vector<double> base;
    const double miss = twvQueryMissing();

    void SetUp() override {
        GuiSession::SetUp();
        state->riskEnv = env.slots;
    }
    void TearDown() override {
        state->gridClient.market.vars = nullptr;
        state->options.marketVarCount = 0;
        state->cubeDesc.baseCase = nullptr;
        state->cubeDesc.baseCaseCount = 0;
        GuiSession::TearDown();
    }
    /* The market-variable table: the two fixed entries, then names, one double each. */
    void market(const std::vector<std::string>& names) {
        table.assign(names.size() + 2, NameInfo{});
        std::strcpy(table[0].name, "SimulationReplication");
        std::strcpy(table[1].name, "_date_");
        for (size_t i = 0; i < names.size(); ++i) std::memcpy(table[i + 2].name, names[i].data(), names[i].size());
        for (size_t i = 0; i < table.size(); ++i) table[i].attr[1] = static_cast<int32_t>(8 * i);
        state->gridClient.market.vars = table.data();
        state->options.marketVarCount = static_cast<int32_t>(table.size());
    }
    std::string ask(const GuiBytes& request) { return serve(request.s + GuiBytes().command("GOODBYE").s); }
};

/*
** A cube whose market state holds only the replication and the date: no
** entry, and for selector 1 the environment's risk factors of type code 2
** or 4 that are no array, matrix or date variable; a selector other than 1
** stops after the count. The records' flag bytes stay as they were.
*/
TEST_F(GuiRiskFactors, AnEmptyMarketStateListsTheEnvironmentsRiskFactorsForTheFullSelector) {
    market({});
    env.var("IR_1Y").flags = 0x80;
    env.var("_date_");
    env.var("FX_SPOT", 4);
    env.var("CURVE", 2, 60);
    env.var("PRICE", 1);
    env.var("_#_", 4);
    env.var("VOLA", 2, 223);
    const Entry d{"", "", "UNKNOWN", "", miss, miss, "", 1, miss, "   ", "   "};
    GuiBytes want;
    want.i16(0).i32(0).i32(2);
    Entry e = d;
    e.name = "IR_1Y";
    entry(want, e);
    e.name = "FX_SPOT";
    entry(want, e);
    want.i16(0).i32(0);
    EXPECT_EQ(ask(GuiBytes().command("RISKFACTORLIST").i32(1).command("RISKFACTORLIST").i32(0)), greeted(want));
    EXPECT_EQ(env.vars[0].flags, 0x80);
    for (size_t i = 1; i < env.vars.size(); ++i) EXPECT_EQ(env.vars[i].flags, 0) << i;
    const GuiConnection* g = twvGui(state.get());
    ASSERT_EQ(g->offStateCount, 2);
    EXPECT_EQ(g->offState[0], &env.vars[0]);
    EXPECT_EQ(g->offState[1], &env.vars[2]);
}

/*
** A known risk factor goes with its record's fields and the base case at
** its value index; one the environment does not know gets the default
** entry; a risk factor on the market state (whatever the case of its name)
** is not listed again among those off it.
*/
TEST_F(GuiRiskFactors, EachMarketRiskFactorGoesWithItsRecordOrTheDefaultEntry) {
    market({"ir_1y", "GHOST"});
    base = {1, 45000, 0.031, 7.5};
    state->cubeDesc.baseCase = base.data();
    state->cubeDesc.baseCaseCount = 4;
    RfVarSpec& ir = env.var("IR_1Y");
    ir.label = const_cast<char*>(env.text("One year rate"));
    ir.labelLen = 13;
    ir.roleCode = 421;
    ir.group = const_cast<char*>(env.text("RATES"));
    ir.maturity = 1.0;
    ir.maturity2 = 12.0;
    ir.maturityCode = 3;
    ir.measurementLevel = 2;
    std::memcpy(ir.currency, "EUR", 3);
    RfVarSpec& fx = env.var("FX");
    fx.roleCode = 341;
    fx.maturity2 = 2.0;
    fx.maturityCode = 9;
    std::memcpy(fx.fromCurrency, "USD", 3);
    GuiBytes want;
    want.i16(0).i32(2);
    entry(want, {"ir_1y", "One year rate", "IR", "RATES", 1.0, 12.0, "MONTH", 2, 0.031, "EUR", "   "});
    entry(want, {"GHOST", "", "UNKNOWN", "_UNKNOWN_", miss, miss, "", 1, 7.5, "   ", "   "});
    want.i32(1);
    entry(want, {"FX", "", "FX", "", miss, 2.0, "UNDEF", 1, miss, "   ", "USD"});
    EXPECT_EQ(ask(GuiBytes().command("RISKFACTORLIST").i32(1)), greeted(want));
}

TEST_F(GuiRiskFactors, RoleCodesMapToTheirTexts) {
    const std::pair<int32_t, const char*> cases[] = {
        {301, "VAR"},        {321, "IR"},         {411, "IR"},         {434, "IR"},
        {435, "UNKNOWN"},    {341, "FX"},         {361, "SURFACE"},    {362, "IRSURFACE"},
        {363, "FXSURFACE"},  {441, "FX_SPOT"},    {451, "FX_FORWARD"}, {501, "VOLATILITY"},
        {511, "VOLATILITY"}, {551, "VOLATILITY"}, {552, "UNKNOWN"},    {0, "UNKNOWN"}};
    for (const auto& [code, text] : cases) EXPECT_STREQ(GetRfRole(code), text) << code;
}

/* Volatility pairs only where both the volatility and its risk factor are market variables of the cube. */
TEST_F(GuiRiskFactors, TheVolatilityListSkipsVolatilitiesOffTheMarketState) {
    market({"IR_1Y", "VOL_IR", "FX", "VOL_X"});
    for (const char* n : {"IR_1Y", "VOL_IR", "FX", "VOL_X", "VOL_FX", "EQ"}) env.var(n);
    env.vol("IR_1Y", "VOL_IR");
    env.vol("FX", "VOL_FX"); /* the volatility is no market variable */
    env.vol("EQ", "VOL_X");  /* nor is the risk factor */
    env.vol("fx", "vol_x");
    GuiBytes want;
    want.i16(0).i32(2).text("VOL_IR").text("IR_1Y").text("vol_x").text("fx");
    EXPECT_EQ(ask(GuiBytes().command("RFVOLLIST")), greeted(want));
}

/*
** Arrays with their label (of the variable of the array's name), type,
** a blank description, currencies and elements; the first-element flag
** (1: the element is no variable) only when there are elements.
*/
TEST_F(GuiRiskFactors, ArraysSendTheFirstElementFlagOnlyWithElements) {
    RfVarSpec& label = env.var("CURVE");
    label.label = const_cast<char*>(env.text("Zero curve"));
    label.labelLen = 10;
    env.var("Z1");
    ArraySpec& a = env.array("CURVE", {"Z1", "Z2"});
    a.roleCode = 321;
    std::memcpy(a.currency, "EUR", 3);
    env.array("EMPTY", {}).roleCode = 999;
    env.array("NEW", {"N1"}).roleCode = 363;
    GuiBytes want;
    want.i16(0).i32(3);
    want.text("CURVE")
        .text("Zero curve")
        .text("IR")
        .text(" ")
        .text("EUR")
        .text("   ")
        .i32(2)
        .i32(0)
        .text("Z1")
        .text("Z2");
    want.text("EMPTY").text("").text("UNKNOWN").text(" ").text("   ").text("   ").i32(0);
    want.text("NEW").text("").text("FXSURFACE").text(" ").text("   ").text("   ").i32(1).i32(1).text("N1");
    EXPECT_EQ(ask(GuiBytes().command("ARRAYS")), greeted(want));
}

/* Groups come from the scenario tables, built on first use: risk factors, then arrays, per group. */
TEST_F(GuiRiskFactors, GroupsListTheirRiskFactorsAndArrays) {
    market({"IR_1Y", "IR_2Y", "FX"});
    env.var("IR_1Y").group = const_cast<char*>(env.text("RATES"));
    env.var("IR_2Y").group = const_cast<char*>(env.text("RATES"));
    env.var("FX").group = const_cast<char*>(env.text("FOREX"));
    env.array("CURVE", {"IR_1Y", "IR_2Y"}, "RATES");
    GuiBytes want;
    /* members most recent first, as the tables keep them */
    want.i16(0).i32(2);
    want.text("RATES").i32(2).text("IR_2Y").text("IR_1Y").i32(1).text("CURVE");
    want.text("FOREX").i32(1).text("FX").i32(0);
    /* a second request finds the tables built and the same groups */
    GuiBytes twice;
    twice.s = want.s + want.s;
    EXPECT_EQ(ask(GuiBytes().command("GROUPS").command("GROUPS")), greeted(twice));
}

/*
** Drivers without member drivers go first; a driver's names are its own
** and those its instrument variables expand to, each once whatever its
** case, at the place it came first; arrays among them are sent apart.
*/
TEST_F(GuiRiskFactors, DriversWithoutMemberDriversComeFirstAndEachNameOnce) {
    market({"IR_1Y", "FX"});
    env.var("IR_1Y");
    env.var("FX");
    env.array("CURVE", {"IR_1Y"});
    env.driver("ALL", {"FX"}, {"RATES"});
    twvrec::DriverSpec& rates = env.driver("RATES", {"IR_1Y", "curve", "ir_1y"}, {}, {"NOTIONAL"});
    rates.label = const_cast<char*>(env.text("Rate risk"));
    rates.labelLen = 9;
    /* the grid's expansion of the instrument variable NOTIONAL */
    ScenarioState* ss = TwvScenState(state.get());
    ss->ivIndex = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(4), 0, state->options.nameEncoding);
    static char ivName[33] = "NOTIONAL";
    ASSERT_EQ(qovrsk_hashinsert2(ss->ivIndex, reinterpret_cast<void*>(intptr_t{1}), ivName, nullptr), 0);
    std::string block(4 * 33, '\0');
    std::memcpy(&block[0], "Ir_1y", 5);
    std::memcpy(&block[33], "FX", 2);
    std::memcpy(&block[66], "CURVE", 5);
    char* expansion = block.data();
    int32_t expansionCount = 3;
    ss->ivCount = 1;
    ss->expansions = &expansion;
    ss->expansionCounts = &expansionCount;
    GuiBytes want;
    want.i16(0).i32(2);
    want.text("RATES").text("Rate risk").i32(2).text("IR_1Y").text("FX").i32(1).text("curve").i32(0);
    want.text("ALL").text("").i32(1).text("FX").i32(0).i32(1).text("RATES");
    EXPECT_EQ(ask(GuiBytes().command("DRIVERS")), greeted(want));
    ss->expansions = nullptr;
    ss->expansionCounts = nullptr;
    ss->ivCount = 0;
    qovrsk_hashdelete(ss->ivIndex);
    ss->ivIndex = nullptr;
}

bool logged(const std::string& text) {
    for (const qovt::LogLine& l : qovt::logLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

/*
** The replay reads and writes nothing: the lists go to the log, the full
** risk-factor list with the entry's lines (a maturity unit only with a
** given maturity, a base value only with a base case); ARRAYS is not
** replayed.
*/
TEST_F(GuiRiskFactors, TheReplayTracesTheListsToTheLog) {
    market({"IR_1Y"});
    RfVarSpec& ir = env.var("IR_1Y");
    ir.roleCode = 321;
    ir.maturity2 = 1.0;
    ir.maturityCode = 4;
    env.var("EQ");
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    qovt::clearHostRecords();
    EXPECT_EQ(processRiskFactors(state.get(), nullptr), 0);
    EXPECT_EQ(processRfVolList(state.get(), nullptr), 0);
    EXPECT_EQ(processRFGroups(state.get(), nullptr), 0);
    EXPECT_EQ(processRFDrivers(state.get(), nullptr), 0);
    EXPECT_EQ(processRFArrays(state.get(), nullptr), 0);
    for (const char* line :
         {"processRiskFactors: All RiskFactors", "processRiskFactors: Number of RiskFactors:1",
          "processRiskFactors:IR_1Y", "     : Role:IR", "     : Maturity Unit:YEAR", "     : MLevel:1",
          "processRiskFactors: Number of RiskFactors Not on Market State:1", "processRiskFactors:EQ",
          "processRfVolList: [nVars: 0]", "processRFGroups: Number of groups: 0", "No drivers to process."})
        EXPECT_TRUE(logged(line)) << line;
    EXPECT_FALSE(logged("Basecase"));
    EXPECT_FALSE(logged("Label:"));
    EXPECT_EQ(twvGui(state.get())->offStateCount, 1);
}

/*
** A name traced from a blank-padded field is its text alone: the replay's
** line ends where the name does, not at the end of the field.
*/
TEST_F(GuiRiskFactors, TheReplayTracesABlankPaddedNameAsItsTextAlone) {
    market({"IR_1Y"});
    std::memset(table[2].name, ' ', sizeof table[2].name);
    std::memcpy(table[2].name, "IR_1Y", 5);
    env.var("IR_1Y");
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    qovt::clearHostRecords();
    EXPECT_EQ(processRiskFactors(state.get(), nullptr), 0);
    bool found = false;
    for (const qovt::LogLine& l : qovt::logLines()) {
        if (l.text.rfind("processRiskFactors:IR_1Y", 0) != 0) continue;
        found = true;
        EXPECT_EQ(l.text, "processRiskFactors:IR_1Y");
    }
    EXPECT_TRUE(found);
}

/* Without drivers, arrays, volatilities or a loader at all, each list is a count of 0. */
TEST_F(GuiRiskFactors, MissingEnvironmentDataAnswersEmptyLists) {
    state->riskEnv = nullptr;
    GuiBytes want;
    for (int32_t i = 0; i < 3; ++i) want.i16(0).i32(0);
    EXPECT_EQ(ask(GuiBytes().command("DRIVERS").command("ARRAYS").command("RFVOLLIST")), greeted(want));
}

}  // namespace
