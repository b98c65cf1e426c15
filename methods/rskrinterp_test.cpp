/*
** Tests of RINTERPOLATE on the real method compiler: a table of methods
** run on four slots at once (values and journal lines), the error limit
** of a slot, arrays of different lengths, references and the compile-time
** refusals.
*/
#include <cmath>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Only a marker in the tables: a missing value is a NaN and equals nothing, not even itself, so a
// case cannot hold it for comparison. No case expects a real -777.
constexpr double kMiss = -777;  /* the expected value "missing" */

// The times in xs are unevenly spaced, so a method that counted knots instead of measuring
// distance would miss its value. yp holds the squares of xs and ys4 the cubes of xs4, so a curve
// through the knots must give 3 * 3 = 9 and 2.5 cubed = 15.625. m and e pass options through
// variables rather than literals.
const char* kDeclarations =
    "array ys[3] (10 20 40); array xs[3] (1 2 4); array ys2[2] (10 20); array xs2[2] (1 2);"
    "array ys4[4] (1 8 27 64); array xs4[4] (1 2 3 4); array dup[3] (1 1 2); array hole[3] (1 . 2);"
    "array zs[3] (0 20 40); array short[2] (1 2); array y1[1] (7); array x1[1] (3); array yp[3] (1 4 16);"
    "length m $ 20 e $ 12; m = 'spline'; e = 'CONST';";

class Rinterp : public Executor {
protected:
    // The compile-time test calls TearDown and SetUp by hand for each case, so this must work
    // repeatedly within one test.
    void SetUp() override {
        Executor::SetUp();
        importEnv({}, {}, {}, {});
    }
};

TEST_F(Rinterp, MethodsExtrapolationAndErrorsOnFourSlotsAtOnce) {
    ASSERT_EQ(make(4, CMPE_KIND_PRICING), QOV_OK);
    struct Case {
        const char* name;
        const char* body;
        // FWDRATE at 3 compounds between its knots: 21 squared at time 2 and 41 to the fourth at
        // time 4 have the geometric mean 21 * 41 * 41 = 21 * 1681 at time 3. The cube root less 1
        // is the rate. At time 0 there is no such root, hence "fwdzero" is missing.
        double v;
        const wchar_t* line;  /* the run's one journal line, or null for none */
    };
    // The knot cases lie 1e-9 off a knot yet must match its value to 1e-12, which shows that a
    // near hit counts as a hit; "knotstep" would otherwise give 20, not 40. Arrays of unequal
    // length still yield a value next to their line: 1.5 lies halfway between 10 and 20, so 15. A
    // time outside the knots is missing without a line unless the fifth argument asks for the end
    // value.
    const Case cases[] = {
        {"lin", "v = rinterpolate(ys, xs, 3);", 30, nullptr},
        {"linname", "v = rinterpolate(ys, xs, 3, 'LINEAR');", 30, nullptr},
        {"step", "v = rinterpolate(ys, xs, 3, 'step');", 20, nullptr},
        {"loglin", "v = rinterpolate(ys, xs, 3, 'LogLinear');", 20 * std::sqrt(2.0), nullptr},
        {"logzero", "v = rinterpolate(zs, xs, 1.5, 'LOGLINEAR');", 0, nullptr},
        {"fwdzero", "array zx[3] (-1 1 2); v = rinterpolate(ys, zx, 0, 'FWDRATE');", kMiss, nullptr},
        {"fwd", "v = rinterpolate(ys, xs, 3, 'FWDRATE');", std::cbrt(21.0 * 1681.0) - 1, nullptr},
        {"knot", "v = rinterpolate(ys, xs, 2.000000001, 'SPLINE');", 20, nullptr},
        {"knotstep", "v = rinterpolate(ys, xs, 3.999999999, 'STEP');", 40, nullptr},
        {"chord", "v = rinterpolate(ys2, xs2, 1.25, 'SPLINE');", 12.5, nullptr},
        {"parabola", "v = rinterpolate(yp, xs, 3, m);", 9, nullptr},
        {"cubic", "v = rinterpolate(ys4, xs4, 2.5, 'SPLINE(NOTAKNOT)');", 15.625, nullptr},
        {"natural", "v = rinterpolate(ys2, xs2, 1.5, 'Spline(natural)');", 15, nullptr},
        {"above", "v = rinterpolate(ys, xs, 4.1);", kMiss, nullptr},
        {"abovemiss", "v = rinterpolate(ys, xs, 4.1, 'LINEAR', 'MISSING');", kMiss, nullptr},
        {"aboveconst", "v = rinterpolate(ys, xs, 4.1, 'LINEAR', 'CONSTANT');", 40, nullptr},
        {"belowconst", "v = rinterpolate(ys, xs, -9, 'STEP', e);", 10, nullptr},
        {"oneknot", "v = rinterpolate(y1, x1, 3, 'SPLINE');", 7, nullptr},
        {"nox", "v = rinterpolate(ys, xs, .);", kMiss, nullptr},
        {"dup", "v = rinterpolate(ys, dup, 1.5);", kMiss,
         L"The second argument to RINTERPOLATE must be a strictly increasing sequence of nonmissing values."},
        {"hole", "v = rinterpolate(ys, hole, 1.5);", kMiss,
         L"The second argument to RINTERPOLATE must be a strictly increasing sequence of nonmissing values."},
        {"cubicname", "v = rinterpolate(ys, xs, 3, 'CUBIC');", kMiss,
         L"The fourth argument to function RINTERPOLATE must be one of the following"},
        {"trailing", "v = rinterpolate(ys, xs, 3, 'SPLINE ');", kMiss,
         L"The fourth argument to function RINTERPOLATE must be one of the following"},
        {"extra", "v = rinterpolate(ys, xs, 3, 'STEPS');", kMiss,
         L"The fourth argument to function RINTERPOLATE must be one of the following"},
        {"shorter", "v = rinterpolate(ys, short, 1.5);", 15,
         L"The first and second arguments to RINTERPOLATE must be arrays with the same dimensions."},
        {"longer", "v = rinterpolate(ys2, xs, 1.5);", 15,
         L"The first and second arguments to RINTERPOLATE must be arrays with the same dimensions."},
    };
    std::string program = kDeclarations;
    // Each case becomes a method of its own name, so one compiled program serves all the threads
    // and a run picks its case by that name.
    for (const Case& c : cases) program += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    ASSERT_EQ(compileAndInit(program), QOV_OK);
    std::vector<std::thread> threads;
    for (int32_t slot = 0; slot < 4; ++slot) {
        // The slot is captured by value because the loop goes on changing it while the thread
        // runs; the table is shared by reference and only read.
        threads.emplace_back([&, slot] {
            for (const Case& c : cases) {
                // Seven cases write a line, so a slot stays far below the forty at which
                // RINTERPOLATE falls silent. Keep it so when adding failing cases, or their lines
                // will not appear.
                std::vector<std::wstring> mine = runLines(c.name, slot);
                double v = num("v", slot);
                if (c.v == kMiss) EXPECT_TRUE(v != v) << c.name << " on slot " << slot << ": " << v;
                else EXPECT_NEAR(v, c.v, 1e-12) << c.name << " on slot " << slot;
                // The total is checked apart from the text below, so an additional, unexpected
                // line fails the case too.
                EXPECT_EQ(mine.size(), c.line != nullptr ? 1u : 0u) << c.name << " on slot " << slot;
                if (c.line != nullptr) {
                    EXPECT_EQ(count(mine, c.line), 1u) << c.name << " on slot " << slot;
                }
            }
        });
    }
    // The threads hold references to locals of this test, and destroying a std::thread that is
    // still joinable ends the program.
    for (std::thread& t : threads) t.join();
}

// Slot 0 makes 90 failing calls in two runs and slot 1 makes 45 in one, yet both end with the same
// 41 lines: the count outlasts a run and is not shared between slots.
TEST_F(Rinterp, FortyErrorsOfASlotThenOneClosingLineThenNothing) {
    ASSERT_EQ(make(2, CMPE_KIND_PRICING), QOV_OK);
    ASSERT_EQ(compileAndInit(std::string(kDeclarations) +
                             "method bad; do i = 1 to 45; v = rinterpolate(ys, dup, 1.5); end; endmethod;"),
              QOV_OK);
    std::thread other([&] { EXPECT_EQ(runNamed("bad", 1), QOV_OK); });
    EXPECT_EQ(runNamed("bad", 0), QOV_OK);
    // Slot 1 must be finished before its journal is read below.
    other.join();
    // The first run has used up the limit, so this one must add nothing.
    EXPECT_EQ(runNamed("bad", 0), QOV_OK);
    for (int32_t slot = 0; slot < 2; ++slot) {
        std::vector<std::wstring> lines = slotLines(slot);
        EXPECT_EQ(count(lines, L"strictly increasing sequence"), 40u) << slot;
        EXPECT_EQ(count(lines, L"The maximum number of errors for RINTERPOLATE have been reported."), 1u) << slot;
        EXPECT_EQ(lines.size(), 41u) << slot;
    }
}

TEST_F(Rinterp, ReferencesAreReadInPlace) {
    ASSERT_EQ(make(2, CMPE_KIND_PRICING), QOV_OK);
    // The two matrices are declared before the program is compiled, so that its names ry and rx
    // refer to them. Their counts differ on purpose, to bring out the dimension line in the second
    // call.
    DvxSymbol* ry = api->declareSymbol(x->compiler, "RY", 2, 'n', 'm');
    DvxSymbol* rx = api->declareSymbol(x->compiler, "RX", 2, 'n', 'm');
    ASSERT_NE(ry, nullptr);
    ASSERT_NE(rx, nullptr);
    ASSERT_EQ(api->setMatrixCount(ry, 3), QOV_OK);
    ASSERT_EQ(api->setMatrixCount(rx, 2), QOV_OK);
    ASSERT_EQ(compileAndInit("array xs[3] (1 2 4); method r; v = rinterpolate(ry, xs, 3, 'STEP');"
                             " w = rinterpolate(ry, rx, 1.5); endmethod;"),
              QOV_OK);
    for (int32_t slot = 0; slot < 2; ++slot) {
        int64_t n = 0;
        double* y = api->matrixValue(ry, exec(slot), &n);
        ASSERT_EQ(n, 3);
        double* xv = api->matrixValue(rx, exec(slot), &n);
        ASSERT_EQ(n, 2);
        // The cells are filled after compilation and differ by slot, so a value copied at compile
        // time or taken from the other slot would show. On slot 1 they are 2, 3, 5: STEP at 3
        // gives 3, and 1.5 between the first two gives 2.5.
        y[0] = 1 + slot, y[1] = 2 + slot, y[2] = 5;
        xv[0] = 1, xv[1] = 2;
        ASSERT_EQ(runNamed("r", slot), QOV_OK);
        EXPECT_EQ(num("v", slot), 2 + slot);
        EXPECT_EQ(num("w", slot), 1.5 + slot);
        EXPECT_EQ(count(slotLines(slot), L"must be arrays with the same dimensions"), 1u);
    }
}

TEST_F(Rinterp, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; };
    // An unknown method name has no row here: 'CUBIC' compiles and is reported at run time in the
    // table test, whereas an unknown fifth literal is already refused by the compiler.
    const Case cases[] = {
        {"v = rinterpolate(ys, xs);", L"At least three arguments to RINTERPOLATE is required."},
        {"v = rinterpolate(ys, xs, 1, 'STEP', 'CONST', 2);", L"No more than five arguments to RINTERPOLATE are allowed."},
        {"v = rinterpolate(s, xs, 1);", L"The first argument to RINTERPOLATE must be an array"},
        {"v = rinterpolate(cs, xs, 1);", L"The first argument to RINTERPOLATE must be an array"},
        {"v = rinterpolate(ys, 3, 1);", L"The second argument to RINTERPOLATE must be an array"},
        {"v = rinterpolate(ys, xs, 'a');", L"The third argument to RINTERPOLATE must be a numeric"},
        {"v = rinterpolate(ys, xs, 1, 4);", L"The fourth argument to RINTERPOLATE must be a character"},
        {"v = rinterpolate(ys, xs, 1, 'STEP', 2);", L"The fifth argument to RINTERPOLATE must be a character"},
        {"v = rinterpolate(ys, xs, 1, 'STEP', 'FLAT');", L"The fifth argument to function RINTERPOLATE must be either"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        // s is a plain number and cs a character array; both must be refused as first argument
        // with the same line.
        std::string text = std::string("array ys[3] (10 20 40); array xs[3] (1 2 4); array cs[2] $ 4; s = 1;"
                                       "method m; ") + c.body + " endmethod;";
        // Lines already in the journal are counted first and cut off below, so only those of this
        // compilation are judged.
        size_t before = journalLines(api->compileJournal(x->compiler)).size();
        EXPECT_NE(compile(text), QOV_OK) << c.body;
        std::vector<std::wstring> all = journalLines(api->compileJournal(x->compiler));
        std::vector<std::wstring> lines(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(count(lines, c.line), 1u) << c.body;
    }
}

}  // namespace
}  // namespace rskt
