/*
** Benchmarks of the cube descriptor store: an environment store of 256 MiB
** copied into a descriptor and read back whole, beside a plain file copy
** and a plain file read of the same file, and the price-cube read of a
** descriptor of 1,000 nodes.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchpair.h"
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

// The store file is written in blocks of 1 MiB, so this must stay a whole multiple of 1 MiB.
// Otherwise the file ends up longer than kStoreBytes and the size check in BM_ReadEnvObject fails.
constexpr int64_t kStoreBytes = int64_t{256} << 20;
constexpr int32_t kNodes = 1000;
// The same size as the buffer TwvWriteEnvObject copies through, so the plain copy moves its data
// in equal steps.
constexpr size_t kCopyChunk = 8096;

// Accepts whatever metadata it is handed and reports success, so a price cube can be read with no
// real risk environment behind it.
int32_t loadMinimal(void**, const void*, int32_t, const char*, int32_t, const char*) { return 0; }

/* A kernel, a quiet session, the pools and a directory of the benchmarks' own. */
struct Bench {
    qovt::Kernel k;
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    QovsHostPool* hostPool = nullptr;
    fs::path dir = fs::temp_directory_path() / ("cubebench_" + std::to_string(getpid()));
    std::string storeFile = (dir / "store.bin").string();
    // Serves as the risk environment of every state: each slot is null except the loader set in
    // the constructor, so a call through another slot would go through a null pointer.
    void* words[SEFRANE_INSTANCE_WORDS] = {};

    Bench() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"CubeBench", nullptr);
        hostPool = xmpoolc(1 << 20, 1 << 20, 6);
        fs::create_directories(dir);
        std::FILE* f = std::fopen(storeFile.c_str(), "wb");
        std::vector<char> block(1 << 20);
        // The pattern repeats every 256 bytes: i = 0 gives 7, i = 1 gives 38, and i = 9 gives 286,
        // which is cut to 30.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
        for (int64_t written = 0; written < kStoreBytes; written += static_cast<int64_t>(block.size()))
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
        words[SEFRANE_LOAD_MINIMAL] = reinterpret_cast<void*>(&loadMinimal);
    }
    // The pools go before the session, and the directory goes last with every descriptor and file
    // the benchmarks left in it.
    ~Bench() {
        xmpoold(hostPool);
        pool->destroy(pool);
        qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
        fs::remove_all(dir);
    }
    /* A fresh state of task kind on the descriptor path. */
    void reset(RGRDStr& s, const std::string& path, int32_t task) {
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
};

// Built on the first call and shared from then on. The benchmarks call it before their loops, so
// writing the 256 MiB file is not timed.
Bench& bench() {
    static Bench b;
    return b;
}

/* Write a descriptor at path holding the store file as its data store. */
bool writeStoreDescriptor(RGRDStr& s, const std::string& path) {
    Bench& b = bench();
    b.reset(s, path, TWV_TASK_PRICE);
    if (TwvOpenCubeDesc(&s) != 0) return false;
    // Widens byte by byte, which is right only for an ASCII path.
    const std::wstring w(b.storeFile.begin(), b.storeFile.end());
    const bool ok = TwvWriteEnvObject(&s, w.c_str(), static_cast<int32_t>(w.size()), 1) == 0;
    TwvCloseCubeDesc(&s, 1, 1);
    return ok;
}

void BM_WriteEnvObject(benchmark::State& st) {
    Bench& b = bench();
    auto s = std::make_unique<RGRDStr>();
    const std::string path = (b.dir / "w.rskcdesc").string();
    for (auto _ : st) {
        // A descriptor is never created over an existing one, so without this every pass after the
        // first would fail. The removal is part of the measured time.
        fs::remove(path);
        if (!writeStoreDescriptor(*s, path)) st.SkipWithError("the descriptor was not written");
    }
    // Items are bytes here, so the reported item rate is bytes per second.
    st.SetItemsProcessed(st.iterations() * kStoreBytes);
}
BENCHMARK(BM_WriteEnvObject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFileCopy(benchmark::State& st) {
    Bench& b = bench();
    const std::string path = (b.dir / "copy.bin").string();
    std::vector<char> buf(kCopyChunk);
    for (auto _ : st) {
        std::FILE* in = std::fopen(b.storeFile.c_str(), "rb");
        std::FILE* out = std::fopen(path.c_str(), "wb");
        // The last read is short and only n bytes are written: 268435456 bytes make 33156 full
        // chunks and one of 4480.
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;) std::fwrite(buf.data(), 1, n, out);
        std::fclose(in);
        std::fclose(out);
    }
    st.SetItemsProcessed(st.iterations() * kStoreBytes);
}
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadEnvObject(benchmark::State& st) {
    Bench& b = bench();
    auto s = std::make_unique<RGRDStr>();
    const std::string path = (b.dir / "r.rskcdesc").string();
    fs::remove(path);
    if (!writeStoreDescriptor(*s, path)) st.SkipWithError("the descriptor was not written");
    for (auto _ : st) {
        // QUERY makes the open below use the descriptor written before the loop. The reset also
        // clears the pointers left from the previous pass.
        b.reset(*s, path, TWV_TASK_QUERY);
        void* data = nullptr;
        int64_t size = 0;
        if (TwvOpenCubeDesc(s.get()) != 0 || ReadEnvObject(s.get(), nullptr, nullptr, &data, &size) != 0 ||
            size != kStoreBytes)
            st.SkipWithError("the store was not read");
        benchmark::DoNotOptimize(data);
        // Has to run before the next reset, which would wipe the record of the loaded buffers
        // while the shared pool lives on.
        FreeRiskEnvBufs(s.get());
        TwvCloseCubeDesc(s.get(), 0, 1);
    }
    st.SetItemsProcessed(st.iterations() * kStoreBytes);
}
BENCHMARK(BM_ReadEnvObject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFileRead(benchmark::State& st) {
    Bench& b = bench();
    for (auto _ : st) {
        std::FILE* in = std::fopen(b.storeFile.c_str(), "rb");
        // new char[] leaves the bytes unset, so no extra pass over 256 MiB is added to the read
        // being timed.
        std::unique_ptr<char[]> buf(new char[kStoreBytes]);
        const size_t got = std::fread(buf.get(), 1, kStoreBytes, in);
        std::fclose(in);
        benchmark::DoNotOptimize(got);
    }
    st.SetItemsProcessed(st.iterations() * kStoreBytes);
}
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A price cube of 1,000 worker nodes: the node items, NNODES, the environment and the objects of a run. */
void BM_ReadPriceCube(benchmark::State& st) {
    Bench& b = bench();
    auto s = std::make_unique<RGRDStr>();
    const std::string path = (b.dir / "nodes.rskcdesc").string();
    fs::remove(path);
    b.reset(*s, path, TWV_TASK_PRICE);
    // Node 0 has a record too, so 1,000 nodes need 1,001 records, numbered 0 to 1000.
    std::vector<TwvCubeMachine> nodes(kNodes + 1);
    for (int32_t i = 0; i <= kNodes; ++i) {
        TwvCubeMachine& m = nodes[static_cast<size_t>(i)];
        m.sequence = i;
        // Record 7 becomes node0007.grid.example, and its first file is /grid/cubes/x_7_0 with
        // size 1000.
        std::snprintf(m.machine, sizeof m.machine, "node%04d.grid.example", i);
        for (int32_t f = 0; f < TWV_NODE_FILES; ++f) {
            std::snprintf(m.files[f], sizeof m.files[f], "/grid/cubes/x_%d_%d", i, f);
            m.sizes[f] = 1000 + f;
        }
    }
    s->nodesInUse = kNodes;
    // The state only borrows the vector's records, which must stay alive until the node items are
    // written below.
    s->gridClient.cubeMachines = nodes.data();
    s->gridClient.cubeMachineCount = kNodes + 1;
    const std::string metaFile = (b.dir / "meta.bin").string();
    std::FILE* f = std::fopen(metaFile.c_str(), "wb");
    std::fputs("METADATA", f);
    std::fclose(f);
    const std::wstring w(metaFile.begin(), metaFile.end());
    bool ok = TwvOpenCubeDesc(s.get()) == 0 && TwvWriteEnvObject(s.get(), w.c_str(), static_cast<int32_t>(w.size()), 0) == 0;
    // After a failure ok stays false and the remaining writes are skipped, but the descriptor is
    // still closed before the error is reported.
    for (const int32_t kind : {17, 5, 6, 15, 10, 0, 1, 20, 30, 22, 3}) ok = ok && TwvReadWriteObject(s.get(), kind, 8) == 0;
    ok = ok && TwvReadWriteMachineNames(s.get(), 8, 0) == 0;
    TwvCloseCubeDesc(s.get(), 1, 1);
    if (!ok) st.SkipWithError("the descriptor was not written");
    for (auto _ : st) {
        b.reset(*s, path, TWV_TASK_QUERY);
        void* list = nullptr;
        // The version is read after the open and before the bundle. The count check shows that all
        // 1,001 node items came back, not just that the calls returned 0.
        if (TwvOpenCubeDesc(s.get()) != 0 || TwvReadVersion(s.get()) != 0 ||
            TwvReadPriceCube(s.get(), nullptr, &list) != 0 || s->cubeDesc.machineCount != kNodes + 1)
            st.SkipWithError("the cube was not read");
        FreeRiskEnvBufs(s.get());
        TwvCloseCubeDesc(s.get(), 0, 1);
    }
    // Items are node records here, so this rate cannot be compared with the byte rates above.
    st.SetItemsProcessed(st.iterations() * (kNodes + 1));
}
BENCHMARK(BM_ReadPriceCube)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // UseRealTime adds /real_time to a benchmark's name, so the pairs must carry that suffix to
    // match. BM_ReadPriceCube has no plain file counterpart and is left unpaired.
    return qovt::benchPairsMain(argc, argv, {{"BM_WriteEnvObject/real_time", "BM_PlainFileCopy/real_time"},
                                             {"BM_ReadEnvObject/real_time", "BM_PlainFileRead/real_time"}});
}
