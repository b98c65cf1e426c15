/*
** Cost of READ_SCENARIO_CF in a pricing method: one position's 20
** maturity flows of one state copied into the cash-flow arrays per call,
** beside a method of the same kind that copies 20 dates and amounts
** between its own arrays. Calls per second on one slot.
*/
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/pricing/qovrsk.h"
#include "qovrskinst.h"
#include "rskscencf.h"

namespace {

// Times two method programs compiled into a single executor, one whose only statement is the
// READ_SCENARIO_CF call and one that copies two arrays in a loop. The environment's constructor
// builds everything once: the grid image, the flow block, the object record and the compiled
// program. The benchmarks then only run a ready method on slot 0. They reach the environment
// through one global pointer, which main sets before the benchmarks run.
constexpr int32_t kFlows = 20;
constexpr int32_t kStates = 1;   /* the base case */

/* The test fixture's environment and executor, outside a test: one key with 20 flows in the base case. */
struct Env : rskt::Executor {
    void TestBody() override {}
    using rskt::Executor::run;
    // Stays false on every early return of the constructor, so a failed step shows up as a skipped
    // benchmark rather than a measured one.
    bool ok = false;
    OSTREL_OPTIONS options{};
    QovrskPrivate q{};
    std::vector<int32_t> first = std::vector<int32_t>(kStates, 0), count = std::vector<int32_t>(kStates, kFlows);
    // Code -1 marks a maturity flow of the unnamed leg, which is why the check at the end of the
    // constructor reads _cashflow_.NUM and not a leg's own count.
    std::vector<int32_t> codes = std::vector<int32_t>(kFlows, -1);
    std::vector<double> values;
    ScenCfPosData block{};
    // This and legs point into the object itself, and the runtime is handed the addresses of
    // members, so an Env must stay where it was constructed.
    void* groups[1] = {&block};
    char legNames[1][8] = {"Fixed"};
    char* legs[1] = {legNames[0]};
    ScenCfDataRecord object{};
    MethodSpec reader{}, plain{};

    Env() {
        SetUp();
        rskt::StoreNode root = rskt::fullStore(131);
        qovt::ScenCfDescDesc flows;
        flows.name = "FLOWS";
        flows.names = {"Fixed"};
        rskt::setItem(root, L"SCENCF", qovt::writeScenCf({flows}, 131));
        if (importImage(root) != 0) return;
        /* the project's cash-flow maximum sizes the arrays: room for the 20 flows */
        typedef int32_t (*ProjectFn)(void**, Project**);
        Project* project = nullptr;
        slot<ProjectFn>(RSKU_GETPROJECT)(inst, &project);
        if (project == nullptr) return;
        project->cfMax = kFlows;
        q.options = &options;
        q.shape.horizons = 1;
        runtime()[QRI_W_COMPUTE] = &q;
        // Each flow takes two doubles, date then amount: 180, 5, 360, 5 and so on up to 3600, 5.
        for (int32_t i = 0; i < kFlows; ++i) {
            values.push_back(180.0 * (i + 1));
            values.push_back(5.0);
        }
        block.firstObs = first.data();
        block.stateObs = count.data();
        block.count = kFlows;
        block.valueTypes = codes.data();
        block.values = values.data();
        snprintf(object.name, sizeof object.name, "FLOWS");
        object.keyed = 1;
        object.keyKind = 1;
        object.objectKind = 1;
        object.keyLength = 4;
        // Keys lie end to end at keyLength bytes each, so B1 is padded with blanks to 4.
        object.keys = const_cast<char*>("B1  ");
        object.groupCount = 1;
        object.groups = groups;
        object.stateBy = SCENCF_STATES_BY_INDEX;
        object.stateCount = kStates;
        object.nameCount = 1;
        object.names = legs;
        if (make(1, CMPE_KIND_PRICING) != QOV_OK) return;
        DvxSymbol* id = api->declareSymbol(x->compiler, "InstID", 6, 'c', 'v');
        api->setCharLength(id, 8);
        for (const char* v : {"SimulationReplication", "SimulationTime"})
            api->declareSymbol(x->compiler, v, static_cast<int64_t>(strlen(v)), 'n', 'v');
        typedef QovStatus (*SetDataFn)(void**, int32_t, ScenCfDataRecord*, int32_t);
        typedef QovStatus (*RegisterFn)(void**, CmpExecutor*);
        typedef QovStatus (*LookupFn)(void**);
        // The objects must be handed over before the parse, because the call site is checked
        // against them at compile time.
        if (rt<SetDataFn>(QRI_SETSCENCFDATA)(runtime(), 1, &object, -1) != QOV_OK) return;
        const std::string program =
            "array d[20]; array a[20]; array d2[20]; array a2[20];"
            "do i = 1 to 20; d[i] = i * 180; a[i] = 5; end;"
            "method READER kind=pricing; call read_scenario_cf(flows); endmethod;"
            "method PLAIN kind=pricing; do i = 1 to 20; d2[i] = d[i]; a2[i] = a[i]; end; endmethod;";
        // The order matters: the leg variables are registered after the parse and before
        // allocation, and the key lookups come last. The first failing status skips all later
        // steps.
        QovStatus st = api->pushText(x->compiler, program.data(), static_cast<int64_t>(program.size()));
        if (st == QOV_OK) st = api->parse(x->compiler);
        if (st == QOV_OK) st = rt<RegisterFn>(QRI_CFREAD_REGISTERVARS)(runtime(), x);
        if (st == QOV_OK) st = api->allocate(x->compiler);
        if (st == QOV_OK) st = api->generate(x->compiler, nullptr, 0, 0);
        if (st == QOV_OK) st = api->runInit(x->compiler, nullptr);
        if (st == QOV_OK) st = rt<LookupFn>(QRI_SETUPSCENCFKEYIDLKUP)(runtime());
        if (st != QOV_OK) return;
        api->assignText(api->charValue(id, exec(0)), "B1", 2);
        // Missing replication and time select state 0, the base case, the only state this block
        // holds.
        for (const char* v : {"SimulationReplication", "SimulationTime"})
            *api->numAddress(api->findSymbol(x->compiler, v, static_cast<int64_t>(strlen(v)), nullptr), exec(0)) =
                NAN;
        reader = spec("READER", 3);
        plain = spec("PLAIN", 3);
        /* the reader copies the 20 flows: check once */
        ok = reader.compiled != nullptr && plain.compiled != nullptr && run(&reader) == QOV_OK &&
             num("_cashflow_.NUM", 0) == kFlows;
    }
    ~Env() override {
        // The runtime holds a pointer to the member q, so it is cleared before the fixture is torn
        // down.
        runtime()[QRI_W_COMPUTE] = nullptr;
        TearDown();
    }
};

Env* g;

void runMethod(benchmark::State& state, MethodSpec* m) {
    if (!g->ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g->run(m));
        ++n;
    }
    // One item is one method call, not one flow, so the reported rate is calls per second.
    state.SetItemsProcessed(n);
}

void BM_ReadScenarioCf20Flows(benchmark::State& state) { runMethod(state, &g->reader); }
void BM_Copy20FlowsInTheMethod(benchmark::State& state) { runMethod(state, &g->plain); }
BENCHMARK(BM_ReadScenarioCf20Flows);
BENCHMARK(BM_Copy20FlowsInTheMethod);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Env env;
    g = &env;
    benchmark::RunSpecifiedBenchmarks();
    g = nullptr;
    benchmark::Shutdown();
    return 0;
}
