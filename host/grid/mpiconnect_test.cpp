/*
** Tests of the grid connect-back: the secret file, the client's refusal of
** peers that do not prove the secret, the General's refusal of a client
** that does not, and the bounds on every wait. Loopback only.
*/
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mpiconnect.h"
#include "testkit.h"

namespace {

/* True when some captured line contains text. */
bool saw(const qovt::Kernel& k, const wchar_t* text) {
    for (const qovt::Line& l : k.captured.lines) {
        if (l.text.find(text) != std::wstring::npos) return true;
    }
    return false;
}

/* A raw loopback connection to port, or -1. */
int rawConnect(int32_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* A file of n bytes in a fresh private directory, with the given mode. */
std::string writeFile(const std::string& dir, const char* name, size_t n, mode_t mode) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(n, 'x');
    chmod(path.c_str(), mode);
    return path;
}

class Connect : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovhGridListener* l = nullptr;
    QovGridDataRep rep{};
    void SetUp() override {
        qovg_local_rep(k.h, &rep);
        ASSERT_EQ(qovh_grid_listener_create(nullptr, k.h->defaultJournal, &l), QOV_OK);
    }
    void TearDown() override { qovh_grid_listener_destroy(l); }
};

TEST_F(Connect, SecretFileIsPrivateAndGoesWithTheListener) {
    std::string path = qovh_grid_listener_secret_path(l);
    struct stat sb {};
    ASSERT_EQ(lstat(path.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_size, QOVH_GRID_SECRET_BYTES);
    std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(stat(dir.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    /* Two runs never share a secret. */
    QovhGridListener* l2 = nullptr;
    ASSERT_EQ(qovh_grid_listener_create(nullptr, nullptr, &l2), QOV_OK);
    std::ifstream a(path, std::ios::binary), b(qovh_grid_listener_secret_path(l2), std::ios::binary);
    std::string sa((std::istreambuf_iterator<char>(a)), {}), sb2((std::istreambuf_iterator<char>(b)), {});
    EXPECT_NE(sa, sb2);
    qovh_grid_listener_destroy(l2);
    qovh_grid_listener_destroy(l);
    l = nullptr;
    EXPECT_NE(lstat(path.c_str(), &sb), 0);
    EXPECT_NE(stat(dir.c_str(), &sb), 0);
    for (const qovt::Line& line : k.captured.lines) EXPECT_EQ(line.text.find(L"secret="), std::wstring::npos);
}

/* The right General gets through; both ends learn the other's representation and exchange bytes. */
TEST_F(Connect, GeneralWithTheSecretIsAccepted) {
    int gfd = -1;
    QovGridDataRep seenByGeneral{};
    QovStatus gst = QOV_S_FAILED;
    std::string path = qovh_grid_listener_secret_path(l);
    int32_t port = qovh_grid_listener_port(l);
    std::thread general([&] {
        gst = qovh_grid_connect_back("127.0.0.1", port, path.c_str(), &rep, 5000, nullptr, &gfd,
                                     &seenByGeneral);
        if (gst == QOV_OK) qovh_grid_send_all(gfd, "8806", 4);
    });
    int cfd = -1;
    QovGridDataRep seenByClient{};
    ASSERT_EQ(qovh_grid_listener_accept(l, &rep, 5000, 0, &cfd, &seenByClient), QOV_OK);
    general.join();
    ASSERT_EQ(gst, QOV_OK);
    char buf[4];
    ASSERT_EQ(qovh_grid_recv_all(cfd, buf, 4, 5000), QOV_OK);
    EXPECT_EQ(std::string(buf, 4), "8806");
    EXPECT_EQ(std::memcmp(&seenByClient, &rep, sizeof(rep)), 0);
    EXPECT_EQ(std::memcmp(&seenByGeneral, &rep, sizeof(rep)), 0);
    close(cfd);
    EXPECT_EQ(qovh_grid_recv_all(gfd, buf, 1, 5000), QOVG_S_CLOSED);
    close(gfd);
}

/*
** Peers without the secret are refused with a message, and the client goes
** on waiting: the right General that comes after them still gets through.
*/
TEST_F(Connect, PeersWithoutTheSecretAreRefused) {
    QovhGridListener* other = nullptr;
    ASSERT_EQ(qovh_grid_listener_create(nullptr, nullptr, &other), QOV_OK);
    std::string right = qovh_grid_listener_secret_path(l);
    std::string wrong = qovh_grid_listener_secret_path(other);
    int32_t port = qovh_grid_listener_port(l);
    QovStatus wrongSt = QOV_OK, rightSt = QOV_S_FAILED;
    int gfd = -1;
    std::thread peers([&] {
        /* 1: says nothing and hangs up. 2: a wrong greeting. 3: a General with another run's secret. */
        int fd = rawConnect(port);
        close(fd);
        fd = rawConnect(port);
        char junk[120];
        std::memset(junk, 'Z', sizeof(junk));
        qovh_grid_send_all(fd, junk, sizeof(junk));
        char sink[80];
        qovh_grid_recv_all(fd, sink, sizeof(sink), 2000);
        close(fd);
        int wfd = -1;
        wrongSt = qovh_grid_connect_back("127.0.0.1", port, wrong.c_str(), &rep, 5000, nullptr, &wfd,
                                         nullptr);
        if (wfd >= 0) close(wfd);
        rightSt = qovh_grid_connect_back("127.0.0.1", port, right.c_str(), &rep, 5000, nullptr, &gfd,
                                         nullptr);
    });
    int cfd = -1;
    QovStatus st = qovh_grid_listener_accept(l, &rep, 20000, 0, &cfd, nullptr);
    peers.join();
    EXPECT_EQ(st, QOV_OK);
    EXPECT_NE(wrongSt, QOV_OK);
    EXPECT_EQ(rightSt, QOV_OK);
    EXPECT_TRUE(saw(k, L"Grid connection refused: the peer did not prove the run's secret."));
    int refused = 0;
    for (const qovt::Line& line : k.captured.lines) refused += line.text.find(L"refused") != std::wstring::npos;
    EXPECT_EQ(refused, 3);
    if (cfd >= 0) close(cfd);
    if (gfd >= 0) close(gfd);
    qovh_grid_listener_destroy(other);
}

/*
** Strangers that connect and then say nothing hold their connections past
** the accept's bound, yet the right General that connects after them gets
** through: the client serves its connections at once, not one after the
** other. The strangers' connections are cut when the accept returns.
*/
TEST_F(Connect, SilentStrangersDoNotKeepTheGeneralOut) {
    constexpr int kStrangers = 7;
    const std::string right = qovh_grid_listener_secret_path(l);
    const int32_t port = qovh_grid_listener_port(l);
    std::vector<int> strangers;
    for (int i = 0; i < kStrangers; ++i) {
        strangers.push_back(rawConnect(port));
        ASSERT_GE(strangers.back(), 0);
    }
    QovStatus rightSt = QOV_S_FAILED;
    int gfd = -1;
    std::thread general([&] {
        rightSt = qovh_grid_connect_back("127.0.0.1", port, right.c_str(), &rep, 20000, nullptr, &gfd, nullptr);
    });
    int cfd = -1;
    /* a bound below one stranger's handshake bound: served one after the other, the first would use it all */
    const QovStatus st = qovh_grid_listener_accept(l, &rep, 8000, 0, &cfd, nullptr);
    general.join();
    EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(rightSt, QOV_OK);
    /* each stranger got the client's greeting, then its connection was cut */
    for (const int fd : strangers) {
        QovStatus got = QOV_OK;
        char c = 0;
        for (int n = 0; n < 4096 && got == QOV_OK; ++n) got = qovh_grid_recv_all(fd, &c, 1, 5000);
        EXPECT_EQ(got, QOVG_S_CLOSED);
        close(fd);
    }
    if (cfd >= 0) close(cfd);
    if (gfd >= 0) close(gfd);
}

/* A "client" that greets but cannot prove the secret is refused by the General. */
TEST_F(Connect, GeneralRefusesAClientWithoutTheSecret) {
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(srv, 1), 0);
    ASSERT_EQ(getsockname(srv, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    int32_t port = ntohs(a.sin_port);
    bool gotAck = true;
    std::thread fake([&] {
        int fd = accept(srv, nullptr, nullptr);
        char hello[8 + 32 + 32] = {'Q', 'V', 'G', 'R', 'I', 'D', 'C', '1'};
        qovh_grid_send_all(fd, hello, sizeof(hello));
        char reply[8 + 32 + 32 + 32];
        qovh_grid_recv_all(fd, reply, sizeof(reply), 5000);
        char mac[32] = {};
        qovh_grid_send_all(fd, mac, sizeof(mac));
        char ack = 0;
        gotAck = qovh_grid_recv_all(fd, &ack, 1, 5000) == QOV_OK;
        close(fd);
    });
    int gfd = -1;
    EXPECT_EQ(qovh_grid_connect_back("127.0.0.1", port, qovh_grid_listener_secret_path(l), &rep,
                                     5000, k.h->defaultJournal, &gfd, nullptr),
              QOVG_S_REFUSED);
    fake.join();
    close(srv);
    EXPECT_EQ(gfd, -1);
    EXPECT_FALSE(gotAck);
    EXPECT_TRUE(saw(k, L"the client did not prove the run's secret"));
}

/* The General reads the secret only from a private regular file of the right size. */
TEST_F(Connect, GeneralRefusesSecretFilesThatAreNotPrivate) {
    char tmpl[] = "/tmp/qovgtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    struct Case {
        const char* what;
        std::string path;
    };
    std::string good = writeFile(dir, "good", QOVH_GRID_SECRET_BYTES, 0600);
    std::string link = dir + "/link";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    const Case cases[] = {
        {"readable by others", writeFile(dir, "open", QOVH_GRID_SECRET_BYTES, 0644)},
        {"too short", writeFile(dir, "short", QOVH_GRID_SECRET_BYTES - 1, 0600)},
        {"a symbolic link", link},
        {"missing", dir + "/none"},
    };
    for (const Case& c : cases) {
        int fd = -1;
        EXPECT_EQ(qovh_grid_connect_back("127.0.0.1", qovh_grid_listener_port(l), c.path.c_str(), &rep,
                                         2000, nullptr, &fd, nullptr),
                  QOVG_S_REFUSED)
            << c.what;
        EXPECT_EQ(fd, -1) << c.what;
    }
    /* a file the node cannot find is named, with the reason and the folder rule it breaks */
    int fd = -1;
    const std::string none = dir + "/none";
    EXPECT_EQ(qovh_grid_connect_back("127.0.0.1", qovh_grid_listener_port(l), none.c_str(), &rep, 2000,
                                     k.h->defaultJournal, &fd, nullptr),
              QOVG_S_REFUSED);
    const std::wstring named = L"secret file " + std::wstring(none.begin(), none.end()) +
                               L" cannot be opened: No such file or directory. TMPDIR must name a folder";
    EXPECT_TRUE(saw(k, named.c_str()));
    for (const char* n : {"good", "open", "short", "link"}) unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
}

/* Every wait is bounded, and bad arguments are statuses. */
TEST_F(Connect, BoundedWaitsAndBadArguments) {
    int fd = -1;
    EXPECT_EQ(qovh_grid_listener_accept(l, &rep, 200, 0, &fd, nullptr), QOVG_S_TIMEOUT);
    EXPECT_TRUE(saw(k, L"did not connect back in time"));
    EXPECT_EQ(qovh_grid_listener_accept(l, &rep, 0, 0, &fd, nullptr), QOV_S_BADARG);
    EXPECT_EQ(qovh_grid_connect_back("127.0.0.1", 0, "x", &rep, 100, nullptr, &fd, nullptr),
              QOV_S_BADARG);
    EXPECT_EQ(qovh_grid_connect_back(nullptr, 1, "x", &rep, 100, nullptr, &fd, nullptr), QOV_S_BADARG);
    QovhGridListener* bad = nullptr;
    EXPECT_EQ(qovh_grid_listener_create("not-an-address", nullptr, &bad), QOV_S_BADARG);
    EXPECT_EQ(bad, nullptr);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char c;
    EXPECT_EQ(qovh_grid_recv_all(p[0], &c, 1, 100), QOVG_S_TIMEOUT);
    close(p[1]);
    EXPECT_EQ(qovh_grid_recv_all(p[0], &c, 1, 100), QOVG_S_CLOSED);
    close(p[0]);
}

/*
** The argument vector: one machine keeps every rank on loopback; a node
** list puts each rank on its own host as an application context, the
** General (last rank) included, with the slots each host is named for.
*/
TEST(GridJob, MpiexecArgumentsPlaceEachRankOnItsListedHost) {
    qovt::Kernel k;
    QovhGridLaunch p{};
    p.captains = 2;
    p.extension = "ostrel";
    p.jobId = "J1";
    p.mpiexec = "/usr/bin/mpiexec";
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& a : v) s += (s.empty() ? "" : " ") + a;
        return s;
    };
    std::vector<std::string> args;
    ASSERT_EQ(qovh_grid_mpiexec_argv(&p, "/opt/qn", 60, "127.0.0.1", 4242, {"QOVMPI_SECRET_FILE"}, nullptr, &args),
              QOV_OK);
    EXPECT_EQ(join(args), "/usr/bin/mpiexec --timeout 60 --bind-to none --mca btl_tcp_if_include lo "
                          "--mca oob_tcp_if_include lo -x QOVMPI_SECRET_FILE -n 3 /opt/qn 127.0.0.1 4242 ostrel J1");

    p.hosts = "hostA,hostB,hostA";
    p.testFlags = QOVH_GRID_TEST_AS_ROOT;
    ASSERT_EQ(qovh_grid_mpiexec_argv(&p, "/opt/qn", 60, "10.0.0.5", 4242, {"QOVMPI_SECRET_FILE", "QOVMPI_MAXRUNTIME"},
                                     nullptr, &args),
              QOV_OK);
    EXPECT_EQ(join(args), "/usr/bin/mpiexec --allow-run-as-root --timeout 60 --bind-to none --host hostA:2,hostB:1 "
                          "-x QOVMPI_SECRET_FILE -x QOVMPI_MAXRUNTIME "
                          "-n 1 --host hostA:2 /opt/qn 10.0.0.5 4242 ostrel J1 hostA : "
                          "-n 1 --host hostB:1 /opt/qn 10.0.0.5 4242 ostrel J1 hostB : "
                          "-n 1 --host hostA:2 /opt/qn 10.0.0.5 4242 ostrel J1 hostA");

    struct Bad { const char* hosts; const char* what; };
    const Bad bad[] = {
        {"hostA,hostB", "fewer hosts than ranks"},
        {"hostA,hostB,hostC,hostD", "more hosts than ranks"},
        {"hostA,,hostB", "an empty entry"},
        {"hostA,-x,hostB", "an option in disguise"},
        {"hostA,b:4,hostB", "a slot count of its own"},
        {"hostA,a b,hostB", "a blank"},
    };
    for (const Bad& b : bad) {
        p.hosts = b.hosts;
        EXPECT_EQ(qovh_grid_mpiexec_argv(&p, "/opt/qn", 60, "10.0.0.5", 1, {}, k.h->defaultJournal, &args),
                  QOV_S_BADARG) << b.what;
    }
    EXPECT_TRUE(saw(k, L"one host for each rank"));
    EXPECT_TRUE(saw(k, L"not a plain host name"));
}

/* The client address the nodes are told, and where the client listens. */
TEST(GridJob, ClientAddressFromTheSettingOrTheRouteToTheGeneral) {
    qovt::Kernel k;
    QovhGridLaunch p{};
    p.captains = 1;
    p.extension = "qovtestgrid";
    p.mpiexec = "/nonexistent/mpiexec";
    p.clientAddress = "not-an-address";
    QovhGridJob* job = nullptr;
    EXPECT_EQ(qovh_grid_job_start(k.h, &p, &job), QOV_S_BADARG);
    EXPECT_TRUE(saw(k, L"is not an IPv4 address"));
    /* a General's host that does not resolve leaves no address to hand out */
    p.clientAddress = nullptr;
    p.hosts = "nosuchhost.invalid,nosuchhost.invalid";
    EXPECT_EQ(qovh_grid_job_start(k.h, &p, &job), QOV_S_BADARG);
    EXPECT_TRUE(saw(k, L"set OSENV.QOVMPI_CLIENT_ADDR"));
    EXPECT_EQ(job, nullptr);
}

/*
** What the nodes are handed: an mpiexec of the test's own records its
** arguments and environment and ends, so the start fails without a General.
*/
TEST(GridJob, NodesAreHandedTheClientAddressAndTheirThreads) {
    qovt::Kernel k;
    char tmpl[] = "/tmp/qovgargs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, script = dir + "/mpiexec";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << dir << "/args\nenv > " << dir
                          << "/env\nexit 3\n";
    chmod(script.c_str(), 0700);
    auto lines = [](const std::string& path) {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    auto has = [](const std::vector<std::string>& v, const std::string& x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    QovhGridLaunch p{};
    p.captains = 1;
    p.extension = "qovtestgrid";
    p.mpiexec = script.c_str();
    p.threadsPerNode = 6;
    p.hosts = "127.0.0.1,127.0.0.1";
    QovhGridJob* job = nullptr;
    EXPECT_EQ(qovh_grid_job_start(k.h, &p, &job), QOVG_S_NOLAUNCHER);
    std::vector<std::string> args = lines(dir + "/args"), env = lines(dir + "/env");
    ASSERT_GE(args.size(), 5u);
    EXPECT_TRUE(has(env, "QOVMPI_THREADS_PER_NODE=6"));
    EXPECT_TRUE(has(args, "QOVMPI_THREADS_PER_NODE")) << "forwarded to every node";
    /* the route to the General's host gives the address (before port, extension, job and the rank's host); here loopback */
    EXPECT_EQ(args[args.size() - 5], "127.0.0.1");
    /* a named client address is the one handed out */
    p.clientAddress = "127.0.0.2";
    p.threadsPerNode = 0;
    EXPECT_EQ(qovh_grid_job_start(k.h, &p, &job), QOVG_S_NOLAUNCHER);
    args = lines(dir + "/args");
    env = lines(dir + "/env");
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(args[args.size() - 5], "127.0.0.2");
    EXPECT_FALSE(has(args, "QOVMPI_THREADS_PER_NODE"));
    const std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

/* A job whose mpiexec cannot start fails at once with a message. */
TEST(GridJob, MissingMpiexecOrBadLaunchIsAStatus) {
    qovt::Kernel k;
    struct Case {
        const char* what;
        QovhGridLaunch p;
        QovStatus expect;
    };
    QovhGridLaunch noMpi{};
    noMpi.captains = 1;
    noMpi.extension = "qovtestgrid";
    noMpi.mpiexec = "/nonexistent/mpiexec";
    QovhGridLaunch noCaptain = noMpi;
    noCaptain.captains = 0;
    QovhGridLaunch longId = noMpi;
    longId.jobId = "0123456789012345678901234567890123";
    const Case cases[] = {
        {"mpiexec missing", noMpi, QOVG_S_NOLAUNCHER},
        {"no Captain", noCaptain, QOV_S_BADARG},
        {"job id over 32 characters", longId, QOV_S_BADARG},
    };
    for (const Case& c : cases) {
        QovhGridJob* job = nullptr;
        EXPECT_EQ(qovh_grid_job_start(k.h, &c.p, &job), c.expect) << c.what;
        EXPECT_EQ(job, nullptr) << c.what;
    }
}

}  // namespace
