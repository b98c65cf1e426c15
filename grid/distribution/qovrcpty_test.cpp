/*
** Counterparty rows of step 12 on a grid of threads: dealt to the Captain
** of their positions or down the chain of active Captains, each kept
** Captain's rows found by id in its hash; the acknowledgements of the
** chain, the terminators, the refusals every node leaves together, and the
** first of two rows with one id winning.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrpos.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/runharness.h"
#include "qovext.h"
#include "testkit.h"

namespace {

// The client's byte stream, filled by the test and consumed by clientRead. The mutex covers the
// reads only: i32 and row append without it, so the stream has to be complete before run() starts
// the threads.
struct Client {
    std::mutex m;
    std::string in;
    size_t at = 0;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    /* one counterparty row of L bytes: CPTYID (8 characters) and a rating */
    void row(const std::string& id, double rating, int32_t L = 16) {
        // The length goes first and is not counted in itself, so a default row takes 4 + 16 bytes
        // of the stream.
        i32(L);
        std::string r(id);
        // Short ids are padded with blanks to 8 characters and longer ones are cut, which keeps
        // the rating at byte 8.
        r.resize(8, ' ');
        r.append(reinterpret_cast<const char*>(&rating), 8);
        // A length of 24 adds 8 zero bytes after the rating; that is how a test makes a row longer
        // than its type map.
        r.resize(static_cast<size_t>(L), '\0');
        in += r;
    }
};
// clientRead gets no pointer to the fixture, so it reaches the stream through this global, set in
// SetUp and cleared in TearDown.
Client* gClient = nullptr;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gClient->m);
    // A read beyond the end fails at once and leaves the position as it was, so a node that asks
    // for too much gives an error status instead of waiting.
    if (gClient->at + static_cast<size_t>(n) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(n));
    gClient->at += static_cast<size_t>(n);
    return QOV_OK;
}
QovStatus clientWrite(QovGridChannel*, const void*, int64_t) { return QOV_OK; }

// cap and gen point to the ns beside them, so a Node must stay at its address; the fixture
// therefore holds the nodes by unique_ptr.
struct Node {
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
};

struct Counterparties : ::testing::Test {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    Client client;
    std::vector<std::unique_ptr<Node>> nodes;
    // Every node points to this one array, so it must not be resized while nodes exist. A case
    // with fewer active Captains lowers activeCount and leaves the list alone.
    std::vector<int32_t> active{0, 1, 2};
    const uint32_t intMap[2] = {0x03000000u, 0};
    NameInfo vars[2]{};
    static constexpr int32_t kCaptains = 3;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, kCaptains);
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        gClient = &client;
        strncpy(vars[0].name, "CptyId", 32);
        vars[0].attr[0] = 8;
        strncpy(vars[1].name, "RATING", 32);
        vars[1].kind = 1;
        vars[1].attr[0] = 8;
        // RATING starts right after the 8 characters of the id, matching the bytes Client::row
        // writes: id at 0 to 7, rating at 8 to 15.
        vars[1].attr[1] = 8;
        build();
    }
    void build() {
        // The bound is inclusive: ranks 0 to 2 are the Captains and rank 3, equal to kCaptains, is
        // the General. A node's index in the vector is its rank.
        for (int32_t r = 0; r <= kCaptains; ++r) {
            auto n = std::make_unique<Node>();
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            n->ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            n->ns.ownRank = r;
            n->ns.generalRank = kCaptains;
            n->ns.captains = kCaptains;
            n->ns.activeCount = kCaptains;
            n->ns.isGeneral = r == kCaptains ? 1 : 0;
            n->ns.workers = cqtest::kWorkers;
            n->ns.options.threadsPerNode = 2;
            n->ns.slotFirst = n->ns.slotLast = -1;
            // Merely a non-null value: clientRead and clientWrite ignore the channel they are
            // given.
            n->ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            n->cap.node = &n->ns;
            n->cap.isActive = 1;
            n->cap.activeList = active.data();
            n->gen.node = &n->ns;
            n->gen.activeList = active.data();
            n->gen.intMap = intMap;
            nodes.push_back(std::move(n));
        }
    }
    void destroy() {
        for (auto& n : nodes) {
            // A test that does not call start() may leave a node without a store. Where there is
            // one, its hash and container are released while the node's pool still exists.
            if (n->ns.cpty != nullptr) {
                ReleaseCptyHash(&n->cap);
                qovrrcReleaseRowsContainer(&n->ns.cpty->container);
            }
            n->ns.base.pool->destroy(n->ns.base.pool);
        }
        nodes.clear();
    }
    /* New nodes, a new client stream and an empty transcript. */
    void reset() {
        destroy();
        client.in.clear();
        // The read position must go back together with the stream; left at its old value, it would
        // make the next case start reading in the middle of its data or beyond it.
        client.at = 0;
        grid.transcript.clear();
        grid.q.clear();
        grid.rounds.clear();
        build();
    }
    void TearDown() override {
        // The nodes go first, while the test kernel's handle is still the exported one. The
        // globals are then cleared before the members they refer to are destroyed.
        destroy();
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        gClient = nullptr;
        Exported_QOVHandle = previous;
    }
    Node& node(int32_t r) { return *nodes[static_cast<size_t>(r)]; }

    /* Q counterparties, the dealing rule, the variables on every node and the rows' type map. */
    void start(int32_t Q, int32_t byCounterparty) {
        for (auto& n : nodes) {
            n->ns.options.cptyCount = Q;
            ASSERT_EQ(ProcessCptyVars(&n->ns, vars, 2), QOV_OK);
        }
        // Only the General is told the dealing rule. Its store must exist by now, which is why
        // ProcessCptyVars runs first.
        node(kCaptains).ns.cpty->byCounterparty = byCounterparty;
        // These words precede the rows in the stream, so start() comes after reset(), which
        // empties it, and before the first client.row().
        client.i32(2);
        for (uint32_t w : {0x06000008u, 0x05000000u, 0u}) client.i32(static_cast<int32_t>(w));
    }
    std::vector<QovStatus> run() {
        // The statuses come back by rank: 0 to 2 from the Captains, and the General's at index
        // kCaptains.
        return cqtest::run(
            grid, [&](int32_t r) { return ReceiveCptysOnCapt(&node(r).cap); },
            [&] { return GeneralSendReceiveCptys(&node(kCaptains).gen); });
    }
    /* The ids Captain r keeps, in row order, and each found in its hash at its row. */
    std::vector<std::string> kept(int32_t r) {
        const CptyStore* s = node(r).ns.cpty;
        std::vector<std::string> out;
        // A Captain without a row buffer counts as keeping no rows.
        for (int32_t i = 0; s->rows != nullptr && i < s->rowCount; ++i) {
            const char* id = reinterpret_cast<const char*>(s->rows + static_cast<int64_t>(i) * s->rowLength);
            std::string key(id, 8);
            // For an all-blank id find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // whole key is erased and the id becomes an empty string.
            key.erase(key.find_last_not_of(' ') + 1);
            out.push_back(key);
        }
        return out;
    }
    int32_t rowOf(int32_t r, const std::string& id) {
        const CptyHashEntry* e = FindCpty(&node(r).cap, 0, id.data(), static_cast<int32_t>(id.size()));
        return e != nullptr ? e->row : -1;
    }
};

TEST_F(Counterparties, WithoutCounterpartiesNothingMoves) {
    for (auto& n : nodes) n->ns.options.cptyCount = 0;
    // Bait: if any node read from the client, the position would move from 0.
    client.i32(99);
    for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, 0u);
    EXPECT_TRUE(grid.text().empty()) << grid.text();
}

TEST_F(Counterparties, ByCounterpartyEachRowGoesWhereItsPositionsGoAndEveryCaptainGetsItsEnd) {
    start(6, 1);
    const std::vector<std::string> ids = {"C1", "C2", "C3", "C4", "C5", "C6"};
    for (size_t i = 0; i < ids.size(); ++i) client.row(ids[i], static_cast<double>(i));
    client.i32(0);
    for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size());
    /* a position whose counterparty-id key is the same goes to the same Captain */
    NodeState dealer = node(kCaptains).ns;
    dealer.groupNumeric = 0;
    GeneralNode gd{};
    gd.node = &dealer;
    gd.activeList = active.data();
    std::set<std::string> seen;
    for (int32_t r = 0; r < kCaptains; ++r)
        for (const std::string& id : kept(r)) {
            std::string row(id);
            row.resize(16, ' ');
            // Fresh counters for each id, so no look-up depends on the one before. The dealer must
            // name the very Captain that kept the row.
            PosGroupCounters cnt{0, 0, -1};
            EXPECT_EQ(GenGetGroupbyNode(&gd, reinterpret_cast<const uint8_t*>(row.data()), 0, 8, &cnt, nullptr), r) << id;
            EXPECT_GE(rowOf(r, id), 0) << id;
            seen.insert(id);
        }
    EXPECT_EQ(seen.size(), ids.size());
    int32_t holding = 0;
    for (int32_t r = 0; r < kCaptains; ++r) holding += kept(r).empty() ? 0 : 1;
    EXPECT_GT(holding, 1) << "the rows are spread over the Captains";
}

TEST_F(Counterparties, DownTheChainEveryCaptainKeepsEveryRowAckedOneByOne) {
    struct Case {
        const char* what;
        int32_t activeCount;
    } const cases[] = {{"three active Captains", 3}, {"one active Captain", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        for (auto& n : nodes) n->ns.activeCount = c.activeCount;
        // With one active Captain, ranks 1 and 2 are marked inactive and must end up with no rows;
        // with three, this loop does nothing.
        for (int32_t r = c.activeCount; r < kCaptains; ++r) node(r).cap.isActive = 0;
        start(3, 0);
        for (const char* id : {"A", "B", "C"}) client.row(id, 1.0);
        client.i32(0);
        for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
        for (int32_t r = 0; r < c.activeCount; ++r) {
            EXPECT_EQ(kept(r), (std::vector<std::string>{"A", "B", "C"})) << "Captain " << r;
            EXPECT_EQ(rowOf(r, "C"), 2);
            EXPECT_NE(node(r).ns.cpty->container, nullptr);
        }
        for (int32_t r = c.activeCount; r < kCaptains; ++r) EXPECT_TRUE(kept(r).empty());
        /* no acknowledgement is awaited before the first row; the end waits for the last row's */
        const std::string t = grid.text();
        // The General exchanges with rank 0 alone: a length, 16 bytes, then one acknowledgement.
        // The search below needs three such groups in an unbroken run, with the terminator after
        // the last acknowledgement.
        const std::string row = "send 0 i32 16\nsend 0 byte x16\n";
        const std::string ack = "recv 0 char x1\n";
        EXPECT_NE(t.find("bcast i32 0\n" + row + ack + row + ack + row + ack + "send 0 i32 0\n"), std::string::npos) << t;
    }
}

TEST_F(Counterparties, RowsThatDoNotFitAreDroppedTheRowsEndAndThePositionsSyncFails) {
    // After the first refusal later rows are dropped too, even if they fit: lengths 16, 24, 16
    // keep one row, not two. With Q = 2, three good rows keep two. A kept of -1 means the
    // receiving Captain depends on the dealing, so only the total is checked.
    struct Case {
        const char* what;
        int32_t byCounterparty;
        int32_t Q;
        std::vector<int32_t> lengths;   /* of the rows sent */
        int32_t kept;                   /* rows every Captain of the chain keeps */
    } const cases[] = {
        {"a row longer than its type map, down the chain", 0, 3, {16, 24, 16}, 1},
        {"a row beyond the count, down the chain", 0, 2, {16, 16, 16}, 2},
        {"a row longer than its type map, by counterparty", 1, 3, {16, 24, 16}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        start(c.Q, c.byCounterparty);
        for (size_t i = 0; i < c.lengths.size(); ++i) client.row("R" + std::to_string(i), 1.0, c.lengths[i]);
        client.i32(0);
        const std::vector<QovStatus> st = run();
        EXPECT_EQ(st[kCaptains], 0x803FC009u);
        EXPECT_EQ(node(kCaptains).ns.cpty->status, 0x803FC009u) << "kept for the positions' first sync";
        EXPECT_EQ(client.at, client.in.size()) << "the dropped rows are still read";
        int32_t total = 0;
        for (int32_t r = 0; r < kCaptains; ++r) {
            // The refusal shows in the General's status alone; the Captains still end normally.
            EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK);
            if (c.kept >= 0) {
                EXPECT_EQ(static_cast<int32_t>(kept(r).size()), c.kept) << "Captain " << r;
            }
            total += static_cast<int32_t>(kept(r).size());
        }
        if (c.kept < 0) {
            EXPECT_EQ(total, 1) << "only the row before the refusal was dealt";
        }
    }
}

TEST_F(Counterparties, TheFirstOfTwoRowsWithOneIdIsKeptAndBlankIdsShareTheLastRow) {
    start(5, 0);
    client.row("DUP", 1.0);
    client.row("DUP", 2.0);
    client.row("", 3.0);
    client.row("X", 4.0);
    client.row("", 5.0);
    client.i32(0);
    for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < kCaptains; ++r) {
        EXPECT_EQ(rowOf(r, "DUP"), 0);
        EXPECT_EQ(rowOf(r, "   "), 4);
        EXPECT_EQ(rowOf(r, "X"), 3);
        // Duplicates stay in the row buffer and only the hash entry is unique: DUP leads to row 0
        // although row 1 is kept as well, and the blank ids of rows 2 and 4 lead to row 4.
        EXPECT_EQ(node(r).ns.cpty->rowCount, 5);
    }
}

TEST(CounterpartyVariables, TheIdAndTypeFieldsTheRowSizeAndTheMissingRow) {
    qovt::Kernel k{ostrelt::extConfig()};
    NodeState ns{};
    QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
    ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
    NameInfo v[4]{};
    // The first name is in lower case with a trailing blank and must still be recognised as the id
    // variable.
    const char* names[] = {"counterpartyid ", "SCORE", "CptyType", "LIMIT"};
    const uint8_t kinds[] = {0, 1, 0, 1};
    const int32_t widths[] = {5, 8, 3, 8};
    const int32_t offsets[] = {0, 8, 16, 24};
    for (int32_t i = 0; i < 4; ++i) {
        memcpy(v[i].name, names[i], strlen(names[i]));
        v[i].kind = kinds[i];
        v[i].attr[0] = widths[i];
        v[i].attr[1] = offsets[i];
    }
    ASSERT_EQ(ProcessCptyVars(&ns, v, 4), QOV_OK);
    const CptyStore* s = ns.cpty;
    EXPECT_EQ(s->idOffset, 0);
    EXPECT_EQ(s->idWidth, 5);
    EXPECT_EQ(s->typeOffset, 16);
    EXPECT_EQ(s->typeWidth, 3);
    EXPECT_EQ(s->rowSize, 32) << "5 -> 8, +8, +3 -> 24, +8";
    double score = 0, limit = 0;
    // The numeric fields of the missing row, at offsets 8 and 24, hold NaN, while its id field is
    // blank over its width of 5.
    memcpy(&score, s->missingRow + 8, 8);
    memcpy(&limit, s->missingRow + 24, 8);
    EXPECT_TRUE(std::isnan(score) && std::isnan(limit));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->missingRow), 5), "     ");
    ns.base.pool->destroy(ns.base.pool);
}

}  // namespace
