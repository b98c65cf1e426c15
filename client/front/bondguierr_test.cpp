/*
** The interactive query step through quvirel on three ranks on three
** hosts when one side goes away amid a query: a Captain of the grid ended
** while the GUI's QUERY is under way, and the GUI gone while the step
** writes it a QUERY's reply. The session never waits on the side that is
** gone: the GUI gets its answer or sees the connection closed, the run
** ends by itself, and every process the test started is ended with it.
*/
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondnodes_test.h"
#include "guipeer.h"

namespace {

namespace fs = std::filesystem;
using bondrun::slurp;
using qovt::afterProgress;
using qovt::GuiBytes;

constexpr int64_t kBoundMs = 120000; /* what the test waits for at most at any point */
constexpr unsigned char kVersion[] = {0, 0, 0x58, 0x02, 0, 0};

/* Poll done until it holds or ms pass. */
bool waitFor(const std::function<bool()>& done, int64_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/* How a staged interactive run went. */
struct StagedRun {
    bool ended = false; /* the run ended by itself within the test's bound */
    int status = 0;     /* its wait status */
    std::string log;    /* gui.log */
    std::string gui;    /* what the peer read */
    size_t journals = 0;
};

/*
** Run "TAVREL TASK=QUERY CUBE='cube/bonds' RUNMODE=UI; RUN; QUIT;" in work
** under env, with the peer playing stages; amid the run the test's
** during(peer, guard) does its part (opening the peer's gate among it).
*/
StagedRun runStaged(const fs::path& work, const std::string& env, const qovt::GuiStages& stages,
                    const std::function<void(qovt::GuiPeer&, const bondnodes::RunGuard&)>& during,
                    bondnodes::RunGuard* guard, const std::string& mark) {
    StagedRun run;
    qovt::FakeWebServer web;
    qovt::GuiPeer peer;
    peer.startStaged(web, stages, kBoundMs);
    std::ofstream(work / "gui.qv", std::ios::trunc)
        << "LIBRARY mkt 'data';\nTAVREL TASK=QUERY CUBE='cube/bonds' RUNMODE=UI;\nRUN;\nQUIT;\n";
    fs::remove(work / "gui.log");
    const std::string command = "cd '" + work.string() + "' && WEBSERVERPORT=" + std::to_string(web.port()) +
                                " TAVREL_GUIWAIT_MS=20000 " + env + " exec '" + QUVIREL_PROGRAM +
                                "' --log gui.log gui.qv > gui.out 2>&1";
    guard->mark = mark;
    guard->child = fork();
    if (guard->child < 0) {
        ADD_FAILURE() << "fork";
        peer.openGate();
        return run;
    }
    if (guard->child == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    during(peer, *guard);
    peer.openGate(); /* whatever during did, the peer's play comes to its end */
    run.ended = waitFor(
        [&] {
            if (waitpid(guard->child, &run.status, WNOHANG) != guard->child) return false;
            guard->child = -1;
            return true;
        },
        kBoundMs);
    run.gui = peer.finish();
    run.log = slurp(work / "gui.log") + slurp(work / "gui.out");
    web.waitConnections(2, 10000);
    for (const std::string& c : web.connections())
        if (c.size() >= 4 && c.compare(0, 4, std::string(4, '\0')) == 0) ++run.journals;
    return run;
}

/* The request of a QUERY of the whole portfolio (every class variable left out), number of sets -1. */
std::string wholePortfolioQuery() {
    GuiBytes q;
    q.command("QUERY").i32(1).i32(-1);
    for (int k = 0; k < 3; ++k) q.text("_yxu_NONE_");
    q.i32(0);
    return q.s;
}

/* The peer has read the greeting and VERSION's reply. */
bool served(const qovt::GuiPeer& peer) {
    const std::string got = peer.received();
    const size_t at = afterProgress(got);
    return got.size() >= at + 4 + sizeof kVersion;
}

class BondPortfolioGuiGone : public ::testing::Test {
  protected:
    qovgt::TestHosts net;
    std::string env;
    fs::path work;
    void SetUp() override {
        const std::string mpiexec = TWV_TEST_MPIEXEC;
        const std::string missing = bondrun::threeHostsMissing(&net, mpiexec);
        if (!missing.empty()) GTEST_SKIP() << missing;
        env = bondrun::threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
        work = fs::temp_directory_path() / ("bondguierr-" + std::to_string(getpid()));
    }
    void TearDown() override {
        if (!HasFailure() && !work.empty()) fs::remove_all(work);
    }
};

/*
** A Captain ended (stopped once the session serves, the GUI's QUERY sent
** to it, then killed), each Captain in turn: the GUI sees the QUERY
** answered empty or its connection closed right after VERSION's reply,
** never a wait without end; the run ends with the grid job's message,
** which names the killed Captain's rank and host, and a non-zero exit
** status, and no process of the job is left.
*/
TEST_F(BondPortfolioGuiGone, OnThreeHostsACaptainEndedMidQueryEndsTheRunWithTheGridsMessage) {
    ASSERT_EQ(bondrun::runGeneratedQuery(work, env, 4, 20, 1, "", {}), 0) << slurp(work / "run.log");
    const std::string afterVersion = GuiBytes().i32(0).raw(kVersion, sizeof kVersion).s;
    for (const char* rank : {"1", "0"}) {
        SCOPED_TRACE(std::string("Captain of rank ") + rank);
        qovt::GuiStages stages;
        stages.first = GuiBytes().command("VERSION").s;
        stages.second = wholePortfolioQuery() + GuiBytes().command("GOODBYE").s;
        bondnodes::RunGuard guard;
        pid_t ended = -1;
        bool closed = false;
        const StagedRun run = runStaged(
            work, env, stages,
            [&](qovt::GuiPeer& peer, const bondnodes::RunGuard& g) {
                if (!waitFor([&] { return served(peer); }, kBoundMs)) return;
                for (const auto& n : bondnodes::nodesOf(g))
                    if (n.second == rank) ended = n.first;
                if (ended < 0) return;
                ::kill(ended, SIGSTOP);
                peer.openGate();
                /* the query has time to reach the grid and wait on the stopped Captain */
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                ::kill(ended, SIGKILL);
                closed = waitFor([&] { return peer.serverClosed(); }, kBoundMs);
            },
            &guard, "TAVREL_NETNS_TMP=" + net.tmp);
        ASSERT_GT(ended, 0) << "no Captain of that rank seen\n" << run.log;
        ASSERT_TRUE(run.ended) << "the run still waits on its ended Captain\n" << run.log;
        EXPECT_TRUE(closed) << "the GUI still waits for its answer";
        const std::string got = run.gui.substr(afterProgress(run.gui));
        EXPECT_TRUE(got == afterVersion || got == afterVersion + GuiBytes().i16(0).i32(0).s) << got.size();
        EXPECT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_NE(WEXITSTATUS(run.status), 0) << run.log;
        EXPECT_NE(run.log.find("Grid job: "), std::string::npos) << run.log;
        EXPECT_NE(run.log.find(" ended abnormally ("), std::string::npos) << run.log;
        /* mpiexec's output, kept by the job, names the rank that was killed */
        EXPECT_NE(run.log.find(std::string("the node of rank ") + rank + " on host "), std::string::npos) << run.log;
        EXPECT_TRUE(qovgt::TestHosts::awaitEnd(guard.mark, 30000))
            << "left running:" << bondnodes::named(qovgt::TestHosts::processesWith(guard.mark));
    }
}

/* The request of a QUERY of every InstID of the portfolio, as many sets as NROWS gives. */
std::string byInstIdQuery() {
    GuiBytes q;
    q.command("QUERY").i32(1).i32(-1).text("_yxu_NONE_").text("_yxu_ALL_").text("_yxu_NONE_").i32(0);
    return q.s;
}

/*
** The GUI gone right after its QUERY: with a reply of 500 sets (many
** times the socket's buffer) the step's write fails amid it, with the
** one set of the whole portfolio at the next command's read. Either way
** 265, the grid's answer read to its end and the grid given its end code
** (no journal read out of step, no grid failure), and the run ends with 0
** and its journal sent.
*/
TEST_F(BondPortfolioGuiGone, OnThreeHostsAGuiGoneDuringAQueryReplyEndsTheSessionAndTheGridTakesItsEndCode) {
    ASSERT_EQ(bondrun::runGeneratedQuery(work, env, 600, 20, 1, "", {}), 0) << slurp(work / "run.log");
    const struct {
        const char* what;
        std::string query;
        bool amidReply; /* the failure comes amid the reply, not at the next command's read (406) */
    } kCases[] = {
        {"500 sets by InstID", byInstIdQuery(), true},
        {"the whole portfolio", wholePortfolioQuery(), false},
    };
    for (const auto& tc : kCases) {
        SCOPED_TRACE(tc.what);
        qovt::GuiStages stages;
        stages.first = GuiBytes().command("VERSION").s;
        stages.second = tc.query;
        stages.leaveAfterSecond = true;
        bondnodes::RunGuard guard;
        const StagedRun run = runStaged(
            work, env, stages,
            [&](qovt::GuiPeer& peer, const bondnodes::RunGuard&) {
                if (waitFor([&] { return served(peer); }, kBoundMs)) peer.openGate();
            },
            &guard, "TAVREL_NETNS_TMP=" + net.tmp);
        ASSERT_TRUE(run.ended) << run.log;
        EXPECT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
        EXPECT_NE(run.log.find("[975-265]"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("[975-406]") == std::string::npos, tc.amidReply) << run.log;
        for (const char* bad : {"[975-152]", "[975-147]", "ended abnormally"})
            EXPECT_EQ(run.log.find(bad), std::string::npos) << bad << "\n" << run.log;
        EXPECT_EQ(run.journals, 1u);
        EXPECT_TRUE(qovgt::TestHosts::awaitEnd(guard.mark, 30000))
            << "left running:" << bondnodes::named(qovgt::TestHosts::processesWith(guard.mark));
    }
}

}  // namespace
