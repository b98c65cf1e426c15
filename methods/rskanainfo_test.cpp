/*
** Tests of ANALYSIS_INFO on the real method compiler against the node's
** query cubes: one cube of four horizons and a comparison join of two
** logical cubes of three and two horizons, on four slots; the refusals.
*/
#include <cmath>
#include <string>

#include "cmpexecfixture_test.h"
#include "grid/node/ostrel.h"

namespace rskt {
namespace {

// Puts chosen cube counts, horizons and dates straight into the node state, from which
// ANALYSIS_INFO takes its query cubes at run time. The node keeps pointers to the two arrays
// below, so they are members and live as long as the fixture.
class AnalysisInfo : public Executor {
protected:
    // All values differ, so a wrong offset shows up as a wrong date. They run in logical cube
    // order: in the join, 100 and 200 belong to logical cube 1 and 300 to 500 to logical cube 2.
    double dates[5] = {100, 200, 300, 400, 500};
    // The swap makes logical and physical numbers disagree, so a lookup that skips the mapping
    // returns the other cube's horizon count.
    int32_t physical[2] = {1, 0};

    /* Logical cubes over physical cubes of the given horizons. */
    void cubes(int32_t logical, std::initializer_list<int32_t> horizons) {
        auto* n = static_cast<NodeState*>(node);
        // Has to come first, because the horizon counts are then written into the cubes it sets
        // up.
        testNodeSetCubes(node, static_cast<int32_t>(horizons.size()), 131);
        int32_t i = 0;
        int32_t total = 0;
        for (int32_t h : horizons) {
            n->cubes[i++].horizonCount = h;
            total += h;
        }
        n->horizons = total;
        n->horizonDates = dates;
        n->logicalCubes = logical;
        // Null stands for the identity mapping, the form the method accepts for a single cube.
        n->logicalToPhysical = logical > 1 ? physical : nullptr;
    }
};

// The message may be just a part of the journal line, as in the last join case. A null message
// leaves the journal unchecked for that case.
struct Case {
    const char* call;
    double expected;           /* NAN: missing */
    const wchar_t* message;    /* null: none */
};

// In the join, horizon 2 of logical cube 2 starts as index 1 and moves on by the 2 horizons of
// logical cube 1 to index 3, date 400. Horizon 3 of cube 1 lies within the total of 5 but beyond
// that cube's 2, so the message names the cube as well.
TEST_F(AnalysisInfo, OneCubeAndAComparisonJoinOnFourSlots) {
    // With one cube a missing cube number is accepted, while 2 is out of range. Item names match
    // in any case and with trailing blanks, 4.7 truncates to horizon 4 (date 400), and a missing
    // horizon gives a missing result without a message.
    const Case one[] = {
        {"analysis_info('NUMCUBES', r)", 1, nullptr},
        {"analysis_info('numHorizons', r)", 4, nullptr},
        {"analysis_info('numhorizons ', r, .)", 4, nullptr},
        {"analysis_info('numHorizons', r, 2)", NAN, L"The cube number 2 specified in function ANALYSIS_INFO is invalid."},
        {"analysis_info('horizonDate', r, 2)", 200, nullptr},
        {"analysis_info('horizonDate', r, 5)", NAN, L"The horizon number 5 specified in function ANALYSIS_INFO is invalid."},
        {"analysis_info('horizonDate', r, .)", NAN, nullptr},
        {"analysis_info('horizonDate', r, 4.7, .)", 400, nullptr},
    };
    /* Logical cube 1 is physical cube 1 (2 horizons), logical cube 2 physical cube 0 (3 horizons). */
    const Case join[] = {
        {"analysis_info('numCubes', r)", 2, nullptr},
        {"analysis_info('numHorizons', r)", 5, nullptr},
        {"analysis_info('numHorizons', r, 2)", 3, nullptr},
        {"analysis_info('numHorizons', r, 1)", 2, nullptr},
        {"analysis_info('numHorizons', r, .)", NAN,
         L"The cube number in function ANALYSIS_INFO is missing. It is required for a comparison join cube."},
        {"analysis_info('horizonDate', r, 2, 2)", 400, nullptr},
        {"analysis_info('horizonDate', r, 3, 2)", 500, nullptr},
        {"analysis_info('horizonDate', r, 3, 1)", NAN,
         L"The horizon number 3 specified in function ANALYSIS_INFO for cube number 1 is invalid."},
        {"analysis_info('horizonDate', r, 1, 3)", NAN, L"The cube number 3 specified in function ANALYSIS_INFO is invalid."},
        {"analysis_info('horizonDate', r, 1, .)", NAN, L"is missing. It is required for a comparison join cube."},
    };
    for (int32_t round = 0; round < 2; ++round) {
        const Case* cases = round == 0 ? one : join;
        size_t count = round == 0 ? std::size(one) : std::size(join);
        // Each round needs a fresh node and executor. The cubes are set only after SetUp, as they
        // are written into the current node.
        TearDown();
        SetUp();
        if (round == 0) cubes(1, {4});
        else cubes(2, {3, 2});
        ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
        std::string program;
        // One method per case, compiled as a single program. r starts at 7, which no case expects,
        // so a call that leaves r untouched fails the test.
        for (size_t i = 0; i < count; ++i)
            program += "method c" + std::to_string(i) + "; r = 7; call " + cases[i].call + "; endmethod;";
        ASSERT_EQ(compileAndInit(program), QOV_OK);
        QOVJournal* jnl = api->compileJournal(x->compiler);
        for (int32_t slot = 0; slot < 4; ++slot)
            for (size_t i = 0; i < count; ++i) {
                const Case& c = cases[i];
                // The journal is shared by the slots and gathers the same line once per slot, so
                // the test compares the count before and after the run. The "\x01" text only
                // avoids passing null; its count is not used.
                size_t before = this->count(journalLines(jnl), c.message != nullptr ? c.message : L"\x01");
                ASSERT_EQ(runNamed("c" + std::to_string(i), slot), QOV_OK) << c.call;
                double v = num("r", slot);
                // Missing is a NaN, so an equality check could not succeed; v != v is true for NaN
                // alone.
                if (std::isnan(c.expected)) EXPECT_TRUE(v != v) << c.call << " on slot " << slot;
                else EXPECT_EQ(v, c.expected) << c.call << " on slot " << slot;
                if (c.message != nullptr) {
                    EXPECT_EQ(this->count(journalLines(jnl), c.message), before + 1) << c.call;
                }
            }
    }
}

TEST_F(AnalysisInfo, CompileTimeChecksRefuseBadCallSites) {
    struct Refusal {
        const char* call;
        int32_t kind;
        const wchar_t* message;
    };
    // The checks run in a fixed order: argument count, numeric result, literal item, then the
    // item's own arguments. A row must pass all checks before the one it aims at. An unknown item
    // and a character variable as item end in the same message.
    const Refusal refused[] = {
        {"analysis_info('numCubes')", CMPE_KIND_COMPUTED, L"Function ANALYSIS_INFO expects at least 2 arguments and no more than 4."},
        {"analysis_info('horizonDate', r, 1, 1, 1)", CMPE_KIND_COMPUTED, L"expects at least 2 arguments and no more than 4."},
        {"analysis_info('numCubes', c)", CMPE_KIND_COMPUTED, L"The second argument to function ANALYSIS_INFO must be a numeric variable."},
        {"analysis_info('cubes', r)", CMPE_KIND_COMPUTED, L"The first argument to function ANALYSIS_INFO must be 'NUMCUBES', 'NUMHORIZONS' or 'HORIZONDATE'."},
        {"analysis_info(c, r)", CMPE_KIND_COMPUTED, L"The first argument to function ANALYSIS_INFO must be 'NUMCUBES'"},
        {"analysis_info('horizonDate', r)", CMPE_KIND_COMPUTED, L"Function ANALYSIS_INFO('HORIZONDATE') requires argument 3 to be a horizon number."},
        {"analysis_info('horizonDate', r, 1, c)", CMPE_KIND_COMPUTED, L"Function ANALYSIS_INFO('HORIZONDATE') requires argument 4 to be a cube number."},
        {"analysis_info('numHorizons', r, c)", CMPE_KIND_COMPUTED, L"Function ANALYSIS_INFO('NUMHORIZONS') requires argument 3 to be a cube number."},
    };
    for (const Refusal& r : refused) {
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        // Cleared at once, so that x does not point to the destroyed executor if make() fails and
        // the assertion leaves the test.
        x = nullptr;
        ASSERT_EQ(make(1, r.kind), QOV_OK);
        // Taken after make(), because the journal is reached through the new executor's compiler.
        // The difference counts, since two rows can match the same text.
        size_t had = count(journalLines(api->compileJournal(x->compiler)), r.message);
        // Only c is declared, as character, which makes it the wrong type for a result, cube or
        // horizon number; r is left undeclared and is taken as numeric.
        EXPECT_NE(compile(std::string("length c $ 8; method m; call ") + r.call + "; endmethod;"), QOV_OK) << r.call;
        EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), r.message), had + 1) << r.call;
    }
}

}  // namespace
}  // namespace rskt
