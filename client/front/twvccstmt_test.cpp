/*
** Tests of the cross-class variables and hierarchies on a state record of
** this process: roles, aliases and extras of a definition, the refusals,
** the query stage's selections among the key variables, the key and
** hierarchy look-ups and the removal of hierarchies with unknown levels.
*/
#include <string>
#include <vector>

#include "client/front/twvccstmt.h"
#include "testlib/frontfixture.h"

namespace {

// Runs CROSSCLASSVARS texts through the parser and checks what they leave in state->classVars,
// then does the same for key look-ups and hierarchies hung into the state by hand. define() parses
// a text and runs the statement inside step(); crossNames(), selection() and notes() then read the
// outcome. The state lives as long as one test, so a later define() works on what the earlier one
// left: the table tests call reset() before each row, while the selection test builds on that
// carry-over. Key and hierarchy records are locals of the test bodies which the state only points
// to, so they are unhooked at the end.
class CrossClassTest : public FrontTest {
protected:
    void SetUp() override {
        FrontTest::SetUp();
        // The second argument comes back as the variable's kind and the third as its length: the
        // first test expects kind 1 for Amount, and kind 2 with length 8 for Region.
        env.instVar("InstID", 2, 12);
        env.instVar("CounterpartyId", 2, 16);
        env.instVar("InstSource", 2, 8);
        env.instVar("Region", 2, 8);
        env.instVar("Amount", 1, 8);
        env.instVar("Holding", 1, 8);
        env.instVar("ALtype", 2, 4);
        env.instVar("NettingSetID", 2, 10);
    }
    /* CROSSCLASSVARS with names; the step's code. */
    int32_t define(const std::string& names, int32_t queryStage = 0) {
        // Index 1 is the CROSSCLASSVARS statement, since TASK=PRICE parses to index 0. The node is
        // kept in the fixture because a test may also parse a statement of its own into it.
        node = parse("TASK=PRICE; CROSSCLASSVARS " + names + ";")[1];
        return step([&] { TwvParseCCStmt(state.get(), node, queryStage); });
    }
    std::vector<std::string> crossNames() const {
        std::vector<std::string> out;
        // Each name is built from nameLength bytes, so a wrong length shows up as a wrong name
        // even where the characters are right.
        for (int32_t i = 0; i < state->classVars.crossCount; ++i)
            out.emplace_back(state->classVars.crossVars[i]->name, state->classVars.crossVars[i]->nameLength);
        return out;
    }
    std::vector<int32_t> selection() const {
        return std::vector<int32_t>(state->classVars.selection,
                                    state->classVars.selection + state->classVars.selectedCount);
    }
    // Clears the class variables, the defined flag, the options and the two project settings,
    // which is what the setup functions of the rows change. The variables declared in SetUp stay,
    // so names resolve again in the next row.
    void reset() {
        state->classVars = RgrdClassVars{};
        state->crossClassDefined = 0;
        state->options = OSTREL_OPTIONS{};
        env.project.setting = env.project.netType = 0;
    }
    QovpStmtNode* node = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(CrossClassTest, DefinitionsResolveRolesAliasesAndExtras) {
    struct Case {
        const char* what;
        std::string names;
        // A plain function pointer, so the lambdas in the table cannot capture; they get the state
        // and the environment as arguments instead.
        void (*setup)(RGRDStr*, FakeEnv&);
        Names want;
        std::vector<int32_t> notes;
        uint32_t crossFlag;
    } cases[] = {
        {"names keep the environment's spelling", "instid Region", nullptr, {"InstID", "Region"}, {}, 0},
        {"SOURCE stands for InstSource and keeps its own spelling", "SOURCE", nullptr, {"SOURCE"}, {}, 0},
        {"CptyId under the environment's CounterpartyId sets the flag", "CptyId", nullptr, {"CounterpartyId"}, {},
         0x2000000u},
        {"a name given twice is kept once", "Region region Amount", nullptr, {"Region", "Amount"}, {}, 0},
        {"a project needing ALtype and NettingSetID", "Region",
         [](RGRDStr*, FakeEnv& e) {
             e.project.setting = 1;
             e.project.netType = 2;
         },
         {"Region", "ALtype", "NettingSetID"}, {624, 639}, 0},
        {"base cells under a statistic add InstID without a note", "Region",
         [](RGRDStr* s, FakeEnv&) {
             s->options.baseCell = 1;
             s->options.baseCellStat = 0;
         },
         {"Region", "InstID"}, {}, 0},
        {"InstID named while base cells are stored switches them off; ALtype still added", "InstID",
         [](RGRDStr* s, FakeEnv& e) {
             s->options.baseCell = 1;
             s->options.baseCellStat = 0;
             e.project.setting = 1;
         },
         {"InstID", "ALtype"}, {494, 624}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        if (c.setup != nullptr) c.setup(state.get(), env);
        EXPECT_EQ(define(c.names), -1);
        EXPECT_EQ(crossNames(), c.want);
        EXPECT_EQ(notes(), c.notes);
        EXPECT_EQ(state->options.runFlags & 0x2000000u, c.crossFlag);
        EXPECT_EQ(state->crossClassDefined, 1);
        // A fresh definition selects every variable it made, including those added without being
        // named, such as ALtype.
        EXPECT_EQ(state->classVars.selectedCount, state->classVars.crossCount);
    }
    // The last row set baseCell to 1, so 0 here shows that naming InstID cleared it, along with
    // note 494. The check relies on that row staying last in the table.
    EXPECT_EQ(state->options.baseCell, 0);
    /* kinds, lengths and labels come from the variables */
    reset();
    EXPECT_EQ(define("Amount Region"), -1);
    EXPECT_EQ(state->classVars.crossVars[0]->kind, 1);
    EXPECT_EQ(state->classVars.crossVars[1]->kind, 2);
    EXPECT_EQ(state->classVars.crossVars[1]->length, 8);
}

TEST_F(CrossClassTest, NamesThatCannotBeCrossClassVariables) {
    struct Case {
        std::string names;
        int32_t queryStage;
        int32_t rc;
        std::vector<int32_t> notes;
    } cases[] = {
        {"Region Holding", 0, 3000, {829}},
        {"Nosuch", 0, 3000, {829}},
        {"Region Holding Nosuch", 1, -1, {82, 82}},
    };
    // Stage 0 ends the step with 3000 and a single note 829. Stage 1 gives note 82 for each
    // refused name and goes on, so "Region Holding Nosuch" yields two notes and still returns -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        reset();
        EXPECT_EQ(define(c.names, c.queryStage), c.rc);
        EXPECT_EQ(notes(), c.notes);
    }
    // Reads what the last row left behind: Region survives although both names after it were
    // refused. A row added after it would change this result.
    EXPECT_EQ(crossNames(), Names{"Region"});
    reset();
    define("Holding");
    EXPECT_EQ(argsOf(829), "Holding");
}

TEST_F(CrossClassTest, LaterStatementsSelectAmongTheKeyVariables) {
    EXPECT_EQ(define("Region InstID"), -1);
    EXPECT_EQ(selection(), (std::vector<int32_t>{0, 1}));
    /* the key variables: the cross-class variables, then a foreign key spelled SOURCE */
    NameInfo keys[3] = {};
    // Keys 0 and 1 repeat the order of the definition above, so an index means the same variable
    // in both arrays.
    std::strcpy(keys[0].name, "Region");
    std::strcpy(keys[1].name, "InstID");
    // Copies eight bytes, blanks included, so the look-up must match "SOURCE" against a
    // blank-padded key. The zeroed array supplies the terminator.
    std::memcpy(keys[2].name, "SOURCE  ", 8);
    state->classVars.keyNameInfo = keys;
    state->classVars.keyCount = 3;
    // The selection follows the order of the names in the statement, not that of the keys: InstID
    // is key 1 and Region key 0, giving {1, 0}.
    EXPECT_EQ(define("instid Region", 1), -1);
    EXPECT_EQ(selection(), (std::vector<int32_t>{1, 0}));
    // The statement is refused as a whole: one note 20, no note 82 for Nosuch, and the selection
    // of the statement before stays in force.
    EXPECT_EQ(define("Region Region InstID Nosuch", 1), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{20});
    EXPECT_EQ(selection(), (std::vector<int32_t>{1, 0}));
    // Here only the unknown name is dropped. The rest replaces the earlier selection, leaving {0}.
    EXPECT_EQ(define("Nosuch Region", 1), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{82});
    EXPECT_EQ(selection(), std::vector<int32_t>{0});
    /* a statement without names selects every cross-class variable again, with note 86 for the count */
    node = parse("TASK=PRICE; CROSSCLASSVARS;")[1];
    EXPECT_EQ(step([&] { TwvParseCCStmt(state.get(), node, 1); }), -1);
    EXPECT_EQ(selection(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(notes(), std::vector<int32_t>{86});
    /* SOURCE and InstSource are one key; other names need their exact length */
    struct Find {
        const char* name;
        int32_t index;
    } finds[] = {{"InstSource", 2}, {"SOURCE", 2}, {"instid", 1}, {"Regio", -1}, {"Regions", -1}};
    for (const Find& f : finds) {
        NameInfo* rec = nullptr;
        // Starts at 7, an index no row expects, so a look-up that fails to write -1 is noticed.
        int32_t index = 7;
        EXPECT_EQ(TwvFindKeyVar(state.get(), f.name, static_cast<int32_t>(std::strlen(f.name)), &rec, &index),
                  f.index >= 0 ? 1 : 0)
            << f.name;
        EXPECT_EQ(index, f.index) << f.name;
        EXPECT_EQ(rec, f.index >= 0 ? &keys[f.index] : nullptr);
    }
    // The same pair the other way round: the key now holds InstSource and is asked for as SOURCE.
    // Both output pointers are null, which the look-up must accept.
    std::strcpy(keys[2].name, "InstSource");
    EXPECT_EQ(TwvFindKeyVar(state.get(), "SOURCE", 6, nullptr, nullptr), 1);
    state->classVars.keyNameInfo = nullptr;
    state->classVars.keyCount = 0;
}

TEST_F(CrossClassTest, HierarchiesWithUnknownLevelsAreTakenOut) {
    NameInfo keys[2] = {};
    std::strcpy(keys[0].name, "Region");
    std::strcpy(keys[1].name, "Desk");
    state->classVars.keyNameInfo = keys;
    state->classVars.keyCount = 2;
    char n1[] = "Region", n2[] = "Desk", n3[] = "Book";
    char* good[] = {n1, n2};
    // Desk is a key and Book is not, so the refusal comes at the second level, after the first has
    // already been matched.
    char* bad[] = {n2, n3};
    int32_t numbers[3][2] = {};
    TwvHierarchy h[3] = {};
    std::strcpy(h[0].name, "ok1");
    std::strcpy(h[1].name, "bad");
    std::strcpy(h[2].name, "ok2");
    for (int32_t i = 0; i < 3; ++i) {
        h[i].levelCount = 2;
        h[i].levelNames = i == 1 ? bad : good;
        h[i].levelNumbers = numbers[i];
        h[i].next = i < 2 ? &h[i + 1] : nullptr;
    }
    state->hierarchiesHead = &h[0];
    state->hierarchiesTail = &h[2];
    // The check is called directly and not through step(), so earlier records are cleared by hand
    // and notes() holds only what this call wrote.
    qovt::clearHostRecords();
    TwvVerifyHierarchies(state.get());
    EXPECT_EQ(notes(), std::vector<int32_t>{653});
    EXPECT_EQ(argsOf(653), "Book bad");
    EXPECT_EQ(state->hierarchiesHead, &h[0]);
    // The middle entry was refused, so its predecessor must now point past it, while head and tail
    // keep their entries.
    EXPECT_EQ(h[0].next, &h[2]);
    EXPECT_EQ(state->hierarchiesTail, &h[2]);
    // Level numbers are zero-based key indexes: Desk, the second level of ok2, is keys[1].
    EXPECT_EQ(numbers[2][1], 1);
    /* the last one refused moves the tail back */
    h[2].levelNames = bad;
    TwvVerifyHierarchies(state.get());
    EXPECT_EQ(state->hierarchiesTail, &h[0]);
    EXPECT_EQ(h[0].next, nullptr);
    /* names of another length are not found */
    QovpSlot slot{};
    char shorter[] = "ok";
    slot.mark = 1;
    slot.ptr = shorter;
    // "ok" is a prefix of both ok1 and ok2, so a comparison over the slot's length alone would
    // wrongly find one. The "OK1" look-up below shows that case does not matter.
    slot.v.length = 2;
    EXPECT_EQ(TwvFindHierarchy(state.get(), &slot), nullptr);
    char same[] = "OK1";
    slot.ptr = same;
    slot.v.length = 3;
    EXPECT_EQ(TwvFindHierarchy(state.get(), &slot), &h[0]);
    state->hierarchiesHead = state->hierarchiesTail = nullptr;
    state->classVars.keyNameInfo = nullptr;
}

}  // namespace
