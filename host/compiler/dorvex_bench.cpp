/*
** Benchmark of the method-language interpreter: a cash-flow discounting
** method (20 flows, linear rate-curve lookup, exp per flow) priced over
** 100,000 market states, against the same loop written in C++. Prints
** the ratio of the two after the runs. With DVX_LIST=file in the
** environment the compiled method's listing (with its run form) is
** written to that file.
*/
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "qov/dorvex.h"
#include "testkit.h"

namespace {

constexpr int kFlows = 20;
constexpr int kTenors = 10;
constexpr int kStates = 100000;

const double kTenor[kTenors] = {0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30};

/* One market state: the curve's rates and a parallel shift. */
struct MarketState {
    double curve[kTenors];
    double shift;
};
/* The position: flow times (years) and amounts. */
struct Position {
    double time[kFlows];
    double amount[kFlows];
};

struct Data {
    Position pos;
    std::vector<MarketState> states;
    Data() : states(kStates) {
        for (int k = 0; k < kFlows; ++k) {
            pos.time[k] = 0.4 + 1.3 * k;
            pos.amount[k] = k == kFlows - 1 ? 105 : 5;
        }
        uint64_t s = 42;
        for (MarketState& m : states) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            double lvl = 0.01 + 0.03 * double(s >> 11) / 9007199254740992.0;
            for (int j = 0; j < kTenors; ++j) m.curve[j] = lvl + 0.001 * j;
            m.shift = 0.0001 * double(s % 7);
        }
    }
};
const Data& data() {
    static Data d;
    return d;
}

/* The same pricing loop in C++. */
double priceNative(const Position& p, const MarketState& m) {
    double pv = 0;
    for (int k = 0; k < kFlows; ++k) {
        double t = p.time[k];
        int j = 0;
        while (j < kTenors - 2 && kTenor[j + 1] < t) ++j;
        double w = (t - kTenor[j]) / (kTenor[j + 1] - kTenor[j]);
        double r = m.curve[j] + w * (m.curve[j + 1] - m.curve[j]) + m.shift;
        pv += p.amount[k] * std::exp(-r * t);
    }
    return pv;
}

const char* kMethod =
    "array tenor[10] (0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30);\n"
    "method price kind=pricing;\n"
    "  pv = 0;\n"
    "  do k = 1 to 20;\n"
    "    t = flowtime[k];\n"
    "    j = 1;\n"
    "    do while (j < 9 and tenor[j + 1] < t); j = j + 1; end;\n"
    "    w = (t - tenor[j]) / (tenor[j + 1] - tenor[j]);\n"
    "    r = curve[j] + w * (curve[j + 1] - curve[j]) + shift;\n"
    "    pv = pv + flowamt[k] * exp(-r * t);\n"
    "  end;\n"
    "endmethod;\n";

double gNativeNs = 0, gMethodNs = 0, gNativeSum = 0, gMethodSum = 0;

void BM_DiscountNative(benchmark::State& state) {
    const Data& d = data();
    double sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    int64_t rounds = 0;
    for (auto _ : state) {
        sum = 0;
        for (const MarketState& m : d.states) sum += priceNative(d.pos, m);
        benchmark::DoNotOptimize(sum);
        ++rounds;
    }
    auto t1 = std::chrono::steady_clock::now();
    gNativeNs = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(rounds);
    gNativeSum = sum;
    state.SetItemsProcessed(state.iterations() * kStates);
}

void BM_DiscountMethod(benchmark::State& state) {
    const Data& d = data();
    qovt::Kernel k;
    ExtensionRec* ext = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
    const DvxApi* api = reinterpret_cast<DorvexExt*>(ext)->api;
    DvxCreateParams p{};
    p.slotCount = 1;
    DvxCompiler* c = api->create(ext, &p, nullptr);
    DvxPdv* pos = api->definePdv(c, sizeof(Position), 2 * kFlows, "PositionData");
    DvxPdv* mkt = api->definePdv(c, sizeof(MarketState), kTenors + 1, "MarketStates");
    api->bindArray(pos, "flowtime", 8, kFlows, offsetof(Position, time));
    api->bindArray(pos, "flowamt", 7, kFlows, offsetof(Position, amount));
    api->bindArray(mkt, "curve", 5, kTenors, offsetof(MarketState, curve));
    api->bindNumeric(mkt, "shift", 5, offsetof(MarketState, shift));
    QovStatus st = api->pushText(c, kMethod, int64_t(std::strlen(kMethod)));
    if (st == QOV_OK) st = api->parse(c);
    if (st == QOV_OK) st = api->allocate(c);
    if (st == QOV_OK) st = api->generate(c, std::getenv("DVX_LIST"), std::getenv("DVX_LIST") != nullptr, 0);
    if (st != QOV_OK) {
        state.SkipWithError("the pricing method does not compile");
        return;
    }
    DvxExec* e = api->slotHandle(c, 0);
    DvxMethod* m = api->methodByName(c, "price", 5);
    api->setPdvRow(e, pos, const_cast<Position*>(&d.pos));
    double* pv = api->numAddress(api->findSymbol(c, "pv", 2, nullptr), e);
    double sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    int64_t rounds = 0;
    for (auto _ : state) {
        sum = 0;
        for (const MarketState& ms : d.states) {
            api->setPdvRow(e, mkt, const_cast<MarketState*>(&ms));
            api->run(e, m, DVX_BLOCK_MAIN);
            sum += *pv;
        }
        benchmark::DoNotOptimize(sum);
        ++rounds;
    }
    auto t1 = std::chrono::steady_clock::now();
    gMethodNs = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(rounds);
    gMethodSum = sum;
    state.SetItemsProcessed(state.iterations() * kStates);
    api->destroy(c);
    k.h->qovExtensionRelease(k.h, ext);
}

BENCHMARK(BM_DiscountNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscountMethod)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gNativeNs > 0 && gMethodNs > 0) {
        std::printf("cash-flow discounting, %d flows x %d market states\n", kFlows, kStates);
        std::printf("  C++ loop:        %.2f ms (sum %.6f)\n", gNativeNs / 1e6, gNativeSum);
        std::printf("  method language: %.2f ms (sum %.6f)\n", gMethodNs / 1e6, gMethodSum);
        std::printf("  ratio method/C++: %.2f\n", gMethodNs / gNativeNs);
    }
    return 0;
}
