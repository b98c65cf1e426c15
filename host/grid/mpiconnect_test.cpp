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

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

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
