/*
** Tests of VAR_INFO on the real method compiler: a table of options over
** variables, an array and an output variable of a loaded store, run on
** four slots at once (answers and journal lines), and the compile-time
** refusals.
*/
#include <cmath>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Compiles small method programs that call VAR_INFO and checks the answer left in c or v together
// with the journal lines. The fixture first imports a store whose descriptions supply most of the
// expected answers. One test then compiles a method per table row and runs every row on four
// threads, one per slot; the other compiles one call at a time and looks for its refusal line. In
// both, make comes before the compile. A row expecting kMiss passes when v is NaN, so -777 itself
// can't serve as a real expected answer.
constexpr double kMiss = -777;   /* the expected value "missing" */

class VarInfo : public Executor {
protected:
    // Every item is put into root before importImage takes it, so a new description belongs above
    // that call. The expected answers in the test table repeat values set here; change both
    // together.
    void SetUp() override {
        Executor::SetUp();
        StoreNode root = fullStore(131);
        qovt::VarDesc rate;
        rate.name = "RATE_EUR";
        rate.type = 2;
        // Comes back as the text "IR", while the 425 of ODD comes back as an empty text with no
        // journal line.
        rate.role = 321;
        rate.maturity = 2.5;
        rate.lagGrid = "G4";
        rate.group = "RATES";
        // The trailing blanks don't reach the comparison, because text() cuts them from whatever
        // the routine returns.
        rate.label = "Euro rate  ";
        qovt::VarDesc vol;
        vol.name = "VOL1";
        vol.type = 2;
        vol.role = 501;
        vol.baseVar = "RATE_EUR";
        // The mlevel row expects this level as "INTERVAL".
        vol.level = 2;
        qovt::VarDesc odd;
        odd.name = "ODD";
        odd.type = 2;
        odd.role = 425;
        qovt::VarDesc text;
        text.name = "NAME_C";
        text.type = 2;
        text.valueType = 2;
        qovt::VarDesc date;
        date.name = "DATEV";
        date.type = 2;
        // Value type 3 is reported as "DATE" and the default of RATE_EUR as "NUMERIC"; type 2,
        // used by NAME_C, gives an empty text.
        date.valueType = 3;
        qovt::VarDesc base;
        base.name = "BASEDATE";
        base.type = 2;
        qovt::VarDesc post;
        post.name = "LATE";
        post.type = 2;
        post.post = 1;   /* known to post-valuation methods only */
        setItem(root, L"RFVARS", qovt::writeVars({rate, vol, odd, text, date, base, post}));
        qovt::ArrayDesc curve;
        curve.name = "CURVE";
        curve.elementNames = {"RATE_EUR", "VOL1"};
        curve.values = {0.01, 0.02};
        // The codes come back as words: method 4 as SPLINE, lower condition 2 as SLOPE, upper
        // condition 4 as NATURAL and extrapolation 2 as CONSTANT.
        curve.method = 4;
        curve.lowerCond = 2;
        curve.lowerValue = 0.5;
        curve.upperCond = 4;
        curve.extrapolation = 2;
        setItem(root, L"ARRAY", qovt::writeArrays({curve}));
        qovt::OutVarDesc pl;
        pl.name = "MYOV";
        pl.kind = 2;
        // The "no" options answer the opposite of their partner: fx gives 1 and nofx 0, shortpos
        // gives 0 and noshortpos 1.
        int32_t options[10] = {1, 0, 1, 0, 1, 0, 0, 0, 2, 0};   /* holding, fx; first computation flag; roll-up 2 */
        std::copy(options, options + 10, pl.options);
        setItem(root, L"USEROUTVARS", qovt::writeUserOutVars({pl}, 131));
        ASSERT_EQ(importImage(root), 0);
        // The basedate row expects this number as the value of BASEDATE, which the program itself
        // never assigns.
        priv()->runDate = 21000;
    }
    std::string text(const char* name, int32_t slot) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        const DvxText* t = s != nullptr ? api->charValue(s, exec(slot)) : nullptr;
        if (t == nullptr) return "<none>";
        std::string v(t->text, static_cast<size_t>(t->length));
        // For an all-blank value find_last_not_of returns npos, and adding 1 wraps it to 0, so the
        // result is an empty string.
        return v.substr(0, v.find_last_not_of(' ') + 1);
    }
};

TEST_F(VarInfo, OptionsOfVariablesArraysAndOutputVariablesOnFourSlotsAtOnce) {
    ASSERT_EQ(make(4, CMPE_KIND_PRICING), QOV_OK);
    // A non-null c decides that the text is checked and v is ignored; the 0 in those rows is only
    // a filler.
    struct Case {
        const char* name;
        const char* body;
        const char* c;          /* expected text of c, or null for a numeric answer in v */
        double v;
        const wchar_t* line;    /* the run's one journal line, or null for none */
    };
    // VOL1 is described in the store but not used by the program's own statements, and NOPE is in
    // neither, hence their different lines. The desc row fills c with 'stale' first to show that a
    // refused option empties it. Options held in o get past the compiler and are judged during the
    // run.
    const Case cases[] = {
        {"ccy", "call var_info('RATE_EUR', 'CURRENCY', c);", "EUR", 0, nullptr},
        {"tocur", "call var_info('rate_eur', 'tocur', c);", "EUR", 0, nullptr},
        {"blanks", "n = 'RATE_EUR   '; call var_info(n, 'maturity', v);", nullptr, 2.5, nullptr},
        {"laggrid", "call var_info('RATE_EUR', 'laggrid', c);", "G4", 0, nullptr},
        {"role", "call var_info('RATE_EUR', 'role', c);", "IR", 0, nullptr},
        {"role425", "call var_info('ODD', 'role', c);", "", 0, nullptr},
        {"basevar", "call var_info('VOL1', 'basevar', c);", "RATE_EUR", 0, nullptr},
        {"mlevel", "call var_info('VOL1', 'mlevel', c);", "INTERVAL", 0, nullptr},
        {"group", "call var_info('RATE_EUR', 'group', c);", "RATES", 0, nullptr},
        {"label", "call var_info('RATE_EUR', 'label', c);", "Euro rate", 0, nullptr},
        {"type", "call var_info('RATE_EUR', 'type', c);", "NUMERIC", 0, nullptr},
        {"typedate", "call var_info('DATEV', 'type', c);", "DATE", 0, nullptr},
        {"typetext", "call var_info('NAME_C', 'type', c);", "", 0, nullptr},
        {"interp", "call var_info('CURVE', 'interpolate', c);", "SPLINE", 0, nullptr},
        {"lower", "call var_info('CURVE', 'lower', c);", "SLOPE", 0, nullptr},
        {"lowerv", "call var_info('CURVE', 'lowervalue', v);", nullptr, 0.5, nullptr},
        {"upper", "call var_info('CURVE', 'upper', c);", "NATURAL", 0, nullptr},
        {"noarray", "call var_info('RATE_EUR', 'upper', c);", "NONE", 0, nullptr},
        {"extrap", "call var_info('CURVE', 'extrapolate', c);", "CONSTANT", 0, nullptr},
        {"fx", "call var_info('MYOV', 'fx', v);", nullptr, 1, nullptr},
        {"nofx", "call var_info('MYOV', 'nofx', v);", nullptr, 0, nullptr},
        {"holding", "call var_info('MYOV', 'holding', v);", nullptr, 1, nullptr},
        {"shortpos", "call var_info('MYOV', 'shortpos', v);", nullptr, 0, nullptr},
        {"noshort", "call var_info('MYOV', 'noshortpos', v);", nullptr, 1, nullptr},
        {"noalpos", "call var_info('MYOV', 'noalpos', v);", nullptr, 1, nullptr},
        {"rollup", "call var_info('MYOV', 'rollup', v);", nullptr, 2, nullptr},
        {"comptype", "call var_info('MYOV', 'comptype', v);", nullptr, 0, nullptr},
        {"nooutvar", "call var_info('PLX', 'fx', v);", nullptr, kMiss, nullptr},
        {"value", "call var_info('RATE_EUR', 'value', v);", nullptr, 0.031, nullptr},
        {"valuec", "call var_info('NAME_C', 'value', c);", "hello", 0, nullptr},
        {"basedate", "call var_info('BASEDATE', 'value', v);", nullptr, 21000, nullptr},
        {"nosym", "call var_info('VOL1', 'value', v);", nullptr, kMiss,
         L"The variable VOL1, specified as the first argument of the VAR_INFO routine, has not been declared."},
        {"context", "call var_info('LATE', 'value', v);", nullptr, kMiss,
         L"The variable LATE, specified as the first argument of the VAR_INFO routine, is not a valid variable in the "
         L"context of a PRICING method."},
        {"valuetype", "call var_info('NAME_C', 'value', v);", nullptr, kMiss,
         L"The value option of the VAR_INFO routine requires a character variable for the third argument."},
        {"unknown", "call var_info('NOPE', 'value', v);", nullptr, kMiss,
         L"The value of the variable NOPE in the VAR_INFO routine could not be resolved"},
        {"desc", "c = 'stale'; call var_info('RATE_EUR', 'desc', c);", "", 0,
         L"The desc option of the VAR_INFO routine is not currently supported."},
        {"optvar", "o = 'currency'; call var_info('RATE_EUR', o, v);", nullptr, kMiss,
         L"The currency option of the VAR_INFO routine requires a character variable for the third argument."},
        {"optbad", "o = 'colour'; call var_info('RATE_EUR', o, c);", "", 0,
         L"The value of the variable RATE_EUR in the VAR_INFO routine could not be resolved"},
    };
    // Only rate_eur and name_c get values here, which the value rows read back. v has no length
    // entry and so stays numeric.
    std::string program = "length c $ 20 n $ 16 o $ 12 name_c $ 8; rate_eur = 0.031; name_c = 'hello';";
    // The row name becomes the method name and is later passed to runLines, so it must be unique
    // and valid as a method name.
    for (const Case& c : cases) program += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    ASSERT_EQ(compileAndInit(program), QOV_OK);
    std::vector<std::thread> threads;
    for (int32_t slot = 0; slot < 4; ++slot) {
        // slot is captured by value because the loop changes it while threads run; the rest may be
        // captured by reference since the threads are joined before it goes out of scope.
        threads.emplace_back([&, slot] {
            for (const Case& c : cases) {
                std::vector<std::wstring> mine = runLines(c.name, slot);
                if (c.c != nullptr) {
                    EXPECT_EQ(text("c", slot), c.c) << c.name << " on slot " << slot;
                } else {
                    double v = num("v", slot);
                    if (c.v == kMiss) {
                        // NaN compares unequal even to itself, so an equality check could not
                        // prove a missing value.
                        EXPECT_TRUE(std::isnan(v)) << c.name << " on slot " << slot << ": " << v;
                    } else {
                        EXPECT_EQ(v, c.v) << c.name << " on slot " << slot;
                    }
                }
                // The total is checked as well as the match below, so an additional line, or one
                // from another slot, fails the row.
                EXPECT_EQ(mine.size(), c.line != nullptr ? 1u : 0u) << c.name << " on slot " << slot;
                if (c.line != nullptr) {
                    EXPECT_EQ(count(mine, c.line), 1u) << c.name << " on slot " << slot;
                }
            }
        });
    }
    // Destroying a thread that is still joinable would end the process.
    for (std::thread& t : threads) t.join();
}

TEST_F(VarInfo, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; };
    const Case cases[] = {
        {"call var_info('RATE_EUR', 'currency');", L"The call to the VAR_INFO routine requires three arguments."},
        {"call var_info(1, 'currency', c);", L"The first argument passed in the call to the VAR_INFO routine must be"},
        {"call var_info('RATE_EUR', 5, c);", L"The second argument passed in the call to the VAR_INFO routine must be"},
        {"call var_info('RATE_EUR', 'currency', 'x');", L"The third argument passed in the call to the VAR_INFO routine"},
        {"call var_info('RATE_EUR', 'format', c);", L"The format option of the VAR_INFO routine is not currently supported."},
        {"call var_info('RATE_EUR', 'colour', c);", L"The colour option of the VAR_INFO routine is not currently supported."},
        {"call var_info('RATE_EUR', 'CURRENCY', v);",
         L"The CURRENCY option of the VAR_INFO routine requires a character variable for the third argument."},
        {"call var_info('RATE_EUR', 'maturity', c);",
         L"The maturity option of the VAR_INFO routine requires a numeric variable for the third argument."},
    };
    for (const Case& c : cases) {
        // The framework has already run SetUp, so tearing down first keeps the pairs matched; its
        // own final TearDown then closes the last SetUp made here. Each case thus starts with a
        // new compiler.
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        // c is character and v numeric, so 'CURRENCY' with v and 'maturity' with c each meet the
        // wrong result type. The line repeats the option as the call spelled it.
        EXPECT_EQ(count(refusedLines(std::string("length c $ 8; v = 0; method m; ") + c.body + " endmethod;"), c.line), 1u) << c.body;
    }
    /* "lower", "upper", "value" and a variable option pass the check with either result type */
    TearDown();
    SetUp();
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    // X is not described in the store, yet this compiles: the variable name is not resolved here,
    // just as NOPE is reported only when its method runs.
    EXPECT_EQ(compile("length c $ 8 o $ 8; v = 0; method m; call var_info('CURVE', 'lower', c);"
                      " call var_info('CURVE', 'upper', c); call var_info('X', 'value', c);"
                      " call var_info('X', 'value', v); call var_info('X', o, v); endmethod;"),
              QOV_OK);
}

}  // namespace
}  // namespace rskt
