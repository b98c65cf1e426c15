/*
** Benchmark of the hierarchy roll-up by roll-up methods on one Captain of
** 4 and of 8 pricing threads: values queries by A under A over B, both
** values of A's level computed by a method from its two children, over
** 300 market states, A having 3 and 64 levels (parents). Each thread
** computing every parent over its own states (mode 0, a spread threshold
** no thread count reaches) is held against the parents dealt out over
** the threads, each computing its own over every thread's states (mode 2,
** threshold -1); the default threshold 0 spreads here, the threads and
** the parents both being more than one. The nodes run on threads of this
** process over the test grid; the time is the General's whole query.
** Items: the parents' cells computed, parents x (states + 1) x values.
*/
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "benchpair.h"
#include "grid/query/hiermethods_test.h"
#include "grid/query/qovrhierrollup.h"

namespace {

using namespace hiermethods;

constexpr int32_t kBenchStates = 300;

/* Args: pricing threads, A's levels, the mode (0 own states, 2 spread). */
void HierRollupByMethods(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const int32_t parents = static_cast<int32_t>(state.range(1));
    const int32_t mode = static_cast<int32_t>(state.range(2));
    /* every child (A, B) four positions: the pairs 2j, 2j + 1 share A's level j mod parents */
    gLevelsA = parents;
    gSpanA = 2;
    QovStatus failed = QOV_OK;
    {
        MethodGrid mg(1, {{"RU1", kLargest}}, false, threads, kBenchStates, 8 * parents);
        mg.cpns[0]->ns.rollupSpread = mode == 2 ? -1 : INT32_MAX;
        if (HierRollupMode(&mg.cpns[0]->ns, threads, parents) != (mode == 2 ? HIER_MODE_SPREAD : HIER_MODE_OWN))
            state.SkipWithError("the threshold does not give the mode");
        const auto st = mg.run([&]() -> QovStatus {
            GenFixture& g = *mg.gen;
            if (!g.setup()) return kStop;
            hierarchy(g, {{0, {"RU1", "RU1"}}});
            for (auto _ : state) {
                Answer got;
                const QovStatus q = queryOnce(mg, &got);
                if (q != QOV_OK || got.rows != parents * kV) {
                    failed = q != QOV_OK ? q : kStop;
                    state.SkipWithError("the query failed");
                    return q != QOV_OK ? q : kStop;
                }
                benchmark::DoNotOptimize(got.values.data());
            }
            return g.word(0) == 0 ? QOV_OK : kStop;
        });
        for (QovStatus s : st)
            if (s != QOV_OK && failed == QOV_OK) {
                failed = s;
                state.SkipWithError("a node failed");
            }
    }
    gLevelsA = 3;
    gSpanA = 1;
    state.SetItemsProcessed(state.iterations() * parents * (kBenchStates + 1) * kV);
    state.SetLabel(mode == 2 ? "spread" : "own states");
}

BENCHMARK(HierRollupByMethods)
    ->ArgNames({"threads", "parents", "mode"})
    ->ArgsProduct({{4, 8}, {3, 64}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const char* names[][2] = {
        {"HierRollupByMethods/threads:4/parents:3/mode:2/real_time", "HierRollupByMethods/threads:4/parents:3/mode:0/real_time"},
        {"HierRollupByMethods/threads:4/parents:64/mode:2/real_time", "HierRollupByMethods/threads:4/parents:64/mode:0/real_time"},
        {"HierRollupByMethods/threads:8/parents:3/mode:2/real_time", "HierRollupByMethods/threads:8/parents:3/mode:0/real_time"},
        {"HierRollupByMethods/threads:8/parents:64/mode:2/real_time", "HierRollupByMethods/threads:8/parents:64/mode:0/real_time"}};
    std::vector<qovt::BenchPair> pairs;
    for (const auto& n : names) pairs.push_back({n[0], n[1]});
    return qovt::benchPairsMain(argc, argv, pairs);
}
