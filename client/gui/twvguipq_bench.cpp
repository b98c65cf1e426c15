/*
** The GUI's position pages and risk-factor history on a loopback
** connection. PORTQUERY: a page of 100,000 positions of 20 columns (10
** numeric, 10 of 8 characters) relayed from a grid channel that plays the
** General's answer, through the framing module, beside the same reply
** bytes in one plain socket write (MB/s of reply). RFHISTORY: 200 names
** over a history table of 5,000 rows, loaded afresh and then answered
** from the session's cache (ms per request). A peer thread sends the
** requests and another drains the replies.
*/
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchpair.h"
#include "client/front/twvparse.h"
#include "client/grid/twvcolinfo.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvposstate.h"
#include "hostsession.h"
#include "qovext.h"
#include "qovimage.h"
#include "twvgui.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "testkit.h"
#include "twvguiposrf.h"

namespace {

// The sizes are tied to each other: an even column holds doubles and an odd one texts of
// kTextWidth, so a page carries 10 * 100,000 * 8 bytes of numbers and as many of text. The text
// maker below yields exactly 8 characters, so kTextWidth cannot change alone.
constexpr int32_t kRows = 100000;
constexpr int32_t kColumns = 20;
constexpr int32_t kTextWidth = 8;
constexpr int32_t kNames = 200;
constexpr int32_t kObservations = 5000;

/* The far end of the GUI: one thread sends request again and again, one drains the replies. */
struct Peer {
    int listener = -1, fd = -1;
    uint16_t port = 0;
    std::string request;
    std::thread sender, drainer;
    std::atomic<bool> stop{false};
    explicit Peer(std::string req) : request(std::move(req)) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 4);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        // The address was bound with port 0, so the kernel picked a free port and getsockname
        // reads it back. The socket is listening before the thread starts, so a client may connect
        // before accept is reached.
        port = ntohs(a.sin_port);
        drainer = std::thread([this] {
            fd = ::accept(listener, nullptr, nullptr);
            sender = std::thread([this] {
                while (!stop && fd >= 0) {
                    for (size_t done = 0; done < request.size();) {
                        // send may take only part of the request, so done carries on from there
                        // and requests stay whole on the stream. MSG_NOSIGNAL turns a client that
                        // has gone into an error return; a SIGPIPE would end the whole benchmark.
                        const ssize_t k = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
                        if (k <= 0) return;
                        done += static_cast<size_t>(k);
                    }
                }
            });
            char buf[1 << 16];
            while (fd >= 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        });
    }
    // The order matters. The drainer leaves recv when the client closes its end, so the client
    // socket must be closed before the Peer goes out of scope. Only after that join are fd and
    // sender settled, since the drainer sets both. The shutdown then releases a sender still
    // blocked in send, and fd is closed last, when no thread uses it.
    ~Peer() {
        stop = true;
        drainer.join();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (sender.joinable()) sender.join();
        if (fd >= 0) ::close(fd);
        ::close(listener);
    }
};

/* A loopback socket to the peer through qovitcp, or null. */
QovitcpSocket* connectTo(QovitcpExt* x, const Peer& p) {
    const int32_t params[4] = {2, 1, 6, 1};
    QovStatus status = QOV_OK;
    QovitcpSocket* s = x->createSocket(x, params, "skserver", &status);
    if (s != nullptr && s->connect(s, L"localhost", 9, p.port) != QOV_OK) {
        s->destroy(s);
        return nullptr;
    }
    return s;
}

/* A grid channel that answers every read from the General's recorded answer, from its start again when asked. */
struct PlayedGrid {
    QovGridChannel ch{};
    std::string answer;
    size_t at = 0;
    PlayedGrid() {
        ch.tag = QOVG_CHANNEL_TAG;
        // The channel points back at this object, so a PlayedGrid must stay where it was built
        // while its channel is in use; a copy's channel would still read from the first one.
        ch.host = this;
        // Whatever the handler sends, the query and the echoed flags alike, is dropped, so the
        // answer does not depend on what was asked.
        ch.write = [](QovGridChannel*, const void*, int64_t) -> QovStatus { return QOV_OK; };
        ch.read = [](QovGridChannel* c, void* buf, int64_t n, const uint32_t*) -> QovStatus {
            auto* self = static_cast<PlayedGrid*>(c->host);
            // A read is all or nothing: if fewer than n bytes are left, nothing is copied, the
            // position stays and the channel reports itself closed.
            if (self->at + static_cast<size_t>(n) > self->answer.size()) return QOVG_S_CLOSED;
            std::memcpy(buf, self->answer.data() + self->at, static_cast<size_t>(n));
            self->at += static_cast<size_t>(n);
            return QOV_OK;
        };
    }
    void i32(int32_t v) { answer.append(reinterpret_cast<const char*>(&v), 4); }
};

/* The host session, a procedure pool and a state record as the handlers need them. */
struct Procedure {
    qovt::Kernel k;
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    QovitcpExt* tcp = nullptr;
    Procedure() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        Exported_QOVHandle = k.h;
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"GuiBenchPool", nullptr);
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        state->taskKind = TWV_TASK_PORTQUERY;
        TwvSetWebHostPort(state.get(), 600, nullptr, -1);
        tcp = reinterpret_cast<QovitcpExt*>(k.h->qovExtensionLoad(k.h, L"qovitcp", 7, nullptr, nullptr));
    }
    // Takes things down against the order of the constructor: the extension and the pool go while
    // the session still stands, and the global handle is cleared last.
    ~Procedure() {
        state->gui = nullptr;
        if (tcp != nullptr) tcp->base.release(&tcp->base);
        pool->destroy(pool);
        qovBindAnchors(nullptr, nullptr);
        qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }
};

// Even columns are numeric and odd ones text, named COL00 to COL19. pageAnswer and pageReply
// choose by the same parity, so the three must change together.
NameInfo column(int32_t i) {
    NameInfo v{};
    std::snprintf(v.name, sizeof v.name, "COL%02d", i);
    v.kind = i % 2 == 0 ? TWV_NAMEINFO_NUMERIC : 0;
    v.attr[0] = i % 2 == 0 ? 8 : kTextWidth;
    return v;
}

/* The General's answer to one page: rows, total, the row words and every column behind its flag, the journals. */
std::string pageAnswer() {
    PlayedGrid g;
    g.i32(8809);
    g.i32(kRows);
    g.i32(kRows);
    // This 1 is the flag in front of the row words, one 4-byte zero for each row. Each column
    // below has its own flag; a 0 would mark the block as missing.
    g.i32(1);
    g.answer.append(4 * static_cast<size_t>(kRows), '\0');
    for (int32_t c = 0; c < kColumns; ++c) {
        g.i32(1);
        if (c % 2 == 0) {
            for (int32_t r = 0; r < kRows; ++r) {
                const double v = 0.5 * r + c;
                g.answer.append(reinterpret_cast<const char*>(&v), 8);
            }
        } else {
            // The sum lies between 10000 and 19999, so it has five digits in every row and each
            // text fills its 8 characters with no trailing blank to trim. Row 42 gives POS10042.
            for (int32_t r = 0; r < kRows; ++r) g.answer += "POS" + std::to_string(r % 10000 + 10000).substr(0, 5);
        }
    }
    g.i32(8802);
    g.i32(0);
    return g.answer;
}

/* The reply the GUI reads for that page. */
std::string pageReply() {
    // Unlike the grid's answer, the reply has no flags, row words or journals, but a 2-byte length
    // before each text. It comes to 10 bytes of head, 8,000,000 of numbers and 10,000,000 of
    // texts, 18,000,010 in all.
    std::string b;
    auto raw = [&](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
    const int16_t ack = 0, len = kTextWidth;
    const int32_t rows = kRows;
    raw(&ack, 2);
    raw(&rows, 4);
    raw(&rows, 4);
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r) {
            if (c % 2 == 0) {
                const double v = 0.5 * r + c;
                raw(&v, 8);
            } else {
                raw(&len, 2);
                b += "POS" + std::to_string(r % 10000 + 10000).substr(0, 5);
            }
        }
    return b;
}

void BM_PortQueryThroughFraming(benchmark::State& st) {
    Procedure p;
    std::vector<NameInfo> cols;
    for (int32_t i = 0; i < kColumns; ++i) cols.push_back(column(i));
    // The state keeps a pointer into cols, so it is taken after the last push_back, which could
    // still move the elements. The columns must be in place before TwvInitGlbCols runs.
    p.state->gridClient.positions.pos.info = cols.data();
    p.state->gridClient.positions.pos.count = kColumns;
    TwvInitGlbCols(p.state.get());
    PlayedGrid grid;
    grid.answer = pageAnswer();
    p.state->gridChannel = &grid.ch;
    std::string request;
    for (int32_t v : {1, -1, 0, 0}) request.append(reinterpret_cast<const char*>(&v), 4);
    // The rate counts reply bytes, not the bytes read from the grid, so it can be set beside the
    // plain write, which counts the same string.
    const auto replyBytes = static_cast<int64_t>(pageReply().size());
    {
        Peer peer(request);
        QovitcpSocket* s = p.tcp != nullptr ? connectTo(p.tcp, peer) : nullptr;
        if (s == nullptr) {
            st.SkipWithError("no connection");
            return;
        }
        for (auto _ : st) {
            // Each page uses up the played answer; without the rewind the next page would find the
            // channel closed.
            grid.at = 0;
            if (processPortQuery(p.state.get(), s, nullptr, 0) != 0) st.SkipWithError("the page failed");
            // The flush is inside the timed loop, so that handing over the last of the reply is
            // measured too.
            s->flush(s);
        }
        s->destroy(s);
    }
    // The grid and the columns are destroyed before p, which was declared first, so the state lets
    // go of them here.
    p.state->gridChannel = nullptr;
    p.state->gridClient.positions.pos = TwvPosVarSet{};
    st.SetBytesProcessed(st.iterations() * replyBytes);
}

void BM_SamePageOnePlainWrite(benchmark::State& st) {
    const std::string bytes = pageReply();
    // With an empty request the peer sends nothing and only drains. It is declared before fd is
    // opened, and fd is closed by hand at the end, because the peer's destructor waits for that
    // close.
    Peer peer("");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(peer.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        st.SkipWithError("no connection");
        ::close(fd);
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (auto _ : st) {
        // A blocking write may still take only part of the page, so the rest is offered again
        // until all of it is gone.
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(bytes.size()));
    ::close(fd);
}

/* A history table HIST of 5,000 dated rows and 200 numeric columns RF000 ... RF199 in dir. */
bool writeHistory(const std::string& dir) {
    if (xhlasn2("BENCHH", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr) != XO_OK) return false;
    XoOpenBlock ob{};
    std::memset(ob.libref, ' ', 8);
    // The libref is a fixed field of 8 characters, filled with blanks first and not ended by a
    // null.
    std::memcpy(ob.libref, "BENCHH", 6);
    ob.memberLen = 4;
    std::memcpy(ob.member, "HIST", 4);
    std::memcpy(ob.memtype, "DATA    ", 8);
    ob.mode = XO_MODE_OUTPUT;
    ob.limit = -1;
    ob.one = 1;
    XoTable* t = nullptr;
    if (xoopen(&t, &ob) != XO_OK) return false;
    // The variable list is given the address of each element, so row must keep its size until the
    // table is written. The loop below changes the values in place, and xyvput picks them up for
    // each write.
    std::vector<double> row(kNames + 1);
    std::vector<std::string> names;
    XoVarList* l = nullptr;
    xvputi(t, kNames + 1, 33, &l);
    for (int32_t c = 0; c <= kNames; ++c) {
        char name[8];
        std::snprintf(name, sizeof name, c == 0 ? "DATE" : "RF%03d", c - 1);
        names.emplace_back(name);
        XoVarDesc d;
        xvnamei(&d);
        d.name = names.back().c_str();
        d.nameLen = static_cast<int32_t>(names.back().size());
        d.type = XO_NUMERIC;
        d.length = 8;
        xvputd(l, &d, 0, &row[static_cast<size_t>(c)], 0, 0, 0);
    }
    xvpute(l);
    for (int32_t r = 0; r < kObservations; ++r) {
        row[0] = r;
        // Every cell is distinct within its row: in row 2, RF000 (c = 1) holds 1.002 and RF199 (c
        // = 200) holds 200.002.
        for (int32_t c = 1; c <= kNames; ++c) row[static_cast<size_t>(c)] = 0.001 * r + c;
        xyvput(l, nullptr);
        XoRow w{};
        w.table = t;
        if (t->write(&w) != XO_OK) return false;
    }
    xvputt(l);
    return xoclose(t, 0) == XO_OK;
}

void historyBench(benchmark::State& st, bool fresh) {
    Procedure p;
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/gui-rfbench-XXXXXX";
    if (mkdtemp(pattern) == nullptr || !writeHistory(pattern)) {
        st.SkipWithError("no history table");
        return;
    }
    const std::string dir = pattern;
    // DATE runs from 0 to 4999, so no row is dated after this base date.
    p.state->options.baseDate = 1e9;
    std::string request;
    const int32_t n = kNames;
    request.append(reinterpret_cast<const char*>(&n), 4);
    for (int32_t i = 0; i < kNames; ++i) {
        char name[8];
        // The names are asked for in the reverse of the table's order, RF199 first and RF000 last.
        // Each takes 2 bytes of length and 5 characters, so a request is 4 + 200 * 7 = 1,404
        // bytes.
        std::snprintf(name, sizeof name, "RF%03d", kNames - 1 - i);
        const int16_t len = 5;
        request.append(reinterpret_cast<const char*>(&len), 2).append(name, 5);
    }
    {
        Peer peer(request);
        QovitcpSocket* s = p.tcp != nullptr ? connectTo(p.tcp, peer) : nullptr;
        if (s == nullptr) {
            st.SkipWithError("no connection");
            return;
        }
        auto name = [&] {
            processRFHistoryDataSet(p.state.get(), nullptr, dir.data(), static_cast<int32_t>(dir.size()), "HIST", 4);
        };
        name();
        // One untimed request loads the history, so the cached case does not count a first load.
        if (!fresh) processRFHistoryData(p.state.get(), s, 0, nullptr);
        for (auto _ : st) {
            if (fresh) {
                // Naming the table again makes the next request load it afresh; the pause keeps
                // the naming itself out of the measured time.
                st.PauseTiming();
                name();
                st.ResumeTiming();
            }
            if (processRFHistoryData(p.state.get(), s, 0, nullptr) != 0) st.SkipWithError("the history failed");
            s->flush(s);
        }
        // The socket goes before the block ends, because the peer's destructor waits for the
        // connection to close.
        s->destroy(s);
    }
    // The librefs are given up before the directory behind BENCHH is deleted.
    xhldas2("_RFHIST_");
    xhldas2("BENCHH");
    const std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) st.SkipWithError("the table stays");
}

void BM_RfHistoryFirstLoad(benchmark::State& st) { historyBench(st, true); }
void BM_RfHistoryCached(benchmark::State& st) { historyBench(st, false); }

BENCHMARK(BM_PortQueryThroughFraming)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamePageOnePlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RfHistoryFirstLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RfHistoryCached)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The pair is given by function name, so renaming either benchmark means changing it here as
    // well. The two history benchmarks are not paired.
    return qovt::benchPairsMain(argc, argv, {{"BM_PortQueryThroughFraming", "BM_SamePageOnePlainWrite"}});
}
