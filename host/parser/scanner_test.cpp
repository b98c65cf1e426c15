/*
** Tests of the host scanner: every token class with its text and value,
** comments, the scanner modes, positions, and the lexical errors.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "parse_fixture.h"
#include "parser_impl.h"

namespace {

/* All lexemes of text under the given modes (statement start only at the beginning and after ";"). */
std::vector<QovpLexeme> scanAll(const std::string& text, int32_t modes = 0) {
    QovpSource src{};
    src.text = text.data();
    src.length = static_cast<int64_t>(text.size());
    src.line = src.column = 1;
    src.modes = modes;
    std::vector<QovpLexeme> out;
    bool start = true;
    for (int guard = 0; guard < 1000; ++guard) {
        QovpLexeme lx;
        qovp_scan(&src, start, lx);
        if (lx.kind == QOVP_LEX_END) break;
        start = lx.kind == QOVP_LEX_CLASS && lx.cls == QOVP_ENDJB;
        out.push_back(lx);
    }
    return out;
}

TEST(Scanner, TokenClassesTextsAndValues) {
    struct Case { const char* text; int32_t cls; const char* out; double value; };
    const Case cases[] = {
        {"alpha_1", QOVP_NAMEX, "alpha_1", 0},
        {"Work.Prices", QOVP_COMPOUND, "Work.Prices", 0},
        {"date9.", QOVP_FMT, "date9.", 0},
        {"best12.2", QOVP_FMT, "best12.2", 0},
        {"$char10.", QOVP_FMT, "$char10.", 0},
        {"$.", QOVP_FMT, "$.", 0},
        {"'it''s'", QOVP_QS, "it's", 0},
        {"\"say \"\"hi\"\"\"", QOVP_QS, "say \"hi\"", 0},
        {"''", QOVP_QS, "", 0},
        {"42", QOVP_INT, "42", 42},
        {"3.25", QOVP_NBR, "3.25", 3.25},
        {".5", QOVP_NBR, ".5", 0.5},
        {"1e3", QOVP_NBR, "1e3", 1000},
        {"2E-2", QOVP_NBR, "2e-2", 0.02},
        {"'01JAN1960'd", QOVP_DATE, "01JAN1960", 0},
        {"'01jan2020'D", QOVP_DATE, "01jan2020", 21915},
        {"'29FEB2000'd", QOVP_DATE, "29FEB2000", 14669},
        {"'31dec59'd", QOVP_DATE, "31dec59", -1},
        {"'10:30't", QOVP_TIME, "10:30", 37800},
        {"'23:59:59.5't", QOVP_TIME, "23:59:59.5", 86399.5},
        {"'02JAN1960:00:00:10'dt", QOVP_DATETIME, "02JAN1960:00:00:10", 86410},
        {"'my table'n", QOVP_VLITERAL, "my table", 0},
        {"'data'x", QOVP_QS, "data", 0},   /* not a suffix: a text and then a name */
        {";", QOVP_ENDJB, ";", 0},
    };
    for (const Case& c : cases) {
        auto lx = scanAll(c.text);
        ASSERT_GE(lx.size(), 1u) << c.text;
        EXPECT_EQ(lx[0].kind, QOVP_LEX_CLASS) << c.text << ": " << lx[0].text;
        EXPECT_EQ(lx[0].cls, c.cls) << c.text;
        EXPECT_EQ(lx[0].text, c.out) << c.text;
        EXPECT_DOUBLE_EQ(lx[0].value, c.value) << c.text;
    }
    auto missing = scanAll(". x");
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].cls, QOVP_MISSING);
    EXPECT_TRUE(std::isnan(missing[0].value));
}

TEST(Scanner, PunctuationCommentsAndPositions) {
    auto lx = scanAll("a /* x\n y */ <= b;\n* a comment with 'quote;\n  c>=(d)");
    std::vector<std::string> texts;
    for (const auto& l : lx) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "<=", "b", ";", "c", ">=", "(", "d", ")"}));
    EXPECT_EQ(lx[1].kind, QOVP_LEX_PUNCT);
    EXPECT_EQ(lx[1].line, 2);
    EXPECT_EQ(lx[1].column, 7);
    EXPECT_EQ(lx[4].line, 4);
    EXPECT_EQ(lx[4].column, 3);
    /* "*" is a comment only at the start of a statement */
    auto mid = scanAll("a * b;");
    ASSERT_EQ(mid.size(), 4u);
    EXPECT_EQ(mid[1].text, "*");
}

TEST(Scanner, ModesChangeSignsAndTableOptions) {
    auto plain = scanAll("x=-3");
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[2].text, "-");
    auto opts = scanAll("x=-3 +.5", 1 << QOVP_MODE_OPTIONS);
    ASSERT_EQ(opts.size(), 4u);
    EXPECT_EQ(opts[2].cls, QOVP_INT);
    EXPECT_EQ(opts[2].value, -3);
    EXPECT_EQ(opts[3].cls, QOVP_NBR);
    EXPECT_EQ(opts[3].value, 0.5);
    auto raw = scanAll("t ( where=(a=')') keep=b ) c", 1 << QOVP_MODE_TABLEOPTS);
    ASSERT_EQ(raw.size(), 5u);
    EXPECT_EQ(raw[2].cls, QOVP_QS);
    EXPECT_EQ(raw[2].text, "where=(a=')') keep=b");
    EXPECT_EQ(raw[3].text, ")");
    EXPECT_EQ(raw[4].text, "c");
}

TEST(Scanner, LexicalErrorsAreLexemesAndScanningGoesOn) {
    struct Case { const char* text; const char* message; };
    const Case cases[] = {
        {"'open", "not closed"},
        {"/* open", "not closed by */"},
        {"'31FEB2020'd", "not a valid ddMMMyyyy date"},
        {"'10:61't", "not a valid hh:mm:ss time"},
        {"'01JAN2020 25:00'dt", "date-time literal"},
        {"1e999", "out of range"},
        {"12abc", "runs into a name"},
        {"$char", "needs a '.'"},
        {"\xC3\xA9", "outside quotes"},
    };
    for (const Case& c : cases) {
        auto lx = scanAll(std::string(c.text) + " z");
        ASSERT_GE(lx.size(), 1u) << c.text;
        EXPECT_EQ(lx[0].kind, QOVP_LEX_ERROR) << c.text;
        EXPECT_NE(lx[0].text.find(c.message), std::string::npos) << c.text << ": " << lx[0].text;
    }
    auto after = scanAll("12abc z");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].text, "z");
    auto raw = scanAll("( a b", 1 << QOVP_MODE_TABLEOPTS);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[1].kind, QOVP_LEX_ERROR);
}

TEST(Scanner, CivilDaysCountFrom1960) {
    struct Case { int y, m, d; bool ok; double days; };
    const Case cases[] = {
        {1960, 1, 1, true, 0},      {1959, 12, 31, true, -1},  {1970, 1, 1, true, 3653},
        {2000, 2, 29, true, 14669}, {1900, 2, 29, false, 0},   {2021, 4, 31, false, 0},
        {2020, 13, 1, false, 0},    {1581, 1, 1, false, 0},
    };
    for (const Case& c : cases) {
        double v = 123;
        EXPECT_EQ(qovp_civil_days(c.y, c.m, c.d, &v), c.ok) << c.y << "-" << c.m << "-" << c.d;
        if (c.ok) {
            EXPECT_EQ(v, c.days) << c.y << "-" << c.m << "-" << c.d;
        }
    }
}

TEST(Scanner, KeywordsAreCaseBlindAndStandForNamesWhereOnlyANameFits) {
    qovpt::Parse p;
    ASSERT_EQ(p.run("SHOW Lib=Fast; Show lib=slow;"), 0);
    EXPECT_TRUE(p.errors().empty());
    ASSERT_EQ(p.count(), 2u);
    EXPECT_EQ(std::string(p.node(0)->options[0].v.libname, 8), "FAST    ");
    EXPECT_EQ(std::string(p.node(1)->options[0].v.libname, 8), "SLOW    ");
}

TEST(Scanner, UnknownSymbolsAndBadLiteralsAreReportedWhereTheyStand) {
    qovpt::Parse p;
    ASSERT_EQ(p.run("proc\n  fast @ when='99ABC2020'd;"), 0);
    auto errs = p.errors();
    ASSERT_GE(errs.size(), 2u);
    EXPECT_EQ(errs[0].line, 2);
    EXPECT_EQ(errs[0].column, 8);
    EXPECT_NE(errs[0].text.find("\"@\""), std::string::npos);
    EXPECT_EQ(errs[1].line, 2);
    EXPECT_EQ(errs[1].column, 15);
    EXPECT_EQ(p.state()->status, QOVP_STATUS_ERROR);
    EXPECT_EQ(qovp_node_flag(p.node(0), 1), 1);
}

}  // namespace
