/*
** Tests of the grammar compiler: the tables of a small grammar entry by
** entry, the LL(1) decisions read back through the packed parse list, and
** the grammars it refuses with their messages.
*/
#include <gtest/gtest.h>

#include <string>

#include "grammargen.h"

namespace {

using grammargen::Tables;

/* stmts : stmt stmts | ;   stmt : "SET" NAMEX @6(1,3) opt ENDJB @4 ;   opt : "=" INT | ; */
const char* kSmall =
    "%name small\n"
    "%delete INT 40\n"
    "%insert NAMEX 3\n"
    "stmts : stmt stmts | ;\n"
    "stmt  : \"SET\" @6(1,3) NAMEX opt ENDJB @4 ;\n"
    "opt   : \"=\" INT @33(2,7) | ;\n";

Tables compileOk(const char* src) {
    Tables t;
    std::string err;
    EXPECT_TRUE(grammargen::compile(src, t, err)) << err;
    return t;
}

/* The production the packed table selects for nonterminal n and terminal t (+p, -p or 0). */
int select(const Tables& t, int n, int term) {
    long at = static_cast<long>(t.parseIndex[n]) + term;
    if (at < 0 || at >= static_cast<long>(t.parseList.size())) return 0;
    int v = t.parseList[at];
    if (v == 0) return 0;
    int p = (v > 0 ? v : -v) - 1;
    return t.lhs[p] == n ? v : 0;
}

TEST(GrammarCompiler, NumbersTerminalsClassesFirstThenPunctuationKeywordsAndEndMarker) {
    Tables t = compileOk(kSmall);
    ASSERT_EQ(t.terminals.size(), 22u);
    EXPECT_EQ(t.terminals[0], "ENDJB");
    EXPECT_EQ(t.terminals[18], "RESERVED5");
    EXPECT_EQ(t.terminals[19], "=");
    EXPECT_EQ(t.terminals[20], "SET");
    EXPECT_EQ(t.terminals[21], "$$$");
    /* symbol table: length byte + name; index and map per terminal */
    EXPECT_EQ(t.symbolIndex[20], t.symbolIndex[19] + 2);
    EXPECT_EQ(t.symbolTable[t.symbolIndex[20]], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t.symbolTable[t.symbolIndex[20] + 1]), 3), "SET");
    for (size_t i = 0; i < t.symbolMap.size(); ++i) EXPECT_EQ(t.symbolMap[i], i + 1);
    QovParseControl c = t.control();
    EXPECT_EQ(c.format, 1);
    EXPECT_EQ(c.terminalCount, 22);
    EXPECT_EQ(c.firstNonterminal, 23);
    EXPECT_EQ(c.neverCost, 127);
    EXPECT_EQ(c.repairSpan, 63);
    EXPECT_EQ(c.tokenClassCount, 19);
    EXPECT_EQ(c.parseListCount, t.parseList.size());
    EXPECT_EQ(c.insertionCount, t.insertionTable.size());
}

TEST(GrammarCompiler, StoresProductionsReversedWithActionsAsNegativeNumbers) {
    Tables t = compileOk(kSmall);
    ASSERT_EQ(t.productionIndex.size(), 5u);
    const std::vector<uint16_t> lhs = {0, 0, 1, 2, 2};
    EXPECT_EQ(t.lhs, lhs);
    /* stmt : "SET" @a1 NAMEX opt ENDJB @a2 -> stored: 6, -a2, ENDJB, opt, NAMEX, -a1, "SET" */
    const int16_t opt = 22 + 1 + 2;
    const std::vector<int16_t> stmt = {6, -2, 1, opt, 2, -1, 21};
    std::vector<int16_t> got(t.productionList.begin() + t.productionIndex[2],
                             t.productionList.begin() + t.productionIndex[2] + 7);
    EXPECT_EQ(got, stmt);
    EXPECT_EQ(t.productionList[t.productionIndex[1]], 0);  /* stmts : ; */
    /* actions: 6(1,3), 4, 33(2,7) in order of appearance */
    const std::vector<uint16_t> map = {6, 4, 33};
    EXPECT_EQ(t.actionMap, map);
    ASSERT_EQ(t.argumentIndex.size(), 3u);
    EXPECT_EQ(t.argumentIndex[1], 0xFFFF);
    const std::vector<int16_t> args = {2, 1, 3, 2, 2, 7};
    EXPECT_EQ(t.argumentTable, args);
    EXPECT_EQ(t.argumentIndex[2], 3);
}

TEST(GrammarCompiler, PackedParseListSelectsByFirstAndFollow) {
    Tables t = compileOk(kSmall);
    struct Case { int nonterminal; int terminal; int expect; };
    const Case cases[] = {
        {0, 21, 1},     /* stmts, "SET": stmts : stmt stmts */
        {0, 22, -2},    /* stmts, "$$$": empty production */
        {0, 2, 0},      /* stmts, NAMEX: no entry */
        {1, 21, 3},     /* stmt, "SET" */
        {1, 1, 0},      /* stmt, ENDJB: no entry (the ownership check) */
        {2, 20, 4},     /* opt, "=" */
        {2, 1, -5},     /* opt, ENDJB follows */
        {2, 21, 0},     /* opt, "SET" */
    };
    for (const Case& c : cases)
        EXPECT_EQ(select(t, c.nonterminal, c.terminal), c.expect)
            << "nonterminal " << c.nonterminal << " terminal " << c.terminal;
}

TEST(GrammarCompiler, CostsAndCheapestInsertionStrings) {
    Tables t = compileOk(kSmall);
    /* deletion: 10 by default, 50 for value tokens, as set for INT, 127 for $$$ */
    EXPECT_EQ(t.deletionCosts[0], 10);
    EXPECT_EQ(t.deletionCosts[1], 50);
    EXPECT_EQ(t.deletionCosts[3], 40);
    EXPECT_EQ(t.deletionCosts[19], 10);
    EXPECT_EQ(t.deletionCosts[21], 127);
    /* insertion: terminals then nonterminals; stmt = SET(10) NAMEX(3) ENDJB(10) */
    ASSERT_EQ(t.insertionCosts.size(), 25u);
    EXPECT_EQ(t.insertionCosts[1], 3);
    EXPECT_EQ(t.insertionCosts[21], 127);
    EXPECT_EQ(t.insertionCosts[22], 0);   /* stmts is nullable */
    EXPECT_EQ(t.insertionCosts[23], 23);  /* stmt */
    EXPECT_EQ(t.insertionCosts[24], 0);   /* opt */
    const std::vector<uint16_t> stmtString = {3, 21, 2, 1};
    std::vector<uint16_t> got(t.insertionTable.begin() + t.insertionIndex[1],
                              t.insertionTable.begin() + t.insertionIndex[1] + 4);
    EXPECT_EQ(got, stmtString);
    EXPECT_EQ(t.insertionTable[t.insertionIndex[2]], 0);
}

TEST(GrammarCompiler, OneCostForEveryKeywordYieldsToATerminalsOwn) {
    std::string src = std::string(kSmall) + "";
    src.insert(src.find("stmts :"), "%insert keywords 127\n%insert \"SET\" 12\n");
    Tables t = compileOk(src.c_str());
    EXPECT_EQ(t.insertionCosts[20], 12);   /* "SET": its own line */
    EXPECT_EQ(t.insertionCosts[19], 10);   /* "=" is punctuation */
    src = std::string(kSmall);
    src.insert(src.find("stmts :"), "%insert keywords 127\n");
    t = compileOk(src.c_str());
    EXPECT_EQ(t.insertionCosts[20], 127);
    EXPECT_EQ(t.insertionCosts[23], 127);  /* stmt's cheapest string holds a keyword */
}

TEST(GrammarCompiler, KeywordsWithDollarKeepTheirSpellingInTheSymbolTable) {
    Tables t = compileOk("%keywords \"CUBETOTABLE$\" \"ALPHA\"\ns : \"ALPHA\" \"CUBETOTABLE$\" ENDJB ;\n");
    EXPECT_EQ(t.terminals[19], "CUBETOTABLE$");
    EXPECT_EQ(t.terminals[20], "ALPHA");
}

TEST(GrammarCompiler, DeclaredTerminalOrderMixesKeywordsAndPunctuation) {
    Tables t = compileOk("%terminals \"!\" \"ABORT\" \"CMP$\" \"[\" \"_ALL_\" \"~\"\n"
                         "s : \"~\" \"CMP$\" \"!\" ENDJB ;\n");
    ASSERT_EQ(t.terminals.size(), 26u);
    const char* order[] = {"!", "ABORT", "CMP$", "[", "_ALL_", "~", "$$$"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(t.terminals[19 + i], order[i]);
}

TEST(GrammarCompiler, RefusesBadGrammarsWithAClearMessage) {
    struct Case { const char* src; const char* message; };
    const Case cases[] = {
        {"s : \"A\" x | \"A\" y ;\nx : INT ;\ny : NBR ;\n",
         "grammar is not LL(1): nonterminal s with lookahead \"A\""},
        {"s : e ENDJB ;\ne : e \"+\" INT | INT ;\n", "grammar is not LL(1): nonterminal e"},
        {"s : o \"A\" ;\no : \"A\" | ;\n", "grammar is not LL(1): nonterminal o with lookahead \"A\""},
        {"s : t ;\nt : t \"A\" ;\n", "derives no terminal string"},
        {"s : u ENDJB ;\n", "nonterminal u has no rule"},
        {"s : \"A\" @37 ;\n", "routine 37 is not a host routine"},
        {"s : \"A\" \n", "is not closed by ';'"},
        {"%bogus 1\ns : \"A\" ;\n", "unknown directive %bogus"},
        {"%delete NOPE 3\ns : \"A\" ;\n", "unknown terminal NOPE"},
        {"%delete INT 200\ns : \"A\" ;\n", "cost from 0 to 127"},
        {"%keywords \"A\" \"A$\"\ns : \"A\" ;\n", "declared twice"},
        {"%terminals \"(\" \"A\"\ns : \"A\" \"B\" ;\n", "terminal \"B\" is not in %terminals"},
        {"%terminals \"A\"\n%punct \"(\"\ns : \"A\" ;\n", "%terminals excludes %punct"},
        {"NAMEX : \"A\" ;\n", "is a token class"},
        {"", "no rules"},
    };
    for (const Case& c : cases) {
        Tables t;
        std::string err;
        EXPECT_FALSE(grammargen::compile(c.src, t, err)) << c.src;
        EXPECT_NE(err.find(c.message), std::string::npos) << "got: " << err;
    }
}

TEST(GrammarCompiler, AnyRoutineNumbersWhenAsked) {
    Tables t = compileOk("%routines any\ns : \"A\" @70(1) @71 ENDJB ;\n");
    const std::vector<uint16_t> map = {70, 71};
    EXPECT_EQ(t.actionMap, map);
}

TEST(GrammarCompiler, EmittedSourceDefinesTheTemplateAndFill) {
    Tables t = compileOk(kSmall);
    std::string src = grammargen::emitSource(t);
    EXPECT_NE(src.find("qovg_small_template(void)"), std::string::npos);
    EXPECT_NE(src.find("qovg_small_fill(QovParseControl* out)"), std::string::npos);
    EXPECT_NE(src.find("c.terminalCount = 22;"), std::string::npos);
    /* each table goes by its own name, and the template pc points its member at it */
    struct Named {
        const char* table;
        const char* member;
    } named[] = {{"prdlst", "productionList"},  {"prdndx", "productionIndex"}, {"lhstbl", "lhs"},
                 {"prslst", "parseList"},       {"prsndx", "parseIndex"},      {"actmap", "actionMap"},
                 {"argndx", "argumentIndex"},   {"argtbl", "argumentTable"},   {"symtbl", "symbolTable"},
                 {"symndx", "symbolIndex"},     {"symmap", "symbolMap"},       {"delcost", "deletionCosts"},
                 {"inscost", "insertionCosts"}, {"insndx", "insertionIndex"},  {"instbl", "insertionTable"}};
    for (const Named& n : named) {
        SCOPED_TRACE(n.table);
        EXPECT_NE(src.find(std::string(" ") + n.table + "["), std::string::npos);
        EXPECT_NE(src.find(std::string("c.") + n.member + " = " + n.table + ";"), std::string::npos);
    }
    EXPECT_NE(src.find("const QovParseControl pc = makeTemplate();"), std::string::npos);
    EXPECT_NE(src.find("*out = pc;"), std::string::npos);
    std::string hdr = grammargen::emitHeader(t);
    EXPECT_NE(hdr.find("const QovParseControl* qovg_small_template(void);"), std::string::npos);
}

}  // namespace
