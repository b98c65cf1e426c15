/*
** The top-values table of the post-variable queries: made by state from
** the pricing threads' node vectors of a top-level query (every result set
** and state in the Captain's order, then the base case), only when TOP is
** used; reused while large enough, made anew when it grows; refused in a
** stress run; freed whole. By position: the top level's client rows, with
** a pre-pass's mark-to-market-only base values, and a receiver's record.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "grid/merge/ostrelcq.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskq.h"
#include "testkit.h"

namespace {

/* Three pricing threads of 2, 3 and 1 states, two result sets, b values a state; the last priced the base case. */
struct TopFixture : ::testing::Test {
    static constexpr int32_t kThreads = 3;
    static constexpr int32_t kSets = 2;
    const int32_t states[kThreads] = {2, 3, 1};
    int32_t b = 2;
    int32_t baseValues = 5;            /* the base-case part: V + X */
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QovrskPrivate q{};
    QueryCubes v{};
    CubeQueryCtx cube{};
    std::unique_ptr<ThreadCtx[]> threads{new ThreadCtx[kThreads]()};
    ThreadCtx* threadList[kThreads] = {};
    ThreadQuerySamples samples[kThreads]{};
    ThreadQuerySamples* sampleList[kThreads] = {};
    std::vector<std::vector<double>> blocks{kThreads};
    double* vectors[kThreads] = {};

    void SetUp() override {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"StrPool", nullptr);
        ASSERT_NE(pool, nullptr);
        q.pool = pool;
        q.topUsed = 1;
        q.threadCount = kThreads;
        for (int32_t t = 0; t < kThreads; ++t) threadList[t] = &threads[t];
        q.threads = threadList;
        cube.resultSets = kSets;
        v.cubes = &cube;
        v.cubeCount = 1;
        v.compute = &q;
        v.samples = sampleList;
        fill();
    }
    void TearDown() override {
        CpnReleaseTopValsForPVOf(&q);
        if (pool != nullptr) pool->destroy(pool);
    }
    /* Thread t's value (set, state, variable) is 1000 t + 100 set + 10 state + variable; its base-case value j is -(t + 1) x 100 - j. */
    void fill() {
        for (int32_t t = 0; t < kThreads; ++t) {
            const int32_t S = states[t];
            const bool base = t == kThreads - 1;
            std::vector<double>& block = blocks[static_cast<size_t>(t)];
            block.assign(static_cast<size_t>(kSets * S * b + (base ? baseValues : 0)), 0);
            for (int32_t r = 0; r < kSets; ++r)
                for (int32_t s = 0; s < S; ++s)
                    for (int32_t i = 0; i < b; ++i) block[static_cast<size_t>(b * S * r + b * s + i)] = 1000.0 * t + 100 * r + 10 * s + i;
            for (int32_t j = 0; base && j < baseValues; ++j) block[static_cast<size_t>(kSets * S * b + j)] = -(t + 1) * 100.0 - j;
            vectors[t] = block.data();
            ThreadQuerySamples& sm = samples[t];
            sm = ThreadQuerySamples{};
            sm.vectors = &vectors[t];
            sm.nodes = 1;
            sm.states = S;
            sm.valuesPerState = kSets * b;
            sm.valuesPerNode = static_cast<int64_t>(block.size());
            sm.baseCase = base ? 1 : 0;
            sm.baseOffset = base ? kSets * S * b : 0;
            sampleList[t] = &sm;
        }
    }
};

TEST_F(TopFixture, TheTopLevelsStatesFollowOneAnotherInThreadOrderAndTheBaseCaseComesLast) {
    ASSERT_EQ(CpnSetupTopValsForPVByState(&q, &v, k.h->defaultJournal), QOV_OK);
    const TopValsRecord* r = q.topVals;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 1);
    const int32_t S = 6;
    EXPECT_EQ(r->states, S);
    EXPECT_EQ(r->firstReplication, 1);
    EXPECT_EQ(r->values, static_cast<uint64_t>(kSets * S * b + baseValues));
    EXPECT_EQ(r->basePosition, kSets * S * b);
    EXPECT_EQ(r->baseLength, baseValues);
    /* Captain state n lies in thread t at its state n - (its first state) */
    const int32_t threadOf[S] = {0, 0, 1, 1, 1, 2}, localOf[S] = {0, 1, 0, 1, 2, 0};
    for (int32_t set = 0; set < kSets; ++set)
        for (int32_t n = 0; n < S; ++n)
            for (int32_t i = 0; i < b; ++i)
                EXPECT_EQ(r->entries[0][b * (S * set + n) + i], 1000.0 * threadOf[n] + 100 * set + 10 * localOf[n] + i)
                    << set << " " << n << " " << i;
    for (int32_t j = 0; j < baseValues; ++j) EXPECT_EQ(r->entries[0][r->basePosition + j], -300.0 - j);
}

/*
** States kept per cube: a cube of 4 states on threads whose samples are as
** wide as 2, 3 and 1 states holds 2, 1 and 1 of them; each set's states
** follow one another from each thread's own block, the rest stay missing.
*/
TEST_F(TopFixture, ACubeOfFewerStatesKeepsItsOwnStatesFirstAndTheRestMissing) {
    for (int32_t t = 0; t < kThreads; ++t) threads[t].owner = &q;
    q.shape.cubeCount = 1;
    const int32_t own[1] = {4};
    ASSERT_EQ(SetCubeStateCounts(&q, own), QOV_OK);
    int32_t firstOfCube[1] = {51};   /* the Captain's first state of the cube is state 51 */
    threads[0].cubeAbsFirstState = firstOfCube;
    ASSERT_EQ(CpnSetupTopValsForPVByState(&q, &v, k.h->defaultJournal), QOV_OK);
    threads[0].cubeAbsFirstState = nullptr;
    const TopValsRecord* r = q.topVals;
    ASSERT_NE(r, nullptr);
    /* TOP reads the cube's states from its first replication and its sets from its first one */
    ASSERT_EQ(r->cubes, 1);
    ASSERT_NE(r->cubeStarts, nullptr);
    EXPECT_EQ(r->cubeStarts[0], 51);
    EXPECT_EQ(r->cubeStarts[1], 0);
    const int32_t S = 6;
    const int32_t threadOf[4] = {0, 0, 1, 2}, localOf[4] = {0, 1, 0, 0};
    for (int32_t set = 0; set < kSets; ++set)
        for (int32_t n = 0; n < S; ++n)
            for (int32_t i = 0; i < b; ++i) {
                const double got = r->entries[0][b * (S * set + n) + i];
                if (n < 4) EXPECT_EQ(got, 1000.0 * threadOf[n] + 100 * set + 10 * localOf[n] + i) << set << " " << n << " " << i;
                else EXPECT_NE(got, got) << "past the cube's states: missing, set " << set << " state " << n;
            }
    for (int32_t j = 0; j < baseValues; ++j) EXPECT_EQ(r->entries[0][r->basePosition + j], -300.0 - j);
}

TEST_F(TopFixture, ARecordLargeEnoughIsReusedAndALongerLayoutGetsANewEntry) {
    ASSERT_EQ(CpnSetupTopValsForPVByState(&q, &v, nullptr), QOV_OK);
    TopValsRecord* first = q.topVals;
    ASSERT_NE(first, nullptr);
    const double* entry = first->entries[0];
    const uint64_t values = first->values;
    /* one value a state less: the same record and entry, its size kept */
    b = 1;
    fill();
    ASSERT_EQ(CpnSetupTopValsForPVByState(&q, &v, nullptr), QOV_OK);
    EXPECT_EQ(q.topVals, first);
    EXPECT_EQ(q.topVals->entries[0], entry);
    EXPECT_EQ(q.topVals->values, values);
    EXPECT_EQ(q.topVals->basePosition, kSets * 6);
    EXPECT_EQ(q.topVals->entries[0][1], 10.0);   /* state 1 of thread 0, set 0, b = 1 */
    /* three values a state: a longer entry */
    b = 3;
    fill();
    ASSERT_EQ(CpnSetupTopValsForPVByState(&q, &v, nullptr), QOV_OK);
    EXPECT_EQ(q.topVals, first);
    EXPECT_EQ(q.topVals->values, static_cast<uint64_t>(kSets * 6 * 3 + baseValues));
    EXPECT_EQ(q.topVals->entries[0][3 * (6 * 1 + 5) + 2], 2000.0 + 100 + 2);   /* set 1, Captain state 5 = thread 2's first */
    EXPECT_EQ(CpnReleaseTopValsForPVOf(&q), QOV_OK);
    EXPECT_EQ(q.topVals, nullptr);
    EXPECT_EQ(CpnReleaseTopValsForPVOf(&q), QOV_OK);
}

TEST_F(TopFixture, WithoutTopOrWithoutTheBaseCaseOrInAStressRun) {
    /* no method uses TOP: no record */
    q.topUsed = 0;
    EXPECT_EQ(CpnSetupTopValsForPVByState(&q, &v, nullptr), QOV_OK);
    EXPECT_EQ(q.topVals, nullptr);
    q.topUsed = 1;
    /* no thread priced the base case: the states alone, no base values; the Captain's first replication kept */
    samples[kThreads - 1].baseCase = 0;
    threads[0].absFirstState = 41;   /* the Captain's first state is state 41: offsets count from 1 */
    threads[0].firstState = 0;
    ASSERT_EQ(CpnSetupTopValsForPVByState(&q, &v, nullptr), QOV_OK);
    ASSERT_NE(q.topVals, nullptr);
    EXPECT_EQ(q.topVals->baseLength, 0);
    EXPECT_EQ(q.topVals->firstReplication, 41);
    /* threads whose layouts disagree are refused */
    samples[1].valuesPerState = 3;
    EXPECT_EQ(CpnSetupTopValsForPVByState(&q, &v, nullptr), 0x803FC009u);
    samples[1].valuesPerState = kSets * b;
    /* a stress run keeps its top values by position: the record is left as it is */
    const TopValsRecord* kept = q.topVals;
    q.stressMode = 1;
    k.captured.lines.clear();
    EXPECT_EQ(CpnSetupTopValsForPVByState(&q, &v, k.h->defaultJournal), 0x803FC009u);
    EXPECT_EQ(q.topVals, kept);
    bool said = false;
    for (const qovt::Line& l : k.captured.lines)
        said = said || l.text.find(L"An invalid code path was executed during a call to 'CpnSetupTopValsForPV'") != std::wstring::npos;
    EXPECT_TRUE(said);
}

}  // namespace

namespace {

/* The top level's client rows by position: row i's vector holds 10 i + k at k. */
struct PosRows {
    std::vector<std::vector<double>> values;
    std::vector<double*> vectors;
    CapResults r{};
    PosRows(int32_t rows, int32_t length, int32_t outVars) {
        for (int32_t i = 0; i < rows; ++i) {
            values.emplace_back();
            for (int32_t k = 0; k < length; ++k) values.back().push_back(10.0 * i + k);
        }
        for (auto& v : values) vectors.push_back(v.data());
        r.rows = rows;
        r.vectorLength = length;
        r.vectors = vectors.data();
        r.outVars = outVars;
        r.perSet = rows;
    }
};

/*
** By position the owner of a top-level query keeps each client row's
** vector as an entry; nothing is kept for a lower query, without rows or
** without TOP. A smaller layout reuses the record, a longer one makes it
** anew. A Captain receiving the copy sizes its record for it, and an
** entry count of 0 leaves its record as it was.
*/
TEST_F(TopFixture, ByPositionTheOwnerKeepsEachRowsVectorAndAReceiverIsSizedForTheCopy) {
    auto ns = std::make_unique<NodeState>();
    CapMergeCtx m{};
    m.ns = ns.get();
    m.q = &v;
    m.kind = OSTREL_QK_STATS;
    m.horizons = 1;
    PosRows rows(2, 4, 2);
    m.topLevel = 0;
    EXPECT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &rows.r), QOV_OK);
    EXPECT_EQ(q.topVals, nullptr) << "not the top level";
    m.topLevel = 1;
    q.topUsed = 0;
    EXPECT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &rows.r), QOV_OK);
    EXPECT_EQ(q.topVals, nullptr) << "no method uses TOP";
    q.topUsed = 1;
    PosRows none(0, 4, 2);
    EXPECT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &none.r), QOV_OK);
    EXPECT_EQ(q.topVals, nullptr) << "no rows";
    ASSERT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &rows.r), QOV_OK);
    ASSERT_NE(q.topVals, nullptr);
    EXPECT_EQ(q.topVals->count, 2);
    EXPECT_EQ(q.topVals->values, 4u);
    EXPECT_EQ(q.topVals->basePosition, 0);
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(std::vector<double>(q.topVals->entries[i], q.topVals->entries[i] + 4), rows.values[i]);
    double** const entries = q.topVals->entries;
    PosRows fewer(1, 3, 1);
    ASSERT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &fewer.r), QOV_OK);
    EXPECT_EQ(q.topVals->entries, entries) << "reused";
    EXPECT_EQ(q.topVals->count, 2);
    EXPECT_EQ(std::vector<double>(q.topVals->entries[0], q.topVals->entries[0] + 3), fewer.values[0]);
    PosRows more(3, 5, 3);
    ASSERT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &more.r), QOV_OK);
    EXPECT_EQ(q.topVals->count, 3);
    EXPECT_EQ(q.topVals->values, 5u);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(std::vector<double>(q.topVals->entries[i], q.topVals->entries[i] + 5), more.values[i]);
    /* a receiver */
    const TopValsRecord* before = q.topVals;
    EXPECT_EQ(AllocTopValsPVForPriceByPos(&q, 0, 9, 0), QOV_OK);
    EXPECT_EQ(q.topVals, before);
    EXPECT_EQ(q.topVals->count, 3) << "an entry count of 0 changes nothing";
    ASSERT_EQ(AllocTopValsPVForPriceByPos(&q, 4, 6, 2), QOV_OK);
    EXPECT_EQ(q.topVals->count, 6) << "the copy's entries and the extra ones";
    EXPECT_EQ(q.topVals->values, 6u);
    for (int32_t i = 0; i < 6; ++i) EXPECT_NE(q.topVals->entries[i], nullptr) << i;
}

/*
** A statistics pre-pass with mark-to-market-only variables (two here):
** per result set its client rows, then an entry per such variable whose
** base-case place holds the variable's base value from the thread that
** priced the top set's base case; without such a thread the rows are
** kept and the set-up fails.
*/
TEST_F(TopFixture, ByPositionAPrePassAddsEachResultSetsMarkToMarketOnlyBaseValues) {
    auto ns = std::make_unique<NodeState>();
    NameInfo vars[2]{};   /* no flags: mark-to-market only */
    ns->outVars = vars;
    ns->outVarCount = 2;
    v.V = b;
    v.X = baseValues - b;
    CapMergeCtx m{};
    m.ns = ns.get();
    m.q = &v;
    m.kind = OSTREL_QK_STATS_PREPASS;
    m.horizons = kSets;
    m.topLevel = 1;
    EXPECT_EQ(TopValsExtraEntries(&m), 2 * kSets);
    PosRows rows(2 * kSets, 4, 2);   /* two client rows per result set */
    QueryHeader top{};
    top.node = 0;
    rows.r.cpnHeaders = reinterpret_cast<uint8_t*>(&top);
    rows.r.cpnRows = 1;
    ASSERT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &rows.r), QOV_OK);
    ASSERT_EQ(q.topVals->count, 4 * kSets);
    for (int32_t set = 0; set < kSets; ++set) {
        SCOPED_TRACE(set);
        for (int32_t j = 0; j < 2; ++j)
            EXPECT_EQ(std::vector<double>(q.topVals->entries[4 * set + j], q.topVals->entries[4 * set + j] + 4),
                      rows.values[static_cast<size_t>(2 * set + j)]);
        /* the last thread's base values are -300 - j: the variables after the b output values */
        for (int32_t l = 0; l < 2; ++l) EXPECT_EQ(q.topVals->entries[4 * set + 2 + l][3], -300.0 - (b + l)) << l;
    }
    samples[kThreads - 1].baseCase = 0;
    EXPECT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &rows.r), 0x803FC009u);
    EXPECT_EQ(std::vector<double>(q.topVals->entries[0], q.topVals->entries[0] + 4), rows.values[0]) << "the rows were kept";
}

/*
** The same when the node keeps its states per cube and the cube holds
** fewer than the vectors do: each mark-to-market-only entry's base value
** sits after the cube's own states, where its rows keep their base case.
*/
TEST_F(TopFixture, ByPositionACubeOfFewerStatesKeepsTheMarkToMarketOnlyBaseValuesAfterItsOwnStates) {
    auto ns = std::make_unique<NodeState>();
    NameInfo vars[2]{};
    ns->outVars = vars;
    ns->outVarCount = 2;
    v.V = b;
    v.X = baseValues - b;
    v.totalStates = 3;
    for (int32_t t = 0; t < kThreads; ++t) threads[t].owner = &q;
    q.shape.cubeCount = 1;
    const int32_t own[1] = {2};
    ASSERT_EQ(SetCubeStateCounts(&q, own), QOV_OK);
    CapMergeCtx m{};
    m.ns = ns.get();
    m.q = &v;
    m.kind = OSTREL_QK_STATS_PREPASS;
    m.horizons = kSets;
    m.topLevel = 1;
    PosRows rows(2 * kSets, 4, 2);
    QueryHeader top{};
    rows.r.cpnHeaders = reinterpret_cast<uint8_t*>(&top);
    rows.r.cpnRows = 1;
    ASSERT_EQ(CpnSetupTopValsForPVByPos(&q, &m, &rows.r), QOV_OK);
    for (int32_t set = 0; set < kSets; ++set)
        for (int32_t l = 0; l < 2; ++l) {
            const double* e = q.topVals->entries[4 * set + 2 + l];
            EXPECT_EQ(e[2], -300.0 - (b + l)) << "set " << set << " variable " << l;
            EXPECT_NE(e[3], e[3]) << "past the base case: missing";
        }
}

}  // namespace
