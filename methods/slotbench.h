/*
** The loop of the method benchmarks: one compiled method run on the
** benchmark thread's own execution slot per iteration, counted as calls
** per second and thread. The function-library benchmarks call it.
*/
#pragma once

#include <benchmark/benchmark.h>

#include "qov/dorvex.h"

namespace rskt {

/* Run m's MAIN block on slot thread_index of compiler cc once per iteration; skipped when ready is false. */
inline void runOnThreadSlot(benchmark::State& state, bool ready, const DvxApi* api, DvxCompiler* cc, DvxMethod* m) {
    if (!ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    DvxExec* e = api->slotHandle(cc, state.thread_index());
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(api->run(e, m, DVX_BLOCK_MAIN));
        ++n;
    }
    state.SetItemsProcessed(n);
    state.counters["calls_per_thread"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

}  // namespace rskt
