/*
** Benchmark of the base cells: 20,000 positions priced over 100 states of
** two values on four pricing threads, each added into one of 100 cells
** after its kind-3 task (PricesToBaseCell, the cell found through the
** hash), beside a plain loop adding the same rows into cells found by a
** table of cell numbers; the additions per second of both.
*/
#include <benchmark/benchmark.h>

#include <vector>

#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/pricing/qovrsk_fixture_test.h"

namespace {

constexpr int32_t kPositions = 20000;
constexpr int32_t kStates = 100;
constexpr int32_t kV = 2;
constexpr int32_t kThreads = 4;

// Both benchmarks build this same fixture, so they add identical rows under identical keys. The
// key table points into the vectors held here, so a copied object would still refer to the
// original's storage.
struct Cells {
    qovrsktest::Core c{kThreads};
    std::vector<std::vector<double>> rows;
    std::vector<int32_t> a, b;
    int32_t* cols[2] = {};
    LevKeyTable table{};
    Cells() {
        c.q.shape.horizons = 1;
        c.q.shape.valuesPerHorizon = kV;
        c.q.shape.baseCells = 1;
        c.q.shape.expectedPositions = kPositions;
        c.cubes[0].valuesPerHorizon = kV;
        c.cubes[0].horizons = 1;
        c.start();
        int32_t S = kStates;
        ValueSet(&c.q, CV_STATE_COUNT, &S);
        // With -1 no instrument id takes part, so cells get no per-position entries and the timing
        // covers the additions alone.
        c.q.instIdIndex = -1;
        rows.resize(kThreads);
        for (int32_t i = 0; i < kThreads; ++i) {
            const ThreadCtx* t = c.q.threads[i];
            auto& r = rows[static_cast<size_t>(i)];
            // Sized from the thread's own state count, hence after the state count is set. A
            // thread that keeps horizons carries kV more values for the base case; the four rows
            // together hold (100 + 1) x 2 = 202 values.
            r.resize(static_cast<size_t>(t->stateCount * kV + (t->keepsHorizons != 0 ? kV : 0)));
            for (size_t k = 0; k < r.size(); ++k) r[k] = static_cast<double>((k * 7 + static_cast<size_t>(i)) % 13);
            c.q.threads[i]->lastPriceRow = r.data();
        }
        // Two levels of ten values give 100 distinct keys with 200 positions each: position 37
        // gets a = 7, b = 3.
        for (int32_t p = 0; p < kPositions; ++p) {
            a.push_back(p % 10);
            b.push_back((p / 10) % 10);
        }
        // Taken only after the last push_back, since growth would move the storage.
        cols[0] = a.data();
        cols[1] = b.data();
        table.rowCols = cols;
        table.rowCap = kPositions;
    }
};

void BM_BaseCellAdditions(benchmark::State& state) {
    Cells x;
    LevKey keys{};
    for (auto _ : state) {
        // Each iteration starts from a cube without cells, so cell creation is timed too. The
        // reset also clears the two dimensions, which must be back before SetSizes.
        x.c.cubes[0] = CubeCtx{};
        x.c.cubes[0].valuesPerHorizon = kV;
        x.c.cubes[0].horizons = 1;
        SetSizes(&x.c.q);
        LevKeyIterInit(&keys, 2, 2, nullptr, &x.table, 1);
        for (int32_t p = 0; p < kPositions; ++p) {
            PricesToBaseCell(&keys, &x.c.q, 0, p);
            // Keeps the iterator's key in step with p.
            LevKeyIterNext(&keys);
        }
        benchmark::DoNotOptimize(x.c.cubes[0].cellHead);
    }
    // One iteration counts 20,000 x 101 x 2 = 4,040,000 additions.
    state.counters["additions"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPositions * (kStates + 1) * kV,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaseCellAdditions)->Unit(benchmark::kMillisecond);

void BM_PlainCellAdditions(benchmark::State& state) {
    Cells x;
    const int64_t L = static_cast<int64_t>(kStates + 1) * kV;
    std::vector<double> cells(100 * static_cast<size_t>(L));
    for (auto _ : state) {
        std::fill(cells.begin(), cells.end(), 0.0);
        for (int32_t p = 0; p < kPositions; ++p) {
            // Position 37 goes to cell 7 x 10 + 3 = 73, at offset 73 x 202 = 14,746.
            double* cell = cells.data() + static_cast<size_t>(x.a[static_cast<size_t>(p)] * 10 + x.b[static_cast<size_t>(p)]) * L;
            // Runs on across the threads' rows, laying them end to end in the cell.
            int64_t o = 0;
            for (const auto& r : x.rows)
                for (double v : r) cell[o++] += v;
        }
        benchmark::DoNotOptimize(cells.data());
    }
    state.counters["additions"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPositions * (kStates + 1) * kV,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCellAdditions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
