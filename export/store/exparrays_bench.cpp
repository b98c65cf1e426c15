/*
** Benchmark of "ARRAY": 1,000 curves of 30 points on a time grid over
** 50,000 variables at their maturities (one per currency and month), the
** whole item written with the points resolved through the maturity index,
** beside the plain scan of every variable for every point (the baseline,
** which only resolves the names). Counter: points per second.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "benchpair.h"
#include "exparrays.h"
#include "expbench.h"
#include "expstore.h"

namespace {

constexpr int32_t kVariables = 50000;
constexpr int32_t kCurves = 1000;
constexpr int32_t kPoints = 30;
constexpr int32_t kTimeGridType = 18;

struct World : ExportBenchSessions {
    World() : ExportBenchSessions(L"array bench", "exparrays_bench") {
        for (int32_t v = 0; v < kVariables; ++v) variable(v);
        auto* g = static_cast<RiskTimeGrid*>(rs->pool->alloc(rs->pool, sizeof(RiskTimeGrid), QOV_ALLOC_ZERO));
        for (int32_t m = 1; m <= kPoints; ++m) {
            auto* p = static_cast<RiskGridPoint*>(rs->pool->alloc(rs->pool, sizeof(RiskGridPoint), QOV_ALLOC_ZERO));
            p->amount = m;
            p->unit = 3;
            if (g->last != nullptr) g->last->next = p;
            else g->points = p;
            g->last = p;
        }
        grid = static_cast<RiskObjectHeader*>(rs->pool->alloc(rs->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
        named(grid, "G30", kTimeGridType);
        grid->payload = g;
        for (int32_t c = 0; c < kCurves; ++c) curve(c);
    }
    static std::string currency(int32_t i) {
        return std::string{static_cast<char>('A' + i / 676), static_cast<char>('A' + i / 26 % 26),
                           static_cast<char>('A' + i % 26)};
    }
    RiskVariable* listed(const std::string& name) {
        auto* v = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
        named(&v->h, name, 12);
        RiskObjectList& l = rs->variables;
        if (l.tail != nullptr) l.tail->next = &v->h;
        else l.head = &v->h;
        l.tail = &v->h;
        ++l.count;
        return v;
    }
    /* Variable i: role 321 in currency i / 30 at month i % 30 + 1. */
    void variable(int32_t i) {
        RiskVariable* v = listed("RF_" + std::to_string(i));
        v->kind = 1;
        v->role = EXP_ROLE_INTEREST_RATE;
        v->dataType = 1;
        std::memcpy(v->currency, currency(i / kPoints).data(), 3);
        allocate_point(rs, &v->point);
        insert_dimension_into_point(rs, v->point, "Maturity", 8, 3, nullptr, i % kPoints + 1);
    }
    /* Curve c: an array of 30 elements in currency c on the grid. */
    void curve(int32_t c) {
        RiskVariable* v = listed("CURVE_" + std::to_string(c));
        v->kind = 2;
        v->role = EXP_ROLE_INTEREST_RATE;
        v->dataType = 60;
        v->valueLength = kPoints;
        std::memcpy(v->currency, currency(c).data(), 3);
        v->flags = RSK_VAR_SINGLE_GRID;
        v->singleGridObject = grid;
    }
    RiskObjectHeader* grid = nullptr;
};

World& world() {
    static World w;
    return w;
}

/* The whole item through the writer: the index built once, one look-up per point. */
void BM_ArrayItemIndexed(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        QoveitemStore* s = w.create();
        if (s == nullptr || exportArrays(&w.ctx, w.rs, w.x, s) != 0) state.SkipWithError("ARRAY failed");
        if (s != nullptr) w.x->closeStore(w.x, s);
    }
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(kCurves) * kPoints, benchmark::Counter::kIsIterationInvariantRate);
}

/* The baseline: every point compared with every variable in list order, the first match and the count kept. */
void BM_PlainScan(benchmark::State& state) {
    World& w = world();
    int64_t found = 0;
    for (auto _ : state) {
        for (RiskObjectHeader* o = w.rs->variables.head; o != nullptr; o = o->next) {
            const auto* a = reinterpret_cast<const RiskVariable*>(o);
            if (a->dataType != 60) continue;
            const auto* g = static_cast<const RiskTimeGrid*>(a->singleGridObject->payload);
            for (const RiskGridPoint* p = g->points; p != nullptr; p = p->next) {
                const double years = expPointYears(p);
                const RiskVariable* first = nullptr;
                int32_t matches = 0;
                for (RiskObjectHeader* c = w.rs->variables.head; c != nullptr; c = c->next) {
                    const auto* v = reinterpret_cast<const RiskVariable*>(c);
                    double m = 0;
                    if (v->role != a->role || std::memcmp(v->currency, a->currency, 3) != 0 ||
                        !expVariableYears(v, &m) || m != years)
                        continue;
                    if (first == nullptr) first = v;
                    ++matches;
                }
                found += matches;
                benchmark::DoNotOptimize(first);
            }
        }
    }
    if (found != static_cast<int64_t>(state.iterations()) * kCurves * kPoints) state.SkipWithError("a point unmatched");
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(kCurves) * kPoints, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ArrayItemIndexed)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainScan)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return qovt::benchPairsMain(argc, argv, {{"BM_ArrayItemIndexed", "BM_PlainScan"}}); }
