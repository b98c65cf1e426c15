/*
** A QUERY reply of 500 sets of 40 statistics on a loopback connection:
** written by the query handler's own pieces through the framing module (a
** buffered qovitcp socket, flushed once per reply), beside the same bytes
** built beforehand and written by one plain socket write. A reader thread
** drains the far end. Counters: the send calls per reply.
*/
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "benchpair.h"
#include "client/front/twvparse.h"
#include "testkit.h"
#include "twvguiquery.h"

namespace {

constexpr int32_t kSets = 500;
constexpr int32_t kStats = 40;

/* A listening loopback socket whose connection is read to its end. */
struct Drain {
    int fd = -1;
    uint16_t port = 0;
    std::thread t;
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
            const int c = ::accept(fd, nullptr, nullptr);
            char buf[1 << 16];
            while (c >= 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
            }
            if (c >= 0) ::close(c);
        });
    }
    ~Drain() {
        t.join();
        ::close(fd);
    }
};

/* A QUERY session of one character class variable and one shown output variable with horizon statistics. */
struct Session {
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    GuiConnection g{};
    int32_t shown[1] = {1}, order[1] = {0}, listable[1] = {0};
    char name[8] = "VALUE";
    char* names[1] = {name};
    int32_t lengths[1] = {5};
    uint32_t types[1] = {3u | 0x8000u};
    NameInfo key{};
    int32_t flags[1] = {TWV_SEL_VALUE};
    CrossClass rec{};
    uint8_t keyBlock[8] = {'E', 'U', ' ', ' ', ' ', ' ', ' ', ' '};
    OSTREL_HEADERROW row{};
    double stats[kStats];
    Session() {
        state->taskKind = TWV_TASK_QUERY;
        state->gui = &g;
        g.ovShown = shown;
        g.ovOrder = order;
        g.ovListable = listable;
        g.ovCount = g.ovShownCount = 1;
        TwvOutVarSet& o = state->outVars;
        o.outVarCount = 1;
        o.outVarStrings = names;
        o.outVarLengths = lengths;
        o.outVarTypes = types;
        std::memcpy(key.name, "REGION", 6);
        key.attr[0] = 4;
        state->classVars.keyCount = 1;
        state->classVars.keyNameInfo = &key;
        rec.keyFlags = flags;
        for (int32_t m = 0; m < kStats; ++m) stats[m] = 0.25 * m;
    }
    /* One reply as the handler writes it: header, then per set its keys, variable blocks, row statistics, VALUE and the rest. */
    void reply(QovitcpSocket* s) {
        twvGuiAck(s);
        twvGuiPutI32(s, kSets);
        twvGuiPutI32(s, kSets);
        for (int32_t set = 0; set < kSets; ++set) {
            sendClassStringsToUI(state.get(), s, &rec, flags, keyBlock);
            for (int32_t b = 0; b < 3; ++b) sendVarData(state.get(), s, 0, nullptr, -1, nullptr, 0, nullptr);
            twvGuiPut(s, stats, 24);
            sendOVStats(state.get(), s, &row, 0, nullptr, 3, 4, stats);
            sendOVStats(state.get(), s, &row, 0, nullptr, 4, kStats, stats);
        }
    }
};

/* A loopback socket to d through qovitcp, or null. */
QovitcpSocket* connectTo(QovitcpExt* x, const Drain& d) {
    const int32_t params[4] = {2, 1, 6, 1};
    QovStatus status = QOV_OK;
    QovitcpSocket* s = x->createSocket(x, params, "skserver", &status);
    if (s != nullptr && s->connect(s, L"localhost", 9, d.port) != QOV_OK) {
        s->destroy(s);
        return nullptr;
    }
    return s;
}

void BM_QueryReplyThroughFraming(benchmark::State& st) {
    qovt::Kernel k;
    auto* x = reinterpret_cast<QovitcpExt*>(k.h->qovExtensionLoad(k.h, L"qovitcp", 7, nullptr, nullptr));
    Session session;
    {
        Drain d;
        QovitcpSocket* s = x != nullptr ? connectTo(x, d) : nullptr;
        if (s == nullptr) {
            st.SkipWithError("no connection");
            return;
        }
        for (auto _ : st) {
            session.reply(s);
            s->flush(s);
        }
        st.counters["send_calls"] =
            benchmark::Counter(static_cast<double>(s->sendCalls), benchmark::Counter::kAvgIterations);
        s->destroy(s);
    }
    st.SetItemsProcessed(st.iterations() * kSets);
    x->base.release(&x->base);
}

/* The same reply's bytes, built once. */
std::string replyBytes() {
    std::string b;
    auto raw = [&](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
    const int16_t ack = 0, two = 2;
    const int32_t sets = kSets, zero = 0;
    double stats[kStats];
    for (int32_t m = 0; m < kStats; ++m) stats[m] = 0.25 * m;
    raw(&ack, 2);
    raw(&sets, 4);
    raw(&sets, 4);
    for (int32_t set = 0; set < kSets; ++set) {
        raw(&two, 2);
        raw("EU", 2);
        for (int32_t k = 0; k < 3; ++k) raw(&zero, 4);
        raw(stats, 24);
        raw(stats + 3, 8);
        raw(stats + 4, 8 * (kStats - 4));
    }
    return b;
}

void BM_SameBytesOnePlainWrite(benchmark::State& st) {
    const std::string bytes = replyBytes();
    Drain d;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(d.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        st.SkipWithError("no connection");
        ::close(fd);
        return;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int64_t calls = 0;
    for (auto _ : st) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            ++calls;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    st.counters["send_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    st.SetItemsProcessed(st.iterations() * kSets);
    ::close(fd);
}

BENCHMARK(BM_QueryReplyThroughFraming)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameBytesOnePlainWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv, {{"BM_QueryReplyThroughFraming", "BM_SameBytesOnePlainWrite"}});
}
