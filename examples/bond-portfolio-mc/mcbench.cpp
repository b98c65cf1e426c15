/*
** Benchmark of the covariance simulation road: the simulation example's
** PRICE step (quvirel, one process) with its states drawn on the Captain
** at 1, 4 and 15 pricing threads, the states generated per second as the
** run notes them (its note counts from the draws' arrival, so it holds the
** steps between too); in the same run the Captain's state generation
** itself (the pricing threads' state task over the history's covariance
** factor and given draws, in this process) and a plain C++ loop that draws
** the same number of correlated normal changes (the Cholesky factor of the
** history's covariance times standard normals); then the PRICE of BONDS
** generated bonds under STATES simulated states, its wall time and the
** peak memory of the run.
**
**   bond_mc_bench [BONDS [STATES [WORKDIR]]]   (10000 10000 /tmp)
*/
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondvalue_test.h"
#include "grid/distribution/ostrelmkt.h"
#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "testkit.h"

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

bool replace(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from);
    if (at == std::string::npos) return false;
    text->replace(at, from.size(), to);
    return true;
}

/* The examples at work, the simulation's program cut after its PRICE step with the given threads and states. */
bool prepare(const fs::path& work, int32_t bonds, int32_t states, int32_t threads) {
    const fs::path examples = fs::path(TAVREL_SOURCE_DIR) / "examples";
    fs::remove_all(work);
    fs::create_directories(work);
    for (const char* name : {"bond-portfolio", "bond-portfolio-mc"})
        fs::copy(examples / name, work / name, fs::copy_options::recursive);
    if (bonds > 0) bondex::writePositions((work / "bond-portfolio" / "data" / "positions.csv").string(), bonds);
    const fs::path dir = work / "bond-portfolio-mc";
    std::string program = slurp(dir / "bond-portfolio-mc.qv");
    const size_t query = program.find("TAVREL TASK=QUERY CUBE='cube/mc';");
    if (query == std::string::npos || !replace(&program, "NTHREADS=4;", "NTHREADS=" + std::to_string(threads) + ";"))
        return false;
    program.erase(program.find("TAVREL TASK=QUERY CUBE='cube/mc';"));
    std::ofstream(dir / "bond-portfolio-mc.qv", std::ios::binary | std::ios::trunc) << program;
    std::string sim = slurp(dir / "environment" / "JQX_ANALYSIS_ITEM_SIMULATION.csv");
    if (!replace(&sim, "COVSIM,SIM,10000,", "COVSIM,SIM," + std::to_string(states) + ",")) return false;
    std::ofstream(dir / "environment" / "JQX_ANALYSIS_ITEM_SIMULATION.csv", std::ios::binary | std::ios::trunc) << sim;
    return true;
}

struct Run {
    bool ok = false;
    double wall = 0, generation = 0; /* seconds: the step, the states' generation as the run notes it */
    long peakKb = 0;                 /* the largest resident size of a child so far */
};

Run run(const fs::path& work) {
    Run r;
    const fs::path dir = work / "bond-portfolio-mc";
    const std::string command =
        "cd '" + dir.string() + "' && '" + QUVIREL_PROGRAM + "' --log run.log bond-portfolio-mc.qv > run.out 2>&1";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    r.wall = seconds(start, Clock::now());
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    r.peakKb = u.ru_maxrss;
    const std::string log = slurp(dir / "run.log");
    const size_t at = log.find("NOTE: Generation of ");
    if (at != std::string::npos) {
        const size_t colon = log.find("horizons: ", at);
        if (colon != std::string::npos) r.generation = std::strtod(log.c_str() + colon + 10, nullptr);
    }
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos;
    if (!r.ok) std::fprintf(stderr, "bond_mc_bench: the run failed; see %s\n", (dir / "run.log").c_str());
    return r;
}

/* The Cholesky factor of the covariance of the history's daily changes (lower, row by row, semi-definite). */
std::vector<double> choleskyOfHistory(const fs::path& csv, int32_t* n) {
    std::vector<std::vector<double>> days;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<double> v;
        std::stringstream ss(line);
        std::string f;
        std::getline(ss, f, ',');
        while (std::getline(ss, f, ',')) v.push_back(std::stod(f));
        days.push_back(v);
    }
    const size_t K = days.empty() ? 0 : days[0].size(), N = days.size() - 1;
    *n = static_cast<int32_t>(K);
    std::vector<double> mean(K, 0), cov(K * K, 0), L(K * K, 0);
    for (size_t t = 1; t <= N; ++t)
        for (size_t k = 0; k < K; ++k) mean[k] += (days[t][k] - days[t - 1][k]) / static_cast<double>(N);
    for (size_t t = 1; t <= N; ++t)
        for (size_t a = 0; a < K; ++a)
            for (size_t b = 0; b < K; ++b)
                cov[a * K + b] += (days[t][a] - days[t - 1][a] - mean[a]) * (days[t][b] - days[t - 1][b] - mean[b]) /
                                  static_cast<double>(N - 1);
    for (size_t i = 0; i < K; ++i)
        for (size_t j = 0; j <= i; ++j) {
            double s = cov[i * K + j];
            for (size_t k = 0; k < j; ++k) s -= L[i * K + k] * L[j * K + k];
            /* a factor that never moves (an FX spot held still) has a zero column */
            if (i == j) L[i * K + j] = s > 0 ? std::sqrt(s) : 0;
            else L[i * K + j] = L[j * K + j] > 0 ? s / L[j * K + j] : 0;
        }
    return L;
}

/* Seconds a plain loop takes to draw states correlated changes of the factor L onto a base vector. */
double plainDraws(const std::vector<double>& L, int32_t K, int32_t states, double* checksum) {
    std::mt19937_64 gen(20261231);
    std::normal_distribution<double> z;
    std::vector<double> draw(static_cast<size_t>(K)), state(static_cast<size_t>(K));
    const auto start = Clock::now();
    double sum = 0;
    for (int32_t s = 0; s < states; ++s) {
        for (double& d : draw) d = z(gen);
        for (int32_t i = 0; i < K; ++i) {
            double x = 0;
            for (int32_t j = 0; j <= i; ++j) x += L[static_cast<size_t>(i * K + j)] * draw[static_cast<size_t>(j)];
            state[static_cast<size_t>(i)] = 0.03 + std::sqrt(10.0) * x;
        }
        sum += state[static_cast<size_t>(s % K)];
    }
    *checksum = sum;
    return seconds(start, Clock::now());
}

/*
** Seconds the Captain's state task takes on T pricing threads to make
** states 10-day changes of the factor L from given standard normals onto
** rates of 3 % (additive changes, one horizon of ten days).
*/
double captainDraws(const std::vector<double>& L, int32_t K, int32_t states, int32_t T, double* checksum) {
    qovt::Kernel k;
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    NodeState ns{};
    OSTREL_OPTIONS o{};
    CubeCtx cube{};
    QovrskPrivate q{};
    o.threadsPerNode = T;
    o.marketRowWidth = K + 2;
    ns.options = o;
    q.node = &ns;
    q.shape.riskFactors = K;
    q.shape.horizons = 1;
    q.shape.cubeCount = 1;
    q.shape.expectedPositions = -1;
    q.gridThreadCount = T;
    q.cubes = &cube;
    double seconds = -1;
    if (SetQovrskPrivate(&q, &o) == QOV_OK) {
        /* row 0 the means (none), row k the k-th column of L from its diagonal down */
        const int64_t n = K + 1;
        std::vector<double> xpx(static_cast<size_t>(n * (n + 1) / 2), 0.0);
        for (int32_t c = 1, at = static_cast<int32_t>(n); c <= K; ++c)
            for (int32_t r = c; r <= K; ++r)
                xpx[static_cast<size_t>(at++)] = L[static_cast<size_t>((r - 1) * K + c - 1)];
        std::mt19937_64 gen(20261231);
        std::normal_distribution<double> z;
        std::vector<double> draws(static_cast<size_t>(states) * static_cast<size_t>(K));
        for (double& d : draws) d = z(gen);
        std::vector<double> base(static_cast<size_t>(K + 2), 0.03);
        base[0] = 0;
        base[1] = 0;
        std::vector<int32_t> codes(static_cast<size_t>(K), 2);
        const int32_t steps[1] = {10};
        const double dates[1] = {10.0};
        q.shape.horizonSteps = steps;
        q.shape.horizonDates = dates;
        q.shape.drawsPerStep = K;
        q.riskFactorCodes = codes.data();
        q.xpx = xpx.data();
        q.normalDraws = draws.data();
        q.normalDrawCount = static_cast<int64_t>(draws.size());
        int32_t S = states;
        ValueSet(&q, CV_STATE_COUNT, &S);
        double* bp = base.data();
        ValueSet(&q, CV_BASE_STATE, &bp);
        ThreadTask task{};
        task.kind = TASK_MARKET_STATES;
        const auto start = Clock::now();
        const QovStatus st = PerformTask(&q, &task);
        seconds = st == QOV_OK ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
        double sum = 0;
        for (int32_t t = 0; st == QOV_OK && t < q.threadCount; ++t)
            for (int32_t i = 0; i < q.threads[t]->stateCount; ++i)
                sum += GetMktPtrCtx(q.threads[t], 0, 0, i)[2 + (q.threads[t]->firstState + i) % K];
        *checksum = sum;
    }
    q.xpx = nullptr;
    q.normalDraws = nullptr;
    q.riskFactorCodes = nullptr;
    q.shape.horizonSteps = nullptr;
    q.shape.horizonDates = nullptr;
    CleanQovrsk(&q);
    Exported_QOVHandle = saved;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t bonds = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int32_t states = argc > 2 ? std::atoi(argv[2]) : 10000;
    const fs::path root = fs::path(argc > 3 ? argv[3] : "/tmp") / ("bond-mc-bench-" + std::to_string(getpid()));
    int32_t K = 0;
    const std::vector<double> L =
        choleskyOfHistory(fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio-mc" / "data" / "history.csv", &K);
    std::printf(
        "states generated per second (%d states of %d factors; the checksums agree when the Captain's states are the "
        "loop's):\n",
        states, K);
    for (const int32_t threads : {1, 4, 15}) {
        if (!prepare(root, 0, states, threads)) {
            std::fprintf(stderr, "bond_mc_bench: the example's program no longer reads as expected\n");
            return 1;
        }
        const Run r = run(root);
        if (!r.ok) return 1;
        double checksum = 0, captainSum = 0;
        const double plain = plainDraws(L, K, states, &checksum);
        const double own = captainDraws(L, K, states, threads, &captainSum);
        if (own <= 0) {
            std::fprintf(stderr, "bond_mc_bench: the Captain's state task failed\n");
            return 1;
        }
        std::printf(
            "  %2d threads: run's note %12.0f/s (%.3f s)   state task %12.0f/s (%.4f s, checksum %.6g)"
            "   plain loop %12.0f/s (%.4f s, checksum %.6g)\n",
            threads, r.generation > 0 ? states / r.generation : 0.0, r.generation, states / own, own, captainSum,
            states / plain, plain, checksum);
    }
    if (!prepare(root, bonds, states, 15)) return 1;
    const Run r = run(root);
    if (!r.ok) return 1;
    std::printf("PRICE of %d bonds x %d simulated states, 15 threads: %.2f s wall, peak memory %.1f MB\n", bonds,
                states, r.wall, r.peakKb / 1024.0);
    fs::remove_all(root);
    return 0;
}
