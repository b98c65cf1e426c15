/*
** Sensitivity rows and the sensitivity query through the scripted General:
** the request's bytes with tag -13, then per answer row a VALUE row (the
** factors' values and the row's value), a DELTA row and a GAMMA row, and
** with cross gammas one GAMMA row per factor made from the row's pairs;
** a pair outside the factors ends the run before its rows are written;
** the step sizes of the analysis's sensitivity specification, else the
** defaults, and the time column of theta.
*/
#include "client/front/twvenv.h"
#include "client/query/qlooptest.h"

#include <cstring>
#include <string>

namespace {

using namespace qtest;

class SensRowsTest : public QueryLoopFixture {
protected:
    int32_t valueIndexes[2] = {2, 3};
    int32_t varNumbers[2] = {2, 3};
    int32_t outs[1] = {0};
    TwvSensRequest request{2, valueIndexes, varNumbers, 1, outs, 0, 1, 0.0001, 0.000001};
    void SetUp() override {
        QueryLoopFixture::SetUp();
        twvQueryLoopState(state.get())->sens = &request;
        classVars({{"DESK", 4}});
        outVars({{"VALUE", kValueType}});
        open(TWV_OUT_SENS);
        record({-2});
    }
    static std::string row(int32_t nInst) {
        OSTREL_VALUEROW r{};
        r.header.instCount = nInst;
        return writeBytes(hexRec(r));
    }
    static std::string doubles(const std::vector<double>& v) { return writeBytes(hexDoubles(v)); }
    static std::string ints(const std::vector<int32_t>& v) {
        return writeBytes(hexOf(std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4)));
    }
    /* What the General reads of the request: the defaults' step sizes unless given. */
    std::string readsRequest(const std::string& steps = "read f64 0.0001\nread f64 1e-06\n") const {
        std::string s;
        for (int32_t v : {-13, 2, 2, 3, 1, 0, request.theta, request.crossGammas}) s += "read i32 " + std::to_string(v) + "\n";
        return s + steps;
    }
};

TEST_F(SensRowsTest, EachRowGivesValueDeltaGammaAndOneCrossRowPerFactor) {
    /* two sets: the first with the pair (1, 0) of 5.0, the second without pairs */
    start(readsRequest() + readsRecordWith({-2}) + rowsFollow(2) + doubles({0.05, 3.0}) + row(3) + keyPart("") +
          doubles({10, 20, 500}) + doubles({4, 0}) + "write i32 1\n" + ints({65536}) + doubles({5.0}) + row(1) + keyPart("") +
          doubles({1, 2, 50}) + doubles({0.5, 0.25}) + "write i32 0\n" + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvSensQuery(state.get()), 0); }), 0);
    expectPlayed(finish());
    const double m = miss();
    auto same = [&](const std::vector<double>& got, const std::vector<double>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            if (want[i] != want[i]) {
                EXPECT_NE(got[i], got[i]) << i;
            } else {
                EXPECT_EQ(got[i], want[i]) << i;
            }
        }
    };
    const std::vector<Call> c = callsOf("SENS");
    ASSERT_EQ(c.size(), 10u) << "five rows per set: VALUE, DELTA, GAMMA and a cross row per factor";
    const char* types[5] = {"VALUE", "DELTA", "GAMMA", "GAMMA", "GAMMA"};
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(c[static_cast<size_t>(i)].classText, types[i % 5]) << i;
    same(c[0].values, {0.05, 3.0, 500});
    same(c[1].values, {10, 20, m});
    same(c[2].values, {4, 0, m});
    /* factor 0's cross row: its own gamma, factor 1's pair value; factor 1's likewise */
    EXPECT_EQ(c[3].outVar, 0);
    same(c[3].values, {4, 5.0, m});
    EXPECT_EQ(c[4].outVar, 1);
    same(c[4].values, {5.0, 0, m});
    EXPECT_EQ(c[0].outVar, -1) << "a blank Name";
    EXPECT_EQ(c[0].record, std::vector<double>{3.0}) << "NInst";
    same(c[5].values, {0.05, 3.0, 50});
    same(c[8].values, {0.5, 0, m});   /* no pairs: only the row's own gamma */
    EXPECT_EQ(c[5].record, std::vector<double>{1.0});
}

TEST_F(SensRowsTest, APairOutsideTheFactorsEndsTheRunBeforeItsCrossRows) {
    start(readsRequest() + readsRecordWith({-2}) + rowsFollow(1) + doubles({0.05, 3.0}) + row(3) + keyPart("") +
          doubles({10, 20, 500}) + doubles({4, 0}) + "write i32 1\n" + ints({(2 << 16) | 0}) + doubles({5.0}));
    EXPECT_NE(step([&] { TwvSensQuery(state.get()); }), 0);
    finish();
    for (const Call& c : callsOf("SENS")) EXPECT_EQ(c.outVar, -1) << "no cross row was written";
}

SensSpec* gSpec = nullptr;

/*
** The sensitivity specification's step sizes go with the request and its analysis
** names the rows; with theta each row has the time column before the value.
*/
TEST_F(SensRowsTest, TheSpecificationsStepSizesAnalysisNameAndThetasTimeColumn) {
    SensSpec spec{0, 0.01, 0.002, 1, 0, 0, nullptr};
    gSpec = &spec;
    static void* inst[SEFRANE_INSTANCE_WORDS] = {};
    inst[SEFRANE_GET_SENS_SPEC] = reinterpret_cast<void*>(+[](void**) -> SensSpec* { return gSpec; });
    static Analysis analysis{};
    static Project project{};
    std::strcpy(analysis.name, "RateBumps");
    project.analysis = &analysis;
    inst[SEFRANE_GET_PROJECT] = reinterpret_cast<void*>(+[](void**, Project** p) -> int32_t {
        *p = &project;
        return 0;
    });
    state->riskEnv = inst;
    request.theta = 1;
    request.crossGammas = 0;
    start(readsRequest("read f64 0.01\nread f64 0.002\n") + readsRecordWith({-2}) + rowsFollow(1) + doubles({0.05, 3.0, 21000}) +
          row(2) + keyPart("") + doubles({10, 20, -7, 500}) + doubles({4, 1, 0.5}) + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvSensQuery(state.get()), 0); }), 0);
    expectPlayed(finish());
    state->riskEnv = nullptr;
    const std::vector<Call> c = callsOf("SENS");
    ASSERT_EQ(c.size(), 3u) << "no cross rows";
    EXPECT_EQ(c[0].values, (std::vector<double>{0.05, 3.0, 21000, 500}));
    EXPECT_EQ(c[1].values[2], -7.0) << "theta";
    EXPECT_EQ(c[2].values[2], 0.5) << "the time column's gamma";
    EXPECT_EQ(twvQueryLoopState(state.get())->sensRow.values, nullptr) << "the row buffer lives while the query runs";
    EXPECT_EQ(std::string(twvQueryLoopState(state.get())->sensRow.analysis, 32), "RateBumps" + std::string(23, ' '));
}

}  // namespace
