/*
** Benchmarks of the General's query service: a kind-1 query of 1,000 sets
** over 10,000 market states from three scripted Captains, received,
** joined, distributed, counted and answered by the General's loop, on a
** cube by state and on one by position (merged rows in rank turns), and on
** a comparison of two cubes of different state counts (rows laid out per
** cube), beside a plain loop that copies the same bytes in and out once
** each; and the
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

/*
** A comparison of two cubes of different state counts, rows laid out per
** cube: cube 0 of 10,000 states and cube 1 of 5,000 over the three
** Captains, a row of each cube per set (2,000 rows), every Captain's block
** of a row padded to its widest share.
*/
constexpr int32_t kCubeShares[kCaptains][2] = {{3334, 1667}, {3333, 1667}, {3333, 1666}};
constexpr int32_t kCubeStates[2] = {10000, 5000};
constexpr int64_t kPerCubeBytes = static_cast<int64_t>(kSets) * (kCubeStates[0] + 1 + kCubeStates[1] + 1) * 8;

struct PerCubeGeneral : BenchGeneral {
    int32_t shares[kCaptains * 2];
    PerCubeGeneral() {
        for (int32_t c = 0; c < kCaptains; ++c)
            for (int32_t cube = 0; cube < 2; ++cube) shares[c * 2 + cube] = kCubeShares[c][cube];
        g.setStates = shares;
        g.fileSets = 2;
        ns.skipStep2 = 1;
        ns.options.runFlags |= OSTREL_RUN_SUBCUBES;
        ns.base.cubeCount = 2;
        ns.logicalCubes = 2;
        ns.horizonSlices = 2;
    }
};

/* The Captains' side of the kind-1 query over the two cubes: headers naming each row's set and cube, blocks by chunk. */
void scriptPerCube(gqt::ScriptedGrid& s) {
    queryOpening(s);
    const int32_t base = kCaptains - 1, R = 2 * kSets;
    s.syncWords();
    s.captainInt(base, R);
    s.captainInt(base, 0);
    s.captainInt(base, 1);
    std::string hdrs(static_cast<size_t>(R) * VROW_BYTES, '\0');
    for (int32_t j = 0; j < R; ++j) {
        const int32_t f[6] = {0, 0, 0x8000003, j / 2, 2, j % 2};
        memcpy(&hdrs[static_cast<size_t>(j) * VROW_BYTES], f, sizeof f);
    }
    s.captainBytes(base, hdrs);
    s.captainInt(base, -1);
    std::vector<double> block;
    for (int32_t at = 0; at < R; at += kChunk) {
        s.captainInt(base, kChunk);
        if (at == 0) s.syncWords();
        for (int32_t c = 0; c < kCaptains; ++c) {
            const int32_t stride = kStatesPer[c] + (c == base ? 1 : 0);
            block.assign(static_cast<size_t>(kChunk) * stride, 1.25);
            s.captainDoubles(c, block);
            if (c == base) s.captainInts(c, std::vector<int32_t>(kChunk, 1));
        }
    }
    s.journalRelay();
    s.clientInt(0);
}

/* The General's side of that query: each row joined from the Captains' shares of its cube, distributed, counted, answered. */
void BM_PerCubeValueQueryReceiveAndDistribute(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto gen = std::make_unique<PerCubeGeneral>();
        auto s = std::make_unique<gqt::ScriptedGrid>(kCaptains);
        s->logBytes = false;
        s->clientOut.reserve(static_cast<size_t>(kPerCubeBytes) + (1u << 20));
        scriptPerCube(*s);
        state.ResumeTiming();
        if (GeneralQueries(&gen->g) != QOV_OK || !s->scriptUsed()) state.SkipWithError("the query failed");
        /* every row's states of its own cube went to the client */
        if (static_cast<int64_t>(s->clientOut.size()) < kPerCubeBytes) state.SkipWithError("not every cube's states answered");
        state.PauseTiming();
        s.reset();
        gen.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kPerCubeBytes);
    state.SetItemsProcessed(state.iterations() * kPerCubeBytes);
}
BENCHMARK(BM_PerCubeValueQueryReceiveAndDistribute)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same bytes, rows of both cubes, copied in and out once each. */
void BM_PlainCopyInAndOutPerCube(benchmark::State& state) {
    std::vector<double> in(static_cast<size_t>(kChunk) * (kStates + 1), 1.25), rows(static_cast<size_t>(kPerCubeBytes / 8));
    std::vector<double> out(rows.size());
    for (auto _ : state) {
        size_t at = 0;
        for (int32_t j = 0; j < 2 * kSets; ++j) {
            const size_t n = static_cast<size_t>(kCubeStates[j % 2]) + 1;
            memcpy(rows.data() + at, in.data(), n * 8);
            at += n;
        }
        memcpy(out.data(), rows.data(), rows.size() * 8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kPerCubeBytes);
    state.SetItemsProcessed(state.iterations() * kPerCubeBytes);
}
BENCHMARK(BM_PlainCopyInAndOutPerCube)->Unit(benchmark::kMillisecond)->UseRealTime();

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
                                {"BM_PerCubeValueQueryReceiveAndDistribute", "BM_PlainCopyInAndOutPerCube"},
                                {"BM_DriverValueRows/1", "BM_PlainCountValueRows/1"},
                                {"BM_DriverValueRows/64", "BM_PlainCountValueRows/64"}});
}
