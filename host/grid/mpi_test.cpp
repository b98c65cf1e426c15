/*
** Grid jobs on MPI end to end: quvirel-node under mpiexec with 2 and 4
** ranks runs the test grid extension's fixed exchange, and the client sees
** the transcript of the one-process run; a node that gives up ends the job
** on every node within the bounds; the bridge, driven as the client drives
** it, starts the job through the MPI launcher and hands back the General's
** channel. Every wait here is bounded.
*/
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mpiconnect.h"
#include "testgrid/exchange_client.h"
#include "testgrid/mpi_run.h"
#include "testgrid/netns.h"
#include "testkit.h"

namespace {

constexpr int32_t kRuntimeSec = 90;       /* mpiexec's own time-out */
constexpr int64_t kReadMs = 60000;        /* bound on each client read */
constexpr int64_t kEndMs = 60000;         /* bound on mpiexec ending */

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* The captured journal of k, one line each, for failure reports. */
std::string lines(const qovt::Kernel& k) {
    std::string out;
    for (const qovt::Line& l : k.captured.lines) out += std::string(l.text.begin(), l.text.end()) + "\n";
    return out;
}

/* A kernel that finds the test grid extension. */
QovhKernelConfig testConfig() {
    QovhKernelConfig cfg{};
    cfg.extensionPath = QOVG_TEST_EXTDIR;
    return cfg;
}

/* The transcript of the one-process run, through the client channel extension. */
std::string oneProcessTranscript() {
    qovt::Kernel k(testConfig());
    EXPECT_EQ(qovg_install(k.h), QOV_OK);
    const QOVChar name[] = L"qovempiclient";
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, name, 13, k.h->defaultJournal, nullptr);
    EXPECT_NE(rec, nullptr);
    if (rec == nullptr) return std::string();
    QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(rec);
    QovGridChannel* ch = ext->create(ext);
    std::string transcript;
    if (ch != nullptr) {
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, kReadMs);
        EXPECT_EQ(ch->startExtension(ch, L"qovtestgrid", 11, 1), QOV_OK);
        EXPECT_EQ(qovgt::runExchangeClient(ch, qovgt::kGiveUpNone, &transcript), QOV_OK);
        ch->shutdown(ch);
        ch->destroy(ch);
    }
    k.h->qovExtensionRelease(k.h, rec);
    return transcript;
}

/* The launch of a job of the test extension with the test switches (output inherited). */
QovhGridLaunch testLaunch(int32_t captains, const char* const* env) {
    QovhGridLaunch p{};
    p.captains = captains;
    p.testFlags = QOVH_GRID_TEST_AS_ROOT | QOVH_GRID_TEST_OVERSUBSCRIBE;
    p.extension = "qovtestgrid";
    p.launcher = QOVG_TEST_NODE;
    p.mpiexec = QOVG_TEST_MPIEXEC;
    p.maxRuntimeSec = kRuntimeSec;
    p.connectTimeoutMs = 60000;
    p.env = env;
    return p;
}

/* One grid job of the test extension and the client's end of its channel. */
struct GridRun {
    qovt::Kernel k{testConfig()};
    qovgt::MpiRun run;
    QovGridChannel*& ch = run.ch;
    std::string& output = run.output;

    QovStatus start(int32_t captains, const char* hosts = nullptr, const std::vector<std::string>& env = {}) {
        qovgt::MpiRunSpec s;
        s.hosts = hosts;
        if (hosts != nullptr) {
            s.connectMs = 30000;
            s.startAttempts = 2;
        }
        s.extension = "qovtestgrid";
        s.launcher = QOVG_TEST_NODE;
        s.mpiexec = QOVG_TEST_MPIEXEC;
        s.captains = captains;
        s.runtimeSec = kRuntimeSec;
        s.readMs = kReadMs;
        s.env = {"QUVIREL_EXTPATH=" QOVG_TEST_EXTDIR, "QOVMPI_END_WAIT_MS=5000"};
        s.env.insert(s.env.end(), env.begin(), env.end());
        return run.start(k.h, s);
    }
    /* What the run said: the kernel's journal lines and mpiexec's output, for a failure's message. */
    std::string said() {
        std::string out;
        for (const qovt::Line& l : k.captured.lines) out += std::string(l.text.begin(), l.text.end()) + "\n";
        return out + readAll(output);
    }
    /* Close the client's end and wait, bounded, for mpiexec's exit code. */
    int32_t finish() {
        int32_t code = -1;
        EXPECT_EQ(run.finish(kEndMs, &code), QOV_OK) << "mpiexec did not end\n" << said();
        return code;
    }
};

TEST(GridMpi, ExchangeGivesTheOneProcessTranscript) {
    const std::string expected = readAll(QOVG_TEST_TRANSCRIPT);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(oneProcessTranscript(), expected) << "one-process run";
    for (int32_t captains : {1, 3}) {
        GridRun r;
        ASSERT_EQ(r.start(captains), QOV_OK) << captains + 1 << " ranks";
        std::string transcript;
        EXPECT_EQ(qovgt::runExchangeClient(r.ch, qovgt::kGiveUpNone, &transcript), QOV_OK)
            << captains + 1 << " ranks";
        EXPECT_EQ(transcript, expected) << captains + 1 << " ranks";
        EXPECT_EQ(r.finish(), 0) << captains + 1 << " ranks\n" << readAll(r.output);
    }
}

/*
** A Captain or the General that gives up mid-exchange ends the job: the
** client's read fails instead of hanging, and mpiexec ends with a failure
** (not its time-out, and within the bounded wait) because every node was
** ended.
*/
TEST(GridMpi, NodeThatGivesUpEndsTheJobOnEveryNode) {
    struct Case {
        const char* what;
        int32_t captains;
        int32_t giveUp;
    };
    const Case cases[] = {
        {"Captain 0 of 3", 3, qovgt::kGiveUpCaptain},
        {"the General of 2 ranks", 1, qovgt::kGiveUpGeneral},
    };
    for (const Case& c : cases) {
        GridRun r;
        ASSERT_EQ(r.start(c.captains), QOV_OK) << c.what << "\n" << r.said();
        std::string transcript;
        EXPECT_NE(qovgt::runExchangeClient(r.ch, c.giveUp, &transcript), QOV_OK) << c.what << "\n" << transcript;
        EXPECT_EQ(transcript.find("final"), std::string::npos) << c.what;
        int32_t code = r.finish();
        EXPECT_NE(code, 0) << c.what << "\n" << r.said();
        EXPECT_NE(code, 110) << c.what << ": ended by mpiexec's time-out, not by the abort\n" << r.said();
        /*
        ** mpiexec's own report of the abort is not checked: OpenMPI sometimes
        ** fails to deliver it ("Data unpack would read past end of buffer")
        ** although the job was aborted. The exit code above says how it ended.
        */
    }
}

/*
** The same exchange with the Captains and the General on three test hosts
** (network namespaces) and the client outside them, as on a cluster: the
** General on the last host connects back to the client's address on their
** network, the transcript is the one-machine one, and a Captain that gives
** up there, or is killed, still ends every node. A stranger on that
** network is refused.
*/
TEST(GridMpi, RanksOnThreeHostsGiveTheOneMachineTranscript) {
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(3, &why)) GTEST_SKIP() << "no test hosts: " << why;
    const std::string expected = readAll(QOVG_TEST_TRANSCRIPT);
    const std::string hosts = net.address(0) + "," + net.address(1) + "," + net.address(2);
    const std::vector<std::string> env = net.env(QOVG_TEST_NETNS_AGENT);
    {
        GridRun r;
        ASSERT_EQ(r.start(2, hosts.c_str(), env), QOV_OK) << r.said();
        /* the General reached the client from its own host, on the hosts' network */
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ASSERT_EQ(getpeername(qovh_grid_job_fd(r.run.job), reinterpret_cast<sockaddr*>(&peer), &len), 0);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        EXPECT_EQ(std::string(text), net.address(2));
        std::string transcript;
        EXPECT_EQ(qovgt::runExchangeClient(r.ch, qovgt::kGiveUpNone, &transcript), QOV_OK);
        EXPECT_EQ(transcript, expected);
        EXPECT_EQ(r.finish(), 0) << readAll(r.output);
    }
    /* a Captain that gives up, or whose process is killed, on its host ends every node */
    for (int32_t how : {qovgt::kGiveUpCaptain, qovgt::kCaptainKilled}) {
        GridRun r;
        ASSERT_EQ(r.start(2, hosts.c_str(), env), QOV_OK) << r.said();
        std::string transcript;
        EXPECT_NE(qovgt::runExchangeClient(r.ch, how, &transcript), QOV_OK) << how;
        const int32_t code = r.finish();
        EXPECT_NE(code, 0) << how;
        EXPECT_NE(code, 110) << how << ": ended by mpiexec's time-out, not by the node's end";
    }
    /* listening on every interface admits only a peer that proves the secret */
    qovt::Kernel k;
    QovhGridListener* l = nullptr;
    ASSERT_EQ(qovh_grid_listener_create("0.0.0.0", k.h->defaultJournal, &l), QOV_OK);
    std::thread stranger([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(qovh_grid_listener_port(l)));
        inet_pton(AF_INET, net.clientAddress().c_str(), &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const char hello[] = "QVGRIDG1 not the secret, only noise of the right length.............";
            (void)!write(fd, hello, sizeof hello);
            char c;
            while (read(fd, &c, 1) > 0) {
            }
        }
        close(fd);
    });
    QovGridDataRep rep{}, peerRep{};
    qovg_local_rep(k.h, &rep);
    int fd = -1;
    EXPECT_EQ(qovh_grid_listener_accept(l, &rep, 1500, 0, &fd, &peerRep), QOVG_S_TIMEOUT);
    EXPECT_EQ(fd, -1);
    stranger.join();
    qovh_grid_listener_destroy(l);
}

/* Whether a link of that name is on this side (the test's own network namespace). */
bool linkHere(const std::string& name) { return std::system(("ip link show " + name + " >/dev/null 2>&1").c_str()) == 0; }

/*
** The network namespace ns held open by this process, as a daemon that
** outlived its job or the kernel still tearing the namespace down keeps
** it after its name is gone; -1 when it cannot be opened.
*/
int holdNamespace(const std::string& ns) { return open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC); }

/*
** Sets of test hosts made one after another by one process, while the
** last set's first namespace lives on: every set comes up, and none
** leaves a link of its own on this side.
*/
TEST(GridTestHosts, SetsOnThreeHostsOneAfterAnotherComeUpWhileTheLastOnesNamespaceLivesOn) {
    int holder = -1;
    for (int set = 0; set < 3; ++set) {
        SCOPED_TRACE("set " + std::to_string(set));
        std::vector<std::string> links;
        {
            qovgt::TestHosts net;
            std::string why;
            const bool up = net.up(3, &why);
            if (holder >= 0) {
                close(holder);
                holder = -1;
            }
            if (!up && set == 0) GTEST_SKIP() << "no test hosts: " << why;
            ASSERT_TRUE(up) << why;
            ASSERT_EQ(net.links.size(), 3u);
            links = net.links;
            holder = holdNamespace(net.spaces[0]);
            ASSERT_GE(holder, 0) << "the namespace " << net.spaces[0] << " cannot be held";
        }
        for (const std::string& l : links) EXPECT_FALSE(linkHere(l)) << l;
    }
    if (holder >= 0) close(holder);
}

/*
** The process of a job that the test hosts' clean-up must wait for: it
** waits for go, then finds link twice a second apart and leaves found.
** From inside the first host's namespace, with the set's environment or
** with an environment of its own (a node's launcher may give one), or
** from this namespace with the set's environment, as mpiexec runs.
*/
struct EndingJobCase {
    const char* what;
    bool inHost; /* in the first host's namespace; else in this one */
    bool ownEnv; /* started with an environment without the set's */
};

/* Start the process of c for net; its pid once it has been executed (-1: none). */
pid_t startEndingJob(const qovgt::TestHosts& net, const EndingJobCase& c, const std::string& go,
                     const std::string& found) {
    const std::string link = "tvvs" + std::to_string(net.slot) + (c.inHost ? "b0" : "a0");
    const std::string script = "while [ ! -e '" + go + "' ]; do sleep 0.1; done; sleep 1; ip link show " + link +
                               " >/dev/null 2>&1 && sleep 1 && ip link show " + link + " >/dev/null 2>&1 && touch '" +
                               found + "'";
    std::vector<std::string> env = net.env(QOVG_TEST_NETNS_AGENT);
    env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) return -1;
    const pid_t p = fork();
    if (p == 0) {
        if (!c.inHost) {
            execle("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr), envp.data());
        } else if (c.ownEnv) {
            execle("/usr/sbin/ip", "ip", "netns", "exec", net.spaces[0].c_str(), "/usr/bin/env", "-i",
                   "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "/bin/sh", "-c", script.c_str(), static_cast<char*>(nullptr),
                   envp.data());
        } else {
            execle("/usr/sbin/ip", "ip", "netns", "exec", net.spaces[0].c_str(), "/bin/sh", "-c", script.c_str(),
                   static_cast<char*>(nullptr), envp.data());
        }
        _exit(127);
    }
    close(started[1]);
    /* the end of the pipe closes when the process has been executed (or has failed to be) */
    char c0;
    while (p > 0 && read(started[0], &c0, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    return p;
}

/*
** A job still ending when its test hosts go (a client that gave up returns
** before its mpiexec has heard the end of every daemon) keeps the hosts'
** network until it has ended: a process of the job that looks for its
** link after the set was let go, and again a second later, still finds
** it, and has ended when the set is gone. Its processes are found by
** their namespace as well as by their environment.
*/
TEST(GridTestHosts, AJobStillEndingOnThreeHostsKeepsTheirNetworkUntilItHasEnded) {
    const EndingJobCase cases[] = {
        {"a daemon on the first host", true, false},
        {"a node on the first host with an environment of its own", true, true},
        {"mpiexec, in the client's namespace", false, false},
    };
    for (const EndingJobCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stem = ::testing::TempDir() + "job-ending-" + std::to_string(getpid());
        const std::string go = stem + "-go", found = stem + "-found";
        unlink(go.c_str());
        unlink(found.c_str());
        pid_t job = -1;
        {
            qovgt::TestHosts net;
            std::string why;
            if (!net.up(3, &why)) GTEST_SKIP() << "no test hosts: " << why;
            job = startEndingJob(net, c, go, found);
            ASSERT_GT(job, 0);
            /* the set is let go at once: the process looks for its link only after that */
            std::ofstream(go).put('\n');
        }
        const pid_t ended = waitpid(job, nullptr, WNOHANG);
        EXPECT_EQ(ended, job) << "the process outlived its hosts";
        if (ended == 0) {
            kill(job, SIGKILL);
            waitpid(job, nullptr, 0);
        }
        EXPECT_EQ(access(found.c_str(), F_OK), 0) << "the host's link was gone before the process had ended";
        unlink(go.c_str());
        unlink(found.c_str());
    }
}

/* The set's bridge is there with the client's address on it. */
bool bridgeHoldsAddress(const std::string& bridge, const std::string& address) {
    const std::string cmd = "ip -4 -o addr show dev " + bridge + " 2>/dev/null | grep -q ' " + address + "/24 '";
    return std::system(cmd.c_str()) == 0;
}

/* Whether a process in the namespace ns reaches a listener of this process at address. */
bool hostReaches(const std::string& ns, const std::string& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    bool reached = false;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        const std::string cmd = "ip netns exec " + ns + " /bin/bash -c 'exec 3<>/dev/tcp/" + address + "/" +
                                std::to_string(ntohs(a.sin_port)) + "' 2>/dev/null";
        reached = std::system(cmd.c_str()) == 0;
    }
    if (fd >= 0) close(fd);
    return reached;
}

/*
** Every mpiexec of the machine lists the interfaces of this namespace when
** it starts, and loses those listed after one that goes meanwhile: a set
** that goes while another exists (here a stand-in holding the hosts'
** network lock) leaves its bridge and its address, the next set of the
** slot takes the bridge over and its hosts reach the client on it, and the
** last set to go removes the bridges.
*/
TEST(GridTestHosts, ASetOnThreeHostsGoingWhileAnotherExistsLeavesItsBridgeToTheLastSet) {
    const int other = open(qovgt::kNetLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_SH), 0);
    std::string bridge, address;
    {
        qovgt::TestHosts net;
        std::string why;
        if (!net.up(3, &why)) {
            close(other);
            GTEST_SKIP() << "no test hosts: " << why;
        }
        bridge = net.bridge;
        address = net.clientAddress();
    }
    EXPECT_TRUE(bridgeHoldsAddress(bridge, address)) << bridge << " or its address went while another set exists";
    {
        qovgt::TestHosts net;
        std::string why;
        ASSERT_TRUE(net.up(3, &why)) << why;
        EXPECT_TRUE(hostReaches(net.spaces[2], net.clientAddress())) << "on " << net.bridge;
        EXPECT_TRUE(bridgeHoldsAddress(net.bridge, net.clientAddress()));
    }
    EXPECT_TRUE(bridgeHoldsAddress(bridge, address));
    close(other);
    /* as the last set to go, unless another test's set exists meanwhile (which keeps the bridges) */
    qovgt::TestHosts last;
    ASSERT_TRUE(last.holdNetwork());
    if (qovgt::TestHosts::removeBridgesWhenLast(last.net)) {
        EXPECT_FALSE(linkHere(bridge)) << "the last set left " << bridge;
    }
}

/*
** The job's end is part of the run's result. A Captain killed once every
** step is done and the General has seen the client's end leaves the client
** a complete transcript with a final 8806, yet the channel's shutdown
** reports the node failed and names its rank and host, within the bound,
** also when the launch names no file for mpiexec's output (the job keeps
** its own); a run whose ranks all end well reports 0.
*/
TEST(GridMpi, NodeKilledAfterItsLastStepFailsTheRunNamingIt) {
    const std::string expected = readAll(QOVG_TEST_TRANSCRIPT);
    ASSERT_FALSE(expected.empty());
    struct Case {
        const char* what;
        int32_t giveUp;
        QovStatus end;
        const wchar_t* message;   /* in the journal; null: no failure line */
        bool ownFile;             /* the launch names a file for mpiexec's output; else the job keeps it */
    };
    const Case cases[] = {
        {"every rank ends well", qovgt::kGiveUpNone, QOV_OK, nullptr, true},
        {"Captain 0 killed at the end", qovgt::kCaptainKilledAtEnd, QOVG_S_NODEFAILED,
         L"Grid job: the node of rank 0 on host captain-a ended abnormally (mpiexec ended with exit code ", true},
        {"Captain 0 killed, mpiexec's output kept by the job", qovgt::kCaptainKilledAtEnd, QOVG_S_NODEFAILED,
         L"Grid job: the node of rank 0 on host captain-a ended abnormally (mpiexec ended with exit code ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::Kernel k(testConfig());
        static const char* const env[] = {"QUVIREL_EXTPATH=" QOVG_TEST_EXTDIR, "QOVMPI_END_WAIT_MS=5000", nullptr};
        char tmpl[] = "/tmp/qovgend-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        const std::string output = tmpl;
        QovhGridLaunch p = testLaunch(2, env);
        p.outputPath = c.ownFile ? output.c_str() : nullptr;
        QovhGridJob* job = nullptr;
        ASSERT_EQ(qovh_grid_job_start(k.h, &p, &job), QOV_OK) << readAll(output);
        static const char* const names[] = {"captain-a", "captain-b", "head"};
        qovh_grid_job_name_ranks(job, names, 3);
        QovgTransport t{};
        ASSERT_EQ(qovh_grid_job_transport(job, &t), QOV_OK);
        QovGridChannel* ch = qovg_channel_over(k.h, &t, qovh_grid_job_peer_rep(job));
        ASSERT_NE(ch, nullptr);
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, kReadMs);
        std::string transcript;
        EXPECT_EQ(qovgt::runExchangeClient(ch, c.giveUp, &transcript), QOV_OK);
        /* all the client reads is a complete run */
        std::string wanted = expected;
        const std::string plain = "broadcast 8811 724 0\n";
        const size_t at = wanted.find(plain);
        ASSERT_NE(at, std::string::npos);
        wanted.replace(at, plain.size(), "broadcast 8811 724 " + std::to_string(c.giveUp) + "\n");
        EXPECT_EQ(transcript, wanted);
        QovStatus end = 0x7fffffff;
        ch->setOption(ch, QOVG_OPT_END_STATUS, reinterpret_cast<int64_t>(&end));
        const auto start = std::chrono::steady_clock::now();
        ch->shutdown(ch);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_EQ(end, c.end) << readAll(output);
        ch->destroy(ch);
        bool named = false, failed = false;
        for (const qovt::Line& l : k.captured.lines) {
            named = named || (c.message != nullptr && l.text.find(c.message) != std::wstring::npos);
            failed = failed || l.text.find(L"ended abnormally") != std::wstring::npos;
        }
        EXPECT_EQ(named, c.message != nullptr) << readAll(output) << lines(k);
        EXPECT_EQ(failed, c.message != nullptr);
        unlink(output.c_str());
    }
}

/*
** A Captain that stops answering, its process stopped mid-exchange: the
** client waits for the General no longer than the job's time limit (and
** its margin), far short of mpiexec's own time-out; the journal says the
** limit ended the job, the channel's end reports the time-out, and no
** process of the job is left, the stopped one included.
*/
TEST(GridMpi, AStoppedCaptainEndsTheJobAtItsTimeLimit) {
    qovt::Kernel k(testConfig());
    const std::string mark = "TAVREL_STOPPED_JOB=" + std::to_string(getpid());
    const char* const env[] = {"QUVIREL_EXTPATH=" QOVG_TEST_EXTDIR, "QOVMPI_END_WAIT_MS=5000", mark.c_str(), nullptr};
    QovhGridLaunch p = testLaunch(2, env);
    p.maxRuntimeSec = 2;
    QovhGridJob* job = nullptr;
    ASSERT_EQ(qovh_grid_job_start(k.h, &p, &job), QOV_OK);
    QovgTransport t{};
    ASSERT_EQ(qovh_grid_job_transport(job, &t), QOV_OK);
    QovGridChannel* ch = qovg_channel_over(k.h, &t, qovh_grid_job_peer_rep(job));
    ASSERT_NE(ch, nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::string transcript;
    EXPECT_EQ(qovgt::runExchangeClient(ch, qovgt::kCaptainStopped, &transcript), QOVG_S_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "mpiexec's time-out ended it";
    QovStatus end = 0x7fffffff;
    ch->setOption(ch, QOVG_OPT_END_STATUS, reinterpret_cast<int64_t>(&end));
    ch->shutdown(ch);
    EXPECT_EQ(end, QOVG_S_TIMEOUT);
    ch->destroy(ch);
    bool said = false;
    for (const qovt::Line& l : k.captured.lines)
        said = said || l.text.find(L"did not answer within the job's time limit of 2 seconds") != std::wstring::npos;
    EXPECT_TRUE(said) << lines(k);
    EXPECT_TRUE(qovgt::TestHosts::awaitEnd(mark, 15000)) << "a process of the job is left";
    for (const pid_t left : qovgt::TestHosts::processesWith(mark)) {
        kill(left, SIGCONT);
        kill(left, SIGKILL);
    }
}

/*
** A client that stops talking once connected: the General waits for it no
** longer than the job's time limit (and its margin), so the job ends by
** itself, failed, far short of mpiexec's own time-out.
*/
TEST(GridMpi, TheGeneralWaitsForASilentClientNoLongerThanTheTimeLimit) {
    qovt::Kernel k(testConfig());
    static const char* const env[] = {"QUVIREL_EXTPATH=" QOVG_TEST_EXTDIR, "QOVMPI_END_WAIT_MS=5000", nullptr};
    QovhGridLaunch p = testLaunch(2, env);
    p.maxRuntimeSec = 2;
    QovhGridJob* job = nullptr;
    ASSERT_EQ(qovh_grid_job_start(k.h, &p, &job), QOV_OK);
    int32_t code = 0;
    EXPECT_EQ(qovh_grid_job_wait(job, 30000, &code), QOV_OK) << "the job waits on its silent client";
    EXPECT_NE(code, 0);
    qovh_grid_job_destroy(job);
}

/*
** A job whose processes are ended outright leaves no mark: the client
** learns it is gone from its connection and from mpiexec, without waiting;
** while the General waits for the client it is not gone.
*/
TEST(GridMpi, AJobIsGoneOnceItsProcessesAreEndedAndNotBefore) {
    qovt::Kernel k(testConfig());
    static const char* const env[] = {"QUVIREL_EXTPATH=" QOVG_TEST_EXTDIR, "QOVMPI_END_WAIT_MS=5000", nullptr};
    QovhGridLaunch p = testLaunch(2, env);
    QovhGridJob* job = nullptr;
    ASSERT_EQ(qovh_grid_job_start(k.h, &p, &job), QOV_OK);
    EXPECT_EQ(qovh_grid_job_gone(job), 0);
    EXPECT_EQ(qovh_grid_job_abort(job), QOV_OK);
    EXPECT_EQ(qovh_grid_job_gone(job), 1);
    EXPECT_EQ(qovh_grid_job_gone(nullptr), 0);
    qovh_grid_job_destroy(job);
}

/* The client refuses the General when the secret file the nodes get is not the run's. */
TEST(GridMpi, GeneralWithoutTheRunsSecretIsRefused) {
    GridRun r;
    static const char* const env[] = {"QUVIREL_EXTPATH=" QOVG_TEST_EXTDIR,
                                      QOVH_GRID_SECRET_ENV "=/dev/null", nullptr};
    QovhGridLaunch p = testLaunch(1, env);
    char tmpl[] = "/tmp/qovgmpi-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    r.output = tmpl;
    p.outputPath = tmpl;
    QovhGridJob* job = nullptr;
    /* The General cannot prove the secret, gives up and ends the job before connecting. */
    EXPECT_NE(qovh_grid_job_start(r.k.h, &p, &job), QOV_OK);
    EXPECT_EQ(job, nullptr);
    EXPECT_NE(readAll(r.output).find("cannot connect back"), std::string::npos) << readAll(r.output);
}

/* True when the mpiexec this build found can be run. */
bool haveMpiexec() {
    const std::string path = QOVG_TEST_MPIEXEC;
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

/*
** The client's path in grid mode: bridge entry with the initialisation
** record, request 10 (node count, threads), request and post 22 (the node
** list, Captains then the head), post 13 (host variables), start of the
** grid extension through the kernel's MPI launcher, then the exchange over
** the channel the bridge hands back, end-of-session word, shutdown and
** destroy. The client sees the recorded transcript with 1 and 3 Captains.
*/
TEST(GridMpi, BridgeStartsTheJobOnMpiAndHandsBackTheGeneralsChannel) {
    if (!haveMpiexec()) GTEST_SKIP() << "mpiexec is not installed";
    const std::string expected = readAll(QOVG_TEST_TRANSCRIPT);
    ASSERT_FALSE(expected.empty());
    static const char* const env[] = {"QUVIREL_EXTPATH=" QOVG_TEST_EXTDIR,
                                      "QOVMPI_END_WAIT_MS=5000", nullptr};
    for (int32_t captains : {1, 3}) {
        SCOPED_TRACE(std::to_string(captains) + " Captains");
        qovt::Kernel k(testConfig());
        char tmpl[] = "/tmp/qovgbridge-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        const std::string output = tmpl;
        /* what the session's own start would not give a test machine */
        QovhGridLaunch d{};
        d.testFlags = QOVH_GRID_TEST_OVERSUBSCRIBE | (geteuid() == 0 ? QOVH_GRID_TEST_AS_ROOT : 0u);
        d.jobId = "bridgetest";
        d.launcher = QOVG_TEST_NODE;
        d.mpiexec = QOVG_TEST_MPIEXEC;
        d.maxRuntimeSec = kRuntimeSec;
        d.connectTimeoutMs = 60000;
        d.env = env;
        d.outputPath = output.c_str();
        ASSERT_EQ(qovh_grid_mpi_launcher_install(&d), QOV_OK);

        QovBridgeRec rec{};
        QovBridgeInit init{};
        init.procName = "TAVREL";
        init.procNameLen = 6;
        init.value130 = 130;
        ASSERT_EQ(qovgbridge_entry(&rec, &init), QOV_OK);
        ASSERT_EQ(rec.eyeCatcher, QOVG_BRIDGE_EYECATCHER);
        void* r = nullptr;
        ASSERT_EQ(rec.ops->request(&rec, QOVG_BRQ_PERFORMANCE, &r, 0), QOV_OK);
        static_cast<QovBridgePerformance*>(r)->nodeCount = captains;
        static_cast<QovBridgePerformance*>(r)->threadsPerNode = 1;
        std::vector<std::wstring> names(static_cast<size_t>(captains) + 1, L"localhost");
        std::vector<QOVChar*> list;
        for (std::wstring& n : names) list.push_back(n.data());
        ASSERT_EQ(rec.ops->request(&rec, QOVG_BRQ_NODELIST, &r, 0), QOV_OK);
        static_cast<QovBridgeNodeList*>(r)->nodes = list.data();
        static_cast<QovBridgeNodeList*>(r)->count = static_cast<int32_t>(list.size());
        ASSERT_EQ(rec.ops->post(&rec, QOVG_BRQ_NODELIST, &r), QOV_OK);
        int32_t variables[4] = {};
        void* vp = variables;
        ASSERT_EQ(rec.ops->post(&rec, QOVG_BRQ_VARIABLES, &vp), QOV_OK);
        uint8_t params[48] = {};
        QovGridChannel* ch = nullptr;
        QovStatus st = rec.ops->startExtension(&rec, L"qovtestgrid", 11, params, k.h->defaultJournal, &ch);
        EXPECT_EQ(st, QOV_OK) << readAll(output);
        if (st == QOV_OK && ch != nullptr) {
            ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, kReadMs);
            std::string transcript;
            EXPECT_EQ(qovgt::runExchangeClient(ch, qovgt::kGiveUpNone, &transcript), QOV_OK);
            EXPECT_EQ(transcript, expected);
            /* shutdown flushes the end-of-session word; destroy waits (bounded) for mpiexec */
            ch->shutdown(ch);
            ch->destroy(ch);
            const std::string out = readAll(output);
            EXPECT_EQ(out.find("MPI_ABORT"), std::string::npos) << out;
            EXPECT_EQ(out.find("quvirel-node:"), std::string::npos) << out;
        }
        qovg_bridge_release(&rec);
        unlink(output.c_str());
    }
    qovh_grid_mpi_launcher_install(nullptr);
}

}  // namespace
