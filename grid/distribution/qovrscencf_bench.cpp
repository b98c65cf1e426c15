/*
** Benchmark of the scenario cash-flow data step on a grid of threads (a
** General and three Captains): 100,000 counterparty keys of 20
** observations each (four doubles an observation, 20 states) broadcast to
** every Captain, filed in its utility file, sorted by state into blocks
** and mapped back; batch size 0 and 10,000 doubles, in doubles per second.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "grid/distribution/qovrscencf.h"
#include "grid/merge/cqgrid_test.h"
#include "grid/node/runharness.h"
#include "qovext.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kCaptains = 3;
constexpr int32_t kKeys = 100000;
constexpr int32_t kObs = 20;
// Equal to kObs on purpose of the row formula in stream(): each key then has exactly one
// observation in every state.
constexpr int32_t kStates = 20;

/* The client stream: read sequentially, writes dropped. */
struct Stream {
    // Values are appended as raw bytes in the machine's own order, and clientRead ignores its map
    // argument, so nothing is converted on the way.
    std::string in;
    size_t at = 0;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void f64(double v) { in.append(reinterpret_cast<const char*>(&v), 8); }
};
Stream* gStream = nullptr;
std::mutex gLock;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gLock);
    // A read past the end fails without moving the position, so a stream that does not match the
    // reads ends the run with an error status.
    if (gStream->at + static_cast<size_t>(n) > gStream->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gStream->in.data() + gStream->at, static_cast<size_t>(n));
    gStream->at += static_cast<size_t>(n);
    return QOV_OK;
}
QovStatus clientWrite(QovGridChannel*, const void*, int64_t) { return QOV_OK; }

/* One counterparty-keyed object: its description, then its keys, rows and tail. */
Stream stream(int32_t batch) {
    Stream s;
    s.i32(1);
    s.i32(33);
    // The name goes out as exactly the 33 bytes announced before it, padded with zero bytes.
    std::string name = "CPTYCF";
    name.resize(33, '\0');
    s.in += name;
    for (int32_t v : {1, 2, kKeys, 8, 1, 0, 0, 4, 0}) s.i32(v);
    // The observation capacity, which the info step reads after the last description.
    s.i32(1);
    s.i32(batch);
    char key[9];
    for (int32_t k = 0; k < kKeys; ++k) {
        snprintf(key, sizeof key, "C%07d", k);
        s.i32(8);
        s.in.append(key, 8);
        // The count is in doubles, not rows: 4 * 20 = 80 for each key.
        s.i32(4 * kObs);
        for (int32_t o = 0; o < kObs; ++o) {
            // 7 and 20 share no factor, so the 20 rows of a key reach all 20 states out of order:
            // key 0 gives 0, 7, 14, 1, 8 and so on. The sort by state therefore has real work to
            // do.
            s.f64((o * 7 + k) % kStates);
            s.f64(-1);
            s.f64(45000 + o);
            s.f64(0.5 * o);
        }
    }
    // Stands where the next key's length would be and ends the keys; the tail follows.
    s.i32(-1);
    s.i32(kStates);
    s.i32(0);
    s.i32(0);
    return s;
}

struct Node {
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
};

void DataStep(benchmark::State& state) {
    const int32_t batch = static_cast<int32_t>(state.range(0));
    qovt::Kernel k{ostrelt::extConfig()};
    Exported_QOVHandle = k.h;
    auto* ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    const fs::path dir = fs::temp_directory_path() / ("scencf-bench-" + std::to_string(getpid()));
    const std::string prefix = dir.string() + "/cube";
    const uint32_t maps[2][2] = {{0x03000000u, 0}, {0x05000000u, 0}};
    const Stream input = stream(batch);
    int64_t doubles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        cqtest::Grid grid;
        cqtest::install(grid, kCaptains);
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        // Reading advances the position, so each iteration takes a fresh copy that starts at 0.
        Stream s = input;
        gStream = &s;
        std::vector<std::unique_ptr<Node>> nodes;
        // Ranks 0 to 2 are the Captains and rank 3 is the General.
        for (int32_t r = 0; r <= kCaptains; ++r) {
            auto n = std::make_unique<Node>();
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            n->ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            n->ns.ownRank = r;
            n->ns.generalRank = kCaptains;
            n->ns.captains = kCaptains;
            n->ns.isGeneral = r == kCaptains ? 1 : 0;
            n->ns.workers = cqtest::kWorkers;
            // A PRICE run reaches the hand-over to the method runtime, which returns at once
            // because methodInstance stays null here.
            n->ns.options.runType = OSTREL_TASK_PRICE;
            memcpy(n->ns.options.filesPrefix, prefix.data(), prefix.size());
            n->ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
            // A non-null placeholder; the two client functions above never use it.
            n->ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            n->ns.ioe = ioe;
            if (r == kCaptains) n->ns.taskJnl = k.h->defaultJournal;
            n->cap.node = &n->ns;
            n->gen.node = &n->ns;
            n->gen.intMap = maps[0];
            n->gen.doubleMap = maps[1];
            // The nodes are held by pointer because cap.node and gen.node point into the same
            // Node, which must not move when the vector grows.
            nodes.push_back(std::move(n));
        }
        state.ResumeTiming();
        const std::vector<QovStatus> st = cqtest::run(
            grid,
            [&](int32_t r) {
                QovStatus x = CpnReceiveScenCfInfo(&nodes[static_cast<size_t>(r)]->cap);
                return x == QOV_OK ? CpnReceiveScenCfData(&nodes[static_cast<size_t>(r)]->cap) : x;
            },
            [&] {
                QovStatus x = GeneralReceiveScenCfInfo(&nodes[kCaptains]->gen);
                return x == QOV_OK ? GeneralReceiveSendScenCfData(&nodes[kCaptains]->gen) : x;
            });
        state.PauseTiming();
        for (QovStatus x : st)
            if (x != QOV_OK) state.SkipWithError("the data step failed");
        if (scenCfSetOf(&nodes[0]->ns)->objects[0].keptKeys != kKeys) state.SkipWithError("keys missing");
        // Cleanup comes before the pool is destroyed, since the sets it walks are allocated from
        // that pool.
        for (auto& n : nodes) {
            CleanupScenCf(&n->ns);
            n->ns.base.pool->destroy(n->ns.base.pool);
        }
        // Both globals are cleared before the iteration's local grid goes out of scope.
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        // 100,000 * 20 * 4 = 8,000,000 doubles per iteration, counted once although three Captains
        // receive them.
        doubles += int64_t{kKeys} * kObs * 4;
        state.ResumeTiming();
    }
    state.counters["doubles/s"] = benchmark::Counter(static_cast<double>(doubles), benchmark::Counter::kIsRate);
    fs::remove_all(dir);
    k.h->qovExtensionRelease(k.h, &ioe->base);
}
// Wall time is measured because the work runs on the grid's threads. A batch of 10,000 doubles
// equals the rows of 125 keys.
BENCHMARK(DataStep)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
