/*
** Benchmarks of the query engine's walks: the rows container's walk over
** 100,000 price rows of 64 values summed per state, beside a plain loop
** adding the same rows into the same sums; GatherKeyInfo classifying a
** million addends of two grouping class variables (1,000 nodes), beside a
** plain loop that finds the same nodes in a hash map of the same keys;
** RunQuery and GetQueryRow of a kind-0 query over 100,000 positions x 500
** market states (not 10,000: the price rows alone would take 8 GB of the
** machine the helpers share) on 1, 4 and 8 pricing threads with the kind-5
** additions per second, beside one plain pass adding the same rows into
** the same cells; and the post-valuation of a query's 100 rows on four
** threads, over one cube of 500 states, over a comparison of cubes of 500
** and 250 states kept per cube and over one of 16 cubes of 24 and 12
** states, its methods' runs per second.
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "grid/control/ostrelrows.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/query/qovrskq.h"
#include "testkit.h"

namespace {

// A row is 64 doubles, so the 100,000 rows hold 6,400,000 values, about 51 MB. One pass therefore
// reads far more than a processor's inner caches keep.
constexpr int32_t kRows = 100000;
constexpr int32_t kStates = 64;
constexpr int32_t kAddends = 1000000;

/* Price rows in memory behind a one-thread container. */
struct Prices {
    // The kernel is declared first, so it is destroyed last. The destructor body still needs it
    // alive when it releases the container and the pool.
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    std::vector<double> rows;
    RowsContainer* rc = nullptr;
    Prices() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"bench", nullptr);
        // The vector gets its full size before its address goes into the price source below, and
        // it must not be resized afterwards.
        rows.resize(static_cast<size_t>(kRows) * kStates);
        // The values run 0, 0.5, 1 and so on to 499.5 and repeat. Multiples of one half add
        // exactly in a double, so the order of the additions cannot change a sum.
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<double>(i % 1000) * 0.5;
        qovrrcInitRowsContainer(k.h, nullptr, 0, 1, 0, &rc);
        const CbfPriceSource src{1, 0, nullptr, rows.data(), nullptr, -1};
        // The second entry is the doubles per row. It has to equal the stride used to fill rows,
        // here 64, because both walks read that many values from a row.
        const ThreadRowLayout lay{0, kStates, 0, 0, 0};
        qovrrcLoadFromPrices(rc, kRows, &src, &lay, nullptr, nullptr, nullptr, 0, 0);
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
        // The sums are cleared inside the timed loop here and in the plain loop, so both
        // measurements carry the same cost.
        std::fill(sums.begin(), sums.end(), 0.0);
        RowIter* it = nullptr;
        int32_t end = 0;
        // The iterator reports through end at once whether there is a row. The loop tests it
        // before the first read, so an empty container would give no addition.
        qovrrcInitRowIter(p.rc, p.pool, 0, &end, &it);
        while (end == 0) {
            const auto* row = static_cast<const double*>(qovrriGetData(it));
            for (int32_t s = 0; s < kStates; ++s) sums[static_cast<size_t>(s)] += row[s];
            qovrriIncrementRowIter(it, &end);
        }
        // Each pass makes its own iterator from p.pool, so it is released here before the next
        // pass makes another.
        qovrrcReleaseRowIter(&it);
        benchmark::DoNotOptimize(sums.data());
    }
    // An item is a row, not an addition: one item stands for 64 additions. The plain loop counts
    // the same way, so the two item rates compare directly.
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RowsWalkSums)->Unit(benchmark::kMillisecond);

void BM_PlainLoopSums(benchmark::State& state) {
    // The same fixture is built although its container is not walked, so that both loops add
    // identical rows.
    Prices p;
    std::vector<double> sums(kStates);
    for (auto _ : state) {
        std::fill(sums.begin(), sums.end(), 0.0);
        const double* row = p.rows.data();
        for (int32_t r = 0; r < kRows; ++r, row += kStates)
            for (int32_t s = 0; s < kStates; ++s) sums[static_cast<size_t>(s)] += row[s];
        // The sums are not used afterwards. Without this the compiler could drop the loop that is
        // being measured.
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainLoopSums)->Unit(benchmark::kMillisecond);

/* A million price rows of one value with level keys of two variables (40 x 25 combinations). */
struct Addends {
    // q, cube and keys hold pointers to other members of the same object, so an Addends must stay
    // where it was built and must not be copied or moved.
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
        // The start value is fixed, so every run classifies the same keys and results of different
        // runs can be compared.
        uint32_t x = 12345;
        for (int32_t r = 0; r < kAddends; ++r) {
            // The product wraps modulo 2 to the 32nd, which is defined for unsigned arithmetic.
            // The first step gives x = 87628868.
            x = x * 1664525u + 1013904223u;
            // The two levels come from different shifts of x. For the first addend x >> 8 is
            // 342300, which gives level 20, and x >> 20 is 83, which gives level 8.
            a.push_back(static_cast<int32_t>((x >> 8) % 40));
            b.push_back(static_cast<int32_t>((x >> 20) % 25));
            values.push_back(r);
        }
        levels.assign(kAddends, 0);
        // The column pointers are taken only after the loop, since push_back may move a vector's
        // storage while it grows.
        cols[0] = a.data();
        cols[1] = b.data();
        keys.rowCols = cols;
        keys.rowCap = kAddends;
        qovrrcInitRowsContainer(k.h, nullptr, 0, 1, 0, &rc);
        const CbfPriceSource src{1, 0, nullptr, values.data(), nullptr, -1};
        const ThreadRowLayout lay{0, 1, 0, 0, 0};
        qovrrcLoadFromPrices(rc, kAddends, &src, &lay, nullptr, nullptr, nullptr, 0, 0);
        cube.positions = kAddends;
        cube.values = rc;
        cube.levKeys = &keys;
        // GatherKeyInfo writes a node number here for each addend, so the array needs one entry
        // per price row, as levelCount states.
        cube.posLevels = levels.data();
        cube.levelCount = kAddends;
        cube.T1 = cube.T2 = 1.0;
        q.host = k.h;
        q.avl = avl;
        // K is the length of a level key. It must match the two columns in cols and the two
        // entries of classIndex in the benchmark.
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &cube;
        q.passCounts = &pass;
        // The walkers take their memory from this context's pool, which is why the constructor
        // sets thread->pool before any walk.
        q.thread = thread;
    }
    ~Addends() {
        qovrrcReleaseRowsContainer(&rc);
        // The extension pointer is tested because a failed load would leave it null. The context
        // goes before the pool it points to, and the kernel member goes after this body.
        if (avl != nullptr) avl->base.release(&avl->base);
        delete thread;
        threadPool->destroy(threadPool);
        pool->destroy(pool);
    }
};

void BM_GatherKeyInfoPerMillionAddends(benchmark::State& state) {
    Addends d;
    OSTREL_CROSINFO record{};
    // word0 counts the participating class variables and word4 the grouping ones. Both are 2
    // because both entries of classIndex are -1, which means grouping.
    record.word0 = 2;
    record.word4 = 2;
    const int32_t classIndex[2] = {-1, -1};
    int32_t nodes = 0;
    for (auto _ : state) {
        ClTree* t = GatherKeyInfo(&d.q, d.pool, &record, classIndex, nullptr);
        // A failed classification shows up as -1 in the nodes counter instead of a count. The
        // count is read before the tree is freed.
        nodes = t != nullptr ? t->count : -1;
        // The tree is made in d.pool, so it has to be freed before the pool is cleared. The clear
        // keeps memory from piling up over the iterations.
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
            // The first level fills the upper 32 bits and the second the lower. Levels 20 and 8
            // give 20 x 4294967296 + 8 = 85899345928, so two different pairs cannot share a key.
            const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(d.a[static_cast<size_t>(r)])) << 32 |
                                 static_cast<uint32_t>(d.b[static_cast<size_t>(r)]);
            // The current length of freq is offered as the node number and is stored only when the
            // key is new. Nodes are thus numbered 0, 1, 2 in the order their keys first appear,
            // and at->second is always a valid index of freq.
            auto [at, fresh] = index.try_emplace(key, static_cast<int32_t>(freq.size()));
            if (fresh) freq.push_back(0);
            ++freq[static_cast<size_t>(at->second)];
            // The node number is written per addend so that this loop leaves the same kind of
            // result in levels as GatherKeyInfo.
            d.levels[static_cast<size_t>(r)] = at->second;
        }
        nodes = static_cast<int32_t>(freq.size());
        benchmark::DoNotOptimize(d.levels.data());
    }
    state.counters["nodes"] = nodes;
    state.SetItemsProcessed(state.iterations() * kAddends);
}
BENCHMARK(BM_PlainHashClassification)->Unit(benchmark::kMillisecond);

constexpr int32_t kQueryPositions = 100000;
// With the base case a position has 501 doubles, so the rows of 100,000 positions take about 400
// MB whatever the number of threads.
constexpr int32_t kQueryStates = 500;

/* Value of market state s of position p (one output variable). */
double queryValue(int32_t p, int32_t s) { return static_cast<double>((p * 7 + s * 3) % 101); }

/* A Captain of T threads whose one cube holds the positions' rows in memory, two class variables of 10 levels. */
struct QueryCaptain {
    // The core is the first member and so goes last. The container, extension and query pool
    // released in the destructor body were all made with its kernel.
    qovrsktest::Core core;
    QOVPool* pool = nullptr;
    QoveavlExt* avl = nullptr;
    std::vector<std::vector<double>> rows;
    std::vector<int32_t> a, b, levels;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    RowsContainer* rc = nullptr;
    CubeQueryCtx cube{};
    int32_t pass = kQueryPositions;
    QueryCubes q{};
    explicit QueryCaptain(int32_t T) : core(T) {
        core.start();
        QOVPoolParams pp{};
        pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"CaptQueryPool", nullptr);
        avl = reinterpret_cast<QoveavlExt*>(core.k.h->qovExtensionLoad(core.k.h, L"qoveavl", 7, nullptr, nullptr));
        std::vector<CbfPriceSource> src(static_cast<size_t>(T));
        std::vector<ThreadRowLayout> lay(static_cast<size_t>(T));
        rows.resize(static_cast<size_t>(T));
        for (int32_t t = 0, first = 0; t < T; ++t) {
            // The first threads take the remainder. For 500 states on 8 threads, 500 / 8 is 62
            // with 4 left over, so threads 0 to 3 get 63 states and threads 4 to 7 get 62.
            const int32_t S = kQueryStates / T + (t < kQueryStates % T ? 1 : 0);
            // Only the last thread carries the base case, one more double at the end of each row.
            // On 8 threads its rows are 62 + 1 = 63 long.
            const int32_t L = S + (t == T - 1 ? 1 : 0);
            auto& r = rows[static_cast<size_t>(t)];
            r.resize(static_cast<size_t>(kQueryPositions) * static_cast<size_t>(L));
            // first + k is the state's number over all threads, so a state has the same value
            // however many threads share the work. The base case is 1.0 for every position.
            for (int32_t p = 0; p < kQueryPositions; ++p)
                for (int32_t k = 0; k < L; ++k)
                    r[static_cast<size_t>(p) * L + k] = k < S ? queryValue(p, first + k) : 1.0;
            // The address stays valid because r already has its final size and the outer vector
            // was sized before the loop.
            src[static_cast<size_t>(t)] = {1, 0, nullptr, r.data(), nullptr, -1};
            lay[static_cast<size_t>(t)] = {0, L, 0, 0, 0};
            first += S;
        }
        // The last two decimal digits of p give the levels: position 237 gets 7 and 3. All 100
        // combinations occur, each with 1,000 positions.
        for (int32_t p = 0; p < kQueryPositions; ++p) {
            a.push_back(p % 10);
            b.push_back((p / 10) % 10);
        }
        levels.assign(kQueryPositions, 0);
        cols[0] = a.data();
        cols[1] = b.data();
        keys.rowCols = cols;
        keys.rowCap = kQueryPositions;
        qovrrcInitRowsContainer(core.k.h, nullptr, 0, T, 0, &rc);
        qovrrcLoadFromPrices(rc, kQueryPositions, src.data(), lay.data(), nullptr, nullptr, nullptr, 0, 0);
        cube.positions = kQueryPositions;
        cube.resultSets = 1;
        cube.values = rc;
        cube.levKeys = &keys;
        cube.posLevels = levels.data();
        cube.levelCount = kQueryPositions;
        q.host = core.k.h;
        q.avl = avl;
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &cube;
        q.passCounts = &pass;
        q.thread = core.q.threads[0];
        q.compute = &core.q;
        q.V = 1;
        // This counts the market states of all threads together, without the base case. It must
        // equal the sum of the S values handed out above.
        q.totalStates = kQueryStates;
        q.headerRows = 1;
    }
    ~QueryCaptain() {
        // The query goes first: its tree index belongs to the extension and its sums lie in the
        // pool, and both are released further down.
        FreeQueryMemory(&q);
        qovrrcReleaseRowsContainer(&rc);
        if (avl != nullptr) avl->base.release(&avl->base);
        pool->destroy(pool);
    }
};

void BM_RunQueryAndRows(benchmark::State& state) {
    QueryCaptain c(static_cast<int32_t>(state.range(0)));
    OSTREL_CROSINFO record{};
    record.word0 = 2;
    record.word4 = 2;
    const int32_t classIndex[2] = {-1, -1};
    // GetQueryRow needs room for every market state and the base case behind them, hence 501
    // doubles.
    std::vector<double> row(kQueryStates + 1);
    double check = 0;
    for (auto _ : state) {
        int32_t rows = 0;
        QueryHeader* headers = nullptr;
        int32_t* keys = nullptr;
        RunQuery(&c.q, c.pool, &record, classIndex, &rows, &headers, &keys, 1);
        // One cube, one result set and one output variable give one header per node, so 100 rows
        // are expected.
        for (int32_t h = 0; h < rows; ++h) {
            const double* v = GetQueryRow(&c.q, &headers[h], row.data(), kQueryStates + 1);
            // Adding one value of each row into check, which is consumed after the loop, keeps the
            // row building from being optimized away.
            if (v != nullptr) check += v[0];
        }
        // This has to come before the clear, because the tree and the threads' sums are kept in
        // the pool that is about to be emptied.
        FreeQueryMemory(&c.q);
        c.pool->clear(c.pool);
    }
    benchmark::DoNotOptimize(check);
    state.SetItemsProcessed(state.iterations() * kQueryPositions);
    /* the kind-5 additions: positions x (states and the base case) x values */
    state.counters["additions"] = benchmark::Counter(static_cast<double>(state.iterations()) * kQueryPositions * (kQueryStates + 1),
                                                     benchmark::Counter::kIsRate);
}
// The additions run on the pricing threads, so the wall clock is used. The calling thread's
// processor time would not include their work.
BENCHMARK(BM_RunQueryAndRows)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainQueryPass(benchmark::State& state) {
    // One thread means one array in which every row is contiguous, 500 states and then the base
    // case, so the plain pass needs no split.
    QueryCaptain c(1);
    const auto& r = c.rows[0];
    const int32_t L = kQueryStates + 1;
    std::vector<double> cells(100 * static_cast<size_t>(L));
    for (auto _ : state) {
        std::fill(cells.begin(), cells.end(), 0.0);
        for (int32_t p = 0; p < kQueryPositions; ++p) {
            // The cell number is a x 10 + b. Position 237 has levels 7 and 3, so it adds into cell
            // 73, which starts at double 73 x 501 = 36573.
            double* cell = cells.data() + static_cast<size_t>(c.a[static_cast<size_t>(p)] * 10 + c.b[static_cast<size_t>(p)]) * L;
            const double* v = r.data() + static_cast<size_t>(p) * L;
            for (int32_t s = 0; s < L; ++s) cell[s] += v[s];
        }
        benchmark::DoNotOptimize(cells.data());
    }
    state.SetItemsProcessed(state.iterations() * kQueryPositions);
    // One pass makes 100,000 x 501 = 50,100,000 additions, the same figure as in the query
    // benchmark, and kIsRate divides the total by the elapsed time.
    state.counters["additions"] = benchmark::Counter(static_cast<double>(state.iterations()) * kQueryPositions * (kQueryStates + 1),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainQueryPass)->Unit(benchmark::kMillisecond)->UseRealTime();

/*
** A Captain of four threads over C cubes of 20,000 positions each, cube c
** of pvStates(C, c) states (kept per cube when there are several), each
** cube in a cell of its own; two class variables of 10 levels.
*/
constexpr int32_t kPvThreads = 4;
constexpr int32_t kPvPositions = 20000;

/* One cube of 500 states, two of 500 and 250, or many small ones of 24 and 12 (each slice's own work short). */
int32_t pvStates(int32_t C, int32_t c) {
    if (C <= 2) return c == 0 ? 500 : 250;
    // Sixteen cubes alternate between 24 and 12 states, 8 x 24 + 8 x 12 = 288 states in all.
    return c % 2 == 0 ? 24 : 12;
}

struct PvCube {
    std::vector<std::vector<double>> rows;
    RowsContainer* rc = nullptr;
    PvCube(QOVHandle* h, int32_t S) {
        std::vector<CbfPriceSource> src(kPvThreads);
        std::vector<ThreadRowLayout> lay(kPvThreads);
        rows.resize(kPvThreads);
        for (int32_t t = 0, first = 0; t < kPvThreads; ++t) {
            // Each cube splits its own states over the four threads. 250 states give 63, 63, 62
            // and 62, and the last thread's rows get one more double for the base case.
            const int32_t n = S / kPvThreads + (t < S % kPvThreads ? 1 : 0), L = n + (t == kPvThreads - 1 ? 1 : 0);
            auto& r = rows[static_cast<size_t>(t)];
            r.resize(static_cast<size_t>(kPvPositions) * static_cast<size_t>(L));
            for (int32_t p = 0; p < kPvPositions; ++p)
                for (int32_t k = 0; k < L; ++k) r[static_cast<size_t>(p) * L + k] = k < n ? queryValue(p, first + k) : 1.0;
            src[static_cast<size_t>(t)] = {1, 0, nullptr, r.data(), nullptr, -1};
            lay[static_cast<size_t>(t)] = {0, L, 0, 0, 0};
            first += n;
        }
        qovrrcInitRowsContainer(h, nullptr, 0, kPvThreads, 0, &rc);
        qovrrcLoadFromPrices(rc, kPvPositions, src.data(), lay.data(), nullptr, nullptr, nullptr, 0, 0);
    }
    // The container is released by hand, so a copied PvCube would release it twice. PostvarCaptain
    // therefore holds the cubes through unique_ptr.
    ~PvCube() { qovrrcReleaseRowsContainer(&rc); }
};

/* A post-valuation method that counts its state runs, each thread in its own line. */
struct alignas(64) PvRuns {
    int64_t n;
};
PvRuns gPvRuns[kPvThreads];

QovStatus countPvRun(ThreadCtx* t, MethodSpec*, int32_t block) {
    // Only main-block runs of market states count, not the base case. The index test keeps a
    // thread number beyond the array from writing past it, and each thread touches only its own
    // entry, so no lock is needed.
    if (block == DVX_BLOCK_MAIN && t->simTime.baseCase == 0 && t->threadIndex < kPvThreads) ++gPvRuns[t->threadIndex].n;
    return QOV_OK;
}

struct PostvarCaptain {
    std::vector<CubeCtx> computeCubes;   /* the compute object's cubes: they outlive it */
    qovrsktest::Core core{kPvThreads};
    QOVPool* pool = nullptr;
    QoveavlExt* avl = nullptr;
    std::vector<std::unique_ptr<PvCube>> data;
    std::vector<int32_t> a, b, counts;
    std::vector<std::vector<int32_t>> levels;
    int32_t* cols[2] = {nullptr, nullptr};
    LevKeyTable keys{};
    std::vector<CubeQueryCtx> cubes;
    std::vector<int32_t> passes;
    QueryCubes q{};
    NameInfo vars[1]{};
    std::vector<StatsOneAggr> stats;
    MethodSpec* methods[1] = {nullptr};
    ThreadTask task{};
    int32_t rows = 0;
    int64_t wantRuns = 0;
    explicit PostvarCaptain(int32_t C) : computeCubes(static_cast<size_t>(C)) {
        // The cube count and the cube array are put in place before the core starts, so that it
        // starts with C cubes.
        core.q.shape.cubeCount = C;
        core.q.cubes = computeCubes.data();
        core.start();
        for (int32_t c = 0; c < C; ++c) counts.push_back(pvStates(C, c));
        // With several cubes each keeps its own number of states. A single cube uses the common
        // count, which is then its own 500.
        if (C > 1) SetCubeStateCounts(&core.q, counts.data());
        QOVPoolParams pp{};
        pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"CaptQueryPool", nullptr);
        avl = reinterpret_cast<QoveavlExt*>(core.k.h->qovExtensionLoad(core.k.h, L"qoveavl", 7, nullptr, nullptr));
        for (int32_t p = 0; p < kPvPositions; ++p) {
            a.push_back(p % 10);
            b.push_back((p / 10) % 10);
        }
        cols[0] = a.data();
        cols[1] = b.data();
        keys.rowCols = cols;
        keys.rowCap = kPvPositions;
        cubes.assign(static_cast<size_t>(C), CubeQueryCtx{});
        passes.assign(static_cast<size_t>(C), kPvPositions);
        // The per-cube vectors get their full length here, before the loop below stores pointers
        // to their elements.
        levels.assign(static_cast<size_t>(C), std::vector<int32_t>(kPvPositions, 0));
        for (int32_t c = 0; c < C; ++c) {
            data.push_back(std::make_unique<PvCube>(core.k.h, counts[static_cast<size_t>(c)]));
            CubeQueryCtx& x = cubes[static_cast<size_t>(c)];
            x.positions = kPvPositions;
            x.resultSets = 1;
            // Each cube gets a cell and a result set of its own, so no two cubes add into the same
            // sums.
            x.activePos = x.firstResultSet = x.cubeNumber = c;
            x.values = data.back()->rc;
            x.levKeys = &keys;
            x.posLevels = levels[static_cast<size_t>(c)].data();
            x.levelCount = kPvPositions;
        }
        q.host = core.k.h;
        q.avl = avl;
        q.K = 2;
        q.activeCubes = C;
        q.cubeCount = C;
        q.cubes = cubes.data();
        q.passCounts = passes.data();
        q.thread = core.q.threads[0];
        q.compute = &core.q;
        q.V = 1;
        // The total is the largest cube's count, not the sum: for cubes of 500 and 250 states it
        // is 500.
        q.totalStates = *std::max_element(counts.begin(), counts.end());
        q.headerRows = C;
        OSTREL_CROSINFO record{};
        record.word0 = 2;
        record.word4 = 2;
        const int32_t classIndex[2] = {-1, -1};
        QueryHeader* headers = nullptr;
        int32_t* classKeys = nullptr;
        // A failed query leaves the constructor early, with task.methods null and wantRuns 0. The
        // benchmark tests both before it runs the task.
        if (RunQuery(&q, pool, &record, classIndex, &rows, &headers, &classKeys, 1) != QOV_OK || q.tree == nullptr) return;
        /* every row of a cube is run once per state of that cube */
        for (int32_t h = 0; h < rows; ++h) wantRuns += QueryRowStates(&q, &headers[h]);
        vars[0].attr[3] = 3;
        q.postvarVars = vars;
        q.postvarVarCount = 1;
        q.postvarRows = C;
        q.statsRowBytes = statsOneAggrBytes(STATS_BUILTIN);
        // There is one element per node and cube, for example 100 x 16 = 1600 for sixteen cubes.
        // The task's list and length are taken from the vector after this.
        stats.resize(static_cast<size_t>(q.tree->count) * C);
        task.kind = TASK_POSTVAR_QUERY;
        task.list = stats.data();
        task.length = static_cast<int32_t>(stats.size());
        task.methods = methods;
        task.methodCount = 1;
        // The method list holds a null entry. That works because countPvRun replaces the method
        // runner and ignores its method argument.
        core.q.runMethod = countPvRun;
        core.q.query = &q;
    }
    ~PostvarCaptain() {
        // The compute object must drop its pointer to q first, since the query's memory is freed
        // next and q is destroyed before core.
        core.q.query = nullptr;
        FreeQueryMemory(&q);
        data.clear();
        if (avl != nullptr) avl->base.release(&avl->base);
        pool->destroy(pool);
    }
};

/* The post-valuation of the query's rows: one cube (1), or 2 or 16 cubes of their own states. */
void BM_PostvarQueryRows(benchmark::State& state) {
    PostvarCaptain c(static_cast<int32_t>(state.range(0)));
    if (c.task.methods == nullptr || c.wantRuns == 0) {
        state.SkipWithError("the query failed");
        return;
    }
    int64_t runs = 0;
    for (auto _ : state) {
        // The counters start from zero in each pass, so runs holds the last pass alone and can be
        // compared with wantRuns.
        for (PvRuns& r : gPvRuns) r.n = 0;
        if (PerformTask(&c.core.q, &c.task) != QOV_OK) state.SkipWithError("the post-valuation failed");
        runs = 0;
        for (const PvRuns& r : gPvRuns) runs += r.n;
    }
    // With 100 nodes the expected runs are 100 x 500 = 50,000 for one cube, 100 x 750 = 75,000 for
    // two and 100 x 288 = 28,800 for sixteen. A skipped or repeated state makes the benchmark
    // report an error.
    if (runs != c.wantRuns) state.SkipWithError("not one run per row and state of its cube");
    state.counters["runs"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(c.wantRuns),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostvarQueryRows)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
