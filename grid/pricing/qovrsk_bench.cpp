/*
** Benchmarks of the pricing core: an empty fork-join round trip on T
** pricing threads (without and with the job's time limit armed), and
** simulated market states per second with 200 risk factors (kind 2) on
** four threads.
*/
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "grid/distribution/ostrelmkt.h"
#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "testkit.h"

namespace {

QovStatus emptyBody(ThreadCtx*) { return QOV_OK; }

/* A set-up compute object of T threads over K factors. */
struct Bench {
    qovt::Kernel k;
    NodeState ns{};
    OSTREL_OPTIONS o{};
    CubeCtx cube{};
    QovrskPrivate q{};
    Bench(int32_t T, int32_t K) {
        Exported_QOVHandle = k.h;
        o.threadsPerNode = T;
        o.marketRowWidth = K + 2;
        q.node = &ns;
        q.shape.riskFactors = K;
        q.shape.horizons = 1;
        q.shape.cubeCount = 1;
        q.gridThreadCount = T;
        q.cubes = &cube;
        SetQovrskPrivate(&q, &o);
        q.taskBodies[TASK_SUM_QUERY] = emptyBody;
    }
    ~Bench() {
        CleanQovrsk(&q);
        Exported_QOVHandle = nullptr;
    }
};

void BM_EmptyRoundTrip(benchmark::State& state) {
    Bench b(static_cast<int32_t>(state.range(0)), 1);
    ThreadTask task{};
    task.kind = TASK_SUM_QUERY;
    for (auto _ : state) benchmark::DoNotOptimize(PerformTask(&b.q, &task));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyRoundTrip)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->UseRealTime();

/* The same with the job's time limit armed, as on a Captain: the wait goes in slices. */
void BM_EmptyRoundTripWithTimeLimit(benchmark::State& state) {
    Bench b(static_cast<int32_t>(state.range(0)), 1);
    b.q.stopAtMs = b.k.h->qovClockMs(b.k.h) + 3600 * 1000;
    ThreadTask task{};
    task.kind = TASK_SUM_QUERY;
    for (auto _ : state) benchmark::DoNotOptimize(PerformTask(&b.q, &task));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyRoundTripWithTimeLimit)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->UseRealTime();

void BM_SimulatedStates(benchmark::State& state) {
    const int32_t K = 200, S = 2000, H = 1, T = 4;
    Bench b(T, K);
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal;
    const int64_t n = K + 1;
    std::vector<double> xpx(static_cast<size_t>(n * (n + 1) / 2));
    for (double& x : xpx) x = 0.01 * normal(rng);
    std::vector<double> draws(static_cast<size_t>(S) * H * K);
    for (double& d : draws) d = normal(rng);
    std::vector<double> base(static_cast<size_t>(K + 2), 1.0);
    std::vector<int32_t> codes(static_cast<size_t>(K), 1);
    const int32_t steps[1] = {1};
    const double dates[1] = {1.0};
    b.q.shape.horizonSteps = steps;
    b.q.shape.horizonDates = dates;
    b.q.shape.drawsPerStep = K;
    b.q.riskFactorCodes = codes.data();
    b.q.xpx = xpx.data();
    b.q.normalDraws = draws.data();
    b.q.normalDrawCount = static_cast<int64_t>(draws.size());
    ValueSet(&b.q, CV_STATE_COUNT, &S);
    double* bp = base.data();
    ValueSet(&b.q, CV_BASE_STATE, &bp);
    ThreadTask task{};
    task.kind = TASK_MARKET_STATES;
    for (auto _ : state) benchmark::DoNotOptimize(PerformTask(&b.q, &task));
    state.SetItemsProcessed(state.iterations() * S);
}
BENCHMARK(BM_SimulatedStates)->UseRealTime()->Unit(benchmark::kMillisecond);

/*
** Row look-ups of the X'X bands (every row of K = arg factors over 4
** threads, one after another as the factor's readers ask): through each
** thread's band index, and from the packed row lengths alone.
*/
void bandRowLookups(benchmark::State& state, bool indexed) {
    const int32_t K = static_cast<int32_t>(state.range(0));
    Bench b(4, K);
    std::vector<double> row(static_cast<size_t>(K) + 1, 1.0);
    std::vector<uint8_t> present(static_cast<size_t>(K) + 1, 1);
    ThreadTask task{};
    task.kind = TASK_COV_ACCUMULATE;
    task.data = row.data();
    task.extra = present.data();
    for (int32_t i = 0; i < b.q.threadCount; ++i) {
        b.q.threads[i]->task = &task;
        if (CovAccumulateTask(b.q.threads[i]) != QOV_OK) {
            state.SkipWithError("no band");
            return;
        }
    }
    std::vector<CovRowIndex*> kept;
    for (int32_t i = 0; i < b.q.threadCount; ++i) {
        kept.push_back(b.q.threads[i]->rowTree);
        if (!indexed) b.q.threads[i]->rowTree = nullptr;
    }
    for (auto _ : state) {
        for (int32_t r = 0; r <= K; ++r) benchmark::DoNotOptimize(GetRow(&b.q, r, 0));
    }
    for (int32_t i = 0; i < b.q.threadCount; ++i) b.q.threads[i]->rowTree = kept[static_cast<size_t>(i)];
    state.SetItemsProcessed(state.iterations() * (K + 1));
}
void BM_BandRowThroughTheIndex(benchmark::State& state) { bandRowLookups(state, true); }
void BM_BandRowFromTheRowLengths(benchmark::State& state) { bandRowLookups(state, false); }
BENCHMARK(BM_BandRowThroughTheIndex)->Arg(100)->Arg(1000);
BENCHMARK(BM_BandRowFromTheRowLengths)->Arg(100)->Arg(1000);


}  // namespace

BENCHMARK_MAIN();
