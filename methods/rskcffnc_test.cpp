/*
** Tests of PV_CASHFLOW on the real method compiler over an environment of
** zero curves: a table of methods, one per case, run on four slots
** (values and journal lines), the compile-time refusals, the error limit
** per slot from two slots at once, and the default cash-flow variables.
*/
#include <cmath>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Builds an environment array whose elements are named by position, so two rates give 1Y and 2Y.
// The default role 321 is the one the passing curves carry; NOTCURVE is imported with 301, has
// rates and maturities like the others, and is still refused as a yield curve.
qovt::ArrayDesc curve(const char* name, const char* ccy, std::vector<double> rates, int32_t role = 321) {
    // The names are made from rates.size() before the vector is moved into values; moved first,
    // the loop would find no elements to name.
    qovt::ArrayDesc a;
    a.name = name;
    a.currency = ccy;
    a.role = role;
    for (size_t i = 0; i < rates.size(); ++i) a.elementNames.push_back(std::to_string(i + 1) + "Y");
    a.values = std::move(rates);
    return a;
}

/* The curves as method variables, with their maturities, the flows and the instrument's variables. */
const char* kDeclarations =
    "array zero_usd[2] (0.02 0.04); array zero_usd.mat[2] (1 2);"
    "array zero_eur[2] (0.01 0.01); array zero_eur.mat[2] (1 2);"
    "array flat_usd[2] (-0.01 -0.01); array flat_usd.mat[2] (1 2);"
    "array bad_usd[1] (-1); array bad_usd.mat[1] (1);"
    "array nomat_usd[1] (0.01); array notcurve[2] (1 2); array notcurve.mat[2] (1 2);"
    "array one[1] (548); array hundred[1] (100); array four[1] (1461);"
    "length currency $ 3 cv $ 20 rt $ 40; _date_ = 0; currency = 'USD';";

// Gives each test the same curves in the environment that kDeclarations declares in the program; a
// curve added to one needs its counterpart in the other.
class PvCashflow : public Executor {
protected:
    void SetUp() override {
        Executor::SetUp();
        // The reference ZERO leads to ZERO_USD or ZERO_EUR by currency. There is no JPY entry,
        // which the fivebad case relies on, and the other curves can be reached by variable name
        // but not through a reference.
        importEnv({}, {curve("ZERO_USD", "USD", {0.02, 0.04}), curve("ZERO_EUR", "EUR", {0.01, 0.01}),
                       curve("FLAT_USD", "USD", {-0.01, -0.01}), curve("BAD_USD", "USD", {-1}),
                       curve("NOMAT_USD", "USD", {0.01}), curve("NOTCURVE", "USD", {1, 2}, 301)},
                  {{"ZERO", 2, 0}}, {{"ZERO", "USD", "", "ZERO_USD"}, {"ZERO", "EUR", "", "ZERO_EUR"}});
    }
};

// Expected value of one flow under annual compounding with a 365.25-day year. It does not serve
// for a rate of -1, where 1 + r is zero and the function must return missing instead.
double pv(double amount, double days, double r) { return amount * std::pow(1 + r, -days / 365.25); }

TEST_F(PvCashflow, PresentValuesOnFourSlots) {
    ASSERT_EQ(make(4, CMPE_KIND_PRICING), QOV_OK);
    setNumeraire("USD");
    // Linear interpolation between the 1 and 2 year rates: 548 / 365.25 is 1.500342 years, so the
    // rate is 0.02 + 0.02 * 0.500342 = 0.0300068.
    const double r548 = 0.02 + 0.02 * (548 / 365.25 - 1);
    struct Case {
        const char* name;
        const char* body;
        double pv;             /* NAN: missing */
        const wchar_t* line;   /* a journal line of the run, or null for none */
    };
    // In "face" a past date (-5) and a missing date both count at face value, while the missing
    // amount adds nothing: 10 + 20 = 30. Dates outside the maturities take the nearest end rate,
    // 0.02 for 182 days and 0.04 for 1000. A count of 5 over one-element arrays is cut to one
    // flow, but 0 or missing gives missing. A blank currency skips the currency check. Bodies that
    // change currency or _date_ put them back, as otherccy follows blankccy and needs USD to see a
    // mismatch.
    const Case cases[] = {
        {"interp", "v = pv_cashflow(1, one, hundred, zero_usd);", pv(100, 548, r548), nullptr},
        {"negative", "v = pv_cashflow(1, four, hundred, flat_usd);", 100 / std::pow(0.99, 4), nullptr},
        {"minusone", "v = pv_cashflow(1, four, hundred, bad_usd);", NAN, nullptr},
        {"face", "array fd[3] (-5 . 30); array fa[3] (10 20 .); v = pv_cashflow(3, fd, fa, zero_usd);", 30, nullptr},
        {"early", "array ed[1] (182); v = pv_cashflow(1, ed, hundred, zero_usd);", pv(100, 182, 0.02), nullptr},
        {"late", "array ld[1] (1000); v = pv_cashflow(1, ld, hundred, zero_usd);", pv(100, 1000, 0.04), nullptr},
        {"sum", "array sd[2] (182 1000); array sa[2] (100 50); v = pv_cashflow(2, sd, sa, zero_usd);",
         pv(100, 182, 0.02) + pv(50, 1000, 0.04), nullptr},
        {"zero", "v = pv_cashflow(0, one, hundred, zero_usd);", NAN, nullptr},
        {"nonum", "n = .; v = pv_cashflow(n, one, hundred, zero_usd);", NAN, nullptr},
        {"bounded", "v = pv_cashflow(5, one, hundred, zero_usd);", pv(100, 548, r548), nullptr},
        {"literal", "v = pv_cashflow(1, one, hundred, 'ZERO.USD');", pv(100, 548, r548), nullptr},
        {"nocurrency", "v = pv_cashflow(1, one, hundred, 'ZERO');", NAN,
         L"No currency is provided to the yield curve in the function PV_CASHFLOW."},
        {"five", "v = pv_cashflow(1, one, hundred, 'ZERO', 'USD');", pv(100, 548, r548), nullptr},
        {"fivebad", "v = pv_cashflow(1, one, hundred, 'ZERO', 'JPY');", NAN,
         L"No reference ZERO.JPY to a yield curve in function PV_CASHFLOW can be resolved."},
        {"fivelong", "rt = 'ZEROZEROZEROZEROZEROZEROZEROZEROZ'; v = pv_cashflow(1, one, hundred, rt, 'USD');", NAN,
         L"No reference ZEROZEROZEROZEROZEROZEROZEROZEROZ.USD"},
        {"byname", "cv = 'zero_usd'; v = pv_cashflow(1, one, hundred, cv);", pv(100, 548, r548), nullptr},
        {"noname", "cv = 'nosuch'; v = pv_cashflow(1, one, hundred, cv);", NAN,
         L"Could not resolves variable 'nosuch' in function PV_CASHFLOW."},
        {"nocurve", "cv = 'notcurve'; v = pv_cashflow(1, one, hundred, cv);", NAN,
         L"Argument 4 in the function PV_CASHFLOW must be a yield curve or a reference variable."},
        {"nomat", "cv = 'nomat_usd'; v = pv_cashflow(1, one, hundred, cv);", NAN,
         L"Unable to get a maturity array for the yield curve (argument 4) in the function PV_CASHFLOW."},
        {"blankccy", "currency = ' '; v = pv_cashflow(1, one, hundred, zero_usd); currency = 'USD';",
         pv(100, 548, r548), nullptr},
        {"otherccy", "v = pv_cashflow(1, one, hundred, zero_eur);", NAN,
         L"The yield curve in function PV_CASHFLOW does not have the same currency as the instrument."},
        {"nodate", "_date_ = .; v = pv_cashflow(1, one, hundred, zero_usd); _date_ = 0;", NAN,
         L"The PV_CASHFLOW function cannot compute because VALDATE is MISSING."},
    };
    // All cases become methods of one program, compiled once, so a single body that is refused
    // fails the whole test before any case runs.
    std::string program = kDeclarations;
    for (const Case& c : cases) program += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    ASSERT_EQ(compileAndInit(program), QOV_OK);
    // Fixed figures, checked to half a unit of their last digit, anchor the formulas above;
    // otherwise a mistake in pv() would shift the expectations unnoticed.
    EXPECT_NEAR(r548, 0.0300068, 5e-8);
    EXPECT_NEAR(pv(100, 548, r548), 95.6611, 5e-5);
    EXPECT_NEAR(100 / std::pow(0.99, 4), 104.1020, 5e-5);
    for (int32_t slot = 0; slot < 4; ++slot) {
        for (const Case& c : cases) {
            // The slot's journal grows from case to case, so its length is taken first and only
            // lines added by this run are judged.
            size_t before = slotLines(slot).size();
            ASSERT_EQ(runNamed(c.name, slot), QOV_OK) << c.name;
            double v = num("v", slot);
            // A missing result reads back as NaN, which is unequal to itself; EXPECT_NEAR could
            // not match it.
            if (std::isnan(c.pv)) EXPECT_TRUE(v != v) << c.name << " on slot " << slot << ": " << v;
            else EXPECT_NEAR(v, c.pv, 1e-12) << c.name << " on slot " << slot;
            std::vector<std::wstring> all = slotLines(slot);
            std::vector<std::wstring> mine(all.begin() + static_cast<long>(before), all.end());
            if (c.line == nullptr) {
                EXPECT_TRUE(mine.empty()) << c.name << " on slot " << slot;
                // Prints the unexpected lines themselves, narrowed character by character, since
                // the check above tells only that there were some.
                for (const std::wstring& l : mine) ADD_FAILURE() << std::string(l.begin(), l.end());
            }
            else EXPECT_EQ(count(mine, c.line), 1u) << c.name << " on slot " << slot;
        }
    }
}

TEST_F(PvCashflow, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; };
    // Faults that can be seen from the call itself stop compilation. The same curve faults reached
    // through a character variable, as in nocurve and nomat of the previous test, compile and are
    // reported at run time. 'NOTREF.USD' is refused here because no such reference was imported,
    // whereas 'ZERO' with 'JPY' compiles and fails when run.
    const Case cases[] = {
        {"v = pv_cashflow(1, one, hundred);", L"The number of arguments to the function PV_CASHFLOW is not correct."},
        {"v = pv_cashflow(cv, one, hundred, zero_usd);", L"Argument 1 of the function PV_CASHFLOW must be numeric."},
        {"s = 1; v = pv_cashflow(1, s, hundred, zero_usd);", L"Argument 2 of the function PV_CASHFLOW must be a numeric array."},
        {"v = pv_cashflow(1, one, hundred, 'NOTREF.USD');", L"Argument 4 in the function PV_CASHFLOW must be a yield curve"},
        {"v = pv_cashflow(1, one, hundred, 3);", L"Argument 4 in the function PV_CASHFLOW must be a yield curve"},
        {"v = pv_cashflow(1, one, hundred, notcurve);", L"Argument 4 in the function PV_CASHFLOW must be a yield curve"},
        {"v = pv_cashflow(1, one, hundred, nomat_usd);", L"Unable to get a maturity array for the yield curve (argument 4)"},
        {"n = 1; v = pv_cashflow(1, one, hundred, 'ZERO', n);", L"Argument 5 in the function PV_CASHFLOW must be a character"},
    };
    for (const Case& c : cases) {
        // Each refused program gets a fresh fixture, so no declarations or errors carry over.
        // Closing before opening keeps the calls paired with the framework's own SetUp and
        // TearDown, even when an ASSERT leaves the loop early.
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        std::vector<std::wstring> before = journalLines(api->compileJournal(x->compiler));
        EXPECT_NE(compile(std::string(kDeclarations) + "method q; " + c.body + " endmethod;"), QOV_OK) << c.body;
        // The journal is read again and the lines present before compiling are cut off its front,
        // leaving what this compilation wrote.
        std::vector<std::wstring> after = journalLines(api->compileJournal(x->compiler));
        after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(count(after, c.line), 1u) << c.body;
    }
    TearDown();
    SetUp();
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    // This program cannot use kDeclarations, which declares currency. It supplies the curve, its
    // maturities, the flows and _date_, so that the Currency variable is what is lacking.
    EXPECT_NE(compile("array zero_usd[2]; array zero_usd.mat[2]; array one[1]; _date_ = 0;"
                      "method q; v = pv_cashflow(1, one, one, zero_usd); endmethod;"),
              QOV_OK);
    EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)),
                    L"The PV_CASHFLOW function cannot operate without the Currency variable."),
              1u);
}

TEST_F(PvCashflow, ErrorsAreLimitedPerSlotAndDefaultFlowsAreReportedOnce) {
    ASSERT_EQ(make(2, CMPE_KIND_PRICING), QOV_OK);
    setNumeraire("USD");
    // Each run of "many" makes 25 calls that fail because the curve is in EUR and the instrument
    // in USD, enough to bring out the closing maximum line. "defaults" compiles although no
    // _cashflow_ variables are declared; their absence is reported when it runs.
    ASSERT_EQ(compileAndInit(std::string(kDeclarations) +
                      "method many; do i = 1 to 25; v = pv_cashflow(1, one, hundred, zero_eur); end; endmethod;"
                      "method defaults; v = pv_cashflow(., ., ., zero_usd); endmethod;"),
              QOV_OK);
    expectLimitPerSlot("many", L"does not have the same currency as the instrument",
                       L"The maximum number of errors for PV_CASHFLOW have been reported.");
    // Two runs on the same slot must leave one line between them, so the report is remembered
    // across runs and not just within one.
    for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(runNamed("defaults", 0), QOV_OK);
    EXPECT_TRUE(std::isnan(num("v", 0)));
    EXPECT_EQ(count(slotLines(0), L"The default cash flow variable '_cashflow_.NUM' has not been defined"), 1u);
}

TEST_F(PvCashflow, DefaultCashFlowVariablesOfThePricingProgram) {
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    setNumeraire("USD");
    // The missing first argument switches dates and amounts to the _cashflow_ arrays too, although
    // one and hundred are passed. The count of 2 keeps out the third flow, which is dated in the
    // past and would add its 7 at face value.
    ASSERT_EQ(compileAndInit(std::string(kDeclarations) +
                      "array _cashflow_.matdate[3] (548 1000 -1); array _cashflow_.matamt[3] (100 50 7);"
                      "method q; _cashflow_.num = 2; v = pv_cashflow(., one, hundred, 'ZERO.USD'); endmethod;"),
              QOV_OK);
    ASSERT_EQ(runNamed("q", 0), QOV_OK);
    const double r548 = 0.02 + 0.02 * (548 / 365.25 - 1);
    // The 548-day flow gives about 95.66 and the 1000-day flow, at the end rate 0.04, about 44.91.
    // Using the passed arrays instead would give the first part alone.
    EXPECT_NEAR(num("v", 0), pv(100, 548, r548) + pv(50, 1000, 0.04), 1e-12);
}

}  // namespace
}  // namespace rskt
