/*
** A block table written and read by three Captains at once (mpiexec -n 4,
** the last rank the General), in the direct mode on a local directory:
** the writer and the row reader, plain, compressed, enciphered and both,
** beside zlib's and the cipher's own speed on the same bytes and a plain
** read of the plain table's file, all in one run. Figures are MB/s of
** rows over all Captains (the slowest Captain's time).
*/
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "grid/cube/hdfs/hdfsreader.h"
#include "grid/cube/hdfs/hdfswriter.h"
#include "grid/cube/qovrhadoop.h"
#include "mpigrid.h"
#include "qov/ext/qoveeam.h"
#include "qov/ext/qovezlib.h"
#include "qovext.h"
#include "testkit.h"

#ifndef TAVREL_BUILD_TYPE
#define TAVREL_BUILD_TYPE "unknown"
#endif

namespace {

// The last rank is the General and holds no rows; the ranks below it are the Captains. For each
// kind of table all ranks write it, read it back and compare the byte total, then the codecs and a
// plain file read are timed alone. Each measurement goes through timed, which is collective, so a
// rank with no work still has to call it and return early inside.
int gRank = 0, gSize = 0;
constexpr int64_t kRow = 64;
constexpr int64_t kRowsPerCaptain = 524288; /* 32 MiB of rows a Captain */
// 524288 rows make exactly 32 calls of 16384. The write loop hands over a full call each time, so
// the row count must stay a multiple of this or the last call would run past the buffer.
constexpr int64_t kCall = 16384;            /* rows a write call */

// A row is a double at 0, text from 8 to 47 padded with blanks, and doubles at 48 and 56. The
// column list in main describes the same offsets, so the two change together.
std::vector<uint8_t> rowsOf(int rank) {
    std::vector<uint8_t> rows(static_cast<size_t>(kRowsPerCaptain * kRow), ' ');
    for (int64_t r = 0; r < kRowsPerCaptain; ++r) {
        uint8_t* p = rows.data() + r * kRow;
        // Ranks are 1e7 apart and a rank has only 524288 rows, so no id occurs twice.
        const double id = rank * 1e7 + static_cast<double>(r), v = 100.0 + static_cast<double>(r % 977) * 0.25;
        const double w = v * 1.01;
        memcpy(p, &id, 8);
        // Nine bytes leave out the terminating null; the letter follows at 17 and the blanks after
        // it stay.
        memcpy(p + 8, "POSITION_", 9);
        p[17] = static_cast<uint8_t>('A' + r % 26);
        memcpy(p + 48, &v, 8);
        memcpy(p + 56, &w, 8);
    }
    return rows;
}

/* The seconds of the slowest Captain for work done between two barriers. */
template <class F>
double timed(F&& work) {
    // The barrier gives all ranks a common start, so waiting for a late rank is not counted as
    // work.
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    work();
    // The time is taken before the second barrier, so it holds this rank's own work; the maximum
    // is then formed over all ranks and returned to each of them.
    const double mine = MPI_Wtime() - t0;
    MPI_Barrier(MPI_COMM_WORLD);
    double worst = 0;
    MPI_Allreduce(&mine, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return worst;
}

// Only Captains hold rows, hence gSize - 1. With four ranks that is 100663296 bytes, so half a
// second gives about 201.3 MB/s. A time of zero gives 0 instead of a division by zero.
double mbps(double seconds) {
    const double bytes = static_cast<double>(kRowsPerCaptain * kRow) * (gSize - 1);
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gSize);
    // One General and at least one Captain are needed; with a single rank the later division by
    // gSize - 1 would be by zero.
    if (gSize < 2) {
        MPI_Finalize();
        return 1;
    }
    const bool general = gRank == gSize - 1;
    qovt::Kernel k;
    Exported_QOVHandle = k.h;
    GridFunctionSlots t{};
    // Abort ends all ranks, since one that merely returned would leave the others waiting in the
    // next collective call.
    if (qovh_grid_mpi_setup(k.h, &t) != QOV_OK) MPI_Abort(MPI_COMM_WORLD, 1);
    gridstuff = &t;
    char dir[256] = {};
    if (general) {
        snprintf(dir, sizeof dir, "/tmp/hdfsgrid_bench_%d_XXXXXX", static_cast<int>(getpid()));
        if (mkdtemp(dir) == nullptr) dir[0] = 0;
    }
    // Only the General makes the directory, as mkdtemp would give each rank a different name. The
    // variable must be set before the first table call, because HdfsDirectMode reads the prefix
    // from it.
    MPI_Bcast(dir, sizeof dir, MPI_CHAR, gSize - 1, MPI_COMM_WORLD);
    setenv("QOVMPI_MAPRHDFSPREFIX", dir, 1);
    unsetenv("QOVMPI_YXUHDAT_PASSWORD_FILE");
    const std::vector<uint8_t> rows = general ? std::vector<uint8_t>{} : rowsOf(gRank);
    std::vector<uint8_t> key(HDFS_KEY_BYTES);
    // Each rank computes the same bytes, so the codec runs on the Captains need no key sent to
    // them.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    // The lengths 8, 40 and 16 add up to the 64 bytes of a row; VALUE spans both trailing doubles.
    const HdfsColumnSpec cols[3] = {{L"ID", 2, nullptr, 0, 1, 0, 8, 0, nullptr, 0, 0, 0, 0, 0},
                                    {L"NAME", 4, nullptr, 0, 2, 8, 40, 0, nullptr, 0, 0, 0, 0, 0},
                                    {L"VALUE", 5, nullptr, 0, 1, 48, 16, 0, nullptr, 0, 0, 0, 0, 0}};
    struct Kind {
        const char* name;
        uint32_t options;
    } kinds[] = {{"plain", 0},
                 {"compressed", HDFS_OPT_COMPRESS},
                 {"enciphered", HDFS_OPT_ENCRYPT},
                 {"both", HDFS_OPT_COMPRESS | HDFS_OPT_ENCRYPT}};
    if (general)
        printf("Build type: %s\nBlock table on %d Captains, %lld MiB of rows each, direct mode; MB/s of rows\n",
               TAVREL_BUILD_TYPE, gSize - 1, static_cast<long long>(kRowsPerCaptain * kRow >> 20));
    bool failed = false;
    for (const Kind& kind : kinds) {
        const std::string name = std::string("/bench_") + kind.name;
        HdfsTableDescriptor d{};
        d.name = name.c_str();
        d.nameLength = static_cast<int32_t>(name.size());
        d.rowLength = kRow;
        d.options = HDFS_OPT_REPLACE | kind.options;
        d.columns = cols;
        d.columnCount = 3;
        d.allColumns = 1;
        const bool enciphered = (kind.options & HDFS_OPT_ENCRYPT) != 0;
        // The key goes into the General's descriptor alone; Captains set only the option.
        if (general && enciphered) {
            d.key = key.data();
            d.keyLength = HDFS_KEY_BYTES;
        }
        QovStatus wst = QOV_OK;
        const double w = timed([&] {
            // The General skips this loop. A Captain stops at its first bad status, which then
            // also keeps it from the closing calls below.
            for (int64_t r = 0; !general && wst == QOV_OK && r < kRowsPerCaptain; r += kCall)
                wst = WriteHDFSData(&d, rows.data() + r * kRow, kCall * kRow, k.h->defaultJournal);
            // The General makes this call without rows and then the next one too, while a Captain
            // makes one such call after its 32 with data.
            if (general) wst = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            if (wst == QOV_OK) wst = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            if (wst == QOV_OK) wst = TermHDFSData(&d, wst);
        });
        QovStatus rst = QOV_OK;
        int64_t got = 0;
        const double r = timed([&] {
            if (general) {
                termRootHadoop(setupRootHadoop(name.c_str(), 0, enciphered ? key.data() : nullptr,
                                               enciphered ? HDFS_KEY_BYTES : 0, 0, &rst, nullptr));
                return;
            }
            const HdfsColumnRequest req{0, static_cast<int32_t>(kRow), 0, 0};
            HdfsTableHandle* h = setupHadoop(0, 0, 1, &req, &rst);
            std::vector<uint8_t> buf(static_cast<size_t>(kCall * kRow));
            // n starts at 1 only to enter the loop. Zero ends it normally; a negative count ends
            // it as a failure, and the status is taken while the handle is still open.
            for (int64_t n = 1; h != nullptr && n > 0;) {
                n = readHadoop(h, buf.data(), static_cast<int64_t>(buf.size()));
                if (n < 0) rst = HdfsReadStatus(h);
                else got += n;
            }
            closeHadoop(h);
        });
        /* slots are dealt round the Captains: every row once over all of them */
        long long all = 0, mine = got;
        MPI_Allreduce(&mine, &all, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
        const int bad = wst != QOV_OK || rst != QOV_OK ? 1 : 0;
        if (bad != 0) fprintf(stderr, "rank %d %s: write 0x%08X, read 0x%08X\n", gRank, kind.name, wst, rst);
        int anyBad = 0;
        MPI_Allreduce(&bad, &anyBad, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        // Statuses alone would miss lost or repeated rows, so the total is compared as well. Both
        // inputs are reduced over all ranks, so failed and the exit code agree everywhere.
        if (all != kRowsPerCaptain * kRow * (gSize - 1)) anyBad = 1;
        failed = failed || anyBad != 0;
        if (general)
            printf("%-12s write %8.1f   read %8.1f%s\n", kind.name, mbps(w), mbps(r), anyBad ? "  FAILED" : "");
    }
    /* the same bytes through zlib and the cipher alone, and a plain read of the plain table's file */
    HdfsCodec c;
    c.key = key;
    HdfsCodecOpen(&c, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED);
    // A chunk is 524288 bytes, so a Captain's 32 MiB split into 64 whole chunks and no short last
    // one has to be handled.
    const int64_t chunk = 8192 * kRow;
    std::vector<uint8_t> packed, back(rows.size());
    std::vector<int64_t> lengths;
    const double zc = timed([&] {
        if (general) return;
        packed.resize(static_cast<size_t>(c.zlib->bound(c.zlib, chunk)) * (rows.size() / chunk + 1));
        int64_t at = 0;
        for (int64_t r = 0; r < static_cast<int64_t>(rows.size()); r += chunk) {
            // room goes in as the space available and comes back as the packed length, so it is
            // set afresh for each chunk. The lengths are kept because the packed chunks lie end to
            // end and the next run has to find their starts.
            int64_t room = c.zlib->bound(c.zlib, chunk);
            c.zlib->compress(c.zlib, packed.data() + at, &room, rows.data() + r, chunk);
            lengths.push_back(room);
            at += room;
        }
    });
    const double zu = timed([&] {
        int64_t from = 0;
        for (size_t i = 0; !general && i < lengths.size(); ++i) {
            int64_t room = chunk;
            c.zlib->uncompress(c.zlib, back.data() + static_cast<int64_t>(i) * chunk, &room, packed.data() + from,
                               lengths[i]);
            from += lengths[i];
        }
    });
    const uint8_t salt[16] = {1, 2, 3};
    // ck points into c.key and salt, so both must stay in place until the decipher run is over,
    // and HdfsCodecClose comes after it.
    const QoveeamKey ck{c.key.data(), 64, salt, 16, {}};
    std::vector<uint8_t> sealed;
    const double ce = timed([&] {
        if (general) return;
        c.cipher->setKey(c.cipherObject, &ck);
        const uint8_t* out = nullptr;
        int64_t n = 0;
        c.cipher->encrypt(c.cipherObject, rows.data(), static_cast<int64_t>(rows.size()), &out, &n);
        // encrypt hands back a pointer and a length, and the copy becomes the input of the
        // decipher run. That copy counts in the time.
        sealed.assign(out, out + n);
    });
    const double cd = timed([&] {
        if (general) return;
        c.cipher->setKey(c.cipherObject, &ck);
        int64_t n = 0, rest = 0;
        c.cipher->decrypt(c.cipherObject, sealed.data(), static_cast<int64_t>(sealed.size()), back.data(), &n, &rest);
    });
    HdfsCodecClose(&c);
    /* each Captain reads a third of the plain file with read(2) */
    const double pr = timed([&] {
        if (general) return;
        const std::string path = std::string(dir) + "/bench_plain.yxuhdat";
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return;
        const off_t size = lseek(fd, 0, SEEK_END);
        // With three Captains and a file of 1200 bytes the parts start at 0, 400 and 800.
        const off_t part = size / (gSize - 1), from = part * gRank;
        std::vector<uint8_t> buf(1 << 20);
        for (off_t at = from; at < from + part;) {
            const ssize_t n =
                pread(fd, buf.data(), std::min<off_t>(static_cast<off_t>(buf.size()), from + part - at), at);
            // pread may return less than asked, so the position moves by what came; an error or
            // the end of the file stops the loop.
            if (n <= 0) break;
            at += n;
        }
        close(fd);
    });
    if (general) {
        printf("zlib alone   compress %8.1f   uncompress %8.1f\n", mbps(zc), mbps(zu));
        printf("cipher alone encipher %8.1f   decipher   %8.1f\n", mbps(ce), mbps(cd));
        printf("plain read of the plain table's file %8.1f\n", mbps(pr));
        // The error_code form does not throw, so a failed removal leaves the result of the run as
        // it is.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    qovh_grid_mpi_teardown(&t);
    gridstuff = nullptr;
    MPI_Finalize();
    return failed ? 1 : 0;
}
