/*
** Reference data on a grid of threads: the client's streamed table dealt
** over three Captains and pooled alike on each in rank order, the refusals
** every node leaves together, and the economic look-up the method runtime
** gets (the column of each market variable, the rows in date order).
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/distribution/qovrdataref.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/runharness.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovext.h"
#include "testkit.h"

namespace {

/* The General's client: the bytes it reads, in order. */
struct Client {
    std::mutex m;
    std::string in;
    size_t at = 0;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void f64(double v) { in.append(reinterpret_cast<const char*>(&v), 8); }
    void text(const std::string& s) { in += s; }
    /* one column record: 32 name bytes, kind, length, offset, three zeros, no label */
    void column(const char* name, uint8_t kind, int32_t length, int32_t offset) {
        std::string n(name);
        n.resize(32, '\0');
        in += n;
        in.push_back(static_cast<char>(kind));
        for (int32_t v : {length, offset, 0, 0, 0, 0}) i32(v);
    }
};
Client* gClient = nullptr;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gClient->m);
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
};

/* A row of the test table: its date and one rate. */
struct Row {
    double date;
    double rate;
};

struct ReferenceData : ::testing::Test {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    Client client;
    std::vector<std::unique_ptr<Node>> nodes;
    static constexpr int32_t kCaptains = 3;
    const uint32_t intMap[2] = {0x03000000u, 0};

    void SetUp() override {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, kCaptains);
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        gClient = &client;
        for (int32_t r = 0; r <= kCaptains; ++r) {
            auto n = std::make_unique<Node>();
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            n->ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            n->ns.ownRank = r;
            n->ns.generalRank = kCaptains;
            n->ns.captains = kCaptains;
            n->ns.isGeneral = r == kCaptains ? 1 : 0;
            n->ns.workers = cqtest::kWorkers;
            n->ns.options.runType = OSTREL_TASK_PRICE;
            n->ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            n->cap.node = &n->ns;
            n->gen.node = &n->ns;
            n->gen.intMap = intMap;
            nodes.push_back(std::move(n));
        }
    }
    void TearDown() override {
        for (auto& n : nodes) {
            NodeState& ns = n->ns;
            if (ns.methodInstance != nullptr) {
                auto* rec = reinterpret_cast<SefraneExtRec*>(ns.methodExtension);
                rec->DestroyInstance(ns.methodExtension, ns.methodInstance);
            }
            if (ns.methodExtension != nullptr) k.h->qovExtensionRelease(k.h, ns.methodExtension);
            QovDSCtrlCleanup(&ns);
            ns.base.pool->destroy(ns.base.pool);
        }
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        gClient = nullptr;
        Exported_QOVHandle = previous;
    }
    Node& node(int32_t r) { return *nodes[static_cast<size_t>(r)]; }
    /* A new client stream and no reference data on any node. */
    void reset() {
        client.in.clear();
        client.at = 0;
        for (auto& n : nodes) {
            QovDSCtrlCleanup(&n->ns);
            n->ns.dataRef = nullptr;
        }
    }

    /* The descriptor of a streamed table of rows (DATE first, or dateName), label "hist", set 0. */
    void streamed(const std::vector<Row>& rows, const char* dateName = "DATE") {
        client.i32(1);
        client.i32(0);
        client.i32(0);
        client.i32(4);
        client.text("hist");
        client.i32(2);
        client.column(dateName, 1, 8, 0);
        client.column("EUR_Z3M", 1, 8, 8);
        client.i32(2);
        for (uint32_t w : {0x05000000u, 0x05000000u, 0u}) client.i32(static_cast<int32_t>(w));
        client.i32(static_cast<int32_t>(rows.size()));
        for (const Row& r : rows) {
            client.i32(16);
            client.f64(r.date);
            client.f64(r.rate);
        }
        client.i32(0);
    }
    /* Step 36 on every node, then (with pool) the pooling on the Captains; every status, the General's last. */
    std::vector<QovStatus> run(bool pool) {
        return cqtest::run(
            grid,
            [&](int32_t r) {
                NodeState& ns = node(r).ns;
                QovStatus st = CaptainReceiveDataRef(&node(r).cap, DATAREF_DS_TYPE, dataRefOf(&ns));
                if (pool && st == QOV_OK) st = CaptainShareDataRef(&node(r).cap, ns.dataRef);
                return st;
            },
            [&] { return GeneralReceiveDataRef(&node(kCaptains).gen, DATAREF_DS_TYPE, dataRefOf(&node(kCaptains).ns)); });
    }
    /* The rates of Captain r's pooled rows, in their order. */
    std::vector<double> pooledRates(int32_t r) {
        const DataRefRecord* rec = node(r).ns.dataRef;
        std::vector<double> out;
        for (int32_t i = 0; i < rec->totalRows; ++i) {
            double v;
            memcpy(&v, rec->pooled + static_cast<int64_t>(i) * rec->lineLength + 8, 8);
            out.push_back(v);
        }
        return out;
    }
};

TEST_F(ReferenceData, SevenStreamedRowsAreDealtThreeTwoTwoAndPooledAlikeInCaptainRankOrder) {
    std::vector<Row> rows;
    for (int32_t i = 0; i < 7; ++i) rows.push_back({23700.0 + i, static_cast<double>(i)});
    streamed(rows);
    const std::vector<QovStatus> st = run(true);
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the General reads the whole descriptor";
    const std::vector<double> want = {0, 3, 6, 1, 4, 2, 5};
    for (int32_t r = 0; r < kCaptains; ++r) {
        const DataRefRecord* rec = node(r).ns.dataRef;
        EXPECT_EQ(rec->setNumber, 0);
        EXPECT_STREQ(rec->table, "hist");
        EXPECT_EQ(rec->ownRows, r == 0 ? 3 : 2) << "Captain " << r;
        EXPECT_EQ(rec->totalRows, 7);
        EXPECT_EQ(rec->lineLength, 16);
        EXPECT_EQ(pooledRates(r), want) << "Captain " << r;
    }
    EXPECT_STREQ(node(kCaptains).ns.dataRef->table, "hist");
}

TEST_F(ReferenceData, NoTableOrAnEmptyOneEndsTheStepAtOnce) {
    struct Case {
        const char* what;
        bool present;
    } const cases[] = {{"p = 0", false}, {"a table without rows", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        if (c.present) {
            /* present, set 0, a label, and the empty column block that stands for no rows */
            for (int32_t v : {1, 0, 0, 1}) client.i32(v);
            client.text("e");
            client.i32(0);
        } else {
            client.i32(0);
        }
        const std::vector<QovStatus> st = run(true);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size());
        for (int32_t r = 0; r < kCaptains; ++r) {
            EXPECT_EQ(node(r).ns.dataRef->setNumber, c.present ? 0 : -1);
            EXPECT_EQ(node(r).ns.dataRef->totalRows, 0);
        }
    }
}

TEST_F(ReferenceData, RefusedDescriptorsEndEveryNodeWithTheGeneralsFailure) {
    struct Case {
        const char* what;
        int32_t set;
        int32_t textLength;
    } const cases[] = {
        {"a label of 1025 bytes", 0, 1025},
        {"a set number of 64", 64, 4},
        {"a negative set number", -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        for (int32_t v : {1, c.set, 0, c.textLength}) client.i32(v);
        client.text(std::string(static_cast<size_t>(c.textLength), 'x'));
        const std::vector<QovStatus> st = run(false);
        for (int32_t r = 0; r < kCaptains; ++r) {
            EXPECT_NE(st[static_cast<size_t>(r)], QOV_OK) << "Captain " << r;
            EXPECT_EQ(node(r).ns.dataRef->setNumber, -1);
        }
        EXPECT_EQ(st[kCaptains], 0x803FC009u);
    }
}

TEST_F(ReferenceData, ARowLongerThanTheFirstOrBeyondTheCountFailsTheLoadAndIsNotKept) {
    /* three rows announced, five sent: the second 24 bytes long, the fifth beyond the count */
    for (int32_t v : {1, 0, 0, 1}) client.i32(v);
    client.text("h");
    client.i32(2);
    client.column("DATE", 1, 8, 0);
    client.column("EUR_Z3M", 1, 8, 8);
    client.i32(2);
    for (uint32_t w : {0x05000000u, 0x05000000u, 0u}) client.i32(static_cast<int32_t>(w));
    client.i32(3);
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t B = i == 1 ? 24 : 16;
        client.i32(B);
        for (int32_t d = 0; d < B / 8; ++d) client.f64(10.0 * i + d);
    }
    client.i32(0);
    const std::vector<QovStatus> st = run(true);
    EXPECT_EQ(st[kCaptains], 0x803FC009u);
    EXPECT_EQ(client.at, client.in.size()) << "the refused rows are still read";
    /* rows 0, 2 and 3 reach Captains 0, 1 and 2; the others were dropped */
    EXPECT_EQ(node(0).ns.dataRef->totalRows, 3);
    EXPECT_EQ(pooledRates(2), (std::vector<double>{1.0, 21.0, 31.0}));
}

TEST_F(ReferenceData, RowsOfAnotherLengthOnOneCaptainFailEveryCaptainInsteadOfMisplacingThem) {
    std::vector<Row> rows;
    for (int32_t i = 0; i < 6; ++i) rows.push_back({23700.0 + i, static_cast<double>(i)});
    streamed(rows);
    for (QovStatus s : run(false)) ASSERT_EQ(s, QOV_OK);
    /* Captain 1's two rows read as four rows of 8 bytes */
    DSInstance* d = QovDSInstance(static_cast<DSController*>(node(1).ns.dsController), DATAREF_DS_TYPE, 0);
    ASSERT_NE(d, nullptr);
    d->read->rowLength = 8;
    const std::vector<QovStatus> st = cqtest::run(
        grid, [&](int32_t r) { return CaptainShareDataRef(&node(r).cap, node(r).ns.dataRef); }, [] { return QOV_OK; });
    for (int32_t r = 0; r < kCaptains; ++r) {
        EXPECT_EQ(st[static_cast<size_t>(r)], 0x803FC009u) << "Captain " << r;
        EXPECT_EQ(node(r).ns.dataRef->pooled, nullptr);
    }
}

TEST_F(ReferenceData, ACaptainWhoseStepFailedFailsThePoolingOnEveryCaptain) {
    /* a General that deals Captain 0 one row and then sends it two */
    GridFunctionSlots* t = &grid.t;
    const std::vector<QovStatus> st = cqtest::run(
        grid,
        [&](int32_t r) { return CaptainReceiveDataRef(&node(r).cap, DATAREF_DS_TYPE, dataRefOf(&node(r).ns)); },
        [&] {
            NodeState& ns = node(kCaptains).ns;
            int32_t items[] = {1, 0, -4};
            for (int32_t& v : items) ostrelBcastInt(&v, t->generalRank);
            ostrel_MPI_Bcast(const_cast<char*>("hist"), 4, t->typeChar, t->generalRank, t->commWorld);
            NameInfo cols[2]{};
            strncpy(cols[0].name, "DATE", 32);
            strncpy(cols[1].name, "EUR_Z3M", 32);
            for (NameInfo& c : cols) {
                c.kind = 1;
                c.attr[0] = 8;
            }
            cols[1].attr[1] = 8;
            int32_t n = 2;
            ostrelBcastInt(&n, t->generalRank);
            ostrel_bcastNameInfo(ns.base.pool, cols, 2, t->generalRank, t->commWorld, ns.ownRank);
            const double row[2] = {1, 2};
            ostrelSendInt(1, 0);
            for (int32_t k = 0; k < 2; ++k) {
                ostrelSendInt(16, 0);
                ostrel_MPI_Send(row, 16, t->typeByte, 0, 0, t->commWorld);
            }
            for (int32_t c = 0; c < kCaptains; ++c) ostrelSendInt(0, c);
            return QOV_OK;
        });
    EXPECT_EQ(st[0], 0x803FC009u) << "the row beyond its share is drained and refused";
    EXPECT_EQ(st[1], QOV_OK);
    const std::vector<QovStatus> pooled = cqtest::run(
        grid, [&](int32_t r) { return CaptainShareDataRef(&node(r).cap, node(r).ns.dataRef); }, [] { return QOV_OK; });
    for (int32_t r = 0; r < kCaptains; ++r) {
        EXPECT_EQ(pooled[static_cast<size_t>(r)], 0x803FC009u) << "Captain " << r;
        EXPECT_EQ(node(r).ns.dataRef->pooled, nullptr);
    }
}

/* ------------------------------------------------ The economic look-up */

struct EconomicData : ReferenceData {
    NameInfo market[4]{};
    void SetUp() override {
        ReferenceData::SetUp();
        const char* names[] = {"SimulationTime", "_date_", "EUR_Z3M", "USD_Z3M"};
        for (int32_t i = 0; i < 4; ++i) {
            strncpy(market[i].name, names[i], 32);
            market[i].kind = 1;
        }
        for (int32_t r = 0; r < kCaptains; ++r) {
            ASSERT_EQ(SetupQovRskUtil(&node(r).cap), QOV_OK);
            node(r).cap.stateVars = market;
            node(r).cap.stateVarCount = 4;
            node(r).ns.options.marketVarCount = 4;
        }
    }
    void** runtime(int32_t r) {
        NodeState& ns = node(r).ns;
        auto of = reinterpret_cast<void** (*)(void**)>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL]);
        return of(ns.methodInstance);
    }
    /* The rates of Captain r in the look-up's date order. */
    std::vector<double> ordered(int32_t r) {
        void** rt = runtime(r);
        const auto* order = static_cast<const int32_t*>(rt[QRI_W_HISTORDER]);
        const auto n = static_cast<int32_t>(reinterpret_cast<intptr_t>(rt[QRI_W_HISTORDERCOUNT]));
        const auto* rows = static_cast<const EconHistoryRows*>(rt[QRI_W_HISTROWS]);
        std::vector<double> out;
        for (int32_t i = 0; i < n; ++i) {
            double v;
            memcpy(&v, rows->data + static_cast<int64_t>(order[i]) * rows->stride + 8, 8);
            out.push_back(v);
        }
        return out;
    }
};

TEST_F(EconomicData, RowsComeInDateOrderEqualDatesInPooledOrderAndADateColumnOfAnyCaseServes) {
    /* pooled order: rows 0, 3, 6, 1, 4, 2, 5 (rates 0..6); dates give 4 < 1 = 2 < 6 < 0 = 3 < 5 */
    const double dates[] = {50, 20, 20, 50, 10, 60, 30};
    std::vector<Row> rows;
    for (int32_t i = 0; i < 7; ++i) rows.push_back({dates[i], static_cast<double>(i)});
    streamed(rows, "Date");
    for (QovStatus s : run(true)) ASSERT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < kCaptains; ++r) {
        ASSERT_EQ(CaptainPrepareEconData(&node(r).cap), QOV_OK);
        void** rt = runtime(r);
        const auto* cols = static_cast<const int32_t*>(rt[QRI_W_HISTCOLUMNS]);
        ASSERT_NE(cols, nullptr);
        EXPECT_EQ(reinterpret_cast<intptr_t>(rt[QRI_W_HISTCOLUMNCOUNT]), 4);
        EXPECT_EQ(cols[0], -1);
        EXPECT_EQ(cols[1], 0) << "_date_ takes the column Date";
        EXPECT_EQ(cols[2], 8);
        EXPECT_EQ(cols[3], -1);
        /* 20 comes twice: rate 1 (pooled 4th) before rate 2 (pooled 6th); 50 twice: 0 before 3 */
        EXPECT_EQ(ordered(r), (std::vector<double>{4, 1, 2, 6, 0, 3, 5})) << "Captain " << r;
        ASSERT_EQ(CaptainReleaseEconData(&node(r).cap), QOV_OK);
        EXPECT_EQ(rt[QRI_W_HISTROWS], nullptr);
        EXPECT_EQ(rt[QRI_W_HISTCOLUMNS], nullptr);
    }
}

TEST_F(EconomicData, WithoutADateColumnOrMarketVariablesTheLookUpStaysEmpty) {
    struct Case {
        const char* what;
        const char* dateName;
        int32_t vars;
    } const cases[] = {{"no date column", "WHEN", 4}, {"no market variables", "DATE", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        streamed({{1, 1}, {2, 2}}, c.dateName);
        for (QovStatus s : run(true)) ASSERT_EQ(s, QOV_OK);
        for (int32_t r = 0; r < kCaptains; ++r) {
            node(r).ns.options.marketVarCount = c.vars;
            EXPECT_EQ(CaptainPrepareEconData(&node(r).cap), QOV_OK);
            EXPECT_EQ(runtime(r)[QRI_W_HISTROWS], nullptr);
            EXPECT_EQ(runtime(r)[QRI_W_HISTORDER], nullptr);
        }
    }
}

}  // namespace
