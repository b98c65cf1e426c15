/*
** The ROLLUP object on the real method compiler in a roll-up executor
** (kind 9): inputs, class values and names of a node from the slot's node
** context, values set and base-case values, the refused call sites, and
** ranked values gathered from two pricing threads, sorted and ranked.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cmpexecfixture_test.h"
#include "objrollup.h"
#include "skmem.h"

namespace rskt {
namespace {

// The order fixes the indexes used below: PL 0, VALUE 1, EXTRA 2, in the input rows, the base
// values and outVar alike.
const char kOutVars[3][33] = {"PL", "VALUE", "EXTRA"};
const RollupClassVar kClasses[2] = {{"REGION", 0, 6}, {"RATING", 1, 8}};
const int32_t kKeyAt[2] = {0, -1};   /* RATING is rolled up at this level */

// True for every kind of missing value, since each is a NaN; telling one kind from another takes a
// comparison of the bits.
bool isMissing(double v) { return std::isnan(v); }

// Every slot points to the one node context of the fixture, so a test can change the node between
// two runs without compiling again. The member node hides the base class's node, hence the
// qualified name in SetUp.
class Rollup : public Executor {
protected:
    static constexpr int32_t kSlots = 2;
    RollupCube cube{2, 0, 3};
    // Two pricing threads, three output variables, one cube, two horizons and at most three market
    // states.
    RollupRun shape{kSlots, kOutVars, 3, &cube, 1, 2, 3, 0};
    double inputs[9] = {1, 10, 100, 2, 20, 200, 3, 30, 300};   /* three inputs, one row each */
    uint8_t inputClass[24] = {};
    // REGION has byte place 0 and width 6, so its value is the first six bytes, EUROPE.
    uint8_t key[8] = {'E', 'U', 'R', 'O', 'P', 'E', 0, 0};
    double values[3] = {0, 0, 0};
    double base[3] = {7, 8, 9};
    RollupNodeCtx node{};

    void SetUp() override {
        Executor::SetUp();
        ASSERT_EQ(importImage(fullStore(131)), 0);
        testNodeSetRollupRun(Executor::node, &shape);
        // Input i gets the rating i + 1 as the eight bytes of a double, since RATING is numeric
        // with width 8.
        for (int32_t i = 0; i < 3; ++i) {
            const double rating = i + 1;
            memcpy(inputClass + 8 * i, &rating, 8);
        }
        // The node sits at the REGION level, its inputs are classed by RATING, and VALUE is the
        // current output variable. varNames stays null, so names are looked up in outVarNames in
        // turn.
        node.outVarNames = kOutVars;
        node.outVarCount = 3;
        node.levelClass = 0;
        node.inputClass = 1;
        node.keyPositions = kKeyAt;
        node.classVars = kClasses;
        node.classCount = 2;
        node.inputRows = inputs;
        node.inputCount = 3;
        node.inputClassValues = inputClass;
        node.nodeKey = key;
        node.nodeValues = values;
        node.outVar = 1;
        node.baseValues = base;
    }
    void build(const std::string& text, QovStatus expected = QOV_OK) {
        ASSERT_EQ(make(kSlots, CMPE_KIND_ROLLUP), QOV_OK);
        ASSERT_NE(x->rollup, nullptr);
        ASSERT_EQ(compile(text), expected) << lastError();
        // Done after make, which creates the executor whose slot contexts are filled here.
        for (int32_t s = 0; s < kSlots; ++s) ctx(s)->forcedHier = &node;
    }
    std::string lastError() {
        char buf[512] = {};
        int32_t line = 0, col = 0;
        api->lastError(x->compiler, &line, &col, buf, sizeof buf);
        return buf;
    }
    // Trailing blanks are cut because text values are padded to their length. An unknown symbol
    // gives "?", so it cannot pass for an empty value.
    std::string text(const char* name, int32_t slot = 0) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        const DvxText* t = s != nullptr ? api->charValue(s, exec(slot)) : nullptr;
        if (t == nullptr) return "?";
        std::string v(t->text, static_cast<size_t>(t->length));
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return v;
    }
    // i counts from 0. The fallback is an ordinary number, so an unknown array does not pass a
    // test for missing.
    double elem(const char* array, int64_t i, int32_t slot = 0) {
        DvxSymbol* s = api->findSymbol(x->compiler, array, static_cast<int64_t>(strlen(array)), nullptr);
        const double* v = s != nullptr ? api->arrayElement(s, exec(slot), i) : nullptr;
        return v != nullptr ? *v : -12345;
    }
    // Counts lines, not occurrences: a line that holds the part twice adds one.
    size_t linesWith(int32_t slot, const std::wstring& part) {
        size_t n = 0;
        for (const std::wstring& l : slotLines(slot)) n += l.find(part) != std::wstring::npos ? 1 : 0;
        return n;
    }
};

TEST_F(Rollup, InputsClassesNamesAndValuesOfTheSlotsNode) {
    // A missing first argument stands for the current output variable, VALUE here. Names are given
    // in mixed case to show that case does not matter.
    build("array two[2]; array five[5]; length cname $ 12 top $ 8 oname $ 8 rc $ 8 rg $ 8 ic $ 4;\n"
          "method RU1;\n"
          "  _rollup_.getInputValues(., five); _rollup_.getInputValues('pl', two);\n"
          "  call _rollup_.getInputClassValue(2.7, ic, i27); call _rollup_.getInputClassValue(0, ic, i0);\n"
          "  call _rollup_.getInputClassValue(4, ic, i4);\n"
          "  cname = _rollup_.getInputClassName(); top = _rollup_.getClassName(); oname = _rollup_.getOutVarName();\n"
          "  _rollup_.getClassValue('region', rg, rgn); _rollup_.getClassValue('RATING', rc, rcn);\n"
          "  _rollup_.getClassValue('nosuch', rc, nsn);\n"
          "  _rollup_.setValue(., 1.5); _rollup_.setValue('EXTRA', 2.5);\n"
          "  b0 = _rollup_.getBasecaseValue('PL'); b1 = _rollup_.getBasecaseValue('value');\n"
          "endmethod;\n");
    MethodSpec m = spec("RU1", 21);
    ASSERT_EQ(run(&m), QOV_OK);
    /* the current output variable VALUE over three inputs: five gets 3 and 2 missing, two gets 2 with a warning */
    EXPECT_EQ(elem("five", 0), 10);
    // Input 3, column VALUE: inputs[2 x 3 + 1] is 30.
    EXPECT_EQ(elem("five", 2), 30);
    EXPECT_TRUE(isMissing(elem("five", 3)) && isMissing(elem("five", 4)));
    EXPECT_EQ(elem("two", 0), 1);
    EXPECT_EQ(elem("two", 1), 2);
    EXPECT_EQ(linesWith(0, L"will be truncated"), 1u);
    EXPECT_EQ(num("i27", 0), 2) << "2.7 selects input 2";
    // Inputs are numbered from 1 to 3, so 0 and 4 both lie outside and give missing.
    EXPECT_TRUE(isMissing(num("i0", 0)) && isMissing(num("i4", 0)));
    EXPECT_EQ(text("cname"), "RATING");
    EXPECT_EQ(text("top"), "REGION");
    EXPECT_EQ(text("oname"), "VALUE");
    EXPECT_EQ(text("rg"), "EUROPE");
    EXPECT_EQ(text("rc"), "");
    uint64_t bits;
    const double rcn = num("rcn", 0);
    // A NaN is unequal even to itself, so the kind of missing value is compared by its bit
    // pattern.
    memcpy(&bits, &rcn, 8);
    const double under = skMissVal('_');
    uint64_t want;
    memcpy(&want, &under, 8);
    EXPECT_EQ(bits, want) << "a numeric class variable rolled up here is the underscore missing value";
    // An unknown class variable only writes a message; the run above still ended with QOV_OK.
    EXPECT_EQ(linesWith(0, L"'nosuch' was not found"), 1u);
    // The missing name wrote to the current variable, index 1, and 'EXTRA' to index 2.
    EXPECT_EQ(values[1], 1.5);
    EXPECT_EQ(values[2], 2.5);
    EXPECT_EQ(num("b0", 0), 7);
    // The value is withheld although base[1] holds 8, because outVar is 1; PL comes earlier in the
    // order and is returned.
    EXPECT_TRUE(isMissing(num("b1", 0))) << "the current output variable is not computed yet";
    EXPECT_EQ(linesWith(0, L"has not yet been computed"), 1u);
    EXPECT_EQ(rt<int32_t (*)(CmpExecutor*)>(101)(x), 1);
    /* at the top of the hierarchy */
    node.levelClass = -1;
    // The same compiled method runs again; only the node has changed.
    ASSERT_EQ(run(&m), QOV_OK);
    EXPECT_EQ(text("top"), "_TOP_");
    // The value is found by the name REGION and its key place, so it does not depend on the
    // current level.
    EXPECT_EQ(text("rg"), "EUROPE");
    node.inputClass = -1;
    ASSERT_EQ(run(&m), QOV_OK);
    EXPECT_EQ(text("cname"), "");
}

TEST_F(Rollup, CallSitesOutsideTheirFormsAreRefusedWithTheirMessages) {
    const struct {
        const char* call;
        const wchar_t* message;   /* null: refused without a message */
    } cases[] = {
        {"_rollup_.getInputValues(1, a);", L"must be a character string specifying an output variable or MISSING"},
        {"_rollup_.getInputValues('PL');", L"requires two arguments"},
        {"_rollup_.setValue('PL');", L"requires two arguments"},
        {"_rollup_.getClassValue('R', c);", L"requires three arguments"},
        {"_rollup_.getClassValue('R', 'lit', n);", L"must be a non-literal string variable"},
        {"_rollup_.getRankedValues('PL', 1, a);", L"takes exactly four arguments"},
        {"_rollup_.getRankedValues(p, 1, a, r);", L"must be a literal string specifying an output variable."},
        {"_rollup_.getRankedValues('NOPE', 1, a, r);", L"is not defined as a simulated output variable"},
        {"_rollup_.getRankedValues('PL', 1.5, a, r);", L"must be a valid simulation time value"},
        {"_rollup_.getRankedValues('PL', 0, a, r);", nullptr},
        {"_rollup_.getRankedValues('PL', 1, a, 3);", L"must be a numeric variable or missing"},
    };
    // Each case gets a fresh executor. The first TearDown matches the SetUp made by the test
    // framework, and the last SetUp is matched by the framework's TearDown.
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(kSlots, CMPE_KIND_ROLLUP), QOV_OK);
        const std::string text = "length c $ 8; method RU1; " + std::string(c.call) + " endmethod;";
        /* the compile journal is the kernel's, shared by the cases: only this case's lines count */
        const size_t before = journalLines(api->compileJournal(x->compiler)).size();
        EXPECT_NE(compile(text), QOV_OK) << c.call;
        std::vector<std::wstring> lines = journalLines(api->compileJournal(x->compiler));
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        size_t hits = 0;
        for (const std::wstring& l : lines) hits += c.message != nullptr && l.find(c.message) != std::wstring::npos;
        std::string all;
        for (const std::wstring& l : lines) all += std::string(l.begin(), l.end()) + "\n";
        // Exactly one hit, so a message written twice fails as well. The case without a message,
        // time 0, must be refused without a line on the simulation time.
        if (c.message != nullptr) EXPECT_EQ(hits, 1u) << c.call << "\n" << all;
        else
            for (const std::wstring& l : lines) EXPECT_EQ(l.find(L"simulation time"), std::wstring::npos) << c.call << "\n" << all;
    }
}

TEST_F(Rollup, RankedValuesOfANodePricedByTwoThreadsAreSortedWithRanksOneToM) {
    // The first call leaves the time missing and so reads the slot's current horizon; the second
    // names horizon 2 and asks for no rank.
    build("array sorted[3]; array one[1];\n"
          "method RU1; _rollup_.getRankedValues('PL', ., sorted, rank);\n"
          "  _rollup_.getRankedValues('PL', 2, one, .); endmethod;\n");
    // Already 1 after compiling, before any run: an accepted call site is enough.
    ASSERT_EQ(rt<int32_t (*)(CmpExecutor*)>(100)(x), 1);
    /* node 0: thread 0 priced states 1-2, thread 1 state 3; two horizons, three output variables */
    const double nan = skMissVal('.');
    // A value is at (horizon x rows + state) x 3 + variable, counted from 0. Thread 0's second
    // state at horizon 2 is (1 x 2 + 1) x 3 + 0 = 9, which holds 4.
    double t0[2 * 2 * 3] = {5, 0, 0, 3, 0, 0, /* horizon 2 */ nan, 0, 0, 4, 0, 0};
    double t1[2 * 1 * 3] = {3, 0, 0, /* horizon 2 */ 1, 0, 0};
    double* n0[1] = {t0};
    double* n1[1] = {t1};
    const int32_t s0[1] = {2}, s1[1] = {1};
    const RollupThreadStore stores[2] = {{s0, n0, 2}, {s1, n1, 1}};
    const RollupThreads threads{stores, 2};
    /* before the start: one missing value */
    rt<void (*)(CmpExecutor*, int32_t, int32_t)>(59)(x, 0, 1);
    MethodSpec m = spec("RU1", 21);
    ASSERT_EQ(run(&m), QOV_OK);
    EXPECT_TRUE(isMissing(elem("sorted", 0)) && isMissing(elem("sorted", 1)));
    node.outVar = 1;
    // Called once, before the slot threads start, so that they find the sorted vectors ready.
    ASSERT_EQ(rt<int32_t (*)(CmpExecutor*, const RollupThreads*, int32_t, int32_t)>(102)(x, &threads, 0, 0), 0);
    const int32_t expectRank[1] = {3};   /* 5, 3, 3: the first state is the largest */
    // Both slots look at horizon 1, slot 0 at state 1 and slot 1 at state 2.
    for (int32_t s = 0; s < kSlots; ++s) {
        rt<void (*)(CmpExecutor*, int32_t, int32_t)>(59)(x, s, 1);
        rt<void (*)(CmpExecutor*, int32_t, int32_t)>(57)(x, s, s + 1);
    }
    std::vector<std::thread> run2;
    std::vector<QovStatus> st(kSlots, QOV_S_FAILED);
    // Each thread writes only its own entry of st, so no lock is needed. s is captured by value
    // because the loop goes on changing it.
    for (int32_t s = 0; s < kSlots; ++s) run2.emplace_back([&, s] { st[static_cast<size_t>(s)] = run(&m, DVX_BLOCK_MAIN, s); });
    // The results are read only after both threads have ended.
    for (std::thread& t : run2) t.join();
    for (int32_t s = 0; s < kSlots; ++s) {
        ASSERT_EQ(st[static_cast<size_t>(s)], QOV_OK);
        EXPECT_EQ(elem("sorted", 0, s), 3);
        EXPECT_EQ(elem("sorted", 1, s), 3);
        EXPECT_EQ(elem("sorted", 2, s), 5);
        // State 1 holds the single largest value, so its rank is certain; slot 1 looks at one of
        // the two equal 3s, whose order is left open.
        if (s == 0) EXPECT_EQ(num("rank", s), expectRank[0]);
        else EXPECT_TRUE(num("rank", s) == 1 || num("rank", s) == 2) << num("rank", s);
        EXPECT_TRUE(isMissing(elem("one", 0, s))) << "horizon 2's missing state sorts first";
    }
    /* the second state's rank among equal values is 1 or 2, the third the other */
    rt<void (*)(CmpExecutor*, int32_t, int32_t)>(57)(x, 0, 2);
    ASSERT_EQ(run(&m), QOV_OK);
    const double r2 = num("rank", 0);
    rt<void (*)(CmpExecutor*, int32_t, int32_t)>(57)(x, 0, 3);
    ASSERT_EQ(run(&m), QOV_OK);
    // The value 5 takes rank 3, which leaves ranks 1 and 2 for the tied states; their sum is 3 in
    // either order.
    EXPECT_EQ(r2 + num("rank", 0), 3.0);
    ASSERT_EQ(rt<int32_t (*)(CmpExecutor*)>(103)(x), 0);
    ASSERT_EQ(run(&m), QOV_OK);
    EXPECT_TRUE(isMissing(elem("sorted", 0))) << "after the finish the vectors are not handed out";
}

}  // namespace
}  // namespace rskt
