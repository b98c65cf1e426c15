/*
** Draw rates of the random library: uniform doubles into a buffer through
** the stream's conversion, and normal variates through the sampler's
** buffer fill, for each generator.
*/
#include <benchmark/benchmark.h>

#include <vector>

#include "qovext.h"
#include "testkit.h"
#include "zmrs.h"

namespace {

const char* const kGenerators[] = {"MTHYBRID", "MT1998", "MT32", "MT64", "MH3", "XOR64",
                                   "XOR128", "XOR1024", "XOR4096", "XORGENS", "FRY2X32",
                                   "FRY2X64", "FRY4X64", "PCG32I", "PCG64I", "RANUNI",
                                   "RDRAND"};

struct Bench {
    qovt::Kernel k{QovhKernelConfig{0, 1, 1, 0, nullptr, nullptr}};
    QOVPool* pool;
    ZmrsSampler* m;
    explicit Bench(const char* method) {
        Exported_QOVHandle = k.h;
        QOVPoolParams p{};
        pool = k.h->qovPoolCreate(k.h, &p, L"bench", nullptr);
        m = (ZmrsSampler*)pool->alloc(pool, sizeof(ZmrsSampler), QOV_ALLOC_ZERO);
        m->stream.method = method;
        m->stream.seed = 12345;
        zmrsrnd(m);
    }
    ~Bench() {
        pool->destroy(pool);
        Exported_QOVHandle = nullptr;
    }
};

/* One indirect call per value, no allocation, no branch on the generator. */
void BM_UniformBuffer(benchmark::State& state) {
    Bench b(kGenerators[state.range(0)]);
    state.SetLabel(b.m->stream.descriptor->name);
    std::vector<double> buf(4096);
    ZrngUniformFn u = b.m->stream.uniform;
    void* st = b.m->stream.state;
    for (auto _ : state) {
        for (double& v : buf) v = u(st);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)buf.size());
}

void BM_NormalBuffer(benchmark::State& state) {
    Bench b(kGenerators[state.range(0)]);
    state.SetLabel(b.m->stream.descriptor->name);
    std::vector<double> buf(4096);
    b.m->stream.buffer = buf.data();
    b.m->stream.buffer_count = (int64_t)buf.size();
    for (auto _ : state) {
        b.m->fill.NORMAL(b.m);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)buf.size());
}

BENCHMARK(BM_UniformBuffer)->DenseRange(0, sizeof kGenerators / sizeof kGenerators[0] - 1);
BENCHMARK(BM_NormalBuffer)->DenseRange(0, sizeof kGenerators / sizeof kGenerators[0] - 1);

}  // namespace
