/*
** The stand-in's data-node service: requests 17 (links to block files in
** a fresh directory) and 19 (open descriptors of block files passed over
** a UNIX-domain socket) on a loopback TCP port, one connection at a time,
** for a bounded life. The program quvirel-hdfs runs it; the claimed user
** of request 17 is read and never acted on.
*/
#include "hdfsscript.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Longest text in bytes; readText refuses a larger length before it sizes the buffer.
constexpr int32_t kTextMax = 4096;
constexpr int32_t kCountMax = 1 << 16;
constexpr int kIoWaitMs = 10000;   /* a peer that stops sending mid-request is dropped */

struct Conn {
    int fd;
};

bool readAll(Conn& c, void* buf, int64_t n) {
    char* b = static_cast<char*>(buf);
    while (n > 0) {
        pollfd p{c.fd, POLLIN, 0};
        // The wait starts afresh for each part received, so it bounds a silence and not the length
        // of a whole request.
        const int w = poll(&p, 1, kIoWaitMs);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        const ssize_t r = recv(c.fd, b, static_cast<size_t>(n), 0);
        if (r < 0 && errno == EINTR) continue;
        // A result of 0 means the peer closed early, so a value cut short fails like an error.
        if (r <= 0) return false;
        b += r;
        n -= r;
    }
    return true;
}

bool writeAll(Conn& c, const void* buf, int64_t n) {
    const char* b = static_cast<const char*>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; SIGPIPE would by default end
        // the whole process.
        const ssize_t w = send(c.fd, b, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= w;
    }
    return true;
}

// The four bytes are taken in this machine's byte order without conversion, so both ends must
// share it.
bool readI32(Conn& c, int32_t* v) { return readAll(c, v, 4); }
bool writeI32(Conn& c, int32_t v) { return writeAll(c, &v, 4); }
bool readText(Conn& c, std::string* s) {
    int32_t n = 0;
    // The range check comes before the resize because a negative length cast to size_t would ask
    // for a huge string.
    if (!readI32(c, &n) || n < 0 || n > kTextMax) return false;
    s->resize(static_cast<size_t>(n));
    return n == 0 || readAll(c, s->data(), n);
}
bool writeText(Conn& c, const std::string& s) {
    return writeI32(c, static_cast<int32_t>(s.size())) && writeAll(c, s.data(), static_cast<int64_t>(s.size()));
}

/* The common head of requests 17 and 19: the opening reply, 1, two texts, the file names. */
bool readNames(Conn& c, std::string* first, std::vector<std::string>* names) {
    int32_t one = 0, count = 0;
    std::string second;
    // The chained conditions follow the wire order: the 0 goes out before the rest is read. The
    // word and the second text are read only to move the stream on to the count.
    if (!writeI32(c, 0) || !readI32(c, &one) || !readText(c, first) || !readText(c, &second) || !readI32(c, &count) ||
        count < 0 || count > kCountMax)
        return false;
    names->resize(static_cast<size_t>(count));
    for (std::string& n : *names)
        if (!readText(c, &n)) return false;
    return true;
}

/* Pass one descriptor with two data bytes (both 0): 0 when both went out, else -1. */
int send_fd(int sock, int fd) {
    // On a stream socket the control message needs at least one byte of ordinary data to travel
    // with.
    char data[2] = {0, 0};
    iovec io{data, 2};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* h = CMSG_FIRSTHDR(&m);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN counts the header and the descriptor without trailing padding, while CMSG_SPACE
    // above sizes the buffer with it.
    h->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(h), &fd, sizeof fd);
    ssize_t n;
    do n = sendmsg(sock, &m, MSG_NOSIGNAL); while (n < 0 && errno == EINTR);
    return n == 2 ? 0 : -1;
}

/* A stream socket connected to the local socket at path (retried on interruption), or -1. */
int fd_client_connect(const std::string& path) {
    sockaddr_un a{};
    // The longest accepted path is one byte short of the array, so the zeroed structure still ends
    // it with a null byte.
    if (path.size() >= sizeof a.sun_path) return -1;
    const int u = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (u < 0) return -1;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.data(), path.size());
    int rc;
    do rc = connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return u;
    close(u);
    return -1;
}

/* Request 19: the block files' descriptors through the requester's UNIX socket. */
bool descriptors(Conn& c, QovHdfsStore* s) {
    std::string path;
    std::vector<std::string> names;
    if (!readNames(c, &path, &names)) return false;
    // One flag per name, in request order, tells the requester which names got a descriptor. If
    // the second of three cannot be opened, two descriptors are sent and the flags read 1, 0, 1.
    std::vector<int32_t> flags(names.size(), 0);
    if (!names.empty()) {
        const int u = fd_client_connect(path);
        // Without a connection the loop is skipped and the reply still goes out with every flag 0.
        for (size_t i = 0; u >= 0 && i < names.size(); ++i) {
            const int fd = s->ops->openBlock(s, names[i].c_str(), nullptr);
            if (fd < 0) continue;
            flags[i] = send_fd(u, fd) == 0 ? 1 : 0;
            // A sent descriptor is the receiver's own duplicate, so this one is closed whether or
            // not sending worked.
            close(fd);
        }
        if (u >= 0) close(u);
    }
    bool ok = writeI32(c, 0) && writeI32(c, 1) && writeI32(c, 0);
    for (int32_t f : flags) ok = ok && writeI32(c, f);
    return ok;
}

/* Request 17: links to the block files in a fresh directory. */
bool links(Conn& c, QovHdfsStore* s) {
    std::string user;
    std::vector<std::string> names;
    if (!readNames(c, &user, &names)) return false;
    // A writable array is needed because mkdtemp replaces the X characters in place; the result is
    // the name sent back.
    char dir[] = "/tmp/qovh_links_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        const std::string why = "The link directory cannot be made.";
        return writeI32(c, 1) && writeText(c, why);
    }
    bool ok = writeI32(c, 0) && writeI32(c, 1) && writeText(c, dir) && writeI32(c, 0);
    for (const std::string& n : names) {
        std::string link;
        // A failed link travels as an empty text, which keeps the replies in step with the
        // requested names.
        if (s->ops->linkBlock(s, n.c_str(), dir, &link) != QOV_OK) link.clear();
        ok = ok && writeText(c, link);
    }
    return ok;
}

int64_t nowMs() {
    // The monotonic clock keeps the service's life unaffected by changes to the system time.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int qovhHdfsServiceListen(int32_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Checked before the narrowing cast, which would turn 65536 into 0 and so ask for a free port.
    if (*port < 0 || *port > 65535) {
        close(fd);
        return -1;
    }
    a.sin_port = htons(static_cast<uint16_t>(*port));
    socklen_t len = sizeof a;
    // getsockname reports the port actually bound, which matters when 0 was asked for; *port is
    // written only after all three calls succeed.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

void qovhHdfsServeDataNode(QovHdfsStore* s, int listenFd, int64_t lifeMs) {
    const int64_t end = nowMs() + lifeMs;
    // The remaining life is checked between connections, so a request already begun is finished
    // even past the end.
    for (int64_t left = lifeMs; left > 0; left = end - nowMs()) {
        pollfd p{listenFd, POLLIN, 0};
        // Waits are cut to a second, which also keeps the value within int: 2500 ms left gives
        // waits of about 1000, 1000 and 500.
        const int w = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (w <= 0) continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Conn c{fd};
        int32_t code = 0, version = 0;
        // The version is read to clear it from the stream and is not compared.
        if (readI32(c, &code) && readI32(c, &version)) {
            if (code == 19) {
                descriptors(c, s);
            } else if (code == 17) {
                links(c, s);
            } else {
                writeI32(c, 1);
                writeText(c, "Unknown request.");
            }
        }
        close(fd);
    }
}
