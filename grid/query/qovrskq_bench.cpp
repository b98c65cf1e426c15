/*
** Benchmarks of the query engine's walks: the rows container's walk over
** 100,000 price rows of 64 values summed per state, beside a plain loop
** adding the same rows into the same sums; GatherKeyInfo classifying a
** million addends of two grouping class variables (1,000 nodes), beside a
** plain loop that finds the same nodes in a hash map of the same keys.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskq.h"
#include "testkit.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kStates = 64;
constexpr int32_t kAddends = 1000000;

/* Price rows in memory behind a one-thread container. */
struct Prices {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    std::vector<double> rows;
    RowsContainer* rc = nullptr;
    Prices() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"bench", nullptr);
        rows.resize(static_cast<size_t>(kRows) * kStates);
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<double>(i % 1000) * 0.5;
        qovrrcInitRowsContainer(k.h, nullptr, 0, 1, 0, &rc);
        const CbfPriceSource src{1, 0, nullptr, rows.data(), nullptr, -1};
        const ThreadRowLayout lay{0, kStates, 0, 0, 0};
        qovrrcLoadFromPrices(rc, kRows, &src, &lay, nullptr, nullptr, nullptr);
    }
    ~Prices() {
        qovrrcReleaseRowsContainer(&rc);
        pool->destroy(pool);
    }
};

void BM_RowsWalkSums(benchmark::State& state) {
    Prices p;
    std::vector<double> sums(kStates);
    for (auto _ : state) {
        std::fill(sums.begin(), sums.end(), 0.0);
        RowIter* it = nullptr;
        int32_t end = 0;
        qovrrcInitRowIter(p.rc, p.pool, 0, &end, &it);
        while (end == 0) {
            const auto* row = static_cast<const double*>(qovrriGetData(it));
            for (int32_t s = 0; s < kStates; ++s) sums[static_cast<size_t>(s)] += row[s];
            qovrriIncrementRowIter(it, &end);
        }
        qovrrcReleaseRowIter(&it);
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RowsWalkSums)->Unit(benchmark::kMillisecond);

void BM_PlainLoopSums(benchmark::State& state) {
    Prices p;
    std::vector<double> sums(kStates);
    for (auto _ : state) {
        std::fill(sums.begin(), sums.end(), 0.0);
        const double* row = p.rows.data();
        for (int32_t r = 0; r < kRows; ++r, row += kStates)
            for (int32_t s = 0; s < kStates; ++s) sums[static_cast<size_t>(s)] += row[s];
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainLoopSums)->Unit(benchmark::kMillisecond);

/* A million price rows of one value with level keys of two variables (40 x 25 combinations). */
struct Addends {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QOVPool* threadPool = nullptr;
    ThreadCtx* thread = new ThreadCtx();
    QoveavlExt* avl = nullptr;
    std::vector<double> values;
    std::vector<int32_t> a, b, levels;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    RowsContainer* rc = nullptr;
    CubeQueryCtx cube{};
    int32_t pass = kAddends;
    QueryCubes q{};
    Addends() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"CaptQueryPool", nullptr);
        threadPool = k.h->qovPoolCreate(k.h, &pp, L"CtxPool", nullptr);
        thread->pool = threadPool;
        avl = reinterpret_cast<QoveavlExt*>(k.h->qovExtensionLoad(k.h, L"qoveavl", 7, nullptr, nullptr));
        uint32_t x = 12345;
        for (int32_t r = 0; r < kAddends; ++r) {
            x = x * 1664525u + 1013904223u;
            a.push_back(static_cast<int32_t>((x >> 8) % 40));
            b.push_back(static_cast<int32_t>((x >> 20) % 25));
            values.push_back(r);
        }
        levels.assign(kAddends, 0);
        cols[0] = a.data();
        cols[1] = b.data();
        keys.rowCols = cols;
        keys.rowCap = kAddends;
        qovrrcInitRowsContainer(k.h, nullptr, 0, 1, 0, &rc);
        const CbfPriceSource src{1, 0, nullptr, values.data(), nullptr, -1};
        const ThreadRowLayout lay{0, 1, 0, 0, 0};
        qovrrcLoadFromPrices(rc, kAddends, &src, &lay, nullptr, nullptr, nullptr);
        cube.positions = kAddends;
        cube.values = rc;
        cube.levKeys = &keys;
        cube.posLevels = levels.data();
        cube.levelCount = kAddends;
        cube.T1 = cube.T2 = 1.0;
        q.host = k.h;
        q.avl = avl;
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &cube;
        q.passCounts = &pass;
        q.thread = thread;
    }
    ~Addends() {
        qovrrcReleaseRowsContainer(&rc);
        if (avl != nullptr) avl->base.release(&avl->base);
        delete thread;
        threadPool->destroy(threadPool);
        pool->destroy(pool);
    }
};

void BM_GatherKeyInfoPerMillionAddends(benchmark::State& state) {
    Addends d;
    OSTREL_CROSINFO record{};
    record.word0 = 2;
    record.word4 = 2;
    const int32_t classIndex[2] = {-1, -1};
    int32_t nodes = 0;
    for (auto _ : state) {
        ClTree* t = GatherKeyInfo(&d.q, d.pool, &record, classIndex, nullptr);
        nodes = t != nullptr ? t->count : -1;
        FreeQueryTree(t);
        d.pool->clear(d.pool);
    }
    state.counters["nodes"] = nodes;
    state.SetItemsProcessed(state.iterations() * kAddends);
}
BENCHMARK(BM_GatherKeyInfoPerMillionAddends)->Unit(benchmark::kMillisecond);

void BM_PlainHashClassification(benchmark::State& state) {
    Addends d;
    int32_t nodes = 0;
    for (auto _ : state) {
        std::unordered_map<uint64_t, int32_t> index;
        std::vector<int32_t> freq;
        for (int32_t r = 0; r < kAddends; ++r) {
            const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(d.a[static_cast<size_t>(r)])) << 32 |
                                 static_cast<uint32_t>(d.b[static_cast<size_t>(r)]);
            auto [at, fresh] = index.try_emplace(key, static_cast<int32_t>(freq.size()));
            if (fresh) freq.push_back(0);
            ++freq[static_cast<size_t>(at->second)];
            d.levels[static_cast<size_t>(r)] = at->second;
        }
        nodes = static_cast<int32_t>(freq.size());
        benchmark::DoNotOptimize(d.levels.data());
    }
    state.counters["nodes"] = nodes;
    state.SetItemsProcessed(state.iterations() * kAddends);
}
BENCHMARK(BM_PlainHashClassification)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
