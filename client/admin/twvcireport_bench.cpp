/*
** Benchmark of the cube information report: the report with every node's
** sizes (report mode 4) of a price cube of 1,000 worker nodes, read from
** its descriptor and written to a table, beside reading the same
** descriptor's objects alone.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchpair.h"
#include "client/admin/twvadmin.h"
#include "client/admin/twvcireport.h"
#include "client/cube/twvcube.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "methods/sefraneslots.h"
#include "qov/sup.h"
#include "qovext.h"
#include "skmem.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// Counts the workers only. The root node adds one record, so the descriptor holds 1,001 and both
// benchmarks count 1,001 items per iteration.
constexpr int32_t kNodes = 1000;

int32_t loadMinimal(void**, const void*, int32_t, const char*, int32_t, const char*) { return 0; }

// Holds what both benchmarks share. The constructor writes the descriptor, so the timed loops only
// read it. Members are built in declaration order: dir has to stand before path.
struct Bench {
    qovt::Kernel k;
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    QovsHostPool* hostPool = nullptr;
    // The process id keeps two concurrent runs from writing, or removing, each other's descriptor.
    fs::path dir = fs::temp_directory_path() / ("cireportbench_" + std::to_string(getpid()));
    std::string path = (dir / "nodes.rskcdesc").string();
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    QovpTableRef info{};
    bool written = false;

    Bench() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"CubeInfoBench", nullptr);
        hostPool = xmpoolc(1 << 20, 1 << 20, 6);
        fs::create_directories(dir);
        words[SEFRANE_LOAD_MINIMAL] = reinterpret_cast<void*>(&loadMinimal);
        std::snprintf(info.libref, sizeof info.libref, "WORK");
        std::snprintf(info.member, sizeof info.member, "CIBENCH");
        // Comes last because writeDescriptor() calls reset(), which hands the pools and words to
        // the state.
        written = writeDescriptor();
    }
    ~Bench() {
        xmpoold(hostPool);
        pool->destroy(pool);
        qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
        fs::remove_all(dir);
    }
    // Rebuilds the state in place, so the owner's pointer stays valid and nothing carries over
    // between iterations. The state borrows path, the pools and words, which must outlive it.
    void reset(RGRDStr& s, int32_t task) {
        s.~RGRDStr();
        new (&s) RGRDStr{};
        s.procPool = pool;
        s.procMemPool = hostPool;
        s.procJournal = k.h->defaultJournal;
        s.taskKind = task;
        s.options.runType = task;
        s.options.filesPrefixLength = 1;
        s.stmtTexts.cubeName = const_cast<char*>(path.c_str());
        s.cubeHeader.cubeDateTime = s.cubeHeader.alertDateTime = s.cubeHeader.expireDateTime = std::nan("");
        s.baseDates.base = std::nan("");
        s.cubeHeader.version = 113;
        s.riskEnv = words;
    }
    /* A price cube of kNodes workers, each with its nine files. */
    bool writeDescriptor() {
        // Lends the state its node records, then writes the environment object, the numbered
        // objects and the machine names. The first failure skips the remaining writes, but the
        // descriptor is closed either way.
        auto s = std::make_unique<RGRDStr>();
        reset(*s, TWV_TASK_PRICE);
        std::vector<TwvCubeMachine> nodes(kNodes + 1);
        for (int32_t i = 0; i <= kNodes; ++i) {
            TwvCubeMachine& m = nodes[static_cast<size_t>(i)];
            m.sequence = i;
            std::snprintf(m.machine, sizeof m.machine, "node%04d.grid.example", i);
            for (int32_t f = 0; f < TWV_NODE_FILES; ++f) {
                std::snprintf(m.files[f], sizeof m.files[f], "/grid/cubes/x_C%d_%d_f%d", i, 77, f);
                // Node 7's file 2 gets 1000 + 2 + 7 = 1009 bytes, so neighbouring nodes never tie
                // on a file.
                m.sizes[f] = 1000 + f + i;
            }
        }
        s->nodesInUse = kNodes;
        s->gridClient.cubeMachines = nodes.data();
        s->gridClient.cubeMachineCount = kNodes + 1;
        const std::string metaFile = (dir / "meta.bin").string();
        std::FILE* f = std::fopen(metaFile.c_str(), "wb");
        std::fputs("METADATA", f);
        std::fclose(f);
        const std::wstring w(metaFile.begin(), metaFile.end());
        bool ok = TwvOpenCubeDesc(s.get()) == 0 &&
                  TwvWriteEnvObject(s.get(), w.c_str(), static_cast<int32_t>(w.size()), 0) == 0;
        for (const int32_t kind : {17, 5, 6, 15, 10, 0, 1, 20, 30, 22, 3})
            ok = ok && TwvReadWriteObject(s.get(), kind, 8) == 0;
        ok = ok && TwvReadWriteMachineNames(s.get(), 8, 0) == 0;
        TwvCloseCubeDesc(s.get(), 1, 1);
        return ok;
    }
    /* Open and read the cube as a CUBEINFO run does; false when it could not be read. */
    bool read(RGRDStr& s) {
        reset(s, TWV_TASK_CUBEINFO);
        void* list = nullptr;
        // The count check turns a partial read into a failure instead of a fast timing.
        return TwvOpenCubeDesc(&s) == 0 && TwvReadVersion(&s) == 0 && TwvReadPriceCube(&s, nullptr, &list) == 0 &&
               s.cubeDesc.machineCount == kNodes + 1;
    }
    void close(RGRDStr& s) {
        FreeRiskEnvBufs(&s);
        TwvCloseCubeDesc(&s, 0, 1);
    }
};

Bench& bench() {
    // Built on first use, so the descriptor is written only once a benchmark function runs.
    static Bench b;
    return b;
}

void BM_ReadCubeObjects(benchmark::State& st) {
    Bench& b = bench();
    if (!b.written) st.SkipWithError("the descriptor was not written");
    auto s = std::make_unique<RGRDStr>();
    for (auto _ : st) {
        // SkipWithError does not leave the loop body, so close() still runs after a failed read.
        if (!b.read(*s)) st.SkipWithError("the cube was not read");
        b.close(*s);
    }
    st.SetItemsProcessed(st.iterations() * (kNodes + 1));
}
BENCHMARK(BM_ReadCubeObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

// Repeats the baseline's read and close with the report between them, so the difference in time is
// the report's share.
void BM_CubeInfoReportPerNode(benchmark::State& st) {
    Bench& b = bench();
    if (!b.written) st.SkipWithError("the descriptor was not written");
    auto s = std::make_unique<RGRDStr>();
    for (auto _ : st) {
        if (!b.read(*s)) st.SkipWithError("the cube was not read");
        // Set in each iteration because read() resets the state and its output requests.
        s->outputRequests.cubePrint.ref = &b.info;
        s->outputRequests.cubePrintDetail = TWV_CI_PER_NODE;
        TwvPrintCubeInfo(s.get(), 1);
        b.close(*s);
    }
    st.SetItemsProcessed(st.iterations() * (kNodes + 1));
}
BENCHMARK(BM_CubeInfoReportPerNode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // UseRealTime() appends "/real_time" to the registered names. Renaming a benchmark or dropping
    // that option means changing this pair too.
    return qovt::benchPairsMain(argc, argv, {{"BM_CubeInfoReportPerNode/real_time", "BM_ReadCubeObjects/real_time"}});
}
