/*
** Tests of QUERY statements into query chains: plain queries, _ALL_ and
** _TREE_ (with the ALtype passes), the set window, BATCHBY= against the
** scripted General, the ordering of sets and every refusal with its
** message and exit; the pending list and its two passes.
*/
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "querytest.h"

namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int32_t>;

// Fixture for the statement tests: three class variables, of which B alone is numeric. Tests that
// need other variables call classVars again, which replaces this set.
class QueryStmtTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        classVars({{"A", false, 8}, {"B", true, 8}, {"C", false, 4}});
    }
    // These four vectors are the storage behind state->outVars, which holds bare pointers into
    // them. They are members so that the arrays live as long as the test body uses the state.
    std::vector<std::string> names;
    std::vector<int32_t> lengths;
    std::vector<const char*> strings;
    std::vector<uint32_t> types;
    /* The run's output variables, name and type code each. */
    void outVars(const std::vector<std::pair<std::string, uint32_t>>& vars) {
        names.clear();
        lengths.clear();
        strings.clear();
        types.clear();
        // All names are stored before any c_str() is taken in the next loop. A later push_back
        // could move the strings and leave the collected pointers dangling.
        for (const auto& v : vars) names.push_back(v.first);
        for (size_t i = 0; i < vars.size(); ++i) {
            lengths.push_back(static_cast<int32_t>(names[i].size()));
            strings.push_back(names[i].c_str());
            types.push_back(vars[i].second);
        }
        TwvOutVarSet& s = state->outVars;
        s.outVarCount = static_cast<int32_t>(vars.size());
        s.outVarLengths = lengths.data();
        // The field wants char**, so the const is cast away; the pointers still lead into the
        // strings owned by names.
        s.outVarStrings = const_cast<char**>(strings.data());
        s.outVarTypes = types.data();
    }
};

// In _ALL_ the record number is a bit mask over the variables, A = 1, B = 2, C = 4, so record 5 is
// {A,C}. _TREE_ adds one variable at a time from the left. Names match in any case and come out in
// class-variable order, so "c a" gives {A,C}. Values lose their outer blanks and keep inner ones,
// while an all-blank value stays as one blank.
TEST_F(QueryStmtTest, AllTreeAndPlainQueriesMakeTheirChains) {
    struct Case {
        const char* text;
        Strings chain;
        // Place of each record in its statement's chain: 0 stands alone, 1 is the first, 2 lies
        // between, 3 is the last.
        Ints positions;
    } cases[] = {
        {"_ALL_", {"{}", "{A}", "{B}", "{A,B}", "{C}", "{A,C}", "{B,C}", "{A,B,C}"}, {1, 2, 2, 2, 2, 2, 2, 3}},
        {"_all_", {"{}", "{A}", "{B}", "{A,B}", "{C}", "{A,C}", "{B,C}", "{A,B,C}"}, {1, 2, 2, 2, 2, 2, 2, 3}},
        {"_TREE_", {"{}", "{A}", "{A,B}", "{A,B,C}"}, {1, 2, 2, 3}},
        {"", {"{}"}, {0}},
        {"A C='  x y  '", {"{A,C=x y}"}, {0}},
        {"A='   ' B='7'", {"{A= ,B=7}"}, {0}},
        {"c a", {"{A,C}"}, {0}},
    };
    for (const Case& c : cases) {
        // Records pile up from one statement to the next, so each case has to start from an empty
        // chain.
        clearChain();
        // -1 means that the statement ran through without ending the run; a refusal gives its exit
        // code here instead.
        EXPECT_EQ(chainOf(c.text), -1) << c.text;
        EXPECT_EQ(shownChain(), c.chain) << c.text;
        EXPECT_EQ(positions(), c.positions) << c.text;
        const std::vector<CrossClass*> records = chain();
        /* the window on the last record only; the others keep the zero template's */
        EXPECT_EQ(word(records.back(), OSTREL_CQ_FIRST_SET), 1) << c.text;
        EXPECT_EQ(word(records.back(), OSTREL_CQ_NUM_SETS), -1) << c.text;
        // With a single record front and back are the same one, which does carry the window, so
        // the check for 0 needs at least two records.
        if (records.size() > 1) {
            EXPECT_EQ(word(records.front(), OSTREL_CQ_FIRST_SET), 0) << c.text;
        }
        for (const CrossClass* r : records) EXPECT_EQ(r->rec.word0, 0) << "counted only before sending";
    }
}

// No variables leave 2^0 = 1 combination, the overall record. Being alone it has position 0, not
// 1, and carries the default window itself.
TEST_F(QueryStmtTest, AllWithoutCrossClassVariablesIsOneOverallRecord) {
    state->classVars.crossCount = 0;
    EXPECT_EQ(chainOf("_ALL_"), -1);
    EXPECT_EQ(shownChain(), Strings{"{}"});
    EXPECT_EQ(positions(), Ints{0});
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_FIRST_SET), 1);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_NUM_SETS), -1);
}

TEST_F(QueryStmtTest, TreeWithAnALtypeVariableRunsTwoPasses) {
    classVars({{"A", false, 8}, {"ALtype", false, 4}, {"C", false, 4}});
    // With this flag on, the tree is built once without ALtype and once more with ALtype set in
    // every record, so three variables give 3 + 3 records rather than 4.
    env.project.setting = 1;
    EXPECT_EQ(chainOf("_TREE_"), -1);
    EXPECT_EQ(shownChain(), (Strings{"{}", "{A}", "{A,C}", "{ALtype}", "{A,ALtype}", "{A,ALtype,C}"}));
    // The first pass ends on 2, not 3, and the second pass opens with 1 again; the closing 3 comes
    // once, on the last record of the whole statement.
    EXPECT_EQ(positions(), (Ints{1, 2, 2, 1, 2, 3}));
    /* without the project's AL flag ALtype is an ordinary variable */
    clearChain();
    env.project.setting = 0;
    EXPECT_EQ(chainOf("_TREE_"), -1);
    EXPECT_EQ(shownChain(), (Strings{"{}", "{A}", "{A,ALtype}", "{A,ALtype,C}"}));
}

TEST_F(QueryStmtTest, AllCountsItsRecordsIn64BitsAndStopsAbove32Variables) {
    std::vector<std::string> n;
    std::vector<Var> vars;
    // The names are complete before the next loop takes c_str(), so growth of n cannot invalidate
    // a pointer, and n outlives both uses of vars.
    for (int32_t i = 0; i < 33; ++i) n.push_back("V" + std::to_string(i));
    for (const std::string& s : n) vars.push_back({s.c_str(), false, 8});
    /* 20 variables: 2^20 records, record j grouping exactly the set bits of j */
    classVars(std::vector<Var>(vars.begin(), vars.begin() + 20));
    ASSERT_EQ(chainOf("_ALL_"), -1);
    const std::vector<CrossClass*> records = chain();
    ASSERT_EQ(records.size(), size_t{1} << 20);
    // Mismatches are counted and reported once after the loop, since an expectation per record
    // could print a million failures.
    uint32_t wrong = 0, firstWrong = 0;
    for (uint32_t j = 0; j < records.size(); ++j) {
        uint32_t bits = 0;
        // Rebuilds the mask from the key flags: record 5 must have keys 0 and 2 grouped and the
        // other 18 not, giving 1 + 4 = 5.
        for (int32_t k = 0; k < 20; ++k) bits |= (records[j]->keyFlags[k] == TWV_SEL_GROUPED ? 1u : 0u) << k;
        // The increment runs only for a mismatch, because && stops early, and the old count of 0
        // picks out the first one.
        if (bits != j && wrong++ == 0) firstWrong = j;
    }
    EXPECT_EQ(wrong, 0u) << "first record out of bit order: " << firstWrong;
    EXPECT_EQ(records.back()->chainPos, TWV_CHAIN_LAST);
    clearChain();
    classVars(vars);
    // With 33 variables _ALL_ is not expanded, yet the run goes on: two messages and a single
    // record standing alone, instead of an exit code.
    ASSERT_EQ(chainOf("_ALL_"), -1);
    EXPECT_EQ(notes(), (Ints{632, 633}));
    EXPECT_EQ(chain().size(), 1u);
    EXPECT_EQ(positions(), Ints{0});
}

// Options may stand in parentheses before the variables or after a slash. FIRSTSET=MAX becomes -1
// and forces one set, even beside NUMSETS=5; FIRSTSET=0 is raised to 1; OBS= works as NUMSETS=.
// For _ALL_ and _TREE_ the window options are dropped with message 312 and the defaults 1 and -1
// stay.
TEST_F(QueryStmtTest, TheSetWindowFollowsFirstsetAndNumsets) {
    struct Case {
        const char* text;
        int32_t first, num;
        Ints notes;
    } cases[] = {
        {"A / FIRSTSET=MAX NUMSETS=5", -1, 1, {}}, {"A / FIRSTSET=0", 1, -1, {}},
        {"A / FIRSTSET=3 OBS=2", 3, 2, {}},        {"(FIRSTSET=MAX NUMSETS=MIN) A", -1, 1, {}},
        {"_ALL_ / FIRSTSET=2", 1, -1, {312}},
        {"_TREE_ / NUMSETS=4", 1, -1, {312}},
    };
    for (const Case& c : cases) {
        clearChain();
        EXPECT_EQ(chainOf(c.text), -1) << c.text;
        EXPECT_EQ(notes(), c.notes) << c.text;
        // The last record is the one that carries the window, so back() is right for the
        // one-record cases and for _ALL_ and _TREE_ alike.
        EXPECT_EQ(word(chain().back(), OSTREL_CQ_FIRST_SET), c.first) << c.text;
        EXPECT_EQ(word(chain().back(), OSTREL_CQ_NUM_SETS), c.num) << c.text;
    }
}

TEST_F(QueryStmtTest, CptyIdFindsCounterpartyIdAndGroupsOutsideTheCrossClassVariablesAreDropped) {
    // The 2 makes only the first two variables cross-class variables, so Desk is a known name
    // outside them. It is dropped with message 85 and the rest of the query survives, unlike an
    // unknown name, which ends the run.
    classVars({{"CounterpartyId", false, 16}, {"Region", false, 8}, {"Desk", false, 8}}, 2);
    EXPECT_EQ(chainOf("CPTYID Desk Region='EU'"), -1);
    EXPECT_EQ(shownChain(), Strings{"{CounterpartyId,Region=EU}"});
    EXPECT_EQ(notes(), Ints{85});
    EXPECT_EQ(argsOf(85), "Desk");
}

TEST_F(QueryStmtTest, RefusalsEndWithTheirMessageAndCode) {
    struct Case {
        const char* what;
        const char* text;
        // Optional change to the state for cases that the text alone cannot provoke. The lambdas
        // capture nothing, so they convert to this plain function pointer.
        void (*setup)(RGRDStr*);
        int32_t code;
        Ints notes;
    } cases[] = {
        {"no cross-class variables", "A", [](RGRDStr* t) {
             t->classVars.crossCount = 0;
             t->crossClassDefined = 0;
         }, 3000, {21}},
        {"no class-variable table", "A", [](RGRDStr* t) { t->classVars.keyNameInfo = nullptr; }, 3000, {21}},
        {"an unknown BATCHBY variable", "A / BATCHBY=nosuch", nullptr, 3000, {3921}},
        {"an unknown class variable", "A nosuch", nullptr, 1008, {23}},
        {"CUBENUM= past the logical cubes", "A / CUBENUM=3", nullptr, 1012, {755}},
        {"CUBE= past the logical cubes", "(ORDERSETBY=(CUBE=0)) A", nullptr, 1012, {755}},
        {"HORIZON= outside the query's horizons", "(ORDERSETBY=(HORIZON=7 OUTVAR='PL')) A",
         [](RGRDStr* t) {
             // Static because the state keeps the pointer after the lambda has returned, when the
             // statement is parsed.
             static int32_t h[] = {1, 2, 4};
             t->querySession.horizonIndexes = h;
             t->querySession.horizonIndexCount = 3;
         }, 1012, {364}},
        {"an unknown ordering variable", "(ORDERSETBY=(OUTVAR='nosuch')) A", nullptr, 1012, {365}},
        {"an output variable of type 1 cannot order", "(ORDERSETBY=(OUTVAR='_VALUE_')) A", nullptr, 1012, {365}},
        {"an unknown portfolio column", "(ORDERSETBY=(COLUMN='nosuch')) A", nullptr, 1012, {800}},
        {"INSTVAR without instrument variables", "(ORDERSETBY=(OUTVAR='x' TYPE=INSTVAR)) A", nullptr, 1012, {766}},
        {"an unknown statistic", "(ORDERSETBY=(OUTVAR='PL' STAT='NOPE')) A", nullptr, 1012, {363}},
        {"a STRESS statistic beyond the first four", "(ORDERSETBY=(OUTVAR='PL' STAT='VAR')) A",
         [](RGRDStr* t) { t->taskKind = TWV_TASK_STRESS; }, 1012, {363}},
    };
    // Two parent records make two logical cubes, so CUBENUM=3 lies past the end and CUBE=0 below
    // the start. Static storage also zeroes them.
    static TwvCubeRecord parents[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearChain();
        // The setups below change the class variables, the task kind and the horizon count, so
        // each case restores them all; otherwise one refusal would leak into the next case.
        classVars({{"A", false, 8}, {"B", true, 8}, {"C", false, 4}});
        state->taskKind = TWV_TASK_QUERY;
        state->querySession.horizonIndexCount = 0;
        // PL and VALUE can order, while _VALUE_ has type 1 and cannot. With PL present, the
        // statistic cases get past the variable check and fail on the statistic itself.
        outVars({{"VALUE", 3}, {"_VALUE_", 1}, {"PL", 5}});
        state->options.runFlags |= OSTREL_RUN_SUBCUBES;   /* a joined cube */
        state->gridClient.items.joinKind = 2;
        state->gridClient.items.parents = parents;
        state->gridClient.items.parentCount = 2;
        // Runs last so that its change overrides the common state set just above.
        if (c.setup != nullptr) c.setup(state.get());
        EXPECT_EQ(chainOf(c.text), c.code);
        EXPECT_EQ(notes(), c.notes);
    }
}

TEST_F(QueryStmtTest, TheStatisticNamesOfARefusalAreListedSorted) {
    outVars({{"PL", 5}});
    ASSERT_EQ(chainOf("(ORDERSETBY=(STAT='NOPE')) A"), 1012);
    std::vector<std::string> listed;
    for (const qovt::LogLine& l : qovt::logLines()) listed.push_back(l.text);
    // An assertion that stops the test, because the next line steps 38 entries back from the end
    // and would leave the vector if fewer lines were logged.
    ASSERT_GE(listed.size(), 38u);
    const std::vector<std::string> tail(listed.end() - 38, listed.end());
    // Only the last 38 lines are the names; whatever was logged before them, such as the message
    // itself, stays out of the order check.
    EXPECT_TRUE(std::is_sorted(tail.begin(), tail.end()));
    EXPECT_EQ(tail.front(), "ALERTDATETIME");
}

TEST_F(QueryStmtTest, AListOfValidNamesStopsAfter101) {
    std::vector<std::pair<std::string, uint32_t>> many;
    // Type 10 may order sets, so all 150 names qualify for the list and only its limit can cut it
    // short.
    for (int32_t i = 0; i < 150; ++i) many.push_back({"OV" + std::to_string(i), 10});
    outVars(many);
    ASSERT_EQ(chainOf("(ORDERSETBY=(OUTVAR='nosuch')) A"), 1012);
    std::vector<std::string> lines;
    for (const qovt::LogLine& l : qovt::logLines()) lines.push_back(l.text);
    ASSERT_GE(lines.size(), 102u);
    EXPECT_EQ(lines.back(), "...");
    // OV0 to OV100 are 101 names, then the dots. The names come in the order of the variable set:
    // sorted as text, OV100 would stand fourth.
    EXPECT_EQ(lines[lines.size() - 2], "OV100");
}

TEST_F(QueryStmtTest, OrderingResolvesItsVariableStatisticAndColumn) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::pair<std::string, uint32_t>> vars;
        // Expected words of the record: var counts from 0 within the list of its kind, kind 0 is
        // an output variable and 2 a computed one, dir 1 is descending. Without STAT= the
        // statistic is 4 outside STRESS. Message 366 appears when the variable had to be chosen by
        // default.
        int32_t var, kind, stat, keys, dir, abs;
        Ints notes;
    } cases[] = {
        {"no ORDERSETBY", "A", {{"PL", 5}}, 0, 0, 0, 1, 0, 0, {}},
        {"no OUTVAR: PL wherever it stands", "(ORDERSETBY=()) A", {{"VALUE", 3}, {"X", 10}, {"pl", 5}}, 2, 0, 4, 1, 0, 0,
         {366}},
        {"no OUTVAR, no PL: the first variable", "(ORDERSETBY=()) A", {{"VALUE", 3}, {"X", 10}}, 0, 0, 4, 1, 0, 0, {366}},
        {"EXPOSURE orders by _ADJEXPOSURE_", "(ORDERSETBY=(OUTVAR='exposure' STAT='ES' DESCENDING ABS)) A",
         {{"VALUE", 3}, {"EXPOSURE", 6}, {"_ADJEXPOSURE_", 16}}, 2, 0, 13, 1, 1, 1, {}},
        {"EXPOSURE alone", "(ORDERSETBY=(OUTVAR='EXPOSURE')) A", {{"EXPOSURE", 6}}, 0, 0, 4, 1, 0, 0, {}},
        {"a computed variable", "(ORDERSETBY=(OUTVAR='cc2' TYPE=COMPUTED STAT='MEAN')) A", {{"PL", 5}}, 1, 2, 7, 1, 0, 0,
         {}},
    };
    static TwvComputedCol c1{}, c2{};
    std::strcpy(c1.name, "CC1");
    std::strcpy(c2.name, "CC2");
    // Computed variables are numbered along this list from 0, so 'cc2', matched in any case,
    // resolves to 1.
    c1.next = &c2;
    state->queryOptions.computedHead = &c1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearChain();
        outVars(c.vars);
        ASSERT_EQ(chainOf(c.text), -1);
        EXPECT_EQ(notes(), c.notes);
        CrossClass* r = chain()[0];
        // In this table the texts that open with a parenthesis are exactly those with ORDERSETBY=,
        // so the first character tells whether ordering must be on.
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_SETS), c.text[0] == '(' ? 1 : 0);
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_VAR), c.var);
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_VAR_KIND), c.kind);
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_STAT), c.stat);
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_KEY_COUNT), c.keys);
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_DIRECTION), c.dir);
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_ABSOLUTE), c.abs);
    }
}

TEST_F(QueryStmtTest, OrderingKindsInstrumentBenchmarkAndColumn) {
    outVars({{"PL", 5}});
    /* instrument variables: the position in the active list */
    NameInfo pos[3]{};
    std::strcpy(pos[0].name, "A");
    std::strcpy(pos[1].name, "Notional");
    std::strcpy(pos[2].name, "Coupon");
    // Kind 1 marks Notional and Coupon as instrument variables; A keeps kind 0.
    pos[1].kind = pos[2].kind = 1;
    state->gridClient.positions.pos.info = pos;
    state->gridClient.positions.pos.count = 3;
    // Entries are indexes into pos: active[0] is Coupon and active[1] is Notional, so ordering by
    // Notional must give 1.
    int32_t active[2] = {2, 1};
    TwvQryInstVars iv{};
    iv.active = active;
    iv.activeCount = 2;
    state->querySession.instVars = &iv;
    ASSERT_EQ(chainOf("(ORDERSETBY=(OUTVAR='notional' OUTVARTYPE=INSTVAR)) A"), -1);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_VAR), 1);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_VAR_KIND), 1);
    /* benchmarks: those of type 1 are not counted */
    NameInfo bench[3]{};
    std::strcpy(bench[0].name, "B0");
    std::strcpy(bench[1].name, "B1");
    std::strcpy(bench[2].name, "B2");
    // B0 gets type 1 and is left out of the count, so B2, third in the table, is numbered 1.
    bench[0].attr[3] = 1;
    state->benchmarks.nameInfo = bench;
    state->benchmarks.count = 3;
    clearChain();
    ASSERT_EQ(chainOf("(ORDERSETBY=(OUTVAR='B2' TYPE=BENCHMARK)) A"), -1);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_VAR), 1);
    /* a column: its global index among the selected ones; other items give 799 */
    const char* colNames[] = {"Desk", "Book", "HOLDINGADJUSTMENT"};
    // Desk is left unselected to provoke the refusal below. HOLDINGADJUSTMENT is selected and must
    // be refused all the same.
    int32_t selected[] = {1, 2};
    TwvPortColumnSet cols{};
    cols.count = 3;
    cols.names = colNames;
    cols.selectedCount = 2;
    cols.selected = selected;
    state->querySession.portColumns = &cols;
    clearChain();
    ASSERT_EQ(chainOf("(ORDERSETBY=(COLUMN='book' OUTVAR='PL' ASCENDING)) A"), -1);
    EXPECT_EQ(notes(), Ints{799});
    // Book is entry 0 of the selected list but column 1 of the full set; the record carries the
    // latter.
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_VAR), 1);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_VAR_KIND), 4);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_KEY_COUNT), 1);
    /* an unselected column and HOLDINGADJUSTMENT are refused */
    for (const char* t : {"(ORDERSETBY=(COLUMN='desk')) A", "(ORDERSETBY=(COLUMN='HOLDINGADJUSTMENT')) A"}) {
        clearChain();
        EXPECT_EQ(chainOf(t), 1012) << t;
        EXPECT_EQ(notes(), Ints{800}) << t;
    }
}

TEST_F(QueryStmtTest, HorizonsAndCubesOfAJoinPlaceTheOrderingColumn) {
    outVars({{"PL", 5}});
    TwvCubeRecord parents[3]{};
    // A cube takes one column per horizon, and one column when it has none, so these three are 2,
    // 1 and 3 wide and start at columns 0, 2 and 3.
    parents[0].horizonCount = 2;
    parents[1].horizonCount = 0;
    parents[2].horizonCount = 3;
    state->options.runFlags |= OSTREL_RUN_SUBCUBES;   /* a joined cube */
    state->gridClient.items.joinKind = 2;
    state->gridClient.items.parents = parents;
    state->gridClient.items.parentCount = 3;
    int32_t h[] = {1, 5, 9};
    state->querySession.horizonIndexes = h;
    state->querySession.horizonIndexCount = 3;
    struct Case {
        const char* text;
        // CUBE= and CUBENUM= count from 1 in the text and from 0 in the record. The column is the
        // cube's start plus the place of the horizon in h: for CUBE=3 HORIZON=9 that is 2 + 1 for
        // the cubes before it, plus 2 for the third horizon, 5 in all. BASECASE adds 0.
        int32_t cube, cubeNum, column;
    } cases[] = {
        {"(ORDERSETBY=(CUBE=3 HORIZON=9)) A / CUBENUM=2", 2, 1, 2 + 1 + 2},
        {"(ORDERSETBY=(CUBE=1 HORIZON=5)) A", 0, 0, 1},
        {"(ORDERSETBY=(CUBE=2 HORIZON=BASECASE)) A", 1, 0, 2},
        {"(ORDERSETBY=(HORIZON=1)) A", 0, 0, 0},
    };
    for (const Case& c : cases) {
        clearChain();
        ASSERT_EQ(chainOf(c.text), -1) << c.text;
        CrossClass* r = chain()[0];
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_CUBE), c.cube) << c.text;
        EXPECT_EQ(word(r, OSTREL_CQ_CUBE_NUM), c.cubeNum) << c.text;
        EXPECT_EQ(word(r, OSTREL_CQ_ORDER_HORIZON_COL), c.column) << c.text;
    }
    /* outside a join CUBE= and CUBENUM= are not looked at */
    state->gridClient.items.joinKind = 0;
    clearChain();
    // Both numbers exceed the three parents and would end a joined run with 1012, but here the
    // statement passes and the column is just the horizon's place, 1 for horizon 5.
    ASSERT_EQ(chainOf("(ORDERSETBY=(CUBE=7 HORIZON=5)) A / CUBENUM=9"), -1);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_CUBE), 0);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_HORIZON_COL), 1);
}

TEST_F(QueryStmtTest, StressOrderingUsesTheFirstFourStatistics) {
    outVars({{"PL", 5}});
    state->taskKind = TWV_TASK_STRESS;
    ASSERT_EQ(chainOf("(ORDERSETBY=(STAT='value')) A", "STRESS"), -1);
    // Under STRESS statistics have their own numbering, in which VALUE is 3.
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_STAT), 3);
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_HORIZON), 0);
    clearChain();
    ASSERT_EQ(chainOf("(ORDERSETBY=()) A", "STRESS"), -1);
    // Without STAT= the word stays -1 here, where other tasks fall back to 4.
    EXPECT_EQ(word(chain()[0], OSTREL_CQ_ORDER_STAT), -1);
    /* a named scenario that the run's scenario list does not hold ends the run */
    clearChain();
    // VALUE was accepted above, so the scenario name alone causes this refusal.
    EXPECT_EQ(chainOf("(ORDERSETBY=(SCENARIO='s1' STAT='VALUE')) A", "STRESS"), 1012);
}

/* ------------------------------------------------------------------ BATCHBY */

class BatchByTest : public QueryStmtTest {
protected:
    /* The General's answer to the class-information request for variable index: N values. */
    static std::string request(int32_t index) {
        std::string s;
        // The script is seen from the General's side: "read" is a word it expects from the client,
        // "write" one it sends. The second word is the variable's index, so a request for another
        // variable does not fit the script.
        for (int32_t w : {-31, index, -1, 0, 1, -1, 0}) s += "read i32 " + std::to_string(w) + "\n";
        return s;
    }
};

/* the answer for a numeric variable: the count of values and of those that follow, then the lowest and the highest */
TEST_F(BatchByTest, NumericValuesComeBackBitForBit) {
    // Values that a careless conversion would alter: 0.1 has no exact binary form, -0.0 differs
    // from 0.0 only in its sign, and 9007199254740994 is 2^53 + 2, which needs all 16 digits.
    const double values[] = {0.1, -0.0, 1e300, 9007199254740994.0, 0.0, 7.25};
    std::string script = request(1) + "write i32 6\nwrite i32 6\nwrite f64 -0\nwrite f64 1e300\n";
    // The fifth tally is 0, so the value 0.0 is sent but must not become a record.
    const int32_t tallies[] = {3, 1, 2, 5, 0, 4};
    for (int32_t i = 0; i < 6; ++i) {
        char v[40];
        // 17 significant digits are enough to bring any double back unchanged from text.
        std::snprintf(v, sizeof v, "%.17g", values[i]);
        script += "write i32 " + std::to_string(tallies[i]) + "\nwrite i32 9\nwrite f64 " + v + "\n";
    }
    start(script);
    EXPECT_EQ(chainOf("A='x' / BATCHBY=b"), -1);
    expectPlayed(finish());
    EXPECT_EQ(notes(), (Ints{3925, 2174}));
    // The message counts all six values received, including the one with tally 0, and spells the
    // variable as defined, not as typed.
    EXPECT_EQ(argsOf(3925), "6 B");
    const std::vector<CrossClass*> records = chain();
    ASSERT_EQ(records.size(), 5u) << "the value with tally 0 makes no record";
    const double want[] = {0.1, -0.0, 1e300, 9007199254740994.0, 7.25};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(shown(records[i]).substr(0, 7), "{A=x,B=") << i;
        TwvQueryCheckClassVars(state.get(), records[i]);
        // Compared as bits because == holds -0.0 and 0.0 equal and would miss a lost sign.
        EXPECT_EQ(std::bit_cast<uint64_t>(records[i]->keyNumbers[1]), std::bit_cast<uint64_t>(want[i])) << i;
        EXPECT_EQ(records[i]->keyFlags[1], TWV_SEL_VALUE);
        EXPECT_EQ(records[i]->keyFlags[2], TWV_SEL_ABSENT);
        // Each batch value makes a chain of its own, so every record stands alone instead of being
        // first, middle or last.
        EXPECT_EQ(records[i]->chainPos, TWV_CHAIN_ONLY);
    }
}

TEST_F(BatchByTest, CharacterValuesAndNoValuesAtAll) {
    // The second number says how many values follow: 2 here, though the first is 8. EUR is padded
    // with NULs and ends at the first one, while the blanks that pad GBP belong to the value and
    // stay.
    start(request(0) + "write i32 8\nwrite i32 2\nwrite i32 1\nwrite i32 1\nwrite text \"EUR\\0\\0\\0\\0\\0\"\n"
                       "write i32 2\nwrite i32 2\nwrite text \"GBP     \"\n" +
          request(2) + "write i32 4\nwrite i32 0\n");
    EXPECT_EQ(chainOf("C / BATCHBY=A"), -1);
    EXPECT_EQ(shownChain(), (Strings{"{A=EUR,C}", "{A=GBP     ,C}"}));
    clearChain();
    EXPECT_EQ(chainOf("A / BATCHBY=C"), -1);
    expectPlayed(finish());
    EXPECT_TRUE(chain().empty()) << "N = 0: the statement makes no record";
}

/*
** A text variable's values come in its own length, not in its width in
** the key row (rounded up to 8): a Currency of 3 characters beside a
** numeric variable, whose answer carries its lowest and highest value.
*/
TEST_F(BatchByTest, ValuesComeInTheVariablesOwnLength) {
    TwvCrossClassVar cross[2] = {};
    cross[0].name = "Cur";
    cross[0].nameLength = 3;
    // 3 is the length in which values arrive; the width 8 for the same variable goes to classVars
    // below. Reading 8 bytes after "EUR" would swallow the next value's tally and put every later
    // read out of step.
    cross[0].length = 3;
    cross[0].kind = 2;
    cross[1].name = "N";
    cross[1].nameLength = 1;
    cross[1].length = 8;
    cross[1].kind = 1;
    TwvCrossClassVar* refs[2] = {&cross[0], &cross[1]};
    classVars({{"Cur", false, 8}, {"N", true, 8}});
    state->classVars.crossVars = refs;
    // One script serves both statements: first the two currencies, which carry no lowest and
    // highest value, then the answer for N, which does.
    start(request(0) + "write i32 2\nwrite i32 2\nwrite i32 4\nwrite i32 4\nwrite text \"EUR\"\n" +
          "write i32 8\nwrite i32 8\nwrite text \"USD\"\n" + request(1) +
          "write i32 1\nwrite i32 1\nwrite f64 2\nwrite f64 2\nwrite i32 3\nwrite i32 3\nwrite f64 2\n");
    EXPECT_EQ(chainOf("N / BATCHBY=Cur"), -1);
    EXPECT_EQ(shownChain(), (Strings{"{Cur=EUR,N}", "{Cur=USD,N}"}));
    EXPECT_EQ(notes(), (Ints{3925, 2174})) << "no read failed";
    clearChain();
    EXPECT_EQ(chainOf("Cur / BATCHBY=N"), -1);
    expectPlayed(finish());
    EXPECT_EQ(shownChain(), (Strings{"{Cur,N=2}"}));
    EXPECT_EQ(notes(), (Ints{3925, 2174})) << "no read failed";
    // The descriptors are local to this test, so the pointer is cleared before they go out of
    // scope.
    state->classVars.crossVars = nullptr;
}

TEST_F(BatchByTest, AQueriedBatchVariableIsNotExpanded) {
    // No General is started: A is already grouped by the query, so its values are never requested
    // and message 3924 replaces the expansion.
    EXPECT_EQ(chainOf("A B / BATCHBY=a"), -1);
    EXPECT_EQ(notes(), Ints{3924});
    EXPECT_EQ(shownChain(), Strings{"{A,B}"});
}

TEST_F(BatchByTest, AllAndTreeIgnoreBatchBy) {
    // Again no General is started, and the tree keeps its usual 1 + 3 records.
    EXPECT_EQ(chainOf("_TREE_ / BATCHBY=A"), -1);
    EXPECT_EQ(chain().size(), 4u);
}

/* ------------------------------------------------------------ hierarchies */

TEST_F(QueryStmtTest, AHierarchyBuildsItsLevelsWhileTheyAreCrossClassVariables) {
    // Only Region and Desk are cross-class variables, so the third level, Book, cannot be grouped
    // and the tree stops after two levels.
    classVars({{"Region", false, 8}, {"Desk", false, 8}, {"Book", false, 8}}, 2);
    char region[] = "Region", desk[] = "Desk", book[] = "Book";
    char* levels[] = {region, desk, book};
    int32_t numbers[3] = {-1, -1, -1};
    TwvHierarchy h{};
    std::strcpy(h.name, "H1");
    h.levelCount = 3;
    h.levelNames = levels;
    h.levelNumbers = numbers;
    state->outputOptions.outputHierarchy = &h;
    EXPECT_EQ(chainOf("_TREE_"), -1);
    EXPECT_EQ(shownChain(), (Strings{"{}", "{Region}", "{Region,Desk}"}));
    EXPECT_EQ(positions(), (Ints{1, 2, 3}));
    EXPECT_EQ(chain()[2]->rec.word4, 2);
    clearChain();
    EXPECT_EQ(chainOf("_ALL_ / BATCHBY=Region"), -1);
    EXPECT_EQ(notes(), Ints{3922});
    /* a plain query: the names that are not levels first, then the levels to the deepest named */
    clearChain();
    // Region is not named, yet it is grouped because it lies above Desk in the hierarchy; Desk
    // keeps its value.
    EXPECT_EQ(chainOf("Desk='D1' Book"), -1);
    EXPECT_EQ(shownChain(), (Strings{"{Region,Desk=D1}"}));
    EXPECT_EQ(notes(), Ints{85}) << "Book is no cross-class variable";
    /* an unknown level drops the hierarchy */
    char nosuch[] = "nosuch";
    // h.levelNames points at this array, so the change reaches the hierarchy already installed in
    // the state.
    levels[1] = nosuch;
    clearChain();
    EXPECT_EQ(chainOf("_TREE_"), -1);
    EXPECT_EQ(notes(), Ints{653});
    EXPECT_EQ(state->outputOptions.outputHierarchy, nullptr);
    // Without the hierarchy the tree runs over the two cross-class variables: {}, then one, then
    // both.
    EXPECT_EQ(chain().size(), 3u);
}

/* ------------------------------------------------------------ pending list */

TEST_F(QueryStmtTest, PendingStatementsAreTakenCrossClassFirst) {
    std::vector<QovpStmtNode*> nodes = parse("TASK=QUERY; QUERY A; CROSSCLASSVARS A B; QUERY _TREE_;");
    ASSERT_EQ(step([&] {
                  // Starts at 1 because node 0 is the TASK= statement, which does not go on the
                  // pending list.
                  for (size_t i = 1; i < nodes.size(); ++i) TwvQueryStmtStore(state.get(), nodes[i]);
                  TwvParseCurrentQueryStmts(state.get(), 0);
              }),
              -1);
    int32_t left = 0;
    for (auto* p = static_cast<TwvPendingStmt*>(state->queryStmtsHead); p != nullptr; p = p->next) ++left;
    // Pass 0 took CROSSCLASSVARS out from between the two QUERY statements, so both must still be
    // linked after the removal.
    EXPECT_EQ(left, 2);
    EXPECT_EQ(state->classVars.selectedCount, 2);
    ASSERT_EQ(step([&] { TwvParseCurrentQueryStmts(state.get(), 1); }), -1);
    EXPECT_EQ(state->queryStmtsHead, nullptr);
    // The tail has to be cleared along with the head, or the next stored statement would be
    // appended to a node that has gone.
    EXPECT_EQ(state->queryStmtsTail, nullptr);
    // Both queries add to one chain in the order stored: one record for QUERY A, then four for the
    // tree.
    EXPECT_EQ(shownChain(), (Strings{"{A}", "{}", "{A}", "{A,B}", "{A,B,C}"}));
}

}  // namespace

namespace {

/* The procedure pool with every allocation from the limit-th on refused. */
struct FailingPool {
    QOVPool pool{};
    QOVPool* real = nullptr;
    int32_t left = 0;
    // The pool's functions are captureless lambdas and cannot hold the object, so they find it
    // through this static pointer. The latest instance takes it over, hence one FailingPool at a
    // time.
    static FailingPool*& current() {
        static FailingPool* p = nullptr;
        return p;
    }
    FailingPool(QOVPool* r, int32_t limit) : real(r), left(limit) {
        // Copies the whole pool first, so that everything except alloc and free behaves as in the
        // real one.
        pool = *r;
        current() = this;
        pool.alloc = [](QOVPool*, uint64_t size, uint32_t flags) -> void* {
            FailingPool* self = current();
            // With limit 5 five requests succeed and the sixth and all later ones fail; limit 0
            // refuses the very first.
            if (self->left-- <= 0) return nullptr;
            // The real pool is passed on, not the wrapper, so blocks belong to it and can still be
            // freed after the wrapper is gone.
            return self->real->alloc(self->real, size, flags);
        };
        pool.free = [](QOVPool*, void* block) { return current()->real->free(current()->real, block); };
    }
};

TEST_F(QueryStmtTest, ARecordThatCannotBeHadEndsTheRunInsteadOfShorteningTheChain) {
    // The limits make the failure fall on the first allocation and at two later points, when part
    // of the work is already done.
    for (int32_t limit : {0, 5, 17}) {
        // Parsed before the pool is swapped, so the statement's own nodes do not use up the limit.
        QovpStmtNode* node = query("_ALL_");
        clearChain();
        FailingPool failing(pool, limit);
        state->procPool = &failing.pool;
        EXPECT_EQ(step([&] { TwvParseQueryStmt(state.get(), node); }), 1016) << limit;
        // Must come before the end of the loop body, where failing is destroyed and the state
        // would be left with a dangling pool.
        state->procPool = pool;
        EXPECT_EQ(notes(), Ints{102}) << limit;
    }
}

}  // namespace
