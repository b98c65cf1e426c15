/*
** Benchmark of saving: 10,000 changed variables written into an empty
** working copy (deltas) and committed through the save macros into a
** permanent environment of 100,000 variables, its child tables included.
** Baseline in the same run: one plain copy of the permanent variable table.
*/
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qovext.h"
#include "envbench.h"
#include "qovimage.h"
#include "rskeds.h"

namespace {

// Must stay a multiple of kChanged: the constructor steps by 100000 / 10000 = 10, so the changed
// variables are VAR000000, VAR000010 and so on, exactly 10,000 of them.
constexpr int32_t kPermanent = 100000;
constexpr int32_t kChanged = 10000;

// Keeps the session, both environments and the changed objects for the whole run. The constructor
// fills the permanent variable table once through the engine's own writer; prepare rebuilds the
// working side before each timed round.
struct World : EnvBenchSessions {
    RiskSession* rs = nullptr;
    EnvironmentRecord perm{}, work{};
    std::vector<RiskObjectHeader*> changed;
    World() {
        for (const char* lib : {"PERMLIB", "WORKLIB", "COPYLIB"}) library(lib, lib);
        rs = rsk_session_create(h, nullptr);
        open(&perm, "PERMLIB ");
        open(&work, "WORKLIB ");
        rs->permanent = &perm;
        rs->working = &work;
        KindTable* t = rskedsOpenDS(perm.store, 11, KT_WITH_CHILDREN);
        // One object serves all 100,000 rows: the loop renames it and writes it again, so the
        // permanent table needs no object per row.
        auto* v = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
        rsk_object_names(&v->h);
        v->dataType = 1;
        v->role = 1;
        v->cptySlot = -1;
        for (int32_t i = 0; i < kPermanent; ++i) {
            char name[32];
            const int n = std::snprintf(name, sizeof name, "VAR%06d", i);
            rskname(rs, &v->h.name, name, n);
            rskname(rs, &v->h.usn, name, n);
            rskedsWriteDS(t, &v->h);
        }
        rskedsCloseDS(t);
        /* every tenth variable changed in the session */
        RiskSymTable* table = rsp_get_rsksymtbl(rs, 12, 0);
        for (int32_t i = 0; i < kPermanent; i += kPermanent / kChanged) {
            auto* c = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
            rsk_object_names(&c->h);
            char name[32];
            const int n = std::snprintf(name, sizeof name, "VAR%06d", i);
            rskname(rs, &c->h.name, name, n);
            rskname(rs, &c->h.usn, name, n);
            rskname(rs, &c->h.name2, name, n);
            c->h.type = 12;
            // saveKind takes the kind to write from this index, while rskedsSaveDeltas finds the
            // symbol table by the type, so 11 and 12 have to belong together.
            c->h.listIndex = 11;
            c->h.env = &work;
            c->dataType = 1;
            c->role = 2;
            c->cptySlot = -1;
            rsksymd(rs, table, &c->h.name, &c->h);
            changed.push_back(&c->h);
        }
        // Leaves the chain empty, so that a round saves what prepare notes and nothing left over
        // from building the objects.
        rsksymClearDeltas(table);
    }
    void open(EnvironmentRecord* r, const char* libref) {
        rskEnvRecordInit(r, libref, "risk", 4, nullptr, 0);
        r->store = rskedsOpen(rs, libref, r, nullptr, 0, 1);
    }
    /* An empty working copy of the next version and the changed variables on the deltas chain. */
    void prepare() {
        // With rows left from the previous round, saveKind would take its keyed-delete path for
        // every object instead of writing into an empty table.
        rskedsDeleteEnv(rs, work.store);
        rskedsClose(work.store);
        open(&work, "WORKLIB ");
        rskedsBeginWorkingCopy(rs, &perm, &work, 1);
        RiskSymTable* table = rsp_get_rsksymtbl(rs, 12, 0);
        // The same objects can be noted again each round: a save clears the chain but recycles
        // just the objects marked deleted, and these are not.
        for (RiskObjectHeader* o : changed) rsksymNoteChange(table, o);
    }
};

World& world() {
    // Built on the first call, which comes before the timing loop of either benchmark, so the
    // set-up is not measured.
    static World w;
    return w;
}

void BM_SaveDeltasAndCommit(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.prepare();
        state.ResumeTiming();
        // The order matters: the commit reads the working tables that the deltas step has just
        // filled.
        if (rskedsSaveDeltas(w.rs, w.work.store, nullptr) != 0 || rskedsSave(w.rs, w.perm.store, w.work.store) != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    // The counter is multiplied by the iterations and divided by the time, so rounds of 0.5 s
    // would show 20,000 changed rows per second.
    state.counters["changed_rows_per_s"] = benchmark::Counter(static_cast<double>(kChanged), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["permanent_rows_per_s"] =
        benchmark::Counter(static_cast<double>(kPermanent), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveDeltasAndCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the permanent variable table copied once as a file. */
void BM_CopyPermanentVariableTable(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        if (rskpthCopyYxuFile(w.perm.store->libref, "JQX_VARIABLE", 12, "COPYLIB ", "JQX_VARIABLE", 12, "DATA    ", 1) != 0) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.counters["permanent_rows_per_s"] =
        benchmark::Counter(static_cast<double>(kPermanent), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CopyPermanentVariableTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
