/*
** Benchmark of a VaR and ES query of a large cube on one process: a
** generated cube of POSITIONS x STATES values held as the Captain holds a
** loaded PRICES slice (each pricing thread its block of states, the base
** case on the last), queried at two levels (ALPHA 0.05 and 0.01) as the
** QUERY run does, each level a query of its own: the Captain's query sums
** of the portfolio (RunQuery, GetQueryRow, on every core) and the General's
** statistics of the row (RunNewStatQuery, the Captain's messages held in
** memory). Beside it, in the same run, one plain C++ pass over the same
** values: each state's portfolio value summed, then at each level the
** quantile selected with nth_element and the tail mean taken. Prints the
** seconds of both, their ratio, and checks that both give the same VaR
** and ES.
**
**   query_vares_bench [POSITIONS [STATES [THREADS]]]   (100000 10000, every core)
**
** The cube must fit in half the memory the machine has available; when it
** does not, the states are cut to what fits and the run says so.
*/
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/query/ostrelgqstat.h"
#include "grid/query/qovrskq.h"
#include "grid/query/statpeers_bench.h"
#include "grid/stats/qovstrow.h"
#include "qovext.h"

#ifndef TAVREL_BUILD_TYPE
#define TAVREL_BUILD_TYPE "unknown"
#endif

namespace {

using namespace statbench;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRow = STATS_HDR_BYTES + 8 * STATS_BUILTIN;
constexpr double kLevels[2] = {0.05, 0.01};
constexpr int kRepeats = 3;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

/* The machine's available memory in bytes (MemAvailable), 0 when it cannot be read. */
uint64_t availableBytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    return 0;
}

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/*
** Value of position p in state s (s = states: the base case): its notional
** moved by a market factor of the state, its own sensitivity to it and a
** noise of its own, so that the portfolio's values have a spread tail.
*/
double positionValue(int32_t p, int32_t s, int32_t states) {
    const double notional = 1000.0 * static_cast<double>(1 + p % 97);
    if (s == states) return notional;
    const double factor = std::ldexp(static_cast<double>(mix(static_cast<uint64_t>(s)) >> 11), -53) - 0.5;
    const double noise = std::ldexp(static_cast<double>(mix(static_cast<uint64_t>(p) << 24 ^ static_cast<uint64_t>(s)) >> 11), -53) - 0.5;
    const double beta = 0.5 + static_cast<double>(p % 13) / 13.0;
    return notional * (1.0 + 0.04 * beta * factor + 0.01 * noise);
}

/* The cube as the Captain's pricing threads hold it: block t has its states' values per position, then the base case on the last. */
struct Cube {
    int32_t positions = 0;
    int32_t states = 0;
    int32_t threads = 0;
    std::vector<int32_t> first;            /* per block its first state */
    std::vector<int32_t> length;           /* per block the values of a position's row */
    std::vector<std::vector<double>> blocks;
};

/* Generates the cube, one filling thread per block. */
void generate(Cube* c) {
    c->first.resize(static_cast<size_t>(c->threads));
    c->length.resize(static_cast<size_t>(c->threads));
    c->blocks.resize(static_cast<size_t>(c->threads));
    for (int32_t t = 0, first = 0; t < c->threads; ++t) {
        const int32_t S = c->states / c->threads + (t < c->states % c->threads ? 1 : 0);
        c->first[static_cast<size_t>(t)] = first;
        c->length[static_cast<size_t>(t)] = S + (t == c->threads - 1 ? 1 : 0);
        first += S;
    }
    std::vector<std::thread> fill;
    for (int32_t t = 0; t < c->threads; ++t)
        fill.emplace_back([c, t] {
            const int32_t L = c->length[static_cast<size_t>(t)], f = c->first[static_cast<size_t>(t)];
            auto& b = c->blocks[static_cast<size_t>(t)];
            b.resize(static_cast<size_t>(c->positions) * static_cast<size_t>(L));
            for (int32_t p = 0; p < c->positions; ++p) {
                double* row = b.data() + static_cast<size_t>(p) * static_cast<size_t>(L);
                for (int32_t k = 0; k < L; ++k) row[k] = positionValue(p, f + k, c->states);
            }
        });
    for (auto& th : fill) th.join();
}

/* VaR and ES of one level. */
struct Tail {
    double var = 0.0;
    double es = 0.0;
};

/*
** The plain pass: every state's portfolio value summed over the positions,
** then per level the quantile (between the order statistics floor(n a)
** and floor(n a) + 1) selected with nth_element and the mean of the lower
** tail below it (the lower neighbour included when it has weight).
*/
void plainPass(const Cube& c, Tail out[2]) {
    std::vector<double> sums(static_cast<size_t>(c.states), 0.0);
    for (int32_t t = 0; t < c.threads; ++t) {
        const int32_t L = c.length[static_cast<size_t>(t)], f = c.first[static_cast<size_t>(t)];
        const int32_t S = t == c.threads - 1 ? L - 1 : L;
        double* cell = sums.data() + f;
        const double* row = c.blocks[static_cast<size_t>(t)].data();
        for (int32_t p = 0; p < c.positions; ++p, row += L)
            for (int32_t k = 0; k < S; ++k) cell[k] += row[k];
    }
    const double n = static_cast<double>(c.states);
    for (int i = 0; i < 2; ++i) {
        const double np = n * kLevels[i];
        const double eps = std::min(1e-06, n * 1.110223024625157e-13);
        const double f = std::floor(np + eps);
        double g = np - f;
        if (g <= eps) g = 0;
        const auto lo = static_cast<size_t>(std::max(std::min(f, n) - 1, 0.0));
        std::nth_element(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(lo), sums.end());
        const double a = sums[lo];
        const double b = lo + 1 < sums.size() && f + 1 <= n ? *std::min_element(sums.begin() + static_cast<std::ptrdiff_t>(lo) + 1, sums.end()) : a;
        out[i].var = a == b ? a : (1 - g) * a + g * b;
        const size_t tail = lo + (g != 0 ? 1 : 0);
        double s = 0.0;
        for (size_t k = 0; k < tail; ++k) s += sums[k];
        out[i].es = tail > 0 ? s / static_cast<double>(tail) : a;
    }
}

/* A Captain of T pricing threads over the cube, and the General of that one Captain, on one kernel. */
struct Query {
    qovrsktest::Core core;
    Cube& cube;
    QOVPool* capPool = nullptr;
    QoveavlExt* avl = nullptr;
    RowsContainer* rc = nullptr;
    CubeQueryCtx cq{};
    int32_t pass = 0;
    std::vector<int32_t> posLevels;        /* every position's level: 0, the one node */
    QueryCubes q{};
    std::vector<double> row;               /* the portfolio's states, then its base value */
    StatGeneral general;
    bool ready = false;

    explicit Query(Cube& c) : core(c.threads), cube(c) {
        QOVHandle* h = core.k.h;
        ready = core.start() == QOV_OK;
        QOVPoolParams pp{};
        capPool = h->qovPoolCreate(h, &pp, L"CaptQueryPool", nullptr);
        avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        std::vector<CbfPriceSource> src(static_cast<size_t>(c.threads));
        std::vector<ThreadRowLayout> lay(static_cast<size_t>(c.threads));
        for (int32_t t = 0; t < c.threads; ++t) {
            src[static_cast<size_t>(t)] = {1, 0, nullptr, c.blocks[static_cast<size_t>(t)].data(), nullptr, -1};
            lay[static_cast<size_t>(t)] = {0, c.length[static_cast<size_t>(t)], 0, 0, 0};
        }
        ready = ready && capPool != nullptr && avl != nullptr &&
                qovrrcInitRowsContainer(h, nullptr, 0, c.threads, 0, &rc) == QOV_OK &&
                qovrrcLoadFromPrices(rc, c.positions, src.data(), lay.data(), nullptr, nullptr, nullptr) == QOV_OK;
        pass = c.positions;
        cq.positions = c.positions;
        cq.resultSets = 1;
        cq.values = rc;
        posLevels.assign(static_cast<size_t>(c.positions), 0);
        cq.posLevels = posLevels.data();
        cq.levelCount = c.positions;
        q.host = h;
        q.avl = avl;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &cq;
        q.passCounts = &pass;
        q.thread = core.q.threads != nullptr ? core.q.threads[0] : nullptr;
        q.compute = &core.q;
        q.V = 1;
        q.totalStates = c.states;
        q.headerRows = 1;
        row.resize(static_cast<size_t>(c.states) + 1);

        ready = ready && general.init(h, {c.states}, c.threads);
    }
    ~Query() {
        FreeQueryMemory(&q);
        qovrrcReleaseRowsContainer(&rc);
        if (avl != nullptr) avl->base.release(&avl->base);
        if (capPool != nullptr) capPool->destroy(capPool);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    /* The Captain's query sums of the portfolio (no class variable): its one row into row; its positions. */
    bool captainSums(int32_t* frequency) {
        OSTREL_CROSINFO none{};
        const int32_t noClass = 0;
        int32_t rows = 0;
        QueryHeader* headers = nullptr;
        int32_t* keys = nullptr;
        bool ok = RunQuery(&q, capPool, &none, &noClass, &rows, &headers, &keys, 1) == QOV_OK && rows == 1 &&
                  GetQueryRow(&q, &headers[0], row.data(), cube.states + 1) != nullptr;
        if (ok) *frequency = headers[0].frequency;
        FreeQueryMemory(&q);
        capPool->clear(capPool);
        return ok;
    }

    /* The Captain's messages of the statistics query of row (one set, one chunk), as the General reads them. */
    void script(int32_t frequency) {
        auto& m = general.peers.from[0];
        m.clear();
        Bytes header(static_cast<size_t>(kRow), 0);
        const int32_t set = 0, level = -2, count = 0;
        std::memcpy(&header[STATS_HDR_FLAGS], &general.var.attr[3], 4);
        std::memcpy(&header[HDR_SET], &set, 4);
        std::memcpy(&header[STATS_HDR_NINST], &frequency, 4);
        m.push_back(intBytes(1));
        m.push_back(intBytes(0));
        m.push_back(intBytes(1));
        m.push_back(header);
        m.push_back(intBytes(-1));
        m.push_back(intBytes(level));
        m.push_back(intBytes(1));
        m.push_back(intBytes(OSTREL_W_OK));
        m.push_back(bytesOf(row.data(), row.size()));
        m.push_back(intBytes(count));
        m.push_back(intBytes(0));
        m.push_back(intBytes(0));
    }

    /* The General's statistics of the row at level alpha: its VaR and ES. */
    bool generalStatistics(double alpha, Tail* out) {
        if (general.run(alpha, false) != QOV_OK || general.qs.statHeaders == nullptr) return false;
        out->var = general.stat(0, ST_VAR);
        out->es = general.stat(0, ST_ES);
        return general.peers.from[0].empty();
    }
};

bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

}  // namespace

int main(int argc, char** argv) {
    const int32_t positions = argc > 1 ? std::atoi(argv[1]) : 100000;
    int32_t states = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int32_t threads = argc > 3 ? std::atoi(argv[3]) : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    if (positions <= 0 || states <= 200 || threads <= 0 || threads > states) {
        std::fprintf(stderr, "query_vares_bench: POSITIONS and THREADS must be positive, STATES above 200 and at least THREADS\n");
        return 2;
    }
    const uint64_t available = availableBytes();
    const uint64_t asked = static_cast<uint64_t>(positions) * (static_cast<uint64_t>(states) + 1) * sizeof(double);
    std::printf("query VaR/ES benchmark (%s build): %d positions x %d states, %d threads\n", TAVREL_BUILD_TYPE, positions,
                states, threads);
    std::printf("  cube: %d x (%d + 1) x 8 bytes = %.2f GB; memory available %.2f GB\n", positions, states, asked / 1e9,
                available / 1e9);
    if (available > 0 && asked > available / 2) {
        const uint64_t fit = available / 2 / sizeof(double) / static_cast<uint64_t>(positions);
        if (fit <= 201) {
            std::fprintf(stderr, "query_vares_bench: not even 200 states of %d positions fit in half of %.2f GB\n", positions,
                         available / 1e9);
            return 1;
        }
        states = static_cast<int32_t>(fit - 1);
        std::printf("  the cube does not fit in half the available memory: cut to %d states (%.2f GB)\n", states,
                    static_cast<double>(positions) * (states + 1) * 8 / 1e9);
    }

    Cube cube;
    cube.positions = positions;
    cube.states = states;
    cube.threads = threads;
    const Clock::time_point g0 = Clock::now();
    generate(&cube);
    std::printf("  generated in %.2f s\n", seconds(g0, Clock::now()));

    Query query(cube);
    if (!query.ready) {
        std::fprintf(stderr, "query_vares_bench: the Captain or the General could not be set up\n");
        return 1;
    }
    double bestSystem = 1e300, bestSums = 0, bestStats = 0, bestPlain = 1e300;
    Tail system[2], plain[2];
    for (int rep = 0; rep < kRepeats; ++rep) {
        double sums = 0, stats = 0;
        for (int i = 0; i < 2; ++i) {
            int32_t frequency = 0;
            const Clock::time_point a = Clock::now();
            if (!query.captainSums(&frequency) || frequency != positions) {
                std::fprintf(stderr, "query_vares_bench: the Captain's query sums failed\n");
                return 1;
            }
            const Clock::time_point b = Clock::now();
            query.script(frequency);
            const Clock::time_point c = Clock::now();
            if (!query.generalStatistics(kLevels[i], &system[i])) {
                std::fprintf(stderr, "query_vares_bench: the General's statistics failed\n");
                return 1;
            }
            const Clock::time_point d = Clock::now();
            sums += seconds(a, b);
            stats += seconds(c, d);
        }
        if (sums + stats < bestSystem) {
            bestSystem = sums + stats;
            bestSums = sums;
            bestStats = stats;
        }
        const Clock::time_point p0 = Clock::now();
        plainPass(cube, plain);
        bestPlain = std::min(bestPlain, seconds(p0, Clock::now()));
    }

    bool agree = true;
    for (int i = 0; i < 2; ++i) {
        std::printf("  ALPHA=%.2f: query VaR %.6f ES %.6f; plain pass VaR %.6f ES %.6f\n", kLevels[i], system[i].var,
                    system[i].es, plain[i].var, plain[i].es);
        agree = agree && near(system[i].var, plain[i].var) && near(system[i].es, plain[i].es);
    }
    std::printf("  query, two levels (best of %d): %.3f s = Captain's sums %.3f s + General's statistics %.3f s, %d threads\n",
                kRepeats, bestSystem, bestSums, bestStats, threads);
    std::printf("  plain pass, one sum and two nth_element selections (best of %d): %.3f s, one thread\n", kRepeats,
                bestPlain);
    std::printf("  ratio query/plain: %.2f (goal: at most 2); per core (query seconds x %d threads / plain): %.2f\n",
                bestSystem / bestPlain, threads, bestSystem * threads / bestPlain);
    if (!agree) {
        std::fprintf(stderr, "query_vares_bench: the query and the plain pass do not give the same VaR and ES\n");
        return 1;
    }
    return 0;
}
