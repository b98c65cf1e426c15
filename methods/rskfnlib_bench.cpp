/*
** Cost of the library functions inside compiled methods, per call and
** thread on 1 and 4 threads (each on its own slot): PV_CASHFLOW over 20
** flows beside the same sum in plain C++, GET_FX_SPOT of a cached
** currency beside a method that reads the rate variable itself, and
** TRANSMAT_ELEM of a generator matrix at a cached horizon beside a method
** that reads the element from an array, and GET_RF_BY_HORIZON of a
** simulated state beside a method that reads the variable itself.
*/
#include <benchmark/benchmark.h>

#include <cmath>

#include "benchpair.h"
#include "slotbench.h"
#include "cmpexecfixture_test.h"
#include "grid/pricing/qovrsk.h"
#include "qovrskinst.h"

namespace {

// A single Env compiles one program with a method per benchmark and prepares four slots to run it;
// main creates it, publishes it through g and hands over to the benchmark runner. Its constructor
// keeps a fixed order: environment and matrix import, executor, variable registration, compile,
// pricing-thread data, symbol linking, slot contexts and one check run. A failed check on the way
// leaves ok false, and runMethod passes ok along with the method. The plain C++ loop repeats the
// compiled cash-flow sum as its yardstick.
constexpr int32_t kSlots = 4;
constexpr int32_t kFlows = 20;

/* The test fixture's environment and executor, outside a test. */
struct Env : rskt::Executor {
    // TestBody is pure virtual in GoogleTest's Test, so the empty override is what allows the
    // fixture to be created as an ordinary object.
    void TestBody() override {}
    using rskt::Executor::api;
    using rskt::Executor::x;
    // A constructor has no status to return, so this stays false until all methods were found and
    // the check run gave the expected value.
    bool ok = false;
    DvxMethod* pv = nullptr;
    DvxMethod* spot = nullptr;
    DvxMethod* read = nullptr;
    DvxMethod* elem = nullptr;
    DvxMethod* elemRead = nullptr;
    DvxMethod* rfh = nullptr;
    // The runtime is handed a pointer to compute, which leads on to threadPtrs, threads, states
    // and bases. All of them are members, so an Env must stay at one address while it is in use.
    QovrskPrivate compute{};
    ThreadCtx threads[kSlots]{};
    ThreadCtx* threadPtrs[kSlots] = {};
    double states[kSlots][4] = {};
    double bases[kSlots][2] = {};
    NameInfo rfVars[1]{};
    MethodSpec pricing{};
    Env() {
        SetUp();
        qovt::ArrayDesc curve;
        curve.name = "ZERO_USD";
        curve.currency = "USD";
        curve.role = 321;
        curve.elementNames = {"1Y", "2Y", "5Y", "10Y"};
        curve.values = {0.02, 0.025, 0.03, 0.035};
        qovt::VarDesc fxv;
        fxv.name = "FX_EUR";
        fxv.role = 441;
        fxv.currency = "USD";
        fxv.fromCurrency = "EUR";
        importEnv({fxv}, {curve}, {{"ZERO", 2, 0}}, {{"ZERO", "USD", "", "ZERO_USD"}});
        /* A generator matrix over four ratings; project P prices one horizon, whose matrix each slot computes once. */
        qovt::TmxDataDesc g;
        g.itemName = L"G";
        g.type = 5;
        g.interval[1] = 60;
        g.states = {"AA", "A", "B", "D"};
        // Each row sums to zero, as a generator's must: -0.1 + 0.08 + 0.015 + 0.005 = 0. The row
        // of zeros makes D a state that is never left.
        g.matrix = {-0.1, 0.08, 0.015, 0.005, 0.05, -0.12, 0.06, 0.01, 0.01, 0.07, -0.13, 0.05, 0, 0, 0, 0};
        std::vector<uint8_t> img = qovt::storeImage(k.h, qovt::riskData(131, {}, {g}, nullptr));
        typedef int32_t (*ProjectFn)(void**, const char*);
        // An early return still completes the constructor, so ~Env runs later and undoes SetUp.
        if (slot<ProjectFn>(RSKU_SETPROJECTBYNAME)(inst, "P") != 0 ||
            slot<rskt::DataImageFn>(RSKU_IMPORTDATAFROMMEMORY)(inst, img.data(), static_cast<int32_t>(img.size()), 1, 0) != 0)
            return;
        if (make(kSlots, CMPE_KIND_PRICING) != QOV_OK) return;
        setNumeraire("USD");
        DvxSymbol* time = x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
        x->sysVars[CMPE_SV_STATENUMBER] = api->declareSymbol(x->compiler, "StateNumber", 11, 'n', 'v');
        typedef QovStatus (*RegisterFn)(void**, CmpExecutor*, uint8_t, uint8_t);
        if (rt<RegisterFn>(QRI_REGISTERVARSCMP)(runtime(), x, 0, 1) != QOV_OK) return;
        // The pairs work on matching inputs. The flows fall on days 180 to 3600 with amount 5, as
        // in BM_PvPlain, and gm[7] is row 2, column 3 of a four-wide matrix, (2 - 1) * 4 + 3 = 7,
        // the A to B cell that transmat_elem asks for by name.
        std::string program =
            "array zero_usd[4] (0.02 0.025 0.03 0.035); array zero_usd.mat[4] (1 2 5 10);"
            "array d[20]; array a[20]; length currency $ 3; _date_ = 0; currency = 'USD'; fx_eur = 1.1;"
            "do i = 1 to 20; d[i] = i * 180; a[i] = 5; end;"
            "method pv; v = pv_cashflow(20, d, a, zero_usd); endmethod;"
            "method spot; r = get_fx_spot('EUR'); endmethod;"
            "method read; r = fx_eur; endmethod;"
            "array gm[16] (0.9 0.08 0.015 0.005 0.05 0.88 0.06 0.01 0.01 0.07 0.87 0.05 0 0 0 1);"
            "method elem; call transmat_elem(G, 'A', 'B', 'PROB', p); endmethod;"
            "method elemread; p = gm[7]; endmethod;"
            "method rfh; r = get_rf_by_horizon(fx_eur, 0); endmethod;";
        DvxSymbol* rep = x->sysVars[CMPE_SV_SIMREP] = api->declareSymbol(x->compiler, "SimulationReplication", 21, 'n', 'v');
        if (compileAndInit(program) != QOV_OK) return;
        /* Each slot's pricing thread holds two replications of one horizon; FX_EUR is the first value of a state. */
        compute.threadCount = kSlots;
        compute.threads = threadPtrs;
        compute.shape.horizons = 1;
        for (int32_t s = 0; s < kSlots; ++s) {
            threads[s].stateWidth = 2;
            threads[s].stateCount = 2;
            threads[s].absFirstState = 1;
            threads[s].stateBlock = states[s];
            threads[s].baseState = bases[s];
            // The second replication begins at element 1 * stateWidth = 2 of the block, so slot 0
            // holds 1.2 there and slot 3 holds 4.2; a value read from the wrong slot would differ.
            states[s][2] = 1.2 + s;
            threadPtrs[s] = &threads[s];
        }
        runtime()[QRI_W_COMPUTE] = &compute;
        snprintf(rfVars[0].name, sizeof rfVars[0].name, "FX_EUR");
        rfVars[0].kind = 1;
        typedef QovStatus (*SetupRfVarsFn)(void**, CmpExecutor*, NameInfo*, int32_t);
        if (rt<SetupRfVarsFn>(QRI_SETUPRFVARS)(runtime(), x, rfVars, 1) != QOV_OK) return;
        typedef QovStatus (*LinkFn)(void**, CmpExecutor*, DvxExec*, int32_t, int32_t);
        for (int32_t s = 0; s < kSlots; ++s) {
            // Linking is done per slot. The time 1 and replication 2 then go into that slot's own
            // copies of the variables and select the state filled above.
            if (rt<LinkFn>(QRI_LINKSYMBOLSPRC)(runtime(), x, exec(s), 1, 1) != QOV_OK) return;
            *api->numAddress(time, exec(s)) = 1;
            *api->numAddress(rep, exec(s)) = 2;
        }
        pv = api->methodByName(x->compiler, "pv", 2);
        spot = api->methodByName(x->compiler, "spot", 4);
        read = api->methodByName(x->compiler, "read", 4);
        elem = api->methodByName(x->compiler, "elem", 4);
        elemRead = api->methodByName(x->compiler, "elemread", 8);
        rfh = api->methodByName(x->compiler, "rfh", 3);
        ok = pv != nullptr && spot != nullptr && read != nullptr && elem != nullptr && elemRead != nullptr && rfh != nullptr;
        /* The slots run a pricing method's main block; the horizon value is the second replication's state. */
        pricing.kind = 3;
        for (int32_t s = 0; ok && s < kSlots; ++s) {
            ctx(s)->method = &pricing;
            ctx(s)->block = DVX_BLOCK_MAIN;
        }
        DvxSymbol* r = api->findSymbol(x->compiler, "r", 1, nullptr);
        // Exact equality is intended: slot 0 stored 1.2 + 0, the same double as 1.2, and the
        // method is expected to hand it back unchanged. The check run covers slot 0 only.
        ok = ok && r != nullptr && api->run(exec(0), rfh, DVX_BLOCK_MAIN) == QOV_OK && *api->numAddress(r, exec(0)) == 1.2;
    }
    // The pricing entries are nulled before TearDown, because compute is a member of this object
    // and the runtime must not keep pointing at it.
    ~Env() override {
        runtime()[QRI_W_COMPUTE] = nullptr;
        runtime()[QRI_W_RFLOOKUP] = nullptr;
        TearDown();
    }
};

Env* g;

/* Runs method m on the thread's slot once per iteration. */
void runMethod(benchmark::State& state, DvxMethod* m) { rskt::runOnThreadSlot(state, g->ok, g->api, g->x->compiler, m); }

/* The same present value in plain C++: 20 flows, linear zero rates, annual compounding. */
void BM_PvPlain(benchmark::State& state) {
    double d[kFlows], a[kFlows];
    for (int32_t i = 0; i < kFlows; ++i) d[i] = (i + 1) * 180.0, a[i] = 5;
    const double mat[4] = {1, 2, 5, 10}, rate[4] = {0.02, 0.025, 0.03, 0.035};
    int64_t n = 0;
    for (auto _ : state) {
        // Tells the compiler that d may have changed, so the sum cannot be worked out once and
        // reused for later iterations.
        benchmark::DoNotOptimize(d);
        double sum = 0;
        for (int32_t j = 0; j < kFlows; ++j) {
            // Past the last maturity the rate stays flat at rate[3], the starting value. The flow
            // on day 1080 has t = 2.957, lies between 2 and 5 years and gets 0.025 + 0.005 * 0.957
            // / 3 = 0.0266.
            double t = d[j] / 365.25, r = rate[3];
            if (t <= mat[0]) r = rate[0];
            else
                for (int32_t k = 0; k < 3; ++k)
                    if (mat[k] < t && t <= mat[k + 1]) r = rate[k] + (rate[k + 1] - rate[k]) * (t - mat[k]) / (mat[k + 1] - mat[k]);
            sum += a[j] * std::exp(-t * std::log1p(r));
        }
        benchmark::DoNotOptimize(sum);
        ++n;
    }
    state.SetItemsProcessed(n);
    // Counters are summed over the threads; kAvgThreads divides by their number, so the figures
    // for 1 and 4 threads are both per thread and comparable.
    state.counters["calls_per_thread"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate |
                                                                                       benchmark::Counter::kAvgThreads);
}

void BM_PvCashflow(benchmark::State& s) { runMethod(s, g->pv); }
void BM_GetFxSpotCached(benchmark::State& s) { runMethod(s, g->spot); }
void BM_ReadRateVariable(benchmark::State& s) { runMethod(s, g->read); }
void BM_TransmatElemCached(benchmark::State& s) { runMethod(s, g->elem); }
void BM_ReadArrayElement(benchmark::State& s) { runMethod(s, g->elemRead); }
void BM_GetRfByHorizon(benchmark::State& s) { runMethod(s, g->rfh); }
// UseRealTime measures wall-clock time and adds /real_time to the benchmark's name. The pairs in
// main spell out that suffix and the thread count, so both places have to change together.
BENCHMARK(BM_PvCashflow)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PvPlain)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_GetFxSpotCached)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadRateVariable)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TransmatElemCached)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadArrayElement)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_GetRfByHorizon)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    Env env;
    g = &env;
    return qovt::benchPairsMain(
        argc, argv,
        {{"BM_PvCashflow/real_time/threads:1", "BM_PvPlain/real_time/threads:1"},
         {"BM_PvCashflow/real_time/threads:4", "BM_PvPlain/real_time/threads:4"},
         {"BM_GetFxSpotCached/real_time/threads:1", "BM_ReadRateVariable/real_time/threads:1"},
         {"BM_GetFxSpotCached/real_time/threads:4", "BM_ReadRateVariable/real_time/threads:4"},
         {"BM_TransmatElemCached/real_time/threads:1", "BM_ReadArrayElement/real_time/threads:1"},
         {"BM_TransmatElemCached/real_time/threads:4", "BM_ReadArrayElement/real_time/threads:4"},
         {"BM_GetRfByHorizon/real_time/threads:1", "BM_ReadRateVariable/real_time/threads:1"},
         {"BM_GetRfByHorizon/real_time/threads:4", "BM_ReadRateVariable/real_time/threads:4"}});
}
