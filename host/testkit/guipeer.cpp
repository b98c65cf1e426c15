/*
 * Plays both far ends of a session over loopback, each on its own thread. The server thread reads
 * one connection at a time to its end and files the bytes under a lock; hellos and journals are
 * parsed afresh from a copy of them on each call. A peer notes how many hellos exist, then waits
 * on its thread for one more, connects to the port it names and trades bytes until a close or its
 * deadline. The note is taken before the thread starts, so start the peer before causing the hello
 * it should answer. The server object must outlive the peer's thread, which keeps a pointer to it.
 */
#include "guipeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace qovt {

namespace {

// Steady clock, so a change of the wall clock cannot stretch or cut a deadline; the values only
// mean something relative to each other.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* Everything fd sends until it closes or the deadline passes. */
std::string readAll(int fd, int64_t deadline) {
    std::string out;
    char buf[65536];
    for (;;) {
        // Worked out anew on each pass, so a sender that trickles bytes cannot extend the total
        // wait.
        const int64_t left = deadline - nowMs();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A time-out and an error both end the read with what has arrived, so the caller cannot
        // tell a cut-off stream from a finished one.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Gives 0 when fewer than 4 bytes remain. As 0 is also the journal tag, callers check the size
// themselves. memcpy because at need not be aligned.
int32_t i32At(const std::string& s, size_t at) {
    int32_t v = 0;
    if (at + 4 <= s.size()) std::memcpy(&v, s.data() + at, 4);
    return v;
}

}  // namespace

GuiBytes& GuiBytes::raw(const void* p, size_t n) {
    s.append(static_cast<const char*>(p), n);
    return *this;
}

GuiBytes& GuiBytes::text(const std::string& t) {
    // The count is 16 bits wide, so t may hold at most 32767 bytes; "abc" becomes a count of 3 and
    // three bytes, 5 in all.
    i16(static_cast<int16_t>(t.size()));
    s += t;
    return *this;
}

GuiBytes& GuiBytes::command(const std::string& name) {
    std::string padded = name;
    // Pads and cuts alike: a 20-character name loses its last 4.
    padded.resize(16, ' ');
    s += padded;
    return *this;
}

FakeWebServer::FakeWebServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then reads it back.
    // port_ remains 0 if a step fails.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port_ = ntohs(a.sin_port);
    // Started even when the setup failed, so that the destructor can join unconditionally.
    t_ = std::thread([this] { run(); });
}

FakeWebServer::~FakeWebServer() {
    // The flag is looked at between connections: an idle thread ends within about 50 ms, one
    // reading a connection only after that read. The socket is closed after the join because the
    // thread polls it.
    stop_ = true;
    t_.join();
    if (fd_ >= 0) ::close(fd_);
}

void FakeWebServer::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || ::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        std::string bytes = readAll(c, nowMs() + 10000);
        ::close(c);
        // Locked only after the read, so queries are not held up by a slow connection; a
        // connection becomes visible once it has been read to its end or for 10 s.
        std::lock_guard<std::mutex> g(m_);
        done_.push_back(std::move(bytes));
    }
}

bool FakeWebServer::waitConnections(size_t n, int64_t ms) const {
    const int64_t deadline = nowMs() + ms;
    for (;;) {
        {
            // The inner scope frees the lock before the sleep, so run() can append meanwhile. The
            // count is checked before the time, so even ms = 0 looks once.
            std::lock_guard<std::mutex> g(m_);
            if (done_.size() >= n) return true;
        }
        if (nowMs() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> FakeWebServer::connections() const {
    std::lock_guard<std::mutex> g(m_);
    return done_;
}

std::vector<WebHello> FakeWebServer::hellos() const {
    std::vector<WebHello> out;
    for (const std::string& c : connections())
        if (c.size() == 12 && i32At(c, 0) == 5682) out.push_back({i32At(c, 0), i32At(c, 4), i32At(c, 8)});
    return out;
}

std::vector<std::vector<std::string>> FakeWebServer::journals() const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& c : connections()) {
        if (c.size() < 4 || i32At(c, 0) != 0) continue;
        std::vector<std::string> records;
        size_t at = 4;
        while (at + 4 <= c.size()) {
            const int32_t n = i32At(c, at);
            at += 4;
            // A negative count, or one reaching past the end, stops the parse but keeps the
            // records before it. With tag 0, count 3 and "abc", at goes 4, 8, 11 and one record
            // results.
            if (n < 0 || at + static_cast<size_t>(n) > c.size()) break;
            records.emplace_back(c, at, static_cast<size_t>(n));
            at += static_cast<size_t>(n);
        }
        out.push_back(std::move(records));
    }
    return out;
}

void GuiPeer::start(const FakeWebServer& web, const std::string& script, int64_t ms) {
    const size_t seen = web.hellos().size();
    t_ = std::thread([this, &web, seen, script, ms] { play(&web, seen, false, 0, script, ms); });
}

void GuiPeer::startWithEcho(const FakeWebServer& web, int32_t echo, const std::string& script, int64_t ms) {
    // Whether an echo was given travels as a separate flag, so every int32 value, 0 included, can
    // be sent as the wrong or right echo.
    const size_t seen = web.hellos().size();
    t_ = std::thread([this, &web, seen, echo, script, ms] { play(&web, seen, true, echo, script, ms); });
}

namespace {

/* Wait at most until deadline for the hello after the first seen, and connect to the port it names: the socket or -1. */
int connectToHello(const FakeWebServer* web, size_t seen, int64_t deadline, int32_t* check) {
    std::vector<WebHello> h;
    // With seen = 2 this waits for a third hello. The list is read before the clock, so a hello
    // already there is taken even when no time is left.
    while ((h = web->hellos()).size() <= seen && nowMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (h.size() <= seen) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(h.back().port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *check = h.back().check;
    return fd;
}

}  // namespace

void GuiPeer::play(const FakeWebServer* web, size_t seen, bool echoGiven, int32_t echo, std::string script,
                   int64_t ms) {
    // One deadline covers both the wait for the hello and the reading of the reply.
    const int64_t deadline = nowMs() + ms;
    int32_t check = 0;
    const int fd = connectToHello(web, seen, deadline, &check);
    if (fd < 0) return;
    connected_ = true;
    const int32_t value = echoGiven ? echo : check;
    std::string out(reinterpret_cast<const char*>(&value), 4);
    out += script;
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    /* the script is all the GUI says: the server sees its end instead of waiting */
    ::shutdown(fd, SHUT_WR);
    std::string got = readAll(fd, deadline);
    ::close(fd);
    std::lock_guard<std::mutex> g(m_);
    // Stored in one go at the end, so received() stays empty while an unstaged play runs.
    got_ = std::move(got);
}

void GuiPeer::startStaged(const FakeWebServer& web, const GuiStages& stages, int64_t ms) {
    const size_t seen = web.hellos().size();
    t_ = std::thread([this, &web, seen, stages, ms] { playStaged(&web, seen, stages, ms); });
}

void GuiPeer::playStaged(const FakeWebServer* web, size_t seen, GuiStages stages, int64_t ms) {
    const int64_t deadline = nowMs() + ms;
    int32_t check = 0;
    const int fd = connectToHello(web, seen, deadline, &check);
    if (fd < 0) return;
    connected_ = true;
    std::string out(reinterpret_cast<const char*>(&check), 4);
    out += stages.first;
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    bool secondSent = false;
    size_t got = 0;
    char buf[65536];
    for (;;) {
        // Tested before each poll, so the second part does not depend on the server writing
        // anything; secondSent keeps it from going out twice.
        if (!secondSent && gate_) {
            ::send(fd, stages.second.data(), stages.second.size(), MSG_NOSIGNAL);
            secondSent = true;
            if (stages.leaveAfterSecond) break;
            ::shutdown(fd, SHUT_WR);
        }
        const int64_t left = deadline - nowMs();
        if (left <= 0) break;
        /* short polls: the gate is looked at between them */
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
        if (ready < 0) break;
        if (ready == 0) continue;
        size_t want = sizeof buf;
        // Never read beyond the limit: with leaveAfterRead 100000 and 65536 bytes read, the next
        // read asks for 34464. got stays below the limit here, so the subtraction cannot wrap.
        if (stages.leaveAfterRead > 0 && stages.leaveAfterRead - got < want) want = stages.leaveAfterRead - got;
        const ssize_t n = ::recv(fd, buf, want, 0);
        if (n <= 0) {
            // Set on an end of stream or a receive error only; the deadline and the peer's own
            // leaving break out elsewhere.
            serverClosed_ = true;
            break;
        }
        got += static_cast<size_t>(n);
        {
            std::lock_guard<std::mutex> g(m_);
            got_.append(buf, static_cast<size_t>(n));
        }
        if (stages.leaveAfterRead > 0 && got >= stages.leaveAfterRead) break;
    }
    ::close(fd);
}

std::string GuiPeer::received() const {
    std::lock_guard<std::mutex> g(m_);
    return got_;
}

std::string GuiPeer::finish() {
    if (t_.joinable()) t_.join();
    // No lock needed, since the thread has ended. A second call finds nothing to join and returns
    // the same bytes.
    return got_;
}

GuiPeer::~GuiPeer() {
    // Destroying a std::thread that is still joinable would terminate the program.
    if (t_.joinable()) t_.join();
}

}  // namespace qovt
