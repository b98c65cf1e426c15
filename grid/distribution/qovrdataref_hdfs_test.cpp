/*
** Reference data read from a stored table on a grid of threads over the
** store's stand-in: each Captain maps the rows that lie on its machine,
** and the pooling gives every Captain all of them in Captain rank order;
** a path the store does not have is named and the run goes on without rows.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/cube/hdfsopen_test.h"
#include "grid/distribution/qovrdataref.h"

namespace {

using namespace hdfstest;

// The scripted client: run() fills in before the node threads start, and at marks how far the
// General has read. No replies are kept, so the tests judge only statuses, journal text and node
// records.
struct Client {
    std::mutex m;
    std::string in;
    size_t at = 0;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
};
// clientRead gets no pointer back to the fixture, so it finds the script here; run() sets it
// before any node thread starts.
Client* gClient = nullptr;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gClient->m);
    // A read past the script's end copies nothing and leaves at unmoved, so a General that asks
    // for more than was scripted gets an error status instead of waiting.
    if (gClient->at + static_cast<size_t>(n) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(n));
    gClient->at += static_cast<size_t>(n);
    return QOV_OK;
}
QovStatus clientWrite(QovGridChannel*, const void*, int64_t) { return QOV_OK; }

struct Node {
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
    ~Node() { QovDSCtrlCleanup(&ns); }
};

struct StoredReference : OpenGrid {
    Client client;
    std::vector<std::unique_ptr<Node>> nodes;
    const uint32_t intMap[2] = {0x03000000u, 0};

    void TearDown() override {
        // The node destructors run QovDSCtrlCleanup on states that point to the inherited pool, so
        // they must run before the base class tears down.
        nodes.clear();
        OpenGrid::TearDown();
    }
    /* A stored table of DATE and RATE columns, one piece of rows from each host. */
    void referenceTable(const std::string& name, const std::vector<std::pair<std::string, std::vector<double>>>& pieces) {
        Bytes d;
        auto i32 = [&d](int32_t v) { d.insert(d.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
        // Text goes in as its length in bytes, then one int32 per character: "DATE" gives 16 and
        // four int32 values, and empty text gives just the 0.
        auto wide = [&](const std::string& t) {
            i32(static_cast<int32_t>(4 * t.size()));
            for (char ch : t) i32(static_cast<unsigned char>(ch));
        };
        const std::vector<std::string> columns = {"DATE", "RATE"};
        for (size_t k = 0; k < columns.size(); ++k) {
            wide(columns[k]);
            i32(static_cast<int32_t>(k + 1));
            wide("");
            // 8 * k puts DATE at 0 and RATE at 8, so one row is two doubles, the 16 bytes the test
            // later expects as lineLength.
            for (int32_t v : {1, static_cast<int32_t>(8 * k), 8, 0}) i32(v);
            wide("F");
            for (int32_t v : {8, 0, 12}) i32(v);
        }
        std::vector<std::string> names;
        for (const auto& p : pieces) {
            QovHdfsPieceSpec spec{name.c_str(), kMiB, 1, 16, 62, 2, d.data(), static_cast<int64_t>(d.size()), 0};
            QovHdfsPiece* piece = nullptr;
            ASSERT_EQ(s->ops->pieceOpen(s, &spec, p.first.c_str(), &piece), QOV_OK);
            // The doubles alternate DATE and RATE: six of them are 48 bytes, or three rows.
            ASSERT_EQ(s->ops->pieceAppend(piece, p.second.data(), static_cast<int64_t>(8 * p.second.size())), QOV_OK);
            std::string one;
            int32_t y = 0;
            int64_t z = 0;
            ASSERT_EQ(s->ops->pieceFinish(piece, &one, &y, &z), QOV_OK);
            names.push_back(one);
        }
        ASSERT_EQ(s->ops->join(s, name.c_str(), names), QOV_OK);
    }
    /* Step 36 naming path, then the pooling on the Captains; every status, the General's last. */
    std::vector<QovStatus> run(const std::string& path) {
        client.in.clear();
        // The script follows the General's reads: p = 1, set number 0, then a positive length that
        // marks a stored path and counts its NUL. For "/q/econ" the length is 8; the General keeps
        // 7 characters and broadcasts 8, from which each Captain gets 7 back.
        client.at = 0;
        client.i32(1);
        client.i32(0);
        client.i32(static_cast<int32_t>(path.size()) + 1);
        client.in += path;
        client.in.push_back('\0');
        gClient = &client;
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        nodes.clear();
        // Ranks 0 to captains - 1 are Captains and the last node is the General, which is why its
        // status comes last.
        for (int32_t r = 0; r <= captains; ++r) {
            auto n = std::make_unique<Node>();
            n->ns.base.pool = pool;
            n->ns.ownRank = r;
            n->ns.generalRank = captains;
            n->ns.captains = captains;
            n->ns.activeCount = captains;
            n->ns.isGeneral = r == captains ? 1 : 0;
            // The pooling's sums and row broadcasts run over this communicator, which the General
            // does not join.
            n->ns.workers = cqtest::kWorkers;
            n->ns.taskJnl = r == captains ? k.h->defaultJournal : nullptr;
            n->ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            n->cap.node = &n->ns;
            n->gen.node = &n->ns;
            n->gen.intMap = intMap;
            nodes.push_back(std::move(n));
        }
        return cqtest::run(
            grid,
            [&](int32_t r) {
                NodeState& ns = nodes[static_cast<size_t>(r)]->ns;
                const QovStatus st = CaptainReceiveDataRef(&nodes[static_cast<size_t>(r)]->cap, DATAREF_DS_TYPE, dataRefOf(&ns));
                // A null record makes step 36 return QOV_S_NOMEM, so the pooling is reached only
                // with dataRef set.
                return st != QOV_OK ? st : CaptainShareDataRef(&nodes[static_cast<size_t>(r)]->cap, ns.dataRef);
            },
            [&] {
                NodeState& ns = nodes[static_cast<size_t>(captains)]->ns;
                return GeneralReceiveDataRef(&nodes[static_cast<size_t>(captains)]->gen, DATAREF_DS_TYPE, dataRefOf(&ns));
            });
    }
};

TEST_F(StoredReference, RowsOnTwoMachinesPoolAlikeOnThreeCaptainsInRankOrder) {
    captainsOn(3);
    /* cap2's rows, then cap0's: the pool is in Captain rank order, not in the store's */
    referenceTable("/q/econ", {{"cap2", {30, 0.3, 31, 0.31, 32, 0.32}}, {"cap0", {10, 0.1, 11, 0.11}}});
    const std::vector<QovStatus> st = run("/q/econ");
    for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
    const std::vector<double> want = {10, 0.1, 11, 0.11, 30, 0.3, 31, 0.31, 32, 0.32};
    for (int32_t r = 0; r < captains; ++r) {
        SCOPED_TRACE(r);
        const DataRefRecord* rec = nodes[static_cast<size_t>(r)]->ns.dataRef;
        // Captain 1 has no piece on its machine and contributes a count of 0 to the pooling.
        EXPECT_EQ(rec->ownRows, r == 0 ? 2 : r == 2 ? 3 : 0);
        ASSERT_EQ(rec->totalRows, 5);
        // The row length is the maximum over the Captains, so Captain 1 also ends with 16 despite
        // having no rows.
        ASSERT_EQ(rec->lineLength, 16);
        std::vector<double> got(10);
        // Five rows of 16 bytes are 80 bytes, or ten doubles; the two ASSERTs above stop the test
        // before a shorter pool could be overread.
        memcpy(got.data(), rec->pooled, 80);
        EXPECT_EQ(got, want);
        EXPECT_STREQ(rec->table, "/q/econ");
    }
}

TEST_F(StoredReference, APathTheStoreDoesNotHaveIsNamedAndTheRunGoesOnWithoutRows) {
    captainsOn(2);
    const std::vector<QovStatus> st = run("/q/nosuch");
    // The load's "unable to open" status is turned into QOV_OK once journalled, and the row load
    // is skipped.
    EXPECT_EQ(st[static_cast<size_t>(captains)], QOV_OK);
    EXPECT_NE(journalText().find(L"Unable to open '/q/nosuch' for input."), std::wstring::npos);
    // With all counts 0 the pooled size is 0, so no buffer is allocated and pooled stays null.
    for (int32_t r = 0; r < captains; ++r) EXPECT_EQ(nodes[static_cast<size_t>(r)]->ns.dataRef->totalRows, 0);
}

}  // namespace
