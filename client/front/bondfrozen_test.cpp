/*
** A Captain that stops answering on the three test hosts: the example's
** run through quvirel with a short job time limit (QOVMPI_MAXRUNTIME),
** one Captain's process stopped (SIGSTOP) once the run is under way. The
** run ends once the limit has passed, with the limit's message and a
** non-zero exit, and no process of the job is left; whatever happens, the
** test ends every process it started. A machine that stops (a node's
** process stopped) under a short peer bound is noticed by the others
** before the limit.
*/
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondnodes_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondnodes;

constexpr int32_t kLimitSeconds = 6;        /* the job's time limit of the run */
constexpr int64_t kBoundMs = 120000;        /* what the test waits for at most at any point */
constexpr int32_t kSilentStateCopies = 300; /* the example's states in the stopped-machine runs, times */

/* True when the process has a thread of that name. */
bool hasThread(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm;
        std::ifstream(t.path() / "comm") >> comm;
        if (comm == name) return true;
    }
    return false;
}

/* The slice files in the cube folder (the Captains' files_C...), by name. */
std::vector<std::string> slicesIn(const fs::path& cube) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cube, ec))
        if (e.path().filename().string().rfind("files_C", 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

/* How a run with a frozen node went. */
struct FrozenRun {
    bool ended = false; /* the run ended by itself within the test's bound */
    int status = 0;     /* its wait status */
    std::string log;    /* run.log */
    std::string out;    /* what quvirel printed */
};

/*
** Run program in work on the three test hosts with the extra settings,
** stop (SIGSTOP) the node of the given rank once ready says the job is
** far enough, and wait, bounded, for the run to end by itself. Fails the
** test (and leaves ended false) when the run ends before the node could
** be stopped.
*/
FrozenRun runFrozen(const qovgt::TestHosts& net, const std::string& mpiexec, const fs::path& work,
                    const std::string& program, const std::string& settings, const std::string& rank,
                    const std::function<bool(const std::vector<std::pair<pid_t, std::string>>&)>& ready,
                    RunGuard* guard) {
    FrozenRun run;
    guard->mark = "TAVREL_NETNS_TMP=" + net.tmp;
    const std::string command = "cd '" + work.string() + "' && " + threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT) +
                                " " + settings + " exec '" + QUVIREL_PROGRAM + "' --log run.log " + program +
                                " > run.out 2>&1";
    guard->child = fork();
    if (guard->child < 0) {
        ADD_FAILURE() << "fork";
        return run;
    }
    if (guard->child == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    pid_t frozen = -1;
    while (frozen < 0 && std::chrono::steady_clock::now() < until) {
        if (waitpid(guard->child, &run.status, WNOHANG) == guard->child) {
            guard->child = -1;
            ADD_FAILURE() << "the run ended before its node could be frozen\n" << slurp(work / "run.log");
            return run;
        }
        const auto nodes = nodesOf(*guard);
        if (ready(nodes))
            for (const auto& n : nodes)
                if (n.second == rank) frozen = n.first;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (frozen < 0) {
        ADD_FAILURE() << "no node of rank " << rank << " seen\n" << slurp(work / "run.log");
        return run;
    }
    EXPECT_EQ(::kill(frozen, SIGSTOP), 0);
    while (!run.ended && std::chrono::steady_clock::now() < until) {
        if (waitpid(guard->child, &run.status, WNOHANG) == guard->child) run.ended = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (run.ended) guard->child = -1;
    run.log = slurp(work / "run.log");
    run.out = slurp(work / "run.out");
    return run;
}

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
        /* the Captain of rank 0 as soon as its process is there: every exchange of the step waits on it then */
        const FrozenRun run = runFrozen(
            net, mpiexec, work, program, "QOVMPI_MAXRUNTIME=" + std::to_string(kLimitSeconds), "0",
            [](const std::vector<std::pair<pid_t, std::string>>&) { return true; }, &guard);
        ASSERT_TRUE(run.ended) << "the run still waits on its frozen Captain\n" << run.log << run.out;
        EXPECT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_NE(WEXITSTATUS(run.status), 0) << run.log;
        /* the limit's message, naming the step the grid was ended in */
        const std::string limit = std::string(
                                      "[975-2191] The grid did not answer within its time limit and was ended "
                                      "(step, limit in seconds): ") +
                                  tc.step + " " + std::to_string(kLimitSeconds);
        EXPECT_NE(run.log.find(limit), std::string::npos) << run.log << run.out;
        /* the job's processes end with the run (the frozen one is ended by the job, not by the test) */
        EXPECT_TRUE(qovgt::TestHosts::awaitEnd(guard.mark, 30000))
            << "left running:" << named(qovgt::TestHosts::processesWith(guard.mark));
        fs::remove_all(work);
    }
}

/*
** A machine that stops (its node's process stopped once every node watches
** the others and the Captains write their slices) in a PRICE step with a
** long time limit and a peer bound of a few seconds, for each role: the
** other nodes notice it, the run ends long before the limit with a
** non-zero exit and the message naming the step and the stopped machine,
** no process of the job is left, the run's private directory is gone from
** TMPDIR, and none of the slices begun is left beside the cube.
*/
TEST(BondPortfolioFrozenGrid, AStoppedMachineOnThreeHostsIsNoticedByItsPeersAndEndsTheRun) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const struct {
        const char* role;
        const char* rank; /* of three: Captains 0 and 1, the General 2 */
        size_t host;      /* the test host it runs on */
    } kCases[] = {
        {"General", "2", 2},
        {"Captain", "1", 1},
    };
    for (const auto& tc : kCases) {
        SCOPED_TRACE(tc.role);
        const fs::path work = fs::temp_directory_path() / ("bondsilent-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::copy(Example{}.dir, work, fs::copy_options::recursive);
        /* the states many times over, so that the slices are written long enough for the stop to come amid them */
        ASSERT_TRUE(repeatStates(work, kSilentStateCopies));
        fs::create_directories(work / "tmp");
        RunGuard guard;
        const fs::path cube = work / "cube";
        /* stopped once all three watch (before that no node could tell) and the Captains write their slices */
        const FrozenRun run = runFrozen(
            net, mpiexec, work, "bond-portfolio.qv",
            "QOVMPI_MAXRUNTIME=600 QOVMPI_PEER_TIMEOUT=3 TMPDIR='" + (work / "tmp").string() + "'", tc.rank,
            [&cube](const std::vector<std::pair<pid_t, std::string>>& nodes) {
                size_t watching = 0;
                for (const auto& n : nodes) watching += hasThread(n.first, "quvirel-watch") ? 1 : 0;
                return watching == 3 && !slicesIn(cube).empty();
            },
            &guard);
        ASSERT_TRUE(run.ended) << "the run still waits on its stopped " << tc.role << "\n" << run.log << run.out;
        EXPECT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_NE(WEXITSTATUS(run.status), 0) << run.log;
        const std::string machine = net.address(tc.host);
        EXPECT_NE(run.log.find("[975-5100] A machine of the grid stopped answering the other nodes and the grid was "
                               "ended (step, machine): PRICE " +
                               machine),
                  std::string::npos)
            << run.log << run.out;
        EXPECT_NE(run.log.find(std::string("the ") + tc.role + " of rank " + tc.rank + " on machine " + machine +
                               " did not answer the other nodes for"),
                  std::string::npos)
            << run.log;
        EXPECT_EQ(run.log.find("[975-2191]"), std::string::npos) << run.log;
        /* the grid the three hosts give without NODES=: two Captains, as the grid started them */
        EXPECT_NE(run.log.find("[975-854] Nodes of the grid run: 2\n"), std::string::npos) << run.log;
        EXPECT_TRUE(qovgt::TestHosts::awaitEnd(guard.mark, 30000))
            << "left running:" << named(qovgt::TestHosts::processesWith(guard.mark));
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(work / "tmp"))
            if (e.path().filename().string().rfind("quvirel-grid-", 0) == 0) left.push_back(e.path().string());
        EXPECT_TRUE(left.empty()) << left[0];
        /* the slices the nodes still running had begun went with the failed run, and no descriptor was made */
        std::vector<std::string> slices;
        for (const std::string& s : slicesIn(cube))
            if (s.rfind(std::string("files_C00000") + tc.rank + "_", 0) != 0) slices.push_back(s);
        EXPECT_TRUE(slices.empty()) << slices[0] << "\n" << run.out;
        EXPECT_FALSE(fs::exists(cube / "bonds.rskcdesc"));
        fs::remove_all(work);
    }
}

}  // namespace
