/*
** Packed key values: the key length, values of numeric and text variables
** with their zero filler, left-out variables, levels without a value, the
** compacted form with a fixed level, and one key for 0.0 and -0.0.
*/
#include "grid/merge/qovcapmerge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/node/gridslots_test.h"
#include "grid/node/ostrel.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

struct Keys {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    OSTREL_OPTIONS o{};
    NameInfo vars[3]{};
    CCVarLevels* s = nullptr;
    Keys() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
        o.runType = OSTREL_TASK_QUERY;
        const int32_t kind[3] = {1, 0, 0}, length[3] = {8, 5, 8};
        for (int32_t v = 0; v < 3; ++v) {
            memset(vars[v].name, ' ', 32);
            vars[v].kind = static_cast<uint8_t>(kind[v]);
            vars[v].attr[0] = length[v];
        }
        s = qovrskccInit(k.h, pool, 3, 0, vars, nullptr, &o, 0, nullptr);
    }
    ~Keys() {
        qovrskccClean(s);
        pool->destroy(pool);
    }
    std::string key(const int32_t* levels) {
        std::vector<uint8_t> out(static_cast<size_t>(qovcapKeyLength(s, levels)), 0);
        GetKeyValues(s, levels, out.data());
        return std::string(out.begin(), out.end());
    }
};

std::string hexOf(const std::string& b) {
    cbftest::MemFile f;
    f.put(0, b.data(), static_cast<int64_t>(b.size()));
    return f.hex();
}

TEST(PackedKeys, NumericAndTextValuesWithFillerLeftOutVariablesAndMissingLevels) {
    Keys k;
    ASSERT_NE(k.s, nullptr);
    const double x = 2.0;
    ASSERT_EQ(qovrskccMerge(k.s, 0, &x, 0, 0), 0);
    ASSERT_EQ(qovrskccMerge(k.s, 1, "ABCDE", 0, 0), 0);
    ASSERT_EQ(qovrskccMerge(k.s, 2, "EIGHTBYT", 0, 0), 0);
    ASSERT_EQ(qovrskccDoneNormalize(k.s), QOV_OK);
    const int32_t all[3] = {0, 0, 0}, none[3] = {-2, -2, -2}, textOnly[3] = {-2, 0, -2}, unknown[3] = {5, 3, -2};
    EXPECT_EQ(qovcapKeyLength(k.s, all), 24);
    EXPECT_EQ(qovcapKeyLength(k.s, none), 0);
    EXPECT_EQ(hexOf(k.key(all)), cbftest::hexOf("0000000000000040 4142434445000000 4549474854425954"));
    EXPECT_EQ(hexOf(k.key(textOnly)), cbftest::hexOf("4142434445000000")) << "length 5 takes 8, the last 3 zero";
    EXPECT_EQ(hexOf(k.key(unknown)), cbftest::hexOf("0000000000feffff 2020202020000000")) << "missing value, blanks";

    const int32_t classIndex[3] = {0, -1, -2}, grouping[1] = {0};
    std::vector<uint8_t> out(16, 0);
    GetKeyValuesCompacted(k.s, classIndex, grouping, out.data());
    EXPECT_EQ(std::string(out.begin(), out.end()), k.key(textOnly).insert(0, k.key(all).substr(0, 8)))
        << "the fixed level 0 packs its value whatever the list holds";
}

TEST(PackedKeys, PlusAndMinusZeroInEitherOrderGiveOneKey) {
    std::string keys[2];
    const double orders[2][2] = {{0.0, -0.0}, {-0.0, 0.0}};
    for (int32_t i = 0; i < 2; ++i) {
        Keys k;
        ASSERT_NE(k.s, nullptr);
        int32_t first[3] = {0, -2, -2}, second[3] = {0, -2, -2};
        uint8_t a[8], b[8];
        memcpy(a, &orders[i][0], 8);
        memcpy(b, &orders[i][1], 8);
        ASSERT_EQ(qovrskccNormalizeLevelKeys(k.s, first, a, 8), QOV_OK);
        ASSERT_EQ(qovrskccNormalizeLevelKeys(k.s, second, b, 8), QOV_OK);
        ASSERT_EQ(qovrskccDoneNormalize(k.s), QOV_OK);
        EXPECT_EQ(first[0], second[0]);
        EXPECT_EQ(k.key(first), k.key(second));
        keys[i] = k.key(first);
    }
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(keys[0], std::string(8, '\0'));
}

/* The messages a node sent: destination, element type and bytes. */
struct Sent {
    int32_t dest;
    QovGridHandle type;
    std::string bytes;
};
std::vector<Sent> gSent;

QovStatus recordSend(const void* buf, int32_t count, QovGridHandle type, int32_t dest, int32_t tag, QovGridHandle) {
    EXPECT_EQ(tag, 0);
    const int32_t size = type == gridtest::kByte ? 1 : type == gridtest::kInt32 ? 4 : 8;
    gSent.push_back({dest, type, std::string(static_cast<const char*>(buf), static_cast<size_t>(count) * size)});
    return QOV_OK;
}

/* A grid table whose sends are recorded, installed while alive. */
struct RecordingGrid {
    GridFunctionSlots t{};
    void* previous = gridstuff;
    RecordingGrid() {
        gridtest::fillSlots(t, 2, recordSend, nullptr, nullptr, nullptr, nullptr, nullptr);
        gridstuff = &t;
        gSent.clear();
    }
    ~RecordingGrid() { gridstuff = previous; }
};

std::string ints(std::initializer_list<int32_t> v) {
    std::string s;
    for (int32_t x : v) s.append(reinterpret_cast<const char*>(&x), 4);
    return s;
}

TEST(HeaderBlock, BlockFormCarriesKeyLengthRowsLevelsAndOneKeyPerSubPortfolio) {
    Keys k;
    ASSERT_NE(k.s, nullptr);
    for (double x : {2.0, 3.0}) qovrskccMerge(k.s, 0, &x, 0, 0);
    qovrskccMerge(k.s, 1, "ABCDE", 0, 0);
    ASSERT_EQ(qovrskccDoneNormalize(k.s), QOV_OK);
    const std::string rows = "r0r0r0r0r1r1r1r1r2r2r2r2r3r3r3r3";   /* four rows of 8 bytes, two per sub-portfolio */
    const int32_t levels[12] = {0, 0, -2, 0, 0, -2, 1, 0, -2, 1, 0, -2};
    RecordingGrid grid;
    ASSERT_EQ(SendHeaders(k.s, k.pool, 2, 1, 4, 2, rows.data(), 8, levels, 3, 0), QOV_OK);
    ASSERT_EQ(gSent.size(), 6u);
    EXPECT_EQ(gSent[0].bytes, ints({16}));
    EXPECT_EQ(gSent[1].bytes, ints({1}));
    EXPECT_EQ(gSent[2].bytes, rows);
    EXPECT_EQ(gSent[3].bytes, ints({-1}));
    EXPECT_EQ(gSent[4].bytes, ints({0, 0, -2, 0, 0, -2, 1, 0, -2, 1, 0, -2}));
    EXPECT_EQ(gSent[4].type, gridtest::kInt32);
    EXPECT_EQ(hexOf(gSent[5].bytes), cbftest::hexOf("0000000000000040 4142434445000000"
                                                    "0000000000000840 4142434445000000"));
    for (const Sent& m : gSent) EXPECT_EQ(m.dest, 1);

    for (const auto& [participating, noKeys] : {std::pair{0, 0}, std::pair{2, 1}}) {
        gSent.clear();
        ASSERT_EQ(SendHeaders(k.s, k.pool, participating, 1, 4, 2, rows.data(), 8, levels, 3, noKeys), QOV_OK);
        ASSERT_EQ(gSent.size(), 5u) << "no key message";
        EXPECT_EQ(gSent[0].bytes, ints({0}));
    }
    gSent.clear();
    ASSERT_EQ(SendHeaders(k.s, k.pool, 2, 1, 0, 2, nullptr, 8, levels, 3, 0), QOV_OK);
    EXPECT_EQ(gSent.size(), 3u) << "no rows: K 0, 1 and -1 only; empty messages are not sent";
    gSent.clear();
    qovh_pool_fail_after(k.pool, 1);
    EXPECT_EQ(SendHeaders(k.s, k.pool, 2, 1, 4, 2, rows.data(), 8, levels, 3, 0), QOV_S_NOMEM);
    qovh_pool_fail_after(k.pool, 0);
    EXPECT_TRUE(gSent.empty()) << "nothing is sent without the key buffer";
}

TEST(HeaderBlock, SubPortfolioCountsAndMarkToMarketOnlyValues) {
    int32_t V = 0;
    EXPECT_EQ(QueryNumSubports(13, 2, 3, &V), 2) << "truncated";
    EXPECT_EQ(V, 6);
    EXPECT_EQ(QueryNumSubports(12, 2, 0, nullptr), 6) << "at least one horizon";
    struct Case {
        int32_t kind, a, b, flag;
        int64_t want;
    };
    const Case cases[] = {{2, 0, 0, 0, 0}, {4, 1, 0, 0, 0}, {5, 0, 0, 0, 0}, {6, 0, 0, 0, 0}, {7, 0, 0, 0, 0},
                          {0, 0, 0, 0, 3 * 5}, {1, 2, 0, 0, 2 * 3 * 5}, {0, 0, 8, 0, 4 * 5}, {3, 1, 0, 1, 0}, {3, 1, 0, 0, 15}};
    for (const Case& c : cases) EXPECT_EQ(GetNumMtmOnlyVals(c.kind, 5, 3, 2, c.a, c.b, c.flag), c.want) << c.kind << " " << c.a;
}

TEST(SampleRows, StatesAddWithKeepMissingOffTheBaseCaseTailWithItOn) {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double m;
    memcpy(&m, &bits, 8);
    /* two states of two values, then a base-case tail of two values and one mark-to-market-only value */
    double row[7] = {1, 2, 3, 4, 10, 20, 30};
    const double received[7] = {m, 1, 1, 8.99e307, m, 5, m};
    AddSampleRow(row, received, 4, 3);
    uint64_t got = 0;
    memcpy(&got, &row[0], 8);
    EXPECT_EQ(got, bits) << "a missing received state value makes the sum missing";
    EXPECT_EQ(row[1], 3.0);
    EXPECT_EQ(row[2], 4.0);
    EXPECT_EQ(row[3], 1.7976931348623157e308);
    EXPECT_EQ(row[4], 10.0) << "the base case keeps its value beside a missing one";
    EXPECT_EQ(row[5], 25.0);
    EXPECT_EQ(row[6], 30.0);

    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"q", nullptr);
    ThreadQuerySamples s{};
    s.valuesPerNode = 7;
    ASSERT_EQ(AllocSamples(pool, &s, 3), QOV_OK);
    EXPECT_EQ(s.vectors[2] - s.vectors[0], 14);
    EXPECT_EQ(s.vectors[1][6], 0.0);
    qovh_pool_fail_after(pool, 2);
    EXPECT_EQ(AllocSamples(pool, &s, 3), QOV_S_NOMEM);
    qovh_pool_fail_after(pool, 0);
    pool->destroy(pool);
}

}  // namespace
