/*
** Benchmark of the lockstep store: a cube of 64 MiB, 32 MiB on each of two
** Captains (a grid of threads), stored as one table through the store's
** stand-in, beside a plain write of the same bytes into two files by two
** threads.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchpair.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/merge/cqgrid_test.h"
#include "qov/hdfs.h"
#include "qovext.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kCaptains = 2;
constexpr int64_t kPerCaptain = 32ll << 20;

struct Node {
    NodeState ns{};
    CaptainNode c{};
    GeneralNode g{};
    CubeRecord cube{};
    QovIoeFile* files[OSTREL_WORK_KINDS] = {};
    int32_t activeMap[kCaptains] = {1, 1};
    HdfsCubeEntry e{};
};

struct Bench {
    qovt::Kernel k;
    cqtest::Grid grid;
    std::string root = "/tmp/qovrhadoop_bench_store_" + std::to_string(getpid());
    std::string work = "/tmp/qovrhadoop_bench_work_" + std::to_string(getpid());
    QovIoeExt* ioe = nullptr;
    std::vector<std::unique_ptr<Node>> nodes;
    std::string bytes = std::string(static_cast<size_t>(kPerCaptain), 'c');

    Bench() {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, kCaptains);
        fs::create_directories(work);
        qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
        qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
        ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
        for (int32_t r = 0; r <= kCaptains; ++r) {
            auto n = std::make_unique<Node>();
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            n->ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            n->ns.ownRank = r;
            n->ns.generalRank = kCaptains;
            n->ns.captains = kCaptains;
            n->ns.baseCaptain = kCaptains - 1;
            n->ns.hdfsCopies = 1;
            n->ns.ioe = ioe;
            n->ns.cubes = &n->cube;
            n->ns.fileRecord = n->files;
            n->c.node = &n->ns;
            n->c.isActive = 1;
            n->c.activeMap = n->activeMap;
            n->g.node = &n->ns;
            nodes.push_back(std::move(n));
        }
    }
    ~Bench() {
        for (auto& n : nodes) {
            ReleaseHdfsCube(&n->e.info);
            n->ns.base.pool->destroy(n->ns.base.pool);
        }
        k.h->qovExtensionRelease(k.h, &ioe->base);
        gridstuff = nullptr;
        Exported_QOVHandle = nullptr;
        fs::remove_all(root);
        fs::remove_all(work);
    }
    void workFiles() {
        const std::string prefix = work + "/cube";
        for (int32_t r = 0; r < kCaptains; ++r) {
            QovIoeFile* f = openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), nullptr, 1, false, r);
            f->write(f, bytes.data(), kPerCaptain);
            nodes[static_cast<size_t>(r)]->files[1] = f;
        }
    }
    bool store() {
        const std::vector<QovStatus> st = cqtest::run(
            grid,
            [this](int32_t r) {
                Node& n = *nodes[static_cast<size_t>(r)];
                return CaptainStoreCubeToHdfs(&n.c, &n.e, StoredPartExtension{}, nullptr);
            },
            [this] {
                Node& n = *nodes[kCaptains];
                return GeneralStoreCubeToHdfs(&n.g, &n.e, "/bench/cube", 11);
            });
        for (QovStatus s : st)
            if (s != QOV_OK) return false;
        return true;
    }
    void clear() {
        for (auto& n : nodes) ReleaseHdfsCube(&n->e.info);
        fs::remove_all(root);
    }
};

void BM_StoreCube64MiB(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        state.PauseTiming();
        b.workFiles();
        state.ResumeTiming();
        if (!b.store()) {
            state.SkipWithError("the store failed");
            break;
        }
        state.PauseTiming();
        b.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCaptains * kPerCaptain);
    state.SetBytesProcessed(state.iterations() * kCaptains * kPerCaptain);
}
BENCHMARK(BM_StoreCube64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PlainWrite64MiB(benchmark::State& state) {
    const std::string dir = "/tmp/qovrhadoop_bench_plain_" + std::to_string(getpid());
    fs::create_directories(dir);
    const std::string bytes(static_cast<size_t>(kPerCaptain), 'c');
    for (auto _ : state) {
        std::vector<std::thread> th;
        for (int32_t r = 0; r < kCaptains; ++r)
            th.emplace_back([&, r] {
                FILE* f = fopen((dir + "/part" + std::to_string(r)).c_str(), "wb");
                for (int64_t at = 0; at < kPerCaptain; at += 1 << 20) fwrite(bytes.data() + at, 1, 1 << 20, f);
                fclose(f);
            });
        for (std::thread& t : th) t.join();
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kCaptains * kPerCaptain);
    state.SetBytesProcessed(state.iterations() * kCaptains * kPerCaptain);
}
BENCHMARK(BM_PlainWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv, {{"BM_StoreCube64MiB/iterations:5/real_time", "BM_PlainWrite64MiB/iterations:5/real_time"}});
}
