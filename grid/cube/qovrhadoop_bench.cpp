/*
** Benchmarks of cubes in the store's stand-in on a grid of threads: the
** lockstep store of a 64 MiB cube over two Captains beside a plain write
** of the same bytes by two threads; the open, selection and mapping of a
** cube of 8 parts over 4 Captains beside mapping the same block files
** directly; and a rebalance that rewrites two cubes of 3 parts over 3
** Captains beside copying the same bytes from file to file.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchpair.h"
#include "grid/cube/hdfsopen_test.h"
#include "grid/cube/qovrbalance.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/merge/cqgrid_test.h"
#include "qov/hdfs.h"
#include "qovext.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kCaptains = 2;
// 32 << 20 is 33,554,432 bytes, so two Captains make the 64 MiB in the benchmark names. The plain
// write uses the same two constants, which keeps both sides of the pair at equal size.
constexpr int64_t kPerCaptain = 32ll << 20;

// One grid member with the records a Captain or the General works on. ns, c and g point at sibling
// fields once the Bench constructor has run, so a Node must stay at one address; Bench holds each
// through a unique_ptr for that reason.
struct Node {
    NodeState ns{};
    CaptainNode c{};
    GeneralNode g{};
    CubeRecord cube{};
    QovIoeFile* files[OSTREL_WORK_KINDS] = {};
    // One flag per Captain. The two initializers go with kCaptains = 2; with a larger count the
    // remaining flags would start at 0.
    int32_t activeMap[kCaptains] = {1, 1};
    HdfsCubeEntry e{};
};

// Owns everything a store run needs. It publishes its kernel through process-wide pointers that
// the destructor clears, so only one Bench may be alive at a time.
struct Bench {
    qovt::Kernel k;
    cqtest::Grid grid;
    // The process id in both directory names keeps runs going on at the same time out of each
    // other's files.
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
        // The bound is inclusive: ranks 0 and 1 are the Captains and rank 2, equal to kCaptains,
        // is the General. store() relies on this when it takes nodes[kCaptains].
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
            // These pointers lead into the heap Node itself, so moving the unique_ptr into nodes
            // afterwards leaves them valid.
            n->ns.cubes = &n->cube;
            n->ns.fileRecord = n->files;
            n->c.node = &n->ns;
            n->c.isActive = 1;
            n->c.activeMap = n->activeMap;
            n->g.node = &n->ns;
            nodes.push_back(std::move(n));
        }
    }
    // Goes from the users to what they use: cube infos before the node pools, pools before the
    // extension, and the directories last. It also covers a failed store, after which the
    // benchmark leaves its loop without calling clear().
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
    // Gives each Captain a work file of kPerCaptain bytes and places it in slot 1 of that node's
    // files, which ns.fileRecord exposes to the store. It runs before each store, with the timer
    // paused.
    void workFiles() {
        const std::string prefix = work + "/cube";
        for (int32_t r = 0; r < kCaptains; ++r) {
            QovIoeFile* f = openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), nullptr, 1, false, r);
            f->write(f, bytes.data(), kPerCaptain);
            nodes[static_cast<size_t>(r)]->files[1] = f;
        }
    }
    // Runs both roles together on the grid: the first callable once per Captain rank, the second
    // for the General. One status other than QOV_OK from either role makes the whole store count
    // as failed.
    bool store() {
        const std::vector<QovStatus> st = cqtest::run(
            grid,
            [this](int32_t r) {
                Node& n = *nodes[static_cast<size_t>(r)];
                return CaptainStoreCubeToHdfs(&n.c, &n.e, StoredPartExtension{}, nullptr);
            },
            [this] {
                Node& n = *nodes[kCaptains];
                // 11 is the length of the path text, so the two have to change together.
                return GeneralStoreCubeToHdfs(&n.g, &n.e, "/bench/cube", 11);
            });
        for (QovStatus s : st)
            if (s != QOV_OK) return false;
        return true;
    }
    // Lets go of the cube infos before deleting the store's directory. Each iteration stores under
    // the same path, so the next one must find the root empty.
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
        // Only the store is timed; making the work files and removing the stored cube happen while
        // the timer is paused.
        if (!b.store()) {
            state.SkipWithError("the store failed");
            break;
        }
        state.PauseTiming();
        b.clear();
        state.ResumeTiming();
    }
    // Items are bytes here, so both rates read the same. Five iterations of 2 * 33,554,432 give
    // 335,544,320.
    state.SetItemsProcessed(state.iterations() * kCaptains * kPerCaptain);
    state.SetBytesProcessed(state.iterations() * kCaptains * kPerCaptain);
}
// Real time is used because the work runs on other threads, which the main thread's CPU time would
// not show. UseRealTime and Iterations also become part of the reported name, and main() looks for
// that full name.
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
                // Each call writes a full MiB, 32 calls per thread. kPerCaptain must stay a
                // multiple of 1 << 20, or the last call would read past the end of bytes.
                for (int64_t at = 0; at < kPerCaptain; at += 1 << 20) fwrite(bytes.data() + at, 1, 1 << 20, f);
                // Closing flushes the stdio buffer inside the timed part. Nothing asks for a sync
                // to disk, so the baseline includes writing to the page cache but no wait for the
                // device.
                fclose(f);
            });
        for (std::thread& t : th) t.join();
        state.PauseTiming();
        // Removing the files with the timer paused makes each iteration create its files instead
        // of overwriting old ones.
        fs::remove_all(dir);
        fs::create_directories(dir);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kCaptains * kPerCaptain);
    state.SetBytesProcessed(state.iterations() * kCaptains * kPerCaptain);
}
BENCHMARK(BM_PlainWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

constexpr int32_t kOpenCaptains = 4, kOpenParts = 8;
constexpr int64_t kPartBytes = 4ll << 20;

/* The open tests' grid, held outside a test. */
struct OpenBench : hdfstest::OpenGrid {
    // The test framework leaves TestBody pure virtual; without this empty body the fixture could
    // not be created as a plain object.
    void TestBody() override {}
    /* 4 Captains and a cube of 8 parts of 4 MiB, part p on Captain p mod 4. */
    void eightParts() {
        // No test runner drives this object, so SetUp is called by hand, and each benchmark has to
        // call TearDown itself.
        SetUp();
        captainsOn(kOpenCaptains);
        std::vector<std::pair<std::string, hdfstest::Bytes>> parts;
        // The modulo deals the parts out in turn: parts 1 and 5 both go to cap1. Each payload is
        // 4,194,304 - 4,096 = 4,190,208 bytes.
        for (int32_t p = 0; p < kOpenParts; ++p)
            parts.push_back({"cap" + std::to_string(p % kOpenCaptains),
                             hdfstest::partImage(p, {{1, hdfstest::Bytes(static_cast<size_t>(kPartBytes - 4096), 7)}})});
        table("/bench/open_0000000001", parts, 1);
    }
};

/* A cube of 8 parts of 4 MiB, two on each of 4 Captains, opened, selected and mapped on every node. */
void BM_OpenAndMap8PartsOver4Captains(benchmark::State& state) {
    OpenBench b;
    b.eightParts();
    for (auto _ : state) {
        bool ok = true;
        // Statuses are gathered in ok and not acted on at once; the selection runs in either case
        // and the check after it covers both steps.
        for (QovStatus st : b.open("/bench/open_0000000001")) ok = ok && st == QOV_OK;
        HdfsSelection sel;
        sel.cubes = {b.general()};
        sel.wideLoad = 1;
        sel.loadMode = 3;
        const std::vector<QovStatus> st = cqtest::run(
            b.grid,
            [&](int32_t r) {
                // Looked up anew in each iteration, because release() drops the infos at the end
                // of the previous one.
                HdfsCubeInfo* i = b.infos[static_cast<size_t>(r)];
                QovStatus s = CaptainSelectHdfsCubeFileParts(nullptr, i, nullptr);
                // k is the position in this Captain's part list and serves as the file slot, while
                // the part number comes from the list entry; the two differ as soon as a Captain
                // holds part 5. The loop ends at the first failure.
                for (size_t k = 0; s == QOV_OK && k < i->parts.size(); ++k) {
                    s = MapCubeFileFromHdfs(i, i->parts[k].partNumber, static_cast<int32_t>(k));
                    // A mapping call that reports success but leaves no file in the slot is turned
                    // into a failure, so that it cannot pass as a fast result.
                    if (s == QOV_OK && !HasHdfsCubeFile(i, static_cast<int32_t>(k))) s = QOV_S_BADARG;
                }
                return s;
            },
            [&] { return GeneralSelectHdfsCubeFileParts(nullptr, &sel, nullptr, nullptr); });
        for (QovStatus x : st) ok = ok && x == QOV_OK;
        if (!ok) {
            state.SkipWithError("the open failed");
            break;
        }
        state.PauseTiming();
        // Giving up the opened cube is left out of the time, and it makes the next iteration open
        // and map from the start.
        b.release();
        state.ResumeTiming();
    }
    b.TearDown();
    state.SetItemsProcessed(state.iterations() * kOpenParts * kPartBytes);
    state.SetBytesProcessed(state.iterations() * kOpenParts * kPartBytes);
}
BENCHMARK(BM_OpenAndMap8PartsOver4Captains)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

/* The same 8 block files opened and mapped directly, two by each of 4 threads, each header read. */
void BM_MapBlockFilesDirectly(benchmark::State& state) {
    OpenBench b;
    b.eightParts();
    std::vector<std::string> paths;
    // The paths are resolved once, before the loop, so the baseline times neither the block
    // listing nor the search for files.
    for (const QovHdfsBlock& k : b.blocks("/bench/open_0000000001")) paths.push_back(b.replicaPath(k));
    std::atomic<int64_t> seen{0};
    for (auto _ : state) {
        std::vector<std::thread> th;
        for (int32_t r = 0; r < kOpenCaptains; ++r)
            th.emplace_back([&, r] {
                // The stride deals the files out as the cube does: thread 1 takes paths 1 and 5.
                for (size_t k = static_cast<size_t>(r); k < paths.size(); k += kOpenCaptains) {
                    const int fd = open(paths[k].c_str(), O_RDONLY | O_CLOEXEC);
                    const off_t size = lseek(fd, 0, SEEK_END);
                    void* m = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
                    // A mapping outlives the descriptor it was made from, so closing here is fine
                    // and leaves only munmap to do.
                    close(fd);
                    if (m == MAP_FAILED) continue;
                    int32_t offset = 0;
                    // Bytes 12 to 15 hold the header's offset, the same field storedPartIn reads.
                    // Loading the byte at that offset makes the kernel bring in its page, so the
                    // mapping is really used.
                    memcpy(&offset, static_cast<const char*>(m) + 12, 4);
                    seen += static_cast<const uint8_t*>(m)[offset];
                    munmap(m, static_cast<size_t>(size));
                }
            });
        for (std::thread& t : th) t.join();
    }
    // Using the sum keeps the compiler from dropping the reads that fed it.
    benchmark::DoNotOptimize(seen.load());
    b.TearDown();
    state.SetItemsProcessed(state.iterations() * kOpenParts * kPartBytes);
    state.SetBytesProcessed(state.iterations() * kOpenParts * kPartBytes);
}
BENCHMARK(BM_MapBlockFilesDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

/* Two cubes of 3 parts of 8 MiB over 3 Captains; every part moves except those already in place. */
struct RebalanceBench : OpenBench {
    // caps and gen hold plain pointers to these states, so the states must live as long as the
    // nodes are used.
    std::vector<std::unique_ptr<NodeState>> states;
    std::vector<std::unique_ptr<CaptainNode>> caps;
    std::unique_ptr<GeneralNode> gen;
    std::vector<std::vector<HdfsCubeEntry>> entries;   /* per rank */
    // Points into entries, which therefore must not be resized once these lists are filled.
    std::vector<std::vector<HdfsCubeEntry*>> cubes;
    int64_t bytes = 0;
    // Rebuilds the store and all node records, since a rebalance changes both. It first undoes
    // what SetUp or the previous round left, so SetUp must have run before the first call.
    void prepare() {
        release();
        for (auto& es : entries)
            for (HdfsCubeEntry& e : es) ReleaseHdfsCube(&e.info);
        // The store is closed before its directory is wiped and opened again on the empty root.
        // The infos are released ahead of this, while the store they came from is still there.
        qovhHdfsLocalClose(s);
        fs::remove_all(root);
        qovhHdfsLocalOpen(root.c_str(), &s);
        captainsOn(3);
        /* cube 0: part r on cap r; cube 1: every part on cap0, so parts 1 and 2 are sent from cap0 in turn */
        const int64_t part = 8ll << 20;
        bytes = 0;
        for (int32_t c = 0; c < 2; ++c) {
            std::vector<std::pair<std::string, hdfstest::Bytes>> parts;
            for (int32_t p = 0; p < 3; ++p) {
                parts.push_back({c == 0 ? "cap" + std::to_string(p) : "cap0",
                                 hdfstest::partImage(p, {{1, hdfstest::Bytes(static_cast<size_t>(part - 4096), static_cast<uint8_t>(p))}})});
                // Counts the real image sizes, for one round only, because the sum restarts at 0
                // in each prepare().
                bytes += static_cast<int64_t>(parts.back().second.size());
            }
            table("/bench/reb" + std::to_string(c) + "_0000000001", parts, 1);
        }
        states.clear();
        caps.clear();
        // Sized in full, three Captains and the General with two cubes each, before any address is
        // taken below.
        entries.assign(4, std::vector<HdfsCubeEntry>(2));
        cubes.assign(4, {});
        for (int32_t r = 0; r <= 3; ++r) {
            auto ns = std::make_unique<NodeState>();
            ns->base.pool = pool;
            ns->ownRank = r;
            ns->generalRank = 3;
            ns->captains = 3;
            ns->hdfsCopies = 1;
            ns->options.runFlags = OSTREL_RUN_GENERIC;
            auto cap = std::make_unique<CaptainNode>();
            // Rank 3 gets a CaptainNode too, so that the index in caps equals the rank; only that
            // rank also gets a GeneralNode.
            cap->node = ns.get();
            if (r == 3) {
                gen = std::make_unique<GeneralNode>();
                gen->node = ns.get();
            }
            for (int32_t c = 0; c < 2; ++c) {
                HdfsCubeEntry& e = entries[static_cast<size_t>(r)][static_cast<size_t>(c)];
                // names[0] is the table created above; names[1] differs in its last digit and
                // names a path that does not exist yet.
                snprintf(e.names[0], HDFS_NAME_BYTES, "/bench/reb%d_0000000001", c);
                snprintf(e.names[1], HDFS_NAME_BYTES, "/bench/reb%d_0000000002", c);
                e.formatVersion = 113;
                cubes[static_cast<size_t>(r)].push_back(&e);
            }
            states.push_back(std::move(ns));
            caps.push_back(std::move(cap));
        }
        for (int32_t c = 0; c < 2; ++c) {
            open("/bench/reb" + std::to_string(c) + "_0000000001");
            for (int32_t r = 0; r <= 3; ++r) {
                // open() fills infos for one cube at a time, so they move to the entries before
                // the next open. Clearing the source leaves one owner, and release() cannot free
                // them a second time.
                entries[static_cast<size_t>(r)][static_cast<size_t>(c)].info = infos[static_cast<size_t>(r)];
                infos[static_cast<size_t>(r)] = nullptr;
            }
        }
    }
    bool rebalance() {
        std::vector<std::string> n, o;
        int32_t copied = 0;
        const std::vector<QovStatus> st = cqtest::run(
            grid, [&](int32_t r) { return CaptainRebalanceHdfsCube(caps[static_cast<size_t>(r)].get(), cubes[static_cast<size_t>(r)]); },
            [&] {
                if (ostrelCapAndGenSync(3, 0) != 0) return QOV_S_BADARG;
                return GeneralRebalanceHdfsCube(gen.get(), cubes[3], 0, nullptr, &n, &o, &copied);
            });
        for (QovStatus x : st)
            if (x != QOV_OK) return false;
        // Both cubes must be reported as copied; a run that skipped one would otherwise look like
        // a quick success.
        return copied == 2;
    }
    // Releases the infos held by the entries, which the fixture no longer knows about, before
    // TearDown takes the grid away.
    void finish() {
        for (auto& es : entries)
            for (HdfsCubeEntry& e : es) ReleaseHdfsCube(&e.info);
        TearDown();
    }
};

void BM_RebalanceTwoCubes48MiB(benchmark::State& state) {
    RebalanceBench b;
    b.SetUp();
    for (auto _ : state) {
        state.PauseTiming();
        // Preparing also cleans up after the previous round, so the loop needs no step after the
        // rebalance; finish() does it for the last one.
        b.prepare();
        state.ResumeTiming();
        if (!b.rebalance()) {
            state.SkipWithError("the rebalance failed");
            break;
        }
    }
    const int64_t bytes = b.bytes;
    b.finish();
    state.SetItemsProcessed(state.iterations() * bytes);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_RebalanceTwoCubes48MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/* The same 48 MiB copied from 6 files into 6 new files by 3 threads. */
void BM_PlainCopy48MiB(benchmark::State& state) {
    const std::string dir = "/tmp/qovrhadoop_bench_copy_" + std::to_string(getpid());
    fs::create_directories(dir);
    const std::string part(static_cast<size_t>(8ll << 20), 'p');
    // The inputs are written once, outside the timed loop, and only read from then on.
    for (int32_t k = 0; k < 6; ++k) {
        FILE* f = fopen((dir + "/in" + std::to_string(k)).c_str(), "wb");
        fwrite(part.data(), 1, part.size(), f);
        fclose(f);
    }
    for (auto _ : state) {
        std::vector<std::thread> th;
        for (int32_t r = 0; r < 3; ++r)
            th.emplace_back([&, r] {
                std::vector<char> b(static_cast<size_t>(1 << 20));
                // Thread r copies files r and r + 3, so thread 1 takes in1 and in4, and no two
                // threads share a file.
                for (int32_t k = r; k < 6; k += 3) {
                    FILE* in = fopen((dir + "/in" + std::to_string(k)).c_str(), "rb");
                    // Mode wb empties an output left by the previous iteration, so each copy
                    // starts from length 0.
                    FILE* out = fopen((dir + "/out" + std::to_string(k)).c_str(), "wb");
                    size_t n;
                    while ((n = fread(b.data(), 1, b.size(), in)) > 0) fwrite(b.data(), 1, n, out);
                    fclose(in);
                    fclose(out);
                }
            });
        for (std::thread& t : th) t.join();
    }
    fs::remove_all(dir);
    // Six files of 8 MiB come to 50,331,648 bytes per iteration.
    state.SetItemsProcessed(state.iterations() * 6 * static_cast<int64_t>(part.size()));
    state.SetBytesProcessed(state.iterations() * 6 * static_cast<int64_t>(part.size()));
}
BENCHMARK(BM_PlainCopy48MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// Each pair names a measured benchmark and then its baseline by the full reported name. Renaming a
// benchmark or changing its iteration count means changing the text here as well.
int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_StoreCube64MiB/iterations:5/real_time", "BM_PlainWrite64MiB/iterations:5/real_time"},
                                 {"BM_OpenAndMap8PartsOver4Captains/iterations:10/real_time",
                                  "BM_MapBlockFilesDirectly/iterations:10/real_time"},
                                 {"BM_RebalanceTwoCubes48MiB/iterations:5/real_time", "BM_PlainCopy48MiB/iterations:5/real_time"}});
}
