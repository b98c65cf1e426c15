/*
** Benchmarks of the project store: 50,000 variables, 1,000 instrument
** types and 5,000 methods (each type's pricing method and four model
** entries) and a project in one risk session. The whole store through the driver, its
** RFVARS item and its method descriptions, beside the same bytes written
** to an item in one piece (the baseline). Counters: bytes per second of
** the store file or the items.
*/
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchpair.h"
#include "expbench.h"
#include "expstore.h"
#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qovext.h"

namespace {

constexpr int32_t kVariables = 50000;
constexpr int32_t kTypes = 1000;
constexpr int32_t kModelsPerType = 4;
constexpr int32_t kProjectType = 30;

/* The benchmark sessions with the environment's objects. */
struct World : ExportBenchSessions {
    // Builds everything once, before a benchmark loop runs. The month index v % 10 spreads the
    // variables evenly over ten maturities: RF_57 passes 7, and variable() stores 7 + 1 = 8, so
    // the values run from 1 to 10 and are never 0.
    World() : ExportBenchSessions(L"store bench", "expstore_bench") {
        for (int32_t v = 0; v < kVariables; ++v) variable("RF_" + std::to_string(v), v % 10);
        for (int32_t t = 0; t < kTypes; ++t) instrument(t);
        project();
    }
    // Copies the string into the session's pool, so the result outlives the argument. The extra
    // zeroed byte ends the text but is not counted in either length.
    NameValue text(const std::string& t) {
        char* p = static_cast<char*>(rs->pool->alloc(rs->pool, t.size() + 1, QOV_ALLOC_ZERO));
        std::memcpy(p, t.data(), t.size());
        return NameValue{static_cast<int64_t>(t.size()), static_cast<int64_t>(t.size()), p};
    }
    void variable(const std::string& name, int32_t months) {
        auto* v = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
        named(&v->h, name, 12);
        v->kind = 2;
        v->role = 301;
        v->dataType = 1;
        std::memcpy(v->currency, "eur", 3);
        std::memcpy(v->currencyFrom, "   ", 3);
        allocate_point(rs, &v->point);
        // The 8 is the length of "Maturity" and must change with the name.
        insert_dimension_into_point(rs, v->point, "Maturity", 8, 3, nullptr, months + 1);
        v->h.props.label = text("Risk factor " + name);
        // Appends at the tail, so the list keeps creation order. The first variable finds no tail
        // and becomes the head as well.
        RiskObjectList& l = rs->variables;
        if (l.tail != nullptr) l.tail->next = &v->h;
        else l.head = &v->h;
        l.tail = &v->h;
        ++l.count;
    }
    /* A method object of four arguments. */
    void method(const std::string& name) {
        auto* m = static_cast<RiskMethod*>(rs->pool->alloc(rs->pool, sizeof(RiskMethod), QOV_ALLOC_ZERO));
        m->kind = 'P';
        m->text = text("Method " + name);
        // link holds the address of the pointer to fill next: first m->args, then each argument's
        // next. The first argument thus needs no special case, and the zeroed allocation leaves
        // the last next null.
        RiskMethodArg** link = &m->args;
        for (int32_t a = 0; a < 4; ++a) {
            auto* g = static_cast<RiskMethodArg*>(rs->pool->alloc(rs->pool, sizeof(RiskMethodArg), QOV_ALLOC_ZERO));
            g->name = text("arg" + std::to_string(a) + "_mat");
            g->castText = text("MAT");
            // The arguments differ on purpose of position: the first has type code 250, the second
            // node kind 10, the third neither, and the fourth is the only output.
            g->typeCode = a == 0 ? 250 : 0;
            g->nodeKind = a == 1 ? 10 : 0;
            g->direction = a == 3 ? RSK_ARG_OUT : RSK_ARG_IN;
            g->descType = 'n';
            *link = g;
            link = &g->next;
        }
        auto* o = static_cast<RiskObjectHeader*>(rs->pool->alloc(rs->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
        named(o, name, RSK_TYPE_METHOD);
        o->payload = m;
        // The header must be named before this call, because its name is passed as the key.
        rsksymd(rs, rsp_get_rsksymtbl(rs, RSK_TYPE_METHOD, 0), &o->name, o);
    }
    void instrument(int32_t n) {
        auto* t = static_cast<RiskInstrument*>(rs->pool->alloc(rs->pool, sizeof(RiskInstrument), QOV_ALLOC_ZERO));
        const std::string name = "TYPE_" + std::to_string(n);
        named(&t->h, name, RSK_TYPE_INSTRUMENT);
        // Action codes count from 1 and the array from 0, hence the subtraction.
        RiskInstMethod& p = t->singles[RSK_INST_ACTION_PRICE - 1];
        const std::string pricing = "PRICE_" + std::to_string(n);
        // The type refers to its method by name only, so the method object and the copy in nameBuf
        // must be made from the same string.
        method(pricing);
        p.inUse = 1;
        // The name points into the buffer of the same structure, so a bytewise copy of the
        // structure would still refer to the old buffer.
        p.name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(pricing.size()), p.nameBuf};
        std::memcpy(p.nameBuf, pricing.data(), pricing.size());
        for (int32_t k = 0; k < kModelsPerType; ++k) {
            const std::string model = "MODEL_" + std::to_string(n) + "_" + std::to_string(k);
            method(model);
            auto* r = static_cast<RiskInstRole*>(rs->pool->alloc(rs->pool, sizeof(RiskInstRole), QOV_ALLOC_ZERO));
            r->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(model.size()), r->nameBuf};
            std::memcpy(r->nameBuf, model.data(), model.size());
            // These fixed-width fields are filled with blanks over their whole size, replacing the
            // zero bytes of the allocation.
            std::memset(r->overrideName, ' ', sizeof r->overrideName);
            std::memset(r->role, ' ', sizeof r->role);
            if (t->rolesTail != nullptr) t->rolesTail->next = r;
            else t->roles = r;
            t->rolesTail = r;
            ++t->roleCount;
        }
        // The type is entered in the symbol table and also linked into the session's list, in the
        // same order of creation.
        rsksymd(rs, rsp_get_rsksymtbl(rs, RSK_TYPE_INSTRUMENT, 0), &t->h.name, &t->h);
        RiskObjectList& l = rs->instruments;
        if (l.tail != nullptr) l.tail->next = &t->h;
        else l.head = &t->h;
        l.tail = &t->h;
        ++l.count;
    }
    /* The project every group of the store is written for. */
    void project() {
        auto* p = static_cast<RiskProject*>(rs->pool->alloc(rs->pool, sizeof(RiskProject), QOV_ALLOC_ZERO));
        std::memcpy(p->currency, "EUR", 3);
        auto* o = static_cast<RiskObjectHeader*>(rs->pool->alloc(rs->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
        named(o, "RUN", kProjectType);
        o->payload = p;
        rsksymd(rs, rsp_get_rsksymtbl(rs, kProjectType, 0), &o->name, o);
    }
    /* Close the store (written to the file): its bytes. */
    int64_t finish(QoveitemStore* s) {
        // The store is closed before its size is read, so the size is that of the finished file. A
        // failed stat counts as 0 bytes.
        x->closeStore(x, s);
        struct stat sb {};
        return ::stat(narrowPath.c_str(), &sb) == 0 ? static_cast<int64_t>(sb.st_size) : 0;
    }
};

// The static is built on the first call and shared by the benchmarks. Each calls this before its
// loop, so the set-up is not timed.
World& world() {
    static World w;
    return w;
}

/* The whole project store through the driver, closed to its file. */
void BM_ProjectStore(benchmark::State& state) {
    World& w = world();
    int64_t bytes = 0;
    for (auto _ : state) {
        w.ctx.projectStore = w.create();
        const int32_t rc = exportRiskMetadata(&w.ctx, "", 0, 0);
        bytes += w.finish(w.ctx.projectStore);
        // The context outlives the iteration, so it must not keep a pointer to the closed store.
        w.ctx.projectStore = nullptr;
        if (rc != 0) {
            state.SkipWithError("the driver stopped (a writer this build does not have)");
            // SkipWithError does not end a range-based loop by itself; the return does. The store
            // is already closed by then.
            return;
        }
    }
    state.SetBytesProcessed(bytes);
}

/* RFVARS of the 50,000 variables. */
void BM_Variables(benchmark::State& state) {
    World& w = world();
    int64_t bytes = 0;
    for (auto _ : state) {
        QoveitemStore* s = w.create();
        if (exportVars(w.rs, w.x, s) != 0) state.SkipWithError("RFVARS failed");
        bytes += w.finish(s);
    }
    state.SetBytesProcessed(bytes);
}

/* The pricing, model and model-override descriptions of the 1,000 types' 5,000 methods. */
void BM_MethodDescriptions(benchmark::State& state) {
    World& w = world();
    int64_t bytes = 0;
    for (auto _ : state) {
        QoveitemStore* s = w.create();
        // The three writers share one store and run in this order; the first failure skips the
        // rest.
        if (exportPricingMethods(w.rs, w.x, s) != 0 || exportModelMethods(w.rs, w.x, s) != 0 ||
            exportModelOverrideMethods(w.rs, w.x, s) != 0)
            state.SkipWithError("method descriptions failed");
        bytes += w.finish(s);
    }
    state.SetBytesProcessed(bytes);
}

/* The baseline: as many bytes as the RFVARS store written to one item in one piece. */
void BM_RawItemBytes(benchmark::State& state) {
    World& w = world();
    // The library may call this function several times to settle the iteration count; the static
    // keeps the export to one run, outside the timed loop. The size is that of the whole store
    // file, including anything the format adds to the item.
    static int64_t size = [&w] {
        QoveitemStore* s = w.create();
        exportVars(w.rs, w.x, s);
        return w.finish(s);
    }();
    std::vector<uint8_t> block(static_cast<size_t>(size), 0x5A);
    int64_t bytes = 0;
    for (auto _ : state) {
        QoveitemStore* s = w.create();
        ExpLeaf leaf;
        // The write is tried only after a successful open.
        if (expLeafOpen(w.x, s, L"RFVARS", -1, &leaf) != 0 || !expLeafWrite(&leaf, block.data(), size))
            state.SkipWithError("the item could not be written");
        expLeafClose(&leaf);
        bytes += w.finish(s);
    }
    state.SetBytesProcessed(bytes);
}

// A fixed count of three iterations replaces the library's own search for one; the other
// benchmarks keep that search.
BENCHMARK(BM_ProjectStore)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_Variables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodDescriptions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawItemBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The names repeat the registered function names as text, so renaming either benchmark means
    // changing them here too.
    return qovt::benchPairsMain(argc, argv, {{"BM_Variables", "BM_RawItemBytes"}});
}
