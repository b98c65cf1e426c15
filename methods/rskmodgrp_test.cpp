/*
** Tests of RUN_MODELGROUP and RUN_MODEL on the real method compiler: an
** instrument type with two models whose methods run nested on the calling
** slot, on four slots; overrides, reset results, blocks, SimulationTime
** during AGE_INDEX, the role lookup with its error limit, models without
** a compiled method and the compile-time check.
*/
#include <cmath>
#include <deque>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Builds a store with two instrument types, compiles small model methods and callers, runs the
// callers on chosen slots and compares the variables and journal lines they leave. SetUp imports
// the store; program then compiles the text, binds the type and time variables and links the
// models to their methods, so it has to come before a caller is run. Some tests skip the callers
// and ask the type look-up directly, through the function type declared here. Journals grow during
// a test, so line counts are taken on the added tail or on a slot whose earlier lines are known.
typedef InstType* (*CurrentTypeFn)(void**, CmpExecutor*, int32_t, char*);

// Each main body appends its digit to order, so the value shows which models ran and in what
// sequence: from 0, model1 gives 1 and model2 then 1 * 10 + 2 = 12. res1 is copied before 0.1 is
// stored, so it holds what the result was when the method began.
const char* kModels =
    "length insttype $ 8;"
    "method model1; beginblock inst_init; init1 = init1 + 1; endblock;"
    " beginblock main; order = order * 10 + 1; ovr1 = _model_.override; res1 = _model_.result;"
    " _model_.result = 0.1; endblock;"
    " beginblock age_index; t1 = simulationtime; endblock; endmethod;"
    "method model2; order = order * 10 + 2; ovr2 = _model_.override; _model_.is_prob = 1; endmethod;";

class ModelGroups : public Executor {
protected:
    // A deque because push_back leaves the existing elements where they are; program stores their
    // addresses in the assignments while it is still adding records.
    std::deque<MethodSpec> specs;  /* the model methods' records, kept while the runs use them */

    // The override values differ between the types, so ovr2 tells whose MODEL2 ran: 0.25 for BOND,
    // 0.75 for SWAP. NOMETHOD has no counterpart in kModels and gives SWAP a model that cannot
    // run.
    void SetUp() override {
        Executor::SetUp();
        StoreNode root = fullStore(131);
        qovt::InstTypeDesc bond;
        bond.name = "BOND";
        bond.models = {{"MODEL1", "PD", "", "", 0.5, "", ""}, {"MODEL2", "LGD", "", "", 0.25, "", ""}};
        qovt::InstTypeDesc swap;
        swap.name = "SWAP";
        swap.models = {{"NOMETHOD", "PD", "", "", 0, "", ""}, {"MODEL2", "LGD", "", "", 0.75, "", ""}};
        setItem(root, L"INSTRUMENTS", qovt::writeInstruments({bond, swap}, 131));
        ASSERT_EQ(importImage(root), 0);
    }
    /* Compiles the models and the callers, points the models at their methods and names the type on every slot. */
    void program(int32_t slots, const std::string& callers) {
        ASSERT_EQ(make(slots, CMPE_KIND_PRICING), QOV_OK);
        ASSERT_EQ(compile(std::string(kModels) + callers), QOV_OK);
        // The symbols exist only once the text has compiled, so the binding follows compile. The
        // numbers are the lengths of the names, 8 and 14.
        x->sysVars[CMPE_SV_INSTTYPE] = api->findSymbol(x->compiler, "InstType", 8, nullptr);
        x->sysVars[CMPE_SV_SIMTIME] = api->findSymbol(x->compiler, "SimulationTime", 14, nullptr);
        // The assignments are reached through the type look-up itself: slot 0 is given each name
        // in turn and the returned type's model list is walked. MODEL2 occurs in both types and
        // gets a record for each.
        for (const char* type : {"BOND", "SWAP"}) {
            setType(0, type);
            InstType* t = slot<CurrentTypeFn>(RSKU_GETCURRENTINSTTYPE)(inst, x, 0, nullptr);
            ASSERT_NE(t, nullptr) << type;
            for (ModelAssignment* a = t->modelHead; a != nullptr; a = a->next) {
                std::string name = a->modelMethod;
                // The store spells the methods in capitals, kModels in small letters.
                for (char& c : name) c = static_cast<char>(tolower(c));
                specs.push_back(spec(name.c_str(), 17));
                // Only a method that was found is linked; the assignment of NOMETHOD is left as
                // the import made it.
                if (specs.back().compiled != nullptr) a->modelMethodPtr = &specs.back();
            }
        }
        // The loop above leaves slot 0 on SWAP, so slot 0 has to be set again along with the
        // others.
        for (int32_t s = 0; s < slots; ++s) setType(s, "BOND");
    }
    // Writes the type's name into the slot's own copy of the variable; the other slots keep
    // theirs, which lets a test hold different types side by side.
    void setType(int32_t slot, const char* type) {
        api->assignText(api->charValue(x->sysVars[CMPE_SV_INSTTYPE], exec(slot)), type, static_cast<int64_t>(strlen(type)));
    }
    QovStatus runBlock(const char* name, int32_t block, int32_t slot) {
        // The record lives on the stack, which is enough because it is needed only until run
        // returns.
        MethodSpec m = spec(name, 3);
        return run(&m, block, slot);
    }
};

// Stands for "missing" in the table of expected values. A NaN could not be found there by
// comparison, as it equals nothing, itself included.
constexpr double kMiss = -777;

TEST_F(ModelGroups, GroupsAndSingleModelsRunNestedOnFourSlots) {
    // Callers clear order and init1 themselves where these are checked, so a case does not depend
    // on the one before. 'LGD  ' has trailing blanks that must not hinder the role look-up, and
    // bad3 leaves out rc, so its failure shows in the journal alone.
    program(4, "method grp; order = 0; call run_modelgroup('MAIN', rc); endmethod;"
               "method grpinit; order = 0; init1 = 0; call run_modelgroup('inst_init', rc); endmethod;"
               "method bad1; call run_modelgroup('INIT', rc); endmethod;"
               "method bad2; call run_modelgroup('FOO', rc); endmethod;"
               "method bad3; call run_modelgroup('term'); endmethod;"
               "method age; simulationtime = 3; call run_modelgroup('AGE_INDEX', rc); after = simulationtime; endmethod;"
               "method one; order = 0; init1 = 0; call run_model('PD', rc); endmethod;"
               "method onelgd; order = 0; call run_model('LGD  ', rc); endmethod;"
               "method caller; beginblock inst_init; order = 0; init1 = 0; call run_model('PD'); endblock; endmethod;");
    // A null line means the run must add nothing to the slot's journal; otherwise the text must
    // turn up exactly once among the added lines.
    struct Case {
        const char* name;
        int32_t block;
        std::vector<std::pair<const char*, double>> values;
        const wchar_t* line;
    };
    // RUN_MODEL depends on the caller's block: called from main, "one" leaves init1 at 0, but
    // called from inst_init, "caller" gets both init1 = 1 and order = 1, so the model's inst_init
    // and main blocks both ran. For "age", t1 = 0 and after = 3 show that the model sees time 0
    // and the caller's own time is back afterwards.
    const Case cases[] = {
        {"grp", DVX_BLOCK_MAIN, {{"order", 12}, {"rc", 0}, {"ovr1", 0.5}, {"res1", kMiss}, {"ovr2", 0.25}}, nullptr},
        {"grpinit", DVX_BLOCK_MAIN, {{"init1", 1}, {"order", 0}, {"rc", 0}}, nullptr},  /* no main blocks run */
        {"bad1", DVX_BLOCK_MAIN, {{"rc", 1}},
         L"The method block type 'INIT' specified in a call to RUN_MODELGROUP is not supported."},
        {"bad2", DVX_BLOCK_MAIN, {{"rc", 1}},
         L"An unknown method block type 'FOO' was specified in a call to RUN_MODELGROUP."},
        {"bad3", DVX_BLOCK_MAIN, {}, L"The method block type 'term' specified"},
        {"age", DVX_BLOCK_MAIN, {{"t1", 0}, {"after", 3}, {"rc", 0}}, nullptr},
        {"one", DVX_BLOCK_MAIN, {{"order", 1}, {"init1", 0}, {"rc", 0}, {"ovr1", 0.5}}, nullptr},
        {"onelgd", DVX_BLOCK_MAIN, {{"order", 2}, {"rc", 0}, {"ovr2", 0.25}, {"_model_.is_prob", 1}}, nullptr},
        {"caller", DVX_BLOCK_INST_INIT, {{"order", 1}, {"init1", 1}}, nullptr},
    };
    for (int32_t s = 0; s < 4; ++s) {
        for (const Case& c : cases) {
            // The journal still holds the lines of the earlier cases, so its size is noted and
            // only what lies beyond it is examined below.
            size_t before = slotLines(s).size();
            ASSERT_EQ(runBlock(c.name, c.block, s), QOV_OK) << c.name;
            for (const auto& [var, want] : c.values) {
                double got = num(var, s);
                // Only a NaN differs from itself, so this is the test for a missing value.
                if (want == kMiss) EXPECT_TRUE(got != got) << c.name << " " << var << " on slot " << s;
                else EXPECT_EQ(got, want) << c.name << " " << var << " on slot " << s;
            }
            std::vector<std::wstring> all = slotLines(s);
            size_t added = all.size() - before;
            if (c.line == nullptr) EXPECT_EQ(added, 0u) << c.name << " on slot " << s;
            else EXPECT_EQ(count(std::vector<std::wstring>(all.begin() + static_cast<long>(before), all.end()), c.line), 1u)
                     << c.name << " on slot " << s;
        }
    }
}

TEST_F(ModelGroups, UnknownRolesMissingMethodsAndTypesWithoutAGroup) {
    // The twelve calls in one run are just enough to go past the error limit: eleven report the
    // unknown role and the twelfth gives the closing message instead.
    program(2, "method roles; do i = 1 to 12; call run_model('XX', rc); end; endmethod;"
               "method grp; order = 0; call run_modelgroup('MAIN', rc); endmethod;"
               "method one; order = 0; call run_model('PD', rc); endmethod;");
    ASSERT_EQ(runNamed("roles", 0), QOV_OK);
    EXPECT_EQ(num("rc", 0), 1.0);
    std::vector<std::wstring> lines = slotLines(0);
    EXPECT_EQ(count(lines, L"model 'XX' for the current model group."), 11u);
    EXPECT_EQ(count(lines, L"The maximum number of errors has been exceeded."), 1u);
    EXPECT_EQ(rt<int32_t (*)(CmpExecutor*, int32_t)>(70)(x, 1), 0) << "counted per slot";
    // The counter reads 12, the call that met the limit included, while slot 1, which has run
    // nothing yet, reads 0.
    EXPECT_EQ(rt<int32_t (*)(CmpExecutor*, int32_t)>(70)(x, 0), 12);
    setType(1, "SWAP");
    // Run twice so that the single message expected below proves the report is not repeated. order
    // is 0 * 10 + 2 = 2, as only MODEL2 has a method.
    for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(runNamed("grp", 1), QOV_OK);
    EXPECT_EQ(num("order", 1), 2.0) << "the model with a method still runs";
    EXPECT_EQ(num("ovr2", 1), 0.75);
    EXPECT_EQ(count(slotLines(1), L"The RUN_MODELGROUP function could not find the model method 'NOMETHOD'."), 1u);
    // PD leads to NOMETHOD under SWAP. The call fails through rc, but the journal stays quiet
    // because the group run already reported this model.
    ASSERT_EQ(runNamed("one", 1), QOV_OK);
    EXPECT_EQ(num("rc", 1), 1.0);
    EXPECT_EQ(count(slotLines(1), L"could not find the method 'NOMETHOD'"), 0u) << "a model is reported once";
    setType(1, "NONE");
    ASSERT_EQ(runNamed("grp", 1), QOV_OK);
    EXPECT_EQ(num("rc", 1), 1.0) << "no model group";
}

TEST_F(ModelGroups, TheCurrentTypeFollowsItsTextAndTheStoreImportedLast) {
    program(2, "method grp; order = 0; call run_modelgroup('MAIN', rc); endmethod;");
    CurrentTypeFn current = slot<CurrentTypeFn>(RSKU_GETCURRENTINSTTYPE);
    char name[33] = {};
    // Both slots name BOND after program. The later steps change one slot at a time, so a type
    // remembered for one slot and handed to another would show.
    InstType* bond = current(inst, x, 0, name);
    ASSERT_NE(bond, nullptr);
    EXPECT_STREQ(name, "BOND");
    setType(0, "SWAP");
    InstType* swap = current(inst, x, 0, name);
    ASSERT_NE(swap, nullptr);
    EXPECT_NE(swap, bond);
    EXPECT_STREQ(name, "SWAP");
    EXPECT_EQ(current(inst, x, 1, name), bond) << "the other slot still names BOND";
    setType(0, "NONE");
    EXPECT_EQ(current(inst, x, 0, name), nullptr);
    EXPECT_EQ(current(inst, x, 1, nullptr), bond);
    /* The same table with BOND's entry replaced: the type kept from the look-up before no longer holds. */
    QovRskHash* types = rskPrivate(inst)->instHash;
    // The text on slot 1 stays BOND while the table entry behind it changes, so an answer based on
    // the unchanged name alone would still return bond.
    ASSERT_EQ(qovrsk_hashinsert2(types, swap, "BOND", nullptr), 0);
    EXPECT_EQ(current(inst, x, 1, nullptr), swap);
    ASSERT_EQ(qovrsk_hashinsert2(types, bond, "BOND", nullptr), 0);
    EXPECT_EQ(current(inst, x, 1, nullptr), bond);

    /* A store imported later gives BOND other models: the look-up must see them, not the type kept before. */
    StoreNode root = fullStore(131);
    qovt::InstTypeDesc other;
    other.name = "BOND";
    other.models = {{"MODEL2", "LGD", "", "", 0.125, "", ""}};
    setItem(root, L"INSTRUMENTS", qovt::writeInstruments({other}, 131));
    ASSERT_EQ(importImage(root), 0);
    // The new type is judged by its contents, since a new record may lie at an old address: one
    // model with override 0.125 exists only in the second store.
    InstType* now = current(inst, x, 1, name);
    ASSERT_NE(now, nullptr);
    ASSERT_NE(now->modelHead, nullptr);
    EXPECT_EQ(now->modelHead->next, nullptr);
    EXPECT_EQ(now->modelHead->overrideValue, 0.125);
    setType(1, "SWAP");
    EXPECT_EQ(current(inst, x, 1, name), nullptr) << "SWAP is not in the new store";
}

/*
** Asked without a name buffer, as the model groups ask on every state: the
** name is compared where it lies with the one kept from the look-up
** before, and a name sharing only its first bytes is another name.
*/
TEST_F(ModelGroups, TheTypeAskedInPlaceIsNeverOneWhoseNameOnlySharesTheFirstBytes) {
    program(1, "method grp; order = 0; call run_modelgroup('MAIN', rc); endmethod;");
    CurrentTypeFn current = slot<CurrentTypeFn>(RSKU_GETCURRENTINSTTYPE);
    setType(0, "BOND");
    InstType* bond = current(inst, x, 0, nullptr);
    setType(0, "SWAP");
    InstType* swap = current(inst, x, 0, nullptr);
    ASSERT_NE(bond, nullptr);
    ASSERT_NE(swap, nullptr);
    // The order matters, as each look-up follows the one before: BONDS and BON come straight after
    // BOND, being one letter longer and one shorter. "BOND SWAP" must give bond, because the name
    // ends at the first blank.
    const struct {
        const char* text;
        InstType* want;
    } cases[] = {{"BOND", bond},      {"BONDS", nullptr}, {"BOND", bond}, {"BON", nullptr},
                 {"BOND SWAP", bond}, {"SWAP", swap},     {"", nullptr},  {"BOND", bond}};
    for (const auto& c : cases) {
        setType(0, c.text);
        EXPECT_EQ(current(inst, x, 0, nullptr), c.want) << c.text;
    }
}

TEST_F(ModelGroups, ASecondArgumentMustBeANumericVariable) {
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    // Lines already in the compile journal are removed from the second reading, so the message
    // counted comes from this compile.
    std::vector<std::wstring> before = journalLines(api->compileJournal(x->compiler));
    EXPECT_NE(compile("method m; call run_modelgroup('MAIN', 3); endmethod;"), QOV_OK);
    std::vector<std::wstring> after = journalLines(api->compileJournal(x->compiler));
    after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
    EXPECT_EQ(count(after, L"The second argument to function run_modelgroup must be a numeric variable."), 1u);
    // The second argument may be left out, and the compiler must still accept a program after
    // refusing one. kModels is not part of this text, so no _model_ variable exists.
    EXPECT_EQ(compile("method ok; call run_model('PD', rc); call run_modelgroup('MAIN'); endmethod;"), QOV_OK);
    EXPECT_EQ(x->modelSyms[0], nullptr) << "no model variables in the program";
}


TEST_F(ModelGroups, AGroupsModelMethodsArePrintedOnlyOnTheSlotMethodTracingFollows) {
    program(3, "method on; call setop('PRINT'); endmethod; method off; call setop('NOPRINT'); endmethod;"
               "method prt; order = 0; call run_modelgroup('MAIN', rc); after = order; endmethod;");
    // Switches printing on, runs the caller and switches it off again, so the slot is left as it
    // was found.
    auto printed = [&](int32_t s) {
        for (const char* m : {"on", "prt", "off"}) ASSERT_EQ(runNamed(m, s), QOV_OK) << m;
    };
    // These three variables are assigned only in the model methods, so a printed line with one of
    // them comes from a model and not from the caller.
    auto modelLines = [&](int32_t s) {
        std::vector<std::wstring> l = slotLines(s);
        return count(l, L"ovr1=") + count(l, L"ovr2=") + count(l, L"res1=");
    };
    printed(1);
    EXPECT_EQ(num("after", 1), 12.0) << "both models ran";
    EXPECT_EQ(count(slotLines(1), L"order=0"), 1u) << "the caller prints";
    EXPECT_EQ(count(slotLines(1), L"after=12"), 1u) << "and prints on after the group";
    EXPECT_EQ(modelLines(1), 0u) << "without method tracing no model method is printed";

    // Tracing is set to follow slot 2. Slot 1 is not run again, since its journal holds the lines
    // of the untraced run.
    TraceSettings* t = testNodeTrace(node);
    t->enabled = 1;
    t->nodeCount = 1;
    t->slot = 2;
    t->horizonLow = t->horizonHigh = t->replicationLow = t->replicationHigh = -1;
    for (int32_t s : {0, 2}) printed(s);
    EXPECT_EQ(count(slotLines(0), L"after=12"), 1u);
    EXPECT_EQ(modelLines(0), 0u) << "a slot method tracing does not follow";
    EXPECT_EQ(count(slotLines(2), L"ovr1=0.5"), 1u) << "the traced slot prints its model methods";
    EXPECT_EQ(count(slotLines(2), L"ovr2=0.25"), 1u);
}

}  // namespace
}  // namespace rskt
