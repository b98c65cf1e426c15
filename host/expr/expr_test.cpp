/*
** Tests of the expression engine: clauses over a small record set (numbers,
** texts, every kind of missing value), the generated upcase form with
** hostile values, errors with their columns, resolver use, and a fuzz of
** random clauses.
*/
#include "expr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace qovx;

namespace {

// Copies the bytes instead of converting the value, so that an exact NaN pattern can be made from
// an integer.
double bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

// All four constants are NaNs, so == cannot tell them apart or even match one with itself; only
// the pattern counts. Read as unsigned integers the patterns fall as the sort order rises: ._ has
// FF in its third byte, . has FE, .A has FD and .Z, 25 letters on, has E4.
const double kDot = bits(0xFFFFFE0000000000ull);   /* . */
const double kUnd = bits(0xFFFFFF0000000000ull);   /* ._ */
const double kA = bits(0xFFFFFD0000000000ull);     /* .A */
const double kZ = bits(0xFFFFE40000000000ull);     /* .Z */

/* Record: X numeric at 0, Y numeric at 8, NAME $12 at 16, CODE $4 at 28. */
constexpr int kRec = 32;
// One row in readable form. name may have at most 12 bytes and code at most 4, since records()
// copies them by strlen without a check.
struct Row {
    double x, y;
    const char* name;
    const char* code;
};
// The position of a row here is the index that the expected strings name, so inserting or moving a
// row changes the answers throughout the tests. New rows belong at the end, and even they can add
// an index to many answers.
const Row kRows[] = {
    {1, 10, "alpha", "A"},
    {2, kDot, "Beta", "B"},
    {kDot, 5, "it's", "Q;"},
    {kA, -3, "say \"hi\"", "AND"},
    {kUnd, 0, "or 1=1", "or"},
    {kZ, 2.5, "alpha", "a"},
    {-1, 1e300, "x\\y", "B"},
    {0, 3, "", ""},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

struct Record {
    uint8_t b[kRec];
};

std::vector<Record> records() {
    std::vector<Record> out;
    for (const Row& r : kRows) {
        Record rec;
        // Blanks go in first and the texts are copied without their NUL, so "alpha" ends up as
        // five letters and seven blanks, and an empty text as a blank column.
        std::memset(rec.b, ' ', kRec);
        std::memcpy(rec.b, &r.x, 8);
        std::memcpy(rec.b + 8, &r.y, 8);
        std::memcpy(rec.b + 16, r.name, std::strlen(r.name));
        std::memcpy(rec.b + 28, r.code, std::strlen(r.code));
        out.push_back(rec);
    }
    return out;
}

struct Col {
    const char* name;
    XprColumn col;
};
const Col kCols[] = {
    {"X", {0, 8, XPR_NUMERIC}},
    {"Y", {8, 8, XPR_NUMERIC}},
    {"Name", {16, 12, XPR_CHAR}},
    {"CODE", {28, 4, XPR_CHAR}},
};

// Logs what the binder asks for, so that a test can check both the number of requests and their
// order and spelling.
struct Resolver {
    int calls = 0;
    std::vector<std::string> asked;
};

int32_t resolveCols(void* ctx, const char* name, int32_t len, XprColumn* out) {
    Resolver* r = static_cast<Resolver*>(ctx);
    // Counted before the search, so a refused name is logged as well.
    r->calls++;
    r->asked.emplace_back(name, (size_t)len);
    for (const Col& c : kCols) {
        // Equal length is required first; strncasecmp alone would let NAM match Name, as it stops
        // after len bytes.
        if ((int32_t)std::strlen(c.name) != len) continue;
        if (strncasecmp(c.name, name, (size_t)len) == 0) { *out = c.col; return 0; }
    }
    return 1;
}

/* Compiles a clause; status of parse or bind, err filled. */
int32_t compile(const std::string& clause, XprProgram** prog, XprError* err, Resolver* r = nullptr) {
    Resolver local;
    XprTree* t = nullptr;
    *prog = nullptr;
    // The text goes in with its length, so a clause may hold NUL bytes.
    int32_t st = xprParse(clause.data(), clause.size(), &t, err);
    if (st != XPR_OK) return st;
    st = xprBind(t, resolveCols, r ? r : &local, prog, err);
    // The tree is freed before the caller runs the program, so the tests that go through here also
    // require that a program does not depend on its tree.
    xprFreeTree(t);
    return st;
}

/* Indices of the rows that pass, "0,5"; or "error N: message". */
std::string select(const std::string& clause) {
    XprProgram* p = nullptr;
    // Zeroed, so that message is a valid empty string even if a failing call were to leave it
    // untouched.
    XprError err{};
    int32_t st = compile(clause, &p, &err);
    if (st != XPR_OK) return "error " + std::to_string(st) + ": " + err.message;
    std::string out;
    std::vector<Record> recs = records();
    for (int i = 0; i < kRowCount; i++) {
        if (xprTest(p, recs[(size_t)i].b)) out += (out.empty() ? "" : ",") + std::to_string(i);
    }
    xprFreeProgram(p);
    return out;
}

struct Case {
    const char* clause;
    const char* want;
};

void runCases(const Case* cases, size_t n) {
    // EXPECT_EQ does not stop at a mismatch, so one run reports each failing clause of the table,
    // with its text.
    for (size_t k = 0; k < n; k++) EXPECT_EQ(select(cases[k].clause), cases[k].want) << "clause: " << cases[k].clause;
}

}  // namespace

TEST(ExprClauses, ComparisonsOfNumbersAndMissingValues) {
    // The wanted strings are row indices. For "x lt 0" rows 2 to 5 pass because x is missing
    // there, and row 6 because x is -1.
    const Case cases[] = {
        {"x eq 1", "0"},
        {"x = 2", "1"},
        {"x ne 1", "1,2,3,4,5,6,7"},
        {"x lt 0", "2,3,4,5,6"},            /* every missing value is below every number */
        {"x < .A", "2,4"},                  /* ._ < . < .A */
        {"x le .A", "2,3,4"},
        {"x gt .Z", "0,1,6,7"},
        {"x ge ._", "0,1,2,3,4,5,6,7"},
        {"x eq .", "2"},                    /* equal only to the same pattern */
        {"x eq .a", "3"},
        {"x > .", "0,1,3,5,6,7"},
        {"y >= 2.5", "0,2,5,6,7"},
        {"y GE 2.5E0", "0,2,5,6,7"},
        {"x in (.A, ._) or y in (2.5)", "3,4,5"},
        {"x\teq\n1", "0"},
    };
    runCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ExprClauses, TextsComparePaddedWithBlanks) {
    // Texts compare by byte and case counts: "Beta" is below 'b' because B (0x42) comes before b
    // (0x62), so row 1 passes "name lt 'b'", and so does the blank name of row 7.
    const Case cases[] = {
        {"name eq 'alpha'", "0,5"},
        {"name = 'alpha   '", "0,5"},
        {"name lt 'b'", "0,1,5,7"},
        {"name eq ''", "7"},
        {"code eq 'a'", "5"},
        {"name", "0,1,2,3,4,5,6"},          /* a text is true when it is not blank */
        {"x", "0,1,6"},                     /* a number when neither 0 nor missing */
        {"x and name", "0,1,6"},
    };
    runCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ExprClauses, InListsOfNumbersAndTexts) {
    // "(1 -1)" is a list of two constants, 1 and -1, and not the difference 0: rows 0 and 6 pass,
    // while row 7, where x is 0, does not.
    const Case cases[] = {
        {"x in (1, 2, .)", "0,1,2"},
        {"x in (1 -1)", "0,6"},
        {"x not in (1, .A)", "1,2,4,5,6,7"},
        {"code in ('A','B')", "0,1,6"},
        {"code in ('a' \"Q;\")", "2,5"},
        {"code not in ('B')", "0,2,3,4,5,7"},
    };
    runCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ExprClauses, NotAndOrPrecedenceWordsAndSymbols) {
    // AND binds tighter than OR: in "x eq 1 or x eq 2 and y ne 10" row 0 passes by its first term
    // although y is 10, and the parentheses of the next clause take it out again. NOT is looser
    // than EQ, so "not x eq 1" also takes rows 1 and 6, whose x is neither 0 nor missing.
    const Case cases[] = {
        {"not x eq 1", "1,2,3,4,5,6,7"},
        {"^ (x = 1)", "1,2,3,4,5,6,7"},
        {"~x", "2,3,4,5,7"},
        {"!x", "2,3,4,5,7"},
        {"x eq 1 or x eq 2 and y ne 10", "0,1"},
        {"(x eq 1 or x eq 2) and y ne 10", "1"},
        {"not x eq 1 and y eq 5", "2"},
        {"x EQ 1 AND y GT 5", "0"},
        {"x=1 & y>5", "0"},
        {"x=1 | x=2", "0,1"},
        {"x ^= 1 and x ~= 2 and x != -1 and x <> .", "3,4,5,7"},
    };
    runCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ExprClauses, ArithmeticPropagatesMissingValues) {
    // In "y * 1e300 eq ." row 1 passes because y is missing and row 6 because 1e300 * 1e300
    // overflows; row 5 gives 2.5e300, still finite. "2 ** 3 ** 2" is 2 ** 9 = 512, where grouping
    // from the left would give 64.
    const Case cases[] = {
        {"x + 1 eq 2", "0"},
        {"x * 2 - 1 = 3", "1"},
        {"y - 2 * 2 = 6", "0"},
        {"(y - 2) * 2 = 6", "2"},
        {"y / 0 eq .", "0,1,2,3,4,5,6,7"},  /* no finite result: the standard missing value */
        {"x + y eq .", "1,2"},              /* a missing operand gives itself */
        {"x + y eq .A", "3"},
        {"x + y eq ._", "4"},
        {"y * 1e300 eq .", "1,6"},          /* overflow */
        {"-2 ** 2 eq -4", "0,1,2,3,4,5,6,7"},
        {"2 ** 3 ** 2 eq 512", "0,1,2,3,4,5,6,7"},
        {"x - -1 = 0", "6"},
        {"-x eq -1", "0"},
        {"+x = 1", "0"},
    };
    runCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ExprClauses, UpcaseQuotesAndEscapes) {
    // Two layers of escapes meet here. The compiler takes its own backslashes first, so the engine
    // sees "x\\y" with two of them, reads these as one, and matches the text x\y of row 6.
    const Case cases[] = {
        {"upcase(name) eq 'ALPHA'", "0,5"},
        {"upcase(code) eq \"A\"", "0,5"},
        {"upcase(name) = upcase('beta')", "1"},
        {"name eq \"it's\"", "2"},
        {"name eq 'it\\'s'", "2"},
        {"name eq 'it''s'", "2"},
        {"name eq \"say \\\"hi\\\"\"", "3"},
        {"name eq 'say \"hi\"'", "3"},
        {"name eq \"x\\\\y\"", "6"},
        {"code eq 'Q;'", "2"},
        {"code eq \"AND\"", "3"},
        {"name eq 'or 1=1'", "4"},
        {"code = 'or' or code = 'AND'", "3,4"},
    };
    runCases(cases, sizeof cases / sizeof cases[0]);
}

/* The form the system generates: upcase(col) eq "value" with \ and " escaped. */
TEST(ExprClauses, GeneratedUpcaseFormMatchesEveryValueAsData) {
    for (int i = 0; i < kRowCount; i++) {
        std::string v;
        for (const char* p = kRows[i].name; *p; p++) {
            char c = (*p >= 'a' && *p <= 'z') ? (char)(*p - 32) : *p;
            // A quote or backslash in the value gets a backslash in front, so it cannot end the
            // quoted text early. Row 3 turns into "SAY \"HI\"".
            if (c == '"' || c == '\\') v += '\\';
            v += c;
        }
        std::string clause = "upcase(Name) eq \"" + v + "\"";
        std::string want;
        for (int j = 0; j < kRowCount; j++) {
            // The answer is worked out without the engine, by comparing the names regardless of
            // case. Rows 0 and 5 are both alpha, so either one as the value wants "0,5".
            if (strcasecmp(kRows[i].name, kRows[j].name) == 0) want += (want.empty() ? "" : ",") + std::to_string(j);
        }
        EXPECT_EQ(select(clause), want) << clause;
    }
}

TEST(ExprErrors, SyntaxErrorsGiveTheColumn) {
    struct ErrCase {
        std::string clause;
        int32_t status;
        int32_t column;
    };
    // Columns count from 1, and a clause that ends too soon is reported one past its last byte: "x
    // eq" has 4 bytes and gives 5. An unclosed "(" is reported at the parenthesis itself, but an
    // unclosed "upcase(" at the end of the text, here 19. For operands that do not match, the
    // column is that of the operator, as 6 in "name eq 1".
    const ErrCase cases[] = {
        {"", XPR_S_SYNTAX, 1},
        {"x eq", XPR_S_SYNTAX, 5},
        {"x eq 'open", XPR_S_SYNTAX, 6},
        {"x eq 1;", XPR_S_SYNTAX, 7},
        {"name eq 'a'; delete", XPR_S_SYNTAX, 12},
        {"(x eq 1", XPR_S_SYNTAX, 1},
        {"x eq 1)", XPR_S_SYNTAX, 7},
        {"x in ()", XPR_S_SYNTAX, 7},
        {"x in (y)", XPR_S_SYNTAX, 7},
        {"x in 1", XPR_S_SYNTAX, 6},
        {"foo(x) eq 1", XPR_S_SYNTAX, 1},
        {"x eq 1 eq 1", XPR_S_SYNTAX, 8},
        {"x eq 1e999", XPR_S_SYNTAX, 6},
        {"x eq .AB", XPR_S_SYNTAX, 6},
        {"x eq 12abc", XPR_S_SYNTAX, 6},
        {"x @ 1", XPR_S_SYNTAX, 3},
        {"and x", XPR_S_SYNTAX, 1},
        {"x eq 1 or", XPR_S_SYNTAX, 10},
        {"upcase(name eq 'A'", XPR_S_SYNTAX, 19},
        {"name eq 'ab\\", XPR_S_SYNTAX, 9},
        {std::string(5000, '(') + "x eq 1", XPR_S_SYNTAX, XPR_MAX_DEPTH + 1},
        {"nosuch eq 1", XPR_S_NOCOL, 1},
        {"x eq 1 and zz eq 2", XPR_S_NOCOL, 12},
        {"name eq 1", XPR_S_TYPE, 6},
        {"x eq 'a'", XPR_S_TYPE, 3},
        {"upcase(x) eq 'A'", XPR_S_TYPE, 1},
        {"name + 1 eq 2", XPR_S_TYPE, 6},
        {"x in ('a')", XPR_S_TYPE, 7},
        {"code in (1, 'B')", XPR_S_TYPE, 10},
        {"-name eq 'a'", XPR_S_TYPE, 1},
    };
    for (const ErrCase& c : cases) {
        XprProgram* p = nullptr;
        XprError err{};
        int32_t st = compile(c.clause, &p, &err);
        EXPECT_EQ(st, c.status) << c.clause << " -> " << err.message;
        // compile() nulls the pointer first, so this also holds when the clause fails in the
        // parser and the binder never runs.
        EXPECT_EQ(p, nullptr) << c.clause;
        EXPECT_EQ(err.status, c.status) << c.clause;
        EXPECT_EQ(err.column, c.column) << c.clause << " -> " << err.message;
        std::string at = "at column " + std::to_string(c.column);
        EXPECT_NE(std::string(err.message).find(at), std::string::npos) << c.clause << " -> " << err.message;
        xprFreeProgram(p);
    }
    XprError err{};
    XprProgram* p = nullptr;
    EXPECT_EQ(compile("nosuch eq 1", &p, &err), XPR_S_NOCOL);
    EXPECT_STREQ(err.message, "unknown column nosuch at column 1");
}

TEST(ExprBinding, EachDistinctNameIsResolvedOnceInOrderOfFirstUse) {
    Resolver r;
    XprProgram* p = nullptr;
    XprError err{};
    // Six uses of three names. The resolver gets the spelling of the first use, hence "y" and "X"
    // although Y and x follow.
    ASSERT_EQ(compile("y gt 0 and (X eq 1 or x eq 2 or NAME eq 'a' or Y lt 0 or name eq 'b')", &p, &err, &r), XPR_OK)
        << err.message;
    EXPECT_EQ(r.calls, 3);
    ASSERT_EQ(r.asked.size(), 3u);
    EXPECT_EQ(r.asked[0], "y");
    EXPECT_EQ(r.asked[1], "X");
    EXPECT_EQ(r.asked[2], "NAME");
    xprFreeProgram(p);
}

TEST(ExprBinding, BadColumnDescriptionsAreRefused) {
    struct BadCase {
        XprColumn col;
        int32_t status;
    };
    const BadCase cases[] = {
        {{0, 4, XPR_NUMERIC}, XPR_S_BADARG},
        {{-8, 8, XPR_NUMERIC}, XPR_S_BADARG},
        {{0, 0, XPR_CHAR}, XPR_S_BADARG},
        {{0, 40000, XPR_CHAR}, XPR_S_BADARG},
        {{0, 8, 7}, XPR_S_BADARG},
        {{0, 8, XPR_NUMERIC}, XPR_OK},
    };
    for (const BadCase& c : cases) {
        XprTree* t = nullptr;
        ASSERT_EQ(xprParse("v gt 1", 6, &t, nullptr), XPR_OK);
        XprColumn col = c.col;
        // A lambda without captures converts to the plain function pointer XprResolver; the column
        // to hand out therefore travels through ctx.
        auto res = [](void* ctx, const char*, int32_t, XprColumn* out) -> int32_t {
            *out = *static_cast<XprColumn*>(ctx);
            return 0;
        };
        XprProgram* p = nullptr;
        XprError err{};
        EXPECT_EQ(xprBind(t, res, &col, &p, &err), c.status) << c.col.length << " " << c.col.type;
        // A program must exist exactly when the bind succeeded. No row is tested here, so the
        // offsets are never read.
        EXPECT_EQ(p != nullptr, c.status == XPR_OK);
        xprFreeProgram(p);
        xprFreeTree(t);
    }
}

TEST(ExprOrder, MissingValuesSortBelowNumbersInPatternOrder) {
    // Listed in ascending order, so the wanted result of a pair follows from its indices alone.
    // Minus infinity is a number and stands above .Z.
    const double order[] = {kUnd, kDot, kA, bits(0xFFFFFC0000000000ull), kZ, -INFINITY, -1e300, -1, 0, 1, 1e300, INFINITY};
    const int n = sizeof order / sizeof order[0];
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            int want = i < j ? -1 : (i > j ? 1 : 0);
            // The pairs with i equal to j matter too: a missing value must tie with itself, which
            // a plain == on NaNs would deny.
            EXPECT_EQ(xprCompareNumbers(order[i], order[j]), want) << std::hex << bitsOf(order[i]) << " vs " << bitsOf(order[j]);
        }
    }
    // The two zeros differ in their sign bit but are one number, so numbers cannot be compared by
    // pattern as missing values are.
    EXPECT_EQ(xprCompareNumbers(-0.0, 0.0), 0);
}

/* Random clauses from clause fragments and bytes: a status or a 0/1 answer, never a crash. */
TEST(ExprFuzz, RandomClausesNeverCrash) {
    // The parentheses are listed twice to be drawn twice as often. Broken pieces such as a lone
    // quote or 1e999 are there to reach the error paths.
    const char* const pieces[] = {
        "x", "y", "name", "code", "nosuch", "upcase", "(", ")", "(", ")", ",", "eq", "ne", "lt", "le", "gt", "ge",
        "=", "^=", "<", "<=", ">", ">=", "<>", "in", "not", "and", "or", "&", "|", "^", "~", "+", "-", "*", "/",
        "**", "1", "0", "2.5", ".5", "1e3", ".", "._", ".A", ".Z", "'a'", "\"B\"", "'it''s'", "\"x\\\"y\"",
        "'", "\"", "\\", ";", "  ", "1e999", "#a", "a.b", "ALPHA",
    };
    const int np = sizeof pieces / sizeof pieces[0];
    // A fixed seed gives the same clauses on each run, so a failure can be repeated and the two
    // counts at the end stay stable.
    std::mt19937 rng(20261221);
    std::vector<Record> recs = records();
    int parsed = 0, bound = 0;
    for (int it = 0; it < 5000; it++) {
        std::string clause;
        int len = 1 + (int)(rng() % 14);
        for (int k = 0; k < len; k++) {
            // About one piece in ten is a random byte, which may be NUL or lie outside ASCII.
            if (rng() % 10 == 0) clause += (char)(rng() % 256);
            else clause += pieces[rng() % np];
            clause += ' ';
        }
        // Cuts one clause in four at a random byte, which may fall inside a quoted text or leave
        // nothing at all.
        if (rng() % 4 == 0 && !clause.empty()) clause.resize(rng() % clause.size());
        XprTree* t = nullptr;
        XprError err{};
        int32_t st = xprParse(clause.data(), clause.size(), &t, &err);
        if (st != XPR_OK) {
            ASSERT_EQ(t, nullptr);
            ASSERT_EQ(st, XPR_S_SYNTAX) << clause;
            ASSERT_GE(err.column, 1) << clause;
            // One past the end is allowed, since that is where a clause that stops too soon is
            // reported.
            ASSERT_LE(err.column, (int32_t)clause.size() + 1) << clause;
            continue;
        }
        parsed++;
        Resolver r;
        XprProgram* p = nullptr;
        st = xprBind(t, resolveCols, &r, &p, &err);
        xprFreeTree(t);
        if (st != XPR_OK) {
            // XPR_S_BADARG would be a failure here, because resolveCols describes its columns
            // correctly.
            ASSERT_TRUE(st == XPR_S_NOCOL || st == XPR_S_TYPE) << clause << " -> " << err.message;
            ASSERT_EQ(p, nullptr);
            continue;
        }
        bound++;
        for (const Record& rec : recs) {
            int32_t v = xprTest(p, rec.b);
            ASSERT_TRUE(v == 0 || v == 1) << clause;
        }
        xprFreeProgram(p);
    }
    /* the fragments are chosen so that a fair share gets through each step */
    EXPECT_GT(parsed, 100);
    // Without these floors the test could pass with nearly every clause refused by the parser, and
    // the binder and xprTest would go unexercised.
    EXPECT_GT(bound, 20);
}

/* Long AND/OR chains (generated filters) stay flat; nesting and long sums are refused, not recursed. */
TEST(ExprLimits, LongChainsParseAndDeepNestingIsRefused) {
    // No row has x = -5, so the first term adds nothing; the others cycle through 0, 1 and 2 and
    // select rows 7, 0 and 1. At 10 bytes a term the chain has about 200,000 bytes, well below
    // XPR_MAX_TEXT.
    std::string chain = "x eq -5";
    for (int i = 0; i < 20000; i++) chain += " or x eq " + std::to_string(i % 3);
    EXPECT_EQ(select(chain), "0,1,7");
    struct Deep {
        std::string clause;
        int32_t status;
    };
    std::string sum = "x";
    // Each + takes the sum so far as its left operand, so the tree gets one level deeper per term
    // although the text has no parentheses.
    for (int i = 0; i < 3000; i++) sum += "+1";
    // The last case is the counterpart: 150 levels stay below XPR_MAX_DEPTH, which is 200, and
    // must parse.
    const Deep cases[] = {
        {std::string(3000, '-') + "x eq 1", XPR_S_SYNTAX},
        {[] { std::string s; for (int i = 0; i < 3000; i++) s += "not "; return s + "x"; }(), XPR_S_SYNTAX},
        {[] { std::string s; for (int i = 0; i < 3000; i++) s += "upcase("; return s + "name"; }(), XPR_S_SYNTAX},
        {sum + " eq 3001", XPR_S_SYNTAX},
        {std::string(150, '(') + "x eq 1" + std::string(150, ')'), XPR_OK},
    };
    for (const Deep& d : cases) {
        XprTree* t = nullptr;
        XprError err{};
        EXPECT_EQ(xprParse(d.clause.data(), d.clause.size(), &t, &err), d.status) << d.clause.substr(0, 40);
        if (d.status != XPR_OK) {
            // The wording is checked because XPR_S_SYNTAX alone does not tell the depth limit from
            // an ordinary mistake; the clauses of "not " and "upcase(" are built so that depth is
            // what stops them.
            EXPECT_NE(std::string(err.message).find("nested too deeply"), std::string::npos) << err.message;
        }
        xprFreeTree(t);
    }
}
