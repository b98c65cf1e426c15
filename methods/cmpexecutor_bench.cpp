/*
** Run cost of the executor: a 20-flow pricing method run through the
** runtime's slot 39 (recording the method on the slot, tracing off), and
** the per-state preparation of the loader's slot 33 (system variables of
** the state, references, cash-flow counts) before each such run, on 1 and
** 4 threads, each on its own execution slot, beside the bare compiler run
** of the same method; pool bytes are checked unchanged by the loop.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "benchpair.h"
#include "cmpexecnode_test.h"
#include "qovext.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "testkit.h"

namespace {

// Thread indexes serve directly as slot numbers, so this must be at least the largest Threads()
// count registered below.
constexpr int32_t kSlots = 4;

// p only reads cf and t, so fill must run first. With time 10 the rate is 0.02 + 10 * 0.001 =
// 0.03, and the flows are 5 each at 0.5, 1.0, up to 10.0. SimulationTime is not declared in this
// text, so the executor must be registered before parsing.
const char* kProgram =
    "array cf[20]; array t[20];\n"
    "method p kind=pricing;\n"
    "  r = 0.02 + SimulationTime * 0.001;\n"
    "  v = 0;\n"
    "  do i = 1 to 20; v = v + cf[i] * exp(-r * t[i]); end;\n"
    "endmethod;\n"
    "method fill;\n"
    "  do i = 1 to 20; cf[i] = 5; t[i] = i * 0.5; end;\n"
    "endmethod;\n";

/* One loader instance with its runtime, the compiler, a node record and an installed executor. */
struct Setup {
    // Declared first and so destroyed last: the destructor body still needs k.h to release the
    // extensions.
    qovt::Kernel k;
    ExtensionRec* rec = nullptr;
    ExtensionRec* dvx = nullptr;
    void** inst = nullptr;
    void** rt = nullptr;
    void* node = nullptr;
    const DvxApi* api = nullptr;
    CmpExecutor* x = nullptr;
    MethodSpec spec{};
    QovStatus (*run39)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t) = nullptr;
    QovStatus (*state33)(void**, SimTimeRecord*, MethodSpec*) = nullptr;

    // Each failed step returns early and leaves run39 null, which ready() reports; the destructor
    // copes with the pointers set so far.
    Setup() {
        Exported_QOVHandle = k.h;
        rec = k.h->qovExtensionLoad(k.h, L"sefrane", 7, nullptr, nullptr);
        dvx = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        if (rec == nullptr || dvx == nullptr) return;
        inst = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1])(rec, nullptr);
        if (inst == nullptr) return;
        rt = rskPrivate(inst)->andrith;
        node = rskt::testNodeCreate(dvx);
        // Placed before the executor is created and registered, since the runtime finds its node
        // record through this word.
        rt[130] = node;
        api = reinterpret_cast<DorvexExt*>(dvx)->api;
        DvxCreateParams p{};
        p.slotCount = kSlots;
        x = reinterpret_cast<CmpExecutor* (*)(void**, DvxCreateParams*)>(rt[55])(rt, &p);
        CmpInstallOptions o{12, 0};
        typedef QovStatus (*RegisterFn)(void**, CmpExecutor*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        const CmpInstallOptions*);
        if (x == nullptr || reinterpret_cast<RegisterFn>(inst[RSKU_REGISTERMETADATAQOVCMP])(inst, x, 0, 0, 0, 1, 4, &o) != 0)
            return;
        if (api->pushText(x->compiler, kProgram, static_cast<int64_t>(strlen(kProgram))) != 0 ||
            api->parse(x->compiler) != 0 || api->allocate(x->compiler) != 0 ||
            api->generate(x->compiler, nullptr, 0, 0) != 0)
            return;
        DvxMethod* fill = api->methodByName(x->compiler, "fill", 4);
        // Variables are addressed per execution handle, so the arrays are filled once on each
        // slot, outside the timed loop.
        for (int32_t s = 0; s < kSlots; ++s) api->run(api->slotHandle(x->compiler, s), fill, DVX_BLOCK_MAIN);
        strcpy(spec.name, "P");
        spec.kind = 3;
        spec.compiled = api->methodByName(x->compiler, "p", 1);
        run39 = reinterpret_cast<decltype(run39)>(rt[39]);
        state33 = reinterpret_cast<decltype(state33)>(inst[RSKU_MKTSTATEINIT]);
    }
    // Teardown runs backwards: the executor goes while its instance still exists, and the node is
    // detached from the runtime before the instance is destroyed, because the node is freed
    // separately afterwards.
    ~Setup() {
        if (x != nullptr) reinterpret_cast<void (*)(CmpExecutor*)>(rt[56])(x);
        if (rt != nullptr) rt[130] = nullptr;
        if (inst != nullptr) reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(rec)[2])(rec, inst);
        rskt::testNodeDestroy(node);
        if (dvx != nullptr) k.h->qovExtensionRelease(k.h, dvx);
        if (rec != nullptr) rec->release(rec);
    }
    bool ready() const { return run39 != nullptr && spec.compiled != nullptr; }
};

Setup* g;

/* How a state is priced: the bare compiler run, slot 39, or slot 33 then slot 39. */
enum Path { BARE, SLOT39, HOOKED };

/* States priced on one slot per thread; the state's time changes with every state. */
template <Path kPath>
void runStates(benchmark::State& state) {
    if (!g->ready()) {
        state.SkipWithError("set-up failed");
        return;
    }
    DvxExec* e = g->api->slotHandle(g->x->compiler, state.thread_index());
    DvxSymbol* time = g->api->findSymbol(g->x->compiler, "SimulationTime", 14, nullptr);
    // Resolved once per thread so that the timed loop pays for a plain store, not a symbol lookup.
    double* t = time != nullptr ? g->api->numAddress(time, e) : nullptr;
    QOVPool* pool = static_cast<QOVPool*>(g->rt[124]);
    // The pool belongs to the runtime, not to one slot, so with 4 threads a change caused by
    // another slot counts too.
    uint64_t before = pool->size(pool);
    SimTimeRecord rec{};
    rec.executor = g->x;
    rec.slot = state.thread_index();
    rec.horizonCount = 10;
    // Negative asks for the state number to be derived.
    rec.stateIndex = -1;
    int64_t n = 0;
    for (auto _ : state) {
        // Time cycles through 0 to 999.99: n = 150 gives 1.5 and n = 100000 starts again at 0. It
        // is never -2, which the state record reads as missing.
        double now = static_cast<double>(n % 100000) * 0.01;
        QovStatus st = 0;
        // kPath is a template constant, so the choice of path adds no run-time test to the figures
        // compared. HOOKED hands the time over in the record; the other two store it in the
        // variable themselves.
        if (kPath == HOOKED) {
            rec.time = now;
            st = g->state33(g->inst, &rec, &g->spec);
        } else if (t != nullptr) {
            *t = now;
        }
        st |= kPath == BARE ? g->api->run(e, static_cast<DvxMethod*>(g->spec.compiled), DVX_BLOCK_MAIN)
                            : g->run39(g->x, e, &g->spec, DVX_BLOCK_MAIN, nullptr, 0);
        benchmark::DoNotOptimize(st);
        ++n;
    }
    if (pool->size(pool) != before) state.SkipWithError("the instance pool grew in the loop");
    state.SetItemsProcessed(n);
}

void BM_Slot39Run(benchmark::State& s) { runStates<SLOT39>(s); }
void BM_Slot33Slot39Run(benchmark::State& s) { runStates<HOOKED>(s); }
void BM_BareDorvexRun(benchmark::State& s) { runStates<BARE>(s); }
BENCHMARK(BM_Slot39Run)->Threads(1)->Threads(4)->UseRealTime();
// The fixed count gives each thread exactly one full cycle of times. It also becomes part of the
// benchmark's name, so the pairs in main must change with it.
BENCHMARK(BM_Slot33Slot39Run)->Threads(1)->Threads(4)->Iterations(100000)->UseRealTime();
BENCHMARK(BM_BareDorvexRun)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Lives on main's stack, so it outlasts every benchmark thread that reads it through g.
    Setup s;
    g = &s;
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_Slot39Run/real_time/threads:1", "BM_BareDorvexRun/real_time/threads:1"},
                                 {"BM_Slot39Run/real_time/threads:4", "BM_BareDorvexRun/real_time/threads:4"},
                                 {"BM_Slot33Slot39Run/iterations:100000/real_time/threads:1",
                                  "BM_BareDorvexRun/real_time/threads:1"},
                                 {"BM_Slot33Slot39Run/iterations:100000/real_time/threads:4",
                                  "BM_BareDorvexRun/real_time/threads:4"}});
}
