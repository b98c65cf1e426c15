/*
** Benchmarks of the host's block tables (members of a YXUHDAT library):
** MB/s of rows written (appended a run at a time, the close included)
** and read back, plain, compressed, enciphered and both, beside a plain
** write (with its sync) and read of the same bytes in the same run.
** 32 MiB of rows of 64 bytes: an id, a name of few letters, two values.
*/
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qov/hostapi.h"
#include "qov/tables.h"

namespace {

namespace fs = std::filesystem;

// A row is ID at 0, NAME at 8 for 40 bytes, V at 48 and W at 56. The fill, the column descriptions
// and both read loops repeat these offsets by hand, so they must change together.
constexpr int64_t kRowLength = 64;
// 33554432 bytes over 64 give 524288 rows.
constexpr int64_t kRows = (int64_t{32} << 20) / kRowLength;

// Holds what the benchmarks share: the kernel with its table services, a scratch directory named
// by process id, and the row image they write.
struct Session {
    QOVHandle* h = nullptr;
    fs::path dir;
    std::vector<uint8_t> rows;
    Session() {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        h = qovh_kernel_create(&cfg);
        qovh_tables_start(h);
        dir = fs::temp_directory_path() / ("blocktables_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "pwd") << "bench sesame\n";
        // Must be set before an enciphered table is written or read, as the key is made from this
        // file at that time.
        setenv("QOVMPI_YXUHDAT_PASSWORD_FILE", (dir / "pwd").c_str(), 1);
        const std::string d = dir.string();
        // The four libraries share one directory and differ only in option text. Names are
        // blank-padded to eight characters, the form block() builds from kLibs.
        const char* libs[4][2] = {{"PLAIN   ", ""},
                                  {"ZIP     ", "COMPRESS=YES"},
                                  {"CIPHER  ", "ENCRYPT=YES"},
                                  {"BOTH    ", "COMPRESS=YES ENCRYPT=YES"}};
        for (const auto& l : libs)
            xhlasn2(l[0], "YXUHDAT ", d.c_str(), static_cast<int32_t>(d.size()), 0, l[1][0] != 0 ? l[1] : nullptr);
        // The blanks remain as NAME's padding after its ten letters.
        rows.resize(static_cast<size_t>(kRows * kRowLength), ' ');
        for (int64_t r = 0; r < kRows; ++r) {
            uint8_t* p = rows.data() + r * kRowLength;
            // The value repeats every 977 rows, running from 100.0 to 344.0 in steps of 0.25; row
            // 4 has 101.0.
            const double id = static_cast<double>(r), v = 100.0 + static_cast<double>(r % 977) * 0.25, w = v * 1.01;
            std::memcpy(p, &id, 8);
            // Nine letters go in without the terminating null, and the tenth, at offset 17, cycles
            // through the alphabet: row 27 ends in B.
            std::memcpy(p + 8, "POSITION_", 9);
            p[17] = static_cast<uint8_t>('A' + r % 26);
            std::memcpy(p + 48, &v, 8);
            std::memcpy(p + 56, &w, 8);
        }
    }
    ~Session() {
        // The table services end before the kernel they started on is destroyed, and the directory
        // goes last.
        qovh_tables_end();
        qovh_kernel_destroy(h);
        fs::remove_all(dir);
    }
};

Session& session() {
    static Session s;
    return s;
}

// The benchmark argument indexes this array, so its names must match the libraries the session
// assigns.
const char* const kLibs[4] = {"PLAIN", "ZIP", "CIPHER", "BOTH"};

XoOpenBlock block(const char* lib, int32_t mode) {
    XoOpenBlock b{};
    std::memset(b.libref, ' ', 8);
    // lib must have at most eight characters, or the copy would run past the blank-filled field.
    std::memcpy(b.libref, lib, std::strlen(lib));
    b.memberLen = 4;
    std::memcpy(b.member, "ROWS", 4);
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = mode;
    b.limit = -1;
    b.one = 1;
    return b;
}

// Writes the whole row image as member ROWS of the given library; false when the open, a run or
// the close fails.
bool writeTable(const char* lib) {
    Session& s = session();
    XoTable* t = nullptr;
    XoOpenBlock b = block(lib, XO_MODE_OUTPUT);
    if (xoopen(&t, &b) != XO_OK) return false;
    XoVarList* l = nullptr;
    xvputi(t, 4, 33, &l);
    // Never filled: it only lends the column addresses handed to xvputd, while the row data comes
    // from the session's rows.
    uint8_t rec[kRowLength];
    XoVarDesc d;
    xvnamei(&d);
    d.name = "ID";
    d.type = XO_NUMERIC;
    d.length = 8;
    xvputd(l, &d, 0, rec, 0, 0, 0);
    xvnamei(&d);
    d.name = "NAME";
    d.type = XO_CHAR;
    d.length = 40;
    xvputd(l, &d, 0, rec + 8, 0, 0, 0);
    xvnamei(&d);
    d.name = "V";
    d.type = XO_NUMERIC;
    d.length = 8;
    xvputd(l, &d, 0, rec + 48, 0, 0, 0);
    xvnamei(&d);
    d.name = "W";
    d.type = XO_NUMERIC;
    d.length = 8;
    xvputd(l, &d, 0, rec + 56, 0, 0, 0);
    xvpute(l);
    /* runs of 1024 rows, as the system's writers hand them over */
    bool ok = true;
    // 524288 rows make exactly 512 full runs; the shorter last run matters only if the row count
    // changes.
    for (int64_t r = 0; ok && r < kRows; r += 1024)
        ok = xybyputrun(t, s.rows.data() + r * kRowLength, kRows - r < 1024 ? kRows - r : 1024, kRowLength, nullptr) ==
             XO_OK;
    // The close stands first in the condition so that it happens even after a failed run.
    return xoclose(t, 0) == XO_OK && ok;
}

void BlockTableWrite(benchmark::State& st) {
    const char* lib = kLibs[st.range(0)];
    st.SetLabel(lib);
    for (auto _ : st) {
        if (!writeTable(lib)) {
            st.SkipWithError("the block table was not written");
            return;
        }
    }
    // Counts row bytes, not file bytes, so compressed and plain rates compare directly.
    st.SetBytesProcessed(st.iterations() * kRows * kRowLength);
}
// Wall time is reported because CPU time would leave out the waiting on the disk.
BENCHMARK(BlockTableWrite)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BlockTableRead(benchmark::State& st) {
    const char* lib = kLibs[st.range(0)];
    st.SetLabel(lib);
    // Written once ahead of the timed loop, so this benchmark also works when run alone through a
    // filter.
    if (!writeTable(lib)) {
        st.SkipWithError("the block table was not written");
        return;
    }
    double sum = 0;
    for (auto _ : st) {
        XoTable* t = nullptr;
        XoOpenBlock b = block(lib, 0x1000001);
        if (xoopen(&t, &b) != XO_OK) {
            st.SkipWithError("the block table does not open");
            return;
        }
        int64_t n = 0;
        // Any status but XO_OK ends the loop, an error as much as the end of the table; the row
        // count below tells them apart.
        while (xybyget(t) == XO_OK) {
            double v = 0;
            std::memcpy(&v, t->record + 48, 8);
            sum += v;
            ++n;
        }
        xoclose(t, 0);
        if (n != kRows) {
            st.SkipWithError("rows are missing");
            return;
        }
    }
    // Keeps the compiler from dropping the sum, and with it the loads being measured.
    benchmark::DoNotOptimize(sum);
    st.SetBytesProcessed(st.iterations() * kRows * kRowLength);
}
BENCHMARK(BlockTableRead)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same bytes written to a file in 4 MiB writes and synced, as the table's close syncs. */
void PlainFileWrite(benchmark::State& st) {
    Session& s = session();
    const std::string path = (s.dir / "plain.bin").string();
    for (auto _ : st) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        for (size_t at = 0; ok && at < s.rows.size(); at += size_t{4} << 20) {
            const size_t n = std::min(s.rows.size() - at, size_t{4} << 20);
            // A short write counts as a failure and is not resumed; the image takes eight writes
            // of 4 MiB.
            ok = ::write(fd, s.rows.data() + at, n) == static_cast<ssize_t>(n);
        }
        ok = ok && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            st.SkipWithError("the plain file was not written");
            return;
        }
    }
    st.SetBytesProcessed(st.iterations() * kRows * kRowLength);
}
BENCHMARK(PlainFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the same file read back in 4 MiB reads, each row's value summed as the table read sums it. */
void PlainFileRead(benchmark::State& st) {
    Session& s = session();
    const std::string path = (s.dir / "plain.bin").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first read.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(s.rows.data()), static_cast<std::streamsize>(s.rows.size()));
    std::vector<uint8_t> buf(size_t{4} << 20);
    double sum = 0;
    for (auto _ : st) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int64_t total = 0;
        // Starting n at 1 lets the first read happen; a return of 0 or -1 then ends the loop.
        for (ssize_t n = 1; fd >= 0 && n > 0;) {
            n = ::read(fd, buf.data(), buf.size());
            // A full buffer holds 65536 whole rows, so no row straddles two full reads.
            for (ssize_t at = 0; at + kRowLength <= n; at += kRowLength) {
                double v = 0;
                std::memcpy(&v, buf.data() + at + 48, 8);
                sum += v;
            }
            if (n > 0) total += n;
        }
        if (fd >= 0) ::close(fd);
        // Also catches a failed open, which leaves the total at 0.
        if (total != kRows * kRowLength) {
            st.SkipWithError("the plain file was not read");
            return;
        }
    }
    benchmark::DoNotOptimize(sum);
    st.SetBytesProcessed(st.iterations() * kRows * kRowLength);
}
BENCHMARK(PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
