/*
** The data-node service of a Captain's machine: the descriptors of its
** block files passed over a local socket (request 19), or links to them
** (request 17). The Captain half of an open asks it for its records' files.
*/
#include "grid/cube/qovrhadoop.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "grid/cube/qovrhadoop_internal.h"
#include "qov/ext/qovitcp.h"
#include "qovext.h"

using namespace qovrhadoop;

/* ============================================================ The data-node service */

int32_t socketRead(QovitcpSocket* conn, void* buffer, int64_t* length, int32_t* status) {
    // Reads until *length bytes have come and then stores the number received in *length. The
    // result is 0 for all bytes, -1 when the other end closed early and QOV_S_FAILED on an error.
    // If 8 are asked for and 5 come before the close, *length is 5 and the result -1.
    int32_t rc = 0;
    int64_t done = 0;
    if (conn == nullptr || buffer == nullptr || length == nullptr) {
        rc = static_cast<int32_t>(QOV_S_BADARG);
    } else {
        char* b = static_cast<char*>(buffer);
        while (done < *length) {
            const int64_t r = conn->read(conn, b + done, *length - done);
            if (r <= 0) {
                rc = r == 0 ? -1 : static_cast<int32_t>(QOV_S_FAILED);
                break;
            }
            done += r;
        }
        *length = done;
    }
    if (status != nullptr) *status = rc;
    return rc;
}

namespace {

/* A TCP connection to the data-node service through "qovitcp". */
struct ServiceConn {
    QovitcpExt* ext = nullptr;
    QovitcpSocket* sock = nullptr;
    // The socket was made by the extension, so it is destroyed before the extension is released.
    // Either may be null when open stopped half-way.
    ~ServiceConn() {
        QOVHandle* h = Exported_QOVHandle;
        if (sock != nullptr) sock->destroy(sock);
        if (ext != nullptr) h->qovExtensionRelease(h, &ext->base);
    }
    bool open(int32_t port) {
        QOVHandle* h = Exported_QOVHandle;
        ext = reinterpret_cast<QovitcpExt*>(h->qovExtensionLoad(h, L"qovitcp", 7, nullptr, nullptr));
        if (ext == nullptr) return false;
        static const int32_t kParams[4] = {2, 1, 6, 1};
        QovStatus st = QOV_OK;
        sock = ext->createSocket(ext, kParams, "skserver", &st);
        if (sock == nullptr) return false;
        /* a failed connection shows in the first read */
        sock->connect(sock, L"localhost", 9, port);
        return true;
    }
    bool read(void* buf, int64_t n) {
        int32_t status = 0;
        return socketRead(sock, buf, &n, &status) == 0;
    }
    bool i32(int32_t* v) { return read(v, 4); }
    bool put(int32_t v) { return sock->write(sock, &v, 4) == 0; }
    bool text(const std::string& s) {
        return put(static_cast<int32_t>(s.size())) &&
               (s.empty() || sock->write(sock, s.data(), static_cast<int64_t>(s.size())) == 0);
    }
    bool getText(int32_t cap, std::string* out) {
        // Two limits apply. A length outside 0 to kReplyTextMax is refused; a permitted text is
        // read whole and only then cut to cap, so the connection stays in step with the service.
        int32_t n = 0;
        if (!i32(&n) || n < 0 || n > kReplyTextMax) return false;
        out->assign(static_cast<size_t>(n), '\0');
        if (n > 0 && !read(out->data(), n)) return false;
        if (static_cast<int32_t>(out->size()) > cap) out->resize(static_cast<size_t>(cap));
        return true;
    }
};

/* The records a request serves: state 0, not served, in list order. */
std::vector<HdfsBlockRecord*> toServe(HdfsTableHandle* h) {
    // The list points into h->records, so the records must not be moved while it is in use. Its
    // order matters: the service's answers are matched to it by position.
    std::vector<HdfsBlockRecord*> r;
    for (HdfsBlockRecord& b : h->records)
        if (b.state == 0 && b.served == 0) r.push_back(&b);
    return r;
}

uid_t serviceUid() {
    // Without the setting, the service is expected to run as this process's effective user. Text
    // with anything after the number, such as "50x", gives the value -1, which is no valid user,
    // so fd_server_accept then refuses every peer.
    const std::string v = settingUtf8(L"OSENV.QOVMPI_HDFS_SERVICE_UID");
    if (v.empty()) return geteuid();
    char* end = nullptr;
    const unsigned long u = strtoul(v.c_str(), &end, 10);
    return end != nullptr && *end == 0 ? static_cast<uid_t>(u) : static_cast<uid_t>(-1);
}

}  // namespace

// Creates a listening local socket in a fresh directory and gives back its path, which
// getHadoopFds sends to the service. On failure nothing is left behind and path is not changed.
int fd_server_setup(std::string* path) {
    char dir[] = "/tmp/qovh_fds_XXXXXX";
    if (mkdtemp(dir) == nullptr) return -1;
    // Mode 0711 lets another user pass through the directory to a name it knows but not list it.
    // The service may run as a different user and must reach the socket; who may talk is decided
    // in fd_server_accept.
    chmod(dir, 0711);
    static std::atomic<uint64_t> calls{0};
    char name[160];
    snprintf(name, sizeof name, "%s/sock_%u_%llu_%llu", dir, static_cast<unsigned>(getpid()),
             static_cast<unsigned long long>(clockMs()), static_cast<unsigned long long>(calls.fetch_add(1)));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The name must be shorter than sun_path so that a 0 byte from the cleared structure still
    // ends it.
    bool ok = s >= 0 && strlen(name) < sizeof a.sun_path;
    if (ok) {
        memcpy(a.sun_path, name, strlen(name));
        int rc;
        do rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        while (rc != 0 && errno == EINTR);
        ok = rc == 0 && chmod(name, 0777) == 0 && listen(s, 64) == 0;
    }
    if (!ok) {
        if (s >= 0) close(s);
        // The socket's file goes first, because rmdir removes only an empty directory.
        unlink(name);
        rmdir(dir);
        return -1;
    }
    *path = name;
    return s;
}

// Undoes fd_server_setup: closes the socket, removes its file and then the directory, which is the
// path up to the last slash. An empty path means there are no files to remove.
void fd_server_close(int sock, const std::string& path) {
    if (sock >= 0) close(sock);
    if (path.empty()) return;
    unlink(path.c_str());
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) rmdir(path.substr(0, slash).c_str());
}

// Waits up to 30 seconds for one connection; a wait broken by a signal starts again with the full
// time. Timeouts, errors and peers of the wrong user give -1.
int fd_server_accept(int sock) {
    pollfd p{sock, POLLIN | POLLPRI, 0};
    int w;
    do w = poll(&p, 1, 30000);
    while (w < 0 && errno == EINTR);
    if (w <= 0) return -1;
    int c;
    do c = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    while (c < 0 && errno == EINTR);
    if (c < 0) return -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the user of the connected process. A peer that is not the service's user
    // is dropped, and no second connection is waited for.
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != serviceUid()) {
        close(c);
        return -1;
    }
    return c;
}

// Takes one descriptor from one message; the caller owns it and must close it. The message also
// carries ordinary data, here at most two bytes. A closed connection or a message without exactly
// one descriptor gives -1, which ends the loop in getHadoopFds.
int recv_fd(int sock) {
    char data[2];
    iovec io{data, 2};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    // The flag marks the received descriptor close-on-exec at once, so a program started by
    // another thread cannot inherit it in between.
    do n = recvmsg(sock, &m, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    const cmsghdr* h = CMSG_FIRSTHDR(&m);
    if (h == nullptr || h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS ||
        h->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd = -1;
    memcpy(&fd, CMSG_DATA(h), sizeof fd);
    return fd;
}

namespace {

/* Opens the connection and sends request op with the protocol version; the service's first status in *status. */
bool openRequest(ServiceConn& c, const HdfsTableHandle* handle, int32_t op, int32_t* status) {
    // True means that the exchange worked, not that the service agreed; the caller must still test
    // *status. Since open does not report a failed connection, it can show up as late as the read
    // here.
    return c.open(handle->port) && c.put(op) && c.put(kVersion) && c.i32(status);
}

/*
** The request's body: one record, the requester, an empty text, then the
** files to serve. It goes out whole here: the service answers it on the
** descriptor channel before this connection is read again.
*/
bool sendFiles(ServiceConn& c, const std::string& requester, const std::vector<HdfsBlockRecord*>& serve) {
    // The requester is the socket path for request 19 and the user's name for request 17. The
    // flush pushes out buffered bytes; without it the service could wait for the rest of the
    // request while this side waits for its answer.
    bool ok = c.put(1) && c.text(requester) && c.text("") && c.put(static_cast<int32_t>(serve.size()));
    for (HdfsBlockRecord* r : serve) ok = ok && c.text(r->file);
    return ok && c.sock->flush(c.sock) == 0;
}

}  // namespace

// Fills fd in each record whose file the service passes. The result is the number of files not
// obtained, or -1, in which case the descriptors already placed are closed again. After success
// the records own them.
int32_t getHadoopFds(HdfsTableHandle* handle) {
    std::vector<HdfsBlockRecord*> serve = toServe(handle);
    if (handle->records.empty()) return 0;
    ServiceConn c;
    int32_t status = -1, one = 0, unused = 0;
    if (!openRequest(c, handle, 19, &status) || status != 0) return -1;
    std::string path;
    // The listener must exist before sendFiles names its path, or the service could try to connect
    // too early.
    const int listener = fd_server_setup(&path);
    if (listener < 0) return -1;
    std::vector<int> fds;
    int conn = -1;
    bool ok = sendFiles(c, path, serve);
    if (ok && !serve.empty()) {
        conn = fd_server_accept(listener);
        ok = conn >= 0;
        for (int fd = ok ? recv_fd(conn) : -1; fd >= 0 && fds.size() < serve.size() + 1; fd = recv_fd(conn)) {
            struct stat st {};
            // Only regular files are taken. Another kind is closed but keeps its place as -1, so
            // the descriptors after it still match their records.
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                fds.push_back(fd);
            } else {
                close(fd);
                fds.push_back(-1);
            }
        }
    }
    ok = ok && c.i32(&status);
    if (ok && status != 0) {
        c.getText(kReplyTextMax, &handle->message);
        ok = false;
    }
    // One record was sent, so a count other than 1 means that the reply does not fit the request.
    ok = ok && c.i32(&one) && one == 1 && c.i32(&unused);
    int32_t missing = 0;
    size_t next = 0;
    for (HdfsBlockRecord* r : serve) {
        int32_t flag = 0;
        if (!ok || !c.i32(&flag)) {
            ok = false;
            break;
        }
        // A flag other than 0 says that a descriptor was passed for this file, so the next one is
        // used up. Flags 1, 0, 1 with descriptors 7 and 9 give 7 to the first record, none to the
        // second and 9 to the third.
        const int fd = flag != 0 && next < fds.size() ? fds[next++] : -1;
        if (flag != 0 && fd >= 0) {
            r->fd = fd;
            r->served = 1;
        } else {
            // Flag 0 sets state 1, and toServe leaves the record out from then on. A record whose
            // descriptor did not arrive or was refused keeps its state and can be asked for again.
            if (flag == 0) r->state = 1;
            r->fd = -1;
            ++missing;
        }
    }
    // Descriptors that no record claimed would stay open for good, so they are closed here.
    for (size_t k = next; k < fds.size(); ++k)
        if (fds[k] >= 0) close(fds[k]);
    if (conn >= 0) close(conn);
    fd_server_close(listener, path);
    if (!ok) {
        for (HdfsBlockRecord* r : serve)
            if (r->served != 0 && r->fd >= 0) {
                close(r->fd);
                r->fd = -1;
                r->served = 0;
            }
        return -1;
    }
    return missing;
}

// The variant without descriptors: the service creates links, and each record's file name is
// replaced by its link. It returns the number of files without a link, or -1 when the exchange
// fails.
int32_t createHDFSLinks(HdfsTableHandle* handle) {
    std::vector<HdfsBlockRecord*> serve = toServe(handle);
    if (handle->records.empty()) return 0;
    ServiceConn c;
    int32_t status = -1, one = 0, unused = 0;
    if (!openRequest(c, handle, 17, &status)) return -1;
    if (status != 0) {
        c.getText(kReplyTextMax, &handle->message);
        return -1;
    }
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr) return -1;
    const bool ok = sendFiles(c, pw->pw_name, serve);
    if (!ok || !c.i32(&status)) return -1;
    if (status != 0) {
        c.getText(kReplyTextMax, &handle->message);
        return -1;
    }
    if (!c.i32(&one) || one != 1 || !c.getText(kReplyTextMax, &handle->linkDir) || !c.i32(&unused)) return -1;
    int32_t missing = 0;
    for (HdfsBlockRecord* r : serve) {
        std::string link;
        if (!c.getText(kReplyTextMax, &link)) return -1;
        // An empty name means no link. It and a name above 511 bytes mark the record with state 1,
        // so toServe passes over it later.
        if (link.empty() || link.size() > 511) {
            r->state = 1;
            ++missing;
            continue;
        }
        // The field is cleared first so that no tail of a longer old name remains behind the link.
        memset(r->file, 0, sizeof r->file);
        memcpy(r->file, link.data(), link.size());
        r->served = 1;
    }
    return missing;
}
