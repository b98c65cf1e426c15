/*
** Test doubles of the interactive session's far ends, loopback only, every
** wait bounded:
** - FakeWebServer listens on a free port, takes every connection, reads it
**   to its end and keeps its bytes: a hello (int32 5682, port, check value)
**   or a journal (int32 0, then int32-counted records).
** - GuiPeer plays the GUI: it connects to a port, sends its echo and then
**   the bytes of a script (then its sending side closes), and keeps everything the server writes until it
**   closes the connection. A staged play (startStaged) sends the first
**   part of its script, reads on, and sends the second part only once the
**   test opens its gate; it may go away at once after the second part or
**   after it has read a given number of bytes.
*/
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qovt {

/* Little-endian request and reply bytes, built field by field. */
struct GuiBytes {
    std::string s;
    GuiBytes& raw(const void* p, size_t n);
    GuiBytes& i16(int16_t v) { return raw(&v, 2); }
    GuiBytes& i32(int32_t v) { return raw(&v, 4); }
    GuiBytes& f64(double v) { return raw(&v, 8); }
    GuiBytes& text(const std::string& t);       /* short text: int16 count, bytes */
    GuiBytes& command(const std::string& name); /* 16 bytes, blank-padded */
};

struct WebHello {
    int32_t tag = 0, port = 0, check = 0;
};

class FakeWebServer {
  public:
    FakeWebServer();
    ~FakeWebServer();
    FakeWebServer(const FakeWebServer&) = delete;
    FakeWebServer& operator=(const FakeWebServer&) = delete;

    uint16_t port() const { return port_; }
    /* Wait at most ms for n connections to have ended; false on time-out. */
    bool waitConnections(size_t n, int64_t ms) const;
    /* The hellos received so far, in order. */
    std::vector<WebHello> hellos() const;
    /* The records of each journal connection so far (one string per record). */
    std::vector<std::vector<std::string>> journals() const;
    /* The bytes of every connection ended so far. */
    std::vector<std::string> connections() const;

  private:
    void run();
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::vector<std::string> done_;
    std::thread t_;
};

/* A staged play: what is sent when, and when the peer goes away. */
struct GuiStages {
    std::string first;             /* sent at once after the echo */
    std::string second;            /* sent once the gate is open; then the sending side closes */
    bool leaveAfterSecond = false; /* close the connection as soon as second is sent, reading nothing more */
    size_t leaveAfterRead = 0;     /* when not 0: close the connection once this many bytes are read */
};

class GuiPeer {
  public:
    /*
    ** On its own thread: wait at most ms for the next hello web receives, connect to
    ** the port it names, send its check value (or echo when echoGiven) and
    ** then script, and read until the server closes (or ms pass).
    */
    void start(const FakeWebServer& web, const std::string& script, int64_t ms = 10000);
    void startWithEcho(const FakeWebServer& web, int32_t echo, const std::string& script, int64_t ms = 10000);
    /* The same, staged: stages.second waits for openGate. */
    void startStaged(const FakeWebServer& web, const GuiStages& stages, int64_t ms = 10000);
    void openGate() { gate_ = true; }
    /* What the server wrote so far (while the play runs). */
    std::string received() const;
    /* A staged play saw the server close the connection (not its own wait ending, nor its own leaving). */
    bool serverClosed() const { return serverClosed_; }
    /* Wait for the thread; everything the server wrote after the echo. */
    std::string finish();
    ~GuiPeer();
    /* Connected at all (the hello came and the connection was taken). */
    bool connected() const { return connected_; }

  private:
    void play(const FakeWebServer* web, size_t seen, bool echoGiven, int32_t echo, std::string script, int64_t ms);
    void playStaged(const FakeWebServer* web, size_t seen, GuiStages stages, int64_t ms);
    std::thread t_;
    std::string got_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> gate_{false};
    std::atomic<bool> serverClosed_{false};
    mutable std::mutex m_; /* got_ while a staged play runs */
};

/* A reply's bytes read in order; a read past the end marks it short. */
struct GuiReader {
    const std::string& b;
    size_t at = 0;
    bool shortRead = false;
    template <typename T>
    T get() {
        T v{};
        if (at + sizeof v > b.size()) {
            shortRead = true;
            return v;
        }
        std::memcpy(&v, b.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    /* a short text: int16 count, bytes */
    std::string text() {
        const auto n = get<int16_t>();
        if (n < 0 || at + static_cast<size_t>(n) > b.size()) {
            shortRead = true;
            return {};
        }
        at += static_cast<size_t>(n);
        return b.substr(at - static_cast<size_t>(n), static_cast<size_t>(n));
    }
};

/* Where the bytes after the progress messages a run sent before its greeting begin. */
inline size_t afterProgress(const std::string& got) {
    size_t at = 0;
    while (at + 6 <= got.size()) {
        int32_t tag = 0;
        int16_t n = 0;
        std::memcpy(&tag, got.data() + at, 4);
        if (tag != 1) break;
        std::memcpy(&n, got.data() + at + 4, 2);
        at += 6 + static_cast<size_t>(n);
    }
    return at;
}

}  // namespace qovt
