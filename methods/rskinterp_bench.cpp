/*
** Cost of the interpolation and random-draw functions inside compiled
** methods, per call and thread on 1 and 4 threads (each on its own slot):
** RINTERPOLATE over 10 and 100 points, linear and spline, SURFACE_VALUE
** on a 20 x 20 surface, RSKRAND with antithetic variates, VAR_INFO's
** "value" and "currency" answers and NLPOPT minimising a two-variable
** quadratic, beside a method that reads one array element.
*/
#include <benchmark/benchmark.h>

#include "benchpair.h"
#include "rskprogram_test.h"

namespace {

// Must be at least the largest Threads() count below, since a thread's index selects its slot.
constexpr int32_t kSlots = 4;

// The test fixture reused outside a test runner: the empty TestBody makes it constructible, and
// the using lines open its members to the benchmark functions.
struct Env : rskt::Executor {
    void TestBody() override {}
    using rskt::Executor::api;
    using rskt::Executor::x;
    using rskt::Executor::run;
    using rskt::Executor::spec;
    // Stays false on each early return of the constructor, which is how a failed set-up reaches
    // the benchmarks and the exit code.
    bool ok = false;
    DvxMethod* m[10] = {};
    Env() {
        // Called by hand, as no test runner does it here; the destructor pairs it with TearDown.
        SetUp();
        /* A 20 x 20 surface of volatilities by expiry and strike. */
        std::vector<qovt::VarDesc> vars;
        qovt::ArrayDesc vol;
        vol.name = "VOL";
        vol.role = 501;
        vol.dims = {"EXPIRY", "STRIKE"};
        for (int32_t j = 0; j < 20; ++j)
            for (int32_t i = 0; i < 20; ++i) {
                // Expiry varies fastest, so variable number i + 20 j is V<i>_<j>. V3_4, which the
                // var_info methods ask for, sits at expiry 4 and strike 70.
                qovt::VarDesc v;
                v.name = "V" + std::to_string(i) + "_" + std::to_string(j);
                v.type = 2;
                v.role = 501;
                v.coords = {{"EXPIRY", 1.0 + i}, {"STRIKE", 50.0 + 5 * j}};
                vars.push_back(v);
                vol.elementNames.push_back(v.name);
                vol.values.push_back(0.2);
            }
        rskt::StoreNode root = rskt::fullStore(131);
        rskt::setItem(root, L"RFVARS", qovt::writeVars(vars));
        rskt::setItem(root, L"ARRAY", qovt::writeArrays({vol}));
        if (importImage(root) != 0) return;
        DvxCreateParams cp{};
        cp.slotCount = kSlots;
        x = rt<rskt::CreateFn>(QRI_CREATECMPEXECUTOR)(runtime(), &cp);
        if (x == nullptr) return;
        rskt::testNodeSetAntithetic(node, 1);
        CmpInstallOptions o{12, 8};
        if (slot<rskt::RegisterFn>(RSKU_REGISTERMETADATAQOVCMP)(inst, x, 0, 0, 0, 1, 4, &o) != 0) return;
        // The lookup points lie between knots: 5.5 and 55.5 on the curves, and 7.5 and 62.5
        // halfway between neighbours on both surface axes, so no shortcut at a knot hides the
        // interpolation cost. The opt method resets q2 on each call, so each search starts from
        // the origin and not from the minimum at (3, -1) found before.
        std::string text =
            "function quad(p[*]); return ((p[1] - 3) ** 2 + 10 * (p[2] + 1) ** 2); endfunc;"
            "array q2[2]; length c $ 8;"
            "array x10[10]; array y10[10]; array x100[100]; array y100[100];"
            "do i = 1 to 10; x10[i] = i; y10[i] = i * i; end; do i = 1 to 100; x100[i] = i; y100[i] = sqrt(i); end;"
            "t10 = 5.5; t100 = 55.5;"
            "method lin10; v = rinterpolate(y10, x10, t10); endmethod;"
            "method spl10; v = rinterpolate(y10, x10, t10, 'SPLINE'); endmethod;"
            "method lin100; v = rinterpolate(y100, x100, t100); endmethod;"
            "method spl100; v = rinterpolate(y100, x100, t100, 'SPLINE'); endmethod;"
            "method surf; v = surface_value(vol, 7.5, 62.5); endmethod;"
            "method anti; v = rskrand('NORMAL', 0, 1); endmethod;"
            "method read; v = y10[5]; endmethod;"
            "method vinfo; call var_info('V3_4', 'value', v); endmethod;"
            "method vcur; call var_info('V3_4', 'currency', c); endmethod;"
            "method opt; q2[1] = 0; q2[2] = 0; v = nlpopt('quad', ., ., ., q2); endmethod;";
        // The chain stops at the first step that fails, and the order matters: text is parsed
        // before storage is allocated and code generated.
        if (api->pushText(x->compiler, text.data(), static_cast<int64_t>(text.size())) != QOV_OK ||
            api->parse(x->compiler) != QOV_OK || api->allocate(x->compiler) != QOV_OK ||
            api->generate(x->compiler, nullptr, 0, 0) != QOV_OK)
            return;
        // All slots are linked, not just the first, because the four-thread runs execute on each
        // of them.
        for (int32_t s = 0; s < kSlots; ++s)
            if (slot<rskt::LinkPrcFn>(RSKU_LINKSYMBOLSPRC)(inst, x, exec(s), 0, 0) != 0) return;
        if (api->runInit(x->compiler, nullptr) != QOV_OK) return;
        // The positions here are the k that the BM_ functions pass to runMethod, so the order must
        // stay in step with them. The last three methods are run by name through runRecorded, but
        // must still be found for ok to hold.
        const char* names[10] = {"lin10", "spl10", "lin100", "spl100", "surf", "anti", "read", "vinfo", "vcur", "opt"};
        ok = true;
        for (int32_t i = 0; i < 10; ++i) {
            m[i] = api->methodByName(x->compiler, names[i], static_cast<int64_t>(strlen(names[i])));
            ok = ok && m[i] != nullptr;
        }
        for (int32_t s = 0; s < kSlots && ok; ++s) {
            *api->numAddress(x->sysVars[CMPE_SV_SIMTIME], exec(s)) = 1;
            *api->numAddress(x->sysVars[CMPE_SV_MCSIMREP], exec(s)) = 1;
            for (int32_t i = 0; i < 400; ++i) {
                // Turns the running number back into the name: i = 83 gives V3_4 with value 0.2 +
                // 0.083 = 0.283. The values are set per slot, since each slot has its own address
                // for a variable.
                std::string n = "V" + std::to_string(i % 20) + "_" + std::to_string(i / 20);
                DvxSymbol* v = api->findSymbol(x->compiler, n.data(), static_cast<int64_t>(n.size()), nullptr);
                if (v == nullptr) { ok = false; break; }
                *api->numAddress(v, exec(s)) = 0.2 + 0.001 * i;
            }
        }
    }
    ~Env() override { TearDown(); }
};

// Points to the Env on main's stack, which outlives the benchmark runs.
Env* g;

void runMethod(benchmark::State& state, int32_t k) {
    // A failed set-up is reported under each benchmark's name, before x or a method handle is
    // used.
    if (!g->ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    DvxExec* e = g->api->slotHandle(g->x->compiler, state.thread_index());
    double* rep = g->api->numAddress(g->x->sysVars[CMPE_SV_MCSIMREP], e);
    int64_t n = 0;
    for (auto _ : state) {
        // Every 1024 calls the replicate number switches between 1 and 2: 1 at n = 0, 2 at n =
        // 1024, 1 again at n = 2048. The random draw so meets odd and even replicates, while the
        // store adds little to the cost of a call.
        if ((n & 1023) == 0) *rep = 1 + static_cast<double>((n >> 10) & 1);
        benchmark::DoNotOptimize(g->api->run(e, g->m[k], DVX_BLOCK_MAIN));
        ++n;
    }
    // The counts of all threads are summed, then divided by the time and the number of threads:
    // four threads making 1000 calls each in one second show 1000, comparable with the
    // single-thread figure.
    state.counters["calls_per_thread"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

/* A method run through the runtime (with its method record, which VAR_INFO's "value" reads). */
void runRecorded(benchmark::State& state, const char* name) {
    if (!g->ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Built once per thread ahead of the timed loop, so its cost is not measured and threads do
    // not share it.
    MethodSpec m = g->spec(name, 3);
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g->run(&m, DVX_BLOCK_MAIN, state.thread_index()));
        ++n;
    }
    state.counters["calls_per_thread"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

void BM_RinterpLinear10(benchmark::State& s) { runMethod(s, 0); }
void BM_RinterpSpline10(benchmark::State& s) { runMethod(s, 1); }
void BM_RinterpLinear100(benchmark::State& s) { runMethod(s, 2); }
void BM_RinterpSpline100(benchmark::State& s) { runMethod(s, 3); }
void BM_SurfaceValue20x20(benchmark::State& s) { runMethod(s, 4); }
void BM_RskrandAntithetic(benchmark::State& s) { runMethod(s, 5); }
void BM_ReadArrayElement(benchmark::State& s) { runMethod(s, 6); }
void BM_VarInfoValue(benchmark::State& s) { runRecorded(s, "vinfo"); }
void BM_VarInfoCurrency(benchmark::State& s) { runRecorded(s, "vcur"); }
void BM_NlpoptQuadratic(benchmark::State& s) { runRecorded(s, "opt"); }
// The baseline for the three benchmarks above, which take the same recorded path;
// BM_ReadArrayElement is the one for those that go through runMethod.
void BM_ReadArrayElementRecorded(benchmark::State& s) { runRecorded(s, "read"); }
// Wall time is used so that the one-thread and four-thread results can be compared directly.
BENCHMARK(BM_RinterpLinear10)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RinterpSpline10)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RinterpLinear100)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RinterpSpline100)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SurfaceValue20x20)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RskrandAntithetic)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadArrayElement)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_VarInfoValue)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_VarInfoCurrency)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_NlpoptQuadratic)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadArrayElementRecorded)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The environment has to be complete and g set before any benchmark runs. After a failed
    // set-up the benchmarks are still started so that they report the error, and the exit code is
    // then 1.
    Env env;
    g = &env;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return env.ok ? 0 : 1;
}
