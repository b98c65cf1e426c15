/*
** Tests of session programs and procedure steps: return codes, exit
** handlers that see the entry's state, options and host variables reaching
** the procedure, host statements and their failures, and the quvirel program.
*/
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "supfixture.h"

namespace {

TEST_F(SupervisorTest, StepEndsThroughXexitWithEachReturnCode) {
    for (int32_t code : {0, 1008, 1012, 1016, 3000}) {
        SCOPED_TRACE(code);
        s()->messages.clear();
        std::string prog = "SET RC = '" + std::to_string(code) + "';\nTESTPROC;\nRUN;\nQUIT;\n";
        EXPECT_EQ(run(prog), code);
        /* handlers ran last registered first, both seeing the state record alive */
        int second = indexOf(900, 12), first = indexOf(900, 11);
        ASSERT_GE(second, 0);
        ASSERT_GT(first, second);
        EXPECT_EQ(messages(900, 12)[0], "5eed ending");
        EXPECT_EQ(messages(900, 11)[0], "5eed ending");
        /* the resource's clean-up ran at the end of the step, after the handlers */
        EXPECT_GT(indexOf(900, 20), first);
        /* a 2-byte buffer is too small for RC and reports the needed length */
        std::string text = std::to_string(code);
        EXPECT_EQ(messages(900, 2), text.size() > 2 ? std::vector<std::string>{std::to_string(text.size())}
                                                    : std::vector<std::string>{});
        EXPECT_EQ(messages(900, 4).size(), 1u);
        EXPECT_EQ(s()->procAnchor.state, nullptr);
        EXPECT_EQ(xytcur(), nullptr);
    }
}

TEST_F(SupervisorTest, HighestStepCodeWinsAndStepSourceRunsToQuit) {
    /* the steps run on after the failure only under NOERRORSTOP */
    std::string prog =
        "OPTIONS NOERRORSTOP; SET RC = '1012'; TESTPROC first=1; RUN; QUIT;\n"
        "SET RC = '4'; testproc; QUIT;\n";
    EXPECT_EQ(run(prog), 1012);
    std::vector<std::string> src = messages(900, 3);
    ASSERT_EQ(src.size(), 2u);
    EXPECT_EQ(src[0], "TESTPROC first=1; RUN; QUIT;");
    EXPECT_EQ(src[1], "testproc; QUIT;");
    /* a step without QUIT runs to the end of the program */
    s()->messages.clear();
    EXPECT_EQ(run("SET RC = '0'; TESTPROC; RUN;"), 0);
    EXPECT_EQ(messages(900, 3), std::vector<std::string>{"TESTPROC; RUN;"});
}

TEST_F(SupervisorTest, OptionsOfTheProgramReachTheProcedure) {
    struct Case {
        const char* options;
        const char* seen;
    } cases[] = {
        {"", "GENERIC=0 LINESIZE=132 DEBUG= SYN=0 SEM=0 OUT=132"},
        {"OPTIONS GENERIC LINESIZE=100 DEBUG='syn';", "GENERIC=1 LINESIZE=100 DEBUG=syn SYN=1 SEM=0 OUT=100"},
        {"OPTIONS DEBUG='SEMANTICS,SYNTAX' NOGENERIC;", "GENERIC=0 LINESIZE=132 DEBUG=SEMANTICS,SYNTAX SYN=1 SEM=1 OUT=132"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        s()->messages.clear();
        s()->options["DEBUG"].text.clear();
        s()->options["GENERIC"].num = 0;
        s()->options["LINESIZE"].num = 132;
        EXPECT_EQ(run(std::string(c.options) + " TESTPROC; QUIT;"), 0);
        EXPECT_EQ(messages(900, 1), std::vector<std::string>{c.seen});
    }
    /* a DEBUG value longer than 200 characters is searched in full */
    s()->messages.clear();
    EXPECT_EQ(run("OPTIONS DEBUG='" + std::string(300, 'x') + "sem'; TESTPROC; QUIT;"), 0);
    ASSERT_EQ(messages(900, 1).size(), 1u);
    EXPECT_NE(messages(900, 1)[0].find("SYN=0 SEM=1"), std::string::npos);
}

TEST_F(SupervisorTest, HostStatementsTakeEffect) {
    const std::string data = librefPath("WORK") + "/x";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    EXPECT_EQ(run("LIBRARY mylib '" + data + "'; SET Greeting = 'it''s; here';\n"
                  "SETTING 'OSENV.QOVS_TEST_VAR' = 'from setting'; LET n = 2.5; LET t = 'a;b';"),
              0);
    EXPECT_EQ(librefPath("MYLIB"), data);
    char buf[64] = {};
    int64_t len = 0;
    ASSERT_EQ(wzosvar("greeting", -1, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "it's; here");
    ASSERT_EQ(wzosvar("QOVS_TEST_VAR", -1, buf, sizeof buf, &len), 0u);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "from setting");
    double n = 0;
    ASSERT_EQ(xjsymgn(nullptr, "N", -1, &n, 0x4c, 0), 0u);
    EXPECT_EQ(n, 2.5);
    char* t = nullptr;
    ASSERT_EQ(xjsymgc(nullptr, "t", -1, &t, &len, 0x4c, 0), 0u);
    EXPECT_EQ(std::string(t), "a;b");
    xjsymfr(t);
}

/* ENGINE= and OPTIONS= after the directory, in either order, are kept with the library; an unknown engine is refused. */
TEST_F(SupervisorTest, ALibraryKeepsItsEngineAndOptionText) {
    const std::string data = librefPath("WORK") + "/srv";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    EXPECT_EQ(run("LIBRARY srv '" + data +
                  "' OPTIONS='UKXLIB=\"My Lib\" PWD=x' ENGINE=ukx;\n"
                  "LIBRARY plain '" +
                  data + "' ENGINE=base;"),
              0);
    XoLibInfo info{};
    std::memcpy(info.libref, "SRV     ", 8);
    ASSERT_EQ(xhlinf2(&info), XO_OK);
    EXPECT_EQ(std::string(info.engine, 8), "UKX     ");
    ASSERT_NE(info.options, nullptr);
    EXPECT_EQ(std::string(info.options, static_cast<size_t>(info.optionsLen)), "UKXLIB=\"My Lib\" PWD=x");
    std::memcpy(info.libref, "PLAIN   ", 8);
    ASSERT_EQ(xhlinf2(&info), XO_OK);
    EXPECT_EQ(std::string(info.engine, 8), "        ");
    EXPECT_EQ(info.options, nullptr);
    s()->messages.clear();
    EXPECT_EQ(run("LIBRARY other '" + data + "' ENGINE=ORACLE;"), QOVS_RC_INVALID);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_BADVALUE).size(), 1u);
    std::memcpy(info.libref, "OTHER   ", 8);
    EXPECT_EQ(xhlinf2(&info), XO_S_NOLIB);
}

TEST_F(SupervisorTest, BadStatementsFailWithMessageAndCode3000) {
    struct Case {
        const char* program;
        int32_t number;        /* host message */
        size_t count;          /* how many of them */
    } cases[] = {
        {"FROBNICATE everything;", QOVS_MSG_STATEMENT, 1},
        {"LIBRARY 'no libref';", QOVS_MSG_STATEMENT, 1},
        {"LIBRARY 9lib '/x';", QOVS_MSG_STATEMENT, 1},
        {"LIBRARY toolongli '/x';", QOVS_MSG_BADVALUE, 1},
        {"LIBRARY WORK '/x';", QOVS_MSG_BADVALUE, 1},
        {"LIBRARY a '/x' ENGINE=UKX ENGINE=UKX;", QOVS_MSG_STATEMENT, 1},
        {"LIBRARY a '/x' OPTIONS=unquoted;", QOVS_MSG_STATEMENT, 1},
        {"LIBRARY a '/x' ENGINE='UKX';", QOVS_MSG_STATEMENT, 1},
        {"SET x = unquoted;", QOVS_MSG_STATEMENT, 1},
        {"SET a;b = 'v';", QOVS_MSG_STATEMENT, 2}, /* two statements, both of unknown shape */
        {"OPTIONS NOSUCHOPTION=1;", QOVS_MSG_OPTION, 1},
        {"OPTIONS LINESIZE='wide';", QOVS_MSG_OPTION, 1},
        {"OPTIONS LINESIZE=0;", QOVS_MSG_OPTION, 1},
        {"IMPORT TABLE work.t FROM 'no-such-file.csv';", QOVS_MSG_TABLE, 1},
        {"EXPORT TABLE work.t TO 'x.csv';", QOVS_MSG_TABLE, 1}, /* no table work.t */
        {"PRINT TABLE work.t OBS=5;", QOVS_MSG_TABLE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        s()->messages.clear();
        EXPECT_EQ(run(c.program), QOVS_RC_INVALID);
        EXPECT_EQ(messages(QOVS_GROUP_HOST, c.number).size(), c.count);
    }
    EXPECT_EQ(s()->hostVars.count("A"), 0u);
    /* a failed statement leaves the option as it was; the program stops there, or goes on under NOERRORSTOP */
    EXPECT_EQ(s()->options["LINESIZE"].num, 132);
    EXPECT_EQ(run("OPTIONS LINESIZE=0; SET after = 'yes';"), QOVS_RC_INVALID);
    EXPECT_EQ(s()->hostVars.count("AFTER"), 0u);
    EXPECT_EQ(run("OPTIONS NOERRORSTOP; OPTIONS LINESIZE=0; SET after = 'yes';"), QOVS_RC_INVALID);
    EXPECT_EQ(s()->hostVars["AFTER"], "yes");
}

TEST_F(SupervisorTest, SyntaxErrorsStopTheProgramWithTheirLine) {
    struct Case {
        std::string program;
        const char* line;
    } cases[] = {{"SET a = 'open;\n", "line 1 column 9: quote not closed"},
                 {"SET a = 'x';\n  /* open comment", "line 2 column 3: comment not closed"},
                 {"SET a = 'x';\nSET b = 'y'\n", "line 2 column 1: the statement has no ';' at its end"},
                 {"SET a = 'x';\n\n * note without end", "line 3 column 2: comment statement without ';'"},
                 {"SET a = 'x';\nSET b =\n '" + std::string(32768, 't') + "';", "line 3 column 2: text longer than 32767 bytes"}};
    for (const Case& c : cases) {
        const std::string& prog = c.program;
        SCOPED_TRACE(prog.substr(0, 40));
        s()->messages.clear();
        s()->hostVars.clear();
        QovStatus st = 0;
        EXPECT_EQ(run(prog, &st), QOVS_RC_INVALID);
        EXPECT_EQ(st, QOVS_S_SYNTAX);
        EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_SYNTAX), std::vector<std::string>{c.line});
        EXPECT_TRUE(s()->hostVars.empty());  /* nothing ran */
    }
}

/* Host statements as users write them: what each does to the session, and the message it leaves. */
TEST_F(SupervisorTest, HostStatementEdgesTakeEffectOrAreRefusedWhole) {
    struct Case {
        const char* program;
        int32_t rc;
        const char* check;     /* "OPTION=value", "MACRO=value" or "VAR=value" after the run */
        const char* line;      /* part of a log line, or "" */
    } cases[] = {
        /* a statement with a bad entry changes nothing, even the good entries before it */
        {"OPTIONS LINESIZE=77 BOGUS=1;", QOVS_RC_INVALID, "OPTION LINESIZE=132",
         "[990-4] Unknown option or value not valid for it: BOGUS (line 1)"},
        {"OPTIONS LINESIZE=77 PAGESIZE=0;", QOVS_RC_INVALID, "OPTION LINESIZE=132", "PAGESIZE=0 (line 1)"},
        {"OPTIONS LINESIZE=77 PAGESIZE=40;", 0, "OPTION PAGESIZE=40", ""},
        /* numbers below the smallest normal double are numbers */
        {"LET x = 5e-324;", 0, "MACRO X=4.9406564584124654e-324", ""},
        {"LET x = 2.5e-310;", 0, "MACRO X=2.5000000000000171e-310", ""},
        {"LET x = 1e999;", QOVS_RC_INVALID, "MACRO X=", "number 1e999 (line 1)"},
        /* a stray comment end begins a comment statement: it is warned about, the program goes on */
        {"/* one */ */ SET skipped = 'y';\nSET kept = 'y';", 0, "VAR KEPT=y",
         "WARNING: [990-14] A statement begins with */ and is a comment up to its ;: line 1 column 11"},
        {"SET a = '1';\n\nLIBRARY x '/no/such/dir';", QOVS_RC_INVALID, "VAR A=1",
         "no directory '/no/such/dir' (line 3)"},
        /* an engine must be one the tables keep */
        {"SET a = '1';\nLIBRARY x NOSUCH '/tmp';", QOVS_RC_INVALID, "VAR A=1", "engine NOSUCH"},
        {"SET a = '1';\nIMPORT TABLE nolib.t FROM 'x.csv';", QOVS_RC_INVALID, "VAR A=1",
         "NOLIB.t: libref not assigned (80003806) (line 2)"},
        /* a status shown to the user carries its cause in words */
        {"SET a = '1';\nIMPORT TABLE t FROM '/no/such/file.csv';", QOVS_RC_INVALID, "VAR A=1",
         "file '/no/such/file.csv' cannot be opened: directory not found (80BFE802) (line 2)"},
        {"SET a = '1';\nEXPORT TABLE nosuch TO 'x.csv';", QOVS_RC_INVALID, "VAR A=1",
         "WORK.nosuch cannot be opened: no such table (80003809) (line 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        s()->lines.clear();
        s()->macros.clear();
        s()->hostVars.clear();
        s()->options["LINESIZE"].num = 132;
        EXPECT_EQ(run(c.program), c.rc);
        std::string check = c.check, key = check.substr(check.find(' ') + 1, check.find('=') - check.find(' ') - 1);
        std::string want = check.substr(check.find('=') + 1), got;
        if (check.rfind("OPTION", 0) == 0) got = std::to_string(static_cast<int64_t>(s()->options[key].num));
        if (check.rfind("MACRO", 0) == 0 && s()->macros.count(key)) {
            char num[40];
            std::snprintf(num, sizeof num, "%.17g", s()->macros[key].num);
            got = num;
        }
        if (check.rfind("VAR", 0) == 0) got = s()->hostVars[key];
        EXPECT_EQ(got, want);
        EXPECT_EQ(s()->hostVars.count("SKIPPED"), 0u);
        bool found = *c.line == '\0';
        for (const qovs::LogLine& l : s()->lines) found |= l.text.find(c.line) != std::string::npos;
        EXPECT_TRUE(found) << c.line;
    }
}

TEST_F(SupervisorTest, MissingProcedureLibraryEndsTheStepWith1016) {
    ASSERT_EQ(qovs_session_map_procedure(session, "NOLIB", "qovnosuchproc"), 0u);
    EXPECT_EQ(run("OPTIONS NOERRORSTOP; NOLIB; RUN; QUIT; SET after = 'ran';"), QOVS_RC_RESOURCE);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_LIBRARY).size(), 1u);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_STEPEND), std::vector<std::string>{"NOLIB return code 1016"});
    EXPECT_EQ(s()->hostVars["AFTER"], "ran");
    /* keywords and library names that could reach outside the search path are refused */
    EXPECT_NE(qovs_session_map_procedure(session, "EVIL", "../libx"), 0u);
    EXPECT_NE(qovs_session_map_procedure(session, "A;B", "qovtestproc"), 0u);
}

TEST(QuvirelProgram, ExitStatusCarriesTheHighestStepCode) {
    struct Case {
        const char* rc;
        int status;
    } cases[] = {{"0", 0}, {"4", 4}, {"1008", 108}, {"1012", 112}, {"1016", 116}, {"3000", 120}, {"-5", 255}};
    std::string dir = ::testing::TempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        /* names of this process's own: other test runs may share the directory */
        std::string prog = dir + "/quvirel_test_prog_" + std::to_string(getpid()) + ".qv";
        std::string outPath = dir + "/quvirel_test_out_" + std::to_string(getpid()) + ".txt";
        std::ofstream(prog) << "SET RC = '" << c.rc << "';\nTESTPROC;\nQUIT;\n";
        std::string cmd = binDir() + "/quvirel --procedure TESTPROC=qovtestproc " + prog + " > " + outPath + " 2>&1";
        int w = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(w));
        EXPECT_EQ(WEXITSTATUS(w), c.status);
        std::ifstream out(outPath);
        std::string all((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        EXPECT_NE(all.find(std::string("highest return code ") + c.rc), std::string::npos);
        std::remove(prog.c_str());
        std::remove(outPath.c_str());
    }
}

}  // namespace
