/*
** Benchmark of the Captain-to-Captain merge: 10^5 sub-portfolios over four
** Captains (each held in part by two Captains, one grouping class variable
** whose levels every Captain numbers by its own first appearance, sample
** rows of 256 states and the base case on one pricing thread), the
** Captains and the General on threads of this process over the test grid,
** beside one plain pass that adds the same sample rows into a hash map of
** the same keys.
*/
#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "benchpair.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "qovext.h"
#include "testkit.h"

namespace {

// The overlap comes from these three counts. Neighbouring Captains start kSubports / kCaptains =
// 25000 keys apart and each holds 50000, two steps, so a key has two holders. With eight Captains
// the step would be 12500 and a key would have four. kSubports must stay divisible by kCaptains
// for the ranges to meet evenly.
constexpr int32_t kCaptains = 4;
constexpr int32_t kSubports = 100000;
constexpr int32_t kHeld = kSubports / 2;   /* sub-portfolios per Captain */
constexpr int32_t kStates = 256;
// 258 doubles: indexes 0 to 255 are the states, 256 the base case and 257 the extra value.
// prepare() sets baseOffset to kStates to match.
constexpr int64_t kRow = kStates + 2;      /* states, the base-case value and one extra value */

// Small whole numbers, at most 96 x 258 = 24768, so the sums are exact in a double whatever the
// order of adding. Key 100 at k = 2 gives 3 x 3 = 9.
double sampleValue(int32_t key, int32_t k) { return static_cast<double>((key % 97) * (k + 1)); }
/* Captain r holds the keys r x 25000 .. r x 25000 + 49999 (modulo 10^5): every key lies on two Captains. */
int32_t keyOf(int32_t r, int32_t i) { return (r * (kSubports / kCaptains) + i) % kSubports; }

/* One Captain's side of the merge: its query rows, levels, levels state and one thread's sample rows. */
struct MergeCaptain {
    NodeState ns{};
    QovrskPrivate compute{};
    QOVPool* pool = nullptr;
    QOVPool* queryPool = nullptr;
    QOVJournal* jnl = nullptr;
    NameInfo var{};
    CCVarLevels* cc = nullptr;
    QueryCubes q{};
    ThreadQuerySamples samples{};
    // Points into this object, as do compute.node, record.field8 and the pointers in m. A
    // MergeCaptain must therefore not be copied or moved once built, which is why the benchmark
    // keeps each one behind a unique_ptr.
    ThreadQuerySamples* samplesOf[1] = {&samples};
    std::vector<int32_t> order;
    std::vector<int32_t> counts;
    int32_t classIndex[1] = {-1};
    OSTREL_CROSINFO record{};
    CaptainMergeWork work{};
    CapMergeCtx m{};
    // Both arrays live in queryPool, so they are valid only until the next prepare().
    uint8_t* rows = nullptr;
    int32_t* levels = nullptr;

    MergeCaptain(QOVHandle* h, int32_t rank) {
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"CaptainNodePool", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &jnl);
        ns.base.pool = pool;
        ns.ownRank = rank;
        // The Captains take ranks 0 to 3 and the General the rank after them, 4.
        ns.generalRank = kCaptains;
        ns.captains = kCaptains;
        ns.workers = cqtest::kWorkers;
        ns.horizons = 1;
        ns.activeCount = kCaptains;
        ns.baseCaptain = kCaptains - 1;
        ns.allStates = 1;
        ns.taskJnl = ns.errJnl = jnl;
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.options.threadsPerNode = 1;
        compute.host = h;
        compute.node = &ns;
        compute.gridThreadCount = 1;
        compute.shape.horizons = 1;
        compute.shape.cubeCount = 1;
        compute.shape.expectedPositions = -1;
        SetQovrskPrivate(&compute, &ns.options);
        memset(var.name, ' ', 32);
        var.name[0] = 'A';
        var.kind = 1;
        var.attr[0] = 8;
        cc = qovrskccInit(h, pool, 1, 0, &var, &compute, &ns.options, 0, jnl);
        // The order of entry differs by Captain: key 25000 is the first value Captain 1 enters but
        // the 25001st for Captain 0. Level numbers therefore cannot be compared between Captains,
        // and the merge has to match on key values.
        for (int32_t i = 0; i < kHeld; ++i) {
            const double x = keyOf(rank, i);
            qovrskccMerge(cc, 0, &x, 0, 0);
        }
        qovrskccMergeEnd(cc);
        q.host = h;
        q.avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        q.ccvars = cc;
        q.options = &ns.options;
        q.K = 1;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.compute = &compute;
        q.V = 1;
        q.totalStates = kStates;
        q.samples = samplesOf;
        // Every Captain gets the same two lists: ranks in ascending order, and kHeld result rows
        // each, since one output variable at one horizon makes one row per sub-portfolio.
        for (int32_t r = 0; r < kCaptains; ++r) {
            order.push_back(r);
            counts.push_back(kHeld);
        }
        record.word0 = 1;
        record.word4 = 1;
        record.field8 = reinterpret_cast<uint64_t>(classIndex);
    }
    /* The query's inputs again: a fresh query pool, the rows, levels and sample rows of the run. */
    void prepare() {
        // Dropping the pool takes the last run's rows, levels and sample rows with it. The
        // structures that pointed into it are reset below, so a merged tree must be read before
        // the next prepare().
        if (queryPool != nullptr) queryPool->destroy(queryPool);
        QOVPoolParams pp{};
        pp.flags = 1;
        queryPool = compute.host->qovPoolCreate(compute.host, &pp, L"CaptQueryPool", nullptr);
        // 88 bytes per row has to agree with m.rowSize and with the stride used in the fill loop
        // below.
        rows = static_cast<uint8_t*>(queryPool->alloc(queryPool, static_cast<uint64_t>(kHeld) * 88, QOV_ALLOC_ZERO));
        levels = static_cast<int32_t*>(queryPool->alloc(queryPool, static_cast<uint64_t>(kHeld) * 4, QOV_ALLOC_ZERO));
        samples = ThreadQuerySamples{};
        // The row shape is set before AllocSamples, which makes a block of rows only for a row
        // length above 0. The block holds 50000 x 258 doubles, about 103 MB per Captain.
        samples.valuesPerNode = kRow;
        samples.baseCase = 1;
        samples.baseOffset = kStates;
        samples.states = kStates;
        AllocSamples(queryPool, &samples, kHeld);
        for (int32_t i = 0; i < kHeld; ++i) {
            QueryHeader* hd = reinterpret_cast<QueryHeader*>(rows + static_cast<int64_t>(i) * 88);
            // The header names its sample row by index, so header i, levels[i] and
            // samples.vectors[i] must all describe the same key.
            hd->node = i;
            hd->frequency = 1;
            const double x = keyOf(ns.ownRank, i);
            levels[i] = qovrskccKey2Int(cc, 0, &x);
            for (int64_t k = 0; k < kRow; ++k) samples.vectors[i][k] = sampleValue(keyOf(ns.ownRank, i), static_cast<int32_t>(k));
        }
        work = CaptainMergeWork{};
        // Starting from an empty context leaves the optional parts, such as stored cubes,
        // contribution area and density record, null.
        m = CapMergeCtx{};
        m.ns = &ns;
        m.q = &q;
        m.pool = queryPool;
        m.record = &record;
        m.kind = 1;
        m.CV = 1;
        m.outVars = 1;
        m.horizons = 1;
        m.rowSize = 88;
        m.order = order.data();
        m.orderLength = kCaptains;
        m.cpnCounts = counts.data();
        m.firstActive = 0;
        m.groupByVar = -1;
        m.w = &work;
    }
    // The class-variable state was made with pool and jnl, so it is cleaned before either is
    // destroyed.
    ~MergeCaptain() {
        if (queryPool != nullptr) queryPool->destroy(queryPool);
        qovrskccClean(cc);
        CleanQovrsk(&compute);
        if (q.avl != nullptr) compute.host->qovExtensionRelease(compute.host, &q.avl->base);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

/* The General's side of the merge: the distribution's sync point, then per owner its total, own step and rounds. */
QovStatus generalOfMerge(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus st = genSyncPoint(g, QOV_OK);
    for (int32_t e = 0; e < kCaptains && st == QOV_OK; ++e) {
        int32_t F = 0;
        // The base Captain sends the group's total first. A total of 0 means the group has no own
        // step and no rounds, so no sync point may be answered for it.
        ostrelRecvInt(&F, ns->baseCaptain);
        if (F == 0) continue;
        st = genSyncPoint(g, QOV_OK);
        // Rounds go on while the sync point answers QOV_OK. 0x803FC064 marks the last round and is
        // the normal end of a group, so the next owner follows.
        QovStatus v = QOV_OK;
        while (st == QOV_OK && v == QOV_OK) v = genSyncPoint(g, QOV_OK);
        if (v != 0x803FC064u) st = v;
    }
    return st;
}

void CaptainMerge(benchmark::State& state) {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    // The global handle is swapped before the grid and the Captains are made, and put back after
    // they are torn down.
    Exported_QOVHandle = k.h;
    cqtest::Grid grid;
    cqtest::install(grid, kCaptains);
    std::vector<std::unique_ptr<MergeCaptain>> cpns;
    for (int32_t r = 0; r < kCaptains; ++r) cpns.push_back(std::make_unique<MergeCaptain>(k.h, r));
    NodeState gns{};
    QOVJournal* gj = nullptr;
    QOVJournalParams jp{};
    k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &gj);
    gns.ownRank = gns.generalRank = kCaptains;
    gns.captains = kCaptains;
    gns.isGeneral = 1;
    gns.baseCaptain = kCaptains - 1;
    gns.taskJnl = gns.errJnl = gj;
    GeneralNode g{};
    g.node = &gns;
    int32_t merged = 0;
    for (auto _ : state) {
        // Refilling the inputs is kept out of the measured time. It is needed for each iteration
        // because the merge adds into the sample rows.
        state.PauseTiming();
        for (auto& c : cpns) c->prepare();
        state.ResumeTiming();
        const auto st = cqtest::run(
            grid, [&](int32_t r) { return CaptainMergeLoop(&cpns[static_cast<size_t>(r)]->m, kHeld, cpns[static_cast<size_t>(r)]->rows,
                                                           cpns[static_cast<size_t>(r)]->levels); },
            [&] { return generalOfMerge(&g); });
        merged = 0;
        // A Captain that owns nothing has a null tree and counts as 0. 200000 sub-portfolios go
        // in, and 100000 must remain over all owners; a key left on two owners would raise the
        // sum.
        for (auto& c : cpns) merged += GetMergedNodeCount(c->m.merged);
        for (QovStatus s : st)
            if (s != QOV_OK) state.SkipWithError("the merge failed");
    }
    if (merged != kSubports) state.SkipWithError("the owners do not hold every sub-portfolio once");
    state.SetItemsProcessed(state.iterations() * kSubports);
    // The Captains are destroyed here, while the handle and grid are still installed, and not at
    // the end of the function.
    cpns.clear();
    gj->destroy(gj);
    gridstuff = nullptr;
    cqtest::grid = nullptr;
    Exported_QOVHandle = previous;
}
// The merge runs on several threads, so wall time is what counts, not the CPU time of the
// benchmark's own thread.
BENCHMARK(CaptainMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same sample rows added by key into one hash map, in one pass. */
void PlainMerge(benchmark::State& state) {
    std::vector<std::vector<double>> rows(static_cast<size_t>(kCaptains) * kHeld, std::vector<double>(kRow));
    for (int32_t r = 0; r < kCaptains; ++r)
        for (int32_t i = 0; i < kHeld; ++i)
            for (int64_t k = 0; k < kRow; ++k) rows[static_cast<size_t>(r * kHeld + i)][static_cast<size_t>(k)] = sampleValue(keyOf(r, i), static_cast<int32_t>(k));
    for (auto _ : state) {
        // The map is built and freed inside the timed loop, so its allocations count; the reserve
        // avoids rehashing.
        std::unordered_map<double, std::vector<double>> sums;
        sums.reserve(kSubports);
        for (int32_t r = 0; r < kCaptains; ++r)
            for (int32_t i = 0; i < kHeld; ++i) {
                std::vector<double>& s = sums[static_cast<double>(keyOf(r, i))];
                const std::vector<double>& x = rows[static_cast<size_t>(r * kHeld + i)];
                // An empty vector means the key was just created by the lookup, so the row is
                // copied; otherwise it is added. Over the four Captains that makes 100000 copies
                // and 100000 additions.
                if (s.empty()) {
                    s = x;
                } else {
                    for (int64_t k = 0; k < kRow; ++k) s[static_cast<size_t>(k)] += x[static_cast<size_t>(k)];
                }
            }
        benchmark::DoNotOptimize(sums.size());
    }
    // Counted in distinct sub-portfolios, as in CaptainMerge, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kSubports);
}
BENCHMARK(PlainMerge)->Unit(benchmark::kMillisecond);

}  // namespace

// UseRealTime appends "/real_time" to the registered name, so the pair must spell it that way;
// PlainMerge has no suffix.
int main(int argc, char** argv) { return qovt::benchPairsMain(argc, argv, {{"CaptainMerge/real_time", "PlainMerge"}}); }
