/*
** Benchmark of the statistics of one row: 100,000 market-state values
** sorted and turned into the 38 built-in statistics (VaR with its binomial
** bounds, ES and the tail fit included), as a sub-portfolio row and as a
** top row that keeps its state order, beside a plain std::sort of the same
** vector in the same run; then ComputeStatistics over 256 rows of 10,000
** states on 1 and 8 statistics threads (rows per second).
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "benchpair.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstsort.h"
#include "qovext.h"
#include "testkit.h"

namespace {

constexpr int32_t kStates = 100000;

/* P&L-like values: a sum of four uniforms from a fixed sequence, scaled. */
std::vector<double> values(int32_t n, uint64_t seed) {
    std::vector<double> v(n + 1);
    for (int32_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            s += std::ldexp(static_cast<double>(seed >> 11), -53);
        }
        v[i] = (s - 2.0) * 1000.0;
    }
    v[n] = 10000.0;
    return v;
}

void BM_StdSort(benchmark::State& state) {
    const std::vector<double> src = values(kStates, 1);
    std::vector<double> v(src.size());
    for (auto _ : state) {
        std::memcpy(v.data(), src.data(), kStates * sizeof(double));
        std::sort(v.begin(), v.begin() + kStates);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kStates);
}

void BM_FullSort(benchmark::State& state) {
    const std::vector<double> src = values(kStates, 1);
    std::vector<double> v(src.size());
    for (auto _ : state) {
        std::memcpy(v.data(), src.data(), kStates * sizeof(double));
        FullSort(v.data(), 0, kStates - 1);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kStates);
}

/* One row's job: copy, levels, slots, sort, 38 statistics. range(0) 1: a top row with its state order. */
void BM_RowStatistics(benchmark::State& state) {
    const bool top = state.range(0) != 0;
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"bench", nullptr);
    ContribArea area{};
    AllocContMeas(&area, pool, 1, kStates, 0);
    const std::vector<double> src = values(kStates, 1);
    std::vector<double> v(src.size()), diff(src.size());
    StatsSettings st{1, 1, 10, 0, 0.01};
    for (auto _ : state) {
        std::memcpy(v.data(), src.data(), src.size() * sizeof(double));
        StatsContext c{};
        c.jobKind = top ? STATS_JOB_PREPASS : STATS_JOB_STATISTICS;
        c.outVarFlags = 5;
        c.valueCount = kStates;
        c.valueVector = v.data();
        c.diffBuffer = diff.data();
        c.baseValue = v[kStates];
        c.statsSettings = &st;
        c.contrib = top ? &area : nullptr;
        c.isTopPortfolio = top ? 1 : 0;
        StatsSetLevels(&c);
        InitializeStats(&c, 1, 0.0, 0.0);
        StatsRunJob(&c);
        benchmark::DoNotOptimize(c.statSlots[ST_VAR_L]);
    }
    state.SetItemsProcessed(state.iterations() * kStates);
    pool->destroy(pool);
}

/*
** The baseline of the driver: the same 10,000-state row job run by each of
** the benchmark's threads on its own data, with no pool, events or waves.
*/
void BM_RowJobOnThreads(benchmark::State& state) {
    constexpr int32_t kRowStates = 10000;
    const std::vector<double> src = values(kRowStates, 7 + state.thread_index());
    std::vector<double> v(src.size());
    StatsSettings st{1, 0, 10, 0, 0.05};
    for (auto _ : state) {
        std::memcpy(v.data(), src.data(), src.size() * sizeof(double));
        StatsContext c{};
        c.jobKind = STATS_JOB_STATISTICS;
        c.outVarFlags = 5;
        c.valueCount = kRowStates;
        c.valueVector = v.data();
        c.baseValue = v[kRowStates];
        c.statsSettings = &st;
        StatsSetLevels(&c);
        InitializeStats(&c, 1, 0.0, 0.0);
        StatsRunJob(&c);
        benchmark::DoNotOptimize(c.statSlots[ST_VAR]);
    }
    state.SetItemsProcessed(state.iterations());
}

/* 256 rows of 10,000 states through the driver on range(0) threads. */
struct BenchRows {
    qovt::Kernel k;
    StatsSettings st{1, 0, 10, 0, 0.05};
    std::vector<std::vector<double>> vals;
    std::vector<uint8_t> header = std::vector<uint8_t>(STATS_HDR_BYTES, 0);
    std::vector<uint8_t> out = std::vector<uint8_t>(STATS_HDR_BYTES + 8 * STATS_BUILTIN, 0);
    static int32_t bind(StatsRowSource* s, StatsContext* ctx, int32_t row) {
        auto* q = static_cast<BenchRows*>(s->query);
        StatsRowBinding b{};
        b.header = q->header.data();
        b.values = q->vals[row].data();
        b.stateCount = static_cast<int32_t>(q->vals[row].size()) - 1;
        b.valuesPerRow = b.stateCount + 1;
        b.outVarFlags = 5;
        b.settings = &q->st;
        return StatsBindRow(ctx, s->host, &b);
    }
    static int32_t move(StatsRowSource* s, StatsContext* ctx) {
        StatsMoveRow(ctx, static_cast<BenchRows*>(s->query)->out.data(), 0);
        return 0;
    }
};

void BM_ComputeStatistics(benchmark::State& state) {
    constexpr int32_t kRows = 256, kRowStates = 10000;
    BenchRows q;
    const int32_t ninst = 100; /* every instrument valued: the header's unvalued count stays 0 */
    std::memcpy(&q.header[16], &ninst, sizeof ninst);
    for (int32_t r = 0; r < kRows; ++r) q.vals.push_back(values(kRowStates, 7 + r));
    StatsRowSource src{};
    src.host = q.k.h;
    src.queryKind = STATS_JOB_STATISTICS;
    src.rowCount = kRows;
    src.outVarCount = 1;
    src.sliceCount = 1;
    src.threadCount = static_cast<int32_t>(state.range(0));
    src.query = &q;
    src.bind = BenchRows::bind;
    src.move = BenchRows::move;
    src.job = StatsRunJob;
    if (ComputeStatistics(&src) != 0) state.SkipWithError("ComputeStatistics failed");
    for (auto _ : state) benchmark::DoNotOptimize(ComputeStatistics(&src));
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowStatistics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowJobOnThreads)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeStatistics)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_FullSort", "BM_StdSort"},
                                 {"BM_RowStatistics/0", "BM_StdSort"},
                                 {"BM_RowStatistics/1", "BM_StdSort"},
                                 {"BM_ComputeStatistics/1/real_time", "BM_RowJobOnThreads/real_time/threads:1"},
                                 {"BM_ComputeStatistics/8/real_time", "BM_RowJobOnThreads/real_time/threads:8"},
                                 {"BM_ComputeStatistics/8/real_time", "BM_ComputeStatistics/1/real_time"}});
}
