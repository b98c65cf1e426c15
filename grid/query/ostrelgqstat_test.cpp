/*
** The statistics path of a by-state query against scripted Captains: two
** Captains' state blocks joined into rows of all states and the base
** value, chunk by chunk, and every row's statistics equal to their
** definitions over the joined values; then the statistics answer: key
** blocks, rows in client order with the statistics the wire carries,
** level keys and the end of each set, the sets in key-text order.
*/
#include "grid/query/ostrelgqstat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "grid/node/gridslots_test.h"
#include "grid/stats/qovstvar.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
void put(Bytes& b, const T* p, size_t n) {
    const auto* c = reinterpret_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n * sizeof(T));
}
template <typename T>
Bytes bytesOf(const std::vector<T>& v) {
    Bytes b;
    put(b, v.data(), v.size());
    return b;
}
Bytes intBytes(int32_t v) { return Bytes(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); }

int64_t width(QovGridHandle type) {
    switch (type) {
    case gridtest::kInt32: return 4;
    case gridtest::kDouble: case gridtest::kInt64: case gridtest::kUint64: return 8;
    default: return 1;
    }
}

/* The scripted peers: per Captain the messages it sends, in order; what the General sends and writes. */
struct Peers {
    GridFunctionSlots t{};
    std::map<int32_t, std::deque<Bytes>> from;   /* per source rank */
    std::vector<std::pair<int32_t, int32_t>> words;  /* (dest, int32) of every one-word send */
    std::vector<int32_t> verdicts;               /* broadcast words */
    Bytes client;                                /* the client's stream */
    std::vector<size_t> setEnds;                 /* client stream length at each end of a set */
    std::deque<int32_t> clientWords;             /* what the client sends */
    std::string mismatch;                        /* a receive that did not match the script */
};
Peers* gPeers = nullptr;

QovStatus pSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t, QovGridHandle) {
    if (type == gridtest::kInt32 && n == 1) gPeers->words.emplace_back(dest, *static_cast<const int32_t*>(buf));
    return QOV_OK;
}
QovStatus pRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t, QovGridHandle, QovGridRecvStatus*) {
    auto& q = gPeers->from[source];
    const size_t want = static_cast<size_t>(n) * width(type);
    if (q.empty() || q.front().size() != want) {
        gPeers->mismatch += "recv " + std::to_string(want) + " bytes from " + std::to_string(source) + " got " +
                            (q.empty() ? std::string("nothing") : std::to_string(q.front().size())) + "; ";
        std::memset(buf, 0, want);
        if (!q.empty()) q.pop_front();
        return QOV_OK;
    }
    std::memcpy(buf, q.front().data(), want);
    q.pop_front();
    return QOV_OK;
}
QovStatus pBcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) {
    if (type == gridtest::kInt32 && n == 1) gPeers->verdicts.push_back(*static_cast<int32_t*>(buf));
    return QOV_OK;
}
QovStatus pAllreduce(const void*, void*, int32_t, QovGridHandle, QovGridHandle, QovGridHandle) { return QOV_OK; }
QovStatus pClientRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
    int32_t v = 0;
    if (!gPeers->clientWords.empty()) {
        v = gPeers->clientWords.front();
        gPeers->clientWords.pop_front();
    }
    std::memset(buf, 0, static_cast<size_t>(bytes));
    std::memcpy(buf, &v, std::min<size_t>(4, static_cast<size_t>(bytes)));
    return QOV_OK;
}
QovStatus pClientWrite(QovGridChannel*, const void* buf, int64_t bytes) {
    put(gPeers->client, static_cast<const uint8_t*>(buf), static_cast<size_t>(bytes));
    return QOV_OK;
}
QovStatus pEndSet(QovGridChannel*) {
    gPeers->setEnds.push_back(gPeers->client.size());
    return QOV_OK;
}

constexpr int32_t kStates0 = 120, kStates1 = 130, kStates = kStates0 + kStates1;
constexpr int32_t kSets = 3;
constexpr int32_t kVars = 2;
constexpr int32_t kRows = kSets * kVars;   /* one horizon */
constexpr int64_t kRow = STATS_HDR_BYTES + 8 * STATS_BUILTIN;

/* Rule 1 at level p, written from its definition. */
double rule1(std::vector<double> x, double p) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    const double np = n * p;
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0;
    const auto pos = [&](double q) { return static_cast<size_t>(std::max(std::min(q, n) - 1, 0.0)); };
    const double a = x[pos(f)], b = x[pos(f + 1)];
    return a == b ? a : (1 - g) * a + g * b;
}

/* Captain c's value of row r at its state s (ties every fifth state), and the base value of row r. */
double captainValue(int32_t c, int32_t r, int32_t s) {
    return std::round(100.0 * std::sin(0.37 * (s + c * kStates0) + 1.7 * r)) + (s % 5 == 0 ? 0.0 : 0.125 * r);
}
double baseValue(int32_t r) { return 500.0 + r; }

struct StatQuery : ::testing::Test {
    qovt::Kernel k;
    Peers peers;
    NodeState ns{};
    GeneralNode gen{};
    GenStepContext ctx{};
    QueryState qs{};
    OSTREL_CROSINFO record{};
    NameInfo vars[kVars + 1]{};
    GqClassVar classVar{1, 8, 8};
    int32_t classIndex = -1;
    int32_t active[2] = {1, 1};
    int32_t activeList[2] = {0, 1};
    int32_t dealt[2] = {kStates0, kStates1};
    const double keys[kSets] = {10.0, 1.5, -1.0};
    char channel = 0;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        gPeers = &peers;
        gridtest::fillSlots(peers.t, 2, pSend, pRecv, pBcast, pAllreduce, pClientRead, pClientWrite);
        peers.t.clientWrite2 = pClientWrite;
        peers.t.clientEndSet = pEndSet;
        gridstuff = &peers.t;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"StatQueryTest", nullptr);
        ns.base.cubeCount = 1;
        ns.isGeneral = 1;
        ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        ns.ownRank = 2;
        ns.captains = 2;
        ns.activeCount = 2;
        ns.baseCaptain = 1;
        ns.horizons = 1;
        ns.stateCount = kStates;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 2;
        vars[0].attr[3] = 0x8000000 | 3;
        vars[1].attr[3] = 0x8000000 | 5;
        std::strcpy(vars[0].name, "VALUE");
        std::strcpy(vars[1].name, "PL");
        ns.outVars = vars;
        ns.outVarCount = kVars;
        gen.node = &ns;
        gen.active = active;
        gen.activeList = activeList;
        gen.dealtStates = dealt;
        ctx.gen = &gen;
        ctx.qs = &qs;
        ctx.classCount = 1;
        ctx.classVars = &classVar;
        ctx.stats.settings = StatsSettings{1, 0, 10, 0, 0.05};
        ctx.queryPool = k.h->qovPoolCreate(k.h, &pp, L"GenQueryPool", nullptr);
        crosSetInt(&record, CROS_KIND, QK_STATISTICS);
        crosSetInt(&record, CROS_KEYCOUNT, 1);
        crosSetLink(&record, CROS_CLASSIDX, &classIndex);
        qs.query = &record;
    }
    void TearDown() override {
        FreeQueryMem(&ctx, 0);
        ns.base.pool->destroy(ns.base.pool);
        gridstuff = nullptr;
        gPeers = nullptr;
        Exported_QOVHandle = nullptr;
    }

    /* The base Captain's result headers of the query (flags of the row's variable, 12 instruments). */
    Bytes headerBlock() const {
        Bytes b;
        for (int32_t r = 0; r < kRows; ++r) {
            uint8_t h[kRow] = {};
            const int32_t i = r % kVars, set = r / kVars, ninst = 12;
            std::memcpy(h + STATS_HDR_OUTVAR, &i, 4);
            std::memcpy(h + STATS_HDR_FLAGS, &vars[i].attr[3], 4);
            std::memcpy(h + HDR_SET, &set, 4);
            std::memcpy(h + STATS_HDR_NINST, &ninst, 4);
            put(b, h, kRow);
        }
        return b;
    }
    /* The script of a query of kRows rows in chunks of the given Captain rows. */
    void script(const std::vector<int32_t>& chunks) {
        auto& base = peers.from[1];
        auto& other = peers.from[0];
        base.push_back(intBytes(kRows));
        base.push_back(intBytes(8));           /* K: one numeric class variable */
        base.push_back(intBytes(1));           /* one piece */
        base.push_back(headerBlock());
        base.push_back(intBytes(-1));          /* every row's levels */
        std::vector<int32_t> levels;
        for (int32_t r = 0; r < kRows; ++r) levels.push_back(r / kVars);
        base.push_back(bytesOf(levels));
        base.push_back(bytesOf(std::vector<double>(keys, keys + kSets)));
        base.push_back(intBytes(chunks[0]));
        other.push_back(intBytes(OSTREL_W_OK));  /* sync after the chunk sizes */
        base.push_back(intBytes(OSTREL_W_OK));
        int32_t first = 0;
        for (size_t c = 0; c < chunks.size(); ++c) {
            const int32_t Q = chunks[c];
            std::vector<double> b0, b1;
            std::vector<int32_t> counts;
            for (int32_t j = 0; j < Q; ++j) {
                const int32_t r = first + j;
                for (int32_t s = 0; s < kStates0; ++s) b0.push_back(captainValue(0, r, s));
                for (int32_t s = 0; s < kStates1; ++s) b1.push_back(captainValue(1, r, s));
                b1.push_back(baseValue(r));
                counts.push_back(r % 3);
            }
            other.push_back(bytesOf(b0));
            base.push_back(bytesOf(b1));
            base.push_back(bytesOf(counts));
            base.push_back(intBytes(0));         /* no extra samples */
            base.push_back(intBytes(0));
            first += Q;
            if (c + 1 < chunks.size()) base.push_back(intBytes(chunks[c + 1]));
        }
    }
    std::vector<double> joined(int32_t r) const {
        std::vector<double> x;
        for (int32_t s = 0; s < kStates0; ++s) x.push_back(captainValue(0, r, s));
        for (int32_t s = 0; s < kStates1; ++s) x.push_back(captainValue(1, r, s));
        return x;
    }
    double statOf(int32_t r, int32_t s) const {
        double v;
        std::memcpy(&v, qs.statHeaders + r * kRow + STATS_HDR_BYTES + 8 * s, 8);
        return v;
    }
};

TEST_F(StatQuery, RowsJoinedFromEveryCaptainChunkByChunkHaveTheStatisticsOfAllStates) {
    script({4, 2});
    uint8_t* headers = nullptr;
    int32_t rows = -1;
    ASSERT_EQ(RunNewStatQuery(&ctx, &headers, &rows), QOV_OK);
    EXPECT_EQ(peers.mismatch, "");
    for (auto& [src, q] : peers.from) EXPECT_TRUE(q.empty()) << "Captain " << src << " has unread messages";
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(headers, qs.statHeaders) << "the same rows: no derived variables";
    const std::vector<std::pair<int32_t, int32_t>> go = {{0, OSTREL_W_OK}, {1, OSTREL_W_OK}};
    EXPECT_EQ(peers.words, go);
    EXPECT_EQ(peers.verdicts, std::vector<int32_t>{OSTREL_W_OK});
    EXPECT_EQ(qs.rowCount, kRows);
    EXPECT_EQ(ctx.setCount, kSets);
    for (int32_t r = 0; r < kRows; ++r) {
        SCOPED_TRACE(r);
        const std::vector<double> x = joined(r);
        EXPECT_EQ(statOf(r, ST_NUMPRICE), kStates);
        EXPECT_EQ(statOf(r, ST_VALUE), baseValue(r));
        EXPECT_EQ(statOf(r, ST_MIN), *std::min_element(x.begin(), x.end()));
        EXPECT_EQ(statOf(r, ST_MAX), *std::max_element(x.begin(), x.end()));
        EXPECT_EQ(statOf(r, ST_VAR), rule1(x, 0.05));
        EXPECT_EQ(statOf(r, ST_MEDIAN), rule1(x, 0.5));
        long double sum = 0;
        for (double v : x) sum += v;
        EXPECT_NEAR(statOf(r, ST_MEAN), static_cast<double>(sum / kStates), 1e-12 * std::fabs(static_cast<double>(sum)));
        double count;
        std::memcpy(&count, qs.statHeaders + r * kRow + HDR_ROWCOUNT, 8);
        EXPECT_EQ(count, r % 3) << "the base Captain's row count";
        EXPECT_EQ(qs.levels[r], r / kVars);
    }
}

TEST_F(StatQuery, DerivedVariablesMakeClientRowsOfTheirOwnBesideTheCaptainRows) {
    /* a relative change to the base value, derived on the General from the mark-to-market row */
    std::strcpy(vars[2].name, "RET");
    vars[2].attr[3] = 0x10000000 | 7;
    ns.outVarCount = 3;
    script({4, 2});
    uint8_t* headers = nullptr;
    int32_t rows = -1;
    ASSERT_EQ(RunNewStatQuery(&ctx, &headers, &rows), QOV_OK);
    EXPECT_EQ(peers.mismatch, "");
    EXPECT_EQ(rows, kRows);
    EXPECT_NE(headers, qs.statHeaders) << "the Captain rows are handed back apart from the client rows";
    ASSERT_EQ(qs.rowCount, 3 * kSets);
    for (int32_t set = 0; set < kSets; ++set) {
        SCOPED_TRACE(set);
        const int32_t mtm = set * kVars;   /* the Captain row of the set's mark-to-market variable */
        const std::vector<double> value = joined(mtm), pl = joined(mtm + 1);
        std::vector<double> ret;
        for (double v : value) ret.push_back((v - baseValue(mtm)) / std::fabs(baseValue(mtm)));
        EXPECT_EQ(statOf(3 * set, ST_VAR), rule1(value, 0.05));
        EXPECT_EQ(statOf(3 * set + 1, ST_VAR), rule1(pl, 0.05));
        EXPECT_EQ(statOf(3 * set + 2, ST_VAR), rule1(ret, 0.05));
        EXPECT_EQ(statOf(3 * set + 2, ST_MAX), *std::max_element(ret.begin(), ret.end()));
        EXPECT_EQ(statOf(3 * set + 2, ST_VALUE), 0.0);
        int32_t outVar;
        std::memcpy(&outVar, qs.statHeaders + (3 * set + 2) * kRow + STATS_HDR_OUTVAR, 4);
        EXPECT_EQ(outVar, 2);
        EXPECT_EQ(qs.levels[3 * set + 2], set);
    }
}

TEST_F(StatQuery, NoRowsAndBrokenChunkCounts) {
    /* R = 0: the go word to every Captain, one sync, nothing handed back */
    peers.from[1].push_back(intBytes(0));
    peers.from[0].push_back(intBytes(OSTREL_W_OK));
    peers.from[1].push_back(intBytes(OSTREL_W_OK));
    uint8_t* headers = reinterpret_cast<uint8_t*>(&channel);
    int32_t rows = -1;
    EXPECT_EQ(RunNewStatQuery(&ctx, &headers, &rows), QOV_OK);
    EXPECT_EQ(headers, nullptr);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(peers.words.size(), 2u);
    EXPECT_EQ(peers.verdicts, std::vector<int32_t>{OSTREL_W_OK});
    EXPECT_EQ(qs.statHeaders, nullptr);
    /* a later chunk larger than the first breaks the exchange: a controlled stop */
    const GridFunctionSlots t = peers.t;
    peers = Peers{};
    peers.t = t;
    FreeQueryMem(&ctx, 0);
    QOVPoolParams pp{};
    ctx.queryPool = k.h->qovPoolCreate(k.h, &pp, L"GenQueryPool", nullptr);
    script({2, 4});
    EXPECT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), OSTREL_S_STOP);
}

/* The expected answer of one set: key block, its rows with total statistics, its level keys. */
Bytes expectedSet(const QueryState& qs, int32_t set, double key, int32_t total) {
    Bytes b = intBytes(8);
    put(b, &key, 1);
    put(b, &key, 1);
    const uint64_t miss = QOVSTATS_MISSING_BITS;
    for (int32_t i = 0; i < kVars; ++i) {
        put(b, qs.statHeaders + (set * kVars + i) * kRow, static_cast<size_t>(kRow));
        for (int32_t s = STATS_BUILTIN; s < total; ++s) put(b, &miss, 1);
    }
    for (int32_t i = 0; i < kVars; ++i) put(b, qs.levels + set * kVars + i, 1);
    return b;
}

TEST_F(StatQuery, AnswerSendsTheSetsInKeyTextOrderWithTheStatisticsTheWireCarries) {
    script({6});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    ASSERT_EQ(peers.mismatch, "");
    /* two statistics defined beyond the 38 selected: the wire carries 40 per row */
    StatsSelection sel{40, STATS_BUILTIN, 0, 0, nullptr};
    ctx.stats.selection = &sel;
    struct Case {
        int32_t descending, first, count;
        std::vector<int32_t> sets;   /* expected sets in the order sent */
    };
    /* key texts "      10", "     1.5", "      -1": as bytes -1 < 10 < 1.5, not the numbers' order */
    const Case cases[] = {{0, 1, 3, {2, 0, 1}}, {1, 1, 3, {1, 0, 2}}, {0, 2, 1, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descending * 100 + c.first * 10 + c.count);
        peers.client.clear();
        peers.setEnds.clear();
        peers.clientWords = {96};   /* the client's row capacity, read and not used */
        crosSetInt(&record, CROS_DESCENDING, c.descending);
        ctx.firstRowToSend = (c.first - 1) * kVars + 1;
        ctx.rowsToSend = c.count * kVars;
        ASSERT_EQ(SendStatBody(&ctx, &qs), QOV_OK);
        EXPECT_TRUE(peers.clientWords.empty());
        Bytes want;
        std::vector<size_t> ends;
        for (int32_t s : c.sets) {
            const Bytes set = expectedSet(qs, s, keys[s], 40);
            want.insert(want.end(), set.begin(), set.end());
            ends.push_back(want.size());
        }
        EXPECT_EQ(peers.client, want);
        EXPECT_EQ(peers.setEnds, ends);
    }
    /* asked again sorted by the MEAN of variable 1: the set-aside tree's nodes move into the new order */
    std::vector<int32_t> byMean = {0, 1, 2};
    std::sort(byMean.begin(), byMean.end(), [&](int32_t a, int32_t b) { return statOf(a * kVars + 1, ST_MEAN) < statOf(b * kVars + 1, ST_MEAN); });
    ASSERT_NE(statOf(byMean[0] * kVars + 1, ST_MEAN), statOf(byMean[1] * kVars + 1, ST_MEAN));
    qs.prevOrder = qs.order;
    qs.prevOrderKeyPlace = qs.orderKeyPlace;
    qs.order = nullptr;
    crosSetInt(&record, CROS_SORT, 1);
    crosSetInt(&record, CROS_SORTSTAT, ST_MEAN);
    crosSetInt(&record, CROS_SORTVAR, 1);
    crosSetInt(&record, CROS_DESCENDING, 0);
    ctx.firstRowToSend = 1;
    ctx.rowsToSend = kRows;
    peers.client.clear();
    peers.clientWords = {96};
    ASSERT_EQ(SendStatBody(&ctx, &qs), QOV_OK);
    EXPECT_EQ(qs.prevOrder, nullptr);
    Bytes want;
    for (int32_t s : byMean) {
        const Bytes set = expectedSet(qs, s, keys[s], 40);
        want.insert(want.end(), set.begin(), set.end());
    }
    EXPECT_EQ(peers.client, want);
    /* a sort statistic beyond the statistics the wire carries gives no tree */
    FreeQueryMem(&ctx, 0);
    qs.order = nullptr;
    crosSetInt(&record, CROS_SORTSTAT, 40);
    EXPECT_EQ(GenCreateStatAVL(&ctx, &qs, 1, nullptr), nullptr);
}

}  // namespace
