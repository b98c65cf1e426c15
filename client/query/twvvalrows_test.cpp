/*
** Value, density and risk-factor importance rows through the scripted
** General: key sets, value counts, the density output record, the
** importance arrays, and answers that break the buffers' limits.
*/
#include <cmath>

#include "client/query/qlooptest.h"

namespace {

using namespace qtest;

class ValRowsTest : public QueryLoopFixture {
protected:
    void SetUp() override {
        QueryLoopFixture::SetUp();
        classVars({{"INSTTYPE", 8}});
        state->runInfo.numReplications = 3;   /* V = 4 */
    }
    static std::string int32s(const std::vector<int32_t>& v) {
        return writeBytes(hexOf(std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4)));
    }
    static OSTREL_VALUEROW valueRow(int32_t v, int32_t h, double mtm) {
        OSTREL_VALUEROW r{};
        r.header.outVar = v;
        r.header.horizon = h;
        r.header.instCount = 4;
        r.header.baseValue = mtm;
        return r;
    }
    /* One value row with its values; the key set's flags and key part first when first. */
    static std::string valueRowItems(const OSTREL_VALUEROW& r, bool first, const std::string& key,
                                     const std::vector<double>& values) {
        std::string s = writeBytes(hexRec(r));
        if (first) s += int32s({-1}) + keyPart(key);
        s += "write i32 " + std::to_string(values.size()) + "\n";
        if (!values.empty()) s += writeBytes(hexDoubles(values));
        return s;
    }
};

TEST_F(ValRowsTest, KeySetsOfFourRowsGiveTheirKeysOnceAndOneWriteEverySetOfOutputVariables) {
    /* M = 2 output variables over Q = 2 horizons: K = 4 rows a key set, N = 8 */
    outVars({{"PL", kPlType}, {"VALUE", kValueType}});
    state->gridClient.items.cube.horizonCount = 2;
    open(TWV_OUT_SIMVAL);
    record({-1});
    std::string rows;
    for (int32_t i = 0; i < 8; ++i) {
        const std::string key = i < 4 ? "BOND    " : "SWAP    ";
        /* row 0 announces V = 4 values: three kept, the MtM after them */
        const std::vector<double> values = i == 0 ? std::vector<double>{1, 2, 3, 99} : std::vector<double>{4, 5, 6};
        rows += valueRowItems(valueRow(i % 2, (i / 2) % 2, 100 + i), i % 4 == 0, key, values);
    }
    start(readsRecord() + rowsFollow(8) + rows + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_VALUES), 0); }), 0);
    expectPlayed(finish());
    const std::vector<Call> sv = callsOf("SIMVAL");
    ASSERT_EQ(sv.size(), 4u);
    /* the buffers after the first set: PL's three values and its MtM, VALUE's three and its MtM */
    EXPECT_EQ(sv[0].values, (std::vector<double>{1, 2, 3, 100, 4, 5, 6, 101}));
    EXPECT_EQ(sv[0].classText, "BOND    ");
    EXPECT_EQ(sv[3].classText, "SWAP    ");
    EXPECT_EQ(state->queryLoop->nInst, 4);
}

/*
** A comparison whose second cube holds more states (5) than the run's
** count (3, the first cube's): the buffers hold the largest, and each row
** keeps its own cube's values with its MtM right after them.
*/
TEST_F(ValRowsTest, AComparisonsRowsOfTheLargerCubeFitAndEachKeepsItsMtMAfterItsOwnStates) {
    outVars({{"VALUE", kValueType}});
    TwvCubeRecord parents[2]{};
    parents[0].replications = 3;
    parents[1].replications = 5;
    parents[0].horizonCount = parents[1].horizonCount = 1;
    TwvRunItems& it = state->gridClient.items;
    it.parents = parents;
    it.parentCount = 2;
    it.subCubes = parents;
    state->gridClient.subCubeCount = 2;
    it.joinKind = 2;
    it.queryUnequalSubCubes = 1;
    it.cube.horizonCount = 2;
    state->options.runFlags |= 0x80;   /* a joined cube */
    open(TWV_OUT_SIMVAL);
    record({-1});
    OSTREL_VALUEROW second = valueRow(0, 0, 200);
    second.header.cube = 1;
    const std::string rows = valueRowItems(valueRow(0, 0, 100), true, "BOND    ", {1, 2, 3}) +
                             valueRowItems(second, false, "", {4, 5, 6, 7, 8});
    start(readsRecord() + rowsFollow(2) + rows + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_VALUES), 0); }), 0);
    expectPlayed(finish());
    const std::vector<Call> sv = callsOf("SIMVAL");
    ASSERT_EQ(sv.size(), 2u);
    ASSERT_EQ(sv[0].values.size(), 6u) << "the largest cube's states and the MtM";
    EXPECT_EQ(std::vector<double>(sv[0].values.begin(), sv[0].values.begin() + 4), (std::vector<double>{1, 2, 3, 100}));
    EXPECT_EQ(sv[1].values, (std::vector<double>{4, 5, 6, 7, 8, 200}));
    state->gridClient.items.parents = state->gridClient.items.subCubes = nullptr;
}

TEST_F(ValRowsTest, ValuesRowsOutsideTheBuffersEndTheRunWithFailedQuery) {
    outVars({{"PL", kPlType}, {"VALUE", kValueType}});
    struct Case {
        const char* name;
        std::string rows;
    };
    const Case cases[] = {
        {"output-variable index M", valueRowItems(valueRow(2, 0, 1), true, "BOND    ", {1, 2, 3})},
        {"Nv = V + 1", valueRowItems(valueRow(0, 0, 1), true, "BOND    ", {1, 2, 3, 4, 5})},
        {"a key part 8 bytes too long", writeBytes(hexRec(valueRow(0, 0, 1))) + int32s({-1}) + keyPart("BOND    BOND    ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->queryChainHead = state->queryChainTail = nullptr;
        record({-1});
        qovt::clearHostRecords();
        start(readsRecord() + rowsFollow(2) + c.rows);
        EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_VALUES); }), 1012);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), 103);
        finish();
    }
}

class DensityRowsTest : public ValRowsTest {
protected:
    void SetUp() override {
        ValRowsTest::SetUp();
        outVars({{"VALUE", kValueType}, {"PL", kPlType}});
        open(TWV_OUT_SIMDENS);
    }
    static OSTREL_DENSITYROW densityRow(int32_t v, int32_t points, double base, double scale) {
        OSTREL_DENSITYROW r{};
        r.header.outVar = v;
        r.header.instCount = 4;
        r.header.baseValue = base;
        r.pointCount = points;
        r.area = scale;
        return r;
    }
    static std::string densityItems(const OSTREL_DENSITYROW& r, int32_t n, int32_t arrays) {
        std::string s = writeBytes(hexRec(r)) + "write i32 " + std::to_string(n) + "\n";
        for (int32_t a = 0; a < arrays; ++a) {
            std::vector<double> v;
            for (int32_t j = 0; j < n; ++j) v.push_back(10.0 * (a + 1) + j);
            s += writeBytes(hexDoubles(v));
        }
        return s;
    }
};

TEST_F(DensityRowsTest, ATypeThreeRowIsReadWholeAndWritesNothingAndSmallBasesGiveMissingReturns) {
    struct Case {
        const char* name;
        int32_t mode;                 /* density mode: 0 kernel (three arrays), else two */
    };
    for (const Case c : {Case{"kernel estimate", 0}, Case{"density mode 3", 3}}) {
        SCOPED_TRACE(c.name);
        calls().clear();
        state->querySession.densityMode = c.mode;
        state->queryChainHead = state->queryChainTail = nullptr;
        record({-1});
        const int32_t arrays = c.mode == 0 ? 3 : 2;
        /* two rows per horizon, one horizon: one key set of VALUE (type 3) and PL with D = 1e-9, B = 100 */
        start(readsRecord(true) + rowsFollow(2) + "write i32 2\n" + keyPart("BOND    ") +
              densityItems(densityRow(0, 2, 50, 100), 2, arrays) + densityItems(densityRow(1, 2, 1e-9, 100), 2, arrays) +
              journal());
        EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_DENSITY), 0); }), 0);
        expectPlayed(finish());
        const std::vector<Call> d = callsOf("SIMDENS");
        ASSERT_EQ(d.size(), 2u);
        for (int32_t p = 0; p < 2; ++p) {
            const std::vector<double>& r = d[p].record;
            EXPECT_EQ(d[p].outVar, 1);
            EXPECT_EQ(r[TWV_DN_RESULT], 1);   /* the VALUE row did not count */
            EXPECT_TRUE(std::isnan(r[TWV_DN_RETURN]));
            EXPECT_TRUE(std::isnan(r[TWV_DN_PLPCT]));
            if (c.mode == 0) {
                EXPECT_EQ(r[TWV_DN_POINT], p + 1);
                EXPECT_EQ(r[TWV_DN_PROFIT], 10 + p);
                EXPECT_EQ(r[TWV_DN_PDF], 20 + p);
                EXPECT_EQ(r[TWV_DN_CDF], (30 + p) / 100.0);
                EXPECT_EQ(r[TWV_DN_CDFADJ], 0);   /* B = 100 */
            } else {
                /* a P&L vector: state numbers, then the states' values */
                EXPECT_EQ(r[TWV_DN_POINT], 10 + p);
                EXPECT_EQ(r[TWV_DN_PROFIT], 20 + p);
                EXPECT_TRUE(std::isnan(r[TWV_DN_PDF]));
                EXPECT_TRUE(std::isnan(r[TWV_DN_CDF]));
            }
            EXPECT_EQ(r[TWV_DN_ALPHA], 0.05);
        }
    }
    state->querySession.densityMode = 0;
}

/*
** A P&L vector sorted by value: each point is a state, its profit the
** state's profit and loss as the grid sends it (the base value is not taken
** off again), its return that over |base|; a state without a value has no
** profit. There is no density or distribution.
*/
TEST_F(DensityRowsTest, APlVectorPointIsAStateWithItsProfitAndReturnOverTheBaseValue) {
    state->querySession.densityMode = 2;
    record({-1});
    const double miss = twvQueryMissing();
    const std::vector<double> states{3, 1, 4, 2}, values{-10, 5, 10, miss};
    start(readsRecord(true) + rowsFollow(1) + "write i32 1\n" + keyPart("BOND    ") +
          writeBytes(hexRec(densityRow(1, 4, 100, 7))) + "write i32 4\n" + writeBytes(hexDoubles(states)) +
          writeBytes(hexDoubles(values)) + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_DENSITY), 0); }), 0);
    expectPlayed(finish());
    state->querySession.densityMode = 0;
    const std::vector<Call> d = callsOf("SIMDENS");
    ASSERT_EQ(d.size(), 4u);
    const double profit[] = {-10, 5, 10};
    for (size_t p = 0; p < d.size(); ++p) {
        SCOPED_TRACE(p);
        const std::vector<double>& r = d[p].record;
        EXPECT_EQ(r[TWV_DN_POINT], states[p]);
        EXPECT_TRUE(std::isnan(r[TWV_DN_PDF]));
        EXPECT_TRUE(std::isnan(r[TWV_DN_CDF]));
        EXPECT_TRUE(std::isnan(r[TWV_DN_CDFADJ]));
        if (p == 3) {
            EXPECT_TRUE(std::isnan(r[TWV_DN_PROFIT]));
            EXPECT_TRUE(std::isnan(r[TWV_DN_RETURN]));
            EXPECT_TRUE(std::isnan(r[TWV_DN_PLPCT]));
            continue;
        }
        EXPECT_EQ(r[TWV_DN_PROFIT], profit[p]);
        EXPECT_DOUBLE_EQ(r[TWV_DN_RETURN], profit[p] / 100);
        EXPECT_DOUBLE_EQ(r[TWV_DN_PLPCT], profit[p]);
    }
}

TEST_F(DensityRowsTest, APointCountAboveTheArraysThatFollowEndsTheRun) {
    record({-1});
    qovt::clearHostRecords();
    start(readsRecord(true) + rowsFollow(1) + "write i32 1\n" + keyPart("BOND    ") +
          densityItems(densityRow(1, 3, 50, 100), 2, 3));
    EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_DENSITY); }), 1012);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), 103);
    finish();
    EXPECT_TRUE(callsOf("SIMDENS").empty());
}

class RfimRowsTest : public ValRowsTest {
protected:
    static OSTREL_RFIMROW rfimRow(int32_t v) {
        OSTREL_RFIMROW r{};
        r.header.outVar = v;
        r.header.instCount = 4;
        return r;
    }
    static std::string ranked(const std::vector<int32_t>& factors, const std::vector<double>& values) {
        return "write i32 " + std::to_string(factors.size()) + "\n" + int32s(factors) + writeBytes(hexDoubles(values));
    }
};

TEST_F(RfimRowsTest, TheQueryArraysComeOnceAfterTheFirstRowAndExposureIsWrittenOnlyWithoutAdjustedExposure) {
    struct Case {
        const char* name;
        bool adjusted;
        std::vector<int32_t> written;
    };
    const Case cases[] = {{"without _ADJEXPOSURE_", false, {0, 1}}, {"with _ADJEXPOSURE_", true, {1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls().clear();
        if (c.adjusted) outVars({{"EXPOSURE", kExposureType}, {"PL", kPlType}, {"_ADJEXPOSURE_", kAdjExposureType}});
        else outVars({{"EXPOSURE", kExposureType}, {"PL", kPlType}});
        open(TWV_OUT_SIMRFIM);
        state->queryChainHead = state->queryChainTail = nullptr;
        record({-1});
        /* one row per horizon (A = 1), two risk factors: 8 doubles, 2 counts, 2 indexes after the first row */
        const std::string basics = "write i32 1\nwrite i32 2\n" + writeBytes(hexDoubles({1, 2, 3, 4, 5, 6, 7, 8})) +
                                   int32s({9, 9}) + int32s({4, 7});
        start(readsRecord() + rowsFollow(2) + writeBytes(hexRec(rfimRow(0))) + keyPart("BOND    ") + basics +
              ranked({7, 4}, {0.75, 0.25}) + writeBytes(hexRec(rfimRow(1))) + keyPart("SWAP    ") +
              ranked({4}, {1.0}) + journal());
        EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_RFIM), 0); }), 0);
        expectPlayed(finish());
        const std::vector<Call> r = callsOf("SIMRFIM");
        ASSERT_EQ(r.size(), c.written.size());
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].outVar, c.written[i]);
            EXPECT_EQ(r[i].record[1], 1);   /* the result number restarts with every key set of one row */
        }
        EXPECT_EQ(r.back().values, std::vector<double>{1.0});
        EXPECT_EQ(r.back().classText, "SWAP    ");
    }
}

}  // namespace
