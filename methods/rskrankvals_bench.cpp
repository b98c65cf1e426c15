/*
** Cost of the ranked values: gathering and sorting one thread slot's
** post-valuation vectors (slot 93) of 1,000,000 market states (four
** pricing threads of 250,000) and four output variables, beside the same
** pairs sorted with std::sort; and GET_RANKED_VALUES of a prepared vector
** into a 100-element array per call and thread on 1 and 4 threads, beside
** a method that copies 100 elements of an array itself.
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "benchpair.h"
#include "cmpexecfixture_test.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "qovrskinst.h"
#include "slotbench.h"

namespace {

constexpr int32_t kSlots = 4;
constexpr int32_t kVars = 4;
constexpr int32_t kThreadStates = 250000;
constexpr int64_t kStates = static_cast<int64_t>(kSlots) * kThreadStates;

// These types must agree with the parameter lists of slots 92 and 93: the calls below fetch the
// routines by slot number, so the compiler cannot match a call against the declaration.
typedef QovStatus (*QuerySetupFn)(CmpExecutor*, const void*);
typedef QovStatus (*PostvarFn)(CmpExecutor*, const void*, int32_t, int32_t, int64_t, int32_t, int32_t, int32_t, int32_t);

/* A value of variable v in global state n: spread, with ties and a missing value now and then. */
double valueOf(int32_t v, int64_t n) {
    // The caller numbers states from 1, so the first missing value falls on state 1009. The others
    // lie on at most 100003 distinct values, which gives ties among a million states. For v = 0
    // and n = 1 the remainder is 56132, so the value is 561.32.
    if (n % 1009 == 0) return NAN;
    return static_cast<double>((n * 2654435761LL + v * 97) % 100003) * 0.01;
}

/* The test fixture's executor with a Captain of four threads, outside a test. */
struct Env : rskt::Executor {
    void TestBody() override {}
    using rskt::Executor::api;
    using rskt::Executor::x;
    // Stays false when the constructor returns early; the benchmarks test it before they use the
    // executor or the methods.
    bool ok = false;
    QovrskPrivate q{};
    std::vector<std::unique_ptr<ThreadCtx>> threads;
    ThreadCtx* threadPtrs[kSlots] = {};
    std::vector<std::vector<double>> entries;
    std::vector<double*> entryPtrs[kSlots];
    PostvarResultBlock blocks[kSlots]{};
    NameInfo vars[kVars]{};
    DvxMethod* ranked = nullptr;
    DvxMethod* copy = nullptr;
    Env() {
        SetUp();
        auto* ns = static_cast<NodeState*>(node);
        rskt::testNodeSetCubes(node, 1, 131);
        ns->cubes[0].horizonCount = 1;
        ns->horizons = 1;
        ns->captains = 1;
        for (int32_t v = 0; v < kVars; ++v) snprintf(vars[v].name, sizeof vars[v].name, "V%d", v);
        ns->query.rollupVars = vars;
        ns->query.rollupVarCount = kVars;
        ns->query.statesPerHorizon = static_cast<int32_t>(kStates);
        q.threadCount = kSlots;
        q.threads = threadPtrs;
        q.stateCount = static_cast<int32_t>(kStates);
        // Sized for all threads before the loop takes data pointers from its vectors; growing the
        // outer vector or resizing an inner one later could leave those pointers dangling.
        entries.assign(kSlots, {});
        for (int32_t t = 0; t < kSlots; ++t) {
            threads.push_back(std::make_unique<ThreadCtx>());
            ThreadCtx* tc = threads.back().get();
            tc->stateCount = kThreadStates;
            // First states are counted from 1 across the threads: 1, 250001, 500001 and 750001.
            tc->absFirstState = 1 + t * kThreadStates;
            std::vector<double>& e = entries[static_cast<size_t>(t)];
            // The four variables of a state lie side by side, so variable v of state s is element
            // s * 4 + v, the row layout slot 93 steps through with its outVars argument.
            e.resize(static_cast<size_t>(kThreadStates) * kVars);
            for (int32_t s = 0; s < kThreadStates; ++s)
                for (int32_t v = 0; v < kVars; ++v)
                    e[static_cast<size_t>(s) * kVars + static_cast<size_t>(v)] = valueOf(v, tc->absFirstState + s);
            entryPtrs[t] = {e.data()};
            // One entry per thread is enough, as gather asks for record 0 with size factor 1,
            // which is entry 0.
            blocks[t] = PostvarResultBlock{entryPtrs[t].data(), 1, kThreadStates};
            tc->postvarResults = &blocks[t];
            threadPtrs[t] = tc;
        }
        runtime()[QRI_W_COMPUTE] = &q;
        if (make(kSlots, CMPE_KIND_POSTVALUE) != QOV_OK) return;
        // The method others is not timed. It gives V0, V1 and V3 call sites of their own, because
        // slot 93 passes over variables without one and the gathering is meant to cover all four.
        if (compileAndInit("method ranked; array a[100]; call get_ranked_values('V2', 1, a); endmethod;"
                           "method copy; array a[100]; array b[100]; do i = 1 to 100; a[i] = b[i]; end; endmethod;"
                           "method others; array a[1]; call get_ranked_values('V0', 1, a); call get_ranked_values('V1', 1, a);"
                           "call get_ranked_values('V3', 1, a); endmethod;") != QOV_OK)
            return;
        // Has to come before gather: without the per-thread arrays made here slot 93 returns
        // QOV_OK and gathers nothing.
        if (rt<QuerySetupFn>(92)(x, node) != QOV_OK) return;
        // The slots keep separate vectors, so all four are filled before the runs on four threads
        // read them.
        for (int32_t s = 0; s < kSlots; ++s)
            if (gather(s) != QOV_OK) return;
        ranked = api->methodByName(x->compiler, "ranked", 6);
        copy = api->methodByName(x->compiler, "copy", 4);
        ok = ranked != nullptr && copy != nullptr;
    }
    /* Slot 93 for one thread slot. */
    QovStatus gather(int32_t slot) { return rt<PostvarFn>(93)(x, &q, 0, slot, kStates, 1, kVars, 1, kSlots); }
    // The compute data is a member of this object, so the runtime's pointer to it is taken back
    // before the fixture is torn down.
    ~Env() override {
        runtime()[QRI_W_COMPUTE] = nullptr;
        TearDown();
    }
};

Env* g;

/* Slot 93 on slot 0: every thread's four variables gathered, then sorted. */
void BM_RankValsForPostvarLevel(benchmark::State& state) {
    if (!g->ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Each pass copies the entries afresh over the sorted vectors, so the sort never starts from
    // its own earlier result.
    for (auto _ : state) benchmark::DoNotOptimize(g->gather(0));
    state.SetItemsProcessed(state.iterations() * kStates * kVars);
}

/* The same pairs gathered and sorted with std::sort (missing first). */
void BM_StdSortPairs(benchmark::State& state) {
    // Allocated outside the timed loop, so the passes measure filling and sorting alone.
    std::vector<std::pair<double, double>> pairs(static_cast<size_t>(kStates));
    for (auto _ : state) {
        for (int32_t v = 0; v < kVars; ++v) {
            for (int32_t t = 0; t < kSlots; ++t) {
                const double* e = g->entries[static_cast<size_t>(t)].data();
                for (int32_t s = 0; s < kThreadStates; ++s) {
                    const int64_t n = static_cast<int64_t>(t) * kThreadStates + s;
                    pairs[static_cast<size_t>(n)] = {e[static_cast<size_t>(s) * kVars + static_cast<size_t>(v)],
                                                     static_cast<double>(n + 1)};
                }
            }
            // NaN compares false with everything, so a plain less-than would not be a valid
            // ordering for std::sort. Here a missing value precedes a number, a number never
            // precedes a missing value, and two missing values are equal.
            std::sort(pairs.begin(), pairs.end(), [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
                if (a.first != a.first) return b.first == b.first;
                return b.first == b.first && a.first < b.first;
            });
            benchmark::DoNotOptimize(pairs.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kStates * kVars);
}

void BM_GetRankedValues(benchmark::State& s) { rskt::runOnThreadSlot(s, g->ok, g->api, g->x->compiler, g->ranked); }
void BM_CopyArray(benchmark::State& s) { rskt::runOnThreadSlot(s, g->ok, g->api, g->x->compiler, g->copy); }

BENCHMARK(BM_RankValsForPostvarLevel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdSortPairs)->Unit(benchmark::kMillisecond)->UseRealTime();
// Four is also the number of thread slots the executor was made with, so a higher thread count
// would need a larger kSlots.
BENCHMARK(BM_GetRankedValues)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_CopyArray)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    Env env;
    // The benchmarks reach the executor through this pointer, so it is set before they run, and
    // env lives until they have finished.
    g = &env;
    // The pairs are found by registered name: UseRealTime adds the real_time part and Threads the
    // threads part, so a change to a registration above has to be repeated here.
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_RankValsForPostvarLevel/real_time", "BM_StdSortPairs/real_time"},
                                 {"BM_GetRankedValues/real_time/threads:1", "BM_CopyArray/real_time/threads:1"},
                                 {"BM_GetRankedValues/real_time/threads:4", "BM_CopyArray/real_time/threads:4"}});
}
