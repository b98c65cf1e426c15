/*
** Benchmarks of the portfolio perturbations: the base method on one slot
** and a scenario method on eight threads at once, in records per second.
*/
#include "qovportpert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <benchmark/benchmark.h>

#include "qovext.h"
#include "testkit.h"

namespace {

// A missing cap or floor is a NaN, which compares unequal even to itself, so only an isnan test
// can find it.
const double kNone = std::numeric_limits<double>::quiet_NaN();

// The zeroed struct supplies the name's terminator, since memcpy copies the letters alone; here
// kind 1 marks a number and kind 2 a text.
NameInfo var(const char* name, uint8_t kind, int32_t length) {
    NameInfo v{};
    memcpy(v.name, name, strlen(name));
    v.kind = kind;
    v.attr[0] = length;
    return v;
}

// Fields follow the order of Bench::vars; InstID declares 12 bytes but occupies 16, which puts
// Desk at offset 24 and Rate at 32.
struct Record {
    double Notional;
    char   InstID[16];
    char   Desk[8];
    double Rate;
    char   COUNTERPARTYID[8];
};

struct Bench {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    PortPertSet* set = nullptr;
    std::vector<NameInfo> vars = {var("Notional", 1, 8), var("InstID", 2, 12), var("Desk", 2, 8), var("Rate", 1, 8),
                                  var("COUNTERPARTYID", 2, 8)};
    explicit Bench(int32_t slots) {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SHARED;
        pool = k.h->qovPoolCreate(k.h, &pp, L"PortPertBench", nullptr);
        set = ppertReset(nullptr, 0, pool, k.h->defaultJournal, vars.data(), 5, slots, 0);
        /* The same three perturbations as base perturbations and as one scenario. */
        ppertSetBasePerturb(0, nullptr, set, 0, PPERT_KIND_BASE, 0, 100, 1e6, kNone, nullptr, 2, 0, 0, nullptr);
        ppertSetBasePerturb(0, nullptr, set, 3, PPERT_KIND_BASE, 0, 0.01, kNone, 0, nullptr, 3, 0, 0, nullptr);
        ppertSetBasePerturb(0, nullptr, set, 2, PPERT_KIND_BASE, 4, 0, kNone, kNone, "DESK", 1, 5, 4, "BANK");
        ppertSetNumScenarios(set, 1);
        ppertSetScenario(set, 0, 3, "Up", "V1");
        // The change type comes last here but before the rule in ppertSetBasePerturb, so arguments
        // cannot be copied across unchanged.
        ppertSetScenarioPerturb(set, 0, 0, 0, 0, 0, 100, 1e6, kNone, nullptr, 0, 0, nullptr, 2);
        ppertSetScenarioPerturb(set, 0, 1, 3, 0, 0, 0.01, kNone, 0, nullptr, 0, 0, nullptr, 3);
        ppertSetScenarioPerturb(set, 0, 2, 2, 0, 4, 0, kNone, kNone, "DESK", 5, 4, "BANK", 1);
        // A null set is how the benchmarks learn that compilation failed.
        if (ppertGenerate(set, 0, 0) != QOV_OK) set = nullptr;
    }
    // The set goes before the pool that holds its base nodes, and both before k, which is
    // destroyed after this body.
    ~Bench() {
        ppertClean(set);
        pool->destroy(pool);
    }
};

// Even records carry BANK and odd ones FUND, so the desk rule matches exactly half of them.
std::vector<Record> records(size_t n) {
    std::vector<Record> rs(n);
    for (size_t i = 0; i < n; ++i) {
        Record& r = rs[i];
        memset(&r, ' ', sizeof r);
        r.Notional = 1000.0 + double(i);
        r.Rate = 0.01 * double(i % 7);
        memcpy(r.COUNTERPARTYID, i % 2 == 0 ? "BANK" : "FUND", 4);
    }
    return rs;
}

constexpr size_t kRecords = 4096;

void BM_BasePerturbationsOneSlot(benchmark::State& state) {
    Bench b(1);
    if (b.set == nullptr) {
        state.SkipWithError("the perturbations did not compile");
        return;
    }
    std::vector<Record> rs = records(kRecords);
    // Records are not restored between passes: the first Notional climbs from 1000 by 100 a pass
    // and stays at the 1e6 cap after 9990 passes.
    for (auto _ : state)
        for (Record& r : rs) benchmark::DoNotOptimize(ppertRunBasePerturbs(b.set, 0, nullptr, nullptr, &r, 301));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRecords));
}
BENCHMARK(BM_BasePerturbationsOneSlot);

Bench* shared8 = nullptr;

// Thread 0 creates and deletes the shared set outside the timed loop; the library holds all
// threads at the loop's start and end, so the others may touch shared8 only inside it.
void BM_ScenarioPerturbationsEightThreads(benchmark::State& state) {
    if (state.thread_index() == 0) shared8 = new Bench(8);
    std::vector<Record> rs = records(kRecords);
    for (auto _ : state) {
        DvxMethod* m = shared8->set != nullptr ? shared8->set->methods[0] : nullptr;
        for (Record& r : rs)
            benchmark::DoNotOptimize(ppertRunMethod(shared8->set, state.thread_index(), m, &r, nullptr));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRecords));
    if (state.thread_index() == 0) {
        delete shared8;
        shared8 = nullptr;
    }
}
// The thread count must not exceed the 8 slots given to Bench, because each thread index serves as
// a slot number.
BENCHMARK(BM_ScenarioPerturbationsEightThreads)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
