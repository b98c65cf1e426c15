/*
** A cube kept in the distributed store under mpiexec (3 or 4 ranks, the
** last the General): the Captains store their parts with the lockstep
** store, each writing from a host name of its own with two copies; then
** every node opens the cube, the General selects the parts, and every
** Captain maps its parts and loads their PRICES images into the same
** records as the slices it was given. With 4 ranks the last Captain's
** block files are gone first: its part is found on another machine and
** one Captain maps two parts. With 4 ranks two stored cubes are also
** rebalanced: the part that only another machine holds is sent there,
** and the rewritten cubes open with every part on its own Captain.
*/
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/cube/hdfs/hdfsreader.h"
#include "grid/cube/hdfs/hdfstable_test.h"
#include "grid/cube/hdfs/hdfswriter.h"
#include "grid/cube/qovrbalance.h"
#include "grid/cube/qovrhadoop.h"
#include "mpigrid.h"
#include "qov/hdfs.h"
#include "qovext.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// Rank and size are set once in main, before the tests run; the last rank is the General and ranks
// 0 to gSize - 2 are the Captains.
int gRank = 0;
int gSize = 0;
constexpr int32_t kMiB = 1048576;

// Each Captain gets a host name of its own, so ranks running on one machine count as different
// nodes; SetUp makes a directory under nodes for the Captains' names but none for the General's.
std::string hostOf(int rank) { return rank == gSize - 1 ? "general" : "cap" + std::to_string(rank); }

/* The PRICES slice of part p: 3 positions, two threads of 2 and 1 values. */
cbftest::Bytes pricesOf(QOVHandle* h, int32_t p) {
    // Each index has its own decimal place, so a value tells where it came from: p = 2, i = 1, r =
    // 0, k = 1 gives 2101. No two parts share a price, and one mapped part cannot pass for
    // another.
    return cbftest::pricesSlice(h, 3, {2, 1}, [p](int32_t i, int32_t r, int32_t k) { return 1000.0 * p + 100.0 * i + 10.0 * r + k; });
}

// Flushes the journal before reading the captured lines, so messages still waiting in it are
// included.
std::wstring journalText(qovt::Kernel& k) {
    k.h->defaultJournal->flush(k.h->defaultJournal);
    std::wstring all;
    for (const qovt::Line& l : k.captured.lines) all += l.text + L"\n";
    return all;
}

// Sets up one rank's side of the grid: its function table, host name, pool, and the store
// directory that all ranks share. The barriers and broadcasts are collective, so each rank has to
// run SetUp, the same test steps and TearDown in the same order.
struct HdfsCubeMpi : ::testing::Test {
    qovt::Kernel k;
    GridFunctionSlots t{};
    QOVPool* pool = nullptr;
    std::string root;
    void SetUp() override {
        Exported_QOVHandle = k.h;
        ASSERT_EQ(qovh_grid_mpi_setup(k.h, &t), QOV_OK);
        gridstuff = &t;
        // The same name goes to the grid and into the QOVH_HDFS_HOST variable; blocks are matched
        // to ranks by host, so the two have to agree.
        qovh_grid_mpi_node_host(hostOf(gRank).c_str());
        setenv("QOVH_HDFS_HOST", hostOf(gRank).c_str(), 1);
        /* one store for all ranks: the General makes it and sends its path */
        char path[256] = {};
        if (gRank == gSize - 1) {
            snprintf(path, sizeof path, "/tmp/qovrhmpi_%d_XXXXXX", static_cast<int>(getpid()));
            if (mkdtemp(path) == nullptr) path[0] = 0;
        }
        MPI_Bcast(path, sizeof path, MPI_CHAR, gSize - 1, MPI_COMM_WORLD);
        root = std::string(path) + "/store";
        ASSERT_NE(path[0], 0);
        if (gRank == gSize - 1)
            for (int r = 0; r < gSize - 1; ++r) fs::create_directories(root + "/nodes/" + hostOf(r));
        // No rank goes on until the General has made the node directories.
        MPI_Barrier(MPI_COMM_WORLD);
        qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
        qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
        QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
        pool = k.h->qovPoolCreate(k.h, &pp, L"mpi", nullptr);
    }
    void TearDown() override {
        // Waits until every rank has finished with the shared directory before the General removes
        // it.
        MPI_Barrier(MPI_COMM_WORLD);
        if (gRank == gSize - 1 && !root.empty()) fs::remove_all(fs::path(root).parent_path());
        pool->destroy(pool);
        qovh_grid_mpi_teardown(&t);
        gridstuff = nullptr;
    }

    /* Write a text table from every Captain and read it back as numbers on every Captain (see below). */
    void textTableReadsBack(bool direct) {
        // Writes lines of "number,x" from the Captains and compares the numbers read back with the
        // numbers written. The General contributes no lines but takes part in the write, the open
        // and the gathers, which need every rank. Sorting makes the result independent of which
        // Captain read which block.
        const int32_t captains = gSize - 1;
        const bool general = gRank == captains;
        const std::string dir = fs::path(root).parent_path().string() + "/direct";
        // The variable's presence selects the direct mode; the helper mode needs it unset, since
        // an earlier test or round may have left it.
        if (direct) setenv("QOVMPI_MAPRHDFSPREFIX", dir.c_str(), 1);
        else unsetenv("QOVMPI_MAPRHDFSPREFIX");
        /* direct: about 4.5 MiB a Captain, so that the file has a second slot and a line crosses into it */
        const int count = direct ? 400000 : 20;
        std::vector<std::string> lines;
        // Captain r gets count + r lines numbered from r * 1000000, so lost, doubled or torn lines
        // show up: with a count of 20, Captain 1 writes 1000000 to 1000020.
        for (int i = 0; !general && i < count + gRank; ++i)
            lines.push_back(std::to_string(gRank * 1000000 + i) + ",x\n");
        std::vector<HdfsTextPiece> chain(lines.size());
        int64_t total = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Pieces point at the strings and at the next piece in chain; both vectors have their
            // final size here, so these addresses hold until the write.
            chain[i] = {static_cast<int64_t>(lines[i].size()), lines[i].data(),
                        i + 1 < lines.size() ? &chain[i + 1] : nullptr};
            total += chain[i].length;
        }
        HdfsTableDescriptor d{};
        d.name = "/text/joined.csv";
        d.nameLength = 16;
        d.options = HDFS_OPT_REPLACE;
        // In the helper mode blocks of 5 bytes cut lines such as "1000000,x" in the middle, so
        // reading has to join them.
        d.blockSize = 5;
        ASSERT_EQ(
            WriteCSVFile(&d, chain.empty() ? nullptr : chain.data(), total, 0, gRank, t.commWorld, k.h->defaultJournal),
            QOV_OK);
        MPI_Barrier(MPI_COMM_WORLD);
        QovStatus mine = QOV_OK;
        std::vector<double> got;
        if (general) {
            termRootHadoop(setupRootHadoop("/text/joined.csv", 0, nullptr, 0, 0, &mine, nullptr));
        } else {
            const HdfsColumnRequest req{-1, 8, 0, 1};
            HdfsTableHandle* h = setupHadoop(0, 0, 1, &req, &mine);
            double buf[3];
            // n starts at 1 to enter the loop; 0 ends the data and a negative count is an error,
            // whose status is taken from the handle before it is closed. The buffer of three
            // values forces many short reads.
            for (int64_t n = 1; h != nullptr && mine == QOV_OK && n > 0;) {
                n = readHadoop(h, reinterpret_cast<uint8_t*>(buf), sizeof buf);
                if (n < 0) mine = HdfsReadStatus(h);
                for (int64_t i = 0; i < n / 8; ++i) got.push_back(buf[i]);
            }
            closeHadoop(h);
        }
        EXPECT_EQ(mine, QOV_OK);
        int n = static_cast<int>(got.size());
        std::vector<int> counts(static_cast<size_t>(gSize)), offsets(static_cast<size_t>(gSize));
        MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, captains, MPI_COMM_WORLD);
        // On the General the running sum turns counts into offsets: 5, 7, 0 give 0, 5, 12. The
        // other ranks have zeros there, and MPI ignores these arrays off the root.
        int all = 0;
        for (int r = 0; r < gSize; ++r) {
            offsets[static_cast<size_t>(r)] = all;
            all += counts[static_cast<size_t>(r)];
        }
        std::vector<double> values(static_cast<size_t>(general ? all : 0));
        MPI_Gatherv(got.data(), n, MPI_DOUBLE, values.data(), counts.data(), offsets.data(), MPI_DOUBLE, captains,
                    MPI_COMM_WORLD);
        if (general) {
            // The expected list comes out ascending, since each Captain has fewer than a million
            // lines, and can be compared with the sorted values directly.
            std::vector<double> want;
            for (int32_t c = 0; c < captains; ++c)
                for (int i = 0; i < count + c; ++i) want.push_back(c * 1000000.0 + i);
            std::sort(values.begin(), values.end());
            EXPECT_EQ(values, want);
        }
    }
};

// Runs the whole cycle on one cube: store, release, open again, select, map and compare. The cube
// is opened afresh after the store, so the second half sees just what the store holds. Captains
// compare bytes, then prices, with images they rebuild themselves; the General checks the number
// of planned parts and of used Captains.
TEST_F(HdfsCubeMpi, AStoredCubeOpensIsSelectedAndMappedAndItsSlicesLoadLikeTheLocalFiles) {
    const int32_t captains = gSize - 1;
    const bool general = gRank == captains;
    const char base[] = "/mpi/cube_0000000001";
    /* the lockstep store: part r from Captain r */
    HdfsCubeInfo* info = nullptr;
    const cbftest::Bytes mine = general ? cbftest::Bytes{} : pricesOf(k.h, gRank);
    ASSERT_EQ(InitCubeForHdfs(pool, general ? k.h->defaultJournal : nullptr, general ? 1 : 0, gRank, general ? -1 : gRank,
                              base, &info, 0),
              QOV_OK);
    if (!general) {
        // The slot entry holds a pointer into mine, which therefore has to live until the store
        // call returns.
        info->slot.entries[0] = {CBF_SLICE_PRICES, static_cast<int64_t>(mine.size()), mine.data(), 0};
        info->slot.count = 1;
        info->extension = LayOutPartExtension(StoredPartExtension{});
    }
    // Two copies of every part are stored; the General passes 0 because it has no part of its own
    // but still has to take part.
    EXPECT_EQ(StoreCubeFileToHdfs(info, 2, general ? 0 : 1), QOV_OK);
    ReleaseHdfsCube(&info);
    /* with three Captains the last one's block files go */
    if (general && captains == 3)
        for (const auto& e : fs::directory_iterator(root + "/nodes/" + hostOf(2))) fs::remove(e.path());
    MPI_Barrier(MPI_COMM_WORLD);

    ASSERT_EQ(InitCubeForHdfs(pool, general ? k.h->defaultJournal : nullptr, general ? 1 : 0, gRank, -1, base, &info, kMiB),
              QOV_OK);
    EXPECT_EQ(LoadCubeFileFromHdfs(info, general ? k.h->defaultJournal : nullptr), QOV_OK);
    std::vector<int32_t> parts;
    if (general) {
        HdfsSelection sel;
        sel.cubes = {info};
        sel.wideLoad = 1;
        sel.loadMode = 3;
        int32_t used = 0, planned = 0;
        EXPECT_EQ(GeneralSelectHdfsCubeFileParts(nullptr, &sel, &used, &planned), QOV_OK);
        EXPECT_EQ(planned, captains);
        // With four ranks cap2 has no block files left, and its part survives as the second copy
        // on another host; with three ranks there are just two Captains.
        EXPECT_EQ(used, 2) << "two Captains hold every part";
    } else {
        EXPECT_EQ(CaptainSelectHdfsCubeFileParts(nullptr, info, &parts), QOV_OK);
        /* the part table follows Captain 0's report (its newest records first), and ties go to the first holder */
        const std::vector<int32_t> want = captains == 2 ? std::vector<int32_t>{1 - gRank}
                                          : gRank == 0  ? std::vector<int32_t>{2, 0}
                                          : gRank == 1  ? std::vector<int32_t>{1}
                                                        : std::vector<int32_t>{};
        EXPECT_EQ(parts, want);
        // Part parts[s] goes into slot s, and GetHdfsCubeDataPtrs gives images in slot order, so
        // index s means the same part in parts, list.images, originals and local.
        for (size_t s = 0; s < parts.size(); ++s) {
            EXPECT_EQ(MapCubeFileFromHdfs(info, parts[s], static_cast<int32_t>(s)), QOV_OK);
            EXPECT_TRUE(HasHdfsCubeFile(info, static_cast<int32_t>(s)));
        }
        CbfImageList list{};
        ASSERT_EQ(GetHdfsCubeDataPtrs(info, CBF_SLICE_PRICES, pool, &list), static_cast<int32_t>(parts.size()));
        std::vector<cbftest::Bytes> originals;
        std::vector<CbfImage> local;
        for (int32_t p : parts) originals.push_back(pricesOf(k.h, p));
        for (const cbftest::Bytes& b : originals) local.push_back({b.data(), b.size()});
        for (size_t s = 0; s < parts.size(); ++s)
            EXPECT_EQ(cbftest::Bytes(list.images[s].bytes, list.images[s].bytes + list.images[s].length), originals[s]);
        // A Captain may be given no part, as cap2 is with four ranks; there is then nothing to
        // compare.
        if (!parts.empty()) {
            EXPECT_EQ(cbftest::samePrices(k.h, static_cast<int32_t>(parts.size()), list.images, local.data()).size(),
                      parts.size());
        }
        qovrcbfImageListFree(&list);
    }
    ReleaseHdfsCube(&info);
}

/* Part r of a cube from Captain r through the lockstep store: one RESULTS slice of bytes (none: no part). */
void storePart(QOVPool* pool, QOVJournal* j, const char* base, const cbftest::Bytes& bytes, int32_t copies) {
    // Every rank has to call this: the General, and a Captain with empty bytes, join the store
    // with 0 as the last argument and no slot entry. bytes must stay alive until the store call
    // returns, as the slot entry points into them.
    const bool general = gRank == gSize - 1;
    HdfsCubeInfo* info = nullptr;
    ASSERT_EQ(InitCubeForHdfs(pool, j, general ? 1 : 0, gRank, general ? -1 : gRank, base, &info, 0), QOV_OK);
    const bool data = !general && !bytes.empty();
    if (data) {
        info->slot.entries[0] = {CBF_SLICE_RESULTS, static_cast<int64_t>(bytes.size()), bytes.data(), 0};
        info->slot.count = 1;
        info->extension = LayOutPartExtension(StoredPartExtension{});
    }
    EXPECT_EQ(StoreCubeFileToHdfs(info, copies, data ? 1 : 0), QOV_OK);
    ReleaseHdfsCube(&info);
}

// The bytes depend on cube, part and place, so a part that ends up in the wrong cube or with rows
// out of place is noticed. Byte 0 of cube 1's part 2 is 31 + 14 = 45. The period 253 does not
// divide 1 MiB, so rows swapped by whole mebibytes differ too.
cbftest::Bytes sliceOf(int32_t cube, int32_t part) {
    const size_t n = cube == 1 && part == 2 ? static_cast<size_t>(3 * kMiB - 200) : static_cast<size_t>(1000 + 10 * part);
    cbftest::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(31 * cube + 7 * part + i % 253);
    return b;
}

// Cube 1 needs one move, cube 0 none, yet both are rewritten under their second names and both
// count as copied. The test then reopens old and new names on all ranks: the old tables must be
// gone, and each part must lie on the Captain of its own number with its bytes unchanged.
TEST_F(HdfsCubeMpi, TwoCubesAreRebalancedSoThatEveryPartLiesOnOneCaptain) {
    if (gSize != 4) GTEST_SKIP() << "three Captains";
    const int32_t captains = gSize - 1;
    const bool general = gRank == captains;
    QOVJournal* j = general ? k.h->defaultJournal : nullptr;
    const char* bases[2] = {"/mpi/reb0_0000000001", "/mpi/reb1_0000000001"};
    /* cube 0: part r on cap r; cube 1: two copies, and cap2's own copy of its part 2 (3 MiB) is gone */
    for (int32_t c = 0; c < 2; ++c) storePart(pool, j, bases[c], general ? cbftest::Bytes{} : sliceOf(c, gRank), c + 1);
    // The store is edited directly, outside the grid: only the files that the table's own block
    // list places on cap2 are removed, which leaves the second copy of part 2 on another host.
    if (general) {
        QovHdfsStore* s = nullptr;
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        std::vector<QovHdfsBlock> blocks;
        ASSERT_EQ(s->ops->listBlocks(s, HdfsCubeTableName(bases[1]).c_str(), &blocks), QOV_OK);
        for (const QovHdfsBlock& b : blocks)
            if (b.host == "cap2") fs::remove(root + "/nodes/cap2/" + b.file);
        qovhHdfsLocalClose(s);
    }
    MPI_Barrier(MPI_COMM_WORLD);

    NodeState ns{};
    ns.base.pool = pool;
    ns.ownRank = gRank;
    ns.generalRank = captains;
    ns.captains = captains;
    ns.isGeneral = general ? 1 : 0;
    // One copy in the rewritten tables is what lets the later check demand a single holder per
    // part.
    ns.hdfsCopies = 1;
    ns.taskJnl = j;
    CaptainNode cap{};
    cap.node = &ns;
    GeneralNode gen{};
    gen.node = &ns;
    // Sized up front: cubes keeps pointers to the entries, which growth would invalidate.
    std::vector<HdfsCubeEntry> entries(2);
    std::vector<HdfsCubeEntry*> cubes;
    for (int32_t c = 0; c < 2; ++c) {
        HdfsCubeEntry& e = entries[static_cast<size_t>(c)];
        snprintf(e.names[0], HDFS_NAME_BYTES, "%s", bases[c]);
        snprintf(e.names[1], HDFS_NAME_BYTES, "/mpi/reb%d_0000000002", c);
        e.formatVersion = 113;
        ASSERT_EQ(InitCubeForHdfs(pool, j, general ? 1 : 0, gRank, -1, bases[c], &e.info, kMiB), QOV_OK);
        ASSERT_EQ(LoadCubeFileFromHdfs(e.info, j), QOV_OK);
        cubes.push_back(&e);
    }
    std::vector<std::string> newNames, oldNames;
    int32_t copied = -1;
    if (general) {
        /* the Captains' entry vote, which the run's step takes before the rebalance */
        ASSERT_EQ(ostrelCapAndGenSync(ns.ownRank, 0), 0);
        // The General's and the Captains' rebalance calls are two sides of one exchange and run at
        // the same time; both get the cubes in the same order.
        EXPECT_EQ(GeneralRebalanceHdfsCube(&gen, cubes, 0, nullptr, &newNames, &oldNames, &copied), QOV_OK);
        EXPECT_EQ(copied, 2);
        EXPECT_EQ(newNames, (std::vector<std::string>{"/mpi/reb0_0000000002", "/mpi/reb1_0000000002"}));
        /* the run's step removes the replaced tables; the cubes live under their alternate names */
        GeneralRebalanceDeleteCubeFiles(&gen, cubes, oldNames);
        // Fixes the direction of the move: part 2 comes from node 0, where its other copy lies,
        // and goes to node 2, the Captain of that number.
        EXPECT_NE(journalText(k).find(L"Performing copy of cube [1] part [2] from node [0] to node [2]"), std::wstring::npos);
    } else {
        EXPECT_EQ(CaptainRebalanceHdfsCube(&cap, cubes), QOV_OK);
    }
    for (HdfsCubeEntry& e : entries) ReleaseHdfsCube(&e.info);
    MPI_Barrier(MPI_COMM_WORLD);

    for (int32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        HdfsCubeInfo* info = nullptr;
        const std::string fresh = "/mpi/reb" + std::to_string(c) + "_0000000002";
        // Opening and loading the replaced name is expected to succeed with an empty part table,
        // not to fail.
        ASSERT_EQ(InitCubeForHdfs(pool, j, general ? 1 : 0, gRank, -1, bases[c], &info, kMiB), QOV_OK);
        EXPECT_EQ(LoadCubeFileFromHdfs(info, j), QOV_OK);
        if (general) {
            EXPECT_TRUE(info->partTable.empty()) << "the replaced table is gone";
        }
        ReleaseHdfsCube(&info);
        ASSERT_EQ(InitCubeForHdfs(pool, j, general ? 1 : 0, gRank, -1, fresh.c_str(), &info, kMiB), QOV_OK);
        ASSERT_EQ(LoadCubeFileFromHdfs(info, j), QOV_OK);
        if (general) {
            for (const HdfsPartTableEntry& e : info->partTable)
                EXPECT_EQ(e.holders, std::vector<int32_t>{e.partNumber}) << "part " << e.partNumber << " on one Captain";
            EXPECT_EQ(info->partTable.size(), 3u);
        } else {
            // No selection ran on this info, so the test itself makes the one slot it maps into;
            // MapCubeFileFromHdfs refuses a slot number outside parts.
            info->parts.resize(1);
            ASSERT_EQ(MapCubeFileFromHdfs(info, gRank, 0), QOV_OK);
            ASSERT_TRUE(HasHdfsCubeFile(info, 0));
            const HdfsMappedPart::Entry& r = info->parts[0].entries[CBF_SLICE_RESULTS];
            ASSERT_NE(r.address, nullptr);
            EXPECT_EQ(cbftest::Bytes(r.address, r.address + r.size), sliceOf(c, gRank));
        }
        ReleaseHdfsCube(&info);
    }
}

/* One rank's side of a rebalance of the two cubes stored under bases (names ..._0000000001, alternates ..._0000000002). */
struct RebalanceRun {
    // The nodes and cubes point at ns and entries inside this same object, so a copied or moved
    // run would point into the old one. entries has two elements from the start and does not grow.
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
    std::vector<HdfsCubeEntry> entries = std::vector<HdfsCubeEntry>(2);
    std::vector<HdfsCubeEntry*> cubes;
    std::vector<std::string> newNames, oldNames;
    int32_t copied = -1;
    // The index c completes each name: stem "/mpi/join" gives /mpi/join0_0000000001 and its
    // alternate /mpi/join0_0000000002. The checks are EXPECT because gtest's fatal assertions
    // cannot be used in a constructor.
    RebalanceRun(QOVPool* pool, QOVJournal* j, const std::string& stem) {
        ns.base.pool = pool;
        ns.ownRank = gRank;
        ns.generalRank = gSize - 1;
        ns.captains = gSize - 1;
        ns.isGeneral = gRank == gSize - 1 ? 1 : 0;
        ns.hdfsCopies = 1;
        ns.taskJnl = j;
        cap.node = &ns;
        gen.node = &ns;
        for (int32_t c = 0; c < 2; ++c) {
            HdfsCubeEntry& e = entries[static_cast<size_t>(c)];
            snprintf(e.names[0], HDFS_NAME_BYTES, "%s%d_0000000001", stem.c_str(), c);
            snprintf(e.names[1], HDFS_NAME_BYTES, "%s%d_0000000002", stem.c_str(), c);
            e.formatVersion = 113;
            EXPECT_EQ(InitCubeForHdfs(pool, j, ns.isGeneral, gRank, -1, e.names[0], &e.info, kMiB), QOV_OK);
            EXPECT_EQ(LoadCubeFileFromHdfs(e.info, j), QOV_OK);
            cubes.push_back(&e);
        }
    }
    ~RebalanceRun() {
        for (HdfsCubeEntry& e : entries) ReleaseHdfsCube(&e.info);
    }
    // Runs this rank's side of the rebalance. The General first takes the same sync as in the test
    // above, and a failed sync ends its side there; a Captain goes straight in.
    QovStatus run() {
        if (ns.isGeneral != 0) {
            if (ostrelCapAndGenSync(ns.ownRank, 0) != 0) return QOV_S_BADARG;
            return GeneralRebalanceHdfsCube(&gen, cubes, 0, nullptr, &newNames, &oldNames, &copied);
        }
        return CaptainRebalanceHdfsCube(&cap, cubes);
    }
};

bool tableExists(const std::string& root, const std::string& base) {
    QovHdfsStore* s = nullptr;
    if (qovhHdfsLocalOpen(root.c_str(), &s) != QOV_OK) return false;
    std::vector<QovHdfsBlock> blocks;
    const bool there = s->ops->listBlocks(s, HdfsCubeTableName(base.c_str()).c_str(), &blocks) == QOV_OK;
    qovhHdfsLocalClose(s);
    return there;
}

/* Cube 1 of stem as the moving case stores it: two copies, and cap2's own copy of its part gone. */
void dropCapTwoCopies(const std::string& root, const std::string& base) {
    QovHdfsStore* s = nullptr;
    ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, HdfsCubeTableName(base.c_str()).c_str(), &blocks), QOV_OK);
    for (const QovHdfsBlock& b : blocks)
        if (b.host == "cap2") fs::remove(root + "/nodes/cap2/" + b.file);
    qovhHdfsLocalClose(s);
}

// Four rebalances, each on two fresh cubes of its own stem. In the first nothing needs moving: it
// succeeds and writes nothing, unlike the test above, where a single move had both cubes
// rewritten. The other three have to fail on every rank, not just where the trouble arose. In all
// four the old tables stay, no new table appears and no pieces are left behind.
TEST_F(HdfsCubeMpi, RebalancesThatMoveNothingOrFailLeaveTheOldTablesOnEveryNode) {
    if (gSize != 4) GTEST_SKIP() << "three Captains";
    const bool general = gRank == gSize - 1;
    QOVJournal* j = general ? k.h->defaultJournal : nullptr;
    const struct {
        const char* stem;
        const char* what;
        bool moving;            /* cube 1 as the moving case stores it */
        bool twoParts;          /* cube 1 without cap2's part */
        bool injectJoin;
        int32_t senderWidth;    /* Captain 0's row width of cube 1, 0 as stored */
    } cases[] = {
        {"/mpi/none", "every part in place", false, false, false, 0},
        {"/mpi/count", "cubes of other part counts", false, true, false, 0},
        {"/mpi/join", "an injected join failure", true, false, true, 0},
        {"/mpi/size", "a part that is not whole rows", true, false, false, kMiB - 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t cube = 0; cube < 2; ++cube) {
            const std::string base = std::string(c.stem) + std::to_string(cube) + "_0000000001";
            const bool data = !general && !(cube == 1 && c.twoParts && gRank == 2);
            storePart(pool, j, base.c_str(), data ? sliceOf(cube, gRank) : cbftest::Bytes{}, cube == 1 && c.moving ? 2 : 1);
        }
        if (general && c.moving) dropCapTwoCopies(root, std::string(c.stem) + "1_0000000001");
        // An empty file of this name in the store's inject directory is how the test asks for a
        // failed join.
        if (general && c.injectJoin) {
            fs::create_directories(root + "/inject");
            FILE* f = fopen((root + "/inject/join").c_str(), "w");
            if (f != nullptr) fclose(f);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        {
            RebalanceRun r(pool, j, c.stem);
            // Only Captain 0, which holds the copy that has to move, gets the odd width. It is set
            // after the open, so the stored table is untouched and just the sender sees a part
            // that does not divide into rows.
            if (c.senderWidth != 0 && gRank == 0) r.entries[1].info->rowWidth = c.senderWidth;
            const QovStatus st = r.run();
            if (c.moving || c.twoParts) {
                EXPECT_NE(st, QOV_OK);
            } else {
                EXPECT_EQ(st, QOV_OK);
            }
            if (general) {
                // Holds for the successful case too: with each part in place no cube is copied.
                EXPECT_EQ(r.copied, 0);
                for (int32_t cube = 0; cube < 2; ++cube) {
                    EXPECT_TRUE(tableExists(root, std::string(c.stem) + std::to_string(cube) + "_0000000001"));
                    EXPECT_FALSE(tableExists(root, std::string(c.stem) + std::to_string(cube) + "_0000000002"));
                }
                EXPECT_TRUE(fs::is_empty(root + "/names/.pieces")) << "no piece is left";
            }
        }
        // This rank's run and its infos are gone by now; the barrier keeps the next case's stores
        // from starting while another rank is still in this one.
        MPI_Barrier(MPI_COMM_WORLD);
    }
    if (general) {
        const std::wstring text = journalText(k);
        EXPECT_NE(text.find(L"Not all cubes were created on the same number of workers."), std::wstring::npos);
        EXPECT_NE(text.find(L"Error performing HDFS cube rebalance on grid."), std::wstring::npos);
    }
}

}  // namespace

/*
** A table written in the direct mode by every rank: the head serves the
** Captains' slot requests as they come, from whichever Captain asks, and
** the General reads every slot back row for row.
*/
TEST_F(HdfsCubeMpi, ATableWrittenDirectlyByEveryCaptainReadsBackRowForRow) {
    // Works without the row reader: the General takes the block list and decodes the file itself,
    // so a reader error cannot hide a writer error. Slots are handed out as Captains ask for them,
    // so the values are sorted per Captain before they are compared.
    const int32_t captains = gSize - 1;
    const bool general = gRank == captains;
    const std::string dir = fs::path(root).parent_path().string() + "/direct";
    setenv("QOVMPI_MAPRHDFSPREFIX", dir.c_str(), 1);
    unsetenv("QOVMPI_YXUHDAT_PASSWORD_FILE");
    const wchar_t* amount = L"AMOUNT";
    const HdfsColumnSpec col{amount, 6, nullptr, 0, 1, 0, 8, 0, nullptr, 0, 0, 0, 0, 0};
    HdfsTableDescriptor d{};
    d.name = "risk/mpi";
    d.nameLength = 8;
    d.rowLength = 8;
    d.blockSize = 1000;
    // Compression is tried with four ranks only, so runs at three and four cover both block kinds.
    d.options = HDFS_OPT_REPLACE | (gSize == 4 ? HDFS_OPT_COMPRESS : 0);
    d.columns = &col;
    d.columnCount = 1;
    d.allColumns = 1;
    /* Captain r writes values r * 100000 + i, i < 900 + 50 r, in calls of 7, 130 and the rest */
    const int64_t n = general ? 0 : 900 + 50 * gRank;
    std::vector<double> rows(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) rows[static_cast<size_t>(i)] = gRank * 100000.0 + static_cast<double>(i);
    QOVJournal* j = k.h->defaultJournal;
    // The first call opens the table on every rank; the General joins it with no rows. The last
    // call, null with 0 bytes, ends the data. Each call depends on the status of the one before,
    // so a failure is not overwritten.
    QovStatus st = WriteHDFSData(&d, general ? nullptr : rows.data(), general ? 0 : 7 * 8, j);
    if (st == QOV_OK && !general) st = WriteHDFSData(&d, rows.data() + 7, 130 * 8, j);
    // The three calls are uneven, so call boundaries do not follow block boundaries: Captain 0
    // sends 7, 130 and then 763 rows.
    if (st == QOV_OK && !general) st = WriteHDFSData(&d, rows.data() + 137, (n - 137) * 8, j);
    if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, j);
    EXPECT_EQ(st, QOV_OK);
    // The block size is read back after the writes and before the release, as the writer may
    // change the value asked for; the helper-mode test expects 1000 to become 1024.
    const int64_t blockSize = d.blockSize;
    HdfsWriterRelease(&d);
    MPI_Barrier(MPI_COMM_WORLD);
    if (general) {
        std::vector<HdfsDirectBlock> blocks;
        int64_t bs = 0;
        ASSERT_EQ(HdfsDirectBlockList("risk/mpi", 8, captains, &bs, &blocks), QOV_OK);
        EXPECT_EQ(bs, blockSize);
        std::ifstream f(dir + "/risk/mpi.yxuhdat", std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(f), {}};
        HdfsCodec codec;
        ASSERT_EQ(HdfsCodecOpen(&codec, d.options & HDFS_OPT_COMPRESS ? HDFS_FLAG_COMPRESSED : 0), QOV_OK);
        std::vector<std::vector<double>> got(static_cast<size_t>(captains));
        for (const HdfsDirectBlock& b : blocks) {
            // end is the last byte's place, not one past it, hence the + 1.
            HdfsBlockRows r;
            ASSERT_EQ(HdfsDecodeBlock(file.data() + b.start, b.end - b.start + 1, HDFS_LAYOUT_DIRECT, &codec, &r),
                      QOV_OK);
            for (int64_t i = 0; i < r.rowCount; ++i) {
                double v = 0;
                memcpy(&v, r.rows + 8 * i, 8);
                // The Captain is recovered from the value: 200123 / 100000 cuts to 2. The
                // assertion below guards the index against a badly decoded value.
                const size_t c = static_cast<size_t>(v / 100000.0);
                ASSERT_LT(c, got.size());
                got[c].push_back(v);
            }
        }
        HdfsCodecClose(&codec);
        for (int32_t c = 0; c < captains; ++c) {
            std::vector<double>& g = got[static_cast<size_t>(c)];
            std::sort(g.begin(), g.end());
            ASSERT_EQ(g.size(), static_cast<size_t>(900 + 50 * c)) << "Captain " << c;
            for (size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], c * 100000.0 + static_cast<double>(i));
        }
    }
    unsetenv("QOVMPI_MAPRHDFSPREFIX");
}

/*
** The same table through the helpers: every Captain streams its blocks to
** its data-node helper, the head joins the node files in Captain order;
** plain at three ranks, compressed and enciphered at four. The General
** reads the joined table back block by block.
*/
TEST_F(HdfsCubeMpi, ATableWrittenThroughTheHelpersByEveryCaptainReadsBackInCaptainOrder) {
    // Checks order as well as content: nothing is sorted, so the joined table must give Captain
    // 0's rows, then Captain 1's, each in the order written. The General reads the blocks straight
    // from the store and decodes them with the same key.
    const int32_t captains = gSize - 1;
    const bool general = gRank == captains;
    unsetenv("QOVMPI_MAPRHDFSPREFIX");
    unsetenv("QOVMPI_YXUHDAT_PASSWORD_FILE");
    const HdfsColumnSpec col{L"AMOUNT", 6, nullptr, 0, 1, 0, 8, 0, nullptr, 0, 0, 0, 0, 0};
    std::vector<uint8_t> key(HDFS_KEY_BYTES);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    const bool packed = gSize == 4;
    HdfsTableDescriptor d{};
    d.name = "/risk/helpermpi";
    d.nameLength = 15;
    d.rowLength = 8;
    d.blockSize = 1000;
    d.options = HDFS_OPT_REPLACE | (packed ? HDFS_OPT_COMPRESS | HDFS_OPT_ENCRYPT : 0);
    d.columns = &col;
    d.columnCount = 1;
    d.allColumns = 1;
    // Just the General's descriptor has a key; the Captains write enciphered blocks without being
    // given one by the test.
    if (general && packed) {
        d.key = key.data();
        d.keyLength = HDFS_KEY_BYTES;
    }
    const int64_t n = general ? 0 : 900 + 50 * gRank;
    std::vector<double> rows(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) rows[static_cast<size_t>(i)] = gRank * 100000.0 + static_cast<double>(i);
    QOVJournal* j = k.h->defaultJournal;
    QovStatus st = WriteHDFSData(&d, general ? nullptr : rows.data(), general ? 0 : 130 * 8, j);
    if (st == QOV_OK && !general) st = WriteHDFSData(&d, rows.data() + 130, (n - 130) * 8, j);
    if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, j);
    EXPECT_EQ(st, QOV_OK);
    // The writer replaces the size asked for, 1000, and each rank has to see the new one.
    EXPECT_EQ(d.blockSize, 1024);
    EXPECT_EQ(TermHDFSData(&d, st), QOV_OK);
    MPI_Barrier(MPI_COMM_WORLD);
    if (general) {
        QovHdfsStore* s = nullptr;
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        std::vector<QovHdfsBlock> blocks;
        ASSERT_EQ(s->ops->listBlocks(s, "/risk/helpermpi", &blocks), QOV_OK);
        HdfsCodec codec;
        codec.key = key;
        ASSERT_EQ(HdfsCodecOpen(&codec, packed ? HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED : 0), QOV_OK);
        std::vector<double> got;
        for (const QovHdfsBlock& b : blocks) {
            int64_t size = 0;
            const int fd = s->ops->openBlock(s, b.file.c_str(), &size);
            ASSERT_GE(fd, 0);
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            EXPECT_EQ(fullRead(fd, bytes.data(), size), 0);
            close(fd);
            HdfsBlockRows r;
            ASSERT_EQ(HdfsDecodeBlock(bytes.data(), size, HDFS_LAYOUT_HELPER, &codec, &r), QOV_OK);
            for (int64_t i = 0; i < r.rowCount; ++i) {
                double v = 0;
                memcpy(&v, r.rows + 8 * i, 8);
                got.push_back(v);
            }
        }
        HdfsCodecClose(&codec);
        qovhHdfsLocalClose(s);
        std::vector<double> want;
        for (int32_t c = 0; c < captains; ++c)
            for (int64_t i = 0; i < 900 + 50 * c; ++i) want.push_back(c * 100000.0 + static_cast<double>(i));
        EXPECT_EQ(got, want) << "every Captain's rows in order, the Captains in rank order";
    }
}

/*
** Text tables of every rank in both modes: Captain r gives r + 1 lines
** (Captain 1 none), in pieces; the General gives a line that is never
** written. The table holds the Captains' lines in rank order, in the
** direct mode as one file, through the helpers as the joined node files
** cut into blocks of 5 bytes. A direct-mode write then ends on every rank.
*/
TEST_F(HdfsCubeMpi, TextTablesHoldTheCaptainsLinesInRankOrderAndAWriteEndsOnEveryRank) {
    // Covers a Captain with nothing to write and a General whose line must not appear. One
    // descriptor serves both text modes. With four ranks the table is "c0,0", "c2,0", "c2,1",
    // "c2,2"; with three it is the single line "c0,0".
    const int32_t captains = gSize - 1;
    const bool general = gRank == captains;
    std::vector<std::string> lines;
    if (general) lines.push_back("general\n");
    else if (gRank != 1)
        for (int i = 0; i <= gRank; ++i) lines.push_back("c" + std::to_string(gRank) + "," + std::to_string(i) + "\n");
    std::vector<HdfsTextPiece> chain(lines.size());
    int64_t total = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        chain[i] = {static_cast<int64_t>(lines[i].size()), lines[i].data(),
                    i + 1 < lines.size() ? &chain[i + 1] : nullptr};
        total += chain[i].length;
    }
    std::string want;
    for (int32_t c = 0; c < captains; ++c)
        for (int i = 0; c != 1 && i <= c; ++i) want += "c" + std::to_string(c) + "," + std::to_string(i) + "\n";
    HdfsTableDescriptor d{};
    d.name = "/text/mpi.csv";
    d.nameLength = 13;
    d.options = HDFS_OPT_REPLACE;
    QOVJournal* j = k.h->defaultJournal;
    const HdfsTextPiece* first = chain.empty() ? nullptr : chain.data();

    const std::string dir = fs::path(root).parent_path().string() + "/direct";
    setenv("QOVMPI_MAPRHDFSPREFIX", dir.c_str(), 1);
    EXPECT_EQ(WriteCSVFile(&d, first, total, 0, gRank, t.commWorld, j), QOV_OK);
    MPI_Barrier(MPI_COMM_WORLD);
    if (general) {
        std::ifstream f(dir + "/text/mpi.csv", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), want);
    }
    unsetenv("QOVMPI_MAPRHDFSPREFIX");

    // The same descriptor now writes through the helpers with tiny blocks: "c0,0" and its line end
    // fill one of 5 bytes exactly.
    d.blockSize = 5;
    EXPECT_EQ(WriteCSVFile(&d, first, total, 0, gRank, t.commWorld, j), QOV_OK);
    MPI_Barrier(MPI_COMM_WORLD);
    if (general) {
        QovHdfsStore* s = nullptr;
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        std::vector<QovHdfsBlock> blocks;
        EXPECT_EQ(s->ops->listBlocks(s, "/text/mpi.csv", &blocks), QOV_OK);
        std::string got;
        for (const QovHdfsBlock& b : blocks) {
            int64_t size = 0;
            const int fd = s->ops->openBlock(s, b.file.c_str(), &size);
            ASSERT_GE(fd, 0);
            std::string bytes(static_cast<size_t>(size), '\0');
            EXPECT_EQ(fullRead(fd, bytes.data(), size), 0);
            close(fd);
            // Joining the blocks in listing order has to restore the text, so the list's order is
            // checked as well.
            got += bytes;
            EXPECT_LE(size, 5);
        }
        EXPECT_EQ(got, want);
        qovhHdfsLocalClose(s);
    }

    /* a direct-mode write ended by every rank: the head finds its last slot, every state is released */
    setenv("QOVMPI_MAPRHDFSPREFIX", dir.c_str(), 1);
    unsetenv("QOVMPI_YXUHDAT_PASSWORD_FILE");
    const HdfsColumnSpec col{L"AMOUNT", 6, nullptr, 0, 1, 0, 8, 0, nullptr, 0, 0, 0, 0, 0};
    HdfsTableDescriptor w{};
    w.name = "risk/ended";
    w.nameLength = 10;
    w.rowLength = 8;
    w.options = HDFS_OPT_REPLACE;
    w.columns = &col;
    w.columnCount = 1;
    w.allColumns = 1;
    const double value = gRank;
    QovStatus st = WriteHDFSData(&w, general ? nullptr : &value, general ? 0 : 8, j);
    if (st == QOV_OK) st = WriteHDFSData(&w, nullptr, 0, j);
    EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(TermHDFSData(&w, st), QOV_OK);
    EXPECT_EQ(w.state, nullptr);
    unsetenv("QOVMPI_MAPRHDFSPREFIX");
}

/*
** Every rank reads the values Captain c wrote (c * 100000 + i) through the
** row reader; the General gathers every Captain's values in rank order.
** The read statuses of every rank into st.
*/
std::vector<double> readValues(const char* table, const std::vector<uint8_t>& key, const char* where,
                               std::vector<QovStatus>* st) {
    // The key is passed to the General's setupRootHadoop alone; the Captains' setupHadoop is not
    // given it. All ranks get every status in st, while the values come back on the General only
    // and the vector is empty elsewhere. Each rank must call this, even to see a read fail.
    const int32_t captains = gSize - 1;
    const bool general = gRank == captains;
    QovStatus mine = QOV_OK;
    std::vector<double> got;
    if (general) {
        HdfsRootHandle* root = setupRootHadoop(table, 0, key.empty() ? nullptr : key.data(),
                                               static_cast<int32_t>(key.size()), 0, &mine, nullptr);
        termRootHadoop(root);
    } else {
        const HdfsColumnRequest req{0, 8, 0, 0};
        HdfsTableHandle* h = setupHadoop(0, 0, 1, &req, &mine);
        HdfsWhereSpec spec{};
        spec.journal = Exported_QOVHandle->defaultJournal;
        spec.text = where;
        spec.textLength = where != nullptr ? static_cast<int32_t>(strlen(where)) : 0;
        // The clause has to be set before the first read, and a refused clause leaves its status
        // in mine, which skips the loop.
        if (h != nullptr && where != nullptr) mine = HdfsSetStoredWhere(h, &spec);
        // 37 values take 296 bytes, which does not divide the block size, so reads also stop
        // inside blocks.
        double buf[37];
        for (int64_t n = 1; h != nullptr && mine == QOV_OK && n > 0;) {
            n = readHadoop(h, reinterpret_cast<uint8_t*>(buf), sizeof buf);
            if (n < 0) mine = HdfsReadStatus(h);
            for (int64_t i = 0; i < n / 8; ++i) got.push_back(buf[i]);
        }
        closeHadoop(h);
    }
    st->assign(static_cast<size_t>(gSize), 0);
    // Statuses travel as unsigned 32-bit words and every rank gets all of them, so each can check
    // the others' result.
    MPI_Allgather(&mine, 1, MPI_UINT32_T, st->data(), 1, MPI_UINT32_T, MPI_COMM_WORLD);
    int n = static_cast<int>(got.size());
    std::vector<int> counts(static_cast<size_t>(gSize)), offsets(static_cast<size_t>(gSize));
    MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, captains, MPI_COMM_WORLD);
    int total = 0;
    for (int r = 0; r < gSize; ++r) {
        offsets[static_cast<size_t>(r)] = total;
        total += counts[static_cast<size_t>(r)];
    }
    std::vector<double> all(static_cast<size_t>(general ? total : 0));
    MPI_Gatherv(got.data(), n, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, captains,
                MPI_COMM_WORLD);
    return all;
}

// Lists what the Captains wrote, ascending, so it compares directly with sorted reads. below does
// the work of a WHERE clause: 100450 keeps all 900 values of Captain 0 and 450 of Captain 1, 1350
// in all.
std::vector<double> writtenValues(int32_t captains, double below = 1e300) {
    std::vector<double> want;
    for (int32_t c = 0; c < captains; ++c)
        for (int64_t i = 0; i < 900 + 50 * c; ++i)
            if (c * 100000.0 + static_cast<double>(i) < below) want.push_back(c * 100000.0 + static_cast<double>(i));
    return want;
}

/*
** A table written by every Captain, directly and through the helpers,
** plain, compressed, enciphered and both, read back row for row through
** the reader on every Captain, with and without WHERE; a wrong key fails
** the Captains' reads of enciphered blocks with the checksum status.
*/
TEST_F(HdfsCubeMpi, ATableOfEveryKindReadsBackRowForRowThroughTheReaderInBothModes) {
    // Eight tables in turn, two modes by four kinds, under one name with replacement on, so later
    // rounds replace the table of an earlier kind. The values are sorted after each read, as the
    // test asks for no order among blocks.
    const int32_t captains = gSize - 1;
    const bool general = gRank == captains;
    const std::string dir = fs::path(root).parent_path().string() + "/direct";
    unsetenv("QOVMPI_YXUHDAT_PASSWORD_FILE");
    const HdfsColumnSpec col{L"AMOUNT", 6, nullptr, 0, 1, 0, 8, 0, nullptr, 0, 0, 0, 0, 0};
    std::vector<uint8_t> key(HDFS_KEY_BYTES), wrong(HDFS_KEY_BYTES);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i * 7 + 1);
        wrong[i] = static_cast<uint8_t>(i * 5 + 3);
    }
    const uint32_t kinds[] = {0, HDFS_OPT_COMPRESS, HDFS_OPT_ENCRYPT, HDFS_OPT_COMPRESS | HDFS_OPT_ENCRYPT};
    for (bool direct : {true, false}) {
        for (uint32_t kind : kinds) {
            SCOPED_TRACE(std::string(direct ? "direct " : "helper ") + std::to_string(kind));
            if (direct) setenv("QOVMPI_MAPRHDFSPREFIX", dir.c_str(), 1);
            else unsetenv("QOVMPI_MAPRHDFSPREFIX");
            HdfsTableDescriptor d{};
            d.name = "/risk/readmpi";
            d.nameLength = 13;
            d.rowLength = 8;
            d.blockSize = 1000;
            d.options = HDFS_OPT_REPLACE | kind;
            d.columns = &col;
            d.columnCount = 1;
            d.allColumns = 1;
            const bool enciphered = (kind & HDFS_OPT_ENCRYPT) != 0;
            if (general && enciphered) {
                d.key = key.data();
                d.keyLength = HDFS_KEY_BYTES;
            }
            const int64_t n = general ? 0 : 900 + 50 * gRank;
            std::vector<double> rows(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) rows[static_cast<size_t>(i)] = gRank * 100000.0 + static_cast<double>(i);
            QOVJournal* j = k.h->defaultJournal;
            QovStatus st = WriteHDFSData(&d, general ? nullptr : rows.data(), n * 8, j);
            if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, j);
            ASSERT_EQ(st, QOV_OK);
            if (direct) HdfsWriterRelease(&d);
            else ASSERT_EQ(TermHDFSData(&d, st), QOV_OK);
            MPI_Barrier(MPI_COMM_WORLD);
            const std::vector<uint8_t> given = enciphered ? key : std::vector<uint8_t>{};
            std::vector<QovStatus> sts;
            std::vector<double> got = readValues("/risk/readmpi", given, nullptr, &sts);
            for (QovStatus s : sts) EXPECT_EQ(s, QOV_OK);
            std::sort(got.begin(), got.end());
            if (general) {
                EXPECT_EQ(got, writtenValues(captains));
            }
            // The clause names the column in small letters though it was written as AMOUNT, and it
            // cuts inside Captain 1's values.
            got = readValues("/risk/readmpi", given, "amount lt 100450", &sts);
            for (QovStatus s : sts) EXPECT_EQ(s, QOV_OK);
            std::sort(got.begin(), got.end());
            if (general) {
                EXPECT_EQ(got, writtenValues(captains, 100450));
            }
            if (enciphered) {
                readValues("/risk/readmpi", wrong, nullptr, &sts);
                // The General opens the table but reads no blocks here, so its status is left out
                // of the check.
                for (int32_t c = 0; c < captains; ++c) EXPECT_EQ(sts[static_cast<size_t>(c)], HDFS_S_CHECKSUM);
            }
        }
    }
    unsetenv("QOVMPI_MAPRHDFSPREFIX");
}

/*
** Enciphered tables whose password comes from the password file, written
** and read on every rank in both modes, once with the right password and
** once with a wrong one: the wrong one fails the Captains' reads with the
** checksum status, and no rank's journal shows either password.
*/
TEST_F(HdfsCubeMpi, NoJournalOfAnEncipheredWriteOrReadShowsThePassword) {
    // Writing and reading give no key, so the password file is the only source of one. Every rank
    // then searches its own journal. The read with the bad clause matters: it makes sure something
    // is journaled, since a search of empty journals would prove nothing.
    const int32_t captains = gSize - 1;
    const bool general = gRank == captains;
    const std::string base = fs::path(root).parent_path().string();
    // Both passwords share "hushhush", which is searched for too, so a journaled fragment is
    // caught as well.
    const std::string right = "Zq7-hushhush-Right", wrong = "Zq7-hushhush-Wrong";
    // Each rank has a password file of its own, so no rank reads one that another is rewriting.
    const std::string file = base + "/pw" + std::to_string(gRank);
    setenv("QOVMPI_YXUHDAT_PASSWORD_FILE", file.c_str(), 1);
    const HdfsColumnSpec col{L"AMOUNT", 6, nullptr, 0, 1, 0, 8, 0, nullptr, 0, 0, 0, 0, 0};
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "helper");
        if (direct) setenv("QOVMPI_MAPRHDFSPREFIX", (base + "/direct").c_str(), 1);
        else unsetenv("QOVMPI_MAPRHDFSPREFIX");
        std::ofstream(file) << right << "\n";
        HdfsTableDescriptor d{};
        d.name = "/risk/secret";
        d.nameLength = 12;
        d.rowLength = 8;
        d.blockSize = 1000;
        d.options = HDFS_OPT_REPLACE | HDFS_OPT_ENCRYPT | HDFS_OPT_COMPRESS;
        d.columns = &col;
        d.columnCount = 1;
        d.allColumns = 1;
        const int64_t n = general ? 0 : 900 + 50 * gRank;
        std::vector<double> rows(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) rows[static_cast<size_t>(i)] = gRank * 100000.0 + static_cast<double>(i);
        QOVJournal* j = k.h->defaultJournal;
        QovStatus st = WriteHDFSData(&d, general ? nullptr : rows.data(), n * 8, j);
        if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, j);
        ASSERT_EQ(st, QOV_OK);
        if (direct) HdfsWriterRelease(&d);
        else ASSERT_EQ(TermHDFSData(&d, st), QOV_OK);
        MPI_Barrier(MPI_COMM_WORLD);
        std::vector<QovStatus> sts;
        // The clause is true for all values, as the smallest is 0; it sends a clause through a
        // read that succeeds.
        std::vector<double> got = readValues("/risk/secret", {}, "amount ge 0", &sts);
        for (QovStatus s : sts) EXPECT_EQ(s, QOV_OK);
        std::sort(got.begin(), got.end());
        if (general) {
            EXPECT_EQ(got, writtenValues(captains));
        }
        /* a clause naming no column is journaled with the clause */
        readValues("/risk/secret", {}, "desk eq 1", &sts);
        for (int32_t c = 0; c < captains; ++c) EXPECT_NE(sts[static_cast<size_t>(c)], QOV_OK);
        // Overwriting the file is all that changes the password, so the test relies on the file
        // being read again at the next open.
        std::ofstream(file) << wrong << "\n";
        readValues("/risk/secret", {}, nullptr, &sts);
        for (int32_t c = 0; c < captains; ++c) EXPECT_EQ(sts[static_cast<size_t>(c)], HDFS_S_CHECKSUM);
        MPI_Barrier(MPI_COMM_WORLD);
    }
    unsetenv("QOVMPI_MAPRHDFSPREFIX");
    unsetenv("QOVMPI_YXUHDAT_PASSWORD_FILE");
    k.h->defaultJournal->flush(k.h->defaultJournal);
    std::wstring all;
    for (const qovt::Line& l : k.captured.lines) all += l.text + L"\n";
    const std::string narrow(all.begin(), all.end());
    // The sum over the ranks is enough, since the test does not fix which rank journals the
    // clause.
    int lines = static_cast<int>(k.captured.lines.size()), everywhere = 0;
    MPI_Allreduce(&lines, &everywhere, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(everywhere, 0) << "the clause naming no column is journaled";
    for (const std::string& secret : {right, wrong, std::string("hushhush")})
        EXPECT_EQ(narrow.find(secret), std::string::npos) << "rank " << gRank << " journaled " << narrow;
}

/*
** A text table written through the helpers in blocks of 5 bytes, and one
** written directly into one file of two 8 MiB slots, their lines cut
** anywhere: every line is read once, the lines cut at block ends from
** Captain 0, whichever Captains read their pieces.
*/
TEST_F(HdfsCubeMpi, TextLinesCutAtBlockEndsAreJoinedOnCaptainZeroOverTheGrid) {
    // The helper round comes first, then the direct one with its 400000 lines per Captain; the
    // variable is removed at the end so that later tests do not inherit the direct mode.
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "helper");
        textTableReadsBack(direct);
    }
    unsetenv("QOVMPI_MAPRHDFSPREFIX");
}
/*
** The General stores name as blocks (hosts "cap0+cap1": a replica on each,
** first row, rows) of the 36-byte table in the store every rank sees.
*/
void storeBlocks(const std::string& root, const std::string& name,
                 const std::vector<std::tuple<std::string, int64_t, int64_t>>& blocks) {
    // Captains return at once and the General alone builds the table by hand, with no table writer
    // involved, so a test decides on which host each replica lies. Callers put a barrier after it
    // before reading.
    if (gRank != gSize - 1) return;
    HdfsCodec codec;
    ASSERT_EQ(HdfsCodecOpen(&codec, 0), QOV_OK);
    std::string manifest = "rowwidth 36\n";
    int32_t b = 0;
    for (const auto& [hosts, from, n] : blocks) {
        hdfst::Table t;
        // Rows are made from number 0 and the block takes its own stretch, so contents follow the
        // row's number in the table: from 4 and n 6 give rows 4 to 9.
        const std::vector<uint8_t> all = hdfst::Table::rows(from + n);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_HELPER, all.data() + from * 36, n, 3, &codec, &bytes), QOV_OK);
        manifest += "block " + std::to_string(bytes.size());
        // Splits the hosts at '+'. For {"cap1+cap2", 4, 6} as block 1 the files are blk_mv1 on
        // cap1 and blk_mv1_r1 on cap2, with the same bytes, and the manifest line names each host
        // followed by its file.
        std::string rest = hosts;
        for (int32_t k = 0; !rest.empty(); ++k) {
            const size_t plus = rest.find('+');
            const std::string host = rest.substr(0, plus);
            rest = plus == std::string::npos ? std::string() : rest.substr(plus + 1);
            const std::string file = "blk_mv" + std::to_string(b) + (k > 0 ? "_r" + std::to_string(k) : "");
            fs::create_directories(root + "/nodes/" + host);
            std::ofstream(root + "/nodes/" + host + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            manifest += " " + host + " " + file;
        }
        manifest += "\n";
        ++b;
    }
    HdfsCodecClose(&codec);
    const fs::path path = root + "/names/" + name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << manifest;
}

/* Every rank's open and read statuses, and per Captain the AMOUNT values it read (skip: closes unread). */
struct ReadOut {
    std::vector<QovStatus> st;
    std::vector<int> counts;
    std::vector<double> all; /* on the General: every Captain's values, sorted */
};
// Opens, reads and closes on every rank, then shares everything with Allgather calls, so each rank
// holds the same ReadOut and can run the same checks; the values reach the Captains too. The
// Captain named by skip opens and closes the table without a read; -1 skips no one.
ReadOut readAmounts(const char* name, int32_t skip = -1) {
    const int32_t captains = gSize - 1;
    QovStatus mine = QOV_OK;
    std::vector<double> got;
    if (gRank == captains) {
        termRootHadoop(setupRootHadoop(name, 0, nullptr, 0, 0, &mine, nullptr));
    } else {
        const HdfsColumnRequest req{0, 8, 0, 0};
        HdfsTableHandle* h = setupHadoop(0, 0, 1, &req, &mine);
        double buf[5];
        for (int64_t n = 1; h != nullptr && mine == QOV_OK && gRank != skip && n > 0;) {
            n = readHadoop(h, reinterpret_cast<uint8_t*>(buf), sizeof buf);
            if (n < 0) mine = HdfsReadStatus(h);
            for (int64_t i = 0; i < n / 8; ++i) got.push_back(buf[i]);
        }
        closeHadoop(h);
    }
    ReadOut out;
    out.st.assign(static_cast<size_t>(gSize), 0);
    MPI_Allgather(&mine, 1, MPI_UINT32_T, out.st.data(), 1, MPI_UINT32_T, MPI_COMM_WORLD);
    int n = static_cast<int>(got.size());
    out.counts.assign(static_cast<size_t>(gSize), 0);
    MPI_Allgather(&n, 1, MPI_INT, out.counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    std::vector<int> offsets(static_cast<size_t>(gSize));
    int total = 0;
    for (int r = 0; r < gSize; ++r) {
        offsets[static_cast<size_t>(r)] = total;
        total += out.counts[static_cast<size_t>(r)];
    }
    out.all.assign(static_cast<size_t>(total), 0);
    MPI_Allgatherv(got.data(), n, MPI_DOUBLE, out.all.data(), out.counts.data(), offsets.data(), MPI_DOUBLE,
                   MPI_COMM_WORLD);
    std::sort(out.all.begin(), out.all.end());
    return out;
}

/*
** Where the blocks are, over the grid: a block whose replica on its
** Captain is gone is read by the Captain of the other replica in a second
** round, every row once; a Captain that closes without reading leaves no
** node waiting and the others read theirs; a block with no replica on a
** machine of the grid fails the open on every node with 0x84BFC83A.
*/
TEST_F(HdfsCubeMpi, AMissingBlockIsReadFromAnotherReplicaAnEarlyCloseLeavesNoOneWaitingAndABlockOffTheGridFailsAll) {
    // The checks depend on what the first read showed: which of cap1 and cap2 takes the shared
    // block is left open, and the test removes the replica that was in fact used. A barrier
    // follows each change to the store, before the ranks open it again.
    if (gSize - 1 < 3) GTEST_SKIP() << "three Captains hold the blocks";
    std::vector<double> want;
    for (int64_t r = 0; r < 13; ++r) want.push_back(static_cast<double>(r) * 1.5);
    // 13 rows in blocks of 4, 6 and 3, the middle one on two hosts.
    storeBlocks(root, "risk/moved", {{"cap0", 0, 4}, {"cap1+cap2", 4, 6}, {"cap2", 10, 3}});
    MPI_Barrier(MPI_COMM_WORLD);
    const ReadOut first = readAmounts("risk/moved");
    for (QovStatus st : first.st) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(first.all, want);
    /* the Captain that read the shared block loses its replica */
    const bool onOne = first.counts[1] == 6;
    // Cap1 and cap2 have the 6 rows of the middle block and cap2's own 3 between them: either 6
    // and 3 or 0 and 9.
    EXPECT_EQ(first.counts[1] + first.counts[2], 9);
    if (gRank == gSize - 1) fs::remove(root + (onOne ? "/nodes/cap1/blk_mv1" : "/nodes/cap2/blk_mv1_r1"));
    MPI_Barrier(MPI_COMM_WORLD);
    const ReadOut moved = readAmounts("risk/moved");
    for (QovStatus st : moved.st) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(moved.counts[1], onOne ? 0 : 6);
    // The Captain left with a replica reads the block: if cap1 had read it, cap2 now has 6 + 3 = 9
    // rows and cap1 none.
    EXPECT_EQ(moved.counts[2], onOne ? 9 : 3);
    EXPECT_EQ(moved.all, want) << "every row once, from the other replica";

    // Captain 0 closes unread, so its 4 rows are missing and 13 - 4 = 9 remain; its status must
    // still be QOV_OK.
    const ReadOut early = readAmounts("risk/moved", 0);
    for (QovStatus st : early.st) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(early.counts[0], 0);
    EXPECT_EQ(static_cast<int>(early.all.size()), 13 - moved.counts[0]);

    // No rank has the host name far, so that block has no reader although its file exists.
    storeBlocks(root, "risk/far", {{"cap0", 0, 4}, {"far", 4, 6}});
    MPI_Barrier(MPI_COMM_WORLD);
    const ReadOut none = readAmounts("risk/far");
    for (QovStatus st : none.st) EXPECT_EQ(st, HDFS_S_NOREPLICA);
}

// All tests run once per rank, in step. gRank and gSize have to be set before RUN_ALL_TESTS, since
// the fixture reads them in SetUp.
int main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gSize);
    ::testing::InitGoogleTest(&argc, argv);
    // With fewer than three ranks there would be no second Captain, so the program fails without
    // running a test.
    int rc = gSize >= 3 ? RUN_ALL_TESTS() : 1;
    int worst = 0;
    // The largest result goes to every rank, so a failure on one rank gives each process a failing
    // exit code; this has to run before MPI_Finalize.
    MPI_Allreduce(&rc, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
