/*
** Tests of what registered routines write into their arguments: the
** elements of character arrays (contiguous and named), and results bound
** to plain variables, numeric and character, with the arguments no value
** can be written to refused; on the interpreter and on native code.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvx_testkit.h"

namespace {

using dvxt::Fixture;

const DvxApi* gApi = nullptr;
std::vector<QovStatus> gStatus;       /* of each bind, in call order */
std::vector<int32_t>   gOutside;      /* 1 when the element past the end, and a numeric view, were refused */

DvxText textOf(const char* s) {
    DvxText t{};
    t.capacity = t.length = int64_t(std::strlen(s));
    t.text = const_cast<char*>(s);
    return t;
}

int32_t accept(DvxCall*) { return 0; }

/* PUTC(a): element i of character array a receives "E<i>" (from 1). */
int32_t runPutc(DvxCall* call) {
    DvxArgDesc d{};
    gApi->argDesc(call, 1, &d);
    for (int64_t i = 0; i < d.count; ++i) {
        DvxText* e = gApi->argArrayText(call, 1, i);
        if (e == nullptr) return 1;
        std::string v = "E" + std::to_string(i + 1);
        gApi->assignText(e, v.data(), int64_t(v.size()));
    }
    gOutside.push_back(gApi->argArrayText(call, 1, d.count) == nullptr && gApi->argArrayText(call, 1, -1) == nullptr &&
                       gApi->argArray(call, 1, 0) == nullptr);
    return 0;
}

/* BINDN(v, n): v bound to the first n of (7, 8, 9). */
int32_t runBindn(DvxCall* call) {
    static const double kValues[3] = {7, 8, 9};
    const double* n = gApi->argNum(call, 2);
    gStatus.push_back(gApi->bindResult(call, 1, n != nullptr ? int64_t(*n) : 0, 0, kValues));
    return 0;
}

/* BINDC(c, n): c bound to the first n of ('HELLO', 'WORLD'), '--' when n is 0. */
int32_t runBindc(DvxCall* call) {
    static const DvxText kValues[2] = {textOf("HELLO"), textOf("WORLD")};
    static const DvxText kMissing = textOf("--");
    const double* n = gApi->argNum(call, 2);
    gStatus.push_back(gApi->bindResultText(call, 1, n != nullptr ? int64_t(*n) : 0, 0, kValues, &kMissing));
    return 0;
}

void registerRoutines(const DvxApi* api, DvxCompiler* c) {
    struct Entry { const char* name; DvxRunFn run; };
    for (const Entry& en : {Entry{"PUTC", runPutc}, Entry{"BINDN", runBindn}, Entry{"BINDC", runBindc}}) {
        FunctionDesc d{};
        d.check = accept;
        d.run = en.run;
        d.name = en.name;
        d.fnClass = DVX_CLASS_ROUTINE;
        d.flags = DVX_FN_SELFCHECK;
        ASSERT_EQ(api->registerFunction(c, &d), QOV_OK) << en.name;
    }
}

TEST(DorvexResults, CharacterArrayElementsAndBoundVariablesReceiveTheValues) {
    for (int32_t backEnd : {0, 1}) {
        Fixture f(1, backEnd);
        ASSERT_NE(f.c, nullptr);
        gApi = f.api;
        gStatus.clear();
        gOutside.clear();
        registerRoutines(f.api, f.c);
        ASSERT_EQ(f.compile("length c $ 3; length d $ 4; length a1 $ 2; length a2 $ 2;"
                            "array t[3] $ 4; array pair[2] $ a1 a2; array num[2];"
                            "method m; d = 'xxxx'; v = 1; z = 1;"
                            " call putc(t); call putc(pair); call bindn(v, 2); call bindn(z, 0);"
                            " call bindc(c, 2); call bindc(d, 0); call bindn(3, 1); call bindn(v + 1, 1);"
                            " call bindn(num, 1); call bindc(v, 1); call bindn(c, 1);"
                            " t1 = t[1]; t3 = t[3]; endmethod;"),
                  QOV_OK)
            << f.lastError();
        ASSERT_EQ(f.run("m"), QOV_OK) << "back end " << backEnd;
        EXPECT_EQ(f.text("t1"), "E1");
        EXPECT_EQ(f.text("t3"), "E3");
        EXPECT_EQ(f.text("a1"), "E1") << "named elements are written in their variables";
        EXPECT_EQ(f.text("a2"), "E2");
        EXPECT_EQ(gOutside, (std::vector<int32_t>{1, 1})) << "past the end, before it and as numbers: nothing";
        EXPECT_EQ(f.num("v"), 7) << "a variable receives the first value";
        EXPECT_TRUE(f.num("z") != f.num("z")) << "and the missing value when there is none";
        EXPECT_EQ(f.text("c"), "HEL") << "a text is cut to the variable's length";
        EXPECT_EQ(f.text("d"), "--") << "the missing text when there is none";
        const std::vector<QovStatus> want = {QOV_OK, QOV_OK, QOV_OK, QOV_OK,
                                             DVX_S_SEMANTIC,  /* a literal */
                                             DVX_S_SEMANTIC,  /* an expression */
                                             QOV_S_BADARG,    /* an array: element by element */
                                             QOV_S_BADARG,    /* a numeric variable for texts */
                                             QOV_S_BADARG};   /* a character variable for numbers */
        EXPECT_EQ(gStatus, want) << "back end " << backEnd;
    }
}

/* A routine's result bound to a variable of a function reaches the function; a missing value when there is none. */
TEST(DorvexResults, AVariableOfAFunctionReceivesABoundResult) {
    for (int32_t backEnd : {0, 1}) {
        Fixture f(1, backEnd);
        ASSERT_NE(f.c, nullptr);
        gApi = f.api;
        gStatus.clear();
        registerRoutines(f.api, f.c);
        ASSERT_EQ(f.compile("function first(n); call bindn(v, n); return (v); endfunc;"
                            "method m; a = first(2); b = first(0); endmethod;"),
                  QOV_OK)
            << f.lastError();
        ASSERT_EQ(f.run("m"), QOV_OK) << "back end " << backEnd;
        EXPECT_EQ(f.num("a"), 7) << "back end " << backEnd;
        EXPECT_TRUE(f.num("b") != f.num("b")) << "back end " << backEnd;
        EXPECT_EQ(gStatus, (std::vector<QovStatus>{QOV_OK, QOV_OK})) << "back end " << backEnd;
    }
}

}  // namespace
