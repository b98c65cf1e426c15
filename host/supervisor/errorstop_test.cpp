/*
** Tests of a session program stopping at its first failure, through
** quvirel on the test procedure: which codes and statements stop it, the
** statements then named as not run but still checked, the exit status of
** the first failure, and NOERRORSTOP going on as before.
*/
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "loglines_test.h"
#include "supfixture.h"

namespace {

// Runs quvirel as a child process on small generated programs and compares its exit status and its
// log with what is expected. The first test walks a table of StopCase rows, writing one program
// file and one log file anew for each row. The second builds a directory of its own, because its
// program also reads and names data files. Both read the log back whole and pick out lines by
// their message prefix. File names carry the process id, so test processes running at the same
// time do not share them.
struct StopCase {
    const char* what;
    const char* program;              /* one statement a line: the lines of the names below */
    int status;                       /* exit status of quvirel */
    const char* highest;              /* the code of the log's last line */
    std::vector<std::string> ended;   /* return codes of the steps that ran, in order */
    std::vector<std::string> skipped; /* statements named as not run */
};

TEST(ErrorStop, TheProgramStopsAtItsFirstFailureAndNamesWhatIsNotRun) {
    const StopCase cases[] = {
        {"a failed step stops the program",
         "SET RC = '1012';\nTESTPROC;\nQUIT;\nSET RC = '0';\nTESTPROC;\nQUIT;\n",
         112,
         "1012",
         {"1012"},
         {"SET (line 4)", "TESTPROC (line 5)"}},
        {"the exit status is the first failure's, not the highest",
         "SET RC = '1008';\nTESTPROC;\nQUIT;\nSET RC = '3000';\nTESTPROC;\nQUIT;\n",
         108,
         "1008",
         {"1008"},
         {"SET (line 4)", "TESTPROC (line 5)"}},
        {"a warning goes on",
         "SET RC = '4';\nTESTPROC;\nQUIT;\nSET RC = '0';\nTESTPROC;\nQUIT;\n",
         4,
         "4",
         {"4", "0"},
         {}},
        {"a code below 8 is a warning",
         "SET RC = '7';\nTESTPROC;\nQUIT;\nSET RC = '0';\nTESTPROC;\nQUIT;\n",
         7,
         "7",
         {"7", "0"},
         {}},
        {"8 is a failure",
         "SET RC = '8';\nTESTPROC;\nQUIT;\nSET RC = '0';\nTESTPROC;\nQUIT;\n",
         8,
         "8",
         {"8"},
         {"SET (line 4)", "TESTPROC (line 5)"}},
        {"a negative code is a failure above every other",
         "SET RC = '-5';\nTESTPROC;\nQUIT;\nSET RC = '1016';\nTESTPROC;\nQUIT;\n",
         255,
         "-5",
         {"-5"},
         {"SET (line 4)", "TESTPROC (line 5)"}},
        {"a failed host statement stops the program",
         "OPTIONS BOGUS;\nTESTPROC;\nQUIT;\nSET a = 'x';\n",
         120,
         "3000",
         {},
         {"TESTPROC (line 2)", "SET (line 4)"}},
        {"a skipped OPTIONS NOERRORSTOP does not resume the program",
         "SET RC = '1012';\nTESTPROC;\nQUIT;\nOPTIONS NOERRORSTOP;\nSET RC = '0';\nTESTPROC;\nQUIT;\n",
         112,
         "1012",
         {"1012"},
         {"OPTIONS (line 4)", "SET (line 5)", "TESTPROC (line 6)"}},
        {"a warning of the program's text does not stop it",
         "*/ stray end of a comment;\nTESTPROC;\nQUIT;\n",
         0,
         "0",
         {"0"},
         {}},
        {"NOERRORSTOP goes on and exits with the highest code",
         "OPTIONS NOERRORSTOP;\nSET RC = '1008';\nTESTPROC;\nQUIT;\nSET RC = '3000';\nTESTPROC;\nQUIT;\n",
         120,
         "3000",
         {"1008", "3000"},
         {}},
        {"NOERRORSTOP goes on after a failed host statement",
         "OPTIONS NOERRORSTOP;\nOPTIONS BOGUS;\nSET RC = '4';\nTESTPROC;\nQUIT;\n",
         120,
         "3000",
         {"4"},
         {}},
        {"ERRORSTOP set again stops at the next failure",
         "OPTIONS NOERRORSTOP;\nSET RC = '1012';\nTESTPROC;\nQUIT;\nOPTIONS ERRORSTOP;\nSET RC = '1008';\nTESTPROC;\n"
         "QUIT;\nTESTPROC;\nQUIT;\n",
         112,
         "1012",
         {"1012", "1008"},
         {"TESTPROC (line 9)"}},
    };
    const std::string dir = ::testing::TempDir();
    const std::string prog = dir + "/errorstop_prog_" + std::to_string(getpid()) + ".qv";
    const std::string outPath = dir + "/errorstop_out_" + std::to_string(getpid()) + ".txt";
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the child process opens the file.
        std::ofstream(prog, std::ios::trunc) << c.program;
        // Standard error goes to the same file as standard output, so messages of either kind are
        // seen by the checks.
        const std::string cmd =
            binDir() + "/quvirel --procedure TESTPROC=qovtestproc " + prog + " > " + outPath + " 2>&1";
        const int w = std::system(cmd.c_str());
        // WEXITSTATUS has a meaning only when WIFEXITED holds, so this check must come first.
        ASSERT_TRUE(WIFEXITED(w));
        std::ifstream in(outPath);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(WEXITSTATUS(w), c.status) << out;
        // Whole vectors are compared, so a step that ran when it should not have, or ran out of
        // order, fails the row as well.
        EXPECT_EQ(linesAfter(out, "NOTE: [990-7] Step ended: TESTPROC return code "), c.ended) << out;
        EXPECT_EQ(linesAfter(out, "WARNING: [990-18] Not run, as a step or statement before it failed: "), c.skipped)
            << out;
        const std::string last = std::string("NOTE: highest return code ") + c.highest + "\n";
        // The sizes are unsigned: with a log shorter than the expected line the subtraction below
        // would wrap, and substr would throw.
        ASSERT_GE(out.size(), last.size()) << out;
        // The tail of the log is compared, not searched for, because the line must be the very
        // last one.
        EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    }
    std::remove(prog.c_str());
    std::remove(outPath.c_str());
}

/* A statement behind the stop is still checked: its fault is named, but the exit status stays the first failure's. */
TEST(ErrorStop, StatementsBehindTheStopAreCheckedNotRun) {
    const std::string dir = ::testing::TempDir() + "/errorstop_check_" + std::to_string(getpid());
    // Leftovers of an earlier run are cleared first; an old out.csv would make the export look as
    // if it had run.
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    std::ofstream(dir + "/in.csv") << "K,V\na,1\n";
    std::ofstream(dir + "/prog.qv") << "IMPORT TABLE t FROM 'in.csv';\nOPTIONS LINESIZE=0;\n"
                                       "EXPORT TABLE t TO 'out.csv';\nFROBNICATE everything;\n"
                                       "LIBRARY lib 'no-such-dir';\nPRINT TABLE t OBS=x;\n";
    // The command does not change directory, so the import succeeds only if in.csv is looked up
    // beside the program file.
    const std::string cmd = binDir() + "/quvirel " + dir + "/prog.qv > " + dir + "/out.txt 2>&1";
    const int w = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(w));
    std::ifstream in(dir + "/out.txt");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 120 is also the status of the failed OPTIONS statement in the table above; the later faults
    // must not alter it.
    EXPECT_EQ(WEXITSTATUS(w), 120) << out;
    /* the import ran, the export did not */
    EXPECT_NE(out.find("NOTE: [990-12]"), std::string::npos) << out;
    // access returns -1 when the file does not exist, which shows that the export was checked
    // without being carried out.
    EXPECT_EQ(access((dir + "/out.csv").c_str(), F_OK), -1) << out;
    EXPECT_EQ(
        linesAfter(out, "WARNING: [990-18] Not run, as a step or statement before it failed: "),
        (std::vector<std::string>{"EXPORT (line 3)", "FROBNICATE (line 4)", "LIBRARY (line 5)", "PRINT (line 6)"}))
        << out;
    /* the faults of the statements not run are still named */
    EXPECT_EQ(linesAfter(out, "ERROR: [990-1] Statement not known here: ").size(), 2u) << out;
    // The program writes lib in lower case, and the message names it as LIB.
    EXPECT_EQ(linesAfter(out, "ERROR: [990-8] Name or value not valid: libref LIB: no directory").size(), 1u) << out;
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
