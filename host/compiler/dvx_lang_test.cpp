/*
** Tests of the method language: expressions with missing values,
** statements and control flow, arrays, texts, user functions, method
** blocks, and the errors of compile and run time.
*/
#include <cmath>

#include "dvx_testkit.h"

namespace {

using dvxt::bits;
using dvxt::Fixture;

// Bit pattern of the ordinary missing value, written as a single dot. The other missing values are
// NaNs of the same shape with a different tag: ._ sits one step of 0x10000000000 above it, .A one
// step below, .B two, and so on down to .Z.
constexpr uint64_t kStd = 0xFFFFFE0000000000ull;

// One script and the result it must leave in r. The pattern in missBits counts only when expected
// is NAN and the loop tests for that; numeric rows leave it 0.
struct NumCase {
    const char* body;      /* statements of method t; they set r */
    double      expected;  /* value, or NAN: compare bit patterns */
    uint64_t    missBits;  /* expected pattern when expected is NAN */
};

// Compiles the body as method t in a fresh fixture, runs it and returns r, so no variable carries
// over from one row to the next. On failure it returns 0 and describes the failure in err. As err
// is never cleared here, the caller must pass an empty string and check it, since 0 is also a
// valid result.
double runR(const char* body, std::string* err) {
    Fixture f;
    std::string text = std::string("method t;\n") + body + "\nendmethod;";
    QovStatus st = f.compile(text);
    if (st != QOV_OK) {
        *err = "compile " + f.lastError();
        return 0;
    }
    st = f.run("t");
    if (st != QOV_OK) {
        *err = "run status " + std::to_string(st);
        return 0;
    }
    return f.num("r");
}

TEST(DorvexLanguage, ArithmeticComparisonAndMissingValues) {
    // Several rows fix precedence. Powers group from the right, so 2 ** 3 ** 2 is 2 ** 9 = 512,
    // and unary minus binds looser, so -2 ** 2 is -4. NOT is looser than plus: (not 0) + (0 or 2)
    // * 10 + (not 1 + 1) is 1 + 10 + 0 = 11. Arithmetic on a tagged missing value keeps its tag,
    // while an impossible or overflowing result gives the plain one. Dates count days from 1
    // January 1960, so 21975 is 1 March 2020, and weekday numbers start with Sunday as 1.
    const NumCase cases[] = {
        {"r = 1 + 2 * 3;", 7, 0},
        {"r = 2 ** 3 ** 2;", 512, 0},
        {"r = -2 ** 2;", -4, 0},
        {"r = (1 + 2) * 3 - 4 / 2;", 7, 0},
        {"r = . + 1;", NAN, kStd},
        {"r = .A * 2;", NAN, 0xFFFFFD0000000000ull},
        {"r = 1 - .Z;", NAN, 0xFFFFFD0000000000ull - 25 * 0x10000000000ull},
        {"r = ._ / 3;", NAN, 0xFFFFFF0000000000ull},
        {"r = 1 / 0;", NAN, kStd},
        {"r = 10 ** 400;", NAN, kStd},
        {"r = log(-1);", NAN, kStd},
        {"r = sqrt(.B);", NAN, 0xFFFFFD0000000000ull - 0x10000000000ull},
        {"r = (. < -1e300);", 1, 0},
        {"r = (.A > .) + (._ < .);", 2, 0},
        {"r = (. = .);", 1, 0},
        {"r = (.A = .B);", 0, 0},
        {"r = 5 eq 5 and 6 ge 7;", 0, 0},
        {"r = 1 and .;", 0, 0},
        {"r = (not 0) + (0 or 2) * 10 + (not 1 + 1);", 11, 0},
        {"r = ^(3 > 2);", 0, 0},
        {"r = 3 in (1, 2, 3);", 1, 0},
        {"r = 4 not in (1, 2);", 1, 0},
        {"r = 3 ne 3 or 2 lt 1 or 4 le 4;", 1, 0},
        {"r = sum(1, ., 3);", 4, 0},
        {"r = mean(., .);", NAN, kStd},
        {"r = max(1, 5, 2) - min(4, .);", 1, 0},
        {"r = n(1, ., 2) * 10 + nmiss(., ., 1);", 22, 0},
        {"r = coalesce(., .C, 7);", 7, 0},
        {"r = missing(.D) + missing(0);", 1, 0},
        {"r = round(2.567, 0.01);", 2.57, 0},
        {"r = round(-2.5);", -3, 0},
        {"r = mod(7, 3) + int(-2.7) * 10;", -19, 0},
        {"r = abs(-3) + floor(2.5) + ceil(2.1) + sign(-4);", 7, 0},
        {"r = mdy(1, 1, 2020);", 21915, 0},
        {"r = mdy(2, 30, 2021);", NAN, kStd},
        {"r = year(21975) * 10000 + month(21975) * 100 + day(21975);", 20200301, 0},
        {"r = weekday(0) * 10 + weekday(2);", 61, 0},
        {"r = probnorm(0);", 0.5, 0},
        {"r = exp(1);", std::exp(1.0), 0},
        {"r = log10(1000) + log(exp(2));", 5, 0},
    };
    for (const NumCase& c : cases) {
        std::string err;
        double r = runR(c.body, &err);
        // Without this stop, a script that failed to compile would return 0 and pass in rows that
        // expect 0, such as "1 and .".
        ASSERT_EQ(err, "") << c.body;
        // A NaN is unequal even to itself, and the tag matters here, so missing values are
        // compared by bits. The tolerance for numbers grows with the expected value: for 20200301
        // it is about 0.02, still too small to hide a wrong day.
        if (std::isnan(c.expected))
            EXPECT_EQ(bits(r), c.missBits) << c.body << " gave " << std::hex << bits(r);
        else
            EXPECT_NEAR(r, c.expected, 1e-9 * (1 + std::fabs(c.expected))) << c.body;
    }
    std::string err;
    // The error text is not checked for these two calls, but the 0 returned on failure is far from
    // both expected values, so a failure still shows.
    EXPECT_NEAR(runR("r = probit(0.975);", &err), 1.959963984540054, 1e-9);
    EXPECT_NEAR(runR("r = probit(1e-10);", &err), -6.361340902404056, 1e-7);
}

TEST(DorvexLanguage, ControlFlow) {
    // A finished counting loop leaves its variable one step past the limit, hence i = 4 after 1 to
    // 3. CONTINUE at 3 and LEAVE above 5 give 1 + 2 + 4 + 5 = 12. LEAVE ends only the innermost
    // loop, so the nested case adds 1 in each of three outer passes. UNTIL is tested after the
    // body, which turns 9 into 11 where WHILE leaves 9. An array over x1 and x2 shares their
    // storage: setting a[2] to 5 makes x2 5 and r 51.
    const NumCase cases[] = {
        {"r = 0; do i = 1 to 10; r = r + i; end;", 55, 0},
        {"r = 0; do i = 10 to 1 by -2; r = r + i; end;", 30, 0},
        {"r = 0; do i = 1 to 0; r = r + 1; end;", 0, 0},
        {"r = 0; do i = 1 to 3; end; r = i;", 4, 0},
        {"r = 0; do i = 1 to 10; if i = 3 then continue; if i > 5 then leave; r = r + i; end;", 12, 0},
        {"r = 0; do while (r < 5); r = r + 2; end;", 6, 0},
        {"r = 9; do while (r < 5); r = r + 2; end;", 9, 0},
        {"r = 9; do until (r >= 5); r = r + 2; end;", 11, 0},
        {"r = 0; do i = 1 to 100 while (r < 10); r = r + i; end;", 10, 0},
        {"r = 0; do i = 1 to 100 until (r >= 10); r = r + i; end;", 10, 0},
        {"r = 0; do i = 1 to 3; do j = 1 to 3; if j = 2 then leave; r = r + 1; end; end;", 3, 0},
        {"x = 2; select (x); when (1) r = 10; when (2, 3) r = 20; otherwise r = 30; end;", 20, 0},
        {"x = 7; select (x); when (1) r = 10; otherwise r = 30; end;", 30, 0},
        {"select; when (1 > 2) r = 1; when (2 > 1) r = 2; otherwise r = 3; end;", 2, 0},
        {"if . then r = 1; else r = 2;", 2, 0},
        {"if 1 < 2 and 3 < 4 then do; r = 1; r = r + 1; end; else r = 9;", 2, 0},
        {"r = 1; if 0 then r = 5;", 1, 0},
        {"array a[3] (1, 2, 3); r = a[1] + a{2} * a(3);", 7, 0},
        {"array a[*] (4 5 6); r = 0; do i = 1 to 3; r = r * 10 + a[i]; end;", 456, 0},
        {"x1 = 1; x2 = 2; array a[2] x1 x2; a[2] = 5; r = x2 * 10 + a[1];", 51, 0},
        {"array b[4]; b[4] = 1; r = b[4] + missing(b[1]);", 2, 0},
        {"retain k 5; k = k + 1; r = k;", 6, 0},
        {"r = 1; return; r = 2;", 1, 0},
    };
    for (const NumCase& c : cases) {
        std::string err;
        double r = runR(c.body, &err);
        ASSERT_EQ(err, "") << c.body;
        // Only numeric results are checked here. A row expecting NAN would always fail, because
        // missBits is not read in this loop.
        EXPECT_DOUBLE_EQ(r, c.expected) << c.body;
    }
}

// Since trailing blanks are dropped from the result, a row that tests them must put something
// after them, as the strip row does with its bar.
struct TextCase {
    const char* body;      /* sets s */
    const char* expected;  /* s without trailing blanks */
};

TEST(DorvexLanguage, CharacterValues) {
    // Joining texts ignores the padding of a variable but keeps blanks written in a literal: u of
    // length 5 holding 'ab' joined to 'cd' gives "abcd", while 'hi ' || 'there' keeps its blank. A
    // value too long for its variable is cut. A substr that starts past the end gives an empty
    // text, catx trims its items and skips empty ones, and cats writes a missing number as a dot.
    const TextCase cases[] = {
        {"length s $ 10; s = 'abc';", "abc"},
        {"length s $ 3; s = 'abcdef';", "abc"},
        {"length s $ 10 u $ 5; u = 'ab'; s = u || 'cd';", "abcd"},
        {"length s $ 20; s = 'hi ' || 'there';", "hi there"},
        {"s = upcase('aBc1');", "ABC1"},
        {"s = lowcase('aBc1');", "abc1"},
        {"length s $ 8; s = substr('abcdef', 2, 3);", "bcd"},
        {"length s $ 8; s = substr('abcdef', 4);", "def"},
        {"length s $ 8; s = substr('abc', 9, 2);", ""},
        {"length s $ 20; s = catx('-', 'a', ' b ', '', 'c');", "a-b-c"},
        {"length s $ 20; s = cats(1.5, 'x', .);", "1.5x."},
        {"length s $ 20; s = strip('  pad  ') || '|';", "pad|"},
        {"length s $ 20; s = 'n=' || 42;", "n=42"},
        {"length s $ 8; x = 'it''s'; s = x;", "it's"},
        {"length s $ 1; if 'ab ' = 'ab' then s = 'y'; else s = 'n';", "y"},
        {"length s $ 1; if 'a' < 'b' and 'b' > 'a ' then s = 'y'; else s = 'n';", "y"},
        {"length s $ 1; w = 'B'; if w in ('A', 'B') then s = 'y'; else s = 'n';", "y"},
        {"length s $ 4; select (upcase('x')); when ('X') s = 'hit'; otherwise s = 'miss'; end;", "hit"},
        {"array t[2] $ 4 ('ab', 'cd'); length s $ 8; s = t[2] || t[1];", "cdab"},
    };
    for (const TextCase& c : cases) {
        Fixture f;
        std::string text = std::string("method t;\n") + c.body + "\nendmethod;";
        ASSERT_EQ(f.compile(text), QOV_OK) << c.body << " " << f.lastError();
        ASSERT_EQ(f.run("t"), QOV_OK) << c.body;
        EXPECT_EQ(f.text("s"), c.expected) << c.body;
    }
    // Functions that take text but return a number go through runR. Positions from index start at
    // 1 and 0 means not found, so 'll' in 'hello' gives 3 and the row 3 * 10 + 0 = 30. Text that
    // numval cannot read becomes the plain missing value.
    const NumCase nums[] = {
        {"r = length('abc  ');", 3, 0},
        {"r = length('');", 0, 0},
        {"r = index('hello', 'll') * 10 + index('hello', 'z');", 30, 0},
        {"r = numval(' 2.5e1 ');", 25, 0},
        {"r = numval('x1');", NAN, kStd},
        {"r = missing('   ') + missing('a');", 1, 0},
    };
    for (const NumCase& c : nums) {
        std::string err;
        double r = runR(c.body, &err);
        ASSERT_EQ(err, "") << c.body;
        if (std::isnan(c.expected)) EXPECT_EQ(bits(r), c.missBits) << c.body;
        else EXPECT_DOUBLE_EQ(r, c.expected) << c.body;
    }
}

/*
** A SELECT on a character variable whose WHEN values are all text literals
** compares the variable itself; the same SELECT on an expression of it
** compares a copy. Both pick the same branch: trailing blanks never count,
** case does, and a shorter or longer value matches only its own literal.
*/
TEST(DorvexLanguage, SelectOnACharacterVariablePicksTheBranchACopyWould) {
    // Each value must fit the five characters of v. The last two rows reach OTHERWISE because case
    // and leading blanks count.
    const struct {
        const char* value;
        double      branch;
    } cases[] = {{"EUR", 1}, {"EUR  ", 1}, {"EU", 2}, {"EURO", 2}, {"", 3}, {"eur", 4}, {" EUR", 4}};
    // Shared by both SELECT statements, so their branches cannot drift apart. OTHERWISE must stay:
    // it makes each SELECT assign b, and without it an unmatched second SELECT would keep the b of
    // the first and r2 would agree with r by accident.
    const char* whens = "when ('EUR') b = 1; when ('EU', 'EURO') b = 2; when ('') b = 3; otherwise b = 4; end;";
    for (const auto& c : cases) {
        Fixture f;
        // Joining an empty literal leaves the value as it is but makes the operand an expression,
        // which sends the second SELECT down the copying path.
        const std::string text = std::string("method t; length v $ 5; v = '") + c.value + "';\n" +
                                 "  select (v); " + whens + " r = b;\n" +
                                 "  select (v || ''); " + whens + " r2 = b;\nendmethod;";
        ASSERT_EQ(f.compile(text), QOV_OK) << f.lastError();
        ASSERT_EQ(f.run("t"), QOV_OK) << c.value;
        EXPECT_EQ(f.num("r"), c.branch) << "'" << c.value << "'";
        EXPECT_EQ(f.num("r2"), c.branch) << "'" << c.value << "'";
    }
}

TEST(DorvexLanguage, FunctionsSubroutinesAndMethodCalls) {
    Fixture f;
    // The statement order in t matters. The call to dbl sets y to 8 before local runs with a y of
    // its own, and y2 is read afterwards, so a leak from the function would show up as 2.
    const char* text =
        "function sq(x); return (x * x); endfunc;\n"
        "function fact(n); if n <= 1 then return (1); return (n * fact(n - 1)); endfunc;\n"
        "function greet(n $ 10) $ 20; return ('hi ' || n); endfunc;\n"
        "function local(x); y = x + 1; return (y * 2); endfunc;\n"
        "subroutine dbl(a, b); b = a * 2; a = 0; endsub;\n"
        "method inc; r = r + 1; endmethod;\n"
        "method t kind=pricing;\n"
        "  r = sq(3) + fact(5);\n"
        "  length g $ 20; g = greet('bob');\n"
        "  x = 4; call dbl(x, y);\n"
        "  z = local(1); y2 = y;\n"
        "  runmethod inc; runmethod inc main;\n"
        "endmethod;\n"
        "method b;\n"
        "  beginblock init; q = 1; endblock;\n"
        "  beginblock main; q = q + 1; endblock;\n"
        "  beginblock term; q = q * 10; endblock;\n"
        "endmethod;";
    ASSERT_EQ(f.compile(text), QOV_OK) << f.lastError();
    ASSERT_EQ(f.run("t"), QOV_OK);
    // 9 from sq(3), 120 from fact(5), and 1 from each run of inc. Methods share their variables,
    // so inc changes the r of t; naming the main block explicitly has the same effect as leaving
    // it out.
    EXPECT_EQ(f.num("r"), 9 + 120 + 2);
    EXPECT_EQ(f.text("g"), "hi bob");
    EXPECT_EQ(f.num("y2"), 8);
    EXPECT_EQ(f.num("x"), 0);     /* subroutine arguments are written back */
    EXPECT_EQ(f.num("z"), 4);
    EXPECT_EQ(f.num("y"), 8);     /* the function's y is its own */
    EXPECT_EQ(f.api->methodKind(f.method("t")), 3);
    // The blocks run in separate calls and q carries over between them: 1, then 2, then 3, then
    // 30. The order must stay as it is for the final value to show that each block ran the
    // expected number of times.
    ASSERT_EQ(f.run("b", DVX_BLOCK_INIT), QOV_OK);
    ASSERT_EQ(f.run("b", DVX_BLOCK_MAIN), QOV_OK);
    ASSERT_EQ(f.run("b", DVX_BLOCK_MAIN), QOV_OK);
    ASSERT_EQ(f.run("b", DVX_BLOCK_TERM), QOV_OK);
    ASSERT_EQ(f.run("b", DVX_BLOCK_AGE_INDEX), QOV_OK);  /* no such block: nothing runs */
    EXPECT_EQ(f.num("q"), 30);

    // Functions can also be called directly from the host, without a method. The name is passed
    // with its length.
    DvxFunction* fn = f.api->findFunction(f.c, "fact", 4);
    ASSERT_NE(fn, nullptr);
    double arg = 6, res = 0;
    EXPECT_EQ(f.api->runFunction(fn, f.e0, &arg, 1, &res), QOV_OK);
    EXPECT_EQ(res, 720);
    // fact has one parameter, so a count of two is refused.
    EXPECT_EQ(f.api->runFunction(fn, f.e0, &arg, 2, &res), QOV_S_BADARG);
    EXPECT_EQ(f.api->findFunction(f.c, "dbl", 3), nullptr);  /* a subroutine has no value */
}

TEST(DorvexLanguage, RetainedValuesPersistPerSlotBetweenRuns) {
    // Two slots are needed so that the second can show whether it has its own copy of the retained
    // variable.
    Fixture f(2);
    ASSERT_EQ(f.compile("retain n 0; method t; n = n + 1; endmethod;"), QOV_OK) << f.lastError();
    DvxExec* e1 = f.api->slotHandle(f.c, 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(f.run("t"), QOV_OK);
    // Three runs in the default slot and one here must give 3 and 1. A shared n would reach 4.
    ASSERT_EQ(f.run("t", DVX_BLOCK_MAIN, e1), QOV_OK);
    EXPECT_EQ(f.num("n"), 3);
    EXPECT_EQ(f.num("n", e1), 1);
}

// Lines and columns both count from 1.
struct ErrCase {
    const char* text;
    QovStatus   status;
    int32_t     line;
    int32_t     col;
};

TEST(DorvexLanguage, CompileErrorsCarryLineAndColumn) {
    // The position is that of the token at fault: in "  r = 1 +;" it is column 10, the semicolon
    // where an operand should stand. Unclosed constructs differ. A method, text or comment left
    // open is reported where it starts, but an open DO is reported at the endmethod that cuts it
    // short, column 33 in the last row. A duplicate method is reported at its second definition.
    const ErrCase cases[] = {
        {"method m;\n  r = 1 +;\nendmethod;", DVX_S_SYNTAX, 2, 10},
        {"method m;\n  r = 'a' + 1;\nendmethod;", DVX_S_SEMANTIC, 2, 11},
        {"method m; r = foo(1); endmethod;", DVX_S_SEMANTIC, 1, 15},
        {"method m; r = 1;", DVX_S_SYNTAX, 1, 1},
        {"method m;\nput r;\nendmethod;", DVX_S_SYNTAX, 2, 1},
        {"method m; file 'x'; endmethod;", DVX_S_SYNTAX, 1, 11},
        {"method m; endmethod; method m; endmethod;", DVX_S_SEMANTIC, 1, 22},
        {"method m; leave; endmethod;", DVX_S_SYNTAX, 1, 11},
        {"method m kind=bogus; endmethod;", DVX_S_SYNTAX, 1, 15},
        {"method m;\n r = 'unclosed;\nendmethod;", DVX_S_SYNTAX, 2, 6},
        {"method m; /* open comment", DVX_S_SYNTAX, 1, 11},
        {"method m; array a[2]; r = a; endmethod;", DVX_S_SEMANTIC, 1, 27},
        {"method m; x = 1; x = 'a'; endmethod;", DVX_S_SEMANTIC, 1, 22},
        {"method m; runmethod nowhere; endmethod;", DVX_S_SEMANTIC, 1, 11},
        {"method m; method n; endmethod;", DVX_S_SYNTAX, 1, 11},
        {"method m; function f(x); endfunc; endmethod;", DVX_S_SYNTAX, 1, 11},
        {"endmethod;", DVX_S_SYNTAX, 1, 1},
        {"method m; r = rand(x); endmethod;", DVX_S_SEMANTIC, 1, 20},
        {"method m; call setop('LOUD'); endmethod;", DVX_S_SEMANTIC, 1, 22},
        {"method m; r = 1 @ 2; endmethod;", DVX_S_SYNTAX, 1, 17},
        {"method m; do i = 1 to 3; r = 1; endmethod;", DVX_S_SYNTAX, 1, 33},
    };
    for (const ErrCase& c : cases) {
        Fixture f;
        EXPECT_EQ(f.compile(c.text), c.status) << c.text;
        int32_t line = 0, col = 0;
        char msg[256];
        // The message text serves only to explain a failed check, so its wording can change
        // without breaking the test.
        ASSERT_EQ(f.api->lastError(f.c, &line, &col, msg, sizeof msg), QOV_OK) << c.text;
        EXPECT_EQ(line, c.line) << c.text << ": " << msg;
        EXPECT_EQ(col, c.col) << c.text << ": " << msg;
        // A compile error must also be written out as at least one captured line, besides being
        // available through lastError.
        EXPECT_FALSE(f.k.captured.lines.empty()) << c.text;
    }
}

TEST(DorvexLanguage, RunErrorsStopTheRunWithAStatusAndAJournalLine) {
    // Array indexes start at 1, so 0 and 4 are both outside a[3], and a missing index is refused
    // too. The last two rows would never end by themselves: a loop with step 0 and a recursion
    // without a stop.
    const char* cases[] = {
        "array a[3]; i = 4; a[i] = 1;",
        "array a[3]; r = a[.];",
        "array a[3]; r = a[0];",
        "do i = 1 to 5 by 0; end;",
        "function f(n); return (f(n + 1)); endfunc; method u; r = f(1); endmethod;",
    };
    for (const char* body : cases) {
        Fixture f;
        // A function cannot be defined inside a method, so the recursion row brings its own method
        // u and is used unchanged, while the others are wrapped.
        std::string text = std::strstr(body, "function") ? std::string(body)
                                                         : std::string("method u; ") + body + " endmethod;";
        // Compiling must succeed even for a constant index such as a[0]; these errors belong to
        // the run.
        ASSERT_EQ(f.compile(text), QOV_OK) << body << " " << f.lastError();
        QovStatus st = f.run("u");
        // Either status is accepted for any row, so the test does not tie a particular error to a
        // particular code.
        EXPECT_TRUE(st == DVX_S_RUNTIME || st == DVX_S_NESTING) << body << " " << std::hex << st;
        QOVJournal* j = f.api->slotJournal(f.e0);
        ASSERT_NE(j, nullptr);
        EXPECT_GE(j->lineCount(j), 1) << body;
        /* the slot stays usable */
        EXPECT_EQ(f.run("u"), st) << body;
    }
}

}  // namespace
