/*
** Tests of the program quvirel as a user runs it: the log file holds what
** standard output shows, NONOTES, a log that cannot be opened, the
** extension path from the environment, and SIGINT or SIGTERM during a
** step removing the WORK directory.
*/
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "supfixture.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Quvirel : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = ::testing::TempDir() + "/quvirel_run_" + std::to_string(getpid());
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    /* Run quvirel with args (and env before it) on program text; returns the exit status. */
    int run(const std::string& program, const std::string& args, const std::string& env = "") {
        std::ofstream(dir + "/prog.qv") << program;
        std::string cmd = env + " " + binDir() + "/quvirel " + args + " " + dir + "/prog.qv > " + dir +
                          "/stdout.txt 2> " + dir + "/stderr.txt";
        int w = std::system(cmd.c_str());
        return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    }
};

TEST_F(Quvirel, TheLogHoldsWhatStandardOutputShowsAndNamesAreTheProgramsNeighbours) {
    std::ofstream(dir + "/in.csv") << "K,V\na,1\n";
    /* relative names are the program's neighbours, wherever quvirel runs */
    ASSERT_EQ(mkdir((dir + "/lib").c_str(), 0700), 0);
    std::string prog = "LIBRARY here 'lib';\nIMPORT TABLE here.t FROM 'in.csv';\nPRINT TABLE here.t;\n"
                       "OPTIONS NONOTES;\nEXPORT TABLE here.t TO 'lib/out.csv';\nOPTIONS BOGUS;\n";
    EXPECT_EQ(run(prog, "--log " + dir + "/run.log"), 120);
    std::string out = slurp(dir + "/stdout.txt");
    EXPECT_EQ(slurp(dir + "/run.log"), out);
    EXPECT_NE(out.find("NOTE: [990-12]"), std::string::npos) << out;
    EXPECT_NE(out.find("Table HERE.T: 1 observations, 2 columns"), std::string::npos) << out;
    EXPECT_EQ(slurp(dir + "/lib/out.csv"), "K,V\na,1\n");
    EXPECT_EQ(out.find("NOTE: [990-13]"), std::string::npos) << out;   /* after NONOTES */
    EXPECT_NE(out.find("ERROR: [990-4]"), std::string::npos) << out;
    std::string last = "NOTE: highest return code 3000\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST_F(Quvirel, ALogThatCannotBeOpenedIsNamedWithItsReason) {
    EXPECT_EQ(run("SET a = '1';", "--log " + dir + "/no/such/dir/run.log"), 2);
    EXPECT_NE(slurp(dir + "/stderr.txt").find("the log file " + dir + "/no/such/dir/run.log cannot be opened: No such file or directory"),
              std::string::npos)
        << slurp(dir + "/stderr.txt");
}

TEST_F(Quvirel, TheEnvironmentsExtensionPathIsTheSettingsFirstValue) {
    const std::string prog = "TESTPROC;\nQUIT;\n";
    const std::string map = "--procedure TESTPROC=qovtestproc";
    EXPECT_EQ(run(prog, map), 0) << slurp(dir + "/stdout.txt");
    /* a path without the library: the step cannot find it */
    EXPECT_EQ(run(prog, map, "QUVIREL_EXTPATH=" + dir), 116);
    EXPECT_NE(slurp(dir + "/stdout.txt").find("qovtestproc not found"), std::string::npos);
    /* a program's SETTING replaces the environment's value */
    EXPECT_EQ(run("SETTING 'QUVIREL_EXTPATH' = '" + binDir() + ":" + binDir() + "/../lib';\n" + prog, map,
                  "QUVIREL_EXTPATH=" + dir),
              0)
        << slurp(dir + "/stdout.txt");
}

/* Under an address-space limit an import too large for it is refused with its size, not ended by the allocator. */
TEST_F(Quvirel, AnImportBeyondTheAddressSpaceLimitIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    std::string csv = "T\n";
    for (int r = 0; r < 20000; ++r) csv += "x\n";
    std::ofstream(dir + "/big.csv") << csv;
    std::string prog = "IMPORT TABLE t FROM 'big.csv' COLUMNS=(T $ 32767);\nSET after = 'ran';\n";
    EXPECT_EQ(run(prog, "", "ulimit -v 400000;"), 120) << slurp(dir + "/stderr.txt");
    std::string out = slurp(dir + "/stdout.txt");
    EXPECT_NE(out.find("WORK.t: 20000 rows of 32767 bytes need 655360000 bytes of memory"), std::string::npos) << out;
}

/* The quvirel-work-* directories in d. */
std::vector<std::string> workDirs(const std::string& d) {
    std::vector<std::string> out;
    if (DIR* h = opendir(d.c_str())) {
        while (struct dirent* e = readdir(h)) {
            if (std::string(e->d_name).rfind("quvirel-work-", 0) == 0) out.push_back(e->d_name);
        }
        closedir(h);
    }
    return out;
}

TEST_F(Quvirel, AnEndSignalDuringARunRemovesWorkAndEndsByTheSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::string go = dir + "/go", tmp = dir + "/tmp";
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        std::ofstream(dir + "/prog.qv") << "SET WAITFOR = '" << go << "';\nTESTPROC;\nQUIT;\n";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string exe = binDir() + "/quvirel", prog = dir + "/prog.qv";
            execl(exe.c_str(), exe.c_str(), "--procedure", "TESTPROC=qovtestproc", prog.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        /* the step is running (and WORK exists) once it has written go.ready */
        for (int k = 0; k < 1000 && access((go + ".ready").c_str(), F_OK) != 0; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(access((go + ".ready").c_str(), F_OK), 0);
        EXPECT_EQ(workDirs(tmp).size(), 1u);
        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        pid_t done = 0;
        for (int k = 0; k < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {   /* let the step end by itself, then fail */
            std::ofstream(go) << "";
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "quvirel did not end on the signal";
        }
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, sig);
        EXPECT_TRUE(workDirs(tmp).empty());
        std::remove((go + ".ready").c_str());
        std::system(("rm -rf '" + tmp + "'").c_str());
    }
}

}  // namespace
