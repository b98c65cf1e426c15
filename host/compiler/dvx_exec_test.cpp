/*
** Tests of the execution interface and what it passes: array parameters
** of compiled functions (from methods and bound from native code), native
** calls with character parameters and results, two-dimensional arrays,
** the extension's task query, quick runs, the start and end of a
** program's run on a slot, and what a slot's runs leave for the next.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dvx_testkit.h"

namespace {

using dvxt::Fixture;

/* The journal lines of a slot. */
std::vector<std::wstring> linesOf(QOVJournal* j) {
    std::vector<std::wstring> out;
    for (int64_t i = 0; i < j->lineCount(j); ++i) {
        int32_t level;
        const QOVChar* t;
        int64_t len;
        j->lineAt(j, i, &level, &t, &len);
        // The text is copied by its length, so it needs no terminator and the result does not
        // depend on the journal keeping its pointers valid.
        out.emplace_back(t, size_t(len));
    }
    return out;
}

// Shared by three tests. TOTAL reads its array, SCALE writes to it, INNER passes it on to another
// function and PAST reads one element beyond the end. w has elements of its own, while pair is
// made of the variables x1 and x2.
const char* kArrayFunctions =
    "function total(a[*]); s = 0; do i = 1 to dim(a); s = s + a[i]; end; return (s); endfunc;\n"
    "function scale(a[*], f); do i = 1 to dim(a); a[i] = a(i) * f; end; return (dim(a)); endfunc;\n"
    "function inner(a[*]); return (total(a) + a[1]); endfunc;\n"
    "function past(a[*]); return (a[dim(a) + 1]); endfunc;\n"
    "array w[3] (1, 2, 3);\n"
    "array pair[2] x1 x2;\n"
    "method m; t = total(w); n = scale(w, 2); t2 = inner(w); endmethod;\n"
    "method bound; x1 = 1; x2 = 2; t = total(pair); endmethod;\n"
    "method over; t = past(w); endmethod;\n";

TEST(DorvexExec, ArrayParametersReadAndWriteTheCallersElements) {
    Fixture f(2);
    ASSERT_EQ(f.compile(kArrayFunctions), QOV_OK) << f.lastError();
    // The order inside m matters: total sees 1, 2, 3 and gives 6, scale then doubles the elements
    // in place and returns their count 3, and inner sees the doubled ones.
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_EQ(f.num("t"), 6);
    EXPECT_EQ(f.num("n"), 3);
    EXPECT_EQ(f.num("t2"), 14);  /* 2 + 4 + 6, passed on, plus the first element */
    DvxSymbol* w = f.sym("w");
    // The index here counts from 0, so 2 is the third element: 3 doubled to 6, which shows that
    // the function wrote to the caller's array and not to a copy.
    EXPECT_EQ(*f.api->arrayElement(w, f.e0, 2), 6);

    /* an array with elements bound to variables is not one block: a run error */
    EXPECT_EQ(f.run("bound"), DVX_S_RUNTIME);
    std::vector<std::wstring> lines = linesOf(f.api->slotJournal(f.e0));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(L"cannot be passed to TOTAL"), std::wstring::npos);
    EXPECT_EQ(f.run("over"), DVX_S_RUNTIME);
    // linesOf returns a snapshot, so it is taken again after the second failing run; the message
    // looked for is the last line of the journal.
    lines = linesOf(f.api->slotJournal(f.e0));
    EXPECT_NE(lines.back().find(L"out of range for the array parameter A"), std::wstring::npos);
}

TEST(DorvexExec, NativeCodeBindsArrayArgumentsPerSlot) {
    Fixture f(2);
    ASSERT_EQ(f.compile(kArrayFunctions), QOV_OK) << f.lastError();
    DvxFunction* total = f.api->findFunction(f.c, "total", 5);
    // The function was declared in lower case; the lookup has to find it whatever the case. The
    // last argument is the length of the name.
    DvxFunction* scale = f.api->findFunction(f.c, "SCALE", 5);
    ASSERT_NE(total, nullptr);
    ASSERT_NE(scale, nullptr);
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    double v0[4] = {1, 2, 3, 4.5};
    double unused = 0, r = 0;
    EXPECT_EQ(f.api->runFunction(total, f.e0, &unused, 1, &r), DVX_S_ORDER);  /* nothing bound yet */
    ASSERT_EQ(f.api->bindArrayArg(total, f.e0, 1, v0, 4), QOV_OK);
    // The array still counts as one argument, but its place in the list of doubles carries
    // nothing: the sum 1 + 2 + 3 + 4.5 = 10.5 comes from the bound v0.
    ASSERT_EQ(f.api->runFunction(total, f.e0, &unused, 1, &r), QOV_OK);
    EXPECT_EQ(r, 10.5);
    EXPECT_EQ(f.api->runFunction(total, e1, &unused, 1, &r), DVX_S_ORDER);  /* bound per slot */
    double v1[2] = {7, .5};
    ASSERT_EQ(f.api->bindArrayArg(total, e1, 1, v1, 2), QOV_OK);
    // Slot 1 now sums its own two elements, 7 + 0.5, although slot 0 has four others bound to the
    // same parameter.
    ASSERT_EQ(f.api->runFunction(total, e1, &unused, 1, &r), QOV_OK);
    EXPECT_EQ(r, 7.5);

    /* the function writes the native elements in place */
    DvxValue args[2] = {};
    args[0].elements = v1;
    args[0].count = 2;
    args[1].num = 4;
    DvxValue res{};
    // With callFunction the array travels in the argument itself, with no binding before it. Both
    // elements are multiplied by 4, so 7 and 0.5 become 28 and 2, and the result is the element
    // count.
    ASSERT_EQ(f.api->callFunction(scale, e1, args, 2, &res), QOV_OK);
    EXPECT_EQ(res.num, 2);
    EXPECT_EQ(v1[0], 28);
    EXPECT_EQ(v1[1], 2);
    args[0].elements = nullptr;  /* null: the bound array of the slot (none for SCALE) */
    // count is still 2 here, yet the result is 0: without elements the count of the argument is
    // not used. Unlike runFunction above, which answers DVX_S_ORDER when nothing is bound, this
    // call succeeds with an empty array.
    EXPECT_EQ(f.api->callFunction(scale, e1, args, 2, &res), QOV_OK);
    EXPECT_EQ(res.num, 0);

    struct Bad {
        DvxFunction* fn;
        int32_t      k;
        double*      p;
        int64_t      n;
    };
    // Parameters count from 1, so 0 and 2 both miss the single parameter of TOTAL. The second
    // parameter of SCALE exists but is a number. The last two are a null pointer with a count
    // above 0, and a negative count.
    const Bad bad[] = {{total, 0, v0, 1}, {total, 2, v0, 1}, {scale, 2, v0, 1}, {total, 1, nullptr, 3},
                       {total, 1, v0, -1}};
    for (const Bad& b : bad) EXPECT_EQ(f.api->bindArrayArg(b.fn, f.e0, b.k, b.p, b.n), QOV_S_BADARG) << b.k;
}

TEST(DorvexExec, ArrayParametersAreCheckedAtCompileTime) {
    // In order: a character array parameter, a fixed size in place of the star, assigning to the
    // whole array, using it as a number, two subscripts on it, a number passed for it, and a
    // character array passed for a numeric one.
    const char* cases[] = {
        "function f(a[*] $); return (1); endfunc;",
        "function f(a[3]); return (1); endfunc;",
        "function f(a[*]); a = 1; return (1); endfunc;",
        "function f(a[*]); return (a + 1); endfunc;",
        "function f(a[*]); return (a[1, 2]); endfunc;",
        "function f(a[*]); return (1); endfunc; method m; x = f(3); endmethod;",
        "function f(a[*]); return (1); endfunc; length s $ 4; array c[2] $ 4; method m; x = f(c); endmethod;",
    };
    for (const char* text : cases) {
        Fixture f;
        QovStatus st = f.compile(text);
        // Either status will do, as the test does not fix which stage of the compiler refuses a
        // text. What it does fix is that the error can be fetched afterwards with a line number
        // from 1 up.
        EXPECT_TRUE(st == DVX_S_SYNTAX || st == DVX_S_SEMANTIC) << text << " " << std::hex << st;
        int32_t line = 0, col = 0;
        char buf[256];
        EXPECT_EQ(f.api->lastError(f.c, &line, &col, buf, sizeof buf), QOV_OK) << text;
        EXPECT_GE(line, 1) << text;
    }
}

TEST(DorvexExec, NativeCallsPassCharacterParametersAndReadCharacterResults) {
    Fixture f;
    ASSERT_EQ(f.compile("function rate(ccy $ 3, t); if ccy = 'EUR' then return (0.02 * t);\n"
                        "  return (0.03 * t); endfunc;\n"
                        "function tag(name $ 10, n) $ 30; return (trim(name) || '-' || upcase(name) || n); endfunc;\n"),
              QOV_OK)
        << f.lastError();
    DvxFunction* rate = f.api->findFunction(f.c, "rate", 4);
    DvxFunction* tag = f.api->findFunction(f.c, "tag", 3);
    ASSERT_NE(rate, nullptr);
    /* the parameter query: count, then type and array flag by number */
    struct Param { DvxFunction* fn; int32_t k; char type; int32_t isArray; };
    {
        // A second fixture is needed because the array functions are compiled by a compiler of
        // their own, apart from the one that holds rate and tag.
        Fixture g;
        ASSERT_EQ(g.compile(kArrayFunctions), QOV_OK) << g.lastError();
        DvxFunction* scale = g.api->findFunction(g.c, "scale", 5);
        char t = 0;
        // -1 is no valid answer, so the later checks for 1 and 0 also prove that the call wrote
        // the flag.
        int32_t a = -1;
        // The return value is the number of parameters of the function, not something about
        // parameter 1, so it stays 2 when the second one is asked for below.
        EXPECT_EQ(g.api->functionParam(scale, 1, &t, &a), 2);
        EXPECT_EQ(t, 'n');
        EXPECT_EQ(a, 1);
        EXPECT_EQ(g.api->functionParam(scale, 2, &t, &a), 2);
        EXPECT_EQ(a, 0);
    }
    for (const Param& p : {Param{rate, 1, 'c', 0}, Param{rate, 2, 'n', 0}, Param{tag, 1, 'c', 0}}) {
        char t = 0;
        int32_t a = -1;
        EXPECT_EQ(f.api->functionParam(p.fn, p.k, &t, &a), 2);
        EXPECT_EQ(t, p.type);
        EXPECT_EQ(a, p.isArray);
    }
    EXPECT_EQ(f.api->functionParam(nullptr, 1, nullptr, nullptr), -1);
    ASSERT_NE(tag, nullptr);
    struct Case {
        const char* ccy;
        double      t;
        double      expected;
    };
    // "EURO" is cut to the declared length 3, equals 'EUR' and so gets 0.02; without the cut it
    // would get 0.03. The empty text is a valid argument and takes the second return, as "USD"
    // does.
    const Case cases[] = {{"EUR", 2, 0.04}, {"USD", 2, 0.06}, {"EURO", 1, 0.02} /* cut to 3 */, {"", 1, 0.03}};
    for (const Case& k : cases) {
        DvxValue args[2] = {};
        args[0].text = k.ccy;
        args[0].length = int64_t(std::strlen(k.ccy));
        args[1].num = k.t;
        DvxValue res{};
        ASSERT_EQ(f.api->callFunction(rate, f.e0, args, 2, &res), QOV_OK) << k.ccy;
        EXPECT_DOUBLE_EQ(res.num, k.expected) << k.ccy;
    }
    DvxValue args[2] = {};
    args[0].text = "bob";
    args[0].length = 3;
    args[1].num = 7;
    DvxValue res{};
    ASSERT_EQ(f.api->callFunction(tag, f.e0, args, 2, &res), QOV_OK);
    // The result is read by its length, not up to a terminator. The number 7 joins the text
    // without leading blanks, and trim keeps any padding of the ten character parameter out of the
    // result.
    EXPECT_EQ(std::string(res.text, size_t(res.length)), "bob-BOB7");
    double x = 1, r = 0;
    // runFunction takes its arguments as doubles, which cannot carry a text, so a function with a
    // character parameter has to be called through callFunction.
    EXPECT_EQ(f.api->runFunction(rate, f.e0, &x, 2, &r), QOV_S_BADARG);  /* character parameter */
    EXPECT_EQ(f.api->callFunction(tag, f.e0, args, 1, &res), QOV_S_BADARG);
    // The length is still 3, so this is a text that claims characters but has none, unlike the
    // empty string with length 0 that was accepted above.
    args[0].text = nullptr;
    EXPECT_EQ(f.api->callFunction(tag, f.e0, args, 2, &res), QOV_S_BADARG);
}

TEST(DorvexExec, TwoDimensionalArraysIndexRowAfterRow) {
    Fixture f;
    // The array is declared from native code before the compile, so that method t can use g
    // without declaring it in the program text.
    DvxSymbol* g = f.api->declareSymbol(f.c, "g", 1, 'n', 'a');
    ASSERT_EQ(f.api->setArrayDimensions(g, 2, 2), QOV_OK);
    // A refused call must leave the dimensions as they were: the method below still reaches g[2,
    // 2], and dim(g, 2) still gives 2.
    EXPECT_EQ(f.api->setArrayDimensions(g, 0, 2), QOV_S_BADARG);
    ASSERT_EQ(f.compile("array m[2, 3] (1, 2, 3, 4, 5, 6);\n"
                        "array names{2, 2} $ 4 ('a', 'b', 'c', 'd');\n"
                        "method t; a = m[2, 1]; m[1, 3] = 30; r = dim(m, 1); c = dim(m, 2); n = dim(m);\n"
                        "  s = 0; do i = 1 to dim(m, 1); do j = 1 to dim(m, 2); s = s + m(i, j); end; end;\n"
                        "  length x $ 4; x = names[2, 1]; names[1, 2] = 'z';\n"
                        "  g[2, 2] = 7; v = g[2, 2] + dim(g, 2); endmethod;\n"
                        "method outside; q = m[3, 1]; endmethod;\n"),
              QOV_OK)
        << f.lastError();
    // Row after row, m[2, 1] is element (2 - 1) * 3 + 1 = 4 and holds 4. Storing 30 over the 3
    // turns the sum from 21 into 48. names[2, 1] is the third name, 'c', and v is 7 + 2 = 9.
    ASSERT_EQ(f.run("t"), QOV_OK);
    EXPECT_EQ(f.num("a"), 4);
    EXPECT_EQ(f.num("r"), 2);
    EXPECT_EQ(f.num("c"), 3);
    EXPECT_EQ(f.num("n"), 6);
    EXPECT_EQ(f.num("s"), 48);
    EXPECT_EQ(f.text("x"), "c");
    EXPECT_EQ(f.num("v"), 9);
    int64_t rows = 0, cols = 0;
    double* mv = f.api->arrayValue(f.sym("m"), f.e0, &rows, &cols);
    ASSERT_NE(mv, nullptr);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 3);
    // Native code sees one flat block counted from 0, so row 1, column 3 is at index 2.
    EXPECT_EQ(mv[2], 30);
    double* gv = f.api->arrayValue(g, f.e0, &rows, &cols);
    ASSERT_NE(gv, nullptr);
    EXPECT_EQ(rows, 2);
    // Row 2, column 2 of an array with two columns is at (2 - 1) * 2 + 1 = 3.
    EXPECT_EQ(gv[3], 7);
    EXPECT_EQ(f.api->arrayValue(f.sym("names"), f.e0, &rows, &cols), nullptr);  /* not numeric */
    // Row 3 of 2 compiles, since the subscripts are checked when the method runs; the message then
    // gives both of them.
    EXPECT_EQ(f.run("outside"), DVX_S_RUNTIME);
    std::vector<std::wstring> lines = linesOf(f.api->slotJournal(f.e0));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(L"subscripts (3, 1) are out of range for the array m"), std::wstring::npos);

    // Here it is the shape that is wrong: one subscript for two dimensions, two subscripts for one
    // dimension, and a dimension of size 0. These are refused at compile time already.
    const char* wrong[] = {"array m[2, 3]; method u; q = m[1]; endmethod;",
                           "array v[3]; method u; q = v[1, 1]; endmethod;",
                           "array m[2, 0]; method u; endmethod;"};
    for (const char* text : wrong) {
        Fixture h;
        QovStatus st = h.compile(text);
        EXPECT_TRUE(st == DVX_S_SYNTAX || st == DVX_S_SEMANTIC) << text;
    }
}

TEST(DorvexExec, TaskQueryAnswersWhileACompilerOfTheTaskLives) {
    qovt::Kernel k;
    ExtensionRec* ext = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
    ASSERT_NE(ext, nullptr);
    // The loader returns the general extension record; the cast gives access to the task query and
    // to the compiler interface that belong to this extension.
    auto* dx = reinterpret_cast<DorvexExt*>(ext);
    ASSERT_NE(dx->taskInUse, nullptr);
    // The two variables serve as task identities through their addresses; their values play no
    // part in the test.
    int taskA = 0, taskB = 0;
    EXPECT_EQ(dx->taskInUse(ext, &taskA), 0);
    DvxCreateParams p{};
    p.slotCount = 1;
    p.task = &taskA;
    DvxCompiler* c1 = dx->api->create(ext, &p, nullptr);
    // Two compilers on one task show that the answer depends on how many are left: destroying the
    // first must not make the task look free.
    DvxCompiler* c2 = dx->api->create(ext, &p, nullptr);
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(dx->taskInUse(ext, &taskA), 1);
    EXPECT_EQ(dx->taskInUse(ext, &taskB), 0);
    EXPECT_EQ(dx->taskInUse(ext, nullptr), 0);
    EXPECT_EQ(dx->taskInUse(nullptr, &taskA), 0);
    dx->api->destroy(c1);
    EXPECT_EQ(dx->taskInUse(ext, &taskA), 1);  /* the second one still lives */
    /* another load of the extension sees the same process */
    ExtensionRec* ext2 = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
    ASSERT_NE(ext2, nullptr);
    EXPECT_EQ(reinterpret_cast<DorvexExt*>(ext2)->taskInUse(ext2, &taskA), 1);
    // Both compilers are destroyed before the extension is released, because the interface used to
    // destroy them is reached through it.
    dx->api->destroy(c2);
    EXPECT_EQ(dx->taskInUse(ext, &taskA), 0);
    k.h->qovExtensionRelease(k.h, ext2);
    k.h->qovExtensionRelease(k.h, ext);
}

/* An object class that counts its live instances (context: the counter). */
void* tallyCreate(void* context, DvxExec*, DvxSymbol*) {
    // The context is the live counter given to registerClass. The object itself is a separate
    // number on the heap, which tallyBump counts up and tallyDestroy deletes, so each create needs
    // exactly one destroy.
    ++*static_cast<int32_t*>(context);
    return new int32_t(0);
}
void tallyDestroy(void* context, void* instance) {
    --*static_cast<int32_t*>(context);
    delete static_cast<int32_t*>(instance);
}
int32_t tallyCheck(DvxCall*) { return 0; }
/* A routine that tries to end the program from inside a run. */
const DvxApi* gApi = nullptr;
QovStatus gEndInsideRun = QOV_OK;
int32_t endNow(DvxCall* call) {
    // The status is kept in a global for the test to look at later. The routine itself returns 0,
    // so a refused end does not make the calling method fail. gApi must be set before a program
    // calls this.
    gEndInsideRun = gApi->runTerm(call->compiler, nullptr);
    return 0;
}
int32_t tallyBump(DvxCall* call) {
    ++*static_cast<int32_t*>(call->instance);
    return 0;
}

TEST(DorvexExec, QuickRunsAreUntracedAndLeavePrintingAsItIs) {
    Fixture f;
    ASSERT_EQ(f.compile("method _trace_on_; call setop('PRINTALL'); endmethod;\n"
                        "method work; total = 41 + 1; endmethod;\n"
                        "method flip; call setop('NOPRINT'); x = 1; endmethod;\n"
                        "method outer; runmethod work main; y = 2; endmethod;"),
              QOV_OK)
        << f.lastError();
    QOVJournal* j = f.api->slotJournal(f.e0);
    ASSERT_EQ(f.run("_trace_on_"), QOV_OK);
    // Counted after the run that switches printing on, so lines written by that run do not disturb
    // the comparison.
    int64_t before = j->lineCount(j);
    const char* quick[] = {"work", "flip", "outer"};
    // flip asks for NOPRINT on purpose: if a quick run could change the setting, the ordinary run
    // of work further down would add no lines. outer checks that a method started from a quick run
    // is silent as well.
    for (const char* name : quick) ASSERT_EQ(f.api->quickRun(f.e0, f.method(name), DVX_BLOCK_MAIN), QOV_OK) << name;
    EXPECT_EQ(j->lineCount(j), before);  /* no trace, no start or end lines, also of the nested run */
    EXPECT_EQ(f.num("total"), 42);
    EXPECT_EQ(f.num("x"), 1);
    EXPECT_EQ(f.num("y"), 2);
    DvxRunRec rec{};
    ASSERT_EQ(f.api->initRunRec(f.e0, &rec), QOV_OK);
    EXPECT_EQ(rec.print, 2);             /* setop in a quick run changed nothing */
    ASSERT_EQ(f.run("work"), QOV_OK);    /* the ordinary run traces: start, value, end */
    EXPECT_EQ(j->lineCount(j), before + 3);
    EXPECT_EQ(f.api->quickRun(f.e0, nullptr, DVX_BLOCK_MAIN), QOV_S_BADARG);
    EXPECT_EQ(f.api->quickRun(f.e0, f.method("work"), DVX_BLOCK_COUNT), QOV_S_BADARG);
}

TEST(DorvexExec, EndingAProgramsRunOnASlotDestroysItsObjectsUntilTheNextStart) {
    Fixture f(2);
    int32_t live = 0;
    DvxClass* k = f.api->registerClass(f.c, "Tally", tallyCreate, tallyDestroy, &live);
    ASSERT_NE(k, nullptr);
    FunctionDesc d{};
    d.check = tallyCheck;
    d.run = tallyBump;
    d.name = "BUMP";
    d.fnClass = DVX_CLASS_ROUTINE;
    d.flags = DVX_FN_SELFCHECK;
    ASSERT_EQ(f.api->registerMethod(k, &d), QOV_OK);
    FunctionDesc endDesc{};
    endDesc.check = tallyCheck;
    endDesc.run = endNow;
    endDesc.name = "ENDNOW";
    endDesc.fnClass = DVX_CLASS_ROUTINE;
    endDesc.flags = DVX_FN_SELFCHECK;
    ASSERT_EQ(f.api->registerFunction(f.c, &endDesc), QOV_OK);
    gApi = f.api;
    // The statements outside the methods are what runInit executes. started is set to 0 before it
    // is raised, so it is 1 after every start; the object t is made for each slot by the compile
    // already.
    ASSERT_EQ(f.compile("declare Tally t; started = 0; started = started + 1;\n"
                        "method m; t.bump(); n = n + 1; endmethod;\n"
                        "method early; call endnow(); endmethod;"),
              QOV_OK)
        << f.lastError();
    EXPECT_EQ(live, 2);  /* one per slot */
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    DvxRunRec r0{}, r1{};
    ASSERT_EQ(f.api->initRunRec(f.e0, &r0), QOV_OK);
    ASSERT_EQ(f.api->initRunRec(e1, &r1), QOV_OK);
    ASSERT_EQ(f.api->runInit(f.c, &r0), QOV_OK);
    EXPECT_EQ(f.num("started"), 1);
    // A slot that was not started still has the variable at missing, which native code sees as a
    // NaN.
    EXPECT_TRUE(std::isnan(f.num("started", e1)));  /* only the record's slot started */
    ASSERT_EQ(f.run("m"), QOV_OK);
    // The method succeeds although its attempt to end the program is refused, and the count of 2
    // afterwards shows that no object was destroyed.
    ASSERT_EQ(f.run("early"), QOV_OK);
    EXPECT_EQ(gEndInsideRun, DVX_S_ORDER);  /* not while the slot runs */
    EXPECT_EQ(live, 2);
    ASSERT_EQ(f.api->runTerm(f.c, &r0), QOV_OK);
    // The record names slot 0, so just that slot's object goes; the one of slot 1 lives on.
    EXPECT_EQ(live, 1);
    EXPECT_EQ(f.run("m"), DVX_S_ORDER);                      /* ended on slot 0 */
    EXPECT_EQ(f.api->quickRun(f.e0, f.method("m"), DVX_BLOCK_MAIN), DVX_S_ORDER);
    EXPECT_EQ(f.run("m", DVX_BLOCK_MAIN, e1), QOV_OK);       /* slot 1 goes on */
    ASSERT_EQ(f.api->runInit(f.c, &r0), QOV_OK);             /* a new start makes the object again */
    EXPECT_EQ(live, 2);
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_EQ(f.num("started"), 1);

    // A record filled for slot 0 but changed to name slot 1 has to be refused, so that it cannot
    // end the run of another slot.
    DvxRunRec wrong = r0;
    wrong.slot = 1;
    EXPECT_EQ(f.api->runTerm(f.c, &wrong), QOV_S_BADARG);
    // Without a record both slots end. Slot 0 had been started again and slot 1 had not ended yet,
    // so two objects are destroyed here.
    ASSERT_EQ(f.api->runTerm(f.c, nullptr), QOV_OK);         /* every slot */
    EXPECT_EQ(live, 0);
    EXPECT_EQ(f.run("m", DVX_BLOCK_MAIN, e1), DVX_S_ORDER);
}

/*
** Runs on one slot that end every way a run ends (done, a run error, a
** stop, nested inside another run), many more times than calls may nest,
** with printing and the end of the program's run switched between them:
** each run starts from what the last one left, on both back ends.
*/
TEST(DorvexExec, EveryRunOfASlotStartsWhereTheLastLeftItWhateverItEndedWith) {
    // bad reads element 3 of an array of 2, which is a run error. spin waits for z > 1, which a
    // missing z does not fulfil, so a stop request has to end it. outer runs ok first and so gets
    // y = 15 + 1.
    const char* text =
        "method ok; s = 0; do k = 1 to 5; s = s + k; end; endmethod;\n"
        "method bad; array a[2]; i = 3; x = a[i]; endmethod;\n"
        "method spin; n = 0; do until (z > 1); n = n + 1; end; endmethod;\n" /* z stays missing */
        "method outer; runmethod ok main; y = s + 1; endmethod;\n"
        "method _loud_; call setop('PRINTALL'); endmethod;\n"
        "method _quiet_; call setop('NOPRINT'); endmethod;\n";
    for (int32_t backEnd : {0, 1}) {
        Fixture f(1, backEnd);
        ASSERT_EQ(f.compile(text), QOV_OK) << f.lastError();
        // Makes sure that the method really got the back end asked for; otherwise both passes of
        // the loop could test the same one.
        EXPECT_EQ(f.api->nativeCode(f.method("ok"), DVX_BLOCK_MAIN), backEnd) << backEnd;
        QOVJournal* j = f.api->slotJournal(f.e0);
        DvxRunRec rec{};
        ASSERT_EQ(f.api->initRunRec(f.e0, &rec), QOV_OK);
        // Each round makes four runs and a nested one, 1000 direct runs in all, so a nesting level
        // left behind by any kind of ending would add up until runs are refused.
        for (int32_t round = 0; round < 250; ++round) {
            SCOPED_TRACE("back end " + std::to_string(backEnd) + ", round " + std::to_string(round));
            ASSERT_EQ(f.run("ok"), QOV_OK);
            EXPECT_EQ(f.num("s"), 15);
            ASSERT_EQ(f.run("bad"), DVX_S_RUNTIME);
            // The request is made before the run starts and must still stop it. It holds until it
            // is withdrawn with 0, so without the second call outer would be stopped too.
            ASSERT_EQ(f.api->stopRuns(f.e0, 1), QOV_OK);
            ASSERT_EQ(f.run("spin"), DVX_S_STOPPED);
            ASSERT_EQ(f.api->stopRuns(f.e0, 0), QOV_OK);
            f.api->clearRunFailure(f.e0);
            ASSERT_EQ(f.run("outer"), QOV_OK);
            EXPECT_EQ(f.num("y"), 16);
            // The part below is for rounds 49, 99, 149, 199 and 249, so four of the five switches
            // are followed by further rounds that would show anything left over.
            if (round % 50 != 49) continue;
            /* printing on: the next run is traced (start, values, end); off again: it is not */
            ASSERT_EQ(f.run("_loud_"), QOV_OK);
            int64_t before = j->lineCount(j);
            ASSERT_EQ(f.run("ok"), QOV_OK);
            // At least three lines, not exactly three, because the loop in ok assigns its
            // variables many times and the number of traced values is not fixed here.
            EXPECT_GE(j->lineCount(j), before + 3);
            ASSERT_EQ(f.run("_quiet_"), QOV_OK);
            // Counted anew after the method that switches printing off, as that method starts
            // while printing is still on and may add lines itself.
            before = j->lineCount(j);
            ASSERT_EQ(f.run("ok"), QOV_OK);
            EXPECT_EQ(j->lineCount(j), before);
            /* ended, no run; started again, runs as before */
            ASSERT_EQ(f.api->runTerm(f.c, &rec), QOV_OK);
            EXPECT_EQ(f.run("ok"), DVX_S_ORDER);
            EXPECT_EQ(f.api->quickRun(f.e0, f.method("ok"), DVX_BLOCK_MAIN), DVX_S_ORDER);
            ASSERT_EQ(f.api->runInit(f.c, &rec), QOV_OK);
        }
        /* nothing is left running: the end of the program's run is not refused */
        EXPECT_EQ(f.api->runTerm(f.c, &rec), QOV_OK);
    }
}

}  // namespace
