/*
** Benchmark of the ROLLUP object's ranked-value start (andrith slot 102)
** for one hierarchy node of 100,000 market states priced by 4 threads,
** 4 ranked output variables and 10 horizons, beside the same gathering,
** sorting (std::sort of value and state pairs, missing first) and ranking
** in plain C++.
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmpexecnode_test.h"
#include "qovext.h"
#include "objrollup.h"
#include "rskfixture_test.h"

namespace {

constexpr int32_t kThreads = 4;
constexpr int32_t kVars = 4;
constexpr int32_t kHorizons = 10;
constexpr int32_t kStates = 100000;
// The division has to come out even (100000 / 4 = 25000), because the plain baseline fills
// kThreads x kPerThread entries of buffers sized kStates and then sorts the whole buffer.
constexpr int32_t kPerThread = kStates / kThreads;

const char kNames[kVars + 1][33] = {"V1", "V2", "V3", "V4", "TOTAL"};

// The constructor returns at the first step that fails and leaves start null, which ready() tests.
// The object holds pointers into itself (run to cube, stores to states and bases), so it must stay
// where it was built.
struct Setup {
    qovt::Kernel k;
    ExtensionRec* rec = nullptr;
    ExtensionRec* dvx = nullptr;
    void** inst = nullptr;
    void** rt = nullptr;
    void* node = nullptr;
    CmpExecutor* x = nullptr;
    RollupCube cube{kHorizons, 0, kStates};
    RollupRun run{kThreads, kNames, kVars + 1, &cube, 1, kHorizons, kStates, 0};
    std::vector<std::vector<double>> blocks;  /* per thread: horizons x states x variables */
    std::vector<double*> bases;
    int32_t states[kThreads][1];
    std::vector<RollupThreadStore> stores;
    RollupThreads threads{};
    int32_t (*start)(CmpExecutor*, const RollupThreads*, int32_t, int32_t) = nullptr;
    int32_t (*finish)(CmpExecutor*) = nullptr;

    Setup() {
        // Set before the loads below: andrith's creation and its store imports take the handle
        // from this global and give up when it is null.
        Exported_QOVHandle = k.h;
        rec = k.h->qovExtensionLoad(k.h, L"sefrane", 7, nullptr, nullptr);
        dvx = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        if (rec == nullptr || dvx == nullptr) return;
        inst = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1])(rec, nullptr);
        if (inst == nullptr) return;
        std::vector<uint8_t> img = qovt::storeImage(k.h, rskt::fullStore(131));
        if (reinterpret_cast<rskt::ImportImageFn>(inst[RSKU_IMPORTMETADATAFROMMEMORY])(
                inst, img.data(), static_cast<int32_t>(img.size()), nullptr, 0) != 0)
            return;
        rt = rskPrivate(inst)->andrith;
        node = rskt::testNodeCreate(dvx);
        rskt::testNodeSetRollupRun(node, &run);
        // Word 130 is where the runtime finds its node, and through it the run's shape, so it is
        // filled before the executor is made and the method compiled.
        rt[130] = node;
        const DvxApi* api = reinterpret_cast<DorvexExt*>(dvx)->api;
        DvxCreateParams p{};
        p.slotCount = kThreads;
        x = reinterpret_cast<CmpExecutor* (*)(void**, DvxCreateParams*)>(rt[55])(rt, &p);
        CmpInstallOptions o{12, 0};
        if (x == nullptr || reinterpret_cast<QovStatus (*)(CmpExecutor*, int32_t, const CmpInstallOptions*)>(rt[3])(
                                x, CMPE_KIND_ROLLUP, &o) != 0)
            return;
        // One getRankedValues call per ranked variable, V1 to V4. The method is compiled but not
        // run here, so a one-element array is enough.
        std::string text = "array a[1]; method RU1;";
        for (int32_t j = 0; j < kVars; ++j) text += " _rollup_.getRankedValues('" + std::string(kNames[j]) + "', ., a, .);";
        text += " endmethod;";
        if (api->pushText(x->compiler, text.data(), static_cast<int64_t>(text.size())) != 0 ||
            api->parse(x->compiler) != 0 || api->allocate(x->compiler) != 0 ||
            api->generate(x->compiler, nullptr, 0, 0) != 0)
            return;
        // The fixed seed gives every run of the program the same values.
        std::mt19937_64 gen(7);
        std::normal_distribution<double> value(0, 1);
        blocks.resize(kThreads);
        for (int32_t t = 0; t < kThreads; ++t) {
            blocks[t].resize(static_cast<size_t>(kHorizons) * kPerThread * kVars);
            for (double& v : blocks[t]) v = std::round(value(gen) * 1000) / 1000;  /* ties happen */
            bases.push_back(blocks[t].data());
            states[t][0] = kPerThread;
        }
        // A second loop, because each store keeps the address of an element of bases, and a later
        // push_back could move those elements.
        for (int32_t t = 0; t < kThreads; ++t) stores.push_back({states[t], &bases[t], kPerThread});
        threads = {stores.data(), kThreads};
        // Assigned last, so a non-null start means that every earlier step succeeded.
        start = reinterpret_cast<decltype(start)>(rt[102]);
        finish = reinterpret_cast<decltype(finish)>(rt[103]);
    }
    // The executor goes first, while its runtime still exists. Word 130 is cleared before the
    // instance and the node go, and the extensions are released last because their code is used up
    // to then.
    ~Setup() {
        if (x != nullptr) reinterpret_cast<void (*)(CmpExecutor*)>(rt[56])(x);
        if (rt != nullptr) rt[130] = nullptr;
        if (inst != nullptr) reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(rec)[2])(rec, inst);
        rskt::testNodeDestroy(node);
        if (dvx != nullptr) k.h->qovExtensionRelease(k.h, dvx);
        if (rec != nullptr) rec->release(rec);
    }
    // start is tested first, so slot 100 is not called through null pointers after a failed
    // set-up.
    bool ready() const { return start != nullptr && reinterpret_cast<int32_t (*)(CmpExecutor*)>(rt[100])(x) == 1; }
};

Setup* g;

void BM_RankedValuesStart(benchmark::State& state) {
    if (!g->ready()) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Each pass pairs the start with its finish, so the time measured covers both.
    for (auto _ : state) {
        if (g->start(g->x, &g->threads, 0, 0) != 0) state.SkipWithError("start failed");
        g->finish(g->x);
    }
    // One pass handles 100000 x 4 x 10 = 4,000,000 values.
    state.counters["values_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kStates * kVars * kHorizons, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RankedValuesStart)->Unit(benchmark::kMillisecond)->Iterations(10);

/* Baseline: the same gathering, a sort of (value, state) pairs with missing values first, and the ranks. */
void BM_PlainGatherSortRank(benchmark::State& state) {
    // The buffers are made outside the timed loop and reused.
    std::vector<std::pair<double, int32_t>> pairs(kStates);
    std::vector<double> sorted(kStates);
    std::vector<int32_t> ranks(kStates);
    // A plain < on NaN is no valid order for std::sort. Here missing against 1 is true, 1 against
    // missing is false, and two missing values are equivalent.
    auto before = [](const std::pair<double, int32_t>& a, const std::pair<double, int32_t>& b) {
        const bool ma = std::isnan(a.first), mb = std::isnan(b.first);
        if (ma || mb) return ma && !mb;
        return a.first < b.first;
    };
    for (auto _ : state) {
        for (int32_t j = 0; j < kVars; ++j)
            for (int32_t h = 0; h < kHorizons; ++h) {
                int32_t e = 0;
                // e numbers the states across the threads, so thread 1's first state is 25000.
                // With h = 1, s = 3 and j = 1 the value is at (25000 + 3) x 4 + 1 = 100013 of the
                // thread's block.
                for (int32_t t = 0; t < kThreads; ++t)
                    for (int32_t s = 0; s < kPerThread; ++s, ++e)
                        pairs[e] = {g->bases[t][(static_cast<int64_t>(h) * kPerThread + s) * kVars + j], e};
                std::sort(pairs.begin(), pairs.end(), before);
                // Ranks count from 1 and are stored by original state: values 5, 3, 4 sort as
                // states 1, 2, 0, so ranks[0] becomes 3.
                for (int32_t w = 0; w < kStates; ++w) {
                    sorted[w] = pairs[w].first;
                    ranks[pairs[w].second] = w + 1;
                }
                // Keeps the compiler from dropping the sort and the ranks as unused work.
                benchmark::DoNotOptimize(sorted.data());
                benchmark::DoNotOptimize(ranks.data());
            }
    }
    state.counters["values_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kStates * kVars * kHorizons, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainGatherSortRank)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    // Built before the benchmarks run, so its cost is not timed, and it outlives them because g
    // points to it.
    Setup s;
    g = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
