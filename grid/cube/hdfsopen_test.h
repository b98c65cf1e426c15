/*
** A grid of threads over the store's stand-in for the tests of opening and
** rebalancing stored cubes: every Captain with a host name of its own (the
** test alias), stored parts written by hand with their replicas, and the
** collective open of a cube on every node.
*/
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "grid/cube/qovrhadoop.h"
#include "grid/merge/cqgrid_test.h"
#include "qov/hdfs.h"
#include "qovext.h"
#include "testkit.h"

namespace hdfstest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline constexpr int32_t kMiB = 1048576;

inline std::string tmpName(const char* what) { return "/tmp/qovrhopen_" + std::string(what) + "_" + std::to_string(getpid()); }

/* The test alias of every rank's host name. */
inline std::vector<std::string> gHosts;

inline QovStatus aliasHost(char* buf, int32_t cap) {
    const size_t r = static_cast<size_t>(cqtest::tRank);
    if (r >= gHosts.size()) return QOV_S_BADARG;
    snprintf(buf, static_cast<size_t>(cap), "%s", gHosts[r].c_str());
    return QOV_OK;
}

/* The bytes of a stored part: the header with one entry per slice, the slices at 8-byte offsets, zeros to whole MiB. */
inline Bytes partImage(int32_t part, const std::vector<std::pair<int32_t, Bytes>>& slices, int32_t seven = 7) {
    const int32_t E = static_cast<int32_t>(slices.size());
    Bytes b(static_cast<size_t>((24 + 24 * E + 7) / 8 * 8), 0);
    const StoredPartHeader h{HDFS_PART_MARKER, seven, 113, part, E};
    memcpy(b.data(), &h, sizeof h);
    for (int32_t k = 0; k < E; ++k) {
        const Bytes& s = slices[static_cast<size_t>(k)].second;
        const StoredPartEntry e{slices[static_cast<size_t>(k)].first, 0, static_cast<int64_t>(s.size()),
                                static_cast<int64_t>(b.size())};
        memcpy(b.data() + 24 + 24 * k, &e, sizeof e);
        b.insert(b.end(), s.begin(), s.end());
        b.resize((b.size() + 7) / 8 * 8, 0);
    }
    b.resize((b.size() + kMiB - 1) / kMiB * kMiB, 0);
    return b;
}

inline Bytes pattern(size_t n, int seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i % 251);
    return b;
}

/* A grid of a General and n Captains, each Captain on host "cap<r>", over a stand-in store. */
struct OpenGrid : ::testing::Test {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    std::string root = tmpName("store");
    QovHdfsStore* s = nullptr;
    QOVPool* pool = nullptr;
    int32_t captains = 0;
    std::vector<HdfsCubeInfo*> infos;   /* by rank, the General's last */
    pid_t service = -1;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        fs::remove_all(root);
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
        qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
        QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
        pool = k.h->qovPoolCreate(k.h, &pp, L"open", nullptr);
    }
    void TearDown() override {
        release();
        if (service > 0) {
            kill(service, SIGTERM);
            waitpid(service, nullptr, 0);
        }
        qovhHdfsLocalClose(s);
        pool->destroy(pool);
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        Exported_QOVHandle = previous;
        fs::remove_all(root);
    }
    void release() {
        for (HdfsCubeInfo*& i : infos) ReleaseHdfsCube(&i);
        infos.clear();
    }
    /* n Captains; the hosts of the store are theirs and "far" (a machine without a Captain). */
    void captainsOn(int32_t n) {
        captains = n;
        cqtest::install(grid, n);
        grid.t.hostName = aliasHost;
        gHosts.clear();
        for (int32_t r = 0; r < n; ++r) gHosts.push_back("cap" + std::to_string(r));
        gHosts.push_back("general");
        for (int32_t r = 0; r < n; ++r) fs::create_directories(root + "/nodes/cap" + std::to_string(r));
        fs::create_directories(root + "/nodes/far");
    }
    /*
    ** A table of parts, each written from its host with copies replicas (copiesOf[p] for part p when given),
    ** the others on the next hosts by name.
    */
    void table(const std::string& base, const std::vector<std::pair<std::string, Bytes>>& parts, int32_t copies,
               const std::vector<int32_t>& copiesOf = {}) {
        int64_t largest = kMiB;
        for (const auto& p : parts) largest = std::max<int64_t>(largest, static_cast<int64_t>(p.second.size()));
        std::vector<std::string> pieces;
        const std::string t = HdfsCubeTableName(base.c_str());
        for (size_t k = 0; k < parts.size(); ++k) {
            const auto& p = parts[k];
            QovHdfsPieceSpec spec{t.c_str(), largest, k < copiesOf.size() ? copiesOf[k] : copies, kMiB, 0, 0, nullptr,
                                  0,         0};
            QovHdfsPiece* piece = nullptr;
            ASSERT_EQ(s->ops->pieceOpen(s, &spec, p.first.c_str(), &piece), QOV_OK);
            ASSERT_EQ(s->ops->pieceAppend(piece, p.second.data(), static_cast<int64_t>(p.second.size())), QOV_OK);
            std::string name;
            int32_t y = 0;
            int64_t z = 0;
            ASSERT_EQ(s->ops->pieceFinish(piece, &name, &y, &z), QOV_OK);
            pieces.push_back(name);
        }
        ASSERT_EQ(s->ops->join(s, t.c_str(), pieces), QOV_OK);
    }
    std::vector<QovHdfsBlock> blocks(const std::string& base) {
        std::vector<QovHdfsBlock> b;
        EXPECT_EQ(s->ops->listBlocks(s, HdfsCubeTableName(base.c_str()).c_str(), &b), QOV_OK);
        return b;
    }
    std::string replicaPath(const QovHdfsBlock& b) const { return root + "/nodes/" + b.host + "/" + b.file; }
    /* Open base on every node; the General journals into the kernel's default journal. */
    std::vector<QovStatus> open(const std::string& base) {
        release();
        infos.assign(static_cast<size_t>(captains) + 1, nullptr);
        QOVJournal* j = k.h->defaultJournal;
        return cqtest::run(
            grid,
            [&](int32_t r) {
                HdfsCubeInfo*& i = infos[static_cast<size_t>(r)];
                const QovStatus st = InitCubeForHdfs(pool, nullptr, 0, r, -1, base.c_str(), &i, kMiB);
                return st != QOV_OK ? st : LoadCubeFileFromHdfs(i, nullptr);
            },
            [&] {
                HdfsCubeInfo*& i = infos[static_cast<size_t>(captains)];
                const QovStatus st = InitCubeForHdfs(pool, j, 1, captains, -1, base.c_str(), &i, kMiB);
                return st != QOV_OK ? st : LoadCubeFileFromHdfs(i, j);
            });
    }
    HdfsCubeInfo* general() { return infos[static_cast<size_t>(captains)]; }
    /* The part table as (part number, holders) pairs by part number (entries are taken in report order). */
    std::vector<std::pair<int32_t, std::vector<int32_t>>> census() {
        std::vector<std::pair<int32_t, std::vector<int32_t>>> out;
        for (const HdfsPartTableEntry& e : general()->partTable) out.emplace_back(e.partNumber, e.holders);
        std::sort(out.begin(), out.end());
        return out;
    }
    const HdfsPartTableEntry& entryOf(int32_t part) {
        static const HdfsPartTableEntry none{};
        for (const HdfsPartTableEntry& e : general()->partTable)
            if (e.partNumber == part) return e;
        return none;
    }
    /* The host of the chosen replica of each block number, as the Captains received them. */
    std::vector<std::string> chosen(size_t blockCount) {
        std::vector<std::string> out(blockCount);
        for (int32_t r = 0; r < captains; ++r) {
            const HdfsCubeInfo* i = infos[static_cast<size_t>(r)];
            if (i == nullptr || i->handle == nullptr) continue;
            for (const HdfsBlockRecord& b : i->handle->records)
                if (b.chosen != 0 && static_cast<size_t>(b.first / 2) < blockCount)
                    out[static_cast<size_t>(b.first / 2)] = b.host;
        }
        return out;
    }
    void startService(int32_t seconds) {
        const std::string program = QOVH_HDFS_MPIDIR "/../bin/quvirel-hdfs";
        const std::string life = std::to_string(seconds);
        service = fork();
        if (service == 0) {
            execl(program.c_str(), program.c_str(), "datanode", root.c_str(), life.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && access((root + "/datanode.port").c_str(), R_OK) != 0; ++i) usleep(5000);
        ASSERT_EQ(access((root + "/datanode.port").c_str(), R_OK), 0) << "the service publishes its port";
    }
    std::wstring journalText() {
        k.h->defaultJournal->flush(k.h->defaultJournal);
        std::wstring all;
        for (const qovt::Line& l : k.captured.lines) all += l.text + L"\n";
        return all;
    }
};

}  // namespace hdfstest
