/*
** Benchmark of the session program's CSV import and export: MB/s and peak
** memory for a 1,000,000-row 5-column file and a 500,000-row 20-column one,
** beside `cat FILE > /dev/null` on the same file in the same run, and the
** peak memory of a session that logs 2,000,000 refused statements. Each
** measurement runs in a child process of its own, so peaks do not mix.
*/
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "qov/hostapi.h"
#include "qov/sup.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* A kB figure of /proc/self/status ("VmHWM", "VmRSS"). */
long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, std::strlen(key), key) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
    }
    return -1;
}

/* Processor seconds of this process so far. */
double cpuSeconds() {
    struct rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/* Forget the peak so far: the next VmHWM is the peak from here on. */
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

long fileBytes(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 ? static_cast<long>(sb.st_size) : 0;
}

/* A double in its shortest exact form, as an export writes it. */
void shortest(FILE* f, double v) {
    char buf[40];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    std::fwrite(buf, 1, static_cast<size_t>(r.ptr - buf), f);
}

/* Write the benchmark's CSV files: rows of ncol columns, every fifth a text. */
void writeCsv(const std::string& path, long rows, int ncol) {
    FILE* f = std::fopen(path.c_str(), "w");
    for (int c = 0; c < ncol; ++c) std::fprintf(f, "%sC%d", c ? "," : "", c);
    std::fputc('\n', f);
    uint64_t x = 88172645463325252ull;
    for (long r = 0; r < rows; ++r) {
        for (int c = 0; c < ncol; ++c) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            if (c) std::fputc(',', f);
            switch (c % 5) {
                case 0: std::fprintf(f, "POS%09ld", r); break;
                case 1: std::fprintf(f, "%llu", static_cast<unsigned long long>(x % 1000000)); break;
                case 2: shortest(f, static_cast<double>(x >> 11) / 9007199254740992.0 * 1000); break;
                case 3: shortest(f, static_cast<double>(x >> 12) / 4503599627370496.0); break;
                default: std::fputs((x & 1) ? "EUR" : "USD", f); break;
            }
        }
        std::fputc('\n', f);
    }
    std::fclose(f);
}

/* What a child measured. */
struct Figures {
    double seconds;           /* of the timed statement */
    double cpu;               /* processor seconds of it (user and system) */
    long baseKb;              /* resident memory before it */
    long peakKb;              /* peak resident memory while it ran */
};

/* Run program in a session; time the statement timed (after the rest of program). */
Figures inSession(const std::string& setup, const std::string& timed, bool quiet) {
    QovhKernelConfig cfg{};
    QOVHandle* h = qovh_kernel_create(&cfg);
    QovsSessionConfig scfg{};
    scfg.quiet = quiet ? 1 : 0;
    QovsSession* s = qovs_session_create(h, &scfg);
    int32_t rc = 0;
    if (!setup.empty()) qovs_session_run(s, setup.data(), static_cast<int64_t>(setup.size()), &rc);
    Figures f{};
    f.baseKb = statusKb("VmRSS:");
    resetPeak();
    double c0 = cpuSeconds(), t0 = now();
    qovs_session_run(s, timed.data(), static_cast<int64_t>(timed.size()), &rc);
    f.seconds = now() - t0;
    f.cpu = cpuSeconds() - c0;
    f.peakKb = statusKb("VmHWM:");
    if (rc != 0 && quiet) std::fprintf(stderr, "csv_bench: the statement ended with %d\n", rc);
    qovs_session_destroy(s);
    qovh_kernel_destroy(h);
    return f;
}

/* The figures of one measurement run in a child process (standard output to /dev/null when quiet is off). */
Figures measured(const std::string& setup, const std::string& timed, bool quiet) {
    int fd[2];
    if (::pipe(fd) != 0) return Figures{};
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fd[0]);
        if (!quiet && std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(1);
        Figures f = inSession(setup, timed, quiet);
        ssize_t n = ::write(fd[1], &f, sizeof f);
        ::_exit(n == sizeof f ? 0 : 1);
    }
    ::close(fd[1]);
    Figures f{};
    if (::read(fd[0], &f, sizeof f) != sizeof f) f = Figures{};
    ::close(fd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return f;
}

/* Seconds of `cat path > /dev/null`, the page cache warm. */
double catSeconds(const std::string& path) {
    std::string cmd = "cat '" + path + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) return 0;
    double t0 = now();
    if (std::system(cmd.c_str()) != 0) return 0;
    return now() - t0;
}

void report(const char* what, long bytes, const Figures& f) {
    double mb = static_cast<double>(bytes) / 1e6;
    std::printf("  %-28s %6.3f s %7.1f MB/s (cpu %6.3f s %7.1f MB/s)  peak %6.1f MB (%.1f above %.1f before)\n", what,
                f.seconds, mb / f.seconds, f.cpu, mb / f.cpu, f.peakKb / 1024.0, (f.peakKb - f.baseKb) / 1024.0,
                f.baseKb / 1024.0);
}

void runFile(const std::string& dir, const char* name, long rows, int ncol, const std::string& columns) {
    std::string csv = dir + "/" + name + ".csv", out = dir + "/" + name + ".out.csv";
    writeCsv(csv, rows, ncol);
    long bytes = fileBytes(csv);
    double cat = catSeconds(csv);
    std::printf("%s: %ld rows, %d columns, %.1f MB\n", name, rows, ncol, bytes / 1e6);
    std::printf("  %-28s %6.3f s %7.1f MB/s\n", "cat FILE > /dev/null", cat, bytes / 1e6 / cat);
    std::string import = "IMPORT TABLE t FROM '" + csv + "';";
    report("import, columns inferred", bytes, measured("", import, true));
    report("import, COLUMNS= declared", bytes, measured("", "IMPORT TABLE t FROM '" + csv + "' COLUMNS=" + columns + ";", true));
    Figures e = measured(import, "EXPORT TABLE t TO '" + out + "';", true);
    report("export", fileBytes(out), e);
    std::printf("  %-28s %s\n", "export gives the file back", std::system(("cmp -s '" + csv + "' '" + out + "'").c_str()) == 0 ? "yes" : "NO");
    std::remove(csv.c_str());
    std::remove(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("build type: %s\n", TAVREL_BUILD_TYPE);
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string five = "(", twenty = "(";
    for (int c = 0; c < 20; ++c) {
        std::string col = "C" + std::to_string(c) + (c % 5 == 0 ? " $ 12 " : c % 5 == 4 ? " $ 3 " : " N ");
        if (c < 5) five += col;
        twenty += col;
    }
    runFile(dir, "csv5", 1000000, 5, five + ")");
    runFile(dir, "csv20", 500000, 20, twenty + ")");
    std::string bad;
    for (int k = 0; k < 2000000; ++k) bad += "BOGUS statement;\n";
    Figures f = measured("", bad, false);
    std::printf("2,000,000 refused statements, log to /dev/null: %.3f s, peak %.1f MB (%.1f MB above the %.1f MB before)\n",
                f.seconds, f.peakKb / 1024.0, (f.peakKb - f.baseKb) / 1024.0, f.baseKb / 1024.0);
    return 0;
}
