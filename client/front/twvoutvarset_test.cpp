/*
** Tests of the output-variable sets on a state record of this process:
** OUTVARS statements parsed by the procedure grammar over a loader instance
** of the test's own; specials with and without mitigation rows, REPLACE
** and ADD, CUMULATIVE and PRESENTVALUE definitions, arrays expanded, the
** shared arrays of the two sets and their release, the refusals.
*/
#include <string>
#include <vector>

#include "client/front/twvoutvarset.h"
#include "client/front/twvpostparse.h"
#include "testlib/frontfixture.h"

namespace {

// The helpers read state->outVars, the actual set, and not the method-level one. They show what
// the latest build left there, so a test must call build before names, typeOf or cumulOf.
class OutVarSetTest : public FrontTest {
protected:
    // DF is registered as an environment variable only, so a present value can discount by it
    // without DF turning up in the expected name lists. The first test trims its environment back
    // to these three variables and two user output variables, so an addition here must also change
    // the limits there.
    void SetUp() override {
        FrontTest::SetUp();
        env.var("UV1", 1);
        env.var("UV2", 1);
        env.var("DF", 1);
        env.outVar(env.userOutVars, "UV1", 0x8000u);
        env.outVar(env.userOutVars, "UV2", 0x8000u);
    }
    /* Build the sets from "TAVREL TASK=<task>; OUTVARS <outvars>;"; the step's code, -1 when it went on. */
    int32_t build(const std::string& outvars, int32_t kind = TWV_TASK_PRICE) {
        const std::string task = kind == TWV_TASK_STRESS ? "STRESS" : kind == TWV_TASK_DISTRIBUTE ? "DISTRIBUTE"
                                                                                                  : "PRICE";
        // The kind goes onto the state as well as into the statement text, and the two have to
        // agree. A kind other than STRESS or DISTRIBUTE is written as PRICE.
        state->taskKind = kind;
        state->procStmt = parse("TASK=" + task + "; OUTVARS " + outvars + ";")[0];
        return step([&] { TwvMakeOutVars(state.get()); });
    }
    // Each name is built from its pointer and stored length, so a wrong length fails the
    // comparison just as a wrong text does. The order of the set is compared too.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        const TwvOutVarSet& s = state->outVars;
        for (int32_t i = 0; i < s.outVarCount; ++i) out.emplace_back(s.outVarStrings[i], s.outVarLengths[i]);
        return out;
    }
    // The result is 0 for a name that is not in the set, so expecting a nonzero word also proves
    // that the variable is there.
    uint32_t typeOf(const std::string& name) const {
        const TwvOutVarSet& s = state->outVars;
        for (int32_t i = 0; i < s.outVarCount; ++i)
            if (std::string(s.outVarStrings[i], s.outVarLengths[i]) == name) return s.outVarTypes[i];
        return 0;
    }
    // Null means either that the name is missing or that it has no definition; a test that
    // dereferences the result has to assert on it first.
    const TwvCumulDef* cumulOf(const std::string& name) const {
        const TwvOutVarSet& s = state->outVars;
        for (int32_t i = 0; i < s.outVarCount; ++i)
            if (std::string(s.outVarStrings[i], s.outVarLengths[i]) == name) return s.outVarCumul[i];
        return nullptr;
    }
};

using Names = std::vector<std::string>;

// Every row expects the build to go on, even where a name is refused; a refusal shows only in the
// name list and the notes.
TEST_F(OutVarSetTest, SpecialsNamedVariablesAndTheirRefusals) {
    struct Case {
        const char* what;
        std::string outvars;
        int32_t kind;
        int32_t mitRows;
        // Runs before the build and may add variables or methods to the environment; null leaves
        // the fixture's environment as it is.
        void (*setup)(FakeEnv&);
        Names names;
        // An empty list does not mean that the name was accepted: PL in DISTRIBUTE is left out of
        // the set and the row still expects no note.
        std::vector<int32_t> notes;
    } cases[] = {
        {"specials first", "", TWV_TASK_PRICE, 0, nullptr, {"VALUE", "_VALUE_", "UV1", "UV2"}, {}},
        {"mitigation rows add four specials", "", TWV_TASK_PRICE, 2, nullptr,
         {"VALUE", "_VALUE_", "COLLATERALVALUE", "_MITIGANT_ADJVAL_", "_ADJEXPOSURE_", "EXPOSURE", "UV1", "UV2"}, {}},
        {"_CASH_ when a method takes it", "", TWV_TASK_PRICE, 0,
         [](FakeEnv& e) { e.method("BONDPV", {"_cash_"}); }, {"VALUE", "_VALUE_", "_CASH_", "UV1", "UV2"}, {}},
        {"VALUE in REPLACE, unknown to the environment: no message", "REPLACE=(VALUE UV2)", TWV_TASK_PRICE, 0,
         nullptr, {"VALUE", "_VALUE_", "UV2", "UV1"}, {}},
        {"VALUE in REPLACE as a user output variable is refused", "REPLACE=(VALUE)", TWV_TASK_PRICE, 0,
         [](FakeEnv& e) { e.outVar(e.userOutVars, "VALUE", 0x8000u); }, {"VALUE", "_VALUE_", "UV1", "UV2"}, {}},
        {"EXPOSURE in ADD without mitigation rows", "ADD=(EXPOSURE)", TWV_TASK_PRICE, 0, nullptr,
         {"VALUE", "_VALUE_", "EXPOSURE", "UV1", "UV2"}, {}},
        {"EXPOSURE in ADD with mitigation rows is only its mitigation row", "ADD=(EXPOSURE)", TWV_TASK_PRICE, 1, nullptr,
         {"VALUE", "_VALUE_", "COLLATERALVALUE", "_MITIGANT_ADJVAL_", "_ADJEXPOSURE_", "EXPOSURE", "UV1", "UV2"}, {}},
        {"PL in ADD is refused in DISTRIBUTE", "ADD=(PL)", TWV_TASK_DISTRIBUTE, 0, nullptr,
         {"VALUE", "_VALUE_", "UV1", "UV2"}, {}},
        {"PL in ADD in PRICE", "ADD=(pl)", TWV_TASK_PRICE, 0, nullptr, {"VALUE", "_VALUE_", "PL", "UV1", "UV2"}, {}},
        {"an unknown name", "ADD=(NOSUCH)", TWV_TASK_PRICE, 0, nullptr, {"VALUE", "_VALUE_", "UV1", "UV2"}, {273}},
        {"variables of the market states are no output variables", "", TWV_TASK_PRICE, 0,
         [](FakeEnv& e) {
             // The kind argument is 2 here, against 1 for the fixture's own variables. That is
             // what makes the row expect note 2531 and a set without MKT1.
             e.var("MKT1", 2);
             e.outVar(e.userOutVars, "MKT1", 0x8000u);
         },
         {"VALUE", "_VALUE_", "UV1", "UV2"}, {2531}},
        {"a method-argument variable no method takes", "", TWV_TASK_PRICE, 0,
         [](FakeEnv& e) {
             // Both project variables carry the same word 0x4000. Only USEDV is an argument of a
             // method, so it stays and ARGV goes.
             e.outVar(e.projectOutVars, "ARGV", 0x4000u);
             e.outVar(e.projectOutVars, "USEDV", 0x4000u);
             e.method("M1", {"USEDV"});
         },
         {"VALUE", "_VALUE_", "USEDV", "UV1", "UV2"}, {}},
        {"trailing variables last", "", TWV_TASK_PRICE, 0,
         [](FakeEnv& e) { e.outVar(e.projectOutVars, "NETVAL", 0x18000u); },
         {"VALUE", "_VALUE_", "UV1", "UV2", "NETVAL"}, {}},
        {"STRESS appends HOLDINGADJUSTMENT", "", TWV_TASK_STRESS, 0, nullptr,
         {"VALUE", "_VALUE_", "UV1", "UV2", "HOLDINGADJUSTMENT"}, {}},
    };
    // The rows share one state and one environment, so whatever a row adds has to be undone at the
    // end of the loop body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEnv& e = env;
        if (c.setup != nullptr) c.setup(e);
        // The count must be set before the build, because it decides whether the four mitigation
        // specials enter the set.
        state->options.mitCount = c.mitRows;
        EXPECT_EQ(build(c.outvars, c.kind), -1);
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(notes(), c.notes);
        /* each test case starts from the fixture's environment */
        env.prcMethods.clear();
        while (env.userOutVars.size() > 2) env.userOutVars.pop_back();
        // Without this clean-up a later row would inherit names such as USEDV or MKT1. The
        // trimming loops drop entries from the back and so rely on the entries of SetUp standing
        // first.
        env.projectOutVars.clear();
        while (env.vars.size() > 3) env.vars.pop_back();
    }
    state->options.mitCount = 0;
    // The default kind brings the state back to PRICE after the STRESS row.
    EXPECT_EQ(build("ADD=(PL)"), -1);
    EXPECT_EQ(typeOf("PL"), 0x12148005u);
    EXPECT_EQ(typeOf("VALUE"), 0x0A008003u);
    // UV1 was registered with 0x8000 and comes back as 0x800A: the build keeps the given bit and
    // adds 0x000A.
    EXPECT_EQ(typeOf("UV1"), 0x800Au);
    // An earlier row had NETVAL as a trailing variable; this build has none, so the count must not
    // carry over.
    EXPECT_EQ(state->outVars.trailingCount, 0);
}

// The two kinds of definition fail differently: a bad CUMULATIVE is dropped with a note and the
// build goes on, while an incomplete PRESENTVALUE ends the step with 3000.
TEST_F(OutVarSetTest, CumulativeAndPresentValueDefinitions) {
    env.var("VALUE", 1);   /* so that a definition on VALUE is accepted */
    struct Case {
        const char* what;
        std::string outvars;
        Names names;
        std::vector<int32_t> notes;
        // The expected result of build: -1 when it went on, else the code it ended with. Names are
        // compared only for -1, as an ended build has no finished set to check.
        int32_t rc;
    } cases[] = {
        {"a CUMULATIVE on a user output variable follows it", "CUMULATIVE=(C1=UV1)",
         {"VALUE", "_VALUE_", "UV1", "C1", "UV2"}, {}, -1},
        {"a second CUMULATIVE on one source is dropped", "CUMULATIVE=(C1=UV1 C2=uv1)",
         {"VALUE", "_VALUE_", "UV1", "C1", "UV2"}, {2220}, -1},
        {"a repeated target is dropped", "CUMULATIVE=(C1=UV1 C1=UV2)", {"VALUE", "_VALUE_", "UV1", "C1", "UV2"},
         {2261}, -1},
        {"a source that is no environment variable", "CUMULATIVE=(C1=NOVAR)", {"VALUE", "_VALUE_", "UV1", "UV2"},
         {2219}, -1},
        {"PL cannot be accumulated", "ADD=(PL UV1 UV2) CUMULATIVE=(C1=PL)", {"VALUE", "_VALUE_", "PL", "UV1", "UV2"},
         {2223}, -1},
        {"a present value on VALUE adds no variable",
         "PRESENTVALUE=(P1=VALUE (NUM_HORIZONS=2 COMPOUNDING_TYPE=DISCRETE_RATE DISCOUNT_VAR=DF))",
         {"VALUE", "_VALUE_", "UV1", "UV2"}, {}, -1},
        {"a present value follows its source",
         "PRESENTVALUE=(P1=UV2 (NUM_HORIZONS=1 NUM_HORIZONS=4 COMPOUNDING_TYPE=DISCRETE_FACTOR DISCOUNT_VAR=DF))",
         {"VALUE", "_VALUE_", "UV1", "UV2", "P1"}, {}, -1},
        {"without NUM_HORIZONS", "PRESENTVALUE=(P1=UV2 (COMPOUNDING_TYPE=DISCRETE_RATE DISCOUNT_VAR=DF))", {}, {2263},
         3000},
        {"without COMPOUNDING_TYPE", "PRESENTVALUE=(P1=UV2 (NUM_HORIZONS=2 DISCOUNT_VAR=DF))", {}, {2264}, 3000},
        {"without DISCOUNT_VAR", "PRESENTVALUE=(P1=UV2 (NUM_HORIZONS=2 COMPOUNDING_TYPE=DISCRETE_RATE))", {}, {2262},
         3000},
        {"an unknown discount variable",
         "PRESENTVALUE=(P1=UV2 (NUM_HORIZONS=2 COMPOUNDING_TYPE=DISCRETE_RATE DISCOUNT_VAR=NOVAR))", {}, {2265}, 3000},
        {"REPLACE with ADD", "REPLACE=(UV1) ADD=(UV2)", {}, {271}, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build(c.outvars), c.rc);
        if (c.rc == -1) {
            EXPECT_EQ(names(), c.names);
        }
        // The notes are compared for ended builds as well, since they tell apart the rows that all
        // end with 3000.
        EXPECT_EQ(notes(), c.notes);
    }
    /* the present value keeps the last NUM_HORIZONS given and its options */
    const int32_t derived = state->derivedOutVarCount;
    EXPECT_EQ(build("PRESENTVALUE=(P1=UV2 (NUM_HORIZONS=1 NUM_HORIZONS=4 COMPOUNDING_TYPE=DISCRETE_FACTOR "
                    "DISCOUNT_VAR=DF), P2=UV1 (NUM_HORIZONS=3 COMPOUNDING_TYPE=CONTINUOUS_RATE OPTIMIZE=ZERO "
                    "DISCOUNT_VAR=DF))"),
              -1);
    const TwvCumulDef* p1 = cumulOf("P1");
    const TwvCumulDef* p2 = cumulOf("P2");
    // These must be assertions and not expectations, because the lines below dereference both
    // pointers.
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p1->kind, TWV_CUMUL_PRESENTVALUE);
    EXPECT_EQ(p1->numHorizons, 4);
    EXPECT_EQ(p1->compounding, 3);
    // P1 gives no OPTIMIZE option and gets 2, while OPTIMIZE=ZERO on P2 gives 1.
    EXPECT_EQ(p1->optimize, 2);
    EXPECT_STREQ(p1->source, "UV2");
    EXPECT_STREQ(p1->discount, "DF");
    EXPECT_EQ(p2->numHorizons, 3);
    EXPECT_EQ(p2->compounding, 1);
    EXPECT_EQ(p2->optimize, 1);
    /* a derived variable carries its source's type word and the derived bit */
    EXPECT_EQ(typeOf("P1"), 0x4000800Au);
    // The table rows above may already have raised the count, so the test checks the growth since
    // the saved value: one each for P1 and P2.
    EXPECT_EQ(state->derivedOutVarCount, derived + 2);
}

TEST_F(OutVarSetTest, ArraysExpandIntoElementsAndPlainSetsShareTheirArrays) {
    env.var("RATES", 1);
    // RATES has no element labels, so its elements are numbered from 1 as RATES_1 to RATES_3.
    // CURVE has labels, and its elements take them in upper case.
    env.array("RATES", 3);
    env.outVar(env.userOutVars, "RATES", 0x8000u);
    env.var("CURVE", 1);
    env.array("CURVE", 2, {"Curve3M", "Curve1Y"});
    env.outVar(env.userOutVars, "CURVE", 0x8000u);
    EXPECT_EQ(build(""), -1);
    EXPECT_EQ(names(), (Names{"VALUE", "_VALUE_", "UV1", "UV2", "RATES_1", "RATES_2", "RATES_3", "CURVE3M",
                              "CURVE1Y"}));
    // This would also hold with both names missing, as typeOf then gives 0 twice; the next line
    // rules that out.
    EXPECT_EQ(typeOf("RATES_2"), typeOf("RATES_1"));
    EXPECT_EQ(typeOf("RATES_1"), 0x800Au);
    // The expanded set is longer than the method-level one, so it needs arrays of its own.
    EXPECT_EQ(state->outVars.borrowsArrays, 0);
    ASSERT_NE(state->methodOutVars.isArray, nullptr);
    // The method-level set keeps RATES as one entry. VALUE, _VALUE_, UV1 and UV2 take the indexes
    // 0 to 3, which puts RATES at 4.
    EXPECT_EQ(state->methodOutVars.isArray[4], 1);
    /* the names offered to the interactive client: the plain ones, then the arrays of the method-level set */
    int32_t count = 0;
    char** offered = nullptr;
    ASSERT_EQ(getValidUIOutvars(state.get(), &count, &offered), 0);
    std::vector<std::string> got;
    // A std::string must not be built from a null pointer, so a missing entry shows up as a
    // readable mismatch.
    for (int32_t i = 0; i < count; ++i) got.emplace_back(offered[i] != nullptr ? offered[i] : "<null>");
    EXPECT_EQ(got, (Names{"VALUE", "UV1", "UV2", "RATES_1", "RATES_2", "RATES_3", "CURVE3M", "CURVE1Y", "RATES",
                          "CURVE"}));

    /* no arrays outside STRESS: the actual set borrows the method-level arrays; freeing both frees them once */
    env.arrays.clear();
    // RATES and CURVE are still output variables, but with no array behind them they now count as
    // plain names.
    EXPECT_EQ(build(""), -1);
    EXPECT_EQ(state->outVars.borrowsArrays, 1);
    EXPECT_EQ(state->outVars.outVarStrings, state->methodOutVars.outVarStrings);
    // The borrowing set is released first, while the method-level set still owns the arrays; the
    // second call then frees them.
    TwvFreeOutVars(&state->outVars);
    TwvFreeOutVars(&state->methodOutVars);
    EXPECT_EQ(state->outVars.outVarStrings, nullptr);
    EXPECT_EQ(state->methodOutVars.outVarStrings, nullptr);
    // A build has to work again from two cleared sets. ADD also moves UV2 ahead of UV1.
    EXPECT_EQ(build("ADD=(UV2)"), -1);
    EXPECT_EQ(names(), (Names{"VALUE", "_VALUE_", "UV2", "UV1", "RATES", "CURVE"}));
}

TEST_F(OutVarSetTest, TheInteractiveListHidesTheCopiesAndKeepsValueBesideAdjustedNegativeExposure) {
    env.outVar(env.userOutVars, "_ADJNEGEXP_", 0x8000u);
    // One row is enough to bring in the mitigation specials. The test framework makes a new
    // fixture for each test, so the count needs no reset.
    state->options.mitCount = 1;
    EXPECT_EQ(build(""), -1);
    int32_t count = 0;
    char** offered = nullptr;
    ASSERT_EQ(getValidUIOutvars(state.get(), &count, &offered), 0);
    std::vector<std::string> got;
    for (int32_t i = 0; i < count; ++i) got.emplace_back(offered[i] != nullptr ? offered[i] : "<null>");
    /* _VALUE_, COLLATERALVALUE and _MITIGANT_ADJVAL_ left out, _ADJEXPOSURE_ shown as EXPOSURE, VALUE kept */
    EXPECT_EQ(got, (Names{"VALUE", "EXPOSURE", "UV1", "UV2", "_ADJNEGEXP_"}));
    EXPECT_EQ(state->outVars.negExposureIndex, -1);
    // A null count pointer is refused with -1.
    EXPECT_EQ(getValidUIOutvars(state.get(), nullptr, &offered), -1);
}

TEST_F(OutVarSetTest, SpecialSymbolsNeedTheirExactLength) {
    struct Case {
        const char* name;
        int32_t len;
        // The length decides how much of the text counts: PL with length 1 is only P and fails,
        // and VALUES fails although it begins with a special name. Case does not matter.
        int32_t want;
    } cases[] = {{"value", 5, 1}, {"VALUES", 6, 0}, {"_CASH_", 6, 1}, {"PL", 1, 0}, {"holdingadjustment", 17, 1}};
    for (const Case& c : cases) EXPECT_EQ(TwvIsSpecialSymbol(c.name, c.len), c.want) << c.name;
}

}  // namespace
