/*
** Risk-factor importance on a Captain whose cubes hold different numbers
** of market states: the sums of a set's values and the factor statistics
** of each cube go over that cube's own states, so that a cube of fewer
** states than the Captain's widest share gets the sums it gets alone.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "grid/merge/cqloop_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/merge/ostrelcqrfim.h"
#include "grid/query/qovrfim.h"

namespace {

using namespace cqloop;

/* Variable v of a cube of S states in state j (one function per count, so that a cube is known by its count). */
double valueOf(int32_t S, int32_t j, int32_t v) { return 3.0 * j + v + ((j * 5) % 7) * (S == kStates ? 1.0 : 2.0) - 0.5 * (j % 3); }

/* What padding past a cube's own states holds: far off, so that a sum taking it in is plainly wrong. */
constexpr double kPadding = 1e6;

/* One cube's importance sums: per variable the set's count, mean, deviation and joint tables; the factor statistics. */
struct CubeSums {
    std::vector<int32_t> counts, tables;
    std::vector<double> mean, dev;
    std::vector<int32_t> factorNumbers, factorCounts;
    std::vector<double> meanLevel, levelDev, meanChange, minChange, maxChange;
};

/*
** The importance work of one set over cubes of the given state counts,
** one horizon each, on one Captain with one pricing thread: the thread's
** sample slices as wide as the widest cube (the rest of a smaller cube's
** slice padding), its market states those of the widest. The sums of
** each cube, in cube order. By instrument, every cube's base cells keep
** their instruments under class variable 0, which the query keys by;
** variable 1 is flagged as one whose rows hold no presummed blocks.
*/
std::vector<CubeSums> importanceOf(const std::vector<int32_t>& cubeStates, bool byInstrument = false) {
    const int32_t C = static_cast<int32_t>(cubeStates.size());
    int32_t widest = 0;
    for (int32_t S : cubeStates) widest = std::max(widest, S);
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    cqtest::Grid grid;
    cqtest::install(grid, 1);
    gStates2 = C > 1 ? cubeStates[1] : 0;
    std::vector<int32_t> held;
    for (int32_t p = 0; p < kPositions; ++p) held.push_back(p);
    std::vector<CubeSums> out(static_cast<size_t>(C));
    {
        CpnFixture f(k.h, 0, 1, 1, 0, cubeStates[0], false, held, C > 1);
        gStates2 = 0;
        NodeState& ns = f.ns;
        ns.horizons = C;
        ns.options.marketVarCount = kRfimWidth;
        f.c.stateVars = rfimStateVars();
        f.c.stateVarCount = kRfimWidth;
        /* the thread's market states: the widest cube's, a smaller cube's the first of them */
        std::vector<double> block;
        for (int32_t j = 0; j < widest; ++j)
            for (int32_t c = 0; c < kRfimWidth; ++c) block.push_back(rfimLevel(j, c));
        ThreadCtx* th = f.compute.threads[0];
        th->stateBlock = block.data();
        th->stateCount = widest;
        th->stateWidth = kRfimWidth;
        th->baseState = rfimBaseState();
        /* the sample of the set: slice c holds cube c's states, kV values each */
        std::vector<double> values(static_cast<size_t>(C) * widest * kV, kPadding);
        for (int32_t c = 0; c < C; ++c)
            for (int32_t j = 0; j < cubeStates[static_cast<size_t>(c)]; ++j)
                for (int32_t v = 0; v < kV; ++v)
                    values[(static_cast<size_t>(c) * widest + j) * kV + v] = valueOf(cubeStates[static_cast<size_t>(c)], j, v);
        double* vectors[1] = {values.data()};
        ThreadQuerySamples sample{};
        sample.vectors = vectors;
        sample.valuesPerNode = static_cast<int64_t>(values.size());
        sample.states = widest;
        sample.valuesPerState = C * kV;
        sample.nodes = 1;
        ThreadQuerySamples* samples[1] = {&sample};
        f.q.samples = samples;
        f.q.totalStates = widest;
        /* the set's rows: every cube's horizon and variable */
        std::vector<QueryHeader> headers;
        for (int32_t c = 0; c < C; ++c)
            for (int32_t v = 0; v < kV; ++v) {
                QueryHeader h{};
                h.activePos = c;
                h.resultSet = c;
                h.var = v;
                h.flags = v == 1 ? 0x20000 : 0;
                headers.push_back(h);
            }
        QOVPoolParams pp{};
        QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CaptQueryPool", nullptr);
        CpnQueryStep s{};
        s.c = &f.c;
        s.queryPool = pool;
        CCVarLevels* cc = f.q.ccvars;
        std::vector<int32_t> instVar(static_cast<size_t>(C), 0);
        int32_t key[2] = {-1, CC_LEVEL_NOT_IN_KEY};
        const int32_t keptCount = cc != nullptr ? cc->cubeCount : 0;
        int32_t* keptVar = cc != nullptr ? cc->cubeInstVar : nullptr;
        if (byInstrument) {
            EXPECT_NE(cc, nullptr);
            if (cc != nullptr) {
                cc->cubeCount = C;
                cc->cubeInstVar = instVar.data();
            }
            s.keyIndex = key;
        }
        RfimQueryWork w{};
        const auto st = cqtest::run(
            grid, [&](int32_t) { return CpnRfimCompute(&s, headers.data(), static_cast<int32_t>(headers.size()), &w); },
            [] { return QOV_OK; });
        EXPECT_EQ(st[0], QOV_OK);
        const RfimFactorStats* r = s.rfim;
        EXPECT_NE(r, nullptr);
        if (st[0] == QOV_OK && r != nullptr && w.counts != nullptr) {
            EXPECT_EQ(w.S, 1);
            EXPECT_EQ(w.H, C);
            EXPECT_EQ(w.e, kV);
            const int64_t cellTable = static_cast<int64_t>(r->R) * RFIM_CELLS;
            for (int32_t c = 0; c < C; ++c) {
                CubeSums& x = out[static_cast<size_t>(c)];
                for (int32_t v = 0; v < kV; ++v) {
                    const int64_t cell = static_cast<int64_t>(c) * kV + v;
                    x.counts.push_back(w.counts[cell]);
                    x.mean.push_back(w.mean[cell]);
                    x.dev.push_back(w.dev[cell]);
                    x.tables.insert(x.tables.end(), w.tables + cell * cellTable, w.tables + (cell + 1) * cellTable);
                }
                for (int32_t i = 0; i < r->R; ++i) {
                    const int64_t at = static_cast<int64_t>(c) * r->R + i;
                    x.factorNumbers.push_back(r->numbers[i]);
                    x.factorCounts.push_back(r->counts[at]);
                    x.meanLevel.push_back(r->meanLevel[at]);
                    x.levelDev.push_back(r->levelDev[at]);
                    x.meanChange.push_back(r->meanChange[at]);
                    x.minChange.push_back(r->minChange[at]);
                    x.maxChange.push_back(r->maxChange[at]);
                }
            }
        }
        if (cc != nullptr) {
            cc->cubeCount = keptCount;
            cc->cubeInstVar = keptVar;
        }
        f.q.samples = nullptr;
        th->stateBlock = nullptr;
        th->baseState = nullptr;
        pool->destroy(pool);
    }
    gridstuff = nullptr;
    cqtest::grid = nullptr;
    Exported_QOVHandle = previous;
    return out;
}

/* Two doubles alike, missing values alike. */
bool same(double a, double b) { return a == b || (a != a && b != b); }

void expectSameSums(const CubeSums& got, const CubeSums& want) {
    EXPECT_EQ(got.counts, want.counts);
    EXPECT_EQ(got.tables, want.tables);
    EXPECT_EQ(got.factorNumbers, want.factorNumbers);
    EXPECT_EQ(got.factorCounts, want.factorCounts);
    const std::pair<const std::vector<double>*, const std::vector<double>*> pairs[] = {
        {&got.mean, &want.mean},           {&got.dev, &want.dev},           {&got.meanLevel, &want.meanLevel},
        {&got.levelDev, &want.levelDev},   {&got.meanChange, &want.meanChange}, {&got.minChange, &want.minChange},
        {&got.maxChange, &want.maxChange}};
    for (const auto& [g, x] : pairs) {
        ASSERT_EQ(g->size(), x->size());
        for (size_t i = 0; i < g->size(); ++i) EXPECT_TRUE(same((*g)[i], (*x)[i])) << i << ": " << (*g)[i] << " for " << (*x)[i];
    }
}

/*
** Cubes of 10 and 7 states side by side: each cube's sums of the set's
** values (7 of them for the second cube, none of the padding after its
** states), its joint class tables and its factor statistics are those of
** that cube alone; read at the Captain's widest share, or at the first
** cube's count, the second cube's would take in the padding and the
** states it does not have.
*/
TEST(CaptainImportance, EachCubeOfStatesOfItsOwnGetsTheSumsItGetsAlone) {
    const std::vector<CubeSums> both = importanceOf({kStates, 7});
    ASSERT_EQ(both.size(), 2u);
    for (const int32_t S : {kStates, 7}) {
        SCOPED_TRACE(testing::Message() << "the cube of " << S << " states");
        const std::vector<CubeSums> alone = importanceOf({S});
        ASSERT_EQ(alone.size(), 1u);
        const CubeSums& got = both[S == kStates ? 0 : 1];
        ASSERT_FALSE(got.counts.empty());
        for (int32_t n : got.counts) EXPECT_EQ(n, S) << "values of the set";
        for (int32_t n : got.factorCounts) EXPECT_LE(n, S) << "states of a factor";
        EXPECT_FALSE(got.factorNumbers.empty());
        int64_t cells = 0;
        for (int32_t n : got.tables) cells += n;
        EXPECT_GT(cells, 0) << "the joint tables count the cube's states";
        expectSameSums(got, alone[0]);
    }
}

/*
** By the instrument identifier of base cells a set's values are each
** instrument's presummed statistics: variable 0 counts no value and
** classes nothing, variable 1 (flagged as not held presummed) and the
** factor statistics are as without the identifier.
*/
TEST(CaptainImportance, ByTheInstrumentIdentifierOfBaseCellsOnlyAVariableNotHeldPresummedIsClassed) {
    const std::vector<CubeSums> plain = importanceOf({kStates, 7});
    const std::vector<CubeSums> got = importanceOf({kStates, 7}, true);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(plain.size(), 2u);
    for (size_t c = 0; c < got.size(); ++c) {
        SCOPED_TRACE(c);
        const CubeSums& g = got[c];
        const CubeSums& p = plain[c];
        ASSERT_EQ(g.counts.size(), static_cast<size_t>(kV));
        ASSERT_EQ(g.tables.size(), p.tables.size());
        EXPECT_EQ(g.counts[0], 0) << "no value of the presummed variable";
        EXPECT_EQ(g.counts[1], p.counts[1]);
        EXPECT_GT(p.counts[0], 0);
        const size_t half = g.tables.size() / kV;
        int64_t classed = 0;
        for (size_t i = 0; i < half; ++i) classed += g.tables[i];
        EXPECT_EQ(classed, 0) << "nothing classed for the presummed variable";
        EXPECT_EQ(std::vector<int32_t>(g.tables.begin() + static_cast<int64_t>(half), g.tables.end()),
                  std::vector<int32_t>(p.tables.begin() + static_cast<int64_t>(half), p.tables.end()));
        EXPECT_TRUE(same(g.mean[1], p.mean[1]) && same(g.dev[1], p.dev[1]));
        EXPECT_EQ(g.factorCounts, p.factorCounts);
        EXPECT_EQ(g.meanLevel, p.meanLevel);
    }
}

}  // namespace
