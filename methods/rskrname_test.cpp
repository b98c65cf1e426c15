/*
** Tests of RNAME, YXUMSG and YXUMSGL on the real method compiler over the
** complete test store: reference variables bound per slot to an array, a
** scalar or nothing, element names of arrays, the message texts and the
** compile-time refusals.
*/
#include <string>

#include "cmpexecfixture_test.h"
#include "rskgetref.h"

namespace rskt {
namespace {

class Rname : public Executor {
protected:
    RefVarSlot slots[4]{};
    RefVarSlot* slotPtrs[4] = {&slots[0], &slots[1], &slots[2], &slots[3]};
    RefVarBinding binding{};
    RefVarSpec* ref = nullptr;
    void* keptBinding = nullptr;

    void SetUp() override {
        Executor::SetUp();
        ASSERT_EQ(importImage(fullStore(131)), 0);
        MethodSpec* m = method(RSKU_GETANYMETHOD, "PRICE_BOND");
        ASSERT_NE(m, nullptr);
        ref = m->refList;
        ASSERT_NE(ref, nullptr);
        ASSERT_STREQ(ref->name, "DISCOUNT.CURRENCY.TERM");
        keptBinding = ref->binding;
        binding.slots = slotPtrs;
        binding.slotCount = 4;
        ref->binding = &binding;
    }
    void TearDown() override {
        if (ref != nullptr) ref->binding = keptBinding;
        ref = nullptr;
        Executor::TearDown();
    }
    std::string text(const char* name, int32_t slot) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        if (s == nullptr) return "?";
        DvxText* t = api->charValue(s, exec(slot));
        std::string v(t->text, static_cast<size_t>(t->length));
        return v.substr(0, v.find_last_not_of(' ') + 1);
    }
    QovStatus runAs(const char* name, int32_t slot, const char* as) {
        MethodSpec m = spec(name, 3);
        snprintf(m.name, sizeof m.name, "%s", as);
        return run(&m, DVX_BLOCK_MAIN, slot);
    }
};

TEST_F(Rname, ReferenceTargetsAndElementNamesPerSlot) {
    ASSERT_EQ(make(4, CMPE_KIND_PRICING), QOV_OK);
    DvxSymbol* curve = api->declareSymbol(x->compiler, "IR_EUR", 6, 'n', 'a');
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(api->setArrayDimension(curve, 2), QOV_OK);
    DvxSymbol* scalar = api->declareSymbol(x->compiler, "SCALAR1", 7, 'n', 'v');
    ASSERT_NE(scalar, nullptr);
    struct Case {
        const char* call;
        const char* bySlot[4];   /* the result on slots 0 to 3 */
    };
    const Case cases[] = {
        {"rname('DISCOUNT.CURRENCY.TERM')", {"IR_EUR", "IR_EUR", "SCALAR1", "DISCOUNT.CURRENCY.TERM"}},
        {"rname('discount.currency.term')", {"IR_EUR", "IR_EUR", "SCALAR1", "discount.currency.term"}},
        {"rname('discount.currency.term', 2)", {"2Y", "2Y", "discount.currency.term", "discount.currency.term"}},
        {"rname('IR_EUR', 2.9)", {"2Y", "2Y", "2Y", "2Y"}},
        {"rname('ir_eur', 1)", {"1Y", "1Y", "1Y", "1Y"}},
        {"rname('IR_EUR', 0)", {"", "", "", ""}},
        {"rname('IR_EUR', -1)", {"", "", "", ""}},
        {"rname('IR_EUR', .)", {"", "", "", ""}},
        {"rname('IR_EUR', 3)", {"", "", "", ""}},
        {"rname('OTHER')", {"OTHER", "OTHER", "OTHER", "OTHER"}},
        {"rname('OTHER', 1)", {"OTHER", "OTHER", "OTHER", "OTHER"}},
        {"rname(nm)", {"IR_EUR", "IR_EUR", "SCALAR1", "DISCOUNT.CURRENCY.TERM"}},
    };
    std::string program = "length t $ 40 nm $ 30; nm = 'DISCOUNT.CURRENCY.TERM';";
    for (size_t i = 0; i < std::size(cases); ++i)
        program += "method c" + std::to_string(i) + "; t = 'before'; t = " + cases[i].call + "; endmethod;";
    ASSERT_EQ(compileAndInit(program), QOV_OK);
    slots[0].resolved = curve;
    slots[1].resolved = curve;
    slots[2].resolved = scalar;
    for (int32_t slot = 0; slot < 4; ++slot) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            ASSERT_EQ(runAs(("c" + std::to_string(i)).c_str(), slot, "PRICE_BOND"), QOV_OK) << cases[i].call;
            EXPECT_EQ(text("t", slot), cases[i].bySlot[slot]) << cases[i].call << " on slot " << slot;
        }
        EXPECT_EQ(count(slotLines(slot), L"Expected reference to a YXU array for first argument to RNAME function."),
                  slot == 2 ? 1u : 0u)
            << slot;
    }
    /* A method the loader does not know leaves the result as it was. */
    size_t before = slotLines(0).size();
    runAs("c0", 0, "NOT_A_METHOD");
    EXPECT_EQ(text("t", 0), "before");
    EXPECT_GT(slotLines(0).size(), before);
    EXPECT_EQ(count(slotLines(0), L"Unable to find method name for call to RNAME function."), 1u);
}

TEST_F(Rname, MessageTextsAndCompileTimeRefusals) {
    ASSERT_EQ(make(4, CMPE_KIND_PRICING), QOV_OK);
    const std::string longArg(100, 'L');
    ASSERT_EQ(compileAndInit("length t $ 200 blank $ 4; blank = 'ABC ';"
                             "method a; t = yxumsg('ABC ', 'x'); endmethod;"
                             "method b; t = yxumsgl('ABC', 'x', 'anything'); endmethod;"
                             "method c; t = yxumsg('" + longArg + "', 'x', 'y', 'z'); endmethod;"
                             "method d; t = yxumsg(blank, blank); endmethod;"),
              QOV_OK);
    for (int32_t slot = 0; slot < 4; ++slot) {
        ASSERT_EQ(runNamed("a", slot), QOV_OK);
        EXPECT_EQ(text("t", slot), "YXUMSG: ABC: x.");
        ASSERT_EQ(runNamed("b", slot), QOV_OK);
        EXPECT_EQ(text("t", slot), "YXUMSGL: ABC: x.");
        ASSERT_EQ(runNamed("c", slot), QOV_OK);
        EXPECT_EQ(text("t", slot), "YXUMSG: " + std::string(79, 'L') + ": x.");
        ASSERT_EQ(runNamed("d", slot), QOV_OK);
        EXPECT_EQ(text("t", slot), "YXUMSG: ABC: ABC.");
    }
    struct Refusal {
        const char* call;
        const wchar_t* message;
    };
    const Refusal refused[] = {
        {"yxumsgl('a', 'b')", L"The function YXUMSGL function requires at least 3 arguments.  There are too few "
                              L"arguments for the function YXUMSGL."},
        {"yxumsg('a')", L"The function YXUMSG function requires at least 2 arguments."},
        {"rname()", L"At least one argument to RNAME is required."},
        {"rname('a', 1, 2)", L"No more than two arguments to RNAME are allowed."},
        {"rname(1)", L"The first argument to RNAME must be a character literal value."},
        {"rname('a', 'b')", L"The second argument to RNAME must be a numeric value."},
    };
    for (const Refusal& r : refused) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        size_t had = count(journalLines(api->compileJournal(x->compiler)), r.message);
        EXPECT_NE(compile(std::string("length t $ 40; method m; t = ") + r.call + "; endmethod;"), QOV_OK) << r.call;
        EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), r.message), had + 1) << r.call;
    }
}

}  // namespace
}  // namespace rskt
