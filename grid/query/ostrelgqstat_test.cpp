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
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "grid/node/runharness.h"
#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/query/ostrelgq_test.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/scripted_captains.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "skmem.h"
#include "grid/stats/quantile_test.h"
#include "grid/stats/qovstuser.h"
#include "grid/stats/qovstvar.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using stattest::rule1;

using gqt::ScriptedGrid;
using Bytes = std::string;

template <typename T>
void put(Bytes& b, const T* p, size_t n) {
    b.append(reinterpret_cast<const char*>(p), n * sizeof(T));
}
template <typename T>
Bytes bytesOf(const std::vector<T>& v) {
    Bytes b;
    put(b, v.data(), v.size());
    return b;
}

using gqtest::ClientReader;

constexpr int32_t kStates0 = 120, kStates1 = 130, kStates = kStates0 + kStates1;
constexpr int32_t kSets = 3;
constexpr int32_t kVars = 2;
constexpr int32_t kRows = kSets * kVars;   /* one horizon */
constexpr int64_t kRow = STATS_HDR_BYTES + 8 * STATS_BUILTIN;

/* Captain c's value of row r at its state s (ties every fifth state), and the base value of row r. */
double captainValue(int32_t c, int32_t r, int32_t s) {
    return std::round(100.0 * std::sin(0.37 * (s + c * kStates0) + 1.7 * r)) + (s % 5 == 0 ? 0.0 : 0.125 * r);
}
double baseValue(int32_t r) { return 500.0 + r; }

struct StatQuery : ::testing::Test {
    qovt::Kernel k{ostrelt::extConfig()};
    ScriptedGrid peers{2};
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
        Exported_QOVHandle = nullptr;
    }

    /* The base Captain's result headers of the query (flags of the row's variable, 12 instruments). */
    Bytes headerBlock() const {
        Bytes b;
        for (int32_t r = 0; r < kRows; ++r) {
            uint8_t h[kRow] = {};
            const int32_t i = r % kVars, set = r / setRows, ninst = 12;
            std::memcpy(h + STATS_HDR_OUTVAR, &i, 4);
            std::memcpy(h + STATS_HDR_FLAGS, &vars[i].attr[3], 4);
            std::memcpy(h + HDR_SET, &set, 4);
            std::memcpy(h + STATS_HDR_NINST, &ninst, 4);
            const int32_t cube = cubeOf(r);
            std::memcpy(h + HDR_CUBE, &cube, 4);
            put(b, h, kRow);
        }
        return b;
    }
    /* A set's instrument statistics as the base Captain sends them: minimum, maximum, sum of squares. */
    static std::vector<double> setStats(int32_t set) { return {100.0 + set, 200.0 + set, 5e4 + set}; }
    int32_t base = 1;                          /* the base Captain: its block ends with the base values */
    int32_t cubes = 1;                         /* the rows of each variable list belong to the cubes in turn */
    int32_t setRows = kVars;                   /* rows of a set: a list per horizon of each cube */
    double (*valueOf)(int32_t c, int32_t r, int32_t s) = captainValue;   /* what Captain c sends of row r at its state s */
    /*
    ** The script of a query of kRows rows in chunks of the given Captain
    ** rows; with a width the base Captain sends each chunk's sets'
    ** statistics (sets of them in a chunk, sets -1: as many as it holds).
    */
    void script(const std::vector<int32_t>& chunks, int32_t width = 0, int32_t sets = -1) {
        peers.captainInt(base, kRows);
        peers.captainInt(base, 8);                /* K: one numeric class variable */
        peers.captainInt(base, 1);                /* one piece */
        peers.captainBytes(base, headerBlock());
        peers.captainInt(base, -1);               /* every row's levels */
        std::vector<int32_t> levels;
        for (int32_t r = 0; r < kRows; ++r) levels.push_back(r / setRows);
        peers.captainInts(base, levels);
        peers.captainDoubles(base, std::vector<double>(keys, keys + kRows / setRows));
        peers.captainInt(base, chunks[0]);
        peers.syncWords();                     /* after the chunk sizes */
        int32_t first = 0;
        for (size_t c = 0; c < chunks.size(); ++c) {
            const int32_t Q = chunks[c];
            std::vector<double> b0, b1;
            std::vector<int32_t> counts;
            for (int32_t j = 0; j < Q; ++j) {
                const int32_t r = first + j;
                for (int32_t s = 0; s < statesOf(0, r); ++s) b0.push_back(valueOf(0, r, s));
                for (int32_t s = 0; s < statesOf(1, r); ++s) b1.push_back(valueOf(1, r, s));
                (base == 0 ? b0 : b1).push_back(baseValue(r));
                /* rows laid out per cube are padded to the Captain's widest share */
                b0.resize(static_cast<size_t>(j + 1) * (kStates0 + (base == 0 ? 1 : 0)), -777.0);
                b1.resize(static_cast<size_t>(j + 1) * (kStates1 + (base == 1 ? 1 : 0)), -777.0);
                counts.push_back(r % 3);
            }
            peers.captainDoubles(0, b0);
            peers.captainDoubles(1, b1);
            peers.captainInts(base, counts);
            if (width > 0) {
                const int32_t K = sets >= 0 ? sets : Q / kVars;
                peers.captainInt(base, width);
                peers.captainInt(base, K);
                for (int32_t k = 0; k < K; ++k) {
                    std::vector<double> x = setStats(first / kVars + k);
                    x.resize(static_cast<size_t>(width), -1.0);
                    peers.captainDoubles(base, x);
                }
            } else {
                peers.captainInt(base, 0);        /* no extra samples */
                peers.captainInt(base, 0);
            }
            first += Q;
            if (c + 1 < chunks.size()) peers.captainInt(base, chunks[c + 1]);
        }
    }
    /* with rows laid out per cube: per Captain its states of cube 0 and cube 1 (its widest share is dealt[c]) */
    std::vector<int32_t> shares;
    void perCubeLayout(int32_t baseRank);
    void perCubeQuery(int32_t baseRank);
    int32_t cubeOf(int32_t r) const { return (r / kVars) % (shares.empty() ? cubes : 2); }
    int32_t statesOf(int32_t c, int32_t r) const {
        return shares.empty() ? dealt[c] : shares[static_cast<size_t>(c) * 2 + static_cast<size_t>(cubeOf(r))];
    }
    std::vector<double> joined(int32_t r) const {
        std::vector<double> x;
        for (int32_t s = 0; s < statesOf(0, r); ++s) x.push_back(valueOf(0, r, s));
        for (int32_t s = 0; s < statesOf(1, r); ++s) x.push_back(valueOf(1, r, s));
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
    EXPECT_TRUE(peers.scriptUsed());
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(headers, qs.statHeaders) << "the same rows: no derived variables";
    EXPECT_EQ(peers.ints("send", 0), std::vector<int32_t>{OSTREL_W_OK});
    EXPECT_EQ(peers.ints("send", 1), std::vector<int32_t>{OSTREL_W_OK});
    EXPECT_EQ(peers.ints("bcast"), std::vector<int32_t>{OSTREL_W_OK});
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

/*
** A comparison of two cubes with different state counts (sets 0 and 2 of
** the first cube, set 1 of the second): every Captain pads its rows to its
** widest share, and each row's statistics cover its own cube's states, the
** base value right after them; a base Captain first or last alike.
*/
void StatQuery::perCubeLayout(int32_t baseRank) {
    base = baseRank;
    ns.baseCaptain = baseRank;
    shares = {kStates0, 50, kStates1 - 60, kStates1};   /* cube 0: 120 + 70 states, cube 1: 50 + 130 */
    gen.setStates = shares.data();
    gen.fileSets = 2;
    ns.skipStep2 = 1;
    ns.options.runFlags |= OSTREL_RUN_SUBCUBES;
    ns.base.cubeCount = 2;
    ns.logicalCubes = 2;
    ns.horizonSlices = 1;
    ASSERT_EQ(GqMakeCubeRowTable(&ctx), QOV_OK);
}

void StatQuery::perCubeQuery(int32_t baseRank) {
    perCubeLayout(baseRank);
    script({4, 2});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    EXPECT_TRUE(peers.scriptUsed());
    for (int32_t r = 0; r < kRows; ++r) {
        SCOPED_TRACE(r);
        const std::vector<double> x = joined(r);
        EXPECT_EQ(statOf(r, ST_NUMPRICE), static_cast<double>(x.size()));
        EXPECT_EQ(statOf(r, ST_VALUE), baseValue(r));
        EXPECT_EQ(statOf(r, ST_MIN), *std::min_element(x.begin(), x.end()));
        EXPECT_EQ(statOf(r, ST_MAX), *std::max_element(x.begin(), x.end()));
        EXPECT_EQ(statOf(r, ST_MEDIAN), rule1(x, 0.5));
        EXPECT_EQ(statOf(r, ST_VAR), rule1(x, 0.05));
    }
}

TEST_F(StatQuery, EachRowOfAComparisonWithDifferentStateCountsHasTheStatisticsOfItsCubesStates) { perCubeQuery(1); }

TEST_F(StatQuery, AFirstBaseCaptainsBaseValueFollowsEveryCaptainsStatesOfTheRowsCube) { perCubeQuery(0); }

/* The first Captain as the base Captain: its base values go to the row's end, the second Captain's states follow its own. */
TEST_F(StatQuery, TheBaseValueOfAFirstBaseCaptainEndsTheRowBehindEveryCaptainsStates) {
    base = 0;
    ns.baseCaptain = 0;
    script({kRows});
    uint8_t* headers = nullptr;
    int32_t rows = -1;
    ASSERT_EQ(RunNewStatQuery(&ctx, &headers, &rows), QOV_OK);
    EXPECT_TRUE(peers.scriptUsed());
    ASSERT_EQ(rows, kRows);
    for (int32_t r = 0; r < kRows; ++r) {
        SCOPED_TRACE(r);
        const std::vector<double> x = joined(r);
        EXPECT_EQ(statOf(r, ST_NUMPRICE), kStates);
        EXPECT_EQ(statOf(r, ST_VALUE), baseValue(r));
        EXPECT_EQ(statOf(r, ST_MIN), *std::min_element(x.begin(), x.end()));
        EXPECT_EQ(statOf(r, ST_MAX), *std::max_element(x.begin(), x.end()));
        EXPECT_EQ(statOf(r, ST_MEDIAN), rule1(x, 0.5));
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
    EXPECT_TRUE(peers.scriptUsed());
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

/*
** The base Captain's instrument statistics of each chunk's sets go into
** the header of the set's mark-to-market row (minimum at 56, maximum at
** 48, sum of squares at 64); a block that does not fit the chunk (sets or
** width) is read whole and fails the query.
*/
TEST_F(StatQuery, InstrumentStatisticsOfEachSetGoToItsMarkToMarketRow) {
    script({4, 2}, 3);
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    EXPECT_TRUE(peers.scriptUsed());
    for (int32_t set = 0; set < kSets; ++set) {
        SCOPED_TRACE(set);
        const std::vector<double> want = setStats(set);
        OSTREL_HEADERROW h{};
        std::memcpy(&h, qs.statHeaders + set * kVars * kRow, sizeof h);
        EXPECT_EQ(h.outVarFlags, 3);
        EXPECT_EQ(h.minValue, want[0]);
        EXPECT_EQ(h.maxValue, want[1]);
        EXPECT_EQ(h.sumSquares, want[2]);
    }
    const struct {
        const char* what;
        int32_t width, sets;
    } bad[] = {{"a set too many", 3, 4}, {"a width that is no whole triple", 4, -1}, {"more cubes than the run has", 6, -1}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        FreeQueryMem(&ctx, 0);
        QOVPoolParams pp{};
        ctx.queryPool = k.h->qovPoolCreate(k.h, &pp, L"GenQueryPool", nullptr);
        script({6}, b.width, b.sets);
        EXPECT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), GQ_S_FAILED);
        EXPECT_TRUE(peers.scriptUsed()) << "the block is read whole";
    }
}

/*
** Base cells queried by their instrument identifier: each Captain's block
** of a VALUE row opens with the presummed block of its states (count,
** minimum, maximum, sum, sum of squares, P&L sum of squares). The General
** folds them into one and answers the moments of all states; the PL rows,
** flagged as no base-cell variable, keep their values and full statistics.
*/
struct CellBlock {
    double b[2][6];   /* Captain 0's and Captain 1's presummed block */
};
constexpr CellBlock kCells[kSets] = {
    {{{3, -2, 5, 6, 30, 12}, {2, -4, 1, -3, 17, 8}}},
    {{{4, 1, 7, 16, 70, 9}, {0, 0, 0, 0, 0, 0}}},       /* Captain 1 counted nothing: no minimum of 0 */
    {{{0, 0, 0, 0, 0, 0}, {2, 9, 11, 20, 1e308, 1}}},   /* the sums of squares saturate */
};
double cellValue(int32_t c, int32_t r, int32_t s) {
    if (r % kVars == 1) return captainValue(c, r, s);
    return s < 6 ? kCells[r / kVars].b[c][s] : 77.0;    /* the rest of a block is not read */
}

TEST_F(StatQuery, BaseCellRowsFoldEveryCaptainsPresummedBlockIntoTheMomentsOfAllStates) {
    int32_t marks[1] = {0}, instVar[1] = {0};
    ctx.stats.baseCellMarks = marks;
    ctx.stats.cubeMarks = 1;
    ctx.cubeInstVar = instVar;            /* the class variable holds the cells' instrument identifier */
    vars[1].attr[3] |= OV_NOT_BASECELL;
    valueOf = cellValue;
    script({4, 2});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    EXPECT_TRUE(peers.scriptUsed());
    EXPECT_EQ(marks[0], 0) << "the marks are cleared after each chunk";
    struct Want {
        double n, min, max, sum, sumsq;
    };
    const Want want[kSets] = {{5, -4, 5, 3, 47}, {4, 1, 7, 16, 70}, {2, 9, 11, 20, 1.7976931348623157e308}};
    for (int32_t set = 0; set < kSets; ++set) {
        SCOPED_TRACE(set);
        const int32_t r = set * kVars;
        const Want& w = want[set];
        EXPECT_EQ(statOf(r, ST_NUMPRICE), w.n);
        EXPECT_EQ(statOf(r, ST_MIN), w.min);
        EXPECT_EQ(statOf(r, ST_MAX), w.max);
        EXPECT_DOUBLE_EQ(statOf(r, ST_MEAN), w.sum / w.n);
        if (w.sumsq == DBL_MAX)
            EXPECT_TRUE(std::isnan(statOf(r, ST_STD))) << "a saturated sum of squares gives no deviation";
        else
            EXPECT_DOUBLE_EQ(statOf(r, ST_STD), std::sqrt((w.sumsq - w.sum * w.sum / w.n) / (w.n - 1)));
        EXPECT_EQ(statOf(r, ST_VALUE), baseValue(r));
        for (int32_t slot : {ST_VAR, ST_MEDIAN, ST_Q1, ST_ES, ST_SKEWNESS})
            EXPECT_TRUE(std::isnan(statOf(r, slot))) << "moments only: slot " << slot;
        const std::vector<double> x = joined(r + 1);
        EXPECT_EQ(statOf(r + 1, ST_NUMPRICE), kStates) << "the PL row keeps its values";
        EXPECT_EQ(statOf(r + 1, ST_MIN), *std::min_element(x.begin(), x.end()));
        EXPECT_EQ(statOf(r + 1, ST_VAR), rule1(x, 0.05));
    }
}

/*
** The same base cells in a comparison of two cubes with different state
** counts (set 1 of the second cube): each Captain's presummed block sits at
** the end of the earlier Captains' shares of the row's own cube.
*/
TEST_F(StatQuery, BaseCellRowsOfAComparisonFoldEachCaptainsBlockAfterTheSharesOfTheRowsCube) {
    int32_t marks[2] = {0, 0}, instVar[2] = {0, 0};
    ctx.stats.baseCellMarks = marks;
    ctx.stats.cubeMarks = 2;
    ctx.cubeInstVar = instVar;
    vars[1].attr[3] |= OV_NOT_BASECELL;
    valueOf = cellValue;
    perCubeLayout(1);
    script({4, 2});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    EXPECT_TRUE(peers.scriptUsed());
    const double want[kSets][4] = {{5, -4, 5, 3}, {4, 1, 7, 16}, {2, 9, 11, 20}};   /* count, minimum, maximum, sum */
    for (int32_t set = 0; set < kSets; ++set) {
        SCOPED_TRACE(set);
        const int32_t r = set * kVars;
        EXPECT_EQ(statOf(r, ST_NUMPRICE), want[set][0]);
        EXPECT_EQ(statOf(r, ST_MIN), want[set][1]);
        EXPECT_EQ(statOf(r, ST_MAX), want[set][2]);
        EXPECT_DOUBLE_EQ(statOf(r, ST_MEAN), want[set][3] / want[set][0]);
        EXPECT_EQ(statOf(r, ST_VALUE), baseValue(r));
        EXPECT_EQ(statOf(r + 1, ST_NUMPRICE), static_cast<double>(joined(r + 1).size())) << "the PL row: its cube's states";
    }
}

/*
** Three cubes side by side, one set of a row list per cube, the first
** cube not keeping its cells' instrument identifier: the rows of the
** second and third cubes fold their Captains' presummed blocks, the
** first cube's are plain values of all states with their full statistics.
*/
TEST_F(StatQuery, OnlyTheRowsOfACubeWhoseInstrumentIsQueriedFoldTheirBlocks) {
    int32_t marks[3] = {0, 0, 0}, instVar[3] = {-1, 0, 0};
    ns.base.cubeCount = 3;
    ns.logicalCubes = 3;
    ns.horizonSlices = 3;
    cubes = 3;
    setRows = kRows;
    ctx.stats.baseCellMarks = marks;
    ctx.stats.cubeMarks = 3;
    ctx.cubeInstVar = instVar;
    vars[1].attr[3] |= OV_NOT_BASECELL;
    valueOf = cellValue;
    script({6});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    EXPECT_TRUE(peers.scriptUsed());
    const struct {
        int32_t cube;
        double n, min, max;
    } folded[] = {{1, 4, 1, 7}, {2, 2, 9, 11}};
    for (const auto& f : folded) {
        SCOPED_TRACE(f.cube);
        EXPECT_EQ(statOf(f.cube * kVars, ST_NUMPRICE), f.n);
        EXPECT_EQ(statOf(f.cube * kVars, ST_MIN), f.min);
        EXPECT_EQ(statOf(f.cube * kVars, ST_MAX), f.max);
    }
    const int32_t r = 0;   /* the first cube's VALUE row */
    const std::vector<double> x = joined(r);
    EXPECT_EQ(statOf(r, ST_NUMPRICE), kStates) << "not folded";
    EXPECT_EQ(statOf(r, ST_MIN), *std::min_element(x.begin(), x.end()));
    EXPECT_EQ(statOf(r, ST_MAX), *std::max_element(x.begin(), x.end()));
    EXPECT_EQ(statOf(r, ST_VAR), rule1(x, 0.05));
}

/*
** The profit and loss of base cells: the P&L row's folded block is moved
** by its base value (minimum, maximum, and the sum by count times the
** base) and its deviation comes from the P&L sums of squares.
*/
double cellBlockValue(int32_t c, int32_t r, int32_t s) { return s < 6 ? kCells[r / kVars].b[c][s] : 77.0; }

TEST_F(StatQuery, BaseCellProfitAndLossIsTheFoldedBlockLessItsBaseValue) {
    int32_t marks[1] = {0}, instVar[1] = {0};
    ctx.stats.baseCellMarks = marks;
    ctx.stats.cubeMarks = 1;
    ctx.cubeInstVar = instVar;
    vars[1].attr[3] |= OUTVAR_PNL;
    valueOf = cellBlockValue;
    script({6});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    EXPECT_TRUE(peers.scriptUsed());
    struct Want {
        double n, min, max, sum, plSumsq;
    };
    const Want want[kSets] = {{5, -4, 5, 3, 20}, {4, 1, 7, 16, 9}, {2, 9, 11, 20, 1}};
    for (int32_t set = 0; set < kSets; ++set) {
        SCOPED_TRACE(set);
        const int32_t r = set * kVars + 1;
        const Want& w = want[set];
        const double b = baseValue(r), sum = w.sum - w.n * b, J = sum * sum / w.n;
        EXPECT_EQ(statOf(r, ST_NUMPRICE), w.n);
        EXPECT_EQ(statOf(r, ST_MIN), w.min - b);
        EXPECT_EQ(statOf(r, ST_MAX), w.max - b);
        EXPECT_DOUBLE_EQ(statOf(r, ST_MEAN), sum / w.n);
        const double var = 1.053671212772351e-08 * J > w.plSumsq - J ? 0.0 : (w.plSumsq - J) / (w.n - 1);
        EXPECT_DOUBLE_EQ(statOf(r, ST_STD), std::sqrt(var));
    }
}

TEST_F(StatQuery, NoRowsAndBrokenChunkCounts) {
    /* R = 0: the go word to every Captain, one sync, nothing handed back */
    peers.captainInt(1, 0);
    peers.syncWords();
    uint8_t* headers = reinterpret_cast<uint8_t*>(&channel);
    int32_t rows = -1;
    EXPECT_EQ(RunNewStatQuery(&ctx, &headers, &rows), QOV_OK);
    EXPECT_TRUE(peers.scriptUsed());
    EXPECT_EQ(headers, nullptr);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(peers.ints("send"), std::vector<int32_t>({OSTREL_W_OK, OSTREL_W_OK}));
    EXPECT_EQ(peers.ints("bcast"), std::vector<int32_t>{OSTREL_W_OK});
    EXPECT_EQ(qs.statHeaders, nullptr);
    /* a later chunk larger than the first breaks the exchange: a controlled stop */
    FreeQueryMem(&ctx, 0);
    QOVPoolParams pp{};
    ctx.queryPool = k.h->qovPoolCreate(k.h, &pp, L"GenQueryPool", nullptr);
    script({2, 4});
    EXPECT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), TWVS1_CONTROLLED_STOP);
}

/* The expected answer of one set: key block, its rows with total statistics, its level keys. */
Bytes expectedSet(const QueryState& qs, int32_t set, double key, int32_t total) {
    Bytes b = gqt::intBytes(8);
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
    ASSERT_TRUE(peers.scriptUsed());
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
        peers.clientOut.clear();
        peers.setEnds.clear();
        peers.clientInt(96);   /* the client's row capacity, read and not used */
        crosSetInt(&record, CROS_DESCENDING, c.descending);
        ctx.firstRowToSend = (c.first - 1) * kVars + 1;
        ctx.rowsToSend = c.count * kVars;
        ASSERT_EQ(SendStatBody(&ctx, &qs), QOV_OK);
        EXPECT_EQ(peers.clientAt, peers.clientIn.size());
        Bytes want;
        std::vector<size_t> ends;
        for (int32_t s : c.sets) {
            const Bytes set = expectedSet(qs, s, keys[s], 40);
            want.insert(want.end(), set.begin(), set.end());
            ends.push_back(want.size());
        }
        EXPECT_EQ(peers.clientOut, want);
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
    peers.clientOut.clear();
    peers.clientInt(96);
    ASSERT_EQ(SendStatBody(&ctx, &qs), QOV_OK);
    EXPECT_EQ(qs.prevOrder, nullptr);
    Bytes want;
    for (int32_t s : byMean) {
        const Bytes set = expectedSet(qs, s, keys[s], 40);
        want.insert(want.end(), set.begin(), set.end());
    }
    EXPECT_EQ(peers.clientOut, want);
    /* a sort statistic beyond the statistics the wire carries gives no tree */
    FreeQueryMem(&ctx, 0);
    qs.order = nullptr;
    crosSetInt(&record, CROS_SORTSTAT, 40);
    EXPECT_EQ(GenCreateStatAVL(&ctx, &qs, 1, nullptr), nullptr);
}


/* The sets of a statistics tree in its order (first set first, chains after their head). */
std::vector<int32_t> setsInOrder(GenStepContext& ctx, QoveavlTree* t) {
    std::vector<int32_t> out;
    for (auto* n = static_cast<SetNode*>(ctx.avl->first(t)); n != nullptr; n = static_cast<SetNode*>(ctx.avl->next(n)))
        for (SetNode* c = n; c != nullptr; c = c->chain) out.push_back(c->firstRow / kVars);
    return out;
}

/*
** Sorted by a selected instrument variable: each set's sum of it (missing
** first, by magnitude when asked), in the statistics and the value tree;
** a place outside the selection gives no tree.
*/
TEST_F(StatQuery, TheSetsOrderByTheirSumsOfASelectedInstrumentVariable) {
    script({6});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    ASSERT_TRUE(peers.scriptUsed());
    int32_t selection[1] = {6}, places[2] = {-1, 0};   /* the variables 4 and 6, the client selecting 6 */
    ctx.qryInstCount = 2;
    ctx.qryInstWidth = 2;
    ctx.instSelCount = 1;
    ctx.instSel = selection;
    ctx.instSelPos = places;
    double sums[kSets * 2] = {100, 5, -1, std::nan(""), 0, -9};
    qs.instValues = sums;
    ctx.setCount = kSets;
    struct Case {
        const char* what;
        int32_t absolute;
        std::vector<int32_t> sets;
    } cases[] = {{"by the sum", 0, {1, 2, 0}}, {"by its magnitude", 1, {1, 0, 2}}};
    const int32_t O = GetClientQryNumOutVars(&ctx, QK_VALUES);
    ASSERT_GT(O, 0);
    OSTREL_CROSINFO values = record;
    crosSetInt(&values, CROS_KIND, QK_VALUES);
    crosSetInt(&values, CROS_KEYCOUNT, 0);
    QueryState vq{};
    vq.query = &values;
    vq.rowCount = kSets * O;
    vq.instValues = sums;
    vq.valueHeaders = static_cast<uint8_t*>(ctx.queryPool->alloc(ctx.queryPool, static_cast<uint64_t>(vq.rowCount) * VROW_BYTES,
                                                                 QOV_ALLOC_ZERO));
    ASSERT_NE(vq.valueHeaders, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (OSTREL_CROSINFO* r : {&record, &values}) {
            crosSetInt(r, CROS_SORT, 1);
            crosSetInt(r, CROS_SORTSRC, 1);
            crosSetInt(r, CROS_SORTVAR, 0);
            crosSetInt(r, CROS_ADHOCCUBE, 0);
            crosSetInt(r, CROS_ABSOLUTE, c.absolute);
        }
        QoveavlTree* t = GenCreateStatAVL(&ctx, &qs, 1, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(setsInOrder(ctx, t), c.sets);
        ctx.avl->destroy(t);
        t = GenCreateValueAVL(&ctx, &vq, 1, nullptr);
        ASSERT_NE(t, nullptr);
        std::vector<int32_t> sets;
        for (auto* n = static_cast<SetNode*>(ctx.avl->first(t)); n != nullptr; n = static_cast<SetNode*>(ctx.avl->next(n)))
            for (SetNode* e = n; e != nullptr; e = e->chain) sets.push_back(e->firstRow / O);
        EXPECT_EQ(sets, c.sets);
        ctx.avl->destroy(t);
    }
    /* the first variable is not selected: no place 1 */
    crosSetInt(&record, CROS_SORTVAR, 1);
    crosSetInt(&values, CROS_SORTVAR, 1);
    EXPECT_EQ(GenCreateStatAVL(&ctx, &qs, 1, nullptr), nullptr);
    EXPECT_EQ(GenCreateValueAVL(&ctx, &vq, 1, nullptr), nullptr);
    qs.instValues = nullptr;
    ctx.instSel = ctx.instSelPos = nullptr;
    ctx.instSelCount = 0;
    FreeQueryMem(&ctx, 0);
}

/*
** Each set's values of the selected instrument variables go before its key
** block in the client's order of the selection, one block per logical
** cube: a plain cube (or an aggregate join) one block, a comparison of two
** cubes each cube's own sums, cube after cube; a variable without sums is
** missing in every block.
*/
TEST_F(StatQuery, TheSetsInstrumentValuesGoCubeByCubeInTheClientsOrder) {
    script({6});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    ASSERT_TRUE(peers.scriptUsed());
    /* the variables 4 and 6; the client selects 6, 4 and 9 (9 has no sums) */
    int32_t selection[3] = {6, 4, 9}, places[2] = {1, 0};
    ctx.qryInstCount = 2;
    ctx.instSelCount = 3;
    ctx.instSel = selection;
    ctx.instSelPos = places;
    ctx.setCount = kSets;
    ns.options.runFlags |= OSTREL_RUN_QRY_INSTVARS;
    const double miss = std::bit_cast<double>(uint64_t{QOVSTATS_MISSING_BITS});
    /* set s, cube c: sums of variables 4 and 6 */
    auto sumOf = [](int32_t s, int32_t c, int32_t v) { return 100.0 * s + 10.0 * c + v; };
    for (int32_t cubes : {1, 2}) {
        SCOPED_TRACE(cubes == 1 ? "one block" : "a comparison of two cubes");
        ctx.qryInstWidth = 2 * cubes;
        std::vector<double> sums;
        for (int32_t s = 0; s < kSets; ++s)
            for (int32_t c = 0; c < cubes; ++c)
                for (int32_t v : {4, 6}) sums.push_back(sumOf(s, c, v));
        qs.instValues = sums.data();
        if (qs.order != nullptr) ctx.avl->destroy(qs.order);
        qs.order = nullptr;
        peers.clientOut.clear();
        peers.clientInt(96);
        ctx.firstRowToSend = 1;
        ctx.rowsToSend = kRows;
        ASSERT_EQ(SendStatBody(&ctx, &qs), QOV_OK);
        Bytes want;
        for (int32_t s : {2, 0, 1}) {
            for (int32_t c = 0; c < cubes; ++c) {
                const double v[3] = {sumOf(s, c, 6), sumOf(s, c, 4), miss};
                put(want, v, 3);
            }
            const Bytes rest = expectedSet(qs, s, keys[s], STATS_BUILTIN);
            want.insert(want.end(), rest.begin(), rest.end());
        }
        EXPECT_EQ(peers.clientOut, want);
    }
    ns.options.runFlags &= ~OSTREL_RUN_QRY_INSTVARS;
    qs.instValues = nullptr;
    ctx.instSel = ctx.instSelPos = nullptr;
    ctx.instSelCount = 0;
    ctx.qryInstCount = ctx.qryInstWidth = 0;
    FreeQueryMem(&ctx, 0);
}

TEST_F(StatQuery, TheSetsOrderByAComputedColumnsNumberOrTextAndBackByTheirKeys) {
    script({6});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    ASSERT_TRUE(peers.scriptUsed());
    /* a numeric column, then a character column of 3 bytes, in each set's computed area */
    NameInfo desc[2] = {};
    std::strcpy(desc[0].name, "SCORE");
    desc[0].kind = 1;
    desc[0].attr[0] = 8;
    std::strcpy(desc[1].name, "GRADE");
    desc[1].attr[0] = 3;
    uint8_t flags[2] = {};
    int32_t offsets[2] = {0, 8};
    ComputedColumns cc{};
    cc.count = 2;
    cc.desc = desc;
    cc.flags = flags;
    cc.rowOffsets = offsets;
    cc.rowOffsetCount = 2;
    cc.rowLength = 16;
    ns.computed = &cc;
    qs.computedBytes = 16;
    qs.computedValues = static_cast<uint8_t*>(ctx.queryPool->alloc(ctx.queryPool, kSets * 16, QOV_ALLOC_ZERO));
    ASSERT_NE(qs.computedValues, nullptr);
    const double scores[kSets] = {2.5, std::nan(""), -7};
    const char* grades[kSets] = {"bbb", "aaa", "ccc"};
    for (int32_t set = 0; set < kSets; ++set) {
        std::memcpy(qs.computedValues + set * 16, &scores[set], 8);
        std::memcpy(qs.computedValues + set * 16 + 8, grades[set], 3);
    }
    struct Case {
        const char* what;
        int32_t sort, column, absolute;
        std::vector<int32_t> sets;
    };
    /* missing first; key texts "      10", "     1.5", "      -1" order as bytes: -1, 10, 1.5 */
    const Case cases[] = {
        {"by the number", 1, 0, 0, {1, 2, 0}},
        {"by its magnitude", 1, 0, 1, {1, 0, 2}},
        {"by the text", 1, 1, 0, {1, 0, 2}},
        {"by the keys again, after a text wrote over them", 0, 0, 0, {2, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        crosSetInt(&record, CROS_SORT, c.sort);
        crosSetInt(&record, CROS_SORTSRC, 2);
        crosSetInt(&record, CROS_SORTVAR, c.column);
        crosSetInt(&record, CROS_ABSOLUTE, c.absolute);
        if (qs.order != nullptr) {
            /* asked again with another order: the nodes move into the new tree */
            qs.prevOrder = qs.order;
            qs.prevOrderKeyPlace = qs.orderKeyPlace;
        }
        qs.order = GenCreateStatAVL(&ctx, &qs, c.sort, nullptr);
        ASSERT_NE(qs.order, nullptr);
        EXPECT_EQ(qs.prevOrder, nullptr);
        EXPECT_EQ(setsInOrder(ctx, qs.order), c.sets);
    }
    /* the value tree of the same sets orders them the same way */
    const int32_t O = GetClientQryNumOutVars(&ctx, QK_VALUES);
    ASSERT_GT(O, 0);
    OSTREL_CROSINFO values = record;
    crosSetInt(&values, CROS_KIND, QK_VALUES);
    crosSetInt(&values, CROS_KEYCOUNT, 0);
    QueryState vq{};
    vq.query = &values;
    vq.rowCount = kSets * O;
    vq.computedValues = qs.computedValues;
    vq.computedBytes = qs.computedBytes;
    vq.valueHeaders = static_cast<uint8_t*>(ctx.queryPool->alloc(ctx.queryPool, static_cast<uint64_t>(vq.rowCount) * VROW_BYTES,
                                                                 QOV_ALLOC_ZERO));
    ASSERT_NE(vq.valueHeaders, nullptr);
    for (const Case& c : {cases[0], cases[1], cases[2]}) {
        SCOPED_TRACE(std::string("values ") + c.what);
        crosSetInt(&values, CROS_SORTVAR, c.column);
        crosSetInt(&values, CROS_ABSOLUTE, c.absolute);
        QoveavlTree* t = GenCreateValueAVL(&ctx, &vq, 1, nullptr);
        ASSERT_NE(t, nullptr);
        std::vector<int32_t> sets;
        for (auto* n = static_cast<SetNode*>(ctx.avl->first(t)); n != nullptr; n = static_cast<SetNode*>(ctx.avl->next(n)))
            for (SetNode* e = n; e != nullptr; e = e->chain) sets.push_back(e->firstRow / O);
        EXPECT_EQ(sets, c.sets);
        ctx.avl->destroy(t);
    }
    /* a column the run does not have gives no tree */
    crosSetInt(&values, CROS_SORTVAR, 2);
    EXPECT_EQ(GenCreateValueAVL(&ctx, &vq, 1, nullptr), nullptr);
    FreeQueryMem(&ctx, 0);
    crosSetInt(&record, CROS_SORT, 1);
    crosSetInt(&record, CROS_SORTVAR, 2);
    EXPECT_EQ(GenCreateStatAVL(&ctx, &qs, 1, nullptr), nullptr);
    ns.computed = nullptr;
}

/*
** Computed columns of a by-state statistics query on the General, with
** the real loader, method runtime and compiler: each set's columns are
** computed from that set's rows and go to the client before its keys.
** GET_QUERYVAL reads the set being computed, its VaR equal to the rule
** over the joined states; GET_QUERYVAL_TOP is missing until a portfolio
** query has run, then reads the portfolio's rows in every later query.
*/
/*
** The loader, method runtime and compiler on the node, with a journal of
** its own; the compute executor, the loader and the compiler go before the
** node's pool, also after a failed assertion.
*/
struct NodeMethods {
    QOVHandle* h;
    NodeState& ns;
    QOVJournal* jnl = nullptr;
    CaptainNode cap{};
    NodeMethods(QOVHandle* host, NodeState& node) : h(host), ns(node) {
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"TaskJnl", &jnl);
        ns.taskJnl = ns.errJnl = jnl;
        ns.options.maxHorizon = 360;
        cap.node = &ns;
        EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        const std::vector<uint8_t> image =
            qovt::storeImage(h, ostrelt::environmentStore(h, {ostrelt::instType("BOND", "")}, {}));
        EXPECT_EQ(rsku_importMetadataFromMemory(&cap, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
    }
    ~NodeMethods() {
        ComputedColumnsRelease(&ns);
        if (ns.methodInstance != nullptr)
            reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, ns.methodInstance);
        if (ns.methodExtension != nullptr) h->qovExtensionRelease(h, ns.methodExtension);
        if (ns.compiler != nullptr) h->qovExtensionRelease(h, ns.compiler);
        ns.methodInstance = nullptr;
        ns.methodExtension = ns.compiler = nullptr;
        ns.taskJnl = ns.errJnl = nullptr;
        jnl->destroy(jnl);
    }
    /* A numeric column added as the column options add it. */
    QovStatus column(const char* name, const char* body) {
        NameInfo d{};
        std::memcpy(d.name, name, std::strlen(name));
        d.kind = 1;
        d.attr[0] = 8;
        const ComputedSource src{static_cast<int32_t>(std::strlen(body)), const_cast<char*>(body)};
        return AddOrValidateComputedColumn(&ns, &src, &d, 0, 0);
    }
};

TEST_F(StatQuery, ComputedColumnsOfEachSetReadThatSetsStatisticsAndThePortfoliosOnceComputed) {
    NodeMethods methods(k.h, ns);
    const struct {
        const char* name;
        const char* body;
    } columns[] = {{"VARTWICE", "VARTWICE = 2 * GET_QUERYVAL('PL', 'VAR')"},
                   {"MEANVALUE", "MEANVALUE = GET_QUERYVAL('value', 'MEAN', 1)"},
                   {"TOPVAR", "TOPVAR = GET_QUERYVAL_TOP('PL', 'VAR')"}};
    for (const auto& c : columns) ASSERT_EQ(methods.column(c.name, c.body), QOV_OK) << c.name;
    const double missing = skMissVal('.');
    /* the Captains' side of the portfolio's query: one set of kVars rows, no keys */
    auto scriptPortfolio = [&] {
        peers.captainInt(base, kVars);
        peers.captainInt(base, 0);
        peers.captainInt(base, 1);
        peers.captainBytes(base, headerBlock().substr(0, kVars * kRow));
        peers.captainInt(base, -1);
        peers.captainInts(base, std::vector<int32_t>(kVars, -2));
        peers.captainInt(base, kVars);
        peers.syncWords();
        std::vector<double> b0, b1;
        for (int32_t r = 0; r < kVars; ++r) {
            for (int32_t st = 0; st < kStates0; ++st) b0.push_back(captainValue(0, r, st));
            for (int32_t st = 0; st < kStates1; ++st) b1.push_back(captainValue(1, r, st));
            b1.push_back(baseValue(r));
        }
        peers.captainDoubles(0, b0);
        peers.captainDoubles(1, b1);
        peers.captainInts(base, std::vector<int32_t>(kVars, 0));
        peers.captainInt(base, 0);
        peers.captainInt(base, 0);
    };
    /* one query (-2: the portfolio's), run and answered */
    auto answer = [&](int32_t classIndexValue) {
        classIndex = classIndexValue;
        crosSetInt(&record, CROS_KEYCOUNT, classIndexValue == -2 ? 0 : 1);
        FreeQueryMem(&ctx, 0);
        QOVPoolParams pp{};
        ctx.queryPool = k.h->qovPoolCreate(k.h, &pp, L"GenQueryPool", nullptr);
        if (classIndexValue == -2) scriptPortfolio();
        else script({6});
        EXPECT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
        EXPECT_TRUE(peers.scriptUsed());
        peers.clientOut.clear();
        peers.clientInt(96);
        ctx.firstRowToSend = 1;
        ctx.rowsToSend = classIndexValue == -2 ? kVars : kRows;
        EXPECT_EQ(SendStatBody(&ctx, &qs), QOV_OK);
    };
    auto varOf = [&](int32_t set) { return rule1(joined(set * kVars + 1), 0.05); };
    /* what the client reads of a keyed query: per set (in key-text order) its three columns, then the set */
    auto expectSets = [&](double top) {
        Bytes want;
        for (int32_t set : {2, 0, 1}) {
            const double cols[3] = {2 * varOf(set), statOf(set * kVars, ST_MEAN), top};
            put(want, cols, 3);
            const Bytes rest = expectedSet(qs, set, keys[set], STATS_BUILTIN);
            want.insert(want.end(), rest.begin(), rest.end());
        }
        EXPECT_EQ(peers.clientOut, want);
    };
    answer(-1);
    ASSERT_NE(qs.computedValues, nullptr);
    EXPECT_EQ(qs.computedBytes, 24);
    ASSERT_FALSE(std::isnan(varOf(0)));
    ASSERT_NE(varOf(0), varOf(1));
    expectSets(missing);
    /* the portfolio's row reads its own rows as the top's, which stay for the queries after it */
    answer(-2);
    {
        const double cols[3] = {2 * varOf(0), statOf(0, ST_MEAN), varOf(0)};
        Bytes want;
        put(want, cols, 3);
        want += gqt::intBytes(0);
        for (int32_t i = 0; i < kVars; ++i) put(want, qs.statHeaders + i * kRow, static_cast<size_t>(kRow));
        for (int32_t i = 0; i < kVars; ++i) put(want, qs.levels + i, 1);
        EXPECT_EQ(peers.clientOut, want);
    }
    answer(-1);
    expectSets(varOf(0));
    EXPECT_TRUE(ns.query.statsRows == nullptr) << "no row context outlives its row";
}

/*
** A column reading the class variable, added before the first query: the
** program and the classification buffer made then knew no class variable,
** and are made again once the query describes its class variables, so
** each set's column is computed from that set's key.
*/
TEST_F(StatQuery, AColumnAddedBeforeTheFirstQueryReadsEachSetsClassValue) {
    NodeMethods methods(k.h, ns);
    NameInfo key{};
    std::memcpy(key.name, "KEY", 3);
    key.kind = 1;
    key.attr[0] = 8;
    ns.nameInfo = &key;
    ns.nameInfoCount = 1;
    ASSERT_EQ(methods.column("KEYTHRICE", "KEYTHRICE = 3 * KEY"), QOV_OK);
    script({6});
    ASSERT_EQ(RunNewStatQuery(&ctx, nullptr, nullptr), QOV_OK);
    peers.clientInt(96);
    ctx.firstRowToSend = 1;
    ctx.rowsToSend = kRows;
    ASSERT_EQ(SendStatBody(&ctx, &qs), QOV_OK);
    ASSERT_NE(qs.computedValues, nullptr);
    ASSERT_EQ(qs.computedBytes, 8);
    for (int32_t set = 0; set < kSets; ++set) {
        double v = 0;
        std::memcpy(&v, qs.computedValues + set * 8, 8);
        EXPECT_EQ(v, 3 * keys[set]) << "set " << set;
    }
}

}  // namespace

namespace {

/* ------------------------------------------------ A whole query session */

constexpr int32_t kSessionStates[2] = {40, 60};
constexpr int32_t kSessionSets = 3;

/* VALUE of set g (g = -1: the portfolio, the sum of the sets) at state s; bases likewise. */
double setValue(int32_t g, int32_t s) {
    if (g < 0) {
        double sum = 0;
        for (int32_t k = 0; k < kSessionSets; ++k) sum += setValue(k, s);
        return sum;
    }
    return std::round(50.0 * std::sin(0.9 * s + 2.1 * g)) + 10.0 * g;
}
double setBase(int32_t g) { return g < 0 ? 3 * 100.0 + 3.0 : 100.0 + g; }

/*
** The Captains' side of a statistics query up to its rows: the set count,
** the headers of `sets` sets of one Captain row (VALUE) of rowBytes bytes,
** their levels and keys, and the size of the first chunk.
*/
void scriptStatHeaders(ScriptedGrid& s, int32_t sets, bool top, int64_t rowBytes, int32_t firstChunk) {
    s.syncWords();
    s.captainInt(1, sets);
    s.captainInt(1, top ? 0 : 8);
    s.captainInt(1, 1);
    Bytes hdrs;
    for (int32_t j = 0; j < sets; ++j) {
        std::vector<uint8_t> h(static_cast<size_t>(rowBytes), 0);
        const int32_t f[5] = {0, 0, 0x8000003, j, 12};
        std::memcpy(h.data(), f, sizeof f);
        put(hdrs, h.data(), h.size());
    }
    s.captainBytes(1, hdrs);
    s.captainInt(1, -1);
    std::vector<int32_t> levels;
    std::vector<double> keys;
    for (int32_t j = 0; j < sets; ++j) {
        levels.push_back(top ? -2 : j);
        keys.push_back(20.0 + j);
    }
    s.captainInts(1, levels);
    if (!top) s.captainDoubles(1, keys);
    s.captainInt(1, firstChunk);
    s.syncWords();
}

/* The Captains' side of one statistics query of `sets` sets of one Captain row (VALUE) of rowBytes bytes, one chunk. */
void scriptStatQuery(ScriptedGrid& s, int32_t sets, bool top, int64_t rowBytes = kRow) {
    scriptStatHeaders(s, sets, top, rowBytes, sets);
    std::vector<double> b0, b1;
    for (int32_t j = 0; j < sets; ++j) {
        const int32_t g = top ? -1 : j;
        for (int32_t k = 0; k < kSessionStates[0]; ++k) b0.push_back(setValue(g, k));
        for (int32_t k = 0; k < kSessionStates[1]; ++k) b1.push_back(setValue(g, kSessionStates[0] + k));
        b1.push_back(setBase(g));
    }
    s.captainDoubles(0, b0);
    s.captainDoubles(1, b1);
    s.captainInts(1, std::vector<int32_t>(static_cast<size_t>(sets), 0));
    s.captainInt(1, 0);
    s.captainInt(1, 0);
    s.journalRelay();
}

TEST(StatisticsSession, APortfolioPassThenTheSubPortfoliosAnsweredWithTheirRows) {
    qovt::Kernel k;
    Exported_QOVHandle = k.h;
    ScriptedGrid s(2);
    NodeState ns{};
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
    int32_t channel = 0;
    ns.client = reinterpret_cast<QovGridChannel*>(&channel);
    ns.captains = ns.generalRank = ns.ownRank = 2;
    ns.isGeneral = 1;
    ns.baseCaptain = 1;
    ns.activeCount = 2;
    ns.horizons = 1;
    ns.base.cubeCount = 1;
    ns.stateCount = kSessionStates[0] + kSessionStates[1];
    ns.options.runType = OSTREL_TASK_QUERY;
    ns.options.threadsPerNode = 2;
    /* VALUE from the Captains, PL derived from it on the General */
    NameInfo vars[2]{};
    std::strcpy(vars[0].name, "VALUE");
    vars[0].attr[3] = 0x8000000 | 3;
    std::strcpy(vars[1].name, "PL");
    vars[1].attr[3] = 0x10000000 | OUTVAR_PNL | 5;
    ns.outVars = vars;
    ns.outVarCount = 2;
    NameInfo classVar{};
    std::strcpy(classVar.name, "REGION");
    classVar.attr[3] = 0x20000000;
    classVar.kind = 1;
    classVar.attr[0] = 8;
    ns.posVars = &classVar;
    ns.posVarCount = 1;
    ns.classVars = 1;
    int32_t active[2] = {1, 1}, activeList[2] = {0, 1};
    int32_t dealt[2] = {kSessionStates[0], kSessionStates[1]};
    GeneralNode g{};
    g.node = &ns;
    g.active = active;
    g.activeList = activeList;
    g.dealtStates = dealt;

    s.journalRelay();
    s.captainInt(1, 0);
    s.journalRelay();
    OSTREL_CROSINFO r{};
    r.queryKind = QK_STATISTICS;
    crosSetInt(&r, CROS_KEYCOUNT, 1);
    s.clientInt(GQ_QUERY_FOLLOWS);
    s.clientBytes(&r, sizeof r);
    s.clientInt(1);
    s.clientInt(-1);
    s.clientInt(0);
    scriptStatQuery(s, 1, true);             /* the portfolio-level pass */
    scriptStatQuery(s, kSessionSets, false); /* the sub-portfolios */
    s.clientInt(96);                         /* the client's row capacity */
    s.clientInt(0);
    ASSERT_EQ(GeneralQueries(&g), QOV_OK);
    EXPECT_TRUE(s.scriptUsed());

    ClientReader out{s.clientOut};
    out.at = 24;  /* the set-up's two frames and words */
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS_JOURNAL) << "the portfolio-level pass";
    EXPECT_TRUE(out.emptyJournal());
    EXPECT_TRUE(out.emptyJournal()) << "the Captains' journals";
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS);
    EXPECT_TRUE(out.emptyJournal());
    EXPECT_EQ(out.i32(), 2 * kSessionSets);
    /* the portfolio's VaR, each variable, from its definition */
    std::vector<double> top(kStates), topPl(kStates);
    const int32_t V = kSessionStates[0] + kSessionStates[1];
    top.resize(V);
    topPl.resize(V);
    for (int32_t k2 = 0; k2 < V; ++k2) {
        top[k2] = setValue(-1, k2);
        topPl[k2] = top[k2] - setBase(-1);
    }
    double contVar[2] = {0, 0};
    for (int32_t set = 0; set < kSessionSets; ++set) {
        SCOPED_TRACE(set);
        EXPECT_EQ(out.i32(), 8) << "key block";
        EXPECT_EQ(out.f64(), 20.0 + set);
        EXPECT_EQ(out.f64(), 20.0 + set);
        std::vector<double> x(V), pl(V);
        for (int32_t k2 = 0; k2 < V; ++k2) {
            x[k2] = setValue(set, k2);
            pl[k2] = x[k2] - setBase(set);
        }
        for (int32_t v = 0; v < 2; ++v) {
            const Bytes row = out.bytes(kRow);
            ASSERT_EQ(row.size(), static_cast<size_t>(kRow));
            const double* st = statsOneAggrValues(row.data());
            int32_t ov;
            std::memcpy(&ov, row.data() + STATS_HDR_OUTVAR, 4);
            EXPECT_EQ(ov, v);
            EXPECT_EQ(st[ST_VALUE], setBase(set));
            EXPECT_EQ(st[ST_NUMPRICE], V);
            EXPECT_EQ(st[ST_VAR], rule1(v == 0 ? x : pl, 0.05));
            EXPECT_EQ(st[ST_MEDIAN], rule1(v == 0 ? x : pl, 0.5));
            contVar[v] += st[ST_CONTVAR];
        }
        EXPECT_EQ(out.i32(), set) << "level keys";
        EXPECT_EQ(out.i32(), set);
    }
    EXPECT_TRUE(out.emptyJournal());
    EXPECT_TRUE(out.done());
    /* the sub-portfolios' contributions add up to the portfolio's VaR of the pass before */
    EXPECT_NEAR(contVar[0], rule1(top, 0.05), 1e-9);
    EXPECT_NEAR(contVar[1], rule1(topPl, 0.05), 1e-9);
    ns.base.pool->destroy(ns.base.pool);
    Exported_QOVHandle = nullptr;
}

/*
** User statistics asked for by the run: the General compiles the
** environment's functions at the session's set-up and every statistics
** row carries their values after its built-in statistics, as the
** selection sizes the rows: a sum of the row's values, one of the row's
** base value, variable name and horizon (the row's, plus one), and an undefined function's
** missing value.
*/
TEST(StatisticsSession, UserStatisticsFollowTheBuiltInStatisticsOfEveryRow) {
    pricingsetup::Captain node(2);
    NodeState& ns = node.ns;
    qovt::StoreNode root = ostrelt::environmentStore(node.k.h, {ostrelt::instType("BOND", "")}, {});
    auto& items = root.children;
    items.erase(std::remove_if(items.begin(), items.end(), [](const qovt::StoreNode& n) { return n.name == L"USERSTATS"; }),
                items.end());
    root.item(L"USERSTATS", qovt::writeUserStats({{"USUM", "", "USUM"}, {"UFOUR", "", "UFOUR"}, {"UNONE", "", "NOSUCH"}}));
    root.item(L"USERSTAT_FUNCTIONS",
              qovt::writeSourceLines({"function usum(x[*]); s = 0; do i = 1 to dim(x); s = s + x[i]; end; return (s); endfunc;",
                                      "function ufour(x[*], b, name $ 32, h); if name = 'PL' and h = 1 then return (b + dim(x));",
                                      "return (-1); endfunc;"}));
    node.image = qovt::storeImage(node.k.h, root);
    ASSERT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
    ASSERT_EQ(rsku_importMetadataFromMemory(&node.c, reinterpret_cast<const char*>(node.image.data()),
                                            static_cast<int32_t>(node.image.size()), 0),
              QOV_OK);
    UserStatistic* list = nullptr;
    reinterpret_cast<int32_t (*)(void**, UserStatistic**)>(ns.methodInstance[RSKU_GETUSERSTATISTICS])(ns.methodInstance, &list);
    for (UserStatistic* u = list; u != nullptr; u = u->next) u->active = 1;
    ns.statsDesc.userStatFlags = STATLIST_REQUESTED;   /* the run's item 27 */
    /* the node as the General of two Captains */
    ScriptedGrid s(2);
    int32_t channel = 0;
    ns.client = reinterpret_cast<QovGridChannel*>(&channel);
    ns.captains = ns.generalRank = ns.ownRank = 2;
    ns.isGeneral = 1;
    ns.baseCaptain = 1;
    ns.activeCount = 2;
    ns.horizons = 1;
    ns.base.cubeCount = 1;
    ns.stateCount = kSessionStates[0] + kSessionStates[1];
    ns.options.runType = OSTREL_TASK_QUERY;
    NameInfo vars[2]{};
    std::strcpy(vars[0].name, "VALUE");
    vars[0].attr[3] = 0x8000000 | 3;
    std::strcpy(vars[1].name, "PL");
    vars[1].attr[3] = 0x10000000 | OUTVAR_PNL | 5;
    ns.outVars = vars;
    ns.outVarCount = 2;
    NameInfo classVar{};
    std::strcpy(classVar.name, "REGION");
    classVar.attr[3] = 0x20000000;
    classVar.kind = 1;
    classVar.attr[0] = 8;
    ns.posVars = &classVar;
    ns.posVarCount = 1;
    ns.classVars = 1;
    int32_t active[2] = {1, 1}, activeList[2] = {0, 1};
    int32_t dealt[2] = {kSessionStates[0], kSessionStates[1]};
    GeneralNode g{};
    g.node = &ns;
    g.active = active;
    g.activeList = activeList;
    g.dealtStates = dealt;

    s.journalRelay();
    s.captainInt(1, 0);
    s.journalRelay();
    /* the selection: the built-in statistics and the three user statistics */
    const std::string map(STATS_BUILTIN + 3, '\1');
    s.clientInt(-32);
    s.clientInt(static_cast<int32_t>(map.size()));
    s.clientBytes(map.data(), map.size());
    s.clientInt(STATS_BUILTIN + 3);
    OSTREL_CROSINFO r{};
    r.queryKind = QK_STATISTICS;
    crosSetInt(&r, CROS_KEYCOUNT, 1);
    s.clientInt(GQ_QUERY_FOLLOWS);
    s.clientBytes(&r, sizeof r);
    s.clientInt(1);
    s.clientInt(-1);
    s.clientInt(0);
    scriptStatQuery(s, 1, true, STATS_HDR_BYTES + 8 * (STATS_BUILTIN + 3));
    scriptStatQuery(s, kSessionSets, false, STATS_HDR_BYTES + 8 * (STATS_BUILTIN + 3));
    s.clientInt(96);
    s.clientInt(0);
    const QovStatus st = GeneralQueries(&g);
    ns.statsDesc.userStatFlags = 0;
    EXPECT_EQ(st, QOV_OK) << node.taskLines();
    EXPECT_TRUE(s.scriptUsed());
    ClientReader out{s.clientOut};
    /* a journal frame: its pieces up to the length 0 */
    auto frame = [&out] {
        EXPECT_EQ(out.i32(), OSTREL_W_JOURNAL);
        for (int32_t n = out.i32(); n > 0 && out.at < out.b.size(); n = out.i32()) out.at += static_cast<size_t>(n);
    };
    frame();   /* the set-up's, with the warning of the undefined function */
    EXPECT_EQ(out.i32(), OSTREL_W_OK);
    frame();
    EXPECT_EQ(out.i32(), OSTREL_W_OK);
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS_JOURNAL);
    frame();
    frame();
    EXPECT_EQ(out.i32(), OSTREL_W_ROWS);
    frame();
    EXPECT_EQ(out.i32(), 2 * kSessionSets);
    const int32_t V = kSessionStates[0] + kSessionStates[1];
    const size_t rowBytes = STATS_HDR_BYTES + 8 * (STATS_BUILTIN + 3);
    for (int32_t set = 0; set < kSessionSets; ++set) {
        SCOPED_TRACE(set);
        EXPECT_EQ(out.i32(), 8) << "key block";
        out.f64();
        out.f64();
        double sum = 0;
        for (int32_t k2 = 0; k2 < V; ++k2) sum += setValue(set, k2);
        for (int32_t v = 0; v < 2; ++v) {
            const Bytes row = out.bytes(rowBytes);
            ASSERT_EQ(row.size(), rowBytes);
            const double* st2 = statsOneAggrValues(row.data());
            EXPECT_EQ(st2[ST_VALUE], setBase(set));
            const double want = v == 0 ? sum : sum - V * setBase(set);
            EXPECT_NEAR(st2[STATS_BUILTIN], want, 1e-9 * std::fabs(sum)) << "the sum of the row's values";
            EXPECT_EQ(st2[STATS_BUILTIN + 1], v == 0 ? -1.0 : setBase(set) + V) << "base, name and the row's horizon 0, plus one";
            EXPECT_TRUE(std::isnan(st2[STATS_BUILTIN + 2])) << "the undefined function";
        }
        out.i32();
        out.i32();
    }
    frame();
    EXPECT_TRUE(out.done());
    EXPECT_NE(s.clientOut.find("NOSUCH"), std::string::npos) << "the warning reached the client";
    UserStatProgramsRelease(&ns);
    ns.client = nullptr;
}

/* ------------------------------------------------ Delta-normal cubes */

/*
** A by-state QUERY run on a delta-normal cube of five factors: Captain 0
** holds the sensitivities to factors 1 and 2, Captain 1 those to 3 to 5
** and the base values. The General holds the cube's analysis (step 37).
*/
constexpr int32_t kDnShares[2] = {2, 3};
constexpr int32_t kDnFactors = 5;
constexpr int32_t kDnSets = 3;

/* Sensitivity of set g (g = -1: the portfolio, the sum of the sets) to factor j; bases likewise. */
double dnDelta(int32_t g, int32_t j) {
    if (g < 0) {
        double sum = 0;
        for (int32_t k = 0; k < kDnSets; ++k) sum += dnDelta(k, j);
        return sum;
    }
    return 40.0 * std::sin(1.3 * j + 0.7 * g) + 5.0 * (g + 1);
}
double dnBase(int32_t g) { return g < 0 ? 3 * 1000.0 + 3.0 : 1000.0 + g; }

struct DeltaNormalRun {
    qovt::Kernel k;
    NodeState ns{};
    GeneralNode g{};
    CubeRecord cube{};
    NameInfo vars[2]{};
    NameInfo classVar{};
    int32_t active[2] = {1, 1}, activeList[2] = {0, 1};
    int32_t dealt[2] = {kDnShares[0], kDnShares[1]};
    int32_t channel = 0;
    qovt::CaptureSink sink;
    double matrix[kDnFactors * (kDnFactors + 1) / 2] = {};
    double steps[kDnFactors] = {};
    double multipliers[kDnFactors] = {};

    explicit DeltaNormalRun(int32_t factors) {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &ns.taskJnl);
        ns.taskJnl->attachSink(ns.taskJnl, &sink.sink, QOV_SINK_KIND_LINES);
        ns.client = reinterpret_cast<QovGridChannel*>(&channel);
        ns.captains = ns.generalRank = ns.ownRank = 2;
        ns.isGeneral = 1;
        ns.baseCaptain = 1;
        ns.activeCount = 2;
        ns.horizons = 1;
        ns.base.cubeCount = 1;
        ns.stateCount = kDnShares[0] + kDnShares[1];
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 2;
        /* the analysis: covariances of a one-factor model plus noise, multipliers of both kinds, a horizon of 4 */
        for (int32_t r = 0, at = 0; r < kDnFactors; ++r)
            for (int32_t c = 0; c <= r; ++c, ++at) matrix[at] = 0.0004 * (1 + r) * (1 + c) * 0.5 + (r == c ? 0.0009 * (r + 1) : 0.0);
        for (int32_t j = 0; j < kDnFactors; ++j) multipliers[j] = j % 2 == 0 ? 1.0 : 100.0 + j;
        cube.StateGenMethod = 10;
        cube.riskFactors = factors;
        cube.dn = DnParameters{matrix, steps, multipliers, 2.0, factors * (factors + 1) / 2, factors, 1, {}};
        ns.cubes = &cube;
        ns.deltaNormal = 1;
        /* VALUE from the Captains, PL derived from it on the General */
        std::strcpy(vars[0].name, "VALUE");
        vars[0].attr[3] = 0x8000000 | 3;
        std::strcpy(vars[1].name, "PL");
        vars[1].attr[3] = 0x10000000 | OUTVAR_PNL | 5;
        ns.outVars = vars;
        ns.outVarCount = 2;
        std::strcpy(classVar.name, "REGION");
        classVar.attr[3] = 0x20000000;
        classVar.kind = 1;
        classVar.attr[0] = 8;
        ns.posVars = &classVar;
        ns.posVarCount = 1;
        ns.classVars = 1;
        g.node = &ns;
        g.active = active;
        g.activeList = activeList;
        g.dealtStates = dealt;
    }
    ~DeltaNormalRun() {
        ns.cubes = nullptr;
        ns.taskJnl->destroy(ns.taskJnl);
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = nullptr;
    }
    std::wstring journal() {
        ns.taskJnl->flush(ns.taskJnl);
        std::wstring all;
        for (const qovt::Line& l : sink.lines) all += l.text + L"\n";
        return all;
    }
    /* The weighted exposures of set g, and their variance w'Vw over the horizon (the scale squared). */
    std::vector<double> exposures(int32_t set) const {
        std::vector<double> w;
        for (int32_t j = 0; j < kDnFactors; ++j) w.push_back(multipliers[j] * dnDelta(set, j));
        return w;
    }
    double sd(int32_t set) const {
        const std::vector<double> w = exposures(set);
        double q = 0;
        for (int32_t r = 0; r < kDnFactors; ++r)
            for (int32_t c = 0; c < kDnFactors; ++c) {
                const int32_t hi = r > c ? r : c, lo = r > c ? c : r;
                q += w[r] * w[c] * matrix[hi * (hi + 1) / 2 + lo];
            }
        return 2.0 * std::sqrt(q);
    }
};

/*
** The Captains' side of one delta-normal statistics query: like
** scriptStatQuery, with each Captain's factor share, in chunks of the
** given sets (one chunk of all of them when none are given).
*/
void scriptDeltaNormalQuery(ScriptedGrid& s, int32_t sets, bool top, std::vector<int32_t> chunks = {}) {
    if (chunks.empty()) chunks = {sets};
    scriptStatHeaders(s, sets, top, kRow, chunks[0]);
    int32_t first = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
        if (c > 0) s.captainInt(1, chunks[c]);
        std::vector<double> b0, b1;
        for (int32_t j = first; j < first + chunks[c]; ++j) {
            const int32_t g = top ? -1 : j;
            for (int32_t f = 0; f < kDnShares[0]; ++f) b0.push_back(dnDelta(g, f));
            for (int32_t f = 0; f < kDnShares[1]; ++f) b1.push_back(dnDelta(g, kDnShares[0] + f));
            b1.push_back(dnBase(g));
        }
        s.captainDoubles(0, b0);
        s.captainDoubles(1, b1);
        s.captainInts(1, std::vector<int32_t>(static_cast<size_t>(chunks[c]), 0));
        s.captainInt(1, 0);
        s.captainInt(1, 0);
        first += chunks[c];
    }
    s.journalRelay();
}

/* The client's request of a statistics query with the delta-normal vector option set to `vectors`. */
void scriptDeltaNormalRequest(ScriptedGrid& s, int32_t vectors) {
    s.journalRelay();
    s.captainInt(1, 0);
    s.journalRelay();
    s.clientInt(-37);
    s.clientInt(vectors);
    OSTREL_CROSINFO r{};
    r.queryKind = QK_STATISTICS;
    crosSetInt(&r, CROS_KEYCOUNT, 1);
    s.clientInt(GQ_QUERY_FOLLOWS);
    s.clientBytes(&r, sizeof r);
    s.clientInt(1);
    s.clientInt(-1);
    s.clientInt(0);
}

/*
** The rows of a delta-normal cube hold the sets' sensitivities: joined
** from both Captains they get the closed-form statistics of the cube's
** analysis (P&L not made by subtracting the base value: a sensitivity has
** none), the sets' contributions add up to the portfolio's VaR, and with
** the vector option every row's sensitivities follow its level keys, the
** first chunk's as well as the last's.
*/
TEST(DeltaNormalQuery, StatisticsOfTheJoinedSensitivitiesAndTheirVectorsGoToTheClient) {
    for (const int32_t vectors : {1, 0}) {
        SCOPED_TRACE(vectors);
        DeltaNormalRun run(kDnFactors);
        ScriptedGrid s(2);
        scriptDeltaNormalRequest(s, vectors);
        scriptDeltaNormalQuery(s, 1, true);             /* the portfolio-level pass */
        scriptDeltaNormalQuery(s, kDnSets, false, {2, 1}); /* the sub-portfolios, in two chunks */
        s.clientInt(96);
        s.clientInt(0);
        ASSERT_EQ(GeneralQueries(&run.g), QOV_OK) << run.journal();
        EXPECT_TRUE(s.scriptUsed());

        ClientReader out{s.clientOut};
        out.at = 24;
        EXPECT_EQ(out.i32(), OSTREL_W_ROWS_JOURNAL) << "the portfolio-level pass";
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_EQ(out.i32(), OSTREL_W_ROWS);
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_EQ(out.i32(), 2 * kDnSets);
        const double z = -1.6448536269514729, e = 0.10313564037537128 / (z * 0.05);
        const double topSd = run.sd(-1);
        double contVar[2] = {0, 0};
        for (int32_t set = 0; set < kDnSets; ++set) {
            SCOPED_TRACE(set);
            EXPECT_EQ(out.i32(), 8) << "key block";
            EXPECT_EQ(out.f64(), 20.0 + set);
            EXPECT_EQ(out.f64(), 20.0 + set);
            double spread[2] = {0, 0};
            for (int32_t v = 0; v < 2; ++v) {
                const Bytes row = out.bytes(kRow);
                ASSERT_EQ(row.size(), static_cast<size_t>(kRow));
                const double* st = statsOneAggrValues(row.data());
                spread[v] = st[ST_VAR] - st[ST_MEAN];
                const double mu = v == 0 ? dnBase(set) : 0.0, sd = run.sd(set);
                EXPECT_EQ(st[ST_VALUE], dnBase(set));
                EXPECT_EQ(st[ST_MEAN], mu);
                EXPECT_NEAR(st[ST_STD], sd, 1e-12 * sd);
                EXPECT_NEAR(st[ST_VAR], mu + z * sd, 1e-12 * (std::fabs(mu) + sd));
                EXPECT_NEAR(st[ST_ES], mu - z * sd * e, 1e-12 * (std::fabs(mu) + sd));
                contVar[v] += st[ST_CONTVAR];
            }
            EXPECT_EQ(out.i32(), set) << "level keys";
            EXPECT_EQ(out.i32(), set);
            /* with the vectors asked for, each row's VaR decomposition: factor j's w_j (V w)_j / w'Vw of the spread */
            const std::vector<double> w = run.exposures(set);
            double q = 0, g[kDnFactors] = {};
            for (int32_t r = 0; r < kDnFactors; ++r) {
                for (int32_t c = 0; c < kDnFactors; ++c) {
                    const int32_t hi = r > c ? r : c, lo = r > c ? c : r;
                    g[r] += run.matrix[hi * (hi + 1) / 2 + lo] * w[c];
                }
                q += w[r] * g[r];
            }
            for (int32_t v = 0; v < 2 && vectors != 0; ++v) {
                double sum = 0;
                for (int32_t j = 0; j < kDnFactors; ++j) {
                    const double share = out.f64(), expected = spread[v] * w[j] * g[j] / q;
                    EXPECT_NEAR(share, expected, 1e-12 * std::fabs(spread[v])) << "row " << v << " factor " << j;
                    sum += share;
                }
                EXPECT_NEAR(sum, spread[v], 1e-10 * std::fabs(spread[v])) << "row " << v;
            }
        }
        EXPECT_TRUE(out.emptyJournal());
        EXPECT_TRUE(out.done());
        EXPECT_NEAR(contVar[0], dnBase(-1) + z * topSd, 1e-9 * dnBase(-1));
        EXPECT_NEAR(contVar[1], z * topSd, 1e-9 * topSd);
    }
}

/*
** What a delta-normal cube does not answer ends the session at the
** request's sum with its line: an analysis of other size than the rows'
** state values, and kinds that have no meaning on sensitivities.
*/
TEST(DeltaNormalQuery, RowsThatDoNotHoldOneValuePerFactorAndOtherKindsEndTheSession) {
    struct Case {
        int32_t factors, kind;
        const wchar_t* line;
    };
    const Case cases[] = {
        {4, QK_STATISTICS, L"The rows of delta-normal cube 1 hold 5 state values where its analysis has 4 factors."},
        {kDnFactors, QK_RFIM,
         L"The query of this kind on a delta-normal cube, whose rows hold sensitivities rather than state values, is "
         L"refused: it does not fit this run."},
        {kDnFactors, QK_SENSITIVITY,
         L"The query of this kind on a delta-normal cube, whose rows hold sensitivities rather than state values, is "
         L"refused: it does not fit this run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        DeltaNormalRun run(c.factors);
        ScriptedGrid s(2);
        s.journalRelay();
        s.captainInt(1, 0);
        s.journalRelay();
        OSTREL_CROSINFO r{};
        r.queryKind = c.kind;
        crosSetInt(&r, CROS_KEYCOUNT, 1);
        s.clientInt(GQ_QUERY_FOLLOWS);
        s.clientBytes(&r, sizeof r);
        s.clientInt(1);
        s.clientInt(-1);
        s.clientInt(0);
        s.journalRelay();
        EXPECT_EQ(GeneralQueries(&run.g), TWVS1_CONTROLLED_STOP);
        EXPECT_NE(run.journal().find(c.line), std::wstring::npos) << run.journal();
        EXPECT_EQ(s.ints("bcast"), std::vector<int32_t>({-9, 0, 0})) << "queryFollows 0, option word 0";
        EXPECT_EQ(s.ints("vote").back(), 1) << "every node leaves at the request's sum";
        EXPECT_TRUE(s.scriptUsed());
    }
}

/*
** The shares of one row: they add up to the spread; a row without risk
** gives shares of 0; a missing delta or spread, or a cube whose
** parameters this node does not hold, leaves every share missing.
*/
TEST(DeltaNormalQuery, ARowsSharesAddUpToItsSpreadOrAreZeroOrMissing) {
    DeltaNormalRun run(kDnFactors);
    const double nan = qovstatsMissing();
    struct Case {
        const char* what;
        std::vector<double> deltas;
        double spread;
        bool held, answered;
        int32_t expect; /* 0 shares summing to the spread, 1 all 0, 2 all missing */
    };
    const Case cases[] = {
        {"a row with risk", {3, -1, 0.5, 2, -4}, 250.0, true, true, 0},
        {"a row without risk", {0, 0, 0, 0, 0}, 250.0, true, true, 1},
        {"a missing delta", {3, -1, nan, 2, -4}, 250.0, true, true, 2},
        {"a missing spread", {3, -1, 0.5, 2, -4}, nan, true, true, 2},
        {"parameters not held", {3, -1, 0.5, 2, -4}, 250.0, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run.cube.dn.held = c.held ? 1 : 0;
        double shares[kDnFactors], work[kDnFactors];
        for (double& x : shares) x = 12345;
        EXPECT_EQ(GqDeltaNormalShares(&run.ns, 0, c.deltas.data(), c.spread, shares, work), c.answered);
        double w[kDnFactors], g[kDnFactors] = {}, q = 0, sum = 0;
        for (int32_t j = 0; j < kDnFactors; ++j) w[j] = run.multipliers[j] * c.deltas[static_cast<size_t>(j)];
        for (int32_t r = 0; r < kDnFactors; ++r) {
            for (int32_t k = 0; k < kDnFactors; ++k) {
                const int32_t hi = r > k ? r : k, lo = r > k ? k : r;
                g[r] += run.matrix[hi * (hi + 1) / 2 + lo] * w[k];
            }
            q += w[r] * g[r];
        }
        for (int32_t j = 0; j < kDnFactors; ++j) {
            if (c.expect == 0) {
                EXPECT_NEAR(shares[j], c.spread * w[j] * g[j] / q, 1e-12 * c.spread) << j;
            } else if (c.expect == 1) {
                EXPECT_EQ(shares[j], 0.0) << j;
            } else {
                EXPECT_TRUE(std::isnan(shares[j])) << j;
            }
            sum += shares[j];
        }
        if (c.expect == 0) {
            EXPECT_NEAR(sum, c.spread, 1e-10 * c.spread);
        }
    }
}

}  // namespace
