/*
** Tests of procedure steps that parse their statements (the test procedure
** qovtestparse and its grammar): RUN and QUIT callbacks with the cumulative
** statement list, options and host variables, exit codes through xexit,
** parse errors repaired and reported with the session program's line and
** column, and the session going on after the step's QUIT.
*/
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "supfixture.h"

namespace {

class ParseStepTest : public SupervisorTest {
protected:
    void SetUp() override {
        SupervisorTest::SetUp();
        ASSERT_EQ(qovs_session_map_procedure(session, "TESTPARSE", "qovtestparse"), 0u);
    }
    std::vector<std::string> m(int32_t number) { return messages(901, number); }
    std::vector<std::string> syntax() { return messages(QOVS_GROUP_HOST, QOVS_MSG_SYNTAX); }
};

TEST_F(ParseStepTest, RunAndQuitCallbacksSeeTheCumulativeList) {
    std::string prog =
        "OPTIONS LINESIZE=99;\n"
        "SET GREETING = 'hello';\n"
        "TESTPARSE OUT=res VERBOSE;\n"
        "MODEL ID=m1 COUNT=3 TITLE='First; model' LEVELS=(1 2.5 4);\n"
        "RUN;\n"
        "  SHOW WHAT=all;\n"
        "MODEL ID=m2;\n"
        "RUN;\n"
        "QUIT;\n"
        "SET AFTER = 'ran';\n";
    EXPECT_EQ(run(prog), 0);
    EXPECT_EQ(syntax(), std::vector<std::string>{});
    EXPECT_EQ(m(1), std::vector<std::string>{"LINESIZE=99 GREETING=hello"});
    /* each RUN sees every statement so far, with its program line, column and group */
    EXPECT_EQ(m(2), (std::vector<std::string>{
                        "parsing status=0 TESTPARSE@3:1/1 MODEL@4:1/1",
                        "parsing status=0 TESTPARSE@3:1/1 MODEL@4:1/1 SHOW@6:3/2 MODEL@7:1/2"}));
    /* the second RUN callback follows the first at every RUN */
    EXPECT_EQ(m(3), (std::vector<std::string>{"1", "2"}));
    EXPECT_LT(indexOf(901, 2), indexOf(901, 3));
    EXPECT_EQ(m(4), std::vector<std::string>{
                        "parsing status=0 TESTPARSE@3:1/1 MODEL@4:1/1 SHOW@6:3/2 MODEL@7:1/2"});
    /* options of each kind reach the nodes' slots */
    EXPECT_EQ(m(6), std::vector<std::string>{"OUT=res VERBOSE=1"});
    EXPECT_EQ(m(5), (std::vector<std::string>{"ID=m1 COUNT=3 TITLE=First; model LEVELS=1,2.5,4",
                                              "ID=m2 COUNT=- TITLE=- LEVELS=-"}));
    EXPECT_EQ(m(7), std::vector<std::string>{"0"});
    EXPECT_EQ(s()->hostVars["AFTER"], "ran");
    /* the host message of the procedure reached the log */
    bool logged = false;
    for (const qovs::LogLine& l : s()->lines) logged |= l.text.find("Test parse procedure read 4 statement(s).") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ParseStepTest, EndsThroughXexitWithEachCodeAndHandlersSeeTheState) {
    for (int32_t code : {0, 1008, 1012, 1016, 3000}) {
        SCOPED_TRACE(code);
        s()->messages.clear();
        std::string prog = "SET RC = '" + std::to_string(code) + "';\nTESTPARSE;\nMODEL ID=a;\nRUN;\nQUIT;\n";
        EXPECT_EQ(run(prog), code);
        /* the handler runs in the entry's frame: its state and the statement list are alive */
        EXPECT_EQ(m(11), std::vector<std::string>{"7a45 parsed runs=1 TESTPARSE@2:1/1 MODEL@3:1/1"});
        EXPECT_GT(indexOf(901, 11), indexOf(901, 7));
        EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_STEPEND),
                  std::vector<std::string>{"TESTPARSE return code " + std::to_string(code)});
        EXPECT_EQ(xytcur(), nullptr);
        EXPECT_EQ(qovp_current_task(), nullptr);
    }
}

TEST_F(ParseStepTest, RepairsAreReportedWithTheProgramsLineAndColumn) {
    struct Case {
        const char* name;
        std::string prog;
        std::vector<std::string> errors;   /* the 990-2 messages, in order */
        std::string atQuit;                /* the QUIT callback's message */
    } cases[] = {
        {"missing semicolon",
         "SET GREETING = 'x';\nTESTPARSE;\nMODEL ID=a COUNT=2\n   SHOW;\nRUN;\nQUIT;\n",
         {"line 4 column 4: syntax error at \"SHOW\"; inserted \"ENDJB\""},
         "parsing status=8 TESTPARSE@2:1/1 MODEL@3:1/1 SHOW@4:4/1"},
        {"unknown keyword",
         "TESTPARSE;\nMODEL ID=a;\n  FROB 5;\nRUN;\nSHOW;\nQUIT;\n",
         {"line 3 column 3: syntax error at \"FROB\"; deleted \"FROB\" \"5\" \";\""},
         "parsing status=8 TESTPARSE@1:1/1 MODEL@2:1/1 SHOW@5:1/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s()->messages.clear();
        EXPECT_EQ(run(c.prog), 0);
        EXPECT_EQ(syntax(), c.errors);
        EXPECT_EQ(m(4), std::vector<std::string>{c.atQuit});
        EXPECT_EQ(m(7), std::vector<std::string>{"0"});
    }
}

TEST_F(ParseStepTest, QuitAfterAMissingSemicolonStillEndsTheStep) {
    /* the session's split sees "SHOW QUIT;" as one statement; the parser finds the QUIT */
    EXPECT_EQ(run("TESTPARSE;\nSHOW\nQUIT;\nSET AFTER = 'ran';\n"), 0);
    EXPECT_EQ(syntax(), std::vector<std::string>{"line 3 column 1: syntax error at \"QUIT\"; inserted \"ENDJB\""});
    EXPECT_EQ(m(4), std::vector<std::string>{"parsing status=8 TESTPARSE@1:1/1 SHOW@2:1/1"});
    EXPECT_EQ(s()->hostVars["AFTER"], "ran");
}

TEST_F(ParseStepTest, StepWithoutQuitEndsAtTheEndOfTheProgram) {
    EXPECT_EQ(run("TESTPARSE OUT=x;\nMODEL ID=a;\nRUN;\nSHOW;"), 0);
    EXPECT_EQ(m(2), std::vector<std::string>{"parsing status=0 TESTPARSE@1:1/1 MODEL@2:1/1"});
    EXPECT_EQ(m(4), std::vector<std::string>{"parsing status=0 TESTPARSE@1:1/1 MODEL@2:1/1 SHOW@4:1/2"});
    /* a second step starts with an empty list: the first one's went with its step */
    s()->messages.clear();
    EXPECT_EQ(run("TESTPARSE;\nQUIT;"), 0);
    EXPECT_EQ(m(4), std::vector<std::string>{"parsing status=0 TESTPARSE@1:1/1"});
}

TEST(QuvirelParseStep, ProgramRunsTheParsingProcedure) {
    struct Case {
        const char* rc;
        int status;
    } cases[] = {{"0", 0}, {"1008", 108}, {"1012", 112}, {"1016", 116}, {"3000", 120}};
    std::string dir = ::testing::TempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        /* names of this process's own: other test runs may share the directory */
        std::string prog = dir + "/quvirel_parse_prog_" + std::to_string(getpid()) + ".qv";
        std::ofstream(prog) << "SET RC = '" << c.rc << "';\nTESTPARSE;\nMODEL ID=a\nRUN;\nSHOW;\nQUIT;\n";
        std::string outPath = dir + "/quvirel_parse_out_" + std::to_string(getpid()) + ".txt";
        std::string cmd = binDir() + "/quvirel --procedure TESTPARSE=qovtestparse " + prog + " > " + outPath +
                          " 2>&1";
        int w = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(w));
        EXPECT_EQ(WEXITSTATUS(w), c.status);
        std::ifstream out(outPath);
        std::string all((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        EXPECT_NE(all.find("[990-2] Syntax error: line 4 column 1: syntax error at \"RUN\""), std::string::npos)
            << all;
        EXPECT_NE(all.find("[901-2] Host message: parsing status=8 TESTPARSE@2:1/1 MODEL@3:1/1\n"),
                  std::string::npos) << all;
        EXPECT_NE(all.find("[901-4] Host message: parsing status=8 TESTPARSE@2:1/1 MODEL@3:1/1 SHOW@5:1/2\n"),
                  std::string::npos) << all;
        EXPECT_NE(all.find("[901-11] Host message: 7a45 parsed runs=1"), std::string::npos) << all;
        EXPECT_NE(all.find(std::string("highest return code ") + c.rc), std::string::npos) << all;
        std::remove(prog.c_str());
        std::remove(outPath.c_str());
    }
}

}  // namespace
