/*
** Tests of the parse engine over the test grammar: statement nodes, flags
** and option slots; RUN and QUIT groups with the cumulative statement list;
** error repair by the cost rules with line and column; refused tables; and
** a bounded fuzz run over random token streams.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "grammargen.h"
#include "parse_fixture.h"

namespace {

using qovpt::Parse;

// One program fills a slot of each kind, so a slot number checked here fixes where the grammar
// stores that option: alpha is slot 1, name slot 2, data slot 4 and the vars list slot 6 with its
// count in slot 7.
TEST(ParseEngine, BuildsNodesFlagsAndSlotsOfEachStatement) {
    Parse p;
    ASSERT_EQ(p.run("proc alpha=5 name=abc title='it''s here' fast quiet mode=slow\n"
                    "     vars=(a b-c d) hor=1 to 5 by 2, 10 seed=-3 when='01JAN2020'd\n"
                    "     data=lib.tab (where=(x>1) keep=y);\n"
                    "OUTV v1 v2;\n"
                    "show lib=work who=lib.member;\n"
                    "totable;\n"),
              0);
    // The streamed message is evaluated on failure alone, so errors()[0] is not touched when the
    // list is empty.
    EXPECT_TRUE(p.errors().empty()) << p.errors()[0].text;
    EXPECT_EQ(p.state()->status, 0);
    ASSERT_EQ(p.count(), 4u);
    const QovpStmtNode* proc = p.node(0);
    EXPECT_STREQ(proc->keyword, "PROC");
    EXPECT_EQ(proc->slotCount, 12);
    EXPECT_EQ(proc->line, 1);
    EXPECT_EQ(proc->column, 1);
    /* flags 1 and 12: 0x40 of byte 40 and 0x08 of byte 41 */
    EXPECT_EQ(proc->flags[0], 0x40);
    // Flag n sits in byte n / 8 under the mask 0x80 >> (n % 8), the highest bit first. Flag 12
    // gives byte 1 and 0x80 >> 4 = 0x08; flag 1 gives byte 0 and 0x40.
    EXPECT_EQ(proc->flags[1], 0x08);
    EXPECT_EQ(qovp_node_flag(proc, 1), 1);
    EXPECT_EQ(qovp_node_flag(proc, 2), 0);
    const QovpSlot* s = proc->options;
    EXPECT_EQ(s[1].mark, 1);
    EXPECT_EQ(s[1].v.number, 5.0);
    EXPECT_EQ(qovpt::slotText(&s[2]), "abc");
    EXPECT_EQ(s[2].v.length, 3);
    // The doubled quote in the source counts as one character of the value, and the case of quoted
    // text is kept.
    EXPECT_EQ(qovpt::slotText(&s[3]), "it's here");
    // The value stored for mode=slow is zero, the same number an untouched slot could show, so the
    // mark on the next line is what proves the option was given.
    EXPECT_EQ(s[5].v.number, 0.0);
    EXPECT_EQ(s[5].mark, 1);
    /* variable list with a range marker, and its count slot */
    EXPECT_EQ(qovpt::chainNames(&s[6]), (std::vector<std::string>{"a", "b", "-", "c", "d"}));
    EXPECT_EQ(s[7].kind, QOVP_SLOT_COUNT);
    // The count includes the range marker: a, b, "-", c and d make 5, although four variables are
    // named.
    EXPECT_EQ(*static_cast<const int32_t*>(s[7].ptr), 5);
    /* number list: 1 to 5 by 2 expanded, then 10 */
    EXPECT_EQ(qovpt::listNumbers(&s[8]), (std::vector<double>{1, 3, 5, 10}));
    EXPECT_EQ(s[9].v.number, -3.0);
    // 60 years of 365 days are 21900, and the leap years 1960 to 2016 add 15 days, which gives
    // 21915.
    EXPECT_EQ(s[11].v.number, 21915.0);  /* days from 1 January 1960 */
    /* table reference with its options unparsed */
    ASSERT_EQ(s[4].mark, 4);
    const QovpTableRef* ref = static_cast<const QovpTableRef*>(s[4].v.ref);
    EXPECT_STREQ(ref->libref, "LIB");
    EXPECT_STREQ(ref->member, "TAB");
    EXPECT_EQ(ref->direction, 1);
    ASSERT_NE(ref->options, nullptr);
    // The outer parentheses are dropped and the inner pair around x>1 stays, so the end of the
    // options is found by matching parentheses, not by taking the first ")".
    EXPECT_STREQ(ref->options, "where=(x>1) keep=y");
    /* OUTV writes into the procedure statement's record */
    const QovpStmtNode* outv = p.node(1);
    EXPECT_STREQ(outv->keyword, "OUTV");
    // This compares pointers, not contents: both nodes share one slot array, which is why v1 and
    // v2 are then read through the slots of PROC.
    EXPECT_EQ(outv->options, proc->options);
    EXPECT_EQ(qovpt::listTexts(&s[10]), (std::vector<std::string>{"v1", "v2"}));
    /* library name blank-padded; two-level name in slots 1 and 2 */
    const QovpStmtNode* show = p.node(2);
    EXPECT_EQ(show->options[0].mark, 2);
    // The name fills exactly eight bytes, so the string is built with an explicit length and does
    // not count on a terminator.
    EXPECT_EQ(std::string(show->options[0].v.libname, 8), "WORK    ");
    const QovpSlot* who = show->options;
    EXPECT_EQ(who[1].level, 2);
    EXPECT_EQ(who[2].level, 2);
    // The text behind these slots starts with a two-byte length, here 3 for "lib", and the
    // characters follow at offset 2. Unlike the padded library name, they keep the case of the
    // source.
    EXPECT_EQ(*static_cast<const int16_t*>(who[1].ptr), 3);
    EXPECT_EQ(std::string(static_cast<const char*>(who[2].ptr) + 2), "member");
    /* a keyword spelled with "$" in the tables is written without it */
    EXPECT_STREQ(p.node(3)->keyword, "TOTABLE");
}

// nameKind tells the forms apart: 1 for one level, 2 for two levels, 3 for a quoted name with the
// n suffix and 4 for a quoted path. Unquoted names come out in upper case, while a quoted name
// keeps its own, as "my table" does.
TEST(ParseEngine, TableNamesInEveryForm) {
    struct Case { const char* program; const char* lib; const char* member; uint8_t kind; const char* path; };
    const Case cases[] = {
        {"proc data=prices;", "", "PRICES", 1, nullptr},
        {"proc data=fast;", "", "FAST", 1, nullptr},  /* a keyword names a table */
        {"proc data=w.t;", "W", "T", 2, nullptr},
        {"proc data='my table'n;", "", "my table", 3, nullptr},
        {"proc data='/tmp/x.csv';", "", "", 4, "/tmp/x.csv"},
    };
    for (const Case& c : cases) {
        Parse p;
        ASSERT_EQ(p.run(c.program), 0);
        ASSERT_TRUE(p.errors().empty()) << c.program << ": " << p.errors()[0].text;
        const QovpTableRef* ref = static_cast<const QovpTableRef*>(p.node(0)->options[4].v.ref);
        ASSERT_NE(ref, nullptr) << c.program;
        EXPECT_STREQ(ref->libref, c.lib) << c.program;
        EXPECT_STREQ(ref->member, c.member) << c.program;
        EXPECT_EQ(ref->nameKind, c.kind) << c.program;
        EXPECT_EQ(ref->options, nullptr) << c.program;
        // A null path in the case means that the field is not checked for that form; it does not
        // state that the parser leaves it null.
        if (c.path != nullptr) {
            EXPECT_STREQ(ref->path, c.path);
        }
    }
}

// The later value replaces the earlier one without an error, for numbers and for text. The mark is
// what tells an option that was left out from one that was set.
TEST(ParseEngine, SameSlotTwiceKeepsTheLastAndEmptyStatementsSetNothing) {
    Parse p;
    ASSERT_EQ(p.run("proc alpha=1 alpha=2 name=x name=yy; show;"), 0);
    ASSERT_EQ(p.count(), 2u);
    EXPECT_EQ(p.node(0)->options[1].v.number, 2.0);
    EXPECT_EQ(qovpt::slotText(&p.node(0)->options[2]), "yy");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.node(1)->options[k].mark, 0);
}

// In the recorded calls, R stands for a RUN group, B for the call that follows it, and Q for the
// end of the step. The list handed over grows across groups instead of starting again, so the
// second R sees PROC, SHOW and SHOW.
TEST(ParseEngine, RunAndQuitHandTheCallbacksTheCumulativeList) {
    Parse p;
    const std::string program = "proc alpha=1; show; run;\nshow;\nRun ;\noutv x; quit;\nLIBRARY a 'b';";
    ASSERT_EQ(p.run(program), 0);
    ASSERT_EQ(p.calls.size(), 5u);
    using K = std::vector<std::string>;
    EXPECT_EQ(p.calls[0].kind, 'R');
    EXPECT_EQ(p.calls[0].keywords, (K{"PROC", "SHOW"}));
    EXPECT_EQ(p.calls[1].kind, 'B');
    EXPECT_EQ(p.calls[2].kind, 'R');
    EXPECT_EQ(p.calls[2].keywords, (K{"PROC", "SHOW", "SHOW"}));
    EXPECT_EQ(p.calls[3].kind, 'B');
    EXPECT_EQ(p.calls[4].kind, 'Q');
    EXPECT_EQ(p.calls[4].keywords, (K{"PROC", "SHOW", "SHOW", "OUTV"}));
    // The group number goes up by one at each RUN: the SHOW before the first RUN is in group 1,
    // the one after it in group 2, and OUTV after the second RUN in group 3.
    EXPECT_EQ(p.node(1)->group, 1);
    EXPECT_EQ(p.node(2)->group, 2);
    EXPECT_EQ(p.node(3)->group, 3);
    /* the source stops right after QUIT; the session's statements are left */
    EXPECT_EQ(program.substr(static_cast<size_t>(p.src.offset)), "\nLIBRARY a 'b';");
    // The newline behind "quit;" has not been consumed, so the line is still 4 and the next reader
    // starts with that newline.
    EXPECT_EQ(p.src.line, 4);
    EXPECT_TRUE(p.errors().empty());
}

// Even an empty program gets one Q call, so a callback that finishes the step can count on being
// reached. With one RUN there are three calls: R, B and Q.
TEST(ParseEngine, EndOfTextEndsTheStepLikeQuit) {
    struct Case { const char* program; size_t calls; size_t statements; };
    const Case cases[] = {
        {"", 1, 0},
        {"proc;", 1, 1},
        {"proc; run;", 3, 1},
        {"proc; run", 3, 1},   /* RUN without ";" at the very end */
        {"/* only a comment */", 1, 0},
    };
    for (const Case& c : cases) {
        Parse p;
        ASSERT_EQ(p.run(c.program), 0) << c.program;
        EXPECT_EQ(p.calls.size(), c.calls) << c.program;
        EXPECT_EQ(p.calls.back().kind, 'Q') << c.program;
        EXPECT_EQ(p.count(), c.statements) << c.program;
        EXPECT_TRUE(p.errors().empty()) << c.program;
    }
}

// Here run and quit stand where a value is expected, so they are stored as text. The single
// recorded call comes from the last "quit;", which stands where a statement begins.
TEST(ParseEngine, RunAsANameInsideAStatementIsNoBoundary) {
    Parse p;
    ASSERT_EQ(p.run("proc name=run; proc name=quit; quit;"), 0);
    EXPECT_TRUE(p.errors().empty());
    ASSERT_EQ(p.count(), 2u);
    EXPECT_EQ(qovpt::slotText(&p.node(0)->options[2]), "run");
    EXPECT_EQ(p.calls.size(), 1u);
}

TEST(ParseEngine, CallbackStatusStopsTheParse) {
    Parse p;
    // This replaces the recording callback of the fixture. Its nonzero status must come back from
    // run() unchanged, and SHOW must stay unparsed, hence the single statement.
    p.params.run = [] { return int32_t{1012}; };
    EXPECT_EQ(p.run("proc; run; show; run;"), 1012);
    EXPECT_EQ(p.count(), 1u);
    EXPECT_TRUE(p.calls.empty());  /* no QUIT after a failed RUN */
}

TEST(ParseRepair, MissingSemicolonIsInsertedAndReportedWithLineAndColumn) {
    Parse p;
    ASSERT_EQ(p.run("proc alpha=5\n  show lib=x;\nrun;"), 0);
    auto errs = p.errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].line, 2);
    EXPECT_EQ(errs[0].column, 3);
    EXPECT_NE(errs[0].text.find("inserted \"ENDJB\""), std::string::npos) << errs[0].text;
    // Syntax errors show up in the state's status and error count, while run() itself still
    // returns 0. A caller has to look at both.
    EXPECT_EQ(p.state()->status, QOVP_STATUS_ERROR);
    EXPECT_EQ(p.state()->errors, 1);
    ASSERT_EQ(p.count(), 2u);
    EXPECT_EQ(p.node(0)->options[1].v.number, 5.0);
    EXPECT_STREQ(p.node(1)->keyword, "SHOW");
    // The error is charged to the statement that was still open when it was found, which is PROC,
    // not SHOW.
    EXPECT_EQ(p.node(0)->errors, 1);
    ASSERT_FALSE(p.calls.empty());
    EXPECT_EQ(p.calls[0].kind, 'R');
}

TEST(ParseRepair, MissingSemicolonBeforeRunStillEndsTheGroup) {
    Parse p;
    ASSERT_EQ(p.run("proc alpha=5\nrun;\nshow;"), 0);
    ASSERT_EQ(p.errors().size(), 1u);
    EXPECT_EQ(p.errors()[0].line, 2);
    EXPECT_EQ(p.errors()[0].column, 1);
    // The three calls are R, B and the Q made at the end of the text. The R call sees PROC
    // complete, so the inserted semicolon closed the statement before the group was handed over.
    ASSERT_EQ(p.calls.size(), 3u);
    EXPECT_EQ(p.calls[0].keywords, (std::vector<std::string>{"PROC"}));
    EXPECT_EQ(p.calls[2].keywords, (std::vector<std::string>{"PROC", "SHOW"}));
}

TEST(ParseRepair, UnknownKeywordIsRepairedByTheCheapestChoice) {
    Parse p;
    ASSERT_EQ(p.run("proc alpha=5\n     bogus=7 fast;\nshow lib=w;"), 0);
    auto errs = p.errors();
    // The number of errors is left open, since the repair may take more than one step; what is
    // fixed is that the first one points at "bogus".
    ASSERT_FALSE(errs.empty());
    EXPECT_EQ(errs[0].line, 2);
    EXPECT_EQ(errs[0].column, 6);
    EXPECT_NE(errs[0].text.find("\"bogus\""), std::string::npos) << errs[0].text;
    EXPECT_EQ(p.state()->status, QOVP_STATUS_ERROR);
    /* the statement goes on after the repair and the next one is intact */
    ASSERT_EQ(p.count(), 2u);
    // The flag set by "fast" shows that the options behind the repaired place are still read into
    // the same statement.
    EXPECT_EQ(qovp_node_flag(p.node(0), 1), 1);
    EXPECT_EQ(std::string(p.node(1)->options[0].v.libname, 8), "W       ");
    EXPECT_EQ(p.node(1)->errors, 0);
}

TEST(ParseRepair, UnknownStatementIsDeletedUpToRunButNeverRunOrQuit) {
    /* statement keywords can never be inserted: only deletion repairs an unknown statement */
    grammargen::Tables t;
    std::string err;
    // ENDJB is the terminal that a semicolon matches. This grammar knows just the statements A and
    // B, so "frob" cannot be taken for anything else, and the cost of 127 keeps A and B from being
    // inserted in front of it.
    ASSERT_TRUE(grammargen::compile("%insert \"A\" 127\n%insert \"B\" 127\n"
                                    "s : st s | ;\nst : \"A\" @3(1) ENDJB @4 | \"B\" @3(1) ENDJB @4 ;\n",
                                    t, err)) << err;
    // The second case has two unknown statements before QUIT and still expects one error, so a
    // single deletion may run across semicolons. Its "b;" stands after QUIT and must not reach the
    // list.
    struct Case {
        const char* text;
        std::vector<std::string> atQuit;   /* the list the QUIT callback sees */
        size_t runs;                       /* RUN callbacks */
        int32_t line, column;              /* the one error */
    } cases[] = {
        {"a;\nfrob 5;\nrun;\nb;\nquit;", {"A", "B"}, 1, 2, 1},
        {"a;\nfrob 5; more 6;\nquit;\nb;", {"A"}, 0, 2, 1},
        {"a;\n  frob;\nrun;", {"A"}, 1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parse p;
        // The block reaches its tables through pointers, so the tables object is declared outside
        // the loop and outlives each parse. The callbacks are set by hand because this block comes
        // straight from the grammar compiler.
        p.pcb = t.control();
        p.pcb.tokenCallback = xttk;
        p.pcb.semanticCallback = xsem;
        ASSERT_EQ(p.run(c.text), 0);
        auto errs = p.errors();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].line, c.line);
        EXPECT_EQ(errs[0].column, c.column);
        EXPECT_NE(errs[0].text.find("deleted \"frob\""), std::string::npos) << errs[0].text;
        // Quoted words in the message are the deleted tokens, so finding "run" or "quit" there
        // would mean that a group boundary had been thrown away.
        EXPECT_EQ(errs[0].text.find("\"run\""), std::string::npos) << errs[0].text;
        EXPECT_EQ(errs[0].text.find("\"quit\""), std::string::npos) << errs[0].text;
        size_t runs = 0;
        for (const auto& call : p.calls) runs += call.kind == 'R' ? 1 : 0;
        EXPECT_EQ(runs, c.runs);
        ASSERT_FALSE(p.calls.empty());
        EXPECT_EQ(p.calls.back().kind, 'Q');
        EXPECT_EQ(p.calls.back().keywords, c.atQuit);
    }
}

// The boundary word is kept and the words up to its semicolon are dropped in one error, placed at
// the first dropped word: column 5 after "run ", column 6 after "quit ". The second case has the
// semicolon on the next line, so the deletion does not stop at the line end.
TEST(ParseRepair, WordsAfterRunOrQuitAreDeletedAndTheGroupsKept) {
    grammargen::Tables t;
    std::string err;
    ASSERT_TRUE(
        grammargen::compile("%insert \"A\" 127\n%insert \"B\" 127\n"
                            "s : st s | ;\nst : \"A\" @3(1) ENDJB @4 | \"B\" @3(1) ENDJB @4 ;\n",
                            t, err))
        << err;
    struct Case {
        const char* text;
        std::vector<std::string> atQuit; /* the list the QUIT callback sees */
        size_t runs;                     /* RUN callbacks */
        int32_t line, column;            /* the one error */
        const char* repaired;            /* what it says was deleted */
    } cases[] = {
        {"a;\nrun cfdates x y;\nb;\nrun;\nquit;", {"A", "B"}, 2, 2, 5, "deleted \"cfdates\" \"x\" \"y\" after \"run\""},
        {"a;\nrun 5\n;b;\nquit;", {"A", "B"}, 1, 2, 5, "deleted \"5\" after \"run\""},
        {"a;\nquit now;\nb;\nrun;", {"A"}, 0, 2, 6, "deleted \"now\" after \"quit\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parse p;
        p.pcb = t.control();
        p.pcb.tokenCallback = xttk;
        p.pcb.semanticCallback = xsem;
        ASSERT_EQ(p.run(c.text), 0);
        auto errs = p.errors();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].line, c.line);
        EXPECT_EQ(errs[0].column, c.column);
        EXPECT_NE(errs[0].text.find(c.repaired), std::string::npos) << errs[0].text;
        // B calls are recorded too, so the RUN groups are counted by kind rather than by the size
        // of the list.
        size_t runs = 0;
        for (const auto& call : p.calls) runs += call.kind == 'R' ? 1 : 0;
        EXPECT_EQ(runs, c.runs);
        ASSERT_FALSE(p.calls.empty());
        EXPECT_EQ(p.calls.back().kind, 'Q');
        EXPECT_EQ(p.calls.back().keywords, c.atQuit);
    }
}

TEST(ParseRepair, DeletionIsChosenWhenItIsCheaper) {
    /* a stray ")" costs 10 to delete; nothing can be inserted before it */
    Parse p;
    ASSERT_EQ(p.run("proc ) fast;"), 0);
    auto errs = p.errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].column, 6);
    EXPECT_NE(errs[0].text.find("deleted \")\""), std::string::npos) << errs[0].text;
    // The option behind the deleted token still takes effect, so the repair dropped no more than
    // the parenthesis.
    EXPECT_EQ(qovp_node_flag(p.node(0), 1), 1);
}

TEST(ParseRepair, InsertedValuesStoreNothing) {
    /* "alpha=;" gets an INT inserted; the slot stays unset */
    Parse p;
    ASSERT_EQ(p.run("proc alpha=; show;"), 0);
    ASSERT_EQ(p.errors().size(), 1u);
    ASSERT_EQ(p.count(), 2u);
    // An inserted token carries no value from the source. Storing one would make a made-up number
    // look like the user's.
    EXPECT_EQ(p.node(0)->options[1].mark, 0);
}

TEST(ParseRepair, EndOfTextInsideAStatementIsRepaired) {
    Parse p;
    ASSERT_EQ(p.run("proc alpha=5"), 0);
    ASSERT_EQ(p.errors().size(), 1u);
    // The text is 12 characters long, so an error at its end is reported at column 13, one past
    // the last character.
    EXPECT_EQ(p.errors()[0].column, 13);
    ASSERT_EQ(p.count(), 1u);
    EXPECT_EQ(p.node(0)->options[1].v.number, 5.0);
}

// The column is that of the value at fault, not of the option name. In "proc hor=5 to 1;" it is
// 15, the end value of the range, because that is where the range is known to fail. OUTV without a
// procedure statement is reported at its own keyword.
TEST(ParseSemantics, RangeChecksAndLengthsReportAtTheValue) {
    struct Case { const char* program; int32_t column; const char* message; };
    const Case cases[] = {
        {"proc alpha=0;", 12, "out of range (1 to 100)"},
        {"proc alpha=101;", 12, "out of range (1 to 100)"},
        {"proc name=abcdefghi;", 11, "longer than 8"},
        {"proc hor=5 to 1;", 15, "cannot reach its end"},
        {"proc hor=1 to 1000000;", 15, "more than 100000"},
        {"outv a;", 1, "needs the procedure statement"},
    };
    for (const Case& c : cases) {
        Parse p;
        ASSERT_EQ(p.run(c.program), 0) << c.program;
        auto errs = p.errors();
        ASSERT_EQ(errs.size(), 1u) << c.program;
        EXPECT_EQ(errs[0].line, 1) << c.program;
        EXPECT_EQ(errs[0].column, c.column) << c.program;
        EXPECT_NE(errs[0].text.find(c.message), std::string::npos) << c.program << ": " << errs[0].text;
        EXPECT_EQ(p.state()->status, QOVP_STATUS_ERROR) << c.program;
    }
    Parse ok;
    // Both limits of alpha are allowed. A range may run downwards with a negative step, 3 to 1 by
    // -1 giving 3, 2, 1, and "by alt" steps by two, so 7 to 9 gives 7 and 9.
    ASSERT_EQ(ok.run("proc alpha=1; proc alpha=100; proc hor=3 to 1 by -1, 7 to 9 by alt;"), 0);
    EXPECT_TRUE(ok.errors().empty());
    EXPECT_EQ(qovpt::listNumbers(&ok.node(2)->options[8]), (std::vector<double>{3, 2, 1, 7, 9}));
}

// The count slot is marked although it holds 0, which lets a reader tell "vars=()" from a
// statement with no vars at all.
TEST(ParseSemantics, EmptyListStillStoresItsCount) {
    Parse p;
    ASSERT_EQ(p.run("proc vars=();"), 0);
    const QovpSlot* s = p.node(0)->options;
    EXPECT_EQ(s[7].mark, 1);
    EXPECT_EQ(*static_cast<const int32_t*>(s[7].ptr), 0);
    EXPECT_EQ(s[6].v.count, 0);
}

TEST(ParseDriver, XsparseInstallsDefaultsAndTakesTheModeFromTheTraceBytes) {
    Parse p;
    // With both callbacks cleared, xsparse has to supply its own; the checks after the call expect
    // xttk, xsem and the anchor.
    p.pcb.tokenCallback = nullptr;
    p.pcb.semanticCallback = nullptr;
    p.task[QOVP_TASK_SYNTRACE] = 1;
    p.task[QOVP_TASK_SEMTRACE] = 1;
    p.text = "proc fast;";
    // The source points into p.text without copying it, so the string must not change until the
    // parse has returned. This test calls xsparse directly and therefore does by hand the setup of
    // source, current fixture and current task.
    p.src.text = p.text.data();
    p.src.length = static_cast<int64_t>(p.text.size());
    p.src.line = p.src.column = 1;
    Parse::current() = &p;
    qovp_set_current_task(p.task);
    EXPECT_EQ(xsparse(&p.pcb, &p.params), 0);
    // Both globals are cleared after the call: p is a local that is about to go away, and the last
    // check of this test needs a state with no current task.
    qovp_set_current_task(nullptr);
    Parse::current() = nullptr;
    EXPECT_EQ(p.pcb.tokenCallback, &xttk);
    EXPECT_EQ(p.pcb.semanticCallback, &xsem);
    EXPECT_EQ(p.pcb.anchor, static_cast<void*>(xtanch));
    bool sawMatch = false, sawAction = false;
    for (const auto& r : p.reports) {
        // rfind with position 0 can match at the start alone, so this is a prefix test. Each trace
        // byte must bring its own kind of line, "match" for one and "action" for the other.
        sawMatch |= r.text.rfind("match", 0) == 0;
        sawAction |= r.text.rfind("action", 0) == 0;
    }
    EXPECT_TRUE(sawMatch);
    EXPECT_TRUE(sawAction);
    EXPECT_EQ(p.count(), 1u);
    /* without a current task there is nothing to parse */
    EXPECT_EQ(xsparse(&p.pcb, &p.params), static_cast<int32_t>(QOV_S_BADARG));
}

TEST(ParseDriver, BlockWithItsOwnCallbacksKeepsThem) {
    Parse p;
    // A lambda without captures is needed to fit the callback field, so the counter is static. It
    // is set to zero again on the next line because a static keeps its value if the test is
    // repeated in one process.
    static int calls = 0;
    calls = 0;
    p.pcb.semanticCallback = [](QovParseControl* c, QovpEngine* e, const QovpAction* a) {
        ++calls;
        return xsem(c, e, a);
    };
    QovpSemanticFn own = p.pcb.semanticCallback;
    p.text = "show;";
    p.src.text = p.text.data();
    p.src.length = 5;
    p.src.line = p.src.column = 1;
    Parse::current() = &p;
    qovp_set_current_task(p.task);
    EXPECT_EQ(xsparse(&p.pcb, &p.params), 0);
    qovp_set_current_task(nullptr);
    Parse::current() = nullptr;
    EXPECT_EQ(p.pcb.semanticCallback, own);
    EXPECT_EQ(calls, 2);  /* begin and end of SHOW */
}

TEST(ParseDriver, RefusesBrokenTablesAndArguments) {
    Parse p;
    // The list is copied first, so the damage stays in this test and does not reach the tables
    // that other tests use. The loop then looks for a nonzero entry, one that names a production,
    // and puts an impossible number there.
    std::vector<int16_t> list(p.pcb.parseList, p.pcb.parseList + p.pcb.parseListCount);
    size_t at = 0;
    while (list[at] == 0) ++at;
    list[at] = 30000;  /* a production that does not exist */
    QovParseControl bad = p.pcb;
    bad.parseList = list.data();
    uint8_t task[QOVP_TASK_BLOCK_SIZE] = {};
    EXPECT_EQ(xsproc(&bad, task, 0, nullptr, 0, 0), static_cast<int32_t>(QOV_S_BADARG));
    // Each bad block starts again from p.pcb and spoils one thing, so an earlier fault cannot hide
    // a later one.
    QovParseControl noExtent = p.pcb;
    noExtent.extent = QovpTableExtent{};
    EXPECT_EQ(xsproc(&noExtent, task, 0, nullptr, 0, 0), static_cast<int32_t>(QOV_S_BADARG));
    QovParseControl noCallback = p.pcb;
    noCallback.tokenCallback = nullptr;
    EXPECT_EQ(xsproc(&noCallback, task, 0, nullptr, 0, 0), static_cast<int32_t>(QOV_S_BADARG));
    EXPECT_EQ(xsproc(&p.pcb, task, 4, nullptr, 0, 0), static_cast<int32_t>(QOV_S_BADARG));
    EXPECT_EQ(xsproc(nullptr, task, 0, nullptr, 0, 0), static_cast<int32_t>(QOV_S_BADARG));
}

TEST(ParseDriver, TablesThatPredictInACircleStopWithAStatus) {
    grammargen::Tables t;
    std::string err;
    ASSERT_TRUE(grammargen::compile("s : a ;\na : b ;\nb : \"X\" ;\n", t, err)) << err;
    /* b : "X" becomes b : a, so a and b predict each other on "X" forever */
    const int16_t a = static_cast<int16_t>(t.terminals.size() + 2);
    t.productionList[t.productionIndex[2] + 1] = a;
    Parse p;
    p.pcb = t.control();
    p.pcb.tokenCallback = xttk;
    p.pcb.semanticCallback = xsem;
    // No token is consumed while a and b predict each other, so the end of input cannot stop the
    // parse; the engine has to notice the circle itself and return a status.
    EXPECT_EQ(p.run("x"), static_cast<int32_t>(QOV_S_FAILED));
}

// The grammar file is compiled again at run time and compared with the tables built into the
// program, so the two go out of step visibly if one is changed without the other.
TEST(ParseDriver, BuildTimeTablesEqualTheCompilersOwn) {
    std::ifstream in(PTEST_GRAMMAR);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    grammargen::Tables t;
    std::string err;
    ASSERT_TRUE(grammargen::compile(text.str(), t, err)) << err;
    const QovParseControl* g = qovg_ptest_template();
    QovParseControl m = t.control();
    EXPECT_EQ(g->terminalCount, m.terminalCount);
    EXPECT_EQ(g->parseListCount, m.parseListCount);
    EXPECT_EQ(g->insertionCount, m.insertionCount);
    EXPECT_EQ(std::memcmp(&g->extent, &m.extent, sizeof(m.extent)), 0);
    // Entries of this list and of the production list are two bytes wide, hence the factor 2; the
    // symbol table and the insertion costs are measured in bytes.
    EXPECT_EQ(std::memcmp(g->parseList, m.parseList, 2u * m.parseListCount), 0);
    EXPECT_EQ(std::memcmp(g->productionList, m.productionList, 2u * m.extent.productionEntries), 0);
    EXPECT_EQ(std::memcmp(g->symbolTable, m.symbolTable, m.extent.symbolBytes), 0);
    EXPECT_EQ(std::memcmp(g->insertionCosts, m.insertionCosts, m.terminalCount + m.extent.nonterminals), 0);
}

TEST(ParseFuzz, RandomTokenStreamsNeverCrash) {
    // The semicolon is listed three times so that statements end often enough to reach deep
    // states. Open quotes, open comments, bad dates and an overflowing number exercise the
    // scanner's error paths.
    const char* const vocab[] = {
        "proc", "outv", "show", "totable", "alpha", "name", "title", "data", "mode", "vars",
        "hor", "seed", "when", "fast", "quiet", "slow", "lib", "who", "to", "by", "alt",
        "run", "quit", "RUN;", "QUIT;", "=", "(", ")", ",", "-", ";", ";", ";", "x", "a.b",
        "12", "-4", "3.5", ".", "'txt'", "'01JAN2020'd", "'99XYZ'd", "'n m'n", "date9.",
        "$char3.", "/* c */", "* note;", "'open", "/* open", "@", "\xC3\xA9", "1e999", "'10:61't",
        "<=", "\"q\"", "()", "(", "((", "'a''b'",
    };
    const size_t nv = sizeof(vocab) / sizeof(vocab[0]);
    // The fixed seed makes each run use the same programs, so a failure can be repeated; the
    // failing program is also printed.
    std::mt19937 rng(20260101u);
    for (int iter = 0; iter < 3000; ++iter) {
        std::string program;
        int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) {
            program += vocab[rng() % nv];
            program += (rng() % 4 == 0) ? "\n" : " ";
        }
        Parse p;
        int32_t rc = p.run(program, static_cast<int32_t>(rng() % 4));
        ASSERT_EQ(rc, 0) << program;
        ASSERT_LE(p.src.offset, p.src.length) << program;
        // No vocabulary entry holds more than one semicolon, so n entries can finish at most n
        // statements, and one more may be left open at the end.
        ASSERT_LE(p.count(), static_cast<size_t>(n) + 1) << program;
        ASSERT_FALSE(p.calls.empty()) << program;
        EXPECT_EQ(p.calls.back().kind, 'Q') << program;
        for (const auto& r : p.errors()) {
            ASSERT_GE(r.line, 1) << program;
            ASSERT_GE(r.column, 1) << program;
        }
    }
}

}  // namespace

namespace {

/* Token routine of the fuzz test: random terminals, then the end marker. */
struct RandomTokens {
    // The token callback has no parameter for user data, so its state lives in this global. The
    // string also owns the text that the current token points to, which stays valid until the next
    // token replaces it.
    std::mt19937 rng{7u};
    int left = 0;
    std::string text;
};
RandomTokens gRandom;

int32_t randomToken(QovParseControl* pcb, QovpEngine*, QovpToken* out) {
    *out = QovpToken{};
    out->line = 1;
    // The column is computed before left is counted down, so it rises by one with each token: 39
    // tokens left give column 2, none left gives 41.
    out->column = 1 + (40 - gRandom.left);
    if (gRandom.left-- <= 0) {
        out->terminal = pcb->terminalCount;
        out->text = "";
        return 0;
    }
    /* mostly real terminals, sometimes nonsense the engine must refuse */
    int32_t pick = static_cast<int32_t>(gRandom.rng() % (pcb->terminalCount + 3)) - 1;
    out->terminal = pick;
    out->tokenClass = (pick >= 1 && pick <= QOVP_VLITERAL) ? pick : 0;
    static const char* const words[] = {"x", "", "run", "QUIT", "a.b", "12", "toolongnamefortheslots_toolong"};
    // The word is drawn without regard to the terminal, so a number may carry "run" and a name may
    // be empty. The engine cannot rely on text and terminal agreeing.
    gRandom.text = words[gRandom.rng() % 7];
    out->text = gRandom.text.c_str();
    out->length = static_cast<int32_t>(gRandom.text.size());
    // Values run from -100 to 199, so they fall on both sides of limits such as 1 to 100 for
    // alpha.
    out->value = static_cast<double>(static_cast<int32_t>(gRandom.rng() % 300) - 100);
    return 0;
}

TEST(ParseFuzz, RandomTerminalStreamsFromAForeignTokenRoutine) {
    for (int iter = 0; iter < 3000; ++iter) {
        Parse p;
        p.pcb.tokenCallback = randomToken;
        // The generator is not seeded again for each iteration, so iteration k depends on the ones
        // before it and must be reproduced by running the loop from the start.
        gRandom.left = static_cast<int>(gRandom.rng() % 40);
        ASSERT_EQ(p.run("", static_cast<int32_t>(iter % 4)), 0) << "iteration " << iter;
        ASSERT_FALSE(p.calls.empty());
        EXPECT_EQ(p.calls.back().kind, 'Q');
        // At most 39 tokens come before the end marker, so 41 statements is an upper bound with a
        // little room.
        ASSERT_LE(p.count(), 41u);
    }
}

TEST(ParseFuzz, RandomBytesNeverCrash) {
    std::mt19937 rng(99u);
    for (int iter = 0; iter < 2000; ++iter) {
        std::string program;
        int n = static_cast<int>(rng() % 120);
        for (int k = 0; k < n; ++k) {
            // One draw decides the class of the character: 70 in 100 printable, 15 from the twelve
            // special ones, and 15 any byte at all, zero included.
            unsigned r = rng() % 100;
            /* printable ASCII mostly, then the characters the scanner treats specially */
            char c = r < 70 ? static_cast<char>(0x20 + rng() % 95)
                   : r < 85 ? "';()=.\"*/-$\n"[rng() % 12]
                            : static_cast<char>(rng() % 256);
            program.push_back(c);
        }
        Parse p;
        // Whatever the bytes are, they count as errors in the program and not as a failed parse,
        // so the status must be 0 and the read position must stay within the text.
        ASSERT_EQ(p.run(program), 0);
        ASSERT_LE(p.src.offset, p.src.length);
        ASSERT_FALSE(p.calls.empty());
    }
}

}  // namespace
