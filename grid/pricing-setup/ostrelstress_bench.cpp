/*
** Benchmark of stress pricing's batches on one Captain in one process:
** the time of a batch with its feedback round (two all-reduces, the count
** to the General, the journal relay) and its fork-join over the pricing
** threads, beside the bare fork-join of the same threads in the same run.
** The threads' batch prices one position each (a count, no method);
** items are batches, so 1e6 / items_per_second is microseconds a batch.
*/
#include <benchmark/benchmark.h>

#include <cstring>

#include "grid/node/gridslots_test.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"

namespace {

using namespace gridtest;

QovStatus fSend(const void*, int32_t, QovGridHandle, int32_t, int32_t, QovGridHandle) { return QOV_OK; }
QovStatus fRecv(void* buf, int32_t n, QovGridHandle, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    memset(buf, 1, static_cast<size_t>(n));
    return QOV_OK;
}

/* One position per thread and batch. */
QovStatus onePosition(ThreadCtx* t) {
    t->stressDone[t->task->cube] += 1;
    return QOV_OK;
}
QovStatus nothing(ThreadCtx*) { return QOV_OK; }

constexpr int32_t kBatches = 200;

/* A Captain of one process with T pricing threads and one cube of kBatches positions per thread. */
struct Solo {
    GridFunctionSlots t{};
    pricingsetup::Captain cap;
    CaptainCubes cubes{};
    NodeCube cube{};
    CubeQueryData data{};
    explicit Solo(int32_t threads) : cap(threads) {
        fillSlots(t, 1, fSend, fRecv, nullptr, nullptr, nullptr, nullptr);
        gridstuff = &t;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        cap.ns.generalRank = 1;
        cap.ns.captains = 1;
        cap.ns.workers = OSTREL_SOLO_WORKERS;
        cap.ns.program = nullptr;
        cap.ns.stressBatch = 1;
        cubes.cubes = 1;
        cubes.cube = &cube;
        cubes.data = &data;
        data.positionCount = kBatches * threads;
        cap.c.cubeInfo = &cubes;
        StandinComputeCreate(&cap.c);
        computeOf(&cap.c)->taskBodies[TASK_PRICE_STRESSES] = onePosition;
        computeOf(&cap.c)->taskBodies[TASK_INPUT_METHODS] = nothing;
    }
    ~Solo() {
        cap.c.cubeInfo = nullptr;
        StandinComputeDestroy(&cap.c);
        gridstuff = nullptr;
    }
    void reset() {
        QovrskPrivate* q = computeOf(&cap.c);
        for (int32_t i = 0; i < q->threadCount; ++i)
            if (q->threads[i]->stressDone != nullptr) q->threads[i]->stressDone[0] = 0;
    }
};

void BM_StressBatchWithFeedback(benchmark::State& state) {
    Solo s(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        s.reset();
        if (RunStressPricing(&s.cap.c, 1) != QOV_OK) state.SkipWithError("stress pricing failed");
    }
    state.SetItemsProcessed(state.iterations() * kBatches);
}
BENCHMARK(BM_StressBatchWithFeedback)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

/* The baseline: the same number of bare fork-joins on the same threads. */
void BM_BareForkJoin(benchmark::State& state) {
    Solo s(static_cast<int32_t>(state.range(0)));
    ThreadTask task{};
    task.kind = TASK_INPUT_METHODS;
    for (auto _ : state)
        for (int32_t b = 0; b < kBatches; ++b) PerformTask(computeOf(&s.cap.c), &task);
    state.SetItemsProcessed(state.iterations() * kBatches);
}
BENCHMARK(BM_BareForkJoin)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
