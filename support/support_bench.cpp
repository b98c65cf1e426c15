// Benchmarks of the support library's hot paths: blank-padded compare and
// strip, hash look-up (narrow and case-insensitive) and record sorting. Built with TAVREL_BENCHMARKS, not run by tests.
#include <benchmark/benchmark.h>

#include "benchpair.h"

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qovcmp.h"
#include "qovrskhash.h"
#include "zsort.h"

namespace {

/* A malloc-backed pool record for the benchmarks (blocks are freed at exit). */
QOVPool* benchPool() {
    // Built once, on the first call, and then shared by every benchmark that asks for it; being
    // static, its address stays valid until exit.
    static QOVPool pool = [] {
        QOVPool p{};
        p.alloc = [](QOVPool*, uint64_t size, uint32_t flags) -> void* {
            return (flags & QOV_ALLOC_ZERO) ? std::calloc(1, size) : std::malloc(size);
        };
        p.free = [](QOVPool*, void* b) -> QovStatus {
            std::free(b);
            return QOV_OK;
        };
        return p;
    }();
    return &pool;
}

std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    // For i = 2 the text is "Position_15838_USD".
    for (int i = 0; i < n; ++i) out.push_back("Position_" + std::to_string(i * 7919) + "_USD");
    return out;
}

void lookup(benchmark::State& state, bool ignoreCase) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> keys = names(n);
    QovRskHash* t = ignoreCase ? qovrsk_hashcreateIgnoreCase(benchPool(), qovrsk_hashsize(n), 0, 0)
                               : qovrsk_hashcreate(benchPool(), qovrsk_hashsize(n), 0);
    // The table is handed pointers into keys, which is neither resized nor changed until the table
    // is deleted.
    for (int i = 0; i < n; ++i) qovrsk_hashinsert2(t, &keys[i], keys[i].c_str(), nullptr);
    // The probes are copies with their own buffers, so a look-up can't match merely because both
    // pointers are the same.
    std::vector<std::string> probes = keys;
    // "Position_0_USD" is probed as "POSITION_0_USD", so a hit depends on case being ignored. The
    // cast matters because toupper is undefined for negative values other than EOF.
    if (ignoreCase)
        for (std::string& p : probes)
            for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qovrsk_hashfind(t, probes[i].c_str()));
        // Wraps by comparison, since n need not be a power of two and a division would add to the
        // timed work. n must be at least 1.
        if (++i == probes.size()) i = 0;
    }
    qovrsk_hashdelete(t);
    state.SetItemsProcessed(state.iterations());
}

void BM_HashFind(benchmark::State& state) { lookup(state, false); }
void BM_HashFindIgnoreCase(benchmark::State& state) { lookup(state, true); }
BENCHMARK(BM_HashFind)->Arg(100)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_HashFindIgnoreCase)->Arg(100)->Arg(10000);

int compareInt(const void* a, const void* b) {
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Compares instead of subtracting, as x - y can overflow for operands of opposite sign.
    return x < y ? -1 : (x > y ? 1 : 0);
}

void BM_Zsqsort(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 gen(42);
    std::vector<int> input(static_cast<size_t>(n));
    // A nonzero second argument limits the values to 0..15, so 100000 elements hold long runs of
    // equals; zero spreads them over 0..2^30 - 1, which still fits an int.
    for (int& v : input) v = static_cast<int>(gen() % (state.range(1) ? 16 : 1u << 30));
    std::vector<int> work;
    for (auto _ : state) {
        // The sort works in place, so each pass must start from the unsorted input again. This
        // copy is part of the measured time.
        work = input;
        zsqsort(work.data(), work.size(), sizeof(int), compareInt);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Zsqsort)->Args({1000, 0})->Args({100000, 0})->Args({100000, 1});

void BM_SortVector(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> keys(static_cast<size_t>(n)), comp(static_cast<size_t>(n));
    void* scratch = nullptr;
    for (auto _ : state) {
        // The generator runs on between passes, so each one sorts different keys; filling both
        // arrays is timed too.
        for (int i = 0; i < n; ++i) keys[i] = u(gen), comp[i] = i;
        qovtwvSortVector(benchPool(), n, keys.data(), comp.data(), &scratch);
    }
    // Kept across the passes and released once. std::free fits because the pool takes its blocks
    // from malloc or calloc.
    std::free(scratch);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SortVector)->Arg(100000);


/* Blank-padded texts of a column width, equal up to trailing blanks. */
std::vector<std::string> paddedColumn(int n, int width) {
    std::vector<std::string> out;
    // width must be no less than the longest name, or the unsigned difference wraps. With n = 1024
    // the longest has 20 characters.
    for (const std::string& s : names(n)) out.push_back(s + std::string(width - s.size(), ' '));
    return out;
}

/* Compares each padded text with its unpadded twin (the equal case walks every byte). */
void BM_BlankPaddedCompare(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    std::vector<std::string> col = paddedColumn(1024, width);
    std::vector<std::string> bare = names(1024);
    size_t i = 0;
    for (auto _ : state) {
        // The mask works as a modulo because both columns hold exactly 1024 texts: i = 1024 gives
        // 0 again.
        const std::string& a = col[i & 1023];
        const std::string& b = bare[i & 1023];
        benchmark::DoNotOptimize(wzstcom(a.data(), width, b.data(), static_cast<int32_t>(b.size())));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlankPaddedCompare)->Arg(32)->Arg(256);

/* Strips the trailing blanks of column values. */
void BM_BlankPaddedStrip(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    std::vector<std::string> col = paddedColumn(1024, width);
    size_t i = 0;
    for (auto _ : state) {
        // Names of 14 to 20 characters leave 236 to 242 trailing blanks at width 256, but only 12
        // to 18 at width 32.
        benchmark::DoNotOptimize(qovcmp_zstrip(col[i & 1023].data(), width));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlankPaddedStrip)->Arg(32)->Arg(256);

}  // namespace

// The BENCHMARK lines register their functions during static initialisation, before main starts.
int main(int argc, char** argv) { return qovt::benchPairsMain(argc, argv, {}); }
