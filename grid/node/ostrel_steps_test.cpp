/*
** The message layer, the sync points and the journal relay of the grid
** node on a recording table: every transfer the layer hands the launcher's
** table is recorded with its buffer, count and type, and the words a node
** receives are scripted.
*/
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "grid/node/ostrel.h"
#include "grid/node/gridslots_test.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "client/scenario/qovportpert.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/rskqscen.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "methods/sefraneslots.h"
#include "qovext.h"
#include "qovtwvstat.h"
#include "testkit.h"
#include "boundhandle.h"

namespace {

using namespace gridtest;

/* One call the layer made of the table. */
struct Call {
    std::string op;      /* send, recv, bcast, allreduce, read, write */
    int32_t peer;        /* destination, source or root */
    int64_t count;       /* elements, or bytes for client calls */
    QovGridHandle type;
    uintptr_t buf;       /* buffer address */
    int32_t value;       /* the int32 sent or broadcast, for one-element int32 transfers */
};

/* The recording table; one per test. */
struct Recorder {
    GridFunctionSlots t{};
    std::vector<Call> calls;
    std::deque<int32_t> words;       /* int32 values the node receives, in order */
    int32_t failAt = -1;             /* the n-th transfer (0-based) fails */
    std::string client;              /* bytes written to the client */
    int32_t transfers = 0;
    bool captainSide = false;        /* broadcasts from the General take scripted words */
    std::deque<int32_t> readInts;    /* int32 values the client sends, in order */
    std::deque<int32_t> sums;        /* the all-node sums of one int32 the node sees, in order (none: its own value) */
    std::vector<double> sentDoubles; /* every double sent, when captureDoubles */
    bool captureDoubles = false;
    std::deque<std::string> texts;   /* characters the node receives, one text a receive */
    std::vector<std::string> sentTexts; /* characters sent, one text a send */
};

int32_t firstInt(const void* buf, int32_t n, QovGridHandle type) {
    return type == 2 && n == 1 ? *static_cast<const int32_t*>(buf) : 0;
}
Recorder* rec = nullptr;

QovStatus outcome() { return rec->transfers++ == rec->failAt ? QOVG_S_MISMATCH : QOV_OK; }

QovStatus fSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t, QovGridHandle) {
    if (type == 5 && rec->captureDoubles)
        for (int32_t i = 0; i < n; ++i) rec->sentDoubles.push_back(static_cast<const double*>(buf)[i]);
    rec->calls.push_back({"send", dest, n, type, reinterpret_cast<uintptr_t>(buf), firstInt(buf, n, type)});
    if (type == kChar) rec->sentTexts.push_back(std::string(static_cast<const char*>(buf), static_cast<size_t>(n)).c_str());
    return outcome();
}

/* A receive of int32 takes the next scripted word; other data are zero-filled. */
QovStatus fRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t, QovGridHandle,
                QovGridRecvStatus*) {
    rec->calls.push_back({"recv", source, n, type, reinterpret_cast<uintptr_t>(buf), 0});
    if (type == kInt32 && n == 1 && !rec->words.empty()) {
        *static_cast<int32_t*>(buf) = rec->words.front();
        rec->words.pop_front();
    }
    if (type == kChar && !rec->texts.empty()) {
        memset(buf, 'x', static_cast<size_t>(n));   /* what a sender leaves behind the text's NUL */
        memcpy(buf, rec->texts.front().c_str(), std::min(static_cast<size_t>(n), rec->texts.front().size() + 1));
        rec->texts.pop_front();
    }
    return outcome();
}

QovStatus fBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle) {
    rec->calls.push_back({"bcast", root, n, type, reinterpret_cast<uintptr_t>(buf), firstInt(buf, n, type)});
    if (type == kInt32 && n == 1 && (rec->captainSide || root != rec->t.generalRank) && !rec->words.empty()) {
        *static_cast<int32_t*>(buf) = rec->words.front();
        rec->words.pop_front();
    }
    return outcome();
}

QovStatus fAllreduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle, QovGridHandle) {
    const void* mine = s == rec->t.inPlace ? r : s;
    rec->calls.push_back({"allreduce", s == rec->t.inPlace ? 1 : 0, n, type, reinterpret_cast<uintptr_t>(r),
                          type == kInt32 && n == 1 && mine != nullptr ? *static_cast<const int32_t*>(mine) : 0});
    if (type == kInt32 && n == 1 && !rec->sums.empty()) {
        *static_cast<int32_t*>(r) = rec->sums.front();
        rec->sums.pop_front();
    }
    return QOV_OK;
}

QovStatus fRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t* map, GridFunctionSlots*) {
    rec->calls.push_back({"read", map == nullptr ? 0 : 1, bytes, 0, reinterpret_cast<uintptr_t>(buf), 0});
    if (buf != nullptr) memset(buf, 0, static_cast<size_t>(bytes));
    if (bytes == 4 && map != nullptr && buf != nullptr && !rec->readInts.empty()) {
        *static_cast<int32_t*>(buf) = rec->readInts.front();
        rec->readInts.pop_front();
    }
    return outcome();
}

QovStatus fWrite(QovGridChannel*, const void* buf, int64_t bytes) {
    rec->client.append(static_cast<const char*>(buf), static_cast<size_t>(bytes));
    return QOV_OK;
}

/* A table of a grid with `captains` Captains. */
struct TableFixture : ::testing::Test {
    Recorder r;
    qovt::Kernel k;
    qovt::BoundHandle bound{k.h};
    void SetUp() override {
        rec = &r;
        fillSlots(r.t, 3, fSend, fRecv, fBcast, fAllreduce, fRead, fWrite);
        gridstuff = &r.t;
    }
    void TearDown() override {
        gridstuff = nullptr;
        rec = nullptr;
    }
    /* The int32 values written to the client. */
    std::vector<int32_t> clientInts() const {
        std::vector<int32_t> v(r.client.size() / 4);
        memcpy(v.data(), r.client.data(), v.size() * 4);
        return v;
    }
};

using MessageLayer = TableFixture;

TEST_F(MessageLayer, LargeTransfersGoInPiecesOfTheLargestWholeElementCount) {
    const uintptr_t base = 0x100000;
    const int64_t n = 2147483648LL;   /* doubles */
    ASSERT_EQ(ostrel_MPI_Send(reinterpret_cast<void*>(base), n, kDouble, 0, 0, kWorld), QOV_OK);
    ASSERT_EQ(r.calls.size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.calls[i].count, 268435455) << i;
        EXPECT_EQ(r.calls[i].buf, base + i * 2147483640ull) << i;
    }
    EXPECT_EQ(r.calls[8].count, 8);
    /* bytes: one piece holds INT32_MAX bytes at most */
    r.calls.clear();
    ASSERT_EQ(ostrel_MPI_Recv(reinterpret_cast<void*>(base), 2147483648LL, kByte, 0, 0, kWorld, nullptr), QOV_OK);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].count, 2147483647);
    EXPECT_EQ(r.calls[1].count, 1);
    /* nothing for a count of 0 */
    r.calls.clear();
    EXPECT_EQ(ostrel_MPI_Bcast(nullptr, 0, kInt32, 3, kWorld), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(get_MPI_Length(3, 0x77), -1);
    EXPECT_EQ(get_MPI_Length(3, kInt32), 12);
    EXPECT_EQ(get_MPI_Length(3, kUint64), 24);
}

TEST_F(MessageLayer, TheFirstFailingPieceIsKeptAndSendsMoveEveryPiece) {
    const uintptr_t base = 0x100000;
    r.failAt = 0;
    EXPECT_EQ(ostrel_MPI_Send(reinterpret_cast<void*>(base), 2147483648LL, kByte, 0, 0, kWorld),
              QOVG_S_MISMATCH);
    EXPECT_EQ(r.calls.size(), 2u);
    /* a broadcast stops at its first failure */
    r.calls.clear();
    r.transfers = 0;
    EXPECT_EQ(ostrel_MPI_Bcast(reinterpret_cast<void*>(base), 2147483648LL, kByte, 3, kWorld),
              QOVG_S_MISMATCH);
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST_F(MessageLayer, ATransferWithoutABufferIsTakenWholeInTheSendersPieces) {
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(nullptr, 5000, kByte, 3, 0, kWorld, 0, &st);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].op, "recv");
    EXPECT_EQ(r.calls[0].count, 5000);
    EXPECT_EQ(st, OSTREL_S_NULLBUF);
    /* a status word that already holds an error keeps it */
    st = QOV_S_NOMEM;
    qovrSendRecvBcast(nullptr, 16, kDouble, 3, -1, kWorld, 0, &st);
    EXPECT_EQ(st, QOV_S_NOMEM);
    EXPECT_EQ(r.calls.back().op, "bcast");
    EXPECT_EQ(r.calls.back().count, 16);
    /* a failing transfer is a grid communication error */
    st = QOV_OK;
    r.failAt = r.transfers;
    int32_t v = 5;
    qovrSendRecvBcast(&v, 1, kInt32, 0, 3, kWorld, 0, &st);
    EXPECT_EQ(r.calls.back().op, "send");
    EXPECT_EQ(st, OSTREL_S_MPI);
}

TEST_F(MessageLayer, ClientReadsWithoutABufferDrainTheStreamIn2048BytePieces) {
    QovGridChannel* ch = reinterpret_cast<QovGridChannel*>(0x1);
    struct Case {
        int64_t bytes;
        std::vector<int64_t> pieces;
    };
    const Case cases[] = {{5000, {2048, 2048, 904}}, {4096, {2048, 2048}}, {1, {1}}};
    for (const Case& c : cases) {
        r.calls.clear();
        EXPECT_EQ(QOVReadFromClient(ch, nullptr, c.bytes, int32map), OSTREL_S_NULLBUF) << c.bytes;
        ASSERT_EQ(r.calls.size(), c.pieces.size()) << c.bytes;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(r.calls[i].count, c.pieces[i]) << c.bytes;
            EXPECT_EQ(r.calls[i].peer, 0) << "drained raw";
        }
    }
    int32_t v = 0;
    r.failAt = r.transfers;
    EXPECT_EQ(QOVReadFromClient(ch, &v, 4, int32map), OSTREL_S_CLIENT);
    EXPECT_EQ(QOVReadFromClient(nullptr, &v, 4, int32map), QOV_OK);
    EXPECT_EQ(QOVReadFromClient(ch, &v, 0, int32map), QOV_OK);
}

TEST_F(MessageLayer, TheOneProcessCaptainsCommunicatorHasOneMember) {
    r.t.backEnd = QOVG_BACKEND_LOCAL;
    EXPECT_EQ(createWorkerComm(), OSTREL_SOLO_WORKERS);
    int32_t v = 9;
    EXPECT_EQ(ostrel_MPI_Bcast(&v, 1, kInt32, 0, OSTREL_SOLO_WORKERS), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(v, 9);
    const uint64_t mine[3] = {7, 8, 9};
    uint64_t out[3] = {0, 0, 0};
    EXPECT_EQ(ostrel_MPI_Reduce(mine, out, 3, kUint64, 0, 0, OSTREL_SOLO_WORKERS), QOV_OK);
    EXPECT_EQ(out[2], 9u) << "two buffers: the contribution is copied";
    EXPECT_EQ(ostrel_MPI_Allreduce(mine, out, 3, kUint64, 0, OSTREL_SOLO_WORKERS), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
}

TEST_F(MessageLayer, TheVoteIsOneAllReduceInPlaceOnTheGrid) {
    EXPECT_EQ(ostrelCapAndGenSync(1, 7), 7);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].op, "allreduce");
    EXPECT_EQ(r.calls[0].peer, 1) << "in place";
    /* one process: the General's value goes down, the Captain's comes up */
    r.calls.clear();
    r.t.backEnd = QOVG_BACKEND_LOCAL;
    r.t.generalRank = 1;
    r.words = {7};
    EXPECT_EQ(ostrelCapAndGenSync(1, 0), 7);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].op, "bcast");
    EXPECT_EQ(r.calls[1].op, "recv");
}

/* ------------------------------------------------------------ Sync points */

struct SyncFixture : TableFixture {
    NodeState ns{};
    GeneralNode g{};
    qovt::CaptureSink sink;
    void SetUp() override {
        TableFixture::SetUp();
        QOVJournalParams p{};
        ASSERT_EQ(k.h->qovJnlCreate(k.h, &p, L"GeneralTaskJnl", &ns.taskJnl), QOV_OK);
        ns.taskJnl->attachSink(ns.taskJnl, &sink.sink, QOV_SINK_KIND_LINES);
        ns.captains = 3;
        g.node = &ns;
    }
    void TearDown() override {
        ns.taskJnl->destroy(ns.taskJnl);
        TableFixture::TearDown();
    }
    std::vector<qovt::Line> lines() {
        ns.taskJnl->flush(ns.taskJnl);
        return sink.lines;
    }
};

using SyncPoint = SyncFixture;

TEST_F(SyncPoint, TheFirstFailureInRankOrderIsTheVerdictAndEveryWordIsReceived) {
    struct Case {
        const char* what;
        std::vector<int32_t> words;
        QovStatus own;
        QovStatus result;
        int32_t verdict;
        int32_t messages;
    };
    const Case cases[] = {
        {"8806 8810 8807", {8806, 8810, 8807}, 0, QOV_S_NOMEM, 8810, 1},
        {"all ok", {8806, 8806, 8806}, 0, 0, 8806, 0},
        {"a word outside the table", {8806, 0, 8806}, 0, QOV_S_BADARG, 8807, 1},
        {"end of data first", {8912, 8807, 8806}, 0, QOV_S_EOD, 8912, 0},
        {"the General's own failure", {8806, 8806, 8806}, QOV_S_NOMEM, QOV_S_NOMEM, 8810, 0},
        {"a Captain's failure before the General's", {8807, 8806, 8806}, QOV_S_NOMEM, QOV_S_BADARG, 8807, 1},
    };
    for (const Case& c : cases) {
        r.calls.clear();
        sink.lines.clear();
        r.words.assign(c.words.begin(), c.words.end());
        EXPECT_EQ(genSyncPoint(&g, c.own), c.result) << c.what;
        ASSERT_EQ(r.calls.size(), 4u) << c.what;
        EXPECT_EQ(r.calls[3].op, "bcast") << c.what;
        EXPECT_EQ(r.calls[3].value, c.verdict) << c.what;
        EXPECT_EQ(static_cast<int32_t>(lines().size()), c.messages) << c.what;
    }
    /* the message names the first failing worker at its level */
    r.words = {8806, 8810, 8807};
    sink.lines.clear();
    genSyncPoint(&g, 0);
    const std::vector<qovt::Line> l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].level, QOV_LVL_WARN);
    EXPECT_NE(l[0].text.find(L"Worker 1 did not have enough memory"), std::wstring::npos);
    /* no Captains: 8806 at once */
    r.calls.clear();
    ns.captains = 0;
    EXPECT_EQ(genSyncPoint(&g, 0), QOV_OK);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].value, 8806);
}

TEST_F(SyncPoint, TheCaptainSendsItsWordAndTakesTheVerdictBack) {
    struct Case {
        QovStatus st;
        int32_t word;
        int32_t verdict;
        QovStatus result;
    };
    const Case cases[] = {
        {0, 8806, 8806, 0},
        {QOV_S_NOMEM, 8810, 8806, 0},
        {QOV_S_EOD, 8912, 8912, QOV_S_EOD},
        {QOV_S_BADARG, 8807, 8810, QOV_S_NOMEM},
        {OSTREL_S_STOP, 8807, 8807, QOV_S_BADARG},
        {1, 8807, 8812, QOV_S_BADARG},
    };
    r.captainSide = true;
    for (const Case& c : cases) {
        r.calls.clear();
        r.words = {c.verdict};
        EXPECT_EQ(capSyncPoint(c.st), c.result) << std::hex << c.st;
        ASSERT_EQ(r.calls.size(), 2u);
        EXPECT_EQ(r.calls[0].op, "send");
        EXPECT_EQ(r.calls[0].peer, 3);
        EXPECT_EQ(r.calls[0].value, c.word) << std::hex << c.st;
    }
}

/* ------------------------------------------------------------ Journal relay */

using JournalRelay = SyncFixture;

TEST_F(JournalRelay, CaptainLinesGoInPiecesOfAtMost8191Characters) {
    CaptainNode c{};
    c.node = &ns;
    ns.taskJnl->attachSink(ns.taskJnl, nullptr, QOV_SINK_KIND_LINES);
    const std::wstring longLine(8192 - 7, L'x');   /* with "ERROR: " the line has 8192 characters */
    ns.taskJnl->writeLine(ns.taskJnl, QOV_LVL_ERROR, longLine.c_str(), static_cast<int64_t>(longLine.size()));
    traceJnlsToGeneral(&c, 1, 0);
    std::vector<std::string> seq;
    for (const Call& x : r.calls) seq.push_back(x.op + ":" + std::to_string(x.count));
    const std::vector<std::string> expected = {"recv:1", "send:1", "send:1", "send:8191", "send:1",
                                               "send:1", "send:1", "recv:1"};
    EXPECT_EQ(seq, expected);
    /* nothing pending: only the framing */
    r.calls.clear();
    traceJnlsToGeneral(&c, 1, 0);
    EXPECT_EQ(r.calls.size(), 4u);
}

TEST_F(JournalRelay, TheGeneralAloneWritesItsLinesBetween8802And0) {
    ns.taskJnl->attachSink(ns.taskJnl, nullptr, QOV_SINK_KIND_LINES);
    ns.client = reinterpret_cast<QovGridChannel*>(0x1);
    EXPECT_EQ(journalsToClient(&g, 1), QOV_OK);
    EXPECT_EQ(clientInts(), (std::vector<int32_t>{8802, 0}));
    EXPECT_TRUE(r.calls.empty()) << "no go or acknowledgement byte";
    r.client.clear();
    ns.taskJnl->writeLine(ns.taskJnl, QOV_LVL_NOTE, L"abc", 3);
    EXPECT_EQ(journalsToClient(&g, 1), QOV_OK);
    ASSERT_GE(r.client.size(), 12u);
    int32_t n = 0;
    memcpy(&n, r.client.data() + 4, 4);
    EXPECT_EQ(r.client.substr(8, static_cast<size_t>(n)).substr(static_cast<size_t>(n) - 3), "abc");
}

TEST_F(JournalRelay, EveryCaptainIsAskedInRankOrderAndAcknowledgedAfterTheEnd) {
    ns.taskJnl->attachSink(ns.taskJnl, nullptr, QOV_SINK_KIND_LINES);
    ns.client = reinterpret_cast<QovGridChannel*>(0x1);
    /* Captain 0 ships one piece of 4 bytes; 1 and 2 nothing */
    r.words = {8802, 4, 0, 8802, 0, 8802, 0};
    EXPECT_EQ(journalsToClient(&g, 0), QOV_OK);
    std::vector<int32_t> ints = clientInts();
    ASSERT_GE(ints.size(), 2u);
    EXPECT_EQ(ints.front(), 8802);
    EXPECT_EQ(ints.back(), 0);
    int32_t acks = 0;
    for (const Call& x : r.calls) acks += x.op == "send" && x.type == kChar;
    EXPECT_EQ(acks, 6) << "three go bytes and three acknowledgements";
    /* a Captain that answers with another word ends the relay without the end marker */
    r.calls.clear();
    r.client.clear();
    r.words = {8802, 0, 8806};
    EXPECT_EQ(journalsToClient(&g, 0), QOV_S_BADARG);
    ints = clientInts();
    EXPECT_EQ(ints.front(), 8802);
    EXPECT_NE(ints.back(), 0) << "no end marker";
    EXPECT_NE(r.client.find("unexpected message from worker 1"), std::string::npos)
        << "the General's own lines still go out";
    acks = 0;
    for (const Call& x : r.calls) acks += x.op == "send" && x.type == kChar;
    EXPECT_EQ(acks, 2) << "go bytes only";
}

}  // namespace

namespace {

/* ------------------------------------------------------------- File relay */

struct FileRelay : SyncFixture {
    std::string dir;
    void SetUp() override {
        SyncFixture::SetUp();
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
        char tmpl[] = "/tmp/ostrel-relay-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        k.h->qovExtensionRelease(k.h, reinterpret_cast<ExtensionRec*>(ns.ioe));
        for (const char* n : {"/a", "/b", "/c"}) unlink((dir + n).c_str());
        rmdir(dir.c_str());
        SyncFixture::TearDown();
    }
    std::wstring file(const char* name, size_t bytes) {
        const std::string path = dir + name;
        FILE* f = fopen(path.c_str(), "wb");
        for (size_t i = 0; i < bytes; ++i) fputc('x', f);
        fclose(f);
        return std::wstring(path.begin(), path.end());
    }
    /* The client's stream as int32 words, with piece bytes counted apart. */
    std::string stream() const {
        std::string out;
        size_t at = 0;
        int32_t w = 0;
        while (at + 4 <= r.client.size()) {
            memcpy(&w, r.client.data() + at, 4);
            at += 4;
            out += std::to_string(w) + " ";
            if (w > 0 && w <= 1024 && out.size() > 5) at += static_cast<size_t>(w);
        }
        return out;
    }
};

TEST_F(FileRelay, TheGeneralsFileGoesInPiecesOf1024EndedBy0) {
    struct Case {
        size_t bytes;
        const char* stream;
    };
    const Case cases[] = {{0, "8808 0 "}, {1024, "8808 1024 0 "}, {1025, "8808 1024 1 0 "}};
    for (const Case& c : cases) {
        r.client.clear();
        const std::wstring path = file("/a", c.bytes);
        EXPECT_EQ(genSendFileToClient(&g, path.c_str(), 0, 7), QOV_OK) << c.bytes;
        EXPECT_EQ(stream(), c.stream) << c.bytes;
        const std::string words = c.stream;
        EXPECT_EQ(r.client.size(), 4 * static_cast<size_t>(std::count(words.begin(), words.end(), ' ')) + c.bytes)
            << c.bytes;
    }
    /* a file that cannot be opened is an empty one */
    r.client.clear();
    EXPECT_EQ(genSendFileToClient(&g, L"/nonexistent/ostrel", 0, 7), QOV_OK);
    EXPECT_EQ(stream(), "8808 0 ");
}

TEST_F(FileRelay, AOneShotRequestIsServedOnceAndOnlyWhenAsked) {
    const std::wstring path = file("/b", 10);
    r.client.clear();
    EXPECT_EQ(genSendFileToClient(&g, path.c_str(), 0, OSTREL_FILE_USERSTATS), QOV_OK);
    EXPECT_TRUE(r.client.empty()) << "the bit is not set";
    ns.options.modeFlags = OSTREL_MODE_CODEGEN4_FILE;
    EXPECT_EQ(genSendFileToClient(&g, path.c_str(), 0, OSTREL_FILE_USERSTATS), QOV_OK);
    EXPECT_EQ(stream(), "8808 10 0 ");
    EXPECT_EQ(ns.options.modeFlags, 0u) << "the request is cleared";
    r.client.clear();
    EXPECT_EQ(genSendFileToClient(&g, path.c_str(), 0, OSTREL_FILE_USERSTATS), QOV_OK);
    EXPECT_TRUE(r.client.empty());
}

TEST_F(FileRelay, TheBaseCaptainsFileIsPassedOnAndAnOversizedPieceIsRefused) {
    ns.ownRank = 3;
    /* without run flags 0x2 nothing is asked */
    EXPECT_EQ(genPassFileFromCapToClient(&g), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
    ns.options.runFlags = OSTREL_RUN_CODEGEN_FILE;
    r.words = {8808, 3, 0};
    EXPECT_EQ(genPassFileFromCapToClient(&g), QOV_OK);
    EXPECT_EQ(r.client.size(), 4u + 4 + 3 + 4);
    r.client.clear();
    r.words = {8912};
    EXPECT_EQ(genPassFileFromCapToClient(&g), QOV_OK);
    EXPECT_EQ(clientInts(), (std::vector<int32_t>{8912}));
    r.client.clear();
    r.calls.clear();
    r.words = {8808, 2000, 0};
    EXPECT_EQ(genPassFileFromCapToClient(&g), QOV_S_BADARG);
    EXPECT_EQ(clientInts(), (std::vector<int32_t>{8808, -1}));
    bool drained = false;
    for (const Call& x : r.calls) drained = drained || (x.op == "recv" && x.count == 2000);
    EXPECT_TRUE(drained) << "the oversized piece is still taken";
}

TEST_F(FileRelay, TheBaseCaptainAnswers8912WhenItHasNoFile) {
    CaptainNode c{};
    c.node = &ns;
    ns.options.runFlags = OSTREL_RUN_CODEGEN_FILE;
    ns.ownRank = 1;
    ns.baseCaptain = 0;
    EXPECT_EQ(capSendFileToGen(&c, nullptr, 1), QOV_OK);
    EXPECT_TRUE(r.calls.empty()) << "only the base Captain sends";
    ns.ownRank = 0;
    EXPECT_EQ(capSendFileToGen(&c, nullptr, 1), QOV_OK);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1].value, 8912);
    r.calls.clear();
    const std::wstring path = file("/c", 5);
    EXPECT_EQ(capSendFileToGen(&c, path.c_str(), 1), QOV_OK);
    std::vector<int32_t> words;
    for (const Call& x : r.calls)
        if (x.op == "send" && x.type == kInt32) words.push_back(x.value);
    EXPECT_EQ(words, (std::vector<int32_t>{8808, 5, 0}));
}

}  // namespace

namespace {

/* ------------------------------------------------------------- Work files */

std::wstring nameOf(const char* prefix, bool general, int32_t node, int64_t clock, int64_t pid, int32_t kind) {
    QOVChar out[OSTREL_WORK_NAME_MAX + 1];
    const int64_t n = workFileName(prefix, static_cast<int32_t>(strlen(prefix)), general, node, clock, pid, kind, out);
    return n < 0 ? std::wstring(L"(none)") : std::wstring(out, static_cast<size_t>(n));
}

TEST(WorkFiles, NamesDifferByNodeAndRunAndKeepTheStemOfTheirKind) {
    struct Case {
        bool general;
        int32_t node;
        int64_t clock;
        int64_t pid;
        int32_t kind;
        const wchar_t* name;
    };
    const Case cases[] = {
        {false, 2, 5000, 7, 5, L"/w/x_C000002_0000000002_pos"},
        {false, 3, 5000, 7, 5, L"/w/x_C000003_0000000002_pos"},
        {false, 2, 9000, 7, 5, L"/w/x_C000002_0000000014_pos"},
        {true, 4, 0, 1, 2, L"/w/x_G000004_0000000000_mstore"},
        {true, 4, 0, 1, 0, L"/w/x_G000004_0000000000_<none>"},
        {false, 0, 0, 12, 8, L"/w/x_C000000_0000000012_params"},
    };
    for (const Case& c : cases) EXPECT_EQ(nameOf("/w/x", c.general, c.node, c.clock, c.pid, c.kind), c.name);
    EXPECT_EQ(nameOf("/w/x", false, 0, 0, 1, 9), L"(none)");
    const std::string longPrefix(OSTREL_WORK_NAME_MAX, 'p');
    EXPECT_EQ(nameOf(longPrefix.c_str(), false, 0, 0, 1, 0), L"(none)");
}

TEST(WorkFiles, AWorkFileIsCreatedNewWithOwnerOnlyModeAndNeverThroughALink) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    QovIoeExt* ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ioe, nullptr);
    char tmpl[] = "/tmp/ostrel-work-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string prefix = dir + "/run";
    QovIoeFile* f = openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), k.h->defaultJournal, 7,
                                   true, 1);
    ASSERT_NE(f, nullptr);
    const std::wstring wide(f->name, static_cast<size_t>(f->nameLength));
    const std::string path(wide.begin(), wide.end());
    f->close(f);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    /* the same name again (same node, same second): refused, the file left as it is */
    QovIoeFile* again = openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), k.h->defaultJournal,
                                       7, true, 1);
    if (again != nullptr) {
        /* the clock moved on to the next second: another name */
        EXPECT_NE(std::wstring(again->name, static_cast<size_t>(again->nameLength)), wide);
        const std::wstring w2(again->name, static_cast<size_t>(again->nameLength));
        again->close(again);
        unlink(std::string(w2.begin(), w2.end()).c_str());
    }
    unlink(path.c_str());
    /* a link planted under the name is not followed */
    const std::string target = dir + "/target";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    GridFunctionSlots t{};
    t.clockMs = [] { return static_cast<int64_t>(0); };
    gridstuff = &t;
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    const int64_t n = workFileName(prefix.c_str(), static_cast<int32_t>(prefix.size()), true, 1, 0, getpid(), 7, name);
    unlink(path.c_str());
    const std::string planted(name, name + n);
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    EXPECT_EQ(openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), k.h->defaultJournal, 7, true, 1),
              nullptr);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing was created through the link";
    gridstuff = nullptr;
    unlink(planted.c_str());
    rmdir(dir.c_str());
    k.h->qovExtensionRelease(k.h, reinterpret_cast<ExtensionRec*>(ioe));
}

TEST(WorkFiles, AFailedOpenIsProbedDirectoryFirstThenThePathItself) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    GridFunctionSlots t{};
    t.clockMs = [] { return static_cast<int64_t>(7000); };
    t.hostName = [](char* out, int32_t cap) -> QovStatus {
        snprintf(out, static_cast<size_t>(cap), "node3");
        return QOV_OK;
    };
    gridstuff = &t;
    char tmpl[] = "/tmp/ostrel-probe-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string file = dir + "/present";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    NodeState ns{};
    ns.taskJnl = k.h->defaultJournal;
    ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ns.ioe, nullptr);
    QOVLangService* ls = k.h->languageService;
    ns.toWide = ls->toKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    ASSERT_NE(ns.toWide, nullptr);
    struct Case {
        const char* what;
        int32_t runType;
        std::string path;
        int32_t kind;
        bool ok;
        int32_t message;   /* the probe's report, 0 none */
    };
    const Case cases[] = {
        {"a file that is there", OSTREL_TASK_QUERY, file, 0, true, 0},
        {"a missing file in a directory that is there", OSTREL_TASK_QUERY, dir + "/absent", 0, false, 621},
        {"a file in a missing directory", OSTREL_TASK_QUERY, dir + "/gone/absent", 0, false, 623},
        {"a directory a writing run can use", OSTREL_TASK_PRICE, dir, 1, true, 0},
        {"a missing directory", OSTREL_TASK_PRICE, dir + "/gone", 1, false, 623},
        {"no path", OSTREL_TASK_QUERY, "", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ns.options.runType = c.runType;
        QOVJournal* j = k.h->defaultJournal;
        const int64_t before = j->lineCount(j);
        const QovStatus st = CheckIOErr(&ns, c.path.c_str(), static_cast<int32_t>(c.path.size()), c.kind);
        EXPECT_EQ(st == QOV_OK, c.ok) << std::hex << st;
        if (c.message != 0) {
            EXPECT_GT(j->lineCount(j), before);
            EXPECT_EQ(j->lastStatus(j), qovtwvMessageStatus(c.message));
        } else {
            EXPECT_EQ(j->lineCount(j), before) << "nothing reported";
        }
        /* the pricing and data-set code's entry, with no node record, examines the path alike */
        const std::wstring wide(c.path.begin(), c.path.end());
        const uint8_t readOnly = c.runType == OSTREL_TASK_QUERY ? 1 : 0;
        const int64_t mid = j->lineCount(j);
        const QovStatus st2 = QovTwvCheckIOErrQOV(ns.ioe, j, wide.c_str(), static_cast<int32_t>(wide.size()), c.kind,
                                                  readOnly != 0 ? &readOnly : nullptr);
        EXPECT_EQ(st2, st) << std::hex << st2;
        if (c.message != 0) EXPECT_EQ(j->lastStatus(j), qovtwvMessageStatus(c.message));
        else EXPECT_EQ(j->lineCount(j), mid);
    }
    EXPECT_EQ(QovTwvCheckIOErrQOV(nullptr, k.h->defaultJournal, L"/x", 2, 0, nullptr), QOV_S_BADARG) << "no file service";
    /* the writing run's probe file went again; the file that was there stays */
    std::vector<std::string> left;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') left.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(left, std::vector<std::string>{"present"});
    /* a narrow path needs the node's transcoder */
    ns.toWide->destroy(ns.toWide);
    ns.toWide = nullptr;
    EXPECT_EQ(CheckIOErr(&ns, file.c_str(), static_cast<int32_t>(file.size()), 0), QOV_S_BADARG);
    unlink(file.c_str());
    rmdir(dir.c_str());
    k.h->qovExtensionRelease(k.h, reinterpret_cast<ExtensionRec*>(ns.ioe));
    gridstuff = nullptr;
}

TEST(WorkFiles, FileSystemFiguresInMegabytes) {
    const struct {
        uint64_t bs, blocks, free;
        uint64_t cap, avail, used;
        int32_t pct;
    } cases[] = {
        {4096, 262144, 131072, 1024, 512, 512, 50},
        {4096, 0, 0, 0, 0, 0, 100},
        {4096, 262144, 262144, 1024, 1024, 1024, 100},
        {1024, 1048576, 104858, 1024, 102, 921, 89},
    };
    for (const auto& c : cases) {
        const FileSystemUse u = fileSystemUse(c.bs, c.blocks, c.free);
        EXPECT_EQ(u.capacityMb, c.cap);
        EXPECT_EQ(u.availableMb, c.avail);
        EXPECT_EQ(u.usedMb, c.used);
        EXPECT_EQ(u.utilPct, c.pct);
    }
}

}  // namespace

namespace {

/* ------------------------------------------------------------- Steps */

struct Steps : SyncFixture {
    uint32_t imap[2] = {0x03000000, 0};
    uint32_t dmap[2] = {0x05000000, 0};
    CaptainNode c{};
    void SetUp() override {
        SyncFixture::SetUp();
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        ns.ownRank = 3;
        g.intMap = imap;
        g.doubleMap = dmap;
        c.node = &ns;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
    }
    void TearDown() override {
        ns.base.pool->destroy(ns.base.pool);
        SyncFixture::TearDown();
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> v;
        for (const Call& x : r.calls) v.push_back(x.op + ":" + std::to_string(x.count));
        return v;
    }
};

TEST_F(Steps, StepsAbove42AndTheEndOfACleanRunExchangeWhatTheTableSays) {
    EXPECT_EQ(GeneralTask(&g, 43), 0xFFFFFFFFu);
    EXPECT_EQ(CaptainTask(&c, 43), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(CaptainTask(&c, 15), QOV_OK);
    EXPECT_TRUE(r.calls.empty()) << "the Captain main joins the barrier itself";
    r.t.barrier = [](QovGridHandle) -> QovStatus { return QOV_OK; };
    EXPECT_EQ(GeneralTask(&g, 15), QOV_OK);
    EXPECT_EQ(clientInts(), (std::vector<int32_t>{0}));
}

TEST_F(Steps, CountsOfZeroExchangeOnlyTheCountAndNegativeOnesFailOnEveryNode) {
    struct Case {
        uint32_t step;
        int32_t count;
        QovStatus general;
        std::vector<std::string> generalOps;
    };
    const Case cases[] = {
        {42, 0, QOV_OK, {"read:4", "bcast:1"}},
        {38, 0, QOV_OK, {"read:4", "bcast:1"}},
        {38, 2, QOV_OK, {"read:4", "bcast:1", "read:8", "bcast:2"}},
        {25, 0, QOV_OK, {"read:4", "bcast:1"}},
        {25, -1, QOV_S_BADARG, {"read:4", "bcast:1"}},
        {17, 0, QOV_OK, {"read:4", "bcast:1"}},
        {1, 0, QOV_OK, {"read:4", "bcast:1"}},
        {1, -3, QOV_S_BADARG, {"read:4", "bcast:1"}},
    };
    for (const Case& x : cases) {
        r.calls.clear();
        r.readInts = {x.count};
        EXPECT_EQ(GeneralTask(&g, x.step), x.general) << "step " << x.step << " count " << x.count;
        EXPECT_EQ(ops(), x.generalOps) << "step " << x.step << " count " << x.count;
        /* the Captain takes the same count and fails with the General */
        r.calls.clear();
        r.captainSide = true;
        r.words = {x.count};
        const QovStatus cst = CaptainTask(&c, x.step);
        r.captainSide = false;
        EXPECT_EQ(cst == QOV_OK, x.general == QOV_OK) << "Captain, step " << x.step << " count " << x.count;
    }
    EXPECT_EQ(ns.horizons, 1) << "no horizons: one";
}

/*
** Step 6: a PORTQUERY run hears the position descriptions (both lists, the
** second one empty here) on every node and has no mitigation or
** counterparty descriptions; a QUERY takes the mitigation descriptions
** its cube stored; another run with a mitigation count is refused by name
** on both roles before anything moves.
*/
TEST_F(Steps, APortQueryRunTakesThePositionDescriptionsAndAQueryTheStoredMitigationDescriptions) {
    ns.options.runType = OSTREL_TASK_PORTQUERY;
    ns.options.mitCount = 3;
    r.readInts = {2, 0};
    ASSERT_EQ(GeneralTask(&g, 6), QOV_OK);
    EXPECT_TRUE(r.readInts.empty()) << "both counts are read";
    EXPECT_EQ(ns.posVarCount, 2);
    EXPECT_NE(ns.posVars, nullptr);
    EXPECT_EQ(ns.quadVarCount, 0);
    r.calls.clear();
    r.captainSide = true;
    ns.posVars = nullptr;
    ns.posVarCount = 0;
    r.words = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(CaptainTask(&c, 6), QOV_OK);
    EXPECT_TRUE(r.words.empty()) << "every record and both counts are taken";
    EXPECT_EQ(ns.posVarCount, 2);
    r.calls.clear();
    r.captainSide = false;
    ns.options.runType = OSTREL_TASK_CLEAN;
    EXPECT_EQ(GeneralTask(&g, 6), QOV_S_UNSUPPORTED);
    EXPECT_EQ(CaptainTask(&c, 6), QOV_S_UNSUPPORTED);
    EXPECT_TRUE(r.calls.empty());
    /* a QUERY takes the mitigation descriptions its cube stored, here none, on both roles */
    ns.options.runType = OSTREL_TASK_QUERY;
    r.readInts = {0};
    EXPECT_EQ(GeneralTask(&g, 6), QOV_OK);
    EXPECT_TRUE(r.readInts.empty()) << "the count of the descriptions is read";
    r.captainSide = true;
    r.words = {0};
    EXPECT_EQ(CaptainTask(&c, 6), QOV_OK);
    EXPECT_TRUE(r.words.empty()) << "the count of the descriptions is taken";
    r.captainSide = false;
}

/*
** A STRESS run's drivers (step 26) and base portfolio perturbations (step
** 29): without any, the count alone goes out (drivers with their end
** broadcast); every driver name goes to the Captains and the General takes
** one count per driver from every active Captain before the end
** broadcast; every perturbation record field is relayed in its order. A
** Captain without a compute object to keep them in still takes every
** record, so no node waits, and then fails the step with status 1.
*/
TEST_F(Steps, DriversAndBasePerturbationsAreRelayedInStepOnEveryNode) {
    struct Case {
        uint32_t step;
        std::deque<int32_t> client;          /* the client's ints */
        std::vector<std::string> generalOps;
        std::deque<int32_t> captainWords;    /* the int32 broadcasts a Captain takes */
        std::vector<std::string> captainOps;
        bool captainFails;
    };
    const std::vector<std::string> record = {"read:4", "bcast:1", "read:4", "bcast:1", "read:8", "bcast:1", "read:8",
                                             "bcast:1", "read:8", "bcast:1", "read:4", "bcast:1", "read:3", "bcast:3",
                                             "read:4", "bcast:1", "read:4", "bcast:1", "read:4", "bcast:1"};
    std::vector<std::string> perturbed = {"read:4", "bcast:1"};
    perturbed.insert(perturbed.end(), record.begin(), record.end());
    std::vector<std::string> taken = {"bcast:1"};
    for (const char* op : {"bcast:1", "bcast:1", "bcast:1", "bcast:1", "bcast:1", "bcast:1", "bcast:3", "bcast:1",
                           "bcast:1", "bcast:1"})
        taken.push_back(op);
    const Case cases[] = {
        {26, {0}, {"read:4", "bcast:1", "bcast:1"}, {0, 0}, {"bcast:1", "bcast:1"}, false},
        {26, {2}, {"read:4", "bcast:1", "read:32", "bcast:32", "read:32", "bcast:32", "recv:1", "recv:1", "recv:1",
                   "recv:1", "recv:1", "recv:1", "bcast:1"}, {2, 0},
         {"bcast:1", "bcast:32", "bcast:32", "bcast:1"}, false},
        {29, {0}, {"read:4", "bcast:1"}, {0}, {"bcast:1"}, false},
        {29, {1, 7, 1, 3, 2, 5, 0}, perturbed, {1, 7, 1, 3, 2, 5, 0}, taken, true},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(testing::Message() << "step " << x.step << ", " << x.client.front());
        r.calls.clear();
        r.readInts = x.client;
        EXPECT_EQ(GeneralTask(&g, x.step), QOV_OK);
        EXPECT_EQ(ops(), x.generalOps);
        r.calls.clear();
        r.captainSide = true;
        r.words = x.captainWords;
        const QovStatus cst = CaptainTask(&c, x.step);
        r.captainSide = false;
        EXPECT_EQ(cst, x.captainFails ? QovStatus{1} : QOV_OK);
        EXPECT_EQ(ops(), x.captainOps);
        EXPECT_TRUE(r.words.empty()) << "every word the General sent is taken";
    }
}

/*
** Step 29 on a Captain with a compute object: the records become the base
** perturbations of its perturbation set; a later step 29 starts the base
** perturbations afresh; a record with an unknown rule type or a variable
** outside the position descriptions fails the step, the records after it
** still taken so the General's broadcasts stay in step; descriptions whose
** offsets are not the record layout the perturbations write are refused.
*/
TEST_F(Steps, ACaptainKeepsTheRelayedBasePerturbationsInItsComputeObject) {
    NameInfo vars[2] = {pricingsetup::var("NOTIONAL", 1, 8, 0), pricingsetup::var("DESK", 0, 8, 8)};
    ns.posVars = vars;
    ns.posVarCount = 2;
    ns.options.threadsPerNode = 1;
    ASSERT_EQ(CaptainComputeCreate(&c), QOV_OK);
    /* count, then per record: variable, kind, value length, change type, rule type, rule length */
    auto record = [](int32_t var, int32_t change, int32_t rule) {
        return std::deque<int32_t>{var, 301, 0, change, rule, 0};
    };
    struct Case {
        const char* what;
        std::vector<std::deque<int32_t>> records;
        QovStatus st;
        int32_t nodes;
    } const cases[] = {
        {"two records", {record(0, 2, 0), record(1, 1, 0)}, QOV_OK, 2},
        {"afresh", {record(0, 3, 0)}, QOV_OK, 1},
        {"rule type 7", {record(0, 2, 7), record(0, 2, 0)}, QovStatus{0xFFFFFFFFu}, 1},
        {"variable 2 of 2", {record(2, 2, 0), record(0, 2, 0)}, QOV_S_BADARG, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.captainSide = true;
        r.words = {static_cast<int32_t>(x.records.size())};
        for (const auto& w : x.records) r.words.insert(r.words.end(), w.begin(), w.end());
        EXPECT_EQ(CaptainTask(&c, 29), x.st);
        r.captainSide = false;
        EXPECT_TRUE(r.words.empty()) << "every record is taken";
        const PortPertSet* set = computeOf(&c)->portfolioPerturbs;
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->base.count, x.nodes);
    }
    vars[1].attr[1] = 12;
    r.captainSide = true;
    r.words = {1, 0, 301, 0, 2, 0, 0};
    EXPECT_EQ(CaptainTask(&c, 29), QOV_S_BADARG);
    r.captainSide = false;
    EXPECT_TRUE(r.words.empty()) << "every record is taken";
    bool said = false;
    for (const qovt::Line& l : lines())
        said = said || std::string(l.text.begin(), l.text.end()).find("do not follow the row layout") != std::string::npos;
    EXPECT_TRUE(said);
    CaptainComputeDestroy(&c);
    ns.posVars = nullptr;
    ns.posVarCount = 0;
}

int32_t withTransformations(void**) { return 1; }

/*
** Step 20 of a STRESS run on a Captain with positions: the base case
** stands as it came when the project has neither lagged market variables
** nor transformation methods; lags to fill or transformations to run are
** refused with the message that names them. A Captain without positions
** and a PRICE run look at neither.
*/
TEST_F(Steps, AStressBaseCaseStandsOrItsLagsAndTransformationsAreRefusedByName) {
    NameInfo vars[2]{};
    vars[0].attr[0] = 8;
    vars[1].attr[0] = 8;
    PricingProgram p{};
    p.marketVars = vars;
    p.marketCount = 2;
    ns.program = &p;
    void* table[RSKU_HASRFTMETHODS + 1] = {};
    struct Case {
        int32_t runType, holds, lags;
        bool rft;
        const wchar_t* refusal;   /* null: the step passes */
    };
    const Case cases[] = {
        {OSTREL_TASK_STRESS, 1, 0, false, nullptr},
        {OSTREL_TASK_STRESS, 1, 2, false, L"base-case lags of a stress run"},
        {OSTREL_TASK_STRESS, 1, 0, true, L"risk-factor transformation program"},
        {OSTREL_TASK_STRESS, 0, 2, true, nullptr},
        {OSTREL_TASK_PRICE, 1, 2, true, nullptr},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(testing::Message() << "run type " << x.runType << ", positions " << x.holds << ", lags " << x.lags
                                        << ", transformations " << x.rft);
        ns.options.runType = x.runType;
        c.holdsPositions = x.holds;
        vars[1].attr[4] = x.lags;
        table[RSKU_HASRFTMETHODS] = x.rft ? reinterpret_cast<void*>(&withTransformations) : nullptr;
        ns.methodInstance = table;
        k.captured.lines.clear();
        r.calls.clear();
        r.captainSide = true;
        const QovStatus st = CaptainTask(&c, 20);
        r.captainSide = false;
        EXPECT_EQ(st == QOV_OK, x.refusal == nullptr);
        k.h->defaultJournal->flush(k.h->defaultJournal);
        bool told = false;
        for (const qovt::Line& l : k.captured.lines) told = told || (x.refusal != nullptr && l.text.find(x.refusal) != std::wstring::npos);
        EXPECT_EQ(told, x.refusal != nullptr);
    }
    ns.program = nullptr;
    ns.methodInstance = nullptr;
}

TEST_F(Steps, MarketStatesAreDealtByGroupAndAnInactiveCaptainGetsNone) {
    int32_t active[4] = {1, 1, 0, 1}, slots[4] = {0, 1, -1, 2};
    ns.captains = 4;
    ns.activeCount = 3;
    ns.stateCount = 10;
    ns.secondTotal = 7;
    g.active = active;
    g.slots = slots;
    ASSERT_EQ(GeneralTask(&g, 2), QOV_OK);
    std::vector<std::vector<int32_t>> dealt(4);
    for (const Call& x : r.calls)
        if (x.op == "send") dealt[static_cast<size_t>(x.peer)].push_back(x.value);
    EXPECT_EQ(dealt[0], (std::vector<int32_t>{4, 3, 1}));
    EXPECT_EQ(dealt[1], (std::vector<int32_t>{3, 2, 5}));
    EXPECT_EQ(dealt[2], (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(dealt[3], (std::vector<int32_t>{3, 2, 8}));
    /* every Captain holding every state */
    r.calls.clear();
    ns.allStates = 1;
    ASSERT_EQ(GeneralTask(&g, 2), QOV_OK);
    std::vector<int32_t> first;
    for (const Call& x : r.calls)
        if (x.op == "send" && x.peer == 3) first.push_back(x.value);
    EXPECT_EQ(first, (std::vector<int32_t>{10, 7, 1}));
    g.active = g.slots = nullptr;
}

TEST(OutVarLists, FlagsDecideTheListsAndTheFirstAnalysisSettingTheColumns) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"p", nullptr);
    /* plain, statistic, statistic with 0x1000, excluded, statistic with 0x4000000 */
    const int32_t flags[5] = {0x1, 0x8000000, 0x8000 | 0x1000, 0x10000000 | 0x8000000, 0x8000000 | 0x4000000};
    NameInfo vars[5] = {};
    for (int32_t i = 0; i < 5; ++i) vars[i].attr[3] = flags[i];
    auto positions = [](const NameInfo* l, int32_t n) {
        std::vector<int32_t> v;
        for (int32_t i = 0; i < n; ++i) v.push_back(l[i].attr[4]);
        return v;
    };
    OutVarLists a{};
    ASSERT_EQ(ProcessOutVars(pool, vars, 5, 0, &a), QOV_OK);
    EXPECT_EQ(positions(a.plainVars, a.plainVarCount), (std::vector<int32_t>{0}));
    EXPECT_EQ(positions(a.statVars, a.statVarCount), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(a.statColCount, 1);
    EXPECT_EQ(positions(a.statCols, a.statVarCount + a.statColCount), (std::vector<int32_t>{1, 4, 2}));
    EXPECT_EQ(a.kindOne, 1);
    OutVarLists b{};
    ASSERT_EQ(ProcessOutVars(pool, vars, 5, 5, &b), QOV_OK);
    EXPECT_EQ(positions(b.statVars, b.statVarCount), (std::vector<int32_t>{1, 2, 4})) << "0x4000000 last";
    EXPECT_EQ(b.statColCount, 0);
    EXPECT_EQ(b.statCols, nullptr);
    OutVarLists c{};
    ASSERT_EQ(ProcessOutVars(pool, vars, 5, 69, &c), QOV_OK);
    EXPECT_EQ(c.statColCount, 1) << "69 is not a first-analysis setting below 69";
    pool->destroy(pool);
}

}  // namespace

namespace {

/* ------------------------------------------------ Node services for pricing */

struct NodeServices : ::testing::Test {
    qovt::Kernel k{[] {
        QovhKernelConfig cfg{};
        cfg.extensionPath = OSTREL_TEST_EXTDIR;
        return cfg;
    }()};
    NodeState ns{};
    void SetUp() override {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
    }
    void TearDown() override {
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = nullptr;
    }
};

TEST_F(NodeServices, ThePositionImageHoldsBlanksMissingValuesAndArrayCounts) {
    NameInfo vars[4] = {};
    vars[0].kind = 0;
    vars[0].attr[0] = 5;    /* character(5) */
    vars[1].kind = 1;
    vars[1].attr[0] = 8;    /* numeric at 8 */
    vars[2].kind = 2;
    vars[2].attr[0] = 8;    /* array of no value: its count 0 */
    vars[3].kind = 2;
    vars[3].attr[0] = 24;   /* array of two values */
    OstrelPosImage img{};
    ASSERT_EQ(SetupPosInitBuffer(&ns, vars, 4, 48, &img), QOV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(img.buffer), 5), "     ");
    uint64_t bits = 0;
    memcpy(&bits, img.buffer + 8, 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull) << "the double after character(5) is at 8";
    double count = -1;
    memcpy(&count, img.buffer + 16, 8);
    EXPECT_EQ(count, 0.0);
    memcpy(&bits, img.buffer + 24, 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    memcpy(&count, img.buffer + 40, 8);
    EXPECT_EQ(count, 2.0);
    EXPECT_EQ(img.charCount, 1);
    EXPECT_EQ(img.arrayCount, 2);
    EXPECT_EQ(img.descriptors[0][0], 5u);
    EXPECT_EQ(img.descriptors[0][2], reinterpret_cast<uintptr_t>(img.buffer));
    /* an array without room for its count, and a variable past the end, are refused */
    vars[2].attr[0] = 4;
    EXPECT_EQ(SetupPosInitBuffer(&ns, vars, 4, 48, &img), QOV_S_BADARG);
    vars[2].attr[0] = 8;
    EXPECT_EQ(SetupPosInitBuffer(&ns, vars, 4, 40, &img), QOV_S_BADARG);
}

TEST_F(NodeServices, StatisticsFollowTheCaptainsRecordAndTheMethodExtensionLoadsOnce) {
    NodeState a{}, b{};
    a.allStates = 1;
    GeneralNode g{};
    g.node = &b;
    CaptainNode c{};
    c.node = &a;
    EXPECT_EQ(CalcStatsOnGen(&g, &c, 0), 0);
    EXPECT_EQ(CalcStatsOnGen(&g, nullptr, 1), 1);
    EXPECT_EQ(CalcStatsOnGen(nullptr, nullptr, 1), 0);
    EXPECT_EQ(CalcStatsOnGen(nullptr, nullptr, 0), 1);
    ASSERT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
    void** first = ns.methodInstance;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
    EXPECT_EQ(ns.methodInstance, first) << "a second call does nothing";
    reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, first);
    k.h->qovExtensionRelease(k.h, ns.methodExtension);
}

/*
** Before a query the General holds the method runtime, the utilities and the
** compiler, a Captain the compiler alone; both get one zero-filled base-cell
** flag per cube, once. A compiler that cannot be loaded is message 3 for
** "QOVCMP" and 0x803FC009.
*/
TEST_F(NodeServices, AQueryFindsItsExtensionsAndOneBaseCellFlagPerCube) {
    QOVJournalParams jp{};
    k.h->qovJnlCreate(k.h, &jp, L"NodeTaskJnl", &ns.taskJnl);
    auto release = [&] {
        if (ns.methodInstance != nullptr)
            reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, ns.methodInstance);
        for (ExtensionRec* x : {ns.methodExtension, ns.compiler, ns.utilExt})
            if (x != nullptr) k.h->qovExtensionRelease(k.h, x);
        ns.methodInstance = nullptr;
        ns.methodExtension = ns.compiler = ns.utilExt = nullptr;
        ns.statsDesc = StatsDescription{};
    };
    for (const uint8_t general : {1, 0}) {
        SCOPED_TRACE(general ? "General" : "Captain");
        ns.isGeneral = general;
        ns.base.cubeCount = 3;
        ASSERT_EQ(InitStatsStructForQuery(&ns), QOV_OK);
        EXPECT_EQ(ns.methodInstance != nullptr, general != 0);
        EXPECT_EQ(ns.utilExt != nullptr, general != 0);
        EXPECT_NE(ns.compiler, nullptr);
        ASSERT_NE(ns.statsDesc.baseCellCubes, nullptr);
        EXPECT_EQ(ns.statsDesc.baseCellCubeCount, 3);
        EXPECT_EQ(std::vector<int32_t>(ns.statsDesc.baseCellCubes, ns.statsDesc.baseCellCubes + 3),
                  (std::vector<int32_t>{0, 0, 0}));
        int32_t* flags = ns.statsDesc.baseCellCubes;
        flags[1] = 1;
        ns.base.cubeCount = 5;
        ASSERT_EQ(InitStatsStructForQuery(&ns), QOV_OK);
        EXPECT_EQ(ns.statsDesc.baseCellCubes, flags) << "the flags are made once per run";
        EXPECT_EQ(ns.statsDesc.baseCellCubeCount, 3);
        release();
    }
    static decltype(QOVHandle::qovExtensionLoad) realLoad = k.h->qovExtensionLoad;
    k.h->qovExtensionLoad = [](QOVHandle* h, const QOVChar* name, int64_t len, QOVJournal* j, void* arg) -> ExtensionRec* {
        if (std::wstring(name, static_cast<size_t>(len)) == L"dorvex") return nullptr;
        return realLoad(h, name, len, j, arg);
    };
    ns.isGeneral = 0;
    EXPECT_EQ(InitStatsStructForQuery(&ns), 0x803FC009u);
    EXPECT_EQ(ns.taskJnl->lastStatus(ns.taskJnl), ostrelMsg(3));
    EXPECT_EQ(ns.statsDesc.baseCellCubes, nullptr) << "nothing is prepared past a failed load";
    k.h->qovExtensionLoad = realLoad;
    release();
    ns.taskJnl->destroy(ns.taskJnl);
    ns.taskJnl = nullptr;
}

/*
** The General's method extension after step 7: its runtime works for the
** node, the images it holds are imported when the static data came with
** them (a damaged static-data image fails with its message): the run's
** project is there to be made current.
*/
TEST_F(NodeServices, TheGeneralsMethodExtensionImportsItsImagesAndTakesTheRunsProject) {
    std::vector<uint8_t> meta = qovt::storeImage(k.h, ostrelt::pricingStore(k.h));
    std::vector<uint8_t> data = qovt::storeImage(k.h, qovt::riskData(131, {}, {}, nullptr));
    std::vector<uint8_t> damaged(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &ns.taskJnl), QOV_OK);
    struct Case {
        const char* what;
        std::vector<uint8_t>* data;
        const char* label;
        QovStatus st;
        const char* project;   /* the current project after the call, null none */
    } const cases[] = {
        {"both images and a label", &data, "PRICING", QOV_OK, "PRICING"},
        {"no static data: nothing imported", nullptr, "PRICING", QOV_OK, nullptr},
        {"damaged static data", &damaged, "PRICING", 0x803FC009u, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ns.metadata = reinterpret_cast<char*>(meta.data());
        ns.metadataLength = static_cast<int32_t>(meta.size());
        ns.staticData = c.data != nullptr ? reinterpret_cast<char*>(c.data->data()) : nullptr;
        ns.staticLength = c.data != nullptr ? static_cast<int32_t>(c.data->size()) : 0;
        snprintf(ns.runLabel, sizeof ns.runLabel, "%s", c.label);
        const int64_t lines = ns.taskJnl->lineCount(ns.taskJnl);
        EXPECT_EQ(GenLoadQovrskUtil(&ns), c.st);
        void** inst = ns.methodInstance;
        ASSERT_NE(inst, nullptr);
        void** runtime = reinterpret_cast<void** (*)(void**)>(inst[RSKU_GETQOVRSKINSTHDL])(inst);
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(runtime[QRI_W_NODE], &ns);
        if (c.st == QOV_OK) {
            Project* p = nullptr;
            reinterpret_cast<int32_t (*)(void**, Project**)>(inst[RSKU_GETPROJECT])(inst, &p);
            EXPECT_EQ(p != nullptr ? std::string(p->name) : std::string("none"), c.project != nullptr ? c.project : "none");
        } else {
            ASSERT_GT(ns.taskJnl->lineCount(ns.taskJnl), lines);
            int32_t level = 0;
            const QOVChar* text = nullptr;
            int64_t len = 0;
            ns.taskJnl->lineAt(ns.taskJnl, lines, &level, &text, &len);
            EXPECT_NE(std::wstring(text, static_cast<size_t>(len)).find(L"The risk static data cannot be loaded from the item store."),
                      std::wstring::npos);
        }
        reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, inst);
        ns.methodInstance = nullptr;
    }
    k.h->qovExtensionRelease(k.h, ns.methodExtension);
    ns.methodExtension = nullptr;
    ns.metadata = ns.staticData = nullptr;
    ns.taskJnl->destroy(ns.taskJnl);
    ns.taskJnl = nullptr;
}

/*
** Step 5 of a STRESS run on a cube whose results keep scenarios: the first
** active Captain sends their count, hears the General's, then each record
** in list order (its steps, its index per cube, its horizon-0 flag, the
** result set's, its own and its version names); the General's method
** runtime makes as many records and fills them as they come. A Captain
** that is not the first active one fills its records alone; every node
** then votes once. An answer unlike the count, a General that made none
** and a negative count fail the vote.
*/
struct StressRecords : Steps {
    CaptainCompute pricer{};
    CubeCtx cube{};
    PricingProgram program{};
    StressScenario up{}, down{};
    CpnScenario scen[2]{};
    ScenarioNode node{};
    ScenarioNode* lists[1] = {&node};
    void SetUp() override {
        Steps::SetUp();
        ns.base.cubeCount = 1;
        ASSERT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        program.runtime = runtime();
        ns.program = &program;
        /* one cube of one kept result "shifted": UP over two steps from horizon 0, DOWN over one */
        up.startsAtZero = 1;
        strcpy(up.version, "V2");
        const char* names[2] = {"UP", "DOWN"};
        for (int32_t i = 0; i < 2; ++i) {
            scen[i].steps = scen[i].declaredSteps = 2 - i;
            scen[i].name = names[i];
            scen[i].nameLength = static_cast<int32_t>(strlen(names[i]));
            scen[i].resultSet = "shifted";
            scen[i].resultSetLength = 7;
            scen[i].runtime = i == 0 ? &up : &down;
        }
        scen[0].next = &scen[1];
        node.scenarios = &scen[0];
        pricer.compute.shape.cubeCount = 1;
        pricer.compute.cubes = &cube;
        pricer.compute.cubeScenarios = lists;
        c.pricer = &pricer;
    }
    void TearDown() override {
        reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, ns.methodInstance);
        k.h->qovExtensionRelease(k.h, ns.methodExtension);
        ns.program = nullptr;
        Steps::TearDown();
    }
    void** runtime() {
        return reinterpret_cast<void** (*)(void**)>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL])(ns.methodInstance);
    }
    /* The int32 sends before the node's vote, and the number of votes. */
    std::pair<std::vector<int32_t>, int32_t> sendsBeforeVote(bool int32Only) const {
        std::vector<int32_t> sent;
        int32_t votes = 0;
        for (const Call& call : r.calls) {
            if (call.op == "allreduce") ++votes;
            if (votes == 0 && call.op == "send" && (!int32Only || call.type == kInt32)) sent.push_back(call.value);
        }
        return {sent, votes};
    }
    /* The records of the runtime's list: steps, index, horizon-0 flag, result set, name, version. */
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (auto* q = static_cast<QueryScenario*>(runtime()[QRI_W_SCENLIST]); q != nullptr; q = q->next)
            out.push_back(std::to_string(q->columns) + " " + std::to_string(q->perSet[0]) + " " + std::to_string(q->horizonZero) +
                          " " + q->resultSet + " " + q->name + " " + q->version);
        return out;
    }
};

TEST_F(StressRecords, TheFirstActiveCaptainSendsEachKeptScenariosRecordAndTheGeneralsRuntimeKeepsThem) {
    const std::vector<std::string> kept = {"2 0 1 shifted UP V2", "1 1 0 shifted DOWN "};
    ns.firstActive = 0;
    struct Case {
        const char* what;
        int32_t rank;                   /* the Captain's */
        int32_t answer;                 /* the General's */
        QovStatus status;
        std::vector<int32_t> sent;      /* the Captain's int32 sends */
    } const cases[] = {
        {"the first active Captain", 0, 2, QOV_OK, {2, 2, 0, 1, 1, 1, 0}},
        {"another Captain", 1, 2, QOV_OK, {}},
        {"an answer unlike the count", 0, 0, OSTREL_S_STOP, {2}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.sentTexts.clear();
        r.words = {x.answer};
        ns.ownRank = x.rank;
        EXPECT_EQ(cpnStressScenarios(&c), x.status);
        const auto [sent, votes] = sendsBeforeVote(true);
        EXPECT_EQ(sent, x.sent);
        EXPECT_EQ(votes, 1);
        if (x.status == QOV_OK && x.rank == 0) {
            EXPECT_EQ(r.sentTexts, (std::vector<std::string>{"shifted", "UP", "V2", "shifted", "DOWN", ""}));
        }
        /* the Captain's runtime keeps its records, filled unless the step failed */
        const std::vector<std::string> have = records();
        ASSERT_GE(have.size(), 2u);
        if (x.status == QOV_OK) {
            EXPECT_EQ(std::vector<std::string>(have.end() - 2, have.end()), kept);
        }
    }
    /* the General: the count, its answer, then the records as the Captain sent them */
    const size_t before = records().size();
    struct Gen {
        const char* what;
        int32_t count;
        QovStatus status;
        int32_t answer;                 /* sent back; -1 none */
        QovStatus before = QOV_OK;      /* the step's status so far */
    } const gens[] = {
        {"two records", 2, QOV_OK, 2},
        {"none", 0, QOV_OK, -1},
        {"a negative count", -1, OSTREL_S_STOP, 0},
        {"a step that failed before, with no runtime taken", 2, OSTREL_S_STOP, 0, QOV_S_NOMEM},
    };
    for (const Gen& x : gens) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.words = {x.count, 2, 0, 1, 1, 1, 0};
        r.texts = {"shifted", "UP", "V2", "shifted", "DOWN", ""};
        EXPECT_EQ(genStressScenarios(&g, x.before), x.status);
        const auto [sent, votes] = sendsBeforeVote(false);
        EXPECT_EQ(sent, x.answer >= 0 ? std::vector<int32_t>{x.answer} : std::vector<int32_t>{});
        EXPECT_EQ(votes, 1);
    }
    const std::vector<std::string> have = records();
    ASSERT_EQ(have.size(), before + 2) << "the General's runtime made two records";
    EXPECT_EQ(std::vector<std::string>(have.end() - 2, have.end()), kept) << "each name ends at its NUL";
}

/*
** A Captain whose kept scenarios' records cannot be had (its runtime's
** allocation fails): as the first active Captain it sends a count of 0;
** either way it sends no record and fails the vote. Every node sees the
** failed vote: the Captains end with the controlled stop after shipping
** their journals, and the General, which heard 0 and so waits for no
** record, sends the client the journals and the failure word.
*/
TEST_F(StressRecords, RecordsThatCannotBeMadeFailTheVoteOnEveryNode) {
    ns.firstActive = 0;
    struct Case {
        const char* what;
        int32_t rank;
        bool noRoom;                    /* the records' allocation fails here */
        int32_t sum;                    /* the vote's sum over the nodes */
        QovStatus status;
        std::vector<int32_t> sent;      /* the int32 sends before the vote */
        int32_t vote;                   /* this node's vote */
    } const cases[] = {
        {"the first active Captain", 0, true, 1, OSTREL_S_STOP, {0}, 1},
        {"another Captain", 1, true, 1, OSTREL_S_STOP, {}, 1},
        {"a sound Captain beside a failed one", 1, false, 1, OSTREL_S_STOP, {}, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.sentTexts.clear();
        r.words.clear();
        r.sums = {x.sum};
        ns.ownRank = x.rank;
        const size_t before = records().size();
        if (x.noRoom) qovh_pool_fail_after(ns.base.pool, 1);
        EXPECT_EQ(cpnStressScenarios(&c), x.status);
        qovh_pool_fail_after(ns.base.pool, 0);
        /* before the vote: the count alone, no record */
        const auto [sent, votes] = sendsBeforeVote(false);
        EXPECT_EQ(sent, x.sent);
        ASSERT_EQ(votes, 1);
        int32_t vote = -1;
        for (const Call& call : r.calls)
            if (call.op == "allreduce") vote = call.value;
        EXPECT_EQ(records().size(), before + (x.noRoom ? 0u : 2u));
        /* the journals follow the failed vote */
        bool after = false, shipped = false;
        for (const Call& call : r.calls) {
            if (call.op == "allreduce") after = true;
            else if (after && call.op == "send") shipped = true;
        }
        EXPECT_TRUE(shipped) << "the Captain's journals go to the General";
        EXPECT_EQ(vote, x.vote);
    }
    /* the General heard 0: no answer, no record; its vote fails with the Captain's, the client gets the word */
    r.calls.clear();
    r.client.clear();
    r.words = {0};
    r.sums = {1};
    EXPECT_EQ(genStressScenarios(&g), OSTREL_S_STOP);
    const auto [sent, votes] = sendsBeforeVote(false);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(votes, 1);
    ASSERT_GE(r.client.size(), 4u);
    int32_t word = 0;
    memcpy(&word, r.client.data() + r.client.size() - 4, 4);
    EXPECT_EQ(word, OSTREL_W_FAILED);
    /* a General whose own vote is sound and the sum is too goes on without a word */
    r.calls.clear();
    r.client.clear();
    r.words = {0};
    r.sums = {0};
    EXPECT_EQ(genStressScenarios(&g), QOV_OK);
    EXPECT_TRUE(r.client.empty());
}

/*
** A cube group of two cubes (a join of two results cubes): the records
** stand for the first cube's kept scenarios, each with its index for both
** cubes, and the second cube's thread prices are merged into the first
** cube's scenarios (the per-cube lists made when they have none), unless
** the first cube keeps base cells.
*/
TEST_F(StressRecords, TheLaterCubeOfAGroupIsMergedIntoItsFirstUnlessItKeepsBaseCells) {
    constexpr int32_t T = 2;
    CubeCtx cubes[2]{};
    CpnScenario later[2]{};
    ScenarioNode laterNode{};
    ScenarioNode* both[2] = {&node, &laterNode};
    ScenPricingCtx own[2][T]{}, theirs[2][T]{};
    double rows[2][T][3]{};
    uint8_t flags[2][T][1]{};
    double* laterRows[2][T][2]{};
    int64_t laterSizes[2][T][2]{};
    uint8_t* laterFlags[2][T][2]{};
    for (int32_t s = 0; s < 2; ++s) {
        later[s] = scen[s];
        later[s].next = s == 0 ? &later[1] : nullptr;
        scen[s].contexts = own[s];
        later[s].contexts = theirs[s];
        for (int32_t i = 0; i < T; ++i) {
            own[s][i] = ScenPricingCtx{};
            rows[s][i][0] = 10 * s + i;
            laterRows[s][i][1] = rows[s][i];
            laterSizes[s][i][1] = 3;
            laterFlags[s][i][1] = flags[s][i];
            theirs[s][i].priceRows = laterRows[s][i];
            theirs[s][i].sizes = laterSizes[s][i];
            theirs[s][i].positionStates = laterFlags[s][i];
        }
    }
    laterNode.scenarios = &later[0];
    ns.base.cubeCount = 2;
    pricer.compute.shape.cubeCount = 2;
    pricer.compute.cubes = cubes;
    pricer.compute.cubeScenarios = both;
    pricer.compute.threadCount = T;
    pricer.compute.pool = ns.base.pool;
    ns.firstActive = 0;
    ns.ownRank = 1;
    for (const bool baseCells : {false, true}) {
        SCOPED_TRACE(baseCells ? "the first cube keeps base cells" : "a cube of positions");
        int32_t valuesR[2] = {baseCells ? 1 : 0, 0};
        CaptainCubes k{};
        k.cubes = 2;
        k.valuesR = valuesR;
        c.cubeInfo = &k;
        for (auto& s : own)
            for (ScenPricingCtx& x : s) x = ScenPricingCtx{};
        r.calls.clear();
        const size_t before = records().size();
        EXPECT_EQ(cpnStressScenarios(&c), QOV_OK);
        ASSERT_EQ(records().size(), before + 2) << "one record per scenario of the group's first cube";
        int32_t index = 0;
        auto* q = static_cast<QueryScenario*>(runtime()[QRI_W_SCENLIST]);
        for (size_t i = 0; i < before && q != nullptr; ++i) q = q->next;
        for (; q != nullptr; q = q->next, ++index) EXPECT_EQ(std::vector<int32_t>(q->perSet, q->perSet + 2), std::vector<int32_t>(2, index));
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t i = 0; i < T; ++i) {
                SCOPED_TRACE(testing::Message() << "scenario " << s << ", thread " << i);
                const ScenPricingCtx& x = own[s][i];
                if (baseCells) {
                    EXPECT_EQ(x.priceRows, nullptr);
                    continue;
                }
                ASSERT_NE(x.priceRows, nullptr);
                ASSERT_NE(x.sizes, nullptr);
                ASSERT_NE(x.positionStates, nullptr);
                EXPECT_EQ(x.priceRows[0], nullptr) << "zero-filled";
                EXPECT_EQ(x.priceRows[1], rows[s][i]);
                EXPECT_EQ(x.sizes[1], 3);
                EXPECT_EQ(x.positionStates[1], flags[s][i]);
            }
    }
    c.cubeInfo = nullptr;
    pricer.compute.pool = nullptr;
}

/*
** The records' vote on a grid of threads (two Captains and the General):
** when the first active Captain cannot make its records it sends a count
** of 0, the General waits for no record, the other Captain fills its own,
** and every node ends the step with the controlled stop after the vote,
** none waiting for a transfer that never comes. With room, every node
** goes on.
*/
TEST(StressRecordsGrid, ACaptainWithoutRoomForTheRecordsStopsEveryNodeInStep) {
    struct Node {
        NodeState ns{};
        GeneralNode g{};
        CaptainNode c{};
        CaptainCompute pricer{};
        CubeCtx cube{};
        PricingProgram program{};
        StressScenario rt{};
        CpnScenario s{};
        ScenarioNode node{};
        ScenarioNode* lists[1] = {&node};
    };
    for (const bool noRoom : {true, false}) {
        SCOPED_TRACE(noRoom ? "the first active Captain has no room" : "every node has room");
        qovt::Kernel k;
        QOVHandle* previous = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        cqtest::Grid grid;
        cqtest::install(grid, 2);
        std::vector<std::unique_ptr<Node>> nodes;
        for (int32_t r = 0; r <= 2; ++r) {
            auto n = std::make_unique<Node>();
            NodeState& ns = n->ns;
            ns.ownRank = r;
            ns.captains = 2;
            ns.firstActive = 0;
            ns.base.cubeCount = 1;
            ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            QOVPoolParams pp{};
            ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"NodePool", nullptr);
            ASSERT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
            n->program.runtime = reinterpret_cast<void** (*)(void**)>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL])(ns.methodInstance);
            ns.program = &n->program;
            n->s.steps = n->s.declaredSteps = 1;
            n->s.name = "UP";
            n->s.nameLength = 2;
            n->s.runtime = &n->rt;
            n->node.scenarios = &n->s;
            n->pricer.compute.shape.cubeCount = 1;
            n->pricer.compute.cubes = &n->cube;
            n->pricer.compute.cubeScenarios = n->lists;
            n->c.node = &ns;
            n->c.pricer = &n->pricer;
            n->g.node = &ns;
            nodes.push_back(std::move(n));
        }
        if (noRoom) qovh_pool_fail_after(nodes[0]->ns.base.pool, 1);
        const std::vector<QovStatus> st = cqtest::run(
            grid, [&](int32_t r) { return cpnStressScenarios(&nodes[static_cast<size_t>(r)]->c); },
            [&] { return genStressScenarios(&nodes[2]->g); });
        for (const QovStatus s : st) EXPECT_EQ(s, noRoom ? OSTREL_S_STOP : QOV_OK) << std::hex << s;
        for (auto& n : nodes) {
            NodeState& ns = n->ns;
            reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, ns.methodInstance);
            k.h->qovExtensionRelease(k.h, ns.methodExtension);
            ns.program = nullptr;
            ns.base.pool->destroy(ns.base.pool);
        }
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        Exported_QOVHandle = previous;
    }
}

TEST_F(Steps, NormalDrawsGoToEveryCaptainWithItsStateCount) {
    struct Case {
        const char* what;
        int32_t scheme;
        int32_t factor;
        int32_t lastHorizon;
        int64_t perState;
    };
    const Case cases[] = {
        {"pairs, even", 0, 3, 2, 6},
        {"pairs, odd: one spare draw", 0, 3, 1, 3},
        {"the sampler", 5, 2, 2, 4},
    };
    int32_t dealt[3] = {2, 0, 1};
    ns.captains = 3;
    g.dealtStates = dealt;
    CubeRecord cube{};
    cube.StateGenMethod = 7;
    ns.cubes = &cube;
    ns.options.seed = 12345;
    r.captureDoubles = true;
    for (const Case& x : cases) {
        r.calls.clear();
        ns.options.drawScheme = x.scheme;
        ns.options.monteVarCount = x.factor;
        g.lastHorizon = x.lastHorizon;
        ASSERT_EQ(GeneralTask(&g, 4), QOV_OK) << x.what;
        std::vector<std::string> seq;
        for (const Call& c : r.calls) seq.push_back(std::to_string(c.peer) + ":" + std::to_string(c.count));
        const std::vector<std::string> expected = {"0:1", "0:" + std::to_string(2 * x.perState), "1:1", "2:1",
                                                   "2:" + std::to_string(x.perState)};
        EXPECT_EQ(seq, expected) << x.what;
        /* standard normal variates: finite, not all alike, mean and spread near 0 and 1 */
        double sum = 0, sq = 0;
        for (double d : r.sentDoubles) {
            EXPECT_TRUE(std::isfinite(d)) << x.what;
            sum += d;
            sq += d * d;
        }
        ASSERT_EQ(r.sentDoubles.size(), static_cast<size_t>(3 * x.perState)) << x.what;
        EXPECT_GT(sq, 0.0) << x.what;
        EXPECT_LT(std::fabs(sum / static_cast<double>(r.sentDoubles.size())), 2.0) << x.what;
        r.sentDoubles.clear();
    }
    ns.cubes = nullptr;
    g.dealtStates = nullptr;
}

TEST_F(Steps, CaptainsLearnWhetherTheGeneralGoesOn) {
    r.captainSide = true;
    const struct { int32_t word; QovStatus st; } cases[] = {{8806, QOV_OK}, {8810, QOV_S_NOMEM}, {8807, QOV_S_BADARG}, {0, QOV_S_BADARG}};
    for (const auto& x : cases) {
        r.words = {x.word};
        EXPECT_EQ(capIsGenContinuing(), x.st) << x.word;
    }
}

TEST_F(Steps, NameInfoRecordsTravelFieldByFieldWithTheirTexts) {
    char text[] = "abc";
    NameInfo rec{};
    memcpy(rec.name, "INSTID", 6);
    rec.kind = 2;
    rec.attr[0] = 8;
    rec.textLength = 3;
    rec.text = text;
    EXPECT_EQ(ostrel_gridWriteNameInfo(&g, &rec, 1), QOV_OK);
    EXPECT_EQ(r.client.size(), 32u + 1 + 20 + 4 + 3);
    EXPECT_EQ(r.client.substr(r.client.size() - 3), "abc");
    EXPECT_EQ(ostrel_sendNameInfo(&rec, 1, 0, 0, kWorld), QOV_OK);
    EXPECT_EQ(ops(), (std::vector<std::string>{"send:32", "send:1", "send:1", "send:1", "send:1", "send:1", "send:1",
                                               "send:1", "send:3"}));
    r.calls.clear();
    NameInfo got{};
    r.words = {8, 0, 0, 0, 0, 5};   /* the six int32: a text of 5 follows */
    EXPECT_EQ(ostrel_recvNameInfo(ns.base.pool, &got, 1, 3, 0, kWorld, nullptr), QOV_OK);
    EXPECT_EQ(got.textLength, 5);
    ASSERT_NE(got.text, nullptr);
    EXPECT_EQ(got.text[5], 0) << "the text arrives NUL-terminated";
    EXPECT_EQ(got.terminator, 0);
    EXPECT_EQ(ops().back(), "recv:5");
}

TEST(NodeCleanUp, ANullAddressOrAClearedRecordIsLeftAlone) {
    CleanupGeneral(nullptr);
    CleanupCaptain(nullptr);
    GeneralNode* g = nullptr;
    CaptainNode* c = nullptr;
    CleanupGeneral(&g);
    CleanupCaptain(&c);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(c, nullptr);
    /* a node set up and cleaned once is cleaned no more */
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
    g = static_cast<GeneralNode*>(pool->alloc(pool, sizeof(GeneralNode), QOV_ALLOC_ZERO));
    g->node = static_cast<NodeState*>(pool->alloc(pool, sizeof(NodeState), QOV_ALLOC_ZERO));
    g->node->base.pool = pool;
    QOVJournalParams jp{};
    jp.pool = pool;
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &g->node->taskJnl), QOV_OK);
    CleanupGeneral(&g);
    EXPECT_EQ(g, nullptr) << "the caller's pointer is cleared";
    CleanupGeneral(&g);
}

}  // namespace

namespace {

/*
** After the import of step 7 the Captain's method extension prices as of
** the client's dates, in the run's project with its numeraire: a label
** that names no project leaves the current one, and a missing evaluation
** date leaves none.
*/
TEST(EnvironmentStep, TheRunsProjectNumeraireAndDatesGoToTheMethodExtension) {
    pricingsetup::Captain cap(1);
    ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
    const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, ostrelt::pricingStore(cap.k.h));
    ASSERT_EQ(rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                            static_cast<int32_t>(image.size()), 0),
              QOV_OK);
    void** inst = cap.ns.methodInstance;
    auto project = reinterpret_cast<int32_t (*)(void**, Project**)>(inst[RSKU_GETPROJECT]);
    auto runDate = reinterpret_cast<double (*)(void**, int32_t)>(inst[RSKU_GETRUNDATE]);
    auto evalDate = reinterpret_cast<double (*)(void**)>(inst[RSKU_GETEVALDATE]);
    struct Case {
        const char* label;
        double base, eval;
        const char* numeraire;
        bool inProject;     /* a current project after the step */
    };
    const double none = std::nan("");
    const Case cases[] = {
        {"PRICING", 21915, 21920, "EUR", true},
        {"PRICING", 22000, none, "USD", true},
        {"NOSUCH", 21915, none, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto set = reinterpret_cast<int32_t (*)(void**, Project*)>(inst[RSKU_SETPROJECT]);
        set(inst, nullptr);
        auto setEval = reinterpret_cast<void (*)(void**, double)>(inst[RSKU_SETEVALDATE]);
        setEval(inst, none);
        snprintf(cap.c.runLabel, sizeof cap.c.runLabel, "%s", c.label);
        memset(cap.c.numeraire, 0, 3);
        memcpy(cap.c.numeraire, c.numeraire, strlen(c.numeraire));
        cap.ns.options.baseDate = c.base;
        cap.ns.options.evalDate = c.eval;
        CaptainRunEnvironment(&cap.c);
        EXPECT_EQ(runDate(inst, 1), c.base);
        if (std::isnan(c.eval)) EXPECT_TRUE(std::isnan(evalDate(inst)) || evalDate(inst) == 0) << evalDate(inst);
        else EXPECT_EQ(evalDate(inst), c.eval);
        Project* p = nullptr;
        project(inst, &p);
        ASSERT_EQ(p != nullptr, c.inProject);
        if (p != nullptr) {
            EXPECT_STREQ(p->name, "PRICING");
            EXPECT_EQ(std::string(p->numeraire, 3), std::string(c.numeraire, 3));
        }
    }
}

}  // namespace

namespace {

/* The General as a Captain's step 7 meets it: its broadcasts in order; sends and the relay's receptions accepted. */
std::deque<std::string>* gBroadcasts = nullptr;
QovStatus imgBcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) {
    if (gBroadcasts->empty()) return QOVG_S_MISMATCH;
    const std::string b = gBroadcasts->front();
    gBroadcasts->pop_front();
    if (static_cast<int64_t>(b.size()) != (type == kInt32 ? 4 * int64_t{n} : n)) return QOVG_S_MISMATCH;
    memcpy(buf, b.data(), b.size());
    return QOV_OK;
}
QovStatus imgSend(const void*, int32_t, QovGridHandle, int32_t, int32_t, QovGridHandle) { return QOV_OK; }
QovStatus imgRecv(void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    memset(buf, 0, static_cast<size_t>(type == kInt32 ? 4 * int64_t{n} : n));
    return QOV_OK;
}

/*
** Step 7 on a Captain: the environment is imported and kept for what
** reads it later. A pricing run keeps it; a QUERY run keeps it only for
** post-pricing variables, user statistics, or computed roll-up units
** priced by position, and otherwise releases it from the method
** extension and the node.
*/
TEST(EnvironmentStep, AQueryRunReleasesTheEnvironmentImageUnlessSomethingReadsItLater) {
    struct Case {
        const char* what;
        int32_t runType, queryStage, userStatistics, cruCount;
        uint8_t allStates;
        bool kept;
    } const cases[] = {
        {"PRICE", OSTREL_TASK_PRICE, 0, 0, 0, 0, true},
        {"STRESS", OSTREL_TASK_STRESS, 0, 0, 0, 0, true},
        {"QUERY", OSTREL_TASK_QUERY, 0, 0, 0, 0, false},
        {"QUERY, post-pricing variables", OSTREL_TASK_QUERY, 1, 0, 0, 0, true},
        {"QUERY, user statistics", OSTREL_TASK_QUERY, 0, 1, 0, 0, true},
        {"QUERY, roll-up units by position", OSTREL_TASK_QUERY, 0, 0, 2, 1, true},
        {"QUERY, roll-up units by state", OSTREL_TASK_QUERY, 0, 0, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pricingsetup::Captain cap(1);
        GridFunctionSlots t{};
        fillSlots(t, 1, imgSend, imgRecv, imgBcast, nullptr, nullptr, nullptr);
        gridstuff = &t;
        std::deque<std::string> b;
        gBroadcasts = &b;
        const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, ostrelt::pricingStore(cap.k.h));
        const int32_t L1 = static_cast<int32_t>(image.size()), L2 = 0, verdict = OSTREL_W_OK;
        b.emplace_back(reinterpret_cast<const char*>(&L1), 4);
        b.emplace_back(reinterpret_cast<const char*>(image.data()), image.size());
        b.emplace_back(reinterpret_cast<const char*>(&L2), 4);
        b.emplace_back(reinterpret_cast<const char*>(&verdict), 4);
        cap.ns.generalRank = 1;
        cap.ns.captains = 1;
        cap.ns.options.runType = c.runType;
        cap.ns.queryStage = c.queryStage;
        cap.c.userStatistics = c.userStatistics;
        cap.ns.cruCount = c.cruCount;
        cap.ns.allStates = c.allStates;
        ASSERT_EQ(CaptainTask(&cap.c, 7), QOV_OK) << cap.taskLines();
        EXPECT_TRUE(b.empty());
        ASSERT_NE(cap.ns.methodInstance, nullptr);
        EXPECT_EQ(cap.ns.metadata != nullptr, c.kept);
        EXPECT_EQ(cap.ns.methodInstance[SEFRANE_W_IMAGE] != nullptr, c.kept);
        EXPECT_EQ(cap.ns.metadataLength, c.kept ? L1 : 0);
        /* the imported environment outlives its image */
        void** inst = cap.ns.methodInstance;
        reinterpret_cast<int32_t (*)(void**, const char*)>(inst[RSKU_SETPROJECTBYNAME])(inst, "PRICING");
        Project* p = nullptr;
        reinterpret_cast<int32_t (*)(void**, Project**)>(inst[RSKU_GETPROJECT])(inst, &p);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, "PRICING");
        gridstuff = nullptr;
        gBroadcasts = nullptr;
    }
}

}  // namespace

namespace {

/* The project's initialisation as a scripted pass: thread 1 fails with abort code 7 when asked to. */
std::atomic<int32_t> gInitRuns{0};
bool gInitFails = false;
QovStatus scriptedInit(ThreadCtx* t) {
    ++gInitRuns;
    if (gInitFails && t->threadIndex == 1) {
        t->projectAbortCode = 7;
        return QOV_S_FAILED;
    }
    return QOV_OK;
}

/*
** Before a query the project's initialisation runs once on every pricing
** thread of a Captain that takes part and holds positions; its failure
** names the abort code and the task's status and fails with 0x803FC009
** for the caller's vote.
*/
TEST(ProjectInit, RunsOnEveryThreadOfAnActiveCaptainWithPositionsAndAFailureIsJournaled) {
    struct Case {
        const char* what;
        int32_t active, positions;
        bool fails;
        QovStatus st;
        int32_t runs;
    } const cases[] = {
        {"active, positions", 1, 5, false, QOV_OK, 3},
        {"no positions", 1, 0, false, QOV_OK, 0},
        {"takes no part", 0, 5, false, QOV_OK, 0},
        {"a thread fails", 1, 5, true, 0x803FC009u, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pricingsetup::Captain cap(3);
        ASSERT_EQ(CaptainComputeCreate(&cap.c), QOV_OK);
        computeOf(&cap.c)->taskBodies[TASK_PROJECT_INIT] = scriptedInit;
        CaptainCubes cubes{};
        NodeCube cube{};
        CubeQueryData data{};
        cubes.cubes = 1;
        cubes.cube = &cube;
        cubes.data = &data;
        data.positionCount = c.positions;
        cap.c.cubeInfo = &cubes;
        cap.c.isActive = c.active;
        gInitRuns = 0;
        gInitFails = c.fails;
        EXPECT_EQ(RunProjectInit(&cap.c), c.st);
        EXPECT_EQ(gInitRuns.load(), c.runs);
        const std::string lines = cap.taskLines();
        EXPECT_EQ(lines.find("_PROJECT_ABORT_ to 7") != std::string::npos, c.fails) << lines;
        EXPECT_EQ(lines.find("failed with return code") != std::string::npos, c.fails) << lines;
        cap.c.cubeInfo = nullptr;
    }
}

}  // namespace
