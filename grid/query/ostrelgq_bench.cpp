/*
** Benchmarks of the General's query service: a kind-1 query of 1,000 sets
** over 10,000 market states from three scripted Captains, received,
** joined, distributed, counted and answered by the General's loop, on a
** cube by state and on one by position (merged rows in rank turns), beside
** a plain loop that copies the same bytes in and out once each; and the
** statistics driver's cost per call on value rows (one row on the calling
** thread, 64 rows on two threads) beside a plain loop counting the same
** rows' missing values.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "benchpair.h"
#include "grid/query/ostrelgq_bench.h"
#include "qov/hostapi.h"
#include "support/qovext.h"
#include "testkit.h"

namespace {

using namespace gqbench;

void BM_ValueQueryReceiveAndDistribute(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto gen = std::make_unique<BenchGeneral>();
        auto s = std::make_unique<gqt::ScriptedGrid>(kCaptains);
        s->logBytes = false;
        s->clientOut.reserve(static_cast<size_t>(kBytes) + (1u << 20));
        script(*s);
        state.ResumeTiming();
        if (GeneralQueries(&gen->g) != QOV_OK) state.SkipWithError("the query failed");
        state.PauseTiming();
        s.reset();
        gen.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.SetItemsProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ValueQueryReceiveAndDistribute)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The General's side of a kind-1 query by position over the same sets: merged rows received, distributed, counted, answered. */
void BM_ByPositionValueQueryReceiveAndDistribute(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto gen = std::make_unique<BenchGeneral>();
        byPosition(gen.get());
        auto s = std::make_unique<gqt::ScriptedGrid>(kCaptains);
        s->logBytes = false;
        s->clientOut.reserve(static_cast<size_t>(kBytes) + (1u << 20));
        scriptByPosition(*s);
        state.ResumeTiming();
        if (GeneralQueries(&gen->g) != QOV_OK || s->failures != 0) state.SkipWithError("the query failed");
        state.PauseTiming();
        s.reset();
        gen.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.SetItemsProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ByPositionValueQueryReceiveAndDistribute)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same bytes copied from the Captains' blocks into rows and from the rows to the client once each. */
void BM_PlainCopyInAndOut(benchmark::State& state) {
    std::vector<double> in(static_cast<size_t>(kChunk) * (kStates + 1), 1.25), rows(static_cast<size_t>(kSets) * (kStates + 1)),
        out(rows.size());
    for (auto _ : state) {
        for (int32_t at = 0; at < kSets; at += kChunk)
            memcpy(rows.data() + static_cast<size_t>(at) * (kStates + 1), in.data(), in.size() * 8);
        memcpy(out.data(), rows.data(), rows.size() * 8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.SetItemsProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PlainCopyInAndOut)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Value rows for the driver: headers and vectors of n states. */
struct DriverRows {
    qovt::Kernel k;
    std::vector<std::vector<uint8_t>> headers;
    std::vector<std::vector<double>> values;
    StatsSettings settings{1, 0, 10, 0, 0.05};
    StatsRowSource src{};
    DriverRows(int32_t rows, int32_t n) {
        headers.assign(static_cast<size_t>(rows), std::vector<uint8_t>(VROW_BYTES, 0));
        values.assign(static_cast<size_t>(rows), std::vector<double>(static_cast<size_t>(n) + 1, 2.0));
        src.host = k.h;
        src.queryKind = STATS_JOB_VALUES;
        src.rowCount = rows;
        src.outVarCount = 1;
        src.sliceCount = 1;
        src.threadCount = 2;
        src.query = this;
        src.bind = [](StatsRowSource* s, StatsContext* c, int32_t row) {
            auto* d = static_cast<DriverRows*>(s->query);
            c->jobKind = STATS_JOB_VALUES;
            c->rowIndex = row;
            StatsRowBinding b{};
            b.header = d->headers[static_cast<size_t>(row)].data();
            b.values = d->values[static_cast<size_t>(row)].data();
            b.stateCount = static_cast<int32_t>(d->values[0].size()) - 1;
            b.valuesPerRow = b.stateCount + 1;
            b.settings = &d->settings;
            return StatsBindRow(c, s->host, &b);
        };
        src.move = [](StatsRowSource* s, StatsContext* c) {
            StatsMoveValueRow(c, static_cast<DriverRows*>(s->query)->headers[static_cast<size_t>(c->rowIndex)].data());
            return 0;
        };
    }
};

void BM_DriverValueRows(benchmark::State& state) {
    DriverRows d(static_cast<int32_t>(state.range(0)), 10000);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeStatistics(&d.src));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DriverValueRows)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainCountValueRows(benchmark::State& state) {
    DriverRows d(static_cast<int32_t>(state.range(0)), 10000);
    for (auto _ : state) {
        int64_t missing = 0;
        for (const auto& v : d.values)
            for (size_t i = 0; i + 1 < v.size(); ++i) missing += v[i] != v[i] ? 1 : 0;
        benchmark::DoNotOptimize(missing);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainCountValueRows)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv,
                               {{"BM_ValueQueryReceiveAndDistribute", "BM_PlainCopyInAndOut"},
                                {"BM_ByPositionValueQueryReceiveAndDistribute", "BM_PlainCopyInAndOut"},
                                {"BM_DriverValueRows/1", "BM_PlainCountValueRows/1"},
                                {"BM_DriverValueRows/64", "BM_PlainCountValueRows/64"}});
}
