/*
** Benchmark of a stress run's scenario transformations on one Captain in
** one process: the added scenarios' states (two steps each) through the
** project's transformation method (a rate floored at 0) compiled on the
** real loader, runtime and compiler, beside the same scenarios in a
** project without transformation methods (their lags and dates only); on
** 1 and 4 pricing threads, and on 4 with every slot transforming (mode
** flag 0x4000). Items are scenarios transformed.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "grid/node/gridslots_test.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"

namespace {

using namespace gridtest;

constexpr int32_t kScenarios = 500;

/* A stress Captain whose program has (or has not) the floor method, with kScenarios added scenarios. */
struct Transforming {
    qovt::Kernel storeKernel{ostrelt::extConfig()};
    pricingsetup::Captain cap;
    std::vector<double> states, fresh;
    std::vector<int32_t> horizons{1, 2};
    std::vector<uint8_t> setsSpot{0, 1};
    std::vector<CpnScenario> scenarios;
    bool ok = false;

    Transforming(int32_t threads, bool methods, uint32_t modeFlags) : cap(threads) {
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        cap.rftFlag = methods ? 1 : 0;
        const std::vector<std::string> floor = {"method RFT1 kind=trans;", "  if RATE < 0 then RATE = 0;",
                                                "endmethod;"};
        std::vector<ostrelt::StoreMethod> rft;
        if (methods) rft.push_back({"RFT1", floor});
        const qovt::StoreNode env = ostrelt::environmentStore(
            storeKernel.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
             {"PRICE_SWAP",
              std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}},
            {}, {}, {}, {}, {}, {}, {}, rft);
        if (cap.build(&env, [](int32_t) {}) != QOV_OK) return;
        if (methods && cap.p.rftCount >= 0) return;
        cap.p.rftCount = methods ? 1 : 0; /* the base case is done */
        cap.ns.options.modeFlags = modeFlags;
        cap.ns.options.marketVarCount = 2;
        fresh.resize(static_cast<size_t>(kScenarios) * 4);
        for (int32_t s = 0; s < kScenarios; ++s) {
            double* v = fresh.data() + 4 * s;
            v[0] = 0.01 * (s % 7) - 0.03;
            v[1] = 2.0 + s;
            v[2] = 0.02 * (s % 5) - 0.04;
            v[3] = 1.0 + s;
        }
        states = fresh;
        scenarios.resize(static_cast<size_t>(kScenarios));
        for (int32_t s = 0; s < kScenarios; ++s) {
            CpnScenario& c = scenarios[static_cast<size_t>(s)];
            c.steps = 2;
            c.states = states.data() + 4 * s;
            c.horizons = horizons.data();
            c.changed = setsSpot.data();
            c.active = 1;
            c.next = s + 1 < kScenarios ? &scenarios[static_cast<size_t>(s) + 1] : nullptr;
        }
        computeOf(&cap.c)->addedScenarios = scenarios.data();
        ok = true;
    }
    /* The scenarios as they came, none transformed. */
    void reset() {
        states = fresh;
        for (CpnScenario& s : scenarios) s.transformed = 0;
    }
    ~Transforming() {
        if (QovrskPrivate* q = computeOf(&cap.c)) q->addedScenarios = nullptr;
    }
};

/* Scenarios transformed per second: threads, methods (0 none, 1 the floor), every slot (0, 1). */
void BM_StressScenarioTransformations(benchmark::State& state) {
    Transforming x(static_cast<int32_t>(state.range(0)), state.range(1) != 0, state.range(2) != 0 ? 0x4000u : 0u);
    if (!x.ok) {
        state.SkipWithError("the program was not built");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        x.reset();
        state.ResumeTiming();
        if (RunStressRFTs(&x.cap.c) != QOV_OK) state.SkipWithError("the transformations failed");
    }
    if (state.range(1) != 0 && x.states[0] != 0.0) state.SkipWithError("the rate was not floored");
    state.SetItemsProcessed(state.iterations() * kScenarios);
}
BENCHMARK(BM_StressScenarioTransformations)
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({4, 0, 0})
    ->Args({4, 1, 0})
    ->Args({4, 0, 1})
    ->Args({4, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
