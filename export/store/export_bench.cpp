/*
** Benchmarks of the export's store writers: 2,000 methods of 200 lines of
** 80 bytes written as METHOD_ items of a project store, beside the same
** lines through the cipher alone (the baseline); the pricing program of a
** project listing the same 2,000 methods, each calling two of 500 library
** functions, beside the METHOD_ items alone; and LAGDATA of 1,000
** variables by 5,000 dates read from a history table into a data store.
** Counters: lines and bytes per second; seconds per LAGDATA item.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchpair.h"
#include "expbench.h"
#include "pellicor.h"
#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qovext.h"

namespace {

// Each export benchmark runs one writer into a fresh store per iteration and discards it, with all
// input built once before timing starts. A shared world, made on first use, holds the session, the
// export context and the method headers, and the cipher baseline walks the same lines. The LAGDATA
// benchmark adds its table, variables and project to that shared session, while the pricing
// benchmark builds a second session whose methods still borrow most of their text from the shared
// world. main names the pairs whose results are set side by side.
constexpr int32_t kMethods = 2000;
constexpr int32_t kLines = 200;
constexpr int32_t kLineBytes = 80;
constexpr int32_t kVariables = 1000;
constexpr int32_t kDates = 5000;
constexpr int32_t kFunctions = 500;

/* The benchmark sessions with the methods every benchmark writes. */
struct World : ExportBenchSessions {
    // The four vectors form a chain of borrowed pointers: methods point into payloads, payloads at
    // lines, and lines at the characters in texts. None of them may be resized or changed once the
    // constructor is done.
    std::vector<std::string> texts;
    std::vector<RiskMethodLine> lines;
    std::vector<RiskMethod> payloads;
    std::vector<RiskObjectHeader> methods;
    World() : ExportBenchSessions(L"bench", "export_bench") {
        texts.reserve(kLines);
        for (int32_t l = 0; l < kLines; ++l) {
            std::string t(kLineBytes, ' ');
            for (int32_t i = 0; i < kLineBytes; ++i) t[i] = static_cast<char>('a' + (l * 31 + i * 7) % 26);
            texts.push_back(t);
        }
        // Addresses are taken only now that texts is complete.
        for (const std::string& t : texts) lines.push_back({kLineBytes, t.data()});
        RiskMethod proto{};
        proto.lines = lines.data();
        proto.lineCount = kLines;
        proto.kind = 'P';
        // Every payload is its own copy but shares the one line array, so 16,000 bytes of text
        // stand in for the 32,000,000 that an iteration exports.
        payloads.assign(kMethods, proto);
        methods.assign(kMethods, RiskObjectHeader{});
        for (int32_t m = 0; m < kMethods; ++m) {
            rsk_object_names(&methods[m]);
            const std::string name = "METH" + std::to_string(m);
            rskname(rs, &methods[m].name, name.data(), static_cast<int64_t>(name.size()));
            methods[m].payload = &payloads[m];
        }
    }
};

World& world() {
    // Built on the first call, which each benchmark makes before its loop, so the setup is not
    // timed.
    static World w;
    return w;
}

void BM_ExportMethods(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        // Creating and discarding the store are part of the measured time; a new store per
        // iteration keeps earlier items out of the next one.
        QoveitemStore* s = w.create();
        for (RiskObjectHeader& m : w.methods) exportMethod(&w.ctx, w.rs, &m, w.x, s);
        w.x->discardStore(w.x, s);
    }
    // The 64-bit iteration count comes first so that the products are 64-bit: at 32,000,000 bytes
    // an iteration, 68 iterations would already overflow 32 bits.
    state.SetItemsProcessed(state.iterations() * kMethods * kLines);
    state.SetBytesProcessed(state.iterations() * kMethods * kLines * kLineBytes);
}

void BM_CipherOnly(benchmark::State& state) {
    World& w = world();
    const ZscodeKeySet* keys = expMethodKeys(&w.ctx);
    // One buffer serves every line, so it is released only after the loop; it draws on the
    // session's pool.
    CipherLineBuffer b{};
    b.pool = w.rs->pool;
    for (auto _ : state) {
        for (int32_t m = 0; m < kMethods; ++m) {
            for (const RiskMethodLine& l : w.lines) {
                qovcmpObfuscateLine(&b, keys, reinterpret_cast<const uint8_t*>(l.text), l.length);
                // Marks the result as used, so that the compiler cannot drop the work.
                benchmark::DoNotOptimize(b.data);
            }
        }
    }
    qovcmpLineBufferFree(&b);
    state.SetItemsProcessed(state.iterations() * kMethods * kLines);
    state.SetBytesProcessed(state.iterations() * kMethods * kLines * kLineBytes);
}

/* WORK.HIST of DATE and V0..V999 over 5,000 rows, with the variables, a history market data and a project. */
bool makeHistory(World& w) {
    XoOpenBlock ob{};
    // The library reference is blank-padded to eight bytes, whereas the member name carries its
    // length.
    std::memset(ob.libref, ' ', 8);
    std::memcpy(ob.libref, "WORK", 4);
    ob.memberLen = 4;
    std::memcpy(ob.member, "HIST", 4);
    std::memcpy(ob.memtype, "DATA    ", 8);
    ob.mode = XO_MODE_OUTPUT;
    ob.limit = -1;
    ob.one = 1;
    XoTable* t = nullptr;
    if (xoopen(&t, &ob) != XO_OK) return false;
    // Each column is bound to its element here, so the vector must keep its size and address until
    // the variable list is freed.
    std::vector<double> row(kVariables + 1);
    std::vector<std::string> names;
    // DATE takes index 0, so variable v is found at names[v + 1] and row[v + 1].
    names.push_back("DATE");
    for (int32_t v = 0; v < kVariables; ++v) names.push_back("V" + std::to_string(v));
    XoVarList* l = nullptr;
    xvputi(t, kVariables + 1, 33, &l);
    for (int32_t c = 0; c <= kVariables; ++c) {
        XoVarDesc d;
        xvnamei(&d);
        d.name = names[c].c_str();
        d.nameLen = static_cast<int32_t>(names[c].size());
        d.type = XO_NUMERIC;
        d.length = 8;
        xvputd(l, &d, 0, &row[c], 0, 0, 0);
    }
    xvpute(l);
    for (int32_t r = 0; r < kDates; ++r) {
        // Dates run upward from 20000 to 24999, one row each; at r = 2, V3 holds 2 * 0.5 + 3 = 4.
        row[0] = 20000 + r;
        for (int32_t v = 0; v < kVariables; ++v) row[v + 1] = r * 0.5 + v;
        xyvput(l, nullptr);
        XoRow xr{};
        xr.table = t;
        t->write(&xr);
    }
    xvputt(l);
    xoclose(t, 0);
    RiskSession* s = w.rs;
    for (int32_t v = 0; v < kVariables; ++v) {
        auto* o = static_cast<RiskObjectHeader*>(s->pool->alloc(s->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
        rsk_object_names(o);
        rskname(s, &o->name, names[v + 1].data(), static_cast<int64_t>(names[v + 1].size()));
        // Appending at the tail keeps the variables in column order; an empty list gets its head
        // here.
        if (s->variables.tail != nullptr) s->variables.tail->next = o;
        else s->variables.head = o;
        s->variables.tail = o;
    }
    // These objects are static because the session keeps pointers to them after this function
    // returns.
    static RiskMarketData md{};
    static char table[] = "WORK.HIST";
    md.type = 1;
    md.table = table;
    md.tableLen = 9;
    static RiskDataSetRef ref{};
    ref.name = NameValue{RSK_NAME_MAX, 1, ref.nameBuf};
    ref.nameBuf[0] = 'H';
    static RiskProject project{};
    project.marketData = &ref;
    project.marketDataCount = 1;
    struct Obj {
        int32_t type;
        const char* name;
        void* payload;
    } objs[] = {{40, "H", &md}, {30, "P", &project}};
    // Registration by type and name makes the chain resolvable: project P refers to "H", and H's
    // market data names WORK.HIST.
    for (const Obj& ob2 : objs) {
        auto* o = static_cast<RiskObjectHeader*>(s->pool->alloc(s->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
        rsk_object_names(o);
        rskname(s, &o->name, ob2.name, 1);
        o->payload = ob2.payload;
        o->loadState = RSK_LOAD_COMPLETE;
        rsksymd(s, rsp_get_rsksymtbl(s, ob2.type, 0), &o->name, o);
    }
    return true;
}

void BM_LagData(benchmark::State& state) {
    World& w = world();
    // A static result, because the library may call this function more than once and a second run
    // would append the 1,000 variables again.
    static const bool ready = makeHistory(w);
    if (!ready) {
        state.SkipWithError("the history table could not be written");
        return;
    }
    for (auto _ : state) {
        // The writer takes its store from the shared context, so the field is cleared after the
        // discard to leave no stale pointer behind.
        w.ctx.dataStore = w.create();
        if (exportLAGData(&w.ctx, "P", 1) != 0) state.SkipWithError("LAGDATA failed");
        w.x->discardStore(w.x, w.ctx.dataStore);
        w.ctx.dataStore = nullptr;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kVariables) * kDates);
}

/*
** A session of its own holding the methods as method objects of one
** project's list, the first line of each calling two library functions,
** and 500 functions each calling the next.
*/
struct PricingWorld {
    RiskSession* rs = nullptr;
    // Owns the first line of each method; the other 199 still point into the World, which must
    // outlive this object.
    std::vector<std::string> calls;
    std::vector<std::vector<RiskMethodLine>> lines;
    std::vector<RiskObjectHeader*> methods;
    // Stays false when the constructor returns early, which the benchmark checks before using the
    // session.
    bool ready = false;
    explicit PricingWorld(World& w) {
        rs = rsk_session_create(w.h, nullptr);
        if (rs == nullptr) return;
        RiskObjectHeader* p = static_cast<RiskObjectHeader*>(rs->pool->alloc(rs->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
        rsk_object_names(p);
        rskname(rs, &p->name, "P", 1);
        if (rskprjd(rs, nullptr, nullptr, 0, 0, p) != 0) return;
        p->loadState = RSK_LOAD_COMPLETE;
        rsksymd(rs, rsp_get_rsksymtbl(rs, 30, 0), &p->name, p);
        calls.reserve(kMethods);
        lines.resize(kMethods);
        for (int32_t m = 0; m < kMethods; ++m) {
            // Method 3 calls f3 and f21, method 600 calls f100 and f200. When m is a multiple of
            // 250 both calls name the same function, as with f250 for m = 250.
            std::string c = "  y = f" + std::to_string(m % kFunctions) + "(x) + f" + std::to_string((m * 7) % kFunctions) + "(x);";
            // Padding keeps the line at 80 bytes, so the byte counter holds for these methods too.
            c.resize(kLineBytes, ' ');
            calls.push_back(c);
        }
        for (int32_t m = 0; m < kMethods; ++m) {
            const std::string name = "METH" + std::to_string(m);
            NameValue n{RSK_NAME_MAX, static_cast<int64_t>(name.size()), const_cast<char*>(name.data())};
            RiskObjectHeader* o = rsktrn(rs, &n);
            if (o == nullptr || rskprja(rs, static_cast<RiskProject*>(p->payload), RSK_PRJ_METHOD_PROJECT, &n, nullptr, 0) != 0)
                return;
            // The line array is copied per method so that replacing its first entry leaves the
            // shared one alone.
            lines[m] = w.lines;
            lines[m][0] = RiskMethodLine{kLineBytes, calls[m].data()};
            auto* pm = static_cast<RiskMethod*>(o->payload);
            pm->lines = lines[m].data();
            pm->lineCount = kLines;
            pm->kind = 'P';
            o->loadState = RSK_LOAD_COMPLETE;
            methods.push_back(o);
        }
        // f0 returns f1(a) + 1 and so on up to f499, which returns a and ends the chain.
        for (int32_t f = 0; f < kFunctions; ++f) {
            const std::string name = "f" + std::to_string(f);
            const std::string head = "function " + name + "(a);";
            const std::string body = f + 1 < kFunctions ? "  return (f" + std::to_string(f + 1) + "(a) + 1);" : "  return (a);";
            const char* text[] = {head.c_str(), body.c_str(), "endfunc;"};
            const int32_t lens[] = {static_cast<int32_t>(head.size()), static_cast<int32_t>(body.size()), 8};
            if (rskfund(rs, "FLIB", 4, name.data(), static_cast<int32_t>(name.size()), text, lens, 3) != 0) return;
        }
        ready = true;
    }
};

void BM_PricingProgram(benchmark::State& state) {
    World& w = world();
    static PricingWorld pw(w);
    if (!pw.ready) {
        state.SkipWithError("the pricing session could not be made");
        return;
    }
    // A copy, so that switching the session does not disturb the context the other benchmarks use.
    ExportContext ctx = w.ctx;
    ctx.session = pw.rs;
    for (auto _ : state) {
        state.PauseTiming();
        // Clears the marks of the previous iteration outside the timed part, so each run starts
        // with no method chosen.
        for (RiskObjectHeader* o : pw.methods) static_cast<RiskMethod*>(o->payload)->chosen = 0;
        state.ResumeTiming();
        QoveitemStore* s = w.create();
        int32_t prototypes = 0;
        if (exportPricingPLProgram(&ctx, pw.rs, w.x, s, "P", 1, &prototypes, 0) != 0) state.SkipWithError("the pricing program failed");
        w.x->discardStore(w.x, s);
    }
    // Counts only the methods' own lines, as the method export does, so the rates compare
    // directly; the library functions' lines are left out.
    state.SetItemsProcessed(state.iterations() * kMethods * kLines);
    state.SetBytesProcessed(state.iterations() * kMethods * kLines * kLineBytes);
}

BENCHMARK(BM_ExportMethods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PricingProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CipherOnly)->Unit(benchmark::kMillisecond);
// The iteration count is fixed because one pass already handles 5,000,000 values.
BENCHMARK(BM_LagData)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv, {{"BM_ExportMethods", "BM_CipherOnly"}, {"BM_PricingProgram", "BM_ExportMethods"}});
}
