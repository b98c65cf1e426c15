/*
** Benchmark of the benchmark-table look-ups: a 100,000-row table keyed by
** three class variables on one Captain, its rows counted for batches of
** result keys (countBenchmarkRowsCpn), and the joint rows of those keys on
** the merging node (findBenchmarkDataGen), in look-ups per second.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovbench.h"
#include "grid/query/qovrskccvars.h"
#include "qovext.h"
#include "testkit.h"

namespace {

// A row number r splits as a mixed-radix number into the three indices, so each of the 100 * 10 *
// 100 combinations occurs in exactly one row.
constexpr int32_t kA = 100, kB = 10, kC = 100;     /* distinct values: 100,000 key combinations */
constexpr int32_t kRows = kA * kB * kC;
constexpr int32_t kBatch = 1000;                   /* result keys per call */

NameInfo var(const char* name, int32_t numeric, int32_t length, int32_t offset) {
    NameInfo n{};
    // The name goes in without a terminator; the zeroed record supplies the NULs behind it.
    memcpy(n.name, name, strlen(name));
    n.kind = static_cast<uint8_t>(numeric);
    n.attr[0] = length;
    n.attr[1] = offset;
    return n;
}

// Eight bytes padded with blanks: 27 gives "Bb0" and five blanks. Below 676 the byte order follows
// v, so values produced in ascending order are also sorted.
void text8(uint8_t* at, int32_t v) {
    memset(at, ' ', 8);
    at[0] = static_cast<uint8_t>('A' + v / 26 % 26);
    at[1] = static_cast<uint8_t>('a' + v % 26);
    at[2] = static_cast<uint8_t>('0' + v / 676);
}

/* One Captain's table of kRows rows (A $8, B, C $8, VALUE), its lookup tables, levels and set chains. */
struct Table {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    NodeState ns{};
    // The offsets serve both the table rows and the 24-byte value rows in values, because the
    // three keys come first in each.
    NameInfo classVars[3] = {var("A", 0, 8, 0), var("B", 1, 8, 8), var("C", 0, 8, 16)};
    // The data-set block points into this vector, so it must not be resized once the block is set.
    std::vector<uint8_t> rows;
    CCVarLevels* levels = nullptr;
    std::vector<int32_t> codes;                    /* kBatch full crossings */
    std::vector<uint8_t> values;                   /* their class-variable value rows */
    // Stays false on every early return of the constructor; the benchmarks test it before they
    // look anything up.
    bool ok = false;

    Table() {
        // Needed before any lookup table is made: the extension behind the tables is loaded
        // through this global handle.
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        pool = k.h->qovPoolCreate(k.h, &pp, L"bench", nullptr);
        ns.base.pool = pool;
        ns.captains = 1;
        ns.keyVars = classVars;
        ns.keyVarCount = 3;
        ns.options.runType = OSTREL_TASK_QUERY;
        rows.resize(static_cast<size_t>(kRows) * 32);
        for (int32_t r = 0; r < kRows; ++r) {
            // Row 12345 holds A index 12, B 3 and C index 45, with 12345 as its VALUE at offset
            // 24.
            uint8_t* row = rows.data() + static_cast<size_t>(r) * 32;
            const double b = r / kC % kB, v = r;
            text8(row, r / (kB * kC));
            memcpy(row + 8, &b, 8);
            text8(row + 16, r % kC);
            memcpy(row + 24, &v, 8);
        }
        DSController* ctl = QovDSCtrlOf(&ns);
        const int32_t pairs[2] = {3, 0};
        if (ctl == nullptr || QovDSTypeSetActive(ctl, BENCH_DS_TYPE, 3, 0, 1, 1, pairs) != QOV_OK) return;
        DSInstance* d = QovDSInstance(ctl, BENCH_DS_TYPE, 0);
        d->read = static_cast<DSReadData*>(ostrelAlloc(&ns, sizeof(DSReadData)));
        d->read->rowLength = 32;
        d->read->blocks = static_cast<DSReadBlock*>(ostrelAlloc(&ns, sizeof(DSReadBlock)));
        d->read->blocks[0] = DSReadBlock{rows.data(), static_cast<int64_t>(rows.size())};
        d->read->blockCount = d->read->blockRoom = 1;
        // The rows must be in the data-set instance by now, since the lookup tables are built from
        // them.
        if (!makeRoot()) return;
        levels = qovrskccInit(k.h, pool, 3, 0, classVars, nullptr, &ns.options, 0, nullptr);
        if (levels == nullptr) return;
        uint8_t t[8];
        // Values are merged in ascending index order, and the codes below use the same indices as
        // level codes.
        for (int32_t i = 0; i < kA; ++i) text8(t, i), qovrskccMerge(levels, 0, t, 0, 0);
        for (int32_t i = 0; i < kB; ++i) {
            const double b = i;
            qovrskccMerge(levels, 1, &b, 0, 0);
        }
        for (int32_t i = 0; i < kC; ++i) text8(t, i), qovrskccMerge(levels, 2, t, 0, 0);
        if (qovrskccMergeEnd(levels) != QOV_OK) return;
        for (int32_t v = 0; v < kBatch; ++v) {
            // 7919 shares no factor with 100,000, so the batch holds 1,000 different rows spread
            // over the table. For v = 13 the row is 2947, giving codes 2, 9 and 47.
            const int32_t r = static_cast<int32_t>((static_cast<int64_t>(v) * 7919) % kRows);
            const int32_t a = r / (kB * kC), b = r / kC % kB, c = r % kC;
            codes.insert(codes.end(), {a, b, c});
            const size_t at = values.size();
            // Growing the vector can move it, so addresses are taken from data() only afterwards.
            values.resize(at + 24);
            const double bd = b;
            text8(values.data() + at, a);
            memcpy(values.data() + at + 8, &bd, 8);
            text8(values.data() + at + 16, c);
        }
        ok = fillQueryTables();
    }
    // Also runs after a partial build: levels may be null and the clean-up accepts a null root.
    // The pool goes last because the levels were made from it.
    ~Table() {
        if (levels != nullptr) qovrskccClean(levels);
        cleanupBenchmarks(&ns.benchRoot);
        pool->destroy(pool);
    }
    bool makeRoot() {
        QOVPoolParams pp{};
        QOVPool* bp = k.h->qovPoolCreate(k.h, &pp, L"BenchmarkPool", nullptr);
        // Zeroed memory matters here: a null journal keeps messages silent, a null collator
        // selects the ASCII rule, and the null extension pointer triggers loading on first need.
        auto* root = static_cast<BenchmarkRoot*>(bp->alloc(bp, sizeof(BenchmarkRoot), QOV_ALLOC_ZERO));
        root->pool = bp;
        root->classCount = 3;
        root->classVars = classVars;
        root->node = &ns;
        ns.benchRoot = root;
        root->loads = static_cast<BenchmarkSetDesc**>(bp->alloc(bp, sizeof(void*), QOV_ALLOC_ZERO));
        auto* head = static_cast<BenchmarkSetDesc*>(bp->alloc(bp, sizeof(BenchmarkSetDesc), QOV_ALLOC_ZERO));
        root->loads[0] = head;
        root->loadCount = 1;
        head->vars = static_cast<NameInfo*>(bp->alloc(bp, 4 * sizeof(NameInfo), QOV_ALLOC_ZERO));
        const NameInfo v[4] = {var("A", 0, 8, 0), var("B", 1, 8, 8), var("C", 0, 8, 16), var("VALUE", 1, 8, 24)};
        for (int32_t i = 0; i < 4; ++i) head->vars[i] = v[i], head->vars[i].attr[3] = i < 3 ? BENCH_ROLE_KEY : BENCH_ROLE_VALUE;
        head->varCount = head->jointCount = 4;
        head->rowLength = 32;
        // Partial matching is on, while rollupFlag stays 0 from the zeroed allocation, so no
        // totals are rolled up.
        head->partialFlag = 1;
        if (finalizeSetDescription(root, head) != QOV_OK) return false;
        // Set before the tables are built because it stands for an ambiguous key: on B and C
        // alone, each key comes from 100 rows.
        head->defaultRow = static_cast<uint8_t*>(bp->alloc(bp, 32, QOV_ALLOC_ZERO));
        return setupAAFromTable(&ns, head) == QOV_OK && head->rowCount == kRows;
    }
    /* The merging node's side: every row received once for a query crossing all three class variables. */
    bool fillQueryTables() {
        BenchmarkRoot* root = ns.benchRoot;
        // The rows below are addressed to a set chain, and so far only a load chain exists.
        if (buildBenchmarkSetsFromLoads(root) != QOV_OK) return false;
        // Each 32-byte row is followed by its 8-byte entry, hence the stride of 40. The zero fill
        // makes each entry level 0, not rolled up.
        std::vector<uint8_t> sent(static_cast<size_t>(kRows) * 40, 0);
        for (int32_t r = 0; r < kRows; ++r) memcpy(sent.data() + static_cast<size_t>(r) * 40, rows.data() + static_cast<size_t>(r) * 32, 32);
        // Any value other than BENCH_NOT_CROSSED marks a class variable as crossed.
        const int32_t crossing[3] = {0, 0, 0};
        return AddBenchmarkRowsForQry(root, sent.data(), kRows, 32, 0, 0, nullptr, crossing) == QOV_OK;
    }
};

Table& table() {
    // Built on the first call and shared by both benchmarks, so the set-up stays outside their
    // timed loops.
    static Table t;
    return t;
}

void BM_CountBenchmarkRowsCpn(benchmark::State& state) {
    Table& t = table();
    if (!t.ok) {
        state.SkipWithError("the table could not be built");
        return;
    }
    int32_t found = 0, seq = 0;
    for (auto _ : state) {
        found = countBenchmarkRowsCpn(t.ns.benchRoot, t.codes.data(), 3, kBatch, t.levels, 0, &seq);
        benchmark::DoNotOptimize(found);
    }
    // Every key was taken from an existing row, so a smaller count means the levels, codes and
    // table disagree and the rate would be meaningless.
    if (found != kBatch) state.SkipWithError("a result key found no row");
    state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountBenchmarkRowsCpn)->Unit(benchmark::kMicrosecond);

void BM_FindBenchmarkDataGen(benchmark::State& state) {
    Table& t = table();
    if (!t.ok) {
        state.SkipWithError("the table could not be built");
        return;
    }
    int32_t found = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the check after the loop compares one batch, not the running
        // total.
        found = 0;
        for (int32_t v = 0; v < kBatch; ++v)
            found += findBenchmarkDataGen(t.ns.benchRoot, t.codes.data() + 3 * v, t.values.data() + 24 * v, 0) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    if (found != kBatch) state.SkipWithError("a result key found no row");
    state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindBenchmarkDataGen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
