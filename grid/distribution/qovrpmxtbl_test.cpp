/*
** Parameter-matrix tables on a grid of threads (three Captains and the
** General): the client's descriptions and rows through step 41, the
** matrices the Captains' method runtimes then hold (rows placed by name,
** the MEAN and STD rows, the selected columns), the refusals every node
** leaves together with their answers to the client, and the rows that
** stay where they are when only their holder needs them.
*/
#include "grid/distribution/qovrpmxtbl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/runharness.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovext.h"
#include "testkit.h"

namespace {

/* The General's client: the bytes it reads, in order, and the words it is written. */
struct Client {
    // The node threads share this one client, so clientRead and clientWrite take the lock for each
    // call. The tests fill and inspect it before and after run(), without locking.
    std::mutex m;
    std::string in;
    size_t at = 0;
    std::vector<int32_t> words;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void f64(double v) { in.append(reinterpret_cast<const char*>(&v), 8); }
    void text(const std::string& s) { in += s; }
    void fixed(const std::string& s, size_t n) {
        std::string f(s);
        f.resize(n, '\0');
        in += f;
    }
    /* one column record: 32 name bytes, kind, length, offset, three zeros, no label */
    void column(const char* name, uint8_t kind, int32_t length, int32_t offset) {
        // The name is filled with NULs to 32 bytes; with one kind byte and six 4-byte integers the
        // record is 32 + 1 + 24 = 57 bytes, with no alignment gaps between the fields.
        fixed(name, 32);
        in.push_back(static_cast<char>(kind));
        for (int32_t v : {length, offset, 0, 0, 0, 0}) i32(v);
    }
};
Client* gClient = nullptr;

// A read is all or nothing: when fewer than n bytes are left it fails and leaves the position
// where it was, so a step that asks for more than the test queued gets an error instead of
// blocking.
QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gClient->m);
    if (gClient->at + static_cast<size_t>(n) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(n));
    gClient->at += static_cast<size_t>(n);
    return QOV_OK;
}
QovStatus clientWrite(QovGridChannel*, const void* buf, int64_t n) {
    std::lock_guard<std::mutex> l(gClient->m);
    // Answers are recorded as 4-byte words whatever the size of a write: one write of 8 bytes
    // gives two entries. Bytes after the last whole word are not recorded.
    for (int64_t i = 0; i + 4 <= n; i += 4) {
        int32_t v;
        memcpy(&v, static_cast<const char*>(buf) + i, 4);
        gClient->words.push_back(v);
    }
    return QOV_OK;
}

/* Broadcasts whose root is a Captain: the rows that travel. */
std::atomic<int32_t> gCaptainBcasts{0};
// Every rank that takes part in a broadcast passes through here, but only the root's own thread
// counts, so one broadcast adds one. The General's rank equals the number of Captains, which is
// how its broadcasts are left out.
QovStatus countingBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle comm) {
    if (cqtest::tRank == root && root != cqtest::grid->captains) ++gCaptainBcasts;
    return cqtest::gBcast(buf, n, type, root, comm);
}

// Each node carries both role records, and SetUp points both at the same ns. The nodes are held by
// unique_ptr so that these inner pointers stay valid when the vector grows.
struct Node {
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
};

/* A row of a test table: its name, its type text and two values. */
struct Row {
    std::string name;
    std::string type;
    double a;
    double b;
};

/* What a test table's description says. */
struct Desc {
    std::vector<std::string> rowNames;
    std::vector<std::string> colNames;
    // The name-length bound M sent to the nodes. Two bytes fit names such as R1; a test may set it
    // too low on purpose.
    int32_t longest = 2;
    int32_t linTrans = 0;
    int32_t dataSet = 0;
    std::string table = "rates";
    // head() always announces at most one matrix name per table, so any larger value here makes a
    // description that must be refused.
    int32_t nameCount = 1;
};

struct PmxGrid : ::testing::Test {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    Client client;
    std::vector<std::unique_ptr<Node>> nodes;
    // The Captains have ranks 0 to 2, and the same number serves as the General's rank.
    static constexpr int32_t kCaptains = 3;
    const uint32_t intMap[2] = {0x03000000u, 0};

    // The nodes are built on the new kernel handle and the replaced grid functions, so both are in
    // place before the loop. Two tests call TearDown and SetUp again for every case, so this must
    // work repeatedly on one fixture object; it does not empty the client's bytes or words.
    void SetUp() override {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, kCaptains);
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        grid.t.bcast = countingBcast;
        gClient = &client;
        gCaptainBcasts = 0;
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
            n->cap.isActive = 1;
            n->gen.node = &n->ns;
            n->gen.intMap = intMap;
            // Only the Captains get a method runtime in advance. The General starts without one,
            // so a methodInstance found on it after a run was loaded by the step itself.
            if (r < kCaptains) {
                EXPECT_EQ(SetupQovRskUtil(&n->cap), QOV_OK);
            }
            nodes.push_back(std::move(n));
        }
    }
    void TearDown() override {
        // The order matters: the instance is destroyed through a function pointer held in the
        // extension record, so the extension is released after it, and the tables and data sets go
        // back before the pool they belong to is destroyed. The null checks cover nodes that never
        // loaded a runtime.
        for (auto& n : nodes) {
            NodeState& ns = n->ns;
            if (ns.methodInstance != nullptr) {
                auto* rec = reinterpret_cast<SefraneExtRec*>(ns.methodExtension);
                rec->DestroyInstance(ns.methodExtension, ns.methodInstance);
            }
            if (ns.methodExtension != nullptr) k.h->qovExtensionRelease(k.h, ns.methodExtension);
            QovDSCtrlCleanup(&ns);
            PmxTablesRelease(&ns);
            ns.base.pool->destroy(ns.base.pool);
        }
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        gClient = nullptr;
        Exported_QOVHandle = previous;
    }
    Node& node(int32_t r) { return *nodes[static_cast<size_t>(r)]; }

    /* T, L (one sub-cube mark) and Amax, as the client opens the step. */
    void head(int32_t tables) {
        client.i32(tables);
        // With no tables the step ends after this one word, so sending L and Amax as well would
        // leave bytes unread.
        if (tables == 0) return;
        client.i32(1);
        client.i32(1);
    }
    /* One table's description: its matrix name RATES marked for sub-cube 0, its lists and its columns. */
    void description(const Desc& d, bool columns = true) {
        client.i32(d.nameCount);
        // Each name takes 34 bytes: the 33-byte name field filled with NULs, then one mark, since
        // head() sends L = 1. Further names become RATES1, RATES2 and so on.
        for (int32_t i = 0; i < d.nameCount; ++i) {
            client.fixed(i == 0 ? "RATES" : "RATES" + std::to_string(i), 33);
            client.in.push_back('\1');
        }
        client.i32(d.linTrans);
        client.i32(d.dataSet);
        client.i32(0);
        client.i32(static_cast<int32_t>(d.table.size()));
        client.text(d.table);
        client.i32(d.longest);
        // Both lists have the same form: a count, then for each name its length and its bytes
        // without a NUL. An empty list is just the count 0, which asks for all rows or all numeric
        // columns.
        for (const auto* list : {&d.rowNames, &d.colNames}) {
            client.i32(static_cast<int32_t>(list->size()));
            for (const std::string& s : *list) {
                client.i32(static_cast<int32_t>(s.size()));
                client.text(s);
            }
        }
        // A test that needs other columns stops here and sends its own column count and records
        // next, as the column error test does.
        if (!columns) return;
        /* _name_ $ 8, _type_ $ 8, C1, X */
        client.i32(4);
        // The four 8-byte columns lie at offsets 0, 8, 16 and 24, which gives the 32-byte rows
        // that rows() sends. A change here needs the same change there.
        client.column("_name_", 0, 8, 0);
        client.column("_type_", 0, 8, 8);
        client.column("C1", 1, 8, 16);
        client.column("X", 1, 8, 24);
    }
    /* The rows of a table as the client streams them (all to the first active Captain). */
    void rows(const std::vector<Row>& rs) {
        client.i32(4);
        // One word per column in the order of description(): the first value goes with the two
        // character columns and the second with the two numeric ones.
        for (uint32_t w : {0x06000000u, 0x06000000u, 0x05000000u, 0x05000000u, 0u}) client.i32(static_cast<int32_t>(w));
        client.i32(static_cast<int32_t>(rs.size()));
        for (const Row& r : rs) {
            client.i32(32);
            // Character fields are fixed at 8 bytes and filled with blanks, so "r10" travels with
            // five blanks behind it and an empty type as eight blanks. A longer text would be cut
            // to 8 bytes.
            std::string n(r.name), t(r.type);
            n.resize(8, ' ');
            t.resize(8, ' ');
            client.text(n);
            client.text(t);
            client.f64(r.a);
            client.f64(r.b);
        }
        client.i32(0);
    }
    /* Step 41 on every node; every status, the General's last. */
    std::vector<QovStatus> run() {
        // The step is collective, so all four nodes must run at the same time, each on its own
        // rank; run one after another, the first would wait for the others in a broadcast.
        return cqtest::run(
            grid, [&](int32_t r) { return CaptainPmxStep(&node(r).cap); },
            [&] { return GeneralPmxStep(&node(kCaptains).gen); });
    }
    /* The matrix RATES of sub-cube 0 in Captain r's method runtime, or null. */
    PmxMatrix* matrix(int32_t r, const char* name = "RATES") {
        // The lookup follows the path of a pricing method: from the util instance to the runtime
        // handle, then through the runtime's slot to the set by name. The slots are untyped, so
        // each cast must match the real signature of the function behind it.
        NodeState& ns = node(r).ns;
        if (ns.methodInstance == nullptr) return nullptr;
        auto of = reinterpret_cast<void** (*)(void**)>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL]);
        void** rt = of(ns.methodInstance);
        auto find = reinterpret_cast<PmxSet* (*)(void**, const char*)>(rt[QRI_FINDPMXSETBYNAME]);
        PmxSet* set = find(rt, name);
        return set != nullptr && set->count > 0 ? set->matrices[0] : nullptr;
    }
    static std::vector<double> values(const PmxMatrix* m) {
        // The values lie row by row, so two rows of C1 and X read as {C1, X, C1, X}. The product
        // is widened to 64 bits before it is used as a pointer offset.
        return std::vector<double>(m->values, m->values + static_cast<int64_t>(m->rows) * m->columns);
    }
    static std::vector<std::string> rowNames(const PmxMatrix* m) {
        std::vector<std::string> out;
        // Names are built from their stored lengths, so a name with trailing blanks or a wrong
        // length would show up as a difference.
        for (int32_t i = 0; i < m->rows; ++i) out.emplace_back(m->rowNames[i], static_cast<size_t>(m->rowNameLens[i]));
        return out;
    }
};

TEST_F(PmxGrid, RowNamesPlaceTheRowsByNameAndEveryActiveCaptainGetsTheMatrix) {
    /* row names longer than the bound the client recorded; data names in another case; a row not in the list */
    Desc d;
    d.rowNames = {"R1", "R2", "R10"};
    d.colNames = {"c1"};
    // The bound is 1 while "R10" has 3 bytes, so the nodes have to correct M themselves before the
    // row names can be stored and compared.
    d.longest = 1;
    head(1);
    description(d);
    rows({{"r10", "", 3, 30}, {"zz", "", 7, 70}, {"R1", "", 1, 10}, {"r2", "", 2, 20}});
    for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the General reads the whole step";
    // The first word answers the table counts and the second the descriptions; the rows get no
    // answer of their own.
    EXPECT_EQ(client.words, (std::vector<int32_t>{OSTREL_W_OK, OSTREL_W_OK}));
    EXPECT_GT(gCaptainBcasts.load(), 0) << "three Captains want the rows one of them holds";
    for (int32_t r = 0; r < kCaptains; ++r) {
        SCOPED_TRACE("Captain " + std::to_string(r));
        const PmxMatrix* m = matrix(r);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->columns, 1) << "only the listed column C1";
        // The rows arrive as r10, zz, R1, r2 with 3, 7, 1, 2 in C1. Placed by the list R1, R2, R10
        // they read 1, 2, 3, and the 7 of the unlisted zz appears nowhere.
        EXPECT_EQ(values(m), (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(rowNames(m), (std::vector<std::string>{"R1", "R2", "R10"}));
        /* the longest name found: "_name_" and "_type_" among the selected columns */
        EXPECT_EQ(node(r).ns.pmxTables[0].longest, 6);
    }
    EXPECT_EQ(node(kCaptains).ns.methodInstance, nullptr) << "a General that runs no methods loads none";
}

TEST_F(PmxGrid, WithoutListsEveryNumericColumnAndEveryRowComeInTheClientsOrder) {
    head(1);
    description(Desc{});
    rows({{"b", "", 2, 20}, {"a", "", 1, 10}, {"c", "", 3, 30}});
    for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < kCaptains; ++r) {
        const PmxMatrix* m = matrix(r);
        ASSERT_NE(m, nullptr) << "Captain " << r;
        EXPECT_EQ(m->columns, 2);
        EXPECT_EQ(values(m), (std::vector<double>{2, 20, 1, 10, 3, 30})) << "Captain " << r;
        // The order is that of arrival, not sorted, and the names are stored in upper case
        // although the client sent b, a and c.
        EXPECT_EQ(rowNames(m), (std::vector<std::string>{"B", "A", "C"})) << "Captain " << r;
    }
}

TEST_F(PmxGrid, LinTransTakesTheDatasMeanAndStdRowsOrThePresetOnes) {
    struct Case {
        const char* what;
        std::vector<Row> data;
        std::vector<double> mean, stdScale;
    } const cases[] = {
        {"no MEAN or STD rows: zeros and ones", {{"R1", "", 1, 10}}, {0, 0}, {1, 1}},
        {"the data's STD row", {{"R1", "", 1, 10}, {"s", "std", 4, 5}}, {0, 0}, {4, 5}},
        {"the data's MEAN row", {{"m", "Mean", 7, 8}, {"R1", "", 1, 10}}, {7, 8}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case needs nodes without the matrix of the case before, so the fixture is rebuilt
        // by hand. The client is not rebuilt by SetUp and is emptied here, and the last SetUp
        // leaves a complete fixture for the framework's own TearDown.
        TearDown();
        nodes.clear();
        client.in.clear();
        client.at = 0;
        client.words.clear();
        SetUp();
        Desc d;
        // Only R1 is listed. The rows s and m are recognised by their type text, in any letter
        // case, and go to stdScale or meanShift; the check that values holds only {1, 10} proves
        // that they do not become matrix rows as well.
        d.rowNames = {"R1"};
        d.linTrans = 1;
        head(1);
        description(d);
        rows(c.data);
        for (QovStatus s : run()) ASSERT_EQ(s, QOV_OK);
        for (int32_t r = 0; r < kCaptains; ++r) {
            const PmxMatrix* m = matrix(r);
            ASSERT_NE(m, nullptr);
            ASSERT_NE(m->meanShift, nullptr);
            EXPECT_EQ(values(m), (std::vector<double>{1, 10})) << "Captain " << r;
            EXPECT_EQ(std::vector<double>(m->meanShift, m->meanShift + 2), c.mean) << "Captain " << r;
            EXPECT_EQ(std::vector<double>(m->stdScale, m->stdScale + 2), c.stdScale) << "Captain " << r;
        }
    }
}

TEST_F(PmxGrid, ColumnErrorsFailEveryNodeWithTheirStatus) {
    struct Case {
        const char* what;
        bool numericName;
        int32_t linTrans;
        int32_t valueOffset;
        QovStatus want;
    } const cases[] = {
        {"a numeric _name_ column", true, 0, 8, 0x84BFF82Au},
        {"LINTRANS without a _type_ column", false, 1, 8, 0x84BFF82Eu},
        {"a value column past the end of the rows", false, 0, 64, 0x803FC009u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        nodes.clear();
        client.in.clear();
        client.at = 0;
        client.words.clear();
        SetUp();
        Desc d;
        d.linTrans = c.linTrans;
        head(1);
        description(d, false);
        client.i32(2);
        client.column("_name_", c.numericName ? 1 : 0, 8, 0);
        client.column("C1", 1, 8, c.valueOffset);
        client.i32(2);
        // The type words agree with the column records above: 0x05000000 goes with a column of
        // kind 1 and 0x06000000 with one of kind 0.
        for (uint32_t w : {c.numericName ? 0x05000000u : 0x06000000u, 0x05000000u, 0u}) client.i32(static_cast<int32_t>(w));
        client.i32(1);
        // A row has 16 bytes: 8 for the name and the double at offset 8. In the last case C1
        // claims offset 64, so its 8 bytes would end at 72, beyond the row.
        client.i32(16);
        client.text("R1      ");
        client.f64(1);
        client.i32(0);
        const std::vector<QovStatus> st = run();
        // Every node must return the very same code, including those that hold no rows; a node
        // that went on alone would wait in the next collective call.
        for (int32_t r = 0; r <= kCaptains; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], c.want) << "node " << r;
        for (int32_t r = 0; r < kCaptains; ++r) EXPECT_EQ(matrix(r), nullptr);
    }
}

TEST_F(PmxGrid, RefusedOrEmptyStepsAreReadWholeAndAnsweredAsTheClientReadsThem) {
    const std::string longName(40, 'n');
    struct Case {
        const char* what;
        int32_t tables;
        int32_t nameData;       /* L as sent; -1 a bad count */
        Desc desc;
        std::vector<int32_t> words;
        bool ok;
    } const cases[] = {
        {"no tables: no answer", 0, 1, Desc{}, {}, true},
        {"a negative name-data length", 1, -1, Desc{}, {OSTREL_W_FAILED, OSTREL_W_FAILED}, false},
        {"a data-set index outside the tables", 1, 1, [] { Desc d; d.dataSet = 1; return d; }(),
         {OSTREL_W_OK, OSTREL_W_FAILED}, false},
        {"a table name of 40 bytes", 1, 1, [&] { Desc d; d.table = longName; return d; }(),
         {OSTREL_W_OK, OSTREL_W_FAILED}, false},
        {"more matrix names than announced", 1, 1, [] { Desc d; d.nameCount = 2; return d; }(),
         {OSTREL_W_OK, OSTREL_W_FAILED}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.in.clear();
        client.at = 0;
        client.words.clear();
        // The nodes are reused from case to case here, so their data sets are given back before
        // each step. The tables need no release, because a refused or empty step keeps none, as
        // the count checked below confirms.
        for (auto& n : nodes) QovDSCtrlCleanup(&n->ns);
        client.i32(c.tables);
        if (c.tables > 0) {
            client.i32(c.nameData);
            client.i32(1);
            // A negative L is refused before any description is read, so none is sent; it would
            // stay unread and fail the check on client.at.
            if (c.nameData >= 0) description(c.desc);
        }
        const std::vector<QovStatus> st = run();
        EXPECT_EQ(client.at, client.in.size()) << "every byte the client sent before its answer is read";
        // A refusal of the counts gives two failure words, because the client still expects its
        // second answer. A refused description comes after the counts were accepted, hence OK
        // followed by one failure.
        EXPECT_EQ(client.words, c.words);
        for (int32_t r = 0; r <= kCaptains; ++r) {
            EXPECT_EQ(st[static_cast<size_t>(r)] == QOV_OK, c.ok) << "node " << r;
            EXPECT_EQ(node(r).ns.pmxTableCount, 0) << "node " << r;
        }
    }
}

TEST_F(PmxGrid, RowsStayWithTheirHolderWhenNoOtherNodeWantsThem) {
    // With Captains 1 and 2 inactive and a General that runs no methods, Captain 0 is the only
    // node that wants the matrix, and it already holds all the rows.
    node(1).cap.isActive = 0;
    node(2).cap.isActive = 0;
    head(1);
    description(Desc{});
    rows({{"a", "", 1, 10}, {"b", "", 2, 20}});
    for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(gCaptainBcasts.load(), 0) << "no row travels";
    ASSERT_NE(matrix(0), nullptr);
    EXPECT_EQ(values(matrix(0)), (std::vector<double>{1, 10, 2, 20}));
    EXPECT_EQ(matrix(1), nullptr);
    EXPECT_EQ(matrix(2), nullptr);
}

TEST_F(PmxGrid, AGeneralThatRunsPostPricingMethodsGetsTheRowsFromTheirHolder) {
    node(1).cap.isActive = 0;
    node(2).cap.isActive = 0;
    // The flag is set on every node, not only on the General, because each node works out from its
    // own options whether the General needs the matrices. If they disagreed, their collective
    // calls would no longer match.
    for (auto& n : nodes) n->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
    head(1);
    description(Desc{});
    rows({{"a", "", 1, 10}, {"b", "", 2, 20}});
    for (QovStatus s : run()) EXPECT_EQ(s, QOV_OK);
    EXPECT_GT(gCaptainBcasts.load(), 0) << "the holder sends its rows to the General";
    // The General is looked up like a Captain. SetUp gave it no runtime, so a matrix found there
    // also shows that the step loaded one.
    for (int32_t r : {0, kCaptains}) {
        SCOPED_TRACE("node " + std::to_string(r));
        const PmxMatrix* m = matrix(r);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(values(m), (std::vector<double>{1, 10, 2, 20}));
    }
    EXPECT_EQ(matrix(1), nullptr);
}

}  // namespace
