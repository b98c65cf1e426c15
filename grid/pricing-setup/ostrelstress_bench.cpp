/*
** Benchmark of stress pricing's batches on one Captain in one process:
** the time of a batch with its feedback round (two all-reduces, the count
** to the General, the journal relay) and its fork-join over the pricing
** threads, beside the bare fork-join of the same threads in the same run.
** The threads' batch prices one position each (a count, no method);
** items are batches, so 1e6 / items_per_second is microseconds a batch.
** Then the real engine: bonds and swaps read back from a cube and priced
** under added scenarios by the compiled methods, with price caching on and
** off over positions of which half repeat the one before them; items are
** positions x scenarios.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "grid/cube/qovrcontainer.h"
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
        CaptainComputeCreate(&cap.c);
        computeOf(&cap.c)->taskBodies[TASK_PRICE_STRESSES] = onePosition;
        computeOf(&cap.c)->taskBodies[TASK_INPUT_METHODS] = nothing;
    }
    ~Solo() {
        cap.c.cubeInfo = nullptr;
        CaptainComputeDestroy(&cap.c);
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

/* A Captain with the bond and swap methods (their arguments listed) and one cube of n positions. */
struct Engine {
    GridFunctionSlots t{};
    qovt::Kernel storeKernel{ostrelt::extConfig()};
    pricingsetup::Captain cap;
    CaptainCubes cubes{};
    NodeCube cube{};
    CubeQueryData data{};
    struct Row {
        char type[8];
        double notional, fixed;
    };
    std::vector<Row> rows;
    double base[2] = {0.05, 3.0};
    std::vector<double> states;
    std::vector<int32_t> horizons{1, 2};
    std::vector<CpnScenario> scenarios;
    bool ok = false;

    Engine(int32_t threads, int32_t n, int32_t scenarioCount) : cap(threads) {
        fillSlots(t, 1, fSend, fRecv, nullptr, nullptr, nullptr, nullptr);
        gridstuff = &t;
        cap.ns.generalRank = 1;
        cap.ns.captains = 1;
        cap.ns.workers = OSTREL_SOLO_WORKERS;
        const qovt::StoreNode env = ostrelt::environmentStore(
            storeKernel.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod)),
              {"NOTIONAL"}},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod)),
              {"NOTIONAL", "FIXED"}}});
        if (cap.build(&env, [](int32_t) {}) != QOV_OK) return;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        cap.ns.posVars = cap.p.posVars;
        cap.ns.posVarCount = cap.p.posCount;
        cap.ns.stressBatch = -1;
        /* pairs of positions: the second of a bond pair differs only in FIXED, which the bond does not read */
        for (int32_t i = 0; i < n; ++i) {
            Row r{};
            std::memcpy(r.type, (i / 2) % 2 == 0 ? "BOND " : "SWAP ", 5);
            r.notional = 100.0 + i / 2;
            r.fixed = (i / 2) % 2 == 0 ? 0.5 * i : 0.5 * (i / 2);
            rows.push_back(r);
        }
        QovrskPrivate* q = computeOf(&cap.c);
        CubeCtx& k = q->cubes[0];
        k.positions = n;
        k.valuesPerHorizon = 1;
        q->rowsStoredWhole = 1;
        q->idClassIndex = -1;
        if (qovrrcInitRowsContainer(cap.k.h, cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows) != QOV_OK ||
            qovrrcLoadFromPositions(k.positionRows, n, reinterpret_cast<const uint8_t*>(rows.data()), 24, 24, nullptr,
                                    nullptr) != QOV_OK)
            return;
        double* b = base;
        ValueSet(q, CV_BASE_STATE, &b);
        cubes.cubes = 1;
        cubes.cube = &cube;
        cubes.data = &data;
        data.positionCount = n;
        cube.maxRowLength = 24;
        cap.c.cubeInfo = &cubes;
        states.resize(static_cast<size_t>(scenarioCount) * 4);
        scenarios.resize(static_cast<size_t>(scenarioCount));
        for (int32_t s = 0; s < scenarioCount; ++s) {
            double* v = states.data() + 4 * s;
            v[0] = 0.01 * (s + 1);
            v[1] = 2.0 + s;
            v[2] = 0.02 * (s + 1);
            v[3] = 1.0 + s;
            CpnScenario& c = scenarios[static_cast<size_t>(s)];
            c.steps = 2;
            c.states = v;
            c.horizons = horizons.data();
            c.active = 1;
            c.next = s + 1 < scenarioCount ? &scenarios[static_cast<size_t>(s) + 1] : nullptr;
        }
        q->addedScenarios = scenarios.data();
        ok = true;
    }
    ~Engine() {
        cap.c.cubeInfo = nullptr;
        if (QovrskPrivate* q = computeOf(&cap.c)) {
            q->addedScenarios = nullptr;
            qovrrcReleaseRowsContainer(&q->cubes[0].positionRows);
        }
        gridstuff = nullptr;
    }
};

/* Positions x scenarios per second through kind 9, price caching off (0) or on (1), on 1 or 4 threads. */
void BM_StressPositionsTimesScenarios(benchmark::State& state) {
    constexpr int32_t kPositions = 4000, kScenarios = 4;
    Engine e(static_cast<int32_t>(state.range(0)), kPositions, kScenarios);
    if (!e.ok) {
        state.SkipWithError("the pricing program was not built");
        return;
    }
    computeOf(&e.cap.c)->priceCaching = static_cast<int32_t>(state.range(1));
    for (auto _ : state)
        if (RunStressPricing(&e.cap.c, 0) != QOV_OK) state.SkipWithError("stress pricing failed");
    state.SetItemsProcessed(state.iterations() * kPositions * kScenarios);
    int32_t served = 0;
    uint64_t size = sizeof served;
    ValueGet(computeOf(&e.cap.c), CV_CACHED_POSITIONS, &served, &size);
    state.counters["served"] = served;   /* positions of the last pass taken from the cache */
}
BENCHMARK(BM_StressPositionsTimesScenarios)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
