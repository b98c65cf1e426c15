/*
** Tests of the COMPVARS statement and its check: empty lists, unknown
** names reported but kept, a run without a project, a second statement.
*/
#include <string>
#include <vector>

#include "client/front/twvcompvars.h"
#include "client/query/twvqloopstate.h"
#include "testlib/frontfixture.h"

namespace {

using Ints = std::vector<int32_t>;

// Each test runs the statement handler and then the check on one state, whose project has the
// computed variables X and Delta, and reads the resulting selection from the query loop state. An
// item the handler appends stays on that state for later calls in the same test.
class CompvarsTest : public FrontTest {
protected:
    twvrec::MethodName comp[2]{};
    void SetUp() override {
        FrontTest::SetUp();
        std::strcpy(comp[0].name, "X");
        std::strcpy(comp[1].name, "Delta");
        comp[0].next = &comp[1];
        env.project.listHead[twvrec::RSK_PL_COMP] = &comp[0];
        state->taskKind = TWV_TASK_QUERY;
    }
    /* COMPVARS <options>; then the check of the RUN group: the step's exit code. */
    int32_t compvars(const std::string& options) {
        // Index 0 is the TASK statement, so the COMPVARS node is at 1.
        QovpStmtNode* node = parse("TASK=QUERY; COMPVARS " + options + ";")[1];
        return step([&] {
            TwvHandleCompvarsStmt(state.get(), node);
            TwvValidateCompvars(state.get());
        });
    }
    const TwvCompvarsSelection* selection() { return twvQueryLoopState(state.get())->computed.compvars; }
    static std::vector<std::string> names(const TwvNameList& l) {
        std::vector<std::string> v;
        for (int32_t i = 0; i < l.count; ++i) v.emplace_back(l.names[i]);
        return v;
    }
};

TEST_F(CompvarsTest, AnEmptyKeepListSelectsNone) {
    EXPECT_EQ(compvars("KEEP=()"), -1);
    ASSERT_NE(selection(), nullptr);
    // An empty list is read as count -1, so the handler does not take it for an absent one (count
    // 0) and discard the item; copyList then keeps the -1 with null names.
    EXPECT_EQ(selection()->first.count, -1);
    EXPECT_EQ(selection()->first.names, nullptr);
    EXPECT_EQ(selection()->second.count, 0);
    EXPECT_FALSE(TwvCompvarsAdmits(selection(), "X"));
}

TEST_F(CompvarsTest, UnknownNamesAreReportedAndStillKept) {
    EXPECT_EQ(compvars("DROP=(x y)"), -1);
    // x matches X in spite of its case, so 883 comes once, for y, and 884 and 885 follow.
    EXPECT_EQ(notes(), (Ints{883, 884, 885}));
    ASSERT_NE(selection(), nullptr);
    EXPECT_EQ(names(selection()->second), (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(TwvCompvarsAdmits(selection(), "X"));
    EXPECT_TRUE(TwvCompvarsAdmits(selection(), "Delta"));
}

TEST_F(CompvarsTest, WithoutAProjectTheNamesAreStoredUnchecked) {
    env.hasProject = false;
    EXPECT_EQ(compvars("KEEP=(nosuch delta)"), -1);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(names(selection()->first), (std::vector<std::string>{"nosuch", "delta"}));
}

TEST_F(CompvarsTest, ASecondStatementIsRefusedEvenInALaterRunGroup) {
    EXPECT_EQ(compvars("KEEP=(X)"), -1);
    EXPECT_EQ(compvars("DROP=(Delta)"), -1);
    EXPECT_EQ(notes(), Ints{827});
    EXPECT_EQ(argsOf(827), "COMPVARS");
    // The refused statement adds no item, so the second check frees the selection's lists and
    // copies KEEP=(X) again.
    EXPECT_EQ(names(selection()->first), std::vector<std::string>{"X"});
    EXPECT_EQ(selection()->second.count, 0);
}

}  // namespace
