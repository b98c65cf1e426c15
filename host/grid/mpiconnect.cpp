/*
** Connect-back of a multi-process grid run: the per-run secret and its file,
** the client's listener and HMAC handshake, and the General's connect. The
** grid job (mpiexec and its transports) is in mpiconnect_job.cpp.
** Called by the client channel in grid mode and by quvirel-node.
*/
#include "mpiconnect.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "mpiconnect_internal.h"

namespace {

/* ------------------------------------------------------ Wire constants */

constexpr char kClientHello[8] = {'Q', 'V', 'G', 'R', 'I', 'D', 'C', '1'};
constexpr char kGeneralHello[8] = {'Q', 'V', 'G', 'R', 'I', 'D', 'G', '1'};
constexpr uint8_t kAccepted = 0x06;     /* last byte of the handshake: General accepts */
constexpr int kNonce = 32;              /* bytes of each side's challenge */
constexpr int kMac = 32;                /* HMAC-SHA256 */
constexpr int64_t kHandshakeMs = 10000; /* bound on one peer's handshake */

}  // namespace

namespace mpiconnect {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* Write one message line to j (or nothing when j is null). */
void say(QOVJournal* j, int32_t level, const std::string& text) {
    if (j == nullptr || j->writeLine == nullptr) return;
    std::wstring w(text.begin(), text.end());
    j->writeLine(j, level, w.c_str(), static_cast<int64_t>(w.size()));
}

void passOnFile(const std::string& path) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char buf[65536];
    bool ok = true;
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; ok && at < n;) {
            const ssize_t w = ::write(2, buf + at, static_cast<size_t>(n - at));
            ok = w > 0;
            if (ok) at += w;
        }
    }
    ::close(in);
    ::unlink(path.c_str());
}

}  // namespace mpiconnect

namespace {

using mpiconnect::nowMs;
using mpiconnect::say;

/*
** HMAC-SHA256 of the secret over role | first | second | rep, the proof one
** side gives: the role byte keeps a proof from being reflected back.
*/
bool proof(const uint8_t* secret, char role, const uint8_t* first, const uint8_t* second, const QovGridDataRep* rep,
           uint8_t out[kMac]) {
    uint8_t msg[1 + 2 * kNonce + sizeof(QovGridDataRep)];
    msg[0] = static_cast<uint8_t>(role);
    std::memcpy(msg + 1, first, kNonce);
    std::memcpy(msg + 1 + kNonce, second, kNonce);
    std::memcpy(msg + 1 + 2 * kNonce, rep, sizeof(QovGridDataRep));
    unsigned int len = 0;
    uint8_t* r = HMAC(EVP_sha256(), secret, QOVH_GRID_SECRET_BYTES, msg, sizeof(msg), out, &len);
    return r != nullptr && len == kMac;
}

void setNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

/* ------------------------------------------------------ Secret file */

/* Read the secret from path, refusing anything but a private file of ours. */
QovStatus readSecretFile(const char* path, uint8_t secret[QOVH_GRID_SECRET_BYTES], QOVJournal* j) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        /* the client made it in its TMPDIR: a node that does not find it sees another folder there */
        const int reason = errno;
        say(j, QOV_LVL_ERROR,
            std::string("Grid connection: the run's secret file ") + path +
                " cannot be opened: " + std::strerror(reason) +
                ". TMPDIR must name a folder that every machine of the grid sees at the same path.");
        return QOVG_S_REFUSED;
    }
    struct stat sb {};
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || (sb.st_mode & 077) != 0 || sb.st_uid != geteuid() ||
        sb.st_size != QOVH_GRID_SECRET_BYTES) {
        close(fd);
        say(j, QOV_LVL_ERROR,
            "Grid connection: the run's secret file is not a private file of this user "
            "with the expected size.");
        return QOVG_S_REFUSED;
    }
    QovStatus st = qovh_grid_recv_all(fd, secret, QOVH_GRID_SECRET_BYTES, 0);
    close(fd);
    if (st != QOV_OK) {
        say(j, QOV_LVL_ERROR, "Grid connection: the run's secret file cannot be read.");
        return QOVG_S_REFUSED;
    }
    return QOV_OK;
}

/* Wait until fd is readable or the deadline passes; false on time-out. */
bool waitReadable(int fd, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - nowMs();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

/* True when the child has ended; it stays waitable (the job reaps it). */
bool childEnded(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

}  // namespace

/* ================================================== Connections */

extern "C" QovStatus qovh_grid_send_all(int fd, const void* buf, int64_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOTSOCK) w = write(fd, p, static_cast<size_t>(n));
            if (w < 0) return QOVG_S_CLOSED;
        }
        p += w;
        n -= w;
    }
    return QOV_OK;
}

extern "C" QovStatus qovh_grid_recv_all(int fd, void* buf, int64_t n, int64_t timeoutMs) {
    char* p = static_cast<char*>(buf);
    int64_t deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
    while (n > 0) {
        if (timeoutMs > 0 && !waitReadable(fd, deadline)) return QOVG_S_TIMEOUT;
        ssize_t r = read(fd, p, static_cast<size_t>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return QOVG_S_CLOSED;
        p += r;
        n -= r;
    }
    return QOV_OK;
}

/* ================================================== Client: listener */

struct QovhGridListener {
    int fd;                                 /* listening socket */
    int32_t port;                           /* its port */
    std::string dir;                        /* private directory (0700) */
    std::string secretPath;                 /* dir + "/secret" (0600) */
    uint8_t secret[QOVH_GRID_SECRET_BYTES]; /* the run's secret */
    QOVJournal* journal;                    /* messages; may be null */
};

namespace {

/*
** The listeners whose private directories exist: whatever way the process
** ends (a failed step's exit, the end of the session, an end signal), the
** directories go with it.
*/
std::mutex gLiveMutex;
std::vector<QovhGridListener*> gLive;
bool gRemoveAtExit = false;

/* Remove the secret, a silent node's line, mpiexec's kept output and the directory of l. */
void removePrivateFiles(QovhGridListener* l) {
    if (!l->secretPath.empty()) unlink(l->secretPath.c_str());
    if (l->dir.empty()) return;
    unlink((l->dir + "/" + QOVH_GRID_SILENT_FILE).c_str());
    /* a process ending before its job was destroyed still shows what mpiexec said */
    mpiconnect::passOnFile(l->dir + "/" + QOVH_GRID_OUTPUT_FILE);
    rmdir(l->dir.c_str());
}

void removeLivePrivateFiles() {
    std::lock_guard<std::mutex> g(gLiveMutex);
    for (QovhGridListener* l : gLive) removePrivateFiles(l);
}

void keepLive(QovhGridListener* l) {
    std::lock_guard<std::mutex> g(gLiveMutex);
    gLive.push_back(l);
    if (!gRemoveAtExit) gRemoveAtExit = std::atexit(removeLivePrivateFiles) == 0;
}

void dropLive(QovhGridListener* l) {
    std::lock_guard<std::mutex> g(gLiveMutex);
    for (size_t i = 0; i < gLive.size(); ++i)
        if (gLive[i] == l) gLive.erase(gLive.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

extern "C" void qovh_grid_leave_private(void) { removeLivePrivateFiles(); }

extern "C" QovStatus qovh_grid_listener_create(const char* bindAddress, QOVJournal* j, QovhGridListener** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    QovhGridListener* l = new (std::nothrow) QovhGridListener();
    if (l == nullptr) return QOV_S_NOMEM;
    l->fd = -1;
    l->journal = j;
    if (RAND_bytes(l->secret, QOVH_GRID_SECRET_BYTES) != 1) {
        say(j, QOV_LVL_ERROR, "Grid connection: no random bytes for the run's secret.");
        qovh_grid_listener_destroy(l);
        return QOV_S_FAILED;
    }
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/quvirel-grid-XXXXXX";
    std::vector<char> dirBuf(tmpl.begin(), tmpl.end());
    dirBuf.push_back('\0');
    if (mkdtemp(dirBuf.data()) == nullptr) {
        say(j, QOV_LVL_ERROR, "Grid connection: no private directory for the run's secret.");
        qovh_grid_listener_destroy(l);
        return QOV_S_FAILED;
    }
    l->dir = dirBuf.data();
    keepLive(l);
    l->secretPath = l->dir + "/secret";
    int sfd = open(l->secretPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sfd < 0) {
        l->secretPath.clear();
        say(j, QOV_LVL_ERROR, "Grid connection: the run's secret file cannot be created.");
        qovh_grid_listener_destroy(l);
        return QOV_S_FAILED;
    }
    QovStatus st = qovh_grid_send_all(sfd, l->secret, QOVH_GRID_SECRET_BYTES);
    if (close(sfd) != 0 && st == QOV_OK) st = QOV_S_FAILED;
    if (st != QOV_OK) {
        say(j, QOV_LVL_ERROR, "Grid connection: the run's secret file cannot be written.");
        qovh_grid_listener_destroy(l);
        return QOV_S_FAILED;
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, bindAddress != nullptr ? bindAddress : "127.0.0.1", &addr.sin_addr) != 1) {
        say(j, QOV_LVL_ERROR, "Grid connection: the listening address is not an IPv4 address.");
        qovh_grid_listener_destroy(l);
        return QOV_S_BADARG;
    }
    l->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t alen = sizeof(addr);
    if (l->fd < 0 || bind(l->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(l->fd, 8) != 0 ||
        getsockname(l->fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) {
        say(j, QOV_LVL_ERROR, "Grid connection: cannot listen for the General.");
        qovh_grid_listener_destroy(l);
        return QOV_S_FAILED;
    }
    l->port = ntohs(addr.sin_port);
    *out = l;
    return QOV_OK;
}

extern "C" int32_t qovh_grid_listener_port(const QovhGridListener* l) { return l != nullptr ? l->port : 0; }

extern "C" const char* qovh_grid_listener_secret_path(const QovhGridListener* l) {
    return l != nullptr ? l->secretPath.c_str() : nullptr;
}

/*
** The client's side of the handshake on a fresh connection: greet with a
** challenge and our representation, check the General's proof, give ours,
** wait for the General's acceptance. QOVG_S_REFUSED (with a message) when
** the peer does not prove the secret.
*/
static QovStatus clientHandshake(QovhGridListener* l, int fd, const QovGridDataRep* localRep, QovGridDataRep* peerRep) {
    uint8_t nonceC[kNonce];
    if (RAND_bytes(nonceC, kNonce) != 1) return QOV_S_FAILED;
    uint8_t hello[8 + kNonce + sizeof(QovGridDataRep)];
    std::memcpy(hello, kClientHello, 8);
    std::memcpy(hello + 8, nonceC, kNonce);
    std::memcpy(hello + 8 + kNonce, localRep, sizeof(QovGridDataRep));
    QovStatus st = qovh_grid_send_all(fd, hello, sizeof(hello));
    uint8_t reply[8 + kNonce + sizeof(QovGridDataRep) + kMac];
    if (st == QOV_OK) st = qovh_grid_recv_all(fd, reply, sizeof(reply), kHandshakeMs);
    const uint8_t* nonceG = reply + 8;
    QovGridDataRep rep;
    std::memcpy(&rep, reply + 8 + kNonce, sizeof(rep));
    uint8_t expect[kMac];
    if (st != QOV_OK || std::memcmp(reply, kGeneralHello, 8) != 0 ||
        !proof(l->secret, 'G', nonceC, nonceG, &rep, expect) ||
        CRYPTO_memcmp(expect, reply + 8 + kNonce + sizeof(QovGridDataRep), kMac) != 0) {
        say(l->journal, QOV_LVL_WARN, "Grid connection refused: the peer did not prove the run's secret.");
        return QOVG_S_REFUSED;
    }
    uint8_t mine[kMac];
    if (!proof(l->secret, 'C', nonceG, nonceC, localRep, mine)) return QOV_S_FAILED;
    uint8_t ack = 0;
    if (qovh_grid_send_all(fd, mine, kMac) != QOV_OK || qovh_grid_recv_all(fd, &ack, 1, kHandshakeMs) != QOV_OK ||
        ack != kAccepted) {
        say(l->journal, QOV_LVL_WARN, "Grid connection refused: the peer did not accept the client's proof.");
        return QOVG_S_REFUSED;
    }
    *peerRep = rep;
    return QOV_OK;
}

namespace {

constexpr size_t kMostHandshakes = 32; /* peers proving the secret at one time; more are turned away */

/* The handshakes under way on one accept: each peer on a thread of its own, the first to prove the secret wins. */
struct Handshakes {
    std::mutex mu;
    std::vector<int> fds; /* every peer's connection, -1 once closed */
    std::vector<std::thread> threads;
    size_t running = 0; /* handshakes not ended */
    int winner = -1;    /* the connection of the peer that proved the secret */
    QovGridDataRep winnerRep{};
    QovStatus failure = QOV_OK; /* a failure of this side that ends the accept */
};

void handshakeOne(QovhGridListener* l, const QovGridDataRep* localRep, Handshakes* hs, int fd) {
    QovGridDataRep peer{};
    const QovStatus st = clientHandshake(l, fd, localRep, &peer);
    /* a refused peer sees its connection end at once; it is closed with the others */
    if (st != QOV_OK) shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> g(hs->mu);
    --hs->running;
    if (st == QOV_OK && hs->winner < 0 && hs->failure == QOV_OK) {
        hs->winner = fd;
        hs->winnerRep = peer;
    } else if (st != QOV_OK && st != QOVG_S_REFUSED && hs->failure == QOV_OK && hs->winner < 0) {
        hs->failure = st;
    }
}

/* End the handshakes still under way (their connections are cut) and close every connection but the winner's. */
void endHandshakes(Handshakes* hs) {
    {
        std::lock_guard<std::mutex> g(hs->mu);
        for (int fd : hs->fds)
            if (fd != hs->winner) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : hs->threads) t.join();
    for (int fd : hs->fds)
        if (fd != hs->winner) close(fd);
}

}  // namespace

/*
** The peers that connect are served at once, each on its own thread within
** the accept's bound: a stranger that holds its connection (silent until
** the handshake's bound) keeps no one else out.
*/
extern "C" QovStatus qovh_grid_listener_accept(QovhGridListener* l, const QovGridDataRep* localRep, int64_t timeoutMs,
                                               pid_t watchPid, int* outFd, QovGridDataRep* outPeerRep) {
    if (l == nullptr || l->fd < 0 || localRep == nullptr || outFd == nullptr || timeoutMs <= 0) return QOV_S_BADARG;
    *outFd = -1;
    const int64_t deadline = nowMs() + timeoutMs;
    Handshakes hs;
    QovStatus st = QOV_OK;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(hs.mu);
            if (hs.winner >= 0 || hs.failure != QOV_OK) break;
        }
        if (watchPid > 0 && childEnded(watchPid)) {
            say(l->journal, QOV_LVL_ERROR, "Grid connection: the grid job ended before the General connected.");
            st = QOVG_S_NOLAUNCHER;
            break;
        }
        if (nowMs() >= deadline) {
            say(l->journal, QOV_LVL_ERROR, "Grid connection: the General did not connect back in time.");
            st = QOVG_S_TIMEOUT;
            break;
        }
        pollfd p{l->fd, POLLIN, 0};
        const int64_t left = deadline - nowMs();
        /* short slices: a winner on another thread is seen soon */
        const int r = poll(&p, 1, static_cast<int>(left > 50 ? 50 : left));
        if (r <= 0) continue;
        const int fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> g(hs.mu);
        if (hs.running >= kMostHandshakes) {
            close(fd);
            say(l->journal, QOV_LVL_WARN, "Grid connection refused: too many peers are proving the run's secret.");
            continue;
        }
        setNoDelay(fd);
        hs.fds.push_back(fd);
        ++hs.running;
        hs.threads.emplace_back(handshakeOne, l, localRep, &hs, fd);
    }
    if (st == QOV_OK && hs.failure != QOV_OK && hs.winner < 0) st = hs.failure;
    if (st != QOV_OK) {
        std::lock_guard<std::mutex> g(hs.mu);
        hs.winner = -1;
    }
    endHandshakes(&hs);
    if (st != QOV_OK) return st;
    *outFd = hs.winner;
    if (outPeerRep != nullptr) *outPeerRep = hs.winnerRep;
    return QOV_OK;
}

extern "C" void qovh_grid_listener_destroy(QovhGridListener* l) {
    if (l == nullptr) return;
    if (l->fd >= 0) close(l->fd);
    dropLive(l);
    removePrivateFiles(l);
    OPENSSL_cleanse(l->secret, sizeof(l->secret));
    delete l;
}

/* ================================================== General: connect */

extern "C" QovStatus qovh_grid_connect_back(const char* host, int32_t port, const char* secretPath,
                                            const QovGridDataRep* localRep, int64_t timeoutMs, QOVJournal* j,
                                            int* outFd, QovGridDataRep* outPeerRep) {
    if (host == nullptr || secretPath == nullptr || localRep == nullptr || outFd == nullptr || port <= 0 ||
        port > 65535 || timeoutMs <= 0)
        return QOV_S_BADARG;
    *outFd = -1;
    uint8_t secret[QOVH_GRID_SECRET_BYTES];
    QovStatus st = readSecretFile(secretPath, secret, j);
    if (st != QOV_OK) return st;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &res) != 0 || res == nullptr) {
        OPENSSL_cleanse(secret, sizeof(secret));
        say(j, QOV_LVL_ERROR, "Grid connection: the client's host name does not resolve.");
        return QOVG_S_CLOSED;
    }
    int64_t deadline = nowMs() + timeoutMs;
    int fd = -1;
    while (fd < 0 && nowMs() < deadline) {
        for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
            fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                close(fd);
                fd = -1;
            }
        }
        if (fd < 0) usleep(100 * 1000);
    }
    freeaddrinfo(res);
    if (fd < 0) {
        OPENSSL_cleanse(secret, sizeof(secret));
        say(j, QOV_LVL_ERROR, "Grid connection: the client cannot be reached.");
        return QOVG_S_CLOSED;
    }
    setNoDelay(fd);

    int64_t left = deadline - nowMs();
    if (left < kHandshakeMs) left = kHandshakeMs;
    uint8_t hello[8 + kNonce + sizeof(QovGridDataRep)];
    st = qovh_grid_recv_all(fd, hello, sizeof(hello), left);
    QovGridDataRep clientRep;
    std::memcpy(&clientRep, hello + 8 + kNonce, sizeof(clientRep));
    const uint8_t* nonceC = hello + 8;
    uint8_t nonceG[kNonce];
    uint8_t reply[8 + kNonce + sizeof(QovGridDataRep) + kMac];
    bool ok = st == QOV_OK && std::memcmp(hello, kClientHello, 8) == 0 && RAND_bytes(nonceG, kNonce) == 1;
    if (ok) {
        std::memcpy(reply, kGeneralHello, 8);
        std::memcpy(reply + 8, nonceG, kNonce);
        std::memcpy(reply + 8 + kNonce, localRep, sizeof(QovGridDataRep));
        ok = proof(secret, 'G', nonceC, nonceG, localRep, reply + 8 + kNonce + sizeof(QovGridDataRep)) &&
             qovh_grid_send_all(fd, reply, sizeof(reply)) == QOV_OK;
    }
    uint8_t theirs[kMac];
    uint8_t expect[kMac];
    ok = ok && qovh_grid_recv_all(fd, theirs, kMac, kHandshakeMs) == QOV_OK &&
         proof(secret, 'C', nonceG, nonceC, &clientRep, expect) && CRYPTO_memcmp(expect, theirs, kMac) == 0;
    OPENSSL_cleanse(secret, sizeof(secret));
    if (!ok) {
        close(fd);
        say(j, QOV_LVL_ERROR, "Grid connection refused: the client did not prove the run's secret.");
        return QOVG_S_REFUSED;
    }
    if (qovh_grid_send_all(fd, &kAccepted, 1) != QOV_OK) {
        close(fd);
        return QOVG_S_CLOSED;
    }
    *outFd = fd;
    if (outPeerRep != nullptr) *outPeerRep = clientRep;
    return QOV_OK;
}
