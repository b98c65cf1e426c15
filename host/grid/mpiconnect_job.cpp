/*
** The grid job of a multi-process grid run: mpiexec started with an
** argument vector (one application context per rank when the ranks run on
** several hosts), its connect-back, its end, abort and failed rank, and the
** transports and launcher the client channel takes. Called by the client
** channel in grid mode; the handshake is in mpiconnect.cpp.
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
#include <vector>

extern char** environ;

#include "mpiconnect_internal.h"

namespace {

using mpiconnect::nowMs;
using mpiconnect::say;

constexpr int64_t kDefaultConnectMs = 60000;
constexpr int32_t kDefaultRuntimeSec = 3600;
/*
** The launcher's own time-out stands behind the nodes' limit: the Captains
** stop their running methods at the limit and end the job with its lines,
** and only a job that cannot end by itself is killed this much later.
*/
constexpr int32_t kLauncherGraceSec = 60;
constexpr int64_t kAbortGraceMs = 3000;  /* SIGTERM to SIGKILL */
constexpr int64_t kLimitMarginMs = 1500; /* past the time limit before the client gives up waiting */

}  // namespace

/* ================================================== Client: grid job */

struct QovhGridJob {
    QovhGridListener* listener;         /* owns the secret file until the job ends */
    pid_t pid;                          /* mpiexec */
    bool reaped;                        /* pid waited for */
    int waitStatus;                     /* its wait status once reaped */
    int fd;                             /* authenticated connection to the General */
    QovGridDataRep peerRep;             /* the General's representation */
    std::vector<std::string> rankHosts; /* host of each rank in rank order, for messages; may be empty */
    std::string outputPath;             /* file with mpiexec's output */
    bool ownOutput;                     /* that file is the job's own: passed on to standard error at the end */
    int32_t limitSec;                   /* the job's time limit */
    int64_t deadlineMs;                 /* reads from the General wait at most until then; 0: no bound */
    bool pastLimit;                     /* a read ran into the deadline and the job was ended */
    QOVJournal* journal;                /* the launch's journal; may be null */
    std::string silentPath;             /* where a node leaves the line of a peer that stopped answering */
    std::string silentMachine;          /* that peer's machine once the line was read */
    bool silentTold;                    /* its message was written */
    int32_t ranks;                      /* Captains and the General */
    int64_t startMs;                    /* when mpiexec was started */
};

namespace {

/*
** The line a node left when a peer stopped answering ("rank seconds host"):
** true, with the machine kept in the job, once it is there. A line cut
** short is not read yet (its writer is still writing).
*/
bool silentPeer(QovhGridJob* job, int32_t* rank, int64_t* seconds) {
    if (job->silentPath.empty()) return false;
    FILE* f = std::fopen(job->silentPath.c_str(), "rb");
    if (f == nullptr) return false;
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    int r = -1;
    long s = 0;
    char host[256] = {};
    if (n == 0 || line[n - 1] != '\n' || std::sscanf(line, "%d %ld %255s", &r, &s, host) != 3) return false;
    job->silentMachine = host;
    if (rank != nullptr) *rank = r;
    if (seconds != nullptr) *seconds = s;
    return true;
}

/* Say once that the node of rank on its machine stopped answering and the job was ended (also when the end is quiet: it is the cause). */
void tellSilent(QovhGridJob* job, QOVJournal* j, int32_t rank, int64_t seconds) {
    if (job->silentTold) return;
    job->silentTold = true;
    say(j, QOV_LVL_ERROR,
        "Grid job: the " + std::string(rank + 1 == job->ranks ? "General" : "Captain") + " of rank " +
            std::to_string(rank) + " on machine " + job->silentMachine + " did not answer the other " + "nodes for " +
            std::to_string(seconds) + " seconds (OSENV.QOVMPI_PEER_TIMEOUT); the job was ended.");
}

/* A text setting of h, or the empty string. */
std::string textSetting(QOVHandle* h, const wchar_t* name) {
    if (h == nullptr || h->qovNameValueGet == nullptr) return std::string();
    QOVChar buf[1024];
    int64_t size = sizeof(buf);
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size) != QOV_OK || size <= 0)
        return std::string();
    std::string out;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)); ++i) {
        if (buf[i] < 0x20 || buf[i] > 0x7E) return std::string(); /* settings passed on are plain */
        out.push_back(static_cast<char>(buf[i]));
    }
    return out;
}

/* Directory of the library that holds this code. */
std::string ownDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qovh_grid_job_start), &info) == 0 || info.dli_fname == nullptr)
        return std::string(".");
    std::string path(info.dli_fname);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

/* Wait for the child at most timeoutMs (0: no limit). */
bool reapChild(QovhGridJob* job, int64_t timeoutMs) {
    if (job->pid <= 0 || job->reaped) return true;
    int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        pid_t r = waitpid(job->pid, &job->waitStatus, timeoutMs > 0 ? WNOHANG : 0);
        if (r == job->pid) {
            job->reaped = true;
            return true;
        }
        if (r < 0 && errno != EINTR) {
            job->reaped = true;
            return true;
        }
        if (timeoutMs > 0 && nowMs() >= deadline) return false;
        usleep(10 * 1000);
    }
}

/* The entries of a comma-separated host list, in order. */
std::vector<std::string> splitHosts(const char* list) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* c = list; *c != '\0'; ++c) {
        if (*c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*c);
        }
    }
    out.push_back(cur);
    return out;
}

/* See qovh_grid_plain_host. */
bool plainHost(const std::string& h) {
    if (h.empty() || h.size() > 253 || h[0] == '-') return false;
    for (char c : h) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    }
    return true;
}

bool isIpv4(const std::string& a) {
    in_addr x{};
    return inet_pton(AF_INET, a.c_str(), &x) == 1;
}

/*
** This machine's IPv4 address on the route to host: a datagram socket
** connected there (nothing is sent) tells the source address the kernel
** picks. Empty when host does not resolve or has no route.
*/
std::string sourceAddressToward(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), "9", &hints, &res) != 0 || res == nullptr) return std::string();
    std::string out;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        char text[INET_ADDRSTRLEN] = {};
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
            out = text;
    }
    if (fd >= 0) close(fd);
    freeaddrinfo(res);
    return out;
}

/*
** Where the client listens (bind) and what the nodes are told (advertise).
** false with a message when the address given is not IPv4 or none can be
** found toward the General's host.
*/
bool chooseClientAddress(QOVHandle* h, const QovhGridLaunch* p, QOVJournal* j, std::string* bind,
                         std::string* advertise) {
    std::string given = p->clientAddress != nullptr ? p->clientAddress : textSetting(h, L"OSENV.QOVMPI_CLIENT_ADDR");
    if (!given.empty()) {
        if (!isIpv4(given)) {
            say(j, QOV_LVL_ERROR, "Grid job: the client address OSENV.QOVMPI_CLIENT_ADDR is not an IPv4 address.");
            return false;
        }
        *bind = *advertise = given;
        return true;
    }
    if (p->hosts == nullptr || *p->hosts == '\0') {
        *bind = *advertise = "127.0.0.1";
        return true;
    }
    std::vector<std::string> hosts = splitHosts(p->hosts);
    *advertise = sourceAddressToward(hosts.back());
    if (advertise->empty()) {
        say(j, QOV_LVL_ERROR,
            "Grid job: no address of this machine reaches the General's host; "
            "set OSENV.QOVMPI_CLIENT_ADDR to the address the nodes can connect to.");
        return false;
    }
    *bind = "0.0.0.0";
    return true;
}

}  // namespace

QovStatus qovh_grid_mpiexec_argv(const QovhGridLaunch* p, const std::string& launcher, int32_t runtimeSec,
                                 const std::string& clientAddress, int32_t port,
                                 const std::vector<std::string>& forwarded, QOVJournal* j,
                                 std::vector<std::string>* out) {
    if (p == nullptr || out == nullptr || p->captains < 1 || p->extension == nullptr) return QOV_S_BADARG;
    out->clear();
    std::vector<std::string>& args = *out;
    const std::string jobId = p->jobId != nullptr ? p->jobId : "job";
    const int32_t ranks = p->captains + 1;
    std::vector<std::string> hosts;
    if (p->hosts != nullptr && *p->hosts != '\0') {
        hosts = splitHosts(p->hosts);
        if (static_cast<int32_t>(hosts.size()) != ranks) {
            say(j, QOV_LVL_ERROR, "Grid job: the host list must name one host for each rank.");
            return QOV_S_BADARG;
        }
        for (const std::string& hname : hosts) {
            if (!plainHost(hname)) {
                say(j, QOV_LVL_ERROR, "Grid job: a host name of the node list is not a plain host name.");
                return QOV_S_BADARG;
            }
        }
    }
    args.push_back(p->mpiexec != nullptr ? p->mpiexec : "mpiexec");
    if (p->testFlags & QOVH_GRID_TEST_AS_ROOT) args.push_back("--allow-run-as-root");
    if (p->testFlags & QOVH_GRID_TEST_OVERSUBSCRIBE) args.push_back("--oversubscribe");
    args.push_back("--timeout");
    args.push_back(std::to_string(runtimeSec));
    /* Pricing threads run beside the rank: no rank is tied to one core. */
    args.push_back("--bind-to");
    args.push_back("none");
    std::vector<std::pair<std::string, int32_t>> slots; /* host, ranks on it, in order of first mention */
    for (const std::string& hname : hosts) {
        bool seen = false;
        for (auto& sl : slots) {
            if (sl.first == hname) {
                ++sl.second;
                seen = true;
            }
        }
        if (!seen) slots.emplace_back(hname, 1);
    }
    auto slotsOf = [&](const std::string& hname) {
        for (const auto& sl : slots)
            if (sl.first == hname) return hname + ":" + std::to_string(sl.second);
        return hname;
    };
    if (hosts.empty()) {
        /* Every rank on this machine: keep all traffic on loopback. */
        args.push_back("--mca");
        args.push_back("btl_tcp_if_include");
        args.push_back("lo");
        args.push_back("--mca");
        args.push_back("oob_tcp_if_include");
        args.push_back("lo");
    } else {
        std::string all;
        for (const auto& sl : slots) all += (all.empty() ? "" : ",") + slotsOf(sl.first);
        args.push_back("--host");
        args.push_back(all);
    }
    for (const std::string& name : forwarded) {
        args.push_back("-x");
        args.push_back(name);
    }
    /* A rank placed on a listed host is told that host: it is the node's name in the job. */
    auto program = [&](const std::string* host) {
        args.push_back(launcher);
        args.push_back(clientAddress);
        args.push_back(std::to_string(port));
        args.push_back(p->extension);
        args.push_back(jobId);
        if (host != nullptr) args.push_back(*host);
    };
    if (hosts.empty()) {
        args.push_back("-n");
        args.push_back(std::to_string(ranks));
        program(nullptr);
        return QOV_OK;
    }
    for (int32_t r = 0; r < ranks; ++r) {
        if (r > 0) args.push_back(":");
        args.push_back("-n");
        args.push_back("1");
        args.push_back("--host");
        args.push_back(slotsOf(hosts[static_cast<size_t>(r)]));
        program(&hosts[static_cast<size_t>(r)]);
    }
    return QOV_OK;
}

extern "C" QovStatus qovh_grid_job_start(QOVHandle* h, const QovhGridLaunch* p, QovhGridJob** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    QOVJournal* j = p != nullptr && p->journal != nullptr ? p->journal : h != nullptr ? h->defaultJournal : nullptr;
    if (p == nullptr || p->captains < 1 || p->captains > 65535 || p->extension == nullptr || *p->extension == '\0' ||
        p->maxRuntimeSec < 0 || p->connectTimeoutMs < 0) {
        say(j, QOV_LVL_ERROR, "Grid job: a Captain count of at least 1 and an extension name are required.");
        return QOV_S_BADARG;
    }
    std::string jobId = p->jobId != nullptr ? p->jobId : "job";
    if (jobId.empty() || jobId.size() > 32) {
        say(j, QOV_LVL_ERROR, "Grid job: the job identifier must have 1 to 32 characters.");
        return QOV_S_BADARG;
    }
    std::string bindAddress, clientAddress;
    if (!chooseClientAddress(h, p, j, &bindAddress, &clientAddress)) return QOV_S_BADARG;
    QovhGridJob* job = new (std::nothrow) QovhGridJob();
    if (job == nullptr) return QOV_S_NOMEM;
    job->pid = -1;
    job->fd = -1;
    if (p->outputPath != nullptr) job->outputPath = p->outputPath;
    if (p->hosts != nullptr && *p->hosts != '\0') job->rankHosts = splitHosts(p->hosts);
    QovStatus st = qovh_grid_listener_create(bindAddress.c_str(), j, &job->listener);
    if (st != QOV_OK) {
        delete job;
        return st;
    }

    int32_t runtime = p->maxRuntimeSec;
    std::string maxRuntime = textSetting(h, L"OSENV.QOVMPI_MAXRUNTIME");
    if (runtime == 0 && !maxRuntime.empty()) runtime = std::atoi(maxRuntime.c_str());
    if (runtime <= 0) runtime = kDefaultRuntimeSec;
    job->limitSec = runtime;
    job->journal = j;
    job->ranks = p->captains + 1;
    const std::string secret = qovh_grid_listener_secret_path(job->listener);
    job->silentPath = secret.substr(0, secret.rfind('/') + 1) + QOVH_GRID_SILENT_FILE;
    /* without a file of the launch's, mpiexec's output is kept beside the secret: it names a failed rank */
    if (p->outputPath == nullptr && secret.rfind('/') != std::string::npos) {
        job->outputPath = secret.substr(0, secret.rfind('/') + 1) + QOVH_GRID_OUTPUT_FILE;
        job->ownOutput = true;
    }
    std::string launcher = p->launcher != nullptr ? p->launcher : ownDir() + "/../bin/quvirel-node";

    /* Environment of mpiexec: ours, plus what the nodes need; -x forwards each name. */
    std::vector<std::string> extra;
    extra.push_back(std::string(QOVH_GRID_SECRET_ENV) + "=" + qovh_grid_listener_secret_path(job->listener));
    extra.push_back("QOVMPI_MAXRUNTIME=" + std::to_string(runtime));
    std::string v = textSetting(h, L"OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC");
    if (!v.empty()) extra.push_back("QOVMPI_MAX_MSGS_BEFORE_SYNC=" + v);
    v = textSetting(h, L"OSENV.QOVMPI_SYNC_SEND");
    if (!v.empty()) extra.push_back("QOVMPI_SYNC_SEND=" + v);
    v = textSetting(h, L"OSENV.QOVMPI_PEER_TIMEOUT");
    if (!v.empty()) extra.push_back("QOVMPI_PEER_TIMEOUT=" + v);
    v = textSetting(h, L"QUVIREL_EXTPATH");
    if (!v.empty()) extra.push_back("QUVIREL_EXTPATH=" + v);
    if (p->threadsPerNode > 0) extra.push_back("QOVMPI_THREADS_PER_NODE=" + std::to_string(p->threadsPerNode));
    for (const char* const* e = p->env; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr || eq == *e) continue;
        std::string prefix(*e, static_cast<size_t>(eq - *e + 1));
        for (size_t i = 0; i < extra.size(); ++i) {
            if (extra[i].compare(0, prefix.size(), prefix) == 0) extra.erase(extra.begin() + static_cast<long>(i--));
        }
        extra.push_back(*e);
    }

    std::vector<std::string> forwarded;
    for (const std::string& e : extra) forwarded.push_back(e.substr(0, e.find('=')));
    std::vector<std::string> args;
    st = qovh_grid_mpiexec_argv(p, launcher, runtime + kLauncherGraceSec, clientAddress,
                                qovh_grid_listener_port(job->listener), forwarded, j, &args);
    if (st != QOV_OK) {
        qovh_grid_job_destroy(job);
        return st;
    }

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) envStore.push_back(entry);
    }
    for (const std::string& x : extra) envStore.push_back(x);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!job->outputPath.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, job->outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    job->startMs = nowMs();
    int rc = posix_spawnp(&job->pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        job->pid = -1;
        say(j, QOV_LVL_ERROR, "Grid job: mpiexec cannot be started.");
        qovh_grid_job_destroy(job);
        return QOVG_S_NOLAUNCHER;
    }
    QovGridDataRep local{};
    qovg_local_rep(h, &local);
    /*
    ** The client waits for the General no longer than the job may run: the
    ** connection within the limit, and every read until the limit has
    ** passed by more than the whole second in which the run's reported time
    ** passes it; a read that gets no answer by then ends the job.
    */
    const int64_t limitMs = static_cast<int64_t>(runtime) * 1000 + kLimitMarginMs;
    const int64_t connectMs = p->connectTimeoutMs > 0 ? p->connectTimeoutMs : kDefaultConnectMs;
    st = qovh_grid_listener_accept(job->listener, &local, connectMs < limitMs ? connectMs : limitMs, job->pid, &job->fd,
                                   &job->peerRep);
    if (st != QOV_OK) {
        qovh_grid_job_destroy(job);
        return st;
    }
    job->deadlineMs = nowMs() + limitMs;
    *out = job;
    return QOV_OK;
}

extern "C" int qovh_grid_job_fd(const QovhGridJob* job) { return job != nullptr ? job->fd : -1; }

extern "C" const QovGridDataRep* qovh_grid_job_peer_rep(const QovhGridJob* job) {
    return job != nullptr ? &job->peerRep : nullptr;
}

extern "C" void qovh_grid_job_close(QovhGridJob* job) {
    if (job == nullptr || job->fd < 0) return;
    close(job->fd);
    job->fd = -1;
}

extern "C" int32_t qovh_grid_job_gone(QovhGridJob* job) {
    if (job == nullptr) return 0;
    if (job->fd >= 0) {
        pollfd p{job->fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return 1;
    }
    if (job->pid <= 0) return 0;
    if (job->reaped) return 1;
    const pid_t r = waitpid(job->pid, &job->waitStatus, WNOHANG);
    if (r == job->pid || (r < 0 && errno == ECHILD)) {
        job->reaped = true;
        return 1;
    }
    return 0;
}

extern "C" QovStatus qovh_grid_job_wait(QovhGridJob* job, int64_t timeoutMs, int32_t* outExit) {
    if (job == nullptr || timeoutMs < 0) return QOV_S_BADARG;
    if (!reapChild(job, timeoutMs)) return QOVG_S_TIMEOUT;
    if (outExit != nullptr) {
        if (WIFEXITED(job->waitStatus)) *outExit = WEXITSTATUS(job->waitStatus);
        else if (WIFSIGNALED(job->waitStatus)) *outExit = 128 + WTERMSIG(job->waitStatus);
        else *outExit = -1;
    }
    return QOV_OK;
}

namespace {

constexpr int64_t kOutputScanBytes = 1 << 20; /* bound on the part of mpiexec's output searched */

/*
** The rank mpiexec's output names as the one that failed ("process rank N"),
** or -1 when the output is not kept or names none.
*/
int32_t failedRankOf(const std::string& outputPath) {
    if (outputPath.empty()) return -1;
    FILE* f = std::fopen(outputPath.c_str(), "rb");
    if (f == nullptr) return -1;
    std::string text(static_cast<size_t>(kOutputScanBytes), '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    static const char kMark[] = "process rank ";
    const size_t at = text.find(kMark);
    if (at == std::string::npos) return -1;
    int64_t rank = -1;
    for (size_t i = at + sizeof kMark - 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        rank = (rank < 0 ? 0 : rank * 10) + (text[i] - '0');
        if (rank > 65535) return -1;
    }
    return static_cast<int32_t>(rank);
}

/* mpiexec's output the job kept itself, copied to standard error once mpiexec has ended, and removed. */
void passOnOutput(QovhGridJob* job) {
    if (!job->ownOutput || job->outputPath.empty()) return;
    mpiconnect::passOnFile(job->outputPath);
    job->ownOutput = false;
}

/* The host of rank r as the job's list gives it, else this machine's name. */
std::string hostOfRank(const QovhGridJob* job, int32_t r) {
    if (r >= 0 && static_cast<size_t>(r) < job->rankHosts.size()) return job->rankHosts[static_cast<size_t>(r)];
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this machine";
    return name;
}

}  // namespace

extern "C" QovStatus qovh_grid_job_end(QovhGridJob* job, int64_t timeoutMs, QOVJournal* j) {
    if (job == nullptr || timeoutMs < 0) return QOV_S_BADARG;
    qovh_grid_job_close(job);
    int32_t code = -1;
    /* a node that found a peer silent ended the job: that peer is the job's failure */
    int32_t silentRank = -1;
    int64_t silentSec = 0;
    if (silentPeer(job, &silentRank, &silentSec)) {
        qovh_grid_job_abort(job);
        tellSilent(job, j != nullptr ? j : job->journal, silentRank, silentSec);
        return QOVG_S_SILENT;
    }
    /* a job ended at its time limit has said so; the end of any other is awaited no longer than the limit */
    if (job->pastLimit) {
        qovh_grid_job_abort(job);
        return QOVG_S_TIMEOUT;
    }
    const int64_t left = job->deadlineMs > 0 ? job->deadlineMs - nowMs() : timeoutMs;
    if (job->deadlineMs > 0 && (timeoutMs == 0 || left < timeoutMs) &&
        qovh_grid_job_wait(job, left > 0 ? left : 1, &code) != QOV_OK) {
        job->pastLimit = true;
        say(j, QOV_LVL_ERROR,
            "Grid job: the nodes did not end within the job's time limit of " + std::to_string(job->limitSec) +
                " seconds; the job was ended.");
        qovh_grid_job_abort(job);
        return QOVG_S_TIMEOUT;
    }
    if (qovh_grid_job_wait(job, timeoutMs, &code) != QOV_OK) {
        qovh_grid_job_abort(job);
        say(j, QOV_LVL_ERROR,
            "Grid job: the nodes did not end within " + std::to_string(timeoutMs) +
                " ms of the client's end; the job was ended.");
        return QOVG_S_TIMEOUT;
    }
    if (code == 0) return QOV_OK;
    /* the line of a silent peer is written before its job ends */
    if (silentPeer(job, &silentRank, &silentSec)) {
        tellSilent(job, j != nullptr ? j : job->journal, silentRank, silentSec);
        return QOVG_S_SILENT;
    }
    const std::string how = WIFSIGNALED(job->waitStatus)
                                ? "mpiexec ended on signal " + std::to_string(WTERMSIG(job->waitStatus))
                                : "mpiexec ended with exit code " + std::to_string(code);
    const int32_t rank = failedRankOf(job->outputPath);
    if (rank >= 0) {
        say(j, QOV_LVL_ERROR,
            "Grid job: the node of rank " + std::to_string(rank) + " on host " + hostOfRank(job, rank) +
                " ended abnormally (" + how + ").");
    } else {
        say(j, QOV_LVL_ERROR,
            "Grid job: a node ended abnormally (" + how + "); mpiexec's output does not name its rank.");
    }
    return QOVG_S_NODEFAILED;
}

extern "C" void qovh_grid_job_name_ranks(QovhGridJob* job, const char* const* names, int32_t count) {
    if (job == nullptr || names == nullptr || count < 0) return;
    job->rankHosts.clear();
    for (int32_t i = 0; i < count; ++i) job->rankHosts.emplace_back(names[i] != nullptr ? names[i] : "");
}

extern "C" QovStatus qovh_grid_job_abort(QovhGridJob* job) {
    if (job == nullptr) return QOV_S_BADARG;
    if (job->pid <= 0 || job->reaped) return QOV_OK;
    kill(job->pid, SIGTERM);
    if (!reapChild(job, kAbortGraceMs)) {
        kill(job->pid, SIGKILL);
        reapChild(job, 0);
    }
    return QOV_OK;
}

extern "C" void qovh_grid_job_destroy(QovhGridJob* job) {
    if (job == nullptr) return;
    qovh_grid_job_close(job);
    qovh_grid_job_abort(job);
    passOnOutput(job);
    qovh_grid_listener_destroy(job->listener);
    delete job;
}

/* ================================================== Transports */

namespace {

/* The General's transport: a connection it owns. */
struct FdTransport {
    int fd; /* connection; -1 once closed */
};

QovStatus fdSend(void* self, const void* buf, int64_t bytes) {
    return qovh_grid_send_all(static_cast<FdTransport*>(self)->fd, buf, bytes);
}
QovStatus fdRecv(void* self, void* buf, int64_t bytes, int64_t timeoutMs) {
    return qovh_grid_recv_all(static_cast<FdTransport*>(self)->fd, buf, bytes, timeoutMs);
}
void fdClose(void* self) { shutdown(static_cast<FdTransport*>(self)->fd, SHUT_WR); }
void fdDestroy(void* self) {
    FdTransport* t = static_cast<FdTransport*>(self);
    if (t->fd >= 0) close(t->fd);
    delete t;
}

/* mpiexec's bound to end once the client closes: nodes that finished may take long to leave on a loaded
   machine (a sanitizer's exit checks, a busy file system); only a node that never ends should fail the run */
constexpr int64_t kJobEndMs = 60000;
constexpr int64_t kSilentLookMs = 250; /* a wait for the General looks for a silent node's line this often */

/* The launcher's record of the job it started last, for abort. */
std::mutex gLaunchMutex;
QovhGridJob* gCurrentJob = nullptr;
QovhGridLaunch gDefaults{};

QovStatus jobSend(void* self, const void* buf, int64_t bytes) {
    return qovh_grid_send_all(qovh_grid_job_fd(static_cast<QovhGridJob*>(self)), buf, bytes);
}
/*
** A read from the General, bounded by the caller's time-out and by the
** job's deadline; a read that the deadline ends, ends the job (its nodes
** may wait on a peer that no longer answers) and says so.
*/
QovStatus jobRecv(void* self, void* buf, int64_t bytes, int64_t timeoutMs) {
    QovhGridJob* job = static_cast<QovhGridJob*>(self);
    bool bounded = false;
    const int64_t wait = qovg::boundedWait(timeoutMs, job->deadlineMs, nowMs(), &bounded);
    const int fd = qovh_grid_job_fd(job);
    /* past the deadline nothing more is read, even what has already come: the job ends at its limit */
    const bool late = job->deadlineMs > 0 && nowMs() >= job->deadlineMs;
    /* the answer awaited in slices: a node that found a peer silent ends the wait and the job at once */
    const int64_t until = wait > 0 ? nowMs() + wait : 0;
    QovStatus st = QOVG_S_TIMEOUT;
    while (!late) {
        int64_t slice = kSilentLookMs;
        if (until > 0 && until - nowMs() < slice) slice = until - nowMs();
        if (slice <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(slice));
        if (r > 0 || (r < 0 && errno != EINTR)) {
            const int64_t left = until > 0 ? until - nowMs() : 0;
            st = qovh_grid_recv_all(fd, buf, bytes, until > 0 ? (left > 0 ? left : 1) : 0);
            break;
        }
        int32_t rank = -1;
        int64_t seconds = 0;
        if (silentPeer(job, &rank, &seconds)) {
            tellSilent(job, job->journal, rank, seconds);
            qovh_grid_job_abort(job);
            return QOVG_S_CLOSED;
        }
    }
    /* the General's own reads end at the limit too: a General gone once the limit has passed gave up at it */
    if (st == QOVG_S_CLOSED && !job->pastLimit &&
        nowMs() - job->startMs >= static_cast<int64_t>(job->limitSec) * 1000) {
        st = QOVG_S_TIMEOUT;
        bounded = true;
    }
    if (st != QOVG_S_TIMEOUT || !bounded || job->pastLimit) return st;
    job->pastLimit = true;
    say(job->journal, QOV_LVL_ERROR,
        "Grid job: the nodes did not answer within the job's time limit of " + std::to_string(job->limitSec) +
            " seconds; the job was ended.");
    qovh_grid_job_abort(job);
    return st;
}
void jobClose(void* self) {
    int fd = qovh_grid_job_fd(static_cast<QovhGridJob*>(self));
    if (fd >= 0) shutdown(fd, SHUT_WR);
}
QovStatus jobEnd(void* self, QOVJournal* j) { return qovh_grid_job_end(static_cast<QovhGridJob*>(self), kJobEndMs, j); }
const char* jobSilentMachine(void* self) { return static_cast<QovhGridJob*>(self)->silentMachine.c_str(); }
void jobDestroy(void* self) {
    QovhGridJob* job = static_cast<QovhGridJob*>(self);
    {
        std::lock_guard<std::mutex> g(gLaunchMutex);
        if (gCurrentJob == job) gCurrentJob = nullptr;
    }
    qovh_grid_job_close(job);
    int32_t code = 0;
    if (qovh_grid_job_wait(job, kJobEndMs, &code) != QOV_OK) qovh_grid_job_abort(job);
    qovh_grid_job_destroy(job);
}

/* True for a host name that means this machine over loopback. */
bool isLoopbackName(const char* n) { return std::strcmp(n, "localhost") == 0 || std::strcmp(n, "127.0.0.1") == 0; }

QovStatus mpiStart(void* self, QOVHandle* h, const QovgLaunchRequest* r, QovGridChannel** out) {
    if (r == nullptr || out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    QovhGridLaunch p;
    {
        std::lock_guard<std::mutex> g(gLaunchMutex);
        p = gDefaults;
    }
    p.extension = r->extension;
    p.captains = r->captains;
    if (r->threadsPerNode > 0) p.threadsPerNode = r->threadsPerNode;
    if (r->journal != nullptr) p.journal = r->journal;
    std::string hosts;
    bool local = true;
    for (int32_t i = 0; r->nodes != nullptr && i < r->nodeCount; ++i) {
        if (r->nodes[i] == nullptr || *r->nodes[i] == '\0') return QOV_S_BADARG;
        if (!hosts.empty()) hosts.push_back(',');
        hosts += r->nodes[i];
        local = local && isLoopbackName(r->nodes[i]);
    }
    if (!local) p.hosts = hosts.c_str();
    /* the launcher's own settings for the nodes, then the request's */
    std::vector<const char*> env;
    for (const char* const* e = p.env; e != nullptr && *e != nullptr; ++e) env.push_back(*e);
    for (const char* const* e = r->env; e != nullptr && *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    if (r->env != nullptr) p.env = env.data();
    QovhGridJob* job = nullptr;
    QovStatus st = qovh_grid_job_start(h, &p, &job);
    if (st != QOV_OK) return st;
    qovh_grid_job_name_ranks(job, r->nodes, r->nodes != nullptr ? r->nodeCount : 0);
    QovgTransport t{};
    qovh_grid_job_transport(job, &t);
    QovGridChannel* ch = qovg_channel_over(h, &t, qovh_grid_job_peer_rep(job));
    if (ch == nullptr) {
        jobDestroy(job);
        return QOV_S_NOMEM;
    }
    if (r->journal != nullptr) ch->setOption(ch, QOVG_OPT_JOURNAL, reinterpret_cast<int64_t>(r->journal));
    std::lock_guard<std::mutex> g(gLaunchMutex);
    gCurrentJob = job;
    *out = ch;
    return QOV_OK;
}

int32_t mpiGone(void*) {
    std::lock_guard<std::mutex> g(gLaunchMutex);
    return qovh_grid_job_gone(gCurrentJob);
}

QovStatus mpiAbort(void* self, int32_t code) {
    std::lock_guard<std::mutex> g(gLaunchMutex);
    if (gCurrentJob == nullptr) return QOV_S_BADARG;
    return qovh_grid_job_abort(gCurrentJob);
}

}  // namespace

extern "C" QovStatus qovh_grid_fd_transport(int fd, QovgTransport* out) {
    if (fd < 0 || out == nullptr) return QOV_S_BADARG;
    FdTransport* t = new (std::nothrow) FdTransport{fd};
    if (t == nullptr) return QOV_S_NOMEM;
    *out = QovgTransport{t, fdSend, fdRecv, fdClose, fdDestroy, nullptr, nullptr};
    return QOV_OK;
}

extern "C" QovStatus qovh_grid_job_transport(QovhGridJob* job, QovgTransport* out) {
    if (job == nullptr || out == nullptr) return QOV_S_BADARG;
    *out = QovgTransport{job, jobSend, jobRecv, jobClose, jobDestroy, jobEnd, jobSilentMachine};
    return QOV_OK;
}

extern "C" QovStatus qovh_grid_mpi_launcher_install(const QovhGridLaunch* defaults) {
    {
        std::lock_guard<std::mutex> g(gLaunchMutex);
        gDefaults = defaults != nullptr ? *defaults : QovhGridLaunch{};
    }
    QovgLauncher l{nullptr, mpiStart, mpiAbort, mpiGone};
    return qovg_set_launcher(&l);
}

bool qovh_grid_plain_host(const std::string& h) { return plainHost(h); }
