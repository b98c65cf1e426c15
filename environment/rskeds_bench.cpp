/*
** Benchmarks of the environment store on an environment of 50,000
** filters: a header-only load of the filter type into a fresh session,
** 10,000 keyed loads of single filters on first use, and, as the baseline,
** reading the same table row by row through the record-level access.
** Also: a complete load of 10,000 variables of two dimensions each and a
** header-only load of 10,000 market-data objects into fresh sessions.
** Counters: rows (or loads, objects) per second and pool allocations per row.
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qovext.h"
#include "envbench.h"
#include "qovimage.h"
#include "rskeds.h"

namespace {

constexpr int32_t kFilters = 50000;
constexpr int32_t kKeyed = 10000;
constexpr int32_t kObjects = 10000;

/* One kernel, supervisor session and environment "bench" in library BENCHLIB for every benchmark. */
struct World : EnvBenchSessions {
    RiskSession* rs = nullptr;
    EnvironmentRecord env{};
    // One header and one filter payload on the stack serve all 50,000 writes; just the two names
    // change between rows. The text has 36 characters, so a filter takes a single table row and
    // the row count equals kFilters.
    World() {
        library("BENCHLIB", "benchlib");
        rs = rsk_session_create(h, nullptr);
        rskEnvRecordInit(&env, "BENCHLIB", "bench", 5, nullptr, 0);
        env.store = rskedsOpen(rs, "BENCHLIB", &env, nullptr, 0, 1);
        KindTable* t = rskedsOpenDS(env.store, 2, KT_KEY_INDEX);
        RiskObjectHeader o{};
        RiskFilter f{};
        const char text[] = "region = 'EU' and notional > 1000000";
        f.text = text;
        f.textLen = static_cast<int32_t>(sizeof text - 1);
        o.payload = &f;
        rsk_object_names(&o);
        for (int32_t i = 0; i < kFilters; ++i) {
            char name[32];
            int n = std::snprintf(name, sizeof name, "FILTER%06d", i);
            rskname(rs, &o.name, name, n);
            rskname(rs, &o.usn, name, n);
            rskedsWriteDS(t, &o);
        }
        rskedsCloseDS(t);
        // The session keeps a pointer to the record, which works because env lives as long as the
        // static World.
        rs->working = &env;
    }
};

// Built on the first call. The benchmarks call this before their timing loop, so writing the
// filters is not measured.
World& world() {
    static World w;
    return w;
}

void BM_ReadTableRows(benchmark::State& state) {
    World& w = world();
    int64_t rows = 0;
    for (auto _ : state) {
        KindTable* t = rskedsOpenDS(w.env.store, 2, KT_READONLY);
        while (rskedsReadDS(t) == 0) ++rows;
        rskedsCloseDS(t);
    }
    // kIsRate makes the library divide the total by the measured time, so rows is the plain sum
    // over all iterations.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTableRows)->Unit(benchmark::kMillisecond);

void BM_HeaderOnlyLoad(benchmark::State& state) {
    World& w = world();
    int64_t rows = 0, refills = 0;
    for (auto _ : state) {
        RiskSession* s = rsk_session_create(w.h, nullptr);
        // The record is a copy, but its store pointer is the one World uses. That is why the
        // store's session has to be switched as well.
        EnvironmentRecord env = w.env;
        s->working = &env;
        env.store->session = s;
        int32_t rc = rskedsLoadAllRiskObjects(s, &env, 1, rsp_get_rsksymtbl(s, 10, 0), 10, 1);
        // SkipWithError does not leave the loop body, so the store is still handed back and the
        // session destroyed after a failed load.
        if (rc != 0 || rsksymCount(rsp_get_rsksymtbl(s, 10, 0)) != kFilters) state.SkipWithError("load failed");
        rows += kFilters;
        // Read before the session is destroyed, since the counter is part of it.
        refills += s->refills;
        // The shared store must point at the long-lived session again before s goes away;
        // otherwise the next benchmark would use a store bound to a destroyed session.
        env.store->session = w.rs;
        rsk_session_destroy(s);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["allocs/row"] = static_cast<double>(refills) / static_cast<double>(rows);
}
BENCHMARK(BM_HeaderOnlyLoad)->Unit(benchmark::kMillisecond);

void BM_KeyedLoads(benchmark::State& state) {
    World& w = world();
    RiskSymTable* tab = rsp_get_rsksymtbl(w.rs, 10, 0);
    // rsksym can find a filter by name only once its header is in the table, so the headers are
    // loaded here, outside the timing.
    if (rsksymCount(tab) == 0) rskedsLoadAllRiskObjects(w.rs, &w.env, 1, tab, 10, 1);
    int64_t loads = 0;
    uint64_t seed = 12345;
    for (auto _ : state) {
        for (int32_t i = 0; i < kKeyed; ++i) {
            // A linear congruential step from a fixed seed, so every run asks for the same names.
            // The upper bits are used because the low bits of such a generator repeat quickly; the
            // remainder stays within 0 to 49,999, the numbers written by World. A name may be
            // drawn more than once.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            char name[32];
            int n = std::snprintf(name, sizeof name, "FILTER%06d", static_cast<int>((seed >> 33) % kFilters));
            NameValue nv{n, n, name};
            RiskObjectHeader* o = rsksym(w.rs, tab, &nv);
            if (o == nullptr || rskedsLoadRiskObject(w.rs, o) != 0) state.SkipWithError("keyed load failed");
        }
        loads += kKeyed;
    }
    state.counters["loads/s"] = benchmark::Counter(static_cast<double>(loads), benchmark::Counter::kIsRate);
}
// One iteration, because the objects stay loaded in World's session and a second pass would no
// longer measure first use.
BENCHMARK(BM_KeyedLoads)->Unit(benchmark::kMillisecond)->Iterations(1);

/* 10,000 variables of two dimensions and 10,000 market-data objects written once into the environment. */
void writeKinds(World& w) {
    static bool done = false;
    if (done) return;
    done = true;
    RiskSession* rs = w.rs;
    KindTable* vt = rskedsOpenDS(w.env.store, 11, KT_WITH_CHILDREN);
    KindTable* mt = rskedsOpenDS(w.env.store, 19, KT_WITH_CHILDREN);
    // A single variable from the session's pool is renamed and written again for each row, so its
    // two dimensions are built once.
    auto* v = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
    RiskObjectHeader m{};
    rsk_object_names(&v->h);
    rsk_object_names(&m);
    v->dataType = 1;
    v->role = 1;
    allocate_point(rs, &v->point);
    insert_dimension_into_point(rs, v->point, "Maturity", 8, 3, nullptr, 5);
    insert_dimension_into_point(rs, v->point, "Strike", 6, 0, nullptr, 100);
    const NameValue table{41, 11, const_cast<char*>("WORK.QUOTES")}, row{32, 4, const_cast<char*>("DATE")};
    rskidsd(rs, &m.payload, nullptr, nullptr, nullptr, 1, 0, nullptr, 0, &table, &row, &m, 1, nullptr, nullptr, 0, 0);
    for (int32_t i = 0; i < kObjects; ++i) {
        char name[32];
        int n = std::snprintf(name, sizeof name, "VAR%06d", i);
        rskname(rs, &v->h.name, name, n);
        rskname(rs, &v->h.usn, name, n);
        rskedsWriteDS(vt, &v->h);
        n = std::snprintf(name, sizeof name, "MD%06d", i);
        rskname(rs, &m.name, name, n);
        rskname(rs, &m.usn, name, n);
        rskedsWriteDS(mt, &m);
    }
    rskedsCloseDS(vt);
    rskedsCloseDS(mt);
}

/* Load every object of type into a fresh session: header only, then (complete) every object whole. */
void loadKind(benchmark::State& state, int32_t type, bool complete) {
    World& w = world();
    writeKinds(w);
    int64_t objects = 0;
    for (auto _ : state) {
        RiskSession* s = rsk_session_create(w.h, nullptr);
        EnvironmentRecord env = w.env;
        s->working = &env;
        env.store->session = s;
        RiskSymTable* tab = rsp_get_rsksymtbl(s, type, 0);
        int32_t rc = rskedsLoadAllRiskObjects(s, &env, 1, tab, type, 1);
        // The whole load is a second pass over the symbol table the header pass filled, and both
        // passes are timed.
        if (rc == 0 && complete) rc = rskedsLoadAllRiskObjects(s, &env, 1, tab, type, 0);
        if (rc != 0 || rsksymCount(tab) != kObjects) state.SkipWithError("load failed");
        // The cast relies on the header h standing at the start of RiskVariable, and on complete
        // being passed for variables alone.
        if (complete && num_dimensions_in_point(reinterpret_cast<RiskVariable*>(s->variables.head)->point) != 2)
            state.SkipWithError("dimensions not loaded");
        objects += kObjects;
        env.store->session = w.rs;
        rsk_session_destroy(s);
    }
    state.counters["objects/s"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
}

void BM_CompleteLoadVariablesTwoDimensions(benchmark::State& state) { loadKind(state, 12, true); }
BENCHMARK(BM_CompleteLoadVariablesTwoDimensions)->Unit(benchmark::kMillisecond);

void BM_HeaderOnlyLoadMarketData(benchmark::State& state) { loadKind(state, 40, false); }
BENCHMARK(BM_HeaderOnlyLoadMarketData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
