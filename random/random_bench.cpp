/*
** Draw rates of the random library: uniform doubles into a buffer through
** the stream's conversion, and normal variates through the sampler's
** buffer fill, for each generator; the hardware generator beside a raw
** loop of the instruction, and MT64 beside the standard library's engine
** called through a function pointer, in the same process.
*/
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "benchpair.h"
#include "qovext.h"
#include "testkit.h"
#include "zmrs.h"
#include "zrdrand.h"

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

/* The stream's uniform into a buffer: one indirect call per value, no
** allocation, no branch on the generator. */
void fillUniforms(benchmark::State& state, Bench& b) {
    std::vector<double> buf(4096);
    ZrngUniformFn u = b.m->stream.uniform;
    void* st = b.m->stream.state;
    for (auto _ : state) {
        for (double& v : buf) v = u(st);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)buf.size());
}

void BM_UniformBuffer(benchmark::State& state) {
    Bench b(kGenerators[state.range(0)]);
    state.SetLabel(b.m->stream.descriptor->name);
    fillUniforms(state, b);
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

/* A generator's default uniform, by name; skipped when the choice fell back to another. */
void uniformsOf(benchmark::State& state, const char* method) {
    Bench b(method);
    if (std::string(b.m->stream.descriptor->name) != method) {
        state.SkipWithError("generator not available here");
        return;
    }
    fillUniforms(state, b);
}

void BM_RdrandUniform(benchmark::State& state) { uniformsOf(state, "RDRAND"); }
BENCHMARK(BM_RdrandUniform);

/* Baseline: the instruction in a plain loop, two 32-bit values a double
** (the generator's default uniform takes a 64-bit draw), scaled by 2^-64. */
inline uint32_t rawRdrand32() {
    uint32_t v = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned char ok = 0;
    do __asm__ __volatile__("rdrand %0; setc %1" : "=r"(v), "=qm"(ok) : : "cc");
    while (!ok);
#endif
    return v;
}
void BM_RawRdrandLoop(benchmark::State& state) {
    if (!IsRdRandAvailable()) {
        state.SkipWithError("processor without the instruction");
        return;
    }
    std::vector<double> buf(4096);
    for (auto _ : state) {
        for (double& v : buf) {
            uint64_t hi = rawRdrand32();
            v = (double)((hi << 32) | rawRdrand32()) * 0x1p-64;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)buf.size());
}
BENCHMARK(BM_RawRdrandLoop);

void BM_Mt64Uniform(benchmark::State& state) { uniformsOf(state, "MT64"); }
BENCHMARK(BM_Mt64Uniform);

/* Baseline: std::mt19937_64 behind a function pointer, 53-bit doubles. */
double stdMt64Uniform(void* p) {
    return (double)((*static_cast<std::mt19937_64*>(p))() >> 11) * 0x1p-53;
}
void BM_StdMt19937_64Uniform(benchmark::State& state) {
    std::mt19937_64 engine(12345);
    double (*volatile u)(void*) = stdMt64Uniform;
    std::vector<double> buf(4096);
    for (auto _ : state) {
        for (double& v : buf) v = u(&engine);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)buf.size());
}
BENCHMARK(BM_StdMt19937_64Uniform);

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv, {{"BM_RdrandUniform", "BM_RawRdrandLoop"},
                                             {"BM_Mt64Uniform", "BM_StdMt19937_64Uniform"}});
}
