/*
** Benchmark of a Captain's step-40 loading: a positions file of a million
** rows of 32 bytes (each starting with its own 8-character id) mapped
** read-only and its POSITIONS block loaded into a rows container, then
** every row read once through a row iterator; the same mapping and loading
** followed by the cube's instrument-id lookup; beside a plain read of the
** same file into a buffer of its own and one pass over its rows, in the
** same run.
*/
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelcptymit.h"
#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "testkit.h"

namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kRowBytes = 32;

/* The positions file of the benchmark, written once by the cube writer and removed at exit. */
struct PositionsFile {
    qovt::Kernel k;
    std::string path;
    PositionsFile() {
        Exported_QOVHandle = k.h;
        path = "/tmp/i43-bench-pos-" + std::to_string(getpid());
        QOVJournalParams jp{};
        QOVJournal* j = nullptr;
        k.h->qovJnlCreate(k.h, &jp, L"bench", &j);
        CubeFileContext* w = nullptr;
        qovrcbfInitCubeFiles(k.h, j, 0, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &w);
        cbftest::MemFile f;
        qovrcbfInitSliceWrite(w, CBF_SLICE_POSITIONS, f.file());
        std::vector<uint8_t> rows(static_cast<size_t>(kRows) * kRowBytes);
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>('a' + i % 26);
        for (int32_t r = 0; r < kRows; ++r) {
            char id[9];
            snprintf(id, sizeof id, "%08d", r);
            memcpy(&rows[static_cast<size_t>(r) * kRowBytes], id, 8);
        }
        qovrcbfWriteRow(w, DBLK_POSITIONS, rows.data(), static_cast<int64_t>(rows.size()));
        const int32_t counts[1] = {kRows};
        qovrcbfSetPosDetails(w, kRowBytes, kRowBytes, kRows, 0, nullptr, counts);
        qovrcbfSetScenCfDetails(w, 0, nullptr);
        qovrcbfWriteCubeFile(w, CBF_SLICE_POSITIONS);
        qovrdbReleaseCubeFiles(&w);
        j->destroy(j);
        FILE* out = fopen(path.c_str(), "wb");
        if (out != nullptr) {
            fwrite(f.bytes.data(), 1, f.bytes.size(), out);
            fclose(out);
        }
    }
    ~PositionsFile() {
        unlink(path.c_str());
        Exported_QOVHandle = nullptr;
    }
};

PositionsFile& positions() {
    static PositionsFile f;
    return f;
}

void BM_MapAndLoadPositions(benchmark::State& state) {
    PositionsFile& f = positions();
    NodeState ns{};
    QOVPoolParams pp{};
    ns.base.pool = f.k.h->qovPoolCreate(f.k.h, &pp, L"CaptainPool", nullptr);
    for (auto _ : state) {
        MappedFile m{};
        if (ostrelMapFile(&ns, f.path.c_str(), MADV_SEQUENTIAL, "bench", &m) != QOV_OK) state.SkipWithError("map");
        CubeFileContext* c = nullptr;
        qovrcbfInitCubeFiles(f.k.h, nullptr, 0, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &c);
        const CbfImage image{m.bytes, m.length};
        RowsContainer* rc = nullptr;
        if (qovrcbfInitSlice(c, CBF_SLICE_POSITIONS, 1, &image) != QOV_OK || qovrcbfLoadPositionsDBlk(c) != QOV_OK ||
            qovrrcInitRowsContainer(f.k.h, nullptr, 1, 0, 0, &rc) != QOV_OK || qovrrcLoadFromCubeFile(rc, c) != QOV_OK ||
            qovrrcGetNumRows(rc) != kRows)
            state.SkipWithError("load");
        RowIter* it = nullptr;
        int32_t end = 0;
        uint64_t sum = 0;
        if (qovrrcInitRowIter(rc, ns.base.pool, -2, &end, &it) != QOV_OK) state.SkipWithError("iterator");
        while (end == 0 && it != nullptr) {
            sum += static_cast<const uint8_t*>(qovrriGetData(it))[0];
            qovrriIncrementRowIter(it, &end);
        }
        benchmark::DoNotOptimize(sum);
        qovrrcReleaseRowIter(&it);
        qovrrcReleaseRowsContainer(&rc);
        qovrdbReleaseCubeFiles(&c);
        ostrelUnmapFile(&m);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    ns.base.pool->destroy(ns.base.pool);
}
BENCHMARK(BM_MapAndLoadPositions)->Unit(benchmark::kMillisecond);

/*
** The same mapping and loading, then the instrument-id lookup of the cube
** (CreateInstidLookup) over the loaded rows, each row's id its first 8
** bytes, on a compute object of one pricing thread.
*/
void BM_MapLoadAndInstidLookup(benchmark::State& state) {
    PositionsFile& f = positions();
    NodeState ns{};
    QOVPoolParams pp{};
    ns.base.pool = f.k.h->qovPoolCreate(f.k.h, &pp, L"CaptainPool", nullptr);
    for (auto _ : state) {
        MappedFile m{};
        if (ostrelMapFile(&ns, f.path.c_str(), MADV_SEQUENTIAL, "bench", &m) != QOV_OK) state.SkipWithError("map");
        CubeFileContext* c = nullptr;
        qovrcbfInitCubeFiles(f.k.h, nullptr, 0, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 0, 0, &c);
        const CbfImage image{m.bytes, m.length};
        RowsContainer* rc = nullptr;
        if (qovrcbfInitSlice(c, CBF_SLICE_POSITIONS, 1, &image) != QOV_OK || qovrcbfLoadPositionsDBlk(c) != QOV_OK ||
            qovrrcInitRowsContainer(f.k.h, nullptr, 1, 0, 0, &rc) != QOV_OK || qovrrcLoadFromCubeFile(rc, c) != QOV_OK ||
            qovrrcGetNumRows(rc) != kRows)
            state.SkipWithError("load");
        QovrskPrivate q{};
        ThreadCtx thread{};
        ThreadCtx* threads[1] = {&thread};
        CubeCtx cube{};
        q.pool = ns.base.pool;
        q.threads = threads;
        q.threadCount = 1;
        q.cubes = &cube;
        q.shape.cubeCount = 1;
        q.rowsStoredWhole = 1;
        q.idOffset = 0;
        q.idLength = 8;
        thread.owner = &q;
        thread.pool = ns.base.pool;
        cube.positions = kRows;
        cube.positionRows = rc;
        if (CreateInstidLookup(&q, 0) != QOV_OK || cube.instidCount != kRows) state.SkipWithError("lookup");
        benchmark::DoNotOptimize(FindInstid(&q, 0, "00500000", 8));
        ReleaseInstidLookup(&q, 0);
        qovrrcReleaseRowIter(&thread.posRowIter);
        qovrrcReleaseRowsContainer(&rc);
        qovrdbReleaseCubeFiles(&c);
        ostrelUnmapFile(&m);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    ns.base.pool->destroy(ns.base.pool);
}
BENCHMARK(BM_MapLoadAndInstidLookup)->Unit(benchmark::kMillisecond);

/* The baseline: the same file read whole into a buffer. */
void BM_ReadWholeFile(benchmark::State& state) {
    PositionsFile& f = positions();
    for (auto _ : state) {
        const int fd = open(f.path.c_str(), O_RDONLY);
        const off_t size = lseek(fd, 0, SEEK_END);
        lseek(fd, 0, SEEK_SET);
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        size_t at = 0;
        while (at < buf.size()) {
            const ssize_t n = read(fd, buf.data() + at, buf.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fd);
        uint64_t sum = 0;
        for (size_t r = buf.size() - static_cast<size_t>(kRows) * kRowBytes; r < buf.size(); r += kRowBytes) sum += buf[r];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
