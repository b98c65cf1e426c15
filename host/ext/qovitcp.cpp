/*
** qovitcp, the host's TCP sockets: IPv4 stream sockets that connect to a
** host by name or address, listen and accept, and a selector over them.
** Writes are kept in a buffer per socket so that many small fields go out
** in few system calls. Registered as a built-in extension by the loader;
** layout in qov/ext/qovitcp.h.
*/
#include "qov/ext/qovitcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "hostutil.h"

namespace {

constexpr int32_t kSelectorRoom = 16;

struct WriteBuffer {
    int64_t used;
    char bytes[QOVITCP_WRITE_BUFFER];
};

struct SelectorData {
    QovitcpSocket* sockets[kSelectorRoom];
};

/* A wide host text as narrow bytes in out[cap]; false when it does not fit or is not 7-bit. */
bool narrowHost(const QOVChar* host, int64_t len, char* out, size_t cap) {
    const int64_t n = len > 0 ? len : static_cast<int64_t>(wcslen(host));
    if (n <= 0 || static_cast<size_t>(n) >= cap) return false;
    for (int64_t i = 0; i < n; ++i) {
        if (host[i] <= 0 || host[i] > 0x7e) return false;
        out[i] = static_cast<char>(host[i]);
    }
    out[n] = '\0';
    return true;
}

/* The IPv4 address of host (a name or a dotted address) into *addr. */
bool resolve(const QOVChar* host, int64_t len, in_addr* addr) {
    char name[256];
    if (host == nullptr || !narrowHost(host, len, name, sizeof name)) return false;
    if (inet_pton(AF_INET, name, addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;
    *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

void tuneConnected(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

/* Every buffered byte out: 0, or 1 when the peer did not take them (the buffer is dropped then). */
int32_t sockFlush(QovitcpSocket* s) {
    if (s == nullptr) return 1;
    auto* b = static_cast<WriteBuffer*>(s->host);
    if (b == nullptr || b->used == 0) return s->writeFailed != 0 ? 1 : 0;
    const char* p = b->bytes;
    int64_t left = b->used;
    b->used = 0;
    while (left > 0) {
        if (s->fd < 0) {
            s->writeFailed = 1;
            break;
        }
        const ssize_t n = ::send(s->fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        ++s->sendCalls;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s->writeFailed = 1;
            break;
        }
        p += n;
        left -= n;
    }
    return s->writeFailed != 0 ? 1 : 0;
}

QovStatus sockConnect(QovitcpSocket* s, const QOVChar* host, int64_t len, int32_t port) {
    if (s == nullptr || s->fd < 0 || port <= 0 || port > 65535) return QOV_S_BADARG;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolve(host, len, &a.sin_addr)) return QOV_S_BADARG;
    int rc;
    do rc = ::connect(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a); while (rc != 0 && errno == EINTR);
    if (rc != 0) return QOV_S_FAILED;
    tuneConnected(s->fd);
    return QOV_OK;
}

int64_t sockRead(QovitcpSocket* s, void* buf, int64_t len) {
    if (s == nullptr || s->fd < 0) return -1;
    if (sockFlush(s) != 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(s->fd, buf, static_cast<size_t>(len), 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

int32_t sockWrite(QovitcpSocket* s, const void* buf, int64_t len) {
    if (s == nullptr || s->fd < 0 || s->writeFailed != 0) return 1;
    auto* b = static_cast<WriteBuffer*>(s->host);
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        const int64_t room = QOVITCP_WRITE_BUFFER - b->used;
        const int64_t n = len < room ? len : room;
        std::memcpy(b->bytes + b->used, p, static_cast<size_t>(n));
        b->used += n;
        p += n;
        len -= n;
        if (b->used == QOVITCP_WRITE_BUFFER && sockFlush(s) != 0) return 1;
    }
    return 0;
}

void sockClose(QovitcpSocket* s) {
    if (s != nullptr && s->fd >= 0) {
        sockFlush(s);
        ::close(s->fd);
        s->fd = -1;
    }
}

void sockDestroy(QovitcpSocket* s) {
    if (s == nullptr) return;
    sockClose(s);
    std::free(s->host);
    delete s;
}

QovStatus sockListen(QovitcpSocket* s, const QOVChar* host, int64_t len, int32_t port) {
    if (s == nullptr || s->fd < 0 || port < 0 || port > 65535) return QOV_S_BADARG;
    const int on = 1;
    setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (host != nullptr && !resolve(host, len, &a.sin_addr)) return QOV_S_BADARG;
    return ::bind(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? QOV_OK : QOV_S_FAILED;
}

QovStatus sockLocalPort(QovitcpSocket* s, uint16_t* port) {
    if (s == nullptr || s->fd < 0 || port == nullptr) return QOV_S_BADARG;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(s->fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return QOV_S_FAILED;
    *port = ntohs(a.sin_port);
    return QOV_OK;
}

QovStatus sockSetup(QovitcpSocket* s, int32_t backlog) {
    if (s == nullptr || s->fd < 0 || backlog <= 0) return QOV_S_BADARG;
    return ::listen(s->fd, backlog) == 0 ? QOV_OK : QOV_S_FAILED;
}

QovitcpSocket* wrap(int fd);

QovitcpSocket* sockAccept(QovitcpSocket* s) {
    if (s == nullptr || s->fd < 0) return nullptr;
    int fd;
    do fd = ::accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    tuneConnected(fd);
    QovitcpSocket* c = wrap(fd);
    if (c == nullptr) ::close(fd);
    return c;
}

QovitcpSocket* wrap(int fd) {
    auto* b = static_cast<WriteBuffer*>(std::malloc(sizeof(WriteBuffer)));
    QovitcpSocket* s = b != nullptr ? new (std::nothrow) QovitcpSocket{} : nullptr;
    if (s == nullptr) {
        std::free(b);
        return nullptr;
    }
    b->used = 0;
    s->tag = QOVITCP_SOCKET_TAG;
    s->fd = fd;
    s->host = b;
    s->connect = sockConnect;
    s->read = sockRead;
    s->write = sockWrite;
    s->close = sockClose;
    s->destroy = sockDestroy;
    s->listen = sockListen;
    s->localPort = sockLocalPort;
    s->setup = sockSetup;
    s->accept = sockAccept;
    s->flush = sockFlush;
    return s;
}

QovitcpSocket* createSocket(QovitcpExt*, const int32_t params[4], const char* kind, QovStatus* st) {
    QovStatus dummy;
    if (st == nullptr) st = &dummy;
    *st = QOV_S_BADARG;
    if (params == nullptr || kind == nullptr || (strcmp(kind, "skserver") != 0 && strcmp(kind, "webserver") != 0) ||
        params[0] != 2 || params[1] != 1 || params[2] != 6 || params[3] != 1)
        return nullptr;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *st = QOV_S_FAILED;
        return nullptr;
    }
    QovitcpSocket* s = wrap(fd);
    if (s == nullptr) {
        ::close(fd);
        *st = QOV_S_NOMEM;
        return nullptr;
    }
    *st = QOV_OK;
    return s;
}

QovStatus selAdd(QovitcpSelector* sel, QovitcpSocket* s, uint32_t mask) {
    if (sel == nullptr || s == nullptr || s->fd < 0 || (mask & QOVITCP_EVENTS_ACCEPT) == 0) return QOV_S_BADARG;
    if (sel->count >= kSelectorRoom) return QOV_S_TOOSMALL;
    static_cast<SelectorData*>(sel->host)->sockets[sel->count++] = s;
    return QOV_OK;
}

QovStatus selWait(QovitcpSelector* sel, int32_t* ready, int32_t timeoutMs) {
    if (sel == nullptr || ready == nullptr || sel->count == 0) return QOV_S_FAILED;
    pollfd fds[kSelectorRoom];
    auto* d = static_cast<SelectorData*>(sel->host);
    for (int32_t i = 0; i < sel->count; ++i) {
        fds[i].fd = d->sockets[i]->fd;
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    int rc;
    do rc = ::poll(fds, static_cast<nfds_t>(sel->count), timeoutMs < 0 ? -1 : timeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return QOV_S_FAILED;
    *ready = rc;
    return QOV_OK;
}

void selDestroy(QovitcpSelector* sel) {
    if (sel == nullptr) return;
    delete static_cast<SelectorData*>(sel->host);
    delete sel;
}

QovitcpSelector* createSelector(QovitcpExt*, const void* params, const char* kind) {
    static const char kZero[24] = {};
    if (kind == nullptr || strcmp(kind, "skselect") != 0 || (params != nullptr && std::memcmp(params, kZero, 24) != 0))
        return nullptr;
    auto* d = new (std::nothrow) SelectorData{};
    auto* sel = d != nullptr ? new (std::nothrow) QovitcpSelector{} : nullptr;
    if (sel == nullptr) {
        delete d;
        return nullptr;
    }
    sel->tag = QOVITCP_SELECT_TAG;
    sel->host = d;
    sel->add = selAdd;
    sel->wait = selWait;
    sel->destroy = selDestroy;
    return sel;
}

}  // namespace

/* The factory of the built-in "qovitcp": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovitcp_factory(QOVHandle* h, QOVJournal* j, void* /*callerData*/) {
    auto* x = reinterpret_cast<QovitcpExt*>(qovh_ext_record_new(h, j, L"QovItcp Pool", sizeof(QovitcpExt)));
    if (x == nullptr) return nullptr;
    x->createSocket = createSocket;
    x->createSelector = createSelector;
    return &x->base;
}
