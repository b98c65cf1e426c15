/*
** Benchmark of the General's statistics path: a VaR/ES query of the
** portfolio and one of 100 sub-portfolios (one variable, one horizon) over
** 10,000 market states from two Captains held in memory: the join of the
** Captains' blocks with row distribution and the statistics of every row
** (1 and 8 statistics threads), the statistics alone, and the answer; beside
** a plain C++ pass that joins the same blocks and takes VaR and ES of every
** row by a sort, in the same run.
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "benchpair.h"
#include "grid/query/ostrelgqstat.h"
#include "grid/query/statpeers_bench.h"
#include "grid/stats/qovstrow.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using namespace statbench;

constexpr int32_t kStates0 = 5000, kStates1 = 5000, kStates = kStates0 + kStates1;
constexpr int32_t kSubSets = 100;
constexpr int64_t kRow = STATS_HDR_BYTES + 8 * STATS_BUILTIN;

/* P&L-like value of a row at a state: a sum of four uniforms from a fixed sequence, scaled. */
double value(int32_t row, int32_t state) {
    uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(row * kStates + state + 1);
    double s = 0.0;
    for (int k = 0; k < 4; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        s += std::ldexp(static_cast<double>(seed >> 11), -53);
    }
    return (s - 2.0) * 1000.0;
}

/* The General of one variable over two Captains' states and the two queries' scripts. */
struct Bench {
    qovt::Kernel k;
    struct Unset {
        ~Unset() { Exported_QOVHandle = nullptr; }
    } unset;                                      /* after the General has gone */
    StatGeneral g;
    MemoryPeers& peers = g.peers;
    NameInfo& var = g.var;
    std::vector<std::vector<double>> blocks[2];   /* per Captain and row: its values (the base Captain's with the base) */

    explicit Bench(int32_t threads) {
        Exported_QOVHandle = k.h;
        g.init(k.h, {kStates0, kStates1}, threads);
        /* row 0 the portfolio, rows 1..100 its sub-portfolios */
        for (int32_t r = 0; r <= kSubSets; ++r) {
            std::vector<double> b0(kStates0), b1(kStates1 + 1);
            for (int32_t s = 0; s < kStates0; ++s) b0[s] = value(r, s);
            for (int32_t s = 0; s < kStates1; ++s) b1[s] = value(r, kStates0 + s);
            b1[kStates1] = 10000.0 + r;
            blocks[0].push_back(b0);
            blocks[1].push_back(b1);
        }
    }
    /* The Captains' side of the query of rows first .. first + R - 1 (sets with keys when keyed). */
    void script(int32_t first, int32_t R, bool keyed) {
        auto& base = peers.from[1];
        auto& other = peers.from[0];
        base.push_back(intBytes(R));
        base.push_back(intBytes(keyed ? 8 : 0));
        base.push_back(intBytes(1));
        Bytes headers(static_cast<size_t>(R) * kRow, 0);
        std::vector<int32_t> levels(R), counts(R, 0);
        std::vector<double> keys(R);
        for (int32_t j = 0; j < R; ++j) {
            const int32_t ninst = 1000;
            std::memcpy(&headers[j * kRow + STATS_HDR_FLAGS], &var.attr[3], 4);
            std::memcpy(&headers[j * kRow + HDR_SET], &j, 4);
            std::memcpy(&headers[j * kRow + STATS_HDR_NINST], &ninst, 4);
            levels[j] = keyed ? j : -2;
            keys[j] = j;
        }
        base.push_back(headers);
        base.push_back(intBytes(-1));
        base.push_back(bytesOf(levels.data(), levels.size()));
        if (keyed) base.push_back(bytesOf(keys.data(), keys.size()));
        base.push_back(intBytes(R));
        other.push_back(intBytes(OSTREL_W_OK));
        base.push_back(intBytes(OSTREL_W_OK));
        Bytes b0, b1;
        for (int32_t j = 0; j < R; ++j) {
            const Bytes x = bytesOf(blocks[0][first + j].data(), kStates0), y = bytesOf(blocks[1][first + j].data(), kStates1 + 1);
            b0.insert(b0.end(), x.begin(), x.end());
            b1.insert(b1.end(), y.begin(), y.end());
        }
        other.push_back(b0);
        base.push_back(b1);
        base.push_back(bytesOf(counts.data(), counts.size()));
        base.push_back(intBytes(0));
        base.push_back(intBytes(0));
    }
};

/* The portfolio query, then the query of its 100 sub-portfolios: join, distribution and statistics. */
void BM_StatPath(benchmark::State& state) {
    Bench b(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        b.script(0, 1, false);
        state.ResumeTiming();
        if (b.g.run(0.01, false) != QOV_OK) state.SkipWithError("portfolio query failed");
        state.PauseTiming();
        b.script(1, kSubSets, true);
        state.ResumeTiming();
        if (b.g.run(0.01, true) != QOV_OK) state.SkipWithError("sub-portfolio query failed");
    }
    state.SetItemsProcessed(state.iterations() * (kSubSets + 1));
}

/* The statistics alone of the 100 sub-portfolio rows, once joined. */
void BM_StatRows(benchmark::State& state) {
    Bench b(static_cast<int32_t>(state.range(0)));
    b.script(0, 1, false);
    b.g.run(0.01, false);
    b.script(1, kSubSets, true);
    if (b.g.run(0.01, true) != QOV_OK) state.SkipWithError("sub-portfolio query failed");
    for (auto _ : state) benchmark::DoNotOptimize(ComputeStatistics(&b.g.ctx, &b.g.qs));
    state.SetItemsProcessed(state.iterations() * kSubSets);
}

/* The answer of the 100 sub-portfolio sets: the tree once, then the rows set by set. */
void BM_StatAnswer(benchmark::State& state) {
    Bench b(1);
    b.script(1, kSubSets, true);
    if (b.g.run(0.01, true) != QOV_OK) state.SkipWithError("sub-portfolio query failed");
    b.g.ctx.firstRowToSend = 1;
    b.g.ctx.rowsToSend = kSubSets;
    for (auto _ : state) benchmark::DoNotOptimize(SendStatBody(&b.g.ctx, &b.g.qs));
    state.SetItemsProcessed(state.iterations() * kSubSets);
}

/* The plain pass: join the two Captains' blocks of the 101 rows, sort, VaR and ES at 1 %. */
void BM_PlainJoinVarEs(benchmark::State& state) {
    Bench b(1);
    std::vector<double> row(kStates + 1);
    for (auto _ : state) {
        double total = 0.0;
        for (int32_t r = 0; r <= kSubSets; ++r) {
            std::memcpy(row.data(), b.blocks[0][r].data(), kStates0 * sizeof(double));
            std::memcpy(row.data() + kStates0, b.blocks[1][r].data(), (kStates1 + 1) * sizeof(double));
            std::sort(row.begin(), row.begin() + kStates);
            const int32_t k = kStates / 100;
            double es = 0.0;
            for (int32_t i = 0; i < k; ++i) es += row[i];
            total += row[k - 1] + es / k;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * (kSubSets + 1));
}

BENCHMARK(BM_StatPath)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatRows)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainJoinVarEs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_StatPath/1/real_time", "BM_PlainJoinVarEs/real_time"},
                                 {"BM_StatPath/8/real_time", "BM_PlainJoinVarEs/real_time"},
                                 {"BM_StatRows/8/real_time", "BM_StatRows/1/real_time"}});
}
