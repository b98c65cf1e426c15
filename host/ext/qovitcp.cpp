/*
** qovitcp, the host's TCP sockets: IPv4 stream sockets of kind "skserver"
** that connect to the loopback address only. Registered as a built-in
** extension by the loader; layout in qov/ext/qovitcp.h.
*/
#include "qov/ext/qovitcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>

#include "hostutil.h"

namespace {

QovStatus sockConnect(QovitcpSocket* s, const QOVChar* host, int64_t len, int32_t port) {
    if (s == nullptr || s->fd < 0 || host == nullptr || port <= 0 || port > 65535) return QOV_S_BADARG;
    const int64_t n = len > 0 ? len : static_cast<int64_t>(wcslen(host));
    if (n != 9 || wmemcmp(host, L"localhost", 9) != 0) return QOV_S_BADARG;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do rc = ::connect(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a); while (rc != 0 && errno == EINTR);
    return rc == 0 ? QOV_OK : QOV_S_FAILED;
}

int64_t sockRead(QovitcpSocket* s, void* buf, int64_t len) {
    if (s == nullptr || s->fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(s->fd, buf, static_cast<size_t>(len), 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

int32_t sockWrite(QovitcpSocket* s, const void* buf, int64_t len) {
    const char* b = static_cast<const char*>(buf);
    while (len > 0) {
        if (s == nullptr || s->fd < 0) return 1;
        const ssize_t n = ::send(s->fd, b, static_cast<size_t>(len), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        b += n;
        len -= n;
    }
    return 0;
}

void sockClose(QovitcpSocket* s) {
    if (s != nullptr && s->fd >= 0) {
        ::close(s->fd);
        s->fd = -1;
    }
}

void sockDestroy(QovitcpSocket* s) {
    sockClose(s);
    delete s;
}

QovitcpSocket* createSocket(QovitcpExt*, const int32_t params[4], const char* kind, QovStatus* st) {
    QovStatus dummy;
    if (st == nullptr) st = &dummy;
    *st = QOV_S_BADARG;
    if (params == nullptr || kind == nullptr || strcmp(kind, "skserver") != 0 || params[0] != 2 || params[1] != 1 ||
        params[2] != 6 || params[3] != 1)
        return nullptr;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *st = QOV_S_FAILED;
        return nullptr;
    }
    QovitcpSocket* s = new (std::nothrow) QovitcpSocket{};
    if (s == nullptr) {
        ::close(fd);
        *st = QOV_S_NOMEM;
        return nullptr;
    }
    s->tag = QOVITCP_SOCKET_TAG;
    s->fd = fd;
    s->connect = sockConnect;
    s->read = sockRead;
    s->write = sockWrite;
    s->close = sockClose;
    s->destroy = sockDestroy;
    *st = QOV_OK;
    return s;
}

}  // namespace

/* The factory of the built-in "qovitcp": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovitcp_factory(QOVHandle* h, QOVJournal* j, void* /*callerData*/) {
    auto* x = reinterpret_cast<QovitcpExt*>(qovh_ext_record_new(h, j, L"QovItcp Pool", sizeof(QovitcpExt)));
    if (x == nullptr) return nullptr;
    x->createSocket = createSocket;
    return &x->base;
}
