/*
** Benchmark of whole method compiles: a text of methods, each with a MAIN
** block of three statements, compiled through the compiler's face with
** METHOD and BLOCK (labels, the front end, names declared), then written
** into a catalogue, then checked against the risk engine; beside the
** language front end alone reading the same methods (the baseline).
** Methods per second.
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "envbench.h"
#include "qov/cmpa.h"
#include "qov/risk.h"
#include "rskmeth.h"

namespace {

EnvBenchSessions& world() {
    static EnvBenchSessions w;
    static bool once = [] {
        w.library("MBENCH", "mbench");
        return true;
    }();
    (void)once;
    return w;
}

std::vector<std::string> methodLines(int32_t i) {
    const std::string n = "M" + std::to_string(i);
    return {"METHOD " + n + " KIND=PRICE;", "  BEGINBLOCK MAIN;", "  t = 1 + rate * " + std::to_string(i % 7) + ";",
            "  if t > 2 then pv = 100 / t; else pv = 0;", "  price = pv * notional;", "  ENDBLOCK;", "ENDMETHOD;"};
}

std::string program(int32_t methods) {
    std::string t;
    for (int32_t i = 0; i < methods; ++i)
        for (const std::string& l : methodLines(i)) t += l + "\n";
    return t;
}

/* Compile methods (and write them into MBENCH.CAT with store). */
void compileRun(benchmark::State& state, bool store, RiskSession* rs) {
    world();
    const auto n = static_cast<int32_t>(state.range(0));
    const std::string text = program(n);
    for (auto _ : state) {
        RskMethodState* st = rskcompi(nullptr, rs, nullptr, nullptr, cmphact, 0, 0);
        if (st == nullptr) { state.SkipWithError("no compilation"); return; }
        CmpRecord* r = st->compiler;
        if (store) r->modelCatalog = "MBENCH.CAT";
        if (cmpcomp(r, text.data(), static_cast<int64_t>(text.size())) != 0 || r->returnCode != 0)
            state.SkipWithError("compile failed");
        if (rs != nullptr)
            for (RskMethod* m = st->methods; m != nullptr; m = m->next)
                if (check_method(r, m, nullptr) != 0) state.SkipWithError("check failed");
        if (store && rskcompw(r) != 0) state.SkipWithError("write failed");
        rskcompe(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_CompileMethods(benchmark::State& state) { compileRun(state, false, nullptr); }
void BM_CompileAndStoreMethods(benchmark::State& state) { compileRun(state, true, nullptr); }
void BM_CompileCheckAndStoreMethods(benchmark::State& state) {
    RiskSession* rs = rsk_session_create(world().h, nullptr);
    compileRun(state, true, rs);
    rsk_session_destroy(rs);
}

/* The baseline: the front end alone reads each method. */
void BM_FrontEndAlone(benchmark::State& state) {
    EnvBenchSessions& w = world();
    const auto n = static_cast<int32_t>(state.range(0));
    std::vector<std::string> texts;
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < n; ++i) {
        std::string t;
        int32_t c = 0;
        for (const std::string& l : methodLines(i)) {
            t += l;
            t.push_back('\0');
            ++c;
        }
        texts.push_back(t);
        counts.push_back(c);
    }
    QOVPoolParams pp{};
    QOVPool* pool = w.h->qovPoolCreate(w.h, &pp, L"bench", nullptr);
    for (auto _ : state)
        for (int32_t i = 0; i < n; ++i) {
            CmpNameUse* names = nullptr;
            int32_t count = 0;
            if (cmpmnames(texts[static_cast<size_t>(i)].data(), static_cast<int64_t>(texts[static_cast<size_t>(i)].size()),
                          counts[static_cast<size_t>(i)], pool, &names, &count, nullptr) != 0)
                state.SkipWithError("front end refused");
            if (names != nullptr) pool->free(pool, names);
        }
    pool->destroy(pool);
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_FrontEndAlone)->Arg(10)->Arg(200);
BENCHMARK(BM_CompileMethods)->Arg(10)->Arg(200);
BENCHMARK(BM_CompileAndStoreMethods)->Arg(10)->Arg(200);
BENCHMARK(BM_CompileCheckAndStoreMethods)->Arg(10)->Arg(200);
BENCHMARK_MAIN();
