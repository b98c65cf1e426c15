/*
** Benchmarks of the cube file writer: the PRICES slice of 2,000 positions
** x 5,000 states on four pricing threads from each kind of price source,
** and 100,000 position rows of 256 bytes appended one by one, each beside
** a plain loop that writes the same bytes to a file of its own.
*/
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "grid/cube/qovrcubefile.h"
#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "testkit.h"

namespace {

constexpr int32_t kThreads = 4;
constexpr int32_t kPositions = 2000;
constexpr int32_t kStates = 5000;
// 5,000 / 4 gives 1,250 with no remainder; a thread count that does not divide kStates would drop
// the leftover states from every buffer and byte count. The 64-bit type also widens the products
// it takes part in.
constexpr int64_t kRowLength = kStates / kThreads;   /* doubles of one thread's price row */

// Widens byte by byte without decoding, so it suits only ASCII text such as the paths built below.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

/* The host's file service on a kernel of the benchmark's own. */
struct Files {
    qovt::Kernel k;
    QovIoeExt* io = nullptr;
    // The global handle is set before the extension is loaded and cleared by the destructor, so
    // only one Files may be alive at a time.
    Files() {
        Exported_QOVHandle = k.h;
        io = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    }
    // The extension is released while k still exists, since members are destroyed after this body.
    // A Prices declared after its Files is destroyed first and so closes its files while io is
    // still loaded.
    ~Files() {
        if (io != nullptr) k.h->qovExtensionRelease(k.h, &io->base);
        Exported_QOVHandle = nullptr;
    }
    QovIoeFile* create(const std::string& path, int32_t access) {
        const std::wstring w = widen(path);
        // The defaults are filled in first, because setting access before that call would risk
        // having it overwritten.
        QovIoeOpenParams p{};
        io->defaultParams(io, &p);
        p.access = access;
        QovIoeFile* f = nullptr;
        io->open(io, w.c_str(), static_cast<int64_t>(w.size()), nullptr, &p, nullptr, &f);
        return f;
    }
};

// The process id keeps simultaneous runs apart, and equal arguments give the same name again,
// which is how the cleanup finds its files. In process 4242, path("util", 3) is
// /tmp/qovrcubefile_bench_4242_util_3.
std::string path(const char* stem, int32_t i = 0) {
    return "/tmp/qovrcubefile_bench_" + std::to_string(getpid()) + "_" + stem + "_" + std::to_string(i);
}

/* Every thread's rows in memory, in blocks of 1,000 rows, and in a utility file. */
struct Prices {
    std::vector<std::vector<double>> rows;
    std::vector<std::vector<PriceBlock>> blocks;
    std::vector<QovIoeFile*> utility;
    CbfRowOffsetSize table[kThreads]{};
    explicit Prices(Files& f) {
        for (int32_t i = 0; i < kThreads; ++i) {
            std::vector<double> r(static_cast<size_t>(kPositions * kRowLength));
            // Each value is unique over all threads: e stays below 2,500,000, far under the 1e9
            // step, and a double holds these integers exactly.
            for (size_t e = 0; e < r.size(); ++e) r[e] = i * 1e9 + static_cast<double>(e);
            rows.push_back(std::move(r));
            // The first field is the thread's starting state: 0, 1250, 2500 and 3750.
            table[i] = {static_cast<uint64_t>(i * kRowLength), static_cast<int32_t>(kRowLength), kPositions, 0, 0};
        }
        for (int32_t i = 0; i < kThreads; ++i) {
            // 2,000 positions make two blocks. kPositions must stay a multiple of 1,000, or the
            // division loses the last rows.
            std::vector<PriceBlock> b(kPositions / 1000);
            for (size_t j = 0; j < b.size(); ++j) {
                b[j].rows = rows[static_cast<size_t>(i)].data() + j * 1000 * kRowLength;
                b[j].capacity = b[j].used = 1000;
                // The links point into b's heap storage, which the later std::move hands over
                // intact; copying the vector instead would leave them pointing at the destroyed
                // original.
                b[j].next = j + 1 < b.size() ? &b[j + 1] : nullptr;
            }
            blocks.push_back(std::move(b));
            QovIoeFile* u = f.create(path("util", i), QOVIOE_ACC_READWRITE);
            u->write(u, rows[static_cast<size_t>(i)].data(), static_cast<int64_t>(rows[static_cast<size_t>(i)].size() * 8));
            utility.push_back(u);
        }
    }
    ~Prices() {
        for (int32_t i = 0; i < kThreads; ++i) {
            utility[static_cast<size_t>(i)]->close(utility[static_cast<size_t>(i)]);
            unlink(path("util", i).c_str());
        }
    }
};

/* The PRICES slice from utility files (0), the price buffers (1) or the block lists (2). */
void BM_PricesSlice(benchmark::State& state) {
    Files f;
    Prices p(f);
    const int32_t kind = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> map(kPositions, 1);
    std::vector<double> buffers(static_cast<size_t>(kThreads * kRowLength));
    for (auto _ : state) {
        // The sources are rebuilt in every pass, so nothing the writer changes in them carries
        // over to the next.
        CbfPriceSource src[kThreads]{};
        for (int32_t i = 0; i < kThreads; ++i) {
            src[i].kind = kind;
            src[i].file = p.utility[static_cast<size_t>(i)];
            // Kind 0 gets a buffer of one 1,250-double row per thread, while the other kinds point
            // at the thread's whole 2,000-row array.
            src[i].rows = kind == 0 ? buffers.data() + i * kRowLength : p.rows[static_cast<size_t>(i)].data();
            src[i].blocks = p.blocks[static_cast<size_t>(i)].data();
            src[i].held = -1;
        }
        CubeFileContext* c = nullptr;
        qovrcbfInitCubeFiles(f.k.h, nullptr, 0, kThreads, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &c);
        QovIoeFile* out = f.create(path("prices"), QOVIOE_ACC_WRITE);
        qovrcbfInitSliceWrite(c, CBF_SLICE_PRICES, out);
        qovrcbfSetNonBasecellPriceWriteDetails(c, kPositions, p.table, map.data(), map.data(), src);
        qovrcbfWriteHeader(c, DBLK_PRICES);
        // An error does not leave the pass at once, so the file is still closed and the context
        // released below.
        if (qovrcbfWriteCubeFile(c, CBF_SLICE_PRICES) != QOV_OK) state.SkipWithError("the slice was not written");
        // Read before the context is released; each pass overwrites the counter, so the last one
        // is reported.
        state.counters["bytes"] = static_cast<double>(qovrcbfGetSliceSize(c, CBF_SLICE_PRICES));
        out->close(out);
        qovrdbReleaseCubeFiles(&c);
    }
    // Counts price values only, 4 x 2,000 x 1,250 x 8 = 80,000,000 bytes a pass, the same figure
    // as the baseline, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * kThreads * kPositions * kRowLength * 8);
    unlink(path("prices").c_str());
}
// Wall time is used because CPU time would leave out waits for the disk.
BENCHMARK(BM_PricesSlice)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same value bytes written by a plain loop, one write per thread's rows. */
void BM_PricesPlainWrite(benchmark::State& state) {
    Files f;
    // Building the prices, utility files included, happens before the loop and is not timed.
    Prices p(f);
    for (auto _ : state) {
        // O_TRUNC makes each pass start from an empty file, as the name is reused until the unlink
        // after the loop.
        const int fd = open(path("plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int32_t i = 0; i < kThreads; ++i) {
            const auto& r = p.rows[static_cast<size_t>(i)];
            benchmark::DoNotOptimize(write(fd, r.data(), r.size() * 8));
        }
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kThreads * kPositions * kRowLength * 8);
    unlink(path("plain").c_str());
}
BENCHMARK(BM_PricesPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int32_t kRows = 100000;
constexpr int32_t kRowBytes = 256;

/* 100,000 position rows appended to the POSITIONS block, then the slice written. */
void BM_PositionRows(benchmark::State& state) {
    Files f;
    std::vector<uint8_t> row(kRowBytes, 7);
    for (auto _ : state) {
        CubeFileContext* c = nullptr;
        qovrcbfInitCubeFiles(f.k.h, nullptr, 0, kThreads, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &c);
        QovIoeFile* out = f.create(path("pos"), QOVIOE_ACC_WRITE);
        qovrcbfInitSliceWrite(c, CBF_SLICE_POSITIONS, out);
        for (int32_t r = 0; r < kRows; ++r) qovrcbfWriteRow(c, DBLK_POSITIONS, row.data(), kRowBytes);
        // The row count passed here has to match the number of rows appended by the loop above.
        qovrcbfSetPosDetails(c, kRowBytes, kRowBytes, kRows, 0, nullptr, nullptr);
        if (qovrcbfWriteCubeFile(c, CBF_SLICE_POSITIONS) != QOV_OK) state.SkipWithError("the slice was not written");
        out->close(out);
        qovrdbReleaseCubeFiles(&c);
    }
    // Counting rows rather than bytes makes the report show rows per second, as in the baseline.
    state.SetItemsProcessed(state.iterations() * kRows);
    unlink(path("pos").c_str());
}
BENCHMARK(BM_PositionRows)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same rows, one plain write each. */
void BM_PositionRowsPlainWrite(benchmark::State& state) {
    std::vector<uint8_t> row(kRowBytes, 7);
    for (auto _ : state) {
        const int fd = open(path("posplain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // One system call per row, with no buffering in between, so a pass makes 100,000 calls for
        // 25,600,000 bytes.
        for (int32_t r = 0; r < kRows; ++r) benchmark::DoNotOptimize(write(fd, row.data(), kRowBytes));
        close(fd);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    unlink(path("posplain").c_str());
}
BENCHMARK(BM_PositionRowsPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
