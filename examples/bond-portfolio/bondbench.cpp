/*
** Benchmark of the main job: a generated portfolio of bonds priced under
** generated states through the whole PRICE road (quvirel on the example's
** program, one process, every core), beside a plain C++ loop that values
** the same bonds under the same states with the same discounting, in the
** same run. Prints valuations per second per core for both and their
** ratio, the run's seconds split into set-up, pricing and cube writing,
** and the cube's write rate beside dd's sequential write to the same disk.
**
**   bond_portfolio_bench [BONDS [STATES [WORKDIR [THREADS]]]]
**   (10000 1000 /tmp, every core)
*/
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
    const int32_t nBonds = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int32_t nStates = argc > 2 ? std::atoi(argv[2]) : 1000;
    const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    const int32_t threads = argc > 4 ? std::atoi(argv[4]) : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    if (nBonds <= 0 || nStates <= 0 || threads <= 0) {
        std::fprintf(stderr, "bond_portfolio_bench: BONDS, STATES and THREADS must be positive\n");
        return 2;
    }
    const fs::path example = fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio";
    const fs::path work = base / ("bondbench-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(example, work, fs::copy_options::recursive);
    bondex::writePositions((work / "data" / "positions.csv").string(), nBonds);
    bondex::writeStates(example.string(), (work / "data" / "states.csv").string(), nStates);
    {
        /* the example's program on every core, with the grid's timing lines */
        std::string program = slurp(work / "bond-portfolio.qv");
        const std::string threadsWas = "NTHREADS=4;", prefixWas = "FILESPREFIX='cube/files';";
        const size_t t = program.find(threadsWas), f = program.find(prefixWas);
        if (t == std::string::npos || f == std::string::npos) {
            std::fprintf(stderr, "bond_portfolio_bench: the example's program no longer reads as expected\n");
            return 1;
        }
        /* the later text first, so that the earlier one's place still holds */
        const std::string threadsNow = "NTHREADS=" + std::to_string(threads) + ";";
        const std::string prefixNow = "FILESPREFIX='cube/files' DEBUG_TIMING;";
        if (t > f) {
            program.replace(t, threadsWas.size(), threadsNow);
            program.replace(f, prefixWas.size(), prefixNow);
        } else {
            program.replace(f, prefixWas.size(), prefixNow);
            program.replace(t, threadsWas.size(), threadsNow);
        }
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
        std::ofstream(work / "bond-portfolio.qv") << program;
    }

    /* the PRICE road */
    const std::string command = "cd '" + work.string() + "' && '" + QUVIREL_PROGRAM +
                                "' --log run.log bond-portfolio.qv > /dev/null 2>&1";
    const Clock::time_point r0 = Clock::now();
    const int rc = std::system(command.c_str());
    const double whole = seconds(r0, Clock::now());
    const std::string log = slurp(work / "run.log");
    if (rc != 0) {
        std::fprintf(stderr, "bond_portfolio_bench: the run failed (status %d); its log:\n%s", rc, log.c_str());
        return 1;
    }
    const double pricing = loggedSeconds(log, "RSKTIMER-Captain: Pricing methods complete");
    const double writing = loggedSeconds(log, "RSKTIMER-Captain: Pricing writing prices to files");
    const uint64_t cubeBytes = bytesEndingWith(work / "cube", "_price");

    /* the plain loop: the same bonds, the same states, read from the same files, one core */
    const std::vector<bondex::Bond> bonds = bondex::bonds(bondex::rows((work / "data" / "positions.csv").string()));
    const std::vector<std::vector<std::string>> states = bondex::rows((work / "data" / "states.csv").string());
    const size_t first = static_cast<size_t>(std::find(states[0].begin(), states[0].end(), "EUR_Z3M") - states[0].begin());
    std::vector<double> rates;
    for (size_t s = 1; s < states.size(); ++s)
        for (size_t c = 0; c < 30; ++c) rates.push_back(std::stod(states[s][first + c]));
    const size_t nRows = states.size() - 1;    /* the base case and the states */
    std::vector<int> currency(bonds.size());
    for (size_t b = 0; b < bonds.size(); ++b) currency[b] = bondex::currencyIndex(bonds[b].currency);
    std::vector<double> values(bonds.size() * nRows);
    const Clock::time_point p0 = Clock::now();
    for (size_t s = 0; s < nRows; ++s)
        for (size_t b = 0; b < bonds.size(); ++b)
            values[s * bonds.size() + b] = bondex::value(bonds[b], rates.data() + 30 * s + 10 * currency[b]);
    const double plain = seconds(p0, Clock::now());
    double check = 0;
    for (double v : values) check += v;

    /* dd's sequential write of as many bytes, to the disk of the cube, flushed */
    const uint64_t ddMb = std::max<uint64_t>(64, cubeBytes >> 20);
    const std::string dd = "dd if=/dev/zero of='" + (work / "dd.bin").string() + "' bs=1M count=" + std::to_string(ddMb) +
                           " conv=fdatasync 2>&1 | tail -1";
    const Clock::time_point d0 = Clock::now();
    std::string ddOut;
    if (FILE* f = popen(dd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f) != nullptr) ddOut += buf;
        pclose(f);
    }
    const double ddSeconds = seconds(d0, Clock::now());
    fs::remove(work / "dd.bin");

    const double valuations = static_cast<double>(bonds.size()) * static_cast<double>(nRows);
    const double roadPerCore = pricing > 0 ? valuations / pricing / threads : 0;
    const double plainPerCore = valuations / plain;
    std::printf("bond portfolio benchmark (%s build): %zu bonds x %zu states (base case included), %d cores\n",
                TAVREL_BUILD_TYPE, bonds.size(), nRows, threads);
    std::printf("  PRICE road: %.3e valuations/s per core (pricing %.3f s on %d threads)\n", roadPerCore, pricing, threads);
    std::printf("  plain loop: %.3e valuations/s per core (%.3f s on one core; sum %.6e)\n", plainPerCore, plain, check);
    std::printf("  ratio plain/road per core: %.2f (goal: at most 3)\n", roadPerCore > 0 ? plainPerCore / roadPerCore : 0);
    std::printf("  whole run %.3f s: set-up %.3f s (import, export, grid set-up), pricing %.3f s, cube writing %.3f s\n",
                whole, whole - pricing - writing, pricing, writing);
    std::printf("  cube: %.1f MB written at %.0f MB/s; dd (flushed) %.0f MB/s\n", cubeBytes / 1e6,
                writing > 0 ? cubeBytes / 1e6 / writing : 0.0, ddMb * 1.048576 / ddSeconds);
    fs::remove_all(work);
    return 0;
}
