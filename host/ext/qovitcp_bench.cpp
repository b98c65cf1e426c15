/*
** One reply of 100,000 doubles on a loopback connection: through a qovitcp
** socket, whose writes are buffered, beside a plain send per value. A
** reader thread drains the far end. Counters: the send calls per reply.
*/
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "benchpair.h"
#include "qov/ext/qovitcp.h"
#include "testkit.h"

namespace {

// One reply is 100,000 values of 8 bytes, 800,000 bytes in both benchmarks.
constexpr int64_t kValues = 100000;

/* A listening loopback socket whose every connection is read to its end. */
struct Drain {
    int fd = -1;
    uint16_t port = 0;
    std::thread t;
    // The zero port in the address lets the system choose a free one, which getsockname reads back
    // into port. The socket is already listening when the thread starts, so a client may connect
    // before the thread reaches accept.
    Drain() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        t = std::thread([this] {
            // One connection is accepted; its bytes are discarded so that the sender's window
            // keeps opening.
            const int c = ::accept(fd, nullptr, nullptr);
            char buf[1 << 16];
            while (c >= 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
            }
            if (c >= 0) ::close(c);
        });
    }
    // The join returns once the thread has had its connection and seen it end, so the client's
    // socket is closed before the Drain leaves scope.
    ~Drain() {
        t.join();
        ::close(fd);
    }
};

void BM_BufferedReply(benchmark::State& st) {
    qovt::Kernel k;
    auto* x = reinterpret_cast<QovitcpExt*>(k.h->qovExtensionLoad(k.h, L"qovitcp", 7, nullptr, nullptr));
    const int32_t params[4] = {2, 1, 6, 1};
    QovStatus status = QOV_OK;
    Drain d;
    QovitcpSocket* s = x->createSocket(x, params, "skserver", &status);
    if (s == nullptr || s->connect(s, L"localhost", 9, d.port) != QOV_OK) {
        st.SkipWithError("no connection");
        return;
    }
    double v = 0.5;
    for (auto _ : st) {
        for (int64_t i = 0; i < kValues; ++i) s->write(s, &v, 8);
        // The tail that has not filled a buffer goes out inside the timed loop, so an iteration
        // covers its whole reply.
        s->flush(s);
    }
    // kAvgIterations divides the running total by the iterations, which gives the sends of one
    // reply.
    st.counters["send_calls"] =
        benchmark::Counter(static_cast<double>(s->sendCalls), benchmark::Counter::kAvgIterations);
    st.SetItemsProcessed(st.iterations() * kValues);
    s->destroy(s);
    x->base.release(&x->base);
}

void BM_PlainWritePerValue(benchmark::State& st) {
    Drain d;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(d.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Switches on TCP_NODELAY below, so the kernel does not hold the 8-byte writes back to join
    // them.
    const int on = 1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        st.SkipWithError("no connection");
        ::close(fd);
        return;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    double v = 0.5;
    int64_t calls = 0;
    for (auto _ : st) {
        // One write per value, so the counter comes to 100,000 a reply.
        for (int64_t i = 0; i < kValues; ++i, ++calls) ::write(fd, &v, 8);
    }
    st.counters["send_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    st.SetItemsProcessed(st.iterations() * kValues);
    ::close(fd);
}

BENCHMARK(BM_BufferedReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWritePerValue)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv, {{"BM_BufferedReply", "BM_PlainWritePerValue"}});
}
