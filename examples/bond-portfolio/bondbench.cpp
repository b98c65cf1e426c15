/*
** Benchmark of the main job: a generated portfolio of bonds priced under
** generated states through the whole PRICE road (quvirel on the example's
** program, one process), beside a plain C++ loop that values the same bonds
** under the same states with the same discounting on as many threads, in
** the same run. For each thread count and round it prints both rates, their
** ratio and the load average; then, per thread count, the ratio's
** min/median/max over the rounds. Per-core figures come from the one-thread
** runs only (a rate divided by its thread count hides what sharing costs).
** Where the load keeps the loop from its cores, the CPU time per valuation
** of both sides tells more than their rates: the road's is the whole run's
** (import and set-up included), so it is an upper bound. Last, the cube's
** write rate beside dd's flushed sequential write to the same disk.
**
**   bond_portfolio_bench [BONDS [STATES [WORKDIR [THREADS [ROUNDS]]]]]
**   THREADS is a comma-separated list (10000 1000 /tmp 1,<every core> 3)
*/
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bond-portfolio/bondvalue_test.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

/* The seconds a log line "...<what> took S seconds." gives, summed over its lines; -1 when none. */
double loggedSeconds(const std::string& log, const std::string& what) {
    double sum = -1;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) {
        const size_t took = log.find(" took ", at);
        if (took == std::string::npos) break;
        sum = (sum < 0 ? 0 : sum) + std::atof(log.c_str() + took + 6);
    }
    return sum;
}

/* Bytes of the files of dir whose names end with suffix. */
uint64_t bytesEndingWith(const fs::path& dir, const std::string& suffix) {
    uint64_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string f = e.path().filename().string();
        if (f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
            n += static_cast<uint64_t>(fs::file_size(e.path()));
    }
    return n;
}

/* CPU seconds (user and system) of this process's threads or of its waited-for children. */
double cpuSeconds(int who) {
    struct rusage u {};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

/* The one-minute load average, -1 when it cannot be read. */
double loadAverage() {
    double l[1] = {-1};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

/* Thread counts of a list such as "1,4,8"; empty when any of them is not a positive count. */
std::vector<int32_t> threadCounts(const std::string& list) {
    std::vector<int32_t> out;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        char* end = nullptr;
        const long t = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || t <= 0 || t > 4096) return {};
        out.push_back(static_cast<int32_t>(t));
    }
    return out;
}

/* Minimum, median and maximum of xs (not empty). */
struct Spread {
    double min, median, max;
};
Spread spread(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    const size_t n = xs.size();
    const double median = n % 2 == 1 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
    return Spread{xs.front(), median, xs.back()};
}

/* The plain loop's data: the same bonds and states, read from the same files. */
struct Plain {
    std::vector<bondex::Bond> bonds;
    std::vector<int> currency;  /* index of each bond's currency */
    std::vector<double> rates;  /* 30 zero rates per row: three currencies of ten pillars */
    size_t nRows = 0;           /* the base case and the states */
    std::vector<double> values; /* state-major, as the cube keeps them */
};

/* Values every bond under every row on threads threads (rows split in blocks); returns the seconds. */
double plainLoop(Plain* p, int32_t threads) {
    const size_t nb = p->bonds.size(), rows = p->nRows;
    const Clock::time_point t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int32_t t = 0; t < threads; ++t)
        pool.emplace_back([p, t, threads, nb, rows] {
            const size_t a = rows * static_cast<size_t>(t) / static_cast<size_t>(threads);
            const size_t b = rows * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
            /* in EUR, as the road converts: the same work per valuation */
            for (size_t s = a; s < b; ++s)
                for (size_t i = 0; i < nb; ++i)
                    p->values[s * nb + i] =
                        bondex::valueInEuro(p->bonds[i], p->rates.data() + 30 * s + 10 * p->currency[i]);
        });
    for (std::thread& x : pool) x.join();
    return seconds(t0, Clock::now());
}

/* One round at one thread count: both sides' seconds and CPU seconds, and the load before it. */
struct Round {
    int32_t threads;
    double road, roadCpu, writing; /* pricing seconds, the whole run's CPU seconds, cube writing seconds */
    double loop, loopCpu;
    double load;
};

}  // namespace

int main(int argc, char** argv) {
    const int32_t nBonds = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int32_t nStates = argc > 2 ? std::atoi(argv[2]) : 1000;
    const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    const int32_t cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const std::vector<int32_t> counts =
        threadCounts(argc > 4 ? argv[4] : (cores > 1 ? "1," + std::to_string(cores) : std::string("1")));
    const int32_t rounds = argc > 5 ? std::atoi(argv[5]) : 3;
    if (nBonds <= 0 || nStates <= 0 || counts.empty() || rounds <= 0) {
        std::fprintf(stderr, "bond_portfolio_bench: BONDS, STATES, every THREADS count and ROUNDS must be positive\n");
        return 2;
    }
    /* the work folder goes into the shell command that runs each round, between single quotes */
    std::error_code ec;
    if (!fs::is_directory(base, ec) || base.string().find('\'') != std::string::npos) {
        std::fprintf(stderr, "bond_portfolio_bench: DIR %s is not a folder, or holds a single quote\n",
                     base.string().c_str());
        return 2;
    }
    const fs::path example = fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio";
    const fs::path work = base / ("bondbench-" + std::to_string(getpid()));
    fs::remove_all(work, ec);
    fs::copy(example, work, fs::copy_options::recursive, ec);
    if (ec) {
        std::fprintf(stderr, "bond_portfolio_bench: the example cannot be copied to %s: %s\n", work.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    bondex::writePositions((work / "data" / "positions.csv").string(), nBonds);
    bondex::writeStates(example.string(), (work / "data" / "states.csv").string(), nStates);
    /* the example's program with the grid's timing lines and a thread count to fill in */
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string threadsWas = "NTHREADS=4;", prefixWas = "FILESPREFIX='cube/files';";
    {
        const size_t f = program.find(prefixWas);
        if (f == std::string::npos || program.find(threadsWas) == std::string::npos) {
            std::fprintf(stderr, "bond_portfolio_bench: the example's program no longer reads as expected\n");
            return 1;
        }
        program.replace(f, prefixWas.size(), "FILESPREFIX='cube/files' DEBUG_TIMING;");
        /* the PRICE road alone: no tables of prices and values, and nothing to export */
        for (const std::string& extra : {std::string(" OUTALLPRICE=mkt.prices\n       OUTINSTVALS=mkt.values"),
                                         std::string("EXPORT TABLE mkt.prices TO 'cube/prices.csv';\n"),
                                         std::string("EXPORT TABLE mkt.values TO 'cube/values.csv';\n")}) {
            const size_t at = program.find(extra);
            if (at == std::string::npos) {
                std::fprintf(stderr, "bond_portfolio_bench: the example's program no longer reads as expected\n");
                return 1;
            }
            program.erase(at, extra.size());
        }
    }

    Plain plain;
    plain.bonds = bondex::bonds(bondex::rows((work / "data" / "positions.csv").string()));
    {
        const std::vector<std::vector<std::string>> states = bondex::rows((work / "data" / "states.csv").string());
        const size_t first =
            static_cast<size_t>(std::find(states[0].begin(), states[0].end(), "EUR_Z3M") - states[0].begin());
        for (size_t s = 1; s < states.size(); ++s)
            for (size_t c = 0; c < 30; ++c) plain.rates.push_back(std::stod(states[s][first + c]));
        plain.nRows = states.size() - 1;
    }
    plain.currency.resize(plain.bonds.size());
    for (size_t b = 0; b < plain.bonds.size(); ++b) plain.currency[b] = bondex::currencyIndex(plain.bonds[b].currency);
    plain.values.assign(plain.bonds.size() * plain.nRows, 0.0);
    const double valuations = static_cast<double>(plain.bonds.size()) * static_cast<double>(plain.nRows);

    std::printf(
        "bond portfolio benchmark (%s build): %zu bonds x %zu states (base case included), %d cores, %d rounds\n",
        TAVREL_BUILD_TYPE, plain.bonds.size(), plain.nRows, cores, rounds);
    std::vector<Round> all;
    uint64_t cubeBytes = 0;
    double check = 0;
    for (int32_t r = 0; r < rounds; ++r)
        for (int32_t threads : counts) {
            std::string text = program;
            text.replace(text.find(threadsWas), threadsWas.size(), "NTHREADS=" + std::to_string(threads) + ";");
            std::ofstream(work / "bond-portfolio.qv", std::ios::trunc) << text;
            fs::remove_all(work / "cube");
            fs::create_directories(work / "cube" / "files");
            Round one{};
            one.threads = threads;
            one.load = loadAverage();
            const std::string command = "cd '" + work.string() + "' && '" + QUVIREL_PROGRAM +
                                        "' --log run.log bond-portfolio.qv > /dev/null 2>&1";
            const double c0 = cpuSeconds(RUSAGE_CHILDREN);
            const int rc = std::system(command.c_str());
            one.roadCpu = cpuSeconds(RUSAGE_CHILDREN) - c0;
            const std::string log = slurp(work / "run.log");
            if (rc != 0) {
                std::fprintf(stderr, "bond_portfolio_bench: the run failed (status %d); its log:\n%s", rc, log.c_str());
                return 1;
            }
            one.road = loggedSeconds(log, "RSKTIMER-Captain: Pricing methods complete");
            one.writing = loggedSeconds(log, "RSKTIMER-Captain: Pricing writing prices to files");
            if (one.road <= 0) {
                std::fprintf(stderr, "bond_portfolio_bench: the log gives no pricing time:\n%s", log.c_str());
                return 1;
            }
            cubeBytes = bytesEndingWith(work / "cube", "_price");
            const double l0 = cpuSeconds(RUSAGE_SELF);
            one.loop = plainLoop(&plain, threads);
            one.loopCpu = cpuSeconds(RUSAGE_SELF) - l0;
            check = 0;
            for (double v : plain.values) check += v;
            std::printf(
                "  round %d, %2d threads: road %.3e val/s, loop %.3e val/s, road/loop %.2f; CPU per valuation "
                "road %.0f ns (whole run), loop %.0f ns; load %.2f\n",
                r + 1, threads, valuations / one.road, valuations / one.loop, one.loop / one.road,
                one.roadCpu / valuations * 1e9, one.loopCpu / valuations * 1e9, one.load);
            all.push_back(one);
        }
    std::printf("  loop sum %.6e\n", check);

    for (int32_t threads : counts) {
        std::vector<double> ratio, road, loop, load, writing;
        for (const Round& one : all)
            if (one.threads == threads) {
                ratio.push_back(one.loop / one.road);
                road.push_back(valuations / one.road);
                loop.push_back(valuations / one.loop);
                load.push_back(one.load);
                if (one.writing > 0) writing.push_back(cubeBytes / 1e6 / one.writing);
            }
        const Spread q = spread(ratio), a = spread(road), b = spread(loop), l = spread(load);
        std::printf(
            "%2d threads: road/loop min %.2f median %.2f max %.2f | road median %.3e val/s, loop median %.3e "
            "val/s | load %.2f-%.2f\n",
            threads, q.min, q.median, q.max, a.median, b.median, l.min, l.max);
        if (threads == 1)
            std::printf("   per core (one-thread runs): road %.3e val/s, loop %.3e val/s\n", a.median, b.median);
        if (!writing.empty())
            std::printf("   cube: %.1f MB written at median %.0f MB/s (after pricing)\n", cubeBytes / 1e6,
                        spread(writing).median);
    }
    if (std::find(counts.begin(), counts.end(), 1) == counts.end())
        std::printf("no one-thread runs: no per-core figures\n");

    /* dd's sequential write of as many bytes, to the disk of the cube, flushed */
    const uint64_t ddMb = std::max<uint64_t>(64, cubeBytes >> 20);
    const std::string dd = "dd if=/dev/zero of='" + (work / "dd.bin").string() +
                           "' bs=1M count=" + std::to_string(ddMb) + " conv=fdatasync 2>/dev/null";
    const Clock::time_point d0 = Clock::now();
    const int ddRc = std::system(dd.c_str());
    const double ddSeconds = seconds(d0, Clock::now());
    fs::remove(work / "dd.bin");
    if (ddRc == 0) std::printf("dd (flushed) to the same disk: %.0f MB/s\n", ddMb * 1.048576 / ddSeconds);
    fs::remove_all(work);
    return 0;
}
