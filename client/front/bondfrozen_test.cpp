/*
** A Captain that stops answering on the three test hosts: the example's
** run through quvirel with a short job time limit (QOVMPI_MAXRUNTIME),
** one Captain's process stopped (SIGSTOP) once the run is under way. The
** run ends once the limit has passed, with the limit's message and a
** non-zero exit, and no process of the job is left; whatever happens, the
** test ends every process it started.
*/
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr int32_t kLimitSeconds = 6; /* the job's time limit of the run */
constexpr int64_t kBoundMs = 120000; /* what the test waits for at most at any point */

/* The entry NAME=... of a process's starting environment, or empty. */
std::string environOf(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
    return {};
}

std::string commOf(pid_t pid) {
    std::string comm;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    return comm;
}

/* The names of the processes of pids that still run. */
std::string named(const std::vector<pid_t>& pids) {
    std::string out;
    for (const pid_t p : pids) out += " " + std::to_string(p) + ":" + commOf(p);
    return out;
}

/* Every process the run started, and the run's own process group, ended and reaped at the end of the test. */
struct RunGuard {
    std::string mark;
    pid_t child = -1;
    ~RunGuard() {
        for (const pid_t p : qovgt::TestHosts::processesWith(mark)) {
            ::kill(p, SIGCONT);
            ::kill(p, SIGKILL);
        }
        if (child > 0) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
};

/*
** Freezing the grid's Captain of rank 0 (the base Captain, which answers
** the General for every step) during a PRICE or a QUERY step: the run
** ends with the job's time limit exceeded (the limit's message, naming
** the step) and a non-zero exit, and nothing of the job runs on.
*/
TEST(BondPortfolioFrozenGrid, AFrozenCaptainOnThreeHostsEndsTheRunAtTheTimeLimit) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const struct {
        const char* step; /* the step the Captain is frozen in */
        bool queryOnly;   /* the cube is priced first, on the same hosts */
    } kCases[] = {
        {"PRICE", false},
        {"QUERY", true},
    };
    for (const auto& tc : kCases) {
        SCOPED_TRACE(tc.step);
        const fs::path work = fs::temp_directory_path() / ("bondfrozen-" + std::to_string(getpid()));
        std::string program = "bond-portfolio.qv";
        if (tc.queryOnly) {
            /* the cube priced on these hosts, which are the cube's nodes then */
            ASSERT_EQ(runExample(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0) << slurp(work / "run.log");
            /* the query step of the example alone, on the cube just priced */
            const std::string whole = slurp(work / "bond-portfolio.qv");
            const size_t at = whole.find("/* the queries of the cube");
            ASSERT_NE(at, std::string::npos);
            std::ofstream(work / "query.qv") << "LIBRARY mkt 'data';\n" << whole.substr(at);
            program = "query.qv";
        } else {
            fs::remove_all(work);
            fs::copy(Example{}.dir, work, fs::copy_options::recursive);
        }
        fs::remove(work / "run.log");
        RunGuard guard;
        guard.mark = "TAVREL_NETNS_TMP=" + net.tmp;
        const std::string command = "cd '" + work.string() + "' && " + threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT) +
                                    " QOVMPI_MAXRUNTIME=" + std::to_string(kLimitSeconds) + " exec '" +
                                    QUVIREL_PROGRAM + "' --log run.log " + program + " > run.out 2>&1";
        guard.child = fork();
        ASSERT_GE(guard.child, 0);
        if (guard.child == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        /* the Captain of rank 0 as soon as its process is there: every exchange of the step waits on it then */
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        pid_t captain = -1;
        int status = 0;
        bool ended = false;
        while (captain < 0 && std::chrono::steady_clock::now() < until) {
            if (waitpid(guard.child, &status, WNOHANG) == guard.child) {
                ended = true;
                break;
            }
            for (const pid_t p : qovgt::TestHosts::processesWith(guard.mark))
                if (commOf(p) == "quvirel-node" && environOf(p, "OMPI_COMM_WORLD_RANK") == "0") captain = p;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(ended) << "the run ended before its Captain could be frozen\n" << slurp(work / "run.log");
        ASSERT_GT(captain, 0) << "no Captain of rank 0 seen\n" << slurp(work / "run.log");
        ASSERT_EQ(::kill(captain, SIGSTOP), 0);
        /* the run ends by itself once the limit has passed */
        while (!ended && std::chrono::steady_clock::now() < until) {
            if (waitpid(guard.child, &status, WNOHANG) == guard.child) ended = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(ended) << "the run still waits on its frozen Captain\n" << log << slurp(work / "run.out");
        guard.child = -1;
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), 0) << log;
        /* the limit's message, naming the step the grid was ended in */
        const std::string limit = std::string(
                                      "[975-2191] The grid did not answer within its time limit and was ended "
                                      "(step, limit in seconds): ") +
                                  tc.step + " " + std::to_string(kLimitSeconds);
        EXPECT_NE(log.find(limit), std::string::npos) << log << slurp(work / "run.out");
        /* the job's processes end with the run (the frozen one is ended by the job, not by the test) */
        EXPECT_TRUE(qovgt::TestHosts::awaitEnd(guard.mark, 30000))
            << "left running:" << named(qovgt::TestHosts::processesWith(guard.mark));
        fs::remove_all(work);
    }
}

}  // namespace
