/*
** Benchmark tables on the grid: step 27 on a grid of threads with 1 and 3
** Captains (the client's transcript, the dealt rows and their lookup
** tables), the look-ups of every crossing of the fixture's result keys
** merged on the General or on every node against known values, and the
** lookup rules on one Captain's tables (ambiguous partial keys, user
** totals, sums with missing values, the value-variable bound).
*/
#include "grid/distribution/qovbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/distribution/benchgrid_test.h"
#include "grid/merge/cqrecord_test.h"
#include "grid/query/qovrskccvars.h"
#include "qovext.h"
#include "skmem.h"
#include "testkit.h"
#include "boundhandle.h"

namespace {

using namespace benchgrid;

constexpr uint32_t kClassFlag = 0x20000000u;

NameInfo var(const char* name, int32_t numeric, int32_t length, int32_t offset, uint32_t flags = 0) {
    NameInfo n{};
    memcpy(n.name, name, strlen(name));
    n.kind = static_cast<uint8_t>(numeric);
    n.attr[0] = length;
    n.attr[1] = offset;
    n.attr[3] = static_cast<int32_t>(flags);
    return n;
}

/* The class variables of the fixture: REGION $4, DESK, BOOK $8; PRICE an instrument variable. */
const NameInfo kClass[3] = {var("REGION", 0, 4, 0, kClassFlag), var("Desk", 1, 8, 8, kClassFlag),
                            var("BOOK", 0, 8, 16, kClassFlag)};
const NameInfo kPrice = var("PRICE", 1, 8, 24);

/* A column record as the client sends it: name, kind, five attributes, no text. */
void column(Bytes& b, const char* name, int32_t numeric, int32_t length, int32_t offset) {
    b.text(name, 32, '\0').u8(static_cast<uint8_t>(numeric)).i32(length).i32(offset).i32(0).i32(0).i32(0).i32(0);
}

/* One table's description: flags, data set, name, columns, key lists. */
struct TableDesc {
    int32_t partial, rollup, dataSet;
    const char* name;
    std::vector<NameInfo> cols;
    std::vector<std::vector<int32_t>> keys;
};

void describe(Bytes& b, const TableDesc& t) {
    b.i32(t.partial).i32(t.rollup).i32(t.dataSet).i32(0).i32(static_cast<int32_t>(strlen(t.name))).text(t.name, strlen(t.name));
    b.i32(static_cast<int32_t>(t.cols.size()));
    for (const NameInfo& c : t.cols) column(b, c.name, c.kind, c.attr[0], c.attr[1]);
    b.i32(static_cast<int32_t>(t.keys.size()));
    for (const auto& k : t.keys) {
        b.i32(static_cast<int32_t>(k.size()));
        for (int32_t x : k) b.i32(x);
    }
}

/* A table's rows as the client streams them: column count, type map, row count, rows, 0. */
void stream(Bytes& b, const std::vector<NameInfo>& cols, const std::vector<std::vector<char>>& rows) {
    b.i32(static_cast<int32_t>(cols.size()));
    for (const NameInfo& c : cols) b.i32(c.kind != 0 ? 0x05000000 : 0x06000000 + (c.attr[0] + 7) / 8 * 8);
    b.i32(0).i32(static_cast<int32_t>(rows.size()));
    for (const auto& r : rows) b.i32(static_cast<int32_t>(r.size())).raw(r.data(), r.size());
    b.i32(0);
}

double total() { return skMissVal('_'); }

/* Table 1 rows: REGION $4 at 0, DESK at 8, TARGET at 16, PRICE at 24 (skipped). */
std::vector<char> row1(const char* region, double desk, double target) {
    Bytes b;
    b.text(region, 4).text("", 4, '\0').f64(desk).f64(target).f64(1.5);
    return b.b;
}
/* Table 2 rows: BOOK $8 at 0, REGION $4 at 8, LIMIT at 16. */
std::vector<char> row2(const char* book, const char* region, double limit) {
    Bytes b;
    b.text(book, 8).text(region, 4).text("", 4, '\0').f64(limit);
    return b.b;
}

const TableDesc kTable1{1, 1, 0, "bench1",
                        {var("region", 0, 4, 0), var("DESK", 1, 8, 8), var("TARGET", 1, 8, 16), var("Price", 1, 8, 24)},
                        {{0, 1}, {1}}};
const TableDesc kTable2{1, 1, 1, "bench2",
                        {var("BOOK", 0, 8, 0), var("REGION", 0, 4, 8), var("LIMIT", 1, 8, 16)}, {{2, 0}}};
const TableDesc kTable3{0, 0, 2, "bench3", {var("REGION", 0, 4, 0), var("DESK", 1, 8, 8)}, {}};

/* The fixture's result-key values of each class variable, in level order. */
const char* const kRegions[2] = {"EU", "US"};
const double kDesks[2] = {1, 2};
const char* const kBooks[2] = {"B1", "B2"};

/* Known benchmark values of every crossing (bit 0 REGION, 1 DESK, 2 BOOK) and key: TARGET, LIMIT. */
struct Expect {
    int32_t crossing;
    int32_t levels[3];          /* levels of the crossed variables */
    bool    row;                /* a joint row comes back */
    double  target, limit;      /* NaN: missing in the row */
};
const double M = std::nan("");
const Expect kExpect[] = {
    {0, {-2, -2, -2}, true, 999, M},           /* user grand total; table 2's total takes a missing LIMIT */
    {1, {0, -2, -2}, true, 30, M},             /* EU: computed; table 2's REGION alone is ambiguous */
    {1, {1, -2, -2}, true, 100, 4},            /* US: the user's total; the one US row of table 2 */
    {2, {-2, 0, -2}, false, M, M},             /* DESK alone: ambiguous in table 1, not a column of table 2 */
    {2, {-2, 1, -2}, false, M, M},
    {4, {-2, -2, 0}, true, M, 5},              /* BOOK alone: rolled-up totals of table 2 */
    {4, {-2, -2, 1}, true, M, 2},
    {3, {0, 0, -2}, true, 10, M},
    {3, {0, 1, -2}, true, 20, M},
    {3, {1, 0, -2}, true, 5, M},
    {3, {1, 1, -2}, true, 7, M},
    {5, {0, -2, 0}, true, M, 1},
    {5, {0, -2, 1}, true, M, 2},
    {5, {1, -2, 0}, true, M, 4},
    {5, {1, -2, 1}, false, M, M},
    {6, {-2, 0, 0}, false, M, M},
    {7, {0, 0, 0}, false, M, M},
};

struct BenchGrid : ::testing::TestWithParam<int32_t> {
    qovt::Kernel k;
    qovt::BoundHandle bound{k.h};
    ThreadGrid tg;
    std::vector<Node> nodes;
    uint32_t maps[2][2] = {{0x03000000u, 0}, {0x05000000u, 0}};
    std::vector<NameInfo> posVars;
    std::vector<CCVarLevels*> levels;

    void TearDown() override {
        for (CCVarLevels* l : levels) qovrskccClean(l);
        for (Node& nd : nodes) {
            cleanupBenchmarks(&nd.ns.benchRoot);
            if (nd.pool != nullptr) nd.pool->destroy(nd.pool);
        }
        gridstuff = nullptr;
        grid = nullptr;
    }
    void build(int32_t N) {
        buildGrid(k.h, tg, nodes, N, maps);
        posVars = {kClass[0], kClass[1], kClass[2], kPrice};
        for (Node& nd : nodes) {
            nd.ns.keyVars = const_cast<NameInfo*>(kClass);
            nd.ns.keyVarCount = 3;
            nd.ns.posVars = posVars.data();
            nd.ns.posVarCount = 4;
            nd.ns.benchmarks = 1;
        }
    }
    /* Step 27 with the fixture's three tables; every node's status. */
    std::vector<QovStatus> step27() {
        Bytes c;
        c.i32(3);
        describe(c, kTable1);
        describe(c, kTable2);
        describe(c, kTable3);
        stream(c, kTable1.cols,
               {row1("EU", 1, 10), row1("EU", 2, 20), row1("US", 1, 5), row1("US", 2, 7), row1("US", total(), 100),
                row1("+", total(), 999)});
        stream(c, kTable2.cols,
               {row2("B1", "EU", 1), row2("B2", "EU", 2), row2("B1", "US", 4), row2("B3", "EU", skMissVal('.'))});
        tg.client = c.b;
        return runGrid(tg, nodes, [](GeneralNode* g) { return receiveBenchmarkDescs(g); },
                       [](CaptainNode* cp) { return receiveBenchmarkDescsCpn(cp); });
    }
    /* Every Captain's levels of the fixture's values, numbered alike. */
    void makeLevels() {
        for (int32_t r = 0; r < tg.captains; ++r) {
            Node& nd = nodes[static_cast<size_t>(r)];
            CCVarLevels* l = qovrskccInit(k.h, nd.pool, 3, 0, kClass, nullptr, &nd.ns.options, 0, nullptr);
            ASSERT_NE(l, nullptr);
            for (int32_t i = 0; i < 2; ++i) {
                char region[4] = {' ', ' ', ' ', ' '}, book[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
                memcpy(region, kRegions[i], 2);
                memcpy(book, kBooks[i], 2);
                qovrskccMerge(l, 0, region, 0, 0);
                qovrskccMerge(l, 1, &kDesks[i], 0, 0);
                qovrskccMerge(l, 2, book, 0, 0);
            }
            ASSERT_EQ(qovrskccMergeEnd(l), QOV_OK);
            levels.push_back(l);
        }
    }
};

/* The General's bytes to the client: three counts, the joint list, an empty journal relay. */
std::vector<char> goldenTranscript() {
    Bytes w;
    w.i32(3).i32(3).i32(0).i32(5);
    struct J {
        const char* name;
        uint8_t kind;
        int32_t length, offset, role;
    };
    for (const J& j : {J{"region", 0, 4, 0, 1}, J{"DESK", 1, 8, 8, 1}, J{"TARGET", 1, 8, 16, -1}, J{"BOOK", 0, 8, 24, 1},
                       J{"LIMIT", 1, 8, 32, -1}})
        w.text(j.name, 32, '\0').u8(j.kind).i32(j.length).i32(j.offset).i32(j.role);
    w.i32(OSTREL_W_JOURNAL).i32(0);
    return w.b;
}

TEST_P(BenchGrid, Step27TellsTheClientItsTablesAndBuildsTheCaptainsLookupTables) {
    const int32_t N = GetParam();
    build(N);
    const std::vector<QovStatus> st = step27();
    ASSERT_FALSE(tg.broken) << "a node waited for a transfer that never came";
    for (size_t r = 0; r < st.size(); ++r) EXPECT_EQ(st[r], QOV_OK) << "rank " << r;
    EXPECT_EQ(tg.clientAt, tg.client.size()) << "every byte the client sent is read";
    EXPECT_EQ(tg.written, goldenTranscript());

    BenchmarkRoot* gen = nodes.back().ns.benchRoot;
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(getNumBenchmarkSets(gen), 3);
    EXPECT_EQ(getBenchmarkRowLength(gen), 40);
    int32_t n = 0;
    getBenchmarkJointVars(gen, &n);
    EXPECT_EQ(n, 5);
    ASSERT_NE(nodes.back().ns.benchStore, nullptr);
    EXPECT_EQ(nodes.back().ns.benchStore->recordLength, 40);
    /* the instrument-variable column leaves the variables, not the row layout */
    EXPECT_EQ(gen->sets[0]->varCount, 3);
    EXPECT_EQ(gen->sets[0]->rowLength, 24);
    /* two hierarchies: three arrangements; the last one keys on every class column */
    int32_t chain = 0;
    for (BenchmarkSetDesc* d = gen->sets[0]; d != nullptr; d = d->next) ++chain;
    EXPECT_EQ(chain, 3);

    int32_t rows[3] = {};
    for (int32_t r = 0; r < N; ++r) {
        BenchmarkRoot* cap = nodes[static_cast<size_t>(r)].ns.benchRoot;
        ASSERT_NE(cap, nullptr) << "rank " << r;
        ASSERT_EQ(getNumBenchmarkLoads(cap), 3);
        EXPECT_EQ(getBMarkLoadRowLength(cap, 0), 24);
        EXPECT_EQ(getBMarkLoadRowLength(cap, 2), 0) << "the class-columns-only table is not used";
        const BenchmarkSetDesc* last = cap->loads[0]->next->next;
        EXPECT_EQ(last->partialFlag + last->rollupFlag, 0) << "the plain arrangement takes neither option";
        EXPECT_EQ(last->keyCount, 2);
        for (int32_t s = 0; s < 3; ++s) rows[s] += cap->loads[s]->rowCount;
    }
    EXPECT_EQ(rows[0], 6);
    EXPECT_EQ(rows[1], 4);
}

TEST_P(BenchGrid, EveryCrossingOfTheResultKeysFindsTheSameBenchmarkValuesOnTheGeneralOrOnEveryNode) {
    const int32_t N = GetParam();
    build(N);
    const std::vector<QovStatus> st = step27();
    for (QovStatus s : st) ASSERT_EQ(s, QOV_OK);
    makeLevels();
    for (int32_t all = 0; all < 2; ++all)
        for (int32_t crossing = 0; crossing < 8; ++crossing) {
            int32_t cross[3];
            for (int32_t c = 0; c < 3; ++c) cross[c] = (crossing >> c & 1) != 0 ? 0 : BENCH_NOT_CROSSED;
            std::vector<const Expect*> cases;
            std::vector<int32_t> codes;
            for (const Expect& e : kExpect)
                if (e.crossing == crossing) {
                    cases.push_back(&e);
                    codes.insert(codes.end(), e.levels, e.levels + 3);
                }
            const int32_t n = static_cast<int32_t>(cases.size());
            const std::vector<QovStatus> x = runGrid(
                tg, nodes, [&](GeneralNode* g) { return XchgBenchmarks(g->node, nullptr, nullptr, 0, cross, all); },
                [&](CaptainNode* cp) {
                    return XchgBenchmarks(cp->node, levels[static_cast<size_t>(cp->node->ownRank)], codes.data(), n, cross, all);
                });
            ASSERT_FALSE(tg.broken);
            for (QovStatus s : x) ASSERT_EQ(s, QOV_OK);
            /* the General, and with the all-Captains flag every Captain, finds the rows */
            for (int32_t r = all != 0 ? 0 : N; r <= N; ++r) {
                BenchmarkRoot* root = nodes[static_cast<size_t>(r)].ns.benchRoot;
                for (int32_t v = 0; v < n; ++v) {
                    const Expect& e = *cases[static_cast<size_t>(v)];
                    Bytes values;
                    values.text(kRegions[e.levels[0] > 0 ? 1 : 0], 8).f64(kDesks[e.levels[1] > 0 ? 1 : 0]);
                    values.text(kBooks[e.levels[2] > 0 ? 1 : 0], 8);
                    auto* row = const_cast<uint8_t*>(
                        findBenchmarkDataGen(root, e.levels, reinterpret_cast<const uint8_t*>(values.b.data()), 0));
                    const std::string where = "rank " + std::to_string(r) + " all " + std::to_string(all) + " crossing " +
                                              std::to_string(crossing) + " levels " + std::to_string(e.levels[0]) + "," +
                                              std::to_string(e.levels[1]) + "," + std::to_string(e.levels[2]);
                    ASSERT_EQ(row != nullptr, e.row) << where;
                    if (row == nullptr) continue;
                    double got[2] = {};
                    for (int32_t i = 0; i < 2; ++i) memcpy(&got[i], getBenchmarkVarAddr(root, row, i), 8);
                    const double want[2] = {e.target, e.limit};
                    for (int32_t i = 0; i < 2; ++i) {
                        if (std::isnan(want[i])) {
                            EXPECT_TRUE(std::isnan(got[i])) << where << " value " << i << " = " << got[i];
                        } else {
                            EXPECT_EQ(got[i], want[i]) << where << " value " << i;
                        }
                    }
                }
                /* the value variables are TARGET and LIMIT: a third is none */
                uint8_t* any = root->jointRow;
                EXPECT_EQ(getBenchmarkVarAddr(root, any, 2), nullptr);
                EXPECT_EQ(getBenchmarkVarAddr(root, any, -1), nullptr);
                /* with the always flag a key that matches nothing still gets the defaults */
                const int32_t none[3] = {0, 0, 0};
                const uint8_t zeros[24] = {};
                EXPECT_NE(findBenchmarkDataGen(root, none, zeros, 1), nullptr);
            }
        }
}

int32_t benchRank() { return benchgrid::tRank; }

/*
** One Captain's turn of the exchange to the General, on the wire: per
** load its row length, and for a load in use the count of keys with a
** row, the serving arrangement and each row (its length in bytes) with
** its two tags; a load of row length 0 sends that word only. The rows
** are those of the four REGION x DESK keys in table 1, none in table 2.
*/
TEST_F(BenchGrid, ACaptainsTurnSendsEachLoadsRowLengthCountArrangementAndRowsWithTheirTags) {
    build(1);
    for (QovStatus s : step27()) ASSERT_EQ(s, QOV_OK);
    makeLevels();
    const int32_t cross[3] = {0, 0, BENCH_NOT_CROSSED};
    std::vector<int32_t> codes;
    for (const Expect& e : kExpect)
        if (e.crossing == 3) codes.insert(codes.end(), e.levels, e.levels + 3);
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, tg.t, benchRank);
    const std::vector<QovStatus> x = runGrid(
        tg, nodes, [&](GeneralNode* g) { return XchgBenchmarks(g->node, nullptr, nullptr, 0, cross, 0); },
        [&](CaptainNode* cp) { return XchgBenchmarks(cp->node, levels[0], codes.data(), 4, cross, 0); });
    cqrec::rec = nullptr;
    gridstuff = &tg.t;
    for (QovStatus s : x) ASSERT_EQ(s, QOV_OK);
    const std::vector<std::string>& sent = rec.lines[0];
    /* the words by value, a row by its length: the digest is the row's own */
    std::vector<std::string> got;
    for (const std::string& l : sent) got.push_back(l.substr(0, l.find(" #")));
    ASSERT_GE(got.size(), 3u);
    const std::string arrangement = got[2];
    EXPECT_EQ(arrangement.rfind("send 1 i32 ", 0), 0u) << arrangement;
    std::vector<std::string> want = {"send 1 i32 24", "send 1 i32 4", arrangement};
    for (int32_t r = 0; r < 4; ++r) {
        want.push_back("send 1 byte x24");
        want.push_back("send 1 i32 0 0");   /* found on the full key, not a computed total */
    }
    for (const char* w : {"send 1 i32 24", "send 1 i32 0", "send 1 i32 0"}) want.push_back(w);
    want.push_back("sum all -> i32 0 | i32 0");
    EXPECT_EQ(got, want);
    EXPECT_EQ(cqrec::pairedTranscripts({rec.lines[0], rec.lines[1]}), "");
}

INSTANTIATE_TEST_SUITE_P(Captains, BenchGrid, ::testing::Values(1, 3));

TEST_P(BenchGrid, NoTableSendsOneCountAndLeavesBenchmarksOff) {
    build(GetParam());
    tg.client = Bytes{}.i32(0).b;
    const std::vector<QovStatus> st = runGrid(tg, nodes, [](GeneralNode* g) { return receiveBenchmarkDescs(g); },
                                              [](CaptainNode* cp) { return receiveBenchmarkDescsCpn(cp); });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_TRUE(tg.written.empty());
    for (Node& nd : nodes) {
        EXPECT_EQ(nd.ns.benchmarks, 0);
        EXPECT_EQ(nd.ns.benchRoot, nullptr);
    }
}

}  // namespace
