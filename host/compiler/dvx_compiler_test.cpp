/*
** Tests of the compiler object: registered functions and their argument
** descriptors, runs on several slots at once, nested runs, tracing,
** program data vectors, late statements, wrapped bodies, symbols,
** objects, random streams and the extension record.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cwchar>
#include <thread>
#include <vector>

#include "dvx_testkit.h"

namespace {

using dvxt::bits;
using dvxt::Fixture;

/* What the checks of f and r recorded, per call site. */
struct Seen {
    // Indexed by call site in the order the checks ran, for f and r together, then by descriptor:
    // 0 is the result, 1 and up the arguments.
    std::vector<std::vector<DvxArgDesc>> sites;
    std::vector<std::vector<int32_t>>    missLit;
    // Counted apart from the sites, so that a test can tell whether a site was checked a second
    // time.
    int32_t fChecks = 0;
    int32_t rChecks = 0;
    double  offset = 0;   /* context of f: added to x * x */
};

// The callbacks receive only the call, so they reach the operation table through this pointer. A
// test must set it before a callback can run, as the constructor of Registered does.
const DvxApi* gApi = nullptr;

void record(DvxCall* call, Seen* seen) {
    std::vector<DvxArgDesc> descs;
    std::vector<int32_t> miss;
    // Runs to argc inclusive, because descriptor 0 describes the result. A call with 7 arguments
    // gives 8 entries.
    for (int32_t k = 0; k <= call->argc; ++k) {
        DvxArgDesc d{};
        gApi->argDesc(call, k, &d);
        descs.push_back(d);
        miss.push_back(gApi->argMissingLiteral(call, k));
    }
    seen->sites.push_back(descs);
    seen->missLit.push_back(miss);
}

// Records before it judges the number of arguments, so a refused call is counted and kept as well.
// A nonzero answer refuses the call.
int32_t checkF(DvxCall* call) {
    auto* seen = static_cast<Seen*>(call->context);
    ++seen->fChecks;
    record(call, seen);
    gApi->setArgMark(call, 1, DVX_MARK_READ);
    // Attaches the address of the offset, not its value; runF reads it at each run, so the Seen
    // record must live as long as the code does.
    gApi->setSiteData(call, &seen->offset);
    return call->argc == 1 ? 0 : 1;
}
int32_t runF(DvxCall* call) {
    double* x = gApi->argNum(call, 1);
    double* res = gApi->argNum(call, 0);
    const double* off = static_cast<const double*>(gApi->getSiteData(call));
    // A missing address or missing site data makes the run fail, so a lost attachment shows as a
    // failed run and not as a wrong number.
    if (x == nullptr || res == nullptr || off == nullptr) return 1;
    *res = *x * *x + *off;
    return 0;
}
int32_t checkR(DvxCall* call) {
    auto* seen = static_cast<Seen*>(call->context);
    ++seen->rChecks;
    record(call, seen);
    // A call with one argument has nothing to mark, and runR does nothing for it.
    if (call->argc >= 2) gApi->setArgMark(call, 2, DVX_MARK_WRITTEN);
    return 0;
}
/* r(x, y, ...): y = 10 x + slot */
int32_t runR(DvxCall* call) {
    if (call->argc < 2) return 0;
    double* x = gApi->argNum(call, 1);
    double* y = gApi->argNum(call, 2);
    if (x == nullptr || y == nullptr) return 1;
    *y = 10 * *x + call->slot;
    return 0;
}

// A fixture with F and R registered. Both keep the address of the member seen as their context, so
// the object must stay where it is while its code runs.
struct Registered : Fixture {
    Seen seen;
    DvxArgShape any{};
    Registered(int32_t slots) : Fixture(slots) {
        gApi = api;
        seen.offset = 0.5;
        any.kind = DVX_SHAPE_ANY;
        // With this flag one shape serves any number of arguments; the tests call r with one, two,
        // three and seven.
        any.flags0 = DVX_SHAPE_VARARGS;
        FunctionDesc d{};
        d.check = checkF;
        d.run = runF;
        d.name = "F";
        d.fnClass = DVX_CLASS_NUMERIC;
        // F has no shapes to be matched against, so its own check is what rejects a wrong number
        // of arguments.
        d.flags = DVX_FN_SELFCHECK;
        d.context = &seen;
        EXPECT_EQ(api->registerFunction(c, &d), QOV_OK);
        // The same record is filled again for R. The context is not set anew, so both checks write
        // into one Seen and their sites share one order.
        d.check = checkR;
        d.run = runR;
        d.name = "R";
        d.fnClass = DVX_CLASS_ROUTINE;
        d.flags = 0;
        d.shapeCount = 1;
        d.shapes = &any;
        EXPECT_EQ(api->registerFunction(c, &d), QOV_OK);
    }
};

TEST(DorvexCompiler, RegisteredCallsRunOnFourSlotsAtOnce) {
    Registered f(4);
    DvxSymbol* x = f.api->declareSymbol(f.c, "x", 1, 'n', 'v');
    DvxSymbol* cp = f.api->declareSymbol(f.c, "CptyId", 6, 'c', 'v');
    DvxSymbol* arr = f.api->declareSymbol(f.c, "arr", 3, 'n', 'a');
    DvxSymbol* mat = f.api->declareSymbol(f.c, "mat", 3, 'n', 'm');
    ASSERT_TRUE(x && cp && arr && mat);
    // Length and counts are set before the compilation, because they are refused once the storage
    // is placed.
    EXPECT_EQ(f.api->setCharLength(cp, 20), QOV_OK);
    EXPECT_EQ(f.api->setArrayDimension(arr, 3), QOV_OK);
    EXPECT_EQ(f.api->setMatrixCount(mat, 4), QOV_OK);
    // The order of the calls fixes the order of the sites: 0 is f in m, 1 is r in m, 2 is the long
    // call of r in forms.
    const char* text =
        "method m kind=pricing; _value_ = f(x) + 1; call r(x, y); endmethod;\n"
        "method forms; call r(x, z, 'lit', ., arr, mat, x * 2); endmethod;";
    ASSERT_EQ(f.compile(text), QOV_OK) << f.lastError();

    /* the checks saw every call site once, with full descriptors */
    ASSERT_EQ(f.seen.fChecks, 1);
    ASSERT_EQ(f.seen.rChecks, 2);
    ASSERT_EQ(f.seen.sites.size(), 3u);
    const auto& fs = f.seen.sites[0];
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(std::string(fs[0].text, size_t(fs[0].textLen)), "f");
    EXPECT_EQ(fs[0].marks, DVX_MARK_RESULT);
    EXPECT_EQ(fs[1].form, DVX_FORM_VARIABLE);
    EXPECT_EQ(fs[1].type, 'n');
    // The descriptor carries the very handle the declaration gave, so a check can compare symbols
    // by pointer.
    EXPECT_EQ(fs[1].symbol, x);
    const auto& forms = f.seen.sites[2];
    ASSERT_EQ(forms.size(), 8u);
    // One row per argument of the call in forms. The text is what the source says, so the literal
    // keeps its quotes and the expression its spaces.
    struct Want { char form; char type; const char* text; int32_t missLit; };
    const Want want[] = {
        {DVX_FORM_VARIABLE, 'n', "x", 0}, {DVX_FORM_VARIABLE, 'n', "z", 0},
        {DVX_FORM_LITERAL, 'c', "'lit'", 0}, {DVX_FORM_LITERAL, 'n', ".", 1},
        {DVX_FORM_ARRAY, 'n', "arr", 0}, {DVX_FORM_MATRIX, 'n', "mat", 0},
        {DVX_FORM_EXPR, 'n', "x * 2", 0},
    };
    for (size_t k = 0; k < 7; ++k) {
        // Descriptor 0 is the result, so argument k of the table is at k + 1.
        const DvxArgDesc& d = forms[k + 1];
        EXPECT_EQ(d.form, want[k].form) << k;
        EXPECT_EQ(d.type, want[k].type) << k;
        EXPECT_EQ(std::string(d.text, size_t(d.textLen)), want[k].text) << k;
        // Only the lone dot counts as a missing literal, although it has the form of a literal
        // like 'lit'.
        EXPECT_EQ(f.seen.missLit[2][k + 1], want[k].missLit) << k;
    }
    // The dimensions set before the compilation reach the checks: 3 for arr, the fifth argument,
    // and 4 for mat, the sixth.
    EXPECT_EQ(forms[5].count, 3);
    EXPECT_EQ(forms[6].count, 4);

    /* four threads, one slot each, many runs at once */
    DvxMethod* m = f.method("m");
    ASSERT_NE(m, nullptr);
    // The threads only count failures in an atomic, and the expectation is made once they have
    // been joined.
    std::atomic<int32_t> failures{0};
    std::vector<std::thread> threads;
    for (int32_t s = 0; s < 4; ++s) {
        threads.emplace_back([&, s] {
            // A thread works with one slot handle only; the method and the symbols are shared by
            // all four.
            DvxExec* e = f.api->slotHandle(f.c, s);
            double* xv = f.api->numAddress(x, e);
            // The value of x runs through s + 1, s + 2 and s + 3, so the input changes between
            // runs.
            for (int32_t i = 0; i < 2000; ++i) {
                *xv = s + 1 + (i % 3);
                if (f.api->run(e, m, DVX_BLOCK_MAIN) != QOV_OK) ++failures;
            }
            *xv = s + 1;
            // A last run with x back at s + 1 gives results that can be computed from the slot
            // number alone.
            if (f.api->run(e, m, DVX_BLOCK_MAIN) != QOV_OK) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int32_t s = 0; s < 4; ++s) {
        DvxExec* e = f.api->slotHandle(f.c, s);
        double xs = s + 1;
        // For slot 3, x is 4: _value_ is 16 + 0.5 + 1 = 17.5 and y is 40 + 3 = 43. Storage or a
        // slot number taken from another slot would change one of them.
        EXPECT_EQ(f.num("_value_", e), xs * xs + 0.5 + 1) << s;
        EXPECT_EQ(f.num("y", e), 10 * xs + s) << s;
        EXPECT_EQ(f.api->slotOf(e), s);
    }
    /* every slot has its own storage */
    EXPECT_NE(f.api->numAddress(x, f.api->slotHandle(f.c, 0)), f.api->numAddress(x, f.api->slotHandle(f.c, 1)));
    ASSERT_EQ(f.run("forms"), QOV_OK);
    // This ran on slot 0, where the thread left x at 1, so r adds no slot number and z is 10.
    EXPECT_EQ(f.num("z"), 10 * f.num("x"));
}

// Takes the build step by step (text, parse, allocate, generate) to show that the checks run
// within the parse and that what they attach survives until the code runs.
TEST(DorvexCompiler, CallSitesAreCheckedAtParseAndCodeKeepsWhatTheChecksGave) {
    Registered f(2);
    const char* text =
        "method m kind=pricing; v = 1; t = 'abc'; _value_ = f(v) + 1; call r(x, y, t); endmethod;";
    ASSERT_EQ(f.api->pushText(f.c, text, int64_t(std::strlen(text))), QOV_OK);
    ASSERT_EQ(f.api->parse(f.c), QOV_OK) << f.lastError();
    /* before anything else of the build, each site was checked once, with the variables the
    ** code's first uses make: v numeric, t a text of 3 */
    ASSERT_EQ(f.seen.fChecks, 1);
    ASSERT_EQ(f.seen.rChecks, 1);
    DvxSymbol* v = f.sym("v");
    DvxSymbol* t = f.sym("t");
    ASSERT_TRUE(v && t);
    // The variable v was never declared; its first assignment made it before the check of f saw
    // it.
    EXPECT_EQ(f.seen.sites[0][1].symbol, v);
    EXPECT_EQ(f.seen.sites[0][1].form, DVX_FORM_VARIABLE);
    // The third argument of r. It is a text because the assignment of 'abc' comes before the call.
    EXPECT_EQ(f.seen.sites[1][3].symbol, t);
    EXPECT_EQ(f.seen.sites[1][3].type, 'c');
    EXPECT_EQ(f.api->symbolType(t), 'c');
    /* a declaration after the parse takes over an implicit use of its name: x read from a
    ** data vector bound now */
    double row[1] = {3};
    // A row of 8 bytes with one element: x, bound at offset 0.
    DvxPdv* p = f.api->definePdv(f.c, 8, 1, "Row");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(f.api->bindNumeric(p, "x", 1, 0), QOV_OK);
    ASSERT_EQ(f.api->allocate(f.c), QOV_OK);
    ASSERT_EQ(f.api->generate(f.c, nullptr, 0, 0), QOV_OK) << f.lastError();
    EXPECT_EQ(f.seen.fChecks, 1);  /* code generation took the checked sites over */
    EXPECT_EQ(f.seen.rChecks, 1);
    for (int32_t s = 0; s < 2; ++s) {
        DvxExec* e = f.api->slotHandle(f.c, s);
        // Both slots are bound to the same row, so y differs between them only by the slot number
        // runR adds.
        ASSERT_EQ(f.api->setPdvRow(e, p, row), QOV_OK);
        ASSERT_EQ(f.run("m", DVX_BLOCK_MAIN, e), QOV_OK);
        // With v = 1 the call gives 1 + 0.5, and the statement adds 1.
        EXPECT_EQ(f.num("_value_", e), 1 + 0.5 + 1) << s;  /* the site data the check attached */
        // The value 30 comes from x = 3 in the row, so the x used before its binding reads the
        // row.
        EXPECT_EQ(f.num("y", e), 30 + s) << s;
        EXPECT_EQ(f.text("t", e), "abc");
    }
}

TEST(DorvexCompiler, ATextDeclaredAfterTheParseTakesOverTheNamesUsedBeforeIt) {
    /* w is read (so implicit) at parse; declared a text afterwards, it gives u, first
    ** assigned from it, its type and length, as when both come before the parse */
    Fixture f(1);
    const char* text = "method m; u = w; n = length(w || 'xy'); endmethod;";
    ASSERT_EQ(f.api->pushText(f.c, text, int64_t(std::strlen(text))), QOV_OK);
    ASSERT_EQ(f.api->parse(f.c), QOV_OK) << f.lastError();
    DvxSymbol* w = f.api->declareSymbol(f.c, "w", 1, 'c', 'v');
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(f.api->setCharLength(w, 5), QOV_OK);
    ASSERT_EQ(f.api->allocate(f.c), QOV_OK);
    ASSERT_EQ(f.api->generate(f.c, nullptr, 0, 0), QOV_OK) << f.lastError();
    // The text is put straight into w's storage on slot 0 before the run, since no statement
    // assigns w.
    ASSERT_EQ(f.api->assignText(f.api->charValue(w, f.e0), "hello", 5), QOV_OK);
    ASSERT_EQ(f.run("m"), QOV_OK);
    // The whole word comes through only if u is a text of at least 5 characters, which it can have
    // only from w.
    EXPECT_EQ(f.text("u"), "hello");
    // The five characters of w and the two of 'xy'.
    EXPECT_EQ(f.num("n"), 7);
}

TEST(DorvexCompiler, ARefusedCallFailsTheParseNamingTheCall) {
    Registered f(1);
    const char* text = "method m; a = 1; v = f(1, 2); endmethod;";
    ASSERT_EQ(f.api->pushText(f.c, text, int64_t(std::strlen(text))), QOV_OK);
    EXPECT_EQ(f.api->parse(f.c), DVX_S_REFUSED);
    EXPECT_EQ(f.seen.fChecks, 1);
    // The column is that of the call, not of the statement: "method m; a = 1; " takes 17
    // characters and "v = " four more, so f stands at 22. The name is shown as registered, the
    // call as written.
    EXPECT_EQ(f.lastError(), "1:22 The function F refused the call f(1, 2).");
    EXPECT_EQ(dvxt::lastLine(f.api->compileJournal(f.c)), "ERROR: Line 1, column 22: The function F refused the call f(1, 2).");
}

// Uses a new fixture for each failing compilation, so that no error depends on an earlier one. A
// check that says no gives DVX_S_REFUSED, a call that doesn't fit its shapes DVX_S_SEMANTIC.
TEST(DorvexCompiler, RefusedChecksAndShapeMismatchesFailTheCompile) {
    Registered f(1);
    EXPECT_EQ(f.compile("method m; v = f(1, 2); endmethod;"), DVX_S_REFUSED);
    Registered g(1);
    DvxArgShape num{};
    // One numeric shape without varargs: exactly one numeric argument. No check is given, so only
    // the shape can refuse the call.
    num.kind = DVX_SHAPE_NUMERIC;
    FunctionDesc d{};
    d.run = runF;
    d.name = "NUMONE";
    d.fnClass = DVX_CLASS_NUMERIC;
    d.shapeCount = 1;
    d.shapes = &num;
    ASSERT_EQ(g.api->registerFunction(g.c, &d), QOV_OK);
    // The count is right, the type is not.
    EXPECT_EQ(g.compile("method m; v = numone('a'); endmethod;"), DVX_S_SEMANTIC);
    Registered h(1);
    h.api->registerFunction(h.c, &d);
    // The types are right, but there is one argument more than there are shapes.
    EXPECT_EQ(h.compile("method m; v = numone(1, 2); endmethod;"), DVX_S_SEMANTIC);
    Registered i(1);
    EXPECT_EQ(i.compile("method m; v = r(1); endmethod;"), DVX_S_SEMANTIC);  /* a routine has no value */
    FunctionDesc bad{};
    bad.name = "NORUN";
    bad.fnClass = DVX_CLASS_NUMERIC;
    // Refused for the missing run function alone, as name and class are filled in.
    EXPECT_EQ(i.api->registerFunction(i.c, &bad), QOV_S_BADARG);
    bad.run = runF;
    bad.fnClass = 7;
    // Now that run is set, only the class is left to refuse.
    EXPECT_EQ(i.api->registerFunction(i.c, &bad), QOV_S_BADARG);
}

/* nest(): runs method "inner" on the same slot and answers its v. */
struct NestCtx {
    // Both members are filled in after the compilation, since the method and the symbol don't
    // exist before it; the function keeps only the address of this record.
    DvxMethod* inner = nullptr;
    DvxSymbol* v = nullptr;
};
int32_t runNest(DvxCall* call) {
    auto* n = static_cast<NestCtx*>(call->context);
    // The inner method runs on the caller's own slot, so it sees and changes the variables of the
    // outer one.
    if (gApi->run(call->exec, n->inner, DVX_BLOCK_MAIN) != QOV_OK) return 1;
    *gApi->argNum(call, 0) = *gApi->numAddress(n->v, call->exec) * 2;
    return 0;
}

// In outer, v is 10; nest runs inner, which makes v 11 and t 7, and answers 22. So w is 22 + 5 and
// b is 7.
TEST(DorvexCompiler, MethodRunsNestedInsideANativeFunctionOnTheSameSlot) {
    Fixture f(2);
    gApi = f.api;
    NestCtx n;
    FunctionDesc d{};
    d.run = runNest;
    d.name = "NEST";
    d.fnClass = DVX_CLASS_NUMERIC;
    d.flags = DVX_FN_SELFCHECK;
    d.context = &n;
    ASSERT_EQ(f.api->registerFunction(f.c, &d), QOV_OK);
    ASSERT_EQ(f.compile("method inner; v = v + 1; t = 1 + 2 * 3; endmethod;\n"
                        "method outer; v = 10; a = 5; w = nest() + a; b = t; endmethod;"),
              QOV_OK)
        << f.lastError();
    n.inner = f.method("inner");
    n.v = f.sym("v");
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    ASSERT_EQ(f.run("outer", DVX_BLOCK_MAIN, e1), QOV_OK);
    EXPECT_EQ(f.num("w", e1), 22 + 5);
    // The t assigned by the nested run is read by the next statement of outer, so it was not held
    // back in a register or a copy.
    EXPECT_EQ(f.num("b", e1), 7);
    EXPECT_EQ(f.num("a", e1), 5);   /* the outer frame survives the nested run */
    EXPECT_TRUE(std::isnan(f.num("v")));  /* slot 0 untouched */
}

TEST(DorvexCompiler, TraceMethodsSwitchPrintingPerSlot) {
    Fixture f(2);
    const char* text =
        "method _trace_on_;  call setop('PRINTALL'); endmethod;\n"
        "method _trace_off_; call setop('NOPRINTALL'); endmethod;\n"
        "method _p_on_;  call setop('PRINT');   endmethod;\n"
        "method work; total = 41 + 1; endmethod;";
    ASSERT_EQ(f.compile(text), QOV_OK) << f.lastError();
    // A method without a kind in its header answers kind 0.
    EXPECT_EQ(f.api->methodKind(f.method("_trace_on_")), 0);
    QOVJournal* j0 = f.api->slotJournal(f.e0);
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    QOVJournal* j1 = f.api->slotJournal(e1);
    ASSERT_EQ(f.run("work"), QOV_OK);
    // Nothing is journalled until an option is switched on.
    EXPECT_EQ(j0->lineCount(j0), 0);
    ASSERT_EQ(f.run("_trace_on_"), QOV_OK);
    DvxRunRec rec{};
    ASSERT_EQ(f.api->initRunRec(f.e0, &rec), QOV_OK);
    EXPECT_EQ(rec.print, 2);
    ASSERT_EQ(f.run("work"), QOV_OK);
    // The same method on slot 1 while slot 0 prints, so its empty journal below shows that the
    // option stayed on slot 0.
    ASSERT_EQ(f.run("work", DVX_BLOCK_MAIN, e1), QOV_OK);
    std::vector<std::wstring> lines;
    for (int64_t i = 0; i < j0->lineCount(j0); ++i) {
        int32_t level;
        const QOVChar* t;
        int64_t len;
        // The line comes as a pointer and a length and is copied at once into a string of its own.
        j0->lineAt(j0, i, &level, &t, &len);
        lines.emplace_back(t, size_t(len));
    }
    /* the end of the switching run, then the traced run: start, statement, end */
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(L"_trace_on_: main ends"), std::wstring::npos);
    EXPECT_NE(lines[1].find(L"work: main starts"), std::wstring::npos);
    EXPECT_NE(lines[2].find(L"total=42"), std::wstring::npos);
    EXPECT_NE(lines[3].find(L"work: main ends"), std::wstring::npos);
    EXPECT_EQ(j1->lineCount(j1), 0);  /* printing is per slot */
    ASSERT_EQ(f.run("_trace_off_"), QOV_OK);
    int64_t afterOff = j0->lineCount(j0);
    // Four lines from before and one more: the run starts while printing is on and ends after it
    // is off.
    EXPECT_EQ(afterOff, 5);            /* the start line of the switching run */
    ASSERT_EQ(f.run("work"), QOV_OK);
    EXPECT_EQ(j0->lineCount(j0), afterOff);
    ASSERT_EQ(f.run("_p_on_"), QOV_OK);
    ASSERT_EQ(f.run("work"), QOV_OK);
    // The run that switches PRINT on adds no line of its own, and the work run adds one instead of
    // the three that PRINTALL gives.
    EXPECT_EQ(j0->lineCount(j0), afterOff + 1);   /* PRINT: the statement only */
}

// Takes rows in the caller's own memory through binding, reading, writing in place, switching and
// unbinding, with different rows on the two slots.
TEST(DorvexCompiler, DataVectorsBindElementsAndRowsPerSlot) {
    Fixture f(2);
    /* a position row: numeric, character of 5 (with its strings vector), array of 3 */
    DvxPdv* row = f.api->definePdv(f.c, 8 + 8 + 32, 3, "PositionData");
    DvxPdv* strs = f.api->definePdv(f.c, 56, 1, "PositionDataStrings");
    // A vector without bytes or name can be defined, but no element fits into it.
    DvxPdv* empty = f.api->definePdv(f.c, 0, 0, nullptr);
    ASSERT_TRUE(row && strs && empty);
    EXPECT_EQ(f.api->bindNumeric(row, "Notional", 8, 0), QOV_OK);
    EXPECT_EQ(f.api->bindNumeric(row, "Rate", 4, 8), QOV_OK);
    EXPECT_EQ(f.api->bindArray(row, "Flows", 5, 3, 16), QOV_OK);
    // The name with .DIM is bound like any numeric, so the loop in the code takes its end from the
    // row itself.
    EXPECT_EQ(f.api->bindNumeric(row, "Flows.DIM", 9, 40), QOV_OK);
    EXPECT_EQ(f.api->bindCharacter(strs, "Ccy", 3, 5, 0), QOV_OK);
    /* bounds are checked */
    EXPECT_EQ(f.api->bindNumeric(row, "Past", 4, 44), QOV_S_BADARG);
    // Five elements from 16 would end at 56.
    EXPECT_EQ(f.api->bindArray(row, "Big", 3, 5, 16), QOV_S_BADARG);
    EXPECT_EQ(f.api->bindCharacter(strs, "C2", 2, 5, 8), QOV_S_BADARG);
    EXPECT_EQ(f.api->bindNumeric(empty, "E", 1, 0), QOV_S_BADARG);
    const char* text =
        "method p kind=pricing;\n"
        "  s = 0; do i = 1 to flows.dim; s = s + flows[i]; end;\n"
        "  value = notional * rate + s;\n"
        "  if ccy = 'EUR' then tag = 'euro'; else tag = 'other';\n"
        "  rate = rate * 2;\n"
        "endmethod;";
    ASSERT_EQ(f.compile(text), QOV_OK) << f.lastError();
    struct Row { double notional, rate, flows[3], dim; };
    // The bindings use byte offsets, so the struct must have exactly this layout for its members
    // to be the bound elements.
    static_assert(sizeof(Row) == 48);
    Row a{100, 0.05, {1, 2, 3}, 3};
    Row b{200, 0.10, {10, 20, 30}, 2};
    char ccyA[5] = {'E', 'U', 'R', ' ', ' '};
    char ccyB[5] = {'U', 'S', 'D', ' ', ' '};
    // The text header points at the characters, which have no terminator; the row of the strings
    // vector is this header.
    DvxText sa{5, 5, ccyA, {}};
    DvxText sb{5, 5, ccyB, {}};
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    // The rows go in the order the vectors were defined. The list has two entries, so the third
    // vector gets none.
    void* rowsA[2] = {&a, &sa};
    ASSERT_EQ(f.api->setDataVectors(f.e0, rowsA, 2), QOV_OK);
    // Slot 1 is bound one vector at a time, which must come to the same as the list used for slot
    // 0.
    ASSERT_EQ(f.api->setPdvRow(e1, row, &b), QOV_OK);
    ASSERT_EQ(f.api->setPdvRow(e1, strs, &sb), QOV_OK);
    ASSERT_EQ(f.run("p"), QOV_OK);
    ASSERT_EQ(f.run("p", DVX_BLOCK_MAIN, e1), QOV_OK);
    EXPECT_DOUBLE_EQ(f.num("value"), 100 * 0.05 + 6);
    // The row says two flows, so the 30 stored in the third is not summed: 20 + 10 + 20 is 50.
    // That equals the expectation, whose 30 is the sum of the first two.
    EXPECT_DOUBLE_EQ(f.num("value", e1), 200 * 0.10 + 30);
    EXPECT_EQ(f.text("tag"), "euro");
    EXPECT_EQ(f.text("tag", e1), "othe");   /* tag's length comes from its first value */
    EXPECT_DOUBLE_EQ(a.rate, 0.10);         /* the code writes into the row in place */
    EXPECT_EQ(f.api->numAddress(f.sym("Rate"), f.e0), &a.rate);
    // The caller's own header is answered, not a copy of it.
    EXPECT_EQ(f.api->charValue(f.sym("ccy"), e1), &sb);
    /* the addresses of several variables at once: each as numAddress gives it (row, slot storage,
    ** none for a text, an array or no symbol); a null list is refused */
    {
        DvxSymbol* syms[5] = {f.sym("Rate"), f.sym("value"), f.sym("tag"), f.sym("Flows"), nullptr};
        double* got[5] = {};
        ASSERT_EQ(f.api->numAddresses(syms, 5, e1, got), QOV_OK);
        EXPECT_EQ(got[0], &b.rate);
        EXPECT_EQ(got[1], f.api->numAddress(syms[1], e1));
        EXPECT_NE(got[1], nullptr);
        for (int k = 2; k < 5; ++k) EXPECT_EQ(got[k], nullptr) << k;
        EXPECT_EQ(f.api->numAddresses(nullptr, 1, e1, got), QOV_S_BADARG);
        EXPECT_EQ(f.api->numAddresses(syms, -1, e1, got), QOV_S_BADARG);
    }
    /* a row switch is seen by the next run without recompiling */
    Row c2{1, 1, {0, 0, 0}, 0};
    ASSERT_EQ(f.api->setPdvRow(f.e0, row, &c2), QOV_OK);
    ASSERT_EQ(f.run("p"), QOV_OK);
    // The count of the new row is 0, so the loop does not run and only 1 * 1 is left.
    EXPECT_DOUBLE_EQ(f.num("value"), 1);
    /* back to the slot's own row: elements start missing */
    ASSERT_EQ(f.api->setPdvRow(f.e0, row, nullptr), QOV_OK);
    // The 100 and the 1 went through bound rows only; the slot's own storage was never written.
    EXPECT_TRUE(std::isnan(f.num("Notional")));
}

/* Kept places answer what a look-up answers: row by row, slot by slot, and after the layout changes. */
TEST(DorvexCompiler, KeptPlacesGiveTheAddressesALookUpGives) {
    Fixture f(2);
    DvxPdv* row = f.api->definePdv(f.c, 16, 2, "StateData");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(f.api->bindNumeric(row, "Rate", 4, 0), QOV_OK);
    ASSERT_EQ(f.api->bindNumeric(row, "Time", 4, 8), QOV_OK);
    ASSERT_EQ(f.compile("method p kind=pricing; array a[2]; tag = 'x'; value = rate * time; endmethod;"), QOV_OK)
        << f.lastError();
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    // Declared after the compilation, so no code uses it and it may still become an alias further
    // down.
    DvxSymbol* later = f.api->declareSymbol(f.c, "Later", 5, 'n', 'v');
    ASSERT_NE(later, nullptr);
    constexpr int kN = 6;
    // Two elements of the row, one variable in slot storage, then a text, an array and a null,
    // which have no numeric address, and the late variable.
    DvxSymbol* syms[kN] = {f.sym("Rate"), f.sym("value"), f.sym("tag"), f.sym("a"), nullptr, later};
    // Zeroed places carry layout 0, a number freshLayout never gives, so the first call has to
    // make them.
    DvxPlace places[kN] = {};
    /* a kept list answers the same, twice over: once as made or kept, once read back as kept */
    DvxPlaceList list{};
    // numAddresses is the reference, as it keeps nothing. The places and the list live outside the
    // lambda and go from one call to the next, which is what puts them to the test.
    auto agree = [&](DvxExec* e, const char* when) {
        double* kept[kN] = {};
        double* looked[kN] = {};
        double* listed[2][kN] = {};
        ASSERT_EQ(f.api->numAddressesAt(syms, kN, e, places, kept), QOV_OK) << when;
        ASSERT_EQ(f.api->numAddresses(syms, kN, e, looked), QOV_OK) << when;
        // The same list serves both passes: the first may make it, the second finds it current.
        for (double** got : listed) ASSERT_EQ(f.api->numAddressesKept(syms, kN, e, &list, got), QOV_OK) << when;
        EXPECT_NE(list.layout, 0u) << when;
        for (int k = 0; k < kN; ++k) {
            EXPECT_EQ(kept[k], looked[k]) << when << ", variable " << k;
            EXPECT_EQ(listed[0][k], looked[k]) << when << ", listed variable " << k;
            EXPECT_EQ(listed[1][k], looked[k]) << when << ", listed again, variable " << k;
        }
    };
    double a[2] = {0.02, 1}, b[2] = {0.03, 2};
    ASSERT_EQ(f.api->setPdvRow(f.e0, row, a), QOV_OK);
    ASSERT_EQ(f.api->setPdvRow(e1, row, b), QOV_OK);
    agree(f.e0, "first look-up");
    agree(f.e0, "kept");
    // The places were made for slot 0 and serve slot 1 as well, because they name a segment and an
    // offset, not an address.
    agree(e1, "another slot");
    {
        double* got[kN] = {};
        ASSERT_EQ(f.api->numAddressesAt(syms, kN, e1, places, got), QOV_OK);
        // Slot 1's row, although the places were made while slot 0 had its own row bound.
        EXPECT_EQ(got[0], &b[0]);
        for (int k = 2; k < 5; ++k) EXPECT_EQ(got[k], nullptr) << k;
        EXPECT_NE(got[5], nullptr);
    }
    /* the row bound now, then the slot's own storage */
    double c[2] = {0.04, 3};
    ASSERT_EQ(f.api->setPdvRow(f.e0, row, c), QOV_OK);
    agree(f.e0, "another row");
    ASSERT_EQ(f.api->setPdvRow(f.e0, row, nullptr), QOV_OK);
    agree(f.e0, "own row");
    /* a variable made an alias after its place was kept answers for its target */
    ASSERT_EQ(f.api->aliasSymbol(later, f.sym("Time")), QOV_OK);
    ASSERT_EQ(f.api->setPdvRow(f.e0, row, a), QOV_OK);
    agree(f.e0, "alias");
    {
        double* got[kN] = {};
        ASSERT_EQ(f.api->numAddressesAt(syms, kN, f.e0, places, got), QOV_OK);
        // The second element of slot 0's row, which is where Time is bound.
        EXPECT_EQ(got[5], &a[1]);
    }
    /* another variable in a kept place's position, and variables placed by a later compilation */
    std::swap(syms[0], syms[1]);
    agree(f.e0, "swapped");
    ASSERT_EQ(f.compile("method q kind=pricing; extra = 1; value = extra + rate; endmethod;"), QOV_OK) << f.lastError();
    // The position that was null so far now holds a variable, placed by the second compilation.
    syms[4] = f.sym("extra");
    agree(f.e0, "later compilation");
    agree(e1, "later compilation, another slot");
    double* got[1] = {};
    EXPECT_EQ(f.api->numAddressesAt(nullptr, 1, f.e0, places, got), QOV_S_BADARG);
    EXPECT_EQ(f.api->numAddressesAt(syms, 1, f.e0, nullptr, got), QOV_S_BADARG);
    EXPECT_EQ(f.api->numAddressesAt(syms, -1, f.e0, places, got), QOV_S_BADARG);
    /* a shorter list over the same places is made anew, not read past its end */
    double* two[2] = {};
    // The list was last filled for six variables; the count recorded in it must drop to 2.
    ASSERT_EQ(f.api->numAddressesKept(syms, 2, f.e0, &list, two), QOV_OK);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(two[0], f.api->numAddress(syms[0], f.e0));
    EXPECT_EQ(f.api->numAddressesKept(nullptr, 1, f.e0, &list, got), QOV_S_BADARG);
    EXPECT_EQ(f.api->numAddressesKept(syms, 1, f.e0, nullptr, got), QOV_S_BADARG);
    // One more than a list can hold is refused.
    EXPECT_EQ(f.api->numAddressesKept(syms, DVX_PLACE_LIST + 1, f.e0, &list, got), QOV_S_BADARG);
    /* a list of the slots' own variables keeps its addresses, slot by slot, until the layout changes */
    DvxSymbol* own[2] = {f.sym("value"), f.sym("extra")};
    DvxPlaceList ownList{};
    auto ownAgree = [&](DvxExec* e, const char* when) {
        double* at[2] = {};
        ASSERT_EQ(f.api->numAddressesKept(own, 2, e, &ownList, at), QOV_OK) << when;
        for (int k = 0; k < 2; ++k) EXPECT_EQ(at[k], f.api->numAddress(own[k], e)) << when << ", variable " << k;
    };
    // Each slot is asked twice in a row and the first one again at the end, so an address kept for
    // one slot and given for the other would show.
    for (DvxExec* e : {f.e0, f.e0, e1, e1, f.e0}) ownAgree(e, "own storage");
    ASSERT_EQ(f.compile("method r kind=pricing; third = 3; endmethod;"), QOV_OK) << f.lastError();
    // The list changes together with the layout: the second position now asks for the variable
    // just placed.
    own[1] = f.sym("third");
    ownAgree(e1, "after a compilation");
    ownAgree(f.e0, "after a compilation, another slot");
}

/* A slot's table and the places made under its layout give what a look-up gives, row by row and slot by slot. */
TEST(DorvexCompiler, SlotTableAndKeptPlacesGiveTheAddresses) {
    Fixture f(2);
    DvxPdv* row = f.api->definePdv(f.c, 8, 1, "StateData");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(f.api->bindNumeric(row, "Rate", 4, 0), QOV_OK);
    ASSERT_EQ(f.compile("method p kind=pricing; value = rate * 2; endmethod;"), QOV_OK) << f.lastError();
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    // Set to 1 so that the zeros expected after the call with a null slot must have been written
    // by it.
    uint64_t layout = 1;
    uint32_t count = 1;
    EXPECT_EQ(f.api->slotTable(nullptr, &layout, &count), nullptr);
    EXPECT_EQ(layout, 0u);
    EXPECT_EQ(count, 0u);
    constexpr int kN = 3;
    DvxSymbol* syms[kN] = {f.sym("Rate"), f.sym("value"), nullptr};
    DvxPlace places[kN] = {};
    double* got[kN] = {};
    // The places are made once, on slot 0, and used below for both slots and all three rows
    // without being made again.
    ASSERT_EQ(f.api->numAddressesAt(syms, kN, f.e0, places, got), QOV_OK);
    double a = 0.01, b = 0.02;
    // Two rows and then null, which gives back the slot's own storage.
    for (double* bound : {&a, &b, static_cast<double*>(nullptr)})
        for (DvxExec* e : {f.e0, e1}) {
            ASSERT_EQ(f.api->setPdvRow(e, row, bound), QOV_OK);
            char* const* table = f.api->slotTable(e, &layout, &count);
            ASSERT_NE(table, nullptr);
            for (int k = 0; k < kN; ++k) {
                // Binding a row changes what a table entry points to but not the layout, so the
                // places stay current throughout.
                ASSERT_EQ(places[k].layout, layout) << k;
                // Shows how a caller computes an address by itself: the table entry of the segment
                // plus the offset. The segment of all ones marks a variable without a numeric
                // address, here the null symbol.
                double* at = places[k].segment == 0xFFFFFFFFu || places[k].segment >= count
                                 ? nullptr
                                 : reinterpret_cast<double*>(table[places[k].segment] + places[k].offset);
                EXPECT_EQ(at, syms[k] != nullptr ? f.api->numAddress(syms[k], e) : nullptr) << k;
            }
            if (bound != nullptr) {
                // Rate is at offset 0 of its row, so its address is that of the row.
                EXPECT_EQ(reinterpret_cast<double*>(table[places[0].segment] + places[0].offset), bound);
            }
        }
    /* a later compilation changes the layout the table answers for */
    ASSERT_EQ(f.compile("method q kind=pricing; other = 1; endmethod;"), QOV_OK) << f.lastError();
    // Saved before the next call overwrites it; a place still carrying this number must be made
    // again.
    const uint64_t before = layout;
    f.api->slotTable(f.e0, &layout, &count);
    EXPECT_NE(layout, before);
}

/*
** The layout word reads the layout the slot's tables are given under, and
** moves whenever a table may move: data vectors defined until the tables
** outgrow their room, a later compilation. A table given under the word's
** value is the one slotTable gives while the word keeps it.
*/
TEST(DorvexCompiler, TheLayoutWordMovesWhenATableMay) {
    Fixture f(2);
    EXPECT_EQ(f.api->layoutWord(nullptr), nullptr);
    ASSERT_EQ(f.compile("method p kind=pricing; value = 2; endmethod;"), QOV_OK) << f.lastError();
    const uint64_t* word = f.api->layoutWord(f.c);
    ASSERT_NE(word, nullptr);
    // An atomic read without ordering, the way a caller polls the word before using a table it
    // kept.
    auto read = [&] { return __atomic_load_n(word, __ATOMIC_RELAXED); };
    uint64_t layout = 0;
    uint32_t count = 0;
    char* const* kept = f.api->slotTable(f.e0, &layout, &count);
    ASSERT_NE(kept, nullptr);
    uint64_t keptLayout = layout;
    EXPECT_EQ(read(), layout);
    int32_t moves = 0;
    // Each vector needs a segment of its own, so 24 of them are meant to outgrow the room of the
    // first table.
    for (int32_t k = 0; k < 24; ++k) {
        const std::string name = "ROW" + std::to_string(k);
        DvxPdv* row = f.api->definePdv(f.c, 8, 1, name.c_str());
        ASSERT_NE(row, nullptr) << name;
        ASSERT_EQ(f.api->setPdvRow(f.e0, row, nullptr), QOV_OK) << name;
        char* const* table = f.api->slotTable(f.e0, &layout, &count);
        ASSERT_NE(table, nullptr) << name;
        EXPECT_EQ(read(), layout) << name;
        EXPECT_GE(count, uint32_t(k + 1)) << name;
        // A table at a new address must come with a new layout. Otherwise a caller comparing only
        // the word would go on using the old address.
        if (table != kept) {
            ++moves;
            EXPECT_NE(layout, keptLayout) << name;
        }
        kept = table;
        keptLayout = layout;
    }
    // If no table had moved, the test inside the loop would not have been made at all.
    EXPECT_GT(moves, 0);
    ASSERT_EQ(f.compile("method q kind=pricing; other = 1; endmethod;"), QOV_OK) << f.lastError();
    EXPECT_NE(read(), keptLayout);
    f.api->slotTable(f.e0, &layout, &count);
    EXPECT_EQ(read(), layout);
    /* another compiler object never reads as this one did */
    Fixture g(1);
    // The numbers come from one counter for the process, so a table kept from one object can't
    // pass for another's.
    EXPECT_NE(__atomic_load_n(g.api->layoutWord(g.c), __ATOMIC_RELAXED), read());
}

/* A slot's rows bound in PDV order, on a slot not yet prepared; a null row gives back the slot's own storage. */
TEST(DorvexCompiler, DataVectorsOfASlotAreBoundInPdvOrder) {
    Fixture f(2);
    DvxPdv* first = f.api->definePdv(f.c, 8, 1, "First");
    DvxPdv* second = f.api->definePdv(f.c, 8, 1, "Second");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(f.api->bindNumeric(first, "Rate", 4, 0), QOV_OK);
    ASSERT_EQ(f.api->bindNumeric(second, "Time", 4, 0), QOV_OK);
    ASSERT_EQ(f.compile("method p kind=pricing; value = rate * time; endmethod;"), QOV_OK) << f.lastError();
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    double rate = 0.5, time = 4, unused = 3;
    void* rows[3] = {&rate, &time, &unused};   /* a word past the PDVs is not used */
    ASSERT_EQ(f.api->setDataVectors(e1, rows, 3), QOV_OK);
    EXPECT_EQ(f.api->numAddress(f.sym("Rate"), e1), &rate);
    EXPECT_EQ(f.api->numAddress(f.sym("Time"), e1), &time);
    // The same vectors on slot 0 were not touched by binding slot 1.
    EXPECT_NE(f.api->numAddress(f.sym("Rate"), f.e0), &rate);
    ASSERT_EQ(f.run("p", DVX_BLOCK_MAIN, e1), QOV_OK);
    EXPECT_DOUBLE_EQ(f.num("value", e1), 2);
    /* the first row only: back to the slot's own storage, the second stays bound */
    void* reset[1] = {nullptr};
    ASSERT_EQ(f.api->setDataVectors(e1, reset, 1), QOV_OK);
    double* own = f.api->numAddress(f.sym("Rate"), e1);
    EXPECT_NE(own, nullptr);
    EXPECT_NE(own, &rate);
    EXPECT_EQ(f.api->numAddress(f.sym("Time"), e1), &time);
    ASSERT_EQ(f.api->setPdvRow(e1, first, &rate), QOV_OK);
    ASSERT_EQ(f.api->setPdvRow(e1, first, nullptr), QOV_OK);
    // Binding a row and taking it away gives back the same storage, not a new one.
    EXPECT_EQ(f.api->numAddress(f.sym("Rate"), e1), own);
    // A null list is fine as long as it is said to be empty; with a count of 1 it is refused.
    EXPECT_EQ(f.api->setDataVectors(e1, nullptr, 0), QOV_OK);
    EXPECT_EQ(f.api->setDataVectors(e1, nullptr, 1), QOV_S_BADARG);
    EXPECT_EQ(f.api->setDataVectors(e1, rows, -1), QOV_S_BADARG);
}

/* A PDV defined after a compilation has its segment past the chunk the compilation placed: rows
** bound on a prepared slot reach each PDV and leave the chunk's storage in place. */
TEST(DorvexCompiler, DataVectorsReachAPdvDefinedAfterACompiledChunk) {
    Fixture f(2);
    DvxPdv* first = f.api->definePdv(f.c, 8, 1, "First");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(f.api->bindNumeric(first, "Rate", 4, 0), QOV_OK);
    ASSERT_EQ(f.compile("method p kind=pricing; value = rate * 2; endmethod;"), QOV_OK) << f.lastError();
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    double rate = 0.5;
    void* one[1] = {&rate};
    ASSERT_EQ(f.api->setDataVectors(e1, one, 1), QOV_OK); /* prepares the slot */
    // Kept to compare later: the address must outlast further vectors, compilations and bindings.
    double* value = f.api->numAddress(f.sym("Value"), e1);
    ASSERT_NE(value, nullptr);
    /* two more PDVs, one defined after another compilation placed a chunk */
    DvxPdv* second = f.api->definePdv(f.c, 8, 1, "Second");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(f.api->bindNumeric(second, "Time", 4, 0), QOV_OK);
    ASSERT_EQ(f.compile("method q kind=pricing; scaled = time * 3; endmethod;"), QOV_OK) << f.lastError();
    DvxPdv* third = f.api->definePdv(f.c, 16, 1, "Third");
    ASSERT_NE(third, nullptr);
    // Bound at offset 8, so Spot is the second number of its row and the first belongs to no
    // element.
    ASSERT_EQ(f.api->bindNumeric(third, "Spot", 4, 8), QOV_OK);
    ASSERT_EQ(f.compile("method r kind=pricing; total = value + scaled + spot; endmethod;"), QOV_OK) << f.lastError();
    double time = 4;
    double spotRow[2] = {-1, 10};
    // The first row is the one already bound; it is listed because the list starts at the first
    // vector.
    void* rows[3] = {&rate, &time, spotRow};
    ASSERT_EQ(f.api->setDataVectors(e1, rows, 3), QOV_OK);
    EXPECT_EQ(f.api->numAddress(f.sym("Rate"), e1), &rate);
    EXPECT_EQ(f.api->numAddress(f.sym("Time"), e1), &time);
    EXPECT_EQ(f.api->numAddress(f.sym("Spot"), e1), &spotRow[1]);
    EXPECT_EQ(f.api->numAddress(f.sym("Value"), e1), value) << "the chunk keeps the slot's own storage";
    ASSERT_EQ(f.run("p", DVX_BLOCK_MAIN, e1), QOV_OK);
    ASSERT_EQ(f.run("q", DVX_BLOCK_MAIN, e1), QOV_OK);
    ASSERT_EQ(f.run("r", DVX_BLOCK_MAIN, e1), QOV_OK);
    // The value is 0.5 * 2 = 1, scaled is 4 * 3 = 12 and spot is 10, which makes 23.
    EXPECT_DOUBLE_EQ(f.num("total", e1), 1 + 12 + 10);
    EXPECT_DOUBLE_EQ(spotRow[0], -1) << "nothing written into the row beside the bound place";
    /* the last row back to the slot's own storage, the others stay */
    void* reset[3] = {&rate, &time, nullptr};
    ASSERT_EQ(f.api->setDataVectors(e1, reset, 3), QOV_OK);
    EXPECT_NE(f.api->numAddress(f.sym("Spot"), e1), &spotRow[1]);
    EXPECT_EQ(f.api->numAddress(f.sym("Time"), e1), &time);
    EXPECT_EQ(f.api->numAddress(f.sym("Value"), e1), value);
}

/*
** A binding of some rows after a kept one: while the slot holds the kept
** binding only the changed rows move; after anything else bound a row,
** defined a PDV, changed the layout, or for another slot's record, the
** whole list is bound as setDataVectors binds it. Either way the record
** is then this binding, and the next call binds its changed rows only.
*/
TEST(DorvexCompiler, DataVectorsBoundFromAKeptBindingAreThoseOfAWholeBinding) {
    enum Between { NOTHING, PDV_ROW, WHOLE_LIST, NEW_PDV, LAYOUT, OTHER_SLOT };
    double a1 = 1, a2 = 2, b1 = 30, b2 = 40, c1 = 500, c2 = 600, x = 7, junk = -1;
    // Bit i of changed stands for rows[i]; whole says that the record no longer fits, so the mask
    // must be ignored.
    const struct {
        const char* name;
        Between between;
        void* rows[4];
        uint64_t changed;
        bool whole; /* every row bound, not only the changed ones */
    } cases[] = {
        {"one row changed", NOTHING, {&a1, &b2, &c1}, 0x2, false},
        {"two rows changed", NOTHING, {&a2, &b1, &c2}, 0x5, false},
        {"a changed row back to the slot's own", NOTHING, {&a1, nullptr, &c1}, 0x2, false},
        {"rows outside changed are taken as kept", NOTHING, {&a2, &b2, &c1}, 0x0, false},
        {"bits past the data vectors", NOTHING, {&a1, &b1, &c2, &junk}, ~uint64_t(0) << 2, false},
        {"a row bound by setPdvRow since", PDV_ROW, {&a1, &b2, &c1}, 0x2, true},
        {"a whole list bound since", WHOLE_LIST, {&a1, &b2, &c1}, 0x2, true},
        {"a data vector defined since", NEW_PDV, {&a2, &b1, &c1, &junk}, 0x8, true},
        {"the storage layout changed since", LAYOUT, {&a2, &b1, &c1}, 0x0, true},
        {"another slot's record", OTHER_SLOT, {&a2, &b2, &c1}, 0x0, true},
    };
    for (const auto& k : cases) {
        Fixture f(2, 0);
        DvxPdv* pdv[3] = {f.api->definePdv(f.c, 8, 1, "A"), f.api->definePdv(f.c, 8, 1, "B"),
                          f.api->definePdv(f.c, 8, 1, "C")};
        ASSERT_TRUE(pdv[0] && pdv[1] && pdv[2]);
        const char* names[3] = {"Ra", "Rb", "Rc"};
        for (int i = 0; i < 3; ++i) ASSERT_EQ(f.api->bindNumeric(pdv[i], names[i], 2, 0), QOV_OK);
        ASSERT_EQ(f.compile("method p kind=pricing; value = ra + rb + rc; endmethod;"), QOV_OK) << f.lastError();
        DvxExec* e1 = f.api->slotHandle(f.c, 1);
        void* none[3] = {nullptr, nullptr, nullptr};
        // Binds nothing but null rows, so the addresses read next are those of the slot's own
        // storage.
        ASSERT_EQ(f.api->setDataVectors(e1, none, 3), QOV_OK);
        double* own[3];
        for (int i = 0; i < 3; ++i) {
            own[i] = f.api->numAddress(f.sym(names[i]), e1);
            ASSERT_NE(own[i], nullptr);
            *own[i] = 0.125 * (i + 1);
        }
        // An empty record fits no slot, so the first call binds all three rows although its mask
        // is 0.
        DvxBinding kept{};
        void* first[3] = {&a1, &b1, &c1};
        ASSERT_EQ(f.api->setDataVectorsKept(e1, first, 3, 0, &kept), QOV_OK) << "nothing kept: every row bound";
        EXPECT_EQ(kept.slot, e1);
        EXPECT_EQ(f.api->numAddress(f.sym("Rc"), e1), &c1);
        DvxBinding other{};
        void* otherRows[3] = {&c2, &c2, &c2};
        switch (k.between) {
            case NOTHING: break;
            case PDV_ROW: ASSERT_EQ(f.api->setPdvRow(e1, pdv[0], &x), QOV_OK); break;
            case WHOLE_LIST: ASSERT_EQ(f.api->setDataVectors(e1, otherRows, 3), QOV_OK); break;
            case NEW_PDV: ASSERT_NE(f.api->definePdv(f.c, 8, 1, "D"), nullptr); break;
            case LAYOUT: /* a variable placed after code generation */
                // Asking for the address is what places the late variable, and a new place changes
                // the layout.
                ASSERT_NE(f.api->numAddress(f.api->declareSymbol(f.c, "Late", 4, 'n', 'v'), f.e0), nullptr);
                break;
            case OTHER_SLOT:
                ASSERT_EQ(f.api->setDataVectorsKept(f.e0, otherRows, 3, 0, &other), QOV_OK);
                // The record now describes slot 0 and is used for slot 1, so it must be seen as
                // foreign and the whole list bound.
                kept = other;
                break;
        }
        const int32_t n = k.rows[3] != nullptr ? 4 : 3;
        ASSERT_EQ(f.api->setDataVectorsKept(e1, k.rows, n, k.changed, &kept), QOV_OK) << k.name;
        double* want[3];
        for (int i = 0; i < 3; ++i) {
            // The row expected is the one just given if all were bound or its bit is set, else the
            // one from the first binding; null stands for the slot's own storage.
            void* row = k.whole || (k.changed >> i & 1) != 0 ? k.rows[i] : first[i];
            want[i] = row != nullptr ? static_cast<double*>(row) : own[i];
            EXPECT_EQ(f.api->numAddress(f.sym(names[i]), e1), want[i]) << k.name << ": " << names[i];
        }
        ASSERT_EQ(f.run("p", DVX_BLOCK_MAIN, e1), QOV_OK) << k.name;
        // In the case with B back on its own storage this is 1 + 0.25 + 500 = 501.25, a sum
        // without rounding, so plain equality will do.
        EXPECT_EQ(f.num("value", e1), *want[0] + *want[1] + *want[2]) << k.name;
        /* the record is this binding: the next call moves its changed row only */
        EXPECT_EQ(kept.slot, e1) << k.name;
        // The rows not named by the mask are junk on purpose: binding one of them would show in
        // the two comparisons after it.
        void* next[4] = {&x, &junk, &junk, &junk};
        ASSERT_EQ(f.api->setDataVectorsKept(e1, next, n, 0x1, &kept), QOV_OK) << k.name;
        EXPECT_EQ(f.api->numAddress(f.sym("Ra"), e1), &x) << k.name;
        EXPECT_EQ(f.api->numAddress(f.sym("Rb"), e1), want[1]) << k.name;
        EXPECT_EQ(f.api->numAddress(f.sym("Rc"), e1), want[2]) << k.name;
    }
    /* refused as setDataVectors refuses, and without a record */
    Fixture f(1, 0);
    ASSERT_NE(f.api->definePdv(f.c, 8, 1, "A"), nullptr);
    DvxBinding kept{};
    double a = 0;
    void* rows[1] = {&a};
    EXPECT_EQ(f.api->setDataVectorsKept(f.e0, rows, 1, 1, nullptr), QOV_S_BADARG);
    EXPECT_EQ(f.api->setDataVectorsKept(f.e0, nullptr, 1, 1, &kept), QOV_S_BADARG);
    EXPECT_EQ(f.api->setDataVectorsKept(f.e0, rows, -1, 1, &kept), QOV_S_BADARG);
    EXPECT_EQ(f.api->setDataVectorsKept(nullptr, rows, 1, 1, &kept), QOV_S_BADARG);
    EXPECT_EQ(f.api->setDataVectorsKept(f.e0, nullptr, 0, 0, &kept), QOV_OK);
    EXPECT_EQ(kept.slot, nullptr) << "a list binding nothing keeps nothing";
}

TEST(DorvexCompiler, StatementsAndSymbolsMayArriveLate) {
    Fixture f(2);
    const wchar_t* len = L"length CptyId $ 20;";
    // The length statement goes in ahead of the method that assigns the variable, so the text gets
    // 20 characters and not the 6 of its first value.
    ASSERT_EQ(f.api->submit(f.c, len, int64_t(wcslen(len))), QOV_OK);
    ASSERT_EQ(f.compile("method m; CptyId = 'C-0001'; n = sum(n, 1); endmethod;"), QOV_OK) << f.lastError();
    EXPECT_EQ(f.api->symbolType(f.sym("CptyId")), 'c');
    /* after code generation: a statement submitted is compiled into the same program */
    const wchar_t* dummy = L"_DUMMY_ = 0;";
    ASSERT_EQ(f.api->submit(f.c, dummy, int64_t(wcslen(dummy))), QOV_OK);
    /* a symbol declared after code generation has storage on every slot */
    DvxSymbol* late = f.api->declareSymbol(f.c, "LateVar", 7, 'n', 'v');
    ASSERT_NE(late, nullptr);
    // This look-up gives the variable its place, after code generation; its storage starts out
    // missing.
    double* l0 = f.api->numAddress(late, f.e0);
    ASSERT_NE(l0, nullptr);
    EXPECT_TRUE(std::isnan(*l0));
    // Statements outside a method belong to the initial program. This runs it, and slot 1 then
    // holds the value too.
    ASSERT_EQ(f.api->runInit(f.c, nullptr), QOV_OK);
    EXPECT_EQ(f.num("_DUMMY_", f.api->slotHandle(f.c, 1)), 0);
    /* methods submitted late run as well, and earlier addresses stay where they were */
    double* n0 = f.api->numAddress(f.sym("n"), f.e0);
    const wchar_t* more = L"method late; n = n + 100; LateVar = n; endmethod;";
    ASSERT_EQ(f.api->submit(f.c, more, int64_t(wcslen(more))), QOV_OK) << f.lastError();
    ASSERT_EQ(f.run("m"), QOV_OK);
    ASSERT_EQ(f.run("late"), QOV_OK);
    EXPECT_EQ(f.api->numAddress(f.sym("n"), f.e0), n0);
    // The variable n starts missing; sum passes over the missing value and gives 1, and the late
    // method adds 100.
    EXPECT_EQ(*n0, 101);
    EXPECT_EQ(*l0, 101);
    EXPECT_EQ(f.text("CptyId"), "C-0001");
    /* a late statement with an error is refused and leaves the program intact */
    const wchar_t* bad = L"q = 'a' * 2;";
    // The error concerns types, so the statement gets through the syntax and is refused
    // afterwards; nothing of it may stay behind.
    EXPECT_EQ(f.api->submit(f.c, bad, int64_t(wcslen(bad))), DVX_S_SEMANTIC);
    ASSERT_EQ(f.run("m"), QOV_OK);
    // The earlier method still counts on from 101.
    EXPECT_EQ(*n0, 102);
}

TEST(DorvexCompiler, WrappedBodiesCannotEndTheWrapperOrDefineMethods) {
    // The first body closes the wrapping method and opens another. The others hold definitions,
    // which are not allowed inside a method.
    const char* refused[] = {
        "x = 1; endmethod; method evil; x = 2;",
        "method other; endmethod;",
        "function f(x); return (x); endfunc;",
        "subroutine s(); endsub;",
        "beginblock main; x = 1; endblock;",
    };
    for (const char* body : refused) {
        Fixture f;
        // The body is wrapped into a method of the given name and kind. The push accepts any of
        // these texts; the parse is what refuses them.
        ASSERT_EQ(f.api->pushBody(f.c, "COL1", 4, 11, body, int64_t(std::strlen(body))), QOV_OK);
        EXPECT_EQ(f.api->parse(f.c), DVX_S_SYNTAX) << body;
        EXPECT_EQ(f.method("evil"), nullptr);
    }
    Fixture f;
    const char* body = "v = a * 2; if v > 3 then v = 3;";
    ASSERT_EQ(f.api->pushBody(f.c, "COL1", 4, 11, body, int64_t(std::strlen(body))), QOV_OK);
    // The body pushed before is all there is to compile.
    ASSERT_EQ(f.compile(""), QOV_OK) << f.lastError();
    DvxMethod* m = f.method("col1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(f.api->methodKind(m), 11);
    *f.api->numAddress(f.sym("a"), f.e0) = 5;
    ASSERT_EQ(f.run("COL1"), QOV_OK);
    // With a = 5 the product is 10, and the second statement cuts it to 3, so both statements of
    // the body ran.
    EXPECT_EQ(f.num("v"), 3);
}

TEST(DorvexCompiler, RepeatedFunctionTextIsToleratedUnlessSwitchedOff) {
    const char* fn = "function twice(x); return (x * 2); endfunc;\n";
    Fixture f;
    ASSERT_EQ(f.api->pushText(f.c, fn, int64_t(std::strlen(fn))), QOV_OK);
    // The same text a second time: the definition is taken once and the call finds it.
    ASSERT_EQ(f.api->pushText(f.c, fn, int64_t(std::strlen(fn))), QOV_OK);
    ASSERT_EQ(f.compile("method m; r = twice(4); endmethod;"), QOV_OK) << f.lastError();
    ASSERT_EQ(f.run("m"), QOV_OK);
    EXPECT_EQ(f.num("r"), 8);
    Fixture g;
    ASSERT_EQ(g.api->setMode(g.c, DVX_MODE_REPEATS, 0), QOV_OK);
    g.api->pushText(g.c, fn, int64_t(std::strlen(fn)));
    // The first copy was pushed, this compilation brings the second, and with repeats switched off
    // that is an error.
    EXPECT_EQ(g.compile(fn), DVX_S_SEMANTIC);
    Fixture h;  /* a different text under the same name is an error either way */
    h.api->pushText(h.c, fn, int64_t(std::strlen(fn)));
    EXPECT_EQ(h.compile("function twice(x); return (x * 3); endfunc;"), DVX_S_SEMANTIC);
}

/* A read-only array is read by subscript and DIM; every way of writing it fails the compile, naming it. */
TEST(DorvexCompiler, AReadOnlyArrayIsReadBySubscriptOnly) {
    // Besides a plain assignment this covers declaring the array again and passing it whole. The
    // function that only reads its parameter is refused as well, since an array may be passed only
    // if it may be written.
    const struct {
        const char* text;
        bool compiles;
    } cases[] = {
        {"method m; x = h[2, 1] + dim(h, 1) + dim(h); endmethod;", true},
        {"method m; h[1, 2] = 0; endmethod;", false},
        {"array h[2, 2]; method m; x = h[1, 1]; endmethod;", false},
        {"function f(v[*]); return (v[1]); endfunc; method m; x = f(h); endmethod;", false},
        {"subroutine g(v[*]); v[1] = 0; endsub; method m; call g(h); endmethod;", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        Fixture f;
        DvxSymbol* h = f.api->declareSymbol(f.c, "h", 1, 'n', 'a');
        ASSERT_EQ(f.api->setArrayDimensions(h, 2, 2), QOV_OK);
        ASSERT_EQ(f.api->setReadOnly(h), QOV_OK);
        if (!k.compiles) {
            EXPECT_NE(f.compile(k.text), QOV_OK);
            EXPECT_NE(f.lastError().find("h is read only"), std::string::npos) << f.lastError();
            continue;
        }
        ASSERT_EQ(f.compile(k.text), QOV_OK) << f.lastError();
        int64_t rows = 0, cols = 0;
        double* v = f.api->arrayValue(h, f.e0, &rows, &cols);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(rows * cols, 4);
        // Filled from outside, as the code itself may not write the array: 10, 20, 30, 40.
        for (int32_t i = 0; i < 4; ++i) v[i] = 10 * (i + 1);
        ASSERT_EQ(f.run("m"), QOV_OK);
        // Rows come one after the other, so h[2, 1] is the third element, 30. One dimension has 2
        // elements and the whole array 4, which makes 36.
        EXPECT_EQ(f.num("x"), 30 + 2 + 4);
    }
    Fixture f;
    DvxSymbol* scalar = f.api->declareSymbol(f.c, "s", 1, 'n', 'v');
    // A scalar is refused for its shape, before any question of order arises.
    EXPECT_EQ(f.api->setReadOnly(scalar), QOV_S_BADARG);
    DvxSymbol* late = f.api->declareSymbol(f.c, "late", 4, 'n', 'a');
    ASSERT_EQ(f.api->setArrayDimension(late, 2), QOV_OK);
    ASSERT_EQ(f.compile("method m; late[1] = 1; endmethod;"), QOV_OK);
    EXPECT_EQ(f.api->setReadOnly(late), DVX_S_ORDER) << "code already writes it";
}

TEST(DorvexCompiler, SymbolOperations) {
    Fixture f;
    DvxSymbol* v = f.api->declareSymbol(f.c, "_VALUE_", 7, 'n', 'v');
    DvxSymbol* av = f.api->declareSymbol(f.c, "_VALUE_.VALUE", 13, 'n', 'v');
    ASSERT_EQ(f.api->aliasSymbol(av, v), QOV_OK);
    // The first name already stands for this one, so the second alias would lead back to its
    // start.
    EXPECT_EQ(f.api->aliasSymbol(v, av), QOV_S_BADARG);  /* no cycles */
    EXPECT_EQ(f.api->declareSymbol(f.c, "_value_", 7, 'n', 'v'), v);  /* a repeated define gives the symbol */
    EXPECT_EQ(f.api->declareSymbol(f.c, "bad name", 8, 'n', 'v'), nullptr);
    EXPECT_EQ(f.api->declareSymbol(f.c, "x", 1, 'q', 'v'), nullptr);
    ASSERT_NE(f.api->declareConstant(f.c, "_MaxHorizon_", 12, 36), nullptr);
    // A name with a dot is one symbol; the code below writes it the same way and adds a subscript.
    DvxSymbol* lag = f.api->declareSymbol(f.c, "IR1.LAGS", 8, 'n', 'a');
    ASSERT_EQ(f.api->setArrayDimension(lag, 3), QOV_OK);
    // Elements 0 and 2 get names of their own, element 1 stays in the array's storage, so the
    // array is not contiguous.
    EXPECT_EQ(f.api->declareArrayElement(lag, "IR1_1", 5, 0), QOV_OK);
    EXPECT_EQ(f.api->declareArrayElement(lag, "IR1_3", 5, 2), QOV_OK);
    // Indexes start at 0, so 3 is already past an array of 3.
    EXPECT_EQ(f.api->declareArrayElement(lag, "IR1_9", 5, 3), QOV_S_BADARG);
    EXPECT_EQ(f.api->declareArrayElement(lag, nullptr, 0, -1), QOV_OK);
    DvxSymbol* st = f.api->declareSymbol(f.c, "_#rfa_10Y", 9, 'n', 'v');
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(f.api->setState(st, 0x04), QOV_OK);
    EXPECT_EQ(f.api->stateTest(st, 0x04), 1);
    EXPECT_EQ(f.api->stateTest(st, 0x01), 0);
    DvxLink link{&f, 'd', 'p', {}};
    EXPECT_EQ(f.api->setLink(st, &link), QOV_OK);
    DvxLink back{};
    EXPECT_EQ(f.api->getLink(st, &back), QOV_OK);
    EXPECT_EQ(back.owner, &f);
    EXPECT_EQ(back.subkind, 'p');
    // A symbol that was never given a link answers not found, not an empty link.
    EXPECT_EQ(f.api->getLink(v, &back), DVX_S_NOTFOUND);
    ASSERT_EQ(f.compile("method m; _value_.value = _maxhorizon_ + 1; ir1_1 = 5;\n"
                        "  s = ir1.lags[1] + _#rfa_10Y; ir1.lags[3] = 7; endmethod;"),
              QOV_OK)
        << f.lastError();
    *f.api->numAddress(st, f.e0) = 2;
    ASSERT_EQ(f.run("m"), QOV_OK);
    // The constant 36 plus 1, assigned under the aliased name.
    EXPECT_EQ(f.num("_VALUE_"), 37);      /* through the alias */
    // The named element gets 5 and is read back as lags[1]; the 2 put into the other variable
    // before the run makes 7.
    EXPECT_EQ(f.num("s"), 7);
    EXPECT_EQ(f.num("IR1_3"), 7);
    // The operation counts from 0 and the language from 1, so index 2 is the lags[3] just written.
    EXPECT_EQ(*f.api->arrayElement(lag, f.e0, 2), 7);
    EXPECT_EQ(f.api->arrayElement(lag, f.e0, 3), nullptr);
    EXPECT_EQ(f.api->fillArray(lag, f.e0, 1.5), QOV_OK);
    // The fill reaches the named elements at their own places, not just the array's storage.
    EXPECT_EQ(f.num("IR1_1"), 1.5);
    EXPECT_EQ(f.api->setCharLength(f.sym("s"), 4), QOV_S_BADARG);  /* numeric */
    int16_t n = 0;
    EXPECT_EQ(std::string(f.api->symbolName(lag, &n)), "IR1.LAGS");
    EXPECT_EQ(n, 8);
    /* a flagged variable is written back; an unflagged one refuses */
    double nine = 9;
    EXPECT_EQ(f.api->writeBack(st, f.e0, &nine), DVX_S_SEMANTIC);
    *f.api->symbolFlags(st) |= 0x01;
    EXPECT_EQ(f.api->writeBack(st, f.e0, &nine), QOV_OK);
    EXPECT_EQ(f.num("_#rfa_10Y"), 9);
}

/* An object class: a counter per slot with add and total methods. */
struct Counter { double sum; };
// Makes the instance for a slot; the matching destroy function deletes it, so the compiler object
// decides how long it lives.
void* counterCreate(void*, DvxExec*, DvxSymbol*) { return new Counter{0}; }
void counterDestroy(void*, void* inst) { delete static_cast<Counter*>(inst); }
int32_t counterAdd(DvxCall* call) {
    // The instance comes with the call and belongs to the slot the call runs on, so no locking is
    // needed here.
    static_cast<Counter*>(call->instance)->sum += *gApi->argNum(call, 1);
    return 0;
}
int32_t counterTotal(DvxCall* call) {
    *gApi->argNum(call, 0) = static_cast<Counter*>(call->instance)->sum;
    return 0;
}
// Accepts only the object named acc. The name comes with a length, and the comparison uses it.
int32_t counterCheck(DvxCall* call) {
    int32_t len = 0;
    const char* name = gApi->objectName(call, &len);
    return name != nullptr && std::string(name, size_t(len)) == "acc" ? 0 : 1;
}

TEST(DorvexCompiler, ObjectsWithDotMethodCalls) {
    Fixture f(2);
    gApi = f.api;
    DvxClass* k = f.api->registerClass(f.c, "Counter", counterCreate, counterDestroy, nullptr);
    ASSERT_NE(k, nullptr);
    FunctionDesc d{};
    d.check = counterCheck;
    d.run = counterAdd;
    d.name = "ADD";
    d.fnClass = DVX_CLASS_ROUTINE;
    d.flags = DVX_FN_SELFCHECK;
    ASSERT_EQ(f.api->registerMethod(k, &d), QOV_OK);
    // The record is filled again for the second method. The check and the flags stay, so TOTAL is
    // checked for the object's name as well.
    d.run = counterTotal;
    d.name = "TOTAL";
    d.fnClass = DVX_CLASS_NUMERIC;
    ASSERT_EQ(f.api->registerMethod(k, &d), QOV_OK);
    ASSERT_EQ(f.compile("declare Counter acc;\n"
                        "method m; acc.add(2); acc.add(x); t = acc.total(); endmethod;"),
              QOV_OK)
        << f.lastError();
    *f.api->numAddress(f.sym("x"), f.e0) = 3;
    ASSERT_EQ(f.run("m"), QOV_OK);
    ASSERT_EQ(f.run("m"), QOV_OK);
    // Each run adds 2 and then x = 3, and the instance lives on between runs: 5 after the first,
    // 10 after the second.
    EXPECT_EQ(f.num("t"), 10);
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    *f.api->numAddress(f.sym("x"), e1) = 1;
    ASSERT_EQ(f.run("m", DVX_BLOCK_MAIN, e1), QOV_OK);
    // Slot 1 starts from a counter of its own: 2 + 1.
    EXPECT_EQ(f.num("t", e1), 3);   /* one instance per slot */
    Fixture g;
    gApi = g.api;
    DvxClass* k2 = g.api->registerClass(g.c, "Counter", counterCreate, counterDestroy, nullptr);
    d.run = counterAdd;
    d.name = "ADD";
    g.api->registerMethod(k2, &d);
    // The class and the method are known here; the check refuses because the object is not called
    // acc.
    EXPECT_EQ(g.compile("declare Counter other; method m; other.add(1); endmethod;"), DVX_S_REFUSED);
    Fixture h;
    EXPECT_EQ(h.compile("declare Nothing acc; method m; endmethod;"), DVX_S_SEMANTIC);
}

TEST(DorvexCompiler, RandomDrawsDependOnSeedAndDrawKeyNotOnSlot) {
    Fixture f(3);
    ASSERT_EQ(f.compile("method m; call streaminit(7); a = rand('uniform'); b = rand('normal', 1, 2);\n"
                        "  c = rand('uniform'); endmethod;"),
              QOV_OK)
        << f.lastError();
    // Sets the draw key before the run, so the numbers depend on the key given here and not on
    // what the slot drew before.
    auto draws = [&](int32_t slot, uint64_t pos, uint64_t state) {
        DvxExec* e = f.api->slotHandle(f.c, slot);
        f.api->setDrawKey(e, pos, state);
        EXPECT_EQ(f.run("m", DVX_BLOCK_MAIN, e), QOV_OK);
        return std::vector<double>{f.num("a", e), f.num("b", e), f.num("c", e)};
    };
    std::vector<double> s0 = draws(0, 5, 9);
    std::vector<double> s2 = draws(2, 5, 9);
    EXPECT_EQ(s0, s2);                       /* same key on another slot: same numbers */
    EXPECT_NE(draws(1, 5, 10), s0);          /* another market state */
    EXPECT_NE(draws(1, 6, 9), s0);           /* another position */
    // Slot 1 has drawn under two other keys by now and still repeats the first numbers.
    EXPECT_EQ(draws(1, 5, 9), s0);
    EXPECT_NE(s0[0], s0[2]);                 /* successive draws differ */
    EXPECT_GT(s0[0], 0);
    EXPECT_LT(s0[0], 1);
    /* the language's RAND and STREAMINIT by name, as a native caller uses them */
    DvxLangEntry rand = nullptr, init = nullptr;
    void* hr = nullptr;
    ASSERT_EQ(f.api->langFunction(f.c, "RAND", 4, &hr, &rand), QOV_OK);
    ASSERT_EQ(f.api->langFunction(f.c, "streaminit", 10, &hr, &init), QOV_OK);
    // Another name of the same language is not offered here. The entry for RAND is fetched again
    // afterwards, so the one called below comes from a look-up that succeeded.
    EXPECT_EQ(f.api->langFunction(f.c, "RANNOR", 6, &hr, &rand), DVX_S_NOTFOUND);
    ASSERT_EQ(f.api->langFunction(f.c, "RAND", 4, &hr, &rand), QOV_OK);
    auto nativeDraws = [&](int32_t slot) {
        DvxExec* e = f.api->slotHandle(f.c, slot);
        f.api->setDrawKey(e, 1, 1);
        double seed = 12345, r = 0;
        // The seeding call leaves its stream in the call record; the draws below must be given
        // that stream.
        DvxLangCall ic{e, nullptr, 1, {{&seed, 0, 0, {}}}};
        EXPECT_EQ(init(&ic, &r), QOV_OK);
        char dist[] = "NORMAL";
        DvxText dt{6, 6, dist, {}};
        std::vector<double> out;
        for (int i = 0; i < 3; ++i) {
            DvxLangCall rc{e, ic.stream, 1, {{&dt, 0, 0, {}}}};
            EXPECT_EQ(rand(&rc, &r), QOV_OK);
            out.push_back(r);
        }
        return out;
    };
    // Slots with the same key and seed give the same three numbers, as they do from compiled code.
    EXPECT_EQ(nativeDraws(0), nativeDraws(1));
}

TEST(DorvexCompiler, MethodsAreListedNamedAndMarkedHidden) {
    Fixture f;
    ASSERT_EQ(f.compile("method a kind=model; endmethod; method B; endmethod;"), QOV_OK);
    DvxMethod* m = f.api->firstMethod(f.c);
    ASSERT_NE(m, nullptr);
    int32_t len = 0;
    EXPECT_EQ(std::string(f.api->methodName(m, &len)), "a");
    EXPECT_EQ(f.api->methodKind(m), 13);
    // Methods are listed in the order of their definition, and their names keep the case of the
    // source.
    DvxMethod* m2 = f.api->nextMethod(f.c, m);
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(std::string(f.api->methodName(m2, &len)), "B");
    EXPECT_EQ(f.api->nextMethod(f.c, m2), nullptr);
    EXPECT_EQ(f.api->methodHidden(m2), 0);
    EXPECT_EQ(f.api->setMethodHidden(m2, 1), QOV_OK);
    EXPECT_EQ(f.api->methodHidden(m2), 1);
    // Looking up takes any case, and a hidden method is still found by name.
    EXPECT_EQ(f.method("b"), m2);
    EXPECT_EQ(f.method("c"), nullptr);
}

/*
** A method says which variables its statements may assign once it is
** parsed: assignment and DO targets (in any branch), an array's named
** elements through the array, the plain arguments of a CALL, an alias's
** target; a method that runs another may assign anything. Names it only
** reads are not among them.
*/
TEST(DorvexCompiler, AMethodSaysWhichVariablesItsStatementsMayAssign) {
    Fixture f;
    /* ALIASED answers for TARGET */
    DvxSymbol* target = f.api->declareSymbol(f.c, "TARGET", 6, 'n', 'v');
    DvxSymbol* alias = f.api->declareSymbol(f.c, "ALIASED", 7, 'n', 'v');
    ASSERT_NE(target, nullptr);
    ASSERT_NE(alias, nullptr);
    ASSERT_EQ(f.api->aliasSymbol(alias, target), QOV_OK);
    ASSERT_EQ(f.compile("subroutine dbl(a, b); b = a * 2; endsub;\n"
                        "method post kind=postvar;\n"
                        "  plx = 2 * _value_ + 1;\n"
                        "  if pv > 0 then do; y = pv; end; else y2 = 0;\n"
                        "  do k = 1 to 2; end;\n"
                        "  array pair[2] p1 p2; pair[2] = pv;\n"
                        "  call dbl(pv, w);\n"
                        "  aliased = 1;\n"
                        "endmethod;\n"
                        "method other; runmethod post; endmethod;\n"
                        "method none; q = plx; endmethod;"),
              QOV_OK);
    ASSERT_NE(f.api->methodAssigns, nullptr);
    const struct {
        const char* method;
        const char* name;
        int32_t assigns;
    } kCases[] = {
        {"post", "PLX", 1},    {"post", "plx  ", 1},     {"post", "Y", 1},       {"post", "y2", 1},
        {"post", "K", 1},      {"post", "p2", 1},        {"post", "P1", 1},      {"post", "W", 1},
        {"post", "PV", 1},     {"post", "TARGET", 1},    {"post", "_VALUE_", 0}, {"post", "Q", 0},
        {"post", "pl", 0},     {"other", "ANYTHING", 1}, {"none", "Q", 1},       {"none", "PLX", 0},
        {"none", "TARGET", 0}, {"post", "   ", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.name);
        EXPECT_EQ(f.api->methodAssigns(f.method(c.method), c.name, int64_t(std::strlen(c.name))), c.assigns);
    }
    EXPECT_EQ(f.api->methodAssigns(nullptr, "PLX", 3), -1);
}

TEST(DorvexCompiler, ExtensionAnswersItsVersionAndRefusesBadCreation) {
    Fixture f;
    ASSERT_NE(f.ext, nullptr);
    int64_t major = 0, minor = 0, patch = 0;
    ASSERT_EQ(f.ext->GetVersion(f.ext, &major, &minor, &patch), QOV_OK);
    EXPECT_EQ(major * 10000 + minor * 100 + patch, 10001);
    DvxCreateParams p{};
    // An object needs at least one slot.
    p.slotCount = 0;
    EXPECT_EQ(f.api->create(f.ext, &p, nullptr), nullptr);
    p.slotCount = 2;
    EXPECT_EQ(f.api->create(f.ext, nullptr, nullptr), nullptr);
    DvxCompiler* c2 = f.api->create(f.ext, &p, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(f.api->slotCount(c2), 2);
    // Handles go from 0 to one below the slot count.
    EXPECT_EQ(f.api->slotHandle(c2, 2), nullptr);
    EXPECT_EQ(f.api->generate(c2, nullptr, 0, 0), DVX_S_ORDER);   /* nothing parsed yet */
    EXPECT_EQ(f.api->destroy(c2), QOV_OK);
}

TEST(DorvexCompiler, TheListingIsTheUsersAloneAndLeavesHiddenMethodsOut) {
    // The process number keeps test processes running at the same time out of each other's
    // directory.
    const std::string dir = "/tmp/dvx_listing_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/listing.txt", target = dir + "/target.txt", link = dir + "/link.txt";
    const char* text = "method shown; x = 1; endmethod; method secret; y = 2; endmethod;";
    {
        Fixture f(1);
        ASSERT_EQ(f.api->pushText(f.c, text, int64_t(std::strlen(text))), QOV_OK);
        ASSERT_EQ(f.api->parse(f.c), QOV_OK);
        // A method can be hidden once the parse has made it, and it must be before generate writes
        // the listing.
        ASSERT_EQ(f.api->setMethodHidden(f.method("secret"), 1), QOV_OK);
        ASSERT_EQ(f.api->allocate(f.c), QOV_OK);
        ASSERT_EQ(f.api->generate(f.c, file.c_str(), 1, 0), QOV_OK);
        struct stat sb{};
        ASSERT_EQ(stat(file.c_str(), &sb), 0);
        // Owner may read and write, nobody else has access.
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        FILE* in = std::fopen(file.c_str(), "r");
        ASSERT_NE(in, nullptr);
        std::string listing;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) listing.append(buf, n);
        std::fclose(in);
        EXPECT_NE(listing.find("shown"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("secret"), std::string::npos) << listing;
    }
    {
        /* a link where the listing goes fails the generation and leaves its target as it was */
        FILE* t = std::fopen(target.c_str(), "w");
        ASSERT_NE(t, nullptr);
        std::fputs("keep", t);
        std::fclose(t);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        Fixture f(1);
        ASSERT_EQ(f.api->pushText(f.c, text, int64_t(std::strlen(text))), QOV_OK);
        ASSERT_EQ(f.api->parse(f.c), QOV_OK);
        ASSERT_EQ(f.api->allocate(f.c), QOV_OK);
        // The listing is not written through the link, and the caller learns of it from the failed
        // generation.
        EXPECT_EQ(f.api->generate(f.c, link.c_str(), 1, 0), QOV_S_FAILED);
        struct stat sb{};
        ASSERT_EQ(stat(target.c_str(), &sb), 0);
        // Still the four bytes of "keep", so the target was neither truncated nor extended.
        EXPECT_EQ(sb.st_size, 4);
    }
    // The files go first, since rmdir removes only an empty directory; unlink takes away the link
    // itself, not what it points to.
    for (const std::string& p : {file, target, link}) unlink(p.c_str());
    rmdir(dir.c_str());
}

}  // namespace
