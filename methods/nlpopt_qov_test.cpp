/*
** Tests of NLPOPT on the real method compiler and the host's optimiser:
** a quadratic with an active bound and the Rosenbrock valley minimised on
** four slots at once, extra arguments, options replaced and reported once
** per slot, result codes of failing objectives and refused runs, and the
** compile-time refusals.
*/
#include <cmath>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Builds small programs from shared objective functions and declarations plus a few methods per
// test, compiles them, and checks what each nlpopt call leaves behind. A method sets its start
// point, calls nlpopt and stores the result code in rc; the test then reads rc and the solution
// array back from the same slot. Accepted programs run by method name on chosen slots, while the
// last test only expects a refusal message from compilation. A program must be made, then compiled
// and initialised, before a method of it can run.
const char* kFunctions =
    "function quad(x[*]); return ((x[1] - 3) ** 2 + 10 * (x[2] + 1) ** 2); endfunc;"
    "function rosen(x[*]); return (100 * (x[2] - x[1] ** 2) ** 2 + (1 - x[1]) ** 2); endfunc;"
    "function shifted(x[*], c, side $ 4, w[*]); if side = 'neg' then return ((x[1] + c) ** 2 + w[1]);"
    "  return ((x[1] - c) ** 2 + w[1]); endfunc;"
    "function holey(x[*]); if x[1] > 2 then return (.); return ((x[1] - 5) ** 2); endfunc;"
    "function never(x[*]); return (.); endfunc;"
    "function named(name $ 4); return (1); endfunc;";

// Option arrays hold the iteration limit, the tolerance and the print level, in that order. In bad
// all three are out of range, and hole has a missing limit and no third element. The first upper
// bound, 2, lies below quad's free minimum at x[1] = 3, so that bound is active in the solution.
const char* kDeclarations =
    "array x2[2]; array x1[1]; array lb[2] (-10 -10); array ub[2] (2 10); array opts[3] (200 1e-12 0);"
    "array bad[3] (0 -1 2); array lb3[3] (0 0 0); array w[1] (0.5); array hole[2] (. 1e-12); s = 1;"
    "length side $ 4; side = 'neg';";

class Nlpopt : public Executor {
protected:
    void SetUp() override {
        Executor::SetUp();
        importEnv({}, {}, {}, {});
    }
    // The index i counts from 0 while the programs count from 1, so element("x2", 0, slot) reads
    // x2[1]. An unknown array or element gives -777, which is far from every expected minimum and
    // so fails the comparison.
    double element(const char* array, int64_t i, int32_t slot) {
        DvxSymbol* s = api->findSymbol(x->compiler, array, static_cast<int64_t>(strlen(array)), nullptr);
        double* e = s != nullptr ? api->arrayElement(s, exec(slot), i) : nullptr;
        return e != nullptr ? *e : -777;
    }
};

TEST_F(Nlpopt, KnownMinimaOnFourSlotsAtOnce) {
    ASSERT_EQ(make(4, CMPE_KIND_PRICING), QOV_OK);
    ASSERT_EQ(compileAndInit(std::string(kFunctions) + kDeclarations +
                             "method q; x2[1] = 0; x2[2] = 0; rc = nlpopt('quad', opts, lb, ub, x2); endmethod;"
                             "method r; x2[1] = -1.2; x2[2] = 1; rc = nlpopt('rosen', opts, ., ., x2); endmethod;"
                             "method e; x1[1] = 0; rc = nlpopt('shifted', opts, ., ., x1, 2.5, side, w); endmethod;"),
              QOV_OK);
    struct Case {
        const char* method;
        double x0, x1;       /* the minimum (x1 unused for one variable) */
        int32_t n;
    };
    // For q the free minimum (3, -1) is cut to (2, -1) by the upper bound. For e, side = 'neg'
    // selects (x[1] + 2.5) ** 2 + 0.5, with its minimum at -2.5; a side that did not reach the
    // objective would give +2.5 instead.
    const Case cases[] = {{"q", 2, -1, 2}, {"r", 1, 1, 2}, {"e", -2.5, 0, 1}};
    std::vector<std::thread> threads;
    for (int32_t slot = 0; slot < 4; ++slot) {
        // The slot is captured by value because the loop goes on changing it; the rest is captured
        // by reference and must outlive the threads.
        threads.emplace_back([&, slot] {
            // The second round repeats all three methods on a slot that has already run them; each
            // method resets its own start point.
            for (int32_t round = 0; round < 2; ++round) {
                for (const Case& c : cases) {
                    std::vector<std::wstring> mine = runLines(c.method, slot);
                    EXPECT_TRUE(mine.empty()) << c.method;
                    EXPECT_EQ(num("rc", slot), 0) << c.method << " on slot " << slot << ": converged";
                    const char* arr = c.n == 2 ? "x2" : "x1";
                    EXPECT_NEAR(element(arr, 0, slot), c.x0, 1e-6) << c.method << " on slot " << slot;
                    if (c.n == 2) {
                        EXPECT_NEAR(element(arr, 1, slot), c.x1, 1e-6) << c.method << " on slot " << slot;
                    }
                }
            }
        });
    }
    // Joining here keeps cases and the fixture alive until the last thread has finished with them.
    for (std::thread& t : threads) t.join();
}

TEST_F(Nlpopt, OptionsResultCodesAndRefusedRuns) {
    ASSERT_EQ(make(2, CMPE_KIND_PRICING), QOV_OK);
    ASSERT_EQ(compileAndInit(std::string(kFunctions) + kDeclarations +
                             "method badopts; x2[1] = 0; x2[2] = 0; rc = nlpopt('quad', bad, ., ., x2); endmethod;"
                             "method scalar; x2[1] = 0; x2[2] = 0; rc = nlpopt('quad', s, ., ., x2); endmethod;"
                             "method holed; x2[1] = 0; x2[2] = 0; rc = nlpopt('quad', hole, ., ., x2); endmethod;"
                             "method limit; array one[1] (1); x2[1] = -1.2; x2[2] = 1;"
                             "  rc = nlpopt('rosen', one, ., ., x2); endmethod;"
                             "method fails; x1[1] = 0; rc = nlpopt('holey', opts, ., ., x1); endmethod;"
                             "method never; x1[1] = 0; rc = nlpopt('never', opts, ., ., x1); endmethod;"
                             "method bounds; x2[1] = 0; rc = nlpopt('quad', opts, lb3, ., x2); endmethod;"
                             "method fewer; x1[1] = 0; rc = nlpopt('shifted', opts, ., ., x1, 1); endmethod;"
                             "method kinds; x1[1] = 0; rc = nlpopt('shifted', opts, ., ., x1, side, side, w); endmethod;"),
              QOV_OK);
    /* options (0, -1, 2): three reports on a slot's first call, none after, and the run uses 100, 1e-6 and 0 */
    for (int32_t slot = 0; slot < 2; ++slot) {
        std::vector<std::wstring> first = runLines("badopts", slot);
        EXPECT_EQ(first.size(), 3u) << slot;
        EXPECT_EQ(count(first, L"The maximum number of iterations 0 is below 1; 100 is used."), 1u);
        EXPECT_EQ(count(first, L"The tolerance -1 is negative; 1E-6 is used."), 1u);
        EXPECT_EQ(count(first, L"The print level 2 is neither 0 nor 1; 0 is used."), 1u);
        EXPECT_EQ(num("rc", slot), 0);
        // No bounds are passed, so x2[1] goes to the free minimum 3. The margin is wider than in
        // the four-slot test because the replaced tolerance is 1e-6, not 1e-12.
        EXPECT_NEAR(element("x2", 0, slot), 3, 1e-4);
        EXPECT_TRUE(runLines("badopts", slot).empty()) << "reported once per slot";
        EXPECT_EQ(num("rc", slot), 0) << "still replaced";
    }
    struct Case {
        const char* method;
        double rc;               /* -777: missing; -999: not assigned (the run stops) */
        const wchar_t* line;     /* the run's one journal line, or null */
        QovStatus run;           /* the run's status */
    };
    // Order matters: the second bounds entry relies on the refused run just before it on the same
    // slot. In fails the search starts at 0 and heads for 5, but holey returns a missing value
    // above 2, hence code 3.
    const Case cases[] = {
        {"scalar", 0, nullptr, QOV_OK},        /* a scalar option argument: the defaults */
        {"holed", 0, nullptr, QOV_OK},         /* a missing first option keeps 100 iterations */
        {"limit", 1, nullptr, QOV_OK},         /* one iteration does not reach Rosenbrock's minimum */
        {"fails", 3, nullptr, QOV_OK},         /* the objective gives no value on the way */
        {"never", 3, nullptr, QOV_OK},
        {"bounds", -999, L"Argument 3 of NLPOPT, lb3, has 3 elements; the bounds need one per decision variable, 2.",
         DVX_S_RUNTIME},
        {"bounds", -777, nullptr, QOV_OK},     /* after a refused run: missing, and no message */
        {"fewer", -999, L"Too few arguments for the objective function shifted: its 4 parameters", DVX_S_RUNTIME},
        {"kinds", -999, L"Parameter 2 of the objective function is numeric, but the argument passed to it is not.",
         DVX_S_RUNTIME},
    };
    for (const Case& c : cases) {
        // Slot 0's lines accumulate over the cases, so only those added after this count belong to
        // the current run.
        size_t before = slotLines(0).size();
        EXPECT_EQ(runNamed(c.method, 0), c.run) << c.method;
        std::vector<std::wstring> all = slotLines(0);
        std::vector<std::wstring> mine(all.begin() + static_cast<long>(before), all.end());
        // A missing value reads back as NaN, which equals nothing, so it needs its own test; for
        // -999 rc is not looked at.
        if (c.rc == -777) {
            EXPECT_TRUE(std::isnan(num("rc", 0))) << c.method;
        } else if (c.rc != -999) {
            EXPECT_EQ(num("rc", 0), c.rc) << c.method;
        }
        if (c.line != nullptr) {
            EXPECT_EQ(count(mine, c.line), 1u) << c.method;
        } else if (c.run == QOV_OK) {
            EXPECT_TRUE(mine.empty()) << c.method;
        }
    }
}

TEST_F(Nlpopt, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; };
    const Case cases[] = {
        {"rc = nlpopt('quad', opts, ., .);", L"The NLPOPT function requires at least five arguments."},
        {"n = 'quad'; rc = nlpopt(n, opts, ., ., x2);", L"The first argument to the NLPOPT function must be a character literal"},
        {"rc = nlpopt('nosuch', opts, ., ., x2);", L"The objective function nosuch was not found among the compiled functions."},
        {"rc = nlpopt('quad', opts, ., ., s);", L"The fifth argument to NLPOPT, s, must be a numeric array"},
    };
    // The framework has already set the fixture up, so each case tears that down and starts from a
    // fresh executor. The last SetUp is matched by the framework's own TearDown.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        // The variable n is declared for every case but used only by the second, where it holds
        // the valid name quad and is still refused because it is not a literal.
        EXPECT_EQ(count(refusedLines(std::string(kFunctions) + kDeclarations + "length n $ 8; method m; " + c.body + " endmethod;"), c.line), 1u) << c.body;
    }
}

}  // namespace
}  // namespace rskt
