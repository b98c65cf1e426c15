/*
** Tests of RLAG on the real method compiler: lag variables laid out as the
** loader lays them (the variable, its ".LAGS" array bound to element
** variables, its ".LGRID" matrix), values and failures on four slots, the
** interval form, the compile-time refusals, reference variables re-resolved
** per instrument, and the base-case data of a simulated state.
*/
#include <cmath>
#include <string>
#include <vector>

#include "calendar.h"
#include "cmpexecfixture_test.h"
#include "qovrskinst.h"
#include "rskgetref.h"

namespace rskt {
namespace {

// Leaving a vector empty omits that symbol altogether, which is how the tests reach RLAG's two
// lookup failures.
struct LagVar {
    // The other names derive from this one: IR1 gives the elements IR1_L0, IR1_L1 and so on, the
    // array IR1.LAGS and the matrix IR1.LGRID.
    const char* name;
    std::vector<double> grid;    /* empty: no ".LGRID" */
    std::vector<double> values;  /* empty: no ".LAGS" */
};

class Rlag : public Executor {
protected:
    DvxSymbol* date = nullptr;

    /* An executor of four pricing slots with _date_ first, then the lag variables. */
    void build(const std::vector<LagVar>& vars, const std::string& program) {
        // A failed ASSERT leaves only this helper, not the test, so callers wrap build in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(make(4, CMPE_KIND_PRICING), QOV_OK);
        // The declaration comes before the lag variables so that their elements lie behind _date_
        // in a slot's storage. RLAG finds base-case values by their distance from _date_, and the
        // base-case test relies on this order.
        date = api->declareSymbol(x->compiler, "_date_", 6, 'n', 'v');
        ASSERT_NE(date, nullptr);
        // RLAG takes the date from this entry first and searches for the name "_date_" only when
        // the entry is null.
        x->sysVars[CMPE_SV_DATE] = date;
        for (const LagVar& v : vars) {
            std::string base = v.name;
            ASSERT_NE(api->declareSymbol(x->compiler, base.data(), static_cast<int64_t>(base.size()), 'n', 'v'), nullptr);
            if (!v.values.empty()) {
                std::vector<std::string> els;
                for (size_t i = 0; i < v.values.size(); ++i) {
                    els.push_back(base + "_L" + std::to_string(i));
                    ASSERT_NE(api->declareSymbol(x->compiler, els.back().data(), static_cast<int64_t>(els.back().size()),
                                                 'n', 'v'),
                              nullptr);
                }
                std::string lags = base + ".LAGS";
                DvxSymbol* a = api->declareSymbol(x->compiler, lags.data(), static_cast<int64_t>(lags.size()), 'n', 'a');
                ASSERT_NE(a, nullptr);
                ASSERT_EQ(api->setArrayDimension(a, static_cast<int64_t>(els.size())), QOV_OK);
                // Element i of the array is bound to the scalar of the same number, so writing
                // IR1_L2 sets what RLAG reads as element 2 of IR1.LAGS.
                for (size_t i = 0; i < els.size(); ++i)
                    ASSERT_EQ(api->declareArrayElement(a, els[i].data(), static_cast<int64_t>(els[i].size()),
                                                       static_cast<int64_t>(i)),
                              QOV_OK);
            }
            if (!v.grid.empty()) {
                std::string g = base + ".LGRID";
                DvxSymbol* m = api->declareSymbol(x->compiler, g.data(), static_cast<int64_t>(g.size()), 'n', 'm');
                ASSERT_NE(m, nullptr);
                ASSERT_EQ(api->setMatrixCount(m, static_cast<int64_t>(v.grid.size())), QOV_OK);
            }
        }
        // The program is compiled once its symbols exist, and the values are stored per slot
        // afterwards. Init code is not run here; a test whose program has some must run it itself.
        ASSERT_EQ(compile(program), QOV_OK);
        for (int32_t slot = 0; slot < 4; ++slot)
            for (const LagVar& v : vars) {
                std::string base = v.name;
                // The element name is built by the same rule as in the declarations above; the two
                // must change together.
                for (size_t i = 0; i < v.values.size(); ++i) set((base + "_L" + std::to_string(i)).c_str(), slot, v.values[i]);
                if (!v.grid.empty()) {
                    std::string g = base + ".LGRID";
                    int64_t n = 0;
                    double* cells = api->matrixValue(find(g.c_str()), exec(slot), &n);
                    ASSERT_EQ(n, static_cast<int64_t>(v.grid.size()));
                    for (int64_t i = 0; i < n; ++i) cells[i] = v.grid[static_cast<size_t>(i)];
                }
            }
    }
    DvxSymbol* find(const char* name) {
        return api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
    }
    // The address is used unchecked, so the name must have been declared.
    void set(const char* name, int32_t slot, double v) { *api->numAddress(find(name), exec(slot)) = v; }
};

// IR1's uneven steps make a wrong choice of neighbours visible. NOGRID needs lag values because
// RLAG looks for ".LAGS" first and would otherwise stop with the message meant for NOLAGS.
const std::vector<LagVar> kVars = {
    {"IR1", {0, 0.25, 0.5, 1}, {5, 10, 20, 40}},
    {"IR2", {0.25, 0.5}, {10, 20}},          /* a grid that does not start at 0 */
    {"IR3", {0, 1}, {1, NAN}},               /* a missing lag value */
    {"NOLAGS", {}, {}},
    {"NOGRID", {}, {1, 2}},
};

TEST_F(Rlag, ValuesAndFailuresOnFourSlots) {
    struct Case {
        const char* call;
        double expected;            /* NAN: missing */
        const wchar_t* message;     /* null: none */
    };
    // January, a leap February and March make 31 + 29 + 31 = 91 days, or 0.2491 years. That falls
    // just short of the grid time 0.25, so the expected value is about 9.98, between 5 and 10.
    const double month = 91 / 365.25;  /* 31 December 1999 to 31 March 2000 */
    // Between grid times the value is linear: 0.375 is halfway from 0.25 to 0.5 and gives 10 + 10
    // * 0.125 / 0.25 = 15, and 0.1 gives 5 + 5 * 0.1 / 0.25 = 7. Two failures are silent: a lag
    // below the first grid time (IR2 at 0.1) and a missing neighbour (IR3 at 0.5). A '.' as third
    // argument means no interval, so the lag stays in years.
    const Case cases[] = {
        {"rlag(ir1, 0.375)", 15, nullptr},
        {"rlag(ir1, 0.5)", 20, nullptr},
        {"rlag(ir1, 1)", 40, nullptr},
        {"rlag(ir1, 0)", 5, nullptr},
        {"rlag(ir1, 0.1)", 7, nullptr},
        {"rlag(IR1, 0.75)", 30, nullptr},
        {"rlag('ir1 ', 0.75)", 30, nullptr},
        {"rlag(nm, 0.75)", 30, nullptr},
        {"rlag(ir1, 3, 'MONTH')", 5 + 5 * month / 0.25, nullptr},
        {"rlag(ir1, 0.5, .)", 20, nullptr},
        {"rlag(ir2, 0.1)", NAN, nullptr},
        {"rlag(ir2, 0.25)", 10, nullptr},
        {"rlag(ir3, 0.5)", NAN, nullptr},
        {"rlag(ir1, 1.5)", NAN, L"The lag time 1.5 exceeds the stored lag range of 'IR1'."},
        {"rlag(ir1, -0.5)", NAN, L"The input lag time for RLAG is negative.  A missing value will be returned."},
        {"rlag(ir1, .)", NAN, L"The input lag time for RLAG is missing.  A missing value will be returned."},
        {"rlag('NOPE', 1)", NAN, L"Unable to find resolved risk factor variable NOPE in RLAG function."},
        {"rlag(nolags, 1)", NAN, L"Unable to find lagged values for the variable NOLAGS in RLAG function."},
        {"rlag(nogrid, 1)", NAN, L"Unable to find time grid for the variable NOGRID in RLAG function."},
    };
    std::string program = "length nm $ 8; nm = 'IR1';";
    // A method per case gives every case its own call site, and so its own state on each slot.
    for (size_t i = 0; i < std::size(cases); ++i)
        program += "method c" + std::to_string(i) + "; v = " + cases[i].call + "; endmethod;";
    ASSERT_NO_FATAL_FAILURE(build(kVars, program));
    // This runs the assignment of nm, the character variable through which one case names IR1.
    ASSERT_EQ(api->runInit(x->compiler, nullptr), QOV_OK);
    for (int32_t slot = 0; slot < 4; ++slot) {
        *api->numAddress(date, exec(slot)) = qovzmdy(3, 31, 2000);
        // The second round meets the state left by the first. Successful calls reuse the lag
        // arrays they found, while failed lookups are tried again and must write their message
        // again.
        for (int32_t round = 0; round < 2; ++round)
            for (size_t i = 0; i < std::size(cases); ++i) {
                const Case& c = cases[i];
                size_t before = slotLines(slot).size();
                ASSERT_EQ(runNamed("c" + std::to_string(i), slot), QOV_OK) << c.call;
                double v = num("v", slot);
                if (std::isnan(c.expected)) EXPECT_TRUE(v != v) << c.call << " on slot " << slot;
                else EXPECT_NEAR(v, c.expected, 1e-12) << c.call << " on slot " << slot;
                std::vector<std::wstring> lines = slotLines(slot);
                if (c.message == nullptr) {
                    EXPECT_EQ(lines.size(), before) << c.call;
                } else {
                    // This has to be an ASSERT, since the next line reads the last element.
                    ASSERT_EQ(lines.size(), before + 1) << c.call << ": every call writes its message";
                    EXPECT_NE(lines.back().find(c.message), std::wstring::npos) << c.call;
                }
            }
    }
}

TEST_F(Rlag, CompileTimeChecksRefuseBadCallSites) {
    struct Case {
        const char* call;
        const wchar_t* message;
    };
    // The last two rows fail for different reasons: 2 is a literal but a number other than '.',
    // while iv is of character type but not a literal.
    const Case refused[] = {
        {"rlag(ir1)", L"The RLAG function expects 2 or 3 arguments."},
        {"rlag(ir1, 1, 'MONTH', 2)", L"The RLAG function expects 2 or 3 arguments."},
        {"rlag(ir1, 'a')", L"The second argument to RLAG must be a numeric value."},
        {"rlag(ir1, 1, 2)", L"The third argument to RLAG must be a literal character."},
        {"rlag(ir1, 1, iv)", L"The third argument to RLAG must be a literal character."},
    };
    for (const Case& c : refused) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        size_t had = count(journalLines(api->compileJournal(x->compiler)), c.message);
        // No lag variable is set up for ir1: the compile-time check looks only at the number of
        // arguments and at the second and third, so the first plays no part in the refusal.
        EXPECT_NE(compile(std::string("length iv $ 5; method m; v = ") + c.call + "; endmethod;"), QOV_OK) << c.call;
        EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), c.message), had + 1) << c.call;
    }
    /* An interval that does not parse is a warning: the lag is counted in years of YEAR. */
    TearDown();
    SetUp();
    const wchar_t* invalid = L"An invalid interval was specified for RLAG function.  The interval YEAR will be used.";
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    size_t had = count(journalLines(api->compileJournal(x->compiler)), invalid);
    // build makes an executor of its own, so the one used for counting is destroyed first and x is
    // cleared.
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    ASSERT_NO_FATAL_FAILURE(build(kVars, "method m; v = rlag(ir1, 1, 'BOGUS'); endmethod;"));
    // One warning is expected although there are four slots: the interval is parsed once per call
    // site and the resulting state is copied to each slot.
    EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), invalid), had + 1);
    *api->numAddress(date, exec(0)) = qovzmdy(3, 31, 2001);
    // The year matters. From 31 March 2001 the lag is 365 / 365.25 = 0.9993, just inside the grid
    // that ends at 1, and the value is about 39.97. From 31 March 2000 it would span 29 February,
    // and 366 / 365.25 would exceed the grid.
    ASSERT_EQ(runNamed("m", 0), QOV_OK);
    /* One year back from 31 March 2001 is 365 days. */
    EXPECT_NEAR(num("v", 0), 20 + 20 * (365 / 365.25 - 0.5) / 0.5, 1e-12);
}

TEST_F(Rlag, AReferenceVariableIsResolvedAgainForEachInstrument) {
    RefVarSpec ref{};
    // The '.' in the name is what makes RLAG look for a reference variable of the running method
    // before it tries the name itself.
    snprintf(ref.name, sizeof ref.name, "RF.RATE");
    RefVarSlot slots[4]{};
    // Each slot has its own entry, so the target can be switched on one slot without touching the
    // others.
    RefVarSlot* slotPtrs[4] = {&slots[0], &slots[1], &slots[2], &slots[3]};
    RefVarBinding binding{};
    binding.slots = slotPtrs;
    binding.slotCount = 4;
    ref.binding = &binding;
    std::vector<LagVar> vars = kVars;
    vars.push_back({"IR4", {0, 1}, {100, 200}});
    // The symbol lets the program compile but has neither lags nor grid. A value can therefore
    // only come from the target of the reference.
    vars.push_back({"RF.RATE", {}, {}});
    ASSERT_NO_FATAL_FAILURE(build(vars, "method r; v = rlag(rf.rate, 0.5); endmethod;"));
    MethodSpec m = spec("r", 3);
    m.refList = &ref;
    m.refCount = 1;
    for (int32_t slot = 0; slot < 4; ++slot) {
        slots[slot].resolved = find("IR1");
        ctx(slot)->instNum = 1;
        ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, slot), QOV_OK);
        EXPECT_EQ(num("v", slot), 20) << slot;
        /* The same instrument keeps the resolution. */
        slots[slot].resolved = find("IR4");
        // The binding now points to IR4, but the instrument number is unchanged, so RLAG goes on
        // using IR1 and returns 20 instead of 150.
        ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, slot), QOV_OK);
        EXPECT_EQ(num("v", slot), 20) << slot;
        /* The next instrument resolves again. */
        ctx(slot)->instNum = 2;
        // The changed number triggers a new resolution, and since the variable differs from the
        // cached one its arrays are looked up anew: 100 + 100 * 0.5 = 150.
        ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, slot), QOV_OK);
        EXPECT_EQ(num("v", slot), 150) << slot;
        /* An unresolved binding ends the call silently. */
        slots[slot].resolved = nullptr;
        // Without a new instrument number the empty binding would go unnoticed and the value of
        // IR4 would come back.
        ctx(slot)->instNum = 3;
        size_t before = slotLines(slot).size();
        ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, slot), QOV_OK);
        // RLAG sets its result to missing before it resolves anything, so the 150 of the previous
        // run must not survive.
        EXPECT_TRUE(std::isnan(num("v", slot))) << slot;
        EXPECT_EQ(slotLines(slot).size(), before);
    }
}

TEST_F(Rlag, LagsBeforeTheBaseDateReadTheBaseCaseData) {
    // The two differ only in the middle grid time, 1 against 1.25. With the base date one year
    // back, that puts the point below a lag of 1.5 exactly at the shift for OWN and above it for
    // SHIFT.
    std::vector<LagVar> vars = {{"OWN", {0, 1, 2}, {1, 2, 3}}, {"SHIFT", {0, 1.25, 2}, {1, 2, 3}}};
    ASSERT_NO_FATAL_FAILURE(build(vars, "method own; v = rlag(own, 1.5); endmethod;"
                                        "method shift; v = rlag(shift, 1.5); endmethod;"
                                        "method hit; v = rlag(shift, 1.25); endmethod;"));
    const double d = qovzmdy(3, 31, 2001);
    /* The base-case data vector: _date_ second, every other value at its distance from _date_ in a slot. */
    std::vector<double> base;
    // This is the distance, in doubles, that RLAG computes from the addresses at run time. It is
    // measured on slot 0 and used for all four, so the slots must share one layout.
    auto offset = [&](const char* name) {
        const double* at = api->numAddress(find(name), exec(0));
        const double* dt = api->numAddress(date, exec(0));
        return (reinterpret_cast<intptr_t>(at) - reinterpret_cast<intptr_t>(dt)) / static_cast<intptr_t>(sizeof(double));
    };
    intptr_t far = std::max(offset("SHIFT_L0"), offset("SHIFT_L1"));
    ASSERT_GT(offset("SHIFT_L0"), 0) << "the lag values follow _date_ in a slot's storage";
    // The highest index used is 1 + far, hence far + 2 elements. Filling with NAN turns a read at
    // a wrong position into a missing result.
    base.assign(static_cast<size_t>(far) + 2, NAN);
    // The shift is (d - base[1]) / 365.25 = 1 exactly, which tests the strict comparison with
    // OWN's grid time 1.
    base[1] = d - 365.25;
    base[static_cast<size_t>(1 + offset("SHIFT_L0"))] = 10;
    base[static_cast<size_t>(1 + offset("SHIFT_L1"))] = 20;
    // RLAG reads this entry on each call that gets as far as the grid search, so setting it after
    // compilation is enough.
    runtime()[QRI_W_BASECASE] = base.data();
    for (int32_t slot = 0; slot < 4; ++slot) {
        *api->numAddress(date, exec(slot)) = d;
        ASSERT_EQ(runNamed("own", slot), QOV_OK);
        EXPECT_NEAR(num("v", slot), 2.5, 1e-12) << "the point below (1) is not above e = 1: own data";
        ASSERT_EQ(runNamed("shift", slot), QOV_OK);
        EXPECT_NEAR(num("v", slot), 10 + 10 * 0.5 / 1.25, 1e-12) << "1.5 becomes 0.5, read from the base case";
        // The lag equals the grid time 1.25, and only a lag above the point below it moves to the
        // base case, although 1.25 exceeds the shift of 1.
        ASSERT_EQ(runNamed("hit", slot), QOV_OK);
        EXPECT_EQ(num("v", slot), 2) << "an exact hit is the slot's own value";
    }
    // The entry holds a bare pointer into base, which is destroyed at the end of this test while
    // the fixture is still to be torn down.
    runtime()[QRI_W_BASECASE] = nullptr;
}

}  // namespace
}  // namespace rskt
