/*
** Benchmark of the computed columns on the real loader, runtime and
** method compiler: generating the compute program for one added column
** beside compiling the same method text on a bare compiler object, and
** evaluating rows of a numeric and a character column beside the same
** arithmetic and text join in plain C++.
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "grid/distribution/qovbench.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"

namespace {

NameInfo column(const char* name, bool numeric, int32_t length) {
    NameInfo d{};
    memcpy(d.name, name, strlen(name));
    d.kind = numeric ? 1 : 0;
    d.attr[0] = length;
    return d;
}

const NameInfo kClasses[2] = {column("RATING", true, 8), column("SECTOR", false, 5)};

struct Node : pricingsetup::Captain {
    NameInfo bench[2] = {column("BNAME", false, 10), column("BVAL", true, 8)};
    BenchmarkStore store{bench, 2, 24};
    Node() : Captain(1) {
        GenLoadQovrskUtil(&ns);
        image = qovt::storeImage(k.h, ostrelt::environmentStore(k.h, {ostrelt::instType("BOND", "")}, {}));
        rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()), static_cast<int32_t>(image.size()), 0);
        bench[1].attr[1] = 16;
        ns.benchStore = &store;
        ComputedColumns* t = computedColumnsOf(&ns);
        t->classVars = kClasses;
        t->classCount = 2;
    }
    ~Node() { ComputedColumnsRelease(&ns); }
    QovStatus add(const char* name, bool numeric, const char* body, int32_t length = 8) {
        const NameInfo d = column(name, numeric, length);
        const ComputedSource s{static_cast<int32_t>(strlen(body)), const_cast<char*>(body)};
        return AddOrValidateComputedColumn(&ns, &s, &d, 0, 0);
    }
};

constexpr const char* kBody = "SCORE = RATING * 10 + BVAL";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_GenerateComputeProgramOneColumn(benchmark::State& state) {
    Node n;
    if (n.add("SCORE", true, kBody) != QOV_OK) state.SkipWithError("the column does not generate");
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        qovrskSetNeedToRegenComputedMethods(&n.ns, 1);
        if (GenerateComputeProgram(&n.ns) != QOV_OK) state.SkipWithError("generation failed");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_GenerateComputeProgramOneColumn)->Unit(benchmark::kMillisecond)->Iterations(40);

/* Baseline: the same method compiled on a bare compiler object of the same extension. */
void BM_BareCompilerOneMethod(benchmark::State& state) {
    Node n;
    n.add("SCORE", true, kBody);
    const DvxApi* api = reinterpret_cast<DorvexExt*>(n.ns.compiler)->api;
    const std::string text = std::string("method SCORE kind=computed; ") + kBody + "; endmethod;";
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        DvxCreateParams p{};
        p.slotCount = 1;
        DvxCompiler* c = api->create(n.ns.compiler, &p, nullptr);
        api->setupLibrary(c);
        api->setupSlots(c);
        DvxPdv* pdv = api->definePdv(c, 8, 1, "ComputedOutVars");
        api->bindNumeric(pdv, "SCORE", 5, 0);
        api->pushText(c, text.data(), static_cast<int64_t>(text.size()));
        if (api->parse(c) != QOV_OK || api->allocate(c) != QOV_OK || api->generate(c, nullptr, 0, 0) != QOV_OK)
            state.SkipWithError("the bare compile failed");
        api->destroy(c);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_BareCompilerOneMethod)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ComputeColumnsRows(benchmark::State& state) {
    Node n;
    if (n.add("SCORE", true, kBody) != QOV_OK || n.add("LABEL", false, "LABEL = BNAME || '/' || SECTOR", 16) != QOV_OK)
        state.SkipWithError("the columns do not generate");
    ComputedColumns* t = n.ns.computed;
    std::vector<uint8_t> out(static_cast<size_t>(t->rowLength));
    uint8_t rec[24];
    memset(rec, ' ', sizeof rec);
    memcpy(rec, "bench", 5);
    const double bval = 0.5;
    memcpy(rec + 16, &bval, 8);
    memcpy(t->classBuffer + 8, "EVEN ", 5);
    int64_t rows = 0;
    for (auto _ : state) {
        for (int32_t r = 0; r < 1000; ++r) {
            const double rating = r;
            memcpy(t->classBuffer, &rating, 8);
            ComputeColumns(&n.ns, nullptr, 0, rec, nullptr, nullptr, 0, 0, nullptr, out.data());
        }
        rows += 1000;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComputeColumnsRows);

/* Baseline: the same two columns in plain C++ over the same records. */
void BM_PlainColumnsRows(benchmark::State& state) {
    uint8_t cls[16], rec[24], out[24];
    memset(rec, ' ', sizeof rec);
    memcpy(rec, "bench", 5);
    const double bval = 0.5;
    memcpy(rec + 16, &bval, 8);
    memcpy(cls + 8, "EVEN ", 5);
    int64_t rows = 0;
    for (auto _ : state) {
        for (int32_t r = 0; r < 1000; ++r) {
            const double rating = r;
            memcpy(cls, &rating, 8);
            double b;
            memcpy(&b, rec + 16, 8);
            const double score = rating * 10 + b;
            memcpy(out, &score, 8);
            memset(out + 8, ' ', 16);
            int32_t k = 0;
            for (int32_t i = 0; i < 10 && rec[i] != ' '; ++i) out[8 + k++] = rec[i];
            out[8 + k++] = '/';
            for (int32_t i = 0; i < 5 && cls[8 + i] != ' ' && k < 16; ++i) out[8 + k++] = cls[8 + i];
            benchmark::DoNotOptimize(out);
        }
        rows += 1000;
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainColumnsRows);

}  // namespace

BENCHMARK_MAIN();
