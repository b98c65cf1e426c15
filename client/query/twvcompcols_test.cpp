/*
** Computed columns: which computed variables a run uses, their layout in
** the received block (roll-ups first, padded widths), the stress layout with
** one value per scenario, the copies into the row buffer, and the COMPVARS
** admission table.
*/
#include <cstring>
#include <deque>

#include "client/front/twvenv.h"
#include "client/query/qlooptest.h"

namespace {

using namespace qtest;

/* A loader instance with a project and its computed methods (slots 97 and 115). */
struct FakeProject {
    void* inst[SEFRANE_INSTANCE_WORDS] = {};
    Project project{};
    // Deques, because push_back leaves the addresses of earlier elements valid: the next links and
    // the records handed to the code under test point into them.
    std::deque<twvrec::MethodName> names;
    std::deque<twvrec::MethodSpec> methods;

    // The entries are plain function pointers and cannot capture an object, so they find the
    // project through this pointer. It holds one instance, so two fakes must not be alive
    // together.
    static FakeProject*& current() {
        static FakeProject* p = nullptr;
        return p;
    }
    FakeProject() {
        current() = this;
        // The plus sign turns the lambda into a function pointer, which is stored as an untyped
        // word. compMethod casts its entry back, so the parameter lists must agree with the types
        // used there.
        inst[SEFRANE_GET_PROJECT] = reinterpret_cast<void*>(+[](void**, Project** out) -> int32_t {
            *out = &current()->project;
            return 0;
        });
        inst[SEFRANE_GET_COMP_METHOD] =
            reinterpret_cast<void*>(+[](void**, const char* name, twvrec::MethodSpec** out) -> int32_t {
                // An exact match, case included. An unknown name gives 1 and a null record, which
                // compMethod turns into null.
                for (twvrec::MethodSpec& m : current()->methods)
                    if (std::strcmp(m.name, name) == 0) {
                        *out = &m;
                        return 0;
                    }
                *out = nullptr;
                return 1;
            });
    }
    ~FakeProject() { current() = nullptr; }
    /* A computed variable in project order: kind 20 roll-up, result length (0 numeric), flags. */
    void add(const char* name, int32_t kind, int32_t length, uint8_t flags) {
        twvrec::MethodName n{};
        // The last byte stays 0 from the initialiser, so a long name is cut but still terminated.
        std::strncpy(n.name, name, sizeof n.name - 1);
        names.push_back(n);
        twvrec::MethodSpec m{};
        std::strncpy(m.name, name, sizeof m.name - 1);
        m.kind = kind;
        m.resultLength = length;
        m.flags = flags;
        methods.push_back(m);
        // Links the whole list again after each addition, so the former last element gets its
        // successor and the new one a null.
        for (size_t i = 0; i < names.size(); ++i) names[i].next = i + 1 < names.size() ? &names[i + 1] : nullptr;
        project.listHead[twvrec::RSK_PL_COMP] = &names[0];
    }
};

// Gives each test a run whose project is the fake one. Tests add variables and set the run's
// options first, because PrepareComputedColumns keeps its first layout.
class CompColsTest : public QueryLoopFixture {
protected:
    FakeProject env;
    void SetUp() override {
        QueryLoopFixture::SetUp();
        state->riskEnv = env.inst;
        // Both fields matter: eligibility goes by taskKind, the roll-up message 895 by
        // options.runType.
        state->taskKind = state->options.runType = TWV_TASK_QUERY;
    }
    void TearDown() override {
        // Detaches the fake before the base class takes the state down.
        state->riskEnv = nullptr;
        QueryLoopFixture::TearDown();
    }
    std::vector<std::string> columns() const {
        std::vector<std::string> out;
        const TwvRunItems& it = state->gridClient.items;
        for (int32_t k = 0; k < it.computedCount; ++k) out.emplace_back(it.computedInfo[k].name);
        return out;
    }
};

// R1 is added second but comes first as a roll-up; its 10 characters take 16 bytes, so C1 starts
// at 16 and P1 at 24. The length -8 of P1 makes it numeric, like 0.
TEST_F(CompColsTest, RollUpsComeFirstAndCharacterColumnsTakeTheirWidthRoundedUpToEight) {
    env.add("C1", 15, 0, 0);
    env.add("R1", 20, 10, 0);
    env.add("P1", 15, -8, 0x08);
    // Clears earlier messages so that the check on 895 sees this preparation alone.
    qovt::clearHostRecords();
    EXPECT_EQ(step([&] { EXPECT_EQ(PrepareComputedColumns(state.get()), 0); }), 0);
    EXPECT_EQ(columns(), (std::vector<std::string>{"R1", "C1", "P1"}));
    const TwvRunItems& it = state->gridClient.items;
    const TwvComputedLayout& c = state->queryLoop->computed;
    EXPECT_EQ(it.computedFirstGroup, 1);
    EXPECT_EQ(std::vector<int32_t>(c.received, c.received + 3), (std::vector<int32_t>{0, 16, 24}));
    // The low part of the first entry is R1's padded width, 0x10 for 16; the numeric entries carry
    // none, and 0 closes the map.
    EXPECT_EQ(std::vector<uint32_t>(c.typeMap, c.typeMap + 4),
              (std::vector<uint32_t>{0x06000010u, 0x05000000u, 0x05000000u, 0}));
    EXPECT_EQ(c.blockBytes, 32);
    EXPECT_EQ(it.computedBytes[2], 0x08);
    /* a roll-up in a QUERY run is noted */
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{895});
    /* prepared once: a second call keeps the layout */
    NameInfo* const first = it.computedInfo;
    // The same pointer afterwards shows that the second call returned early instead of building
    // new arrays.
    PrepareComputedColumns(state.get());
    EXPECT_EQ(it.computedInfo, first);
}

// The own columns come after both project groups in the order given. X2 has 5 characters and takes
// 8 bytes, so the five offsets are 0, 16, 24, 32 and 40, and the block is 48 bytes long.
TEST_F(CompColsTest, TheRunsOwnColumnsFollowTheProjectsAndContinueTheRunningOffset) {
    env.add("C1", 15, 0, 0);
    env.add("R1", 20, 10, 0);
    NameInfo own[3] = {};
    const char* names[] = {"X1", "X2", "X3"};
    for (int32_t i = 0; i < 3; ++i) {
        // Copies two letters without a terminator; the zeroed records supply it.
        std::memcpy(own[i].name, names[i], 2);
        own[i].kind = i == 1 ? TWV_NAMEINFO_CHAR : TWV_NAMEINFO_NUMERIC;
        own[i].attr[0] = i == 1 ? 5 : 8;
    }
    TwvComputedLayout& c = twvQueryLoopState(state.get())->computed;
    c.ownInfo = own;
    c.ownCount = 3;
    EXPECT_EQ(step([&] { PrepareComputedColumns(state.get()); }), 0);
    EXPECT_EQ(columns(), (std::vector<std::string>{"R1", "C1", "X1", "X2", "X3"}));
    EXPECT_EQ(std::vector<int32_t>(c.received, c.received + 5), (std::vector<int32_t>{0, 16, 24, 32, 40}));
    EXPECT_EQ(state->gridClient.items.computedBytes[3], 0);
    EXPECT_EQ(c.typeMap[3], 0x06000008u);
    EXPECT_EQ(c.blockBytes, 48);
    // The records are on this test's stack, so the layout must not keep pointing at them.
    c.ownInfo = nullptr;
    c.ownCount = 0;
}

TEST_F(CompColsTest, WithThreeScenariosAPerScenarioColumnTakesThreeValuesAndScenarioTwoComesFromPlusSixteen) {
    env.add("C1", 15, 0, 0);
    env.add("P1", 15, 0, 0x08);
    // Leaves runType at QUERY, as eligibility needs taskKind alone.
    state->taskKind = TWV_TASK_STRESS;
    EXPECT_EQ(step([&] { PrepareComputedColumns(state.get()); }), 0);
    TwvQueryLoopState& q = *state->queryLoop;
    // Has to be set before the next call, which reads it to size the block.
    q.stressScenarios = 3;
    StressCalcComputedBufSize(state.get());
    TwvComputedLayout& c = q.computed;
    EXPECT_EQ(c.blockBytes, 32);
    EXPECT_EQ(std::vector<int32_t>(c.received, c.received + 2), (std::vector<int32_t>{0, 8}));
    EXPECT_EQ(std::vector<uint32_t>(c.typeMap, c.typeMap + 5),
              (std::vector<uint32_t>{0x05000000u, 0x05000000u, 0x05000000u, 0x05000000u, 0}));
    // As the grid would send it: C1 in the first 8 bytes, then the three values of P1. Scenario 2
    // lies at 8 + 16 = 24 bytes, the value 30.
    std::vector<double> block = {1.5, 10, 20, 30};
    std::vector<double> row(2, 0);
    c.block = reinterpret_cast<uint8_t*>(block.data());
    c.rowBuffer = reinterpret_cast<uint8_t*>(row.data());
    TranslateNormalComputedVarsToDSBuf(state.get());
    TranslateByScenComputedVarsToDSBuf(state.get(), 2);
    EXPECT_EQ(row, (std::vector<double>{1.5, 30}));
    // The vectors own this memory, so the layout must forget it before the fixture is taken down.
    c.block = c.rowBuffer = nullptr;
}

TEST_F(CompColsTest, ColumnsARunCannotUseAreLeftOutWithTheirMessages) {
    env.add("NOTQUERY", 15, 0, 0x20);   /* not outside STRESS runs */
    env.add("OK", 15, 0, 0);
    // The refusal is reported just when this table is open or testUi is set; without it the column
    // would be dropped with no message.
    open(TWV_OUT_SUMMARY);
    qovt::clearHostRecords();
    EXPECT_EQ(step([&] { PrepareComputedColumns(state.get()); }), 0);
    EXPECT_EQ(columns(), std::vector<std::string>{"OK"});
    ASSERT_EQ(qovt::hostMessages().size(), 1u);
    // Kind 15 is not a roll-up, so the number is 660 and not 605.
    EXPECT_EQ(qovt::hostMessages()[0].number, 660);
    EXPECT_EQ(qovt::hostMessages()[0].args, "COMPUTED NOTQUERY");
}

// An empty project list and no own columns make the column count 0, so no arrays are allocated at
// all, not even a map with its closing 0.
TEST_F(CompColsTest, AProjectWithoutComputedVariablesHasNoColumnsAndNoTypeMap) {
    EXPECT_EQ(step([&] { PrepareComputedColumns(state.get()); }), 0);
    EXPECT_EQ(state->gridClient.items.computedCount, 0);
    EXPECT_EQ(state->queryLoop->computed.typeMap, nullptr);
}

/* The admission table of COMPVARS as it stands: KEEP admits names outside it when DROP is given. */
TEST(Compvars, TheAdmissionTableStandsAsWritten) {
    const char* keep[] = {"A"};
    const char* drop[] = {"B"};
    // Count 0 stands for a list not given, -1 for a keyword without names; in both the name
    // pointer is null and is not read.
    const TwvNameList none{0, nullptr};
    const TwvNameList bare{-1, nullptr};
    const TwvNameList l1{1, const_cast<char**>(keep)};
    const TwvNameList l2{1, const_cast<char**>(drop)};
    struct Case {
        TwvNameList first, second;
        bool a, b, c;                 /* admitted: "A", "B", "C" */
    };
    // C is in neither list, so it shows what happens to unlisted names: refused under {l1, none},
    // admitted under {none, l2}. A bare first list beside l2 gives the same results as no first
    // list.
    const Case cases[] = {
        {l1, none, true, false, false}, {l1, l2, true, true, true}, {l1, bare, true, true, true},
        {none, l2, true, false, true},  {none, bare, true, true, true}, {bare, l2, true, false, true},
        {none, none, false, false, false},
    };
    for (const Case& c : cases) {
        const TwvCompvarsSelection sel{c.first, c.second};
        SCOPED_TRACE(std::to_string(c.first.count) + " " + std::to_string(c.second.count));
        EXPECT_EQ(TwvCompvarsAdmits(&sel, "A"), c.a);
        EXPECT_EQ(TwvCompvarsAdmits(&sel, "B"), c.b);
        EXPECT_EQ(TwvCompvarsAdmits(&sel, "C"), c.c);
    }
    // No selection at all admits the name, unlike a selection with two empty lists, which refuses
    // it.
    EXPECT_TRUE(TwvCompvarsAdmits(nullptr, "A"));
}

}  // namespace
