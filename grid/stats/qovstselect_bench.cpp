/*
** Benchmark of the order-statistic selection: PartialSort of 1, 3 and 10
** ranks over 1,000,000 doubles beside FullSort of the same values and
** std::nth_element once per rank on the range the previous rank left, in
** the same run (values per second, the copy of the values included in
** each); and quantiles of a four-component normal mixture by zmxnorm
** (quantiles per second).
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "benchpair.h"
#include "grid/stats/qovstmix.h"
#include "grid/stats/qovstsort.h"

namespace {

constexpr int64_t kValues = 1000000;

/* Values from a fixed sequence: a sum of four uniforms, scaled. */
std::vector<double> values() {
    std::vector<double> v(kValues);
    uint64_t seed = 1;
    for (double& x : v) {
        double s = 0.0;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            s += std::ldexp(static_cast<double>(seed >> 11), -53);
        }
        x = (s - 2.0) * 1000.0;
    }
    return v;
}

/* range ranks spread over the values: the 1 % tail first, then evenly up to the median. */
std::vector<double> ranksOf(int64_t count) {
    std::vector<double> r;
    for (int64_t i = 0; i < count; ++i)
        r.push_back(std::floor(static_cast<double>(kValues) * (0.01 + 0.49 * i / 10.0)));
    return r;
}

void BM_PartialSort(benchmark::State& state) {
    const std::vector<double> src = values(), ranks = ranksOf(state.range(0));
    std::vector<double> v(src.size()), out(ranks.size()), next(ranks.size());
    for (auto _ : state) {
        std::memcpy(v.data(), src.data(), src.size() * sizeof(double));
        if (PartialSort(kValues, v.data(), nullptr, static_cast<int32_t>(ranks.size()), ranks.data(), out.data(),
                        next.data()) != 0)
            state.SkipWithError("PartialSort refused");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_NthElement(benchmark::State& state) {
    const std::vector<double> src = values(), ranks = ranksOf(state.range(0));
    std::vector<double> v(src.size());
    for (auto _ : state) {
        std::memcpy(v.data(), src.data(), src.size() * sizeof(double));
        auto from = v.begin();
        for (double r : ranks) {
            const auto at = v.begin() + static_cast<int64_t>(r);
            std::nth_element(from, at, v.end());
            from = at;
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_FullSort(benchmark::State& state) {
    const std::vector<double> src = values();
    std::vector<double> v(src.size());
    for (auto _ : state) {
        std::memcpy(v.data(), src.data(), src.size() * sizeof(double));
        FullSort(v.data(), 0, kValues - 1);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

/* Lower-tail quantiles of one prepared mixture, the level moving over 1e-6 .. 0.99. */
void BM_MixtureQuantile(benchmark::State& state) {
    double w[4] = {1, 2, 3, 4}, mu[4] = {-2, 0, 1, 5}, sd[4] = {1, 0.5, 2, 1.5};
    NormalMixture r{};
    r.count = 4;
    r.weights = w;
    r.means = mu;
    r.sdevs = sd;
    r.request = MIX_LOWER_TAIL;
    int64_t k = 0;
    for (auto _ : state) {
        r.lowerTail = std::pow(10.0, -6.0 + 6.0 * static_cast<double>(k++ % 997) / 997.0) * 0.99;
        if (zmxnorm(&r) != 0) state.SkipWithError("no quantile");
        benchmark::DoNotOptimize(r.point);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PartialSort)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NthElement)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixtureQuantile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_PartialSort/1", "BM_NthElement/1"},
                                 {"BM_PartialSort/3", "BM_NthElement/3"},
                                 {"BM_PartialSort/10", "BM_NthElement/10"},
                                 {"BM_PartialSort/1", "BM_FullSort"},
                                 {"BM_PartialSort/10", "BM_FullSort"}});
}
