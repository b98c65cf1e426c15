/*
** Benchmark of position pricing: a 10-year semi-annual bond compiled on the
** method compiler, 2,000 positions x 5,000 market states priced by kind 3
** on 1 and 4 pricing threads (output variables, row stores and all),
** beside a plain C++ loop computing the same holding-weighted values on as
** many threads; then the fork-join cost per position (a one-statement
** method, one state per thread) beside an empty round trip, and one bind of
** the data-vector words. Prints positions x states per second per core and
** the ratios after the runs; the priced values are checked against the loop.
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "benchpair.h"
#include "dvx_pricing_cases.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrsk.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "testkit.h"

namespace {

constexpr int32_t kPositions = 2000;
constexpr int32_t kStates = 5000;
constexpr int32_t kWidth = dvxp::kPillars + 1;   /* curve and shift */

/* A bond position: its holding and flows. */
struct BondPosition {
    // The layout is part of the binding. The Run constructor declares 1 + 2 x kMaxFlows numbers
    // for this row and binds each member by its offset, so a new member needs the count and a
    // binding as well.
    double holding;
    double time[dvxp::kMaxFlows];
    double amount[dvxp::kMaxFlows];
};

// Built on the first call and shared afterwards. Initialization of a function-local static is
// thread-safe in C++, so the plain loop's threads may call this at once.
const dvxp::Case& bond() {
    static const dvxp::Case c = dvxp::bondCase();
    return c;
}
// Holds exactly kStates entries, so an index must stay below kStates.
const std::vector<dvxp::MarketState>& states() {
    static const std::vector<dvxp::MarketState> s = dvxp::marketStates(kStates);
    return s;
}
// Holdings cycle through 1 to 9: position 0 has 1, position 8 has 9 and position 9 has 1 again.
// The priced rows and the plain loop both take them from here, which keeps their values
// comparable.
double holdingOf(int32_t p) { return 1 + p % 9; }

// The method and the API table are shared by the callbacks below, and each Run's constructor
// overwrites them, so only one Run should be live at a time.
MethodSpec gMethod{};
const DvxApi* gApi = nullptr;

// Gives the same method whatever the slot or position, with the Monte Carlo flag and replications
// at 0. The name buffer takes 33 bytes with its terminator.
MethodSpec* findMethod(void**, CmpExecutor*, int32_t, char* name, int32_t* mc, int32_t* reps) {
    std::snprintf(name, 33, "price");
    *mc = 0;
    *reps = 0;
    return &gMethod;
}

QovStatus runOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    auto* dm = static_cast<DvxMethod*>(m->compiled);
    // A negative answer means the block is skipped and reported as a success, so it does not stop
    // the position.
    if (gApi->nativeCode(dm, block) < 0) return QOV_OK;
    return gApi->quickRun(t->exec, dm, block);
}

/* A compute object of T threads over S states with a program whose "price" method has the given text. */
struct Run {
    // Declared first and therefore destroyed last: the destructor body still needs the kernel to
    // release the extension.
    qovt::Kernel k;
    ExtensionRec* dvx = nullptr;
    const DvxApi* api = nullptr;
    DvxCompiler* c = nullptr;
    NodeState ns{};
    OSTREL_OPTIONS o{};
    CubeCtx cube{};
    QovrskPrivate q{};
    CmpExecutor x{};
    // Both tables start with null entries. The constructor fills in just the method look-up of the
    // loader's table and leaves the runtime's table empty.
    void* loader[202]{};
    void* runtime[174]{};
    QovRsaOutV* outv = nullptr;
    std::vector<BondPosition> rows;
    // Turns true only at the constructor's last step, so an early return at any failed step leaves
    // it false.
    bool ok = false;

    Run(int32_t T, int32_t S, int32_t positions, const char* method) {
        Exported_QOVHandle = k.h;
        dvx = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        if (dvx == nullptr) return;
        api = gApi = reinterpret_cast<DorvexExt*>(dvx)->api;
        DvxCreateParams p{};
        p.slotCount = T;
        c = api->create(dvx, &p, nullptr);
        DvxPdv* pos = api->definePdv(c, sizeof(BondPosition), 1 + 2 * dvxp::kMaxFlows, "PositionData");
        api->definePdv(c, 8, 0, "PositionDataStrings");
        DvxPdv* mkt = api->definePdv(c, sizeof(dvxp::MarketState), kWidth, "MarketStates");
        DvxPdv* out = api->definePdv(c, 8, 1, "OutVars");
        // The number after each name is its length without the terminator, such as 7 for "Holding"
        // and 8 for "flowtime"; the last argument is the byte offset in the row.
        api->bindNumeric(pos, "Holding", 7, offsetof(BondPosition, holding));
        api->bindArray(pos, "flowtime", 8, dvxp::kMaxFlows, offsetof(BondPosition, time));
        api->bindArray(pos, "flowamt", 7, dvxp::kMaxFlows, offsetof(BondPosition, amount));
        api->bindArray(mkt, "curve", 5, dvxp::kPillars, offsetof(dvxp::MarketState, curve));
        api->bindNumeric(mkt, "shift", 5, offsetof(dvxp::MarketState, shift));
        api->bindNumeric(out, "pv", 2, 0);
        // Compiled after the bindings because the method text refers to the bound names, for
        // example pv and shift.
        if (dvxp::compileText(api, c, method) != QOV_OK) return;
        gMethod = MethodSpec{};
        std::snprintf(gMethod.name, sizeof gMethod.name, "price");
        gMethod.compiled = api->methodByName(c, "price", 5);
        x.compiler = c;
        x.instance = runtime;
        loader[RSKU_GETPRICEFROMINST] = reinterpret_cast<void*>(&findMethod);
        ns.compiler = dvx;
        o.threadsPerNode = T;
        o.marketRowWidth = kWidth;
        ns.options = o;
        q.node = &ns;
        // One horizon with one value per horizon makes a state's result a single double, which is
        // why mismatches() can index a row by the state number alone.
        q.shape.horizons = 1;
        q.shape.valuesPerHorizon = 1;
        q.shape.cubeCount = 1;
        q.shape.expectedPositions = positions;
        q.gridThreadCount = T;
        q.cubes = &cube;
        if (SetQovrskPrivate(&q, &o) != QOV_OK) return;
        // The state count has to be set before the allocation task, and the loop below relies on
        // the stateBlock, firstState and stateCount that the threads have after it.
        ValueSet(&q, CV_STATE_COUNT, &S);
        ThreadTask alloc{};
        alloc.kind = TASK_ALLOCATE_RFAC;
        if (PerformTask(&q, &alloc) != QOV_OK) return;
        // Static because the threads keep the pointer after the constructor returns. The base case
        // is priced from a curve and shift of zeros.
        static double base[kWidth] = {};
        for (int32_t i = 0; i < T; ++i) {
            ThreadCtx* t = q.threads[i];
            t->baseState = base;
            // Copies this thread's share of the states into its own block, kWidth doubles apart.
            // For a thread whose firstState is 1250, row 3 holds global state 1253 and starts at
            // double 3 x kWidth.
            for (int32_t s = 0; s < t->stateCount; ++s)
                std::memcpy(t->stateBlock + static_cast<int64_t>(s) * kWidth, &states()[static_cast<size_t>((t->firstState + s) % kStates)],
                            sizeof(dvxp::MarketState));
        }
        outv = qovrsaOutvInit(loader, &x, &q, 0, 0, nullptr);
        if (outv == nullptr || qovrsaOutvRegisterVar(outv, "pv", 2, 0, 0, 0) != 0) return;
        if (qovrskPricingProgram(&q, loader, &x, outv, runOnSlot) != QOV_OK) return;
        // Sized once and not resized later, since the pricing tasks point straight into these
        // rows.
        rows.assign(static_cast<size_t>(positions), BondPosition{});
        for (int32_t i = 0; i < positions; ++i) {
            BondPosition& b = rows[static_cast<size_t>(i)];
            b.holding = holdingOf(i);
            // All positions carry the same flows and differ only in holding, so the expected value
            // is the holding times one bond price.
            std::memcpy(b.time, bond().pos.time, sizeof b.time);
            std::memcpy(b.amount, bond().pos.amount, sizeof b.amount);
        }
        ok = true;
    }
    ~Run() {
        Exported_QOVHandle = k.h;
        // Teardown runs from user to owner: the compute object goes before the output variables,
        // and the compiler before the extension that created it.
        CleanQovrsk(&q);
        qovrsaOutvTerm(outv);
        if (c != nullptr) api->destroy(c);
        if (dvx != nullptr) k.h->qovExtensionRelease(k.h, dvx);
        // Cleared so that the global handle does not outlast the kernel, which is destroyed right
        // after this body.
        Exported_QOVHandle = nullptr;
    }
    // Not copyable because the object points into itself: q.node, q.cubes and x.instance hold
    // addresses of its own members, and a copy would still refer to the original's.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    QovStatus priceAll() {
        // Positions go one task at a time and in order, with the index telling each its place; the
        // first failing status ends the run.
        for (size_t i = 0; i < rows.size(); ++i) {
            ThreadTask task{};
            task.kind = TASK_PRICE_POSITION;
            task.data = &rows[i];
            task.length = sizeof(BondPosition);
            task.index = static_cast<int32_t>(i);
            task.executor = &x;
            const QovStatus st = PerformTask(&q, &task);
            if (st != QOV_OK) return st;
        }
        return QOV_OK;
    }
    /* The values that differ from the plain loop's (whole-buffer rows: position p at p x L). */
    int64_t mismatches() const {
        int64_t bad = 0;
        for (int32_t i = 0; i < q.threadCount; ++i) {
            const ThreadCtx* t = q.threads[i];
            for (int32_t p = 0; p < static_cast<int32_t>(rows.size()); ++p)
                for (int32_t s = 0; s < t->stateCount; ++s) {
                    // Recomputes the value from the global state number, as the set-up did when it
                    // filled the block. The base case is not compared.
                    const double want = holdingOf(p) * bond().price(bond(), states()[static_cast<size_t>((t->firstState + s) % kStates)]);
                    const double got = t->priceBuf[static_cast<int64_t>(p) * t->priceRowLength[0] + s];
                    if (std::fabs(got - want) > 1e-9 * std::fabs(want)) ++bad;
                }
        }
        return bad;
    }
};

void perCore(benchmark::State& state, int64_t items, int32_t T) {
    state.SetItemsProcessed(state.iterations() * items);
    // Divides the work by the thread count before the rate is taken: 10,000,000 items on 4 threads
    // count as 2,500,000, so 2 seconds of elapsed time give 1,250,000 per second per core.
    state.counters["per_core"] = benchmark::Counter(static_cast<double>(state.iterations() * items) / T,
                                                    benchmark::Counter::kIsRate);
}

void BM_PricingBond(benchmark::State& state) {
    const int32_t T = static_cast<int32_t>(state.range(0));
    int64_t bad = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new object for each iteration starts with empty row stores. It is built, checked and
        // deleted while the timer is paused, so only priceAll() is measured.
        Run* r = new Run(T, kStates, kPositions, dvxp::kBondMethod);
        if (!r->ok) {
            state.SkipWithError("set-up failed");
            delete r;
            return;
        }
        state.ResumeTiming();
        if (r->priceAll() != QOV_OK) state.SkipWithError("pricing failed");
        state.PauseTiming();
        bad = r->mismatches();
        delete r;
        state.ResumeTiming();
    }
    state.counters["mismatches"] = static_cast<double>(bad);
    perCore(state, static_cast<int64_t>(kPositions) * kStates, T);
}
// Real time is used because the work may run on threads whose CPU time the main thread does not
// show. The fixed iteration count and real time also become part of the benchmark's name, which
// main() spells out.
BENCHMARK(BM_PricingBond)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/* The same holding-weighted values in a plain loop, each of T threads over its share of the states. */
void BM_PlainLoopBond(benchmark::State& state) {
    const int32_t T = static_cast<int32_t>(state.range(0));
    // One vector per thread, each written by its own thread alone, so the loop needs no lock.
    std::vector<std::vector<double>> out(static_cast<size_t>(T));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int32_t i = 0; i < T; ++i)
            pool.emplace_back([&, i] {
                int32_t count = 0, first = 0;
                CalcDefaultBucketNumRows(T, kStates, i, &count, &first);
                std::vector<double>& o = out[static_cast<size_t>(i)];
                o.assign(static_cast<size_t>(kPositions) * count, 0.0);
                for (int32_t p = 0; p < kPositions; ++p)
                    for (int32_t s = 0; s < count; ++s)
                        o[static_cast<size_t>(p) * count + s] = holdingOf(p) * bond().price(bond(), states()[static_cast<size_t>(first + s)]);
            });
        // A std::thread still joinable at its destruction terminates the program, so all are
        // joined before the pool goes out of scope.
        for (std::thread& t : pool) t.join();
        benchmark::DoNotOptimize(out.data());
    }
    perCore(state, static_cast<int64_t>(kPositions) * kStates, T);
}
BENCHMARK(BM_PlainLoopBond)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/* Positions of a one-statement method with one state per thread: the fork-join and per-position cost. */
void BM_ForkJoinPerPosition(benchmark::State& state) {
    const int32_t T = static_cast<int32_t>(state.range(0));
    constexpr int32_t kMany = 20000;
    // Passing T as the state count too leaves one state per thread, so the cost of handing out a
    // position outweighs the arithmetic.
    Run r(T, T, kMany, "method price kind=pricing; pv = shift; endmethod;");
    if (!r.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The same object serves every iteration, so the row counters and the write pointer are
        // taken back to the start of the buffer; otherwise each pass would go on after the
        // previous kMany rows.
        for (int32_t i = 0; i < T; ++i) {
            ThreadCtx* t = r.q.threads[i];
            t->rowsPriced = t->rowsSinceAlloc = 0;
            t->curPriceRow = t->priceBuf;
        }
        state.ResumeTiming();
        if (r.priceAll() != QOV_OK) state.SkipWithError("pricing failed");
    }
    state.SetItemsProcessed(state.iterations() * kMany);
}
BENCHMARK(BM_ForkJoinPerPosition)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

QovStatus emptyBody(ThreadCtx*) { return QOV_OK; }

/* An empty task on the same threads: the round trip alone. */
void BM_EmptyRoundTrip(benchmark::State& state) {
    const int32_t T = static_cast<int32_t>(state.range(0));
    Run r(T, T, 1, "method price kind=pricing; pv = shift; endmethod;");
    // Replaces the body of one task kind, so that PerformTask does its usual dispatch with no work
    // inside it.
    r.q.taskBodies[TASK_SUM_QUERY] = emptyBody;
    ThreadTask task{};
    task.kind = TASK_SUM_QUERY;
    for (auto _ : state) benchmark::DoNotOptimize(PerformTask(&r.q, &task));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyRoundTrip)->Arg(1)->Arg(4)->UseRealTime();

/* One bind of the fifteen data-vector words of a method run. */
void BM_BindVectors(benchmark::State& state) {
    Run r(1, 1, 1, "method price kind=pricing; pv = shift; endmethod;");
    ThreadCtx* t = r.q.threads[0];
    // No position is priced here, so the thread's slot handle is set by hand before the direct
    // calls to the bind.
    t->exec = r.api->slotHandle(r.c, 0);
    double a[kWidth] = {}, b[kWidth] = {};
    int64_t n = 0;
    for (auto _ : state) {
        // Alternates between two state rows, a for odd n and b for even n, so consecutive binds
        // never get the same state address.
        t->vectors.words[PDVW_STATE] = (++n & 1) != 0 ? a : b;
        benchmark::DoNotOptimize(qovrskBindVectors(t));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BindVectors);

}  // namespace

int main(int argc, char** argv) {
    // Each pair names the measured benchmark first and its baseline second. The strings must match
    // the registered names exactly, so a change to Arg, Iterations or UseRealTime above has to be
    // repeated here.
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_PricingBond/1/iterations:1/real_time", "BM_PlainLoopBond/1/iterations:1/real_time"},
                                 {"BM_PricingBond/4/iterations:1/real_time", "BM_PlainLoopBond/4/iterations:1/real_time"},
                                 {"BM_ForkJoinPerPosition/1/real_time", "BM_EmptyRoundTrip/1/real_time"},
                                 {"BM_ForkJoinPerPosition/4/real_time", "BM_EmptyRoundTrip/4/real_time"}});
}
