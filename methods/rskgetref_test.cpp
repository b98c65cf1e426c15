/*
** Tests of reference variables end to end on the method compiler: their
** symbols after registration, resolution per instrument through the rezu
** and the copy per state on four slots side by side, the key forms, the
** counted messages, the shape checks and the once-only casts.
*/
#include <cmath>
#include <set>
#include <thread>

#include "rskprogram_test.h"

namespace rskt {
namespace {

// One reference of type DISCOUNT keyed by the variable CURRENCY; cast index -1 goes with an empty
// suffix and means no cast. In the tests, the value of CURRENCY at resolution picks the target, so
// EUR leads to IR_EUR.
const std::vector<qovt::RefVarDesc> kDiscount = {{"DISCOUNT.CURRENCY", -1, ""}};

// The names cover the forms registration produces: the market array 10Y starts with a digit and so
// appears as _#rfa_10Y, and a cast symbol is that name plus its suffix. Casts are made per
// variable, not for the whole list: BARE gets DIM but neither MAT nor SVOL.
TEST_F(ProgramBuild, RegistrationMakesTheSymbolsAProgramSees) {
    ASSERT_EQ(build(kDiscount), 0) << lines().size();
    for (const char* n : {"_#rfa_10Y", "_#rfa_10Y.MAT", "_#rfa_10Y.SVOL", "_#rfa_10Y.DIM", "BARE", "BARE.DIM", "IR1",
                          "IR1.LAGS", "IR1.LGRID", "MCSimulationRep", "_MaxMCSimRep_", "SimulationTime",
                          "SimulationHorizon", "NumHorizons", "StateNumber", "SimulationCase", "SimulationReplication",
                          "BaseCase", "_BASELINE_", "BASEDATE", "_date_", "_ScenarioName_", "_Project_Abort_",
                          "DISCOUNT.CURRENCY", "_CASHFLOW_.MATDATE", "_CASHFLOW_.NUM"})
        EXPECT_NE(sym(n), nullptr) << n;
    for (const char* n : {"BARE.MAT", "BARE.SVOL"}) EXPECT_EQ(sym(n), nullptr) << n;
    EXPECT_EQ(api->symbolShape(sym("DISCOUNT.CURRENCY")), 'v') << "type code 1: a scalar";
    EXPECT_EQ(api->symbolShape(sym("_#rfa_10Y")), 'a');
    EXPECT_EQ(api->symbolShape(sym("BARE")), 'm');
    EXPECT_EQ(api->symbolType(sym("_ScenarioName_")), 'c');
    EXPECT_EQ(api->charValue(sym("_ScenarioName_"), exec(0))->capacity, 32);
    // The instrument id entry is left out of the check, so this test says nothing about it.
    for (int32_t f = 0; f < CMPE_SV_COUNT; ++f)
        if (f != CMPE_SV_INSTID) {
            EXPECT_NE(x->sysVars[f], nullptr) << f;
        }
    // Element indexes start at 0, so 3 is the last of the four lags and 4 must give null rather
    // than an address past the array.
    EXPECT_NE(api->arrayElement(sym("IR1.LAGS"), exec(0), 3), nullptr);
    EXPECT_EQ(api->arrayElement(sym("IR1.LAGS"), exec(0), 4), nullptr) << "four elements";
    // The binding splits the name at its first dot: DISCOUNT becomes the type name and CURRENCY
    // the first key. With no further part, the second key stays null.
    auto* b = static_cast<RefVarBinding*>(p->refList->binding);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->typeName, "DISCOUNT");
    EXPECT_EQ(b->key1, sym("CURRENCY"));
    EXPECT_EQ(b->key2, nullptr);
    CfLegEntry* leg = priv()->cfLegEntries;
    ASSERT_NE(leg, nullptr);
    // The leg name is compared by its stored length, so the check does not depend on a terminator
    // after it.
    EXPECT_EQ(std::string(leg->legName, static_cast<size_t>(leg->nameLen)), "MATURITY");
    EXPECT_EQ(leg->dateSymbol, sym("_CASHFLOW_.MATDATE"));
    EXPECT_EQ(leg->amountSymbol, sym("_CASHFLOW_.MATAMT"));
    EXPECT_EQ(leg->countSymbol, sym("_CASHFLOW_.NUM"));
    EXPECT_EQ(leg->next, nullptr);
}

/*
** What registration defines by its flags and the executor kind: the
** reference families of the flag table (post-load only without pricing),
** no arrays, lags, legs or references for the roll-up kind, the input
** methods' references for the input kind; the system variables always.
*/
TEST_F(ProgramBuild, FlagsAndKindsChooseTheSymbolFamilies) {
    storeEdit = [](StoreNode& root) {
        qovt::MethodDesc pv = meth("PV1", 9);
        pv.refs = {{"CURVE.CURRENCY", -1, ""}};
        addMethods(root, MethodMember::PV, {pv}, 131);
        qovt::MethodDesc pl = meth("PL_BOND", 16);
        pl.refs = {{"RiskFactor.CURRENCY", -1, ""}};
        addMethods(root, MethodMember::POSTLOAD, {pl}, 131);
        qovt::MethodDesc in = meth("IN1", 2);
        in.refs = {{"DISCOUNT.n", -1, ""}};
        addMethods(root, MethodMember::INPUT, {in}, 131);
    };
    // Static storage keeps this node alive for as long as the project's list points to it, even
    // after the test body has returned.
    static MethodName input{"IN1", nullptr};
    beforeRegistration = [&] { priv()->currentProject->listHead[RSK_PL_INPUT] = &input; };   /* the project's */
    registerOnly = true;
    const char* const kPricing = "DISCOUNT.CURRENCY";
    const char* const kPv = "CURVE.CURRENCY";
    const char* const kPl = "RiskFactor.CURRENCY";
    const char* const kInput = "DISCOUNT.n";
    struct Case { int32_t flags, kind; std::vector<const char*> has, hasNot; };
    // The rows show what the flag bits bring in: 1 gives DISCOUNT.CURRENCY, 2 added to it gives
    // CURVE.CURRENCY, 4 without 1 gives RiskFactor.CURRENCY and 8 gives DISCOUNT.n. The kind can
    // override them: kind 9 drops the pricing reference despite flag 1, and kind 10 takes the
    // input reference with no flag at all.
    const Case cases[] = {
        {1, 4, {kPricing, "_#rfa_10Y", "IR1.LAGS", "_CASHFLOW_.MATDATE"}, {kPv, kPl, kInput}},
        {5, 4, {kPricing}, {kPl}},                           /* post-load only without pricing */
        {4, 6, {kPl}, {kPricing, kPv}},
        {3, 7, {kPv, kPricing}, {kPl, kInput}},
        {8, 4, {kInput}, {kPricing}},
        {1, 9, {}, {"_#rfa_10Y", "BARE", "IR1", "IR1.LAGS", "_CASHFLOW_.MATDATE", kPricing, kInput}},
        {0, 10, {kInput}, {"_#rfa_10Y", "IR1.LAGS", "_CASHFLOW_.MATDATE", kPricing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", kind " << c.kind);
        // A fresh fixture per row keeps symbols of the previous row from satisfying or spoiling
        // this one. The framework's own SetUp precedes the first TearDown and its own TearDown
        // follows the last SetUp, so the calls stay paired. The hooks set before the loop have to
        // survive this, while the kind is set again after it.
        TearDown();
        SetUp();
        kind = c.kind;
        ASSERT_EQ(build(kDiscount, kProgram, c.flags), 0);
        for (const char* n : c.has) EXPECT_NE(sym(n), nullptr) << n;
        for (const char* n : c.hasNot) EXPECT_EQ(sym(n), nullptr) << n;
        for (int32_t f = 0; f < CMPE_SV_COUNT; ++f)
            if (f != CMPE_SV_INSTTYPE && f != CMPE_SV_INSTID) {
                EXPECT_NE(x->sysVars[f], nullptr) << f;
            }
    }
}

/* A system variable the compiler will not define ends registration with 1; those after it are not defined. */
TEST_F(ProgramBuild, ASystemVariableTheCompilerRefusesEndsRegistrationThere) {
    registerOnly = true;
    declare = [&] {
        // SimulationTime already exists as an alias of a character scalar when registration
        // reaches it, which is what makes the compiler refuse the definition. The numbers 8 and 14
        // are the lengths of the two names.
        DvxSymbol* text = api->declareSymbol(x->compiler, "SOMETEXT", 8, 'c', 'v');
        DvxSymbol* time = api->declareSymbol(x->compiler, "SimulationTime", 14, 'c', 'v');
        return text != nullptr && time != nullptr && api->aliasSymbol(time, text) == QOV_OK;
    };
    EXPECT_EQ(build(kDiscount), 1u);
    // The entries are filled one by one as the symbols are defined. A failure midway therefore
    // leaves earlier entries set and later ones null, and this test fixes that order.
    EXPECT_NE(x->sysVars[CMPE_SV_MCSIMREP], nullptr) << "defined before it";
    EXPECT_EQ(x->sysVars[CMPE_SV_SIMTIME], nullptr);
    for (const char* n : {"SimulationHorizon", "NumHorizons", "StateNumber", "BaseCase", "_ScenarioName_"})
        EXPECT_EQ(sym(n), nullptr) << n;
}

/*
** Linking: the post-valuation references of a pricing program only with
** their switch (an array-shaped one gets its descriptor per slot); the
** stress scoring link stops at an input method it cannot find, before
** any counterparty symbol is looked up.
*/
TEST_F(ProgramBuild, LinkingTakesThePostValuationReferencesWithTheirSwitchAndStopsAtAMissingInput) {
    storeEdit = [](StoreNode& root) {
        qovt::MethodDesc pv = meth("PV1", 9);
        pv.refs = {{"CURVE.CURRENCY", -1, ""}};
        addMethods(root, MethodMember::PV, {pv}, 131);
    };
    for (int32_t on : {0, 1}) {
        TearDown();
        SetUp();
        // The switch is set after SetUp and before the build, because linking happens inside the
        // build. The symbol CURVE.CURRENCY exists in both rounds, since flags 3 register it; the
        // per-slot descriptor is what differs.
        pvSwitch = on;
        ASSERT_EQ(build(kDiscount, kProgram, 3), 0) << on;
        DvxSymbol* curve = sym("CURVE.CURRENCY");
        ASSERT_NE(curve, nullptr);
        for (int32_t s = 0; s < slots; ++s) EXPECT_EQ(api->slotLink(curve, exec(s)) != nullptr, on != 0) << s;
    }
    typedef QovStatus (*LinkSsFn)(void**, CmpExecutor*, DvxExec*);
    static MethodName missing{"NOSUCH", nullptr};
    Project* project = priv()->currentProject;
    project->listHead[RSK_PL_INPUT] = &missing;
    // The build may have filled these already. Clearing them means that a non-null entry
    // afterwards can only come from the link call under test.
    for (DvxSymbol*& c : x->cptySyms) c = nullptr;
    EXPECT_NE(slot<LinkSsFn>(RSKU_LINKSYMBOLSSS)(inst, x, exec(0)), 0);
    EXPECT_EQ(x->cptySyms[CMPE_CPTY_ID], nullptr) << "no counterparty symbol looked up";
    // With the input list empty the same call succeeds and fills the counterparty symbols, which
    // shows that the missing name alone stopped it before.
    project->listHead[RSK_PL_INPUT] = nullptr;
    EXPECT_EQ(slot<LinkSsFn>(RSKU_LINKSYMBOLSSS)(inst, x, exec(0)), 0);
    EXPECT_EQ(x->cptySyms[CMPE_CPTY_ID], sym("CptyId"));
    EXPECT_EQ(x->cptySyms[CMPE_CPTY_FROMINST], sym("_CPTYID_INST_"));
}

/*
** Reference forms: a ".LAGS" cast of a type of code 1 is an array block;
** a reference without dots takes its key from its type's automatic map;
** a lag array's first element is the variable's first lag when the
** program has that symbol, else the variable itself.
*/
TEST_F(ProgramBuild, LagsCastsAutomaticKeysAndTheFirstLagElementTakeTheirForms) {
    // A map entry reads as type, first key, second key, target. The target #AUTO does not name a
    // variable: it tells which key variable a bare reference of that type uses, so RiskFactor is
    // bound to CURRENCY.
    storeEdit = [](StoreNode& root) {
        setItem(root, L"REFMAPS", qovt::writeRefMaps({{"DISCOUNT", "EUR", "", "IR_EUR"},
                                                      {"RiskFactor", "CURRENCY", "", "#AUTO"}}));
    };
    const std::vector<qovt::RefVarDesc> refs = {
        {"DISCOUNT.CURRENCY", -1, ""}, {"DISCOUNT.CURRENCY.LAGS", 4, "LAGS"}, {"RiskFactor", -1, ""}};
    for (bool firstLag : {false, true}) {
        TearDown();
        SetUp();
        // The hook declares IR1_1 in the second round alone; in the first it returns true without
        // declaring anything.
        declare = [&] { return !firstLag || api->declareSymbol(x->compiler, "IR1_1", 5, 'n', 'v') != nullptr; };
        ASSERT_EQ(build(refs), 0) << firstLag;
        EXPECT_EQ(api->symbolShape(sym("DISCOUNT.CURRENCY")), 'v');
        EXPECT_EQ(api->symbolShape(sym("DISCOUNT.CURRENCY.LAGS")), 'm') << "the lags of a scalar type";
        // The list is searched by name, so the test does not rely on the order in which references
        // are stored.
        RefVarSpec* rf = p->refList;
        while (rf != nullptr && strcmp(rf->name, "RiskFactor") != 0) rf = rf->next;
        ASSERT_NE(rf, nullptr);
        EXPECT_EQ(static_cast<RefVarBinding*>(rf->binding)->key1, sym("CURRENCY")) << "the automatic map's key";
        double* first = api->arrayElement(sym("IR1.LAGS"), exec(0), 0);
        // Addresses are compared, not values: the array element shares the storage of the
        // variable, so a value written to IR1 or IR1_1 is seen through the array without a copy.
        EXPECT_EQ(first, api->numAddress(sym(firstLag ? "IR1_1" : "IR1"), exec(0))) << firstLag;
        // Element i stands for lag i + 1, so element 1 is IR1_2 whether or not IR1_1 exists.
        EXPECT_EQ(api->arrayElement(sym("IR1.LAGS"), exec(0), 1), api->numAddress(sym("IR1_2"), exec(0)));
    }
}

/* A reference resolved to a parameter matrix of 5 rows and 3 value columns counts its rows and its values. */
TEST_F(ProgramBuild, ShapeCastsOfAParameterMatrixCountItsRowsAndValues) {
    storeEdit = [](StoreNode& root) {
        setItem(root, L"REFMAPS", qovt::writeRefMaps({{"CURVE", "M53", "", "M53"}}));
    };
    beforeRegistration = [&] {
        struct Row { char name[8]; char type[8]; double v[3]; };
        Row rows[5] = {};
        for (int32_t i = 0; i < 5; ++i) {
            memset(rows[i].name, ' ', 16);
            rows[i].name[0] = static_cast<char>('a' + i);
            for (int32_t c = 0; c < 3; ++c) rows[i].v[c] = 10.0 * i + c;
        }
        // Each entry gives name, a 0 for text or 1 for a number, width and byte offset in Row. The
        // offsets must follow the struct: two 8-byte texts put A at 16, and the doubles after it
        // at 24 and 32.
        PmxColumnDesc cols[5] = {{"NAME", 0, 8, 0}, {"_TYPE_", 0, 8, 8}, {"A", 1, 8, 16}, {"B", 1, 8, 24},
                                 {"C", 1, 8, 32}};
        PmxColumnDesc* ptrs[5] = {&cols[0], &cols[1], &cols[2], &cols[3], &cols[4]};
        typedef QovStatus (*AddPmxFn)(void**, const char*, const uint8_t*, int32_t, PmxColumnDesc* const*, int32_t,
                                      const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
        ASSERT_EQ(rt<AddPmxFn>(QRI_ADDPMXTABLE)(runtime(), "M53", nullptr, 0, ptrs, 5,
                                                reinterpret_cast<const uint8_t*>(rows), 5, sizeof(Row), 8, 1, 0, 0, 1),
                  QOV_OK);
    };
    ASSERT_EQ(build({{"CURVE.CURRENCY.NROWS", 5, "NROWS"}, {"CURVE.CURRENCY.DIM", 1, "DIM"}}), 0);
    // The value M53 is the key in the map above and also the name of the matrix added before
    // registration, so resolution ends at the matrix and not at a variable.
    ASSERT_EQ(instrument(1, "M53"), 0);
    ASSERT_EQ(state(1, 0), 0);
    EXPECT_EQ(*num("CURVE.CURRENCY.NROWS", 1), 5.0);
    // DIM counts values, 5 rows times 3 numeric columns = 15; the two text columns NAME and _TYPE_
    // are not counted.
    EXPECT_EQ(*num("CURVE.CURRENCY.DIM", 1), 15.0);
}

// No instrument is resolved and no state is run here, so whatever the checks find was put there by
// the build alone, in each slot separately.
TEST_F(ProgramBuild, LinkingFillsTheValuesThatNeverChange) {
    ASSERT_EQ(build(kDiscount), 0);
    for (int32_t s = 0; s < slots; ++s) {
        int64_t n = 0;
        double* g = api->matrixValue(sym("IR1.LGRID"), exec(s), &n);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(n, 4);
        EXPECT_EQ(std::vector<double>(g, g + 4), (std::vector<double>{0, 0.25, 0.5, 1})) << s;
        EXPECT_EQ(*num("_#rfa_10Y.DIM", s), 2.0);
        EXPECT_EQ(*num("BARE.DIM", s), 3.0);
        double* mat = api->matrixValue(sym("_#rfa_10Y.MAT"), exec(s), &n);
        double* svol = api->matrixValue(sym("_#rfa_10Y.SVOL"), exec(s), &n);
        ASSERT_TRUE(mat != nullptr && svol != nullptr);
        EXPECT_EQ(mat[0], 7.5);
        EXPECT_EQ(svol[0], 0.2);
        // A missing value is a NaN, which is unequal to itself; an ordinary comparison with a NaN
        // constant would never succeed.
        EXPECT_TRUE(mat[1] != mat[1]) << "an element naming no variable keeps its value";
    }
}

TEST_F(ProgramBuild, FourSlotsResolvePerInstrumentAndCopyAtEveryState) {
    ASSERT_EQ(build(kDiscount), 0);
    std::vector<std::thread> threads;
    // Each thread writes its own element and the main thread reads after the joins, so the
    // counters need no lock. Failures are counted here and asserted later on the main thread.
    std::vector<int32_t> bad(static_cast<size_t>(slots), 0);
    for (int32_t s = 0; s < slots; ++s)
        threads.emplace_back([&, s] {
            if (instrument(s, "EUR") != 0) ++bad[static_cast<size_t>(s)];
            for (int32_t k = 0; k < 200; ++k) {
                // The expected value differs between slots at the same state: slot 2 at state 7
                // expects 207 and slot 3 expects 307. A value leaking from a neighbour at that
                // state would show up.
                double want = 100.0 * s + k;
                if (priced(s, want, 0.25 * k) != want) ++bad[static_cast<size_t>(s)];
                if (*num("_CASHFLOW_.NUM", s) != 1.0) ++bad[static_cast<size_t>(s)];
            }
        });
    for (std::thread& th : threads) th.join();
    for (int32_t s = 0; s < slots; ++s) EXPECT_EQ(bad[static_cast<size_t>(s)], 0) << s;
    auto* b = static_cast<RefVarBinding*>(p->refList->binding);
    std::set<uintptr_t> lines;
    for (int32_t s = 0; s < slots; ++s) {
        ASSERT_NE(b->slots[s], nullptr);
        EXPECT_STREQ(b->slots[s]->resolvedName, "IR_EUR");
        EXPECT_EQ(ctx(s)->instNum, 1);
        EXPECT_NE(ctx(s)->instType, nullptr);
        EXPECT_EQ(rskSlotRefHash(p, s), static_cast<InstType*>(ctx(s)->instType)->refHash) << s;
        // Dividing the address by 64 gives the number of its cache line. Entries at 128 and 136
        // would both give 2 and fall together in the set, so a full-sized set proves that no two
        // slots share a line and slow each other down by writing.
        lines.insert(reinterpret_cast<uintptr_t>(&rskSlotRefHash(p, s)) / 64);
    }
    EXPECT_EQ(lines.size(), static_cast<size_t>(slots)) << "each slot's entry in a cache line of its own";
}

TEST_F(ProgramBuild, TheProgramFromTheStoreRunsAsPushedByVersion) {
    for (int32_t v : {58, 59}) {
        TearDown();
        SetUp();
        // The text handed over prices nothing, so the result of 3.25 below shows that the program
        // kept in the store was the one compiled and run.
        ASSERT_EQ(build(kDiscount, "x = 0;", 1, v), 0) << v;
        ASSERT_NE(p->compiled, nullptr);
        ASSERT_EQ(instrument(2, "EUR"), 0);
        EXPECT_EQ(priced(2, 3.25, 0.5), 3.25) << v;
        EXPECT_EQ(*num("StateNumber", 2), 0.0);
    }
}

TEST_F(ProgramBuild, KeyValuesAndTargetsResolveByTheirRules) {
    // Method Q mentions DISCOUNT.n and _#rfa_3M_RATE, so the compiled program has both the second
    // reference and the variable that USD leads to.
    const std::string text = std::string(kProgram) + "method Q kind=pricing; w = DISCOUNT.n + _#rfa_3M_RATE; endmethod;";
    const std::vector<qovt::RefVarDesc> refs = {{"DISCOUNT.CURRENCY", -1, ""}, {"DISCOUNT.n", -1, ""}};
    ASSERT_EQ(build(refs, text), 0);
    struct Case { const char* currency; double key; double irEur; double wantV; double wantW; };
    const double m = std::nan("");
    const Case cases[] = {
        {"USD", 3, 5, 4, 5},     /* a target of a leading digit is _#rfa_3M_RATE; the number 3 is "3" */
        {"_#_", 0.1, 6, m, 6},   /* the missing key gives missing without a message; 0.1 is "0.1" */
        {"EUR", 7, 8, 8, m},     /* no entry for 7 */
    };
    // The order of steps matters: keys are set before the instrument call, because resolution
    // reads them there, and market values after it but before the state call, which copies them.
    // For USD with n = 3, the first reference copies 4 from _#rfa_3M_RATE and the second copies 5
    // from IR_EUR.
    for (const Case& c : cases) {
        *num("n", 0) = c.key;
        ASSERT_EQ(instrument(0, c.currency), 0);
        *num("ir_eur", 0) = c.irEur;
        *num("_#rfa_3M_RATE", 0) = 4;
        ASSERT_EQ(state(0, 0), 0);
        double v = *num("DISCOUNT.CURRENCY", 0);
        double w = *num("DISCOUNT.n", 0);
        // The second half accepts a NaN where a NaN is wanted, since equality fails for two
        // missing values.
        EXPECT_TRUE(v == c.wantV || (v != v && c.wantV != c.wantV)) << c.currency << ": " << v;
        EXPECT_TRUE(w == c.wantW || (w != w && c.wantW != c.wantW)) << c.key << ": " << w;
    }
    EXPECT_EQ(slotLinesWith(0, L"DISCOUNT.CURRENCY when CURRENCY is '_#_'"), 0);
    // The numeric key appears in the message as the text it is looked up by, '7' and not 7.0.
    EXPECT_EQ(slotLinesWith(0, L"The reference map resolution failed for the variable DISCOUNT.n when n is '7'."), 1);
}

TEST_F(ProgramBuild, UnresolvedReferencesCountTwentyMessagesThenOne) {
    ASSERT_EQ(build(kDiscount), 0);
    // GBP has no entry in the map, so each of the 25 calls fails to resolve, yet the call itself
    // returns 0: an unresolved reference does not stop the run.
    for (int32_t k = 0; k < 25; ++k) ASSERT_EQ(instrument(1, "GBP"), 0);
    EXPECT_EQ(slotLinesWith(1, L"The reference map resolution failed for the variable DISCOUNT.CURRENCY when "
                               L"CURRENCY is 'GBP'."),
              20);
    EXPECT_EQ(slotLinesWith(1, L"The maximum number of errors for reference variable resolution have occurred."), 1);
    // The count goes on after the messages stop, 25 against 20 messages and one closing notice, so
    // it still tells how many failures there were.
    EXPECT_EQ(ctx(1)->refErrors, 25);
    EXPECT_TRUE(slotLines(0).empty()) << "another slot's count and journal are its own";
    // The state call also succeeds with nothing resolved; it leaves the reference missing instead
    // of keeping an earlier value.
    ASSERT_EQ(state(1, 0), 0);
    double v = *num("DISCOUNT.CURRENCY", 1);
    EXPECT_TRUE(v != v);
}

TEST_F(ProgramBuild, ShapeAndMarketChecksLeaveTheReferenceMissing) {
    ASSERT_EQ(build({{"DISCOUNT.CURRENCY", -1, ""}, {"DISCOUNT.LONGK", -1, ""}}), 0);
    // 33 characters is one more than a key may have. The message shows the first 32, so the
    // expected text is shorter than the value set here.
    setText("LONGK", 0, std::string(33, 'E'));
    ASSERT_EQ(instrument(0, "EUR"), 0);
    EXPECT_EQ(slotLinesWith(0, L"failed for the variable DISCOUNT.LONGK when LONGK is '" + std::wstring(32, L'E') + L"'"), 1)
        << "a key value over 32 characters resolves to nothing";
    // ARR leads to the array 10Y. DISCOUNT.CURRENCY is scalar and cannot hold it, so the reference
    // is set to missing, and the message gives the symbol name with its prefix.
    ASSERT_EQ(instrument(0, "ARR"), 0);
    EXPECT_EQ(slotLinesWith(0, L"The numeric reference variable DISCOUNT.CURRENCY resolved to array variable "
                               L"_#rfa_10Y. The reference variable will be set to missing due to incompatible types."),
              1);
    ASSERT_EQ(instrument(0, "PLN"), 0);
    ASSERT_EQ(instrument(0, "PLN"), 0);
    EXPECT_EQ(slotLinesWith(0, L"When CURRENCY is 'PLN', the reference DISCOUNT.CURRENCY resolves to 'PLAIN' which "
                               L"is not a market variable."),
              1)
        << "a variable of type code 1 is refused, and warned about once";
    ASSERT_EQ(state(0, 0), 0);
    double v = *num("DISCOUNT.CURRENCY", 0);
    EXPECT_TRUE(v != v);
}

TEST_F(ProgramBuild, CastsCopyOnceAndDimensionsCountTheTarget) {
    // Method R mentions IR_EUR.MAT and _#rfa_10Y.DIM, the casts of the two targets that EUR leads
    // to, so the program has those variables.
    const std::string text = std::string(kProgram) + "method R kind=pricing; a = IR_EUR.MAT + _#rfa_10Y.DIM; endmethod;";
    const std::vector<qovt::RefVarDesc> refs = {{"DISCOUNT.CURRENCY.MAT", 0, "MAT"},
                                                {"CURVE.CURRENCY.DIM", 1, "DIM"},
                                                {"CURVE.CURRENCY.NROWS", 5, "NROWS"}};
    ASSERT_EQ(build(refs, text), 0);
    EXPECT_EQ(api->symbolShape(sym("CURVE.CURRENCY.DIM")), 'v') << "a dimension cast is scalar whatever the type";
    ASSERT_EQ(instrument(2, "EUR"), 0);
    ASSERT_EQ(state(2, 0), 0);
    EXPECT_EQ(*num("DISCOUNT.CURRENCY.MAT", 2), 7.5);
    // CURVE with EUR leads to the array 10Y, which has two elements; for an array, DIM and NROWS
    // both give that count.
    EXPECT_EQ(*num("CURVE.CURRENCY.DIM", 2), 2.0);
    EXPECT_EQ(*num("CURVE.CURRENCY.NROWS", 2), 2.0);
    *num("DISCOUNT.CURRENCY.MAT", 2) = 0;
    // The value was overwritten with 0 just before. If the cast were copied at every state, 7.5
    // would be back here.
    ASSERT_EQ(state(2, 1), 0);
    EXPECT_EQ(*num("DISCOUNT.CURRENCY.MAT", 2), 0.0) << "copied once per instrument";
    // Resolving the next instrument clears the mark of the once-only copy, even when the key is
    // unchanged, so the following state copies 7.5 again.
    ASSERT_EQ(instrument(2, "EUR"), 0);
    ASSERT_EQ(state(2, 1), 0);
    EXPECT_EQ(*num("DISCOUNT.CURRENCY.MAT", 2), 7.5) << "again after the next instrument";
}

// Three outcomes differ and callers must tell them apart: an undefined key variable is journalled
// and the build still gives 0, an unknown reference type gives -1, and a key part that is too long
// gives 1.
TEST_F(ProgramBuild, RegistrationReportsKeysDerivativesAndVolatilities) {
    const std::string text = std::string(kProgram) + "method D kind=pricing; d = RiskFactor.RF.DER; endmethod;";
    ASSERT_EQ(build({{"DISCOUNT.CCY", -1, ""}, {"RiskFactor.RF.DER", -1, "DER"}, {"DISCOUNT.CURRENCY.MAT", 0, "MAT"}},
                    text),
              0);
    EXPECT_TRUE(journalHas(L"The variable CCY for reference variable DISCOUNT.CCY is not defined. Missing values will "
                           L"be generated for this reference variable."));
    for (RefVarSpec* r = p->refList; r != nullptr; r = r->next)
        EXPECT_EQ((r->flags & RSK_REF_DERIVATIVE) != 0, strcmp(r->name, "RiskFactor.RF.DER") == 0) << r->name;
    TearDown();
    SetUp();
    EXPECT_EQ(build({{"DISCOUNT.CURRENCY", -1, ""}, {"NOSUCH.CURRENCY", -1, ""}}), static_cast<QovStatus>(-1));
    EXPECT_TRUE(journalHas(L"The role for the reference variable NOSUCH.CURRENCY cannot be obtained."));
    EXPECT_TRUE(journalHas(L"Unable to register NOSUCH.CURRENCY for method P."));
    TearDown();
    SetUp();
    EXPECT_EQ(build({{"DISCOUNT." + std::string(33, 'K'), -1, ""}}), 1u) << "a key part over 32 characters";
    EXPECT_TRUE(journalHas(L"The QOVCMP symbol for the reference variable DISCOUNT.KKK"));
}

TEST_F(ProgramBuild, DerivativesGoBackToTheirTargetsAfterTheBaseCase) {
    // The assignment in the text brings IR_EUR.DER into the program. Without that symbol the
    // reference would have no target to write to.
    const std::string text = std::string(kProgram) + "ir_eur.der = 0; method D kind=pricing; endmethod;";
    ASSERT_EQ(build({{"DISCOUNT.CURRENCY.DER", -1, "DER"}}, text), 0);
    ASSERT_EQ(instrument(3, "EUR"), 0);
    *num("DISCOUNT.CURRENCY.DER", 3) = 0.25;
    typedef QovStatus (*TermFn)(CmpExecutor*, int32_t, MethodSpec*);
    // Derivatives travel against the usual direction: states copy from target to reference, while
    // this call copies the reference's value, 0.25, to the target resolved for slot 3.
    ASSERT_EQ(slot<TermFn>(RSKU_BASECASETERM)(x, 3, p), 0);
    EXPECT_EQ(*num("IR_EUR.DER", 3), 0.25);
    double other = *num("IR_EUR.DER", 0);
    EXPECT_TRUE(other != other) << "only the slot's value";
}

}  // namespace
}  // namespace rskt

namespace rskt {
namespace {

TEST_F(ProgramBuild, AProgramBuiltAgainOnMoreSlotsResolvesOnEverySlot) {
    ASSERT_EQ(build(kDiscount), 0);
    ASSERT_EQ(instrument(3, "EUR"), 0);
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    // The bindings hold arrays with one entry per execution slot, sized when they are made. Slot 5
    // lies beyond the four of the first build, so it works only if the bindings are made anew for
    // the new executor and not kept from the old one.
    slots = 6;
    ASSERT_EQ(build(kDiscount), 0) << "the same method records, a new executor";
    for (int32_t s : {0, 5}) {
        ASSERT_EQ(instrument(s, "EUR"), 0);
        EXPECT_EQ(priced(s, 1.5 + s, 0), 1.5 + s) << s;
    }
}

TEST_F(ProgramBuild, ModelsJoinTheTypesReferencesAndCastsFindTheirBases) {
    storeEdit = [&](StoreNode& root) {
        qovt::InstTypeDesc swap;
        swap.name = "SWAP";
        swap.pricing = "P";
        // The first model names a method that does not exist. It is reported, but the build goes
        // on and the entry keeps its place, so MODEL1 is still the second in the type's list.
        swap.models = {{"NOSUCH", "PD", "", "", 0, "", ""}, {"MODEL1", "LGD", "", "", 0, "", ""}};
        setItem(root, L"INSTRUMENTS", qovt::writeInstruments({swap}, 131));
        qovt::MethodDesc m = meth("MODEL1", 17);
        m.refs = {{"DISCOUNT.CCY2", -1, ""}};
        m.noCache = 1;
        addMethods(root, MethodMember::MODEL, {m}, 131);
        qovt::MethodDesc p = meth("P", 3);
        p.refs = {{"DISCOUNT.CURRENCY", -1, ""}, {"CURVE.CURRENCY", -1, ""}};
        p.casts = {{"IR1.NLAG", 3}, {"IR_EUR.MAT", 0}};
        addMethods(root, MethodMember::PRICING, {p}, 131);
    };
    ASSERT_EQ(build({}), 0);
    EXPECT_TRUE(journalHas(L"The method 'NOSUCH' for the model 'PD' registered with instrument type 'SWAP' could not be "
                           L"found. All results from this model will be zero."));
    InstType* t = priv()->instList;
    ASSERT_NE(t, nullptr);
    auto* h = static_cast<QovRskHash*>(t->refHash);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qovrsk_hashcount(h), 3) << "P's two references and MODEL1's one";
    // P does not ask for this flag itself; it gets it because MODEL1, a model of an instrument
    // type priced by P, has it.
    EXPECT_NE(p->flags & RSK_MFLAG_NOCACHE, 0) << "taken from the model method";
    EXPECT_EQ(t->modelHead->next->modelMethodPtr, method(RSKU_GETANYMETHOD, "MODEL1"));
    for (CastVarSpec* c = p->castList; c != nullptr; c = c->next) {
        auto* b = static_cast<CastVarBinding*>(c->binding);
        ASSERT_NE(b, nullptr);
        // A lag count belongs to the lag array, so IR1.NLAG has IR1.LAGS as its base, whereas
        // IR_EUR.MAT has the plain variable.
        EXPECT_EQ(b->base, sym(c->castIndex == 3 ? "IR1.LAGS" : "IR_EUR")) << c->name;
    }
    RefVarSpec* curve = strcmp(p->refList->name, "CURVE.CURRENCY") == 0 ? p->refList : p->refList->next;
    DvxSymbol* cs = sym("CURVE.CURRENCY");
    ASSERT_EQ(api->symbolShape(cs), 'm') << "type code 2: an array block";
    for (int32_t s = 0; s < slots; ++s) {
        auto* d = reinterpret_cast<RefArrayDesc*>(api->slotLink(cs, exec(s)));
        ASSERT_NE(d, nullptr) << s;
        // The kind fills both characters and has no terminator, hence the explicit length of 2.
        EXPECT_EQ(std::string(d->kind, 2), "ra");
    }
    EXPECT_EQ(api->slotLink(sym("DISCOUNT.CURRENCY"), exec(0)), nullptr) << "no descriptor for a scalar";
    ASSERT_EQ(instrument(1, "EUR"), 0);
    EXPECT_EQ(reinterpret_cast<RefArrayDesc*>(api->slotLink(cs, exec(1)))->owner, curve);
    // Linking gives every slot its own descriptor with no owner; resolution sets the owner for the
    // slot it ran on, so slot 0 stays empty while slot 1 points to the reference.
    EXPECT_EQ(reinterpret_cast<RefArrayDesc*>(api->slotLink(cs, exec(0)))->owner, nullptr);
    *num("ir_eur", 1) = 0.75;
    ASSERT_EQ(state(1, 0), 0);
    EXPECT_EQ(*api->arrayElement(cs, exec(1), 0), 0.75) << "the array 10Y (its first element IR_EUR) copied";
    EXPECT_TRUE(std::isnan(*api->arrayElement(cs, exec(1), 1)));
}

// IR_EUR has no volatility variable in this store, and that ends registration with 1. This is
// stricter than an undefined key variable, which leaves the reference missing and lets the build
// go on.
TEST_F(ProgramBuild, AVolatilityCastNeedsTheBasesVolatilityVariable) {
    storeEdit = [&](StoreNode& root) {
        qovt::MethodDesc p = meth("P", 3);
        p.casts = {{"IR_EUR.VOL", 7}};
        addMethods(root, MethodMember::PRICING, {p}, 131);
    };
    EXPECT_EQ(build({}), 1u);
    EXPECT_TRUE(journalHas(L"The reference variable IR_EUR.VOL cannot be registered."));
}

/* With a volatility variable of IR_EUR, IR_EUR.VOL binds to it. */
TEST_F(ProgramBuild, AVolatilityCastBindsTheBasesVolatilityVariable) {
    storeEdit = [&](StoreNode& root) {
        qovt::VarDesc ir;
        ir.name = "IR_EUR";
        ir.type = 2;
        qovt::VarDesc vol;
        vol.name = "VOL_IR";
        vol.role = 501;
        // This field ties the volatility variable to IR_EUR. Its own name, VOL_IR, shares nothing
        // with the cast IR_EUR.VOL, so the link cannot be found by name.
        vol.baseVar = "IR_EUR";
        setItem(root, L"RFVARS", qovt::writeVars({ir, vol}));
        qovt::MethodDesc p = meth("P", 3);
        p.casts = {{"IR_EUR.VOL", 7}};
        addMethods(root, MethodMember::PRICING, {p}, 131);
    };
    // The program text does not mention VOL_IR, so it is declared beforehand to give the cast a
    // symbol to bind to.
    declare = [&] { return api->declareSymbol(x->compiler, "VOL_IR", 6, 'n', 'v') != nullptr; };
    ASSERT_EQ(build({}, "ir_eur = .; method P kind=pricing; endmethod;"), 0);
    ASSERT_NE(p->castList, nullptr);
    EXPECT_EQ(static_cast<CastVarBinding*>(p->castList->binding)->base, sym("VOL_IR"));
}

TEST_F(ProgramBuild, BucketArraysFollowTheLegsAndCfIntIsCleared) {
    ProjectLeg legs[2] = {};
    char names[3][33] = {"B1", "B2", "B3"};
    CfSpec cf{};
    Analysis a{};
    a.kind = 13;
    a.spec = &cf;
    // With one leg there is a single CFBUCKET. With two, the arrays are named per leg, CF or CUM
    // before the leg's name: bucket type 3 makes both, 2 the CUM arrays alone and 0 none of those
    // checked.
    struct Case { int32_t legCount; const char* first; int32_t bucket; std::vector<const char*> has, hasNot; };
    const Case cases[] = {
        {1, "Maturity", 3, {"CFBUCKET"}, {"CFMaturity", "CUMMaturity"}},
        {2, "Maturity", 3, {"CFMaturity", "CUMMaturity", "CFL2", "CUML2"}, {"CFBUCKET"}},
        {2, "Maturity", 2, {"CUMMaturity", "CUML2"}, {"CFMaturity", "CFBUCKET"}},
        {2, "Maturity", 0, {}, {"CFMaturity", "CUMMaturity", "CFBUCKET"}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        snprintf(legs[0].name, sizeof legs[0].name, "%s", c.first);
        snprintf(legs[1].name, sizeof legs[1].name, "L2");
        for (ProjectLeg& l : legs) {
            l.outVarCount = 3;
            l.outVarNames = names;
        }
        cf.bucketType = c.bucket;
        beforeRegistration = [&] {
            Project* pr = priv()->currentProject;
            pr->analysisType = 2;
            pr->analysis = &a;
            pr->legCount = c.legCount;
            pr->legs = legs;
            pr->cfMax = 0;
        };
        storeEdit = [&](StoreNode& root) {
            qovt::MethodDesc p = meth("P", 3);
            p.cf = {{"_CASHFLOW_.CFINT", "MATURITY", "CFINT", 4}};
            addMethods(root, MethodMember::PRICING, {p}, 131);
        };
        ASSERT_EQ(build(kDiscount), 0);
        for (const char* n : c.has) EXPECT_NE(sym(n), nullptr) << n << " " << c.bucket;
        for (const char* n : c.hasNot) EXPECT_EQ(sym(n), nullptr) << n << " " << c.bucket;
    }
    EXPECT_EQ(api->arrayElement(sym("CUML2"), exec(0), 2), api->numAddress(sym("B3"), exec(0)))
        << "elements bound to the leg's output variables";
    // A value is planted at index 9999, the last of 10000, in each slot. The link call below is
    // given the execution of slot 0 alone, so finding 0 in the others shows that it clears them
    // all.
    for (int32_t s = 0; s < slots; ++s) {
        int64_t n = 0;
        double* v = api->matrixValue(sym("_cashflow_.cfint"), exec(s), &n);
        ASSERT_NE(v, nullptr);
        v[9999] = 5;
    }
    ASSERT_EQ(slot<LinkPrcFn>(RSKU_LINKSYMBOLSPRC)(inst, x, exec(0), 0, 0), 0);
    for (int32_t s = 0; s < slots; ++s) {
        int64_t n = 0;
        double* v = api->matrixValue(sym("_cashflow_.cfint"), exec(s), &n);
        EXPECT_EQ(v[9999], 0.0) << "a maximum of 0 clears 10000 values in every slot: " << n;
    }
}

}  // namespace
}  // namespace rskt
