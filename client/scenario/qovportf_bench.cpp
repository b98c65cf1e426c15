/*
** Benchmark of the position filter: a three-term expression evaluated by
** the host's WHERE compiler on 1,000,000 position rows, beside the same
** test written as a plain loop over the same rows (the baseline).
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qovext.h"
#include "qovportf.h"
#include "testkit.h"

namespace {

// The fields lie at 0, 8, 16 and 24, and the benchmark repeats these offsets in its variable list,
// so a moved field must be changed in both places.
struct Row {
    char   InstID[8];
    double Notional;
    char   Ccy[8];
    double Rate;
};

constexpr size_t kRows = 1000000;
// The plain loop spells out the same three terms by hand; the two timings compare only while both
// stay equal.
const char* const kFilter = "Notional > 500000 and Ccy = 'USD' and Rate < 0.03";

NameInfo var(const char* name, uint8_t kind, int32_t width, int32_t offset) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = kind;
    v.attr[0] = width;
    v.attr[1] = offset;
    return v;
}

const std::vector<Row>& rows() {
    // Built once on the first call and then shared, so both benchmarks read identical rows.
    static const std::vector<Row> rs = [] {
        std::vector<Row> out(kRows);
        const char* ccys[3] = {"USD", "EUR", "GBP"};
        for (size_t i = 0; i < kRows; ++i) {
            Row& r = out[i];
            std::memset(r.InstID, ' ', 8);
            std::memset(r.Ccy, ' ', 8);
            std::memcpy(r.Ccy, ccys[i % 3], 3);
            // 7919 and 1000000 have no common factor, so the notionals are the numbers 0 to 999999
            // in scattered order, each once, and 499999 of them exceed 500000.
            r.Notional = double((i * 7919) % 1000000);
            r.Rate = 0.01 * double(i % 5);
        }
        return out;
    }();
    return rs;
}

void BM_PortfolioFilterOnAMillionRows(benchmark::State& state) {
    qovt::Kernel k;
    // portfReset takes the host from this global, so it must be set before the filter is made.
    Exported_QOVHandle = k.h;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"FilterBench", nullptr);
    const NameInfo vars[4] = {var("InstID", 0, 8, 0), var("Notional", 1, 8, 8), var("Ccy", 0, 3, 16), var("Rate", 1, 8, 24)};
    PortfolioFilter* f = portfReset(nullptr, pool, nullptr, 0, vars, 4);
    if (f == nullptr || portfSetFilter(f, kFilter, static_cast<int32_t>(std::strlen(kFilter))) != 0 || portfParse(f) != 0) {
        state.SkipWithError("the filter did not compile");
        return;
    }
    // Fetched ahead of the timed loop, so that building the rows is not measured.
    const std::vector<Row>& rs = rows();
    int64_t passed = 0;
    for (auto _ : state)
        for (const Row& r : rs) passed += portfEvaluate(f, &r);
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
    portfClean(f);
    pool->destroy(pool);
}
BENCHMARK(BM_PortfolioFilterOnAMillionRows)->Unit(benchmark::kMillisecond);

/* The baseline: the same three terms compiled into the benchmark. */
void BM_PlainLoopOnAMillionRows(benchmark::State& state) {
    const std::vector<Row>& rs = rows();
    int64_t passed = 0;
    for (auto _ : state)
        for (const Row& r : rs) {
            // Making the row's address visible to the outside on each pass hinders the optimizer
            // from folding or vectorizing the loop, which would no longer be a row-by-row
            // baseline.
            benchmark::DoNotOptimize(&r);
            passed += r.Notional > 500000 && std::memcmp(r.Ccy, "USD", 3) == 0 && r.Rate < 0.03 ? 1 : 0;
        }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
}
BENCHMARK(BM_PlainLoopOnAMillionRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
