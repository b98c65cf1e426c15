/*
** Benchmark of VaR and ES queries of a large cube on one process: a
** generated cube of POSITIONS x STATES values held as the Captain holds a
** loaded PRICES slice (each pricing thread its block of states, the base
** case on the last), with one class variable of 100 levels (position p in
** sub-portfolio p mod 100).
**
** 1. The portfolio at two levels (ALPHA 0.05 and 0.01) as the QUERY run
**    asks them, each level a query of its own: the Captain's query sums
**    (RunQuery, GetQueryRow, on every core) and the General's statistics
**    of the row (RunNewStatQuery, the Captain's messages held in memory);
**    beside one plain C++ pass over the same values: each state's
**    portfolio value summed, then at each level the quantile selected
**    with nth_element and the tail mean taken.
** 2. The portfolio, then its 100 sub-portfolios at ALPHA 0.01: Captain
**    sums, the transfer (the Captain's rows made into its messages),
**    the General's statistics and the answer of the 100 sets to the
**    client; beside one plain pass adding the same prices into the same
**    sets and taking VaR and ES of each with nth_element; and the
**    General's statistics of the 100 rows alone on one and on every thread.
**
** Prints the seconds of each, the ratios, and checks that the queries and
** the plain passes give the same VaR and ES.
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
constexpr int32_t kSets = 100;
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
** The plain sums: every state's value of each of cells sums (position p
** into cell p mod cells; one cell: the portfolio), one pass over the
** blocks; cell c's states at sums[c * states].
*/
void plainSums(const Cube& c, int32_t cells, std::vector<double>* sums) {
    sums->assign(static_cast<size_t>(cells) * static_cast<size_t>(c.states), 0.0);
    for (int32_t t = 0; t < c.threads; ++t) {
        const int32_t L = c.length[static_cast<size_t>(t)], f = c.first[static_cast<size_t>(t)];
        const int32_t S = t == c.threads - 1 ? L - 1 : L;
        const double* row = c.blocks[static_cast<size_t>(t)].data();
        for (int32_t p = 0; p < c.positions; ++p, row += L) {
            double* cell = sums->data() + static_cast<size_t>(p % cells) * static_cast<size_t>(c.states) + f;
            for (int32_t k = 0; k < S; ++k) cell[k] += row[k];
        }
    }
}

/*
** VaR and ES at alpha of the n values at x (reordered): the quantile
** between the order statistics floor(n a) and floor(n a) + 1 selected with
** nth_element, and the mean of the lower tail below it (the lower
** neighbour included when it has weight).
*/
Tail plainTail(double* x, int32_t count, double alpha) {
    const double n = static_cast<double>(count);
    const double np = n * alpha;
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0;
    const auto lo = static_cast<int64_t>(std::max(std::min(f, n) - 1, 0.0));
    std::nth_element(x, x + lo, x + count);
    const double a = x[lo];
    const double b = lo + 1 < count && f + 1 <= n ? *std::min_element(x + lo + 1, x + count) : a;
    Tail out;
    out.var = a == b ? a : (1 - g) * a + g * b;
    const int64_t tail = lo + (g != 0 ? 1 : 0);
    double s = 0.0;
    for (int64_t k = 0; k < tail; ++k) s += x[k];
    out.es = tail > 0 ? s / static_cast<double>(tail) : a;
    return out;
}

/* The plain pass of the portfolio: one sum of every state, then VaR and ES at both levels. */
void plainPass(const Cube& c, Tail out[2]) {
    std::vector<double> sums;
    plainSums(c, 1, &sums);
    for (int i = 0; i < 2; ++i) out[i] = plainTail(sums.data(), c.states, kLevels[i]);
}

/* The plain pass of the sub-portfolios: one pass into the sets, then VaR and ES of the portfolio and each set at alpha. */
void plainSetsPass(const Cube& c, double alpha, std::vector<Tail>* out) {
    std::vector<double> sums;
    plainSums(c, kSets, &sums);
    std::vector<double> top(static_cast<size_t>(c.states), 0.0);
    for (int32_t j = 0; j < kSets; ++j)
        for (int32_t k = 0; k < c.states; ++k) top[static_cast<size_t>(k)] += sums[static_cast<size_t>(j) * c.states + k];
    out->assign(static_cast<size_t>(kSets) + 1, Tail{});
    (*out)[0] = plainTail(top.data(), c.states, alpha);
    for (int32_t j = 0; j < kSets; ++j)
        (*out)[static_cast<size_t>(j) + 1] = plainTail(sums.data() + static_cast<size_t>(j) * c.states, c.states, alpha);
}

/*
** A Captain of T pricing threads over the cube with its one class variable
** (the sub-portfolio of each position), and the General of that one
** Captain, on one kernel.
*/
struct Query {
    qovrsktest::Core core;
    Cube& cube;
    QOVPool* capPool = nullptr;
    QoveavlExt* avl = nullptr;
    RowsContainer* rc = nullptr;
    CubeQueryCtx cq{};
    int32_t pass = 0;
    std::vector<int32_t> posLevels;        /* every position's level: 0 */
    std::vector<int32_t> setColumn;        /* the class variable: per price row its sub-portfolio */
    int32_t* columns[1] = {nullptr};
    LevKeyTable keys{};
    QueryCubes q{};
    /* the last query's rows: per row its node's key, positions, and its states then its base value */
    int32_t R = 0;
    std::vector<double> rowKeys;
    std::vector<int32_t> frequency;
    std::vector<double> rows;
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
                qovrrcLoadFromPrices(rc, c.positions, src.data(), lay.data(), nullptr, nullptr, nullptr, 0, 0) == QOV_OK;
        setColumn.resize(static_cast<size_t>(c.positions));
        for (int32_t p = 0; p < c.positions; ++p) setColumn[static_cast<size_t>(p)] = p % kSets;
        columns[0] = setColumn.data();
        keys.rowCols = columns;
        keys.rowCap = c.positions;
        pass = c.positions;
        cq.positions = c.positions;
        cq.resultSets = 1;
        cq.values = rc;
        cq.levKeys = &keys;
        posLevels.assign(static_cast<size_t>(c.positions), 0);
        cq.posLevels = posLevels.data();
        cq.levelCount = c.positions;
        q.host = h;
        q.avl = avl;
        q.K = 1;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &cq;
        q.passCounts = &pass;
        q.thread = core.q.threads != nullptr ? core.q.threads[0] : nullptr;
        q.compute = &core.q;
        q.V = 1;
        q.totalStates = c.states;
        q.headerRows = 1;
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

    /* The Captain's query sums of the portfolio, or by sub-portfolio when grouped: the rows, their keys and positions. */
    bool captainSums(bool grouped) {
        OSTREL_CROSINFO record{};
        record.word0 = record.word4 = grouped ? 1 : 0;
        const int32_t classIndex = grouped ? -1 : -2;
        int32_t n = 0;
        QueryHeader* headers = nullptr;
        int32_t* nodeKeys = nullptr;
        bool ok = RunQuery(&q, capPool, &record, &classIndex, &n, &headers, &nodeKeys, 1) == QOV_OK && n > 0;
        const size_t L = static_cast<size_t>(cube.states) + 1;
        R = ok ? n : 0;
        rows.resize(static_cast<size_t>(R) * L);
        rowKeys.resize(static_cast<size_t>(R));
        frequency.resize(static_cast<size_t>(R));
        for (int32_t j = 0; ok && j < R; ++j) {
            ok = GetQueryRow(&q, &headers[j], rows.data() + static_cast<size_t>(j) * L, cube.states + 1) != nullptr;
            rowKeys[static_cast<size_t>(j)] = grouped && nodeKeys != nullptr ? nodeKeys[j] : 0.0;
            frequency[static_cast<size_t>(j)] = headers[j].frequency;
        }
        FreeQueryMemory(&q);
        capPool->clear(capPool);
        return ok;
    }

    /* The Captain's messages of the statistics query of its rows (sets with keys when grouped, one chunk), as the General reads them. */
    void script(bool grouped) {
        auto& m = general.peers.from[0];
        m.clear();
        Bytes headers(static_cast<size_t>(R) * kRow, 0);
        std::vector<int32_t> levels(static_cast<size_t>(R)), counts(static_cast<size_t>(R), 0);
        for (int32_t j = 0; j < R; ++j) {
            uint8_t* h = &headers[static_cast<size_t>(j) * kRow];
            std::memcpy(h + STATS_HDR_FLAGS, &general.var.attr[3], 4);
            std::memcpy(h + HDR_SET, &j, 4);
            std::memcpy(h + STATS_HDR_NINST, &frequency[static_cast<size_t>(j)], 4);
            levels[static_cast<size_t>(j)] = grouped ? j : -2;
        }
        m.push_back(intBytes(R));
        m.push_back(intBytes(grouped ? 8 : 0));
        m.push_back(intBytes(1));
        m.push_back(headers);
        m.push_back(intBytes(-1));
        m.push_back(bytesOf(levels.data(), levels.size()));
        if (grouped) m.push_back(bytesOf(rowKeys.data(), rowKeys.size()));
        m.push_back(intBytes(R));
        m.push_back(intBytes(OSTREL_W_OK));
        m.push_back(bytesOf(rows.data(), rows.size()));
        m.push_back(bytesOf(counts.data(), counts.size()));
        m.push_back(intBytes(0));
        m.push_back(intBytes(0));
    }

    /* The General's statistics of the rows at level alpha: each row's VaR and ES. */
    bool generalStatistics(double alpha, bool grouped, std::vector<Tail>* out) {
        if (general.run(alpha, grouped) != QOV_OK || general.qs.statHeaders == nullptr) return false;
        out->resize(static_cast<size_t>(R));
        for (int32_t j = 0; j < R; ++j) {
            (*out)[static_cast<size_t>(j)].var = general.stat(j, ST_VAR);
            (*out)[static_cast<size_t>(j)].es = general.stat(j, ST_ES);
        }
        return general.peers.from[0].empty();
    }

    /* The answer of the last query's R sets to the client. */
    bool answer() {
        general.ctx.firstRowToSend = 1;
        general.ctx.rowsToSend = R;
        return SendStatBody(&general.ctx, &general.qs) == QOV_OK;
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
    /* 1: the portfolio at two levels */
    double bestSystem = 1e300, bestSums = 0, bestStats = 0, bestPlain = 1e300;
    Tail system[2], plain[2];
    for (int rep = 0; rep < kRepeats; ++rep) {
        double sums = 0, stats = 0;
        for (int i = 0; i < 2; ++i) {
            std::vector<Tail> got;
            const Clock::time_point a = Clock::now();
            if (!query.captainSums(false) || query.R != 1 || query.frequency[0] != positions) {
                std::fprintf(stderr, "query_vares_bench: the Captain's query sums failed\n");
                return 1;
            }
            const Clock::time_point b = Clock::now();
            query.script(false);
            const Clock::time_point c = Clock::now();
            if (!query.generalStatistics(kLevels[i], false, &got)) {
                std::fprintf(stderr, "query_vares_bench: the General's statistics failed\n");
                return 1;
            }
            const Clock::time_point d = Clock::now();
            system[i] = got[0];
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

    /* 2: the portfolio, then its sub-portfolios, at 0.01 */
    struct Split {
        double sums = 0, transfer = 0, stats = 0, answer = 0;
        double total() const { return sums + transfer + stats + answer; }
    };
    Split best;
    best.sums = 1e300;
    double bestSetsPlain = 1e300;
    std::vector<Tail> top, subs, plainSets;
    for (int rep = 0; rep < kRepeats; ++rep) {
        Split now;
        for (const bool grouped : {false, true}) {
            const Clock::time_point a = Clock::now();
            if (!query.captainSums(grouped) || query.R != (grouped ? kSets : 1)) {
                std::fprintf(stderr, "query_vares_bench: the Captain's query sums failed\n");
                return 1;
            }
            const Clock::time_point b = Clock::now();
            query.script(grouped);
            const Clock::time_point c = Clock::now();
            if (!query.generalStatistics(kLevels[1], grouped, grouped ? &subs : &top)) {
                std::fprintf(stderr, "query_vares_bench: the General's statistics failed\n");
                return 1;
            }
            const Clock::time_point d = Clock::now();
            query.general.peers.clientBytes = 0;
            if (grouped && !query.answer()) {
                std::fprintf(stderr, "query_vares_bench: the answer to the client failed\n");
                return 1;
            }
            const Clock::time_point e = Clock::now();
            now.sums += seconds(a, b);
            now.transfer += seconds(b, c);
            now.stats += seconds(c, d);
            now.answer += seconds(d, e);
        }
        if (now.total() < best.total()) best = now;
        const Clock::time_point p0 = Clock::now();
        plainSetsPass(cube, kLevels[1], &plainSets);
        bestSetsPlain = std::min(bestSetsPlain, seconds(p0, Clock::now()));
    }
    bool setsAgree = near(top[0].var, plainSets[0].var) && near(top[0].es, plainSets[0].es);
    for (int32_t j = 0; j < kSets; ++j) {
        const auto key = static_cast<int32_t>(query.rowKeys[static_cast<size_t>(j)]);
        const bool known = key >= 0 && key < kSets;
        setsAgree = setsAgree && known && near(subs[static_cast<size_t>(j)].var, plainSets[static_cast<size_t>(key) + 1].var) &&
                    near(subs[static_cast<size_t>(j)].es, plainSets[static_cast<size_t>(key) + 1].es);
    }
    /* the statistics alone of the 100 rows, on one thread and on every thread */
    double rowsPerSecond[2] = {0, 0};
    for (int t = 0; t < 2; ++t) {
        query.general.ns.options.threadsPerNode = t == 0 ? 1 : threads;
        const Clock::time_point s0 = Clock::now();
        for (int i = 0; i < kRepeats; ++i) ComputeStatistics(&query.general.ctx, &query.general.qs);
        rowsPerSecond[t] = kRepeats * kSets / seconds(s0, Clock::now());
    }
    query.general.ns.options.threadsPerNode = threads;
    std::printf("  portfolio and %d sub-portfolios at ALPHA=0.01 (best of %d): %.3f s = Captain's sums %.3f s + transfer %.3f s"
                " + General's statistics %.3f s + answer %.3f s (%lld bytes to the client)\n",
                kSets, kRepeats, best.total(), best.sums, best.transfer, best.stats, best.answer,
                static_cast<long long>(query.general.peers.clientBytes));
    std::printf("  plain pass into the same sets, VaR and ES of each with nth_element (best of %d): %.3f s, one thread\n",
                kRepeats, bestSetsPlain);
    std::printf("  ratio query/plain: %.2f; per core: %.2f\n", best.total() / bestSetsPlain, best.total() * threads / bestSetsPlain);
    std::printf("  the General's statistics of the %d rows alone: %.0f rows/s on 1 thread, %.0f rows/s on %d threads\n", kSets,
                rowsPerSecond[0], rowsPerSecond[1], threads);
    if (!agree || !setsAgree) {
        std::fprintf(stderr, "query_vares_bench: the queries and the plain passes do not give the same VaR and ES\n");
        return 1;
    }
    return 0;
}
